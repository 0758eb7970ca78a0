// The 2 x 2 block converters: every source and destination layout they take
// in every orientation, variant and dither, against a per-pixel reference
// (orientation map, chroma plan, table lookups, the RGB-to-YUV sums, the
// ARMv6 Q14 sums, field repacking, the dither); the 2x enlargement, the
// table reach of the longest bodies, the refusals and code failures, and
// rectangles whose blocks would lie across a subsampled source's chroma,
// into RGB and into YUV with finer chroma.
#include "postprocess/dyncode2x2.h"

#include <functional>

#include "pp_test_util.h"

using namespace pptest;

namespace {

bool isRgbId(MUInt32 id) { return (id >> 24) >= 0x11 && (id >> 24) <= 0x17; }
// Semi-planar: one interleaved chroma plane, 4:2:0 (NV12, NV21) or 4:2:2.
bool semi(MUInt32 id) { return id >= 0x70000002 && id <= 0x70000005; }

// Planes of one side with guard bytes, the pointers and pitches passed for
// them, and what the reference needs to read them.
struct Image {
  MUInt32 id;
  MInt32 w, h;
  std::vector<Plane> planes;
  MUInt8* ptr[3] = {};
  MInt32 pitch[3] = {};
  MInt32 unit[3] = {1, 1, 1}, hdiv[3] = {1, 1, 1}, vdiv[3] = {1, 1, 1};
  MInt32 bytes = 0;  // RGB: bytes per pixel
  Image(MUInt32 id_, MInt32 w_, MInt32 h_, std::mt19937& rng, bool align4 = false)
      : id(id_), w(w_), h(h_) {
    auto one = [&](MInt32 pitchBytes, MInt32 rows) {
      if (align4) pitchBytes = (pitchBytes + 3) & ~3;
      planes.emplace_back(pitchBytes, rows);
      planes.back().randomise(rng);
    };
    const MUInt32 bare = id & ~0xF000u;
    if (isRgbId(id)) {
      bytes = (id >> 24) == 0x15 ? 2 : (id >> 24) == 0x16 ? 3 : 4;
      one(bytes * w + 4, h);
      unit[0] = bytes;
    } else if (id == 0x64000000) {
      one(w + 3, h);
    } else if (semi(id)) {
      const MInt32 vd = id == kNV12 || id == kNV21 ? 2 : 1;
      one(w + 2, h);
      one(w + 6, (h + vd - 1) / vd);
      unit[1] = unit[2] = 2;
      hdiv[1] = hdiv[2] = 2;
      vdiv[1] = vdiv[2] = vd;
    } else if (bare == 0x50000010) {  // packed 4:2:2, Y U Y V
      one(2 * w + 4, h);
      unit[0] = 2;
      unit[1] = unit[2] = 4;
      hdiv[1] = hdiv[2] = 2;
    } else {
      const MInt32 hd = (bare & 0x10) ? 2 : 1, vd = (bare & 0x1) ? 2 : 1;
      one(w + 1, h);
      one((w + hd - 1) / hd + 3, (h + vd - 1) / vd);
      one((w + hd - 1) / hd + 2, (h + vd - 1) / vd);
      hdiv[1] = hdiv[2] = hd;
      vdiv[1] = vdiv[2] = vd;
    }
    for (size_t k = 0; k < 3; ++k) {
      const size_t from = k < planes.size() ? k : planes.size() - 1;
      ptr[k] = planes[from].data();
      pitch[k] = planes[from].pitch;
    }
    if (semi(id)) {  // V first for NV21 and 0x70000004
      const bool vFirst = id == kNV21 || id == 0x70000004;
      ptr[1] = planes[1].data() + (vFirst ? 1 : 0);
      ptr[2] = planes[1].data() + (vFirst ? 0 : 1);
      pitch[2] = pitch[1];
    }
    if (bare == 0x50000010) {
      ptr[1] = planes[0].data() + 1;
      ptr[2] = planes[0].data() + 3;
    }
  }
  Image(const Image& o) : id(o.id), w(o.w), h(o.h), planes(o.planes), bytes(o.bytes) {
    for (size_t k = 0; k < 3; ++k) {
      pitch[k] = o.pitch[k];
      unit[k] = o.unit[k];
      hdiv[k] = o.hdiv[k];
      vdiv[k] = o.vdiv[k];
      for (size_t i = 0; i < o.planes.size(); ++i) {
        const MUInt8* b = o.planes[i].bytes.data();
        if (o.ptr[k] >= b && o.ptr[k] < b + o.planes[i].bytes.size())
          ptr[k] = planes[i].bytes.data() + (o.ptr[k] - b);
      }
    }
  }
  MUInt8& sample(MInt32 k, MInt32 x, MInt32 y) {
    return ptr[k][MInt64(y / vdiv[k]) * pitch[k] + MInt64(x / hdiv[k]) * unit[k]];
  }
  MUInt32 pixel(MInt32 x, MInt32 y) {
    MUInt32 v = 0;
    std::memcpy(&v, ptr[0] + MInt64(y) * pitch[0] + MInt64(x) * bytes, size_t(bytes));
    return v;
  }
  void setPixel(MInt32 x, MInt32 y, MUInt32 v) {
    std::memcpy(ptr[0] + MInt64(y) * pitch[0] + MInt64(x) * bytes, &v, size_t(bytes));
  }
  bool same(const Image& o) const {
    for (size_t k = 0; k < planes.size(); ++k)
      if (planes[k].bytes != o.planes[k].bytes) return false;
    return true;
  }
};

MInt32 maskShift(MUInt32 m) { return m ? __builtin_ctz(m) : 0; }
MInt32 maskBits(MUInt32 m) { return __builtin_popcount(m); }

// The 8-bit components (narrower fields left-aligned) of an RGB pixel.
void components(MUInt32 px, const MPP_PIXELDESC& d, MInt32 out[3]) {
  for (int k = 0; k < 3; ++k) {
    const MUInt32 m = d.sub[2 - k];
    out[k] = MInt32(((px & m) >> maskShift(m)) << (8 - maskBits(m)));
  }
}

// Components of width `from` (8, or the 16-bit clamp widths) packed into
// the destination fields, top bits kept; a 32-bit destination's free byte
// gets `fourth`.
MUInt32 pack(const MInt32 v[3], const MInt32 from[3], const MPP_PIXELDESC& d, MInt32 bpp,
             MUInt32 fourth) {
  MUInt32 out = 0, used = 0;
  for (int k = 0; k < 3; ++k) {
    const MUInt32 m = d.sub[2 - k];
    const MInt32 wd = maskBits(m);
    const MUInt32 f = wd <= from[k] ? MUInt32(v[k]) >> (from[k] - wd) : MUInt32(v[k]) << (wd - from[k]);
    out |= (f << maskShift(m)) & m;
    used |= m;
  }
  if (bpp == 32) out |= (fourth << maskShift(~used)) & ~used;
  return out;
}

struct Orient {
  bool t, mx, my;
  MInt32 dw, dh;
  // Converter (source-oriented) coordinates to the destination pixel.
  void toDst(MInt32 cx, MInt32 cy, MInt32* dx, MInt32* dy) const {
    const MInt32 xm = t ? cy : cx, ym = t ? cx : cy;
    *dx = mx ? dw - 1 - xm : xm;
    *dy = my ? dh - 1 - ym : ym;
  }
  void toConv(MInt32 dx, MInt32 dy, MInt32* cx, MInt32* cy) const {
    const MInt32 xm = mx ? dw - 1 - dx : dx, ym = my ? dh - 1 - dy : dy;
    *cx = t ? ym : xm;
    *cy = t ? xm : ym;
  }
};

// RGB to YUV sums by matrix code: Y, U, V coefficients of R, G, B, the
// constant, the shift and whether the sum is clamped at 0xFF00.
struct Sum {
  MInt32 r, g, b, k, shift;
  bool clamp;
  MInt32 of(const MInt32 c[3]) const {
    MInt32 s = r * c[0] + g * c[1] + b * c[2] + k;
    if (clamp && s > 0xFF00) s = 0xFF00;
    return (s >> shift) & 0xFF;
  }
};
void sums(MUInt32 matrix, Sum out[3]) {
  switch (matrix) {
    case MPP_BT601_FULL:
      out[0] = {77, 150, 29, 128, 8, true};
      out[1] = {-43, -85, 128, 32768, 8, true};
      out[2] = {128, -107, -21, 32895, 8, true};
      break;
    case MPP_BT709_FULL:
      out[0] = {54, 183, 18, 128, 8, false};
      out[1] = {-29, -99, 128, 32768, 8, false};
      out[2] = {32, -29, -3, 8192, 6, false};
      break;
    case MPP_BT709_STUDIO:
      out[0] = {47, 157, 16, 4096, 8, false};
      out[1] = {-13, -43, 56, 16384, 7, false};
      out[2] = {56, -51, -5, 16384, 7, false};
      break;
    default:
      out[0] = {65, 129, 25, 4096, 8, false};
      out[1] = {-19, -37, 56, 16384, 7, false};
      out[2] = {56, -47, -9, 16384, 7, false};
  }
}

// The Q14 sums of the dual-multiply body: (B cB + o + R cR + G cG) >> 14.
MInt32 q14(const MInt32* row, MInt32 o, const MInt32 c[3]) {
  return ((c[2] * row[2] + o + c[0] * row[0] + c[1] * row[1]) >> 14) & 0xFF;
}

// One YUV sample through the instance's table, packed for dst; err: the
// three dither errors, added and carried on (null: no dither).
MUInt32 tablePixel(const Seen& s, const Image& dst, MUInt32 Y, MUInt32 U, MUInt32 V, MUInt32* err,
                   MUInt32 fourth) {
  const MUInt32* words = reinterpret_cast<const MUInt32*>(s.table.data());
  const MUInt8* clamp = s.table.data();
  const bool d16 = dst.bytes == 2;
  const MUInt32 ty = words[s.tableY + Y], tu = words[s.tableU + U], tv = words[s.tableV + V];
  MUInt32 sum[3] = {ty + tv, ty + ((tu + tv) << 16), ty + tu};
  MInt32 c[3], from[3];
  for (int k = 0; k < 3; ++k) {
    const MInt32 width = maskBits(s.dstDesc.sub[2 - k]);
    if (err) {
      sum[k] += err[k];
      err[k] = sum[k] & (((1u << (8 - width)) - 1) << 20);
    }
    c[k] = clamp[sum[k] >> (d16 ? 28 - width : 20)];
    from[k] = d16 ? (width == 5 ? 5 : 6) : 8;
  }
  return pack(c, from, s.dstDesc, dst.bytes * 8, fourth);
}

// What the converter must leave in dst (whole destination converted).
void reference(Image& src, Image& dst, const Seen& s, const MPP_PARAM& p) {
  const MPP_CONVERTER& v = s.conv;
  const Orient o{(p.orientation & 1) != 0, (p.orientation & 2) != 0, (p.orientation & 4) != 0,
                 dst.w, dst.h};
  const bool dbl = v.stepX == 0x8000;
  const MInt32 cw = dbl ? src.w : (o.t ? dst.h : dst.w), ch = dbl ? src.h : (o.t ? dst.w : dst.h);
  const MUInt32 fourth = p.alpha > 255 || p.alpha < 0 ? 255u : MUInt32(p.alpha);
  if (isRgbId(dst.id) && !isRgbId(src.id)) {
    const bool dither = dst.bytes == 2 && p.dither == 1;
    const bool columns = src.hdiv[1] == 1 && src.vdiv[1] == 2;
    const bool grey = src.id == 0x64000000;
    // Transposed conversions run in stripes of destination rows, each a
    // call of its own whose block rows start the dither again.
    const MInt32 stripe = p.variant == 4 ? 64 : 32;
    auto piece = [&](MInt32 x) {
      const MInt32 row = dbl ? 2 * x : x;
      return o.t ? (o.my ? o.dh - 1 - row : row) / stripe : 0;
    };
    for (MInt32 by = 0; by < ch; by += 2) {
      MUInt32 err[3];
      for (MInt32 bx = 0; bx < cw; bx += 2)
        for (MInt32 i = 0; i < 4; ++i) {
          if (i == 0 && (bx == 0 || piece(bx) != piece(bx - 2)))
            for (int k = 0; k < 3; ++k) err[k] = MDyDitherStart(maskBits(s.dstDesc.sub[2 - k]));
          const MInt32 q = columns ? (i == 1 ? 2 : i == 2 ? 1 : i) : i;
          const MInt32 x = bx + (q & 1), y = by + (q >> 1);
          const MUInt32 Y = src.sample(0, x, y);
          const MUInt32 U = grey ? 128 : src.sample(1, x, y), V = grey ? 128 : src.sample(2, x, y);
          const MUInt32 px = tablePixel(s, dst, Y, U, V, dither ? err : nullptr, fourth);
          for (MInt32 j = 0; j < (dbl ? 4 : 1); ++j) {
            MInt32 dx, dy;
            o.toDst(dbl ? 2 * x + (j & 1) : x, dbl ? 2 * y + (j >> 1) : y, &dx, &dy);
            dst.setPixel(dx, dy, px);
          }
        }
    }
    return;
  }
  if (isRgbId(dst.id)) {
    const bool same = s.srcDesc.depth == s.dstDesc.depth && s.srcDesc.sub[1] == s.dstDesc.sub[1] &&
                      s.srcDesc.sub[2] == s.dstDesc.sub[2] && src.bytes != 3;
    for (MInt32 y = 0; y < ch; ++y)
      for (MInt32 x = 0; x < cw; ++x) {
        const MUInt32 in = src.pixel(x, y);
        MInt32 c[3];
        components(in, s.srcDesc, c);
        const MInt32 from[3] = {8, 8, 8};
        const MUInt32 own = src.bytes == 4 ? in >> 24 : fourth;
        MInt32 dx, dy;
        o.toDst(x, y, &dx, &dy);
        dst.setPixel(dx, dy, same ? in : pack(c, from, s.dstDesc, dst.bytes * 8, own));
      }
    return;
  }
  // RGB to YUV or grey.
  Sum sm[3];
  sums(s.dstDesc.depth, sm);
  const bool dsp = p.variant == 3 && dst.id != 0x64000000 && !semi(dst.id) && p.orientation == 0;
  const MInt32* m = MPPRgbToYuvMatrix(s.dstDesc.depth, 1);
  const MInt32 yo = (s.dstDesc.depth & 3) == 1 ? 16 << 14 : 0;
  auto rgbAt = [&](MInt32 dx, MInt32 dy, MInt32 c[3]) {
    MInt32 x, y;
    o.toConv(dx, dy, &x, &y);
    components(src.pixel(x, y), s.srcDesc, c);
  };
  for (MInt32 dy = 0; dy < dst.h; ++dy)
    for (MInt32 dx = 0; dx < dst.w; ++dx) {
      MInt32 c[3];
      rgbAt(dx, dy, c);
      dst.sample(0, dx, dy) = MUInt8(dsp ? q14(m, yo, c) : sm[0].of(c));
    }
  if (dst.id == 0x64000000) return;
  for (MInt32 k = 1; k < 3; ++k)
    for (MInt32 dy = 0; dy < dst.h; dy += dst.vdiv[k])
      for (MInt32 dx = 0; dx < dst.w; dx += dst.hdiv[k]) {
        // The block's first pixel with chroma: a mirrored-down destination
        // walks up, so that is the group's bottom row.
        MInt32 c[3];
        rgbAt(dx, dy + (o.my ? dst.vdiv[k] - 1 : 0), c);
        dst.sample(k, dx, dy) = MUInt8(dsp ? q14(m + 3 * k, 128 << 14, c) : sm[k].of(c));
      }
}

// Creates the instance, converts the whole destination (on the processor
// also interpreted, which must give the same bytes) and compares with the
// reference. Returns the creation result; choice in seen().
MPP_ERR checkOne(MUInt32 did, MInt32 dw, MInt32 dh, MUInt32 sid, MInt32 sw, MInt32 sh,
                 const MPP_PARAM& p, std::mt19937& rng, const std::string& what,
                 bool onlyTwoByTwo = true) {
  MPP_HANDLE* h = nullptr;
  const MPP_ERR r = create(fmt(did, dw, dh), fmt(sid, sw, sh), p, &h);
  const Seen s = seen();
  if (s.choice != "Compile_AnyToAny_2x2") {
    if (!onlyTwoByTwo) ADD_FAILURE() << what << " chose " << s.choice;
    if (h) MPPDestroy(h);
    return r;
  }
  // Both passes emitted the same words and every table address fit.
  EXPECT_EQ(r, MPP_OK) << what;
  if (r) return r;
  Image src(sid, sw, sh, rng), dst(did, dw, dh, rng);
  Image want = dst;
  reference(src, want, s, p);
#if defined(__arm__)
  Image again = dst;
  MCodeForceInterpreter(1);
  EXPECT_EQ(MPProcess(h, again.ptr, nullptr, again.pitch, const_cast<const MUInt8* const*>(src.ptr),
                      src.pitch),
            MPP_OK)
      << what;
  MCodeForceInterpreter(0);
#endif
  EXPECT_EQ(MPProcess(h, dst.ptr, nullptr, dst.pitch, const_cast<const MUInt8* const*>(src.ptr),
                      src.pitch),
            MPP_OK)
      << what;
  MPPDestroy(h);
#if defined(__arm__)
  EXPECT_TRUE(dst.same(again)) << what << ": native and interpreted differ";
#endif
  // Guards included: nothing around a destination plane is touched.
  EXPECT_TRUE(dst.same(want)) << what;
  return r;
}

std::string name(MUInt32 sid, MUInt32 did, const MPP_PARAM& p, MInt32 w, MInt32 h) {
  char b[160];
  std::snprintf(b, sizeof b, "%08x -> %08x %dx%d o%d variant %d dither %d alpha %d", sid, did, w,
                h, p.orientation, p.variant, p.dither, p.alpha);
  return b;
}

TEST(Blocks2x2, EveryLayoutOrientationAndVariantAgainstTheReference) {
  const MUInt32 yuv[] = {kI420, 0x50001811, 0x50000810, 0x50000801, 0x50000800, 0x50002800,
                         kNV12, kNV21,      0x64000000};
  const MUInt32 rgb[] = {kRGB565, 0x15001454, kBGR888, 0x17000777};
  const MUInt32 yuvDst[] = {kI420,      0x50001811, 0x50000810, 0x50000801, 0x50000800,
                            0x50002811, 0x50003811, kNV12,      kNV21,      0x70000004,
                            0x70000005, 0x64000000};
  std::mt19937 rng(7);
  MInt32 generated = 0;
  auto run = [&](MUInt32 sid, MUInt32 did) {
    for (MInt32 o = 0; o < 8; ++o)
      for (MInt32 variant : {0, 3, 4})
        for (MInt32 dither : {0, 1}) {
          if (dither && (did >> 24) != 0x15) continue;
          MPP_PARAM p = param(3);
          p.orientation = o;
          p.variant = variant;
          p.dither = dither;
          p.alpha = o == 5 ? 300 : 0x5A;
          const MInt32 w = 12, h = 8;
          const MInt32 dw = (o & 1) ? h : w, dh = (o & 1) ? w : h;
          const std::string what = name(sid, did, p, w, h);
          if (checkOne(did, dw, dh, sid, w, h, p, rng, what) == MPP_OK &&
              seen().choice == "Compile_AnyToAny_2x2")
            ++generated;
        }
  };
  for (MUInt32 s : yuv)
    for (MUInt32 d : rgb) run(s, d);
  for (MUInt32 s : rgb)
    for (MUInt32 d : rgb) run(s, d);
  for (MUInt32 s : rgb)
    for (MUInt32 d : yuvDst) run(s, d);
  EXPECT_GT(generated, 1000);
}

TEST(Blocks2x2, LongestBodiesAndWholeFrames) {
  // The longest bodies put the table, or the loop ends, furthest from the
  // code that reaches them: 4:4:4 into 24- and 32-bit RGB with prefetch,
  // dithered 16-bit, 24-bit RGB into 4:4:4, each on a larger frame.
  std::mt19937 rng(3);
  struct Case {
    MUInt32 sid, did;
    MInt32 orientation, variant, dither;
  } cases[] = {{0x50000800, kBGR888, 3, 4, 0},    {0x50000800, 0x17000777, 6, 4, 0},
               {0x50000800, kRGB565, 7, 4, 1},    {kBGR888, 0x50000800, 5, 4, 0},
               {kBGR888, 0x50000800, 0, 3, 0},    {0x17000777, kI420, 0, 3, 0},
               {kRGB565, 0x50000810, 0, 3, 0},    {kBGR888, 0x50000801, 0, 3, 0}};
  for (const Case& c : cases) {
    MPP_PARAM p = param(3);
    p.orientation = c.orientation;
    p.variant = c.variant;
    p.dither = c.dither;
    const MInt32 w = 164, h = 100;
    const MInt32 dw = (c.orientation & 1) ? h : w, dh = (c.orientation & 1) ? w : h;
    checkOne(c.did, dw, dh, c.sid, w, h, p, rng, name(c.sid, c.did, p, w, h), false);
  }
}

TEST(Blocks2x2, DoublingGivesSquaresInEveryOrientation) {
  std::mt19937 rng(5);
  for (MUInt32 sid : {kI420, 0x50000800u, 0x50000801u, 0x64000000u})
    for (MInt32 o = 0; o < 8; ++o)
      for (MInt32 dither : {0, 1}) {
        MPP_PARAM p = param(3);
        p.orientation = o;
        p.dither = dither;
        const MInt32 w = 10, h = 6;
        const MInt32 dw = (o & 1) ? 2 * h : 2 * w, dh = (o & 1) ? 2 * w : 2 * h;
        checkOne(kRGB565, dw, dh, sid, w, h, p, rng, name(sid, kRGB565, p, w, h), false);
      }
}

TEST(Blocks2x2, SameLayoutCopiesAndAlpha) {
  std::mt19937 rng(9);
  MPP_PARAM p = param(3);
  p.alpha = 1000;
  for (MUInt32 id : {kRGB565, 0x17000777u}) {
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(create(fmt(id, 8, 4), fmt(id, 8, 4), p, &h), MPP_OK);
    EXPECT_EQ(seen().choice, "Compile_AnyToAny_2x2");
    Image src(id, 8, 4, rng), dst(id, 8, 4, rng);
    ASSERT_EQ(MPProcess(h, dst.ptr, nullptr, dst.pitch, const_cast<const MUInt8* const*>(src.ptr),
                        src.pitch),
              MPP_OK);
    for (MInt32 y = 0; y < 4; ++y)
      for (MInt32 x = 0; x < 8; ++x) ASSERT_EQ(dst.pixel(x, y), src.pixel(x, y)) << x << "," << y;
    MPPDestroy(h);
  }
  // From 16 and 24 bits the fourth byte is the alpha word, 255 when larger.
  for (MUInt32 sid : {kRGB565, kBGR888}) {
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(create(fmt(0x17000777, 4, 4), fmt(sid, 4, 4), p, &h), MPP_OK);
    Image src(sid, 4, 4, rng), dst(0x17000777, 4, 4, rng);
    ASSERT_EQ(MPProcess(h, dst.ptr, nullptr, dst.pitch, const_cast<const MUInt8* const*>(src.ptr),
                        src.pitch),
              MPP_OK);
    for (MInt32 x = 0; x < 4; ++x) EXPECT_EQ(dst.pixel(x, 1) >> 24, 255u);
    MPPDestroy(h);
  }
}

// The Q14 rows whose chroma coefficients sum to -1 are kept as they are:
// the dual-multiply body gives a non-black grey chroma 127.
TEST(Blocks2x2, DualMultiplyGreyChromaIs127) {
  MPP_PARAM p = param(3);
  p.variant = 3;
  for (MUInt8 grey : {0, 1, 128, 255}) {
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(create(fmt(kI420, 8, 4), fmt(kBGR888, 8, 4), p, &h), MPP_OK);
    std::mt19937 rng(1);
    Image src(kBGR888, 8, 4, rng), dst(kI420, 8, 4, rng);
    for (MInt32 y = 0; y < 4; ++y) std::memset(src.ptr[0] + y * src.pitch[0], grey, 24);
    ASSERT_EQ(MPProcess(h, dst.ptr, nullptr, dst.pitch, const_cast<const MUInt8* const*>(src.ptr),
                        src.pitch),
              MPP_OK);
    EXPECT_EQ(dst.sample(1, 2, 2), grey ? 127 : 128) << int(grey);
    EXPECT_EQ(dst.sample(2, 6, 0), grey ? 127 : 128) << int(grey);
    MPPDestroy(h);
  }
}

TEST(Blocks2x2, DitherStartsAtHalfTheStep) {
  EXPECT_EQ(MDyDitherStart(5), 3u << 20);
  EXPECT_EQ(MDyDitherStart(6), 1u << 20);
  EXPECT_EQ(MDyDitherStart(4), 7u << 20);
  EXPECT_EQ(MDyDitherStart(8), 0u);
}

TEST(Blocks2x2, RefusalsAndCodeMemoryFailures) {
  // YUV to YUV is not a 2 x 2 conversion: 1, before anything is allocated.
  MPP_WORKCTX c{};
  c.direction = 0;
  MCodeSetFailures(1);
  EXPECT_EQ(Compile_AnyToAny_2x2(&c), 1);
  MCodeSetFailures(0);
  // A U plane neither full nor halved across: the dual-multiply body emits
  // nothing and says so.
  MDYN_GENSTATE g{};
  g.emitter = &c.emitter;
  c.direction = 3;
  c.dstHDiv[1] = 4;
  EXPECT_EQ(RGBToYUVFixDSP_ARM11(&c, &g), -1);
  EXPECT_EQ(c.emitter.count, 0u);
  struct Case {
    MUInt32 fail;
    MPP_ERR want;
  } cases[] = {{1, MPP_ERR_CODE_ALLOC}, {2, MPP_ERR_CODE_LOCK}, {4, MPP_ERR_CODE_LOCK}};
  for (const Case& k : cases) {
    MCodeSetFailures(k.fail);
    MPP_HANDLE* h = nullptr;
    EXPECT_EQ(create(fmt(kBGR888, 8, 8), fmt(kI420, 8, 8), param(3), &h), k.want);
    EXPECT_EQ(seen().choice, "Compile_AnyToAny_2x2");
    EXPECT_EQ(h, nullptr);
    MCodeSetFailures(0);
  }
}

TEST(Blocks2x2, EmptyAndBandRectangles) {
  std::mt19937 rng(4);
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(create(fmt(kBGR888, 16, 8), fmt(kI420, 16, 8), param(3), &h), MPP_OK);
  const Seen s = seen();
  Image src(kI420, 16, 8, rng), dst(kBGR888, 16, 8, rng);
  Image want = dst, before = dst;
  reference(src, want, s, param(3));
  const MInt32 empty[4] = {4, 4, 4, 8};
  ASSERT_EQ(MPProcess(h, dst.ptr, empty, dst.pitch, const_cast<const MUInt8* const*>(src.ptr),
                      src.pitch),
            MPP_OK);
  EXPECT_TRUE(dst.same(before));
  for (MInt32 y0 : {4, 0}) {
    const MInt32 band[4] = {0, y0, 16, y0 + 4};
    ASSERT_EQ(MPProcess(h, dst.ptr, band, dst.pitch, const_cast<const MUInt8* const*>(src.ptr),
                        src.pitch),
              MPP_OK);
  }
  EXPECT_TRUE(dst.same(want));
  MPPDestroy(h);
}

}  // namespace

