// Forward DCT and quantisation: one 8x8 block of 8-bit samples (any step of
// 1..4 bytes between samples, any pitch) becomes 64 quantised coefficients in
// natural order. The transform is the scaled fast DCT with 8-bit constants,
// products truncated by arithmetic shifts and every sum kept in 16 bits; the
// multipliers remove the scale factors and divide by the quantiser in one
// Q15 step. The truncating kernel drops the fraction, the rounding one adds
// the table's rounding term first. The SIMD twins give the same integers.
#include "jpeg/cjpeg_img.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// Transforms and quantises 8x8 blocks through interchangeable kernels, one block or two per call,
// and picks the kernel for the running processor. JpgFdctSelect gets the list from JpgFdctKernels
// and takes its last entry. Inside a kernel, samples are widened to 16 bits, go through a column
// pass that also removes the level shift, then a row pass, and are scaled by mult[0..63], with
// mult[64..127] as rounding terms. Products are truncated one by one, so pass order, constants and
// 16-bit wraps must stay the same in the plain, SSE2, AVX2 and NEON versions, or their results
// drift apart. The only lasting state is the processor test cached in HaveAvx2.
inline MInt16 S16(MInt32 v) { return static_cast<MInt16>(v); }
// Constant product truncated toward minus infinity, kept in 16 bits.
inline MInt16 MulShr(MInt16 t, MInt32 c, int shift) { return S16((static_cast<MInt32>(t) * c) >> shift); }

