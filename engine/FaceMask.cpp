// Mask operations of the composition and the per-person mask cache. Masks are
// the engine's small width by small height with no padding; the cache planes
// come from the engine pool on first store and live until the engine goes.
#include "engine/FaceMask.h"

#include <algorithm>
#include <cstring>

#include "engine/FaceRect.h"

namespace {

size_t cellsOf(MInt32 W, MInt32 H) { return W > 0 && H > 0 ? size_t(W) * size_t(H) : 0; }

void clearRows(MUInt8* mask, MInt32 W, MInt32 y0, MInt32 y1) {
  if (y1 > y0) std::memset(mask + MInt64(y0) * W, 0, size_t(y1 - y0) * size_t(W));
}

void clearSpan(MUInt8* row, MInt32 x0, MInt32 x1) {
  if (x1 > x0) std::memset(row + x0, 0, size_t(x1 - x0));
}

}  // namespace

void VELBRO_GetOriginalMask(MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H) {
  if (!dst || !src) return;
  for (size_t i = 0, n = cellsOf(W, H); i < n; ++i) dst[i] = src[i] == 255 ? 255 : 0;
}

MInt32 VELBRO_TagOtherDiffExtend(const VELBRO_ENGINE*, MUInt8* dst, const MUInt8* src, MInt32 W,
                                 MInt32 H, MUInt8 value) {
  if (!dst || !src) return VELBRO_ERR_INVALID;
  for (size_t i = 0, n = cellsOf(W, H); i < n; ++i)
    if (src[i] == value) dst[i] = 255;
  return 0;
}

MInt32 VELBRO_AddMask(MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H) {
  return VELBRO_TagOtherDiffExtend(nullptr, dst, src, W, H, 255);
}

MInt32 VELBRO_SetCropOutsideZero(const VELBRO_ENGINE*, MInt32 l, MInt32 t, MInt32 r, MInt32 b,
                                 MUInt8* mask, MInt32 W, MInt32 H) {
  if (!mask || W < 1 || H < 1) return VELBRO_ERR_INVALID;
  t = std::clamp(t, 0, H), b = std::clamp(b, t, H);
  l = std::clamp(l, 0, W), r = std::clamp(r, l, W);
  clearRows(mask, W, 0, t);
  for (MInt32 y = t; y < b; ++y) {
    clearSpan(mask + MInt64(y) * W, 0, l);
    clearSpan(mask + MInt64(y) * W, r, W);
  }
  clearRows(mask, W, b, H);
  return 0;
}

MInt32 VELBRO_SetOutZero(MMemContext, MUInt8* mask, MInt32 W, MInt32 H, MInt32 l, MInt32 t,
                         MInt32 r, MInt32 b, MInt32 m) {
  if (!mask) return VELBRO_ERR_INVALID;
  if (W < 1 || H < 1) return 0;
  if (m < t && t > 0) clearRows(mask, W, 0, std::min(t, H));
  for (MInt32 y = std::max(t + m, 0); y < std::min(b - m, H); ++y) {
    MUInt8* row = mask + MInt64(y) * W;
    if (l > m) clearSpan(row, 0, std::min(l + m, W));
    if (r < W - m) clearSpan(row, std::max(r - m, 0), W);
  }
  if (b < H - m) clearRows(mask, W, std::max(b - m, 0), H);
  return 0;
}

void VELBRO_MaskCut(MUInt8* dst, const MUInt8* src, MRECT r, MInt32 pitch) {
  if (!dst || !src) return;
  for (MInt32 y = std::max(r.top, 0); y < r.bottom; ++y)
    for (MInt32 x = std::max(r.left, 0); x < std::min(r.right, pitch); ++x)
      if (src[MInt64(y) * pitch + x]) dst[MInt64(y) * pitch + x] = 0;
}

MInt32 VELBRO_IsIntersectFace(const VELBRO_ENGINE* e, MInt32 p) {
  if (!e || !e->pMask || !e->pPastedFrame || !e->pFaceInfo || !e->pFaceInfo->pFaceList || p < 0 ||
      p >= e->lPersonNum)
    return 0;
  const MInt32 q = e->pPastedFrame[p], ref = e->lRefIndex;
  if (q < 0 || q == ref || q >= e->pFaceInfo->lFrameNum || ref < 0 ||
      ref >= e->pFaceInfo->lFrameNum)
    return 0;
  const VELBRO_FACELIST &lr = e->pFaceInfo->pFaceList[ref], &lq = e->pFaceInfo->pFaceList[q];
  if (!lr.pFaces || !lq.pFaces || p >= lr.lFaceNum || p >= lq.lFaceNum) return 0;
  MRECT A{lr.pFaces[p].left, lr.pFaces[p].top, lr.pFaces[p].right, lr.pFaces[p].bottom};
  MRECT B{lq.pFaces[p].left, lq.pFaces[p].top, lq.pFaces[p].right, lq.pFaces[p].bottom};
  if (e->ppBlockOffsets && q < e->lFrameNum && e->ppBlockOffsets[q])
    VELBRO_MoveRect(&B, e->ppBlockOffsets[q]->lGlobalX, e->ppBlockOffsets[q]->lGlobalY);
  VELBRO_Union(&A, &B);
  MRECT U;
  VELBRO_ScaleRect(e, &A, &U, e->lSmallRatio > 0 ? e->lSmallRatio : 1);
  U.left = std::max(U.left, 0), U.top = std::max(U.top, 0);
  const MInt32 W = e->lSmallWidth;
  for (MInt32 y = U.top; y < U.bottom; ++y)
    for (MInt32 x = U.left; x < U.right; ++x)
      if (e->pMask[MInt64(y) * W + x]) return 1;
  return 0;
}

