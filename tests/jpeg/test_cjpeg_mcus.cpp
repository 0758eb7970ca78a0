// MCU runs (ovxJpgEncoderWriteMCUs) and encoders made from an encoder or a
// decoder: sample and RGB565 runs of every shape give the row call's file,
// coefficient runs fed by the decoder's ReadMCUs and re-coded entropy data
// give the source's coefficients, the clip tables' limits, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "jpeg/cjpeg_img.h"
#include "jpeg/djpeg_api.h"
#include "tests/jpeg/cjpeg_test_util.h"
#include "tests/jpeg/djpeg_testutil.h"

using namespace cjt;

namespace {

OVXJPG_ENCODER MakeEncoder(VecStream* vs, int w, int h, int format, int restart = 0) {
    OVXJPG_ENCPARAM prm = VecParams(vs, w, h, format);
    OVXJPG_ENCODER enc = nullptr;
    EXPECT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    MInt32 v = 1;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
    v = 88;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4);
    if (restart) ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_RESTART, &restart, 4);
    return enc;
}

std::vector<uint8_t> RowEncode(MUInt8* const p[3], const MInt32 s[3], int w, int h, int format, int restart = 0) {
    VecStream vs;
    OVXJPG_ENCODER enc = MakeEncoder(&vs, w, h, format, restart);
    MInt32 f = 0, n = h;
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, p, s, &f, &n), 0u);
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    return vs.data;
}

// Runs of `lengths` MCUs each (the last takes what is left), the planes
// addressing each run's first MCU.
std::vector<uint8_t> RunEncode(MUInt8* const p[3], const MInt32 s[3], int w, int h, int format, int kind,
                               const std::vector<int>& lengths, int restart = 0) {
    VecStream vs;
    OVXJPG_ENCODER enc = MakeEncoder(&vs, w, h, format, restart);
    const int mw = format == 0 || format == 4 || format == 11 ? 8 : 16, mh = format == 0 || format == 4 || format == 2 ? 8 : 16;
    const int cols = (w + mw - 1) / mw, rows = (h + mh - 1) / mh, total = cols * rows;
    int done = 0;
    for (size_t i = 0; done < total; i++) {
        int n = i < lengths.size() ? lengths[i] : total - done;
        if (n > total - done) n = total - done;
        int col = done % cols, row = done / cols;
        MUInt8* q[3];
        for (int c = 0; c < 3; c++) {
            if (!p[c]) {
                q[c] = nullptr;
                continue;
            }
            int cx = col * mw, cy = row * mh, step = 1;
            if (c > 0 && (format == 1 || format == 2 || format == 21 || format == 22)) cx /= 2;
            if (c > 0 && (format == 1 || format == 3 || format == 21 || format == 22)) cy /= 2;
            if (format == 23 || format == 7 || format == 11) step = 2;
            if (format == 21 && c > 0) step = 2;
            q[c] = p[c] + static_cast<ptrdiff_t>(cy) * s[c] + static_cast<ptrdiff_t>(cx) * step;
        }
        MInt32 pitches[3] = {s[0], s[1], s[2]};
        OVXJPG_READOUT out{q, pitches};
        OVXJPG_READREQ req{kind, n, col, row, &out};
        EXPECT_EQ(ovxJpgEncoderWriteMCUs(enc, &req), 0u) << "run at " << col << "," << row;
        done += n;
    }
    MInt32 bytes = 0;
    EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_FINISH, &bytes, 4), 0u);
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    return vs.data;
}

}  // namespace

TEST(CjpegMcus, SampleRunsGiveTheRowCallsFile) {
    struct Case {
        int format, w, h;
        std::vector<int> lengths;
        int restart;
    } cases[] = {
        {1, 64, 48, {4, 4, 4}, 0},           // per MCU row
        {1, 64, 48, {1, 1, 1, 1, 1}, 0},     // single MCUs
        {1, 70, 41, {2, 3, 7, 1}, 3},        // from mid-row, wrapping, edges, restarts
        {0, 35, 19, {5, 9}, 0},              {2, 33, 17, {3, 2}, 2},
        {4, 17, 17, {7}, 0},                 {21, 40, 40, {1, 5}, 0},
    };
    for (const auto& c : cases) {
        auto pl = MakePlanes(c.format, c.w, c.h, 8);
        auto ref = RowEncode(pl.p, pl.s, c.w, c.h, c.format, c.restart);
        EXPECT_EQ(RunEncode(pl.p, pl.s, c.w, c.h, c.format, 2, c.lengths, c.restart), ref)
            << c.format << " " << c.w << "x" << c.h;
    }
}

