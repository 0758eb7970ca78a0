// Codec handles converting outside zoom mode: GIF frames loaded into RGB
// bitmaps row by row through the colour-convert context, the post-processor
// contexts from the calling thread's handle pool, and encoding rows in
// another colour than the encoder's (32-row strips, the 1-bit threshold, the
// front end's semi-planar crops).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageio/gif_decode.h"
#include "imageio/mdutils_file.h"
#include "imageio/mdutils_pp.h"
#include "imageio/oxcolorconvert.h"
#include "tests/imageio/gif_fixtures.h"

using namespace giftest;

namespace {

MRESULT gifCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponent* c = nullptr;
  const MUInt32 r = MDecoder_GIFCreate(zeko, out ? &c : nullptr);
  if (out) *out = c;
  return MRESULT(r);
}

class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZEKO_Create(0, &zeko_), 0);
    ZEKO_RegisterEx(zeko_, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
    ZEKO_RegisterEx(zeko_, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
    ZEKO_RegisterEx(zeko_, MCODEC_ID_GIF_DECODER, MCODEC_CLASS_DECODER, 3, 3, gifCreate);
  }
  void TearDown() override { EXPECT_EQ(ZEKO_Destroy(zeko_), 0); }
  ZEKO_HANDLE zeko_ = nullptr;
};

struct Memory {
  Bytes bytes;
  MStream s;
  explicit Memory(Bytes b) : bytes(std::move(b)) {
    s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
  }
  ~Memory() { MStreamClose(s); }
};

// Colour i of the fixtures' tables is (i, 255 - i, i * 7) in R, G, B.
void expectRgb(const MUInt8* p, uint8_t index, const char* where) {
  EXPECT_EQ(p[0], index) << where;
  EXPECT_EQ(p[1], uint8_t(255 - index)) << where;
  EXPECT_EQ(p[2], uint8_t(index * 7)) << where;
}

}  // namespace

// A frame smaller than the screen, at an offset, with a transparent index:
// inside the frame every pixel is its palette colour, the transparent one
// white; outside it the canvas stays 255.
TEST_F(Convert, GifFrameIntoRgbBitmap) {
  for (bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "progressive");
    Bytes b = header(40, 30, 5);
    gce(b, true, 3);
    Image im;
    im.left = 7;
    im.top = 5;
    im.width = 21;
    im.height = 17;
    im.interlace = interlace;
    const std::vector<uint8_t> px = picture(21, 17, 32);
    if (interlace) {
      for (uint32_t y : interlaceOrder(17)) im.pixels.insert(im.pixels.end(), px.begin() + y * 21, px.begin() + (y + 1) * 21);
    } else {
      im.pixels = px;
    }
    image(b, im);
    b.push_back(';');
    Memory m(b);
    MBITMAP bm{};
    bm.pixelFormat = 0x16001777;
    ASSERT_EQ(MdBitmapLoad(zeko_, m.s, 4, &bm), 0u);
    ASSERT_EQ(bm.width, 40);
    ASSERT_EQ(bm.height, 30);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) {
        const MUInt8* p = bm.plane[0] + y * bm.pitch[0] + x * 3;
        const bool inside = x >= 7 && x < 28 && y >= 5 && y < 22;
        const uint8_t index = inside ? px[size_t((y - 5) * 21 + x - 7)] : 0;
        if (!inside || index == 3) {
          ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y;
        } else {
          expectRgb(p, index, "frame");
          if (::testing::Test::HasFailure()) return;
        }
      }
    MdBitmapFree(&bm);
  }
}

// Ten rows asked at once on the row path: ten component calls of one row,
// each converted, ten rows back; zero rows asked gives zero.
TEST_F(Convert, RowPathDeliversEachRowConverted) {
  Bytes b = header(13, 10, 4);
  Image im;
  im.width = 13;
  im.height = 10;
  im.pixels = picture(13, 10, 16);
  image(b, im);
  b.push_back(';');
  Memory m(b);
  MCodecHandle* h = nullptr;
  ASSERT_EQ(MCodec_DecodeCreate(zeko_, m.s, 0, &h), 0u);
  MUInt8 frame[32];
  ASSERT_EQ(MCodec_GetProp(h, MCODEC_PROP_GIF_FRAME, frame, 32), 0u);
  const MUInt32 rgb = 1;
  ASSERT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &rgb, 4), 0u);
  ASSERT_NE(h->mcc, nullptr);
  std::vector<MUInt8> out(10 * 40, 0xEE);
  MUInt8* planes[3] = {out.data(), nullptr, nullptr};
  MInt32 pitches[3] = {40, 0, 0}, first = -1, lines = 0;
  EXPECT_EQ(MCodec_DecodeScanlines(h, planes, pitches, &first, &lines), 0u);
  EXPECT_EQ(lines, 0);
  lines = 10;
  ASSERT_EQ(MCodec_DecodeScanlines(h, planes, pitches, &first, &lines), 0u);
  EXPECT_EQ(lines, 10);
  EXPECT_EQ(first, 9);
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 13; x++) expectRgb(&out[size_t(y * 40 + x * 3)], im.pixels[size_t(y * 13 + x)], "row");
    EXPECT_EQ(out[size_t(y * 40 + 39)], 0xEE);  // nothing past the row
  }
  // Palette indexes into YUV would need the palette in the post-processor,
  // which takes none: 3, and the handle keeps delivering its indexes.
  const MUInt32 yuv = 15;
  EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &yuv, 4), 3u);
  EXPECT_EQ(h->mcc, nullptr);
  MUInt32 colour = 0;
  EXPECT_EQ(MCodec_GetProp(h, MCODEC_PROP_COLOR, &colour, 4), 0u);
  EXPECT_EQ(colour, 25u);
  MCodec_Destroy(h);
}

