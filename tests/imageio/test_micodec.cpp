// Decoder and encoder objects: rotation and output size, wrapper mode for
// GIF with NewColorIDs, palette expansion without a palette, a panned view
// decoding only what it uncovers, raw bitmaps, and the loads over them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "imageio/gif_decode.h"
#include "imageio/micodec.h"
#include "tests/imageio/codec_fixtures.h"
#include "tests/imageio/gif_fixtures.h"

using namespace codecfix;

namespace {

// The registry expects a factory with an untyped output, so this adapts the typed one. Starting
// from null means the caller's pointer is defined even if creation writes nothing.
MRESULT gifCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponent* c = nullptr;
  const MUInt32 r = MDecoder_GIFCreate(zeko, &c);
  *out = c;
  return MRESULT(r);
}

struct Mem {
  std::vector<MUInt8> bytes;
  MStream s;
  explicit Mem(std::vector<MUInt8> b) : bytes(std::move(b)) {
    // The stream is opened over the member, not the parameter, whose contents have been moved
    // away. The destructor closes it before the vector is freed.
    s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
  }
  ~Mem() { MStreamClose(s); }
};

class Objects : public ::testing::Test {
 protected:
  Manager m;
  ZEKO_HANDLE z() { return m.zeko; }
};

// Covers an encoder's whole life: a null stream is refused with 3, the quality reads 80 although
// nothing set it, all 32 rows go in with one call, and the stream's bytes are collected after the
// encoder is destroyed. Loading them back checks that they decode, not that the pixels match.
TEST_F(Objects, EncoderObject) {
  MIEnc* e = nullptr;
  EXPECT_EQ(MIEnc_CreateEx(z(), nullptr, 2, 16, 16, kI420, &e), 3u);
  Bitmap image(kI420, 48, 32);
  Paint(&image.bm, 3);
  MStream out = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_EQ(MIEnc_Create(z(), out, IMG_FILE_JPEG, 48, 32, kI420, &e), 0u);
  MUInt32 q = 0;
  EXPECT_EQ(MIEnc_GetProp(e, MCODEC_PROP_QUALITY, &q, 4), 0u);
  EXPECT_EQ(q, 80u);
  const MUInt8* const planes[3] = {image.bm.plane[0], image.bm.plane[1], image.bm.plane[2]};
  MInt32 lines = 32;
  EXPECT_EQ(MIEnc_Scanlines(e, planes, image.bm.pitch, &lines), 0u);
  EXPECT_EQ(MIEnc_Destroy(e), 0u);
  EXPECT_EQ(MIEnc_Destroy(nullptr), 2u);
  std::vector<MUInt8> bytes = StreamBytes(out);
  MStreamClose(out);
  Bitmap back(kI420, 48, 32);
  EXPECT_EQ(Load(z(), bytes, 2, &back.bm), 0u);
}

TEST_F(Objects, RotationTurnsTheOutput) {
  Mem src(MakeJpeg(z(), kI420, 64, 32));
  MIDec* d = nullptr;
  ASSERT_EQ(MIDec_Create(z(), src.s, 0, &d), 0u);
  MInt32 v = 45;
  // An angle of 45 is refused with 2 and leaves the decoder usable; 90 then swaps the 64x32 output
  // to 32x64.
  EXPECT_EQ(MIDec_SetProp(d, MIDEC_PROP_ROTATION, &v, 4), 2u);
  v = 90;
  ASSERT_EQ(MIDec_SetProp(d, MIDEC_PROP_ROTATION, &v, 4), 0u);
  MInt32 size[2] = {};
  ASSERT_EQ(MIDec_GetProp(d, MCODEC_PROP_OUTPUT_SIZE, size, 8), 0u);
  EXPECT_EQ(size[0], 32);
  EXPECT_EQ(size[1], 64);
  MUInt32 mirror = 3;
  EXPECT_EQ(MIDec_SetProp(d, MIDEC_PROP_MIRROR, &mirror, 4), 2u);
  EXPECT_EQ(MIDec_SetProp(d, MCODEC_PROP_NATIVE_COLOR, &mirror, 4), 3u);
  // A turned I420 output decodes: the source's top-left corner becomes the
  // output's top-right.
  Bitmap turned(kI420, 32, 64), plain(kI420, 64, 32);
  MInt32 first = 0, lines = 64;
  ASSERT_EQ(MIDec_Scanlines(d, turned.bm.plane, turned.bm.pitch, &first, &lines), 0u);
  EXPECT_EQ(lines, 64);
  ASSERT_EQ(Load(z(), src.bytes, 2, &plain.bm), 0u);
  EXPECT_NEAR(turned.bm.plane[0][31], plain.bm.plane[0][0], 12);
  // Under the clockwise turn the source's top row becomes the rightmost column, so its last pixel,
  // column 63, lands in row 63 of column 31. The tolerance of 12 leaves room for the conversion on
  // the turned path.
  EXPECT_NEAR(turned.bm.plane[0][63 * turned.bm.pitch[0] + 31], plain.bm.plane[0][63], 12);
  MIDec_Destroy(d);
}

