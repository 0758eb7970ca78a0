// One detection: scale passes from the largest face size down, each
// resampling the working image into a scan image with its integrals and
// pyramid, a grid of skin-centred windows and the five sparse cascades in the
// orientations asked for; then the orientation settlement and the final
// selection of leftover detections. Window buffers are never written past
// their capacity, and nothing is dropped at it: a grid that does not fit
// with room for its survivors is laid and scanned in chunks, survivors that
// fill the room behind the grid are evaluated and the scan goes on, and
// windows kept for the second scale that do not fit their store make the
// next pass a candidate pass.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "facedetect/YUV422.h"
#include "facedetect/base_sumpixels.h"
#include "facedetect/face_base.h"

namespace {

constexpr MInt32 kRow = FD_INTEGRAL_ROW;

inline FDCandidate* elem(Seq* s, MInt32 i) { return static_cast<FDCandidate*>(fpry_ryGetSeqElem(s, i, nullptr)); }

// Moves (appends, then clears) the elements of `from` onto `to`.
bool moveSeq(Seq* from, Seq* to, MMemContext ctx) {
  bool ok = true;
  for (MInt32 i = 0; i < from->total && ok; i++) ok = fpry_rySeqPush(to, elem(from, i), ctx) != nullptr;
  fpry_ryClearSeq(from);
  return ok;
}

inline bool locksOn(MInt32 code) { return code == 2 || code == 8; }

MInt32 windowColumn(MInt32 p) { return p % kRow; }
MInt32 windowRow(MInt32 p) { return p / kRow; }

// A window lies where the scan image has all of its pixels.
inline bool insideScan(const FDEngine* e, MInt32 p) {
  return p >= 0 && windowColumn(p) <= e->scanW - 20 && windowRow(p) <= e->scanH - 20;
}

// Whether the strip of FD_STRIP windows from corner p lies inside the scan
// image.
inline bool stripFits(const FDEngine* e, MInt32 p) {
  return p >= 0 && windowColumn(p) + FD_STRIP - 1 <= e->scanW - 20 && windowRow(p) <= e->scanH - 20;
}

// The corner of the strip that serves window p: p when the strip from p
// fits, else the last strip of p's row (ending at the row's last window)
// when the scan image is wide enough for one; -1 when neither. Near the
// right edge the windows before p in that strip are not asked for.
inline MInt32 stripFor(const FDEngine* e, MInt32 p) {
  if (stripFits(e, p)) return p;
  const MInt32 lastCol = e->scanW - 20 - (FD_STRIP - 1);
  if (!insideScan(e, p) || lastCol < 0) return -1;
  return p - windowColumn(p) + lastCol;
}

// The strip's first window in the scan image (pyramid level 0).
inline const MUInt8* stripBase(const LutHidSparseCascade* c, MInt32 row, MInt32 col) {
  const ImageHeader* l0 = c->pyramid[0];
  return l0->imageData + ptrdiff_t(row) * l0->widthStep + col;
}

// The strip last evaluated: its scan row and first column (none at first).
struct StripAt {
  MInt32 row = -1, col0 = 0;
  bool holds(MInt32 r, MInt32 col) const { return r == row && col >= col0 && col < col0 + FD_STRIP; }
};

// The lanes of the strip from corner `start` that hold grid windows from
// window i on (their invStd in `inv`, zero elsewhere).
MUInt32 stripLanes(const ScanWindow* win, MInt32 i, MInt32 count, MInt32 start, MInt32* inv) {
  MUInt32 need = 0;
  for (MInt32 l = 0; l < FD_STRIP; l++) inv[l] = 0;
  for (MInt32 k = i; k < count && win[k].packedPos < start + FD_STRIP; k++) {
    const MInt32 lane = win[k].packedPos - start;
    if (lane < 0) continue;
    inv[lane] = win[k].invStd;
    need |= 1u << lane;
  }
  return need;
}

// The survivors a strip must serve before the stages from `from` to `to` - 1
// are summed as one strip: the look-up kernel's number when any of them is
// a look-up stage, else the stump kernel's.
MInt32 stripServes(const LutHidSparseCascade* c, MInt32 from, MInt32 to) {
  for (MInt32 s = from; s < to; s++)
    if (!c->stages[s].stumps) return fpry_StripLutServes();
  return fpry_StripServes();
}

// The cascade's stages from `start` to `stages` - 1 at the survivors of the
// coarse stages, in scan order: when they are strip stages (stumps, or
// look-up stages a vector kernel runs) and at least `least` survivors lie
// in the strip that serves a survivor (stripFor), they are evaluated as
// that strip, whose later survivors then take their results from it;
// otherwise one at a time. Either way each gets runSparseClassifier_32shift's result and
// confidence.
struct Strips {
  const LutHidSparseCascade* c;
  const FDEngine* e;
  ScanWindow* win;
  MInt32 count, o, start, stages;
  bool usable;
  MInt32 least;
  StripAt last;
  MInt32 result[FD_STRIP], conf[FD_STRIP];
  Strips(const LutHidSparseCascade* c_, const FDEngine* e_, ScanWindow* w, MInt32 n, MInt32 o_, MInt32 from,
         MInt32 to, MInt32 serves)
      : c(c_), e(e_), win(w), count(n), o(o_), start(from), stages(to),
        usable(fpry_StripUsable(c_, from, to) != 0), least(serves) {}
  MInt32 at(MInt32 i, MInt32* confidence) {
    const MInt32 p = win[i].packedPos, r = windowRow(p), col = windowColumn(p);
    const MInt32 s = usable && !last.holds(r, col) ? stripFor(e, p) : -1;
    if (s >= 0) {
      MInt32 inv[FD_STRIP];
      const MUInt32 need = stripLanes(win, i, count, s, inv);
      // A window alone leaves a long stage early where the strip, summing
      // for all of its lanes, goes on while one of them can pass.
      if (std::popcount(need) >= least) {
        fpry_StripCascade(c, o, stripBase(c, r, windowColumn(s)), inv, start, stages, need, result, conf);
        last = StripAt{r, windowColumn(s)};
      }
    }
    if (last.holds(r, col)) {
      *confidence = conf[col - last.col0];
      return result[col - last.col0];
    }
    return runSparseClassifier_32shift(c, &win[i], o, confidence, start);
  }
};

// Whether a grid window passes the coarse stages 0 to `stages` - 1: when
// they are strip stages, from the strip that serves the first window asked
// for outside the last strip (stripFor), evaluated for every grid window
// in it from that window on, so that the later ones asked for
// take their answers from it; otherwise one window at a time. Computing a
// window the gap rule then skips changes no answer, and one strip costs
// about as much as two or three windows alone.
struct Coarse {
  const LutHidSparseCascade* c;
  const FDEngine* e;
  const ScanWindow* win;
  MInt32 count, o, stages;
  bool usable;
  StripAt last;
  MUInt32 passed = 0;
  Coarse(const LutHidSparseCascade* c_, const FDEngine* e_, const ScanWindow* w, MInt32 n, MInt32 o_, MInt32 to)
      : c(c_), e(e_), win(w), count(n), o(o_), stages(to), usable(fpry_StripUsable(c_, 0, to) != 0) {}
  bool passes(MInt32 i) {
    const MInt32 p = win[i].packedPos, r = windowRow(p), col = windowColumn(p);
    if (last.holds(r, col)) return (passed >> (col - last.col0)) & 1;
    const MInt32 s = usable ? stripFor(e, p) : -1;
    if (s >= 0) {
      MInt32 inv[FD_STRIP];
      const MUInt32 need = stripLanes(win, i, count, s, inv);
      passed = fpry_StripPasses(c, o, stripBase(c, r, windowColumn(s)), inv, 0, stages, need);
      last = StripAt{r, windowColumn(s)};
      return (passed >> (col - last.col0)) & 1;
    }
    // No confidence: its division would be the dearest step of a window
    // the first stage rejects.
    return runSparseClassifier_32shift(c, &win[i], o, nullptr, 0) == 1;
  }
};

}  // namespace

