// EXIF-on-file object over JPEG streams in memory: thumbnail and blob
// pseudo-tags, the FPXR chunk sizes of the write-back, an unchanged object
// leaving the stream alone, the two kinds of object a set accepts, and a
// thumbnail whose frame is too large for a bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exif/exif.h"
#include "imageio/mdutils_exif.h"
#include "tests/imageio/codec_fixtures.h"

namespace {

using codecfix::Bitmap;
using codecfix::MakeJpeg;
using codecfix::Paint;
using codecfix::StreamBytes;

struct Manager {
  ZEKO_HANDLE zeko = nullptr;
  Manager() {
    EXPECT_EQ(ZEKO_Create(0, &zeko), 0);
    ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
    ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
  }
  ~Manager() { EXPECT_EQ(ZEKO_Destroy(zeko), 0); }
};

// A growable stream holding the bytes.
MStream Hold(const std::vector<MUInt8>& bytes) {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MStreamWrite(s, bytes.data(), MInt32(bytes.size()));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  return s;
}

// Length fields of the FPXR APP2 segments of a JPEG's header.
std::vector<int> App2Lengths(const std::vector<MUInt8>& j) {
  std::vector<int> out;
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF && j[p + 1] != 0xDA) {
    const int len = j[p + 2] << 8 | j[p + 3];
    if (j[p + 1] == 0xE2 && p + 8 <= j.size() && std::memcmp(&j[p + 4], "FPXR", 4) == 0)
      out.push_back(len);
    p += 2 + size_t(len);
  }
  return out;
}

TEST(MdExif, ChunkSizesOfABlob) {
  EXPECT_EQ(MdExifApp2SegmentBytes(70000, 70000), 70044u);
  EXPECT_EQ(MdExifApp2SegmentBytes(76800, 80000), 80066u);  // 3 chunks, not ceil(80000 / 65514)
  EXPECT_EQ(MdExifApp2SegmentBytes(0, 0), 0u);
  EXPECT_EQ(MdExifApp2SegmentBytes(10, 5), 0u);
}

TEST(MdExif, BlobWrittenInItsChunksAndReadBack) {
  Manager m;
  MStream s = Hold(MakeJpeg(m.zeko, 0x50000811, 64, 48));
  std::vector<MUInt8> blob(80000);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = MUInt8(i * 7);
  MdExifObject* o = nullptr;
  ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_BLOB2, blob.data(), 80000), 0u);
  ASSERT_EQ(MdExifDestroy(o), 0u);
  // Smaller data in the same slot keeps the reserved length.
  ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
  ASSERT_EQ(o->slotCount, 1u);
  EXPECT_EQ(o->slots[0].reserved, 80000);
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_BLOB2, blob.data(), 76800), 0u);
  ASSERT_EQ(MdExifDestroy(o), 0u);
  EXPECT_EQ(App2Lengths(StreamBytes(s)), (std::vector<int>{65534, 11306, 3220}));
  ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
  MInt32 size = 0;
  ASSERT_EQ(MdExifGetFieldData(o, MD_EXIF_BLOB2, nullptr, &size), 0u);
  EXPECT_EQ(size, 76800);
  std::vector<MUInt8> back(static_cast<size_t>(size));
  ASSERT_EQ(MdExifGetFieldData(o, MD_EXIF_BLOB2, back.data(), &size), 0u);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), blob.begin()));
  EXPECT_EQ(MdExifGetFieldData(o, MD_EXIF_BLOB1, nullptr, &size), IMG_ERR_NOT_PRESENT);
  MdExifDestroy(o);
  MStreamClose(s);
}

