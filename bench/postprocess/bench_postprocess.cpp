// The plain converters against libyuv on the same random planes, one thread:
// 1280 x 960 I420 to RGB565, NV12 and NV21 at 1:1, and bilinear scaling with
// a quarter turn, 2592 x 1944 to 960 x 1280 (libyuv: I420Scale with
// kFilterBilinear, then I420Rotate). libyuv runs with its SIMD and with its
// C rows (MaskCpuFlags(1)); the ratios ours / theirs are printed at the end.
// The preview, 2592 x 1944 to 1280 x 960 RGB565 nearest, runs as generated
// code (interpreted off ARM) beside the plain MC_I420_RGB565 and libyuv
// (I420Scale with kFilterNone, then I420ToRGB565), with the interpreter's
// instructions per destination pixel and per second and the code's words.
// The camera frame, 2592 x 1944 4:2:2 into I420 at 1:1 in split mode as the
// image library creates it (borders per pixel, the core in blocks), runs
// interpreted beside libyuv's I422ToI420.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/mcode.h"
#include "postprocess/pp_internal.h"

namespace {

// Random I420 planes. The fixed seed gives the same pixels on each run, so figures can be
// compared. w and h must stay declared before the planes, whose initialisers read them, and are
// expected to be even: 1280 x 960 gives 640 x 480 chroma.
struct Image {
  MInt32 w, h;
  std::vector<MUInt8> y, u, v;
  Image(MInt32 w_, MInt32 h_) : w(w_), h(h_), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()) {
    std::mt19937 rng(5);
    for (auto* p : {&y, &u, &v})
      for (auto& b : *p) b = MUInt8(rng());
  }
};

// Adjusted real time by benchmark name, filled by RatioReporter as runs finish and read when it
// prints the ratios.
std::map<std::string, double>& times() {
  static std::map<std::string, double> t;
  return t;
}

// The benchmarks fill this by position, so reordering the fields would silently change what they
// ask for.
struct Target {
  MUInt32 id;
  MInt32 w, h;
  MInt32 orientation, blockMode, interpolation, dither;
};

// Creates one converter for the target and times MPProcess alone; creation, which may generate
// code, and buffer allocation stay outside the loop.
void runOurs(benchmark::State& st, const Image& src, const Target& t) {
  MPP_FORMAT d{}, s{};
  d.colorID = t.id;
  d.width = t.w;
  d.height = t.h;
  s.colorID = 0x50000811;
  s.width = src.w;
  s.height = src.h;
  MPP_PARAM p{};
  p.blockMode = t.blockMode;
  p.orientation = t.orientation;
  p.interpolation = t.interpolation;
  p.dither = t.dither;
  MPP_HANDLE* h = nullptr;
  if (MPPCreate(&d, &s, &p, &h) != MPP_OK) {
    st.SkipWithError("create failed");
    return;
  }
  const bool rgb = t.id == 0x15000454, semi = t.id == 0x70000003 || t.id == 0x70000002;
  // The first plane has 2 bytes a pixel for RGB565 and 1 otherwise. The second has w * h / 2
  // bytes, enough for interleaved chroma and twice what a separate chroma plane needs.
  std::vector<MUInt8> p0(size_t(rgb ? 2 : 1) * t.w * t.h), p1(size_t(t.w) * t.h / 2), p2(p1.size());
  // With interleaved chroma both pointers lead into the same plane, one byte apart.
  MUInt8* dp[3] = {p0.data(), p1.data(), semi ? p1.data() + 1 : p2.data()};
  // The NV21 target stores V first, so the two pointers trade places: U goes to the odd bytes and
  // V to the even ones.
  if (t.id == 0x70000002) {
    dp[1] = p1.data() + 1;
    dp[2] = p1.data();
  }
  // In bytes: for a width of 1280, RGB565 rows take 2560, interleaved chroma 1280 and separate
  // chroma 640.
  const MInt32 pitch[3] = {rgb ? 2 * t.w : t.w, semi ? t.w : t.w / 2, semi ? t.w : t.w / 2};
  const MUInt8* sp[3] = {src.y.data(), src.u.data(), src.v.data()};
  const MInt32 spitch[3] = {src.w, src.w / 2, src.w / 2};
  // The counter runs on across benchmarks, so the difference around the loop is what counts. It is
  // 0 when nothing was interpreted, and then the two instruction counters are left out.
  const MUInt64 before = MCodeInterpretedCount();
  MInt64 runs = 0;
  for (auto _ : st) {
    MPProcess(h, dp, nullptr, pitch, sp, spitch);
    ++runs;
  }
  const MUInt64 executed = MCodeInterpretedCount() - before;
  if (executed && runs) {
    st.counters["a32_per_pixel"] = double(executed) / double(runs) / (double(t.w) * t.h);
    // The library divides a rate counter by the elapsed time, so the total is passed, not a
    // per-run figure.
    st.counters["a32_per_second"] =
        benchmark::Counter(double(executed), benchmark::Counter::kIsRate);
  }
  // The block's size is in bytes, four to an instruction word. It is read before MPPDestroy
  // releases the handle.
  const MPP_CONVERTER* c = h->converter[0];
  if (c && c->codeBlock) st.counters["code_words"] = double(c->codeBlock->size / 4);
  MPPDestroy(h);
}

