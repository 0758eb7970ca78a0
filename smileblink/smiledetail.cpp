// Mouth areas, the upright mouth patch, the smile scans (still image and
// preview) and the mapping of a group back to the frame.
//
// A scan shrinks the 48 x 38 patch by 1.15^k for k from first + 4 down to
// first, runs its cascade at every window of each scale and ends at the first
// group of agreeing hits. A scan short of memory (position table, sequence or
// push) ends its face with no finding and result 0.
#include "smileblink/smiledetail.h"

#include <algorithm>
#include <cstring>

namespace {

// One half in Q24: added before a shift by 24, it rounds to the nearest integer instead of down.
constexpr MInt64 kHalfQ24 = MInt64(1) << 23;

inline MInt32 minOf(MInt32 a, MInt32 b) { return a < b ? a : b; }

// Patch-pixel rectangle of a window at (x, y) of a scale with Q24 factor f.
inline DUSKA_qryRect hitRect(MInt32 x, MInt32 y, MInt32 W, MInt32 H, MInt64 f) {
  // The corner is round((x + 0.5) * f), the size round(W * f). With f = 1.0 (1 << 24) a window at
  // x = 5 gives 5 + 0.5 + 0.5 = 6, so even the unscaled patch shifts its hits by one pixel.
  return {MInt32((f * x + (f >> 1) + kHalfQ24) >> 24), MInt32((f * y + (f >> 1) + kHalfQ24) >> 24),
          MInt32((W * f + kHalfQ24) >> 24), MInt32((H * f + kHalfQ24) >> 24)};
}

// The cascades of one scan and how it runs them.
struct Plan {
  // Its window size and its sum images serve the whole scan, so a child cascade beside it needs
  // the same window and must be bound to the same images.
  DUSKA_HAARCASCADE* main;
  MInt32 mainStages;
  MInt32 mainMin;
  MInt32 skipUpTo;  // a result of 0 .. skipUpTo skips the next position
  DUSKA_HAARCASCADE* child;  // the child-smile cascade beside it, or null
  MInt32 childStages;
  MInt32 childMin;
  MInt32 first;
  // Bit k allows scale k; a scale of the five whose bit is clear is passed over.
  MInt32 mask;
  // Also the switch between the two kinds of scan: non-null selects the preview polling and the
  // saved hits.
  RIVU_FACEHISTORY* history;  // preview scans: saved hits of the working slot
  // Not read by the scan loop; afterPreview steps the state through it.
  RIVU_CONTROL* control;
};

// The working memory of one scan. The hit sequences live in the child storage and go with it; the
// result sequence lives in the caller's storage and outlasts closeScan.
struct Scan {
  DUSKA_qrySeq* result = nullptr;
  DUSKA_qryMemStorage* child = nullptr;
  DUSKA_qrySeq* hits = nullptr;
  DUSKA_qrySeq* kidHits = nullptr;
  MInt32* positions = nullptr;
};

// Computes the integrals of scale k (zooming the patch for k > 0) into the
// images the cascade is bound to. Returns 1 when the callback asked to stop.
MInt32 prepareScale(MInt32 k, const RIVU_SCALE& sc, DUSKA_qryImage* patch, DUSKA_qryImage* zoom,
                    const DUSKA_HAARCASCADE* c, bool pollAfterIntegral, DUSKA_AbortCallback cb,
                    void* param) {
  // Scale 0 integrates the patch itself, so the zoom image is written for k > 0 only.
  const DUSKA_qryImage* src = patch;
  if (k > 0) {
    // The patch block is one column and one row larger than its header: the
    // zoom may read them (copies of the last column and row).
    DUSKA_Zoom_bilinear(zoom->imageData, patch->widthStep, sc.step, zoom->widthStep,
                        patch->imageData, sc.sw, sc.sh, patch->width + 1, patch->height + 1);
    if (DUSKA_ryAskStop(cb, param)) return 1;
    src = zoom;
  }
  // The sum image is filled with 16-bit entries and the squared one with 32-bit entries, so the
  // images bound to the cascade must have these element sizes.
  DUSKA_IntegralImage_8u16u_32s_C1R(src->imageData, src->widthStep,
                                    reinterpret_cast<MUInt16*>(c->sum.imageData), c->sum.widthStep,
                                    reinterpret_cast<MInt32*>(c->sqsum.imageData),
                                    c->sqsum.widthStep, sc.sw, sc.sh);
  if (pollAfterIntegral && DUSKA_ryAskStop(cb, param)) return 1;
  return 0;
}

// Stops at the first failed allocation and leaves the later fields null, so closeScan can follow a
// false return as well as a true one.
bool openScan(Scan* s, bool withChild, DUSKA_qryMemStorage* storage, MMemContext ctx) {
  s->positions = static_cast<MInt32*>(DUSKA_qryAlloc(100 * sizeof(MInt32), ctx));
  if (!s->positions) return false;
  // An identity table: entry i is position i. Its 100 entries are the reason for the cap on
  // positions in scanScales.
  for (MInt32 i = 0; i < 100; i++) s->positions[i] = i;
  s->result = DUSKA_qryCreateSeq(0, MInt32(sizeof(DUSKA_qrySeq)), MInt32(sizeof(DUSKA_qryRect)),
                                 storage, ctx);
  if (!s->result) return false;
  s->child = DUSKA_qryCreateChildMemStorage(storage, ctx);
  if (!s->child) return false;
  s->hits = DUSKA_qryCreateSeq(0, MInt32(sizeof(DUSKA_qrySeq)), MInt32(sizeof(DUSKA_qryRect)),
                               s->child, ctx);
  if (!s->hits) return false;
  if (withChild) {
    s->kidHits = DUSKA_qryCreateSeq(0, MInt32(sizeof(DUSKA_qrySeq)),
                                    MInt32(sizeof(DUSKA_qryRect)), s->child, ctx);
    if (!s->kidHits) return false;
  }
  return true;
}

// Frees the table and the child storage, and with it both hit sequences. Any reading of the hits
// has to come first.
void closeScan(Scan* s, MMemContext ctx) {
  if (s->positions) DUSKA_qryFree(&s->positions, ctx);
  if (s->child) DUSKA_qryReleaseMemStorage(&s->child, ctx);
}

// kGoOn after the last scale means the scan ended without a group. Only kStop becomes an error
// code; kNoMemory reads as "no finding".
enum Outcome { kGoOn, kGroup, kStop, kNoMemory };

// Pushes a hit and groups once the minimum is reached.
Outcome addHit(DUSKA_qrySeq* hits, const DUSKA_qryRect& r, MInt32 min, DUSKA_qrySeq* result,
               MMemContext ctx) {
  if (!DUSKA_qrySeqPush(hits, &r, ctx)) return kNoMemory;
  // Grouping runs again over all hits so far with each hit from the minimum on. With min = 3 the
  // third hit groups three; if they do not agree, the fourth groups four.
  if (hits->total >= min) {
    DUSKA_PatternRec_Mini(hits, result, min, ctx);
    if (result->total > 0) return kGroup;
  }
  return kGoOn;
}

// Preview: the saved hits of the working slot join the first hit of the call.
bool pushSaved(DUSKA_qrySeq* hits, const RIVU_FACEHISTORY* h, MMemContext ctx) {
  // Saved rectangles are inclusive, hence the + 1: left 5, right 20 is a width of 16. Nothing is
  // grouped here; the addHit that follows does it, so saved hits never form a group without a
  // fresh one.
  for (MInt32 i = 0; i < h->hitCounts[RIVU_WORK_SLOT]; i++) {
    const __tag_rect& q = h->hits[RIVU_WORK_SLOT][i];
    const DUSKA_qryRect r{q.left, q.top, q.right + 1 - q.left, q.bottom + 1 - q.top};
    if (!DUSKA_qrySeqPush(hits, &r, ctx)) return false;
  }
  return true;
}

// The scan loop shared by every mouth scan. Returns the outcome over all
// scales; *value is 1 on a group.
Outcome scanScales(const Plan& p, Scan* s, DUSKA_qryImage* patch, DUSKA_qryImage* zoom,
                   MMemContext ctx, DUSKA_AbortCallback cb, void* param) {
  const bool preview = p.history != nullptr;
  bool savedPushed = false;
  MInt32 windows = 0;
  DUSKA_HAARCASCADE* c = p.main;
  const MInt32 W = c->width, H = c->height;
  // The most shrunken patch comes first: at k = 4 a window covers about 1.75 times its own size in
  // patch pixels, so large mouths are tried before small ones.
  for (MInt32 k = p.first + 4; k >= p.first; k--) {
    // The range tests must stay ahead of the mask test, as a shift by a negative k is undefined.
    if (k < 0 || k > 12 || !(p.mask & (1 << k))) continue;  // outside the tables, or not asked
    const RIVU_SCALE sc = RIVU_ryMouthScale(k, W, H);
    // Has to precede the windows of this scale: the cascades read the integrals it leaves, and
    // each scale overwrites those of the one before.
    if (prepareScale(k, sc, patch, zoom, c, preview, cb, param)) return kStop;
    const MInt64 f = factorTable115[k];
    // Together with the tests against nx and ny this only caps the indices at the size of the
    // position table. A count of zero or less leaves the scale without windows.
    const MInt32 limit = minOf(std::max(sc.nx, sc.ny), 100);
    for (MInt32 y = 0; y < sc.ny && y < limit; y++) {
      // Skips never carry over from the end of one row to the start of the next.
      bool skipMain = false, skipKid = false;
      for (MInt32 x = 0; x < sc.nx && x < limit;) {
        const MInt32 px = s->positions[x], py = s->positions[y];
        MInt64 margin = 0;
        MInt32 nrm = 0;
        bool mainSkipNext = false;
        if (!skipMain) {
          const MInt32 r =
              DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c, px, py, &margin, 0, &nrm);
          // -1 means the window passed the cascade; results from 0 up are rejections.
          if (r == -1) {
            // Once per call, and only when this frame has a hit of its own. A frame without one
            // leaves the sequence empty, and afterPreview relies on that to keep the older saved
            // hits.
            if (preview && !savedPushed) {
              if (!pushSaved(s->hits, p.history, ctx)) return kNoMemory;
              savedPushed = true;
            }
            const Outcome o = addHit(s->hits, hitRect(px, py, W, H, f), p.mainMin, s->result, ctx);
            if (o != kGoOn) return o;
          }
          // A clear rejection lets the neighbour go untested. With skipUpTo = 4 a result of 3 at x
          // = 7 continues at x = 9, a result of 5 at x = 8.
          mainSkipNext = r >= 0 && r <= p.skipUpTo;
        }
        // With two cascades x moves by one and each has its own skip flag, since one may reject a
        // position clearly while the other does not. A skipped cascade runs again at the position
        // after.
        if (p.child) {
          bool kidSkipNext = false;
          if (!skipKid) {
            const MInt32 r = DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(
                p.child, px, py, &margin, 0, &nrm);
            if (r == -1) {
              // Child hits are counted apart from the main ones with their own minimum, but group
              // into the same result: whichever cascade groups first ends the scan.
              const Outcome o =
                  addHit(s->kidHits, hitRect(px, py, W, H, f), p.childMin, s->result, ctx);
              if (o != kGoOn) return o;
            }
            kidSkipNext = r >= 0 && r <= p.skipUpTo;
          }
          skipMain = mainSkipNext;
          skipKid = kidSkipNext;
          x += 1;
        } else {
          x += mainSkipNext ? 2 : 1;
        }
        // The counter runs on across rows and scales, and counts visited positions, not cascade
        // runs.
        if (preview && cb && ++windows % 51 == 0 && DUSKA_ryAskStop(cb, param)) return kStop;
      }
    }
    // The still-image scans poll after each scale, the preview ones around
    // each integral and every 51st window.
    if (!preview && DUSKA_ryAskStop(cb, param)) return kStop;
  }
  // Reached when no scale gave a group; the hits gathered so far stay in the sequences for
  // afterPreview.
  return kGoOn;
}

