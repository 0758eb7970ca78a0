// Inside the smile detector: the engine's records, the mouth areas, the patch
// cut, the still-image and preview scans and the mapping of a finding back to
// the frame.
#pragma once

#include "smileblink/smile.h"

constexpr MInt32 RIVU_PATCH_W = 48;
constexpr MInt32 RIVU_PATCH_H = 38;
constexpr MInt32 RIVU_HISTORY_SLOTS = 50;
constexpr MInt32 RIVU_WORK_SLOT = 49;
constexpr MInt32 RIVU_SAVED_HITS = 16;

struct RIVU_CONTROL {
  MInt32 mode;
  MInt32 frameCounter;
  MInt32 smileStages;
  MInt32 childStages;
  MInt32 smileMin;
  MInt32 childMin;
  MInt32 kid;
  MInt32 pass;  // 0 smile, 1 child (preview), 2 side, 3 side mirrored
  MInt32 firstScale;
  MInt32 scaleMask;
  MInt32 sideFallback;
  MInt32 sideMin;
  MInt32 sideStages;
  MInt32 sideFirstScale;
  MInt32 framesPerState[4];
  MInt32* schedule[4];  // three scale masks each, all four in one block
};

struct RIVU_FACEHISTORY {
  __tag_rect rects[RIVU_HISTORY_SLOTS];
  __tag_rect hits[RIVU_HISTORY_SLOTS][RIVU_SAVED_HITS];  // inclusive, patch pixels
  MInt32 matched[RIVU_HISTORY_SLOTS];
  MInt32 counters[RIVU_HISTORY_SLOTS];
  MInt32 states[RIVU_HISTORY_SLOTS];
  MInt32 lastGroups[RIVU_HISTORY_SLOTS];
  MInt32 hitCounts[RIVU_HISTORY_SLOTS];
  MInt32 count;
  MInt32 flagBytes;  // 200
};

struct RIVU_ENGINE {
  MMemContext ctx;
  DUSKA_HAARCASCADE* smile;
  DUSKA_HAARCASCADE* child;
  DUSKA_HAARCASCADE* side;
  RIVU_CONTROL* control;
  __tag_rect* rects;
  MInt32* values;
  // 48 x 38 in its header; the block holds 49 x 39 (row step 52), the extra
  // column and row copies of the last ones, read by the zoom at scales 1-4.
  DUSKA_qryImage* patch;
  DUSKA_qryImage* zoom;
  DUSKA_qryImage* sum;
  DUSKA_qryImage* sqsum;
  RIVU_FACEHISTORY* history;
  DUSKA_qryMemStorage* storage;
};

// Mouth areas (x, y, width, height); variant 0 front, 1 side, 2 mirrored side.
MInt32 RIVU_GetCandidateSmileArea(MInt32 l, MInt32 t, MInt32 r, MInt32 b, MInt32* area,
                                  MInt32 orient, MInt32 variant, MInt32 W, MInt32 H);
MInt32 RIVU_GetCandidateSmileArea_Rotation(MInt32 l, MInt32 t, MInt32 r, MInt32 b, MInt32* centre,
                                           MInt32* area, MInt32 orient, MInt32 variant, MInt32 W,
                                           MInt32 H);

// The patch of one pass: its area, mirror flag and, for the turned
// orientations, the crop's Q15 mapping (A, B, X0, Y0). ok is 0 when the area
// is empty or the crop could not be made.
struct RIVU_MOUTHCUT {
  MInt32 area[4];
  MInt32 centre[2];
  MInt32 map[4];
  MInt32 mirror;
  MInt32 ok;
};
void RIVU_ryCutMouth(RIVU_ENGINE* e, const ORTL_OFFSCREEN* img, const __tag_rect& face,
                     MInt32 orient, MInt32 variant, RIVU_MOUTHCUT* cut);
// Writes the patch's extra column and row as copies of its last ones.
void RIVU_ryReplicatePatchBorder(DUSKA_qryImage* patch);
// Maps a group (x, y, w, h in patch pixels) of the given pass back to the frame.
__tag_rect RIVU_ryMapGroup(const DUSKA_qryRect& group, MInt32 pass, MInt32 orient,
                           const RIVU_MOUTHCUT& cut);

// Scale k of a mouth scan: scaled patch size, window positions, zoom step.
struct RIVU_SCALE {
  MInt32 sw, sh, nx, ny, step;
};
RIVU_SCALE RIVU_ryMouthScale(MInt32 k, MInt32 winW, MInt32 winH);

MInt32 DUSKA_rySmileDetect_State_StaticImg_SaveMem(DUSKA_qrySeq** out, DUSKA_qryImage* patch,
                                                   DUSKA_qryImage* zoom, DUSKA_HAARCASCADE* smile,
                                                   DUSKA_HAARCASCADE* child, MInt32* value,
                                                   DUSKA_qryMemStorage* storage, MMemContext ctx,
                                                   RIVU_CONTROL* control,
                                                   DUSKA_AbortCallback callback, void* param);
MInt32 DUSKA_ryYawSmileDetect_StaticImg_SaveMem(DUSKA_qrySeq** out, DUSKA_qryImage* patch,
                                                DUSKA_qryImage* zoom, DUSKA_HAARCASCADE* side,
                                                MInt32* value, DUSKA_qryMemStorage* storage,
                                                MMemContext ctx, RIVU_CONTROL* control,
                                                DUSKA_AbortCallback callback, void* param);
MInt32 DUSKA_rySmileDetect_State_PreviewImg_SaveMem(DUSKA_qrySeq** out, DUSKA_qryImage* patch,
                                                    DUSKA_qryImage* zoom,
                                                    DUSKA_HAARCASCADE* cascade, void* unused,
                                                    MInt32* value, DUSKA_qryMemStorage* storage,
                                                    MMemContext ctx, RIVU_CONTROL* control,
                                                    RIVU_FACEHISTORY* history,
                                                    DUSKA_AbortCallback callback, void* param);
MInt32 DUSKA_ryYawSmileDetect_PreviewImg_SaveMem(DUSKA_qrySeq** out, DUSKA_qryImage* patch,
                                                 DUSKA_qryImage* zoom, DUSKA_HAARCASCADE* side,
                                                 void* unused, MInt32* value,
                                                 DUSKA_qryMemStorage* storage, MMemContext ctx,
                                                 RIVU_CONTROL* control, RIVU_FACEHISTORY* history,
                                                 DUSKA_AbortCallback callback, void* param);
