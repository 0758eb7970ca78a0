// Dequantisation and inverse DCT kernels (see djpeg_idct.h). The full-scale
// kernel is the scaled fast inverse DCT with 8-bit constants, each product
// shifted right by 8 before it is used; it floors where an accurate integer
// transform rounds, so its samples lie 0 or 1 below. Hostile coefficients and
// quantisers can overflow the products: every step wraps in 32 bits (W) and
// right shifts are arithmetic.
#include "jpeg/djpeg_idct.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define JPG_IDCT_AVX2 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define JPG_IDCT_NEON 1
#endif

namespace {

// A 32-bit value whose arithmetic wraps.
struct W {
    MUInt32 v;
};
inline W operator+(W a, W b) { return {a.v + b.v}; }
inline W operator-(W a, W b) { return {a.v - b.v}; }
inline W operator*(W a, MInt32 k) { return {a.v * static_cast<MUInt32>(k)}; }
inline W operator>>(W a, int n) { return {static_cast<MUInt32>(static_cast<MInt32>(a.v) >> n)}; }
inline W Wv(MInt32 x) { return {static_cast<MUInt32>(x)}; }
// Dequantised coefficient: wrapping product of the coefficient and its factor.
inline W Dq(const MInt16* coef, const MInt32* dq, int k) {
    return {static_cast<MUInt32>(static_cast<MInt32>(coef[k])) * static_cast<MUInt32>(dq[k])};
}
// Copying from a zero block compiles to a few wide stores where a memset of
// the same size can become a slow string instruction.
const MInt16 kZeroBlock[64] = {};
inline void ClearBlock(MInt16* coef) { std::memcpy(coef, kZeroBlock, sizeof(kZeroBlock)); }

inline MUInt8 Sat(W a) {
    MInt32 x = static_cast<MInt32>(a.v);
    return static_cast<MUInt8>(x < 0 ? 0 : (x > 255 ? 255 : x));
}

inline void StoreRow(MUInt8* row, MInt32 step, MInt32 pitch, MInt32 rowDouble, const MUInt8* v, int n) {
    if (step == 1) {
        std::memcpy(row, v, static_cast<size_t>(n));
        if (rowDouble) std::memcpy(row + pitch / 2, v, static_cast<size_t>(n));
        return;
    }
    for (int c = 0; c < n; c++) row[c * step] = v[c];
    if (rowDouble) {
        MUInt8* again = row + pitch / 2;
        for (int c = 0; c < n; c++) again[c * step] = v[c];
    }
}

// One-dimensional transform of the full-scale kernel. kSplit: the plain
// variant, whose odd-part products of sums are taken term by term.
template <bool kSplit = false>
inline void Idct8(W i0, W i1, W i2, W i3, W i4, W i5, W i6, W i7, W* o) {
    W a = i0 + i4, b = i0 - i4, g = i2 + i6;
    W h = (((i2 - i6) * 362) >> 8) - g;
    W t0 = a + g, t3 = a - g, t1 = b + h, t2 = b - h;
    W sa = i5 + i3, da = i5 - i3, sb = i1 + i7, db = i1 - i7;
    W t7 = sb + sa;
    W k = kSplit ? ((sb * 362) >> 8) - ((sa * 362) >> 8) : ((sb - sa) * 362) >> 8;
    W y = kSplit ? ((da * 473) >> 8) + ((db * 473) >> 8) : ((da + db) * 473) >> 8;
    W m = ((db * 277) >> 8) - y;
    W n = ((da * -669) >> 8) + y;
    W t6 = n - t7;
    W t5 = k - t6;
    W t4 = m + t5;
    o[0] = t0 + t7;
    o[7] = t0 - t7;
    o[1] = t1 + t6;
    o[6] = t1 - t6;
    o[2] = t2 + t5;
    o[5] = t2 - t5;
    o[4] = t3 + t4;
    o[3] = t3 - t4;
}

// Short form for blocks whose only inputs are in0 and in1 (last position 1 or 2).
inline void Idct2Terms(W a, W b, W* o) {
    W p217 = (b * 217) >> 8, p145 = (b * 145) >> 8, p51 = (b * -51) >> 8;
    o[0] = a + b;
    o[7] = a - b;
    o[1] = a + p217;
    o[6] = a - p217;
    o[2] = a + p145;
    o[5] = a - p145;
    o[4] = a + p51;
    o[3] = a - p51;
}

const W kRowBias = Wv(0x40000);  // 128 << 11

template <bool kSplit>
void Full8(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
           MInt32 last, MInt32* scratch) {
    W* t = reinterpret_cast<W*>(scratch);
    MUInt8 row[8];
    if (last == 0) {
        MUInt8 v = Sat((Dq(coef, dq, 0) + Wv(0x1000000)) >> 17);
        std::memset(row, v, 8);
        for (int r = 0; r < 8; r++) StoreRow(dst + r * pitch, step, pitch, rowDouble, row, 8);
    } else if (last <= 2 && coef[8] == 0 && coef[9] == 0) {
        // Row 1 is 0: every column is constant, so all rows are the first.
        W o[8];
        Idct2Terms((Dq(coef, dq, 0) >> 6) + kRowBias, Dq(coef, dq, 1) >> 6, o);
        for (int c = 0; c < 8; c++) row[c] = Sat(o[c] >> 11);
        for (int r = 0; r < 8; r++) StoreRow(dst + r * pitch, step, pitch, rowDouble, row, 8);
    } else if (last <= 2 && coef[1] == 0 && coef[9] == 0) {
        // Column 1 is 0: every row is constant.
        W o[8];
        Idct2Terms(Dq(coef, dq, 0) >> 6, Dq(coef, dq, 8) >> 6, o);
        for (int r = 0; r < 8; r++) {
            std::memset(row, Sat((o[r] + kRowBias) >> 11), 8);
            StoreRow(dst + r * pitch, step, pitch, rowDouble, row, 8);
        }
    } else if (last <= 2) {
        // Columns 0 and 1 hold in0 = x(0, c) and in1 = x(1, c); the rest stay 0.
        W o[8];
        for (int c = 0; c < 2; c++) {
            Idct2Terms(Dq(coef, dq, c) >> 6, Dq(coef, dq, 8 + c) >> 6, o);
            for (int r = 0; r < 8; r++) t[r * 8 + c] = o[r];
        }
        for (int r = 0; r < 8; r++) {
            Idct2Terms(t[r * 8] + kRowBias, t[r * 8 + 1], o);
            for (int c = 0; c < 8; c++) row[c] = Sat(o[c] >> 11);
            StoreRow(dst + r * pitch, step, pitch, rowDouble, row, 8);
        }
    } else {
        // Positions up to 9 lie in the top-left 4x4: the other inputs are 0.
        const int n = last <= 9 ? 4 : 8;
        const W z = Wv(0);
        W o[8];
        for (int c = 0; c < n; c++) {
            W x[8];
            for (int r = 0; r < n; r++) x[r] = Dq(coef, dq, r * 8 + c) >> 6;
            for (int r = n; r < 8; r++) x[r] = z;
            Idct8<kSplit>(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], o);
            for (int r = 0; r < 8; r++) t[r * 8 + c] = o[r];
        }
        for (int r = 0; r < 8; r++) {
            W* in = t + r * 8;
            if (n == 4)
                Idct8<kSplit>(in[0] + kRowBias, in[1], in[2], in[3], z, z, z, z, o);
            else
                Idct8<kSplit>(in[0] + kRowBias, in[1], in[2], in[3], in[4], in[5], in[6], in[7], o);
            for (int c = 0; c < 8; c++) row[c] = Sat(o[c] >> 11);
            StoreRow(dst + r * pitch, step, pitch, rowDouble, row, 8);
        }
    }
    ClearBlock(coef);
}