TEST(MdExif, ThumbnailPseudoTags) {
  Manager m;
  MStream s = Hold(MakeJpeg(m.zeko, 0x50000811, 320, 240));
  MdExifObject* o = nullptr;
  ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
  MInt32 size = 0;
  ASSERT_EQ(MdExifGetFieldData(o, MD_EXIF_THUMB_BITMAP, nullptr, &size), 0u);
  EXPECT_EQ(size, MInt32(sizeof(MBITMAP)));  // 36 bytes where pointers are 4
  Bitmap thumb(0x50000811, 160, 120);
  Paint(&thumb.bm, 3);
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_BITMAP, &thumb.bm, MInt32(sizeof(MBITMAP))), 0u);
  EXPECT_EQ(o->thumbWidth, 160);
  EXPECT_EQ(o->thumbHeight, 120);
  EXPECT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_BITMAP, &thumb.bm, 8), 2u);
  // The current size changes nothing.
  const std::vector<MUInt8> before(o->thumb, o->thumb + o->thumbLength);
  const MInt32 same[2] = {160, 120};
  EXPECT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_SIZE, same, 8), 0u);
  EXPECT_EQ(std::vector<MUInt8>(o->thumb, o->thumb + o->thumbLength), before);
  // JPEG bytes: below 65536 replace it, 65536 is refused.
  std::vector<MUInt8> big(65536, 0);
  EXPECT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_JPEG, big.data(), 65536), 2u);
  std::vector<MUInt8> small = MakeJpeg(m.zeko, 0x50000811, 80, 64, 5);
  small.resize(65535, 0);  // padding behind the EOI
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_JPEG, small.data(), 65535), 0u);
  EXPECT_EQ(o->thumbLength, 65535);
  EXPECT_EQ(o->thumbWidth, 80);
  EXPECT_EQ(o->thumbHeight, 64);
  // Such a thumbnail leaves no room in the APP1 segment: the write-back
  // refuses it, so the unpadded one goes in.
  small = MakeJpeg(m.zeko, 0x50000811, 80, 64, 5);
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_JPEG, small.data(), MInt32(small.size())), 0u);
  const MUInt16 scene = 1;
  ASSERT_EQ(MdExifSetFieldData(o, 41990, &scene, 2), 0u);
  ASSERT_EQ(MdExifDestroy(o), 0u);

  ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
  MInt32 wh[2] = {0, 0};
  size = 8;
  ASSERT_EQ(MdExifGetFieldData(o, MD_EXIF_THUMB_SIZE, wh, &size), 0u);
  EXPECT_EQ(wh[0], 80);
  EXPECT_EQ(wh[1], 64);
  Bitmap got(0x50000811, 80, 64);
  size = MInt32(sizeof(MBITMAP));
  EXPECT_EQ(MdExifGetFieldData(o, MD_EXIF_THUMB_BITMAP, &got.bm, &size), 0u);
  MUInt16 value = 0;
  size = 2;
  EXPECT_EQ(MdExifGetFieldData(o, 41990, &value, &size), 0u);
  EXPECT_EQ(value, 1);
  MdExifDestroy(o);
  MStreamClose(s);
}

// A new thumbnail size re-encodes the thumbnail from its own decode at that
// size: the smaller picture is the old one at half size.
TEST(MdExif, ThumbnailResized) {
  Manager m;
  MStream s = Hold(MakeJpeg(m.zeko, 0x50000811, 320, 240));
  MdExifObject* o = nullptr;
  ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
  Bitmap thumb(0x50000811, 160, 120);
  Paint(&thumb.bm, 6);
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_BITMAP, &thumb.bm, MInt32(sizeof(MBITMAP))), 0u);
  const MInt32 half[2] = {80, 60};
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_SIZE, half, 8), 0u);
  EXPECT_EQ(o->thumbWidth, 80);
  EXPECT_EQ(o->thumbHeight, 60);
  Bitmap got(0x50000811, 80, 60);
  MInt32 size = MInt32(sizeof(MBITMAP));
  ASSERT_EQ(MdExifGetFieldData(o, MD_EXIF_THUMB_BITMAP, &got.bm, &size), 0u);
  double err = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const MUInt8* p = thumb.bm.plane[0] + 2 * y * thumb.bm.pitch[0] + 2 * x;
      const int mean = (p[0] + p[1] + p[thumb.bm.pitch[0]] + p[thumb.bm.pitch[0] + 1] + 2) / 4;
      const int d = got.bm.plane[0][y * got.bm.pitch[0] + x] - mean;
      err += d * d;
    }
  // Two JPEG passes of a detailed pattern and the decoder's own halving: PSNR over 25 dB.
  EXPECT_LT(err / (80 * 60), 205.0);
  const MInt32 bad[2] = {0, 60};
  EXPECT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_SIZE, bad, 8), 2u);
  ASSERT_EQ(MdExifDestroy(o), 0u);
  MStreamClose(s);
}

