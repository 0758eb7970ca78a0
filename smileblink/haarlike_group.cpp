// Grouping of accepted windows: hits within a fifth of a window width of each
// other, with widths within a factor 1.2, form one class (the partition of the
// containers); a class counts once it holds the neighbour minimum. The smile
// form takes the first such class, the eye form the largest with the best
// margin. Also the overlap test of the preview mode. Everything returns 0;
// when memory runs out nothing is pushed.
#include <cstring>

#include "smileblink/haarlike.h"

namespace {

// Turns raw window hits into averaged rectangles. The partition helper labels the hits through one
// of two equality callbacks, which share a single nearness test, and hands back zeroed per-class
// sums; the calling form adds its hits to them, pushes rounded means and frees the sums. One
// further form averages its whole input without partitioning. The nearness test takes its position
// tolerance from its first window: width 20 gives 4 pixels and accepts second widths 17 to 24, so
// swapping the arguments can change the answer.
inline MInt32 nearWithin(MInt32 ax, MInt32 ay, MInt32 aw, MInt32 bx, MInt32 by, MInt32 bw) {
  const MInt32 d = MInt32(0.5 + 0.2 * aw);
  return bx <= ax + d && bx >= ax - d && by <= ay + d && by >= ay - d &&
         bw <= MInt32(0.5 + 1.2 * aw) && aw <= MInt32(0.5 + 1.2 * bw);
}

// Running totals of one class. The sums are 64-bit so that adding many 32-bit coordinates does not
// overflow. The margin is the largest one met, not a sum, and starts at 0 because the whole array
// is cleared.
struct ClassSums {
  MInt64 x, y, w, h;
  MInt32 count;
  MInt64 margin;
};

// Adds half the divisor before the integer division, so halves round up for sums of zero or more:
// sum 7 over 2 hits gives (2 + 14) / 4 = 4. The count must not be 0.
inline MInt32 roundedMean(MInt64 sum, MInt32 c) { return MInt32((c + 2 * sum) / (2 * MInt64(c))); }

// A missing label becomes -1, which the summing loops skip along with labels of n or more.
MInt32 labelAt(DUSKA_qrySeq* labels, MInt32 i) {
  const auto* p = static_cast<const MInt32*>(DUSKA_qryGetSeqElem(labels, i, nullptr));
  return p ? *p : -1;
}

void pushRect(DUSKA_qrySeq* result, MInt32 x, MInt32 y, MInt32 w, MInt32 h, MMemContext ctx) {
  // Elements may be larger than a rectangle; just their leading bytes are written then.
  if (!result || result->elem_size < MInt32(sizeof(DUSKA_qryRect))) return;
  auto* p = static_cast<MInt8*>(DUSKA_qrySeqPush(result, nullptr, ctx));
  if (!p) return;
  const DUSKA_qryRect r{x, y, w, h};
  std::memcpy(p, &r, sizeof(r));
}

// Partition plus zeroed class sums; false when either could not be had.
bool partition(DUSKA_qrySeq* hits, DUSKA_qryCmpFunc eq, DUSKA_qrySeq** labels, MInt32* n,
               ClassSums** sums, MMemContext ctx) {
  *labels = nullptr;
  *n = DUSKA_qryPartitionSeq(hits, nullptr, labels, eq, nullptr, 0, ctx);
  // Failing here or at the allocation below leaves no sums behind, so callers return without
  // freeing. After true the caller owns the sums.
  if (*n <= 0 || !*labels) return false;
  *sums = static_cast<ClassSums*>(DUSKA_qryAlloc(sizeof(ClassSums) * size_t(*n + 1), ctx));
  if (!*sums) return false;
  std::memset(*sums, 0, sizeof(ClassSums) * size_t(*n + 1));
  return true;
}

}  // namespace