TEST_F(Objects, ARowCountBeyondTheEndDeliversTheRest) {
  Mem src(MakeJpeg(z(), kI420, 64, 48));
  MIDec* d = nullptr;
  ASSERT_EQ(MIDec_Create(z(), src.s, 0, &d), 0u);
  Bitmap out(kI420, 64, 48);
  // The sum first + lines does not fit in a signed 32-bit integer, so the count has to be limited
  // without forming it. From row 5 of 48, 43 rows remain, and lines returns that number.
  MInt32 first = 5, lines = 0x7FFFFFFF;
  EXPECT_EQ(MIDec_Scanlines(d, out.bm.plane, out.bm.pitch, &first, &lines), 0u);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(lines, 43);
  MIDec_Destroy(d);
}

TEST_F(Objects, RowsFromAnOddRowStayInsideTheCallersChromaRows) {
  Mem src(MakeJpeg(z(), kI420, 64, 40));
  // The decoder's own size (rows copied) and a scaled one (rows converted).
  for (const MInt32 width : {64, 48}) {
    SCOPED_TRACE(width);
    MStreamSeek(src.s, MSTREAM_SEEK_BEGIN, 0);
    // Keeps the 64x40 proportions: a width of 48 gives 40 * 48 / 64 = 30 rows.
    const MInt32 size[2] = {width, 40 * width / 64};
    Bitmap whole(kI420, size[0], size[1]);
    MIDec* d = nullptr;
    ASSERT_EQ(MIDec_Create(z(), src.s, 0, &d), 0u);
    ASSERT_EQ(MIDec_SetProp(d, MCODEC_PROP_OUTPUT_SIZE, size, 8), 0u);
    MInt32 first = 0, lines = size[1];
    ASSERT_EQ(MIDec_Scanlines(d, whole.bm.plane, whole.bm.pitch, &first, &lines), 0u);
    MIDec_Destroy(d);
    // The reference pass has consumed the stream, so it is rewound and a fresh decoder starts
    // directly at row 1, with no rows kept from the earlier pass.
    MStreamSeek(src.s, MSTREAM_SEEK_BEGIN, 0);
    ASSERT_EQ(MIDec_Create(z(), src.s, 0, &d), 0u);
    ASSERT_EQ(MIDec_SetProp(d, MCODEC_PROP_OUTPUT_SIZE, size, 8), 0u);
    // Planes for exactly two rows: rows 1 and 2 touch chroma rows 0 and 1.
    const MInt32 cw = width / 2;
    // At width 64 this is 128 luma bytes and 32 bytes for each chroma plane, with no slack.
    // Writing a chroma row for both rows touched would run past the end of u and v.
    std::vector<MUInt8> y(2 * size_t(width)), u(static_cast<size_t>(cw)), v(static_cast<size_t>(cw));
    MUInt8* planes[3] = {y.data(), u.data(), v.data()};
    MInt32 pitches[3] = {width, cw, cw};
    first = 1;
    lines = 2;
    ASSERT_EQ(MIDec_Scanlines(d, planes, pitches, &first, &lines), 0u);
    EXPECT_EQ(lines, 2);
    // Compares the first delivered row, which is row 1 of the image and so starts one width into
    // the reference plane.
    for (MInt32 x = 0; x < width; ++x) EXPECT_NEAR(y[size_t(x)], whole.bm.plane[0][width + x], 2) << x;
    // Copied rows keep the chroma row the two rows share; converted ones are
    // resampled from a part of the image and only checked to land inside.
    if (width == 64) {
      EXPECT_EQ(std::memcmp(u.data(), whole.bm.plane[1], size_t(cw)), 0);
      EXPECT_EQ(std::memcmp(v.data(), whole.bm.plane[2], size_t(cw)), 0);
    }
    MIDec_Destroy(d);
  }
}

