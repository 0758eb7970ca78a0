// Stepwise loads: the divisor and the intermediate bitmap, the same-size
// temporary copied plane by plane at each bitmap's pitch, step counts, an
// early End, RGB565 strips with chroma offset tables, and the one-call form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageio/mdutils_step.h"
#include "tests/imageio/codec_fixtures.h"
#include "tests/imageio/ramp_fixture.h"

using namespace codecfix;

namespace {

constexpr MUInt32 kRgb565 = 0x15000454;

// The starts tell the decoder its YUV is of range variant 0, so an I420
// bitmap receives the decoded samples stretched from studio to full range.
int Stretch(double v) {
  const double s = (v - 16) * 255 / 219;
  return int(s < 0 ? 0 : s > 255 ? 255 : s + 0.5);
}
int StretchC(double v) {
  const double s = (v - 128) * 255 / 224 + 128;
  return int(s < 0 ? 0 : s > 255 ? 255 : s + 0.5);
}

struct Mem {
  std::vector<MUInt8> bytes;
  MStream s;
  explicit Mem(const std::vector<MUInt8>& b) : bytes(b) {
    s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
  }
  ~Mem() { MStreamClose(s); }
};

// An I420 bitmap over the caller's own block, with wider pitches than the
// allocator would give.
struct Padded {
  std::vector<MUInt8> block;
  MBITMAP bm{};
  Padded(int w, int h, int pad) : block(size_t(w + pad) * h * 2, 0x5A) {
    bm.pixelFormat = kI420;
    bm.width = w;
    bm.height = h;
    bm.pitch[0] = w + pad;
    bm.pitch[1] = bm.pitch[2] = (w + pad) / 2;
    bm.plane[0] = block.data();
    bm.plane[1] = bm.plane[0] + size_t(bm.pitch[0]) * h;
    bm.plane[2] = bm.plane[1] + size_t(bm.pitch[1]) * h / 2;
  }
};

MUInt32 RunAll(MdStepLoad* load, MInt32 steps) {
  for (MInt32 i = 0; i < steps; ++i)
    if (const MUInt32 r = MdBitmapLoadDoStep(load)) return r;
  return MdBitmapLoadEnd(load);
}

class Step : public ::testing::Test {
 protected:
  Manager m;
  ZEKO_HANDLE z() { return m.zeko; }
};

TEST_F(Step, LargeReductionGoesThroughAnIntermediate) {
  Mem src(rampfix::Jpeg(z()));
  Padded out(200, 150, 40);
  MdStepLoad* load = nullptr;
  MInt32 steps = 0;
  ASSERT_EQ(MdBitmapLoadStart(z(), src.s, 2, &out.bm, 8, 2, &load, &steps), 0u);
  const MBITMAP* t = MdBitmapLoadTarget(load);
  EXPECT_EQ(t->width, 350);  // (500 + 200) / 2
  EXPECT_EQ(t->height, 263);  // (376 + 150) / 2
  EXPECT_EQ(steps, 17);
  ASSERT_EQ(RunAll(load, steps), 0u);
  for (int y = 5; y < 150; y += 29)
    for (int x = 5; x < 200; x += 39) {
      const double sx = (x + 0.5) * 20, sy = (y + 0.5) * 20;
      EXPECT_NEAR(out.bm.plane[0][y * out.bm.pitch[0] + x], Stretch(rampfix::Luma(sx, sy)), 3);
      EXPECT_NEAR(out.bm.plane[1][(y / 2) * out.bm.pitch[1] + x / 2], StretchC(rampfix::U(sx)), 3);
    }
}

TEST_F(Step, SameSizeTemporaryIsCopiedPlaneByPlane) {
  Mem src(rampfix::Jpeg(z()));
  Padded out(400, 300, 48);
  MdStepLoad* load = nullptr;
  MInt32 steps = 0;
  ASSERT_EQ(MdBitmapLoadStart(z(), src.s, 2, &out.bm, 8, 2, &load, &steps), 0u);
  const MBITMAP* t = MdBitmapLoadTarget(load);
  ASSERT_NE(t, &out.bm);
  EXPECT_EQ(t->width, 400);
  EXPECT_EQ(t->height, 300);
  ASSERT_EQ(RunAll(load, steps), 0u);
  for (int y = 3; y < 300; y += 37)
    for (int x = 3; x < 400; x += 41) {
      const double sx = (x + 0.5) * 10, sy = (y + 0.5) * 10;
      EXPECT_NEAR(out.bm.plane[0][y * out.bm.pitch[0] + x], Stretch(rampfix::Luma(sx, sy)), 3);
      EXPECT_NEAR(out.bm.plane[1][(y / 2) * out.bm.pitch[1] + x / 2], StretchC(rampfix::U(sx)), 3);
      EXPECT_NEAR(out.bm.plane[2][(y / 2) * out.bm.pitch[2] + x / 2], StretchC(rampfix::V(sy)), 3);
    }
  // The pitch tails stay the caller's.
  EXPECT_EQ(out.bm.plane[0][out.bm.pitch[0] - 1], 0x5A);
  EXPECT_EQ(out.bm.plane[2][out.bm.pitch[2] * 149 + 210], 0x5A);
}

// A copy at the end into an NV21 bitmap copies its one interleaved chroma
// plane once, inside both blocks: the samples are the I420 load's.
TEST_F(Step, Nv21TemporaryIsCopiedAsOneChromaPlane) {
  Mem src(MakeJpeg(z(), kI420, 320, 240, 4));
  Padded i420(320, 240, 0);
  GuardedNv21 nv21(320, 240);
  for (MBITMAP* bm : {&i420.bm, &nv21.bm}) {
    MdStepLoad* load = nullptr;
    MInt32 steps = 0;
    MStreamSeek(src.s, MSTREAM_SEEK_BEGIN, 0);
    ASSERT_EQ(MdBitmapLoadStart(z(), src.s, 2, bm, 8, 2, &load, &steps), 0u);
    ASSERT_NE(MdBitmapLoadTarget(load), bm);
    ASSERT_EQ(RunAll(load, steps), 0u);
  }
  EXPECT_EQ(Nv21Differs(nv21.bm, i420.bm, 240, 120, 0, 0), "");
  EXPECT_TRUE(nv21.guardIntact());
}

TEST_F(Step, EndingEarlyLeavesTheBitmapAlone) {
  Mem src(rampfix::Jpeg(z()));
  Padded out(400, 300, 0);
  const std::vector<MUInt8> before = out.block;
  MdStepLoad* load = nullptr;
  MInt32 steps = 0;
  ASSERT_EQ(MdBitmapLoadStart(z(), src.s, 2, &out.bm, 8, 2, &load, &steps), 0u);
  ASSERT_EQ(MdBitmapLoadDoStep(load), 0u);
  EXPECT_EQ(MdBitmapLoadEnd(load), 0u);
  EXPECT_EQ(out.block, before);
  EXPECT_EQ(MdBitmapLoadEnd(nullptr), 0u);
}

TEST_F(Step, StepsOfSixteenRowsWithAShortLastOne) {
  std::vector<MUInt8> jpeg = MakeJpeg(z(), kI420, 64, 100);
  Mem src(jpeg);
  Bitmap out(kI420, 64, 100);
  MdStepLoad* load = nullptr;
  MInt32 steps = 0;
  ASSERT_EQ(MdBitmapLoadStartEx(z(), src.s, 2, &out.bm, 1, 2, &load, &steps, 0), 0u);
  EXPECT_EQ(MdBitmapLoadTarget(load), &out.bm);
  EXPECT_EQ(steps, 7);
  ASSERT_EQ(RunAll(load, steps), 0u);
  Bitmap whole(kI420, 64, 100);
  ASSERT_EQ(Load(z(), jpeg, 2, &whole.bm), 0u);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_NEAR(out.bm.plane[0][y * 64 + x], Stretch(whole.bm.plane[0][y * 64 + x]), 2) << x << "," << y;
      ASSERT_NEAR(out.bm.plane[2][(y / 2) * 32 + x / 2], StretchC(whole.bm.plane[2][(y / 2) * 32 + x / 2]), 2);
    }
}

