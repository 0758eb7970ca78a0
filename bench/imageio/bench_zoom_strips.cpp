// The strip path against libjpeg-turbo and libyuv in one run: a 2592 x 1944
// photo loaded as a 160 x 120 I420 thumbnail (tjDecompressToYUV2 at 1/8, then
// I420Scale bilinear) and a 12-megapixel 4:2:2 frame into I420 at its own size
// (tjDecompressToYUV2, then I422ToI420); milliseconds and ratios (off ARM the
// post-processor's generated code runs interpreted).
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

// One case: the JPEG's size and luma sampling factors, where 2, 2 means 4:2:0 and 2, 1 means
// 4:2:2, and the size of the bitmap wanted. The file stays empty until MakeFile fills it.
struct Job {
  int w, h, h0, v0;  // the file
  int outW, outH;    // the I420 bitmap
  std::vector<uint8_t> file;
};

// Returned by reference to a static, so both contestants decode the same encoded bytes.
Job& Thumb() {
  static Job j{2592, 1944, 2, 2, 160, 120, {}};
  return j;
}
Job& Frame422() {
  static Job j{4000, 3000, 2, 1, 4000, 3000, {}};
  return j;
}
void MakeFile(Job& j) {
  // The library can call a benchmark function several times. The photo is encoded only the first
  // time, and before the timed loop.
  if (!j.file.empty()) return;
  jpegfix::EncodeOptions o;
  o.width = j.w;
  o.height = j.h;
  o.h0 = j.h0;
  o.v0 = j.v0;
  o.quality = 90;
  o.pattern = jpegfix::Pattern::Photo;
  j.file = jpegfix::Encode(o);
}

// Separate planes without row padding, chroma sides rounded up: 160 x 120 gives 19,200 bytes of
// luma and 4,800 for each chroma plane. v takes its size from u, so u must stay declared before
// it.
struct I420Planes {
  int w, h;
  std::vector<uint8_t> y, u, v;
  I420Planes(int w_, int h_)
      : w(w_), h(h_), y(size_t(w_) * h_), u(size_t((w_ + 1) / 2) * ((h_ + 1) / 2)), v(u.size()) {}
};

ZEKO_HANDLE gZeko = nullptr;
// Milliseconds by full benchmark name, written by the reporter and read when it finishes.
std::map<std::string, double> gMs;

void Ours(benchmark::State& st, Job& j) {
  MakeFile(j);
  I420Planes out(j.outW, j.outH);
  MBITMAP bm{};
  bm.pixelFormat = 0x50000811;
  bm.width = j.outW;
  bm.height = j.outH;
  bm.plane[0] = out.y.data();
  bm.plane[1] = out.u.data();
  bm.plane[2] = out.v.data();
  bm.pitch[0] = j.outW;
  bm.pitch[1] = bm.pitch[2] = (j.outW + 1) / 2;
  for (auto _ : st) {
    MStream s = MStreamOpenFromMemoryBlock(j.file.data(), MUInt32(j.file.size()));
    const MUInt32 r = MdBitmapLoad(gZeko, s, 2, &bm);
    // Closed before the result is looked at, so the early return on an error leaves no stream
    // open.
    MStreamClose(s);
    if (r) {
      st.SkipWithError(("MdBitmapLoad gave " + std::to_string(r)).c_str());
      return;
    }
  }
}

void Theirs(benchmark::State& st, Job& j) {
  MakeFile(j);
  tjhandle tj = tjInitDecompress();
  // Only the thumbnail changes the width, so this picks both the decode size and the libyuv call.
  const bool thumb = j.outW != j.w;
  // The decode size: 1/8 for the thumbnail, the whole frame otherwise.
  const int dw = thumb ? (j.w + 7) / 8 : j.w, dh = thumb ? (j.h + 7) / 8 : j.h;
  const int sub = j.v0 == 2 ? TJSAMP_420 : TJSAMP_422;
  // The plane sizes come from turbojpeg because it rounds luma up to whole chroma samples. The
  // thumbnail decodes to 324 x 243, but its 4:2:0 luma plane has 244 rows, so U starts at 324 *
  // 244 = 79,056. Counting 243 rows would shift both chroma planes by a row of luma.
  const int yw = tjPlaneWidth(0, dw, sub), yh = tjPlaneHeight(0, dh, sub);
  const int cw = tjPlaneWidth(1, dw, sub), ch = tjPlaneHeight(1, dh, sub);
  std::vector<uint8_t> decoded(tjBufSizeYUV2(dw, 1, dh, sub));
  I420Planes out(j.outW, j.outH);
  for (auto _ : st) {
    if (tjDecompressToYUV2(tj, j.file.data(), static_cast<unsigned long>(j.file.size()), decoded.data(),
                           dw, 1, dh, 0) != 0) {
      st.SkipWithError(tjGetErrorStr());
      // Leaves the loop instead of returning, so the handle is still destroyed.
      break;
    }
    const uint8_t* y = decoded.data();
    const uint8_t* u = y + size_t(yw) * yh;
    const uint8_t* v = u + size_t(cw) * ch;
    // The thumbnail is already 4:2:0 and only needs scaling from 324 x 243 to 160 x 120. The full
    // frame keeps its size, and only its chroma height is halved.
    if (thumb)
      libyuv::I420Scale(y, yw, u, cw, v, cw, dw, dh, out.y.data(), out.w, out.u.data(), (out.w + 1) / 2,
                        out.v.data(), (out.w + 1) / 2, out.w, out.h, libyuv::kFilterBilinear);
    else
      libyuv::I422ToI420(y, yw, u, cw, v, cw, out.y.data(), out.w, out.u.data(), (out.w + 1) / 2,
                         out.v.data(), (out.w + 1) / 2, out.w, out.h);
    benchmark::DoNotOptimize(out.y.data());
  }
  tjDestroy(tj);
}

// Prints the usual console table and also keeps each successful run's time, so the ratios can
// follow once everything has run. The stored times are in each benchmark's own unit, which main
// sets to milliseconds for all four.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) gMs[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // These names must equal the registered ones plus the /real_time suffix that UseRealTime adds.
    // A name that doesn't match, like a failed or filtered run, reads as 0 and its line is left
    // out.
    const char* cases[][3] = {{"thumbnail 160 x 120", "ours/thumbnail/real_time", "turbo+libyuv/thumbnail/real_time"},
                              {"4:2:2 frame into I420", "ours/frame422/real_time", "turbo+libyuv/frame422/real_time"}};
    for (auto& c : cases) {
      const double a = gMs[c[1]], b = gMs[c[2]];
      if (a > 0 && b > 0)
        std::printf("%-22s ours %.2f ms, libjpeg-turbo + libyuv %.2f ms, ratio %.2f (goal at most 1.5)\n",
                    c[0], a, b, a / b);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ZEKO_Create(0, &gZeko);
  ZEKO_RegisterEx(gZeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
  benchmark::RegisterBenchmark("ours/thumbnail", [](benchmark::State& st) { Ours(st, Thumb()); })
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("turbo+libyuv/thumbnail", [](benchmark::State& st) { Theirs(st, Thumb()); })
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ours/frame422", [](benchmark::State& st) { Ours(st, Frame422()); })
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("turbo+libyuv/frame422", [](benchmark::State& st) { Theirs(st, Frame422()); })
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  // Passed explicitly below, as the default reporter would not fill gMs.
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ZEKO_Destroy(gZeko);
  return 0;
}
