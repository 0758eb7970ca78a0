// LUT Haar cascade: preparation into entry offsets for four orientations and
// every scale slot, the variance square of a window scale, the evaluation of
// one window, and the four per-orientation stage sums.
//
// Offset words per weak classifier are the geometry of haar_geom.h in
// entries: corner p1, unit width, unit height x cols, then corner p2 (kinds
// 6, 8-11) or corner p2, second width, second height x cols (kind 7). Pieces
// rounded past the scaled window are moved (and if need be shrunk) back into
// it, so a window inside the integral never reads outside it.
#include <cstring>

#include "facedetect/haar_geom.h"

namespace {

// A piece of a feature in pixels of the scaled window, with x and y at its top-left corner.
struct Box {
  MInt32 x, y, w, h;
};

// Scales a window coordinate by q / 1024 with rounding to nearest: 7 at q = 1228 gives 9108 >> 10
// = 8.
inline MInt32 R(MInt32 v, MInt32 q) { return (v * q + 512) >> 10; }
// Divides by three with rounding to nearest, 1365 / 4096 standing for one third: 20 gives 29348 >>
// 12 = 7.
inline MInt32 third(MInt32 v) { return (v * 1365 + 2048) >> 12; }

// Turns a piece within a square window of side ws: 2 and 3 are the two quarter turns, 4 the half
// turn. With ws = 20, the piece (2, 3, 4, 5) becomes (3, 14, 5, 4), (12, 2, 5, 4) and (14, 12, 4,
// 5). The width and height swap in a quarter turn, and the single ws serves both axes only because
// the window is square.
Box turn(Box r, MInt32 ws, MInt32 o) {
  switch (o) {
    case 2: return {r.y, ws - r.x - r.w, r.h, r.w};
    case 3: return {ws - r.y - r.h, r.x, r.h, r.w};
    case 4: return {ws - r.x - r.w, ws - r.y - r.h, r.w, r.h};
    default: return r;
  }
}

// Picks the upper piece, or the left one when both start on the same row.
inline Box minCorner(Box a, Box b) { return (a.y < b.y || (a.y == b.y && a.x < b.x)) ? a : b; }

// Moves a piece of extent (ex, ey) at (x, y) into [0, ws).
void confine(MInt32* x, MInt32* y, MInt32 ex, MInt32 ey, MInt32 ws) {
  // The far edges come first so that the zero clamps have the last word. The extent must already
  // be at most ws, which callers ensure with fit; a larger one would still overhang after the
  // move. With ws = 24 and ex = 8, x = 17 moves to 16.
  if (*x + ex > ws) *x = ws - ex;
  if (*y + ey > ws) *y = ws - ey;
  if (*x < 0) *x = 0;
  if (*y < 0) *y = 0;
}

// Shrinks a unit size so that m units fit the window.
inline MInt32 fit(MInt32 unit, MInt32 m, MInt32 ws) { return unit * m > ws ? ws / m : unit; }

}  // namespace

