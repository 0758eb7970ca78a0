// Difference regions assigned to faces. Each connected region of a
// difference map inside a person's crop is grown, labelled (16-bit labels,
// never reused) and given to the face it lies nearest; the pass keeps, erases
// or marks it, and reports the kept regions' box and whether they stay clear
// of the other faces. The read-only pass of the region estimation runs on two
// threads at once: all it writes besides its own replace tag (face boxes,
// overlap ratios, label map, mask rectangle) lives in the thread's block.
#include <algorithm>
#include <cstring>

#include "engine/FaceMask.h"
#include "engine/FaceRect.h"
#include "engine/GeneralAlgorithm.h"

namespace {

// Widens *a until it encloses r. The accumulators in this file start inverted, with left and top
// at the crop's far edges and right and bottom at its near ones, so the first join simply takes
// over r.
void join(MRECT* a, const MRECT& r) {
  a->left = std::min(a->left, r.left), a->top = std::min(a->top, r.top);
  a->right = std::max(a->right, r.right), a->bottom = std::max(a->bottom, r.bottom);
}

bool crossed(const MRECT& a, const MRECT& b) {
  MInt32 c = 0;
  VELBRO_IsCrossed(nullptr, a, b, 0, &c);
  return c != 0;
}

// Falls back to 0 when there is no face list, the frame is out of range or the list is too short
// for the person. A negative person is not caught here, so callers must have checked it.
MInt32 orientationOf(const VELBRO_ENGINE* e, MInt32 frame, MInt32 person) {
  if (!e->pFaceInfo || !e->pFaceInfo->pFaceList || frame < 0 || frame >= e->pFaceInfo->lFrameNum)
    return 0;
  const VELBRO_FACELIST& l = e->pFaceInfo->pFaceList[frame];
  return l.pFaces && person < l.lFaceNum ? l.pFaces[person].orient : 0;
}

}  // namespace

// Tells whether another region comes within reach g of the region `label`. That region is copied
// as 255 on 0 and blurred with g; pixels then count where both the copy and M are 255 and the
// label differs. A non-zero mode searches inside the box bl..bb and skips unlabelled pixels, while
// mode 0 takes the whole window and counts them too.
MInt32 VELBRO_IsIntersectOthers(MMemContext ctx, VELBRO_MEMBLOCK* block, const MUInt8* M, MInt32 W,
                                MInt32 H, MInt32 pitch, const MUInt16* L, MUInt16 label,
                                MInt32 rl, MInt32 rt, MInt32 rr, MInt32 rb, MInt32 bl, MInt32 bt,
                                MInt32 br, MInt32 bb, MInt32 g, MInt32* touches, MInt32 mode) {
  if (touches) *touches = 0;
  if (!M || !L) return VELBRO_ERR_INVALID;
  // R grown by the reach, inside the map (exclusive right and bottom).
  const MInt32 x0 = std::max(rl - g, 0), y0 = std::max(rt - g, 0);
  // The region's right and bottom are inclusive, hence the + 1. With rl = 5, rr = 20 and g = 12
  // the window starts at column 0 and ends before column 33.
  const MInt32 x1 = std::min(rr + g + 1, W), y1 = std::min(rb + g + 1, H);
  if (x1 <= x0 || y1 <= y0) return 0;
  const MInt32 w = x1 - x0, h = y1 - y0;
  VELBRO_Scratch s;
  auto* buf = static_cast<MUInt8*>(VELBRO_ScratchTake(&s, ctx, block, MInt64(w) * h));
  if (!buf) return VELBRO_ERR_NOMEM;
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x)
      buf[MInt64(y) * w + x] = L[MInt64(y + y0) * W + x + x0] == label ? 255 : 0;
  const MInt32 r = VELBRO_BoxBlur(ctx, block, buf, w, h, g, 0);
  if (r != 0) {
    VELBRO_ScratchGive(&s);
    return r;
  }
  MInt32 cx0 = x0, cy0 = y0, cx1 = x1, cy1 = y1;
  if (mode != 0) {
    cx0 = std::max(cx0, bl), cy0 = std::max(cy0, bt);
    cx1 = std::min(cx1, br), cy1 = std::min(cy1, bb);
  }
  MInt32 count = 0;
  for (MInt32 y = cy0; y < cy1; ++y)
    for (MInt32 x = cx0; x < cx1; ++x) {
      const MUInt16 l = L[MInt64(y) * W + x];
      if (l == label || (mode != 0 && l == 0)) continue;
      if (buf[MInt64(y - y0) * w + (x - x0)] == 255 && M[MInt64(y) * pitch + x] == 255) ++count;
    }
  VELBRO_ScratchGive(&s);
  if (touches) *touches = count > 0 ? 1 : 0;
  return 0;
}

