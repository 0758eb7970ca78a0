// Frame difference maps: brightness measurement, thresholds, opening, size
// filter, overlaps, formats, and the variants the engine leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/DifferenceMap.h"
#include "engine/ImageBase.h"

namespace {

using Fill = std::function<MUInt8(int, int, int)>;  // plane, x, y

// Owns one test image: the constructor creates it and fills it from f, and the destructor frees
// it. Pass im to the functions under test and not the struct, because a copied struct would hold
// the same pointer and free it a second time.
struct Image {
  ORTL_OFFSCREEN* im = nullptr;
  Image(MInt32 w, MInt32 h, const Fill& f, MUInt32 format = ORTL_PAF_I444) {
    // EXPECT_ here because gtest's ASSERT_ macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(VELBROCreateImage_WUN(&im, w, h, format, 0), 0);
    if (format == ORTL_PAF_NV12) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im->planes[0][y * im->pitch[0] + x] = f(0, x, y);
      // x counts bytes here, not chroma samples: byte 6 asks f for plane 1 at column 3, byte 7 for
      // plane 2 at column 3. This way a Fill sees three planes in NV12 as it does in I444.
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x) im->planes[1][y * im->pitch[1] + x] = f(1 + (x & 1), x / 2, y);
      return;
    }
    // Other layouts than these two get their luma plane only.
    for (int c = 0; c < (format == ORTL_PAF_I444 ? 3 : 1); ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im->planes[c][y * im->pitch[c] + x] = f(c, x, y);
  }
  ~Image() { VELBROFreeImage_WUN(&im, 0); }
};

// Luma runs from 60 to 60 + 119 = 179, so the tests can add up to 60 (239 at most) without
// wrapping the byte. Chroma is a neutral 128.
MUInt8 texture(int c, int x, int y) { return c ? 128 : MUInt8(60 + (x * 7 + y * 13) % 120); }

int count255(const std::vector<MUInt8>& m) {
  int n = 0;
  for (MUInt8 v : m) n += v == 255;
  return n;
}

// Runs the two-threshold map with a luma threshold of 15. The map has b's size and starts at 9, a
// value that is neither "same" (0) nor "changed" (255), so a pixel left unwritten can be told
// apart.
std::vector<MUInt8> raw(const ORTL_OFFSCREEN* a, const ORTL_OFFSCREEN* b, int dx = 0, int dy = 0) {
  std::vector<MUInt8> m(size_t(b->width) * b->height, 9);
  CalColorDiffMapBW_Pt_2threshold_OBB(a, b, m.data(), b->width, dx, dy, 15);
  return m;
}

TEST(DifferenceMap, BrightnessAndThresholds) {
  const int W = 40, H = 30;
  Image ref(W, H, texture);
  struct Case {
    const char* what;
    Fill frame;
    int changed;
  };
  // Changes a 4 x 2 block only: dl is added to luma, du to the first chroma plane. Eight pixels
  // out of 40 x 30 move the mean luma by just 16 * 8 / 1200, about 0.1, so the block stands out
  // against the overall brightness.
  auto patch = [](int dl, int du) -> Fill {
    return [=](int c, int x, int y) -> MUInt8 {
      const bool in = x >= 10 && x < 14 && y >= 10 && y < 12;  // 8 pixels
      if (c == 0) return MUInt8(texture(0, x, y) + (in ? dl : 0));
      return MUInt8(128 + (in && c == 1 ? du : 0));
    };
  };
  // Both limits are exclusive: 15 in luma and 5 in chroma still count as equal, 16 and 6 do not.
  // An even shift of 20 is taken as a brightness change and marks nothing. In "far apart" every
  // pixel is over 100 off in luma and 72 in chroma, and the expected map is still empty.
  const Case cases[] = {
      {"identical", texture, 0},
      {"20 brighter", [](int c, int x, int y) -> MUInt8 { return MUInt8(texture(c, x, y) + (c ? 0 : 20)); }, 0},
      {"far apart", [](int c, int x, int y) -> MUInt8 { return c ? 200 : MUInt8(texture(0, x, y) > 120 ? 20 : 250); }, 0},
      {"luma 15", patch(15, 0), 0},
      {"luma 16", patch(16, 0), 8},
      {"chroma 5", patch(0, 5), 0},
      {"chroma 6", patch(0, 6), 8},
  };
  for (const Case& c : cases) {
    Image f(W, H, c.frame);
    EXPECT_EQ(count255(raw(f.im, ref.im)), c.changed) << c.what;
  }
}

