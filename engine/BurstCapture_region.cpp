// Region estimation: each non-reference frame's luminance table is made from
// its small copy as registered, which is then warped onto the reference
// through its mesh (and stays so for the composition), differenced against
// the small reference, labelled, and every person's region rectangle grown
// by the regions that touch its neighbourhood; then the replace tags. Frames not offered (absent or not registered) are
// skipped: their regions and tags stay cleared. The calling thread takes
// frames lSplit.., one worker the others; each writes only its own frames'
// entries and takes scratch only from its own memory block. A failure ends
// that thread's share and the stage reports it.
#include <algorithm>
#include <cstring>

#include "engine/BurstCapture.h"
#include "engine/DifferenceMap.h"
#include "engine/FaceMask.h"
#include "engine/FaceRect.h"
#include "engine/RotateBlend.h"
#include "engine/lithread.h"

namespace {

MRECT rectOf(const VELBRO_FACE& f) { return MRECT{f.left, f.top, f.right, f.bottom}; }

bool crossed(const MRECT& a, const MRECT& b) {
  MInt32 c = 0;
  VELBRO_IsCrossed(nullptr, a, b, 0, &c);
  return c != 0;
}

void unite(MRECT* a, const MRECT& b) { VELBRO_Union(a, &b); }

// The person's rectangle in the reference: its reference entry united with
// its frame entry moved onto the reference.
MRECT personRect(const VELBRO_FACELIST* refList, const VELBRO_FACELIST* frameList, MInt32 p,
                 MInt32 dx, MInt32 dy) {
  MRECT r = rectOf(refList->pFaces[p]);
  if (frameList && frameList->pFaces && p < frameList->lFaceNum) {
    MRECT f = rectOf(frameList->pFaces[p]);
    VELBRO_MoveRect(&f, dx, dy);
    unite(&r, f);
  }
  return r;
}

// Whether the frame's pixels cover rectangle F of the reference (right and
// bottom exclusive): at every mesh node around F, F moved back into the
// frame by the node's offset (1/256 pixel, reference = frame + offset) lies
// inside the frame. The warp clamps at the frame's edge, so a face the frame
// cuts would be pasted with its edge column smeared over the missing part.
bool frameCovers(const VELBRO_BLOCKOFFSET* o, const MRECT& F, MInt32 W, MInt32 H) {
  if (!o || !o->pX || !o->pY || o->lGridWidth < 1 || o->lGridHeight < 1) return false;
  auto node = [](MInt32 v, MInt32 n) { return std::clamp((v + 128) >> 8, 0, n - 1); };
  const MInt32 c0 = node(F.left, o->lGridWidth), c1 = node(F.right, o->lGridWidth) + 1;
  const MInt32 r0 = node(F.top, o->lGridHeight), r1 = node(F.bottom, o->lGridHeight) + 1;
  for (MInt32 r = r0; r <= std::min(r1, o->lGridHeight - 1); ++r)
    for (MInt32 c = c0; c <= std::min(c1, o->lGridWidth - 1); ++c) {
      const MInt64 i = MInt64(r) * o->lGridWidth + c, X = o->pX[i], Y = o->pY[i];
      if (MInt64(F.left) * 256 < X || MInt64(F.right) * 256 - X > MInt64(W) * 256 ||
          MInt64(F.top) * 256 < Y || MInt64(F.bottom) * 256 - Y > MInt64(H) * 256)
        return false;
    }
  return true;
}

struct RegionTask {
  VELBRO_ENGINE* engine;
  const VELBRO_IMAGELIST* images;
  ulkoMEvent event;
  ulkoDoneFlag done;
  VELBRO_MEMBLOCK* block;
  VELBRO_ERR result;
};

}  // namespace

