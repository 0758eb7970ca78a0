// Line blenders of the mesh-warped paste, planar layouts (I420 and I422):
// mix a warped strip row into a result row under the upsampled mask, with
// the frame's luma mapped through its table and corrected in the band.
// Lines are indexed by full-size column; chroma position k covers columns
// 2k and 2k + 1 and takes its weight from column 2k + 1 (2k at the last
// column of an odd width).
#pragma once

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

// result (256 - a) + a Y', rounded: a = 0 keeps the result exactly.
inline MUInt8 mix(MInt32 result, MInt32 value, MInt32 a) {
  return MUInt8((result * (256 - a) + 128 + a * value) >> 8);
}

// Luma of [x0, x1).
inline void blendLuma(MUInt8* __restrict res, const MUInt8* __restrict strip, MInt32 x0, MInt32 x1,
                      const MInt16* __restrict delta, const MUInt16* __restrict weight,
                      const MUInt16* __restrict alpha, const MUInt8* __restrict table) {
  for (MInt32 x = x0; x < x1; ++x)
    res[x] = mix(res[x], mappedLuma(strip[x], weight[x], delta[x], table), alpha[x]);
}

// Chroma positions whose first column lies in [x0, x1); `step` bytes apart
// (1 planar, 2 interleaved), `lanes` bytes each.
inline void blendChroma(MUInt8* res, const MUInt8* strip, MInt32 x0, MInt32 x1,
                        const MUInt16* alpha, MInt32 step, MInt32 lanes) {
  for (MInt32 x = x0 & ~1; x < x1; x += 2) {
    if (x < x0) continue;
    const MInt32 a = alpha[x + 1 < x1 ? x + 1 : x];
    const MInt32 k = (x >> 1) * step;
    for (MInt32 l = 0; l < lanes; ++l) res[k + l] = mix(res[k + l], strip[k + l], a);
  }
}

inline void copyChroma(MUInt8* res, const MUInt8* strip, MInt32 x0, MInt32 x1, MInt32 step) {
  const MInt32 k0 = (x0 >> 1) * step, k1 = ((x1 + 1) >> 1) * step;
  for (MInt32 k = k0; k < k1; ++k) res[k] = strip[k];
}

}  // namespace velbra_pixel
