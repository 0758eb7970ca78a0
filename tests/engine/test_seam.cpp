// Graph-cut seam: edge capacities, outlines, the fill, the clipped boxes and
// the region-restricted variant and blur measures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/ImageBase.h"
#include "engine/seam.h"

namespace {

struct Image {
  ORTL_OFFSCREEN* im = nullptr;
  Image(MInt32 w, MInt32 h, const std::function<MUInt8(int, int, int)>& f) {
    EXPECT_EQ(VELBROCreateImage_WUN(&im, w, h, ORTL_PAF_I444, 0), 0);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im->planes[c][y * im->pitch[c] + x] = f(c, x, y);
  }
  ~Image() { VELBROFreeImage_WUN(&im, 0); }
};

MUInt8 flat(int c, int, int) { return c == 0 ? 100 : 128; }

TEST(Seam, EdgeCapacityFigures) {
  struct Case { MUInt8 i1p, i1q, i2p, i2q; MUInt16 cap; };
  for (const Case c : {Case{100, 100, 100, 110, 2}, Case{100, 100, 110, 110, 33},
                       Case{100, 100, 100, 100, 0}}) {
    Image a(2, 1, [&](int ch, int x, int) -> MUInt8 { return ch ? 128 : (x ? c.i1q : c.i1p); });
    Image b(2, 1, [&](int ch, int x, int) -> MUInt8 { return ch ? 128 : (x ? c.i2q : c.i2p); });
    EXPECT_EQ(VELBRO_SeamEdgeCap(a.im, b.im, 0, 0, 1, 0), c.cap);
  }
}

std::vector<MUInt8> cut(const ORTL_OFFSCREEN* a, const ORTL_OFFSCREEN* b, MRECT face, MRECT box,
                        const std::vector<MRECT>& others, MInt32* result) {
  std::vector<MUInt8> mask(size_t(a->width) * a->height, 77);
  *result = PortionCut2(mask.data(), a, b, face.left, face.top, face.right, face.bottom, box.left,
                        box.top, box.right, box.bottom, others.empty() ? nullptr : others.data(),
                        MInt32(others.size()), 0);
  return mask;
}

TEST(Seam, IdenticalImagesKeepTheBoxInsideItsOutline) {
  Image a(50, 60, flat), b(50, 60, flat);
  MInt32 r = -1;
  const MRECT box{4, 8, 45, 55};
  const auto m = cut(a.im, b.im, MRECT{10, 20, 31, 41}, box, {}, &r);
  ASSERT_EQ(r, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 50; ++x) {
      const bool inside = x > box.left && x < box.right && y > box.top && y < box.bottom;
      ASSERT_EQ(m[size_t(y) * 50 + x], inside ? 255 : 0) << x << "," << y;
    }
}

TEST(Seam, FillStartsAtTheFaceCentre) {
  // Face (10, 20, 31, 41) in a box from (4, 8): the centre is grid node
  // (16, 22), image pixel (20, 30). Another face's outline around that one
  // pixel leaves it as the only face-side area the fill can keep.
  Image a(50, 60, flat), b(50, 60, flat);
  MInt32 r = -1;
  const auto m = cut(a.im, b.im, MRECT{10, 20, 31, 41}, MRECT{4, 8, 45, 55},
                     {MRECT{19, 29, 21, 31}}, &r);
  ASSERT_EQ(r, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(m[size_t(y) * 50 + x], (x == 20 && y == 30) ? 255 : 0) << x << "," << y;
}

TEST(Seam, FaceEqualToTheBoxCoversTheBox) {
  Image a(30, 30, flat), b(30, 30, [](int c, int x, int y) -> MUInt8 {
    return c == 0 ? MUInt8((x * 7 + y * 3) & 255) : 128;
  });
  MInt32 r = -1;
  const MRECT box{5, 6, 20, 25};
  const auto m = cut(a.im, b.im, box, box, {}, &r);
  ASSERT_EQ(r, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool inside = x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
      ASSERT_EQ(m[size_t(y) * 30 + x], inside ? 255 : 0);
    }
}

TEST(Seam, CutFollowsTheMismatch) {
  // The frame differs only in a disc round the face: the cut runs outside
  // the disc, so the mask holds the whole disc and none of the box border.
  auto disc = [](int x, int y) { return (x - 30) * (x - 30) + (y - 30) * (y - 30) <= 100; };
  Image a(60, 60, [](int c, int x, int y) -> MUInt8 { return c ? 128 : MUInt8(60 + ((x + y) & 7)); });
  Image b(60, 60, [&](int c, int x, int y) -> MUInt8 {
    return c ? 128 : MUInt8(disc(x, y) ? 200 : 60 + ((x + y) & 7));
  });
  MInt32 r = -1;
  const auto m = cut(a.im, b.im, MRECT{27, 27, 33, 33}, MRECT{10, 10, 50, 50}, {}, &r);
  ASSERT_EQ(r, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x)
      if (disc(x, y)) {
        ASSERT_EQ(m[size_t(y) * 60 + x], 255) << x << "," << y;
      }
  for (int x = 10; x <= 50; ++x) EXPECT_EQ(m[size_t(10) * 60 + x], 0);
}

// With a cost on every edge, agreeing images leave the face side at the face
// rectangle (the shortest cut round it) instead of the whole box; a
// difference round the face is still taken in whole.
TEST(Seam, BaseCostKeepsToTheFaceAndWhatDiffers) {
  const MRECT face{10, 20, 31, 41}, box{4, 8, 45, 55};
  Image a(50, 60, flat), b(50, 60, flat);
  std::vector<MUInt8> mask(50 * 60, 77);
  ASSERT_EQ(VELBRO_PortionCutTight(mask.data(), a.im, b.im, face.left, face.top, face.right, face.bottom,
                                   box.left, box.top, box.right, box.bottom, nullptr, 0, 1, 0),
            0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 50; ++x) {
      const bool inFace = x >= face.left && x <= face.right && y >= face.top && y <= face.bottom;
      ASSERT_EQ(mask[size_t(y) * 50 + x], inFace ? 255 : 0) << x << "," << y;
    }
  auto disc = [](int x, int y) { return (x - 30) * (x - 30) + (y - 30) * (y - 30) <= 100; };
  Image c(60, 60, [](int ch, int x, int y) -> MUInt8 { return ch ? 128 : MUInt8(60 + ((x + y) & 7)); });
  Image d(60, 60, [&](int ch, int x, int y) -> MUInt8 {
    return ch ? 128 : MUInt8(disc(x, y) ? 200 : 60 + ((x + y) & 7));
  });
  std::vector<MUInt8> m2(60 * 60, 77);
  ASSERT_EQ(VELBRO_PortionCutTight(m2.data(), c.im, d.im, 27, 27, 33, 33, 10, 10, 50, 50, nullptr, 0, 1, 0), 0);
  long outside = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      if (disc(x, y)) {
        ASSERT_EQ(m2[size_t(y) * 60 + x], 255) << x << "," << y;
      }
      // Beyond the disc's bounding box and a pixel round it (a cut through
      // agreeing pixels counts its edges, so any staircase inside that box
      // is as short as the disc's rim).
      if (x < 19 || x > 41 || y < 19 || y > 41) outside += m2[size_t(y) * 60 + x] != 0;
    }
  EXPECT_EQ(outside, 0);
}

TEST(Seam, BadBoxesLeaveTheMaskUntouched) {
  Image a(40, 40, flat), b(40, 40, flat);
  struct Case { MRECT face, box; MInt32 result; };
  const Case cases[] = {
      {{10, 10, 20, 20}, {30, 30, 20, 20}, 2},    // empty box
      {{10, 10, 20, 20}, {50, 50, 60, 60}, 2},    // box outside the image
      {{10, 10, 20, 20}, {-20, -20, -5, -5}, 2},  // box outside, above-left
      {{1, 1, 3, 3}, {10, 10, 30, 30}, 2},        // face outside the box
      {{25, 25, 12, 30}, {10, 10, 30, 30}, 2},    // empty face
  };
  for (const Case& c : cases) {
    MInt32 r = -1;
    const auto m = cut(a.im, b.im, c.face, c.box, {}, &r);
    EXPECT_EQ(r, c.result);
    for (MUInt8 v : m) ASSERT_EQ(v, 77);
  }
  // A box reaching past the image and a face past the box are clipped.
  MInt32 r = -1;
  const auto m = cut(a.im, b.im, MRECT{20, 20, 60, 60}, MRECT{-5, -5, 45, 45},
                     {MRECT{-10, -10, 3, 3}}, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(m[size_t(39) * 40 + 39], 255);  // the clipped face outline
  EXPECT_EQ(m[0], 0);
  // Images of different sizes or formats.
  Image c(41, 40, flat);
  cut(a.im, c.im, MRECT{10, 10, 20, 20}, MRECT{5, 5, 30, 30}, {}, &r);
  EXPECT_EQ(r, 2);
}

TEST(Seam, SmallBoxUnderManyOtherFaces) {
  // A 10 x 10 box covered by six other faces: over 280 terminal links for a
  // graph whose node list has 272 entries.
  Image a(20, 20, flat), b(20, 20, flat);
  std::vector<MRECT> others(6, MRECT{5, 5, 14, 14});
  MInt32 r = -1;
  const auto m = cut(a.im, b.im, MRECT{8, 8, 11, 11}, MRECT{5, 5, 14, 14}, others, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(m[size_t(9) * 20 + 9], 255);
  EXPECT_EQ(m[size_t(5) * 20 + 5], 0);
}

// Reference 4-connected fill.
std::vector<MUInt8> refFill(const std::vector<MUInt8>& m, int w, int h, int sx, int sy) {
  std::vector<MUInt8> out(m.size(), 0);
  if (m[size_t(sy) * w + sx] != 255) return out;
  std::vector<std::pair<int, int>> st{{sx, sy}};
  out[size_t(sy) * w + sx] = 255;
  while (!st.empty()) {
    auto [x, y] = st.back();
    st.pop_back();
    const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (auto& k : d) {
      const int nx = x + k[0], ny = y + k[1];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      const size_t i = size_t(ny) * w + nx;
      if (m[i] == 255 && !out[i]) {
        out[i] = 255;
        st.push_back({nx, ny});
      }
    }
  }
  return out;
}

TEST(Seam, FloodFillCases) {
  // Start on 0: everything cleared.
  std::vector<MUInt8> m = {255, 0, 255, 255};
  EXPECT_EQ(flood_fill(1, 0, m.data(), 2, 2, 0), 0);
  EXPECT_EQ(m, (std::vector<MUInt8>{0, 0, 0, 0}));
  // Two areas meeting at a corner: only the start's area stays.
  m = {255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255};
  EXPECT_EQ(flood_fill(3, 3, m.data(), 4, 4, 0), 0);
  EXPECT_EQ(m, (std::vector<MUInt8>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255}));
  // Combs (teeth from a spine on both sides, every other column or row) and
  // a comb of combs: the fill equals a plain fill, within its list.
  const int w = 41, h = 37;
  std::vector<std::vector<MUInt8>> shapes;
  std::vector<MUInt8> s(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s[size_t(y) * w + x] = (x % 2 == 0 || y == 0 || y == h - 1) ? 255 : 0;
  shapes.push_back(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s[size_t(y) * w + x] = (y % 2 == 0 || x == w / 2 || (x % 4 == 1 && y % 4 == 1)) ? 255 : 0;
  shapes.push_back(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s[size_t(y) * w + x] = ((x ^ y) & 1) && (x % 3) ? 0 : 255;
  shapes.push_back(s);
  for (const auto& shape : shapes)
    for (const auto& start : {std::pair{0, 0}, std::pair{w / 2, h / 2}, std::pair{w - 1, h - 1}}) {
      auto got = shape;
      ASSERT_EQ(flood_fill(start.first, start.second, got.data(), w, h, 0), 0);
      ASSERT_EQ(got, refFill(shape, w, h, start.first, start.second));
    }
}

TEST(Seam, RegionRestrictedCut) {
  Image a(40, 40, flat), b(40, 40, flat);
  std::vector<MUInt8> region(1600, 0);
  for (int y = 8; y <= 30; ++y)
    for (int x = 6; x <= 32; ++x) region[size_t(y) * 40 + x] = 255;
  std::vector<MUInt8> mask(1600, 77);
  MInt32 good = -1;
  ASSERT_EQ(PortionCut3(&good, mask.data(), region.data(), a.im, b.im, 15, 15, 22, 22, 2, 2, 36,
                        36, 0),
            0);
  EXPECT_EQ(good, 0);  // no flow, no augmenting path
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool inner = x > 6 && x < 32 && y > 8 && y < 30;
      ASSERT_EQ(mask[size_t(y) * 40 + x], inner ? 255 : 0) << x << "," << y;
    }
  EXPECT_EQ(PortionCut3(&good, mask.data(), nullptr, a.im, b.im, 15, 15, 22, 22, 2, 2, 36, 36, 0), 2);
}

TEST(Seam, FaceMaskAndGoodCut) {
  std::vector<MUInt8> buf(25, 9);
  set_face_mask(buf.data(), 11, 11, 13, 13, 10, 10, 14, 14);
  const std::vector<MUInt8> expect = {0, 0,   0,   0,   0, 0, 255, 255, 255, 0, 0, 255, 0,
                                      255, 0, 0, 255, 255, 255, 0, 0, 0,   0,   0, 0};
  EXPECT_EQ(buf, expect);
  GridGraph_2D_4C g{};
  g.flow = 5;
  g.augmentations = 3;
  EXPECT_EQ(good_GC(&g), 1);
  g.augmentations = 2;
  EXPECT_EQ(good_GC(&g), 0);
}

TEST(Seam, BlurMeasures) {
  Image ramp(8, 8, [](int c, int x, int) -> MUInt8 { return c ? 128 : MUInt8(10 * x); });
  Image constant(8, 8, flat);
  EXPECT_EQ(image_Blur_Metrics(ramp.im, 0, 0, 4, 4), 400);  // dx = 20 everywhere
  EXPECT_EQ(image_Blur_Metrics(constant.im, 0, 0, 7, 7), 0);
  EXPECT_EQ(image_Blur_Metrics(ramp.im, 0, 0, 4, 1), 0);
  Image steep(8, 8, [](int c, int x, int) -> MUInt8 { return c ? 128 : MUInt8(x > 3 ? 255 : 0); });
  EXPECT_EQ(image_Blur_Metrics(steep.im, 0, 0, 7, 7), 10000);  // capped
  EXPECT_EQ(image_Blur_Metrics_experiment(ramp.im, 0, 0, 6, 6), 100);
  EXPECT_EQ(image_Blur_Metrics_experiment(constant.im, 0, 0, 6, 6), 0);
  EXPECT_EQ(image_Blur_Metrics_experiment(ramp.im, 0, 0, 6, 1), 0);
}

}  // namespace