TEST(DifferenceMap, OverlapOffsetsAndFormats) {
  Image a(20, 10, texture), b(20, 10, [](int c, int, int) -> MUInt8 { return c ? 200 : 90; });
  EXPECT_GT(count255(raw(a.im, b.im)), 0);
  // A shift of 20 on images 20 wide leaves no common column. The loop below checks that the map is
  // then written with zeros, since untouched bytes would still read 9.
  const auto m = raw(a.im, b.im, 20, 0);
  EXPECT_EQ(count255(m), 0);
  for (MUInt8 v : m) EXPECT_EQ(v, 0);
  EXPECT_EQ(count255(raw(a.im, b.im, 21, 0)), 0);
  Image c(20, 10, texture, ORTL_PAF_I420), d(20, 10, [](int, int, int) -> MUInt8 { return 99; },
                                            ORTL_PAF_I420);
  EXPECT_EQ(count255(raw(c.im, d.im)), 0);
  MRECT ra, rb;
  // A's pixel (x, y) pairs with B's (x - 3, y + 2), so both rectangles are 17 x 8: A loses its
  // three left columns and two bottom rows, B its three right columns and two top rows. The 11
  // rows of the next offset exceed the height of 10 and give error 2.
  const MInt32 off[2] = {3, -2};
  EXPECT_EQ(CalOverlap(&ra, &rb, 20, 10, off), 0);
  EXPECT_EQ((std::vector<int>{ra.left, ra.top, ra.right, ra.bottom, rb.left, rb.top, rb.right, rb.bottom}),
            (std::vector<int>{3, 0, 20, 8, 0, 2, 17, 10}));
  const MInt32 far[2] = {0, 11};
  EXPECT_EQ(CalOverlap(&ra, &rb, 20, 10, far), 2);
  // With an offset, changes land at B's position.
  Image e(20, 10, texture);
  // B shows A moved by two columns, so the offset (2, 0) lines them up. The bump at B's (5, 5)
  // faces A's (7, 5) and must be marked at column 5. B's columns 18 and 19 have no partner in A
  // and must not be marked.
  Image g(20, 10, [](int c, int x, int y) -> MUInt8 {
    return MUInt8(texture(c, x + 2, y) + (c == 0 && x == 5 && y == 5 ? 40 : 0));
  });
  const auto shifted = raw(e.im, g.im, 2, 0);
  EXPECT_EQ(count255(shifted), 1);
  EXPECT_EQ(shifted[5 * 20 + 5], 255);
}

TEST(DifferenceMap, SemiPlanarChromaPairs) {
  // NV12: one interleaved pair per 2 x 2 block; both bytes count.
  const Fill base = [](int c, int x, int y) -> MUInt8 { return c ? 128 : MUInt8(80 + x + y); };
  Image a(16, 8, base, ORTL_PAF_NV12);
  // Raises only the second byte of the pair at chroma (3, 1), by 6, one over the limit. That pair
  // covers luma columns 6 and 7 of rows 2 and 3, hence four marked pixels.
  Image b(16, 8, [&](int c, int x, int y) -> MUInt8 {
    return MUInt8(base(c, x, y) + (c == 2 && x == 3 && y == 1 ? 6 : 0));
  }, ORTL_PAF_NV12);
  const auto m = raw(a.im, b.im);
  EXPECT_EQ(count255(m), 4);
  for (int y = 2; y < 4; ++y)
    for (int x = 6; x < 8; ++x) EXPECT_EQ(m[size_t(y) * 16 + x], 255);
}

