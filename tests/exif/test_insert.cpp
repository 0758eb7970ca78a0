// Putting a block of segments into a JPEG stream: where it lands, what it
// pads, what it moves, what stays whole, and the refusals that leave the
// stream as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/exif/stream_fixture.h"

using namespace exiftest;

namespace {

// Puts blocks of header segments into small JPEG streams and compares the resulting bytes with the
// expected ones. A test builds the image from segments, hands it with a block to insert, which
// works on a fresh memory stream, and gets back the result code and the stream's bytes. Offsets
// count from the start of the image: SOI takes two bytes, so the first segment starts at 2, has
// its length at 4 and its payload at 6. A segment's length field counts itself but not the marker,
// so it is 2 less than the segment's size.
Bytes fill(size_t n, uint8_t v) { return Bytes(n, v); }

// Comparing two tails also compares their lengths, so one check covers both that the rest of the
// image is intact and that it starts at the given offset. The offset must not exceed the size of
// j.
Bytes tailOf(const Bytes& j, size_t from) { return Bytes(j.begin() + long(from), j.end()); }

struct Inserted {
  int32_t rc;
  Bytes out;
};
// The block is taken by value, so the caller's copy stays as built for the comparisons that
// follow. The reserved flag picks between the two entry points under test.
Inserted insert(const Bytes& jpeg, Bytes block, bool reserved = false) {
  MemStream s(jpeg);
  const int32_t rc = reserved ? MeAddExifToReservedSpaceInJpegFile(s.get(), block.data(), int32_t(block.size()))
                              : MeAddExifToJpegFile(s.get(), block.data(), int32_t(block.size()));
  return {rc, s.bytes()};
}

TEST(Insert, SmallerBlockFillsTheSpanAndPadsItsApp1) {
  const Bytes old = exifApp1(1000);
  const Bytes jpeg = jpegOf({old});
  const Bytes block = exifApp1(800);
  const Inserted r = insert(jpeg, block);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.size(), jpeg.size());
  // The APP1 grows to the old span of 1000 bytes, so its length field reads 1000 - 2 = 998 rather
  // than the block's own 798.
  EXPECT_EQ(be16(&r.out[4]), 998u);
  // Only the start of the payload is compared, since the pixel dimensions further in are rewritten
  // from the image's frame header.
  EXPECT_EQ(Bytes(r.out.begin() + 6, r.out.begin() + 16), Bytes(block.begin() + 4, block.begin() + 14));
  // The block covers offsets 2 to 801; the 200 bytes left up to 1002 are padding inside the APP1.
  EXPECT_EQ(Bytes(r.out.begin() + 802, r.out.begin() + 1002), fill(200, 0xFF));
  EXPECT_EQ(tailOf(r.out, 1002), tailOf(jpeg, 1002));
}

TEST(Insert, LargerBlockMovesTheRestBack) {
  const Bytes jpeg = jpegOf({exifApp1(1000)});
  const Bytes block = exifApp1(1200);
  const Inserted r = insert(jpeg, block);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.size(), jpeg.size() + 200);
  EXPECT_EQ(be16(&r.out[4]), 1198u);
  // The old segment ended at 2 + 1000 and the new one ends at 2 + 1200, so what began at 1002 must
  // now begin at 1202.
  EXPECT_EQ(tailOf(r.out, 1202), tailOf(jpeg, 1002));
}

TEST(Insert, LargeTailMovesInChunks) {
  // A tail longer than the work buffer, moved back to front.
  Bytes tail(100000);
  // The i * 7 part alone repeats after 256 bytes. The i >> 9 part changes it from one 512-byte
  // stretch to the next, so a chunk that lands a multiple of 512 bytes off is noticed.
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = uint8_t(i * 7 + (i >> 9));
  const Bytes jpeg = cat({{0xFF, 0xD8}, exifApp1(100), imageTail(8, 8), tail});
  // The rest moves back by 4900 bytes, far less than its own length, so source and target overlap.
  // Moved front to back, it would overwrite bytes not yet copied.
  const Inserted r = insert(jpeg, exifApp1(5000));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(tailOf(r.out, 5002), tailOf(jpeg, 102));
}