// NV21 rows from an odd row, through the conversion: the one interleaved
// chroma plane gets the chroma rows the caller's rows hold, no more.
TEST_F(Objects, Nv21RowsFromAnOddRowFillTheirOneChromaPlane) {
  Mem src(MakeJpeg(z(), kI420, 64, 40, 7));
  Bitmap whole(kI420, 64, 40);
  ASSERT_EQ(Load(z(), src.bytes, 2, &whole.bm), 0u);
  MIDec* d = nullptr;
  ASSERT_EQ(MIDec_Create(z(), src.s, 0, &d), 0u);
  const MUInt32 colour = kNv21;
  // Asking for NV21 from an I420 picture forces the conversion path instead of a plain row copy.
  ASSERT_EQ(MIDec_SetProp(d, MCODEC_PROP_COLOR, &colour, 4), 0u);
  // Rows 1 to 16 touch chroma rows 0 to 8: the caller's planes hold eight.
  GuardedNv21 rows(64, 16);
  MInt32 first = 1, lines = 16;
  ASSERT_EQ(MIDec_Scanlines(d, rows.bm.plane, rows.bm.pitch, &first, &lines), 0u);
  EXPECT_EQ(lines, 16);
  EXPECT_EQ(Nv21Differs(rows.bm, whole.bm, 16, 8, 1, 0), "");
  // Of the nine chroma rows touched only eight have room, so a ninth one written would show up in
  // the guard bytes.
  EXPECT_TRUE(rows.guardIntact());
  MIDec_Destroy(d);
}

TEST_F(Objects, GifInWrapperModeSpeaksNewColorIds) {
  ZEKO_RegisterEx(z(), MCODEC_ID_GIF_DECODER, MCODEC_CLASS_DECODER, 3, 3, gifCreate);
  giftest::Bytes gif = giftest::header(8, 4, 8);
  giftest::Image im;
  im.width = 8;
  im.height = 4;
  im.pixels = giftest::picture(8, 4, 256);
  giftest::image(gif, im);
  gif.push_back(';');
  Mem src(gif);
  MCodecHandle* h = nullptr;
  ASSERT_EQ(MCodec_DecodeCreate(z(), src.s, 0, &h), 0u);
  // The codec handle gives the id in the old numbering, as the reference. The stream is then
  // rewound so that the decoder object parses the same GIF from its start.
  MUInt32 old = 0;
  MCodec_GetProp(h, MCODEC_PROP_COLOR, &old, 4);
  MCodec_Destroy(h);
  MIDec* d = nullptr;
  MStreamSeek(src.s, MSTREAM_SEEK_BEGIN, 0);
  ASSERT_EQ(MIDec_Create(z(), src.s, 0, &d), 0u);
  MUInt32 colour = 0;
  ASSERT_EQ(MIDec_GetProp(d, MCODEC_PROP_COLOR, &colour, 4), 0u);
  EXPECT_EQ(colour, MdUtilsOldColorID2New(old));
  // Without this check the comparison above would also pass if the conversion returned its
  // argument unchanged.
  EXPECT_NE(colour, old);
  // No region has been set, so the decoder must answer with its default, the whole 8x4 screen.
  __tag_rect region{};
  ASSERT_EQ(MIDec_GetProp(d, MCODEC_PROP_ZOOM_REGION, &region, 16), 0u);
  EXPECT_EQ(region.right, 8);
  EXPECT_EQ(region.bottom, 4);
  MIDec_Destroy(d);
}

