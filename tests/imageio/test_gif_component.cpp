// The GIF and raw-bitmap decoder components through their operation slots:
// properties, output size, rows clipped to the output, and region copies.
#include <gtest/gtest.h>

#include <cstring>

#include "imageio/gif_decode.h"
#include "tests/imageio/gif_fixtures.h"

using namespace giftest;

namespace {

// Gives each test a manager of its own. Components are local to the test body, so they are
// destroyed before TearDown takes the manager away.
class Components : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZEKO_Create(0, &zeko_), 0); }
  void TearDown() override { ZEKO_Destroy(zeko_); }
  ZEKO_HANDLE zeko_ = nullptr;
};

// Holds the file bytes, the stream over them and the component together. The result of s_Init is
// kept and not checked, so that tests can also use a component that refused its file.
struct Gif {
  Bytes bytes;
  MStream stream = nullptr;
  MCodecComponent* c = nullptr;
  MUInt32 init = 0;
  Gif(ZEKO_HANDLE zeko, Bytes b) : bytes(std::move(b)) {
    stream = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
    EXPECT_EQ(MDecoder_GIFCreate(zeko, &c), 0u);
    init = c->table->s_Init(c, stream);
  }
  ~Gif() {
    // The component was initialised with the stream, so it goes first.
    c->table->s_Destroy(c);
    MStreamClose(stream);
  }
  MUInt32 get(MUInt32 id, void* buf, MInt32 size) { return c->table->s_GetProp(c, id, buf, size); }
  MUInt32 set(MUInt32 id, void* buf, MInt32 size) { return c->table->s_SetProp(c, id, buf, size); }
  // The slot takes three planes and pitches; palette rows use the first. lines goes in as the wish
  // and comes back as the number delivered, first comes back as the row number.
  MUInt32 rows(MUInt8* out, MInt32 pitch, MInt32* first, MInt32* lines) {
    MUInt8* planes[3] = {out, nullptr, nullptr};
    MInt32 pitches[3] = {pitch, 0, 0};
    return c->table->s_DecScanlines(c, planes, pitches, first, lines);
  }
};

// Three images on a 320 x 240 screen: a, wide and a again. Just the first has a control block, and
// just the wide one has a local table, of 16 colours.
Bytes animation(bool loop, uint32_t loopCount) {
  Bytes b = header(320, 240, 8);
  if (loop) netscape(b, loopCount);
  Image a;
  a.width = 13;
  a.height = 4;
  a.pixels = picture(13, 4, 256);
  gce(b, true, 9);
  image(b, a);
  Image wide;  // reaches past the screen's right edge
  // Columns 310 to 329 are wanted, but the screen ends at 319, so 10 of the 20 stay visible.
  wide.left = 310;
  wide.top = 1;
  wide.width = 20;
  wide.height = 2;
  wide.localBits = 4;
  wide.minSize = 4;
  wide.pixels = picture(20, 2, 16);
  image(b, wide);
  image(b, a);
  b.push_back(';');
  return b;
}

}  // namespace

