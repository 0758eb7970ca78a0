// The GIF reader, LZW decompressor and frame decoder on hand-made streams:
// layout of rows, scaling, interlace, tables, loop and image counts, and a
// table of hostile and truncated streams that must fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/imageio/gif_fixtures.h"

using namespace giftest;

namespace {

// Builds a whole one-image stream. An image of width 0 takes the screen's size, and that must be
// settled before the pixels are made, because an empty pixel list is filled with a 256-colour
// pattern of the image's own size, which may be smaller than the screen.
Bytes onePicture(uint32_t w, uint32_t h, Image im = {}, const char* sig = "GIF89a") {
  Bytes b = header(w, h, 8, sig);
  if (!im.width) {
    im.width = w;
    im.height = h;
  }
  if (im.pixels.empty()) im.pixels = picture(im.width, im.height, 256);
  image(b, im);
  b.push_back(';');
  return b;
}

// Asks for the descriptor of one frame, which also moves the decoder to that frame's data, so the
// tests call it before reading rows. Without rc a failure is dropped here and shows up only in the
// checks that follow.
GifFrameInfo frame(GifDecoder* d, int index, MUInt32* rc = nullptr) {
  GifFrameInfo info{};
  MUInt32 r = GIF_DecodeGetFrameInfo(d, &info, index);
  if (rc) *rc = r;
  return info;
}

}  // namespace

TEST(GifDecoder, RowsOfAThirteenPixelFrameAreSpacedSixteen) {
  Opened g(onePicture(13, 10, {}, "gif89A"));  // the signature's case does not matter
  ASSERT_EQ(g.result, 0u);
  GifFrameInfo info = frame(g.decoder, 0);
  EXPECT_EQ(info.width, 13);
  EXPECT_EQ(info.height, 10);
  // Rows start at multiples of 4 bytes: 13 columns round up to 16. The 0xEE filling shows whether
  // the three spare bytes of a row were written.
  std::vector<uint8_t> buf(16 * 10 + 8, 0xEE);
  MUInt32 first = 99, count = 0;
  ASSERT_EQ(GIF_DecodeScanLines(g.decoder, buf.data(), 10, &first, &count), 0u);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(count, 10u);
  for (uint32_t y = 0; y < 10; y++) {
    for (uint32_t x = 0; x < 13; x++) ASSERT_EQ(buf[y * 16 + x], pattern(x, y, 256)) << x << "," << y;
    for (uint32_t x = 13; x < 16; x++) ASSERT_EQ(buf[y * 16 + x], 0xEE);  // padding untouched
  }
}

TEST(GifDecoder, StripsSubBlocksAndCodeSizes) {
  struct Case {
    uint32_t minSize, blockSize, lines;
  } cases[] = {{8, 255, 1}, {8, 1, 3}, {8, 3, 7}, {2, 5, 2}, {4, 17, 64}, {7, 254, 5}};
  // The strip heights divide the 21 rows differently: 1 goes row by row, 5 leaves a last strip of
  // one row, and 64 asks for more than the frame has.
  for (const Case& c : cases) {
    Image im;
    im.minSize = c.minSize;
    im.blockSize = c.blockSize;  // a sub-block of 1 or 3 bytes ends inside a code
    im.width = 37;
    im.height = 21;
    // Pixel values stay below 1 << minSize, so that each one is a root code of the table: a
    // minimum size of 2 allows 0 to 3.
    im.pixels = picture(37, 21, 1u << c.minSize);
    Opened g(onePicture(37, 21, im));
    ASSERT_EQ(g.result, 0u);
    frame(g.decoder, 0);
    std::vector<uint8_t> got;
    ASSERT_TRUE(decodeFrame(g.decoder, 37, 21, &got, c.lines)) << c.minSize << " " << c.blockSize;
    EXPECT_EQ(got, im.pixels) << c.minSize << " " << c.blockSize;
  }
}

