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
#include "fuzz/jpeg/peer_jpeg.h"
#include "fuzz/jpeg/strict_jpeg.h"

namespace {

using namespace peerjpeg;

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
