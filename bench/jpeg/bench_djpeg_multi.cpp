// Decoder speed against libjpeg-turbo (raw ISLOW, with SIMD and without): a
// 12-megapixel progressive 4:2:0 file at 1 and 1/8; opencv-doc's 4:2:2 and
// 4:2:0 photographs and one upscaled to 12 megapixels, at 1 and 1/4; a 512 x
// 512 region at its centre read with a complete index, from the scan start,
// and by jpeg_crop_scanline with jpeg_skip_scanlines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "jpeg/djpeg_api.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "bench/common/bench_worker.h"

namespace {

// File names are appended directly, so the trailing slash is needed.
const char* kPhotos = "/usr/share/doc/opencv-doc/examples/data/";

// A file that cannot be opened yields an empty vector, not an error; main tests for that before it
// decodes anything.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A photograph decoded to RGB, enlarged bilinearly to w x h and encoded again.
std::vector<uint8_t> Upscaled(const std::vector<uint8_t>& jpeg, int w, int h, int quality) {
    jpeg_decompress_struct di;
    jpeg_error_mgr derr, cerr;
    // libjpeg's standard error manager prints a message and exits the process on a fatal error,
    // which is why none of the calls below checks a result.
    di.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&di);
    jpeg_mem_src(&di, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&di, TRUE);
    di.out_color_space = JCS_RGB;
    jpeg_start_decompress(&di);
    const int sw = int(di.output_width), sh = int(di.output_height);
    std::vector<uint8_t> src(size_t(sw) * sh * 3);
    while (di.output_scanline < di.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out afresh
        // from it on each pass.
        JSAMPROW row = src.data() + size_t(di.output_scanline) * sw * 3;
        jpeg_read_scanlines(&di, &row, 1);
    }
    jpeg_finish_decompress(&di);
    jpeg_destroy_decompress(&di);
    std::vector<uint8_t> big(size_t(w) * h * 3);
    for (int y = 0; y < h; y++) {
        // Pixel centres are mapped, not corners. Enlarging 4 rows to 8, y = 3 gives 3.5 * 4 / 8 -
        // 0.5 = 1.25, a blend of rows 1 and 2 with weight 0.25 on row 2. y = 0 gives -0.25, which
        // is clamped to row 0 with weight 0, and at the bottom y1 falls back to y0 so that no row
        // past the source is read.
        const double fy = (y + 0.5) * sh / h - 0.5;
        const int y0 = fy < 0 ? 0 : int(fy), y1 = y0 + 1 < sh ? y0 + 1 : y0;
        const double wy = fy < 0 ? 0 : fy - y0;
        for (int x = 0; x < w; x++) {
            const double fx = (x + 0.5) * sw / w - 0.5;
            const int x0 = fx < 0 ? 0 : int(fx), x1 = x0 + 1 < sw ? x0 + 1 : x0;
            const double wx = fx < 0 ? 0 : fx - x0;
            for (int c = 0; c < 3; c++) {
                auto at = [&](int xx, int yy) { return double(src[(size_t(yy) * sw + xx) * 3 + c]); };
                // The four weights sum to 1, so v stays within 0 to 255 and adding 0.5 rounds to
                // nearest without overflowing the byte.
                const double v = (1 - wy) * ((1 - wx) * at(x0, y0) + wx * at(x1, y0)) +
                                 wy * ((1 - wx) * at(x0, y1) + wx * at(x1, y1));
                big[(size_t(y) * w + x) * 3 + c] = uint8_t(v + 0.5);
            }
        }
    }
    jpeg_compress_struct ci;
    ci.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&ci);
    // Starting from a null buffer makes jpeg_mem_dest allocate one with malloc and replace it as
    // the file grows. It belongs to the caller, hence the copy and std::free at the end.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&ci, &out, &outSize);
    ci.image_width = JDIMENSION(w);
    ci.image_height = JDIMENSION(h);
    ci.input_components = 3;
    ci.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first, and they would overwrite a
    // quality set earlier. For RGB input they select YCbCr with 2 x 2 luma sampling, which gives
    // the 16 x 16 MCUs that the region code counts in.
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, quality, TRUE);
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = big.data() + size_t(ci.next_scanline) * w * 3;
        jpeg_write_scanlines(&ci, &row, 1);
    }
    // This flushes the last bytes and stores the final pointer and length in out and outSize, so
    // neither may be read before it.
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    std::vector<uint8_t> file(out, out + outSize);
    std::free(out);
    return file;
}

