// The registration slice of the frame pipeline: the small-image scale, the
// small copies of the frames, the per-frame offset-mesh records, and the
// registration of every frame to the reference (global offset by the feature
// tracker, then the offset mesh along the edges) on the calling thread plus
// one worker. Only the calling thread reports progress. Also the whole
// pipeline, region estimation and the result composition over its output.
#pragma once

#include "engine/Alignment.h"
#include "engine/KindaroCore.h"

// Halvings that bring max(width, height) down to `limit` or less.
MInt32 VELBRO_ShiftSize(MInt32 width, MInt32 height, MInt32 limit);
// The small ratio for the list (a power of two); also sets lShift. 0 when
// the list has no first image.
MInt32 VELBRO_GetWholeSmallRatio(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images);

// A record and one block of gridWidth x gridHeight x 16 bytes holding its
// four grids (X, Y, X step, Y step), all zero. 0, 2 or 4.
VELBRO_ERR VELBRO_CreateBlockOffset(MMemContext context, VELBRO_BLOCKOFFSET** slot,
                                    MInt32 gridWidth, MInt32 gridHeight);
// Frees the grids and the record and clears the slot; null slots are skipped.
VELBRO_ERR VELBRO_FreeBlockOffset(VELBRO_BLOCKOFFSET** slot, MMemContext context);

// Image set-up (first call): the mesh-record array, the small images (the
// small result and one per frame, 0x604), the mask and per-pixel maps, the
// luminance-table arrays and the line buffer, all from the engine pool.
VELBRO_ERR VELBRO_CreateKindaroForImage(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images);
// Engine set-up from the reference: its small copy, the calling thread's
// tracker primed on it, its alignment context and one mesh record per frame.
VELBRO_ERR VELBRO_InitKINDAROFromImage(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                       MInt32 refIndex);
// The first-call preparation of the frame pipeline: step 0 reported, frame
// count, reference, scale, size and format stored, both set-ups run, step +1,
// images marked ready. 0 with nothing done for an empty list, 2 for a null
// first image or a reference index outside the list.
VELBRO_ERR VELBRO_PrepareFrames(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                MInt32 refIndex, MInt32 maxPersons);
// lSplit = (frames + 1) / 2, minus 1 when the reference is at or above it.
MInt32 VELBRO_ComputeSplit(MInt32 frames, MInt32 refIndex);

// The registration stage: frames lSplit.. on the calling thread (reporting
// progress), frames ..lSplit - 1 on one worker with its own pool, tracker and
// alignment context. Returns the calling thread's failure, 4, 5 (worker not
// started), a tracker error, 6 (stopped by the progress callback) or 0. After
// a stop the callback is not called again and no further frame is measured:
// the frame in hand keeps the mesh of its global offset alone (or its record
// as it was, when the stop came before that offset), the frames not reached
// keep their records. Only the reference and the frames that got their
// global offset are offered afterwards (pFrameOffered). The worker is joined
// on every path.
VELBRO_ERR VELBRO_CalAlignmentInfoFromImage(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                            MInt32 refIndex, VELBRO_FRAMEFACES* faces,
                                            MInt32 maxPersons);
void* VELBRO_ThreadAlignment(void* task);
// One frame: its small copy, global offset and mesh. A frame whose tracker
// fails (its pool too small, say) gets the zero offset, stays withheld and
// the tracker's code is returned; so is a frame of another size or format
// (2). The worker stops at its first failure, withholding what it leaves.
VELBRO_ERR VELBRO_AlignmentInfoFromImage(VELBRO_ENGINE* engine, VELBRODRV_FOCUS* focus,
                                         MHandle tracker, MMemContext pool,
                                         const ORTL_OFFSCREEN* reference,
                                         const ORTL_OFFSCREEN* frame, MInt32 frameIndex,
                                         MInt32 report);
VELBRO_ERR VELBRO_GetGlobalOffset_TwoImage(VELBRO_ENGINE* engine, MHandle tracker,
                                           MMemContext pool, MInt32 frameIndex, MInt32 report);
VELBRO_ERR VELBRO_GetLocalOffset_TwoImage(VELBRO_ENGINE* engine, VELBRODRV_FOCUS* focus,
                                          MMemContext pool, const ORTL_OFFSCREEN* reference,
                                          const ORTL_OFFSCREEN* frame, MInt32 frameIndex,
                                          MInt32 report);

// Adds `delta` to the step counter and reports it (calling thread only);
// the callback's answer (6 asks to stop), 0 without a callback.
MInt32 VELBRO_AddStep(VELBRO_ENGINE* engine, MInt32 delta);

// ---- the whole pipeline ----------------------------------------------------

// Rated faces, small copies, registration, persons, regions and candidates
// for a burst. Before any stage the call refuses (2) a faces record whose
// frame count is not the image count, a person maximum below 1, a frame of
// another size or format than the reference, and a later call whose frame
// count, reference, size or format differ from the first call's; (3) a
// reference format the engine cannot read or a small ratio above 8. A stage
// that fails ends the call with its code. A stop asked by the progress
// callback ends the registration only: the call carries on with the frames
// registered so far (the others offer no candidate and are not pasted) and
// returns 6. 0 also for an empty list.
VELBRO_ERR VELBRO_ProcessFrames(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                MInt32 refIndex, VELBRO_FRAMEFACES* faces, MInt32 maxPersons);
// Per-person buffers of a call: region rectangles and replace tags (cleared),
// mask cache and rectangles, pasted frames (-1, the next result starting
// from the reference again), overlap ratios; the owned result image and the
// strip image when absent. 0, 4 or an image error.
VELBRO_ERR VELBRO_CreateKindaroForFace(VELBRO_ENGINE* engine);
// The frame in which the most persons have their best face, with frame 0 as
// reference; the engine's own persons and lists are left as they were.
// 0, 2 (no first image, a faces record of another frame count) or 4.
VELBRO_ERR VELBRO_GetBestRefImage(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                  MInt32* bestIndex, VELBRO_FRAMEFACES* faces);
// Every luminance byte y of the first plane becomes table[y]. 0 or 2.
VELBRO_ERR VELBRO_LumImageByTable(ORTL_OFFSCREEN* image, const MUInt8* table);

