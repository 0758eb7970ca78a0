// Line blenders of the mesh-warped paste, planar layouts (I420 and I422):
// mix a warped strip row into a result row under the upsampled mask, with
// the frame's luma mapped through its table and corrected in the band.
// Lines are indexed by full-size column; chroma position k covers columns
// 2k and 2k + 1 and takes its weight from column 2k + 1 (2k at the last
// column of an odd width).
#pragma once

#include <algorithm>

#include "platform/mtypes.h"

void VELBRA_LineBlendI420(MUInt8* resY, MUInt8* resU, MUInt8* resV, const MUInt8* stripY,
                          const MUInt8* stripU, const MUInt8* stripV, MInt32 y, MInt32 x0,
                          MInt32 x1, const MInt16* delta, const MUInt16* weight,
                          const MUInt16* alpha, const MUInt8* table);
// Inside the opaque core: luma = table[strip], chroma copied on even rows.
void VELBRA_LineBlendI420_Copy(MUInt8* resY, MUInt8* resU, MUInt8* resV, const MUInt8* stripY,
                               const MUInt8* stripU, const MUInt8* stripV, MInt32 y, MInt32 x0,
                               MInt32 x1, const MUInt8* table);
void VELBRA_LineBlendI422(MUInt8* resY, MUInt8* resU, MUInt8* resV, const MUInt8* stripY,
                          const MUInt8* stripU, const MUInt8* stripV, MInt32 y, MInt32 x0,
                          MInt32 x1, const MInt16* delta, const MUInt16* weight,
                          const MUInt16* alpha, const MUInt8* table);
// As the I420 copy, chroma copied on every row.
void VELBRA_LineBlendI422_Copy(MUInt8* resY, MUInt8* resU, MUInt8* resV, const MUInt8* stripY,
                               const MUInt8* stripU, const MUInt8* stripV, MInt32 y, MInt32 x0,
                               MInt32 x1, const MUInt8* table);

