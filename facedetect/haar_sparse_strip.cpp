// The sparse cascade's coarse stages at sixteen neighbouring windows at
// once: the windows whose corners are sixteen consecutive columns of one
// scan row read every granule from sixteen consecutive bytes, so a stage
// of stumps is summed for all of them with one load per granule. A
// weak classifier adds its rise where invStd x f reaches its least product;
// the products (below 2^40) are taken exactly: in doubles, or in 32-bit
// lanes from invStd split in two parts (splitReach). Each vector kernel has
// this file's plain twin, which the tests hold it to and which gives the
// plain evaluation's sums.
#include <cstring>

#include "facedetect/haar.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// invStd x f >= least in 32-bit lanes (splitReach), for any 32-bit invStd
// and least and |f| <= 1020 (four granules of bytes): with invStd =
// hi x 2^10 + lo and least = lh x 2^10 + ll (lo, ll in 0..1023, the shifts
// rounding down), the product reaches least exactly when
// hi x f + ((lo x f - ll) >> 10) > lh - 1. |hi x f| <= 2^21 x 1020 and the
// rest is below 2^11, so no term leaves 32 bits, and the lanes multiply
// without the widening that 64-bit products need.
constexpr MInt32 kSplit = 10;

// Where every lane's invStd is below 2^21 (a window's deviation above about
// 0.4 grey levels: nearly every window of a photo), |invStd x f| stays
// below 2^21 x 1020 < 2^31 and one 32-bit product compares with least
// directly; the vector kernels then take that narrow path.
constexpr MInt32 kNarrowInv = 1 << 21;

// Stream of a stump stage for one orientation: per weak classifier its 2K
// granule offsets, least product, rise and limit (haar_sparse.cpp).
// True while some lane of `need` can still pass the stage: its sum is not
// below the limit after the weak classifier just added (threshold + 1 less
// the positive rises still to come). Once no needed lane can, the stage is
// left; the sums then fail it, as the whole stage would.
inline bool plainOpen(const MUInt32* sum, MInt32 limit, MUInt32 need) {
  for (MInt32 l = 0; l < FD_STRIP; l++)
    if ((need >> l & 1) && MInt32(sum[l]) >= limit) return true;
  return false;
}

template <MInt32 K>
inline bool plainGroup(const MUInt8* base, const MInt32*& w, MInt32 count, const MInt32* inv, MUInt32* sum,
                       MUInt32 need) {
  for (MInt32 j = 0; j < count; j++, w += 2 * K + 3) {
    for (MInt32 l = 0; l < FD_STRIP; l++) {
      MInt32 f = 0;
      for (MInt32 k = 0; k < K; k++) f += MInt32(base[w[k] + l]) - MInt32(base[w[K + k] + l]);
      if (MInt64(inv[l]) * f >= w[2 * K]) sum[l] += MUInt32(w[2 * K + 1]);
    }
    if ((j & 1) && !plainOpen(sum, w[2 * K + 2], need)) return false;
  }
  return true;
}

void plainSums(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const MInt32* inv, MUInt32 need,
               MUInt32* sum) {
  for (MInt32 l = 0; l < FD_STRIP; l++) sum[l] = st->lowerSum;
  const MInt32* w = st->weakWords[oi];
  plainGroup<1>(base, w, st->kindCount[0], inv, sum, need) && plainGroup<2>(base, w, st->kindCount[1], inv, sum, need) &&
      plainGroup<3>(base, w, st->kindCount[2], inv, sum, need) &&
      plainGroup<4>(base, w, st->kindCount[3], inv, sum, need);
}

// The look-up stage as the one-window evaluation sums it (fpry_LutBin),
// every weak classifier of every lane of `need`, with no early exit.
template <MInt32 K>
void plainLutGroup(const MUInt8* base, const MInt32*& off, const LutBinParam*& bins, const MInt16*& lut,
                   MInt32 count, const MInt32* inv, MUInt32 need, MUInt32* sum) {
  for (MInt32 j = 0; j < count; j++, off += 2 * K, bins++, lut += FD_BINS)
    for (MInt32 l = 0; l < FD_STRIP; l++) {
      if (!(need >> l & 1)) continue;
      MInt32 f = 0;
      for (MInt32 k = 0; k < K; k++) f += MInt32(base[off[k] + l]) - MInt32(base[off[K + k] + l]);
      sum[l] += MUInt32(MInt32(lut[fpry_LutBin(*bins, inv[l], f)]));
    }
}

MUInt32 plainLutPasses(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const MInt32* inv, MUInt32 need,
                       MUInt32* sum) {
  for (MInt32 l = 0; l < FD_STRIP; l++) sum[l] = 0;
  const MInt32* off = st->offsets[oi];
  const LutBinParam* bins = st->bins;
  const MInt16* lut = st->luts;
  plainLutGroup<1>(base, off, bins, lut, st->kindCount[0], inv, need, sum);
  plainLutGroup<2>(base, off, bins, lut, st->kindCount[1], inv, need, sum);
  plainLutGroup<3>(base, off, bins, lut, st->kindCount[2], inv, need, sum);
  plainLutGroup<4>(base, off, bins, lut, st->kindCount[3], inv, need, sum);
  MUInt32 pass = 0;
  for (MInt32 l = 0; l < FD_STRIP; l++) pass |= MUInt32(MInt32(sum[l]) > st->threshold) << l;
  return need & pass;
}

#if defined(__SSE2__)

// f of the sixteen windows as two vectors of eight 16-bit lanes.
template <MInt32 K>
inline void features(const MUInt8* base, const MInt32* w, __m128i* lo, __m128i* hi) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
  for (MInt32 k = 0; k < K; k++) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + w[k]));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + w[K + k]));
    a = _mm_add_epi16(a, _mm_sub_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(m, zero)));
    b = _mm_add_epi16(b, _mm_sub_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(m, zero)));
  }
  *lo = a;
  *hi = b;
}

inline __m128i widenLo(__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); }
inline __m128i widenHi(__m128i x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); }

// Masks of four lanes where invStd x f >= least, from doubles (exact).
inline __m128i reach(__m128i f, const __m128d* inv, __m128d least) {
  const __m128d p0 = _mm_mul_pd(_mm_cvtepi32_pd(f), inv[0]);
  const __m128d p1 = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(f, _MM_SHUFFLE(1, 0, 3, 2))), inv[1]);
  const __m128 m = _mm_shuffle_ps(_mm_castpd_ps(_mm_cmpge_pd(p0, least)), _mm_castpd_ps(_mm_cmpge_pd(p1, least)),
                                  _MM_SHUFFLE(2, 0, 2, 0));
  return _mm_castps_si128(m);
}

// The 16-bit mask of lanes whose sum reaches the limit.
// The lanes below it, inverted: limit - 1 would wrap at the lowest limit,
// -2^31, which every sum reaches.
inline MUInt32 sse2Open(const __m128i* sum, MInt32 limit) {
  const __m128i l = _mm_set1_epi32(limit);
  MUInt32 below = 0;
  for (MInt32 i = 0; i < 4; i++)
    below |= MUInt32(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(l, sum[i])))) << (4 * i);
  return ~below & 0xFFFFu;
}

