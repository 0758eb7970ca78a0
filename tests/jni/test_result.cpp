// The processing and result stages of the controller over painted frames
// (the fake loader's pattern) and person lists set by hand: crop squares,
// the widest candidate, empty crops, counts held to the room given, index
// checks of the pastes, the encoder's colour table, and saves before any
// processing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_services.h"
#include "engine/ImageBase.h"
#include "imageio/codecfactory.h"
#include "jni/jni_sorvid.h"

class CSorvidTestAccess {
 public:
  static _tag_VELBRO_REPLACEMULTIFACEINFO& persons(CSorvid& c) { return c.m_ReplaceFaceInfo; }
  static void setResult(CSorvid& c, ORTL_OFFSCREEN* image) { c.mResultImage = image; }
};

namespace {

std::string tmpPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "/res" + std::to_string(getpid()) + "-" + name;
}

std::vector<MUInt8> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<MUInt8>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<MUInt8>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Width and height of a baseline JPEG's frame header (0 x 0 when absent).
std::pair<int, int> jpegSize(const MUInt8* b, int n) {
  for (int i = 2; i + 8 < n; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xC0) return {b[i + 7] << 8 | b[i + 8], b[i + 5] << 8 | b[i + 6]};
  return {0, 0};
}

struct Candidate {
  MRECT face;
  MInt32 frame;
};

class Result : public ::testing::Test {
 protected:
  FakeServices fakes;
  std::unique_ptr<CSorvid> c = std::make_unique<CSorvid>();
  std::string frame = tmpPath("frame.jpg");
  std::vector<std::string> made{frame};

  void SetUp() override { writeFile(frame, {0xFF, 0xD8, 0x01, 0x02, 0x03, 0xFF, 0xD9}); }
  void TearDown() override {
    c->uninit(true);
    for (const std::string& f : made) unlink(f.c_str());
  }
  // Five painted frames of w x h, joined.
  void intake(int w, int h) {
    ASSERT_EQ(c->init(w, h, 0, 0, 0, true), 0);
    for (int k = 0; k < kFrames; ++k)
      ASSERT_EQ(c->setImgPath(k, frame.c_str(), static_cast<int>(frame.size())), 0);
    c->checkFace();
  }
  void setPerson(int p, const std::vector<Candidate>& list) {
    _tag_VELBRO_REPLACEMULTIFACEINFO& info = CSorvidTestAccess::persons(*c);
    VELBRO_REPLACEFACEINFO& r = info.pReplaceFaceInfo[p];
    for (size_t j = 0; j < list.size() && j < kCandidates; ++j) {
      const MRECT& f = list[j].face;
      r.pReplaceFaceInfo[j] = VELBRO_FACE{f.left, f.top, f.right, f.bottom, 1, 0, 0, 0};
      r.pReplaceFaceImageIndex[j] = list[j].frame;
    }
    r.lReplaceFaceNum = static_cast<MInt32>(list.size());
    if (info.lPersonNum <= p) info.lPersonNum = p + 1;
  }
};

TEST(CropSquare, AroundTheFaceCentreInsideTheFrame) {
  struct Case {
    MRECT face;
    float scale;
    int w, h;
    MRECT want;
  };
  const Case cases[] = {
      {{100, 100, 200, 220}, 2.0f, 1000, 800, {50, 60, 250, 260}},
      {{10, 20, 110, 120}, 2.0f, 1000, 800, {0, 10, 120, 130}},
      {{900, 100, 1000, 200}, 2.0f, 1000, 800, {901, 101, 999, 199}},
      // The half side loses its lowest bit: 50 x 1.5 = 75 -> 74.
      {{100, 100, 200, 200}, 1.5f, 1000, 800, {76, 76, 224, 224}},
  };
  for (const Case& k : cases) {
    MRECT out{0, 0, 0, 0};
    CSorvid::ScaleFaceRect(&k.face, &out, k.scale, k.w, k.h);
    EXPECT_EQ(out.left, k.want.left) << k.face.left;
    EXPECT_EQ(out.top, k.want.top) << k.face.left;
    EXPECT_EQ(out.right, k.want.right) << k.face.left;
    EXPECT_EQ(out.bottom, k.want.bottom) << k.face.left;
  }
  // A scale of 0 or less, or not a number, leaves the output alone.
  for (float s : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    MRECT out{1, 2, 3, 4};
    const MRECT face{100, 100, 200, 200};
    CSorvid::ScaleFaceRect(&face, &out, s, 1000, 800);
    EXPECT_EQ(out.left, 1);
    EXPECT_EQ(out.bottom, 4);
  }
  // An infinite scale stays a square inside the frame.
  MRECT out{0, 0, 0, 0};
  const MRECT face{400, 300, 402, 310};
  CSorvid::ScaleFaceRect(&face, &out, std::numeric_limits<float>::infinity(), 1000, 800);
  EXPECT_GE(out.left, 0);
  EXPECT_LE(out.right, 999);
  EXPECT_EQ(out.right - out.left, out.bottom - out.top);
}

