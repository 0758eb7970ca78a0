// LUT Haar cascades: table walk and loading, preparation geometry, roots,
// evaluation against a reference at the unit slot and against orientation 1
// on the turned window, flat windows, confinement, the 16-bit variants.
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "facedetect/haar_geom.h"
#include "fd_util.h"

namespace {

// Stored rectangles of a random feature of each kind, well inside the window.
std::string randomFeature(std::mt19937& rng, MInt32 kind) {
  auto r = [&](MInt32 lo, MInt32 hi) { return MInt32(lo + rng() % MUInt32(hi - lo + 1)); };
  std::ostringstream o;
  // With corners at 1 to 4 and the sizes below, no box reaches past 17 of the window's 20: kind 6
  // at its largest ends at 4 + 3 + 4 + 6.
  const MInt32 x = r(1, 4), y = r(1, 4);
  // Except in kinds 6 and 7, the first box is the whole feature and the others are parts of it.
  // Kinds 8 and 9 take an outer third where 3 and 4 take the middle one.
  switch (kind) {
    case 1: { MInt32 w = r(1, 6), h = r(1, 12); o << x << " " << y << " " << 2 * w << " " << h << " " << x << " " << y << " " << w << " " << h; break; }
    case 2: { MInt32 w = r(1, 12), h = r(1, 6); o << x << " " << y << " " << w << " " << 2 * h << " " << x << " " << y << " " << w << " " << h; break; }
    case 3: { MInt32 w = r(1, 4), h = r(1, 12); o << x << " " << y << " " << 3 * w << " " << h << " " << x + w << " " << y << " " << w << " " << h; break; }
    case 4: { MInt32 w = r(1, 12), h = r(1, 4); o << x << " " << y << " " << w << " " << 3 * h << " " << x << " " << y + h << " " << w << " " << h; break; }
    case 5: { MInt32 w = r(1, 6), h = r(1, 6); o << x << " " << y << " " << 2 * w << " " << 2 * h << " " << x << " " << y << " " << w << " " << h << " " << x + w << " " << y + h << " " << w << " " << h; break; }
    case 6: { MInt32 w = r(2, 10), h = r(2, 6); o << x << " " << y << " " << w << " " << h << " " << x << " " << y + h / 2 + r(0, 4) << " " << w << " " << h; break; }
    case 7: { MInt32 w = r(1, 6), h = r(1, 6); o << x << " " << y << " " << w << " " << h << " " << x + w << " " << y + h << " " << h << " " << w; break; }
    case 8: { MInt32 w = r(1, 4), h = r(1, 12), k = r(0, 1) * 2; o << x << " " << y << " " << 3 * w << " " << h << " " << x + k * w << " " << y << " " << w << " " << h; break; }
    case 9: { MInt32 w = r(1, 12), h = r(1, 4), k = r(0, 1) * 2; o << x << " " << y << " " << w << " " << 3 * h << " " << x << " " << y + k * h << " " << w << " " << h; break; }
    case 10: { MInt32 w = r(1, 3), h = r(1, 12), k = r(0, 1) * 3; o << x << " " << y << " " << 4 * w << " " << h << " " << x + k * w << " " << y << " " << w << " " << h; break; }
    default: { MInt32 w = r(1, 12), h = r(1, 3), k = r(0, 1) * 3; o << x << " " << y << " " << w << " " << 4 * h << " " << x << " " << y + k * h << " " << w << " " << h; break; }
  }
  return o.str();
}

// The kinds come in random order, while the reference evaluation walks a stage's features grouped
// by kind, so it relies on the table holding them that way.
std::string randomLutText(std::mt19937& rng, MInt32 stages, MInt32 perStage) {
  std::ostringstream o;
  for (MInt32 s = 0; s < stages; s++) {
    o << "stage " << -MInt32(rng() % 3000) << "\n";
    for (MInt32 i = 0; i < perStage; i++) {
      const MInt32 kind = 1 + MInt32(rng() % 11);
      o << "weak " << kind << " " << randomFeature(rng, kind) << " "
        << MInt32(rng() % (1u << 29)) - (1 << 28) << " " << 2000 + rng() % 20000 << " bins";
      for (int b = 0; b < 48; b++) o << " " << MInt32(rng() % 2001) - 1000;
      o << "\n";
    }
  }
  return o.str();
}

// Feature value of a stored feature at the unit scale (the kinds' relations).
MInt64 unitFeature(const Patch& p, MInt32 c, MInt32 r, MInt32 kind, const LutHidFeature& f) {
  auto R = [&](MInt32 i) { return p.box(c + f.rects[i][0], r + f.rects[i][1], f.rects[i][2], f.rects[i][3]); };
  // Each weighting cancels on uniform grey. Kind 5 with quarters of 3 by 3 gives 2 x 9 + 2 x 9 -
  // 36 = 0 at grey 1; kinds 6 and 7 compare boxes of equal area and need no factor.
  switch (kind) {
    case 1: case 2: return 2 * R(1) - R(0);
    case 3: case 4: case 8: case 9: return 3 * R(1) - R(0);
    case 5: return 2 * R(1) + 2 * R(2) - R(0);
    case 6: case 7: return R(1) - R(0);
    default: return 4 * R(1) - R(0);
  }
}

TEST(FdRoots, Figures) {
  const std::pair<MInt32, MInt32> fast[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {255, 15}, {256, 16}, {16777215, 4080}, {-4, -1}};
  for (auto [v, want] : fast) EXPECT_EQ(ryfastSqrt(v), want) << v;
  // The low word comes first, so (0, 1) is 2^32 with root 65536. The first figure is 2^60 - 1,
  // whose root rounds down to 2^30 - 1.
  EXPECT_EQ(rySqrt64(0xFFFFFFFFu, 0x0FFFFFFFu), 1073741823);
  EXPECT_EQ(rySqrt64(0, 1), 65536);
  EXPECT_EQ(rySqrt64(99, 0), 9);
}

// The fast root keeps about eight significant bits and never exceeds the
// true root; the inverse deviation read without a division is the quotient
// of that root. Every value below 2^16, each power of two with its
// neighbours, and a stride through the rest of 31 bits.
TEST(FdRoots, FastRootBoundsAndInverseDeviation) {
  std::vector<MInt32> values;
  for (MInt32 v = 1; v <= 65536; v++) values.push_back(v);
  for (MInt32 k = 1; k <= 30; k++)
    for (MInt32 d = -1; d <= 1; d++) values.push_back((1 << k) + d);
  values.push_back(0x7FFFFFFF);
  for (MInt64 v = 65537; v < (MInt64(1) << 31); v += 7919) values.push_back(MInt32(v));
  MInt32 bad = 0;
  for (MInt32 v : values) {
    const MInt32 r = ryfastSqrt(v);
    const double root = std::sqrt(double(v));
    // The 63/64 allows for the dropped low bits and the 1 for rounding down, which dominates at
    // small values: 3 has root 1.73 and gives 1.
    const bool near = r <= root && r >= root * (63.0 / 64.0) - 1.0;
    const MInt32 quotient = (1 << 28) / (r > 0 ? r : 1);
    if ((!near || fpry_InvStdOfSmall(v) != quotient) && ++bad <= 5)
      ADD_FAILURE() << v << ": root " << r << ", inverse " << fpry_InvStdOfSmall(v) << " for " << quotient;
  }
  EXPECT_EQ(bad, 0);
}

// Tables of the five stored shapes (stage sizes and kind totals of the
// trained tables) walk to the stored sizes.
TEST(FdLutTable, FiveShapesWalkToTheirSizes) {
  // One table: weak classifiers per stage, totals per kind, whether it is a mirror, its size in
  // bytes and its total of weak classifiers. A mirror leaves out the look-up tables of the kinds
  // other than 1 and 5: for yaw 793 - 54 - 61 = 678 tables of 48 16-bit entries, 65088 bytes,
  // which is 89804 - 24716.
  struct Shape { std::vector<MInt32> stages; std::vector<MInt32> kinds; bool mirror; MUInt32 bytes; MInt32 wt; };
  const std::vector<MInt32> yaw = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100, 100};
  const std::vector<MInt32> roll = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100};
  const Shape shapes[] = {
      {{3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82}, {27, 35, 126, 144, 65, 185, 18, 14, 11, 16, 9}, false, 73752, 650},
      {yaw, {54, 56, 148, 210, 61, 193, 26, 13, 7, 19, 6}, false, 89804, 793},
      {yaw, {54, 56, 148, 210, 61, 193, 26, 13, 7, 19, 6}, true, 24716, 793},
      {roll, {31, 41, 132, 136, 73, 205, 49, 6, 8, 8, 4}, false, 78600, 693},
      {roll, {31, 41, 132, 136, 73, 205, 49, 6, 8, 8, 4}, true, 22056, 693},
  };
  std::mt19937 rng(7);
  // Tables already walked, in order. A mirror takes the last one as its parent, so it has to stand
  // directly after its parent in shapes.
  std::vector<std::vector<MInt32>> parents;
  for (const Shape& sh : shapes) {
    std::ostringstream o;
    std::vector<MInt32> left = sh.kinds;
    MInt32 kind = 0;
    for (MInt32 n : sh.stages) {
      o << "stage -100\n";
      for (MInt32 i = 0; i < n; i++) {
        while (left[kind] == 0) kind++;
        left[kind]--;
        o << "weak " << kind + 1 << " " << randomFeature(rng, kind + 1) << " -1000 8192 step 24 -5 5\n";
      }
    }
    const std::vector<MInt32> t = lutTable(o.str(), sh.mirror);
    EXPECT_EQ(fpry_LUTHidTableSize(t.data(), MUInt32(4 * t.size()), sh.mirror), sh.bytes);
    EXPECT_EQ(MUInt32(t[0]), sh.bytes);
    LutHidCascade* parent = nullptr;
    if (sh.mirror) parent = fpry_LoadLUTHidCascade(0, nullptr, parents.back().data(), 5);
    LutHidCascade* c = fpry_LoadLUTHidCascade(0, parent, t.data(), 5);
    ASSERT_NE(c, nullptr);
    MInt32 wt = 0;
    for (MInt32 s = 0; s < c->stageCount; s++) wt += c->stages[s].weakCount;
    EXPECT_EQ(wt, sh.wt);
    if (sh.bytes == 73752) {
      EXPECT_EQ(c->stages[0].offsets[0][1] - c->stages[0].offsets[0][0], 2239);  // Ot
      // Squares of 37, 31, 26, 22 and 18, the sides of the variance square from the largest slot
      // to the unit slot.
      const MInt32 areas[] = {1369, 961, 676, 484, 324};
      for (int k = 0; k < 5; k++) EXPECT_EQ(c->normArea[k], areas[k]);
    }
    if (parent) {
      // Pointers are compared, not contents: the mirror refers to the parent's memory, which must
      // outlive every evaluation of the mirror.
      for (MInt32 s = 0; s < c->stageCount; s++) EXPECT_EQ(c->stages[s].lutB, parent->stages[s].lutB);
      const MInt16* a = c->stages[0].lutA;
      const MInt16* pa = parent->stages[0].lutA;
      if (c->stages[0].kindCount[0] + c->stages[0].kindCount[4] > 0) {
        // Kinds 1 and 5 change sign when left and right swap, as kind 1 is left half minus right
        // half, so the mirror holds the parent's bins backwards: its entry 0 is the parent's 47.
        for (int i = 0; i < 48; i++) EXPECT_EQ(a[i], pa[47 - i]);
      }
      EXPECT_EQ(fpry_CheckLUTHidTable(t.data(), MUInt32(4 * t.size()), parents.back().data(),
                                      MUInt32(4 * parents.back().size())), 1);
      ReleaseCascade(&parent, 0, 0, nullptr);
    } else {
      EXPECT_EQ(fpry_CheckLUTHidTable(t.data(), MUInt32(4 * t.size()), nullptr, 0), 1);
    }
    ReleaseCascade(&c, 0, 0, nullptr);
    EXPECT_EQ(c, nullptr);
    parents.push_back(t);
  }
}