TEST_F(Components, GifProperties) {
  Gif g(zeko_, animation(true, 0));
  ASSERT_EQ(g.init, 0u);
  MUInt32 v = 0, two[2] = {0, 0};
  MUInt32 id = 0;
  EXPECT_EQ(g.c->table->s_GetTypeID(g.c, &id), 0u);
  EXPECT_EQ(id, 0x81001003u);
  EXPECT_EQ(g.get(1, &v, 4), 0u);
  EXPECT_EQ(v, 2u);
  // The buffer size must fit the property: 8 bytes for a 4-byte value give 2.
  EXPECT_EQ(g.get(1, &v, 8), 2u);
  EXPECT_EQ(g.get(0x1002, &v, 4), 3u);
  EXPECT_EQ(g.get(0x1304, &v, 4), 0u);
  // A count of 0 in the file is reported as the largest 32-bit number; a file without a loop block
  // gives 0, as the next test shows.
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(g.get(0x1306, &v, 4), 0u);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(g.get(0x1306, &v, 4), 0u);  // kept, not counted again
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(g.get(0x1008, &v, 4), 0u);
  EXPECT_EQ(v, 25u);
  MUInt32 big[2] = {10000, 10000};
  EXPECT_EQ(g.set(0x1007, big, 8), 0u);
  EXPECT_EQ(big[0], 320u);  // written back: no upscaling
  EXPECT_EQ(big[1], 240u);
  EXPECT_EQ(g.set(2, big, 4), 3u);
  EXPECT_EQ(g.set(0x1007, big, 4), 2u);
  EXPECT_EQ(g.set(0x1305, big, 8), 3u);
  EXPECT_EQ(g.set(0x4444, big, 8), 2u);
  MUInt32 half[2] = {160, 120};
  EXPECT_EQ(g.set(2, half, 8), 0u);
  EXPECT_EQ(g.get(0x1007, two, 8), 0u);
  EXPECT_EQ(two[0], 160u);
  // Back to full size, otherwise the rows read below would be scaled by a half.
  MUInt32 full[2] = {320, 240};
  EXPECT_EQ(g.set(0x1007, full, 8), 0u);

  GifFrameInfo f{};
  EXPECT_EQ(g.get(0x1305, &f, 32), 0u);
  EXPECT_EQ(f.transparent, 1u);
  EXPECT_EQ(g.get(0x100E, &v, 4), 0u);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(g.get(0x1000, &v, 4), 0u);
  // 256 colours of 4 bytes each; the local table of the second image gives 16 x 4 = 64 below.
  EXPECT_EQ(v, 1024u);
  MUInt8 pal[1024];
  EXPECT_EQ(g.get(0x1001, pal, 1000), 2u);  // smaller than the palette
  EXPECT_EQ(g.get(0x1001, pal, 1024), 0u);
  MUInt8 out[64 * 4];
  MInt32 first = 0, lines = 2;
  EXPECT_EQ(g.rows(out, 13, &first, &lines), 2u);  // two rows need the 4-byte pitch of 320
  lines = 1;
  ASSERT_EQ(g.rows(out, 13, &first, &lines), 0u);  // one row: any pitch
  EXPECT_EQ(lines, 1);
  lines = 2;
  ASSERT_EQ(g.rows(out, 320, &first, &lines), 0u);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(lines, 2);
  // Reading the transparency between rows leaves the frame where it is.
  EXPECT_EQ(g.get(0x100E, &v, 4), 0u);
  lines = 1;
  ASSERT_EQ(g.rows(out, 320, &first, &lines), 0u);
  EXPECT_EQ(first, 3);
  for (uint32_t x = 0; x < 13; x++) EXPECT_EQ(out[x], pattern(x, 3, 256));

  // Selects the second image by its index, and the next descriptor read delivers it: no control
  // block, so transparent is 0 now.
  v = 1;
  EXPECT_EQ(g.set(0x1301, &v, 4), 0u);
  EXPECT_EQ(g.get(0x1305, &f, 32), 0u);
  EXPECT_EQ(f.transparent, 0u);
  EXPECT_EQ(g.get(0x1000, &v, 4), 0u);
  EXPECT_EQ(v, 64u);
  EXPECT_EQ(g.get(0x1001, pal, 64), 0u);
  std::vector<MUInt8> canvas(2 * 320 + 64, 0xEE);
  lines = 2;
  ASSERT_EQ(g.rows(canvas.data(), 320, &first, &lines), 0u);
  EXPECT_EQ(lines, 2);
  for (uint32_t x = 0; x < 10; x++) EXPECT_EQ(canvas[x], pattern(x, 0, 16));
  EXPECT_EQ(canvas[10], 0xEE);  // clipped to the 10 columns left of the screen
  EXPECT_EQ(canvas[320 + 9], pattern(9, 1, 16));
  EXPECT_EQ(canvas[320 + 10], 0xEE);
}

TEST_F(Components, GifWithoutLoopAndScaledRows) {
  Gif g(zeko_, animation(false, 0));
  MUInt32 v = 9;
  EXPECT_EQ(g.get(0x1304, &v, 4), 0u);
  EXPECT_EQ(v, 0u);
  MUInt32 half[2] = {160, 120};
  ASSERT_EQ(g.set(0x1007, half, 8), 0u);
  GifFrameInfo f{};
  ASSERT_EQ(g.get(0x1305, &f, 32), 0u);
  // Half the screen size halves the frame too: 4 rows become 2.
  EXPECT_EQ(f.height, 2);
  MUInt8 out[400];
  MInt32 first = 0, lines = 1;
  ASSERT_EQ(g.rows(out, 160, &first, &lines), 0u);
  EXPECT_EQ(first, 0);
  ASSERT_EQ(g.rows(out, 160, &first, &lines), 0u);
  EXPECT_EQ(first, 1);
  // Output column 3 of row 1 is source column 6 of row 2, the samples being taken two apart.
  EXPECT_EQ(out[3], pattern(6, 2, 256));
  lines = 1;
  EXPECT_EQ(g.rows(out, 160, &first, &lines), 1u);  // past the scaled frame
  EXPECT_EQ(lines, 0);
}