// Runs a plan as one scan: sets the stage counts, opens the sequences, scans
// and hands back the result sequence.
MInt32 runPlan(const Plan& p, DUSKA_qrySeq** out, DUSKA_qryImage* patch, DUSKA_qryImage* zoom,
               MInt32* value, DUSKA_qryMemStorage* storage, MMemContext ctx,
               DUSKA_AbortCallback cb, void* param, Outcome* outcome, Scan* keep) {
  *value = 0;
  // Cleared first so that a failed openScan cannot leave the caller an old pointer.
  if (out) *out = nullptr;
  // The stage count is stored in the cascade itself, which outlives the scan, so it is set anew
  // before every run.
  p.main->count = p.mainStages;
  if (p.child) p.child->count = p.childStages;
  Scan s;
  Outcome o = kNoMemory;
  // A failed openScan leaves the outcome at kNoMemory.
  if (openScan(&s, p.child != nullptr, storage, ctx)) o = scanScales(p, &s, patch, zoom, ctx, cb, param);
  if (o == kGroup) *value = 1;
  // The sequence can be null or empty here; *value tells whether it holds a group.
  if (out) *out = s.result;
  *outcome = o;
  // Ownership passes to the caller, who must call closeScan; otherwise the scan is closed here.
  if (keep) {
    *keep = s;  // the caller reads the hits, then closes
  } else {
    closeScan(&s, ctx);
  }
  // Lack of memory returns DUSKA_OK with *value 0, the same as a face without a smile.
  return o == kStop ? DUSKA_ERR_STOPPED : DUSKA_OK;
}

}  // namespace

