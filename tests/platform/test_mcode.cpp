// Executable code blocks: a block really runs the code written into it, and
// faults when written after it was made executable.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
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

// A window may start after the pointer the code is given (a plane origin
// read from a source offset on): loads inside the window run, also on a
// 32-bit host, and a load before it stops the call.
TEST_P(MCodeCallTest, WindowsStartingAfterTheirPointer) {
  Call c;
  c.call.srcWindow[0] = {c.src + 4, 8, 0};
  EXPECT_EQ(c.run(body({
                0xe5d5c005,  // ldrb r12, [r5, #5]
                0xe5c4c000,  // strb r12, [r4]
            })),
            0);
  EXPECT_EQ(c.dst[16], 15);
  if (GetParam()) {
    EXPECT_EQ(c.run(body({
                  0xe5d5c003,  // ldrb r12, [r5, #3]
                  0xe5c4c001,  // strb r12, [r4, #1]
              })),
              1);
    EXPECT_EQ(c.dst[17], 0xA5);
  }
  EXPECT_TRUE(c.outsideIntact());
}

INSTANTIATE_TEST_SUITE_P(Ways, MCodeCallTest,
#if defined(__arm__)
                         ::testing::Values(false, true)
#else
                         ::testing::Values(true)
#endif
);

// A row copy loop (post-indexed load and store, compare, branch back) runs as
// its words would, word by word: in their order where source and destination
// overlap, stopped by the budget or a window in the middle of the row.
TEST_P(MCodeCallTest, RunsCopyLoopsAsTheirWords) {
  // r0 = from, r4 = to (both set by the case), r12 = to + bytes; after the
  // loop the last word copied goes to [r4] and Z to the byte after it.
  auto block = [](MUInt32 from, MUInt32 to, MUInt32 bytes) {
    return body({
        from,                   // the source base into r0
        to,                     // the destination base into r4
        0xe284c000 | bytes,     // add r12, r4, #bytes
        0xe490e004,             // ldr lr, [r0], #4
        0xe484e004,             // str lr, [r4], #4
        0xe154000c,             // cmp r4, r12
        0x1afffffb,             // bne .-12
        0xe584e000,             // str lr, [r4]
        0x03a0e001,             // moveq lr, #1
        0x13a0e002,             // movne lr, #2
        0xe5c4e004,             // strb lr, [r4, #4]
    });
  };
  const MUInt32 kFromSrc = 0xe1a00005, kFromDst = 0xe1a00004;  // mov r0, r5 / mov r0, r4
  const MUInt32 kTo0 = 0xe1a00000, kTo4 = 0xe2844004, kTo24 = 0xe2844018;  // nop / add r4, r4, #4 or #24
  struct Case {
    const char* what;
    MUInt32 from, to, bytes;
    MUInt64 budget;
    MInt32 result;
    MUInt64 executed;
    int copied;  // destination bytes written by the loop
    bool after;  // the stores after the loop ran
  } cases[] = {
      {"whole row", kFromSrc, kTo0, 16, 0, 0, 29, 16, true},
      {"budget just enough", kFromSrc, kTo0, 16, 29, 0, 29, 16, true},
      {"budget one short", kFromSrc, kTo0, 16, 28, 1, 29, 16, true},
      {"budget ends mid-row", kFromSrc, kTo0, 16, 14, 1, 15, 8, false},
      {"source ends mid-row", kFromSrc, kTo0, 20, 0, 1, 25, 16, false},
      {"destination ends mid-row", kFromSrc, kTo24, 12, 0, 1, 18, 8, false},
      {"overlapping forwards", kFromDst, kTo4, 16, 0, 0, 29, 16, true},
  };
  for (const Case& k : cases) {
    if ((k.budget || k.result) && !GetParam()) continue;  // the processor has neither budget nor windows
    Call c;
    c.call.budget = k.budget;
    for (int i = 0; i < 32; ++i) c.dst[16 + i] = MUInt8(i + 1);
    MUInt8 want[32];
    std::memcpy(want, c.dst + 16, sizeof want);
    const int at = k.to == kTo0 ? 0 : k.to == kTo4 ? 4 : 24;
    // Each word stored from the destination is the next one loaded: there
    // the first word repeats.
    for (int i = 0; i < k.copied; ++i) want[at + i] = k.from == kFromDst ? want[i % 4] : c.src[i];
    if (k.after) {
      std::memcpy(want + at + k.bytes, want + at + k.bytes - 4, 4);  // the last word once more
      want[at + k.bytes + 4] = 1;                                       // Z set by the last compare
    }
    MUInt64 n = 0;
    EXPECT_EQ(c.run(block(k.from, k.to, k.bytes), &n), k.result) << k.what;
    if (GetParam()) {
      EXPECT_EQ(n, k.executed) << k.what;
    }
    EXPECT_TRUE(c.outsideIntact()) << k.what;
    EXPECT_EQ(std::memcmp(c.dst + 16, want, sizeof want), 0) << k.what;
  }
}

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

