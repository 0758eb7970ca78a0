// Every output of the codec held to a table of hashes: decoded samples (every
// committed file and decoder seed at 1, 1/2, 1/4 and 1/8, in one call and in
// bands, and their coefficients), encoded files of generated photo-like
// images in every input layout, quality, quantisation mode and band size,
// their previews and indexes, files re-coded from a decoder, and the samples
// of the encoded files at every scale. The table (data/output_hashes.txt)
// was taken from the code before its speed work: a change that moves one
// output byte anywhere, on any processor path, fails here. Set
// ZK_JPEG_HASHES_OUT to a path to write the table the code gives now.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg/cjpeg_api.h"
#include "jpeg/djpeg_api.h"
#include "tests/jpeg/cjpeg_test_util.h"
#include "tests/jpeg/djpeg_testutil.h"

namespace {

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
    }
    void Add32(uint32_t v) { Add(&v, 4); }
    std::string Hex() const {
        char s[17];
        std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
        return s;
    }
};

std::string HashOf(const djtest::Image& img) {
    Fnv f;
    f.Add32(img.result);
    f.Add32(static_cast<uint32_t>(img.components));
    for (int c = 0; c < img.components; c++) {
        f.Add32(static_cast<uint32_t>(img.width[c]));
        f.Add32(static_cast<uint32_t>(img.height[c]));
        f.Add(img.plane[c].data(), img.plane[c].size());
    }
    return f.Hex();
}

std::string HashOf(const std::vector<uint8_t>& bytes, uint32_t result = 0) {
    Fnv f;
    f.Add32(result);
    f.Add(bytes.data(), bytes.size());
    return f.Hex();
}

using Table = std::map<std::string, std::string>;

// Samples at every scale, in one call and in bands of one MCU row, and (for
// well-formed files, which the test's own small parser can read) the
// coefficients of every MCU.
void DecodeCases(const std::string& name, const std::vector<uint8_t>& file, bool wellFormed, Table* t) {
    for (int denom : {1, 2, 4, 8}) {
        (*t)[name + "/1:" + std::to_string(denom)] = HashOf(djtest::Decode(file, denom));
        if (denom == 1 || denom == 8)
            (*t)[name + "/1:" + std::to_string(denom) + "/bands"] = HashOf(djtest::Decode(file, denom, 1));
    }
    if (!wellFormed) return;
    OVXJPG_ERR e = 0;
    const djtest::Frame fr = djtest::ParseFrame(file);
    if (fr.components > 0 && fr.mcusPerRow > 0) {
        const auto coef = djtest::ReadAllCoefficients(file, &e);
        Fnv f;
        f.Add32(e);
        f.Add(coef.data(), coef.size() * sizeof(coef[0]));
        (*t)[name + "/coefficients"] = f.Hex();
    }
}

struct EncodeCase {
    int format, sampling, w, h, quality, mode, band, restart;
    int preview = 0;  // preview divisor, 0 none
    int index = 0;    // index interval, 0 none
};

std::string Describe(const EncodeCase& c) {
    std::ostringstream s;
    s << "enc/f" << c.format << "s" << c.sampling << "/" << c.w << "x" << c.h << "/q" << c.quality << "m" << c.mode
      << "/b" << c.band << "r" << c.restart;
    if (c.preview) s << "/pv" << c.preview;
    if (c.index) s << "/ix" << c.index;
    return s.str();
}

// The input of a format: planar planes, or one packed plane of bytes.
struct Input {
    cjt::Planes planes;
    std::vector<uint8_t> packed;
    MUInt8* p[3] = {nullptr, nullptr, nullptr};
    MInt32 s[3] = {0, 0, 0};
};

Input MakeInput(int format, int w, int h) {
    Input in;
    if (format <= 4 || format == 21 || format == 22) {
        in.planes = cjt::MakePlanes(format, w, h, 5);
        for (int c = 0; c < 3; c++) {
            in.p[c] = in.planes.p[c];
            in.s[c] = in.planes.s[c];
        }
        return in;
    }
    // bytes of photo-like content in the layout's own places
    int pitch = 0;
    if (format >= 7 && format <= 10) pitch = 4 * ((w + 1) / 2);
    if (format >= 11 && format <= 14) pitch = 2 * w;
    if (format == 15 || format == 16) pitch = 3 * w;
    if (format == 23) pitch = 2 * w;
    if (format == 5) pitch = w;
    const int planes = format == 5 ? 3 : 1;
    in.packed.resize(static_cast<size_t>(pitch) * h * planes);
    for (int k = 0; k < planes; k++)
        for (int y = 0; y < h; y++)
            for (int x = 0; x < pitch; x++)
                in.packed[(static_cast<size_t>(k) * h + y) * pitch + x] = cjt::Sample(k + x % 3, x, y, 9);
    for (int k = 0; k < planes; k++) {
        in.p[k] = in.packed.data() + static_cast<size_t>(k) * h * pitch;
        in.s[k] = pitch;
    }
    return in;
}

