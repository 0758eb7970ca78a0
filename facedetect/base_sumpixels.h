// Integral images of the scan image (16-bit wrap-around sums and 32-bit
// squared sums, with running scratch rows in rows h + 1 and h + 2), the
// image pyramid read from the 16-bit integral, and the exact integrals of
// the 50 x 50 verification crop.
#pragma once

#include "facedetect/datastructs.h"

extern const MInt32 fpry_ry8x32fSqrTab[256];

void iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                                   MInt32 sum16Step, MInt32* sqSum, MInt32 sqSumStep,
                                                   MInt32 width, MInt32 height);
void iryIntegralImage_8u16u_32s_C1R_SPARSE_FT(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                              MInt32 sum16Step, MInt32* sqSum, MInt32 sqSumStep,
                                              MInt32 width, MInt32 height);
void iryIntegralImage_8u16u_32s_C1R_FT(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                       MInt32 sum16Step, MInt32* sqSum, MInt32 sqSumStep,
                                       MInt32 width, MInt32 height);
void iryIntegralImage_8u16u_32s_C1R_FD(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                       MInt32 sum16Step, MInt32* sqSum, MInt32 sqSumStep,
                                       MInt32 width, MInt32 height);
// Level k (1 to 3) of the pyramid: pixel (x, y) = the 2^k x 2^k block mean
// whose top-left pixel is (x, y). Pixels whose block passes the w x h image
// are left as they are (their block has no integral entries).
void fpry_ComputeimgpyramidbasedonIntegral(ImageHeader* dst, const ImageHeader* sum16, MInt32 width,
                                           MInt32 height, MInt32 level, MInt32 x0, MInt32 y0);
// Source, sum and squared sum (or null) as ImageHeader or MatHeader.
void fpry_ryIntegral_smallrect(const void* src, void* sum, void* sqSum);
void fpry_ryIntegral(const void* src, void* sum, void* sqSum);
// Not used by the detection: area-averaging resize of an 8-bit image from
// its 32-bit integral, box edges in 1/128 pixel; each output is the box sum
// x round(65536 / factor^2) / 65536, clamped to 255; a factor below 1.00001
// copies. `table` (dstWidth + 1 entries, or null) receives the column edges.
void ryResize_area(MInt32* table, const ImageHeader* src, ImageHeader* dst, const ImageHeader* integral,
                   MInt32 srcWidth, MInt32 srcHeight, MInt32 dstWidth, MInt32 dstHeight);