TEST(DifferenceMap, ErosionAndDilation) {
  std::vector<MUInt8> full(6 * 5, 255);
  // A full map stays full: positions outside the image do not count as zeros, so erosion does not
  // eat in from the border.
  Erode_OBB(full.data(), 6, 6, 5);
  EXPECT_EQ(count255(full), 30);
  // The mark grows into its four direct neighbours and not diagonally: 5 pixels from (2, 2), but 3
  // from either corner, where two neighbours fall outside.
  for (const auto& at : {std::pair{2, 2}, std::pair{0, 0}, std::pair{5, 4}}) {
    std::vector<MUInt8> one(6 * 5, 0);
    one[size_t(at.second) * 6 + at.first] = 255;
    Dilate_OBB(one.data(), 6, 6, 5);
    int expect = 1;
    for (auto [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
      const int x = at.first + dx, y = at.second + dy;
      if (x >= 0 && y >= 0 && x < 6 && y < 5) {
        ++expect;
        EXPECT_EQ(one[size_t(y) * 6 + x], 255);
      }
    }
    EXPECT_EQ(count255(one), expect);
  }
  // Random 0/255 maps against a copy-based erosion and dilation.
  std::mt19937 rng(75);
  for (int trial = 0; trial < 20; ++trial) {
    // Widths run from 2 to 301 and heights from 2 to 10, so narrow, flat and odd-sized maps all
    // come up.
    const int w = 2 + int(rng() % 300), h = 2 + int(rng() % 9);
    std::vector<MUInt8> m(size_t(w) * h);
    for (auto& v : m) v = rng() % 3 ? 255 : 0;
    for (bool erode : {true, false}) {
      std::vector<MUInt8> want = m, got = m;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const MUInt8 c = m[size_t(y) * w + x];
          bool hit = false;
          for (auto [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < w && ny < h)
              hit = hit || m[size_t(ny) * w + nx] == (erode ? 0 : 255);
          }
          // Neighbours are read from m and results go to want, so a pixel changed in this pass
          // cannot affect the next one. The functions under test work in place and must give the
          // same result.
          if (hit && c == (erode ? 255 : 0)) want[size_t(y) * w + x] = erode ? 0 : 255;
        }
      if (erode)
        Erode_OBB(got.data(), w, w, h);
      else
        Dilate_OBB(got.data(), w, w, h);
      ASSERT_EQ(got, want) << trial << (erode ? " erode" : " dilate");
    }
  }
  // A corner is decided from the old map too: (1, 0) sets (2, 0), whose mark
  // must not reach the corner (3, 0).
  std::vector<MUInt8> edge(4 * 3, 0);
  edge[1] = 255;
  Dilate_OBB(edge.data(), 4, 4, 3);
  EXPECT_EQ(edge[2], 255);
  EXPECT_EQ(edge[3], 0);
}

