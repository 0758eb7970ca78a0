// Records shared by creation, processing, the plain converters and the code
// generators of the post-processor. Not part of the public interface.
#pragma once

#include "platform/mcode.h"
#include "postprocess/postprocess.h"

// Internal format codes of the non-RGB layouts (RGB and palette sides are 256).
enum : MUInt32 {
  MPP_CODE_RGB = 256,
  MPP_CODE_GREY = 640,
  MPP_CODE_PLANAR_SWAPPED = 768,
  MPP_CODE_I420_SWAPPED = 769,
  MPP_CODE_PLANAR = 1024,
  MPP_CODE_I420 = 1025,
  MPP_CODE_NV21 = 0x70000002,
  MPP_CODE_NV12 = 0x70000003,
  MPP_CODE_NV_422A = 0x70000004,
  MPP_CODE_NV_422B = 0x70000005,
  MPP_CODE_YYUV = 0x70000008,
  MPP_CODE_YUVX = 0x70000009,
};

// Matrix codes of YUV sides.
enum : MUInt32 {
  MPP_BT601_STUDIO = 0x10001,
  MPP_BT601_FULL = 0x10002,
  MPP_BT709_STUDIO = 0x20001,
  MPP_BT709_FULL = 0x20002,
};

// A side decoded from its colour id. RGB and palette sides: depth = bits per
// pixel, sub = masks of blue, green, red, vsub[1] = palette. YUV, grey and
// semi-planar sides: depth = matrix code, sub/vsub = horizontal/vertical
// divisors of planes 0, 1, 2.
struct MPP_PIXELDESC {
  MUInt32 code;
  MInt32 width;
  MInt32 height;
  MUInt32 depth;
  MUInt32 sub[3];
  uintptr_t vsub[3];
};

// Per-side numbers of a converter; pitch and plane are filled per call.
struct MPP_SIDE {
  MUInt32 code;
  MInt32 unit[3];
  MInt32 pitch[3];
  MUInt8* plane[3];
  MInt32 packed;
  MInt32 planar;
  MInt32 planeCount;
  MInt32 chanOffset[3];
  MInt32 bitsPerPixel;
};

// The YUV-to-RGB sums of a YUV-to-RGB instance in 16.16, with its source's
// matrix and range and the picture adjustment folded in: red = yg Y + vr V
// + red, green = yg Y + vg V + ug U + green, blue = yg Y + ub U + blue
// (vg and ug are negative); each 8-bit channel is its sum >> 16 before
// clamping, the offsets holding the rounding half. r0, g0, b0: the same
// offsets with the clamp table's biases of the destination, as the table
// words take them (MPPYuvRgbTableOffsets).
struct MPP_YUVRGB {
  MUInt32 yg, vr, vg, ub, ug;
  MInt32 red, green, blue;
  MUInt32 r0, g0, b0;
};

// The three words of the YUV-to-RGB table for samples Y, U and V: luma in
// 20-bit fixed point; U with blue high and green low, V with red high and
// green low, each half bits 12-27 of its 16.16 sum with the biased offsets.
inline MUInt32 MPPTableWordY(const MPP_YUVRGB& k, MUInt32 y) { return (y * k.yg) << 4; }
inline MUInt32 MPPTableWordU(const MPP_YUVRGB& k, MUInt32 u) {
  return ((k.b0 + u * k.ub) >> 12) << 16 | (((u * k.ug) >> 12) & 0xFFFFu);
}
inline MUInt32 MPPTableWordV(const MPP_YUVRGB& k, MUInt32 v) {
  return ((k.r0 + v * k.vr) >> 12) << 16 | (((k.g0 + v * k.vg) >> 12) & 0xFFFFu);
}

struct MPP_CONVERTER;
// Every converter's calling convention; plain converters also receive their
// record. Rectangles are in converter orientation (x along source rows).
typedef MInt32 (*MPPConvertProc)(const MInt32 rect[4], const MInt32 dstPitch[3],
                                 const MInt32 srcPitch[3], MUInt8* const dstPtr[3],
                                 MUInt8* const srcPlane[3], MPP_CONVERTER* conv);

