// Fixed-ratio generated converters: the camera frame's 4:2:2 to 4:2:0
// conversion in split mode, whole and in bands, against a per-pixel
// reference (luma copied, chroma row k from source row 2k where a block
// wrote it, the lower row of the pair where a border strip did).
#include <vector>

#include "postprocess/compiler.h"

#include "pp_test_util.h"

using namespace pptest;

namespace {

constexpr MUInt32 kI422Full = 0x50001810;

std::vector<std::string>& choices() {
  static std::vector<std::string> v;
  return v;
}
void record(const MPP_WORKCTX*, const char* name) { choices().push_back(name); }

struct Frame422 {
  Plane y, u, v;
  Frame422(MInt32 w, MInt32 h, std::mt19937& rng) : y(w, h), u((w + 1) / 2, h), v((w + 1) / 2, h) {
    y.randomise(rng);
    u.randomise(rng);
    v.randomise(rng);
  }
};

MPP_PARAM frameParam() {
  MPP_PARAM p = param(256);
  p.interpolation = 1;
  p.alpha = 255;
  return p;
}

// Converts the frame into I420, whole (band 0) or in bands of that many rows.
void convert(Frame422& s, I420& d, MInt32 w, MInt32 h, MInt32 band, bool interpreted) {
  MPP_HANDLE* hnd = nullptr;
  ASSERT_EQ(MPPCreate(ptr(fmt(kI420Full, w, h)), ptr(fmt(kI422Full, w, h)), ptr(frameParam()), &hnd),
            MPP_OK);
  const MUInt8* sp[3] = {s.y.data(), s.u.data(), s.v.data()};
  const MInt32 spitch[3] = {s.y.pitch, s.u.pitch, s.v.pitch};
  MUInt8* dp[3] = {d.y.data(), d.u.data(), d.v.data()};
  const MInt32 dpitch[3] = {d.y.pitch, d.u.pitch, d.v.pitch};
  MCodeForceInterpreter(interpreted ? 1 : 0);
  if (!band) {
    EXPECT_EQ(MPProcess(hnd, dp, nullptr, dpitch, sp, spitch), MPP_OK);
  } else {
    for (MInt32 y0 = 0; y0 < h; y0 += band) {
      const MInt32 rect[4] = {0, y0, w, std::min(h, y0 + band)};
      EXPECT_EQ(MPProcess(hnd, dp, rect, dpitch, sp, spitch), MPP_OK) << y0;
    }
  }
  MCodeForceInterpreter(0);
  MPPDestroy(hnd);
}

}  // namespace

TEST(FixedRatio, CameraFrameChoosesTheFixedGeneratorForTheCore) {
  MPP_HANDLE* h = nullptr;
  choices().clear();
  MPPSetCreateObserver(record);
  const MPP_ERR r = MPPCreate(ptr(fmt(kI420Full, 640, 480)), ptr(fmt(kI422Full, 640, 480)),
                              ptr(frameParam()), &h);
  MPPSetCreateObserver(nullptr);
  ASSERT_EQ(r, MPP_OK);
  EXPECT_NE(std::find(choices().begin(), choices().end(), "Compile_AnyToAnyFix"), choices().end());
  MPPDestroy(h);
}