TEST(CjpegMcus, PackedRunsGiveTheRowCallsFile) {
    // packed 4:2:2 coded as 4:2:0 (format 7) and line-interleaved (11), odd
    // sizes; a row of 0 below the image shows any read past it
    struct Case {
        int format, w, h;
        std::vector<int> lengths;
    } cases[] = {
        {7, 37, 29, {2, 3, 1}},
        {11, 37, 29, {2, 3, 1}},
        // a run in the last MCU row, which holds no Cr row: the last Cr row
        // above is repeated
        {11, 8, 17, {1, 1}},
        {11, 19, 33, {3, 3, 1, 2}},
    };
    for (const auto& c : cases) {
        const int w = c.w, h = c.h, pitch = c.format == 7 ? 4 * ((w + 1) / 2) : 2 * w;
        std::vector<uint8_t> img(static_cast<size_t>(pitch) * (h + 1), 0);
        for (size_t i = 0; i < static_cast<size_t>(pitch) * h; i++)
            img[i] = static_cast<uint8_t>(128 + (Hash(static_cast<uint32_t>(i)) % 64));
        MUInt8* p[3] = {img.data(), nullptr, nullptr};
        MInt32 s[3] = {pitch, 0, 0};
        auto ref = RowEncode(p, s, w, h, c.format);
        EXPECT_EQ(RunEncode(p, s, w, h, c.format, 2, c.lengths), ref) << c.format << " " << w << "x" << h;
    }
}

TEST(CjpegMcus, Rgb565RunsGiveTheRowCallsFile) {
    const int w = 37, h = 29;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i < img.size(); i++) img[i] = static_cast<uint8_t>(Hash(static_cast<uint32_t>(i)));
    MUInt8* p[3] = {img.data(), nullptr, nullptr};
    MInt32 s[3] = {2 * w, 0, 0};
    auto ref = RowEncode(p, s, w, h, 23);
    EXPECT_EQ(RunEncode(p, s, w, h, 23, 3, {1, 2, 2}), ref);
}

TEST(CjpegMcus, Refusals) {
    auto pl = MakePlanes(1, 32, 32);
    VecStream vs;
    OVXJPG_ENCODER enc = MakeEncoder(&vs, 32, 32, 1);
    MInt32 pitches[3] = {pl.s[0], pl.s[1], pl.s[2]};
    OVXJPG_READOUT out{pl.p, pitches};
    struct Case {
        int kind, count, col, row;
        MUInt32 code;
    } cases[] = {
        {2, 5, 0, 0, OVXJPG_ERR_PARAM},        // past the last of 4 MCUs
        {2, 1, 2, 0, OVXJPG_ERR_PARAM},        // no such column
        {2, -1, 0, 0, OVXJPG_ERR_PARAM},
        {2, 1, 1, 0, OVXJPG_ERR_STREAM},       // not the current position
        {4, 1, 0, 0, OVXJPG_ERR_UNSUPPORTED},  // no such kind
        {3, 1, 0, 0, OVXJPG_ERR_UNSUPPORTED},  // RGB565 runs need format 23
    };
    for (const auto& c : cases) {
        OVXJPG_READREQ req{c.kind, c.count, c.col, c.row, &out};
        EXPECT_EQ(ovxJpgEncoderWriteMCUs(enc, &req), c.code) << c.kind << " " << c.count << " " << c.col;
    }
    EXPECT_EQ(ovxJpgEncoderWriteMCUs(enc, nullptr), OVXJPG_ERR_PARAM);
    EXPECT_EQ(ovxJpgEncoderWriteMCUs(nullptr, &out), OVXJPG_ERR_PARAM);
    ovxJpgEncoderDestroy(enc);
    // packed formats other than 7 and 11 have no sample runs
    VecStream v2;
    OVXJPG_ENCODER e2 = MakeEncoder(&v2, 32, 32, 8);
    OVXJPG_READREQ req{2, 1, 0, 0, &out};
    EXPECT_EQ(ovxJpgEncoderWriteMCUs(e2, &req), OVXJPG_ERR_UNSUPPORTED);
    ovxJpgEncoderDestroy(e2);
}