void EncodeOne(const EncodeCase& c, Table* t, std::vector<uint8_t>* file) {
    Input in = MakeInput(c.format, c.w, c.h);
    cjt::VecStream vs;
    OVXJPG_ENCPARAM prm = cjt::VecParams(&vs, c.w, c.h, c.format);
    prm.sampling = c.sampling;
    OVXJPG_ENCODER enc = nullptr;
    MUInt32 r = ovxJpgEncoderCreate(&enc, &prm);
    std::vector<uint8_t> pv[3];
    MInt32 pvPitch[3] = {0, 0, 0};
    if (!r) {
        MInt32 v = c.mode;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
        v = c.quality;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4);
        if (c.restart) ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_RESTART, const_cast<int*>(&c.restart), 4);
        if (c.index) ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_INDEX_INTERVAL, const_cast<int*>(&c.index), 4);
        if (c.preview) {
            v = c.preview;
            ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_SCALE, &v, 4);
            MInt32 size[2] = {0, 0};
            ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_PREVIEW_SIZE, size, 8);
            // planar previews: luma at its size, chroma by the sampling
            const int cw[5] = {2, 2, 1, 1, 1}, ch[5] = {2, 1, 2, 1, 1};
            const int planes = c.sampling == 4 ? 1 : 3;
            MUInt8* pp[3] = {nullptr, nullptr, nullptr};
            for (int k = 0; k < planes; k++) {
                const int pw = k ? size[0] / cw[c.sampling] : size[0], ph = k ? size[1] / ch[c.sampling] : size[1];
                pv[k].assign(static_cast<size_t>(pw) * ph, 0);
                pp[k] = pv[k].data();
                pvPitch[k] = pw;
            }
            OVXJPG_ENCPREVIEW pr{pp, pvPitch};
            ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_BUFFER, &pr, sizeof(pr));
        }
        const int band = c.band ? c.band : c.h;
        for (int row = 0; row < c.h && !r; row += band) {
            MInt32 f = row, n = row + band > c.h ? c.h - row : band;
            r = ovxJpgEncoderScanlines(enc, in.p, in.s, &f, &n);
        }
        if (c.index) {
            OVXJPG_ENCINDEX ix{0, nullptr};
            MUInt32 ir = ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_INDEX, &ix, sizeof(ix));
            std::vector<uint8_t> block;
            if (!ir) block.assign(static_cast<uint8_t*>(ix.block), static_cast<uint8_t*>(ix.block) + ix.size);
            (*t)[Describe(c) + "/index"] = HashOf(block, ir);
        }
        MUInt32 d = ovxJpgEncoderDestroy(enc);
        if (!r) r = d;
    }
    (*t)[Describe(c)] = HashOf(vs.data, r);
    if (c.preview) {
        Fnv f;
        for (auto& p : pv) f.Add(p.data(), p.size());
        (*t)[Describe(c) + "/preview"] = f.Hex();
    }
    *file = vs.data;
}

// Entropy data of a file re-coded through an encoder made from its decoder
// (the file's own Huffman tables, mode 1, or the typical ones, mode 0).
std::vector<uint8_t> Recode(std::vector<uint8_t> file, int mode, MUInt32* result) {
    MStream in = MStreamOpenFromMemoryBlock(file.data(), static_cast<MUInt32>(file.size()));
    OVXJPG_DECPARAM dp{};
    dp.stream = in;
    OVXJPG_DECODER dec = nullptr;
    std::vector<uint8_t> out;
    *result = ovxJpgDecoderCreate(&dec, &dp);
    std::vector<uint8_t> buf(file.size() * 2 + 4096);
    MStream os = MStreamOpenFromMemoryBlock(buf.data(), static_cast<MUInt32>(buf.size()));
    OVXJPG_ENCODER enc = nullptr;
    if (!*result) *result = ovxJpgEncoderCreateFromDecoder(&enc, dec, os, mode);
    if (!*result) {
        MInt32 mcus[2];
        ovxJpgDecoderGetProp(dec, OVXJPG_DECPROP_MCUCOUNT, mcus, 8);
        OVXJPG_READREQ pos{OVXJPG_READ_POSITION, 0, 0, 0, nullptr};
        *result = ovxJpgDecoderReadMCUs(dec, &pos);
        OVXJPG_READREQ req{0, mcus[0] * mcus[1], 0, 0, pos.output};
        if (!*result) *result = ovxJpgEncoderWriteMCUs(enc, &req);
        MInt32 n = 0;
        if (!*result) *result = ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_FINISH, &n, 4);
        if (!*result) out.assign(buf.begin(), buf.begin() + n);
    }
    if (enc) ovxJpgEncoderDestroy(enc);
    if (dec) ovxJpgDecoderDestroy(dec);
    MStreamClose(os);
    MStreamClose(in);
    return out;
}