template <bool kSplit>
void Half4(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
           MInt32* scratch) {
    W* t = reinterpret_cast<W*>(scratch);
    // 106 and 618 are 256 tan(pi/8) and 256 / tan(pi/8), rounded.
    auto tr4 = [](W x0, W x1, W x2, W x3, W* o) {
        W e0 = x0 + x2, e1 = x0 - x2, o0 = x1 + x3;
        W o1 = kSplit ? ((x1 * 106) >> 8) - ((x3 * 618) >> 8) : ((x1 * 106) - (x3 * 618)) >> 8;
        o[0] = e0 + o0;
        o[1] = e1 + o1;
        o[2] = e1 - o1;
        o[3] = e0 - o0;
    };
    W o[4];
    for (int c = 0; c < 4; c++) {
        tr4(Dq(coef, dq, c) >> 6, Dq(coef, dq, 8 + c) >> 6, Dq(coef, dq, 16 + c) >> 6,
            Dq(coef, dq, 24 + c) >> 6, o);
        for (int r = 0; r < 4; r++) t[r * 4 + c] = o[r];
    }
    MUInt8 row[4];
    for (int r = 0; r < 4; r++) {
        tr4(t[r * 4] + kRowBias, t[r * 4 + 1], t[r * 4 + 2], t[r * 4 + 3], o);
        for (int c = 0; c < 4; c++) row[c] = Sat(o[c] >> 11);
        StoreRow(dst + r * pitch, step, pitch, rowDouble, row, 4);
    }
    ClearBlock(coef);
}

}  // namespace