// Post-processor contexts come from the thread's pool: released, the
// handle stays cached and the next context of the pair takes it again (for
// an RGB source; a YUV one gets a palette block of its own each time, which
// is part of the key).
TEST_F(Convert, PostProcessorContextsArePooled) {
  MPIXEL d{}, s{};
  ASSERT_EQ(MUtilsFormat2MPixel(1, &d), 0u);
  ASSERT_EQ(MUtilsFormat2MPixel(21, &s), 0u);
  const MUInt32 options[11] = {};
  const __tag_rect r = {0, 0, 8, 2};
  MCC_HANDLE* a = MCC_Init(zeko_, options, &r, &d, &r, &s, 0, 0, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->pp, nullptr);
  ASSERT_NE(a->ppWrapper, nullptr);
  // Grey 4:4:4 (Y 128, U V 128) is grey RGB.
  std::vector<MUInt8> y(16, 128), u(16, 128), v(16, 128), out(8 * 2 * 3, 0);
  const MUInt8* sp[3] = {y.data(), u.data(), v.data()};
  const MInt32 spitch[3] = {8, 8, 8};
  MUInt8* dp[3] = {out.data(), nullptr, nullptr};
  const MInt32 dpitch[3] = {24, 0, 0};
  ASSERT_EQ(MCC_Process(a, dp, &r, dpitch, nullptr, sp, spitch), 0u);
  for (MUInt8 c : out) EXPECT_NEAR(c, 128, 2);
  MCC_Release(a);

  MPIXEL rgb{};
  ASSERT_EQ(MUtilsFormat2MPixel(6, &rgb), 0u);
  MCC_HANDLE* b = MCC_Init(zeko_, options, &r, &rgb, &r, &rgb, 0, 0, 1);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->pp, nullptr);
  MPP_HANDLE* first = b->pp;
  MCC_Release(b);
  PPHandlePool* pool = MdInitHandlePool(zeko_, fnPPHandle_Free, 0);
  ASSERT_NE(pool, nullptr);
  bool cached = false;
  for (int i = 0; i < MD_PP_POOL_SLOTS; i++) cached |= pool->handles[i] == first && !pool->inUse[i];
  EXPECT_TRUE(cached);
  MCC_HANDLE* c = MCC_Init(zeko_, options, &r, &rgb, &r, &rgb, 0, 0, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pp, first);
  MCC_Release(c);
  // Without a manager there is no pool to take a handle from.
  EXPECT_EQ(MCC_Init(nullptr, options, &r, &d, &r, &s, 0, 0, 1), nullptr);
}

namespace {

// An encoder component that takes one colour and keeps every row it is
// handed, strip by strip.
struct FakeEncoder {
  MCodecComponent head;
  MCodecComponentTable table;
};
MUInt32 g_takes = 5;  // the colour the fake encoder takes
MInt32 g_rowBytes = 0;
std::vector<MInt32> g_strips;
std::vector<MUInt8> g_rows;
bool g_takeNone = false;  // the encoder answers every strip with 0 rows taken

MUInt32 fakeInit(void*, void*) { return 0; }
MUInt32 fakeDestroy(void* self) { return MCodecComponentDestroy(self); }
MUInt32 fakeType(void*, MUInt32* id) {
  *id = 0x81002F01;
  return 0;
}
MUInt32 fakeGet(void*, MUInt32, void*, MInt32) { return 2; }
MUInt32 fakeSet(void*, MUInt32 id, const void* data, MInt32) {
  if (id == MCODEC_PROP_INPUT_COLOR) std::memcpy(const_cast<void*>(data), &g_takes, 4);
  return 0;
}
MUInt32 fakeEnc(void*, const MUInt8* const planes[3], const MInt32 pitches[3], MInt32* lines) {
  g_strips.push_back(*lines);
  if (g_takeNone) {
    *lines = 0;
    return 0;
  }
  for (MInt32 y = 0; y < *lines; y++)
    g_rows.insert(g_rows.end(), planes[0] + y * pitches[0], planes[0] + y * pitches[0] + g_rowBytes);
  return 0;
}
MRESULT fakeCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponentTable t{};
  t.s_Init = fakeInit;
  t.s_Destroy = fakeDestroy;
  t.s_GetTypeID = fakeType;
  t.s_GetVersionInfo = MCodecComponentVersionInfo;
  t.s_GetProp = fakeGet;
  t.s_SetProp = fakeSet;
  t.s_EncScanlines = fakeEnc;
  MCodecComponent* c = nullptr;
  const MUInt32 r = MCodecComponentCreate(zeko, sizeof(FakeEncoder), offsetof(FakeEncoder, table), &t, &c);
  *out = c;
  return MRESULT(r);
}

// Encodes `rows` rows of `width` pixels of colour `given` through the fake
// encoder taking `takes`.
MUInt32 encodeWithFake(ZEKO_HANDLE zeko, MUInt32 given, MUInt32 takes, MInt32 width, MInt32 rows,
                       const MUInt8* pixels, MInt32 pitch, MInt32 rowBytes) {
  g_takes = takes;
  g_rowBytes = rowBytes;
  g_strips.clear();
  g_rows.clear();
  ZEKO_RegisterEx(zeko, 0x81002F01, MCODEC_CLASS_ENCODER, MCODEC_SUB_BMP, 3, fakeCreate);
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MCodecEncodeParam record = {s, width, rows, given, {1000, 1000}};
  MCodecHandle* h = nullptr;
  MUInt32 r = MCodec_EncodeCreate(zeko, &record, IMG_FILE_BMP, 0, &h);
  if (!r) r = MCodec_SetProp(h, MCODEC_PROP_INPUT_COLOR, &given, 4);
  const MUInt8* const planes[3] = {pixels, nullptr, nullptr};
  const MInt32 pitches[3] = {pitch, 0, 0};
  MInt32 lines = rows;
  if (!r) r = MCodec_EncodeScanlines(h, planes, pitches, &lines);
  if (h) MCodec_Destroy(h);
  MStreamClose(s);
  return r;
}

}  // namespace

