// JPEG decoder over arbitrary bytes: create, Scanlines over the whole image
// at each scale into planes of exactly the reported size (in bands of one MCU
// row), one pass with a tiny input buffer; then ReadMCUs of samples from a
// position the input chooses and of the first row's coefficients, seeking
// through an index block made of the input's bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "jpeg/djpeg_api.h"

namespace {

struct Planes {
    std::vector<uint8_t> p[3];
    MUInt8* ptr[3] = {nullptr, nullptr, nullptr};
    MInt32 pitch[3] = {0, 0, 0};
    MInt32 lines[3] = {0, 0, 0};
};

// Planes sized as the decoder writes them; false for frames too big to fuzz.
bool Alloc(OVXJPG_DECODER d, int denom, Planes* pl, MInt32* mcuH) {
    MInt32 size[2], ratio[2], mcu[2], n = 0;
    ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SIZE, size, 8);
    ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_RATIO, ratio, 8);
    ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_MCUSIZE, mcu, 8);
    ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_COMPONENTS, &n, 4);
    if (static_cast<int64_t>(size[0]) * size[1] > (4 << 20)) return false;
    *mcuH = mcu[1];
    for (int c = 0; c < n; c++) {
        int64_t w = c ? (size[0] + ratio[0] - 1) / ratio[0] : size[0];
        int64_t h = c ? (size[1] + ratio[1] - 1) / ratio[1] : size[1];
        pl->pitch[c] = static_cast<MInt32>((w + denom - 1) / denom);
        pl->lines[c] = static_cast<MInt32>((h + denom - 1) / denom);
        pl->p[c].assign(static_cast<size_t>(pl->pitch[c]) * pl->lines[c], 0);
        pl->ptr[c] = pl->p[c].data();
    }
    return true;
}

void DecodeAll(const uint8_t* data, size_t size, int denom, MInt32 bufferSize) {
    std::vector<uint8_t> copy(data, data + size);
    MStream s = MStreamOpenFromMemoryBlock(copy.data(), static_cast<MUInt32>(copy.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    p.bufferSize = bufferSize;
    OVXJPG_DECODER d = nullptr;
    if (ovxJpgDecoderCreate(&d, &p) == 0) {
        MInt32 v = denom, mcuH = 8, height[2];
        ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_SCALE, &v, 4);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SIZE, height, 8);
        Planes pl;
        // An index block whose positions and predictors come from the input,
        // for the seeks of the read requests below.
        MInt32 mcus[2], comps = 0;
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_MCUCOUNT, mcus, 8);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_COMPONENTS, &comps, 4);
        std::vector<uint8_t> block;
        if (denom == 1 && size > 0 && (data[size - 1] & 1)) {
            const MInt32 interval = 1 + data[size - 1] % 16;
            const int64_t n = (static_cast<int64_t>(mcus[0]) + interval - 1) / interval * mcus[1];
            const int64_t bytes = 16 + 4 * n + 2 * n * comps;
            if (bytes <= (1 << 20)) {
                block.resize(static_cast<size_t>(bytes));
                for (size_t i = 0; i < block.size(); i++) block[i] = data[size - 1 - i % size];
                const MUInt32 header[4] = {0x18100C0D, static_cast<MUInt32>(interval), static_cast<MUInt32>(n),
                                           static_cast<MUInt32>(n * comps)};
                std::memcpy(block.data(), header, 16);
                OVXJPG_INDEXBLOCK ib{static_cast<MInt32>(block.size()), block.data()};
                ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_INDEX, &ib, sizeof ib);
            }
        }
        if (Alloc(d, denom, &pl, &mcuH)) {
            MInt32 ratio[2];
            ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_RATIO, ratio, 8);
            for (MInt32 done = 0, band = 0; done < height[1]; band++) {
                MInt32 rows = mcuH;
                MUInt8* bp[3];
                for (int c = 0; c < 3; c++) {
                    MInt32 lines = (c == 0 ? mcuH : mcuH / ratio[1]) / denom;
                    bp[c] = pl.ptr[c] ? pl.ptr[c] + static_cast<size_t>(band) * lines * pl.pitch[c] : nullptr;
                }
                if (ovxJpgDecoderScanlines(d, bp, pl.pitch, nullptr, &rows) != 0 || rows == 0) break;
                done += rows;
            }
            // A run of MCUs from a position the input chooses.
            if (mcus[0] > 0 && mcus[1] > 0) {
                OVXJPG_READOUT out{pl.ptr, pl.pitch};
                MInt32 col = static_cast<MInt32>(size % static_cast<size_t>(mcus[0]));
                OVXJPG_READREQ q{OVXJPG_READ_SAMPLES, mcus[0] - col, col, mcus[1] - 1, &out};
                ovxJpgDecoderReadMCUs(d, &q);
                // Coefficients of the first MCU row (a multi-scan file rewinds every scan).
                MInt32 blocks = 0;
                ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_BLOCKS, &blocks, 4);
                std::vector<MInt16> coef(static_cast<size_t>(mcus[0]) * blocks * 64);
                MUInt8* cp[3] = {reinterpret_cast<MUInt8*>(coef.data()), nullptr, nullptr};
                MInt32 cpitch[3] = {0, 0, 0};
                OVXJPG_READOUT cout{cp, cpitch};
                OVXJPG_READREQ k{OVXJPG_READ_COEFFICIENTS, mcus[0], 0, 0, &cout};
                ovxJpgDecoderReadMCUs(d, &k);
            }
        }
        ovxJpgDecoderDestroy(d);
    }
    MStreamClose(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1 << 20)) return 0;
    for (int denom : {1, 2, 4, 8}) DecodeAll(data, size, denom, 0);
    DecodeAll(data, size, 1, static_cast<MInt32>(1 + size % 97));
    return 0;
}
