// Bitmap load and save against libjpeg-turbo, run for real: frames that the
// peer encodes load into I420 bitmaps within one step of the peer's ISLOW
// samples, files this project saves decode in the peer without a warning and
// with the peer's quantisers, and cjpeg's R, G, B files and unusual
// samplings get the component's colour ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codec_fixtures.h"
#include "tests/jpeg/jpeg_fixtures.h"

using namespace codecfix;
namespace fs = std::filesystem;

namespace {

std::vector<MUInt8> peerJpeg(int w, int h, int h0, int v0, unsigned seed = 1) {
  jpegfix::EncodeOptions o;
  o.width = w;
  o.height = h;
  o.h0 = h0;
  o.v0 = v0;
  o.quality = 90;
  o.seed = seed;
  std::vector<uint8_t> v = jpegfix::Encode(o);
  return std::vector<MUInt8>(v.begin(), v.end());
}

// Every sample of every plane, the last column and row of odd sizes
// included, within [0, 1] below the peer's.
void expectClose(const MBITMAP& bm, const jpegfix::Planes& peer) {
  for (int c = 0; c < 3; ++c) {
    const int w = peer.width[c], h = peer.height[c];
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int d = int(peer.at(c, x, y)) - int(bm.plane[c][size_t(y) * bm.pitch[c] + x]);
        if ((d < 0 || d > 1) && bad++ < 3) ADD_FAILURE() << "plane " << c << " at " << x << "," << y << ": " << d;
      }
    EXPECT_EQ(bad, 0) << "plane " << c;
  }
}

TEST(CodecPeer, FramesLoadIntoI420BothWays) {
  Manager m;
  for (auto [w, h] : {std::pair{2592, 1944}, std::pair{1280, 960}, std::pair{1283, 961}}) {
    std::vector<MUInt8> f = peerJpeg(w, h, 2, 2, unsigned(w));
    const jpegfix::Planes peer = jpegfix::DecodeRaw(std::vector<uint8_t>(f.begin(), f.end()), 1);
    if (!((w | h) & 1)) {
      // The front end's layout: one block of exactly w x h x 3/2 bytes.
      std::vector<MUInt8> block(size_t(w) * h * 3 / 2);
      MBITMAP bm{};
      bm.pixelFormat = kI420;
      bm.width = w;
      bm.height = h;
      bm.plane[0] = block.data();
      bm.plane[1] = block.data() + size_t(w) * h;
      bm.plane[2] = bm.plane[1] + size_t(w) * h / 4;
      bm.pitch[0] = w;
      bm.pitch[1] = bm.pitch[2] = w / 2;
      ASSERT_EQ(Load(m.zeko, f, 2, &bm), 0u) << w;
      expectClose(bm, peer);
    }
    Bitmap b(kI420, w, h);
    ASSERT_EQ(Load(m.zeko, f, 2, &b.bm), 0u) << w;
    expectClose(b.bm, peer);
  }
}

// An odd-height 4:2:2 frame has a chroma row for every luma row: decoded in
// one call with the rows above it, the last one is the frame's own, as the
// peer gives it.
TEST(CodecPeer, OddHeight422KeepsItsLastChromaRow) {
  Manager m;
  for (auto [w, h] : {std::pair{34, 35}, std::pair{40, 17}, std::pair{16, 9}}) {
    std::vector<MUInt8> f = peerJpeg(w, h, 2, 1, unsigned(h));
    const jpegfix::Planes peer = jpegfix::DecodeRaw(std::vector<uint8_t>(f.begin(), f.end()), 1);
    ASSERT_EQ(peer.height[1], h);
    Bitmap b(kI422, w, h);
    ASSERT_EQ(Load(m.zeko, f, 2, &b.bm), 0u) << w;
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < peer.width[c]; ++x) {
          const int d = int(peer.at(c, x, y)) - int(b.bm.plane[c][size_t(y) * b.bm.pitch[c] + x]);
          ASSERT_TRUE(d >= 0 && d <= 1) << w << "x" << h << " plane " << c << " at " << x << "," << y << ": " << d;
        }
  }
}

// Luma 3 x 1 over chroma 1 x 1 has a chroma row for every luma row: the
// strip path's block holds them all (it held half, and the conversion read
// past its end). The native colour of these files has no old id, so the
// conversion into I420 also widens the luma from video range.
TEST(CodecPeer, ThreeByOneFramesLoadThroughTheStripPath) {
  Manager m;
  for (auto [w, h] : {std::pair{96, 64}, std::pair{100, 41}}) {
    std::vector<MUInt8> f = peerJpeg(w, h, 3, 1, unsigned(w));
    const jpegfix::Planes peer = jpegfix::DecodeRaw(std::vector<uint8_t>(f.begin(), f.end()), 1);
    ASSERT_EQ(peer.height[1], h);
    Bitmap b(kI420, w, h);
    ASSERT_EQ(Load(m.zeko, f, 2, &b.bm), 0u) << w;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int wide = std::clamp((int(peer.at(0, x, y)) - 16) * 255 / 219, 0, 255);
        const int d = wide - int(b.bm.plane[0][size_t(y) * b.bm.pitch[0] + x]);
        ASSERT_TRUE(d >= -2 && d <= 2) << w << "x" << h << " at " << x << "," << y << ": " << d;
      }
  }
}

