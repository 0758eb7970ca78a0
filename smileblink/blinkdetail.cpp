// The eye scans: over a 60 x 60 eye patch, full scans at three of six scales
// (sides 34, 45, 52) and, at the scale beside each, only the windows that
// nearly passed, carried over with their normaliser.
//
// The open-or-closed scan pre-filters each window with the closed-eye
// cascade's first two stages and ends at the first group of open (3 hits) or
// closed (6 hits) windows; the open-only scan looks for open eyes alone. The
// verdict travels through an out word; the result sequence keeps its true
// element count. A scan short of memory finds nothing.
#include "smileblink/blinkdetail.h"

#include <cstring>

namespace {

constexpr MInt64 kHalfQ24 = MInt64(1) << 23;

// Q24 carry ratios and offsets: a carried window keeps its centre and its
// size in pixels of its own scale; its corner is rounded to the nearest
// position.
constexpr MInt64 kToCoarser = 14588883;  // 1 / 1.15
constexpr MInt64 kToFiner = 19293798;    // 1.15
struct CarryConstants {
  MInt64 r, openX, openY, closedX, closedY;
};
// The offsets already include the half used for rounding, which is why WEPA_ryCarry only shifts.
// An open window at x = 10 goes to 7 on the coarser scale (7.96 with the half included) and to 13
// on the finer one (13.42). They depend on the window size, hence separate values for each cascade
// and axis.
constexpr CarryConstants kCoarser = {kToCoarser, -12400544, -4741409, -17871382, -10212218};
constexpr CarryConstants kFiner = {kToFiner, 32296141, 23488102, 38587597, 29779558};

struct Pass {
  MInt32 full;     // scale scanned fully
  MInt32 carried;  // scale of its carried windows
  const CarryConstants* carry;
};
// The order matters, as the first group found ends the scan. Each full scan feeds the carried pass
// right after it; the last pair goes to the finer neighbour, scale 0, which is the patch at its
// own size.
constexpr Pass kPlan[3] = {{4, 5, &kCoarser}, {2, 3, &kCoarser}, {1, 0, &kFiner}};

// kGoOn is the one outcome that lets the scan proceed. kStop reaches the caller as
// DUSKA_ERR_STOPPED, while kNoMemory ends like a scan that found nothing.
enum Outcome { kGoOn, kFound, kStop, kNoMemory };

struct EyeScan {
  bool withClosed;
  DUSKA_HAARCASCADE* open;
  DUSKA_HAARCASCADE* closed;
  DUSKA_qryImage* patch;
  DUSKA_qryImage* zoom;
  MMemContext ctx;
  DUSKA_AbortCallback cb;
  void* param;
  // These start null so that runEyeScan can clean up after openScan fails at any step.
  MInt32* positions = nullptr;
  DUSKA_qrySeq* result = nullptr;
  DUSKA_qryMemStorage* child = nullptr;
  DUSKA_qrySeq* openHits = nullptr;
  DUSKA_qrySeq* closedHits = nullptr;
  DUSKA_qrySeq* classes = nullptr;
  MInt32* openPos;
  MInt32* closedPos;
  MInt32* openNrm;
  MInt32* closedNrm;
  MInt32 nOpen = 0, nClosed = 0;
  MInt32 verdict = WEPA_NO_EYE;
};

// Turns a window at one scale into patch pixels, so that hits of different scales can be grouped
// together. The corner is mapped from the middle of its pixel and rounded: at side 34, f is 60 /
// 34 = 1.765, so x = 10 gives 17.65 + 0.88 = 18.53, rounded to 19, and a width of 20 gives 35.
inline DUSKA_HIT hitAt(MInt32 x, MInt32 y, MInt32 W, MInt32 H, MInt64 f, MInt64 margin) {
  return {0,
          MInt32((f * x + (f >> 1) + kHalfQ24) >> 24),
          MInt32((f * y + (f >> 1) + kHalfQ24) >> 24),
          MInt32((W * f + kHalfQ24) >> 24),
          MInt32((H * f + kHalfQ24) >> 24),
          0,
          margin};
}

bool poll(const EyeScan& s) { return s.cb && DUSKA_ryAskStop(s.cb, s.param); }

// Zoom (k > 0) and halved integrals of scale k, polling around the integral.
bool prepare(EyeScan& s, MInt32 k) {
  const MInt32 n = WEPA_ryEyeSide(k);
  const DUSKA_qryImage* src = s.patch;
  if (k > 0) {
    DUSKA_Zoom_bilinear(s.zoom->imageData, s.patch->widthStep, MInt32(scale115[k] * 1024 + 0.5),
                        s.zoom->widthStep, s.patch->imageData, n, n, s.patch->width,
                        s.patch->height);
    src = s.zoom;
  }
  if (poll(s)) return false;
  // The integrals are written through the closed cascade but read by the open one too, which
  // relies on both being bound to the same images, as WEPA_InitBlinkEngine does.
  const DUSKA_HAARCASCADE* c = s.closed;
  DUSKA_IntegralImage_8u16u_32s_C1R_Compress(
      src->imageData, src->widthStep, reinterpret_cast<MUInt16*>(c->sum.imageData),
      c->sum.widthStep, reinterpret_cast<MInt32*>(c->sqsum.imageData), c->sqsum.widthStep, n, n);
  return !poll(s);
}

Outcome addHit(EyeScan& s, bool closed, const DUSKA_HIT& hit) {
  DUSKA_qrySeq* hits = closed ? s.closedHits : s.openHits;
  if (!DUSKA_qrySeqPush(hits, &hit, s.ctx)) return kNoMemory;
  const MInt32 min = closed ? 6 : 3;
  // Hits of all passes go to the same two lists. From the third open or sixth closed hit on, each
  // new one triggers a grouping, so the scan ends as soon as a group forms and the verdict is that
  // of the hit which completed it.
  if (hits->total >= min) {
    DUSKA_PatternRec(hits, s.classes, s.result, min, s.ctx);
    if (s.result->total > 0) {
      s.verdict = closed ? WEPA_CLOSED : WEPA_OPEN;
      return kFound;
    }
  }
  return kGoOn;
}

// A carried position, held so that the window stays inside the next scale.
void append(MInt32* pos, MInt32* nrm, MInt32* count, MInt32 x, MInt32 y, MInt32 normaliser,
            MInt32 maxX, MInt32 maxY) {
  // A full list drops further windows silently. Positions past the limit are pulled back to it,
  // for example x = 17 with maxX = 15 becomes 15, and a negative limit gives 0.
  if (*count >= WEPA_CARRY) return;
  pos[2 * *count] = x < maxX ? x : (maxX > 0 ? maxX : 0);
  pos[2 * *count + 1] = y < maxY ? y : (maxY > 0 ? maxY : 0);
  nrm[*count] = normaliser;
  ++*count;
}

Outcome fullScan(EyeScan& s, const Pass& p) {
  const MInt32 k = p.full, n = WEPA_ryEyeSide(k);
  const MInt64 f = WEPA_ryEyeFactor(k);
  const MInt32 nx = n - s.closed->width - 2, ny = n - s.closed->height - 1;
  const MInt32 next = WEPA_ryEyeSide(p.carried);
  const CarryConstants& cc = *p.carry;
  s.nOpen = s.nClosed = 0;
  if (!prepare(s, k)) return kStop;
  const MInt32 every = s.withClosed ? 31 : 51;
  MInt32 visited = 0;
  const MInt32 ow = s.open->width, oh = s.open->height, cw = s.closed->width, ch = s.closed->height;
  for (MInt32 y = 0; y < ny; y++) {
    bool openOn = true, restOn = true;
    for (MInt32 x = 0; x < nx;) {
      const MInt32 px = s.positions[x], py = s.positions[y];
      MInt64 margin = 0;
      MInt32 nrmC = 0;
      MInt32 step = 1;
      // A result of -1 is taken as a pass, other values as how far the window got. The normaliser
      // obtained here is reused by the later closed-cascade run and stored with a carried closed
      // window.
      const MInt32 pre =
          DUSKA_ryRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(s.closed, px, py, &margin, 2, &nrmC);
      if (pre != -1) {
        openOn = restOn = true;
        step = 2;
      } else {
        // The flags are copied and then reset, so a skip ordered by one window affects just the
        // next one on the row.
        const bool openHere = openOn || !s.withClosed, restHere = restOn;
        openOn = restOn = true;
        if (openHere) {
          MInt64 mo = 0;
          MInt32 nrmO = 0;
          const MInt32 r = DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(
              s.open, px + 2, py + 2, &mo, 0, &nrmO);
          // Passing windows are carried along with the near misses, so a hit here can gain support
          // at the neighbouring scale.
          if (r == -1 || r >= 6)
            append(s.openPos, s.openNrm, &s.nOpen, WEPA_ryCarry(px + 2, cc.r, cc.openX),
                   WEPA_ryCarry(py + 2, cc.r, cc.openY), nrmO, next - ow, next - oh);
          if (r == -1) {
            const Outcome o = addHit(s, false, hitAt(px + 2, py + 2, ow, oh, f, mo));
            if (o != kGoOn) return o;
          }
          // An early rejection makes the next position unpromising for an open eye. With both
          // searches running only its open test is skipped, as the closed test still needs that
          // position; in the open-only scan the position itself is stepped over.
          if (r >= 0 && r <= 2) {
            if (s.withClosed) {
              openOn = false;
            } else {
              step = 2;
            }
          }
        }
        if (s.withClosed && restHere) {
          const MInt32 r = DUSKA_ryRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(
              s.closed, px, py, &margin, 2, nrmC);
          if (r == -1 || r >= 8)
            append(s.closedPos, s.closedNrm, &s.nClosed, WEPA_ryCarry(px, cc.r, cc.closedX),
                   WEPA_ryCarry(py, cc.r, cc.closedY), nrmC, next - cw, next - ch);
          if (r == -1) {
            const Outcome o = addHit(s, true, hitAt(px, py, cw, ch, f, margin));
            if (o != kGoOn) return o;
          }
          if (r >= 0 && r <= 4) restOn = false;
        }
      }
      x += step;
      if (++visited % every == 0 && poll(s)) return kStop;
    }
  }
  return poll(s) ? kStop : kGoOn;
}

Outcome carriedPass(EyeScan& s, const Pass& p) {
  const MInt32 k = p.carried;
  const MInt64 f = WEPA_ryEyeFactor(k);
  if (!prepare(s, k)) return kStop;
  MInt32 tested = 0;
  // Closed windows come first, so a closed group formed here ends the scan before the open list is
  // tried. In the open-only scan this list is empty. Each window is tested with the normaliser
  // stored by the full scan.
  for (MInt32 i = 0; i < s.nClosed; i++) {
    MInt64 m = 0;
    MInt32 nrm = s.closedNrm[i];
    const MInt32 x = s.closedPos[2 * i], y = s.closedPos[2 * i + 1];
    if (DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(s.closed, x, y, &m, 1, &nrm) == -1) {
      const Outcome o = addHit(s, true, hitAt(x, y, s.closed->width, s.closed->height, f, m));
      if (o != kGoOn) return o;
    }
    if (++tested % 51 == 0 && poll(s)) return kStop;
  }
  for (MInt32 i = 0; i < s.nOpen; i++) {
    MInt64 m = 0;
    MInt32 nrm = s.openNrm[i];
    const MInt32 x = s.openPos[2 * i], y = s.openPos[2 * i + 1];
    if (DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(s.open, x, y, &m, 1, &nrm) == -1) {
      const Outcome o = addHit(s, false, hitAt(x, y, s.open->width, s.open->height, f, m));
      if (o != kGoOn) return o;
    }
    if (++tested % 51 == 0 && poll(s)) return kStop;
  }
  return poll(s) ? kStop : kGoOn;
}

bool openScan(EyeScan& s, DUSKA_qryMemStorage* storage) {
  s.positions = static_cast<MInt32*>(DUSKA_qryAlloc(100 * sizeof(MInt32), s.ctx));
  if (!s.positions) return false;
  // An identity table, so a window's position equals its index; 100 entries cover the largest
  // side, 60.
  for (MInt32 i = 0; i < 100; i++) s.positions[i] = i;
  s.result = DUSKA_qryCreateSeq(0, MInt32(sizeof(DUSKA_qrySeq)), MInt32(sizeof(WEPA_EYEWINDOW)),
                                storage, s.ctx);
  if (!s.result) return false;
  // The hit lists live in a child storage that is released when the scan ends, whereas the result
  // sequence sits in the caller's storage and outlives it.
  s.child = DUSKA_qryCreateChildMemStorage(storage, s.ctx);
  if (!s.child) return false;
  const MInt32 hdr = MInt32(sizeof(DUSKA_qrySeq));
  s.openHits = DUSKA_qryCreateSeq(0, hdr, MInt32(sizeof(DUSKA_HIT)), s.child, s.ctx);
  s.closedHits = DUSKA_qryCreateSeq(0, hdr, MInt32(sizeof(DUSKA_HIT)), s.child, s.ctx);
  s.classes = DUSKA_qryCreateSeq(0, hdr, MInt32(sizeof(DUSKA_HITCLASS)), s.child, s.ctx);
  return s.openHits && s.closedHits && s.classes;
}

MInt32 runEyeScan(bool withClosed, DUSKA_qrySeq** out, DUSKA_qryImage* patch, DUSKA_qryImage* zoom,
                  DUSKA_HAARCASCADE* openC, DUSKA_HAARCASCADE* closedC,
                  DUSKA_qryMemStorage* storage, MInt32* carryPos, MInt32* carryNrm,
                  MMemContext ctx, DUSKA_AbortCallback cb, void* param, MInt32* verdict) {
  if (verdict) *verdict = WEPA_NO_EYE;
  if (out) *out = nullptr;
  // A missing argument is not reported as an error: the caller gets DUSKA_OK, no verdict and a
  // null sequence.
  if (!patch || !zoom || !openC || !closedC || !storage || !carryPos || !carryNrm) return DUSKA_OK;
  EyeScan s;
  s.withClosed = withClosed;
  s.open = openC;
  s.closed = closedC;
  s.patch = patch;
  s.zoom = zoom;
  s.ctx = ctx;
  s.cb = cb;
  s.param = param;
  s.openPos = carryPos;
  s.closedPos = carryPos + 2 * WEPA_CARRY;
  s.openNrm = carryNrm;
  s.closedNrm = carryNrm + WEPA_CARRY;
  Outcome o = kNoMemory;
  if (openScan(s, storage)) {
    o = kGoOn;
    for (const Pass& p : kPlan) {
      o = fullScan(s, p);
      if (o == kGoOn) o = carriedPass(s, p);
      if (o != kGoOn) break;
    }
  }
  if (o == kFound) {
    // The grouping writes the rectangle's four words; the fifth is cleared.
    auto* w = static_cast<WEPA_EYEWINDOW*>(DUSKA_qryGetSeqElem(s.result, 0, nullptr));
    if (w) w->extra = 0;
  } else {
    // Stop, lack of memory and an empty search all end here, so a verdict other than WEPA_NO_EYE
    // goes only with a group that was found.
    s.verdict = WEPA_NO_EYE;
    if (s.result) DUSKA_qryClearSeq(s.result);
  }
  if (s.positions) DUSKA_qryFree(&s.positions, ctx);
  if (s.child) DUSKA_qryReleaseMemStorage(&s.child, ctx);
  if (out) *out = s.result;
  if (verdict) *verdict = s.verdict;
  return o == kStop ? DUSKA_ERR_STOPPED : DUSKA_OK;
}

}  // namespace

