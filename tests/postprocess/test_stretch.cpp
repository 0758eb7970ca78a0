// Generated nearest-neighbour block converters in block mode 3: 4 x 4
// blocks into YUV and grey, 2 x 2 blocks into RGB, over a table of layouts,
// scales and orientations against a per-pixel model of their sampling,
// chroma choice and arithmetic; guard bytes round every plane; on ARM the
// interpreter writes the same bytes as the processor.
#include <cstdlib>
#include <functional>

#include "postprocess/compiler.h"

#include "pp_test_util.h"

using namespace pptest;

namespace {

// A side of a conversion: its planes with guard bytes, the pointers and
// pitches the caller passes, and how to read or write a sample.
struct Layout {
  MUInt32 id;
  enum Kind { kPlanar, kSemi, kGrey, kRgb } kind;
  MInt32 hd, vd;  // chroma divisors
  MInt32 bpp;     // RGB only
  MInt32 vFirst;  // semi-planar: V before U
};

const Layout kLayouts[] = {
    {0x50000811, Layout::kPlanar, 2, 2, 0, 0}, {0x50001811, Layout::kPlanar, 2, 2, 0, 0},
    {0x50000810, Layout::kPlanar, 2, 1, 0, 0}, {0x50000801, Layout::kPlanar, 1, 2, 0, 0},
    {0x50000800, Layout::kPlanar, 1, 1, 0, 0}, {0x64000000, Layout::kGrey, 1, 1, 0, 0},
    {kNV12, Layout::kSemi, 2, 2, 0, 0},        {kNV21, Layout::kSemi, 2, 2, 0, 1},
    {0x70000004, Layout::kSemi, 2, 1, 0, 1},   {0x70000005, Layout::kSemi, 2, 1, 0, 0},
    {kRGB565, Layout::kRgb, 1, 1, 16, 0},      {kBGR888, Layout::kRgb, 1, 1, 24, 0},
    {0x17000777, Layout::kRgb, 1, 1, 32, 0},   {0x16001777, Layout::kRgb, 1, 1, 24, 0},
    {0x15001454, Layout::kRgb, 1, 1, 16, 0},   {0x17001777, Layout::kRgb, 1, 1, 32, 0},
};

const Layout& layout(MUInt32 id) {
  for (const Layout& l : kLayouts)
    if (l.id == id) return l;
  ADD_FAILURE() << std::hex << id;
  return kLayouts[0];
}

struct Image {
  Layout l;
  MInt32 w, h;
  std::vector<Plane> planes;
  MUInt8* ptr[3] = {};
  MInt32 pitch[3] = {};
  Image(MUInt32 id, MInt32 w_, MInt32 h_, std::mt19937* rng, MUInt8 fill = 0xEE)
      : l(layout(id)), w(w_), h(h_) {
    const MInt32 cw = (w + l.hd - 1) / l.hd, ch = (h + l.vd - 1) / l.vd;
    auto one = [&](MInt32 p, MInt32 rows) {
      planes.emplace_back(p, rows, fill);
      if (rng) planes.back().randomise(*rng);
    };
    switch (l.kind) {
      case Layout::kPlanar: one(w + 3, h); one(cw + 1, ch); one(cw + 2, ch); break;
      case Layout::kSemi: one(w + 2, h); one(2 * cw + 2, ch); break;
      case Layout::kGrey: one(w + 1, h); break;
      case Layout::kRgb: one(w * l.bpp / 8 + 2, h); break;
    }
    for (size_t k = 0; k < 3; ++k) {
      const size_t from = k < planes.size() ? k : planes.size() - 1;
      ptr[k] = planes[from].data();
      pitch[k] = planes[from].pitch;
    }
    if (l.kind == Layout::kSemi) {
      ptr[1] = planes[1].data() + l.vFirst;
      ptr[2] = planes[1].data() + 1 - l.vFirst;
      pitch[2] = pitch[1];
    }
  }
  Image(const Image& o) : l(o.l), w(o.w), h(o.h), planes(o.planes) {
    for (size_t k = 0; k < 3; ++k) {
      pitch[k] = o.pitch[k];
      for (size_t i = 0; i < o.planes.size(); ++i) {
        const MUInt8* b = o.planes[i].bytes.data();
        if (o.ptr[k] >= b && o.ptr[k] < b + o.planes[i].bytes.size())
          ptr[k] = planes[i].bytes.data() + (o.ptr[k] - b);
      }
    }
  }
  bool guards() const {
    for (const Plane& p : planes)
      if (!p.guardsIntact()) return false;
    return true;
  }
  // Sample k of a YUV or grey side at pixel (x, y) (grey chroma: 0x80).
  MUInt8* at(MInt32 k, MInt32 x, MInt32 y) {
    if (l.kind == Layout::kGrey) return k ? nullptr : ptr[0] + y * pitch[0] + x;
    const MInt32 hd = k ? l.hd : 1, vd = k ? l.vd : 1;
    const MInt32 unit = l.kind == Layout::kSemi && k ? 2 : 1;
    return ptr[k] + (y / vd) * pitch[k] + (x / hd) * unit;
  }
  MUInt32 pixel(MInt32 x, MInt32 y) const {
    const MUInt8* p = ptr[0] + y * pitch[0] + x * (l.bpp / 8);
    MUInt32 v = 0;
    for (MInt32 b = 0; b < l.bpp / 8; ++b) v |= MUInt32(p[b]) << (8 * b);
    return v;
  }
};

// Masks of red, green, blue of an RGB layout as creation decodes them.
struct Fields {
  MInt32 shift[3], bits[3];
};
Fields fieldsOf(const MPP_PIXELDESC& d) {
  Fields f{};
  for (int k = 0; k < 3; ++k) {
    const MUInt32 m = d.sub[2 - k];
    f.shift[k] = __builtin_ctz(m);
    f.bits[k] = __builtin_popcount(m);
  }
  return f;
}

// An RGB pixel's three channels, each with its top bit on bit 7.
void channels(MUInt32 px, const Fields& f, MInt32 rgb[3]) {
  for (int k = 0; k < 3; ++k)
    rgb[k] = MInt32(((px >> f.shift[k]) & ((1u << f.bits[k]) - 1)) << (8 - f.bits[k]));
}

// The RGB to YUV sums of each matrix: Y, U, V as (cr R + cg G + cb B + k)
// >> shift, clamped at 0xFF00 before the shift where marked.
MInt32 rgbToYuv(MUInt32 matrix, MInt32 plane, const MInt32 c[3]) {
  struct Row {
    MInt32 r, g, b, k, shift;
    bool clamp;
  };
  static const Row k601f[3] = {{77, 150, 29, 128, 8, true}, {-43, -85, 128, 32768, 8, true},
                               {128, -107, -21, 32895, 8, true}};
  static const Row k601s[3] = {{65, 129, 25, 4096, 8, false}, {-19, -37, 56, 16384, 7, false},
                               {56, -47, -9, 16384, 7, false}};
  static const Row k709f[3] = {{54, 183, 18, 128, 8, false}, {-29, -99, 128, 32768, 8, false},
                               {32, -29, -3, 8192, 6, false}};
  static const Row k709s[3] = {{47, 157, 16, 4096, 8, false}, {-13, -43, 56, 16384, 7, false},
                               {56, -51, -5, 16384, 7, false}};
  const Row* t = matrix == MPP_BT601_FULL     ? k601f
                 : matrix == MPP_BT601_STUDIO ? k601s
                 : matrix == MPP_BT709_FULL   ? k709f
                                              : k709s;
  const Row& r = t[plane];
  MInt32 s = r.r * c[0] + r.g * c[1] + r.b * c[2] + r.k;
  if (r.clamp && s > 0xFF00) s = 0xFF00;
  return s >> r.shift;
}

struct Case {
  MUInt32 src, dst;
  MInt32 sw, sh, dw, dh;  // destination size as the caller gives it
  MInt32 orientation;
  MInt32 dither = 0;
  MInt32 blockMode = 3;
};

std::string name(const Case& c) {
  char b[160];
  std::snprintf(b, sizeof b, "%x %dx%d -> %x %dx%d o%d d%d", c.src, c.sw, c.sh, c.dst, c.dw, c.dh,
                c.orientation, c.dither);
  return b;
}

// Creates and runs the conversion of one case; on ARM also interpreted,
// with the same bytes. Returns false when creation failed.
bool run(const Case& k, Image& src, Image& dst, const char* choice) {
  MPP_PARAM p = param(k.blockMode);
  p.orientation = k.orientation;
  p.interpolation = 0;
  p.dither = k.dither;
  p.alpha = 0x5C;
  MPP_HANDLE* h = nullptr;
  const MPP_ERR r = create(fmt(k.dst, k.dw, k.dh), fmt(k.src, k.sw, k.sh), p, &h);
  EXPECT_EQ(r, MPP_OK) << name(k);
  if (r) return false;
  if (choice) {
    EXPECT_EQ(seen().choice, choice) << name(k);
  }
  const MUInt8* const* sp = const_cast<const MUInt8* const*>(src.ptr);
#if defined(__arm__)
  Image again = dst;
  MCodeForceInterpreter(1);
  EXPECT_EQ(MPProcess(h, again.ptr, nullptr, again.pitch, sp, src.pitch), MPP_OK) << name(k);
  MCodeForceInterpreter(0);
#endif
  EXPECT_EQ(MPProcess(h, dst.ptr, nullptr, dst.pitch, sp, src.pitch), MPP_OK) << name(k);
  MPPDestroy(h);
  EXPECT_TRUE(dst.guards()) << name(k);
#if defined(__arm__)
  for (size_t i = 0; i < dst.planes.size(); ++i) {
    EXPECT_TRUE(dst.planes[i].bytes == again.planes[i].bytes)
        << name(k) << " native and interpreted differ, plane " << i;
  }
#endif
  return true;
}

// The destination pixel of converter position (cx, cy): exchanged, then
// mirrored inside the destination.
void toDest(const MPP_CONVERTER& v, MInt32 W, MInt32 H, MInt32 cx, MInt32 cy, MInt32* X, MInt32* Y) {
  *X = v.transpose ? cy : cx;
  *Y = v.transpose ? cx : cy;
  if (v.mirrorX) *X = W - 1 - *X;
  if (v.mirrorY) *Y = H - 1 - *Y;
}

// Every destination sample of a YUV or grey destination from the model:
// converter pixel (cx, cy) samples source pixel ((cx step) >> 16, (cy step)
// >> 16); a subsampled plane keeps the group's first converter pixel.
void checkYuv(const Case& k, Image& src, Image& dst) {
  const Seen& s = seen();
  const MPP_CONVERTER& v = s.conv;
  const MInt32 cw = v.transpose ? k.dh : k.dw, chh = v.transpose ? k.dw : k.dh;
  const Fields f = fieldsOf(s.srcDesc);
  const MInt32 planes = dst.l.kind == Layout::kGrey ? 1 : 3;
  for (MInt32 p = 0; p < planes; ++p) {
    const MInt32 hd = p ? dst.l.hd : 1, vd = p ? dst.l.vd : 1;
    const MInt32 ch = v.transpose ? vd : hd, cv = v.transpose ? hd : vd;
    for (MInt32 cy = 0; cy < chh; cy += cv)
      for (MInt32 cx = 0; cx < cw; cx += ch) {
        const MInt32 sx = MInt32((MInt64(cx) * v.stepX) >> 16), sy = MInt32((MInt64(cy) * v.stepY) >> 16);
        MInt32 want;
        if (src.l.kind == Layout::kRgb) {
          MInt32 rgb[3];
          channels(src.pixel(sx, sy), f, rgb);
          want = rgbToYuv(s.dstDesc.depth, p, rgb);
        } else {
          const MUInt8* q = src.at(p, sx, sy);
          want = q ? *q : 0x80;
          if (s.rangeChange) want = s.table[size_t(p ? 256 : 0) + size_t(want)];
        }
        MInt32 X, Y;
        toDest(v, k.dw, k.dh, cx, cy, &X, &Y);
        const MInt32 got = *dst.at(p, X, Y);
        ASSERT_EQ(got, want) << name(k) << " plane " << p << " at " << cx << "," << cy;
      }
  }
}

// The 2 x 2 blocks into RGB: converter pixel (cx, cy) samples ((cx step) >>
// 16, (cy step) >> 16); YUV sources convert through creation's table
// (TY + TV, TY + ((TU + TV) << 16), TY + TU, clamped by byte lookups), with
// the dither errors restarting each block row; chroma comes from the pixel's
// own position unless no step exceeds 1.0, when the block's pixels without
// a source chroma sample reuse that of pixel 0 (pixel 3: of pixel 2 or 1
// if they carry one).
void checkRgb(const Case& k, Image& src, Image& dst) {
  const Seen& s = seen();
  const MPP_CONVERTER& v = s.conv;
  const MInt32 cw = v.transpose ? k.dh : k.dw, chh = v.transpose ? k.dw : k.dh;
  const Fields fs = fieldsOf(s.srcDesc), fd = fieldsOf(s.dstDesc);
  const MInt32 bpp = dst.l.bpp;
  const bool yuv = src.l.kind != Layout::kRgb, grey = src.l.kind == Layout::kGrey;
  const bool same = !yuv && src.l.bpp == bpp && s.srcDesc.sub[1] == s.dstDesc.sub[1] &&
                    s.srcDesc.sub[2] == s.dstDesc.sub[2];
  MUInt32 srcFields = 0, dstFields = 0;
  for (int c = 0; c < 3; ++c) {
    srcFields |= s.srcDesc.sub[c];
    dstFields |= s.dstDesc.sub[c];
  }
  const MUInt32 freeBits = bpp == 32 ? ~dstFields : 0;
  auto word = [&](MUInt32 i) {
    MUInt32 w;
    std::memcpy(&w, s.table.data() + 4 * size_t(i), 4);
    return w;
  };
  const bool noShrink = v.stepX <= 0x10000 && v.stepY <= 0x10000;
  const bool carry[4] = {true, src.l.hd == 1, src.l.vd == 1, src.l.hd == 1 && src.l.vd == 1};
  auto pack = [&](const MInt32 c8[3], bool table) {
    MUInt32 out = 0;
    for (int c = 0; c < 3; ++c)
      out |= MUInt32(table ? c8[c] : c8[c] >> (8 - fd.bits[c])) << fd.shift[c];
    return out;
  };
  for (MInt32 by = 0; by < chh; by += 2) {
    MUInt32 err[3];
    for (int c = 0; c < 3; ++c) err[c] = ((((1u << (8 - fd.bits[c])) - 1) >> 1) << 20);
    for (MInt32 bx = 0; bx < cw; bx += 2)
      for (MInt32 i = 0; i < 4; ++i) {
        // Transposed conversions run in stripes of 32 destination rows
        // (from the top of the destination), each call starting its errors
        // afresh.
        const bool stripe = bx == 0 || (v.mirrorY ? (k.dh - bx) % 32 == 0 : bx % 32 == 0);
        if (v.transpose && stripe && i == 0)
          for (int c = 0; c < 3; ++c) err[c] = ((((1u << (8 - fd.bits[c])) - 1) >> 1) << 20);
        const MInt32 cx = bx + (i & 1), cy = by + (i >> 1);
        auto sxOf = [&](MInt32 x) { return MInt32((MInt64(x) * v.stepX) >> 16); };
        auto syOf = [&](MInt32 y) { return MInt32((MInt64(y) * v.stepY) >> 16); };
        const MInt32 sx = sxOf(cx), sy = syOf(cy);
        MUInt32 want;
        if (!yuv) {
          const MUInt32 px = src.pixel(sx, sy);
          MInt32 c8[3];
          channels(px, fs, c8);
          if (same) {
            want = px;
          } else {
            want = pack(c8, false);
            if (freeBits) want |= src.l.bpp == 32 ? px & ~srcFields : MUInt32(0x5C) << __builtin_ctz(freeBits);
          }
        } else {
          MInt32 q = i;
          if (grey || (noShrink && !carry[i])) q = i < 3 || grey ? 0 : carry[2] ? 2 : carry[1] ? 1 : 0;
          const MInt32 qx = sxOf(bx + (q & 1)), qy = syOf(by + (q >> 1));
          const MUInt32 u = grey ? 128 : *src.at(1, qx, qy), w = grey ? 128 : *src.at(2, qx, qy);
          const MUInt32 ty = word(s.tableY + *src.at(0, sx, sy)), tu = word(s.tableU + u),
                        tv = word(s.tableV + w);
          MUInt32 sum[3] = {ty + tv, ty + ((tu + tv) << 16), ty + tu};
          MInt32 c8[3];
          for (int c = 0; c < 3; ++c) {
            if (k.dither && bpp == 16) {
              sum[c] += err[c];
              err[c] = sum[c] & (((1u << (8 - fd.bits[c])) - 1) << 20);
            }
            c8[c] = s.table[sum[c] >> (bpp == 16 ? 28 - fd.bits[c] : 20)];
          }
          want = pack(c8, true);
          if (freeBits) want |= MUInt32(0x5C) << __builtin_ctz(freeBits);
        }
        MInt32 X, Y;
        toDest(v, k.dw, k.dh, cx, cy, &X, &Y);
        const MUInt32 got = dst.pixel(X, Y);
        const MUInt32 mask = bpp == 32 ? ~0u : (1u << bpp) - 1;
        ASSERT_EQ(got, want & mask) << name(k) << " at " << cx << "," << cy;
      }
  }
}

}  // namespace

