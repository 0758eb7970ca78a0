// Generated converters: the preview (I420 to RGB565, per pixel) on flat
// colours and against a model of its sampling and table lookups in every
// orientation, guard bytes, the code-memory failures, and a stopped call.
#include <functional>

#include "postprocess/compiler.h"

#include "pp_test_util.h"

using namespace pptest;

namespace {

struct Img {
  MInt32 w, h;
  I420 yuv;
  Img(MInt32 w_, MInt32 h_, MUInt8 y, MUInt8 u, MUInt8 v) : w(w_), h(h_), yuv(w_, h_, y, u, v) {}
};

// Converts with the preview parameters (block mode 1, all else 0).
MPP_ERR preview(I420& src, MInt32 sw, MInt32 sh, MUInt32 dstId, MInt32 dw, MInt32 dh,
                MInt32 orientation, Plane& out, MInt32 bytes, const MInt32* rect = nullptr,
                MPP_PARAM p = param(1)) {
  p.orientation = orientation;
  MPP_HANDLE* h = nullptr;
  MPP_ERR r = create(fmt(dstId, dw, dh), fmt(kI420, sw, sh), p, &h);
  if (r) return r;
  EXPECT_EQ(seen().choice, "Compile_AnyToAny");
  MUInt8* dp[3] = {out.data(), nullptr, nullptr};
  const MInt32 pitch[3] = {out.pitch, 0, 0};
  (void)bytes;
#if defined(__arm__)
  // On the processor: the interpreter must write the same bytes.
  Plane copy = out;
  MUInt8* cp[3] = {copy.data(), nullptr, nullptr};
  MCodeForceInterpreter(1);
  const MPP_ERR ri = MPProcess(h, cp, rect, pitch, src.p(), src.pitch());
  MCodeForceInterpreter(0);
#endif
  r = MPProcess(h, dp, rect, pitch, src.p(), src.pitch());
#if defined(__arm__)
  EXPECT_EQ(ri, r);
  EXPECT_TRUE(copy.bytes == out.bytes) << "native and interpreted differ";
#endif
  MPPDestroy(h);
  return r;
}

MUInt16 px16(Plane& p, MInt32 x, MInt32 y) {
  MUInt16 v;
  std::memcpy(&v, p.row(y) + 2 * x, 2);
  return v;
}

TEST(Preview, FlatColoursEveryOrientation) {
  struct Case {
    MUInt8 y, u, v;
    MUInt16 want;
  } cases[] = {{128, 128, 128, 0x8410}, {0, 128, 128, 0}, {16, 128, 128, 0},
               {235, 128, 128, 0xFFFF}, {255, 128, 128, 0xFFFF}};
  for (const Case& c : cases) {
    I420 src(2592, 1944, c.y, c.u, c.v);
    for (MInt32 o = 0; o < 8; ++o) {
      const bool t = o & 1;
      const MInt32 dw = t ? 960 : 1280, dh = t ? 1280 : 960;
      // The whole preview once, the other orientations on a band of it.
      const MInt32 band[4] = {0, 0, dw, 64};
      Plane out(2 * dw, dh, 0x5A);
      ASSERT_EQ(preview(src, 2592, 1944, kRGB565, dw, dh, o, out, 2, o == 0 && c.y == 128 ? nullptr : band),
                MPP_OK);
      const MInt32 rows = o == 0 && c.y == 128 ? dh : 64;
      MInt32 bad = 0;
      for (MInt32 yy = 0; yy < rows; ++yy)
        for (MInt32 x = 0; x < dw; ++x) bad += px16(out, x, yy) != c.want;
      EXPECT_EQ(bad, 0) << int(c.y) << " orientation " << o;
      if (rows < dh) {
        EXPECT_EQ(px16(out, 0, rows), 0x5A5A);
      }
      EXPECT_TRUE(out.guardsIntact());
    }
  }
}

TEST(Preview, OneToOneFlatAndTwentyFourBits) {
  I420 grey(64, 48, 128, 128, 128);
  for (MInt32 o = 0; o < 8; ++o) {
    const MInt32 dw = (o & 1) ? 48 : 64, dh = (o & 1) ? 64 : 48;
    Plane out(2 * dw, dh);
    ASSERT_EQ(preview(grey, 64, 48, kRGB565, dw, dh, o, out, 2), MPP_OK);
    for (MInt32 y = 0; y < dh; ++y)
      for (MInt32 x = 0; x < dw; ++x) ASSERT_EQ(px16(out, x, y), 0x8410);
    EXPECT_TRUE(out.guardsIntact());
  }
  Plane out(3 * 64, 48);
  ASSERT_EQ(preview(grey, 64, 48, kBGR888, 64, 48, 0, out, 3), MPP_OK);
  for (MInt32 i = 0; i < 64 * 3; ++i) ASSERT_EQ(out.row(47)[i], 131) << i;
  EXPECT_TRUE(out.guardsIntact());
}

// The conversion the generated code does, written out: nearest sample of
// each destination pixel, table lookups, clamp bytes.
std::vector<MUInt16> model(I420& src, MInt32 sw, MInt32 sh, MInt32 dw, MInt32 dh, MInt32 o,
                           const Seen& s) {
  const bool t = o & 1, mx = (o >> 1) & 1, my = (o >> 2) & 1;
  const MUInt32 stepX = s.conv.stepX, stepY = s.conv.stepY;
  const MUInt32* words = reinterpret_cast<const MUInt32*>(s.table.data());
  const MUInt8* clamp = s.table.data();
  std::vector<MUInt16> out(size_t(dw) * dh);
  (void)sw;
  (void)sh;
  for (MInt32 y = 0; y < dh; ++y)
    for (MInt32 x = 0; x < dw; ++x) {
      const MInt32 xm = mx ? dw - 1 - x : x, ym = my ? dh - 1 - y : y;
      const MInt32 cx = t ? ym : xm, cy = t ? xm : ym;
      const MInt32 sx = MInt32((MUInt32(cx) * stepX) >> 16), sy = MInt32((MUInt32(cy) * stepY) >> 16);
      const MUInt32 Y = src.y.row(sy)[sx], U = src.u.row(sy / 2)[sx / 2], V = src.v.row(sy / 2)[sx / 2];
      const MUInt32 yl = words[s.tableY + Y], ue = words[s.tableU + U], ve = words[s.tableV + V];
      const MUInt32 red = yl + ve, blue = yl + ue, green = yl + ((ue + ve) << 16);
      out[size_t(y) * dw + x] =
          MUInt16(clamp[red >> 23] << 11 | clamp[green >> 22] << 5 | clamp[blue >> 23]);
    }
  return out;
}

TEST(Preview, MatchesTheModelOnOddSizes) {
  struct Case {
    MInt32 sw, sh, dw, dh;
  } cases[] = {{1, 1, 1, 1},   {17, 9, 17, 9},  {33, 35, 33, 35}, {34, 36, 17, 9},
               {17, 9, 33, 35}, {64, 48, 23, 17}, {7, 5, 64, 3}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    I420 src(c.sw, c.sh);
    src.y.randomise(rng);
    src.u.randomise(rng);
    src.v.randomise(rng);
    for (MInt32 o = 0; o < 8; ++o) {
      const MInt32 dw = (o & 1) ? c.dh : c.dw, dh = (o & 1) ? c.dw : c.dh;
      Plane out(2 * dw + 6, dh, 0x33);
      ASSERT_EQ(preview(src, c.sw, c.sh, kRGB565, dw, dh, o, out, 2), MPP_OK);
      const std::vector<MUInt16> want = model(src, c.sw, c.sh, dw, dh, o, seen());
      MInt32 bad = 0;
      for (MInt32 y = 0; y < dh; ++y) {
        for (MInt32 x = 0; x < dw; ++x) bad += px16(out, x, y) != want[size_t(y) * dw + x];
        for (MInt32 i = 2 * dw; i < 2 * dw + 6; ++i) bad += out.row(y)[i] != 0x33;
      }
      EXPECT_EQ(bad, 0) << c.sw << "x" << c.sh << " -> " << dw << "x" << dh << " o " << o;
      EXPECT_TRUE(out.guardsIntact());
    }
  }
}

TEST(Generators, CodeMemoryFailures) {
  struct Case {
    MUInt32 fail;
    MPP_ERR want;
  } cases[] = {{1, MPP_ERR_CODE_ALLOC}, {2, MPP_ERR_CODE_LOCK}, {4, MPP_ERR_CODE_LOCK}};
  for (const Case& c : cases) {
    MCodeSetFailures(c.fail);
    MPP_HANDLE* h = nullptr;
    EXPECT_EQ(MPPCreate(ptr(fmt(kRGB565, 32, 24)), ptr(fmt(kI420, 64, 48)), ptr(param(1)), &h), c.want);
    EXPECT_EQ(h, nullptr);
    // The fixed-ratio paths (2 x 2 blocks, the plane walk) alike.
    for (MInt32 mode : {2, 3}) {
      EXPECT_EQ(MPPCreate(ptr(fmt(kI420, 32, 24)), ptr(fmt(0x50000810, 32, 24)), ptr(param(mode)), &h),
                c.want);
      EXPECT_EQ(h, nullptr);
    }
    MCodeSetFailures(0);
  }
}

// A converter whose code stores outside its destination: processing
// reports 1 and nothing around the plane changes.
TEST(Generators, StoppedCallFailsProcessing) {
  MCodeForceInterpreter(1);
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(MPPCreate(ptr(fmt(kRGB565, 8, 8)), ptr(fmt(kI420, 8, 8)), ptr(param(1)), &h), MPP_OK);
  MCODE_BLOCK* bad = MCodeAlloc(12);
  ASSERT_NE(bad, nullptr);
  MUInt32* w = static_cast<MUInt32*>(MCodeLock(bad, 12));
  ASSERT_NE(w, nullptr);
  w[0] = 0xe5933000;  // ldr r3, [r3]
  w[1] = 0xe5433001;  // strb r3, [r3, #-1]
  w[2] = 0xe12fff1e;  // bx lr
  ASSERT_EQ(MCodeUnlock(bad, 12), 0);
  MCodeFree(h->converter[0]->codeBlock);
  h->converter[0]->codeBlock = bad;
  h->converter[0]->convertProc = bad->address;
  I420 src(8, 8);
  Plane out(16, 8, 0);
  MUInt8* dp[3] = {out.data(), nullptr, nullptr};
  const MInt32 pitch[3] = {16, 0, 0};
  EXPECT_EQ(MPProcess(h, dp, nullptr, pitch, src.p(), src.pitch()), MPP_ERR_CODE_STOPPED);
  EXPECT_TRUE(out.guardsIntact());
  MPPDestroy(h);
  MCodeForceInterpreter(0);
}

// --- bilinear ---

// The blend of the scaling converters written out: 16.16 positions from the
// pixel centres, clamping where the converter clamps, horizontal first,
// arithmetic shifts. Returns the luma and the nearest chroma position.
struct Sample {
  MInt32 luma, cx, cy;
};

Sample bilinearAt(const Plane& yp, MInt32 sw, MInt32 sh, MUInt32 stepX, MUInt32 stepY, MInt32 x,
                  MInt32 y) {
  const bool clampX = stepX < 0x10000, clampY = stepY < 0x10000;
  MInt32 px = MInt32(MUInt32(x) * stepX + (stepX >> 1) - 0x8000u);
  MInt32 py = MInt32(MUInt32(y) * stepY + (stepY >> 1) - 0x8000u);
  if (clampY) {
    if (py < 0) py = 0;
    if (py > (sh - 1) << 16) py = (sh - 1) << 16;
  }
  const MInt32 row = py >> 16, fy = py - (row << 16);
  MInt32 col = px >> 16, fx = px - (col << 16);
  if (clampX && col < 0) {
    col = 0;
    fx = 0;
  }
  MInt32 right = col + 1;
  if ((clampX || stepX >= 0x10000) && right >= sw) right = sw - 1;
  const MInt32 next = fy ? 1 : 0;
  auto at = [&](MInt32 r, MInt32 c) { return MInt32(const_cast<Plane&>(yp).row(r)[c]); };
  const MInt32 a = at(row, col), b = at(row, right), c = at(row + next, col),
               d = at(row + next, right);
  const MInt32 top = a + ((fx * (b - a)) >> 16), bottom = c + ((fx * (d - c)) >> 16);
  return {top + ((fy * (bottom - top)) >> 16), col, row};
}

MPP_HANDLE* makeBilinear(MUInt32 dst, MInt32 dw, MInt32 dh, MUInt32 src, MInt32 sw, MInt32 sh,
                         MInt32 mode) {
  MPP_PARAM p = param(mode);
  p.interpolation = 2;
  MPP_HANDLE* h = nullptr;
  EXPECT_EQ(MPPCreate(ptr(fmt(dst, dw, dh)), ptr(fmt(src, sw, sh)), &p, &h), MPP_OK);
  return h;
}

// The thumbnail: a full-range I420 image at 1/8 (324 x 243) to 160 x 120,
// bilinear, per pixel, in 2 x 2 blocks and in split mode, whole and in bands.
TEST(Thumbnail, BilinearLumaAndChromaRules) {
  const MInt32 sw = 324, sh = 243, dw = 160, dh = 120;
  std::mt19937 rng(9);
  I420 src(sw, sh);
  src.y.randomise(rng);
  src.u.randomise(rng);
  src.v.randomise(rng);
  for (MInt32 mode : {1, 2, 256}) {
    MPP_HANDLE* h = makeBilinear(kI420Full, dw, dh, kI420Full, sw, sh, mode);
    ASSERT_NE(h, nullptr);
    const MUInt32 stepX = h->converter[0]->stepX, stepY = h->converter[0]->stepY;
    for (bool bands : {false, true}) {
      I420 out(dw, dh, 0x11, 0x22, 0x33);
      MUInt8* dp[3] = {out.y.data(), out.u.data(), out.v.data()};
      const MInt32 pitch[3] = {out.y.pitch, out.u.pitch, out.v.pitch};
      if (!bands) {
        ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
      } else {
        for (MInt32 top = 0; top < dh; top += 30) {
          const MInt32 r[4] = {0, top, dw, top + 30};
          ASSERT_EQ(MPProcess(h, dp, r, pitch, src.p(), src.pitch()), MPP_OK);
        }
      }
      MInt32 badLuma = 0, badChroma = 0;
      for (MInt32 y = 0; y < dh; ++y)
        for (MInt32 x = 0; x < dw; ++x) {
          const Sample s = bilinearAt(src.y, sw, sh, stepX, stepY, x, y);
          badLuma += out.y.row(y)[x] != s.luma;
          // Per pixel the last pixel of a chroma sample's group stores it; in
          // 2 x 2 blocks the top-left one.
          const bool owner = mode == 1 ? (x & 1) && (y & 1) : mode == 2 ? !(x & 1) && !(y & 1) : false;
          if (owner) {
            badChroma += out.u.row(y / 2)[x / 2] != src.u.row(s.cy / 2)[s.cx / 2];
            badChroma += out.v.row(y / 2)[x / 2] != src.v.row(s.cy / 2)[s.cx / 2];
          }
        }
      EXPECT_EQ(badLuma, 0) << "mode " << mode << (bands ? " bands" : "");
      EXPECT_EQ(badChroma, 0) << "mode " << mode << (bands ? " bands" : "");
      EXPECT_TRUE(out.y.guardsIntact() && out.u.guardsIntact() && out.v.guardsIntact());
    }
    MPPDestroy(h);
  }
}

// Enlargement clamps at the edges: vertical enlargement of a 1944-row
// source, whose last row bound (1943 << 16) takes two chunks.
TEST(Bilinear, EnlargementClampsBothAxes) {
  struct Case {
    MInt32 sw, sh, dw, dh, mode;
  } cases[] = {{4, 1944, 8, 2000, 1}, {4, 1944, 8, 2000, 2}, {5, 3, 10, 6, 1},
               {6, 4, 12, 8, 2},      {16, 16, 16, 32, 1}, {16, 16, 16, 32, 2},
               {40, 30, 100, 70, 1},  {40, 30, 100, 70, 2}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    I420 src(c.sw, c.sh);
    src.y.randomise(rng);
    src.u.randomise(rng);
    src.v.randomise(rng);
    MPP_HANDLE* h = makeBilinear(kI420, c.dw, c.dh, kI420, c.sw, c.sh, c.mode);
    ASSERT_NE(h, nullptr);
    I420 out(c.dw, c.dh);
    MUInt8* dp[3] = {out.y.data(), out.u.data(), out.v.data()};
    const MInt32 pitch[3] = {out.y.pitch, out.u.pitch, out.v.pitch};
    ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
    const MUInt32 stepX = h->converter[0]->stepX, stepY = h->converter[0]->stepY;
    MInt32 bad = 0;
    for (MInt32 y = 0; y < c.dh; ++y)
      for (MInt32 x = 0; x < c.dw; ++x)
        bad += out.y.row(y)[x] != bilinearAt(src.y, c.sw, c.sh, stepX, stepY, x, y).luma;
    EXPECT_EQ(bad, 0) << c.sw << "x" << c.sh << " mode " << c.mode;
    // Again in column strips that start inside the edge zones and the body.
    if (c.dw >= 40) {
      I420 strips(c.dw, c.dh);
      MUInt8* sp[3] = {strips.y.data(), strips.u.data(), strips.v.data()};
      const MInt32 cuts[] = {0, 2, 6, 40, c.dw - 4, c.dw};
      for (size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; ++i) {
        const MInt32 r[4] = {cuts[i], 0, cuts[i + 1], c.dh};
        ASSERT_EQ(MPProcess(h, sp, r, pitch, src.p(), src.pitch()), MPP_OK);
      }
      EXPECT_TRUE(strips.y.bytes == out.y.bytes) << c.sw << "x" << c.sh << " mode " << c.mode;
    }
    MPPDestroy(h);
  }
}

// --- a table of configurations ---

// Planes of any layout the table uses, with guard bytes, and the pointers
// and pitches the caller passes for it.
struct Image {
  std::vector<Plane> planes;
  MUInt8* ptr[3] = {};
  MInt32 pitch[3] = {};
  Image(MUInt32 id, MInt32 w, MInt32 h, std::mt19937& rng) {
    const MInt32 cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto one = [&](MInt32 pitchBytes, MInt32 rows) {
      planes.emplace_back(pitchBytes, rows);
      planes.back().randomise(rng);
    };
    switch (id) {
      case kI420: case 0x50000a11: one(w + 3, h); one(cw + 1, ch); one(cw + 2, ch); break;
      case 0x50000810: one(w, h); one(cw, h); one(cw, h); break;
      case 0x50000800: one(w + 1, h); one(w + 2, h); one(w + 3, h); break;
      case kNV12: case kNV21: one(w, h); one(2 * cw, ch); break;
      case 0x50000010: case 0x50000110: one(4 * cw + 4, h); break;
      case 0x50000000: one(3 * w, h); break;
      case 0x64000000: one(w + 1, h); break;
      case kRGB565: one(2 * w + 2, h); break;
      case 0x41000000: one((w + 7) / 8, h); break;
      case 0x43000000: one((w + 1) / 2 + 1, h); break;
      case 0x44000000: one(w, h); break;
      case kBGR888: one(3 * w + 1, h); break;
      case 0x17000777: one(4 * w, h); break;
      default: ADD_FAILURE() << std::hex << id;
    }
    for (size_t k = 0; k < 3; ++k) {
      const size_t from = k < planes.size() ? k : planes.size() - 1;
      ptr[k] = planes[from].data();
      pitch[k] = planes[from].pitch;
    }
    if (id == kNV12 || id == kNV21) {
      ptr[1] = planes[1].data() + (id == kNV21 ? 1 : 0);
      ptr[2] = planes[1].data() + (id == kNV21 ? 0 : 1);
      pitch[2] = pitch[1];
    }
  }
  // A copy points into its own planes.
  Image(const Image& o) : planes(o.planes) {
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
};

bool isPalette(MUInt32 id) { return id == 0x41000000 || id == 0x43000000 || id == 0x44000000; }

// The palette index of pixel (x, y) of a palette image: the first pixel of
// a byte in its top bits.
MUInt32 paletteIndex(const Image& img, MUInt32 id, MInt32 x, MInt32 y) {
  const MInt32 bits = id == 0x41000000 ? 1 : id == 0x43000000 ? 4 : 8;
  const MInt32 perByte = 8 / bits;
  const MUInt8 byte = img.ptr[0][ptrdiff_t(y) * img.pitch[0] + x / perByte];
  const MInt32 shift = 8 - bits * (x % perByte + 1);
  return (byte >> shift) & ((1u << bits) - 1);
}

// The 32-bit RGB image (blue lowest, spare byte 0) that a palette image
// shows: what its conversions must equal.
Image expandPalette(const Image& img, MUInt32 id, MInt32 w, MInt32 h, const MUInt32* palette,
                    std::mt19937& rng) {
  Image out(0x17000777, w, h, rng);
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) {
      const MUInt32 v = palette[paletteIndex(img, id, x, y)] & 0xFFFFFFu;
      std::memcpy(out.ptr[0] + ptrdiff_t(y) * out.pitch[0] + 4 * x, &v, 4);
    }
  return out;
}

// Destination pixel (x, y) of a nearest-neighbour conversion of a palette
// image, packed as the RGB destination id holds it (the spare byte of 32
// bits is the parameters' alpha, 0).
MUInt32 paletteNearest(const Image& src, MUInt32 sid, const MUInt32* palette, MUInt32 did,
                       MInt32 dw, MInt32 dh, MInt32 o, MUInt32 stepX, MUInt32 stepY, MInt32 x,
                       MInt32 y) {
  const bool t = o & 1, mx = (o >> 1) & 1, my = (o >> 2) & 1;
  const MInt32 xm = mx ? dw - 1 - x : x, ym = my ? dh - 1 - y : y;
  const MInt32 cx = t ? ym : xm, cy = t ? xm : ym;
  const MInt32 sx = MInt32((MUInt32(cx) * stepX) >> 16), sy = MInt32((MUInt32(cy) * stepY) >> 16);
  const MUInt32 e = palette[paletteIndex(src, sid, sx, sy)];
  const MUInt32 b = e & 0xFF, g = (e >> 8) & 0xFF, r = (e >> 16) & 0xFF;
  if (did == kRGB565) return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
  return b | g << 8 | r << 16;
}

TEST(Generators, ConfigurationTable) {
  const MUInt32 sources[] = {kI420,      kNV21,      0x50000010, 0x50000110, 0x50000000,
                             0x64000000, 0x50000a11, 0x50000810, kRGB565,    kBGR888,
                             0x17000777, 0x41000000, 0x43000000, 0x44000000};
  MUInt32 palette[256];
  for (MUInt32 i = 0; i < 256; ++i) palette[i] = i * 0x010307u ^ 0x5A000000u;
  const MUInt32 dests[] = {kRGB565, kBGR888, 0x17000777, kI420, kNV12, 0x64000000, 0x50000110};
  const MInt32 sw = 28, sh = 20;
  const MInt32 sizes[][2] = {{28, 20}, {14, 10}, {56, 40}, {12, 8}};  // 1:1, 2:1, 1:2, 3:7
  std::mt19937 rng(11);
  MInt32 generated = 0;
  for (MUInt32 sid : sources)
    for (MUInt32 did : dests)
      for (const auto& size : sizes)
        for (MInt32 o = 0; o < 8; ++o)
          for (MInt32 interp : {0, 2})
            for (MInt32 mode : {1, 2}) {
              const MInt32 dw = (o & 1) ? size[1] : size[0], dh = (o & 1) ? size[0] : size[1];
              MPP_PARAM p = param(mode);
              p.orientation = o;
              p.interpolation = interp;
              p.dither = (o >> 1) & 1;  // 16-bit destinations only
              MPP_HANDLE* h = nullptr;
              const MPP_ERR r = create(fmt(did, dw, dh), fmt(sid, sw, sh, palette), p, &h);
              const std::string what = std::to_string(sid) + " -> " + std::to_string(did) + " " +
                                       std::to_string(dw) + "x" + std::to_string(dh) + " o" +
                                       std::to_string(o) + " i" + std::to_string(interp) + " m" +
                                       std::to_string(mode) + " " + seen().choice;
              const bool gen = seen().choice == "Compile_AnyToAny" ||
                               seen().choice == "Compile_AnyToAnyStretch" ||
                               seen().choice == "Compile_AnyToAnyFix";
              if (gen) {
                // Both passes counted the same and every table address fit.
                ASSERT_EQ(r, MPP_OK) << what;
                ++generated;
              }
              if (r) continue;
              Image src(sid, sw, sh, rng), dst(did, dw, dh, rng);
              const Image before = dst;
              const MUInt32 stepX = seen().conv.stepX, stepY = seen().conv.stepY;
#if defined(__arm__)
              Image again = dst;
              MCodeForceInterpreter(1);
              EXPECT_EQ(MPProcess(h, again.ptr, nullptr, again.pitch, const_cast<const MUInt8* const*>(src.ptr), src.pitch), MPP_OK) << what;
              MCodeForceInterpreter(0);
#endif
              EXPECT_EQ(MPProcess(h, dst.ptr, nullptr, dst.pitch,
                                  const_cast<const MUInt8* const*>(src.ptr), src.pitch),
                        MPP_OK)
                  << what;
              EXPECT_TRUE(dst.guards()) << what;
              if (isPalette(sid)) {
                // A palette image converts as the 32-bit image it shows (a
                // palette source is converted pixel by pixel: mode 1).
                Image rgb = expandPalette(src, sid, sw, sh, palette, rng), want(before);
                MPP_PARAM q = p;
                q.blockMode = 1;
                MPP_HANDLE* hr = nullptr;
                ASSERT_EQ(MPPCreate(ptr(fmt(did, dw, dh)), ptr(fmt(0x17000777, sw, sh)), &q, &hr),
                          MPP_OK)
                    << what;
                EXPECT_EQ(MPProcess(hr, want.ptr, nullptr, want.pitch,
                                    const_cast<const MUInt8* const*>(rgb.ptr), rgb.pitch),
                          MPP_OK);
                MPPDestroy(hr);
                for (size_t k = 0; k < dst.planes.size(); ++k)
                  EXPECT_TRUE(dst.planes[k].bytes == want.planes[k].bytes) << what << " plane " << k;
                // Nearest into RGB, written out.
                if (!interp && (did == kRGB565 || did == kBGR888 || did == 0x17000777)) {
                  const MInt32 bytes = did == kRGB565 ? 2 : did == kBGR888 ? 3 : 4;
                  MInt32 bad = 0;
                  for (MInt32 y = 0; y < dh; ++y)
                    for (MInt32 x = 0; x < dw; ++x) {
                      MUInt32 got = 0;
                      std::memcpy(&got, dst.ptr[0] + ptrdiff_t(y) * dst.pitch[0] + bytes * x, size_t(bytes));
                      bad += got != paletteNearest(src, sid, palette, did, dw, dh, o, stepX, stepY, x, y);
                    }
                  EXPECT_EQ(bad, 0) << what;
                }
              }
#if defined(__arm__)
              for (size_t k = 0; k < dst.planes.size(); ++k)
                EXPECT_TRUE(dst.planes[k].bytes == again.planes[k].bytes) << what << " plane " << k;
#endif
              MPPDestroy(h);
            }
  EXPECT_GT(generated, 1000);
}

// At 1:1 the fixed-ratio 2 x 2 blocks read the very source pixels the
// per-pixel converter reads: in every orientation the same bytes wherever
// the destination has a chroma sample per pixel (RGB) or none (grey), and
// the same luma.
// Turned 4:2:2 sources walk their blocks column by column: a pixel whose
// chroma row differs from the last one loaded loads its own.
TEST(Generators, FixedRatioBlocksEqualPerPixel) {
  const MUInt32 sources[] = {kI420, kNV21, 0x50000010, 0x50000110, 0x50000000, 0x64000000,
                             0x50000a11, 0x50000810, kRGB565, kBGR888, 0x17000777};
  const struct { MUInt32 id; bool whole; } dests[] = {
      {kRGB565, true}, {kBGR888, true}, {0x17000777, true}, {kI420, false}, {kNV12, false},
      {0x64000000, true}};
  const MInt32 w = 28, h = 20;
  std::mt19937 rng(12);
  for (MUInt32 sid : sources)
    for (const auto& d : dests)
      for (MInt32 o = 0; o < 8; ++o) {
        const MInt32 dw = (o & 1) ? h : w, dh = (o & 1) ? w : h;
        const std::string what = std::to_string(sid) + " -> " + std::to_string(d.id) + " o" +
                                 std::to_string(o);
        Image src(sid, w, h, rng), pixel(d.id, dw, dh, rng);
        Image block = pixel;
        Image* out[2] = {&pixel, &block};
        for (MInt32 mode : {1, 2}) {
          MPP_PARAM p = param(mode);
          p.orientation = o;
          MPP_HANDLE* hnd = nullptr;
          ASSERT_EQ(create(fmt(d.id, dw, dh), fmt(sid, w, h), p, &hnd), MPP_OK) << what;
          if (mode == 2) {
            EXPECT_EQ(seen().choice, "Compile_AnyToAnyFix") << what;
          }
          Image& dst = *out[mode - 1];
          EXPECT_EQ(MPProcess(hnd, dst.ptr, nullptr, dst.pitch,
                              const_cast<const MUInt8* const*>(src.ptr), src.pitch),
                    MPP_OK)
              << what << " mode " << mode;
          EXPECT_TRUE(dst.guards()) << what;
          MPPDestroy(hnd);
        }
        const size_t planes = d.whole ? block.planes.size() : 1;
        for (size_t k = 0; k < planes; ++k)
          EXPECT_TRUE(block.planes[k].bytes == pixel.planes[k].bytes) << what << " plane " << k;
      }
}

// --- fragments ---

// Runs a fragment on one RGB pixel: r6, r7, r8 = red, green, blue; the
// fragment leaves its results in r0 and r1, stored as two words.
std::vector<MUInt32> runFragment(const std::function<void(MDYN_EMITTER*)>& frag, MUInt8 r,
                                 MUInt8 g, MUInt8 b) {
  auto emit = [&](MDYN_EMITTER* e) {
    MFlag(LSM_STACK | LSM_WB, e);
    MDynLSMEx2(OP_STM, A_SP, 0x4FF0, e);  // push {r4-r11, lr}
    MDynLSIOEx2(OP_LDR, 4, 3, 0, e);
    MDynLSIOEx2(OP_LDR, 12, A_SP, 36, e);
    MDynLSIOEx2(OP_LDR, 12, 12, 0, e);
    for (MUInt32 k = 0; k < 3; ++k) {
      MFlag(LS_BYTE, e);
      MDynLSIOEx2(OP_LDR, 6 + k, 12, MInt32(k), e);
    }
    MMoveConst(0, 0xDEAD, e);
    MMoveConst(1, 0xDEAD, e);
    frag(e);
    MDynLSIOEx2(OP_STR, 0, 4, 0, e);
    MDynLSIOEx2(OP_STR, 1, 4, 4, e);
    MFlag(LSM_STACK | LSM_WB, e);
    MDynLSMEx2(OP_LDM, A_SP, 0x8FF0, e);
  };
  MDYN_EMITTER e{};
  e.cond = C_AL;
  emit(&e);
  const MUInt32 words = e.count;
  MCODE_BLOCK* block = MCodeAlloc(words * 4);
  EXPECT_NE(block, nullptr);
  e.count = 0;
  e.cursor = static_cast<MUInt32*>(MCodeLock(block, words * 4));
  emit(&e);
  EXPECT_EQ(e.count, words);
  EXPECT_EQ(MCodeUnlock(block, words * 4), 0);
  MUInt8 in[4] = {r, g, b, 0};
  MUInt32 out[2] = {0, 0};
  void* dstPtr[3] = {out, nullptr, nullptr};
  void* srcPtr[3] = {in, nullptr, nullptr};
  const MInt32 rect[4] = {}, pitch[3] = {};
  MCODE_CALL call{};
  call.rect = rect;
  call.dstPitch = pitch;
  call.srcPitch = pitch;
  call.dstPtr = dstPtr;
  call.srcPtr = srcPtr;
  call.dstWindow[0] = {out, sizeof out, 1};
  call.srcWindow[0] = {in, sizeof in, 0};
  EXPECT_EQ(MCodeCall(block, &call, nullptr), 0);
  MCodeFree(block);
  return {out[0], out[1]};
}

typedef MInt32 (*LumaFn)(MUInt32, MUInt32, MUInt32, MUInt32, MInt32, MUInt32, MDYN_EMITTER*);
typedef MInt32 (*ChromaFn)(MUInt32, MUInt32, MUInt32, MUInt32, MUInt32, MUInt32, MInt32, MUInt32,
                           MDYN_EMITTER*);

TEST(Fragments, LumaAndChromaByMatrix) {
  struct Matrix {
    const char* name;
    LumaFn y;
    ChromaFn uv;
    MInt32 yc[4];
    MInt32 uc[4], vc[4];
    MInt32 ushift, vshift;
    bool clamp;
    MUInt32 white, black;
  } ms[] = {
      {"601 full", MDyRGBToY_ITUR601_YCbCr, MDyRGBToCbCr_ITUR601_YCbCr, {77, 150, 29, 128},
       {-43, -85, 128, 32768}, {128, -107, -21, 32895}, 8, 8, true, 255, 0},
      {"601 studio", MDyRGBToY_ITUR601_YUV, MDyRGBToUV_ITUR601_YUV, {65, 129, 25, 4096},
       {-19, -37, 56, 16384}, {56, -47, -9, 16384}, 7, 7, false, 234, 16},
      {"709 full", MDyRGBToY_ITUR709_YCbCr, MDyRGBToCbCr_ITUR709_YCbCr, {54, 183, 18, 128},
       {-29, -99, 128, 32768}, {32, -29, -3, 8192}, 8, 6, false, 254, 0},
      {"709 studio", MDyRGBToY_ITUR709_YUV, MDyRGBToUV_ITUR709_YUV, {47, 157, 16, 4096},
       {-13, -43, 56, 16384}, {56, -51, -5, 16384}, 7, 7, false, 235, 16},
  };
  std::mt19937 rng(2);
  for (const Matrix& m : ms) {
    SCOPED_TRACE(m.name);
    auto sum = [](const MInt32 k[4], MInt32 r, MInt32 g, MInt32 b) {
      return k[0] * r + k[1] * g + k[2] * b + k[3];
    };
    auto clampS = [&](MInt32 v) { return m.clamp && v > 0xFF00 ? 0xFF00 : v; };
    EXPECT_EQ(runFragment([&](MDYN_EMITTER* e) { m.y(0, 6, 7, 8, 0, OP_MOV, e); }, 255, 255, 255)[0], m.white);
    EXPECT_EQ(runFragment([&](MDYN_EMITTER* e) { m.y(0, 6, 7, 8, 0, OP_MOV, e); }, 0, 0, 0)[0], m.black);
    for (int i = 0; i < 40; ++i) {
      const MInt32 r = MInt32(rng() & 255), g = MInt32(rng() & 255), b = MInt32(rng() & 255);
      const std::vector<MUInt32> y = runFragment([&](MDYN_EMITTER* e) { m.y(0, 6, 7, 8, 0, OP_MOV, e); }, MUInt8(r), MUInt8(g), MUInt8(b));
      EXPECT_EQ(MInt32(y[0]), clampS(sum(m.yc, r, g, b)) >> 8);
      const std::vector<MUInt32> uv = runFragment([&](MDYN_EMITTER* e) { m.uv(0, 1, 6, 7, 8, 12, 0, OP_MOV, e); }, MUInt8(r), MUInt8(g), MUInt8(b));
      EXPECT_EQ(MInt32(uv[0]), clampS(sum(m.uc, r, g, b)) >> m.ushift);
      EXPECT_EQ(MInt32(uv[1]), clampS(sum(m.vc, r, g, b)) >> m.vshift);
      // One output alone, built in the colour registers.
      const std::vector<MUInt32> v = runFragment([&](MDYN_EMITTER* e) { m.uv(MDYN_NONE, 1, 6, 7, 8, MDYN_NONE, 0, OP_MOV, e); }, MUInt8(r), MUInt8(g), MUInt8(b));
      EXPECT_EQ(v[1], uv[1]);
    }
    for (MUInt8 grey : {0, 77, 128, 255}) {
      const std::vector<MUInt32> uv = runFragment([&](MDYN_EMITTER* e) { m.uv(0, 1, 6, 7, 8, 12, 0, OP_MOV, e); }, grey, grey, grey);
      EXPECT_EQ(uv[0], 128u);
      EXPECT_EQ(uv[1], 128u);
    }
  }
  auto u = [](ChromaFn f, MUInt8 r, MUInt8 g, MUInt8 b) {
    return runFragment([&](MDYN_EMITTER* e) { f(0, 1, 6, 7, 8, 12, 0, OP_MOV, e); }, r, g, b);
  };
  EXPECT_EQ(u(MDyRGBToCbCr_ITUR601_YCbCr, 0, 0, 255)[0], 255u);
  EXPECT_EQ(u(MDyRGBToUV_ITUR601_YUV, 0, 0, 255)[0], 239u);
  EXPECT_EQ(u(MDyRGBToCbCr_ITUR601_YCbCr, 255, 0, 0)[1], 255u);
  // pos -3 places the clamped 0xFF00 as a 5-bit 31; ORR and a positive pos.
  EXPECT_EQ(runFragment([](MDYN_EMITTER* e) { MDyRGBToY_ITUR601_YCbCr(0, 6, 7, 8, -3, OP_MOV, e); }, 255, 255, 255)[0], 31u);
  EXPECT_EQ(runFragment([](MDYN_EMITTER* e) { MDyRGBToY_ITUR601_YCbCr(1, 6, 7, 8, 4, OP_ORR, e); }, 255, 255, 255)[1], 0xDEADu | (255u << 4));
  EXPECT_EQ(runFragment([](MDYN_EMITTER* e) { MDyRGBToY_ITUR601_YCbCr(0, 6, 7, 8, 8, OP_MOV, e); }, 255, 255, 255)[0], 255u << 8);
}

// --- RGB and palette sources ---

struct Rgb {
  MUInt32 id;
  MInt32 w, h, bpp;
  Plane p;
  const MUInt8* planes[3] = {};
  MInt32 pitches[3] = {};
  Rgb(MUInt32 id_, MInt32 w_, MInt32 h_, MInt32 bpp_)
      : id(id_), w(w_), h(h_), bpp(bpp_), p((w_ * bpp_ + 7) / 8, h_) {
    planes[0] = p.data();
    pitches[0] = p.pitch;
  }
};

TEST(RgbSources, PaletteOneBitTopBitLeftmost) {
  const MUInt32 pal[2] = {0x00102030u, 0x00A0B0C0u};
  Rgb src(0x41000000, 16, 2, 1);
  src.p.row(0)[0] = 0x80;  // column 0 set
  src.p.row(0)[1] = 0x01;  // column 15 set
  src.p.row(1)[0] = 0x40;  // column 1 set
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(create(fmt(kBGR888, 16, 2), fmt(0x41000000, 16, 2, pal), param(1), &h), MPP_OK);
  Plane out(48, 2);
  MUInt8* dp[3] = {out.data(), nullptr, nullptr};
  const MInt32 pitch[3] = {48, 0, 0};
  ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, src.planes, src.pitches), MPP_OK);
  auto rgb = [&](MInt32 x, MInt32 y) {
    const MUInt8* q = out.row(y) + 3 * x;
    return MUInt32(q[0] | q[1] << 8 | q[2] << 16);
  };
  EXPECT_EQ(rgb(0, 0), 0xA0B0C0u);
  EXPECT_EQ(rgb(1, 0), 0x102030u);
  EXPECT_EQ(rgb(15, 0), 0xA0B0C0u);
  EXPECT_EQ(rgb(0, 1), 0x102030u);
  EXPECT_EQ(rgb(1, 1), 0xA0B0C0u);
  EXPECT_TRUE(out.guardsIntact());
  MPPDestroy(h);
}

