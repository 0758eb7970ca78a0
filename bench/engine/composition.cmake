# Result composition of a 12-megapixel burst, and one paste beside OpenCV.
if(ZK_BENCH AND ZK_FLAVOUR STREQUAL "plain")
  find_package(OpenCV REQUIRED COMPONENTS core imgproc)
  zk_bench(bench_composition SOURCES bench_composition.cpp LIBS zk_engine ${OpenCV_LIBS})
  if(TARGET bench_composition)
    target_include_directories(bench_composition SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  endif()
endif()
