// Result composition: a copy of the reference into which each chosen
// person's face region is blended from its chosen frame, with the frame's
// brightness matched to the reference by a decile table, and the small copy
// of the result refreshed after each paste over whole resampling steps so it
// stays what resampling the whole result would give.
#include <algorithm>
#include <cstring>

#include "engine/BurstCapture.h"
#include "engine/FaceMask.h"
#include "engine/FaceRect.h"
#include "engine/GeneralAlgorithm.h"
#include "engine/ImageBase.h"
#include "engine/ImageScale.h"
#include "engine/RotateBlend.h"
#include "engine/RotateBlend_paste.h"

namespace {

// Decile points of a histogram (step 1 of the table).
void decilePoints(const MInt32* h, MInt32 total, MInt32 P[11]) {
  P[0] = 0;
  P[10] = 255;
  MInt64 sum = 0;
  for (MInt32 k = 1; k <= 10; ++k) {
    const MInt64 target = MInt64(k) * total / 10;
    MInt32 b = k == 1 ? 0 : P[k - 1] + 1;
    if (b > 255) {
      P[k] = 255;
      continue;
    }
    for (;;) {
      sum += h[b];
      if (sum >= target) {
        P[k] = b;
        break;
      }
      if (++b > 255) {
        P[k] = 255;
        break;
      }
    }
  }
}

// Histograms (reference in h[0..255], frame in h[256..511]) over the pixels
// both small copies show, neither warped: each small reference pixel with the
// frame pixel nearest to where the small warp takes it from, both off their
// copies' outer rows and columns so that neither holds content from beyond
// the other's view. What a moved, rolled or scaled frame shows along its
// borders and the reference does not would bias the deciles, the end points
// above all, which follow the single darkest and brightest pixels. The pairs
// counted; 0 without a usable mesh.
MInt32 commonHist(const VELBRO_ENGINE* e, MInt32 f, const ORTL_OFFSCREEN* ref,
                  const ORTL_OFFSCREEN* frame, MInt32* h) {
  if (!e->ppBlockOffsets || !e->ppBlockOffsets[f]) return 0;
  const MInt32 W = e->lSmallWidth, H = e->lSmallHeight;
  if (W < 3 || H < 3 || ref->width < W || ref->height < H || frame->width < W ||
      frame->height < H)
    return 0;
  struct Pairs {
    const ORTL_OFFSCREEN *ref, *frame;
    MInt32 W, H, total;
    MInt32* h;
  } pairs{ref, frame, W, H, 0, h};
  std::fill(h, h + 512, 0);
  auto visit = [](MVoid* user, MInt32 x, MInt32 y, MInt64 sx16, MInt64 sy16) {
    auto& p = *static_cast<Pairs*>(user);
    if (x < 1 || y < 1 || x > p.W - 2 || y > p.H - 2) return;
    const MInt64 u = (sx16 + 8) >> 4, v = (sy16 + 8) >> 4;
    if (u < 1 || v < 1 || u > p.W - 2 || v > p.H - 2) return;
    ++p.h[p.ref->planes[0][MInt64(y) * p.ref->pitch[0] + x]];
    ++p.h[256 + p.frame->planes[0][v * p.frame->pitch[0] + u]];
    ++p.total;
  };
  if (!VELBRO_RotateBlend_SmallSamples(e, e->ppBlockOffsets[f], visit, &pairs)) return 0;
  return pairs.total;
}

MInt32 regionIndex(const VELBRO_ENGINE* e, MInt32 frame, MInt32 person) {
  return frame * e->lPersonNum + person;
}

bool crossing(MRECT a, MRECT b) {
  MInt32 c = 0;
  VELBRO_IsCrossed(nullptr, a, b, 0, &c);
  return c != 0;
}

MInt32 ratioOf(const VELBRO_ENGINE* e) { return e->lSmallRatio > 0 ? e->lSmallRatio : 1; }

// The small mask rectangle at full size, inside the region rectangle.
MRECT fullMaskRect(const VELBRO_ENGINE* e, const MRECT& small, const MRECT& region) {
  MRECT r{};
  VELBRO_ScaleUpRect(e, &r, &small, ratioOf(e));
  VELBRO_Intersection(&r, &region);
  return r;
}

bool resultFits(const VELBRO_ENGINE* e, const ORTL_OFFSCREEN* r) {
  return r && r->width == e->lRefWidth && r->height == e->lRefHeight && r->format == e->lRefFormat;
}

// Common checks and the caller's image; 0, 2 or 5.
VELBRO_ERR prepare(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images, ORTL_OFFSCREEN** io) {
  if (!e || !io) return VELBRO_ERR_INVALID;
  if (!e->bImagesReady || e->lPersonNum < 1 || !e->pRegionRects || !e->pPastedFrame ||
      !e->pMaskRects || !e->ppLumTables || !e->pLumTableReady || !e->pSmallResult)
    return VELBRO_ERR_NOPERSON;
  if (!images || !images->ppImages || images->lImageNum != e->lFrameNum) return VELBRO_ERR_INVALID;
  if (!e->bOwnResult) {
    if (!resultFits(e, *io)) return VELBRO_ERR_INVALID;
    e->pResultImage = *io;
  }
  if (!resultFits(e, e->pResultImage)) return VELBRO_ERR_INVALID;
  return 0;
}

// A frame the analysis withheld is not pasted: it was not registered.
bool indexesFit(const VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images, MInt32 p, MInt32 f) {
  return p >= 0 && p < e->lPersonNum && f >= 0 && f < e->lFrameNum && images->ppImages[f] &&
         VELBRO_IsFrameOffered(e, f) &&
         images->ppImages[f]->width == e->lRefWidth &&
         images->ppImages[f]->height == e->lRefHeight &&
         images->ppImages[f]->format == e->lRefFormat;
}

VELBRO_ERR wholeFrame(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images, MInt32 f,
                      ORTL_OFFSCREEN** io) {
  const MRESULT c = VELBROCopyImage_WUN(e->pResultImage, images->ppImages[f]);
  if (c) return c;
  const VELBRO_FACELIST& l = e->pFaceInfo->pFaceList[f];
  if (e->pReplaceInfo && e->pReplaceInfo->pReplaceFaceInfo && l.pFaces && l.lFaceNum > 0)
    e->pReplaceInfo->pReplaceFaceInfo[0].curFace = l.pFaces[0];
  *io = e->pResultImage;
  return 0;
}

VELBRO_ERR initResult(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images, ORTL_OFFSCREEN** io) {
  if (!e->bResultReady) {
    MRESULT c = VELBROCopyImage_WUN(e->pSmallResult, e->ppSmallImages[e->lRefIndex]);
    if (!c) c = VELBROCopyImage_WUN(e->pResultImage, images->ppImages[e->lRefIndex]);
    if (c) return c;
    e->bResultReady = 1;
  }
  *io = e->pResultImage;
  return 0;
}

// The region estimation makes every offered frame's table; one is built
// here only when that stage did not get to the frame.
VELBRO_ERR ensureTable(VELBRO_ENGINE* e, MInt32 f) {
  if (e->pLumTableReady[f]) return 0;
  if (!e->ppLumTables[f]) {
    e->ppLumTables[f] = static_cast<MUInt8*>(MMemAlloc(e->hMemContext, 256));
    if (!e->ppLumTables[f]) return VELBRO_ERR_NOMEM;
  }
  const MInt32 c = VELBRO_GetMatchTable(e->hMemContext, e->ppSmallImages[e->lRefIndex],
                                        e->ppSmallImages[f], e->ppLumTables[f]);
  if (c) return c;
  e->pLumTableReady[f] = 1;
  return 0;
}

// Blur, luminance correction, blend of frame f over *B and the refresh of
// the small copy; the mask is in the engine's mask buffer.
VELBRO_ERR blendInto(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images, MInt32 f, MRECT region,
                     MRECT* B) {
  MInt32 c = VELBRO_BoxBlur(e->hMemContext, nullptr, e->pMask, e->lSmallWidth, e->lSmallHeight, 1,
                            1);
  if (c) return c;
  c = VELBRO_LumTransformForRegion(e, region, f);
  if (c) return c;
  if (B->left >= B->right || B->top >= B->bottom) return 0;
  c = VELBRA_blend(e, e->pLineBuffer, images->ppImages[f], e->pResultImage, e->pLumDelta, e->pMask,
                   e->pBandWeight, e->lSmallWidth, e->lSmallHeight, B, e->ppLumTables[f],
                   e->lShift, f);
  if (c) return c;
  c = VELBRO_RefreshSmallResult(e, B);
  if (c) return c;
  return VELBRA_GetCropSize(e, f, B);
}

// The person's mask rectangle after its mask was built again while its
// earlier paste stays in the result: the rebuilt mask, made against a small
// result that already holds that paste, is smaller, and the rectangle must
// still cover everything the person's pastes changed, or a later restore
// leaves a strip of the old one.
void keepMaskRect(VELBRO_ENGINE* e, MInt32 q) {
  MRECT& r = e->pMaskRects[q];
  if (r.left < r.right && r.top < r.bottom)
    VELBRO_Union(&r, &e->rcMask);
  else
    r = e->rcMask;
}

// Everything VELBRO_GetResultImg may change, saved before it changes any of
// it: the result's pixels over the area the call can paint (the old paste's
// rectangle and the new region, widened to even lines and columns as the
// blend widens), the per-person records, the crop, and each mask-cache plane
// before its first write. A failing call puts it all back (the small result
// by resampling the restored pixels), so a retry gives what the call would
// have given without the failure.
class ResultUndo {
 public:
  explicit ResultUndo(VELBRO_ENGINE* e) : e_(e), ctx_(e->hMemContext) {}
  ResultUndo(const ResultUndo&) = delete;
  ResultUndo& operator=(const ResultUndo&) = delete;
  ~ResultUndo() { release(); }