namespace {

// RGB into semi-planar 4:2:2 mirrored across, in block mode 4 (at 1:1 the
// blocks of mode 3) and in split mode (blocks for the core, per pixel for
// the borders): with the source in uniform 2 x 2 squares every pixel of a
// chroma pair has the same colour, so both converters must give the
// reference's bytes, the chroma in its pairs and nothing outside the planes.
TEST(Blocks2x2, MirroredIntoSemiPlanar422InEveryBlockMode) {
  std::mt19937 rng(24);
  for (MUInt32 did : {0x70000004u, 0x70000005u})
    for (MInt32 mode : {4, 256})
      for (MInt32 o : {2, 3, 6, 7}) {
        MPP_PARAM p = param(mode);
        p.orientation = o;
        // Whole 4 x 4 blocks in mode 4; border strips round the core in split mode.
        const MInt32 w = mode == 4 ? 40 : 38, h = mode == 4 ? 24 : 22;
        const MInt32 dw = (o & 1) ? h : w, dh = (o & 1) ? w : h;
        const std::string what = name(0x17000777, did, p, w, h) + " mode " + std::to_string(mode);
        MPP_HANDLE* hnd = nullptr;
        ASSERT_EQ(create(fmt(did, dw, dh), fmt(0x17000777, w, h), p, &hnd), MPP_OK) << what;
        const Seen s = seen();
        EXPECT_EQ(s.choice, "Compile_AnyToAny_2x2") << what;
        Image src(0x17000777, w, h, rng, true), dst(did, dw, dh, rng, true);
        for (MInt32 y = 0; y < h; ++y)
          for (MInt32 x = 0; x < w; ++x) src.setPixel(x, y, src.pixel(x & ~1, y & ~1));
        Image want = dst;
        reference(src, want, s, p);
        ASSERT_EQ(MPProcess(hnd, dst.ptr, nullptr, dst.pitch,
                            const_cast<const MUInt8* const*>(src.ptr), src.pitch),
                  MPP_OK)
            << what;
        EXPECT_TRUE(dst.same(want)) << what;
        MPPDestroy(hnd);
      }
}

// In split mode the 2 x 2 converter takes the 4-aligned core and the per-pixel
// one the borders; from YUV both give the same pixels, so an odd-sized frame
// matches the reference throughout, in every orientation.
TEST(Blocks2x2, SplitModeCoreAndBordersAgree) {
  std::mt19937 rng(12);
  for (MUInt32 sid : {kI420, 0x50000800u})
    for (MUInt32 did : {kBGR888, 0x17000777u, kRGB565})
      for (MInt32 o : {0, 3, 6}) {
        MPP_PARAM p = param(256);
        p.orientation = o;
        p.interpolation = 1;
        p.alpha = 255;
        const MInt32 w = 38, h = 22;
        const MInt32 dw = (o & 1) ? h : w, dh = (o & 1) ? w : h;
        const std::string what = name(sid, did, p, w, h);
        MPP_HANDLE* hnd = nullptr;
        ASSERT_EQ(create(fmt(did, dw, dh), fmt(sid, w, h), p, &hnd), MPP_OK) << what;
        const Seen s = seen();
        ASSERT_EQ(hnd->mode, 256u);
        EXPECT_EQ(s.choice, "Compile_AnyToAny_2x2") << what;
        // Pitches and planes 4-aligned: the core goes to the block converter.
        Image src(sid, w, h, rng, true), dst(did, dw, dh, rng, true);
        Image want = dst;
        reference(src, want, s, p);
        ASSERT_EQ(MPProcess(hnd, dst.ptr, nullptr, dst.pitch,
                            const_cast<const MUInt8* const*>(src.ptr), src.pitch),
                  MPP_OK)
            << what;
        EXPECT_TRUE(dst.same(want)) << what;
        MPPDestroy(hnd);
      }
}

}  // namespace

