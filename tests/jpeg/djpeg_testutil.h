// Test helpers for the JPEG decoder: decode a file held in memory through an
// MStream at a scale, into planes sized exactly as the decoder reports, so
// that ASan sees any write outside them; read its coefficients; compare a
// multi-scan file with its single-scan twin.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg/djpeg_api.h"
#include "jpeg/djpeg_idct.h"
#include "jpeg/jpeg_tbl.h"

namespace djtest {

// Runs the JPEG decoder over bytes in memory and hands back its samples or quantised coefficients
// for comparison. Decode fills an Image whose planes follow the sizes the decoder reports, while
// ReadAllCoefficients lays out its buffer from ParseFrame's separate reading of the headers.
// BlockOf finds a component's block in that MCU-ordered buffer, and ExpectTwin combines all of
// these to hold a multi-scan file against its single-scan twin. Decoders and streams are opened
// and closed within one call, over a private copy of the file that outlives them.
struct Image {
    OVXJPG_ERR result = 0;
    int components = 0;
    int width[3] = {0, 0, 0};
    int height[3] = {0, 0, 0};
    std::vector<uint8_t> plane[3];
    uint8_t at(int c, int x, int y) const { return plane[c][static_cast<size_t>(y) * width[c] + x]; }
};

// Samples of component c at scale 1/denom: ceil(ceil(X Hc / Hmax) / denom).
inline void ComponentSize(OVXJPG_DECODER d, int c, int denom, int* w, int* h) {
    MInt32 size[2], ratio[2];
    ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SIZE, size, 8);
    ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_RATIO, ratio, 8);
    int64_t cw = size[0], ch = size[1];
    // Chroma is rounded up twice, first for subsampling and then for scale: width 101 with ratio 2
    // at 1/8 gives 51, then 7.
    if (c > 0) {
        cw = (size[0] + ratio[0] - 1) / ratio[0];
        ch = (size[1] + ratio[1] - 1) / ratio[1];
    }
    *w = static_cast<int>((cw + denom - 1) / denom);
    *h = static_cast<int>((ch + denom - 1) / denom);
}

// Decodes the whole image with one Scanlines call, or in bands of bandMcuRows
// MCU rows, each band's planes starting at its first line.
inline Image Decode(const std::vector<uint8_t>& file, int denom, int bandMcuRows = 0) {
    Image img;
    std::vector<uint8_t> copy(file);
    MStream s = MStreamOpenFromMemoryBlock(copy.data(), static_cast<MUInt32>(copy.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    OVXJPG_DECODER d = nullptr;
    OVXJPG_ERR e = ovxJpgDecoderCreate(&d, &p);
    if (e) {
        img.result = e;
        MStreamClose(s);
        return img;
    }
    MInt32 v = denom;
    // The size is queried after the scale is set, yet ComponentSize still divides by denom, so
    // this code relies on OVXJPG_DECPROP_SIZE staying at full scale. An error here skips both
    // decoding branches below and ends up in img.result.
    e = ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_SCALE, &v, 4);
    MInt32 n = 0, size[2], mcu[2], ratio[2];
    ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_COMPONENTS, &n, 4);
    ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SIZE, size, 8);
    ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_MCUSIZE, mcu, 8);
    ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_RATIO, ratio, 8);
    img.components = n;
    MUInt8* planes[3] = {nullptr, nullptr, nullptr};
    MInt32 pitches[3] = {0, 0, 0};
    for (int c = 0; c < n; c++) {
        ComponentSize(d, c, denom, &img.width[c], &img.height[c]);
        // The 0xA5 fill makes samples the decoder never wrote stand out from a plane of zeros.
        img.plane[c].assign(static_cast<size_t>(img.width[c]) * img.height[c], 0xA5);
        planes[c] = img.plane[c].data();
        pitches[c] = img.width[c];
    }
    if (!e && bandMcuRows <= 0) {
        MInt32 rows = size[1];
        e = ovxJpgDecoderScanlines(d, planes, pitches, nullptr, &rows);
    } else {
        int done = 0;
        while (!e && done < size[1]) {
            // rows goes in as the number of lines wanted and comes back as the number delivered,
            // both in full-scale lines even when the output is reduced.
            MInt32 rows = bandMcuRows * mcu[1];
            MUInt8* bp[3] = {nullptr, nullptr, nullptr};
            const int mcuRows = done / mcu[1];
            for (int c = 0; c < n; c++) {
                const int linesPerMcuRow = (c == 0 ? mcu[1] : mcu[1] / ratio[1]) / denom;
                bp[c] = planes[c] + static_cast<size_t>(mcuRows) * linesPerMcuRow * pitches[c];
            }
            e = ovxJpgDecoderScanlines(d, bp, pitches, nullptr, &rows);
            // Without this exit, a call that succeeds but delivers no lines would repeat for ever.
            if (rows == 0) break;
            done += rows;
        }
    }
    img.result = e;
    ovxJpgDecoderDestroy(d);
    MStreamClose(s);
    return img;
}

