// Local alignment: matches 256 x 256 luma blocks of the reference and the
// frame along the top edge and down the left and right edges (coarse-to-fine
// search over 2-bit gradient maps scored by differing bits, then to a
// fraction of a pixel), and the caller's anchors, then completes an offset
// mesh by a robust fit through the blocks' centres. The mesh (1/256 pixel,
// global offset included) and the valid rectangle are what the warp reads.
// Results: 0, 4 (no work buffer / no memory), 6 (stopped by the progress
// callback; the mesh is then the global offset alone).
#pragma once

#include <cstdint>

#include "platform/mtypes.h"
#include "platform/offscreen.h"
#include "platform/rect.h"

// Progress callback of the engine: (step, user) -> 6 asks to stop.
typedef MInt32 (*VELBRO_FNPROGRESS)(MInt32 lStep, MVoid* pUserData);

#define VELBRODRV_BLOCK_SIZE 256
#define VELBRODRV_WORK_PLANES 393216  // six 256 x 256 planes before the grids
// Grid value of an edge block that is no measurement (no texture at any
// level of the matcher); the mesh completion leaves it out and fills it.
#define VELBRODRV_NO_MEASURE INT32_MIN

// Alignment context; fields in this order. Set 0 of the grids and global
// offsets stays unused (null / 0); set 1 receives the mesh.
struct VELBRODRV_FOCUS {
  const MUInt8* pBitTable;   // 256 entries: number of set bits of the index
  MInt32 lGridWidth;         // ceil(width / 256) + 2
  MInt32 lGridHeight;        // ceil(height / 256) + 2
  MInt32 lBlockSize;         // 256
  MInt32 lHalfSpacing;       // 128
  MInt32 lNodeMask;          // 127
  MInt32 lMeshShift;         // 8
  MInt32 lFracShift;         // 12
  MInt32* pX[2];             // interleaved: X of set 0, X of set 1,
  MInt32* pY[2];             //   Y of set 0, Y of set 1,
  MInt32* pXStep[2];         //   X step of set 0, of set 1,
  MInt32* pYStep[2];         //   Y step of set 0, of set 1
  MInt32 lGlobalX[2];        // global offset x of set 0 and set 1 (set 1: the
  MInt32 lGlobalY[2];        //   frame's full-size offset, written by the caller)
  MInt32 bHalving;           // 0: the matcher builds its coarser levels itself
  MInt32 bGradient;          // 1: bitmaps hold gradient codes
  MInt32 lLevels;            // 3
  MInt32 lMarginX;           // counting margins, both 0
  MInt32 lMarginY;
  MUInt8* pWorkBuffer;       // grid width x grid height x 16 + 393216 bytes
  MInt32 lScratchOffset;     // bytes of the work buffer used by the matcher's levels
  MInt32 lProgressStep;      // the engine's step counter while a mesh is measured
  // Optional motion of the whole frame, written by the caller beside the
  // global offset: offset (x, y) at reference position (X, Y) is (m[0] +
  // m[1] X + m[2] Y, m[3] + m[4] X + m[5] Y) full-size pixels. The edge
  // blocks are cut where it puts them (a roll moves the corners of a large
  // frame further than the matcher searches); 0: the global offset alone.
  MInt32 bMotion;
  double motion[6];
  // Where the offset matters most (the reference's faces), measured beside
  // the edge blocks over each rectangle grown by 30 % on every side: up to
  // VELBRODRV_MAX_ANCHORS rectangles, full-size pixels, right and bottom
  // exclusive, written by the caller; lAnchorCount 0 for none.
  MRECT anchors[16];
  MInt32 lAnchorCount;
};
#define VELBRODRV_MAX_ANCHORS 16

// Per-frame offset mesh record; fields in this order. Node (c, r) stands for
// the full-size position (256 c - 128, 256 r - 128).
struct VELBRO_BLOCKOFFSET {
  MInt32* pX;                // X offset of every node, 1/256 pixel, global included
  MInt32* pY;
  MInt32* pXStep;            // (X(c+1, r) - X(c, r)) / 256 to the nearest integer
  MInt32* pYStep;
  MInt32 lGlobalX;           // full-size global offset
  MInt32 lGlobalY;
  MInt32 lSmallGlobalX;      // global offset in small-image pixels
  MInt32 lSmallGlobalY;
  MInt32 lMeshShift;         // 8
  MInt32 lFracShift;         // 12
  MInt32 lHalfSpacing;       // 128
  MInt32 lNodeMask;          // 127
  MInt32 lGridWidth;
  MInt32 lGridHeight;
  MRECT rcValid;             // reference region covered, right/bottom exclusive
};

MInt32 VELBRODRV_FOCUS_Init(MMemContext ctx, VELBRODRV_FOCUS** ppFocus, MInt32 width,
                            MInt32 height);
MInt32 VELBRODRV_FOCUS_Uninit(MMemContext ctx, VELBRODRV_FOCUS* pFocus);
MInt32 VELBRO_GetEdgeOffset(MMemContext ctx, VELBRODRV_FOCUS* pFocus, const ORTL_OFFSCREEN* pRef,
                            const ORTL_OFFSCREEN* pFrame, MRECT* prcValid, MInt32 bReport,
                            VELBRO_FNPROGRESS fnProgress, MVoid* pUserData);