MInt32 DUSKA_is_equal(const void* a, const void* b, void*) {
  const auto* p = static_cast<const DUSKA_HIT*>(a);
  const auto* q = static_cast<const DUSKA_HIT*>(b);
  return nearWithin(p->x, p->y, p->width, q->x, q->y, q->width);
}

MInt32 DUSKA_is_equal_mini(const void* a, const void* b, void*) {
  const auto* p = static_cast<const DUSKA_qryRect*>(a);
  const auto* q = static_cast<const DUSKA_qryRect*>(b);
  return nearWithin(p->x, p->y, p->width, q->x, q->y, q->width);
}

// Tries the classes in label order and stops at the first that is large enough, even if a later
// one holds more hits.
MInt32 DUSKA_PatternRec_Mini(DUSKA_qrySeq* hits, DUSKA_qrySeq* result, MInt32 minNeighbors,
                             MMemContext ctx) {
  if (!hits || hits->elem_size < MInt32(sizeof(DUSKA_qryRect))) return 0;
  DUSKA_qrySeq* labels;
  MInt32 n;
  ClassSums* sums = nullptr;
  if (!partition(hits, DUSKA_is_equal_mini, &labels, &n, &sums, ctx)) return 0;
  for (MInt32 i = 0; i < hits->total; i++) {
    const auto* r = static_cast<const DUSKA_qryRect*>(DUSKA_qryGetSeqElem(hits, i, nullptr));
    const MInt32 l = labelAt(labels, i);
    if (!r || l < 0 || l >= n) continue;
    sums[l].x += r->x;
    sums[l].y += r->y;
    sums[l].w += r->width;
    sums[l].h += r->height;
    sums[l].count++;
  }
  for (MInt32 l = 0; l < n; l++) {
    const ClassSums& s = sums[l];
    // The second test keeps an empty class from dividing by zero when minNeighbors is 0 or less.
    if (s.count >= minNeighbors && s.count > 0) {
      pushRect(result, roundedMean(s.x, s.count), roundedMean(s.y, s.count),
               roundedMean(s.w, s.count), roundedMean(s.h, s.count), ctx);
      break;
    }
  }
  DUSKA_qryFree(&sums, ctx);
  return 0;
}

// Each class that reaches the minimum goes to classes, and one record from there goes to result.
// Without a usable classes sequence result gets nothing, because the choice is made from the
// stored records.
MInt32 DUSKA_PatternRec(DUSKA_qrySeq* hits, DUSKA_qrySeq* classes, DUSKA_qrySeq* result,
                        MInt32 minNeighbors, MMemContext ctx) {
  if (!hits || hits->elem_size < MInt32(sizeof(DUSKA_HIT))) return 0;
  DUSKA_qrySeq* labels;
  MInt32 n;
  ClassSums* sums = nullptr;
  if (!partition(hits, DUSKA_is_equal, &labels, &n, &sums, ctx)) return 0;
  for (MInt32 i = 0; i < hits->total; i++) {
    const auto* h = static_cast<const DUSKA_HIT*>(DUSKA_qryGetSeqElem(hits, i, nullptr));
    const MInt32 l = labelAt(labels, i);
    if (!h || l < 0 || l >= n) continue;
    sums[l].x += h->x;
    sums[l].y += h->y;
    sums[l].w += h->width;
    sums[l].h += h->height;
    sums[l].count++;
    if (sums[l].margin < h->margin) sums[l].margin = h->margin;
  }
  if (classes && classes->elem_size >= MInt32(sizeof(DUSKA_HITCLASS))) {
    for (MInt32 l = 0; l < n; l++) {
      const ClassSums& s = sums[l];
      if (s.count < minNeighbors || s.count < 1) continue;
      auto* p = static_cast<MInt8*>(DUSKA_qrySeqPush(classes, nullptr, ctx));
      if (!p) break;
      DUSKA_HITCLASS rec;
      std::memcpy(&rec, p, sizeof(rec));  // keeps the word that is not set
      rec.x = roundedMean(s.x, s.count);
      rec.y = roundedMean(s.y, s.count);
      rec.width = roundedMean(s.w, s.count);
      rec.height = roundedMean(s.h, s.count);
      rec.count = s.count;
      rec.margin = s.margin;
      std::memcpy(p, &rec, sizeof(rec));
    }
    MInt32 best = -1;
    // Looks through the whole sequence, so records that were in it before this call compete too.
    for (MInt32 i = 0; i < classes->total; i++) {
      const auto* c = static_cast<const DUSKA_HITCLASS*>(DUSKA_qryGetSeqElem(classes, i, nullptr));
      if (c && c->count > best) best = c->count;
    }
    const DUSKA_HITCLASS* chosen = nullptr;
    MInt64 bestMargin = 0;
    for (MInt32 i = 0; i < classes->total; i++) {
      const auto* c = static_cast<const DUSKA_HITCLASS*>(DUSKA_qryGetSeqElem(classes, i, nullptr));
      // Count decides first, then margin: counts 5, 5 and 3 with margins 40, 90 and 200 choose the
      // second. The comparison is strict, so the earlier record wins a tie and a class with margin
      // 0 is not chosen.
      if (c && c->count == best && c->margin > bestMargin) {
        bestMargin = c->margin;
        chosen = c;
      }
    }
    if (chosen) pushRect(result, chosen->x, chosen->y, chosen->width, chosen->height, ctx);
  }
  DUSKA_qryFree(&sums, ctx);
  return 0;
}

