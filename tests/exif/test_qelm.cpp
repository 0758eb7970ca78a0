// QELM trailer: the block's layout, the trailer written behind a JPEG (and
// over an older one), read back and parsed, and the hostile locators,
// headers and entry tables that must be refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "tests/exif/periph_fixture.h"

namespace {

using namespace periph;

// Releases a QelmInfo through MeDestoryQELMInfo, so a test that leaves early through an ASSERT
// still frees it. The unique_ptr doesn't call this for a null pointer.
struct InfoFree {
  void operator()(QelmInfo* i) const { MeDestoryQELMInfo(i); }
};
using Info = std::unique_ptr<QelmInfo, InfoFree>;

// Twelve bytes: SOI, a segment of length 4 (the length counts itself, so its payload is 1, 2), two
// loose bytes and EOI. The tests below use the size 12 as a plain number in offsets and totals, so
// changing this array means recomputing them.
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 1, 2, 0x12, 0x34, 0xFF, 0xD9};

// The unique_ptr takes the new info before the fields are set, so it is owned from then on. The
// lengths passed leave out the terminator: "0123456789" counts 10. The checks are EXPECT because a
// gtest ASSERT can't stand in a function that returns a value.
Info infoWith(const std::string& a, const std::string& b) {
  QelmInfo* raw = nullptr;
  EXPECT_EQ(MeCreateQELMInfo(&raw, nullptr, 0), ME_OK);
  Info i(raw);
  EXPECT_EQ(MeSetQELMFieldData(raw, ME_QELM_FIELD1, a.data(), int32_t(a.size())), ME_OK);
  EXPECT_EQ(MeSetQELMFieldData(raw, ME_QELM_FIELD2, b.data(), int32_t(b.size())), ME_OK);
  return i;
}

// Copies the library's buffer into a Bytes and hands the original back to MeFreeExifData, so
// callers have nothing to release.
Bytes makeBlock(QelmInfo* info) {
  MUInt8* b = nullptr;
  MUInt32 n = 0;
  EXPECT_EQ(MeMakeQELMData(info, &b, &n), ME_OK);
  Bytes out(b, b + n);
  MeFreeExifData(b);
  return out;
}

