// Feature tracker. The first matching call detects up to 40 corners over a
// 5 x 4 grid of cells in the reference; every later call tracks them into
// the frame and back with pyramidal optical flow, keeps the points whose
// round trip closes within a pixel, and returns their mean displacement
// after outlier rounds. Offsets follow reference = frame + offset.
#include "engine/cmtracker.h"

#include <cmath>
#include <cstring>

#include "engine/cmimgproc.h"
#include "engine/cmlkpyramid.h"

namespace {

// The 20 cells are each asked for two corners, so 40 points need every cell to deliver both. The
// point arrays hold VELBROZEKO_MAX_POINTS entries, 80, which a larger grid or corner limit must
// respect.
constexpr MInt32 kCellColumns = 5;
constexpr MInt32 kCellRows = 4;
constexpr MInt32 kMaxCorners = 40;
constexpr MInt32 kHalfWindow = 15;
constexpr MInt32 kFlowIterations = 10;
constexpr float kFlowEpsilon = 0.1f;
constexpr float kMaxDisplacement = 30.0f;
constexpr MUInt32 kPointBytes = sizeof(VELBROZEKO_POINT2F) * VELBROZEKO_MAX_POINTS;

inline bool GreyFormat(MInt32 f) { return f == 4 || f == 8; }

// Points are compared in whole pixels after truncating the differences.
inline bool TooClose(const VELBROZEKO_POINT2F& a, float x, float y, MInt64 minD2) {
  // The casts truncate towards zero. With a minimum distance of 5, a gap of 4.9 along one axis
  // counts as 4 and gives 16 < 25, too close; a gap of exactly 5 passes.
  const MInt64 ix = static_cast<MInt32>(x - a.x);
  const MInt64 iy = static_cast<MInt32>(y - a.y);
  return ix * ix + iy * iy < minD2;
}

void ReleaseCurrent(MMemContext ctx, VELBROZEKO_TRACKER* t) {
  if (t->pCurImage != nullptr && GreyFormat(t->lFormat)) {
    // The header refers to the caller's plane: never free it.
    t->pCurImage->imageData = nullptr;
    t->pCurImage->imageDataOrigin = nullptr;
  }
  VELBROcmReleaseImage(ctx, &t->pCurImage);
}

// Also runs when creation fails half way, so some members may still be null here. The record goes
// last because the others are reached through it.
void DestroyRecord(MMemContext ctx, VELBROZEKO_TRACKER* t) {
  VELBROcmFree(ctx, &t->pTrackedCopy);
  VELBROcmFree(ctx, &t->pBackTracked);
  VELBROcmFree(ctx, &t->pTracked);
  VELBROcmFree(ctx, &t->pRefPoints);
  VELBROcmReleaseImage(ctx, &t->pCurPyramid);
  VELBROcmReleaseImage(ctx, &t->pRefPyramid);
  VELBROcmReleaseImage(ctx, &t->pRefImage);
  ReleaseCurrent(ctx, t);
  VELBROcmFree(ctx, &t);
}

MInt32 DetectReference(MMemContext ctx, VELBROZEKO_TRACKER* t) {
  if (GreyFormat(t->lFormat)) {
    // A grey plane is only borrowed for this call, so its pixels are copied. The single block copy
    // applies the reference's row step to both images, so the caller's rows must be spaced the
    // same way.
    if (t->pCurImage->width == t->pRefImage->width && t->pCurImage->height == t->pRefImage->height)
      std::memcpy(t->pRefImage->imageData, t->pCurImage->imageData,
                  static_cast<size_t>(t->pRefImage->height) * t->pRefImage->widthStep);
  } else {
    // Colour frames were converted into an image the tracker owns, so exchanging pointers is
    // enough; the old reference becomes the next conversion buffer.
    VELBROcmImage* swap = t->pCurImage;
    t->pCurImage = t->pRefImage;
    t->pRefImage = swap;
  }
  const VELBROcmImage* ref = t->pRefImage;
  // For a 320 x 240 image the cells are 300 / 5 = 60 wide and 220 / 4 = 55 high, minDist is 55 / 3
  // = 18 and minD2 is 324.
  const MInt32 cw = (ref->width - 20) / kCellColumns;
  const MInt32 ch = (ref->height - 20) / kCellRows;
  const MInt32 minDist = (cw < ch ? cw : ch) / 3;
  const MInt64 minD2 = static_cast<MInt64>(minDist) * minDist;
  VELBROcmImage* cell = VELBROcmCreateImage(ctx, cw, ch, ref->depth, ref->nChannels);
  // bDetectNext is still 1 on this exit, so the next matching call tries detection again with its
  // own frame.
  if (cell == nullptr) return VELBROCM_NULLPTR;
  t->lPointCount = 0;
  for (MInt32 r = 0; r < kCellRows; ++r) {
    for (MInt32 c = 0; c < kCellColumns; ++c) {
      const MInt32 ox = c * cw;
      const MInt32 oy = 10 + r * ch;
      for (MInt32 y = 0; y < ch; ++y)
        std::memcpy(cell->imageData + static_cast<ptrdiff_t>(y) * cell->widthStep,
                    ref->imageData + static_cast<ptrdiff_t>(oy + y) * ref->widthStep + ox,
                    static_cast<size_t>(cw));
      float corners[4];
      MInt32 n = 2;
      // A cell whose search fails is passed over; the remaining cells can still supply points.
      if (VELBROcmGoodFeaturesToTrack(ctx, cell, corners, &n, 0.01f, minDist) != 0) continue;
      for (MInt32 i = 0; i < n && t->lPointCount < kMaxCorners; ++i) {
        // Corners are relative to the cell. With ch = 55, a corner at y = 12 in the second row of
        // cells lies at 10 + 55 + 12 = 77.
        const float x = corners[2 * i] + static_cast<float>(ox);
        const float y = corners[2 * i + 1] + static_cast<float>(oy);
        bool keep = true;
        // The search spaces corners within one cell only, so this test covers neighbouring cells.
        // With minD2 = 324, corners at x = 58 and x = 62 on one line give 16, and the later one is
        // dropped.
        for (MInt32 k = 0; k < t->lPointCount && keep; ++k)
          if (TooClose(t->pRefPoints[k], x, y, minD2)) keep = false;
        if (keep) t->pRefPoints[t->lPointCount++] = {x, y};
      }
    }
  }
  VELBROcmReleaseImage(ctx, &cell);
  // The flags return to 0 because an older reference pyramid would not match the new pixels.
  // Detection counts as done even when no corner was kept; Track then returns 0 and leaves the
  // offset at zero.
  t->bRefReady = 1;
  t->bDetectNext = 0;
  t->dwFlowFlags = 0;
  return 0;
}

// Relies on the caller having zeroed *dx, *dy and lMatchCount, since the early returns do not
// write them.
MInt32 Track(MMemContext ctx, VELBROZEKO_TRACKER* t, float* dx, float* dy) {
  const MInt32 n = t->lPointCount;
  if (n < 1) return 0;
  MUInt8* st = static_cast<MUInt8*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(2 * n)));
  if (st == nullptr) return VELBROCM_NOMEM;
  MUInt8* fwd = st;
  MUInt8* bwd = st + n;
  // On the first tracking call the flags are 0 and both pyramids get built; later calls arrive
  // with the A bit set, so the reference pyramid is reused. The 3 joins the iteration and epsilon
  // criteria.
  MInt32 rc = VELBROcmCalcOpticalFlowPyrLK(
      ctx, t->pRefImage, t->pCurImage, t->pRefPyramid, t->pCurPyramid,
      &t->pRefPoints[0].x, &t->pTracked[0].x, n, kHalfWindow, kHalfWindow, t->lPyrLevels, fwd,
      nullptr, 3, kFlowIterations, kFlowEpsilon, t->dwFlowFlags);
  if (rc != 0) {
    VELBROcmFree(ctx, &st);
    return rc;
  }
  t->dwFlowFlags |= VELBROCM_LKFLOW_PYR_A_READY;
  std::memcpy(t->pBackTracked, t->pRefPoints, sizeof(VELBROZEKO_POINT2F) * n);
  std::memcpy(t->pTrackedCopy, t->pTracked, sizeof(VELBROZEKO_POINT2F) * n);
  // The backward pass swaps the images and their pyramids, so the frame becomes A and the
  // reference B. Both bits must be set for neither to be rebuilt.
  t->dwFlowFlags |= VELBROCM_LKFLOW_PYR_B_READY;
  rc = VELBROcmCalcOpticalFlowPyrLK(
      ctx, t->pCurImage, t->pRefImage, t->pCurPyramid, t->pRefPyramid, &t->pTrackedCopy[0].x,
      &t->pBackTracked[0].x, n, kHalfWindow, kHalfWindow, t->lPyrLevels, bwd, nullptr, 3,
      kFlowIterations, kFlowEpsilon, t->dwFlowFlags);
  // The reference pyramid stays valid; the frame's is rebuilt on every call.
  t->dwFlowFlags &= ~6u;
  // The B and guess bits are cleared before this test, so even a failed backward pass does not
  // leave this frame's pyramid marked ready for the next frame.
  if (rc != 0) {
    VELBROcmFree(ctx, &st);
    return rc;
  }
  VELBROZEKO_POINT2F* d = t->displacements;
  MInt32 k = 0;
  float sx = 0.0f, sy = 0.0f;
  for (MInt32 i = 0; i < n; ++i) {
    if (fwd[i] == 0 && bwd[i] == 0) continue;
    const VELBROZEKO_POINT2F& A = t->pRefPoints[i];
    const VELBROZEKO_POINT2F& B = t->pTracked[i];
    const VELBROZEKO_POINT2F& C = t->pBackTracked[i];
    // Written as a negated conjunction so that a NaN coordinate also fails and the point is
    // skipped.
    if (!(std::fabs(A.x - C.x) < 1.0f && std::fabs(A.y - C.y) < 1.0f)) continue;
    // A point at (50, 40) in the reference found at (47, 42) in the frame gives (3, -2), the
    // amount to add to a frame position.
    const float ddx = A.x - B.x, ddy = A.y - B.y;
    if (!(std::fabs(ddx) < kMaxDisplacement && std::fabs(ddy) < kMaxDisplacement)) continue;
    t->matchPoints[k] = A;
    t->matchDisplacements[k] = {ddx, ddy};
    d[k++] = {ddx, ddy};
    t->lMatchCount = k;
    sx += ddx;
    sy += ddy;
  }
  VELBROcmFree(ctx, &st);
  if (k == 0) return 0;
  float mx = sx / static_cast<float>(k);
  float my = sy / static_cast<float>(k);
  // The outlier rounds need more than a third of the points: with n = 40, at least 14 matches.
  // Fewer give the plain mean.
  if (k > n / 3) {
    const MInt32 half = k >> 1;
    MInt32 left = k;
    for (;;) {
      MInt32 ix = 0, iy = 0;
      float devx = 0.0f, devy = 0.0f;
      // Finds the entry farthest from the mean on each axis. The indices start at 0, so a round
      // without deviation still removes entry 0; every round shortens the list, and the loop must
      // end.
      for (MInt32 i = 0; i < left; ++i) {
        const float ex = std::fabs(d[i].x - mx);
        const float ey = std::fabs(d[i].y - my);
        if (ex > devx) { devx = ex; ix = i; }
        if (ey > devy) { devy = ey; iy = i; }
      }
      MInt32 out = 0;
      sx = sy = 0.0f;
      for (MInt32 i = 0; i < left; ++i) {
        if (i == ix || i == iy) continue;
        d[out++] = d[i];
        sx += d[i].x;
        sy += d[i].y;
      }
      left = out;
      if (left == 0) {
        mx = my = 0.0f;
        break;
      }
      mx = sx / static_cast<float>(left);
      my = sy / static_cast<float>(left);
      // These deviations predate the removal. For x shifts 2, 2, 2, 10 with equal y, the mean is
      // 4; entry 3 goes for x, entry 0 for y, and the mean becomes 2. The deviation of 6 forces
      // another round, which leaves one entry, below half = 2, and stops.
      if (left < half || (devx <= 1.5f && devy <= 1.5f)) break;
    }
  }
  *dx = mx;
  *dy = my;
  return 0;
}

}  // namespace

