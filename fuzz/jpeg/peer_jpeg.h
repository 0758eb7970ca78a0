// The JPEG peer harness shared by the differential fuzz targets: a file
// decoded by libjpeg-turbo into raw ISLOW planes (any warning counts as a
// failure; the input is fed 64 bytes at a time), its quantised coefficients
// and quantisers, the same file decoded by ours into planes of the reported
// size, and the comparison of the two (every sample 0 or 1 below the peer's:
// our kernel floors where ISLOW rounds).
#pragma once

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "jpeg/djpeg_api.h"

namespace peerjpeg {

struct PeerError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] inline void PeerExit(j_common_ptr ci) { std::longjmp(reinterpret_cast<PeerError*>(ci->err)->jump, 1); }

// A warning (level -1) skips the input like an error; trace messages pass.
inline void PeerMessage(j_common_ptr ci, int level) {
    if (level < 0) PeerExit(ci);
}

// The input handed to the peer 64 bytes at a time: its sequential decoder
// then never takes the fast path, which reads a bad Huffman code as a zero
// without a warning; the careful path warns.
struct PeerSource {
    jpeg_source_mgr mgr;
    const uint8_t* data;
    size_t size, at;
};

inline void SourceInit(j_decompress_ptr) {}
inline void SourceTerm(j_decompress_ptr) {}
inline boolean SourceFill(j_decompress_ptr di) {
    PeerSource* s = reinterpret_cast<PeerSource*>(di->src);
    static const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
    if (s->at >= s->size) {
        WARNMS(di, JWRN_JPEG_EOF);
        s->mgr.next_input_byte = kEoi;
        s->mgr.bytes_in_buffer = 2;
        return TRUE;
    }
    const size_t n = s->size - s->at < 64 ? s->size - s->at : 64;
    s->mgr.next_input_byte = s->data + s->at;
    s->mgr.bytes_in_buffer = n;
    s->at += n;
    return TRUE;
}
inline void SourceSkip(j_decompress_ptr di, long count) {
    PeerSource* s = reinterpret_cast<PeerSource*>(di->src);
    while (count > static_cast<long>(s->mgr.bytes_in_buffer)) {
        count -= static_cast<long>(s->mgr.bytes_in_buffer);
        SourceFill(di);
    }
    s->mgr.next_input_byte += count;
    s->mgr.bytes_in_buffer -= static_cast<size_t>(count);
}

inline void PeerSourceSet(j_decompress_ptr di, PeerSource* s, const uint8_t* data, size_t size) {
    s->mgr.init_source = SourceInit;
    s->mgr.fill_input_buffer = SourceFill;
    s->mgr.skip_input_data = SourceSkip;
    s->mgr.resync_to_restart = jpeg_resync_to_restart;
    s->mgr.term_source = SourceTerm;
    s->mgr.bytes_in_buffer = 0;
    s->mgr.next_input_byte = nullptr;
    s->data = data;
    s->size = size;
    s->at = 0;
    di->src = &s->mgr;
}

struct Planes {
    int components = 0;
    int width[4] = {0, 0, 0, 0};
    int height[4] = {0, 0, 0, 0};
    int scaled[4] = {0, 0, 0, 0};  // the peer's DCT_scaled_size per component
    std::vector<uint8_t> plane[4];
    uint8_t at(int c, int x, int y) const { return plane[c][static_cast<size_t>(y) * width[c] + x]; }
};

struct Kind {
    bool arithmetic = false, precision8 = true, lossless = false;
    int components = 0;
    int H[4] = {0, 0, 0, 0}, V[4] = {0, 0, 0, 0};
};

