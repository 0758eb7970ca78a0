// The reader over hand-made inputs: regular structures in both byte orders,
// and hostile ones that must end with the documented result and no overrun.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/exif/reader_cases.h"

using namespace exiftest;

class ExifReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ExifReader, Case) {
  const ReaderCase& c = GetParam();
  Model m;
  ASSERT_EQ(readModel(c.jpeg, m), c.result);
  if (c.result != 0) {
    EXPECT_EQ(m.get(), nullptr);
    return;
  }
  ASSERT_TRUE(m);
  if (c.check) c.check(m.get());
}

INSTANTIATE_TEST_SUITE_P(Table, ExifReader, ::testing::ValuesIn(readerCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ExifReaderArgs, ModeNullAndPosition) {
  const Bytes j = readerCases()[0].jpeg;
  Model m;
  EXPECT_EQ(readModel(j, m, 2), ME_ERR_NOTJPEG);
  EXPECT_EQ(m.get(), nullptr);
  ExifTagModel* out = nullptr;
  EXPECT_EQ(MeGetExifInfo(nullptr, &out, 1), ME_ERR_PARAM);
  Bytes copy = j;
  MStream s = MStreamOpenFromMemoryBlock(copy.data(), uint32_t(copy.size()));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 7);  // the reader starts from the beginning anyway
  EXPECT_EQ(MeGetExifInfo(s, nullptr, 1), ME_ERR_PARAM);
  ASSERT_EQ(MeGetExifInfo(s, &out, 1), 0);
  MeFreeExifInfo(out);
  MStreamClose(s);
}

TEST(ExifReaderSeeds, EveryCaseIsAFuzzSeed) {
  // The reader's fuzz target starts from these inputs; each row of the table
  // must stand in its seed folder byte for byte.
  const char* src = std::getenv("ZK_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "ZK_SOURCE_DIR not set";
  for (const ReaderCase& c : readerCases()) {
    const std::string path = std::string(src) + "/fuzz/exif/seeds/" + c.name + ".jpg";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seed, c.jpeg) << path;
  }
}
