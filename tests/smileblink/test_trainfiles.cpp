// The trainer's readers of the files its data tools write (patch files, the
// face and CEW tables, checkpoints): a well-formed file reads as written; a
// damaged, cut-short or foreign one is refused, never read past its end, out
// of range or into an allocation it cannot back.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "tools/boost/boost.h"
#include "tools/smileblink/trainwindows.h"

namespace {

std::string scratch(const std::string& name) {
  const char* b = std::getenv("ZK_BINARY_DIR");
  return std::string(b ? b : ".") + "/test_trainfiles_" + name;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

zksb::Patch patch(int face, int kind, int w, int h, int stride, int rows) {
  zksb::Patch p;
  p.hdr.face = face;
  p.hdr.kind = int16_t(kind);
  p.hdr.area[0] = 3;
  p.hdr.area[1] = 4;
  p.hdr.area[2] = p.hdr.area[3] = 40;
  p.hdr.w = int16_t(w);
  p.hdr.h = int16_t(h);
  p.hdr.stride = int16_t(stride);
  p.hdr.rows = int16_t(rows);
  for (int i = 0; i < stride * rows; i++) p.px.push_back(uint8_t(i * 7 + face));
  return p;
}

// Bytes 8 to 15 of a patch file: its patch count.
std::string withCount(std::string bytes, uint64_t n) {
  std::memcpy(&bytes[8], &n, 8);
  return bytes;
}

// The first patch's header field at `offset` set to v.
std::string withField(std::string bytes, size_t offset, int16_t v) {
  std::memcpy(&bytes[16 + offset], &v, 2);
  return bytes;
}

}  // namespace

// A patch file reads back as written. Cut short, with more patches counted
// than it holds (up to counts no memory holds), bytes after its last patch,
// or a block side past any patch's, it is refused and the caller's patches
// are kept.
TEST(TrainFiles, PatchFileReadWholeOrRefused) {
  const std::string path = scratch("patches.bin");
  const std::vector<zksb::Patch> written = {patch(0, zksb::kEyeFirst, 6, 5, 6, 5),
                                            patch(1, zksb::kMouth, 4, 3, 5, 4)};
  ASSERT_TRUE(zksb::writePatches(path, written));
  std::vector<zksb::Patch> read;
  ASSERT_TRUE(zksb::readPatches(path, &read));
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(std::memcmp(&read[i].hdr, &written[i].hdr, sizeof(zksb::PatchHeader)), 0);
    EXPECT_EQ(read[i].px, written[i].px);
  }
  const std::string good = readFile(path);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut short", good.substr(0, good.size() - 1)},
      {"header only", good.substr(0, 16)},
      {"one patch more than it holds", withCount(good, 3)},
      {"a count no memory holds", withCount(good, uint64_t(1) << 60)},
      {"the largest count", withCount(good, ~uint64_t(0))},
      {"a byte after the last patch", good + "x"},
      {"fewer patches than it holds", withCount(good, 1)},
      {"a stride past any patch's", withField(good, offsetof(zksb::PatchHeader, stride), 5000)},
      {"rows past any patch's", withField(good, offsetof(zksb::PatchHeader, rows), 5000)},
      {"a block narrower than its patch", withField(good, offsetof(zksb::PatchHeader, stride), 5)},
      {"a negative width", withField(good, offsetof(zksb::PatchHeader, w), -1)},
  };
  for (const auto& c : cases) {
    writeFile(path, c.bytes);
    std::vector<zksb::Patch> kept = written;
    EXPECT_FALSE(zksb::readPatches(path, &kept)) << c.what;
    EXPECT_EQ(kept.size(), 2u) << c.what;
  }
  std::remove(path.c_str());
}

namespace {

// The fields of a face table line as the cutter writes it.
std::vector<std::string> faceFields() {
  return {"0",     "genki4k", "files/a.jpg", "train", "1",     "1",     "0.250000", "0",     "64",
          "64",    "1",       "8",           "8",     "40",    "40",    "cv",       "20.00", "20.00",
          "44.00", "20.00",   "label",       "16.00", "40.00", "32.00", "12.00"};
}

std::string line(const std::vector<std::string>& fields) {
  std::string s;
  for (const std::string& f : fields) s += (s.empty() ? "" : " ") + f;
  return s + "\n";
}

}  // namespace

