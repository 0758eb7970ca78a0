// The compiled-in tables: well formed, in the format's shapes and ranges,
// each with the training manifest it can be retrained from.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/smileblink/cascade_util.h"

namespace {

// One row of expected values per compiled-in table. The tests compare these literals with what the
// library reports, so a retrained table whose size or stage shape changes needs its row changed
// too.
struct Model {
  const char* name;
  const char* stem;  // tools/smileblink/tables/STEM.manifest
  const char* symbol;
  const MInt32* table;
  MInt32 w, h;
  MInt32 bytes;
  // The length must equal the loaded cascade's count and the sum its total; smile 28, for example,
  // has 8 stages and 10+20+25+30+40+50+60+64 = 299 weak classifiers.
  std::vector<MInt32> stages;  // weak classifiers per stage
};

// The table list of the format: windows, byte sizes, stage shapes.
const Model kModels[] = {
    {"side mouth", "side_mouth", "casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem",
     casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem, 20, 14, 124084,
     {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100}},
    {"smile 26", "smile26", "cascSmile26_Save_Mem", cascSmile26_Save_Mem, 20, 14, 99420,
     {10, 20, 25, 30, 40, 50, 60, 70, 80, 90}},
    {"smile 27", "smile27", "cascSmile27_Save_Mem", cascSmile27_Save_Mem, 20, 14, 75440,
     {10, 20, 25, 30, 40, 50, 60, 70, 55}},
    {"smile 28", "smile28", "cascSmile28_Save_Mem", cascSmile28_Save_Mem, 20, 14, 62692,
     {10, 20, 25, 30, 40, 50, 60, 64}},
    {"smile 30", "smile30", "cascSmile30_Save_Mem", cascSmile30_Save_Mem, 20, 14, 61860,
     {10, 20, 25, 30, 40, 50, 60, 60}},
    {"child smile", "kid_smile", "cascKidSmile_Save_Mem", cascKidSmile_Save_Mem, 20, 14, 35028,
     {8, 14, 17, 20, 26, 31, 33, 17}},
    {"open eye", "eye_open", "cascBlink_Save_Mem_Eye_Open", cascBlink_Save_Mem_Eye_Open, 19, 12, 76332,
     {10, 20, 25, 30, 35, 40, 50, 60, 70, 24}},
    {"closed eye", "eye_close", "cascBlink_Save_Mem_Eye_Close", cascBlink_Save_Mem_Eye_Close, 24, 17, 115704,
     {3, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
};

// The standard fixes the mt19937 sequence, and the plain remainder avoids library-dependent
// distributions, so a seed gives the same pixels on every platform.
std::vector<MUInt8> randomPatch(MInt32 w, MInt32 h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<MUInt8> px(size_t(w) * size_t(h));
  for (MUInt8& p : px) p = MUInt8(rng() % 256);
  return px;
}

// Without ZK_SOURCE_DIR the manifests are looked up relative to the current directory.
std::string sourceDir() {
  const char* s = std::getenv("ZK_SOURCE_DIR");
  return s ? s : ".";
}

}  // namespace

TEST(Models, TheFormatsShapesAndRanges) {
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const MInt32 bytes = DUSKA_ryHaarTableSize(m.table);
    // This stops the test on a mismatch, because the full table check on the next line is handed
    // this size.
    ASSERT_EQ(bytes, m.bytes);
    EXPECT_EQ(DUSKA_ryCheckHaarTable(m.table, size_t(bytes)), bytes);
    EXPECT_EQ(m.table[3], m.w);
    EXPECT_EQ(m.table[4], m.h);
    DUSKA_HAARCASCADE* c = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(m.table, 5, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->count, MInt32(m.stages.size()));
    MInt32 total = 0;
    for (MInt32 s = 0; s < c->count; s++) {
      const DUSKA_HAARSTAGE& st = c->stages[s];
      EXPECT_EQ(st.count, m.stages[size_t(s)]) << "stage " << s;
      total += st.count;
      EXPECT_LT(st.threshold, 0) << "stage " << s;
      MInt64 worst = 0;
      for (MInt32 i = 0; i < st.count; i++) {
        // Offsets and scales are interleaved: classifier i has its offset at 2i and its scale at
        // 2i + 1.
        const MInt32 offset = st.pairs[2 * i], scale = st.pairs[2 * i + 1];
        EXPECT_GT(offset, 0);
        EXPECT_LT(offset, 1 << 29);
        EXPECT_GE(scale, 1704);
        EXPECT_LE(scale, 273435);
        MInt64 top = 0;
        for (MInt32 b = 0; b < 48; b++) {
          // Each classifier owns 48 consecutive responses, so classifier 2 reads indices 96 to
          // 143.
          const MInt32 r = st.responses[48 * i + b];
          // Widening before abs keeps the most negative 32-bit value defined. This bound alone
          // covers only 60 classifiers (60 * 35791394 = 2147483640, just under 2^31), while stages
          // reach 100, hence the sum kept in worst.
          EXPECT_LE(std::abs(MInt64(r)), 35791394);
          top = std::max<MInt64>(top, std::abs(MInt64(r)));
        }
        // Adding each classifier's largest magnitude bounds every sum that takes one response per
        // classifier, whatever the signs.
        worst += top;
      }
      // No stage sum leaves 32 bits.
      EXPECT_LT(worst + std::abs(MInt64(st.threshold)), MInt64(1) << 31) << "stage " << s;
    }
    EXPECT_EQ(total, c->total);
    DUSKA_qryFree(&c, 0);
  }
}

TEST(Models, EachTableHasItsTrainingManifest) {
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    std::ifstream f(sourceDir() + "/tools/smileblink/tables/" + m.stem + ".manifest");
    ASSERT_TRUE(f) << m.stem;
    std::stringstream all;
    all << f.rdbuf();
    const std::string text = all.str();
    EXPECT_NE(text.find(m.symbol), std::string::npos);
    EXPECT_NE(text.find("command: "), std::string::npos);
    EXPECT_NE(text.find("sha256 "), std::string::npos);
    // The library's evaluation of the written table gave the trainer's own
    // verdict on at least 99.5 % of the training windows.
    const size_t at = text.find("\nagreement ");
    ASSERT_NE(at, std::string::npos);
    unsigned long long same = 0, windows = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "\nagreement %llu of %llu windows", &same, &windows), 2);
    // With zero windows the ratio check below would pass as 0 >= 0.
    EXPECT_GT(windows, 0u);
    EXPECT_GE(double(same), 0.995 * double(windows));
    // One line per stage with its rates, numbered from 0.
    for (size_t s = 0; s < m.stages.size(); s++) {
      std::ostringstream line;
      // Stage numbers are right-aligned to two columns: stage 3 is sought as three spaces and "3:
      // ", stage 10 as two spaces and "10: ".
      line << "\n  " << (s < 10 ? " " : "") << s << ": ";
      EXPECT_NE(text.find(line.str()), std::string::npos) << "stage " << s;
    }
  }
}

