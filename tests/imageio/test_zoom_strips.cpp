// Strip path of zoom decoding: the block buffer layouts, the plan of a call
// (steps, scale, strip height, margin, block rows), and what a strip call
// leaves behind. Conversions through split block mode need the
// post-processor's generated converters: until they land a strip call gives
// 3 and the checks of its pixels skip.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/imageio/codec_fixtures.h"

namespace {

using codecfix::Bitmap;
using codecfix::kI420;
using codecfix::MakeJpeg;

struct Manager {
  ZEKO_HANDLE zeko = nullptr;
  Manager() {
    EXPECT_EQ(ZEKO_Create(0, &zeko), 0);
    ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
    ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
  }
  ~Manager() { EXPECT_EQ(ZEKO_Destroy(zeko), 0); }
};

struct Zoom {
  MCodecHandle* h = nullptr;
  MStream s = nullptr;
  Zoom(ZEKO_HANDLE z, std::vector<MUInt8>& bytes, MInt32 w, MInt32 ht, MUInt32 colour,
       MUInt32 mode) {
    s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
    EXPECT_EQ(MCodec_DecodeCreate(z, s, 0, &h), 0u);
    const __tag_rect all{0, 0, w, ht};
    EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_ZOOM_REGION, &all, sizeof(all)), 0u);
    const MInt32 size[2] = {w, ht};
    EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_OUTPUT_SIZE, size, 8), 0u);
    EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &colour, 4), 0u);
    EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_RESIZE_MODE, &mode, 4), 0u);
  }
  ~Zoom() {
    if (h) MCodec_Destroy(h);
    MStreamClose(s);
  }
};

TEST(ZoomStrips, BlockBufferLayouts) {
  struct Row {
    MUInt32 colour;
    MInt32 p0, p1, chromaRows;
  } rows[] = {
      {15, 112, 56, 8},       {19, 112, 112, 8},      {20, 112, 56, 16},
      {21, 112, 112, 16},     {29, 112, 56, 8},       {42, 112, 28, 16},
      {43, 112, 112, 4},      {2, 300, 0, 0},         {0x50000813, 112, 56, 4},
      {0x50000820, 112, 48, 16}, {0x50000803, 112, 112, 4},
  };
  for (const Row& r : rows) {
    MUInt8* planes[3] = {};
    MInt32 pitches[3] = {};
    ASSERT_EQ(AllocBlockBuffer(100, 16, r.colour, planes, pitches), 0u) << r.colour;
    EXPECT_EQ(pitches[0], r.p0) << r.colour;
    EXPECT_EQ(pitches[1], r.p1) << r.colour;
    if (r.p1) {
      EXPECT_EQ(planes[1], planes[0] + r.p0 * 16) << r.colour;
      EXPECT_EQ(planes[2], planes[1] + r.p1 * r.chromaRows) << r.colour;
      EXPECT_EQ(planes[2][r.p1 * r.chromaRows - 1], 0xFF) << r.colour;  // the block's last byte
    } else {
      EXPECT_EQ(planes[1], nullptr);
    }
    FreeBlockBuffer(planes);
    EXPECT_EQ(planes[0], nullptr);
  }
  MUInt8* planes[3] = {};
  MInt32 pitches[3] = {};
  EXPECT_EQ(AllocBlockBuffer(100, 16, 0x16000777, planes, pitches), 3u);
  EXPECT_EQ(AllocBlockBuffer(0, 16, 15, planes, pitches), 2u);
  // Sizes are taken in 64 bits: a block past 2^31 - 1 bytes is refused.
  EXPECT_EQ(AllocBlockBuffer(65536, 32768, 21, planes, pitches), 4u);
  EXPECT_EQ(planes[0], nullptr);
  // An odd row count still has the chroma row of its last luma row.
  ASSERT_EQ(AllocBlockBuffer(16, 3, 15, planes, pitches), 0u);
  EXPECT_EQ(planes[2], planes[1] + 8 * 2);
  FreeBlockBuffer(planes);
}

