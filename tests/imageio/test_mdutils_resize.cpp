// JPEG file resize to a byte budget: quality 90 without a budget, the search
// on a half-size or full-size sample, the fitting output, non-JPEG sources,
// short copies, and what a recording decoder is asked for.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "imageio/mdutils_resize.h"
#include "tests/imageio/codec_fixtures.h"
#include "tests/imageio/gif_fixtures.h"

using namespace codecfix;

namespace {

// The quantisation tables of a JPEG stream (every DQT segment's bytes).
std::vector<MUInt8> Tables(const std::vector<MUInt8>& j) {
  std::vector<MUInt8> out;
  // The walk starts at offset 2, past the two-byte start marker. A segment's big-endian length
  // counts its own two bytes but not the marker, so the next one begins at i + 2 + len: a length
  // of 67 moves i by 69. Four bytes must remain for marker and length to be readable.
  for (size_t i = 2; i + 4 <= j.size() && j[i] == 0xFF;) {
    const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
    if (j[i + 1] == 0xDB) out.insert(out.end(), j.begin() + long(i), j.begin() + long(i + 2 + len));
    // Entropy-coded data follows the scan header and carries no length, so stepping on from here
    // would read picture data as segments.
    if (j[i + 1] == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

// The tables serve as a fingerprint of the quality, so a 16x16 picture can stand for an output of
// another size.
std::vector<MUInt8> TablesAt(ZEKO_HANDLE zeko, MUInt32 quality) {
  return Tables(MakeJpeg(zeko, kI420, 16, 16, 1, quality));
}

struct Out {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  ~Out() { MStreamClose(s); }
  std::vector<MUInt8> bytes() { return StreamBytes(s); }
};

// The source is taken by value because the stream is opened over its memory; the copy lives until
// the stream is closed.
MUInt32 Resize(ZEKO_HANDLE zeko, std::vector<MUInt8> src, MInt32 w, MInt32 h, MInt32 budget,
               MStream dst) {
  MStream s = MStreamOpenFromMemoryBlock(src.data(), MUInt32(src.size()));
  const MUInt32 r = MdFileResizeStream(zeko, s, w, h, budget, dst);
  MStreamClose(s);
  return r;
}

void ExpectSize(std::vector<MUInt8> j, MUInt32 w, MUInt32 h) {
  MStream s = MStreamOpenFromMemoryBlock(j.data(), MUInt32(j.size()));
  MUInt32 type = 0, size[2] = {};
  EXPECT_EQ(MdUtilsGetImgInfo(s, &type, size, nullptr), 0u);
  EXPECT_EQ(type, IMG_FILE_JPEG);
  EXPECT_EQ(size[0], w);
  EXPECT_EQ(size[1], h);
  MStreamClose(s);
}

class Resize_ : public ::testing::Test {
 protected:
  Manager m;
  ZEKO_HANDLE z() { return m.zeko; }
};

TEST_F(Resize_, NoBudgetWritesQuality90) {
  Out out;
  ASSERT_EQ(Resize(z(), MakeJpeg(z(), kI420, 320, 240), 100, 75, 0, out.s), 0u);
  ExpectSize(out.bytes(), 100, 75);
  EXPECT_EQ(Tables(out.bytes()), TablesAt(z(), 90));
}

TEST_F(Resize_, SmallImageTakesTheFirstFullSizeQualityThatFits) {
  std::vector<MUInt8> src = MakeJpeg(z(), kI420, 200, 200, 3);
  // What each quality of the search gives for the decoded image.
  Bitmap decoded(kI420, 200, 200);
  ASSERT_EQ(Load(z(), src, 2, &decoded.bm), 0u);
  std::vector<MUInt8> at70 = Save(z(), decoded.bm, 70), at80 = Save(z(), decoded.bm, 80);
  // Quality 80 must be strictly larger, or a budget of exactly at70.size() would admit it too and
  // the byte comparison with at70 would no longer hold.
  ASSERT_LT(at70.size(), at80.size());
  Out out;
  ASSERT_EQ(Resize(z(), src, 200, 200, MInt32(at70.size()), out.s), 0u);
  EXPECT_EQ(out.bytes(), at70);
  Out none;
  EXPECT_EQ(Resize(z(), src, 200, 200, 300, none.s), 2u);  // not even quality 40 fits
}

TEST_F(Resize_, LargeImageFitsItsBudget) {
  std::vector<MUInt8> src = MakeJpeg(z(), kI420, 640, 480, 5);
  Bitmap decoded(kI420, 640, 480);
  ASSERT_EQ(Load(z(), src, 2, &decoded.bm), 0u);
  const MInt32 at50 = MInt32(Save(z(), decoded.bm, 50).size());
  const MInt32 at85 = MInt32(Save(z(), decoded.bm, 85).size());
  // An image of 640 * 480 * 3 = 921600 bytes is judged by a half-size sample, so its quality rests
  // on an estimate. The output is therefore held to the budget and the dimensions, not to the
  // bytes of one quality.
  for (MInt32 budget : {at50 + 500, at85 + 500}) {
    Out out;
    ASSERT_EQ(Resize(z(), src, 640, 480, budget, out.s), 0u) << budget;
    EXPECT_LE(out.bytes().size(), size_t(budget));
    ExpectSize(out.bytes(), 640, 480);
  }
}

TEST_F(Resize_, OtherSourcesAndArguments) {
  Out out;
  giftest::Bytes gif = giftest::header(8, 8, 1);
  gif.push_back(';');
  EXPECT_EQ(Resize(z(), gif, 8, 8, 0, out.s), 2u);
  const std::vector<MUInt8> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                   'I', 'H', 'D', 'R', 0, 0, 0, 8, 0, 0, 0, 8, 8, 2, 0, 0, 0,
                                   0, 0, 0, 0};
  EXPECT_EQ(Resize(z(), png, 8, 8, 0, out.s), 2u);
  EXPECT_EQ(Resize(z(), MakeJpeg(z(), kI420, 32, 32), 0, 8, 0, out.s), 2u);
  EXPECT_EQ(MdFileResize(z(), "/nonexistent/a.jpg", 8, 8, 0, "/tmp/b.jpg"), 0x1008u);
  std::vector<MUInt8> src = MakeJpeg(z(), kI420, 32, 32);
  const std::string path = ::testing::TempDir() + "resize_src.jpg";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(src.data(), 1, src.size(), f);
  std::fclose(f);
  // A destination that cannot be opened gives 0x1007, while the missing source above gives 0x1008.
  EXPECT_EQ(MdFileResize(z(), path.c_str(), 8, 8, 0, "/nonexistent/b.jpg"), 0x1007u);
  const std::string outPath = ::testing::TempDir() + "resize_out.jpg";
  EXPECT_EQ(MdFileResize(z(), path.c_str(), 16, 8, 100000, outPath.c_str()), 0u);
  FILE* g = std::fopen(outPath.c_str(), "rb");
  ASSERT_TRUE(g);
  std::vector<MUInt8> written(4096);
  written.resize(std::fread(written.data(), 1, written.size(), g));
  std::fclose(g);
  ExpectSize(written, 16, 8);
  std::remove(path.c_str());
  std::remove(outPath.c_str());
}

TEST_F(Resize_, AShortCopyIsReported) {
  std::vector<MUInt8> bytes(1000, 7);
  MStream src = MStreamOpenFromMemoryBlock(bytes.data(), 1000);
  MUInt8 small[100];
  MStream dst = MStreamOpenFromMemoryBlock(small, sizeof small);
  // Only 100 of the 1000 bytes fit, so the copy reports 0x1007; a null destination counts as
  // success.
  EXPECT_EQ(MdUtilCopyStream(src, dst), 0x1007u);
  EXPECT_EQ(MdUtilCopyStream(src, nullptr), 0u);
  MStreamClose(dst);
  // The fitting output of a resize, copied into a destination too small.
  MStream tiny = MStreamOpenFromMemoryBlock(small, sizeof small);
  // The 1 MiB budget selects the search, whose result is first built elsewhere and then copied
  // into dst. The failure of that copy has to come back as the result of the resize.
  EXPECT_EQ(Resize(z(), MakeJpeg(z(), kI420, 64, 64), 64, 64, 1 << 20, tiny), 0x1007u);
  MStreamClose(tiny);
  MStreamClose(src);
}

// A JPEG decoder that records the output sizes and regions it is asked for
// and delivers blank rows.
struct Recorder {
  // The head stays first, since the component is handed around as a pointer to it.
  MCodecComponent head;
  MCodecComponentTable table;
};
// The callbacks record into globals because they ignore their object pointer; the fixture clears
// both lists before each test.
std::vector<std::vector<MInt32>> g_sizes, g_regions;
// The answer is 640x480 whatever the stream's header says. The 200x200 case still expects a
// full-size sample, so that choice has to come from the header and not from the decoder.
MUInt32 recGet(void*, MUInt32 id, void* buffer, MInt32) {
  if (id == MCODEC_PROP_NATIVE_COLOR) {
    const MUInt32 v = 15;
    std::memcpy(buffer, &v, 4);
    return 0;
  }
  if (id == MCODEC_PROP_SIZE) {
    const MInt32 v[2] = {640, 480};
    std::memcpy(buffer, v, 8);
    return 0;
  }
  return 2;
}
MUInt32 recSet(void*, MUInt32 id, const void* data, MInt32) {
  const MInt32* v = static_cast<const MInt32*>(data);
  if (id == MCODEC_PROP_OUTPUT_SIZE) g_sizes.push_back({v[0], v[1]});
  if (id == MCODEC_PROP_ZOOM_REGION) g_regions.push_back({v[0], v[1], v[2], v[3]});
  return 0;
}
// Success without touching the row count tells the caller that all the rows it asked for were
// delivered.
MUInt32 recRows(void*, MUInt8**, MInt32*, MInt32*, MInt32*) { return 0; }
MUInt32 recTypeId(void*, MUInt32* id) {
  *id = 0x81001211;
  return 0;
}
MUInt32 recInit(void*, void*) { return 0; }
MRESULT recCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponentTable t{};
  t.s_Init = recInit;
  t.s_Destroy = MCodecComponentDestroy;
  t.s_GetTypeID = recTypeId;
  t.s_GetVersionInfo = MCodecComponentVersionInfo;
  t.s_GetProp = recGet;
  t.s_SetProp = recSet;
  t.s_DecScanlines = recRows;
  MCodecComponent* c = nullptr;
  const MUInt32 r = MCodecComponentCreate(zeko, sizeof(Recorder), offsetof(Recorder, table), &t, &c);
  *out = c;
  return MRESULT(r);
}

// The headers of a baseline JPEG of that size and component count.
std::vector<MUInt8> Header(MUInt32 w, MUInt32 h, MUInt8 components) {
  // The frame segment's length is 17 = 8 + 3 * 3, which fits three components only. Height comes
  // before width, high byte first: 480 is written as 1, 224. No tables or scan are needed because
  // the recording decoder never reads the stream.
  return {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, MUInt8(h >> 8), MUInt8(h), MUInt8(w >> 8), MUInt8(w),
          components, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1, 0xFF, 0xD9};
}

class Recorded : public ::testing::Test {
 protected:
  ZEKO_HANDLE zeko = nullptr;
  void SetUp() override {
    ZEKO_Create(0, &zeko);
    // Only the decoder is replaced; the encoder is the real one, so the resize still produces a
    // JPEG.
    ZEKO_RegisterEx(zeko, 0x81001211, MCODEC_CLASS_DECODER, 2, 3, recCreate);
    ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
    g_sizes.clear();
    g_regions.clear();
  }
  void TearDown() override { ZEKO_Destroy(zeko); }
};

TEST_F(Recorded, TheLastStripAsksForTheRowsLeft) {
  Out out;
  ASSERT_EQ(Resize(zeko, Header(640, 480, 3), 64, 100, 0, out.s), 0u);
  ASSERT_FALSE(g_regions.empty());
  // Strips are 16 rows high and 100 = 6 * 16 + 4, so the seventh runs from row 96 to 100; a full
  // strip would end at 112, past the output.
  EXPECT_EQ(g_regions.back(), (std::vector<MInt32>{0, 96, 64, 100}));
  EXPECT_EQ(g_regions.size(), 1u + 7u);  // the whole output, then 7 strips
}

TEST_F(Recorded, SampleSizeByPixelBytes) {
  // For the last case 37838 * 37838 * 3 = 4295142732, which would wrap to 175436 in 32 bits and
  // look like a small image.
  struct Case {
    MUInt32 w, h;
    std::vector<MInt32> firstSample;
  } cases[] = {
      {640, 480, {32, 50}},      // 921600 bytes of pixels: half-size sample
      {200, 200, {64, 100}},     // 120000: full size
      {37838, 37838, {32, 50}},  // above 2^32 bytes: half size, not wrapped into the small case
  };
  for (const Case& c : cases) {
    g_sizes.clear();
    Out out;
    EXPECT_EQ(Resize(zeko, Header(c.w, c.h, 3), 64, 100, 1 << 20, out.s), 0u) << c.w;
    ASSERT_FALSE(g_sizes.empty());
    // Only the first size requested belongs to the sample; later entries can come from the final
    // output, so the front is compared and not the back.
    EXPECT_EQ(g_sizes.front(), c.firstSample) << c.w;
  }
}

}  // namespace