// Built on first use and shared by ours and libyuv's benchmarks, so both convert the same pixels.
const Image& frame() {
  static Image i(1280, 960);
  return i;
}
const Image& photo() {
  static Image i(2592, 1944);
  return i;
}

void BM_Ours_RGB565(benchmark::State& st) { runOurs(st, frame(), {0x15000454, 1280, 960, 0, 3, 0, 1}); }
void BM_Ours_NV12(benchmark::State& st) { runOurs(st, frame(), {0x70000003, 1280, 960, 0, 3, 0, 0}); }
void BM_Ours_NV21(benchmark::State& st) { runOurs(st, frame(), {0x70000002, 1280, 960, 0, 3, 0, 0}); }
// The target is given as it looks after the turn, 960 wide and 1280 high.
void BM_Ours_Bilinear90(benchmark::State& st) { runOurs(st, photo(), {0x50000811, 960, 1280, 3, 4, 2, 0}); }
// The same source and target size as BM_Ours_PreviewPlain below; the block mode, interpolation and
// dither values are what differ.
void BM_Ours_PreviewGenerated(benchmark::State& st) { runOurs(st, photo(), {0x15000454, 1280, 960, 0, 1, 0, 0}); }
void BM_Ours_PreviewPlain(benchmark::State& st) { runOurs(st, photo(), {0x15000454, 1280, 960, 0, 3, 1, 1}); }

template <int Mask>
void BM_Yuv_Preview(benchmark::State& st) {
  // A mask of -1 allows all detected CPU features, and 1 leaves the C rows. The setting is global
  // to libyuv, so it is put back to -1 at the end; otherwise a C run would slow the libyuv
  // benchmarks after it.
  libyuv::MaskCpuFlags(Mask);
  const Image& s = photo();
  const int w = 1280, h = 960;
  // y, u and v hold the scaled I420 picture between the two libyuv calls, so this path writes an
  // intermediate frame before the RGB565 output.
  std::vector<MUInt8> y(size_t(w) * h), u(y.size() / 4), v(u.size()), out(size_t(2) * w * h);
  for (auto _ : st) {
    libyuv::I420Scale(s.y.data(), s.w, s.u.data(), s.w / 2, s.v.data(), s.w / 2, s.w, s.h, y.data(), w,
                      u.data(), w / 2, v.data(), w / 2, w, h, libyuv::kFilterNone);
    libyuv::I420ToRGB565(y.data(), w, u.data(), w / 2, v.data(), w / 2, out.data(), 2 * w, w, h);
  }
  libyuv::MaskCpuFlags(-1);
}

template <int Mask>
void BM_Yuv_RGB565(benchmark::State& st) {
  libyuv::MaskCpuFlags(Mask);
  const Image& s = frame();
  std::vector<MUInt8> out(size_t(2) * s.w * s.h);
  for (auto _ : st)
    libyuv::I420ToRGB565(s.y.data(), s.w, s.u.data(), s.w / 2, s.v.data(), s.w / 2, out.data(), 2 * s.w, s.w, s.h);
  libyuv::MaskCpuFlags(-1);
}