TEST(ZoomStrips, ThumbnailPlan) {
  Manager m;
  std::vector<MUInt8> f = MakeJpeg(m.zeko, kI420, 2592, 1944, 2, 50);
  Zoom z(m.zeko, f, 160, 120, 15, 2);
  MZoomStripPlan p{};
  ASSERT_EQ(s_ZoomStripPlan(z.h, &p), 0u);
  EXPECT_EQ(p.sx, 1061683u);
  EXPECT_EQ(p.sy, 1061683u);
  const __tag_rect whole{0, 0, 2592, 1944};
  EXPECT_EQ(std::memcmp(&p.sourceRegion, &whole, sizeof(whole)), 0);
  EXPECT_EQ(p.scale, 3);
  EXPECT_EQ(p.decodedWidth, 324);
  EXPECT_EQ(p.decodedHeight, 243);
  EXPECT_EQ(p.ry, 132710u);
  EXPECT_EQ(p.mode, 2u);
  EXPECT_EQ(p.margin, 16);
  EXPECT_EQ(p.extraRows, 4);
  EXPECT_EQ(p.estimate16, 15552u);
  EXPECT_EQ(p.strip, 16);
  EXPECT_EQ(p.blockRows, 84);

  Bitmap b(kI420, 160, 120);
  MInt32 first = 0, lines = 120;
  const MUInt32 r = MCodec_DecodeScanlines(z.h, b.bm.plane, b.bm.pitch, &first, &lines);
  EXPECT_EQ(z.h->resizeMode, 2u);  // restored on the way out
  if (r == 3u) GTEST_SKIP() << "needs the post-processor's generated converters";
  ASSERT_EQ(r, 0u);
  EXPECT_EQ(lines, 120);
}

TEST(ZoomStrips, PlansOfOtherSizes) {
  Manager m;
  std::vector<MUInt8> f = MakeJpeg(m.zeko, kI420, 2592, 1944, 2, 50);
  {
    Zoom z(m.zeko, f, 1000, 750, 15, 2);
    MZoomStripPlan p{};
    ASSERT_EQ(s_ZoomStripPlan(z.h, &p), 0u);
    EXPECT_EQ(p.scale, 1);
    EXPECT_EQ(p.decodedWidth, 1296);
    EXPECT_EQ(p.decodedHeight, 972);
  }
  {
    // The decoder's own 1/2 size: mode 1, no margin.
    Zoom z(m.zeko, f, 1296, 972, 15, 2);
    MZoomStripPlan p{};
    ASSERT_EQ(s_ZoomStripPlan(z.h, &p), 0u);
    EXPECT_EQ(p.scale, 1);
    EXPECT_EQ(p.mode, 1u);
    EXPECT_EQ(p.margin, 0);
  }
  std::vector<MUInt8> narrow = MakeJpeg(m.zeko, kI420, 15, 400);
  {
    Zoom z(m.zeko, narrow, 8, 200, 15, 2);
    MZoomStripPlan p{};
    ASSERT_EQ(s_ZoomStripPlan(z.h, &p), 0u);
    EXPECT_EQ(p.scale, 0);
  }
  // 8192 wide grey at 1:1 into I420: the 16-row estimate is 131072 exactly.
  std::vector<MUInt8> grey = MakeJpeg(m.zeko, codecfix::kGrey, 8192, 32);
  {
    Zoom z(m.zeko, grey, 8192, 32, 15, 2);
    MZoomStripPlan p{};
    ASSERT_EQ(s_ZoomStripPlan(z.h, &p), 0u);
    EXPECT_EQ(p.estimate16, 131072u);
    EXPECT_EQ(p.strip, 16);
  }
}

// Two bands of one bilinear reduction equal one call for both.
TEST(ZoomStrips, TwoBandsEqualOneCall) {
  Manager m;
  std::vector<MUInt8> f = MakeJpeg(m.zeko, kI420, 640, 480, 3);
  Bitmap whole(kI420, 200, 128), top(kI420, 200, 64), bottom(kI420, 200, 64);
  MUInt32 r;
  {
    Zoom z(m.zeko, f, 200, 150, 15, 2);
    const __tag_rect band{0, 0, 200, 128};
    MCodec_SetProp(z.h, MCODEC_PROP_ZOOM_REGION, &band, sizeof(band));
    MInt32 first = 0, lines = 128;
    r = MCodec_DecodeScanlines(z.h, whole.bm.plane, whole.bm.pitch, &first, &lines);
  }
  if (r == 3u) GTEST_SKIP() << "needs the post-processor's generated converters";
  ASSERT_EQ(r, 0u);
  Zoom z(m.zeko, f, 200, 150, 15, 2);
  MInt32 first = 0, lines = 64;
  const __tag_rect a{0, 0, 200, 64}, b{0, 64, 200, 128};
  MCodec_SetProp(z.h, MCODEC_PROP_ZOOM_REGION, &a, sizeof(a));
  ASSERT_EQ(MCodec_DecodeScanlines(z.h, top.bm.plane, top.bm.pitch, &first, &lines), 0u);
  EXPECT_EQ(z.h->carryValid, 1u);
  MCodec_SetProp(z.h, MCODEC_PROP_ZOOM_REGION, &b, sizeof(b));
  ASSERT_EQ(MCodec_DecodeScanlines(z.h, bottom.bm.plane, bottom.bm.pitch, &first, &lines), 0u);
  for (int y = 0; y < 64; ++y) {
    EXPECT_EQ(std::memcmp(top.bm.plane[0] + y * top.bm.pitch[0],
                          whole.bm.plane[0] + y * whole.bm.pitch[0], 200), 0) << y;
    EXPECT_EQ(std::memcmp(bottom.bm.plane[0] + y * bottom.bm.pitch[0],
                          whole.bm.plane[0] + (64 + y) * whole.bm.pitch[0], 200), 0) << y;
  }
}

