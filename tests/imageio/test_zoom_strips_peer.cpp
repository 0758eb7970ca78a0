// The block buffer of the strip path holds every row the decoder component
// delivers into it: files whose MCUs are 32 rows high (luma factors 1x4 and
// 2x4) load into smaller I420 bitmaps (run under ASan), and what they hold is
// the peer's decoding of the smooth picture scaled bilinearly.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/imageio/codec_fixtures.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

// Plane c of the peer's decoding sampled bilinearly at (x, y), in samples
// of that plane, clamped to its edges: the plain reference of a resize.
double bilinear(const jpegfix::Planes& p, int c, double x, double y) {
  x = std::fmin(std::fmax(x, 0), p.width[c] - 1);
  y = std::fmin(std::fmax(y, 0), p.height[c] - 1);
  const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, p.width[c] - 1), y1 = std::min(y0 + 1, p.height[c] - 1);
  const double fx = x - x0, fy = y - y0;
  return (p.at(c, x0, y0) * (1 - fx) + p.at(c, x1, y0) * fx) * (1 - fy) +
         (p.at(c, x0, y1) * (1 - fx) + p.at(c, x1, y1) * fx) * fy;
}

TEST(ZoomStripsPeer, TallMcusIntoSmallerBitmaps) {
  ZEKO_HANDLE zeko = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &zeko), 0);
  ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
  for (int h0 : {1, 2}) {
    jpegfix::EncodeOptions o;
    o.width = 300;
    o.height = 260;
    o.h0 = h0;
    o.v0 = 4;
    o.pattern = jpegfix::Pattern::Smooth;
    std::vector<MUInt8> f = jpegfix::Encode(o);
    const jpegfix::Planes peer = jpegfix::DecodeRaw(std::vector<uint8_t>(f.begin(), f.end()), 1);
    for (const MInt32* size : {(const MInt32[]){250, 200}, (const MInt32[]){120, 97}}) {
      SCOPED_TRACE(testing::Message() << "luma " << h0 << "x4 into " << size[0] << "x" << size[1]);
      codecfix::Bitmap b(codecfix::kI420, size[0], size[1]);
      ASSERT_EQ(codecfix::Load(zeko, f, 2, &b.bm), 0u);
      int worst[3] = {0, 0, 0};
      for (int c = 0; c < 3; ++c) {
        const int w = c ? (size[0] + 1) / 2 : size[0], h = c ? (size[1] + 1) / 2 : size[1];
        const double sx = double(peer.width[c]) / w, sy = double(peer.height[c]) / h;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const double v = bilinear(peer, c, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5);
            const double want = std::fmin(255, std::fmax(0, c ? (v - 128) * 255 / 224 + 128 : (v - 16) * 255 / 219));
            const int d = int(std::lround(std::fabs(want - b.bm.plane[c][size_t(y) * b.bm.pitch[c] + x])));
            if (d > worst[c]) worst[c] = d;
          }
      }
      // These native colours have no old id: the conversion widens them from
      // video range. The post-processor's 16.16 steps and its rounding keep
      // every sample within 5 levels of the plain reference here.
      for (int c = 0; c < 3; ++c) EXPECT_LE(worst[c], 5) << "plane " << c;
    }
  }
  EXPECT_EQ(ZEKO_Destroy(zeko), 0);
}

}  // namespace