// A GIF loads through the decoder objects as through the codec handle (whose
// load gif2rgb and ImageMagick check): the frame record is read before the
// rows, and a frame smaller than the screen lands at its offset.
TEST_F(Objects, GifLoadsThroughTheObjectsAsThroughTheHandle) {
  ZEKO_RegisterEx(z(), MCODEC_ID_GIF_DECODER, MCODEC_CLASS_DECODER, 3, 3, gifCreate);
  struct Case {
    const char* what;
    MUInt32 left, top, width, height;
    bool interlace;
  } cases[] = {{"whole screen", 0, 0, 24, 10, false},
               {"offset frame", 3, 2, 12, 5, false},
               {"interlaced offset frame", 5, 1, 16, 9, true}};
  for (const Case& c : cases) {
    giftest::Bytes gif = giftest::header(24, 10, 8);
    giftest::Image im;
    im.left = c.left;
    im.top = c.top;
    im.width = c.width;
    im.height = c.height;
    im.interlace = c.interlace;
    im.pixels = giftest::picture(c.width, c.height, 256);
    giftest::image(gif, im);
    gif.push_back(';');
    for (const MUInt32 format : {0x16001777u, 0x16000777u}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << std::hex << format);
      Bitmap viaHandle(format, 24, 10);
      ASSERT_EQ(Load(z(), gif, IMG_FILE_GIF, &viaHandle.bm), 0u);
      // Type 0 leaves the format to be detected from the stream and the other value names it; both
      // must give the same picture. Each load gets its own Mem because loading moves the stream.
      for (const MUInt32 type : {0u, MUInt32(IMG_FILE_GIF)}) {
        Mem src(gif);
        Bitmap viaObjects(format, 24, 10);
        ASSERT_EQ(MdUtilsLoad(z(), src.s, type, &viaObjects.bm), 0u);
        // Rows are compared one at a time over 24 * 3 bytes, so padding at the end of a pitch
        // cannot cause a difference.
        for (int y = 0; y < 10; ++y)
          EXPECT_EQ(std::memcmp(viaObjects.bm.plane[0] + y * viaObjects.bm.pitch[0],
                                viaHandle.bm.plane[0] + y * viaHandle.bm.pitch[0], 24 * 3), 0) << y;
      }
    }
  }
}

TEST_F(Objects, PaletteExpansionNeedsAPalette) {
  ZEKO_RegisterEx(z(), MCODEC_ID_GIF_DECODER, MCODEC_CLASS_DECODER, 3, 3, gifCreate);
  struct Case {
    MUInt32 globalBits;
    bool drawn;
  } cases[] = {{0, false}, {8, true}};
  // With 0 global bits the GIF has no colour table to expand its indices with, so the canvas must
  // stay untouched while the caller still gets the raw indices. With 8 bits the same indices are
  // also drawn.
  for (const Case& c : cases) {
    giftest::Bytes gif = giftest::header(8, 2, c.globalBits);
    giftest::Image im;
    im.width = 8;
    im.height = 2;
    im.pixels = std::vector<uint8_t>(16, 5);
    giftest::image(gif, im);
    gif.push_back(';');
    Mem src(gif);
    MIDec* d = nullptr;
    ASSERT_EQ(MIDec_Create(z(), src.s, 0, &d), 0u);
    MUInt8 frame[32];
    ASSERT_EQ(MIDec_GetProp(d, MCODEC_PROP_GIF_FRAME, frame, 32), 0u);
    // The fill value marks bytes nobody wrote. The canvas over this buffer has a pitch of 8 * 3 =
    // 24, so offset 24 is the first byte of its second row.
    std::vector<MUInt8> pixels(8 * 2 * 3, 0xAB);
    MIDecCanvas canvas = {pixels.data(), 24, 8, 2, 0x16000777};
    ASSERT_EQ(MIDec_SetProp(d, MIDEC_PROP_CANVAS, &canvas, sizeof canvas), 0u);
    MUInt8 row[8];
    MUInt8* planes[3] = {row, nullptr, nullptr};
    MInt32 pitches[3] = {8, 0, 0};
    MInt32 first = 0, lines = 1;
    ASSERT_EQ(MIDec_Scanlines(d, planes, pitches, &first, &lines), 0u);
    EXPECT_EQ(row[0], 5);
    // All three bytes are looked at because a palette colour may itself contain 0xAB; one changed
    // byte is enough to prove drawing.
    EXPECT_EQ(pixels[0] != 0xAB || pixels[1] != 0xAB || pixels[2] != 0xAB, c.drawn) << c.globalBits;
    EXPECT_EQ(pixels[24], 0xAB);  // the second row is not decoded yet
    MIDec_Destroy(d);
  }
}

