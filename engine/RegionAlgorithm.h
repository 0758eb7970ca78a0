// Region labelling of 0/255 change maps: a run-based scan (rows downwards,
// each row's runs from the right) that folds provisional labels into regions
// 1..count with area and inclusive box, size and shape filters, compaction,
// box merging and a few region extras. Also the per-thread scratch block of
// the region estimation, whose takers get 8-byte aligned room in stack order.
#pragma once

#include "platform/mem.h"
#include "platform/mtypes.h"
#include "platform/offscreen.h"

struct VELBRO_ENGINE;

struct TRegionRecord {
  MInt32 area;
  MInt32 index;  // position in the array; -1 drops it at the next compaction
  MInt32 left, top, right, bottom;  // all inclusive
  MInt32 reserved1, reserved2;
  MInt32 centroidX, centroidY;
  MInt32 centroidValid;
  MInt32 reservedCompare;  // compared with the grow-radius search's limit
  MInt32 growRadius;
};

struct TRegionLabel {
  TRegionRecord* records;
  MInt16* labelMap;  // width x height, 0 background, 1..count regions
  MInt32 windowLeft;
  MInt32 windowTop;
  MInt32 width;
  MInt32 height;
  MInt32 sourcePitch;
  MInt32 sourceHeight;
  MInt32 count;  // -1 after a labelling that found no scratch room
  MInt32 capacity;
};

// Labels are 16-bit and label 0 is background.
constexpr MInt32 VELBRO_LABEL_CAPACITY_MAX = 32767;
constexpr MInt32 VELBRO_ENGINE_REGIONS = 500;

// One thread's scratch block of the region estimation.
struct VELBRO_MEMBLOCK {
  TRegionLabel label;
  ORTL_OFFSCREEN* pImage;
  MUInt8* pBase;
  MUInt8* pDiffMap;  // the first width x height bytes of pBase
  MInt32 lCapacity;
  MInt32 lUsed;
};

// Takes `bytes` from the block, starting on an 8-byte boundary of memory, and
// stores in *mark the used count to give back to. Null when the block lacks
// room (nothing taken). Room goes back in reverse order of taking.
MVoid* VELBRO_MemBlockTake(VELBRO_MEMBLOCK* block, MInt64 bytes, MInt32* mark);
void VELBRO_MemBlockGive(VELBRO_MEMBLOCK* block, MInt32 mark);

// Temporary room from a scratch block when one is given, else from the
// memory context; released in reverse order of taking.
struct VELBRO_Scratch {
  MMemContext context;
  VELBRO_MEMBLOCK* block;
  MVoid* data;
  MInt32 mark;
};
MVoid* VELBRO_ScratchTake(VELBRO_Scratch* s, MMemContext context, VELBRO_MEMBLOCK* block,
                          MInt64 bytes);
void VELBRO_ScratchGive(VELBRO_Scratch* s);

// The label object (500 regions, the whole small image as window), a small
// 0x604 image and width x height x 12 + 1024 bytes of scratch. 0, 2 for an
// empty size, the image creation's error, or 4 (the label object included).
MInt32 VELBRO_CreateMemBlock(VELBRO_ENGINE* engine, VELBRO_MEMBLOCK* out);
MInt32 VELBRO_FreeMemBlock(VELBRO_ENGINE* engine, VELBRO_MEMBLOCK* block);

MInt16* VELBROTRegionLabel_Init(MMemContext context, TRegionLabel* label, MInt32 windowLeft,
                                MInt32 windowTop, MInt32 width, MInt32 height,
                                MInt32 sourcePitch, MInt32 sourceHeight, MInt32 capacity);
void VELBROTRegionLabel_Clear(MMemContext context, TRegionLabel* label);

// Count of regions, -1 when the scratch block lacks room; a window that
// reaches past the source mask (pitch and height of the object) gives 0.
MInt32 VELBROTRegionLabel_RegionLabel(MMemContext context, VELBRO_MEMBLOCK* block,
                                      TRegionLabel* label, const MUInt8* mask,
                                      MInt32 connectivity, MUInt8 foreground, MInt32 relabel);
MInt32 VELBROTRegionLabel_RegionLabel4(TRegionLabel* label, VELBRO_MEMBLOCK* block,
                                       const MUInt8* mask, MUInt8 foreground, MInt32 relabel,
                                       MMemContext context);
MInt32 VELBROTRegionLabel_RegionLabel8(TRegionLabel* label, VELBRO_MEMBLOCK* block,
                                       const MUInt8* mask, MUInt8 foreground, MInt32 relabel,
                                       MMemContext context);

MInt32 VELBROSD_Filter_Size(MMemContext context, VELBRO_MEMBLOCK* block, TRegionLabel* label,
                            MInt32 largestArea, MInt32 smallestArea, MInt32 sideLimit,
                            MInt32 largestSide, MInt32 compact);
MInt32 VELBROSD_Filter_Shape(MMemContext context, TRegionLabel* label, MInt32 unused,
                             MInt32 compact);
// Compaction; without room for its table the count becomes -1, as after a
// labelling without room, and the label map is left as it was.
void VELBROResetRegionLabel(MMemContext context, VELBRO_MEMBLOCK* block, TRegionLabel* label);
// 0, or 4 when its compaction found no room (count -1).
MInt32 VELBROMergeRegion(MMemContext context, VELBRO_MEMBLOCK* block, TRegionLabel* label,
                         MUInt8* unused, MInt32 grow, MInt32 gap);

// Extras the engine does not call.
MInt32 VELBROTRegionLabel_RegionLabel_Self(MMemContext context, TRegionLabel* label,
                                           MInt32 connectivity);
void CalcCentroid(TRegionLabel* label, MInt32 position);
MInt32 VELBROIsRegionSimilar(TRegionLabel* a, MInt32 i, TRegionLabel* b, MInt32 j, MInt32* similar);
MInt32 VELBROGetMaxRegionGrowRadius(TRegionLabel* label, MInt32 position, const MInt32* points,
                                    MInt32 pointCount, MInt32 largestRadius, MInt32 limit);
MInt32 VELBROGetMaxRegionArea(TRegionLabel label);
MInt32 VELBROTRegionLabel_GetEdgePointList(TRegionLabel* label, MInt32* points, MInt32 capacity,
                                           MInt32 labelValue);
MInt32 VELBROCopyRegion(TRegionLabel* destination, const TRegionLabel* source, MInt32 position,
                        MInt32 dx, MInt32 dy);