TEST_F(Result, CropsOfAPersonShareTheWidestCandidatesArea) {
  intake(1000, 800);
  setPerson(0, {{{100, 100, 200, 220}, 1}, {{10, 20, 110, 120}, 2}, {{900, 100, 1000, 200}, 3},
                {{300, 300, 350, 350}, 4}});
  MRECT widest{};
  EXPECT_EQ(c->getMaxFaceRectByFaceIndex(0, &widest), 100);
  EXPECT_EQ(widest.left, 100);  // the first of the equally wide
  EXPECT_EQ(widest.bottom, 220);

  CropResult* results[kCandidates];
  ASSERT_EQ(c->cropPerson(0, results), 4);
  const std::pair<int, int> sizes[] = {{200, 200}, {120, 120}, {98, 98}, {200, 200}};
  for (int j = 0; j < 4; ++j) {
    ASSERT_NE(results[j], nullptr) << j;
    EXPECT_EQ(results[j]->candidate, j);
    ASSERT_GT(results[j]->length, 0) << j;
    EXPECT_EQ(jpegSize(results[j]->bytes, results[j]->length), sizes[j]) << j;
    freeCropResult(results[j]);
  }
  for (int j = 4; j < kCandidates; ++j) EXPECT_EQ(results[j], nullptr);
}

TEST_F(Result, FacesUnderTwoPixelsOrOutsideTheBurstGiveEmptyCrops) {
  intake(1000, 800);
  setPerson(0, {{{100, 100, 100, 200}, 1}, {{100, 100, 101, 200}, 1}, {{100, 100, 200, 200}, 7},
                {{100, 100, 200, 200}, -1}, {{2000, 100, 2100, 200}, 1}});
  CropResult* results[kCandidates];
  ASSERT_EQ(c->cropPerson(0, results), 5);
  for (int j = 0; j < 5; ++j) {
    ASSERT_NE(results[j], nullptr) << j;
    EXPECT_EQ(results[j]->length, 0) << j;
    EXPECT_EQ(results[j]->bytes, nullptr) << j;
    EXPECT_EQ(results[j]->candidate, j);
    freeCropResult(results[j]);
  }
  // Only narrow faces: the widest is 1 pixel and every crop is empty.
  setPerson(1, {{{10, 10, 10, 20}, 0}, {{10, 10, 11, 20}, 1}});
  ASSERT_EQ(c->cropPerson(1, results), 2);
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(results[j]->length, 0);
    freeCropResult(results[j]);
  }
  // No candidates: nothing started, nothing made.
  setPerson(2, {});
  ASSERT_EQ(c->cropPerson(2, results), 0);
  for (CropResult* r : results) EXPECT_EQ(r, nullptr);
}

// Rectangles from the engine are not bounded by the frame: a width beyond
// 32 bits is measured, not overflowed, and the crops are still made.
TEST_F(Result, WidestCandidateOfRectanglesWiderThan32Bits) {
  intake(64, 48);
  setPerson(0, {{{10, 10, 30, 30}, 1}, {{-2000000000, 0, 2000000000, 40}, 2}});
  MRECT widest{};
  EXPECT_EQ(c->getMaxFaceRectByFaceIndex(0, &widest), std::numeric_limits<MInt32>::max());
  EXPECT_EQ(widest.left, -2000000000);
  CropResult* results[kCandidates];
  ASSERT_EQ(c->cropPerson(0, results), 2);
  for (int j = 0; j < 2; ++j) {
    ASSERT_NE(results[j], nullptr);
    freeCropResult(results[j]);
  }
}