// Indexes its tables with k unchecked, so callers keep k within 0 to 12 as scanScales does. For k
// = 4 the patch becomes 27 x 22 (48 / 1.749 and 38 / 1.749, rounded).
RIVU_SCALE RIVU_ryMouthScale(MInt32 k, MInt32 winW, MInt32 winH) {
  RIVU_SCALE s;
  const MInt64 n = negfactorTable115[k];
  s.sw = MInt32((RIVU_PATCH_W * n + kHalfQ24) >> 24);
  s.sh = MInt32((RIVU_PATCH_H * n + kHalfQ24) >> 24);
  // (sw - W) - 2.0 + 0.5 and (sh - H) - 1.0 + 0.5, truncated toward zero.
  s.nx = MInt32(double(s.sw - winW) - 2.0 + 0.5);
  // With 10 pixels to spare each way there are 8 positions across (8.5 cut) and 9 down (9.5 cut).
  // A window larger than the scaled patch gives zero or a negative count.
  s.ny = MInt32(double(s.sh - winH) - 1.0 + 0.5);
  // The zoom step is in Q10: a scale of 1.15 gives 1177.6 + 0.5, cut to 1178, and 1024 is one to
  // one.
  s.step = k > 0 ? MInt32(scale115[k] * 1024 + 0.5) : 1024;
  return s;
}

