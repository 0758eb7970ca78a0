// The compiled-in tables: well formed, the expected windows, and the
// stand-ins shaped so that the scans using them still behave.
#include <random>

#include "tests/smileblink/cascade_util.h"

namespace {

struct Model {
  const char* name;
  const MInt32* table;
  MInt32 w, h;
};

const Model kModels[] = {
    {"side mouth", casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem, 20, 14},
    {"smile 26", cascSmile26_Save_Mem, 20, 14},
    {"smile 27", cascSmile27_Save_Mem, 20, 14},
    {"smile 28", cascSmile28_Save_Mem, 20, 14},
    {"smile 30", cascSmile30_Save_Mem, 20, 14},
    {"child smile", cascKidSmile_Save_Mem, 20, 14},
    {"open eye", cascBlink_Save_Mem_Eye_Open, 19, 12},
    {"closed eye", cascBlink_Save_Mem_Eye_Close, 24, 17},
};

std::vector<MUInt8> randomPatch(MInt32 w, MInt32 h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<MUInt8> px(size_t(w) * size_t(h));
  for (MUInt8& p : px) p = MUInt8(rng() % 256);
  return px;
}

}  // namespace

TEST(Models, WellFormedWithTheirWindows) {
  for (const Model& m : kModels) {
    const MInt32 bytes = DUSKA_ryHaarTableSize(m.table);
    ASSERT_GT(bytes, 0) << m.name;
    EXPECT_EQ(DUSKA_ryCheckHaarTable(m.table, size_t(bytes)), bytes) << m.name;
    EXPECT_EQ(m.table[3], m.w) << m.name;
    EXPECT_EQ(m.table[4], m.h) << m.name;
    // Responses keep every stage sum inside 32 bits.
    DUSKA_HAARCASCADE* c = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(m.table, 5, 0);
    ASSERT_NE(c, nullptr);
    for (MInt32 s = 0; s < c->count; s++) {
      MInt64 worst = 0;
      for (MInt32 i = 0; i < c->stages[s].count; i++) {
        MInt64 top = 0;
        for (MInt32 b = 0; b < 48; b++)
          top = std::max<MInt64>(top, std::abs(MInt64(c->stages[s].responses[48 * i + b])));
        worst += top;
      }
      EXPECT_LT(worst + std::abs(MInt64(c->stages[s].threshold)), MInt64(1) << 31) << m.name;
    }
    DUSKA_qryFree(&c, 0);
  }
  // The four smile modes share one converted cascade.
  EXPECT_EQ(cascSmile26_Save_Mem, cascSmile27_Save_Mem);
  EXPECT_EQ(cascSmile26_Save_Mem, cascSmile30_Save_Mem);
}

TEST(Models, StandInsBehaveInTheScans) {
  {
    // Closed eye: the two pre-filter stages pass, a later stage never does.
    BoundPatch bp(std::vector<MInt32>(cascBlink_Save_Mem_Eye_Close,
                                      cascBlink_Save_Mem_Eye_Close +
                                          DUSKA_ryHaarTableSize(cascBlink_Save_Mem_Eye_Close) / 4),
                  24, 17);
    for (unsigned seed = 0; seed < 5; seed++) {
      bp.set(randomPatch(24, 17, seed), true);
      MInt64 margin = 0;
      MInt32 nrm = 0;
      EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 2, &nrm), -1);
      const MInt32 rear = DUSKA_ryRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 2, nrm);
      EXPECT_GE(rear, 3);
    }
  }
  for (const MInt32* t : {cascKidSmile_Save_Mem, casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem}) {
    BoundPatch bp(std::vector<MInt32>(t, t + DUSKA_ryHaarTableSize(t) / 4), 20, 14);
    const MInt32 all = bp.cascade->count;
    for (MInt32 run : {all, all - 1}) {
      bp.cascade->count = run;
      for (unsigned seed = 0; seed < 5; seed++) {
        bp.set(randomPatch(20, 14, seed), false);
        MInt64 margin = 0;
        MInt32 nrm = 0;
        EXPECT_GT(DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 0, &nrm), 0);
      }
    }
  }
}

TEST(Models, ConvertedCascadesRunOnRandomWindows) {
  // Every window gets a valid verdict; the eye cascade turns most of the 180
  // noise windows away (the smile table's lowered thresholds let much of it
  // through).
  const struct { const MInt32* t; MInt32 w, h; bool eye; } cases[] = {
      {cascBlink_Save_Mem_Eye_Open, 19, 12, true}, {cascSmile26_Save_Mem, 20, 14, false}};
  for (const auto& c : cases) {
    BoundPatch bp(std::vector<MInt32>(c.t, c.t + DUSKA_ryHaarTableSize(c.t) / 4), c.w + 8, c.h + 6);
    MInt32 rejected = 0;
    for (unsigned seed = 0; seed < 20; seed++) {
      bp.set(randomPatch(c.w + 8, c.h + 6, seed), c.eye);
      for (MInt32 y = 0; y <= 6; y += 3)
        for (MInt32 x = 0; x <= 8; x += 4) {
          MInt64 margin = 0;
          MInt32 nrm = 0;
          const MInt32 r = c.eye
              ? DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(bp.cascade, x, y, &margin, 0, &nrm)
              : DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(bp.cascade, x, y, &margin, 0, &nrm);
          EXPECT_GE(r, -1);
          EXPECT_LE(r, bp.cascade->count);
          if (r == -1) {
            EXPECT_GE(margin, 0);
          }
          rejected += r > 0;
        }
    }
    if (c.eye) {
      EXPECT_GT(rejected, 90) << rejected;
    }
  }
}