// Into one destination plane; on ARM also through the interpreter, which
// must write the same bytes.
MPP_ERR processBothWays(MPP_HANDLE* h, Plane& out, const MUInt8* const* sp, const MInt32* spitch) {
  MUInt8* dp[3] = {out.data(), nullptr, nullptr};
  const MInt32 pitch[3] = {out.pitch, 0, 0};
#if defined(__arm__)
  Plane copy = out;
  MUInt8* cp[3] = {copy.data(), nullptr, nullptr};
  MCodeForceInterpreter(1);
  const MPP_ERR ri = MPProcess(h, cp, nullptr, pitch, sp, spitch);
  MCodeForceInterpreter(0);
#endif
  const MPP_ERR r = MPProcess(h, dp, nullptr, pitch, sp, spitch);
#if defined(__arm__)
  EXPECT_EQ(ri, r);
  EXPECT_TRUE(copy.bytes == out.bytes) << "native and interpreted differ";
#endif
  return r;
}

// A source offset inside the rows of a 1-, 4- or 8-bit palette image: each
// pixel takes its own index, also where that index shares a byte with
// pixels left of the offset.
TEST(RgbSources, PaletteSourcesAtASourceOffset) {
  MUInt32 pal[256];
  for (MUInt32 i = 0; i < 256; ++i) pal[i] = i * 0x030507u & 0xFFFFFFu;
  std::mt19937 rng(21);
  for (const MUInt32 id : {0x41000000u, 0x43000000u, 0x44000000u})
    for (const MInt32 off : {5, 8}) {
      const MInt32 bits = id == 0x41000000u ? 1 : id == 0x43000000u ? 4 : 8;
      SCOPED_TRACE(testing::Message() << std::hex << id << std::dec << " offset " << off);
      Rgb src(id, 32, 3, bits);
      src.p.randomise(rng);
      MPP_PARAM p = param(1);
      p.srcOffsetX = off;
      MPP_HANDLE* h = nullptr;
      ASSERT_EQ(create(fmt(0x17000777, 16, 3), fmt(id, 16, 3, pal), p, &h), MPP_OK);
      Plane out(64, 3);
      ASSERT_EQ(processBothWays(h, out, src.planes, src.pitches), MPP_OK);
      MInt32 bad = 0;
      for (MInt32 y = 0; y < 3; ++y)
        for (MInt32 x = 0; x < 16; ++x) {
          const MInt32 sx = x + off, perByte = 8 / bits;
          const MUInt32 index = (src.p.row(y)[sx / perByte] >> (8 - bits * (sx % perByte + 1))) &
                                ((1u << bits) - 1);
          MUInt32 got;
          std::memcpy(&got, out.row(y) + 4 * x, 4);
          bad += got != pal[index];
        }
      EXPECT_EQ(bad, 0);
      EXPECT_TRUE(out.guardsIntact());
      MPPDestroy(h);
    }
}

