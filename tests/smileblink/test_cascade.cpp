// Cascade tables, loading and integer evaluation, on tables made by the
// table writer (no trained values).
#include <cmath>
#include <random>
#include <sstream>

#include "tests/smileblink/cascade_util.h"

namespace {

// Geometry bytes of a small valid feature of each kind at (1, 1).
const int kGeom[13][8] = {
    {1, 1, 2, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 1}, {1, 1, 3, 1, 2, 1, 1, 1},
    {1, 1, 1, 3, 1, 2, 1, 1}, {1, 1, 2, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 3, 2, 1, 1},
    {1, 1, 2, 1, 4, 3, 1, 2}, {1, 1, 3, 1, 3, 1, 1, 1}, {1, 1, 1, 3, 1, 3, 1, 1},
    {1, 1, 4, 1, 4, 1, 1, 1}, {1, 1, 1, 4, 1, 4, 1, 1}, {1, 1, 4, 1, 2, 1, 2, 1},
    {1, 1, 1, 4, 1, 2, 1, 2}};

// Gives one line of the writer's text: kind, eight geometry numbers, then rest with the constants
// and responses. Kind 2 with g2 below becomes "weak 2 0 0 9 2 5 3 3 2 1 3072 const 0".
std::string weakLine(int kind, const int* g, const std::string& rest) {
  std::ostringstream o;
  o << "weak " << kind;
  for (int i = 0; i < 8; i++) o << " " << g[i];
  o << " " << rest << "\n";
  return o.str();
}

// One cascade layout: window size, weak classifiers per stage and the expected table size. The
// sizes listed below follow 20 bytes + 60 per stage + 208 per weak classifier: "child smile" has 8
// stages and 166 weaks, so 20 + 480 + 34528 = 35028.
struct Shape {
  const char* name;
  MInt32 w, h;
  std::vector<MInt32> counts;
  MInt32 bytes;
};

}  // namespace

TEST(CascadeTable, LoaderConsumesEveryListedShape) {
  const Shape shapes[] = {
      {"side mouth", 20, 14, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100}, 124084},
      {"smile 26", 20, 14, {10, 20, 25, 30, 40, 50, 60, 70, 80, 90}, 99420},
      {"smile 27", 20, 14, {10, 20, 25, 30, 40, 50, 60, 70, 55}, 75440},
      {"smile 28", 20, 14, {10, 20, 25, 30, 40, 50, 60, 64}, 62692},
      {"smile 30", 20, 14, {10, 20, 25, 30, 40, 50, 60, 60}, 61860},
      {"child smile", 20, 14, {8, 14, 17, 20, 26, 31, 33, 17}, 35028},
      {"open eye", 19, 12, {10, 20, 25, 30, 35, 40, 50, 60, 70, 24}, 76332},
      {"closed eye", 24, 17, {3, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 115704},
  };
  for (const Shape& s : shapes) {
    std::ostringstream t;
    t << "window " << s.w << " " << s.h << "\n";
    // k runs on across the stages, so the kinds keep cycling through all 13 instead of restarting
    // at 0 in each stage.
    int k = 0;
    for (MInt32 n : s.counts) {
      t << "stage -5\n";
      for (MInt32 i = 0; i < n; i++, k++) t << weakLine(k % 13, kGeom[k % 13], "100 3072 const 1");
    }
    const std::vector<MInt32> table = tableFrom(t.str());
    ASSERT_EQ(table.size() * 4, size_t(s.bytes)) << s.name;
    EXPECT_EQ(DUSKA_ryHaarTableSize(table.data()), s.bytes) << s.name;
    EXPECT_EQ(DUSKA_ryCheckHaarTable(table.data(), table.size() * 4), s.bytes) << s.name;
    const std::vector<MInt32> copy = table;
    DUSKA_HAARCASCADE* a = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(table.data(), 6, 0);
    // Two cascades share one table. Their packed words must be separate allocations, since binding
    // one must not disturb the other, while the table itself stays as it was.
    DUSKA_HAARCASCADE* b = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(table.data(), 6, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->count, MInt32(s.counts.size()));
    EXPECT_EQ(a->scales, 6);
    // Each weak classifier has 8 geometry bytes and the last stage's geometry closes the table. If
    // its end meets the table's end, the loader has stepped over all the earlier blocks by the
    // right amounts.
    const DUSKA_HAARSTAGE& last = a->stages[a->count - 1];
    EXPECT_EQ(reinterpret_cast<const MUInt8*>(last.geometry) + 8 * last.count,
              reinterpret_cast<const MUInt8*>(table.data()) + s.bytes) << s.name;
    DUSKA_ryOneTimeForSetImages_SaveMem_ResizeImage(a);
    DUSKA_rySetImagesForHaarClassifierCascade_SaveMem_ResizeImage(a);
    DUSKA_rySetImagesForHaarClassifierCascade_SaveMem_ResizeImage(b);
    EXPECT_NE(a->stages[0].packed, b->stages[0].packed);
    // The area leaves out a border of one pixel on each side: 20 x 14 gives 18 * 12 = 216. The
    // normaliser uses this same interior.
    EXPECT_EQ(a->area, (s.w - 2) * (s.h - 2));
    EXPECT_EQ(table, copy);  // the table is never written
    DUSKA_qryFree(&a, 0);
    DUSKA_qryFree(&b, 0);
  }
}

