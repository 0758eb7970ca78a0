// The front end's road through the MExif object, checked with exiftool and
// exiv2: a reference made by cjpeg and given its EXIF by exiftool is read, a
// new thumbnail from our encoder set, the exposure tags deleted, the scene
// type set, and the block put into our encoder's result. Thumbnails handed
// out by the header calls equal exiftool's on camera samples.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "jpeg/cjpeg_api.h"
#include "tests/exif/stream_fixture.h"

using namespace exiftest;
namespace fs = std::filesystem;

namespace {

// Runs a command through the shell and returns its stdout. If popen fails, status and err stay
// untouched, so callers start their status at -1. The stderr redirection is appended to the text,
// so in a pipeline it would cover the last command only.
std::string run(const std::string& cmd, int* status = nullptr, std::string* err = nullptr) {
  // The process id keeps test programs running side by side from sharing the file.
  const std::string errFile = fs::temp_directory_path() / ("zk-exif-oerr-" + std::to_string(getpid()));
  std::string out;
  FILE* p = popen((cmd + " 2>" + errFile).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  // An exit code exists only after a normal exit; a shell ended by a signal gives -1.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (err) {
    std::ifstream in(errFile);
    err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove(errFile);
  return out;
}

// A file that can't be opened gives empty bytes, no error.
Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Our encoder's JPEG of a 4:2:0 gradient.
Bytes encode(int w, int h, int quality, int seed) {
  // Width and height must be even, as each chroma plane has half of both: 160 x 120 gives 19200
  // luma and 4800 bytes for each of u and v.
  std::vector<MUInt8> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size());
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[size_t(r) * w + c] = MUInt8((r * 3 + c * 2 + seed * 40) & 0xFF);
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = MUInt8(100 + (i % 37));
    v[i] = MUInt8(160 - (i % 23));
  }
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  OVXJPG_ENCPARAM prm{};
  prm.stream = s;
  prm.width = w;
  prm.height = h;
  prm.format = OVXJPG_FMT_YUV420;
  OVXJPG_ENCODER enc = nullptr;
  EXPECT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
  MInt32 q = quality;
  EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &q, 4), 0u);
  MUInt8* const planes[3] = {y.data(), u.data(), v.data()};
  const MInt32 pitches[3] = {w, w / 2, w / 2};
  // The whole picture goes in with one call, from row 0 for h rows.
  MInt32 first = 0, rows = h;
  EXPECT_EQ(ovxJpgEncoderScanlines(enc, planes, pitches, &first, &rows), 0u);
  // The stream is the caller's and outlives the encoder. Its size is taken only now, when the
  // encoder can add nothing more.
  EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
  Bytes out(MStreamGetSize(s));
  // Reading has to start at the head, not where writing left the position.
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  MStreamRead(s, out.data(), int32_t(out.size()));
  MStreamClose(s);
  return out;
}

// exiftool's tags of a file, "Group:0xID" -> value (numbers as numbers).
std::map<std::string, std::string> toolTags(const fs::path& f) {
  // -n turns off print conversion, -a keeps duplicate tags and -G1 gives the exact group, such as
  // IFD0 or ExifIFD.
  const std::string out = run("exiftool -n -a -G1 -args " + f.string());
  std::map<std::string, std::string> m;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    // -args: "-Group:Name=value"
    const size_t eq = line.find('=');
    if (line.size() < 2 || line[0] != '-' || eq == std::string::npos) continue;
    // The line "-ExifIFD:ISO=200" becomes key "ExifIFD:ISO" with value "200". The split is at the
    // first equals sign, so a value may contain others. Of duplicate keys the last one stays.
    m[line.substr(1, eq - 1)] = line.substr(eq + 1);
  }
  return m;
}

std::string get(const std::map<std::string, std::string>& m, const std::string& k) {
  const auto it = m.find(k);
  return it == m.end() ? "absent" : it->second;
}

// Offset of the first quantisation table, or the file's size when the walk finds none. It starts
// behind the SOI.
size_t firstDqt(const Bytes& j) {
  size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    // A marker may be preceded by fill bytes of 0xFF; step over them one at a time.
    if (j[i + 1] == 0xFF) {
      ++i;
      continue;
    }
    if (j[i + 1] == 0xDB) return i;
    // The length counts its own two bytes but not the marker: a length of 16 moves the walk on by
    // 18.
    i += 2 + ((size_t(j[i + 2]) << 8) | j[i + 3]);
  }
  return j.size();
}

