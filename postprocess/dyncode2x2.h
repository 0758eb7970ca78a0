// The 2 x 2 block converters at 1:1 and the 2x enlargement into 16-bit RGB:
// the block bodies of the three directions and the RGB repacking fragments
// they share with the scaled 2 x 2 converters. Each emits code only, through
// the generator state's emitter, and returns 0 (the ARMv6 body -1 as said).
#pragma once

#include "postprocess/compiler.h"

// Combine modes of the repacking fragments: start the register, or add to it.
constexpr MUInt32 MDYN_START = 13, MDYN_ADD = 12;

// One block of YUV into packed RGB (table lookups, optional dither).
MInt32 YUVToRGBFix(MPP_WORKCTX* c, MDYN_GENSTATE* g);
// One block of packed RGB into YUV or grey, any orientation.
MInt32 RGBToYUVFix(MPP_WORKCTX* c, MDYN_GENSTATE* g);
// Four columns by two rows of RGB into planar YUV with the dual multiplies;
// -1 with nothing emitted unless the destination U plane is full or halved
// across.
MInt32 RGBToYUVFixDSP_ARM11(MPP_WORKCTX* c, MDYN_GENSTATE* g);

// Repacks four 16- or 32-bit source pixels, src[p] holding the pixel for
// destination position p, into the output registers: r6 (positions 0, 1)
// and r7 (2, 3) for a 16-bit destination, the second of a pair shifted up
// by pairShift; else r6, r7, r8 and lr by position. r4 is scratch.
MInt32 MRGB2RGB_32ToAny(MUInt32 op, MInt32 pairShift, const MUInt32 src[4], MPP_WORKCTX* c,
                        MDYN_GENSTATE* g);
MInt32 MRGB2RGB_16ToAny(MUInt32 op, MInt32 pairShift, const MUInt32 src[4], MPP_WORKCTX* c,
                        MDYN_GENSTATE* g);
// One packed source pixel field by field into rd (pixel 1: the source
// pixel is the high half of a 16-bit pair).
MInt32 MDyRGB_16_32ToRGB(MUInt32 rd, MUInt32 rs, MUInt32 scratch, MInt32 pixel,
                         MInt32 extraShift, MUInt32 op, MDYN_EMITTER* e, const MPP_WORKCTX* c);
// Three components (8 bits from RGB; already cut to the destination width
// from the 16-bit YUV tables) into rd; the components are changed.
MInt32 MDyRGBComponentToRGB(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 extraShift,
                            MUInt32 op, MDYN_EMITTER* e, const MPP_WORKCTX* c);
// The first dither error of one channel of the given width, bits 20 up.
MUInt32 MDyDitherStart(MInt32 width);