TEST(DifferenceMap, OpeningAndSizeFilter) {
  const int W = 64, H = 48;
  Image ref(W, H, texture);
  struct Case { int x0, y0, w, h, opened, kept; };
  // Two erosions take 2 pixels off each side, and two dilations grow a diamond of radius 2 back.
  // 12 x 12 shrinks to 8 x 8 and returns as 64 + 4 * 8 * 2 + 4 = 132, without its full corners. 7
  // x 7 shrinks to 3 x 3 and returns as 9 + 24 + 4 = 37, which the size filter then drops. 4 x 15
  // is only 4 wide and vanishes.
  const Case cases[] = {{10, 10, 12, 12, 132, 132}, {30, 20, 7, 7, 37, 0}, {5, 30, 4, 15, 0, 0}};
  for (const Case& c : cases) {
    // Only chroma changes, by 72; luma stays equal, so the chroma test alone has to find the
    // block.
    Image f(W, H, [&](int ch, int x, int y) -> MUInt8 {
      const bool in = x >= c.x0 && x < c.x0 + c.w && y >= c.y0 && y < c.y0 + c.h;
      return ch ? MUInt8(in ? 200 : 128) : texture(0, x, y);
    });
    auto m = raw(f.im, ref.im);
    ASSERT_EQ(count255(m), c.w * c.h);
    for (int i = 0; i < 2; ++i) Erode_OBB(m.data(), W, W, H);
    for (int i = 0; i < 2; ++i) Dilate_OBB(m.data(), W, W, H);
    EXPECT_EQ(count255(m), c.opened) << c.w << "x" << c.h;

    TRegionLabel label{};
    ASSERT_NE(VELBROTRegionLabel_Init(0, &label, 0, 0, W, H, W, H, 500), nullptr);
    std::vector<MUInt8> map(size_t(W) * H, 7);
    const MInt32 off[2] = {0, 0};
    EXPECT_EQ(VELBROGetFrameDiffMap_Optimized(0, nullptr, &label, f.im, ref.im, map.data(), off), 0);
    EXPECT_EQ(count255(map), c.kept);
    EXPECT_EQ(label.count, c.kept ? 1 : 0);
    // The label object must agree with the map: the one region kept carries label 1 on exactly the
    // pixels that are 255.
    for (size_t i = 0; i < map.size(); ++i) ASSERT_EQ(map[i] == 255, label.labelMap[i] == 1);
    VELBROTRegionLabel_Clear(0, &label);
  }
}

TEST(DifferenceMap, LabelObjectOfAnotherSizeGivesZeros) {
  // The left half differs by 72 in chroma, 512 pixels in all, so the empty map expected below does
  // not come from equal images.
  Image a(32, 32, texture), b(32, 32, [](int c, int x, int y) -> MUInt8 {
    return c ? MUInt8(x < 16 ? 200 : 128) : texture(0, x, y);
  });
  TRegionLabel label{};
  ASSERT_NE(VELBROTRegionLabel_Init(0, &label, 0, 0, 16, 16, 16, 16, 500), nullptr);
  std::vector<MUInt8> map(32 * 32, 7);
  const MInt32 off[2] = {0, 0};
  EXPECT_EQ(VELBROGetFrameDiffMap_Optimized(0, nullptr, &label, a.im, b.im, map.data(), off), 0);
  EXPECT_EQ(count255(map), 0);
  VELBROTRegionLabel_Clear(0, &label);
}

