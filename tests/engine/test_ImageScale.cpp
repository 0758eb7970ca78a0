// Scale-and-crop resampling into three full planes.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/ImageBase.h"
#include "engine/ImageScale.h"

namespace {

// Creates an image on construction and frees it at scope end. The constructor uses EXPECT_EQ
// because fatal assertions cannot be used in one, so a test runs on after a failed creation.
struct Img {
  ORTL_OFFSCREEN* p = nullptr;
  Img(MInt32 w, MInt32 h, MUInt32 f) { EXPECT_EQ(VELBROCreateImage_WUN(&p, w, h, f, 0), 0); }
  ~Img() { VELBROFreeImage_WUN(&p, 0); }
  ORTL_OFFSCREEN* operator->() { return p; }
};

// Rounds down for halved formats, so it suits even heights only. The test with a 33-row source
// fills its 17 chroma rows itself.
MInt32 chromaRows(const ORTL_OFFSCREEN* s) {
  return (s->format == 0x603) ? s->height : s->height / 2;
}

// One value for all chroma makes interleaved and separate planes alike, so the same expectation
// serves every format. Padding is filled as well.
void fillUniform(ORTL_OFFSCREEN* s, MUInt8 y, MUInt8 c) {
  std::memset(s->planes[0], y, size_t(s->pitch[0]) * s->height);
  const int planes = (s->format >> 8) == 8 ? 1 : 2;
  for (int p = 1; p <= planes; ++p) std::memset(s->planes[p], c, size_t(s->pitch[p]) * chromaRows(s));
}

// Luma value of (x, y) and chroma values that name their sample.
MUInt8 lumaAt(int x, int y) { return MUInt8((x * 5 + y * 11) & 0xFF); }
// U and V use different factors, so swapped planes or positions give other values: sample (5, 3)
// is 67 in U and 174 in V.
MUInt8 uAt(int c, int r) { return MUInt8((c * 3 + r * 17 + 1) & 0xFF); }
MUInt8 vAt(int c, int r) { return MUInt8((c * 7 + r * 13 + 100) & 0xFF); }

void fillPattern(ORTL_OFFSCREEN* s) {
  for (int y = 0; y < s->height; ++y)
    for (int x = 0; x < s->width; ++x) s->planes[0][y * s->pitch[0] + x] = lumaAt(x, y);
  const int cw = s->width / 2;
  for (int r = 0; r < chromaRows(s); ++r)
    for (int c = 0; c < cw; ++c) {
      if (s->format == 0x801 || s->format == 0x802) {
        // 0x801 stores U in the first byte of each pair, 0x802 stores V there.
        const bool uFirst = s->format == 0x801;
        s->planes[1][r * s->pitch[1] + 2 * c + (uFirst ? 0 : 1)] = uAt(c, r);
        s->planes[1][r * s->pitch[1] + 2 * c + (uFirst ? 1 : 0)] = vAt(c, r);
      } else {
        s->planes[1][r * s->pitch[1] + c] = uAt(c, r);
        s->planes[2][r * s->pitch[2] + c] = vAt(c, r);
      }
    }
}

// Reads one byte by plane, column and row; it fits the 0x604 targets, where all three planes have
// full size.
MUInt8 at(ORTL_OFFSCREEN* d, int p, int x, int y) { return d->planes[p][y * d->pitch[p] + x]; }

TEST(ImageScale, UniformSourceMeans) {
  struct Case { MInt32 n; MUInt8 v, want; };
  // A uniform source does not always come back unchanged, because means are taken with a multiply
  // and a shift that truncate. For n = 6 and value 9, nine taps sum to 81, and 81 x 116508 =
  // 9437148 lies just under 9 x 1048576 = 9437184, so the result is 8.
  const Case cases[] = {{2, 255, 255}, {3, 200, 200}, {4, 7, 7}, {5, 255, 254}, {6, 9, 8},
                        {7, 1, 0},     {8, 255, 254}, {8, 0, 0},  {1, 99, 99}};
  for (MUInt32 f : {0x601u, 0x603u, 0x801u, 0x802u})
    for (const auto& c : cases) {
      Img s(96, 64, f);
      fillUniform(s.p, c.v, c.v);
      Img d(96 / c.n, 64 / c.n, 0x604);
      ASSERT_EQ(YEV_ScaleCropImage(0, s.p, d.p, nullptr, c.n, 0), 0);
      // Output is produced in steps of two columns and two rows. For n = 5 the target is 19 wide,
      // but 96 / 10 gives 9 steps, so only 18 columns are written and compared.
      const int ow = (96 / (2 * c.n)) * 2, oh = (64 / (2 * c.n)) * 2;
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < oh; ++y)
          for (int x = 0; x < ow; ++x)
            ASSERT_EQ(at(d.p, p, x, y), c.want) << f << " N=" << c.n << " p" << p;
    }
}

