// Box filter modes against a plain window mean, the 16-bit twin, and the
// luminance transfer's delta, band and core maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/GeneralAlgorithm.h"
#include "engine/ImageBase.h"
#include "hand_engine.h"

namespace {

// Rounded mean of the edge-replicated window, as the filter defines it.
template <typename T>
MInt32 plainMean(const std::vector<T>& m, int W, int H, int x, int y, int r) {
  // 64 bits leave room for the product with the reciprocal, and the sign carries the negative
  // values of the 16-bit maps.
  MInt64 s = 0;
  for (int j = -r; j <= r; ++j)
    for (int i = -r; i <= r; ++i)
      s += m[size_t(std::clamp(y + j, 0, H - 1)) * W + std::clamp(x + i, 0, W - 1)];
  // Fixed point with 16 fraction bits; 32768 is one half, so the shift rounds to the nearest
  // integer. The filter has to use the same reciprocal and rounding, because the tests compare for
  // equality.
  return MInt32((s * VELBRO_BoxReciprocal(r) + 32768) >> 16);
}

// Each value is 65536 / (2r + 1)^2 rounded to nearest: radius 1 gives 65536 / 9 = 7281.8, so 7282,
// and radius 12 gives 65536 / 625 = 104.9, so 105.
TEST(BoxBlur, Reciprocals) {
  struct Case { MInt32 r, inv; };
  for (const Case c : {Case{0, 65536}, Case{1, 7282}, Case{2, 2621}, Case{6, 388}, Case{12, 105}})
    EXPECT_EQ(VELBRO_BoxReciprocal(c.r), c.inv) << c.r;
}

// The rounded reciprocal must not shift a flat map. Radius 12 is the tightest: 625 * 105 = 65625
// slightly exceeds 65536, so 255 becomes 255.35, which still rounds to 255. The 25-pixel window is
// also larger than the 23 x 9 map, so edge pixels repeat on both sides.
TEST(BoxBlur, ConstantMapUnchangedAtEveryRadius) {
  for (MInt32 r : {1, 2, 6, 12})
    for (MUInt8 v : {MUInt8(0), MUInt8(1), MUInt8(128), MUInt8(255)}) {
      std::vector<MUInt8> m(size_t(23) * 9, v);
      ASSERT_EQ(VELBRO_BoxBlur(0, nullptr, m.data(), 23, 9, r, 1), 0);
      for (MUInt8 x : m) ASSERT_EQ(x, v) << r;
    }
}

TEST(BoxBlur, ModesMatchAPlainWindowMean) {
  std::mt19937 rng(123);
  for (int trial = 0; trial < 12; ++trial) {
    const int W = 5 + int(rng() % 30), H = 3 + int(rng() % 20);
    std::vector<MUInt8> m(size_t(W) * H);
    // Half the pixels are 0 and a sixth each are 1 and 255, so that tags, solid pixels and
    // thresholds meet often; the fixed seed repeats the same maps on every run.
    for (auto& v : m) {
      const unsigned k = rng() % 6;
      v = k == 0 ? 1 : k == 1 ? 255 : k == 2 ? MUInt8(rng()) : 0;
    }
    for (MInt32 r : {1, 2, 6, 12})
      for (MInt32 mode : {0, 1, 2, 3}) {
        auto got = m;
        ASSERT_EQ(VELBRO_BoxBlur(0, nullptr, got.data(), W, H, r, mode), 0);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            const MUInt8 old = m[size_t(y) * W + x];
            // Taken from the untouched copy m: although the filter works in place, no pixel may
            // see a neighbour's new value.
            const MInt32 mean = plainMean(m, W, H, x, y, r);
            MUInt8 want = old;
            // The rounded mean decides, not the presence of a set pixel. A lone 255 at radius 12
            // gives 255 * 105 + 32768 = 59543, below 65536, so the mean is 0 and nothing grows.
            if (mode == 0 && mean > 0) want = 255;
            if (mode == 1) want = MUInt8(mean);
            // The tag test comes first: a pixel of 1 goes to 0 even where the mean would make it
            // 255.
            if (mode == 2) want = old == 1 ? 0 : (mean > 1 ? 255 : old);
            // Only nearly solid windows survive: at radius 1 a single 0 among nine pixels of 255
            // already lowers the mean to 227, and the result is 0.
            if (mode == 3) want = old == 1 ? 0 : (mean > 250 ? 255 : 0);
            ASSERT_EQ(got[size_t(y) * W + x], want) << "r " << r << " mode " << mode << " at " << x << "," << y;
          }
      }
  }
}