struct MPP_CONVERTER {
  MInt32 isPlain;
  void* convertProc;  // plain converter or start of generated code; null = nothing to do
  MInt32 procSrcOffsetX, procSrcOffsetY, procDstOffsetX, procDstOffsetY;
  MInt32 variant;
  MInt32 srcWidth, srcHeight;
  MInt32 dstWidth, dstHeight;
  MInt32 orientation;
  MInt32 interpolation;
  MPP_SIDE src;
  MPP_SIDE dst;
  MInt32 procDstUnit[3];
  MInt32 procDstHDiv[3];
  MInt32 procDstVDiv[3];
  // Source divisors, for the bytes a generated converter may read.
  MInt32 procSrcHDiv[3];
  MInt32 procSrcVDiv[3];
  MCODE_BLOCK* codeBlock;
  MInt32 transpose, mirrorX, mirrorY;
  MUInt32 stepX, stepY;
  MUInt32 invStepX, invStepY;
  MInt32 dstOffsetX, dstOffsetY;
  MInt32 srcOffsetX, srcOffsetY;
  MInt32 srcRect[4];
  MInt32 dstValidRect[4];
  MInt32 dither;
  MInt32 alpha;
  // Block the converter works in (converter orientation): a rectangle
  // handed to it must be whole blocks, or it would write past it.
  MInt32 blockW, blockH;
  // Along converter x and y: the destination pixels per source pixel (1,
  // or 2 when doubling) where the blocks give their pixels one chroma
  // sample of a subsampled source (doubling: one source pixel), and the
  // source pixels per such sample. A piece must start on a sample there,
  // or part of every block takes a neighbour's chroma. 0: no such rule.
  MInt32 gridStep[2], gridPeriod[2];
  // YUV to RGB: the sums the plain converters work out per pixel (the
  // generated ones read them from their table).
  MPP_YUVRGB yuvRgb;
};

// The code emitter state (words are counted in the sizing pass and written
// through cursor in the writing pass).
struct MDYN_EMITTER {
  MUInt32 count;
  MUInt32* cursor;
  MUInt32 cond;
  MUInt32 flags;
};

// The work context of one converter's creation.
struct MPP_WORKCTX {
  MUInt32 tableSize;
  MUInt8* table;
  MUInt32 tableU, tableV, tableY;  // word indexes of the YUV-to-RGB table parts
  MInt32 rangeChange;
  MInt32 rgbToYuvTable;
  MInt32 direction;  // 0 YUV->YUV, 1 YUV->RGB, 2 RGB->RGB, 3 RGB->YUV
  MInt32 doubleSize;
  MInt32 oneToOne;
  MInt32 bilinear;
  MInt32 bilinearX, bilinearY;
  MInt32 blockMode;
  MInt32 prefetch;
  MInt32 noShrink;
  MInt32 codeVariant;
  MDYN_EMITTER emitter;
  // Frame of the generated function: its size and the byte offsets from sp
  // of its slots (per-plane slots are three words); spare words are for the
  // slots of generators that need more.
  MInt32 frameSize;
  MInt32 slotRow, slotCol, slotStartX, slotStartY, slotFracY0, slotFracY1;
  MInt32 slotSrcPtr, slotRowPtr0, slotRowPtr1, slotSrcPitch, slotNextRow0, slotNextRow1;
  MInt32 slotSrcStep, slotDstPtr, slotDstPitch, slotDstStep, slotRect, slotRightEnd;
  MInt32 slotChroma;  // two words: chroma entries a 2 x 2 block reuses
  MInt32 slotDither;  // three words: the bits the 16-bit channels dropped
  MInt32 frameSpare[14];
  MInt32 srcHDiv[3], srcVDiv[3];
  MInt32 srcMaskBits[3], srcMaskShift[3];  // red, green, blue
  MInt32 dstHDiv[3], dstVDiv[3];
  MInt32 dstMaskBits[3], dstMaskShift[3];
  MPP_PIXELDESC dstDesc;
  MPP_PIXELDESC srcDesc;
  MPP_PARAM param;
  MInt32 clampX, clampY;
  MPP_CONVERTER conv;
};

// --- descriptors, matrices, picture adjustment (helper.cpp) ---
MInt32 MMapPixel(MPP_PIXELDESC* desc, const MPP_FORMAT* format);
void MFormatColorID_GetBPP(const MPP_PIXELDESC* desc, MPP_SIDE* side);
MInt32 MInitConvertParam(const MPP_PIXELDESC* desc, MPP_SIDE* side, MInt32 hDiv[3],
                         MInt32 vDiv[3]);
MInt32 MGetMaskSize(MUInt32 mask);
MInt32 MGetMaskPos(MUInt32 mask);
// x * f / 256 for a 16.16 value and a 1/256 factor, rounding the low byte.
MInt32 MPPMulFactor(MInt32 x, MInt32 f);
MInt32 MPPContrastFactor(const MPP_WORKCTX* ctx);    // cf
MInt32 MPPSaturationFactor(const MPP_WORKCTX* ctx);  // sf
MInt32 MCMul(const MPP_WORKCTX* ctx, MInt32 gain, MInt32 withSaturation);
MInt32 MCAdd(const MPP_WORKCTX* ctx, MInt32 offset, MInt32 gain);

