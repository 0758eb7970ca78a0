# JPEG decoder tests. The peer tests make their fixtures with libjpeg-turbo at
# test time (jpeg_fixtures, also usable by other JPEG tests); the others use
# the committed files in data/ and the fuzz seeds and run on every preset,
# armhf included.
if(ZK_PEERS AND NOT ZK_FLAVOUR MATCHES "fuzz|tsan" AND NOT TARGET zk_jpeg_fixtures)
  add_library(zk_jpeg_fixtures STATIC ${CMAKE_CURRENT_SOURCE_DIR}/jpeg_fixtures.cpp)
  target_link_libraries(zk_jpeg_fixtures PUBLIC jpeg)
endif()
zk_test(test_djpeg_peer SOURCES test_djpeg_peer.cpp LIBS zk_jpeg zk_jpeg_fixtures PEER)
zk_test(test_djpeg SOURCES test_djpeg.cpp LIBS zk_jpeg)