TEST_F(Result, CountsFromTheEngineAreHeldToTheRoomGiven) {
  intake(64, 48);
  _tag_VELBRO_REPLACEMULTIFACEINFO& info = CSorvidTestAccess::persons(*c);
  // No analysis yet: the engine leaves the list as it is.
  info.lPersonNum = 12;
  for (int p = 0; p < kPersons; ++p) info.pReplaceFaceInfo[p].lReplaceFaceNum = p % 2 ? 7 : -3;
  _tag_VELBRO_REPLACEMULTIFACEINFO* got = c->getReplaceInfo();
  ASSERT_EQ(got, &info);
  EXPECT_EQ(info.lPersonNum, kPersons);
  for (int p = 0; p < kPersons; ++p)
    EXPECT_EQ(info.pReplaceFaceInfo[p].lReplaceFaceNum, p % 2 ? kCandidates : 0) << p;
  info.lPersonNum = -1;
  EXPECT_EQ(c->getReplaceInfo()->lPersonNum, 0);
}

TEST_F(Result, PastesCheckTheirIndexesFirst) {
  intake(64, 48);
  setPerson(0, {{{10, 10, 30, 30}, 1}, {{10, 10, 30, 30}, 2}});
  setPerson(1, {{{40, 10, 60, 30}, 9}});
  // Outside the list, or a frame the engine named outside the burst.
  const std::pair<int, int> bad[] = {{99, 0}, {-1, 0}, {2, 0}, {0, -1}, {0, 2}, {1, 0}};
  for (auto [p, k] : bad) EXPECT_EQ(c->getResultImage(p, k, nullptr), 2) << p << " " << k;
  for (int p = 0; p < kPersons; ++p) EXPECT_EQ(c->selectedFace(p), -1);
  EXPECT_EQ(c->getResultImage(0, 1, nullptr), 0);
  EXPECT_EQ(c->selectedFace(0), 1);

  const MInt32 persons[] = {0, 0, 99}, candidates[] = {0, 1, 0};
  EXPECT_EQ(c->getResultImages(persons, candidates, 3), 2);  // one bad pair: none pasted
  EXPECT_EQ(c->getResultImages(persons, candidates, 0), 2);
  EXPECT_EQ(c->getResultImages(persons, candidates, -4), 2);
  EXPECT_EQ(c->getResultImages(persons, candidates, 2), 0);
  EXPECT_EQ(c->selectedFace(0), 1);  // the several-pair paste records nothing
  // No analysis ran: nothing was made to show.
  EXPECT_EQ(c->resultImage(), nullptr);
  MInt32 n = -1;
  EXPECT_EQ(c->previewBytes(&n), nullptr);
  EXPECT_EQ(n, 0);
}

// 2^30 pairs need a 2^32-byte frame list, which a 32-bit size cannot hold:
// the pairs are refused before anything is allocated or read. Zero pages
// stand in for the arrays (every pair is person 0, candidate 0).
TEST_F(Result, PairCountsBeyondA32BitFrameListAreRefused) {
  intake(64, 48);
  setPerson(0, {{{10, 10, 30, 30}, 1}});
  if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
  const size_t bytes = (size_t{1} << 30) * sizeof(MInt32);
  void* zeros =
      mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (zeros == MAP_FAILED) GTEST_SKIP() << "no room for the arrays";
  const auto* pairs = static_cast<const MInt32*>(zeros);
  EXPECT_EQ(c->getResultImages(pairs, pairs, 1 << 30), 2);
  munmap(zeros, bytes);
}

// Records what the encoder sees and passes the calls on.
struct EncodeLog {
  MCodecEncodeParam record{};
  std::vector<std::pair<MUInt32, MInt32>> props;
  int creates = 0;
};
EncodeLog* g_log = nullptr;