// ---- region estimation -----------------------------------------------------

// Frames lSplit.. on the calling thread (reporting), ..lSplit - 1 on one
// worker, each with its own memory block. 0, the block's error, 5 (worker
// not started) or a frame's failure (4 when a block lacks room).
VELBRO_ERR VELBRO_CalFaceReplacedInfoFromImage(VELBRO_ENGINE* engine,
                                               const VELBRO_IMAGELIST* images, MInt32 refIndex,
                                               VELBRO_FRAMEFACES* faces, MInt32 maxPersons);
void* VELBRO_ThreadFaceFromeImage(void* task);
VELBRO_ERR VELBRO_FaceFromImage(VELBRO_ENGINE* engine, VELBRO_MEMBLOCK* block, MInt32 frame,
                                MInt32 report);
// Warp of the small frame onto the reference, its difference map and
// regions, then every person's region rectangle (full-size reference pixels,
// multiples of 8) and replace tag for the frame. A person whose face (its
// reference entry united with its frame entry moved by the offset) the
// frame does not cover whole under its mesh gets tag 0: not offered.
VELBRO_ERR VELBRO_GetRefCurAllRect(VELBRO_ENGINE* engine, VELBRO_MEMBLOCK* block, MInt32 dx,
                                   MInt32 dy, MInt32 smallDx, MInt32 smallDy, MInt32 frame,
                                   MInt32 report);
// The person's face rectangle in the reference (both entries, the frame's
// moved by the offset) and the outer rectangle its changes are searched in.
VELBRO_ERR VELBRO_GetFaceOutside(const VELBRO_FACELIST* refList, const VELBRO_FACELIST* frameList,
                                 MInt32 person, MInt32 dx, MInt32 dy, MRECT* face, MRECT* outer);
VELBRO_ERR VELBRO_GetReplaceFaceTag(VELBRO_ENGINE* engine, VELBRO_MEMBLOCK* block, MInt32 dx,
                                    MInt32 dy, MInt32 frame);

// ---- result composition ----------------------------------------------------

// Applies (person, frame) pairs in order; pairs of the reference frame are
// skipped. One person and one pair copy the whole frame. Every pair is
// checked before the first paste (2); a call before an analysis gives 5.
// A failing paste ends the call with its code (4 or 5 from the blend) and
// leaves the person to be rebuilt by the same request.
VELBRO_ERR VELBRO_GetResultImages(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                  const VELBRO_FRAMEFACES* faces, const MInt32* persons,
                                  const MInt32* frames, MInt32 count, ORTL_OFFSCREEN** ioResult);
// Shows the person's face from `frame`: an old paste is first restored to
// the reference inside its mask, then the new face is pasted and every
// pasted person crossing the changed area is painted again there. A call
// that fails (4, or 5 when the blend's worker cannot start) leaves the
// result, its small copy and every person's record as they were.
VELBRO_ERR VELBRO_GetResultImg(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                               const VELBRO_FRAMEFACES* faces, MInt32 person, MInt32 frame,
                               ORTL_OFFSCREEN** ioResult);
// Luminance table from the deciles of the frame's histogram onto the
// reference's; mode 2 first lowers the reference's top point to one above
// its ninth when the frame's ninth is 254 or more.
void VELBRO_GetMatchTableY(MUInt8* table, const MInt32* frameHist, const MInt32* refHist,
                           MInt32 total, MInt32 mode);
// The dark end of the table from the decile points. A segment of zero width
// takes the other segment's slope; with both zero the table stays.
void VELBRO_DarkEndLine(MUInt8* table, const MInt32 frameDeciles[11], const MInt32 refDeciles[11]);
void VELBRO_GetHist(const ORTL_OFFSCREEN* image, MInt32* hist);
// 0, 2 or 4 (no scratch for the histograms).
MInt32 VELBRO_GetMatchTable(MMemContext context, const ORTL_OFFSCREEN* reference,
                            const ORTL_OFFSCREEN* frame, MUInt8* table);
// Frame f's table into its block of ppLumTables (made beforehand) from its
// small copy and the small reference as the registration leaves them, both
// resampled alike and neither warped: the warp's sub-pixel blur narrows a
// histogram, and equal exposures would map off the identity. Only the pixels
// both copies show count, paired through the frame's mesh (the whole copies
// without one). Marks it ready. Allocates nothing (either thread of the
// region estimation). 0 or 2.
VELBRO_ERR VELBRO_MakeLumTable(VELBRO_ENGINE* engine, MInt32 frame);
void VELBRA_CropSizeInit(VELBRO_ENGINE* engine);
// Narrows rcCrop where the pasted rectangle reaches past what frame f
// covers after its shift. 0, or 5 without mesh records.
MInt32 VELBRA_GetCropSize(VELBRO_ENGINE* engine, MInt32 frame, const MRECT* pasted);
MInt32 VELBRO_SetZeroByCrop(const VELBRO_ENGINE* engine, ORTL_OFFSCREEN* image);
// Refreshes the small result over the rectangle (exclusive) rounded outward
// to whole 2 x ratio steps within the frame's whole steps.
MInt32 VELBRO_RefreshSmallResult(VELBRO_ENGINE* engine, const MRECT* rect);