void JpgDQIDCT8_C(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
                  MInt32 last, MInt32* scratch) {
    Full8<false>(dst, coef, step, pitch, dq, rowDouble, last, scratch);
}

void JpgDQIDCT8(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
                MInt32 last, MInt32* scratch) {
    Full8<true>(dst, coef, step, pitch, dq, rowDouble, last, scratch);
}

#if JPG_IDCT_AVX2
namespace {

// The full transform on eight columns (then eight rows) at once: lane c of
// v[k] is input k of column c. Same steps as Idct8, wrapping the same way.
__attribute__((target("avx2"))) inline void Idct8x8Avx2(__m256i* v) {
    const __m256i c362 = _mm256_set1_epi32(362), c473 = _mm256_set1_epi32(473);
    const __m256i c277 = _mm256_set1_epi32(277), cm669 = _mm256_set1_epi32(-669);
    __m256i a = _mm256_add_epi32(v[0], v[4]), b = _mm256_sub_epi32(v[0], v[4]);
    __m256i g = _mm256_add_epi32(v[2], v[6]);
    __m256i h = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(v[2], v[6]), c362), 8), g);
    __m256i t0 = _mm256_add_epi32(a, g), t3 = _mm256_sub_epi32(a, g);
    __m256i t1 = _mm256_add_epi32(b, h), t2 = _mm256_sub_epi32(b, h);
    __m256i sa = _mm256_add_epi32(v[5], v[3]), da = _mm256_sub_epi32(v[5], v[3]);
    __m256i sb = _mm256_add_epi32(v[1], v[7]), db = _mm256_sub_epi32(v[1], v[7]);
    __m256i t7 = _mm256_add_epi32(sb, sa);
    __m256i k = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(sb, sa), c362), 8);
    __m256i y = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_add_epi32(da, db), c473), 8);
    __m256i m = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(db, c277), 8), y);
    __m256i n = _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(da, cm669), 8), y);
    __m256i t6 = _mm256_sub_epi32(n, t7);
    __m256i t5 = _mm256_sub_epi32(k, t6);
    __m256i t4 = _mm256_add_epi32(m, t5);
    v[0] = _mm256_add_epi32(t0, t7);
    v[7] = _mm256_sub_epi32(t0, t7);
    v[1] = _mm256_add_epi32(t1, t6);
    v[6] = _mm256_sub_epi32(t1, t6);
    v[2] = _mm256_add_epi32(t2, t5);
    v[5] = _mm256_sub_epi32(t2, t5);
    v[4] = _mm256_add_epi32(t3, t4);
    v[3] = _mm256_sub_epi32(t3, t4);
}

__attribute__((target("avx2"))) inline void Transpose8x8(__m256i* r) {
    __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The full transform. Rows are stored two by two (packed together, then put
// back in order); a packed or row-doubled output goes through a row buffer.
__attribute__((target("avx2"))) inline __attribute__((always_inline)) void Idct8Body(
    MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble) {
    __m256i v[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) {
        __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r)));
        __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dq + 8 * r));
        v[r] = _mm256_srai_epi32(_mm256_mullo_epi32(c, q), 6);
    }
    Idct8x8Avx2(v);
    Transpose8x8(v);
    v[0] = _mm256_add_epi32(v[0], _mm256_set1_epi32(0x40000));
    Idct8x8Avx2(v);
    Transpose8x8(v);
    const __m256i z = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 16 * i), z);
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        // rows r and r + 1 as 16-bit lanes, then bytes: row r low, row r + 1 high
        const __m256i w = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(_mm256_srai_epi32(v[r], 11), _mm256_srai_epi32(v[r + 1], 11)), 0xD8);
        const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        MUInt8* row = dst + r * pitch;
        if (step == 1 && !rowDouble) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), b);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + pitch), _mm_srli_si128(b, 8));
        } else {
            alignas(16) MUInt8 tmp[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), b);
            StoreRow(row, step, pitch, rowDouble, tmp, 8);
            StoreRow(row + pitch, step, pitch, rowDouble, tmp + 8, 8);
        }
    }
}

