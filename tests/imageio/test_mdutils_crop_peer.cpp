// libjpeg-turbo reads what the file crop and the strip join write: a
// 100-row crop (seven 16-row strips, the last of 4) holds the cropped load's
// pixels, and two joined strips decode exactly as the one-piece encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <turbojpeg.h>

#include "imageio/mdutils_band.h"
#include "imageio/mdutils_crop.h"
#include "tests/imageio/codec_fixtures.h"
#include "tests/imageio/ramp_fixture.h"

using namespace codecfix;

namespace {

// The peer's RGB decoding; empty when it refuses the stream.
std::vector<MUInt8> PeerRgb(const std::vector<MUInt8>& j, int* w, int* h) {
  tjhandle t = tjInitDecompress();
  int sub = 0, space = 0;
  std::vector<MUInt8> out;
  if (tjDecompressHeader3(t, j.data(), (unsigned long)j.size(), w, h, &sub, &space) == 0) {
    out.resize(size_t(*w) * *h * 3);
    if (tjDecompress2(t, j.data(), (unsigned long)j.size(), out.data(), *w, 0, *h, TJPF_RGB, 0))
      out.clear();
  }
  tjDestroy(t);
  return out;
}

TEST(CropPeer, FileCropDecodesInTheTurboDecoder) {
  Manager m;
  std::vector<MUInt8> src = rampfix::Jpeg(m.zeko);
  MStream s = MStreamOpenFromMemoryBlock(src.data(), MUInt32(src.size()));
  MStream out = MStreamOpenFromMemoryBlock(nullptr, 0);
  __tag_rect rect = {40, 30, 120, 130};
  ASSERT_EQ(MdBitmapJpgFileCrop(m.zeko, s, 400, 300, &rect, IMG_FILE_JPEG, out), 0u);
  std::vector<MUInt8> crop = StreamBytes(out);
  int w = 0, h = 0;
  std::vector<MUInt8> peer = PeerRgb(crop, &w, &h);
  ASSERT_FALSE(peer.empty());
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 100);
  Bitmap ref(0x16000777, 80, 100);
  __tag_rect again = {40, 30, 120, 130};
  ASSERT_EQ(MdBitmapLoadFilewithCrop(m.zeko, s, 400, 300, &again, &ref.bm), 0u);
  // Every row, the last strip's four included, against the cropped load (in
  // whichever byte order the 24-bit id keeps its channels).
  long worst[2] = {0, 0};
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 80; ++x)
      for (int c = 0; c < 3; ++c)
        for (int order = 0; order < 2; ++order) {
          const int a = peer[(size_t(y) * 80 + x) * 3 + c];
          const int b = ref.bm.plane[0][y * ref.bm.pitch[0] + x * 3 + (order ? 2 - c : c)];
          if (std::labs(a - b) > worst[order]) worst[order] = std::labs(a - b);
        }
  EXPECT_LE(worst[0] < worst[1] ? worst[0] : worst[1], 12);
  MStreamClose(out);
  MStreamClose(s);
}

TEST(CropPeer, JoinedStripsDecodeAsOnePiece) {
  Manager m;
  Bitmap image(kI420, 96, 80);
  Paint(&image.bm, 4);
  MdStripEncoder* rec = nullptr;
  ASSERT_EQ(MdMultiThread_CreateEncoder(96, 80, 2, 85, &rec), 0u);
  MStream top = MStreamOpenFromMemoryBlock(nullptr, 0), bottom = MStreamOpenFromMemoryBlock(nullptr, 0);
  MStream joined = MStreamOpenFromMemoryBlock(nullptr, 0);
  MInt32 start = 0, rows = 32;
  ASSERT_EQ(MdMultiThread_Encode(m.zeko, rec, top, &image.bm, &start, &rows), 0u);
  start = 32;
  rows = 48;
  ASSERT_EQ(MdMultiThread_Encode(m.zeko, rec, bottom, &image.bm, &start, &rows), 0u);
  ASSERT_EQ(MdMultiThread_AttachStream(rec, joined, top, bottom), 0u);
  int w = 0, h = 0, w2 = 0, h2 = 0;
  std::vector<MUInt8> a = PeerRgb(StreamBytes(joined), &w, &h);
  std::vector<MUInt8> b = PeerRgb(Save(m.zeko, image.bm, 85), &w2, &h2);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(w, 96);
  EXPECT_EQ(h, 80);
  EXPECT_EQ(a, b);
  MStreamClose(top);
  MStreamClose(bottom);
  MStreamClose(joined);
  MdMultiThread_DestoryEncoder(rec);
}

}  // namespace
