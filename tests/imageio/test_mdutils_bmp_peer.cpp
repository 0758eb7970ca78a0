// BMP files from the writer read by ImageMagick (identify-im6.q16 for the
// geometry and depth, convert-im6.q16 for the pixels), run for real.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/mdutils_file.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<MUInt8>;

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << cmd;
  return out;
}

struct Case {
  MUInt32 bits;
  // Bottom-up rows of a 3 x 2 image, each padded to 4 bytes.
  Bytes rows;
  // What ImageMagick should give as top-down RGB.
  Bytes rgb;
};

TEST(BmpPeer, ImageMagickReadsOurPixels) {
  const fs::path dir = fs::temp_directory_path() / ("zk_bmp_peer_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const Case cases[] = {
      {24,
       {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 10, 20, 30, 0, 0, 0},
       {255, 255, 255, 0, 0, 0, 30, 20, 10, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {16,
       {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0, 0xFF, 0xFF, 0x00, 0x00, 0xE0, 0x07, 0, 0},
       {255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {8,
       {0, 128, 255, 0, 7, 77, 177, 0},
       {7, 7, 7, 77, 77, 77, 177, 177, 177, 0, 0, 0, 128, 128, 128, 255, 255, 255}},
      // Our two-entry table: 0 black, 1 white.
      {1,
       {0xA0, 0, 0, 0, 0x40, 0, 0, 0},
       {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const fs::path f = dir / ("p" + std::to_string(c.bits) + ".bmp");
    ASSERT_EQ(MdUtilsSaveAsBmp(f.c_str(), c.rows.data(), 3, 2, c.bits), 1u);
    const std::string info = Shell("identify-im6.q16 -format '%m %w %h' '" + f.string() + "'");
    EXPECT_EQ(info, "BMP3 3 2");  // the 40-byte information header
    const std::string px = Shell("convert-im6.q16 '" + f.string() + "' -depth 8 rgb:-");
    EXPECT_EQ(Bytes(px.begin(), px.end()), c.rgb);
  }
  fs::remove_all(dir);
}

}  // namespace
