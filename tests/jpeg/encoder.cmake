# Encoder tests: behaviour without a peer (every preset), and against
# libjpeg-turbo (x86-64 only).
zk_test(test_cjpeg SOURCES test_cjpeg.cpp LIBS zk_jpeg)
zk_test(test_cjpeg_peer PEER SOURCES test_cjpeg_peer.cpp LIBS zk_jpeg zk_jpeg_fixtures jpeg)
zk_test(test_cjpeg_decoder SOURCES test_cjpeg_decoder.cpp LIBS zk_jpeg)
zk_test(test_cjpeg_input SOURCES test_cjpeg_input.cpp LIBS zk_jpeg)
zk_test(test_cjpeg_strip SOURCES test_cjpeg_strip.cpp LIBS zk_jpeg)
zk_test(test_cjpeg_mcus SOURCES test_cjpeg_mcus.cpp LIBS zk_jpeg)
zk_test(test_cjpeg_preview SOURCES test_cjpeg_preview.cpp LIBS zk_jpeg)