// One-dimensional transform over 8 values spaced by stride, in place.
inline void Fdct1D(MInt16* p, int stride, MInt32 shift) {
    // All eight inputs are read before the first store, which is what lets the results overwrite
    // them.
    MInt16 d0 = p[0], d1 = p[stride], d2 = p[2 * stride], d3 = p[3 * stride];
    MInt16 d4 = p[4 * stride], d5 = p[5 * stride], d6 = p[6 * stride], d7 = p[7 * stride];
    // Each sum holds two samples, so a shift of 256 takes 128 off both. Eight samples of 200 give
    // sums of 400 - 256 = 144, tmp10 = 288 and p[0] = 576, which is 8 x (200 - 128).
    MInt16 tmp0 = S16(d0 + d7 - shift), tmp1 = S16(d1 + d6 - shift);
    MInt16 tmp2 = S16(d2 + d5 - shift), tmp3 = S16(d3 + d4 - shift);
    // The level shift cancels in a difference, so none is subtracted here. In the even part it
    // cancels too, except in p[0].
    MInt16 tmp7 = S16(d0 - d7), tmp6 = S16(d1 - d6), tmp5 = S16(d2 - d5), tmp4 = S16(d3 - d4);
    // even part
    MInt16 tmp10 = S16(tmp0 + tmp3), tmp13 = S16(tmp0 - tmp3);
    MInt16 tmp11 = S16(tmp1 + tmp2), tmp12 = S16(tmp1 - tmp2);
    p[0] = S16(tmp10 + tmp11);
    p[4 * stride] = S16(tmp10 - tmp11);
    // 181/256 stands for 1/sqrt(2). The sum is cut to 16 bits before the product because the SIMD
    // lanes hold no more than that; a wider sum here could give another result than theirs.
    MInt16 z1 = MulShr(S16(tmp12 + tmp13), 181, 8);
    p[2 * stride] = S16(tmp13 + z1);
    p[6 * stride] = S16(tmp13 - z1);
    // odd part
    tmp10 = S16(tmp4 + tmp5);
    tmp11 = S16(tmp5 + tmp6);
    tmp12 = S16(tmp6 + tmp7);
    // z5 is shared by z2 and z4, so this rotation costs three products instead of four. The
    // factors are about 0.383 (49/128), 0.543 (139/256) and 1.305 (167/128). Each product is
    // floored separately; adding first and shifting once would change low bits.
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

// The reference kernel. mult holds 64 Q15 multipliers in natural order, followed by 64 rounding
// terms that are read here only when kRound is set.
template <bool kRound>
void FdctPlain(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult) {
    // A step outside 1..4 returns with out untouched, so the caller gets no sign of the refusal.
    if (step < 1 || step > 4) return;
    MInt16 ws[64];
    for (int r = 0; r < 8; r++) {
        // The row offset is computed at pointer width, so a large pitch does not overflow 32 bits
        // and a negative one walks upwards through memory.
        const MUInt8* row = src + static_cast<intptr_t>(r) * pitch;
        for (int c = 0; c < 8; c++) ws[r * 8 + c] = row[c * step];
    }
    // Columns go first in all kernels. Because of the truncation, rows first would not give the
    // same integers.
    for (int c = 0; c < 8; c++) Fdct1D(ws + c, 8, 256);  // down the columns, level shift folded in
    // The shift is 0 here: the column pass has already taken the level out of its first output
    // row, and a second subtraction would spoil the DC value.
    for (int r = 0; r < 8; r++) Fdct1D(ws + r * 8, 1, 0);
    for (int i = 0; i < 64; i++) {
        MInt32 x = ws[i];
        // Working on the magnitude makes the quotient symmetric around zero. With mult 2048
        // (1/16), x = 100 gives 204800 >> 15 = 6 and x = -100 gives -6, where shifting the
        // negative product would floor to -7.
        MUInt32 ax = static_cast<MUInt32>(x < 0 ? -x : x);
        // The sum needs unsigned arithmetic: its largest value, 32768 x 65535 + 65535, is above
        // 2^31 but below 2^32. With a rounding term of 16384 and mult 2048, x = 104 (6.5 steps)
        // becomes 7; without the term it becomes 6.
        MUInt32 q = (ax * mult[i] + (kRound ? mult[64 + i] : 0u)) >> 15;
        out[i] = S16(x < 0 ? -static_cast<MInt32>(q) : static_cast<MInt32>(q));
    }
}

#if defined(__SSE2__)
// The constant products as one high-half multiply each: (t x 181) >> 8 is
// t + ((t x -75) >> 8), and a product by c / 2^n is the high half of the
// product by c x 2^(16 - n); the high half floors exactly as the arithmetic
// shift does, and the sums wrap in 16 bits as the plain kernel's do.
inline __m128i Mul181(__m128i t) { return _mm_add_epi16(t, _mm_mulhi_epi16(t, _mm_set1_epi16(-75 * 256))); }
// 139 x 256 does not fit a signed 16-bit lane, so the factor is split as 256 - 117. Adding the
// whole t outside the floor leaves the result equal to (t x 139) >> 8.
inline __m128i Mul139(__m128i t) { return _mm_add_epi16(t, _mm_mulhi_epi16(t, _mm_set1_epi16(-117 * 256))); }
// 49 x 512 = 25088 fits a signed lane, so this one needs no added t.
inline __m128i Mul49(__m128i t) { return _mm_mulhi_epi16(t, _mm_set1_epi16(49 * 512)); }
// 167/128 is 1 + 39/128; 167 x 512 would not fit a lane, 39 x 512 does.
inline __m128i Mul167(__m128i t) { return _mm_add_epi16(t, _mm_mulhi_epi16(t, _mm_set1_epi16(39 * 512))); }

// Each register is one row, so a call transforms eight columns side by side. The steps mirror
// Fdct1D one for one, with wrapping adds in place of S16; saturating adds would differ on
// overflow.
inline void Fdct1DSse(__m128i* v, __m128i shift) {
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
    __m128i z1 = Mul181(_mm_add_epi16(tmp12, tmp13));
    v[2] = _mm_add_epi16(tmp13, z1);
    v[6] = _mm_sub_epi16(tmp13, z1);
    tmp10 = _mm_add_epi16(tmp4, tmp5);
    tmp11 = _mm_add_epi16(tmp5, tmp6);
    tmp12 = _mm_add_epi16(tmp6, tmp7);
    __m128i z5 = Mul49(_mm_sub_epi16(tmp10, tmp12));
    __m128i z2 = _mm_add_epi16(Mul139(tmp10), z5);
    __m128i z4 = _mm_add_epi16(Mul167(tmp12), z5);
    __m128i z3 = Mul181(tmp11);
    __m128i s = _mm_add_epi16(tmp7, z3), d = _mm_sub_epi16(tmp7, z3);
    v[5] = _mm_add_epi16(d, z2);
    v[3] = _mm_sub_epi16(d, z2);
    v[1] = _mm_add_epi16(s, z4);
    v[7] = _mm_sub_epi16(s, z4);
}

// Interleaves by 16, 32 and then 64 bits: b0 holds columns 0 and 1 of rows 0..3, b4 the same
// columns of rows 4..7, and their low halves join into column 0. Applied twice it restores the
// original layout.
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

// sign(x) x (|x| m + r) >> 15 in 16-bit lanes: the 32-bit sum is
// hi x 2^16 + lo + r, so its bits 15..30 are (hi + carry) << 1 | (lo + r) >> 15
// (the low 16 bits of the quotient, as the plain kernel's 16-bit store keeps).
template <bool kRound>
inline __m128i Quantise(__m128i x, __m128i m, __m128i r) {
    // sign is 0 or -1 per lane; xor and subtract then negate just the negative lanes. An input of
    // -32768 stays 0x8000, which the unsigned high product reads correctly as 32768.
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i ax = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    __m128i lo = _mm_mullo_epi16(ax, m), hi = _mm_mulhi_epu16(ax, m);
    if (kRound) {
        // SSE2 compares 16-bit lanes only as signed, so the top bit of both sides is flipped to
        // get unsigned order.
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        // This sum may wrap: lo = 0xC000 with r = 0x4000 leaves 0, which is below lo and so
        // reveals the carry. The comparison yields -1 there, and subtracting it adds 1 to hi.
        const __m128i sum = _mm_add_epi16(lo, r);
        // carry out of the low half: lo > lo + r, compared unsigned
        hi = _mm_sub_epi16(hi, _mm_cmpgt_epi16(_mm_xor_si128(lo, bias), _mm_xor_si128(sum, bias)));
        lo = sum;
    }
    // For x = 100 and m = 2048 the product 204800 is hi = 3, lo = 8192, giving 3 << 1 | 0 = 6. For
    // x = 104 with r = 16384, hi = 3 and the sum is 0x8000, giving 7.
    const __m128i q = _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
    return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

// Gives eight samples as 16-bit lanes without reading beyond the row's last sample, which lies 7 x
// step bytes after row.
inline __m128i LoadRow(const MUInt8* row, MInt32 step) {
    const __m128i zero = _mm_setzero_si128();
    if (step == 1) return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
    if (step == 2) {
        // bytes 0, 2, .. 14: the low byte of each 16-bit pair (15 bytes are in the block's rows)
        MUInt8 tmp[16];
        // A direct 16-byte load would touch one byte after the last sample, and for a block at the
        // end of the image that byte may not belong to the buffer.
        for (int c = 0; c < 15; c++) tmp[c] = row[c];
        tmp[15] = 0;
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tmp)), _mm_set1_epi16(0xFF));
    }
    // The alignment is required by _mm_load_si128, which faults on an unaligned address.
    alignas(16) MInt16 tmp[8];
    for (int c = 0; c < 8; c++) tmp[c] = row[c * step];
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
}

