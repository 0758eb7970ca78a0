// Face rating. Faces cross from the engine's exclusive rectangles to the
// detectors' inclusive ones here: each is clipped to the frame, and a face a
// detector would refuse (which would refuse the whole frame) is left out and
// rated 0, so one bad face never spoils the others. The result record is
// cleared before each call and read only for the faces given. Sharpness
// reads only pixels and chroma samples the frame has, with 64-bit sums.
#include "engine/FaceSkin.h"


#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/BurstCapture.h"
#include "smileblink/blink.h"
#include "smileblink/smile.h"

namespace {

enum class Rating { Blink, Smile };

const VELBRO_FACELIST* listOf(const VELBRO_FRAMEFACES* faces, MInt32 frame) {
  if (!faces || !faces->pFaceList || frame < 0 || frame >= faces->lFrameNum) return nullptr;
  const VELBRO_FACELIST* l = &faces->pFaceList[frame];
  return l->pFaces && l->lFaceNum > 0 ? l : nullptr;
}

const ORTL_OFFSCREEN* imageOf(const VELBRO_IMAGELIST* images, MInt32 frame) {
  if (!images || !images->ppImages || frame < 0 || frame >= images->lImageNum) return nullptr;
  return images->ppImages[frame];
}

void setRating(VELBRO_FACE* f, Rating which, MInt32 v) {
  (which == Rating::Blink ? f->eyes : f->smile) = v;
}

// Runs one detector over one frame's faces, at most DUSKA_MAX_FACES a call.
VELBRO_ERR rateFrame(VELBRO_ENGINE* e, void* handle, Rating which, const ORTL_OFFSCREEN* image,
                     const VELBRO_FACELIST* list) {
  const MInt32 n = list->lFaceNum;
  const MMemContext ctx = e->hMemContext;
  auto* rects = static_cast<MRECT*>(MMemAlloc(ctx, MUInt32(sizeof(MRECT) * DUSKA_MAX_FACES)));
  auto* orient = static_cast<MInt32*>(MMemAlloc(ctx, MUInt32(sizeof(MInt32) * DUSKA_MAX_FACES)));
  auto* index = static_cast<MInt32*>(MMemAlloc(ctx, MUInt32(sizeof(MInt32) * DUSKA_MAX_FACES)));
  if (!rects || !orient || !index) {
    if (rects) MMemFree(ctx, rects);
    if (orient) MMemFree(ctx, orient);
    if (index) MMemFree(ctx, index);
    return VELBRO_ERR_NOMEM;
  }
  MInt32 i = 0;
  while (i < n) {
    MInt32 count = 0;
    for (; i < n && count < DUSKA_MAX_FACES; ++i) {
      VELBRO_FACE* f = &list->pFaces[i];
      setRating(f, which, 0);
      if (!VELBRO_FaceToDetectorRect(f, image->width, image->height, &rects[count])) continue;
      orient[count] = f->orient;
      index[count] = i;
      ++count;
    }
    if (count == 0) continue;
    DUSKA_FACEINPUT input{rects, orient, count};
    DUSKA_DETECTRESULT result{nullptr, nullptr, 0, 0};
    if (which == Rating::Blink)
      WEPA_BlinkDetect(static_cast<WEPA_ENGINE*>(handle), image, &input, &result, nullptr, nullptr);
    else
      RIVU_SmileDetect_STATICIMG(static_cast<RIVU_ENGINE*>(handle), image, &input, &result, nullptr,
                                 nullptr);
    if (result.found < 1 || !result.values) continue;
    const MInt32 got = std::min(count, result.count);
    for (MInt32 k = 0; k < got; ++k) {
      const MInt32 v = result.values[k];
      setRating(&list->pFaces[index[k]], which, v == -1 ? 0 : v);
    }
  }
  MMemFree(ctx, index);
  MMemFree(ctx, orient);
  MMemFree(ctx, rects);
  return VELBRO_OK;
}

VELBRO_ERR rateAll(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images, VELBRO_FRAMEFACES* faces,
                   Rating which) {
  const MMemContext ctx = e->hMemContext;
  void* handle = nullptr;
  if (which == Rating::Blink) {
    WEPA_ENGINE* h = nullptr;
    WEPA_InitBlinkEngine(ctx, &h);
    handle = h;
  } else {
    RIVU_ENGINE* h = nullptr;
    const RIVU_InitParam param{12, 1, 1};
    RIVU_InitSmileEngine(ctx, &h, &param);
    handle = h;
  }
  VELBRO_ERR r = VELBRO_OK;
  const MInt32 frames = faces ? faces->lFrameNum : 0;
  for (MInt32 k = 0; k < frames && r == VELBRO_OK; ++k) {
    const VELBRO_FACELIST* list = listOf(faces, k);
    const ORTL_OFFSCREEN* image = imageOf(images, k);
    // An absent frame counts as a frame without faces.
    if (!list || !image) continue;
    if (handle) {
      r = rateFrame(e, handle, which, image, list);
    } else {
      // A detector that could not be made finds nothing.
      for (MInt32 i = 0; i < list->lFaceNum; ++i) setRating(&list->pFaces[i], which, 0);
    }
    if (r == VELBRO_OK) VELBRO_AddStep(e, 1);
  }
  if (handle) {
    if (which == Rating::Blink)
      WEPA_UninitBlinkEngine(static_cast<WEPA_ENGINE*>(handle));
    else
      RIVU_UninitSmileEngine(static_cast<RIVU_ENGINE*>(handle));
  }
  return r;
}

bool planarChroma(MUInt32 f) { return f == ORTL_PAF_I420 || f == ORTL_PAF_I422H; }
bool semiPlanar(MUInt32 f) { return f == ORTL_PAF_NV12 || f == ORTL_PAF_NV21; }

// The chroma pair of pixel (x, y); the column is bounded by the plane's
// sample count, which is ceil(width / 2) for an odd width.
void chromaAt(const ORTL_OFFSCREEN* im, MInt32 x, MInt32 y, MInt32* c1, MInt32* c2) {
  const MInt32 cw = (im->width + 1) / 2;
  const MInt32 cx = std::min(x / 2, cw - 1);
  if (planarChroma(im->format)) {
    const MInt32 cy = im->format == ORTL_PAF_I420 ? y / 2 : y;
    *c1 = im->planes[1][MInt64(cy) * im->pitch[1] + cx];
    *c2 = im->planes[2][MInt64(cy) * im->pitch[2] + cx];
  } else {
    const MUInt8* row = im->planes[1] + MInt64(y / 2) * im->pitch[1];
    *c1 = row[2 * cx];
    *c2 = row[2 * cx + 1];
  }
}

MInt32 roundedMean(MInt64 sum, MInt64 n) { return MInt32((n + 2 * sum) / (2 * n)); }

}  // namespace

