// Bitmap plane allocation (layouts, presets, refusals that leave the record)
// and result-code conversions with the allowed-code lists.
#include <gtest/gtest.h>

#include <cstring>

#include "imageio/mdutils.h"
#include "jpeg/jpeg_plat.h"

namespace {

struct Layout {
  MUInt32 format;
  MInt32 width, height;
  MInt32 preset[3];
  MInt32 pitch[3];
  MInt64 bytes;          // offset of the block's end from plane 0 (checked via the last plane)
  MInt64 plane1, plane2; // offsets from plane 0; -1: left as it was
};

TEST(Bitmap, Layouts) {
  const Layout cases[] = {
      {0x50000811, 640, 480, {0, 0, 0}, {640, 320, 320}, 460800, 307200, 307200 + 76800},
      {0x50000811, 100, 75, {0, 0, 0}, {112, 56, 56}, 13440, 8960, 8960 + 2240},
      {0x15000454, 101, 1, {0, 0, 0}, {204, 0, 0}, 204, -1, -1},
      {0x16000777, 101, 1, {0, 0, 0}, {304, 0, 0}, 304, -1, -1},
      {0x70000002, 640, 480, {0, 0, 0}, {640, 640, 640}, 460800, 307201, 307200},
      {0x70000003, 640, 480, {0, 0, 0}, {640, 640, 640}, 460800, 307200, 307201},
      {0x64000000, 20, 20, {0, 0, 0}, {32, 0, 0}, 32 * 32, -1, -1},
      {0x50000010, 5, 3, {0, 0, 0}, {12, 0, 0}, 12 * 16, -1, -1},
      {0x50000830, 64, 16, {0, 0, 0}, {64, 16, 16}, 64 * 16 + 2 * 16 * 16, 1024, 1024 + 256},
      {0x50000803, 16, 16, {0, 0, 0}, {16, 16, 16}, 256 + 2 * 16 * 4, 256, 256 + 64},
      // one zero among the presets: all three take the defaults
      {0x50000811, 640, 480, {1024, 0, 512}, {640, 320, 320}, 460800, 307200, 307200 + 76800},
      // presets that hold their rows are kept
      {0x50000811, 640, 480, {700, 400, 360}, {700, 400, 360}, 700 * 480 + 760 * 240, 336000,
       336000 + 96000},
      {0x16000777, 10, 2, {40, 0, 0}, {40, 0, 0}, 80, -1, -1},
      // presets too small for a 2592-wide row: defaults, not a block a load overruns
      {0x50000811, 2592, 16, {640, 320, 320}, {2592, 1296, 1296}, 2592 * 16 + 2592 * 8,
       2592 * 16, 2592 * 16 + 1296 * 8},
      {0x50000811, 64, 16, {-64, 32, 32}, {64, 32, 32}, 64 * 16 + 64 * 8, 1024, 1024 + 256},
      {0x16000777, 101, 1, {300, 0, 0}, {304, 0, 0}, 304, -1, -1},
  };
  MUInt8 sentinel[2];
  for (const Layout& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " " << c.width << "x"
                                    << c.height << " preset " << c.preset[0]);
    MBITMAP bm{};
    bm.pixelFormat = c.format;
    bm.width = c.width;
    bm.height = c.height;
    for (int i = 0; i < 3; ++i) bm.pitch[i] = c.preset[i];
    bm.plane[1] = &sentinel[0];
    bm.plane[2] = &sentinel[1];
    ASSERT_EQ(MdBitmapAlloc(&bm), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bm.pitch[i], c.pitch[i]) << i;
    if (c.plane1 < 0) {
      EXPECT_EQ(bm.plane[1], &sentinel[0]);
      EXPECT_EQ(bm.plane[2], &sentinel[1]);
    } else {
      EXPECT_EQ(bm.plane[1] - bm.plane[0], c.plane1);
      EXPECT_EQ(bm.plane[2] - bm.plane[0], c.plane2);
    }
    // The whole block is there and zeroed: ASan catches a short one.
    MInt64 zeros = 0;
    for (MInt64 i = 0; i < c.bytes; ++i) zeros += bm.plane[0][i] == 0;
    EXPECT_EQ(zeros, c.bytes);
    EXPECT_EQ(MdBitmapFree(&bm), 0u);
  }
}