TEST(DifferenceMap, LumaAndColourVariants) {
  Image a(8, 4, [](int c, int x, int) -> MUInt8 { return c ? 128 : MUInt8(100 + x); });
  // Two separate changes: column 1 is 6 off in the first chroma plane in all four rows, and pixel
  // (6, 2) is 30 brighter. Luma-only variants may see just the second; the colour variant sees 1 +
  // 4 pixels.
  Image b(8, 4, [](int c, int x, int y) -> MUInt8 {
    return c ? MUInt8(c == 1 && x == 1 ? 134 : 128) : MUInt8(100 + x + (x == 6 && y == 2 ? 30 : 0));
  });
  const MRECT whole{0, 0, 8, 4};
  const MPOINT o{0, 0};
  std::vector<MUInt8> m(32, 9);
  CalDiffMapBW_OBB(a.im, b.im, m.data(), 8, &whole, &o, 15);
  EXPECT_EQ(count255(m), 1);
  EXPECT_EQ(m[2 * 8 + 6], 255);
  // Refilled so that the 255 left by the previous call cannot satisfy the next check.
  std::fill(m.begin(), m.end(), 9);
  CalDiffMapBW_Pt_OBB(a.im, b.im, m.data(), 8, 0, 0, 15);
  EXPECT_EQ(m[2 * 8 + 6], 255);
  // Colour, one pass: the luma change and the chroma difference of 6.
  EXPECT_EQ(CalColorDiffMap_OBB(a.im, b.im, m.data(), 8, &whole, &o, 15, 0), 0);
  EXPECT_EQ(count255(m), 1 + 4);
  // Mean offset and raw difference values.
  MInt32 offs[2] = {-1, -1};
  CalColorDiffMapBW_OBB(offs, a.im, b.im, m.data(), 8, &whole, &o, 15);
  EXPECT_EQ(offs[0], 0);  // sum difference 30 over 32 pixels: 0
  EXPECT_EQ(offs[1], 0);
  EXPECT_EQ(m[2 * 8 + 6], 30);
  EXPECT_EQ(m[0 * 8 + 1], 0);  // chroma change, luma difference 0
  // An offset of 8 on images 8 wide leaves no overlap, which this variant reports as -1000 in the
  // first offset.
  CalColorDiffMapBW_Pt_OBB(offs, a.im, b.im, m.data(), 8, 8, 0, 15);
  EXPECT_EQ(offs[0], -1000);
  // Half resolution: block sums 4 x 51 apart and more give 255.
  Image c(6, 4, [](int ch, int x, int) -> MUInt8 { return ch ? 128 : MUInt8(x < 2 ? 151 : 100); });
  Image d(6, 4, [](int ch, int, int) -> MUInt8 { return ch ? 128 : 100; });
  const MRECT r6{0, 0, 6, 4};
  std::vector<MUInt8> half(6, 9);
  // Each 2 x 2 block becomes one output cell, so 6 x 4 gives 3 x 2. The bright columns 0 and 1
  // fill the first cell of both rows, at indexes 0 and 3.
  CalDiffMapBWDownSample_OBB(c.im, d.im, half.data(), &r6, &o);
  EXPECT_EQ(half, (std::vector<MUInt8>{255, 0, 0, 255, 0, 0}));
  // Packed 4:2:2: luma at byte 1 for UYVY.
  ORTL_OFFSCREEN p{}, q{};
  // Four pixels of two bytes each. The sole difference is byte 3, the luma of pixel 1; reading the
  // even bytes as luma would compare 128 with 128 and find nothing.
  MUInt8 pb[8] = {128, 10, 128, 10, 128, 10, 128, 10}, qb[8] = {128, 10, 128, 90, 128, 10, 128, 10};
  MUInt8* pp[3] = {pb, nullptr, nullptr};
  MUInt8* qp[3] = {qb, nullptr, nullptr};
  const MInt32 pitches[3] = {8, 0, 0};
  VELBROSetImage_WUN(&p, 4, 1, ORTL_PAF_UYVY, pp, pitches);
  VELBROSetImage_WUN(&q, 4, 1, ORTL_PAF_UYVY, qp, pitches);
  const MRECT r4{0, 0, 4, 1};
  std::vector<MUInt8> m4(4, 9);
  CalDiffMapBW_OBB(&p, &q, m4.data(), 4, &r4, &o, 15);
  EXPECT_EQ(m4, (std::vector<MUInt8>{0, 255, 0, 0}));
}