MUInt32 logCreate(ZEKO_HANDLE z, MCodecEncodeParam* r, MUInt32 type, MUInt32 id, MCodecHandle** out) {
  g_log->record = *r;
  g_log->creates++;
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(id, 0u);
  return MCodec_EncodeCreate(z, r, type, id, out);
}
MUInt32 logProp(MCodecHandle* h, MUInt32 id, const void* data, MInt32 size) {
  MInt32 v = 0;
  memcpy(&v, data, 4);
  EXPECT_EQ(size, 4);
  g_log->props.emplace_back(id, v);
  return MCodec_SetProp(h, id, data, size);
}

TEST_F(Result, EncoderColourTable) {
  intake(64, 48);
  EncodeLog log;
  g_log = &log;
  g_jniServices.codecEncodeCreate = logCreate;
  g_jniServices.codecSetProp = logProp;
  struct Case {
    MUInt32 id, codec;
  };
  const Case cases[] = {{0x50000811, 15},         {0x50000810, 20}, {0x50000801, 19},
                        {0x50000800, 21},         {0x70000002, 0x70001002}};
  const int w = 64, h = 48;
  std::vector<MUInt8> planes(3 * w * h);
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<MUInt8>(i * 7 % 251);
  for (const Case& k : cases) {
    log = EncodeLog{};
    MBITMAP b{};
    b.pixelFormat = k.id;
    b.width = w;
    b.height = h;
    b.pitch[0] = b.pitch[1] = b.pitch[2] = w;
    b.plane[0] = planes.data();
    b.plane[1] = planes.data() + w * h;
    b.plane[2] = planes.data() + 2 * w * h;
    if (k.id == 0x70000002) b.plane[1] = b.plane[2] + 1;
    char* bytes = nullptr;
    int length = 0;
    const MInt32 res = c->EncodingJpeg2(&b, &bytes, &length, false, 98);
    EXPECT_EQ(log.record.width, w);
    EXPECT_EQ(log.record.height, h);
    EXPECT_EQ(log.record.colour, k.codec);
    EXPECT_EQ(log.record.reserved[0], 1000);
    EXPECT_EQ(log.record.reserved[1], 1000);
    EXPECT_NE(log.record.stream, nullptr);
    const std::vector<std::pair<MUInt32, MInt32>> want{{0x2101, 98}, {0x2002, MInt32(k.codec)}};
    EXPECT_EQ(log.props, want);
    EXPECT_EQ(b.pixelFormat, k.id);
    ASSERT_EQ(res, 0) << std::hex << k.id;
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(jpegSize(reinterpret_cast<MUInt8*>(bytes), length), std::make_pair(w, h));
    MMemFree(0, bytes);
  }
  // A colour outside the table, and no bitmap: nothing created, no output.
  log = EncodeLog{};
  MBITMAP grey{};
  grey.pixelFormat = 0x50000010;
  grey.width = w;
  grey.height = h;
  char* bytes = nullptr;
  int length = -1;
  EXPECT_EQ(c->EncodingJpeg2(&grey, &bytes, &length, false, 98), 3);
  EXPECT_EQ(c->EncodingJpeg2(nullptr, &bytes, &length, false, 98), 2);
  EXPECT_EQ(log.creates, 0);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, -1);
  g_log = nullptr;
}

// A loader that reads its stream only after a pause: a save before the
// processing must wait for it before freeing the bytes it reads.
std::atomic<int> g_slowIntact{0};
std::vector<MUInt8> g_slowWant;
MUInt32 slowLoad(ZEKO_HANDLE, MStream s, MUInt32, MBITMAP*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<MUInt8> got(g_slowWant.size());
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  MStreamRead(s, got.data(), static_cast<MInt32>(got.size()));
  if (got == g_slowWant) g_slowIntact++;
  return 0;
}

