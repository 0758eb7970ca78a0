// Whole-map operations on the engine's byte masks (small-image size, pitch =
// small width): copying and tagging by value, clearing outside a rectangle,
// whether the current mask touches a person's pasted face, and the mask
// cache that keeps each person's finished mask as one bit of a shared plane
// (eight persons per plane), with its twin for difference masks.
#pragma once

#include "engine/KindaroCore.h"
#include "platform/rect.h"

void VELBRO_GetOriginalMask(MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H);
MInt32 VELBRO_TagOtherDiffExtend(const VELBRO_ENGINE* engine, MUInt8* dst, const MUInt8* src,
                                 MInt32 W, MInt32 H, MUInt8 value);
MInt32 VELBRO_AddMask(MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H);

// Right and bottom exclusive; the rectangle is clipped to the map.
MInt32 VELBRO_SetCropOutsideZero(const VELBRO_ENGINE* engine, MInt32 left, MInt32 top,
                                 MInt32 right, MInt32 bottom, MUInt8* mask, MInt32 W, MInt32 H);
MInt32 VELBRO_SetOutZero(MMemContext context, MUInt8* mask, MInt32 W, MInt32 H, MInt32 left,
                         MInt32 top, MInt32 right, MInt32 bottom, MInt32 margin);
void VELBRO_MaskCut(MUInt8* dst, const MUInt8* src, MRECT r, MInt32 pitch);

// 1 when the engine's mask has a nonzero pixel inside the small box of the
// person's reference face united with its pasted face; the box is clipped to
// the mask, since a face moved by a negative offset may start before it.
MInt32 VELBRO_IsIntersectFace(const VELBRO_ENGINE* engine, MInt32 person);

MInt32 VELBRO_SetFaceMaskToBuffer(VELBRO_ENGINE* engine, MInt32 person);
MInt32 VELBRO_GetFaceMaskFromBuffer(VELBRO_ENGINE* engine, MInt32 person);
MInt32 VELBRO_SetImageDiffMaskToBuffer(VELBRO_ENGINE* engine, MInt32 index);
MInt32 VELBRO_GetImageDiffMaskFromBuffer(VELBRO_ENGINE* engine, MInt32 index);

// `height` bounds the lower neighbours of the window's last row.
MInt32 VELBRO_SetReplaceMask(MUInt8* dst, const MUInt8* src, MInt32 pitch, MInt32 height,
                             MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1, MUInt8 index);
// Blocks are clipped to both images.
MInt32 VELBRO_RecoveryRepalceFaceByMask(const ORTL_OFFSCREEN* src, ORTL_OFFSCREEN* dst,
                                        MUInt8* cells, MInt32 cellColumns, MInt32 cellRows,
                                        MInt32 blockSize);