// RGB to I420: per pixel each chroma sample holds the bottom-right pixel's
// chroma, in 2 x 2 blocks the top-left one's.
TEST(RgbSources, ToI420ChromaPixel) {
  Rgb src(0x17000777, 8, 8, 32);
  std::mt19937 rng(8);
  src.p.randomise(rng);
  for (MInt32 mode : {1, 2}) {
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(create(fmt(kI420Full, 4, 4), fmt(0x17000777, 8, 8), param(mode), &h), MPP_OK);
    EXPECT_EQ(seen().choice, mode == 1 ? "Compile_AnyToAny" : "Compile_AnyToAnyStretch");
    I420 out(4, 4);
    MUInt8* dp[3] = {out.y.data(), out.u.data(), out.v.data()};
    const MInt32 pitch[3] = {out.y.pitch, out.u.pitch, out.v.pitch};
    ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, src.planes, src.pitches), MPP_OK);
    // Destination pixel (x, y) samples source (2x, 2y).
    for (MInt32 cy = 0; cy < 2; ++cy)
      for (MInt32 cx = 0; cx < 2; ++cx) {
        const MInt32 x = mode == 1 ? 2 * cx + 1 : 2 * cx, y = mode == 1 ? 2 * cy + 1 : 2 * cy;
        const MUInt8* q = src.p.row(2 * y) + 8 * x;
        const MInt32 b = q[0], g = q[1], r = q[2];
        MInt32 u = (128 * b - 43 * r - 85 * g + 32768), v = (128 * r - 107 * g - 21 * b + 32895);
        u = (u > 0xFF00 ? 0xFF00 : u) >> 8;
        v = (v > 0xFF00 ? 0xFF00 : v) >> 8;
        EXPECT_EQ(out.u.row(cy)[cx], u) << mode;
        EXPECT_EQ(out.v.row(cy)[cx], v) << mode;
      }
    for (MInt32 y = 0; y < 4; ++y)
      for (MInt32 x = 0; x < 4; ++x) {
        const MUInt8* q = src.p.row(2 * y) + 8 * x;
        MInt32 l = 77 * q[2] + 150 * q[1] + 29 * q[0] + 128;
        EXPECT_EQ(out.y.row(y)[x], (l > 0xFF00 ? 0xFF00 : l) >> 8);
      }
    EXPECT_TRUE(out.y.guardsIntact() && out.u.guardsIntact() && out.v.guardsIntact());
    MPPDestroy(h);
  }
}

