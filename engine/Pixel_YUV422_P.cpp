// Planar 4:2:2 line blenders: the 4:2:0 ones with chroma copied on every row.
#include "engine/Pixel_YUV420_P.h"

using namespace velbra_pixel;

// Blends or copies one row of planar 4:2:2; blending is handed whole to the 4:2:0 blender, while
// copying is done here with the shared chroma helper.
void VELBRA_LineBlendI422(MUInt8* resY, MUInt8* resU, MUInt8* resV, const MUInt8* stripY,
                          const MUInt8* stripU, const MUInt8* stripV, MInt32 y, MInt32 x0,
                          MInt32 x1, const MInt16* delta, const MUInt16* weight,
                          const MUInt16* alpha, const MUInt8* table) {
  VELBRA_LineBlendI420(resY, resU, resV, stripY, stripU, stripV, y, x0, x1, delta, weight, alpha,
                       table);
}

void VELBRA_LineBlendI422_Copy(MUInt8* resY, MUInt8* resU, MUInt8* resV, const MUInt8* stripY,
                               const MUInt8* stripU, const MUInt8* stripV, MInt32, MInt32 x0,
                               MInt32 x1, const MUInt8* table) {
  for (MInt32 x = x0; x < x1; ++x) resY[x] = table[stripY[x]];
  // No test of y here: 4:2:2 halves chroma only across, so rows 6 and 7 each have their own U and
  // V samples.
  velbra_pixel::copyChroma(resU, stripU, x0, x1, 1);
  velbra_pixel::copyChroma(resV, stripV, x0, x1, 1);
}