// The count: every word fetched, its condition held or not; the word that
// finds the budget spent is counted, running past the last word is not.
TEST(MCodeInterpreter, CountsEveryWordRun) {
  MCodeForceInterpreter(1);
  const std::vector<MUInt32> loop = {
      0xe3a00003,  // mov r0, #3
      0xe2500001,  // subs r0, r0, #1
      0x1afffffd,  // bne .-4 (taken twice)
      0x03a01001,  // moveq r1, #1
      0x13a01002,  // movne r1, #2 (condition fails)
      0xe12fff1e,  // bx lr
  };
  const std::vector<MUInt32> offTheEnd = {0xe3a00000, 0xe3a01000};  // no return
  struct Case {
    const std::vector<MUInt32>* words;
    MUInt64 budget;
    MInt32 result;
    MUInt64 executed;
  } cases[] = {
      {&loop, 0, 0, 10},      {&loop, 10, 0, 10},     {&loop, 9, 1, 10}, {&loop, 1, 1, 2},
      {&offTheEnd, 0, 1, 2},  {&offTheEnd, 2, 1, 2},  {&offTheEnd, 1, 1, 2},
  };
  for (const Case& k : cases) {
    Call c;
    c.call.budget = k.budget;
    MUInt64 n = 0;
    const MUInt64 before = MCodeInterpretedCount();
    EXPECT_EQ(c.run(*k.words, &n), k.result) << k.words->size() << " words, budget " << k.budget;
    EXPECT_EQ(n, k.executed) << k.words->size() << " words, budget " << k.budget;
    EXPECT_EQ(MCodeInterpretedCount() - before, k.executed);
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

#if defined(__arm__)
// The interpreter against the processor: random instructions of every class
// the encoder emits, on random registers, flags and memory.
struct Probe {
  MUInt32 in[16];
  MUInt8 out[320];
};

MUInt32 rnd(std::mt19937& g, MUInt32 n) { return MUInt32(g() % n); }

// A random instruction of one class; registers r0-r6 (r7 is the memory
// base, r6 a small index).
MUInt32 randomInstruction(std::mt19937& g, int cls) {
  const MUInt32 cond = rnd(g, 15) << 28;
  MUInt32 rd = rnd(g, 6), rn = rnd(g, 7);
  const MUInt32 rm = rnd(g, 7), rs = rnd(g, 7), ra = rnd(g, 7);
  // Fields the architecture wants zero: Rd of the compares, Rn of MOV, MVN.
  auto dpFields = [&](MUInt32 op) {
    if (op >= 8 && op <= 11) rd = 0;
    if (op == 13 || op == 15) rn = 0;
  };
  switch (cls) {
    case 0: {  // data processing, immediate
      MUInt32 op = rnd(g, 16), s = rnd(g, 2);
      if (op >= 8 && op <= 11) s = 1;
      dpFields(op);
      return cond | 1u << 25 | op << 21 | s << 20 | rn << 16 | rd << 12 | rnd(g, 16) << 8 | rnd(g, 256);
    }
    case 1: {  // immediate shift
      MUInt32 op = rnd(g, 16), s = rnd(g, 2);
      if (op >= 8 && op <= 11) s = 1;
      dpFields(op);
      return cond | op << 21 | s << 20 | rn << 16 | rd << 12 | rnd(g, 32) << 7 | rnd(g, 4) << 5 | rm;
    }
    case 2: {  // register shift
      MUInt32 op = rnd(g, 16), s = rnd(g, 2);
      if (op >= 8 && op <= 11) s = 1;
      dpFields(op);
      return cond | op << 21 | s << 20 | rn << 16 | rd << 12 | rs << 8 | rnd(g, 4) << 5 | 0x10 | rm;
    }
    case 3: {  // MUL, MLA
      const MUInt32 acc = rnd(g, 2);
      return cond | acc << 21 | rnd(g, 2) << 20 | rd << 16 | (acc ? ra << 12 : 0) | rm << 8 | 0x90 | rn;
    }
    case 4: {  // SMLA<x><y>, SMLAW<y>, SMULW<y>, SMUL<x><y>, SMLAD
      const MUInt32 k = rnd(g, 5);
      if (k == 4) return cond | 0x07000010 | rd << 16 | ra << 12 | rm << 8 | rnd(g, 2) << 5 | rn;
      const MUInt32 op = k == 0 ? 0x01000080u : k == 1 ? 0x01200080u : k == 2 ? 0x012000A0u : 0x01600080u;
      const MUInt32 n = k == 1 ? 0 : k == 2 ? 1 : rnd(g, 2);
      return cond | op | rd << 16 | (k == 2 || k == 3 ? 0 : ra << 12) | rm << 8 | rnd(g, 2) << 6 | n << 5 | rn;
    }
    case 5: {  // word and byte transfers, immediate or register offset
      const MUInt32 p = rnd(g, 2), w = p ? rnd(g, 2) : 0, l = rnd(g, 2), b = rnd(g, 2), u = rnd(g, 2);
      const MUInt32 base = cond | 1u << 26 | p << 24 | u << 23 | b << 22 | w << 21 | l << 20 | 7u << 16 | rd << 12;
      if (rnd(g, 2)) return base | rnd(g, 64);
      return base | 1u << 25 | rnd(g, 3) << 7 | 6;  // [r7, +-r6, LSL #0-2]
    }
    case 6: {  // halfwords, signed bytes, doublewords
      const MUInt32 p = rnd(g, 2), w = p ? rnd(g, 2) : 0, l = rnd(g, 2), u = rnd(g, 2);
      MUInt32 sh = 1 + rnd(g, 3), rt = rd;
      if (!l && sh >= 2) rt = rnd(g, 3) * 2;  // LDRD/STRD: an even pair below r6
      const MUInt32 base = cond | p << 24 | u << 23 | w << 21 | l << 20 | 7u << 16 | rt << 12 | 0x90 | sh << 5;
      // Doublewords must be word aligned: those take an immediate offset.
      if (rnd(g, 2) || (!l && sh >= 2)) {
        const MUInt32 off = rnd(g, 16) * 4;
        return base | 1u << 22 | (off >> 4) << 8 | (off & 15);
      }
      return base | 6;
    }
    case 7: {  // LDM, STM on r7 (no write-back: r7 stays the base)
      const MUInt32 mode = rnd(g, 4);
      MUInt32 mask = rnd(g, 63) + 1;
      return cond | 4u << 25 | (mode >> 1) << 24 | (mode & 1) << 23 | rnd(g, 2) << 20 | 7u << 16 | mask;
    }
    default: return cond | 0x0A000000;  // B to the next word but one
  }
}

std::vector<MUInt32> probeBlock(MUInt32 instr) {
  return {
      0xe92d4ff0,  // push {r4-r11, lr}
      0xe59dc024,  // ldr r12, [sp, #36]
      0xe59cc000,  // ldr r12, [r12]
      0xe593b000,  // ldr r11, [r3]
      0xe89c03ff,  // ldm r12, {r0-r9}
      0xe28b7c01,  // add r7, r11, #256 - 64 ... (set below)
      0xe206600f,  // and r6, r6, #15
      0xe1580009,  // cmp r8, r9
      instr,
      0xe1a00000,  // nop (the branch's target follows)
      0xe3a0c000,  // mov r12, #0
      0x438cc008,  // orrmi r12, r12, #8
      0x038cc004,  // orreq r12, r12, #4
      0x238cc002,  // orrcs r12, r12, #2
      0x638cc001,  // orrvs r12, r12, #1
      0xe047700b,  // sub r7, r7, r11
      0xe88b00ff,  // stm r11, {r0-r7}
      0xe58bc020,  // str r12, [r11, #32]
      0xe8bd8ff0,  // pop {r4-r11, pc}
  };
}

TEST(MCodeInterpreter, AgreesWithTheProcessor) {
  std::mt19937 g(17);
  for (int cls = 0; cls < 9; ++cls)
    for (int i = 0; i < 300; ++i) {
      std::vector<MUInt32> block = probeBlock(randomInstruction(g, cls));
      block[5] = 0xe28b7090 + 0x10 * rnd(g, 7);  // add r7, r11, #144..240: inside the memory
      Probe ways[2];
      for (MUInt32& w : ways[0].in) w = MUInt32(g());
      for (MUInt8& b : ways[0].out) b = MUInt8(g());
      ways[1] = ways[0];
      for (int k = 0; k < 2; ++k) {
        Call c;
        c.srcPtr[0] = ways[k].in;
        c.call.srcWindow[0] = {ways[k].in, sizeof ways[k].in, 0};
        c.dstPtr[0] = ways[k].out;
        c.call.dstWindow[0] = {ways[k].out, sizeof ways[k].out, 1};
        MCodeForceInterpreter(k);
        ASSERT_EQ(c.run(block), 0) << std::hex << block[8];
        MCodeForceInterpreter(0);
      }
      ASSERT_EQ(std::memcmp(ways[0].out, ways[1].out, sizeof ways[0].out), 0)
          << "class " << cls << " word " << std::hex << block[8];
    }
}
#endif

}  // namespace
