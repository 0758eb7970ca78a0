// RGB input conversion, one MCU at a time into the MCU conversion buffer.
// Planar and packed 8-bit RGB: the JFIF transform through jpg_rgb2ycc_tbl
// (Q16 products), chroma averaged over each subsampling cell (the pixels
// present at an odd edge), valid sizes handed to the edge MCU function.
// RGB565 (4:2:0 only): a fixed-point transform of its own with chroma from
// each 2 x 2 cell's top-left pixel; the converter fills the whole buffer.
#include "jpeg/cjpeg_img.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

inline MUInt8 YOf(MInt32 r, MInt32 g, MInt32 b) {
    return static_cast<MUInt8>((jpg_rgb2ycc_tbl[r] + jpg_rgb2ycc_tbl[256 + g] + jpg_rgb2ycc_tbl[512 + b]) >> 16);
}
inline MInt32 CbOf(MInt32 r, MInt32 g, MInt32 b) {
    return (jpg_rgb2ycc_tbl[768 + r] + jpg_rgb2ycc_tbl[1024 + g] + jpg_rgb2ycc_tbl[1280 + b]) >> 16;
}
inline MInt32 CrOf(MInt32 r, MInt32 g, MInt32 b) {
    return (jpg_rgb2ycc_tbl[1280 + r] + jpg_rgb2ycc_tbl[1536 + g] + jpg_rgb2ycc_tbl[1792 + b]) >> 16;
}

// Mean of n (1, 2 or 4) chroma values, rounded half up.
inline MUInt8 Mean(MInt32 sum, MInt32 n) {
    return static_cast<MUInt8>(n == 4 ? (sum + 2) >> 2 : (n == 2 ? (sum + 1) >> 1 : sum));
}

// 5-6-5 fields of a little-endian pixel.
struct P565 {
    MInt32 r, g, b;
};
inline P565 Px(const MUInt8* row, MInt32 x) {
    MUInt32 v = static_cast<MUInt32>(row[2 * x]) | (static_cast<MUInt32>(row[2 * x + 1]) << 8);
    return {static_cast<MInt32>(v >> 11), static_cast<MInt32>((v >> 5) & 63), static_cast<MInt32>(v & 31)};
}
inline MUInt8 Y565(P565 p) { return static_cast<MUInt8>((616 * p.r + 600 * p.g + 232 * p.b) >> 8); }
inline MUInt8 Cb565(P565 p) { return static_cast<MUInt8>((1024 * p.b + 32768 - 336 * (p.r + p.g)) >> 8); }
inline MUInt8 Cr565(P565 p) { return static_cast<MUInt8>((1024 * p.r + 32768 - 424 * p.g - 160 * p.b) >> 8); }

}  // namespace

void JpgEncCSC_RGB565_YUV420(const MUInt8* src, MInt32 pitch, MUInt8* luma, MUInt8* cb, MUInt8* cr) {
    for (MInt32 y = 0; y < 16; y++) {
        const MUInt8* row = src + static_cast<intptr_t>(pitch) * y;
        for (MInt32 x = 0; x < 16; x++) luma[16 * y + x] = Y565(Px(row, x));
        if (y & 1) continue;
        for (MInt32 x = 0; x < 8; x++) {
            P565 p = Px(row, 2 * x);
            cb[8 * (y / 2) + x] = Cb565(p);
            cr[8 * (y / 2) + x] = Cr565(p);
        }
    }
}

