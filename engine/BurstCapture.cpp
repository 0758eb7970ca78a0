// Registration slice of the frame pipeline. The first call fixes the small
// scale and makes the small copies, the calling thread's tracker (primed on
// the small reference) and alignment context and one mesh record per frame.
// The registration stage then measures every frame against the reference:
// the calling thread takes frames lSplit.., the one worker frames ..lSplit-1,
// each with its own tracker, alignment context and pool, each writing only
// its own frames' small images and mesh records. Only the calling thread
// touches the step counter and the progress callback; once the callback has
// asked to stop, the stage calls it no more, measures no further frame on
// either thread and returns 6.
#include "engine/BurstCapture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/Alignment.h"
#include "engine/ImageScale.h"
#include "engine/cmtracker.h"
#include "engine/lithread.h"

namespace {

constexpr MInt32 kSmallLimit = 450;
constexpr MInt32 kTrackerFormat = 4;  // an 8-bit grey plane used in place

// Pool request for a size computed in 64 bits; null when it cannot be one.
void* allocBytes(MMemContext ctx, MInt64 bytes) {
  if (bytes <= 0 || bytes > MInt64(UINT32_MAX) - 64) return nullptr;
  return MMemAlloc(ctx, MUInt32(bytes));
}

void* allocZeroed(MMemContext ctx, MInt64 bytes) {
  void* p = allocBytes(ctx, bytes);
  if (p) std::memset(p, 0, size_t(bytes));
  return p;
}

// Rounds half away from zero; values beyond what a frame offset can be
// (and NaN) are taken as no offset.
MInt32 roundHalfAway(float v) {
  if (!(std::fabs(v) < 1.0e8f)) return 0;
  return MInt32(v > 0 ? v + 0.5f : v - 0.5f);
}

bool isFrameFormat(MUInt32 f) { return f == 0x601 || f == 0x603 || f == 0x801 || f == 0x802; }

MInt32 log2Floor(MInt32 v) {
  MInt32 s = 0;
  while (v > 1) {
    v >>= 1;
    ++s;
  }
  return s;
}

// Where the small copy's pixel j lies in the frame: j x N + the mean of the
// resampler's taps inside its N x N block (0, 0.5, 1, 1, 2, 2, 3, 3 for N
// = 1 to 8).
double tapCentre(MInt32 n) {
  static const double centre[9] = {0, 0, 0.5, 1, 1, 2, 2, 3, 3};
  return n >= 1 && n <= 8 ? centre[n] : 0.0;
}

// The frame's motion at full size from the tracker's last points: the offset
// as an affine function of the reference position, fitted robustly to the
// points' displacements at the small scale. False (the global offset serves)
// with too few points, a fit that is not affine or a roll or scale far
// beyond a hand-held camera's.
bool trackedMotion(const VELBRO_ENGINE* e, MHandle tracker, double motion[6]) {
  const VELBROZEKO_POINT2F* pts = nullptr;
  const VELBROZEKO_POINT2F* disp = nullptr;
  MInt32 n = 0;
  if (VELBROZEKO_GetMatches(tracker, &pts, &disp, &n) != 0 || n < 6 || n > VELBROZEKO_MAX_POINTS)
    return false;
  double x[VELBROZEKO_MAX_POINTS], y[VELBROZEKO_MAX_POINTS], vx[VELBROZEKO_MAX_POINTS],
      vy[VELBROZEKO_MAX_POINTS], res[VELBROZEKO_MAX_POINTS], spare[VELBROZEKO_MAX_POINTS];
  MUInt8 keep[VELBROZEKO_MAX_POINTS];
  for (MInt32 i = 0; i < n; ++i) {
    x[i] = pts[i].x;
    y[i] = pts[i].y;
    vx[i] = disp[i].x;
    vy[i] = disp[i].y;
  }
  const double cx = 0.5 * e->lSmallWidth, cy = 0.5 * e->lSmallHeight;
  const double scale = 0.5 * (e->lSmallWidth > e->lSmallHeight ? e->lSmallWidth : e->lSmallHeight);
  double ax[4], ay[4];
  if (DRV_RobustFit(x, y, vx, n, cx, cy, scale, 3, 0.5, ax, res, spare, keep) != 3 ||
      DRV_RobustFit(x, y, vy, n, cx, cy, scale, 3, 0.5, ay, res, spare, keep) != 3)
    return false;
  const double lin[4] = {ax[1] / scale, ax[2] / scale, ay[1] / scale, ay[2] / scale};
  for (const double v : lin)
    if (!(std::fabs(v) < 0.05)) return false;
  // Full-size position P holds small position s = (P - t) / N.
  const double N = e->lSmallRatio, t = tapCentre(e->lSmallRatio);
  motion[0] = N * ax[0] - lin[0] * (t + N * cx) - lin[1] * (t + N * cy);
  motion[1] = lin[0];
  motion[2] = lin[1];
  motion[3] = N * ay[0] - lin[2] * (t + N * cx) - lin[3] * (t + N * cy);
  motion[4] = lin[2];
  motion[5] = lin[3];
  return true;
}

struct AlignmentTask {
  VELBRO_ENGINE* engine;
  const VELBRO_IMAGELIST* images;
  VELBRODRV_FOCUS* focus;
  MHandle tracker;
  MMemContext pool;
  ulkoMEvent event;
  ulkoDoneFlag done;
  std::atomic<MInt32> stop;  // set by the calling thread after a stop request
};

// The worker's private resources: a pool over a block of the engine pool, a
// tracker over that pool primed on the small reference, and an alignment
// context from the engine pool.
struct WorkerResources {
  void* buffer = nullptr;
  MMemContext pool = 0;
  MHandle tracker = nullptr;
  VELBRODRV_FOCUS* focus = nullptr;

