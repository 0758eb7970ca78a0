// One whole composition of the sample burst through the controller over the
// linked services: the five decode-and-detect threads, the engine's persons,
// the crop threads of each person, person B pasted from a frame where it is
// unchanged, the preview and the saved result, read back by the library's
// own decoder and compared with the frames.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../sample/truth.h"
#include "imageio/codecfactory.h"
#include "jni/jni_sorvid.h"

namespace {

std::vector<MUInt8> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<MUInt8>(std::istreambuf_iterator<char>(in), {});
}

// The last frame header: an EXIF thumbnail's comes before the picture's, and
// entropy-coded data never holds FF C0.
std::pair<int, int> jpegSize(const MUInt8* b, int n) {
  for (int i = n - 9; i >= 2; --i)
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1))
      return {b[i + 7] << 8 | b[i + 8], b[i + 5] << 8 | b[i + 6]};
  return {0, 0};
}

// PSNR of a's luma against b's moved by (dx, dy), over a rectangle.
double lumaPsnr(const MBITMAP& a, const MBITMAP& b, MRECT r, int dx, int dy) {
  double se = 0;
  long n = 0;
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, a.height); ++y)
    for (int x = std::max(r.left, 0); x < std::min(r.right, a.width); ++x) {
      const int bx = x + dx, by = y + dy;
      if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) continue;
      const double d = double(a.plane[0][y * a.pitch[0] + x]) - b.plane[0][by * b.pitch[0] + bx];
      se += d * d;
      ++n;
    }
  return n == 0 ? 0 : se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

