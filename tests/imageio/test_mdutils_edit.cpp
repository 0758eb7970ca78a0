// Bitmap geometry and the one-colour conversion: argument refusals, the
// rectangle helpers and plane addressing, and the conversions the present
// post-processor converters carry (a conversion needing generated code gives
// 3 until the generators land).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageio/mdutils_edit.h"

namespace {

// Checks rectangle arithmetic, plane addressing and the crop, turn, mirror, scale and convert
// calls on small bitmaps. The pixel tests open a Manager for the handle, hold images in Bitmap so
// the planes live as long as the scope, fill the source with repeatable noise, run the call and
// compare the target with the source, a plain conversion or a second run. Result 0 is success, 2 a
// refused argument and 3 a request not carried out, which several tests turn into a skip before
// reading pixels. Manager is declared ahead of the bitmaps, so it is destroyed after them.
struct Manager {
  ZEKO_HANDLE zeko = nullptr;
  Manager() { EXPECT_EQ(ZEKO_Create(0, &zeko), 0); }
  ~Manager() { EXPECT_EQ(ZEKO_Destroy(zeko), 0); }
};

// Ties a bitmap's planes to a scope. The format and size must be set before MdBitmapAlloc, which
// works from them; the rest of the record starts zeroed.
struct Bitmap {
  MBITMAP bm{};
  Bitmap(MUInt32 colour, MInt32 w, MInt32 h) {
    bm.pixelFormat = colour;
    bm.width = w;
    bm.height = h;
    EXPECT_EQ(MdBitmapAlloc(&bm), 0u);
  }
  ~Bitmap() { MdBitmapFree(&bm); }
};

// Fills the planes from a linear congruential sequence, so one seed gives the same bytes on each
// run. Row padding is filled too, because the loop runs over the pitch. Chroma gets height / 2
// rows, which suits even heights only.
void Fill(MBITMAP& b, unsigned seed) {
  MUInt32 x = seed * 2654435761u + 1;
  // A semi-planar bitmap's U and V point one byte apart into one plane.
  const bool semi = (b.pixelFormat >> 28) == 7;
  MUInt8* starts[3] = {b.plane[0], b.plane[1], b.plane[2]};
  if (semi) {
    // The lower of the two pointers is the start of the interleaved plane, whichever of U and V
    // comes first. Filling from both would write the plane twice and run one byte past its end.
    starts[1] = b.plane[1] < b.plane[2] ? b.plane[1] : b.plane[2];
    starts[2] = nullptr;
  }
  for (int p = 0; p < 3; ++p) {
    if (!starts[p]) continue;
    const int rows = p == 0 ? b.height : b.height / 2;
    for (int i = 0; i < b.pitch[p] * rows; ++i) {
      x = x * 1103515245u + 12345u;
      starts[p][i] = MUInt8(x >> 16);
    }
  }
}

TEST(BitmapEdit, RectHelpers) {
  __tag_rect r{0, 10, 50, 30};
  // In a height of 100, rows 10 to 30 become 100 - 30 = 70 to 100 - 10 = 90. The columns stay, and
  // the return value equals the new bottom.
  EXPECT_EQ(MdUtilFlipUpDownRect(100, &r), 90);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 70);
  EXPECT_EQ(r.right, 50);
  EXPECT_EQ(r.bottom, 90);
  const __tag_rect cases[] = {{0, 0, 640, 480}, {0, 0, 641, 480}, {-1, 0, 10, 10},
                              {5, 5, 5, 10},    {0, 0, 10, 481},  {639, 479, 640, 480}};
  // Right and bottom are exclusive: 640 x 480 fits exactly and so does the single last pixel,
  // while 641 or 481 does not. A negative left and an empty width (5 to 5) are invalid as well.
  const MBool valid[] = {1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(MdUtilIsRectValid(&cases[i], 640, 480), valid[i]) << i;
  EXPECT_EQ(MdUtilIsRectValid(nullptr, 640, 480), 0);
}

TEST(BitmapEdit, InitParaFromBitmapsAndRects) {
  MBITMAP s{0x16000777, 64, 48, {}, {}}, t{0x50000811, 32, 24, {}, {}};
  MPP_PARAM p;
  MPP_FORMAT sf, tf;
  // The source rectangle gives 20 - 4 = 16 by 12 - 4 = 8. The null target rectangle stands for the
  // whole 32 x 24 bitmap.
  const __tag_rect sr{4, 4, 20, 12};
  ASSERT_EQ(MdUtilInitPPPara(&s, &t, &sr, nullptr, &p, &sf, &tf), 0u);
  EXPECT_EQ(p.interpolation, 2);
  EXPECT_EQ(p.blockMode, 256);
  EXPECT_EQ(p.orientation, 0);
  EXPECT_EQ(sf.colorID, 0x16000777u);
  EXPECT_EQ(sf.width, 16);
  EXPECT_EQ(sf.height, 8);
  EXPECT_EQ(tf.width, 32);
  EXPECT_EQ(tf.height, 24);
  // A negative height on one side alone is refused. Once both are negative the call passes, and
  // the format receives the positive 48.
  s.height = -48;
  EXPECT_EQ(MdUtilInitPPPara(&s, &t, nullptr, nullptr, &p, &sf, &tf), 2u);
  t.height = -24;
  ASSERT_EQ(MdUtilInitPPPara(&s, &t, nullptr, nullptr, &p, &sf, &tf), 0u);
  EXPECT_EQ(sf.height, 48);
}

TEST(BitmapEdit, SemiPlanarChromaAddressedByThePairAtAnOddLeft) {
  Bitmap nv21(0x70000002, 64, 32);
  const __tag_rect r{5, 4, 21, 12};
  MUInt8* planes[3];
  ASSERT_EQ(MdUtilRectPlanes(&nv21.bm, &r, planes), 0u);
  // Luma is addressed by the exact pixel: row 4, byte 5. Chroma rows are halved, so the planes
  // below start at row 4 / 2 = 2.
  EXPECT_EQ(planes[0], nv21.bm.plane[0] + 4 * nv21.bm.pitch[0] + 5);
  // Column 5 belongs to the pair of columns 4 and 5: chroma bytes 4 and 5.
  EXPECT_EQ(planes[1], nv21.bm.plane[1] + 2 * nv21.bm.pitch[1] + 4);
  EXPECT_EQ(planes[2], nv21.bm.plane[2] + 2 * nv21.bm.pitch[2] + 4);
  // U and V keep their distance and so their order within the pair; rounding each address down to
  // even by itself could break that.
  EXPECT_EQ(planes[2] - planes[1], nv21.bm.plane[2] - nv21.bm.plane[1]);
  Bitmap i420(0x50000811, 64, 32);
  ASSERT_EQ(MdUtilRectPlanes(&i420.bm, &r, planes), 0u);
  // Planar chroma has one byte per sample, so column 5 falls on sample 5 / 2 = 2. Packed 24-bit
  // pixels further down start at byte 5 * 3 = 15.
  EXPECT_EQ(planes[1], i420.bm.plane[1] + 2 * i420.bm.pitch[1] + 2);
  Bitmap rgb(0x16000777, 64, 32);
  ASSERT_EQ(MdUtilRectPlanes(&rgb.bm, &r, planes), 0u);
  EXPECT_EQ(planes[0], rgb.bm.plane[0] + 4 * rgb.bm.pitch[0] + 15);
}

TEST(BitmapEdit, DitherIntermediate) {
  EXPECT_EQ(MdUtilDitherIntermediateColor(0x16000777), 0x50001811u);
  EXPECT_EQ(MdUtilDitherIntermediateColor(0x70000002), 0x50001811u);
  // These two ids come back unchanged, while the RGB and semi-planar ids above are both sent
  // through 0x50001811.
  EXPECT_EQ(MdUtilDitherIntermediateColor(0x50000811), 0x50000811u);
  EXPECT_EQ(MdUtilDitherIntermediateColor(0x50001a10), 0x50001a10u);
}

TEST(BitmapEdit, Refusals) {
  Manager m;
  Bitmap src(0x50000811, 640, 480), dst(0x50000811, 480, 640);
  // The last rectangle is one column wider than the source, which is enough for a refusal.
  const __tag_rect whole{0, 0, 640, 480}, turned{0, 0, 480, 640}, wide{0, 0, 641, 480};
  EXPECT_EQ(MdBitmapRotate(m.zeko, &src.bm, &dst.bm, 45), 2u);
  EXPECT_EQ(MdBitmapCropRotFlipResample(m.zeko, &src.bm, &dst.bm, &wide, &turned, 90, 0), 2u);
  EXPECT_EQ(MdBitmapCropRotFlipResample(m.zeko, nullptr, &dst.bm, &whole, &turned, 90, 0), 2u);
  EXPECT_EQ(MdBitmapCropRotFlipResample(m.zeko, &src.bm, &dst.bm, &whole, nullptr, 90, 0), 2u);
  // The colour ids are equal but the sizes are swapped. This gives 3, not the 2 of a null pointer
  // or a bad rectangle.
  EXPECT_EQ(MdBitmapColorConvert(m.zeko, &src.bm, &dst.bm), 3u);
  EXPECT_EQ(MdBitmapResample(m.zeko, nullptr, &dst.bm), 2u);
  EXPECT_EQ(MdBitmapCrop(m.zeko, &src.bm, &dst.bm, nullptr), 2u);
  // A source of zero width also gives 3, although both rectangles are present and neither is
  // empty.
  MBITMAP empty{0x50000811, 0, 480, {}, {}};
  EXPECT_EQ(MdBitmapCropRotFlipResample(m.zeko, &empty, &dst.bm, &whole, &turned, 0, 0), 3u);
}

// Split block mode needs generated converters for every layout; until they
// land each request gives 3, and the checks below skip.
#define SKIP_WITHOUT_GENERATORS(code)                                           \
  do {                                                                          \
    if ((code) == 3u) GTEST_SKIP() << "needs the post-processor's generated converters"; \
  } while (0)

TEST(BitmapEdit, QuarterTurnFillsTheTurnedTarget) {
  Manager m;
  Bitmap src(0x50000811, 640, 480), turned(0x50000811, 480, 640);
  Fill(src.bm, 1);
  // A known background keeps stale memory from passing for turned pixels.
  std::memset(turned.bm.plane[0], 0xEE, size_t(turned.bm.pitch[0]) * 640);
  const MUInt32 r = MdBitmapRotate(m.zeko, &src.bm, &turned.bm, 90);
  SKIP_WITHOUT_GENERATORS(r);
  ASSERT_EQ(r, 0u);
  // Source row 0 becomes the last column (clockwise turn).
  for (int x = 0; x < 640; x += 37)
    EXPECT_EQ(turned.bm.plane[0][x * turned.bm.pitch[0] + 479], src.bm.plane[0][x]) << x;
}

TEST(BitmapEdit, FlipBothWithHalfTurnIsACopy) {
  Manager m;
  Bitmap src(0x16000777, 64, 48), out(0x16000777, 64, 48);
  Fill(src.bm, 3);
  const __tag_rect whole{0, 0, 64, 48};
  // Flip 3 mirrors both columns and rows, which equals a half turn, so together with the 180
  // degrees each pixel returns to its place.
  const MUInt32 r = MdBitmapCropRotFlipResample(m.zeko, &src.bm, &out.bm, &whole, &whole, 180, 3);
  SKIP_WITHOUT_GENERATORS(r);
  ASSERT_EQ(r, 0u);
  for (int y = 0; y < 48; ++y)
    EXPECT_EQ(std::memcmp(src.bm.plane[0] + y * src.bm.pitch[0],
                          out.bm.plane[0] + y * out.bm.pitch[0], 64 * 3), 0) << y;
}

TEST(BitmapEdit, DitheredAndPlainAgreeOnAnOddLeftOfNV21) {
  Manager m;
  Bitmap src(0x70000002, 64, 32), plain(0x15000454, 16, 8), dithered(0x15000454, 16, 8);
  Fill(src.bm, 4);
  // Both rectangles are 16 x 8, so nothing is scaled and the two results can differ by the dither
  // alone.
  const __tag_rect cut{5, 4, 21, 12}, out{0, 0, 16, 8};
  const MUInt32 a = MdBitmapCropRotFlipResample(m.zeko, &src.bm, &plain.bm, &cut, &out, 0, 0);
  const MUInt32 b =
      MdBitmapCropRotFlipResampleEx_Dither(m.zeko, &src.bm, &dithered.bm, &cut, &out, 0, 0, 1);
  SKIP_WITHOUT_GENERATORS(a);
  SKIP_WITHOUT_GENERATORS(b);
  ASSERT_EQ(a, 0u);
  ASSERT_EQ(b, 0u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      auto px = [&](const MBITMAP& bm) {
        MUInt16 v;
        std::memcpy(&v, bm.plane[0] + y * bm.pitch[0] + 2 * x, 2);
        return v;
      };
      const int p = px(plain.bm), d = px(dithered.bm);
      // The 16-bit pixel is split into its top five, middle six and low five bits. Comparing whole
      // values would be wrong, since one step in the top field changes the number by 2048.
      EXPECT_LE(std::abs((p >> 11) - (d >> 11)), 1);
      EXPECT_LE(std::abs(((p >> 5) & 63) - ((d >> 5) & 63)), 1);
      EXPECT_LE(std::abs((p & 31) - (d & 31)), 1);
    }
}

// The single dithered pass of a studio-range I420 source (the rectangles
// share a bottom) at every parity of the source's and the target's first
// column, into targets placed at both halves of a 4-byte word (which moves
// the core between the converters): each channel within the one step the
// dither may add to the plain operation's.
TEST(BitmapEdit, DitheredSinglePassAgreesWithThePlainOneAtEveryFirstColumn) {
  Manager m;
  Bitmap src(0x50000811, 64, 32);
  Fill(src.bm, 8);
  // Room for two targets of 12 rows at 56 bytes, or 14 words, each. The extra word takes up the
  // 2-byte shift of the second placement.
  std::vector<MUInt32> words(2 * 12 * 14 + 1);
  for (MInt32 shift : {0, 2})
    for (MInt32 sl = 0; sl < 4; ++sl)
      for (MInt32 tl = 0; tl < 4; ++tl)
        for (MInt32 sw : {16, 22}) {
          SCOPED_TRACE(::testing::Message() << "shift " << shift << " source left " << sl
                                            << " target left " << tl << " width " << sw);
          // A 24-pixel row needs 48 bytes and the pitch is 56. The planes are set by hand because
          // an allocated bitmap would not let the test choose the alignment.
          MBITMAP plain{0x15000454, 24, 12, {56, 0, 0}, {}}, dithered = plain;
          plain.plane[0] = reinterpret_cast<MUInt8*>(words.data()) + shift;
          // The offset of 12 * 56 = 672 bytes is a multiple of 4, so both targets sit at the same
          // half of a word.
          dithered.plane[0] = plain.plane[0] + 12 * 56;
          // Width 16 maps 16 x 8 onto 16 x 8. Width 22 maps 22 x 8 onto 16 x 6, which adds scaling
          // in both directions.
          const __tag_rect cut{sl, 4, sl + sw, 12}, out{tl, sw == 16 ? 4 : 6, tl + 16, 12};
          ASSERT_EQ(MdBitmapCropRotFlipResample(m.zeko, &src.bm, &plain, &cut, &out, 0, 0), 0u);
          ASSERT_EQ(MdBitmapCropRotFlipResampleEx(m.zeko, &src.bm, &dithered, &cut, &out, 0, 0, 1), 0u);
          int worst = 0;
          for (MInt32 y = out.top; y < out.bottom; ++y)
            for (MInt32 x = out.left; x < out.right; ++x) {
              MUInt16 p, d;
              std::memcpy(&p, plain.plane[0] + y * 56 + 2 * x, 2);
              std::memcpy(&d, dithered.plane[0] + y * 56 + 2 * x, 2);
              worst = std::max({worst, std::abs((p >> 11) - (d >> 11)),
                                std::abs(((p >> 5) & 63) - ((d >> 5) & 63)), std::abs((p & 31) - (d & 31))});
            }
          EXPECT_LE(worst, 1);
        }
}

// Mirrored or turned, an odd-sized 4:2:0 bitmap puts the converter's 2 x 2
// blocks across its chroma samples; each pixel still takes its own sample:
// the result is the upright conversion, mirrored and turned.
TEST(BitmapEdit, TurnedOddSizesKeepEveryPixelsChroma) {
  Manager m;
  const struct {
    MInt32 w, h, rotation;
    MUInt32 flip, target;
  } cases[] = {{21, 14, 0, 1, 0x15000454},   {20, 15, 0, 2, 0x16000777}, {21, 15, 180, 0, 0x15000454},
               {21, 15, 90, 0, 0x16000777}, {19, 13, 270, 2, 0x15000454}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " rotation " << c.rotation << " flip " << c.flip);
    const bool turned = c.rotation == 90 || c.rotation == 270;
    Bitmap src(0x50000811, c.w, c.h), upright(c.target, c.w, c.h);
    Bitmap out(c.target, turned ? c.h : c.w, turned ? c.w : c.h);
    MUInt32 x = 77;
    // Fill is not used here because odd heights need their chroma rows rounded up: 15 luma rows
    // have 8 chroma rows, and height / 2 would leave the last one unset.
    for (int p = 0; p < 3; ++p)
      for (int i = 0; i < src.bm.pitch[p] * (p ? (c.h + 1) / 2 : c.h); ++i) {
        x = x * 1103515245u + 12345u;
        src.bm.plane[p][i] = MUInt8(x >> 16);
      }
    ASSERT_EQ(MdBitmapColorConvert(m.zeko, &src.bm, &upright.bm), 0u);
    const __tag_rect from{0, 0, c.w, c.h}, to{0, 0, out.bm.width, out.bm.height};
    ASSERT_EQ(MdBitmapCropRotFlipResample(m.zeko, &src.bm, &out.bm, &from, &to, c.rotation, c.flip), 0u);
    // Orientation bits as the operation makes them: the pixel is placed
    // transposed first, then mirrored inside the target.
    MInt32 bits = (c.flip & 1 ? 2 : 0) | (c.flip & 2 ? 4 : 0);
    // Bit 1 transposes, 2 mirrors columns and 4 mirrors rows. The exclusive or lets a flip cancel
    // part of a turn: 270 degrees with flip 2 is 5 ^ 4 = 1, a plain transposition.
    bits ^= c.rotation == 90 ? 3 : c.rotation == 180 ? 6 : c.rotation == 270 ? 5 : 0;
    const int bytes = c.target == 0x15000454 ? 2 : 3;
    int differ = 0;
    for (MInt32 y = 0; y < c.h; ++y)
      for (MInt32 sx = 0; sx < c.w; ++sx) {
        // For 21 x 15 turned by 90 degrees (bits 3), source pixel (20, 0) becomes (0, 20) and
        // then, mirrored in the 15-wide target, (14, 20).
        MInt32 dx = bits & 1 ? y : sx, dy = bits & 1 ? sx : y;
        if (bits & 2) dx = out.bm.width - 1 - dx;
        if (bits & 4) dy = out.bm.height - 1 - dy;
        differ += std::memcmp(upright.bm.plane[0] + y * upright.bm.pitch[0] + bytes * sx,
                              out.bm.plane[0] + dy * out.bm.pitch[0] + bytes * dx, size_t(bytes)) != 0;
      }
    EXPECT_EQ(differ, 0);
  }
}