template <MInt32 K>
inline bool sse2Group(const MUInt8* base, const MInt32*& w, MInt32 count, const __m128d* inv, __m128i* sum,
                      MUInt32 need) {
  for (MInt32 j = 0; j < count; j++, w += 2 * K + 3) {
    __m128i lo, hi;
    features<K>(base, w, &lo, &hi);
    const __m128d least = _mm_set1_pd(double(w[2 * K]));
    const __m128i rise = _mm_set1_epi32(w[2 * K + 1]);
    sum[0] = _mm_add_epi32(sum[0], _mm_and_si128(rise, reach(widenLo(lo), inv + 0, least)));
    sum[1] = _mm_add_epi32(sum[1], _mm_and_si128(rise, reach(widenHi(lo), inv + 2, least)));
    sum[2] = _mm_add_epi32(sum[2], _mm_and_si128(rise, reach(widenLo(hi), inv + 4, least)));
    sum[3] = _mm_add_epi32(sum[3], _mm_and_si128(rise, reach(widenHi(hi), inv + 6, least)));
    if ((j & 1) && !(sse2Open(sum, w[2 * K + 2]) & need)) return false;
  }
  return true;
}

void sse2Sums(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const MInt32* inv32, MUInt32 need,
              MUInt32* out) {
  __m128d inv[8];
  for (MInt32 i = 0; i < 8; i++) inv[i] = _mm_set_pd(double(inv32[2 * i + 1]), double(inv32[2 * i]));
  __m128i sum[4];
  for (__m128i& s : sum) s = _mm_set1_epi32(MInt32(st->lowerSum));
  const MInt32* w = st->weakWords[oi];
  sse2Group<1>(base, w, st->kindCount[0], inv, sum, need) && sse2Group<2>(base, w, st->kindCount[1], inv, sum, need) &&
      sse2Group<3>(base, w, st->kindCount[2], inv, sum, need) &&
      sse2Group<4>(base, w, st->kindCount[3], inv, sum, need);
  for (MInt32 i = 0; i < 4; i++) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), sum[i]);
}

#if defined(__GNUC__) && !defined(__AVX2__)
#define FD_AVX2_TARGET __attribute__((target("avx2")))
#else
#define FD_AVX2_TARGET
#endif

FD_AVX2_TARGET inline MUInt32 avx2Open(const __m256i* sum, MInt32 limit) {
  const __m256i l = _mm256_set1_epi32(limit);
  const MUInt32 below = MUInt32(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(l, sum[0])))) |
                        MUInt32(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(l, sum[1])))) << 8;
  return ~below & 0xFFFFu;
}

template <MInt32 K, bool Narrow>
FD_AVX2_TARGET inline bool avx2Group(const MUInt8* base, const MInt32*& w, MInt32 count, const __m256i* hi,
                                     const __m256i* lo, const __m256i* inv, __m256i* sum, MUInt32 need) {
  for (MInt32 j = 0; j < count; j++, w += 2 * K + 3) {
    __m256i f = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (MInt32 k = 0; k < K; k++) {
      const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + w[k])));
      const __m256i m = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + w[K + k])));
      f = _mm256_add_epi16(f, _mm256_sub_epi16(p, m));
    }
    // lh and ll split in the vector unit from one broadcast of least;
    // the rise where v >= lh, that is where lh > v is false.
    const __m256i least = _mm256_set1_epi32(w[2 * K]);
    const __m256i lh = _mm256_srai_epi32(least, kSplit);
    const __m256i ll = _mm256_and_si256(least, _mm256_set1_epi32((1 << kSplit) - 1));
    const __m256i rise = _mm256_set1_epi32(w[2 * K + 1]);
    for (MInt32 h = 0; h < 2; h++) {
      const __m256i f32 = _mm256_cvtepi16_epi32(h ? _mm256_extracti128_si256(f, 1) : _mm256_castsi256_si128(f));
      if constexpr (Narrow) {
        const __m256i v = _mm256_mullo_epi32(f32, inv[h]);
        sum[h] = _mm256_add_epi32(sum[h], _mm256_andnot_si256(_mm256_cmpgt_epi32(least, v), rise));
      } else {
        const __m256i low = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(f32, lo[h]), ll), kSplit);
        const __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(f32, hi[h]), low);
        sum[h] = _mm256_add_epi32(sum[h], _mm256_andnot_si256(_mm256_cmpgt_epi32(lh, v), rise));
      }
    }
    if ((j & 1) && !(avx2Open(sum, w[2 * K + 2]) & need)) return false;
  }
  return true;
}

// A stump stage's four kinds of weak classifiers in turn, while a lane of
// `need` can pass.
template <bool Narrow>
FD_AVX2_TARGET inline void avx2Stage(const LutHidSparseStage* st, const MUInt8* base, const MInt32* w,
                                     const __m256i* hi, const __m256i* lo, const __m256i* inv, __m256i* sum,
                                     MUInt32 need) {
  avx2Group<1, Narrow>(base, w, st->kindCount[0], hi, lo, inv, sum, need) &&
      avx2Group<2, Narrow>(base, w, st->kindCount[1], hi, lo, inv, sum, need) &&
      avx2Group<3, Narrow>(base, w, st->kindCount[2], hi, lo, inv, sum, need) &&
      avx2Group<4, Narrow>(base, w, st->kindCount[3], hi, lo, inv, sum, need);
}

FD_AVX2_TARGET void avx2Sums(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const MInt32* inv32,
                             MUInt32 need, MUInt32* out) {
  __m256i hi[2], lo[2], inv[2];
  MUInt32 wide = 0;
  for (MInt32 h = 0; h < 2; h++) {
    inv[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inv32 + 8 * h));
    hi[h] = _mm256_srai_epi32(inv[h], kSplit);
    lo[h] = _mm256_and_si256(inv[h], _mm256_set1_epi32((1 << kSplit) - 1));
    // invStd >= 2^21 or negative, as unsigned: invStd >> 21 is not zero.
    wide |= MUInt32(_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_srli_epi32(inv[h], 21), _mm256_setzero_si256()))) ^
            0xFFFFFFFFu;
  }
  __m256i sum[2] = {_mm256_set1_epi32(MInt32(st->lowerSum)), _mm256_set1_epi32(MInt32(st->lowerSum))};
  if (!wide)
    avx2Stage<true>(st, base, st->weakWords[oi], hi, lo, inv, sum, need);
  else
    avx2Stage<false>(st, base, st->weakWords[oi], hi, lo, inv, sum, need);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), sum[0]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), sum[1]);
}

#if defined(__GNUC__) && !defined(__AVX512F__)
#define FD_AVX512_TARGET __attribute__((target("avx512f")))
#else
#define FD_AVX512_TARGET
#endif