TEST(CascadeTable, PackedWordsAndAreas) {
  // Bytes 0 and 1 are 0 in both features, but the packed origin must come from the middle part:
  // kind 2 starts one part width before it, at x = 5 - 3 = 2, and kind 3 one part height above it,
  // at y = 7 - 3 = 4. Reading the first two bytes instead would give 0.
  const int g2[8] = {0, 0, 9, 2, 5, 3, 3, 2}, g3[8] = {0, 0, 2, 9, 4, 7, 2, 3};
  const std::string text = "window 20 14\nstage -1\n" + weakLine(2, g2, "1 3072 const 0") +
                           weakLine(3, g3, "1 3072 const 0");
  const std::vector<MInt32> table = tableFrom(text);
  BoundPatch bp(table, 20, 14);
  // A packed word keeps x0 in its low five bits and y0 in bits 10 to 14, so both origins must stay
  // below 32.
  const MUInt32 p2 = bp.cascade->stages[0].packed[0], p3 = bp.cascade->stages[0].packed[1];
  EXPECT_EQ(p2 & 31, 5u - 3u);               // x0 = g4 - g6
  EXPECT_EQ((p2 >> 10) & 31, 3u);            // y0 = g5
  EXPECT_EQ((p3 >> 10) & 31, 7u - 3u);       // y0 = g5 - g7
  EXPECT_EQ(p3 & 31, 4u);                    // x0 = g4
  EXPECT_EQ(bp.cascade->area, 216);
  for (auto [w, h, n] : {std::tuple{19, 12, 170}, std::tuple{24, 17, 330}}) {
    const std::vector<MInt32> t = tableFrom("window " + std::to_string(w) + " " + std::to_string(h) + "\npass\n");
    BoundPatch b(t, w, h);
    EXPECT_EQ(b.cascade->area, n);
  }
}

TEST(CascadeTable, CheckerRefusesBrokenTables) {
  const std::vector<MInt32> good = tableFrom("window 20 14\npass\nnever\n");
  const size_t bytes = good.size() * 4;
  // The untouched table is accepted with its byte size, so each 0 below comes from the one change
  // made to it.
  ASSERT_EQ(DUSKA_ryCheckHaarTable(good.data(), bytes), MInt32(bytes));
  EXPECT_EQ(DUSKA_ryCheckHaarTable(good.data(), bytes - 4), 0);  // truncated
  EXPECT_EQ(DUSKA_ryCheckHaarTable(good.data(), bytes + 4), 0);  // trailing bytes
  EXPECT_EQ(DUSKA_ryCheckHaarTable(nullptr, bytes), 0);
  std::vector<MInt32> lying = good;
  lying[6] = 0;  // kind count of the first stage no longer adds up to n
  EXPECT_EQ(DUSKA_ryCheckHaarTable(lying.data(), bytes), 0);
  // Start again from the good table, so that only one word is wrong at a time.
  lying = good;
  lying[2] = 1;  // total below the stages' sum
  EXPECT_EQ(DUSKA_ryCheckHaarTable(lying.data(), bytes), 0);
  EXPECT_EQ(DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(lying.data(), 5, 0), nullptr);
  // Kind 0 covers twice the part width: it starts at column 15 and runs 2 * 5 columns to 25, past
  // the window's 20. The writer lets this through, so the refusal has to come from the checker.
  const int wide[8] = {15, 0, 10, 2, 15, 0, 5, 2};
  const std::vector<MInt32> outside =
      tableFrom("window 20 14\nstage -1\n" + weakLine(0, wide, "1 3072 const 0"));
  EXPECT_EQ(DUSKA_ryCheckHaarTable(outside.data(), outside.size() * 4), 0);
  // Exhausted memory: the loader gives null.
  std::vector<unsigned char> buf(256);
  const MMemContext tiny = MMemMgrCreate(buf.data(), MUInt32(buf.size()));
  EXPECT_EQ(DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(good.data(), 5, tiny), nullptr);
}