// Codes of every minimum size, 1 (two colours) included, through a table
// that grows, widens and is cleared when full: the frame is the pixels.
TEST(GifDecoder, EveryMinimumCodeSizeDecodesItsPixels) {
  struct Case {
    uint32_t minSize, w, h;
  } cases[] = {{1, 8, 8}, {1, 61, 47}, {1, 300, 200}, {2, 61, 47}, {3, 40, 30}, {8, 97, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minSize << " " << c.w << "x" << c.h);
    const std::vector<uint8_t> px = mixedPicture(c.w, c.h, 1u << c.minSize);
    Opened g(encodedPicture(c.w, c.h, c.minSize, px));
    ASSERT_EQ(g.result, 0u);
    frame(g.decoder, 0);
    std::vector<uint8_t> got;
    // Strips of 7 rows do not divide most of these heights: 47 rows make six strips and a rest of
    // 5, so the decompressor has to keep its state between calls.
    ASSERT_TRUE(decodeFrame(g.decoder, c.w, c.h, &got, 7));
    EXPECT_EQ(got, px);
  }
}

TEST(GifDecoder, CodesWidenFromNineBitsAndStopAtTwelve) {
  // A long run of one index makes strings of growing length, so the table
  // fills and the codes widen through 10, 11 and 12 bits; the encoder here is
  // the plain LZW one, written in the test.
  std::vector<uint8_t> px;
  // Each index comes three times in a row and the sequence repeats after 768 pixels. The 300000
  // pixels are the 600 x 500 of the frame written below.
  for (uint32_t i = 0; i < 300000; i++) px.push_back(uint8_t((i / 3) % 256));
  BitPacker p;
  // With 8-bit roots, 256 is the clear code and 257 the end code, so the first free table code is
  // 258. The stream opens with a clear in 9 bits.
  p.put(256, 9);
  std::map<std::pair<int, int>, int> dict;
  int nextFree = 258, width = 9, prefix = px[0];
  for (size_t i = 1; i < px.size(); i++) {
    auto key = std::make_pair(prefix, int(px[i]));
    auto it = dict.find(key);
    if (it != dict.end()) {
      // The string is known with this pixel added, so it only grows; nothing is written until a
      // pixel comes that no table entry covers.
      prefix = it->second;
      continue;
    }
    // The code goes out in the present width before the new entry can widen it. Swapping the two
    // steps would put the decoder out of step by one code.
    p.put(uint32_t(prefix), uint32_t(width));
    if (nextFree < 4096) {
      dict[key] = nextFree++;
      // The decoder adds each entry one code later than the encoder, hence the greater-than.
      // Handing out 511 makes nextFree 512 and the width stays 9; handing out 512 makes it 513 and
      // the next code has 10 bits. At 12 the width stops.
      if (nextFree > (1 << width) && width < 12) width++;
    } else {
      // Codes 258 to 4095 are used up. The clear itself still has 12 bits, and after it both sides
      // start again with an empty table and 9-bit codes.
      p.put(256, 12);
      dict.clear();
      nextFree = 258;
      width = 9;
    }
    // The pixel that ended the string was not coded with it, so it begins the next one, after a
    // clear as well.
    prefix = px[i];
  }
  // The loop writes a string only when a later pixel breaks it, so the last one is still pending
  // here and must go out before the end code.
  p.put(uint32_t(prefix), uint32_t(width));
  p.put(257, uint32_t(width));
  Bytes b = header(600, 500, 8);
  // The descriptor holds little-endian numbers: 0x58, 2 is 0x0258 = 600 wide and 0xF4, 1 is 0x01F4
  // = 500 high. No flags follow, then the minimum code size 8.
  b.insert(b.end(), {',', 0, 0, 0, 0, 0x58, 2, 0xF4, 1, 0, 8});
  subBlocks(b, p.finish());
  b.push_back(';');
  Opened g(b);
  ASSERT_EQ(g.result, 0u);
  frame(g.decoder, 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(decodeFrame(g.decoder, 600, 500, &got, 33));
  EXPECT_EQ(got, px);
}

TEST(GifDecoder, FullTableWithoutClearGoesOnFrozen) {
  // 3839 codes fill the table; 2000 more follow without a clear code.
  std::vector<uint8_t> px = picture(97, 60, 256);
  Bytes b = header(97, 60, 8);
  b.insert(b.end(), {',', 0, 0, 0, 0, 97, 0, 60, 0, 0, 8});
  // The free codes 258 to 4095 are 3838 entries, and the first code after a clear adds none, which
  // makes the 3839 codes above. From then on codes stay 12 bits wide and the table must keep its
  // entries unchanged.
  subBlocks(b, lzwDeferred(px));
  b.push_back(';');
  Opened g(b);
  frame(g.decoder, 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(decodeFrame(g.decoder, 97, 60, &got, 60));
  EXPECT_EQ(got, px);
}

TEST(GifDecoder, EarlyEndCodeGivesIndexZeroRows) {
  Image im;
  im.width = 8;
  im.height = 4;
  im.pixels = picture(8, 2, 256);  // half the pixels, then the end code
  Opened g(onePicture(8, 4, im));
  frame(g.decoder, 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(decodeFrame(g.decoder, 8, 4, &got, 4));
  std::vector<uint8_t> want = picture(8, 2, 256);
  // Two coded rows of 8 give 16 indexes; the other 16 of the 8 x 4 frame must come out as 0 and
  // not as an error.
  want.resize(32, 0);
  EXPECT_EQ(got, want);
}

TEST(GifDecoder, OutputSizeOnlyShrinks) {
  Image small;
  small.width = 10;
  small.height = 10;
  Opened g(onePicture(400, 300, small));
  MUInt32 w = 800, h = 600;
  // Width and height are read as the wish and written back as the size granted. Twice the 400 x
  // 300 screen is cut back to the screen itself.
  ASSERT_EQ(GIF_DecodeSetDimension(g.decoder, &w, &h), 0u);
  EXPECT_EQ(w, 400u);
  EXPECT_EQ(h, 300u);
  // The smaller ratio rules both sides, which keeps the proportions: 100 / 400 = 0.25 beats 300 /
  // 300 = 1, so the height becomes 300 x 0.25 = 75.
  w = 100;
  h = 300;
  ASSERT_EQ(GIF_DecodeSetDimension(g.decoder, &w, &h), 0u);
  EXPECT_EQ(w, 100u);
  EXPECT_EQ(h, 75u);
  // The reader still stands before frame 0 after the size was chosen.
  GifFrameInfo info = frame(g.decoder, 0);
  EXPECT_EQ(info.width, 3);  // 10 x 0.25 rounded
}

TEST(GifDecoder, HalfScaleSamplesEveryOtherRow) {
  Opened g(onePicture(10, 10));
  MUInt32 w = 5, h = 5;
  ASSERT_EQ(GIF_DecodeSetDimension(g.decoder, &w, &h), 0u);
  GifFrameInfo info = frame(g.decoder, 0);
  EXPECT_EQ(info.height, 5);
  uint8_t row[32];
  for (uint32_t out = 0; out < 5; out++) {
    MUInt32 first = 0, count = 0;
    // Five rows are asked for, yet a scaled call hands over one, so the 32-byte buffer suffices.
    // Output row n must be source row 2n, and its column x source column 2x: row 3 starts with the
    // pixel at (0, 6).
    ASSERT_EQ(GIF_DecodeScanLines(g.decoder, row, 5, &first, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(first, out);
    for (uint32_t x = 0; x < 5; x++) EXPECT_EQ(row[x], pattern(2 * x, 2 * out, 256));
  }
  // The count starts at 9 to prove that the failing call writes 0 into it.
  MUInt32 first = 0, count = 9;
  EXPECT_EQ(GIF_DecodeScanLines(g.decoder, row, 1, &first, &count), 1u);  // past the scaled height
  EXPECT_EQ(count, 0u);
}

TEST(GifDecoder, InterlacedRowsComeInPassOrder) {
  // The passes take rows from 0 in steps of 8, from 4 in steps of 8, from 2 in steps of 4 and from
  // 1 in steps of 2. With 5 rows that is 0, then 4, then 2, then 1 and 3; with 2 rows the middle
  // passes are empty.
  struct Case {
    uint32_t height;
    std::vector<uint32_t> order;
  } cases[] = {{2, {0, 1}}, {5, {0, 4, 2, 1, 3}}, {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}}};
  for (const Case& c : cases) {
    // The pixels are stored in pass order, as an interlaced file holds them. The row numbers
    // reported by the decoder must put them back, so the result is compared with the plain
    // picture.
    std::vector<uint8_t> stored;
    for (uint32_t y : interlaceOrder(c.height))
      for (uint32_t x = 0; x < 6; x++) stored.push_back(pattern(x, y, 256));
    Image im;
    im.width = 6;
    im.height = c.height;
    im.interlace = true;
    im.pixels = stored;
    Opened g(onePicture(6, c.height, im));
    frame(g.decoder, 0);
    std::vector<uint8_t> got;
    std::vector<uint32_t> order;
    ASSERT_TRUE(decodeFrame(g.decoder, 6, c.height, &got, 4, &order));
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(got, picture(6, c.height, 256));
  }
}

TEST(GifDecoder, FramesTablesOffsetsAndControl) {
  Bytes b = header(40, 30, 2);
  netscape(b, 0);
  comment(b, 9000);  // longer than the window: skipped across refills
  // The control block belongs to the next image alone: index 3 is transparent, the delay is 25 and
  // the disposal 2. The two later images must not inherit these values.
  gce(b, true, 3, 25, 2);
  Image a;
  a.width = 40;
  a.height = 30;
  a.minSize = 2;
  a.pixels = picture(40, 30, 4);
  image(b, a);
  Image c;
  c.left = 5;
  c.top = 7;
  c.width = 9;
  c.height = 4;
  // Four bits give a local table of 16 colours, which replaces the 4-colour global one for this
  // image only.
  c.localBits = 4;
  c.minSize = 4;
  c.pixels = picture(9, 4, 16);
  image(b, c);  // no graphic control: not transparent
  comment(b, 300);
  image(b, a);
  b.push_back(';');
  Opened g(b);
  ASSERT_EQ(g.result, 0u);

  MUInt32 rc = 0;
  // Starting with frame 1 makes the decoder step over the pixel data of frame 0 by its sub-blocks.
  GifFrameInfo f1 = frame(g.decoder, 1, &rc);  // frame 0 is passed undecoded
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(f1.left, 5);
  EXPECT_EQ(f1.top, 7);
  EXPECT_EQ(f1.transparent, 0u);
  EXPECT_TRUE(f1.localTableFlag);
  MUInt32 size = 0;
  uint8_t pal[1024] = {};
  ASSERT_EQ(GIF_DecodeGetColorTab(g.decoder, pal, &size), 0u);
  // The table comes back with 4 bytes per colour: 16 local colours are 64 bytes, while the 4
  // global ones are 16.
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(pal[4 * 9 + 0], 63);   // B of (9, 246, 63)
  EXPECT_EQ(pal[4 * 9 + 2], 9);    // R
  std::vector<uint8_t> got;
  ASSERT_TRUE(decodeFrame(g.decoder, 9, 4, &got, 2));
  EXPECT_EQ(got, c.pixels);

  // Going back to a lower index means starting over from the first frame, whose control block must
  // then be found again.
  GifFrameInfo f0 = frame(g.decoder, 0, &rc);  // back to the first frame
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(f0.transparent, 1u);
  EXPECT_EQ(f0.transIndex, 3);
  EXPECT_EQ(f0.delay, 25);
  EXPECT_EQ(f0.disposal, 2u);
  ASSERT_EQ(GIF_DecodeGetColorTab(g.decoder, pal, &size), 0u);
  EXPECT_EQ(size, 16u);
  ASSERT_TRUE(decodeFrame(g.decoder, 40, 30, &got, 7));
  EXPECT_EQ(got, a.pixels);
  frame(g.decoder, 2, &rc);
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(GIF_DecodeGetColorTab(g.decoder, pal, &size), 0u);
  EXPECT_EQ(size, 16u);  // the global table is in force again
  frame(g.decoder, 3, &rc);
  // There are three images, so index 3 does not exist and the result is 1.
  EXPECT_EQ(rc, 1u);

  // The decoder has moved the shared stream, and the counting functions read from where it stands,
  // so it is put back to the start before each.
  MStreamSeek(g.stream, MSTREAM_SEEK_BEGIN, 0);
  MUInt32 count = 0;
  EXPECT_EQ(GIF_GetFrameCount(g.stream, &count), 0u);
  EXPECT_EQ(count, 3u);
  MStreamSeek(g.stream, MSTREAM_SEEK_BEGIN, 0);
  MUInt32 info[3] = {9, 9, 9};
  EXPECT_EQ(GIF_GetGifInfo(g.stream, info), 0u);
  EXPECT_EQ(info[0], 0u);
  // The second value tells that a loop block is there, the third holds its count, here 0.
  // Prefilled nines show that each value is written.
  EXPECT_EQ(info[1], 1u);
  EXPECT_EQ(info[2], 0u);
}

// An extension of any label is passed by its sub-blocks: a ',' in its data
// is no image descriptor, the frames are the file's own.
TEST(GifDecoder, ExtensionsOfUnknownLabelsArePassedWhole) {
  // 0x2C is the character ',' that opens an image and 0x00 is the byte that ends a chain of
  // sub-blocks; as labels neither may be taken for its other meaning.
  for (uint8_t label : {uint8_t(0x99), uint8_t(0x2C), uint8_t(0x00)}) {
    SCOPED_TRACE(int(label));
    Bytes b = header(20, 10, 4);
    unknownExtension(b, label);
    const Image a = plainImage(20, 10, 4);
    image(b, a);
    unknownExtension(b, label);
    image(b, a);
    b.push_back(';');
    Opened g(b);
    ASSERT_EQ(g.result, 0u);
    for (int f : {0, 1}) {
      MUInt32 rc = 9;
      GifFrameInfo info = frame(g.decoder, f, &rc);
      ASSERT_EQ(rc, 0u);
      EXPECT_EQ(info.width, 20);
      EXPECT_EQ(info.height, 10);
      std::vector<uint8_t> got;
      ASSERT_TRUE(decodeFrame(g.decoder, 20, 10, &got, 3));
      EXPECT_EQ(got, a.pixels);
    }
    MUInt32 rc = 0;
    frame(g.decoder, 2, &rc);
    EXPECT_EQ(rc, 1u);
  }
}

TEST(GifDecoder, LoopInfoOnlyBeforeTheFirstControlBlock) {
  Bytes b = header(4, 4, 1);
  // The loop block comes after a graphic control here, so neither its presence nor its count of 5
  // may be reported.
  gce(b, false, 0);
  netscape(b, 5);
  b.push_back(';');
  MStream s = MStreamOpenFromMemoryBlock(b.data(), MUInt32(b.size()));
  MUInt32 info[3] = {9, 9, 9};
  EXPECT_EQ(GIF_GetGifInfo(s, info), 0u);
  EXPECT_EQ(info[1], 0u);
  EXPECT_EQ(info[2], 0u);
  MUInt32 w = 0, h = 0, bits = 0;
  // The stream is not rewound after the loop query, and the screen size must still be read
  // correctly.
  EXPECT_EQ(GIF_GetInfoFromFile(s, &w, &h, &bits), 0u);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(bits, 1u);
  MStreamClose(s);
}

TEST(GifDecoder, OneFrameWithoutControlRewindsToItsDescriptor) {
  Opened g(onePicture(6, 3));
  MUInt32 rc = 0;
  // The vain search for a second frame runs to the end of the file, so the request for frame 0
  // that follows has to rewind.
  frame(g.decoder, 1, &rc);
  EXPECT_EQ(rc, 1u);
  GifFrameInfo f = frame(g.decoder, 0, &rc);
  ASSERT_EQ(rc, 0u);
  // 6 signature bytes and 7 of screen description are 13, and 256 colours of 3 bytes are 768. With
  // no control block, the first frame begins right there at its ','.
  EXPECT_EQ(g.decoder->reader->firstFrameOffset, 13u + 768u);
  std::vector<uint8_t> got;
  ASSERT_TRUE(decodeFrame(g.decoder, 6, 3, &got, 3));
  EXPECT_EQ(got, picture(6, 3, 256));
  (void)f;
}

// The graphic-control fields of a frame stay with it when its descriptor is
// asked for again: after the size was taken (whose walk to frame 0 refilled
// the window past the control block here) and on a second read.
TEST(GifDecoder, ControlBlockStaysWithADescriptorAskedAgain) {
  Bytes b = header(6, 3, 8);
  gce(b, true, 5, 12, 2);
  // The comment stands between the control block and the image, so the block's fields must be
  // remembered while 5000 bytes are passed.
  comment(b, 5000);
  Image im;
  im.width = 6;
  im.height = 3;
  im.pixels = picture(6, 3, 256);
  image(b, im);
  b.push_back(';');
  Opened g(b);
  ASSERT_EQ(g.result, 0u);
  MUInt32 w = 0, h = 0;
  ASSERT_EQ(GIF_DecodeSetDimension(g.decoder, &w, &h), 0u);
  for (int ask = 0; ask < 2; ask++) {
    SCOPED_TRACE(ask);
    MUInt32 rc = 1;
    GifFrameInfo f = frame(g.decoder, 0, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(f.transparent, 1u);
    EXPECT_EQ(f.transIndex, 5);
    EXPECT_EQ(f.delay, 12);
    EXPECT_EQ(f.disposal, 2u);
  }
  std::vector<uint8_t> got;
  ASSERT_TRUE(decodeFrame(g.decoder, 6, 3, &got, 2));
  EXPECT_EQ(got, im.pixels);
}

// ---- Hostile and truncated streams ---------------------------------------

namespace {

// Runs a stream through every decoder call a caller makes; the outcome of
// each step.
struct Outcome {
  // A 0 in frameInfo or scan can also mean that the step was not reached, because an earlier one
  // failed.
  MUInt32 init = 0, frameInfo = 0, scan = 0;
};

Outcome drive(const Bytes& bytes) {
  Outcome o;
  Bytes copy = bytes;
  // Bytes 6 to 9 hold the little-endian screen width and height; the length test comes first so
  // that short input is not read past its end.
  const bool emptyScreen = bytes.size() >= 10 && (!(bytes[6] | bytes[7]) || !(bytes[8] | bytes[9]));
  MStream s = MStreamOpenFromMemoryBlock(copy.empty() ? nullptr : copy.data(), MUInt32(copy.size()));
  if (!s) {
    // A mark of its own for a stream that could not be opened, apart from the results the decoder
    // gives.
    o.init = 0xFFFF;
    return o;
  }
  GifDecoder* d = nullptr;
  o.init = GIF_DecodeInit(s, &d);
  if (o.init == 0) {
    MUInt32 w = 64, h = 64;
    MUInt32 sized = GIF_DecodeSetDimension(d, &w, &h);
    if (emptyScreen && sized != 3) o.init = 0xBAD;  // no scale is taken from an empty screen
    GifFrameInfo info{};
    o.frameInfo = GIF_DecodeGetFrameInfo(d, &info, 0);
    if (o.frameInfo == 0) {
      MUInt32 size = 0;
      uint8_t pal[1024];
      GIF_DecodeGetColorTab(d, pal, &size);
      // Four rows are asked for at a time, and the buffer follows the decoder's own frame width. A
      // width of 65535 thus takes 4 x 65536 bytes, not the whole frame.
      std::vector<uint8_t> rows(size_t(GifRowPitch(d->frameWidth)) * 4);
      MUInt32 rowsLeft = info.height;
      // The limit of 64 calls bounds a frame that claims 65535 rows: at most 256 of them are read.
      for (int calls = 0; rowsLeft && calls < 64; calls++) {
        MUInt32 first = 0, count = 0;
        o.scan = GIF_DecodeScanLines(d, rows.data(), 4, &first, &count);
        if (o.scan || !count) break;
        rowsLeft = rowsLeft > count ? rowsLeft - count : 0;
      }
      // Asked for even after a failed or partial scan, so that leaving a frame in the middle is
      // tried too; the result does not matter.
      GIF_DecodeGetFrameInfo(d, &info, 1);
    }
    GIF_DecodeUninit(d);
  }
  MStreamClose(s);
  return o;
}

// Puts data behind the descriptor as it is: the caller supplies the length bytes and the
// terminator, or leaves them out on purpose.
Bytes withData(uint32_t w, uint32_t h, uint8_t minSize, const Bytes& data, bool trailer = true) {
  Bytes b = header(w, h, 8);
  b.insert(b.end(), {',', 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, minSize});
  b.insert(b.end(), data.begin(), data.end());
  if (trailer) b.push_back(';');
  return b;
}

}  // namespace

TEST(GifDecoder, HostileStreams) {
  Bytes good = onePicture(20, 10);
  BitPacker past;  // a code above the next free code
  past.put(256, 9);
  past.put(5, 9);
  // After the clear and the root 5, the next free code is 258, so 300 cannot stand for any string.
  past.put(300, 9);
  Bytes pastData = past.finish();
  BitPacker afterClear;  // a table code straight after a clear
  afterClear.put(256, 9);
  // Straight after a clear only the roots and the two control codes exist; 258 would need a
  // previous string to build on.
  afterClear.put(258, 9);
  Bytes afterClearData = afterClear.finish();
  Bytes hugeFrame = header(16, 16, 8);
  // A 65535 x 65535 frame with one sub-block of two bytes. Read from the lowest bit, 0x00, 0x01
  // gives the 9-bit code 256, a clear, and then the data ends; the rows are expected as zeros,
  // without an error.
  hugeFrame.insert(hugeFrame.end(), {',', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 8, 2, 0x00, 0x01, 0, ';'});
  Bytes zeroScreen = onePicture(20, 10);
  zeroScreen[6] = zeroScreen[7] = 0;
  Bytes longDescriptor = header(8, 8, 8);  // the descriptor runs past the end
  longDescriptor.insert(longDescriptor.end(), {',', 0, 0, 0, 0, 8});
  Bytes noTerminator = withData(4, 4, 8, {}, false);
  {
    Bytes d;
    subBlocks(d, lzwRoots(picture(4, 4, 256), 8), 255, false);
    noTerminator = withData(4, 4, 8, d, false);
  }
  Bytes badGlobal = header(8, 8, 8);
  badGlobal.resize(13 + 100);  // the global table is cut short
  Bytes badLocal = header(8, 8, 0);
  // 0x87 announces a local table of 256 colours, 768 bytes, but three bytes follow. The descriptor
  // is still accepted and the cut is reported by the scan.
  badLocal.insert(badLocal.end(), {',', 0, 0, 0, 0, 8, 0, 8, 0, 0x87, 1, 2, 3});
  Bytes zeroWidth = header(8, 8, 8);
  zeroWidth.insert(zeroWidth.end(), {',', 0, 0, 0, 0, 0, 0, 8, 0, 0, 8, 1, 0, 0, ';'});

  struct Case {
    const char* name;
    Bytes bytes;
    Outcome want;
  } cases[] = {
      {"good", good, {0, 0, 0}},
      {"not a GIF", Bytes{'G', 'I', 'F', '8', '8', 'a', 0, 0, 0, 0, 0, 0, 0}, {3, 0, 0}},
      {"short header", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0}, {3, 0, 0}},
      {"empty", Bytes{}, {0x1006, 0, 0}},
      {"global table cut", badGlobal, {4, 0, 0}},
      {"zero screen", zeroScreen, {0, 0, 0}},
      {"descriptor cut", longDescriptor, {0, 1, 0}},
      {"zero width", zeroWidth, {0, 1, 0}},
      {"code past the table", withData(20, 10, 8, [&] { Bytes d; subBlocks(d, pastData); return d; }()), {0, 0, 1}},
      {"table code after clear", withData(20, 10, 8, [&] { Bytes d; subBlocks(d, afterClearData); return d; }()), {0, 0, 1}},
      {"code size 0", withData(4, 4, 0, {1, 0, 0}), {0, 0, 1}},
      {"code size 9", withData(4, 4, 9, {1, 0, 0}), {0, 0, 1}},
      {"code size 12", withData(4, 4, 12, {1, 0, 0}), {0, 0, 1}},
      {"empty first sub-block", withData(4, 4, 8, {0}), {0, 0, 1}},
      {"no data at all", withData(4, 4, 8, {}, false), {0, 0, 1}},
      {"missing terminator", noTerminator, {0, 0, 0}},
      {"sub-block longer than the data", withData(4, 4, 8, {200, 0x00, 0x01}), {0, 0, 1}},
      {"huge frame, tiny data", hugeFrame, {0, 0, 0}},
      {"local table cut", badLocal, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    Outcome o = drive(c.bytes);
    EXPECT_EQ(o.init, c.want.init) << c.name;
    EXPECT_EQ(o.frameInfo, c.want.frameInfo) << c.name;
    EXPECT_EQ(o.scan, c.want.scan) << c.name;
  }
}

TEST(GifDecoder, EveryPrefixFailsCleanly) {
  Bytes b = header(30, 20, 4);
  netscape(b, 2);
  comment(b, 600);
  gce(b, true, 1);
  Image a;
  a.width = 30;
  a.height = 20;
  a.minSize = 4;
  a.blockSize = 7;
  a.pixels = picture(30, 20, 16);
  image(b, a);
  Image c = a;
  c.interlace = true;
  c.localBits = 3;
  c.minSize = 3;
  c.pixels = picture(30, 20, 8);
  image(b, c);
  b.push_back(';');
  // Results of the cut streams are not compared, since they depend on where the cut falls; each
  // call just has to return. The complete stream must then scan without an error.
  for (size_t n = 0; n <= b.size(); n++) drive(Bytes(b.begin(), b.begin() + long(n)));
  EXPECT_EQ(drive(b).scan, 0u);
}
