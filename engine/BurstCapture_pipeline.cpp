// The frame pipeline: checks that every frame and face list fits the
// reference before any stage, then the first-call set-up, the rating, the
// registration, the matching, the per-person buffers, the region estimation
// and the candidate lists, in that fixed order. A stage that fails ends the
// call with its code; only a stop asked by the progress callback lets the
// call carry on: the frames it left unregistered are then treated as absent
// (no faces to match, no regions, no candidates) and the call returns 6.
#include <algorithm>
#include <cstring>

#include "engine/BurstCapture.h"
#include "engine/FaceSkin.h"
#include "engine/ImageBase.h"

namespace {

template <typename T>
T* allocArray(MMemContext ctx, MInt64 n) {
  const MInt64 bytes = n * MInt64(sizeof(T));
  if (n <= 0 || bytes > MInt64(UINT32_MAX) - 64) return nullptr;
  void* p = MMemAlloc(ctx, MUInt32(bytes));
  if (p) std::memset(p, 0, size_t(bytes));
  return static_cast<T*>(p);
}

template <typename T>
void freeField(MMemContext ctx, T*& p) {
  if (p) MMemFree(ctx, p);
  p = nullptr;
}

bool readableFormat(MUInt32 f) { return f == 0x601 || f == 0x603 || f == 0x801 || f == 0x802; }

// The checks made before any stage; 0, 2 or 3.
VELBRO_ERR checkCall(const VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images, MInt32 refIndex,
                     const VELBRO_FRAMEFACES* faces, MInt32 maxPersons) {
  const MInt32 n = images->lImageNum;
  if (maxPersons < 1) return VELBRO_ERR_INVALID;
  if (refIndex < 0 || refIndex >= n || !images->ppImages[refIndex]) return VELBRO_ERR_INVALID;
  const ORTL_OFFSCREEN* ref = images->ppImages[refIndex];
  if (!readableFormat(ref->format)) return VELBRO_ERR_FORMAT;
  for (MInt32 k = 0; k < n; ++k) {
    const ORTL_OFFSCREEN* f = images->ppImages[k];
    if (f && (f->width != ref->width || f->height != ref->height || f->format != ref->format))
      return VELBRO_ERR_INVALID;
  }
  if (faces) {
    if (faces->lFrameNum != n || !faces->pFaceList) return VELBRO_ERR_INVALID;
    for (MInt32 k = 0; k < n; ++k) {
      const VELBRO_FACELIST& l = faces->pFaceList[k];
      if (l.lFaceNum < 0 || (l.lFaceNum > 0 && !l.pFaces)) return VELBRO_ERR_INVALID;
    }
  }
  if (e->bImagesReady && (n != e->lFrameNum || refIndex != e->lRefIndex ||
                          ref->width != e->lRefWidth || ref->height != e->lRefHeight ||
                          ref->format != e->lRefFormat))
    return VELBRO_ERR_INVALID;
  return VELBRO_OK;
}

// An absent frame is a frame without faces in every stage: the rating gets
// a record whose absent frames' lists are empty, and the matching one whose
// lists are empty for every frame not offered (absent or not registered).
struct PresentFaces {
  VELBRO_FACELIST* lists = nullptr;
  VELBRO_FRAMEFACES record{};
  MMemContext ctx = 0;
  ~PresentFaces() { freeField(ctx, lists); }
};

VELBRO_ERR presentFaces(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images, VELBRO_FRAMEFACES* faces,
                        bool offeredOnly, PresentFaces* out, VELBRO_FRAMEFACES** use) {
  *use = faces;
  if (!faces) return VELBRO_OK;
  auto kept = [&](MInt32 k) {
    return images->ppImages[k] && (!offeredOnly || VELBRO_IsFrameOffered(e, k));
  };
  bool dropped = false;
  for (MInt32 k = 0; k < images->lImageNum; ++k) dropped = dropped || !kept(k);
  if (!dropped) return VELBRO_OK;
  out->ctx = e->hMemContext;
  out->lists = allocArray<VELBRO_FACELIST>(out->ctx, faces->lFrameNum);
  if (!out->lists) return VELBRO_ERR_NOMEM;
  for (MInt32 k = 0; k < faces->lFrameNum; ++k)
    out->lists[k] = kept(k) ? faces->pFaceList[k] : VELBRO_FACELIST{nullptr, 0};
  out->record = *faces;
  out->record.pFaceList = out->lists;
  *use = &out->record;
  return VELBRO_OK;
}

void releasePersonBuffers(VELBRO_ENGINE* e) {
  const MMemContext ctx = e->hMemContext;
  if (e->ppMaskCache) {
    for (MInt32 i = 0; i < e->lPersonNum; ++i) freeField(ctx, e->ppMaskCache[i]);
    freeField(ctx, e->ppMaskCache);
  }
  freeField(ctx, e->pRegionRects);
  freeField(ctx, e->pReplaceTags);
  freeField(ctx, e->pMaskRects);
  freeField(ctx, e->pPastedFrame);
  freeField(ctx, e->pOverlapRatio);
}

}  // namespace

