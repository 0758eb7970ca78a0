// Colour fill: channel placement per colour id, the clearing shortcut, the
// Q21 blend, clipping, the I420 even-sided area and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imageio/mdutils_edit.h"

namespace {

// Owns the ZEKO handle for one test. The checks are EXPECT because gtest's ASSERT macros return
// from the function and cannot be used in a constructor. Declared first in a test, it is destroyed
// after the bitmaps.
struct Manager {
  ZEKO_HANDLE zeko = nullptr;
  Manager() { EXPECT_EQ(ZEKO_Create(0, &zeko), 0); }
  ~Manager() { EXPECT_EQ(ZEKO_Destroy(zeko), 0); }
};

// Owns the planes of one MBITMAP. The pitch is read back after MdBitmapAlloc and not assumed.
// Several tests expect zero outside the filled area without clearing the bitmap first, so they
// depend on new planes being zeroed.
struct Bitmap {
  MBITMAP bm{};
  Bitmap(MUInt32 colour, MInt32 w, MInt32 h) {
    bm.pixelFormat = colour;
    bm.width = w;
    bm.height = h;
    EXPECT_EQ(MdBitmapAlloc(&bm), 0u);
  }
  ~Bitmap() { MdBitmapFree(&bm); }
  // The caller gives the bytes per pixel, since it is not derived from the colour id. With a pitch
  // of 12 and 3 bytes per pixel, pixel (1, 1) lies at 12 + 3 = 15.
  MUInt8* at(int plane, int x, int y, int bytes) {
    return bm.plane[plane] + y * bm.pitch[plane] + x * bytes;
  }
};

// The length of pixel doubles as the bytes per pixel when the test walks the bitmap.
struct OpaqueCase {
  MUInt32 id;
  MUInt32 colour;
  std::vector<MUInt8> pixel;
};

TEST(MdBitmapFillColor, OpaquePlacementPerColourId) {
  const MUInt16 red565 = 0xF800, blue565 = 0x001F;
  MUInt8 r[2], b[2];
  // memcpy keeps the host's byte order, so the expected bytes match a 16-bit store on the machine
  // that runs the test.
  std::memcpy(r, &red565, 2);
  std::memcpy(b, &blue565, 2);
  // The colour's bytes land from high to low in 0x16000777 and reversed in 0x16001777, and the
  // 0x37 ids add 0xFF as a fourth byte. The two 0x15 ids put the same red at opposite ends of the
  // 16-bit word.
  const OpaqueCase cases[] = {
      {0x16000777, 0x00112233, {0x11, 0x22, 0x33}},
      {0x16001777, 0x00112233, {0x33, 0x22, 0x11}},
      {0x37000777, 0x00112233, {0x11, 0x22, 0x33, 0xFF}},
      {0x37001777, 0x00112233, {0x33, 0x22, 0x11, 0xFF}},
      {0x15001454, 0x00FF0000, {r[0], r[1]}},
      {0x15000454, 0x00FF0000, {b[0], b[1]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Bitmap bm(c.id, 5, 3);
    const __tag_rect all{0, 0, 5, 3};
    ASSERT_EQ(MdBitmapFillColor(nullptr, &bm.bm, c.colour, &all, nullptr, 100), 0u);
    const int n = int(c.pixel.size());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        ASSERT_EQ(std::vector<MUInt8>(bm.at(0, x, y, n), bm.at(0, x, y, n) + n), c.pixel);
  }
}

TEST(MdBitmapFillColor, ColourZeroClearsPlaneZeroWithItsPitchTail) {
  Bitmap bm(0x16000777, 3, 2);  // rows of 9 bytes in a pitch of 12
  ASSERT_GT(bm.bm.pitch[0], 9);
  // The non-zero prefill makes an uncleared byte visible. The loop below covers both full pitches,
  // so the tail after each 9-byte row must be zero too.
  std::memset(bm.bm.plane[0], 0x5A, size_t(bm.bm.pitch[0]) * 2);
  const __tag_rect all{0, 0, 3, 2};
  ASSERT_EQ(MdBitmapFillColor(nullptr, &bm.bm, 0, &all, nullptr, 100), 0u);
  for (int i = 0; i < bm.bm.pitch[0] * 2; ++i) ASSERT_EQ(bm.bm.plane[0][i], 0) << i;
}

TEST(MdBitmapFillColor, HalfOpacityBlendsInQ21) {
  Bitmap bm(0x16000777, 2, 2);
  const __tag_rect all{0, 0, 2, 2};
  ASSERT_EQ(MdBitmapFillColor(nullptr, &bm.bm, 0x00FF0000, &all, nullptr, 50), 0u);
  // The bitmap starts at zero, so only the colour's share is left. Full opacity weighs 100 x 20736
  // = 2073600, just under 2^21 = 2097152, which is why half of 255 comes out as 126 and not 127.
  EXPECT_EQ(*bm.at(0, 1, 1, 3), 126);  // (50 x 20736 x 255) >> 21
  EXPECT_EQ(bm.at(0, 1, 1, 3)[1], 0);
}

TEST(MdBitmapFillColor, MaskWeightsEachPixel) {
  Bitmap bm(0x16000777, 3, 1);
  Bitmap mask(0x64000000, 2, 1);  // the third column lies outside the mask
  mask.bm.plane[0][0] = 0;        // full weight
  mask.bm.plane[0][1] = 255;      // no weight
  const __tag_rect all{0, 0, 3, 1};
  ASSERT_EQ(MdBitmapFillColor(nullptr, &bm.bm, 0x00FF0000, &all, &mask.bm, 100), 0u);
  // This is 251 and not 255: a mask byte of 0 gives the weight 255 x 100 x 81, and the shift
  // rounds down. Even at full weight and opacity 100 a masked pixel goes through the blend, unlike
  // the unmasked one in column 2.
  EXPECT_EQ(*bm.at(0, 0, 0, 3), (255 * 100 * 81 * 255) >> 21);
  EXPECT_EQ(*bm.at(0, 1, 0, 3), 0);
  EXPECT_EQ(*bm.at(0, 2, 0, 3), 255);  // unmasked, opaque
}

TEST(MdBitmapFillColor, AreaIsClippedAndAnEmptyOneChangesNothing) {
  Bitmap bm(0x16000777, 4, 2);
  // The right edge 14 is cut to the width 4, leaving columns 2 and 3, which are bytes 6 to 11 of
  // each row. The loop runs over the whole pitch, so a write past the last pixel would show.
  const __tag_rect wide{2, 0, 14, 2};
  ASSERT_EQ(MdBitmapFillColor(nullptr, &bm.bm, 0x00FFFFFF, &wide, nullptr, 100), 0u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < bm.bm.pitch[0]; ++x)
      ASSERT_EQ(bm.bm.plane[0][y * bm.bm.pitch[0] + x], x >= 6 && x < 12 ? 0xFF : 0) << x;

  Bitmap clean(0x16000777, 4, 2);
  // In order: right of the bitmap, left of it, below it, and a rectangle whose left edge exceeds
  // its right. Each is tried at opacity 100 and at 40, so both the opaque and the blended fill
  // must accept it with result 0 and write nothing.
  const __tag_rect outside[] = {{5, 0, 9, 2}, {-8, 0, -2, 2}, {0, 3, 4, 6}, {3, 0, 1, 2}};
  for (const auto& r : outside) {
    ASSERT_EQ(MdBitmapFillColor(nullptr, &clean.bm, 0x00FFFFFF, &r, nullptr, 100), 0u);
    ASSERT_EQ(MdBitmapFillColor(nullptr, &clean.bm, 0x00FFFFFF, &r, nullptr, 40), 0u);
  }
  for (int i = 0; i < clean.bm.pitch[0] * 2; ++i) ASSERT_EQ(clean.bm.plane[0][i], 0) << i;
}

TEST(MdBitmapFillColor, I420AreaTakesEvenSides) {
  Manager m;
  Bitmap bm(0x50000811, 8, 8);
  // The odd origin (1, 1) moves back to (0, 0) while the far edges stay at 6, so the 5 x 5 request
  // fills 6 x 6 luma samples, 36 in all, and 3 x 3 = 9 in each chroma plane.
  const __tag_rect area{1, 1, 6, 6};
  const MUInt32 r = MdBitmapFillColor(m.zeko, &bm.bm, 0x00FFFFFF, &area, nullptr, 100);
  if (r == 3u) GTEST_SKIP() << "the colour into YUV needs the post-processor's generated converters";
  ASSERT_EQ(r, 0u);
  int y = 0, u = 0, v = 0;
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 8; ++x) {
      const bool in = x < 6 && r < 6;
      // A filled sample is recognised by being non-zero, which works because white gives non-zero
      // values in all three planes and the new bitmap starts at zero.
      EXPECT_EQ(*bm.at(0, x, r, 1) != 0, in) << x << "," << r;
      y += *bm.at(0, x, r, 1) != 0;
    }
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 4; ++x) {
      u += *bm.at(1, x, r, 1) != 0;
      v += *bm.at(2, x, r, 1) != 0;
    }
  EXPECT_EQ(y, 36);
  EXPECT_EQ(u, 9);
  EXPECT_EQ(v, 9);
}

TEST(MdBitmapFillColor, Refusals) {
  Bitmap bm(0x16000777, 2, 2);
  Bitmap odd(0x17000777, 2, 2);
  Bitmap grey(0x64001000, 2, 2);
  Bitmap mask(0x64000000, 2, 2);
  // The copied header shares its planes with bm, which remains the one that frees them; only the
  // dimension is changed.
  MBITMAP empty = bm.bm;
  empty.width = 0;
  MBITMAP emptyMask = mask.bm;
  emptyMask.height = 0;
  const __tag_rect all{0, 0, 2, 2};
  // A null bitmap or area gives 2, as does a mask of the wrong colour id, while an empty bitmap,
  // an unsupported bitmap id or an empty mask gives 3.
  struct Case {
    MBITMAP* bitmap;
    const __tag_rect* area;
    const MBITMAP* mask;
    MUInt32 expected;
  } cases[] = {
      {nullptr, &all, nullptr, 2}, {&bm.bm, nullptr, nullptr, 2}, {&empty, &all, nullptr, 3},
      {&odd.bm, &all, nullptr, 3}, {&bm.bm, &all, &grey.bm, 2},  {&bm.bm, &all, &emptyMask, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MdBitmapFillColor(nullptr, c.bitmap, 0x123456, c.area, c.mask, 100), c.expected);
  EXPECT_EQ(FillColorFast(nullptr, 1, 2, 3, &all), 2u);
  EXPECT_EQ(FillColorFast(&bm.bm, 1, 2, 3, nullptr), 2u);
}

}  // namespace

namespace {

// Runs the mask function on a single pixel and returns its mask byte. px holds the pixel in memory
// order and needs at least three bytes. The mask starts at 0x5A, so a byte left unwritten would
// not pass for 0, 128 or 255.
MUInt32 MaskOf(MUInt32 a, MUInt32 b, std::vector<MUInt8> px) {
  Bitmap src(0x16000777, 1, 1), mask(0x64000000, 1, 1);
  std::memcpy(src.bm.plane[0], px.data(), 3);
  mask.bm.plane[0][0] = 0x5A;
  EXPECT_EQ(MdGetMaskBuffer(&src.bm, a, b, &mask.bm), 0u);
  return mask.bm.plane[0][0];
}

// The mask is 255 - t, where t = (pixel - B) x 255 / (A - B) is held to 0..255, so colour A gives
// 0 and colour B gives 255. For 0x08 between 0x10 and 0x80, t = (-120 x 255) / -112 = 273, held to
// 255, and the mask is 0.
TEST(MdGetMaskBuffer, InterpolatesAlongTheFirstDifferingChannel) {
  struct Case {
    MUInt32 a, b;
    std::vector<MUInt8> pixel;
    MUInt32 mask;
  } cases[] = {
      {0x000000, 0xFFFFFF, {128, 0, 0}, 128},  // t = (-127 x 255) / -255 = 127
      {0x000000, 0xFFFFFF, {255, 255, 255}, 255},
      {0x000000, 0xFFFFFF, {0, 0, 0}, 0},
      {0x00FF00, 0x00FF80, {9, 9, 0x40}, 128},  // byte 2: t = (-64 x 255) / -128 = 127
      {0x101010, 0x808080, {0x08, 0, 0}, 0},    // beyond A: t above 255
      {0x101010, 0x808080, {0x90, 0, 0}, 255},  // beyond B: t below 0
  };
  for (const auto& c : cases) EXPECT_EQ(MaskOf(c.a, c.b, c.pixel), c.mask) << c.a << " " << c.b;
}

TEST(MdGetMaskBuffer, Refusals) {
  Bitmap src(0x16000777, 2, 2), mask(0x64000000, 2, 2), small(0x64000000, 2, 1),
      rgb565(0x15001454, 2, 2), grey(0x64001000, 2, 2);
  EXPECT_EQ(MdGetMaskBuffer(nullptr, 0, 0xFF, &mask.bm), 2u);
  EXPECT_EQ(MdGetMaskBuffer(&src.bm, 0, 0xFF, nullptr), 2u);
  EXPECT_EQ(MdGetMaskBuffer(&rgb565.bm, 0, 0xFF, &mask.bm), 3u);
  EXPECT_EQ(MdGetMaskBuffer(&src.bm, 0, 0xFF, &grey.bm), 3u);
  EXPECT_EQ(MdGetMaskBuffer(&src.bm, 0, 0xFF, &small.bm), 2u);
  EXPECT_EQ(MdGetMaskBuffer(&src.bm, 0x123456, 0x123456, &mask.bm), 2u);
  // The two colours differ only in their top byte, which does not count, so they are refused as
  // equal.
  EXPECT_EQ(MdGetMaskBuffer(&src.bm, 0x123456, 0xFF123456, &mask.bm), 2u);
}

// first is the offset of the first colour byte inside a pixel: 1 where the spare byte leads,
// otherwise 0. ink holds the expected bytes of the mark colour from that offset on.
struct LogoCase {
  MUInt32 id;
  int bytes;
  int first;
  std::vector<MUInt8> ink;
};

// The mark's frame: its top-left pixel is black and the one inside it the
// mark colour; the pixel at (2, 2) lets the bitmap through.
TEST(MdUtilsAddLogo, ColoursAndPosition) {
  // The 16-bit rows are the same colour reduced to 5, 6 and 5 bits: 246 >> 3 = 30, 16 >> 2 = 4, 45
  // >> 3 = 5. Packed as 30, 4, 5 that is 0xF085, stored low byte first as 0x85, 0xF0; the other id
  // packs 5, 4, 30 into 0x289E.
  const LogoCase cases[] = {
      {0x15000454, 2, 0, {0x9E, 0x28}},     {0x15001454, 2, 0, {0x85, 0xF0}},
      {0x16000777, 3, 0, {45, 16, 246}},    {0x16001777, 3, 0, {246, 16, 45}},
      {0x37001777, 4, 0, {246, 16, 45}},    {0x37004777, 4, 0, {45, 16, 246}},
      {0x37000777, 4, 1, {45, 16, 246}},    {0x37005777, 4, 1, {246, 16, 45}},
  };
  // x0 and y0 are where the mark must really start. Negative positions move to 0, and those too
  // far right or down move back so that the 62 x 20 mark fits: in a 100 x 30 bitmap the limit is
  // (38, 10), so (40, 20) is moved and (37, 9) is kept.
  struct At {
    MInt32 x, y, x0, y0;
  } positions[] = {{5, 3, 5, 3}, {-4, -1, 0, 0}, {40, 20, 100 - 62, 30 - 20}, {37, 9, 37, 9}};
  for (const auto& c : cases) {
    for (const auto& at : positions) {
      SCOPED_TRACE(testing::Message() << c.id << " at " << at.x << "," << at.y);
      Bitmap bm(c.id, 100, 30);
      std::memset(bm.bm.plane[0], 0x77, size_t(bm.bm.pitch[0]) * 30);
      ASSERT_EQ(MdUtilsAddLogo(&bm.bm, at.x, at.y), 0u);
      const int n = int(c.ink.size());
      const MUInt8* black = bm.at(0, at.x0, at.y0, c.bytes) + c.first;
      const MUInt8* ink = bm.at(0, at.x0 + 1, at.y0 + 1, c.bytes) + c.first;
      const MUInt8* clear = bm.at(0, at.x0 + 2, at.y0 + 2, c.bytes);
      EXPECT_EQ(std::vector<MUInt8>(black, black + n), std::vector<MUInt8>(n, 0));
      EXPECT_EQ(std::vector<MUInt8>(ink, ink + n), c.ink);
      EXPECT_EQ(std::vector<MUInt8>(clear, clear + c.bytes), std::vector<MUInt8>(c.bytes, 0x77));
      // The untouched byte of a four-byte pixel, and nothing left of or
      // above the mark.
      if (c.bytes == 4) {
        // ink already points past a leading spare byte, so that byte is at -1; a trailing one
        // follows the three colour bytes at index 3.
        EXPECT_EQ(ink[c.first ? -1 : 3], 0x77);
      }
      if (at.x0 > 0) {
        EXPECT_EQ(*(bm.at(0, at.x0 - 1, at.y0, c.bytes)), 0x77);
      }
      if (at.y0 > 0) {
        EXPECT_EQ(*(bm.at(0, at.x0, at.y0 - 1, c.bytes)), 0x77);
      }
      EXPECT_EQ(*(bm.at(0, at.x0 + 60, at.y0, c.bytes)), 0x77);
    }
  }
}

TEST(MdUtilsAddLogo, SizesAndRefusals) {
  // narrow is exactly as wide as the mark and low exactly as high. Both are refused, so the bitmap
  // has to be larger than the mark in each direction.
  Bitmap narrow(0x16000777, 62, 40), low(0x16000777, 80, 20), grey(0x64000000, 80, 30);
  EXPECT_EQ(MdUtilsAddLogo(&narrow.bm, 0, 0), 2u);
  EXPECT_EQ(MdUtilsAddLogo(&low.bm, 0, 0), 2u);
  EXPECT_EQ(MdUtilsAddLogo(nullptr, 0, 0), 2u);
  // An unsupported colour id reports success here but draws nothing, as the loop confirms;
  // MdUtilAddLogoEx answers 3 for the same bitmap.
  EXPECT_EQ(MdUtilsAddLogo(&grey.bm, 0, 0), 0u);
  for (int i = 0; i < grey.bm.pitch[0] * 30; ++i) ASSERT_EQ(grey.bm.plane[0][i], 0) << i;
  MInt32 w = 0, h = 0;
  EXPECT_EQ(MdUtilsGetLogoSize(&w, &h), 0u);
  EXPECT_EQ(w, 62);
  EXPECT_EQ(h, 20);
  EXPECT_EQ(MdUtilsGetLogoSize(nullptr, &h), 2u);
  // The 20-row bitmap that MdUtilsAddLogo refuses is accepted by this function.
  EXPECT_EQ(MdUtilAddLogoEx(&low.bm), 0u);
  EXPECT_EQ(MdUtilAddLogoEx(&grey.bm), 3u);
  EXPECT_EQ(MdUtilAddLogoEx(nullptr), 2u);
}

}  // namespace
