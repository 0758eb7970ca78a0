// File-type detection against ImageMagick and exiftool, run for real: the
// fixture script writes one file of every type with ImageMagick, identify
// gives each file's size, and exiftool extracts the thumbnail it inserted.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/mdutils.h"

namespace fs = std::filesystem;

namespace {

// Runs command-line tools through the shell and compares their answers with the file-type
// detection. Suite set-up runs the fixture script once into a temporary directory, and both tests
// stop at once if it failed; tear-down removes the directory. A test loads a fixture into memory,
// passes the bytes to detect and checks the size against identify, while type, kind and depth are
// checked against values written in the test.
std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  // A command ended by a signal gives -1. If popen fails, the status is left untouched, which is
  // why callers preset it to -1.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::vector<MUInt8> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<MUInt8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Info {
  MUInt32 result = 0xFFFF, type = 0, width = 0, height = 0, kind = 0, depth = 0;
};

Info detect(std::vector<MUInt8> bytes, bool thumbnail) {
  Info i;
  MStream s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
  MUInt32 size[2] = {0, 0};
  i.result = thumbnail ? MdUtilsGetThumbImgInfoEx(s, &i.type, size, &i.kind, &i.depth)
                       : MdUtilsGetImgInfoEx(s, &i.type, size, &i.kind, &i.depth);
  i.width = size[0];
  i.height = size[1];
  // Detection must leave the stream at its start in both modes, so a caller can go on to decode
  // without seeking.
  EXPECT_EQ(MStreamTell(s), 0u);
  MStreamClose(s);
  return i;
}

// identify's width and height of the first image of a file.
bool identify(const fs::path& file, MUInt32* w, MUInt32* h) {
  int st = -1;
  std::istringstream out(run("identify-im6.q16 -format '%w %h' '" + file.string() + "[0]'", &st));
  // Empty or non-numeric output makes the extraction fail, so a zero exit status alone is not
  // enough.
  return st == 0 && (out >> *w >> *h);
}

class Peers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs going on at the same time out of each other's directory,
    // which tear-down deletes whole.
    dir_ = fs::temp_directory_path() / ("zk-imageio-" + std::to_string(getpid()));
    const char* src = std::getenv("ZK_SOURCE_DIR");
    const std::string script = std::string(src ? src : ".") + "/tests/imageio/make_fixtures.sh";
    int st = -1;
    // The script's output is collected and dropped; only its exit status counts.
    run("bash '" + script + "' '" + dir_.string() + "' 2>&1", &st);
    ok_ = st == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
  static bool ok_;
};
fs::path Peers::dir_;
bool Peers::ok_ = false;

TEST_F(Peers, ImageMagickFiles) {
  ASSERT_TRUE(ok_) << "the fixture script failed";
  struct Row {
    const char* file;
    MUInt32 type, kind, depth;
  };
  // Kind separates the baseline JPEG (4) from the progressive one (5). Depth 0 is no expected
  // value: it marks the GIF row for the range check below.
  const Row rows[] = {
      {"bmp3.bmp", 1, 0, 24},          {"bmp2.bmp", 1, 0, 24},
      {"bmp5.bmp", 1, 0, 24},          {"bmp3-topdown.bmp", 1, 0, 24},
      {"png8.png", 8, 0, 8},           {"png24.png", 8, 0, 24},
      {"png32.png", 8, 0, 32},         {"png48.png", 8, 0, 48},
      {"png64.png", 8, 0, 64},         {"tiff-lsb.tif", 1024, 0, 8},
      {"tiff-msb.tif", 1024, 0, 8},    {"ico.ico", 2048, 0, 32},
      {"wbmp.wbmp", 32, 0, 1},         {"gif.gif", 4, 0, 0},
      {"jpeg-baseline.jpg", 2, 4, 24}, {"jpeg-progressive.jpg", 2, 5, 24},
      {"jpeg-cmyk.jpg", 2, 4, 24},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const fs::path f = dir_ / r.file;
    MUInt32 w = 0, h = 0;
    ASSERT_TRUE(identify(f, &w, &h));
    const Info i = detect(readFile(f), false);
    EXPECT_EQ(i.result, 0u);
    EXPECT_EQ(i.type, r.type);
    EXPECT_EQ(i.width, w);
    EXPECT_EQ(i.height, h);
    EXPECT_EQ(i.kind, r.kind);
    if (r.depth) {
      EXPECT_EQ(i.depth, r.depth);
    } else {
      EXPECT_GE(i.depth, 1u);  // a GIF's colour-table size, whatever ImageMagick chose
      EXPECT_LE(i.depth, 8u);
    }
  }
  // The BMP headers are the ones the rows name: 40, 12, 124 bytes.
  EXPECT_EQ(readFile(dir_ / "bmp3.bmp")[14], 40);
  // The file header takes 14 bytes, so byte 14 is the low byte of the little-endian info header
  // size; all three sizes fit in it.
  EXPECT_EQ(readFile(dir_ / "bmp2.bmp")[14], 12);
  EXPECT_EQ(readFile(dir_ / "bmp5.bmp")[14], 124);
}

TEST_F(Peers, ExiftoolThumbnail) {
  ASSERT_TRUE(ok_) << "the fixture script failed";
  const fs::path f = dir_ / "jpeg-exif-thumb.jpg";
  const fs::path thumb = dir_ / "extracted-thumb.jpg";
  int st = -1;
  // The shell redirects the thumbnail into a file, so run returns no bytes here and only the
  // status is used.
  run("exiftool -b -ThumbnailImage '" + f.string() + "' > '" + thumb.string() + "'", &st);
  ASSERT_EQ(st, 0);
  MUInt32 w = 0, h = 0, mw = 0, mh = 0;
  ASSERT_TRUE(identify(thumb, &w, &h));
  ASSERT_TRUE(identify(f, &mw, &mh));
  // With equal widths, a detection that wrongly reported the main image could pass the width check
  // below.
  ASSERT_NE(w, mw);
  const Info i = detect(readFile(f), true);
  EXPECT_EQ(i.result, 0u);
  EXPECT_EQ(i.type, 2u);
  EXPECT_EQ(i.width, w);
  EXPECT_EQ(i.height, h);
  EXPECT_EQ(i.kind, 4u);
  EXPECT_EQ(i.depth, 24u);
  // The extracted thumbnail itself, in image mode, agrees.
  const Info t = detect(readFile(thumb), false);
  EXPECT_EQ(t.width, w);
  EXPECT_EQ(t.height, h);
}

}  // namespace
