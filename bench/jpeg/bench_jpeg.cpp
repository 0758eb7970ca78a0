// The codec against libjpeg-turbo on photographs, one thread, both directions
// at qualities 75, 90 and 98: the sample burst's first frame enlarged to
// 4608 x 2592 (4:2:0), opencv-doc's aloeL enlarged to a camera's 4000 x 3000
// and coded 4:2:2 (cjpeg -sample 2x1), and three opencv-doc photographs at
// their own sizes (4:2:0). Files are made once into the build tree with
// ImageMagick and cjpeg. Decoding: ours into planes against libjpeg-turbo's
// raw_data_out (ISLOW); encoding: the planes of those files, ours in the
// system's rounding mode against libjpeg-turbo's raw_data_in (ISLOW). Ours
// and libjpeg-turbo with its SIMD run interleaved, round by round, in this
// process; libjpeg-turbo without SIMD runs in a child process started with
// JSIMD_FORCENONE=1 on the same inputs. Each figure is the median of the
// rounds; the load average is printed beside them and the ratios last.
//
//   bench_jpeg [--rounds=N] [--only=SUBSTRING] [--ours]   (--ours: ours alone, for a profiler)
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/jpeg/bench_sink.h"
#include "bench/jpeg/bench_turbo.h"
#include "jpeg/cjpeg_api.h"
#include "jpeg/djpeg_api.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* kOpencv = "/usr/share/doc/opencv-doc/examples/data/";

bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Work() { return std::string(ZK_SAMPLE_DIR) + "/jpegbench"; }

struct Source {
    std::string name, from, resize, sample;  // resize: "" keeps the size
};
const Source kSources[] = {
    {"burst", std::string(ZK_SAMPLE_DIR) + "/frame0.jpg", "4608x2592", "2x2"},
    {"camera422", std::string(kOpencv) + "aloeL.jpg", "4000x3000", "2x1"},
    {"aloeL", std::string(kOpencv) + "aloeL.jpg", "", "2x2"},
    {"building", std::string(kOpencv) + "building.jpg", "", "2x2"},
    {"baboon", std::string(kOpencv) + "baboon.jpg", "", "2x2"},
};
const int kQualities[] = {75, 90, 98};

// The file of a source at a quality, made once.
std::vector<uint8_t> MakeFile(const Source& s, int q) {
    const std::string out = Work() + "/" + s.name + "_q" + std::to_string(q) + ".jpg";
    if (!std::ifstream(out).good()) {
        const std::string size = s.resize.empty() ? "" : " -resize " + s.resize + "!";
        if (!Sh("mkdir -p '" + Work() + "' && convert-im6.q16 '" + s.from + "'" + size + " -depth 8 ppm:- | cjpeg -quality " +
                std::to_string(q) + " -sample " + s.sample + ",1x1,1x1 -outfile '" + out + ".part' && mv '" + out +
                ".part' '" + out + "'"))
            return {};
    }
    return ReadFile(out);
}

// Planar samples of a 3-component file (chroma at its own size), with room
// for the whole MCU rows the decoders write.
struct Planes {
    int w = 0, h = 0, h0 = 2, v0 = 2;
    int cw = 0, ch = 0;
    int pitch[3] = {0, 0, 0};
    std::vector<uint8_t> plane[3];
};

Planes MakePlanes(int w, int h, int h0, int v0) {
    Planes p;
    p.w = w;
    p.h = h;
    p.h0 = h0;
    p.v0 = v0;
    p.cw = (w + h0 - 1) / h0;
    p.ch = (h + v0 - 1) / v0;
    const int rows = (h + 8 * v0 - 1) / (8 * v0) * 8 * v0 + 8 * v0;
    p.pitch[0] = (w + 15) / 16 * 16 + 32;
    p.pitch[1] = p.pitch[2] = (p.cw + 15) / 16 * 16 + 32;
    p.plane[0].assign(size_t(p.pitch[0]) * rows, 0);
    for (int c = 1; c < 3; c++) p.plane[c].assign(size_t(p.pitch[c]) * (rows / v0), 0);
    return p;
}