TEST(CjpegMcus, EncoderFromAnEncoderWritesTheSameFile) {
    struct Case {
        int format, sampling;  // sampling set on the source with 0x2009, -1: none
        int planes;            // the planar format whose planes hold the input
    } cases[] = {{1, -1, 1}, {1, 3, 4}, {4, 0, 1}, {2, 2, 3}};
    for (const auto& c : cases) {
        auto pl = MakePlanes(c.planes, 45, 37, 2);
        for (int mode : {0, 1}) {
            VecStream a, b;
            OVXJPG_ENCODER src = MakeEncoder(&a, 45, 37, c.format, 3);
            MInt32 v = c.sampling;
            if (v >= 0) {
                ASSERT_EQ(ovxJpgEncoderSetProp(src, OVXJPG_ENCPROP_SAMPLING, &v, 4), 0u);
            }
            OVXJPG_ENCODER copy = nullptr;
            ASSERT_EQ(ovxJpgEncoderCreateFromEncoder(&copy, src, &b, mode), 0u);
            for (OVXJPG_ENCODER e : {src, copy}) {
                MInt32 f = 0, n = 37;
                ASSERT_EQ(ovxJpgEncoderScanlines(e, pl.p, pl.s, &f, &n), 0u);
                ASSERT_EQ(ovxJpgEncoderDestroy(e), 0u);
            }
            EXPECT_FALSE(a.data.empty());
            EXPECT_EQ(a.data, b.data) << c.format << " sampling " << c.sampling << " mode " << mode;
        }
    }
    OVXJPG_ENCODER out = reinterpret_cast<OVXJPG_ENCODER>(1);
    VecStream vs;
    EXPECT_EQ(ovxJpgEncoderCreateFromEncoder(&out, nullptr, &vs, 0), OVXJPG_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
}

namespace {

// A coefficient-input file (format 6) of the given grey blocks.
std::vector<uint8_t> CoefFile(std::vector<MInt16> coefs, int w, int h) {
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, w, h, 6);
    prm.sampling = 4;
    OVXJPG_ENCODER enc;
    EXPECT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    MUInt8* p[3] = {reinterpret_cast<MUInt8*>(coefs.data()), nullptr, nullptr};
    MInt32 s[3] = {static_cast<MInt32>(2 * 64 * ((w + 7) / 8)), 0, 0};
    MInt32 f = 0, n = h;
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, p, s, &f, &n), 0u);
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    return vs.data;
}

struct Transcoded {
    MUInt32 create = 0, write = 0;
    std::vector<uint8_t> bytes;
};

// Re-codes a file's entropy data through an encoder made from its decoder.
Transcoded Transcode(std::vector<uint8_t> file, int mode) {
    Transcoded t;
    MStream in = MStreamOpenFromMemoryBlock(file.data(), static_cast<MUInt32>(file.size()));
    OVXJPG_DECPARAM dp{};
    dp.stream = in;
    OVXJPG_DECODER dec = nullptr;
    EXPECT_EQ(ovxJpgDecoderCreate(&dec, &dp), 0u);
    std::vector<uint8_t> buf(file.size() * 2 + 4096);
    MStream out = MStreamOpenFromMemoryBlock(buf.data(), static_cast<MUInt32>(buf.size()));
    OVXJPG_ENCODER enc = nullptr;
    t.create = ovxJpgEncoderCreateFromDecoder(&enc, dec, out, mode);
    if (!t.create) {
        MInt32 mcus[2];
        ovxJpgDecoderGetProp(dec, OVXJPG_DECPROP_MCUCOUNT, mcus, 8);
        OVXJPG_READREQ pos{OVXJPG_READ_POSITION, 0, 0, 0, nullptr};
        EXPECT_EQ(ovxJpgDecoderReadMCUs(dec, &pos), 0u);
        OVXJPG_READREQ req{0, mcus[0] * mcus[1], 0, 0, pos.output};
        t.write = ovxJpgEncoderWriteMCUs(enc, &req);
        MInt32 n = 0;
        if (!t.write) {
            EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_FINISH, &n, 4), 0u);
            t.bytes.assign(buf.begin(), buf.begin() + n);
        }
        ovxJpgEncoderDestroy(enc);
    }
    ovxJpgDecoderDestroy(dec);
    MStreamClose(out);
    MStreamClose(in);
    return t;
}

}  // namespace