// 33 rows in another colour than the encoder's reach it converted, as a
// strip of 32 rows and one of 1.
TEST_F(Convert, EncodeConvertsInStripsOf32Rows) {
  const MInt32 w = 6, rows = 33, pitch = 20;
  std::vector<MUInt8> rgb(size_t(pitch) * rows);
  for (MInt32 y = 0; y < rows; y++)
    for (MInt32 x = 0; x < w; x++) {
      MUInt8* p = &rgb[size_t(y * pitch + x * 3)];
      p[0] = MUInt8(y * 7);  // blue: 24-bit RGB (old id 2) stores it first
      p[1] = MUInt8(x * 40);
      p[2] = MUInt8(255 - y * 5);
    }
  ASSERT_EQ(encodeWithFake(zeko_, 2, 5, w, rows, rgb.data(), pitch, w * 2), 0u);
  EXPECT_EQ(g_strips, (std::vector<MInt32>{32, 1}));
  ASSERT_EQ(g_rows.size(), size_t(rows * w * 2));
  for (MInt32 y = 0; y < rows; y++)
    for (MInt32 x = 0; x < w; x++) {
      const MUInt8* p = &rgb[size_t(y * pitch + x * 3)];
      const MUInt16 want = MUInt16((p[2] & 0xF8) << 8 | (p[1] & 0xFC) << 3 | p[0] >> 3);
      MUInt16 got;
      std::memcpy(&got, &g_rows[size_t((y * w + x) * 2)], 2);
      ASSERT_EQ(got, want) << x << "," << y;
    }
}

// 24-bit rows to a 1-bit encoder: luma 77 r + 151 g + 29 b from 32768 up is
// 1, bits from the most significant one, rows read at the given pitch.
TEST_F(Convert, EncodeOneBitByLumaThreshold) {
  const MUInt8 grey[] = {128, 127, 255, 0, 128, 127, 127, 128, 0};
  const MInt32 w = 9, rows = 35, pitch = 40;
  std::vector<MUInt8> rgb(size_t(pitch) * rows, 0xAA);
  for (MInt32 y = 0; y < rows; y++)
    for (MInt32 x = 0; x < w; x++) {
      const MUInt8 v = grey[(x + y) % 9];
      std::memset(&rgb[size_t(y * pitch + x * 3)], v, 3);
    }
  ASSERT_EQ(encodeWithFake(zeko_, 2, 22, w, rows, rgb.data(), pitch, 2), 0u);
  EXPECT_EQ(g_strips, (std::vector<MInt32>{32, 3}));
  ASSERT_EQ(g_rows.size(), size_t(rows * 2));
  for (MInt32 y = 0; y < rows; y++) {
    MUInt32 want = 0;
    for (MInt32 x = 0; x < w; x++)
      if (grey[(x + y) % 9] >= 128) want |= 0x8000u >> x;
    EXPECT_EQ(MUInt32(g_rows[size_t(y * 2)] << 8 | g_rows[size_t(y * 2 + 1)]), want) << y;
  }
}

// The front end's crops: semi-planar 4:2:0 (V first) handed to the JPEG
// encoder as its full-range NewColorID, converted to the encoder's planar
// 4:2:0 and read back by the decoder.
TEST_F(Convert, SemiPlanarCropEncodesThroughTheConversion) {
  for (int height : {35, 48}) {  // pixel by pixel, and in 2 x 2 blocks
    SCOPED_TRACE(height);
    MBITMAP nv{};
    nv.pixelFormat = 0x70000002;
    nv.width = 48;
    nv.height = height;
    ASSERT_EQ(MdBitmapAlloc(&nv), 0u);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < 48; x++) nv.plane[0][y * nv.pitch[0] + x] = MUInt8(40 + x * 3 + y * 2);
    for (int y = 0; y < (height + 1) / 2; y++)
      for (int x = 0; x < 24; x++) {
        nv.plane[1][y * nv.pitch[1] + 2 * x] = MUInt8(100 + x);  // U
        nv.plane[2][y * nv.pitch[2] + 2 * x] = MUInt8(150 - y);  // V
      }
    MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
    const MUInt32 codec = 0x70001002, quality = 98;
    MCodecEncodeParam record = {s, nv.width, nv.height, codec, {1000, 1000}};
    MCodecHandle* h = nullptr;
    ASSERT_EQ(MCodec_EncodeCreate(zeko_, &record, IMG_FILE_JPEG, 0, &h), 0u);
    ASSERT_EQ(MCodec_SetProp(h, MCODEC_PROP_QUALITY, &quality, 4), 0u);
    ASSERT_EQ(MCodec_SetProp(h, MCODEC_PROP_INPUT_COLOR, &codec, 4), 0u);
    const MUInt8* const planes[3] = {nv.plane[0], nv.plane[1], nv.plane[2]};
    MInt32 lines = nv.height;
    ASSERT_EQ(MCodec_EncodeScanlines(h, planes, nv.pitch, &lines), 0u);
    ASSERT_EQ(MCodec_Destroy(h), 0u);
    MBITMAP back{};
    back.pixelFormat = 0x50000811;
    ASSERT_EQ(MdBitmapLoad(zeko_, s, IMG_FILE_JPEG, &back), 0u);
    ASSERT_EQ(back.width, 48);
    ASSERT_EQ(back.height, height);
    int worst = 0;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < 48; x++)
        worst = std::max(worst, std::abs(back.plane[0][y * back.pitch[0] + x] - nv.plane[0][y * nv.pitch[0] + x]));
    for (int y = 0; y < height / 2; y++)
      for (int x = 0; x < 24; x++) {
        worst = std::max(worst, std::abs(back.plane[1][y * back.pitch[1] + x] - (100 + x)));
        worst = std::max(worst, std::abs(back.plane[2][y * back.pitch[2] + x] - (150 - y)));
      }
    EXPECT_LE(worst, 3);
    MdBitmapFree(&back);
    MdBitmapFree(&nv);
    MStreamClose(s);
  }
}

// ---- Load with transparency ---------------------------------------------