// All sixteen windows in one register of 32-bit lanes; the comparisons
// give lane masks directly. The zero-masking forms of the widening and the
// shift: the plain ones start from an undefined register, which some
// compilers' uninitialised-value warnings reject.
constexpr __mmask16 kAll = 0xFFFF;

// f of the sixteen windows, one 32-bit lane each, from a weak classifier's
// 2K granule offsets.
template <MInt32 K>
FD_AVX512_TARGET inline __m512i avx512Features(const MUInt8* base, const MInt32* w) {
  __m512i f = _mm512_setzero_si512();
#pragma GCC unroll 4
  for (MInt32 k = 0; k < K; k++) {
    const __m512i p = _mm512_maskz_cvtepu8_epi32(kAll, _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + w[k])));
    const __m512i m =
        _mm512_maskz_cvtepu8_epi32(kAll, _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + w[K + k])));
    f = _mm512_add_epi32(f, _mm512_sub_epi32(p, m));
  }
  return f;
}

template <MInt32 K, bool Narrow>
FD_AVX512_TARGET inline bool avx512Group(const MUInt8* base, const MInt32*& w, MInt32 count, __m512i hi,
                                         __m512i lo, __m512i inv, __m512i& sum, MUInt32 need) {
  for (MInt32 j = 0; j < count; j++, w += 2 * K + 3) {
    const __m512i f = avx512Features<K>(base, w);
    const __m512i least = _mm512_set1_epi32(w[2 * K]);
    __mmask16 up;
    if constexpr (Narrow) {
      up = _mm512_cmpge_epi32_mask(_mm512_mullo_epi32(f, inv), least);
    } else {
      // lh and ll split in the vector unit from one broadcast of least (no
      // trip through the scalar registers); the rise where v >= lh.
      const __m512i low = _mm512_maskz_srai_epi32(
          kAll,
          _mm512_sub_epi32(_mm512_mullo_epi32(f, lo), _mm512_and_si512(least, _mm512_set1_epi32((1 << kSplit) - 1))),
          kSplit);
      const __m512i v = _mm512_add_epi32(_mm512_mullo_epi32(f, hi), low);
      up = _mm512_cmpge_epi32_mask(v, _mm512_maskz_srai_epi32(kAll, least, kSplit));
    }
    sum = _mm512_mask_add_epi32(sum, up, sum, _mm512_set1_epi32(w[2 * K + 1]));
    if ((j & 1) && !(MUInt32(_mm512_cmpge_epi32_mask(sum, _mm512_set1_epi32(w[2 * K + 2]))) & need)) return false;
  }
  return true;
}

template <bool Narrow>
FD_AVX512_TARGET inline void avx512Stage(const LutHidSparseStage* st, const MUInt8* base, const MInt32* w,
                                         __m512i hi, __m512i lo, __m512i inv, __m512i& sum, MUInt32 need) {
  avx512Group<1, Narrow>(base, w, st->kindCount[0], hi, lo, inv, sum, need) &&
      avx512Group<2, Narrow>(base, w, st->kindCount[1], hi, lo, inv, sum, need) &&
      avx512Group<3, Narrow>(base, w, st->kindCount[2], hi, lo, inv, sum, need) &&
      avx512Group<4, Narrow>(base, w, st->kindCount[3], hi, lo, inv, sum, need);
}

FD_AVX512_TARGET void avx512Sums(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const MInt32* inv32,
                                 MUInt32 need, MUInt32* out) {
  const __m512i inv = _mm512_loadu_si512(inv32);
  const __m512i hi = _mm512_maskz_srai_epi32(kAll, inv, kSplit);
  const __m512i lo = _mm512_and_si512(inv, _mm512_set1_epi32((1 << kSplit) - 1));
  __m512i sum = _mm512_set1_epi32(MInt32(st->lowerSum));
  if (!_mm512_cmpge_epu32_mask(inv, _mm512_set1_epi32(kNarrowInv)))
    avx512Stage<true>(st, base, st->weakWords[oi], hi, lo, inv, sum, need);
  else
    avx512Stage<false>(st, base, st->weakWords[oi], hi, lo, inv, sum, need);
  _mm512_storeu_si512(out, sum);
}

#if defined(__GNUC__) && !defined(__AVX512BW__)
#define FD_AVX512BW_TARGET __attribute__((target("avx512f,avx512bw")))
#else
#define FD_AVX512BW_TARGET
#endif

// The zero-masking forms of the 64-bit lane operations, as in the stump
// kernel.
constexpr __mmask8 kAll64 = 0xFF;

// fpry_LutBin in the eight 64-bit lanes of p = invStd x f (the products of
// 32-bit factors, exact): (offset + p) >> 14 fits 32 bits for |f| <= 1020,
// so the second product is exact too.
FD_AVX512BW_TARGET inline __m512i avx512Bins(__m512i p, __m512i offset, __m512i scale) {
  const __m512i b = _mm512_maskz_srai_epi64(kAll64, _mm512_add_epi64(p, offset), 14);
  const __m512i c = _mm512_add_epi64(_mm512_maskz_mul_epi32(kAll64, b, scale), _mm512_set1_epi64(MInt64(1) << 20));
  const __m512i bin = _mm512_maskz_srai_epi64(kAll64, c, 21);
  return _mm512_maskz_min_epi64(kAll64, _mm512_maskz_max_epi64(kAll64, bin, _mm512_setzero_si512()),
                                _mm512_set1_epi64(FD_BINS - 1));
}

// The bins of the sixteen lanes are taken in 64-bit halves (even and odd
// lanes) and joined again; the 48 entries of a weak classifier fill two
// registers of 16-bit words, and one permute looks every lane up.
// fpry_LutBin of sixteen 32-bit lanes whose invStd is below 2^21, for a
// weak classifier with bin clamps (LutHidSparseStage::binClamp): offset +
// invStd x f fits 32 bits, and b clamped to the range where it can change
// the bin keeps scale x b inside them too.
FD_AVX512BW_TARGET inline __m512i avx512NarrowBins(__m512i f, __m512i inv, const LutBinParam& p,
                                                   const MInt32* clamp) {
  const __m512i a = _mm512_add_epi32(_mm512_mullo_epi32(f, inv), _mm512_set1_epi32(p.offset));
  __m512i b = _mm512_maskz_srai_epi32(kAll, a, 14);
  b = _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, b, _mm512_set1_epi32(clamp[0])),
                             _mm512_set1_epi32(clamp[1]));
  const __m512i c = _mm512_add_epi32(_mm512_mullo_epi32(b, _mm512_set1_epi32(p.scale)), _mm512_set1_epi32(1 << 20));
  return _mm512_maskz_min_epi32(
      kAll, _mm512_maskz_max_epi32(kAll, _mm512_maskz_srai_epi32(kAll, c, 21), _mm512_setzero_si512()),
      _mm512_set1_epi32(FD_BINS - 1));
}

