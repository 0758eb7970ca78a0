// Pyramid reduction, strip filters and corner detection of the tracker's
// image operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "burst_synth.h"
#include "engine/cmarray.h"
#include "engine/cmimgproc.h"

namespace {

// A single bright pixel shows the kernel weights: an output sample is
// (weight x 255 + 128) >> 8 with weight = k(dx) k(dy), k = 1, 4, 6, 4, 1
// and the mirror folding taps at the edges.
TEST(PyrDown, ImpulseWeights) {
  // (impulse x, y, output x, y, horizontal weight, vertical weight),
  // mirrored taps added where they land.
  struct Row {
    int px, py, ox, oy, wx, wy;
  };
  const Row rows[] = {
      {4, 4, 2, 2, 6, 6}, {3, 4, 1, 2, 4, 6}, {3, 3, 1, 1, 4, 4}, {1, 0, 0, 0, 8, 6},
      {2, 0, 0, 0, 2, 6}, {7, 7, 3, 3, 4, 4}, {6, 7, 3, 3, 7, 4}, {0, 0, 0, 0, 6, 6},
  };
  for (const Row& r : rows) {
    std::vector<MUInt8> src(64, 0), dst(16, 0xEE);
    src[r.py * 8 + r.px] = 255;
    ASSERT_EQ(VELBROicmPyrDown_Gauss5x5_8u_C1R(src.data(), 8, dst.data(), 4, 8, 8, nullptr), 0);
    EXPECT_EQ(dst[r.oy * 4 + r.ox], (r.wx * r.wy * 255 + 128) >> 8) << r.px << "," << r.py;
  }
}

TEST(PyrDown, TwoTapAndOddBorder) {
  // 2 x 2: the plain mean, (8 (a + b + c + d) + 16) >> 5.
  const MUInt8 tiny[4] = {10, 20, 30, 41};
  MUInt8 out = 0;
  ASSERT_EQ(VELBROicmPyrDown_Gauss5x5_8u_C1R(tiny, 2, &out, 1, 2, 2, nullptr), 0);
  EXPECT_EQ(out, (8 * 101 + 16) >> 5);
  // A constant 7 x 5 source gives a constant 4 x 3 result, border included.
  std::vector<MUInt8> src(35, 90), dst(12, 0);
  ASSERT_EQ(VELBROicmPyrDown_Gauss5x5_8u_C1R(src.data(), 7, dst.data(), 4, 7, 5, nullptr), 0);
  ASSERT_EQ(VELBROicmPyrDownBorder_8u_C1R(src.data(), 7, 7, 5, dst.data(), 4), 0);
  for (MUInt8 v : dst) EXPECT_EQ(v, 90);
}

TEST(PyrDown, BufSize) {
  MInt32 size = -7;
  EXPECT_EQ(VELBROicmPyrDownGetBufSize_Gauss5x5_C1R(100, 60, 1, &size), 0);
  EXPECT_EQ(size, 4800);
  EXPECT_EQ(VELBROicmPyrDownGetBufSize_Gauss5x5_C1R(40, 60, 14, &size), 0);
  EXPECT_EQ(size, 5760);
  size = -7;
  EXPECT_EQ(VELBROicmPyrDownGetBufSize_Gauss5x5_C1R(101, 60, 1, &size), VELBROCM_BADSIZE);
  EXPECT_EQ(size, -7);
  EXPECT_EQ(VELBROicmPyrDownGetBufSize_Gauss5x5_C1R(100, 60, 3, &size), VELBROCM_BADARG);
  EXPECT_EQ(VELBROicmPyrDownGetBufSize_Gauss5x5_C1R(100, 60, 1, nullptr), VELBROCM_NULLPTR);
}

TEST(Sobel, InitCodes) {
  struct Case {
    MInt32 aperture, dx, dy, rc;
  };
  const Case cases[] = {
      {3, 1, 0, 0},  {3, 0, 1, 0},  {5, 2, 0, 0},  {-1, 1, 0, 0}, {1, 1, 0, 0},
      {2, 1, 0, VELBROCM_BADRANGE}, {3, 3, 0, VELBROCM_BADRANGE}, {-1, 1, 1, VELBROCM_BADRANGE},
      {1, 1, 1, VELBROCM_BADARG},
  };
  for (const Case& c : cases) {
    VELBROicmFilterState* st = nullptr;
    EXPECT_EQ(VELBROicmSobelInitAlloc(0, 16, VELBROICM_16S, c.aperture, c.dx, c.dy, &st), c.rc)
        << c.aperture << " " << c.dx << " " << c.dy;
    EXPECT_EQ(VELBROicmFilterFree(0, &st), 0);
    EXPECT_EQ(st, nullptr);
  }
  EXPECT_EQ(VELBROicmSobelInitAlloc(0, 16, VELBROICM_16S, 3, 1, 0, nullptr), VELBROCM_NULLPTR);
  EXPECT_EQ(VELBROicmFilterFree(0, nullptr), VELBROCM_NULLPTR);
}

TEST(Sobel, RampAndReplicatedEdges) {
  // Horizontal ramp 3x: interior gx = 2 x 3 x (1 + 2 + 1) = 24, edge
  // columns see a replicated neighbour: 12; gy = 0 everywhere.
  const int w = 9, h = 5;
  std::vector<MUInt8> src(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src[y * w + x] = MUInt8(3 * x);
  VELBROicmFilterState *sx = nullptr, *sy = nullptr;
  ASSERT_EQ(VELBROicmSobelInitAlloc(0, w, VELBROICM_16S, 3, 1, 0, &sx), 0);
  ASSERT_EQ(VELBROicmSobelInitAlloc(0, w, VELBROICM_16S, 3, 0, 1, &sy), 0);
  std::vector<MInt16> gx(w * h), gy(w * h);
  ASSERT_EQ(VELBROicmSobel_8u16s_C1R(src.data(), w, gx.data(), 2 * w, {w, h}, sx, 3), 0);
  ASSERT_EQ(VELBROicmSobel_8u16s_C1R(src.data(), w, gy.data(), 2 * w, {w, h}, sy, 3), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(gx[y * w + x], (x == 0 || x == w - 1) ? 12 : 24);
      EXPECT_EQ(gy[y * w + x], 0);
    }
  VELBROicmFilterFree(0, &sx);
  VELBROicmFilterFree(0, &sy);
}

// Strips (first, middle..., last) give the same result as one pass.
TEST(StripFilters, StripsMatchWholeImage) {
  const int w = 37, h = 29;
  synth::Plane p = synth::TexturedBase(w, h, 1.0, 99);
  const std::vector<int> splits[] = {{10, 9, 9, 1}, {1, 1, 27}, {5, 24}, {28, 1}, {3, 3, 3, 3, 3, 3, 3, 3, 3, 2}};
  VELBROicmFilterState* sob = nullptr;
  VELBROicmFilterState* box = nullptr;
  ASSERT_EQ(VELBROicmSobelInitAlloc(0, w, VELBROICM_16S, 3, 0, 1, &sob), 0);
  ASSERT_EQ(VELBROicmBlurInitAlloc(0, w, VELBROICM_32S, 3, 3, &box), 0);
  std::vector<MInt16> whole(w * h), strips(w * h);
  std::vector<MInt32> vals(3 * w * h), boxWhole(3 * w * h), boxStrips(3 * w * h);
  for (int i = 0; i < 3 * w * h; ++i) vals[i] = int(p.px[i / 3]) * (i % 3 + 1) - 300;
  ASSERT_EQ(VELBROicmSobel_8u16s_C1R(p.px.data(), w, whole.data(), 2 * w, {w, h}, sob, 3), 0);
  ASSERT_EQ(VELBROicmBlur_32s_CnR(vals.data(), 12 * w, boxWhole.data(), 12 * w, {w, h}, box, 3), 0);
  for (const auto& split : splits) {
    int y = 0;
    for (size_t s = 0; s < split.size(); ++s) {
      const MInt32 stage = s == 0 ? 1 : (s + 1 == split.size() ? 2 : 4);
      const int n = split[s];
      ASSERT_EQ(VELBROicmSobel_8u16s_C1R(p.px.data() + y * w, w, strips.data() + y * w, 2 * w, {w, n}, sob, stage), 0);
      ASSERT_EQ(VELBROicmBlur_32s_CnR(vals.data() + 3 * y * w, 12 * w, boxStrips.data() + 3 * y * w, 12 * w, {w, n}, box, stage), 0);
      y += n;
    }
    ASSERT_EQ(y, h);
    EXPECT_EQ(strips, whole) << split.size();
    EXPECT_EQ(boxStrips, boxWhole) << split.size();
  }
  // A box sum of a constant is 9 times it everywhere, edges included.
  std::vector<MInt32> ones(3 * w * h, 1), sums(3 * w * h);
  ASSERT_EQ(VELBROicmBlur_32s_CnR(ones.data(), 12 * w, sums.data(), 12 * w, {w, h}, box, 3), 0);
  for (MInt32 v : sums) ASSERT_EQ(v, 9);
  box->scale = 2.0f;
  EXPECT_EQ(VELBROicmBlur_32s_CnR(ones.data(), 12 * w, sums.data(), 12 * w, {w, h}, box, 3), VELBROCM_BADSCALE);
  VELBROicmFilterFree(0, &sob);
  VELBROicmFilterFree(0, &box);
}

struct Gray {
  VELBROcmImage* img;
  explicit Gray(int w, int h, MUInt8 fill = 0) : img(VELBROcmCreateImage(0, w, h, VELBROCM_DEPTH_8U, 1)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img->imageData[y * img->widthStep + x] = fill;
  }
  ~Gray() { VELBROcmReleaseImage(0, &img); }
  void rect(int x0, int y0, int x1, int y1, MUInt8 v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) img->imageData[y * img->widthStep + x] = v;
  }
};

TEST(Corners, FlatImageHasNone) {
  Gray g(40, 30, 128);
  float pts[20];
  MInt32 n = 10;
  EXPECT_EQ(VELBROcmGoodFeaturesToTrack(0, g.img, pts, &n, 0.01f, 3), 0);
  EXPECT_EQ(n, 0);
}

TEST(Corners, SquareCornersStrongestFirstAndSpaced) {
  Gray g(60, 50, 20);
  g.rect(15, 12, 40, 35, 220);
  float pts[40];
  MInt32 n = 20;
  ASSERT_EQ(VELBROcmGoodFeaturesToTrack(0, g.img, pts, &n, 0.01f, 10), 0);
  ASSERT_EQ(n, 4);  // the four corners of the square, 10 pixels apart at least
  for (int i = 0; i < n; ++i) {
    const float x = pts[2 * i], y = pts[2 * i + 1];
    const bool nearCorner = (std::abs(x - 15) <= 2 || std::abs(x - 39) <= 2) && (std::abs(y - 12) <= 2 || std::abs(y - 34) <= 2);
    EXPECT_TRUE(nearCorner) << x << "," << y;
    for (int j = 0; j < i; ++j) {
      const float dx = x - pts[2 * j], dy = y - pts[2 * j + 1];
      EXPECT_GE(dx * dx + dy * dy, 100.0f);
    }
  }
  // A requested count of 2 stops after two corners.
  n = 2;
  ASSERT_EQ(VELBROcmGoodFeaturesToTrack(0, g.img, pts, &n, 0.01f, 10), 0);
  EXPECT_EQ(n, 2);
  // A huge minimum distance keeps only the strongest.
  n = 20;
  ASSERT_EQ(VELBROcmGoodFeaturesToTrack(0, g.img, pts, &n, 0.01f, 1000), 0);
  EXPECT_EQ(n, 1);
}

TEST(Corners, BorderNeverYieldsCorner) {
  // A square in the top-left corner of the image: its strongest response
  // would sit on the image border.
  Gray g(30, 30, 10);
  g.rect(0, 0, 12, 12, 240);
  float pts[200];
  MInt32 n = 100;
  ASSERT_EQ(VELBROcmGoodFeaturesToTrack(0, g.img, pts, &n, 0.0f, 0), 0);
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) {
    EXPECT_GE(pts[2 * i], 1.0f);
    EXPECT_LE(pts[2 * i], 28.0f);
    EXPECT_GE(pts[2 * i + 1], 1.0f);
    EXPECT_LE(pts[2 * i + 1], 28.0f);
  }
}