// Three parts: 6 bytes per pixel for what grows with the area (the
// reference image and the two pyramid stores that stay, the cell image and
// the corner search's gradient and structure sums of the first call); 64 per
// pixel of the longer side for what grows with a side (the optical flow's
// pyramid scratch, the filters' row states, padded rows); 64 KiB for the
// fixed blocks (record, point arrays, the flow's window patch, the status
// block, the pool's block headers). Small images need the fixed part most.
MUInt32 VELBROZEKO_TrackerPoolBytes(MInt32 width, MInt32 height) {
  if (width < 1 || height < 1) return 0;
  const MInt64 side = width > height ? width : height;
  const MInt64 bytes = 6 * MInt64(width) * height + 64 * side + 65536;
  return bytes > 0x7FFFFFFF ? 0 : MUInt32(bytes);
}

MInt32 VELBROZEKO_CreateTracker(MHandle* phTracker, MInt32 width, MInt32 height, MInt32 format,
                                MInt32 /*unused1*/, MInt32 /*unused2*/, MMemContext ctx) {
  if (phTracker == nullptr) return VELBROCM_NULLPTR;
  VELBROZEKO_TRACKER* t = static_cast<VELBROZEKO_TRACKER*>(VELBROcmAlloc(ctx, sizeof(VELBROZEKO_TRACKER)));
  if (t == nullptr) return VELBROCM_NOMEM;
  // Zeroed at once so that a failed allocation further down leaves null pointers, not garbage, for
  // DestroyRecord.
  std::memset(t, 0, sizeof(*t));
  t->lFormat = format;
  // Other format values are not refused here: they get an owned image, and
  // VELBROZEKO_GlobalMatching answers VELBROCM_BADFORMAT. The grey header receives its pixels anew
  // on each call.
  if (GreyFormat(format)) {
    t->pCurImage = VELBROcmCreateImageHeader(ctx, width, height, VELBROCM_DEPTH_8U, 1);
  } else {
    t->pCurImage = VELBROcmCreateImage(ctx, width, height, VELBROCM_DEPTH_8U, 1);
  }
  t->pRefImage = VELBROcmCreateImage(ctx, width, height, VELBROCM_DEPTH_8U, 1);
  t->pCurPyramid = VELBROcmCreateImage(ctx, width, height / 2, VELBROCM_DEPTH_8U, 1);
  t->pRefPyramid = VELBROcmCreateImage(ctx, width, height / 2, VELBROCM_DEPTH_8U, 1);
  t->pRefPoints = static_cast<VELBROZEKO_POINT2F*>(VELBROcmAlloc(ctx, kPointBytes));
  t->pTracked = static_cast<VELBROZEKO_POINT2F*>(VELBROcmAlloc(ctx, kPointBytes));
  t->pBackTracked = static_cast<VELBROZEKO_POINT2F*>(VELBROcmAlloc(ctx, kPointBytes));
  t->pTrackedCopy = static_cast<VELBROZEKO_POINT2F*>(VELBROcmAlloc(ctx, kPointBytes));
  if (t->pCurImage == nullptr || t->pRefImage == nullptr || t->pCurPyramid == nullptr ||
      t->pRefPyramid == nullptr || t->pRefPoints == nullptr || t->pTracked == nullptr ||
      t->pBackTracked == nullptr || t->pTrackedCopy == nullptr) {
    DestroyRecord(ctx, t);
    return VELBROCM_NOMEM;
  }
  std::memset(t->pRefPoints, 0, kPointBytes);
  std::memset(t->pTracked, 0, kPointBytes);
  std::memset(t->pBackTracked, 0, kPointBytes);
  std::memset(t->pTrackedCopy, 0, kPointBytes);
  t->bDetectNext = 1;
  t->lDirection = -2;
  t->lPyrLevels = 3;
  t->dwFlowFlags = 0;
  *phTracker = t;
  return 0;
}