TEST(FixedRatio, CameraFrame422To420) {
  const MInt32 sizes[][3] = {{2592, 1944, 0}, {641, 481, 0}, {641, 481, 16}, {33, 35, 0},
                             {33, 35, 6},     {17, 9, 0},    {17, 9, 4}};
  std::mt19937 rng(5);
  for (const auto& sz : sizes) {
    const MInt32 w = sz[0], h = sz[1], band = sz[2];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " band " + std::to_string(band));
    Frame422 s(w, h, rng);
    I420 d(w, h, 0x11, 0x22, 0x33);
    convert(s, d, w, h, band, false);
    EXPECT_TRUE(d.y.guardsIntact() && d.u.guardsIntact() && d.v.guardsIntact());
    for (MInt32 y = 0; y < h; ++y)
      ASSERT_EQ(std::memcmp(d.y.row(y), s.y.row(y), size_t(w)), 0) << "luma row " << y;
    const MInt32 cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (MInt32 k = 0; k < ch; ++k)
      for (MInt32 j = 0; j < cw; ++j) {
        const MInt32 lower = std::min(2 * k + 1, h - 1);
        // Inside the core the block converter wrote row 2k.
        const bool core = k >= 2 && k < ch - 2 && j >= 2 && j < cw - 2;
        for (int p = 0; p < 2; ++p) {
          Plane& dst = p ? d.v : d.u;
          Plane& src = p ? s.v : s.u;
          const MUInt8 got = dst.row(k)[j];
          if (core)
            ASSERT_EQ(got, src.row(2 * k)[j]) << "plane " << p + 1 << " " << j << "," << k;
          else
            ASSERT_TRUE(got == src.row(2 * k)[j] || got == src.row(lower)[j])
                << "plane " << p + 1 << " " << j << "," << k;
        }
      }
    // The interpreter forced gives the same bytes (the only engine off ARM).
    if (w < 1000) {
      I420 again(w, h, 0x11, 0x22, 0x33);
      convert(s, again, w, h, band, true);
      EXPECT_TRUE(again.y.bytes == d.y.bytes && again.u.bytes == d.u.bytes &&
                  again.v.bytes == d.v.bytes);
    }
  }
}

namespace {

struct Planar {
  MInt32 hdiv, vdiv;
  Plane p[3];
  Planar(MInt32 w, MInt32 h, MInt32 hd, MInt32 vd, std::mt19937* rng, MUInt8 fill)
      : hdiv(hd), vdiv(vd) {
    p[0] = Plane(w, h, fill);
    p[1] = Plane((w + hd - 1) / hd, (h + vd - 1) / vd, fill);
    p[2] = Plane((w + hd - 1) / hd, (h + vd - 1) / vd, fill);
    if (rng)
      for (Plane& q : p) q.randomise(*rng);
  }
  MInt32 hd(int k) const { return k ? hdiv : 1; }
  MInt32 vd(int k) const { return k ? vdiv : 1; }
};

}  // namespace

// Every planar pair at 1:1 in 2 x 2 and 4 x 4 blocks: a destination sample takes the
// source sample under its top-left pixel. A plane with more sample rows than
// the source's (4:2:0 into 4:2:2 or 4:4:4) gets every row written, repeating
// the nearest source row above, never the buffer's old bytes.
TEST(FixedRatio, PlanarPairsInFourByFourBlocks) {
  const struct { MUInt32 id; MInt32 h, v; } kinds[] = {
      {0x50000811, 2, 2}, {0x50000801, 1, 2}, {0x50000810, 2, 1}, {0x50000800, 1, 1}};
  const MInt32 w = 36, h = 20;
  std::mt19937 rng(9);
  for (MInt32 mode : {2, 3})
  for (const auto& s : kinds)
    for (const auto& d : kinds) {
      SCOPED_TRACE(std::to_string(s.id) + " -> " + std::to_string(d.id) + " mode " + std::to_string(mode));
      MPP_HANDLE* hnd = nullptr;
      ASSERT_EQ(create(fmt(d.id, w, h), fmt(s.id, w, h), param(mode), &hnd), MPP_OK);
      EXPECT_EQ(seen().choice, "Compile_AnyToAnyFix");
      Planar src(w, h, s.h, s.v, &rng, 0), dst(w, h, d.h, d.v, nullptr, 0xEE);
      const MUInt8* sp[3] = {src.p[0].data(), src.p[1].data(), src.p[2].data()};
      const MInt32 spitch[3] = {src.p[0].pitch, src.p[1].pitch, src.p[2].pitch};
      MUInt8* dp[3] = {dst.p[0].data(), dst.p[1].data(), dst.p[2].data()};
      const MInt32 dpitch[3] = {dst.p[0].pitch, dst.p[1].pitch, dst.p[2].pitch};
#if defined(__arm__)
      Planar again(w, h, d.h, d.v, nullptr, 0xEE);
      MUInt8* ap[3] = {again.p[0].data(), again.p[1].data(), again.p[2].data()};
      MCodeForceInterpreter(1);
      EXPECT_EQ(MPProcess(hnd, ap, nullptr, dpitch, sp, spitch), MPP_OK);
      MCodeForceInterpreter(0);
#endif
      ASSERT_EQ(MPProcess(hnd, dp, nullptr, dpitch, sp, spitch), MPP_OK);
      MPPDestroy(hnd);
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(dst.p[k].guardsIntact()) << k;
#if defined(__arm__)
        EXPECT_TRUE(dst.p[k].bytes == again.p[k].bytes) << "native and interpreted differ " << k;
#endif
        for (MInt32 y = 0; y < dst.p[k].rows; ++y)
          for (MInt32 x = 0; x < dst.p[k].pitch; ++x) {
            const MInt32 sx = x * dst.hd(k) / src.hd(k), sy = y * dst.vd(k) / src.vd(k);
            ASSERT_EQ(dst.p[k].row(y)[x], src.p[k].row(sy)[sx]) << "plane " << k << " " << x << "," << y;
          }
      }
    }
}