void VELBRO_ShrinkAllFaceRect(VELBRO_ENGINE* e, MRECT* F, MInt32 p) {
  if (!e || !F || p < 0 || p >= e->lPersonNum) return;
  // The copy keeps every test and distance on the person's original box. F[p] shrinks once for
  // each box it crosses, which would otherwise change the answers for the faces that follow.
  const MRECT P0 = F[p];
  for (MInt32 i = 0; i < e->lPersonNum; ++i) {
    if (i == p || !crossed(P0, F[i])) continue;
    const MInt32 d = VELBRO_RectOverlapDistance(P0, F[i]);
    // Both boxes shrink by a little more than half the distance: d = 5 gives k = 4 and d = 4 gives
    // k = 3, so twice k exceeds d.
    const MInt32 k = ((d + 1) >> 1) + 1;
    VELBRO_ShrinkRect(&F[p], k);
    VELBRO_ShrinkRect(&F[i], k);
  }
}

MInt32 VELBRO_RemoveFaceOutsideMask(VELBRO_ENGINE* e, VELBRO_MEMBLOCK* block, MUInt8* M, MInt32 W,
                                    MInt32 H, MInt32 p, MInt32 cl, MInt32 ct, MInt32 cr, MInt32 cb,
                                    MRECT* F, MInt32, MInt32, MInt32 apply, MInt32* isolated,
                                    MRECT* maskRect) {
  if (!e || !M || !F || p < 0 || p >= e->lPersonNum || W < 1 || H < 1) return VELBRO_ERR_INVALID;
  // Without a rectangle from the caller the result goes to the engine's shared rcMask. The
  // threaded pass hands in its own, so it leaves that field alone.
  if (!maskRect) maskRect = &e->rcMask;
  const MMemContext ctx = e->hMemContext;
  const MRECT P = F[p];
  const MInt32 pw = P.right - P.left, ph = P.bottom - P.top, s = std::min(pw, ph);
  // A face counts as square until one side exceeds one and a half times the other: 150 by 100 is
  // still square, 160 by 100 is wide.
  const bool wide = 2 * pw > 3 * ph, tall = 2 * ph > 3 * pw, square = !wide && !tall;
  const MInt32 o = orientationOf(e, 0, p);
  MRECT E, Hb;
  // E is the face box grown by fractions of its shorter side, and Hb is E without one of its
  // extensions. For o == 1 and P = {100, 100, 180, 200}, s is 80, E is {80, 60, 200, 240} and Hb
  // is {80, 60, 200, 200}.
  if (o == 1 || o == 4) {
    E = MRECT{P.left - s / 4, P.top - s / 2, P.right + s / 4, P.bottom + s / 2};
    Hb = E;
    (o == 1 ? Hb.bottom : Hb.top) = o == 1 ? P.bottom : P.top;
  } else {
    E = MRECT{P.left - s / 2, P.top - s / 4, P.right + s / 2, P.bottom + s / 4};
    Hb = E;
    if (o == 2)
      Hb.left = P.left;
    else
      Hb.right = P.right;
  }
  VELBRO_Scratch ls;
  auto* L = static_cast<MUInt16*>(VELBRO_ScratchTake(&ls, ctx, block, MInt64(W) * H * 2));
  if (!L) return VELBRO_ERR_NOMEM;
  std::memset(L, 0, size_t(W) * size_t(H) * 2);
  MInt32 iso = 1;
  // A2 gathers the regions joined to the face and A1 those kept although they lie clear of E. Both
  // shape the reported box, but only A2 is held against the limits set by the other faces.
  MRECT A1{cr, cb, cl, ct}, A2{cr, cb, cl, ct};
  const MInt32 x0 = std::max(cl, 0), y0 = std::max(ct, 0);
  const MInt32 x1 = std::min(cr, W), y1 = std::min(cb, H);
  // In the label map 0 means unvisited and 1 marks the seed of a finished region, so labels start
  // at 2. Painting changes M but not L, which keeps a painted region from being seeded again.
  MInt32 n = 2;
  MInt32 result = 0;
  for (MInt32 y = y0; y < y1 && result == 0 && n <= 0xFFFF; ++y)
    for (MInt32 x = x0; x < x1 && n <= 0xFFFF; ++x) {
      if (M[MInt64(y) * W + x] == 0 || L[MInt64(y) * W + x] != 0) continue;
      const MUInt16 label = MUInt16(n);
      MRECT R{};
      MInt32 area = 0;
      result = VELBRO_SegRegionGrowLabel(ctx, block, M, W, H, W, L, label, x, y, 8, 1, &R.left,
                                         &R.right, &R.top, &R.bottom, 0, &area);
      // Leaving by break instead of returning lets the code after the loops give the label map
      // back before the error is passed on.
      if (result != 0) break;
      const MUInt8 v = area > 19 && (R.left <= P.left || R.right >= P.right) ? 1 : 0;
      MInt32 near = p, faces = 0;
      VELBRO_NearestFaceIndex(e, R, F, L, W, label, &near, &faces, p);
      auto paint = [&](MUInt8 value) {
        VELBRO_SetRegionGrowLabel(e, M, W, H, W, value, L, label, R.left, R.right, R.top, R.bottom);
      };
      if (near != p) {
        if (apply) paint(v);
      } else {
        if (crossed(R, E)) {
          MInt32 touches = 0;
          // A region that crosses E belongs to the face if it also crosses Hb or has another
          // region within 12 pixels inside E. With apply set, rejected regions already hold 0, 1
          // or 128 and so fail the 255 test for such a neighbour.
          bool joins = crossed(R, Hb);
          if (!joins) {
            result = VELBRO_IsIntersectOthers(ctx, block, M, W, H, W, L, label, R.left, R.top,
                                              R.right, R.bottom, E.left, E.top, E.right, E.bottom,
                                              12, &touches, 1);
            if (result != 0) break;
            joins = touches != 0;
          }
          if (joins)
            join(&A2, R);
          else if (apply)
            paint(128);
        } else {
          MUInt8 v2 = area > 99 ? 128 : 0;
          if (VELBRO_MaskIsUponHead(&R, &E, o)) v2 = 0;
          const MInt32 along = (o == 1 || o == 4) ? R.bottom - R.top : R.right - R.left;
          // On a face that is not square, a region longer than the short side is kept even this
          // far out. The read-only pass also joins the regions that the applying pass would
          // repaint, so its box can be larger.
          if (!square && along > s)
            join(&A1, R);
          else if (apply)
            paint(v2);
          else
            join(&A1, R);
        }
        if (faces > 1) iso = 0;
      }
      L[MInt64(y) * W + x] = 1;
      ++n;
    }
  if (result != 0) {
    VELBRO_ScratchGive(&ls);
    return result;
  }
  // Each limit is the far edge of a neighbouring face: one below the person with top 230 and
  // bottom 300 sets limB to 300, and isolation is lost once A2 goes beyond that.
  MInt32 limL = 0, limT = 0, limR = W, limB = H;
  for (MInt32 i = 0; i < e->lPersonNum; ++i) {
    if (i == p) continue;
    MInt32 cols = 0, rows = 0;
    VELBRO_IsCrossedDirect(F[i], P, 0, 0, &cols);
    VELBRO_IsCrossedDirect(F[i], P, 0, 1, &rows);
    if (cols) {
      if (F[i].top > P.bottom) limB = std::min(limB, F[i].bottom);
      if (F[i].bottom < P.top) limT = std::max(limT, F[i].top);
    }
    if (rows) {
      if (F[i].left > P.right) limR = std::min(limR, F[i].right);
      if (F[i].right < P.left) limL = std::max(limL, F[i].left);
    }
  }
  if (A2.left < limL || A2.right > limR || A2.top < limT || A2.bottom > limB) iso = 0;
  MRECT box{std::min(A1.left, A2.left), std::min(A1.top, A2.top), std::max(A1.right, A2.right),
            std::max(A1.bottom, A2.bottom)};
  // Nothing was kept, so the box is still inverted and the face box stands in. Equal edges are
  // valid, since the regions' edges are inclusive and one pixel has left == right.
  if (box.left > box.right || box.top > box.bottom) box = P;
  *maskRect = box;
  if (isolated) *isolated = iso;
  VELBRO_ScratchGive(&ls);
  return 0;
}