TEST(TransparencyMerge, RowMergerFormulaAndLayouts) {
  // Alpha 128: 100 + ((200 - 100) x 128 >> 8) = 150; 100 + ((0 - 100) x 128 >> 8) = 50.
  const MUInt8 src[] = {200, 0, 200, 128, 9, 9, 9, 0, 10, 20, 30, 255};
  MUInt8 rgb[9] = {100, 100, 100, 1, 2, 3, 4, 5, 6};
  ASSERT_EQ(MdMergeAlphaRow(3, rgb, 0x16000777, src, 0x37000777), 0u);
  EXPECT_EQ(std::vector<MUInt8>(rgb, rgb + 9), (std::vector<MUInt8>{150, 50, 150, 1, 2, 3, 10, 20, 30}));
  MUInt8 swapped[3] = {0, 0, 0};
  ASSERT_EQ(MdMergeAlphaRow(1, swapped, 0x16001777, src + 8, 0x37000777), 0u);
  EXPECT_EQ(std::vector<MUInt8>(swapped, swapped + 3), (std::vector<MUInt8>{30, 20, 10}));
  // 16 bits: byte 0 in bits 0-4 (0x15000454) or 11-15 (0x15001454).
  const MUInt8 opaque[] = {0xFF, 0x84, 0x10, 255, 0x80, 0x80, 0x80, 128};
  MUInt16 px[2] = {0, 0xFFFF};
  ASSERT_EQ(MdMergeAlphaRow(2, reinterpret_cast<MUInt8*>(px), 0x15000454, opaque, 0x37000777), 0u);
  EXPECT_EQ(px[0], MUInt16(0x10 << 8 | 0x84 << 3 | 0xFF >> 3));
  // 0xFFFF expands to 248, 252, 248; each blends with 128 at alpha 128.
  const MUInt16 half = MUInt16((188 & 0xF8) << 8 | (190 & 0xFC) << 3 | 188 >> 3);
  EXPECT_EQ(px[1], half);
  ASSERT_EQ(MdMergeAlphaRow(1, reinterpret_cast<MUInt8*>(px), 0x15001454, opaque, 0x37000777), 0u);
  EXPECT_EQ(px[0], MUInt16(0xF8 << 8 | 0x84 << 3 | 0x10 >> 3));
  EXPECT_EQ(MdMergeAlphaRow(1, rgb, 0x37000777, src, 0x37000777), 2u);
  EXPECT_EQ(MdMergeAlphaRow(1, rgb, 0x16000777, src, 0x16000777), 2u);
  EXPECT_EQ(MdMergeAlphaRow(1, nullptr, 0x16000777, src, 0x37000777), 2u);
}

namespace {

// A 40 x 30 screen with one 21 x 17 frame at (7, 5), transparent index 3
// when `transparent`.
Bytes offsetFrame(bool transparent, bool interlace = false) {
  Bytes b = header(40, 30, 5);
  gce(b, transparent, 3);
  Image im;
  im.left = 7;
  im.top = 5;
  im.width = 21;
  im.height = 17;
  im.interlace = interlace;
  const std::vector<uint8_t> px = picture(21, 17, 32);
  if (interlace) {
    for (uint32_t y : interlaceOrder(17)) im.pixels.insert(im.pixels.end(), px.begin() + y * 21, px.begin() + (y + 1) * 21);
  } else {
    im.pixels = px;
  }
  image(b, im);
  b.push_back(';');
  return b;
}

}  // namespace

// A transparent frame over an RGB565 picture keeps the picture where the
// frame is transparent and outside the frame; elsewhere the frame's colours
// as a plain load gives them.
TEST_F(Convert, TransparentFrameOverAPicture) {
  const std::vector<uint8_t> px = picture(21, 17, 32);
  for (bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "progressive");
    Memory plain(offsetFrame(true, interlace));
    MBITMAP ref{};
    ref.pixelFormat = 0x15000454;
    ASSERT_EQ(MdBitmapLoad(zeko_, plain.s, 0, &ref), 0u);
    MBITMAP bm{};
    bm.pixelFormat = 0x15000454;
    bm.width = 40;
    bm.height = 30;
    ASSERT_EQ(MdBitmapAlloc(&bm), 0u);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) reinterpret_cast<MUInt16*>(bm.plane[0] + y * bm.pitch[0])[x] = MUInt16(0x1234 + x * 31 + y);
    Memory m(offsetFrame(true, interlace));
    ASSERT_EQ(MdBitmapLoadWithTransColor(zeko_, m.s, IMG_FILE_GIF, &bm), 0u);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) {
        const MUInt16 got = reinterpret_cast<MUInt16*>(bm.plane[0] + y * bm.pitch[0])[x];
        const bool inside = x >= 7 && x < 28 && y >= 5 && y < 22;
        if (!inside || px[size_t((y - 5) * 21 + x - 7)] == 3) {
          ASSERT_EQ(got, MUInt16(0x1234 + x * 31 + y)) << x << "," << y;
        } else {
          ASSERT_EQ(got, reinterpret_cast<MUInt16*>(ref.plane[0] + y * ref.pitch[0])[x]) << x << "," << y;
        }
      }
    MdBitmapFree(&bm);
    MdBitmapFree(&ref);
  }
}