MInt32 fpry_ScanStep(MInt32 scaleQ10) { return scaleQ10 > 1843 ? 1024 : 1536; }

void fpry_SetPassScale(FDEngine* e) {
  e->curScale = float(e->scanScale);
  e->scanW = MInt32(double(e->workW) / e->scanScale);
  e->scanH = MInt32(double(e->workH) / e->scanScale);
  e->scaleQ10 = MInt32(e->scanScale * 1024.0);
}

void fpry_SearchArea(const FDEngine* e, MInt32 single, MInt32 area[4]) {
  const MInt32 w = e->scanW, h = e->scanH;
  auto mx = [](MInt32 a, MInt32 b) { return a > b ? a : b; };
  auto mn = [](MInt32 a, MInt32 b) { return a < b ? a : b; };
  MInt32 x0 = 0, x1 = w - 20, y0 = 0, y1 = h - 20;
  if (w > h && w >= 60) {
    y0 = mx(0, (5 * h + 50) / 100 - 9);
    y1 = mn((85 * h + 50) / 100 - 9, h - 20);
  } else if (w <= h && h >= 60) {
    x0 = mx(0, (5 * w + 50) / 100 - 9);
    x1 = mn((85 * w + 50) / 100 - (single ? 10 : 9), w - 20);
  }
  area[0] = x0;
  area[1] = x1;
  area[2] = y0;
  area[3] = y1;
}

namespace {

MInt32 bufferEntries(const FDEngine* e) {
  const MInt32 L = e->gray->width;
  return ((L - 21) >> 1) * ((L - 21) >> 1);
}

}  // namespace

