// Forward DCT and quantisation: one 8x8 block of 8-bit samples (any step of
// 1..4 bytes between samples, any pitch) becomes 64 quantised coefficients in
// natural order. The transform is the scaled fast DCT with 8-bit constants,
// products truncated by arithmetic shifts and every sum kept in 16 bits; the
// multipliers remove the scale factors and divide by the quantiser in one
// Q15 step. The truncating kernel drops the fraction, the rounding one adds
// the table's rounding term first. The SIMD twins give the same integers.
#include "jpeg/cjpeg_img.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

inline MInt16 S16(MInt32 v) { return static_cast<MInt16>(v); }
// Constant product truncated toward minus infinity, kept in 16 bits.
inline MInt16 MulShr(MInt16 t, MInt32 c, int shift) { return S16((static_cast<MInt32>(t) * c) >> shift); }

// One-dimensional transform over 8 values spaced by stride, in place.
inline void Fdct1D(MInt16* p, int stride, MInt32 shift) {
    MInt16 d0 = p[0], d1 = p[stride], d2 = p[2 * stride], d3 = p[3 * stride];
    MInt16 d4 = p[4 * stride], d5 = p[5 * stride], d6 = p[6 * stride], d7 = p[7 * stride];
    MInt16 tmp0 = S16(d0 + d7 - shift), tmp1 = S16(d1 + d6 - shift);
    MInt16 tmp2 = S16(d2 + d5 - shift), tmp3 = S16(d3 + d4 - shift);
    MInt16 tmp7 = S16(d0 - d7), tmp6 = S16(d1 - d6), tmp5 = S16(d2 - d5), tmp4 = S16(d3 - d4);
    // even part
    MInt16 tmp10 = S16(tmp0 + tmp3), tmp13 = S16(tmp0 - tmp3);
    MInt16 tmp11 = S16(tmp1 + tmp2), tmp12 = S16(tmp1 - tmp2);
    p[0] = S16(tmp10 + tmp11);
    p[4 * stride] = S16(tmp10 - tmp11);
    MInt16 z1 = MulShr(S16(tmp12 + tmp13), 181, 8);
    p[2 * stride] = S16(tmp13 + z1);
    p[6 * stride] = S16(tmp13 - z1);
    // odd part
    tmp10 = S16(tmp4 + tmp5);
    tmp11 = S16(tmp5 + tmp6);
    tmp12 = S16(tmp6 + tmp7);
    MInt16 z5 = MulShr(S16(tmp10 - tmp12), 49, 7);
    MInt16 z2 = S16(MulShr(tmp10, 139, 8) + z5);
    MInt16 z4 = S16(MulShr(tmp12, 167, 7) + z5);
    MInt16 z3 = MulShr(tmp11, 181, 8);
    MInt16 s = S16(tmp7 + z3), d = S16(tmp7 - z3);
    p[5 * stride] = S16(d + z2);
    p[3 * stride] = S16(d - z2);
    p[stride] = S16(s + z4);
    p[7 * stride] = S16(s - z4);
}

template <bool kRound>
void FdctPlain(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult) {
    if (step < 1 || step > 4) return;
    MInt16 ws[64];
    for (int r = 0; r < 8; r++) {
        const MUInt8* row = src + static_cast<intptr_t>(r) * pitch;
        for (int c = 0; c < 8; c++) ws[r * 8 + c] = row[c * step];
    }
    for (int c = 0; c < 8; c++) Fdct1D(ws + c, 8, 256);  // down the columns, level shift folded in
    for (int r = 0; r < 8; r++) Fdct1D(ws + r * 8, 1, 0);
    for (int i = 0; i < 64; i++) {
        MInt32 x = ws[i];
        MUInt32 ax = static_cast<MUInt32>(x < 0 ? -x : x);
        MUInt32 q = (ax * mult[i] + (kRound ? mult[64 + i] : 0u)) >> 15;
        out[i] = S16(x < 0 ? -static_cast<MInt32>(q) : static_cast<MInt32>(q));
    }
}

