// Whole-map operations on the engine's byte masks (small-image size, pitch =
// small width): copying and tagging by value, clearing outside a rectangle,
// whether the current mask touches a person's pasted face, and the mask
// cache that keeps each person's finished mask as one bit of a shared plane
// (eight persons per plane), with its twin for difference masks; the
// assignment of difference regions to faces, and the replace mask built
// from them.
#pragma once

#include "engine/KindaroCore.h"
#include "platform/rect.h"

void VELBRO_GetOriginalMask(MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H);
MInt32 VELBRO_TagOtherDiffExtend(const VELBRO_ENGINE* engine, MUInt8* dst, const MUInt8* src,
                                 MInt32 W, MInt32 H, MUInt8 value);
MInt32 VELBRO_AddMask(MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H);

// Right and bottom exclusive; the rectangle is clipped to the map.
MInt32 VELBRO_SetCropOutsideZero(const VELBRO_ENGINE* engine, MInt32 left, MInt32 top,
                                 MInt32 right, MInt32 bottom, MUInt8* mask, MInt32 W, MInt32 H);
MInt32 VELBRO_SetOutZero(MMemContext context, MUInt8* mask, MInt32 W, MInt32 H, MInt32 left,
                         MInt32 top, MInt32 right, MInt32 bottom, MInt32 margin);
void VELBRO_MaskCut(MUInt8* dst, const MUInt8* src, MRECT r, MInt32 pitch);

// 1 when the engine's mask has a nonzero pixel inside the small box of the
// person's reference face united with its pasted face; the box is clipped to
// the mask, since a face moved by a negative offset may start before it.
MInt32 VELBRO_IsIntersectFace(const VELBRO_ENGINE* engine, MInt32 person);

MInt32 VELBRO_SetFaceMaskToBuffer(VELBRO_ENGINE* engine, MInt32 person);
MInt32 VELBRO_GetFaceMaskFromBuffer(VELBRO_ENGINE* engine, MInt32 person);
MInt32 VELBRO_SetImageDiffMaskToBuffer(VELBRO_ENGINE* engine, MInt32 index);
MInt32 VELBRO_GetImageDiffMaskFromBuffer(VELBRO_ENGINE* engine, MInt32 index);

// `height` bounds the lower neighbours of the window's last row.
MInt32 VELBRO_SetReplaceMask(MUInt8* dst, const MUInt8* src, MInt32 pitch, MInt32 height,
                             MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1, MUInt8 index);
// Blocks are clipped to both images.
MInt32 VELBRO_RecoveryRepalceFaceByMask(const ORTL_OFFSCREEN* src, ORTL_OFFSCREEN* dst,
                                        MUInt8* cells, MInt32 cellColumns, MInt32 cellRows,
                                        MInt32 blockSize);

// ---- difference regions assigned to faces ----------------------------------

// Assigns every difference region inside the crop (right and bottom
// exclusive) to a face: with apply 1 other persons' regions become 0 or 1 and
// the person's small or far ones 0 or 128. The box of the kept regions goes
// to *maskRect (the engine's rcMask when null), whether the changes stay
// clear of other faces to *isolated. 0; 2 for a null mask or faces, 4 without
// scratch, or the region grower's code. Labels are 16-bit: a crop holding
// more regions than labels leaves the rest unvisited.
MInt32 VELBRO_RemoveFaceOutsideMask(VELBRO_ENGINE* engine, VELBRO_MEMBLOCK* block, MUInt8* mask,
                                    MInt32 W, MInt32 H, MInt32 person, MInt32 cropLeft,
                                    MInt32 cropTop, MInt32 cropRight, MInt32 cropBottom,
                                    MRECT* faces, MInt32 offsetX, MInt32 offsetY, MInt32 apply,
                                    MInt32* isolated, MRECT* maskRect = nullptr);
// Whether, near the region `label` (inclusive box), a pixel of another
// labelled region holds 255 in the mask; mode 1 also keeps inside `box`
// (exclusive). 0, 2 (null mask or labels) or 4.
MInt32 VELBRO_IsIntersectOthers(MMemContext context, VELBRO_MEMBLOCK* block, const MUInt8* mask,
                                MInt32 W, MInt32 H, MInt32 pitch, const MUInt16* labels,
                                MUInt16 label, MInt32 regionLeft, MInt32 regionTop,
                                MInt32 regionRight, MInt32 regionBottom, MInt32 boxLeft,
                                MInt32 boxTop, MInt32 boxRight, MInt32 boxBottom, MInt32 reach,
                                MInt32* touches, MInt32 mode);