// Builds the area from a half-width R around the face centre, 2R along the mouth and 51R/32 across
// it, close to the patch's 48:38. Face edges are inclusive. Bad arguments also return 0 and leave
// area unwritten, so the caller must clear it first. Face 100..199 both ways in 640 x 480, orient
// 1, variant 0: half 50, centre 149, R = 117 * 50 >> 7 = 45, area (105, 131, 90, 71).
MInt32 RIVU_GetCandidateSmileArea(MInt32 l, MInt32 t, MInt32 r, MInt32 b, MInt32* area,
                                  MInt32 orient, MInt32 variant, MInt32 W, MInt32 H) {
  if (!area || orient < 1 || orient > 4 || variant < 0 || variant > 2) return 0;
  const MInt32 half = (r + 1 - l) >> 1, cx = (l + r) >> 1, cy = (t + b) >> 1;
  const MInt32 F = variant == 0 ? 117 : 148;
  // R shrinks with the distance from the face centre to the nearest frame edge, so a face near the
  // border gets a smaller area around the same centre.
  const MInt32 R = std::min({cx, cy, (F * half) >> 7, W - cx, H - cy});
  // a and c add up to 51, the numerator of S: the area reaches a/32 of R from the centre towards
  // the mouth and c/32 the other way.
  const MInt32 a = variant == 2 ? 37 : 38, c = variant == 2 ? 14 : 13;
  const MInt32 S = (51 * R) >> 5;
  switch (orient) {
    case 1:
      area[0] = cx + 1 - R;
      area[2] = 2 * R;
      area[3] = S;
      // An area that would run past the bottom is moved up to end at the frame's edge, keeping its
      // size.
      area[1] = cy + ((a * R) >> 5) < H ? cy - ((c * R) >> 5) : H - S;
      break;
    // For a sideways face the long side 2R lies along y and the mouth towards larger x; case 3 has
    // it towards smaller x.
    case 2:
      area[1] = cy + 1 - R;
      area[3] = 2 * R;
      area[2] = S;
      area[0] = cx + ((a * R) >> 5) < W ? cx - ((c * R) >> 5) : W - S;
      break;
    case 3:
      area[1] = cy + 1 - R;
      area[3] = 2 * R;
      area[2] = S;
      // Here the mouth side faces the frame's origin, so the shift back into the frame is a clamp
      // at 0.
      area[0] = std::max(cx - ((a * R) >> 5), 0);
      break;
    default:
      area[0] = cx + 1 - R;
      area[2] = 2 * R;
      area[3] = S;
      area[1] = std::max(cy - ((a * R) >> 5), 0);
      break;
  }
  return 0;
}