  void release(MMemContext enginePool) {
    if (tracker) VELBROZEKO_DestroyTracker(pool, &tracker);
    tracker = nullptr;
    if (focus) VELBRODRV_FOCUS_Uninit(enginePool, focus);
    focus = nullptr;
    if (pool) MMemMgrDestroy(pool);
    pool = 0;
    if (buffer) MMemFree(enginePool, buffer);
    buffer = nullptr;
  }
};

bool stageReady(const VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images) {
  return e && images && images->ppImages && e->bImagesReady && e->ppSmallImages &&
         e->ppBlockOffsets && e->pFrameOffered && e->lFrameNum >= 1 && images->lImageNum >= e->lFrameNum &&
         e->lRefIndex >= 0 && e->lRefIndex < e->lFrameNum && e->ppSmallImages[e->lRefIndex];
}

// The mesh of the global offset alone (zero residuals), as the edge pass
// leaves it after a stop: the record stays one the warp can read.
void setGlobalOnlyMesh(VELBRO_BLOCKOFFSET* rec, MInt32 width, MInt32 height) {
  const MInt32 gx = rec->lGlobalX, gy = rec->lGlobalY;
  const MInt64 nodes = MInt64(rec->lGridWidth) * rec->lGridHeight;
  for (MInt64 i = 0; i < nodes; ++i) {
    rec->pX[i] = MInt32(MUInt32(gx) << 8);
    rec->pY[i] = MInt32(MUInt32(gy) << 8);
    rec->pXStep[i] = 0;
    rec->pYStep[i] = 0;
  }
  const MInt64 left = (MInt64(gx > 0 ? gx : 0) + 3) & ~MInt64(3);
  const MInt64 top = (MInt64(gy > 0 ? gy : 0) + 3) & ~MInt64(3);
  const MInt64 right = (MInt64(width) + (gx < 0 ? gx : 0)) & ~MInt64(3);
  const MInt64 bottom = (MInt64(height) + (gy < 0 ? gy : 0)) & ~MInt64(3);
  rec->rcValid = MRECT{MInt32(left), MInt32(top), MInt32(right), MInt32(bottom)};
}

// The reference's faces, inside the frame, as the alignment's anchors: every
// frame is measured there the same way, whichever frames the burst holds.
void setAnchors(VELBRODRV_FOCUS* focus, const VELBRO_FRAMEFACES* faces, MInt32 refIndex,
                const ORTL_OFFSCREEN* ref) {
  focus->lAnchorCount = 0;
  if (!faces || !faces->pFaceList || refIndex < 0 || refIndex >= faces->lFrameNum) return;
  const VELBRO_FACELIST& l = faces->pFaceList[refIndex];
  for (MInt32 i = 0; l.pFaces && i < l.lFaceNum && focus->lAnchorCount < VELBRODRV_MAX_ANCHORS; ++i) {
    const VELBRO_FACE& f = l.pFaces[i];
    const MRECT r{std::max<MInt32>(f.left, 0), std::max<MInt32>(f.top, 0), std::min(f.right, ref->width),
                  std::min(f.bottom, ref->height)};
    if (r.right - r.left >= 8 && r.bottom - r.top >= 8) focus->anchors[focus->lAnchorCount++] = r;
  }
}

}  // namespace