namespace {

// Naive feature of a kind over plain or halved sums, from a 64-bit integral.
struct Naive {
  // Row 0 and column 0 stay zero, so the sum over a rectangle needs no special case at the patch's
  // edge. 64 bits keep the sums exact; the wrap to 16 bits is applied only in R and normaliser.
  std::vector<MUInt64> S;
  MInt32 w, h;
  bool halved;
  Naive(const std::vector<MUInt8>& px, MInt32 w_, MInt32 h_, bool hv)
      : S(size_t(w_ + 1) * size_t(h_ + 1), 0), w(w_), h(h_), halved(hv) {
    for (MInt32 y = 1; y <= h; y++)
      for (MInt32 x = 1; x <= w; x++)
        S[at(y, x)] = S[at(y - 1, x)] + S[at(y, x - 1)] - S[at(y - 1, x - 1)] +
                      px[size_t(y - 1) * size_t(w) + size_t(x - 1)];
  }
  size_t at(MInt32 y, MInt32 x) const { return size_t(y) * size_t(w + 1) + size_t(x); }
  // Takes x first, whereas at() takes the row first. In the halved form each corner is rounded
  // down by itself, so a difference of corners can miss half the true sum by up to 1.
  MInt64 I(MInt32 x, MInt32 y) const { return MInt64(halved ? S[at(y, x)] / 2 : S[at(y, x)]); }
  // The mask repeats the wrap of a 16-bit integral. Corners may have wrapped, yet their difference
  // is right while the rectangle's own sum is below 65536.
  MInt64 R(MInt32 a, MInt32 b, MInt32 cw, MInt32 ch) const {
    return (I(a, b) - I(a + cw, b) - I(a, b + ch) + I(a + cw, b + ch)) & 0xFFFF;
  }
  // Each kind is a weighted part minus a whole, or one rectangle minus another of equal area, so
  // plain sums over a flat area give 0. For kind 0 with a left half of 900 and a right half of
  // 600, 2 * 900 - 1500 = 300. Kind 6 swaps width and height for its second rectangle.
  MInt64 feature(int kind, const int* g) const {
    switch (kind) {
      case 0: return 2 * R(g[0], g[1], g[6], g[7]) - R(g[0], g[1], 2 * g[6], g[7]);
      case 1: return 2 * R(g[0], g[1], g[6], g[7]) - R(g[0], g[1], g[6], 2 * g[7]);
      case 2: return 3 * R(g[4], g[5], g[6], g[7]) - R(g[4] - g[6], g[5], 3 * g[6], g[7]);
      case 3: return 3 * R(g[4], g[5], g[6], g[7]) - R(g[4], g[5] - g[7], g[6], 3 * g[7]);
      case 4:
        return 2 * R(g[0], g[1], g[6], g[7]) + 2 * R(g[0] + g[6], g[1] + g[7], g[6], g[7]) -
               R(g[0], g[1], 2 * g[6], 2 * g[7]);
      case 5: return R(g[4], g[5], g[2], g[3]) - R(g[0], g[1], g[2], g[3]);
      case 6: return R(g[4], g[5], g[3], g[2]) - R(g[0], g[1], g[2], g[3]);
      case 7: return 3 * R(g[4], g[1], g[6], g[7]) - R(g[0], g[1], 3 * g[6], g[7]);
      case 8: return 3 * R(g[0], g[5], g[6], g[7]) - R(g[0], g[1], g[6], 3 * g[7]);
      case 9: return 4 * R(g[4], g[1], g[6], g[7]) - R(g[0], g[1], 4 * g[6], g[7]);
      case 10: return 4 * R(g[0], g[5], g[6], g[7]) - R(g[0], g[1], g[6], 4 * g[7]);
      case 11: return 2 * R(g[4], g[1], g[6], g[7]) - R(g[0], g[1], 2 * g[6], g[7]);
      default: return 2 * R(g[0], g[5], g[6], g[7]) - R(g[0], g[1], g[6], 2 * g[7]);
    }
  }
  // With N, S and Q the count, sum and squared sum of the interior at the patch's origin, this is
  // 2^27 / floor(sqrt(N Q - S^2)), or 0 for a flat window. Take 108 pixels of 0 and 108 of 100: S
  // = 10800, Q = 1080000, the root is 10800 and the result 12427.
  MInt32 normaliser(MInt32 W, MInt32 H, const std::vector<MUInt8>& px) const {
    MInt64 s = (I(1, 1) + I(W - 1, H - 1) + 65536 - I(W - 1, 1) - I(1, H - 1)) & 0xFFFF;
    // Doubling brings the halved sum back to pixel scale but keeps the corners' rounding, so s can
    // be off by up to 2 either way. Q is exact, which is how v can turn negative.
    if (halved) s *= 2;
    MInt64 q = 0;
    for (MInt32 y = 1; y < H - 1; y++)
      for (MInt32 x = 1; x < W - 1; x++) q += MInt64(px[size_t(y) * size_t(w) + size_t(x)]) * px[size_t(y) * size_t(w) + size_t(x)];
    const MInt64 v = q * (W - 2) * (H - 2) - s * s;
    if (v <= 0) return 0;
    // The double root is only a first guess; the two loops settle it on the exact integer floor
    // that the engine's integer root must equal.
    MInt64 root = MInt64(std::sqrt(double(v)));
    while (root * root > v) root--;
    while ((root + 1) * (root + 1) <= v) root++;
    return root < 1 ? 0 : MInt32((MInt64(1) << 27) / root);
  }
};

// Larger features of every kind, all inside a 20 x 14 window.
const int kWide[13][8] = {
    {2, 3, 12, 6, 2, 3, 6, 6},  {3, 1, 5, 12, 3, 1, 5, 6},  {1, 2, 15, 8, 6, 2, 5, 8},
    {4, 0, 7, 12, 4, 4, 7, 4},  {2, 1, 14, 12, 9, 7, 7, 6}, {1, 1, 6, 5, 10, 6, 6, 5},
    {1, 1, 6, 4, 12, 5, 6, 4},  {2, 2, 15, 6, 12, 2, 5, 6}, {3, 1, 6, 12, 3, 9, 6, 4},
    {0, 4, 16, 5, 4, 4, 4, 5},  {6, 1, 5, 12, 6, 4, 5, 3}, {2, 3, 16, 7, 6, 3, 8, 7},
    {5, 1, 9, 12, 5, 4, 9, 6}};

}  // namespace