template <MInt32 K, bool Narrow>
FD_AVX512BW_TARGET inline bool avx512LutGroup(const MUInt8* base, const MInt32*& off, const LutBinParam*& bins,
                                              const MInt16*& lut, const MInt32*& rest, const MInt32*& clamp,
                                              MInt32 count, __m512i inv, __m512i invOdd, MInt64 threshold,
                                              __m512i& sum, MUInt32 need) {
  for (MInt32 j = 0; j < count; j++, off += 2 * K, bins++, lut += FD_BINS, clamp += Narrow ? 2 : 0) {
    const __m512i f = avx512Features<K>(base, off);
    __m512i bin;
    if constexpr (Narrow) {
      bin = avx512NarrowBins(f, inv, *bins, clamp);
    } else {
      const __m512i offset = _mm512_set1_epi64(bins->offset), scale = _mm512_set1_epi64(bins->scale);
      const __m512i even = avx512Bins(_mm512_maskz_mul_epi32(kAll64, inv, f), offset, scale);
      const __m512i odd =
          avx512Bins(_mm512_maskz_mul_epi32(kAll64, invOdd, _mm512_maskz_srli_epi64(kAll64, f, 32)), offset, scale);
      bin = _mm512_or_si512(even, _mm512_maskz_slli_epi64(kAll64, odd, 32));
    }
    const __m512i first = _mm512_loadu_si512(lut);
    const __m512i last = _mm512_maskz_loadu_epi16(0xFFFF, lut + 32);
    const __m512i entry = _mm512_permutex2var_epi16(first, bin, last);
    sum = _mm512_add_epi32(sum, _mm512_maskz_srai_epi32(kAll, _mm512_maskz_slli_epi32(kAll, entry, 16), 16));
    // A lane at or below threshold less the best rest cannot pass (sums of
    // at most 65535 entries of 16 bits stay inside 32 bits). The limit may
    // leave 32 bits: above them no lane can pass, below them every one can.
    const MInt64 limit = threshold - *++rest;
    if (limit >= 0x7FFFFFFF) return false;
    if (limit >= -0x7FFFFFFFLL - 1 && !(MUInt32(_mm512_cmpgt_epi32_mask(sum, _mm512_set1_epi32(MInt32(limit)))) & need))
      return false;
  }
  return true;
}

// A look-up stage's four kinds in turn; false once no lane of `need` can
// pass.
template <bool Narrow>
FD_AVX512BW_TARGET inline bool avx512LutStage(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base,
                                              __m512i inv, __m512i invOdd, __m512i& sum, MUInt32 need) {
  const MInt32* off = st->offsets[oi];
  const LutBinParam* bins = st->bins;
  const MInt16* lut = st->luts;
  const MInt32* rest = st->bestRest;
  const MInt32* clamp = st->binClamp;
  const MInt64 threshold = st->threshold;
  return avx512LutGroup<1, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[0], inv, invOdd, threshold, sum,
                                   need) &&
         avx512LutGroup<2, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[1], inv, invOdd, threshold, sum,
                                   need) &&
         avx512LutGroup<3, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[2], inv, invOdd, threshold, sum,
                                   need) &&
         avx512LutGroup<4, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[3], inv, invOdd, threshold, sum,
                                   need);
}

FD_AVX512BW_TARGET MUInt32 avx512LutPasses(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base,
                                           const MInt32* inv32, MUInt32 need, MUInt32* out) {
  const MInt32* rest = st->bestRest;
  const MInt64 threshold = st->threshold;
  if (MInt64(*rest) <= threshold) return 0;
  const __m512i inv = _mm512_loadu_si512(inv32);
  const __m512i invOdd = _mm512_maskz_srli_epi64(kAll64, inv, 32);
  __m512i sum = _mm512_setzero_si512();
  const bool narrow = st->binClamp && !_mm512_cmpge_epu32_mask(inv, _mm512_set1_epi32(kNarrowInv));
  const bool open = narrow ? avx512LutStage<true>(st, oi, base, inv, invOdd, sum, need)
                           : avx512LutStage<false>(st, oi, base, inv, invOdd, sum, need);
  if (!open) return 0;
  _mm512_storeu_si512(out, sum);
  return need & MUInt32(_mm512_cmpgt_epi32_mask(sum, _mm512_set1_epi32(st->threshold)));
}

// fpry_LutBin in the four 64-bit lanes of p = invStd x f as avx512Bins, with
// neither 64-bit arithmetic shifts nor 64-bit min and max: (offset + p) >> 14
// fits 32 bits, so the low half of the logical shift is it (and the second
// product reads only that half); c is clamped to 0..48 x 2^21 - 1 by 64-bit
// compares, and its shift then leaves the bin in the low half.
FD_AVX2_TARGET inline __m256i avx2Bins(__m256i p, __m256i offset, __m256i scale) {
  const __m256i b = _mm256_srli_epi64(_mm256_add_epi64(p, offset), 14);
  const __m256i c = _mm256_add_epi64(_mm256_mul_epi32(b, scale), _mm256_set1_epi64x(MInt64(1) << 20));
  const __m256i top = _mm256_set1_epi64x((MInt64(FD_BINS) << 21) - 1);
  const __m256i low = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), c), c);
  return _mm256_srli_epi64(_mm256_blendv_epi8(low, top, _mm256_cmpgt_epi64(low, top)), 21);
}

// The entries of eight lanes from their bins: the 48 entries are 24 words of
// two in three registers, each permuted by the word's index (bin / 2), the
// register chosen by compares, the entry's half shifted to the top and
// brought down with its sign.
FD_AVX2_TARGET inline __m256i avx2Entries(const __m256i* t, __m256i bin) {
  const __m256i word = _mm256_srli_epi32(bin, 1);
  __m256i e = _mm256_permutevar8x32_epi32(t[0], word);
  e = _mm256_blendv_epi8(e, _mm256_permutevar8x32_epi32(t[1], word), _mm256_cmpgt_epi32(word, _mm256_set1_epi32(7)));
  e = _mm256_blendv_epi8(e, _mm256_permutevar8x32_epi32(t[2], word), _mm256_cmpgt_epi32(word, _mm256_set1_epi32(15)));
  const __m256i up = _mm256_slli_epi32(_mm256_andnot_si256(bin, _mm256_set1_epi32(1)), 4);
  return _mm256_srai_epi32(_mm256_sllv_epi32(e, up), 16);
}

// The 16-bit mask of lanes whose sum is above v.
FD_AVX2_TARGET inline MUInt32 avx2Above(const __m256i* sum, MInt32 v) {
  const __m256i l = _mm256_set1_epi32(v);
  return MUInt32(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(sum[0], l)))) |
         MUInt32(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(sum[1], l)))) << 8;
}

// As avx512LutGroup in two halves of eight lanes, each with its bins in
// 64-bit even and odd lanes.
// As avx512NarrowBins in eight lanes.
FD_AVX2_TARGET inline __m256i avx2NarrowBins(__m256i f, __m256i inv, const LutBinParam& p, const MInt32* clamp) {
  const __m256i a = _mm256_add_epi32(_mm256_mullo_epi32(f, inv), _mm256_set1_epi32(p.offset));
  __m256i b = _mm256_srai_epi32(a, 14);
  b = _mm256_min_epi32(_mm256_max_epi32(b, _mm256_set1_epi32(clamp[0])), _mm256_set1_epi32(clamp[1]));
  const __m256i c = _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(p.scale)), _mm256_set1_epi32(1 << 20));
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(c, 21), _mm256_setzero_si256()),
                          _mm256_set1_epi32(FD_BINS - 1));
}