TEST(MdExif, UnchangedObjectLeavesTheStreamByteIdentical) {
  Manager m;
  MStream s = Hold(MakeJpeg(m.zeko, 0x50000811, 64, 48));
  MdExifObject* o = nullptr;
  ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
  const MUInt16 scene = 2;
  ASSERT_EQ(MdExifSetFieldData(o, 41990, &scene, 2), 0u);
  ASSERT_EQ(MdExifDestroy(o), 0u);
  const std::vector<MUInt8> written = StreamBytes(s);
  ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
  MInt32 size = 4;
  MUInt32 has = 0;
  EXPECT_EQ(MdExifGetFieldData(o, MD_EXIF_HAS_EXIF, &has, &size), 0u);
  EXPECT_EQ(has, 1u);
  ASSERT_EQ(MdExifDestroy(o), 0u);
  EXPECT_EQ(StreamBytes(s), written);
  MStreamClose(s);
  EXPECT_EQ(MdExifDestroy(nullptr), 2u);
  EXPECT_EQ(MdExifCreate(m.zeko, nullptr, &o), 2u);
}

// The header segments of a JPEG from SOI to its first non-APPn/COM marker.
std::vector<std::vector<MUInt8>> HeaderSegments(const std::vector<MUInt8>& j) {
  std::vector<std::vector<MUInt8>> out;
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    const MUInt8 code = j[p + 1];
    if (code == 0xFF) {
      ++p;
      continue;
    }
    if (!((code >= 0xE0 && code <= 0xEF) || code == 0xFE)) break;
    const size_t n = 2 + size_t(j[p + 2] << 8 | j[p + 3]);
    out.emplace_back(j.begin() + long(p), j.begin() + long(p + n));
    p += n;
  }
  return out;
}

std::vector<MUInt8> Segment(MUInt8 code, const char* id, size_t n) {
  const size_t idLength = std::strlen(id) + 1;
  std::vector<MUInt8> s(4 + idLength + n);
  s[0] = 0xFF;
  s[1] = code;
  s[2] = MUInt8((2 + idLength + n) >> 8);
  s[3] = MUInt8(2 + idLength + n);
  std::memcpy(&s[4], id, idLength);
  for (size_t i = 0; i < n; ++i) s[4 + idLength + i] = MUInt8(code + i * 3);
  return s;
}

// Editing a user's photo keeps its colour profile, IPTC record and comment,
// byte for byte and in their order, on the first write-back (the JFIF goes)
// and on a later one (the EXIF written before is replaced).
TEST(MdExif, WriteBackKeepsTheOtherHeaderSegments) {
  Manager m;
  std::vector<MUInt8> photo = MakeJpeg(m.zeko, 0x50000811, 64, 48);
  const std::vector<std::vector<MUInt8>> others = {Segment(0xE2, "ICC_PROFILE", 500), Segment(0xED, "Photoshop 3.0", 90),
                                                   Segment(0xFE, "a comment", 10)};
  const auto original = HeaderSegments(photo);
  ASSERT_EQ(original.size(), 1u);  // the encoder's JFIF
  size_t at = 2 + original[0].size();
  for (const auto& seg : others) {
    photo.insert(photo.begin() + long(at), seg.begin(), seg.end());
    at += seg.size();
  }
  MStream s = Hold(photo);
  for (MUInt16 scene : {MUInt16(1), MUInt16(2)}) {
    SCOPED_TRACE(scene);
    MdExifObject* o = nullptr;
    ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
    ASSERT_EQ(MdExifSetFieldData(o, 41990, &scene, 2), 0u);
    ASSERT_EQ(MdExifDestroy(o), 0u);
    const auto segs = HeaderSegments(StreamBytes(s));
    ASSERT_EQ(segs.size(), 1 + others.size());
    EXPECT_EQ(std::memcmp(segs[0].data() + 4, "Exif\0", 6), 0);
    for (size_t i = 0; i < others.size(); ++i) EXPECT_EQ(segs[1 + i], others[i]) << i;
  }
  MStreamClose(s);
}