// Compares the engine with Naive for each kind, over plain and halved integrals: first the raw
// feature value, then the normaliser, and last the bin, read back from the margin. A mismatch
// therefore shows which step went wrong.
TEST(CascadeEval, OneFeaturePerKindValueBinAndResponse) {
  std::mt19937 rng(11);
  for (bool halved : {false, true}) {
    for (int kind = 0; kind < 13; kind++) {
      // Responses 1000 (bin + 1): the margin over threshold -1 names the bin.
      std::ostringstream bins;
      // The plain form scales its factor by 48 / 47, and 48 * 3008 / 47 is exactly 3072, so both
      // forms end up with the same bin width.
      bins << "6000000 " << (halved ? 3072 : 3008) << " bins";
      for (int b = 0; b < 48; b++) bins << " " << 1000 * (b + 1);
      const std::vector<MInt32> table =
          tableFrom("window 20 14\nstage -1\n" + weakLine(kind, kWide[kind], bins.str()));
      ASSERT_EQ(DUSKA_ryCheckHaarTable(table.data(), table.size() * 4), MInt32(table.size() * 4));
      BoundPatch bp(table, 24, 16);
      for (int trial = 0; trial < 6; trial++) {
        std::vector<MUInt8> px(24 * 16);
        // The first three patches use the whole grey range, the others only 100 to 139, where the
        // smaller spread gives larger normalisers.
        for (MUInt8& p : px) p = MUInt8(trial < 3 ? rng() % 256 : 100 + rng() % 40);
        bp.set(px, halved);
        const Naive nv(px, 24, 16, halved);
        const MInt32 f = MInt32(nv.feature(kind, kWide[kind]));
        EXPECT_EQ(DUSKA_ryFeatureValue(bp.cascade, 0, 0, 0, 0), f) << kind;
        const MInt32 nrm = nv.normaliser(20, 14, px);
        ASSERT_NE(nrm, 0);
        // A halved feature is doubled to return to pixel scale. With f = 1000 in the plain form
        // and nrm = 12427, t = 18427000 >> 14 = 1124, the bin is (3072 * 1124) >> 20 = 3 and the
        // margin 4000 + 1 = 4001.
        const MInt64 t = (MInt64(6000000) + MInt64(halved ? 2 * f : f) * nrm) >> 14;
        const MInt64 factor = halved ? 3072 : (48 * 3008) / 47;
        const MInt64 bin = std::clamp<MInt64>((factor * t) >> 20, 0, 47);
        MInt64 margin = -1;
        MInt32 outNrm = 0;
        // The evaluator has to suit the integral that set() wrote: Blink reads halved sums, Smile
        // plain ones.
        const MInt32 r = halved
            ? DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 0, &outNrm)
            : DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 0, &outNrm);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(outNrm, nrm);
        EXPECT_EQ(margin, 1000 * (bin + 1) + 1) << "kind " << kind << " halved " << halved;
      }
    }
  }
}