template <MInt32 K, bool Narrow>
FD_AVX2_TARGET inline bool avx2LutGroup(const MUInt8* base, const MInt32*& off, const LutBinParam*& bins,
                                        const MInt16*& lut, const MInt32*& rest, const MInt32*& clamp, MInt32 count,
                                        const __m256i* inv, const __m256i* invOdd, MInt64 threshold, __m256i* sum,
                                        MUInt32 need) {
  for (MInt32 j = 0; j < count; j++, off += 2 * K, bins++, lut += FD_BINS, clamp += Narrow ? 2 : 0) {
    __m256i f16 = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (MInt32 k = 0; k < K; k++) {
      const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + off[k])));
      const __m256i m = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + off[K + k])));
      f16 = _mm256_add_epi16(f16, _mm256_sub_epi16(p, m));
    }
    const __m256i offset = _mm256_set1_epi64x(bins->offset), scale = _mm256_set1_epi64x(bins->scale);
    const __m256i t[3] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lut)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lut + 16)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lut + 32))};
    for (MInt32 h = 0; h < 2; h++) {
      const __m256i f = _mm256_cvtepi16_epi32(h ? _mm256_extracti128_si256(f16, 1) : _mm256_castsi256_si128(f16));
      __m256i bin;
      if constexpr (Narrow) {
        bin = avx2NarrowBins(f, inv[h], *bins, clamp);
      } else {
        const __m256i even = avx2Bins(_mm256_mul_epi32(inv[h], f), offset, scale);
        const __m256i odd = avx2Bins(_mm256_mul_epi32(invOdd[h], _mm256_srli_epi64(f, 32)), offset, scale);
        bin = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
      }
      sum[h] = _mm256_add_epi32(sum[h], avx2Entries(t, bin));
    }
    const MInt64 limit = threshold - *++rest;
    if (limit >= 0x7FFFFFFF) return false;
    if (limit >= -0x7FFFFFFFLL - 1 && !(avx2Above(sum, MInt32(limit)) & need)) return false;
  }
  return true;
}

template <bool Narrow>
FD_AVX2_TARGET inline bool avx2LutStage(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base,
                                        const __m256i* inv, const __m256i* invOdd, __m256i* sum, MUInt32 need) {
  const MInt32* off = st->offsets[oi];
  const LutBinParam* bins = st->bins;
  const MInt16* lut = st->luts;
  const MInt32* rest = st->bestRest;
  const MInt32* clamp = st->binClamp;
  const MInt64 threshold = st->threshold;
  return avx2LutGroup<1, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[0], inv, invOdd, threshold, sum,
                                 need) &&
         avx2LutGroup<2, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[1], inv, invOdd, threshold, sum,
                                 need) &&
         avx2LutGroup<3, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[2], inv, invOdd, threshold, sum,
                                 need) &&
         avx2LutGroup<4, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[3], inv, invOdd, threshold, sum,
                                 need);
}

FD_AVX2_TARGET MUInt32 avx2LutPasses(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const MInt32* inv32,
                                     MUInt32 need, MUInt32* out) {
  const MInt32* rest = st->bestRest;
  const MInt64 threshold = st->threshold;
  if (MInt64(*rest) <= threshold) return 0;
  __m256i inv[2], invOdd[2];
  for (MInt32 h = 0; h < 2; h++) {
    inv[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inv32 + 8 * h));
    invOdd[h] = _mm256_srli_epi64(inv[h], 32);
  }
  __m256i sum[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  // invStd >= 2^21 or negative, as unsigned: invStd >> 21 is not zero.
  const __m256i top = _mm256_or_si256(_mm256_srli_epi32(inv[0], 21), _mm256_srli_epi32(inv[1], 21));
  const bool narrow = st->binClamp && _mm256_testz_si256(top, top);
  const bool open = narrow ? avx2LutStage<true>(st, oi, base, inv, invOdd, sum, need)
                           : avx2LutStage<false>(st, oi, base, inv, invOdd, sum, need);
  if (!open) return 0;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), sum[0]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), sum[1]);
  return need & avx2Above(sum, st->threshold);
}

#endif  // __SSE2__

#if defined(__ARM_NEON)

// Four lanes: rise where invStd x f >= least (splitReach).
inline int32x4_t neonReach(int32x4_t f, int32x4_t hi, int32x4_t lo, int32x4_t ll, int32x4_t lhLess1,
                           int32x4_t rise) {
  const int32x4_t low = vshrq_n_s32(vsubq_s32(vmulq_s32(f, lo), ll), kSplit);
  const int32x4_t v = vaddq_s32(vmulq_s32(f, hi), low);
  return vandq_s32(rise, vreinterpretq_s32_u32(vcgtq_s32(v, lhLess1)));
}

inline MUInt32 neonOpen(const int32x4_t* sum, MInt32 limit) {
  const int32x4_t l = vdupq_n_s32(limit);
  const uint32x4_t bit = {1, 2, 4, 8};
  MUInt32 m = 0;
  for (MInt32 i = 0; i < 4; i++) {
    const uint32x4_t b = vandq_u32(vcgeq_s32(sum[i], l), bit);
    const uint32x2_t p = vpadd_u32(vget_low_u32(b), vget_high_u32(b));
    m |= (vget_lane_u32(p, 0) + vget_lane_u32(p, 1)) << (4 * i);
  }
  return m;
}

// Four lanes: rise where invStd x f >= least, invStd below 2^21 (kNarrowInv).
inline int32x4_t neonNarrowReach(int32x4_t f, int32x4_t inv, int32x4_t least, int32x4_t rise) {
  return vandq_s32(rise, vreinterpretq_s32_u32(vcgeq_s32(vmulq_s32(f, inv), least)));
}