TEST(Insert, ImageSizeComesFromTheFrame) {
  // Types 3 and 4 are the 16-bit and 32-bit integers of TIFF. The block holds 0 for both
  // dimensions, so 640 and 480 can only come from the frame, written in the block's own type and
  // byte order.
  for (uint16_t type : {uint16_t(3), uint16_t(4)}) {
    for (bool le : {true, false}) {
      const Inserted r = insert(jpegOf({exifApp1(300)}, 640, 480), exifApp1(200, le, type));
      ASSERT_EQ(r.rc, 0);
      Model m;
      ASSERT_EQ(readModel(r.out, m), 0);
      EXPECT_EQ(m->pixelXDimension, 640);
      EXPECT_EQ(m->pixelYDimension, 480);
    }
  }
}

TEST(Insert, App1AndApp2SpanIsReplacedByTheBlocksSegments) {
  // fpxrApp2 adds 4 bytes of marker and length and 13 header bytes to its data, so the old span is
  // 600 + 397 = 997 bytes.
  const Bytes jpeg = jpegOf({exifApp1(600), fpxrApp2(fill(380, 7))});
  const Bytes app2 = fpxrApp2(fill(100, 9));
  struct Row {
    const char* what;
    Bytes block;
  };
  const Row rows[] = {
      {"same size", cat({exifApp1(900 - app2.size()), app2})},
      {"smaller", cat({exifApp1(300), app2})},
      {"larger", cat({exifApp1(1500), app2})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Inserted r = insert(jpeg, row.block);
    ASSERT_EQ(r.rc, 0);
    const auto segs = headerSegments(r.out);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].code, 0xE1);
    EXPECT_EQ(segs[1].code, 0xE2);
    // The APP2 follows whole; the padding, if any, stays inside the APP1.
    EXPECT_EQ(Bytes(r.out.begin() + long(segs[1].at), r.out.begin() + long(segs[1].at + segs[1].size)), app2);
    const size_t end = segs[1].at + segs[1].size;
    // The 17 stands for the bytes fpxrApp2 puts around its 380 data bytes, so the old image data
    // began at 999.
    EXPECT_EQ(tailOf(r.out, end), tailOf(jpeg, 2 + 600 + 380 + 17));
  }
}

TEST(Insert, ReservedApp1KeepsTheBlocksApp2Whole) {
  // This APP1 is 1000 bytes of zero payload without the "Exif" identifier. The reserved entry
  // point takes it as the place for the block, whereas the plain one keeps an APP1 that is not
  // EXIF.
  const Bytes jpeg = jpegOf({segment(0xE1, fill(996, 0))});
  const Bytes app2 = fpxrApp2(fill(100, 9));
  const Inserted r = insert(jpeg, cat({exifApp1(300), app2}), true);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.size(), jpeg.size());
  const auto segs = headerSegments(r.out);
  ASSERT_EQ(segs.size(), 2u);
  // The app2 is 117 bytes, so the 300-byte APP1 is stretched to 883 and both together fill the
  // 1000 reserved bytes.
  EXPECT_EQ(segs[0].size, 1000 - app2.size());
  EXPECT_EQ(Bytes(r.out.begin() + long(segs[1].at), r.out.begin() + long(segs[1].at + segs[1].size)), app2);
  // A larger block grows the stream at that segment.
  const Inserted g = insert(jpeg, exifApp1(1500), true);
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(g.out.size(), jpeg.size() + 500);
  EXPECT_EQ(tailOf(g.out, 1502), tailOf(jpeg, 1002));
}

TEST(Insert, BlockOfOnlyApp2sPadsWithFillBytes) {
  const Bytes jpeg = jpegOf({exifApp1(600)});
  const Bytes app2 = fpxrApp2(fill(100, 9));
  const Inserted r = insert(jpeg, app2);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.out.size(), jpeg.size());
  EXPECT_EQ(Bytes(r.out.begin() + 2, r.out.begin() + 2 + long(app2.size())), app2);
  // The block has no APP1 that could take the padding. The 600 - 117 = 483 spare bytes are
  // therefore FF bytes between segments, which JPEG allows before a marker.
  EXPECT_EQ(Bytes(r.out.begin() + 2 + long(app2.size()), r.out.begin() + 602), fill(600 - app2.size(), 0xFF));
  EXPECT_EQ(tailOf(r.out, 602), tailOf(jpeg, 602));
}