// 32-bit RGB to 32-bit RGB in another channel order keeps the fourth byte;
// 24-bit sources read byte by byte, the first byte lowest.
TEST(RgbSources, ChannelOrderAndFourthByte) {
  Rgb src(0x17000777, 6, 3, 32);
  std::mt19937 rng(4);
  src.p.randomise(rng);
  for (MInt32 interp : {0, 2}) {
    MPP_PARAM p = param(1);
    p.interpolation = interp;
    MPP_HANDLE* h = nullptr;
    // 0x17001777: red lowest (the other order of the same masks).
    ASSERT_EQ(create(fmt(0x17001777, 6, 3), fmt(0x17000777, 6, 3), p, &h), MPP_OK);
    Plane out(24, 3);
    MUInt8* dp[3] = {out.data(), nullptr, nullptr};
    const MInt32 pitch[3] = {24, 0, 0};
    ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, src.planes, src.pitches), MPP_OK);
    for (MInt32 y = 0; y < 3; ++y)
      for (MInt32 x = 0; x < 6; ++x) {
        const MUInt8* a = src.p.row(y) + 4 * x;
        const MUInt8* b = out.row(y) + 4 * x;
        EXPECT_EQ(b[3], a[3]);
        EXPECT_EQ(b[0], a[2]);
        EXPECT_EQ(b[1], a[1]);
        EXPECT_EQ(b[2], a[0]);
      }
    MPPDestroy(h);
  }
  Rgb s24(kBGR888, 5, 2, 24);
  s24.p.randomise(rng);
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(create(fmt(kRGB565, 5, 2), fmt(kBGR888, 5, 2), param(1), &h), MPP_OK);
  Plane out(10, 2);
  MUInt8* dp[3] = {out.data(), nullptr, nullptr};
  const MInt32 pitch[3] = {10, 0, 0};
  ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, s24.planes, s24.pitches), MPP_OK);
  for (MInt32 x = 0; x < 5; ++x) {
    const MUInt8* a = s24.p.row(1) + 3 * x;
    EXPECT_EQ(px16(out, x, 1), MUInt16((a[2] >> 3) << 11 | (a[1] >> 2) << 5 | (a[0] >> 3)));
  }
  MPPDestroy(h);
}