// A mirror shares its parent's look-up tables stage by stage, so it loads
// only beside a parent of its own shape: one stage or weak classifier more
// would read past the parent's stages or tables.
TEST(FdLutTable, MirrorLoadsOnlyBesideAParentOfItsShape) {
  std::mt19937 rng(11);
  const std::string parentText = randomLutText(rng, 2, 3);
  const std::vector<MInt32> parentTable = lutTable(parentText);
  LutHidCascade* parent = fpry_LoadLUTHidCascade(0, nullptr, parentTable.data(), 5);
  ASSERT_NE(parent, nullptr);
  // The same text loads. One stage more, one stage fewer and two weak classifiers more a stage are
  // refused, though each table is well formed by itself.
  const struct {
    std::string text;
    bool loads;
  } cases[] = {{parentText, true}, {randomLutText(rng, 3, 3), false}, {randomLutText(rng, 1, 3), false},
               {randomLutText(rng, 2, 5), false}};
  for (const auto& k : cases) {
    const std::vector<MInt32> t = lutTable(k.text, true);
    LutHidCascade* c = fpry_LoadLUTHidCascade(0, parent, t.data(), 5);
    EXPECT_EQ(c != nullptr, k.loads);
    if (c) ReleaseCascade(&c, 0, 0, nullptr);
  }
  ReleaseCascade(&parent, 0, 0, nullptr);
}

