// Face geometry of the mask code. Full-resolution face rectangles and small
// boxes meet here; areas that can reach frame size are multiplied in 64 bits.
// Region labels are 16-bit so that a crop of hundreds of regions never has to
// reuse one; the grower refuses label 0, whose pixels it could not mark.
#include "engine/FaceRect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

void VELBRO_MoveRect(MRECT* r, MInt32 dx, MInt32 dy) {
  if (!r) return;
  r->left += dx, r->right += dx, r->top += dy, r->bottom += dy;
}

void VELBRO_Union(MRECT* a, const MRECT* b) {
  if (!a || !b) return;
  a->left = std::min(a->left, b->left), a->top = std::min(a->top, b->top);
  a->right = std::max(a->right, b->right), a->bottom = std::max(a->bottom, b->bottom);
}

void VELBRO_Intersection(MRECT* a, const MRECT* b) {
  if (!a || !b) return;
  a->left = std::max(a->left, b->left), a->top = std::max(a->top, b->top);
  a->right = std::min(a->right, b->right), a->bottom = std::min(a->bottom, b->bottom);
}

MInt32 VELBRO_GetArea(const MRECT* r) {
  if (!r || r->right < r->left || r->bottom < r->top) return 0;
  return (r->right - r->left) * (r->bottom - r->top);
}

namespace {

MInt64 area64(const MRECT& r) {
  if (r.right < r.left || r.bottom < r.top) return 0;
  return MInt64(r.right - r.left) * (r.bottom - r.top);
}

const VELBRO_FACE* faceOf(const VELBRO_ENGINE* e, MInt32 frame, MInt32 person) {
  if (!e->pFaceInfo || !e->pFaceInfo->pFaceList || frame < 0 || frame >= e->pFaceInfo->lFrameNum)
    return nullptr;
  const VELBRO_FACELIST& l = e->pFaceInfo->pFaceList[frame];
  if (!l.pFaces || person < 0 || person >= l.lFaceNum) return nullptr;
  return &l.pFaces[person];
}

MRECT rectOf(const VELBRO_FACE* f) { return MRECT{f->left, f->top, f->right, f->bottom}; }

void globalOffset(const VELBRO_ENGINE* e, MInt32 frame, MInt32* dx, MInt32* dy) {
  *dx = *dy = 0;
  if (frame == e->lRefIndex || !e->ppBlockOffsets || frame < 0 || frame >= e->lFrameNum) return;
  if (const VELBRO_BLOCKOFFSET* b = e->ppBlockOffsets[frame]) *dx = b->lGlobalX, *dy = b->lGlobalY;
}

struct Centre {
  MInt32 cx, cy, w, h;
  explicit Centre(const MRECT& r)
      : cx((r.left + r.right + 1) >> 1), cy((r.top + r.bottom + 1) >> 1),
        w(r.right - r.left), h(r.bottom - r.top) {}
};

// Inclusive window clipped to the map; false when nothing is left.
bool clipWindow(MInt32 W, MInt32 H, MInt32* x0, MInt32* x1, MInt32* y0, MInt32* y1) {
  *x0 = std::max(*x0, 0), *y0 = std::max(*y0, 0);
  *x1 = std::min(*x1, W - 1), *y1 = std::min(*y1, H - 1);
  return *x0 <= *x1 && *y0 <= *y1;
}

}  // namespace

void VELBRO_ShrinkRect(MRECT* r, MInt32 d) {
  if (!r) return;
  r->left += d, r->top += d, r->right -= d, r->bottom -= d;
}

void VELBRO_ScaleRect(const VELBRO_ENGINE* e, const MRECT* src, MRECT* dst, MInt32 ratio) {
  if (!e || !src || !dst || ratio == 0) return;
  const MRECT s = *src;
  dst->left = s.left / ratio;
  dst->top = s.top / ratio;
  dst->right = std::min(s.right / ratio, e->lSmallWidth);
  dst->bottom = std::min(s.bottom / ratio, e->lSmallHeight);
}

