// Odd-sized 4:2:0 pictures between the JPEG codec and engine images: the
// decoder writes ceil(w / 2) x ceil(h / 2) chroma samples straight into an
// engine image, which is then cloned, cropped and encoded again. The engine's
// planes are the only memory involved, so a sanitizer sees any sample that
// falls outside them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "../jpeg/cjpeg_test_util.h"
#include "../jpeg/djpeg_testutil.h"
#include "engine/ImageBase.h"

namespace {

struct Owned {
  ORTL_OFFSCREEN* img = nullptr;
  ~Owned() { VELBROFreeImage_WUN(&img, 0); }
};

// Decodes a whole file into the engine image's own planes and pitches.
OVXJPG_ERR decodeInto(const std::vector<uint8_t>& file, ORTL_OFFSCREEN* img) {
  std::vector<uint8_t> copy(file);
  MStream s = MStreamOpenFromMemoryBlock(copy.data(), MUInt32(copy.size()));
  OVXJPG_DECPARAM p{};
  p.stream = s;
  OVXJPG_DECODER d = nullptr;
  OVXJPG_ERR e = ovxJpgDecoderCreate(&d, &p);
  if (!e) {
    MInt32 rows = img->height;
    e = ovxJpgDecoderScanlines(d, img->planes, img->pitch, nullptr, &rows);
    ovxJpgDecoderDestroy(d);
  }
  MStreamClose(s);
  return e;
}

// Encodes an engine I420 image in one band.
std::vector<uint8_t> encodeFrom(const ORTL_OFFSCREEN* img, MUInt32* result) {
  cjt::VecStream vs;
  OVXJPG_ENCPARAM prm = cjt::VecParams(&vs, img->width, img->height, OVXJPG_FMT_YUV420);
  OVXJPG_ENCODER enc = nullptr;
  *result = ovxJpgEncoderCreate(&enc, &prm);
  if (*result) return {};
  MInt32 quality = 95;
  ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &quality, 4);
  const MInt32 first = 0, count = img->height;
  *result = ovxJpgEncoderScanlines(enc, img->planes, img->pitch, &first, &count);
  const MUInt32 destroyed = ovxJpgEncoderDestroy(enc);
  if (!*result) *result = destroyed;
  return vs.data;
}

MInt32 chroma(MInt32 n) { return (n + 1) / 2; }

// Every sample of every component of a decoded file against the image:
// equal, or for a re-encode within a mean error over each component and
// over its last column.
void expectSamples(const djtest::Image& ref, const ORTL_OFFSCREEN* img, double meanError) {
  ASSERT_EQ(ref.result, 0);
  ASSERT_EQ(ref.components, 3);
  for (int c = 0; c < 3; ++c) {
    const int w = c ? chroma(img->width) : img->width, h = c ? chroma(img->height) : img->height;
    ASSERT_EQ(ref.width[c], w);
    ASSERT_EQ(ref.height[c], h);
    double all = 0, last = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int d = std::abs(int(ref.at(c, x, y)) - int(img->planes[c][y * img->pitch[c] + x]));
        if (meanError == 0) {
          ASSERT_EQ(d, 0) << c << " " << x << "," << y;
        }
        all += d;
        if (x == w - 1) last += d;
      }
    EXPECT_LE(all / (w * h), meanError) << c;
    EXPECT_LE(last / h, 2 * meanError) << c;
  }
}

TEST(ImageBaseJpeg, OddSizesDecodeCopyCropAndEncode) {
  struct Size { int w, h; };
  for (const Size z : {Size{33, 33}, Size{17, 31}, Size{31, 18}, Size{1, 1}, Size{32, 32}}) {
    SCOPED_TRACE(testing::Message() << z.w << "x" << z.h);
    const cjt::Planes pl = cjt::MakePlanes(OVXJPG_FMT_YUV420, z.w, z.h, 7);
    const cjt::EncodeResult file = cjt::Encode(pl);
    ASSERT_EQ(file.create | file.scan | file.destroy, 0u);

    // Decode into an engine image: the same samples as into planes of the
    // decoder's own size, the last half-covered chroma column and row included.
    Owned img;
    ASSERT_EQ(VELBROCreateImage_WUN(&img.img, z.w, z.h, 0x601, 0), 0);
    ASSERT_EQ(decodeInto(file.bytes, img.img), 0);
    expectSamples(djtest::Decode(file.bytes, 1), img.img, 0);

    Owned copy;
    ASSERT_EQ(VELBROCloneImage_WUN(&copy.img, img.img, 0), 0);
    expectSamples(djtest::Decode(file.bytes, 1), copy.img, 0);

    // Encoding the image and the crop reads every sample and nothing more;
    // each re-encode decodes back to what it was made from.
    MUInt32 r = 1;
    const std::vector<uint8_t> again = encodeFrom(img.img, &r);
    ASSERT_EQ(r, 0u);
    expectSamples(djtest::Decode(again, 1), img.img, 4);
    if (z.w > 2 && z.h > 2) {
      const MRECT part{2, 1, z.w, z.h};
      ASSERT_EQ(VELBROCropImage_WUN(copy.img, &part), 0);
      const std::vector<uint8_t> cropped = encodeFrom(copy.img, &r);
      ASSERT_EQ(r, 0u);
      expectSamples(djtest::Decode(cropped, 1), copy.img, 4);
    }
  }
}

}  // namespace