Table Compute() {
    Table t;
    // committed files and the decoder's seeds (hostile ones included)
    std::map<std::string, std::pair<std::string, bool>> files;  // name: path, well-formed
    for (const char* dir : {"fuzz/jpeg/seeds_djpeg", "tests/jpeg/data"}) {
        const std::string path = djtest::SourcePath(dir);
        const bool fixtures = std::string(dir) == "tests/jpeg/data";
        if (!std::filesystem::is_directory(path)) continue;
        for (const auto& e : std::filesystem::directory_iterator(path))
            if (e.is_regular_file() && (!fixtures || e.path().extension() == ".jpg"))
                files[e.path().filename().string()] = {e.path().string(), fixtures};
    }
    for (const auto& [name, where] : files) {
        const auto bytes = djtest::ReadFile(where.first);
        DecodeCases("dec/" + name, bytes, where.second, &t);
        if (name.rfind("photo_", 0) == 0 || name.rfind("grey_", 0) == 0) {
            for (int mode : {0, 1}) {
                MUInt32 r = 0;
                const auto re = Recode(bytes, mode, &r);
                t["recode/" + name + "/m" + std::to_string(mode)] = HashOf(re, r);
            }
        }
    }
    // generated images through the encoder, and their decodes
    std::vector<EncodeCase> cases;
    for (int q : {50, 75, 90, 98, 100}) cases.push_back({1, 0, 1283, 961, q, 1, 0, 0});
    for (int q : {75, 98}) cases.push_back({1, 0, 1283, 961, q, 0, 0, 0});
    cases.push_back({1, 0, 1283, 961, 90, 1, 16, 0});
    cases.push_back({1, 0, 1283, 961, 85, 1, 32, 5, 0, 3});
    const struct {
        int format, sampling;
    } layouts[] = {{0, 4}, {2, 1}, {3, 2}, {4, 3}, {7, 0}, {8, 1}, {11, 2}, {14, 2}, {15, 3}, {21, 0},
                   {22, 0}, {5, 0}, {5, 3}, {16, 1}, {16, 4}, {23, 0}};
    for (const auto& l : layouts)
        for (int q : {75, 98}) cases.push_back({l.format, l.sampling, 357, 203, q, 1, 0, 0});
    for (const auto& l : layouts) cases.push_back({l.format, l.sampling, 357, 203, 90, 0, 16, 2});
    for (int pv : {1, 2, 4, 8}) {
        cases.push_back({1, 0, 357, 203, 90, 1, 16, 0, pv});
        cases.push_back({4, 3, 357, 203, 90, 1, 16, 0, pv});
        cases.push_back({0, 4, 357, 203, 90, 1, 16, 0, pv});
    }
    for (const auto& c : cases) {
        std::vector<uint8_t> file;
        EncodeOne(c, &t, &file);
        if (c.w == 1283 || (c.quality == 98 && c.mode == 1 && !c.preview))
            for (int denom : {1, 2, 4, 8}) t[Describe(c) + "/dec1:" + std::to_string(denom)] = HashOf(djtest::Decode(file, denom));
    }
    return t;
}

Table ReadTable(const std::string& path) {
    Table t;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string name, hash;
        if (s >> name >> hash) t[name] = hash;
    }
    return t;
}

}  // namespace

TEST(JpegOutputs, EveryOutputKeepsItsHash) {
    const Table got = Compute();
    if (const char* out = std::getenv("ZK_JPEG_HASHES_OUT")) {
        std::ofstream f(out);
        f << "# name hash (FNV-1a 64 of the result code and the output bytes); written by test_jpeg_outputs\n";
        for (const auto& [name, hash] : got) f << name << " " << hash << "\n";
    }
    const Table want = ReadTable(djtest::SourcePath("tests/jpeg/data/output_hashes.txt"));
    ASSERT_FALSE(want.empty()) << "no table of hashes";
    int bad = 0;
    for (const auto& [name, hash] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << name << ": no such output";
        } else if (it->second != hash && bad++ < 40) {
            ADD_FAILURE() << name << ": hash " << it->second << ", the table has " << hash;
        }
    }
    EXPECT_EQ(bad, 0) << "outputs changed";
    // A file added to the fixtures or seeds since the table was taken is
    // only noted; every generated case must be in the table.
    for (const auto& [name, hash] : got) {
        if (want.count(name)) continue;
        if (name.rfind("dec/", 0) == 0)
            std::printf("note: %s is not in the table\n", name.c_str());
        else
            ADD_FAILURE() << name << ": not in the table";
    }
}
