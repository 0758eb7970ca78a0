// Turns and mirrors at equal size held to ImageMagick (convert-im6.q16 with
// -rotate, -flip and -flop, run for real) byte for byte, in grey and in
// 24-bit RGB.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/mdutils_edit.h"
#include "tests/imageio/codec_fixtures.h"

namespace fs = std::filesystem;

namespace {

using codecfix::Bitmap;

// Runs each turn and mirror twice, once through the bitmap call and once through the convert
// program, and compares the raw pixels. The source is written to a temporary file in the byte
// layout convert expects, and Shell returns what the command prints as the other result. Shell
// also fails the test when the command does not exit with 0, and returns an empty string if no
// pipe opens. Raw brings both sides to the same layout.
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

// The bitmap's pixels as ImageMagick's raw bytes: grey as they are, 24-bit
// (blue first in memory) as red, green, blue.
std::string Raw(const MBITMAP& bm, int bytes) {
  std::string out;
  // The walk covers width, not pitch, so row padding stays out; the raw format has no header or
  // padding to describe it.
  for (int y = 0; y < bm.height; ++y)
    for (int x = 0; x < bm.width; ++x) {
      const MUInt8* p = bm.plane[0] + y * bm.pitch[0] + x * bytes;
      if (bytes == 1) {
        out.push_back(char(p[0]));
      } else {
        out.push_back(char(p[2]));
        out.push_back(char(p[1]));
        out.push_back(char(p[0]));
      }
    }
  return out;
}

TEST(BitmapEditPeer, TurnsAndMirrorsEqualImageMagick) {
  codecfix::Manager m;
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("zk-edit-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const int w = 37, h = 22;
  const struct { MUInt32 id; int bytes; const char* kind; } formats[] = {
      {0x64000000, 1, "gray"}, {0x16000777, 3, "rgb"}};
  // Flip 1 mirrors columns (-flop) and 2 mirrors rows (-flip). The last case fixes the order: the
  // turn comes first, then the mirror.
  const struct { MInt32 rotation; MUInt32 flip; const char* op; } cases[] = {
      {90, 0, "-rotate 90"}, {180, 0, "-rotate 180"}, {270, 0, "-rotate 270"},
      {0, 1, "-flop"},       {0, 2, "-flip"},         {90, 1, "-rotate 90 -flop"}};
  for (const auto& f : formats) {
    Bitmap src(f.id, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * f.bytes; ++x)
        src.bm.plane[0][y * src.bm.pitch[0] + x] = MUInt8((x * 7 + y * 13 + (x * y) % 11) & 0xFF);
    const fs::path in = dir / (std::string("in.") + f.kind);
    {
      const std::string raw = Raw(src.bm, f.bytes);
      // The temporary stream closes at the end of this statement, so the file is complete before
      // convert reads it.
      std::ofstream(in, std::ios::binary).write(raw.data(), std::streamsize(raw.size()));
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f.kind) + " " + c.op);
      const bool turned = c.rotation == 90 || c.rotation == 270;
      Bitmap out(f.id, turned ? h : w, turned ? w : h);
      const __tag_rect from{0, 0, w, h}, to{0, 0, out.bm.width, out.bm.height};
      const MUInt32 r =
          MdBitmapCropRotFlipResample(m.zeko, &src.bm, &out.bm, &from, &to, c.rotation, c.flip);
      ASSERT_EQ(r, 0u);
      const std::string theirs =
          Shell("convert-im6.q16 -size " + std::to_string(w) + "x" + std::to_string(h) +
                " -depth 8 " + f.kind + ":'" + in.string() + "' " + c.op + " -depth 8 " + f.kind + ":-");
      // Comparing inside EXPECT_TRUE keeps binary pixel data out of the failure message.
      EXPECT_TRUE(Raw(out.bm, f.bytes) == theirs);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
