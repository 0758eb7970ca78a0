// Executable code blocks: a block really runs the code written into it, and
// faults when written after it was made executable.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

// --- the converter call ---

// A block holding the given A32 words.
MCODE_BLOCK* armBlock(const std::vector<MUInt32>& words) {
  MCODE_BLOCK* b = MCodeAlloc(MUInt32(words.size() * 4));
  if (!b) return nullptr;
  void* p = MCodeLock(b, b->size);
  if (!p) {
    MCodeFree(b);
    return nullptr;
  }
  std::memcpy(p, words.data(), b->size);
  if (MCodeUnlock(b, b->size) != 0) {
    MCodeFree(b);
    return nullptr;
  }
  return b;
}

// A call whose destination plane 0 is dst[16..48) of a guarded buffer and
// whose source plane 0 is src (read only).
struct Call {
  MInt32 rect[4] = {1, 2, 3, 4};
  MInt32 dstPitch[3] = {32, 0, 0}, srcPitch[3] = {8, 0, 0};
  MUInt8 dst[64];
  MUInt8 src[16];
  void* dstPtr[3] = {};
  void* srcPtr[3] = {};
  MCODE_CALL call{};
  Call() {
    std::memset(dst, 0xA5, sizeof dst);
    for (int i = 0; i < 16; ++i) src[i] = MUInt8(i * 3);
    dstPtr[0] = dst + 16;
    srcPtr[0] = src;
    call.rect = rect;
    call.dstPitch = dstPitch;
    call.srcPitch = srcPitch;
    call.dstPtr = dstPtr;
    call.srcPtr = srcPtr;
    call.dstWindow[0] = {dst + 16, 32, 1};
    call.srcWindow[0] = {src, 16, 0};
    call.budget = 10000;
  }
  bool outsideIntact() const {
    for (int i = 0; i < 16; ++i)
      if (dst[i] != 0xA5 || dst[48 + i] != 0xA5) return false;
    return true;
  }
  MInt32 run(const std::vector<MUInt32>& words, MUInt64* executed = nullptr) {
    MCODE_BLOCK* b = armBlock(words);
    EXPECT_NE(b, nullptr);
    if (!b) return -1;
    const MInt32 r = MCodeCall(b, &call, executed);
    MCodeFree(b);
    return r;
  }
};

// The guest's prologue: r4 = destination plane 0, r5 = source plane 0 (the
// fifth argument, on the stack), r6 = rect.left.
const std::vector<MUInt32> kEnter = {
    0xe92d4070,  // push {r4-r6, lr}
    0xe5934000,  // ldr r4, [r3]
    0xe59dc010,  // ldr r12, [sp, #16]
    0xe59c5000,  // ldr r5, [r12]
    0xe5906000,  // ldr r6, [r0]
};
const MUInt32 kLeave = 0xe8bd8070;  // pop {r4-r6, pc}

std::vector<MUInt32> body(std::initializer_list<MUInt32> middle) {
  std::vector<MUInt32> w = kEnter;
  w.insert(w.end(), middle);
  w.push_back(kLeave);
  return w;
}

class MCodeCallTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { MCodeForceInterpreter(GetParam()); }
  void TearDown() override { MCodeForceInterpreter(0); }
};

TEST_P(MCodeCallTest, RunsAndWritesInsideItsWindow) {
  Call c;
  // dst[0] = src[5] + rect.left; dst[31] = 0x77; halfword at dst[2] = pitch.
  const MInt32 r = c.run(body({
      0xe5d5c005,  // ldrb r12, [r5, #5]
      0xe08cc006,  // add r12, r12, r6
      0xe5c4c000,  // strb r12, [r4]
      0xe3a0c077,  // mov r12, #0x77
      0xe5c4c01f,  // strb r12, [r4, #31]
      0xe591c000,  // ldr r12, [r1]
      0xe1c4c0b2,  // strh r12, [r4, #2]
  }));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.dst[16], 15 + 1);
  EXPECT_EQ(c.dst[16 + 31], 0x77);
  EXPECT_EQ(c.dst[18], 32);
  EXPECT_EQ(c.dst[19], 0);
  EXPECT_TRUE(c.outsideIntact());
}