// The peer's raw ISLOW decoding at 1/denom; false when it met anything to
// warn about, or the frame is too large to fuzz.
inline bool PeerDecode(const uint8_t* data, size_t size, int denom, Planes* out, Kind* kind) {
    jpeg_decompress_struct di;
    PeerError err;
    di.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = PeerExit;
    err.mgr.emit_message = PeerMessage;
    // Locals changed after setjmp are volatile or untouched before the jump.
    std::vector<std::vector<uint8_t>> buf(4);
    std::vector<std::vector<JSAMPROW>> rows(4);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&di);
        return false;
    }
    jpeg_create_decompress(&di);
    di.mem->max_memory_to_use = 256L << 20;
    PeerSource src;
    PeerSourceSet(&di, &src, data, size);
    jpeg_read_header(&di, TRUE);
    if (static_cast<int64_t>(di.image_width) * di.image_height > (4 << 20)) {
        jpeg_destroy_decompress(&di);
        return false;
    }
    kind->arithmetic = di.arith_code != 0;
    kind->precision8 = di.data_precision == 8;
    kind->components = di.num_components;
    for (int c = 0; c < di.num_components && c < 4; c++) {
        kind->H[c] = di.comp_info[c].h_samp_factor;
        kind->V[c] = di.comp_info[c].v_samp_factor;
    }
    di.raw_data_out = TRUE;
    di.do_fancy_upsampling = FALSE;
    // An incomplete progressive file: the coefficients as they are, not
    // smoothed across blocks (which ours never does).
    di.do_block_smoothing = FALSE;
    di.dct_method = JDCT_ISLOW;
    di.scale_num = 1;
    di.scale_denom = static_cast<unsigned>(denom);
    jpeg_start_decompress(&di);
    Planes& p = *out;
    p.components = di.num_components;
    if (p.components > 4) {
        jpeg_destroy_decompress(&di);
        return false;
    }
    const int mcuLines = di.max_v_samp_factor * di.min_DCT_scaled_size;
    JSAMPARRAY arrays[4];
    int lines[4];
    for (int c = 0; c < p.components; c++) {
        jpeg_component_info* ci = &di.comp_info[c];
        p.width[c] = static_cast<int>(ci->downsampled_width);
        p.height[c] = static_cast<int>(ci->downsampled_height);
        p.scaled[c] = ci->DCT_scaled_size;
        const int bw = static_cast<int>(ci->width_in_blocks) * ci->DCT_scaled_size + 16;
        lines[c] = ci->v_samp_factor * ci->DCT_scaled_size;
        buf[c].resize(static_cast<size_t>(bw) * lines[c]);
        rows[c].resize(lines[c]);
        for (int y = 0; y < lines[c]; y++) rows[c][y] = buf[c].data() + static_cast<size_t>(y) * bw;
        arrays[c] = rows[c].data();
        p.plane[c].assign(static_cast<size_t>(p.width[c]) * p.height[c], 0);
    }
    for (int mcuRow = 0; di.output_scanline < di.output_height; mcuRow++) {
        if (jpeg_read_raw_data(&di, arrays, static_cast<JDIMENSION>(mcuLines)) == 0) {
            jpeg_destroy_decompress(&di);
            return false;
        }
        for (int c = 0; c < p.components; c++)
            for (int y = 0; y < lines[c]; y++) {
                const int oy = mcuRow * lines[c] + y;
                if (oy >= p.height[c]) break;
                std::memcpy(&p.plane[c][static_cast<size_t>(oy) * p.width[c]], rows[c][y], p.width[c]);
            }
    }
    jpeg_finish_decompress(&di);
    jpeg_destroy_decompress(&di);
    return err.mgr.num_warnings == 0;
}

// Our decoding at 1/denom in one Scanlines call, into planes of exactly the
// reported size; the result code.
inline OVXJPG_ERR OursDecode(const uint8_t* data, size_t size, int denom, Planes* out) {
    std::vector<uint8_t> copy(data, data + size);
    MStream s = MStreamOpenFromMemoryBlock(copy.data(), static_cast<MUInt32>(copy.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    OVXJPG_DECODER d = nullptr;
    OVXJPG_ERR e = ovxJpgDecoderCreate(&d, &p);
    if (!e) {
        MInt32 v = denom, n = 0, sz[2], ratio[2];
        e = ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_SCALE, &v, 4);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_COMPONENTS, &n, 4);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SIZE, sz, 8);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_RATIO, ratio, 8);
        out->components = n;
        MUInt8* planes[3] = {nullptr, nullptr, nullptr};
        MInt32 pitches[3] = {0, 0, 0};
        for (int c = 0; c < n && c < 3; c++) {
            const int64_t cw = c ? (sz[0] + ratio[0] - 1) / ratio[0] : sz[0];
            const int64_t ch = c ? (sz[1] + ratio[1] - 1) / ratio[1] : sz[1];
            out->width[c] = static_cast<int>((cw + denom - 1) / denom);
            out->height[c] = static_cast<int>((ch + denom - 1) / denom);
            out->plane[c].assign(static_cast<size_t>(out->width[c]) * out->height[c], 0xA5);
            planes[c] = out->plane[c].data();
            pitches[c] = out->width[c];
        }
        MInt32 rows = sz[1];
        if (!e) e = ovxJpgDecoderScanlines(d, planes, pitches, nullptr, &rows);
        if (!e && rows != sz[1]) e = 1;
        ovxJpgDecoderDestroy(d);
    }
    MStreamClose(s);
    return e;
}