// --- the frame set-up after the prologue ---

MPP_WORKCTX gCtx;
void copyContext(const MPP_WORKCTX* c, const char*) { gCtx = *c; }

// Runs MInitPara and MBackupInputParaEx on a rectangle and reports the
// source pointers' moves (planes 0 and 1) and the two start slots.
std::vector<MInt32> backup(MInt32 sw, MInt32 sh, MInt32 dw, MInt32 dh, const MInt32 rect[4]) {
  MPPSetCreateObserver(copyContext);
  MPP_HANDLE* h = nullptr;
  EXPECT_EQ(MPPCreate(ptr(fmt(kRGB565, dw, dh)), ptr(fmt(kI420, sw, sh)), ptr(param(1)), &h), MPP_OK);
  MPPSetCreateObserver(nullptr);
  MPPDestroy(h);
  MPP_WORKCTX c = gCtx;
  c.table = nullptr;
  c.frameSize = 152;
  c.slotRow = 0;
  c.slotStartX = 8;
  c.slotStartY = 12;
  c.slotSrcPtr = 24;
  c.slotSrcPitch = 60;
  c.slotDstPtr = 96;
  c.slotDstPitch = 108;
  c.slotDstStep = c.slotSrcStep = 120;
  c.slotRect = 132;
  c.slotRightEnd = 148;
  MDYN_GENSTATE g{};
  g.srcPlanes = 3;
  g.dstPlanes = 1;
  g.blockRows = 2;
  auto emit = [&](MDYN_EMITTER* e) {
    g.emitter = e;
    MInitPara(&c, &g, 3, 0x203);
    MBackupInputParaEx(2, &g, &c);
    MDynLSIOEx2(OP_LDR, 9, A_SP, c.frameSize + 40, e);
    MDynLSIOEx2(OP_LDR, 10, 9, 0, e);
    MDynDPISEx2I3(OP_SUB, 10, 0, 10, e);
    MDynLSIOEx2(OP_LDR, 11, 9, 4, e);
    MDynDPISEx2I3(OP_SUB, 11, 1, 11, e);
    MDynLSIOEx2(OP_LDR, 6, A_SP, c.slotStartX, e);
    MDynLSIOEx2(OP_LDR, 7, A_SP, c.slotStartY, e);
    MDynLSIOEx2(OP_STR, 10, 3, 0, e);
    MDynLSIOEx2(OP_STR, 11, 3, 4, e);
    MDynLSIOEx2(OP_STR, 6, 3, 8, e);
    MDynLSIOEx2(OP_STR, 7, 3, 12, e);
    MAddConst(A_SP, A_SP, MUInt32(c.frameSize), e);
    MFlag(LSM_STACK | LSM_WB, e);
    MDynLSMEx2(OP_LDM, A_SP, 0x8FF8, e);
  };
  MDYN_EMITTER e{};
  e.cond = C_AL;
  emit(&e);
  const MUInt32 words = e.count;
  MCODE_BLOCK* block = MCodeAlloc(words * 4);
  e.count = 0;
  e.cursor = static_cast<MUInt32*>(MCodeLock(block, words * 4));
  emit(&e);
  EXPECT_EQ(MCodeUnlock(block, words * 4), 0);
  I420 src(sw, sh);
  MInt32 out[4] = {-1, -1, -1, -1};
  const MInt32 dstPitch[3] = {2 * dw, 0, 0};
  void* dstPtr[3] = {out, nullptr, nullptr};
  void* srcPtr[3] = {src.y.data(), src.u.data(), src.v.data()};
  MCODE_CALL call{};
  call.rect = rect;
  call.dstPitch = dstPitch;
  call.srcPitch = src.pitch();
  call.dstPtr = dstPtr;
  call.srcPtr = srcPtr;
  call.dstWindow[0] = {out, sizeof out, 1};
  call.srcWindow[0] = {src.y.data(), src.y.bytes.size() - 2 * Plane::kGuard, 0};
  call.srcWindow[1] = {src.u.data(), src.u.bytes.size() - 2 * Plane::kGuard, 0};
  call.srcWindow[2] = {src.v.data(), src.v.bytes.size() - 2 * Plane::kGuard, 0};
  EXPECT_EQ(MCodeCall(block, &call, nullptr), 0);
  MCodeFree(block);
  return {out[0], out[1], out[2], out[3]};
}