#if defined(__SSE2__)
// (t x c) >> shift for eight 16-bit lanes, the product in 32 bits.
template <int kShift>
inline __m128i MulShr8(__m128i t, __m128i c) {
    __m128i lo = _mm_mullo_epi16(t, c), hi = _mm_mulhi_epi16(t, c);
    __m128i a = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), kShift);
    __m128i b = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), kShift);
    return _mm_packs_epi32(a, b);
}

inline void Fdct1DSse(__m128i* v, __m128i shift) {
    const __m128i c181 = _mm_set1_epi16(181), c139 = _mm_set1_epi16(139);
    const __m128i c49 = _mm_set1_epi16(49), c167 = _mm_set1_epi16(167);
    __m128i tmp0 = _mm_sub_epi16(_mm_add_epi16(v[0], v[7]), shift);
    __m128i tmp1 = _mm_sub_epi16(_mm_add_epi16(v[1], v[6]), shift);
    __m128i tmp2 = _mm_sub_epi16(_mm_add_epi16(v[2], v[5]), shift);
    __m128i tmp3 = _mm_sub_epi16(_mm_add_epi16(v[3], v[4]), shift);
    __m128i tmp7 = _mm_sub_epi16(v[0], v[7]), tmp6 = _mm_sub_epi16(v[1], v[6]);
    __m128i tmp5 = _mm_sub_epi16(v[2], v[5]), tmp4 = _mm_sub_epi16(v[3], v[4]);
    __m128i tmp10 = _mm_add_epi16(tmp0, tmp3), tmp13 = _mm_sub_epi16(tmp0, tmp3);
    __m128i tmp11 = _mm_add_epi16(tmp1, tmp2), tmp12 = _mm_sub_epi16(tmp1, tmp2);
    v[0] = _mm_add_epi16(tmp10, tmp11);
    v[4] = _mm_sub_epi16(tmp10, tmp11);
    __m128i z1 = MulShr8<8>(_mm_add_epi16(tmp12, tmp13), c181);
    v[2] = _mm_add_epi16(tmp13, z1);
    v[6] = _mm_sub_epi16(tmp13, z1);
    tmp10 = _mm_add_epi16(tmp4, tmp5);
    tmp11 = _mm_add_epi16(tmp5, tmp6);
    tmp12 = _mm_add_epi16(tmp6, tmp7);
    __m128i z5 = MulShr8<7>(_mm_sub_epi16(tmp10, tmp12), c49);
    __m128i z2 = _mm_add_epi16(MulShr8<8>(tmp10, c139), z5);
    __m128i z4 = _mm_add_epi16(MulShr8<7>(tmp12, c167), z5);
    __m128i z3 = MulShr8<8>(tmp11, c181);
    __m128i s = _mm_add_epi16(tmp7, z3), d = _mm_sub_epi16(tmp7, z3);
    v[5] = _mm_add_epi16(d, z2);
    v[3] = _mm_sub_epi16(d, z2);
    v[1] = _mm_add_epi16(s, z4);
    v[7] = _mm_sub_epi16(s, z4);
}

inline void Transpose8(__m128i* v) {
    __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

template <bool kRound>
void FdctSse2(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult) {
    if (step < 1 || step > 4) return;
    __m128i v[8];
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; r++) {
        const MUInt8* row = src + static_cast<intptr_t>(r) * pitch;
        if (step == 1) {
            v[r] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
        } else if (step == 2) {
            // bytes 0, 2, .. 14: the low byte of each 16-bit pair (15 bytes are in the block's rows)
            MUInt8 tmp[16];
            for (int c = 0; c < 15; c++) tmp[c] = row[c];
            tmp[15] = 0;
            v[r] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tmp)), _mm_set1_epi16(0xFF));
        } else {
            alignas(16) MInt16 tmp[8];
            for (int c = 0; c < 8; c++) tmp[c] = row[c * step];
            v[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
        }
    }
    Fdct1DSse(v, _mm_set1_epi16(256));
    Transpose8(v);
    Fdct1DSse(v, zero);
    Transpose8(v);
    for (int r = 0; r < 8; r++) {
        __m128i x = v[r];
        __m128i sign = _mm_srai_epi16(x, 15);
        __m128i ax = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mult + r * 8));
        __m128i lo = _mm_mullo_epi16(ax, m), hi = _mm_mulhi_epu16(ax, m);
        __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
        if (kRound) {
            __m128i rt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mult + 64 + r * 8));
            p0 = _mm_add_epi32(p0, _mm_unpacklo_epi16(rt, zero));
            p1 = _mm_add_epi32(p1, _mm_unpackhi_epi16(rt, zero));
        }
        // >> 15, then keep the low 16 bits exactly as a 16-bit store does
        p0 = _mm_srai_epi32(_mm_slli_epi32(_mm_srli_epi32(p0, 15), 16), 16);
        p1 = _mm_srai_epi32(_mm_slli_epi32(_mm_srli_epi32(p1, 15), 16), 16);
        __m128i q = _mm_packs_epi32(p0, p1);
        q = _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * 8), q);
    }
}
#endif

