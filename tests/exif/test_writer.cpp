// The writer: the block's figures and layout, the write rules, refusals, and
// read-write-read of every written tag over hand-made models.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "tests/exif/reader_cases.h"
#include "tests/exif/stream_fixture.h"

using namespace exiftest;

namespace {

// One 12-byte IFD entry as it stands in the block. `field` is kept raw: it is the value itself
// when that fits four bytes, else an offset from the start of the TIFF data.
struct Entry {
  uint16_t tag, type;
  uint32_t count;
  uint32_t field;  // value field as a little-endian u32
};

// Walks the TIFF structure of a block; every IFD must lie inside the APP1.
struct Walk {
  uint32_t app1Length = 0;  // segment length field
  uint32_t ifd0 = 0, ifd1 = 0;
  std::vector<Entry> ifd0Entries, ifd1Entries;
  // Points into the bytes given to walk(), without a copy. The Walk is valid only as long as that
  // block lives and isn't reassigned.
  const uint8_t* tiff = nullptr;
  size_t tiffSize = 0;

  // Reads the IFD at `off`, an offset from the TIFF start. An IFD takes 2 bytes for its count, 12
  // for an entry and 4 for the next pointer. If it doesn't fit, the check fails, an empty list
  // comes back and `next` isn't touched, so the walk never reads past the segment.
  std::vector<Entry> ifdAt(uint32_t off, uint32_t* next = nullptr) const {
    std::vector<Entry> v;
    EXPECT_LE(off + 2u, tiffSize);
    if (off + 2u > tiffSize) return v;
    const uint32_t n = le16(tiff + off);
    EXPECT_LE(off + 6u + 12u * n, tiffSize);
    if (off + 6u + 12u * n > tiffSize) return v;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = tiff + off + 2 + 12 * i;
      v.push_back({le16(e), le16(e + 2), le32(e + 4), le32(e + 8)});
    }
    if (next) *next = le32(tiff + off + 2 + 12 * n);
    return v;
  }
};

// Checks the fixed head of a block, then collects IFD0 and, if there is one, IFD1. The EXIF, GPS
// and Interop IFDs aren't followed; a test reaches them with ifdAt and the offset found in the
// pointer entry.
Walk walk(const Bytes& b) {
  Walk w;
  EXPECT_GE(b.size(), 18u);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xE1);
  w.app1Length = (uint32_t(b[2]) << 8) | b[3];
  // The identifier "Exif" with two zeros, then the TIFF header: little-endian, 42, and IFD0 at
  // offset 8.
  EXPECT_EQ(0, std::memcmp(&b[4], "Exif\0\0II\x2a\0\x08\0\0\0", 14));
  w.tiff = b.data() + 10;
  // The segment length counts its own 2 bytes and the 6 of the identifier, which are not TIFF
  // data. For the default block this gives 136 - 8 = 128.
  w.tiffSize = w.app1Length - 8;
  w.ifd0 = 8;
  w.ifd0Entries = w.ifdAt(8, &w.ifd1);
  // A next pointer of 0 means that there is no IFD1; its entries then stay empty.
  if (w.ifd1) w.ifd1Entries = w.ifdAt(w.ifd1);
  return w;
}

