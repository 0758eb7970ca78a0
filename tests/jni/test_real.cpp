// The controller over the linked services: the component manager's JPEG
// and GIF components, five frames of a real photo through the JPEG decoder
// and the face detector, and the result's EXIF read back with exiftool.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/codecfactory.h"
#include "jni/PostProcess.h"
#include "jni/jni_sorvid.h"

namespace {

const char* const kPhotoPng = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

std::string tmp(const std::string& name) {
  return std::string(::testing::TempDir()) + "/jni" + std::to_string(getpid()) + "-" + name;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

std::vector<MUInt8> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<MUInt8>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<MUInt8>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A smooth picture with a few edges, as binary PPM; `shift` moves it.
void writePpm(const std::string& path, int w, int h, int shift) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool box = ((x + shift) / 80 + y / 60) % 2 == 0;
      const unsigned char px[3] = {static_cast<unsigned char>((x * 255) / w),
                                   static_cast<unsigned char>(box ? 200 : 60),
                                   static_cast<unsigned char>((y * 255) / h)};
      f.write(reinterpret_cast<const char*>(px), 3);
    }
}

// Pixels of a PPM (header skipped).
std::vector<MUInt8> ppmPixels(const std::string& ppm) {
  std::istringstream in(ppm);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::string rest(std::istreambuf_iterator<char>(in), {});
  return std::vector<MUInt8>(rest.begin(), rest.end());
}

double psnr(const std::vector<MUInt8>& a, const std::vector<MUInt8>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

std::vector<MUInt8> streamBytes(MStream s) {
  std::vector<MUInt8> out(MStreamGetSize(s));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  if (!out.empty()) MStreamRead(s, out.data(), static_cast<MInt32>(out.size()));
  return out;
}

// exiftool's EXIF tags of a file as tag id -> value.
std::map<int, std::string> exifTags(const std::string& path) {
  std::map<int, std::string> tags;
  std::istringstream in(run("exiftool -n -a -s -s -s -H -EXIF:all -f -q '" + path +
                            "' 2>&1 | cat"));
  std::string line;
  // With -H and -s -s -s each line is "  0xNNNN value".
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string id, value;
    if (!(l >> id) || id.rfind("0x", 0) != 0) continue;
    std::getline(l, value);
    tags[std::stoi(id, nullptr, 16)] = value.empty() ? value : value.substr(1);
  }
  return tags;
}

TEST(RealServices, ComponentManagerHasTheJpegAndGifComponents) {
  CSorvid c;
  ZEKO_HANDLE z = c.createZEKO();
  ASSERT_NE(z, nullptr);
  struct Want {
    MUInt32 id, cls, subtype;
  };
  for (Want k : {Want{MCODEC_ID_JPEG_DECODER, 0x1000000, 2}, Want{MCODEC_ID_JPEG_ENCODER, 0x2000000, 2},
                 Want{MCODEC_ID_GIF_DECODER, 0x1000000, 3}}) {
    ZEKO_COMPONENT_INFO info{};
    ASSERT_EQ(ZEKO_GetComponentInfo(z, k.id, &info), 0) << std::hex << k.id;
    EXPECT_EQ(info.componentClass, k.cls);
    EXPECT_EQ(info.subtype, k.subtype);
    EXPECT_EQ(info.priority, 3u);
    void* made = nullptr;
    ASSERT_EQ(ZEKO_CreateComponent(z, k.id, &made), 0) << std::hex << k.id;
    ASSERT_NE(made, nullptr);
    MCodecComponentDestroy(made);
  }
  c.destroyZEKO(z);
}

