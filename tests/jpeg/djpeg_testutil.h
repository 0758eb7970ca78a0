// Test helpers for the JPEG decoder: decode a file held in memory through an
// MStream at a scale, into planes sized exactly as the decoder reports, so
// that ASan sees any write outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg/djpeg_api.h"

namespace djtest {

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
            MInt32 rows = bandMcuRows * mcu[1];
            MUInt8* bp[3] = {nullptr, nullptr, nullptr};
            const int mcuRows = done / mcu[1];
            for (int c = 0; c < n; c++) {
                const int linesPerMcuRow = (c == 0 ? mcu[1] : mcu[1] / ratio[1]) / denom;
                bp[c] = planes[c] + static_cast<size_t>(mcuRows) * linesPerMcuRow * pitches[c];
            }
            e = ovxJpgDecoderScanlines(d, bp, pitches, nullptr, &rows);
            if (rows == 0) break;
            done += rows;
        }
    }
    img.result = e;
    ovxJpgDecoderDestroy(d);
    MStreamClose(s);
    return img;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string SourcePath(const std::string& rel) {
    const char* root = std::getenv("ZK_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + rel;
}

}  // namespace djtest