  VELBRO_ERR save(MRECT area) {
    const MInt32 n = e_->lPersonNum, planes = (n + 7) / 8;
    area.left = std::max(area.left, 0) & ~1;
    area.top = std::max(area.top, 0) & ~1;
    area.right = std::min((area.right + 1) & ~1, e_->lRefWidth);
    area.bottom = std::min((area.bottom + 1) & ~1, e_->lRefHeight);
    area_ = area;
    crop_ = e_->rcCrop;
    const MInt64 bytes = MInt64(n) * (2 * sizeof(MInt32) + sizeof(MRECT)) +
                         MInt64(planes) * (sizeof(MUInt8*) + sizeof(MInt32));
    records_ = static_cast<MUInt8*>(MMemAlloc(ctx_, MUInt32(bytes)));
    if (!records_) return VELBRO_ERR_NOMEM;
    std::memset(records_, 0, size_t(bytes));
    pasted_ = reinterpret_cast<MInt32*>(records_);
    overlap_ = pasted_ + n;
    rects_ = reinterpret_cast<MRECT*>(overlap_ + n);
    planes_ = reinterpret_cast<MUInt8**>(rects_ + n);
    saved_ = reinterpret_cast<MInt32*>(planes_ + planes);
    std::memcpy(pasted_, e_->pPastedFrame, size_t(n) * sizeof(MInt32));
    std::memcpy(overlap_, e_->pOverlapRatio, size_t(n) * sizeof(MInt32));
    std::memcpy(rects_, e_->pMaskRects, size_t(n) * sizeof(MRECT));
    if (area.left < area.right && area.top < area.bottom) {
      const MRESULT c = VELBROCloneImageROI_WUN(&pixels_, e_->pResultImage, &area, ctx_);
      if (c) return c;
    }
    return 0;
  }

