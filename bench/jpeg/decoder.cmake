zk_bench(bench_djpeg SOURCES bench_djpeg.cpp ${CMAKE_SOURCE_DIR}/tests/jpeg/jpeg_fixtures.cpp LIBS zk_jpeg jpeg)
# Progressive and real-photo decoding, and region reads with the index.
zk_bench(bench_djpeg_multi SOURCES bench_djpeg_multi.cpp ${CMAKE_SOURCE_DIR}/tests/jpeg/jpeg_fixtures.cpp
         LIBS zk_jpeg jpeg)