// A 0x37005777 bitmap is the 0x37000777 load with bytes 0 and 2 exchanged;
// an image without transparency (here a JPEG) loads as MdBitmapLoad does.
TEST_F(Convert, TransparencyLoadOtherwiseAsPlainLoad) {
  MBITMAP a{}, b{};
  a.pixelFormat = 0x37000777;
  b.pixelFormat = 0x37005777;
  Memory ma(offsetFrame(false)), mb(offsetFrame(false));
  ASSERT_EQ(MdBitmapLoadWithTransColor(zeko_, ma.s, 0, &a), 0u);
  ASSERT_EQ(MdBitmapLoadWithTransColor(zeko_, mb.s, 0, &b), 0u);
  int opaque = 0;
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      const MUInt8* p = a.plane[0] + y * a.pitch[0] + x * 4;
      const MUInt8* q = b.plane[0] + y * b.pitch[0] + x * 4;
      ASSERT_TRUE(p[0] == q[2] && p[1] == q[1] && p[2] == q[0] && p[3] == q[3]) << x << "," << y;
      opaque += p[3] == 255 && p[0] != p[2];
    }
  EXPECT_GT(opaque, 100);
  MdBitmapFree(&a);
  MdBitmapFree(&b);

  MBITMAP yuv{};
  yuv.pixelFormat = 0x50000811;
  yuv.width = 32;
  yuv.height = 16;
  ASSERT_EQ(MdBitmapAlloc(&yuv), 0u);
  for (int i = 0; i < yuv.pitch[0] * 16; i++) yuv.plane[0][i] = MUInt8(i * 5);
  MStream js = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_EQ(MdBitmapSave(zeko_, js, IMG_FILE_JPEG, &yuv), 0u);
  MBITMAP plain{}, trans{};
  plain.pixelFormat = trans.pixelFormat = 0x50000811;
  ASSERT_EQ(MdBitmapLoad(zeko_, js, 0, &plain), 0u);
  ASSERT_EQ(MdBitmapLoadWithTransColor(zeko_, js, 0, &trans), 0u);
  EXPECT_EQ(std::memcmp(plain.plane[0], trans.plane[0], size_t(plain.pitch[0]) * 16 * 3 / 2), 0);
  MdBitmapFree(&plain);
  MdBitmapFree(&trans);
  MdBitmapFree(&yuv);
  MStreamClose(js);
  MBITMAP none{};
  EXPECT_EQ(MdBitmapLoadWithTransColor2(zeko_, nullptr, 0, &none), 2u);
  none.pixelFormat = 0x15000454;
  EXPECT_EQ(MdBitmapLoadWithTransColor2(zeko_, "/nonexistent/x.gif", 0, &none), 0x1008u);
}

// ---- GIF information ----------------------------------------------------

namespace {

Bytes framesGif(int frames, int transparentFrame) {
  Bytes b = header(16, 12, 2);
  netscape(b, 0);
  for (int f = 0; f < frames; f++) {
    gce(b, f == transparentFrame, 1, 10);
    Image im;
    im.width = 16 - f;
    im.height = 12 - f;
    im.minSize = 2;
    im.pixels = picture(im.width, im.height, 4);
    image(b, im);
  }
  b.push_back(';');
  return b;
}

}  // namespace

// Kind 3 for three frames and 2 for one, through the component's frame count
// and through the stream walk; the first frame's transparent flag (byte 24
// of the frame record) decides transparency.
TEST_F(Convert, GifKindsAndTransparency) {
  struct Case {
    int frames, transparentFrame;
    MUInt32 kind, transparent;
  } cases[] = {{3, -1, 3, 0}, {1, -1, 2, 0}, {1, 0, 2, 1}, {3, 0, 3, 1}, {3, 1, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, transparent " << c.transparentFrame);
    Memory m(framesGif(c.frames, c.transparentFrame));
    MdImgFileInfo info{};
    ASSERT_EQ(MdGetImgFileInfo(zeko_, m.s, &info), 0u);
    EXPECT_EQ(info.fileType, IMG_FILE_GIF);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.height, 12);
    MUInt32 type = 0, size[2] = {0, 0}, kind = 0, depth = 0;
    ASSERT_EQ(MImgGetFileInfo(zeko_, m.s, &type, size, &kind, &depth), 0u);
    EXPECT_EQ(kind, c.kind);
    MUInt32 t = 9;
    ASSERT_EQ(MdUtilsImgIsTransparent(zeko_, m.s, &t), 0u);
    EXPECT_EQ(t, c.transparent);
    EXPECT_EQ(MStreamTell(m.s), 0u);
  }
  // Without a GIF decoder the record says kind 1 and the failure is reported.
  ZEKO_HANDLE bare = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &bare), 0);
  Memory m(framesGif(3, -1));
  MdImgFileInfo info{};
  EXPECT_EQ(MdGetImgFileInfo(bare, m.s, &info), 2u);
  EXPECT_EQ(info.kind, 1u);
  EXPECT_EQ(info.width, 16);
  MUInt32 kind = 0;
  EXPECT_EQ(MImgGetFileInfo(bare, m.s, nullptr, nullptr, &kind, nullptr), 0u);
  EXPECT_EQ(kind, 3u);
  ZEKO_Destroy(bare);
}

// Alpha mode: the alpha value reaches the row converter (255: transparent
// pixels get alpha 0, the others 255; 0: the inverse) and the canvas is not
// filled first.
TEST_F(Convert, AlphaLoadsOfATransparentFrame) {
  const std::vector<uint8_t> px = picture(21, 17, 32);
  for (MUInt32 alpha : {255u, 0u}) {
    SCOPED_TRACE(alpha);
    Memory m(offsetFrame(true));
    MBITMAP bm{};
    bm.pixelFormat = 0x37000777;
    bm.width = 40;
    bm.height = 30;
    ASSERT_EQ(MdBitmapAlloc(&bm), 0u);
    std::memset(bm.plane[0], 0x5A, size_t(bm.pitch[0]) * 30);
    ASSERT_EQ(MdBitmapLoadWithAlphaTrans(zeko_, m.s, IMG_FILE_GIF, &bm, alpha), 0u);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) {
        const MUInt8* p = bm.plane[0] + y * bm.pitch[0] + x * 4;
        const bool inside = x >= 7 && x < 28 && y >= 5 && y < 22;
        if (!inside) {
          ASSERT_TRUE(p[0] == 0x5A && p[3] == 0x5A) << x << "," << y;
          continue;
        }
        const bool clear = px[size_t((y - 5) * 21 + x - 7)] == 3;
        ASSERT_EQ(p[3], (clear == (alpha == 255)) ? 0 : 255) << x << "," << y;
      }
    MdBitmapFree(&bm);
  }
  MBITMAP bm{};
  bm.pixelFormat = 0x37000777;
  EXPECT_EQ(MdBitmapLoad2WithAlphaTrans(zeko_, "/nonexistent", 0, &bm, 128), 2u);
}