// A camera frame whose luma planes sit 2 bytes off a word boundary runs the
// 2 x 2 core converter instead of the 4 x 4 planar walk: the same bytes.
TEST(FixedRatio, CameraFrameSameBytesOnEitherCore) {
  const MInt32 w = 2592, h = 1944, cw = w / 2;
  std::mt19937 rng(3);
  Frame422 s(w, h, rng);
  I420 aligned(w, h, 0x11, 0x22, 0x33);
  convert(s, aligned, w, h, 0, false);
  // The same frame at offset 2 in planes 4 bytes wider.
  Plane sy(w + 4, h), su(cw + 4, h), sv(cw + 4, h), dy(w + 4, h), du(cw + 4, h / 2), dv(cw + 4, h / 2);
  for (MInt32 y = 0; y < h; ++y) {
    std::memcpy(sy.row(y) + 2, s.y.row(y), size_t(w));
    std::memcpy(su.row(y) + 2, s.u.row(y), size_t(cw));
    std::memcpy(sv.row(y) + 2, s.v.row(y), size_t(cw));
  }
  MPP_HANDLE* hnd = nullptr;
  ASSERT_EQ(MPPCreate(ptr(fmt(kI420Full, w, h)), ptr(fmt(kI422Full, w, h)), ptr(frameParam()), &hnd),
            MPP_OK);
  const MUInt8* sp[3] = {sy.data() + 2, su.data() + 2, sv.data() + 2};
  const MInt32 spitch[3] = {sy.pitch, su.pitch, sv.pitch};
  MUInt8* dp[3] = {dy.data() + 2, du.data() + 2, dv.data() + 2};
  const MInt32 dpitch[3] = {dy.pitch, du.pitch, dv.pitch};
  ASSERT_EQ(MPProcess(hnd, dp, nullptr, dpitch, sp, spitch), MPP_OK);
  MPPDestroy(hnd);
  for (MInt32 y = 0; y < h; ++y)
    ASSERT_EQ(std::memcmp(dy.row(y) + 2, aligned.y.row(y), size_t(w)), 0) << y;
  for (MInt32 y = 0; y < h / 2; ++y) {
    ASSERT_EQ(std::memcmp(du.row(y) + 2, aligned.u.row(y), size_t(cw)), 0) << y;
    ASSERT_EQ(std::memcmp(dv.row(y) + 2, aligned.v.row(y), size_t(cw)), 0) << y;
  }
}

