# Composition of hand-held bursts (rolled, scaled, sub-pixel frames made at
# test time). The 12-megapixel case runs only where it takes seconds: not
# under the sanitizers, not under qemu.
zk_test(test_Handheld SOURCES test_Handheld.cpp LIBS zk_engine)
if(TARGET test_Handheld AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  target_compile_definitions(test_Handheld PRIVATE ZK_FULL_SIZE_CASES=1)
endif()