TEST_F(Result, SavesBeforeProcessingWriteTheReferenceBytes) {
  const std::vector<MUInt8> reference = readFile(frame);
  g_slowWant = reference;
  g_slowIntact = 0;
  g_jniServices.bitmapLoad = slowLoad;
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  ASSERT_EQ(c->setImgPath(0, frame.c_str(), static_cast<int>(frame.size())), 0);
  const std::string first = tmpPath("first.jpg"), second = tmpPath("second.jpg");
  made.push_back(first);
  made.push_back(second);
  EXPECT_EQ(c->saveResultImage(first.c_str()), 0);
  EXPECT_EQ(g_slowIntact, 1);  // frame 0's thread read the bytes before the save
  EXPECT_EQ(readFile(first), reference);
  // The bytes stay until the processing: a second save writes them again.
  EXPECT_EQ(c->saveResultImage(second.c_str()), 0);
  EXPECT_EQ(readFile(second), reference);
  // A path that cannot be opened: reported to the caller, nothing written.
  EXPECT_NE(c->saveResultImage("/nonexistent-dir/result.jpg"), 0);
}

// After the processing has let the reference's bytes go, and before any
// paste, the current result is the reference: a whole JPEG of its picture,
// never an empty file.
TEST_F(Result, SaveBeforeAnyPasteWritesTheReference) {
  intake(64, 48);
  c->releaseFirstJpeg();
  const std::string out = tmpPath("reference.jpg");
  made.push_back(out);
  writeFile(out, {1, 2, 3});
  ASSERT_EQ(c->saveResultImage(out.c_str()), 0);
  const std::vector<MUInt8> bytes = readFile(out);
  ASSERT_EQ(jpegSize(bytes.data(), static_cast<int>(bytes.size())), std::make_pair(64, 48));
  // It decodes to the reference's picture (the fake loader's pattern).
  MBITMAP back{};
  back.pixelFormat = 0x50000811;
  back.width = 64;
  back.height = 48;
  ASSERT_EQ(MdBitmapAlloc(&back), 0u);
  MStream s = MStreamOpenFromMemoryBlock(const_cast<MUInt8*>(bytes.data()), MUInt32(bytes.size()));
  ASSERT_EQ(MdBitmapLoad(c->zeko(), s, 2, &back), 0u);
  MStreamClose(s);
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      worst = std::max(worst, std::abs(back.plane[0][y * back.pitch[0] + x] - (16 + (x + y) % 200)));
  EXPECT_LE(worst, 4);
  MdBitmapFree(&back);
}

