// Feature tracker: measures the global shift of a burst frame against the
// reference on the engine's small grey images. The first call after creation
// finds corners in the reference; later calls track them forward and back
// with pyramidal optical flow and return the robust mean displacement in
// small-image pixels (reference position = frame position + offset).
// Results are 0 or the array library's small negative codes.
#pragma once

#include "engine/cmarray.h"
#include "platform/mtypes.h"

#define VELBROZEKO_MAX_POINTS 80

struct VELBROZEKO_POINT2F {
  float x;
  float y;
};

// Tracker record, owned by its handle; fields in this order.
struct VELBROZEKO_TRACKER {
  VELBROcmImage* pCurImage;     // frame being measured (header only for formats 4 and 8)
  VELBROcmImage* pRefImage;     // reference, own pixels
  VELBROcmImage* pCurPyramid;   // width x height/2 store of the coarser levels
  VELBROcmImage* pRefPyramid;
  VELBROZEKO_POINT2F displacements[VELBROZEKO_MAX_POINTS];
  VELBROZEKO_POINT2F* pRefPoints;
  VELBROZEKO_POINT2F* pTracked;
  VELBROZEKO_POINT2F* pBackTracked;
  VELBROZEKO_POINT2F* pTrackedCopy;
  MInt32 lPointCount;
  MInt32 lFormat;               // 1 RGB, 2 BGR, 4 and 8 grey plane used in place
  MUInt32 dwFlowFlags;          // optical-flow flags (bit 0/1 pyramids ready, bit 2 guesses)
  MInt32 bRefReady;
  MInt32 bDetectNext;
  MInt32 lDirection;
  MInt32 lPyrLevels;
  // The points that passed the last tracking call's checks, before its
  // outlier rounds: reference positions and displacements (small pixels).
  VELBROZEKO_POINT2F matchPoints[VELBROZEKO_MAX_POINTS];
  VELBROZEKO_POINT2F matchDisplacements[VELBROZEKO_MAX_POINTS];
  MInt32 lMatchCount;
};

MInt32 VELBROZEKO_CreateTracker(MHandle* phTracker, MInt32 width, MInt32 height, MInt32 format,
                                MInt32 unused1, MInt32 unused2, MMemContext ctx);
// Bytes of a pool over which a grey-format tracker of width x height lives
// its whole life: creation, the corner search of its first call and the
// tracking of any number of frames. 0 for a size that cannot be one.
MUInt32 VELBROZEKO_TrackerPoolBytes(MInt32 width, MInt32 height);
void VELBROZEKO_DestroyTracker(MMemContext ctx, MHandle* phTracker);
MInt32 VELBROZEKO_GlobalMatching(MMemContext ctx, MHandle hTracker, const MUInt8* pixels,
                                 float* dx, float* dy);
// The last tracking call's passing points (none after a failed call or a
// detection call): 0, or -2 for a null argument. The arrays stay the
// tracker's and hold *count entries until its next call.
MInt32 VELBROZEKO_GetMatches(MHandle hTracker, const VELBROZEKO_POINT2F** points,
                             const VELBROZEKO_POINT2F** displacements, MInt32* count);
MInt32 VELBROZEKO_GetFeaturePoints(MHandle hTracker, MInt32* points, MInt32* count);
MInt32 VELBROZEKO_GetPoint(MHandle hTracker, MInt32* points, MInt32* count);
MInt32 VELBROZEKO_SetDirection(MHandle hTracker, MInt32 value);
MInt32 CM_RGB24ToGrey(const MUInt8* pixels, MInt32 width, MInt32 height, VELBROcmImage* grey,
                      MInt32 order);