MInt32 fpry_WindowCapacity(const FDEngine* e, const ScanWindow* w) {
  if (!e || !w || !e->gray) return 0;
  const MInt32 N = bufferEntries(e);
  const MInt32 cap[4] = {N, N / 2, N / 4, N / 4};
  for (MInt32 k = 0; k < 4; k++)
    if (w == e->windows[k]) return cap[k];
  return 0;
}

ScanWindow* fpry_KeptStore(const FDEngine* e) { return e ? e->windows[1] : nullptr; }

MInt32 fpry_KeptCapacity(const FDEngine* e) {
  if (!e || !e->gray) return 0;
  const MInt32 N = bufferEntries(e);
  return N / 2 + 2 * (N / 4);
}

void UpdateMaxFaceFactor(FDEngine* e, FDFaceList* faces) {
  for (MInt32 i = 0; i < faces->count; i++) {
    const MInt32 width = faces->rects[i].right + 1 - faces->rects[i].left;
    if (width > e->widestFace) {
      e->widestFace = width;
      const float f = float(double(width) * 0.4 * 0.05);
      if (e->minScale < f) e->minScale = f;
    }
  }
}

MInt32 fpry_LayGrid(FDEngine* e, ScanWindow* out, MInt32 limit, FdGridCursor* cur, MInt32 y0, MInt32 y1,
                    MInt32 step, MInt32 x0, MInt32 x1) {
  if (step < 1 || x0 >= x1) {
    cur->Y = y1 > y0 ? y1 : y0;
    return 0;
  }
  const MInt32 m = e->scaleQ10;
  const ImageHeader* mask = e->skinMask;
  MInt32 n = 0;
  for (; cur->Y < y1; cur->Y += step, cur->X = x0) {
    const MInt32 row = MInt32((cur->Y + 512) >> 10);
    const MInt64 mr = (MInt64(m) * (row + 10)) >> 11;
    if (mr < 0 || mr >= mask->height) continue;
    const MUInt8* mrow = mask->imageData + ptrdiff_t(mask->widthStep) * mr;
    for (; cur->X < x1; cur->X += step) {
      const MInt32 col = MInt32((cur->X + 512) >> 10);
      const MInt64 mc = ((10 * MInt64(m)) >> 11) + ((MInt64(m) * col) >> 11);
      if (mc < 0 || mc >= mask->width || mrow[mc] != 1) continue;
      if (n >= limit) return n;  // the cursor stays on this window
      out[n].packedPos = col + kRow * row;
      out[n].invStd = 0;
      n++;
    }
  }
  return n;
}

void GetFaceCandidatesomni(FDEngine* e, ScanWindow* out, MInt32* count, MInt32 y0, MInt32 y1, MInt32 step, MInt32 x0,
                           MInt32 x1) {
  FdGridCursor cur{y0, x0};
  *count = fpry_LayGrid(e, out, fpry_WindowCapacity(e, out), &cur, y0, y1, step, x0, x1);
}

void convetSeqtoDetectScale(MMemContext ctx, FDFaceList* faces, Seq* out, FDEngine* e) {
  fpry_ryClearSeq(out);
  const MInt32 m = MInt32(1024.0f / e->curScale);
  for (MInt32 i = 0; i < faces->count; i++) {
    if (faces->state[i] == 0) continue;
    const MRECT& r = faces->rects[i];
    FDCandidate c{};
    c.x = MInt32((MInt64(r.left) * m) >> 10);
    c.y = MInt32((MInt64(r.top) * m) >> 10);
    c.width = MInt32((MInt64(r.right - r.left + 1) * m) >> 10);
    c.height = MInt32((MInt64(r.bottom - r.top + 1) * m) >> 10);
    if (!fpry_rySeqPush(out, &c, ctx)) {
      e->outOfMemory = 1;
      return;
    }
  }
}

void GreedySearchFaceCandidate(MMemContext ctx, ScanWindow* w, LutHidSparseCascade* cascade, Seq* out, MInt32 score,
                               MInt32 view, MInt32 orientation, FDEngine* e) {
  const MInt32 m = e->scaleQ10;
  auto push = [&](MInt32 p) {
    FDCandidate c{};
    c.score = score;
    c.view = view + 16 * orientation;
    c.x = (m * windowColumn(p) + 512) >> 10;
    c.y = (m * windowRow(p) + 512) >> 10;
    c.width = c.height = (m * 20 + 512) >> 10;
    c.neighbors = 1;
    if (fpry_rySeqPush(out, &c, ctx)) return true;
    e->outOfMemory = 1;
    return false;
  };
  if (!push(w->packedPos)) return;
  MInt32 conf = 0;
  // The probe is laid only where the scan image holds the whole window; the
  // entry after the last one of the window block is not read.
  const MInt32 L = e->gray->width, N = ((L - 21) >> 1) * ((L - 21) >> 1);
  const ScanWindow* blockEnd = e->windows[0] + (N + N / 2 + 2 * (N / 4));
  if (w + 1 >= blockEnd || w[1].packedPos != w->packedPos + 1) {
    ScanWindow p{w->packedPos + 1, w->invStd};
    if (insideScan(e, p.packedPos) && runSparseClassifier_32shift(cascade, &p, orientation, &conf, 0) == 1) {
      push(p.packedPos);
      return;
    }
  }
  ScanWindow p{w->packedPos + kRow, w->invStd};
  if (insideScan(e, p.packedPos) && runSparseClassifier_32shift(cascade, &p, orientation, &conf, 0) == 1)
    push(p.packedPos);
}