// Packed 4:2:2 in every byte order into each planar layout in block mode 3
// (4 x 4 blocks read a row's bytes at their distances from its luma byte)
// gives the bytes of the 2 x 2 blocks of block mode 2, a rectangle that
// starts off the image's corner included.
TEST(FixedRatio, Packed422IntoPlanesInFourByFourBlocks) {
  const MUInt32 orders[] = {512, 513, 514, 515, 528, 529, 530, 531};
  const struct { MUInt32 id; MInt32 h, v; } kinds[] = {
      {0x50000811, 2, 2}, {0x50000801, 1, 2}, {0x50000810, 2, 1}, {0x50000800, 1, 1}};
  const MInt32 w = 24, h = 12;
  std::mt19937 rng(21);
  for (MUInt32 order : orders) {
    // The packed id of that internal order: the table's 4:2:2 ids.
    MUInt32 id = 0;
    for (MUInt32 cand : {0x50000010u, 0x50000110u, 0x50000210u, 0x50000310u, 0x50000410u,
                         0x50000510u, 0x50000610u, 0x50000710u}) {
      MPP_PIXELDESC d{};
      const MPP_FORMAT f = fmt(cand, w, h);
      if (MMapPixel(&d, &f) == MPP_OK && d.code == order) id = cand;
    }
    ASSERT_NE(id, 0u) << order;
    Plane src(2 * w, h);
    src.randomise(rng);
    const MUInt8* sp[3] = {src.data(), nullptr, nullptr};
    const MInt32 spitch[3] = {src.pitch, 0, 0};
    for (const auto& d : kinds) {
      SCOPED_TRACE(std::to_string(order) + " -> " + std::to_string(d.id));
      // Block mode 2, block mode 3, and block mode 3 interpreted.
      Planar out[3] = {Planar(w, h, d.h, d.v, nullptr, 0xEE), Planar(w, h, d.h, d.v, nullptr, 0xEE),
                       Planar(w, h, d.h, d.v, nullptr, 0xEE)};
      for (MInt32 i = 0; i < 3; ++i) {
        MPP_HANDLE* hnd = nullptr;
        MCodeForceInterpreter(i == 2 ? 1 : 0);
        ASSERT_EQ(create(fmt(d.id, w, h), fmt(id, w, h), param(i ? 3 : 2), &hnd), MPP_OK);
        EXPECT_EQ(seen().choice, "Compile_AnyToAnyFix");
        MUInt8* dp[3] = {out[i].p[0].data(), out[i].p[1].data(), out[i].p[2].data()};
        const MInt32 dpitch[3] = {out[i].p[0].pitch, out[i].p[1].pitch, out[i].p[2].pitch};
        const MInt32 rect[4] = {4, 4, w, h};
        EXPECT_EQ(MPProcess(hnd, dp, rect, dpitch, sp, spitch), MPP_OK) << "mode " << (i ? 3 : 2);
        MCodeForceInterpreter(0);
        MPPDestroy(hnd);
      }
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(out[1].p[k].guardsIntact()) << k;
        EXPECT_TRUE(out[0].p[k].bytes == out[1].p[k].bytes) << "plane " << k;
        EXPECT_TRUE(out[2].p[k].bytes == out[1].p[k].bytes) << "interpreted, plane " << k;
      }
      // Luma is the source's, pixel by pixel, in the order of its pixels.
      for (MInt32 y = 4; y < h; ++y)
        for (MInt32 x = 4; x < w; ++x) {
          const MInt32 lumaAt = (order >= 528 ? 2 * (x ^ 1) : 2 * x) + (order == 514 || order == 515 || order == 530 || order == 531 ? 1 : 0);
          ASSERT_EQ(out[1].p[0].row(y)[x], src.row(y)[lumaAt]) << x << "," << y;
        }
    }
  }
}

