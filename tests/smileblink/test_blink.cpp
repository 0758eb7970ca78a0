// The blink engine: eye geometry, scales and carries, the combination of the
// two eyes, detect flows with writer-made tables, and the scans' verdicts.
#include <cstring>

#include "smileblink/blinkdetail.h"
#include "smileblink/smile.h"
#include "tests/smileblink/detector_util.h"

namespace {

struct BlinkEngine {
  WEPA_ENGINE* e = nullptr;
  BlinkEngine() { EXPECT_EQ(WEPA_InitBlinkEngine(0, &e), 0); }
  ~BlinkEngine() {
    if (e) WEPA_UninitBlinkEngine(e);
  }
  void use(const std::vector<MInt32>& open, const std::vector<MInt32>& closed) {
    if (!open.empty()) replaceCascade(&e->open, open, 6, e->sum, e->sqsum, 0);
    if (!closed.empty()) replaceCascade(&e->closed, closed, 6, e->sum, e->sqsum, 0);
  }
};

const char* kOpenPass = "window 19 12\npass\n";
const char* kOpenNever = "window 19 12\nnever\n";
const char* kClosedPass = "window 24 17\npass\npass\npass\n";
// The pre-filter (the first two stages) passes every window, no window is a
// closed eye.
const char* kClosedNone = "window 24 17\npass\npass\nnever\n";
// Seven stages pass everywhere, the eighth never: every window is carried
// to the next scale and none is a hit.
const char* kClosedSeven = "window 24 17\npass\npass\npass\npass\npass\npass\npass\nnever\n";
// Open eyes are windows darker on the left (9 of 18 columns).
const char* kOpenDarkLeft =
    "window 19 12\nstage -1\nweak 0 1 1 16 10 1 1 8 10 134217728 3072 step 24 10 -10\n";

std::vector<MInt32> rectOf(const __tag_rect& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

TEST(BlinkInit, HandleChecks) {
  EXPECT_EQ(WEPA_InitBlinkEngine(0, nullptr), 2);
  WEPA_ENGINE* used = reinterpret_cast<WEPA_ENGINE*>(&used);
  EXPECT_EQ(WEPA_InitBlinkEngine(0, &used), 0x9000);
  EXPECT_EQ(WEPA_UninitBlinkEngine(nullptr), 2);
  BlinkEngine b;
  ASSERT_NE(b.e, nullptr);
  EXPECT_EQ(b.e->open->scales, 6);
  EXPECT_EQ(b.e->closed->width, 24);
  EXPECT_EQ(b.e->closed->height, 17);
  EXPECT_EQ(b.e->sum->width, 64);
  EXPECT_EQ(b.e->sum->height, 63);
  EXPECT_EQ(b.e->sqsum->width, 61);
}

TEST(BlinkGeometry, EyeAreasPerOrientation) {
  // Face (100, 100, 219, 219): d = e = 3, narrowed to 103 .. 216 (w' = h' = 113),
  // s = (59 * 113) >> 7 = 52; offsets 8, 10, 50, 52 for k = 10, 12, 57, 59.
  struct Case {
    MInt32 orient;
    MInt32 first[4], second[4];
  };
  const Case cases[] = {
      {1, {111, 113, 53, 52}, {155, 113, 53, 52}},  {2, {113, 155, 52, 53}, {113, 111, 52, 53}},
      {3, {153, 111, 52, 53}, {153, 155, 52, 53}},  {4, {111, 153, 53, 52}, {155, 153, 53, 52}},
      {7, {111, 113, 53, 52}, {155, 113, 53, 52}},  {12, {111, 113, 53, 52}, {155, 113, 53, 52}},
  };
  for (const Case& c : cases) {
    MInt32 a[4], b[4], centre[2];
    WEPA_ryEyeAreas({100, 100, 219, 219}, c.orient, a, b, centre);
    EXPECT_EQ(std::vector<MInt32>(a, a + 4), std::vector<MInt32>(c.first, c.first + 4)) << c.orient;
    EXPECT_EQ(std::vector<MInt32>(b, b + 4), std::vector<MInt32>(c.second, c.second + 4)) << c.orient;
    EXPECT_EQ(centre[0], 159);
    EXPECT_EQ(centre[1], 159);
  }
  // A 3 x 3 face: s = 0, areas 1 x 0.
  MInt32 a[4], b[4], centre[2];
  WEPA_ryEyeAreas({10, 10, 12, 12}, 1, a, b, centre);
  EXPECT_EQ(a[2], 1);
  EXPECT_EQ(a[3], 0);
}

TEST(BlinkScan, ScalesAndCarries) {
  const MInt32 sides[6] = {60, 52, 45, 39, 34, 30};
  for (MInt32 k = 0; k < 6; k++) EXPECT_EQ(WEPA_ryEyeSide(k), sides[k]) << k;
  // Full scans: (n - 26) x (n - 18) positions.
  EXPECT_EQ((std::vector<MInt32>{34 - 26, 34 - 18, 45 - 26, 45 - 18, 52 - 26, 52 - 18}),
            (std::vector<MInt32>{8, 16, 19, 27, 26, 34}));
  EXPECT_EQ(WEPA_ryEyeFactor(0), 1 << 24);
  // Towards the coarser scale the first closed positions would start before
  // the integral (x = 0, 1 give -2, -1; y = 0 gives -1): they start at 0.
  EXPECT_EQ(WEPA_ryCarry(0, 14588883, -17871382), 0);
  EXPECT_EQ(WEPA_ryCarry(1, 14588883, -17871382), 0);
  EXPECT_EQ(WEPA_ryCarry(0, 14588883, -10212218), 0);
  // A closed window at x = 10 (centre 22) keeps its centre: 22 / 1.15 - 12 = 7.1.
  EXPECT_EQ(WEPA_ryCarry(10, 14588883, -17871382), 7);
  // Towards the finer scale: open window at x = 4 (centre 13.5) -> 15.5 - 9.5 = 6.0.
  EXPECT_EQ(WEPA_ryCarry(4, 19293798, 32296141), 6);
}

TEST(BlinkCombine, EyesIntoTheFaceRectangle) {
  const __tag_rect face{100, 100, 200, 220};
  const __tag_rect e1{110, 120, 130, 140}, e2{160, 125, 180, 150};
  struct Case {
    std::vector<MInt32> orients;
    std::vector<MInt32> firstOnly, secondOnly, both;
  };
  const Case cases[] = {
      {{1, 4, 5, 12}, {110, 120, 190, 140}, {120, 125, 180, 150}, {110, 120, 180, 150}},
      {{2, 6, 7}, {110, 180, 130, 140}, {160, 125, 180, 195}, {110, 125, 180, 140}},
      {{3, 10, 11}, {110, 120, 130, 200}, {160, 170, 180, 150}, {110, 120, 180, 150}},
      {{8, 9}, {170, 120, 130, 140}, {160, 125, 140, 150}, {160, 120, 130, 150}},
  };
  for (const Case& c : cases)
    for (MInt32 o : c.orients) {
      EXPECT_EQ(rectOf(WEPA_ryCombineEyes(face, o, 1, e1, 0, e2)), c.firstOnly) << o;
      EXPECT_EQ(rectOf(WEPA_ryCombineEyes(face, o, 0, e1, 1, e2)), c.secondOnly) << o;
      EXPECT_EQ(rectOf(WEPA_ryCombineEyes(face, o, 1, e1, 1, e2)), c.both) << o;
    }
}

TEST(BlinkCombine, EyeSquareToFrame) {
  const MInt32 area[4] = {50, 40, 60, 30}, none[4] = {0, 0, 0, 0};
  struct Case {
    MInt32 orient, second;
    std::vector<MInt32> want;
  };
  // Square s = 12, u = 6, v = 18 in the 60 x 60 patch.
  const Case cases[] = {
      {1, 0, {50 + 6, 40 + 30 * 18 / 60, 50 + 18, 40 + 30 * 30 / 60}},
      {1, 1, {50 + 60 * 42 / 60, 49, 50 + 60 * 54 / 60, 55}},
      {2, 0, {50 + 18, 40 + 30 * 42 / 60, 50 + 30, 40 + 30 * 54 / 60}},
      {2, 1, {68, 40 + 3, 80, 40 + 9}},
      {3, 0, {50 + 60 * 30 / 60, 43, 50 + 42, 49}},
      {3, 1, {80, 40 + 21, 92, 40 + 27}},
      {4, 0, {56, 40 + 30 - 15, 68, 40 + 30 - 9}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rectOf(WEPA_ryMapEye(12, 6, 18, area, none, c.orient, c.second)), c.want)
        << c.orient << "/" << c.second;
}

TEST(BlinkDetect, VerdictsFromWriterTables) {
  GreyFrame frame(200, 160, texture);
  struct Case {
    const char* open;
    const char* closed;
    MInt32 value;
  };
  const Case cases[] = {
      {kOpenPass, nullptr, 1},      // first eye open: second eye not scanned
      {kOpenNever, kClosedPass, 0},  // first closed, second not open
      {kOpenNever, kClosedNone, -1},  // no closed eye either: no eye
  };
  for (const Case& c : cases) {
    BlinkEngine b;
    const std::vector<MInt32> open = tableFrom(c.open);
    const std::vector<MInt32> closed = c.closed ? tableFrom(c.closed) : std::vector<MInt32>{};
    b.use(open, closed);
    Faces f;
    const __tag_rect face{40, 30, 159, 149};
    f.add(face, 1);
    f.add({5, 5, 7, 7}, 1);  // 3 x 3: no eye area
    DUSKA_DETECTRESULT r{};
    ASSERT_EQ(WEPA_BlinkDetect(b.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
    EXPECT_EQ(r.values[0], c.value);
    EXPECT_EQ(r.values[1], -1);
    EXPECT_EQ(rectOf(r.rects[1]), (std::vector<MInt32>{0, 0, 0, 0}));
    EXPECT_EQ(r.found, c.value == -1 ? 0 : 1);
    if (c.value == -1) {
      EXPECT_EQ(rectOf(r.rects[0]), (std::vector<MInt32>{0, 0, 0, 0}));
    } else {
      // The first eye alone, completed by its mirror image.
      EXPECT_EQ(r.rects[0].left + r.rects[0].right, face.left + face.right);
      EXPECT_LT(r.rects[0].top, r.rects[0].bottom);
    }
  }
}

// Orientation 2 (eyes stacked, the first below): only the mirrored second
// eye reads as open; the face's rectangle runs from its top to t + b - T2.
TEST(BlinkDetect, SecondEyeOnlyOfATurnedFace) {
  GreyFrame frame(200, 200, [](MInt32 x, MInt32 y) { return MUInt8((y * 2 + (x % 3)) & 0xFF); });
  BlinkEngine b;
  const std::vector<MInt32> open = tableFrom(kOpenDarkLeft), closed = tableFrom(kClosedNone);
  b.use(open, closed);
  Faces f;
  const __tag_rect face{40, 30, 159, 149};
  f.add(face, 2);
  DUSKA_DETECTRESULT r{};
  ASSERT_EQ(WEPA_BlinkDetect(b.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
  ASSERT_EQ(r.values[0], 1);
  EXPECT_EQ(r.rects[0].bottom, face.top + face.bottom - r.rects[0].top);
}

// The verdict travels apart from the sequence: after a closed verdict the
// sequence holds its one element (fifth word 0), reads and grows cleanly.
TEST(BlinkScan, ClosedVerdictKeepsTheSequenceSound) {
  BlinkEngine b;
  const std::vector<MInt32> open = tableFrom(kOpenNever), closed = tableFrom(kClosedPass);
  b.use(open, closed);
  GreyFrame frame(120, 120, texture);
  DUSKA_ryCvtSizeColor(b.e->patch, 10, 10, 60, 60, &frame.img, 0, 1);
  DUSKA_qrySeq* result = nullptr;
  MInt32 verdict = -5;
  ASSERT_EQ(DUSKA_ryHaarDetectObjects_Open_Close_SaveMem_ResizeImage(
                &result, b.e->patch, b.e->zoom, b.e->open, b.e->closed, b.e->storage,
                b.e->carryPositions, b.e->carryNormalisers, 0, nullptr, nullptr, &verdict), 0);
  EXPECT_EQ(verdict, WEPA_CLOSED);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->total, 1);
  const auto* w = static_cast<const WEPA_EYEWINDOW*>(DUSKA_qryGetSeqElem(result, 0, nullptr));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->extra, 0);
  EXPECT_GT(w->width, 0);
  const WEPA_EYEWINDOW more{1, 2, 3, 4, 5};
  ASSERT_NE(DUSKA_qrySeqPush(result, &more, 0), nullptr);
  EXPECT_EQ(result->total, 2);
  const auto* back = static_cast<const WEPA_EYEWINDOW*>(DUSKA_qryGetSeqElem(result, 1, nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->extra, 5);
  // The open-only scan of the same patch finds no open eye.
  ASSERT_EQ(DUSKA_ryHaarDetectObjects_Open_SaveMem_ResizeImage(
                &result, b.e->patch, b.e->zoom, b.e->open, b.e->closed, b.e->storage,
                b.e->carryPositions, b.e->carryNormalisers, 0, nullptr, nullptr, &verdict), 0);
  EXPECT_EQ(verdict, WEPA_NO_EYE);
  EXPECT_EQ(result->total, 0);
}

// Carried windows start inside the patch: a closed cascade that passes seven
// stages everywhere carries every window, those at x = 0, 1 and y = 0
// towards a coarser scale included (engine on the C heap; asan sees any read
// before the integral).
TEST(BlinkScan, CarriedWindowsStartInsideThePatch) {
  BlinkEngine b;
  const std::vector<MInt32> open = tableFrom(kOpenNever), closed = tableFrom(kClosedSeven);
  b.use(open, closed);
  GreyFrame frame(120, 120, texture);
  Faces f;
  f.add({10, 10, 109, 109}, 1);
  DUSKA_DETECTRESULT r{};
  ASSERT_EQ(WEPA_BlinkDetect(b.e, &frame.img, &f.in, &r, nullptr, nullptr), 0);
  EXPECT_EQ(r.values[0], -1);
  // The last full scan (scale 1, 26 x 34) carried every position to scale 0.
  const MInt32* closedList = b.e->carryPositions + 2 * WEPA_CARRY;
  for (MInt32 i = 0; i < 26 * 34 / 2; i++) {
    EXPECT_GE(closedList[2 * i], 0);
    EXPECT_GE(closedList[2 * i + 1], 0);
    EXPECT_LE(closedList[2 * i], 60 - 24);
    EXPECT_LE(closedList[2 * i + 1], 60 - 17);
  }
}

// A patch of one grey: every window is flat, nothing is found, and with
// writer tables that accept every non-flat window still nothing is.
TEST(BlinkScan, FlatPatchFindsNothing) {
  BlinkEngine b;
  const std::vector<MInt32> open = tableFrom(kOpenPass), closed = tableFrom(kClosedPass);
  b.use(open, closed);
  std::memset(b.e->patch->imageData, 128, size_t(b.e->patch->widthStep) * 60);
  for (bool openOnly : {false, true}) {
    DUSKA_qrySeq* result = nullptr;
    MInt32 verdict = -5;
    auto scan = openOnly ? DUSKA_ryHaarDetectObjects_Open_SaveMem_ResizeImage
                         : DUSKA_ryHaarDetectObjects_Open_Close_SaveMem_ResizeImage;
    ASSERT_EQ(scan(&result, b.e->patch, b.e->zoom, b.e->open, b.e->closed, b.e->storage,
                   b.e->carryPositions, b.e->carryNormalisers, 0, nullptr, nullptr, &verdict), 0);
    EXPECT_EQ(verdict, WEPA_NO_EYE);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->total, 0);
  }
}

// Both engines in one pool: built, used and released, they give back every
// block (the largest block the pool could give before is there again).
TEST(BlinkInit, EnginesInAPoolGiveEverythingBack) {
  std::vector<MUInt8> buffer(4 << 20);
  const MMemContext ctx = MMemMgrCreate(buffer.data(), MUInt32(buffer.size()));
  ASSERT_NE(ctx, 0u);
  MUInt32 largest = 0;
  for (MUInt32 step = 1u << 22; step; step >>= 1) {
    void* p = MMemAlloc(ctx, largest + step);
    if (p) {
      largest += step;
      MMemFree(ctx, p);
    }
  }
  ASSERT_GT(largest, 1u << 20);
  GreyFrame frame(200, 160, texture);
  Faces f;
  f.add({20, 20, 120, 120}, 1);
  f.add({90, 40, 190, 150}, 7);
  for (int round = 0; round < 2; round++) {
    WEPA_ENGINE* b = nullptr;
    RIVU_ENGINE* s = nullptr;
    const RIVU_InitParam p{12, 1, 1};
    ASSERT_EQ(WEPA_InitBlinkEngine(ctx, &b), 0);
    ASSERT_EQ(RIVU_InitSmileEngine(ctx, &s, &p), 0);
    DUSKA_DETECTRESULT r{};
    EXPECT_EQ(WEPA_BlinkDetect(b, &frame.img, &f.in, &r, nullptr, nullptr), 0);
    EXPECT_EQ(RIVU_SmileDetect_STATICIMG(s, &frame.img, &f.in, &r, nullptr, nullptr), 0);
    EXPECT_EQ(RIVU_SmileDetect(s, &frame.img, &f.in, &r, nullptr, nullptr), 0);
    EXPECT_EQ(RIVU_UninitSmileEngine(s), 0);
    EXPECT_EQ(WEPA_UninitBlinkEngine(b), 0);
    void* all = MMemAlloc(ctx, largest);
    EXPECT_NE(all, nullptr) << round;
    if (all) MMemFree(ctx, all);
  }
  MMemMgrDestroy(ctx);
}
