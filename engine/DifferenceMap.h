// Frame difference maps: where a frame's small copy differs from another
// small image. A common brightness offset is measured on pixels that plainly
// agree, luma is compared after it against a threshold and chroma against 5;
// the raw 0/255 map is opened (two erosions, two dilations), labelled, and
// regions too small or thin are dropped. Also the variants the engine leaves.
#pragma once

#include "engine/RegionAlgorithm.h"
#include "platform/mem.h"
#include "platform/mtypes.h"
#include "platform/offscreen.h"
#include "platform/rect.h"

// B's width x height map, pitch = B's width; pixel (x, y) of B corresponds to
// (x + dx, y + dy) of A. The label object must be set up for B's size with
// window (0, 0) and pitch B's width. 0, or 4 (the map cleared) when the
// labelling or the size filter found no room.
MInt32 VELBROGetFrameDiffMap_Optimized(MMemContext context, VELBRO_MEMBLOCK* scratch,
                                       TRegionLabel* label, const ORTL_OFFSCREEN* A,
                                       const ORTL_OFFSCREEN* B, MUInt8* map,
                                       const MInt32 offset[2]);
void CalColorDiffMapBW_Pt_2threshold_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B,
                                         MUInt8* map, MInt32 pitch, MInt32 dx, MInt32 dy,
                                         MUInt8 threshold);
// Rectangles right and bottom exclusive, of one size, inside A and B; the map
// holds B's height rows of `pitch` bytes. Rectangles that do not fit leave
// the cleared map.
void CalColorDiffMapBW_2threshold_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B,
                                      MUInt8* map, MInt32 pitch, const MRECT* inA,
                                      const MRECT* inB, MUInt8 threshold);
MInt32 CalOverlap(MRECT* inA, MRECT* inB, MInt32 width, MInt32 height, const MInt32 offset[2]);
void Erode_OBB(MUInt8* map, MInt32 pitch, MInt32 width, MInt32 height);
void Dilate_OBB(MUInt8* map, MInt32 pitch, MInt32 width, MInt32 height);

// Variants the engine does not call. A rectangle in A and an origin in B
// give the compared window; their maps start at the map's own origin, one
// row of `pitch` bytes per window row.
void CalDiffMapBW_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B, MUInt8* map, MInt32 pitch,
                      const MRECT* inA, const MPOINT* originB, MUInt8 threshold);
void CalDiffMapBW_Pt_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B, MUInt8* map,
                         MInt32 pitch, MInt32 dx, MInt32 dy, MUInt8 threshold);
void CalDiffMapBWDownSample_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B, MUInt8* map,
                                const MRECT* inA, const MPOINT* originB);
MInt32 CalColorDiffMap_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B, MUInt8* map,
                           MInt32 pitch, const MRECT* inA, const MPOINT* originB,
                           MUInt8 threshold, MInt32 bias);
void CalColorDiffMapBW_OBB(MInt32 offsets[2], const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B,
                           MUInt8* map, MInt32 pitch, const MRECT* inA, const MPOINT* originB,
                           MUInt8 threshold);
void CalColorDiffMapBW_Pt_OBB(MInt32 offsets[2], const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B,
                              MUInt8* map, MInt32 pitch, MInt32 dx, MInt32 dy, MUInt8 threshold);
// The map receives the window at mapOrigin (the map must hold it).
MInt32 CalColorDiffMapBW_AdaptiveThre_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B,
                                          MUInt8* map, MInt32 pitch, const MRECT* inA,
                                          const MPOINT* originB, const MPOINT* mapOrigin,
                                          MMemContext context);
MUInt32 GetBestThreshold(const MInt32* histogram, double* work, MInt32 n);
void CreateCompareRect_OBB(MInt32 W, MInt32 H, const MInt32 offset[2], MInt32 cx, MInt32 cy,
                           MInt32 sizeX, MInt32 sizeY, MRECT* rectA, MRECT* rectB, MInt32 mode);
MInt32 CompensateBrightness();
MInt32 BinalizeDiff(MUInt8* map, MInt32 w, MInt32 h);
MInt32 GetAvgDiffValue(const MUInt8* difference, const MUInt8* mask, MInt32 w, MInt32 h);
MInt32 VELBROGetCopyRect(MRECT* rect, MInt32 W, MInt32 H, MRECT* relative, const MPOINT* origin,
                         MInt32 dx, MInt32 dy);