// Every source kind into every planar and grey destination, enlarging by a
// non-integer factor and reducing, in all eight orientations; the instance
// is always generated (both passes counted alike).
TEST(Stretch4x4, LayoutsScalesAndOrientations) {
  const MUInt32 sources[] = {0x50000811, 0x50000810, 0x50000801, 0x50000800, 0x64000000,
                             kNV12,      kRGB565,    kBGR888,    0x17000777, 0x16001777,
                             0x15001454};
  const MUInt32 dests[] = {0x50000811, 0x50001811, 0x50000810, 0x50000801, 0x50000800,
                           0x64000000};
  const MInt32 sizes[][4] = {{24, 20, 36, 28}, {40, 24, 20, 12}, {22, 18, 16, 24}};
  std::mt19937 rng(21);
  for (MUInt32 sid : sources)
    for (MUInt32 did : dests)
      for (const auto& sz : sizes)
        for (MInt32 o = 0; o < 8; ++o) {
          // A semi-planar source goes to the 4 x 4 generator only into I420.
          if (sid == kNV12 && did != 0x50000811 && did != 0x50001811) continue;
          const bool t = o & 1;
          const Case k{sid, did, sz[0], sz[1], t ? sz[3] : sz[2], t ? sz[2] : sz[3], o};
          SCOPED_TRACE(name(k));
          Image src(sid, k.sw, k.sh, &rng), dst(did, k.dw, k.dh, nullptr);
          if (!run(k, src, dst, "Compile_AnyToYUV_4x4Stretch")) continue;
          checkYuv(k, src, dst);
          if (HasFatalFailure()) return;
        }
}