MInt32 VELBRO_AddStep(VELBRO_ENGINE* engine, MInt32 delta) {
  engine->lStep += delta;
  if (!engine->fnProgress) return 0;
  return engine->fnProgress(engine->lStep, engine->pUserData);
}

MInt32 VELBRO_ShiftSize(MInt32 width, MInt32 height, MInt32 limit) {
  MInt64 side = width > height ? width : height;
  MInt32 halvings = 0;
  while (side > limit && halvings < 31) {
    side >>= 1;
    ++halvings;
  }
  return halvings;
}

MInt32 VELBRO_GetWholeSmallRatio(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images) {
  if (!engine || !images || !images->ppImages || images->lImageNum < 1 || !images->ppImages[0])
    return 0;
  if (images->bRatioGiven) {
    // The warp and the blend step at the small scale by the shift: it is
    // log2 of the given ratio, not 0.
    engine->lShift = images->lRatio >= 1 ? log2Floor(images->lRatio) : 0;
    return images->lRatio;
  }
  const ORTL_OFFSCREEN* first = images->ppImages[0];
  MInt32 shift = VELBRO_ShiftSize(first->width, first->height, kSmallLimit) - 1;
  if (shift < 0) shift = 0;
  engine->lShift = shift;
  return 1 << shift;
}

MInt32 VELBRO_ComputeSplit(MInt32 frames, MInt32 refIndex) {
  MInt32 split = (frames + 1) / 2;
  if (refIndex >= split) --split;
  return split;
}