// Five frames of a photo with faces: each frame's list is the detector's own
// answer on the decoded frame, in its order, with the engine's words at 0.
// (With the front end's orientation priority the detector finds the
// astronaut's face here.)
TEST(RealServices, FivePhotoFramesGiveTheDetectorsFaces) {
  const std::string ppm = tmp("photo.ppm"), photo = tmp("photo.jpg");
  run(std::string("/usr/bin/python3 -c 'import cv2, sys; cv2.imwrite(sys.argv[2], cv2.imread(sys.argv[1]))' ") +
      kPhotoPng + " '" + ppm + "'");
  run("cjpeg -quality 95 -outfile '" + photo + "' '" + ppm + "'");
  ASSERT_FALSE(readFile(photo).empty());
  auto c = std::make_unique<CSorvid>();
  ASSERT_EQ(c->init(512, 512, 0, 0, 0, true), 0);
  for (int k = 0; k < kFrames; ++k)
    ASSERT_EQ(c->setImgPath(k, photo.c_str(), static_cast<int>(photo.size())), 0) << k;
  EXPECT_EQ(c->checkFace(), 1);

  // The detector alone on frame 0's decoded picture.
  std::vector<MUInt8> pool(kFaceDetectPoolBytes);
  MMemContext ctx = MMemMgrCreate(pool.data(), kFaceDetectPoolBytes);
  NUV_ENGINE engine = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(ctx, &engine, 8, 30, kMaxFaces), 0);
  MBITMAP frame = c->bitmap(0);
  ORTL_OFFSCREEN view{};
  BuildORTLOFFSCREEN(&frame, view);
  MRECT rects[kMaxFaces]{};
  MInt32 codes[kMaxFaces]{};
  NUV_FACERES direct{rects, 0, codes};
  ASSERT_EQ(NUV_StillImageFaceDetection(ctx, engine, &view, &direct, nullptr, nullptr), 0);
  NUV_UninitialFaceEngine(ctx, engine);
  MMemMgrDestroy(ctx);
  ASSERT_GE(direct.count, 1);

  for (int k = 0; k < kFrames; ++k) {
    const VELBRO_FACELIST& list = c->faceList(k);
    ASSERT_EQ(list.lFaceNum, direct.count) << k;
    for (MInt32 i = 0; i < direct.count; ++i) {
      const VELBRO_FACE& f = list.pFaces[i];
      EXPECT_EQ(f.left, rects[i].left) << k << " " << i;
      EXPECT_EQ(f.top, rects[i].top);
      EXPECT_EQ(f.right, rects[i].right);
      EXPECT_EQ(f.bottom, rects[i].bottom);
      EXPECT_EQ(f.orient, codes[i]);
      EXPECT_EQ(f.smile, 0);
      EXPECT_EQ(f.eyes, 0);
      EXPECT_EQ(f.tag, 0u);
    }
    EXPECT_EQ(0, std::memcmp(c->bitmap(k).plane[0], frame.plane[0], 512 * 512)) << k;
    EXPECT_FALSE(c->detector(k).isSetUp());
  }
  c->uninit(true);
  unlink(ppm.c_str());
  unlink(photo.c_str());
}

// The reference frame: a cjpeg file given exposure tags, a few others and a
// 160 x 120 thumbnail by exiftool; the result: another cjpeg file, plain.
class RealResultExif : public ::testing::Test {
 protected:
  std::string ref = tmp("ref.jpg"), plain = tmp("result.jpg"), thumb = tmp("thumb.jpg");
  std::vector<std::string> made{ref, plain, thumb, tmp("ref.ppm"), tmp("result.ppm"),
                                tmp("thumb.ppm"), tmp("out.jpg"), tmp("t.jpg"), tmp("huge.jpg")};
  std::unique_ptr<CSorvid> c = std::make_unique<CSorvid>();

