// Encoder extras on 12 megapixels: packed RGB to 4:2:0 at quality 90, this
// encoder against libjpeg-turbo from the same rows (JCS_RGB, with and without
// its SIMD); and the image as 8 strips on 8 threads, joined, against one
// piece, with the join's share. Ratios are printed at the end.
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
#include "jpeg/cjpeg_api.h"
#include "tests/jpeg/cjpeg_test_util.h"

namespace {

// With 16-row bands, 3000 rows give 187 full bands and one of 8 rows, which matters for the strip
// bounds further down.
const int kW = 4000, kH = 3000;

// Filled once by the lambda, on the first call. Samples are interleaved, so component c of pixel
// (x, y) lies at (y * 4000 + x) * 3 + c; for example, green at (2, 1) is byte 12007.
const std::vector<uint8_t>& Rgb() {
    static std::vector<uint8_t> v = [] {
        std::vector<uint8_t> b(static_cast<size_t>(kW) * kH * 3);
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++)
                for (int c = 0; c < 3; c++) b[(static_cast<size_t>(y) * kW + x) * 3 + c] = cjt::Sample(c, x, y, 3);
        return b;
    }();
    return v;
}

const cjt::Planes& Yuv() {
    static cjt::Planes p = cjt::MakePlanes(1, kW, kH, 5);
    return p;
}

using jpegbench::Sink;
using jpegbench::SinkProc;

// Rows [row0, row0 + rows) of the input, as a file of its own.
size_t EncodeOurs(Sink* sink, int format, int row0, int rows, bool attacher) {
    // The caller supplies the sink so that parallel strips each write to their own; pos is rewound
    // because the sinks are reused between iterations.
    sink->pos = 0;
    OVXJPG_ENCPARAM prm{};
    prm.stream = sink;
    prm.width = kW;
    // The height is that of the strip, not of the image, since every strip becomes a separate
    // stream with its own size.
    prm.height = rows;
    prm.bufferSize = 65536;
    prm.format = format;
    prm.streamProc = SinkProc;
    OVXJPG_ENCODER enc;
    if (ovxJpgEncoderCreate(&enc, &prm)) return 0;
    MInt32 v = 1;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
    v = 90;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4);
    if (attacher) ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_ATTACHER, &v, 4);
    MUInt8* p[3];
    MInt32 s[3];
    // Packed RGB is a single plane with a pitch of 3 * 4000 = 12000 bytes, so the other two
    // entries stay empty. The planar case passes three planes with their own pitches.
    if (format == 16) {
        p[0] = const_cast<uint8_t*>(Rgb().data());
        p[1] = p[2] = nullptr;
        s[0] = 3 * kW;
        s[1] = s[2] = 0;
    } else {
        for (int c = 0; c < 3; c++) {
            p[c] = Yuv().p[c];
            s[c] = Yuv().s[c];
        }
    }
    // The plane pointers stay at the top of the whole image; the strip's position goes in through
    // first, which counts rows of the image. For the strip at 368 with 384 rows, first runs from
    // 368 to 736.
    for (int row = row0; row < row0 + rows; row += 16) {
        MInt32 first = row, count = std::min(16, row0 + rows - row);
        ovxJpgEncoderScanlines(enc, p, s, &first, &count);
    }
    ovxJpgEncoderDestroy(enc);
    return sink->pos;
}

