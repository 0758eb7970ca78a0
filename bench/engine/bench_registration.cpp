// Registration of a 12-megapixel burst (four 4000 x 3000 frames against a
// reference, calling thread plus its worker) and the mesh warp of a
// 1024 x 1024 rectangle into one 1024-row image. Times in milliseconds.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/BurstCapture.h"
#include "engine/ImageBase.h"
#include "engine/RotateBlend.h"

namespace {

constexpr int kW = 4000, kH = 3000, kPad = 64;
// The base image is larger than a frame by the margin on each side, so a frame shifted by up to 64
// pixels in either direction is still cut from real texture.
constexpr int kBaseW = kW + 2 * kPad, kBaseH = kH + 2 * kPad;

// Noise smoothed by three box passes in each direction (close to a Gaussian
// of sigma about 9, above the small ratio of 8), contrast stretched.
std::vector<MUInt8> texture() {
  std::vector<int> a(size_t(kBaseW) * kBaseH), b(a.size());
  MUInt32 s = 777;
  for (auto& v : a) {
    s = s * 1664525u + 1013904223u;
    v = int(s >> 24);
  }
  const int r = 8, n = 2 * r + 1;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < kBaseH; ++y) {
      const int* in = &a[size_t(y) * kBaseW];
      int* out = &b[size_t(y) * kBaseW];
      int acc = 0;
      // The window starts at x = 0 with clamped indices, so pixel 0 counts nine times. Afterwards
      // one pixel enters and one leaves per step, and the 17-pixel sum is never rebuilt within a
      // row.
      for (int i = -r; i <= r; ++i) acc += in[std::min(std::max(i, 0), kBaseW - 1)];
      for (int x = 0; x < kBaseW; ++x) {
        out[x] = acc / n;
        acc += in[std::min(x + r + 1, kBaseW - 1)] - in[std::max(x - r, 0)];
      }
    }
    for (int x = 0; x < kBaseW; ++x) {
      int acc = 0;
      for (int i = -r; i <= r; ++i) acc += b[size_t(std::min(std::max(i, 0), kBaseH - 1)) * kBaseW + x];
      for (int y = 0; y < kBaseH; ++y) {
        a[size_t(y) * kBaseW + x] = acc / n;
        acc += b[size_t(std::min(y + r + 1, kBaseH - 1)) * kBaseW + x] -
               b[size_t(std::max(y - r, 0)) * kBaseW + x];
      }
    }
  }
  std::vector<MUInt8> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = MUInt8(std::min(std::max(128 + (a[i] - 128) * 12, 0), 255));
  return out;
}

// Owns the frames, the pool and the prepared engine for both benchmarks. list points into frames,
// which must not grow afterwards. The destructor closes the engine while buffer, its memory, still
// exists.
struct Burst {
  std::vector<ORTL_OFFSCREEN*> frames;
  VELBRO_IMAGELIST list{};
  std::vector<MUInt8> buffer = std::vector<MUInt8>(60 << 20);
  VELBRO_ENGINE* engine = nullptr;

  Burst() {
    const auto base = texture();
    const int shifts[5][2] = {{0, 0}, {16, -8}, {-24, 12}, {9, 21}, {-13, -5}};
    for (const auto& sh : shifts) {
      ORTL_OFFSCREEN* f = nullptr;
      VELBROCreateImage_WUN(&f, kW, kH, 0x801, 0);
      for (int y = 0; y < kH; ++y)
        std::memcpy(f->planes[0] + size_t(y) * f->pitch[0],
                    &base[size_t(kPad + y + sh[1]) * kBaseW + kPad + sh[0]], kW);
      std::memset(f->planes[1], 128, size_t(f->pitch[1]) * (kH / 2));
      frames.push_back(f);
    }
    list = VELBRO_IMAGELIST{frames.data(), 0, 0, MInt32(frames.size())};
    const VELBRO_MEMPARAM p{buffer.data(), MInt32(buffer.size()), nullptr, nullptr};
    VELBRO_Init(&engine, &p);
    // Preparation is done once here, outside the timing, so that the benchmarks repeat only the
    // alignment or the warp.
    VELBRO_PrepareFrames(engine, &list, 0, 10);
    engine->lSplit = VELBRO_ComputeSplit(engine->lFrameNum, 0);
  }
  ~Burst() {
    VELBRO_UnInit(&engine);
    for (auto* f : frames) VELBROFreeImage_WUN(&f, 0);
  }
};

Burst& burst() {
  static Burst b;
  return b;
}

void BM_RegisterFourFrames(benchmark::State& state) {
  Burst& b = burst();
  // Checks the result once before timing: frame 1 was cut at (16, -8), and exactly this global
  // offset must be found. The offsets are read only when the call has returned 0.
  if (VELBRO_CalAlignmentInfoFromImage(b.engine, &b.list, 0, nullptr, 10) != 0 ||
      b.engine->ppBlockOffsets[1]->lGlobalX != 16 || b.engine->ppBlockOffsets[1]->lGlobalY != -8) {
    state.SkipWithError("the burst does not register");
    return;
  }
  for (auto _ : state) {
    const VELBRO_ERR r = VELBRO_CalAlignmentInfoFromImage(b.engine, &b.list, 0, nullptr, 10);
    if (r != 0) state.SkipWithError("registration failed");
    benchmark::DoNotOptimize(b.engine->ppBlockOffsets[4]->pX[3]);
  }
}
BENCHMARK(BM_RegisterFourFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarpRect1024(benchmark::State& state) {
  Burst& b = burst();
  // The warp reads the offsets of frame 2, so the alignment is run here too; a filter may have
  // left out the registration benchmark.
  VELBRO_CalAlignmentInfoFromImage(b.engine, &b.list, 0, nullptr, 10);
  ORTL_OFFSCREEN* strip = nullptr;
  VELBROCreateImage_WUN(&strip, kW, 1024, 0x801, 0);
  for (auto _ : state) {
    // Rows and columns 1024 to 2048 give 1024 rows, which is the full height of strip.
    VELBRO_rotateBlend_Line(b.engine->ppBlockOffsets[2], b.frames[2], strip, 1024, 1024, 2048, 2048);
    benchmark::ClobberMemory();
  }
  VELBROFreeImage_WUN(&strip, 0);
}
BENCHMARK(BM_WarpRect1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