TEST(Insert, App0IsReplacedAndTheBlocksApp0Dropped) {
  const Bytes app0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  const Bytes jpeg = jpegOf({app0});
  const Bytes exif = exifApp1(200);
  const Inserted r = insert(jpeg, cat({app0, exif}));
  ASSERT_EQ(r.rc, 0);
  // The 18-byte APP0 goes and the 200-byte EXIF segment comes. The APP0 inside the block adds
  // nothing, or the size would be 18 larger.
  EXPECT_EQ(r.out.size(), jpeg.size() - app0.size() + exif.size());
  EXPECT_EQ(Bytes(r.out.begin() + 2, r.out.begin() + 12), Bytes(exif.begin(), exif.begin() + 10));
  EXPECT_EQ(tailOf(r.out, 2 + exif.size()), tailOf(jpeg, 2 + app0.size()));
}

TEST(Insert, NonExifApp1IsKeptWhole) {
  // The explicit length of 41 keeps the zero byte after the identifier and the text behind it;
  // without it the string would end after 28 characters.
  const std::string packet("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41);
  const Bytes xmp = segment(0xE1, Bytes(packet.begin(), packet.end()));
  const Bytes block = exifApp1(300);
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "before" : "after");
    const Bytes old = exifApp1(500);
    const Bytes jpeg = before ? jpegOf({xmp, old}) : jpegOf({old, xmp});
    const Inserted r = insert(jpeg, block);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.out.size(), jpeg.size());
    const size_t x = before ? 2 : 2 + old.size();
    EXPECT_EQ(Bytes(r.out.begin() + long(x), r.out.begin() + long(x + xmp.size())), xmp);
    const size_t e = before ? 2 + xmp.size() : 2;
    // The 300-byte block is padded to the old EXIF segment's 500 bytes and no further, whichever
    // side the other APP1 is on.
    EXPECT_EQ(be16(&r.out[e + 2]), 498u);
    EXPECT_EQ(std::memcmp(&r.out[e + 4], "Exif", 4), 0);
  }
}

// The other header segments of a photo, each with a payload of its own.
Bytes payloadOf(const std::string& id, size_t n, uint8_t v) { return cat({text(id), fill(n, v)}); }
// This segment shares its marker code with the FPXR segments, as kXmp does with EXIF, so the
// marker alone cannot tell what may be replaced. The filler values differ between these payloads,
// so swapped or mixed segments show up.
const Bytes kIcc = segment(0xE2, payloadOf("ICC_PROFILE", 300, 0x11));
const Bytes kIptc = segment(0xED, payloadOf("Photoshop 3.0", 120, 0x22));
const Bytes kAdobe = segment(0xEE, payloadOf("Adobe", 7, 0x33));
const Bytes kComment = segment(0xFE, text("taken on a Tuesday", false));
const Bytes kXmp = segment(0xE1, payloadOf("http://ns.adobe.com/xap/1.0/", 90, 0x20));
const Bytes kJfif = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});

// One chunk of a typed blob: "FPXR", 0, 0, "OX", 0, 0, type, reserved, number.
Bytes blobChunk(uint16_t type, const Bytes& data) {
  // The number field stays 0, so a blob made here is a single chunk. The fixed part is 18 bytes,
  // which makes 150 data bytes a segment of 172.
  Bytes p = cat({{'F', 'P', 'X', 'R', 0, 0, 'O', 'X', 0, 0}, u16s(true, {type}),
                 u32s(true, {uint32_t(data.size())}), u16s(true, {0}), data});
  return segment(0xE2, p);
}