TEST(Fragments, BackupInputParaMovesPointersOnlyAtOneToOne) {
  const MInt32 rect[4] = {2, 3, 10, 9};
  // 1:1: pointers at the first source pixel (the divisions are of the
  // products: the U plane moves by 2 / 2 and 3 x 33 / 2), start slots 0.
  EXPECT_EQ(backup(66, 48, 66, 48, rect), (std::vector<MInt32>{3 * 66 + 2, 1 + 3 * 33 / 2, 0, 0}));
  // 2:1: pointers unchanged, the 16.16 start positions in the slots.
  EXPECT_EQ(backup(64, 48, 32, 24, rect), (std::vector<MInt32>{0, 0, 0x40000, 0x60000}));
}

// Runs emitted code with r3 = the destination window's start plus `at`,
// r4 = its pitch, r5 = the source window's start.
void runOn(const std::function<void(MDYN_EMITTER*)>& body, std::vector<MUInt8>& dst, MInt32 at,
           MInt32 pitch, const std::vector<MUInt8>& src) {
  auto emit = [&](MDYN_EMITTER* e) {
    MFlag(LSM_STACK | LSM_WB, e);
    MDynLSMEx2(OP_STM, A_SP, 0x4FF0, e);
    MDynLSIOEx2(OP_LDR, 4, 1, 0, e);
    MDynLSIOEx2(OP_LDR, 3, 3, 0, e);
    MAddConst(3, 3, MUInt32(at), e);
    MDynLSIOEx2(OP_LDR, 5, A_SP, 36, e);
    MDynLSIOEx2(OP_LDR, 5, 5, 0, e);
    body(e);
    MFlag(LSM_STACK | LSM_WB, e);
    MDynLSMEx2(OP_LDM, A_SP, 0x8FF0, e);
  };
  MDYN_EMITTER e{};
  e.cond = C_AL;
  emit(&e);
  const MUInt32 words = e.count;
  MCODE_BLOCK* block = MCodeAlloc(words * 4);
  e.count = 0;
  e.cursor = static_cast<MUInt32*>(MCodeLock(block, words * 4));
  emit(&e);
  ASSERT_EQ(e.count, words);
  ASSERT_EQ(MCodeUnlock(block, words * 4), 0);
  const MInt32 rect[4] = {}, pitches[3] = {pitch, 0, 0};
  void* dstPtr[3] = {dst.data(), nullptr, nullptr};
  void* srcPtr[3] = {const_cast<MUInt8*>(src.data()), nullptr, nullptr};
  MCODE_CALL call{};
  call.rect = rect;
  call.dstPitch = pitches;
  call.srcPitch = pitches;
  call.dstPtr = dstPtr;
  call.srcPtr = srcPtr;
  call.dstWindow[0] = {dst.data(), dst.size(), 1};
  call.srcWindow[0] = {const_cast<MUInt8*>(src.data()), src.size(), 0};
  EXPECT_EQ(MCodeCall(block, &call, nullptr), 0);
  MCodeFree(block);
}

// A 2 x 2 block of 24-bit pixels: six bytes per row at every alignment.
TEST(Fragments, StoreRgb24BlockAtEveryAlignment) {
  for (MInt32 at : {0, 1, 2, 3}) {
    std::vector<MUInt8> dst(64, 0xEE), src(4, 0);
    MDYN_GENSTATE g{};
    runOn([&](MDYN_EMITTER* e) {
      MMoveConst(6, 0x112233, e);
      MMoveConst(7, 0x445566, e);
      MMoveConst(8, 0x778899, e);
      MMoveConst(9, 0xAABBCC, e);
      MDyStrRGB24(6, 7, 8, 9, 10, 11, 12, 3, 4, &g, e);
    }, dst, at, 32, src);
    const MUInt8 row0[6] = {0x33, 0x22, 0x11, 0x66, 0x55, 0x44};
    const MUInt8 row1[6] = {0x99, 0x88, 0x77, 0xCC, 0xBB, 0xAA};
    EXPECT_EQ(std::memcmp(dst.data() + at, row0, 6), 0) << at;
    EXPECT_EQ(std::memcmp(dst.data() + 32 + at, row1, 6), 0) << at;
    EXPECT_EQ(dst[at + 6], 0xEE);
    if (at) {
      EXPECT_EQ(dst[at - 1], 0xEE);
    }
  }
}

// Stretched 2 x 2 reads: the right pixels one step right, x two steps on.
TEST(Fragments, StretchReadsAdvanceTwoSteps) {
  MPP_WORKCTX c{};
  c.conv.src.bitsPerPixel = 16;
  std::vector<MUInt8> src(64), dst(32, 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = MUInt8(i);
  runOn([&](MDYN_EMITTER* e) {
    MMoveConst(10, 0x18000, e);  // x = 1.5
    MMoveConst(11, 0x28000, e);  // step 2.5
    MAddConst(12, 5, 32, e);      // the second row
    MDyReadRGB_16_32Stretch(6, 7, 8, 9, 12, 5, 10, 11, 0, e, &c);
    for (MUInt32 k = 0; k < 5; ++k) MDynLSIOEx2(OP_STR, 6 + k, 3, MInt32(4 * k), e);
  }, dst, 0, 32, src);
  MUInt32 w[5];
  std::memcpy(w, dst.data(), sizeof w);
  auto half = [&](MInt32 byte) { return MUInt32(src[byte] | src[byte + 1] << 8); };
  EXPECT_EQ(w[0], half(2));       // column 1
  EXPECT_EQ(w[1], half(8));       // column 4
  EXPECT_EQ(w[2], half(32 + 2));  // second row, column 1
  EXPECT_EQ(w[3], half(32 + 8));
  EXPECT_EQ(w[4], 0x18000u + 2 * 0x28000u);
}

// --- table addresses too wide for 8 offset bits ---

MInt32 gFill = 0;
const MUInt32 kMagic[2] = {0x600DF00Du, 0x12345678u};

// Loads the table's words through a table address placed gFill words
// before the table.
void emitFarTable(MPP_WORKCTX*, MDYN_GENSTATE* g) {
  MDYN_EMITTER* e = g->emitter;
  MFlag(LSM_STACK | LSM_WB, e);
  MDynLSMEx2(OP_STM, A_SP, 0x4FF0, e);
  MDynLSIOEx2(OP_LDR, 4, 3, 0, e);
  MDynTableAddress(g, 9);
  MDynLSIOEx2(OP_LDR, 10, 9, 0, e);
  MDynLSIOEx2(OP_STR, 10, 4, 0, e);
  MDynLSIOEx2(OP_LDR, 10, 9, 4, e);
  MDynLSIOEx2(OP_STR, 10, 4, 4, e);
  for (MInt32 i = 0; i < gFill; ++i) MDynDPISEx2I3(OP_MOV, 0, 0, 0, e);
  MFlag(LSM_STACK | LSM_WB, e);
  MDynLSMEx2(OP_LDM, A_SP, 0x8FF0, e);
  if (!e->cursor) g->codeTable = e->count;
  MDynTableEx2(kMagic, sizeof kMagic, e);
}

// An offset whose span is wider than 8 bits is emitted again with the
// 16-bit form instead of leaving a hole that moves every later word.
TEST(Generators, WideTableAddressesEmitBothPassesAgain) {
  MInt32 wide = 0;
  for (gFill = 180; gFill < 420; gFill += 7) {
    const MUInt32 off = MUInt32(gFill + 7) * 4;
    MUInt32 low;
    wide += MGetBits(off, &low) > 8;
    MPP_WORKCTX c{};
    MDYN_GENSTATE g{};
    ASSERT_EQ(MDynGenerate(&c, &g, emitFarTable), MPP_OK) << gFill;
    MUInt32 out[2] = {0, 0};
    void* dstPtr[3] = {out, nullptr, nullptr};
    void* srcPtr[3] = {};
    const MInt32 rect[4] = {}, pitch[3] = {};
    MCODE_CALL call{};
    call.rect = rect;
    call.dstPitch = pitch;
    call.srcPitch = pitch;
    call.dstPtr = dstPtr;
    call.srcPtr = srcPtr;
    call.dstWindow[0] = {out, sizeof out, 1};
    EXPECT_EQ(MCodeCall(c.conv.codeBlock, &call, nullptr), 0) << gFill;
    EXPECT_EQ(out[0], kMagic[0]) << gFill;
    EXPECT_EQ(out[1], kMagic[1]) << gFill;
    MCodeFree(c.conv.codeBlock);
  }
  EXPECT_GT(wide, 5);
}

// A pair-swapped packed 4:2:2 destination (the second luma of a pair
// first) in every orientation: luma lands where the pair order puts it.
TEST(Generators, PairSwappedDestinationEveryOrientation) {
  std::mt19937 rng(6);
  const MInt32 sw = 12, sh = 8;
  I420 src(sw, sh);
  src.y.randomise(rng);
  for (MInt32 mode : {1, 2})
    for (MInt32 o = 0; o < 8; ++o) {
      const bool t = o & 1, mx = (o >> 1) & 1, my = (o >> 2) & 1;
      const MInt32 dw = t ? sh : sw, dh = t ? sw : sh;
      MPP_PARAM p = param(mode);
      p.orientation = o;
      p.interpolation = 0;
      MPP_HANDLE* h = nullptr;
      // Scaled by 1:1 is a fixed-ratio case in mode 2: keep mode 2 a stretch
      // with a source twice as tall and wide.
      const MInt32 f = mode == 2 ? 2 : 1;
      I420 big(sw * f, sh * f);
      for (MInt32 y = 0; y < sh * f; ++y)
        for (MInt32 x = 0; x < sw * f; ++x) big.y.row(y)[x] = src.y.row(y / f)[x / f];
      ASSERT_EQ(create(fmt(0x50000110, dw, dh), fmt(kI420, sw * f, sh * f), p, &h), MPP_OK);
      Plane out(2 * dw, dh, 0);
      MUInt8* dp[3] = {out.data(), nullptr, nullptr};
      const MInt32 pitch[3] = {out.pitch, 0, 0};
      ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, big.p(), big.pitch()), MPP_OK);
      MInt32 bad = 0;
      for (MInt32 y = 0; y < dh; ++y)
        for (MInt32 x = 0; x < dw; ++x) {
          const MInt32 xm = mx ? dw - 1 - x : x, ym = my ? dh - 1 - y : y;
          const MInt32 cx = t ? ym : xm, cy = t ? xm : ym;
          bad += out.row(y)[2 * (x ^ 1)] != src.y.row(cy)[cx];
        }
      EXPECT_EQ(bad, 0) << "mode " << mode << " orientation " << o << " " << seen().choice;
      EXPECT_TRUE(out.guardsIntact());
      MPPDestroy(h);
    }
}