  // Before the first write to the cache plane that holds person q's mask.
  // A plane that does not exist yet holds no pasted person's mask: undoing
  // it is dropping it.
  VELBRO_ERR savePlane(MInt32 q) {
    const MInt32 k = q >> 3;
    if (saved_[k]) return 0;
    if (const MUInt8* plane = e_->ppMaskCache[k]) {
      const size_t n = size_t(e_->lSmallWidth) * size_t(e_->lSmallHeight);
      planes_[k] = static_cast<MUInt8*>(MMemAlloc(ctx_, MUInt32(n)));
      if (!planes_[k]) return VELBRO_ERR_NOMEM;
      std::memcpy(planes_[k], plane, n);
    }
    saved_[k] = 1;
    return 0;
  }

  VELBRO_ERR fail(VELBRO_ERR code) {
    if (pixels_) {
      VELBROCopyImageROI_WUN(e_->pResultImage, &area_, pixels_, nullptr);
      VELBRO_RefreshSmallResult(e_, &area_);
    }
    const MInt32 n = e_->lPersonNum;
    if (records_) {
      std::memcpy(e_->pPastedFrame, pasted_, size_t(n) * sizeof(MInt32));
      std::memcpy(e_->pOverlapRatio, overlap_, size_t(n) * sizeof(MInt32));
      std::memcpy(e_->pMaskRects, rects_, size_t(n) * sizeof(MRECT));
      for (MInt32 k = 0; k < (n + 7) / 8; ++k) {
        if (!saved_[k]) continue;
        MUInt8*& plane = e_->ppMaskCache[k];
        if (planes_[k]) {
          std::memcpy(plane, planes_[k], size_t(e_->lSmallWidth) * size_t(e_->lSmallHeight));
        } else if (plane) {
          MMemFree(ctx_, plane);
          plane = nullptr;
        }
      }
    }
    e_->rcCrop = crop_;
    return code;
  }

