// Replace mask of a person in a chosen frame, built on the small images from
// the differences between that frame and the small copy of the current
// result: either the person's own differences filled to a row-wise hull and
// feathered, or a graph-cut seam around the face. Ends with the mask cut to
// the crop and a rectangle snapped to multiples of 4; beside it, a read-only
// test of whether a given mask lets a face be replaced. Labels are 16-bit.
#include <algorithm>
#include <vector>

#include "engine/DifferenceMap.h"
#include "engine/FaceMask.h"
#include "engine/FaceRect.h"
#include "engine/GeneralAlgorithm.h"
#include "engine/RegionAlgorithm.h"
#include "engine/seam.h"

namespace {

// Owns one zeroed allocation and frees it on every way out of a scope. p stays null for a size of
// zero, a size of 2 GB or more, or a failed allocation, so users must test it. The label maps rely
// on the zeroing, because 0 means unvisited.
struct Block {
  MMemContext ctx;
  void* p = nullptr;
  Block(MMemContext c, size_t n) : ctx(c) {
    if (n > 0 && n < 0x80000000u) p = MMemAlloc(c, MUInt32(n));
    if (p) MMemSet(p, 0, MUInt32(n));
  }
  ~Block() {
    if (p) MMemFree(ctx, p);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
};

// When lo exceeds hi the result is lo, since the lower bound is applied last.
MInt32 clampTo(MInt32 v, MInt32 lo, MInt32 hi) { return std::max(lo, std::min(v, hi)); }

// Grows the 8-connected region of values >= 1 from (x, y) under `label`.
MInt32 grow(VELBRO_ENGINE* e, const MUInt8* map, MInt32 W, MInt32 H, MUInt16* labels,
            MUInt16 label, MInt32 x, MInt32 y, MRECT* box, MInt32* area) {
  return VELBRO_SegRegionGrowLabel(e->hMemContext, nullptr, map, W, H, W, labels, label, x, y, 8, 1,
                                   &box->left, &box->right, &box->top, &box->bottom, 0, area);
}

// Sets the region's pixels inside columns [x0, x1] of its box to `value`.
void setRegion(MUInt8* m, MInt32 W, MInt32 H, const MUInt16* labels, MUInt16 label, MRECT box,
               MInt32 x0, MInt32 x1, MUInt8 value) {
  VELBRO_SetRegionGrowLabel(nullptr, m, W, H, W, value, labels, label, std::max(x0, box.left),
                            std::min(x1, box.right), box.top, box.bottom);
}

// Makes the region's pixels in columns x0 to x1, both inclusive, unvisited again, so that a later
// seed can grow them under a new label.
void clearLabel(MUInt16* labels, MInt32 W, MInt32 H, MUInt16 label, MRECT box, MInt32 x0,
                MInt32 x1) {
  for (MInt32 y = std::max(box.top, 0); y <= std::min(box.bottom, H - 1); ++y)
    for (MInt32 x = std::max(x0, 0); x <= std::min(x1, W - 1); ++x)
      if (labels[MInt64(y) * W + x] == label) labels[MInt64(y) * W + x] = 0;
}

// Takes its rectangles by value, so callers can pass boxes that they go on to change.
MInt32 crosses(MRECT a, MRECT b) {
  MInt32 c = 0;
  VELBRO_IsCrossed(nullptr, a, b, 0, &c);
  return c;
}

// Row-wise hull pass from row `from` to row `to` (step +1 or -1) over C's
// columns; fills `m` and widens [*minL, *maxR].
void hullPass(MUInt8* m, MInt32 W, MRECT C, MInt32 from, MInt32 to, MInt32 step, MInt32* minL,
              MInt32* maxR) {
  // The first row that holds anything has no predecessor and just fills its own span. Rows with
  // nothing at 128 or above are left as they are, and the span above or below carries over them.
  // The loop ends only on reaching `to`, so `step` must lead there.
  bool first = true;
  MInt32 pl = 0, pr = 0;
  const MInt32 x0 = std::max(C.left, 0), x1 = std::min(C.right, W);
  for (MInt32 y = from;; y += step) {
    MUInt8* row = m + MInt64(y) * W;
    MInt32 a = -1, b = -1;
    for (MInt32 x = x0; x < x1; ++x)
      if (row[x] >= 128) {
        if (a < 0) a = x;
        b = x;
      }
    if (a >= 0) {
      MInt32 l = a, r = b;
      if (!first) {
        // With a previous span of 10 to 50, a row holding 20 to 40 passes the test (40 <= 80) and
        // moves halfway out to 15 to 45. A row holding 28 to 32 fails it (40 > 16) and takes 10 to
        // 50 whole, so a thin row does not pinch the outline.
        if (pr - pl <= 4 * (b - a)) {
          l = pl < a ? (a + pl) >> 1 : a;
          r = b < pr ? (b + pr) >> 1 : b;
        } else {
          l = pl, r = pr;
        }
      }
      for (MInt32 x = l; x <= r; ++x) row[x] = 255;
      pl = l, pr = r, first = false;
      *minL = std::min(*minL, l);
      *maxR = std::max(*maxR, r);
    }
    if (y == to) break;
  }
}

}  // namespace

// Allows the seam when the differences are isolated and stay close to the face. For a face box of
// 50 by 60, rcMask must be under 100 wide and under 180 high. It reads rcMask, so the region pass
// has to have set that first.
MInt32 VELBRO_OnlyFaceDiff(VELBRO_ENGINE* e, MInt32 l, MInt32 t, MInt32 r, MInt32 b, MInt32,
                           MInt32 isolated) {
  if (!e) return 0;
  const MRECT& m = e->rcMask;
  return (m.right - m.left) < 2 * (r - l) && (m.bottom - m.top) < 3 * (b - t) && isolated > 0;
}

// Takes the other faces' differences out of M in two passes. The first grows regions from seeds
// inside the other face boxes; the second scans the strips at the crop's left and right that lie
// beyond the midpoints towards the neighbours. Values of 0 and 1 are not seeded in either pass,
// and rejected regions are set to one of these.
MInt32 VELBRO_RemoveOtherFaceMask(VELBRO_ENGINE* e, MInt32 cl, MInt32 ct, MInt32 cr, MInt32 cb,
                                  MRECT* F, MUInt8* M, MInt32 W, MInt32 H, MInt32, MInt32,
                                  MInt32 p) {
  if (!e || !M || !F) return VELBRO_ERR_INVALID;
  if (W < 1 || H < 1) return 0;
  Erode_OBB(M, W, W, H);
  Block lb(e->hMemContext, size_t(W) * H * 2);
  auto* L = static_cast<MUInt16*>(lb.p);
  if (!L) return VELBRO_ERR_NOMEM;
  const MRECT P = F[p];
  MInt32 limL = 0, limR = W;
  MUInt32 n = 2;
  for (MInt32 i = 0; i < e->lPersonNum; ++i) {
    if (i == p) continue;
    const MRECT Fi = F[i];
    if (Fi.left > P.right) limR = std::min(limR, Fi.right);
    if (Fi.right < P.left) limL = std::max(limL, Fi.left);
    for (MInt32 y = std::max(Fi.top, 0); y < std::min(Fi.bottom, H); ++y)
      for (MInt32 x = std::max(Fi.left, 0); x < std::min(Fi.right, W); ++x) {
        if (M[MInt64(y) * W + x] <= 1 || L[MInt64(y) * W + x] != 0) continue;
        if (n > 0xFFFF) return 0;  // every label used: the rest stays
        const MUInt16 lab = MUInt16(n);
        MRECT R{};
        MInt32 area = 0;
        const MInt32 g = grow(e, M, W, H, L, lab, x, y, &R, &area);
        if (g) return g;
        // A rejected region of 20 pixels or more leaves the value 1 behind, a smaller one is
        // erased to 0.
        const MUInt8 bv = area > 19 ? 1 : 0;
        MRECT Pc = P;
        Pc.left = std::max(Pc.left, 0), Pc.top = std::max(Pc.top, 0);
        // The face box is clipped to the map because the count that follows indexes the label map
        // with it.
        Pc.right = std::min(Pc.right, W), Pc.bottom = std::min(Pc.bottom, H);
        const MInt32 c = VELBRO_AndMask(Pc, L, W, lab);
        // A region with at most 10 pixels in the person's box is given up whole. One that reaches
        // further in is shared between the two faces and gets split below, provided the gap
        // between the boxes is wider than 8; otherwise it stays whole.
        if (!crosses(P, R) || c <= 10) {
          setRegion(M, W, H, L, lab, R, R.left, R.right, bv);
        } else if (P.right + 8 < Fi.left) {
          // With P.right = 100 and Fi.left = 120 the cut falls on column 110. The part from there
          // to the right is rejected, and the person's part loses its label so that it can be
          // grown again on its own.
          const MInt32 mx = (P.right + Fi.left + 1) >> 1;
          setRegion(M, W, H, L, lab, R, mx, R.right, bv);
          clearLabel(L, W, H, lab, R, R.left, mx);
        } else if (P.left - 8 > Fi.right) {
          // Despite its name, my is a column too: this is the mirrored split for a face on the
          // left.
          const MInt32 my = (P.left + Fi.right + 1) >> 1;
          setRegion(M, W, H, L, lab, R, R.left, my, bv);
          clearLabel(L, W, H, lab, R, my, R.right);
        }
        L[MInt64(y) * W + x] = 1;
        ++n;
      }
  }
  // Halfway from the person's edge to the neighbour's far edge: P.right = 100 and limR = 181 give
  // column 141. Without a neighbour on that side the bound stays at the map's edge, which leaves
  // the strip there empty.
  const MInt32 xR = limR != W ? (P.right + 1 + limR) >> 1 : W;
  const MInt32 xL = limL != 0 ? (P.left + 1 + limL) >> 1 : 0;
  const MInt32 x1 = std::min(cr, xR), x0 = std::max(xL, cl);
  // The second pass needs every pixel unvisited again. Clearing the map is also what allows the
  // labels to restart at 2.
  MMemSet(L, 0, MUInt32(size_t(W) * H * 2));
  n = 2;
  auto band = [&](MInt32 y, MInt32 from, MInt32 to, bool left) -> MInt32 {
    for (MInt32 x = std::max(from, 0); x < std::min(to, W); ++x) {
      if (M[MInt64(y) * W + x] <= 1 || L[MInt64(y) * W + x] != 0) continue;
      if (n > 0xFFFF) return 0;
      const MUInt16 lab = MUInt16(n);
      MRECT R{};
      MInt32 area = 0;
      const MInt32 g = grow(e, M, W, H, L, lab, x, y, &R, &area);
      if (g) return g;
      const MUInt8 bv = area > 19 ? 1 : 0;
      // A strip region is rejected only if it reaches past the neighbour's far edge, does not
      // extend to the person's own edge on the other side, and does not cross the person's box.
      const bool ok = left ? (R.right < P.right && R.left < limL)
                           : (R.left > P.left && R.right > limR);
      if (!crosses(P, R) && ok) setRegion(M, W, H, L, lab, R, R.left, R.right, bv);
      L[MInt64(y) * W + x] = 1;
      ++n;
    }
    return 0;
  };
  for (MInt32 y = std::max(ct, 0); y < std::min(cb, H); ++y) {
    MInt32 g = band(y, cl, x0, true);
    if (g) return g;
    g = band(y, x1, cr, false);
    if (g) return g;
  }
  return 0;
}

// Turns the person's differences into one solid shape. The face box is filled first so that the
// shape contains it, then one pass runs downward in M and one upward in K, and the two are merged
// into M. K is scratch of the same size as M.
MInt32 VELBRO_FillHoleInside(VELBRO_ENGINE* e, MUInt8* M, MUInt8* K, MInt32 W, MInt32 H, MInt32 cl,
                             MInt32 ct, MInt32 cr, MInt32 cb, MInt32 pl, MInt32 pt, MInt32 pr,
                             MInt32 pb) {
  if (!e || !M || !K) return VELBRO_ERR_INVALID;
  const MRECT C{clampTo(cl, 0, W), clampTo(ct, 0, H), clampTo(cr, 0, W), clampTo(cb, 0, H)};
  for (MInt32 y = std::max(pt, 0); y < std::min(pb, H); ++y)
    for (MInt32 x = std::max(pl, 0); x < std::min(pr, W); ++x) M[MInt64(y) * W + x] = 255;
  // The copy is made before the downward pass, so the upward pass starts from the same mask and
  // not from spans already widened.
  MMemCpy(K, M, MUInt32(size_t(W) * H));
  MInt32 top = C.bottom, bottom = C.top;
  for (MInt32 y = C.top; y < C.bottom; ++y)
    for (MInt32 x = C.left; x < C.right; ++x)
      if (M[MInt64(y) * W + x] >= 128) {
        top = std::min(top, y);
        bottom = y;
        break;
      }
  // In a crop that has rows but no value of 128 or more, top is still C.bottom and bottom still
  // C.top. rcMask then gets an inverted box, which stands for empty.
  if (bottom < top) {
    e->rcMask = MRECT{C.right, top, C.left, bottom};
    return 0;
  }
  MInt32 minL = W, maxR = -1;
  hullPass(M, W, C, top, bottom, 1, &minL, &maxR);
  hullPass(K, W, C, bottom, top, -1, &minL, &maxR);
  for (MInt32 y = top; y <= bottom; ++y)
    for (MInt32 x = C.left; x < C.right; ++x)
      if (K[MInt64(y) * W + x] >= 128) M[MInt64(y) * W + x] = 255;
  // Right and bottom are the last covered column and row here, not one past them.
  e->rcMask = MRECT{minL, top, maxR, bottom};
  return 0;
}

namespace {
// What the seam's cut costs per edge where the frame and the result agree.
constexpr MUInt16 kSeamBase = 1;

// Grows each unlabelled 8-connected region of T1 >= 1 seeded inside the
// rectangle (right and bottom exclusive, clipped to the map) and hands it to
// `act`(L, label, box): 0, 4 for the label map, or the grower's code.
template <typename Act>
MInt32 forEachTaggedRegion(VELBRO_ENGINE* e, MUInt8* T1, MInt32 l, MInt32 t, MInt32 r, MInt32 b,
                           MInt32 W, MInt32 H, Act act) {
  Block lb(e->hMemContext, size_t(W) * H * 2);
  auto* L = static_cast<MUInt16*>(lb.p);
  if (!L) return VELBRO_ERR_NOMEM;
  MUInt32 n = 2;
  for (MInt32 y = std::max(t, 0); y < std::min(b, H); ++y)
    for (MInt32 x = std::max(l, 0); x < std::min(r, W); ++x) {
      // Only the seed has to lie in the rectangle; the region and its box may reach outside it.
      // The label stays in L after `act`, so a region is handed over once even if `act` has
      // cleared it.
      if (T1[MInt64(y) * W + x] == 0 || L[MInt64(y) * W + x] != 0) continue;
      if (n > 0xFFFF) return 0;
      const MUInt16 lab = MUInt16(n++);
      MRECT R{};
      MInt32 area = 0;
      const MInt32 g = grow(e, T1, W, H, L, lab, x, y, &R, &area);
      if (g) return g;
      act(L, lab, R);
    }
  return 0;
}
}  // namespace

// Regions are grown in T1 but erased from M: wherever a tagged difference meets the mask, the mask
// gives up that region's pixels.
MInt32 VELBRO_TagOtherDiffClip(VELBRO_ENGINE* e, MUInt8* T1, MUInt8* M, MInt32 cl, MInt32 ct,
                               MInt32 cr, MInt32 cb, MInt32 W, MInt32 H) {
  if (!e || !T1 || !M) return VELBRO_ERR_INVALID;
  return forEachTaggedRegion(e, T1, cl, ct, cr, cb, W, H,
                             [&](MUInt16* L, MUInt16 lab, const MRECT& R) {
                               if (VELBRO_RegionInMask(M, W, H, W, L, lab, R.left, R.right,
                                                       R.top, R.bottom) > 0)
                                 VELBRO_RegionToZero(M, W, H, W, L, lab, R.left, R.right, R.top,
                                                     R.bottom);
                             });
}

// Works the other way round from VELBRO_TagOtherDiffClip, as it edits T1 and leaves M alone. A
// tagged region sharing 10 pixels or fewer with the mask is dropped from T1; with 11 it stays.
MInt32 VELBRO_RemoveDiffmask(VELBRO_ENGINE* e, MUInt8* T1, MUInt8* M, MInt32 rl, MInt32 rt,
                             MInt32 rr, MInt32 rb, MInt32 W, MInt32 H) {
  if (!e || !T1 || !M) return VELBRO_ERR_INVALID;
  return forEachTaggedRegion(e, T1, rl, rt, rr, rb, W, H,
                             [&](MUInt16* L, MUInt16 lab, const MRECT& R) {
                               MInt32 hit = 0;
                               for (MInt32 yy = R.top; yy <= R.bottom; ++yy)
                                 for (MInt32 xx = R.left; xx <= R.right; ++xx)
                                   hit += L[MInt64(yy) * W + xx] == lab &&
                                          M[MInt64(yy) * W + xx] != 0;
                               if (hit <= 10)
                                 VELBRO_RegionToZero(T1, W, H, W, L, lab, R.left, R.right, R.top,
                                                     R.bottom);
                             });
}

MInt32 VELBRO_MaskIsSmall(VELBRO_ENGINE* e, MInt32 gl, MInt32 gt, MInt32 gr, MInt32 gb, MInt32,
                          MInt32, MInt32, MInt32, MInt32 o) {
  if (!e) return 0;
  const MRECT& m = e->rcMask;
  const MInt32 W = e->lSmallWidth, H = e->lSmallHeight;
  // The seam reaching the box's head side away from the image edge means
  // the cut already took the head: nothing to add. Codes 1 and 4 test the
  // columns, codes 2 and 3 (head to the side) the rows.
  if (o == 1 || o == 4) {
    // With gl = 40, a mask whose left lies from 12 to 52 ends the test with 0. Otherwise the right
    // side decides: for gr = 200 and W = 320 the answer is 1 below column 188 or from column 309
    // on, and 0 between.
    if (m.left <= gl + 12 && m.left > 11) return 0;
    if (gr - 12 > m.right) return 1;
    return m.right >= W - 11 ? 1 : 0;
  }
  if (o == 2 || o == 3) {
    if (m.top <= gt + 12 && m.top > 11) return 0;
    if (gb - 12 > m.bottom) return 1;
    return m.bottom >= H - 11 ? 1 : 0;
  }
  return 0;
}

MInt32 VELBRO_AddMaskByFaceRect(MUInt8* M, const MUInt8* T0, const MUInt8* T1, MInt32 gl,
                                MInt32 gt, MInt32 gr, MInt32 gb, MInt32 pl, MInt32 pt, MInt32 pr,
                                MInt32 pb, MInt32 W, MInt32 H, MInt32 o) {
  if (!M || !T0 || !T1) return VELBRO_ERR_NOMEM;
  // X is the part of the box on one side of the face's middle: for o == 1 it runs from the box's
  // top to the face's mid-height. Orientation codes outside 1 to 4 add nothing.
  MRECT X{};
  switch (o) {
    case 1: X = MRECT{gl, gt, gr, (pt + pb) >> 1}; break;
    case 4: X = MRECT{gl, (pt + pb) >> 1, gr, gb}; break;
    case 2: X = MRECT{gl, gt, (pl + pr) >> 1, pb}; break;
    case 3: X = MRECT{(pl + pr) >> 1, gt, gr, pb}; break;
    default: return 0;
  }
  for (MInt32 y = std::max(X.top, 0); y < std::min(X.bottom, H); ++y)
    for (MInt32 x = std::max(X.left, 0); x < std::min(X.right, W); ++x) {
      const MInt64 i = MInt64(y) * W + x;
      // Both maps must be at full value, so a pixel is added only where the widened mask and the
      // tagged differences agree.
      if (T0[i] == 255 && T1[i] == 255) M[i] = 255;
    }
  return 0;
}

// Builds the mask of person p for frame f in e->pMask and leaves its rectangle in e->rcMask. R is
// in full-size coordinates and is scaled down by the small ratio. After the differences are
// assigned to faces, either the seam or the filled-hull branch makes the mask, and both end in the
// same cropping and snapping.
MInt32 VELBRO_GetMask(VELBRO_ENGINE* e, MVoid*, MVoid*, MRECT R, MInt32 p, MInt32 f) {
  if (!e || !e->pMask || !e->ppSmallImages || !e->pSmallResult || p < 0 || p >= e->lPersonNum ||
      f < 0 || f >= e->lFrameNum || !e->ppSmallImages[f])
    return VELBRO_ERR_INVALID;
  const MInt32 W = e->lSmallWidth, H = e->lSmallHeight;
  const size_t WH = size_t(W) * H;
  MUInt8* M = e->pMask;
  Block tb(e->hMemContext, 2 * WH);
  auto* T0 = static_cast<MUInt8*>(tb.p);
  if (!T0) return VELBRO_ERR_NOMEM;
  MUInt8* T1 = T0 + WH;
  MMemSet(M, 0, MUInt32(WH));
  const ORTL_OFFSCREEN* A = e->ppSmallImages[f];
  const ORTL_OFFSCREEN* B = e->pSmallResult;
  const MInt32 zero[2] = {0, 0};
  // Each step works on the M left by the one before, and the chain stops at the first failure.
  if (VELBROGetFrameDiffMap_Optimized(e->hMemContext, nullptr, &e->regionLabel, A, B, M, zero) ||
      VELBROTRegionLabel_RegionLabel(e->hMemContext, nullptr, &e->regionLabel, M, 8, 255, 1) < 0 ||
      VELBROMergeRegion(e->hMemContext, nullptr, &e->regionLabel, M, 0, 3))
    return VELBRO_ERR_NOMEM;
  Block fb(e->hMemContext, size_t(e->lPersonNum) * sizeof(MRECT));
  auto* F = static_cast<MRECT*>(fb.p);
  if (!F) return VELBRO_ERR_NOMEM;
  const MInt32 ratio = e->lSmallRatio > 0 ? e->lSmallRatio : 1;
  MRECT C{};
  VELBRO_ScaleRect(e, &R, &C, ratio);
  VELBRO_SetCropOutsideZero(e, C.left, C.top, C.right, C.bottom, M, W, H);
  MInt32 ox = 0, oy = 0;
  if (f != e->lRefIndex && e->ppBlockOffsets && e->ppBlockOffsets[f])
    ox = e->ppBlockOffsets[f]->lGlobalX, oy = e->ppBlockOffsets[f]->lGlobalY;
  MInt32 rc = VELBRO_GetAllFaceRect(e, ox, oy, F, f, nullptr);
  if (rc) return rc;
  // The boxes are pulled apart before P is read and before the regions are assigned, so both work
  // with the reduced boxes.
  VELBRO_ShrinkAllFaceRect(e, F, p);
  MRECT P = F[p];
  MInt32 isolated = 1;
  rc = VELBRO_RemoveFaceOutsideMask(e, nullptr, M, W, H, p, C.left, C.top, C.right, C.bottom, F,
                                    ox, oy, 1, &isolated);
  if (rc) return rc;
  const VELBRO_FACELIST* lists = e->pFaceInfo->pFaceList;
  const MInt32 o = lists[0].pFaces && p < lists[0].lFaceNum ? lists[0].pFaces[p].orient : 0;
  // Three times the face box in each direction: columns 100 to 140 become 60 to 180. The
  // differences found may widen it further, and the crop then bounds it.
  MRECT G{P.left - (P.right - P.left), P.top - (P.bottom - P.top), P.right + (P.right - P.left),
          P.bottom + (P.bottom - P.top)};
  VELBRO_Union(&G, &e->rcMask);
  VELBRO_Intersection(&G, &C);
  // The seam needs a face inside its box: a face pasted earlier from
  // elsewhere, or a placeholder's rectangle kept 12 inside a narrow box, may
  // leave none, and the whole-difference branch serves then.
  auto placeholderFace = [&](MRECT* q) {
    q->left = std::max(e->rcMask.left, G.left + 12);
    q->right = std::min(e->rcMask.right, G.right - 12);
    q->top = std::max(e->rcMask.top, G.top + 12);
    q->bottom = std::min(e->rcMask.bottom, G.bottom - 12);
  };
  const VELBRO_FACE* refFace =
      p < lists[e->lRefIndex].lFaceNum ? &lists[e->lRefIndex].pFaces[p] : nullptr;
  const VELBRO_FACE* frameFace = p < lists[f].lFaceNum ? &lists[f].pFaces[p] : nullptr;
  const bool placeholder = (refFace && !VELBRA_IsFaceDetected(refFace)) ||
                           (frameFace && !VELBRA_IsFaceDetected(frameFace));
  MRECT seamFace = P;
  if (placeholder) placeholderFace(&seamFace);
  MRECT clipped = seamFace;
  VELBRO_Intersection(&clipped, &G);
  const bool seamPossible = clipped.left < clipped.right && clipped.top < clipped.bottom &&
                            G.left < G.right && G.top < G.bottom;
  if (VELBRO_OnlyFaceDiff(e, P.left, P.top, P.right, P.bottom, o, isolated) && seamPossible) {
    Block qb(e->hMemContext, size_t(e->lPersonNum) * sizeof(MRECT));
    auto* Q = static_cast<MRECT*>(qb.p);
    if (!Q) return VELBRO_ERR_NOMEM;
    P = seamFace;
    // T1 has to be filled from the difference map now, because M is cleared below to receive the
    // seam.
    VELBRO_GetOriginalMask(T1, M, W, H);
    MInt32 count = 0;
    for (MInt32 i = 0; i < e->lPersonNum; ++i) {
      if (i == p || !crosses(G, F[i])) continue;
      MRECT q = F[i];
      VELBRO_Intersection(&q, &G);
      Q[count++] = q;
    }
    e->rcMask = G;
    MMemSet(M, 0, MUInt32(WH));
    // Gx keeps the box with exclusive edges for the region scan, while G is limited to the last
    // valid column and row for the cut. With W = 320 a right edge of 320 becomes 319 in G, and Gx
    // still lets column 319 be scanned.
    const MRECT Gx = G;
    G.right = std::min(G.right, W - 1);
    G.bottom = std::min(G.bottom, H - 1);
    // A cut through pixels where the frame and the result agree costs a
    // little too: the seam keeps to the face and what differs round it,
    // instead of taking the whole box wherever the two agree.
    rc = VELBRO_PortionCutTight(M, B, A, P.left, P.top, P.right, P.bottom, G.left, G.top, G.right, G.bottom,
                                Q, count, kSeamBase, e->hMemContext);
    if (rc) return rc;
    rc = VELBRO_RemoveDiffmask(e, T1, M, Gx.left, Gx.top, Gx.right, Gx.bottom, W, H);
    if (rc) return rc;
    rc = VELBRO_BoxBlur(e->hMemContext, nullptr, T1, W, H, 2, 2);
    if (rc) return rc;
    // The wide blur is done on a copy because M must keep the seam's own values; T0 only tells
    // where the head side may be added.
    MMemCpy(T0, M, MUInt32(WH));
    rc = VELBRO_BoxBlur(e->hMemContext, nullptr, T0, W, H, 12, 2);
    if (rc) return rc;
    VELBRO_GetRectOfMask(e, M, W, H, G, nullptr);
    if (VELBRO_MaskIsSmall(e, G.left, G.top, G.right, G.bottom, P.left, P.top, P.right, P.bottom, o))
      VELBRO_AddMaskByFaceRect(M, T0, T1, G.left, G.top, G.right, G.bottom, P.left, P.top, P.right,
                               P.bottom, W, H, o);
  } else {
    rc = VELBRO_RemoveOtherFaceMask(e, C.left, C.top, C.right, C.bottom, F, M, W, H, ox, oy, p);
    if (rc) return rc;
    rc = VELBRO_FillHoleInside(e, M, T0, W, H, C.left, C.top, C.right, C.bottom, P.left, P.top,
                               P.right, P.bottom);
    if (rc) return rc;
    MMemSet(T1, 0, MUInt32(WH));
    VELBRO_TagOtherDiffExtend(e, T1, M, W, H, 1);
    rc = VELBRO_BoxBlur(e->hMemContext, nullptr, T1, W, H, 2, 0);
    if (rc) return rc;
    rc = VELBRO_BoxBlur(e->hMemContext, nullptr, M, W, H, 12, 2);
    if (rc) return rc;
    // Clipping comes after the mask's blur, so tagged differences are compared with the feathered
    // mask and not just with its solid core.
    rc = VELBRO_TagOtherDiffClip(e, T1, M, C.left, C.top, C.right, C.bottom, W, H);
    if (rc) return rc;
  }
  VELBRO_SetOutZero(e->hMemContext, M, W, H, C.left, C.top, C.right, C.bottom, 4);
  VELBRO_GetRectOfMask(e, M, W, H, C, nullptr);
  MRECT& m = e->rcMask;
  // A margin of 4 is added and the edge rounded outward: left 21 becomes 16, right 50 becomes 56.
  // The crop is applied last, so an edge it limits takes the crop's own value.
  m.left = std::max((m.left - 4) & ~3, C.left);
  m.top = std::max((m.top - 4) & ~3, C.top);
  m.right = std::min((m.right + 7) & ~3, C.right);
  m.bottom = std::min((m.bottom + 7) & ~3, C.bottom);
  return 0;
}

// Answers 1 if the face can be replaced and 0 if not. Error codes come back through the same
// value, so a non-zero result alone does not mean yes.
MInt32 VELBRO_ReplaceInfoByMask(VELBRO_ENGINE* e, const MUInt8* mask, MInt32 W, MInt32 H, MInt32 p,
                                MInt32 wl, MInt32 wt, MInt32 wr, MInt32 wb, const MRECT* F) {
  // The nearest-face rule clips the boxes to the engine's small size, so the
  // mask must have that size.
  if (!e || !mask || !F || p < 0 || p >= e->lPersonNum || W < 1 || H < 1 ||
      W != e->lSmallWidth || H != e->lSmallHeight)
    return VELBRO_ERR_INVALID;
  const size_t WH = size_t(W) * H;
  Block scratch(e->hMemContext, 3 * WH);
  auto* M = static_cast<MUInt8*>(scratch.p);
  if (!M) return VELBRO_ERR_NOMEM;
  auto* L = reinterpret_cast<MUInt16*>(M + WH);
  // The regions are repainted while they are sorted, so this happens on a copy and the caller's
  // mask stays as it was.
  MMemCpy(M, mask, MUInt32(WH));
  const MRECT P = F[p];
  const MInt32 sx = (P.right - P.left) / 6, sy = (P.bottom - P.top) / 6;
  // The face's core is its box less a sixth on each side: columns 100 to 160 leave 110 to 150. A
  // difference that only brushes the rim of the box does not count as the face's change.
  const MRECT S{P.left + sx, P.top + sy, P.right - sx, P.bottom - sy};
  const MInt32 x0 = clampTo(wl, 0, W), y0 = clampTo(wt, 0, H);
  const MInt32 x1 = clampTo(wr, 0, W), y1 = clampTo(wb, 0, H);
  // Starts inverted, so the first kept region sets all four edges. If none is kept, left is still
  // greater than right and the answer below is 1, as no change of this face stands in the way.
  MRECT kept{x1, y1, x0 - 1, y0 - 1};
  MUInt32 n = 2;
  for (MInt32 y = y0; y < y1; ++y)
    for (MInt32 x = x0; x < x1; ++x) {
      if (M[MInt64(y) * W + x] == 0 || L[MInt64(y) * W + x] != 0) continue;
      if (n > 0xFFFF) break;  // every label used: the rest stays unvisited
      const MUInt16 lab = MUInt16(n++);
      MRECT R{};
      MInt32 area = 0;
      const MInt32 g = grow(e, M, W, H, L, lab, x, y, &R, &area);
      if (g) return g;
      if (!crosses(R, S)) {
        // Clear of the face's core: not the face's change.
        setRegion(M, W, H, L, lab, R, R.left, R.right, 1);
        continue;
      }
      MInt32 near = p, boxes = 0;
      VELBRO_NearestFaceIndex(e, R, F, L, W, lab, &near, &boxes, p);
      if (near != p) {
        setRegion(M, W, H, L, lab, R, R.left, R.right, 0);
        continue;
      }
      // The person's change reaches into another face: pasting it would
      // change that face too.
      if (boxes > 1) return 0;
      kept.left = std::min(kept.left, R.left), kept.top = std::min(kept.top, R.top);
      kept.right = std::max(kept.right, R.right), kept.bottom = std::max(kept.bottom, R.bottom);
    }
  if (kept.left > kept.right) return 1;
  // A kept change at a window side by the image's edge has no room to be
  // feathered out: the paste would end in a visible cut.
  if (x0 <= 11 && kept.left <= x0 + 12) return 0;
  if (y0 <= 11 && kept.top <= y0 + 12) return 0;
  if (x1 >= W - 11 && kept.right >= x1 - 12) return 0;
  if (y1 >= H - 11 && kept.bottom >= y1 - 12) return 0;
  return 1;
}

// Overwrites dst with src everywhere except well inside the crop, whose dst pixels survive. In
// I444 all three planes have the same size, so one rectangle serves them all.
MInt32 VELBRO_CopyCropOutsideImage(VELBRO_ENGINE* e, const ORTL_OFFSCREEN* src,
                                   ORTL_OFFSCREEN* dst, MRECT crop) {
  if (!e || !src || !dst || src->format != ORTL_PAF_I444 || dst->format != ORTL_PAF_I444)
    return VELBRO_ERR_INVALID;
  const MInt32 ratio = e->lSmallRatio > 0 ? e->lSmallRatio : 1;
  const MInt32 w = std::min(src->width, dst->width), h = std::min(src->height, dst->height);
  // The crop is scaled down and drawn in by one pixel, so its border ring is copied too: with
  // ratio 4, left 40 and right 200 leave columns 11 to 48 untouched. A crop too small to have an
  // inside is copied entirely.
  const MRECT in{crop.left / ratio + 1, crop.top / ratio + 1, crop.right / ratio - 1,
                 crop.bottom / ratio - 1};
  for (MInt32 k = 0; k < 3; ++k)
    for (MInt32 y = 0; y < h; ++y)
      for (MInt32 x = 0; x < w; ++x)
        if (x < in.left || x >= in.right || y < in.top || y >= in.bottom)
          dst->planes[k][MInt64(y) * dst->pitch[k] + x] = src->planes[k][MInt64(y) * src->pitch[k] + x];
  return 0;
}
