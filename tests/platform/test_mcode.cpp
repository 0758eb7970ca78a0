// Executable code blocks: a block really runs the code written into it, and
// faults when written after it was made executable.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/mcode.h"

namespace {

#if defined(__x86_64__)
// mov eax, 42 ; ret
const unsigned char kReturn42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
#elif defined(__arm__)
// mov r0, #42 ; bx lr  (A32, little-endian words)
const unsigned char kReturn42[] = {0x2A, 0x00, 0xA0, 0xE3, 0x1E, 0xFF, 0x2F, 0xE1};
#endif

TEST(MCode, ZeroSizeGivesNull) { EXPECT_EQ(MCodeAlloc(0), nullptr); }

#if defined(__x86_64__) || defined(__arm__)
typedef int (*Fn)();

MCODE_BLOCK* makeBlock() {
  MCODE_BLOCK* b = MCodeAlloc(4096);
  if (!b) return nullptr;
  void* p = MCodeLock(b, b->size);
  if (!p) {
    MCodeFree(b);
    return nullptr;
  }
  std::memcpy(p, kReturn42, sizeof(kReturn42));
  return b;
}

TEST(MCode, RunsWrittenCode) {
  MCODE_BLOCK* b = makeBlock();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(MCodeUnlock(b, 0), 0);
  Fn f = reinterpret_cast<Fn>(b->address);
  EXPECT_EQ(f(), 42);
  MCodeFree(b);
  MCodeFree(nullptr);
}

TEST(MCodeDeathTest, WriteAfterUnlockFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MCODE_BLOCK* b = makeBlock();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(MCodeUnlock(b, 0), 0);
  volatile unsigned char* p = static_cast<unsigned char*>(b->address);
  EXPECT_DEATH({ p[0] = 0x90; }, "");
  MCodeFree(b);
}

TEST(MCode, UnlockReportsFailure) {
  MCODE_BLOCK bogus = {reinterpret_cast<void*>(uintptr_t(0x1001)), 4096};  // not page-aligned
  EXPECT_NE(MCodeUnlock(&bogus, 0), 0);
  EXPECT_NE(MCodeUnlock(nullptr, 0), 0);
}
#endif

}  // namespace