__attribute__((target("avx2"))) void Idct8Avx2(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch,
                                               const MInt32* dq, MInt32 rowDouble) {
    Idct8Body(dst, coef, step, pitch, dq, rowDouble);
}

// The same instructions with the 32 vector registers of AVX-512VL, so that
// the transform keeps its values in registers.
__attribute__((target("avx2,avx512f,avx512vl"))) void Idct8Avx512vl(MUInt8* dst, MInt16* coef, MInt32 step,
                                                                      MInt32 pitch, const MInt32* dq,
                                                                      MInt32 rowDouble) {
    Idct8Body(dst, coef, step, pitch, dq, rowDouble);
}

// Blocks whose only inputs are in0 and in1 of the first two columns (last
// position 1 or 2): the short form in both passes, eight rows (then eight
// columns) at once. Lane r gets in0 + sign_r x p_r, p being in1 itself in
// lanes 0 and 7 and (in1 x k_r) >> 8 with k = 217, 145, -51 in the others,
// with the signs of the scalar form; the products wrap in 32 bits as the
// plain kernel's do.
__attribute__((target("avx2"))) inline __m256i TwoTerms(__m256i a, __m256i b) {
    const __m256i k = _mm256_setr_epi32(0, 217, 145, -51, -51, 145, 217, 0);
    const __m256i sign = _mm256_setr_epi32(1, 1, 1, -1, 1, -1, -1, -1);
    const __m256i p = _mm256_blend_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(b, k), 8), b, 0x81);
    return _mm256_add_epi32(a, _mm256_sign_epi32(p, sign));
}

__attribute__((target("avx2"))) void Idct2TermsAvx2(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch,
                                                    const MInt32* dq, MInt32 rowDouble) {
    // columns 0 and 1: lane r of t[c] is the column pass's output row r
    __m256i t[2];
    for (int c = 0; c < 2; c++) {
        const MInt32 a = static_cast<MInt32>((Dq(coef, dq, c) >> 6).v);
        const MInt32 b = static_cast<MInt32>((Dq(coef, dq, 8 + c) >> 6).v);
        t[c] = TwoTerms(_mm256_set1_epi32(a), _mm256_set1_epi32(b));
    }
    alignas(32) MInt32 in0[8], in1[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(in0), _mm256_add_epi32(t[0], _mm256_set1_epi32(0x40000)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(in1), t[1]);
    for (int r = 0; r < 8; r++) {
        const __m256i o = _mm256_srai_epi32(TwoTerms(_mm256_set1_epi32(in0[r]), _mm256_set1_epi32(in1[r])), 11);
        const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(o), _mm256_extracti128_si256(o, 1));
        const __m128i bytes = _mm_packus_epi16(w, w);
        MUInt8* row = dst + r * pitch;
        if (step == 1) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), bytes);
            if (rowDouble) _mm_storel_epi64(reinterpret_cast<__m128i*>(row + pitch / 2), bytes);
        } else {
            alignas(16) MUInt8 tmp[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), bytes);
            StoreRow(row, step, pitch, rowDouble, tmp, 8);
        }
    }
    ClearBlock(coef);
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

bool HaveAvx512vl() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return have;
}

}  // namespace
#endif