// The Part's own cases on one frame: a grey destination is one plane; a grey
// source gives neutral chroma; a 4:2:0 plane takes rows and columns 0 and 2
// of each block's grid.
TEST(Stretch4x4, GreyAndFourTwoZeroSampling) {
  std::mt19937 rng(4);
  {
    const Case k{0x64000000, 0x50000811, 16, 12, 24, 20, 0};
    Image src(k.src, k.sw, k.sh, &rng), dst(k.dst, k.dw, k.dh, nullptr);
    ASSERT_TRUE(run(k, src, dst, "Compile_AnyToYUV_4x4Stretch"));
    for (MInt32 p = 1; p < 3; ++p)
      for (MInt32 y = 0; y < k.dh / 2; ++y)
        for (MInt32 x = 0; x < k.dw / 2; ++x) ASSERT_EQ(*dst.at(p, 2 * x, 2 * y), 0x80);
  }
  {
    // Step 2.5 down: block columns 0 and 2 sample source columns 0 and 5.
    const Case k{0x50000800, 0x50000811, 40, 40, 16, 16, 0};
    Image src(k.src, k.sw, k.sh, &rng), dst(k.dst, k.dw, k.dh, nullptr);
    ASSERT_TRUE(run(k, src, dst, "Compile_AnyToYUV_4x4Stretch"));
    EXPECT_EQ(*dst.at(1, 0, 0), *src.at(1, 0, 0));
    EXPECT_EQ(*dst.at(1, 2, 0), *src.at(1, 5, 0));
    EXPECT_EQ(*dst.at(2, 2, 2), *src.at(2, 5, 5));
    EXPECT_EQ(*dst.at(1, 4, 6), *src.at(1, 10, 15));
  }
}

