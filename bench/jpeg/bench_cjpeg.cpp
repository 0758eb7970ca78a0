// Encoding 12-megapixel 4:2:0 planes at quality 75, 90 and 98 on one thread: this
// encoder (rounding mode, as the system uses it) against libjpeg-turbo from
// the same raw planes (raw_data_in, islow), with and without its SIMD. The
// no-SIMD passes run on threads started after JSIMD_FORCENONE is set, since
// libjpeg-turbo reads it once per thread. Ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/jpeg/bench_sink.h"
#include "bench/jpeg/bench_turbo.h"
#include "jpeg/cjpeg_api.h"
#include "tests/jpeg/cjpeg_test_util.h"

namespace {

// 4000 x 3000 is 12 megapixels. The height is not a multiple of 16: 3000 = 187 * 16 + 8, so the
// last band of an encode is half a band.
const int kW = 4000, kH = 3000;

// Built on the first call and then shared, so both encoders compress identical pixels. main calls
// it before any benchmark runs, which keeps the construction out of the timings.
const cjt::Planes& Source() {
    static cjt::Planes p = cjt::MakePlanes(1, kW, kH, 5);
    return p;
}

using jpegbench::Sink;
using jpegbench::SinkProc;

size_t EncodeOurs(int quality) {
    const cjt::Planes& pl = Source();
    // One buffer serves every call, and resetting pos makes each encode overwrite the previous
    // one. Being static, it allows only one encode at a time.
    static Sink sink;
    sink.pos = 0;
    OVXJPG_ENCPARAM prm{};
    prm.stream = &sink;
    prm.width = kW;
    prm.height = kH;
    prm.bufferSize = 65536;
    prm.format = 1;
    prm.streamProc = SinkProc;
    OVXJPG_ENCODER enc;
    if (ovxJpgEncoderCreate(&enc, &prm)) return 0;
    MInt32 v = 1;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
    v = quality;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4);
    // Hands over bands of 16 rows, the height of a 4:2:0 MCU. That makes 188 calls: rows 0 to 2976
    // start full bands, and row 2992 gets min(16, 3000 - 2992) = 8.
    for (int row = 0; row < kH; row += 16) {
        MInt32 first = row, count = std::min(16, kH - row);
        ovxJpgEncoderScanlines(enc, pl.p, pl.s, &first, &count);
    }
    ovxJpgEncoderDestroy(enc);
    // Read after the encoder is destroyed, so whatever it delivers to the sink up to its end is
    // counted.
    return sink.pos;
}

size_t EncodeLibjpeg(int quality) {
    const cjt::Planes& pl = Source();
    const uint8_t* planes[3] = {pl.y.data(), pl.cb.data(), pl.cr.data()};
    const int pitches[3] = {kW, pl.cw, pl.cw};
    return jpegbench::TurboEncodeRaw(planes, pitches, kW, kH, 2, 2, quality);
}

std::map<std::string, double> g_seconds;  // mean seconds per encode, by name

template <typename F>
void Run(benchmark::State& state, const std::string& name, F encode) {
    double total = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bytes = encode();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // The library may call a benchmark several times with growing iteration counts. Each call
    // overwrites the entry, so main sees the mean of the last one.
    g_seconds[name] = total / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
    // The 12.0 is kW * kH / 1e6 written out by hand; it has to follow if the size changes.
    state.counters["MP/s"] = benchmark::Counter(12.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Ours(benchmark::State& state) {
    int q = static_cast<int>(state.range(0));
    Run(state, "ours q" + std::to_string(q), [q] { return EncodeOurs(q); });
}

void BM_LibjpegSimd(benchmark::State& state) {
    int q = static_cast<int>(state.range(0));
    Run(state, "simd q" + std::to_string(q), [q] { return EncodeLibjpeg(q); });
}

void BM_LibjpegNoSimd(benchmark::State& state) {
    int q = static_cast<int>(state.range(0));
    Run(state, "nosimd q" + std::to_string(q), [q] {
        size_t bytes = 0;
        // A new thread for each encode, started after main has set the variable. Starting and
        // joining it falls inside the time Run measures.
        std::thread t([&] { bytes = EncodeLibjpeg(q); });
        t.join();
        return bytes;
    });
}

}  // namespace

BENCHMARK(BM_Ours)->Arg(75)->Arg(90)->Arg(98)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegSimd)->Arg(75)->Arg(90)->Arg(98)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegNoSimd)->Arg(75)->Arg(90)->Arg(98)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    Source();
    // libjpeg-turbo picks its SIMD on this thread now; threads started later
    // see JSIMD_FORCENONE.
    EncodeLibjpeg(90);
    setenv("JSIMD_FORCENONE", "1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int q : {75, 90, 98}) {
        std::string s = std::to_string(q);
        // The keys must match the names passed to Run. A benchmark left out by a filter reads as 0
        // here, and the test below then skips the line instead of dividing by zero.
        double ours = g_seconds["ours q" + s], simd = g_seconds["simd q" + s], nosimd = g_seconds["nosimd q" + s];
        if (ours > 0 && simd > 0 && nosimd > 0)
            std::printf("q%d: ours / libjpeg-turbo SIMD = %.2f x, ours / libjpeg-turbo no SIMD = %.2f x\n", q,
                        ours / simd, ours / nosimd);
    }
    return 0;
}