MInt32 WEPA_ryEyeSide(MInt32 k) {
  return MInt32((WEPA_PATCH * MInt64(negfactorTable115[k]) + kHalfQ24) >> 24);
}

// Divides by the rounded side rather than using the table's ratio, so that the full side maps back
// to the 60 pixels of the patch: scale 4 has side 34 and a factor of 60 / 34.
MInt32 WEPA_ryEyeFactor(MInt32 k) { return MInt32((MInt64(WEPA_PATCH) << 24) / WEPA_ryEyeSide(k)); }

MInt32 WEPA_ryCarry(MInt32 p, MInt64 r, MInt64 c) {
  // Towards a coarser scale the windows at the first positions would start
  // before the integral (x = 0 and 1 give -2 and -1): they start at 0.
  const MInt64 v = (r * p + c) >> 24;
  return v < 0 ? 0 : MInt32(v);
}

MInt32 DUSKA_ryHaarDetectObjects_Open_Close_SaveMem_ResizeImage(
    DUSKA_qrySeq** out, DUSKA_qryImage* patch, DUSKA_qryImage* zoom, DUSKA_HAARCASCADE* open,
    DUSKA_HAARCASCADE* closed, DUSKA_qryMemStorage* storage, MInt32* carryPositions,
    MInt32* carryNormalisers, MMemContext ctx, DUSKA_AbortCallback callback, void* param,
    MInt32* verdict) {
  return runEyeScan(true, out, patch, zoom, open, closed, storage, carryPositions,
                    carryNormalisers, ctx, callback, param, verdict);
}

// The closed cascade is still required: its first stages pre-filter the windows here as well, and
// the integrals are reached through it.
MInt32 DUSKA_ryHaarDetectObjects_Open_SaveMem_ResizeImage(
    DUSKA_qrySeq** out, DUSKA_qryImage* patch, DUSKA_qryImage* zoom, DUSKA_HAARCASCADE* open,
    DUSKA_HAARCASCADE* closed, DUSKA_qryMemStorage* storage, MInt32* carryPositions,
    MInt32* carryNormalisers, MMemContext ctx, DUSKA_AbortCallback callback, void* param,
    MInt32* verdict) {
  return runEyeScan(false, out, patch, zoom, open, closed, storage, carryPositions,
                    carryNormalisers, ctx, callback, param, verdict);
}