void VELBRO_ScaleUpRect(const VELBRO_ENGINE* e, MRECT* dst, const MRECT* src, MInt32 ratio) {
  if (!e || !src || !dst) return;
  const MRECT s = *src;
  dst->left = s.left * ratio;
  dst->top = s.top * ratio;
  dst->right = std::min(s.right * ratio, e->lRefWidth);
  dst->bottom = std::min(s.bottom * ratio, e->lRefHeight);
}

void VELBRO_IsCrossedDirect(MRECT a, MRECT b, MInt32 margin, MInt32 direction, MInt32* out) {
  if (!out) return;
  if (direction == 0)
    *out = std::max(a.right, b.right) - std::min(a.left, b.left) <
                   (a.right - a.left) + (b.right - b.left) + margin
               ? 1
               : 0;
  else
    *out = std::max(a.bottom, b.bottom) - std::min(a.top, b.top) <
                   (a.bottom - a.top) + (b.bottom - b.top) + margin
               ? 1
               : 0;
}

void VELBRO_IsCrossed(MRECT* out, MRECT a, MRECT b, MInt32 margin, MInt32* crossed) {
  MInt32 cols = 0, rows = 0;
  VELBRO_IsCrossedDirect(a, b, margin, 0, &cols);
  VELBRO_IsCrossedDirect(a, b, margin, 1, &rows);
  const MInt32 c = cols && rows ? 1 : 0;
  if (crossed) *crossed = c;
  if (!out) return;
  *out = b;
  if (c) VELBRO_Union(out, &a);
}

MInt32 VELBRO_GetAllFaceRect(VELBRO_ENGINE* e, MInt32 dx, MInt32 dy, MRECT* out, MInt32 frame,
                             MInt32* overlap) {
  if (!e || !out || !e->pFaceInfo || !e->pFaceInfo->pFaceList) return VELBRO_ERR_INVALID;
  if (!overlap) overlap = e->pOverlapRatio;
  const MInt32 ref = e->lRefIndex;
  if (ref < 0 || ref >= e->pFaceInfo->lFrameNum) return VELBRO_ERR_INVALID;
  const MInt32 persons = e->pFaceInfo->pFaceList[ref].lFaceNum;
  const MRECT image{0, 0, e->lRefWidth - 1, e->lRefHeight - 1};
  for (MInt32 i = 0; i < persons; ++i) {
    const VELBRO_FACE* rf = faceOf(e, ref, i);
    if (!rf) return VELBRO_ERR_INVALID;
    MRECT A = rectOf(rf);
    const MInt32 q = e->pPastedFrame ? e->pPastedFrame[i] : -1;
    if (q >= 0 && q != ref) {
      if (const VELBRO_FACE* qf = faceOf(e, q, i)) {
        MInt32 gx, gy;
        globalOffset(e, q, &gx, &gy);
        A = rectOf(qf);
        VELBRO_MoveRect(&A, gx, gy);
      }
    }
    const VELBRO_FACE* ff = faceOf(e, frame, i);
    MRECT B = ff ? rectOf(ff) : rectOf(rf);
    if (ff) VELBRO_MoveRect(&B, dx, dy);
    MRECT I = A, U = A;
    VELBRO_Intersection(&I, &B);
    VELBRO_Union(&U, &B);
    VELBRO_Intersection(&U, &image);
    // Face areas reach frame size: 1024 times them needs 64 bits.
    const MInt64 au = area64(U);
    if (overlap) overlap[i] = au <= 0 ? 128 : MInt32(std::max<MInt64>(128, area64(I) * 1024 / au));
    VELBRO_ScaleRect(e, &U, &out[i], e->lSmallRatio > 0 ? e->lSmallRatio : 1);
  }
  return VELBRO_OK;
}