TEST(Insert, EverySegmentTheBlockDoesNotReplaceStaysInOrder) {
  // A header segment and whether the block takes its place; the block lands
  // where the first replaced segment stood (behind SOI when none is).
  struct Part {
    Bytes bytes;
    // Set by hand for each row. It is the test's statement of what the block replaces, and the
    // expected header is built from it.
    bool replaced;
  };
  struct Row {
    const char* what;
    std::vector<Part> header;
    Bytes block;
  };
  const Bytes flashpix = fpxrApp2(fill(200, 5));
  const Bytes blob = blobChunk(1, fill(150, 6));
  // Replacement goes by kind of content, not by marker. A block with only an APP1 leaves both FPXR
  // segments in place, and a block with a typed blob replaces the old blob but not the other FPXR
  // data beside it. Replaced segments need not be neighbours.
  const Row rows[] = {
      {"smaller block", {{exifApp1(900), true}, {kIcc, false}, {kIptc, false}, {kAdobe, false}, {kComment, false}},
       exifApp1(400)},
      {"larger block", {{exifApp1(300), true}, {kIcc, false}, {kIptc, false}, {kAdobe, false}, {kComment, false}},
       exifApp1(1400)},
      {"segments before and behind",
       {{kComment, false}, {kIcc, false}, {exifApp1(500), true}, {kAdobe, false}, {flashpix, true}, {kIptc, false}},
       cat({exifApp1(700), fpxrApp2(fill(60, 8))})},
      {"no EXIF: the JFIF goes, the rest stays", {{kJfif, true}, {kIcc, false}, {kComment, false}}, exifApp1(250)},
      {"no EXIF and no JFIF", {{kIcc, false}, {kXmp, false}}, exifApp1(250)},
      {"data the block does not carry stays",
       {{exifApp1(600), true}, {flashpix, false}, {blob, false}, {kXmp, false}}, exifApp1(200)},
      {"blob chunks replaced by the block's",
       {{exifApp1(600), true}, {blob, true}, {flashpix, false}, {kIcc, false}},
       cat({exifApp1(600), blobChunk(1, fill(80, 9))})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Bytes> header;
    for (const Part& p : row.header) header.push_back(p.bytes);
    const Bytes jpeg = jpegOf(header);
    // What the header must hold afterwards, segment by segment; the block's
    // segments are whole (its APP1 may end in FF padding).
    std::vector<Bytes> want;
    bool placed = false;
    Bytes blockSegs = row.block;
    auto placeBlock = [&] {
      // headerSegments expects a whole image, so the block is wrapped in SOI and a tail for the
      // split; s.at - 2 turns the offset back into one within the block.
      for (const Seg& s : headerSegments(cat({{0xFF, 0xD8}, blockSegs, imageTail(1, 1)})))
        want.push_back(Bytes(blockSegs.begin() + long(s.at - 2), blockSegs.begin() + long(s.at - 2 + s.size)));
      placed = true;
    };
    for (const Part& p : row.header) {
      // Only the first replaced segment brings in the block; later ones simply vanish from the
      // expected list.
      if (p.replaced && !placed) placeBlock();
      if (!p.replaced) want.push_back(p.bytes);
    }
    // With nothing replaced, the block belongs directly behind SOI, so the kept segments are set
    // aside and appended after it.
    if (!placed) {
      std::vector<Bytes> rest = want;
      want.clear();
      placeBlock();
      want.insert(want.end(), rest.begin(), rest.end());
    }
    const Inserted r = insert(jpeg, row.block);
    ASSERT_EQ(r.rc, 0);
    const auto segs = headerSegments(r.out);
    ASSERT_EQ(segs.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      const Bytes got(r.out.begin() + long(segs[i].at), r.out.begin() + long(segs[i].at + segs[i].size));
      // Other segments must match byte for byte. The EXIF one may differ in its length field and
      // its dimensions, so only its marker and its padding are compared.
      if (got.size() >= 10 && std::memcmp(&got[4], "Exif", 4) == 0) {
        // The block's APP1 (the frame's size patched in), padded with FF.
        ASSERT_GE(got.size(), want[i].size());
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), Bytes(want[i].begin(), want[i].begin() + 2));
        // The size check above keeps this start within got; for a segment that needed no padding
        // both sides are empty.
        EXPECT_EQ(Bytes(got.begin() + long(want[i].size()), got.end()), fill(got.size() - want[i].size(), 0xFF));
      } else {
        EXPECT_EQ(got, want[i]);
      }
    }
    // The image behind the header is untouched.
    size_t headerBytes = 2;
    for (const Bytes& b : header) headerBytes += b.size();
    const size_t end = segs.back().at + segs.back().size;
    EXPECT_EQ(tailOf(r.out, end), tailOf(jpeg, headerBytes));
    Model m;
    ASSERT_EQ(readModel(r.out, m), 0);
    EXPECT_EQ(m->pixelXDimension, 320);
  }
}

