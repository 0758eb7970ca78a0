// Pyramidal optical flow on synthetic textures with known shifts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "burst_synth.h"
#include "engine/cmarray.h"
#include "engine/cmlkpyramid.h"

namespace {

// Tracks points between textures cut from one larger plane, so the true motion is known, and
// checks lost points, argument codes and the sub-pixel sampler beneath. Scene builds the plane and
// cuts shifted windows from it, and Gray copies a window into a library image that it owns and
// releases. The flow call takes start points as x, y pairs and fills one position pair and one
// status byte per point. Ready-made pyramids can be passed back in, but only after an earlier call
// has filled them.
struct Gray {
  VELBROcmImage* img;
  // The source is packed at w bytes per row, while the image rows follow widthStep.
  Gray(const std::vector<uint8_t>& px, int w, int h) : img(VELBROcmCreateImage(0, w, h, VELBROCM_DEPTH_8U, 1)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img->imageData[y * img->widthStep + x] = px[size_t(y) * w + x];
  }
  ~Gray() { VELBROcmReleaseImage(0, &img); }
};

// The margin of 24 bounds the shifts: a cut moved by up to 24 pixels either way stays inside the
// 208 x 168 plane. The largest one used is 16.
constexpr int kW = 160, kH = 120, kPad = 24;

struct Scene {
  synth::Plane base = synth::TexturedBase(kW + 2 * kPad, kH + 2 * kPad, 3.0, 7);
  std::vector<uint8_t> cut(int sx, int sy) const { return synth::Cut(base, kPad + sx, kPad + sy, kW, kH, kW); }
};

const float kStarts[] = {40, 30, 80, 60, 120, 90, 30, 95, 130, 25, 75, 45};
constexpr int kPoints = 6;
// Points whose windows reach past the edges at every level.
const float kEdgeStarts[] = {3, 2, 1.5f, 117.25f, 158, 61, 157.5f, 0.5f};
// Must not exceed kPoints, because the edge run reuses output arrays sized for that many.
constexpr int kEdgePoints = 4;

TEST(OpticalFlow, IdenticalImagesKeepStartPoints) {
  Scene s;
  Gray a(s.cut(0, 0), kW, kH);
  float out[2 * kPoints];
  MUInt8 st[kPoints];
  ASSERT_EQ(VELBROcmCalcOpticalFlowPyrLK(0, a.img, a.img, nullptr, nullptr, kStarts, out, kPoints, 15, 15, 3, st,
                                         nullptr, 3, 10, 0.1f, 0),
            0);
  // The comparison is exact: with no difference between the images, not even a rounding step may
  // move a point.
  for (int i = 0; i < kPoints; ++i) {
    EXPECT_EQ(st[i], 1);
    EXPECT_EQ(out[2 * i], kStarts[2 * i]);
    EXPECT_EQ(out[2 * i + 1], kStarts[2 * i + 1]);
  }
  ASSERT_EQ(VELBROcmCalcOpticalFlowPyrLK(0, a.img, a.img, nullptr, nullptr, kEdgeStarts, out, kEdgePoints, 15, 15, 3,
                                         st, nullptr, 3, 10, 0.1f, 0),
            0);
  for (int i = 0; i < kEdgePoints; ++i) {
    EXPECT_EQ(st[i], 1);
    EXPECT_EQ(out[2 * i], kEdgeStarts[2 * i]) << i;
    EXPECT_EQ(out[2 * i + 1], kEdgeStarts[2 * i + 1]) << i;
  }
}

// Frame content at (x, y) is the reference's at (x + sx, y + sy): a
// reference point p is found at p - (sx, sy).
TEST(OpticalFlow, TracksKnownShifts) {
  struct Case {
    int sx, sy, levels;
  };
  // The larger shifts rely on the pyramid: 16 pixels shrink to 2 after three halvings. The cases
  // with 0 and 1 levels move by 2 pixels at most.
  const Case cases[] = {{0, 0, 3}, {3, -2, 3}, {-7, 5, 3}, {12, 9, 3}, {-16, -11, 3}, {1, -1, 0}, {2, 1, 1}};
  Scene s;
  Gray a(s.cut(0, 0), kW, kH);
  for (const Case& c : cases) {
    Gray b(s.cut(c.sx, c.sy), kW, kH);
    float out[2 * kPoints];
    float err[kPoints];
    MUInt8 st[kPoints];
    ASSERT_EQ(VELBROcmCalcOpticalFlowPyrLK(0, a.img, b.img, nullptr, nullptr, kStarts, out, kPoints, 15, 15,
                                           c.levels, st, err, 3, 20, 0.01f, 0),
              0);
    for (int i = 0; i < kPoints; ++i) {
      EXPECT_EQ(st[i], 1) << c.sx << "," << c.sy;
      // For shift (3, -2) the first point (40, 30) must be found near (37, 32).
      EXPECT_NEAR(out[2 * i], kStarts[2 * i] - c.sx, 0.2) << c.sx << "," << c.sy << " point " << i;
      EXPECT_NEAR(out[2 * i + 1], kStarts[2 * i + 1] - c.sy, 0.2) << c.sx << "," << c.sy << " point " << i;
      EXPECT_GE(err[i], 0.0f);
    }
  }
}

TEST(OpticalFlow, PrebuiltPyramidsGiveSameResult) {
  Scene s;
  Gray a(s.cut(0, 0), kW, kH), b(s.cut(5, -3), kW, kH);
  // The store holds only the reduced levels: 80 x 60, 40 x 30 and 20 x 15 add up to 6300 bytes,
  // which fits in 160 x 60 = 9600. The full-size level alone would need 19200.
  VELBROcmImage* pa = VELBROcmCreateImage(0, kW, kH / 2, VELBROCM_DEPTH_8U, 1);
  VELBROcmImage* pb = VELBROcmCreateImage(0, kW, kH / 2, VELBROCM_DEPTH_8U, 1);
  float first[2 * kPoints], second[2 * kPoints];
  MUInt8 st[kPoints];
  // This call has to come first, as it fills both stores; the second call declares them ready and
  // reads them.
  ASSERT_EQ(VELBROcmCalcOpticalFlowPyrLK(0, a.img, b.img, pa, pb, kStarts, first, kPoints, 15, 15, 3, st, nullptr,
                                         3, 10, 0.1f, 0),
            0);
  ASSERT_EQ(VELBROcmCalcOpticalFlowPyrLK(0, a.img, b.img, pa, pb, kStarts, second, kPoints, 15, 15, 3, st, nullptr,
                                         3, 10, 0.1f, VELBROCM_LKFLOW_PYR_A_READY | VELBROCM_LKFLOW_PYR_B_READY),
            0);
  for (int i = 0; i < 2 * kPoints; ++i) EXPECT_EQ(first[i], second[i]);
  VELBROcmReleaseImage(0, &pa);
  VELBROcmReleaseImage(0, &pb);
}

TEST(OpticalFlow, FlatRegionIsLostAndKeepsGuess) {
  // A constant image has no gradient, so the window gives nothing to solve for and each point is
  // reported lost.
  std::vector<uint8_t> flat(kW * kH, 100);
  Gray a(flat, kW, kH);
  float out[2 * kPoints];
  MUInt8 st[kPoints];
  ASSERT_EQ(VELBROcmCalcOpticalFlowPyrLK(0, a.img, a.img, nullptr, nullptr, kStarts, out, kPoints, 15, 15, 3, st,
                                         nullptr, 2, 10, 0.1f, 0),
            0);
  for (int i = 0; i < kPoints; ++i) {
    EXPECT_EQ(st[i], 0);
    EXPECT_EQ(out[2 * i], kStarts[2 * i]);
    EXPECT_EQ(out[2 * i + 1], kStarts[2 * i + 1]);
  }
  // With initial guesses the lost point keeps its guess.
  float guess[2] = {17.5f, 3.25f};
  // With this flag the output array is also an input. The guess differs from the start point (40,
  // 30), so the checks below can tell which of the two was kept.
  ASSERT_EQ(VELBROcmCalcOpticalFlowPyrLK(0, a.img, a.img, nullptr, nullptr, kStarts, guess, 1, 15, 15, 3, st, nullptr,
                                         1, 10, 0.1f, VELBROCM_LKFLOW_INITIAL_GUESSES),
            0);
  EXPECT_EQ(st[0], 0);
  EXPECT_EQ(guess[0], 17.5f);
  EXPECT_EQ(guess[1], 3.25f);
}

TEST(OpticalFlow, HostileCoordinatesAreLostNotFatal) {
  Scene s;
  Gray a(s.cut(0, 0), kW, kH);
  // Four x, y pairs: a NaN, a huge value, a point far outside, and one just inside the
  // bottom-right corner. The last has no expected status; it only has to leave the call
  // successful.
  const float bad[] = {NAN, 5, 1e30f, -1e30f, -500, 7000, 159.9f, 119.9f};
  float out[8];
  MUInt8 st[4];
  ASSERT_EQ(VELBROcmCalcOpticalFlowPyrLK(0, a.img, a.img, nullptr, nullptr, bad, out, 4, 15, 15, 3, st, nullptr, 3,
                                         10, 0.1f, 0),
            0);
  // A bad point costs only its own status, not the return code of the whole call.
  EXPECT_EQ(st[0], 0);
  EXPECT_EQ(st[1], 0);
  EXPECT_EQ(st[2], 0);
}

TEST(OpticalFlow, ArgumentCodes) {
  Scene s;
  Gray a(s.cut(0, 0), kW, kH);
  Gray small(std::vector<uint8_t>(80 * 60, 1), 80, 60);
  VELBROcmImage* c3 = VELBROcmCreateImage(0, kW, kH, VELBROCM_DEPTH_8U, 3);
  VELBROcmImage* tinyStore = VELBROcmCreateImage(0, kW, 10, VELBROCM_DEPTH_8U, 1);
  float out[2];
  MUInt8 st[1];
  // Starts from a valid call and lets each line below spoil one argument. The second pyramid store
  // is always null.
  auto call = [&](const void* A, const void* B, void* pa, const float* f, float* o, MInt32 n, MInt32 win,
                  MInt32 levels, MInt32 crit, MUInt32 flags) {
    return VELBROcmCalcOpticalFlowPyrLK(0, A, B, pa, nullptr, f, o, n, win, win, levels, st, nullptr, crit, 10, 0.1f,
                                        flags);
  };
  EXPECT_EQ(call(nullptr, a.img, nullptr, kStarts, out, 1, 15, 3, 3, 0), VELBROCM_NULLPTR);
  EXPECT_EQ(call(c3, a.img, nullptr, kStarts, out, 1, 15, 3, 3, 0), VELBROCM_BADFORMAT);
  EXPECT_EQ(call(a.img, small.img, nullptr, kStarts, out, 1, 15, 3, 3, 0), VELBROCM_SIZEMISMATCH);
  // The store offers 160 x 10 = 1600 bytes, too few for the 6300 that three levels need.
  EXPECT_EQ(call(a.img, a.img, tinyStore, kStarts, out, 1, 15, 3, 3, 0), VELBROCM_BADARG);
  EXPECT_EQ(call(a.img, a.img, nullptr, nullptr, out, 1, 15, 3, 3, 0), VELBROCM_NULLPTR);
  EXPECT_EQ(call(a.img, a.img, nullptr, kStarts, out, 1, 1, 3, 3, 0), VELBROCM_BADSIZE);
  EXPECT_EQ(call(a.img, a.img, nullptr, kStarts, out, 1, 15, 3, 3, 8), VELBROCM_BADFLAG);
  EXPECT_EQ(call(a.img, a.img, nullptr, kStarts, out, 0, 15, 3, 3, 0), VELBROCM_BADRANGE);
  // The flag says the first pyramid is ready, but no store is passed, so there is nothing to read.
  EXPECT_EQ(call(a.img, a.img, nullptr, kStarts, out, 1, 15, 3, 3, VELBROCM_LKFLOW_PYR_A_READY), VELBROCM_BADFLAG);
  EXPECT_EQ(call(a.img, a.img, nullptr, kStarts, out, 1, 15, -1, 3, 0), VELBROCM_BADRANGE);
  EXPECT_EQ(call(a.img, a.img, nullptr, kStarts, out, 1, 15, 3, 4, 0), VELBROCM_BADFLAG);
  VELBROcmReleaseImage(0, &c3);
  VELBROcmReleaseImage(0, &tinyStore);
}

TEST(SubPix, Q14Samples) {
  // 2 x 2 source; the centre of a 1 x 1 patch at (0.5, 0.25) mixes the four
  // pixels with Q14 weights; outside positions replicate the edges.
  const MUInt8 src[4] = {0, 100, 200, 40};
  MInt32 out[4];
  ASSERT_EQ(icmGetRectSubPix_8u32f_C1R(src, 2, 2, 2, out, 4, 1, 1, 0.5f, 0.25f), 0);
  // In Q14, 0.5 is 8192 and 0.25 is 4096, so d = 2048. The four weights are 6144, 6144, 2048 and
  // 2048, which add up to 16384, and the sample is 1105920, or 67.5 in Q14.
  const int fx = 8192, fy = 4096, d = (fx * fy) >> 14;
  EXPECT_EQ(out[0], (16384 - fy - (fx - d)) * 0 + (fx - d) * 100 + (fy - d) * 200 + d * 40);
  // The centre (5, 5) lies wholly outside, so all four samples repeat the last pixel, 40. The
  // destination step is in bytes: 8 for two values.
  ASSERT_EQ(icmGetRectSubPix_8u32f_C1R(src, 2, 2, 2, out, 8, 2, 2, 5.0f, 5.0f), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 40 * 16384);
  // A patch reaching past the top-left edge samples the replicated edge:
  // position (-0.5, -0.5) reads pixel (0, 0) alone, (0.5, 0.5) the mean.
  ASSERT_EQ(icmGetRectSubPix_8u32f_C1R(src, 2, 2, 2, out, 8, 2, 2, 0.0f, 0.0f), 0);
  MInt32 edge[9];
  // Around (0.5, 0.5) a 3 x 3 patch samples at -0.5, 0.5 and 1.5 on each axis, so only the middle
  // sample mixes all four pixels, each with weight 4096.
  ASSERT_EQ(icmGetRectSubPix_8u32f_C1R(src, 2, 2, 2, edge, 12, 3, 3, 0.5f, 0.5f), 0);
  EXPECT_EQ(edge[0], 0);
  EXPECT_EQ(edge[4], (0 + 100 + 200 + 40) * 4096);
  EXPECT_EQ(edge[1], (0 + 100) * 8192);  // (0.5, -0.5): top row replicated
  EXPECT_EQ(VELBROOX_Mul(3 << 14, 5 << 14), 15 << 14);
  EXPECT_EQ(VELBROOX_Mul(-8192, 8192), -4096);
  // The product is far beyond 32 bits, so the multiplication must be carried out in 64 bits before
  // the shift brings it back into range.
  EXPECT_EQ(VELBROOX_Mul((1 << 27) + 12345, 16383), int((int64_t((1 << 27) + 12345) * 16383) >> 14));
}

}  // namespace