template <MInt32 K, bool Narrow>
inline bool neonGroup(const MUInt8* base, const MInt32*& w, MInt32 count, const int32x4_t* hi, const int32x4_t* lo,
                      const int32x4_t* inv, int32x4_t* sum, MUInt32 need) {
  for (MInt32 j = 0; j < count; j++, w += 2 * K + 3) {
    int16x8_t fl = vdupq_n_s16(0), fh = vdupq_n_s16(0);
    for (MInt32 k = 0; k < K; k++) {
      const uint8x16_t p = vld1q_u8(base + w[k]), m = vld1q_u8(base + w[K + k]);
      fl = vaddq_s16(fl, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(p), vget_low_u8(m))));
      fh = vaddq_s16(fh, vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(p), vget_high_u8(m))));
    }
    const MInt32 least = w[2 * K];
    const int32x4_t rise = vdupq_n_s32(w[2 * K + 1]);
    const int32x4_t f[4] = {vmovl_s16(vget_low_s16(fl)), vmovl_s16(vget_high_s16(fl)), vmovl_s16(vget_low_s16(fh)),
                            vmovl_s16(vget_high_s16(fh))};
    if constexpr (Narrow) {
      const int32x4_t l = vdupq_n_s32(least);
      for (MInt32 i = 0; i < 4; i++) sum[i] = vaddq_s32(sum[i], neonNarrowReach(f[i], inv[i], l, rise));
    } else {
      const int32x4_t ll = vdupq_n_s32(least & ((1 << kSplit) - 1));
      const int32x4_t lhLess1 = vdupq_n_s32((least >> kSplit) - 1);
      for (MInt32 i = 0; i < 4; i++) sum[i] = vaddq_s32(sum[i], neonReach(f[i], hi[i], lo[i], ll, lhLess1, rise));
    }
    if ((j & 1) && !(neonOpen(sum, w[2 * K + 2]) & need)) return false;
  }
  return true;
}

template <bool Narrow>
inline void neonStage(const LutHidSparseStage* st, const MUInt8* base, const MInt32* w, const int32x4_t* hi,
                      const int32x4_t* lo, const int32x4_t* inv, int32x4_t* sum, MUInt32 need) {
  neonGroup<1, Narrow>(base, w, st->kindCount[0], hi, lo, inv, sum, need) &&
      neonGroup<2, Narrow>(base, w, st->kindCount[1], hi, lo, inv, sum, need) &&
      neonGroup<3, Narrow>(base, w, st->kindCount[2], hi, lo, inv, sum, need) &&
      neonGroup<4, Narrow>(base, w, st->kindCount[3], hi, lo, inv, sum, need);
}

void neonSums(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const MInt32* inv32, MUInt32 need,
              MUInt32* out) {
  int32x4_t hi[4], lo[4], inv[4], sum[4];
  uint32x4_t wide = vdupq_n_u32(0);
  for (MInt32 i = 0; i < 4; i++) {
    inv[i] = vld1q_s32(inv32 + 4 * i);
    hi[i] = vshrq_n_s32(inv[i], kSplit);
    lo[i] = vandq_s32(inv[i], vdupq_n_s32((1 << kSplit) - 1));
    sum[i] = vdupq_n_s32(MInt32(st->lowerSum));
    wide = vorrq_u32(wide, vcgeq_u32(vreinterpretq_u32_s32(inv[i]), vdupq_n_u32(kNarrowInv)));
  }
  const uint32x2_t half = vorr_u32(vget_low_u32(wide), vget_high_u32(wide));
  if (vget_lane_u32(vpmax_u32(half, half), 0) == 0)
    neonStage<true>(st, base, st->weakWords[oi], hi, lo, inv, sum, need);
  else
    neonStage<false>(st, base, st->weakWords[oi], hi, lo, inv, sum, need);
  for (MInt32 i = 0; i < 4; i++) vst1q_s32(reinterpret_cast<MInt32*>(out) + 4 * i, sum[i]);
}

// fpry_LutBin in two lanes: invStd x f and scale x b are exact 64-bit
// products (vmull), (offset + invStd x f) >> 14 fits 32 bits for |f| <=
// 1020 (as avx512Bins), and the narrowing shift that saturates at 32 bits
// keeps every bin the clamp to 0..47 then gives.
inline int32x2_t neonBins(int32x2_t inv, int32x2_t f, int64x2_t offset, int32x2_t scale) {
  const int32x2_t b = vshrn_n_s64(vmlal_s32(offset, inv, f), 14);
  return vqshrn_n_s64(vmlal_s32(vdupq_n_s64(MInt64(1) << 20), b, scale), 21);
}

// True while some lane of `need` (its lanes all ones in needLanes) has a sum
// above the limit.
inline bool neonAbove(const int32x4_t* sum, MInt32 limit, const uint32x4_t* needLanes) {
  const int32x4_t l = vdupq_n_s32(limit);
  uint32x4_t any = vandq_u32(vcgtq_s32(sum[0], l), needLanes[0]);
  for (MInt32 i = 1; i < 4; i++) any = vorrq_u32(any, vandq_u32(vcgtq_s32(sum[i], l), needLanes[i]));
  const uint32x2_t half = vorr_u32(vget_low_u32(any), vget_high_u32(any));
  return vget_lane_u32(vpmax_u32(half, half), 0) != 0;
}

// The 48 entries of a weak classifier as two byte planes (low and high
// bytes, split by the interleaving loads), each looked up by vtbl over its
// first 32 bytes and vtbx over the last 16: an index of 32 or more is 0
// from vtbl, one below 32 leaves vtbx's lane as it was (it wraps above 15).
struct NeonPlanes {
  uint8x8x4_t lowFirst, highFirst;
  uint8x8x2_t lowLast, highLast;
};

inline NeonPlanes neonPlanes(const MInt16* lut) {
  const MUInt8* bytes = reinterpret_cast<const MUInt8*>(lut);
  const uint8x16x2_t a = vld2q_u8(bytes), b = vld2q_u8(bytes + 32), c = vld2q_u8(bytes + 64);
  NeonPlanes t;
  t.lowFirst = {{vget_low_u8(a.val[0]), vget_high_u8(a.val[0]), vget_low_u8(b.val[0]), vget_high_u8(b.val[0])}};
  t.highFirst = {{vget_low_u8(a.val[1]), vget_high_u8(a.val[1]), vget_low_u8(b.val[1]), vget_high_u8(b.val[1])}};
  t.lowLast = {{vget_low_u8(c.val[0]), vget_high_u8(c.val[0])}};
  t.highLast = {{vget_low_u8(c.val[1]), vget_high_u8(c.val[1])}};
  return t;
}

// The entries of eight lanes (bins 0..47 in bytes), as 16-bit words in two
// halves of four lanes.
inline int16x4x2_t neonEntries(const NeonPlanes& t, uint8x8_t bin) {
  const uint8x8_t last = vsub_u8(bin, vdup_n_u8(32));
  const uint8x8_t low = vtbx2_u8(vtbl4_u8(t.lowFirst, bin), t.lowLast, last);
  const uint8x8_t high = vtbx2_u8(vtbl4_u8(t.highFirst, bin), t.highLast, last);
  const uint8x8x2_t words = vzip_u8(low, high);
  return {{vreinterpret_s16_u8(words.val[0]), vreinterpret_s16_u8(words.val[1])}};
}

// As avx512NarrowBins in four lanes, clamped to 0..47.
inline int32x4_t neonNarrowBins(int32x4_t f, int32x4_t inv, const LutBinParam& p, const MInt32* clamp) {
  int32x4_t b = vshrq_n_s32(vmlaq_s32(vdupq_n_s32(p.offset), f, inv), 14);
  b = vminq_s32(vmaxq_s32(b, vdupq_n_s32(clamp[0])), vdupq_n_s32(clamp[1]));
  const int32x4_t bin = vshrq_n_s32(vmlaq_s32(vdupq_n_s32(1 << 20), b, vdupq_n_s32(p.scale)), 21);
  return vminq_s32(vmaxq_s32(bin, vdupq_n_s32(0)), vdupq_n_s32(FD_BINS - 1));
}