TEST(Models, TablesRejectMostNoiseWindows) {
  // Every window gets a valid verdict, and each table turns most of the 180
  // noise windows away.
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    // Window height selects the evaluator: the mouth tables are all 14 high, the eye tables 12 and
    // 17. An eye table of height 14 would be run as a smile table.
    const bool eye = m.h != 14;
    // The byte size becomes a count of 32-bit words. The patch exceeds the window by 8 columns and
    // 6 rows, exactly the largest x and y used below.
    BoundPatch bp(std::vector<MInt32>(m.table, m.table + DUSKA_ryHaarTableSize(m.table) / 4), m.w + 8, m.h + 6);
    MInt32 rejected = 0;
    for (unsigned seed = 0; seed < 20; seed++) {
      bp.set(randomPatch(m.w + 8, m.h + 6, seed), eye);
      // Three rows by three columns give 9 positions, times 20 seeds the 180 windows.
      for (MInt32 y = 0; y <= 6; y += 3)
        for (MInt32 x = 0; x <= 8; x += 4) {
          MInt64 margin = 0;
          MInt32 nrm = 0;
          const MInt32 r = eye
              ? DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(bp.cascade, x, y, &margin, 0, &nrm)
              : DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(bp.cascade, x, y, &margin, 0, &nrm);
          EXPECT_GE(r, -1);
          EXPECT_LE(r, bp.cascade->count);
          if (r == -1) {
            EXPECT_GT(margin, 0);
          }
          // Only positive results count as rejections; 0 and -1 do not.
          rejected += r > 0;
        }
    }
    EXPECT_GT(rejected, 90) << rejected;
  }
}
