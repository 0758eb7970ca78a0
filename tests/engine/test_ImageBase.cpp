// Image record geometry, creation, copies, crops and the image list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/ImageBase.h"

namespace {

// Frees its image when the scope ends. An ASSERT_ macro returns from the test at once, so without
// this destructor each failed check would leak. A null img is accepted by the free call, which
// covers the case where creation itself failed.
struct Owned {
  ORTL_OFFSCREEN* img = nullptr;
  ~Owned() { VELBROFreeImage_WUN(&img, 0); }
};

// Writes a value that names its plane, row and column.
void fillPattern(ORTL_OFFSCREEN* img, MInt32 planes, const MInt32 rows[3], const MInt32 bytes[3]) {
  // Rows are stepped by pitch but only bytes[p] bytes are written, so padding at the end of a row
  // stays as it was. Plane 1, row 2, column 3 gets 64 + 14 + 3 = 81; sums above 255 wrap.
  for (int p = 0; p < planes; ++p)
    for (int r = 0; r < rows[p]; ++r)
      for (int c = 0; c < bytes[p]; ++c) img->planes[p][r * img->pitch[p] + c] = MUInt8(p * 64 + r * 7 + c);
}

// Expected layout for one format and size: pitch is in bytes, and planes the format does not have
// are listed with zero pitch and zero rows.
struct GeometryCase {
  MUInt32 format;
  MInt32 w, h;
  MInt32 pitch[3];
  MInt32 rows[3];
  MInt32 planes;
};

TEST(ImageBase, PlaneGeometryPerFormat) {
  // Each pitch is the row's byte count rounded up to a multiple of 4, and chroma sizes are rounded
  // up before that. For 0x601 at width 33, luma goes from 33 to 36 and chroma from 17 to 20. For
  // 0x802 the 17 pairs take 34 bytes, which also gives 36. For 0x301 five pixels take 15 bytes,
  // giving 16.
  const GeometryCase cases[] = {
      // Odd sizes keep the half-covered chroma column and row.
      {0x601, 101, 51, {104, 52, 52}, {51, 26, 26}, 3},
      {0x605, 101, 51, {104, 52, 52}, {51, 26, 26}, 3},
      {0x601, 33, 33, {36, 20, 20}, {33, 17, 17}, 3},
      {0x601, 100, 50, {100, 52, 52}, {50, 25, 25}, 3},
      {0x602, 10, 7, {12, 12, 12}, {7, 4, 4}, 3},
      {0x603, 10, 7, {12, 8, 8}, {7, 7, 7}, 3},
      {0x603, 9, 7, {12, 8, 8}, {7, 7, 7}, 3},
      {0x603, 7, 7, {8, 4, 4}, {7, 7, 7}, 3},
      {0x604, 10, 7, {12, 12, 12}, {7, 7, 7}, 3},
      {0x801, 100, 50, {100, 100, 0}, {50, 25, 0}, 2},
      {0x802, 33, 17, {36, 36, 0}, {17, 9, 0}, 2},
      {0x803, 9, 5, {12, 12, 0}, {5, 5, 0}, 2},
      {0x301, 5, 2, {16, 0, 0}, {2, 0, 0}, 1},
      {0x302, 5, 2, {20, 0, 0}, {2, 0, 0}, 1},
      {0x404, 5, 2, {16, 0, 0}, {2, 0, 0}, 1},
      {0x501, 5, 2, {12, 0, 0}, {2, 0, 0}, 1},
      {0x508, 5, 2, {12, 0, 0}, {2, 0, 0}, 1},
      {0x701, 5, 2, {8, 0, 0}, {2, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    // The trace prints the code in decimal, so a failure for 0x601 shows 1537.
    SCOPED_TRACE(c.format);
    ORTL_OFFSCREEN img{};
    MInt32 rows[3];
    // Only the header is filled here; no pixel memory exists, so the record needs no free.
    ASSERT_EQ(SetImageHeaderReturnHeight(&img, c.w, c.h, c.format, rows), 0);
    // The nines make the later check for zero meaningful: it passes only if GetImageHeader writes
    // all three entries.
    MInt32 grows[3], second[3] = {9, 9, 9}, planes = 0;
    // The row counts are worked out a second time from the stored record and must agree with those
    // returned when the header was set.
    ASSERT_EQ(GetImageHeader(&img, grows, second, &planes), 0);
    EXPECT_EQ(planes, c.planes);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(img.pitch[i], c.pitch[i]);
      EXPECT_EQ(rows[i], c.rows[i]);
      EXPECT_EQ(grows[i], c.rows[i]);
      EXPECT_EQ(second[i], 0);
    }
  }
}

TEST(ImageBase, CreateLaysPlanesInOneBlock) {
  Owned a;
  ASSERT_EQ(VELBROCreateImage_WUN(&a.img, 101, 51, 0x601, 0), 0);
  // 5304 is 104 x 51, the padded luma pitch times the rows: the first chroma plane starts right
  // after luma with no gap.
  EXPECT_EQ(a.img->planes[1] - a.img->planes[0], 5304);
  EXPECT_EQ(a.img->planes[2] - a.img->planes[1], 52 * 26);
  // The whole block is writable: 104 x 51 + 2 x 52 x 26 bytes.
  std::memset(a.img->planes[0], 1, 104 * 51 + 2 * 52 * 26);

  Owned b;
  ASSERT_EQ(VELBROCreateImage_WUN(&b.img, 100, 50, 0x801, 0), 0);
  EXPECT_EQ(b.img->planes[1] - b.img->planes[0], 100 * 50);
  // A format with two planes leaves the third pointer null, which is how other code can tell that
  // the plane is absent.
  EXPECT_EQ(b.img->planes[2], nullptr);
}

TEST(ImageBase, RefusedCodesAndBadSizes) {
  for (MUInt32 f : {0x101u, 0x201u, 0x609u, 0x804u, 0x305u, 0x509u, 0x702u, 0x900u, 0u}) {
    // A non-null start value shows that a refused format clears the caller's pointer instead of
    // leaving it alone.
    ORTL_OFFSCREEN* img = reinterpret_cast<ORTL_OFFSCREEN*>(1);
    EXPECT_EQ(VELBROCreateImage_WUN(&img, 16, 16, f, 0), 3) << f;
    EXPECT_EQ(img, nullptr);
  }
  ORTL_OFFSCREEN* img = nullptr;
  // Code 2 marks bad arguments, while an unsupported format gives 3.
  EXPECT_EQ(VELBROCreateImage_WUN(&img, -1, 16, 0x601, 0), 2);
  EXPECT_EQ(VELBROCreateImage_WUN(&img, 16, -5, 0x601, 0), 2);
  // At 4 bytes per pixel the row alone exceeds a signed 32-bit byte count, so the size is refused
  // as an argument.
  EXPECT_EQ(VELBROCreateImage_WUN(&img, 0x7FFFFFFF, 0x7FFFFFFF, 0x302, 0), 2);
  // Here a row of 60000 bytes fits, but three full planes need 10,800,000,000 bytes, more than 32
  // bits can count, and the result is 4 instead of 2.
  EXPECT_EQ(VELBROCreateImage_WUN(&img, 60000, 60000, 0x604, 0), 4);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(VELBROCreateImage_WUN(nullptr, 16, 16, 0x601, 0), 2);
  MInt32 rows[3], second[3], planes = 0;
  ORTL_OFFSCREEN hdr{};
  hdr.format = 0x999;
  EXPECT_EQ(GetImageHeader(&hdr, rows, second, &planes), 3);
  // The plane count is written even for a refused format: it started at 0 and comes back as 1.
  EXPECT_EQ(planes, 1);
  EXPECT_EQ(GetImageHeader(nullptr, rows, second, &planes), 2);
  // The format is stored in the record although the call fails, so a caller must go by the result
  // and not by hdr.format. The rows pointer may be null on this path.
  EXPECT_EQ(SetImageHeaderReturnHeight(&hdr, 8, 8, 0x201, nullptr), 3);
  EXPECT_EQ(hdr.format, 0x201u);
  EXPECT_EQ(hdr.pitch[0], 0);
}

TEST(ImageBase, FreeClearsAndSkipsNull) {
  ORTL_OFFSCREEN* img = nullptr;
  EXPECT_EQ(VELBROFreeImage_WUN(&img, 0), 0);
  EXPECT_EQ(VELBROFreeImage_WUN(nullptr, 0), 0);
  ASSERT_EQ(VELBROCreateImage_WUN(&img, 8, 8, 0x604, 0), 0);
  EXPECT_EQ(VELBROFreeImage_WUN(&img, 0), 0);
  // The free takes the address of the pointer so that it can null it; a repeated free then meets
  // the null case checked above.
  EXPECT_EQ(img, nullptr);
}

// Freeing the data leaves no plane behind for the image's own free.
TEST(ImageBase, FreeDataThenImage) {
  // One format each with three, two and one plane.
  for (MUInt32 f : {0x601u, 0x801u, 0x701u}) {
    ORTL_OFFSCREEN* img = nullptr;
    ASSERT_EQ(VELBROCreateImage_WUN(&img, 16, 8, f, 0), 0);
    // Releases the pixels but keeps the record, so img can still be read below. All plane pointers
    // must be null afterwards, or the later image free would release the same block again.
    EXPECT_EQ(VELBROFreeImageData_WUN(img, 0), 0);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(img->planes[p], nullptr) << f << " " << p;
    // A second data free finds no planes and succeeds without doing anything.
    EXPECT_EQ(VELBROFreeImageData_WUN(img, 0), 0);
    EXPECT_EQ(VELBROFreeImage_WUN(&img, 0), 0);
    EXPECT_EQ(img, nullptr);
  }
  EXPECT_EQ(VELBROFreeImageData_WUN(nullptr, 0), 0);
}

// A rectangle the source cannot give frees the new image and leaves no
// image behind, in a pool as on the heap.
TEST(ImageBase, CloneOfAnOutsideRectangleLeavesNothing) {
  Owned s;
  ASSERT_EQ(VELBROCreateImage_WUN(&s.img, 16, 16, 0x601, 0), 0);
  std::vector<MUInt8> buffer(1 << 16);
  // The pool lives inside buffer, so the vector must keep its size and outlive the pool. That is
  // why the pool is destroyed explicitly at the end of the test.
  const MMemContext pool = MMemMgrCreate(buffer.data(), MUInt32(buffer.size()));
  ASSERT_NE(pool, MMemContext(0));
  // The source is 16 x 16 and right and bottom are exclusive: the first rectangle passes the right
  // edge (24), the second starts left of the image (-2), and the third passes the bottom (20).
  for (const MRECT r : {MRECT{8, 8, 24, 12}, MRECT{-2, 0, 4, 4}, MRECT{0, 10, 4, 20}}) {
    for (const MMemContext ctx : {MMemContext(0), pool}) {
      ORTL_OFFSCREEN* out = nullptr;
      EXPECT_EQ(VELBROCloneImageROI_WUN(&out, s.img, &r, ctx), 2);
      EXPECT_EQ(out, nullptr);
    }
  }
  // Every block went back: the pool can still give one as large as before.
  void* big = MMemAlloc(pool, 60000);
  EXPECT_NE(big, nullptr);
  MMemFree(pool, big);
  MMemMgrDestroy(pool);
}

// Odd sizes: every chroma sample of ceil(w / 2) x ceil(h / 2) (4:2:0) is
// copied by a clone and moved by a crop; the planes are filled to exactly
// their samples, so a sanitizer sees any access outside them.
TEST(ImageBase, OddSizesCopyAndCropEveryChromaSample) {
  // Luma width and height of the picture under test.
  struct Size { MInt32 w, h; };
  for (MUInt32 f : {0x601u, 0x602u, 0x603u, 0x801u, 0x802u}) {
    // Together the sizes cover odd by odd, odd by even, even by odd and even by even.
    for (const Size z : {Size{33, 33}, Size{17, 30}, Size{30, 17}, Size{32, 32}}) {
      SCOPED_TRACE(testing::Message() << std::hex << f << std::dec << " " << z.w << "x" << z.h);
      // This shortcut holds only for the formats in the loop. Adding 0x803 would also need halfH
      // changed, because that format keeps full chroma rows.
      const bool semi = f >= 0x801;
      const bool halfW = f == 0x601 || f == 0x603, halfH = f == 0x601 || f == 0x602 || semi;
      // Chroma row length in bytes, not samples. At width 33 it is 17 for a halved plane, 34 for
      // interleaved pairs and 33 for 0x602, which keeps full width.
      const MInt32 cw = semi ? 2 * ((z.w + 1) / 2) : (halfW ? (z.w + 1) / 2 : z.w);
      const MInt32 ch = halfH ? (z.h + 1) / 2 : z.h;
      const MInt32 planes = semi ? 2 : 3;
      const MInt32 rows[3] = {z.h, ch, semi ? 0 : ch}, bytes[3] = {z.w, cw, semi ? 0 : cw};
      Owned s;
      ASSERT_EQ(VELBROCreateImage_WUN(&s.img, z.w, z.h, f, 0), 0);
      fillPattern(s.img, planes, rows, bytes);
      Owned c;
      ASSERT_EQ(VELBROCloneImage_WUN(&c.img, s.img, 0), 0);
      // Each side is indexed with its own pitch, and only sample bytes are compared, since padding
      // carries no defined content.
      for (int p = 0; p < planes; ++p)
        for (int r = 0; r < rows[p]; ++r)
          for (int x = 0; x < bytes[p]; ++x)
            ASSERT_EQ(c.img->planes[p][r * c.img->pitch[p] + x], s.img->planes[p][r * s.img->pitch[p] + x])
                << p << " " << r << " " << x;
      // Crop from (2, 2) to the far corner: odd sizes stay odd, even ones even.
      const MRECT part{2, 2, z.w, z.h};
      // The crop works in place on the clone; s stays untouched and serves as the reference for
      // the shifted comparison below.
      ASSERT_EQ(VELBROCropImage_WUN(c.img, &part), 0);
      const MInt32 nw = z.w - 2, nh = z.h - 2;
      const MInt32 ncw = semi ? 2 * ((nw + 1) / 2) : (halfW ? (nw + 1) / 2 : nw);
      const MInt32 nch = halfH ? (nh + 1) / 2 : nh;
      // Offset of luma position (2, 2) within a chroma plane: one sample where that direction is
      // halved, two where it is not. In interleaved planes one chroma step across is a pair, hence
      // 2 bytes.
      const MInt32 dx = semi ? 2 : (halfW ? 1 : 2), dy = halfH ? 1 : 2;
      for (int r = 0; r < nh; ++r)
        for (int x = 0; x < nw; ++x)
          ASSERT_EQ(c.img->planes[0][r * c.img->pitch[0] + x], s.img->planes[0][(r + 2) * s.img->pitch[0] + x + 2]);
      // At 33 x 33 in 0x601 the crop has 16 chroma columns, so its last one, x = 15, reads source
      // column 16, the half-covered one.
      for (int p = 1; p < planes; ++p)
        for (int r = 0; r < nch; ++r)
          for (int x = 0; x < ncw; ++x)
            ASSERT_EQ(c.img->planes[p][r * c.img->pitch[p] + x],
                      s.img->planes[p][(r + dy) * s.img->pitch[p] + x + dx])
                << p << " " << r << " " << x;
    }
  }
}

TEST(ImageBase, PackedCopiesWholePixels) {
  // A packed format with its bytes per pixel.
  struct Case { MUInt32 f; MInt32 bpp; };
  for (const Case c : {Case{0x302, 4}, Case{0x301, 3}, Case{0x501, 2}, Case{0x701, 1}}) {
    Owned s, d;
    ASSERT_EQ(VELBROCreateImage_WUN(&s.img, 7, 5, c.f, 0), 0);
    ASSERT_EQ(VELBROCreateImage_WUN(&d.img, 7, 5, c.f, 0), 0);
    // Padding is filled too. The largest plane is 28 x 5 = 140 bytes, so every byte holds a
    // different value and none equals the 0xEE used as the destination's background.
    for (int i = 0; i < s.img->pitch[0] * 5; ++i) s.img->planes[0][i] = MUInt8(i);
    std::memset(d.img->planes[0], 0xEE, size_t(d.img->pitch[0]) * 5);
    // Both rectangles are 3 x 2 pixels with exclusive right and bottom edges, placed at different
    // corners so that mixed-up offsets show.
    const MRECT sr{2, 1, 5, 3}, dr{0, 2, 3, 4};
    ASSERT_EQ(VELBROCopyImageROI_WUN(d.img, &dr, s.img, &sr), 0);
    for (int r = 0; r < 5; ++r)
      for (int b = 0; b < d.img->pitch[0]; ++b) {
        // The loop covers the whole pitch, so a copy that spills into neighbouring pixels, rows or
        // padding is caught.
        const bool in = r >= 2 && r < 4 && b < 3 * c.bpp;
        // Destination row 2 comes from source row 1, starting two pixels in. For 0x301 the first
        // copied byte is source byte 24 + 6 = 30.
        const MUInt8 want = in ? s.img->planes[0][(r - 1) * s.img->pitch[0] + 2 * c.bpp + b] : 0xEE;
        ASSERT_EQ(d.img->planes[0][r * d.img->pitch[0] + b], want) << c.f << " " << r << " " << b;
      }
  }
}

TEST(ImageBase, CopyRefusesMismatches) {
  Owned a, b, c;
  ASSERT_EQ(VELBROCreateImage_WUN(&a.img, 16, 16, 0x601, 0), 0);
  ASSERT_EQ(VELBROCreateImage_WUN(&b.img, 16, 16, 0x801, 0), 0);
  ASSERT_EQ(VELBROCreateImage_WUN(&c.img, 8, 16, 0x601, 0), 0);
  // One rectangle for each reason to refuse: r4 and r5 differ in width, past ends at 18 in a
  // 16-wide image, neg starts at -2, and flipped has right below left.
  const MRECT r4{0, 0, 4, 4}, r5{0, 0, 5, 4}, past{14, 0, 18, 4}, neg{-2, 0, 2, 4}, flipped{4, 0, 0, 4};
  EXPECT_EQ(VELBROCopyImageROI_WUN(a.img, nullptr, b.img, nullptr), 2);
  EXPECT_EQ(VELBROCopyImageROI_WUN(a.img, &r4, a.img, &r5), 2);
  EXPECT_EQ(VELBROCopyImageROI_WUN(a.img, &r4, a.img, &past), 2);
  EXPECT_EQ(VELBROCopyImageROI_WUN(a.img, &neg, a.img, &r4), 2);
  EXPECT_EQ(VELBROCopyImageROI_WUN(a.img, &flipped, a.img, &flipped), 2);
  EXPECT_EQ(VELBROCopyImage_WUN(a.img, c.img), 2);
  EXPECT_EQ(VELBROCopyImageROI_WUN(nullptr, nullptr, a.img, nullptr), 2);
  // A copy of the record shares a's pixels and is not freed; only its own plane pointer is
  // cleared, so a stays intact.
  ORTL_OFFSCREEN view = *a.img;
  view.planes[2] = nullptr;
  EXPECT_EQ(VELBROCopyImageROI_WUN(&view, nullptr, a.img, nullptr), 2);
  ORTL_OFFSCREEN odd = *a.img, odd2 = *a.img;
  // Both records carry the same code, so the format comparison passes and the refusal is for the
  // unsupported format, with result 3 instead of 2.
  odd.format = odd2.format = 0x101;
  EXPECT_EQ(VELBROCopyImageROI_WUN(&odd, nullptr, &odd2, nullptr), 3);
  // Zero width is not an error, unlike the flipped rectangle: the copy succeeds with nothing to
  // do.
  const MRECT empty{3, 3, 3, 9};
  EXPECT_EQ(VELBROCopyImageROI_WUN(a.img, &empty, a.img, &empty), 0);
}

TEST(ImageBase, PlanarCopyHalvesChromaCorners) {
  Owned s, d;
  ASSERT_EQ(VELBROCreateImage_WUN(&s.img, 16, 16, 0x601, 0), 0);
  ASSERT_EQ(VELBROCreateImage_WUN(&d.img, 16, 16, 0x601, 0), 0);
  const MInt32 rows[3] = {16, 8, 8}, bytes[3] = {16, 8, 8};
  fillPattern(s.img, 3, rows, bytes);
  std::memset(d.img->planes[0], 0, 16 * 16 + 2 * 8 * 8);
  // Odd corners are halved downwards for chroma: 3 becomes 1 and 9 becomes 4, a run of three
  // samples starting at source column and row 1.
  const MRECT sr{3, 3, 9, 9}, dr{0, 0, 6, 6};
  ASSERT_EQ(VELBROCopyImageROI_WUN(d.img, &dr, s.img, &sr), 0);
  for (int p = 1; p <= 2; ++p)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(d.img->planes[p][r * d.img->pitch[p] + c],
                  s.img->planes[p][(r + 1) * s.img->pitch[p] + c + 1]);
  // Luma keeps the exact odd corner; only chroma is rounded.
  EXPECT_EQ(d.img->planes[0][0], s.img->planes[0][3 * 16 + 3]);
  EXPECT_EQ(d.img->planes[1][3], 0);  // chroma column 3 is outside the 3-sample run
}

TEST(ImageBase, CloneAndCropKeepContent) {
  Owned s;
  ASSERT_EQ(VELBROCreateImage_WUN(&s.img, 20, 12, 0x801, 0), 0);
  const MInt32 rows[3] = {12, 6, 0}, bytes[3] = {20, 20, 0};
  fillPattern(s.img, 2, rows, bytes);

  Owned c;
  ASSERT_EQ(VELBROCloneImage_WUN(&c.img, s.img, 0), 0);
  for (int r = 0; r < 12; ++r)
    EXPECT_EQ(0, std::memcmp(c.img->planes[0] + r * c.img->pitch[0], s.img->planes[0] + r * s.img->pitch[0], 20));

  Owned roi;
  const MRECT rr{4, 2, 12, 10};
  ASSERT_EQ(VELBROCloneImageROI_WUN(&roi.img, s.img, &rr, 0), 0);
  EXPECT_EQ(roi.img->width, 8);
  // Luma corner (4, 2) maps to chroma row 1 and pair 2, which starts at byte 4.
  EXPECT_EQ(roi.img->planes[1][0], s.img->planes[1][1 * s.img->pitch[1] + 4]);

  // Full-size crop: nothing changes.
  ORTL_OFFSCREEN before = *c.img;
  const MRECT full{0, 0, 20, 12};
  ASSERT_EQ(VELBROCropImage_WUN(c.img, &full), 0);
  // Comparing the whole record also proves that plane pointers and pitches stayed the same, not
  // only the size.
  EXPECT_EQ(0, std::memcmp(&before, c.img, sizeof(before)));
  // Smaller crop: the rectangle moves to the start of each plane.
  const MRECT part{6, 4, 15, 10};
  ASSERT_EQ(VELBROCropImage_WUN(c.img, &part), 0);
  EXPECT_EQ(c.img->width, 9);
  EXPECT_EQ(c.img->height, 6);
  // The pitch is recomputed for the new width, 9 rounded up to 12, so rows are packed closer
  // together within the old block.
  EXPECT_EQ(c.img->pitch[0], 12);
  // The crop reuses the existing memory; no new block is allocated for the smaller picture.
  EXPECT_EQ(c.img->planes[0], before.planes[0]);
  for (int r = 0; r < 6; ++r)
    for (int x = 0; x < 9; ++x)
      ASSERT_EQ(c.img->planes[0][r * 12 + x], s.img->planes[0][(r + 4) * s.img->pitch[0] + x + 6]);
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 9; ++x)
      ASSERT_EQ(c.img->planes[1][r * 12 + x], s.img->planes[1][(r + 2) * s.img->pitch[1] + x + 6]);
  // The image is now 9 x 6, and the rectangle is judged against that current size.
  const MRECT outside{0, 0, 30, 2};
  EXPECT_EQ(VELBROCropImage_WUN(c.img, &outside), 2);
  EXPECT_EQ(VELBROCloneImage_WUN(&roi.img, nullptr, 0), 2);
  EXPECT_EQ(VELBROCloneImageROI_WUN(&roi.img, s.img, nullptr, 0), 2);
}

TEST(ImageBase, OddRectCopyStaysInsideChroma) {
  for (MUInt32 f : {0x601u, 0x603u, 0x801u, 0x802u, 0x501u, 0x503u}) {
    Owned s, d;
    ASSERT_EQ(VELBROCreateImage_WUN(&s.img, 15, 9, f, 0), 0);
    ASSERT_EQ(VELBROCreateImage_WUN(&d.img, 15, 9, f, 0), 0);
    for (MInt32 dx : {0, 1})
      for (MInt32 sx : {0, 1}) {
        // The four pairs of dx and sx mix even and odd left edges on both sides. The largest right
        // edge is 15, exactly the image width, so the last half-covered chroma column is reached.
        // Pixel values are not compared; the call must succeed and stay inside the planes.
        const MRECT sr{sx, 1, sx + 14, 9}, dr{dx, 0, dx + 14, 8};
        EXPECT_EQ(VELBROCopyImageROIOddRect_WUN(d.img, &dr, s.img, &sr), 0) << f;
      }
  }
  Owned y;
  ASSERT_EQ(VELBROCreateImage_WUN(&y.img, 8, 8, 0x505, 0), 0);
  // 0x505 can be created but has no odd-rectangle copy, so the result is 3.
  EXPECT_EQ(VELBROCopyImageROIOddRect_WUN(y.img, nullptr, y.img, nullptr), 3);
}

TEST(ImageBase, SetImageMakesAView) {
  MUInt8 buf[64];
  // Luma needs 8 x 4 = 32 bytes and each chroma plane 4 x 2 = 8, so the three areas lie inside buf
  // without overlapping.
  MUInt8* planes[3] = {buf, buf + 32, buf + 48};
  const MInt32 pitches[3] = {8, 4, 4};
  ORTL_OFFSCREEN v{};
  // The record only points at the caller's buffer, so buf must outlive v, and v must not go
  // through the image free.
  EXPECT_EQ(VELBROSetImage_WUN(&v, 8, 4, 0x601, planes, pitches), 0);
  EXPECT_EQ(v.planes[2], buf + 48);
  EXPECT_EQ(v.pitch[1], 4);
  EXPECT_EQ(VELBROSetImage_WUN(nullptr, 8, 4, 0x601, planes, pitches), 2);
}

TEST(ImageBase, ListKeepsOrderAndCursor) {
  Owned s;
  ASSERT_EQ(VELBROCreateImage_WUN(&s.img, 8, 4, 0x701, 0), 0);
  std::memset(s.img->planes[0], 5, 32);
  std::vector<MUInt8> map(32, 9);
  // The list has to start zeroed, since insertion relies on its links and count.
  VELBROImageLink list{};
  ASSERT_EQ(VELBROInsertImageToLink_WUN(&list, s.img, map.data(), 1, 2, 0), 0);
  EXPECT_EQ(list.current, nullptr);  // plain insertion leaves the cursor
  const MRECT r{0, 0, 4, 2};
  ASSERT_EQ(VELBROInsertImageToLinkROI_WUN(&list, s.img, nullptr, &r, 3, 4, 0), 0);
  EXPECT_EQ(list.count, 2);
  VELBROSetCurrentImageToFirstOne_WUN(&list);
  ORTL_OFFSCREEN* img = nullptr;
  MInt32 pos[2];
  // Returns 1 and moves the cursor on, so the next call yields the following image. Once past the
  // end it returns 0. The images belong to the list and are not freed here.
  ASSERT_EQ(VELBROGetCurrentImage_WUN(&list, &img, 0, pos), 1);
  EXPECT_EQ(pos[0], 1);
  EXPECT_EQ(img->width, 8);
  ASSERT_EQ(VELBROGetCurrentImage_WUN(&list, &img, 0, pos), 1);
  EXPECT_EQ(img->width, 4);
  EXPECT_EQ(VELBROGetCurrentImage_WUN(&list, &img, 0, pos), 0);
  // The INV getter walks the other way, so the cursor has to be set to the last image first. That
  // one was inserted without a map and yields null; the next yields the 32-byte map of the first.
  VELBROSetCurrentImageToLastOne_WUN(&list);
  MUInt8* m = nullptr;
  ASSERT_EQ(VELBROGetCurrentImageINV_WUN(&list, &img, &m, pos), 1);
  EXPECT_EQ(m, nullptr);
  ASSERT_EQ(VELBROGetCurrentImageINV_WUN(&list, &img, &m, pos), 1);
  EXPECT_EQ(m[31], 9);
  EXPECT_EQ(VELBRORemoveFirstImage_WUN(&list, 0), 0);
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(VELBRORemoveLastImage_WUN(&list, 0), 0);
  // Removing the last remaining image must clear both end pointers, or the next insertion would
  // link to a freed node.
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  EXPECT_EQ(VELBRORemoveLastImage_WUN(&list, 0), 0);
  ASSERT_EQ(VELBROInsertImageToLink_WUN(&list, s.img, nullptr, 0, 0, 0), 0);
  // Releases whatever is still linked, so a list need not be emptied by hand first.
  EXPECT_EQ(VELBROFreeImageLink_WUN(&list, 0), 0);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(VELBROInsertImageToLink_WUN(nullptr, s.img, nullptr, 0, 0, 0), 2);
}

}  // namespace
