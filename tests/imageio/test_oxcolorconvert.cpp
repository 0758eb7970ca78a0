// The colour-convert context: which engine each pair takes, rectangles of
// rows in row-converter mode, settings refused in post-processor mode, and
// the pixel descriptors and plane counts of OldColorIDs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imageio/oxcolorconvert.h"

namespace {

// Opens colour-convert contexts for pairs of old colour ids and checks which engine they take,
// what they refuse and the bytes they write. The first helper fills two pixel descriptors and
// calls MCC_Init without a manager, so it serves only row-converter pairs; the second looks up a
// pair's plain row function for comparison with the one the context holds. The conversion tests
// fill small buffers, run one rectangle and read the result back, and a context that was made is
// released by the same test.
MCC_HANDLE* make(MUInt32 d, MUInt32 s, MUInt32 singlePass = 1) {
  MPIXEL dp{}, sp{};
  EXPECT_EQ(MUtilsFormat2MPixel(d, &dp), 0u);
  EXPECT_EQ(MUtilsFormat2MPixel(s, &sp), 0u);
  const MUInt32 options[11] = {};
  const __tag_rect r = {0, 0, 64, 32};
  return MCC_Init(nullptr, options, &r, &dp, &r, &sp, 0, 0, singlePass);
}

// Takes the source first, the reverse of make's order; a pair absent from the table gives null.
MdRowFunction plainOf(MUInt32 s, MUInt32 d) {
  for (MUInt32 i = 0; i < g_mdConvertPairCount; i++)
    if (g_mdConvertPairs[i].source == s && g_mdConvertPairs[i].destination == d) return g_mdConvertPairs[i].plain;
  return nullptr;
}

}  // namespace