struct Case {
    std::string name;
    std::vector<uint8_t> file;
    // The output is 1/denom of the full size in each direction; the suffix of name repeats it for
    // the printed table.
    int denom;
};

// Planes large enough for any component of the file at the scale, with room
// for whole MCU rows.
struct Buffers {
    std::vector<uint8_t> plane[3];
    int pitch[3] = {0, 0, 0};
};
// Opens a decoder just to ask for the image and MCU sizes, then gives all three planes the same
// luma-sized area. If the decoder cannot be created, the planes stay empty and the pitches 0.
Buffers MakeBuffers(const std::vector<uint8_t>& file, int denom) {
    Buffers b;
    MStream s = MStreamOpenFromMemoryBlock(const_cast<uint8_t*>(file.data()), MUInt32(file.size()));
    OVXJPG_DECPARAM prm{};
    prm.stream = s;
    OVXJPG_DECODER d;
    if (ovxJpgDecoderCreate(&d, &prm) == 0) {
        MInt32 size[2], mcu[2];
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SIZE, size, 8);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_MCUSIZE, mcu, 8);
        // For 4000 x 3000 with 16 x 16 MCUs at 1/4 this gives (4000 + 16) / 4 + 64 = 1068 by (3000
        // + 32) / 4 + 64 = 822. The slack takes the padding of the last MCU column and row, which
        // the decoders write in full.
        const int w = (size[0] + mcu[0]) / denom + 64, h = (size[1] + 2 * mcu[1]) / denom + 64;
        for (int c = 0; c < 3; c++) {
            b.pitch[c] = w;
            b.plane[c].assign(size_t(w) * h, 0);
        }
        ovxJpgDecoderDestroy(d);
    }
    MStreamClose(s);
    return b;
}

// The stream and decoder are created and destroyed on each call, so the measured time includes
// header parsing and setup, as it does in DecodePeer.
void DecodeOurs(const std::vector<uint8_t>& file, int denom, Buffers* b) {
    MStream s = MStreamOpenFromMemoryBlock(const_cast<uint8_t*>(file.data()), MUInt32(file.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    p.bufferSize = 128 << 10;
    OVXJPG_DECODER d;
    if (ovxJpgDecoderCreate(&d, &p) == 0) {
        MInt32 v = denom, size[2];
        // The scale is set before the size is read, so that the row count passed to
        // ovxJpgDecoderScanlines is the one reported with the scale in force.
        ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_SCALE, &v, 4);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SIZE, size, 8);
        MUInt8* pl[3] = {b->plane[0].data(), b->plane[1].data(), b->plane[2].data()};
        MInt32 pitches[3] = {b->pitch[0], b->pitch[1], b->pitch[2]}, rows = size[1];
        ovxJpgDecoderScanlines(d, pl, pitches, nullptr, &rows);
        ovxJpgDecoderDestroy(d);
    }
    MStreamClose(s);
}