void VELBROZEKO_DestroyTracker(MMemContext ctx, MHandle* phTracker) {
  if (phTracker == nullptr || *phTracker == nullptr) return;
  DestroyRecord(ctx, static_cast<VELBROZEKO_TRACKER*>(*phTracker));
  *phTracker = nullptr;
}

MInt32 CM_RGB24ToGrey(const MUInt8* pixels, MInt32 width, MInt32 height, VELBROcmImage* grey,
                      MInt32 order) {
  if (pixels == nullptr || grey == nullptr || grey->imageData == nullptr) return VELBROCM_NULLPTR;
  if (width != grey->width || height != grey->height) return VELBROCM_SIZEMISMATCH;
  // Input rows are padded to a multiple of four bytes: width 5 has 15 bytes of pixels and a pitch
  // of (120 + 31) / 32 * 4 = 16.
  const MInt64 pitch = ((24 * static_cast<MInt64>(width) + 31) / 32) * 4;
  const int ri = order == 0 ? 0 : 2;
  const int bi = 2 - ri;
  for (MInt32 y = 0; y < height; ++y) {
    const MUInt8* s = pixels + y * pitch;
    MUInt8* o = grey->imageData + static_cast<ptrdiff_t>(y) * grey->widthStep;
    // The weights add up to 1024, so white stays 255, and 512 rounds to nearest: pure red gives
    // (306 * 255 + 512) >> 10 = 76.
    for (MInt32 x = 0; x < width; ++x, s += 3)
      o[x] = static_cast<MUInt8>((306 * s[ri] + 601 * s[1] + 117 * s[bi] + 512) >> 10);
  }
  return 0;
}