TEST(Bitmap, RefusalsLeaveTheRecord) {
  struct Row {
    MUInt32 format;
    MInt32 width, height;
    MUInt32 result;
  };
  const Row rows[] = {
      {0x50000811, 0, 480, 3},       {0x50000811, 640, -1, 3},     {0x50000210, 16, 16, 3},
      {0x50000a10, 16, 16, 3},       {0x50000813, 16, 16, 3},      {0x12345678, 16, 16, 3},
      // sizes a file may state: refused on every host before any allocation
      {0x50000811, 65535, 65535, 4}, {0x37000777, 1 << 29, 1, 4},  {0x16000777, 0x7FFFFFFF, 1, 4},
      {0x64000000, 46341, 46341, 4}, {0x16000777, 0x7FFFFFFF, 0x7FFFFFFF, 4},
  };
  MUInt8 old[4];
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.format << std::dec << " " << r.width);
    MBITMAP bm{r.format, r.width, r.height, {7, 8, 9}, {old, old + 1, old + 2}};
    const MBITMAP before = bm;
    EXPECT_EQ(MdBitmapAlloc(&bm), r.result);
    EXPECT_EQ(0, std::memcmp(&bm, &before, sizeof bm));
  }
}

TEST(Bitmap, SecondAllocReplacesTheFirstBlock) {
  MBITMAP bm{0x50000811, 64, 64, {0, 0, 0}, {nullptr, nullptr, nullptr}};
  ASSERT_EQ(MdBitmapAlloc(&bm), 0u);
  bm.plane[0][0] = 0x55;
  // A refused second call keeps the first block; an accepted one frees it
  // (ASan reports a leak otherwise).
  bm.width = 1 << 30;
  EXPECT_EQ(MdBitmapAlloc(&bm), 4u);
  EXPECT_EQ(bm.plane[0][0], 0x55);
  bm.width = 32;
  ASSERT_EQ(MdBitmapAlloc(&bm), 0u);
  EXPECT_EQ(bm.plane[0][0], 0);
  EXPECT_EQ(bm.pitch[0], 64);  // the first call's pitches now count as presets
  EXPECT_EQ(MdBitmapFree(&bm), 0u);
}

TEST(Bitmap, Free) {
  EXPECT_EQ(MdBitmapFree(nullptr), 2u);
  MUInt8 other;
  MBITMAP bm{0x50000811, 4, 4, {4, 2, 2}, {nullptr, &other, &other}};
  EXPECT_EQ(MdBitmapFree(&bm), 0u);
  const MBITMAP zero{};
  EXPECT_EQ(0, std::memcmp(&bm, &zero, sizeof bm));
  EXPECT_EQ(Label_mdutils_4_0_48_05122011(1234), 1234);
}

TEST(ResultCodes, JpegCodes) {
  const MUInt32 rows[][3] = {
      // jpeg code, decoding, encoding
      {OVXJPG_OK, 0, 0},
      {OVXJPG_ERR_PARAM, 2, 2},
      {OVXJPG_ERR_HUFFMAN, 2, 2},
      {OVXJPG_ERR_MEMORY, 4, 4},
      {OVXJPG_ERR_UNSUPPORTED, 3, 3},
      {OVXJPG_ERR_STREAM, 0x1006, 0x1007},
      {OVXJPG_ERR_WRITE, 0x1007, 0x1007},
      {OVXJPG_ERR_STOPPED, 1, 1},
      {OVXJPG_ERR_NOINDEX, 0x8040, 0x8040},
      {0x80000, 0x80000, 0x80000},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(MdUtilsDecodeConvertResult(r[0]), r[1]) << std::hex << r[0];
    EXPECT_EQ(MdUtilsEncodeConvertResult(r[0]), r[2]) << std::hex << r[0];
  }
}

TEST(ResultCodes, AllowedLists) {
  struct Row {
    MUInt32 code;
    const MUInt32* list;
    MUInt32 count;
    MUInt32 out;
  };
  const Row rows[] = {
      {0x80000, g_dwLoadReturn, 6, 2},
      {0x1006, g_dwLoadReturn, 6, 0x1006},
      {MdUtilsDecodeConvertResult(0x8010), g_dwLoadReturn, 6, 0x1006},
      {MdUtilsEncodeConvertResult(0x8010), g_dwSaveReturn, 5, 0x1007},
      {MdUtilsDecodeConvertResult(0x8040), g_dwLoadReturn, 6, 2},
      {MdUtilsDecodeConvertResult(0x8040), g_dwFileResizeReturn, 8, 2},
      {0x1005, g_dwResampleReturn, 3, 2},
      {3, g_dwGetMaskBufReturn, 2, 3},
      {0, g_dwGetMaskBufReturn, 2, 0},
      {3, g_dwFileFrmtReturn, 4, 2},
      {3, g_dwFileInfoReturn, 0, 2},
      {0x1004, g_dwSaveReturn, 5, 0x1004},
      {0x1001, g_dwFileResizeReturn, 8, 0x1001},
      {4, g_dwFillColorReturn, 3, 4},
      {7, nullptr, 0, 2},
  };
  for (const Row& r : rows)
    EXPECT_EQ(MdUtilConvertErrorCode(r.code, r.list, r.count), r.out) << std::hex << r.code;
}

}  // namespace