// The first destination column reads the source column srcOffsetX + (left -
// dstOffsetX): source offset (5, 3) and destination offset (2, 4) in 2 x 2
// and 4 x 4 blocks, every plane of 4:4:4; nothing outside the area changes.
TEST(FixedRatio, OffsetsPickTheSourceColumn) {
  const MInt32 w = 8, h = 8;
  std::mt19937 rng(31);
  Planar src(5 + w, 3 + h, 1, 1, &rng, 0);
  for (MInt32 mode : {2, 3}) {
    SCOPED_TRACE(mode);
    Planar dst(2 + w, 4 + h, 1, 1, nullptr, 0xEE);
    MPP_PARAM p = param(mode);
    p.srcOffsetX = 5;
    p.srcOffsetY = 3;
    p.dstOffsetX = 2;
    p.dstOffsetY = 4;
    MPP_HANDLE* hnd = nullptr;
    ASSERT_EQ(create(fmt(0x50000800, w, h), fmt(0x50000800, w, h), p, &hnd), MPP_OK);
    EXPECT_EQ(seen().choice, "Compile_AnyToAnyFix");
    const MUInt8* sp[3] = {src.p[0].data(), src.p[1].data(), src.p[2].data()};
    const MInt32 spitch[3] = {src.p[0].pitch, src.p[1].pitch, src.p[2].pitch};
    MUInt8* dp[3] = {dst.p[0].data(), dst.p[1].data(), dst.p[2].data()};
    const MInt32 dpitch[3] = {dst.p[0].pitch, dst.p[1].pitch, dst.p[2].pitch};
    ASSERT_EQ(MPProcess(hnd, dp, nullptr, dpitch, sp, spitch), MPP_OK);
    MPPDestroy(hnd);
    for (int k = 0; k < 3; ++k)
      for (MInt32 y = 0; y < 4 + h; ++y)
        for (MInt32 x = 0; x < 2 + w; ++x) {
          const bool inside = x >= 2 && y >= 4;
          const MUInt8 want = inside ? src.p[k].row(y - 1)[x + 3] : 0xEE;
          ASSERT_EQ(dst.p[k].row(y)[x], want) << k << " " << x << "," << y;
        }
  }
}

// 32-bit RGB at 1:1: the same layout copies whole words, the fourth byte
// included; the other channel order keeps each pixel's fourth byte. A
// rectangle of 2 x 2 is one block: only its four pixels change.
TEST(FixedRatio, ThirtyTwoBitPixelsKeepTheirFourthByte) {
  const MInt32 w = 6, h = 6;
  std::mt19937 rng(32);
  Plane src(4 * w, h);
  src.randomise(rng);
  for (MUInt32 dstId : {0x17000777u, 0x17001777u}) {
    SCOPED_TRACE(dstId);
    Plane dst(4 * w, h, 0xEE);
    MPP_HANDLE* hnd = nullptr;
    ASSERT_EQ(create(fmt(dstId, w, h), fmt(0x17000777, w, h), param(2), &hnd), MPP_OK);
    EXPECT_EQ(seen().choice, "Compile_AnyToAnyFix");
    const MUInt8* sp[3] = {src.data(), nullptr, nullptr};
    const MInt32 spitch[3] = {src.pitch, 0, 0};
    MUInt8* dp[3] = {dst.data(), nullptr, nullptr};
    const MInt32 dpitch[3] = {dst.pitch, 0, 0};
    const MInt32 rect[4] = {2, 2, 4, 4};
    ASSERT_EQ(MPProcess(hnd, dp, rect, dpitch, sp, spitch), MPP_OK);
    MPPDestroy(hnd);
    EXPECT_TRUE(dst.guardsIntact());
    for (MInt32 y = 0; y < h; ++y)
      for (MInt32 x = 0; x < w; ++x) {
        const MUInt8* d = dst.row(y) + 4 * x;
        const MUInt8* s = src.row(y) + 4 * x;
        if (x < 2 || x >= 4 || y < 2 || y >= 4) {
          for (int b = 0; b < 4; ++b) ASSERT_EQ(d[b], 0xEE) << x << "," << y;
          continue;
        }
        ASSERT_EQ(d[3], s[3]) << x << "," << y;
        if (dstId == 0x17000777u) {
          ASSERT_EQ(std::memcmp(d, s, 4), 0) << x << "," << y;
        } else {
          ASSERT_EQ(d[0], s[2]);
          ASSERT_EQ(d[1], s[1]);
          ASSERT_EQ(d[2], s[0]);
        }
      }
  }
}