TEST(ImageScale, UncalledMembersForLargeRatios) {
  // These members are called directly, because YEV_ScaleCropImage writes nothing for ratios above
  // 8.
  struct Case { void (*fn)(const ORTL_OFFSCREEN*, ORTL_OFFSCREEN*, const MRECT*); MInt32 n; MUInt8 want; };
  const Case cases[] = {{ResampleImage9_YCBCR420_P, 9, 254},  {ResampleImage10_YCBCR420_YPVU, 10, 254},
                        {ResampleImage11_YCBCR420_P, 11, 255}, {ResampleImage12_YCBCR420_P, 12, 255},
                        {ResampleImage13_YCBCR420_P, 13, 255}, {ResampleImage14_YCBCR420_P, 14, 255}};
  for (const auto& c : cases) {
    const MUInt32 f = c.fn == ResampleImage10_YCBCR420_YPVU ? 0x802 : 0x601;
    Img s(4 * c.n, 4 * c.n, f);
    fillUniform(s.p, 255, 255);
    Img d(4, 4, 0x604);
    // Right and bottom are inclusive here, unlike in the image copy functions: for n = 9 the 36
    // columns are 0 to 35.
    const MRECT r{0, 0, 4 * c.n - 1, 4 * c.n - 1};
    c.fn(s.p, d.p, &r);
    // Only the last output sample is checked, which shows that the final block of each plane was
    // reached.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(at(d.p, p, 3, 3), c.want) << c.n;
  }
}

TEST(ImageScale, TapsInsideTheBlock) {
  Img s(64, 32, 0x601);
  fillPattern(s.p);
  for (MInt32 n : {2, 4, 6}) {
    Img d(64 / n, 32 / n, 0x604);
    ASSERT_EQ(YEV_ScaleCropImage(0, s.p, d.p, nullptr, n, 0), 0);
    // Source offsets sampled within an n x n block, for n = 2, 4 and 6. The third entry counts
    // only for n = 6, where three taps are used in each direction.
    const int t[3][3] = {{0, 1, 0}, {0, 2, 0}, {0, 2, 4}};
    const int* taps = t[n / 2 - 1];
    const int count = n == 6 ? 3 : 2;
    for (int k = 0; k < 4; ++k) {
      int sy = 0, su = 0, sv = 0;
      for (int a = 0; a < count; ++a)
        for (int b = 0; b < count; ++b) {
          // Output row 1 is checked. For n = 4 and k = 1 the taps are columns 4 and 6 and rows 4
          // and 6, which halve to chroma columns and rows 2 and 3.
          const int x = n * k + taps[b], y = n * 1 + taps[a];
          sy += lumaAt(x, y);
          su += uAt(x / 2, y / 2);
          sv += vAt(x / 2, y / 2);
        }
      // Four taps divide exactly by a shift of 2. Nine taps use 116508 / 1048576, slightly below
      // 1/9, and the test must repeat that arithmetic to match the truncation.
      auto mean = [&](int sum) { return count == 2 ? sum >> 2 : (sum * 116508) >> 20; };
      EXPECT_EQ(at(d.p, 0, k, 1), mean(sy)) << n;
      EXPECT_EQ(at(d.p, 1, k, 1), mean(su)) << n;
      EXPECT_EQ(at(d.p, 2, k, 1), mean(sv)) << n;
    }
  }
  // With N = 2 in 4:2:0 all four chroma taps fall on one sample.
  Img d(32, 16, 0x604);
  ASSERT_EQ(YEV_ScaleCropImage(0, s.p, d.p, nullptr, 2, 0), 0);
  EXPECT_EQ(at(d.p, 1, 5, 3), uAt(5, 3));
  EXPECT_EQ(at(d.p, 2, 5, 3), vAt(5, 3));
}

