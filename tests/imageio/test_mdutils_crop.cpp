// Cropped loads and the JPEG file crop: the rectangle of a virtual full-size
// output, its rounding, the non-JPEG path, the path forms, and a file crop
// whose decoder refuses a region or delivers no row.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imageio/mdutils_crop.h"
#include "tests/imageio/codec_fixtures.h"
#include "tests/imageio/gif_fixtures.h"
#include "tests/imageio/ramp_fixture.h"

using namespace codecfix;

namespace {

// Checks crops given in the coordinates of a virtual scaled output, both loaded into a bitmap and
// written as a new JPEG. The first tests use a large ramp JPEG whose colour follows from its
// position, so expected pixels can be computed. The later ones register stub decoders in the ZEKO
// handle: one makes pixels that name their own column and row, the other fails on demand through
// globals that are set before each case. The rectangle is in and out, so a test that reuses one
// passes on what the previous call left in it.
constexpr MUInt32 kRgb565 = 0x15000454;
constexpr MUInt32 kRgb24 = 0x16000777;

int Ramp(double x, double y) { return rampfix::Luma(x, y); }
const std::vector<MUInt8>& BigRamp(ZEKO_HANDLE zeko) { return rampfix::Jpeg(zeko); }

// The stream is opened on the member, not on the constructor's argument, so its bytes stay alive
// until the destructor has closed it.
struct Mem {
  std::vector<MUInt8> bytes;
  MStream s;
  explicit Mem(std::vector<MUInt8> b) : bytes(std::move(b)) {
    s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
  }
  ~Mem() { MStreamClose(s); }
};

class Crop : public ::testing::Test {
 protected:
  Manager m;
  ZEKO_HANDLE z() { return m.zeko; }
};

TEST_F(Crop, JpegRectangleOfAScaledViewLandsScaled) {
  Mem src(BigRamp(z()));
  Bitmap out(kRgb565, 100, 100);
  __tag_rect rect = {10, 20, 110, 120};
  // Starting at offset 7 shows two things: the load finds the image at the start of the stream by
  // itself, and it puts the caller's position back.
  MStreamSeek(src.s, MSTREAM_SEEK_BEGIN, 7);
  ASSERT_EQ(MdBitmapLoadFilewithCrop(z(), src.s, 400, 300, &rect, &out.bm), 0u);
  EXPECT_EQ(MStreamTell(src.s), 7u);
  // Output pixel (i, j) is the 10 x 10 source area at (100 + 10 i, 200 + 10 j).
  for (int j = 0; j < 100; j += 9)
    for (int i = 0; i < 100; i += 9) {
      MUInt16 px;
      std::memcpy(&px, out.bm.plane[0] + j * out.bm.pitch[0] + 2 * i, 2);
      // Green is the middle six bits of a 565 pixel, so it runs from 0 to 63 and is compared on
      // that scale below.
      const int g = (px >> 5) & 63;
      const double x = 100 + 10 * i + 5, y = 200 + 10 * j + 5;
      // The usual YCbCr to RGB green formula, taken at the centre of the source area. It can fall
      // below zero, hence the clamp on the next line.
      const double green = Ramp(x, y) - 0.344 * (rampfix::U(x) - 128) - 0.714 * (rampfix::V(y) - 128);
      const int want = green < 0 ? 0 : int(green * 63 / 255);
      EXPECT_NEAR(g, want, 2) << i << "," << j;
    }
}

TEST_F(Crop, OddRectanglesRoundByForm) {
  Mem src(BigRamp(z()));
  MBITMAP bm{};
  bm.pixelFormat = kRgb24;
  // For this 24-bit load the columns move down to even values, 1 to 0 and 101 to 100, while the
  // rows stay at 3 and 103. The adjusted rectangle is written back to the caller.
  __tag_rect rect = {1, 3, 101, 103};
  ASSERT_EQ(MdBitmapLoadFilewithCrop(z(), src.s, 400, 300, &rect, &bm), 0u);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 3);
  EXPECT_EQ(rect.right, 100);
  EXPECT_EQ(rect.bottom, 103);
  EXPECT_EQ(bm.width, 100);  // a bitmap without size takes the rectangle's
  EXPECT_EQ(bm.height, 100);
  MdBitmapFree(&bm);