namespace velbra_pixel {

// The table-mapped luma with the band's correction, clamped.
inline MInt32 mappedLuma(MUInt8 strip, MInt32 w, MInt32 d, const MUInt8* table) {
  // With w = 0 the correction is 0 and t (0..255) passes unchanged.
  const MInt32 t = table[strip];
  const MInt32 v = t + ((d * w) >> 8);
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

// result (256 - a) + a Y', rounded: a = 0 keeps the result exactly. For a
// in 0..256 the sum stays below 2^16, so 16-bit lanes hold it exactly.
inline MUInt8 mix(MInt32 result, MInt32 value, MInt32 a) {
  return MUInt8((result * (256 - a) + 128 + a * value) >> 8);
}

// Pixels are handled in blocks of a fixed count, so that the compiler turns
// the inner loops into vector code without a runtime trip count; the tail
// goes one pixel at a time through the same formulas.
constexpr MInt32 kBlock = 16;

// Luma of [x0, x1).
inline void blendLuma(MUInt8* __restrict res, const MUInt8* __restrict strip, MInt32 x0, MInt32 x1,
                      const MInt16* __restrict delta, const MUInt16* __restrict weight,
                      const MUInt16* __restrict alpha, const MUInt8* __restrict table) {
  MInt32 x = x0;
  for (; x + kBlock <= x1; x += kBlock) {
    // The table lookup stays scalar; the arithmetic after it vectorises.
    MUInt8 t[kBlock];
    for (MInt32 k = 0; k < kBlock; ++k) t[k] = table[strip[x + k]];
    MUInt8* __restrict r = res + x;
    const MInt16* __restrict d = delta + x;
    const MUInt16* __restrict w = weight + x;
    const MUInt16* __restrict a = alpha + x;
    for (MInt32 k = 0; k < kBlock; ++k) {
      const MInt32 c = (MInt32(d[k]) * MInt32(w[k])) >> 8;
      MInt32 v = MInt32(t[k]) + c;
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      const MUInt16 ak = a[k];
      const MUInt16 sum = MUInt16(MUInt16(r[k]) * MUInt16(256 - ak) + MUInt16(ak * v) + 128);
      r[k] = MUInt8(sum >> 8);
    }
  }
  for (; x < x1; ++x) res[x] = mix(res[x], mappedLuma(strip[x], weight[x], delta[x], table), alpha[x]);
}

// The mix of one contiguous run of bytes under per-byte weights.
inline void mixBytes(MUInt8* __restrict r, const MUInt8* __restrict s, const MUInt16* __restrict w,
                     MInt32 n) {
  for (MInt32 i = 0; i < n; ++i) {
    const MUInt16 sum = MUInt16(MUInt16(r[i]) * MUInt16(256 - w[i]) + MUInt16(w[i] * s[i]) + 128);
    r[i] = MUInt8(sum >> 8);
  }
}

// Mixes `count` chroma positions from k0 on, position k under a[2 k]
// (the caller passes the line shifted by one for column 2k + 1); `Lanes`
// bytes per position. A second plane (res2, strip2), when given, shares
// the weights.
template <MInt32 Lanes>
inline void mixChromaRun(MUInt8* res, const MUInt8* strip, MUInt8* res2, const MUInt8* strip2,
                         const MUInt16* __restrict a, MInt32 k0, MInt32 count) {
  MInt32 k = k0;
  const MInt32 end = k0 + count;
  constexpr MInt32 n = kBlock * Lanes;
  for (; k + kBlock <= end; k += kBlock) {
    // The weights of the block, one per byte, then the mix over contiguous
    // bytes.
    MUInt16 w[n];
    for (MInt32 i = 0; i < kBlock; ++i)
      for (MInt32 l = 0; l < Lanes; ++l) w[i * Lanes + l] = a[2 * (k + i)];
    mixBytes(res + k * Lanes, strip + k * Lanes, w, n);
    if (res2) mixBytes(res2 + k * Lanes, strip2 + k * Lanes, w, n);
  }
  for (; k < end; ++k)
    for (MInt32 l = 0; l < Lanes; ++l) {
      res[k * Lanes + l] = mix(res[k * Lanes + l], strip[k * Lanes + l], a[2 * k]);
      if (res2) res2[k * Lanes + l] = mix(res2[k * Lanes + l], strip2[k * Lanes + l], a[2 * k]);
    }
}

// Chroma positions whose first column lies in [x0, x1); `step` bytes apart
// (1 planar, 2 interleaved), `lanes` bytes each. Position k takes its weight
// from column 2k + 1, or 2k where 2k + 1 is x1. A second planar plane
// (res2, strip2), when given, is mixed alike.
inline void blendChroma(MUInt8* res, const MUInt8* strip, MInt32 x0, MInt32 x1,
                        const MUInt16* alpha, MInt32 step, MInt32 lanes, MUInt8* res2 = nullptr,
                        const MUInt8* strip2 = nullptr) {
  if (x1 <= x0) return;
  const MInt32 k0 = (x0 + 1) >> 1, kEnd = (x1 + 1) >> 1;
  // All but an odd x1's last position read column 2k + 1.
  const MInt32 kFull = (x1 & 1) ? kEnd - 1 : kEnd;
  auto one = [&](MInt32 k, MInt32 a) {
    for (MInt32 l = 0; l < lanes; ++l) {
      res[k * step + l] = mix(res[k * step + l], strip[k * step + l], a);
      if (res2) res2[k * step + l] = mix(res2[k * step + l], strip2[k * step + l], a);
    }
  };
  if (kFull > k0) {
    if (step == 2 && lanes == 2)
      mixChromaRun<2>(res, strip, res2, strip2, alpha + 1, k0, kFull - k0);
    else if (step == 1 && lanes == 1)
      mixChromaRun<1>(res, strip, res2, strip2, alpha + 1, k0, kFull - k0);
    else
      for (MInt32 k = k0; k < kFull; ++k) one(k, alpha[2 * k + 1]);
  }
  for (MInt32 k = std::max(kFull, k0); k < kEnd; ++k) one(k, alpha[2 * k]);
}

inline void copyChroma(MUInt8* res, const MUInt8* strip, MInt32 x0, MInt32 x1, MInt32 step) {
  const MInt32 k0 = (x0 >> 1) * step, k1 = ((x1 + 1) >> 1) * step;
  for (MInt32 k = k0; k < k1; ++k) res[k] = strip[k];
}

}  // namespace velbra_pixel