// Frame geometry and the quantisers of a file, read by its own small parser.
struct Frame {
    int width = 0, height = 0, components = 0, hmax = 1, vmax = 1;
    int H[3] = {1, 1, 1}, V[3] = {1, 1, 1}, Tq[3] = {0, 0, 0};
    int mcusPerRow = 0, mcuRows = 0, blocksPerMcu = 0;
    uint16_t qt[4][64] = {};
    // Index of component c's first block inside an MCU. With luma 2x2 and chroma 1x1 the results
    // are 0, 4 and 5, and passing the component count gives the total, 6.
    int firstBlock(int c) const {
        int b = 0;
        for (int i = 0; i < c; i++) b += H[i] * V[i];
        return b;
    }
    // Counts only blocks that hold image samples. For width 100 and luma factor 2 of 2 that is 13,
    // although 7 MCUs carry 14 luma blocks; the last one is padding.
    int blocksWide(int c) const { return int((int64_t(width) * H[c] + hmax - 1) / hmax + 7) / 8; }
    int blocksHigh(int c) const { return int((int64_t(height) * V[c] + vmax - 1) / vmax + 7) / 8; }
};
// Walks the segments after SOI and stops at the first SOS, so quantisers defined between later
// scans are not picked up.
inline Frame ParseFrame(const std::vector<uint8_t>& f) {
    Frame fr;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const int m = f[i + 1], len = f[i + 2] << 8 | f[i + 3];
        const uint8_t* p = &f[i + 4];
        if (m == 0xDB) {
            // One DQT segment may hold several tables, each with a precision and id byte followed
            // by 64 entries of one or two bytes, hence the steps of 65 and 129. The entries arrive
            // in zigzag order and are stored in natural order.
            for (int k = 0; k < len - 2;) {
                const int pq = p[k] >> 4, tq = p[k] & 3;
                for (int z = 0; z < 64; z++)
                    fr.qt[tq][jpg_natural_order[z]] = uint16_t(pq ? p[k + 1 + 2 * z] << 8 | p[k + 2 + 2 * z] : p[k + 1 + z]);
                k += pq ? 129 : 65;
            }
        } else if (m >= 0xC0 && m <= 0xC2) {
            fr.height = p[1] << 8 | p[2];
            fr.width = p[3] << 8 | p[4];
            fr.components = p[5];
            for (int c = 0; c < fr.components && c < 3; c++) {
                // In a single-component file an MCU is one block whatever sampling factors the
                // header states, so they are forced to 1x1.
                fr.H[c] = fr.components == 1 ? 1 : p[7 + 3 * c] >> 4;
                fr.V[c] = fr.components == 1 ? 1 : p[7 + 3 * c] & 15;
                fr.Tq[c] = p[8 + 3 * c];
                fr.hmax = std::max(fr.hmax, fr.H[c]);
                fr.vmax = std::max(fr.vmax, fr.V[c]);
            }
        } else if (m == 0xDA) {
            break;
        }
        // The segment length counts its own two bytes but not the two of the marker.
        i += 2 + len;
    }
    fr.mcusPerRow = (fr.width + 8 * fr.hmax - 1) / (8 * fr.hmax);
    fr.mcuRows = (fr.height + 8 * fr.vmax - 1) / (8 * fr.vmax);
    // Needs H and V of every component, so it has to follow the segment loop.
    fr.blocksPerMcu = fr.firstBlock(fr.components);
    return fr;
}

