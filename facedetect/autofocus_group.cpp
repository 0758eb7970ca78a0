// From detections to faces: grouping of one orientation's detections,
// association of the groups with the face list (admitting new faces by the
// output priority and reporting through the callback), and the verification
// of each new face with its view's LUT cascade on a 50 x 50 crop. Temporary
// marks come from the memory context; a failed one ends the step unchanged,
// and every failed allocation or append is noted in the engine's
// outOfMemory, so that the detection reports it.
#include <cstdlib>
#include <cstring>

#include "facedetect/YUV422.h"
#include "facedetect/base_sumpixels.h"
#include "facedetect/face_base.h"

namespace {

inline FDCandidate* elem(Seq* s, MInt32 i) { return static_cast<FDCandidate*>(fpry_ryGetSeqElem(s, i, nullptr)); }

// Yields a zeroed array that the caller frees with MMemFree. Null means either n < 1 or a failed
// allocation, so a caller that may pass zero has to tell the two apart itself.
template <typename T>
T* tempArray(MMemContext ctx, MInt32 n) {
  if (n < 1 || MInt64(n) * MInt64(sizeof(T)) > 0x7FFFFFFF) return nullptr;
  auto* p = static_cast<T*>(MMemAlloc(ctx, MUInt32(MInt64(n) * MInt64(sizeof(T)))));
  if (p) std::memset(p, 0, sizeof(T) * size_t(n));
  return p;
}

// All four edges are inclusive, which fits an MRECT whose right is x + width - 1.
inline bool inRect(MInt32 x, MInt32 y, MInt32 l, MInt32 t, MInt32 r, MInt32 b) {
  return x >= l && x <= r && y >= t && y <= b;
}

// Computed in 64 bits, so neither the edge sums nor the product can overflow. Boxes that only
// touch give 0; spans 0..10 and 6..16 share 4 columns.
MInt64 overlap(const FDCandidate& a, const FDCandidate& b) {
  const MInt64 l = a.x > b.x ? a.x : b.x, t = a.y > b.y ? a.y : b.y;
  const MInt64 r = MInt64(a.x) + a.width < MInt64(b.x) + b.width ? MInt64(a.x) + a.width : MInt64(b.x) + b.width;
  const MInt64 d = MInt64(a.y) + a.height < MInt64(b.y) + b.height ? MInt64(a.y) + a.height : MInt64(b.y) + b.height;
  return (r > l && d > t) ? (r - l) * (d - t) : 0;
}

inline MInt64 area(const FDCandidate& c) { return MInt64(c.width) * c.height; }

// Places for new faces: live faces count against maxFaces (a failed face
// holds its slot, not a place), and the list's slots bound them all.
MInt32 admissible(const FDFaceList* faces, const FDEngine* e) {
  // With maxFaces 10 and 12 slots used, 3 of them failed, 9 faces are live: one place and 28 slots
  // remain, so the result is 1.
  MInt32 live = 0;
  for (MInt32 i = 0; i < faces->count; i++) live += faces->state[i] != 0;
  const MInt32 byPlaces = e->maxFaces - live, bySlots = e->maxFaces + 30 - faces->count;
  return byPlaces < bySlots ? byPlaces : bySlots;
}

}  // namespace

// Compares the candidates as squares: the centre's y also comes from width, because height can
// hold a pairing mark (see FDGroupSeqElement). Centres may differ by a quarter of the larger width
// on each axis, and the larger width must stay below 1.5 times the smaller. Widths 40 and 30 can
// match (40 < 45), 40 and 26 cannot (40 < 39 fails).
MInt32 is_equal(const void* pa, const void* pb, void*) {
  const auto* a = static_cast<const FDCandidate*>(pa);
  const auto* b = static_cast<const FDCandidate*>(pb);
  const MInt32 cxa = a->x + (a->width >> 1), cya = a->y + (a->width >> 1);
  const MInt32 cxb = b->x + (b->width >> 1), cyb = b->y + (b->width >> 1);
  const MInt32 wl = a->width > b->width ? a->width : b->width;
  const MInt32 ws = a->width > b->width ? b->width : a->width;
  const MInt32 q = wl >> 2;
  return std::abs(cxa - cxb) <= q && std::abs(cya - cyb) <= q && wl < ((3 * ws) >> 1) ? 1 : 0;
}

