# Map toolkit: labels, difference maps, rectangles, masks, blur, max-flow, seam.
zk_test(test_RegionAlgorithm SOURCES test_RegionAlgorithm.cpp LIBS zk_engine)
zk_test(test_gridGraph SOURCES test_gridGraph.cpp LIBS zk_engine)
zk_test(test_seam SOURCES test_seam.cpp LIBS zk_engine)
zk_test(test_DifferenceMap SOURCES test_DifferenceMap.cpp LIBS zk_engine)
zk_test(test_FaceRect SOURCES test_FaceRect.cpp LIBS zk_engine)
zk_test(test_FaceMask SOURCES test_FaceMask.cpp LIBS zk_engine)
zk_test(test_GeneralAlgorithm SOURCES test_GeneralAlgorithm.cpp LIBS zk_engine)
zk_test(test_FaceRegions SOURCES test_FaceRegions.cpp LIBS zk_engine)