// The layout of orient 1 with a smaller R (factor 110 or 140 instead of 117 or 148), plus the face
// centre, which the crop needs for its turn. The face of 100 pixels above gets R = 110 * 50 >> 7 =
// 42.
MInt32 RIVU_GetCandidateSmileArea_Rotation(MInt32 l, MInt32 t, MInt32 r, MInt32 b, MInt32* centre,
                                           MInt32* area, MInt32 orient, MInt32 variant, MInt32 W,
                                           MInt32 H) {
  (void)orient;  // the turned faces all use the upright layout
  if (!area || !centre || variant < 0 || variant > 2) return 0;
  const MInt32 half = (r + 1 - l) >> 1, cx = (l + r) >> 1, cy = (t + b) >> 1;
  const MInt32 F = variant == 0 ? 110 : 140;
  const MInt32 R = std::min({cx, cy, (F * half) >> 7, W - cx, H - cy});
  const MInt32 a = variant == 2 ? 37 : 38, c = variant == 2 ? 14 : 13;
  const MInt32 S = (51 * R) >> 5;
  area[0] = cx + 1 - R;
  area[2] = 2 * R;
  area[3] = S;
  area[1] = cy + ((a * R) >> 5) < H ? cy - ((c * R) >> 5) : H - S;
  centre[0] = cx;
  centre[1] = cy;
  return 0;
}

// The block behind the image must hold one more row and one more byte per row than the header
// says.
void RIVU_ryReplicatePatchBorder(DUSKA_qryImage* p) {
  const MInt32 W = p->width, H = p->height;
  if (W < 1 || H < 1) return;
  for (MInt32 r = 0; r < H; r++) {
    MUInt8* row = p->imageData + ptrdiff_t(p->widthStep) * r;
    row[W] = row[W - 1];
  }
  // Copies W + 1 bytes, so the corner is filled too; this needs the extra column written first.
  std::memcpy(p->imageData + ptrdiff_t(p->widthStep) * H,
              p->imageData + ptrdiff_t(p->widthStep) * (H - 1), size_t(W) + 1);
}