#if JPG_IDCT_NEON
namespace {

// The full transform on four columns (then four rows) at once: lane c of v[k]
// is input k of column c. Same steps as Idct8; the lane products wrap.
inline void Idct8x4Neon(int32x4_t* v) {
    int32x4_t a = vaddq_s32(v[0], v[4]), b = vsubq_s32(v[0], v[4]), g = vaddq_s32(v[2], v[6]);
    int32x4_t h = vsubq_s32(vshrq_n_s32(vmulq_n_s32(vsubq_s32(v[2], v[6]), 362), 8), g);
    int32x4_t t0 = vaddq_s32(a, g), t3 = vsubq_s32(a, g), t1 = vaddq_s32(b, h), t2 = vsubq_s32(b, h);
    int32x4_t sa = vaddq_s32(v[5], v[3]), da = vsubq_s32(v[5], v[3]);
    int32x4_t sb = vaddq_s32(v[1], v[7]), db = vsubq_s32(v[1], v[7]);
    int32x4_t t7 = vaddq_s32(sb, sa);
    int32x4_t k = vshrq_n_s32(vmulq_n_s32(vsubq_s32(sb, sa), 362), 8);
    int32x4_t y = vshrq_n_s32(vmulq_n_s32(vaddq_s32(da, db), 473), 8);
    int32x4_t m = vsubq_s32(vshrq_n_s32(vmulq_n_s32(db, 277), 8), y);
    int32x4_t n = vaddq_s32(vshrq_n_s32(vmulq_n_s32(da, -669), 8), y);
    int32x4_t t6 = vsubq_s32(n, t7), t5 = vsubq_s32(k, t6), t4 = vaddq_s32(m, t5);
    v[0] = vaddq_s32(t0, t7);
    v[7] = vsubq_s32(t0, t7);
    v[1] = vaddq_s32(t1, t6);
    v[6] = vsubq_s32(t1, t6);
    v[2] = vaddq_s32(t2, t5);
    v[5] = vsubq_s32(t2, t5);
    v[4] = vaddq_s32(t3, t4);
    v[3] = vsubq_s32(t3, t4);
}

inline void Transpose4x4(int32x4_t* r) {
    int32x4x2_t ab = vtrnq_s32(r[0], r[1]), cd = vtrnq_s32(r[2], r[3]);
    r[0] = vcombine_s32(vget_low_s32(ab.val[0]), vget_low_s32(cd.val[0]));
    r[1] = vcombine_s32(vget_low_s32(ab.val[1]), vget_low_s32(cd.val[1]));
    r[2] = vcombine_s32(vget_high_s32(ab.val[0]), vget_high_s32(cd.val[0]));
    r[3] = vcombine_s32(vget_high_s32(ab.val[1]), vget_high_s32(cd.val[1]));
}

// l[k] holds columns 0..3 of row k, r[k] columns 4..7.
inline void Transpose8x8(int32x4_t* l, int32x4_t* r) {
    Transpose4x4(l);
    Transpose4x4(l + 4);
    Transpose4x4(r);
    Transpose4x4(r + 4);
    for (int i = 0; i < 4; i++) {
        int32x4_t t = l[4 + i];
        l[4 + i] = r[i];
        r[i] = t;
    }
}

// A row of eight samples from its transform's outputs (four lanes each) >> 11,
// saturated to bytes.
inline void StoreRowNeon(MUInt8* row, int32x4_t lo, int32x4_t hi, MInt32 step, MInt32 pitch, MInt32 rowDouble) {
    const uint8x8_t b = vqmovun_s16(vcombine_s16(vqmovn_s32(vshrq_n_s32(lo, 11)), vqmovn_s32(vshrq_n_s32(hi, 11))));
    if (step == 1) {
        vst1_u8(row, b);
        if (rowDouble) vst1_u8(row + pitch / 2, b);
    } else {
        MUInt8 tmp[8];
        vst1_u8(tmp, b);
        StoreRow(row, step, pitch, rowDouble, tmp, 8);
    }
}

void Idct8Neon(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble) {
    int32x4_t l[8], r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        int16x8_t c = vld1q_s16(coef + 8 * i);
        l[i] = vshrq_n_s32(vmulq_s32(vmovl_s16(vget_low_s16(c)), vld1q_s32(dq + 8 * i)), 6);
        r[i] = vshrq_n_s32(vmulq_s32(vmovl_s16(vget_high_s16(c)), vld1q_s32(dq + 8 * i + 4)), 6);
    }
    Idct8x4Neon(l);
    Idct8x4Neon(r);
    Transpose8x8(l, r);
    const int32x4_t bias = vdupq_n_s32(0x40000);
    l[0] = vaddq_s32(l[0], bias);
    r[0] = vaddq_s32(r[0], bias);
    Idct8x4Neon(l);
    Idct8x4Neon(r);
    Transpose8x8(l, r);
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) StoreRowNeon(dst + i * pitch, l[i], r[i], step, pitch, rowDouble);
    const int16x8_t z = vdupq_n_s16(0);
    for (int i = 0; i < 8; i++) vst1q_s16(coef + 8 * i, z);
}