// Block chroma tables: a 4:4:4 source into a 4:2:0 destination takes the
// top-left pixel's chroma; into 4:2:2 also the bottom-left's (row 1 has its
// own chroma rows); a grey side has none.
TEST(Fragments, BlockChromaTables) {
  MPP_WORKCTX c{};
  c.conv.src.code = 1028;
  c.conv.dst.code = MPP_CODE_I420;
  for (int k = 0; k < 3; ++k) c.srcHDiv[k] = c.srcVDiv[k] = 1;
  c.dstHDiv[1] = c.dstVDiv[1] = 2;
  const MInt32 pos[4] = {0, 1, 2, 3};
  MInt32 load[4], store[4];
  MDyUVUpdateCal2x2(0, pos, load, store, &c);
  EXPECT_EQ(std::vector<MInt32>(store, store + 4), (std::vector<MInt32>{0, -1, -1, -1}));
  EXPECT_EQ(std::vector<MInt32>(load, load + 4), (std::vector<MInt32>{0, -1, -1, -1}));
  c.dstVDiv[1] = 1;
  MDyUVUpdateCal2x2(0, pos, load, store, &c);
  EXPECT_EQ(std::vector<MInt32>(store, store + 4), (std::vector<MInt32>{0, -1, 2, -1}));
  EXPECT_EQ(std::vector<MInt32>(load, load + 4), (std::vector<MInt32>{0, -1, 2, -1}));
  c.conv.dst.code = MPP_CODE_GREY;
  MDyUVUpdateCal2x2(0, pos, load, store, &c);
  EXPECT_EQ(std::vector<MInt32>(load, load + 4), (std::vector<MInt32>{-1, -1, -1, -1}));
}