INSTANTIATE_TEST_SUITE_P(Ways, MCodeCallTest,
#if defined(__arm__)
                         ::testing::Values(false, true)
#else
                         ::testing::Values(true)
#endif
);

// Hostile blocks: the interpreter stops them with 1 and nothing outside the
// windows changes.
TEST(MCodeInterpreter, StopsHostileBlocks) {
  MCodeForceInterpreter(1);
  struct Case {
    const char* what;
    std::vector<MUInt32> words;
  } cases[] = {
      {"byte past the window", body({0xe3a0c001, 0xe5c4c020})},  // strb r12, [r4, #32]
      {"byte before the window", body({0xe544c001})},             // strb r12, [r4, #-1]
      {"word straddling the end", body({0xe584c01e})},            // str r12, [r4, #30]
      {"store to the source", body({0xe5c5c000})},                // strb r12, [r5]
      {"store to the code", body({0xe58fc000})},                  // str r12, [pc]
      {"store to the arguments", body({0xe580c000})},             // str r12, [r0]
      {"load past the source", body({0xe5d5c010})},               // ldrb r12, [r5, #16]
      {"stm past the window", body({0xe284401c, 0xe8841800})},    // add r4, #28; stm r4, {r11, r12}
      {"branch out of the code", body({0xea000100})},             // b .+0x408
      {"branch to data", body({0xe1a0f004})},                     // mov pc, r4
      {"undefined word", body({0xe7f000f0})},                     // udf
      {"msr", body({0xe129f000})},                                // msr cpsr_fc, r0
      {"swi", body({0xef000000})},                                // svc 0
      {"endless loop", body({0xeafffffe})},                       // b .
  };
  for (const Case& k : cases) {
    Call c;
    c.dst[16 + 31] = 0x11;
    MUInt64 n = 0;
    EXPECT_EQ(c.run(k.words, &n), 1) << k.what;
    EXPECT_TRUE(c.outsideIntact()) << k.what;
    EXPECT_GT(n, 0u) << k.what;
  }
  MCodeForceInterpreter(0);
}

// Flags and conditions: every condition after a compare, read back through
// conditional stores.
TEST(MCodeInterpreter, ConditionsFollowTheFlags) {
  MCodeForceInterpreter(1);
  const MUInt32 pairs[][2] = {{1, 1}, {1, 2}, {2, 1}, {0x80000000u, 1}, {0x7FFFFFFFu, 0xFFFFFFFFu},
                              {0, 0x80000000u}, {0xFFFFFFFFu, 0}};
  for (const auto& pr : pairs) {
    Call c;
    std::memcpy(c.src, &pr[0], 4);
    std::memcpy(c.src + 4, &pr[1], 4);
    std::vector<MUInt32> w = kEnter;
    w.push_back(0xe5950000);  // ldr r0, [r5]
    w.push_back(0xe5951004);  // ldr r1, [r5, #4]
    w.push_back(0xe1500001);  // cmp r0, r1
    w.push_back(0xe3a0c001);  // mov r12, #1
    for (MUInt32 cond = 0; cond < 14; ++cond)
      w.push_back(cond << 28 | 0x05c4c000 | cond);  // strb<cond> r12, [r4, #cond]
    w.push_back(kLeave);
    ASSERT_EQ(c.run(w), 0);
    const MUInt32 a = pr[0], b = pr[1];
    const bool n = MInt32(a - b) < 0, z = a == b, cf = a >= b;
    const bool v = ((a ^ b) & (a ^ (a - b))) >> 31;
    const bool want[14] = {z, !z, cf, !cf, n, !n, v, !v, cf && !z, !cf || z, n == v, n != v,
                           !z && n == v, z || n != v};
    for (int k = 0; k < 14; ++k) EXPECT_EQ(c.dst[16 + k] == 1, want[k]) << k << " " << a << " " << b;
  }
  MCodeForceInterpreter(0);
}

TEST(MCode, FailureSeams) {
  MCodeSetFailures(1);
  EXPECT_EQ(MCodeAlloc(64), nullptr);
  MCodeSetFailures(2);
  MCODE_BLOCK* b = MCodeAlloc(64);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(MCodeLock(b, 64), nullptr);
  MCodeSetFailures(4);
  EXPECT_NE(MCodeUnlock(b, 64), 0);
  MCodeSetFailures(0);
  MCodeFree(b);
}

}  // namespace