template <MInt32 K, bool Narrow>
inline bool neonLutGroup(const MUInt8* base, const MInt32*& off, const LutBinParam*& bins, const MInt16*& lut,
                         const MInt32*& rest, const MInt32*& clamp, MInt32 count, const int32x2_t* inv,
                         MInt64 threshold, int32x4_t* sum, const uint32x4_t* needLanes) {
  for (MInt32 j = 0; j < count; j++, off += 2 * K, bins++, lut += FD_BINS, clamp += Narrow ? 2 : 0) {
    int16x8_t fl = vdupq_n_s16(0), fh = vdupq_n_s16(0);
    for (MInt32 k = 0; k < K; k++) {
      const uint8x16_t p = vld1q_u8(base + off[k]), m = vld1q_u8(base + off[K + k]);
      fl = vaddq_s16(fl, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(p), vget_low_u8(m))));
      fh = vaddq_s16(fh, vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(p), vget_high_u8(m))));
    }
    const int32x4_t f[4] = {vmovl_s16(vget_low_s16(fl)), vmovl_s16(vget_high_s16(fl)), vmovl_s16(vget_low_s16(fh)),
                            vmovl_s16(vget_high_s16(fh))};
    int16x4_t narrow[4];
    if constexpr (Narrow) {
      for (MInt32 i = 0; i < 4; i++)
        narrow[i] = vmovn_s32(neonNarrowBins(f[i], vcombine_s32(inv[2 * i], inv[2 * i + 1]), *bins, clamp));
    } else {
      const int64x2_t offset = vdupq_n_s64(bins->offset);
      const int32x2_t scale = vdup_n_s32(bins->scale);
      for (MInt32 i = 0; i < 4; i++) {
        const int32x4_t bin = vcombine_s32(neonBins(inv[2 * i], vget_low_s32(f[i]), offset, scale),
                                           neonBins(inv[2 * i + 1], vget_high_s32(f[i]), offset, scale));
        narrow[i] = vmovn_s32(vminq_s32(vmaxq_s32(bin, vdupq_n_s32(0)), vdupq_n_s32(FD_BINS - 1)));
      }
    }
    const NeonPlanes t = neonPlanes(lut);
    for (MInt32 h = 0; h < 2; h++) {
      const uint8x8_t bin = vreinterpret_u8_s8(vmovn_s16(vcombine_s16(narrow[2 * h], narrow[2 * h + 1])));
      const int16x4x2_t entry = neonEntries(t, bin);
      sum[2 * h] = vaddw_s16(sum[2 * h], entry.val[0]);
      sum[2 * h + 1] = vaddw_s16(sum[2 * h + 1], entry.val[1]);
    }
    // The bound as in avx512LutGroup.
    const MInt64 limit = threshold - *++rest;
    if (limit >= 0x7FFFFFFF) return false;
    if (limit >= -0x7FFFFFFFLL - 1 && !neonAbove(sum, MInt32(limit), needLanes)) return false;
  }
  return true;
}

template <bool Narrow>
inline bool neonLutStage(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const int32x2_t* inv,
                         int32x4_t* sum, const uint32x4_t* needLanes) {
  const MInt32* off = st->offsets[oi];
  const LutBinParam* bins = st->bins;
  const MInt16* lut = st->luts;
  const MInt32* rest = st->bestRest;
  const MInt32* clamp = st->binClamp;
  const MInt64 threshold = st->threshold;
  return neonLutGroup<1, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[0], inv, threshold, sum,
                                 needLanes) &&
         neonLutGroup<2, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[1], inv, threshold, sum,
                                 needLanes) &&
         neonLutGroup<3, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[2], inv, threshold, sum,
                                 needLanes) &&
         neonLutGroup<4, Narrow>(base, off, bins, lut, rest, clamp, st->kindCount[3], inv, threshold, sum,
                                 needLanes);
}

MUInt32 neonLutPasses(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const MInt32* inv32, MUInt32 need,
                      MUInt32* out) {
  const MInt32* rest = st->bestRest;
  const MInt64 threshold = st->threshold;
  if (MInt64(*rest) <= threshold) return 0;
  int32x2_t inv[8];
  for (MInt32 i = 0; i < 8; i++) inv[i] = vld1_s32(inv32 + 2 * i);
  const uint32x4_t bit = {1, 2, 4, 8};
  int32x4_t sum[4];
  uint32x4_t needLanes[4];
  for (MInt32 i = 0; i < 4; i++) {
    sum[i] = vdupq_n_s32(0);
    needLanes[i] = vtstq_u32(vdupq_n_u32(need >> (4 * i)), bit);
  }
  uint32x2_t wide = vdup_n_u32(0);
  for (MInt32 i = 0; i < 8; i++) wide = vorr_u32(wide, vcge_u32(vreinterpret_u32_s32(inv[i]), vdup_n_u32(kNarrowInv)));
  const bool narrow = st->binClamp && vget_lane_u32(vpmax_u32(wide, wide), 0) == 0;
  const bool open = narrow ? neonLutStage<true>(st, oi, base, inv, sum, needLanes)
                           : neonLutStage<false>(st, oi, base, inv, sum, needLanes);
  if (!open) return 0;
  for (MInt32 i = 0; i < 4; i++) vst1q_s32(reinterpret_cast<MInt32*>(out) + 4 * i, sum[i]);
  // The threshold is below 2^31 - 1 here (the best rest, 32 bits, is above
  // it), so the sums pass it from threshold + 1 on.
  return need & neonOpen(sum, MInt32(threshold + 1));
}

#endif  // __ARM_NEON

const FdStripKernel kKernels[] = {
    {"plain", plainSums},
#if defined(__SSE2__)
    {"sse2", sse2Sums},
    {"avx2", avx2Sums},
    {"avx512", avx512Sums},
#endif
#if defined(__ARM_NEON)
    {"neon", neonSums},
#endif
};

const FdStripLutKernel kLutKernels[] = {
    {"plain", plainLutPasses},
#if defined(__SSE2__)
    {"avx2", avx2LutPasses},
    {"avx512bw", avx512LutPasses},
#endif
#if defined(__ARM_NEON)
    {"neon", neonLutPasses},
#endif
};

bool usableName(const char* name) {
#if defined(__SSE2__) && defined(__GNUC__)
  if (std::strcmp(name, "avx2") == 0) return __builtin_cpu_supports("avx2");
  if (std::strcmp(name, "avx512") == 0) return __builtin_cpu_supports("avx512f");
  if (std::strcmp(name, "avx512bw") == 0) return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
  (void)name;
  return true;
}

bool usable(const FdStripKernel& k) { return usableName(k.name); }

FdStripSums chosen() {
  FdStripSums best = plainSums;
  for (const FdStripKernel& k : kKernels)
    if (usable(k)) best = k.sums;
  return best;
}

}  // namespace