 private:
  void release() {
    if (records_)
      for (MInt32 k = 0; k < (e_->lPersonNum + 7) / 8; ++k)
        if (planes_[k]) MMemFree(ctx_, planes_[k]);
    VELBROFreeImage_WUN(&pixels_, ctx_);
    if (records_) MMemFree(ctx_, records_);
    records_ = nullptr;
  }

  VELBRO_ENGINE* e_;
  MMemContext ctx_;
  MRECT area_{}, crop_{};
  ORTL_OFFSCREEN* pixels_ = nullptr;
  MUInt8* records_ = nullptr;
  MInt32 *pasted_ = nullptr, *overlap_ = nullptr, *saved_ = nullptr;
  MRECT* rects_ = nullptr;
  MUInt8** planes_ = nullptr;
};

}  // namespace

void VELBRO_DarkEndLine(MUInt8* table, const MInt32 PF[11], const MInt32 PR[11]) {
  if (!(PR[1] > PF[1] && PF[1] < PF[2])) return;
  if (PF[2] > 3) {
    for (MInt32 x = PF[0]; x < PF[1]; ++x)
      table[x] = MUInt8(std::max<MInt32>(
          0, PR[1] + (PR[2] - PR[1]) * (PF[1] - x) / (PF[1] - PF[2])));
    return;
  }
  MInt32 j = 4;
  for (MInt32 k = 1; k <= 9; ++k)
    if (PF[k] >= 4) {
      j = k;
      break;
    }
  const MInt32 d1 = PF[j] - PF[j - 1], d2 = PF[j + 1] - PF[j];
  // Two points in one bin leave a segment without a slope: the other one's
  // slope serves; with neither, the steps before stand.
  if (d1 == 0 && d2 == 0) return;
  for (MInt32 x = PF[0]; x < PF[j]; ++x) {
    MInt32 v;
    if (d1 == 0)
      v = PR[j] + (x - PF[j]) * (PR[j + 1] - PR[j]) / d2;
    else if (d2 == 0)
      v = PR[j] + (x - PF[j]) * (PR[j] - PR[j - 1]) / d1;
    else
      v = PR[j] + (x - PF[j]) * (d1 * (PR[j + 1] - PR[j]) + d2 * (PR[j] - PR[j - 1])) /
                      (2 * d1 * d2);
    table[x] = MUInt8(std::max(0, std::min(v, 255)));
  }
}

void VELBRO_GetMatchTableY(MUInt8* table, const MInt32* hF, const MInt32* hR, MInt32 total,
                           MInt32 mode) {
  if (!table || !hF || !hR) return;
  MInt32 PF[11], PR[11];
  decilePoints(hF, total, PF);
  decilePoints(hR, total, PR);
  if (mode == 2 && PF[9] >= 254 && PR[10] >= 224) PR[10] = std::min(PR[9] + 1, 255);
  for (MInt32 x = 0; x < 256; ++x) table[x] = MUInt8(x);
  for (MInt32 i = 0; i < 10; ++i)
    if (PF[i + 1] > PF[i])
      for (MInt32 x = PF[i]; x < PF[i + 1]; ++x)
        table[x] = MUInt8(PR[i] + (x - PF[i]) * (PR[i + 1] - PR[i]) / (PF[i + 1] - PF[i]));
  for (MInt32 x = PF[10]; x < 256; ++x) table[x] = MUInt8(PR[10]);
  VELBRO_DarkEndLine(table, PF, PR);
  if (PR[9] < PF[9] && PF[8] < PF[9] && PF[9] < PF[10]) {
    const MInt32 e1 = PF[9] - PF[8], e2 = PF[10] - PF[9];
    const MInt32 S = e1 * (PR[10] - PR[9]) + e2 * (PR[9] - PR[8]);
    for (MInt32 x = PF[9]; x < PF[10]; ++x)
      table[x] = MUInt8(std::min(255, std::max(0, PR[9] + (x - PF[9]) * S / (2 * e1 * e2))));
  }
}