TEST(CascadeEval, BinsClampAtBothEnds) {
  const std::vector<MInt32> table = tableFrom("window 20 14\nstage -1000\n" +
      weakLine(0, kWide[0], "1 3072 const 0") + weakLine(0, kWide[0], "536870000 2000 const 0") +
      weakLine(0, kWide[0], "134217728 3008 const 0"));
  BoundPatch bp(table, 20, 14);
  // Smile form: (48 * 3008) / 47 = 3072, so t = 8192 (feature 0) opens bin 24.
  EXPECT_EQ(DUSKA_ryFeatureBin(bp.cascade, 0, 2, 0, 5000, 0), 24);
  // One step below the edge: t = (134217728 - 16384) >> 14 = 8191, and 3072 * 8191 >> 20 is 23.
  // The shift must round down, not to nearest.
  EXPECT_EQ(DUSKA_ryFeatureBin(bp.cascade, 0, 2, -1, 16384, 0), 23);
  // Even f = -1 times 5000 outweighs the bias of 1. The shift then gives a negative t, which must
  // clamp to bin 0 and not index before the responses.
  for (MInt32 f : {-30000, -5000, -1})
    EXPECT_EQ(DUSKA_ryFeatureBin(bp.cascade, 0, 0, f, 5000, 1), 0) << f;
  // The bias alone gives t = 32767 and 2000 * 32767 >> 20 = 62, beyond the 48 responses, so the
  // upper clamp decides for all three values.
  for (MInt32 f : {1, 5000, 30000})
    EXPECT_EQ(DUSKA_ryFeatureBin(bp.cascade, 0, 1, f, 5000, 1), 47) << f;
}

// DUSKA_rySqrt64 takes the low word first, then the high word: (0, 1) is 2^32 with root 65536.
// Both roots round down, as 46340 for 2^31 - 1 shows.
TEST(CascadeEval, SquareRoots) {
  EXPECT_EQ(DUSKA_rySqrt64(0xFFFFFFFFu, 0), 65535u);
  EXPECT_EQ(DUSKA_rySqrt64(0, 1), 65536u);
  EXPECT_EQ(DUSKA_rySqrt32(2147483647u), 46340u);
  EXPECT_EQ(DUSKA_rySqrt32(0), 0u);
  EXPECT_EQ(DUSKA_rySqrt64(0xFFFFFFFFu, 0x3FFFFFFFu), 0x7FFFFFFFu);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000; i++) {
    // Shifting by at least 2 keeps v below 2^62, so (r + 1)^2 cannot overflow. Shifts of 32 and
    // more yield values that also fit the 32-bit root.
    const MUInt64 v = rng() >> (2 + rng() % 40);
    const MUInt64 r = DUSKA_rySqrt64(MUInt32(v), MUInt32(v >> 32));
    EXPECT_LE(r * r, v);
    EXPECT_GT((r + 1) * (r + 1), v);
    if (v <= 0xFFFFFFFFu) {
      EXPECT_EQ(DUSKA_rySqrt32(MUInt32(v)), r);
    }
  }
}

