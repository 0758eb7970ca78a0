// Planar 4:2:0 line blenders (and the 4:2:2 ones, which differ only in
// copying chroma on every row): see Pixel_YUV420_P.h.
#include "engine/Pixel_YUV420_P.h"

using namespace velbra_pixel;

void VELBRA_LineBlendI420(MUInt8* resY, MUInt8* resU, MUInt8* resV, const MUInt8* stripY,
                          const MUInt8* stripU, const MUInt8* stripV, MInt32, MInt32 x0,
                          MInt32 x1, const MInt16* delta, const MUInt16* weight,
                          const MUInt16* alpha, const MUInt8* table) {
  blendLuma(resY, stripY, x0, x1, delta, weight, alpha, table);
  // Chroma is mixed on every row, so each 4:2:0 chroma row is mixed twice
  // with the same weight.
  blendChroma(resU, stripU, x0, x1, alpha, 1, 1, resV, stripV);
}

void VELBRA_LineBlendI420_Copy(MUInt8* resY, MUInt8* resU, MUInt8* resV, const MUInt8* stripY,
                               const MUInt8* stripU, const MUInt8* stripV, MInt32 y, MInt32 x0,
                               MInt32 x1, const MUInt8* table) {
  for (MInt32 x = x0; x < x1; ++x) resY[x] = table[stripY[x]];
  if (y & 1) return;
  copyChroma(resU, stripU, x0, x1, 1);
  copyChroma(resV, stripV, x0, x1, 1);
}
