// Band encoder and decoder handles and the strip encoder: band heights,
// rows delivered per band, strip bounds, qualities, the join and its buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imageio/mdutils_band.h"
#include "tests/imageio/codec_fixtures.h"

using namespace codecfix;

namespace {

struct Out {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  ~Out() { MStreamClose(s); }
  std::vector<MUInt8> bytes() { return StreamBytes(s); }
};

// Rows [top, top + rows) of an I420 bitmap as a band over the same planes.
MBITMAP Band(const MBITMAP& bm, int top, int rows) {
  MBITMAP b = bm;
  b.height = rows;
  b.plane[0] += top * bm.pitch[0];
  b.plane[1] += top / 2 * bm.pitch[1];
  b.plane[2] += top / 2 * bm.pitch[2];
  return b;
}

class Bands : public ::testing::Test {
 protected:
  Manager m;
  ZEKO_HANDLE z() { return m.zeko; }
};

TEST_F(Bands, EncoderTakesWholeMcuRowsOrTheLastRows) {
  Bitmap image(kI420, 64, 100);
  Paint(&image.bm, 2);
  Out out;
  const MInt32 size[2] = {64, 100};
  MdBandEncoder* e = nullptr;
  EXPECT_EQ(MdEncoder_Create(z(), out.s, IMG_FILE_GIF, size, kI420, &e), 3u);
  EXPECT_EQ(MdEncoder_Create(z(), out.s, 0, size, kI420, &e), 2u);
  ASSERT_EQ(MdEncoder_Create(z(), out.s, IMG_FILE_JPEG, size, kI420, &e), 0u);
  MBITMAP mid = Band(image.bm, 0, 20);
  EXPECT_EQ(MdEncoder_Scanlines(e, &mid), 3u);
  MBITMAP wrong = Band(image.bm, 0, 16);
  wrong.width = 32;
  EXPECT_EQ(MdEncoder_Scanlines(e, &wrong), 2u);
  for (int top = 0; top < 80; top += 16) {
    MBITMAP b = Band(image.bm, top, 16);
    ASSERT_EQ(MdEncoder_Scanlines(e, &b), 0u);
  }
  MBITMAP last = Band(image.bm, 80, 20);
  EXPECT_EQ(MdEncoder_Scanlines(e, &last), 0u);
  EXPECT_EQ(MdEncoder_Scanlines(e, &last), 2u);  // complete
  EXPECT_EQ(MdEncoder_Destroy(e), 0u);
  EXPECT_EQ(MdEncoder_Destroy(nullptr), 2u);
  // The same as the image saved in one piece at quality 85.
  EXPECT_EQ(out.bytes(), Save(z(), image.bm, 85));
}

TEST_F(Bands, DecoderFillsBandsWithTheNextRows) {
  std::vector<MUInt8> jpeg = MakeJpeg(z(), kI420, 64, 100, 3);
  Bitmap whole(kI420, 64, 100);
  ASSERT_EQ(Load(z(), jpeg, 2, &whole.bm), 0u);
  MStream s = MStreamOpenFromMemoryBlock(jpeg.data(), MUInt32(jpeg.size()));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 9);
  MdBandDecoder* d = nullptr;
  ASSERT_EQ(MdDecoder_Create(z(), s, 0, nullptr, kI420, &d), 0u);
  Bitmap band(kI420, 64, 64);
  ASSERT_EQ(MdDecoder_Scanlines(d, &band.bm), 0u);
  EXPECT_EQ(std::memcmp(band.bm.plane[0], whole.bm.plane[0], 64 * 64), 0);
  std::memset(band.bm.plane[0], 0xEE, 64 * 64);
  ASSERT_EQ(MdDecoder_Scanlines(d, &band.bm), 0u);
  EXPECT_EQ(std::memcmp(band.bm.plane[0], whole.bm.plane[0] + 64 * 64, 64 * 36), 0);
  EXPECT_EQ(band.bm.plane[0][64 * 36], 0xEE);  // 36 rows, the rest untouched
  EXPECT_EQ(MdDecoder_Scanlines(d, &band.bm), 2u);
  EXPECT_EQ(MdDecoder_Destroy(d), 0u);
  EXPECT_EQ(MStreamTell(s), 9u);
  EXPECT_EQ(MdDecoder_Destroy(nullptr), 0u);
  std::vector<MUInt8> junk(50, 3);
  MStream j = MStreamOpenFromMemoryBlock(junk.data(), 50);
  EXPECT_EQ(MdDecoder_Create(z(), j, 2, nullptr, kI420, &d), 3u);  // no decoder takes it
  EXPECT_EQ(d, nullptr);
  MStreamClose(j);
  MStreamClose(s);
}

TEST_F(Bands, ABandFromAnOddRowStaysInsideItsChromaPlanes) {
  std::vector<MUInt8> jpeg = MakeJpeg(z(), kI420, 64, 40, 5);
  Bitmap whole(kI420, 64, 40);
  ASSERT_EQ(Load(z(), jpeg, 2, &whole.bm), 0u);
  MStream s = MStreamOpenFromMemoryBlock(jpeg.data(), MUInt32(jpeg.size()));
  MdBandDecoder* d = nullptr;
  ASSERT_EQ(MdDecoder_Create(z(), s, 0, nullptr, kI420, &d), 0u);
  Bitmap first(kI420, 64, 3), second(kI420, 64, 16);
  ASSERT_EQ(MdDecoder_Scanlines(d, &first.bm), 0u);
  // Rows 3 to 18 touch chroma rows 1 to 9: the band holds the first eight.
  ASSERT_EQ(MdDecoder_Scanlines(d, &second.bm), 0u);
  EXPECT_EQ(std::memcmp(second.bm.plane[0], whole.bm.plane[0] + 3 * 64, 16 * 64), 0);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < 8; ++y)
      EXPECT_EQ(std::memcmp(second.bm.plane[p] + y * second.bm.pitch[p],
                            whole.bm.plane[p] + (1 + y) * whole.bm.pitch[p], 32), 0) << p << " " << y;
  EXPECT_EQ(MdDecoder_Destroy(d), 0u);
  MStreamClose(s);
}