// Averages each class of two or more matching detections into one entry of groups, and leaves in
// det the singles followed by the other orientations' detections. Each early failure exit comes
// before det is cleared, so det is then intact and only outOfMemory is set.
void ReduceSearchSpace(MMemContext ctx, Seq* det, Seq* groups, FDEngine* e) {
  if (!det || det->total == 0) return;
  const MInt32 o = e->orientation;
  // View codes are 16 * o + d with d from -1 to 4, so orientation 2 owns 31 to 36.
  const MInt32 lo = 16 * o - 1, hi = 16 * o + 4;
  Seq* rest = e->seqRest;
  fpry_ryClearSeq(rest);
  for (MInt32 i = 0; i < det->total; i++) {
    FDCandidate* c = elem(det, i);
    if ((c->view < lo || c->view > hi) && !fpry_rySeqPush(rest, c, ctx)) {
      // The other orientations' detections could not all be set aside.
      e->outOfMemory = 1;
      fpry_ryClearSeq(rest);
      return;
    }
  }
  // The labels live in a child storage, which gives its blocks back.
  MemStorage* tmp = det->storage ? fpry_ryCreateChildMemStorage(det->storage, ctx) : nullptr;
  Seq* labels = nullptr;
  const MInt32 classes = tmp ? fpry_ryPartitionSeq(ctx, det, tmp, &labels, is_equal, nullptr, 0) : 0;
  if (classes < 1 || !labels) {
    fpry_ryReleaseMemStorage(&tmp, ctx);
    fpry_ryClearSeq(rest);
    e->outOfMemory = 1;
    return;  // a failed partition leaves the detections as they were
  }
  // Running totals of one class. The sums are 64-bit, and single is the index of the first member,
  // read only when count ends at 1.
  struct Acc {
    MInt32 score, view;
    MInt64 sx, sy, sw;
    MInt32 count, single;
  };
  Acc* acc = tempArray<Acc>(ctx, classes);
  if (!acc) {
    fpry_ryReleaseMemStorage(&tmp, ctx);
    fpry_ryClearSeq(rest);
    e->outOfMemory = 1;
    return;
  }
  for (MInt32 i = 0; i < det->total; i++) {
    FDCandidate* c = elem(det, i);
    // The partition covered the whole of det, so labels run parallel to its indices and foreign
    // views are skipped here instead of beforehand. A class made only of them keeps count 0 and
    // produces nothing below.
    if (c->view < lo || c->view > hi) continue;
    const MInt32 k = *static_cast<MInt32*>(fpry_ryGetSeqElem(labels, i, nullptr));
    if (k < 0 || k >= classes) continue;
    Acc& a = acc[k];
    if (a.count == 0) a.single = i;
    a.count++;
    // One frontal member (16 * o or 16 * o - 1) turns the whole group into view 16 * o - 1, and
    // later members cannot undo it. Without one, the last member's view stands.
    if (c->view == 16 * o || c->view == 16 * o - 1 || a.view == 16 * o - 1) a.view = 16 * o - 1;
    else a.view = c->view;
    // The count test lets the first member set the score even when it is negative; the zeroed
    // start value would otherwise win.
    if (a.count == 1 || c->score > a.score) a.score = c->score;
    a.sx += c->x;
    a.sy += c->y;
    a.sw += c->width;
  }
  // The single detections go back; copy them before the sequence is cleared.
  FDCandidate* keep = tempArray<FDCandidate>(ctx, classes);
  if (!keep) {
    MMemFree(ctx, acc);
    fpry_ryReleaseMemStorage(&tmp, ctx);
    fpry_ryClearSeq(rest);
    e->outOfMemory = 1;
    return;
  }
  for (MInt32 k = 0; k < classes; k++)
    if (acc[k].count == 1) keep[k] = *elem(det, acc[k].single);
  fpry_ryClearSeq(det);
  for (MInt32 k = 0; k < classes; k++) {
    const Acc& a = acc[k];
    if (a.count >= 2) {
      const MInt64 n = a.count;
      FDCandidate g{};
      g.score = a.score;
      g.view = a.view;
      // Mean rounded to nearest in integers: (n + 2s) / (2n) is s / n + 1/2, cut off. Two members
      // summing to 7 give 16 / 4 = 4.
      g.x = MInt32((n + 2 * a.sx) / (2 * n));
      g.y = MInt32((n + 2 * a.sy) / (2 * n));
      g.width = g.height = MInt32((n + 2 * a.sw) / (2 * n));
      g.neighbors = a.count;
      if (!fpry_rySeqPush(groups, &g, ctx)) e->outOfMemory = 1;
    } else if (a.count == 1) {
      FDCandidate c = keep[k];
      // Restores a square, since height may carry a pairing mark instead of a size.
      c.height = c.width;
      c.neighbors = 1;
      if (!fpry_rySeqPush(det, &c, ctx)) e->outOfMemory = 1;
    }
  }
  for (MInt32 i = 0; i < rest->total; i++)
    if (!fpry_rySeqPush(det, elem(rest, i), ctx)) e->outOfMemory = 1;
  fpry_ryClearSeq(rest);
  MMemFree(ctx, keep);
  MMemFree(ctx, acc);
  fpry_ryReleaseMemStorage(&tmp, ctx);
}