// Every YUV, grey and RGB source into 16-, 24- and 32-bit RGB of both
// channel orders, enlarging, reducing and mixed, all orientations, with and
// without dither. Semi-planar 4:2:2 sources read a chroma pair's two bytes
// two apart from pair to pair.
TEST(Stretch2x2, LayoutsScalesOrientationsAndDither) {
  const MUInt32 sources[] = {0x50000811, 0x50001811, 0x50000810, 0x50000801, 0x50000800,
                             0x64000000, kRGB565,    kBGR888,    0x17000777, 0x16001777,
                             0x15001454, 0x17001777, 0x70000004, 0x70000005};
  const MUInt32 dests[] = {kRGB565, kBGR888, 0x17000777, 0x16001777, 0x15001454, 0x17001777};
  const MInt32 sizes[][4] = {{24, 20, 36, 28}, {40, 24, 20, 12}, {22, 18, 16, 24}};
  std::mt19937 rng(22);
  for (MUInt32 sid : sources)
    for (MUInt32 did : dests)
      for (const auto& sz : sizes)
        for (MInt32 o = 0; o < 8; ++o)
          for (MInt32 dither : {0, 1}) {
            const bool t = o & 1;
            const Case k{sid, did, sz[0], sz[1], t ? sz[3] : sz[2], t ? sz[2] : sz[3], o, dither};
            SCOPED_TRACE(name(k));
            Image src(sid, k.sw, k.sh, &rng), dst(did, k.dw, k.dh, nullptr);
            if (!run(k, src, dst, "Compile_AnyToRGB_2x2Stretch")) continue;
            checkRgb(k, src, dst);
            if (HasFatalFailure()) return;
          }
}

