// The plain converters: figures of their arithmetic, their sampling and
// edge rules, and that none writes outside the rectangle it is given.
#include <cmath>
#include <initializer_list>
#include <utility>

#include "pp_test_util.h"

using namespace pptest;

namespace {

MUInt16 px(Plane& p, MInt32 x, MInt32 y) {
  MUInt16 v;
  std::memcpy(&v, p.row(y) + 2 * x, 2);
  return v;
}

MPP_HANDLE* make(MUInt32 dst, MInt32 dw, MInt32 dh, MUInt32 src, MInt32 sw, MInt32 sh,
                 MPP_PARAM p) {
  MPP_HANDLE* h = nullptr;
  EXPECT_EQ(MPPCreate(ptr(fmt(dst, dw, dh)), ptr(fmt(src, sw, sh)), &p, &h), MPP_OK);
  return h;
}

MPP_PARAM dithered(MInt32 interpolation = 0) {
  MPP_PARAM p = param(3);
  p.dither = 1;
  p.interpolation = interpolation;
  return p;
}

TEST(PlainConverters, I420ToRgb565Figures) {
  const struct {
    MUInt8 y, u, v;
    MUInt16 first;
  } cases[] = {{128, 128, 128, 0x8430}, {0, 128, 128, 0x0000}, {255, 128, 128, 0xFFFF}};
  for (const auto& c : cases) {
    MPP_HANDLE* h = make(kRGB565, 4, 2, kI420, 4, 2, dithered());
    I420 src(4, 2, c.y, c.u, c.v);
    Plane out(8, 2);
    MUInt8* dp[3] = {out.data(), nullptr, nullptr};
    const MInt32 pitch[3] = {8, 0, 0};
    ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
    EXPECT_EQ(px(out, 0, 0), c.first) << int(c.y);
    EXPECT_EQ(px(out, 0, 1), c.first);
    EXPECT_TRUE(out.guardsIntact());
    MPPDestroy(h);
  }
}

TEST(PlainConverters, PackedYuvToRgb565Figures) {
  const struct {
    MUInt8 y, u, v;
    MUInt16 mask, want;
  } cases[] = {{0, 128, 100, 0xF800, 0x0000}, {255, 128, 128, 0xFFFF, 0xFFFF}};
  for (const auto& c : cases) {
    MPP_HANDLE* h = make(kRGB565, 2, 1, kYYUV, 2, 1, param(1));
    const MUInt8 src[4] = {c.y, c.y, c.u, c.v};
    Plane out(4, 1);
    MUInt8* dp[3] = {out.data(), nullptr, nullptr};
    const MUInt8* sp[3] = {src, nullptr, nullptr};
    const MInt32 dpitch[3] = {4, 0, 0}, spitch[3] = {4, 0, 0};
    ASSERT_EQ(MPProcess(h, dp, nullptr, dpitch, sp, spitch), MPP_OK);
    EXPECT_EQ(px(out, 1, 0) & c.mask, c.want);
    MPPDestroy(h);
  }
}

// Rows above the source window take its top row, compared as rows.
TEST(PlainConverters, ScaledRgb565RowsAboveTheWindowTakeItsTopRow) {
  MPP_PARAM p = dithered(1);
  p.srcRect[0] = 0;
  p.srcRect[1] = 4;
  p.srcRect[2] = 16;
  p.srcRect[3] = 16;
  MPP_HANDLE* h = make(kRGB565, 8, 8, kI420, 16, 16, p);
  I420 src(16, 16, 255);
  for (MInt32 y = 0; y < 4; ++y) std::memset(src.y.row(y), 0, 16);
  Plane out(16, 8);
  MUInt8* dp[3] = {out.data(), nullptr, nullptr};
  const MInt32 pitch[3] = {16, 0, 0};
  ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
  for (MInt32 y = 0; y < 3; ++y) EXPECT_EQ(px(out, 0, y), 0xFFFF) << y;
  MPPDestroy(h);
}

TEST(PlainConverters, BilinearRowsAboveTheSourceRepeatItsTopRow) {
  MPP_PARAM p = param(4);
  p.interpolation = 2;
  MPP_HANDLE* h = make(kI420, 16, 16, kI420, 8, 8, p);
  std::mt19937 rng(7);
  I420 a(8, 8), b(8, 8);
  a.y.randomise(rng);
  for (MInt32 y = 0; y < 8; ++y) std::memcpy(b.y.row(y), a.y.row(0), 8);
  I420 outA(16, 16), outB(16, 16);
  for (auto* pair : {&a, &b}) {
    I420& o = pair == &a ? outA : outB;
    MUInt8* dp[3] = {o.y.data(), o.u.data(), o.v.data()};
    ASSERT_EQ(MPProcess(h, dp, nullptr, o.pitch(), pair->p(), pair->pitch()), MPP_OK);
  }
  EXPECT_EQ(0, std::memcmp(outA.y.row(0), outB.y.row(0), 16));
  EXPECT_NE(0, std::memcmp(outA.y.row(8), outB.y.row(8), 16));
  MPPDestroy(h);
}

TEST(PlainConverters, Nv12ResampleAtOneToOneEqualsTheCopy) {
  MPP_HANDLE* h = make(kNV12, 32, 16, kI420, 32, 16, param(3));
  ASSERT_EQ(h->converter[0]->convertProc, reinterpret_cast<void*>(MC_I420_NV12_NoResample));
  std::mt19937 rng(3);
  I420 src(32, 16);
  src.y.randomise(rng);
  src.u.randomise(rng);
  src.v.randomise(rng);
  Plane y1(32, 16), uv1(32, 8), y2(32, 16), uv2(32, 8);
  MUInt8* d1[3] = {y1.data(), uv1.data(), uv1.data() + 1};
  MUInt8* d2[3] = {y2.data(), uv2.data(), uv2.data() + 1};
  const MInt32 pitch[3] = {32, 32, 32};
  ASSERT_EQ(MPProcess(h, d1, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
  const MInt32 rect[4] = {0, 0, 32, 16};
  MUInt8* sp[3] = {src.y.data(), src.u.data(), src.v.data()};
  MC_I420_NV12_Resample(rect, pitch, src.pitch(), d2, sp, h->converter[0]);
  EXPECT_EQ(y1.bytes, y2.bytes);
  EXPECT_EQ(uv1.bytes, uv2.bytes);
  // And the copy really is one: luma and interleaved chroma.
  EXPECT_EQ(y1.row(5)[7], src.y.row(5)[7]);
  EXPECT_EQ(uv1.row(3)[2 * 5], src.u.row(3)[5]);
  EXPECT_EQ(uv1.row(3)[2 * 5 + 1], src.v.row(3)[5]);
  MPPDestroy(h);
}

// The whole-frame NV21 copy with a destination pitch wider than the source's
// copies row by row (one block copy would read past the source).
TEST(PlainConverters, Nv21WholeFrameWithOtherPitch) {
  MPP_HANDLE* h = make(kNV21, 16, 8, kI420, 16, 8, param(3));
  std::vector<MUInt8> y(16 * 8), u(8 * 4), v(8 * 4);  // exactly the source's size
  for (size_t i = 0; i < y.size(); ++i) y[i] = MUInt8(i);
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = MUInt8(100 + i);
    v[i] = MUInt8(200 + i);
  }
  Plane dy(24, 8), dvu(24, 4);
  MUInt8* dp[3] = {dy.data(), dvu.data() + 1, dvu.data()};
  const MInt32 dpitch[3] = {24, 24, 24};
  const MUInt8* sp[3] = {y.data(), u.data(), v.data()};
  const MInt32 spitch[3] = {16, 8, 8};
  ASSERT_EQ(MPProcess(h, dp, nullptr, dpitch, sp, spitch), MPP_OK);
  for (MInt32 r = 0; r < 8; ++r) EXPECT_EQ(0, std::memcmp(dy.row(r), &y[size_t(r) * 16], 16)) << r;
  EXPECT_EQ(dvu.row(2)[6], v[2 * 8 + 3]);
  EXPECT_EQ(dvu.row(2)[7], u[2 * 8 + 3]);
  EXPECT_TRUE(dy.guardsIntact());
  EXPECT_TRUE(dvu.guardsIntact());
  MPPDestroy(h);
}

// Every plain converter, on a whole image and on an inner rectangle of
// whole blocks: nothing outside the destination planes changes, nor the
// bytes right of each row where the pitches (the source's and the
// destination's alike) are wider than the image.
TEST(PlainConverters, StayInsideTheirDestination) {
  struct Case {
    const char* what;
    MUInt32 dst;
    MInt32 dw, dh;
    MInt32 sw, sh;
    MInt32 mode, interpolation, orientation, dither;
    MInt32 rect[4];
  } cases[] = {
      {"rgb565 1:1", kRGB565, 34, 18, 34, 18, 3, 0, 0, 1, {2, 2, 30, 14}},
      {"rgb565 scaled", kRGB565, 22, 14, 37, 29, 3, 1, 0, 1, {2, 4, 20, 10}},
      {"nv12 1:1", kNV12, 36, 18, 36, 18, 3, 0, 0, 0, {4, 2, 32, 15}},
      {"nv12 scaled", kNV12, 20, 14, 37, 29, 3, 0, 0, 0, {4, 1, 16, 13}},
      {"nv12 90", kNV12, 24, 40, 40, 24, 3, 0, 3, 0, {4, 8, 20, 32}},
      {"nv12 270", kNV12, 24, 40, 40, 24, 3, 0, 5, 0, {4, 8, 20, 32}},
      {"nv21 1:1", kNV21, 36, 18, 36, 18, 3, 0, 0, 0, {4, 2, 32, 15}},
      {"bilinear", kI420, 40, 22, 37, 29, 4, 2, 0, 0, {8, 2, 32, 20}},
      {"bilinear 90", kI420, 24, 48, 37, 29, 4, 2, 3, 0, {8, 8, 16, 40}},
      {"bilinear 270", kI420, 24, 48, 37, 29, 4, 2, 5, 0, {8, 8, 16, 40}},
  };
  constexpr MInt32 kPad = 8;
  constexpr MUInt8 kFill = 0x5A;
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MPP_PARAM p = param(c.mode);
    p.interpolation = c.interpolation;
    p.orientation = c.orientation;
    p.dither = c.dither;
    MPP_HANDLE* h = make(c.dst, c.dw, c.dh, kI420, c.sw, c.sh, p);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->converter[0]->isPlain, 1);
    const bool rgb = c.dst == kRGB565, semi = c.dst == kNV12 || c.dst == kNV21;
    // Row bytes of the destination planes; every pitch is kPad wider.
    const MInt32 rows0 = rgb ? 2 * c.dw : c.dw, rows1 = semi ? c.dw : (c.dw + 1) / 2;
    const MInt32 rows2 = (c.dw + 1) / 2;
    Plane sy(c.sw + kPad, c.sh), su((c.sw + 1) / 2 + kPad, (c.sh + 1) / 2),
        sv((c.sw + 1) / 2 + kPad, (c.sh + 1) / 2);
    sy.randomise(rng);
    su.randomise(rng);
    sv.randomise(rng);
    const MUInt8* sp[3] = {sy.data(), su.data(), sv.data()};
    const MInt32 spitch[3] = {sy.pitch, su.pitch, sv.pitch};
    for (const MInt32* rect : {static_cast<const MInt32*>(nullptr), c.rect}) {
      Plane p0(rows0 + kPad, c.dh, kFill), p1(rows1 + kPad, (c.dh + 1) / 2, kFill),
          p2(rows2 + kPad, (c.dh + 1) / 2, kFill);
      MUInt8* dp[3] = {p0.data(), p1.data(), p2.data()};
      if (c.dst == kNV12) dp[2] = p1.data() + 1;
      if (c.dst == kNV21) {
        dp[1] = p1.data() + 1;
        dp[2] = p1.data();
      }
      const MInt32 pitch[3] = {p0.pitch, p1.pitch, semi ? p1.pitch : p2.pitch};
      ASSERT_EQ(MPProcess(h, dp, rect, pitch, sp, spitch), MPP_OK);
      EXPECT_TRUE(p0.guardsIntact());
      EXPECT_TRUE(p1.guardsIntact());
      EXPECT_TRUE(p2.guardsIntact());
      MInt32 padWritten = 0;
      for (auto [plane, bytes] : {std::pair<Plane*, MInt32>{&p0, rows0}, {&p1, rows1}, {&p2, rows2}})
        for (MInt32 y = 0; y < plane->rows; ++y)
          for (MInt32 i = bytes; i < plane->pitch; ++i) padWritten += plane->row(y)[i] != kFill;
      EXPECT_EQ(padWritten, 0);
      if (rect) {  // outside the rectangle, luma keeps its fill
        const MInt32 bpp = rgb ? 2 : 1;
        EXPECT_EQ(p0.row(rect[1] - 1)[bpp * rect[0]], kFill);
        EXPECT_EQ(p0.row(rect[3])[bpp * (rect[2] - 1)], kFill);
      }
    }
    MPPDestroy(h);
  }
}

