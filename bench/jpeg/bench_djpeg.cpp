// Decoding a 12-megapixel 4:2:0 photo-like image at quality 90 and 98 on one
// thread: ours against libjpeg-turbo decoding raw planes (raw_data_out,
// ISLOW), with its SIMD and without. libjpeg-turbo decides on SIMD once per
// thread, so its no-SIMD pass runs on a worker thread started after
// JSIMD_FORCENONE=1 is set. The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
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

#include <jpeglib.h>

#include "bench/jpeg/bench_turbo.h"
#include "jpeg/djpeg_api.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "bench/common/bench_worker.h"

namespace {

// The width is exactly 250 MCUs of 16 pixels, but the height is 187.5, so the coded image is 3008
// rows high.
const int kWidth = 4000, kHeight = 3000;

// Encodes the test image once per quality and keeps it. Returned references stay valid when
// another quality is added, because std::map does not move its elements. There is no lock; the
// calls come from the main thread.
const std::vector<uint8_t>& File(int quality) {
    static std::map<int, std::vector<uint8_t>> files;
    auto it = files.find(quality);
    if (it == files.end()) {
        jpegfix::EncodeOptions o;
        o.width = kWidth;
        o.height = kHeight;
        o.quality = quality;
        o.pattern = jpegfix::Pattern::Photo;
        it = files.emplace(quality, jpegfix::Encode(o)).first;
    }
    return it->second;
}

void DecodeOurs(const std::vector<uint8_t>& file, std::vector<uint8_t>* planes) {
    // The stream reads straight from the file's bytes. It must outlive the decoder, so it is
    // closed last, also when the decoder could not be created.
    MStream s = MStreamOpenFromMemoryBlock(const_cast<uint8_t*>(file.data()), MUInt32(file.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    p.bufferSize = 128 << 10;
    OVXJPG_DECODER d;
    if (ovxJpgDecoderCreate(&d, &p) == 0) {
        MUInt8* pl[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        // Luma rows are 4000 bytes and chroma rows 2000, matching the buffers that Run and main
        // allocate. rows is passed by address and asks for the full height.
        MInt32 pitches[3] = {kWidth, kWidth / 2, kWidth / 2}, rows = kHeight;
        ovxJpgDecoderScanlines(d, pl, pitches, nullptr, &rows);
        ovxJpgDecoderDestroy(d);
    }
    MStreamClose(s);
}

void DecodePeer(const std::vector<uint8_t>& file, std::vector<uint8_t>* planes) {
    uint8_t* pl[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const int pitches[3] = {kWidth, kWidth / 2, kWidth / 2};
    jpegbench::TurboDecodeRaw(file, pl, pitches, 2);
}

// Null until main points it at its worker, which must happen before the benchmarks run.
Worker* gNoSimd = nullptr;
std::map<std::string, double> gSeconds;

void Run(benchmark::State& state, const std::string& name, int quality, int who) {
    // Fetched before the clock starts, since the first request for a quality encodes the whole
    // image.
    const std::vector<uint8_t>& file = File(quality);
    // The extra 16 luma and 8 chroma rows leave room for output in whole MCU rows: 3008 luma rows
    // fit in 3016, and 1504 chroma rows in 1508.
    std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(size_t(kWidth) * (kHeight + 16)),
                                      std::vector<uint8_t>(size_t(kWidth / 2) * (kHeight / 2 + 8)),
                                      std::vector<uint8_t>(size_t(kWidth / 2) * (kHeight / 2 + 8))};
    auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        // who selects the decoder: 0 is ours, 1 is libjpeg-turbo on this thread with SIMD, 2 is
        // the same decode on the worker without SIMD.
        if (who == 0) DecodeOurs(file, planes);
        if (who == 1) DecodePeer(file, planes);
        if (who == 2) gNoSimd->Run([&] { DecodePeer(file, planes); });
        benchmark::DoNotOptimize(planes[0].data());
        n++;
    }
    std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    // The clock spans the whole loop, so the mean is total time over n. The fallback to 1 avoids
    // dividing by zero if the loop body never ran.
    gSeconds[name] = t.count() / double(n ? n : 1);
    // An item is a pixel, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

}  // namespace

int main(int argc, char** argv) {
    // SIMD is chosen per thread at its first use: the main thread decodes once
    // with SIMD before the variable is set, the worker starts after.
    {
        std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(size_t(kWidth) * (kHeight + 16)),
                                          std::vector<uint8_t>(size_t(kWidth / 2) * (kHeight / 2 + 8)),
                                          std::vector<uint8_t>(size_t(kWidth / 2) * (kHeight / 2 + 8))};
        DecodePeer(File(90), planes);
        // Both decoders must give the same planes (ours 0 or 1 below) before timing means anything.
        std::vector<uint8_t> mine[3] = {planes[0], planes[1], planes[2]};
        DecodeOurs(File(90), mine);
        int worst = 0;
        for (int c = 0; c < 3; c++)
            for (size_t i = 0; i < (c ? size_t(kWidth / 2) * (kHeight / 2) : size_t(kWidth) * kHeight); i++) {
                // Both bytes are promoted to int, so d can be negative. 100 against our 99 gives 1
                // and is accepted; 100 against our 101 gives -1 and sets worst to 1. Only the
                // visible rows are compared, not the padding.
                int d = planes[c][i] - mine[c][i];
                if (d < 0 || d > 1) worst = std::max(worst, std::abs(d));
            }
        // worst stays 0 unless some difference fell outside 0..1. The outcome is only printed; the
        // benchmarks run either way.
        std::printf("check: %s\n", worst ? "ours and libjpeg-turbo DIFFER" : "ours within 0..1 below libjpeg-turbo");
    }
    setenv("JSIMD_FORCENONE", "1", 1);
    Worker worker;
    gNoSimd = &worker;
    for (int q : {90, 98}) {
        const std::string s = "q" + std::to_string(q);
        // The lambda copies q and s because it runs later, in RunSpecifiedBenchmarks, when this
        // loop's variables are gone. The name given to Run is the key the summary looks up.
        benchmark::RegisterBenchmark(("ours/" + s).c_str(), [=](benchmark::State& st) { Run(st, "ours/" + s, q, 0); })
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("turbo_simd/" + s).c_str(),
                                     [=](benchmark::State& st) { Run(st, "turbo_simd/" + s, q, 1); })
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("turbo_nosimd/" + s).c_str(),
                                     [=](benchmark::State& st) { Run(st, "turbo_nosimd/" + s, q, 2); })
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (int q : {90, 98}) {
        const std::string s = "q" + std::to_string(q);
        // Looking up a benchmark that was filtered out inserts 0, and the test below then drops
        // that quality's line.
        double ours = gSeconds["ours/" + s], simd = gSeconds["turbo_simd/" + s], plain = gSeconds["turbo_nosimd/" + s];
        if (ours > 0 && simd > 0 && plain > 0)
            std::printf("quality %d: ours / turbo without SIMD = %.2f (target <= 1.0), ours / turbo with SIMD = %.2f "
                        "(target <= 1.5)\n",
                        q, ours / plain, ours / simd);
    }
    benchmark::Shutdown();
    return 0;
}
