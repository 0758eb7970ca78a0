// The plain converters against libyuv on the same random images.
#include <libyuv.h>

#include <cstdlib>

#include "pp_test_util.h"

using namespace pptest;

namespace {

// One generator fills the three planes in turn, so an image depends on its seed, its size and the
// order of these calls. Each test passes a seed of its own.
I420 randomImage(MInt32 w, MInt32 h, unsigned seed) {
  std::mt19937 rng(seed);
  I420 img(w, h);
  img.y.randomise(rng);
  img.u.randomise(rng);
  img.v.randomise(rng);
  return img;
}

// Builds an I420 instance in block mode 3; the caller owns the handle and must pass it to
// MPPDestroy. A failed creation is only recorded here, because ASSERT macros cannot be used in a
// function that returns a value, so the handle still goes back to the test.
MPP_HANDLE* make(MUInt32 dst, MInt32 dw, MInt32 dh, MInt32 sw, MInt32 sh, MInt32 orientation,
                 MInt32 dither) {
  MPP_PARAM p = param(3);
  p.orientation = orientation;
  p.dither = dither;
  MPP_HANDLE* h = nullptr;
  EXPECT_EQ(MPPCreate(ptr(fmt(dst, dw, dh)), ptr(fmt(kI420, sw, sh)), &p, &h), MPP_OK);
  return h;
}

// Both dither, round and weigh a little differently: every field within two
// steps, and close on average.
TEST(LibyuvPeer, I420ToRgb565) {
  const MInt32 w = 96, h = 64;
  I420 src = randomImage(w, h, 1);
  MPP_HANDLE* inst = make(kRGB565, w, h, w, h, 0, 1);
  // A pixel takes two bytes, hence rows of 2 * w bytes; the same figure is the pitch given to both
  // converters.
  Plane ours(2 * w, h), theirs(2 * w, h);
  MUInt8* dp[3] = {ours.data(), nullptr, nullptr};
  const MInt32 pitch[3] = {2 * w, 0, 0};
  ASSERT_EQ(MPProcess(inst, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
  ASSERT_EQ(libyuv::I420ToRGB565(src.y.data(), src.y.pitch, src.u.data(), src.u.pitch, src.v.data(),
                                 src.v.pitch, theirs.data(), 2 * w, w, h),
            0);
  double sum = 0;
  int worst = 0;
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) {
      MUInt16 a, b;
      std::memcpy(&a, ours.row(y) + 2 * x, 2);
      std::memcpy(&b, theirs.row(y) + 2 * x, 2);
      // The fields of five, six and five bits are compared one by one, since a difference of the
      // whole words would weigh the top field far more than the bottom one. For example 0x0841
      // splits into 1, 2 and 1.
      const int d[3] = {std::abs((a >> 11) - (b >> 11)), std::abs(((a >> 5) & 63) - ((b >> 5) & 63)),
                        std::abs((a & 31) - (b & 31))};
      for (int k : d) {
        worst = std::max(worst, k);
        sum += k;
      }
    }
  EXPECT_LE(worst, 2);
  // Three fields per pixel make 3 * 96 * 64 = 18432 differences, so their sum must stay below
  // about 11059.
  EXPECT_LT(sum / (3.0 * w * h), 0.6);
  MPPDestroy(inst);
}

TEST(LibyuvPeer, I420ToSemiPlanarAtOneToOne) {
  const MInt32 w = 100, h = 38;
  I420 src = randomImage(w, h, 2);
  for (MUInt32 id : {kNV12, kNV21}) {
    SCOPED_TRACE(id == kNV12 ? "NV12" : "NV21");
    MPP_HANDLE* inst = make(id, w, h, w, h, 0, 0);
    Plane y(w, h), c(w, h / 2), ty(w, h), tc(w, h / 2);
    // U and V share the plane c, one byte apart. dp[1] stays the U pointer and dp[2] the V pointer
    // in both layouts, so NV21, which stores V first, only swaps the two addresses.
    MUInt8* dp[3] = {y.data(), c.data(), c.data() + 1};
    if (id == kNV21) {
      dp[1] = c.data() + 1;
      dp[2] = c.data();
    }
    const MInt32 pitch[3] = {w, w, w};
    ASSERT_EQ(MPProcess(inst, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
    auto fn = id == kNV12 ? libyuv::I420ToNV12 : libyuv::I420ToNV21;
    ASSERT_EQ(fn(src.y.data(), src.y.pitch, src.u.data(), src.u.pitch, src.v.data(), src.v.pitch,
                 ty.data(), w, tc.data(), w, w, h),
              0);
    // Without scaling or colour conversion the samples are merely moved, so equality is exact. The
    // bytes include the guards at both ends of a plane.
    EXPECT_EQ(y.bytes, ty.bytes);
    EXPECT_EQ(c.bytes, tc.bytes);
    MPPDestroy(inst);
  }
}

TEST(LibyuvPeer, I420ToNv12QuarterTurns) {
  const MInt32 w = 64, h = 48;
  I420 src = randomImage(w, h, 3);
  // Pairs an orientation number with the libyuv rotation that must give the same picture: 3 is the
  // 90 degree clockwise turn, 5 the 270 degree one.
  const struct {
    MInt32 orientation;
    libyuv::RotationMode mode;
  } cases[] = {{3, libyuv::kRotate90}, {5, libyuv::kRotate270}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    MPP_HANDLE* inst = make(kNV12, h, w, w, h, c.orientation, 0);
    // A quarter turn swaps the sides: the 64x48 source becomes 48x64, with 32 rows of interleaved
    // chroma, each 48 bytes long.
    Plane y(h, w), uv(h, w / 2);
    MUInt8* dp[3] = {y.data(), uv.data(), uv.data() + 1};
    const MInt32 pitch[3] = {h, h, h};
    ASSERT_EQ(MPProcess(inst, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
    // The reference is made in two steps, first turned as I420 and then interleaved to NV12. From
    // here on the width is h and the height w.
    I420 turned(h, w);
    ASSERT_EQ(libyuv::I420Rotate(src.y.data(), src.y.pitch, src.u.data(), src.u.pitch, src.v.data(),
                                 src.v.pitch, turned.y.data(), h, turned.u.data(), h / 2,
                                 turned.v.data(), h / 2, w, h, c.mode),
              0);
    Plane ty(h, w), tuv(h, w / 2);
    ASSERT_EQ(libyuv::I420ToNV12(turned.y.data(), h, turned.u.data(), h / 2, turned.v.data(), h / 2,
                                 ty.data(), h, tuv.data(), h, h, w),
              0);
    EXPECT_EQ(y.bytes, ty.bytes);
    EXPECT_EQ(uv.bytes, tuv.bytes);
    MPPDestroy(inst);
  }
}

// The generated preview converter (block mode 1, no dither) at 1:1: every
// field within one step of libyuv's.
TEST(LibyuvPeer, GeneratedPreviewAtOneToOne) {
  const MInt32 w = 2592, h = 1944;
  I420 src = randomImage(w, h, 4);
  MPP_HANDLE* inst = nullptr;
  ASSERT_EQ(MPPCreate(ptr(fmt(kRGB565, w, h)), ptr(fmt(kI420, w, h)), ptr(param(1)), &inst), MPP_OK);
  Plane ours(2 * w, h), theirs(2 * w, h);
  MUInt8* dp[3] = {ours.data(), nullptr, nullptr};
  const MInt32 pitch[3] = {2 * w, 0, 0};
  ASSERT_EQ(MPProcess(inst, dp, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
  ASSERT_EQ(libyuv::I420ToRGB565(src.y.data(), src.y.pitch, src.u.data(), src.u.pitch, src.v.data(),
                                 src.v.pitch, theirs.data(), 2 * w, w, h),
            0);
  // Only the largest difference is kept and checked once after the loops, rather than checking
  // each of some fifteen million fields.
  int worst = 0;
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) {
      MUInt16 a, b;
      std::memcpy(&a, ours.row(y) + 2 * x, 2);
      std::memcpy(&b, theirs.row(y) + 2 * x, 2);
      const int d[3] = {std::abs((a >> 11) - (b >> 11)), std::abs(((a >> 5) & 63) - ((b >> 5) & 63)),
                        std::abs((a & 31) - (b & 31))};
      for (int k : d) worst = std::max(worst, k);
    }
  EXPECT_LE(worst, 1);
  EXPECT_TRUE(ours.guardsIntact());
  MPPDestroy(inst);
}

}  // namespace
