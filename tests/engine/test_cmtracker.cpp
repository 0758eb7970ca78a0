// Feature tracker: corners of the reference, then global offsets of frames
// cut from a larger textured base at known shifts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "burst_synth.h"
#include "engine/cmtracker.h"
#include "platform/mem.h"

namespace {

#if defined(__arm__)
// Cuts windows at known shifts from a synthetic textured plane, brings them to the tracker's frame
// size and checks that matching reports those shifts. On a new tracker the first match supplies
// the reference and yields (0, 0); later matches are measured against that same reference, so the
// order of match calls matters. The remaining tests cover pixel formats, the pool size and the
// error codes.
constexpr int kW = 240, kH = 180;
#else
constexpr int kW = 320, kH = 240;
#endif
// Margin on every side of the base, in small pixels. It has to exceed the largest shift used with
// Base, which is 20, or a cut would leave the plane.
constexpr int kPad = 40;
constexpr int kPitch = (kW + 3) & ~3;

struct Tracker {
  MHandle h = nullptr;
  MMemContext ctx;
  // EXPECT is used because a fatal ASSERT returns from the function, which a constructor does not
  // allow.
  explicit Tracker(MInt32 format, MMemContext c = 0, MInt32 w = kW, MInt32 hgt = kH) : ctx(c) {
    EXPECT_EQ(VELBROZEKO_CreateTracker(&h, w, hgt, format, 1, 1, ctx), 0);
  }
  // Destroy takes the address of the handle and must reset it to null. The context has to be the
  // one given at creation.
  ~Tracker() {
    VELBROZEKO_DestroyTracker(ctx, &h);
    EXPECT_EQ(h, nullptr);
  }
  MInt32 match(const std::vector<uint8_t>& px, float* dx, float* dy) {
    return VELBROZEKO_GlobalMatching(ctx, h, px.data(), dx, dy);
  }
  // Reads the count straight from the structure behind the handle, so creation must have
  // succeeded.
  MInt32 points() const { return static_cast<VELBROZEKO_TRACKER*>(h)->lPointCount; }
};

const synth::Plane& Base(int ratio) {
  // Both planes are built once, on the first call, and shared by the tests. The second has twice
  // the size and serves ratio 2.
  static const synth::Plane b1 = synth::TexturedBase(kW + 2 * kPad, kH + 2 * kPad, 2.0, 11);
  static const synth::Plane b2 = synth::TexturedBase(2 * (kW + 2 * kPad), 2 * (kH + 2 * kPad), 4.0, 12);
  return ratio == 1 ? b1 : b2;
}

// The small copy of a frame cut at full-size shift (sx, sy) with a ratio.
std::vector<uint8_t> SmallFrame(int ratio, int sx, int sy) {
  const synth::Plane& b = Base(ratio);
  const int fw = kW * ratio, fh = kH * ratio;
  // With ratio 2 and sx = 4 the window starts at column 84 of the base instead of 80, so the
  // shrunken frame is displaced by 2 pixels.
  std::vector<uint8_t> full = synth::Cut(b, kPad * ratio + sx, kPad * ratio + sy, fw, fh, fw);
  return synth::Shrink(full, fw, fh, fw, ratio, kPitch);
}

TEST(Tracker, FirstCallDetectsCornersOverTheGrid) {
  Tracker t(4);
  // Non-zero starting values prove that the first match writes the zeros itself.
  float dx = 5, dy = 5;
  ASSERT_EQ(t.match(SmallFrame(1, 0, 0), &dx, &dy), 0);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
  const MInt32 n = t.points();
  EXPECT_GT(n, 20);
  EXPECT_LE(n, 40);
  // Points come as interleaved x, y pairs. 160 integers hold 80 pairs, twice the limit of 40
  // checked above.
  MInt32 pts[160], count = -1;
  ASSERT_EQ(VELBROZEKO_GetFeaturePoints(t.h, pts, &count), 0);
  ASSERT_EQ(count, n);
  // A 5 x 4 grid of cells. At 320 x 240, cw = 300 / 5 = 60, ch = 220 / 4 = 55 and the minimum
  // distance is 55 / 3 = 18.
  const int cw = (kW - 20) / 5, ch = (kH - 20) / 4, minD = std::min(cw, ch) / 3;
  for (int i = 0; i < n; ++i) {
    EXPECT_GE(pts[2 * i], 1);
    EXPECT_LT(pts[2 * i], 5 * cw);
    // The vertical range starts after a 10-pixel offset and the horizontal one does not: at 320 x
    // 240, y lies in 11..229 and x in 1..299.
    EXPECT_GE(pts[2 * i + 1], 11);
    EXPECT_LT(pts[2 * i + 1], 10 + 4 * ch);
    for (int j = 0; j < i; ++j) {
      const int ex = pts[2 * i] - pts[2 * j], ey = pts[2 * i + 1] - pts[2 * j + 1];
      EXPECT_GE(ex * ex + ey * ey, minD * minD);
    }
  }
  MInt32 rounded[160];
  ASSERT_EQ(VELBROZEKO_GetPoint(t.h, rounded, &count), 0);
  EXPECT_EQ(rounded[0], pts[0]);  // whole-pixel corners: + 0.5 truncates back
}

// Shifts that are multiples of the ratio give the small offset shift/ratio
// exactly after rounding; the others are within 0.35 small pixels.
TEST(Tracker, GlobalOffsetOfKnownShifts) {
  struct Case {
    int ratio, sx, sy;
  };
  const Case cases[] = {
      {1, 0, 0},  {1, 3, -2},  {1, -7, 5},  {1, 12, 9},   {1, -15, -10}, {1, 20, -4},
      {2, 4, -6}, {2, -10, 8}, {2, 3, -5},  {2, -7, 1},   {2, 16, 12},
  };
  for (const Case& c : cases) {
    // A fresh tracker for each case, because the reference stays with the tracker and the ratio
    // changes between cases.
    Tracker t(4);
    float dx, dy;
    ASSERT_EQ(t.match(SmallFrame(c.ratio, 0, 0), &dx, &dy), 0);
    ASSERT_EQ(t.match(SmallFrame(c.ratio, c.sx, c.sy), &dx, &dy), 0);
    const float ex = float(c.sx) / c.ratio, ey = float(c.sy) / c.ratio;
    // An odd shift at ratio 2 falls on a half pixel, such as 3 / 2 = 1.5, where rounding could go
    // either way. Those cases are checked by tolerance alone.
    if (c.sx % c.ratio == 0 && c.sy % c.ratio == 0) {
      EXPECT_EQ(std::lround(dx), c.sx / c.ratio) << c.ratio << ": " << c.sx << "," << c.sy;
      EXPECT_EQ(std::lround(dy), c.sy / c.ratio) << c.ratio << ": " << c.sx << "," << c.sy;
      EXPECT_NEAR(dx, ex, 0.25);
      EXPECT_NEAR(dy, ey, 0.25);
    } else {
      EXPECT_NEAR(dx, ex, 0.35) << c.ratio << ": " << c.sx << "," << c.sy;
      EXPECT_NEAR(dy, ey, 0.35) << c.ratio << ": " << c.sx << "," << c.sy;
    }
  }
}

TEST(Tracker, OneReferenceServesManyFrames) {
  Tracker t(8);
  float dx, dy;
  ASSERT_EQ(t.match(SmallFrame(1, 0, 0), &dx, &dy), 0);
  // The repeated {5, 5} must give the same answer after other frames, so a result may not depend
  // on the frame matched before it.
  const int shifts[][2] = {{5, 5}, {0, 0}, {-6, 3}, {5, 5}};
  for (const auto& s : shifts) {
    ASSERT_EQ(t.match(SmallFrame(1, s[0], s[1]), &dx, &dy), 0);
    EXPECT_EQ(std::lround(dx), s[0]);
    EXPECT_EQ(std::lround(dy), s[1]);
  }
  // A frame identical to the reference gives exactly (0, 0).
  ASSERT_EQ(t.match(SmallFrame(1, 0, 0), &dx, &dy), 0);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
}

TEST(Tracker, FlatReferenceHasNoPoints) {
  Tracker t(4);
  // A constant image has no gradient and so no corners. Matching must still succeed and report a
  // zero offset.
  std::vector<uint8_t> flat(size_t(kPitch) * kH, 77);
  float dx, dy;
  ASSERT_EQ(t.match(flat, &dx, &dy), 0);
  EXPECT_EQ(t.points(), 0);
  ASSERT_EQ(t.match(SmallFrame(1, 3, 3), &dx, &dy), 0);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
}

TEST(Tracker, RgbFormatsConvertToGrey) {
  // The same scene as 24-bit pixels in R,G,B (format 1) and B,G,R (format 2)
  // order; grey = (306 R + 601 G + 117 B + 512) >> 10.
  const int rgbPitch = ((24 * kW + 31) / 32) * 4;
  std::vector<uint8_t> ref1(size_t(rgbPitch) * kH), ref2(size_t(rgbPitch) * kH);
  std::vector<uint8_t> fr1(ref1.size()), fr2(ref1.size());
  const std::vector<uint8_t> g0 = SmallFrame(1, 0, 0), g1 = SmallFrame(1, 4, -3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t a = g0[y * kPitch + x], b = g1[y * kPitch + x];
      uint8_t* p1 = &ref1[y * rgbPitch + 3 * x];
      uint8_t* p2 = &ref2[y * rgbPitch + 3 * x];
      uint8_t* q1 = &fr1[y * rgbPitch + 3 * x];
      uint8_t* q2 = &fr2[y * rgbPitch + 3 * x];
      // With equal channels the grey value comes back unchanged, because the weights sum to 1024:
      // (1024 a + 512) >> 10 = a. The channel order therefore has no effect here and is checked
      // separately below.
      p1[0] = p1[1] = p1[2] = a;
      p2[0] = p2[1] = p2[2] = a;
      q1[0] = q1[1] = q1[2] = b;
      q2[0] = q2[1] = q2[2] = b;
    }
  for (MInt32 format : {1, 2}) {
    Tracker t(format);
    float dx, dy;
    ASSERT_EQ(t.match(format == 1 ? ref1 : ref2, &dx, &dy), 0);
    ASSERT_EQ(t.match(format == 1 ? fr1 : fr2, &dx, &dy), 0);
    EXPECT_EQ(std::lround(dx), 4);
    EXPECT_EQ(std::lround(dy), -3);
  }
  // The weights: one coloured pixel in both orders.
  VELBROcmImage* g = VELBROcmCreateImage(0, 1, 1, VELBROCM_DEPTH_8U, 1);
  // One pixel takes three bytes; the fourth pads the row to a multiple of four. The expected greys
  // are 120 in the first order and 85 in the second.
  const uint8_t px[4] = {200, 100, 10, 0};
  ASSERT_EQ(CM_RGB24ToGrey(px, 1, 1, g, 0), 0);
  EXPECT_EQ(g->imageData[0], (306 * 200 + 601 * 100 + 117 * 10 + 512) >> 10);
  ASSERT_EQ(CM_RGB24ToGrey(px, 1, 1, g, 1), 0);
  EXPECT_EQ(g->imageData[0], (306 * 10 + 601 * 100 + 117 * 200 + 512) >> 10);
  // A width of 2 does not fit the 1 x 1 target and must be refused.
  EXPECT_EQ(CM_RGB24ToGrey(px, 2, 1, g, 0), VELBROCM_SIZEMISMATCH);
  VELBROcmReleaseImage(0, &g);
}

// A pool of VELBROZEKO_TrackerPoolBytes holds a tracker through creation,
// its corner search and the tracking of frames, at small, thin and large
// sizes alike: each frame's shift comes back.
TEST(Tracker, PoolBytesHoldATrackerItsWholeLife) {
  // The largest window is 1000 wide and starts at column 43 at most, so it ends inside the
  // 1100-pixel base.
  static const synth::Plane base = synth::TexturedBase(1100, 1100, 1.5, 21);
  const int sizes[][2] = {{40, 40}, {37, 41}, {48, 48}, {72, 72}, {100, 75},
                          {450, 36}, {45, 450}, {640, 480}, {1000, 750}};
  for (const auto& sz : sizes) {
    const int w = sz[0], h = sz[1], pitch = (w + 3) & ~3;
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    // The buffer has exactly the reported size, so an allocation beyond that figure fails the
    // test.
    std::vector<MUInt8> buffer(VELBROZEKO_TrackerPoolBytes(w, h));
    ASSERT_GT(buffer.size(), 0u);
    const MMemContext pool = MMemMgrCreate(buffer.data(), MUInt32(buffer.size()));
    ASSERT_NE(pool, 0u);
    // Declared after the buffer, so the tracker is destroyed first, while its pool memory still
    // exists.
    Tracker t(4, pool, w, h);
    float dx, dy;
    ASSERT_EQ(t.match(synth::Cut(base, 40, 40, w, h, pitch), &dx, &dy), 0);
    EXPECT_GT(t.points(), 0);
    for (const int s : {1, -2, 3}) {
      ASSERT_EQ(t.match(synth::Cut(base, 40 + s, 40 - s, w, h, pitch), &dx, &dy), 0) << s;
      EXPECT_EQ(std::lround(dx), s);
      EXPECT_EQ(std::lround(dy), -s);
    }
  }
  EXPECT_EQ(VELBROZEKO_TrackerPoolBytes(0, 10), 0u);
}

TEST(Tracker, ErrorCodes) {
  // A recognisable value that is only compared, never dereferenced. It shows whether a failed
  // creation wrote to the handle.
  MHandle h = reinterpret_cast<MHandle>(0x1234);
  EXPECT_EQ(VELBROZEKO_CreateTracker(nullptr, kW, kH, 4, 1, 1, 0), VELBROCM_NULLPTR);
  // A pool too small for the tracker: -3 and the handle untouched.
  static MUInt8 buf[8192];
  MMemContext pool = MMemMgrCreate(buf, sizeof(buf));
  EXPECT_EQ(VELBROZEKO_CreateTracker(&h, kW, kH, 4, 1, 1, pool), VELBROCM_NOMEM);
  EXPECT_EQ(h, reinterpret_cast<MHandle>(0x1234));
  MMemMgrDestroy(pool);

  Tracker t(4);
  std::vector<uint8_t> px(size_t(kPitch) * kH, 0);
  // Starting at 1 shows that the offset is cleared even when the call fails on a null handle.
  float dx = 1, dy = 1;
  EXPECT_EQ(VELBROZEKO_GlobalMatching(0, nullptr, px.data(), &dx, &dy), VELBROCM_NULLPTR);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(VELBROZEKO_GlobalMatching(0, t.h, nullptr, &dx, &dy), VELBROCM_NULLPTR);
  EXPECT_EQ(VELBROZEKO_GlobalMatching(0, t.h, px.data(), nullptr, &dy), VELBROCM_NULLPTR);
  Tracker odd(3);  // accepted by creation, refused by matching
  EXPECT_EQ(odd.match(px, &dx, &dy), VELBROCM_BADFORMAT);
  // Too small for the grid of cells: the scratch cell cannot be made.
  Tracker tiny(4, 0, 16, 16);
  // By the cell formula of the corner test, 16 pixels give a cell width of (16 - 20) / 5 = 0 and a
  // height of (16 - 20) / 4 = -1.
  EXPECT_EQ(tiny.match(px, &dx, &dy), VELBROCM_NULLPTR);
  EXPECT_EQ(VELBROZEKO_SetDirection(t.h, 3), 0);
  EXPECT_EQ(static_cast<VELBROZEKO_TRACKER*>(t.h)->lDirection, 3);
  // A null handle address must be tolerated.
  VELBROZEKO_DestroyTracker(0, nullptr);
}

}  // namespace