extern const MInt32 MRGB2YCBCR601[9], MRGB2YCBCR709[9], MRGB2YUV601[9], MRGB2YUV709[9];
extern const MInt32 MRGB2YCBCR601_DSP[9], MRGB2YCBCR709_DSP[9], MRGB2YUV601_DSP[9],
    MRGB2YUV709_DSP[9];
extern const MInt32 MYCBCR2RGB601[8], MYCBCR2RGB709[8], MYUV2RGB601[8], MYUV2RGB709[8];
const MInt32* MPPYuvToRgbMatrix(MUInt32 matrixCode);
const MInt32* MPPRgbToYuvMatrix(MUInt32 matrixCode, MInt32 dsp);

// Rectangle helpers: {left, top, right, bottom}.
void RectCopy(MInt32 target[4], const MInt32 source[4]);
void MSwapRect(MInt32 r[4]);
void FlipUpDownRect(const MInt32 area[4], MInt32 r[4]);
void MFlipLeftRightRect(const MInt32 area[4], MInt32 r[4]);
void AdjustRect(MInt32 r[4], const MInt32 area[4]);

// --- creation (postprocess_create.cpp) ---
MPP_ERR MPPCreateIn(const MPP_FORMAT* dst, const MPP_FORMAT* src, const MPP_PARAM* param,
                    MPP_CONVERTER** out);
// The YUV-to-RGB sums of an instance (source matrix and range, picture
// adjustment).
void MPPYuvRgbSums(const MPP_WORKCTX* ctx, MPP_YUVRGB* out);
// The red, green and blue offsets R0, G0, B0 of the YUV-to-RGB table: the
// sums' offsets with the clamp table's biases of the destination.
void MPPYuvRgbTableOffsets(const MPP_WORKCTX* ctx, MInt32 out[3]);
// Test hook: called on the creating thread with the finished work context
// and the name of the converter or generator chosen, before it is called.
typedef void (*MPPCreateObserver)(const MPP_WORKCTX* ctx, const char* choice);
void MPPSetCreateObserver(MPPCreateObserver observer);

// --- processing (postprocess.cpp) ---
MPP_ERR MPProcessIn(MPP_CONVERTER* conv, MUInt8* const dstPlanes[3], const MInt32* dstRect,
                    const MInt32 dstPitch[3], const MUInt8* const srcPlanes[3],
                    const MInt32 srcPitch[3]);
// Runs generated code on a piece (destination coordinates) given as rect in
// converter orientation. The one place that knows how generated code is run:
// 0, or 1 when the call was stopped.
MInt32 MPPCallGenerated(MPP_CONVERTER* conv, const MInt32 piece[4], const MInt32 rect[4],
                        const MInt32 dstPitch[3], MUInt8* const dstPtr[3]);

// --- generators (dyncode.cpp) ---
MInt32 Compile_AnyToAny(MPP_WORKCTX* ctx);
MInt32 Compile_AnyToAnyStretch(MPP_WORKCTX* ctx);
MInt32 Compile_AnyToAnyFix(MPP_WORKCTX* ctx);
MInt32 Compile_AnyToAny_2x2(MPP_WORKCTX* ctx);
MInt32 Compile_AnyToRGB_2x2Stretch(MPP_WORKCTX* ctx);
MInt32 Compile_AnyToYUV_4x4Stretch(MPP_WORKCTX* ctx);

// --- plain converters (pp_ccode_any2any.cpp) ---
MInt32 MC_I420_RGB565(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                      MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_I420_RGB565_NoResample(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                                 MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_RGB888_RGB565__Dither4X4(const MInt32*, const MInt32*, const MInt32*,
                                   MUInt8* const*, MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_RGB888_RGB565__Dither4X4_NoResample(const MInt32*, const MInt32*, const MInt32*,
                                              MUInt8* const*, MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_YYUV_RGB565_NoResample(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                                 MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_I420_NV21_NoResampleRotate(const MInt32*, const MInt32*, const MInt32*,
                                     MUInt8* const*, MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_I420_NV12_NoResample(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                               MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_I420_NV12_Resample(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                             MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_I420_NV12_Resample_90(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                                MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_I420_NV12_Resample_270(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                                 MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_I420_NV12_NoResample_90(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                                  MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_I420_Bilinear(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                        MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_I420_Bilinear_90(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                           MUInt8* const*, MPP_CONVERTER*);
MInt32 MC_I420_Bilinear_270(const MInt32*, const MInt32*, const MInt32*, MUInt8* const*,
                            MUInt8* const*, MPP_CONVERTER*);
