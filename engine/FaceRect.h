// Rectangle arithmetic in the engine's two scales, the per-person face boxes
// used while a mask is built, the distances that decide which face a region
// belongs to, the region grower with its label-map helpers (16-bit labels),
// and the box of a mask's set pixels. Nothing here keeps state; the writers
// of overlap ratios and of a mask rectangle write where the caller points.
#pragma once

#include "engine/KindaroCore.h"
#include "engine/RegionAlgorithm.h"
#include "platform/rect.h"

void VELBRO_MoveRect(MRECT* r, MInt32 dx, MInt32 dy);
void VELBRO_Union(MRECT* a, const MRECT* b);
// May leave left > right; not corrected.
void VELBRO_Intersection(MRECT* a, const MRECT* b);
MInt32 VELBRO_GetArea(const MRECT* r);
void VELBRO_ShrinkRect(MRECT* r, MInt32 d);
// Sides divided by the ratio (toward zero); right and bottom cut to the
// small size, left and top not clamped.
void VELBRO_ScaleRect(const VELBRO_ENGINE* engine, const MRECT* src, MRECT* dst, MInt32 ratio);
void VELBRO_ScaleUpRect(const VELBRO_ENGINE* engine, MRECT* dst, const MRECT* src, MInt32 ratio);
void VELBRO_IsCrossedDirect(MRECT a, MRECT b, MInt32 margin, MInt32 direction, MInt32* out);
void VELBRO_IsCrossed(MRECT* out, MRECT a, MRECT b, MInt32 margin, MInt32* crossed);

// One small-image box per person of the reference list covering the face as
// it shows now and as it will after pasting frame `frame`; the overlap ratio
// of each person goes to overlapRatios[person] (the engine's own array when
// null). 0, or 2 when the engine lacks its face lists.
MInt32 VELBRO_GetAllFaceRect(VELBRO_ENGINE* engine, MInt32 dx, MInt32 dy, MRECT* out,
                             MInt32 frame, MInt32* overlapRatios);
MInt32 VELBRO_RectDistance(MRECT face, MRECT region, MInt32 orientation);
MInt32 VELBRO_RectOverlapDistance(MRECT a, MRECT b);
// Face boxes are clipped to the small image before their pixels are counted.
MInt32 VELBRO_NearestFaceIndex(const VELBRO_ENGINE* engine, MRECT region, const MRECT* faces,
                               const MUInt16* labels, MInt32 pitch, MUInt16 label,
                               MInt32* nearest, MInt32* count, MInt32 person);
MInt32 VELBRO_MaskIsUponHead(const MRECT* region, const MRECT* face, MInt32 orientation);

// Breadth-first growth from the start pixel over W x H with 16-bit labels (pitch
// W). 0; 2 for a label of 0, a seed outside or a size past 32767; 4 when its
// queues cannot be had. Nothing happens for a null map or a connectivity
// other than 4 or 8.
MInt32 VELBRO_SegRegionGrowLabel(MMemContext context, VELBRO_MEMBLOCK* block,
                                 const MUInt8* source, MInt32 W, MInt32 H, MInt32 pitch,
                                 MUInt16* labels, MUInt16 label, MInt32 seedX, MInt32 seedY,
                                 MInt32 connectivity, MInt32 threshold, MInt32* left,
                                 MInt32* right, MInt32* top, MInt32* bottom, MInt32 mode,
                                 MInt32* area);
// Windows are inclusive and are clipped to W x H.
MInt32 VELBRO_SetRegionGrowLabel(const VELBRO_ENGINE* engine, MUInt8* dst, MInt32 W, MInt32 H,
                                 MInt32 pitch, MUInt8 value, const MUInt16* labels, MUInt16 label,
                                 MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1);
MInt32 VELBRO_SetRegionGrowLabelTag(const VELBRO_ENGINE* engine, MUInt8* mask, MInt32 W, MInt32 H,
                                    MInt32 pitch, MUInt16* labels, MUInt16 label, MInt32 x0,
                                    MInt32 x1, MInt32 y0, MInt32 y1);
MInt32 VELBRO_RegionInMask(const MUInt8* mask, MInt32 W, MInt32 H, MInt32 pitch,
                           const MUInt16* labels, MUInt16 label, MInt32 x0, MInt32 x1, MInt32 y0,
                           MInt32 y1);
MInt32 VELBRO_RegionToZero(MUInt8* mask, MInt32 W, MInt32 H, MInt32 pitch, const MUInt16* labels,
                           MUInt16 label, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1);
// Pixels of r (right and bottom exclusive, inside the map) equal to value.
MInt32 VELBRO_AndMask(MRECT r, const MUInt8* map, MInt32 pitch, MInt32 value);
MInt32 VELBRO_AndMask(MRECT r, const MUInt16* labels, MInt32 pitch, MInt32 value);
MInt32 VELBRO_MaskAndMask(MRECT r, const MUInt8* a, const MUInt8* b, MInt32 pitch, MInt32 value);
// The inclusive box of the pixels >= 128 in the window (exclusive right and
// bottom), or the image centre point when there is none; written to *out
// (the engine's mask rectangle when null). 0, 2 for a null mask.
MInt32 VELBRO_GetRectOfMask(VELBRO_ENGINE* engine, const MUInt8* mask, MInt32 W, MInt32 H,
                            MRECT window, MRECT* out);
// Clears every other person's face rectangle (exclusive) in a W x H mask.
MInt32 VELBRO_RemoveOtherFaceRectMask(const VELBRO_ENGINE* engine, MRECT unused,
                                      const MRECT* faces, MUInt8* mask, MInt32 pitch, MInt32 H,
                                      MInt32 person);