// The grid's coarse pass (the first `coarse` stages, sixteen windows at a
// time where the table allows) with the gap rule: a window closer than
// `gap` to the last one tried is tried only when that one passed. Survivors
// go behind the grid and are finished in batches by `finishAll`; when they
// fill that room, those held are finished (all but the last, so that each
// one's probe still sees the survivor after it) and the scan goes on;
// without room for two, each is finished where it lies by `finish`.
// `skipFlat` passes over windows of zero contrast.
template <class One, class Batch>
void coarseThenFinish(LutHidSparseCascade* c, FDEngine* e, ScanWindow* win, MInt32 count, MInt32 o, MInt32 coarse,
                      MInt32 gap, bool known, bool skipFlat, const One& finish, const Batch& finishAll) {
  const MInt32 room = fpry_WindowCapacity(e, win) - count;
  const MInt32 stages = c->stageCount;
  ScanWindow* surv = win + count;
  MInt32 ns = 0, lastPos = -1, lastRes = 0;
  c->stageCount = coarse;
  Coarse pass(c, e, win, count, o, coarse);
  for (MInt32 i = 0; i < count; i++) {
    if (skipFlat && win[i].invStd == 0) continue;
    if (known && isInVeryfiedArea(e->seqKnown, win[i].packedPos)) continue;
    if (win[i].packedPos - lastPos >= gap || lastRes == 1) {
      lastPos = win[i].packedPos;
      lastRes = pass.passes(i) ? 1 : 0;
      if (lastRes != 1) continue;
      c->stageCount = stages;
      if (room < 2) {
        finish(&win[i]);
      } else {
        if (ns == room) {
          finishAll(surv, ns - 1);
          surv[0] = surv[ns - 1];
          ns = 1;
        }
        surv[ns++] = win[i];
      }
      c->stageCount = coarse;
    }
  }
  c->stageCount = stages;
  finishAll(surv, ns);
}

MInt32 FaceBasedSearching_oneloop_sparse(MMemContext ctx, FDFaceList* faces, LutHidSparseCascade* c, ScanWindow* win,
                                         MInt32 o, MInt32 count, Seq* out, FDEngine* e, MInt32 gap, MInt32 view) {
  if (count < 1) return 0;
  const MInt32 stages = c->stageCount;
  convetSeqtoDetectScale(ctx, faces, e->seqKnown, e);
  const bool known = e->seqKnown->total != 0;
  MInt32 conf = 0;
  auto finish = [&](ScanWindow* w) {
    conf = 0;
    if (runSparseClassifier_32shift(c, w, o, &conf, 2) == 1) GreedySearchFaceCandidate(ctx, w, c, out, conf, view, o, e);
  };
  auto finishAll = [&](ScanWindow* w, MInt32 n) {
    Strips rest(c, e, w, n, o, 2, stages, stripServes(c, 2, stages));
    for (MInt32 k = 0; k < n; k++) {
      conf = 0;
      if (rest.at(k, &conf) == 1) GreedySearchFaceCandidate(ctx, &w[k], c, out, conf, view, o, e);
    }
  };
  coarseThenFinish(c, e, win, count, o, 2, gap, known, false, finish, finishAll);
  return 0;
}

