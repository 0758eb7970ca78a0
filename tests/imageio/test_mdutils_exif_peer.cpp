// EXIF-on-file object held to exiftool: a tag and a new thumbnail written
// back through the object are what exiftool reads from the file, and a blob
// rewritten in its reserved room is read as its FPXR APP2 segments.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imageio/mdutils_exif.h"
#include "tests/imageio/codec_fixtures.h"

namespace {

using codecfix::Bitmap;
using codecfix::MakeJpeg;
using codecfix::Paint;
using codecfix::StreamBytes;

// Returns what the command prints to standard output, gathered in chunks until fread gives 0.
// Standard error and the exit status are not passed on, and a failed popen gives an empty string,
// so a command that could not run shows up as a text mismatch in the caller's comparison.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The bytes into a fresh file of a temporary directory; its path.
std::string WriteTemp(const std::vector<MUInt8>& file, std::string* dir) {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
  // and not a string literal.
  char tmpl[] = "/tmp/zk-mdexif-XXXXXX";
  // On failure the path is empty and *dir is left untouched, so callers test the path before they
  // use either.
  if (!mkdtemp(tmpl)) return "";
  *dir = tmpl;
  const std::string path = *dir + "/photo.jpg";
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  return path;
}

TEST(MdExifPeer, ExiftoolReadsTheTagAndTheNewThumbnail) {
  ZEKO_HANDLE zeko = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &zeko), 0);
  ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
  ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
  const std::vector<MUInt8> jpeg = MakeJpeg(zeko, 0x50000811, 640, 480);
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MStreamWrite(s, jpeg.data(), MInt32(jpeg.size()));
  MdExifObject* o = nullptr;
  ASSERT_EQ(MdExifCreate(zeko, s, &o), 0u);
  Bitmap thumb(0x50000811, 160, 120);
  Paint(&thumb.bm, 4);
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_THUMB_BITMAP, &thumb.bm, MInt32(sizeof(MBITMAP))), 0u);
  // Copied while the object is alive, because the bytes are read through o->thumb and the
  // comparison comes after MdExifDestroy.
  const std::vector<MUInt8> thumbBytes(o->thumb, o->thumb + o->thumbLength);
  const MUInt16 scene = 2;
  // The last argument is the value's size in bytes, matching the 16-bit scene variable.
  ASSERT_EQ(MdExifSetFieldData(o, 41990, &scene, 2), 0u);
  ASSERT_EQ(MdExifDestroy(o), 0u);
  const std::vector<MUInt8> file = StreamBytes(s);
  MStreamClose(s);
  EXPECT_EQ(ZEKO_Destroy(zeko), 0);

  char tmpl[] = "/tmp/zk-mdexif-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, path = dir + "/photo.jpg";
  {
    // The inner scope closes the stream, so every byte is flushed to disk before exiftool opens
    // the file.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  // Three -s options print the bare value without its tag name, and -n keeps it numeric, so the
  // whole output is "2" and a newline.
  EXPECT_EQ(Shell("exiftool -s -s -s -n -SceneCaptureType " + path), "2\n");
  EXPECT_EQ(Shell("exiftool -s -s -s -ThumbnailLength " + path), std::to_string(thumbBytes.size()) + "\n");
  // With -b the thumbnail comes out as raw bytes with no newline added. Shell appends by length,
  // so zero bytes inside the JPEG survive and the comparison can be exact.
  const std::string extracted = Shell("exiftool -b -ThumbnailImage " + path);
  EXPECT_EQ(std::vector<MUInt8>(extracted.begin(), extracted.end()), thumbBytes);
  std::remove(path.c_str());
  // rmdir removes only an empty directory, so the photo has to go first.
  rmdir(dir.c_str());
}

// 80000 bytes reserved, 76800 written: three segments (65534, 11306 and
// 3220 bytes with their length words), the tag beside them intact.
TEST(MdExifPeer, ExiftoolReadsTheBlobSegments) {
  ZEKO_HANDLE zeko = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &zeko), 0);
  ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
  ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
  const std::vector<MUInt8> jpeg = MakeJpeg(zeko, 0x50000811, 64, 48);
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MStreamWrite(s, jpeg.data(), MInt32(jpeg.size()));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  std::vector<MUInt8> blob(80000);
  // The cast keeps the low byte, so index 37 gives 259 - 256 = 3.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = MUInt8(i * 7);
  MdExifObject* o = nullptr;
  ASSERT_EQ(MdExifCreate(zeko, s, &o), 0u);
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_BLOB2, blob.data(), 80000), 0u);
  const MUInt16 scene = 1;
  ASSERT_EQ(MdExifSetFieldData(o, 41990, &scene, 2), 0u);
  ASSERT_EQ(MdExifDestroy(o), 0u);
  // The second object is made on the stream the first one left behind, so the shorter blob meets a
  // file that already holds the 80000-byte room.
  ASSERT_EQ(MdExifCreate(zeko, s, &o), 0u);
  ASSERT_EQ(MdExifSetFieldData(o, MD_EXIF_BLOB2, blob.data(), 76800), 0u);
  ASSERT_EQ(MdExifDestroy(o), 0u);
  const std::vector<MUInt8> file = StreamBytes(s);
  MStreamClose(s);
  EXPECT_EQ(ZEKO_Destroy(zeko), 0);
  std::string dir;
  const std::string path = WriteTemp(file, &dir);
  ASSERT_FALSE(path.empty());
  // exiftool's sizes leave out the two-byte length word, so 65534 is shown as 65532. The three
  // shown sizes add up to 80054, above the 80000 reserved, so the shorter blob has not shrunk the
  // room. The grep also lets error lines through, and one of those would break the equality.
  EXPECT_EQ(Shell("exiftool -v1 " + path + " | grep -E '^JPEG APP2|Error'"),
            "JPEG APP2 (65532 bytes):\nJPEG APP2 (11304 bytes):\nJPEG APP2 (3218 bytes):\n");
  // The scene value was set through the first object only, so reading 1 here shows that the second
  // object's rewrite kept it.
  EXPECT_EQ(Shell("exiftool -s -s -s -n -SceneCaptureType " + path), "1\n");
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