TEST(ColourConvert, EngineChoice) {
  // The pair 36 from 2 is listed twice because singlePass decides it: 1 gives the post-processor,
  // 0 the row converter. For 5 from 3 the predicate still answers rows, yet MCC_Init returns null.
  struct Case {
    MUInt32 d, s, singlePass;
    int mode;  // 1 rows, 0 post-processor, -1 rows without a converter
  } cases[] = {{5, 25, 1, 1}, {15, 21, 1, 0}, {29, 29, 1, 1}, {6, 6, 1, 0}, {36, 2, 1, 0},
               {36, 2, 0, 1}, {5, 3, 1, -1}, {36, 25, 1, 1}, {1, 17, 1, 0}, {37, 30, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(MCCUsesLineConverter(c.d, c.s, c.singlePass), c.mode != 0 ? 1u : 0u) << c.d << " from " << c.s;
    if (c.mode == 0) continue;  // post-processor instances need a manager (its handle pool)
    MCC_HANDLE* m = make(c.d, c.s, c.singlePass);
    if (c.mode < 0) {
      EXPECT_EQ(m, nullptr) << c.d << " from " << c.s;
      continue;
    }
    ASSERT_NE(m, nullptr) << c.d << " from " << c.s;
    EXPECT_EQ(m->useLineConverter, 1u);
    EXPECT_EQ(m->pp, nullptr);
    EXPECT_EQ(m->lineConverter->rowFunction, plainOf(c.s, c.d));
    EXPECT_EQ(MCC_SetTransColor(m, 3), 0u);
    __tag_rect a{}, b{0, 0, 8, 8};
    EXPECT_EQ(MCC_Align(m, &a, &b), 3u);
    MCC_Release(m);
  }
  // Post-processor mode takes none of the row converter's settings.
  MCC_HANDLE pp{};
  // A zeroed handle has useLineConverter 0, which is enough to be treated as post-processor mode.
  EXPECT_EQ(MCC_SetTransColor(&pp, 3), 3u);
  EXPECT_EQ(MCC_SetPalette(&pp, nullptr, nullptr), 3u);
  EXPECT_EQ(MCC_SetFillMode(&pp, 1), 3u);
  EXPECT_EQ(MCC_SetAlpha(&pp, 1, 0), 3u);
  EXPECT_EQ(MCC_SetFillMode(nullptr, 1), 3u);
  EXPECT_EQ(MCC_SetTransColor(nullptr, 1), 2u);
}

TEST(ColourConvert, RowModeConvertsTheRectangleFromPlaneStarts) {
  MCC_HANDLE* m = make(2, 1);
  ASSERT_NE(m, nullptr);
  std::vector<MUInt8> src(120 * 3 * 80), dst(110 * 3 * 80, 0xEE);
  for (size_t i = 0; i < src.size(); i++) src[i] = MUInt8(i * 7);
  const MUInt8* sp[3] = {src.data(), nullptr, nullptr};
  MUInt8* dp[3] = {dst.data(), nullptr, nullptr};
  const MInt32 spitch[3] = {360, 0, 0}, dpitch[3] = {330, 0, 0};
  const __tag_rect rect = {10, 20, 110, 70};
  // The rectangle gives only the size, 110 - 10 = 100 by 70 - 20 = 50 pixels; its left and top do
  // not move the plane pointers, so output starts at byte 0.
  ASSERT_EQ(MCC_Process(m, dp, &rect, dpitch, nullptr, sp, spitch), 0u);
  for (int y = 0; y < 51; y++)
    for (int x = 0; x < 101; x++) {
      const MUInt8* s = &src[size_t(y * 360 + x * 3)];
      const MUInt8* d = &dst[size_t(y * 330 + x * 3)];
      // The loops go one row and one column beyond the rectangle, where the 0xEE fill must
      // survive.
      if (y < 50 && x < 100) {
        ASSERT_EQ(d[0], s[2]);
        ASSERT_EQ(d[2], s[0]);
      } else {
        ASSERT_EQ(d[0], 0xEE) << x << "," << y;
      }
    }
  MCC_Release(m);
}

TEST(ColourConvert, IconRowsAndPalette) {
  MCC_HANDLE* m = make(36, 22, 0);
  ASSERT_NE(m, nullptr);
  std::vector<MUInt8> pal(8, 0);
  // Entries are four bytes wide, so bytes 4 to 6 colour entry 1, the index each set source bit
  // selects.
  pal[4] = pal[5] = pal[6] = 200;
  EXPECT_EQ(MCC_SetPalette(m, pal.data(), nullptr), 0u);
  EXPECT_EQ(MCC_SetbTransColorICO(m, 1), 0u);
  const MUInt8 src[2] = {0xFF, 0xFF}, mask[2] = {0x80, 0x01};
  MUInt8 dst[16 * 4];
  const MUInt8* sp[3] = {src, nullptr, nullptr};
  const MUInt8* mp[3] = {mask, nullptr, nullptr};
  MUInt8* dp[3] = {dst, nullptr, nullptr};
  const MInt32 pitch[3] = {2, 0, 0}, dpitch[3] = {64, 0, 0};
  const __tag_rect rect = {0, 0, 16, 1};
  ASSERT_EQ(MCC_Process_ICO(m, dp, &rect, dpitch, nullptr, sp, pitch, mp, pitch), 0u);
  // Mask bits run from the most significant one: 0x80 clears pixel 0 and 0x01 pixel 15, while
  // pixel 7 has a zero bit and stays opaque.
  EXPECT_EQ(dst[3], 0);
  EXPECT_EQ(dst[4 * 15 + 3], 0);
  EXPECT_EQ(dst[4 * 7 + 3], 255);
  EXPECT_EQ(dst[0], 200);
  MCC_Release(m);
}

TEST(ColourConvert, PixelDescriptorsAndPlanes) {
  MPIXEL p;
  // The nonzero fill shows that a refused id still clears the descriptor.
  std::memset(&p, 0x55, sizeof p);
  EXPECT_EQ(MUtilsFormat2MPixel(9, &p), 3u);
  EXPECT_EQ(p.colorID | p.bits | p.mask[0] | p.mask[1] | p.mask[2] | p.reserved[0] | p.reserved[1], 0u);
  EXPECT_EQ(MUtilsFormat2MPixel(0x50000813, &p), 0u);
  EXPECT_EQ(p.colorID, 0x50000813u);
  EXPECT_EQ(p.bits | p.mask[0], 0u);
  EXPECT_EQ(MUtilsFormat2MPixel(31, &p), 0u);
  EXPECT_EQ(p.mask[0], 0x7C00u);
  EXPECT_EQ(MUtilsFormat2MPixel(5, nullptr), 2u);
  EXPECT_EQ(MUtilsGetColorSpacePanes(17), 1u);
  EXPECT_EQ(MUtilsGetColorSpacePanes(20), 3u);
  EXPECT_EQ(MUtilsGetColorSpacePanes(0x15000454), 0u);
  EXPECT_EQ(MUtilsGetColorSpacePanes(16), 0u);
}