TEST(FdLutTable, FirstWeakBinParam) {
  const auto t = lutTable("stage -61973\nweak 6 2 5 17 2 2 8 17 2 -60456980 12163 const 0\n");
  LutHidCascade* c = fpry_LoadLUTHidCascade(0, nullptr, t.data(), 5);
  ASSERT_NE(c, nullptr);
  // The offset is 8192 less the figure in the text: 8192 + 60456980 = 60465172. The 8192 does not
  // follow the scale, which is 12163 here.
  EXPECT_EQ(c->stages[0].bins[0].offset, 60465172);
  EXPECT_EQ(c->stages[0].bins[0].scale, 12163);
  EXPECT_EQ(c->stages[0].threshold, -61973);
  ReleaseCascade(&c, 0, 0, nullptr);
}

struct BoxW { MInt32 x, y, w, h; };

TEST(FdLutPrep, WorkedExamples) {
  // The scale is given in 1024ths beside the scaled side: 1228 is about 1.2 with a side of 24, and
  // 2123 about 2.07 with 41. So y 5 becomes 5.996 and is placed at 6, and y 8 becomes 9.6 and is
  // placed at 10.
  LutHidFeature k6{{{2, 5, 17, 2}, {2, 8, 17, 2}, {0, 0, 0, 0}}};
  auto g = fdFeatureGeom(6, k6, 1228, 24, 1);
  EXPECT_EQ((std::vector<MInt32>{g.x1, g.y1, g.a, g.b, g.x2, g.y2}), (std::vector<MInt32>{2, 6, 21, 3, 2, 10}));
  // In orientation 2 an upright box (x, y, w, h) lands at (y, side - x - w) with its sides
  // swapped: (2, 6, 21, 3) goes to (6, 24 - 2 - 21) = (6, 1).
  g = fdFeatureGeom(6, k6, 1228, 24, 2);
  EXPECT_EQ((std::vector<MInt32>{g.x1, g.y1, g.a, g.b, g.x2, g.y2}), (std::vector<MInt32>{6, 1, 3, 21, 10, 1}));
  g = fdFeatureGeom(6, k6, 1228, 24, 4);
  EXPECT_EQ((std::vector<MInt32>{g.x1, g.y1, g.x2, g.y2}), (std::vector<MInt32>{1, 15, 1, 11}));

  LutHidFeature k1{{{4, 5, 8, 6}, {4, 5, 4, 6}, {0, 0, 0, 0}}};
  g = fdFeatureGeom(1, k1, 1228, 24, 1);  // (5, 6, 5, 7) +1 and (10, 6, 5, 7) -1
  EXPECT_EQ((std::vector<MInt32>{g.x1, g.y1, g.a, g.b}), (std::vector<MInt32>{5, 6, 5, 7}));
  g = fdFeatureGeom(1, k1, 2123, 41, 1);  // (8, 10, 9, 12) and (17, 10, 9, 12)
  EXPECT_EQ((std::vector<MInt32>{g.x1, g.y1, g.a, g.b}), (std::vector<MInt32>{8, 10, 9, 12}));
  // Unit scale, turned: the first box in reading order and the sign of the feature.
  struct Turned { MInt32 o; BoxW first; MInt32 sign; };
  // A turn can put the right half first in reading order. In orientation 2 the left half (4, 5, 4,
  // 6) lands at y 20 - 4 - 4 = 12 and the right one at 20 - 8 - 4 = 8, so the first box is the
  // right half and the sign turns to -1.
  const Turned turned[] = {{2, {5, 8, 6, 4}, -1}, {3, {9, 4, 6, 4}, 1}, {4, {8, 9, 4, 6}, -1}};
  for (const Turned& t : turned) {
    g = fdFeatureGeom(1, k1, 1024, 20, t.o);
    EXPECT_EQ((std::vector<MInt32>{g.x1, g.y1, g.a, g.b}), (std::vector<MInt32>{t.first.x, t.first.y, t.first.w, t.first.h})) << t.o;
    EXPECT_EQ(fdSign(1, t.o), t.sign);
  }
  LutHidFeature k11{{{1, 5, 15, 4}, {1, 8, 15, 1}, {0, 0, 0, 0}}};
  g = fdFeatureGeom(11, k11, 2123, 41, 1);  // whole (2, 10, 31, 8) -1, quarter (2, 17, 31, 2) +4
  EXPECT_EQ((std::vector<MInt32>{g.x1, g.y1, g.a, 4 * g.b, g.x2, g.y2, g.b}), (std::vector<MInt32>{2, 10, 31, 8, 2, 17, 2}));
}

