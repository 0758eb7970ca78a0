# Tracker array library, corners, optical flow, tracker and local alignment.
zk_test(test_cmarray SOURCES test_cmarray.cpp LIBS zk_engine)
zk_test(test_cmimgproc SOURCES test_cmimgproc.cpp LIBS zk_engine)
zk_test(test_cmlkpyramid SOURCES test_cmlkpyramid.cpp LIBS zk_engine)
zk_test(test_cmtracker SOURCES test_cmtracker.cpp LIBS zk_engine)
zk_test(test_Alignment SOURCES test_Alignment.cpp LIBS zk_engine)