// ---- One-call zoomed decode ---------------------------------------------

// A JPEG at half size into 24-bit RGB in one call equals the half-size I420
// load converted by the post-processor; a rectangle of it is the same
// rectangle of the whole.
TEST_F(Convert, DecodeDataJpegAtHalfSize) {
  MBITMAP yuv{};
  yuv.pixelFormat = 0x50000811;
  yuv.width = 64;
  yuv.height = 48;
  ASSERT_EQ(MdBitmapAlloc(&yuv), 0u);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) yuv.plane[0][y * yuv.pitch[0] + x] = MUInt8(30 + x * 3 + y);
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 32; x++) {
      yuv.plane[1][y * yuv.pitch[1] + x] = MUInt8(90 + x);
      yuv.plane[2][y * yuv.pitch[2] + x] = MUInt8(170 - y);
    }
  MStream js = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_EQ(MdBitmapSave(zeko_, js, IMG_FILE_JPEG, &yuv), 0u);
  MBITMAP half{};
  half.pixelFormat = 0x50000811;
  half.width = 32;
  half.height = 24;
  ASSERT_EQ(MdBitmapLoad(zeko_, js, IMG_FILE_JPEG, &half), 0u);
  MPP_FORMAT df{}, sf{};
  df.colorID = MdUtilsOldColorID2New(1);
  df.width = sf.width = 32;
  df.height = sf.height = 24;
  sf.colorID = MdUtilsOldColorID2New(15);
  MPP_PARAM param{};
  param.blockMode = 1;
  param.alpha = 255;
  MPP_HANDLE* pp = nullptr;
  ASSERT_EQ(MPPCreate(&df, &sf, &param, &pp), 0);
  std::vector<MUInt8> want(32 * 3 * 24);
  MUInt8* wp[3] = {want.data(), nullptr, nullptr};
  const MInt32 wpitch[3] = {96, 0, 0};
  const MUInt8* hp[3] = {half.plane[0], half.plane[1], half.plane[2]};
  ASSERT_EQ(MPProcess(pp, wp, nullptr, wpitch, hp, half.pitch), 0);
  MPPDestroy(pp);

  MStreamSeek(js, MSTREAM_SEEK_BEGIN, 0);
  MCodecHandle* h = nullptr;
  ASSERT_EQ(MCodec_DecodeCreate(zeko_, js, 0, &h), 0u);
  const MUInt32 rgb = 1;
  ASSERT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &rgb, 4), 0u);
  std::vector<MUInt8> got(100 * 24, 0xEE);
  ASSERT_EQ(MCodec_DecodeData(h, 0.5, got.data(), 100, nullptr), 0u);
  for (int y = 0; y < 24; y++) {
    ASSERT_EQ(std::memcmp(&got[size_t(y * 100)], &want[size_t(y * 96)], 96), 0) << y;
    ASSERT_EQ(got[size_t(y * 100 + 96)], 0xEE);
  }
  const __tag_rect part = {16, 8, 48, 40};
  std::vector<MUInt8> sub(16 * 3 * 16, 0xEE);
  ASSERT_EQ(MCodec_DecodeData(h, 0.5, sub.data(), 48, &part), 0u);
  for (int y = 0; y < 16; y++)
    ASSERT_EQ(std::memcmp(&sub[size_t(y * 48)], &want[size_t((y + 4) * 96 + 8 * 3)], 48), 0) << y;
  const __tag_rect outside = {64, 0, 80, 16};
  EXPECT_EQ(MCodec_DecodeData(h, 0.5, sub.data(), 48, &outside), 2u);
  EXPECT_EQ(MCodec_DecodeData(h, 1.5, sub.data(), 48, nullptr), 5u);
  MCodec_Destroy(h);

  // Outside zoom mode the level-4 component decodes a block into the line
  // buffer and the context converts it: the full-size image in RGB.
  MBITMAP full{};
  full.pixelFormat = 0x50000811;
  ASSERT_EQ(MdBitmapLoad(zeko_, js, IMG_FILE_JPEG, &full), 0u);
  df.width = sf.width = 64;
  df.height = sf.height = 48;
  ASSERT_EQ(MPPCreate(&df, &sf, &param, &pp), 0);
  want.assign(64 * 3 * 48, 0);
  wp[0] = want.data();
  const MInt32 fullPitch[3] = {192, 0, 0};
  const MUInt8* fp[3] = {full.plane[0], full.plane[1], full.plane[2]};
  ASSERT_EQ(MPProcess(pp, wp, nullptr, fullPitch, fp, full.pitch), 0);
  MPPDestroy(pp);
  MStreamSeek(js, MSTREAM_SEEK_BEGIN, 0);
  ASSERT_EQ(MCodec_DecodeCreate(zeko_, js, 0, &h), 0u);
  ASSERT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &rgb, 4), 0u);
  got.assign(192 * 48, 0);
  MUInt8* gp[3] = {got.data(), nullptr, nullptr};
  MInt32 gpitch[3] = {192, 0, 0}, first = 0, lines = 48;
  ASSERT_EQ(MCodec_DecodeScanlines(h, gp, gpitch, &first, &lines), 0u);
  EXPECT_EQ(lines, 48);
  EXPECT_EQ(got, want);
  MCodec_Destroy(h);
  MdBitmapFree(&full);
  MdBitmapFree(&half);
  MdBitmapFree(&yuv);
  MStreamClose(js);
  EXPECT_EQ(MCodec_DecodeData(nullptr, 0.5, sub.data(), 48, nullptr), 5u);
}