TEST(DifferenceMap, AdaptiveThresholdAndHelpers) {
  Image a(16, 16, texture), b(16, 16, [](int c, int x, int y) -> MUInt8 {
    return MUInt8(texture(c, x, y) + (c == 0 && x < 4 && y < 4 ? 60 : 0));
  });
  const MRECT whole{0, 0, 16, 16};
  // mo places the output inside the larger map: image pixel (0, 0) lands at column 2, row 1. The 4
  // x 4 bright block therefore ends at column 5, and column 6 must be 0.
  const MPOINT o{0, 0}, mo{2, 1};
  std::vector<MUInt8> m(size_t(20) * 18, 9);
  EXPECT_EQ(CalColorDiffMapBW_AdaptiveThre_OBB(a.im, b.im, m.data(), 20, &whole, &o, &mo, 0), 0);
  EXPECT_EQ(count255(m), 16);
  EXPECT_EQ(m[size_t(1) * 20 + 2], 255);
  EXPECT_EQ(m[size_t(1) * 20 + 6], 0);

  MInt32 hist[8] = {0, 0, 0, 0, 0, 0, 1, 1};
  double work[8];
  EXPECT_EQ(GetBestThreshold(hist, work, 8), 0u);  // deviation 0.5 at most
  MInt32 spread[8] = {1, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(GetBestThreshold(spread, work, 8), 3u);  // 3.5 for the whole range

  MRECT ra, rb;
  const MInt32 off[2] = {3, 2};
  // The expected rb is ra moved back by the offset: 33 - 3 = 30 and 1 - 2 = -1. With the last
  // argument 1, ra's left and right sides are both 3 higher, 36 and 40.
  CreateCompareRect_OBB(40, 30, off, 38, 5, 10, 8, &ra, &rb, 0);
  EXPECT_EQ((std::vector<int>{ra.left, ra.top, ra.right, ra.bottom}), (std::vector<int>{33, 1, 37, 9}));
  EXPECT_EQ((std::vector<int>{rb.left, rb.top, rb.right, rb.bottom}), (std::vector<int>{30, -1, 34, 7}));
  CreateCompareRect_OBB(40, 30, off, 38, 5, 10, 8, &ra, &rb, 1);
  EXPECT_EQ((std::vector<int>{ra.left, ra.right}), (std::vector<int>{36, 40}));
  EXPECT_EQ(CompensateBrightness(), 2);

  std::vector<MUInt8> d = {0, 10, 20, 0};
  // 15 matches the mean of the nonzero values, (10 + 20) / 2. It is not a cut-off: 10 lies below
  // it and still becomes 255.
  EXPECT_EQ(BinalizeDiff(d.data(), 2, 2), 15);
  EXPECT_EQ(d, (std::vector<MUInt8>{0, 255, 255, 0}));
  const std::vector<MUInt8> diff = {30, 60, 90, 0}, mask = {1, 1, 0, 1};
  // Averages under the mask only: (30 + 60 + 0) / 3 = 30. The 90 is left out, while the masked
  // zero still counts in the divisor.
  EXPECT_EQ(GetAvgDiffValue(diff.data(), mask.data(), 2, 2), 30);

  struct Case { MRECT rect; MPOINT origin; MInt32 result; MRECT out; };
  // The accepted rectangle grows by the margins 2 and 3 on each side, from {10, 10, 20, 20} to {8,
  // 7, 22, 23}. The refused ones lie at the left, right, top and bottom edge of the 50 x 40 image,
  // and each edge has its own code.
  const Case cases[] = {
      {{10, 10, 20, 20}, {5, 5}, 0, {8, 7, 22, 23}},
      {{0, 0, 1, 1}, {5, 5}, -1, {}},
      {{49, 10, 50, 20}, {-5, 0}, -2, {}},
      {{10, 0, 20, 0}, {0, 5}, -4, {}},
      {{10, 39, 20, 40}, {0, -5}, -3, {}},
  };
  for (const Case& c : cases) {
    // The call changes the rectangle in place, so it gets a copy of the case's.
    MRECT r = c.rect, rel{};
    EXPECT_EQ(VELBROGetCopyRect(&r, 50, 40, &rel, &c.origin, 2, 3), c.result);
    if (c.result == 0) {
      EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
                (std::vector<int>{c.out.left, c.out.top, c.out.right, c.out.bottom}));
      // The origin moves out with the grown left side: 5 - 2 = 3.
      EXPECT_EQ(rel.left, 3);
    }
  }
}

}  // namespace