  void SetUp() override {
    writePpm(tmp("ref.ppm"), 640, 480, 0);
    writePpm(tmp("result.ppm"), 640, 480, 40);
    writePpm(tmp("thumb.ppm"), 160, 120, 0);
    run("cjpeg -quality 90 -outfile '" + ref + "' '" + tmp("ref.ppm") + "'");
    run("cjpeg -quality 95 -outfile '" + plain + "' '" + tmp("result.ppm") + "'");
    run("cjpeg -quality 80 -outfile '" + thumb + "' '" + tmp("thumb.ppm") + "'");
    addExif(ref, thumb);
  }
  void TearDown() override {
    c->uninit(true);
    g_jniServices = linkedServices();
    for (const std::string& f : made) unlink(f.c_str());
  }
  static void addExif(const std::string& file, const std::string& thumbnail) {
    run("exiftool -q -n -overwrite_original -ExposureTime=0.01 -ISO=200 -ShutterSpeedValue=0.01 "
        "-ApertureValue=2.8 -BrightnessValue=3 -ExposureCompensation=0 -Flash=16 "
        "-SceneCaptureType=0 -Make=Tovelin -Model=Burst -FNumber=2.8 '-ThumbnailImage<=" +
        thumbnail + "' '" + file + "'");
  }
  void takeReference(CSorvid& s, const std::string& file) {
    ASSERT_EQ(s.init(640, 480, 0, 0, 0, true), 0);
    ASSERT_EQ(s.setImgPath(0, file.c_str(), static_cast<int>(file.size())), 0);
    s.checkFace();
  }
  // The plain result in a growable stream, through SetExifData; the stream's
  // bytes afterwards.
  MRESULT save(CSorvid& s, std::vector<MUInt8>* out) {
    const std::vector<MUInt8> bytes = readFile(plain);
    MStream stream = MStreamOpenFromMemoryBlock(nullptr, 0);
    MStreamWrite(stream, bytes.data(), static_cast<MInt32>(bytes.size()));
    MRESULT r = s.SetExifData(stream);
    *out = streamBytes(stream);
    MStreamClose(stream);
    return r;
  }
};

TEST_F(RealResultExif, InsertionEditsTheTagsAndThumbnailsTheResult) {
  takeReference(*c, ref);
  EXPECT_EQ(c->exifData().thumbWidth(), 160);
  EXPECT_EQ(c->exifData().thumbHeight(), 120);
  const std::string out = tmp("out.jpg"), t = tmp("t.jpg");
  for (int round = 0; round < 2; ++round) {
    std::vector<MUInt8> bytes;
    ASSERT_EQ(save(*c, &bytes), 0) << round;
    writeFile(out, bytes);

    std::map<int, std::string> tags = exifTags(out);
    for (int gone : {33434, 34855, 37377, 37378, 37379, 37380, 37385})
      EXPECT_EQ(tags.count(gone), 0u) << gone << " = " << tags[gone];
    EXPECT_EQ(tags[41990], "2");
    EXPECT_EQ(tags[271], "Tovelin");
    EXPECT_EQ(tags[272], "Burst");
    EXPECT_EQ(tags[33437], "2.8");

    run("exiftool -b -ThumbnailImage '" + out + "' > '" + t + "'");
    EXPECT_EQ(run("identify -format '%w %h %Q' '" + t + "'"), "160 120 75");
    // Beside libjpeg-turbo's quarter-size decode of the result, the
    // thumbnail loses about what a quality-75 encode of that decode loses.
    const std::string quarter = run("djpeg -ppm -scale 1/4 '" + plain + "'");
    const std::vector<MUInt8> small = ppmPixels(run("djpeg -ppm '" + t + "'"));
    const double floor = psnr(ppmPixels(quarter),
                              ppmPixels(run("djpeg -ppm -scale 1/4 '" + plain +
                                            "' | cjpeg -quality 75 | djpeg -ppm")));
    const double toResult = psnr(small, ppmPixels(quarter));
    const double toReference = psnr(small, ppmPixels(run("djpeg -ppm -scale 1/4 '" + ref + "'")));
    EXPECT_GT(toResult, floor - 1.5) << toReference;
    EXPECT_LT(toReference, toResult - 3.0);
    // The picture itself is untouched.
    EXPECT_EQ(run("djpeg -ppm '" + out + "'"), run("djpeg -ppm '" + plain + "'"));
  }
}

