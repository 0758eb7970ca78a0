// Offset-mesh warp: every destination pixel (x, y) takes the frame's value at
// (x - X, y - Y), (X, Y) the offset the frame's mesh gives there. The mesh
// is evaluated once per segment between node columns; inside a segment the
// offsets advance by constant steps. Luma is bilinear with 4-bit fractions,
// chroma nearest-sample. Nothing here allocates or reports errors.
#pragma once

#include "engine/Alignment.h"
#include "engine/KindaroCore.h"

// Warps rows [top, bottom) and columns [left, right) of a full-size frame
// into strip rows 0 .. bottom - top - 1 at the same columns; a null mesh
// copies instead (VELBRO_CropImage). Formats 0x601, 0x603, 0x801, 0x802.
MInt32 VELBRO_rotateBlend_Line(const VELBRO_BLOCKOFFSET* mesh, const ORTL_OFFSCREEN* frame,
                               ORTL_OFFSCREEN* strip, MInt32 left, MInt32 top, MInt32 right,
                               MInt32 bottom);
// Warps a whole small copy (0x604) at the engine's small scale 2^lShift.
MInt32 VELBRO_RotateBlend_optimized(const VELBRO_ENGINE* engine, const VELBRO_BLOCKOFFSET* mesh,
                                    const ORTL_OFFSCREEN* source, ORTL_OFFSCREEN* destination);
// Where VELBRO_RotateBlend_optimized samples, without sampling: for every
// pixel (x, y) of the engine's small size, visit gets the source position the
// warp takes it from, in 1/16 pixel, before any clamp to the source. 1 when
// walked, 0 when the warp would not run at this mesh and scale.
typedef MVoid (*VELBRO_FNSAMPLE)(MVoid* user, MInt32 x, MInt32 y, MInt64 sx16, MInt64 sy16);
MInt32 VELBRO_RotateBlend_SmallSamples(const VELBRO_ENGINE* engine, const VELBRO_BLOCKOFFSET* mesh,
                                       VELBRO_FNSAMPLE visit, MVoid* user);
// Warps a rectangle (coordinates rounded down to multiples of 8, in place)
// into the same place of a frame-sized destination.
MInt32 VELBRO_RotateBlend_optimized_Whole(MInt32 unused, const VELBRO_BLOCKOFFSET* mesh,
                                          const ORTL_OFFSCREEN* frame, ORTL_OFFSCREEN* destination,
                                          MRECT* rect);
// Copies rows [top, bottom), columns [left, right) of a frame into a strip.
MInt32 VELBRO_CropImage(const ORTL_OFFSCREEN* frame, ORTL_OFFSCREEN* strip, MInt32 left,
                        MInt32 top, MInt32 right, MInt32 bottom);

// Line samplers over the destination segment [x0, x1) of row y. X0, Y0 are
// the offsets at x0 and dX, dY their per-pixel steps, in 2^-(fracShift + 4)
// pixel; W and H the source plane's size in samples of the full-resolution
// grid. The valid rectangle may be null: every sample is bounds-checked.
void VELBRO_BlendingImageGray_Line_256_x(MInt32 W, MInt32 H, MInt32 X0, MInt32 Y0, MInt32 dX,
                                         MInt32 dY, MInt32 x0, MInt32 y, MInt32 x1, MInt32 pitch,
                                         const MUInt8* plane, MUInt8* destination,
                                         MInt32 fracShift, const MRECT* valid);
void VELBRO_BlendingImageNV12UV_Line_256_x(MInt32 W, MInt32 H, MInt32 X0, MInt32 Y0, MInt32 dX,
                                           MInt32 dY, MInt32 x0, MInt32 y, MInt32 x1,
                                           MInt32 pitch, const MUInt8* plane, MUInt8* destination,
                                           MInt32 fracShift, const MRECT* valid);
void VELBRO_BlendingImageI420UV_Line_256_x(MInt32 W, MInt32 H, MInt32 X0, MInt32 Y0, MInt32 dX,
                                           MInt32 dY, MInt32 x0, MInt32 y, MInt32 x1,
                                           MInt32 pitch, const MUInt8* plane, MUInt8* destination,
                                           MInt32 fracShift, const MRECT* valid);
void VELBRO_BlendingImageI422HUV_Line_256_x(MInt32 W, MInt32 H, MInt32 X0, MInt32 Y0, MInt32 dX,
                                            MInt32 dY, MInt32 x0, MInt32 y, MInt32 x1,
                                            MInt32 pitch, const MUInt8* plane,
                                            MUInt8* destination, MInt32 fracShift,
                                            const MRECT* valid);
void DRV_BlendingImage422_P_UV_Line_256_x(MInt32 W, MInt32 H, MInt32 X0, MInt32 Y0, MInt32 dX,
                                          MInt32 dY, MInt32 x0, MInt32 y, MInt32 x1, MInt32 pitch,
                                          const MUInt8* plane, MUInt8* destination,
                                          MInt32 fracShift);