// A JPEG decoder component in front of a real one that notes the region of
// every decode call.
struct Proxy {
  // The head must stay first: the callbacks and the test cast the component pointer straight to
  // Proxy. The inner component and the list belong to the test, which has to keep both alive while
  // the proxy is in use.
  MCodecComponent head;
  MCodecComponent* inner;
  __tag_rect region;
  std::vector<__tag_rect>* decoded;
  MCodecComponentTable table;
};
// The inner component is passed as the object, not self, because its functions expect their own
// layout.
MUInt32 pxGet(void* self, MUInt32 id, void* b, MInt32 n) {
  MCodecComponent* i = static_cast<Proxy*>(self)->inner;
  return i->table->s_GetProp(i, id, b, n);
}
MUInt32 pxSet(void* self, MUInt32 id, const void* data, MInt32 n) {
  Proxy* p = static_cast<Proxy*>(self);
  // Only the latest region is kept, and pxRows logs that one. The log is right as long as the
  // region is set before the rows it applies to.
  if (id == MCODEC_PROP_SOURCE_REGION) std::memcpy(&p->region, data, sizeof(__tag_rect));
  return p->inner->table->s_SetProp(p->inner, id, data, n);
}
MUInt32 pxRows(void* self, MUInt8* planes[3], MInt32 pitches[3], MInt32* first, MInt32* lines) {
  Proxy* p = static_cast<Proxy*>(self);
  p->decoded->push_back(p->region);
  return p->inner->table->s_DecScanlines(p->inner, planes, pitches, first, lines);
}
// Answering with the JPEG decoder's id makes the proxy pass for a real one.
MUInt32 pxType(void*, MUInt32* id) {
  *id = MCODEC_ID_JPEG_DECODER;
  return 0;
}

TEST_F(Objects, PannedViewDecodesOnlyTheUncoveredColumns) {
  std::vector<MUInt8> jpeg = MakeJpeg(z(), kI420, 256, 64, 6);
  MStream s = MStreamOpenFromMemoryBlock(jpeg.data(), MUInt32(jpeg.size()));
  void* inner = nullptr;
  ASSERT_EQ(MDecoder_OVX2Create(z(), &inner), 0);
  MCodecComponent* in = static_cast<MCodecComponent*>(inner);
  // The test initialises the real decoder itself, since the proxy's table has no s_Init entry and
  // MIDec_CreateWithCodec receives a component that is already set up.
  ASSERT_EQ(in->table->s_Init(in, s), 0u);
  std::vector<__tag_rect> decoded;
  MCodecComponentTable t{};
  t.s_Destroy = MCodecComponentDestroy;
  t.s_GetTypeID = pxType;
  t.s_GetVersionInfo = MCodecComponentVersionInfo;
  t.s_GetProp = pxGet;
  t.s_SetProp = pxSet;
  t.s_DecScanlines = pxRows;
  MCodecComponent* proxy = nullptr;
  ASSERT_EQ(MCodecComponentCreate(z(), sizeof(Proxy), offsetof(Proxy, table), &t, &proxy), 0u);
  // Both pointers have to be set before MIDec_CreateWithCodec, because any property query it makes
  // goes through inner.
  reinterpret_cast<Proxy*>(proxy)->inner = in;
  reinterpret_cast<Proxy*>(proxy)->decoded = &decoded;
  MIDec* d = nullptr;
  ASSERT_EQ(MIDec_CreateWithCodec(z(), 2, proxy, &d), 0u);
  Bitmap whole(kI420, 256, 64);
  ASSERT_EQ(Load(z(), jpeg, 2, &whole.bm), 0u);
  // The views cover columns 0 to 128 and 64 to 192. They share 64 to 128, so the second needs only
  // 128 to 192 decoded.
  for (MInt32 left : {0, 64}) {
    const __tag_rect view = {left, 0, left + 128, 64};
    ASSERT_EQ(MIDec_SetProp(d, MCODEC_PROP_ZOOM_REGION, &view, 16), 0u);
    // The bitmap is new for each view, so the shared columns must come from what the decoder
    // object kept, not from pixels left in the output.
    Bitmap out(kI420, 128, 64);
    MInt32 first = 0, lines = 64;
    ASSERT_EQ(MIDec_Scanlines(d, out.bm.plane, out.bm.pitch, &first, &lines), 0u);
    for (int y = 0; y < 64; ++y)
      ASSERT_EQ(std::memcmp(out.bm.plane[0] + y * out.bm.pitch[0],
                            whole.bm.plane[0] + y * whole.bm.pitch[0] + left, 128), 0)
          << left << "," << y;
    // Chroma has half the resolution, so a view starting at column 64 begins at byte 32 of the V
    // plane and is 64 bytes wide and 32 rows high.
    for (int y = 0; y < 32; ++y)
      ASSERT_EQ(std::memcmp(out.bm.plane[2] + y * out.bm.pitch[2],
                            whole.bm.plane[2] + y * whole.bm.pitch[2] + left / 2, 64), 0);
  }
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].left, 0);
  EXPECT_EQ(decoded[0].right, 128);
  EXPECT_EQ(decoded[1].left, 128);  // only the columns the first view left out
  EXPECT_EQ(decoded[1].right, 192);
  // Torn down from the outside in: the decoder object uses the proxy, the proxy forwards to the
  // inner decoder, and that one reads the stream.
  MIDec_Destroy(d);
  MCodecComponentDestroy(proxy);
  in->table->s_Destroy(in);
  MStreamClose(s);
}