MRESULT failingSetTag(MExifHandle, MUInt32, const void*, MInt32) { return 3; }

// A setter that fails: the insertion takes its failure path, the plain JPEG
// stays, and the next insertion gives 2.
TEST_F(RealResultExif, AFailedInsertionKeepsThePlainJpeg) {
  takeReference(*c, ref);
  g_jniServices.exifSetTag = failingSetTag;
  const std::vector<MUInt8> plainBytes = readFile(plain);
  std::vector<MUInt8> bytes;
  EXPECT_EQ(save(*c, &bytes), 3);
  EXPECT_EQ(bytes, plainBytes);
  EXPECT_FALSE(c->exifData().hasExif());
  EXPECT_EQ(save(*c, &bytes), 2);
  EXPECT_EQ(bytes, plainBytes);
}

// A thumbnail whose frame header claims 65535 x 65535: the new one is made
// at the usual box's size (its shape kept), with the tags.
TEST_F(RealResultExif, AHugeClaimedThumbnailIsMadeAtTheUsualSize) {
  std::vector<MUInt8> t = readFile(thumb);
  size_t sof = 0;
  for (size_t i = 2; i + 9 < t.size(); ++i)
    if (t[i] == 0xFF && t[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_NE(sof, 0u);
  for (size_t i = sof + 5; i < sof + 9; ++i) t[i] = 0xFF;
  const std::string huge = tmp("huge.jpg");
  writeFile(huge, t);
  addExif(ref, huge);
  takeReference(*c, ref);
  ASSERT_EQ(c->exifData().thumbWidth(), 65535);
  ASSERT_EQ(c->exifData().thumbHeight(), 65535);
  std::vector<MUInt8> bytes;
  ASSERT_EQ(save(*c, &bytes), 0);
  EXPECT_TRUE(c->exifData().hasExif());
  const std::string out = tmp("out.jpg"), small = tmp("t.jpg");
  writeFile(out, bytes);
  std::map<int, std::string> tags = exifTags(out);
  EXPECT_EQ(tags[41990], "2");
  EXPECT_EQ(tags[271], "Tovelin");
  run("exiftool -b -ThumbnailImage '" + out + "' > '" + small + "'");
  EXPECT_EQ(run("identify -format '%w %h' '" + small + "'"), "120 120");
}

// A reference whose EXIF block, with a new thumbnail, would pass the 64 KB
// an APP1 segment holds: the result keeps the tags and goes without a
// thumbnail.
TEST_F(RealResultExif, ABlockTooLargeForItsThumbnailKeepsTheTags) {
  const std::string comment = tmp("comment.txt");
  made.push_back(comment);
  {
    std::ofstream f(comment);
    for (int i = 0; i < 63000; ++i) f << char('a' + i % 26);
  }
  run("exiftool -q -n -overwrite_original '-UserComment<=" + comment + "' '" + ref + "'");
  takeReference(*c, ref);
  ASSERT_EQ(c->exifData().thumbWidth(), 160);
  std::vector<MUInt8> bytes;
  ASSERT_EQ(save(*c, &bytes), 0);
  EXPECT_TRUE(c->exifData().hasExif());
  const std::string out = tmp("out.jpg");
  writeFile(out, bytes);
  std::map<int, std::string> tags = exifTags(out);
  EXPECT_EQ(tags[41990], "2");
  EXPECT_EQ(tags[271], "Tovelin");
  EXPECT_EQ(tags[272], "Burst");
  EXPECT_EQ(tags.count(33434), 0u);
  EXPECT_EQ(tags[37510].size(), 63000u);
  EXPECT_EQ(run("exiftool -b -ThumbnailImage '" + out + "' | wc -c"), "0\n");
  EXPECT_EQ(run("djpeg -ppm '" + out + "'"), run("djpeg -ppm '" + plain + "'"));
}

}  // namespace
