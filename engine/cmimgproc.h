// Image operations of the tracker's array library: Gaussian pyramid
// reduction, separable strip filters (3 x 3 Sobel derivatives, box sums),
// a threshold, and corner detection (good features to track) on top of them.
#pragma once

#include "engine/cmarray.h"
#include "platform/mtypes.h"

// Data types of a filter state.
enum : MInt32 {
  VELBROICM_8U = 1,
  VELBROICM_16S = 4,
  VELBROICM_32S = 7,
  VELBROICM_32F = 9,
};

// Kernel flags of a filter state.
enum : MInt32 {
  VELBROICM_KERNEL_SEPARABLE = 0x10000,  // kernel = horizontal row, then vertical column
  VELBROICM_KERNEL_MASK = 0x20000,       // kernel = bytes of 0 or 255
};

// Strip stages of the filters. A strip call writes as many rows as it
// reads. Rows above the strip come from the state's ring (kept from the
// previous strip) or, for the first strip, replicate its top row; rows below
// are read from the source past the strip's end, except for the last strip,
// which replicates its bottom row.
enum : MInt32 {
  VELBROICM_STAGE_FIRST = 1,
  VELBROICM_STAGE_LAST = 2,
  VELBROICM_STAGE_WHOLE = 3,
  VELBROICM_STAGE_MIDDLE = 4,
};

struct VELBROicmFilterState {
  MInt32 kernelWidth;
  MInt32 kernelHeight;
  MInt32 anchorX;
  MInt32 anchorY;
  MInt32 kernelFlags;
  MInt32* kernel;        // own copy; horizontal row of a separable pair
  MInt32* kernelY;       // vertical column of a separable pair
  float scale;           // 1.0
  MInt32 width;
  MInt32 dataType;
  MInt32 channels;
  MInt32* ring;          // kernelHeight rows of (width + kernelWidth + 17) x channels
  MInt32 ringPitch;      // elements per ring row
};

MInt32 VELBROicmPyrDownGetBufSize_Gauss5x5_C1R(MInt32 width, MInt32 height, MInt32 type,
                                               MInt32* size);
MInt32 VELBROicmPyrDown_Gauss5x5_8u_C1R(const MUInt8* src, MInt32 srcStep, MUInt8* dst,
                                        MInt32 dstStep, MInt32 width, MInt32 height,
                                        MUInt8* scratch);
MInt32 VELBROicmPyrDownBorder_8u_C1R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth,
                                     MInt32 srcHeight, MUInt8* dst, MInt32 dstStep);

MInt32 icmCalcKer(MInt32* kernel, MInt32 order, MInt32 size, MInt32 type);
MInt32 VELBROicmFilterInitAlloc(MMemContext ctx, MInt32 width, MInt32 dataType, MInt32 channels,
                                MInt32 kernelWidth, MInt32 kernelHeight, MInt32 anchorX,
                                MInt32 anchorY, const void* kernel, MInt32 kernelFlags,
                                VELBROicmFilterState** state);
MInt32 VELBROicmFilterFree(MMemContext ctx, VELBROicmFilterState** state);
MInt32 VELBROicmSobelInitAlloc(MMemContext ctx, MInt32 width, MInt32 dataType, MInt32 aperture,
                               MInt32 dx, MInt32 dy, VELBROicmFilterState** state);
MInt32 VELBROicmSobel_8u16s_C1R(const MUInt8* src, MInt32 srcStep, MInt16* dst, MInt32 dstStep,
                                VELBROcmSize size, VELBROicmFilterState* state, MInt32 stage);
MInt32 VELBROicmBlurInitAlloc(MMemContext ctx, MInt32 width, MInt32 dataType, MInt32 channels,
                              MInt32 boxSize, VELBROicmFilterState** state);
MInt32 VELBROicmBlur_32s_CnR(const MInt32* src, MInt32 srcStep, MInt32* dst, MInt32 dstStep,
                             VELBROcmSize size, VELBROicmFilterState* state, MInt32 stage);
MInt32 VELBROcmThreshold(const void* src, void* dst, MInt32 threshold);

// Corner detection: up to *count corners (whole pixels, strongest first) at
// least minDistance apart; *count receives the number found.
MInt32 VELBROcmGoodFeaturesToTrack(MMemContext ctx, const void* image, float* corners,
                                   MInt32* count, float quality, MInt32 minDistance);