// Writes out only after all rows are loaded and transformed. Neither out nor mult needs any
// special alignment, as both are accessed with unaligned loads and stores.
template <bool kRound>
void FdctSse2(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult) {
    if (step < 1 || step > 4) return;
    __m128i v[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) v[r] = LoadRow(src + static_cast<intptr_t>(r) * pitch, step);
    // This pass works on columns because the registers are rows. The transpose turns rows into
    // registers for the second pass, and the last transpose brings back natural order, which the
    // table and out use.
    Fdct1DSse(v, _mm_set1_epi16(256));
    Transpose8(v);
    Fdct1DSse(v, _mm_setzero_si128());
    Transpose8(v);
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mult + r * 8));
        // Loaded in the truncating variant too, although only the rounding one uses it, so mult
        // must point to 128 entries in both cases.
        const __m128i rt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mult + 64 + r * 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * 8), Quantise<kRound>(v[r], m, rt));
    }
}

// The blocks are independent, each with its own step, pitch and table, and fill out[0..63] and
// out[64..127]. A step out of range leaves only its own half unwritten.
template <bool kRound>
void Fdct2Sse2(MInt16* out, const MUInt8* src0, const MUInt8* src1, MInt32 step0, MInt32 step1, MInt32 pitch0,
               MInt32 pitch1, const MUInt16* mult0, const MUInt16* mult1) {
    FdctSse2<kRound>(out, src0, step0, pitch0, mult0);
    FdctSse2<kRound>(out + 64, src1, step1, pitch1, mult1);
}