TEST(Insert, RefusalsLeaveTheStreamUnchanged) {
  struct Row {
    const char* what;
    Bytes jpeg;
    int32_t rc;
  };
  Bytes noFrame = cat({{0xFF, 0xD8}, exifApp1(100), segment(0xDA, {1, 1, 0, 0, 63, 0}), {0, 0xFF, 0xD9}});
  // A length of 1 cannot even cover the two bytes of the length field itself.
  Bytes shortSeg = jpegOf({exifApp1(100), {0xFF, 0xE3, 0x00, 0x01}});
  // The length 0x4000 claims 16384 bytes where only a few follow.
  Bytes pastEnd = cat({{0xFF, 0xD8}, exifApp1(100), {0xFF, 0xE3, 0x40, 0x00, 1, 2, 3}});
  // Damage to the structure and lack of bytes give different codes. A segment that claims more
  // than the stream holds is unsupported, while a stream that ends within the length field, or is
  // empty, is a read error.
  const Row rows[] = {
      {"no SOI", cat({{0xFF, 0xD9}, tailOf(jpegOf({exifApp1(100)}), 2)}), ME_ERR_NOTJPEG},
      {"no frame before SOS", noFrame, ME_ERR_UNSUPPORTED},
      {"segment length below 2", shortSeg, ME_ERR_UNSUPPORTED},
      {"segment past the end", pastEnd, ME_ERR_UNSUPPORTED},
      {"truncated", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x03}, ME_ERR_READ},
      {"empty", Bytes{}, ME_ERR_READ},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Inserted r = insert(row.jpeg, exifApp1(300));
    EXPECT_EQ(r.rc, row.rc);
    // Checked for each row whatever its code, so a refusal must not leave a half-moved image
    // behind.
    EXPECT_EQ(r.out, row.jpeg);
  }
  Bytes b = exifApp1(30);
  MemStream s(jpegOf({}));
  EXPECT_EQ(MeAddExifToJpegFile(nullptr, b.data(), 30), ME_ERR_PARAM);
  EXPECT_EQ(MeAddExifToJpegFile(s.get(), nullptr, 30), ME_ERR_PARAM);
  EXPECT_EQ(MeAddExifToJpegFile(s.get(), b.data(), 0), ME_ERR_PARAM);
}

TEST(Insert, StreamPositionIsRestored) {
  MemStream s(jpegOf({exifApp1(400)}));
  MStreamSeek(s.get(), MSTREAM_SEEK_BEGIN, 17);
  Bytes b = exifApp1(900);
  ASSERT_EQ(MeAddExifToJpegFile(s.get(), b.data(), int32_t(b.size())), 0);
  // The block is 500 bytes larger than the old segment, yet the position is the same offset as
  // before; it does not follow the data that moved.
  EXPECT_EQ(MStreamTell(s.get()), 17u);
}

TEST(Insert, SetExifInfoCopiesWithANewBlock) {
  Model m = newModel();
  const Bytes in = jpegOf({segment(0xE0, fill(14, 1)), exifApp1(400), fpxrApp2(fill(20, 3))});
  MemStream src(in), dst(Bytes{});
  ASSERT_EQ(MeSetExifInfo(dst.get(), src.get(), m.get(), nullptr, 0), 0);
  const Block block = makeBlock(m.get());
  const Bytes out = dst.bytes();
  // A copy is not padded: the segments it leaves out take 18 + 400 + 37 = 455 bytes, and the new
  // block follows SOI at its own size, directly before the image.
  EXPECT_EQ(out, cat({{0xFF, 0xD8}, block.bytes, imageTail(320, 240)}));
  // An ICC profile and an XMP packet among those segments are copied behind
  // the block, in their order.
  const Bytes withOthers = jpegOf({kJfif, exifApp1(400), kIcc, kXmp, fpxrApp2(fill(20, 3))});
  MemStream src2(withOthers), dst2(Bytes{});
  ASSERT_EQ(MeSetExifInfo(dst2.get(), src2.get(), m.get(), nullptr, 0), 0);
  EXPECT_EQ(dst2.bytes(), cat({{0xFF, 0xD8}, block.bytes, kIcc, kXmp, imageTail(320, 240)}));
  ExifTagModel notModel{};
  // A kind of 0 marks a record that is not a tag model, so the call refuses it before using its
  // other fields.
  notModel.kind = 0;
  EXPECT_EQ(MeSetExifInfo(dst.get(), src.get(), &notModel, nullptr, 0), ME_ERR_PARAM);
}

}  // namespace