// Eight pixels at once (SSE2 or NEON); every product and sum fits in 32
// bits, and the shifts are those of the plain twin, so the bytes agree.
void JpgEncCSC_RGB565_YUV420_Fast(const MUInt8* src, MInt32 pitch, MUInt8* luma, MUInt8* cb, MUInt8* cr) {
#if defined(__SSE2__)
    const __m128i m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63);
    for (MInt32 y = 0; y < 16; y++) {
        const MUInt8* row = src + static_cast<intptr_t>(pitch) * y;
        for (MInt32 half = 0; half < 2; half++) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * half));
            __m128i r = _mm_and_si128(_mm_srli_epi16(v, 11), m5);
            __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), m6);
            __m128i b = _mm_and_si128(v, m5);
            // (616 r + 600 g + 232 b) < 2^16 + 2^15: multiply-add pairs in 32 bits
            __m128i rg_lo = _mm_unpacklo_epi16(r, g), rg_hi = _mm_unpackhi_epi16(r, g);
            __m128i b0_lo = _mm_unpacklo_epi16(b, _mm_setzero_si128()), b0_hi = _mm_unpackhi_epi16(b, _mm_setzero_si128());
            const __m128i kyrg = _mm_set_epi16(600, 616, 600, 616, 600, 616, 600, 616);
            const __m128i kyb = _mm_set_epi16(0, 232, 0, 232, 0, 232, 0, 232);
            __m128i ylo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg_lo, kyrg), _mm_madd_epi16(b0_lo, kyb)), 8);
            __m128i yhi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg_hi, kyrg), _mm_madd_epi16(b0_hi, kyb)), 8);
            __m128i y16 = _mm_packs_epi32(ylo, yhi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(luma + 16 * y + 8 * half), _mm_packus_epi16(y16, y16));
        }
        if (y & 1) continue;
        for (MInt32 x = 0; x < 8; x++) {
            P565 p = Px(row, 2 * x);
            cb[8 * (y / 2) + x] = Cb565(p);
            cr[8 * (y / 2) + x] = Cr565(p);
        }
    }
#elif defined(__ARM_NEON)
    const uint16x8_t m5 = vdupq_n_u16(31), m6 = vdupq_n_u16(63);
    for (MInt32 y = 0; y < 16; y++) {
        const MUInt8* row = src + static_cast<intptr_t>(pitch) * y;
        for (MInt32 half = 0; half < 2; half++) {
            // little-endian pixels: the 16-bit lanes are the pixels
            uint16x8_t v = vreinterpretq_u16_u8(vld1q_u8(row + 16 * half));
            uint16x8_t r = vandq_u16(vshrq_n_u16(v, 11), m5);
            uint16x8_t g = vandq_u16(vshrq_n_u16(v, 5), m6);
            uint16x8_t b = vandq_u16(v, m5);
            uint32x4_t lo = vmull_n_u16(vget_low_u16(r), 616);
            uint32x4_t hi = vmull_n_u16(vget_high_u16(r), 616);
            lo = vmlal_n_u16(lo, vget_low_u16(g), 600);
            hi = vmlal_n_u16(hi, vget_high_u16(g), 600);
            lo = vmlal_n_u16(lo, vget_low_u16(b), 232);
            hi = vmlal_n_u16(hi, vget_high_u16(b), 232);
            uint16x8_t y16 = vcombine_u16(vshrn_n_u32(lo, 8), vshrn_n_u32(hi, 8));
            vst1_u8(luma + 16 * y + 8 * half, vqmovn_u16(y16));
        }
        if (y & 1) continue;
        for (MInt32 x = 0; x < 8; x++) {
            P565 p = Px(row, 2 * x);
            cb[8 * (y / 2) + x] = Cb565(p);
            cr[8 * (y / 2) + x] = Cr565(p);
        }
    }
#else
    JpgEncCSC_RGB565_YUV420(src, pitch, luma, cb, cr);
#endif
}

// An incomplete MCU of w x h valid pixels (1..16 each). Every valid pixel
// gets its own luma (the lower pixel of a cell cut by the right edge too: it
// took the top one's, and a white pixel under a black one came out black);
// positions beyond the valid pixels repeat the last luma column and row, and
// chroma positions beyond the valid cells the last chroma column and row.
void JpgEncCSC_RGB565_YUV420_LastMCU(const MUInt8* src, MInt32 pitch, MInt32 w, MInt32 h, MUInt8* luma,
                                     MUInt8* cb, MUInt8* cr) {
    const MInt32 cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (MInt32 y = 0; y < 16; y++) {
        const MInt32 sy = y < h ? y : h - 1;
        const MUInt8* row = src + static_cast<intptr_t>(pitch) * sy;
        for (MInt32 x = 0; x < 16; x++) luma[16 * y + x] = Y565(Px(row, x < w ? x : w - 1));
    }
    for (MInt32 v = 0; v < 8; v++) {
        for (MInt32 u = 0; u < 8; u++) {
            MInt32 cx = u < cw ? u : cw - 1, cy = v < ch ? v : ch - 1;
            P565 p = Px(src + static_cast<intptr_t>(pitch) * (2 * cy), 2 * cx);
            cb[8 * v + u] = Cb565(p);
            cr[8 * v + u] = Cr565(p);
        }
    }
}

