// Generated converters: the preview (I420 to RGB565, per pixel) on flat
// colours and against a model of its sampling and table lookups in every
// orientation, guard bytes, the code-memory failures, and a stopped call.
#include <functional>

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

}  // namespace
