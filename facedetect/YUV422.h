// The grey working image and half-resolution skin mask made from the
// caller's image, the scan image of each pass, and the verification crop.
// All resampling is bilinear in fixed point: Q16 steps for the working and
// scan images, Q10 for the crop.
#pragma once

#include "facedetect/face_base.h"

void ZoomFDAndToGray_YUV422(FDEngine* engine, void* unused, MInt32 mode);
void B8G8R8ToYUV420_Bistretch(MUInt8* dst, MInt32 dstPitch, MInt32 dstWidth, MInt32 dstHeight,
                              const MUInt8* src, MInt32 srcPitch, MInt32 srcWidth, MInt32 srcHeight,
                              ImageHeader* mask, MInt32 step);
void ZoomFDYUV420Y_bilinear_rect(MUInt8* dst, MInt32 dstPitch, const MUInt8* src, MInt32 srcPitch,
                                 MInt32 srcWidth, MInt32 srcHeight, MInt32 dstWidth,
                                 MInt32 dstHeight, float zoom, MInt32 centreX, MInt32 centreY);
// Not used by the detection: nearest-neighbour resampling (Q10 step) of a
// grey plane, and of packed Y0 U Y1 V into grey and half-size chroma planes.
void NNResize_fixZoomLevel(MUInt8* dst, MInt32 dstPitch, MInt32 dstWidth, MInt32 dstHeight, const MUInt8* src,
                           MInt32 srcPitch, MInt32 step);
void ZoomFDYUV_YUV422(MUInt8* y, MUInt8* u, MUInt8* v, MInt32 srcPitch, MInt32 step, MInt32 dstPitch,
                      const MUInt8* src, MInt32 dstWidth, MInt32 dstHeight);
// The skin tests on chroma (U, V): set A for most formats, set B for 0x601.
MBool fpry_SkinTestA(MInt32 u, MInt32 v);
MBool fpry_SkinTestB(MInt32 u, MInt32 v);