// Gives each test a new directory and removes it with all its files afterwards.
class ObjectPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/zk-exif-object-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ObjectPeers, FrontEndRoad) {
  // The reference: cjpeg 640 x 480, EXIF and a 160 x 120 thumbnail by exiftool.
  Bytes ppm;
  const std::string head = "P6\n640 480\n255\n";
  ppm.assign(head.begin(), head.end());
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) ppm.insert(ppm.end(), {uint8_t(x / 3), uint8_t(y / 2), uint8_t((x + y) / 5)});
  writeFile(dir_ / "ref.ppm", ppm);
  int st = -1;
  run("cjpeg -quality 85 " + (dir_ / "ref.ppm").string() + " > " + (dir_ / "ref.jpg").string(), &st);
  ASSERT_EQ(st, 0);
  writeFile(dir_ / "oldthumb.jpg", encode(160, 120, 60, 3));
  // EXIF only: an XMP APP1 would make the FlashPix data unreadable (an APP1
  // that is not EXIF ends the kept-data walk).
  run("exiftool -q -overwrite_original -EXIF:Make=Maker -EXIF:Model=Cam "
      "-EXIF:DateTimeOriginal='2021:02:03 04:05:06' -EXIF:CreateDate='2021:02:03 04:05:06' "
      "-EXIF:ModifyDate='2021:02:03 04:05:07' -EXIF:Orientation#=6 -EXIF:ExifImageWidth=640 "
      "-EXIF:ExifImageHeight=480 -GPSLatitude=51.5 -GPSLatitudeRef=N -GPSLongitude=0.25 -GPSLongitudeRef=W "
      "-EXIF:ExposureTime=0.01 -EXIF:ISO=200 -EXIF:ShutterSpeedValue=0.01 -EXIF:ApertureValue=2.8 "
      "-EXIF:BrightnessValue=5 -EXIF:ExposureCompensation=-1 -EXIF:Flash#=16 '-ThumbnailImage<=" +
          (dir_ / "oldthumb.jpg").string() + "' " + (dir_ / "ref.jpg").string(),
      &st);
  ASSERT_EQ(st, 0);
  Bytes ref = readFile(dir_ / "ref.jpg");
  // Hand-made FlashPix data behind the EXIF APP1.
  const Bytes fpxr = {'f', 'l', 'a', 's', 'h', 'p', 'i', 'x', 1, 2, 3};
  {
    const auto segs = headerSegments(ref);
    // Ends up behind the last APP1; 0 means that none was found.
    size_t app1End = 0;
    for (const Seg& s : segs)
      if (s.code == 0xE1) app1End = s.at + s.size;
    ASSERT_GT(app1End, 0u);
    // Split 5 and 6 bytes over two APP2 segments, so the reader has to join them.
    const Bytes a = fpxrApp2(Bytes(fpxr.begin(), fpxr.begin() + 5)), b = fpxrApp2(Bytes(fpxr.begin() + 5, fpxr.end()));
    // Both go in at the same offset, so the second part is inserted first and the first part then
    // lands in front of it.
    ref.insert(ref.begin() + long(app1End), b.begin(), b.end());
    ref.insert(ref.begin() + long(app1End), a.begin(), a.end());
    writeFile(dir_ / "ref.jpg", ref);
  }
  const auto before = toolTags(dir_ / "ref.jpg");
  // Makes sure the tag was there to begin with; otherwise its absence at the end would prove
  // nothing.
  ASSERT_EQ(get(before, "ExifIFD:ISO"), "200");

  MExifHandle h = nullptr;
  ASSERT_EQ(MExif_Create(0, &h), 0);
  {
    // The stream goes out of scope here, so all later calls work from what the object holds.
    MemStream s(ref);
    ASSERT_EQ(MExif_InitFromStream(h, s.get()), 0);
  }
  MInt32 size = 0;
  ASSERT_EQ(MExif_GetFieldData(h, ME_PSEUDO_THUMB_SIZE, nullptr, &size), 0);
  MUInt32 wh[2] = {};
  ASSERT_EQ(MExif_GetFieldData(h, ME_PSEUDO_THUMB_SIZE, wh, &size), 0);
  EXPECT_EQ(wh[0], 160u);
  EXPECT_EQ(wh[1], 120u);

  const Bytes result = encode(320, 240, 98, 1);
  const Bytes thumb = encode(160, 120, 75, 2);
  Bytes saved;
  // The second round sets and deletes the same tags again and locks while the first block is still
  // locked. It starts from the plain result, and its output is the one checked.
  for (int save = 0; save < 2; ++save) {  // two saves in a row
    ASSERT_EQ(MExif_SetFieldData(h, ME_PSEUDO_THUMB, thumb.data(), int32_t(thumb.size())), 0);
    // In order, the seven tags whose names are listed as gone below.
    for (MUInt32 tag : {33434u, 34855u, 37377u, 37378u, 37379u, 37380u, 37385u})
      ASSERT_EQ(MExif_DeleteFieldData(h, tag), 0);
    const MUInt16 scene = 2;
    ASSERT_EQ(MExif_SetFieldData(h, 41990, &scene, 2), 0);
    MUInt8* block = nullptr;
    MInt32 len = 0;
    ASSERT_EQ(MExif_LockExifData(h, &block, &len), 0);
    MemStream out(result);
    ASSERT_EQ(MExif_AddExifToJpegFile(out.get(), block, len), 0);
    saved = out.bytes();
  }
  MExif_UnLockExifData(h);
  MExif_Destroy(h);

  // From the first DQT on, the file must be the encoder's own bytes; only the header before it may
  // differ.
  EXPECT_EQ(Bytes(saved.begin() + long(firstDqt(saved)), saved.end()),
            Bytes(result.begin() + long(firstDqt(result)), result.end()));
  const fs::path file = dir_ / "result.jpg";
  writeFile(file, saved);
  std::string err;
  run("exiv2 -pa " + file.string(), &st, &err);
  EXPECT_EQ(st, 0);
  // exiv2 can exit with 0 and still print warnings, so its stderr must be empty too.
  EXPECT_EQ(err, "");
  const auto after = toolTags(file);
  for (const char* gone : {"ExifIFD:ExposureTime", "ExifIFD:ISO", "ExifIFD:ShutterSpeedValue",
                           "ExifIFD:ApertureValue", "ExifIFD:BrightnessValue", "ExifIFD:ExposureCompensation",
                           "ExifIFD:Flash"})
    EXPECT_EQ(after.count(gone), 0u) << gone;
  EXPECT_EQ(get(after, "ExifIFD:SceneCaptureType"), "2");
  // The size of the new picture, not the 640 x 480 that the reference's EXIF held.
  EXPECT_EQ(get(after, "ExifIFD:ExifImageWidth"), "320");
  EXPECT_EQ(get(after, "ExifIFD:ExifImageHeight"), "240");
  for (const char* kept : {"IFD0:Make", "IFD0:Model", "IFD0:Orientation", "IFD0:ModifyDate",
                           "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "GPS:GPSLatitude",
                           "GPS:GPSLatitudeRef", "GPS:GPSLongitude", "GPS:GPSLongitudeRef"}) {
    // Without this check a tag missing from both files would pass, as "absent" equals "absent".
    ASSERT_EQ(before.count(kept), 1u) << kept;
    EXPECT_EQ(get(after, kept), get(before, kept)) << kept;
  }
  // The thumbnail is binary, and run appends by byte count, so zero bytes in it survive.
  const std::string t = run("exiftool -b -ThumbnailImage " + file.string());
  EXPECT_EQ(Bytes(t.begin(), t.end()), thumb);
  MemStream back(saved);
  MUInt8* d = nullptr;
  MInt32 n = 0;
  ASSERT_EQ(MeGetExternStreamData(back.get(), &d, &n), 0);
  EXPECT_EQ(Bytes(d, d + n), fpxr);
  MeFreeExifData(d);
}