#if defined(__ARM_NEON)
template <int kShift>
inline int16x8_t MulShrN(int16x8_t t, int16x4_t c) {
    int32x4_t a = vmull_s16(vget_low_s16(t), c), b = vmull_s16(vget_high_s16(t), c);
    return vcombine_s16(vshrn_n_s32(a, kShift), vshrn_n_s32(b, kShift));
}

inline void Fdct1DNeon(int16x8_t* v, int16x8_t shift) {
    const int16x4_t c181 = vdup_n_s16(181), c139 = vdup_n_s16(139);
    const int16x4_t c49 = vdup_n_s16(49), c167 = vdup_n_s16(167);
    int16x8_t tmp0 = vsubq_s16(vaddq_s16(v[0], v[7]), shift);
    int16x8_t tmp1 = vsubq_s16(vaddq_s16(v[1], v[6]), shift);
    int16x8_t tmp2 = vsubq_s16(vaddq_s16(v[2], v[5]), shift);
    int16x8_t tmp3 = vsubq_s16(vaddq_s16(v[3], v[4]), shift);
    int16x8_t tmp7 = vsubq_s16(v[0], v[7]), tmp6 = vsubq_s16(v[1], v[6]);
    int16x8_t tmp5 = vsubq_s16(v[2], v[5]), tmp4 = vsubq_s16(v[3], v[4]);
    int16x8_t tmp10 = vaddq_s16(tmp0, tmp3), tmp13 = vsubq_s16(tmp0, tmp3);
    int16x8_t tmp11 = vaddq_s16(tmp1, tmp2), tmp12 = vsubq_s16(tmp1, tmp2);
    v[0] = vaddq_s16(tmp10, tmp11);
    v[4] = vsubq_s16(tmp10, tmp11);
    int16x8_t z1 = MulShrN<8>(vaddq_s16(tmp12, tmp13), c181);
    v[2] = vaddq_s16(tmp13, z1);
    v[6] = vsubq_s16(tmp13, z1);
    tmp10 = vaddq_s16(tmp4, tmp5);
    tmp11 = vaddq_s16(tmp5, tmp6);
    tmp12 = vaddq_s16(tmp6, tmp7);
    int16x8_t z5 = MulShrN<7>(vsubq_s16(tmp10, tmp12), c49);
    int16x8_t z2 = vaddq_s16(MulShrN<8>(tmp10, c139), z5);
    int16x8_t z4 = vaddq_s16(MulShrN<7>(tmp12, c167), z5);
    int16x8_t z3 = MulShrN<8>(tmp11, c181);
    int16x8_t s = vaddq_s16(tmp7, z3), d = vsubq_s16(tmp7, z3);
    v[5] = vaddq_s16(d, z2);
    v[3] = vsubq_s16(d, z2);
    v[1] = vaddq_s16(s, z4);
    v[7] = vsubq_s16(s, z4);
}