size_t EncodeLibjpegRgb() {
    const std::vector<uint8_t>& rgb = Rgb();
    jpeg_compress_struct ci;
    jpeg_error_mgr em;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error.
    ci.err = jpeg_std_error(&em);
    jpeg_create_compress(&ci);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Starting from a null pointer and size 0 makes the library allocate the buffer and grow it as
    // needed. The buffer belongs to the caller, hence the free below.
    jpeg_mem_dest(&ci, &out, &outSize);
    ci.image_width = kW;
    ci.image_height = kH;
    ci.input_components = 3;
    ci.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and resets the other parameters, so the DCT method
    // and quality must come after it. For RGB input the defaults are YCbCr with 4:2:0 subsampling.
    jpeg_set_defaults(&ci);
    ci.dct_method = JDCT_ISLOW;
    jpeg_set_quality(&ci, 90, TRUE);
    jpeg_start_compress(&ci, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + static_cast<size_t>(ci.next_scanline) * kW * 3;
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    // jpeg_destroy_compress does not release the memory destination's buffer. outSize was made
    // final by jpeg_finish_compress.
    free(out);
    return outSize;
}

std::map<std::string, double> g_seconds;
// Mean seconds per iteration spent joining strips; main divides it by the "8 strips" mean, which
// includes that time.
double g_joinSeconds = 0;

template <typename F>
void Run(benchmark::State& state, const std::string& name, F encode) {
    double total = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bytes = encode();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    g_seconds[name] = total / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_OursRgb(benchmark::State& state) {
    Run(state, "ours rgb", [] {
        static Sink s;
        return EncodeOurs(&s, 16, 0, kH, false);
    });
}

void BM_LibjpegRgbSimd(benchmark::State& state) { Run(state, "simd rgb", [] { return EncodeLibjpegRgb(); }); }

void BM_LibjpegRgbNoSimd(benchmark::State& state) {
    Run(state, "nosimd rgb", [] {
        size_t bytes = 0;
        std::thread t([&] { bytes = EncodeLibjpegRgb(); });
        t.join();
        return bytes;
    });
}

void BM_OnePiece(benchmark::State& state) {
    Run(state, "one piece", [] {
        static Sink s;
        return EncodeOurs(&s, 1, 0, kH, false);
    });
}

// 8 strips of whole MCU rows on 8 threads, then joined in order.
void BM_EightStrips(benchmark::State& state) {
    double joinTotal = 0;
    Run(state, "8 strips", [&joinTotal] {
        // mcuRows is (3000 + 15) / 16 = 188, counting the partial last row.
        const int strips = 8, mcuRows = (kH + 15) / 16;
        static Sink sinks[strips];
        std::vector<std::thread> threads;
        for (int i = 0; i < strips; i++) {
            // Dividing before multiplying by 16 keeps each inner bound on an MCU row. 188 * i / 8
            // gives 0, 23, 47, 70, 94, 117, 141, 164, 188, so strips are 23 or 24 MCU rows high.
            // The last would end at 3008, which min cuts to 3000.
            int r0 = 16 * (mcuRows * i / strips), r1 = std::min(kH, 16 * (mcuRows * (i + 1) / strips));
            // i, r0 and r1 are captured by value because they change or go out of scope while the
            // thread runs. Neighbouring strips share a bound, so no row is lost or encoded twice.
            threads.emplace_back([i, r0, r1] { EncodeOurs(&sinks[i], 1, r0, r1 - r0, true); });
        }
        // All strips must be complete before their pos and data are read. The join's clock starts
        // after this, so waiting for threads is not charged to it.
        for (auto& t : threads) t.join();
        auto t0 = std::chrono::steady_clock::now();
        size_t total = 0;
        for (int i = 0; i < strips; i++) total += sinks[i].pos;
        // The sum of the strip sizes is the room reserved for the result; len tracks how much of
        // it is in use.
        std::vector<uint8_t> joined(total);
        std::memcpy(joined.data(), sinks[0].data.data(), sinks[0].pos);
        MInt32 len = static_cast<MInt32>(sinks[0].pos);
        // Strips are appended in image order after strip 0. The third argument is true for strips
        // 1 to 6 and false for strip 7, the last one.
        for (int i = 1; i < strips; i++)
            ovxJpgEncoderAttachStream(joined.data(), &len, i + 1 < strips, sinks[i].data.data(),
                                      static_cast<MInt32>(sinks[i].pos));
        joinTotal += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return static_cast<size_t>(len);
    });
    g_joinSeconds = joinTotal / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_OursRgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegRgbSimd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegRgbNoSimd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnePiece)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EightStrips)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Both inputs are built here, so neither the first benchmark nor the strip threads pay for it.
    Rgb();
    Yuv();
    EncodeLibjpegRgb();  // this thread keeps libjpeg-turbo's SIMD
    setenv("JSIMD_FORCENONE", "1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double ours = g_seconds["ours rgb"], simd = g_seconds["simd rgb"], nosimd = g_seconds["nosimd rgb"];
    if (ours > 0 && simd > 0 && nosimd > 0)
        std::printf("packed RGB q90: ours / libjpeg-turbo SIMD = %.2f x, ours / libjpeg-turbo no SIMD = %.2f x\n",
                    ours / simd, ours / nosimd);
    double one = g_seconds["one piece"], eight = g_seconds["8 strips"];
    if (one > 0 && eight > 0)
        std::printf("8 strips on 8 threads, joined / one piece = %.2f x; the join's share %.1f %%\n", eight / one,
                    100.0 * g_joinSeconds / eight);
    return 0;
}