// Block mode 2 sends 4:2:0 sources (NV12 also from block mode 3) into
// planar 4:2:2, 4:4:0 and 4:4:4 through the 2 x 2 scaling generator: every
// chroma sample stored is that of its own sampled source position, also
// where an enlarged block's pixels fall on different source chroma samples.
TEST(Stretch2x2, FourTwoZeroIntoFullerChromaSamplesEachPixel) {
  const MInt32 sizes[][4] = {{24, 20, 36, 28}, {40, 24, 20, 12}, {22, 18, 16, 24}, {10, 10, 30, 30}};
  std::mt19937 rng(25);
  for (MUInt32 sid : {0x50000811u, kNV12})
    for (MInt32 mode : {2, 3})
      for (MUInt32 did : {0x50000810u, 0x50000801u, 0x50000800u})
        for (const auto& sz : sizes)
          for (MInt32 o = 0; o < 8; ++o) {
            if (mode == 3 && sid != kNV12) continue;
            const bool t = o & 1;
            Case k{sid, did, sz[0], sz[1], t ? sz[3] : sz[2], t ? sz[2] : sz[3], o};
            k.blockMode = mode;
            SCOPED_TRACE(name(k) + " mode " + std::to_string(mode));
            Image src(sid, k.sw, k.sh, &rng), dst(did, k.dw, k.dh, nullptr);
            if (!run(k, src, dst, "Compile_AnyToAnyStretch")) continue;
            checkYuv(k, src, dst);
            if (HasFatalFailure()) return;
          }
}

