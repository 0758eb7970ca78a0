#include "tests/exif/reader_cases.h"

#include <gtest/gtest.h>

namespace exiftest {

std::string tagText(const ExifTagModel* m, uint32_t tag) {
  const zkexif::TagDesc* d = zkexif::findTag(tag);
  return d ? formatValue(m, *d) : "?";
}

namespace {

constexpr bool LE = true;
constexpr bool BE = false;

TEntry e(uint16_t tag, uint16_t type, uint32_t count, Bytes data) {
  return TEntry{tag, type, count, std::move(data), std::nullopt, -1};
}
TEntry raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  return TEntry{tag, type, count, {}, value, -1};
}
TEntry link(uint16_t tag, int ifd) { return TEntry{tag, 4, 1, {}, std::nullopt, ifd}; }
TEntry ascii(uint16_t tag, const std::string& s) {
  Bytes b = text(s);
  return e(tag, 2, uint32_t(b.size()), b);
}
TEntry comment(uint16_t tag, const char code[8], const std::string& s) {
  Bytes b(code, code + 8);
  b.insert(b.end(), s.begin(), s.end());
  return e(tag, 7, uint32_t(b.size()), b);
}

Bytes tiffJpeg(bool le, std::vector<TIfd> ifds) { return wrapJpeg(buildTiff(le, ifds)); }

void expectText(const ExifTagModel* m, uint32_t tag, const std::string& want) {
  EXPECT_EQ(tagText(m, tag), want) << "tag " << tag;
}

}  // namespace

