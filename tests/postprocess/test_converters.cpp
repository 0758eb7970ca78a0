// The plain converters: figures of their arithmetic, their sampling and
// edge rules, and that none writes outside the rectangle it is given.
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