void DecodeOurs(const std::vector<uint8_t>& file, Planes* p) {
    MStream s = MStreamOpenFromMemoryBlock(const_cast<uint8_t*>(file.data()), MUInt32(file.size()));
    OVXJPG_DECPARAM prm{};
    prm.stream = s;
    prm.bufferSize = 128 << 10;  // as the decoder component gives it
    OVXJPG_DECODER d;
    if (ovxJpgDecoderCreate(&d, &prm) == 0) {
        MUInt8* pl[3] = {p->plane[0].data(), p->plane[1].data(), p->plane[2].data()};
        MInt32 rows = p->h;
        ovxJpgDecoderScanlines(d, pl, p->pitch, nullptr, &rows);
        ovxJpgDecoderDestroy(d);
    }
    MStreamClose(s);
}

void DecodeTurbo(const std::vector<uint8_t>& file, Planes* p) {
    uint8_t* planes[3] = {p->plane[0].data(), p->plane[1].data(), p->plane[2].data()};
    jpegbench::TurboDecodeRaw(file, planes, p->pitch, p->v0);
}

using jpegbench::Sink;
using jpegbench::SinkProc;

// In bands of one MCU row, as the codec framework hands them.
size_t EncodeOurs(const Planes& p, int quality) {
    static Sink sink;
    sink.pos = 0;
    OVXJPG_ENCPARAM prm{};
    prm.stream = &sink;
    prm.width = p.w;
    prm.height = p.h;
    prm.bufferSize = 65536;
    prm.format = p.v0 == 2 ? 1 : 2;
    prm.streamProc = SinkProc;
    OVXJPG_ENCODER enc;
    if (ovxJpgEncoderCreate(&enc, &prm)) return 0;
    MInt32 v = 1;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
    v = quality;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4);
    MUInt8* pl[3] = {const_cast<uint8_t*>(p.plane[0].data()), const_cast<uint8_t*>(p.plane[1].data()),
                     const_cast<uint8_t*>(p.plane[2].data())};
    const int mh = 8 * p.v0;
    for (int row = 0; row < p.h; row += mh) {
        MInt32 first = row, count = std::min(mh, p.h - row);
        ovxJpgEncoderScanlines(enc, pl, p.pitch, &first, &count);
    }
    ovxJpgEncoderDestroy(enc);
    return sink.pos;
}

size_t EncodeTurbo(const Planes& p, int quality) {
    const uint8_t* planes[3] = {p.plane[0].data(), p.plane[1].data(), p.plane[2].data()};
    return jpegbench::TurboEncodeRaw(planes, p.pitch, p.w, p.h, p.h0, p.v0, quality);
}

struct Case {
    std::string name;  // source/q/direction
    std::vector<uint8_t> file;
    Planes planes;     // decode target, or encode input
    int quality = 0;
    bool encode = false;
    int inner = 1;     // runs per timed round (small photos)
};

std::vector<Case> MakeCases(const std::string& only) {
    std::vector<Case> cases;
    for (const Source& s : kSources)
        for (int q : kQualities) {
            for (bool enc : {false, true}) {
                Case c;
                c.name = s.name + "/q" + std::to_string(q) + (enc ? "/encode" : "/decode");
                if (!only.empty() && c.name.find(only) == std::string::npos) continue;
                c.file = MakeFile(s, q);
                if (c.file.empty()) {
                    std::fprintf(stderr, "%s: the file could not be made\n", c.name.c_str());
                    continue;
                }
                jpeg_decompress_struct di;
                jpeg_error_mgr err;
                di.err = jpeg_std_error(&err);
                jpeg_create_decompress(&di);
                jpeg_mem_src(&di, c.file.data(), static_cast<unsigned long>(c.file.size()));
                jpeg_read_header(&di, TRUE);
                c.planes = MakePlanes(int(di.image_width), int(di.image_height), di.comp_info[0].h_samp_factor,
                                      di.comp_info[0].v_samp_factor);
                jpeg_destroy_decompress(&di);
                // the encoder's input: the file's own planes
                if (enc) DecodeTurbo(c.file, &c.planes);
                c.quality = q;
                c.encode = enc;
                const double mp = double(c.planes.w) * c.planes.h / 1e6;
                c.inner = std::max(1, int(6.0 / mp));
                cases.push_back(std::move(c));
            }
        }
    return cases;
}