VELBRO_ERR VELBRO_GetFaceOutside(const VELBRO_FACELIST* refList, const VELBRO_FACELIST* frameList,
                                 MInt32 p, MInt32 dx, MInt32 dy, MRECT* face, MRECT* outer) {
  if (!refList || !refList->pFaces || p < 0 || p >= refList->lFaceNum || !face || !outer)
    return VELBRO_ERR_INVALID;
  const MRECT F = personRect(refList, frameList, p, dx, dy);
  *face = F;
  const MInt32 w = F.right - F.left, h = F.bottom - F.top;
  MInt32 L = F.left - 2 * w, T = F.top - 2 * w, R = F.right + 2 * w, B = F.bottom + 2 * w;
  for (MInt32 q = 0; q < refList->lFaceNum; ++q) {
    if (q == p) continue;
    const MRECT G = personRect(refList, frameList, q, dx, dy);
    if (G.right < F.left)
      L = std::max(L, G.left);
    else if (G.left > F.right)
      R = std::min(R, G.right);
    else if (G.bottom < F.top)
      T = std::max(T, G.top);
    else if (G.top > F.bottom)
      B = std::min(B, G.bottom);
  }
  *outer = MRECT{std::min(L, F.left - w / 2), std::min(T, F.top - h), std::max(R, F.right + w / 2),
                 std::max(B, F.bottom + h)};
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_GetReplaceFaceTag(VELBRO_ENGINE* e, VELBRO_MEMBLOCK* block, MInt32, MInt32,
                                    MInt32 frame) {
  VELBRO_ERR first = VELBRO_OK;
  for (MInt32 p = 0; p < e->lPersonNum; ++p) {
    const VELBRO_ERR r = VELBRO_IsFaceCanReplaced(e, block, block->pDiffMap, e->lSmallWidth,
                                                  e->lSmallHeight, p, frame);
    // A person whose test fails keeps its cleared tag; a lack of room is
    // reported once every person has been tried.
    if (r != VELBRO_OK && first == VELBRO_OK) first = r;
  }
  return first;
}

VELBRO_ERR VELBRO_GetRefCurAllRect(VELBRO_ENGINE* e, VELBRO_MEMBLOCK* block, MInt32 dx, MInt32 dy,
                                   MInt32, MInt32, MInt32 k, MInt32 report) {
  if (!e || !block || !block->pImage || !block->pDiffMap || k < 0 || k >= e->lFrameNum ||
      !e->ppSmallImages || !e->ppSmallImages[k] || !e->ppBlockOffsets || !e->ppBlockOffsets[k] ||
      !e->pFaceInfo || !e->pFaceInfo->pFaceList || !e->pRegionRects)
    return VELBRO_ERR_INVALID;
  // Workers pass a null context: whatever would fall back to it comes from
  // the thread-safe C heap, never from the engine pool.
  const MMemContext ctx = report ? e->hMemContext : MMemContext(0);
  ORTL_OFFSCREEN* small = e->ppSmallImages[k];
  const ORTL_OFFSCREEN* smallRef = e->ppSmallImages[e->lRefIndex];
  const MInt32 W = e->lSmallWidth, H = e->lSmallHeight;
  // The luminance table before the warp, while the small copy is still
  // resampled as the small reference is.
  if (e->ppLumTables && e->ppLumTables[k])
    if (VELBRO_ERR r = VELBRO_MakeLumTable(e, k)) return r;
  VELBRO_RotateBlend_optimized(e, e->ppBlockOffsets[k], small, block->pImage);
  for (int p = 0; p < 3; ++p)
    for (MInt32 y = 0; y < H; ++y)
      std::memcpy(small->planes[p] + MInt64(y) * small->pitch[p],
                  block->pImage->planes[p] + MInt64(y) * block->pImage->pitch[p], size_t(W));
  if (report) VELBRO_AddStep(e, 2);
  std::memset(block->pDiffMap, 0, size_t(W) * size_t(H));
  const MInt32 zero[2] = {0, 0};
  if (VELBROGetFrameDiffMap_Optimized(ctx, block, &block->label, small, smallRef, block->pDiffMap,
                                      zero))
    return VELBRO_ERR_NOMEM;
  if (report) VELBRO_AddStep(e, 4);
  if (VELBROTRegionLabel_RegionLabel(ctx, block, &block->label, block->pDiffMap, 8, 255, 1) < 0 ||
      VELBROMergeRegion(ctx, block, &block->label, block->pDiffMap, 0, 3))
    return VELBRO_ERR_NOMEM;
  if (report) VELBRO_AddStep(e, 2);

  const MInt32 r = e->lSmallRatio > 0 ? e->lSmallRatio : 1, m = 8 * r;
  const VELBRO_FACELIST* refList = &e->pFaceInfo->pFaceList[e->lRefIndex];
  const VELBRO_FACELIST* frameList = &e->pFaceInfo->pFaceList[k];
  for (MInt32 p = 0; p < e->lPersonNum; ++p) {
    MRECT F, O;
    if (VELBRO_GetFaceOutside(refList, frameList, p, dx, dy, &F, &O) != VELBRO_OK) continue;
    MRECT R = F;
    for (MInt32 i = 0; i < block->label.count; ++i) {
      const TRegionRecord& g = block->label.records[i];
      if (g.index < 0) continue;
      MRECT Q{g.left * r, g.top * r, g.right * r, g.bottom * r};
      if (!crossed(Q, O)) continue;
      unite(&Q, O);
      if (crossed(Q, R)) unite(&R, Q);
    }
    MInt32 left = std::min(R.left - m, O.left), top = std::min(R.top - m, O.top);
    MInt32 right = std::max(R.right + m, O.right), bottom = std::max(R.bottom + m, O.bottom);
    left = std::max((left - 1) & ~7, 0);
    top = std::max((top - 1) & ~7, 0);
    right = std::min((right + 1) & ~7, e->lRefWidth);
    bottom = std::min((bottom + 1) & ~7, e->lRefHeight);
    e->pRegionRects[MInt64(k) * e->lPersonNum + p] = MRECT{left, top, right, bottom};
  }
  const VELBRO_ERR tags = VELBRO_GetReplaceFaceTag(e, block, dx, dy, k);
  // A person whose face the frame does not hold whole is not offered from it.
  for (MInt32 p = 0; p < e->lPersonNum; ++p) {
    MRECT F, O;
    MInt32& tag = e->pReplaceTags[MInt64(k) * e->lPersonNum + p];
    if (tag && (VELBRO_GetFaceOutside(refList, frameList, p, dx, dy, &F, &O) != VELBRO_OK ||
                !frameCovers(e->ppBlockOffsets[k], F, e->lRefWidth, e->lRefHeight)))
      tag = 0;
  }
  if (report) VELBRO_AddStep(e, 2);
  return tags;
}

VELBRO_ERR VELBRO_FaceFromImage(VELBRO_ENGINE* e, VELBRO_MEMBLOCK* block, MInt32 k, MInt32 report) {
  if (!e || !e->ppBlockOffsets || k < 0 || k >= e->lFrameNum || !e->ppBlockOffsets[k])
    return VELBRO_ERR_INVALID;
  const VELBRO_BLOCKOFFSET* b = e->ppBlockOffsets[k];
  return VELBRO_GetRefCurAllRect(e, block, b->lGlobalX, b->lGlobalY, b->lSmallGlobalX,
                                 b->lSmallGlobalY, k, report);
}

void* VELBRO_ThreadFaceFromeImage(void* arg) {
  auto* task = static_cast<RegionTask*>(arg);
  VELBRO_ENGINE* e = task->engine;
  const MInt32 end = std::min(e->lSplit, e->lFrameNum);
  for (MInt32 i = 0; i < end; ++i) {
    if (i == e->lRefIndex || !task->images->ppImages[i] || !VELBRO_IsFrameOffered(e, i)) continue;
    task->result = VELBRO_FaceFromImage(e, task->block, i, 0);
    if (task->result != VELBRO_OK) break;
  }
  ulkoSetDone(&task->done);
  return nullptr;
}

VELBRO_ERR VELBRO_CalFaceReplacedInfoFromImage(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images,
                                               MInt32 refIndex, VELBRO_FRAMEFACES*, MInt32) {
  if (!e || !images || !images->ppImages || refIndex != e->lRefIndex || !e->bImagesReady ||
      !e->ppLumTables || !e->pLumTableReady)
    return VELBRO_ERR_INVALID;
  // Every estimated frame's luminance table is made here, from the engine
  // pool on the calling thread; each thread fills its own frames' tables.
  for (MInt32 i = 0; i < e->lFrameNum; ++i) {
    if (i == refIndex || !images->ppImages[i] || !VELBRO_IsFrameOffered(e, i)) continue;
    e->pLumTableReady[i] = 0;
    if (!e->ppLumTables[i] &&
        !(e->ppLumTables[i] = static_cast<MUInt8*>(MMemAlloc(e->hMemContext, 256))))
      return VELBRO_ERR_NOMEM;
  }
  VELBRO_MEMBLOCK own{}, worker{};
  VELBRO_ERR r = VELBRO_CreateMemBlock(e, &own);
  if (r == VELBRO_OK) r = VELBRO_CreateMemBlock(e, &worker);
  if (r != VELBRO_OK) {
    VELBRO_FreeMemBlock(e, &worker);
    VELBRO_FreeMemBlock(e, &own);
    return r;
  }
  RegionTask task{e, images, ulkoMEventCreate(0, 0), {0}, &worker, VELBRO_OK};
  const ulkoMThread thread = task.event ? ulkoMThreadCreate(VELBRO_ThreadFaceFromeImage, &task)
                                        : ulkoMThread(0);
  if (thread == ulkoMThread(0)) {
    if (task.event) ulkoMEventDestroy(0, task.event);
    VELBRO_FreeMemBlock(e, &worker);
    VELBRO_FreeMemBlock(e, &own);
    return VELBRO_ERR_THREAD;
  }
  VELBRO_ERR failure = VELBRO_OK;
  for (MInt32 i = std::max(e->lSplit, 0); i < e->lFrameNum; ++i) {
    if (i == refIndex || !images->ppImages[i] || !VELBRO_IsFrameOffered(e, i)) continue;
    failure = VELBRO_FaceFromImage(e, &own, i, 1);
    if (failure != VELBRO_OK) break;
  }
  ulkoWaitForDone(task.event, &task.done);
  ulkoMThreadDestory(thread);
  ulkoMEventDestroy(0, task.event);
  VELBRO_FreeMemBlock(e, &worker);
  VELBRO_FreeMemBlock(e, &own);
  return failure != VELBRO_OK ? failure : task.result;
}
