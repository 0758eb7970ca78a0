zk_fuzz(fuzz_djpeg SOURCES fuzz_djpeg.cpp LIBS zk_jpeg
        SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds_djpeg SECONDS 30)