// A step past the last one fails (5) and, as every failing step, releases
// the handle with its codec (LeakSanitizer reports what it keeps); the
// bitmap keeps the rows decoded.
TEST_F(Step, AStepPastTheLastReleasesTheHandle) {
  std::vector<MUInt8> jpeg = MakeJpeg(z(), kI420, 64, 40);
  Mem src(jpeg);
  Bitmap out(kI420, 64, 40);
  MdStepLoad* load = nullptr;
  MInt32 steps = 0;
  ASSERT_EQ(MdBitmapLoadStartEx(z(), src.s, 2, &out.bm, 1, 2, &load, &steps, 0), 0u);
  for (MInt32 i = 0; i < steps; ++i) ASSERT_EQ(MdBitmapLoadDoStep(load), 0u);
  const std::vector<MUInt8> decoded(out.bm.plane[0], out.bm.plane[0] + 64 * 40);
  EXPECT_EQ(MdBitmapLoadDoStep(load), 5u);
  EXPECT_EQ(std::vector<MUInt8>(out.bm.plane[0], out.bm.plane[0] + 64 * 40), decoded);
}

TEST_F(Step, Refusals) {
  Mem src(rampfix::Jpeg(z()));
  Bitmap out(kI420, 40, 30);
  MdStepLoad* load = nullptr;
  MInt32 steps = 0;
  EXPECT_EQ(MdBitmapLoadStart(z(), src.s, 1, &out.bm, 8, 2, &load, &steps), 3u);
  EXPECT_EQ(MdBitmapLoadStart(z(), src.s, 2, &out.bm, 3, 2, &load, &steps), 2u);
  EXPECT_EQ(MdBitmapLoadStart(z(), src.s, 2, &out.bm, 8, 3, &load, &steps), 2u);
  EXPECT_EQ(MdBitmapLoadStart(z(), src.s, 2, nullptr, 8, 2, &load, &steps), 2u);
  std::vector<MUInt8> junk(100, 1);
  Mem bad(junk);
  EXPECT_EQ(MdBitmapLoadStart(z(), bad.s, 2, &out.bm, 8, 2, &load, &steps), 3u);
  EXPECT_EQ(load, nullptr);
  EXPECT_EQ(MdBitmapLoadEx2(z(), "/nonexistent/x.jpg", 2, &out.bm, 1), 0x1008u);
}

