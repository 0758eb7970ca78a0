# Engine core: images, resampling, threads, warp, engine record, registration.
zk_test(test_ImageBase SOURCES test_ImageBase.cpp LIBS zk_engine)
zk_test(test_ImageScale SOURCES test_ImageScale.cpp LIBS zk_engine)
zk_test(test_lithread THREAD SOURCES test_lithread.cpp LIBS zk_engine)
zk_test(test_RotateBlend SOURCES test_RotateBlend.cpp LIBS zk_engine)
zk_test(test_KindaroCore SOURCES test_KindaroCore.cpp LIBS zk_engine)
zk_test(test_BurstCapture THREAD SOURCES test_BurstCapture.cpp LIBS zk_engine)
# Odd sizes between the JPEG codec and engine images.
zk_wanted(jpeg zk_engine_with_jpeg)
if(zk_engine_with_jpeg)
  zk_test(test_ImageBase_jpeg SOURCES test_ImageBase_jpeg.cpp LIBS zk_engine zk_jpeg)
endif()
zk_test(test_FaceSkin SOURCES test_FaceSkin.cpp LIBS zk_engine)
zk_test(test_Persons SOURCES test_Persons.cpp LIBS zk_engine)