// Shrinks the person's face box and every box crossing it apart.
void VELBRO_ShrinkAllFaceRect(VELBRO_ENGINE* engine, MRECT* faces, MInt32 person);
// Writes the replace tag of (frame, person): 1 when the person's changes in
// the frame stay clear of the other faces. Everything it writes besides the
// tag lies in the block. 0, 4 or a step's code; no tag on failure.
MInt32 VELBRO_IsFaceCanReplaced(VELBRO_ENGINE* engine, VELBRO_MEMBLOCK* block, MUInt8* mask,
                                MInt32 W, MInt32 H, MInt32 person, MInt32 frame);

// ---- replace mask of a person in a chosen frame ----------------------------

// The person's replace mask in frame `frame` for region R (full size) into
// the engine's mask, against the small result; the engine's mask rectangle
// ends snapped to multiples of 4 inside the small crop. 0, 2 (bad index or
// missing images), 4 or a step's code.
MInt32 VELBRO_GetMask(VELBRO_ENGINE* engine, MVoid* unused1, MVoid* unused2, MRECT region,
                      MInt32 person, MInt32 frame);
// 1 when the mask rectangle is narrower than two face widths, lower than
// three face heights, and the changes stay clear of other faces.
MInt32 VELBRO_OnlyFaceDiff(VELBRO_ENGINE* engine, MInt32 left, MInt32 top, MInt32 right,
                           MInt32 bottom, MInt32 orientation, MInt32 isolated);
MInt32 VELBRO_RemoveOtherFaceMask(VELBRO_ENGINE* engine, MInt32 cropLeft, MInt32 cropTop,
                                  MInt32 cropRight, MInt32 cropBottom, MRECT* faces,
                                  MUInt8* mask, MInt32 W, MInt32 H, MInt32 offsetX,
                                  MInt32 offsetY, MInt32 person);
// Row-wise hull of the set pixels (>= 128) inside the crop, both ways; sets
// the engine's mask rectangle (empty when nothing is set).
MInt32 VELBRO_FillHoleInside(VELBRO_ENGINE* engine, MUInt8* mask, MUInt8* copy, MInt32 W,
                             MInt32 H, MInt32 cropLeft, MInt32 cropTop, MInt32 cropRight,
                             MInt32 cropBottom, MInt32 faceLeft, MInt32 faceTop,
                             MInt32 faceRight, MInt32 faceBottom);
// Cuts every tagged region out of the mask unless the mask covers it all.
MInt32 VELBRO_TagOtherDiffClip(VELBRO_ENGINE* engine, MUInt8* tags, MUInt8* mask, MInt32 cropLeft,
                               MInt32 cropTop, MInt32 cropRight, MInt32 cropBottom, MInt32 W,
                               MInt32 H);
// Keeps the difference regions the seam mask overlaps by more than 10 pixels.
MInt32 VELBRO_RemoveDiffmask(VELBRO_ENGINE* engine, MUInt8* differences, MUInt8* seamMask,
                             MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, MInt32 W,
                             MInt32 H);
// Whether the seam stayed clear of the head side of box G: codes 1 and 4 on
// columns, codes 2 and 3 on rows; 0 for other codes.
MInt32 VELBRO_MaskIsSmall(VELBRO_ENGINE* engine, MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight,
                          MInt32 boxBottom, MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight,
                          MInt32 faceBottom, MInt32 orientation);
MInt32 VELBRO_AddMaskByFaceRect(MUInt8* mask, const MUInt8* nearSeam, const MUInt8* differences,
                                MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight, MInt32 boxBottom,
                                MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight,
                                MInt32 faceBottom, MInt32 W, MInt32 H, MInt32 orientation);
// Whether the person's face may be replaced going by a given mask (the
// engine's small size), in window (right and bottom exclusive): the regions
// clear of the face box shrunk by a sixth of its size are tagged and left
// out, a region given to another face (nearest-face rule) is that face's, and
// the person's own must reach no other face box nor come within 12 of a
// window side lying within 11 of the image's edge. 1 replaceable, 0 not, 2 for
// a bad argument, 4 without scratch. The mask is only read.
MInt32 VELBRO_ReplaceInfoByMask(VELBRO_ENGINE* engine, const MUInt8* mask, MInt32 W, MInt32 H,
                                MInt32 person, MInt32 windowLeft, MInt32 windowTop,
                                MInt32 windowRight, MInt32 windowBottom, const MRECT* faces);
// Copies two small 0x604 images' planes outside the crop (full size) divided
// by the ratio, less one small pixel on every side. 0 or 2.
MInt32 VELBRO_CopyCropOutsideImage(VELBRO_ENGINE* engine, const ORTL_OFFSCREEN* source,
                                   ORTL_OFFSCREEN* destination, MRECT crop);