// A feature rounded past the scaled window is confined to it; a window at
// the far corner of an exactly sized integral reads nothing outside.
TEST(FdLutPrep, RoundedPastTheWindowIsConfined) {
  // Both features fill the window. Half of it, 10, becomes 20.7 at the scale used below; two
  // halves rounded to 21 would take 42 of the 41 columns.
  const auto t = lutTable(
      "stage -100000\n"
      "weak 5 0 0 20 20 0 0 10 10 10 10 10 10 0 8192 step 24 1 2\n"
      "weak 6 0 0 20 10 0 10 20 10 0 8192 step 24 1 2\n");
  LutHidCascade* c = fpry_LoadLUTHidCascade(0, nullptr, t.data(), 5);
  for (MInt32 o = 1; o <= 4; o++) {
    auto g = fdFeatureGeom(5, c->stages[0].features[0], 2123, 41, o);
    EXPECT_LE(2 * g.a + g.x1, 41);
    EXPECT_LE(2 * g.b + g.y1, 41);
    g = fdFeatureGeom(6, c->stages[0].features[1], 2123, 41, o);
    EXPECT_LE(g.x1 + g.a, 41);
    EXPECT_LE(g.y2 + g.b, 41);
    EXPECT_LE(g.x2 + g.a, 41);
  }
  Patch p(50, 50);
  std::mt19937 rng(3);
  for (auto& v : p.px) v = MUInt8(rng());
  p.build();
  fpry_ryInitialCascade(c, p.sum, p.sq, p.s16);
  // 2.0736 is 1.2 to the fourth and belongs to slot 0, the largest. Its side of 41 makes (9, 9)
  // the last window of the patch, ending exactly at 50.
  rySetImagesForHaarClassifierCascade(c, 0, 2.0736);
  for (MInt32 o = 1; o <= 4; o++) {
    MInt32 conf = -7;
    EXPECT_EQ(ryRunLUTHaarClassifierCascade(c, 9, 9, o, 0, &conf), 1);
  }
  ReleaseCascade(&c, 0, 0, nullptr);
}

