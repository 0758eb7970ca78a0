// Header segment copies, thumbnails, kept FlashPix data, frame sizes, the
// chunked FPXR blob container and the extended-EXIF trailer record.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/exif/stream_fixture.h"

using namespace exiftest;

namespace {

Bytes fill(size_t n, uint8_t v) { return Bytes(n, v); }

// An APP1 EXIF segment whose IFD1 points at `thumb`, followed by `extra`
// bytes; `lenValue` is entry 514's value.
Bytes thumbApp1(bool le, const Bytes& thumb, uint32_t lenValue, size_t extra, uint32_t offsetDelta = 0) {
  // IFD0 (empty) -> IFD1 {513, 514}; the thumbnail follows the TIFF data.
  Bytes tiff = buildTiff(le, {TIfd({}, 1), TIfd({TEntry{513, 4, 1, u32s(le, {0}), std::nullopt, -1},
                                               TEntry{514, 4, 1, u32s(le, {lenValue}), std::nullopt, -1}})});
  // Thumbnail offsets count from the start of the TIFF data. The thumbnail is put right behind it,
  // so the size of the TIFF is the true offset, and offsetDelta moves the stored value away from
  // it.
  const uint32_t off = uint32_t(tiff.size()) + offsetDelta;
  const Bytes offBytes = u32s(le, {off});
  // IFD1 lies at 8 + 6 (IFD0), its first entry at 16: value field at 24.
  std::memcpy(&tiff[24], offBytes.data(), 4);
  // Six zero bytes of which four are overwritten, leaving the identifier "Exif" with its two
  // zeros.
  Bytes payload(6, 0);
  std::memcpy(payload.data(), "Exif", 4);
  payload = cat({payload, tiff, thumb, fill(extra, 0xAB)});
  return segment(0xE1, payload);
}

// SOI, filler and EOI, enough to look like a JPEG from both ends. `n` must be at least 4, or the
// two markers overlap.
Bytes fakeThumb(size_t n) {
  Bytes t(n, 0x55);
  t[0] = 0xFF;
  t[1] = 0xD8;
  t[n - 2] = 0xFF;
  t[n - 1] = 0xD9;
  return t;
}

// The outcome of one thumbnail read; `bytes` stays empty when the call failed.
struct Thumb {
  int32_t rc;
  Bytes bytes;
};
// `t` starts as the made-up address 1, so finding it null after a failure proves that the call
// cleared it. The free call then runs on both paths and has to accept null.
Thumb thumbOf(const Bytes& jpeg) {
  MemStream s(jpeg);
  MUInt8* t = reinterpret_cast<MUInt8*>(1);
  MInt32 n = 0;
  Thumb r{MeGetThumbnailData(s.get(), &t, &n), {}};
  if (r.rc == 0) r.bytes.assign(t, t + n);
  else EXPECT_EQ(t, nullptr);
  MeFreeThumbnailData(t);
  return r;
}

TEST(HeaderSegments, CopyHoldsTheMetadataSegments) {
  const Bytes app0 = segment(0xE0, fill(14, 1)), app1 = exifApp1(100), app4 = segment(0xE4, fill(9, 2));
  MemStream s(jpegOf({app0, app1, app4}));
  MUInt8* c = nullptr;
  MInt32 n = 0;
  ASSERT_EQ(MeGetExifData(s.get(), &c, &n), 0);
  // The copy holds the segments whole, with marker and length. The APP4 behind them isn't part of
  // it.
  EXPECT_EQ(Bytes(c, c + n), cat({app0, app1}));
  MeFreeExifData(c);
  MInt32 onlyLength = 0;
  // With no buffer pointer the call reports just the length.
  EXPECT_EQ(MeGetExifData(s.get(), nullptr, &onlyLength), 0);
  EXPECT_EQ(onlyLength, n);
  MemStream dqtFirst(jpegOf({}));
  // No metadata segments is a success with length 0. `c` still holds the address freed above, so
  // the null check shows that it was reset.
  EXPECT_EQ(MeGetExifData(dqtFirst.get(), &c, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(c, nullptr);
}

TEST(HeaderSegments, Thumbnail) {
  const Bytes t = fakeThumb(53);
  struct Row {
    const char* what;
    Bytes jpeg;
    int32_t rc;
    size_t length;
  };
  // A length of 0 takes what is left, 53 + 20 = 73, and 5000 is cut to the 53 bytes there are. A
  // delta of 60 points 7 bytes behind the APP1, into the next segment, and is refused. A segment
  // length counts its own two bytes, so 1 is impossible.
  const Row rows[] = {
      {"big-endian, 20 bytes behind", jpegOf({thumbApp1(false, t, 53, 20)}), 0, 53},
      {"little-endian behind an APP0", jpegOf({segment(0xE0, fill(14, 1)), thumbApp1(true, t, 53, 0)}), 0, 53},
      {"length 0: the rest of the copy", jpegOf({thumbApp1(true, t, 0, 20)}), 0, 73},
      {"length past the copy", jpegOf({thumbApp1(true, t, 5000, 0)}), 0, 53},
      {"offset past the APP1", jpegOf({thumbApp1(true, t, 53, 0, 60), segment(0xE2, fill(200, 0))}),
       ME_ERR_UNSUPPORTED, 0},
      {"no EXIF APP1", jpegOf({segment(0xE0, fill(14, 1))}), ME_ERR_UNSUPPORTED, 0},
      {"no IFD1", jpegOf({exifApp1(100)}), ME_ERR_UNSUPPORTED, 0},
      {"segment length 1", jpegOf({{0xFF, 0xE1, 0x00, 0x01}}), ME_ERR_UNSUPPORTED, 0},
      {"truncated segment", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0x00, 'E'}, ME_ERR_READ, 0},
      {"no SOI", Bytes{0xFF, 0xD9, 0xFF, 0xD9}, ME_ERR_UNSUPPORTED, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Thumb got = thumbOf(r.jpeg);
    EXPECT_EQ(got.rc, r.rc);
    EXPECT_EQ(got.bytes.size(), r.length);
    if (r.rc == 0) {
      // The "length 0" row returns trailing bytes as well, so just the first 53 are compared.
      EXPECT_EQ(Bytes(got.bytes.begin(), got.bytes.begin() + 53), t);
    }
  }
}

TEST(HeaderSegments, ReplaceThumbnail) {
  const Bytes app2 = fpxrApp2(fill(7, 3));
  MemStream s(jpegOf({thumbApp1(true, fakeThumb(53), 53, 20), app2}));
  MUInt8* c = nullptr;
  MInt32 n = 0;
  ASSERT_EQ(MeGetExifData(s.get(), &c, &n), 0);
  const Bytes t = fakeThumb(300);
  // The pointer and the length are passed by address because the call swaps in a copy of another
  // size.
  ASSERT_EQ(MeReplaceThumbnailInExif(&c, &n, t.data(), int32_t(t.size())), 0);
  const Bytes copy(c, c + n);
  // The copy starts with the APP1. Its length field leaves out the two marker bytes, so adding 2
  // gives the offset of the next segment.
  const uint32_t app1 = be16(&copy[2]) + 2;
  ASSERT_LE(app1 + app2.size(), copy.size());
  // The new thumbnail ends the APP1: the 20 bytes that stood behind the old one are gone, and the
  // APP2 follows unchanged.
  EXPECT_EQ(Bytes(copy.begin() + app1 - 300, copy.begin() + app1), t);
  EXPECT_EQ(Bytes(copy.begin() + app1, copy.end()), app2);
  // Wraps the copy as a JPEG and reads it again, which works only if the offset and length in IFD1
  // were updated.
  const Thumb back = thumbOf(cat({{0xFF, 0xD8}, copy, imageTail(8, 8)}));
  EXPECT_EQ(back.rc, 0);
  EXPECT_EQ(back.bytes.size(), 300u);
  // 65536 bytes can't fit a segment, whose length field has 16 bits. The refusal leaves `c` and
  // `n` as they were, so the one free call below is enough.
  const Bytes big(65536, 0);
  EXPECT_EQ(MeReplaceThumbnailInExif(&c, &n, big.data(), int32_t(big.size())), ME_ERR_PARAM);
  EXPECT_EQ(Bytes(c, c + n), copy);
  MeFreeExifData(c);
}

TEST(HeaderSegments, KeptFlashPixData) {
  struct Row {
    const char* what;
    Bytes jpeg;
    int32_t rc;
    Bytes data;
  };
  const Bytes five = {1, 2, 3, 4, 5}, three = {6, 7, 8};
  // Has the FPXR identifier, but its payload stops after nine bytes, before a full chunk header.
  Bytes shortFpxr = segment(0xE2, {'F', 'P', 'X', 'R', 0, 0, 2, 0, 0});
  const Row rows[] = {
      {"two segments", jpegOf({exifApp1(60), fpxrApp2(five), fpxrApp2(three)}), 0, cat({five, three})},
      {"behind an APP0", jpegOf({segment(0xE0, fill(14, 1)), exifApp1(60), fpxrApp2(five), fpxrApp2(three)}), 0,
       cat({five, three})},
      {"an ICC APP2", jpegOf({exifApp1(60), segment(0xE2, text("ICC_PROFILE"))}), ME_ERR_UNSUPPORTED, {}},
      {"shorter than its header", jpegOf({exifApp1(60), shortFpxr}), ME_ERR_UNSUPPORTED, {}},
      {"no FPXR", jpegOf({exifApp1(60)}), ME_ERR_UNSUPPORTED, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    MemStream s(r.jpeg);
    MUInt8* d = nullptr;
    MInt32 n = 0;
    EXPECT_EQ(MeGetExternStreamData(s.get(), &d, &n), r.rc);
    if (r.rc == 0) {
      // The data of several segments is joined in file order, without their headers.
      EXPECT_EQ(Bytes(d, d + n), r.data);
    }
    MeFreeExifData(d);
  }
}

TEST(HeaderSegments, FrameInfo) {
  Bytes prog = jpegOf({}, 33, 17);
  // Turns the baseline frame marker C0 into the progressive one, C2. The bound i + 1 keeps the
  // second byte inside the array.
  for (size_t i = 0; i + 1 < prog.size(); ++i)
    if (prog[i] == 0xFF && prog[i + 1] == 0xC0) prog[i + 1] = 0xC2;
  MUInt32 w = 0, h = 0, bpp = 0, proc = 0;
  MemStream s(prog);
  ASSERT_EQ(_GetInfoFromJpegStream(s.get(), &w, &h, &bpp, &proc), 0);
  EXPECT_EQ(w, 33u);
  EXPECT_EQ(h, 17u);
  EXPECT_EQ(bpp, 8u);
  // 5 is reported for the progressive frame, 4 for the baseline one below.
  EXPECT_EQ(proc, 5u);
  MemStream base(jpegOf({}, 5, 6));
  // Outputs the caller doesn't want may be null.
  ASSERT_EQ(_GetInfoFromJpegStream(base.get(), nullptr, nullptr, nullptr, &proc), 0);
  EXPECT_EQ(proc, 4u);
  MemStream bad(jpegOf({{0xFF, 0xE0, 0x00, 0x00}}));
  EXPECT_EQ(_GetInfoFromJpegStream(bad.get(), &w, &h, nullptr, nullptr), ME_ERR_UNSUPPORTED);
  EXPECT_EQ(_GetInfoFromJpegStream(nullptr, &w, &h, nullptr, nullptr), ME_ERR_PARAM);
}

TEST(FpxrBlobs, ChunksAndPaddingRoundTrip) {
  Bytes data(76800);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
  // 22 bytes go in front of a chunk's data: marker 2, length 2, identifiers 10, type 2, full size
  // 4 and index 2.
  const size_t total = 80000 + 22 * 3;
  Bytes out(total, 0);
  ASSERT_EQ(MeWriteExifApp2(out.data(), uint32_t(total), 3, data.data(), 76800, 80000), 0);
  // A length counts 20 header bytes and the data: 65514 + 11286 = 76800, then 3200 of padding up
  // to 80000. The padding has a chunk of its own, with type 0.
  const uint32_t lens[3] = {65534, 11306, 3220};
  const uint16_t types[3] = {3, 3, 0};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[at], 0xFF);
    EXPECT_EQ(out[at + 1], 0xE2);
    EXPECT_EQ(be16(&out[at + 2]), lens[i]);
    EXPECT_EQ(std::memcmp(&out[at + 4], "FPXR\0\0OX\0\0", 10), 0);
    EXPECT_EQ(le16(&out[at + 14]), types[i]);
    // Segment lengths are big-endian, while the fields inside the chunk are little-endian. The
    // full size, padding included, is repeated in the three chunks.
    EXPECT_EQ(le32(&out[at + 16]), 80000u);
    EXPECT_EQ(le16(&out[at + 20]), i);
    at += lens[i] + 2;
  }
  EXPECT_EQ(at, total);
  EXPECT_EQ(Bytes(out.end() - 3200, out.end()), fill(3200, 0xFF));
  MUInt8* back = nullptr;
  MInt32 n = 0, r = 0;
  // Reading type 3 skips the padding chunk: `n` is the real data size and `r` the padded one.
  ASSERT_EQ(MeReadExifApp2(out.data(), int32_t(total), 3, &back, &n, &r), 0);
  EXPECT_EQ(Bytes(back, back + n), data);
  EXPECT_EQ(r, 80000);
  MeFreeExifData(back);

  Bytes exact(100 + 22);
  // With equal sizes there is no padding chunk: one segment, length 20 + 100.
  ASSERT_EQ(MeWriteExifApp2(exact.data(), uint32_t(exact.size()), 1, data.data(), 100, 100), 0);
  EXPECT_EQ(be16(&exact[2]), 120u);
}

TEST(FpxrBlobs, Refusals) {
  Bytes data(100, 1), out(200, 0);
  // 100 bytes of data need 122 with the chunk header, so 121 is one short. The third refusal below
  // is a padded size smaller than the data.
  EXPECT_EQ(MeWriteExifApp2(out.data(), 121, 1, data.data(), 100, 100), ME_ERR_PARAM);
  EXPECT_EQ(MeWriteExifApp2(out.data(), 200, 1, data.data(), -1, 100), ME_ERR_PARAM);
  EXPECT_EQ(MeWriteExifApp2(out.data(), 200, 1, data.data(), 100, 99), ME_ERR_PARAM);
  EXPECT_EQ(MeWriteExifApp2(out.data(), 0, 1, data.data(), 0, 0), 0);  // no chunk, nothing written
  Bytes blob(122);
  // This chunk has type 2 while the loop asks for type 3, so on its own it counts as nothing
  // found.
  ASSERT_EQ(MeWriteExifApp2(blob.data(), 122, 2, data.data(), 100, 100), 0);
  struct Row {
    const char* what;
    Bytes header;
  };
  const Row rows[] = {
      {"ICC APP2", segment(0xE2, text("ICC_PROFILE"))},
      {"FPXR shorter than a chunk head", segment(0xE2, {'F', 'P', 'X', 'R', 0, 0, 'O', 'X', 0, 0, 2, 0})},
      {"segment past the buffer", Bytes(blob.begin(), blob.end() - 1)},
      {"length below 2", cat({{0xFF, 0xE0, 0, 1}, blob})},
      {"other type only", blob},
      {"empty", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    MUInt8* d = nullptr;
    MInt32 n = 0, res = 0;
    EXPECT_EQ(MeReadExifApp2(r.header.data(), int32_t(r.header.size()), 3, &d, &n, &res), ME_ERR_UNSUPPORTED);
    EXPECT_EQ(d, nullptr);
  }
}

// Frees an ExtExifRecord through the library, also when a test stops at a failed ASSERT.
struct ExtFree {
  void operator()(ExtExifRecord* r) const { MeFreeExtExifInfo(r); }
};
using Ext = std::unique_ptr<ExtExifRecord, ExtFree>;

// Builds a record holding `data` and returns its bytes: the data followed by a 12-byte footer.
// `hold` owns the record from its creation on; the block made from it is a separate buffer and is
// freed separately.
Bytes makeExt(const Bytes& data) {
  ExtExifRecord* r = nullptr;
  EXPECT_EQ(MeCreateExtExifInfo(&r), 0);
  Ext hold(r);
  EXPECT_EQ(MeSetExtExifFieldData(r, ME_EXT_IMAGE, data.data(), int32_t(data.size())), 0);
  MUInt8* b = nullptr;
  MInt32 n = 0;
  EXPECT_EQ(MeMakeExtExifData(r, &b, &n), 0);
  Bytes out(b, b + n);
  MeFreeExifData(b);
  return out;
}

TEST(ExtRecord, BlockAppendReadReplace) {
  Bytes data(16);
  for (size_t i = 0; i < 16; ++i) data[i] = uint8_t(0xA0 + i);
  const Bytes block = makeExt(data);
  ASSERT_EQ(block.size(), 28u);
  // The length 0x1A is big-endian and counts everything but the closing FF EA: 16 data bytes + 10.
  EXPECT_EQ(Bytes(block.end() - 12, block.end()),
            (Bytes{0x01, 0x00, 0x00, 0x01, 'O', 'X', 0x00, 0x00, 0x00, 0x1A, 0xFF, 0xEA}));
  const Bytes jpeg = jpegOf({});
  MemStream s(jpeg);
  ExtExifRecord* none = nullptr;
  // A plain JPEG has no record, which is reported as a read error and not as unsupported.
  EXPECT_EQ(MeGetExtExifInfo(s.get(), &none), ME_ERR_READ);
  ASSERT_EQ(MeAddExtExifToJpegFile(s.get(), block.data(), 28), 0);
  Bytes out = s.bytes();
  ASSERT_EQ(out.size(), jpeg.size() + 28);
  EXPECT_EQ(Bytes(out.end() - 28, out.end()), block);
  ExtExifRecord* r = nullptr;
  ASSERT_EQ(MeGetExtExifInfo(s.get(), &r), 0);
  Ext hold(r);
  EXPECT_EQ(r->length, 26u);
  MInt32 size = 0;
  ASSERT_EQ(MeGetExtExifFieldData(r, ME_EXT_IMAGE, nullptr, &size), 0);
  ASSERT_EQ(size, 16);
  Bytes got(16);
  ASSERT_EQ(MeGetExtExifFieldData(r, ME_EXT_IMAGE, got.data(), &size), 0);
  EXPECT_EQ(got, data);

  const Bytes small = makeExt({1, 2, 3, 4});
  ASSERT_EQ(MeAddExtExifToJpegFile(s.get(), small.data(), int32_t(small.size())), 0);
  out = s.bytes();
  ASSERT_EQ(out.size(), jpeg.size() + 28);
  // The smaller record takes 4 + 12 = 16 of the old 28 bytes. It is found from the end of the
  // file, so it sits last and the 12 bytes before it are filled with FF.
  EXPECT_EQ(Bytes(out.end() - 28, out.end() - 16), fill(12, 0xFF));
  EXPECT_EQ(Bytes(out.end() - 16, out.end()), small);
}

TEST(ExtRecord, LyingFootersAndLengths) {
  const Bytes tail = {0x01, 0x00, 0x00, 0x01, 'O', 'X'};
  struct Row {
    const char* what;
    Bytes stream;
  };
  // Ten is the least a length can be, since it covers 10 bytes of the footer itself. 0x4000 is
  // 16384, far more than this small stream holds.
  const Row rows[] = {
      {"length below 10", cat({jpegOf({}), tail, {0, 0, 0, 9, 0xFF, 0xEA}})},
      {"record longer than the stream", cat({jpegOf({}), tail, {0, 0, 0x40, 0, 0xFF, 0xEA}})},
      {"neither EOI nor a record", cat({jpegOf({}), {0x00}})},
      {"short", Bytes{0xEA}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    MemStream s(r.stream);
    ExtExifRecord* rec = reinterpret_cast<ExtExifRecord*>(1);
    EXPECT_EQ(MeGetExtExifInfo(s.get(), &rec), ME_ERR_READ);
    EXPECT_EQ(rec, nullptr);
    const Bytes b = makeExt({1});
    EXPECT_EQ(MeAddExtExifToJpegFile(s.get(), b.data(), int32_t(b.size())), ME_ERR_READ);
    // Appending looks at the end of the stream first and refuses the same inputs, leaving the
    // bytes untouched.
    EXPECT_EQ(s.bytes(), r.stream);
  }
  // A length claims only data the record holds.
  ExtExifRecord* r = nullptr;
  ASSERT_EQ(MeCreateExtExifInfo(&r), 0);
  Ext hold(r);
  const uint32_t four = 4, three = 3;
  EXPECT_EQ(MeSetExtExifFieldData(r, ME_EXT_LENGTH, &four, 4), ME_ERR_PARAM);
  const Bytes d = {9, 8, 7, 6};
  ASSERT_EQ(MeSetExtExifFieldData(r, ME_EXT_IMAGE, d.data(), 4), 0);
  EXPECT_EQ(MeSetExtExifFieldData(r, ME_EXT_LENGTH, nullptr, 0), ME_ERR_PARAM);
  const uint32_t five = 5;
  EXPECT_EQ(MeSetExtExifFieldData(r, ME_EXT_LENGTH, &five, 4), ME_ERR_PARAM);
  // Still 4 + 10 after two refused changes; the accepted length of 3 then makes it 13.
  EXPECT_EQ(r->length, 14u);
  ASSERT_EQ(MeSetExtExifFieldData(r, ME_EXT_LENGTH, &three, 4), 0);
  EXPECT_EQ(r->length, 13u);
  // Dropping the data keeps the length: the block carries zeros for it.
  ASSERT_EQ(MeSetExtExifFieldData(r, ME_EXT_IMAGE, nullptr, 0), 0);
  MUInt8* b = nullptr;
  MInt32 n = 0;
  ASSERT_EQ(MeMakeExtExifData(r, &b, &n), 0);
  // Three zero bytes and the 12-byte footer.
  EXPECT_EQ(n, 15);
  EXPECT_EQ(Bytes(b, b + 3), fill(3, 0));
  MeFreeExifData(b);
}

}  // namespace