TEST(ImageScale, Chroma422AveragesRowsLikeLuma) {
  // 0x603 keeps every chroma row, so the two tap rows read two different chroma samples instead of
  // one. Here U is (2 x 38 + 2 x 55) >> 2 = 46.
  Img s(32, 32, 0x603);
  fillPattern(s.p);
  Img d(16, 16, 0x604);
  ASSERT_EQ(YEV_ScaleCropImage(0, s.p, d.p, nullptr, 2, 0), 0);
  // Rows 2 and 3, column 2 (both taps of columns 2 and 3 map to chroma 1).
  EXPECT_EQ(at(d.p, 1, 1, 1), (2 * uAt(1, 2) + 2 * uAt(1, 3)) >> 2);
  EXPECT_EQ(at(d.p, 2, 1, 1), (2 * vAt(1, 2) + 2 * vAt(1, 3)) >> 2);
}

TEST(ImageScale, CropShortenedToWholeSteps) {
  Img s(1000, 32, 0x801);
  fillPattern(s.p);
  Img d(126, 4, 0x604);
  // Clears all three planes at once, which relies on them lying back to back in one block.
  std::memset(d->planes[0], 0xAB, size_t(d->pitch[0]) * 4 * 3);
  // A step covers 2 x 8 = 16 source columns. 1000 / 16 gives 62 whole steps, so 124 output columns
  // are written and the last two of the 126 keep the marker.
  ASSERT_EQ(YEV_ScaleCropImage(0, s.p, d.p, nullptr, 8, 0), 0);  // 992 columns used
  EXPECT_NE(at(d.p, 0, 123, 0), 0xAB);
  EXPECT_EQ(at(d.p, 0, 124, 0), 0xAB);
  EXPECT_EQ(at(d.p, 0, 125, 3), 0xAB);
  // A crop narrower than 2N writes nothing.
  const MRECT thin{0, 0, 14, 31};
  std::memset(d->planes[0], 0xAB, 4);
  ASSERT_EQ(YEV_ScaleCropImage(0, s.p, d.p, &thin, 8, 0), 0);
  EXPECT_EQ(at(d.p, 0, 0, 0), 0xAB);
  // An offset crop starts at its corner.
  const MRECT off{16, 8, 47, 23};
  EXPECT_EQ(YEV_ScaleCropImage(0, s.p, d.p, &off, 2, 0), 2);  // 8 rows do not fit in 4
  Img d2(16, 8, 0x604);
  ASSERT_EQ(YEV_ScaleCropImage(0, s.p, d2.p, &off, 2, 0), 0);
  // The crop corner (16, 8) is the origin of the first block, so its four taps average to output
  // (0, 0); chroma comes from the halved corner (8, 4).
  EXPECT_EQ(at(d2.p, 0, 0, 0), (lumaAt(16, 8) + lumaAt(17, 8) + lumaAt(16, 9) + lumaAt(17, 9)) >> 2);
  EXPECT_EQ(at(d2.p, 1, 0, 0), uAt(8, 4));
}