  MStream dst = MStreamOpenFromMemoryBlock(nullptr, 0);
  // The file crop rounds differently: left and top stay, right and bottom drop to even values, 101
  // to 100 and 103 to 102. The saved image is therefore 100 - 1 = 99 columns by 102 - 3 = 99 rows.
  __tag_rect fileRect = {1, 3, 101, 103};
  ASSERT_EQ(MdBitmapJpgFileCrop(z(), src.s, 400, 300, &fileRect, IMG_FILE_JPEG, dst), 0u);
  EXPECT_EQ(fileRect.left, 1);
  EXPECT_EQ(fileRect.top, 3);
  EXPECT_EQ(fileRect.right, 100);
  EXPECT_EQ(fileRect.bottom, 102);
  MUInt32 size[2] = {};
  MStreamSeek(dst, MSTREAM_SEEK_BEGIN, 0);
  ASSERT_EQ(MdUtilsGetImgInfo(dst, nullptr, size, nullptr), 0u);
  EXPECT_EQ(size[0], 99u);
  EXPECT_EQ(size[1], 99u);
  MStreamClose(dst);
}

TEST_F(Crop, BadArgumentsAndPaths) {
  Mem src(BigRamp(z()));
  Bitmap out(kRgb565, 10, 10);
  Bitmap yuv(kI420, 10, 10);
  // One rectangle ends at column 500 of a 400-wide view, the other has equal left and right edges
  // and so no width.
  __tag_rect rect = {0, 0, 10, 10}, outside = {0, 0, 500, 10}, empty = {5, 5, 5, 10};
  EXPECT_EQ(MdBitmapLoadFilewithCrop(z(), src.s, 400, 300, &outside, &out.bm), 2u);
  EXPECT_EQ(MdBitmapLoadFilewithCrop(z(), src.s, 400, 300, &empty, &out.bm), 2u);
  EXPECT_EQ(MdBitmapLoadFilewithCrop(z(), src.s, 0, 300, &rect, &out.bm), 2u);
  EXPECT_EQ(MdBitmapLoadFilewithCrop(z(), src.s, 400, 300, &rect, &yuv.bm), 2u);  // not packed RGB
  // A source path that cannot be opened gives 0x1008 here, but 0x1006 from the file crop further
  // down, so callers cannot test both for one code.
  EXPECT_EQ(MdBitmapLoadFilewithCrop2(z(), "/nonexistent/a.jpg", 400, 300, &rect, &out.bm), 0x1008u);
  MStream dst = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MdBitmapJpgFileCrop(z(), src.s, 400, 300, &rect, IMG_FILE_GIF, dst), 2u);
  std::vector<MUInt8> notJpeg(64, 0x42);
  Mem other(notJpeg);
  EXPECT_EQ(MdBitmapJpgFileCrop(z(), other.s, 400, 300, &rect, IMG_FILE_JPEG, dst), 2u);
  // No BMP encoder is registered: the load list turns its absence into 2.
  EXPECT_EQ(MdBitmapJpgFileCrop(z(), src.s, 400, 300, &rect, IMG_FILE_BMP, dst), 2u);
  // A rectangle at the far edge of the widest view: its strips are counted
  // without overflow, and a view too wide for 16.16 steps is refused.
  const MInt32 big = 0x7FFFFFFF;
  __tag_rect edge = {big - 6, big - 5, big, big};
  MStream far = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MdBitmapJpgFileCrop(z(), src.s, big, big, &edge, IMG_FILE_JPEG, far), 2u);
  MStreamClose(far);
  MStreamClose(dst);
  EXPECT_EQ(MdBitmapJpgFileCrop2(z(), "/nonexistent/a.jpg", 400, 300, &rect, 2, "/tmp/x.jpg"), 0x1006u);
  const std::string path = ::testing::TempDir() + "crop_src.jpg";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(src.bytes.data(), 1, src.bytes.size(), f);
  std::fclose(f);
  // The source has to exist by now, so that the unopenable destination is the only cause left and
  // yields 0x1007.
  EXPECT_EQ(MdBitmapJpgFileCrop2(z(), path.c_str(), 400, 300, &rect, 2, "/nonexistent/b.jpg"), 0x1007u);
  const std::string outPath = ::testing::TempDir() + "crop_out.jpg";
  EXPECT_EQ(MdBitmapJpgFileCrop2(z(), path.c_str(), 400, 300, &rect, 2, outPath.c_str()), 0u);
  EXPECT_EQ(MdBitmapLoadFilewithCrop2(z(), path.c_str(), 400, 300, &rect, &out.bm), 0u);
  std::remove(path.c_str());
  std::remove(outPath.c_str());
}