// Scales the two pieces upright first and turns them afterwards, so all four orientations start
// from the same rounded sizes. The second switch then reduces them to what the stage sums need: a
// corner and a unit size, plus a second corner from kind 6 on. Fields a kind does not set stay
// zero.
FdFeatureGeom fdFeatureGeom(MInt32 kind, const LutHidFeature& f, MInt32 q, MInt32 ws, MInt32 o) {
  const MInt32 x0 = f.rects[0][0], y0 = f.rects[0][1], w0 = f.rects[0][2], h0 = f.rects[0][3];
  const MInt32 x1 = f.rects[1][0], y1 = f.rects[1][1], w1 = f.rects[1][2], h1 = f.rects[1][3];
  const MInt32 x2 = f.rects[2][0], y2 = f.rects[2][1];
  Box first{}, second{};  // roles per kind, see haar_geom.h
  switch (kind) {
    case 1: {
      // The halves are placed outward from the scaled seam at x0 + w1, so they stay equal and
      // adjacent whatever the rounding. With q = 1228, x0 = 4, w0 = 6 and w1 = 3, half is 4 and
      // the seam is at 8, giving columns 4 to 7 and 8 to 11.
      const MInt32 half = (R(w0, q) + 1) >> 1, h = R(h0, q), x = R(x0 + w1, q) - half, y = R(y0, q);
      first = {x, y, half, h};
      second = {x + half, y, half, h};
      break;
    }
    case 2: {
      const MInt32 hh = (R(h0, q) + 1) >> 1, w = R(w1, q), x = R(x0, q), y = R(y0 + h1, q) - hh;
      first = {x, y, w, hh};
      second = {x, y + hh, w, hh};
      break;
    }
    case 3: {
      // The middle third is anchored at its own scaled column and the whole is rebuilt as exactly
      // 3t, so that weighting the middle by 3 cancels on a flat area.
      const MInt32 t = third(R(w0, q)), h = R(h0, q), x = R(x1, q) - t, y = R(y1, q);
      first = {x, y, 3 * t, h};
      second = {x + t, y, t, h};
      break;
    }
    case 4: {
      const MInt32 t = third(R(h0, q)), w = R(w1, q), x = R(x1, q), y = R(y1, q) - t;
      first = {x, y, w, 3 * t};
      second = {x, y + t, w, t};
      break;
    }
    case 5: {
      // The third rectangle supplies only the centre point where the four quarters meet; `second`
      // is the top-left quarter.
      const MInt32 hw = (R(w0, q) + 1) >> 1, hh = (R(h0, q) + 1) >> 1;
      const MInt32 x = R(x2, q) - hw, y = R(y2, q) - hh;
      first = {x, y, 2 * hw, 2 * hh};
      second = {x, y, hw, hh};
      break;
    }
    case 6: {
      const MInt32 ww = (R(2 * w0, q) + 1) >> 1, hh = (R(2 * h0, q) + 1) >> 1;
      // Pieces that share a column or row, or lie half a height apart, keep their own scaled
      // corners. The other pairs touch at one point, so one shared corner is scaled and both
      // pieces are built from it; rounding each alone could open a gap or an overlap.
      if (x0 == x1 || y0 == y1 || y1 - y0 == (h0 >> 1)) {
        first = {R(x0, q), R(y0, q), ww, hh};
        second = {R(x1, q), R(y1, q), ww, hh};
      } else if (x0 < x1) {
        second = {R(x1, q), R(y1, q), ww, hh};
        first = {second.x - ww, second.y - hh, ww, hh};
      } else {
        first = {R(x0, q), R(y1, q) - hh, ww, hh};
        second = {R(x0, q) - ww, R(y1, q), ww, hh};
      }
      break;
    }
    case 7: {
      // The second piece is the first with width and height exchanged, so the stored w1 and h1 are
      // not needed. The two meet at a corner on row `by`, to the left or right depending on which
      // starts further left.
      const MInt32 wa = R(w0, q), ha = R(h0, q), by = R(y1, q);
      MInt32 ax, bx;
      if (x0 < x1) {
        bx = R(x1, q);
        ax = bx - wa;
      } else {
        ax = R(x0, q);
        bx = ax - ha;
      }
      first = {ax, by - ha, wa, ha};
      second = {bx, by, ha, wa};
      break;
    }
    case 8: {
      const MInt32 t = third(R(w0, q)), h = R(h0, q);
      first = {R(x0, q), R(y0, q), 3 * t, h};
      second = {R(x1, q), R(y0, q), t, h};
      break;
    }
    case 9: {
      const MInt32 t = third(R(h0, q)), w = R(w0, q);
      first = {R(x0, q), R(y0, q), w, 3 * t};
      second = {R(x0, q), R(y1, q), w, t};
      break;
    }
    case 10: {
      // Here w0 spans four units, hence the shift by 12 instead of 10: a width of 8 at q = 1024
      // gives u = 2. The single unit sits at x1, and the three-unit piece starts one unit later
      // when both share the left edge.
      const MInt32 u = (w0 * q + 512) >> 12, h = R(h0, q), y = R(y0, q);
      first = {x1 == x0 ? R(x0, q) + u : R(x0, q), y, 3 * u, h};
      second = {R(x1, q), y, u, h};
      break;
    }
    default: {  // 11
      const MInt32 u = (h0 * q + 512) >> 12, w = R(w1, q);
      first = {R(x0, q), R(y0, q), w, 4 * u};
      second = {R(x0, q), R(y1, q), w, u};
      break;
    }
  }
  // From here on a and b are the turned pieces, and `row` tells whether the units follow each
  // other along a row in this orientation.
  const Box a = turn(first, ws, o), b = turn(second, ws, o);
  const bool row = fdAlongRow(kind, o);
  FdFeatureGeom g{};
  switch (kind) {
    case 1:
    case 2: {
      // A turn can put the second half above or left of the first, so the corner kept is that of
      // whichever comes first. The order lost here is accounted for by the fdSign factor in
      // stageSum.
      const Box c = minCorner(a, b);
      g.x1 = c.x;
      g.y1 = c.y;
      g.a = fit(a.w, row ? 2 : 1, ws);
      g.b = fit(a.h, row ? 1 : 2, ws);
      confine(&g.x1, &g.y1, row ? 2 * g.a : g.a, row ? g.b : 2 * g.b, ws);
      break;
    }
    case 3:
    case 4:
    case 5: {
      const MInt32 m = kind == 5 ? 2 : 3;
      g.x1 = a.x;
      g.y1 = a.y;
      // The unit must fit m times along the axis it repeats on and once across it: a unit of 7 in
      // a window of 20 shrinks to 6 when m is 3, since 21 would overhang.
      g.a = fit(b.w, kind == 5 || row ? m : 1, ws);
      g.b = fit(b.h, kind == 5 || !row ? m : 1, ws);
      confine(&g.x1, &g.y1, kind == 5 || row ? m * g.a : g.a, kind == 5 || !row ? m * g.b : g.b, ws);
      break;
    }
    case 6:
    case 7: {
      g.x1 = a.x;
      g.y1 = a.y;
      g.a = fit(a.w, 1, ws);
      g.b = fit(a.h, 1, ws);
      g.x2 = b.x;
      g.y2 = b.y;
      g.a2 = fit(b.w, 1, ws);
      g.b2 = fit(b.h, 1, ws);
      confine(&g.x1, &g.y1, g.a, g.b, ws);
      confine(&g.x2, &g.y2, g.a2, g.b2, ws);
      break;
    }
    default: {  // 8 to 11: the larger piece is m units of the smaller along the axis
      const MInt32 m = kind == 11 ? 4 : 3;
      g.a = fit(b.w, row ? m : 1, ws);
      g.b = fit(b.h, row ? 1 : m, ws);
      g.x1 = a.x;
      g.y1 = a.y;
      g.x2 = b.x;
      g.y2 = b.y;
      confine(&g.x1, &g.y1, row ? m * g.a : g.a, row ? g.b : m * g.b, ws);
      confine(&g.x2, &g.y2, g.a, g.b, ws);
      break;
    }
  }
  return g;
}