// A reference that is no whole JPEG (or none at all): nothing is written,
// and what was at the path stays.
TEST_F(Result, SaveWithoutAUsableReferenceWritesNothing) {
  const std::string out = tmpPath("kept.jpg"), fresh = tmpPath("fresh.jpg");
  made.push_back(out);
  made.push_back(fresh);
  writeFile(out, {1, 2, 3});
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  EXPECT_EQ(c->saveResultImage(fresh.c_str()), 5);  // no frame given
  fakes.world.frameBytes = FrameBytes::kEndsEarly;
  ASSERT_EQ(c->setImgPath(0, frame.c_str(), static_cast<int>(frame.size())), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(c->saveResultImage(out.c_str()), 5);
  EXPECT_EQ(c->saveResultImage(fresh.c_str()), 5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("E/ZEKO_JNI: native_SaveResultImage: no result and no usable reference frame"),
            std::string::npos) << err;
  EXPECT_EQ(readFile(out), (std::vector<MUInt8>{1, 2, 3}));
  EXPECT_NE(access(fresh.c_str(), F_OK), 0);
}

MUInt32 refuseCreate(ZEKO_HANDLE, MCodecEncodeParam*, MUInt32, MUInt32, MCodecHandle**) { return 4; }

// A result image in place of the engine's: the preview converts it, and a
// save whose encoding fails reports it and writes nothing.
TEST_F(Result, PreviewAndSaveOfAResultImage) {
  intake(64, 48);
  ORTL_OFFSCREEN* image = nullptr;
  ASSERT_EQ(VELBROCreateImage_WUN(&image, 64, 48, 0x601, 0), 0);
  for (int p = 0; p < 3; ++p)
    memset(image->planes[p], p == 0 ? 200 : 128, static_cast<size_t>(image->pitch[p]) * (p ? 24 : 48));
  CSorvidTestAccess::setResult(*c, image);
  MInt32 n = 0;
  MUInt8* preview = c->previewBytes(&n);
  ASSERT_NE(preview, nullptr);
  ASSERT_EQ(n, 64 * 48 * 2);
  // A uniform light grey.
  const int px = preview[0] | preview[1] << 8;
  EXPECT_EQ(px >> 11, px & 31);
  EXPECT_GT(px >> 11, 20);
  for (int i = 2; i < n; i += 2) ASSERT_EQ(preview[i] | preview[i + 1] << 8, px) << i;
  MMemFree(0, preview);

  const std::string good = tmpPath("good.jpg"), bad = tmpPath("bad.jpg");
  made.push_back(good);
  made.push_back(bad);
  EXPECT_EQ(c->saveResultImage(good.c_str()), 0);
  const std::vector<MUInt8> bytes = readFile(good);
  EXPECT_EQ(jpegSize(bytes.data(), static_cast<int>(bytes.size())), std::make_pair(64, 48));
  // A failed encoding writes nothing: a new path stays absent, a file that
  // was there keeps its bytes.
  g_jniServices.codecEncodeCreate = refuseCreate;
  EXPECT_EQ(c->saveResultImage(bad.c_str()), 4);
  EXPECT_NE(access(bad.c_str(), F_OK), 0);
  EXPECT_EQ(c->saveResultImage(good.c_str()), 4);
  EXPECT_EQ(readFile(good), bytes);
  CSorvidTestAccess::setResult(*c, nullptr);
  VELBROFreeImage_WUN(&image, 0);
}

// The result's preview converts its YCbCr as the JPEG frames hold it, full
// range: every pixel within 2 steps per channel of a float conversion.
TEST_F(Result, PreviewConvertsTheFramesFullRange) {
  intake(64, 48);
  ORTL_OFFSCREEN* image = nullptr;
  ASSERT_EQ(VELBROCreateImage_WUN(&image, 64, 48, 0x601, 0), 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) image->planes[0][y * image->pitch[0] + x] = MUInt8((x * 4 + y) & 255);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      image->planes[1][y * image->pitch[1] + x] = MUInt8(96 + x);
      image->planes[2][y * image->pitch[2] + x] = MUInt8(150 - y);
    }
  CSorvidTestAccess::setResult(*c, image);
  MInt32 n = 0;
  MUInt8* preview = c->previewBytes(&n);
  ASSERT_NE(preview, nullptr);
  ASSERT_EQ(n, 64 * 48 * 2);
  auto clamp = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : int(std::lround(v)); };
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const double Y = image->planes[0][y * image->pitch[0] + x];
      const double U = image->planes[1][(y / 2) * image->pitch[1] + x / 2] - 128.0;
      const double V = image->planes[2][(y / 2) * image->pitch[2] + x / 2] - 128.0;
      const int R = clamp(Y + 1.402 * V), G = clamp(Y - 0.344136 * U - 0.714136 * V), B = clamp(Y + 1.772 * U);
      const unsigned p = preview[(y * 64 + x) * 2] | preview[(y * 64 + x) * 2 + 1] << 8;
      worst = std::max({worst, std::abs(int(p >> 11) - (R >> 3)), std::abs(int((p >> 5) & 63) - (G >> 2)),
                        std::abs(int(p & 31) - (B >> 3))});
    }
  EXPECT_LE(worst, 2);
  MMemFree(0, preview);
  CSorvidTestAccess::setResult(*c, nullptr);
  VELBROFreeImage_WUN(&image, 0);
}

// A pipe with no one at its other end, given as a frame and as the save's
// path: an open that waited for a peer would hold the caller, and every
// later join, for good. The watchdog plays the peer, so that the test ends.
TEST_F(Result, PipesWithoutAPeerHoldNeitherIntakeNorSave) {
  const std::string pipe = tmpPath("pipe");
  made.push_back(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  MInt32 saved = 0;
  std::thread run([&] {
    if (c->init(64, 48, 0, 0, 0, true) == 0)
      for (int k = 0; k < kFrames; ++k)
        c->setImgPath(k, pipe.c_str(), static_cast<int>(pipe.size()));
    c->checkFace();
    saved = c->saveResultImage(pipe.c_str());
    done = true;
  });
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(done) << "an open waited for the pipe's other end";
  while (!done) {
    int fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.join();
  EXPECT_EQ(c->getFirstJpeg(), nullptr);
  EXPECT_NE(saved, 0);
}

}  // namespace