TEST(CjpegMcus, ClipTablesCodeShortRunsOnly) {
    // grey 16 x 8: block 0 dense at the start, block 1 as the case says
    struct Case {
        const char* name;
        int zeros;  // zeros before a non-zero AC in block 1
        MUInt32 code;
    } cases[] = {{"runs up to 3", 3, 0}, {"a run of 4", 4, OVXJPG_ERR_HUFFMAN}, {"a run of 16", 16, OVXJPG_ERR_HUFFMAN}};
    for (const auto& c : cases) {
        std::vector<MInt16> coefs(128, 0);
        for (int k = 0; k < 6; k++) coefs[jpg_natural_order[k]] = static_cast<MInt16>(10 - k);
        coefs[64] = -40;
        coefs[64 + jpg_natural_order[1 + c.zeros]] = 3;
        auto src = CoefFile(coefs, 16, 8);
        auto t = Transcode(src, 2);
        ASSERT_EQ(t.create, 0u) << c.name;
        EXPECT_EQ(t.write, c.code) << c.name;
        if (c.code) continue;
        // the clip file decodes to the source's coefficients: re-coded from it
        // with the typical tables it gives the source back
        auto back = Transcode(t.bytes, 0);
        ASSERT_EQ(back.write, 0u);
        EXPECT_EQ(ScanData(back.bytes), ScanData(src)) << c.name;
    }
}

TEST(CjpegMcus, StreamRunsGiveTheSourcesSamples) {
    auto data = [](const char* name) { return djtest::ReadFile(djtest::SourcePath(std::string("tests/jpeg/data/") + name)); };
    // Cb and Cr swapped in the frame header: the scan names Y, then the
    // frame's third component, then its second (restart interval 2)
    auto swapped = data("photo_420_96x64_rst2.jpg");
    const long sof = FindSegment(swapped, 0xC0);
    ASSERT_GT(sof, 0);
    ASSERT_EQ(swapped[sof + 9], 3);
    std::swap_ranges(swapped.begin() + sof + 13, swapped.begin() + sof + 16, swapped.begin() + sof + 16);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"in frame order", data("photo_420_33x35.jpg")},
        {"scan order Y Cr Cb", swapped},
        // scan order Cb Y Cr, its data cut short: the block the data ends in
        // and all after it decode grey, and are re-coded so
        {"scan order Cb Y Cr, cut short", data("scan_order_cb_y_cr_33x35.jpg")},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.name;
        const auto ref = djtest::Decode(c.file, 1);
        ASSERT_EQ(ref.result, 0u) << c.name;
        for (int mode : {0, 1}) {
            auto t = Transcode(c.file, mode);
            ASSERT_EQ(t.create, 0u) << c.name;
            ASSERT_EQ(t.write, 0u) << c.name;
            const auto got = djtest::Decode(t.bytes, 1);
            ASSERT_EQ(got.result, 0u) << c.name;
            ASSERT_EQ(got.components, 3) << c.name;
            for (int k = 0; k < 3; k++) EXPECT_EQ(got.plane[k], ref.plane[k]) << c.name << " mode " << mode << " comp " << k;
        }
    }
}