MInt32 VELBRO_RectOverlapDistance(MRECT a, MRECT b) {
  const Centre A(a), B(b);
  const MInt32 adx = std::abs(B.cx - A.cx), ady = std::abs(B.cy - A.cy);
  if (2 * adx >= A.w + B.w || 2 * ady >= A.h + B.h) return 0;
  const MInt32 o = (std::min(A.h + B.h - 2 * ady, A.w + B.w - 2 * adx) + 1) >> 1;
  const MInt32 m = std::min({A.h, A.w, B.w, B.h});
  return 4 * o <= m ? o : m / 4;
}

MInt32 VELBRO_RectDistance(MRECT face, MRECT region, MInt32 o) {
  const Centre A(face), B(region);
  const MInt32 dx = std::abs(B.cx - A.cx), dy = std::abs(B.cy - A.cy);
  const MInt32 sw = A.w + B.w, sh = A.h + B.h;
  if (2 * dx < sw && 2 * dy < sh) return 0;
  const MInt32 ex = 2 * dx > sw ? dx - ((sw + 1) >> 1) : 0;
  const MInt32 ey = sh < 2 * dy ? dy - ((sh + 1) >> 1) : 0;
  return (o == 1 || o == 4) ? ey + 2 * ex : ex + 2 * ey;
}

MInt32 VELBRO_NearestFaceIndex(const VELBRO_ENGINE* e, MRECT region, const MRECT* faces,
                               const MUInt16* labels, MInt32 pitch, MUInt16 label, MInt32* nearest,
                               MInt32* count, MInt32 person) {
  if (!e || !faces || !labels || !nearest || !count) return VELBRO_ERR_INVALID;
  MInt32 best = 65536, near = person, hits = 0, own = 0, otherBest = 0, otherIndex = -1;
  const VELBRO_FACELIST* first =
      e->pFaceInfo && e->pFaceInfo->pFaceList ? &e->pFaceInfo->pFaceList[0] : nullptr;
  const MRECT small{0, 0, e->lSmallWidth, e->lSmallHeight};
  for (MInt32 i = 0; i < e->lPersonNum; ++i) {
    const MInt32 o = first && first->pFaces && i < first->lFaceNum ? first->pFaces[i].orient : 0;
    const MInt32 d = VELBRO_RectDistance(faces[i], region, o);
    if (d < best) best = d, near = i;
    if (d != 0) continue;
    MRECT box = faces[i];
    VELBRO_Intersection(&box, &small);
    const MInt32 c = VELBRO_AndMask(box, labels, pitch, label);
    if (c > 0) ++hits;
    if (i == person) {
      own = c;
      near = person;
    } else if (c > otherBest) {
      otherBest = c;
      otherIndex = i;
    }
  }
  if (own == 0 && otherIndex >= 0) near = otherIndex;
  *nearest = near;
  *count = hits;
  return 0;
}

MInt32 VELBRO_MaskIsUponHead(const MRECT* r, const MRECT* f, MInt32 o) {
  if (!r || !f) return 0;
  switch (o) {
    case 1: return r->bottom < (f->top + f->bottom) / 2 ? 1 : 0;
    case 4: return r->top > (f->top + f->bottom) / 2 ? 1 : 0;
    case 2: return r->right < (f->left + f->right) / 2 ? 1 : 0;
    case 3: return r->left > (f->left + f->right) / 2 ? 1 : 0;
    default: return 0;
  }
}