double Seconds(Case& c, bool ours) {
    const auto t0 = Clock::now();
    for (int i = 0; i < c.inner; i++) {
        if (c.encode)
            benchmark::DoNotOptimize(ours ? EncodeOurs(c.planes, c.quality) : EncodeTurbo(c.planes, c.quality));
        else if (ours)
            DecodeOurs(c.file, &c.planes);
        else
            DecodeTurbo(c.file, &c.planes);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / c.inner;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

std::string Load() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Figures {
    double ours = 0, simd = 0, plain = 0;
    std::string load;
};
std::map<std::string, Figures> gFigures;

// The child: libjpeg-turbo alone (JSIMD_FORCENONE=1 in its environment),
// printing "name seconds" per case.
int RunChild(std::vector<Case>& cases, int rounds) {
    for (Case& c : cases) {
        std::vector<double> t;
        for (int r = 0; r < rounds; r++) t.push_back(Seconds(c, false));
        std::printf("%s %.9f\n", c.name.c_str(), Median(t));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    std::string only;
    bool child = false, oursAlone = false;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a.rfind("--rounds=", 0) == 0)
            rounds = std::max(1, std::atoi(a.c_str() + 9));
        else if (a.rfind("--only=", 0) == 0)
            only = a.substr(7);
        else if (a == "--nosimd-child")
            child = true;
        else if (a == "--ours")
            oursAlone = true;
        else
            rest.push_back(argv[i]);
    }
    std::vector<Case> cases = MakeCases(only);
    if (child) return RunChild(cases, rounds);
    if (oursAlone) {
        for (Case& c : cases)
            for (int r = 0; r < rounds; r++) Seconds(c, true);
        return 0;
    }
    for (Case& c : cases) {
        benchmark::RegisterBenchmark(c.name.c_str(), [&c, rounds](benchmark::State& st) {
            for (auto _ : st) {
                std::vector<double> a, b;
                for (int r = 0; r < rounds; r++) {
                    a.push_back(Seconds(c, true));
                    b.push_back(Seconds(c, false));
                }
                Figures& f = gFigures[c.name];
                f.ours = Median(a);
                f.simd = Median(b);
                f.load = Load();
                st.counters["ours_ms"] = 1e3 * f.ours;
                st.counters["turbo_ms"] = 1e3 * f.simd;
                st.counters["ratio"] = f.ours / f.simd;
            }
        })->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // libjpeg-turbo without SIMD: this program again, in a child process
    std::string cmd = "JSIMD_FORCENONE=1 '" + std::string(argv[0]) + "' --nosimd-child --rounds=" + std::to_string(rounds);
    if (!only.empty()) cmd += " '--only=" + only + "'";
    const std::string loadPlain = Load();
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char name[256];
        double s;
        while (std::fscanf(p, "%255s %lf", name, &s) == 2) gFigures[name].plain = s;
        pclose(p);
    }
    std::printf("\nmedians of %d rounds, one thread; load average (1, 5, 15 min) when each was taken; "
                "libjpeg-turbo without SIMD in a child process (load at its start %s)\n",
                rounds, loadPlain.c_str());
    std::printf("%-26s %10s %10s %10s  %-16s %8s %8s\n", "case", "ours ms", "simd ms", "plain ms", "load",
                "/simd", "/plain");
    for (const Case& c : cases) {
        const Figures& f = gFigures[c.name];
        std::printf("%-26s %10.2f %10.2f %10.2f  %-16s %8.2f %8.2f\n", c.name.c_str(), 1e3 * f.ours, 1e3 * f.simd,
                    1e3 * f.plain, f.load.c_str(), f.simd > 0 ? f.ours / f.simd : 0, f.plain > 0 ? f.ours / f.plain : 0);
    }
    return 0;
}