namespace {

// Patches a file's header bytes and asks for an encoder from its decoder.
MUInt32 FromDecoderOf(std::vector<uint8_t> file, int mode, OVXJPG_DECPARAM base = {}) {
    MStream in = MStreamOpenFromMemoryBlock(file.data(), static_cast<MUInt32>(file.size()));
    OVXJPG_DECPARAM dp = base;
    dp.stream = in;
    OVXJPG_DECODER dec = nullptr;
    MUInt32 r = ovxJpgDecoderCreate(&dec, &dp);
    EXPECT_EQ(r, 0u);
    std::vector<uint8_t> buf(file.size() + 4096);
    MStream out = MStreamOpenFromMemoryBlock(buf.data(), static_cast<MUInt32>(buf.size()));
    OVXJPG_ENCODER enc = reinterpret_cast<OVXJPG_ENCODER>(1);
    if (!r) {
        r = ovxJpgEncoderCreateFromDecoder(&enc, dec, out, mode);
        if (r) {
            EXPECT_EQ(enc, nullptr);
        } else {
            ovxJpgEncoderDestroy(enc);
        }
        ovxJpgDecoderDestroy(dec);
    }
    MStreamClose(out);
    MStreamClose(in);
    return r;
}

}  // namespace

TEST(CjpegMcus, EncoderFromDecoderRefusals) {
    auto pl = MakePlanes(1, 32, 32, 4);
    VecStream vs;
    OVXJPG_ENCODER e = MakeEncoder(&vs, 32, 32, 1);
    MInt32 f = 0, n = 32;
    ASSERT_EQ(ovxJpgEncoderScanlines(e, pl.p, pl.s, &f, &n), 0u);
    ASSERT_EQ(ovxJpgEncoderDestroy(e), 0u);
    const std::vector<uint8_t> file = vs.data;
    ASSERT_EQ(FromDecoderOf(file, 1), 0u);
    const long sof = FindSegment(file, 0xC0), sos = FindSegment(file, 0xDA);
    // 2x1 chroma under 2x1 luma: typed 4:2:2 with 6 blocks, no layout row
    auto wide = file;
    wide[sof + 11] = 0x21;
    wide[sof + 14] = 0x21;
    wide[sof + 17] = 0x21;
    EXPECT_EQ(FromDecoderOf(wide, 1), OVXJPG_ERR_UNSUPPORTED);
    // two components (SOF and SOS without the third)
    auto two = file;
    two.erase(two.begin() + sos + 9, two.begin() + sos + 11);
    two[sos + 3] = 10;
    two[sos + 4] = 2;
    two.erase(two.begin() + sof + 16, two.begin() + sof + 19);
    two[sof + 3] = 14;
    two[sof + 9] = 2;
    EXPECT_EQ(FromDecoderOf(two, 1), OVXJPG_ERR_UNSUPPORTED);
    // a DC table naming symbol 12: the file's own tables cannot be built
    long dht = FindSegment(file, 0xC4);
    ASSERT_GT(dht, 0);
    auto dc12 = file;
    dc12[dht + 5 + 16 + 11] = 12;  // the last of the 12 DC symbols
    EXPECT_EQ(FromDecoderOf(dc12, 1), OVXJPG_ERR_PARAM);
    EXPECT_EQ(FromDecoderOf(dc12, 0), 0u);  // the typical tables need none of the file's
    // Huffman tables 2 and 3 (an extended-sequential file may use them)
    // cannot be named in a baseline frame
    auto t23 = file;
    t23[sof + 1] = 0xC1;
    for (size_t i = 2; i + 4 < t23.size() && t23[i] == 0xFF && t23[i + 1] != 0xDA;) {
        size_t len = (t23[i + 2] << 8) | t23[i + 3];
        if (t23[i + 1] == 0xC4) t23[i + 4] = static_cast<uint8_t>(t23[i + 4] + 2);
        i += 2 + len;
    }
    for (int c = 0; c < 3; c++) t23[sos + 6 + 2 * c] = static_cast<uint8_t>(t23[sos + 6 + 2 * c] + 0x22);
    EXPECT_EQ(FromDecoderOf(t23, 1), OVXJPG_ERR_UNSUPPORTED);
    EXPECT_EQ(FromDecoderOf(t23, 0), 0u);
    EXPECT_EQ(ovxJpgEncoderCreateFromDecoder(nullptr, nullptr, nullptr, 1), OVXJPG_ERR_PARAM);
}