void DecodePeer(const std::vector<uint8_t>& file, int denom, Buffers* b) {
    jpeg_decompress_struct di;
    jpeg_error_mgr err;
    di.err = jpeg_std_error(&err);
    jpeg_create_decompress(&di);
    jpeg_mem_src(&di, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&di, TRUE);
    // Raw output skips upsampling and colour conversion, leaving planes as DecodeOurs does. These
    // fields take effect in jpeg_start_decompress, so they are set after the header is read, which
    // resets them to defaults, and before the start.
    di.raw_data_out = TRUE;
    di.dct_method = JDCT_ISLOW;
    di.scale_num = 1;
    di.scale_denom = unsigned(denom);
    jpeg_start_decompress(&di);
    const int n = di.num_components;
    // One MCU row in output lines, the least that jpeg_read_raw_data accepts: for 4:2:0, 2 * 8 =
    // 16 at full size and 2 * 1 = 2 at 1/8.
    const int lines = di.max_v_samp_factor * di.min_DCT_scaled_size;
    std::vector<JSAMPROW> rows[3];
    JSAMPARRAY arrays[3];
    for (int c = 0; c < n; c++) {
        // The count is taken per component because libjpeg may choose a larger inverse DCT for
        // chroma when scaling down. At 1/8 a 4:2:0 file yields 2 * 1 luma rows and 1 * 2 chroma
        // rows, so chroma comes out as large as luma and needs a plane of that size.
        rows[c].resize(size_t(di.comp_info[c].v_samp_factor * di.comp_info[c].DCT_scaled_size));
        arrays[c] = rows[c].data();
    }
    int row = 0;
    while (di.output_scanline < di.output_height) {
        for (int c = 0; c < n; c++)
            for (size_t i = 0; i < rows[c].size(); i++)
                rows[c][i] = b->plane[c].data() + (size_t(row) * rows[c].size() + i) * size_t(b->pitch[c]);
        // Fills one whole MCU row and advances output_scanline by lines. The last call can pass
        // the image's end: 3000 lines take 188 rows of 16, or 3008 lines.
        jpeg_read_raw_data(&di, arrays, JDIMENSION(lines));
        row++;
    }
    jpeg_finish_decompress(&di);
    jpeg_destroy_decompress(&di);
}

// The region of 512 x 512 at the centre: MCU columns and rows of a 4:2:0 file.
struct Region {
    // All four are in MCUs, not pixels.
    int col, cols, row, rows;
};
// The start is rounded down and the end up to whole MCUs. For 4000 x 3000, x0 = 1744 is a multiple
// of 16 and gives columns 109 to 140, 32 of them; y0 = 1244 lies 12 lines into row 77, so 33 rows
// are needed. Both dimensions must be at least 512 to keep the start from going negative.
Region CentreRegion(int w, int h) {
    const int x0 = w / 2 - 256, y0 = h / 2 - 256;
    return {x0 / 16, (x0 + 512 + 15) / 16 - x0 / 16, y0 / 16, (y0 + 512 + 15) / 16 - y0 / 16};
}

// Reads the region one MCU row at a time through a fresh decoder. A null index leaves the decoder
// without one, which is the scan-start case.
void RegionOurs(const std::vector<uint8_t>& file, const std::vector<uint8_t>* index, const Region& r, Buffers* b) {
    MStream s = MStreamOpenFromMemoryBlock(const_cast<uint8_t*>(file.data()), MUInt32(file.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    p.bufferSize = 16 << 10;
    OVXJPG_DECODER d;
    if (ovxJpgDecoderCreate(&d, &p) == 0) {
        if (index) {
            OVXJPG_INDEXBLOCK ib{MInt32(index->size()), const_cast<uint8_t*>(index->data())};
            ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_INDEX, &ib, sizeof ib);
        }
        for (int y = 0; y < r.rows; y++) {
            // Each MCU row fills 16 luma lines and 8 lines of each chroma plane, which ties this
            // function to 4:2:0 files.
            MUInt8* pl[3] = {b->plane[0].data() + size_t(y) * 16 * b->pitch[0],
                             b->plane[1].data() + size_t(y) * 8 * b->pitch[1],
                             b->plane[2].data() + size_t(y) * 8 * b->pitch[2]};
            MInt32 pitches[3] = {b->pitch[0], b->pitch[1], b->pitch[2]};
            OVXJPG_READOUT out{pl, pitches};
            OVXJPG_READREQ q{OVXJPG_READ_SAMPLES, r.cols, r.col, r.row + y, &out};
            ovxJpgDecoderReadMCUs(d, &q);
        }
        ovxJpgDecoderDestroy(d);
    }
    MStreamClose(s);
}

void RegionPeer(const std::vector<uint8_t>& file, int w, int h, Buffers* b) {
    jpeg_decompress_struct di;
    jpeg_error_mgr err;
    di.err = jpeg_std_error(&err);
    jpeg_create_decompress(&di);
    jpeg_mem_src(&di, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&di, TRUE);
    // Keeping YCbCr avoids colour conversion, but the output is interleaved and upsampled, 3 bytes
    // a pixel, unlike the planes that RegionOurs fills.
    di.out_color_space = JCS_YCbCr;
    di.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&di);
    JDIMENSION x = JDIMENSION(w / 2 - 256), width = 512;
    // Cropping must follow the start and precede any reading. The call may move x left to an MCU
    // boundary and widen width to match; x = 1744 is already on one.
    jpeg_crop_scanline(&di, &x, &width);
    jpeg_skip_scanlines(&di, JDIMENSION(h / 2 - 256));
    for (int y = 0; y < 512; y++) {
        // The rows cycle through 64 slots of the first plane, three pitches apart, so 192 plane
        // lines are enough for all 512 rows.
        JSAMPROW row = b->plane[0].data() + size_t(y % 64) * b->pitch[0] * 3;
        jpeg_read_scanlines(&di, &row, 1);
    }
    // The rows below the region are unread, and jpeg_finish_decompress would treat that as a fatal
    // error, so the decode is aborted instead.
    jpeg_abort_decompress(&di);
    jpeg_destroy_decompress(&di);
}