TEST(MdExif, SetOnAnMExifHandle) {
  MExifHandle h = nullptr;
  ASSERT_EQ(MExif_Create(0, &h), 0);
  ASSERT_EQ(MExif_InitBlank(h), 0);
  const MUInt16 scene = 3;
  EXPECT_EQ(MdExifSetFieldData(h, 41990, &scene, 2), 0u);
  EXPECT_EQ(h->modified, 1u);
  MUInt16 value = 0;
  MInt32 size = 2;
  EXPECT_EQ(MExif_GetFieldData(h, 41990, &value, &size), 0);
  EXPECT_EQ(value, 3);
  const MInt32 wh[2] = {1, 1};
  EXPECT_EQ(MdExifSetFieldData(h, MD_EXIF_THUMB_SIZE, wh, 8), 3u);
  EXPECT_EQ(MdExifSetFieldData(h, MD_EXIF_THUMB_BITMAP, wh, 8), 3u);
  MExif_Destroy(h);
}

// A write-back that cannot be made is reported, and the stream keeps its
// bytes: a 65535-byte thumbnail leaves no room in the APP1 segment.
TEST(MdExif, FailedWriteBackIsReported) {
  Manager m;
  MStream s = Hold(MakeJpeg(m.zeko, 0x50000811, 64, 48));
  const std::vector<MUInt8> before = StreamBytes(s);
  MdExifObject* o = nullptr;
  ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
  std::vector<MUInt8> padded = MakeJpeg(m.zeko, 0x50000811, 80, 64, 5);
  padded.resize(65535, 0);
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_JPEG, padded.data(), 65535), 0u);
  EXPECT_NE(MdExifDestroy(o), 0u);
  EXPECT_EQ(StreamBytes(s), before);
  MStreamClose(s);
}

// A thumbnail whose frame claims 46000 x 46000: a get into a bitmap without
// size is refused by the bitmap record (4) and nothing is allocated.
TEST(MdExif, HugeThumbnailIntoABitmapWithoutSize) {
  Manager m;
  std::vector<MUInt8> thumb = MakeJpeg(m.zeko, 0x50000811, 16, 16, 9);
  for (size_t p = 2; p + 9 < thumb.size(); ++p)
    if (thumb[p] == 0xFF && thumb[p + 1] == 0xC0) {
      thumb[p + 5] = 46000 >> 8, thumb[p + 6] = 46000 & 0xFF;
      thumb[p + 7] = 46000 >> 8, thumb[p + 8] = 46000 & 0xFF;
      break;
    }
  MStream s = Hold(MakeJpeg(m.zeko, 0x50000811, 64, 48));
  MdExifObject* o = nullptr;
  ASSERT_EQ(MdExifCreate(m.zeko, s, &o), 0u);
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_JPEG, thumb.data(), MInt32(thumb.size())), 0u);
  EXPECT_EQ(o->thumbWidth, 46000);
  MBITMAP bm{};
  bm.pixelFormat = 0x50000811;
  MInt32 size = MInt32(sizeof(MBITMAP));
  EXPECT_EQ(MdExifGetFieldData(o, MD_EXIF_THUMB_BITMAP, &bm, &size), 4u);
  EXPECT_EQ(bm.plane[0], nullptr);
  MdExifDestroy(o);
  MStreamClose(s);
}

}  // namespace