// Orientation 1 at the unit slot against a reference built from the stored
// rectangles; every orientation at every slot against orientation 1 on the
// window turned back upright.
TEST(FdLutEval, ReferenceAndTurnedWindows) {
  std::mt19937 rng(11);
  const auto t = lutTable(randomLutText(rng, 6, 25));
  LutHidCascade* c = fpry_LoadLUTHidCascade(0, nullptr, t.data(), 5);
  ASSERT_NE(c, nullptr);
  Patch p(60, 60);
  for (MInt32 y = 0; y < 60; y++)
    for (MInt32 x = 0; x < 60; x++) p.at(x, y) = MUInt8((x * 37 + y * 11 + (rng() % 90)) & 255);
  p.build();
  fpry_ryInitialCascade(c, p.sum, p.sq, p.s16);
  rySetImagesForHaarClassifierCascade(c, 0, 1.0);
  MInt32 passes = 0;
  for (MInt32 r = 0; r < 40; r += 3)
    for (MInt32 col = 0; col < 40; col += 3) {
      const MInt64 S = p.box(col + 1, r + 1, 18, 18);
      MInt64 Q = 0;
      for (MInt32 y = r + 1; y < r + 19; y++)
        for (MInt32 x = col + 1; x < col + 19; x++) Q += p.at(x, y) * p.at(x, y);
      // This is 324 squared times the variance of the 18 x 18 square inside the window's border,
      // and zero only where that square is uniform. 324 x Q can pass 32 bits, hence the 64-bit
      // terms.
      const MInt64 v = 324 * Q - S * S;
      ASSERT_GT(v, 0);
      // Has to pick the same root as the evaluation: the fast one is coarse, and another invStd
      // could move a feature to another bin. The switch at 2^31 comes at a deviation of about 143,
      // as 324 x 143 is 46332.
      const MInt32 invStd = (1 << 28) / (v < (MInt64(1) << 31) ? ryfastSqrt(MInt32(v)) : rySqrt64(MUInt32(v), MUInt32(v >> 32)));
      MInt64 acc = 0;
      MInt32 want = 1;
      for (MInt32 s = 0; s < c->stageCount; s++) {
        const LutHidStage* st = &c->stages[s];
        // n runs through all features of the stage, while a and b count only those with a table in
        // lutA (kinds 1 and 5) or in lutB (the others), so the three must advance separately.
        MInt32 sum = 0, n = 0, a = 0, b = 0;
        for (MInt32 kind = 1; kind <= 11; kind++)
          for (MInt32 j = 0; j < st->kindCount[kind - 1]; j++, n++) {
            const MInt32 f = MInt32(unitFeature(p, col, r, kind, st->features[n]));
            const MInt16* lut = (kind == 1 || kind == 5) ? st->lutA + 48 * a++ : st->lutB + 48 * b++;
            sum += lut[fpry_LutBin(st->bins[n], invStd, f)];
          }
        const MInt32* corner = reinterpret_cast<const MInt32*>(p.sum->imageData) + r * 61 + col;
        ASSERT_EQ(ryComputeStageSum(st, st->offsets[0][4], invStd, corner), sum) << s;
        // A sum equal to the threshold rejects. The result is minus the stage number, so a
        // rejection by stage 0 reads 0 and only 1 means passed.
        if (sum - st->threshold <= 0) {
          want = -s;
          break;
        }
        // Each margin is shifted down before it is added, and the order matters: margins of 1000
        // and 1100 give 0 + 1, not 2100 >> 10 = 2.
        acc += (sum - st->threshold) >> 10;
      }
      MInt32 conf = -99;
      ASSERT_EQ(ryRunLUTHaarClassifierCascade(c, col, r, 1, 4, &conf), want);
      if (want == 1) {
        EXPECT_EQ(conf, acc / c->stageCount);
        passes++;
      }
    }
  (void)passes;
  ReleaseCascade(&c, 0, 0, nullptr);

  // Turned windows: orientation o on the window equals orientation 1 on the
  // window turned back, at every slot.
  const auto t2 = lutTable(randomLutText(rng, 4, 30));
  LutHidCascade* c2 = fpry_LoadLUTHidCascade(0, nullptr, t2.data(), 5);
  fpry_ryInitialCascade(c2, p.sum, p.sq, p.s16);
  // 20 scaled by 1.2 to the power 4, 3, 2, 1 and 0, rounded to whole pixels.
  const MInt32 sides[5] = {41, 35, 29, 24, 20};
  for (MInt32 slot = 0; slot < 5; slot++) {
    const MInt32 ws = sides[slot];
    for (MInt32 o = 2; o <= 4; o++)
      for (MInt32 c0 = 0; c0 + ws <= 60; c0 += 9)
        for (MInt32 r0 = 0; r0 + ws <= 60; r0 += 9) {
          Patch u(ws, ws);
          for (MInt32 y = 0; y < ws; y++)
            for (MInt32 x = 0; x < ws; x++) {
              MInt32 ix, iy;
              // Upright pixel (x, y) is looked up where the turned window holds it. With a side of
              // 20 the upright corner (0, 0) is at (0, 19) in orientation 2, (19, 0) in 3 and (19,
              // 19) in 4.
              if (o == 2) { ix = c0 + y; iy = r0 + ws - 1 - x; }
              else if (o == 3) { ix = c0 + ws - 1 - y; iy = r0 + x; }
              else { ix = c0 + ws - 1 - x; iy = r0 + ws - 1 - y; }
              u.at(x, y) = p.at(ix, iy);
            }
          u.build();
          // Stage sums get no row length, only a corner and the prepared words, so the words fit
          // just the row length they were prepared for. The smaller patch therefore needs a
          // cascade of its own.
          LutHidCascade* cu = fpry_LoadLUTHidCascade(0, nullptr, t2.data(), 5);
          fpry_ryInitialCascade(cu, u.sum, u.sq, u.s16);
          // Stage sums with one normaliser: the variance square itself is
          // not symmetric in the window at every slot (1.44: inset 1, side 26
          // of 29).
          const MInt32* ca = reinterpret_cast<const MInt32*>(p.sum->imageData) + r0 * 61 + c0;
          const MInt32* cb = reinterpret_cast<const MInt32*>(u.sum->imageData);
          for (MInt32 s = 0; s < c2->stageCount; s++) {
            const LutHidStage* st = &c2->stages[s];
            const MInt32* words = st->offsets[o - 1][slot];
            const MInt32 invStd = 20000 + 3000 * s;
            const MInt32 a = o == 2 ? ryComputeStageSum2(st, words, invStd, ca)
                             : o == 3 ? ryComputeStageSum3(st, words, invStd, ca)
                                      : ryComputeStageSum4(st, words, invStd, ca);
            const MInt32 b = ryComputeStageSum(&cu->stages[s], cu->stages[s].offsets[0][slot], invStd, cb);
            ASSERT_EQ(a, b) << "slot " << slot << " o " << o << " at " << c0 << "," << r0 << " stage " << s;
          }
          ReleaseCascade(&cu, 0, 0, nullptr);
        }
  }
  ReleaseCascade(&c2, 0, 0, nullptr);
}

