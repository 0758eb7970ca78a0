// The packet and the trailer against exiftool, exiv2 and djpeg, over a
// cjpeg file (SOI, JFIF APP0, DQT, ...): both tools read the packet's
// values, the header segments and the image data stay as they were, and a
// packet another tool wrote is told apart and replaced.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "tests/exif/periph_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace periph;

struct CmdResult {
  // Stays -1 when popen fails or the command dies by a signal, so a check against 0 fails in those
  // cases too.
  int status = -1;
  std::string out;
};

// Runs a shell command and captures its standard output.
CmdResult run(const std::string& cmd) {
  CmdResult r;
  // The redirect is glued to the end of the command line, so in a pipeline it would silence only
  // the last command.
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  // The exit code is the shell's, so a tool that isn't installed shows up as 127 rather than as a
  // popen failure.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A file that can't be opened gives an empty result, not an error.
Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The header segments from SOI up to the first DQT, as {offset, size}.
std::vector<std::pair<size_t, size_t>> headerRun(const Bytes& j) {
  std::vector<std::pair<size_t, size_t>> v;
  // Four bytes must remain for the marker and its length. The walk also ends at a byte that isn't
  // 0xFF, so an empty or foreign buffer gives an empty list.
  for (size_t i = 2; i + 4 <= j.size() && j[i] == 0xFF && j[i + 1] != 0xDB;) {
    // A JPEG segment length counts its own two bytes but not the marker. A length field of 16
    // gives size 18, so a segment at offset 2 is followed by one at 20.
    const size_t size = 2 + be16(&j[i + 2]);
    v.push_back({i, size});
    i += size;
  }
  return v;
}

// Every number differs, so swapped fields show up: RedHue is 1, Zoom is 12 and Cropbottom is 17,
// which the tests expect as literals.
TessaroInfo counting() {
  TessaroInfo t;
  MInt32* v = &t.RedHue;
  for (int i = 0; i < 17; ++i) v[i] = i + 1;
  return t;
}

// The directory and the base JPEG are made once and shared by the whole suite, so tests must leave
// base_ alone and give their files distinct names.
class PeriphPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/zk-exif-periph-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The trailer test expects this width and height back. The largest samples, 31 * 8 = 248 and
    // 15 * 16 = 240, still fit in a byte.
    std::string ppm = "P6\n32 16\n255\n";
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) ppm += {char(x * 8), char(y * 16), char(100)};
    writeFile(dir_ / "in.ppm", str(ppm));
    ASSERT_EQ(run("cjpeg -quality 85 " + (dir_ / "in.ppm").string() + " > " + (dir_ / "base.jpg").string()).status, 0);
    base_ = readFile(dir_ / "base.jpg");
    ASSERT_GT(base_.size(), 100u);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static fs::path file(const std::string& name, const Bytes& b) {
    const fs::path p = dir_ / name;
    writeFile(p, b);
    return p;
  }
  // Comparing decoded pixels instead of file bytes lets the added segments differ while the image
  // must not.
  static std::string pixels(const fs::path& p) { return run("djpeg -pnm " + p.string()).out; }

  static Bytes withPacket(const Bytes& in, const TessaroInfo& t) {
    Mem m(in);
    // EXPECT, because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(MExif_AddTessaroInfoToJpegFile(m.get(), &t), ME_OK);
    return m.bytes();
  }

  static fs::path dir_;
  static Bytes base_;
};
fs::path PeriphPeers::dir_;
Bytes PeriphPeers::base_;

