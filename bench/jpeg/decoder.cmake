zk_bench(bench_djpeg SOURCES bench_djpeg.cpp ${CMAKE_SOURCE_DIR}/tests/jpeg/jpeg_fixtures.cpp LIBS zk_jpeg jpeg)
