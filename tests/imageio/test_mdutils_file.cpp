// File-type detection: the type by extension, and the table of well-formed,
// truncated and lying headers through both information functions. Every
// row also checks that the stream is left where it was.
#include <gtest/gtest.h>

#include "imageio/mdutils.h"
#include "tests/imageio/detect_cases.h"

namespace {

using detectcases::Case;

TEST(FileType, ByExtension) {
  const struct {
    const char* name;
    MUInt32 type;
  } rows[] = {
      {"a.bmp", 1},         {"photo.JPEG", 2},  {"x.jpg", 2},        {"anim.Gif", 4},
      {"p.png", 8},         {"w.wbmp", 32},     {"f.swf", 128},      {"v.svg", 256},
      {"v.SVGZ", 256},      {"t.tif", 1024},    {"t.tiff", 1024},    {"i.ico", 2048},
      {"i.icon", 2048},     {"a.tar.gz", 0},    {".gif", 0},         {"g", 0},
      {"name.", 0},         {"noext", 0},       {"dir.d/.gif", 4},   {"a.jpgx", 0},
      {"a.Agif", 0},        {"", 0},            {"a.xyz", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(MdUtilsGetFileType(r.name), r.type) << r.name;
  EXPECT_EQ(MdUtilsGetFileType(nullptr), 0u);
}

TEST(ImageInfo, NullStreamAndTypeOnly) {
  MUInt32 type = 9;
  EXPECT_EQ(MdUtilsGetImgInfoEx(nullptr, &type, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(MdUtilsGetThumbImgInfoEx(nullptr, &type, nullptr, nullptr, nullptr), 2u);
  // Without size, kind or depth only the signature is read: a JPEG that
  // would fail header parsing is still typed with result 0.
  MUInt8 soi[] = {0xFF, 0xD8, 0xFF, 0xDA};
  MStream s = MStreamOpenFromMemoryBlock(soi, sizeof soi);
  EXPECT_EQ(MdUtilsGetImgInfo(s, &type, nullptr, nullptr), 0u);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(MdUtilsGetThumbImgInfoEx(s, &type, nullptr, nullptr, nullptr), 0u);
  MUInt32 size[2] = {0, 0}, depth = 0;
  EXPECT_EQ(MdUtilsGetImgInfo(s, &type, size, &depth), 3u);
  MStreamClose(s);
}

TEST(ImageInfo, WordReaders) {
  MUInt8 b[] = {0x12, 0x34, 0x56};
  MStream s = MStreamOpenFromMemoryBlock(b, sizeof b);
  EXPECT_EQ(ReadWord(s), 0x1234);
  EXPECT_EQ(ReadWord(s), 0x1006);  // one byte left: a short read
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  MUInt16 w = 0;
  EXPECT_EQ(sGifGetWord(s, &w), 1);
  EXPECT_EQ(w, 0x3412);
  EXPECT_EQ(sGifGetWord(s, &w), 0);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 1);
  EXPECT_EQ(_ReadWordFromBmpStream(s, &w), 1);
  EXPECT_EQ(w, 0x5634);
  MUInt32 d = 0;
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  EXPECT_EQ(_ReadDWordFromBmpStream(s, &d), 0);
  EXPECT_EQ(GetWord(b + 1), 0x5634);
  MStreamClose(s);
  MUInt8 dims[] = {0x81, 0x80, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  s = MStreamOpenFromMemoryBlock(dims, sizeof dims);
  EXPECT_EQ(_GetDimension(s), (1 << 14) | 1);
  EXPECT_EQ(_GetDimension(s), 0xFFFF);  // three bytes at most, kept in 16 bits
  EXPECT_EQ(_GetDimension(s), 0x7F);    // the fourth 0xFF, then the end
  MStreamClose(s);
}

class Table : public ::testing::TestWithParam<Case> {};

TEST_P(Table, Row) {
  const Case& c = GetParam();
  MUInt8 none = 0;
  std::vector<MUInt8> bytes = c.bytes;
  MStream s = MStreamOpenFromMemoryBlock(bytes.empty() ? &none : bytes.data(), MUInt32(bytes.size()));
  ASSERT_NE(s, nullptr);
  const MInt32 start = MInt32(bytes.size() < 3 ? bytes.size() : 3);
  ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, start), 0);
  MUInt32 type = 99, size[2] = {0, 0}, kind = 99, depth = 0;
  const MUInt32 r = c.thumbnail ? MdUtilsGetThumbImgInfoEx(s, &type, size, &kind, &depth)
                                : MdUtilsGetImgInfoEx(s, &type, size, &kind, &depth);
  EXPECT_EQ(r, c.result) << std::hex << r;
  EXPECT_EQ(type, c.type);
  EXPECT_EQ(size[0], c.width);
  EXPECT_EQ(size[1], c.height);
  EXPECT_EQ(kind, c.kind);
  EXPECT_EQ(depth, c.depth);
  EXPECT_EQ(MStreamTell(s), MUInt32(start));
  MStreamClose(s);
}

INSTANTIATE_TEST_SUITE_P(Detect, Table, ::testing::ValuesIn(detectcases::allCases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