namespace {

MInt32 storeBit(MMemContext ctx, MUInt8** plane, const MUInt8* mask, size_t n, MInt32 bit) {
  if (!*plane) {
    *plane = static_cast<MUInt8*>(MMemAlloc(ctx, MUInt32(n)));
    if (!*plane) return VELBRO_ERR_NOMEM;
    std::memset(*plane, 0, n);
  }
  if (bit > 7) return 0;
  const MUInt8 b = MUInt8(1u << bit);
  MUInt8* p = *plane;
  for (size_t i = 0; i < n; ++i) p[i] = mask[i] ? MUInt8(p[i] | b) : MUInt8(p[i] & ~b);
  return 0;
}

void loadBit(const MUInt8* plane, MUInt8* mask, size_t n, MInt32 bit) {
  const MUInt8 b = bit > 7 ? 0 : MUInt8(1u << bit);
  for (size_t i = 0; i < n; ++i) mask[i] = (plane[i] & b) ? 255 : 0;
}

}  // namespace

MInt32 VELBRO_SetFaceMaskToBuffer(VELBRO_ENGINE* e, MInt32 p) {
  if (!e || !e->pMask || !e->ppMaskCache || p < 0 || p >= e->lPersonNum) return VELBRO_ERR_INVALID;
  const size_t n = cellsOf(e->lSmallWidth, e->lSmallHeight);
  return storeBit(e->hMemContext, &e->ppMaskCache[p >> 3], e->pMask, n, p & 7);
}

MInt32 VELBRO_GetFaceMaskFromBuffer(VELBRO_ENGINE* e, MInt32 p) {
  if (!e || !e->pMask || !e->ppMaskCache || p < 0 || p >= e->lPersonNum) return VELBRO_ERR_INVALID;
  const MUInt8* plane = e->ppMaskCache[p >> 3];
  if (!plane) return VELBRO_ERR_NOPERSON;
  loadBit(plane, e->pMask, cellsOf(e->lSmallWidth, e->lSmallHeight), p & 7);
  return 0;
}

MInt32 VELBRO_SetImageDiffMaskToBuffer(VELBRO_ENGINE* e, MInt32 index) {
  if (!e || !e->pMask || index < 0) return VELBRO_ERR_INVALID;
  return storeBit(e->hMemContext, &e->pDiffMaskCache, e->pMask,
                  cellsOf(e->lSmallWidth, e->lSmallHeight), index);
}

MInt32 VELBRO_GetImageDiffMaskFromBuffer(VELBRO_ENGINE* e, MInt32 index) {
  if (!e || !e->pMask || index < 0) return VELBRO_ERR_INVALID;
  if (!e->pDiffMaskCache) return VELBRO_ERR_NOPERSON;
  loadBit(e->pDiffMaskCache, e->pMask, cellsOf(e->lSmallWidth, e->lSmallHeight), index);
  return 0;
}

MInt32 VELBRO_SetReplaceMask(MUInt8* dst, const MUInt8* src, MInt32 pitch, MInt32 height,
                             MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1, MUInt8 index) {
  if (!dst || !src || pitch < 1) return VELBRO_ERR_INVALID;
  const MUInt8 tag = MUInt8(index + 128);
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, pitch), y1 = std::min(y1, height);
  auto claim = [&](MInt32 x, MInt32 y) {
    if (x < 0 || y < 0 || x >= pitch || y >= height) return;
    MUInt8& d = dst[MInt64(y) * pitch + x];
    if (d == 0)
      d = tag;
    else if (d != tag)
      d = 127;
  };
  for (MInt32 y = y0; y < y1; ++y)
    for (MInt32 x = x0; x < x1; ++x) {
      if (!src[MInt64(y) * pitch + x]) continue;
      claim(x, y);
      claim(x - 1, y);
      claim(x + 1, y);
      claim(x, y - 1);
      claim(x, y + 1);
    }
  return 0;
}

MInt32 VELBRO_RecoveryRepalceFaceByMask(const ORTL_OFFSCREEN* src, ORTL_OFFSCREEN* dst,
                                        MUInt8* cells, MInt32 cols, MInt32 rows, MInt32 block) {
  if (!src || !dst || !cells || block < 1) return VELBRO_ERR_INVALID;
  const MInt32 w = std::min(src->width, dst->width), h = std::min(src->height, dst->height);
  for (MInt32 cy = 0; cy < rows; ++cy)
    for (MInt32 cx = 0; cx < cols; ++cx) {
      MUInt8& c = cells[MInt64(cy) * cols + cx];
      if (!c) continue;
      const MInt32 x0 = cx * block, x1 = std::min(x0 + block, w);
      for (MInt32 y = cy * block; y < std::min(cy * block + block, h) && x1 > x0; ++y) {
        std::memcpy(dst->planes[0] + MInt64(y) * dst->pitch[0] + x0,
                    src->planes[0] + MInt64(y) * src->pitch[0] + x0, size_t(x1 - x0));
        if (src->planes[1] && dst->planes[1])
          std::memcpy(dst->planes[1] + MInt64(y >> 1) * dst->pitch[1] + x0,
                      src->planes[1] + MInt64(y >> 1) * src->pitch[1] + x0, size_t(x1 - x0));
      }
      c = 0;
    }
  return 0;
}