std::vector<ReaderCase> readerCases() {
  std::vector<ReaderCase> c;
  const Bytes exifId = {'E', 'x', 'i', 'f', 0, 0};

  // Regular structures.
  c.push_back({"BigEndianInlineModelAndSubjectLocation",
               tiffJpeg(BE, {{{ascii(272, "Mod"), link(34665, 1)}},
                             {{e(41492, 3, 2, u16s(BE, {5, 6}))}}}),
               0, [](const ExifTagModel* m) {
                 expectText(m, 272, "Mod");
                 expectText(m, 41492, "5 6");
               }});
  c.push_back({"AnyOrderMarkButIIIsBigEndian",
               wrapJpeg(buildTiff(BE, {{{e(274, 3, 1, u16s(BE, {6}))}}}, "XY")), 0,
               [](const ExifTagModel* m) { expectText(m, 274, "6"); }});
  c.push_back({"LittleEndianRationalsAndDates",
               tiffJpeg(LE, {{{e(282, 5, 1, u32s(LE, {300, 1})), ascii(306, "2020:01:02 03:04:05"),
                               link(34665, 1)}},
                             {{e(37380, 10, 1, u32s(LE, {uint32_t(-2), 3})),
                               e(34855, 3, 3, u16s(LE, {100, 200, 400}))}}}),
               0, [](const ExifTagModel* m) {
                 expectText(m, 282, "300/1");
                 expectText(m, 306, "2020:01:02 03:04:05");
                 expectText(m, 37380, "-2/3");
                 expectText(m, 34855, "100 200 400");
                 int32_t size = 0;
                 EXPECT_EQ(MeGetExifFieldData(const_cast<ExifTagModel*>(m), 34855, nullptr, &size),
                           ME_ERR_PARAM);
               }});
  c.push_back({"UserCommentCodes",
               tiffJpeg(LE, {{{link(34665, 1)}},
                             {{comment(37510, "ASCII\0\0\0", "Hello")}}}),
               0, [](const ExifTagModel* m) {
                 expectText(m, 37510, "Hello");
                 EXPECT_EQ(m->counts[8], 13);
               }});
  c.push_back({"UnicodeUserCommentDropped",
               tiffJpeg(LE, {{{link(34665, 1)}}, {{comment(37510, "UNICODE\0", "H\0i\0")}}}), 0,
               [](const ExifTagModel* m) { expectText(m, 37510, ""); }});
  c.push_back({"ShortUserCommentDropped",
               tiffJpeg(LE, {{{link(34665, 1)}}, {{e(37510, 7, 5, text("ASCII", false))}}}), 0,
               [](const ExifTagModel* m) { expectText(m, 37510, ""); }});
  c.push_back({"DateCount19PresentButEmpty",
               tiffJpeg(LE, {{{e(306, 2, 19, text("2020:01:02 03:04:0"))}}}), 0,
               [](const ExifTagModel* m) {
                 EXPECT_EQ(MeIsTagHas(const_cast<ExifTagModel*>(m), 306), 1);
                 expectText(m, 306, "");
               }});
  c.push_back({"ShortCopyrightKeptOnlyWhenNotZero",
               tiffJpeg(LE, {{{e(33432, 2, 3, Bytes{0, 0, 0}), e(270, 2, 3, text("AB"))}}}), 0,
               [](const ExifTagModel* m) {
                 expectText(m, 33432, "");
                 expectText(m, 270, "AB");
               }});
  c.push_back({"GpsAndInteroperability",
               tiffJpeg(LE, {{{link(34665, 1), link(34853, 3)}},
                             {{link(40965, 2)}},
                             {{ascii(1, "R98"), e(2, 7, 4, text("0100", false))}},
                             {{e(0, 1, 4, Bytes{2, 2, 0, 0}), ascii(1, "N"),
                               e(2, 5, 3, u32s(LE, {1, 1, 2, 1, 3, 1})), e(27, 7, 3, Bytes{1, 2, 3}),
                               comment(28, "JIS\0\0\0\0\0", "area")}}}),
               0, [](const ExifTagModel* m) {
                 expectText(m, ME_TAG_INTEROP_INDEX, "R98");
                 expectText(m, ME_TAG_INTEROP_VERSION, "48 49 48 48");
                 expectText(m, 0, "2 2 0 0");
                 expectText(m, 1, "N");
                 expectText(m, 2, "1/1 2/1 3/1");
                 expectText(m, 28, "area");
               }});
  c.push_back({"Ifd1Thumbnail",
               tiffJpeg(LE, {{{e(274, 3, 1, u16s(LE, {1}))}, 1},
                             {{e(256, 4, 1, u32s(LE, {160})), e(257, 3, 1, u16s(LE, {120})),
                               e(274, 3, 1, u16s(LE, {8})), e(513, 4, 1, u32s(LE, {100})),
                               e(514, 4, 1, u32s(LE, {53}))}}}),
               0, [](const ExifTagModel* m) {
                 expectText(m, 274, "1");
                 EXPECT_EQ(m->thumbWidth, 160u);
                 EXPECT_EQ(m->thumbHeight, 120u);
                 EXPECT_EQ(m->thumbOrientation, 8);
                 expectText(m, 513, "100");
                 expectText(m, 514, "53");
               }});
  c.push_back({"NoIfd1NoThumbnailTags", tiffJpeg(LE, {{{e(274, 3, 1, u16s(LE, {3}))}}}), 0,
               [](const ExifTagModel* m) {
                 EXPECT_EQ(MeIsTagHas(const_cast<ExifTagModel*>(m), 513), 0);
                 EXPECT_EQ(MeIsTagHas(const_cast<ExifTagModel*>(m), 514), 0);
               }});
  c.push_back({"TagAcceptedInEitherMainIfd",
               tiffJpeg(LE, {{{link(34665, 1), e(33434, 5, 1, u32s(LE, {1, 60}))}},
                             {{ascii(271, "InExif")}}}),
               0, [](const ExifTagModel* m) {
                 expectText(m, 271, "InExif");
                 expectText(m, 33434, "1/60");
               }});
  c.push_back({"ExifPointerBeyondData",
               tiffJpeg(LE, {{{ascii(271, "Make"), raw(34665, 4, 1, 0x10000)}}}), 0,
               [](const ExifTagModel* m) {
                 expectText(m, 271, "Make");
                 EXPECT_EQ(m->counts[61], 1);
               }});
  c.push_back({"XmpApp1BeforeExif",
               jpegWith({segment(0xE1, text("http://ns.adobe.com/xap/1.0/")),
                         segment(0xE1, Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0})}),
               ME_ERR_NOTJPEG, nullptr});
  c.push_back({"NoExifBeforeDqt", jpegWith({segment(0xE0, text("JFIF"))}), ME_ERR_NOTJPEG, nullptr});
  c.push_back({"NotJpeg", Bytes{0x89, 'P', 'N', 'G', 0, 0}, ME_ERR_NOTJPEG, nullptr});
  c.push_back({"Empty", Bytes{}, ME_ERR_NOTJPEG, nullptr});
  c.push_back({"StreamEndsInScan", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, ME_ERR_READ, nullptr});

  // Hostile structures.
  c.push_back({"StringCountMax",
               tiffJpeg(LE, {{{raw(271, 2, 0xFFFFFFFF, 8), ascii(272, "Mod")}}}), 0,
               [](const ExifTagModel* m) {
                 expectText(m, 271, "");
                 expectText(m, 272, "");  // the parse stops at the lying entry
               }});
  c.push_back({"OffsetPlusCountWraps32",
               tiffJpeg(LE, {{{raw(305, 2, 0x20, 0xFFFFFFF0)}}}), 0,
               [](const ExifTagModel* m) { expectText(m, 305, ""); }});
  c.push_back({"IsoCountBeyondData",
               tiffJpeg(LE, {{{link(34665, 1)}},
                             {{e(33437, 5, 1, u32s(LE, {28, 10})), raw(34855, 3, 40, 0x10)}}}),
               0, [](const ExifTagModel* m) {
                 expectText(m, 33437, "28/10");
                 expectText(m, 34855, "");
               }});
  c.push_back({"IsoCountMax",
               tiffJpeg(LE, {{{link(34665, 1)}}, {{raw(34855, 3, 0xFFFFFFFF, 0x10)}}}), 0,
               [](const ExifTagModel* m) { expectText(m, 34855, ""); }});
  c.push_back({"UnknownTypesSkipped",
               tiffJpeg(LE, {{{e(271, 0, 4, text("Bad")), e(305, 13, 4, text("Bad")),
                               e(270, 0xFFFF, 0xFFFFFFFF, text("Bad")), ascii(272, "Mod")}}}),
               0, [](const ExifTagModel* m) {
                 expectText(m, 271, "");
                 expectText(m, 305, "");
                 expectText(m, 272, "Mod");
               }});
  c.push_back({"DuplicateEntriesReplace",
               tiffJpeg(LE, {{{ascii(271, "First"), ascii(271, "Second"), link(34665, 1)}},
                             {{e(37500, 7, 6, Bytes(6, 1)), e(37500, 7, 9, Bytes(9, 2)),
                               e(34855, 3, 3, u16s(LE, {1, 2, 3})), e(34855, 3, 1, u16s(LE, {9})),
                               comment(37510, "ASCII\0\0\0", "one"),
                               comment(37510, "ASCII\0\0\0", "two")}}}),
               0, [](const ExifTagModel* m) {
                 expectText(m, 271, "Second");
                 expectText(m, 37500, "9 bytes");
                 expectText(m, 34855, "9");
                 expectText(m, 37510, "two");
               }});
  {
    TIfd ifd0{{e(274, 3, 1, u16s(LE, {5}))}};
    ifd0.rawCount = 0xFFFF;
    c.push_back({"EntryCountBeyondData", tiffJpeg(LE, {ifd0}), 0,
                 [](const ExifTagModel* m) { expectText(m, 274, "5"); }});
  }
  {
    TIfd ifd1{{e(513, 4, 1, u32s(LE, {40})), e(514, 4, 1, u32s(LE, {10}))}, 1};
    c.push_back({"CyclicIfd1", tiffJpeg(LE, {{{e(274, 3, 1, u16s(LE, {2}))}, 1}, ifd1}), 0,
                 [](const ExifTagModel* m) {
                   expectText(m, 513, "40");
                   expectText(m, 514, "10");
                 }});
  }
  {
    TIfd ifd0{{e(256, 3, 1, u16s(LE, {33})), raw(34665, 4, 1, 8)}};
    ifd0.rawNext = 8;
    c.push_back({"IfdsPointingAtIfd0", tiffJpeg(LE, {ifd0}), 0, [](const ExifTagModel* m) {
                   expectText(m, 256, "33");
                   EXPECT_EQ(m->thumbWidth, 33u);
                 }});
  }
  c.push_back({"SegmentLengthZero", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xE1},
               ME_ERR_NOTJPEG, nullptr});
  c.push_back({"SegmentLengthOne", Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xE1},
               ME_ERR_NOTJPEG, nullptr});
  c.push_back({"App1Length8", jpegWith({segment(0xE1, exifId)}), ME_ERR_NOTJPEG, nullptr});
  c.push_back({"App1LengthBelow8",
               Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD9},
               ME_ERR_NOTJPEG, nullptr});
  {
    Bytes j = wrapJpeg(buildTiff(LE, {{{ascii(271, "Make")}}}));
    j[4] = 0x03;  // length 1000 and more than the stream holds
    c.push_back({"App1LongerThanStream", j, ME_ERR_NOTJPEG, nullptr});
  }
  c.push_back({"TiffShorterThanHeader", jpegWith({segment(0xE1, Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I'})}),
               0, [](const ExifTagModel* m) { EXPECT_EQ(m->kind, 1u); }});
  c.push_back({"RationalGivenAsShort", tiffJpeg(LE, {{{e(282, 3, 1, u16s(LE, {72}))}}}), 0,
               [](const ExifTagModel* m) { expectText(m, 282, ""); }});
  c.push_back({"ShortFieldGivenLong", tiffJpeg(LE, {{{e(256, 4, 1, u32s(LE, {70000}))}}}), 0,
               [](const ExifTagModel* m) { expectText(m, 256, "4464"); }});
  c.push_back({"HugeInlineTypeCount", tiffJpeg(LE, {{{raw(274, 3, 70000, 0x0003)}}}), 0,
               [](const ExifTagModel* m) { expectText(m, 274, ""); }});
  c.push_back({"MakerNoteBeyondData",
               tiffJpeg(LE, {{{link(34665, 1)}}, {{raw(37500, 7, 100, 0x20)}}}), 0,
               [](const ExifTagModel* m) { expectText(m, 37500, ""); }});
  c.push_back({"GpsLatitudeBeyondData",
               tiffJpeg(LE, {{{link(34853, 1)}}, {{ascii(1, "S"), raw(2, 5, 3, 0x7FFF)}}}), 0,
               [](const ExifTagModel* m) {
                 expectText(m, 1, "S");
                 expectText(m, 2, "");
               }});
  c.push_back({"InteropPointerBeyondData",
               tiffJpeg(LE, {{{link(34665, 1)}}, {{raw(40965, 4, 1, 0xFFFFFFF0)}}}), 0,
               [](const ExifTagModel* m) { expectText(m, ME_TAG_INTEROP_INDEX, ""); }});
  return c;
}

}  // namespace exiftest
