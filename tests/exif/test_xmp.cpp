// Photo-adjustment packet: where the writer puts the segment (behind the
// header's APPn/COM run, over an old packet), what it leaves alone, and what
// the reader makes of edited, foreign, cut and lying packets.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/exif/periph_fixture.h"

namespace {

using namespace periph;

// Builds small JPEG files in memory, runs the packet writer and readers on them, and checks result
// codes, values and exact bytes. The helpers form a chain: jpeg() wraps header segments in an
// image, writerSegment() lets the writer produce a segment and cuts it out, textOf() strips it to
// its text, and packetSegment() wraps edited text again for readInfo(). Expected segments thus
// come from the writer itself, while edited rows test the reader against text the writer would not
// produce. Result structs are filled with marker values before a read, so a field the reader
// skipped can be told from one it set.
const std::string kIdent = "http://ns.adobe.com/xap/1.0/";

Bytes dqt() { return seg(0xDB, Bytes(5, 1)); }
// The explicit length 14 is needed because the payload contains zero bytes, at which a plain
// literal conversion would stop.
Bytes app0() { return seg(0xE0, str(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14))); }
Bytes imageTail() {
  return cat({dqt(), seg(0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0}), seg(0xDA, {1, 1, 0, 0, 63, 0}),
              {0x12, 0x34, 0xFF, 0xD9}});
}
Bytes jpeg(const std::vector<Bytes>& header) {
  Bytes j = {0xFF, 0xD8};
  for (const Bytes& s : header) j.insert(j.end(), s.begin(), s.end());
  const Bytes t = imageTail();
  j.insert(j.end(), t.begin(), t.end());
  return j;
}

// Gives each of the 17 fields its own value, RedHue 1 up to Cropbottom 17, so that two swapped
// fields cannot go unnoticed. The walk from RedHue depends on the fields being MInt32 and
// following one another in the order in which the packet lists them.
TessaroInfo counting() {
  TessaroInfo t;
  MInt32* v = &t.RedHue;
  for (int i = 0; i < 17; ++i) v[i] = i + 1;
  return t;
}
TessaroInfo allOf(MInt32 x) {
  TessaroInfo t;
  MInt32* v = &t.RedHue;
  for (int i = 0; i < 17; ++i) v[i] = x;
  return t;
}
std::vector<MInt32> valuesOf(const TessaroInfo& t) {
  const MInt32* v = &t.RedHue;
  return std::vector<MInt32>(v, v + 17);
}

// The APP1 segment the writer makes for these values.
Bytes writerSegment(const TessaroInfo& t) {
  // With no header segments the packet lands right behind the two SOI bytes, so its length field
  // is at offset 4. That field counts itself but not the marker: a length of 100 ends the segment
  // at offset 104 and makes it 102 bytes long.
  Mem m(jpeg({}));
  EXPECT_EQ(MExif_AddTessaroInfoToJpegFile(m.get(), &t), ME_OK);
  const Bytes f = m.bytes();
  return Bytes(f.begin() + 2, f.begin() + 4 + be16(&f[4]));
}

// The packet text of a writer segment.
std::string textOf(const Bytes& segment) { return std::string(segment.begin() + 4 + 29, segment.end()); }

// An APP1 packet segment around a given text (and identifier).
Bytes packetSegment(const std::string& text, const std::string& ident = kIdent) {
  // The identifier has 28 characters and the zero byte makes 29, the count textOf() skips behind
  // the 4 bytes of marker and length.
  Bytes p = str(ident);
  p.push_back(0);
  p.insert(p.end(), text.begin(), text.end());
  return seg(0xE1, p);
}

MInt32 readInfo(const Bytes& file, TessaroInfo& out) {
  Mem m(file);
  return MExif_GetTessaroInfoFromJpegFile(m.get(), &out);
}

