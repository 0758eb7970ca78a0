// Resizing a 12-megapixel JPEG file to 1600 x 1200 within 300 000 bytes:
// MdFileResize (quality estimated on a half-size sample, then whole strip
// transcodes at falling qualities) against the same work with libjpeg-turbo
// and libyuv (tjDecompressToYUV2 at 1/2, I420Scale, tjCompressFromYUV at each
// quality tried, the same search rule). Prints milliseconds, the qualities
// tried and the ratio (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <libyuv/scale.h>
#include <turbojpeg.h>

#include "imageio/imageio.h"
#include "imageio/mdutils_resize.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

const int kWidth = 4000, kHeight = 3000, kOutW = 1600, kOutH = 1200, kBudget = 300000;

std::vector<uint8_t>& File() {
  static std::vector<uint8_t> file = [] {
    jpegfix::EncodeOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.quality = 92;
    o.pattern = jpegfix::Pattern::Photo;
    return jpegfix::Encode(o);
  }();
  return file;
}

// Writes the source file on the first call only. The process id in the name keeps parallel runs
// apart, and main deletes the file at the end.
std::string SourcePath() {
  static std::string path = [] {
    std::string p = "/tmp/zk_bench_resize_src_" + std::to_string(getpid()) + ".jpg";
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(File().data(), 1, File().size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

ZEKO_HANDLE gZeko = nullptr;
long gOurSize = 0;
std::vector<uint8_t> gOurBytes;

// Collects the quantisation table segments of a JPEG, headers included. The walk starts after the
// two-byte start marker and stops at the start of scan, because entropy-coded data has no segment
// lengths to follow.
std::vector<uint8_t> Tables(const std::vector<uint8_t>& j) {
  std::vector<uint8_t> out;
  for (size_t i = 2; i + 4 <= j.size() && j[i] == 0xFF;) {
    const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
    if (j[i + 1] == 0xDB) out.insert(out.end(), j.begin() + long(i), j.begin() + long(i + 2 + len));
    if (j[i + 1] == 0xDA) break;
    // The length counts its own two bytes but not the marker's. A segment of length 67 therefore
    // takes 69 bytes, and the next marker is at i + 69.
    i += 2 + len;
  }
  return out;
}

// The quality our encoder writes those quantisation tables at.
int QualityOf(const std::vector<uint8_t>& jpeg) {
  MBITMAP bm{};
  bm.pixelFormat = 0x50000811;
  bm.width = bm.height = 16;
  MdBitmapAlloc(&bm);
  int found = 0;
  // Encodes a 16 x 16 picture at each quality from 100 down until its tables equal those of the
  // given file. Where two qualities share the same tables the higher one is reported, and 0 means
  // that none matched. The picture's content plays no part, as only the tables are compared.
  for (int q = 100; q >= 1 && !found; --q) {
    MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
    MdBitmapSaveEx(gZeko, s, 2, &bm, MUInt32(q), bm.pixelFormat);
    std::vector<uint8_t> v(MStreamGetSize(s));
    // Goes back to the first byte, since the save has just written to this stream.
    MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
    MStreamRead(s, v.data(), MInt32(v.size()));
    MStreamClose(s);
    if (Tables(v) == Tables(jpeg)) found = q;
  }
  MdBitmapFree(&bm);
  return found;
}

// The result is read back and deleted inside the timed call. File access is thus part of this
// side's time, while PeerOnce works in memory throughout.
void OursOnce() {
  const std::string out = SourcePath() + ".out.jpg";
  if (MdFileResize(gZeko, SourcePath().c_str(), kOutW, kOutH, kBudget, out.c_str()) != 0) std::abort();
  FILE* f = std::fopen(out.c_str(), "rb");
  // Room for 8,388,608 bytes, far above the 300,000 budget, then cut to the number actually read.
  std::vector<uint8_t> bytes(8 << 20);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  gOurSize = long(bytes.size());
  gOurBytes.swap(bytes);
  std::remove(out.c_str());
}

// A picture with its planes end to end and chroma sides rounded up, as turbojpeg lays them out at
// padding 1 for even sizes. At 1600 x 1200 that is 1,920,000 bytes of luma and twice 480,000 of
// chroma.
struct I420 {
  int w, h;
  std::vector<uint8_t> buf;
  I420(int w_, int h_) : w(w_), h(h_), buf(size_t(w_) * h_ + 2 * size_t((w_ + 1) / 2) * ((h_ + 1) / 2)) {}
  uint8_t* y() { return buf.data(); }
  uint8_t* u() { return buf.data() + size_t(w) * h; }
  uint8_t* v() { return u() + size_t((w + 1) / 2) * ((h + 1) / 2); }
};

void Scale(I420& from, I420& to) {
  libyuv::I420Scale(from.y(), from.w, from.u(), (from.w + 1) / 2, from.v(), (from.w + 1) / 2, from.w,
                    from.h, to.y(), to.w, to.u(), (to.w + 1) / 2, to.v(), (to.w + 1) / 2, to.w, to.h,
                    libyuv::kFilterBilinear);
}

// With a null buffer turbojpeg allocates the output itself, so it has to be released with tjFree.
// The search needs only the size.
unsigned long Compress(tjhandle c, I420& img, int quality) {
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompressFromYUV(c, img.buf.data(), img.w, 1, img.h, TJSAMP_420, &jpeg, &size, quality, 0))
    std::abort();
  tjFree(jpeg);
  return size;
}

std::vector<int> gPeerTried;

// The same rule with the peers: a quality from a half-size sample (its size
// times 4 within the budget), then 10 more, lowered by 5 until the whole
// image fits.
void PeerOnce() {
  std::vector<int> tried;
  tjhandle d = tjInitDecompress(), c = tjInitCompress();
  std::vector<uint8_t>& file = File();
  I420 half(kWidth / 2, kHeight / 2), target(kOutW, kOutH), sample(kOutW / 2, kOutH / 2);
  if (tjDecompressToYUV2(d, file.data(), (unsigned long)file.size(), half.buf.data(), half.w, 1,
                         half.h, 0))
    std::abort();
  // The 2000 x 1500 decode is reduced to the 1600 x 1200 target, and the sample is taken from the
  // target, not from the decode.
  Scale(half, target);
  Scale(target, sample);
  int q = 90;
  for (; q > 39; q -= 10) {
    tried.push_back(q);
    // The 800 x 600 sample has a quarter of the target's pixels, so a quality passes here when the
    // sample takes at most 75,000 bytes.
    if (Compress(c, sample, q) * 4 <= kBudget) break;
  }
  // A sample that passes at 60 makes the full-size search start at 70 and go on with 65, 60 and so
  // on. One that passes at 90 starts there. If none passes, q has dropped to 30, and the search
  // tries 40 alone.
  if (q < 90) q = q + 10 > 90 ? 90 : q + 10;
  for (; q > 39; q -= 5) {
    tried.push_back(q);
    if (Compress(c, target, q) <= kBudget) break;
  }
  tjDestroy(d);
  tjDestroy(c);
  gPeerTried = tried;
}

void BM_MdFileResize(benchmark::State& state) {
  for (auto _ : state) OursOnce();
}
void BM_TurboAndYuv(benchmark::State& state) {
  for (auto _ : state) PeerOnce();
}
BENCHMARK(BM_MdFileResize)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TurboAndYuv)->Unit(benchmark::kMillisecond)->Iterations(3);

// The shortest of three runs is kept, which discards one-off costs such as writing the source file
// on the first call.
double Millis(void (*f)()) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms < best) best = ms;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  ZEKO_Create(0, &gZeko);
  ZEKO_RegisterEx(gZeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
  // The encoder must be registered as well as the decoder, because QualityOf saves bitmaps through
  // the same handle.
  ZEKO_RegisterEx(gZeko, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Both sides are timed again here instead of reusing the library's figures, so the closing lines
  // appear whichever benchmarks were selected.
  const double ours = Millis(OursOnce), peer = Millis(PeerOnce);
  // Runs after the timing, on the bytes the last OursOnce left, so its up to 100 trial encodes
  // cost neither side.
  const int gOurQuality = QualityOf(gOurBytes);
  std::printf("\nMdFileResize 4000x3000 -> %dx%d within %d bytes: %.1f ms, %ld bytes at quality %d\n",
              kOutW, kOutH, kBudget, ours, gOurSize, gOurQuality);
  std::printf("libjpeg-turbo + libyuv, same rule: %.1f ms, qualities tried:", peer);
  for (int q : gPeerTried) std::printf(" %d", q);
  std::printf("\nratio ours / peers: %.2f (goal at most 1.5)\n", ours / peer);
  std::remove(SourcePath().c_str());
  benchmark::Shutdown();
  ZEKO_Destroy(gZeko);
  return 0;
}