// The decoder component with its row delivery counted: each call's first
// row (in image rows) and its count of delivered (decoded) rows.
struct RowLog {
  std::vector<std::pair<MInt32, MInt32>> calls;
};
RowLog& rowLog() {
  static RowLog log;
  return log;
}
MCodecDecScanlinesProc gRealDecode = nullptr;
MCodecComponentTable gCounted{};
MUInt32 CountedDecode(void* self, MUInt8* planes[3], MInt32 pitches[3], MInt32* firstRow,
                      MInt32* lines) {
  const MUInt32 r = gRealDecode(self, planes, pitches, firstRow, lines);
  if (!r && lines && *lines > 0) rowLog().calls.push_back({firstRow ? *firstRow : -1, *lines});
  return r;
}
MRESULT CountedCreate(ZEKO_HANDLE zeko, void** out) {
  const MRESULT r = MDecoder_OVX2Create(zeko, out);
  if (r || !out || !*out) return r;
  auto* c = static_cast<MCodecComponent*>(*out);
  gRealDecode = c->table->s_DecScanlines;
  gCounted = *c->table;
  gCounted.s_DecScanlines = CountedDecode;
  c->table = &gCounted;
  return r;
}

// The second of two bands of a bilinear reduction decodes none of the rows
// the first decoded: the rows they share come from the carry.
TEST(ZoomStrips, SecondBandDecodesNoSharedRow) {
  Manager m;
  std::vector<MUInt8> f = MakeJpeg(m.zeko, kI420, 640, 480, 3);
  ZEKO_HANDLE counted = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &counted), 0);
  ZEKO_RegisterEx(counted, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, CountedCreate);
  {
    Bitmap top(kI420, 200, 64), bottom(kI420, 200, 64);
    Zoom z(counted, f, 200, 150, 15, 2);
    MInt32 first = 0, lines = 64;
    const __tag_rect a{0, 0, 200, 64}, b{0, 64, 200, 128};
    MCodec_SetProp(z.h, MCODEC_PROP_ZOOM_REGION, &a, sizeof(a));
    rowLog().calls.clear();
    ASSERT_EQ(MCodec_DecodeScanlines(z.h, top.bm.plane, top.bm.pitch, &first, &lines), 0u);
    // Decoded at half size: rows of 320 x 240.
    const MInt32 s = z.h->decodeScale;
    ASSERT_EQ(s, 1);
    std::vector<bool> decoded(240, false);
    MInt32 last = -1;
    for (const auto& c : rowLog().calls)
      for (MInt32 y = c.first >> s; y < (c.first >> s) + c.second && y < 240; ++y) {
        decoded[size_t(y)] = true;
        last = std::max(last, y);
      }
    // Output row 64 blends decoded rows 102 and 103, which the first band
    // decoded: the bands share rows.
    ASSERT_GE(last, 103);
    ASSERT_EQ(z.h->carryValid, 1u);
    MCodec_SetProp(z.h, MCODEC_PROP_ZOOM_REGION, &b, sizeof(b));
    rowLog().calls.clear();
    ASSERT_EQ(MCodec_DecodeScanlines(z.h, bottom.bm.plane, bottom.bm.pitch, &first, &lines), 0u);
    ASSERT_FALSE(rowLog().calls.empty());
    for (const auto& c : rowLog().calls)
      for (MInt32 y = c.first >> s; y < (c.first >> s) + c.second && y < 240; ++y)
        EXPECT_FALSE(decoded[size_t(y)]) << "row " << y << " decoded again";
  }
  EXPECT_EQ(ZEKO_Destroy(counted), 0);
}

}  // namespace