// A range change in 2 x 2 blocks, turned and mirrored (the longest bodies
// of the path): every luma byte through the 512-byte table behind the code,
// whichever reach the table address needed.
TEST(FixedRatio, RangeChangeThroughTheTableBehindTheCode) {
  const MInt32 w = 24, h = 16;
  std::mt19937 rng(41);
  I420 src(w, h);
  src.y.randomise(rng);
  src.u.randomise(rng);
  src.v.randomise(rng);
  for (MInt32 o : {0, 3, 6}) {
    SCOPED_TRACE(o);
    const MInt32 dw = (o & 1) ? h : w, dh = (o & 1) ? w : h;
    MPP_PARAM p = param(2);
    p.orientation = o;
    MPP_HANDLE* hnd = nullptr;
    ASSERT_EQ(create(fmt(kI420Full, dw, dh), fmt(kI420, w, h), p, &hnd), MPP_OK);
    EXPECT_EQ(seen().choice, "Compile_AnyToAnyFix");
    ASSERT_EQ(seen().rangeChange, 1);
    ASSERT_EQ(seen().table.size(), 512u);
    const std::vector<MUInt8> table = seen().table;
    I420 dst(dw, dh);
    MUInt8* dp[3] = {dst.y.data(), dst.u.data(), dst.v.data()};
    const MInt32 dpitch[3] = {dst.y.pitch, dst.u.pitch, dst.v.pitch};
    ASSERT_EQ(MPProcess(hnd, dp, nullptr, dpitch, src.p(), src.pitch()), MPP_OK);
    MPPDestroy(hnd);
    for (MInt32 y = 0; y < h; ++y)
      for (MInt32 x = 0; x < w; ++x) {
        // Where source pixel (x, y) lands in the destination.
        MInt32 tx = (o & 1) ? y : x, ty = (o & 1) ? x : y;
        if (o & 2) tx = dw - 1 - tx;
        if (o & 4) ty = dh - 1 - ty;
        ASSERT_EQ(dst.y.row(ty)[tx], table[src.y.row(y)[x]]) << x << "," << y;
      }
  }
}

// Packed 4:2:2 in every byte order into RGB565 in block mode 3 (a row's
// pair converted from one chroma lookup, two pixels stored as one word)
// gives the bytes of the generic 2 x 2 blocks of block mode 2.
TEST(FixedRatio, Packed422IntoRgb565AsTheGenericBlocks) {
  const MInt32 w = 20, h = 10;
  std::mt19937 rng(51);
  for (MUInt32 id : {0x50000010u, 0x50000110u, 0x50000210u, 0x50000310u, 0x50000410u, 0x50000510u,
                     0x50000610u, 0x50000710u}) {
    SCOPED_TRACE(id);
    Plane src(2 * w, h);
    src.randomise(rng);
    const MUInt8* sp[3] = {src.data(), nullptr, nullptr};
    const MInt32 spitch[3] = {src.pitch, 0, 0};
    // Block mode 2, block mode 3, and block mode 3 interpreted.
    Plane out[3] = {Plane(2 * w, h, 0xEE), Plane(2 * w, h, 0xEE), Plane(2 * w, h, 0xEE)};
    for (MInt32 i = 0; i < 3; ++i) {
      MPP_HANDLE* hnd = nullptr;
      MCodeForceInterpreter(i == 2 ? 1 : 0);
      ASSERT_EQ(create(fmt(kRGB565, w, h), fmt(id, w, h), param(i ? 3 : 2), &hnd), MPP_OK);
      EXPECT_EQ(seen().choice, "Compile_AnyToAnyFix");
      MUInt8* dp[3] = {out[i].data(), nullptr, nullptr};
      const MInt32 dpitch[3] = {out[i].pitch, 0, 0};
      const MInt32 rect[4] = {4, 4, w, 8};
      EXPECT_EQ(MPProcess(hnd, dp, rect, dpitch, sp, spitch), MPP_OK) << i;
      MCodeForceInterpreter(0);
      MPPDestroy(hnd);
    }
    EXPECT_TRUE(out[1].guardsIntact());
    EXPECT_TRUE(out[0].bytes == out[1].bytes);
    EXPECT_TRUE(out[2].bytes == out[1].bytes);
  }
}