MInt32 FaceBasedSearching_oneloop_2scale_sparse(MMemContext ctx, FDFaceList* faces, LutHidSparseCascade* c,
                                                ScanWindow* win, MInt32 o, MInt32 count, Seq* out, FDEngine* e,
                                                MInt32 gap, MInt32 view) {
  if (count < 1) return 0;
  // The windows kept for the second scale, grouped by (orientation, view)
  // in that order, have a store of their own; a group grows over the
  // chunks of a grid laid in chunks.
  ScanWindow* store = fpry_KeptStore(e);
  const MInt32 storeCap = fpry_KeptCapacity(e);
  MInt32 start = 0;
  for (MInt32 oo = 1; oo < e->orientation; oo++)
    for (MInt32 v = 0; v < 5; v++) start += e->kept[oo - 1][v];
  for (MInt32 v = 0; v < view; v++) start += e->kept[e->orientation - 1][v];
  if (start > storeCap) start = storeCap;
  ScanWindow* group = store + start;
  const MInt32 groupRoom = storeCap - start;
  convetSeqtoDetectScale(ctx, faces, e->seqKnown, e);
  const bool known = e->seqKnown->total != 0;
  MInt32 conf = 0;
  if (e->phase == 0) {
    MInt32 nk = e->kept[o - 1][view];
    // A survivor from stage 3 on (its result r given, or evaluated here).
    auto finishWith = [&](ScanWindow* w, MInt32 r) {
      const ScanWindow held = *w;
      if (r == 1) GreedySearchFaceCandidate(ctx, w, c, out, conf, view, o, e);
      if (r != 1 && r >= -10) return;
      if (nk >= groupRoom) {
        e->keptOverflow = 1;
        return;
      }
      const MInt32 x = windowColumn(held.packedPos), y = windowRow(held.packedPos);
      const MInt32 X = (x * 78643 + 32768) >> 16, Y = (y * 78643 + 32768) >> 16;
      group[nk].packedPos = (Y + 2) * kRow + X + 2;
      group[nk].invStd = held.invStd;
      nk++;
    };
    auto finish = [&](ScanWindow* w) {
      conf = 0;
      finishWith(w, runSparseClassifier_32shift(c, w, o, &conf, 3));
    };
    const MInt32 stages = c->stageCount;
    auto finishAll = [&](ScanWindow* w, MInt32 n) {
      Strips rest(c, e, w, n, o, 3, stages, stripServes(c, 3, stages));
      for (MInt32 k = 0; k < n; k++) {
        conf = 0;
        const MInt32 r = rest.at(k, &conf);
        finishWith(&w[k], r);
      }
    };
    coarseThenFinish(c, e, win, count, o, 3, gap, known, true, finish, finishAll);
    e->kept[o - 1][view] = nk;
    return 0;
  }
  MInt32 nk = e->kept[o - 1][view];
  if (nk > groupRoom) nk = groupRoom;
  for (MInt32 i = 0; i < nk; i++) {
    if (!insideScan(e, group[i].packedPos)) continue;
    if (known && isInVeryfiedArea(e->seqKnown, group[i].packedPos)) continue;
    conf = 0;
    if (runSparseClassifier_32shift(c, &group[i], o, &conf, 3) == 1)
      GreedySearchFaceCandidate(ctx, &group[i], c, out, conf, view, o, e);
  }
  return 0;
}

