// The walk of a frame's bytes over a JPEG that the library's own encoder
// makes, cut and altered the ways real files are: every cut before the EOI
// marker ends early, whatever it cuts (a segment, a length, the scan data);
// bytes after the EOI, an APP1 segment holding a whole JPEG of its own and
// another frame size are told apart.
#include <gtest/gtest.h>

#include <vector>

#include "imageio/codecfactory.h"
#include "jni/frame_check.h"
#include "jni/jni_sorvid.h"

namespace {

// A 64 x 48 JPEG of a pattern, through the JPEG encoder component.
std::vector<MUInt8> encoded(MInt32 w, MInt32 h) {
  CSorvid c;
  ZEKO_HANDLE z = c.createZEKO();
  MBITMAP b{};
  b.pixelFormat = 0x50000811;
  b.width = w;
  b.height = h;
  EXPECT_EQ(MdBitmapAlloc(&b), 0u);
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) b.plane[0][y * b.pitch[0] + x] = MUInt8(x * 3 + y * 5);
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MdBitmapSaveEx(z, s, 2, &b, 90, 0x50000811), 0u);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  std::vector<MUInt8> out(MStreamGetSize(s));
  MStreamRead(s, out.data(), MInt32(out.size()));
  MStreamClose(s);
  MdBitmapFree(&b);
  c.destroyZEKO(z);
  return out;
}

FrameBytes check(const std::vector<MUInt8>& bytes, MInt32 w = 64, MInt32 h = 48) {
  MInt32 fw = -1, fh = -1;
  return CheckFrameBytes(bytes.data(), MInt64(bytes.size()), w, h, &fw, &fh);
}

TEST(FrameCheck, EveryCutBeforeTheEndMarkerEndsEarly) {
  const std::vector<MUInt8> whole = encoded(64, 48);
  ASSERT_GT(whole.size(), 200u);
  ASSERT_EQ(whole[whole.size() - 2], 0xFF);
  ASSERT_EQ(whole[whole.size() - 1], 0xD9);
  EXPECT_EQ(check(whole), FrameBytes::kWhole);
  for (size_t n = 2; n < whole.size(); ++n) {
    const std::vector<MUInt8> cut(whole.begin(), whole.begin() + long(n));
    ASSERT_EQ(check(cut), FrameBytes::kEndsEarly) << n << " of " << whole.size();
  }
}

TEST(FrameCheck, KindsOfBytes) {
  const std::vector<MUInt8> whole = encoded(64, 48);
  std::vector<MUInt8> trailer = whole;
  for (int c : {int('t'), int('r'), int('a'), 0xFF, 0xD8}) trailer.push_back(MUInt8(c));
  // An APP1 segment right after SOI holding a whole small JPEG, as an EXIF
  // thumbnail sits there; its EOI is not the picture's.
  const std::vector<MUInt8> thumb = encoded(16, 16);
  std::vector<MUInt8> withApp1 = {0xFF, 0xD8, 0xFF, 0xE1};
  const size_t len = thumb.size() + 2;
  withApp1.push_back(MUInt8(len >> 8));
  withApp1.push_back(MUInt8(len));
  withApp1.insert(withApp1.end(), thumb.begin(), thumb.end());
  std::vector<MUInt8> cutAfterApp1 = withApp1;
  withApp1.insert(withApp1.end(), whole.begin() + 2, whole.end());
  cutAfterApp1.insert(cutAfterApp1.end(), whole.begin() + 2, whole.begin() + long(whole.size() / 2));
  const std::vector<MUInt8> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  const std::vector<MUInt8> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  const std::vector<MUInt8> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  const std::vector<MUInt8> bare = {0xFF, 0xD8, 0xFF, 0xD9};
  std::vector<MUInt8> junk = whole;  // a byte that is not a marker where one must be
  junk[2] = 0x00;
  struct Case {
    const char* what;
    std::vector<MUInt8> bytes;
    MInt32 w, h;
    FrameBytes want;
  };
  const Case cases[] = {
      {"whole", whole, 64, 48, FrameBytes::kWhole},
      {"bytes after the end marker", trailer, 64, 48, FrameBytes::kWhole},
      {"a JPEG inside APP1", withApp1, 64, 48, FrameBytes::kWhole},
      {"cut after a JPEG inside APP1", cutAfterApp1, 64, 48, FrameBytes::kEndsEarly},
      {"wider burst", whole, 66, 48, FrameBytes::kOtherSize},
      {"taller burst", whole, 64, 50, FrameBytes::kOtherSize},
      {"empty", {}, 64, 48, FrameBytes::kNotJpeg},
      {"one byte", {0xFF}, 64, 48, FrameBytes::kNotJpeg},
      {"text", text, 64, 48, FrameBytes::kNotJpeg},
      {"PNG", png, 64, 48, FrameBytes::kNotJpeg},
      {"GIF", gif, 64, 48, FrameBytes::kNotJpeg},
      {"no scan", bare, 64, 48, FrameBytes::kDamaged},
      {"junk between segments", junk, 64, 48, FrameBytes::kDamaged},
  };
  for (const Case& k : cases) EXPECT_EQ(check(k.bytes, k.w, k.h), k.want) << k.what;
  MInt32 fw = 0, fh = 0;
  CheckFrameBytes(whole.data(), MInt64(whole.size()), 1, 1, &fw, &fh);
  EXPECT_EQ(fw, 64);
  EXPECT_EQ(fh, 48);
}

}  // namespace