// A block by hand: header with `count` entries, then the entries and data.
Bytes handBlock(uint32_t count, const std::vector<std::array<uint32_t, 3>>& entries, const Bytes& data,
                uint16_t version = 0x0101) {
  // The header takes 16 bytes, with the count at offset 8. `count` is written as given and not
  // compared with `entries`, which lets a test claim more entries than the block holds.
  Bytes b = str("QELM");
  put16(b, 16);
  put16(b, version);
  put32(b, count);
  put32(b, 0);
  // An entry is {type, length, offset} and takes 12 bytes, the offset counting from the block's
  // first byte. Data therefore begins at 28 behind one entry, at 40 behind two and at 52 behind
  // three; the tables below rely on these figures.
  for (const auto& e : entries) {
    put16(b, e[0]);
    put16(b, 0);
    put32(b, e[1]);
    put32(b, e[2]);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The 20 bytes that close a trailer: the block's 16-byte header again, then the size of the whole
// trailer. `total` covers block, padding and locator, so a 17-byte block gives 37. The block must
// have at least 16 bytes.
Bytes locator(const Bytes& block, uint32_t total) {
  Bytes l(block.begin(), block.begin() + 16);
  put32(l, total);
  return l;
}

// Asks for the length with a null buffer first, then copies into a string of that size. A field
// that isn't set has length 0 and comes back as an empty string.
std::string field(QelmInfo* info, uint32_t type) {
  MUInt32 n = 0;
  EXPECT_EQ(MeGetQELMFieldData(info, type, nullptr, &n), ME_OK);
  std::string s(n, '\0');
  MUInt32 room = n;
  EXPECT_EQ(MeGetQELMFieldData(info, type, s.data(), &room), ME_OK);
  return s;
}

TEST(Qelm, BlockKeepsOnlyStringsLongerThanFourBytes) {
  Info info = infoWith("0123456789", "abc");
  const Bytes b = makeBlock(info.get());
  // 16 for the header, 12 for one entry and 10 for its text: "abc" gets neither an entry nor data.
  ASSERT_EQ(b.size(), 38u);
  // handBlock(1, {}, {}) is a bare header with count 1, so one comparison covers magic, header
  // size, version, count and the zero word.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), handBlock(1, {}, {}));
  EXPECT_EQ(b[16] | b[17] << 8, 0x1001);
  EXPECT_EQ(get32(&b[20]), 10u);
  EXPECT_EQ(get32(&b[24]), 28u);
  EXPECT_EQ(std::string(b.begin() + 28, b.end()), "0123456789");

  Info both = infoWith("0123456789", "abcde");
  const Bytes b2 = makeBlock(both.get());
  // "abcde" has five characters, the shortest length that is kept, so there are two entries and 10
  // + 5 bytes of text.
  ASSERT_EQ(b2.size(), 16u + 24 + 15);
  EXPECT_EQ(get32(&b2[8]), 2u);
  // The entries start at 16 and 28, and their offset fields lie 8 bytes in, at 24 and 36. The
  // second text starts where the first ends: 40 + 10 = 50.
  EXPECT_EQ(get32(&b2[24]), 40u);
  EXPECT_EQ(get32(&b2[36]), 50u);

  Info none = infoWith("", "");
  // With nothing worth keeping the call still succeeds and gives the 16-byte header with count 0.
  EXPECT_EQ(makeBlock(none.get()), handBlock(0, {}, {}));
  MUInt8* p = nullptr;
  MUInt32 n = 0;
  EXPECT_EQ(MeMakeQELMData(nullptr, &p, &n), ME_ERR_PARAM);
}

TEST(Qelm, AppendedTrailerEndsWithItsLocatorAndReadsBack) {
  Info info = infoWith("0123456789", "abc");
  const Bytes block = makeBlock(info.get());
  Mem m(kJpeg);
  ASSERT_EQ(MeAddedQELMTOStream(m.get(), block.data(), MUInt32(block.size())), ME_OK);
  const Bytes f = m.bytes();
  // The block of 38 bytes plus its 20-byte locator.
  ASSERT_EQ(f.size(), kJpeg.size() + 58);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 12), kJpeg);
  EXPECT_EQ(Bytes(f.end() - 20, f.end()), locator(block, 58));

  MUInt32 at = 0;
  // The position reported is where the trailer starts: file size 70 less the total of 58 gives 12,
  // the end of the JPEG.
  EXPECT_EQ(sGotoEOISegment(m.get(), &at), ME_OK);
  EXPECT_EQ(at, kJpeg.size());
  MUInt8* read = nullptr;
  MUInt32 n = 0;
  ASSERT_EQ(MeReadQELMFormStream(m.get(), &read, &n), ME_OK);
  EXPECT_EQ(Bytes(read, read + n), block);
  QelmInfo* raw = nullptr;
  EXPECT_EQ(MeCreateQELMInfo(&raw, read, n), ME_OK);
  Info back(raw);
  // The buffer is freed before the fields are fetched, so the parsed info has to hold its own
  // copies.
  MeFreeExifData(read);
  EXPECT_EQ(field(back.get(), ME_QELM_FIELD1), "0123456789");
  EXPECT_EQ(field(back.get(), ME_QELM_FIELD2), "");

  // Written again with both strings: the old trailer is replaced, not kept.
  Info both = infoWith("0123456789", "second string");
  const Bytes b2 = makeBlock(both.get());
  ASSERT_EQ(MeAddedQELMTOStream(m.get(), b2.data(), MUInt32(b2.size())), ME_OK);
  // The new block has 16 + 24 + 10 + 13 = 63 bytes and needs 83 with its locator, more than the 58
  // of the old trailer, so the file grows to 95.
  EXPECT_EQ(m.bytes().size(), kJpeg.size() + b2.size() + 20);
  // `read` still holds the freed address and must be null here, because a non-null pointer makes
  // the function read a bare block from the start of the stream.
  ASSERT_EQ(MeReadQELMFormStream(m.get(), &(read = nullptr), &n), ME_OK);
  EXPECT_EQ(MeCreateQELMInfo(&raw, read, n), ME_OK);
  back.reset(raw);
  MeFreeExifData(read);
  EXPECT_EQ(field(back.get(), ME_QELM_FIELD2), "second string");
}