void VELBRO_GetHist(const ORTL_OFFSCREEN* image, MInt32* hist) {
  for (MInt32 i = 0; i < 256; ++i) hist[i] = 0;
  for (MInt32 y = 0; y < image->height; ++y) {
    const MUInt8* row = image->planes[0] + MInt64(y) * image->pitch[0];
    for (MInt32 x = 0; x < image->width; ++x) ++hist[row[x]];
  }
}

VELBRO_ERR VELBRO_MakeLumTable(VELBRO_ENGINE* e, MInt32 f) {
  if (!e || !e->ppSmallImages || !e->ppLumTables || !e->pLumTableReady || f < 0 ||
      f >= e->lFrameNum || !e->ppLumTables[f] || !e->ppSmallImages[f] ||
      !e->ppSmallImages[e->lRefIndex])
    return VELBRO_ERR_INVALID;
  const ORTL_OFFSCREEN* ref = e->ppSmallImages[e->lRefIndex];
  const ORTL_OFFSCREEN* frame = e->ppSmallImages[f];
  MInt32 h[512];
  MInt32 total = commonHist(e, f, ref, frame, h);
  if (total == 0) {
    // No mesh to pair the pixels by (or no pixel in common): the whole copies.
    VELBRO_GetHist(ref, h);
    VELBRO_GetHist(frame, h + 256);
    total = frame->width * frame->height;
  }
  VELBRO_GetMatchTableY(e->ppLumTables[f], h + 256, h, total, 0);
  e->pLumTableReady[f] = 1;
  return VELBRO_OK;
}

MInt32 VELBRO_GetMatchTable(MMemContext ctx, const ORTL_OFFSCREEN* reference,
                            const ORTL_OFFSCREEN* frame, MUInt8* table) {
  if (!reference || !frame || !table || !reference->planes[0] || !frame->planes[0])
    return VELBRO_ERR_INVALID;
  auto* h = static_cast<MInt32*>(MMemAlloc(ctx, 2048));
  if (!h) return VELBRO_ERR_NOMEM;
  VELBRO_GetHist(reference, h);
  VELBRO_GetHist(frame, h + 256);
  VELBRO_GetMatchTableY(table, h + 256, h, frame->width * frame->height, 0);
  MMemFree(ctx, h);
  return 0;
}

void VELBRA_CropSizeInit(VELBRO_ENGINE* e) {
  if (e) e->rcCrop = MRECT{0, 0, e->lRefWidth, e->lRefHeight};
}

MInt32 VELBRA_GetCropSize(VELBRO_ENGINE* e, MInt32 f, const MRECT* B) {
  if (!e || !B) return VELBRO_ERR_INVALID;
  if (!e->ppBlockOffsets) return VELBRO_ERR_NOPERSON;
  const VELBRO_BLOCKOFFSET* o = f >= 0 && f < e->lFrameNum ? e->ppBlockOffsets[f] : nullptr;
  if (!o || !o->pX || !o->pY || o->lGridWidth < 1 || o->lGridHeight < 1) return 0;
  const MInt32 W = e->lRefWidth, H = e->lRefHeight, gx = o->lGlobalX, gy = o->lGlobalY;
  const MInt32 sh = o->lMeshShift, gw = o->lGridWidth, gh = o->lGridHeight;
  MInt32 left = std::max(0, gx), right = W, top = std::max(0, gy), bottom = H;
  for (MInt32 r = 0; r < gh; ++r) {
    left = std::max(left, gx + (o->pX[r * gw] >> sh));
    const MInt32 xr = o->pX[r * gw + gw - 1] >> sh;
    if (xr < 0) right = std::min(right, W + gx + xr);
  }
  for (MInt32 c = 0; c < gw; ++c) {
    top = std::max(top, gy + (o->pY[c] >> sh));
    const MInt32 yb = o->pY[(gh - 1) * gw + c] >> sh;
    if (yb < 0) bottom = std::min(bottom, H + gy + yb);
  }
  left = (left + 1) & ~1, top = (top + 1) & ~1, right &= ~1, bottom &= ~1;
  MRECT& k = e->rcCrop;
  if (B->left < left) k.left = std::max(k.left, left);
  if (B->top < top) k.top = std::max(k.top, top);
  if (B->right > right) k.right = std::min(k.right, right);
  if (B->bottom > bottom) k.bottom = std::min(k.bottom, bottom);
  return 0;
}