TEST(ImageScale, RatioOneAlternatesChromaAndStartsAtColumnZero) {
  for (MUInt32 f : {0x601u, 0x603u, 0x801u, 0x802u}) {
    Img s(16, 8, f);
    fillPattern(s.p);
    Img d(16, 8, 0x604);
    ASSERT_EQ(YEV_ScaleCropImage(0, s.p, d.p, nullptr, 1, 0), 0);
    // Luma row 3 uses chroma row 3 where rows are not halved, otherwise row 1.
    const int y = 3, cr = f == 0x603 ? 3 : 1;
    for (int x = 0; x < 16; ++x) EXPECT_EQ(at(d.p, 0, x, y), lumaAt(x, y));
    for (int k = 0; k < 8; ++k) {
      // Column 0 has no left neighbour and stands in for it.
      const int p = k > 0 ? k - 1 : 0;
      // U is exact in even columns and V in odd ones; the other column holds the mean with the
      // previous sample. In 0x601 with k = 2, U column 4 is 24 and column 5 is (21 + 24) >> 1 =
      // 22.
      EXPECT_EQ(at(d.p, 1, 2 * k, y), uAt(k, cr)) << f << " " << k;
      EXPECT_EQ(at(d.p, 1, 2 * k + 1, y), (uAt(p, cr) + uAt(k, cr)) >> 1) << f << " " << k;
      EXPECT_EQ(at(d.p, 2, 2 * k, y), (vAt(p, cr) + vAt(k, cr)) >> 1) << f << " " << k;
      EXPECT_EQ(at(d.p, 2, 2 * k + 1, y), vAt(k, cr)) << f << " " << k;
    }
  }
}

TEST(ImageScale, VFirstEqualsSwappedUFirst) {
  Img a(48, 32, 0x801), b(48, 32, 0x802);
  fillPattern(a.p);
  fillPattern(b.p);  // the same U and V values, bytes of each pair swapped
  for (MInt32 n : {1, 3, 5, 8}) {
    Img da(48 / n, 32 / n, 0x604), db(48 / n, 32 / n, 0x604);
    ASSERT_EQ(YEV_ScaleCropImage(0, a.p, da.p, nullptr, n, 0), 0);
    ASSERT_EQ(YEV_ScaleCropImage(0, b.p, db.p, nullptr, n, 0), 0);
    // Comparison stops at the columns and rows actually written: for n = 5 the target is 9 wide
    // but only 8 columns are filled.
    const int ow = 48 / (2 * n) * 2, oh = 32 / (2 * n) * 2;
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < oh; ++y)
        EXPECT_EQ(0, std::memcmp(da->planes[p] + y * da->pitch[p], db->planes[p] + y * db->pitch[p], size_t(ow))) << n;
  }
}

TEST(ImageScale, RefusalsAndNoOps) {
  Img s(64, 32, 0x601);
  fillUniform(s.p, 50, 60);
  Img d(32, 16, 0x604);
  // The marker value stays in place through all the calls below, so any refused or idle call that
  // writes shows up at the first byte.
  std::memset(d->planes[0], 0xCD, size_t(d->pitch[0]) * 16 * 3);
  // Result 2 means an argument was refused, while 0 with an untouched target means there was
  // nothing to do for this ratio or source layout.
  EXPECT_EQ(YEV_ScaleCropImage(0, s.p, d.p, nullptr, 0, 0), 2);
  EXPECT_EQ(YEV_ScaleCropImage(0, s.p, d.p, nullptr, 9, 0), 0);  // no member above 8
  EXPECT_EQ(at(d.p, 0, 0, 0), 0xCD);
  Img g(64, 32, 0x604);
  EXPECT_EQ(YEV_ScaleCropImage(0, g.p, d.p, nullptr, 2, 0), 0);  // not a frame layout
  EXPECT_EQ(at(d.p, 0, 0, 0), 0xCD);
  // Starts inside the 64-wide source but ends at column 79.
  const MRECT outside{40, 0, 79, 15};
  EXPECT_EQ(YEV_ScaleCropImage(0, s.p, d.p, &outside, 2, 0), 2);
  Img tooSmall(8, 8, 0x604);
  EXPECT_EQ(YEV_ScaleCropImage(0, s.p, tooSmall.p, nullptr, 2, 0), 2);
  // The target must be 0x604; a large enough image in another format is still refused.
  Img notFull(32, 16, 0x601);
  EXPECT_EQ(YEV_ScaleCropImage(0, s.p, notFull.p, nullptr, 2, 0), 2);
  EXPECT_EQ(YEV_ScaleCropImage(0, nullptr, d.p, nullptr, 2, 0), 2);
  EXPECT_EQ(at(d.p, 0, 0, 0), 0xCD);
}

