// One whole composition through the controller over the linked services:
// five JPEG frames of a group (made by the library's own encoder), their
// decode-and-detect threads, the engine's persons, the crop threads of each
// person, one paste per person, the preview and the saved result, read back
// by the library's own decoder.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "burst_files.h"
#include "imageio/codecfactory.h"
#include "jni/jni_sorvid.h"

namespace {

std::string tmpPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/comp" + std::to_string(getpid()) + "-" + name;
}

std::vector<MUInt8> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<MUInt8>(std::istreambuf_iterator<char>(in), {});
}

std::pair<int, int> jpegSize(const MUInt8* b, int n) {
  for (int i = 2; i + 8 < n; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xC0) return {b[i + 7] << 8 | b[i + 8], b[i + 5] << 8 | b[i + 6]};
  return {0, 0};
}

bool writeJpeg(ZEKO_HANDLE z, MBITMAP* b, const std::string& path) {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (!s) return false;
  bool ok = MdBitmapSaveEx(z, s, 2, b, 95, b->pixelFormat) == 0;
  std::vector<MUInt8> bytes(MStreamGetSize(s));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  if (ok) ok = MStreamRead(s, bytes.data(), static_cast<MInt32>(bytes.size())) == MInt32(bytes.size());
  MStreamClose(s);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return ok;
}

// PSNR of the luma of `a` against `b` moved by (dx, dy), over a rectangle.
double lumaPsnr(const MBITMAP& a, const MBITMAP& b, MRECT r, int dx, int dy, const MRECT* hole) {
  double se = 0;
  long n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      if (hole && x >= hole->left && x < hole->right && y >= hole->top && y < hole->bottom) continue;
      const int bx = x + dx, by = y + dy;
      if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) continue;
      const double d = double(a.plane[0][y * a.pitch[0] + x]) - b.plane[0][by * b.pitch[0] + bx];
      se += d * d;
      ++n;
    }
  return n == 0 ? 0 : se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