MInt32 VELBRO_SetZeroByCrop(const VELBRO_ENGINE* e, ORTL_OFFSCREEN* image) {
  if (!e || !image || !image->planes[0]) return VELBRO_ERR_INVALID;
  const MUInt32 f = image->format;
  if (f != ORTL_PAF_I420 && f != ORTL_PAF_I422H && f != ORTL_PAF_NV12 && f != ORTL_PAF_NV21)
    return 0;
  const MRECT& k = e->rcCrop;
  for (MInt32 y = 0; y < image->height; ++y) {
    MUInt8* row = image->planes[0] + MInt64(y) * image->pitch[0];
    for (MInt32 x = 0; x < image->width; ++x)
      if (y < k.top || y >= k.bottom || x < k.left || x >= k.right) row[x] = 0;
  }
  return 0;
}

MInt32 VELBRO_RefreshSmallResult(VELBRO_ENGINE* e, const MRECT* B) {
  if (!e || !B || !e->pSmallResult || !e->pResultImage) return VELBRO_ERR_INVALID;
  const MInt32 N = ratioOf(e), step = 2 * N;
  const MInt32 wMax = e->lRefWidth / step * step, hMax = e->lRefHeight / step * step;
  const MInt32 l = std::max(0, B->left) / step * step, t = std::max(0, B->top) / step * step;
  const MInt32 r = std::min(wMax, (B->right + step - 1) / step * step);
  const MInt32 b = std::min(hMax, (B->bottom + step - 1) / step * step);
  if (r <= l || b <= t) return 0;
  const MRECT full{l, t, r - 1, b - 1};
  MRECT small{l / N, t / N, r / N, b / N};
  return VELBRO_ScaleCropImage(e->hMemContext, e->pResultImage, e->pSmallResult, &full, &small, N,
                               0);
}

VELBRO_ERR VELBRO_GetResultImages(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images,
                                  const VELBRO_FRAMEFACES*, const MInt32* persons,
                                  const MInt32* frames, MInt32 count, ORTL_OFFSCREEN** io) {
  VELBRO_ERR c = prepare(e, images, io);
  if (c) return c;
  if (count < 0 || (count > 0 && (!persons || !frames))) return VELBRO_ERR_INVALID;
  for (MInt32 i = 0; i < count; ++i)
    if (!indexesFit(e, images, persons[i], frames[i])) return VELBRO_ERR_INVALID;
  if (count == 1 && e->lPersonNum == 1) return wholeFrame(e, images, frames[0], io);
  c = initResult(e, images, io);
  if (c) return c;
  VELBRA_CropSizeInit(e);
  for (MInt32 i = 0; i < count; ++i) {
    const MInt32 p = persons[i], f = frames[i];
    if (f == e->lRefIndex) continue;
    const MRECT R = e->pRegionRects[regionIndex(e, f, p)];
    c = ensureTable(e, f);
    if (c) return c;
    if (e->pPastedFrame[p] != f) {
      const MInt32 g = e->pPastedFrame[p];
      c = VELBRO_GetMask(e, nullptr, nullptr, R, p, f);
      if (!c) c = VELBRO_SetFaceMaskToBuffer(e, p);
      if (c) return c;
      // Pasted over an earlier paste of the person, which stays beneath.
      if (g >= 0 && g != e->lRefIndex)
        keepMaskRect(e, p);
      else
        e->pMaskRects[p] = e->rcMask;
      e->pPastedFrame[p] = f;
    } else {
      c = VELBRO_GetFaceMaskFromBuffer(e, p);
      if (c) return c;
    }
    MRECT B = fullMaskRect(e, e->pMaskRects[p], R);
    c = blendInto(e, images, f, R, &B);
    if (c) {
      // Nothing of this paste may count as done: the same request rebuilds.
      e->pPastedFrame[p] = -1;
      return c;
    }
  }
  return 0;
}

