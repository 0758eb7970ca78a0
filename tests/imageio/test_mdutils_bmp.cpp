// The BMP writer's layout per depth, its refusals and a write that falls
// short; the version marks and the strip attach wrapper's result mapping.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imageio/mdutils_file.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<MUInt8>;

// Saves small images through MdUtilsSaveAsBmp, reads the files back as bytes and checks the
// header, colour table and pixels at five depths. Further tests cover refused arguments, failing
// writes and the result mapping of the strip join. Scratch names its directory after the process
// id, so parallel runs do not share files, and the tests that use it remove the directory at their
// end.
fs::path Scratch() {
  fs::path d = fs::temp_directory_path() / ("zk_bmp_" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads little-endian whatever the host order. The top byte is widened to unsigned first, because
// shifting an int of 128 or more left by 24 would reach the sign bit.
MUInt32 U32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (MUInt32(b[at + 3]) << 24);
}

struct Layout {
  MUInt32 bits;
  MUInt32 offset;
  MUInt32 compression;
};

TEST(MdUtilsSaveAsBmp, HeaderAndPixelsPerDepth) {
  const fs::path dir = Scratch();
  // Pixels start after 14 + 40 = 54 header bytes plus any table: 16 bytes of masks give 70, 256
  // four-byte entries give 1078, two entries give 62.
  const Layout layouts[] = {{24, 54, 0}, {32, 54, 0}, {16, 70, 3}, {8, 1078, 0}, {1, 62, 0}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.bits);
    // Rows are padded to 4 bytes: at 24 bits, (72 + 31) / 32 * 4 = 12 bytes for 9 bytes of pixels.
    const MUInt32 row = (3 * l.bits + 31) / 32 * 4;
    Bytes pixels(row * 2);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = MUInt8(i * 7 + 1);
    const fs::path f = dir / ("d" + std::to_string(l.bits) + ".bmp");
    ASSERT_EQ(MdUtilsSaveAsBmp(f.c_str(), pixels.data(), 3, 2, l.bits), 1u);
    const Bytes b = ReadFile(f);
    ASSERT_EQ(b.size(), l.offset + pixels.size());
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(U32(b, 2), b.size());
    EXPECT_EQ(U32(b, 10), l.offset);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), 3u);
    EXPECT_EQ(U32(b, 22), 2u);
    EXPECT_EQ(b[26] | (b[27] << 8), 1);
    EXPECT_EQ(b[28] | (b[29] << 8), int(l.bits));
    EXPECT_EQ(U32(b, 30), l.compression);
    EXPECT_EQ(Bytes(b.begin() + l.offset, b.end()), pixels);
    if (l.bits == 16) {
      EXPECT_EQ(U32(b, 54), 0xF800u);
      EXPECT_EQ(U32(b, 58), 0x07E0u);
      EXPECT_EQ(U32(b, 62), 0x001Fu);
      EXPECT_EQ(U32(b, 66), 0u);
    }
    if (l.bits == 8) {
      // Each palette entry is a grey with a zero fourth byte, so entry 5 reads as 0x00050505.
      for (MUInt32 i = 0; i < 256; ++i) ASSERT_EQ(U32(b, 54 + 4 * i), i * 0x010101u);
    }
  }
  EXPECT_EQ(ReadFile(dir / "d24.bmp").size(), 78u);
  fs::remove_all(dir);
}

TEST(MdUtilsSaveAsBmp, FailuresGiveZero) {
  const fs::path dir = Scratch();
  Bytes pixels(64, 1);
  EXPECT_EQ(MdUtilsSaveAsBmp((dir / "no" / "x.bmp").c_str(), pixels.data(), 3, 2, 24), 0u);
  EXPECT_FALSE(fs::exists(dir / "no"));
  EXPECT_EQ(MdUtilsSaveAsBmp(nullptr, pixels.data(), 3, 2, 24), 0u);
  EXPECT_EQ(MdUtilsSaveAsBmp((dir / "n.bmp").c_str(), nullptr, 3, 2, 24), 0u);
  // Beyond 32 bits of file size, and beyond the header's signed sides:
  // refused before anything is created.
  EXPECT_EQ(MdUtilsSaveAsBmp((dir / "big.bmp").c_str(), pixels.data(), 0x10000, 0x10000, 32), 0u);
  // At 1 bit per pixel this row takes only 0x10000000 bytes, which fits a 32-bit file size, so it
  // is the signed width limit that refuses it.
  EXPECT_EQ(MdUtilsSaveAsBmp((dir / "wide.bmp").c_str(), pixels.data(), 0x80000000u, 1, 1), 0u);
  EXPECT_FALSE(fs::exists(dir / "big.bmp"));
  EXPECT_FALSE(fs::exists(dir / "wide.bmp"));
  // A device that takes no byte: the open succeeds, the writes do not.
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(MdUtilsSaveAsBmp("/dev/full", pixels.data(), 3, 2, 24), 0u);
  }
  fs::remove_all(dir);
}

TEST(MdUtilsJpgEncoderAttachStream, MapsTheAttachersResult) {
  MUInt8 first[16] = {};
  MInt32 length = 4;
  const MUInt8 second[4] = {};
  // Not JPEG strips: the attacher's bad-stream result as a write failure.
  EXPECT_EQ(MdUtilsJpgEncoderAttachStream(first, &length, 0, second, 4), IMG_ERR_STREAM_WRITE);
  EXPECT_EQ(MdUtilsJpgEncoderAttachStream(nullptr, &length, 0, second, 4), IMG_ERR_INVALID_PARAM);
  Label_oximgcodec_4_0_42_02162011();
}

}  // namespace