namespace {

#if defined(__SSE2__)
// A whole 16 x 16 4:2:0 MCU of 8-bit RGB. The products are those of
// jpg_rgb2ycc_tbl split into 16-bit constants (38470 = 5702 + 32768, and
// 32768 x as x << 15), summed in 32 bits: the same integers as the tables.
void Rgb420Whole(const MUInt8* R, const MUInt8* G, const MUInt8* B, intptr_t step, intptr_t pitch, MUInt8* luma,
                 MUInt8* cbOut, MUInt8* crOut) {
    alignas(16) MInt16 r[16], g[16], b[16];
    alignas(16) MInt32 cb[2][16], cr[2][16];
    const __m128i kYrg = _mm_set_epi16(5702, 19595, 5702, 19595, 5702, 19595, 5702, 19595);
    const __m128i kYb = _mm_set_epi16(0, 7471, 0, 7471, 0, 7471, 0, 7471);
    const __m128i kCbrg = _mm_set_epi16(-21709, -11059, -21709, -11059, -21709, -11059, -21709, -11059);
    const __m128i kCrgb = _mm_set_epi16(-5329, -27439, -5329, -27439, -5329, -27439, -5329, -27439);
    const __m128i yRound = _mm_set1_epi32(32768), cRound = _mm_set1_epi32(8421375);
    for (MInt32 y = 0; y < 16; y++) {
        const intptr_t o = pitch * y;
        for (MInt32 x = 0; x < 16; x++) {
            r[x] = R[o + step * x];
            g[x] = G[o + step * x];
            b[x] = B[o + step * x];
        }
        __m128i yv[4], cbv[4], crv[4];
        for (MInt32 h = 0; h < 2; h++) {
            __m128i R16 = _mm_load_si128(reinterpret_cast<const __m128i*>(r + 8 * h));
            __m128i G16 = _mm_load_si128(reinterpret_cast<const __m128i*>(g + 8 * h));
            __m128i B16 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + 8 * h));
            const __m128i z = _mm_setzero_si128();
            for (MInt32 q = 0; q < 2; q++) {
                __m128i rg = q ? _mm_unpackhi_epi16(R16, G16) : _mm_unpacklo_epi16(R16, G16);
                __m128i gb = q ? _mm_unpackhi_epi16(G16, B16) : _mm_unpacklo_epi16(G16, B16);
                __m128i b0 = q ? _mm_unpackhi_epi16(B16, z) : _mm_unpacklo_epi16(B16, z);
                __m128i r0 = q ? _mm_unpackhi_epi16(R16, z) : _mm_unpacklo_epi16(R16, z);
                __m128i g0 = q ? _mm_unpackhi_epi16(G16, z) : _mm_unpacklo_epi16(G16, z);
                __m128i Y = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, kYrg), _mm_madd_epi16(b0, kYb)),
                                          _mm_add_epi32(_mm_slli_epi32(g0, 15), yRound));
                __m128i Cb = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, kCbrg), _mm_slli_epi32(b0, 15)), cRound);
                __m128i Cr = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(gb, kCrgb), _mm_slli_epi32(r0, 15)), cRound);
                yv[2 * h + q] = _mm_srai_epi32(Y, 16);
                cbv[2 * h + q] = _mm_srai_epi32(Cb, 16);
                crv[2 * h + q] = _mm_srai_epi32(Cr, 16);
            }
        }
        __m128i y16a = _mm_packs_epi32(yv[0], yv[1]), y16b = _mm_packs_epi32(yv[2], yv[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + 16 * y), _mm_packus_epi16(y16a, y16b));
        for (MInt32 i = 0; i < 4; i++) {
            _mm_store_si128(reinterpret_cast<__m128i*>(cb[y & 1] + 4 * i), cbv[i]);
            _mm_store_si128(reinterpret_cast<__m128i*>(cr[y & 1] + 4 * i), crv[i]);
        }
        if ((y & 1) == 0) continue;
        for (MInt32 u = 0; u < 8; u++) {
            cbOut[8 * (y / 2) + u] = static_cast<MUInt8>(
                (cb[0][2 * u] + cb[0][2 * u + 1] + cb[1][2 * u] + cb[1][2 * u + 1] + 2) >> 2);
            crOut[8 * (y / 2) + u] = static_cast<MUInt8>(
                (cr[0][2 * u] + cr[0][2 * u + 1] + cr[1][2 * u] + cr[1][2 * u + 1] + 2) >> 2);
        }
    }
}
#endif

}  // namespace