// Enlarging I420 in 2 x 2 blocks: the block's other pixels reuse the chroma
// its first pixel loaded (flat luma: all four pixels alike), where per
// pixel each samples its own.
TEST(Generators, BlocksReuseTheFirstPixelsChromaWhenEnlarging) {
  std::mt19937 rng(12);
  I420 src(12, 12, 128);
  src.u.randomise(rng);
  src.v.randomise(rng);
  MInt32 differing[3] = {0, 0, 0};
  for (MInt32 mode : {1, 2}) {
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(create(fmt(kBGR888, 16, 16), fmt(kI420, 12, 12), param(mode), &h), MPP_OK);
    EXPECT_EQ(seen().choice, mode == 1 ? "Compile_AnyToAny" : "Compile_AnyToAnyStretch");
    Plane out(48, 16);
    MUInt8* dp[3] = {out.data(), nullptr, nullptr};
    const MInt32 pitch[3] = {48, 0, 0};
    ASSERT_EQ(MPProcess(h, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
    for (MInt32 y = 0; y < 16; y += 2)
      for (MInt32 x = 0; x < 16; x += 2)
        for (MInt32 k = 1; k < 4; ++k)
          differing[mode] += std::memcmp(out.row(y) + 3 * x, out.row(y + (k >> 1)) + 3 * (x + (k & 1)), 3) != 0;
    MPPDestroy(h);
  }
  EXPECT_GT(differing[1], 0);
  EXPECT_EQ(differing[2], 0);
}

// Dither into RGB565: the bits each channel drops are added to the same
// channel of the next pixel converted (row-major, carried across rows).
TEST(Preview, DitherCarriesTheDroppedBits) {
  std::mt19937 rng(13);
  const MInt32 w = 21, h = 7;
  I420 src(w, h);
  src.y.randomise(rng);
  src.u.randomise(rng);
  src.v.randomise(rng);
  MPP_PARAM p = param(1);
  p.dither = 1;
  MPP_HANDLE* inst = nullptr;
  ASSERT_EQ(create(fmt(kRGB565, w, h), fmt(kI420, w, h), p, &inst), MPP_OK);
  Plane out(2 * w, h);
  MUInt8* dp[3] = {out.data(), nullptr, nullptr};
  const MInt32 pitch[3] = {out.pitch, 0, 0};
  ASSERT_EQ(MPProcess(inst, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
  const Seen& s = seen();
  const MUInt32* words = reinterpret_cast<const MUInt32*>(s.table.data());
  const MUInt8* clamp = s.table.data();
  MUInt32 carry[3] = {0, 0, 0};
  const MUInt32 mask[3] = {7u << 20, 3u << 20, 7u << 20};
  const MUInt32 shift[3] = {23, 22, 23};
  MInt32 bad = 0, plainDiffers = 0;
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) {
      const MUInt32 Y = src.y.row(y)[x], U = src.u.row(y / 2)[x / 2], V = src.v.row(y / 2)[x / 2];
      const MUInt32 yl = words[s.tableY + Y], ue = words[s.tableU + U], ve = words[s.tableV + V];
      MUInt32 sum[3] = {yl + ve, yl + ((ue + ve) << 16), yl + ue};
      MUInt32 plain[3];
      for (int k = 0; k < 3; ++k) {
        plain[k] = clamp[sum[k] >> shift[k]];
        sum[k] += carry[k];
        carry[k] = sum[k] & mask[k];
      }
      const MUInt16 want = MUInt16(clamp[sum[0] >> 23] << 11 | clamp[sum[1] >> 22] << 5 | clamp[sum[2] >> 23]);
      bad += px16(out, x, y) != want;
      plainDiffers += want != MUInt16(plain[0] << 11 | plain[1] << 5 | plain[2]);
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(plainDiffers, 0);
  MPPDestroy(inst);
}

// 24-bit readers: whole-byte channels are read at their byte offsets, other
// fields through the joined value (a 6-bit field at bit 0 moves up by 2).
TEST(Fragments, Rgb24ReadersAndPlaneStores) {
  struct Layout {
    MUInt32 mask[3];  // red, green, blue
  } layouts[] = {{{0xFF0000, 0xFF00, 0xFF}}, {{0x3F000, 0xFC0, 0x3F}}};
  for (const Layout& l : layouts) {
    MPP_WORKCTX c{};
    c.conv.src.unit[0] = 3;
    for (int k = 0; k < 3; ++k) {
      c.srcDesc.sub[2 - k] = l.mask[k];
      c.srcMaskBits[k] = MGetMaskSize(l.mask[k]);
      c.srcMaskShift[k] = MGetMaskPos(l.mask[k]);
    }
    std::vector<MUInt8> src = {0x00, 0x00, 0x00, 0xA7, 0x5C, 0x3E, 0, 0}, dst(32, 0);
    runOn([&](MDYN_EMITTER* e) {
      MAddConst(5, 5, 3, e);
      MDyReadRGB24Pixel(6, 7, 8, 5, e, &c);
      for (MUInt32 k = 0; k < 3; ++k) MDynLSIOEx2(OP_STR, 6 + k, 3, MInt32(4 * k), e);
      // Column 2 of a row starting 6 bytes before the pixel (r5 is past it).
      MMoveConst(10, 0x20000, e);
      MSubConst(9, 5, 9, e);
      MDyReadRGB24Stretch(6, 7, 8, 9, 10, 11, e, &c);
      for (MUInt32 k = 0; k < 3; ++k) MDynLSIOEx2(OP_STR, 6 + k, 3, MInt32(12 + 4 * k), e);
    }, dst, 0, 32, src);
    MUInt32 w[6];
    std::memcpy(w, dst.data(), sizeof w);
    const MUInt32 v = 0xA7u | 0x5Cu << 8 | 0x3Eu << 16;
    for (int k = 0; k < 3; ++k) {
      const MUInt32 field = (v & l.mask[k]) >> c.srcMaskShift[k];
      const MUInt32 want = field << (8 - c.srcMaskBits[k]);
      EXPECT_EQ(w[k], want) << k;
      EXPECT_EQ(w[3 + k], want) << k;
    }
  }
  // Four rows of words and of halfwords at r3 with pitch r4.
  for (MInt32 words : {0, 1}) {
    std::vector<MUInt8> dst(64, 0), src(4, 0);
    runOn([&](MDYN_EMITTER* e) {
      const MUInt32 w[4] = {6, 7, 8, 9};
      for (MUInt32 k = 0; k < 4; ++k) MMoveConst(6 + k, 0x11111111u * (k + 1), e);
      MDyStrYUV4x4(w, words, 1, e);
    }, dst, 0, 16, src);
    for (MInt32 k = 0; k < 4; ++k) {
      EXPECT_EQ(dst[16 * k], 0x11 * (k + 1));
      EXPECT_EQ(dst[16 * k + 2], words ? 0x11 * (k + 1) : 0);
    }
  }
}

}  // namespace

// Mirrored along the rows with an odd row count, a destination row pair
// starts at an odd converter row: bands converted one by one must keep each
// chroma store inside its band's rows.
TEST(Generators, MirroredOddHeightBandsKeepChromaInTheirRows) {
  std::mt19937 rng(21);
  for (MInt32 o : {4, 6, 3, 7})
    for (MInt32 band : {1, 2, 3}) {
      const MInt32 sw = 3, sh = 5, dw = (o & 1) ? sh : sw, dh = (o & 1) ? sw : sh;
      MPP_PARAM p = param(1);
      p.orientation = o;
      MPP_HANDLE* h = nullptr;
      ASSERT_EQ(create(fmt(kI420, dw, dh), fmt(kI420, sw, sh), p, &h), MPP_OK);
      I420 src(sw, sh), whole(dw, dh), bands(dw, dh);
      src.y.randomise(rng);
      src.u.randomise(rng);
      src.v.randomise(rng);
      MUInt8* wp[3] = {whole.y.data(), whole.u.data(), whole.v.data()};
      MUInt8* bp[3] = {bands.y.data(), bands.u.data(), bands.v.data()};
      ASSERT_EQ(MPProcess(h, wp, nullptr, whole.pitch(), src.p(), src.pitch()), MPP_OK);
      for (MInt32 y0 = 0; y0 < dh; y0 += band) {
        const MInt32 rect[4] = {0, y0, dw, std::min(dh, y0 + band)};
        EXPECT_EQ(MPProcess(h, bp, rect, bands.pitch(), src.p(), src.pitch()), MPP_OK)
            << "o " << o << " band " << band << " row " << y0;
      }
      for (Plane* pl : {&bands.y, &bands.u, &bands.v}) EXPECT_TRUE(pl->guardsIntact()) << o;
      EXPECT_EQ(bands.y.bytes, whole.y.bytes) << "o " << o << " band " << band;
      // Bands of whole row pairs: each pair's chroma from the same pixel.
      if (band == 2) {
        EXPECT_EQ(bands.u.bytes, whole.u.bytes) << "o " << o;
        EXPECT_EQ(bands.v.bytes, whole.v.bytes) << "o " << o;
      }
      MPPDestroy(h);
    }
}

namespace {

}  // namespace

// Packed Y0 Y1 U V (0x70000008) as a source, in every block mode (it is
// converted pixel by pixel), scaled, turned and bilinear: the same bytes as
// planar 4:2:2 holding the same samples; at 1:1 nearest each pixel's luma is
// the byte 4 (x / 2) + (x & 1) of its row.
TEST(Generators, PackedYyuvSourcesConvertAsPlanar422) {
  std::mt19937 rng(25);
  const MInt32 sw = 20, sh = 12;
  Plane yyuv(2 * sw + 4, sh);
  yyuv.randomise(rng);
  Plane y(sw, sh), u(sw / 2, sh), v(sw / 2, sh);
  for (MInt32 r = 0; r < sh; ++r)
    for (MInt32 x = 0; x < sw; ++x) {
      y.row(r)[x] = yyuv.row(r)[4 * (x / 2) + (x & 1)];
      u.row(r)[x / 2] = yyuv.row(r)[4 * (x / 2) + 2];
      v.row(r)[x / 2] = yyuv.row(r)[4 * (x / 2) + 3];
    }
  const MUInt8* packedPlanes[3] = {yyuv.data(), nullptr, nullptr};
  const MInt32 packedPitch[3] = {yyuv.pitch, yyuv.pitch, yyuv.pitch};
  const MUInt8* planar[3] = {y.data(), u.data(), v.data()};
  const MInt32 planarPitch[3] = {y.pitch, u.pitch, v.pitch};
  const MUInt32 dests[] = {kBGR888, 0x17000777, kI420, 0x50000800, 0x64000000, 0x50000010, kYYUV};
  const MInt32 sizes[][2] = {{20, 12}, {10, 6}, {40, 24}, {9, 7}};
  for (MUInt32 did : dests)
    for (const auto& size : sizes)
      for (MInt32 o = 0; o < 8; ++o)
        for (MInt32 interp : {0, 2})
          for (MInt32 mode : {1, 3, 256}) {
            const MInt32 dw = (o & 1) ? size[1] : size[0], dh = (o & 1) ? size[0] : size[1];
            const std::string what = std::to_string(did) + " " + std::to_string(dw) + "x" +
                                     std::to_string(dh) + " o" + std::to_string(o) + " i" +
                                     std::to_string(interp) + " m" + std::to_string(mode);
            MPP_PARAM p = param(mode);
            p.orientation = o;
            p.interpolation = interp;
            MPP_HANDLE* h = nullptr;
            ASSERT_EQ(create(fmt(did, dw, dh), fmt(kYYUV, sw, sh), p, &h), MPP_OK) << what;
            EXPECT_EQ(seen().choice, "Compile_AnyToAny") << what;
            Image got(did == kYYUV ? 0x50000010 : did, dw, dh, rng), want(got);
#if defined(__arm__)
            Image again(got);
            MCodeForceInterpreter(1);
            EXPECT_EQ(MPProcess(h, again.ptr, nullptr, again.pitch, packedPlanes, packedPitch), MPP_OK) << what;
            MCodeForceInterpreter(0);
#endif
            EXPECT_EQ(MPProcess(h, got.ptr, nullptr, got.pitch, packedPlanes, packedPitch), MPP_OK) << what;
            MPPDestroy(h);
#if defined(__arm__)
            for (size_t k = 0; k < got.planes.size(); ++k)
              EXPECT_TRUE(got.planes[k].bytes == again.planes[k].bytes) << what << " native and interpreted differ";
#endif
            MPP_PARAM q = p;
            q.blockMode = 1;
            ASSERT_EQ(MPPCreate(ptr(fmt(did, dw, dh)), ptr(fmt(0x50000810, sw, sh)), &q, &h), MPP_OK);
            EXPECT_EQ(MPProcess(h, want.ptr, nullptr, want.pitch, planar, planarPitch), MPP_OK);
            MPPDestroy(h);
            for (size_t k = 0; k < got.planes.size(); ++k)
              EXPECT_TRUE(got.planes[k].bytes == want.planes[k].bytes) << what << " plane " << k;
            if (did == 0x50000800 && !interp && dw == sw && !(o & 1)) {
              MInt32 bad = 0;
              const bool mx = (o >> 1) & 1, my = (o >> 2) & 1;
              for (MInt32 r = 0; r < dh; ++r)
                for (MInt32 x = 0; x < dw; ++x) {
                  const MInt32 sx = mx ? dw - 1 - x : x, sy = my ? dh - 1 - r : r;
                  bad += got.ptr[0][r * got.pitch[0] + x] != yyuv.row(sy)[4 * (sx / 2) + (sx & 1)];
                }
              EXPECT_EQ(bad, 0) << what;
            }
          }
}

namespace {

// A packed 4:2:2 or planar 4:2:2 destination of w x h with guard bytes; the
// packed rows hold whole pairs.
struct Dst422 {
  bool packed;
  std::vector<Plane> planes;
  MUInt8* ptr[3] = {};
  MInt32 pitch[3] = {};
  Dst422(bool packed_, MInt32 w, MInt32 h) : packed(packed_) {
    const MInt32 pairs = (w + 1) / 2;
    if (packed) {
      planes.emplace_back(4 * pairs, h);
    } else {
      planes.emplace_back(w, h);
      planes.emplace_back(pairs, h);
      planes.emplace_back(pairs, h);
    }
    for (size_t k = 0; k < 3; ++k) {
      Plane& p = planes[packed ? 0 : k];
      ptr[k] = p.data() + (packed ? (k == 0 ? 0 : k == 1 ? 1 : 3) : 0);
      pitch[k] = p.pitch;
    }
  }
  bool guards() const {
    for (const Plane& p : planes)
      if (!p.guardsIntact()) return false;
    return true;
  }
};

}  // namespace

// Per pixel into 4:2:2, every orientation: the lumas of a pair-swapped order
// are the plain order's exchanged in each pair, those of Y0 Y1 U V
// (0x70000008) the plain order's with U and Y1 exchanged, and rectangles
// that start inside a pair or a chroma group store each sample in place
// (none outside the planes, none left unwritten).
TEST(Generators, FourTwoTwoDestinationsStoreByDestinationColumn) {
  std::mt19937 rng(22);
  const MInt32 sizes[][2] = {{4, 4}, {1, 1}, {3, 5}, {6, 3}};
  for (const auto& sz : sizes)
    for (MInt32 o = 0; o < 8; ++o) {
      const MInt32 sw = sz[0], sh = sz[1], dw = (o & 1) ? sh : sw, dh = (o & 1) ? sw : sh;
      I420 src(sw, sh);
      src.y.randomise(rng);
      src.u.randomise(rng);
      src.v.randomise(rng);
      MPP_PARAM p = param(1);
      p.orientation = o;
      std::vector<MUInt8> whole[4];
      int n = 0;
      for (MUInt32 id : {0x50000010u, 0x50000110u, 0x50000810u, 0x70000008u}) {
        const std::string what = "id " + std::to_string(id) + " o " + std::to_string(o) + " " +
                                 std::to_string(sw) + "x" + std::to_string(sh);
        MPP_HANDLE* h = nullptr;
        ASSERT_EQ(create(fmt(id, dw, dh), fmt(kI420, sw, sh), p, &h), MPP_OK) << what;
        const bool packed = id != 0x50000810u;
        Dst422 a(packed, dw, dh), b(packed, dw, dh);
        EXPECT_EQ(MPProcess(h, a.ptr, nullptr, a.pitch, src.p(), src.pitch()), MPP_OK) << what;
        // Columns in twos from column 1: every rectangle after the first
        // starts at an odd column.
        for (MInt32 x0 = 0; x0 < dw; x0 = x0 ? x0 + 2 : 1) {
          const MInt32 rect[4] = {x0, 0, std::min(dw, x0 ? x0 + 2 : 1), dh};
          EXPECT_EQ(MPProcess(h, b.ptr, rect, b.pitch, src.p(), src.pitch()), MPP_OK)
              << what << " x " << x0;
        }
        EXPECT_TRUE(a.guards() && b.guards()) << what;
        // From 4:2:0 with even sizes every pixel of a pair has the same
        // chroma, so the rectangles give the whole conversion's bytes.
        if (!(sw & 1) && !(sh & 1)) {
          for (size_t k = 0; k < a.planes.size(); ++k)
            EXPECT_EQ(a.planes[k].bytes, b.planes[k].bytes) << what << " plane " << k;
        }
        whole[n] = a.planes[0].bytes;
        ++n;
        MPPDestroy(h);
      }
      for (size_t i = Plane::kGuard; i + 4 <= whole[0].size() - Plane::kGuard; i += 4) {
        EXPECT_EQ(whole[1][i], whole[0][i + 2]) << o << " " << sw << "x" << sh << " at " << i;
        EXPECT_EQ(whole[1][i + 2], whole[0][i]) << o << " " << sw << "x" << sh << " at " << i;
        EXPECT_EQ(whole[1][i + 1], whole[0][i + 1]);
        EXPECT_EQ(whole[1][i + 3], whole[0][i + 3]);
        for (size_t j = 0; j < 4; ++j)
          EXPECT_EQ(whole[3][i + j], whole[0][i + (j == 1 ? 2 : j == 2 ? 1 : j)])
              << "Y0 Y1 U V, o " << o << " " << sw << "x" << sh << " at " << i + j;
      }
    }
}