// Fills the offset words and packed words that the loader allocated. It also sets the matrix
// headers that rySetImagesForHaarClassifierCascade reads, so it must run before that one.
void fpry_ryInitialCascade(LutHidCascade* c, const ImageHeader* sum, const ImageHeader* sqSum,
                           const ImageHeader* sum16) {
  if (!c || !c->stages) return;
  if (!fpry_ryGetMat(sum, &c->sumMat, nullptr)) return;
  fpry_ryGetMat(sqSum, &c->sqSumMat, nullptr);
  fpry_ryGetMat(sum16, &c->sum16Mat, nullptr);
  // The row length is baked into the words written below, so integrals of another width need this
  // preparation again.
  const MInt32 cols = sum->width;
  double top = 1.0;
  for (MInt32 k = 1; k < c->scaleCount; k++) top *= 1.2;
  if (!(top > 0.99)) return;
  for (MInt32 i = 0; i < c->stageCount; i++) {
    LutHidStage* st = &c->stages[i];
    MInt32 n = 0, v = 0;
    for (MInt32 kind = 1; kind <= FD_KINDS; kind++)
      for (MInt32 j = 0; j < st->kindCount[kind - 1]; j++, n++) {
        const MInt32 nw = fpry_LutWordCount(kind);
        double s = top;
        // Slot 0 is the largest scale and the last slot is scale 1, the order in which the loader
        // filled normArea; three slots give 1.44, 1.2 and 1. The limit of 0.99 leaves room for
        // rounding in the repeated multiplication. Should q come out as 1023 in the last slot, R
        // still returns window coordinates unchanged.
        for (MInt32 slot = 0; slot < c->scaleCount && s > 0.99; slot++, s *= 5.0 / 6.0) {
          const MInt32 q = MInt32(1024.0 * s), ws = MInt32(double(c->windowWidth) * s + 0.5);
          for (MInt32 o = 1; o <= 4; o++) {
            const FdFeatureGeom g = fdFeatureGeom(kind, st->features[n], q, ws, o);
            MInt32* w = st->offsets[o - 1][slot] + v;
            w[0] = g.y1 * cols + g.x1;
            w[1] = g.a;
            // Heights are stored as entry distances, so adding w[1] or w[2] to a corner offset
            // reaches the next corner without a multiplication.
            w[2] = g.b * cols;
            if (nw >= 4) w[3] = g.y2 * cols + g.x2;
            if (nw == 6) {
              w[4] = g.a2;
              w[5] = g.b2 * cols;
            }
            if (slot == c->scaleCount - 1) {
              // Only the unit scale is packed, five bits a field, which relies on a window side of
              // at most 31. The second size of kind 7 has no field of its own, being a and b
              // exchanged.
              const auto five = [](MInt32 x) { return MUInt32(x) & 31u; };
              (*st->packed[o - 1])[n] = five(g.x1) | five(g.x2) << 5 | five(g.y1) << 10 |
                                        five(g.y2) << 15 | five(g.a) << 20 | five(g.b) << 25;
            }
          }
        }
        // The position advances once per weak classifier because every orientation and slot has
        // the same word layout in its own block.
        v += nw;
      }
  }
}