TEST_F(PeriphPeers, PacketInACjpegFileReadsInBothTools) {
  // The first segment has to be APP0, since its size is taken from run0[0] below.
  ASSERT_EQ(base_[3], 0xE0);
  const Bytes out = withPacket(base_, counting());
  const auto run0 = headerRun(base_);
  const auto run1 = headerRun(out);
  ASSERT_EQ(run1.size(), run0.size() + 1);
  // The JFIF APP0 stays first; the packet follows the header run.
  const size_t app0 = run0[0].second;
  // The 2 covers SOI, which headerRun leaves out.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 2 + app0), Bytes(base_.begin(), base_.begin() + 2 + app0));
  const auto [at, size] = run1.back();
  // The packet starts where the old header run ended, and the bytes after it equal the base file
  // from that same offset: a pure insertion.
  EXPECT_EQ(at, run0.back().first + run0.back().second);
  EXPECT_EQ(Bytes(out.begin() + at + size, out.end()), Bytes(base_.begin() + at, base_.end()));

  const fs::path p = file("packet.jpg", out);
  TessaroInfo back;
  Mem m(out);
  ASSERT_EQ(MExif_GetTessaroInfoFromJpegFile(m.get(), &back), ME_OK);
  EXPECT_EQ(back.Cropbottom, 17);

  const std::string j = run("exiftool -j -G1 -XMP:all " + p.string()).out;
  const char* names[17] = {"RedHue", "GreenHue", "BlueHue", "Saturation", "Brightness", "Contrast",
                           "ContrastMin", "Sharpness", "Shadows", "FillLight", "ColorNoiseReduction",
                           "Zoom", "RotDegree", "Cropleft", "Croptop", "Cropright", "Cropbottom"};
  for (int i = 0; i < 17; ++i) {
    // The trailing comma ends the number, so a wanted 1 can't match the start of 10 or 17.
    const std::string want = "\"XMP-crs:" + std::string(names[i]) + "\": " + std::to_string(i + 1) + ",";
    EXPECT_NE(j.find(want), std::string::npos) << want << "\n" << j;
  }
  EXPECT_NE(j.find("\"XMP-crs:AlreadyApplied\": false"), std::string::npos) << j;
  EXPECT_NE(j.find("\"XMP-xmp:Rating\": 0"), std::string::npos) << j;
  EXPECT_NE(j.find("\"XMP-crs:ToneCurve\": [\"30, 0\",\"106, 82\",\"175, 164\",\"214, 210\",\"255, 255\"]"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"XMP-aas:Curve1x\": 0.41627"), std::string::npos) << j;
  EXPECT_NE(j.find("\"XMP-x:XMPToolkit\": \"Adobe XMP Core 4.2-c020 1.124078\""), std::string::npos) << j;

  // exiv2 sees the same values under the same namespaces.
  std::istringstream lines(run("exiv2 -px " + p.string()).out);
  std::map<std::string, std::string> xmp;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string key, type, count, value;
    f >> key >> type >> count;
    // The value is the rest of the line after the column padding, so one with spaces in it stays
    // whole.
    std::getline(f >> std::ws, value);
    xmp[key] = value;
  }
  // A key exiv2 didn't print reads as an empty string through operator[], which fails the
  // comparison.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(xmp["Xmp.crs." + std::string(names[i])], std::to_string(i + 1));
  EXPECT_EQ(xmp["Xmp.crs.AlreadyApplied"], "False");
  EXPECT_EQ(xmp["Xmp.xmp.Rating"], "0");
  EXPECT_EQ(xmp["Xmp.aas.Curve4y"], "1");

  // The exact match means that no warning line may follow the OK.
  EXPECT_EQ(run("exiftool -validate -warning -a -s3 " + p.string()).out, "OK\n");
  EXPECT_EQ(pixels(p), pixels(dir_ / "base.jpg"));
}

TEST_F(PeriphPeers, RewriteKeepsTheSizeAndBothToolsReadZeros) {
  const Bytes first = withPacket(base_, counting());
  TessaroInfo zero{};
  const Bytes again = withPacket(first, zero);
  // The values 10 to 17 each shrink to one digit, yet the file may not: the packet's size can't
  // depend on how many digits are written.
  ASSERT_EQ(again.size(), first.size());
  const fs::path p = file("zeros.jpg", again);
  const std::string j = run("exiftool -j -G1 -XMP-crs:all " + p.string()).out;
  EXPECT_NE(j.find("\"XMP-crs:RedHue\": 0,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"XMP-crs:Cropbottom\": 0,"), std::string::npos) << j;
  EXPECT_EQ(run("exiv2 -K Xmp.crs.Cropbottom -Pv " + p.string()).out, "0\n");
  EXPECT_EQ(run("exiftool -validate -warning -a -s3 " + p.string()).out, "OK\n");
}

TEST_F(PeriphPeers, ExifFileKeepsItsApp1) {
  const fs::path src = dir_ / "base.jpg";
  const fs::path withExif = dir_ / "exif.jpg";
  // exiftool's -o won't overwrite an existing file.
  fs::remove(withExif);
  ASSERT_EQ(run("exiftool -q -Make=TestMake -Model=TestModel -o " + withExif.string() + " " + src.string()).status, 0);
  const Bytes in = readFile(withExif);
  const auto run0 = headerRun(in);
  const TessaroInfo t = counting();
  const Bytes out = withPacket(in, t);
  const auto run1 = headerRun(out);
  ASSERT_EQ(run1.size(), run0.size() + 1);
  for (size_t i = 0; i < run0.size(); ++i) {
    // Equal offsets for all the old segments place the new one behind them, and keep the slices
    // below in range.
    ASSERT_EQ(run1[i], run0[i]);
    SCOPED_TRACE(testing::Message() << "segment " << i << " code " << int(in[run0[i].first + 1]));
    EXPECT_EQ(Bytes(out.begin() + run1[i].first, out.begin() + run1[i].first + run1[i].second),
              Bytes(in.begin() + run0[i].first, in.begin() + run0[i].first + run0[i].second));
  }
  const fs::path p = file("exif-packet.jpg", out);
  EXPECT_EQ(run("exiftool -s3 -EXIF:Make " + p.string()).out, "TestMake\n");
  EXPECT_EQ(run("exiftool -s3 -XMP-crs:Zoom " + p.string()).out, "12\n");
  EXPECT_EQ(pixels(p), pixels(src));
}