TEST(Qelm, ShorterBlockOverATrailerKeepsTheFileSize) {
  const Bytes big = handBlock(1, {{0x1001, 152, 28}}, Bytes(152, 'x'));  // 180 + 20 = 200
  const Bytes small = handBlock(0, {}, Bytes(14, 'y'));                    // 30 bytes
  ASSERT_EQ(small.size(), 30u);
  Mem m(cat({kJpeg, big, locator(big, 200)}));
  // The new block and a locator need 50 bytes where the old trailer had 200. The file isn't cut,
  // so the gap between them has to be filled.
  ASSERT_EQ(MeAddedQELMTOStream(m.get(), small.data(), 30), ME_OK);
  const Bytes f = m.bytes();
  ASSERT_EQ(f.size(), kJpeg.size() + 200);
  EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 42), small);
  // Zeros run from the end of the new block, 12 + 30, to the start of the locator, 12 + 180.
  EXPECT_EQ(Bytes(f.begin() + 42, f.begin() + 192), Bytes(150, 0));
  // The total stays 200 and so counts the padding; with 50 the start would be looked for at 162
  // instead of 12.
  EXPECT_EQ(Bytes(f.end() - 20, f.end()), locator(small, 200));
  // Less than a locator's worth of room left: the file grows instead.
  const Bytes mid = handBlock(0, {}, Bytes(170, 'z'));  // 186 bytes, 14 left
  ASSERT_EQ(MeAddedQELMTOStream(m.get(), mid.data(), MUInt32(mid.size())), ME_OK);
  const Bytes g = m.bytes();
  // 186 + 20 = 206 bytes, six more than the old trailer.
  ASSERT_EQ(g.size(), kJpeg.size() + 206);
  EXPECT_EQ(Bytes(g.end() - 20, g.end()), locator(mid, 206));
}