VELBRO_ERR VELBRO_GetResultImg(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images,
                               const VELBRO_FRAMEFACES*, MInt32 p, MInt32 f,
                               ORTL_OFFSCREEN** io) {
  VELBRO_ERR c = prepare(e, images, io);
  if (c) return c;
  if (!indexesFit(e, images, p, f)) return VELBRO_ERR_INVALID;
  if (e->lPersonNum == 1) return wholeFrame(e, images, f, io);
  c = initResult(e, images, io);
  if (c) return c;
  const MInt32 g = e->pPastedFrame[p], ref = e->lRefIndex;
  if (g == f) return 0;
  MRECT R = e->pRegionRects[regionIndex(e, f, p)];
  if (f == ref) {
    if (g < 0) return 0;
    R = e->pRegionRects[regionIndex(e, g, p)];
  }
  MRECT M{};
  const bool restored = g >= 0 && g != ref;
  // The whole rectangle, not only its part in the region of g: after a
  // batch paste over an earlier one it also covers the earlier frame's.
  if (restored) VELBRO_ScaleUpRect(e, &M, &e->pMaskRects[p], ratioOf(e));
  const bool restoreArea = M.left < M.right && M.top < M.bottom;
  // The luminance tables stay whatever comes of the call: made first.
  if (f != ref) c = ensureTable(e, f);
  for (MInt32 q = 0; !c && q < e->lPersonNum; ++q)
    if (e->pPastedFrame[q] >= 0 && e->pPastedFrame[q] != ref) c = ensureTable(e, e->pPastedFrame[q]);
  if (c) return c;
  // The call paints inside the old paste's rectangle and the new region.
  ResultUndo undo(e);
  MRECT area = R;
  if (restoreArea) VELBRO_Union(&area, &M);
  c = undo.save(area);
  if (c) return undo.fail(c);
  if (restoreArea) {
    c = VELBROCopyImageROIOddRect_WUN(e->pResultImage, &M, images->ppImages[ref], &M);
    if (!c) c = VELBRO_RefreshSmallResult(e, &M);
    if (c) return undo.fail(c);
  }
  // The old paste is gone: until the new one is in, the person shows the
  // reference.
  if (restored) e->pPastedFrame[p] = -1;
  c = undo.savePlane(p);
  if (!c) c = VELBRO_GetMask(e, nullptr, nullptr, R, p, f);
  if (!c) c = VELBRO_SetFaceMaskToBuffer(e, p);
  if (c) return undo.fail(c);
  MRECT N = fullMaskRect(e, e->rcMask, R);
  if (restored) {
    if (N.left >= N.right || N.top >= N.bottom)
      N = M;
    else if (restoreArea)
      VELBRO_Union(&N, &M);
  }
  e->pMaskRects[p] = e->rcMask;
  e->pPastedFrame[p] = f;
  for (MInt32 q = 0; q < e->lPersonNum; ++q) {
    const MInt32 h = e->pPastedFrame[q];
    if (h < 0 || h == ref) continue;
    const MRECT Rq = e->pRegionRects[regionIndex(e, h, q)];
    const MRECT Mq = fullMaskRect(e, e->pMaskRects[q], Rq);
    if (!crossing(Mq, N)) continue;
    c = VELBRO_GetFaceMaskFromBuffer(e, q);
    if (!c && q > p && VELBRO_IsIntersectFace(e, q)) {
      c = undo.savePlane(q);
      if (!c) c = VELBRO_GetMask(e, nullptr, nullptr, Rq, q, h);
      if (!c) c = VELBRO_SetFaceMaskToBuffer(e, q);
      if (!c) keepMaskRect(e, q);
    }
    MRECT B = N;
    if (!c) c = blendInto(e, images, h, Rq, &B);
    if (c) return undo.fail(c);
  }
  e->pPastedFrame[p] = f;
  return 0;
}