MInt32 VELBROZEKO_GlobalMatching(MMemContext ctx, MHandle hTracker, const MUInt8* pixels,
                                 float* dx, float* dy) {
  // Cleared before the argument check, so an output that is present reads zero after a failure
  // too.
  if (dx != nullptr) *dx = 0.0f;
  if (dy != nullptr) *dy = 0.0f;
  VELBROZEKO_TRACKER* t = static_cast<VELBROZEKO_TRACKER*>(hTracker);
  if (t == nullptr || pixels == nullptr || dx == nullptr || dy == nullptr) return VELBROCM_NULLPTR;
  MInt32 rc;
  if (t->lFormat == 1 || t->lFormat == 2) {
    rc = CM_RGB24ToGrey(pixels, t->pCurImage->width, t->pCurImage->height, t->pCurImage,
                        t->lFormat == 1 ? 0 : 1);
    if (rc != 0) return rc;
  } else if (GreyFormat(t->lFormat)) {
    t->pCurImage->imageData = const_cast<MUInt8*>(pixels);  // read only during this call
    t->pCurImage->imageDataOrigin = t->pCurImage->imageData;
  } else {
    return VELBROCM_BADFORMAT;
  }
  t->lMatchCount = 0;
  if (t->bDetectNext) {
    rc = DetectReference(ctx, t);
  } else {
    rc = Track(ctx, t, dx, dy);
    if (rc != 0) {
      *dx = *dy = 0.0f;
      t->lMatchCount = 0;
    }
  }
  // The caller's plane is not held past the call. pCurImage is still the grey header because
  // DetectReference copies for these formats and does not swap.
  if (GreyFormat(t->lFormat)) {
    t->pCurImage->imageData = nullptr;
    t->pCurImage->imageDataOrigin = nullptr;
  }
  return rc;
}