TEST(ImageScale, AllocateModeFillsTheRecord) {
  Img s(64, 32, 0x801);
  fillUniform(s.p, 80, 90);
  ORTL_OFFSCREEN out{};
  // The last argument asks the call to allocate the planes and fill in the size and format, so the
  // record starts empty.
  ASSERT_EQ(YEV_ScaleCropImage(0, s.p, &out, nullptr, 4, 1), 0);
  EXPECT_EQ(out.format, 0x604u);
  EXPECT_EQ(out.width, 16);
  EXPECT_EQ(out.height, 8);
  EXPECT_EQ(out.pitch[2], 16);
  EXPECT_EQ(out.planes[2][16 * 8 - 1], 90);
  // Each plane is an allocation of its own in this mode, so they are freed one by one instead of
  // through the image free.
  for (int p = 0; p < 3; ++p) MMemFree(0, out.planes[p]);
}

// With allocate set, a call that writes nothing (no member for N, a source
// of another layout) allocates nothing and leaves the record as it was.
TEST(ImageScale, AllocateOnlyWhenWriting) {
  Img s(64, 32, 0x601), g(64, 32, 0x604);
  fillUniform(s.p, 80, 90);
  // Its address only marks the plane pointer; an overwritten or freed pointer would no longer
  // match it.
  MUInt8 mark = 0;
  struct Case { const ORTL_OFFSCREEN* source; MInt32 n; };
  for (const Case c : {Case{s.p, 9}, Case{s.p, 14}, Case{g.p, 2}}) {
    ORTL_OFFSCREEN out{};
    out.format = 0x601;
    out.width = 3;
    out.planes[0] = &mark;
    ASSERT_EQ(YEV_ScaleCropImage(0, c.source, &out, nullptr, c.n, 1), 0) << c.n;
    EXPECT_EQ(out.format, 0x601u);
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.planes[0], &mark);
    EXPECT_EQ(out.planes[1], nullptr);
    EXPECT_EQ(out.planes[2], nullptr);
  }
}

// The small-image refresh has no record of its own to allocate into: it
// refuses allocate and leaves the small image untouched.
TEST(ImageScale, SmallRefreshRefusesAllocate) {
  Img s(64, 64, 0x601);
  fillUniform(s.p, 40, 70);
  Img small(32, 32, 0x604);
  std::memset(small->planes[0], 0, size_t(small->pitch[0]) * 32 * 3);
  // Comparing the whole record later also covers plane pointers and pitches, which an allocation
  // would replace.
  const ORTL_OFFSCREEN before = *small.p;
  const MRECT full{8, 16, 24, 32};
  MRECT sm{4, 8, 12, 16};
  EXPECT_EQ(VELBRO_ScaleCropImage(0, s.p, small.p, &full, &sm, 2, 1), 2);
  EXPECT_EQ(0, std::memcmp(&before, small.p, sizeof(before)));
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(small->planes[p][i], 0);
}

