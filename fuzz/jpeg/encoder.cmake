zk_fuzz(fuzz_cjpeg_attach SOURCES fuzz_cjpeg_attach.cpp LIBS zk_jpeg
        SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds_cjpeg_attach SECONDS 30)