void RIVU_ryCutMouth(RIVU_ENGINE* e, const ORTL_OFFSCREEN* img, const __tag_rect& f,
                     MInt32 orient, MInt32 variant, RIVU_MOUTHCUT* cut) {
  // Zeroing makes every early return leave ok at 0, and gives an empty area when the area function
  // refuses its arguments.
  std::memset(cut, 0, sizeof(*cut));
  cut->mirror = variant == 2;
  if (orient <= 4) {
    RIVU_GetCandidateSmileArea(f.left, f.top, f.right, f.bottom, cut->area, orient, variant,
                               img->width, img->height);
  } else {
    RIVU_GetCandidateSmileArea_Rotation(f.left, f.top, f.right, f.bottom, cut->centre, cut->area,
                                        orient, variant, img->width, img->height);
  }
  if (cut->area[2] < 1 || cut->area[3] < 1) return;
  if (orient <= 4) {
    DUSKA_ryCvtSizeColor(e->patch, cut->area[0], cut->area[1], cut->area[2], cut->area[3], img,
                         cut->mirror, orient);
  } else if (DUSKA_ryCvtClr_rotate_resize_crop(e->ctx, e->patch, cut->area[0], cut->area[1],
                                               cut->area[2], cut->area[3], img, cut->mirror,
                                               orient, cut->centre[0], cut->centre[1],
                                               &cut->map[0], &cut->map[1], &cut->map[2],
                                               &cut->map[3]) != 0) {
    return;  // no memory for the crop's row bounds: no patch, no finding
  }
  // Needed after every cut, as the zoom would otherwise read the border of the previous patch.
  RIVU_ryReplicatePatchBorder(e->patch);
  cut->ok = 1;
}

// Turns a group into a square of side h and carries it through the inverse of the cut: mirror,
// orientation, then area scale and offset. Pass, orient and cut must be those the patch was made
// with.
__tag_rect RIVU_ryMapGroup(const DUSKA_qryRect& g, MInt32 pass, MInt32 orient,
                           const RIVU_MOUTHCUT& cut) {
  MInt32 x = g.x, y = g.y, w = g.width, h = g.height;
  // Side groups lose an eighth at the left and top while right and bottom stay: (8, 8, 24, 16)
  // becomes (11, 10, 21, 14).
  if (pass == 2 || pass == 3) {
    x += w >> 3;
    y += h >> 3;
    w -= w >> 3;
    h -= h >> 3;
  }
  // The square keeps the group's top and its horizontal middle: from (11, 10, 21, 14) come s = 14,
  // u = 11 + 10 - 7 = 14, v = 10.
  const MInt32 s = h, u = x + (w >> 1) - (h >> 1), v = y;
  const MInt64 ax = cut.area[0], ay = cut.area[1], aw = cut.area[2], ah = cut.area[3];
  const bool mir = pass == 3;
  constexpr MInt32 PW = RIVU_PATCH_W, PH = RIVU_PATCH_H;
  MInt64 L, R, T, B;
  switch (orient) {
    // Fractions of the patch become fractions of the area. With area (105, 131, 90, 71), u = 12, v
    // = 10, s = 12 and orient 1, the result is left 127, right 150, top 149, bottom 172. Orient 4
    // measures v from the bottom edge, a mirrored patch measures u from the right.
    case 1: case 4:
      L = mir ? ax + aw - aw * (u + s) / PW : ax + aw * u / PW;
      R = mir ? ax + aw - aw * u / PW : ax + aw * (u + s) / PW;
      T = orient == 1 ? ay + ah * v / PH : ay + ah - ah * (v + s) / PH;
      B = orient == 1 ? ay + ah * (v + s) / PH : ay + ah - ah * v / PH;
      break;
    // Patch rows run along the frame's x here, and u runs up the frame unless mirrored. Case 3
    // turns both directions round.
    case 2:
      L = ax + aw * v / PH;
      R = ax + aw * (v + s) / PH;
      T = mir ? ay + ah * u / PW : ay + ah * (PW - u - s) / PW;
      B = mir ? ay + ah * (u + s) / PW : ay + ah * (PW - u) / PW;
      break;
    case 3:
      L = ax + aw * (PH - v - s) / PH;
      R = ax + aw * (PH - v) / PH;
      T = mir ? ay + ah - ah * (u + s) / PW : ay + ah * u / PW;
      B = mir ? ay + ah - ah * u / PW : ay + ah * (u + s) / PW;
      break;
    default: {
      const MInt32 m = s >> 1;
      // A turned square has no upright edges in the frame, so only its centre is mapped; the
      // mirror is undone on the patch column first.
      const MInt64 px = mir ? PW - 1 - m - u : u + m, py = v + m;
      const MInt64 A = cut.map[0], Bq = cut.map[1];
      const MInt64 X = (cut.map[2] + A * px + Bq * py) >> 15;
      const MInt64 Y = (cut.map[3] + A * py - Bq * px) >> 15;
      // Half the side in frame pixels: aw = 84 and s = 12 give 21 >> 1 = 10, and the box X - 9 ..
      // X + 10 is 20 pixels wide.
      const MInt64 q = (aw * s / PW) >> 1;
      L = X + 1 - q;
      R = X + q;
      T = Y + 1 - q;
      B = Y + q;
      break;
    }
  }
  return {MInt32(L), MInt32(T), MInt32(R), MInt32(B)};
}