// Two blocks at once, one in each 128-bit half of every register: the steps
// of FdctSse2 lane for lane (the unpacks of the transpose stay within each
// half). Planar samples only (step 1).
__attribute__((target("avx2"))) inline __m256i Mul181Y(__m256i t) {
    return _mm256_add_epi16(t, _mm256_mulhi_epi16(t, _mm256_set1_epi16(-75 * 256)));
}
// The target attribute lets these functions use AVX2 while the rest of the file is built for a
// lower baseline. They must be reached only after HaveAvx2 has returned true, since the
// instructions are illegal on other processors.
__attribute__((target("avx2"))) inline __m256i Mul139Y(__m256i t) {
    return _mm256_add_epi16(t, _mm256_mulhi_epi16(t, _mm256_set1_epi16(-117 * 256)));
}
__attribute__((target("avx2"))) inline __m256i Mul49Y(__m256i t) {
    return _mm256_mulhi_epi16(t, _mm256_set1_epi16(49 * 512));
}
__attribute__((target("avx2"))) inline __m256i Mul167Y(__m256i t) {
    return _mm256_add_epi16(t, _mm256_mulhi_epi16(t, _mm256_set1_epi16(39 * 512)));
}

// Sixteen columns per call, eight from each block. No operation here moves data across the halves,
// so each block gets exactly the result it would get alone.
__attribute__((target("avx2"))) inline void Fdct1DAvx2(__m256i* v, __m256i shift) {
    __m256i tmp0 = _mm256_sub_epi16(_mm256_add_epi16(v[0], v[7]), shift);
    __m256i tmp1 = _mm256_sub_epi16(_mm256_add_epi16(v[1], v[6]), shift);
    __m256i tmp2 = _mm256_sub_epi16(_mm256_add_epi16(v[2], v[5]), shift);
    __m256i tmp3 = _mm256_sub_epi16(_mm256_add_epi16(v[3], v[4]), shift);
    __m256i tmp7 = _mm256_sub_epi16(v[0], v[7]), tmp6 = _mm256_sub_epi16(v[1], v[6]);
    __m256i tmp5 = _mm256_sub_epi16(v[2], v[5]), tmp4 = _mm256_sub_epi16(v[3], v[4]);
    __m256i tmp10 = _mm256_add_epi16(tmp0, tmp3), tmp13 = _mm256_sub_epi16(tmp0, tmp3);
    __m256i tmp11 = _mm256_add_epi16(tmp1, tmp2), tmp12 = _mm256_sub_epi16(tmp1, tmp2);
    v[0] = _mm256_add_epi16(tmp10, tmp11);
    v[4] = _mm256_sub_epi16(tmp10, tmp11);
    __m256i z1 = Mul181Y(_mm256_add_epi16(tmp12, tmp13));
    v[2] = _mm256_add_epi16(tmp13, z1);
    v[6] = _mm256_sub_epi16(tmp13, z1);
    tmp10 = _mm256_add_epi16(tmp4, tmp5);
    tmp11 = _mm256_add_epi16(tmp5, tmp6);
    tmp12 = _mm256_add_epi16(tmp6, tmp7);
    __m256i z5 = Mul49Y(_mm256_sub_epi16(tmp10, tmp12));
    __m256i z2 = _mm256_add_epi16(Mul139Y(tmp10), z5);
    __m256i z4 = _mm256_add_epi16(Mul167Y(tmp12), z5);
    __m256i z3 = Mul181Y(tmp11);
    __m256i s = _mm256_add_epi16(tmp7, z3), d = _mm256_sub_epi16(tmp7, z3);
    v[5] = _mm256_add_epi16(d, z2);
    v[3] = _mm256_sub_epi16(d, z2);
    v[1] = _mm256_add_epi16(s, z4);
    v[7] = _mm256_sub_epi16(s, z4);
}