TEST(BoxBlur, GrowthAndTagRemoval) {
  // Mode 0, radius 2: the 5 x 5 window round one 255 pixel becomes 255.
  std::vector<MUInt8> m(size_t(11) * 11, 0);
  m[5 * 11 + 5] = 255;
  ASSERT_EQ(VELBRO_BoxBlur(0, nullptr, m.data(), 11, 11, 2, 0), 0);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 11; ++x)
      EXPECT_EQ(m[size_t(y) * 11 + x], (std::abs(x - 5) <= 2 && std::abs(y - 5) <= 2) ? 255 : 0);
  // Mode 2: a value-1 tag inside a dense region goes.
  std::vector<MUInt8> d(size_t(9) * 9, 255);
  d[4 * 9 + 4] = 1;
  ASSERT_EQ(VELBRO_BoxBlur(0, nullptr, d.data(), 9, 9, 1, 2), 0);
  EXPECT_EQ(d[4 * 9 + 4], 0);
  EXPECT_EQ(d[4 * 9 + 3], 255);
}

TEST(BoxBlur, TableFromTheMemoryBlock) {
  VELBRO_ENGINE e{};
  e.lSmallWidth = 41;  // odd: the table still starts on an 8-byte boundary
  e.lSmallHeight = 30;
  VELBRO_MEMBLOCK b{};
  ASSERT_EQ(VELBRO_CreateMemBlock(&e, &b), 0);
  std::vector<MUInt8> m(size_t(41) * 30, 0), want;
  m[100] = 255;
  want = m;
  ASSERT_EQ(VELBRO_BoxBlur(0, nullptr, want.data(), 41, 30, 12, 1), 0);
  ASSERT_EQ(VELBRO_BoxBlur(0, &b, m.data(), 41, 30, 12, 1), 0);
  EXPECT_EQ(m, want);
  EXPECT_EQ(b.lUsed, 41 * 30);
  // A block without room: 4 and the map unchanged.
  MInt32 mark = 0;
  // Leaves 64 bytes free, too few for the table of a 1230-pixel map. The mark is what hands this
  // piece back before the block is freed.
  ASSERT_NE(VELBRO_MemBlockTake(&b, b.lCapacity - b.lUsed - 64, &mark), nullptr);
  auto before = m;
  EXPECT_EQ(VELBRO_BoxBlur(0, &b, m.data(), 41, 30, 12, 1), 4);
  EXPECT_EQ(m, before);
  VELBRO_MemBlockGive(&b, mark);
  VELBRO_FreeMemBlock(&e, &b);
  EXPECT_EQ(VELBRO_BoxBlur(0, nullptr, nullptr, 4, 4, 1, 1), 2);
}