// The YUV-to-RGB matrices by source id (R = k0 Y + k1 V - k5, G = k0 Y -
// k2 V - k4 U + k6, B = k0 Y + k3 U - k7, 16.16): BT.601 studio range (its
// own coefficients 1.1689, 1.6029, 0.8165, 2.0263, 0.3935), BT.601 full
// range as in JFIF, BT.709 studio and full range.
struct Matrix {
  MUInt32 id;
  MInt32 k[8];
};
constexpr Matrix kMatrices[] = {
    {0x50000811, {76605, 105048, 53510, 132796, 25788, 14671780, 8924535, 18223517}},
    {0x50001811, {65536, 91881, 46802, 116130, 22554, 11760828, 8877496, 14864613}},
    {0x50002811, {76605, 117952, 35062, 138982, 14031, 16323497, 5058226, 19015401}},
    {0x50003811, {65536, 103206, 30677, 121609, 12275, 13210380, 5497894, 15565901}},
};

// I420 into RGB565 with dither in 20-bit fixed point for one matrix: the
// luma term k0 Y, the U term (blue high, green low) and the V term (red
// high, green low), each 16-bit field keeping bits 12-27 of its 16.16 sum,
// with the rounding half and the clamp table's biases (512 for red and
// blue, 1152 for green, in 8-bit units) in the offsets; then the 482-byte
// clamp table and the bits each channel drops carried to the next pixel.
struct Dither565 {
  MUInt32 y, ub, b0, ug, vr, r0, vg, g0;
  MUInt8 T[482] = {};
  explicit Dither565(const MInt32 k[8])
      : y(MUInt32(k[0]) << 4), ub(MUInt32(k[3])), b0(MUInt32(32768 + (64 << 19) - k[7])),
        ug(MUInt32(-k[4]) << 4), vr(MUInt32(k[1])), r0(MUInt32(32768 + (64 << 19) - k[5])),
        vg(MUInt32(-k[2])), g0(MUInt32(k[6] + 32768 + (288 << 18))) {
    for (int i = 1; i < 160; ++i) T[i] = MUInt8(std::clamp(i - 64, 0, 31));
    for (int i = 161; i < 480; ++i) T[i] = MUInt8(std::clamp(i - 288, 0, 63));
  }
  MUInt16 pixel(MUInt32 Y, MUInt32 U, MUInt32 V, MUInt32 carry[3]) const {
    const MUInt32 l = y * Y;
    const MUInt32 ut = ((U * ub + b0) >> 12) << 16 | (U * ug) >> 16;
    const MUInt32 vt = ((V * vr + r0) >> 12) << 16 | ((V * vg + g0) << 4) >> 16;
    const MUInt32 b = ((l + ut) >> 20) + carry[0], r = ((l + vt) >> 20) + carry[2];
    const MUInt32 g = MUInt32(MInt32(l + ((ut + vt) << 16)) >> 20) + carry[1];
    carry[0] = b & 7;
    carry[1] = g & 3;
    carry[2] = r & 7;
    return MUInt16(T[r >> 3] << 11 | T[g >> 2] << 5 | T[b >> 3]);
  }
};