TEST_F(PeriphPeers, PacketOfAnotherToolIsRefusedThenReplaced) {
  const fs::path theirs = dir_ / "theirs.jpg";
  fs::remove(theirs);
  ASSERT_EQ(run("exiftool -q -XMP-crs:RedHue=5 -XMP-xmp:Rating=3 -o " + theirs.string() + " " +
                (dir_ / "base.jpg").string())
                .status,
            0);
  const Bytes in = readFile(theirs);
  TessaroInfo back;
  {
    Mem m(in);
    // The packet holds a crs:RedHue, but the reader still has to turn it down.
    EXPECT_EQ(MExif_GetTessaroInfoFromJpegFile(m.get(), &back), ME_ERR_NOTHUMB);
  }
  // The writer takes exiftool's packet segment (same identifier) as the old
  // one and puts its own in that place: still one packet.
  const Bytes out = withPacket(in, counting());
  // An appended packet would make the run one segment longer.
  EXPECT_EQ(headerRun(out).size(), headerRun(in).size());
  Mem m(out);
  ASSERT_EQ(MExif_GetTessaroInfoFromJpegFile(m.get(), &back), ME_OK);
  EXPECT_EQ(back.RedHue, 1);
  const fs::path p = file("replaced.jpg", out);
  EXPECT_EQ(run("exiftool -s3 -XMP-crs:RedHue " + p.string()).out, "1\n");
  EXPECT_EQ(run("exiftool -validate -warning -a -s3 " + p.string()).out, "OK\n");
}

TEST_F(PeriphPeers, TrailerBehindEoiLeavesTheImageToTheTools) {
  QelmInfo* info = nullptr;
  ASSERT_EQ(MeCreateQELMInfo(&info, nullptr, 0), ME_OK);
  // The lengths leave out the terminating NUL.
  ASSERT_EQ(MeSetQELMFieldData(info, ME_QELM_FIELD1, "first string", 12), ME_OK);
  ASSERT_EQ(MeSetQELMFieldData(info, ME_QELM_FIELD2, "second string", 13), ME_OK);
  MUInt8* block = nullptr;
  MUInt32 n = 0;
  ASSERT_EQ(MeMakeQELMData(info, &block, &n), ME_OK);
  // The block outlives the info it was made from and is released separately, once it has been
  // added to the stream.
  MeDestoryQELMInfo(info);
  Mem m(withPacket(base_, counting()));
  ASSERT_EQ(MeAddedQELMTOStream(m.get(), block, n), ME_OK);
  MeFreeExifData(block);
  const Bytes out = m.bytes();
  const fs::path p = file("trailer.jpg", out);
  EXPECT_EQ(pixels(p), pixels(dir_ / "base.jpg"));
  EXPECT_EQ(run("exiftool -s3 -ImageWidth -ImageHeight " + p.string()).out, "32\n16\n");
  EXPECT_EQ(run("exiftool -s3 -XMP-crs:Cropbottom " + p.string()).out, "17\n");
  // The file read back from disk gives the strings again.
  Bytes disk = readFile(p);
  Mem d(disk);
  // The pointer still holds the freed block, so it is cleared before the call fills it.
  ASSERT_EQ(MeReadQELMFormStream(d.get(), &(block = nullptr), &n), ME_OK);
  ASSERT_EQ(MeCreateQELMInfo(&info, block, n), ME_OK);
  // The field is read after this, so the info has to hold its data without the block.
  MeFreeExifData(block);
  // Zero-filled, so the 13 characters stored without a NUL still end as a C string.
  char buf[32] = {};
  MUInt32 room = sizeof buf;
  EXPECT_EQ(MeGetQELMFieldData(info, ME_QELM_FIELD2, buf, &room), ME_OK);
  EXPECT_STREQ(buf, "second string");
  MeDestoryQELMInfo(info);
}

}  // namespace