// Places the four corners of the variance square for a window at the origin; the evaluation then
// adds the window's entry index. Call it again whenever the scale changes, with the scale that
// belongs to the slot evaluated next.
void rySetImagesForHaarClassifierCascade(LutHidCascade* c, MInt32, double scale) {
  if (!c || !(scale > 0.0)) return;
  // The square leaves out a border of about one window pixel. Its side uses the loader's normArea
  // formula and must keep doing so: a window of 20 at scale 1.2 gives k = 1 and a side of 22,
  // matching an area of 484.
  const MInt32 k = MInt32(scale + 0.5);
  const MInt32 w = MInt32(double(c->windowWidth - 2) * scale + 0.5);
  const MInt32 h = MInt32(double(c->windowHeight - 2) * scale + 0.5);
  const MInt32 cx[4] = {k, k + w, k, k + w}, cy[4] = {k, k, k + h, k + h};
  const size_t sqBytes = fpry_MatTypeCode(&c->sqSumMat) == 6 ? 8 : 4;
  for (MInt32 i = 0; i < 4; i++) {
    c->sumCorner[i] = c->sumMat.data ? c->sumMat.data + ptrdiff_t(cy[i]) * c->sumMat.step + 4 * cx[i] : nullptr;
    c->sqCorner[i] =
        c->sqSumMat.data ? c->sqSumMat.data + ptrdiff_t(cy[i]) * c->sqSumMat.step + ptrdiff_t(sqBytes) * cx[i] : nullptr;
    c->sum16Corner[i] =
        c->sum16Mat.data ? c->sum16Mat.data + ptrdiff_t(cy[i]) * c->sum16Mat.step + 2 * cx[i] : nullptr;
  }
}