// Every MCU's quantised coefficients (ReadMCUs kind 1, one request per MCU
// row): MCU (x, y) at ((y * mcusPerRow + x) * blocksPerMcu) * 64.
inline std::vector<int16_t> ReadAllCoefficients(const std::vector<uint8_t>& file, OVXJPG_ERR* result) {
    const Frame fr = ParseFrame(file);
    std::vector<uint8_t> copy(file);
    MStream s = MStreamOpenFromMemoryBlock(copy.data(), static_cast<MUInt32>(copy.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    OVXJPG_DECODER d = nullptr;
    *result = ovxJpgDecoderCreate(&d, &p);
    const size_t perRow = size_t(fr.mcusPerRow) * fr.blocksPerMcu * 64;
    // The 0x5A5A fill keeps coefficients the decoder did not write from passing as zeros.
    std::vector<int16_t> all(perRow * fr.mcuRows, 0x5A5A);
    for (int r = 0; r < fr.mcuRows && *result == 0; r++) {
        // Coefficients of all components go interleaved through plane 0 as 16-bit values; the
        // other planes and the pitches stay unused.
        MUInt8* planes[3] = {reinterpret_cast<MUInt8*>(&all[perRow * r]), nullptr, nullptr};
        MInt32 pitches[3] = {0, 0, 0};
        OVXJPG_READOUT out{planes, pitches};
        OVXJPG_READREQ q{OVXJPG_READ_COEFFICIENTS, fr.mcusPerRow, 0, r, &out};
        *result = ovxJpgDecoderReadMCUs(d, &q);
    }
    if (d) ovxJpgDecoderDestroy(d);
    MStreamClose(s);
    return all;
}

// Turns a block position within a component into its place in MCU order. For 2x2 luma, block (3,
// 1) lies in MCU (1, 0) as block 1 * 2 + 1 = 3; with 6 blocks per MCU it starts at coefficient (6
// + 3) * 64 = 576.
inline const int16_t* BlockOf(const Frame& fr, const std::vector<int16_t>& all, int c, int bx, int by) {
    const int x = bx / fr.H[c], y = by / fr.V[c];
    const int b = fr.firstBlock(c) + (by % fr.V[c]) * fr.H[c] + bx % fr.H[c];
    return &all[((size_t(y) * fr.mcusPerRow + x) * fr.blocksPerMcu + b) * 64];
}

// Gives 0 both for a block with only a DC value and for an empty one.
inline int LastZigzag(const int16_t* blk) {
    int last = 0;
    for (int z = 0; z < 64; z++)
        if (blk[jpg_natural_order[z]]) last = z;
    return last;
}

// A multi-scan file against its single-scan twin: the same coefficients in
// every block inside its component (kind 1), the same samples at 1/2, 1/4 and
// 1/8, and at full scale too but for blocks whose last coefficient is at
// zigzag 1 or 2, which the sequential path transforms with its short form
// and the multi-scan output in full: those equal the full transform.
inline void ExpectTwin(const std::vector<uint8_t>& single, const std::vector<uint8_t>& multi, const std::string& what) {
    const Frame fr = ParseFrame(single);
    {
        std::vector<uint8_t> copy(multi);
        MStream st = MStreamOpenFromMemoryBlock(copy.data(), static_cast<MUInt32>(copy.size()));
        OVXJPG_DECPARAM p{};
        p.stream = st;
        // Asks for an index on purpose: creation has to write 0 back into the parameters for a
        // multi-scan file.
        p.indexInterval = 4;
        OVXJPG_DECODER d = nullptr;
        ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u) << what;
        MInt32 mode = 0;
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_MULTISCAN, &mode, 4);
        EXPECT_NE(mode, 0) << what;
        EXPECT_EQ(p.indexInterval, 0) << what << ": multi-scan files get no index";
        ovxJpgDecoderDestroy(d);
        MStreamClose(st);
    }
    OVXJPG_ERR e1, e2;
    const std::vector<int16_t> a = ReadAllCoefficients(single, &e1), b = ReadAllCoefficients(multi, &e2);
    ASSERT_EQ(e1, 0u) << what;
    ASSERT_EQ(e2, 0u) << what;
    // Padding blocks are left out because a scan of one component does not code them, so the twins
    // may differ there. The 128 bytes compared are 64 coefficients of two bytes.
    for (int c = 0; c < fr.components; c++)
        for (int by = 0; by < fr.blocksHigh(c); by++)
            for (int bx = 0; bx < fr.blocksWide(c); bx++)
                ASSERT_EQ(0, std::memcmp(BlockOf(fr, a, c, bx, by), BlockOf(fr, b, c, bx, by), 128))
                    << what << " component " << c << " block " << bx << "," << by;
    for (int denom : {2, 4, 8}) {
        Image s = Decode(single, denom), m = Decode(multi, denom);
        ASSERT_EQ(s.result, 0u) << what;
        ASSERT_EQ(m.result, 0u) << what;
        ASSERT_EQ(m.components, s.components) << what;
        for (int c = 0; c < s.components; c++)
            ASSERT_TRUE(s.plane[c] == m.plane[c]) << what << " 1/" << denom << " component " << c;
    }
    Image s = Decode(single, 1), m = Decode(multi, 1);
    ASSERT_EQ(m.result, 0u) << what;
    for (int c = 0; c < s.components; c++)
        for (int by = 0; by < fr.blocksHigh(c); by++)
            for (int bx = 0; bx < fr.blocksWide(c); bx++) {
                const int16_t* blk = BlockOf(fr, a, c, bx, by);
                const int last = LastZigzag(blk);
                uint8_t full[64];
                if (last == 1 || last == 2) {
                    int16_t k[64];
                    int32_t dq[64], scratch[64];
                    // Hands the transform a private copy, so the coefficient array stays
                    // untouched.
                    std::memcpy(k, blk, sizeof k);
                    // Quantiser and scale table are both in natural order here, so they combine
                    // index by index.
                    for (int i = 0; i < 64; i++) dq[i] = int32_t(fr.qt[fr.Tq[c]][i]) * jpg_idct_scale_tbl[0][i];
                    JpgDQIDCT8_C(full, k, 1, 8, dq, 0, 63, scratch);
                }
                // Blocks at the right and bottom edges are cut to the plane, which has no room for
                // their padding samples.
                for (int y = 8 * by; y < std::min(8 * by + 8, s.height[c]); y++)
                    for (int x = 8 * bx; x < std::min(8 * bx + 8, s.width[c]); x++) {
                        const int want = (last == 1 || last == 2) ? full[(y - 8 * by) * 8 + x - 8 * bx] : s.at(c, x, y);
                        ASSERT_EQ(m.at(c, x, y), want) << what << " 1/1 component " << c << " at " << x << "," << y;
                    }
            }
}

// A file that cannot be opened yields an empty vector, not an error.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Without ZK_SOURCE_DIR the path is taken relative to the current directory.
inline std::string SourcePath(const std::string& rel) {
    const char* root = std::getenv("ZK_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + rel;
}

}  // namespace djtest