// Another component: the whole image decoded at the zoomed size, the
// rectangle copied out.
TEST_F(Convert, DecodeDataGifRectangle) {
  Bytes b = header(30, 20, 4);
  Image im;
  im.width = 30;
  im.height = 20;
  im.interlace = true;
  const std::vector<uint8_t> px = picture(30, 20, 16);
  for (uint32_t y : interlaceOrder(20)) im.pixels.insert(im.pixels.end(), px.begin() + y * 30, px.begin() + (y + 1) * 30);
  image(b, im);
  b.push_back(';');
  Memory m(b);
  MCodecHandle* h = nullptr;
  ASSERT_EQ(MCodec_DecodeCreate(zeko_, m.s, 0, &h), 0u);
  MUInt8 frame[32];
  ASSERT_EQ(MCodec_GetProp(h, MCODEC_PROP_GIF_FRAME, frame, 32), 0u);
  const MUInt32 rgb = 1;
  ASSERT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &rgb, 4), 0u);
  const __tag_rect part = {5, 3, 25, 17};
  std::vector<MUInt8> got(20 * 3 * 14, 0);
  ASSERT_EQ(MCodec_DecodeData(h, 1.0, got.data(), 60, &part), 0u);
  for (int y = 0; y < 14; y++)
    for (int x = 0; x < 20; x++) expectRgb(&got[size_t(y * 60 + x * 3)], px[size_t((y + 3) * 30 + x + 5)], "data");
  MCodec_Destroy(h);
}

// Indexes past a frame's table are black: a second frame's 2-entry table
// leaves nothing of the first frame's 16 entries in the kept palette.
TEST_F(Convert, IndexesPastTheFrameTableAreBlack) {
  Bytes b = header(8, 4, 0);
  Image first;
  first.width = 8;
  first.height = 4;
  first.localBits = 4;
  first.pixels = picture(8, 4, 16);
  image(b, first);
  Image second = first;
  second.localBits = 1;
  second.minSize = 2;
  second.pixels.clear();
  for (int i = 0; i < 32; i++) second.pixels.push_back(uint8_t(i % 4));
  image(b, second);
  b.push_back(';');
  Memory m(b);
  MCodecHandle* h = nullptr;
  ASSERT_EQ(MCodec_DecodeCreate(zeko_, m.s, 0, &h), 0u);
  MUInt8 frame[32];
  ASSERT_EQ(MCodec_GetProp(h, MCODEC_PROP_GIF_FRAME, frame, 32), 0u);
  const MUInt32 next = 1, rgb = 1;
  ASSERT_EQ(MCodec_SetProp(h, 0x1301, &next, 4), 0u);
  ASSERT_EQ(MCodec_GetProp(h, MCODEC_PROP_GIF_FRAME, frame, 32), 0u);
  ASSERT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &rgb, 4), 0u);
  std::vector<MUInt8> out(4 * 24, 0xEE);
  MUInt8* planes[3] = {out.data(), nullptr, nullptr};
  MInt32 pitches[3] = {24, 0, 0}, row = 0, lines = 4;
  ASSERT_EQ(MCodec_DecodeScanlines(h, planes, pitches, &row, &lines), 0u);
  ASSERT_EQ(lines, 4);
  for (int i = 0; i < 32; i++) {
    const MUInt8* p = &out[size_t(i / 8 * 24 + i % 8 * 3)];
    if (i % 4 < 2) {
      expectRgb(p, uint8_t(i % 4), "in the table");
    } else {
      EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << i;
    }
  }
  MCodec_Destroy(h);
}

// An encoder that takes no row of a strip ends the strip loop (on both
// converting paths) instead of being handed the same strip forever.
TEST_F(Convert, EncodeStopsWhenNoRowIsTaken) {
  std::vector<MUInt8> rgb(size_t(24) * 70, 100);
  g_takeNone = true;
  EXPECT_EQ(encodeWithFake(zeko_, 2, 5, 8, 70, rgb.data(), 24, 16), 0u);
  EXPECT_EQ(g_strips, std::vector<MInt32>{32});
  EXPECT_EQ(encodeWithFake(zeko_, 2, 22, 8, 70, rgb.data(), 24, 1), 0u);
  EXPECT_EQ(g_strips, std::vector<MInt32>{32});
  g_takeNone = false;
}

// Every prefix of a fixture with most features (loop, comment, control
// blocks, interlace, offsets, a local table) loads with one of the load's
// codes, plainly and over a picture.
TEST_F(Convert, EveryPrefixLoadsCleanly) {
  Bytes b = header(40, 30, 5);
  netscape(b, 2);
  comment(b, 300);
  Bytes frame = offsetFrame(true, true);
  b.insert(b.end(), frame.begin() + long(13 + 3 * 32), frame.end() - 1);
  gce(b, false, 0, 5, 2);
  Image im;
  im.left = 2;
  im.top = 20;
  im.width = 38;
  im.height = 9;
  im.localBits = 3;
  im.minSize = 3;
  im.blockSize = 17;
  im.pixels = picture(38, 9, 8);
  image(b, im);
  b.push_back(';');
  MBITMAP picture565{};
  picture565.pixelFormat = 0x15000454;
  picture565.width = 40;
  picture565.height = 30;
  ASSERT_EQ(MdBitmapAlloc(&picture565), 0u);
  for (size_t n = 0; n <= b.size(); n++) {
    Memory m(Bytes(b.begin(), b.begin() + long(n)));
    MBITMAP bm{};
    bm.pixelFormat = 0x15000454;
    const MUInt32 r = MdBitmapLoad(zeko_, m.s, 0, &bm);
    ASSERT_TRUE(r == 0 || r == 2 || r == 3 || r == 4 || r == 0x1005 || r == 0x1006) << n << ": " << r;
    MdBitmapFree(&bm);
    const MUInt32 t = MdBitmapLoadWithTransColor(zeko_, m.s, 0, &picture565);
    ASSERT_TRUE(t == 0 || t == 2 || t == 3 || t == 4 || t == 0x1005 || t == 0x1006) << n << ": " << t;
    if (n == b.size()) {
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(t, 0u);
    }
  }
  MdBitmapFree(&picture565);
}

