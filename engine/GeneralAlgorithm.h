// Box filter with edge replication over a summed-area table, in four modes
// for byte maps (grow, smooth, grow while dropping value-1 tags, threshold)
// and a 16-bit twin for signed maps; and the luminance transfer that leaves
// the blender a smooth, clamped brightness-difference map and the weight
// maps of the mask's transition band and core.
#pragma once

#include "engine/KindaroCore.h"
#include "engine/RegionAlgorithm.h"
#include "platform/rect.h"

// 65536 / D^2 rounded to nearest, D = 2r + 1 (Q16).
MInt32 VELBRO_BoxReciprocal(MInt32 radius);

// In place; 0, 2 for a bad map or radius, 4 when the table cannot be had
// (from the block when one is given, else the context).
MInt32 VELBRO_BoxBlur(MMemContext context, VELBRO_MEMBLOCK* block, MUInt8* map, MInt32 W,
                      MInt32 H, MInt32 radius, MInt32 mode);
MInt32 VELBRO_BoxBlur16(MMemContext context, MInt16* map, MInt32 W, MInt32 H, MInt32 radius,
                        MInt32 mode);

// delta = result luma - table[frame luma], clamped to +-16, then the 25 x 25
// mean; over the engine's small size.
MInt32 VELBRO_LumDelta(const VELBRO_ENGINE* engine, const MVoid* unused, MInt16* delta,
                       const ORTL_OFFSCREEN* resultSmall, const ORTL_OFFSCREEN* frameSmall,
                       MRECT unusedRect, const MUInt8* table);
// Band weight and core maps from the engine's mask inside r (small pixels,
// exclusive right and bottom).
MInt32 VELBRO_LumTransformRegion(VELBRO_ENGINE* engine, MRECT r);
MInt32 VELBRO_LumTransformForRegion(VELBRO_ENGINE* engine, MRECT r, MInt32 frame);