// Scaled semi-planar destinations in block mode 3 are not given to the 4 x 4
// generator (its chroma stores are side by side): whatever converts them
// writes U and V interleaved, each at its own byte, every pair written.
TEST(Stretch4x4, SemiPlanarDestinationsComeOutInterleaved) {
  const MUInt32 dests[] = {kNV12, kNV21, 0x70000004, 0x70000005};
  std::mt19937 rng(23);
  for (MUInt32 sid : {0x50000811u, 0x50000800u})
    for (MUInt32 did : dests)
      for (MInt32 o = 0; o < 8; ++o) {
        const bool t = o & 1;
        const Case k{sid, did, 24, 20, t ? 28 : 36, t ? 36 : 28, o};
        SCOPED_TRACE(name(k));
        Image src(sid, k.sw, k.sh, &rng), dst(did, k.dw, k.dh, nullptr);
        for (MInt32 p = 1; p < 3; ++p)
          for (MInt32 y = 0; y < k.sh; ++y)
            for (MInt32 x = 0; x < k.sw; ++x) *src.at(p, x, y) = p == 1 ? 0x40 : 0xC0;
        if (!run(k, src, dst, nullptr)) continue;
        EXPECT_NE(seen().choice, "Compile_AnyToYUV_4x4Stretch");
        const Plane& uv = dst.planes[1];
        for (MInt32 y = 0; y < uv.rows; ++y)
          for (MInt32 x = 0; x < k.dw; ++x) {
            const MUInt8 want = (x & 1) == dst.l.vFirst ? 0x40 : 0xC0;
            ASSERT_EQ(const_cast<Plane&>(uv).row(y)[x], want) << x << "," << y;
          }
      }
}

// A source offset along the rows: the 2 x 2 blocks read the image from the
// offset on exactly as they read an image that starts there, semi-planar
// chroma pairs included; in block mode 3 and in split mode, whose core they
// convert (the semi-planar rows and the destination's are 4-byte aligned).
TEST(Stretch2x2, SourceOffsetReadsFromTheOffset) {
  std::mt19937 rng(26);
  for (MUInt32 sid : {0x70000004u, 0x70000005u, 0x50000811u})
    for (MInt32 mode : {3, 256}) {
      SCOPED_TRACE(testing::Message() << std::hex << sid << std::dec << " mode " << mode);
      Image whole(sid, 38, 20, &rng), shifted(sid, 30, 20, nullptr);
      for (MInt32 p = 0; p < 3; ++p)
        for (MInt32 y = 0; y < 20; ++y)
          for (MInt32 x = 0; x < 30; x += p ? shifted.l.hd : 1) *shifted.at(p, x, y) = *whole.at(p, x + 8, y);
      // Whole blocks for mode 3; a 4-byte pitch (and a border column) for split mode.
      const MInt32 dw = mode == 3 ? 16 : 17;
      Image a(kRGB565, dw, 12, nullptr), b(kRGB565, dw, 12, nullptr);
      MPP_PARAM p = param(mode);
      p.srcOffsetX = 8;
      for (Image* out : {&a, &b}) {
        MPP_HANDLE* h = nullptr;
        Image& in = out == &a ? whole : shifted;
        if (out == &b) p.srcOffsetX = 0;
        ASSERT_EQ(create(fmt(kRGB565, dw, 12), fmt(sid, 30, 20), p, &h), MPP_OK);
#if defined(__arm__)
        Image again = *out;
        MCodeForceInterpreter(1);
        EXPECT_EQ(MPProcess(h, again.ptr, nullptr, again.pitch, const_cast<const MUInt8* const*>(in.ptr), in.pitch), MPP_OK);
        MCodeForceInterpreter(0);
#endif
        EXPECT_EQ(MPProcess(h, out->ptr, nullptr, out->pitch, const_cast<const MUInt8* const*>(in.ptr), in.pitch),
                  MPP_OK);
#if defined(__arm__)
        EXPECT_TRUE(again.planes[0].bytes == out->planes[0].bytes) << "native and interpreted differ";
#endif
        MPPDestroy(h);
      }
      EXPECT_TRUE(a.planes[0].bytes == b.planes[0].bytes);
    }
}

// The two code-memory failures of both generators: creation reports them
// and leaves no instance.
TEST(StretchGenerators, CodeMemoryFailures) {
  const struct {
    MUInt32 dst, src;
  } pairs[] = {{0x50000811, 0x50000811}, {0x50000811, kBGR888}, {kRGB565, 0x50000811}, {kRGB565, kBGR888}};
  for (const auto& pr : pairs)
    for (const auto& f : {std::pair<MUInt32, MPP_ERR>{1, MPP_ERR_CODE_ALLOC}, {2, MPP_ERR_CODE_LOCK}}) {
      MCodeSetFailures(f.first);
      MPP_HANDLE* h = nullptr;
      EXPECT_EQ(create(fmt(pr.dst, 36, 28), fmt(pr.src, 24, 20), param(3), &h), f.second);
      MCodeSetFailures(0);
      EXPECT_EQ(h, nullptr);
      EXPECT_TRUE(seen().choice == "Compile_AnyToYUV_4x4Stretch" ||
                  seen().choice == "Compile_AnyToRGB_2x2Stretch")
          << seen().choice;
    }
}

