// JPEG decoder against libjpeg-turbo over arbitrary bytes. A file that
// libjpeg-turbo decodes without a single warning (raw planes, ISLOW, no
// upsampling, no block smoothing) is decoded by ours at full scale and at 1/8:
//   - at full scale every sample of every component lies 0 or 1 below the
//     peer's (our kernel floors where ISLOW rounds); progressive and
//     multi-scan files are held to the same bound, as their single-scan
//     twins are;
//   - at 1/8 the same for every component the peer also decodes at 1/8 (the
//     peer gives subsampled chroma a larger kernel where it can).
// A refusal by ours is fine only for what the decoder leaves out by design:
// precision other than 8, arithmetic coding, coding processes other than
// baseline, extended sequential and progressive, four components, and
// samplings where component 0 is not the largest or the chroma factors
// differ or do not divide luma's. Any other refusal or mismatch aborts with
// a message (and the first block whose coefficients differ from the peer's,
// if one does), unless the file is no test of the contract: one the peer
// decodes only by its leniency (strict_jpeg.h), or one with a block whose
// inverse transform leaves the range 8-bit samples can have (the peer wraps
// there, ours saturates).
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
#include "jpeg/jpeg_tbl.h"
#include "fuzz/jpeg/strict_jpeg.h"

namespace {

struct PeerError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void PeerExit(j_common_ptr ci) { std::longjmp(reinterpret_cast<PeerError*>(ci->err)->jump, 1); }

// A warning (level -1) skips the input like an error; trace messages pass.
void PeerMessage(j_common_ptr ci, int level) {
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

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}
boolean SourceFill(j_decompress_ptr di) {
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
void SourceSkip(j_decompress_ptr di, long count) {
    PeerSource* s = reinterpret_cast<PeerSource*>(di->src);
    while (count > static_cast<long>(s->mgr.bytes_in_buffer)) {
        count -= static_cast<long>(s->mgr.bytes_in_buffer);
        SourceFill(di);
    }
    s->mgr.next_input_byte += count;
    s->mgr.bytes_in_buffer -= static_cast<size_t>(count);
}

void PeerSourceSet(j_decompress_ptr di, PeerSource* s, const uint8_t* data, size_t size) {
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
bool PeerDecode(const uint8_t* data, size_t size, int denom, Planes* out, Kind* kind) {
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

// The first frame marker of the file (0 when none is found).
int FrameMarker(const uint8_t* data, size_t size) {
    size_t i = 2;
    while (i + 4 <= size) {
        if (data[i] != 0xFF) return 0;
        const int m = data[i + 1];
        if (m == 0xFF) {
            i++;
            continue;
        }
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return m;
        i += 2 + (static_cast<size_t>(data[i + 2]) << 8 | data[i + 3]);
    }
    return 0;
}

// What the decoder leaves out by design.
bool RefusedByDesign(const Kind& k, int sof) {
    if (k.arithmetic || !k.precision8 || k.components == 4) return true;
    if (sof != 0xC0 && sof != 0xC1 && sof != 0xC2) return true;
    if (k.components == 1) return false;
    int hmax = 0, vmax = 0;
    for (int c = 0; c < k.components; c++) {
        if (k.H[c] > hmax) hmax = k.H[c];
        if (k.V[c] > vmax) vmax = k.V[c];
    }
    if (k.H[0] != hmax || k.V[0] != vmax) return true;
    if (k.components == 3 && (k.H[1] != k.H[2] || k.V[1] != k.V[2] || hmax % k.H[1] || vmax % k.V[1])) return true;
    return false;
}

// Our decoding at 1/denom in one Scanlines call, into planes of exactly the
// reported size; the result code.
OVXJPG_ERR OursDecode(const uint8_t* data, size_t size, int denom, Planes* out) {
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

bool PeerReadCoefficients(const uint8_t* data, size_t size, PeerCoefficients* k) {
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
bool OutOfRange(const PeerCoefficients& k) {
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

// Reports the first block whose coefficients differ between ours and the peer.
void ReportCoefficients(const uint8_t* data, size_t size, const PeerCoefficients& k) {
    std::vector<uint8_t> copy(data, data + size);
    MStream s = MStreamOpenFromMemoryBlock(copy.data(), static_cast<MUInt32>(copy.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    OVXJPG_DECODER d = nullptr;
    if (ovxJpgDecoderCreate(&d, &p) == 0) {
        MInt32 mcus[2], blocks = 0;
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_MCUCOUNT, mcus, 8);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_BLOCKS, &blocks, 4);
        std::vector<MInt16> coef(static_cast<size_t>(mcus[0]) * blocks * 64);
        for (int r = 0; r < mcus[1]; r++) {
            MUInt8* cp[3] = {reinterpret_cast<MUInt8*>(coef.data()), nullptr, nullptr};
            MInt32 cpitch[3] = {0, 0, 0};
            OVXJPG_READOUT out{cp, cpitch};
            OVXJPG_READREQ q{OVXJPG_READ_COEFFICIENTS, mcus[0], 0, r, &out};
            const OVXJPG_ERR e = ovxJpgDecoderReadMCUs(d, &q);
            if (e) {
                std::fprintf(stderr, "fuzz_djpeg_peer: coefficients of MCU row %d not read: 0x%X\n", r,
                             static_cast<unsigned>(e));
                break;
            }
            for (int mx = 0; mx < mcus[0]; mx++)
                for (int c = 0, b = 0; c < k.components; c++)
                    for (int v = 0; v < k.V[c]; v++)
                        for (int h = 0; h < k.H[c]; h++, b++) {
                            const int bx = mx * k.H[c] + h, by = r * k.V[c] + v;
                            if (bx >= k.wb[c] || by >= k.hb[c]) continue;
                            const MInt16* o = &coef[(static_cast<size_t>(mx) * blocks + b) * 64];
                            const int16_t* pk = k.at(c, bx, by);
                            for (int z = 0; z < 64; z++) {
                                const int i = jpg_natural_order[z];
                                if (o[i] != pk[i]) {
                                    std::fprintf(stderr,
                                                 "fuzz_djpeg_peer: coefficients differ, component %d block (%d,%d) "
                                                 "zigzag %d: peer %d ours %d\n",
                                                 c, bx, by, z, pk[i], o[i]);
                                    ovxJpgDecoderDestroy(d);
                                    MStreamClose(s);
                                    return;
                                }
                            }
                        }
        }
        ovxJpgDecoderDestroy(d);
    }
    MStreamClose(s);
}

std::string Message(const char* what, int denom, int c, int x, int y, int peer, int ours) {
    char b[160];
    std::snprintf(b, sizeof b, "%s at 1/%d, component %d (%d,%d): peer %d ours %d", what, denom, c, x, y, peer, ours);
    return b;
}

// The first sample outside the contract, as a message; empty when none.
std::string Compare(const Planes& peer, const Planes& ours, int denom) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1 << 20)) return 0;
    for (int denom : {1, 8}) {
        Planes peer;
        Kind kind;
        if (!PeerDecode(data, size, denom, &peer, &kind)) return 0;
        Planes ours;
        const OVXJPG_ERR e = OursDecode(data, size, denom, &ours);
        std::string fault;
        if (e) {
            if (RefusedByDesign(kind, FrameMarker(data, size))) return 0;
            char b[120];
            std::snprintf(b, sizeof b, "ours refused a file the peer decodes cleanly at 1/%d: 0x%X", denom,
                          static_cast<unsigned>(e));
            fault = b;
        } else {
            fault = Compare(peer, ours, denom);
        }
        if (fault.empty()) continue;
        // What the peer decodes only by its leniency is no test of ours.
        if (strictjpeg::Check(data, size) != strictjpeg::Verdict::Valid) return 0;
        PeerCoefficients k;
        if (!PeerReadCoefficients(data, size, &k) || OutOfRange(k)) return 0;
        std::fprintf(stderr, "fuzz_djpeg_peer: %s\n", fault.c_str());
        ReportCoefficients(data, size, k);
        std::abort();
    }
    return 0;
}
