zk_bench(bench_registration SOURCES bench_registration.cpp LIBS zk_engine)