// A GIF decoder delivering 24-bit rows at the output size it is given, each
// pixel holding its own column and row.
struct GifStub {
  // The component record stays first, so that the pointer handed to the callbacks as self is also
  // a pointer to the whole GifStub.
  MCodecComponent head;
  MInt32 out[2];
  // Row counter kept across calls, so successive row requests continue down the image.
  MInt32 next;
  MCodecComponentTable table;
};
// Answers the three properties the load needs and returns 2 for the rest. The size of 40 x 30
// matches the GIF header built in the test, and the frame record repeats the output size last
// stored by gifSet.
MUInt32 gifGet(void* self, MUInt32 id, void* buffer, MInt32 size) {
  GifStub* g = static_cast<GifStub*>(self);
  if (id == MCODEC_PROP_NATIVE_COLOR) {
    const MUInt32 v = MdUtilsNewColorID2Old(kRgb24);
    std::memcpy(buffer, &v, 4);
    return 0;
  }
  if (id == MCODEC_PROP_SIZE) {
    const MInt32 v[2] = {40, 30};
    std::memcpy(buffer, v, 8);
    return 0;
  }
  if (id == MCODEC_PROP_GIF_FRAME && size >= 32) {
    std::memset(buffer, 0, size_t(size));
    MUInt8* b = static_cast<MUInt8*>(buffer);
    // Only the low bytes are filled in, which is enough for the 80 x 60 output used here but not
    // for a side above 255.
    b[4] = MUInt8(g->out[0]);
    b[6] = MUInt8(g->out[1]);
    return 0;
  }
  return 2;
}
MUInt32 gifSet(void* self, MUInt32 id, const void* data, MInt32) {
  if (id == MCODEC_PROP_OUTPUT_SIZE) std::memcpy(static_cast<GifStub*>(self)->out, data, 8);
  return 0;
}
// Leaves *lines as it came, which reports every requested row as delivered. Column and row fit a
// byte because the output is 80 x 60.
MUInt32 gifRows(void* self, MUInt8** planes, MInt32* pitches, MInt32* first, MInt32* lines) {
  GifStub* g = static_cast<GifStub*>(self);
  *first = g->next;
  for (MInt32 k = 0; k < *lines; ++k, ++g->next)
    for (MInt32 x = 0; x < g->out[0]; ++x) {
      MUInt8* p = planes[0] + k * pitches[0] + 3 * x;
      p[0] = MUInt8(x);
      p[1] = MUInt8(g->next);
      p[2] = 0;
    }
  return 0;
}
MUInt32 gifTypeId(void*, MUInt32* id) {
  *id = MCODEC_ID_GIF_DECODER;
  return 0;
}
MUInt32 okInit(void*, void*) { return 0; }
// Passes the size of GifStub and the offset of its table, so the component is created with room
// for the stub's own fields.
MRESULT gifCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponentTable t{};
  t.s_Init = okInit;
  t.s_Destroy = MCodecComponentDestroy;
  t.s_GetTypeID = gifTypeId;
  t.s_GetVersionInfo = MCodecComponentVersionInfo;
  t.s_GetProp = gifGet;
  t.s_SetProp = gifSet;
  t.s_DecScanlines = gifRows;
  MCodecComponent* c = nullptr;
  const MUInt32 r = MCodecComponentCreate(zeko, sizeof(GifStub), offsetof(GifStub, table), &t, &c);
  *out = c;
  return MRESULT(r);
}

TEST_F(Crop, NonJpegCropIsCutFromTheWholeImage) {
  ZEKO_RegisterEx(z(), MCODEC_ID_GIF_DECODER, MCODEC_CLASS_DECODER, 3, 3, gifCreate);
  // A header followed directly by the trailer byte is enough, since the pixels come from the stub
  // and not from the file.
  giftest::Bytes gif = giftest::header(40, 30, 8);
  gif.push_back(';');
  Mem src(gif);
  Bitmap out(kRgb24, 8, 6);
  __tag_rect rect = {10, 10, 30, 25};
  ASSERT_EQ(MdBitmapLoadFilewithCrop(z(), src.s, 80, 60, &rect, &out.bm), 0u);
  // On return the rectangle no longer gives the place in the view but the area filled in the
  // bitmap.
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, 8);
  EXPECT_EQ(rect.bottom, 6);
  // The 20 x 15 area at (10, 10) of the 80 x 60 output, scaled to 8 x 6.
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 8; ++i) {
      const MUInt8* p = out.bm.plane[0] + j * out.bm.pitch[0] + 3 * i;
      // Each output pixel spans 20 / 8 = 2.5 columns, so column 0 is centred on 11.25 and column 7
      // on 28.75. Rows have the same step, 15 / 6.
      EXPECT_NEAR(p[0], 10 + (i + 0.5) * 20 / 8, 2) << i;
      EXPECT_NEAR(p[1], 10 + (j + 0.5) * 15 / 6, 2) << j;
    }
}