template <int Mask, bool Nv21>
void BM_Yuv_NV(benchmark::State& st) {
  libyuv::MaskCpuFlags(Mask);
  const Image& s = frame();
  // One plane holds both chroma channels: half the luma size, with a full luma width as its pitch.
  std::vector<MUInt8> y(size_t(s.w) * s.h), uv(y.size() / 2);
  // The two functions share a signature, so the loop is the same for both layouts.
  auto fn = Nv21 ? libyuv::I420ToNV21 : libyuv::I420ToNV12;
  for (auto _ : st)
    fn(s.y.data(), s.w, s.u.data(), s.w / 2, s.v.data(), s.w / 2, y.data(), s.w, uv.data(), s.w, s.w, s.h);
  libyuv::MaskCpuFlags(-1);
}

template <int Mask>
void BM_Yuv_Bilinear90(benchmark::State& st) {
  libyuv::MaskCpuFlags(Mask);
  const Image& s = photo();
  // Scaling first means fewer pixels to turn: 1280 x 960 instead of 2592 x 1944.
  const int sw = 1280, sh = 960;  // scaled, then turned to 960 x 1280
  std::vector<MUInt8> y(size_t(sw) * sh), u(y.size() / 4), v(u.size()), ry(y.size()), ru(u.size()), rv(v.size());
  for (auto _ : st) {
    libyuv::I420Scale(s.y.data(), s.w, s.u.data(), s.w / 2, s.v.data(), s.w / 2, s.w, s.h, y.data(), sw,
                      u.data(), sw / 2, v.data(), sw / 2, sw, sh, libyuv::kFilterBilinear);
    // The turn swaps width and height, so the output pitches come from the height: 960 for luma
    // and 480 for chroma.
    libyuv::I420Rotate(y.data(), sw, u.data(), sw / 2, v.data(), sw / 2, ry.data(), sh, ru.data(), sh / 2,
                       rv.data(), sh / 2, sw, sh, libyuv::kRotate90);
  }
  libyuv::MaskCpuFlags(-1);
}

// The camera frame: 4:2:2 planes (chroma half across, full down).
struct Frame422 {
  // These come before the planes because the constructor's initialisers use them. Each chroma
  // plane is 1296 x 1944, twice the rows of an I420 one.
  MInt32 w = 2592, h = 1944;
  std::vector<MUInt8> y, u, v;
  Frame422() : y(size_t(w) * h), u(size_t(w / 2) * h), v(u.size()) {
    std::mt19937 rng(7);
    for (auto* p : {&y, &u, &v})
      for (auto& b : *p) b = MUInt8(rng());
  }
};
const Frame422& frame422() {
  static Frame422 f;
  return f;
}

void BM_Ours_Frame422(benchmark::State& st) {
  const Frame422& s = frame422();
  MPP_FORMAT d{}, sf{};
  d.colorID = 0x50001811;
  sf.colorID = 0x50001810;
  // Equal sizes on both sides make this a 1:1 conversion in which just the chroma height changes.
  d.width = sf.width = s.w;
  d.height = sf.height = s.h;
  MPP_PARAM p{};
  p.blockMode = 256;
  p.interpolation = 1;
  p.alpha = 255;
  MPP_HANDLE* h = nullptr;
  if (MPPCreate(&d, &sf, &p, &h) != MPP_OK) {
    st.SkipWithError("create failed");
    return;
  }
  // The target's chroma has half the source's rows, 972 instead of 1944, at the same width of
  // 1296.
  std::vector<MUInt8> y(size_t(s.w) * s.h), u(size_t(s.w / 2) * (s.h / 2)), v(u.size());
  MUInt8* dp[3] = {y.data(), u.data(), v.data()};
  const MInt32 pitch[3] = {s.w, s.w / 2, s.w / 2};
  const MUInt8* sp[3] = {s.y.data(), s.u.data(), s.v.data()};
  const MInt32 spitch[3] = {s.w, s.w / 2, s.w / 2};
  // Makes the figure an interpreted one on ARM as well. It is switched off after the loop so that
  // later benchmarks run in the normal way.
  MCodeForceInterpreter(1);
  const MUInt64 before = MCodeInterpretedCount();
  MInt64 runs = 0;
  for (auto _ : st) {
    MPProcess(h, dp, nullptr, pitch, sp, spitch);
    ++runs;
  }
  const MUInt64 executed = MCodeInterpretedCount() - before;
  MCodeForceInterpreter(0);
  const double pixels = double(s.w) * s.h;
  if (executed && runs) st.counters["a32_per_pixel"] = double(executed) / double(runs) / pixels;
  // The pixels of all runs together; the library turns them into a rate.
  st.counters["pixels_per_second"] =
      benchmark::Counter(pixels * double(runs), benchmark::Counter::kIsRate);
  MPPDestroy(h);
}