// The short form of blocks with last position 1 or 2, as Idct2TermsAvx2 does
// it, four lanes at a time: lane r of the pair gets in0 + sign_r x p_r.
inline void TwoTermsNeon(int32x4_t a, int32x4_t b, int32x4_t* lo, int32x4_t* hi) {
    static const MInt32 kK[8] = {0, 217, 145, -51, -51, 145, 217, 0};
    static const MInt32 kSign[8] = {1, 1, 1, -1, 1, -1, -1, -1};
    for (int h = 0; h < 2; h++) {
        int32x4_t p = vshrq_n_s32(vmulq_s32(b, vld1q_s32(kK + 4 * h)), 8);
        // lanes 0 and 7: in1 itself
        p = h ? vsetq_lane_s32(vgetq_lane_s32(b, 3), p, 3) : vsetq_lane_s32(vgetq_lane_s32(b, 0), p, 0);
        const int32x4_t neg = vnegq_s32(p);
        const uint32x4_t minus = vcltq_s32(vld1q_s32(kSign + 4 * h), vdupq_n_s32(0));
        (h ? *hi : *lo) = vaddq_s32(a, vbslq_s32(minus, neg, p));
    }
}

void Idct2TermsNeon(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble) {
    MInt32 t[2][8];
    for (int c = 0; c < 2; c++) {
        const MInt32 a = static_cast<MInt32>((Dq(coef, dq, c) >> 6).v);
        const MInt32 b = static_cast<MInt32>((Dq(coef, dq, 8 + c) >> 6).v);
        int32x4_t lo, hi;
        TwoTermsNeon(vdupq_n_s32(a), vdupq_n_s32(b), &lo, &hi);
        vst1q_s32(t[c], lo);
        vst1q_s32(t[c] + 4, hi);
    }
    for (int r = 0; r < 8; r++) {
        int32x4_t lo, hi;
        // the level shift wraps with the column output, as in the plain form
        const MInt32 in0 = static_cast<MInt32>(static_cast<MUInt32>(t[0][r]) + 0x40000u);
        TwoTermsNeon(vdupq_n_s32(in0), vdupq_n_s32(t[1][r]), &lo, &hi);
        StoreRowNeon(dst + r * pitch, lo, hi, step, pitch, rowDouble);
    }
    ClearBlock(coef);
}

}  // namespace
#endif

namespace {

// Each vector path as a kernel of its own, for the list below.
#if JPG_IDCT_AVX2
template <bool kWide>
void Full8Avx2(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
               MInt32 last, MInt32* scratch) {
    if (last > 2)
        (kWide ? Idct8Avx512vl : Idct8Avx2)(dst, coef, step, pitch, dq, rowDouble);
    else if (last > 0)
        Idct2TermsAvx2(dst, coef, step, pitch, dq, rowDouble);
    else
        JpgDQIDCT8_C(dst, coef, step, pitch, dq, rowDouble, last, scratch);
}
#endif

}  // namespace

MInt32 JpgIdct8Kernels(JpgIdctKernelInfo* out, MInt32 max) {
    JpgIdctKernelInfo k[4];
    MInt32 n = 0;
    k[n++] = {"plain", JpgDQIDCT8_C};
#if JPG_IDCT_AVX2
    if (HaveAvx2()) k[n++] = {"avx2", Full8Avx2<false>};
    if (HaveAvx2() && HaveAvx512vl()) k[n++] = {"avx512vl", Full8Avx2<true>};
#elif JPG_IDCT_NEON
    k[n++] = {"neon", JpgDQIDCT8_ARMV7A};
#endif
    for (MInt32 i = 0; i < n && i < max; i++) out[i] = k[i];
    return n < max ? n : max;
}