TEST_F(ObjectPeers, ThumbnailsEqualExiftools) {
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator("/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/samples"))
    if (e.path().extension() == ".jpg") files.push_back(e.path());
  // A file exiftool writes, big-endian and little-endian.
  writeFile(dir_ / "t.jpg", encode(64, 48, 80, 4));
  writeFile(dir_ / "small.jpg", encode(32, 24, 70, 5));
  for (const char* order : {"MM", "II"}) {
    const fs::path f = dir_ / (std::string(order) + ".jpg");
    // Each byte order starts from a fresh copy without the other's EXIF.
    fs::copy_file(dir_ / "t.jpg", f);
    int st = -1;
    run(std::string("exiftool -q -overwrite_original -ExifByteOrder=") + (order[0] == 'M' ? "Big-endian" : "Little-endian") +
            " -Make=X '-ThumbnailImage<=" + (dir_ / "small.jpg").string() + "' " + f.string(),
        &st);
    ASSERT_EQ(st, 0);
    files.push_back(f);
  }
  int withThumb = 0;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    const std::string t = run("exiftool -b -ThumbnailImage " + f.string());
    MemStream s(readFile(f));
    MUInt8* th = nullptr;
    MInt32 n = 0;
    const MInt32 rc = MeGetThumbnailData(s.get(), &th, &n);
    // Where exiftool finds no thumbnail our call must fail too, and there is nothing to free.
    if (t.empty()) {
      EXPECT_NE(rc, 0);
      continue;
    }
    ++withThumb;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Bytes(th, th + n), Bytes(t.begin(), t.end()));
    MeFreeThumbnailData(th);
  }
  // The two files made above give at most two, so at least one camera sample must have a
  // thumbnail.
  EXPECT_GE(withThumb, 3);
}

}  // namespace