// A grey source gives neutral colour (U = V = 128) in every RGB layout; a
// 4:2:0 source reduced gives each pixel its own chroma sample, enlarged
// lets a block's pixels share pixel 0's.
TEST(Stretch2x2, GreyIsNeutralAndChromaSharing) {
  std::mt19937 rng(24);
  for (MUInt32 did : {kBGR888, 0x17000777u, kRGB565}) {
    const Case k{0x64000000, did, 24, 20, 36, 28, 0};
    Image src(k.src, k.sw, k.sh, &rng), dst(did, k.dw, k.dh, nullptr);
    ASSERT_TRUE(run(k, src, dst, "Compile_AnyToRGB_2x2Stretch"));
    const Fields f = fieldsOf(seen().dstDesc);
    for (MInt32 y = 0; y < k.dh; ++y)
      for (MInt32 x = 0; x < k.dw; ++x) {
        MInt32 c[3];
        channels(dst.pixel(x, y), f, c);
        // Equal channels, up to the table's rounding and the width each keeps.
        const MInt32 tol = did == kRGB565 ? 8 : 1;
        ASSERT_TRUE(std::abs(c[0] - c[1]) <= tol && std::abs(c[2] - c[1]) <= tol)
            << std::hex << did << " " << x << "," << y << " " << c[0] << " " << c[1] << " " << c[2];
      }
  }
  // Columns of distinct chroma: U rising by 4 a column, V neutral, Y flat.
  const MInt32 sizes[][4] = {{32, 16, 16, 8}, {16, 8, 24, 12}};
  for (const auto& sz : sizes) {
    const Case k{0x50001811, 0x17000777, sz[0], sz[1], sz[2], sz[3], 0};
    Image src(k.src, k.sw, k.sh, nullptr, 100), dst(k.dst, k.dw, k.dh, nullptr);
    for (MInt32 y = 0; y < k.sh; y += 2)
      for (MInt32 x = 0; x < k.sw; x += 2) {
        *src.at(1, x, y) = MUInt8(100 + 4 * (x / 2));
        *src.at(2, x, y) = 128;
      }
    ASSERT_TRUE(run(k, src, dst, "Compile_AnyToRGB_2x2Stretch"));
    const MUInt32 step = seen().conv.stepX;
    const bool reducing = step > 0x10000;
    for (MInt32 x = 0; x < k.dw; ++x) {
      // The blue channel rises with U: equal blue means the same sample.
      const MUInt32 b = dst.pixel(x, 0) & 0xFF, left = dst.pixel(x & ~1, 0) & 0xFF;
      const MInt32 own = MInt32((MInt64(x) * step) >> 17), first = MInt32((MInt64(x & ~1) * step) >> 17);
      if (reducing || own == first)
        EXPECT_EQ(b == left, own == first) << x;
      else
        EXPECT_EQ(b, left) << x;
    }
  }
}

namespace {

// Runs emitted code with r3 pointing at mem (the words it may write).
void runCode(const std::function<void(MDYN_EMITTER*)>& body, MUInt32* mem, size_t words) {
  auto emit = [&](MDYN_EMITTER* e) {
    MFlag(LSM_STACK | LSM_WB, e);
    MDynLSMEx2(OP_STM, A_SP, 0x4FF0, e);  // push {r4-r11, lr}
    MDynLSIOEx2(OP_LDR, 3, 3, 0, e);
    body(e);
    MFlag(LSM_STACK | LSM_WB, e);
    MDynLSMEx2(OP_LDM, A_SP, 0x8FF0, e);
  };
  MDYN_EMITTER e{};
  e.cond = C_AL;
  emit(&e);
  const MUInt32 n = e.count;
  MCODE_BLOCK* block = MCodeAlloc(n * 4);
  ASSERT_NE(block, nullptr);
  e = MDYN_EMITTER{};
  e.cond = C_AL;
  e.cursor = static_cast<MUInt32*>(MCodeLock(block, n * 4));
  emit(&e);
  ASSERT_EQ(e.count, n);
  ASSERT_EQ(MCodeUnlock(block, n * 4), 0);
  void* dstPtr[3] = {mem, nullptr, nullptr};
  void* srcPtr[3] = {};
  const MInt32 rect[4] = {}, pitch[3] = {};
  MCODE_CALL call{};
  call.rect = rect;
  call.dstPitch = pitch;
  call.srcPitch = pitch;
  call.dstPtr = dstPtr;
  call.srcPtr = srcPtr;
  call.dstWindow[0] = {mem, words * 4, 1};
  EXPECT_EQ(MCodeCall(block, &call, nullptr), 0);
  MCodeFree(block);
}

}  // namespace