// The dithered operation in two passes writes the target rectangle only:
// every pixel outside keeps its value, and the rectangle holds what the
// operation gives a target of the rectangle's own size.
TEST(BitmapEdit, DitheredTwoPassesWriteOnlyTheTargetRectangle) {
  Manager m;
  struct Case {
    const char* what;
    MUInt32 source;
    __tag_rect from, to;
    MInt32 rotation;
    MUInt32 flip;
  } cases[] = {
      {"RGB source", 0x16000777, {0, 0, 32, 24}, {8, 6, 40, 30}, 0, 0},
      {"RGB source, scaled, odd corner", 0x16000777, {3, 1, 53, 41}, {9, 5, 34, 25}, 0, 0},
      {"I420 source, other bottoms", 0x50000811, {4, 2, 36, 26}, {10, 20, 42, 44}, 0, 0},
      {"I420 source, turned", 0x50000811, {0, 0, 24, 32}, {20, 8, 52, 32}, 90, 0},
      {"I420 source, flipped", 0x50000811, {6, 4, 38, 28}, {6, 4, 38, 28}, 0, 1},
  };
  constexpr MUInt16 kUntouched = 0x1234;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MInt32 w = c.to.right - c.to.left, h = c.to.bottom - c.to.top;
    // The same operation runs into a bitmap of exactly the rectangle's size and into a larger one,
    // so the first serves as reference for the second.
    Bitmap src(c.source, 64, 48), target(0x15000454, 64, 48), own(0x15000454, w, h);
    Fill(src.bm, 6);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) std::memcpy(target.bm.plane[0] + y * target.bm.pitch[0] + 2 * x, &kUntouched, 2);
    const __tag_rect whole{0, 0, w, h};
    const MUInt32 a =
        MdBitmapCropRotFlipResampleEx(m.zeko, &src.bm, &own.bm, &c.from, &whole, c.rotation, c.flip, 1);
    const MUInt32 b =
        MdBitmapCropRotFlipResampleEx(m.zeko, &src.bm, &target.bm, &c.from, &c.to, c.rotation, c.flip, 1);
    SKIP_WITHOUT_GENERATORS(a);
    SKIP_WITHOUT_GENERATORS(b);
    ASSERT_EQ(a, 0u);
    ASSERT_EQ(b, 0u);
    int outside = 0, differ = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        MUInt16 v;
        std::memcpy(&v, target.bm.plane[0] + y * target.bm.pitch[0] + 2 * x, 2);
        if (x < c.to.left || x >= c.to.right || y < c.to.top || y >= c.to.bottom) {
          outside += v != kUntouched;
          continue;
        }
        MUInt16 o;
        // The reference starts at the rectangle's corner: target pixel (8, 6) of the first case is
        // compared with its pixel (0, 0). Equality is exact, so a dither pattern counted from the
        // bitmap's corner would show up as a difference.
        std::memcpy(&o, own.bm.plane[0] + (y - c.to.top) * own.bm.pitch[0] + 2 * (x - c.to.left), 2);
        differ += v != o;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(differ, 0);
  }
}