TEST(FdLutEval, FlatRejectAndConfidence) {
  // Stage 0 passes every window (all entries 10 over threshold 0) ...
  const auto t = lutTable("stage 0\nweak 1 2 2 8 8 2 2 4 8 0 8192 const 3000\n"
                          "stage 0\nweak 3 2 2 9 6 5 2 3 6 0 8192 const 5000\n");
  LutHidCascade* c = fpry_LoadLUTHidCascade(0, nullptr, t.data(), 5);
  Patch p(20, 20);
  p.build();
  fpry_ryInitialCascade(c, p.sum, p.sq, p.s16);
  rySetImagesForHaarClassifierCascade(c, 0, 1.0);
  MInt32 conf = 77;
  EXPECT_EQ(ryRunLUTHaarClassifierCascade(c, 0, 0, 1, 4, &conf), 0);  // uniform grey
  // A flat window sets the confidence to 0. A rejection by stage 0 also returns 0 but leaves the
  // confidence alone, as the 77 below shows, so the two can be told apart.
  EXPECT_EQ(conf, 0);
  for (MInt32 i = 0; i < 400; i++) p.px[size_t(i)] = MUInt8(i * 13);
  // Rebuilding fills the same images, so the cascade needs no new preparation.
  p.build();
  EXPECT_EQ(ryRunLUTHaarClassifierCascade(c, 0, 0, 1, 4, &conf), 1);
  EXPECT_EQ(conf, ((3000 >> 10) + (5000 >> 10)) / 2);
  const auto t2 = lutTable("stage 100\nweak 1 2 2 8 8 2 2 4 8 0 8192 const 100\n");
  LutHidCascade* c2 = fpry_LoadLUTHidCascade(0, nullptr, t2.data(), 5);
  fpry_ryInitialCascade(c2, p.sum, p.sq, p.s16);
  rySetImagesForHaarClassifierCascade(c2, 0, 1.0);
  conf = 77;
  EXPECT_EQ(ryRunLUTHaarClassifierCascade(c2, 0, 0, 1, 4, &conf), 0);  // stage 0 rejects
  EXPECT_EQ(conf, 77);
  ReleaseCascade(&c, 0, 0, nullptr);
  ReleaseCascade(&c2, 0, 0, nullptr);
}