inline void TransposeN(int16x8_t* v) {
    int16x8x2_t a0 = vtrnq_s16(v[0], v[1]), a1 = vtrnq_s16(v[2], v[3]);
    int16x8x2_t a2 = vtrnq_s16(v[4], v[5]), a3 = vtrnq_s16(v[6], v[7]);
    int32x4x2_t b0 = vtrnq_s32(vreinterpretq_s32_s16(a0.val[0]), vreinterpretq_s32_s16(a1.val[0]));
    int32x4x2_t b1 = vtrnq_s32(vreinterpretq_s32_s16(a0.val[1]), vreinterpretq_s32_s16(a1.val[1]));
    int32x4x2_t b2 = vtrnq_s32(vreinterpretq_s32_s16(a2.val[0]), vreinterpretq_s32_s16(a3.val[0]));
    int32x4x2_t b3 = vtrnq_s32(vreinterpretq_s32_s16(a2.val[1]), vreinterpretq_s32_s16(a3.val[1]));
    auto lo = [](int32x4_t x, int32x4_t y) {
        return vreinterpretq_s16_s32(vcombine_s32(vget_low_s32(x), vget_low_s32(y)));
    };
    auto hi = [](int32x4_t x, int32x4_t y) {
        return vreinterpretq_s16_s32(vcombine_s32(vget_high_s32(x), vget_high_s32(y)));
    };
    v[0] = lo(b0.val[0], b2.val[0]);
    v[1] = lo(b1.val[0], b3.val[0]);
    v[2] = lo(b0.val[1], b2.val[1]);
    v[3] = lo(b1.val[1], b3.val[1]);
    v[4] = hi(b0.val[0], b2.val[0]);
    v[5] = hi(b1.val[0], b3.val[0]);
    v[6] = hi(b0.val[1], b2.val[1]);
    v[7] = hi(b1.val[1], b3.val[1]);
}

template <bool kRound>
void FdctNeon(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult) {
    if (step < 1 || step > 4) return;
    int16x8_t v[8];
    for (int r = 0; r < 8; r++) {
        const MUInt8* row = src + static_cast<intptr_t>(r) * pitch;
        uint8x8_t b;
        if (step == 1) {
            b = vld1_u8(row);
        } else if (step == 2) {
            MUInt8 tmp[16];
            for (int c = 0; c < 15; c++) tmp[c] = row[c];
            tmp[15] = 0;
            b = vld2_u8(tmp).val[0];
        } else {
            MUInt8 tmp[8];
            for (int c = 0; c < 8; c++) tmp[c] = row[c * step];
            b = vld1_u8(tmp);
        }
        v[r] = vreinterpretq_s16_u16(vmovl_u8(b));
    }
    Fdct1DNeon(v, vdupq_n_s16(256));
    TransposeN(v);
    Fdct1DNeon(v, vdupq_n_s16(0));
    TransposeN(v);
    for (int r = 0; r < 8; r++) {
        int16x8_t x = v[r];
        uint16x8_t ax = vreinterpretq_u16_s16(vabsq_s16(x));
        uint16x8_t m = vld1q_u16(mult + r * 8);
        uint32x4_t p0 = vmull_u16(vget_low_u16(ax), vget_low_u16(m));
        uint32x4_t p1 = vmull_u16(vget_high_u16(ax), vget_high_u16(m));
        if (kRound) {
            uint16x8_t rt = vld1q_u16(mult + 64 + r * 8);
            p0 = vaddw_u16(p0, vget_low_u16(rt));
            p1 = vaddw_u16(p1, vget_high_u16(rt));
        }
        int16x8_t q = vreinterpretq_s16_u16(vcombine_u16(vshrn_n_u32(p0, 15), vshrn_n_u32(p1, 15)));
        uint16x8_t neg = vcltq_s16(x, vdupq_n_s16(0));
        q = vbslq_s16(neg, vnegq_s16(q), q);
        vst1q_s16(out + r * 8, q);
    }
}
#endif

}  // namespace

void JpgFDCTQ_C(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult) {
    FdctPlain<false>(out, src, step, pitch, mult);
}

void JpgFDCTQ_HQ_C(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult) {
    FdctPlain<true>(out, src, step, pitch, mult);
}

JpgFdctProc JpgFdctSelect(MInt32 rounding) {
#if defined(__SSE2__)
    return rounding ? FdctSse2<true> : FdctSse2<false>;
#elif defined(__ARM_NEON)
    return rounding ? FdctNeon<true> : FdctNeon<false>;
#else
    return rounding ? JpgFDCTQ_HQ_C : JpgFDCTQ_C;
#endif
}