long overlap(const MRECT& a, const VELBRO_FACE& b) {
  return long(std::max(0, std::min(a.right, b.right) - std::max(a.left, b.left))) *
         std::max(0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
}

// The sample burst given to a new controller and joined; person B's face
// rectangle in frame 0 in *bFace.
std::unique_ptr<CSorvid> sampleIntake(const sample::Truth& t, MRECT* bFace) {
  const auto bIt = std::find(t.names.begin(), t.names.end(), "B");
  EXPECT_NE(bIt, t.names.end());
  if (bIt != t.names.end()) *bFace = t.faces[size_t(bIt - t.names.begin())];
  auto c = std::make_unique<CSorvid>();
  EXPECT_EQ(c->init(t.width, t.height, 0, 0, 0, true), 0);
  for (int k = 0; k < kFrames; ++k) {
    const std::string path = sample::dir() + "/" + t.files[size_t(k)];
    EXPECT_EQ(c->setImgPath(k, path.c_str(), static_cast<int>(path.size())), 0);
  }
  EXPECT_EQ(c->checkFace(), 1);
  return c;
}

// The person whose current face overlaps the rectangle most; -1 for none.
int personAt(const _tag_VELBRO_REPLACEMULTIFACEINFO* info, const MRECT& face) {
  int found = -1;
  long best = 0;
  for (int p = 0; p < info->lPersonNum; ++p)
    if (overlap(face, info->pReplaceFaceInfo[p].curFace) > best) {
      best = overlap(face, info->pReplaceFaceInfo[p].curFace);
      found = p;
    }
  return found;
}

TEST(Composition, SampleBurstToASavedResult) {
  const sample::Truth t = sample::load();
  ASSERT_EQ(t.files.size(), 5u) << sample::dir();
  const std::string result =
      std::string(::testing::TempDir()) + "/comp" + std::to_string(getpid()) + "-result.jpg";
  MRECT bFace{};
  auto c = sampleIntake(t, &bFace);
  c->releaseFirstJpeg();
  EXPECT_EQ(c->process(), 0);
  const _tag_VELBRO_REPLACEMULTIFACEINFO* info = c->getReplaceInfo();
  ASSERT_EQ(info->lPersonNum, 3);

  const int b = personAt(info, bFace);
  for (int p = 0; p < info->lPersonNum; ++p) {
    const VELBRO_REPLACEFACEINFO& r = info->pReplaceFaceInfo[p];
    CropResult* crops[kCandidates];
    ASSERT_EQ(c->cropPerson(p, crops), r.lReplaceFaceNum) << p;
    ASSERT_GE(r.lReplaceFaceNum, 1) << p;
    EXPECT_TRUE(r.lBestFaceIndex >= 0 && r.lBestFaceIndex < r.lReplaceFaceNum) << p;
    for (int j = 0; j < r.lReplaceFaceNum; ++j) {
      const VELBRO_FACE& f = r.pReplaceFaceInfo[j];
      EXPECT_TRUE(r.pReplaceFaceImageIndex[j] >= 0 && r.pReplaceFaceImageIndex[j] < kFrames);
      EXPECT_TRUE(f.left >= 0 && f.top >= 0 && f.right <= t.width && f.bottom <= t.height &&
                  f.left < f.right && f.top < f.bottom);
      ASSERT_NE(crops[j], nullptr);
      EXPECT_EQ(crops[j]->candidate, j);
      ASSERT_GT(crops[j]->length, 0) << p << " " << j;
      const auto [w, h] = jpegSize(crops[j]->bytes, crops[j]->length);
      EXPECT_EQ(w, h);
      EXPECT_EQ(w % 2, 0);
      EXPECT_GT(w, f.right - f.left);
      freeCropResult(crops[j]);
    }
  }
  ASSERT_GE(b, 0);
  const VELBRO_REPLACEFACEINFO& person = info->pReplaceFaceInfo[b];
  int chosen = -1;
  for (int j = 0; j < person.lReplaceFaceNum && chosen < 0; ++j) {
    const int k = person.pReplaceFaceImageIndex[j];
    if (k != 0 && t.changedPerson[size_t(k)] != "B") chosen = j;
  }
  ASSERT_GE(chosen, 0) << "no candidate of B from a frame where B is unchanged";
  const int frame = person.pReplaceFaceImageIndex[chosen];
  ASSERT_EQ(c->getResultImage(b, chosen, nullptr), 0);
  ASSERT_NE(c->resultImage(), nullptr);
  MInt32 n = 0;
  MUInt8* preview = c->previewBytes(&n);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(n, 2 * c->getResWidth() * c->getResHeight());
  MMemFree(0, preview);

  ASSERT_EQ(c->saveResultImage(result.c_str()), 0);
  const std::vector<MUInt8> saved = readFile(result);
  ASSERT_EQ(jpegSize(saved.data(), MInt32(saved.size())), std::make_pair(t.width, t.height));
  MBITMAP back{};
  back.pixelFormat = 0x50000811;
  back.width = t.width;
  back.height = t.height;
  ASSERT_EQ(MdBitmapAlloc(&back), 0u);
  MStream s = MStreamOpenFromMemoryBlock(const_cast<MUInt8*>(saved.data()), MUInt32(saved.size()));
  ASSERT_EQ(MdBitmapLoad(c->zeko(), s, 2, &back), 0u);
  MStreamClose(s);

  // Outside B the result is the reference; B's face is the chosen frame's,
  // moved back by that frame's shift.
  const int m = 64;
  EXPECT_GT(lumaPsnr(back, c->bitmap(0), MRECT{0, 0, t.width, bFace.top - m}, 0, 0), 35.0);
  EXPECT_GT(lumaPsnr(back, c->bitmap(0), MRECT{0, 0, bFace.left - m, t.height}, 0, 0), 35.0);
  EXPECT_GT(lumaPsnr(back, c->bitmap(0), MRECT{bFace.right + m, 0, t.width, t.height}, 0, 0), 35.0);
  const MRECT inner{bFace.left + 4, bFace.top + 4, bFace.right - 4, bFace.bottom - 4};
  const std::vector<int>& sh = t.shifts[size_t(frame)];
  const double fromFrame = lumaPsnr(back, c->bitmap(frame), inner, -sh[0], -sh[1]);
  EXPECT_GT(fromFrame, 30.0);
  EXPECT_GT(fromFrame, lumaPsnr(back, c->bitmap(0), inner, 0, 0) + 3.0);
  MdBitmapFree(&back);
  c->uninit(true);
  unlink(result.c_str());
}

// Luma PSNR of the result image against a frame's picture over a rectangle.
double resultPsnr(const ORTL_OFFSCREEN& r, const MBITMAP& b, MRECT rect) {
  MBITMAP view{};
  view.width = r.width;
  view.height = r.height;
  view.pitch[0] = r.pitch[0];
  view.plane[0] = r.planes[0];
  return lumaPsnr(view, b, rect, 0, 0);
}

// Choosing a person's reference candidate through the several-pair paste
// restores the person's face when another frame's was pasted, as the
// one-pair paste does.
TEST(Composition, ChoosingTheReferenceInSeveralPairsRestoresThePerson) {
  const sample::Truth t = sample::load();
  ASSERT_EQ(t.files.size(), 5u) << sample::dir();
  MRECT bFace{};
  auto c = sampleIntake(t, &bFace);
  ASSERT_EQ(c->process(), 0);
  const _tag_VELBRO_REPLACEMULTIFACEINFO* info = c->getReplaceInfo();
  const int b = personAt(info, bFace);
  ASSERT_GE(b, 0);
  const VELBRO_REPLACEFACEINFO& person = info->pReplaceFaceInfo[b];
  int other = -1, reference = -1;
  for (int j = 0; j < person.lReplaceFaceNum; ++j) {
    const int k = person.pReplaceFaceImageIndex[j];
    if (k == 0) reference = j;
    if (k != 0 && t.changedPerson[size_t(k)] == "B" && other < 0) other = j;
  }
  ASSERT_GE(reference, 0);
  ASSERT_GE(other, 0) << "no candidate of B from a frame that changes B";
  const MRECT inner{bFace.left + 4, bFace.top + 4, bFace.right - 4, bFace.bottom - 4};
  for (bool several : {false, true}) {
    ASSERT_EQ(c->getResultImage(b, other, nullptr), 0);
    ASSERT_NE(c->resultImage(), nullptr);
    EXPECT_LT(resultPsnr(*c->resultImage(), c->bitmap(0), inner), 40.0) << "the other frame's face is in";
    const MInt32 persons[] = {b}, candidates[] = {reference};
    if (several)
      ASSERT_EQ(c->getResultImages(persons, candidates, 1), 0);
    else
      ASSERT_EQ(c->getResultImage(b, reference, nullptr), 0);
    EXPECT_GT(resultPsnr(*c->resultImage(), c->bitmap(0), inner), 60.0) << (several ? "several" : "one");
  }
  c->uninit(true);
}

// The sample burst cut to an odd height (its last row dropped) and encoded
// again by the controller's own encoder: the engine's frames and result keep
// the reference's height, and so does the saved result.
TEST(Composition, OddHeightBurstKeepsItsLastRow) {
  const sample::Truth t = sample::load();
  ASSERT_EQ(t.files.size(), 5u) << sample::dir();
  const int w = t.width, h = t.height - 1;
  const std::string stem = std::string(::testing::TempDir()) + "/comp" + std::to_string(getpid()) + "-odd";
  std::vector<std::string> paths;
  {
    auto maker = std::make_unique<CSorvid>();
    ASSERT_EQ(maker->init(t.width, t.height, 0, 0, 0, true), 0);
    for (int k = 0; k < kFrames; ++k) {
      const std::string path = sample::dir() + "/" + t.files[size_t(k)];
      ASSERT_EQ(maker->setImgPath(k, path.c_str(), static_cast<int>(path.size())), 0);
    }
    maker->checkFace();
    for (int k = 0; k < kFrames; ++k) {
      MBITMAP cut = maker->bitmap(k);
      cut.height = h;
      char* bytes = nullptr;
      int length = 0;
      ASSERT_EQ(maker->EncodingJpeg2(&cut, &bytes, &length, false, 95), 0);
      paths.push_back(stem + std::to_string(k) + ".jpg");
      FILE* f = fopen(paths.back().c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(fwrite(bytes, 1, size_t(length), f), size_t(length));
      fclose(f);
      MMemFree(0, bytes);
    }
    maker->uninit(true);
  }
  auto c = std::make_unique<CSorvid>();
  ASSERT_EQ(c->init(w, h, 0, 0, 0, true), 0);
  for (int k = 0; k < kFrames; ++k)
    ASSERT_EQ(c->setImgPath(k, paths[size_t(k)].c_str(), static_cast<int>(paths[size_t(k)].size())), 0);
  ASSERT_EQ(c->checkFace(), 1);
  c->releaseFirstJpeg();
  EXPECT_EQ(c->process(), 0);
  EXPECT_EQ(c->engine()->lRefHeight, h);
  const _tag_VELBRO_REPLACEMULTIFACEINFO* info = c->getReplaceInfo();
  ASSERT_GE(info->lPersonNum, 1);
  ASSERT_EQ(c->getResultImage(0, info->pReplaceFaceInfo[0].lBestFaceIndex, nullptr), 0);
  ASSERT_NE(c->resultImage(), nullptr);
  EXPECT_EQ(c->resultImage()->width, w);
  EXPECT_EQ(c->resultImage()->height, h);
  const std::string result = stem + "-result.jpg";
  ASSERT_EQ(c->saveResultImage(result.c_str()), 0);
  const std::vector<MUInt8> saved = readFile(result);
  EXPECT_EQ(jpegSize(saved.data(), MInt32(saved.size())), std::make_pair(w, h));
  c->uninit(true);
  unlink(result.c_str());
  for (const std::string& p : paths) unlink(p.c_str());
}

}  // namespace
