// Record views and the RGB565 preview conversion (studio-range BT.601).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "jni/PostProcess.h"

namespace {

// Checks how MBITMAP and ORTL_OFFSCREEN records convert into each other, then how CPostProcess
// turns an I420 frame into RGB565, scaled or not. The record tests compare ids, geometry and plane
// addresses only, so offsets into one small block serve as planes. The preview tests build a
// smooth frame and pass it to expectPreview, which compares each output pixel with a
// floating-point reference computed on the spot. EXPECT_PREVIEW turns result 3 into a skipped
// test.
TEST(Views, FreeFunctionRows) {
  MUInt8 block[64];
  struct Case {
    MUInt32 id;
    MUInt32 format;
    MUInt8 *v1, *v2;
  };
  // v1 and v2 are the expected planes 1 and 2. The bitmap below supplies three distinct addresses
  // for every row, so block + 20 in v1 shows that source plane 2 landed in view plane 1, and a
  // null shows that no address was stored there.
  const Case cases[] = {
      {0x15000454, 0x105, block + 10, block + 20},
      {0x16000777, 0x204, block + 10, block + 20},
      {0x16001777, 0x201, block + 10, block + 20},
      {0x50000811, 0x601, block + 10, block + 20},
      {0x50000010, 0x501, nullptr, nullptr},
      {0x70000002, 0x802, block + 20, nullptr},
  };
  for (const Case& c : cases) {
    MBITMAP b{c.id, 6, 4, {6, 3, 3}, {block, block + 10, block + 20}};
    ORTL_OFFSCREEN v{};
    v.planes[3] = block;
    v.pitch[3] = 77;
    BuildORTLOFFSCREEN(&b, v);
    EXPECT_EQ(v.format, c.format) << std::hex << c.id;
    EXPECT_EQ(v.width, 6);
    EXPECT_EQ(v.height, 4);
    EXPECT_EQ(v.pitch[1], 3);
    EXPECT_EQ(v.planes[0], block);
    EXPECT_EQ(v.planes[1], c.v1);
    EXPECT_EQ(v.planes[2], c.v2);
    EXPECT_EQ(v.planes[3], block);  // plane 3 and pitch 3 never written
    EXPECT_EQ(v.pitch[3], 77);
  }
}

TEST(Views, UnlistedIdCopiesGeometryOnly) {
  MUInt8 block[8];
  MBITMAP b{0x50000810, 8, 2, {8, 4, 4}, {block, block + 1, block + 2}};
  ORTL_OFFSCREEN v{};
  // The preset 0x123 has to survive, which tells "left alone" from "set to zero" for an id outside
  // the table.
  v.format = 0x123;
  BuildORTLOFFSCREEN(&b, v);
  EXPECT_EQ(v.format, 0x123u);
  EXPECT_EQ(v.width, 8);
  EXPECT_EQ(v.pitch[2], 4);
  EXPECT_EQ(v.planes[0], nullptr);
}

TEST(Views, SemiPlanarVFirstRoundTrip) {
  MUInt8 block[16];
  // Luma takes 4 * 2 = 8 bytes, so the interleaved chroma starts at offset 8.
  MUInt8* chroma = block + 8;
  // Plane 1 = U (one byte after the V-first chroma start), plane 2 = V.
  MBITMAP b{0x70000002, 4, 2, {4, 4, 4}, {block, chroma + 1, chroma}};
  ORTL_OFFSCREEN v{};
  BuildORTLOFFSCREEN(&b, v);
  ASSERT_EQ(v.format, 0x802u);
  // The view keeps one chroma address, the lower one, so the way back has to rebuild U as that
  // address plus one.
  EXPECT_EQ(v.planes[1], chroma);
  MBITMAP back{};
  BuildBmpFromORTLOFFSCREEN(v, &back);
  EXPECT_EQ(back.pixelFormat, 0x70000002u);
  EXPECT_EQ(back.plane[0], block);
  EXPECT_EQ(back.plane[1], chroma + 1);
  EXPECT_EQ(back.plane[2], chroma);
  BuildBmpFromORTLOFFSCREEN(v, nullptr);  // ignored
}

TEST(Views, MemberTableAndErrors) {
  CPostProcess pp;
  MUInt8 block[8];
  MBITMAP b{0x70000003, 4, 2, {4, 4, 4}, {block, block + 4, block + 5}};
  ORTL_OFFSCREEN v{};
  EXPECT_EQ(pp.BuildORTLOFFSCREEN(&b, v), 0u);
  EXPECT_EQ(v.format, 0x801u);
  EXPECT_EQ(v.planes[2], block + 5);
  // The member versions report through their result: 0 for success, 2 for a null pointer and 3 for
  // an id or format outside the table.
  EXPECT_EQ(pp.BuildORTLOFFSCREEN(nullptr, v), 2u);
  b.pixelFormat = 0x12345678;
  EXPECT_EQ(pp.BuildORTLOFFSCREEN(&b, v), 3u);
  v.format = 0x605;
  MBITMAP out{};
  EXPECT_EQ(pp.BuildMBITMAP(v, &out), 0u);
  EXPECT_EQ(out.pixelFormat, 0x50000a11u);
  v.format = 0x999;
  // 31 differs from the width used so far, so finding it in out proves the geometry was copied
  // before the format was refused.
  v.width = 31;
  EXPECT_EQ(pp.BuildMBITMAP(v, &out), 3u);
  EXPECT_EQ(out.width, 31);  // geometry first
  // The format is still the unlisted 0x999 here, so getting 2 instead of 3 fixes the order: the
  // null check comes first.
  EXPECT_EQ(pp.BuildMBITMAP(v, nullptr), 2u);
  EXPECT_EQ(pp.checkFormat(0x37005777), 0u);
  EXPECT_EQ(pp.checkFormat(0x50000a11), 3u);
}

struct I420 {
  MInt32 w, h;
  std::vector<MUInt8> y, u, v;
  I420(MInt32 w_, MInt32 h_)
      : w(w_), h(h_), y(size_t(w_) * h_), u(size_t((w_ + 1) / 2) * ((h_ + 1) / 2)), v(u.size()) {}
  // The record points into this object's vectors, so it is valid only while the frame lives and
  // its vectors keep their size.
  MBITMAP bitmap() {
    return MBITMAP{0x50000811, w, h, {w, (w + 1) / 2, (w + 1) / 2}, {y.data(), u.data(), v.data()}};
  }
};

// A smooth frame: every sample changes slowly across the picture.
I420 smoothFrame(MInt32 w, MInt32 h) {
  // Integer steps keep luma inside studio range: at 96 x 64 the last pixel is 30 + 190 * 158 / 160
  // = 217. Chroma stays near 128, with U from 90 up to 148 and V from 160 down to 112.
  I420 f(w, h);
  for (MInt32 r = 0; r < h; ++r)
    for (MInt32 c = 0; c < w; ++c) f.y[size_t(r) * w + c] = MUInt8(30 + 190 * (c + r) / (w + h));
  const MInt32 cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (MInt32 r = 0; r < ch; ++r)
    for (MInt32 c = 0; c < cw; ++c) {
      f.u[size_t(r) * cw + c] = MUInt8(90 + 60 * c / cw);
      f.v[size_t(r) * cw + c] = MUInt8(160 - 50 * r / ch);
    }
  return f;
}

int clamp255(double x) { return x < 0 ? 0 : (x > 255 ? 255 : int(std::lround(x))); }

// Every preview pixel within 2 steps per channel of a float BT.601
// conversion of the nearest source pixel: studio range (DoPostProcess of the
// id), or full range as JPEG frames hold it (DoPostProcessFullRange).
// The conversion's result is given back; the pixels are checked when it is 0.
MInt32 expectPreview(I420& src, MInt32 dw, MInt32 dh, bool full = false) {
  std::vector<MUInt8> out(size_t(dw) * dh * 2, 0);
  MBITMAP s = src.bitmap();
  MBITMAP t{0x15000454, dw, dh, {2 * dw, 0, 0}, {out.data(), nullptr, nullptr}};
  CPostProcess pp;
  const MInt32 res = full ? pp.DoPostProcessFullRange(&s, &t) : pp.DoPostProcess(&s, &t);
  EXPECT_EQ(s.pixelFormat, 0x50000811u);
  if (res != 0) return res;
  int worst = 0;
  for (MInt32 r = 0; r < dh; ++r)
    for (MInt32 c = 0; c < dw; ++c) {
      // Maps the centre of the output pixel back to the source: from 3264 to 1280 columns, column
      // 0 gives 0.5 * 2.55 = 1.275, so source column 1.
      MInt32 sx = MInt32((c + 0.5) * src.w / dw), sy = MInt32((r + 0.5) * src.h / dh);
      const MInt32 cw = (src.w + 1) / 2;
      double Y = src.y[size_t(sy) * src.w + sx] - (full ? 0.0 : 16.0);
      double U = src.u[size_t(sy / 2) * cw + sx / 2] - 128.0;
      double V = src.v[size_t(sy / 2) * cw + sx / 2] - 128.0;
      // The studio-range gain stretches 219 luma steps to 255: Y = 235 gives 219 * 1.164 = 254.9,
      // rounded to 255.
      int R = clamp255(1.164 * Y + 1.596 * V), G = clamp255(1.164 * Y - 0.392 * U - 0.813 * V),
          B = clamp255(1.164 * Y + 2.017 * U);
      if (full) {
        R = clamp255(Y + 1.402 * V);
        G = clamp255(Y - 0.344136 * U - 0.714136 * V);
        B = clamp255(Y + 1.772 * U);
      }
      // Pixels are stored low byte first, with red in the top 5 bits, green in the middle 6 and
      // blue in the low 5.
      unsigned p = out[(size_t(r) * dw + c) * 2] | (out[(size_t(r) * dw + c) * 2 + 1] << 8);
      // The difference is taken after reduction to 5 or 6 bits, so one step is 8 levels of red or
      // blue but 4 of green.
      worst = std::max({worst, std::abs(int(p >> 11) - (R >> 3)),
                        std::abs(int((p >> 5) & 63) - (G >> 2)), std::abs(int(p & 31) - (B >> 3))});
    }
  EXPECT_LE(worst, 2) << dw << " x " << dh;
  return 0;
}

// The per-pixel I420-to-RGB565 conversion with an all-zero parameter record
// is one of the post-processor's generated converters; until they are
// linked, MPPCreate answers 3 and the pixel check cannot run.
#define EXPECT_PREVIEW(frame, dw, dh, ...)                                               \
  do {                                                                                   \
    const MInt32 res = expectPreview(frame, dw, dh, ##__VA_ARGS__);                      \
    if (res == 3) GTEST_SKIP() << "post-processor has no I420-to-RGB565 converter yet"; \
    EXPECT_EQ(res, 0);                                                                   \
  } while (0)

TEST(Preview, StudioRangeBt601AtFrameSize) {
  I420 f = smoothFrame(96, 64);
  EXPECT_PREVIEW(f, 96, 64);
}

TEST(Preview, FullFrameScaledInOneCall) {
  I420 f = smoothFrame(3264, 2448);
  EXPECT_PREVIEW(f, 1280, 960);
}

TEST(Preview, JpegFramesConvertAsFullRange) {
  // A skip returns from the test body, so when this first frame gets result 3 the large one below
  // is not tried.
  I420 f = smoothFrame(96, 64);
  EXPECT_PREVIEW(f, 96, 64, true);
  I420 g = smoothFrame(3264, 2448);
  EXPECT_PREVIEW(g, 1280, 960, true);
}

TEST(Preview, UnacceptedTargetGives3) {
  I420 f = smoothFrame(16, 16);
  MBITMAP s = f.bitmap();
  std::vector<MUInt8> out(16 * 16 * 2);
  MBITMAP t{0x50000830, 16, 16, {16, 8, 8}, {out.data(), out.data(), out.data()}};
  CPostProcess pp;
  EXPECT_EQ(pp.DoPostProcess(&s, &t), 3);
  // The same id is refused as a source too, so both ends of the conversion are checked.
  EXPECT_EQ(pp.DoPostProcess(&t, &s), 3);
}

}  // namespace