// The 256-bit unpacks work separately in each 128-bit half, so this is two 8x8 transposes at once
// and needs no cross-half permute.
__attribute__((target("avx2"))) inline void Transpose8Avx2(__m256i* v) {
    __m256i a0 = _mm256_unpacklo_epi16(v[0], v[1]), a1 = _mm256_unpackhi_epi16(v[0], v[1]);
    __m256i a2 = _mm256_unpacklo_epi16(v[2], v[3]), a3 = _mm256_unpackhi_epi16(v[2], v[3]);
    __m256i a4 = _mm256_unpacklo_epi16(v[4], v[5]), a5 = _mm256_unpackhi_epi16(v[4], v[5]);
    __m256i a6 = _mm256_unpacklo_epi16(v[6], v[7]), a7 = _mm256_unpackhi_epi16(v[6], v[7]);
    __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    v[0] = _mm256_unpacklo_epi64(b0, b4);
    v[1] = _mm256_unpackhi_epi64(b0, b4);
    v[2] = _mm256_unpacklo_epi64(b1, b5);
    v[3] = _mm256_unpackhi_epi64(b1, b5);
    v[4] = _mm256_unpacklo_epi64(b2, b6);
    v[5] = _mm256_unpackhi_epi64(b2, b6);
    v[6] = _mm256_unpacklo_epi64(b3, b7);
    v[7] = _mm256_unpackhi_epi64(b3, b7);
}

template <bool kRound>
__attribute__((target("avx2"))) inline __m256i QuantiseAvx2(__m256i x, __m256i m, __m256i r) {
    // |x| (-32768 stays 0x8000, which the unsigned product takes as 32768)
    const __m256i ax = _mm256_abs_epi16(x);
    // The same split into product halves, carry and joined quotient bits as in Quantise, for
    // sixteen lanes.
    __m256i lo = _mm256_mullo_epi16(ax, m), hi = _mm256_mulhi_epu16(ax, m);
    if (kRound) {
        const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
        const __m256i sum = _mm256_add_epi16(lo, r);
        hi = _mm256_sub_epi16(hi, _mm256_cmpgt_epi16(_mm256_xor_si256(lo, bias), _mm256_xor_si256(sum, bias)));
        lo = sum;
    }
    const __m256i q = _mm256_or_si256(_mm256_slli_epi16(hi, 1), _mm256_srli_epi16(lo, 15));
    // the sign of x back on q (x = 0 gives q = 0 anyway)
    return _mm256_sign_epi16(q, x);
}

// Eight entries of each table, the first in the low half.
__attribute__((target("avx2"))) inline __m256i Pair(const MUInt16* a, const MUInt16* b) {
    // The order must match the sample registers: the first block's multipliers in the low half,
    // the second's in the high half. Swapped, each block would be quantised with the other's
    // table.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

template <bool kRound>
__attribute__((target("avx2"))) void Fdct2Avx2(MInt16* out, const MUInt8* src0, const MUInt8* src1, MInt32 step0,
                                               MInt32 step1, MInt32 pitch0, MInt32 pitch1, const MUInt16* mult0,
                                               const MUInt16* mult1) {
    // One interleaved source is enough to send both blocks to the SSE2 kernel. Steps outside 1..4
    // also go this way and are refused there, block by block.
    if (step0 != 1 || step1 != 1) {
        Fdct2Sse2<kRound>(out, src0, src1, step0, step1, pitch0, pitch1, mult0, mult1);
        return;
    }
    __m256i v[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) {
        // An 8-byte load takes exactly one row of the block, so nothing to the right of it is
        // read.
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src0 + static_cast<intptr_t>(r) * pitch0));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src1 + static_cast<intptr_t>(r) * pitch1));
        // The widening turns the low eight bytes into the low half and the next eight into the
        // high half, which sets the block-per-half layout the later steps depend on.
        v[r] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(a, b));
    }
    Fdct1DAvx2(v, _mm256_set1_epi16(256));
    Transpose8Avx2(v);
    Fdct1DAvx2(v, _mm256_setzero_si256());
    Transpose8Avx2(v);
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) {
        // Both halves of each table are read whatever kRound is, so mult0 and mult1 need 128
        // entries each.
        const __m256i q = QuantiseAvx2<kRound>(v[r], Pair(mult0 + r * 8, mult1 + r * 8),
                                               Pair(mult0 + 64 + r * 8, mult1 + 64 + r * 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * 8), _mm256_castsi256_si128(q));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + r * 8), _mm256_extracti128_si256(q, 1));
    }
}

// The processor is asked once, on the first call; the language makes the initialisation of a local
// static safe when several threads arrive together.
bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