TEST(CjpegMcus, CopiesPassTheSourcesUserWord) {
    struct Pool {
        int calls = 0;
    } pool;
    auto al = [](MUInt32 size, MHandle u) -> void* {
        Pool* p = static_cast<Pool*>(u);
        p->calls++;
        return std::malloc(size);
    };
    auto fr = [](void* b, MHandle u) {
        if (!u) std::abort();
        std::free(b);
    };
    auto pl = MakePlanes(1, 32, 32, 4);
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 32, 32, 1);
    prm.allocProc = al;
    prm.freeProc = fr;
    prm.user = &pool;
    OVXJPG_ENCODER src;
    ASSERT_EQ(ovxJpgEncoderCreate(&src, &prm), 0u);
    int before = pool.calls;
    VecStream v2;
    OVXJPG_ENCODER copy = nullptr;
    ASSERT_EQ(ovxJpgEncoderCreateFromEncoder(&copy, src, &v2, 0), 0u);
    EXPECT_GT(pool.calls, before);
    ovxJpgEncoderDestroy(copy);
    MInt32 f = 0, n = 32;
    ASSERT_EQ(ovxJpgEncoderScanlines(src, pl.p, pl.s, &f, &n), 0u);
    ASSERT_EQ(ovxJpgEncoderDestroy(src), 0u);
    OVXJPG_DECPARAM dp{};
    dp.user = &pool;
    dp.alloc = al;
    dp.free = fr;
    before = pool.calls;
    EXPECT_EQ(FromDecoderOf(vs.data, 1, dp), 0u);
    EXPECT_GT(pool.calls, before + 1);  // the decoder's blocks and the encoder's
}

TEST(CjpegMcus, StreamRunsRefuseAnotherFrame) {
    auto pl = MakePlanes(1, 32, 32, 4);
    auto other = MakePlanes(1, 48, 32, 4);
    std::vector<uint8_t> a, b;
    for (auto* p : {&pl, &other}) {
        VecStream vs;
        OVXJPG_ENCODER e = MakeEncoder(&vs, p->w, p->h, 1);
        MInt32 f = 0, n = p->h;
        ovxJpgEncoderScanlines(e, p->p, p->s, &f, &n);
        ovxJpgEncoderDestroy(e);
        (p == &pl ? a : b) = vs.data;
    }
    MStream ma = MStreamOpenFromMemoryBlock(a.data(), static_cast<MUInt32>(a.size()));
    MStream mb = MStreamOpenFromMemoryBlock(b.data(), static_cast<MUInt32>(b.size()));
    OVXJPG_DECPARAM pa{}, pb{};
    pa.stream = ma;
    pb.stream = mb;
    OVXJPG_DECODER da = nullptr, db = nullptr;
    ASSERT_EQ(ovxJpgDecoderCreate(&da, &pa), 0u);
    ASSERT_EQ(ovxJpgDecoderCreate(&db, &pb), 0u);
    std::vector<uint8_t> buf(8192);
    MStream out = MStreamOpenFromMemoryBlock(buf.data(), static_cast<MUInt32>(buf.size()));
    OVXJPG_ENCODER enc = nullptr;
    ASSERT_EQ(ovxJpgEncoderCreateFromDecoder(&enc, da, out, 1), 0u);
    OVXJPG_READREQ pos{OVXJPG_READ_POSITION, 0, 0, 0, nullptr};
    ASSERT_EQ(ovxJpgDecoderReadMCUs(db, &pos), 0u);
    OVXJPG_READREQ req{0, 1, 0, 0, pos.output};
    EXPECT_EQ(ovxJpgEncoderWriteMCUs(enc, &req), OVXJPG_ERR_UNSUPPORTED);
    // the right frame, but the decoder stands elsewhere
    OVXJPG_READREQ at{OVXJPG_READ_POSITION, 0, 1, 0, nullptr};
    ASSERT_EQ(ovxJpgDecoderReadMCUs(da, &at), 0u);
    OVXJPG_READREQ wrong{0, 1, 0, 0, at.output};
    EXPECT_EQ(ovxJpgEncoderWriteMCUs(enc, &wrong), OVXJPG_ERR_STREAM);
    ovxJpgEncoderDestroy(enc);
    ovxJpgDecoderDestroy(da);
    ovxJpgDecoderDestroy(db);
    MStreamClose(out);
    MStreamClose(ma);
    MStreamClose(mb);
}