// ---- Row path with a decoder of several passes --------------------------

namespace {

// A decoder of 8-bit palette indexes, 5 x 3 pixels, in two passes: the first
// paints index 7, the second index 9 on odd columns and 0 on even ones.
MInt32 g_fdNative = 25;

struct FakeDecoder {
  MCodecComponent head;
  MInt32 next;
  MCodecComponentTable table;
};

MUInt32 fdGet(void*, MUInt32 id, void* buffer, MInt32 size) {
  const MInt32 wh[2] = {5, 3};
  MInt32 v = 0;
  switch (id) {
    case MCODEC_PROP_INTERFACE: v = 2; break;
    case MCODEC_PROP_NATIVE_COLOR: v = g_fdNative; break;
    case MCODEC_PROP_PNG_PASSES: v = 2; break;
    case MCODEC_PROP_PALETTE_COUNT: v = 256; break;
    case MCODEC_PROP_SIZE:
    case MCODEC_PROP_OUTPUT_SIZE:
      if (size != 8) return 2;
      std::memcpy(buffer, wh, 8);
      return 0;
    case MCODEC_PROP_PALETTE:
      for (MInt32 i = 0; i < size / 4; i++) {
        MUInt8 e[4] = {MUInt8(i * 8), MUInt8(i * 4), MUInt8(i * 8), 255};
        std::memcpy(static_cast<MUInt8*>(buffer) + 4 * i, e, 4);
      }
      return 0;
    default: return 2;
  }
  if (size != 4) return 2;
  std::memcpy(buffer, &v, 4);
  return 0;
}
MUInt32 fdSet(void*, MUInt32 id, const void*, MInt32) { return id == MCODEC_PROP_COLOR ? 2 : 0; }
MUInt32 fdDec(void* self, MUInt8* planes[3], MInt32*, MInt32* firstRow, MInt32* lines) {
  FakeDecoder* d = static_cast<FakeDecoder*>(self);
  const MInt32 row = d->next % 3, pass = d->next / 3;
  for (int x = 0; x < 5; x++) planes[0][x] = pass == 0 ? 7 : (x % 2 ? 9 : 0);
  *firstRow = row;
  *lines = 1;
  ++d->next;
  return 0;
}
MRESULT fdCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponentTable t{};
  t.s_Init = fakeInit;
  t.s_Destroy = fakeDestroy;
  t.s_GetTypeID = fakeType;
  t.s_GetVersionInfo = MCodecComponentVersionInfo;
  t.s_GetProp = fdGet;
  t.s_SetProp = fdSet;
  t.s_DecScanlines = fdDec;
  MCodecComponent* c = nullptr;
  const MUInt32 r = MCodecComponentCreate(zeko, sizeof(FakeDecoder), offsetof(FakeDecoder, table), &t, &c);
  *out = c;
  return MRESULT(r);
}

}  // namespace

// The second pass's row 0 turns the context to fill mode: its index-0
// pixels leave the first pass's colour. A colour of three planes cannot be
// written through plane 0 alone: 3.
TEST_F(Convert, SecondPassFillsAndPlanarTargetsAreRefused) {
  ZEKO_RegisterEx(zeko_, 0x81001F01, MCODEC_CLASS_DECODER, MCODEC_SUB_BMP, 3, fdCreate);
  Bytes bmp(54 + 64, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[2] = MUInt8(bmp.size()), bmp[10] = 54, bmp[14] = 40;
  bmp[18] = 5, bmp[22] = 3, bmp[26] = 1, bmp[28] = 8;
  Memory m(bmp);
  MCodecHandle* h = nullptr;
  ASSERT_EQ(MCodec_DecodeCreate(zeko_, m.s, 0, &h), 0u);
  EXPECT_EQ(h->multiPass, 1u);
  const MUInt32 rgb = 1;
  ASSERT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &rgb, 4), 0u);
  // Rows come in order, pass after pass: each is decoded over its own row.
  std::vector<MUInt8> out(3 * 16, 0xEE);
  for (int i = 0; i < 6; i++) {
    MUInt8* planes[3] = {&out[size_t(i % 3 * 16)], nullptr, nullptr};
    MInt32 pitches[3] = {16, 0, 0}, first = -1, lines = 1;
    ASSERT_EQ(MCodec_DecodeScanlines(h, planes, pitches, &first, &lines), 0u);
    ASSERT_EQ(lines, 1);
    ASSERT_EQ(first, i % 3);
  }
  EXPECT_EQ(h->passCounter, 2u);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) {
      const MUInt8 index = x % 2 ? 9 : 7;
      const MUInt8* p = &out[size_t(y * 16 + x * 3)];
      EXPECT_TRUE(p[0] == index * 8 && p[1] == index * 4 && p[2] == index * 8) << x << "," << y;
    }
  const MUInt32 yuv = 15;
  EXPECT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &yuv, 4), 3u);  // palette source: no post-processor
  MCodec_Destroy(h);
  // 24-bit rows asked as planar 4:2:0 get a post-processor context, but the
  // row path writes plane 0 only.
  g_fdNative = 2;
  MStreamSeek(m.s, MSTREAM_SEEK_BEGIN, 0);
  ASSERT_EQ(MCodec_DecodeCreate(zeko_, m.s, 0, &h), 0u);
  g_fdNative = 25;
  ASSERT_EQ(MCodec_SetProp(h, MCODEC_PROP_COLOR, &yuv, 4), 0u);
  ASSERT_NE(h->mcc, nullptr);
  MUInt8* planes[3] = {out.data(), out.data() + 16, out.data() + 32};
  MInt32 pitches[3] = {16, 8, 8}, first = 0, lines = 1;
  EXPECT_EQ(MCodec_DecodeScanlines(h, planes, pitches, &first, &lines), 3u);
  EXPECT_EQ(lines, 0);
  MCodec_Destroy(h);
}