// A nearly flat variance square beside a contrasting border: invStd is at
// its largest and invStd x f leaves 32 bits; the bin must still be the top one.
TEST(FdLutEval, StrongFeatureTakesTheTopBin) {
  const LutBinParam bp{8192 + 98557952, 8192};  // step at X = -98557952
  // 2^28 x 2000 is 125 x 2^32, so a 32-bit product would be zero and both signs would land in the
  // same bin.
  EXPECT_EQ(fpry_LutBin(bp, 1 << 28, 2000), 47);
  EXPECT_EQ(fpry_LutBin(bp, 1 << 28, -2000), 0);
  const auto t = lutTable("stage 0\nweak 2 0 0 20 20 0 0 20 10 -98557952 8192 step 24 -10 1000\n");
  LutHidCascade* c = fpry_LoadLUTHidCascade(0, nullptr, t.data(), 5);
  Patch p(20, 20);
  // Only the top row is bright and it lies outside the variance square. There S = Q = 1, v = 323
  // and the root is 17, while the feature is 20 x 255 + 1 = 5101, so 2^28 / 17 x 5101 goes far
  // past 32 bits.
  for (MInt32 y = 0; y < 20; y++)
    for (MInt32 x = 0; x < 20; x++) p.at(x, y) = (y == 0) ? 255 : 0;
  p.at(5, 5) = 1;  // the square's only variation
  p.build();
  fpry_ryInitialCascade(c, p.sum, p.sq, p.s16);
  rySetImagesForHaarClassifierCascade(c, 0, 1.0);
  MInt32 conf = 0;
  EXPECT_EQ(ryRunLUTHaarClassifierCascade(c, 0, 0, 1, 4, &conf), 1);
  ReleaseCascade(&c, 0, 0, nullptr);
}