TEST_F(Components, GifRefusesAnEmptyScreenAndUseBeforeInit) {
  // A screen of width 0 makes s_Init return 3. The later calls then give 5, and the destructor
  // still destroys the component.
  Bytes b = header(0, 7, 1);
  b.push_back(';');
  Gif g(zeko_, b);
  EXPECT_EQ(g.init, 3u);
  MUInt32 v;
  EXPECT_EQ(g.get(0x1007, &v, 8), 5u);
  MUInt8 row[4];
  MInt32 first = 0, lines = 1;
  EXPECT_EQ(g.rows(row, 4, &first, &lines), 5u);
}

// ---- Raw bitmap ------------------------------------------------------------

namespace {

// Here s_Init takes the bitmap itself in place of a stream. The tests free its planes before this
// destructor runs, so s_Destroy is called when the pixels are already gone.
struct Raw {
  MCodecComponent* c = nullptr;
  explicit Raw(ZEKO_HANDLE zeko, MBITMAP* b) {
    EXPECT_EQ(MDecoder_MBitmapCreate(zeko, &c), 0u);
    EXPECT_EQ(c->table->s_Init(c, b), 0u);
  }
  ~Raw() { c->table->s_Destroy(c); }
  MUInt32 set(MUInt32 id, const void* d, MInt32 n) { return c->table->s_SetProp(c, id, d, n); }
  MUInt32 get(MUInt32 id, void* d, MInt32 n) { return c->table->s_GetProp(c, id, d, n); }
  MUInt32 decode(MUInt8* planes[3], MInt32 pitches[3]) {
    // Both row values are 0 and the whole region is copied all the same.
    MInt32 first = 0, lines = 0;
    return c->table->s_DecScanlines(c, planes, pitches, &first, &lines);
  }
};

// Fills each plane that exists over its full pitch, padding included, with bytes that differ by
// column, row, plane and seed, so that a shifted copy or a swapped plane shows. Planes 1 and 2 get
// half the rows.
void fillPlanes(MBITMAP* b, MUInt32 seed) {
  for (int k = 0; k < 3; k++) {
    if (!b->plane[k]) continue;
    MInt32 rows = k ? b->height / 2 : b->height;
    for (MInt32 y = 0; y < rows; y++)
      for (MInt32 x = 0; x < b->pitch[k]; x++) b->plane[k][y * b->pitch[k] + x] = MUInt8(x * 3 + y * 7 + k * 50 + seed);
  }
}

}  // namespace

TEST_F(Components, RawBitmapRegionOfI420) {
  MBITMAP b{};
  b.pixelFormat = 0x50000811;
  b.width = 100;
  b.height = 50;
  ASSERT_EQ(MdBitmapAlloc(&b), 0u);
  fillPlanes(&b, 0);
  Raw r(zeko_, &b);
  MUInt32 id = 0;
  r.c->table->s_GetTypeID(r.c, &id);
  EXPECT_EQ(id, 0x81001008u);
  // Left, top, right and bottom, the last two exclusive: 40 x 20 pixels from (10, 10), and in the
  // chroma planes 20 x 10 from (5, 5).
  const MInt32 region[4] = {10, 10, 50, 30};
  ASSERT_EQ(r.set(0x1006, region, 16), 0u);
  // One reaches column 101 of a bitmap 100 wide, the other has its left edge, 40, right of its
  // right edge, 20. Both are refused and the former region stays.
  const MInt32 past[4] = {0, 0, 101, 50}, inverted[4] = {40, 10, 20, 30};
  EXPECT_EQ(r.set(0x1006, past, 16), 2u);
  EXPECT_EQ(r.set(0x1006, inverted, 16), 2u);
  MInt32 kept[4];
  ASSERT_EQ(r.get(0x1006, kept, 16), 0u);
  EXPECT_EQ(kept[2], 50);
  // There is no scaling: a size equal to the bitmap's own is accepted, any other tried here gives
  // 3.
  const MInt32 own[2] = {100, 50}, other[2] = {50, 25};
  EXPECT_EQ(r.set(0x1007, own, 8), 0u);
  EXPECT_EQ(r.set(0x1007, other, 8), 3u);
  // The buffers are larger than the region, and the 0xEE around it must survive the copy.
  std::vector<MUInt8> y(64 * 24, 0xEE), u(32 * 12, 0xEE), v(32 * 12, 0xEE);
  MUInt8* planes[3] = {y.data(), u.data(), v.data()};
  MInt32 pitches[3] = {64, 32, 32};
  ASSERT_EQ(r.decode(planes, pitches), 0u);
  for (MInt32 row = 0; row < 24; row++)
    for (MInt32 x = 0; x < 64; x++) {
      MUInt8 want = row < 20 && x < 40 ? b.plane[0][(row + 10) * b.pitch[0] + x + 10] : 0xEE;
      ASSERT_EQ(y[size_t(row * 64 + x)], want) << row << "," << x;
    }
  for (MInt32 row = 0; row < 12; row++)
    for (MInt32 x = 0; x < 32; x++) {
      ASSERT_EQ(u[size_t(row * 32 + x)], row < 10 && x < 20 ? b.plane[1][(row + 5) * b.pitch[1] + x + 5] : 0xEE);
      ASSERT_EQ(v[size_t(row * 32 + x)], row < 10 && x < 20 ? b.plane[2][(row + 5) * b.pitch[2] + x + 5] : 0xEE);
    }
  MdBitmapFree(&b);
}

