// Mesh-warped paste of a chosen frame into the result: the frame is warped
// through its offset mesh into a 32-row strip, each row over the columns it
// blends; the small mask, band-weight, luminance-delta and core maps are
// upsampled one row at a time (even rows; odd rows reuse the row above),
// the warped luma is mapped through the frame's table and corrected in the
// band, and the pixels are mixed in under the mask (copied inside the opaque
// core). Ranges are clipped to the rectangle and the image, so widths that
// are not multiples of 4 and odd sizes touch only pixels and chroma samples
// the image has.
#pragma once

#include "engine/KindaroCore.h"

// Splits the rectangle into two halves of rows: the calling thread blends
// the upper, one worker the lower. The rectangle's left and top are rounded
// down to even in place. 0, 4 (no memory for the worker's strip or line
// buffer: nothing blended), 5 (worker not started: nothing blended).
MInt32 VELBRA_blend(VELBRO_ENGINE* engine, MUInt8* lineBuffer, const ORTL_OFFSCREEN* frame,
                    ORTL_OFFSCREEN* result, const MInt16* lumDelta, const MUInt8* mask,
                    const MUInt8* bandWeight, MInt32 mapW, MInt32 mapH, MRECT* rect,
                    const MUInt8* table, MInt32 s, MInt32 frameIndex);

// The worker's share; sets the block's done flag as its last action.
void* VELBRO_ThreadBlending(void* block);

// Blends the rectangle (left and top rounded down to even) on the calling
// thread with the given strip image and line buffer (6 bytes per column of
// the result). Unsupported formats or sizes blend nothing. Always 0.
MInt32 VELBRA_blendRect(const VELBRO_ENGINE* engine, MUInt8* lineBuffer, const ORTL_OFFSCREEN* frame,
                        ORTL_OFFSCREEN* result, ORTL_OFFSCREEN* strip, const MInt16* lumDelta,
                        const MUInt8* mask, const MUInt8* bandWeight, MInt32 mapW, MInt32 mapH,
                        MRECT rect, const MUInt8* table, MInt32 s, MInt32 frameIndex);

// Row lines over columns [a, b) of one full-size row (map row r, fraction fy
// of the 2^s cell). The core span [cL, cR) is the first run of 255 in map
// row r, rounded inward to multiples of 4.
void VELBRA_BlendingImageWhiteMask(MInt32 a, MInt32 b, MInt32 r, const MUInt8* coreMap,
                                   MInt32 mapW, MInt32 mapH, MInt32 s, MInt32* cL, MInt32* cR);
// The alpha line and the mask extent [mL, mR) (rounded outward to 4).
void VELBRA_BlendingImageCalLineMask(MUInt16* line, MInt32 a, MInt32 b, MInt32 r,
                                     const MUInt8* mask, MInt32 mapW, MInt32 mapH, MInt32 fy,
                                     MInt32 s, MInt32* mL, MInt32* mR);
void VELBRA_BlendingImageCalLineBlending(MUInt16* line, MInt32 a, MInt32 b, MInt32 r,
                                         const MUInt8* bandWeight, MInt32 mapW, MInt32 mapH,
                                         MInt32 fy, MInt32 s);
void VELBRO_BlendingDelataY(MInt16* line, MInt32 a, MInt32 b, MInt32 r, const MInt16* lumDelta,
                            MInt32 mapW, MInt32 mapH, MInt32 fy, MInt32 s);
