// Loading a 12-megapixel 4:2:0 frame into an I420 bitmap at its own size:
// MdBitmapLoad (codec handle, JPEG decoder component, direct path) against
// this project's bare decoder and tjDecompressToYUV2, with libjpeg-turbo's
// SIMD and without (on a worker thread started after JSIMD_FORCENONE=1, as
// libjpeg-turbo decides per thread). Prints the framework's overhead and the
// ratios to libjpeg-turbo at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include "imageio/imageio.h"
#include "jpeg/djpeg_api.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "bench/common/bench_worker.h"

namespace {

// Both sides are even, so the chroma planes are exactly 2000 x 1500 and the sizes below need no
// rounding up.
const int kWidth = 4000, kHeight = 3000;

// Encoded on the first call and kept. The check in main makes that first call, so no timed loop
// pays for the encoding.
std::vector<uint8_t>& File() {
  static std::vector<uint8_t> file = [] {
    jpegfix::EncodeOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.quality = 90;
    o.pattern = jpegfix::Pattern::Photo;
    return jpegfix::Encode(o);
  }();
  return file;
}

// The three planes lie in one block without gaps, which is also the layout tjDecompressToYUV2
// writes at padding 1, so LoadTurbo can fill the block directly. A copied Frame would still point
// into the source's block, hence the passing by pointer.
struct Frame {
  std::vector<uint8_t> block = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3 / 2);
  MBITMAP bm{};
  Frame() {
    bm.pixelFormat = 0x50000811;
    bm.width = kWidth;
    bm.height = kHeight;
    bm.plane[0] = block.data();
    // U starts at byte 12,000,000 and V at 15,000,000, and the block ends at 18,000,000.
    bm.plane[1] = block.data() + size_t(kWidth) * kHeight;
    bm.plane[2] = bm.plane[1] + size_t(kWidth) * kHeight / 4;
    bm.pitch[0] = kWidth;
    bm.pitch[1] = bm.pitch[2] = kWidth / 2;
  }
};

ZEKO_HANDLE gZeko = nullptr;

void LoadFramework(Frame* f) {
  std::vector<uint8_t>& file = File();
  MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
  // A failed load ends the program, so it can't be timed as a fast one.
  if (MdBitmapLoad(gZeko, s, 2, &f->bm) != 0) std::abort();
  MStreamClose(s);
}

void LoadBare(Frame* f) {
  std::vector<uint8_t>& file = File();
  MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
  OVXJPG_DECPARAM p{};
  p.stream = s;
  p.bufferSize = 128 << 10;
  OVXJPG_DECODER d;
  if (ovxJpgDecoderCreate(&d, &p) == 0) {
    // Asks for the whole picture, 3000 rows, in one call.
    MInt32 rows = kHeight;
    ovxJpgDecoderScanlines(d, f->bm.plane, f->bm.pitch, nullptr, &rows);
    ovxJpgDecoderDestroy(d);
  }
  MStreamClose(s);
}

// The handle is created and destroyed in each call, so its setup is part of the time and it
// belongs to the thread that decodes.
void LoadTurbo(Frame* f) {
  tjhandle tj = tjInitDecompress();
  const std::vector<uint8_t>& file = File();
  tjDecompressToYUV2(tj, file.data(), static_cast<unsigned long>(file.size()), f->block.data(), kWidth, 1,
                     kHeight, 0);
  tjDestroy(tj);
}


Worker* gNoSimd = nullptr;
// Seconds per iteration by benchmark name. The library may call Run several times while it settles
// the iteration count, and the last call's value stays.
std::map<std::string, double> gSeconds;

void Run(benchmark::State& state, const std::string& name, int who) {
  Frame f;
  auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    if (who == 0) LoadFramework(&f);
    if (who == 1) LoadBare(&f);
    if (who == 2) LoadTurbo(&f);
    if (who == 3) gNoSimd->Run([&] { LoadTurbo(&f); });
    benchmark::DoNotOptimize(f.block.data());
    n++;
  }
  std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
  gSeconds[name] = t.count() / double(n ? n : 1);
  // Items are pixels, so the reported rate is pixels per second.
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

}  // namespace

int main(int argc, char** argv) {
  ZEKO_Create(0, &gZeko);
  ZEKO_RegisterEx(gZeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
  {
    // The framework's planes must be the bare decoder's before timing means anything.
    Frame a, b;
    LoadFramework(&a);
    LoadBare(&b);
    LoadTurbo(&b);  // the main thread's SIMD choice is made before the variable is set
    Frame c;
    // LoadTurbo has overwritten b, so the bare decoder fills a fresh frame for the comparison.
    LoadBare(&c);
    std::printf("check: %s\n", a.block == c.block ? "framework equals the bare decoder" : "framework DIFFERS");
  }
  setenv("JSIMD_FORCENONE", "1", 1);
  Worker worker;
  gNoSimd = &worker;
  const char* names[] = {"framework", "bare", "turbo_simd", "turbo_nosimd"};
  for (int who = 0; who < 4; ++who) {
    const std::string n = names[who];
    // The name and number are captured by value because the loop variables are gone when the
    // benchmarks run. Real time is used since the worker's CPU time would not show on the main
    // thread.
    benchmark::RegisterBenchmark(n.c_str(), [=](benchmark::State& st) { Run(st, n, who); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // A benchmark left out by a filter has no entry, so the lookup gives 0 and the ratio line is not
  // printed.
  const double fw = gSeconds["framework"], bare = gSeconds["bare"], simd = gSeconds["turbo_simd"],
               plain = gSeconds["turbo_nosimd"];
  if (fw > 0 && bare > 0 && simd > 0 && plain > 0)
    std::printf("framework / bare = %.3f (goal <= 1.03); framework / turbo with SIMD = %.2f, without = %.2f\n",
                fw / bare, fw / simd, fw / plain);
  benchmark::Shutdown();
  ZEKO_Destroy(gZeko);
  return 0;
}