TEST(BitmapEdit, RGB2YUVEqualsAWholeImageConversion) {
  Manager m;
  // Distinct starting values make a write on a failed call visible.
  MUInt32 y = 7, u = 8, v = 9;
  const MUInt32 r = MdUtilRGB2YUV(m.zeko, 200, 100, 50, &y, &u, &v);
  if (r) {
    // A failure leaves the outputs alone.
    EXPECT_EQ(y, 7u);
    EXPECT_EQ(u, 8u);
    EXPECT_EQ(v, 9u);
  }
  // A null manager is refused and leaves the outputs as they stand.
  const MUInt32 before = y;
  // This check stands ahead of the skip so that it runs whether or not the conversion is
  // available.
  EXPECT_EQ(MdUtilRGB2YUV(nullptr, 200, 100, 50, &y, &u, &v), 2u);
  EXPECT_EQ(y, before);
  SKIP_WITHOUT_GENERATORS(r);
  ASSERT_EQ(r, 0u);
  Bitmap rgb(0x16000777, 16, 16), yuv(0x50000811, 16, 16);
  for (int i = 0; i < 16 * 16; ++i) {
    MUInt8* p = rgb.bm.plane[0] + (i / 16) * rgb.bm.pitch[0] + (i % 16) * 3;
    // Bytes are stored blue first, so the arguments 200, 100, 50 appear in reverse. With one
    // colour throughout, the first sample of each plane can speak for the image.
    p[0] = 50, p[1] = 100, p[2] = 200;
  }
  ASSERT_EQ(MdBitmapColorConvert(m.zeko, &rgb.bm, &yuv.bm), 0u);
  EXPECT_EQ(y, yuv.bm.plane[0][0]);
  EXPECT_EQ(u, yuv.bm.plane[1][0]);
  EXPECT_EQ(v, yuv.bm.plane[2][0]);
}

}  // namespace
