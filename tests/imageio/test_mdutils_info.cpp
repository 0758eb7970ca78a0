// Image information with a decoder component behind the header parser: the
// five-field record, the kind of a JPEG, the transparency query, and the
// parser's answer kept (no handle made) for a type without a decoder.
#include <gtest/gtest.h>

#include <vector>

#include "imageio/mdutils_file.h"

namespace {

// Registers the JPEG decoder and nothing else, so for other formats the tests see what the header
// parser can answer without a component.
struct Manager {
  ZEKO_HANDLE zeko = nullptr;
  Manager() {
    EXPECT_EQ(ZEKO_Create(0, &zeko), 0);
    ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
  }
  ~Manager() { EXPECT_EQ(ZEKO_Destroy(zeko), 0); }
};

// Keeps the bytes and the stream opened over them together. The destructor body closes the stream
// before the vector is destroyed, so the memory outlives its reader.
struct Stream {
  std::vector<MUInt8> bytes;
  MStream s;
  explicit Stream(std::vector<MUInt8> b) : bytes(std::move(b)) {
    s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
  }
  ~Stream() { MStreamClose(s); }
};

// SOI and a start-of-frame of the given marker, 3 components, then EOI.
std::vector<MUInt8> JpegHeader(MUInt8 sof, int w, int h) {
  // The segment length 17 is 8 fixed bytes plus 3 for each of the 3 components. Height comes
  // before width, high byte first, so a width of 321 is stored as 1, 65.
  return {0xFF, 0xD8, 0xFF, sof, 0, 17, 8, MUInt8(h >> 8), MUInt8(h), MUInt8(w >> 8), MUInt8(w), 3,
          1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1, 0xFF, 0xD9};
}

std::vector<MUInt8> Bmp(int bits) {
  // 54 is the 14-byte file header plus the 40-byte info header, and 64 bytes hold 4 x 4 pixels at
  // 32 bits. The total of 118 fits in one byte, so setting only the lowest byte of the size field
  // is enough.
  std::vector<MUInt8> b(54 + 64, 0);
  b[0] = 'B', b[1] = 'M';
  b[2] = MUInt8(b.size());
  b[10] = 54;
  b[14] = 40;
  b[18] = 4;   // width
  b[22] = 4;   // height
  b[26] = 1;   // planes
  b[28] = MUInt8(bits);
  return b;
}

TEST(ImageInfo, ProgressiveJpegKindAndSizeStreamPositionKept) {
  Manager m;
  Stream st(JpegHeader(0xC2, 321, 123));
  // Starting at 5 and not at 0 lets the later check tell a restored position from a plain rewind.
  ASSERT_EQ(MStreamSeek(st.s, MSTREAM_SEEK_BEGIN, 5), 0);
  MdImgFileInfo info{};
  ASSERT_EQ(MdGetImgFileInfo(m.zeko, st.s, &info), 0u);
  EXPECT_EQ(info.fileType, IMG_FILE_JPEG);
  EXPECT_EQ(info.kind, IMG_KIND_JPEG_PROGRESSIVE);
  EXPECT_EQ(info.width, 321);
  EXPECT_EQ(info.height, 123);
  EXPECT_EQ(MStreamTell(st.s), 5u);
  Stream base(JpegHeader(0xC0, 16, 8));
  ASSERT_EQ(MdGetImgFileInfo(m.zeko, base.s, &info), 0u);
  EXPECT_EQ(info.kind, IMG_KIND_JPEG_BASELINE);
  EXPECT_EQ(MdGetImgFileInfo(m.zeko, base.s, nullptr), 2u);
}

TEST(ImageInfo, Transparency) {
  Manager m;
  struct Case {
    std::vector<MUInt8> bytes;
    MUInt32 result, transparent;
  };
  // One directory entry for a 16 x 16 icon at 32 bits, with 0x40 bytes of data at offset 22, which
  // is the 6-byte header plus the 16-byte entry. The resize supplies that data as zeros.
  std::vector<MUInt8> ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0x40, 0, 0, 0, 22, 0, 0, 0};
  ico.resize(22 + 0x40);
  const Case cases[] = {
      {Bmp(32), 0, 1},
      {Bmp(24), 0, 0},
      {ico, 0, 1},
      {JpegHeader(0xC0, 16, 8), 0, 0},
  };
  for (const Case& c : cases) {
    Stream st(c.bytes);
    // Seeded with a value that is neither answer, so a result left unwritten would fail the check.
    MUInt32 t = 7;
    EXPECT_EQ(MdUtilsImgIsTransparent(m.zeko, st.s, &t), c.result);
    EXPECT_EQ(t, c.transparent);
  }
  EXPECT_EQ(MdUtilsImgIsTransparent(m.zeko, nullptr, nullptr), 2u);
}

TEST(ImageInfo, PngWithoutADecoderKeepsTheParsersAnswer) {
  Manager m;
  Stream st({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
             0, 0, 0, 40, 0, 0, 0, 30, 8, 2, 0, 0, 0, 0, 0, 0, 0});
  MUInt32 t = 7;
  // The transparency query needs a decoder and fails without one, while MImgGetFileInfo still
  // succeeds on the same stream with the type and size taken from the header.
  EXPECT_EQ(MdUtilsImgIsTransparent(m.zeko, st.s, &t), IMG_ERR_NO_COMPONENT);
  MUInt32 type = 0, size[2] = {0, 0}, kind = 9, depth = 0;
  EXPECT_EQ(MImgGetFileInfo(m.zeko, st.s, &type, size, &kind, &depth), 0u);
  EXPECT_EQ(type, IMG_FILE_PNG);
  EXPECT_EQ(size[0], 40u);
  EXPECT_EQ(size[1], 30u);
  EXPECT_EQ(MStreamTell(st.s), 0u);
}

TEST(ImageInfo, UnknownStreamAskedOfTheComponents) {
  Manager m;
  // No known signature begins with 0x55, so the call has to fail, and the seeded type 9 must still
  // be overwritten with 0.
  Stream st(std::vector<MUInt8>(64, 0x55));
  MUInt32 type = 9;
  EXPECT_NE(MImgGetFileInfo(m.zeko, st.s, &type, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(MImgGetFileInfo(m.zeko, nullptr, &type, nullptr, nullptr, nullptr), 2u);
}

}  // namespace