VELBRO_ERR VELBRO_CreateBlockOffset(MMemContext context, VELBRO_BLOCKOFFSET** slot,
                                    MInt32 gridWidth, MInt32 gridHeight) {
  if (!slot || gridWidth < 1 || gridHeight < 1) return VELBRO_ERR_INVALID;
  auto* rec = static_cast<VELBRO_BLOCKOFFSET*>(allocZeroed(context, sizeof(VELBRO_BLOCKOFFSET)));
  if (!rec) return VELBRO_ERR_NOMEM;
  const MInt64 nodes = MInt64(gridWidth) * gridHeight;
  auto* grids = static_cast<MInt32*>(allocZeroed(context, nodes * 16));
  if (!grids) {
    MMemFree(context, rec);
    return VELBRO_ERR_NOMEM;
  }
  rec->pX = grids;
  rec->pY = grids + nodes;
  rec->pXStep = grids + 2 * nodes;
  rec->pYStep = grids + 3 * nodes;
  // The mesh constants are set from the start, so that a record that is
  // never measured (the reference, a frame that failed) is a valid zero mesh.
  rec->lMeshShift = 8;
  rec->lFracShift = 12;
  rec->lHalfSpacing = 128;
  rec->lNodeMask = 127;
  rec->lGridWidth = gridWidth;
  rec->lGridHeight = gridHeight;
  *slot = rec;
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_FreeBlockOffset(VELBRO_BLOCKOFFSET** slot, MMemContext context) {
  if (!slot || !*slot) return VELBRO_OK;
  if ((*slot)->pX) MMemFree(context, (*slot)->pX);
  MMemFree(context, *slot);
  *slot = nullptr;
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_CreateKindaroForImage(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images) {
  if (!e || !images || !images->ppImages || !images->ppImages[0]) return VELBRO_ERR_INVALID;
  const MMemContext ctx = e->hMemContext;
  const MInt32 frames = e->lFrameNum;
  const MInt64 smallPixels = MInt64(e->lSmallWidth) * e->lSmallHeight;
  if (frames < 1 || smallPixels <= 0) return VELBRO_ERR_INVALID;
  const MInt64 ptrs = MInt64(frames) * MInt64(sizeof(void*));

  if (!e->ppBlockOffsets) {
    e->ppBlockOffsets = static_cast<VELBRO_BLOCKOFFSET**>(allocZeroed(ctx, ptrs));
    if (!e->ppBlockOffsets) return VELBRO_ERR_NOMEM;
  }
  if (!e->ppSmallImages) {
    e->ppSmallImages = static_cast<ORTL_OFFSCREEN**>(allocZeroed(ctx, ptrs));
    if (!e->ppSmallImages) return VELBRO_ERR_NOMEM;
  }
  auto makeSmall = [&](ORTL_OFFSCREEN** slot) -> VELBRO_ERR {
    if (*slot) return VELBRO_OK;
    const MRESULT r = VELBROCreateImage_WUN(slot, e->lSmallWidth, e->lSmallHeight, ORTL_PAF_I444, ctx);
    if (r != 0) return r;
    // A frame too large for the resampler gets no small copy: keep it defined.
    std::memset((*slot)->planes[0], 0, size_t((*slot)->pitch[0]) * size_t(e->lSmallHeight) * 3);
    return VELBRO_OK;
  };
  if (VELBRO_ERR r = makeSmall(&e->pSmallResult)) return r;
  for (MInt32 i = 0; i < frames; ++i)
    if (VELBRO_ERR r = makeSmall(&e->ppSmallImages[i])) return r;
  if (!e->pMask && !(e->pMask = static_cast<MUInt8*>(allocBytes(ctx, smallPixels))))
    return VELBRO_ERR_NOMEM;
  if (!e->pLumDelta && !(e->pLumDelta = static_cast<MInt16*>(allocBytes(ctx, 2 * smallPixels))))
    return VELBRO_ERR_NOMEM;
  if (!e->pBandWeight && !(e->pBandWeight = static_cast<MUInt8*>(allocBytes(ctx, smallPixels))))
    return VELBRO_ERR_NOMEM;
  if (!e->pCoreMap && !(e->pCoreMap = static_cast<MUInt8*>(allocBytes(ctx, smallPixels))))
    return VELBRO_ERR_NOMEM;
  if (!e->pDiffMaskCache &&
      !(e->pDiffMaskCache = static_cast<MUInt8*>(allocBytes(ctx, smallPixels))))
    return VELBRO_ERR_NOMEM;
  // Every allocation is checked: a later stage would otherwise index a null
  // table array, label map or line buffer.
  if (!e->ppLumTables && !(e->ppLumTables = static_cast<MUInt8**>(allocZeroed(ctx, ptrs))))
    return VELBRO_ERR_NOMEM;
  if (!e->pLumTableReady &&
      !(e->pLumTableReady = static_cast<MInt32*>(allocZeroed(ctx, MInt64(frames) * 4))))
    return VELBRO_ERR_NOMEM;
  if (!e->pFrameOffered &&
      !(e->pFrameOffered = static_cast<MInt32*>(allocZeroed(ctx, MInt64(frames) * 4))))
    return VELBRO_ERR_NOMEM;
  if (!e->regionLabel.labelMap &&
      !VELBROTRegionLabel_Init(ctx, &e->regionLabel, 0, 0, e->lSmallWidth, e->lSmallHeight,
                               e->lSmallWidth, e->lSmallHeight, VELBRO_ENGINE_REGIONS))
    return VELBRO_ERR_NOMEM;
  if (!e->pLineBuffer &&
      !(e->pLineBuffer =
            static_cast<MUInt8*>(allocBytes(ctx, 6 * MInt64(images->ppImages[0]->width)))))
    return VELBRO_ERR_NOMEM;
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_InitKINDAROFromImage(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images,
                                       MInt32 refIndex) {
  if (!e || !images || !images->ppImages || refIndex < 0 || refIndex >= e->lFrameNum ||
      !e->ppSmallImages || !e->ppBlockOffsets)
    return VELBRO_ERR_INVALID;
  const ORTL_OFFSCREEN* ref = images->ppImages[refIndex];
  if (!ref) return VELBRO_ERR_INVALID;
  const MMemContext ctx = e->hMemContext;
  ORTL_OFFSCREEN* smallRef = e->ppSmallImages[refIndex];
  if (VELBRO_ERR r = YEV_ScaleCropImage(ctx, ref, smallRef, nullptr, e->lSmallRatio, 0)) return r;
  if (!e->hTracker) {
    if (VELBRO_ERR r = VELBROZEKO_CreateTracker(&e->hTracker, e->lSmallWidth, e->lSmallHeight,
                                                kTrackerFormat, 1, 1, ctx))
      return r;
    float dx, dy;
    if (VELBRO_ERR r = VELBROZEKO_GlobalMatching(ctx, e->hTracker, smallRef->planes[0], &dx, &dy))
      return r;
  }
  if (!e->pFocus && VELBRODRV_FOCUS_Init(ctx, &e->pFocus, ref->width, ref->height) != 0)
    return VELBRO_ERR_NOMEM;
  if (!e->pFocus) return VELBRO_ERR_NOMEM;
  for (MInt32 i = 0; i < e->lFrameNum; ++i) {
    if (e->ppBlockOffsets[i]) continue;
    if (VELBRO_CreateBlockOffset(ctx, &e->ppBlockOffsets[i], e->pFocus->lGridWidth,
                                 e->pFocus->lGridHeight) != 0)
      return VELBRO_ERR_NOMEM;
  }
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_PrepareFrames(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images, MInt32 refIndex,
                                MInt32 maxPersons) {
  if (!e || !images) return VELBRO_ERR_INVALID;
  if (images->lImageNum < 1) return VELBRO_OK;
  if (!images->ppImages || !images->ppImages[0]) return VELBRO_ERR_INVALID;
  if (refIndex < 0 || refIndex >= images->lImageNum || !images->ppImages[refIndex])
    return VELBRO_ERR_INVALID;
  const ORTL_OFFSCREEN* ref = images->ppImages[refIndex];
  const ORTL_OFFSCREEN* first = images->ppImages[0];
  // Every per-frame array and small image was sized by the first call that
  // made one: a later call (after a failed one too) must keep its frame
  // count, reference and sizes.
  const bool sized = e->bImagesReady || e->ppBlockOffsets || e->ppSmallImages || e->ppLumTables ||
                     e->pLumTableReady || e->pFrameOffered || e->pSmallResult || e->pLineBuffer;
  if (sized && (images->lImageNum != e->lFrameNum || refIndex != e->lRefIndex ||
                ref->width != e->lRefWidth || ref->height != e->lRefHeight ||
                ref->format != e->lRefFormat))
    return VELBRO_ERR_INVALID;
  if (e->bImagesReady) return VELBRO_OK;
  e->lStep = 0;
  if (e->fnProgress) e->fnProgress(e->lStep, e->pUserData);
  e->bResultReady = 0;
  e->lMaxPersons = maxPersons;
  e->lFrameNum = images->lImageNum;
  e->lRefIndex = refIndex;
  const MInt32 ratio = VELBRO_GetWholeSmallRatio(e, images);
  if (ratio < 1 || (ratio & (ratio - 1)) != 0) return VELBRO_ERR_INVALID;
  // The resampler makes no small copy beyond 8 (a side of 7216 pixels or
  // more): such a frame would be registered as if it had not moved.
  if (ratio > 8) return VELBRO_ERR_FORMAT;
  e->lSmallRatio = ratio;
  e->lSmallWidth = MInt32(MInt64(first->width) / (2 * MInt64(ratio)) * 2 * ratio / ratio);
  e->lSmallHeight = MInt32(MInt64(first->height) / (2 * MInt64(ratio)) * 2 * ratio / ratio);
  e->lRefWidth = ref->width;
  e->lRefHeight = ref->height;
  e->lRefFormat = ref->format;
  if (!isFrameFormat(ref->format)) return VELBRO_ERR_FORMAT;
  if (e->lSmallWidth < 1 || e->lSmallHeight < 1) return VELBRO_ERR_INVALID;
  if (VELBRO_ERR r = VELBRO_CreateKindaroForImage(e, images)) return r;
  if (VELBRO_ERR r = VELBRO_InitKINDAROFromImage(e, images, refIndex)) return r;
  VELBRO_AddStep(e, 1);
  e->bImagesReady = 1;
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_GetGlobalOffset_TwoImage(VELBRO_ENGINE* e, MHandle tracker, MMemContext pool,
                                           MInt32 frameIndex, MInt32 report) {
  float dx = 0, dy = 0;
  MInt32 sx = 0, sy = 0, fx = 0, fy = 0;
  const MInt32 matched =
      VELBROZEKO_GlobalMatching(pool, tracker, e->ppSmallImages[frameIndex]->planes[0], &dx, &dy);
  if (matched == 0) {
    sx = roundHalfAway(dx);
    sy = roundHalfAway(dy);
    const float r = float(e->lSmallRatio);
    fx = roundHalfAway(dx * r);
    fy = roundHalfAway(dy * r);
  }
  const MInt32 answer = report ? VELBRO_AddStep(e, 6) : 0;
  VELBRO_BLOCKOFFSET* rec = e->ppBlockOffsets[frameIndex];
  rec->lGlobalX = fx;
  rec->lGlobalY = fy;
  rec->lSmallGlobalX = sx;
  rec->lSmallGlobalY = sy;
  // A matching that failed (its pool ran dry, say) measured nothing: the
  // zero offset it leaves is no registration, and the caller hears of it.
  if (matched != 0) return matched;
  return answer == VELBRO_ERR_STOPPED ? VELBRO_ERR_STOPPED : VELBRO_OK;
}

VELBRO_ERR VELBRO_GetLocalOffset_TwoImage(VELBRO_ENGINE* e, VELBRODRV_FOCUS* focus,
                                          MMemContext pool, const ORTL_OFFSCREEN* reference,
                                          const ORTL_OFFSCREEN* frame, MInt32 frameIndex,
                                          MInt32 report) {
  VELBRO_BLOCKOFFSET* rec = e->ppBlockOffsets[frameIndex];
  focus->lGlobalX[1] = rec->lGlobalX;
  focus->lGlobalY[1] = rec->lGlobalY;
  // The motion the caller left for this frame serves this edge pass only.
  struct ClearMotion {
    VELBRODRV_FOCUS* f;
    ~ClearMotion() { f->bMotion = 0; }
  } clearMotion{focus};
  // The worker neither reads nor writes the engine's step counter.
  focus->lProgressStep = report ? e->lStep : 0;
  const MInt32 edge = VELBRO_GetEdgeOffset(pool, focus, reference, frame, &rec->rcValid, report,
                                           report ? e->fnProgress : nullptr, e->pUserData);
  if (report) e->lStep = focus->lProgressStep;
  // After a stop the context holds the global offset's mesh, copied below.
  const VELBRO_ERR result = edge == VELBRO_ERR_STOPPED ? VELBRO_ERR_STOPPED : VELBRO_OK;
  // The record's grids were sized with the calling thread's context; a
  // context of another size (or one without a mesh) is not copied.
  if (focus->lGridWidth != rec->lGridWidth || focus->lGridHeight != rec->lGridHeight ||
      !focus->pX[1] || !focus->pY[1] || !focus->pXStep[1] || !focus->pYStep[1])
    return result;
  rec->lMeshShift = focus->lMeshShift;
  rec->lFracShift = focus->lFracShift;
  rec->lHalfSpacing = focus->lHalfSpacing;
  rec->lNodeMask = focus->lNodeMask;
  const size_t bytes = size_t(rec->lGridWidth) * size_t(rec->lGridHeight) * sizeof(MInt32);
  std::memcpy(rec->pX, focus->pX[1], bytes);
  std::memcpy(rec->pY, focus->pY[1], bytes);
  std::memcpy(rec->pXStep, focus->pXStep[1], bytes);
  std::memcpy(rec->pYStep, focus->pYStep[1], bytes);
  return result;
}

VELBRO_ERR VELBRO_AlignmentInfoFromImage(VELBRO_ENGINE* e, VELBRODRV_FOCUS* focus, MHandle tracker,
                                         MMemContext pool, const ORTL_OFFSCREEN* reference,
                                         const ORTL_OFFSCREEN* frame, MInt32 frameIndex,
                                         MInt32 report) {
  if (!e || !focus || !tracker || !reference || !frame || frameIndex < 0 ||
      frameIndex >= e->lFrameNum || !e->ppSmallImages[frameIndex] ||
      !e->ppBlockOffsets[frameIndex] || !e->pFrameOffered)
    return VELBRO_ERR_INVALID;
  if (frame->width != reference->width || frame->height != reference->height ||
      frame->format != reference->format)
    return VELBRO_ERR_INVALID;
  if (VELBRO_ERR r = YEV_ScaleCropImage(e->hMemContext, frame, e->ppSmallImages[frameIndex], nullptr,
                                        e->lSmallRatio, 0))
    return r;
  // A stop before the edge pass leaves the record as it was (not yet
  // measured) or, once the global offset is in, at that offset's mesh.
  if (report && VELBRO_AddStep(e, 2) == VELBRO_ERR_STOPPED) return VELBRO_ERR_STOPPED;
  const VELBRO_ERR global = VELBRO_GetGlobalOffset_TwoImage(e, tracker, pool, frameIndex, report);
  if (global != VELBRO_OK && global != VELBRO_ERR_STOPPED) return global;
  // With its global offset the frame is registered; the mesh only refines it.
  e->pFrameOffered[frameIndex] = 1;
  if (global == VELBRO_ERR_STOPPED) {
    setGlobalOnlyMesh(e->ppBlockOffsets[frameIndex], frame->width, frame->height);
    return VELBRO_ERR_STOPPED;
  }
  focus->bMotion = trackedMotion(e, tracker, focus->motion) ? 1 : 0;
  return VELBRO_GetLocalOffset_TwoImage(e, focus, pool, reference, frame, frameIndex, report);
}

void* VELBRO_ThreadAlignment(void* arg) {
  auto* task = static_cast<AlignmentTask*>(arg);
  VELBRO_ENGINE* e = task->engine;
  const VELBRO_IMAGELIST* images = task->images;
  const ORTL_OFFSCREEN* ref = images->ppImages[e->lRefIndex];
  const MInt32 end = e->lSplit < e->lFrameNum ? e->lSplit : e->lFrameNum;
  for (MInt32 i = 0; i < end; ++i) {
    if (task->stop.load(std::memory_order_acquire)) break;
    if (i == e->lRefIndex || !images->ppImages[i]) continue;
    if (VELBRO_AlignmentInfoFromImage(e, task->focus, task->tracker, task->pool, ref,
                                      images->ppImages[i], i, 0) != 0)
      break;
  }
  ulkoSetDone(&task->done);
  return nullptr;
}

VELBRO_ERR VELBRO_CalAlignmentInfoFromImage(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images,
                                            MInt32 refIndex, VELBRO_FRAMEFACES* faces, MInt32) {
  if (!stageReady(e, images) || refIndex != e->lRefIndex || !images->ppImages[refIndex] ||
      !e->hTracker || !e->pFocus)
    return VELBRO_ERR_INVALID;
  const MMemContext ctx = e->hMemContext;
  const ORTL_OFFSCREEN* ref = images->ppImages[refIndex];
  const ORTL_OFFSCREEN* smallRef = e->ppSmallImages[refIndex];
  // Every frame is withheld until its registration gives it a global offset.
  for (MInt32 i = 0; i < e->lFrameNum; ++i) e->pFrameOffered[i] = i == refIndex ? 1 : 0;

  WorkerResources w;
  // The pool holds the worker's tracker whatever the size: at small images
  // its fixed blocks outweigh six bytes a pixel. Without the buffer the
  // worker's pool is the C heap.
  const MInt64 bufferBytes = VELBROZEKO_TrackerPoolBytes(e->lSmallWidth, e->lSmallHeight);
  w.buffer = allocBytes(ctx, bufferBytes);
  w.pool = w.buffer ? MMemMgrCreate(w.buffer, MUInt32(bufferBytes)) : 0;
  if (VELBRO_ERR r = VELBROZEKO_CreateTracker(&w.tracker, e->lSmallWidth, e->lSmallHeight,
                                              kTrackerFormat, 1, 1, w.pool)) {
    w.release(ctx);
    return r;
  }
  float dx, dy;
  if (VELBRO_ERR r = VELBROZEKO_GlobalMatching(w.pool, w.tracker, smallRef->planes[0], &dx, &dy)) {
    w.release(ctx);
    return r;
  }
  if (VELBRODRV_FOCUS_Init(ctx, &w.focus, ref->width, ref->height) != 0 || !w.focus) {
    w.release(ctx);
    return VELBRO_ERR_NOMEM;
  }

  setAnchors(e->pFocus, faces, refIndex, ref);
  setAnchors(w.focus, faces, refIndex, ref);
  AlignmentTask task{e, images, w.focus, w.tracker, w.pool, ulkoMEventCreate(0, 0), {0}, {0}};
  const ulkoMThread thread = ulkoMThreadCreate(VELBRO_ThreadAlignment, &task);
  if (thread == ulkoMThread(0)) {
    w.release(ctx);
    ulkoMEventDestroy(0, task.event);
    return VELBRO_ERR_THREAD;
  }

  VELBRO_ERR failure = VELBRO_OK;
  const MInt32 begin = e->lSplit > 0 ? e->lSplit : 0;
  for (MInt32 i = begin; i < e->lFrameNum; ++i) {
    if (i == refIndex || !images->ppImages[i]) continue;
    failure = VELBRO_AlignmentInfoFromImage(e, e->pFocus, e->hTracker, ctx, ref, images->ppImages[i], i, 1);
    if (failure == VELBRO_ERR_STOPPED) task.stop.store(1, std::memory_order_release);
    if (failure != VELBRO_OK) break;
  }

  ulkoWaitForDone(task.event, &task.done);
  ulkoMThreadDestory(thread);
  ulkoMEventDestroy(0, task.event);
  w.release(ctx);
  return failure;
}