// Changes the first occurrence only. A missing search text is reported as a failure, since the
// caller would otherwise go on to test an unedited packet.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(Xmp, WrittenBehindTheHeaderRunAndReadBack) {
  const Bytes com = seg(0xFE, str("note"));
  const Bytes lateApp = seg(0xE1, str("late segment"));
  // EXIF data also travels in an APP1 segment, so the marker alone must not make the writer take
  // it for an old packet.
  const Bytes exif = seg(0xE1, cat({str(std::string("Exif\0\0II*\0\x08\0\0\0\0\0", 14)), Bytes(40, 0)}));
  const Bytes app2 = seg(0xE2, str("FPXR block"));
  struct Row {
    const char* what;
    std::vector<Bytes> header;
    // File offset at which the new segment is expected; the 2 in each row is the SOI marker.
    size_t insertAt;
  };
  const Row rows[] = {
      {"APP0", {app0()}, 2 + app0().size()},
      {"APP0 and COM", {app0(), com}, 2 + app0().size() + com.size()},
      {"DQT first", {}, 2},
      {"EXIF, FPXR", {app0(), exif, app2}, 2 + app0().size() + exif.size() + app2.size()},
  };
  const TessaroInfo t = counting();
  const Bytes s = writerSegment(t);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Bytes before = jpeg(r.header);
    // A segment behind the first DQT is no header segment to insert behind.
    Bytes withLate = before;
    withLate.insert(withLate.begin() + r.insertAt + dqt().size(), lateApp.begin(), lateApp.end());
    for (const Bytes& in : {before, withLate}) {
      Mem m(in);
      // A position that is neither the start nor the end, so a call that merely rewinds the stream
      // is caught.
      MStreamSeek(m.get(), MSTREAM_SEEK_BEGIN, 7);
      ASSERT_EQ(MExif_AddTessaroInfoToJpegFile(m.get(), &t), ME_OK);
      EXPECT_EQ(MStreamTell(m.get()), 7u);  // the caller's position is kept
      Bytes want = in;
      want.insert(want.begin() + r.insertAt, s.begin(), s.end());
      EXPECT_EQ(m.bytes(), want);
      TessaroInfo back = allOf(-1);
      EXPECT_EQ(readInfo(m.bytes(), back), ME_OK);
      EXPECT_EQ(valuesOf(back), valuesOf(t));
    }
  }
}

// Here the new packet is shorter than the old one. The counting values take 25 digits (9 of one
// digit, 8 of two) and the zeros take 17, so 8 bytes are left over. The writer keeps the old
// segment length and fills the gap with spaces, which means nothing behind the segment has to
// move.
TEST(Xmp, ShorterPacketKeepsTheSizeAndTheCallersSegment) {
  const Bytes first = writerSegment(counting());
  Mem m(jpeg({app0(), first}));
  const Bytes before = m.bytes();
  const Bytes zeros = writerSegment(allOf(0));
  ASSERT_LT(zeros.size(), first.size());
  const Bytes mine = zeros;
  ASSERT_EQ(MeAddTessaroInfoToJpegFile(m.get(), mine.data(), MInt32(mine.size())), ME_OK);
  EXPECT_EQ(mine, zeros);
  const Bytes after = m.bytes();
  ASSERT_EQ(after.size(), before.size());
  const size_t at = 2 + app0().size();
  // The length field still gives the old size, less the 2 marker bytes. The comparison after it
  // therefore starts at offset 4, as the two length fields differ.
  EXPECT_EQ(be16(&after[at + 2]), first.size() - 2);
  EXPECT_EQ(Bytes(after.begin() + at + 4, after.begin() + at + zeros.size()),
            Bytes(zeros.begin() + 4, zeros.end()));
  EXPECT_EQ(Bytes(after.begin() + at + zeros.size(), after.begin() + at + first.size()),
            Bytes(first.size() - zeros.size(), ' '));
  EXPECT_EQ(Bytes(after.begin() + at + first.size(), after.end()), Bytes(before.begin() + at + first.size(), before.end()));
  TessaroInfo back = allOf(5);
  EXPECT_EQ(readInfo(after, back), ME_OK);
  EXPECT_EQ(valuesOf(back), valuesOf(allOf(0)));

  // Longer again: the stream grows, the rest moves back, nothing else changes.
  const TessaroInfo big = allOf(INT_MIN);
  // Each value now takes 11 characters, 187 in place of 25, far more than the 8 spaces of padding
  // can absorb. The old segment is replaced along with its padding, so no spaces may remain behind
  // the new one.
  ASSERT_EQ(MExif_AddTessaroInfoToJpegFile(m.get(), &big), ME_OK);
  const Bytes grown = m.bytes();
  const Bytes bigSeg = writerSegment(big);
  EXPECT_EQ(grown, cat({Bytes(before.begin(), before.begin() + at), bigSeg,
                        Bytes(before.begin() + at + first.size(), before.end())}));
}