// NV21 bands from an odd row: the one interleaved chroma plane gets the
// chroma rows it has room for, the I420 decode's samples, V then U.
TEST_F(Bands, Nv21BandsFromAnOddRowFillTheirOneChromaPlane) {
  std::vector<MUInt8> jpeg = MakeJpeg(z(), kI420, 64, 40, 6);
  Bitmap whole(kI420, 64, 40);
  ASSERT_EQ(Load(z(), jpeg, 2, &whole.bm), 0u);
  MStream s = MStreamOpenFromMemoryBlock(jpeg.data(), MUInt32(jpeg.size()));
  MdBandDecoder* d = nullptr;
  ASSERT_EQ(MdDecoder_Create(z(), s, 0, nullptr, kNv21, &d), 0u);
  GuardedNv21 first(64, 5), second(64, 16);
  ASSERT_EQ(MdDecoder_Scanlines(d, &first.bm), 0u);
  // Rows 5 to 20 touch chroma rows 2 to 10: the band holds the first eight.
  ASSERT_EQ(MdDecoder_Scanlines(d, &second.bm), 0u);
  EXPECT_EQ(Nv21Differs(first.bm, whole.bm, 5, 3, 0, 0), "");
  EXPECT_EQ(Nv21Differs(second.bm, whole.bm, 16, 8, 5, 2), "");
  EXPECT_TRUE(first.guardIntact());
  EXPECT_TRUE(second.guardIntact());
  EXPECT_EQ(MdDecoder_Destroy(d), 0u);
  MStreamClose(s);
}

TEST_F(Bands, StripRecordQualityAndBounds) {
  MdStripEncoder* rec = nullptr;
  EXPECT_EQ(MdMultiThread_CreateEncoder(64, 64, 2, 101, &rec), 2u);
  EXPECT_EQ(MdMultiThread_CreateEncoder(64, 64, 1, 90, &rec), 2u);
  ASSERT_EQ(MdMultiThread_CreateEncoder(64, 64, 2, 0, &rec), 0u);
  EXPECT_EQ(rec->quality, 3u);
  Bitmap wide(kI420, 80, 64), image(kI420, 64, 64);
  Paint(&image.bm, 1);
  Out out;
  MInt32 start = 0, rows = 32;
  EXPECT_EQ(MdMultiThread_Encode(z(), rec, out.s, &wide.bm, &start, &rows), 2u);
  start = 48;
  EXPECT_EQ(MdMultiThread_Encode(z(), rec, out.s, &image.bm, &start, &rows), 2u);  // past the bottom
  EXPECT_EQ(MdMultiThread_DestoryEncoder(rec), 0u);
  EXPECT_EQ(MdMultiThread_DestoryEncoder(nullptr), 2u);
}

TEST_F(Bands, StripsJoinIntoTheOnePieceImage) {
  Bitmap image(kI420, 64, 64);
  Paint(&image.bm, 7);
  MdStripEncoder* rec = nullptr;
  ASSERT_EQ(MdMultiThread_CreateEncoder(64, 64, 2, 100, &rec), 0u);
  Out top, bottom, joined, copy, again;
  MInt32 start = 0, rows = 32;
  ASSERT_EQ(MdMultiThread_Encode(z(), rec, top.s, &image.bm, &start, &rows), 0u);
  start = 32;
  ASSERT_EQ(MdMultiThread_Encode(z(), rec, bottom.s, &image.bm, &start, &rows), 0u);
  // More than the width x height x 2 bytes a buffer of the record's size holds.
  ASSERT_GT(top.bytes().size() + bottom.bytes().size(), size_t(64 * 64 * 2));
  ASSERT_EQ(MdMultiThread_AttachStream(rec, joined.s, top.s, bottom.s), 0u);
  std::vector<MUInt8> j = joined.bytes();
  ASSERT_GE(j.size(), 2u);
  EXPECT_EQ(j[j.size() - 2], 0xFF);  // ends with EOI, no trailer
  EXPECT_EQ(j[j.size() - 1], 0xD9);
  Bitmap a(kI420, 64, 64), b(kI420, 64, 64);
  ASSERT_EQ(Load(z(), j, 2, &a.bm), 0u);
  std::vector<MUInt8> whole = Save(z(), image.bm, 100);
  ASSERT_EQ(Load(z(), whole, 2, &b.bm), 0u);
  EXPECT_EQ(std::memcmp(a.bm.plane[0], b.bm.plane[0], 64 * 64 * 3 / 2), 0);
  // One stream alone is copied as encoded; a joined stream cannot be joined on.
  ASSERT_EQ(MdMultiThread_AttachStream(rec, copy.s, top.s, nullptr), 0u);
  EXPECT_EQ(copy.bytes(), top.bytes());
  EXPECT_EQ(MdMultiThread_AttachStream(rec, again.s, joined.s, bottom.s), 0x1007u);
  EXPECT_EQ(MdMultiThread_AttachStream(nullptr, again.s, top.s, bottom.s), 2u);
  MdMultiThread_DestoryEncoder(rec);
}

}  // namespace