// Split mode from a pair-swapped packed 4:2:2 order whose rows do not start
// 4-byte groups (odd pitch, or a plane one byte on): the same pixels as from
// aligned rows.
TEST(FixedRatio, PairSwappedSourceOnUnalignedRows) {
  std::mt19937 rng(23);
  const MInt32 w = 6, h = 4;
  for (MUInt32 id : {0x50000110u}) {
    MPP_HANDLE* hnd = nullptr;
    ASSERT_EQ(MPPCreate(ptr(fmt(kI420Full, w, h)), ptr(fmt(id, w, h)), ptr(frameParam()), &hnd),
              MPP_OK);
    Plane aligned(2 * w, h);
    aligned.randomise(rng);
    // Both rows of a pair carry the same chroma: the block converters take
    // the upper, the per-pixel strips the lower.
    for (MInt32 y = 1; y < h; y += 2)
      for (MInt32 x = 1; x < 2 * w; x += 2) aligned.row(y)[x] = aligned.row(y - 1)[x];
    I420 want(w, h);
    {
      const MUInt8* sp[3] = {aligned.data(), aligned.data(), aligned.data()};
      const MInt32 spitch[3] = {aligned.pitch, aligned.pitch, aligned.pitch};
      MUInt8* dp[3] = {want.y.data(), want.u.data(), want.v.data()};
      ASSERT_EQ(MPProcess(hnd, dp, nullptr, want.pitch(), sp, spitch), MPP_OK);
    }
    for (MInt32 shift : {0, 1})
      for (MInt32 pitch : {2 * w + 1, 2 * w + 2}) {
        Plane s(pitch, h + 1);
        for (MInt32 y = 0; y < h; ++y)
          std::memcpy(s.row(y) + shift, aligned.row(y), size_t(2 * w));
        I420 got(w, h);
        const MUInt8* sp[3] = {s.data() + shift, s.data() + shift, s.data() + shift};
        const MInt32 spitch[3] = {pitch, pitch, pitch};
        MUInt8* dp[3] = {got.y.data(), got.u.data(), got.v.data()};
        EXPECT_EQ(MPProcess(hnd, dp, nullptr, got.pitch(), sp, spitch), MPP_OK) << id << " " << pitch;
        EXPECT_EQ(got.y.bytes, want.y.bytes) << id << " pitch " << pitch << " shift " << shift;
        EXPECT_EQ(got.u.bytes, want.u.bytes) << id << " pitch " << pitch << " shift " << shift;
        EXPECT_EQ(got.v.bytes, want.v.bytes) << id << " pitch " << pitch << " shift " << shift;
      }
    MPPDestroy(hnd);
  }
}

// Block mode 3 has no per-pixel converter to take such a source: it is
// refused, never read at the wrong bytes or past a row's end.
TEST(FixedRatio, PairSwappedSourceOnUnalignedRowsIsRefusedInBlockMode3) {
  const MInt32 w = 2, h = 2;
  MPP_PARAM p = frameParam();
  p.blockMode = 3;
  MPP_HANDLE* hnd = nullptr;
  ASSERT_EQ(MPPCreate(ptr(fmt(kI420Full, w, h)), ptr(fmt(0x50000110, w, h)), ptr(p), &hnd), MPP_OK);
  for (MInt32 pitch : {7, 6, 8}) {
    std::vector<MUInt8> src(size_t(pitch) * h, 0x80);
    I420 got(w, h);
    const MUInt8* sp[3] = {src.data(), src.data(), src.data()};
    const MInt32 spitch[3] = {pitch, pitch, pitch};
    MUInt8* dp[3] = {got.y.data(), got.u.data(), got.v.data()};
    EXPECT_EQ(MPProcess(hnd, dp, nullptr, got.pitch(), sp, spitch),
              pitch % 4 ? MPP_ERR_UNSUPPORTED : MPP_OK)
        << pitch;
  }
  MPPDestroy(hnd);
}
