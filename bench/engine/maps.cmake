# Map toolkit beside OpenCV (labelling, box blur) and Boost.Graph (max-flow).
if(ZK_BENCH AND ZK_FLAVOUR STREQUAL "plain")
  find_package(OpenCV REQUIRED COMPONENTS core imgproc)
  find_package(Boost REQUIRED)
  zk_bench(bench_maps SOURCES bench_maps.cpp LIBS zk_engine ${OpenCV_LIBS} Boost::boost)
  if(TARGET bench_maps)
    target_include_directories(bench_maps SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
    # Boost.Graph's edge iterators trip this warning inside its own headers.
    target_compile_options(bench_maps PRIVATE -Wno-maybe-uninitialized)
  endif()
endif()