TEST(Corners, ExactMinimumDistanceIsKept) {
  // Two identical isolated dots 8 pixels apart: at minimum distance 8 both
  // are kept, at 9 only one.
  Gray g(40, 20, 0);
  g.rect(10, 10, 11, 11, 255);
  g.rect(18, 10, 19, 11, 255);
  float pts[400];
  MInt32 n = 200;
  ASSERT_EQ(VELBROcmGoodFeaturesToTrack(0, g.img, pts, &n, 0.5f, 8), 0);
  EXPECT_EQ(n, 2);
  n = 200;
  ASSERT_EQ(VELBROcmGoodFeaturesToTrack(0, g.img, pts, &n, 0.5f, 9), 0);
  EXPECT_EQ(n, 1);
}

TEST(Corners, Errors) {
  Gray g(20, 20, 0);
  float pts[4];
  MInt32 n = 2;
  EXPECT_EQ(VELBROcmGoodFeaturesToTrack(0, nullptr, pts, &n, 0.01f, 1), VELBROCM_NULLPTR);
  EXPECT_EQ(n, 2);  // left as it was
  EXPECT_EQ(VELBROcmGoodFeaturesToTrack(0, g.img, nullptr, &n, 0.01f, 1), VELBROCM_NULLPTR);
  n = 0;
  EXPECT_EQ(VELBROcmGoodFeaturesToTrack(0, g.img, pts, &n, 0.01f, 1), VELBROCM_BADARG);
  VELBROcmImage* c3 = VELBROcmCreateImage(0, 20, 20, VELBROCM_DEPTH_8U, 3);
  n = 2;
  EXPECT_EQ(VELBROcmGoodFeaturesToTrack(0, c3, pts, &n, 0.01f, 1), VELBROCM_BADCHANNEL);
  VELBROcmReleaseImage(0, &c3);
  // A pool too small for the response map.
  static MUInt8 buf[1024];
  MMemContext pool = MMemMgrCreate(buf, sizeof(buf));
  n = 2;
  EXPECT_EQ(VELBROcmGoodFeaturesToTrack(pool, g.img, pts, &n, 0.01f, 1), VELBROCM_NULLPTR);
  EXPECT_EQ(n, 0);
  MMemMgrDestroy(pool);
}

}  // namespace
