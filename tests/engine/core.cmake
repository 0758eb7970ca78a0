# Engine core: images, resampling, threads, warp, engine record, registration.
zk_test(test_ImageBase SOURCES test_ImageBase.cpp LIBS zk_engine)
zk_test(test_ImageScale SOURCES test_ImageScale.cpp LIBS zk_engine)
zk_test(test_lithread THREAD SOURCES test_lithread.cpp LIBS zk_engine)
zk_test(test_RotateBlend SOURCES test_RotateBlend.cpp LIBS zk_engine)
zk_test(test_KindaroCore SOURCES test_KindaroCore.cpp LIBS zk_engine)
zk_test(test_BurstCapture THREAD SOURCES test_BurstCapture.cpp LIBS zk_engine)