void JpgDQIDCT8_ARMV7A(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq,
                       MInt32 rowDouble, MInt32 last, MInt32* scratch) {
    if (last == 0 && step == 1 && !rowDouble) {
        // the DC alone: every sample the same, eight bytes a row
        const MUInt64 v = 0x0101010101010101ull * Sat((Dq(coef, dq, 0) + Wv(0x1000000)) >> 17);
        for (int r = 0; r < 8; r++) std::memcpy(dst + r * pitch, &v, 8);
        ClearBlock(coef);
        return;
    }
#if JPG_IDCT_NEON
    if (last > 2) {
        Idct8Neon(dst, coef, step, pitch, dq, rowDouble);
        return;
    }
    if (last > 0) {
        Idct2TermsNeon(dst, coef, step, pitch, dq, rowDouble);
        return;
    }
#endif
#if JPG_IDCT_AVX2
    if (last > 0 && HaveAvx2()) {
        if (last > 2 && HaveAvx512vl())
            Idct8Avx512vl(dst, coef, step, pitch, dq, rowDouble);
        else if (last > 2)
            Idct8Avx2(dst, coef, step, pitch, dq, rowDouble);
        else
            Idct2TermsAvx2(dst, coef, step, pitch, dq, rowDouble);
        return;
    }
#endif
    JpgDQIDCT8_C(dst, coef, step, pitch, dq, rowDouble, last, scratch);
}

void JpgDQIDCT4_ARMV7A(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq,
                       MInt32 rowDouble, MInt32 /*last*/, MInt32* scratch) {
    Half4<false>(dst, coef, step, pitch, dq, rowDouble, scratch);
}

void JpgDQIDCT4(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
                MInt32 /*last*/, MInt32* scratch) {
    Half4<true>(dst, coef, step, pitch, dq, rowDouble, scratch);
}

void JpgDQIDCT2_ARMV7A(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq,
                       MInt32 rowDouble, MInt32 /*last*/, MInt32* /*scratch*/) {
    W dc = Dq(coef, dq, 0) + Wv(0x1000000);
    W h = Dq(coef, dq, 1), v = Dq(coef, dq, 8), hv = Dq(coef, dq, 9);
    W e0 = dc + v, e1 = dc - v, o0 = h + hv, o1 = h - hv;
    MUInt8 r0[2] = {Sat((e0 + o0) >> 17), Sat((e0 - o0) >> 17)};
    MUInt8 r1[2] = {Sat((e1 + o1) >> 17), Sat((e1 - o1) >> 17)};
    StoreRow(dst, step, pitch, rowDouble, r0, 2);
    StoreRow(dst + pitch, step, pitch, rowDouble, r1, 2);
    ClearBlock(coef);
}

// Each product shifted on its own, the level shift added at that scale.
void JpgDQIDCT2(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
                MInt32 /*last*/, MInt32* /*scratch*/) {
    W dc = (Dq(coef, dq, 0) >> 6) + kRowBias;
    W h = Dq(coef, dq, 1) >> 6, v = Dq(coef, dq, 8) >> 6, hv = Dq(coef, dq, 9) >> 6;
    W e0 = dc + v, e1 = dc - v, o0 = h + hv, o1 = h - hv;
    MUInt8 r0[2] = {Sat((e0 + o0) >> 11), Sat((e0 - o0) >> 11)};
    MUInt8 r1[2] = {Sat((e1 + o1) >> 11), Sat((e1 - o1) >> 11)};
    StoreRow(dst, step, pitch, rowDouble, r0, 2);
    StoreRow(dst + pitch, step, pitch, rowDouble, r1, 2);
    ClearBlock(coef);
}

void JpgDQIDCT1(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq,
                MInt32 rowDouble, MInt32 /*last*/, MInt32* /*scratch*/) {
    // With the factor 64 this is the DC average plus 128, rounded down.
    MUInt8 v = Sat((Dq(coef, dq, 0) >> 9) + Wv(128));
    StoreRow(dst, step, pitch, rowDouble, &v, 1);
    ClearBlock(coef);
}

void JpgDQIDCT1_ARMV7A(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq,
                       MInt32 rowDouble, MInt32 last, MInt32* scratch) {
    JpgDQIDCT1(dst, coef, step, pitch, dq, rowDouble, last, scratch);
}

const JpgIdctKernel jpg_idct_kernels[4] = {JpgDQIDCT8_ARMV7A, JpgDQIDCT4_ARMV7A, JpgDQIDCT2_ARMV7A,
                                           JpgDQIDCT1_ARMV7A};