namespace {

// The source pixel that destination pixel (x, y) maps to: mirrored inside
// the destination area, exchanged, then the nearest position of the
// converter orientation.
void sourceOf(const Seen& s, const MPP_PARAM& p, MInt32 x, MInt32 y, MInt32* sx, MInt32* sy) {
  const MPP_CONVERTER& v = s.conv;
  const bool t = p.orientation & 1, mx = p.orientation & 2, my = p.orientation & 4;
  const MInt32 area[4] = {p.dstOffsetX, p.dstOffsetY, p.dstOffsetX + v.dstWidth,
                          p.dstOffsetY + v.dstHeight};
  const MInt32 xm = mx ? area[0] + area[2] - 1 - x : x, ym = my ? area[1] + area[3] - 1 - y : y;
  const MInt32 cx = (t ? ym : xm) - (t ? p.dstOffsetY : p.dstOffsetX);
  const MInt32 cy = (t ? xm : ym) - (t ? p.dstOffsetX : p.dstOffsetY);
  *sx = MInt32((MInt64(p.srcOffsetX) * 65536 + MInt64(v.stepX) * cx) >> 16);
  *sy = MInt32((MInt64(p.srcOffsetY) * 65536 + MInt64(v.stepY) * cy) >> 16);
}

// The part of rc inside the instance's destination area.
void insideArea(const Seen& s, const MPP_PARAM& p, const MInt32 rc[4], MInt32 in[4]) {
  in[0] = std::max(rc[0], p.dstOffsetX);
  in[1] = std::max(rc[1], p.dstOffsetY);
  in[2] = std::min(rc[2], p.dstOffsetX + s.conv.dstWidth);
  in[3] = std::min(rc[3], p.dstOffsetY + s.conv.dstHeight);
}

// What the rectangle rc of the destination must hold: each pixel from the
// source pixel it maps to and that pixel's own chroma sample, through the
// instance's table, no dither. Pixels outside rc keep what dst holds.
void ownChromaReference(Image& src, Image& dst, const Seen& s, const MPP_PARAM& p,
                        const MInt32 rc[4]) {
  MInt32 in[4];
  insideArea(s, p, rc, in);
  for (MInt32 y = in[1]; y < in[3]; ++y)
    for (MInt32 x = in[0]; x < in[2]; ++x) {
      MInt32 sx, sy;
      sourceOf(s, p, x, y, &sx, &sy);
      dst.setPixel(x, y, tablePixel(s, dst, src.sample(0, sx, sy), src.sample(1, sx, sy),
                                    src.sample(2, sx, sy), nullptr, 255));
    }
}

// YUV into YUV, each destination sample against the source pixels it
// stands for: every luma sample is its pixel's own; a chroma sample holds
// the chroma of one of the pixels of its group inside rc (exactly that
// pixel's where the destination has a chroma sample per pixel along both
// axes); samples with no pixel in rc, and every byte of the destination's
// planes outside them, keep what `before` holds. Returns the first
// difference, "" when there is none.
std::string yuvAgainstOwnSamples(Image& src, Image& before, Image& got, const Seen& s,
                                 const MPP_PARAM& p, const MInt32 rc[4]) {
  MInt32 in[4];
  insideArea(s, p, rc, in);
  auto inside = [&](MInt32 x, MInt32 y) { return x >= in[0] && x < in[2] && y >= in[1] && y < in[3]; };
  char b[160];
  for (MInt32 y = 0; y < got.h; ++y)
    for (MInt32 x = 0; x < got.w; ++x) {
      MInt32 sx = 0, sy = 0;
      if (inside(x, y)) sourceOf(s, p, x, y, &sx, &sy);
      const MUInt8 want = inside(x, y) ? src.sample(0, sx, sy) : before.sample(0, x, y);
      if (got.sample(0, x, y) != want) {
        std::snprintf(b, sizeof b, "luma at %d,%d: %d, want %d", x, y, got.sample(0, x, y), want);
        return b;
      }
    }
  for (MInt32 k = 1; k < 3; ++k)
    for (MInt32 gy = 0; gy < got.h; gy += got.vdiv[k])
      for (MInt32 gx = 0; gx < got.w; gx += got.hdiv[k]) {
        std::vector<MUInt8> allowed;
        for (MInt32 y = gy; y < std::min(gy + got.vdiv[k], got.h); ++y)
          for (MInt32 x = gx; x < std::min(gx + got.hdiv[k], got.w); ++x) {
            if (!inside(x, y)) continue;
            MInt32 sx, sy;
            sourceOf(s, p, x, y, &sx, &sy);
            allowed.push_back(src.sample(k, sx, sy));
          }
        if (allowed.empty()) allowed.push_back(before.sample(k, gx, gy));
        const MUInt8 have = got.sample(k, gx, gy);
        if (std::find(allowed.begin(), allowed.end(), have) == allowed.end()) {
          std::snprintf(b, sizeof b, "plane %d at %d,%d: %d, want %d (of %zu)", k, gx, gy, have,
                        allowed[0], allowed.size());
          return b;
        }
      }
  for (size_t k = 0; k < got.planes.size(); ++k)
    if (!got.planes[k].guardsIntact()) return "guard bytes of plane " + std::to_string(k);
  return "";
}

// A conversion whose rectangle may lie across the source's chroma samples.
struct OffGrid {
  const char* what;
  MUInt32 sid, did;
  MInt32 mode, orientation, sw, sh, dw, dh;  // dw, dh in destination orientation
  MInt32 srcOffset[2], dstOffset[2];
  MInt32 rect[4];  // all 0: the whole area
  bool pitch4;     // 4-aligned pitches (the 4 x 4 core converter)
  bool rowsEqual;  // chroma constant down each column (an enlarged axis shares rows)
  MPP_ERR want;
};

// Creates the case's instance and planes that hold the offsets and the
// whole area, converts the case's rectangle (on ARM also interpreted) and
// hands each result to check with the source, a copy of the destination as
// it was, and the rectangle.
void runOffGrid(const OffGrid& k, std::mt19937& rng,
                const std::function<void(Image& src, Image& before, Image& got, const Seen& s,
                                         const MPP_PARAM& p, const MInt32 rc[4])>& check) {
  SCOPED_TRACE(k.what);
  MPP_PARAM p = param(k.mode);
  p.orientation = k.orientation;
  p.srcOffsetX = k.srcOffset[0];
  p.srcOffsetY = k.srcOffset[1];
  p.dstOffsetX = k.dstOffset[0];
  p.dstOffsetY = k.dstOffset[1];
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(create(fmt(k.did, k.dw, k.dh), fmt(k.sid, k.sw, k.sh), p, &h), MPP_OK);
  const Seen s = seen();
  Image src(k.sid, k.srcOffset[0] + k.sw, k.srcOffset[1] + k.sh, rng, k.pitch4);
  Image dst(k.did, k.dstOffset[0] + k.dw, k.dstOffset[1] + k.dh, rng, k.pitch4);
  if (k.rowsEqual)
    for (MInt32 y = 0; y < src.h; ++y)
      for (MInt32 x = 0; x < src.w; ++x)
        for (MInt32 c = 1; c < 3; ++c) src.sample(c, x, y) = src.sample(c, x, 0);
  const Image before = dst;
  const bool whole = !k.rect[0] && !k.rect[1] && !k.rect[2] && !k.rect[3];
  const MInt32 all[4] = {0, 0, dst.w, dst.h};
  const MInt32* rc = whole ? all : k.rect;
#if defined(__arm__)
  {
    SCOPED_TRACE("interpreted");
    Image again = dst, was = before;
    MCodeForceInterpreter(1);
    EXPECT_EQ(MPProcess(h, again.ptr, whole ? nullptr : k.rect, again.pitch,
                        const_cast<const MUInt8* const*>(src.ptr), src.pitch),
              k.want);
    MCodeForceInterpreter(0);
    check(src, was, again, s, p, rc);
  }
#endif
  EXPECT_EQ(MPProcess(h, dst.ptr, whole ? nullptr : k.rect, dst.pitch,
                      const_cast<const MUInt8* const*>(src.ptr), src.pitch),
            k.want);
  Image was = before;
  check(src, was, dst, s, p, rc);
  MPPDestroy(h);
}

// Block converters give the pixels of a 2 x 2 block one chroma sample of a
// subsampled source; that is right only where the block covers whole
// samples. A mirrored odd size, a source offset of the other parity or an
// odd first column puts a rectangle's blocks across the samples: split mode
// then converts its core on the grid (or per pixel), and a block-mode
// instance refuses the rectangle or, when its whole area is off the grid,
// converts per pixel. Every pixel takes its own chroma sample.
TEST(Blocks2x2, EveryPixelTakesItsOwnChromaSampleOffTheBlockGrid) {
  std::mt19937 rng(31);
  const OffGrid cases[] = {
      {"mirrored across, odd width", kI420, kRGB565, 256, 2, 21, 12, 21, 12, {0, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"mirrored down, odd height", kNV21, kBGR888, 256, 4, 20, 15, 20, 15, {0, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"half turn, odd sizes", kI420, kRGB565, 256, 6, 21, 15, 21, 15, {0, 0}, {0, 0}, {}, false, false, MPP_OK},
      {"quarter turn, odd sizes", 0x50000810, kBGR888, 256, 5, 19, 13, 13, 19, {0, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"packed 4:2:2, mirrored", 0x50000010, kRGB565, 256, 2, 23, 10, 23, 10, {0, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"source offset of the other parity", kI420, kRGB565, 256, 0, 20, 12, 20, 12, {3, 1}, {2, 4}, {}, true, false, MPP_OK},
      {"doubled, odd source offset", kI420, kRGB565, 256, 0, 8, 8, 16, 16, {1, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"rows enlarged, mirrored odd width", kI420, kBGR888, 256, 2, 21, 8, 21, 14, {0, 0}, {0, 0}, {}, true, true, MPP_OK},
      {"rows enlarged, odd source offset", kI420, kRGB565, 256, 0, 20, 8, 20, 14, {1, 0}, {0, 0}, {}, true, true, MPP_OK},
      {"block mode 3, odd first column", kI420, kRGB565, 3, 0, 24, 12, 24, 12, {0, 0}, {0, 0}, {1, 0, 13, 12}, true, false, MPP_ERR_INVALID},
      {"block mode 3, even first column", kI420, kRGB565, 3, 0, 24, 12, 24, 12, {0, 0}, {0, 0}, {4, 4, 16, 12}, true, false, MPP_OK},
      {"block mode 3, doubled, odd first source column", kI420, kRGB565, 3, 0, 8, 8, 16, 16, {0, 0}, {0, 0}, {2, 0, 14, 16}, true, false, MPP_ERR_INVALID},
      {"block mode 2, odd source offset", kNV21, kBGR888, 2, 0, 20, 12, 20, 12, {1, 2}, {0, 0}, {}, false, false, MPP_OK},
      {"block mode 3, odd source row offset", kI420, kRGB565, 3, 0, 24, 12, 24, 12, {0, 1}, {0, 0}, {}, true, false, MPP_OK},
  };
  for (const OffGrid& k : cases)
    runOffGrid(k, rng, [&](Image& src, Image& before, Image& got, const Seen& s, const MPP_PARAM& p,
                           const MInt32 rc[4]) {
      if (k.want == MPP_OK) ownChromaReference(src, before, s, p, rc);
      EXPECT_TRUE(got.same(before));
    });
}

// Block converters between YUV layouts reuse the chroma one pixel of a
// block loaded for the block's other pixels where the source is subsampled;
// where the destination has finer chroma (4:2:0 into 4:4:4 or 4:2:2), that
// is right only when the block starts a source chroma sample. Mirrored odd
// sizes, turns and source and destination offsets of other parities put
// the blocks across the samples: split mode then moves the core onto them
// (or converts per pixel), and a block-mode instance refuses the rectangle
// or, when its whole area is off the grid, converts per pixel.
TEST(YuvBlocks, FinerDestinationChromaIsEachPixelsOwnOffTheBlockGrid) {
  std::mt19937 rng(43);
  const OffGrid cases[] = {
      {"4:4:4, block mode 2, mirrored across, odd source column", kI420, 0x50000800, 2, 2, 20, 12, 20, 12, {1, 0}, {0, 0}, {}, false, false, MPP_OK},
      {"4:4:4, split, mirrored across, odd width", kI420, 0x50000800, 256, 2, 21, 12, 21, 12, {0, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"4:2:2, split, mirrored down, odd height", kI420, 0x50000810, 256, 4, 20, 15, 20, 15, {0, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"4:4:4, split, half turn, odd sizes", kI420, 0x50000800, 256, 6, 21, 15, 21, 15, {0, 0}, {0, 0}, {}, false, false, MPP_OK},
      {"4:4:4, split, quarter turn, odd sizes", kI420, 0x50000800, 256, 5, 19, 13, 13, 19, {0, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"4:4:4, split, offsets of other parities", kI420, 0x50000800, 256, 0, 20, 12, 20, 12, {3, 1}, {2, 4}, {}, true, false, MPP_OK},
      {"4:4:4, block mode 3, odd source offset", kI420, 0x50000800, 3, 0, 24, 12, 24, 12, {1, 1}, {0, 0}, {}, true, false, MPP_OK},
      {"4:4:4, block mode 3, odd first column", kI420, 0x50000800, 3, 0, 24, 12, 24, 12, {0, 0}, {0, 0}, {1, 0, 13, 12}, true, false, MPP_ERR_INVALID},
      {"4:4:4, block mode 3, even first column", kI420, 0x50000800, 3, 0, 24, 12, 24, 12, {0, 0}, {0, 0}, {4, 4, 16, 12}, true, false, MPP_OK},
      {"4:2:2, block mode 2, odd source row", kI420, 0x50000810, 2, 0, 20, 12, 20, 12, {0, 1}, {0, 0}, {}, false, false, MPP_OK},
      {"NV12 into 4:4:4, split, mirrored across", kNV12, 0x50000800, 256, 2, 21, 12, 21, 12, {0, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"4:4:0 into 4:4:4, split, mirrored down, odd height", 0x50000801, 0x50000800, 256, 4, 20, 15, 20, 15, {0, 0}, {0, 0}, {}, false, false, MPP_OK},
      {"4:4:4, block mode 2, quarter turn, odd source row", kI420, 0x50000800, 2, 3, 20, 12, 12, 20, {0, 1}, {0, 0}, {}, false, false, MPP_OK},
      {"packed 4:2:2 into 4:4:4, block mode 3, odd source column", 0x50000010, 0x50000800, 3, 0, 24, 12, 24, 12, {1, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"4:4:4, split, rows enlarged, mirrored odd width", kI420, 0x50000800, 256, 2, 21, 8, 21, 14, {0, 0}, {0, 0}, {}, false, false, MPP_OK},
      {"4:4:4, block mode 2, rows enlarged, odd source column", kI420, 0x50000800, 2, 0, 20, 8, 20, 14, {1, 0}, {0, 0}, {}, false, false, MPP_OK},
      {"4:4:4, block mode 3, rows enlarged, odd source column", kI420, 0x50000800, 3, 0, 20, 8, 20, 16, {1, 0}, {0, 0}, {}, true, false, MPP_OK},
      {"4:2:0 into 4:2:0, split, mirrored across", kI420, kI420, 256, 2, 21, 12, 21, 12, {0, 0}, {0, 0}, {}, true, false, MPP_OK},
  };
  for (const OffGrid& k : cases)
    runOffGrid(k, rng, [&](Image& src, Image& before, Image& got, const Seen& s, const MPP_PARAM& p,
                           const MInt32 rc[4]) {
      if (k.want == MPP_OK)
        EXPECT_EQ(yuvAgainstOwnSamples(src, before, got, s, p, rc), "");
      else
        EXPECT_TRUE(got.same(before));
    });
}

}  // namespace