// Takes the square in image pixels and zeroes it in a mask of half that resolution: x 20 and width
// 40 become 20 columns from column 10. A null mask is ignored.
void fpry_ClearSkinSquare(ImageHeader* mask, MInt32 x, MInt32 y, MInt32 w) {
  if (!mask) return;
  const MInt32 mw = mask->width, mh = mask->height;
  const MInt32 x0 = (x >> 1) > 0 ? (x >> 1) : 0;
  MInt32 n = w >> 1;
  if (mw <= x0 + n) n = mw - 1 - x0;
  const MInt32 y0 = (y >> 1) > 0 ? (y >> 1) : 0;
  MInt32 e = y0 + n;
  // Cutting at the bottom shortens n as well, so the columns shrink together with the rows.
  if (mh <= e) {
    n = mh - 1 - y0;
    e = mh - 1;
  }
  // n can be negative when the square starts beyond the mask; as a size_t it would become a huge
  // memset length.
  if (n <= 0) return;
  for (MInt32 r = y0; r <= e - 2; r++) std::memset(mask->imageData + ptrdiff_t(mask->widthStep) * r + x0, 0, size_t(n));
}

// Grows clusters of overlapping boxes and appends the best box of each to out, which is not
// cleared first. Returns 1 for success, including empty input, and 0 when memory fails, with out
// possibly part filled.
MInt32 fpry_ClusterCandidates(MMemContext ctx, Seq* in, Seq* out, MInt32 factor, MInt32 o, MInt32 tieWidth) {
  const MInt32 n = in->total;
  if (n < 1) return 1;
  MInt32* label = tempArray<MInt32>(ctx, n);
  if (!label) return 0;
  MInt32 labels = 0;
  for (MInt32 s = 0; s < n; s++) {
    if (label[s]) continue;
    label[s] = ++labels;
    // Rescans until a pass adds nothing: a box passed over earlier may overlap a member that
    // joined later, so clusters are chains and not merely neighbours of the seed.
    for (bool changed = true; changed;) {
      changed = false;
      for (MInt32 b = 0; b < n; b++) {
        if (label[b]) continue;
        const FDCandidate& cb = *elem(in, b);
        for (MInt32 a = 0; a < n; a++) {
          if (label[a] != labels) continue;
          const FDCandidate& ca = *elem(in, a);
          const MInt64 A = area(ca), B = area(cb);
          const MInt64 big = A > B ? A : B, small = A > B ? B : A;
          // Integer division, so an area ratio of 4.99 still passes and 5 does not. The small <= 0
          // test prevents a division by zero and leaves an empty box in a cluster of its own.
          if (small <= 0 || big / small >= 5) continue;
          const MInt64 ov = overlap(ca, cb);
          // With factor 5 the overlap must exceed 60% of either box. Two 20 x 20 boxes shifted by
          // 5 share 300 (1500 > 1200) and join; shifted by 8 they share 240 (1200 > 1200 fails).
          if (factor * ov > 3 * A || factor * ov > 3 * B) {
            label[b] = labels;
            changed = true;
            break;
          }
        }
      }
    }
  }
  for (MInt32 l = 1; l <= labels; l++) {
    MInt32 best = -1;
    for (MInt32 i = 0; i < n; i++) {
      if (label[i] != l) continue;
      const FDCandidate& c = *elem(in, i);
      if (best < 0) {
        best = i;
        continue;
      }
      const FDCandidate& b = *elem(in, best);
      // More neighbours win first. On a tie in orientation 1, a later box narrower than tieWidth
      // replaces the best whatever its score; otherwise the higher score decides.
      if (c.neighbors > b.neighbors) best = i;
      else if (c.neighbors == b.neighbors) {
        if (c.width < tieWidth && o == 1) best = i;
        else if (c.score > b.score) best = i;
      }
    }
    if (!fpry_rySeqPush(out, elem(in, best), ctx)) {
      MMemFree(ctx, label);
      return 0;
    }
  }
  MMemFree(ctx, label);
  return 1;
}