// BT.601 studio range gives the constants written out for it: luma 1225680
// Y; U (U 132796 + 15363683) >> 12 high, (U -412608) >> 16 low; V (V
// 105048 + 18915420) >> 12 high, ((V -53510 + 84454775) << 4) >> 16 low.
TEST(PlainConverters, StudioRangeSumsAreTheWrittenConstants) {
  const Dither565 d(kMatrices[0].k);
  EXPECT_EQ(d.y, 1225680u);
  EXPECT_EQ(d.ub, 132796u);
  EXPECT_EQ(d.b0, 15363683u);
  EXPECT_EQ(d.ug, MUInt32(-412608));
  EXPECT_EQ(d.vr, 105048u);
  EXPECT_EQ(d.r0, 18915420u);
  EXPECT_EQ(d.vg, MUInt32(-53510));
  EXPECT_EQ(d.g0, 84454775u);
}

// I420 into RGB565 with dither as the plain converters' formulas give it,
// in the matrix and range the source's id names (BT.601 and BT.709, studio
// and full): the 20-bit sums, the 482-byte clamp table, the bits each
// channel drops carried along each of a pass's two rows, from 3 (blue), 1
// (green) and 3 (red) at the call's start and on from one row pair to the
// next; the nearest source pixel, its chroma at half its column and row,
// the last destination column before the window's right edge on the
// window's last column. Every first column and row parity, equal and
// differing offsets, 1:1 and scaled.
TEST(PlainConverters, DitheredRgb565FollowsTheFormulasAtEveryFirstColumn) {
  struct Case {
    const char* what;
    MInt32 sw, sh, dw, dh, interpolation;
    MInt32 srcOffset[2], dstOffset[2];
    MInt32 rect[4];  // all 0: the whole area
    const char* choice;
  } cases[] = {
      {"1:1, whole", 24, 12, 24, 12, 0, {0, 0}, {0, 0}, {}, "MC_I420_RGB565_NoResample"},
      {"1:1, odd first column and row", 24, 12, 24, 12, 0, {0, 0}, {0, 0}, {3, 1, 15, 7},
       "MC_I420_RGB565_NoResample"},
      {"1:1, equal odd offsets", 20, 10, 20, 10, 0, {5, 3}, {5, 3}, {7, 4, 19, 12},
       "MC_I420_RGB565_NoResample"},
      {"1:1, odd source offset", 20, 10, 20, 10, 1, {3, 0}, {0, 0}, {}, "MC_I420_RGB565"},
      {"1:1, offsets of other parities, odd first column", 20, 10, 20, 10, 1, {2, 1}, {1, 2},
       {3, 2, 15, 10}, "MC_I420_RGB565"},
      {"3:2, odd source offset, odd first column", 24, 12, 16, 8, 1, {1, 1}, {0, 0},
       {1, 0, 13, 8}, "MC_I420_RGB565"},
  };
  std::mt19937 rng(41);
  for (const Matrix& m : kMatrices)
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", " << std::hex << m.id);
    const Dither565 pixel(m.k);
    MPP_PARAM p = dithered(c.interpolation);
    p.srcOffsetX = c.srcOffset[0];
    p.srcOffsetY = c.srcOffset[1];
    p.dstOffsetX = c.dstOffset[0];
    p.dstOffsetY = c.dstOffset[1];
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(create(fmt(kRGB565, c.dw, c.dh), fmt(m.id, c.sw, c.sh), p, &h), MPP_OK);
    EXPECT_EQ(seen().choice, c.choice);
    const MPP_CONVERTER& v = seen().conv;
    I420 src(c.srcOffset[0] + c.sw, c.srcOffset[1] + c.sh);
    src.y.randomise(rng);
    src.u.randomise(rng);
    src.v.randomise(rng);
    const MInt32 W = c.dstOffset[0] + c.dw, H = c.dstOffset[1] + c.dh;
    Plane got(2 * W, H), want(2 * W, H);
    got.randomise(rng);
    want.bytes = got.bytes;
    const bool whole = !c.rect[0] && !c.rect[1] && !c.rect[2] && !c.rect[3];
    const MInt32 rc[4] = {whole ? c.dstOffset[0] : c.rect[0], whole ? c.dstOffset[1] : c.rect[1],
                          whole ? W : c.rect[2], whole ? H : c.rect[3]};
    // The last destination column whose position lies left of the window's
    // right edge.
    const MInt64 right = MInt64(c.srcOffset[0] + c.sw) << 16;
    const MInt64 lastColumn = c.dstOffset[0] + (right - 1 - (MInt64(c.srcOffset[0]) << 16)) / v.stepX;
    MUInt32 carry[2][3] = {{3, 1, 3}, {3, 1, 3}};
    for (MInt32 y = rc[1]; y < rc[3]; ++y)
      for (MInt32 x = rc[0]; x < rc[2]; ++x) {
        MInt32 sx = x, sy = y;
        if (c.interpolation == 1) {
          sx = x >= lastColumn ? c.srcOffset[0] + c.sw - 1
                               : MInt32(((MInt64(c.srcOffset[0]) << 16) + MInt64(v.stepX) * (x - c.dstOffset[0])) >> 16);
          sy = MInt32(((MInt64(c.srcOffset[1]) << 16) + MInt64(v.stepY) * (y - c.dstOffset[1])) >> 16);
        }
        const MUInt16 px = pixel.pixel(src.y.row(sy)[sx], src.u.row(sy / 2)[sx / 2],
                                       src.v.row(sy / 2)[sx / 2], carry[(y - rc[1]) & 1]);
        std::memcpy(want.row(y) + 2 * x, &px, 2);
      }
    MUInt8* dp[3] = {got.data(), nullptr, nullptr};
    const MInt32 pitch[3] = {got.pitch, 0, 0};
    ASSERT_EQ(MPProcess(h, dp, whole ? nullptr : c.rect, pitch, src.p(), src.pitch()), MPP_OK);
    EXPECT_TRUE(got.bytes == want.bytes);
    MPPDestroy(h);
  }
}