// The pixel packer: 8-bit channels keep their top bits, table values are
// placed as they are; 16-bit odd positions fill the high half; a 32-bit
// pixel starts with the constant alpha and is stored at its position.
TEST(StretchFragments, PixelPackerAndMerge) {
  auto* c = new MPP_WORKCTX{};
  c->conv.alpha = 0x5C;
  const struct {
    MInt32 bpp, shift[3], bits[3], pos, table;
    MUInt32 r, g, b, want;
  } cases[] = {
      {16, {11, 5, 0}, {5, 6, 5}, 0, 0, 0xFF, 0x87, 0x0F, 0xFC21},
      {16, {11, 5, 0}, {5, 6, 5}, 1, 1, 0x1F, 0x21, 0x01, 0xFC210000},
      {24, {16, 8, 0}, {8, 8, 8}, 2, 0, 0x12, 0x34, 0x56, 0x123456},
      {24, {0, 8, 16}, {8, 8, 8}, 3, 0, 0x12, 0x34, 0x56, 0x563412},
      {32, {16, 8, 0}, {8, 8, 8}, 3, 0, 0x12, 0x34, 0x56, 0x5C123456},
  };
  for (const auto& k : cases) {
    c->conv.dst.bitsPerPixel = k.bpp;
    for (int i = 0; i < 3; ++i) {
      c->dstMaskShift[i] = k.shift[i];
      c->dstMaskBits[i] = k.bits[i];
    }
    MUInt32 mem[8] = {};
    runCode(
        [&](MDYN_EMITTER* e) {
          MMoveConst(6, k.r, e);
          MMoveConst(7, k.g, e);
          MMoveConst(8, k.b, e);
          MMoveConst(4, 8, e);  // pitch: two words
          const MUInt32 out[4] = {9, 9, 9, 9};
          StrRGBStretch(6, 7, 8, out, 3, 4, k.pos, OP_MOV, k.table, e, c);
          if (k.bpp != 32) MDynLSIOEx2(OP_STR, 9, 3, 28, e);
        },
        mem, 8);
    if (k.bpp == 32)
      EXPECT_EQ(mem[3], k.want);
    else
      EXPECT_EQ(mem[7], k.want) << k.bpp << " " << k.pos;
  }
  delete c;
  // Merge: fraction bits dropped, the value placed at its byte.
  MUInt32 mem[1] = {};
  runCode(
      [&](MDYN_EMITTER* e) {
        MMoveConst(6, 0x12AB, e);
        MMoveConst(7, 0x3400, e);
        MMoveConst(8, 0x56 << 6, e);
        MDynRGB2YUVMergeData(9, 6, 8, 0, OP_MOV, e);
        MDynRGB2YUVMergeData(9, 7, 8, 2, OP_ORR, e);
        MDynRGB2YUVMergeData(9, 8, 6, 3, OP_ORR, e);
        MDynLSIOEx2(OP_STR, 9, 3, 0, e);
      },
      mem, 1);
  EXPECT_EQ(mem[0], 0x56340012u);
}

// Rectangles that start inside the image (x and y start positions off 0):
// four pieces give the bytes of the whole conversion, on both generators.
TEST(StretchGenerators, PiecesGiveTheWholeImage) {
  const Case cases[] = {{0x50000811, 0x50000811, 24, 20, 36, 28, 0}, {kBGR888, 0x50000810, 40, 24, 20, 12, 2},
                        {0x50000800, 0x50000811, 22, 18, 24, 16, 5}, {0x50000811, kRGB565, 24, 20, 36, 28, 0},
                        {kRGB565, 0x17000777, 22, 18, 24, 16, 3},    {0x50000801, kBGR888, 40, 24, 12, 20, 6}};
  std::mt19937 rng(25);
  for (const Case& k : cases) {
    SCOPED_TRACE(name(k));
    Image src(k.src, k.sw, k.sh, &rng), whole(k.dst, k.dw, k.dh, nullptr);
    ASSERT_TRUE(run(k, src, whole, nullptr));
    Image pieces(k.dst, k.dw, k.dh, nullptr);
    MPP_PARAM p = param(3);
    p.orientation = k.orientation;
    p.alpha = 0x5C;
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(create(fmt(k.dst, k.dw, k.dh), fmt(k.src, k.sw, k.sh), p, &h), MPP_OK);
    const MInt32 x = 8, y = 4;
    const MInt32 rects[4][4] = {{0, 0, x, y}, {x, 0, k.dw, y}, {0, y, x, k.dh}, {x, y, k.dw, k.dh}};
    for (const auto& r : rects)
      EXPECT_EQ(MPProcess(h, pieces.ptr, r, pieces.pitch, const_cast<const MUInt8* const*>(src.ptr),
                          src.pitch),
                MPP_OK);
    MPPDestroy(h);
    for (size_t i = 0; i < whole.planes.size(); ++i)
      EXPECT_TRUE(whole.planes[i].bytes == pieces.planes[i].bytes) << "plane " << i;
    if (whole.l.kind == Layout::kRgb)
      checkRgb(k, src, pieces);
    else
      checkYuv(k, src, pieces);
  }
}