// An odd-sized source keeps its half-covered last chroma column and row, so
// a crop that ends there is resampled, from exactly that chroma.
TEST(ImageScale, OddSourceReachesItsLastChroma) {
  Img s(33, 33, 0x601);
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 33; ++x) s->planes[0][y * s->pitch[0] + x] = lumaAt(x, y);
  // Filled by hand with 17 x 17 chroma samples, because fillPattern halves downwards and would
  // leave out the last column and row.
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < 17; ++c) {
      s->planes[1][r * s->pitch[1] + c] = uAt(c, r);
      s->planes[2][r * s->pitch[2] + c] = vAt(c, r);
    }
  Img d(16, 16, 0x604);
  std::memset(d->planes[0], 0xCD, size_t(d->pitch[0]) * 16 * 3);
  // With inclusive edges this is 32 x 32, which halves to the full 16 x 16 target while starting
  // at an odd corner.
  const MRECT crop{1, 1, 32, 32};
  ASSERT_EQ(YEV_ScaleCropImage(0, s.p, d.p, &crop, 2, 0), 0);
  // Output (15, 15) takes rows and columns 31 and 32: chroma 15 and 16.
  int su = 0, sv = 0;
  for (int yy : {31, 32})
    for (int xx : {31, 32}) {
      su += uAt(xx >> 1, yy >> 1);
      sv += vAt(xx >> 1, yy >> 1);
    }
  EXPECT_EQ(at(d.p, 1, 15, 15), su >> 2);
  EXPECT_EQ(at(d.p, 2, 15, 15), sv >> 2);
}

TEST(ImageScale, SmallRefreshWritesOnlyItsRectangle) {
  Img s(64, 64, 0x601);
  fillUniform(s.p, 40, 70);
  Img small(32, 32, 0x604);
  std::memset(small->planes[0], 0, size_t(small->pitch[0]) * 32 * 3);
  // This entry point takes exclusive right and bottom edges: 16 x 16 source pixels become 8 x 8 at
  // ratio 2.
  const MRECT full{8, 16, 24, 32};
  MRECT sm{5, 9, 12, 16};
  ASSERT_EQ(VELBRO_ScaleCropImage(0, s.p, small.p, &full, &sm, 2, 0), 0);
  // Left and top are rounded down to even numbers, 5 to 4 and 9 to 8, and written back through the
  // pointer so the caller learns which area was refreshed.
  EXPECT_EQ(sm.left, 4);
  EXPECT_EQ(sm.top, 8);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool in = x >= 4 && x < 12 && y >= 8 && y < 16;
      ASSERT_EQ(at(small.p, 0, x, y), in ? 40 : 0) << x << " " << y;
      ASSERT_EQ(at(small.p, 2, x, y), in ? 70 : 0) << x << " " << y;
    }
  const MRECT empty{8, 8, 8, 30};
  MRECT sm2{0, 0, 4, 4};
  // An empty source rectangle is a successful no-op, while a target rectangle past the small
  // image's edge gives 2.
  EXPECT_EQ(VELBRO_ScaleCropImage(0, s.p, small.p, &empty, &sm2, 2, 0), 0);
  MRECT bad{0, 0, 40, 4};
  EXPECT_EQ(VELBRO_ScaleCropImage(0, s.p, small.p, &full, &bad, 2, 0), 2);
}

TEST(ImageScale, ThreeQuarterMember) {
  Img s(16, 8, 0x601);
  fillPattern(s.p);
  Img d(12, 6, 0x604);
  const MRECT r{0, 0, 15, 7};
  ResampleImage_4_3_YCBCR420_P(s.p, d.p, &r);
  // Of every four source columns and rows, 0, 2 and 3 are kept and 1 is dropped, without
  // averaging. Output column 4 is the second of its group, so it reads source column 4 + 2 = 6 and
  // chroma column 3.
  const int keep[3] = {0, 2, 3};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) {
      const int sx = 4 * (x / 3) + keep[x % 3], sy = 4 * (y / 3) + keep[y % 3];
      ASSERT_EQ(at(d.p, 0, x, y), lumaAt(sx, sy));
      ASSERT_EQ(at(d.p, 1, x, y), uAt(sx / 2, sy / 2));
    }
}

}  // namespace