VELBRO_ERR VELBRO_CreateKindaroForFace(VELBRO_ENGINE* e) {
  if (!e || e->lFrameNum < 1 || e->lPersonNum < 1) return VELBRO_ERR_INVALID;
  const MMemContext ctx = e->hMemContext;
  const MInt64 cells = MInt64(e->lFrameNum) * e->lPersonNum, persons = e->lPersonNum;
  releasePersonBuffers(e);
  if (!(e->pRegionRects = allocArray<MRECT>(ctx, cells))) return VELBRO_ERR_NOMEM;
  if (!(e->pReplaceTags = allocArray<MInt32>(ctx, cells))) return VELBRO_ERR_NOMEM;
  if (!(e->ppMaskCache = allocArray<MUInt8*>(ctx, persons))) return VELBRO_ERR_NOMEM;
  if (!(e->pMaskRects = allocArray<MRECT>(ctx, persons))) return VELBRO_ERR_NOMEM;
  if (!(e->pPastedFrame = allocArray<MInt32>(ctx, persons))) return VELBRO_ERR_NOMEM;
  std::fill(e->pPastedFrame, e->pPastedFrame + persons, -1);
  // With no person pasted on record, the next result starts from the
  // reference again: an earlier analysis's pastes could never be undone.
  e->bResultReady = 0;
  if (!(e->pOverlapRatio = allocArray<MInt32>(ctx, persons))) return VELBRO_ERR_NOMEM;
  if (e->bOwnResult && !e->pResultImage)
    if (MRESULT r = VELBROCreateImage_WUN(&e->pResultImage, e->lRefWidth, e->lRefHeight,
                                          e->lRefFormat, ctx))
      return r;
  if (!e->pStripImage)
    if (MRESULT r = VELBROCreateImage_WUN(&e->pStripImage, e->lRefWidth, 32, e->lRefFormat, ctx))
      return r;
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_ProcessFrames(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images, MInt32 refIndex,
                                VELBRO_FRAMEFACES* faces, MInt32 maxPersons) {
  if (!e || !images) return VELBRO_ERR_INVALID;
  if (images->lImageNum < 1) return VELBRO_OK;
  if (!images->ppImages || !images->ppImages[0]) return VELBRO_ERR_INVALID;
  if (VELBRO_ERR r = checkCall(e, images, refIndex, faces, maxPersons)) return r;
  if (!e->bImagesReady)
    if (VELBRO_ERR r = VELBRO_PrepareFrames(e, images, refIndex, maxPersons)) return r;
  e->lSplit = VELBRO_ComputeSplit(e->lFrameNum, e->lRefIndex);

  PresentFaces present;
  VELBRO_FRAMEFACES* rated = nullptr;
  if (VELBRO_ERR r = presentFaces(e, images, faces, false, &present, &rated)) return r;
  if (rated) {
    if (VELBRO_ERR r = VELBRO_SmileAndBlinkDetect(e, images, rated)) return r;
    if (VELBRO_ERR r = VELBRO_GetFaceBlurInfo(e, images, rated)) return r;
  }
  // A stop asked by the callback ends only the registration: the call goes
  // on over the frames registered so far and reports the stop at its end.
  const VELBRO_ERR reg = VELBRO_CalAlignmentInfoFromImage(e, images, e->lRefIndex, faces, maxPersons);
  if (reg != VELBRO_OK && reg != VELBRO_ERR_STOPPED) return reg;

  // A frame the registration did not place would pair its faces by a wrong
  // offset and paste them at the wrong place: its faces are not matched.
  PresentFaces registered;
  VELBRO_FRAMEFACES* matched = nullptr;
  if (VELBRO_ERR r = presentFaces(e, images, faces, true, &registered, &matched)) return r;
  releasePersonBuffers(e);
  if (VELBRO_ERR r = VELBRO_ProcessFaceInfo(e, images, e->lRefIndex, matched)) return r;
  if (VELBRO_ERR r = VELBRO_CreateKindaroForFace(e)) return r;
  VELBRO_AddStep(e, 1);
  if (VELBRO_ERR r = VELBRO_CalFaceReplacedInfoFromImage(e, images, e->lRefIndex, faces, maxPersons))
    return r;
  for (MInt32 k = 0; k < e->lFrameNum; ++k)
    if (k != e->lRefIndex && VELBRO_IsFrameOffered(e, k)) VELBRO_GetRefReplaceFace(e, k);
  e->lStep = 100;
  if (e->fnProgress) e->fnProgress(e->lStep, e->pUserData);
  return reg;
}

VELBRO_ERR VELBRO_GetBestRefImage(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images,
                                  MInt32* bestIndex, VELBRO_FRAMEFACES* faces) {
  if (!e || !images || !images->ppImages || images->lImageNum < 1 || !images->ppImages[0] ||
      !bestIndex)
    return VELBRO_ERR_INVALID;
  const MInt32 n = images->lImageNum;
  if (!faces || faces->lFrameNum != n || !faces->pFaceList) return VELBRO_ERR_INVALID;
  if (e->lFrameNum != 0 && e->lFrameNum != n) return VELBRO_ERR_INVALID;
  for (MInt32 k = 0; k < n; ++k) {
    const VELBRO_FACELIST& l = faces->pFaceList[k];
    if (l.lFaceNum < 0 || (l.lFaceNum > 0 && !l.pFaces)) return VELBRO_ERR_INVALID;
  }
  PresentFaces present;
  VELBRO_FRAMEFACES* rated = nullptr;
  if (VELBRO_ERR r = presentFaces(e, images, faces, false, &present, &rated)) return r;
  if (VELBRO_ERR r = VELBRO_SmileAndBlinkDetect(e, images, rated)) return r;
  if (VELBRO_ERR r = VELBRO_GetFaceBlurInfo(e, images, rated)) return r;

  // The engine's own persons and lists are set aside, not lost. Without
  // block-offset records every frame counts as unmoved.
  VELBRO_FRAMEFACES* savedFaces = e->pFaceInfo;
  VELBRO_REPLACEMULTIFACEINFO* savedPersons = e->pReplaceInfo;
  const MInt32 savedRef = e->lRefIndex, savedFrames = e->lFrameNum, savedPersonNum = e->lPersonNum;
  VELBRO_BLOCKOFFSET** savedOffsets = e->ppBlockOffsets;
  e->pFaceInfo = nullptr;
  e->pReplaceInfo = nullptr;
  if (savedRef != 0) e->ppBlockOffsets = nullptr;  // offsets to another reference
  e->lRefIndex = 0;
  e->lFrameNum = n;
  VELBRO_ERR result = VELBRO_ProcessFaceInfo(e, images, 0, rated);
  *bestIndex = 0;
  if (result == VELBRO_OK) {
    for (MInt32 k = 1; k < n; ++k) VELBRO_GetRefBestFaceDetected(e, 0, 0, k);
    MInt32 best = -1, bestCount = -1;
    for (MInt32 k = 0; k < n; ++k) {
      MInt32 count = 0;
      for (MInt32 i = 0; i < e->pReplaceInfo->lPersonNum; ++i) {
        const VELBRO_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[i];
        if (r.lReplaceFaceNum > 0 && r.pReplaceFaceImageIndex[r.lBestFaceIndex] == k) ++count;
      }
      if (count > bestCount) best = k, bestCount = count;
    }
    *bestIndex = best;
  }
  if (e->pReplaceInfo) {
    VELBRO_FreeReplaceFaceInfo(e, e->pReplaceInfo);
    freeField(e->hMemContext, e->pReplaceInfo);
  }
  if (e->pFaceInfo) {
    VELBRO_FreeFaceInfo(e, e->pFaceInfo);
    freeField(e->hMemContext, e->pFaceInfo);
  }
  e->pFaceInfo = savedFaces;
  e->pReplaceInfo = savedPersons;
  e->lRefIndex = savedRef;
  e->lFrameNum = savedFrames;
  e->lPersonNum = savedPersonNum;
  e->ppBlockOffsets = savedOffsets;
  return result;
}

VELBRO_ERR VELBRO_LumImageByTable(ORTL_OFFSCREEN* image, const MUInt8* table) {
  if (!image || !table || !image->planes[0] || image->width < 1 || image->height < 1)
    return VELBRO_ERR_INVALID;
  for (MInt32 y = 0; y < image->height; ++y) {
    MUInt8* row = image->planes[0] + MInt64(y) * image->pitch[0];
    for (MInt32 x = 0; x < image->width; ++x) row[x] = table[row[x]];
  }
  return VELBRO_OK;
}