TEST_F(Objects, LoadsThroughTheObjects) {
  std::vector<MUInt8> jpeg = MakeJpeg(z(), kI420, 64, 48, 2);
  Bitmap viaCodec(kI420, 64, 48);
  ASSERT_EQ(Load(z(), jpeg, 2, &viaCodec.bm), 0u);
  Mem src(jpeg);
  // With only the format set, the load picks the size and allocates the planes, which the test
  // then owns and releases with MdBitmapFree.
  MBITMAP bm{};
  bm.pixelFormat = kI420;
  ASSERT_EQ(MdUtilsLoad(z(), src.s, 0, &bm), 0u);
  ASSERT_EQ(bm.width, 64);
  EXPECT_EQ(std::memcmp(bm.plane[0], viaCodec.bm.plane[0], 64 * 48), 0);
  MdBitmapFree(&bm);
  Bitmap half(kI420, 32, 24);
  MStreamSeek(src.s, MSTREAM_SEEK_BEGIN, 0);  // the load leaves the stream where it ends
  EXPECT_EQ(MdUtilsLoad(z(), src.s, IMG_FILE_JPEG, &half.bm), 0u);
  // Pixel (7, 5) of the half-size image covers columns 14 and 15 and rows 10 and 11 of the
  // original, so it is compared with (15, 11). The wide tolerance allows for the averaging.
  EXPECT_NEAR(half.bm.plane[0][5 * half.bm.pitch[0] + 7], viaCodec.bm.plane[0][11 * 64 + 15], 24);
  // 4096 is 0x1000, the type under which MIDec_Create takes a raw bitmap; a load from a stream
  // refuses it with 2.
  EXPECT_EQ(MdUtilsLoad(z(), src.s, 4096, &half.bm), 2u);
  EXPECT_EQ(MdUtilsLoad2(z(), "/nonexistent/a.jpg", 0, &half.bm), 0x1008u);
  EXPECT_EQ(MdUtilsLoad(z(), nullptr, 0, &half.bm), 2u);
}

TEST_F(Objects, RawBitmapsDecodeDirectly) {
  Bitmap image(kI420, 40, 20);
  Paint(&image.bm, 9);
  MIDec* d = nullptr;
  // For type 0x1000 the source argument is the bitmap itself, not a stream, so the image has to
  // outlive the decoder.
  ASSERT_EQ(MIDec_Create(z(), &image.bm, 0x1000, &d), 0u);
  MInt32 size[2] = {};
  ASSERT_EQ(MIDec_GetProp(d, MCODEC_PROP_SIZE, size, 8), 0u);
  EXPECT_EQ(size[0], 40);
  Bitmap out(kI420, 40, 20);
  MInt32 first = 0, lines = 20;
  ASSERT_EQ(MIDec_Scanlines(d, out.bm.plane, out.bm.pitch, &first, &lines), 0u);
  // Whole pitches are compared in one go, which relies on both bitmaps having the same layout.
  EXPECT_EQ(std::memcmp(out.bm.plane[0], image.bm.plane[0], size_t(out.bm.pitch[0]) * 20), 0);
  MIDec_Destroy(d);
  ZEKO_COMPONENT_INFO info{};
  // No test code registered this decoder, yet the manager can still describe it after the object
  // is destroyed.
  EXPECT_EQ(ZEKO_GetComponentInfo(z(), MCODEC_ID_MBITMAP_DECODER, &info), 0);
  EXPECT_EQ(info.subtype, MUInt32(MCODEC_SUB_MBITMAP));
}

}  // namespace