// The loader returns what it took when the pool runs dry part way.
TEST(FdLutTable, FailedLoadsGiveEverythingBack) {
  std::mt19937 rng(5);
  const auto t = lutTable(randomLutText(rng, 5, 20));
  std::vector<MUInt8> buf(1 << 20);
  // A larger pool can let the load get further before it fails, up to the first size that holds
  // the whole cascade, which ends the loop.
  for (MUInt32 size = 2048; size < 200000; size += 1536) {
    const MMemContext pool = MMemMgrCreate(buf.data(), size);
    ASSERT_NE(pool, 0u);
    const MUInt64 before = poolFree(pool);
    LutHidCascade* c = fpry_LoadLUTHidCascade(pool, nullptr, t.data(), 5);
    if (c) {
      ReleaseCascade(&c, pool, 0, nullptr);
      EXPECT_EQ(poolFree(pool), before);
      break;
    }
    ASSERT_EQ(poolFree(pool), before) << size;
  }
}

// The 16-bit variants equal the 32-bit evaluation at the unit slot (sums
// below 65536), in every orientation; other slots are refused.
TEST(FdShort, MatchesTheUnitSlot) {
  std::mt19937 rng(21);
  const auto t = lutTable(randomLutText(rng, 5, 30));
  LutHidCascade* c = fpry_LoadLUTHidCascade(0, nullptr, t.data(), 5);
  Patch p(64, 48);
  // Below 160 a window sums to at most 400 x 159 = 63600, which fits 16 bits.
  for (auto& v : p.px) v = MUInt8(rng() % 160);
  p.build();
  fpry_ryInitialCascade(c, p.sum, p.sq, p.s16);
  rySetImagesForHaarClassifierCascade(c, 0, 1.0);
  for (MInt32 r = 0; r + 20 <= 48; r += 4)
    for (MInt32 col = 0; col + 20 <= 64; col += 4) {
      // The offset counts entries of the wide 16-bit integral, whose rows are FD_INTEGRAL_ROW
      // long. runClassifier_9 is passed no normaliser of its own, so ComputeInvVar_FD has to run
      // on the window first.
      ScanWindow w{col + FD_INTEGRAL_ROW * r, 0};
      ComputeInvVar_FD(c, &w, 1);
      for (MInt32 o = 1; o <= 4; o++) {
        MInt32 ca = -1, cb = -1;
        const MInt32 ra = ryRunLUTHaarClassifierCascade(c, col, r, o, 4, &ca);
        // Slot 0 here is the unit slot, which the 32-bit evaluation knows as slot 4.
        const MInt32 rb = runClassifier_9(c, &w, 0, o, &cb, 0);
        ASSERT_EQ(ra, rb) << o << " at " << col << "," << r;
        // A rejection may leave the 32-bit confidence unset, so only passes are compared.
        if (ra == 1) {
          ASSERT_EQ(ca, cb);
        }
        for (MInt32 slot = 1; slot <= 4; slot++) {
          MInt32 cs = -1;
          EXPECT_EQ(runClassifier_9(c, &w, slot, o, &cs, 0), 0);
          EXPECT_EQ(cs, 0);
        }
      }
      MInt32 cs = -1;
      // Starting behind the last stage runs none: the window passes with confidence 0.
      EXPECT_EQ(runClassifier_9(c, &w, 0, 1, &cs, c->stageCount), 1);
      EXPECT_EQ(cs, 0);
    }
  ReleaseCascade(&c, 0, 0, nullptr);
}

}  // namespace