MInt32 VELBRO_IsFaceCanReplaced(VELBRO_ENGINE* e, VELBRO_MEMBLOCK* block, MUInt8* mask, MInt32 W,
                                MInt32 H, MInt32 p, MInt32 f) {
  if (!e || !block || !mask || !e->pRegionRects || !e->pReplaceTags || p < 0 ||
      p >= e->lPersonNum || f < 0 || f >= e->lFrameNum)
    return VELBRO_ERR_INVALID;
  const MInt32 ratio = e->lSmallRatio > 0 ? e->lSmallRatio : 1;
  const MInt64 at = MInt64(f) * e->lPersonNum + p;
  MRECT C{};
  VELBRO_ScaleRect(e, &e->pRegionRects[at], &C, ratio);
  MInt32 mark = 0;
  // Face boxes and overlap ratios of this thread alone.
  auto* F = static_cast<MRECT*>(VELBRO_MemBlockTake(block, MInt64(e->lPersonNum) * 20, &mark));
  if (!F) return VELBRO_ERR_NOMEM;
  auto* overlap = reinterpret_cast<MInt32*>(F + e->lPersonNum);
  MInt32 dx = 0, dy = 0;
  if (e->ppBlockOffsets && e->ppBlockOffsets[f])
    dx = e->ppBlockOffsets[f]->lGlobalX, dy = e->ppBlockOffsets[f]->lGlobalY;
  MInt32 r = VELBRO_GetAllFaceRect(e, dx, dy, F, f, overlap);
  MInt32 isolated = 0;
  MRECT maskRect{};
  if (r == 0)
    r = VELBRO_RemoveFaceOutsideMask(e, block, mask, W, H, p, C.left, C.top, C.right, C.bottom, F,
                                     dx, dy, 0, &isolated, &maskRect);
  if (r == 0) {
    // A face turned differently in the reference frame and in this one is not replaceable, however
    // isolated its differences are. On an error the tag keeps its earlier value.
    if (orientationOf(e, e->lRefIndex, p) != orientationOf(e, f, p)) isolated = 0;
    e->pReplaceTags[at] = isolated;
  }
  VELBRO_MemBlockGive(block, mark);
  return r;
}