namespace {

// Unsigned, so that differences of integral entries wrap instead of overflowing; a box sum that
// fits 32 bits comes out right even if the integral itself has wrapped.
inline MUInt32 at(const MInt32* p, MInt32 i) { return MUInt32(p[i]); }

// Pixel sum of the box at corner offset p, width a entries, height b
// entries (rows x cols), with wrapping 32-bit arithmetic.
inline MInt32 box(const MInt32* c, MInt32 p, MInt32 a, MInt32 b) {
  return MInt32(at(c, p) - at(c, p + a) - at(c, p + b) + at(c, p + a + b));
}

// Walks the offset words, bin parameters and both look-up tables in step, in order of kind, as the
// loader and the preparation laid them out. Skipping or reordering a weak classifier would shift
// all later reads. O is a template argument, so each orientation gets its own instance.
template <MInt32 O>
MInt32 stageSum(const LutHidStage* st, const MInt32* w, MInt32 invStd, const MInt32* c) {
  MUInt32 sum = 0;
  const MInt16* lutA = st->lutA;
  const MInt16* lutB = st->lutB;
  const LutBinParam* bins = st->bins;
  for (MInt32 kind = 1; kind <= FD_KINDS; kind++) {
    const bool row = fdAlongRow(kind, O);
    for (MInt32 j = 0; j < st->kindCount[kind - 1]; j++) {
      const MInt32 p = w[0], a = w[1], b = w[2], step = row ? a : b;
      MInt32 f;
      switch (kind) {
        case 1:
        case 2:
          f = fdSign(kind, O) * (box(c, p, a, b) - box(c, p + step, a, b));
          break;
        case 3:
        case 4:
          // Weighting one unit by 3 against the three-unit whole makes a flat area give 0: at
          // level 10 with a 3 x 2 unit, 3 x 60 - 180.
          f = 3 * box(c, p + step, a, b) - box(c, p, row ? 3 * a : a, row ? b : 3 * b);
          break;
        case 5:
          // The sum of one diagonal less the other; a quarter turn exchanges the diagonals, hence
          // the sign.
          f = fdSign(5, O) * (box(c, p, a, b) + box(c, p + a + b, a, b) - box(c, p + a, a, b) -
                              box(c, p + b, a, b));
          break;
        case 6:
          f = box(c, w[3], a, b) - box(c, p, a, b);
          break;
        case 7:
          f = box(c, w[3], w[4], w[5]) - box(c, p, a, b);
          break;
        case 11:
          f = 4 * box(c, w[3], a, b) - box(c, p, row ? 4 * a : a, row ? b : 4 * b);
          break;
        default:  // 8, 9, 10
          f = 3 * box(c, w[3], a, b) - box(c, p, row ? 3 * a : a, row ? b : 3 * b);
          break;
      }
      const MInt16* lut;
      // The two tables advance independently, each by 48 entries per weak classifier of its own
      // kinds.
      if (kind == 1 || kind == 5) {
        lut = lutA;
        lutA += FD_BINS;
      } else {
        lut = lutB;
        lutB += FD_BINS;
      }
      sum += MUInt32(MInt32(lut[fpry_LutBin(*bins++, invStd, f)]));
      w += fpry_LutWordCount(kind);
    }
  }
  return MInt32(sum);
}

}  // namespace

MInt32 ryComputeStageSum(const LutHidStage* s, const MInt32* w, MInt32 i, const MInt32* c) {
  return stageSum<1>(s, w, i, c);
}
MInt32 ryComputeStageSum2(const LutHidStage* s, const MInt32* w, MInt32 i, const MInt32* c) {
  return stageSum<2>(s, w, i, c);
}
MInt32 ryComputeStageSum3(const LutHidStage* s, const MInt32* w, MInt32 i, const MInt32* c) {
  return stageSum<3>(s, w, i, c);
}
MInt32 ryComputeStageSum4(const LutHidStage* s, const MInt32* w, MInt32 i, const MInt32* c) {
  return stageSum<4>(s, w, i, c);
}

