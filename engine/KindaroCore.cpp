// Engine creation, release and version. VELBRO_Init lays a pool over the
// caller's buffer (a null or too small buffer gives the C heap) and takes the
// zeroed engine record from it. VELBRO_UnInit releases, in a fixed order,
// every buffer the engine made, skipping the ones never made, and clears each
// pointer it frees; the caller's buffer stays the caller's.
#include "engine/KindaroCore.h"

#include <cstring>

#include "engine/BurstCapture.h"
#include "engine/cmtracker.h"

namespace {

// The pointer is taken by reference, so the null lands in the record's own field or array slot; a
// field already null is skipped, which makes a repeated call harmless.
template <typename T>
void freeField(MMemContext ctx, T*& p) {
  if (p) MMemFree(ctx, p);
  p = nullptr;
}

}  // namespace

// The handle is nulled before the parameters are checked, so a call that fails after that point
// leaves the caller with null, which VELBRO_UnInit accepts.
VELBRO_ERR VELBRO_Init(VELBRO_ENGINE** out, const VELBRO_MEMPARAM* param) {
  if (!out) return VELBRO_ERR_INVALID;
  *out = nullptr;
  if (!param) return VELBRO_ERR_INVALID;
  // A negative size becomes 0 here; cast directly, -1 would turn into 4294967295.
  const MUInt32 size = param->lBufferSize > 0 ? MUInt32(param->lBufferSize) : 0;
  const MMemContext ctx = MMemMgrCreate(param->pBuffer, size);
  auto* e = static_cast<VELBRO_ENGINE*>(MMemAlloc(ctx, sizeof(VELBRO_ENGINE)));
  if (!e) return VELBRO_ERR_NOMEM;
  // VELBRO_UnInit tells what was made by non-null pointers, so a field left uninitialised would be
  // freed as garbage.
  std::memset(e, 0, sizeof(*e));
  e->hMemContext = ctx;
  e->lRecordSize = MInt32(sizeof(VELBRO_ENGINE));
  e->fnProgress = param->fnProgress;
  e->pUserData = param->pUserData;
  e->lMaxPersons = 30;
  // 20480000 bytes gives 1 and 20479999 gives 0; with 0, release leaves pResultImage alone.
  e->bOwnResult = size >= VELBRO_OWN_RESULT_BYTES ? 1 : 0;
  *out = e;
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_UnInit(VELBRO_ENGINE** handle) {
  if (!handle) return VELBRO_OK;
  VELBRO_ENGINE* e = *handle;
  if (!e) return VELBRO_OK;
  // Kept in a local because the record that holds it is itself freed through this context at the
  // end.
  const MMemContext ctx = e->hMemContext;
  if (e->hTracker) VELBROZEKO_DestroyTracker(ctx, &e->hTracker);
  e->hTracker = nullptr;
  if (e->pFocus) VELBRODRV_FOCUS_Uninit(ctx, e->pFocus);
  e->pFocus = nullptr;
  if (e->bOwnResult) VELBROFreeImage_WUN(&e->pResultImage, ctx);
  VELBROFreeImage_WUN(&e->pStripImage, ctx);
  VELBROTRegionLabel_Clear(ctx, &e->regionLabel);
  VELBROFreeImage_WUN(&e->pSmallResult, ctx);
  if (e->ppSmallImages) {
    // Entries go before the array that holds them, and lFrameNum must still be the count the
    // per-frame arrays were sized for.
    for (MInt32 i = 0; i < e->lFrameNum; ++i) VELBROFreeImage_WUN(&e->ppSmallImages[i], ctx);
    freeField(ctx, e->ppSmallImages);
  }
  freeField(ctx, e->pMask);
  if (e->ppMaskCache) {
    for (MInt32 i = 0; i < e->lPersonNum; ++i) freeField(ctx, e->ppMaskCache[i]);
    freeField(ctx, e->ppMaskCache);
  }
  freeField(ctx, e->pMaskRects);
  freeField(ctx, e->pPastedFrame);
  if (e->ppBlockOffsets) {
    for (MInt32 i = 0; i < e->lFrameNum; ++i) VELBRO_FreeBlockOffset(&e->ppBlockOffsets[i], ctx);
    freeField(ctx, e->ppBlockOffsets);
  }
  freeField(ctx, e->pLineBuffer);
  if (e->pReplaceInfo) {
    VELBRO_FreeReplaceFaceInfo(e, e->pReplaceInfo);
    freeField(ctx, e->pReplaceInfo);
  }
  if (e->pFaceInfo) {
    VELBRO_FreeFaceInfo(e, e->pFaceInfo);
    freeField(ctx, e->pFaceInfo);
  }
  if (e->ppLumTables) {
    // Only the tables go here; the array holding them is freed further down.
    for (MInt32 i = 0; i < e->lFrameNum; ++i) freeField(ctx, e->ppLumTables[i]);
  }
  freeField(ctx, e->pLumDelta);
  freeField(ctx, e->pBandWeight);
  freeField(ctx, e->pCoreMap);
  freeField(ctx, e->pDiffMaskCache);
  freeField(ctx, e->ppLumTables);
  freeField(ctx, e->pLumTableReady);
  freeField(ctx, e->pFrameOffered);
  freeField(ctx, e->pRegionRects);
  freeField(ctx, e->pReplaceTags);
  freeField(ctx, e->pOverlapRatio);
  // The record goes last, since each step above reads its fields.
  MMemFree(ctx, e);
  *handle = nullptr;
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_GetVersion(VELBRO_VERSION* out) {
  if (!out) return VELBRO_ERR_INVALID;
  // The notice is 32 characters and its terminator.
  static const MChar kNotice[] = "Best-face burst engine, in-house";
  static_assert(sizeof(kNotice) == 33, "notice text is 33 bytes");
  out->lMajor = 1;
  out->lMinor = 0;
  out->lBuild = 120;
  out->lRevision = 95;
  // Repeats the four numbers above as text, so both must change together. The strings are static:
  // callers must not free them.
  out->Version = "1.0.120.95";
  out->BuildDate = "05/14/2012";
  out->CopyRight = kNotice;
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_FaceDetect() { return VELBRO_OK; }

// The tests run left to right, so the flag is read only for an index in range: with 5 frames,
// frame 5 gives 0. Before the flag array exists the answer is 0 too.
MInt32 VELBRO_IsFrameOffered(const VELBRO_ENGINE* e, MInt32 frame) {
  return e && e->pFrameOffered && frame >= 0 && frame < e->lFrameNum && e->pFrameOffered[frame]
             ? 1
             : 0;
}