// A stage passes only when its sum is strictly above the threshold. The constant response of 500
// is rejected at 500 by stage 1, with margin 0, and passes at 499 with margin 1.
TEST(CascadeEval, EqualThresholdRejectsAndFlatWindows) {
  for (auto [thr, expect] : {std::pair{500, 1}, std::pair{499, -1}}) {
    const std::vector<MInt32> table = tableFrom(
        "window 20 14\nstage " + std::to_string(thr) + "\n" + weakLine(0, kWide[0], "1 3072 const 500"));
    BoundPatch bp(table, 20, 14);
    std::vector<MUInt8> px(20 * 14);
    for (size_t i = 0; i < px.size(); i++) px[i] = MUInt8(i * 7);
    bp.set(px, false);
    MInt64 margin = -7;
    MInt32 nrm = 0;
    EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 0, &nrm), expect);
    EXPECT_EQ(margin, expect == -1 ? 1 : 0);
    // A flat window: 0, margin and normaliser untouched; with a given
    // normaliser the window is judged.
    std::vector<MUInt8> flat(20 * 14, 77);
    bp.set(flat, false);
    margin = 123;
    nrm = 456;
    EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 0, &nrm), 0);
    EXPECT_EQ(margin, 123);
    EXPECT_EQ(nrm, 456);
    // The response is constant over the bins, so the verdict does not depend on the 456 left in
    // nrm.
    EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 1, &nrm), expect);
    bp.set(flat, true);
    margin = 123;
    EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 0, &nrm), 0);
    // For Frontal the 1 is a number of stages, not a flag for a given normaliser. It works out its
    // own, finds the window flat and returns 0, unlike the Blink call with 1 below.
    EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 1, &nrm), 0);
    EXPECT_EQ(margin, 123);
    EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 1, &nrm), expect);
  }
}

TEST(CascadeEval, NegativeVarianceOverHalvedIntegralIsFlat) {
  // A flat interior whose border carries the parities that make the doubled
  // halved sum exceed the true one by 2: N Q - S^2 comes out negative.
  const std::vector<MInt32> table = tableFrom("window 20 14\npass\n");
  BoundPatch bp(table, 20, 14);
  std::vector<MUInt8> px(20 * 14, 0);
  for (int y = 1; y < 13; y++)
    for (int x = 1; x < 19; x++) px[size_t(y * 20 + x)] = 100;
  // These two pixels lie outside the interior but enter three corners: 1, 1 and 21602. Halved and
  // rounded down they become 0, 0 and 10801, so the interior sum doubles back to 21602 instead of
  // 21600.
  px[1] = 1;   // row 0, column 1
  px[20] = 1;  // row 1, column 0
  bp.set(px, true);
  const MInt64 s2 = 2 * MInt64((MUInt32(bp.cascade->sumCorner[0][0]) + bp.cascade->sumCorner[3][0] + 65536u -
                                bp.cascade->sumCorner[1][0] - bp.cascade->sumCorner[2][0]) & 0xFFFF);
  ASSERT_EQ(s2, 216 * 100 + 2);
  // N Q - S^2 = 466560000 - 466646404 = -86404. The difference must be tested as signed before any
  // root is taken; read as unsigned it would pass for a huge variance.
  EXPECT_EQ(DUSKA_ryWindowNormaliser(bp.cascade, 0, 0, 1), 0);
  MInt64 margin = 9;
  MInt32 nrm = 9;
  EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 0, &nrm), 0);
  EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 2, &nrm), 0);
  EXPECT_EQ(margin, 9);
  EXPECT_EQ(nrm, 9);
}