namespace {

struct Area {
  MInt32 x0, x1, y0, y1;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

void setScanImages(FDEngine* e) {
  for (LutHidSparseCascade* c : e->sparse) rySetImagesForSparseClassifierCascade(c, 1.0);
}

void invStds(FDEngine* e, MInt32 buffer) {
  fpry_ComputeSparseInvVar_32shift(e->sparse[0], e->lutFrontal->scaleCount - 1, e->windows[buffer],
                                   e->windowCount[buffer]);
}

// The grid of the area into the buffer: whole when it leaves a quarter of
// the buffer for survivors, otherwise planned in chunks of half the buffer,
// which each scan lays again (forEachChunk).
void layGrid(FDEngine* e, MInt32 buffer, const Area& a, MInt32 step) {
  FdGridPlan& g = e->grid[buffer];
  g = FdGridPlan{a.x0 << 10, a.x1 << 10, a.y0 << 10, a.y1 << 10, step, 1, 0};
  const MInt32 cap = fpry_WindowCapacity(e, e->windows[buffer]);
  FdGridCursor cur{g.y0, g.x0};
  e->windowCount[buffer] = fpry_LayGrid(e, e->windows[buffer], cap - cap / 4, &cur, g.y0, g.y1, g.step, g.x0, g.x1);
  if (cur.Y < g.y1) {
    g.whole = 0;
    g.chunk = cap / 2 > 0 ? cap / 2 : 1;
    e->windowCount[buffer] = 0;
    return;
  }
  invStds(e, buffer);
}

// Calls scan(count) over the buffer's grid: once when it lies whole, else
// once per chunk, each laid and normalised in turn.
template <typename F>
void forEachChunk(FDEngine* e, MInt32 buffer, F scan) {
  const FdGridPlan& g = e->grid[buffer];
  if (g.whole) {
    scan(e->windowCount[buffer]);
    return;
  }
  FdGridCursor cur{g.y0, g.x0};
  while (cur.Y < g.y1) {
    e->windowCount[buffer] = fpry_LayGrid(e, e->windows[buffer], g.chunk, &cur, g.y0, g.y1, g.step, g.x0, g.x1);
    if (e->windowCount[buffer] == 0) break;
    invStds(e, buffer);
    scan(e->windowCount[buffer]);
  }
}

inline bool centreIn(const FDCandidate& c, MInt32 l, MInt32 t, MInt32 r, MInt32 b) {
  const MInt32 cx = c.x + c.width / 2, cy = c.y + c.height / 2;
  return cx >= l && cx <= r && cy >= t && cy <= b;
}

}  // namespace

// The face list compacted, and its free places filled from the detections
// that no face absorbed: clustered, the nested ones dropped, those scoring
// above 100 admitted by the output priority. Without memory for the marks
// (or for a later step) the list is still compacted, so that a removed
// face never reaches the result, and nothing more is admitted.
MInt32 fpry_FinalSelection(MMemContext ctx, FDFaceList* faces, FDEngine* e) {
  const MInt32 total = e->seqAll->total;
  MUInt8* marks = total > 0 ? static_cast<MUInt8*>(MMemAlloc(ctx, MUInt32(total))) : nullptr;
  bool dry = total > 0 && !marks;
  if (marks) {
    std::memset(marks, 0, size_t(total));
    for (MInt32 f = 0; f < faces->count; f++) {
      MRECT r = faces->rects[f];
      if (faces->state[f] != 0) {
        const MInt32 k = (r.right + 1 - r.left) / 20;
        if (e->orientation == 1) r.bottom += k;
        else if (e->orientation == 2) r.right += k;
        else if (e->orientation == 3) r.left += k;
      }
      for (MInt32 i = 0; i < total; i++)
        if (!marks[i] && centreIn(*elem(e->seqAll, i), r.left, r.top, r.right, r.bottom)) marks[i] = 1;
    }
  }
  MInt32 kept = 0;
  for (MInt32 i = 0; i < faces->count; i++) {
    if (faces->state[i] == 0) {
      MInt32 j = faces->count - 1;
      while (j > i && faces->state[j] == 0) j--;
      if (j <= i) break;
      faces->rects[i] = faces->rects[j];
      faces->state[i] = faces->state[j];
      faces->aux[i] = faces->aux[j];
      faces->view[i] = faces->view[j];
      faces->state[j] = 0;
    }
    kept = i + 1;
  }
  faces->count = kept;
  fpry_ryClearSeq(e->seqRest);
  if (marks && faces->count < e->maxFaces) {
    for (MInt32 i = 0; i < total && !dry; i++)
      if (!marks[i] && !fpry_rySeqPush(e->seqRest, elem(e->seqAll, i), ctx)) dry = true;
  }
  if (marks) MMemFree(ctx, marks);
  fpry_ryClearSeq(e->seqAll);
  if (!dry && e->seqRest->total > 0 && !fpry_ClusterCandidates(ctx, e->seqRest, e->seqAll, 4, e->orientation, 25))
    dry = true;
  fpry_ryClearSeq(e->seqRest);
  if (!dry && !fpry_DropNested(e->seqAll, e->seqRest, ctx)) dry = true;
  const MInt32 nr = dry ? 0 : e->seqRest->total;
  MUInt8* eligible = nr > 0 ? static_cast<MUInt8*>(MMemAlloc(ctx, MUInt32(nr))) : nullptr;
  if (nr > 0 && !eligible) dry = true;
  if (eligible) {
    for (MInt32 i = 0; i < nr; i++) eligible[i] = elem(e->seqRest, i)->score > 100;
    const MInt32 P = e->gray->width / 2;  // L / 2
    while (faces->count < e->maxFaces) {
      MInt32 best = -1;
      MInt64 bestKey = 0;
      for (MInt32 i = 0; i < nr; i++) {
        if (!eligible[i]) continue;
        const FDCandidate* c = elem(e->seqRest, i);
        MInt64 key;
        if (e->outPriority == 1) {
          const MInt32 d = std::abs(c->x + (c->width >> 1) - P) + std::abs(c->y + (c->width >> 1) - P);
          key = -MInt64(d);
        } else if (e->outPriority == 2) {
          key = c->width;
        } else {
          key = c->score;
        }
        if (best < 0 || key > bestKey) {
          best = i;
          bestKey = key;
        }
      }
      if (best < 0) break;
      eligible[best] = 0;
      const FDCandidate* c = elem(e->seqRest, best);
      const MInt32 f = faces->count++;
      faces->state[f] = 1;
      faces->aux[f] = 0;
      faces->rects[f] = MRECT{c->x, c->y, c->x + c->width - 1, c->y + c->height - 1};
      faces->view[f] = c->view;
    }
    MMemFree(ctx, eligible);
  }
  if (dry) e->outOfMemory = 1;
  return dry ? 4 : 0;
}

MInt32 fpry_ryHaarDetectObjects(MMemContext ctx, NUV_ENGINE handle, MemStorage* storage, NUV_FaceCallback callback,
                                void* userData) {
  FDEngine* e = handle->engine;
  FDFaceList* faces = handle->faceList;
  FDOutput* output = handle->output;
  Seq* made[11] = {};
  auto finish = [&](MInt32 r) {
    for (Seq* s : made)
      if (s) fpry_ryClearSeq(s);
    e->seqAll = e->seqKnown = e->seqRest = nullptr;
    for (MInt32 k = 0; k < 4; k++) e->seqOrient[k] = e->seqView[k] = nullptr;
    fpry_ryReleaseMemStorage(&storage, ctx);
    e->storage = nullptr;
    return r;
  };
  const MInt32 code = e->orientPriority;
  MInt32 n = 1;
  if (code == 8) n = 4;
  else if (code == 2) n = 3;
  else if (code >= 3 && code <= 6) e->orientation = code - 2;
  else e->orientation = 1;
  e->nextLabel = 1;
  for (Seq*& s : made) {
    s = fpry_ryCreateSeq(0, MInt32(sizeof(Seq)), MInt32(sizeof(FDCandidate)), storage, ctx);
    if (!s) return finish(4);
  }
  e->seqAll = made[0];
  e->seqKnown = made[1];
  e->seqRest = made[2];
  for (MInt32 k = 0; k < 4; k++) {
    e->seqOrient[k] = made[3 + k];
    e->seqView[k] = made[7 + k];
  }
  e->phase = 0;
  std::memset(e->kept, 0, sizeof(e->kept));
  e->keptOverflow = 0;
  e->outOfMemory = 0;
  for (MInt32& c : e->windowCount) c = 0;

  MInt64 stateTotal = 0;
  do {
    UpdateMaxFaceFactor(e, faces);
    fpry_SetPassScale(e);
    // A scan image that holds no window is neither made nor scanned, nor
    // one that its buffers would not hold (creation sizes them for every
    // pass; this only keeps a mistake there from writing past them).
    const bool scannable = e->scanW >= 20 && e->scanH >= 20 && e->scanW <= e->pyramid[0]->width &&
                           e->scanH <= e->pyramid[0]->height && e->scanH + 3 <= e->sum16->height;
    if (scannable) {
      ZoomFDAndToGray_YUV422(e, faces, 0);
      ImageHeader* l0 = e->pyramid[0];
      iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(
          l0->imageData, l0->widthStep, reinterpret_cast<MUInt16*>(e->sum16->imageData), e->sum16->widthStep,
          e->phase == 0 ? reinterpret_cast<MInt32*>(e->sqSum->imageData) : nullptr, e->sqSum->widthStep, e->scanW,
          e->scanH);
      for (MInt32 l = 1; l <= 3; l++)
        fpry_ComputeimgpyramidbasedonIntegral(e->pyramid[l], e->sum16, e->scanW, e->scanH, l, 0, 0);
    }
    for (MInt32 i = 0; i < n; i++) {
      MInt32 o;
      bool last = false;
      if (locksOn(code)) {
        if (e->lockState == 0) {
          o = i + 1;
          e->orientation = o;
        } else {
          o = e->orientation;
          last = true;
        }
      } else {
        o = e->orientation;
      }
      const MInt32 step = fpry_ScanStep(e->scaleQ10);
      const bool single = std::fabs(e->singleScale - e->scanScale) < 2.220446049250313e-16;
      MInt32 b[4];
      fpry_SearchArea(e, single, b);
      Area a{b[0], b[1], b[2], b[3]};
      if (!scannable) a = {0, -1, 0, -1};
      if (single) {
        if (!a.empty()) {
          for (MInt32 v = 0; v < 5; v++) e->kept[o - 1][v] = 0;
          e->windowCount[o - 1] = 0;
          setScanImages(e);
          layGrid(e, o - 1, a, step);
          for (MInt32 v = 0; v < 5; v++) {
            Seq* s = v == 0 ? e->seqAll : e->seqView[v - 1];
            forEachChunk(e, o - 1, [&](MInt32 count) {
              FaceBasedSearching_oneloop_sparse(ctx, faces, e->sparse[v], e->windows[o - 1], o, count, s, e, 2, v);
            });
            ReduceSearchSpace(ctx, s, e->seqOrient[o - 1], e);
          }
        }
        if ((code >= 3 && code <= 7) || (code == 8 && o == 4) || (code == 2 && o == 3) ||
            e->seqOrient[o - 1]->total != 0)
          e->phase = e->phase >= 1 ? 0 : 1;
      } else {
        bool scan = true;
        if (e->phase == 0 && (o == 1 || e->lockState != 0 || !locksOn(code))) {
          if (a.empty()) {
            scan = false;
          } else {
            setScanImages(e);
            std::memset(e->kept, 0, sizeof(e->kept));
            e->keptOverflow = 0;
            e->windowCount[0] = 0;
            layGrid(e, 0, a, step);
          }
        }
        if (scan && scannable) {
          for (MInt32 v = 0; v < 5; v++) {
            if (e->phase == 0) {
              forEachChunk(e, 0, [&](MInt32 count) {
                FaceBasedSearching_oneloop_2scale_sparse(ctx, faces, e->sparse[v], e->windows[0], o, count, e->seqAll,
                                                         e, 2, v);
              });
            } else {
              // The second scale reads only the kept windows' store.
              FaceBasedSearching_oneloop_2scale_sparse(ctx, faces, e->sparse[v], e->windows[0], o, 1, e->seqAll, e, 2,
                                                       v);
            }
          }
          ReduceSearchSpace(ctx, e->seqAll, e->seqOrient[o - 1], e);
        }
      }
      DataAssociationandCallback(faces, e, e->seqOrient[e->orientation - 1], e->seqRest, ctx, output, callback,
                                 userData);
      verifyOutputRectangle(ctx, faces, e);
      for (MInt32 k = 0; k < faces->count; k++) stateTotal += faces->state[k];
      if (locksOn(code) && stateTotal != 0 && faces->count != 0 && e->lockState == 0) {
        e->lockState = 1;
        break;
      }
      if (last) break;
    }
    // Scale step: a second-scale pass with nothing to re-evaluate is skipped.
    if (e->lockState != 1 && locksOn(code)) e->orientation = 1;
    e->scanScale *= 0.8333333333333334;
    e->phase = e->phase >= 1 ? 0 : 1;
    if (e->phase == 1 && e->keptOverflow) {
      // Not every window kept for this scale found room: a candidate pass
      // looks at all of them instead.
      e->phase = 0;
    } else if (e->phase == 1) {
      bool none = true;
      for (MInt32 oo = 0; oo < 4; oo++) {
        if (e->lockState == 1 && oo != e->orientation - 1) continue;
        for (MInt32 v = 0; v < 5; v++) none = none && e->kept[oo][v] == 0;
      }
      if (none) {
        e->phase = 0;
        e->scanScale *= 0.8333333333333334;
      }
    }
  } while (e->scanScale >= e->minScale);

  // Orientation settlement. When memory runs dry here the detection goes
  // on to the verification and the final selection (which compacts the
  // face list) with what it has, and reports 4.
  if (locksOn(code) && e->lockState == 0) {
    Seq* split[3] = {};
    bool made = true;
    for (Seq*& s : split) {
      s = fpry_ryCreateSeq(0, MInt32(sizeof(Seq)), MInt32(sizeof(FDCandidate)), storage, ctx);
      made = made && s != nullptr;
    }
    for (MInt32 i = 0; made && i < e->seqAll->total; i++) {
      FDCandidate* c = elem(e->seqAll, i);
      Seq* s = c->view <= 30 ? split[0] : c->view <= 46 ? split[1] : split[2];
      made = fpry_rySeqPush(s, c, ctx) != nullptr;
    }
    if (!made) {
      // seqAll is still whole: the split is dropped, nothing else.
      e->outOfMemory = 1;
    } else {
      fpry_ryClearSeq(e->seqAll);
      for (MInt32 idx = 1; idx <= 3; idx++) {
        Seq* s = split[idx - 1];
        e->orientation = idx;
        ReduceSearchSpace(ctx, s, e->seqOrient[idx - 1], e);
        DataAssociationandCallback(faces, e, e->seqOrient[idx - 1], e->seqRest, ctx, output, callback, userData);
        if (e->seqOrient[idx - 1]->total == 0) {
          if (!moveSeq(s, e->seqAll, ctx)) e->outOfMemory = 1;
          continue;
        }
        e->lockState = 2;
        if (!moveSeq(s, e->seqRest, ctx)) e->outOfMemory = 1;
        break;
      }
    }
    if (e->lockState != 2) e->orientation = 1;
    for (Seq* s : split) fpry_ryClearSeq(s);
  } else {
    const MInt32 o = e->orientation;
    fpry_ryClearSeq(e->seqKnown);
    Seq* keep = e->seqRest;  // scratch for the other views, dropped below
    fpry_ryClearSeq(keep);
    for (MInt32 i = 0; i < e->seqAll->total; i++) {
      FDCandidate* c = elem(e->seqAll, i);
      if (c->view >= 16 * o - 1 && c->view < 16 * o + 16 && !fpry_rySeqPush(e->seqKnown, c, ctx)) e->outOfMemory = 1;
    }
    fpry_ryClearSeq(e->seqAll);
    ReduceSearchSpace(ctx, e->seqKnown, e->seqOrient[o - 1], e);
    if (!moveSeq(e->seqKnown, e->seqAll, ctx)) e->outOfMemory = 1;
    DataAssociationandCallback(faces, e, e->seqOrient[o - 1], e->seqRest, ctx, output, callback, userData);
  }
  verifyOutputRectangle(ctx, faces, e);
  if (e->lockState == 2 && !moveSeq(e->seqRest, e->seqAll, ctx)) e->outOfMemory = 1;

  fpry_FinalSelection(ctx, faces, e);
  return finish(e->outOfMemory ? 4 : 0);
}