struct PeerDecode {
  bool ok = false;
  long warnings = 0;
  UINT16 quant[2][64] = {};
  int width = 0, height = 0;
  std::vector<MUInt8> rgb;
};

PeerDecode peerDecode(const std::vector<MUInt8>& bytes) {
  PeerDecode out;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), (unsigned long)bytes.size());
  if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
    for (int t = 0; t < 2; ++t)
      if (d.quant_tbl_ptrs[t])
        for (int i = 0; i < 64; ++i) out.quant[t][i] = d.quant_tbl_ptrs[t]->quantval[i];
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out.width = int(d.output_width);
    out.height = int(d.output_height);
    out.rgb.resize(size_t(out.width) * out.height * 3);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = out.rgb.data() + size_t(d.output_scanline) * out.width * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    out.ok = true;
  }
  out.warnings = err.num_warnings;
  jpeg_destroy_decompress(&d);
  return out;
}

TEST(CodecPeer, SavedFileHasThePeersQuantisers) {
  Manager m;
  Bitmap b(kI420, 320, 240);
  Paint(&b.bm, 6);
  const std::vector<MUInt8> f = Save(m.zeko, b.bm, 98);
  ASSERT_FALSE(f.empty());
  const PeerDecode p = peerDecode(f);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.warnings, 0);
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_YCbCr;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 98, TRUE);
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p.quant[t][i], c.quant_tbl_ptrs[t]->quantval[i]) << t << " " << i;
  jpeg_destroy_compress(&c);
}

std::vector<MUInt8> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<MUInt8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// cjpeg's file of a w x h PPM of these R, G, B pixels, run with the options.
std::vector<MUInt8> cjpeg(const std::string& options, int w, int h, const std::vector<uint8_t>& pixels) {
  const fs::path dir = fs::temp_directory_path() / ("zk_codec_peer_" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream ppm(dir / "in.ppm", std::ios::binary);
    ppm << "P6\n" << w << " " << h << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  }
  const std::string cmd = "cjpeg " + options + " -outfile '" + (dir / "out.jpg").string() + "' '" +
                          (dir / "in.ppm").string() + "'";
  const int st = std::system(cmd.c_str());
  std::vector<MUInt8> out = WIFEXITED(st) && WEXITSTATUS(st) == 0 ? readFile(dir / "out.jpg") : std::vector<MUInt8>();
  fs::remove_all(dir);
  return out;
}

// cjpeg's R, G, B file from a PPM of the pattern.
std::vector<MUInt8> cjpegRgb(const std::string& sample, std::vector<uint8_t>* pixels) {
  const int w = 40, h = 24;
  *pixels = jpegfix::MakeImage(w, h, 3, jpegfix::Pattern::Smooth, 3);
  return cjpeg("-rgb -quality 95 -sample " + sample, w, h, *pixels);
}

// Grey pixels with a red last column and a blue last row: edge samples that
// differ from their neighbours.
std::vector<uint8_t> colouredEdges(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3, 128);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = &px[(size_t(y) * w + (w - 1)) * 3];
    p[0] = 255, p[1] = 0, p[2] = 0;
  }
  for (int x = 0; x < w; ++x) {
    uint8_t* p = &px[(size_t(h - 1) * w + x) * 3];
    p[0] = 0, p[1] = 0, p[2] = 255;
  }
  return px;
}

// The decoder component's planes of w x h samples (chroma at the divisors)
// as peer-like planes.
jpegfix::Planes componentPlanes(ZEKO_HANDLE zeko, std::vector<MUInt8>& f, int scale, int hf, int vf) {
  jpegfix::Planes out;
  Dec d(zeko, f);
  EXPECT_EQ(d.init, 0u);
  const MInt32 size[2] = {(d.c->imageWidth + scale - 1) / scale, (d.c->imageHeight + scale - 1) / scale};
  EXPECT_EQ(d.set(MCODEC_PROP_OUTPUT_SIZE, size), 0u);
  std::vector<MUInt8> buf[3];
  MInt32 pt[3];
  EXPECT_EQ(d.decode(buf, pt), 0u);
  out.components = 3;
  for (int p = 0; p < 3; ++p) {
    out.width[p] = p ? (size[0] + hf - 1) / hf : size[0];
    out.height[p] = p ? (size[1] + vf - 1) / vf : size[1];
    for (int y = 0; y < out.height[p]; ++y)
      out.plane[p].insert(out.plane[p].end(), buf[p].begin() + long(y) * pt[p], buf[p].begin() + long(y) * pt[p] + out.width[p]);
  }
  return out;
}

