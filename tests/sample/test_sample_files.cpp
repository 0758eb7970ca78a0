// The sample burst's files are what its truth file says: five 4:2:0 JPEGs of
// the frame size, frame 0 with exposure tags, flash and a 160 x 120
// thumbnail (read by exiftool), and each frame frame 0 moved by its shift
// (measured on djpeg's grey pixels), its changed face differing from the
// clean one.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "truth.h"

namespace {

using sample::Truth;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

// exiftool's "-s -s -s -n" lines of the given tags, as tag -> value, in order.
std::vector<std::string> tags(const std::string& file, const std::vector<std::string>& names) {
  std::string cmd = "exiftool -s -s -s -n -f";
  for (const std::string& n : names) cmd += " -" + n;
  std::istringstream in(run(cmd + " '" + file + "'"));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Grey {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  int at(int x, int y) const { return px[size_t(y) * w + x]; }
};

Grey grey(const std::string& file) {
  const std::string pgm = run("djpeg -grayscale -pnm '" + file + "'");
  std::istringstream in(pgm);
  std::string magic;
  int max = 0;
  Grey g;
  in >> magic >> g.w >> g.h >> max;
  in.get();
  const size_t at = size_t(in.tellg());
  g.px.assign(pgm.begin() + long(at), pgm.end());
  EXPECT_EQ(magic, "P5");
  EXPECT_EQ(g.px.size(), size_t(g.w) * g.h);
  return g;
}

// Mean absolute difference of frame k's pixels against frame 0's pixels
// moved by (dx, dy), over `area` (frame k's pixels); every other pixel.
double diff(const Grey& ref, const Grey& f, int dx, int dy, const MRECT& area) {
  double sum = 0;
  long n = 0;
  for (int y = area.top; y < area.bottom; y += 2)
    for (int x = area.left; x < area.right; x += 2) {
      sum += std::abs(f.at(x, y) - ref.at(x + dx, y + dy));
      ++n;
    }
  return n ? sum / double(n) : 0;
}

class SampleFiles : public ::testing::Test {
 protected:
  Truth truth = sample::load();
  std::string path(int k) const { return sample::dir() + "/" + truth.files[size_t(k)]; }
};

TEST_F(SampleFiles, FramesAre420JpegsOfTheFrameSize) {
  ASSERT_EQ(truth.files.size(), 5u);
  ASSERT_EQ(truth.width, 1280);
  ASSERT_EQ(truth.height, 720);
  for (int k = 0; k < 5; ++k) {
    const auto t = tags(path(k), {"FileType", "ImageWidth", "ImageHeight", "YCbCrSubSampling", "ColorComponents"});
    EXPECT_EQ(t, (std::vector<std::string>{"JPEG", "1280", "720", "2 2", "3"})) << k;
  }
}

TEST_F(SampleFiles, FrameZeroCarriesExposureFlashAndThumbnail) {
  const std::vector<std::string> exposure = {"ExposureTime",     "ISO",  "ShutterSpeedValue", "ApertureValue",
                                             "BrightnessValue",  "ExposureCompensation", "Flash", "FNumber",
                                             "SceneCaptureType"};
  const auto t = tags(path(0), exposure);
  ASSERT_EQ(t.size(), exposure.size());
  for (size_t i = 0; i < t.size(); ++i) EXPECT_NE(t[i], "-") << exposure[i];
  EXPECT_EQ(t[6], "16") << "Flash";
  const std::string thumb = run("exiftool -b -ThumbnailImage '" + path(0) + "' | exiftool -s -s -s -n "
                                "-FileType -ImageWidth -ImageHeight -");
  EXPECT_EQ(thumb, "JPEG\n160\n120\n");
  for (int k = 1; k < 5; ++k) EXPECT_EQ(tags(path(k), {"Flash"}), std::vector<std::string>{"-"}) << k;
}

// The shift that best maps frame 0 onto frame k, searched over +-8 pixels,
// is the truth's; the changed face differs from frame 0 there and the
// other faces do not (frame 0's own change, B's mouth, aside).
TEST_F(SampleFiles, FramesAreFrameZeroMovedByTheirShifts) {
  ASSERT_EQ(truth.shifts.size(), 5u);
  const Grey ref = grey(path(0));
  const MRECT inner{16, 16, truth.width - 16, truth.height - 16};
  for (int k = 1; k < 5; ++k) {
    const Grey f = grey(path(k));
    ASSERT_EQ(f.w, ref.w);
    double best = std::numeric_limits<double>::max();
    int bx = 99, by = 99;
    for (int dy = -8; dy <= 8; ++dy)
      for (int dx = -8; dx <= 8; ++dx) {
        const double d = diff(ref, f, dx, dy, MRECT{inner.left + 8, inner.top + 8, inner.right - 8, inner.bottom - 8});
        if (d < best) best = d, bx = dx, by = dy;
      }
    EXPECT_EQ(bx, truth.shifts[k][0]) << k;
    EXPECT_EQ(by, truth.shifts[k][1]) << k;
    EXPECT_LT(best, 3.0) << k;
    // Per person: the changed part of this frame and of frame 0.
    for (size_t p = 0; p < truth.names.size(); ++p) {
      for (const auto* part : {&truth.eyes, &truth.mouths}) {
        const bool eyes = part == &truth.eyes;
        const MRECT r = sample::inFrame((*part)[p], truth.shifts[k]);
        const double d = diff(ref, f, truth.shifts[k][0], truth.shifts[k][1], r);
        const bool changedHere = truth.changedPerson[k] == truth.names[p] &&
                                 truth.what[k] == (eyes ? "eyes darkened" : "mouth blurred");
        const bool changedInRef = truth.changedPerson[0] == truth.names[p] &&
                                  truth.what[0] == (eyes ? "eyes darkened" : "mouth blurred");
        if (changedHere || changedInRef)
          EXPECT_GT(d, 8.0) << "frame " << k << " " << truth.names[p] << (eyes ? " eyes" : " mouth");
        else
          EXPECT_LT(d, 5.0) << "frame " << k << " " << truth.names[p] << (eyes ? " eyes" : " mouth");
      }
    }
  }
  // B is unchanged in at least two frames besides the reference.
  int clean = 0;
  for (int k = 1; k < 5; ++k) clean += truth.changedPerson[k] != "B";
  EXPECT_GE(clean, 2);
}

}  // namespace
