# Encoder speed against libjpeg-turbo on the same raw planes.
zk_bench(bench_cjpeg SOURCES bench_cjpeg.cpp LIBS zk_jpeg jpeg)
zk_bench(bench_cjpeg_extras SOURCES bench_cjpeg_extras.cpp LIBS zk_jpeg jpeg)