TEST(Xmp, ValuesAsTheReaderTakesThem) {
  const std::string base = textOf(writerSegment(counting()));
  struct Row {
    std::string value;
    MInt32 want;
  };
  // An empty value reads as 0, and a value too large for 32 bits wraps instead of being refused:
  // 4294967297 is 2^32 + 1 and gives 1.
  const Row rows[] = {{"-25", -25}, {"+7", 7}, {"", 0}, {"007", 7}, {"-2147483648", INT_MIN},
                      {"2147483647", INT_MAX}, {"4294967297", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    const std::string text = replaced(base, "crs:RedHue=\"1\"", "crs:RedHue=\"" + r.value + "\"");
    TessaroInfo back = allOf(99);
    ASSERT_EQ(readInfo(jpeg({packetSegment(text)}), back), ME_OK);
    EXPECT_EQ(back.RedHue, r.want);
    // The last field must still be right, which shows that a value of another length does not
    // throw the reader off for the attributes behind it.
    EXPECT_EQ(back.Cropbottom, 17);
  }
}

TEST(Xmp, ExtremeValuesRoundTripInsideTheValueBuffer) {
  for (MInt32 x : {INT_MIN, INT_MAX, -1, 0}) {
    SCOPED_TRACE(x);
    const TessaroInfo t = allOf(x);
    Mem m(jpeg({app0()}));
    ASSERT_EQ(MExif_AddTessaroInfoToJpegFile(m.get(), &t), ME_OK);
    TessaroInfo back = allOf(3);
    EXPECT_EQ(readInfo(m.bytes(), back), ME_OK);
    EXPECT_EQ(valuesOf(back), valuesOf(t));
  }
  // The 17 values at their longest: 474 characters from the head's end to
  // the fixed tail.
  const std::string text = textOf(writerSegment(allOf(INT_MIN)));
  // Both searches include the leading space, so the span covers 17 complete attributes. The values
  // take 17 * 11 = 187 of the 474 characters, the names and punctuation the other 287.
  const size_t from = text.find(" crs:RedHue=");
  const size_t to = text.find(" crs:AlreadyApplied=");
  ASSERT_NE(from, std::string::npos);
  EXPECT_EQ(to - from, 474u);
}

TEST(Xmp, PacketsTheReaderRefuses) {
  const std::string base = textOf(writerSegment(counting()));
  const size_t cropAt = base.find(" crs:Cropbottom=");
  struct Row {
    const char* what;
    Bytes segment;
    // -1 marks packets refused before the first value; for those the struct is not checked.
    int valuesKept;  // leading values read before the refusal
  };
  const Row rows[] = {
      {"another head", packetSegment(replaced(base, "Adobe XMP Core 4.2-c020", "Adobe XMP Core 5.1.2")), -1},
      {"another identifier", packetSegment(base, "http://ns.adobe.com/xap/1.1/"), -1},
      {"no zero byte behind the identifier", [&] {
         Bytes s = packetSegment(base);
         // Index 4 + 28 is the byte right behind the identifier, where the zero belongs.
         s[4 + 28] = ' ';
         return s;
       }(), -1},
      {"cut inside the head", packetSegment(base.substr(0, 100)), -1},
      {"shorter than head and tail", packetSegment(base.substr(0, base.find(" crs:RedHue=") + 100)), -1},
      // Long enough overall, but the last value runs to the packet's end.
      {"cut before a closing quote", packetSegment(base.substr(0, cropAt) + " crs:Cropbottom=\"" +
                                                   std::string(600, '7')), 16},
      {"attribute out of order", packetSegment(replaced(base, "crs:Zoom=", "crs:Zoon=")), 11},
      {"two spaces", packetSegment(replaced(base, " crs:Shadows=", "  crs:Shadows=")), 8},
      {"no space between values", packetSegment(replaced(base, "\" crs:GreenHue=", "\"crs:GreenHue=")), 1},
      {"identifier only", packetSegment(""), -1},
      {"payload shorter than the identifier", seg(0xE1, str(kIdent.substr(0, 20))), -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TessaroInfo back = allOf(-9);
    EXPECT_EQ(readInfo(jpeg({app0(), r.segment}), back), ME_ERR_NOTHUMB);
    if (r.valuesKept >= 0) {
      const std::vector<MInt32> v = valuesOf(back);
      // Fields from the refused attribute on must be 0, not the -9 set above, so the reader clears
      // the struct before it takes values. With the space missing before GreenHue, RedHue holds 1
      // and the other 16 fields hold 0. A caller must go by the result code, as a refused packet
      // can leave a half-filled struct.
      for (int i = 0; i < 17; ++i) EXPECT_EQ(v[i], i < r.valuesKept ? i + 1 : 0) << i;
    }
  }
  TessaroInfo back;
  EXPECT_EQ(readInfo(jpeg({app0()}), back), ME_ERR_NOTHUMB);
  EXPECT_EQ(readInfo({0xFF, 0xD9, 0, 0}, back), ME_ERR_UNSUPPORTED);
  // The segment claims 0x4000 bytes, far more than the file has. This reader reports it as no
  // packet found, whereas the payload copy tested below returns a read error for a cut segment.
  EXPECT_EQ(readInfo(jpeg({app0(), Bytes{0xFF, 0xE1, 0x40, 0x00, 'h', 't'}}), back), ME_ERR_NOTHUMB);
  Mem m(jpeg({}));
  EXPECT_EQ(MExif_GetTessaroInfoFromJpegFile(m.get(), nullptr), ME_ERR_PARAM);
  EXPECT_EQ(MExif_GetTessaroInfoFromJpegFile(nullptr, &back), ME_ERR_PARAM);
}

TEST(Xmp, PayloadCopyLeavesOutTheIdentifierButCountsIt) {
  const Bytes s = writerSegment(counting());
  Mem m(jpeg({app0(), s}));
  MUInt8* p = nullptr;
  MInt32 n = 0;
  ASSERT_EQ(MeGetTessaroInfoFromExif(m.get(), &p, &n), ME_OK);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(size_t(n), s.size() - 4);
  // The returned size counts the whole payload, but the buffer starts behind the 28 identifier
  // characters, at the zero byte. Only n - 28 bytes may be read from p: for a size of 1000 that is
  // 972.
  EXPECT_EQ(Bytes(p, p + n - 28), Bytes(s.begin() + 4 + 28, s.end()));
  MeFreeExifData(p);
  // A payload that claims more than the stream holds is a failed read.
  Bytes cut = jpeg({app0(), s});
  // Keeps 100 bytes of the segment, 96 of them payload, while the length field still gives the
  // full size.
  cut.resize(2 + app0().size() + 100);
  Mem c(cut);
  EXPECT_EQ(MeGetTessaroInfoFromExif(c.get(), &p, &n), ME_ERR_READ);
  // p still held the freed buffer's address before this call, so a failed read has to reset both
  // outputs itself.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, 0);
  Mem none(jpeg({app0()}));
  // Finding no packet counts as success here, unlike ME_ERR_NOTHUMB from the struct reader, so
  // callers must test the pointer as well as the result.
  EXPECT_EQ(MeGetTessaroInfoFromExif(none.get(), &p, &n), ME_OK);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, 0);
}

TEST(Xmp, WriterRefusals) {
  const TessaroInfo t = counting();
  const Bytes s = writerSegment(t);
  EXPECT_EQ(MExif_AddTessaroInfoToJpegFile(nullptr, &t), ME_ERR_PARAM);
  Mem m(jpeg({app0()}));
  EXPECT_EQ(MExif_AddTessaroInfoToJpegFile(m.get(), nullptr), ME_ERR_PARAM);
  EXPECT_EQ(MeAddTessaroInfoToJpegFile(m.get(), s.data(), 0), ME_ERR_PARAM);
  // A segment whose length field does not tell its size, or no APP1.
  Bytes lying = s;
  // Flips the lowest bit of the length, putting it off by one from the size passed in.
  lying[3] ^= 1;
  EXPECT_EQ(MeAddTessaroInfoToJpegFile(m.get(), lying.data(), MInt32(lying.size())), ME_ERR_PARAM);
  Bytes app2 = s;
  app2[1] = 0xE2;
  EXPECT_EQ(MeAddTessaroInfoToJpegFile(m.get(), app2.data(), MInt32(app2.size())), ME_ERR_PARAM);
  // None of the refused calls may have touched the stream.
  EXPECT_EQ(m.bytes(), jpeg({app0()}));

  struct Row {
    const char* what;
    Bytes file;
    MInt32 result;
  };
  // Each row breaks the header walk at another point. A single byte is a read error because the
  // signature cannot be judged yet; length 1 is impossible since the field counts its own 2 bytes;
  // 0x1000 claims 4096 bytes where hardly any follow; and length 2 is a valid empty segment, after
  // which the stream simply ends.
  const Row rows[] = {
      {"not a JPEG", {0x89, 'P', 'N', 'G', 0, 0}, ME_ERR_NOTJPEG},
      {"one byte", {0xFF}, ME_ERR_READ},
      {"garbage where a marker stands", {0xFF, 0xD8, 0x00, 0x11, 0x22}, ME_ERR_UNSUPPORTED},
      {"segment length below 2", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9}, ME_ERR_UNSUPPORTED},
      {"segment past the stream", {0xFF, 0xD8, 0xFF, 0xE0, 0x10, 0x00, 0, 0}, ME_ERR_READ},
      {"header without SOS or EOI", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02}, ME_ERR_UNSUPPORTED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Mem f(r.file);
    EXPECT_EQ(MExif_AddTessaroInfoToJpegFile(f.get(), &t), r.result);
    // The walk has to fail before anything is written, so the file stays as it was.
    EXPECT_EQ(f.bytes(), r.file);
  }
  // A stream that cannot grow: the write fails and says so.
  Bytes fixedBytes = jpeg({app0()});
  // The stream is opened over a block exactly as large as the file, which leaves no room for the
  // inserted segment. Only the result code is checked here, not what the block holds afterwards.
  MStream fixed = MStreamOpenFromMemoryBlock(fixedBytes.data(), MUInt32(fixedBytes.size()));
  EXPECT_EQ(MExif_AddTessaroInfoToJpegFile(fixed, &t), ME_ERR_WRITE);
  MStreamClose(fixed);
}

}  // namespace