// The peer's quantised coefficients (natural order) and quantisers.
struct PeerCoefficients {
    int components = 0;
    int wb[4] = {0, 0, 0, 0}, hb[4] = {0, 0, 0, 0}, H[4] = {1, 1, 1, 1}, V[4] = {1, 1, 1, 1};
    std::vector<int16_t> block[4];
    uint16_t quant[4][64] = {};
    const int16_t* at(int c, int bx, int by) const { return &block[c][(static_cast<size_t>(by) * wb[c] + bx) * 64]; }
};

inline bool PeerReadCoefficients(const uint8_t* data, size_t size, PeerCoefficients* k) {
    jpeg_decompress_struct di;
    PeerError err;
    di.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = PeerExit;
    err.mgr.emit_message = PeerMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&di);
        return false;
    }
    jpeg_create_decompress(&di);
    PeerSource src;
    PeerSourceSet(&di, &src, data, size);
    jpeg_read_header(&di, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&di);
    k->components = di.num_components;
    for (int c = 0; c < k->components && c < 4; c++) {
        jpeg_component_info* ci = &di.comp_info[c];
        k->wb[c] = static_cast<int>(ci->width_in_blocks);
        k->hb[c] = static_cast<int>(ci->height_in_blocks);
        k->H[c] = di.num_components == 1 ? 1 : ci->h_samp_factor;
        k->V[c] = di.num_components == 1 ? 1 : ci->v_samp_factor;
        for (int i = 0; i < 64; i++) k->quant[c][i] = ci->quant_table ? ci->quant_table->quantval[i] : 0;
        k->block[c].resize(static_cast<size_t>(k->wb[c]) * k->hb[c] * 64);
        for (int by = 0; by < k->hb[c]; by++) {
            JBLOCKARRAY row = (*di.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&di), arrays[c],
                                                            static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < k->wb[c]; bx++)
                std::memcpy(&k->block[c][(static_cast<size_t>(by) * k->wb[c] + bx) * 64], row[0][bx], 128);
        }
    }
    jpeg_finish_decompress(&di);
    jpeg_destroy_decompress(&di);
    return true;
}

// Some block of the file transforms to samples (before the level shift)
// beyond +-500, or holds a dequantised coefficient beyond what 8-bit
// samples give: samples no 8-bit image has.
inline bool OutOfRange(const PeerCoefficients& k) {
    double basis[8][8];
    for (int x = 0; x < 8; x++)
        for (int u = 0; u < 8; u++) basis[x][u] = (u ? 0.5 : 0.5 / std::sqrt(2.0)) * std::cos((2 * x + 1) * u * M_PI / 16);
    for (int c = 0; c < k.components; c++)
        for (size_t b = 0; b < k.block[c].size() / 64; b++) {
            const int16_t* q = &k.block[c][b * 64];
            double f[64];
            for (int i = 0; i < 64; i++) {
                f[i] = static_cast<double>(q[i]) * k.quant[c][i];
                if (std::fabs(f[i]) > 16384) return true;
            }
            double tmp[64];
            for (int y = 0; y < 8; y++)
                for (int u = 0; u < 8; u++) {
                    double t = 0;
                    for (int v = 0; v < 8; v++) t += basis[y][v] * f[v * 8 + u];
                    tmp[y * 8 + u] = t;
                }
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    double t = 0;
                    for (int u = 0; u < 8; u++) t += basis[x][u] * tmp[y * 8 + u];
                    if (std::fabs(t) > 500) return true;
                }
        }
    return false;
}

inline std::string Message(const char* what, int denom, int c, int x, int y, int peer, int ours) {
    char b[160];
    std::snprintf(b, sizeof b, "%s at 1/%d, component %d (%d,%d): peer %d ours %d", what, denom, c, x, y, peer, ours);
    return b;
}

// The first sample outside the contract, as a message; empty when none.
inline std::string Compare(const Planes& peer, const Planes& ours, int denom) {
    if (peer.components != ours.components)
        return Message("component count", denom, -1, 0, 0, peer.components, ours.components);
    for (int c = 0; c < peer.components; c++) {
        if (denom == 8 && peer.scaled[c] != 1) continue;
        if (peer.width[c] != ours.width[c]) return Message("width", denom, c, 0, 0, peer.width[c], ours.width[c]);
        if (peer.height[c] != ours.height[c]) return Message("height", denom, c, 0, 0, peer.height[c], ours.height[c]);
        for (int y = 0; y < peer.height[c]; y++)
            for (int x = 0; x < peer.width[c]; x++) {
                const int diff = peer.at(c, x, y) - ours.at(c, x, y);
                if (diff < 0 || diff > 1) return Message("sample", denom, c, x, y, peer.at(c, x, y), ours.at(c, x, y));
            }
    }
    return {};
}

}  // namespace peerjpeg