// A face table line reads as written, with every split, eye state and
// source the cutter writes; a line with a field the cutter never writes
// (which used to be taken as held out, open-eyed or a known landmark), a
// negative or huge border (the photo is padded by it) or a word after its
// last field is refused.
TEST(TrainFiles, FaceTableReadsTheWritersLinesOnly) {
  const std::string path = scratch("faces.txt");
  writeFile(path, "# index set file ...\n" + line(faceFields()));
  std::vector<zksb::FaceInfo> faces;
  ASSERT_TRUE(zksb::readFaceTable(path, &faces));
  ASSERT_EQ(faces.size(), 1u);
  const zksb::FaceInfo& f = faces[0];
  EXPECT_EQ(f.file, "files/a.jpg");
  EXPECT_EQ(f.split, zksb::kTrain);
  EXPECT_EQ(f.eyesOpen, 1);
  EXPECT_DOUBLE_EQ(f.yaw, 0.25);
  EXPECT_TRUE(f.detected);
  EXPECT_EQ(f.box.bottom, 40);
  EXPECT_EQ(f.eyeSource, "cv");
  EXPECT_DOUBLE_EQ(f.eye[2], 44.0);
  EXPECT_DOUBLE_EQ(f.mouth[3], 12.0);
  const struct {
    size_t field;
    const char* value;
    bool reads;
  } cases[] = {
      {3, "valid", true},     {3, "heldout", true},  {5, "0", true},      {5, "2", true},
      {7, "32", true},        {15, "template", true}, {15, "none", true},  {20, "none", true},
      {3, "tain", false},     {3, "Train", false},   {5, "3", false},     {5, "-1", false},
      {7, "-4", false},       {7, "100000", false},  {15, "opencv", false}, {20, "box", false},
      {24, "12.00 0", false}, {24, "12.00 #", false}, {0, "1", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> fields = faceFields();
    fields[c.field] = c.value;
    writeFile(path, line(fields));
    std::vector<zksb::FaceInfo> read(2);
    EXPECT_EQ(zksb::readFaceTable(path, &read), c.reads) << c.field << " " << c.value;
    EXPECT_EQ(read.size(), c.reads ? 1u : 2u) << c.field << " " << c.value;
  }
  std::vector<std::string> cut = faceFields();
  cut.pop_back();
  writeFile(path, line(cut));
  EXPECT_FALSE(zksb::readFaceTable(path, &faces));
  std::remove(path.c_str());
}

// The CEW table likewise: its splits read, an unknown split word or a word
// after the split (a side of more than one letter puts one there) is refused.
TEST(TrainFiles, CewTableReadsTheWritersLinesOnly) {
  const std::string path = scratch("cew.txt");
  const struct {
    const char* line;
    bool reads;
    zksb::Split split;
  } cases[] = {
      {"0 eyes/a.jpg 1 L open train\n", true, zksb::kTrain},
      {"0 eyes/a.jpg 0 R closed heldout\n", true, zksb::kHeldOut},
      {"0 eyes/a.jpg 1 L open valid\n", true, zksb::kValid},
      {"0 eyes/a.jpg 1 L open tain\n", false, zksb::kTrain},
      {"0 eyes/a.jpg 1 L open train x\n", false, zksb::kTrain},
      {"0 eyes/a.jpg 1 LR open train\n", false, zksb::kTrain},
      {"0 eyes/a.jpg 1 L train\n", false, zksb::kTrain},
  };
  for (const auto& c : cases) {
    writeFile(path, std::string("# index file open side group split\n") + c.line);
    std::vector<zksb::CewInfo> eyes;
    ASSERT_EQ(zksb::readCewTable(path, &eyes), c.reads) << c.line;
    if (c.reads) {
      ASSERT_EQ(eyes.size(), 1u);
      EXPECT_EQ(eyes[0].split, c.split) << c.line;
    }
  }
  std::remove(path.c_str());
}

// The data tools' writers are false for a file not written whole: into a
// folder that is not there, or onto a full disk (/dev/full takes the open
// and fails the flush at close, after every write went to the buffer; the
// writers used to look before that flush and report the file written).
TEST(TrainFiles, WritersFailForAFileNotWritten) {
  const std::vector<zksb::Patch> patches = {patch(0, zksb::kEyeFirst, 6, 5, 6, 5)};
  const std::vector<zksb::FaceInfo> faces(1);
  const std::vector<zksb::CewInfo> eyes = {{"eyes/a.jpg", "open", zksb::kTrain, 1, 'L'}};
  std::vector<std::string> paths = {scratch("no/such/folder/file")};
  if (std::filesystem::exists("/dev/full")) paths.push_back("/dev/full");
  for (const std::string& path : paths) {
    EXPECT_FALSE(zksb::writePatches(path, patches)) << path;
    EXPECT_FALSE(zksb::writeFaceTable(path, faces)) << path;
    EXPECT_FALSE(zksb::writeCewTable(path, eyes)) << path;
  }
}

// A patch folder whose patches do not belong to its tables (a face or CEW
// row that is not there, a kind of another list, a patch of another size
// than the scans read) is refused at load, naming the file, instead of being
// read out of range when the windows are classed.
TEST(TrainFiles, LoadRefusesPatchesOfOtherTables) {
  const std::string dir = scratch("patchdir");
  std::filesystem::create_directories(dir);
  struct Folder {
    std::vector<zksb::Patch> eye = {patch(0, zksb::kEyeFirst, 60, 60, 60, 60),
                                    patch(0, zksb::kEyeSecond, 60, 60, 60, 60)};
    std::vector<zksb::Patch> mouth = {patch(0, zksb::kMouth, 48, 38, 49, 39)};
    std::vector<zksb::Patch> side = {patch(0, zksb::kSide, 48, 38, 49, 39),
                                     patch(0, zksb::kSideMirrored, 48, 38, 49, 39)};
    std::vector<zksb::Patch> cew = {patch(0, zksb::kCew, 24, 24, 24, 24)};
  };
  auto load = [&](const Folder& f, std::string* error) {
    writeFile(dir + "/faces.txt", line(faceFields()));
    writeFile(dir + "/cew.txt", "0 eyes/a.jpg 1 L open train\n");
    EXPECT_TRUE(zksb::writePatches(dir + "/eye.bin", f.eye));
    EXPECT_TRUE(zksb::writePatches(dir + "/mouth.bin", f.mouth));
    EXPECT_TRUE(zksb::writePatches(dir + "/side.bin", f.side));
    EXPECT_TRUE(zksb::writePatches(dir + "/cew.bin", f.cew));
    zksb::TrainData data;
    return data.load(dir, error);
  };
  std::string error;
  ASSERT_TRUE(load(Folder{}, &error)) << error;
  const struct {
    const char* file;
    void (*spoil)(Folder*);
  } cases[] = {
      {"eye.bin", [](Folder* f) { f->eye[1].hdr.face = 1; }},
      {"eye.bin", [](Folder* f) { f->eye[0].hdr.face = -1; }},
      {"eye.bin", [](Folder* f) { f->eye[1].hdr.kind = zksb::kMouth; }},
      {"eye.bin", [](Folder* f) { f->eye[0] = patch(0, zksb::kEyeFirst, 30, 30, 30, 30); }},
      {"mouth.bin", [](Folder* f) { f->mouth[0].hdr.face = 1; }},
      {"mouth.bin", [](Folder* f) { f->mouth[0] = patch(0, zksb::kMouth, 20, 14, 20, 14); }},
      {"side.bin", [](Folder* f) { f->side[0].hdr.kind = zksb::kMouth; }},
      {"side.bin", [](Folder* f) { f->side[1].hdr.area[2] = 0; }},
      {"cew.bin", [](Folder* f) { f->cew[0].hdr.face = 1; }},
      {"cew.bin", [](Folder* f) { f->cew[0].hdr.kind = zksb::kEyeFirst; }},
      {"cew.bin", [](Folder* f) { f->cew[0] = patch(0, zksb::kCew, 24, 24, 25, 24); }},
  };
  for (const auto& c : cases) {
    Folder f;
    c.spoil(&f);
    error.clear();
    EXPECT_FALSE(load(f, &error)) << c.file;
    EXPECT_NE(error.find(dir + "/" + c.file), std::string::npos) << error;
  }
  std::filesystem::remove_all(dir);
}

// A checkpoint whose fingerprint length or stage or weak classifier count
// is more than the file holds (up to counts no memory holds) is refused; it
// used to ask for that much memory first.
TEST(TrainFiles, CheckpointCountsBoundedByTheFile) {
  const std::string path = scratch("checkpoint.txt");
  const std::string stage = "stage -5 %s 10 10 10 10 1 0 1 0 20 10 0\n";
  auto stageLine = [&](const char* weak) {
    std::string s = stage;
    s.replace(s.find("%s"), 2, weak);
    return s;
  };
  const std::string head = "zkboost-cascade 2\nfingerprint 3 abc\n";
  std::string responses;
  for (int i = 0; i < 48; i++) responses += " " + std::to_string(i - 24);
  const std::string goodWeak = "weak 1a 0 1 2 3" + responses + "\n";
  const std::string good = head + "stages 1\n" + stageLine("1") + goodWeak;
  writeFile(path, good);
  zkboost::Cascade c;
  std::string print, error;
  ASSERT_TRUE(zkboost::readCascade(path, &c, &print, &error)) << error;
  EXPECT_EQ(print, "abc");
  ASSERT_EQ(c.stages.size(), 1u);
  ASSERT_EQ(c.stages[0].weak.size(), 1u);
  EXPECT_EQ(c.stages[0].threshold, -5);
  EXPECT_EQ(c.stages[0].weak[0].feature, 0x1au);
  EXPECT_EQ(c.stages[0].weak[0].response[47], 23);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a fingerprint longer than the file", "zkboost-cascade 2\nfingerprint 1000 abc\nstages 0\n"},
      {"a fingerprint no memory holds", "zkboost-cascade 2\nfingerprint 18446744073709551615 abc\n"},
      {"a negative fingerprint length", "zkboost-cascade 2\nfingerprint -1 abc\n"},
      {"more stages than the file holds", head + "stages 2\n" + stageLine("1") + goodWeak},
      {"stages no memory holds", head + "stages 1000000000000000000\n" + stageLine("1") + goodWeak},
      {"weak classifiers no memory holds", head + "stages 1\n" + stageLine("1000000000000000000") + goodWeak},
      {"a negative weak count", head + "stages 1\n" + stageLine("-1") + goodWeak},
  };
  for (const auto& k : cases) {
    writeFile(path, k.text);
    zkboost::Cascade read;
    EXPECT_FALSE(zkboost::readCascade(path, &read, &print, &error)) << k.what;
  }
  std::remove(path.c_str());
}