TEST_F(Components, RawBitmapRowBytesAndArrays) {
  MBITMAP b{};
  b.pixelFormat = 0x15000454;  // RGB565
  b.width = 7;
  b.height = 6;
  ASSERT_EQ(MdBitmapAlloc(&b), 0u);
  fillPlanes(&b, 1);
  MBITMAP parts[3];
  std::vector<MUInt8> store[3];
  // Each record copies the bitmap's format, width and pitch, but has two rows and memory of its
  // own, filled with 0x10, 0x20 or 0x30.
  for (int i = 0; i < 3; i++) {
    parts[i] = b;
    parts[i].height = 2;
    store[i].assign(size_t(b.pitch[0]) * 2, MUInt8(0x10 * (i + 1)));
    parts[i].plane[0] = store[i].data();
  }
  Raw r(zeko_, &b);
  const MInt32 region[4] = {1, 1, 4, 5};  // odd width 3: (16 x 3 + 31) / 32 x 4 = 8 bytes
  ASSERT_EQ(r.set(0x1006, region, 16), 0u);
  std::vector<MUInt8> out(16 * 5, 0xEE);
  MUInt8* planes[3] = {out.data(), nullptr, nullptr};
  MInt32 pitches[3] = {16, 0, 0};
  ASSERT_EQ(r.decode(planes, pitches), 0u);
  for (MInt32 row = 0; row < 4; row++) {
    // The region begins at column 1, which is 2 bytes into the row. The 8 bytes copied are more
    // than the 6 of three pixels, because the row length is rounded up to 4.
    for (MInt32 x = 0; x < 8; x++) EXPECT_EQ(out[size_t(row * 16 + x)], b.plane[0][(row + 1) * b.pitch[0] + 2 + x]);
    EXPECT_EQ(out[size_t(row * 16 + 8)], 0xEE);
  }
  // Arrays: only records that tile the bitmap are taken.
  MBITMAP wrong[3] = {parts[0], parts[1], parts[2]};
  wrong[1].width = 6;
  EXPECT_EQ(r.set(0x1901, wrong, sizeof wrong), 2u);
  EXPECT_EQ(r.set(0x1901, parts, sizeof(MBITMAP) * 2), 2u);  // 2 x 2 rows are not 6
  // Four bytes too many: the size has to be a whole number of records.
  EXPECT_EQ(r.set(0x1901, parts, sizeof(MBITMAP) + 4), 2u);
  // Once taken, the records replace the bitmap's own plane as the source, while the region set
  // before stays in force.
  ASSERT_EQ(r.set(0x1901, parts, sizeof parts), 0u);
  std::fill(out.begin(), out.end(), 0xEE);
  ASSERT_EQ(r.decode(planes, pitches), 0u);
  const MUInt8 want[4] = {0x10, 0x20, 0x20, 0x30};  // rows 1..4 from records 0, 1, 1, 2
  for (MInt32 row = 0; row < 4; row++) EXPECT_EQ(out[size_t(row * 16)], want[row]) << row;
  MdBitmapFree(&b);
}