// A JPEG decoder that refuses the output region from the `refuseAt`-th
// setting on, or delivers no row; it gives up after 100 row calls so that a
// loop that would never end fails instead.
struct Stub {
  MCodecComponent head;
  MCodecComponentTable table;
};
// The stub keeps its state in globals, which the test resets before each crop; a g_refuseAt of 0
// means no region is refused.
int g_refuseAt = 0, g_regions = 0, g_calls = 0;
bool g_noRows = false;
MUInt32 stubGet(void*, MUInt32 id, void* buffer, MInt32) {
  if (id == MCODEC_PROP_NATIVE_COLOR) {
    const MUInt32 v = 15;
    std::memcpy(buffer, &v, 4);
    return 0;
  }
  if (id == MCODEC_PROP_SIZE) {
    const MInt32 v[2] = {64, 64};
    std::memcpy(buffer, v, 8);
    return 0;
  }
  return 2;
}
MUInt32 stubSet(void*, MUInt32 id, const void*, MInt32) {
  // The count goes up before the comparison. With g_refuseAt at 3 the first two regions are
  // accepted and the third fails, so the error arrives after strips have already been processed.
  if (id == MCODEC_PROP_ZOOM_REGION && ++g_regions >= g_refuseAt && g_refuseAt) return 3;
  return 0;
}
MUInt32 stubRows(void*, MUInt8**, MInt32*, MInt32*, MInt32* lines) {
  if (++g_calls > 100) return 0x1005;
  // Success with zero rows is the awkward answer: a caller that watches only the result code would
  // ask again forever.
  if (g_noRows) *lines = 0;
  return 0;
}
MUInt32 stubTypeId(void*, MUInt32* id) {
  *id = 0x81001210;
  return 0;
}
MRESULT stubCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponentTable t{};
  t.s_Init = okInit;
  t.s_Destroy = MCodecComponentDestroy;
  t.s_GetTypeID = stubTypeId;
  t.s_GetVersionInfo = MCodecComponentVersionInfo;
  t.s_GetProp = stubGet;
  t.s_SetProp = stubSet;
  t.s_DecScanlines = stubRows;
  MCodecComponent* c = nullptr;
  const MUInt32 r = MCodecComponentCreate(zeko, sizeof(Stub), offsetof(Stub, table), &t, &c);
  *out = c;
  return MRESULT(r);
}

TEST(FileCrop, AComponentThatStopsEndsTheStrips) {
  struct Case {
    int refuseAt;
    bool noRows;
    MUInt32 want;
  } cases[] = {{3, false, 3u}, {0, true, 0x1006u}, {0, false, 0u}};
  for (const Case& c : cases) {
    ZEKO_HANDLE zeko = nullptr;
    // A fresh handle per case holds just the stub decoder and the real JPEG encoder, so the crop
    // has no other decoder to fall back on.
    ZEKO_Create(0, &zeko);
    ZEKO_RegisterEx(zeko, 0x81001210, MCODEC_CLASS_DECODER, 2, 3, stubCreate);
    ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
    g_refuseAt = c.refuseAt;
    g_noRows = c.noRows;
    g_regions = g_calls = 0;
    Mem src(BigRamp(zeko));
    MStream dst = MStreamOpenFromMemoryBlock(nullptr, 0);
    // The view equals the 64 x 64 size the stub reports, not that of the ramp file, so the crop
    // runs at full size.
    __tag_rect rect = {0, 0, 64, 64};
    MStreamSeek(src.s, MSTREAM_SEEK_BEGIN, 5);
    EXPECT_EQ(MdBitmapJpgFileCrop(zeko, src.s, 64, 64, &rect, IMG_FILE_JPEG, dst), c.want);
    if (c.want) {
      EXPECT_EQ(MStreamTell(src.s), 5u);  // a failure puts the source back
    } else {
      EXPECT_EQ(g_calls, 4);  // 64 rows in strips of 16
    }
    MStreamClose(dst);
    ZEKO_Destroy(zeko);
  }
}

}  // namespace