// Splitting a run into Frontal and Rear must give the same verdict and margin as one Blink run.
// The return value is -1 for a pass, 0 for a flat window, otherwise the rejecting stage counted
// from 1. Each passing stage adds 100 - (-1) = 101 to the margin.
TEST(CascadeEval, FrontalAndRearSplitOneCascade) {
  std::string text = "window 24 17\n";
  for (int s = 0; s < 11; s++)
    text += s == 5 ? "never\n" : "stage -1\n" + weakLine(0, kWide[0], "1 3072 const 100");
  const std::vector<MInt32> table = tableFrom(text);
  BoundPatch bp(table, 24, 17);
  std::vector<MUInt8> px(24 * 17);
  for (size_t i = 0; i < px.size(); i++) px[i] = MUInt8((i * 37) % 251);
  bp.set(px, true);
  MInt64 margin = 0;
  MInt32 nrm = 0;
  EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 2, &nrm), -1);
  EXPECT_EQ(margin, 202);
  EXPECT_NE(nrm, 0);
  // Rear starts at stage index 2 with Frontal's normaliser and adds to the margin it is given:
  // three more passes make 303, then index 5 rejects, reported as 6.
  EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 2, nrm), 6);
  EXPECT_EQ(margin, 202 + 303);
  // Starting at 11, the stage count, leaves nothing to run: the window passes and the margin
  // stays.
  EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 11, nrm), -1);
  EXPECT_EQ(margin, 505);
  // With no stages to run Frontal still resets the margin, so it starts a sum that Rear only
  // continues.
  EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 0, &nrm), -1);
  EXPECT_EQ(margin, 0);
  // The scans lower the stage count to run fewer stages.
  bp.cascade->count = 5;
  // Five stages end just before the rejecting one, so the same window now passes with 5 * 101 =
  // 505.
  EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 0, &nrm), -1);
  EXPECT_EQ(margin, 505);
  // The lowered count stays in the cascade until it is put back. With all 11 stages the sixth
  // rejects again and adds nothing to the margin.
  bp.cascade->count = 11;
  EXPECT_EQ(DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(bp.cascade, 0, 0, &margin, 0, &nrm), 6);
  EXPECT_EQ(margin, 505);
}

// Sum images of odd width (a row step that is not 2 x width): features and
// normaliser read with the same row stride as the corner pointers.
TEST(CascadeEval, OddWidthSumImagesMatchAPlainSum) {
  std::mt19937 rng(5);
  for (const MInt32 w : {20, 23, 27}) {  // sum widths 21, 24, 28: steps 44, 48, 56
    const MInt32 h = 16;
    for (int kind = 0; kind < 13; kind++) {
      const std::vector<MInt32> table = tableFrom(
          "window 20 14\nstage -1\n" + weakLine(kind, kWide[kind], "6000000 3008 const 5"));
      const MMemContext ctx = 0;
      DUSKA_HAARCASCADE* c = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(table.data(), 5, ctx);
      DUSKA_qryImage* sum = DUSKA_qryCreateImage(w + 1, h + 3, DUSKA_DEPTH_16S, 1, ctx);
      DUSKA_qryImage* sq = DUSKA_qryCreateImage(w + 1, h + 1, DUSKA_DEPTH_32S, 1, ctx);
      ASSERT_TRUE(c && sum && sq);
      // Binding stores pointers into both images and their row step, so it comes after their
      // creation, and the images are released only after the last evaluation.
      DUSKA_ryBindHaarCascade(c, sum, sq);
      std::vector<MUInt8> px(size_t(w) * h);
      for (MUInt8& p : px) p = MUInt8(rng() % 256);
      DUSKA_IntegralImage_8u16u_32s_C1R(px.data(), w, reinterpret_cast<MUInt16*>(sum->imageData),
                                        sum->widthStep, reinterpret_cast<MInt32*>(sq->imageData),
                                        sq->widthStep, w, h);
      // Shift the window too, so the row stride enters every address.
      for (MInt32 y = 0; y <= h - 14; y++) {
        // Cuts out the window at the patch's right edge, x = w - 20 (0, 3 or 7), as a patch of its
        // own. Naive starts its sums afresh there, so agreement shows that neither the position
        // nor the stride leaks into the result.
        std::vector<MUInt8> sub(size_t(20) * 14);
        for (MInt32 r = 0; r < 14; r++)
          for (MInt32 q = 0; q < 20; q++) sub[size_t(r * 20 + q)] = px[size_t((y + r) * w + w - 20 + q)];
        const Naive local(sub, 20, 14, false);
        EXPECT_EQ(DUSKA_ryFeatureValue(c, 0, 0, w - 20, y), MInt32(local.feature(kind, kWide[kind])))
            << "width " << w << " kind " << kind << " y " << y;
        EXPECT_EQ(DUSKA_ryWindowNormaliser(c, w - 20, y, 0), local.normaliser(20, 14, sub));
      }
      DUSKA_qryFree(&c, ctx);
      DUSKA_qryReleaseImage(&sum, ctx);
      DUSKA_qryReleaseImage(&sq, ctx);
    }
  }
}
