// Scan integrals, pyramid levels and the crop integral.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "facedetect/facedetect.h"

namespace {

// Integral rows of the detector's width, with the two scratch rows.
struct Integrals {
  MInt32 w, h;
  std::vector<MUInt16> s16;
  std::vector<MInt32> sq;
  // Of the h + 3 rows, h + 1 hold the integral, whose row 0 and column 0 are the empty sums, and
  // two are scratch. The nonzero fills make a border cell that was not written show up as a wrong
  // sum.
  Integrals(MInt32 w_, MInt32 h_) : w(w_), h(h_), s16(size_t(FD_INTEGRAL_ROW) * (h_ + 3), 0xABCD),
                                    sq(size_t(FD_INTEGRAL_ROW) * (h_ + 3), 7) {}
  // Steps are in bytes, hence the factors 2 and 4. Without squares a null pointer is passed and
  // `sq` keeps its fill, so atSq means nothing after such a build.
  void build(const std::vector<MUInt8>& px, bool withSq) {
    iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(px.data(), w, s16.data(), FD_INTEGRAL_ROW * 2,
                                                  withSq ? sq.data() : nullptr, FD_INTEGRAL_ROW * 4, w, h);
  }
  // Sum of the x by y pixels at the top left, pixel (x, y) itself excluded, modulo 65536.
  MUInt32 at16(MInt32 x, MInt32 y) const { return s16[size_t(y) * FD_INTEGRAL_ROW + x]; }
  MUInt32 atSq(MInt32 x, MInt32 y) const { return MUInt32(sq[size_t(y) * FD_INTEGRAL_ROW + x]); }
};

TEST(FdIntegral, SinglePixelAndWrap) {
  Integrals a(1, 1);
  a.build({200}, true);
  EXPECT_EQ(a.at16(1, 1), 200u);
  EXPECT_EQ(a.atSq(1, 1), 40000u);
  EXPECT_EQ(a.at16(0, 1) + a.at16(1, 0) + a.atSq(0, 1) + a.atSq(1, 0), 0u);

  Integrals b(300, 300);
  b.build(std::vector<MUInt8>(300 * 300, 255), true);
  // 300 x 300 x 255 = 22950000, which is 350 x 65536 + 12400: the 16-bit entry keeps only the
  // remainder.
  EXPECT_EQ(b.at16(300, 300), 12400u);
  // Wrapped corners still give an exact box sum as long as the box itself stays below 65536. A 16
  // x 16 box of 255 just does (65280); 17 x 17 would give 73695 and lose its top bit. The mask is
  // needed because the subtraction runs in 32 bits.
  const MUInt32 box = (b.at16(116, 216) - b.at16(100, 216) - b.at16(116, 200) + b.at16(100, 200)) & 0xFFFF;
  EXPECT_EQ(box, 65280u);
}

TEST(FdIntegral, MatchesDirectSums) {
  for (MInt32 h : {5, 6}) {
    const MInt32 w = 37;
    std::mt19937 rng(h);
    std::vector<MUInt8> px(size_t(w) * h);
    for (auto& p : px) p = MUInt8(rng());
    for (bool withSq : {true, false}) {
      Integrals a(w, h);
      a.build(px, withSq);
      for (MInt32 y = 0; y <= h; y++)
        for (MInt32 x = 0; x <= w; x++) {
          MUInt32 s = 0, q = 0;
          // Direct sums over the same half-open ranges; for x or y of 0 they are 0, which checks
          // the border as well.
          for (MInt32 yy = 0; yy < y; yy++)
            for (MInt32 xx = 0; xx < x; xx++) {
              s += px[size_t(yy) * w + xx];
              q += px[size_t(yy) * w + xx] * px[size_t(yy) * w + xx];
            }
          // A sum here is at most 37 x 6 x 255 = 56610, so the mask never bites; wrapping is
          // covered by the 300 x 300 case above.
          ASSERT_EQ(a.at16(x, y), s & 0xFFFF) << x << "," << y;
          if (withSq) {
            ASSERT_EQ(a.atSq(x, y), q);
          }
        }
    }
  }
}

// Pixels whose block passes the image keep their bytes: their block has no
// integral entries, and the 16-bit image ends right after its scratch rows.
TEST(FdPyramid, LevelsAndSkippedEdge) {
  const MInt32 w = 20, h = 12;
  std::vector<MUInt8> px(size_t(w) * h, 255);
  px[0] = 10; px[1] = 11; px[w] = 12; px[w + 1] = 14;
  MemManager* m = fpry_ryCreateMemManager(1 << 16, 0);
  std::vector<MUInt16> s16(size_t(w + 1) * (h + 3));
  ImageHeader* sum = fpry_ryCreateImageHeader(w + 1, h + 3, FD_DEPTH_16S, 1, s16.data(), m);
  // The rows in `s16` are packed, 21 entries or 42 bytes apart, and the header's step has to say
  // so: it is used both to write the integral and to describe it to the pyramid.
  sum->widthStep = (w + 1) * 2;
  iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(px.data(), w, s16.data(), sum->widthStep, nullptr, 0, w, h);
  for (MInt32 k = 1; k <= 3; k++) {
    ImageHeader* lv = fpry_ryCreateImage(w, h, FD_DEPTH_8U, 1, m);
    // The fill marks pixels the level leaves alone. No block average in this image equals 0x5A by
    // design of the check: skipped pixels are told apart by position below.
    std::memset(lv->imageData, 0x5A, size_t(lv->widthStep) * h);
    fpry_ComputeimgpyramidbasedonIntegral(lv, sum, w, h, k, 0, 0);
    const MInt32 s = 1 << k;
    for (MInt32 y = 0; y < h; y++)
      for (MInt32 x = 0; x < w; x++) {
        const MUInt8 got = lv->imageData[size_t(y) * lv->widthStep + x];
        // A level keeps the image's size, and each pixel averages the 2^k square that starts at
        // it. For k = 3 the last full block starts at column 12, row 4.
        if (x + s > w || y + s > h) {
          ASSERT_EQ(got, 0x5A) << k << ":" << x << "," << y;
          continue;
        }
        MInt32 t = 0;
        for (MInt32 yy = 0; yy < s; yy++)
          for (MInt32 xx = 0; xx < s; xx++) t += px[size_t(y + yy) * w + x + xx];
        ASSERT_EQ(got, t >> (2 * k)) << k << ":" << x << "," << y;
      }
    if (k == 1) {
      // (10 + 11 + 12 + 14) >> 2 = 47 >> 2 = 11: the average is cut off, where rounding would give
      // 12.
      EXPECT_EQ(lv->imageData[0], 11);
    }
    if (k == 3) {
      EXPECT_EQ(lv->imageData[9], 255);
    }
  }
  fpry_ryDestroyMemManager(&m);
}

// The crop's integrals are written only into images of the shapes they
// need: the sum one larger than the crop each way in 32 bits; the squared
// sum, when given, 32 bits and at least that large (a larger image gets it
// in its corner). Any other shape leaves both images as they were.
TEST(FdIntegral, CropIntegralChecksShapes) {
  MemManager* m = fpry_ryCreateMemManager(1 << 17, 0);
  ImageHeader* crop = fpry_ryCreateImage(50, 50, FD_DEPTH_8U, 1, m);
  for (MInt32 y = 0; y < 50; y++)
    for (MInt32 x = 0; x < 50; x++) crop->imageData[y * crop->widthStep + x] = MUInt8(x + 3 * y);
  // Direct sums of the top-left x by y pixels.
  auto sum = [](MInt32 x, MInt32 y, bool squares) {
    // Repeats the pixel formula x + 3 * y used to fill the crop; the two must change together. The
    // largest pixel is 49 + 147 = 196, so no byte wraps.
    MInt64 t = 0;
    for (MInt32 yy = 0; yy < y; yy++)
      for (MInt32 xx = 0; xx < x; xx++) t += squares ? (xx + 3 * yy) * (xx + 3 * yy) : xx + 3 * yy;
    return MInt32(t);
  };
  auto at = [](const ImageHeader* i, MInt32 x, MInt32 y) {
    // The step counts bytes, so the row offset is added before the cast to 32-bit entries.
    return reinterpret_cast<const MInt32*>(i->imageData + y * i->widthStep)[x];
  };
  auto untouched = [](const ImageHeader* i, MUInt8 v) {
    // Compares whole rows, padding included, so the fill must cover widthStep x height bytes too.
    for (MInt32 k = 0; k < i->widthStep * i->height; k++)
      if (i->imageData[k] != v) return false;
    return true;
  };
  struct Shape {
    MInt32 w, h;
    MUInt32 depth;
  };
  // `sq` is created in every case but passed only if `withSq` is set; otherwise it must come out
  // unchanged.
  struct Case {
    Shape sum;
    bool withSq;
    Shape sq;
    bool written;
  };
  const Shape sum51{51, 51, FD_DEPTH_32S};
  const Case cases[] = {
      {{50, 50, FD_DEPTH_32S}, true, sum51, false},  // sum of the crop's size
      {{51, 50, FD_DEPTH_32S}, false, sum51, false},
      {{51, 51, FD_DEPTH_16S}, false, sum51, false},  // sum not 32-bit
      {sum51, true, {50, 51, FD_DEPTH_32S}, false},   // squared sum too small
      {sum51, true, {51, 51, FD_DEPTH_8U}, false},    // squared sum not 32-bit
      {sum51, false, sum51, true},
      {sum51, true, sum51, true},
      {sum51, true, {60, 56, FD_DEPTH_32S}, true},  // a larger squared sum: its corner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sum.w << "x" << c.sum.h << " " << c.withSq << " " << c.sq.w << "x" << c.sq.h);
    // The eight cases together need over 170000 bytes of pixels, more than the manager's 131072,
    // so each starts from a rewound manager and has to make and fill its crop again.
    fpry_ryRewindMemManager(m);
    crop = fpry_ryCreateImage(50, 50, FD_DEPTH_8U, 1, m);
    for (MInt32 y = 0; y < 50; y++)
      for (MInt32 x = 0; x < 50; x++) crop->imageData[y * crop->widthStep + x] = MUInt8(x + 3 * y);
    ImageHeader* s = fpry_ryCreateImage(c.sum.w, c.sum.h, c.sum.depth, 1, m);
    ImageHeader* q = fpry_ryCreateImage(c.sq.w, c.sq.h, c.sq.depth, 1, m);
    ASSERT_TRUE(s && q);
    std::memset(s->imageData, 0x11, size_t(s->widthStep) * s->height);
    std::memset(q->imageData, 0x22, size_t(q->widthStep) * q->height);
    fpry_ryIntegral_smallrect(crop, s, c.withSq ? q : nullptr);
    if (!c.written) {
      // Both images are checked whichever one has the wrong shape: a bad squared sum must also
      // keep the plain sum from being written.
      EXPECT_TRUE(untouched(s, 0x11));
      EXPECT_TRUE(untouched(q, 0x22));
      continue;
    }
    for (MInt32 y = 0; y <= 50; y += 5)
      for (MInt32 x = 0; x <= 50; x += 5) {
        ASSERT_EQ(at(s, x, y), sum(x, y, false)) << x << "," << y;
        if (c.withSq) {
          ASSERT_EQ(at(q, x, y), sum(x, y, true)) << x << "," << y;
        }
      }
    EXPECT_EQ(at(s, 50, 50), sum(50, 50, false));
    if (!c.withSq) {
      EXPECT_TRUE(untouched(q, 0x22));
    } else {
      EXPECT_EQ(at(q, 50, 50), sum(50, 50, true));
      // Beyond the corner the squared sum keeps its bytes.
      for (MInt32 y = 0; y < q->height; y++)
        for (MInt32 x = 0; x < q->width; x++)
          if (x > 50 || y > 50) {
            // Four fill bytes make one 32-bit entry. Only the 60 x 56 case has entries here, in
            // columns 51 to 59 and rows 51 to 55.
            ASSERT_EQ(MUInt32(at(q, x, y)), 0x22222222u) << x << "," << y;
          }
    }
  }
  fpry_ryDestroyMemManager(&m);
}

TEST(FdResize, AreaAveraging) {
  MemManager* m = fpry_ryCreateMemManager(1 << 16, 0);
  ImageHeader* src = fpry_ryCreateImage(12, 8, FD_DEPTH_8U, 1, m);
  // The last pixel, 11 * 19 + 7 * 7 = 258, is stored as 2, so the expected averages below are
  // taken from the stored bytes and not from the formula.
  for (MInt32 y = 0; y < 8; y++)
    for (MInt32 x = 0; x < 12; x++) src->imageData[y * src->widthStep + x] = MUInt8(x * 19 + y * 7);
  ImageHeader* sum = fpry_ryCreateImage(13, 9, FD_DEPTH_32S, 1, m);
  // The resize is handed this integral, so it must be filled first; 13 x 9 is the one-larger shape
  // that the call requires.
  fpry_ryIntegral_smallrect(src, sum, nullptr);
  ImageHeader* dst = fpry_ryCreateImage(6, 4, FD_DEPTH_8U, 1, m);
  std::vector<MInt32> edges(7);
  ryResize_area(edges.data(), src, dst, sum, 12, 8, 6, 4);
  EXPECT_EQ(edges[1], 256);
  for (MInt32 y = 0; y < 4; y++)
    for (MInt32 x = 0; x < 6; x++) {
      MInt32 t = 0;
      for (MInt32 yy = 0; yy < 2; yy++)
        for (MInt32 xx = 0; xx < 2; xx++) t += src->imageData[(2 * y + yy) * src->widthStep + 2 * x + xx];
      // The first block is (0 + 19 + 7 + 26) / 4 = 13. Every block sums to a multiple of 4, so the
      // result does not depend on rounding.
      ASSERT_EQ(dst->imageData[y * dst->widthStep + x], t / 4) << x << "," << y;
    }
  // A factor of 1.5: a pixel and a half each way, weights by area.
  ImageHeader* d2 = fpry_ryCreateImage(8, 5, FD_DEPTH_8U, 1, m);
  // This call passes no edge array, so the resize must also work without one.
  ryResize_area(nullptr, src, d2, sum, 12, 8, 8, 5);
  const double want = (src->imageData[0] + 0.5 * src->imageData[1] + 0.5 * src->imageData[src->widthStep] +
                       0.25 * src->imageData[src->widthStep + 1]) / 2.25;
  // The expected value is 19.5 / 2.25, about 8.67; the tolerance lets both 8 and 9 pass.
  EXPECT_NEAR(d2->imageData[0], want, 1.0);
  fpry_ryDestroyMemManager(&m);
}

}  // namespace