// Signed values from -16 to 16, the range the luminance delta is clamped to. The last argument is
// 0, yet the expected result is the plain mean, not the growth that mode 0 gives on bytes.
TEST(BoxBlur, SixteenBitTwin) {
  std::mt19937 rng(9);
  const int W = 19, H = 13;
  std::vector<MInt16> m(size_t(W) * H);
  for (auto& v : m) v = MInt16(int(rng() % 33) - 16);
  for (MInt32 r : {1, 12}) {
    auto got = m;
    ASSERT_EQ(VELBRO_BoxBlur16(0, got.data(), W, H, r, 0), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(got[size_t(y) * W + x], plainMean(m, W, H, x, y, r));
  }
}

// Owns a flat luma image for its scope; the chroma planes are left unset, so tests may rely on
// luma only.
struct Small {
  ORTL_OFFSCREEN* im = nullptr;
  Small(int w, int h, MUInt8 y) {
    EXPECT_EQ(VELBROCreateImage_WUN(&im, w, h, ORTL_PAF_I444, 0), 0);
    std::memset(im->planes[0], y, size_t(im->pitch[0]) * h);
  }
  ~Small() { VELBROFreeImage_WUN(&im, 0); }
};

TEST(LumTransfer, DeltaIsClampedBeforeSmoothing) {
  HandEngine h(32, 24, 1, {{MRECT{0, 0, 4, 4}}});
  Small res(32, 24, 200), frame(32, 24, 100);
  std::vector<MUInt8> table(256);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = MUInt8(i);
  // 99 lies outside the clamp range of -16 to 16, so an entry the call skipped would show. The
  // rectangle passed is empty, yet the whole map has to be filled.
  std::vector<MInt16> delta(size_t(32) * 24, 99);
  ASSERT_EQ(VELBRO_LumDelta(&h.e, nullptr, delta.data(), res.im, frame.im, MRECT{}, table.data()), 0);
  for (MInt16 d : delta) ASSERT_EQ(d, 16);
  // Through the table: 200 - table[100] = -50 counts as -16.
  table[100] = 250;
  ASSERT_EQ(VELBRO_LumDelta(&h.e, nullptr, delta.data(), res.im, frame.im, MRECT{}, table.data()), 0);
  for (MInt16 d : delta) ASSERT_EQ(d, -16);
}

TEST(LumTransfer, BandAndCoreMaps) {
  const int W = 100, H = 100;
  for (const MInt32 ratio : {4, 8}) {
    // The expected blur radius, in small-map pixels, halves once the ratio exceeds 7. The map
    // stays 100 x 100 for both ratios, so the same coordinates serve both.
    const MInt32 rr = ratio <= 7 ? 12 : 6;
    HandEngine h(W * ratio, H * ratio, ratio, {{MRECT{0, 0, 4, 4}}});
    std::vector<MUInt8> band(size_t(W) * H), core(size_t(W) * H);
    h.e.pBandWeight = band.data();
    h.e.pCoreMap = core.data();
    for (int y = 20; y < 80; ++y)
      for (int x = 20; x < 80; ++x) h.mask[size_t(y) * W + x] = 255;
    // An empty rectangle: the mask blurred twice, no core.
    ASSERT_EQ(VELBRO_LumTransformRegion(&h.e, MRECT{0, 0, 0, 0}), 0);
    auto twice = h.mask;
    VELBRO_BoxBlur(0, nullptr, twice.data(), W, H, rr, 1);
    VELBRO_BoxBlur(0, nullptr, twice.data(), W, H, rr, 1);
    EXPECT_EQ(band, twice) << ratio;
    EXPECT_EQ(std::count(core.begin(), core.end(), 0), W * H);
    // The whole map: the core keeps mask pixels about 2 rr inside the edge.
    ASSERT_EQ(VELBRO_LumTransformRegion(&h.e, MRECT{0, 0, W, H}), 0);
    EXPECT_EQ(core[size_t(50) * W + 50], 255);
    // Column 38 is 18 inside the edge at 20: beyond 2 * 6 = 12, so in the core, but short of 2 *
    // 12 = 24.
    EXPECT_EQ(core[size_t(50) * W + 38], rr == 6 ? 255 : 0) << ratio;  // 18 inside
    EXPECT_EQ(core[size_t(50) * W + 10], 0);
    EXPECT_EQ(band[size_t(50) * W + 19], 255);  // the band just outside the mask
    EXPECT_GT(band[size_t(50) * W + 20], 0);    // inside it keeps the blurred value
    // With the empty rectangle this pixel held 255, being 30 inside the edge and out of reach of
    // both blurs; here the core drops out of the band.
    EXPECT_EQ(band[size_t(50) * W + 50], 0);
  }
}

TEST(LumTransfer, ForRegionRunsBothSteps) {
  HandEngine h(64, 48, 2, {{MRECT{0, 0, 4, 4}}, {MRECT{0, 0, 4, 4}}});
  Small res(32, 24, 120), f1(32, 24, 100), f0(32, 24, 120);
  std::vector<MUInt8> table(256);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = MUInt8(i);
  std::vector<MUInt8*> tables = {table.data(), table.data()};
  std::vector<ORTL_OFFSCREEN*> smalls = {f0.im, f1.im};
  std::vector<MInt16> delta(size_t(32) * 24);
  std::vector<MUInt8> band(size_t(32) * 24), core(size_t(32) * 24);
  h.e.pSmallResult = res.im;
  h.e.ppSmallImages = smalls.data();
  h.e.ppLumTables = tables.data();
  h.e.pLumDelta = delta.data();
  h.e.pBandWeight = band.data();
  h.e.pCoreMap = core.data();
  ASSERT_EQ(VELBRO_LumTransformForRegion(&h.e, MRECT{0, 0, 64, 48}, 1), 0);
  // Frame 1 gives 120 - 100 = 20, clamped to 16. Frame 0 has the result's own luma and would give
  // 0, so this also proves which frame was read.
  EXPECT_EQ(delta[0], 16);
  // The engine has two frames, so index 2 is the first one past the end and is refused with 2.
  EXPECT_EQ(VELBRO_LumTransformForRegion(&h.e, MRECT{0, 0, 64, 48}, 2), 2);
}

}  // namespace