const FdStripKernel* fpry_StripKernels(MInt32* count) {
  static FdStripKernel usableOnes[sizeof(kKernels) / sizeof(kKernels[0])];
  static MInt32 n = [] {
    MInt32 m = 0;
    for (const FdStripKernel& k : kKernels)
      if (usable(k)) usableOnes[m++] = k;
    return m;
  }();
  *count = n;
  return usableOnes;
}

// Measured on 600-pixel-wide real photos at priority 8, one thread: with
// the AVX-512 kernel (a weak classifier of sixteen windows costing about
// what one window alone does) a strip serving 2 takes 9 to 13 % less time
// than one serving 8; with the AVX2 kernel 2 takes up to 8 % more and 4 no
// less, so the narrower kernels keep 8, which took 2 to 10 % less than
// none (every later stage one window at a time).
MInt32 fpry_StripServes() {
#if defined(__SSE2__)
  static const MInt32 serves = chosen() == avx512Sums ? 2 : 8;
  return serves;
#else
  return 8;
#endif
}

void fpry_StripStumpSums(const LutHidSparseStage* stage, MInt32 oi, const MUInt8* base, const MInt32* invStd,
                         MUInt32 need, MUInt32* sums) {
  static const FdStripSums kernel = chosen();
  kernel(stage, oi, base, invStd, need, sums);
}

const FdStripLutKernel* fpry_StripLutKernels(MInt32* count) {
  static FdStripLutKernel usableOnes[sizeof(kLutKernels) / sizeof(kLutKernels[0])];
  static MInt32 n = [] {
    MInt32 m = 0;
    for (const FdStripLutKernel& k : kLutKernels)
      if (usableName(k.name)) usableOnes[m++] = k;
    return m;
  }();
  *count = n;
  return usableOnes;
}

namespace {

// The fastest vector look-up kernel, or none (the strips then sum such
// stages through the plain twin, which is right but no quicker than one
// window at a time): the last listed, as they are listed slowest first
// (AVX2 before AVX-512BW).
FdStripLutPasses vectorLutKernel() {
  static const FdStripLutPasses kernel = [] {
    MInt32 n = 0;
    const FdStripLutKernel* k = fpry_StripLutKernels(&n);
    return n > 1 ? k[n - 1].passes : nullptr;
  }();
  return kernel;
}

bool lutStripStage(const LutHidSparseStage* st) {
  return !st->unitScale && st->offsets[0] && st->bestRest && vectorLutKernel() != nullptr;
}

}  // namespace

// Measured on the bench's photos, one thread, with the AVX2 kernels (an
// AVX-512 host with its AVX-512 kernels left out), two runs each: with the
// roll views' later stages as strips from 4 survivors on a detection took 4
// to 7 % less time at priority 8 than with no look-up strips at all, and 1
// to 6 % less at priority 3 on five of the six photos (2 % more on one);
// from 8 or from 2 on took up to 5 % more than from 4. The AVX-512BW kernel
// keeps the stump kernel's number, as NEON does (not timed on the target).
MInt32 fpry_StripLutServes() {
#if defined(__SSE2__)
  static const MInt32 serves = vectorLutKernel() == avx2LutPasses ? 4 : fpry_StripServes();
  return serves;
#else
  return fpry_StripServes();
#endif
}

MInt32 fpry_StripUsable(const LutHidSparseCascade* c, MInt32 start, MInt32 stages) {
  if (!c || stages > c->stageCount || start < 0) return 0;
  for (MInt32 s = start; s < stages; s++)
    if (!c->stages[s].stumps && !lutStripStage(&c->stages[s])) return 0;
  return 1;
}

namespace {

// The lanes of `alive` whose sum passes the stage.
inline MUInt32 stagePasses(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const MInt32* invStd,
                           MUInt32 alive, MUInt32* sum) {
  if (!st->stumps) {
    const FdStripLutPasses lut = vectorLutKernel();
    return (lut ? lut : plainLutPasses)(st, oi, base, invStd, alive, sum);
  }
  fpry_StripStumpSums(st, oi, base, invStd, alive, sum);
  // A stump stage's threshold is below 2^31 - 1 (the loader's bound), so
  // its sums pass it from threshold + 1 on.
  const MInt32 from = st->threshold + 1;
#if defined(__SSE2__)
  __m128i v[4];
  for (MInt32 i = 0; i < 4; i++) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 4 * i));
  return alive & sse2Open(v, from);
#elif defined(__ARM_NEON)
  int32x4_t v[4];
  for (MInt32 i = 0; i < 4; i++) v[i] = vld1q_s32(reinterpret_cast<const MInt32*>(sum) + 4 * i);
  return alive & neonOpen(v, from);
#else
  MUInt32 pass = 0;
  for (MInt32 l = 0; l < FD_STRIP; l++) pass |= MUInt32(MInt32(sum[l]) >= from) << l;
  return alive & pass;
#endif
}

}  // namespace

void fpry_StripCascade(const LutHidSparseCascade* c, MInt32 o, const MUInt8* base, const MInt32* invStd,
                       MInt32 start, MInt32 stages, MUInt32 need, MInt32* result, MInt32* confidence) {
  const MInt32 oi = (o >= 1 && o <= 4) ? o - 1 : 3;
  MInt64 acc[FD_STRIP];
  for (MInt32 l = 0; l < FD_STRIP; l++) {
    result[l] = 1;
    acc[l] = 0;
  }
  MUInt32 alive = start < stages ? need & 0xFFFFu : 0;
  MUInt32 sum[FD_STRIP];
  for (MInt32 s = start; s < stages && alive; s++) {
    const MUInt32 pass = stagePasses(&c->stages[s], oi, base, invStd, alive, sum);
    for (MUInt32 left = alive & ~pass; left; left &= left - 1) result[__builtin_ctz(left)] = -s;
    if (confidence) {
      const MInt64 threshold = c->stages[s].threshold;
      for (MUInt32 left = pass; left; left &= left - 1) {
        const MInt32 l = __builtin_ctz(left);
        acc[l] += (MInt64(MInt32(sum[l])) - threshold) >> 10;
      }
    }
    alive = pass;
  }
  if (!confidence) return;
  const MInt32 divisor = stages - start;
  for (MInt32 l = 0; l < FD_STRIP; l++)
    confidence[l] = divisor > 0 && (need >> l & 1) ? fpry_MeanMargin(acc[l], divisor) : 0;
}

MUInt32 fpry_StripPasses(const LutHidSparseCascade* c, MInt32 o, const MUInt8* base, const MInt32* invStd,
                         MInt32 start, MInt32 stages, MUInt32 need) {
  const MInt32 oi = (o >= 1 && o <= 4) ? o - 1 : 3;
  MUInt32 alive = need & 0xFFFFu;
  MUInt32 sum[FD_STRIP];
  for (MInt32 s = start; s < stages && alive; s++) alive = stagePasses(&c->stages[s], oi, base, invStd, alive, sum);
  return alive;
}
