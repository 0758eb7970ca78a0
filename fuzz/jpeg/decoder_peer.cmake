# The decoder against libjpeg-turbo (host builds only: it links the peer,
# which stays out of the library). Its seeds are a few small files the peer
# wrote; a longer run takes more from make_peer_seeds.sh beside it.
if(NOT CMAKE_CROSSCOMPILING)
  find_library(ZK_PEER_LIBJPEG jpeg)
  if(ZK_PEER_LIBJPEG)
    zk_fuzz(fuzz_djpeg_peer SOURCES fuzz_djpeg_peer.cpp LIBS zk_jpeg ${ZK_PEER_LIBJPEG}
            SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds_djpeg_peer SECONDS 30)
  endif()
endif()