MInt32 DUSKA_rySmileDetect_State_StaticImg_SaveMem(DUSKA_qrySeq** out, DUSKA_qryImage* patch,
                                                   DUSKA_qryImage* zoom, DUSKA_HAARCASCADE* smile,
                                                   DUSKA_HAARCASCADE* child, MInt32* value,
                                                   DUSKA_qryMemStorage* storage, MMemContext ctx,
                                                   RIVU_CONTROL* ctl, DUSKA_AbortCallback cb,
                                                   void* param) {
  // The child cascade joins only when the control asks for it and the caller passes one.
  const bool kid = ctl->kid != 0 && child != nullptr;
  // Plan is filled by position, so its field order and these lists must change together. The null
  // history makes this a still-image scan.
  const Plan p{smile, ctl->smileStages, ctl->smileMin, 4, kid ? child : nullptr, ctl->childStages,
               ctl->childMin, ctl->firstScale, ctl->scaleMask, nullptr, ctl};
  Outcome o;
  return runPlan(p, out, patch, zoom, value, storage, ctx, cb, param, &o, nullptr);
}

MInt32 DUSKA_ryYawSmileDetect_StaticImg_SaveMem(DUSKA_qrySeq** out, DUSKA_qryImage* patch,
                                                DUSKA_qryImage* zoom, DUSKA_HAARCASCADE* side,
                                                MInt32* value, DUSKA_qryMemStorage* storage,
                                                MMemContext ctx, RIVU_CONTROL* ctl,
                                                DUSKA_AbortCallback cb, void* param) {
  // Side scans have their own first scale but share the scale mask, and skip after results up to 5
  // instead of 4.
  const Plan p{side, ctl->sideStages, ctl->sideMin, 5, nullptr, 0, 0, ctl->sideFirstScale,
               ctl->scaleMask, nullptr, ctl};
  Outcome o;
  return runPlan(p, out, patch, zoom, value, storage, ctx, cb, param, &o, nullptr);
}