MInt32 VELBRO_FaceToDetectorRect(const VELBRO_FACE* f, MInt32 width, MInt32 height, MRECT* out) {
  if (!f || !out || f->orient < 1 || f->orient > 12 || width < 1 || height < 1) return 0;
  const MInt32 l = std::max(f->left, 0), t = std::max(f->top, 0);
  const MInt32 r = std::min(f->right - 1, width - 1), b = std::min(f->bottom - 1, height - 1);
  if (l >= r || t >= b) return 0;
  *out = MRECT{l, t, r, b};
  return 1;
}

VELBRO_ERR VELBRO_SmileAndBlinkDetect(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images,
                                      VELBRO_FRAMEFACES* faces) {
  if (!e) return VELBRO_ERR_INVALID;
  if (!e->bBlinkDone) {
    if (VELBRO_ERR r = rateAll(e, images, faces, Rating::Blink)) return r;
    e->bBlinkDone = 1;
  }
  if (!e->bSmileDone) {
    if (VELBRO_ERR r = rateAll(e, images, faces, Rating::Smile)) return r;
    e->bSmileDone = 1;
  }
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_SkinAverage(const ORTL_OFFSCREEN* im, MInt32 left, MInt32 top, MInt32 right,
                              MInt32 bottom, MInt32* meanY, MInt32* meanU, MInt32* meanV) {
  if (meanY) *meanY = 0;
  if (meanU) *meanU = 0;
  if (meanV) *meanV = 0;
  if (!im || !(planarChroma(im->format) || semiPlanar(im->format)) || right <= left) return 0;
  MInt64 n = 0, sy = 0, su = 0, sv = 0;
  for (MInt32 y = top; y < bottom; y += 2)
    for (MInt32 x = left; x < right; x += 2) {
      MInt32 c1, c2;
      chromaAt(im, x, y, &c1, &c2);
      sy += im->planes[0][MInt64(y) * im->pitch[0] + x];
      su += c1;
      sv += c2;
      ++n;
    }
  if (n == 0) return 0;
  if (meanY) *meanY = roundedMean(sy, n);
  if (meanU) *meanU = roundedMean(su, n);
  if (meanV) *meanV = roundedMean(sv, n);
  return 0;
}

MInt32 VELBRO_SkinBlurMerics(const ORTL_OFFSCREEN* im, MUInt8* mask, MInt32 left, MInt32 top,
                             MInt32 right, MInt32 bottom, MInt32 mY, MInt32 mU, MInt32 mV) {
  if (!im || !mask || right <= left || bottom <= top) return 0;
  const bool planar = planarChroma(im->format);
  if (!planar && !semiPlanar(im->format)) return 0;
  const MInt32 stride = right - left + 1;
  auto Y = [&](MInt32 x, MInt32 y) { return MInt32(im->planes[0][MInt64(y) * im->pitch[0] + x]); };
  for (MInt32 y = top; y < bottom; ++y)
    for (MInt32 x = left; x < right; ++x) {
      MInt32 c1, c2;
      chromaAt(im, x, y, &c1, &c2);
      const MInt32 du = c1 - mU, dv = c2 - mV;
      // Planar frames test only the upper chroma bound.
      const bool chroma = planar ? (du <= 7 && dv <= 7) : (std::abs(du) <= 7 && std::abs(dv) <= 7);
      mask[MInt64(y - top) * stride + (x - left)] =
          std::abs(Y(x, y) - mY) <= 31 && chroma ? 255 : 0;
    }
  auto skin = [&](MInt32 x, MInt32 y) { return mask[MInt64(y - top) * stride + (x - left)] != 0; };
  MInt64 sum = 0, count = 0;
  for (MInt32 y = top + 1; y + 1 < bottom; y += 2)
    for (MInt32 x = left + 1; x + 1 < right; x += 2) {
      if (!skin(x - 1, y) || !skin(x + 1, y) || !skin(x, y - 1) || !skin(x, y + 1)) continue;
      const MInt64 dx = Y(x - 1, y) - Y(x + 1, y), dy = Y(x, y - 1) - Y(x, y + 1);
      sum += dx * dx + dy * dy;
      ++count;
    }
  if (count == 0) return 0;
  return MInt32(std::min<MInt64>((count + 2 * sum) / (2 * count), 10000));
}

VELBRO_ERR VELBRO_GetFaceBlurInfo(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images,
                                  VELBRO_FRAMEFACES* faces) {
  if (!e || !images || !images->ppImages || images->lImageNum < 1 || !images->ppImages[0])
    return VELBRO_ERR_INVALID;
  if (e->bSharpnessDone) return VELBRO_OK;
  const MMemContext ctx = e->hMemContext;
  const MInt32 frames = faces ? faces->lFrameNum : 0;
  for (MInt32 k = 0; k < frames; ++k) {
    const VELBRO_FACELIST* list = listOf(faces, k);
    const ORTL_OFFSCREEN* im = imageOf(images, k);
    for (MInt32 i = 0; list && im && i < list->lFaceNum; ++i) {
      VELBRO_FACE* f = &list->pFaces[i];
      // Only the part of the face inside the frame is read.
      const MInt32 l = std::max(f->left, 0), t = std::max(f->top, 0);
      const MInt32 r = std::min(f->right, im->width), b = std::min(f->bottom, im->height);
      if (r - l < 1 || b - t < 1) continue;
      const MInt64 bytes = MInt64(r - l + 1) * (b - t);
      auto* mask = bytes < MInt64(UINT32_MAX) - 64
                       ? static_cast<MUInt8*>(MMemAlloc(ctx, MUInt32(bytes)))
                       : nullptr;
      if (!mask) return VELBRO_ERR_NOMEM;
      const MInt32 L = (3 * l + r) >> 2, T = (3 * t + b) >> 2;
      const MInt32 R = (3 * r + l) >> 2, B = (3 * b + t) >> 2;
      MInt32 my, mu, mv;
      VELBRO_SkinAverage(im, L, T, R, B, &my, &mu, &mv);
      const MInt32 v = VELBRO_SkinBlurMerics(im, mask, l, t, r, b, my, mu, mv);
      f->tag += MUInt32(v);
      MMemFree(ctx, mask);
    }
    VELBRO_AddStep(e, 1);
  }
  e->bSharpnessDone = 1;
  return VELBRO_OK;
}