// The result points into `v`, so the list must be kept in a variable while the entry is used. Null
// means that the tag is absent.
const Entry* find(const std::vector<Entry>& v, uint16_t tag) {
  for (const Entry& e : v)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::vector<uint16_t> tags(const std::vector<Entry>& v) {
  std::vector<uint16_t> t;
  for (const Entry& e : v) t.push_back(e.tag);
  return t;
}

// One row of the figures table: how to prepare a new model, what to attach to it, the exact size
// expected and further checks on the layout. `setup` and `check` may be empty.
struct FigureCase {
  const char* name;
  std::function<void(ExifTagModel*)> setup;
  int thumb;  // thumbnail bytes, 0 for none
  int fpxr;   // FPXR bytes, 0 for none
  size_t total;
  std::function<void(const Bytes&, const Walk&)> check;
};

class ExifWriterFigures : public ::testing::TestWithParam<FigureCase> {};

TEST_P(ExifWriterFigures, Block) {
  const FigureCase& c = GetParam();
  Model m = newModel();
  if (c.setup) c.setup(m.get());
  Bytes thumb(size_t(c.thumb));
  for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = uint8_t(i + 1);
  Bytes fpxr(size_t(c.fpxr));
  for (size_t i = 0; i < fpxr.size(); ++i) fpxr[i] = uint8_t(i * 7);
  // A size of 0 passes null, so "none" isn't the same as an empty thumbnail or stream.
  Block b = makeBlock(m.get(), c.thumb ? &thumb : nullptr, c.fpxr ? &fpxr : nullptr);
  ASSERT_EQ(b.result, 0);
  EXPECT_EQ(b.bytes.size(), c.total);
  const Walk w = walk(b.bytes);
  if (c.thumb) {
    const Entry* off = find(w.ifd1Entries, 513);
    ASSERT_TRUE(off);
    // Entry 513 must lead to the very bytes passed in, counted from the TIFF start like other
    // offsets.
    EXPECT_EQ(0, std::memcmp(w.tiff + off->field, thumb.data(), thumb.size()));
  }
  if (c.check) c.check(b.bytes, w);
}

// Passes the length with the terminator, so "Ab" is set as 3 bytes. An ASSERT that fails here
// leaves just this helper, not the test that called it.
void setStr(ExifTagModel* m, uint32_t tag, const char* s) {
  ASSERT_EQ(MeSetExifFieldData(m, tag, s, int32_t(std::strlen(s) + 1)), 0);
}

// The base of 138 is made of 10 bytes before the TIFF data, 8 of TIFF header, 18 for IFD0 with one
// entry, 78 for the EXIF IFD with six and 24 zero bytes. The other totals are written as additions
// to it or follow from the same sizes.
INSTANTIATE_TEST_SUITE_P(
    Table, ExifWriterFigures,
    ::testing::Values(
        FigureCase{"DefaultModel138", nullptr, 0, 0, 138,
                   [](const Bytes& b, const Walk& w) {
                     // The segment length leaves out the two marker bytes: 138 - 2.
                     EXPECT_EQ(w.app1Length, 136u);
                     ASSERT_EQ(w.ifd0Entries.size(), 1u);
                     EXPECT_EQ(w.ifd0Entries[0].tag, 34665);
                     EXPECT_EQ(w.ifd0Entries[0].type, 4);
                     // IFD0 starts at 8 and takes 2 + 12 + 4 bytes, so the EXIF IFD follows at 26.
                     EXPECT_EQ(w.ifd0Entries[0].field, 26u);
                     EXPECT_EQ(w.ifd1, 0u);
                     const auto exif = w.ifdAt(26);
                     EXPECT_EQ(tags(exif),
                               (std::vector<uint16_t>{36864, 37121, 40960, 40961, 40962, 40963}));
                     // Room for IFDs that aren't written: 18 for an Interoperability IFD of one
                     // entry and 6 for the count and next pointer of a GPS IFD. The GPS case below
                     // uses the same split.
                     EXPECT_EQ(Bytes(b.end() - 24, b.end()), Bytes(24, 0));
                   }},
        // A model that knows the thumbnail's size and orientation, as one
        // read from a file with IFD1: all nine IFD1 entries.
        FigureCase{"Thumbnail64Gives352",
                   [](ExifTagModel* m) {
                     m->thumbWidth = 160;
                     m->thumbHeight = 120;
                     m->thumbOrientation = 1;
                   },
                   64, 0, 352,
                   [](const Bytes& b, const Walk& w) {
                     // IFD1 comes behind the EXIF IFD and the 24 zero bytes: 26 + 78 + 24.
                     EXPECT_EQ(w.ifd1, 128u);
                     EXPECT_EQ(tags(w.ifd1Entries),
                               (std::vector<uint16_t>{256, 257, 259, 274, 282, 283, 296, 513, 514}));
                     // IFD1 takes 2 + 9 * 12 + 4 = 114 bytes and its two resolutions 16, which
                     // puts the thumbnail at 128 + 114 + 16.
                     EXPECT_EQ(find(w.ifd1Entries, 513)->field, 258u);
                     EXPECT_EQ(find(w.ifd1Entries, 514)->field, 64u);
                     // Compression 6 marks a JPEG thumbnail.
                     EXPECT_EQ(find(w.ifd1Entries, 259)->field, 6u);
                     const uint32_t xres = find(w.ifd1Entries, 282)->field;
                     // A rational is a numerator and a denominator, so the default resolution
                     // reads 72/1.
                     EXPECT_EQ(le32(w.tiff + xres), 72u);
                     EXPECT_EQ(le32(w.tiff + xres + 4), 1u);
                     // Twenty zero bytes follow the thumbnail: 10 + 258 + 64 + 20 = 352.
                     EXPECT_EQ(Bytes(b.end() - 20, b.end()), Bytes(20, 0));
                   }},
        FigureCase{"Fpxr76800InTwoChunks", nullptr, 0, 76800, 138 + 76800 + 2 * 17,
                   [](const Bytes& b, const Walk&) {
                     // The FPXR segments follow the APP1 directly, so the first one starts at the
                     // block's base size.
                     const uint8_t* s0 = b.data() + 138;
                     EXPECT_EQ(Bytes(s0, s0 + 13),
                               (Bytes{0xFF, 0xE2, 0xFF, 0xFD, 'F', 'P', 'X', 'R', 0, 0, 2, 0, 0}));
                     // A segment spans its length field plus the two marker bytes; 0xFFFD is
                     // 65533, and the next marker comes right after it.
                     const uint8_t* s1 = s0 + 2 + 65533;
                     EXPECT_EQ(Bytes(s1, s1 + 13),
                               (Bytes{0xFF, 0xE2, 0x2C, 0x21, 'F', 'P', 'X', 'R', 0, 0, 2, 1, 0}));
                     EXPECT_EQ(((s1[2] << 8) | s1[3]), 11297);
                     // Of the 65533 bytes 15 are header, which leaves 65518 of data, with indexes
                     // 0 to 65517. The second segment goes on at 65518 and holds the other 11282.
                     EXPECT_EQ(s0[17 + 65517], uint8_t(65517 * 7));
                     EXPECT_EQ(s1[17], uint8_t(65518 * 7));
                     // The second segment ends the block, with no bytes left over.
                     EXPECT_EQ(s1 + 2 + 11297, b.data() + b.size());
                   }},
        FigureCase{"InlineAndOutOfLineStrings",
                   [](ExifTagModel* m) {
                     // Three lengths around the four-byte limit, terminator included: 3 and 4
                     // bytes fit the value field, 5 don't. They are set out of tag order, so the
                     // ascending order seen below has to come from the writer.
                     setStr(m, 271, "Ab");
                     setStr(m, 305, "ABCD");
                     setStr(m, 270, "ABC");
                   },
                   0, 0, 138 + 36 + 5,
                   [](const Bytes&, const Walk& w) {
                     // Ascending tags; the values stay in the table's order.
                     EXPECT_EQ(tags(w.ifd0Entries), (std::vector<uint16_t>{270, 271, 305, 34665}));
                     const Entry* make = find(w.ifd0Entries, 271);
                     EXPECT_EQ(make->count, 3u);
                     // The first character is the lowest byte: 'A' is 41, 'b' is 62, and the
                     // unused bytes are 0.
                     EXPECT_EQ(make->field, 0x00006241u);
                     const Entry* soft = find(w.ifd0Entries, 305);
                     EXPECT_EQ(soft->count, 5u);
                     // The first byte behind an IFD0 of four entries, 62: TIFF header 8, count 2,
                     // entries 48 and next pointer 4.
                     EXPECT_EQ(soft->field, 8u + 2 + 48 + 4);
                     EXPECT_EQ(0, std::memcmp(w.tiff + soft->field, "ABCD", 5));
                     const Entry* desc = find(w.ifd0Entries, 270);
                     EXPECT_EQ(desc->count, 4u);
                     EXPECT_EQ(desc->field, 0x00434241u);
                   }},
        FigureCase{"GpsAltitudeAfterReservedInterop",
                   [](ExifTagModel* m) {
                     const uint32_t alt[2] = {15, 2};
                     ASSERT_EQ(MeSetExifFieldData(m, 6, alt, 8), 0);
                   },
                   0, 0, 138 + 12 + 24 + 8,
                   [](const Bytes&, const Walk& w) {
                     const Entry* gps = find(w.ifd0Entries, 34853);
                     ASSERT_TRUE(gps);
                     const uint32_t exifEnd = 38 + 78;  // IFD0 now has two entries
                     // A second entry in IFD0 moves the EXIF IFD from 26 to 38.
                     EXPECT_EQ(find(w.ifd0Entries, 34665)->field, 38u);
                     // The 18 bytes between the EXIF and the GPS IFD stay reserved for
                     // Interoperability although it isn't written here.
                     EXPECT_EQ(gps->field, exifEnd + 18);
                     const auto g = w.ifdAt(gps->field);
                     // The test set only the altitude; tag 0, the GPS version, was added by the
                     // writer. Its bytes are 2, 2, 0, 0.
                     EXPECT_EQ(tags(g), (std::vector<uint16_t>{0, 6}));
                     EXPECT_EQ(g[0].field, 0x00000202u);
                     EXPECT_EQ(le32(w.tiff + g[1].field), 15u);
                   }},
        FigureCase{"InteroperabilityWritten",
                   [](ExifTagModel* m) { setStr(m, ME_TAG_INTEROP_INDEX, "R98"); },
                   0, 0, 138 + 12 + 12,
                   [](const Bytes&, const Walk& w) {
                     const auto exif = w.ifdAt(26);
                     const Entry* p = find(exif, 40965);
                     ASSERT_TRUE(p);
                     // The EXIF IFD has seven entries here, the seventh being the pointer itself,
                     // and the Interoperability IFD starts where it ends: 26 + 90 = 116.
                     EXPECT_EQ(p->field, 26u + 6 + 7 * 12);
                     const auto iop = w.ifdAt(p->field);
                     // Only the index was set; tag 2, with the characters "0100", comes along by
                     // itself.
                     EXPECT_EQ(tags(iop), (std::vector<uint16_t>{1, 2}));
                     EXPECT_EQ(iop[0].count, 4u);
                     EXPECT_EQ(iop[1].field, 0x30303130u);
                   }},
        FigureCase{"ShortMakerNoteInlineUserCommentOutOfLine",
                   [](ExifTagModel* m) {
                     ASSERT_EQ(MeSetExifFieldData(m, 37500, "MN", 2), 0);
                     setStr(m, 37510, "hi");
                   },
                   0, 0, 138 + 24 + (8 + 2),
                   [](const Bytes&, const Walk& w) {
                     const auto exif = w.ifdAt(26);
                     const Entry* mn = find(exif, 37500);
                     const Entry* uc = find(exif, 37510);
                     ASSERT_TRUE(mn && uc);
                     EXPECT_EQ(mn->count, 2u);
                     EXPECT_EQ(mn->field, 0x00004E4Du);  // "MN" in the entry, the rest 0
                     // An eight-byte character code and the two letters; the terminator that
                     // setStr passed in isn't counted or written.
                     EXPECT_EQ(uc->count, 10u);
                     EXPECT_EQ(uc->field, 26u + 6 + 8 * 12);  // first in the value area
                     EXPECT_EQ(0, std::memcmp(w.tiff + uc->field, "ASCII\0\0\0hi", 10));
                   }},
        FigureCase{"MakerNoteOfFiveBytesOutOfLine",
                   [](ExifTagModel* m) { ASSERT_EQ(MeSetExifFieldData(m, 37500, "MNOTE", 5), 0); },
                   0, 0, 138 + 12 + (5 + 8),
                   [](const Bytes&, const Walk& w) {
                     const auto exif = w.ifdAt(26);
                     const Entry* mn = find(exif, 37500);
                     ASSERT_TRUE(mn);
                     EXPECT_EQ(mn->count, 5u);
                     // Five bytes no longer fit the entry, so the note goes to the value area
                     // right behind the seven entries.
                     EXPECT_EQ(mn->field, 26u + 6 + 7 * 12);
                     // Eight zero bytes follow the note. They are part of the block's size, but
                     // not of the count in the entry.
                     EXPECT_EQ(0, std::memcmp(w.tiff + mn->field, "MNOTE\0\0\0\0\0\0\0\0", 13));
                   }},
        FigureCase{"ClearedGpsAreaWritesNoGpsIfd",
                   [](ExifTagModel* m) { ASSERT_EQ(MeSetExifFieldData(m, 28, nullptr, 0), 0); },
                   0, 0, 138,
                   [](const Bytes&, const Walk& w) { EXPECT_FALSE(find(w.ifd0Entries, 34853)); }},
        FigureCase{"DefaultComponentsConfigurationIsYCbCr",
                   nullptr, 0, 0, 138,
                   [](const Bytes&, const Walk& w) {
                     const auto exif = w.ifdAt(26);
                     const Entry* cc = find(exif, 37121);
                     ASSERT_TRUE(cc);
                     // Type 7 (undefined) stores raw bytes, so the four components stand in the
                     // value field in order.
                     EXPECT_EQ(cc->type, 7u);
                     EXPECT_EQ(cc->count, 4u);
                     EXPECT_EQ(cc->field, 0x00030201u);  // 01 02 03 00
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExifWriter, Refusals) {
  Model m = newModel();
  // Neither value can come from a successful call. Both must still be there after the refusals,
  // which shows that the outputs aren't touched when the arguments are bad.
  uint8_t* data = reinterpret_cast<uint8_t*>(uintptr_t(4));
  int32_t len = -3;
  const uint8_t t[4] = {};
  EXPECT_EQ(MeMakeExifDataEx(m.get(), t, -1, &data, &len), ME_ERR_PARAM);
  EXPECT_EQ(MeMakeExifDataWithExternStream(m.get(), nullptr, 0, t, -5, &data, &len), ME_ERR_PARAM);
  EXPECT_EQ(MeMakeExifData(nullptr, 0, &data, &len), ME_ERR_PARAM);
  EXPECT_EQ(MeMakeExifData(m.get(), 0, nullptr, &len), ME_ERR_PARAM);
  EXPECT_EQ(MeMakeExifData(m.get(), 0, &data, nullptr), ME_ERR_PARAM);
  EXPECT_EQ(data, reinterpret_cast<uint8_t*>(uintptr_t(4)));
  EXPECT_EQ(len, -3);

  // The default block's APP1 payload is 134 bytes; a maker note fills it up
  // to the largest payload a segment carries (65533), one byte more is refused.
  const uint32_t room = 65533 - 134 - 12 - 8;
  Bytes mn(room, 5);
  ASSERT_EQ(MeSetExifFieldData(m.get(), 37500, mn.data(), int32_t(mn.size())), 0);
  Block ok = makeBlock(m.get());
  ASSERT_EQ(ok.result, 0);
  // 65535 is the largest value the 16-bit length field can hold; the whole block is 2 bytes longer
  // because of the marker.
  EXPECT_EQ(((ok.bytes[2] << 8) | ok.bytes[3]), 65535);
  EXPECT_EQ(ok.bytes.size(), 65537u);
  mn.push_back(5);
  ASSERT_EQ(MeSetExifFieldData(m.get(), 37500, mn.data(), int32_t(mn.size())), 0);
  EXPECT_EQ(makeBlock(m.get()).result, ME_ERR_PARAM);
  // Removes the note, so the thumbnail figures below start from the default size again.
  ASSERT_EQ(MeSetExifFieldData(m.get(), 37500, nullptr, 0), 0);
  // With a thumbnail and all nine IFD1 entries: 288 bytes besides it, so
  // 65249 bytes fill the segment.
  m->thumbWidth = 160;
  m->thumbHeight = 120;
  m->thumbOrientation = 1;
  // 288 is the 352 of the 64-byte thumbnail case less those 64 bytes, and 65249 + 288 = 65537, the
  // same upper limit as with the maker note.
  Bytes bigThumb(65249, 1);
  EXPECT_EQ(makeBlock(m.get(), &bigThumb).result, 0);
  bigThumb.push_back(1);
  EXPECT_EQ(makeBlock(m.get(), &bigThumb).result, ME_ERR_PARAM);
}

TEST(ExifWriter, DummyThumbnailIsAJpegOfTenBytes) {
  Model m = newModel();
  uint8_t* data = nullptr;
  int32_t len = 0;
  // The 1 asks for a placeholder thumbnail, for callers that have no picture yet.
  ASSERT_EQ(MeMakeExifData(m.get(), 1, &data, &len), 0);
  Bytes b(data, data + len);
  MeFreeExifData(data);
  // The placeholder tells no size and the new model knows neither size nor
  // orientation: IFD1 holds 6 entries, not 9.
  EXPECT_EQ(len, 352 - 64 + 10 - 3 * 12);
  const Walk w = walk(b);
  const Entry* off = find(w.ifd1Entries, 513);
  ASSERT_TRUE(off);
  // Length and offset must describe the placeholder itself: the checks below find SOI at its start
  // and the EOI code in its tenth byte.
  EXPECT_EQ(find(w.ifd1Entries, 514)->field, 10u);
  EXPECT_EQ(w.tiff[off->field], 0xFF);
  EXPECT_EQ(w.tiff[off->field + 1], 0xD8);
  EXPECT_EQ(w.tiff[off->field + 9], 0xD9);
  // Freeing a null pointer has to be harmless.
  MeFreeExifData(nullptr);
}

// SOI, a comment, a frame header of w x h and EOI: as much of a JPEG as
// tells its size.
Bytes frameOnlyJpeg(uint16_t w, uint16_t h) {
  // In a frame header the height comes before the width, the reverse of this function's arguments.
  // The comment segment in front makes the size search step over another segment before it meets
  // the frame.
  return cat({{0xFF, 0xD8}, segment(0xFE, text("thumb", false)),
              segment(0xC0, {8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0}),
              {0xFF, 0xD9}});
}

// IFD1 tells the thumbnail's own size (from its frame header, else the
// model's) and the model's orientation; what is not known is left out,
// never written as 0.
TEST(ExifWriter, ThumbnailSizeAndOrientationAreTrueOrAbsent) {
  struct Row {
    const char* what;
    Bytes thumb;
    uint32_t modelW, modelH;
    uint16_t modelOrientation;
    // An empty optional means that the entry must be missing, not that its value is 0.
    std::optional<uint32_t> w, h, orientation;
  };
  const Bytes notJpeg(40, 0x5A);
  // Orientation 9 lies outside 1 to 8 and is dropped. A frame of height 0 drops the width of 8
  // too, since half a size is of no use.
  const Row rows[] = {
      {"a new model", frameOnlyJpeg(40, 30), 0, 0, 0, 40, 30, std::nullopt},
      {"the thumbnail's size wins", frameOnlyJpeg(40, 30), 160, 120, 6, 40, 30, 6},
      {"no frame header: the model's size", notJpeg, 160, 120, 3, 160, 120, 3},
      {"nothing known", notJpeg, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt},
      {"an orientation out of range", frameOnlyJpeg(8, 1000), 0, 0, 9, 8, 1000, std::nullopt},
      {"a frame of height 0", frameOnlyJpeg(8, 0), 0, 0, 1, std::nullopt, std::nullopt, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Model m = newModel();
    m->thumbWidth = r.modelW;
    m->thumbHeight = r.modelH;
    m->thumbOrientation = r.modelOrientation;
    const Block b = makeBlock(m.get(), &r.thumb);
    ASSERT_EQ(b.result, 0);
    const Walk w = walk(b.bytes);
    // A SHORT (type 3) fills just the low two bytes of the little-endian field, so the upper half
    // is masked off; other types here use the full 32 bits.
    auto value = [&](uint16_t tag) -> std::optional<uint32_t> {
      const Entry* e = find(w.ifd1Entries, tag);
      if (!e) return std::nullopt;
      return e->type == 3 ? e->field & 0xFFFF : e->field;
    };
    EXPECT_EQ(value(256), r.w);
    EXPECT_EQ(value(257), r.h);
    EXPECT_EQ(value(274), r.orientation);
    // The thumbnail stands where IFD1 says, and the block reads back.
    const Entry* at = find(w.ifd1Entries, 513);
    ASSERT_TRUE(at);
    EXPECT_EQ(find(w.ifd1Entries, 514)->field, r.thumb.size());
    EXPECT_EQ(Bytes(w.tiff + at->field, w.tiff + at->field + r.thumb.size()), r.thumb);
    // The zero bytes behind the thumbnail don't depend on how many entries IFD1 has.
    EXPECT_EQ(Bytes(b.bytes.end() - 20, b.bytes.end()), Bytes(20, 0));
    Model back;
    // SOI, the block, an empty table segment (length 2) and EOI are as much JPEG as the reader
    // needs.
    ASSERT_EQ(readModel(cat({{0xFF, 0xD8}, b.bytes, {0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9}}), back), 0);
    // A left-out entry reads back as 0 in the model, its sign for "not known".
    EXPECT_EQ(back->thumbWidth, r.w.value_or(0));
    EXPECT_EQ(back->thumbOrientation, r.orientation.value_or(0));
  }
}

TEST(ExifWriter, DeletedFlagsHonouredForTheSevenOnly) {
  Model m = newModel();
  const uint32_t r[2] = {1, 100};
  const int32_t sr[2] = {-1, 3};
  const uint16_t flash = 1;
  const uint16_t iso[1] = {200};
  // The values must be set first; a flag on a tag the model doesn't hold would prove nothing.
  for (uint32_t tag : {33434u, 37378u}) ASSERT_EQ(MeSetExifFieldData(m.get(), tag, r, 8), 0);
  for (uint32_t tag : {37377u, 37379u, 37380u}) ASSERT_EQ(MeSetExifFieldData(m.get(), tag, sr, 8), 0);
  ASSERT_EQ(MeSetExifFieldData(m.get(), 37385, &flash, 2), 0);
  ASSERT_EQ(MeSetExifFieldData(m.get(), 34855, iso, 2), 0);
  ASSERT_EQ(MeSetExifFieldData(m.get(), 282, r, 8), 0);
  const std::vector<uint32_t> seven = {33434, 34855, 37377, 37378, 37379, 37380, 37385};
  for (uint32_t tag : seven) ASSERT_EQ(MeSetDeleteTagFlag(m.get(), tag, 1), 0);
  // Tag 282 isn't one of the seven, so the call succeeds, but the writer ignores the flag and the
  // entry is still there.
  ASSERT_EQ(MeSetDeleteTagFlag(m.get(), 282, 1), 0);
  Block b = makeBlock(m.get());
  ASSERT_EQ(b.result, 0);
  Walk w = walk(b.bytes);
  EXPECT_TRUE(find(w.ifd0Entries, 282));
  auto exif = w.ifdAt(find(w.ifd0Entries, 34665)->field);
  for (uint32_t tag : seven) EXPECT_FALSE(find(exif, uint16_t(tag))) << tag;
  // Clearing the flag brings the tag back without setting it again, so the flag hides a value and
  // doesn't erase it.
  ASSERT_EQ(MeSetDeleteTagFlag(m.get(), 33434, 0), 0);
  b = makeBlock(m.get());
  // The walk must be redone after `b` is replaced, because the old one points into the bytes of
  // the previous block.
  w = walk(b.bytes);
  exif = w.ifdAt(find(w.ifd0Entries, 34665)->field);
  EXPECT_TRUE(find(exif, 33434));
}

// Every tag the writer can emit, set to a distinctive value.
void fillEverything(ExifTagModel* m) {
  using namespace zkexif;
  for (uint32_t i = 0; i < kTagCount; ++i) {
    const TagDesc& d = kTags[i];
    // Leaves out tags the writer never emits, and offsets and hidden ones, which aren't set by a
    // caller here.
    if (d.rule == W_NEVER || d.kind == K_OFFSET || d.kind == K_HIDDEN) continue;
    Bytes v;
    switch (d.kind) {
      case K_STR: case K_PSTR: v = text("v" + std::to_string(d.tag)); break;
      case K_ISO: v = u16s(true, {100, 400}); break;
      case K_MAKER: v = Bytes(33, 0xA5); break;
      case K_DATE: v = text("2021:02:03 04:05:06"); break;
      case K_CHAR: v = {'W'}; break;
      default:
        v.resize(d.setSize);
        // The pattern depends on the slot, so two tags of the same kind get different values and a
        // mix-up shows.
        for (size_t k = 0; k < v.size(); ++k) v[k] = uint8_t(d.slot + 1 + k * 3);
        // Rationals replace the pattern with tag/7, which has a known denominator that isn't 0.
        // The 32-bit numbers below get slot + 1, so none of them is 0.
        if (d.kind == K_RAT || d.kind == K_SRAT) v = u32s(true, {d.tag, 7});
        if (d.kind == K_U32) v = u32s(true, {d.slot + 1u});
    }
    // Reports the tag on failure, since one line serves the whole table.
    ASSERT_EQ(MeSetExifFieldData(m, d.tag, v.data(), int32_t(v.size())), 0) << d.tag;
  }
}

}  // namespace

TEST(ExifWriter, ReadWriteReadKeepsEveryWrittenTag) {
  Model m = newModel();
  fillEverything(m.get());
  m->thumbWidth = 160;
  m->thumbHeight = 120;
  m->thumbOrientation = 6;
  const Bytes thumb(300, 0x5A);
  Block b = makeBlock(m.get(), &thumb);
  ASSERT_EQ(b.result, 0);
  // Builds the file by hand: SOI, the block, an empty table segment and EOI.
  Bytes jpeg = {0xFF, 0xD8};
  jpeg.insert(jpeg.end(), b.bytes.begin(), b.bytes.end());
  jpeg.insert(jpeg.end(), {0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9});
  Model back;
  ASSERT_EQ(readModel(jpeg, back), 0);
  using namespace zkexif;
  for (uint32_t i = 0; i < kTagCount; ++i) {
    const TagDesc& d = kTags[i];
    if (d.rule == W_NEVER) continue;
    if (d.kind == K_OFFSET || d.kind == K_HIDDEN) {
      // Offsets and hidden tags were never set in the first model, so there is no value to
      // compare; they just have to be present after reading.
      EXPECT_NE(back->counts[d.slot], 0) << d.tag;
      continue;
    }
    // Compares the formatted text of both models, so that one line covers the different kinds of
    // tag.
    EXPECT_EQ(formatValue(back.get(), d), formatValue(m.get(), d)) << d.tag;
  }
  EXPECT_EQ(back->thumbWidth, 160u);
  EXPECT_EQ(back->thumbHeight, 120u);
  EXPECT_EQ(back->thumbOrientation, 6);
  EXPECT_EQ(back->jpegInterchangeFormatLength, 300u);

  // The second generation's block is byte for byte the first one.
  Block again = makeBlock(back.get(), &thumb);
  // Equal bytes show that reading lost nothing the writer uses and added nothing it would write.
  EXPECT_EQ(again.bytes, b.bytes);
}

TEST(ExifWriter, ValuesFilledFromAFileModel) {
  // ComponentsConfiguration is written even when the file lacked it; the
  // other defaults of a new model are absent from a read one.
  const char jis[8] = {'J', 'I', 'S', 0, 0, 0, 0, 0};
  // An eight-byte character code, here JIS, followed by three letters: 11 bytes, the count given
  // in the entry below.
  Bytes code(jis, jis + 8);
  code.insert(code.end(), {'t', 'x', 't'});
  const Bytes jpeg = wrapJpeg(buildTiff(true, {{{TEntry{34665, 4, 1, {}, std::nullopt, 1}}, 1},
                                               {{TEntry{37510, 7, 11, code, std::nullopt, -1}}},
                                               {{TEntry{513, 4, 1, u32s(true, {0}), std::nullopt, -1}}}}));
  Model m;
  ASSERT_EQ(readModel(jpeg, m), 0);
  const Bytes thumb(16, 3);
  Block b = makeBlock(m.get(), &thumb);
  ASSERT_EQ(b.result, 0);
  const Walk w = walk(b.bytes);
  const auto exif = w.ifdAt(find(w.ifd0Entries, 34665)->field);
  // A new model would write six default EXIF tags. Here there are two: the comment from the file
  // and ComponentsConfiguration.
  EXPECT_EQ(tags(exif), (std::vector<uint16_t>{37121, 37510}));
  // The value is 0 and not the 01 02 03 00 of a new model, because the file gave none.
  EXPECT_EQ(exif[0].field, 0u);
  // The text survives, but its character code is written as ASCII whatever the file said.
  EXPECT_EQ(0, std::memcmp(w.tiff + exif[1].field, "ASCII\0\0\0txt", 11));
  // The file's IFD1 had no size and this thumbnail tells none: IFD1 leaves
  // ImageWidth and ImageLength out instead of writing 0.
  EXPECT_FALSE(find(w.ifd1Entries, 256));
  EXPECT_FALSE(find(w.ifd1Entries, 257));
  EXPECT_EQ(find(w.ifd1Entries, 514)->field, 16u);
}

// A Copyright read with empty text (its short value field not zero) is not
// written: the only form it could take, zero bytes, reads back as none.
TEST(ExifWriter, EmptyCopyrightReadFromAFileIsNotWritten) {
  // Three bytes fit the value field. The text starts with a zero, so it is empty, while the two
  // letters keep the field from being 0.
  const Bytes tiff = buildTiff(true, {{{TEntry{33432, 2, 3, Bytes{0, 'H', 'H'}, std::nullopt, -1},
                                        TEntry{270, 2, 3, text("AB"), std::nullopt, -1}}}});
  Model m;
  ASSERT_EQ(readModel(wrapJpeg(tiff), m), 0);
  // The tag counts as present in the model, so it is the writer that leaves it out below, not the
  // reader.
  ASSERT_EQ(MeIsTagHas(m.get(), 33432), 1);
  Block b = makeBlock(m.get());
  ASSERT_EQ(b.result, 0);
  const Walk w = walk(b.bytes);
  EXPECT_EQ(tags(w.ifd0Entries), (std::vector<uint16_t>{270, 34665}));
}

// Maker notes of every short length, and the first out-of-line one, read
// back as the bytes that were set.
TEST(ExifWriter, MakerNotesOfAnyLengthReadBack) {
  // Lengths 1 to 4 stand in the entry itself; 5 is the first to go to the value area, where zero
  // bytes follow it that must not be read back as part of the note.
  for (uint32_t n = 1; n <= 6; ++n) {
    Model m = newModel();
    Bytes note(n);
    for (uint32_t i = 0; i < n; ++i) note[i] = uint8_t('A' + i);
    ASSERT_EQ(MeSetExifFieldData(m.get(), 37500, note.data(), int32_t(n)), 0);
    Block b = makeBlock(m.get());
    ASSERT_EQ(b.result, 0);
    Bytes jpeg = {0xFF, 0xD8};
    jpeg.insert(jpeg.end(), b.bytes.begin(), b.bytes.end());
    Model back;
    ASSERT_EQ(readModel(jpeg, back), 0);
    // The buffer is larger than the longest note. The second call, with no buffer, gives the true
    // length, and the buffer is cut to that before the comparison.
    Bytes got(16);
    int32_t size = int32_t(got.size());
    ASSERT_EQ(MeGetExifFieldData(back.get(), 37500, got.data(), &size), 0) << n;
    int32_t len = 0;
    ASSERT_EQ(MeGetExifFieldData(back.get(), 37500, nullptr, &len), 0);
    got.resize(size_t(len));
    EXPECT_EQ(got, note) << n;
  }
}

TEST(ExifWriter, ReadModelsOfHandMadeCasesWriteAndReadBack) {
  // Every model the reader builds from the hand-made table serialises, and
  // its written tags read back unchanged.
  using namespace zkexif;
  for (const ReaderCase& c : readerCases()) {
    Model m;
    // Inputs the reader refuses have no model to write.
    if (readModel(c.jpeg, m) != 0) continue;
    Block b = makeBlock(m.get());
    ASSERT_EQ(b.result, 0) << c.name;
    Bytes jpeg = {0xFF, 0xD8};
    jpeg.insert(jpeg.end(), b.bytes.begin(), b.bytes.end());
    Model back;
    ASSERT_EQ(readModel(jpeg, back), 0) << c.name;
    // The (IFD, tag) pairs the block holds.
    std::set<std::pair<uint8_t, uint16_t>> written;
    const Walk w = walk(b.bytes);
    std::vector<std::pair<uint8_t, uint32_t>> ifds = {{IFD_0, 8}};
    // The list grows while it is walked, so the loop uses an index and reads the size anew each
    // time; an iterator would be invalid after push_back. A pointer is followed only from the IFD
    // it belongs to, IFD0 to EXIF and GPS, EXIF to Interoperability, so the walk ends.
    for (size_t k = 0; k < ifds.size(); ++k) {
      for (const Entry& e : w.ifdAt(ifds[k].second)) {
        // Tag numbers alone aren't enough: number 1 exists in both the GPS and the
        // Interoperability IFD, so the pair is stored.
        written.insert({ifds[k].first, e.tag});
        if (e.tag == 34665 && ifds[k].first == IFD_0) ifds.push_back({IFD_EXIF, e.field});
        if (e.tag == 34853 && ifds[k].first == IFD_0) ifds.push_back({IFD_GPS, e.field});
        if (e.tag == 40965 && ifds[k].first == IFD_EXIF) ifds.push_back({IFD_INTEROP, e.field});
      }
    }
    for (uint32_t i = 0; i < kTagCount; ++i) {
      const TagDesc& d = kTags[i];
      if (d.rule == W_NEVER || d.kind == K_OFFSET || d.kind == K_HIDDEN) continue;
      // A tag the block holds must read back, with the value it had; one
      // the write rules left out is absent.
      const bool inBlock = written.count({d.writeIfd, d.fileTag}) != 0;
      const std::string after = formatValue(back.get(), d);
      if (!inBlock) {
        // Text for a tag that isn't in the block would mean the reader made it up or took it from
        // the wrong IFD.
        EXPECT_EQ(after, "") << c.name << " tag " << d.tag << " read back but not written";
        continue;
      }
      // The count is checked as well as the text, since a tag can be present and still have an
      // empty text.
      EXPECT_NE(back->counts[d.slot], 0) << c.name << " tag " << d.tag << " dropped";
      if (d.rule == W_ALWAYS && !m->counts[d.slot]) continue;  // written whether read or not
      EXPECT_EQ(after, formatValue(m.get(), d)) << c.name << " tag " << d.tag;
    }
  }
}

namespace {

TEST(ExifWriter, EntriesAscendInEveryIfd) {
  Model m = newModel();
  const uint32_t res[2] = {300, 1}, expo[2] = {1, 50}, lat[6] = {1, 1, 2, 1, 3, 1}, alt[2] = {7, 1};
  const uint16_t orient = 6, iso[1] = {100}, flash = 1, scene = 2;
  // The tags are set out of order and spread over the IFDs, so the order in the block can't simply
  // be the order of these calls.
  MeSetExifFieldData(m.get(), 271, "Make", 5);
  MeSetExifFieldData(m.get(), 270, "Description", 12);
  MeSetExifFieldData(m.get(), 305, "Soft", 5);
  MeSetExifFieldData(m.get(), 274, &orient, 2);
  MeSetExifFieldData(m.get(), 282, res, 8);
  MeSetExifFieldData(m.get(), 33434, expo, 8);
  MeSetExifFieldData(m.get(), 34855, iso, 2);
  MeSetExifFieldData(m.get(), 37385, &flash, 2);
  MeSetExifFieldData(m.get(), 41990, &scene, 2);
  MeSetExifFieldData(m.get(), 37500, "MAKERNOTE", 9);
  MeSetExifFieldData(m.get(), 1, "N", 1);
  // Latitude is three rationals (degrees, minutes, seconds), hence six numbers and 24 bytes.
  MeSetExifFieldData(m.get(), 2, lat, 24);
  MeSetExifFieldData(m.get(), 6, alt, 8);
  MeSetExifFieldData(m.get(), ME_TAG_INTEROP_INDEX, "R98", 4);
  const Bytes thumb = {0xFF, 0xD8, 0xFF, 0xD9};
  const Block b = makeBlock(m.get(), &thumb);
  ASSERT_EQ(b.result, 0);
  const Walk w = walk(b.bytes);
  std::map<std::string, std::vector<Entry>> ifds = {{"IFD0", w.ifd0Entries}, {"IFD1", w.ifd1Entries}};
  // These must be ASSERTs, since the lines below use the found entries without looking for null.
  ASSERT_TRUE(find(w.ifd0Entries, 34665) && find(w.ifd0Entries, 34853));
  ifds["EXIF"] = w.ifdAt(find(w.ifd0Entries, 34665)->field);
  ifds["GPS"] = w.ifdAt(find(w.ifd0Entries, 34853)->field);
  ASSERT_TRUE(find(ifds["EXIF"], 40965));
  ifds["Interop"] = w.ifdAt(find(ifds["EXIF"], 40965)->field);
  for (const auto& [name, entries] : ifds) {
    SCOPED_TRACE(name);
    EXPECT_GE(entries.size(), 1u);
    // Strictly less, so a tag written twice fails here too. TIFF requires entries sorted by tag.
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].tag, entries[i].tag);
  }
}

}  // namespace

namespace {

// A TIFF whose maker note (20 bytes) lies at `at`.
Bytes tiffWithMakerNote(uint32_t at) {
  Bytes note(20);
  for (size_t i = 0; i < note.size(); ++i) note[i] = uint8_t(0xA0 + i);
  Bytes t = buildTiff(true, {TIfd({TEntry{34665, 4, 1, {}, std::nullopt, 1}}),
                             TIfd({TEntry{37500, 7, 20, {}, at, -1}})});
  // The builder only stores the offset; the bytes may lie beyond what it made. A note at 3000
  // needs the TIFF padded with zeros to 3020 before the copy.
  if (t.size() < at + 20) t.resize(at + 20, 0);
  // Overwrites whatever is at `at`. The two IFDs end at 8 + 18 + 18 = 44, so a smaller value would
  // destroy them.
  std::copy(note.begin(), note.end(), t.begin() + at);
  return t;
}

// Where a written maker note ended up. `schema` is empty if the EXIF IFD has no entry 0xEA1D,
// which differs from an entry holding 0.
struct Placed {
  uint32_t offset = 0;
  std::optional<int32_t> schema;
  Bytes note;
};
// Finds the note through the EXIF pointer in IFD0 and copies its bytes, so the result stays valid
// when the block is a temporary. A missing entry fails the check and returns what was gathered so
// far, because an ASSERT isn't possible here.
Placed placedNote(const Bytes& block) {
  Placed p;
  const Walk w = walk(block);
  const Entry* ptr = find(w.ifd0Entries, 34665);
  EXPECT_TRUE(ptr);
  if (!ptr) return p;
  const auto exif = w.ifdAt(ptr->field);
  if (const Entry* s = find(exif, 0xEA1D)) {
    // Type 9 is a signed 32-bit number: a note can move towards the start of the block as well as
    // away from it.
    EXPECT_EQ(s->type, 9);
    p.schema = int32_t(s->field);
  }
  const Entry* mk = find(exif, 37500);
  EXPECT_TRUE(mk);
  if (!mk) return p;
  p.offset = mk->field;
  // The note must lie inside the TIFF data, since the next line copies it by pointer.
  EXPECT_LE(p.offset + mk->count, w.tiffSize);
  p.note.assign(w.tiff + p.offset, w.tiff + p.offset + mk->count);
  return p;
}

TEST(ExifWriter, FileMakerNoteKeepsItsOffsetOrCarriesASchema) {
  // 3000 lies far behind the other data, so the note can stay there. 44 is right behind the IFDs
  // of the small input, where the larger EXIF IFD of the written block will be.
  const Bytes far = tiffWithMakerNote(3000), near = tiffWithMakerNote(44);
  Model m;
  ASSERT_EQ(readModel(wrapJpeg(far), m), 0);
  EXPECT_EQ(m->makerNoteOffset, 3000u);
  const Block kept = makeBlock(m.get());
  ASSERT_EQ(kept.result, 0);
  Placed p = placedNote(kept.bytes);
  // The old offset is kept and the space before it filled up, so offsets stored inside the note
  // still hold and no schema is needed.
  EXPECT_EQ(p.offset, 3000u);
  EXPECT_FALSE(p.schema);
  EXPECT_EQ(p.note, Bytes(far.begin() + 3000, far.begin() + 3020));

  ASSERT_EQ(readModel(wrapJpeg(near), m), 0);
  const Block moved = makeBlock(m.get());
  ASSERT_EQ(moved.result, 0);
  p = placedNote(moved.bytes);
  // The written EXIF IFD starts at 26 and has at least two entries, the note and
  // ComponentsConfiguration, so it reaches byte 56 and covers 44.
  EXPECT_GT(p.offset, 44u);
  ASSERT_TRUE(p.schema);
  // The schema is the new offset minus the old one; a reader subtracts it to learn where the note
  // stood before.
  EXPECT_EQ(*p.schema, int32_t(p.offset) - 44);
  EXPECT_EQ(p.note, Bytes(near.begin() + 44, near.begin() + 64));

  // A note the caller sets goes where it falls, without a schema.
  ASSERT_EQ(MeSetExifFieldData(m.get(), 37500, far.data() + 3000, 20), 0);
  // Setting a note forgets the offset read from the file. With 0 there is no old place to keep and
  // no distance to record.
  EXPECT_EQ(m->makerNoteOffset, 0u);
  p = placedNote(makeBlock(m.get()).bytes);
  EXPECT_FALSE(p.schema);

  // Too far to keep within the APP1 beside a thumbnail: moved, with a schema.
  ASSERT_EQ(readModel(wrapJpeg(tiffWithMakerNote(65000)), m), 0);
  // 65000 + 20 + 2000 is beyond the 65533 bytes of payload an APP1 can carry, so keeping the note
  // in place is impossible.
  Bytes thumb(2000, 0x11);
  thumb[0] = 0xFF;
  thumb[1] = 0xD8;
  const Block big = makeBlock(m.get(), &thumb);
  ASSERT_EQ(big.result, 0);
  p = placedNote(big.bytes);
  ASSERT_TRUE(p.schema);
  // The note moves forward in the block here, so the difference is negative.
  EXPECT_EQ(*p.schema, int32_t(p.offset) - 65000);
  EXPECT_LE(big.bytes.size(), 65533u);
}

}  // namespace