template <int Mask>
void BM_Yuv_I422ToI420(benchmark::State& st) {
  libyuv::MaskCpuFlags(Mask);
  const Frame422& s = frame422();
  std::vector<MUInt8> y(size_t(s.w) * s.h), u(size_t(s.w / 2) * (s.h / 2)), v(u.size());
  for (auto _ : st)
    libyuv::I422ToI420(s.y.data(), s.w, s.u.data(), s.w / 2, s.v.data(), s.w / 2, y.data(), s.w,
                       u.data(), s.w / 2, v.data(), s.w / 2, s.w, s.h);
  libyuv::MaskCpuFlags(-1);
}

// Ours and libyuv's share one time unit because the reporter divides their times as they come. The
// names, template arguments included, must match the strings in RatioReporter's table.
BENCHMARK(BM_Ours_RGB565)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_RGB565<-1>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_RGB565<1>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_NV12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_NV<-1, false>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_NV<1, false>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_NV21)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_NV<-1, true>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_NV<1, true>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Bilinear90)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_Bilinear90<-1>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_Bilinear90<1>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_PreviewGenerated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_PreviewPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_Preview<-1>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_Preview<1>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Frame422)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_I422ToI420<-1>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_I422ToI420<1>)->Unit(benchmark::kMicrosecond);

// Collects each run's time and prints ours / libyuv at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The time is per iteration, in the benchmark's own unit. A later run of the same name
    // replaces the earlier one.
    for (const Run& r : runs) times()[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The library calls this once after the last benchmark, when the times needed for the ratios are
  // in.
  void Finalize() override {
    ConsoleReporter::Finalize();
    // The columns are the label, ours, libyuv with SIMD and libyuv in C. Both preview rows are set
    // against the same libyuv runs.
    const char* cases[][4] = {
        {"RGB565", "BM_Ours_RGB565", "BM_Yuv_RGB565<-1>", "BM_Yuv_RGB565<1>"},
        {"NV12", "BM_Ours_NV12", "BM_Yuv_NV<-1, false>", "BM_Yuv_NV<1, false>"},
        {"NV21", "BM_Ours_NV21", "BM_Yuv_NV<-1, true>", "BM_Yuv_NV<1, true>"},
        {"bilinear 90", "BM_Ours_Bilinear90", "BM_Yuv_Bilinear90<-1>", "BM_Yuv_Bilinear90<1>"},
        {"preview gen", "BM_Ours_PreviewGenerated", "BM_Yuv_Preview<-1>", "BM_Yuv_Preview<1>"},
        {"preview plain", "BM_Ours_PreviewPlain", "BM_Yuv_Preview<-1>", "BM_Yuv_Preview<1>"},
        {"frame 4:2:2", "BM_Ours_Frame422", "BM_Yuv_I422ToI420<-1>", "BM_Yuv_I422ToI420<1>"},
    };
    for (auto& c : cases) {
      // A name that did not run, for example because of a filter, reads as 0, and its line is then
      // skipped.
      const double ours = times()[c[1]], simd = times()[c[2]], plain = times()[c[3]];
      if (ours > 0 && simd > 0 && plain > 0)
        std::printf("%-12s ours/libyuv SIMD %.2f  ours/libyuv C %.2f\n", c[0], ours / simd, ours / plain);
    }
    // This compares two of our own converters: how many times longer the generated code takes than
    // the plain one.
    const double gen = times()["BM_Ours_PreviewGenerated"], plainConv = times()["BM_Ours_PreviewPlain"];
    if (gen > 0 && plainConv > 0)
      std::printf("preview generated / MC_I420_RGB565 %.1f (target at most 50 interpreted)\n",
                  gen / plainConv);
    const double frame = times()["BM_Ours_Frame422"], frameC = times()["BM_Yuv_I422ToI420<1>"];
    if (frame > 0 && frameC > 0)
      std::printf("frame 4:2:2 interpreted / libyuv C %.1f (target at most 30)\n", frame / frameC);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // Passing a reporter replaces the default one; since RatioReporter derives from ConsoleReporter,
  // the usual table is still printed before the ratios.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
