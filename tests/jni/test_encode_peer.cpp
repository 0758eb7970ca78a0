// The controller's JPEG encoder read by libjpeg-turbo: every planar colour
// of its table and a face crop decode there at their size, with luma close
// to the source and the quantisation tables of jpeg_set_quality(98, TRUE).
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "fake_services.h"
#include "jni/jni_sorvid.h"

// Gives write access to the person table, so a test can place a face without running the grouping.
// It stands outside the unnamed namespace, since a class of that name inside it would be a
// different type.
class CSorvidTestAccess {
 public:
  static _tag_VELBRO_REPLACEMULTIFACEINFO& persons(CSorvid& c) { return c.m_ReplaceFaceInfo; }
};

namespace {

// Luma is stored row after row without padding, width * height bytes. Table 0 is for luma and
// table 1 for chroma; one the stream does not define stays empty.
struct Decoded {
  int width = 0, height = 0;
  std::vector<MUInt8> luma;
  std::vector<UINT16> tables[2];
};

// mgr must stay the first member: libjpeg hands back a pointer to it, and onError casts that to
// the whole struct to reach the jump buffer.
struct Failure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// goes back to the setjmp in decode, which then returns false.
void onError(j_common_ptr c) { std::longjmp(reinterpret_cast<Failure*>(c->err)->jump, 1); }

bool decode(const char* bytes, int length, Decoded* out) {
  jpeg_decompress_struct d{};
  Failure f{};
  d.err = jpeg_std_error(&f.mgr);
  f.mgr.error_exit = onError;
  // Has to come before the first call that can fail, or onError would jump through an unset
  // buffer.
  if (setjmp(f.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes), static_cast<unsigned long>(length));
  jpeg_read_header(&d, TRUE);
  // The tables belong to the decompressor and go with it, so they are copied out here.
  for (int t = 0; t < 2; ++t)
    if (d.quant_tbl_ptrs[t])
      out->tables[t].assign(d.quant_tbl_ptrs[t]->quantval, d.quant_tbl_ptrs[t]->quantval + DCTSIZE2);
  // Asking for YCbCr skips the conversion to RGB, so the first of each three bytes is the decoded
  // luma itself.
  d.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&d);
  out->width = static_cast<int>(d.output_width);
  out->height = static_cast<int>(d.output_height);
  std::vector<MUInt8> row(3 * d.output_width);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (JDIMENSION x = 0; x < d.output_width; ++x) out->luma.push_back(row[3 * x]);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// libjpeg-turbo's own tables at quality 98, baseline.
void referenceTables(std::vector<UINT16> tables[2]) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_YCbCr;
  c.input_components = 3;
  // Needs in_color_space to be set already, and installs tables of its own default quality, so
  // jpeg_set_quality must follow it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 98, TRUE);
  for (int t = 0; t < 2; ++t)
    tables[t].assign(c.quant_tbl_ptrs[t]->quantval, c.quant_tbl_ptrs[t]->quantval + DCTSIZE2);
  jpeg_destroy_compress(&c);
}