// Returns 1 when all stages pass, or minus the index of the failing stage. A failure at stage 0
// therefore returns 0, the same as a flat window, and callers should test for 1. Confidence is
// left untouched when a stage fails.
MInt32 ryRunLUTHaarClassifierCascade(const LutHidCascade* c, MInt32 column, MInt32 row, MInt32 o,
                                     MInt32 slot, MInt32* confidence) {
  const ptrdiff_t i = ptrdiff_t(row) * c->sumMat.cols + column;
  auto s32 = [&](MInt32 k) { return MUInt32(reinterpret_cast<const MInt32*>(c->sumCorner[k])[i]); };
  const MInt32 S = MInt32(s32(0) - s32(1) - s32(2) + s32(3));
  const ptrdiff_t j = ptrdiff_t(row) * c->sqSumMat.cols + column;
  MUInt64 Q;
  if (fpry_MatTypeCode(&c->sqSumMat) == 6) {
    auto q64 = [&](MInt32 k) { return MUInt64(reinterpret_cast<const MInt64*>(c->sqCorner[k])[j]); };
    Q = q64(0) - q64(1) - q64(2) + q64(3);
  } else {
    auto q32 = [&](MInt32 k) { return MUInt32(reinterpret_cast<const MInt32*>(c->sqCorner[k])[j]); };
    // Kept in 32 bits until the subtraction is done, so wraps in the integral cancel before the
    // value is widened.
    Q = MUInt32(q32(0) - q32(1) - q32(2) + q32(3));
  }
  // With N pixels in the square this is N squared times the variance, so its root is N times the
  // standard deviation. For N = 324 and a deviation of 10, the root is 3240 and invStd about
  // 82850.
  const MInt64 v = MInt64(c->normArea[slot]) * MInt64(Q) - MInt64(S) * S;
  if (v <= 0) {
    if (confidence) *confidence = 0;
    return 0;
  }
  MInt32 invStd;
  if (v < (MInt64(1) << 31)) {
    invStd = fpry_InvStdOfSmall(MInt32(v));
  } else {
    const MInt32 root = rySqrt64(MUInt32(MUInt64(v)), MUInt32(MUInt64(v) >> 32));
    invStd = (1 << 28) / (root > 0 ? root : 1);
  }
  // Features are measured from the corner of the window itself, not from that of the inset
  // variance square.
  const MInt32* corner = reinterpret_cast<const MInt32*>(c->sumMat.data) + i;
  MInt64 acc = 0;
  for (MInt32 s = 0; s < c->stageCount; s++) {
    const LutHidStage* st = &c->stages[s];
    const MInt32 oi = (o >= 1 && o <= 4) ? o : 4;
    const MInt32* words = st->offsets[oi - 1][slot];
    MInt32 sum;
    switch (oi) {
      case 1: sum = ryComputeStageSum(st, words, invStd, corner); break;
      case 2: sum = ryComputeStageSum2(st, words, invStd, corner); break;
      case 3: sum = ryComputeStageSum3(st, words, invStd, corner); break;
      default: sum = ryComputeStageSum4(st, words, invStd, corner); break;
    }
    const MInt64 margin = MInt64(sum) - st->threshold;
    // A sum equal to the threshold fails as well. The margin is taken in 64 bits, since the
    // difference of two 32-bit values may not fit 32.
    if (margin <= 0) return -s;
    acc += margin >> 10;
  }
  // The mean of the reduced margins: 5000 and 3000 over two stages count as 4 and 2, giving 3.
  if (confidence) *confidence = MInt32(acc / c->stageCount);
  return 1;
}