MUInt32 JpgEncRGB2YCbCr(JpgEncoder* enc, MInt32 col, MInt32 row) {
    const MInt32 mw = 8 * enc->hmax, mh = 8 * enc->vmax;
    MInt64 vw64 = static_cast<MInt64>(enc->width) - static_cast<MInt64>(enc->mcuCol) * mw;
    MInt64 vh64 = static_cast<MInt64>(enc->height) - static_cast<MInt64>(enc->mcuRow) * mh;
    const MInt32 vw = static_cast<MInt32>(vw64 < mw ? vw64 : mw);
    const MInt32 vh = static_cast<MInt32>(vh64 < mh ? vh64 : mh);
    // component parts of the buffer, in block-list order
    MUInt8* part[3];
    MUInt8* p = enc->mcuBuf;
    for (MInt32 c = 0; c < enc->numComps; c++) {
        JpgEncComp& comp = enc->comp[c];
        part[c] = p;
        p += 64 * comp.h * comp.v;
        comp.input = part[c];
        comp.pitch = 8 * comp.h;
        comp.step = 1;
        comp.readRows = JPGENC_ALL_ROWS;
    }
    if (enc->format == OVXJPG_FMT_RGB565) {
        for (MInt32 c = 0; c < 3; c++) {
            enc->comp[c].width = 8 * enc->comp[c].h;
            enc->comp[c].height = 8 * enc->comp[c].v;
        }
        if (enc->sampling != 0) return OVXJPG_OK;
        const MUInt8* src = enc->rgbIn[0] + static_cast<intptr_t>(enc->rgbPitch) * 16 * row + 32 * col;
        if (vw == 16 && vh == 16)
            JpgEncCSC_RGB565_YUV420_Fast(src, enc->rgbPitch, part[0], part[1], part[2]);
        else
            JpgEncCSC_RGB565_YUV420_LastMCU(src, enc->rgbPitch, vw, vh, part[0], part[1], part[2]);
        return OVXJPG_OK;
    }
    const intptr_t st = enc->rgbStep, pitch = enc->rgbPitch;
    const intptr_t off = pitch * mh * row + st * mw * col;
    const MUInt8* R = enc->rgbIn[0] + off;
    const MUInt8* G = enc->rgbIn[1] + off;
    const MUInt8* B = enc->rgbIn[2] + off;
    JpgEncComp& c0 = enc->comp[0];
#if defined(__SSE2__)
    if (enc->sampling == 0 && vw == 16 && vh == 16) {
        Rgb420Whole(R, G, B, st, pitch, part[0], part[1], part[2]);
        for (MInt32 c = 0; c < 3; c++) {
            enc->comp[c].width = 8 * enc->comp[c].h;
            enc->comp[c].height = 8 * enc->comp[c].v;
        }
        return OVXJPG_OK;
    }
#endif
    for (MInt32 y = 0; y < vh; y++)
        for (MInt32 x = 0; x < vw; x++) {
            intptr_t o = pitch * y + st * x;
            part[0][c0.pitch * y + x] = YOf(R[o], G[o], B[o]);
        }
    c0.width = vw;
    c0.height = vh;
    if (enc->numComps == 1) return OVXJPG_OK;
    // chroma cell: Hmax / H columns by Vmax / V rows
    const MInt32 hs = enc->hmax / enc->comp[1].h, vs = enc->vmax / enc->comp[1].v;
    const MInt32 cw = (vw + hs - 1) / hs, chh = (vh + vs - 1) / vs;
    const MInt32 cpitch = enc->comp[1].pitch;
    for (MInt32 v = 0; v < chh; v++)
        for (MInt32 u = 0; u < cw; u++) {
            MInt32 sb = 0, sr = 0, n = 0;
            for (MInt32 dy = 0; dy < vs; dy++)
                for (MInt32 dx = 0; dx < hs; dx++) {
                    MInt32 x = u * hs + dx, y = v * vs + dy;
                    if (x >= vw || y >= vh) continue;
                    intptr_t o = pitch * y + st * x;
                    sb += CbOf(R[o], G[o], B[o]);
                    sr += CrOf(R[o], G[o], B[o]);
                    n++;
                }
            part[1][cpitch * v + u] = Mean(sb, n);
            part[2][cpitch * v + u] = Mean(sr, n);
        }
    for (MInt32 c = 1; c < 3; c++) {
        enc->comp[c].width = cw;
        enc->comp[c].height = chh;
    }
    return OVXJPG_OK;
}
