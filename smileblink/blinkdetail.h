// Inside the blink detector: the engine record, the eye geometry and the two
// eye scans over a 60 x 60 eye patch.
#pragma once

#include "smileblink/blink.h"

constexpr MInt32 WEPA_PATCH = 60;
constexpr MInt32 WEPA_CARRY = 1000;  // entries of each carry-over list

struct WEPA_ENGINE {
  MMemContext ctx;
  DUSKA_HAARCASCADE* open;
  DUSKA_HAARCASCADE* closed;
  __tag_rect* rects;
  MInt32* values;
  DUSKA_qryImage* patch;
  DUSKA_qryImage* zoom;
  DUSKA_qryImage* sum;
  DUSKA_qryImage* sqsum;
  DUSKA_qryMemStorage* storage;
  MInt32* carryPositions;    // open list (x, y) pairs, then the closed list
  MInt32* carryNormalisers;  // open list, then the closed list
};

// Eye scan verdicts.
constexpr MInt32 WEPA_NO_EYE = 0;
constexpr MInt32 WEPA_OPEN = 1;
constexpr MInt32 WEPA_CLOSED = 2;

// Element of an eye scan's result sequence: the grouped window and one more
// word, written 0.
struct WEPA_EYEWINDOW {
  MInt32 x, y, width, height;
  MInt32 extra;
};

// Patch side and Q24 factor back to patch pixels at eye scale k.
MInt32 WEPA_ryEyeSide(MInt32 k);
MInt32 WEPA_ryEyeFactor(MInt32 k);
// The two eye areas (x, y, width, height) of a face; for the turned
// orientations also the centre the crop turns them about.
void WEPA_ryEyeAreas(const __tag_rect& face, MInt32 orient, MInt32 first[4], MInt32 second[4],
                     MInt32 centre[2]);
// An eye square (side s, left u, top v in the patch) in the frame, for the
// first eye or the mirrored second; map is the turned crop's (A, B, X0, Y0).
__tag_rect WEPA_ryMapEye(MInt32 s, MInt32 u, MInt32 v, const MInt32 area[4], const MInt32 map[4],
                         MInt32 orient, MInt32 second);
// The face's eye rectangle from the eyes found (one, two: found flags); an
// eye alone is completed by its mirror image across the face's centre line.
__tag_rect WEPA_ryCombineEyes(const __tag_rect& face, MInt32 orient, MInt32 one,
                              const __tag_rect& first, MInt32 two, const __tag_rect& second);
// Carried position at the next scale: (r p + c) >> 24, never before the
// integral's first entry.
MInt32 WEPA_ryCarry(MInt32 p, MInt64 r, MInt64 c);

// The verdict comes back through *verdict; the result sequence holds the
// grouped window as its one element, or nothing.
MInt32 DUSKA_ryHaarDetectObjects_Open_Close_SaveMem_ResizeImage(
    DUSKA_qrySeq** out, DUSKA_qryImage* patch, DUSKA_qryImage* zoom, DUSKA_HAARCASCADE* open,
    DUSKA_HAARCASCADE* closed, DUSKA_qryMemStorage* storage, MInt32* carryPositions,
    MInt32* carryNormalisers, MMemContext ctx, DUSKA_AbortCallback callback, void* param,
    MInt32* verdict);
MInt32 DUSKA_ryHaarDetectObjects_Open_SaveMem_ResizeImage(
    DUSKA_qrySeq** out, DUSKA_qryImage* patch, DUSKA_qryImage* zoom, DUSKA_HAARCASCADE* open,
    DUSKA_HAARCASCADE* closed, DUSKA_qryMemStorage* storage, MInt32* carryPositions,
    MInt32* carryNormalisers, MMemContext ctx, DUSKA_AbortCallback callback, void* param,
    MInt32* verdict);