// Split mode from I420 of each matrix into dithered RGB565: the plain
// converter takes the core when the target's pointer ends up on a word
// (an aligned buffer, or one 2 bytes off whose first column is odd, given
// to MPProcessEx), the generated one the borders. Every pixel is its
// matrix's colour (the 16.16 sums rounded to 8 bits, give or take the
// sixteenths the table fields cut: up to two below, one above; clamped)
// plus what the dither adds (0 to 7 for red and blue, 0 to 3 for green),
// cut to 5 and 6 bits.
TEST(PlainConverters, SplitModeRgb565KeepsTheSourcesMatrixOnEveryPath) {
  const MInt32 w = 24, h = 10;
  std::mt19937 rng(47);
  for (const Matrix& m : kMatrices)
    for (const bool off : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << m.id << (off ? ", buffer 2 bytes off" : ""));
      MPP_PARAM p = dithered();
      p.blockMode = 256;
      MPP_HANDLE* hnd = make(kRGB565, w, h, m.id, w, h, p);
      ASSERT_NE(hnd, nullptr);
      I420 src(w, h);
      src.y.randomise(rng);
      src.u.randomise(rng);
      src.v.randomise(rng);
      // Words of the whole image; with `off` the caller's buffer starts at
      // column 1, 2 bytes into the first word.
      std::vector<MUInt32> words(size_t(w / 2) * h, 0xA5A5A5A5u);
      MUInt8* base = reinterpret_cast<MUInt8*>(words.data());
      const MInt32 pitch[3] = {2 * w, 0, 0};
      const MInt32 point[2] = {1, 0}, rect[4] = {1, 0, w, h};
      MUInt8* dp[3] = {base + (off ? 2 : 0), nullptr, nullptr};
      ASSERT_EQ(off ? MPProcessEx(hnd, dp, point, rect, pitch, src.p(), src.pitch())
                    : MPProcess(hnd, dp, nullptr, pitch, src.p(), src.pitch()),
                MPP_OK);
      MPPDestroy(hnd);
      MInt32 bad = 0;
      for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = off ? 1 : 0; x < w; ++x) {
          const double Y = src.y.row(y)[x], U = src.u.row(y / 2)[x / 2], V = src.v.row(y / 2)[x / 2];
          const double sum[3] = {m.k[0] * Y + m.k[1] * V - m.k[5],
                                 m.k[0] * Y - m.k[2] * V - m.k[4] * U + m.k[6],
                                 m.k[0] * Y + m.k[3] * U - m.k[7]};
          MUInt16 px;
          std::memcpy(&px, base + size_t(y) * pitch[0] + 2 * x, 2);
          const MInt32 got[3] = {px >> 11, (px >> 5) & 63, px & 31};
          for (int c = 0; c < 3; ++c) {
            const MInt32 cut = c == 1 ? 2 : 3, top = c == 1 ? 63 : 31;
            auto eight = [&](double d) {
              return std::clamp(MInt32(std::floor(sum[c] / 65536 + 0.5 + d)), 0, 255);
            };
            const MInt32 lo = eight(-1.0 / 8) >> cut;
            const MInt32 hi = std::min(top, (eight(1.0 / 16) + (1 << cut) - 1) >> cut);
            bad += got[c] < lo || got[c] > hi;
          }
        }
      EXPECT_EQ(bad, 0);
    }
}

