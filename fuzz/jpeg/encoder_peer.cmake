# The encoder against libjpeg-turbo as the decoding peer (host builds only:
# it links the peer, which stays out of the library). Its seeds are a few
# settings blocks with pixels; the target writes each file itself.
if(NOT CMAKE_CROSSCOMPILING)
  find_library(ZK_PEER_LIBJPEG jpeg)
  if(ZK_PEER_LIBJPEG)
    zk_fuzz(fuzz_cjpeg_peer SOURCES fuzz_cjpeg_peer.cpp LIBS zk_jpeg ${ZK_PEER_LIBJPEG}
            SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds_cjpeg_peer SECONDS 30)
  endif()
endif()
