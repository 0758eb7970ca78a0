// Line blenders of the mesh-warped paste, semi-planar 4:2:0 (NV12 and NV21:
// both bytes of a chroma pair are mixed alike, so one blender serves both).
#pragma once

#include "platform/mtypes.h"

void VELBRA_LineBlendNV21NV12(MUInt8* resY, MUInt8* resUV, const MUInt8* stripY,
                              const MUInt8* stripUV, MInt32 y, MInt32 x0, MInt32 x1,
                              const MInt16* delta, const MUInt16* weight, const MUInt16* alpha,
                              const MUInt8* table);
// Inside the opaque core: luma = table[strip], chroma pairs copied on even rows.
void VELBRA_LineBlendNV21NV12_Copy(MUInt8* resY, MUInt8* resUV, const MUInt8* stripY,
                                   const MUInt8* stripUV, MInt32 y, MInt32 x0, MInt32 x1,
                                   const MUInt8* table);
