# Result composition: the mesh-warped paste.
zk_test(test_blend THREAD SOURCES test_blend.cpp LIBS zk_engine)
zk_test(test_Composition THREAD SOURCES test_Composition.cpp LIBS zk_engine)
zk_test(test_ReplaceMask SOURCES test_ReplaceMask.cpp LIBS zk_engine)
# The paste's steps on a C heap that runs dry.
zk_test(test_HeapFailures SOURCES test_HeapFailures.cpp LIBS zk_engine)
zk_failing_heap(test_HeapFailures)