namespace {

// After a preview scan without a group: keep or drop the working slot's
// saved hits and step the state back when the previous frame had a group.
void afterPreview(Outcome o, Scan* s, RIVU_CONTROL* ctl, RIVU_FACEHISTORY* h) {
  const MInt32 w = RIVU_WORK_SLOT;
  if (o == kGroup) {
    h->lastGroups[w] = 1;
    return;
  }
  if (o != kGoOn) return;  // stopped or short of memory: nothing learnt
  if (h->lastGroups[w] == 0) {
    const MInt32 state = ctl->pass & 3;
    // On the last frame of a state the hits are dropped, so they do not reach the next state. With
    // 3 frames, counters 0 and 1 save and counter 2 drops.
    if (ctl->frameCounter + 1 >= ctl->framesPerState[state]) {
      h->hitCounts[w] = 0;
    } else if (s->hits && s->hits->total > 0) {
      const MInt32 total = s->hits->total;
      // Keeps the newest: of 20 hits, elements 4 to 19. Older saved hits were pushed ahead of the
      // fresh ones, so they are the first to fall out.
      const MInt32 keep = minOf(total, RIVU_SAVED_HITS);
      for (MInt32 i = 0; i < keep; i++) {
        const auto* r = static_cast<const DUSKA_qryRect*>(
            DUSKA_qryGetSeqElem(s->hits, total - keep + i, nullptr));
        h->hits[w][i] = {r->x, r->y, r->x + r->width - 1, r->y + r->height - 1};
      }
      h->hitCounts[w] = keep;
    }
  } else {
    h->hitCounts[w] = 0;
    // Adding 3 modulo 4 steps one state back: 2 becomes 1 and 0 wraps to 3.
    ctl->pass = (ctl->pass + 3) & 3;
    ctl->frameCounter = 2;
  }
  h->lastGroups[w] = 0;
}

// Keeps the scan open past runPlan so that afterPreview can still read the hits, then closes it
// whatever the outcome.
MInt32 previewScan(const Plan& p, DUSKA_qrySeq** out, DUSKA_qryImage* patch, DUSKA_qryImage* zoom,
                   MInt32* value, DUSKA_qryMemStorage* storage, MMemContext ctx,
                   DUSKA_AbortCallback cb, void* param) {
  Outcome o;
  Scan s;
  const MInt32 rc = runPlan(p, out, patch, zoom, value, storage, ctx, cb, param, &o, &s);
  afterPreview(o, &s, p.control, p.history);
  closeScan(&s, ctx);
  return rc;
}

}  // namespace

MInt32 DUSKA_rySmileDetect_State_PreviewImg_SaveMem(DUSKA_qrySeq** out, DUSKA_qryImage* patch,
                                                    DUSKA_qryImage* zoom,
                                                    DUSKA_HAARCASCADE* cascade, void* unused,
                                                    MInt32* value, DUSKA_qryMemStorage* storage,
                                                    MMemContext ctx, RIVU_CONTROL* ctl,
                                                    RIVU_FACEHISTORY* history,
                                                    DUSKA_AbortCallback cb, void* param) {
  (void)unused;
  // One cascade runs per preview call. The pass chooses only the stage count and minimum, so the
  // caller must hand in the cascade that belongs to it.
  const bool childState = ctl->pass == 1;
  const Plan p{cascade, childState ? ctl->childStages : ctl->smileStages,
               childState ? ctl->childMin : ctl->smileMin, 4, nullptr, 0, 0, ctl->firstScale,
               ctl->scaleMask, history, ctl};
  return previewScan(p, out, patch, zoom, value, storage, ctx, cb, param);
}

MInt32 DUSKA_ryYawSmileDetect_PreviewImg_SaveMem(DUSKA_qrySeq** out, DUSKA_qryImage* patch,
                                                 DUSKA_qryImage* zoom, DUSKA_HAARCASCADE* side,
                                                 void* unused, MInt32* value,
                                                 DUSKA_qryMemStorage* storage, MMemContext ctx,
                                                 RIVU_CONTROL* ctl, RIVU_FACEHISTORY* history,
                                                 DUSKA_AbortCallback cb, void* param) {
  (void)unused;
  // Serves passes 2 and 3 alike: the mirroring is already in the patch, and is undone by
  // RIVU_ryMapGroup.
  const Plan p{side, ctl->sideStages, ctl->sideMin, 5, nullptr, 0, 0, ctl->sideFirstScale,
               ctl->scaleMask, history, ctl};
  return previewScan(p, out, patch, zoom, value, storage, ctx, cb, param);
}