// Points to a local of main, which outlives the benchmark runs that use it.
Worker* gNoSimd = nullptr;
// Seconds per run by benchmark name. Looking up a name that never ran yields 0, which the summary
// in main uses to leave lines out.
std::map<std::string, double> gSeconds;

// Keeps its own wall-clock average beside the library's. The library may call a benchmark
// repeatedly while it searches for an iteration count; each call overwrites the entry, so the last
// one stands.
void Timed(benchmark::State& state, const std::string& name, const std::function<void()>& job) {
    auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        job();
        n++;
    }
    std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    gSeconds[name] = t.count() / double(n ? n : 1);
}

void Register(const std::string& name, std::function<void(benchmark::State&)> fn) {
    // Real time is needed because the runs without SIMD work on another thread, which the calling
    // thread's CPU time would miss.
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    // libjpeg-turbo picks SIMD per thread at first use: the main thread uses it
    // before the variable is set, the worker starts after.
    jpegfix::EncodeOptions o;
    o.width = 4000;
    o.height = 3000;
    o.quality = 90;
    jpegfix::TranscodeOptions prog;
    prog.simpleProgression = true;
    const std::vector<uint8_t> progressive = jpegfix::Transcode(jpegfix::Encode(o), prog);
    const std::vector<uint8_t> photo422 = ReadFile(std::string(kPhotos) + "baboon.jpg");
    const std::vector<uint8_t> photo420 = ReadFile(std::string(kPhotos) + "aloeL.jpg");
    // Checked before Upscaled, where libjpeg would end the process on empty input.
    if (photo422.empty() || photo420.empty()) {
        std::fprintf(stderr, "opencv-doc's example photos are missing under %s\n", kPhotos);
        return 1;
    }
    const std::vector<uint8_t> photo12 = Upscaled(photo420, 4000, 3000, 90);
    std::vector<Case> cases = {{"progressive_12mp/1", progressive, 1}, {"progressive_12mp/8", progressive, 8},
                               {"photo_422/1", photo422, 1},           {"photo_422/4", photo422, 4},
                               {"photo_420/1", photo420, 1},           {"photo_420/4", photo420, 4},
                               {"photo_12mp/1", photo12, 1},           {"photo_12mp/4", photo12, 4}};
    {
        Buffers b = MakeBuffers(photo12, 1);
        DecodePeer(photo12, 1, &b);
        RegionPeer(photo12, 4000, 3000, &b);
    }
    setenv("JSIMD_FORCENONE", "1", 1);
    Worker worker;
    gNoSimd = &worker;
    // The lambdas hold references to the elements of cases, so the vector must not change after
    // this loop.
    for (const Case& c : cases) {
        Register("ours/" + c.name, [&c](benchmark::State& st) {
            Buffers b = MakeBuffers(c.file, c.denom);
            Timed(st, "ours/" + c.name, [&] { DecodeOurs(c.file, c.denom, &b); });
        });
        Register("turbo_simd/" + c.name, [&c](benchmark::State& st) {
            Buffers b = MakeBuffers(c.file, c.denom);
            Timed(st, "turbo_simd/" + c.name, [&] { DecodePeer(c.file, c.denom, &b); });
        });
        Register("turbo_nosimd/" + c.name, [&c](benchmark::State& st) {
            Buffers b = MakeBuffers(c.file, c.denom);
            // The hand-over to the worker lies inside the timed job and counts in its figure.
            Timed(st, "turbo_nosimd/" + c.name, [&] { gNoSimd->Run([&] { DecodePeer(c.file, c.denom, &b); }); });
        });
    }
    // The region: the index made once by the index-building pass.
    const Region region = CentreRegion(4000, 3000);
    std::vector<uint8_t> index;
    {
        MStream s = MStreamOpenFromMemoryBlock(const_cast<uint8_t*>(photo12.data()), MUInt32(photo12.size()));
        OVXJPG_DECPARAM p{};
        p.stream = s;
        p.indexInterval = 16;
        OVXJPG_DECODER d;
        if (ovxJpgDecoderCreate(&d, &p) == 0) {
            MInt32 v;
            OVXJPG_INDEXBLOCK ib{};
            // The index is built first and then fetched; v is just a place for the first result.
            // The bytes are copied while the decoder still exists, so the vector does not depend
            // on its memory.
            if (ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_BUILDINDEX, &v, 4) == 0 &&
                ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_INDEX, &ib, sizeof ib) == 0)
                index.assign(static_cast<uint8_t*>(ib.block), static_cast<uint8_t*>(ib.block) + ib.size);
            ovxJpgDecoderDestroy(d);
        }
        MStreamClose(s);
    }
    Register("ours/region_index", [&](benchmark::State& st) {
        // Buffers for 1/4 scale are enough here: 1068 x 822 holds the region's 512 x 528 luma
        // samples.
        Buffers b = MakeBuffers(photo12, 4);
        Timed(st, "ours/region_index", [&] { RegionOurs(photo12, &index, region, &b); });
    });
    Register("ours/region_scanstart", [&](benchmark::State& st) {
        Buffers b = MakeBuffers(photo12, 4);
        Timed(st, "ours/region_scanstart", [&] { RegionOurs(photo12, nullptr, region, &b); });
    });
    Register("turbo_simd/region_crop_skip", [&](benchmark::State& st) {
        Buffers b = MakeBuffers(photo12, 4);
        Timed(st, "turbo_simd/region_crop_skip", [&] { RegionPeer(photo12, 4000, 3000, &b); });
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nindex block: %zu bytes (interval 16)\n", index.size());
    for (const Case& c : cases) {
        const double ours = gSeconds["ours/" + c.name], simd = gSeconds["turbo_simd/" + c.name],
                     plain = gSeconds["turbo_nosimd/" + c.name];
        // Skips cases that a benchmark filter left out, whose times are 0, and so avoids dividing
        // by zero.
        if (ours <= 0 || simd <= 0 || plain <= 0) continue;
        const char* goal = c.name == "progressive_12mp/1"   ? "goal <= 1.0 without SIMD, <= 1.5 with"
                           : c.name == "progressive_12mp/8" ? "goal <= 0.25 with SIMD"
                                                            : "goal <= 1.0 with SIMD";
        std::printf("%-20s ours / turbo without SIMD = %.2f, ours / turbo with SIMD = %.2f (%s)\n", c.name.c_str(),
                    ours / plain, ours / simd, goal);
    }
    // Below 1, a ratio means ours took less time.
    const double ri = gSeconds["ours/region_index"], rs = gSeconds["ours/region_scanstart"],
                 rt = gSeconds["turbo_simd/region_crop_skip"];
    if (ri > 0 && rt > 0)
        std::printf("region 512 x 512: ours with index / turbo crop+skip = %.2f (goal <= 0.2); from the scan start "
                    "%.2f\n",
                    ri / rt, rs / rt);
    benchmark::Shutdown();
    return 0;
}