// A checkpoint naming a feature that is not the family's (a rectangle past
// the window, a kind the format does not have) is refused on resume and by
// the table's words: its rectangle sums were read past the window's record.
// Every feature the family draws is its own.
TEST(TrainFiles, CheckpointFeaturesMustBeTheFamilys) {
  const zksb::HaarFamily family(24, 17, true);
  for (uint64_t f : family.structured()) ASSERT_TRUE(family.holds(f));
  for (uint64_t f : family.pool(3, 400)) ASSERT_TRUE(family.holds(f));
  auto feature = [](int kind, std::initializer_list<int> g) {
    zksb::HaarFeature f;
    f.kind = kind;
    int i = 0;
    for (int v : g) f.g[i++] = uint8_t(v);
    return zksb::encodeFeature(f);
  };
  const uint64_t inside = feature(5, {2, 3, 10, 5, 12, 3, 10, 5});
  const uint64_t outside[] = {
      feature(5, {2, 3, 10, 5, 20, 3, 10, 5}),   // the second rectangle 30 wide
      feature(5, {2, 14, 10, 5, 12, 3, 10, 5}),  // the first 19 high
      feature(0, {16, 0, 0, 0, 0, 0, 5, 4}),     // the outer 10 from 16
      feature(13, {2, 3, 10, 5, 12, 3, 10, 5}),  // no such kind
  };
  EXPECT_TRUE(family.holds(inside));
  for (uint64_t f : outside) EXPECT_FALSE(family.holds(f)) << std::hex << f;

  const std::string path = scratch("foreign.ckpt");
  for (const uint64_t f : {inside, outside[0], outside[3]}) {
    zkboost::Cascade saved;
    saved.stages.resize(1);
    saved.stages[0].threshold = -100;
    saved.stages[0].weak.resize(1);
    saved.stages[0].weak[0].feature = f;
    saved.stages[0].weak[0].mapping.v[0] = 1;
    saved.stages[0].weak[0].mapping.v[1] = zksb::kMinScale;
    std::string error;
    ASSERT_TRUE(zkboost::writeCascade(path, saved, "run", &error)) << error;
    zkboost::Options o;
    o.stageSizes = {1};
    o.checkpoint = path;
    o.fingerprint = "run";
    zkboost::Cascade c;
    const bool resumed = zkboost::train(family, [](int) { return zkboost::StageSources{}; }, o, &c, &error);
    EXPECT_EQ(resumed, f == inside) << std::hex << f << ": " << error;
    std::vector<MInt32> words;
    EXPECT_EQ(zksb::tableWords(family, saved, &words, &error), f == inside) << std::hex << f << ": " << error;
  }
  std::remove(path.c_str());
}