// Building blocks of the matcher and the mesh completion.
void DRV_CropImageToGrayImage(const MUInt8* plane, MInt32 imageWidth, MInt32 imageHeight,
                              MInt32 pitch, MUInt8* block, MInt32 blockWidth, MInt32 blockHeight,
                              MInt32 blockPitch, MInt32 x, MInt32 y, MUInt32 format);
// Matches a square block pair of blockSize (pitch blockSize); the frame
// block's pixel p matches the reference block's pixel p + (dx, dy). Each
// halved level is stored right after its level image.
void DRV_DownSampleAlignment2Image(VELBRODRV_FOCUS* pFocus, MUInt8* refBlock, MUInt8* frameBlock,
                                   MUInt32 format, MInt32 blockSize, MInt32 level, MInt32* pdx,
                                   MInt32* pdy);
// The same match; 1 when the pair passed the texture test at some level, 0
// when it passed at none (the offset is then the search's first candidate,
// no measurement).
MInt32 DRV_DownSampleAlignment2ImageTextured(VELBRODRV_FOCUS* pFocus, MUInt8* refBlock,
                                             MUInt8* frameBlock, MUInt32 format, MInt32 blockSize,
                                             MInt32 level, MInt32* pdx, MInt32* pdy);
void DRV_CalBinary_Grad(const MUInt8* src, MInt32 width, MInt32 height, MInt32 pitch,
                        MUInt8* bitmap);
void DRV_CalBinaryInterleave_Grad(const MUInt8* src, MInt32 width, MInt32 height, MInt32 pitch,
                                  MUInt8* bitmap, MInt32 bitmapWidth, MInt32 bitmapHeight,
                                  MInt32 quarter);
// mode 0: whole level image, 1: half-size mosaic, 2: quarter-size mosaic.
void DRV_ComputeBitmaps2Interleave_Grad(const MUInt8* ref, const MUInt8* frame, MInt32 width,
                                        MInt32 height, MInt32 mode, MUInt8* refBitmap,
                                        MUInt8* frameBitmap, MInt32* bitmapWidth,
                                        MInt32* bitmapHeight);
// out(x, y) = ref(x, y) ^ frame(x - dx, y - dy) inside the width x height
// tile (ref(x, y) where the shifted position falls outside).
void DRV_XOR_Grad(const MUInt8* refBitmap, const MUInt8* frameBitmap, MUInt8* out, MInt32 width,
                  MInt32 height, MInt32 pitch, MInt32 dx, MInt32 dy);
// Set bits over columns x0..x1-1 and rows y0..y1-1.
MInt32 DRV_CountNonZero_Grad(const MUInt8* bitmap, MInt32 pitch, MInt32 x0, MInt32 y0, MInt32 x1,
                             MInt32 y1, const MUInt8* bitTable);
// Nodes of the measured column and row holding VELBRODRV_NO_MEASURE are left
// out of the outlier sums and line fits and filled from the lines; a column
// with no measured node takes 0 (the global offset alone).
MInt32 DRV_InterplateLocalOffset(MInt32* grid, MInt32 gridWidth, MInt32 gridHeight, MInt32 axis,
                                 MInt32 tolerance, double* fits);
// Robust least squares of v over the samples (x, y): the first of the models
// a + b u + c w + d u w, a + b u + c w, a + c w, a + b u, a (u = (x - cx) /
// scale, w = (y - cy) / scale) with at most maxTerms terms that the samples
// determine and that keeps 2 k + 1 samples for its k terms (1 for the
// constant), fitted again without the samples farther from it than the
// larger of `floor` and three robust deviations until the set is stable.
// coef receives (a, b, c, d), the terms not used 0; the result is the number
// of terms (0 when no model fits: coef all 0). residual and spare are
// scratch of n doubles, keep of n bytes (1 for the samples kept).
MInt32 DRV_RobustFit(const double* x, const double* y, const double* v, MInt32 n, double cx, double cy,
                     double scale, MInt32 maxTerms, double floor, double coef[4], double* residual,
                     double* spare, MUInt8* keep);
// Sub-pixel residual of one block: reference pixel P of the width x height
// block at (x0, y0) is matched with the frame at P - o(P) - d, where o(P) is
// (bx, by) at the block's centre and follows `motion` (as in
// VELBRODRV_FOCUS) across the block; d is found by Gauss-Newton on the
// reference's gradients over a grid of about 64 x 64 of the block's pixels
// (every fourth at least), with the two blocks' mean and contrast matched
// and, when `robust` is set, the pixels that the frame changed (a blink, a
// smile) weighed down. 1 with (*dx, *dy) = d (each within 2 pixels), 0 when
// the block has too little texture, the matched pixels correlate below 0.7
// or d does not settle.
MInt32 DRV_RefineBlockOffset(const ORTL_OFFSCREEN* pRef, const ORTL_OFFSCREEN* pFrame, MInt32 x0, MInt32 y0,
                             MInt32 width, MInt32 height, const double motion[6], double bx, double by,
                             MInt32 robust, double* dx, double* dy);
MInt32 DRV_Translate(MMemContext ctx, const MUInt8* src, MUInt8* dst, MInt32 width, MInt32 height,
                     MInt32 pitch, MInt32 dx, MInt32 dy);
MInt32 DRV_CountNonZero(const MUInt8* bitmap, MInt32 width, MInt32 height, MInt32 dx, MInt32 dy,
                        const MUInt8* bitTable);