MInt32 VELBRO_SegRegionGrowLabel(MMemContext ctx, VELBRO_MEMBLOCK* block, const MUInt8* source,
                                 MInt32 W, MInt32 H, MInt32 pitch, MUInt16* labels, MUInt16 label,
                                 MInt32 sx, MInt32 sy, MInt32 connectivity, MInt32 threshold,
                                 MInt32* left, MInt32* right, MInt32* top, MInt32* bottom,
                                 MInt32 mode, MInt32* area) {
  if (!source || !labels || (connectivity != 4 && connectivity != 8)) return 0;
  // Label 0 would leave the pixels unmarked and queue them again and again.
  if (label == 0 || W < 1 || H < 1 || W > 32767 || H > 32767 || sx < 0 || sy < 0 || sx >= W ||
      sy >= H)
    return VELBRO_ERR_INVALID;
  const MInt64 slots = MInt64(W) * H + 1;
  VELBRO_Scratch qs;
  auto* qx = static_cast<MInt16*>(VELBRO_ScratchTake(&qs, ctx, block, slots * 4));
  if (!qx) return VELBRO_ERR_NOMEM;
  MInt16* qy = qx + slots;
  MInt64 head = 0, tail = 0;
  qx[tail] = MInt16(sx), qy[tail] = MInt16(sy), ++tail;
  labels[MInt64(sy) * W + sx] = label;
  MInt32 l = sx, r = sx, t = sy, b = sy;
  MInt32 n = 1;
  static const MInt32 kN[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
  const bool grows = mode >= 0 && mode <= 2;
  while (grows && head < tail) {
    const MInt32 x = qx[head], y = qy[head];
    ++head;
    for (MInt32 k = 0; k < connectivity; ++k) {
      const MInt32 nx = x + kN[k][0], ny = y + kN[k][1];
      if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
      MUInt16& cell = labels[MInt64(ny) * W + nx];
      if (cell != 0) continue;
      const MInt32 v = source[MInt64(ny) * pitch + nx];
      const bool ok = mode == 0 ? v >= threshold : mode == 1 ? v <= threshold : v == threshold;
      if (!ok) continue;
      cell = label;
      qx[tail] = MInt16(nx), qy[tail] = MInt16(ny), ++tail;
      l = std::min(l, nx), r = std::max(r, nx), t = std::min(t, ny), b = std::max(b, ny);
      ++n;
    }
  }
  VELBRO_ScratchGive(&qs);
  if (left) *left = l;
  if (right) *right = r;
  if (top) *top = t;
  if (bottom) *bottom = b;
  if (area) *area = grows ? n : 0;
  return 0;
}

MInt32 VELBRO_SetRegionGrowLabel(const VELBRO_ENGINE*, MUInt8* dst, MInt32 W, MInt32 H, MInt32 pitch,
                                 MUInt8 value, const MUInt16* labels, MUInt16 label, MInt32 x0,
                                 MInt32 x1, MInt32 y0, MInt32 y1) {
  if (!dst || !labels) return VELBRO_ERR_INVALID;
  if (!clipWindow(W, H, &x0, &x1, &y0, &y1)) return 0;
  for (MInt32 y = y0; y <= y1; ++y)
    for (MInt32 x = x0; x <= x1; ++x)
      if (labels[MInt64(y) * W + x] == label) dst[MInt64(y) * pitch + x] = value;
  return 0;
}

MInt32 VELBRO_SetRegionGrowLabelTag(const VELBRO_ENGINE*, MUInt8* mask, MInt32 W, MInt32 H, MInt32,
                                    MUInt16* labels, MUInt16 label, MInt32 x0, MInt32 x1, MInt32 y0,
                                    MInt32 y1) {
  if (!mask || !labels) return VELBRO_ERR_INVALID;
  if (!clipWindow(W, H, &x0, &x1, &y0, &y1)) return 0;
  for (MInt32 y = y0; y <= y1; ++y)
    for (MInt32 x = x0; x <= x1; ++x)
      if (labels[MInt64(y) * W + x] == label) labels[MInt64(y) * W + x] = 0;
  return 0;
}

MInt32 VELBRO_RegionInMask(const MUInt8* mask, MInt32 W, MInt32 H, MInt32 pitch,
                           const MUInt16* labels, MUInt16 label, MInt32 x0, MInt32 x1, MInt32 y0,
                           MInt32 y1) {
  if (!mask || !labels) return 2;
  if (!clipWindow(W, H, &x0, &x1, &y0, &y1)) return 0;
  MInt32 n = 0;
  for (MInt32 y = y0; y <= y1; ++y)
    for (MInt32 x = x0; x <= x1; ++x)
      n += labels[MInt64(y) * W + x] == label && mask[MInt64(y) * pitch + x] != 255;
  return n;
}

MInt32 VELBRO_RegionToZero(MUInt8* mask, MInt32 W, MInt32 H, MInt32 pitch, const MUInt16* labels,
                           MUInt16 label, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1) {
  return VELBRO_SetRegionGrowLabel(nullptr, mask, W, H, pitch, 0, labels, label, x0, x1, y0, y1);
}

MInt32 VELBRO_AndMask(MRECT r, const MUInt8* map, MInt32 pitch, MInt32 value) {
  if (!map) return 0;
  MInt32 n = 0;
  for (MInt32 y = r.top; y < r.bottom; ++y)
    for (MInt32 x = r.left; x < r.right; ++x) n += map[MInt64(y) * pitch + x] == value;
  return n;
}

MInt32 VELBRO_AndMask(MRECT r, const MUInt16* labels, MInt32 pitch, MInt32 value) {
  if (!labels) return 0;
  MInt32 n = 0;
  for (MInt32 y = r.top; y < r.bottom; ++y)
    for (MInt32 x = r.left; x < r.right; ++x) n += labels[MInt64(y) * pitch + x] == value;
  return n;
}

MInt32 VELBRO_MaskAndMask(MRECT r, const MUInt8* a, const MUInt8* b, MInt32 pitch, MInt32 value) {
  if (!a || !b) return 0;
  MInt32 n = 0;
  for (MInt32 y = r.top; y < r.bottom; ++y)
    for (MInt32 x = r.left; x < r.right; ++x)
      n += b[MInt64(y) * pitch + x] == value && a[MInt64(y) * pitch + x] != 0;
  return n;
}

MInt32 VELBRO_GetRectOfMask(VELBRO_ENGINE* e, const MUInt8* mask, MInt32 W, MInt32 H, MRECT win,
                            MRECT* out) {
  if (!mask) return VELBRO_ERR_INVALID;
  if (!out) {
    if (!e) return VELBRO_ERR_INVALID;
    out = &e->rcMask;
  }
  win.left = std::max(win.left, 0), win.top = std::max(win.top, 0);
  win.right = std::min(win.right, W), win.bottom = std::min(win.bottom, H);
  auto set = [&](MInt32 x, MInt32 y) { return mask[MInt64(y) * W + x] >= 128; };
  MInt32 top = win.bottom, bottom = win.top;
  for (MInt32 y = win.top; y < win.bottom; ++y)
    for (MInt32 x = win.left; x < win.right; ++x)
      if (set(x, y)) {
        top = std::min(top, y);
        bottom = y;
        break;
      }
  MInt32 left = win.right, right = win.left;
  for (MInt32 y = top; y <= bottom && y < win.bottom; ++y) {
    for (MInt32 x = win.left; x < win.right; ++x)
      if (set(x, y)) {
        left = std::min(left, x);
        break;
      }
    for (MInt32 x = win.right - 1; x >= win.left; --x)
      if (set(x, y)) {
        right = std::max(right, x);
        break;
      }
  }
  if (right < left || bottom < top)
    *out = MRECT{W / 2, H / 2, W / 2, H / 2};
  else
    *out = MRECT{left, top, right, bottom};
  return 0;
}

MInt32 VELBRO_RemoveOtherFaceRectMask(const VELBRO_ENGINE* e, MRECT, const MRECT* faces,
                                      MUInt8* mask, MInt32 pitch, MInt32 H, MInt32 person) {
  if (!mask || !faces || !e) return VELBRO_ERR_INVALID;
  for (MInt32 i = 0; i < e->lPersonNum; ++i) {
    if (i == person) continue;
    const MInt32 l = std::max(faces[i].left, 0), r = std::min(faces[i].right, pitch);
    const MInt32 t = std::max(faces[i].top, 0), b = std::min(faces[i].bottom, H);
    for (MInt32 y = t; y < b; ++y)
      if (r > l) std::memset(mask + MInt64(y) * pitch + l, 0, size_t(r - l));
  }
  return 0;
}