// Unequal or empty input gives 0 and so fails any threshold; identical input gives 99, which
// avoids a division by zero. An error of 1 in each sample gives about 48 dB, an error of 3 about
// 38.6.
double psnr(const std::vector<MUInt8>& a, const std::vector<MUInt8>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

class EncodePeer : public ::testing::Test {
 protected:
  FakeServices fakes;
  std::unique_ptr<CSorvid> c = std::make_unique<CSorvid>();
  std::vector<UINT16> want[2];
  void SetUp() override {
    ASSERT_EQ(c->init(1000, 800, 0, 0, 0, true), 0);
    referenceTables(want);
  }
  void TearDown() override { c->uninit(true); }
};

TEST_F(EncodePeer, EveryPlanarColourDecodesInLibjpegTurbo) {
  struct Case {
    MUInt32 id;
    int xs, ys;  // chroma subsampling
  };
  const int w = 96, h = 64;
  // For 96 x 64 the chroma planes are 48 x 32, 48 x 64, 96 x 32 and 96 x 64 in this order.
  for (Case k : {Case{0x50000811, 2, 2}, Case{0x50000810, 2, 1}, Case{0x50000801, 1, 2},
                 Case{0x50000800, 1, 1}}) {
    const int cw = w / k.xs, ch = h / k.ys;
    std::vector<MUInt8> y(w * h), u(cw * ch, 110), v(cw * ch, 150);
    // A smooth ramp whose largest value is 40 + 95 + 63 = 198, so no sample wraps round in its
    // byte.
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) y[r * w + x] = static_cast<MUInt8>(40 + x + r);
    MBITMAP b{};
    b.pixelFormat = k.id;
    b.width = w;
    b.height = h;
    b.pitch[0] = w;
    b.pitch[1] = b.pitch[2] = cw;
    b.plane[0] = y.data();
    b.plane[1] = u.data();
    b.plane[2] = v.data();
    char* bytes = nullptr;
    int length = 0;
    // The encoder allocates the bytes and the caller frees them with MMemFree, here after
    // decoding.
    ASSERT_EQ(c->EncodingJpeg2(&b, &bytes, &length, false, 98), 0) << std::hex << k.id;
    Decoded d;
    ASSERT_TRUE(decode(bytes, length, &d)) << std::hex << k.id;
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.tables[0], want[0]) << std::hex << k.id;
    EXPECT_EQ(d.tables[1], want[1]) << std::hex << k.id;
    EXPECT_GT(psnr(d.luma, y), 40.0) << std::hex << k.id;
    MMemFree(0, bytes);
  }
}

TEST_F(EncodePeer, AFaceCropDecodesAsItsSquare) {
  // The fake loader's frames: Y = 16 + (x + y) % 200.
  const std::string frame = std::string(::testing::TempDir()) + "/enc" + std::to_string(getpid());
  std::ofstream(frame, std::ios::binary) << "\xFF\xD8\xFF\xD9";
  for (int k = 0; k < kFrames; ++k)
    ASSERT_EQ(c->setImgPath(k, frame.c_str(), static_cast<int>(frame.size())), 0);
  // Joins the decode threads, so the frames are complete before the crop reads them and the person
  // table is filled in by hand.
  c->checkFace();
  _tag_VELBRO_REPLACEMULTIFACEINFO& info = CSorvidTestAccess::persons(*c);
  info.lPersonNum = 1;
  info.pReplaceFaceInfo[0].lReplaceFaceNum = 1;
  // The face spans 100 to 200 across and 100 to 220 down, so its centre is (150, 160). The 200 x
  // 200 crop around that centre is {50, 60, 250, 260}.
  info.pReplaceFaceInfo[0].pReplaceFaceInfo[0] = VELBRO_FACE{100, 100, 200, 220, 1, 0, 0, 0};
  info.pReplaceFaceInfo[0].pReplaceFaceImageIndex[0] = 3;
  CropResult* crops[kCandidates];
  ASSERT_EQ(c->cropPerson(0, crops), 1);
  Decoded d;
  ASSERT_TRUE(decode(reinterpret_cast<char*>(crops[0]->bytes), crops[0]->length, &d));
  freeCropResult(crops[0]);
  EXPECT_EQ(d.width, 200);
  EXPECT_EQ(d.height, 200);
  EXPECT_EQ(d.tables[0], want[0]);
  // The square {50, 60, 250, 260} of the frame.
  std::vector<MUInt8> expect;
  // The pattern falls from 215 to 16 where x + y reaches 200 and 400. Such edges lose more in
  // coding than the smooth ramp of the other test, and the limit is 30 dB instead of 40.
  for (int y = 60; y < 260; ++y)
    for (int x = 50; x < 250; ++x) expect.push_back(static_cast<MUInt8>(16 + (x + y) % 200));
  EXPECT_GT(psnr(d.luma, expect), 30.0);
  unlink(frame.c_str());
}

}  // namespace