#if defined(__ARM_NEON)
// The constant products as in the SSE2 kernel, with the doubling high-half
// multiply: (2 t k) >> 16 floors t x k / 2^15 exactly (it saturates only for
// t = k = -32768, and no k here is).
inline int16x8_t Mul181N(int16x8_t t) { return vaddq_s16(t, vqdmulhq_n_s16(t, -75 * 128)); }
// The factors are half those of the SSE2 kernel because the multiply itself doubles. For t = 1000
// the product floors to -458, and 1000 - 458 = 542 equals (1000 x 139) >> 8. The rounding form of
// the instruction would not floor and could be off by one.
inline int16x8_t Mul139N(int16x8_t t) { return vaddq_s16(t, vqdmulhq_n_s16(t, -117 * 128)); }
inline int16x8_t Mul49N(int16x8_t t) { return vqdmulhq_n_s16(t, 49 * 256); }
inline int16x8_t Mul167N(int16x8_t t) { return vaddq_s16(t, vqdmulhq_n_s16(t, 39 * 256)); }

// vaddq and vsubq wrap as S16 does. Their saturating forms would part from the plain kernel on
// overflow.
inline void Fdct1DNeon(int16x8_t* v, int16x8_t shift) {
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
    int16x8_t z1 = Mul181N(vaddq_s16(tmp12, tmp13));
    v[2] = vaddq_s16(tmp13, z1);
    v[6] = vsubq_s16(tmp13, z1);
    tmp10 = vaddq_s16(tmp4, tmp5);
    tmp11 = vaddq_s16(tmp5, tmp6);
    tmp12 = vaddq_s16(tmp6, tmp7);
    int16x8_t z5 = Mul49N(vsubq_s16(tmp10, tmp12));
    int16x8_t z2 = vaddq_s16(Mul139N(tmp10), z5);
    int16x8_t z4 = vaddq_s16(Mul167N(tmp12), z5);
    int16x8_t z3 = Mul181N(tmp11);
    int16x8_t s = vaddq_s16(tmp7, z3), d = vsubq_s16(tmp7, z3);
    v[5] = vaddq_s16(d, z2);
    v[3] = vsubq_s16(d, z2);
    v[1] = vaddq_s16(s, z4);
    v[7] = vsubq_s16(s, z4);
}

// vtrnq pairs even with even and odd with odd columns, so a0.val[0] carries columns 0, 2, 4, 6.
// After the 32-bit step b0.val[0] holds columns 0 and 4 of rows 0..3, which is why the low halves
// build v[0..3] and the high halves v[4..7].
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
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) {
        const MUInt8* row = src + static_cast<intptr_t>(r) * pitch;
        uint8x8_t b;
        if (step == 1) {
            b = vld1_u8(row);
        } else if (step == 2) {
            // vld2_u8 splits 16 bytes into even and odd ones, but the row is sure to reach only
            // 15, so it is copied first. The added zero lands among the odd bytes, which are
            // dropped.
            MUInt8 tmp[16];
            for (int c = 0; c < 15; c++) tmp[c] = row[c];
            tmp[15] = 0;
            b = vld2_u8(tmp).val[0];
        } else {
            MUInt8 tmp[8];
            for (int c = 0; c < 8; c++) tmp[c] = row[c * step];
            b = vld1_u8(tmp);
        }
        // Samples are 0..255 after widening, so viewing them as signed changes no value.
        v[r] = vreinterpretq_s16_u16(vmovl_u8(b));
    }
    Fdct1DNeon(v, vdupq_n_s16(256));
    TransposeN(v);
    Fdct1DNeon(v, vdupq_n_s16(0));
    TransposeN(v);
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) {
        int16x8_t x = v[r];
        // The absolute value of -32768 wraps to 0x8000, and the unsigned view makes it 32768 as in
        // the plain kernel.
        uint16x8_t ax = vreinterpretq_u16_s16(vabsq_s16(x));
        uint16x8_t m = vld1q_u16(mult + r * 8);
        // Full 32-bit products are kept here, so the rounding term can be added directly with no
        // carry to recover, and the sum still stays below 2^32.
        uint32x4_t p0 = vmull_u16(vget_low_u16(ax), vget_low_u16(m));
        uint32x4_t p1 = vmull_u16(vget_high_u16(ax), vget_high_u16(m));
        if (kRound) {
            uint16x8_t rt = vld1q_u16(mult + 64 + r * 8);
            p0 = vaddw_u16(p0, vget_low_u16(rt));
            p1 = vaddw_u16(p1, vget_high_u16(rt));
        }
        // The narrowing shift keeps the low 16 bits of each quotient, the same bits the plain
        // kernel's S16 keeps.
        int16x8_t q = vreinterpretq_s16_u16(vcombine_u16(vshrn_n_u32(p0, 15), vshrn_n_u32(p1, 15)));
        uint16x8_t neg = vcltq_s16(x, vdupq_n_s16(0));
        // Picks the negated quotient where x was negative, so truncation goes toward zero on both
        // sides.
        q = vbslq_s16(neg, vnegq_s16(q), q);
        vst1q_s16(out + r * 8, q);
    }
}

