// Semi-planar 4:2:0 line blenders: see Pixel_YUV420_YPUV.h.
#include "engine/Pixel_YUV420_YPUV.h"

#include "engine/Pixel_YUV420_P.h"

using namespace velbra_pixel;

// Mixes or copies one row of luma and interleaved chroma between columns x0 and x1, passing the
// chroma to helpers it shares with the planar formats.
void VELBRA_LineBlendNV21NV12(MUInt8* resY, MUInt8* resUV, const MUInt8* stripY,
                              const MUInt8* stripUV, MInt32, MInt32 x0, MInt32 x1,
                              const MInt16* delta, const MUInt16* weight, const MUInt16* alpha,
                              const MUInt8* table) {
  blendLuma(resY, stripY, x0, x1, delta, weight, alpha, table);
  blendChroma(resUV, stripUV, x0, x1, alpha, 2, 2);
}

void VELBRA_LineBlendNV21NV12_Copy(MUInt8* resY, MUInt8* resUV, const MUInt8* stripY,
                                   const MUInt8* stripUV, MInt32 y, MInt32 x0, MInt32 x1,
                                   const MUInt8* table) {
  for (MInt32 x = x0; x < x1; ++x) resY[x] = table[stripY[x]];
  // One chroma row serves two luma rows: y = 6 copies it, y = 7 writes luma only.
  if (!(y & 1)) copyChroma(resUV, stripUV, x0, x1, 2);
}