// Treats the whole input as one class and ignores the neighbour minimum. Rejecting an empty
// sequence also keeps the divisor above 0.
MInt32 DUSKA_PatternRec_Simple(DUSKA_qrySeq* rects, DUSKA_qrySeq* result, MInt32, MMemContext ctx) {
  if (!rects || rects->total < 1 || rects->elem_size < MInt32(sizeof(DUSKA_qryRect))) return 0;
  MInt64 x = 0, y = 0, w = 0, h = 0;
  const MInt32 c = rects->total;
  for (MInt32 i = 0; i < c; i++) {
    const auto* r = static_cast<const DUSKA_qryRect*>(DUSKA_qryGetSeqElem(rects, i, nullptr));
    x += r->x;
    y += r->y;
    w += r->width;
    h += r->height;
  }
  pushRect(result, roundedMean(x, c), roundedMean(y, c), roundedMean(w, c), roundedMean(h, c), ctx);
  return 0;
}

// The two rectangles play different parts: the intersection must exceed half of the second and a
// quarter of the first. With both 100 by 100, a sideways shift of 40 leaves 6000 against 5000 and
// passes, while a shift of 50 leaves exactly 5000 and fails.
MInt32 DUSKA_isValidOverlapping(MInt32 l1, MInt32 t1, MInt32 r1, MInt32 b1, MInt32 l2, MInt32 t2,
                                MInt32 r2, MInt32 b2) {
  const MInt32 ix0 = l1 > l2 ? l1 : l2, ix1 = r1 < r2 ? r1 : r2;
  const MInt32 iy0 = t1 > t2 ? t1 : t2, iy1 = b1 < b2 ? b1 : b2;
  if (!(iy0 < iy1 && ix0 < ix1)) return 0;
  // Edges count as inside, hence the + 1; the 64-bit products keep large coordinates from
  // overflowing.
  const MInt64 inter = (MInt64(ix1) - ix0 + 1) * (MInt64(iy1) - iy0 + 1);
  const MInt64 a1 = (MInt64(r1) - l1 + 1) * (MInt64(b1) - t1 + 1);
  const MInt64 a2 = (MInt64(r2) - l2 + 1) * (MInt64(b2) - t2 + 1);
  const float fi = float(inter);
  return fi > float(a2 >> 1) && fi > float(a1 >> 2) ? 1 : 0;
}