// Packed Y0 Y1 U V into RGB565 in the matrix and range of its id, with the
// brightness: each channel the matrix's sum rounded to 8 bits and clamped,
// cut to 5 or 6 bits (no dither).
TEST(PlainConverters, PackedYuvToRgb565TakesTheSourcesMatrix) {
  const MInt32 w = 16, h = 4;
  std::mt19937 rng(53);
  for (const Matrix& m : kMatrices)
    for (const MInt32 brightness : {0, 40}) {
      const MUInt32 id = 0x70000008 | (m.id & 0x3000);
      SCOPED_TRACE(testing::Message() << std::hex << id << std::dec << ", brightness " << brightness);
      MPP_PARAM p = param(1);
      p.brightness = brightness;
      MPP_HANDLE* hnd = make(kRGB565, w, h, id, w, h, p);
      ASSERT_NE(hnd, nullptr);
      ASSERT_EQ(hnd->converter[0]->convertProc, reinterpret_cast<void*>(MC_YYUV_RGB565_NoResample));
      Plane src(2 * w, h), out(2 * w, h);
      src.randomise(rng);
      const MUInt8* sp[3] = {src.data(), nullptr, nullptr};
      MUInt8* dp[3] = {out.data(), nullptr, nullptr};
      const MInt32 spitch[3] = {src.pitch, 0, 0}, dpitch[3] = {out.pitch, 0, 0};
      ASSERT_EQ(MPProcess(hnd, dp, nullptr, dpitch, sp, spitch), MPP_OK);
      MPPDestroy(hnd);
      MInt32 bad = 0;
      for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
          const MUInt8* pair = src.row(y) + 4 * (x / 2);
          const MInt64 Y = pair[x & 1] + brightness, U = pair[2], V = pair[3];
          const MInt64 sum[3] = {m.k[0] * Y + m.k[1] * V - m.k[5],
                                 m.k[0] * Y - m.k[2] * V - m.k[4] * U + m.k[6],
                                 m.k[0] * Y + m.k[3] * U - m.k[7]};
          MInt32 c[3];
          for (int i = 0; i < 3; ++i) c[i] = MInt32(std::clamp<MInt64>((sum[i] + 32768) >> 16, 0, 255));
          const MUInt16 want = MUInt16((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
          bad += px(out, x, y) != want;
        }
      EXPECT_EQ(bad, 0);
      EXPECT_TRUE(out.guardsIntact());
    }
}

// Scaled I420 into NV12 (block mode 3, split mode, quarter turns) and
// bilinear I420 (block mode 4) with brightness, contrast, saturation or a
// change of range: the flat picture comes out adjusted, as the range table
// maps it: luma (i + b) or (2i - 128) at contrast 64, chroma 2c - 128 at
// contrast or saturation 64, and full to studio range round(0.8555 i + 16)
// for luma, round(0.875 c + 16) for chroma (rounded down at .5, as 16.16).
TEST(PlainConverters, AdjustmentsAndRangeSurviveScaledCopies) {
  struct Adjust {
    const char* what;
    MUInt32 src;
    MInt32 brightness, contrast, saturation;
    MUInt8 y, u, v;  // from 100, 160, 96
  } adjusts[] = {
      {"brightness 60", kI420, 60, 0, 0, 160, 160, 96},
      {"contrast 64", kI420, 0, 64, 0, 72, 192, 64},
      {"saturation 64", kI420, 0, 0, 64, 100, 192, 64},
      {"full to studio", kI420Full, 0, 0, 0, 102, 156, 100},
  };
  struct Path {
    MUInt32 dst;
    MInt32 mode, interpolation, orientation;
  } paths[] = {{kNV12, 3, 0, 0}, {kNV12, 3, 0, 3}, {kNV12, 3, 0, 5}, {kNV12, 256, 0, 0},
               {kI420, 4, 2, 0}, {kI420, 4, 2, 3}, {kI420, 4, 2, 5}};
  for (const Adjust& a : adjusts)
    for (const Path& q : paths) {
      SCOPED_TRACE(testing::Message() << a.what << " into " << std::hex << q.dst << std::dec
                                      << " mode " << q.mode << " o" << q.orientation);
      MPP_PARAM p = param(q.mode);
      p.interpolation = q.interpolation;
      p.orientation = q.orientation;
      p.brightness = a.brightness;
      p.contrast = a.contrast;
      p.saturation = a.saturation;
      const bool t = q.orientation & 1;
      const MInt32 dw = t ? 8 : 16, dh = t ? 16 : 8;
      MPP_HANDLE* h = make(q.dst, dw, dh, a.src, 32, 16, p);
      ASSERT_NE(h, nullptr);
      I420 src(32, 16, 100, 160, 96);
      const bool semi = q.dst == kNV12;
      Plane y(dw, dh), c1(semi ? dw : dw / 2, dh / 2), c2(dw / 2, dh / 2);
      MUInt8* dp[3] = {y.data(), c1.data(), semi ? c1.data() + 1 : c2.data()};
      const MInt32 pitch[3] = {y.pitch, c1.pitch, semi ? c1.pitch : c2.pitch};
      ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
      MInt32 bad = 0;
      for (MInt32 r = 0; r < dh; ++r)
        for (MInt32 x = 0; x < dw; ++x) bad += y.row(r)[x] != a.y;
      for (MInt32 r = 0; r < dh / 2; ++r)
        for (MInt32 x = 0; x < dw / 2; ++x) {
          bad += (semi ? c1.row(r)[2 * x] : c1.row(r)[x]) != a.u;
          bad += (semi ? c1.row(r)[2 * x + 1] : c2.row(r)[x]) != a.v;
        }
      EXPECT_EQ(bad, 0);
      EXPECT_TRUE(y.guardsIntact() && c1.guardsIntact() && c2.guardsIntact());
      MPPDestroy(h);
    }
}

// Bottom-up planes (negative pitches, pointers at the last row) into NV21 at
// 1:1: the frame is copied row by row, each row in its place.
TEST(PlainConverters, Nv21WholeFrameBottomUp) {
  MPP_HANDLE* h = make(kNV21, 16, 8, kI420, 16, 8, param(3));
  ASSERT_EQ(h->converter[0]->convertProc, reinterpret_cast<void*>(MC_I420_NV21_NoResampleRotate));
  std::mt19937 rng(26);
  Plane y(24, 8), u(12, 4), v(12, 4), dy(24, 8, 0x5A), dvu(24, 4, 0x5A);
  y.randomise(rng);
  u.randomise(rng);
  v.randomise(rng);
  const MUInt8* sp[3] = {y.row(7), u.row(3), v.row(3)};
  const MInt32 spitch[3] = {-24, -12, -12};
  MUInt8* dp[3] = {dy.row(7), dvu.row(3) + 1, dvu.row(3)};
  const MInt32 dpitch[3] = {-24, -24, -24};
  ASSERT_EQ(MPProcess(h, dp, nullptr, dpitch, sp, spitch), MPP_OK);
  MInt32 bad = 0;
  for (MInt32 r = 0; r < 8; ++r)
    for (MInt32 x = 0; x < 24; ++x) bad += dy.row(r)[x] != (x < 16 ? y.row(r)[x] : 0x5A);
  for (MInt32 r = 0; r < 4; ++r)
    for (MInt32 x = 0; x < 24; ++x) {
      const MUInt8 want = x >= 16 ? 0x5A : (x & 1) ? u.row(r)[x / 2] : v.row(r)[x / 2];
      bad += dvu.row(r)[x] != want;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(dy.guardsIntact());
  EXPECT_TRUE(dvu.guardsIntact());
  MPPDestroy(h);
}

}  // namespace

namespace {

// A destination area placed away from the source's offsets: the 1:1 plain
// copy would read the source at the destination's columns (past a 16-wide
// source); the offset-aware converter takes the case. A destination offset
// before the image is refused.
TEST(PlainConverters, OffsetDestinationAreasReadTheirOwnSource) {
  MPP_PARAM p = param(3);
  p.dstOffsetX = 8;
  MPP_HANDLE* h = make(kNV12, 16, 8, kI420, 16, 8, p);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->converter[0]->convertProc, reinterpret_cast<void*>(MC_I420_NV12_NoResample));
  std::vector<MUInt8> y(16 * 8), u(8 * 4), v(8 * 4);  // exactly the source's size
  for (size_t i = 0; i < y.size(); ++i) y[i] = MUInt8(i);
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = MUInt8(100 + i);
    v[i] = MUInt8(200 + i);
  }
  Plane dy(24, 8), duv(24, 4);
  MUInt8* dp[3] = {dy.data(), duv.data(), duv.data() + 1};
  const MInt32 dpitch[3] = {24, 24, 24};
  const MUInt8* sp[3] = {y.data(), u.data(), v.data()};
  const MInt32 spitch[3] = {16, 8, 8};
  ASSERT_EQ(MPProcess(h, dp, nullptr, dpitch, sp, spitch), MPP_OK);
  for (MInt32 r = 0; r < 8; ++r)
    for (MInt32 x = 0; x < 16; ++x) ASSERT_EQ(dy.row(r)[8 + x], y[size_t(r) * 16 + x]) << r << " " << x;
  EXPECT_EQ(dy.row(3)[7], 0);  // left of the area: untouched
  EXPECT_EQ(duv.row(1)[8 + 2 * 3], u[1 * 8 + 3]);
  EXPECT_EQ(duv.row(1)[8 + 2 * 3 + 1], v[1 * 8 + 3]);
  MPPDestroy(h);
  p.dstOffsetX = -8;
  MPP_HANDLE* bad = nullptr;
  EXPECT_EQ(MPPCreate(ptr(fmt(kNV12, 16, 8)), ptr(fmt(kI420, 16, 8)), &p, &bad), MPP_ERR_INVALID);
  EXPECT_EQ(bad, nullptr);
}

}  // namespace