MInt32 VELBROZEKO_GetMatches(MHandle hTracker, const VELBROZEKO_POINT2F** points,
                             const VELBROZEKO_POINT2F** displacements, MInt32* count) {
  const VELBROZEKO_TRACKER* t = static_cast<const VELBROZEKO_TRACKER*>(hTracker);
  if (t == nullptr || points == nullptr || displacements == nullptr || count == nullptr)
    return VELBROCM_NULLPTR;
  *points = t->matchPoints;
  *displacements = t->matchDisplacements;
  *count = t->lMatchCount;
  return 0;
}

// Truncates: 12.7 is reported as 12, where VELBROZEKO_GetPoint gives 13. The caller provides room
// for two values per point and may pass null points while there are none.
MInt32 VELBROZEKO_GetFeaturePoints(MHandle hTracker, MInt32* points, MInt32* count) {
  const VELBROZEKO_TRACKER* t = static_cast<const VELBROZEKO_TRACKER*>(hTracker);
  if (t == nullptr || count == nullptr || (points == nullptr && t->lPointCount > 0))
    return VELBROCM_NULLPTR;
  *count = t->lPointCount;
  for (MInt32 i = 0; i < t->lPointCount; ++i) {
    points[2 * i] = static_cast<MInt32>(t->pRefPoints[i].x);
    points[2 * i + 1] = static_cast<MInt32>(t->pRefPoints[i].y);
  }
  return 0;
}

// Adds 0.5 before truncating, so 12.5 becomes 13; the array needs the same room as for
// VELBROZEKO_GetFeaturePoints.
MInt32 VELBROZEKO_GetPoint(MHandle hTracker, MInt32* points, MInt32* count) {
  const VELBROZEKO_TRACKER* t = static_cast<const VELBROZEKO_TRACKER*>(hTracker);
  if (t == nullptr || count == nullptr || (points == nullptr && t->lPointCount > 0))
    return VELBROCM_NULLPTR;
  for (MInt32 i = 0; i < t->lPointCount; ++i) {
    points[2 * i] = static_cast<MInt32>(static_cast<double>(t->pRefPoints[i].x) + 0.5);
    points[2 * i + 1] = static_cast<MInt32>(static_cast<double>(t->pRefPoints[i].y) + 0.5);
  }
  *count = t->lPointCount;
  return 0;
}

MInt32 VELBROZEKO_SetDirection(MHandle hTracker, MInt32 value) {
  VELBROZEKO_TRACKER* t = static_cast<VELBROZEKO_TRACKER*>(hTracker);
  if (t == nullptr) return VELBROCM_NULLPTR;
  t->lDirection = value;
  return 0;
}
