// Pyramidal Lucas-Kanade optical flow over 8-bit grey images: Gaussian
// pyramids, Q14 sub-pixel patches and an iterative 2 x 2 solve per level.
#pragma once

#include "engine/cmarray.h"
#include "platform/mtypes.h"

// Flag bits.
enum : MUInt32 {
  VELBROCM_LKFLOW_PYR_A_READY = 1,
  VELBROCM_LKFLOW_PYR_B_READY = 2,
  VELBROCM_LKFLOW_INITIAL_GUESSES = 4,
};

// Termination criteria types.
enum : MInt32 {
  VELBROCM_TERMCRIT_ITER = 1,
  VELBROCM_TERMCRIT_EPS = 2,
};

MInt32 VELBROcmCalcOpticalFlowPyrLK(MMemContext ctx, const void* imgA, const void* imgB,
                                    void* pyrA, void* pyrB, const float* featuresA,
                                    float* featuresB, MInt32 count, MInt32 winWidth,
                                    MInt32 winHeight, MInt32 levels, MUInt8* status,
                                    float* error, MInt32 criteriaType, MInt32 maxIter,
                                    float epsilon, MUInt32 flags);

// Sub-pixel patch in Q14 (edge pixels replicated outside the source).
MInt32 icmGetRectSubPix_8u32f_C1R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth,
                                  MInt32 srcHeight, MInt32* dst, MInt32 dstStep,
                                  MInt32 patchWidth, MInt32 patchHeight, float centreX,
                                  float centreY);
// Q14 product (a x b) >> 14 from 14-bit halves.
MInt32 VELBROOX_Mul(MInt32 a, MInt32 b);