// Drops a box lying inside another of more than four times its area, where the outer box is
// extended downwards by its own width. A 40 x 40 box at (30, 140) falls to a 100 x 100 box at the
// origin, as 180 < 200. Comparison is against the whole input, dropped boxes included, so order
// does not affect which ones go.
MInt32 fpry_DropNested(Seq* in, Seq* out, MMemContext ctx) {
  for (MInt32 i = 0; i < in->total; i++) {
    const FDCandidate& c = *elem(in, i);
    bool nested = false;
    for (MInt32 j = 0; j < in->total && !nested; j++) {
      const FDCandidate& d = *elem(in, j);
      nested = area(d) > 4 * area(c) && d.x < c.x && d.y < c.y && c.x + c.width < d.x + d.width &&
               c.y + c.height < d.y + d.height + d.width;
    }
    if (!nested && !fpry_rySeqPush(out, &c, ctx)) return 0;
  }
  return 1;
}

// Matches groups to known faces first, then clusters what is left and admits new faces while there
// is room. rest is scratch space and ends empty; groups is rebuilt to hold the candidates that
// found no face.
void DataAssociationandCallback(FDFaceList* faces, FDEngine* e, Seq* groups, Seq* rest, MMemContext ctx,
                                FDOutput* output, NUV_FaceCallback callback, void* userData) {
  if (!groups || groups->total == 0) return;
  const MInt32 o = e->orientation;
  fpry_ryClearSeq(rest);
  const MInt32 ng = groups->total;
  MUInt8* mark = tempArray<MUInt8>(ctx, ng);
  if (!mark) {
    e->outOfMemory = 1;
    return;
  }
  MInt32 updates = 0;
  for (MInt32 f = 0; f < faces->count; f++) {
    MRECT r = faces->rects[f];
    const MInt32 fw = r.right + 1 - r.left;
    // aux 1 means verification has already run. Such a face keeps its rectangle and merely absorbs
    // the groups centred in it, in a local copy stretched by 5% of the width. A failed face also
    // comes here, but its all-zero rectangle can only absorb a group centred at (0, 0).
    if (faces->aux[f] == 1) {
      const MInt32 k = fw / 20;
      if (o == 1) r.bottom += k;
      else if (o == 2) r.right += k;
      else if (o == 3) r.left += k;
      for (MInt32 g = 0; g < ng; g++) {
        const FDCandidate& c = *elem(groups, g);
        if (!mark[g] && inRect(c.x + c.width / 2, c.y + c.height / 2, r.left, r.top, r.right, r.bottom)) mark[g] = 1;
      }
      continue;
    }
    MInt32 best = -1, bestValue = 0;
    for (MInt32 g = 0; g < ng; g++) {
      const FDCandidate& c = *elem(groups, g);
      if (mark[g] || !inRect(c.x + (c.width >> 1), c.y + (c.width >> 1), r.left, r.top, r.right, r.bottom)) continue;
      // Marked before it is scored, so a group that loses to a better one cannot return as a new
      // face.
      mark[g] = 1;
      // The score is discounted by how far the area ratio departs from 1. Equal size keeps it
      // whole, double the area keeps 80%, and double the width (ratio 4, q = 3) makes the factor
      // -0.8, so a positive score is refused.
      const float q = float(MInt64(c.width) * c.width) / float(MInt64(fw) * fw) - 1.0f;
      const MInt32 value = MInt32(float(c.score) * (1.0f - q * q / 5.0f));
      if (value > 0 && (best < 0 || value > bestValue)) {
        best = g;
        bestValue = value;
      }
    }
    if (best < 0) continue;
    FDCandidate c = *elem(groups, best);
    const MInt64 f2 = MInt64(fw) * fw, w2 = MInt64(c.width) * c.width;
    // When the areas differ by more than a factor of two, only the position is followed and the
    // old size stays. A face 40 wide matched by a group 60 wide (3600 > 3200) remains 40, centred
    // on the group.
    if (f2 > 2 * w2 || w2 > 2 * f2) {
      c.x = c.x + (c.width >> 1) - (fw >> 1);
      c.y = c.y + (c.width >> 1) - (fw >> 1);
      c.width = c.height = fw;
      if (c.x < 0) c.x = 0;
      if (c.y < 0) c.y = 0;
      if (c.x + c.width > e->workW) c.x = e->workW - c.width;
      if (c.y + c.height > e->workH) c.y = e->workH - c.height;
    }
    faces->rects[f] = MRECT{c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
    faces->state[f] = 1;
    updates++;
    // The moved face also absorbs unmarked groups centred in a zone around it, widened by a third
    // of its width on sides that depend on the orientation.
    MInt32 zl = c.x, zt = c.y, zr = c.x + c.width, zb = c.y + c.height;
    const MInt32 k = c.width / 3;
    if (o == 1) zb += k;
    else if (o == 2) zr += k;
    else if (o == 3) {
      zl -= k;
      zr += k;
    }
    for (MInt32 g = 0; g < ng; g++) {
      const FDCandidate& d = *elem(groups, g);
      if (!mark[g] && inRect(d.x + d.width / 2, d.y + d.height / 2, zl, zt, zr, zb)) mark[g] = 1;
    }
  }
  for (MInt32 g = 0; g < ng; g++)
    if (!mark[g] && !fpry_rySeqPush(rest, elem(groups, g), ctx)) e->outOfMemory = 1;
  MMemFree(ctx, mark);
  fpry_ryClearSeq(groups);

  // With no room, the unmatched groups go back as they were, neither clustered nor thinned.
  if (admissible(faces, e) == 0) {
    for (MInt32 i = 0; i < rest->total; i++)
      if (!fpry_rySeqPush(groups, elem(rest, i), ctx)) e->outOfMemory = 1;
    fpry_ryClearSeq(rest);
  } else if (rest->total > 0) {
    if (!fpry_ClusterCandidates(ctx, rest, groups, 5, o, 25)) {
      e->outOfMemory = 1;
    } else {
      // The clusters now sit in groups, so rest can be emptied and take the output of the nesting
      // test.
      fpry_ryClearSeq(rest);
      if (!fpry_DropNested(groups, rest, ctx)) e->outOfMemory = 1;
      const MInt32 nr = rest->total;
      MUInt8* eligible = tempArray<MUInt8>(ctx, nr);
      MUInt8* taken = tempArray<MUInt8>(ctx, nr);
      // tempArray also gives null for a length of zero, hence the nr > 0 test before memory is
      // blamed.
      if (nr > 0 && (!eligible || !taken)) e->outOfMemory = 1;
      if (eligible && taken) {
        // Orientation 1 admits a candidate without support; the others ask for at least two
        // neighbours.
        for (MInt32 i = 0; i < nr; i++) eligible[i] = o == 1 || elem(rest, i)->neighbors >= 2;
        // Asked again each round because every admission uses up a place and a slot. It also keeps
        // count below maxFaces + 30 when the new index is taken.
        while (admissible(faces, e) > 0) {
          MInt32 best = -1;
          MInt64 bestKey = 0;
          for (MInt32 i = 0; i < nr; i++) {
            if (!eligible[i]) continue;
            const FDCandidate* c = elem(rest, i);
            MInt64 key;
            if (e->outPriority == 1) {
              // Negated distance from the image centre, horizontal plus vertical, so that the
              // largest key wins here too. A centre 10 off on both axes gives -20. Equal keys go
              // to the earlier candidate.
              key = -MInt64(std::abs(c->x + (c->width >> 1) - e->workW / 2) +
                            std::abs(c->y + (c->width >> 1) - e->workH / 2));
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
          taken[best] = 1;
          const FDCandidate* c = elem(rest, best);
          const MInt32 f = faces->count++;
          faces->rects[f] = MRECT{c->x, c->y, c->x + c->width - 1, c->y + c->height - 1};
          faces->state[f] = 1;
          faces->view[f] = c->view;
          // Every new face is verified, whatever the size of its group:
          // the sparse tables are approximations whose false groups would
          // otherwise become faces (and lock the orientation).
          faces->aux[f] = 0;
          updates++;
        }
        fpry_ryClearSeq(groups);
        for (MInt32 i = 0; i < nr; i++)
          if (!taken[i] && !fpry_rySeqPush(groups, elem(rest, i), ctx)) e->outOfMemory = 1;
      }
      if (eligible) MMemFree(ctx, eligible);
      if (taken) MMemFree(ctx, taken);
    }
    fpry_ryClearSeq(rest);
  }

  // updates counts moved and admitted faces; groups absorbed by a verified face do not trigger a
  // report.
  if (updates > 0 && callback) {
    // Scaled as the result is, whatever the layout: NV21 (0x802) frames
    // had one axis scaled by 3 zoom W / 4 H, a third too far on a 16:9 one.
    fpry_ryFDExpSmooth(output, faces, e);
    fpry_OutputToInput(output, e);
    callback(output, userData);
  }
}

// Tries to pair the newest hit with an earlier one, searching backwards, and returns 1 only when a
// new pair is formed in out. Here height is a mark: -1 for a hit already paired, a label from
// nextLabel for one still alone.
MInt32 FDGroupSeqElement(MMemContext, Seq* hits, FDEngine* e, FDCandidate* out) {
  const MInt32 n = hits->total;
  if (n < 1) return 0;
  FDCandidate* h = elem(hits, n - 1);
  if (n < 2) {
    h->height = e->nextLabel++;
    return 0;
  }
  for (MInt32 i = n - 2; i >= 0; i--) {
    FDCandidate* c = elem(hits, i);
    if (!is_equal(c, h, nullptr)) continue;
    // The partner already belongs to a pair, so the new hit joins it silently and is not reported
    // again.
    if (c->height == -1) {
      h->height = -1;
      return 0;
    }
    c->height = h->height = -1;
    out->score = c->score > h->score ? c->score : h->score;
    out->view = c->view;
    // Rounded mean of two values: 7 and 8 give (30 + 2) >> 2 = 8.
    out->x = ((c->x + h->x) * 2 + 2) >> 2;
    out->y = ((c->y + h->y) * 2 + 2) >> 2;
    out->width = out->height = ((c->width + h->width) * 2 + 2) >> 2;
    out->neighbors = 2;
    return 1;
  }
  h->height = e->nextLabel++;
  return 0;
}

// Unpacks a position stored as row * FD_INTEGRAL_ROW + column and tests the centre of the 20-pixel
// window starting there. The edges are exclusive, unlike in inRect.
MInt32 isInVeryfiedArea(Seq* known, MInt32 packedPos) {
  if (!known) return 0;
  const MInt32 cx = packedPos % FD_INTEGRAL_ROW + 10, cy = packedPos / FD_INTEGRAL_ROW + 10;
  for (MInt32 i = 0; i < known->total; i++) {
    const FDCandidate& r = *elem(known, i);
    if (r.x < cx && cx < r.x + r.width && r.y < cy && cy < r.y + r.height) return 1;
  }
  return 0;
}

// zq is z in 1/1024 units, for integer mapping back from the crop. A width of 58 gives 2.0 and
// 2048, a width of 100 gives about 3.448 and 3531.
void fpry_CropZoom(MInt32 width, float* z, MInt32* zq) {
  // The face becomes 29 pixels wide in the crop; a smaller one is not enlarged.
  *z = float(width) / 29.0f;
  if (*z < 1.0f) {
    *z = 1.0f;
    *zq = 1024;
  } else {
    *zq = MInt32(*z * 1024.0f);
  }
}

// Edges are clamped one by one, so a rectangle at the border shrinks instead of shifting. The
// width is first rounded down to even and the right edge is inclusive: x 10 with width 40 or 41
// ends at 50.
MRECT fpry_VerifiedRect(const FDCandidate& pair, const FDEngine* e) {
  const MInt32 half2 = 2 * (pair.width >> 1);
  auto clampTo = [](MInt32 v, MInt32 hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  // Clamped to the working image, in whose pixels the rect is kept and read
  // again: on a zoomed input the input's own size would let it pass there.
  return MRECT{clampTo(pair.x, e->workW - 1), clampTo(pair.y, e->workH - 1), clampTo(pair.x + half2, e->workW - 1),
               clampTo(pair.y + half2, e->workH - 1)};
}

// Runs once per live face with aux 0 and needs two agreeing hits to confirm it. The hit list is
// borrowed from the current orientation's sequence, whose contents are lost.
void verifyOutputRectangle(MMemContext ctx, FDFaceList* faces, FDEngine* e) {
  Seq* hits = e->seqOrient[e->orientation - 1];
  fpry_ryClearSeq(hits);
  // The window widths are 29, 35, 24, 41 and 20, beginning with the 29 pixels a face normally has
  // in the crop. kSlots runs parallel and names the table slot of each scale.
  static const double kScales[5] = {1.44, 1.728, 1.2, 2.0736, 1.0};
  static const MInt32 kSlots[5] = {2, 1, 3, 0, 4};
  for (MInt32 f = 0; f < faces->count; f++) {
    if (faces->state[f] == 0 || faces->aux[f] != 0) continue;
    const MRECT r = faces->rects[f];
    // The face's own orientation (its view code), which is the one being
    // searched except for faces of the orientation split after the passes.
    const MInt32 view = faces->view[f];
    // Splits the view code: 31 gives o = 2 and d = -1, 35 gives o = 2 and d = 3. A code without a
    // cascade leaves the pointer null, and the face is rejected.
    const MInt32 o = (view + 1) >> 4, d = view - 16 * o;
    LutHidCascade* cascade = nullptr;
    if (o >= 1 && o <= 4) {
      if (d == -1) cascade = e->lutFrontal;
      else if (d == 1) cascade = e->lutYaw;
      else if (d == 2) cascade = e->lutYawMirror;
      else if (d == 3) cascade = e->lutRoll;
      else if (d == 4) cascade = e->lutRollMirror;
    }
    bool ok = false;
    FDCandidate pair{};
    if (cascade) {
      float z;
      MInt32 zq;
      fpry_CropZoom(r.right + 1 - r.left, &z, &zq);
      const MInt32 cx = (r.left + r.right + 1) >> 1, cy = (r.top + r.bottom + 1) >> 1;
      ZoomFDYUV420Y_bilinear_rect(e->crop->imageData, e->crop->widthStep, e->gray->imageData, e->gray->widthStep,
                                  e->workW, e->workH, 50, 50, z, cx, cy);
      // Has to follow the zoom, as the sums are built from the crop's new pixels.
      fpry_ryIntegral_smallrect(e->crop, e->cropSum, e->cropSqSum);
      // Labels restart for each face, and the hits are cleared after each face but not between
      // scales, so hits of neighbouring scales can pair while those of different faces cannot.
      e->nextLabel = 1;
      bool failed = false;
      for (MInt32 si = 0; si < 5 && !ok && !failed; si++) {
        const double scale = kScales[si];
        const MInt32 slot = kSlots[si];
        const MInt32 win = MInt32(20.0 * scale + 0.5);
        const MInt32 c = 50 >> 1;
        // Keeps the window centre within about a quarter window of the crop's centre. A window of
        // 29 scans from 5 up to but excluding 18; one of 41 is limited by the crop to 0 up to 9.
        MInt32 p0 = c - (win >> 2) - (win >> 1) + 1;
        if (p0 < 0) p0 = 0;
        MInt32 x1 = c + (win >> 2) - (win >> 1);
        if (x1 > 50 - win) x1 = 50 - win;
        const MInt32 y1 = x1;
        // The two largest windows advance 1.5 pixels at a time, in 1/1024 units. A window of 35
        // visits 1, 3, 4, 6 and so on; its last position, 14.5, rounds to 15, which still fits as
        // 15 + 35 = 50.
        const MInt32 step = (slot == 0 || slot == 1) ? 1536 : 1024;
        rySetImagesForHaarClassifierCascade(cascade, o - 1, scale);
        for (MInt32 Y = p0 * 1024; Y < y1 * 1024 && !ok && !failed; Y += step) {
          const MInt32 row = (Y + 512) >> 10;
          for (MInt32 X = p0 * 1024; X < x1 * 1024 && !ok && !failed; X += step) {
            const MInt32 col = (X + 512) >> 10;
            MInt32 conf = 0;
            if (ryRunLUTHaarClassifierCascade(cascade, col, row, o, slot, &conf) != 1) continue;
            FDCandidate h{};
            h.score = conf;
            h.view = d + 16 * o;
            // Crop column 25 corresponds to cx. At zoom 2, column 11 maps to cx - 28 and a window
            // of 29 becomes 58 wide.
            h.x = cx + ((zq * (col - 25) + 512) >> 10);
            h.y = cy + ((zq * (row - 25) + 512) >> 10);
            h.width = (win * zq + 512) >> 10;
            h.neighbors = 1;
            if (h.x < 0) h.x = 0;
            if (h.y < 0) h.y = 0;
            if (h.x + h.width >= e->workW) h.width = e->workW - 1 - h.x;
            if (h.y + h.width >= e->workH && e->workH - 1 - h.y < h.width) h.width = e->workH - 1 - h.y;
            // Neutral pairing mark, not a size; FDGroupSeqElement overwrites it.
            h.height = 0;
            if (!fpry_rySeqPush(hits, &h, ctx)) {
              failed = true;
              e->outOfMemory = 1;
              break;
            }
            if (FDGroupSeqElement(ctx, hits, e, &pair)) ok = true;
          }
        }
      }
    }
    if (ok) {
      fpry_ClearSkinSquare(e->skinMask, pair.x, pair.y, pair.width);
      faces->rects[f] = fpry_VerifiedRect(pair, e);
      faces->aux[f] = 1;
    } else {
      // The slot stays occupied but no longer counts as live. aux 1 keeps the face from being
      // verified again.
      faces->state[f] = 0;
      faces->rects[f] = MRECT{0, 0, 0, 0};
      faces->aux[f] = 1;
    }
    fpry_ryClearSeq(hits);
  }
}
