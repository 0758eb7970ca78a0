// The block buffer of the strip path holds every row the decoder component
// delivers into it: files whose MCUs are 32 rows high (luma factors 1x4 and
// 2x4) loaded into smaller I420 bitmaps (run under ASan).
#include <gtest/gtest.h>

#include <vector>

#include "tests/imageio/codec_fixtures.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

TEST(ZoomStripsPeer, TallMcusIntoSmallerBitmaps) {
  ZEKO_HANDLE zeko = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &zeko), 0);
  ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
  bool converted = false;
  for (int h0 : {1, 2}) {
    jpegfix::EncodeOptions o;
    o.width = 300;
    o.height = 260;
    o.h0 = h0;
    o.v0 = 4;
    std::vector<MUInt8> f = jpegfix::Encode(o);
    for (const MInt32* size : {(const MInt32[]){250, 200}, (const MInt32[]){120, 97}}) {
      codecfix::Bitmap b(codecfix::kI420, size[0], size[1]);
      const MUInt32 r = codecfix::Load(zeko, f, 2, &b.bm);
      EXPECT_TRUE(r == 0 || r == 3) << h0 << " " << size[0] << " " << r;
      converted |= r == 0;
    }
  }
  EXPECT_EQ(ZEKO_Destroy(zeko), 0);
  if (!converted) GTEST_SKIP() << "needs the post-processor's generated converters";
}

}  // namespace
