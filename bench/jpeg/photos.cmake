# Both directions on photographs against libjpeg-turbo with and without its
# SIMD, medians of interleaved rounds, ratios printed last. The files are made
# from the sample burst and opencv-doc's photos at the first run.
zk_bench(bench_jpeg SOURCES bench_jpeg.cpp LIBS zk_jpeg jpeg)
if(TARGET bench_jpeg AND TARGET zk_sample_burst)
  add_dependencies(bench_jpeg zk_sample_burst)
endif()
if(TARGET bench_jpeg)
  target_compile_definitions(bench_jpeg PRIVATE ZK_SAMPLE_DIR="${CMAKE_BINARY_DIR}/sample")
endif()