// A file whose last column and row differ from their neighbours gives the
// peer's raw samples up to the last column and row: loaded at its own size,
// and from the decoder component at 1/8 (where the decoder's kernel is the
// peer's; 4:2:0 chroma, which the peer decodes larger, is each block's DC).
TEST(CodecPeer, EdgeSamplesAreThePeersAtFullSizeAndAnEighth) {
  Manager m;
  struct Case {
    int w, h;
    const char* sample;
    MUInt32 format;
  } cases[] = {{15, 9, "2x2", kI420}, {101, 75, "2x2", kI420}, {33, 17, "2x1", kI422}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.sample);
    std::vector<MUInt8> f = cjpeg(std::string("-quality 95 -sample ") + c.sample, c.w, c.h, colouredEdges(c.w, c.h));
    ASSERT_FALSE(f.empty());
    const std::vector<uint8_t> file(f.begin(), f.end());
    const jpegfix::Planes full = jpegfix::DecodeRaw(file, 1);
    Bitmap b(c.format, c.w, c.h);
    ASSERT_EQ(Load(m.zeko, f, 2, &b.bm), 0u);
    expectClose(b.bm, full);
    const int vf = c.format == kI420 ? 2 : 1;
    const jpegfix::Planes ours = componentPlanes(m.zeko, f, 8, 2, vf);
    jpegfix::Planes peer = jpegfix::DecodeRaw(file, 8);
    if (vf == 2) {
      const jpegfix::Coefficients k = jpegfix::ReadCoefficients(file);
      for (int p = 1; p < 3; ++p) {
        peer.width[p] = ours.width[p];
        peer.height[p] = ours.height[p];
        peer.plane[p].resize(size_t(peer.width[p]) * peer.height[p]);
        for (int y = 0; y < peer.height[p]; ++y)
          for (int x = 0; x < peer.width[p]; ++x)
            peer.plane[p][size_t(y) * peer.width[p] + x] =
                uint8_t(std::clamp((k.at(p, x, y)[0] * k.quant[p][0] * 64 >> 9) + 128, 0, 255));
      }
    }
    for (int p = 0; p < 3; ++p) {
      ASSERT_EQ(ours.width[p], peer.width[p]) << p;
      ASSERT_EQ(ours.height[p], peer.height[p]) << p;
      for (int y = 0; y < peer.height[p]; ++y)
        for (int x = 0; x < peer.width[p]; ++x) {
          const int d = int(peer.at(p, x, y)) - int(ours.at(p, x, y));
          EXPECT_TRUE(d >= 0 && d <= 1) << "1/8 plane " << p << " at " << x << "," << y << ": " << d;
        }
    }
  }
}

TEST(CodecPeer, RgbFilesAndRareSamplings) {
  Manager m;
  std::vector<uint8_t> pixels;
  std::vector<MUInt8> f = cjpegRgb("1x1,1x1,1x1", &pixels);
  ASSERT_FALSE(f.empty());
  {
    MStream s = MStreamOpenFromMemoryBlock(f.data(), MUInt32(f.size()));
    MCodecHandle* h = nullptr;
    ASSERT_EQ(MCodec_DecodeCreate(m.zeko, s, 0, &h), 0u);
    MUInt32 native = 0;
    EXPECT_EQ(MCodec_GetProp(h, MCODEC_PROP_NATIVE_COLOR, &native, 4), 0u);
    EXPECT_EQ(native, 2u);
    MCodec_Destroy(h);
    MStreamClose(s);
  }
  // Loaded into a 24-bit bitmap of the component's own colour (B, G, R in
  // memory), within one step of the peer's RGB.
  Bitmap b(MdUtilsOldColorID2New(2), 40, 24);
  ASSERT_EQ(Load(m.zeko, f, 2, &b.bm), 0u);
  const PeerDecode p = peerDecode(f);
  ASSERT_TRUE(p.ok);
  int bad = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x)
      for (int k = 0; k < 3; ++k) {
        const int ours = b.bm.plane[0][y * b.bm.pitch[0] + 3 * x + (2 - k)];
        const int d = ours - int(p.rgb[size_t(y * 40 + x) * 3 + k]);
        bad += d < -1 || d > 1;
      }
  EXPECT_EQ(bad, 0);

  std::vector<MUInt8> sub = cjpegRgb("2x2,1x1,1x1", &pixels);
  ASSERT_FALSE(sub.empty());
  MStream s = MStreamOpenFromMemoryBlock(sub.data(), MUInt32(sub.size()));
  MCodecHandle* h = nullptr;
  EXPECT_EQ(MCodec_DecodeCreate(m.zeko, s, 0, &h), 3u);
  MStreamClose(s);

  // Luma 3 x 1 over chroma 1 x 1.
  std::vector<MUInt8> three = peerJpeg(50, 16, 3, 1);
  s = MStreamOpenFromMemoryBlock(three.data(), MUInt32(three.size()));
  ASSERT_EQ(MCodec_DecodeCreate(m.zeko, s, 0, &h), 0u);
  MUInt32 native = 0;
  EXPECT_EQ(MCodec_GetProp(h, MCODEC_PROP_NATIVE_COLOR, &native, 4), 0u);
  EXPECT_EQ(native, 0x50000820u);
  MCodec_Destroy(h);
  MStreamClose(s);
}

}  // namespace