TEST(Composition, FiveFramesToASavedResult) {
  burst::BurstFixture fx(burstfiles::kGroup);
  std::vector<std::string> paths;
  {
    CSorvid maker;
    ZEKO_HANDLE z = maker.createZEKO();
    ASSERT_NE(z, nullptr);
    for (int k = 0; k < kFrames; ++k) {
      paths.push_back(tmpPath("frame" + std::to_string(k) + ".jpg"));
      MBITMAP b = burstfiles::bitmapOf(fx.ptrs[k]);
      ASSERT_TRUE(writeJpeg(z, &b, paths.back())) << k;
    }
    maker.destroyZEKO(z);
  }
  const std::string result = tmpPath("result.jpg");

  auto c = std::make_unique<CSorvid>();
  ASSERT_EQ(c->init(burstfiles::kW, burstfiles::kH, 0, 0, 0, true), 0);
  for (int k = 0; k < kFrames; ++k)
    ASSERT_EQ(c->setImgPath(k, paths[k].c_str(), static_cast<int>(paths[k].size())), 0);
  ASSERT_EQ(c->checkFace(), 1);
  c->releaseFirstJpeg();
  EXPECT_EQ(c->process(), 0);
  const _tag_VELBRO_REPLACEMULTIFACEINFO* info = c->getReplaceInfo();
  // Each of the three faces is found in the reference frame.
  ASSERT_EQ(info->lPersonNum, 3);

  std::vector<MInt32> persons, candidates, frames;
  for (int p = 0; p < info->lPersonNum; ++p) {
    const VELBRO_REPLACEFACEINFO& r = info->pReplaceFaceInfo[p];
    CropResult* crops[kCandidates];
    ASSERT_EQ(c->cropPerson(p, crops), r.lReplaceFaceNum) << p;
    ASSERT_GE(r.lReplaceFaceNum, 1) << p;
    int chosen = 0;
    for (int j = 0; j < r.lReplaceFaceNum; ++j) {
      const VELBRO_FACE& f = r.pReplaceFaceInfo[j];
      const MInt32 frame = r.pReplaceFaceImageIndex[j];
      EXPECT_TRUE(frame >= 0 && frame < kFrames) << p << " " << j;
      EXPECT_TRUE(f.left >= 0 && f.top >= 0 && f.right <= burstfiles::kW &&
                  f.bottom <= burstfiles::kH && f.left < f.right && f.top < f.bottom);
      ASSERT_NE(crops[j], nullptr);
      EXPECT_EQ(crops[j]->candidate, j);
      ASSERT_GT(crops[j]->length, 0) << p << " " << j;
      const auto [w, h] = jpegSize(crops[j]->bytes, crops[j]->length);
      EXPECT_EQ(w, h);
      EXPECT_GT(w, f.right - f.left);
      EXPECT_EQ(w % 2, 0);
      if (frame != 0 && chosen == 0) chosen = j;
      freeCropResult(crops[j]);
    }
    EXPECT_TRUE(r.lBestFaceIndex >= 0 && r.lBestFaceIndex < r.lReplaceFaceNum) << p;
    persons.push_back(p);
    candidates.push_back(chosen);
    frames.push_back(r.pReplaceFaceImageIndex[chosen]);
  }
  ASSERT_EQ(c->getResultImages(persons.data(), candidates.data(), MInt32(persons.size())), 0);
  ASSERT_NE(c->resultImage(), nullptr);
  MInt32 n = 0;
  MUInt8* preview = c->previewBytes(&n);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(n, 2 * c->getResWidth() * c->getResHeight());
  MMemFree(0, preview);

  ASSERT_EQ(c->saveResultImage(result.c_str()), 0);
  const std::vector<MUInt8> saved = readFile(result);
  ASSERT_EQ(jpegSize(saved.data(), MInt32(saved.size())), std::make_pair(burstfiles::kW, burstfiles::kH));
  MBITMAP back{};
  back.pixelFormat = 0x50000811;
  back.width = burstfiles::kW;
  back.height = burstfiles::kH;
  ASSERT_EQ(MdBitmapAlloc(&back), 0u);
  MStream s = MStreamOpenFromMemoryBlock(const_cast<MUInt8*>(saved.data()), MUInt32(saved.size()));
  ASSERT_EQ(MdBitmapLoad(c->zeko(), s, 2, &back), 0u);
  MStreamClose(s);

  // Outside the persons the result is the reference; inside a pasted
  // person's face it is the chosen frame moved back by its shift.
  for (size_t i = 0; i < persons.size(); ++i) {
    const VELBRO_FACE& cur = info->pReplaceFaceInfo[persons[i]].curFace;
    const MRECT around{cur.left - 64, cur.top - 64, cur.right + 64, cur.bottom + 64};
    const MRECT face{cur.left + 4, cur.top + 4, cur.right - 4, cur.bottom - 4};
    const burst::Shift sh = burst::kShifts[frames[i]];
    EXPECT_GT(lumaPsnr(back, c->bitmap(frames[i]), face, -sh.dx, -sh.dy, nullptr), 28.0) << i;
    const MRECT band{around.left, around.top, around.right, around.top + 24};
    EXPECT_GT(lumaPsnr(back, c->bitmap(0), band, 0, 0, nullptr), 30.0) << i;
  }
  EXPECT_GT(lumaPsnr(back, c->bitmap(0), MRECT{0, 0, burstfiles::kW, 200}, 0, 0, nullptr), 35.0);
  EXPECT_GT(lumaPsnr(back, c->bitmap(0), MRECT{0, 820, burstfiles::kW, burstfiles::kH}, 0, 0, nullptr),
            35.0);
  MdBitmapFree(&back);
  c->uninit(true);
  for (const std::string& p : paths) unlink(p.c_str());
  unlink(result.c_str());
}

}  // namespace
