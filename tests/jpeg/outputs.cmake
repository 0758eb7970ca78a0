# Every output of the codec against the table of hashes in data/ (every preset).
zk_test(test_jpeg_outputs SOURCES test_jpeg_outputs.cpp LIBS zk_jpeg TIMEOUT 1800)