TEST_F(Step, Rgb565StripsAndOffsetTables) {
  std::vector<MUInt8> jpeg = MakeJpeg(z(), kI420, 104, 72, 4);
  Bitmap plain(kRgb565, 96, 70), stepped(kRgb565, 96, 70), shifted(kRgb565, 96, 70);
  ASSERT_EQ(Load(z(), jpeg, 2, &plain.bm), 0u);
  {
    Mem src(jpeg);
    ASSERT_EQ(MdBitmapLoadEx(z(), src.s, 2, &stepped.bm, 1), 0u);
  }
  std::vector<MInt32> up(256, 60);
  {
    Mem src(jpeg);
    MdStepLoad* load = nullptr;
    MInt32 steps = 0;
    ASSERT_EQ(MdBitmapLoadStartExWithUVOffsetTable(z(), src.s, 2, &shifted.bm, 1, 2, &load, &steps,
                                                   1, up.data(), nullptr),
              0u);
    ASSERT_EQ(RunAll(load, steps), 0u);
  }
  int bluer = 0, diff = 0;
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 96; ++x) {
      MUInt16 a, b, c;
      std::memcpy(&a, plain.bm.plane[0] + y * plain.bm.pitch[0] + 2 * x, 2);
      std::memcpy(&b, stepped.bm.plane[0] + y * stepped.bm.pitch[0] + 2 * x, 2);
      std::memcpy(&c, shifted.bm.plane[0] + y * shifted.bm.pitch[0] + 2 * x, 2);
      // Scaled on the way in, then converted with dithering strip by
      // strip: near the one-pass conversion, a little brighter on average.
      diff += std::abs((a >> 11) - (b >> 11)) + std::abs(((a >> 5) & 63) - ((b >> 5) & 63));
      bluer += (c & 31) > (b & 31);
    }
  EXPECT_LT(diff, 96 * 70 * 8);
  EXPECT_GT(bluer, 96 * 70 / 2);  // U raised by 60 everywhere
  // An I420 bitmap loads exactly as the plain load does.
  Bitmap a(kI420, 96, 70), b(kI420, 96, 70);  // and no range variant here
  ASSERT_EQ(Load(z(), jpeg, 2, &a.bm), 0u);
  Mem src(jpeg);
  ASSERT_EQ(MdBitmapLoadEx(z(), src.s, 2, &b.bm, 1), 0u);
  EXPECT_EQ(std::memcmp(a.bm.plane[0], b.bm.plane[0], size_t(a.bm.pitch[0]) * 70 * 3 / 2), 0);
}

}  // namespace