TEST(Qelm, LocatorsThatAreNoTrailer) {
  const Bytes block = handBlock(0, {}, Bytes(1, 'a'));  // the smallest, 17 bytes
  struct Row {
    const char* what;
    Bytes file;
    MInt32 result;
  };
  Bytes badMagic = locator(block, 37);
  badMagic[0] = 'X';
  Bytes badHeader = locator(block, 37);
  // Byte 4 is the low byte of the header size, which becomes 20 instead of 16. Only the locator is
  // damaged; the block in front of it stays good.
  badHeader[4] = 20;
  // The files with a block measure 12 + 17 + 20 = 49 bytes. A total must be at least 37 and less
  // than the stream: 49 would put the trailer at position 0, with no JPEG before it.
  const Row rows[] = {
      {"empty", {}, ME_ERR_UNSUPPORTED},
      {"20 bytes, a whole locator", locator(block, 20), ME_ERR_UNSUPPORTED},
      {"no trailer", kJpeg, ME_ERR_UNSUPPORTED},
      {"smallest trailer", cat({kJpeg, block, locator(block, 37)}), ME_OK},
      {"total below 37", cat({kJpeg, block, locator(block, 36)}), ME_ERR_UNSUPPORTED},
      {"total 0", cat({kJpeg, block, locator(block, 0)}), ME_ERR_UNSUPPORTED},
      {"total = stream size", cat({kJpeg, block, locator(block, 49)}), ME_ERR_UNSUPPORTED},
      {"total past the stream", cat({kJpeg, block, locator(block, 0xFFFFFFF0)}), ME_ERR_UNSUPPORTED},
      {"bad magic", cat({kJpeg, block, badMagic}), ME_ERR_UNSUPPORTED},
      {"bad header size", cat({kJpeg, block, badHeader}), ME_ERR_UNSUPPORTED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Mem m(r.file);
    MUInt32 at = 12345;
    EXPECT_EQ(sGotoEOISegment(m.get(), &at), r.result);
    // The position is set on a refusal too, to the stream's size, which is where a first trailer
    // would be appended. The odd start value 12345 shows that it was written.
    EXPECT_EQ(at, r.result == ME_OK ? kJpeg.size() : r.file.size());
    MUInt8* b = nullptr;
    MUInt32 n = 0;
    EXPECT_EQ(MeReadQELMFormStream(m.get(), &b, &n), r.result == ME_OK ? ME_OK : ME_ERR_UNSUPPORTED);
    MeFreeExifData(b);
  }
}

TEST(Qelm, ReadRefusesBlocksThatDoNotFitTheTrailer) {
  struct Row {
    const char* what;
    Bytes block;
    MInt32 result;
  };
  // The good block has 36 bytes, so length 9 at offset 28 ends one byte outside. The two large
  // values would pass a 32-bit check that wraps: 0xFFFFFFF8 + 48 becomes 40, and 0x40000000
  // entries of 12 bytes become 0.
  const Row rows[] = {
      {"good", handBlock(1, {{0x1001, 8, 28}}, Bytes(8, 'a')), ME_OK},
      {"entry length past the trailer", handBlock(1, {{0x1001, 9, 28}}, Bytes(8, 'a')), ME_ERR_PARAM},
      {"entry length near 4 GiB", handBlock(2, {{0x1001, 8, 40}, {0x1002, 0xFFFFFFF8, 48}}, Bytes(12, 'a')),
       ME_ERR_PARAM},
      {"entry count past the trailer", handBlock(0x40000000, {{0x1001, 8, 28}}, Bytes(8, 'a')), ME_ERR_PARAM},
      {"bad magic inside", [] {
         Bytes b = handBlock(0, {}, Bytes(4, 'a'));
         b[1] = 'X';
         return b;
       }(), ME_ERR_PARAM},
      {"other version: the header alone", handBlock(1, {{0x1001, 8, 28}}, Bytes(8, 'a'), 0x0202), ME_OK},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The locator always carries a good header so that the trailer is found.
    const Bytes good = handBlock(0, {}, {});
    Mem m(cat({kJpeg, r.block, locator(good, uint32_t(r.block.size() + 20))}));
    MUInt8* b = nullptr;
    MUInt32 n = 0;
    EXPECT_EQ(MeReadQELMFormStream(m.get(), &b, &n), r.result);
    if (r.result == ME_OK) {
      // The row is recognised by its label starting with "other", so renaming it changes the
      // expected size. For an unknown version just the 16 header bytes are returned.
      const size_t want = std::string(r.what).rfind("other", 0) == 0 ? 16 : r.block.size();
      EXPECT_EQ(Bytes(b, b + n), Bytes(r.block.begin(), r.block.begin() + want));
    } else {
      EXPECT_EQ(b, nullptr);
    }
    MeFreeExifData(b);
  }
  // A non-null *block reads a bare block from the stream's first byte.
  const Bytes bare = handBlock(1, {{0x1001, 8, 28}}, Bytes(8, 'q'));
  Mem m(bare);
  MUInt8 flag = 0;
  // `flag` merely supplies a non-null address. The call replaces it with a buffer of its own,
  // which is what gets freed below.
  MUInt8* b = &flag;
  MUInt32 n = 0;
  ASSERT_EQ(MeReadQELMFormStream(m.get(), &b, &n), ME_OK);
  EXPECT_EQ(Bytes(b, b + n), bare);
  MeFreeExifData(b);
  // The entry claims data up to byte 36, but the stream now ends at 35.
  Mem cut(Bytes(bare.begin(), bare.end() - 1));
  b = &flag;
  EXPECT_EQ(MeReadQELMFormStream(cut.get(), &b, &n), ME_ERR_PARAM);
}

TEST(Qelm, ParseRefusesEntriesOutsideTheBlock) {
  struct Row {
    const char* what;
    Bytes block;
    MInt32 result;
    std::string one, two;
  };
  // Sums to follow here: three entries need 52 bytes where the block has 45; data at 41 of length
  // 6 ends at 47 in a block of 46; 0xFFFFFFFE + 5 would wrap to 3. Count 0x10001 is read as 1.
  const Row rows[] = {
      {"both", handBlock(2, {{0x1001, 5, 40}, {0x1002, 6, 45}}, str("helloworld!")), ME_OK, "hello", "world!"},
      {"short strings and other types skipped",
       handBlock(3, {{0x1001, 4, 52}, {0x2000, 5, 52}, {0x1002, 5, 52}}, str("abcde")), ME_OK, "", "abcde"},
      {"entry table past the block", handBlock(3, {{0x1001, 5, 40}, {0x1002, 5, 40}}, str("abcde")),
       ME_ERR_PARAM, "", ""},
      {"data past the block", handBlock(2, {{0x1001, 5, 40}, {0x1002, 6, 41}}, str("abcdef")), ME_ERR_PARAM,
       "", ""},
      {"offset near 4 GiB", handBlock(1, {{0x1002, 5, 0xFFFFFFFE}}, str("abcdef")), ME_ERR_PARAM, "", ""},
      {"count's high half ignored", handBlock(0x10001, {{0x1001, 5, 28}}, str("abcde")), ME_OK, "abcde", ""},
      {"other version: empty", handBlock(1, {{0x1001, 5, 28}}, str("abcde"), 0x0100), ME_OK, "", ""},
      {"bad magic", [] {
         Bytes b = handBlock(1, {{0x1001, 5, 28}}, str("abcde"));
         b[0] = 'q';
         return b;
       }(), ME_ERR_PARAM, "", ""},
      {"header only", handBlock(1, {}, {}), ME_OK, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    QelmInfo* raw = nullptr;
    EXPECT_EQ(MeCreateQELMInfo(&raw, r.block.data(), uint32_t(r.block.size())), r.result);
    ASSERT_NE(raw, nullptr);  // an empty info comes back also on a refusal
    Info info(raw);
    // After a refusal both fields must be empty, so nothing of a half-parsed block is kept.
    EXPECT_EQ(field(raw, ME_QELM_FIELD1), r.one);
    EXPECT_EQ(field(raw, ME_QELM_FIELD2), r.two);
  }
  EXPECT_EQ(MeCreateQELMInfo(nullptr, nullptr, 0), ME_ERR_PARAM);
}

TEST(Qelm, FieldCopiesTakeTheGivenRoom) {
  Info info = infoWith("0123456789", "abcdefg");
  for (uint32_t type : {ME_QELM_FIELD1, ME_QELM_FIELD2}) {
    SCOPED_TRACE(type);
    const uint32_t len = type == ME_QELM_FIELD1 ? 10 : 7;
    char buf[16] = {};
    MUInt32 room = len - 1;
    EXPECT_EQ(MeGetQELMFieldData(info.get(), type, buf, &room), ME_ERR_PARAM);
    // One byte too little room refuses the copy as a whole; no partial text reaches the buffer.
    EXPECT_EQ(buf[0], 0);
    room = len;
    EXPECT_EQ(MeGetQELMFieldData(info.get(), type, buf, &room), ME_OK);
    EXPECT_EQ(std::string(buf, len), type == ME_QELM_FIELD1 ? "0123456789" : "abcdefg");
    // The room pointer is required both when copying and when asking for the length.
    EXPECT_EQ(MeGetQELMFieldData(info.get(), type, buf, nullptr), ME_ERR_PARAM);
    EXPECT_EQ(MeGetQELMFieldData(info.get(), type, nullptr, nullptr), ME_ERR_PARAM);
  }
  MUInt32 n = 99;
  EXPECT_EQ(MeGetQELMFieldData(nullptr, ME_QELM_FIELD1, nullptr, &n), ME_ERR_PARAM);
  EXPECT_EQ(MeSetQELMFieldData(nullptr, ME_QELM_FIELD1, "abcde", 5), ME_ERR_PARAM);
  // A type that is neither of the two fields is accepted with ME_OK, not refused.
  EXPECT_EQ(MeSetQELMFieldData(info.get(), 0x3000, "abcde", 5), ME_OK);
  // Null data clears the field whatever length comes with it. `n` starts at 99, so the 0 read
  // afterwards was really stored.
  EXPECT_EQ(MeSetQELMFieldData(info.get(), ME_QELM_FIELD1, nullptr, 5), ME_OK);
  EXPECT_EQ(MeGetQELMFieldData(info.get(), ME_QELM_FIELD1, nullptr, &n), ME_OK);
  EXPECT_EQ(n, 0u);
  MeDestoryQELMInfo(nullptr);
}

TEST(Qelm, WriteRefusalsAndShortWrites) {
  const Bytes block = handBlock(0, {}, Bytes(1, 'a'));
  Mem m(kJpeg);
  EXPECT_EQ(MeAddedQELMTOStream(nullptr, block.data(), 17), ME_ERR_PARAM);
  EXPECT_EQ(MeAddedQELMTOStream(m.get(), nullptr, 17), ME_ERR_PARAM);
  // Sixteen bytes are a header alone. The smallest block taken is 17, which matches the smallest
  // total of 37.
  EXPECT_EQ(MeAddedQELMTOStream(m.get(), block.data(), 16), ME_ERR_PARAM);
  EXPECT_EQ(m.bytes(), kJpeg);
  Mem empty;
  EXPECT_EQ(MeAddedQELMTOStream(empty.get(), block.data(), 17), ME_ERR_UNSUPPORTED);
  EXPECT_TRUE(empty.bytes().empty());
  // A fixed view over a caller's buffer cannot grow: the trailer goes at its
  // end, where no byte fits.
  Bytes room(kJpeg.size() + 27, 0);
  std::memcpy(room.data(), kJpeg.data(), kJpeg.size());
  MStream fixed = MStreamOpenFromMemoryBlock(room.data(), MUInt32(room.size()));
  // No locator ends this 39-byte stream, so the write position is 39 and not 12; the 27 zero bytes
  // behind the JPEG don't count as room.
  EXPECT_EQ(MeAddedQELMTOStream(fixed, block.data(), 17), ME_ERR_WRITE);
  MStreamClose(fixed);
}

}  // namespace