template <bool kRound>
void Fdct2Neon(MInt16* out, const MUInt8* src0, const MUInt8* src1, MInt32 step0, MInt32 step1, MInt32 pitch0,
               MInt32 pitch1, const MUInt16* mult0, const MUInt16* mult1) {
    FdctNeon<kRound>(out, src0, step0, pitch0, mult0);
    FdctNeon<kRound>(out + 64, src1, step1, pitch1, mult1);
}
#endif

}  // namespace

void JpgFDCTQ_C(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult) {
    FdctPlain<false>(out, src, step, pitch, mult);
}

void JpgFDCTQ_HQ_C(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult) {
    FdctPlain<true>(out, src, step, pitch, mult);
}

namespace {

// Gives the plain kernel the same two-block signature as the SIMD versions, so it can fill the
// pair slot of the kernel list.
template <bool kRound>
void Fdct2Plain(MInt16* out, const MUInt8* src0, const MUInt8* src1, MInt32 step0, MInt32 step1, MInt32 pitch0,
                MInt32 pitch1, const MUInt16* mult0, const MUInt16* mult1) {
    FdctPlain<kRound>(out, src0, step0, pitch0, mult0);
    FdctPlain<kRound>(out + 64, src1, step1, pitch1, mult1);
}

}  // namespace

// Lists the kernels this build and processor can run, slowest first, and returns how many were
// written to out. With max = 1 only the plain kernel is given. JpgFdctSelect relies on this order,
// so a faster kernel belongs at the end.
MInt32 JpgFdctKernels(MInt32 rounding, JpgFdctKernel* out, MInt32 max) {
    // Three entries are the most one build can list (plain, sse2, avx2). A further kernel needs
    // more room here and in JpgFdctSelect, along with a larger max there.
    JpgFdctKernel k[3];
    MInt32 n = 0;
    k[n++] = {"plain", rounding ? JpgFDCTQ_HQ_C : JpgFDCTQ_C, rounding ? Fdct2Plain<true> : Fdct2Plain<false>};
#if defined(__SSE2__)
    k[n++] = {"sse2", rounding ? FdctSse2<true> : FdctSse2<false>, rounding ? Fdct2Sse2<true> : Fdct2Sse2<false>};
    // Only the pair function differs from the sse2 entry: the AVX2 code gains by handling two
    // blocks per register, so single blocks keep the SSE2 kernel.
    if (HaveAvx2())
        k[n++] = {"avx2", rounding ? FdctSse2<true> : FdctSse2<false>, rounding ? Fdct2Avx2<true> : Fdct2Avx2<false>};
#elif defined(__ARM_NEON)
    k[n++] = {"neon", rounding ? FdctNeon<true> : FdctNeon<false>, rounding ? Fdct2Neon<true> : Fdct2Neon<false>};
#endif
    for (MInt32 i = 0; i < n && i < max; i++) out[i] = k[i];
    return n < max ? n : max;
}

JpgFdctKernel JpgFdctSelect(MInt32 rounding) {
    // the last kernel listed is the fastest this processor runs
    JpgFdctKernel k[3];
    // max must cover the full list, since a shorter one would lose entries at its fast end. The
    // plain kernel is listed unconditionally, so n is at least 1 and k[n - 1] exists.
    const MInt32 n = JpgFdctKernels(rounding, k, 3);
    return k[n - 1];
}
