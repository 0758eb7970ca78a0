// The A32 encoder: golden words of the chunk plan and the constant loaders,
// both passes counting the same, and every class cross-checked against the
// cross assembler's own encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "postprocess/compiler.h"

namespace {

using Emit = std::function<void(MDYN_EMITTER*)>;

// Runs the calls in a sizing pass and a writing pass; the counts must agree.
std::vector<MUInt32> words(const Emit& f) {
  // The zeroed emitter has a null cursor, so the first run of f only advances count. Giving it a
  // buffer below turns the same calls into the writing pass. The starting condition is "always"; a
  // condition set inside f holds for one instruction, as the "movlt only first" row shows.
  MDYN_EMITTER e{};
  e.cond = C_AL;
  f(&e);
  const MUInt32 sized = e.count;
  // Eight spare words give a writing pass that emits slightly more than it sized room to land in,
  // so the mismatch shows up in the count checks below. The final resize trims them off again.
  std::vector<MUInt32> out(sized + 8, 0xDEADBEEF);
  // Without this reset the second pass would add to the first one's count and report twice the
  // size.
  e.count = 0;
  e.cursor = out.data();
  f(&e);
  EXPECT_EQ(e.count, sized);
  EXPECT_EQ(MUInt32(e.cursor - out.data()), sized);
  out.resize(sized);
  return out;
}

using W = std::vector<MUInt32>;

// A constant is cut into 8-bit windows that start at an even bit and follow one another every
// eight bits. 0x12345678 starts at bit 2 and becomes 0x278 + 0x5400 + 0x2340000 + 0x10000000, one
// MOV and three ADDs. An empty window in the middle still costs a word: 0x10001 is 1 + 0 +
// 0x10000.
TEST(Encoder, GoldenConstants) {
  struct Case {
    const char* what;
    // Runs once per pass, so an expectation placed inside the lambda is checked twice.
    Emit f;
    // Some rows pin the choice of sequence as well as the value. Times 12 is r2 << 2 plus r2 << 3,
    // while times 6 loads the constant and multiplies. Adding 0xFFFFFFFC becomes a subtraction of
    // 4, but 0xFFFFFF00 stays three ADDs. Push and pop pass the same flags, 20, and get
    // decrement-before for the store and increment-after for the load. An empty list means the
    // call must emit nothing.
    W expect;
  } cases[] = {
      {"mov r10 0x12345678", [](MDYN_EMITTER* e) { MMoveConst(10, 0x12345678, e); },
       {0xe3a0af9e, 0xe28aab15, 0xe28aa78d, 0xe28aa304}},
      {"mov r0 0x10001", [](MDYN_EMITTER* e) { MMoveConst(0, 0x10001, e); },
       {0xe3a00001, 0xe2800c00, 0xe2800801}},
      {"mov r0 -1", [](MDYN_EMITTER* e) { MMoveConst(0, 0xFFFFFFFF, e); }, {0xe3e00000}},
      {"mov r0 ~0xff", [](MDYN_EMITTER* e) { MMoveConst(0, 0xFFFFFF00, e); }, {0xe3e000ff}},
      {"mov r3 0", [](MDYN_EMITTER* e) { MMoveConst(3, 0, e); }, {0xe3a03000}},
      {"mul r1 r2 12", [](MDYN_EMITTER* e) { MMulConst(1, 2, 12, 12, e); },
       {0xe1a01102, 0xe0811182}},
      {"mul r1 r2 6", [](MDYN_EMITTER* e) { MMulConst(1, 2, 12, 6, e); },
       {0xe3a01006, 0xe0010192}},
      {"mul r1 r2 -8", [](MDYN_EMITTER* e) { MMulConst(1, 2, 12, -8, e); },
       {0xe1a01182, 0xe2611000}},
      {"mul r1 r2 2", [](MDYN_EMITTER* e) { MMulConst(1, 2, 12, 2, e); }, {0xe1a01082}},
      {"mul r1 r1 1", [](MDYN_EMITTER* e) { MMulConst(1, 1, 12, 1, e); }, {}},
      {"push", [](MDYN_EMITTER* e) { MFlag(20, e); MDynLSMEx2(OP_STM, A_SP, 0x4FF8, e); },
       {0xe92d4ff8}},
      {"pop", [](MDYN_EMITTER* e) { MFlag(20, e); MDynLSMEx2(OP_LDM, A_SP, 0x8FF8, e); },
       {0xe8bd8ff8}},
      {"movgt r9 0xff00",
       [](MDYN_EMITTER* e) { MCond(C_GT, e); MMoveConst(9, 0xFF00, e); }, {0xc3a09cff}},
      {"cmp r9 0xff00", [](MDYN_EMITTER* e) { MCmpConst(9, 12, 0xFF00, e); }, {0xe3590cff}},
      {"adr r12 0x40 16", [](MDYN_EMITTER* e) { EXPECT_EQ(MAddPCWithConst(12, 0x40, 16, e), 0); },
       {0xe28fcd01, 0xe28cc900}},
      {"add 0xffffff00",
       [](MDYN_EMITTER* e) { MAddConst(1, 2, 0xFFFFFF00, e); },
       {0xe2821cff, 0xe28118ff, 0xe28114ff}},
      {"add 0xfffffffc", [](MDYN_EMITTER* e) { MAddConst(1, 2, 0xFFFFFFFC, e); }, {0xe2421f01}},
      {"add 0 same", [](MDYN_EMITTER* e) { MAddConst(2, 2, 0, e); }, {}},
      {"div 4", [](MDYN_EMITTER* e) { MDivConst(1, 2, 12, 4, e); }, {0xe1a01142}},
      {"movlt only first",
       [](MDYN_EMITTER* e) { MCond(C_LT, e); MMoveConst(0, 0x10001, e); },
       {0xb3a00001, 0xe2800c00, 0xe2800801}},
  };
  // Vector equality compares the lengths too, so an extra or a lacking word fails the row.
  for (const Case& c : cases) EXPECT_EQ(words(c.f), c.expect) << c.what;
}

// The third argument, and not the offset, settles how many words are reserved, because the sizing
// pass can't know the offset yet. An offset that doesn't fit that reservation has to be refused
// when writing.
TEST(Encoder, AddPCTooWideEmitsNothingInTheWritingPass) {
  MDYN_EMITTER e{};
  e.cond = C_AL;
  EXPECT_EQ(MAddPCWithConst(1, 0x1234, 8, &e), 0);  // sizing: offset unknown
  EXPECT_EQ(e.count, 1u);
  MUInt32 w[4] = {};
  e.count = 0;
  e.cursor = w;
  EXPECT_EQ(MAddPCWithConst(1, 0x1234, 8, &e), 1);
  EXPECT_EQ(e.count, 0u);
  EXPECT_EQ(MAddPCWithConst(1, 0x1234, 12, &e), 1);
  // 0x1234 needs two windows, 0x234 and 0x1000. A width of 8 or 12 is refused for it, and 16 gives
  // the two words.
  EXPECT_EQ(MAddPCWithConst(1, 0x1234, 16, &e), 0);
  // Exactly two words in total shows that the refused calls before left the count alone.
  EXPECT_EQ(e.count, 2u);
}

TEST(Encoder, CodeMoveAndTable) {
  MUInt32 buf[8] = {};
  MDYN_EMITTER e{};
  e.cond = C_AL;
  e.cursor = buf;
  // Each word is MOV ri, #i, so its low byte tells which instruction ended up in which slot.
  for (MUInt32 i = 1; i <= 4; ++i) MDynDPIEx2(OP_MOV, i, 0, i, 0, &e);
  // Takes the last word back over the two before it, which each shift up by one: 1 2 3 4 becomes 1
  // 4 2 3.
  MDynCodeMove2(2, &e);
  EXPECT_EQ(buf[1] & 0xFF, 4u);
  EXPECT_EQ(buf[2] & 0xFF, 2u);
  EXPECT_EQ(buf[3] & 0xFF, 3u);
  const MUInt8 bytes[5] = {1, 2, 3, 4, 5};
  // Five bytes take two words, packed with the first byte lowest; the count goes from 4 to 6 and
  // the last word holds just the 5.
  MDynTableEx2(bytes, 5, &e);
  EXPECT_EQ(e.count, 6u);
  EXPECT_EQ(buf[4], 0x04030201u);
  EXPECT_EQ(buf[5], 5u);
}

// What the emitted constant sequences compute, evaluated on the words (a
// tiny model of the few instruction forms they use).
MUInt32 rorv(MUInt32 v, MUInt32 r) { return r ? (v >> r) | (v << (32 - r)) : v; }
// Runs each word unconditionally and keeps no flags, so it suits only sequences that don't depend
// on a condition. Results are left in r, which the caller prepares and reads.
MUInt32 runConst(const W& code, MUInt32 r[16]) {
  for (MUInt32 w : code) {
    const MUInt32 op = (w >> 21) & 15, rd = (w >> 12) & 15, rn = (w >> 16) & 15;
    MUInt32 b;
    // Multiplies have to be picked out first: their opcode bits would otherwise read as AND or
    // EOR. They also hold the destination in bits 16 to 19, where the other forms keep rn. Bit 21
    // marks the accumulating form.
    if ((w & 0x0FC000F0) == 0x00000090) {  // MUL / MLA
      const MUInt32 d = (w >> 16) & 15, a = (w >> 12) & 15, m = (w >> 8) & 15, n = w & 15;
      r[d] = r[n] * r[m] + ((w >> 21) & 1 ? r[a] : 0);
      continue;
    }
    if (w & (1u << 25)) {
      // An immediate is eight bits rotated right by twice the 4-bit field: 0xF9E is 0x9E rotated
      // by 30, which is 0x278.
      b = rorv(w & 0xFF, ((w >> 8) & 15) * 2);
    } else {
      // A shift field of 0 stands for 32 in LSR and ASR: LSR then gives 0, and ASR by 31 gives the
      // same sign fill without an undefined C++ shift. Any type other than 0 and 1 is evaluated as
      // ASR, so the sequences must not use ROR.
      const MUInt32 sa = (w >> 7) & 31, st = (w >> 5) & 3, m = r[w & 15];
      b = st == 0 ? m << sa : st == 1 ? (sa ? m >> sa : 0) : MUInt32(MInt32(m) >> (sa ? sa : 31));
    }
    // Read before the switch writes r[rd], so a step whose destination is also its source works.
    const MUInt32 a = r[rn];
    switch (op) {
      case OP_AND: r[rd] = a & b; break;
      case OP_SUB: r[rd] = a - b; break;
      case OP_RSB: r[rd] = b - a; break;
      case OP_ADD: r[rd] = a + b; break;
      case OP_MOV: r[rd] = b; break;
      case OP_BIC: r[rd] = a & ~b; break;
      case OP_MVN: r[rd] = ~b; break;
      default: ADD_FAILURE() << std::hex << w;
    }
  }
  return 0;
}

TEST(Encoder, RandomConstantsGiveTheirValues) {
  // The fixed seed repeats the same constants on each run with the same C library.
  std::srand(7);
  for (int i = 0; i < 2000; ++i) {
    MUInt32 c = MUInt32(std::rand()) ^ (MUInt32(std::rand()) << 16);
    // Shifting every third constant down brings in short ones, and inverting every fifth brings in
    // values with long runs of leading ones, such as small negatives.
    if (i % 3 == 0) c >>= (i % 29);
    if (i % 5 == 0) c = ~c;
    const MUInt32 x = MUInt32(std::rand()) - 0x3FFFFFFF;
    MUInt32 r[16] = {};
    // Every call below reads x from r2 and writes another register, so x stays valid through the
    // whole iteration.
    r[2] = x;
    runConst(words([&](MDYN_EMITTER* e) { MMoveConst(1, c, e); }), r);
    EXPECT_EQ(r[1], c);
    runConst(words([&](MDYN_EMITTER* e) { MAddConst(3, 2, c, e); }), r);
    EXPECT_EQ(r[3], x + c);
    runConst(words([&](MDYN_EMITTER* e) { MSubConst(4, 2, c, e); }), r);
    EXPECT_EQ(r[4], x - c);
    runConst(words([&](MDYN_EMITTER* e) { MAndConst(5, 2, c, e); }), r);
    EXPECT_EQ(r[5], x & c);
    // The arithmetic shift by 8 to 27 keeps the sign, so the multipliers are positive and negative
    // values of 24 bits down to 5.
    const MInt32 k = MInt32(c) >> (i % 20 + 8);
    runConst(words([&](MDYN_EMITTER* e) { MMulConst(6, 2, 12, k, e); }), r);
    EXPECT_EQ(r[6], x * MUInt32(k));
    // Multiplying in place is the harder case: the sequence must not overwrite x before its last
    // use, with r12 handed over as a further register.
    r[7] = x;
    runConst(words([&](MDYN_EMITTER* e) { MMulConst(7, 7, 12, k, e); }), r);
    EXPECT_EQ(r[7], x * MUInt32(k));
  }
}

TEST(Encoder, DivisionByConstants) {
  for (MInt32 d : {1, 2, 3, 4, 5, 6, 7, 8, 16}) {
    for (MInt32 x = -40; x < 3000; ++x) {
      MUInt32 r[16] = {};
      r[2] = MUInt32(x);
      runConst(words([&](MDYN_EMITTER* e) { MDivConst(1, 2, 12, d, e); }), r);
      // The expected value is the emitter's own rounding, not C++ division. Powers of two shift
      // arithmetically and round down, so -1 by 4 gives -1. The others multiply by a 16-bit
      // reciprocal: for 5, x = 4 gives (5 * 13107 - 1) >> 16 = 0 and x = 5 gives 78641 >> 16 = 1.
      // The formula for 3 lacks the -1, so x = -1 gives 0 there but -1 for 5.
      MInt32 want;
      if (d == 1) want = x;
      else if ((d & (d - 1)) == 0) want = x >> __builtin_ctz(MUInt32(d));
      else if (d == 3) want = ((x + 1) * 21845) >> 16;
      else want = ((x + 1) * (65536 / d) - 1) >> 16;
      ASSERT_EQ(MInt32(r[1]), want) << d << " " << x;
    }
  }
  MUInt32 r[16] = {};
  // These quotients by 3 are written out as plain numbers, independent of the formula above: 3 *
  // 21845 = 65535 still gives 0 for x = 2, and 87380 gives 1 for x = 3.
  for (MInt32 x : {0, 1, 2, 3}) {
    r[2] = MUInt32(x);
    runConst(words([](MDYN_EMITTER* e) { MDivConst(1, 2, 12, 3, e); }), r);
    EXPECT_EQ(r[1], x == 3 ? 1u : 0u);
  }
}

// The cross assembler's encodings of a table of instructions, one per class
// and variant, against ours.
#ifdef ZK_ARM_AS
struct AsmCase {
  const char* text;
  Emit f;
};

std::vector<MUInt32> assemble(const std::vector<std::string>& lines) {
  const std::string dir = ::testing::TempDir();
  const std::string src = dir + "/enc.s", obj = dir + "/enc.o", bin = dir + "/enc.bin";
  {
    // The inner scope closes the stream, so the text is on disk before the assembler reads it.
    std::ofstream s(src);
    s << ".syntax unified\n.arm\n.arch armv7-a\n.text\n";
    for (const std::string& l : lines) s << l << "\n";
  }
  // objcopy strips the object down to the raw bytes of .text, which leaves the file as nothing but
  // instruction words in order.
  std::string cmd = std::string(ZK_ARM_AS) + " -o " + obj + " " + src + " && " + ZK_ARM_OBJCOPY +
                    " -O binary -j .text " + obj + " " + bin;
  // A failed tool run yields an empty vector, which the caller's size check turns into a test
  // failure.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream b(bin, std::ios::binary);
  std::vector<MUInt32> out;
  // Words are read in the host's byte order, which must match the little-endian output.
  MUInt32 w;
  while (b.read(reinterpret_cast<char*>(&w), 4)) out.push_back(w);
  return out;
}

// The same flag bit means different things per class: 1 sets the condition flags on SUB, asks for
// writeback on STR and selects increment on LDM; 16 selects a byte for LDR and writeback for STM.
// Changing a bit therefore needs a look at every class here.
TEST(Encoder, AgreesWithTheCrossAssembler) {
  // Branch operands count from the address plus 8, where A32 reads its PC: "b .+8" is 0, "blt .-4"
  // is -12 and "blx .+10" is 2. Targets relative to "." keep a row's encoding independent of its
  // place in the table. A negative index register, -3, means that r3 is subtracted.
  const AsmCase cases[] = {
      {"addne r1, r2, r3, lsl #5", [](MDYN_EMITTER* e) { MCond(C_NE, e); MDynDPISEx2(OP_ADD, 1, 2, 3, SH_LSL, 5, e); }},
      {"subs r4, r5, r6, asr #31", [](MDYN_EMITTER* e) { MFlag(1, e); MDynDPISEx2(OP_SUB, 4, 5, 6, SH_ASR, 31, e); }},
      {"rsb r0, r0, #0", [](MDYN_EMITTER* e) { MDynDPIEx2(OP_RSB, 0, 0, 0, 0, e); }},
      {"cmp r9, r10", [](MDYN_EMITTER* e) { MDynDPISEx2I3(OP_CMP, 0, 9, 10, e); }},
      {"tst r1, #1", [](MDYN_EMITTER* e) { MDynDPIEx2(OP_TST, 0, 1, 1, 0, e); }},
      {"mov r0, r1, lsr r2", [](MDYN_EMITTER* e) { MDynDPRSEx2(OP_MOV, 0, 0, 1, SH_LSR, 2, e); }},
      {"qadd r1, r2, r3", [](MDYN_EMITTER* e) { MDynDPRSEx2(16, 1, 3, 2, 0, 0, e); }},
      {"mul r1, r2, r3", [](MDYN_EMITTER* e) { MDynMulEx2(OP_MUL, 1, 2, 3, 0, e); }},
      {"mlas r1, r2, r3, r4", [](MDYN_EMITTER* e) { MFlag(1, e); MDynMulEx2(OP_MLA, 1, 2, 3, 4, e); }},
      {"smull r1, r2, r3, r4", [](MDYN_EMITTER* e) { MDynMullEx2(6, 1, 2, 3, 4, e); }},
      {"smlabt r1, r2, r3, r4", [](MDYN_EMITTER* e) { MDynDSPMULEx2(OP_SMLAXY, 1, 2, 3, 4, 0, 1, e); }},
      {"smlatb r1, r2, r3, r4", [](MDYN_EMITTER* e) { MDynDSPMULEx2(OP_SMLAXY, 1, 2, 3, 4, 1, 0, e); }},
      {"smlawb r1, r2, r3, r4", [](MDYN_EMITTER* e) { MDynDSPMULEx2(OP_SMLAWY, 1, 2, 3, 4, 1, 0, e); }},
      {"smlad r1, r2, r3, r4", [](MDYN_EMITTER* e) { MDynDSPMULEx2(OP_SMLAD, 1, 2, 3, 4, 0, 0, e); }},
      {"smuad r1, r2, r3", [](MDYN_EMITTER* e) { MDynDSPMULEx2(OP_SMLAD, 1, 2, 3, 15, 0, 0, e); }},
      {"smultt r1, r2, r3", [](MDYN_EMITTER* e) { MDynDSPMULEx2(OP_SMULXY, 1, 2, 3, 0, 1, 1, e); }},
      {"smulwt r1, r2, r3", [](MDYN_EMITTER* e) { MDynDSPMULEx2(OP_SMULWY, 1, 2, 3, 0, 0, 1, e); }},
      {"smlalbb r1, r2, r3, r4", [](MDYN_EMITTER* e) { MDynDSPMULEx2(OP_SMLALXY, 2, 3, 4, 1, 0, 0, e); }},
      {"ldr r1, [r2, #-4]", [](MDYN_EMITTER* e) { MDynLSIOEx2(OP_LDR, 1, 2, -4, e); }},
      {"ldr r1, [r2], #4", [](MDYN_EMITTER* e) { MFlag(2, e); MDynLSIOEx2(OP_LDR, 1, 2, 4, e); }},
      {"strb r1, [r2, #4095]", [](MDYN_EMITTER* e) { MFlag(16, e); MDynLSIOEx2(OP_STR, 1, 2, 4095, e); }},
      {"ldrb r1, [r2], #1", [](MDYN_EMITTER* e) { MFlag(18, e); MDynLSIOEx2(OP_LDR, 1, 2, 1, e); }},
      {"str r1, [r2, #8]!", [](MDYN_EMITTER* e) { MFlag(1, e); MDynLSIOEx2(OP_STR, 1, 2, 8, e); }},
      {"ldrh r1, [r2, #-0x22]", [](MDYN_EMITTER* e) { MFlag(32, e); MDynLSIOEx2(OP_LDR, 1, 2, -0x22, e); }},
      {"strh r1, [r2], #2", [](MDYN_EMITTER* e) { MFlag(34, e); MDynLSIOEx2(OP_STR, 1, 2, 2, e); }},
      {"ldrsb r1, [r2, #3]", [](MDYN_EMITTER* e) { MFlag(0x40, e); MDynLSIOEx2(OP_LDR, 1, 2, 3, e); }},
      {"ldrsh r1, [r2, #6]", [](MDYN_EMITTER* e) { MFlag(0x60, e); MDynLSIOEx2(OP_LDR, 1, 2, 6, e); }},
      {"strd r2, r3, [r4, #8]", [](MDYN_EMITTER* e) { MFlag(0x60, e); MDynLSIOEx2(OP_STR, 2, 4, 8, e); }},
      {"ldrsb r1, [r2, #5]", [](MDYN_EMITTER* e) { MFlag(4, e); MDynLSIOEx2(OP_LDR, 1, 2, 5, e); }},
      {"pld [r1, #64]", [](MDYN_EMITTER* e) { MDynLSIOEx2(OP_PLD, 0, 1, 64, e); }},
      {"ldr r1, [r2, r3, lsl #2]", [](MDYN_EMITTER* e) { MDynLSROEx2(OP_LDR, 1, 2, 3, SH_LSL, 2, e); }},
      {"ldrb r1, [r2, -r3]", [](MDYN_EMITTER* e) { MFlag(16, e); MDynLSROEx2(OP_LDR, 1, 2, -3, 0, 0, e); }},
      {"ldrb r1, [r2, r3, lsr #20]", [](MDYN_EMITTER* e) { MFlag(16, e); MDynLSROEx2(OP_LDR, 1, 2, 3, SH_LSR, 20, e); }},
      {"strh r1, [r2, r3]", [](MDYN_EMITTER* e) { MFlag(32, e); MDynLSROEx2(OP_STR, 1, 2, 3, 0, 0, e); }},
      {"pld [r1, r2]", [](MDYN_EMITTER* e) { MDynLSROEx2(OP_PLD, 0, 1, 2, 0, 0, e); }},
      {"ldmia r12, {r6-r9}", [](MDYN_EMITTER* e) { MFlag(1, e); MDynLSMEx2(OP_LDM, 12, 0x3C0, e); }},
      {"stmib r1!, {r0, r2}", [](MDYN_EMITTER* e) { MFlag(3 | 16, e); MDynLSMEx2(OP_STM, 1, 5, e); }},
      {"ldmda r1, {r3}", [](MDYN_EMITTER* e) { MFlag(0, e); MDynLSMEx2(OP_LDM, 1, 8, e); }},
      {"b .+8", [](MDYN_EMITTER* e) { MDynBIOEx2(OP_B, 0, e); }},
      {"blt .-4", [](MDYN_EMITTER* e) { MCond(C_LT, e); MDynBIOEx2(OP_B, -12, e); }},
      {"bl .+16", [](MDYN_EMITTER* e) { MDynBIOEx2(OP_BL, 8, e); }},
      {"blx .+10", [](MDYN_EMITTER* e) { MDynBIOEx2(OP_BLX, 2, e); }},
      {"bx lr", [](MDYN_EMITTER* e) { MDynBROEx2(0, A_LR, e); }},
      {"blx r3", [](MDYN_EMITTER* e) { MDynBROEx2(OP_BLX, 3, e); }},
      {"mvn r0, #0xff", [](MDYN_EMITTER* e) { MDynDPIEx2(OP_MVN, 0, 0, 0xFF, 0, e); }},
  };
  std::vector<std::string> lines;
  std::vector<MUInt32> ours;
  for (const AsmCase& c : cases) {
    lines.push_back(c.text);
    const W w = words(c.f);
    // One word per row keeps both lists in step, so index i names the same instruction in each.
    ASSERT_EQ(w.size(), 1u) << c.text;
    ours.push_back(w[0]);
  }
  const std::vector<MUInt32> theirs = assemble(lines);
  // Has to stop the test here, since the loop indexes theirs by the length of ours.
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(ours[i], theirs[i]) << cases[i].text << std::hex << " ours " << ours[i]
                                  << " theirs " << theirs[i];
}

// Our rotations of immediates may differ from the assembler's choice, so the
// constant loaders are checked by what the disassembler reads back.
TEST(Encoder, OurRotationsReadBackAsTheirValues) {
  // 0xF000000F fits eight bits only when the rotation wraps round the ends of the word, and
  // 0x10001 brings in the ADD of an empty window.
  const MUInt32 values[] = {0x12345678, 0x10001, 0xFF00, 0x3FC, 0xF000000F};
  for (MUInt32 v : values) {
    const W w = words([&](MDYN_EMITTER* e) { MMoveConst(1, v, e); });
    const std::string dir = ::testing::TempDir();
    const std::string src = dir + "/rot.s", obj = dir + "/rot.o", dis = dir + "/rot.txt";
    {
      std::ofstream s(src);
      s << ".arm\n.text\n";
      // .inst places the word as it is, so the assembler can't choose another rotation.
      for (MUInt32 x : w) s << ".inst 0x" << std::hex << x << "\n";
    }
    const std::string cmd = std::string(ZK_ARM_AS) + " -o " + obj + " " + src + " && " +
                            ZK_ARM_OBJDUMP + " -d " + obj + " > " + dis;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream t(dis);
    std::stringstream all;
    all << t.rdbuf();
    // objdump prints each immediate's value after '#': their sum (MOV then
    // ADDs, or one MVN) is the constant.
    MUInt64 sum = 0;
    bool mvn = false;
    std::string line;
    while (std::getline(all, line)) {
      const size_t h = line.find('#');
      // Skips headers, labels and instructions without an immediate.
      if (h == std::string::npos || line.find("\t") == std::string::npos) continue;
      if (line.find("mvn") != std::string::npos) mvn = true;
      // The comment after '@' holds the value where the operand shows an
      // unusual rotation ("#4, 6").
      const size_t at = line.find('@', h);
      sum += at != std::string::npos ? std::strtoull(line.c_str() + at + 1, nullptr, 0)
                                     : MUInt64(std::strtoll(line.c_str() + h + 1, nullptr, 0));
    }
    // MVN shows the inverted operand, so the sum is inverted back: 0xFF read from an MVN would
    // stand for 0xFFFFFF00.
    EXPECT_EQ(mvn ? ~MUInt32(sum) : MUInt32(sum), v) << std::hex << v;
  }
}
#endif

}  // namespace
