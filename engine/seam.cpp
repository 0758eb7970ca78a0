// The graph-cut seam of a face. Edge capacities are computed once per box
// from the three planes of both images in integer arithmetic; terminal links
// go on the outlines in a fixed order so that the face outline wins. The
// fill from the face centre works with one list entry per stretch of pixels,
// each stretch queued once, so its list of w x h entries cannot overrun.
#include "engine/seam.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Bounds are not checked here, so callers keep x and y inside the plane; the row offset is formed
// in 64 bits.
inline MInt32 px(const ORTL_OFFSCREEN* im, MInt32 c, MInt32 x, MInt32 y) {
  return im->planes[c][MInt64(y) * im->pitch[c] + x];
}

// Passing this test lets one (x, y) address all three planes of both images; each pitch may differ
// but has to cover the width.
bool sameThreePlane(const ORTL_OFFSCREEN* a, const ORTL_OFFSCREEN* b) {
  if (!a || !b || a->format != ORTL_PAF_I444 || b->format != ORTL_PAF_I444) return false;
  if (a->width != b->width || a->height != b->height || a->width < 1 || a->height < 1) return false;
  for (int c = 0; c < 3; ++c)
    if (!a->planes[c] || !b->planes[c] || a->pitch[c] < a->width || b->pitch[c] < b->width)
      return false;
  return true;
}

// Edges are inclusive: a single pixel has l == r, and the width is r - l + 1.
struct Box {
  MInt32 l, t, r, b;
  bool empty() const { return r < l || b < t; }
};

// Rectangles that do not meet come out with r < l or b < t, so callers test empty() before using
// the result.
Box clip(Box a, const Box& to) {
  return Box{std::max(a.l, to.l), std::max(a.t, to.t), std::min(a.r, to.r), std::min(a.b, to.b)};
}

// Shared tail of both cuts: segment, fill from the face centre, copy out.
// A fill without its work memory leaves the mask untouched and says so (4):
// the unfilled segment would hold every stray piece of the cut.
MInt32 writeCut(GridGraph_2D_4C* g, MUInt8* seg, MUInt8* mask, const ORTL_OFFSCREEN* I1,
                const Box& face, const Box& box, MMemContext ctx) {
  // The graph is released here on every path, while seg stays with the caller, which frees it.
  const MInt32 W = box.r - box.l + 1, H = box.b - box.t + 1;
  std::memset(seg, 0, size_t(W) * size_t(H));
  for (MInt32 y = 0; y < H; ++y)
    for (MInt32 x = 0; x < W; ++x)
      if (get_segment(g, node_id(g, x, y)) == 0) seg[MInt64(y) * W + x] = 255;
  // Segments have all been read by now, so the graph goes back to the context before flood_fill
  // asks it for work memory.
  GridGraph_2D_4C_uninit(g);
  // The centre is taken in image coordinates and then moved into the box: a face from 10 to 21 in
  // a box starting at 4 gives 31 / 2 - 4 = 11. If that pixel is not on the face side, flood_fill
  // clears seg and the mask ends up all zero with result 0.
  const MInt32 fill =
      flood_fill((face.l + face.r) / 2 - box.l, (face.t + face.b) / 2 - box.t, seg, W, H, ctx);
  if (fill != 0) return fill;
  // The mask covers the whole image with I1's width as pitch, whereas seg is packed at the box
  // width, hence the copy row by row.
  std::memset(mask, 0, size_t(I1->width) * size_t(I1->height));
  for (MInt32 y = 0; y < H; ++y)
    std::memcpy(mask + MInt64(box.t + y) * I1->width + box.l, seg + MInt64(y) * W, size_t(W));
  return 0;
}

}  // namespace

MUInt16 VELBRO_SeamEdgeCap(const ORTL_OFFSCREEN* I1, const ORTL_OFFSCREEN* I2, MInt32 x0,
                           MInt32 y0, MInt32 x1, MInt32 y1) {
  // Mismatch is summed over the planes at both ends of the edge, but the gradient is the largest
  // single-plane step within each image. With one plane at 100, 100 against 90, 90 and the others
  // equal and flat, this gives 200 / 6 = 33. If the first image steps from 100 to 110 instead, it
  // gives (100 + 400) / (3 * (11 + 1)) = 13, so a seam along an existing edge costs less for its
  // mismatch. The + 1 terms keep the divisor from being zero.
  MInt32 num = 0, g1 = 0, g2 = 0;
  for (MInt32 c = 0; c < 3; ++c) {
    const MInt32 a0 = px(I1, c, x0, y0), a1 = px(I1, c, x1, y1);
    const MInt32 b0 = px(I2, c, x0, y0), b1 = px(I2, c, x1, y1);
    num += (a0 - b0) * (a0 - b0) + (a1 - b1) * (a1 - b1);
    g1 = std::max(g1, std::abs(a1 - a0));
    g2 = std::max(g2, std::abs(b1 - b0));
  }
  // At most 6 x 255^2 / 6 = 65025: fits the 16-bit capacity.
  return MUInt16(num / (3 * ((g1 + 1) + (g2 + 1))));
}

// The rectangle has to lie inside the box, since its corners become node coordinates unchecked;
// callers clip first. A rectangle one pixel wide or high links the same nodes from both sides.
void set_terminal_rect(GridGraph_2D_4C* g, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom,
                       MInt32 boxLeft, MInt32 boxTop, MInt32, MInt32, MUInt16 cs, MUInt16 ct) {
  const MInt32 l = left - boxLeft, t = top - boxTop, r = right - boxLeft, b = bottom - boxTop;
  for (MInt32 x = l; x <= r; ++x) {
    set_terminal_cap(g, node_id(g, x, t), cs, ct);
    set_terminal_cap(g, node_id(g, x, b), cs, ct);
  }
  for (MInt32 y = t; y <= b; ++y) {
    set_terminal_cap(g, node_id(g, l, y), cs, ct);
    set_terminal_cap(g, node_id(g, r, y), cs, ct);
  }
}

MInt32 flood_fill(MInt32 sx, MInt32 sy, MUInt8* map, MInt32 w, MInt32 h, MMemContext ctx) {
  if (!map || w < 1 || h < 1) return 2;
  const size_t cells = size_t(w) * size_t(h);
  // This test comes before the size limit and the allocations, so an unusable start needs no work
  // memory and counts as success.
  if (sx < 0 || sy < 0 || sx >= w || sy >= h || map[MInt64(sy) * w + sx] != 255) {
    std::memset(map, 0, cells);
    return 0;
  }
  // List entries pack x into the upper and y into the lower 16 bits, so neither side may exceed
  // 65535.
  if (w > 0xFFFF || h > 0xFFFF) return 2;
  auto* out = static_cast<MUInt8*>(MMemAlloc(ctx, MUInt32(cells)));
  auto* list = static_cast<MUInt32*>(MMemAlloc(ctx, MUInt32(cells * 4)));
  if (!out || !list) {
    if (out) MMemFree(ctx, out);
    if (list) MMemFree(ctx, list);
    return 4;
  }
  // out: 0 untouched, 1 queued with its stretch, 255 filled.
  std::memset(out, 0, cells);
  size_t read = 0, end = 0;
  list[end++] = (MUInt32(sx) << 16) | MUInt32(sy);
  out[MInt64(sy) * w + sx] = 1;
  // Queues the first pixel of each untouched 255 stretch within xl..xr and marks the whole
  // stretch. Every entry turns at least one cell of out from 0 to 1, which is what bounds the list
  // to one entry per cell. The pixel skipped by the outer ++x has just failed the inner test or
  // lies beyond xr.
  auto queueRow = [&](MInt32 y, MInt32 xl, MInt32 xr) {
    const MUInt8* m = map + MInt64(y) * w;
    MUInt8* o = out + MInt64(y) * w;
    for (MInt32 x = xl; x <= xr; ++x) {
      if (m[x] != 255 || o[x] != 0) continue;
      list[end++] = (MUInt32(x) << 16) | MUInt32(y);
      while (x <= xr && m[x] == 255 && o[x] == 0) o[x++] = 1;
    }
  };
  while (read < end) {
    const MUInt32 e = list[read++];
    const MInt32 x = MInt32(e >> 16), y = MInt32(e & 0xFFFF);
    const MUInt8* m = map + MInt64(y) * w;
    MUInt8* o = out + MInt64(y) * w;
    // Two queued stretches can belong to one run: with 2..3 and 6..7 queued in a run 0..9, the
    // first fills 0..9 and the second is dropped here.
    if (o[x] == 255) continue;
    // The run is widened by looking at map alone, so it also covers pixels that are merely queued
    // and reaches past the part seen from the neighbouring row.
    MInt32 xl = x;
    while (xl > 0 && m[xl - 1] == 255) --xl;
    MInt32 xr = x;
    while (xr + 1 < w && m[xr + 1] == 255) ++xr;
    for (MInt32 i = xl; i <= xr; ++i) o[i] = 255;
    // The neighbouring rows are searched over exactly xl..xr; widening that by one pixel would
    // join diagonal neighbours and break 4-connectivity.
    if (y > 0) queueRow(y - 1, xl, xr);
    if (y + 1 < h) queueRow(y + 1, xl, xr);
  }
  // The map is first written here, as the scan above still reads it. Each queued stretch has been
  // filled by now, so no cell of out is left at 1.
  for (size_t i = 0; i < cells; ++i) map[i] = out[i] == 255 ? 255 : 0;
  MMemFree(ctx, list);
  MMemFree(ctx, out);
  return 0;
}

MInt32 PortionCut2(MUInt8* mask, const ORTL_OFFSCREEN* I1, const ORTL_OFFSCREEN* I2,
                   MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight, MInt32 faceBottom,
                   MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight, MInt32 boxBottom,
                   const MRECT* others, MInt32 count, MMemContext ctx) {
  return VELBRO_PortionCutTight(mask, I1, I2, faceLeft, faceTop, faceRight, faceBottom, boxLeft, boxTop,
                                boxRight, boxBottom, others, count, 0, ctx);
}

MInt32 VELBRO_PortionCutTight(MUInt8* mask, const ORTL_OFFSCREEN* I1, const ORTL_OFFSCREEN* I2,
                              MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight, MInt32 faceBottom,
                              MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight, MInt32 boxBottom,
                              const MRECT* others, MInt32 count, MUInt16 base, MMemContext ctx) {
  // The sum is formed in 32 bits before clamping: 65025 with a base of 1000 gives 66025, stored as
  // 65535 instead of wrapping to 489.
  auto cap = [&](MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1) {
    const MInt32 c = MInt32(VELBRO_SeamEdgeCap(I1, I2, x0, y0, x1, y1)) + base;
    return MUInt16(c < 65535 ? c : 65535);
  };
  if (!mask || !sameThreePlane(I1, I2)) return 2;
  // Rectangles outside the grid would give node numbers outside it, and a
  // face centre outside it a fill start outside the segment buffer.
  const Box box = clip(Box{boxLeft, boxTop, boxRight, boxBottom},
                       Box{0, 0, I1->width - 1, I1->height - 1});
  if (box.empty()) return 2;
  const Box face = clip(Box{faceLeft, faceTop, faceRight, faceBottom}, box);
  if (face.empty()) return 2;
  const MInt32 W = box.r - box.l + 1, H = box.b - box.t + 1;
  GridGraph_2D_4C g;
  // Any nonzero result is passed on as it is; from here on each exit has to release the graph.
  if (MInt32 r = GridGraph_2D_4C_init(&g, W, H, ctx)) return r;
  auto* seg = static_cast<MUInt8*>(MMemAlloc(ctx, MUInt32(W) * MUInt32(H)));
  if (!seg) {
    GridGraph_2D_4C_uninit(&g);
    return 4;
  }
  for (MInt32 y = 0; y < H; ++y)
    for (MInt32 x = 0; x < W; ++x) {
      // Each edge is set once, from its upper or left pixel, with the same capacity both ways. The
      // last row and column therefore have no edge of their own to add.
      const MInt32 n = node_id(&g, x, y), ix = box.l + x, iy = box.t + y;
      if (y < H - 1) {
        const MUInt16 c = cap(ix, iy, ix, iy + 1);
        set_neighbor_cap(&g, n, 0, 1, c, c);
      }
      if (x < W - 1) {
        const MUInt16 c = cap(ix, iy, ix + 1, iy);
        set_neighbor_cap(&g, n, 1, 0, c, c);
      }
    }
  set_terminal_rect(&g, box.l, box.t, box.r, box.b, box.l, box.t, box.r, box.b, 0,
                    VELBRO_SEAM_TERMINAL);
  // A null list is accepted whatever count says, and rectangles that miss the box are skipped.
  for (MInt32 i = 0; others && i < count; ++i) {
    const Box o = clip(Box{others[i].left, others[i].top, others[i].right, others[i].bottom}, box);
    if (!o.empty())
      set_terminal_rect(&g, o.l, o.t, o.r, o.b, box.l, box.t, box.r, box.b, 0,
                        VELBRO_SEAM_TERMINAL);
  }
  // This has to stay the last link: a face clipped flush with the box shares outline pixels with
  // it, and these were linked to the sink above.
  set_terminal_rect(&g, face.l, face.t, face.r, face.b, box.l, box.t, box.r, box.b,
                    VELBRO_SEAM_TERMINAL, 0);
  compute_maxflow(&g);
  // writeCut has already released the graph when it returns, so only seg is left to free.
  const MInt32 r = writeCut(&g, seg, mask, I1, face, box, ctx);
  MMemFree(ctx, seg);
  return r;
}

void set_face_mask(MUInt8* buffer, MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight,
                   MInt32 faceBottom, MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight,
                   MInt32 boxBottom) {
  // The buffer is packed at the box width. A face reaching beyond the box has its outline drawn on
  // the box edge: a box 10..19 and a face 5..12 give columns 0 to 2.
  const MInt32 W = boxRight - boxLeft + 1, H = boxBottom - boxTop + 1;
  if (!buffer || W < 1 || H < 1) return;
  std::memset(buffer, 0, size_t(W) * size_t(H));
  const MInt32 l = std::max(faceLeft - boxLeft, 0), r = std::min(faceRight - boxLeft, W - 1);
  const MInt32 t = std::max(faceTop - boxTop, 0), b = std::min(faceBottom - boxTop, H - 1);
  if (l > r || t > b) return;
  for (MInt32 x = l; x <= r; ++x) buffer[MInt64(t) * W + x] = buffer[MInt64(b) * W + x] = 255;
  for (MInt32 y = t; y <= b; ++y) buffer[MInt64(y) * W + l] = buffer[MInt64(y) * W + r] = 255;
}

// True when the average flow per augmentation is below 2: with 10 augmentations a flow of 19
// passes and 20 does not. Without any augmentation 0 < 0 fails, so the result is 0. Doubling in 64
// bits avoids overflow.
MInt32 good_GC(const GridGraph_2D_4C* g) {
  return MInt64(g->flow) < 2 * MInt64(g->augmentations) ? 1 : 0;
}

MInt32 PortionCut3(MInt32* good, MUInt8* mask, const MUInt8* region, const ORTL_OFFSCREEN* I1,
                   const ORTL_OFFSCREEN* I2, MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight,
                   MInt32 faceBottom, MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight,
                   MInt32 boxBottom, MMemContext ctx) {
  // Cleared first, so every early return reports 0.
  if (good) *good = 0;
  if (!mask || !region || !sameThreePlane(I1, I2)) return 2;
  const Box box = clip(Box{boxLeft, boxTop, boxRight, boxBottom},
                       Box{0, 0, I1->width - 1, I1->height - 1});
  if (box.empty()) return 2;
  const Box face = clip(Box{faceLeft, faceTop, faceRight, faceBottom}, box);
  if (face.empty()) return 2;
  const MInt32 W = box.r - box.l + 1, H = box.b - box.t + 1, pitch = I1->width;
  GridGraph_2D_4C g;
  if (MInt32 r = GridGraph_2D_4C_init(&g, W, H, ctx)) return r;
  auto* seg = static_cast<MUInt8*>(MMemAlloc(ctx, MUInt32(W) * MUInt32(H)));
  if (!seg) {
    GridGraph_2D_4C_uninit(&g);
    return 4;
  }
  // Pixels beyond the image count as outside the region, which lets the neighbour tests below run
  // at the image edge without reading past the mask.
  auto in = [&](MInt32 ix, MInt32 iy) {
    return ix >= 0 && iy >= 0 && ix < I1->width && iy < I1->height &&
           region[MInt64(iy) * pitch + ix] == 255;
  };
  for (MInt32 y = 0; y < H; ++y)
    for (MInt32 x = 0; x < W; ++x) {
      const MInt32 n = node_id(&g, x, y), ix = box.l + x, iy = box.t + y;
      if (!in(ix, iy)) continue;
      // An edge needs both of its ends in the region, so no flow can pass through pixels outside
      // it.
      if (y < H - 1 && in(ix, iy + 1)) {
        const MUInt16 c = VELBRO_SeamEdgeCap(I1, I2, ix, iy, ix, iy + 1);
        set_neighbor_cap(&g, n, 0, 1, c, c);
      }
      if (x < W - 1 && in(ix + 1, iy)) {
        const MUInt16 c = VELBRO_SeamEdgeCap(I1, I2, ix, iy, ix + 1, iy);
        set_neighbor_cap(&g, n, 1, 0, c, c);
      }
    }
  // The segment buffer serves as scratch for the face outline here; writeCut clears it before
  // storing the segments.
  set_face_mask(seg, face.l, face.t, face.r, face.b, box.l, box.t, box.r, box.b);
  for (MInt32 y = 0; y < H; ++y)
    for (MInt32 x = 0; x < W; ++x)
      if (seg[MInt64(y) * W + x] == 255 && in(box.l + x, box.t + y))
        set_terminal_cap(&g, node_id(&g, x, y), VELBRO_SEAM_TERMINAL, 0);
  // Sink links go on the region's rim and on region pixels along the box edge. They follow the
  // source links, the reverse of VELBRO_PortionCutTight, so a face outline pixel on the rim is
  // linked to the sink last.
  for (MInt32 y = 0; y < H; ++y)
    for (MInt32 x = 0; x < W; ++x) {
      const MInt32 ix = box.l + x, iy = box.t + y;
      if (!in(ix, iy)) continue;
      const bool border = x == 0 || y == 0 || x == W - 1 || y == H - 1;
      if (border || !in(ix - 1, iy) || !in(ix + 1, iy) || !in(ix, iy - 1) || !in(ix, iy + 1))
        set_terminal_cap(&g, node_id(&g, x, y), 0, VELBRO_SEAM_TERMINAL);
    }
  compute_maxflow(&g);
  // The flow counts are read before writeCut releases the graph.
  if (good) *good = good_GC(&g);
  const MInt32 r = writeCut(&g, seg, mask, I1, face, box, ctx);
  MMemFree(ctx, seg);
  return r;
}

// Mean squared central-difference gradient of plane 0, so sharper content gives a higher value.
MInt32 image_Blur_Metrics(const ORTL_OFFSCREEN* im, MInt32 left, MInt32 top, MInt32 right,
                          MInt32 bottom) {
  if (!im || !im->planes[0] || bottom - top < 2) return 0;
  // The range stays one pixel inside both the rectangle and the image, because the differences
  // read a neighbour on each side. A rectangle that is too narrow leaves the loop empty.
  const MInt32 x0 = std::max(left + 1, 1), x1 = std::min(right - 1, im->width - 2);
  const MInt32 y0 = std::max(top + 1, 1), y1 = std::min(bottom - 1, im->height - 2);
  MInt64 S = 0, n = 0;
  for (MInt32 y = y0; y <= y1; ++y)
    for (MInt32 x = x0; x <= x1; ++x) {
      const MInt32 dx = px(im, 0, x + 1, y) - px(im, 0, x - 1, y);
      const MInt32 dy = px(im, 0, x, y + 1) - px(im, 0, x, y - 1);
      S += dx * dx + dy * dy;
      ++n;
    }
  n = std::max<MInt64>(n, 1);
  // Adding half the divisor rounds to nearest: S = 7 over n = 2 gives (2 + 14) / 4 = 4. With no
  // pixels n becomes 1 and the result is 0.
  return MInt32(std::min<MInt64>((n + 2 * S) / (2 * n), 10000));
}

// Weighted mean of the strongest squared step from each pixel to its four neighbours, in plane 0,
// favouring the centre of the rectangle.
MInt32 image_Blur_Metrics_experiment(const ORTL_OFFSCREEN* im, MInt32 left, MInt32 top,
                                     MInt32 right, MInt32 bottom) {
  if (!im || !im->planes[0] || bottom - top < 2) return 0;
  const MInt32 rows = bottom - top + 1, cols = right - left + 1;
  const MInt32 cy = (top + bottom) / 2, cx = (left + right) / 2;
  const MInt32 x0 = std::max(left + 1, 1), x1 = std::min(right - 1, im->width - 2);
  const MInt32 y0 = std::max(top + 1, 1), y1 = std::min(bottom - 1, im->height - 2);
  MInt64 sum = 0, weight = 0;
  for (MInt32 y = y0; y <= y1; ++y)
    for (MInt32 x = x0; x <= x1; ++x) {
      const MInt32 p = px(im, 0, x, y);
      MInt32 d = 0;
      for (const MInt32 q : {px(im, 0, x - 1, y), px(im, 0, x + 1, y), px(im, 0, x, y - 1),
                             px(im, 0, x, y + 1)})
        d = std::max(d, (p - q) * (p - q));
      // Steps of up to 3 levels (9) are left out of both sums, so flat areas do not dilute the
      // mean; a step of 4 (16) counts.
      if (d <= 10) continue;
      // The weight falls by one per pixel of horizontal or vertical distance: an 11 x 11 rectangle
      // has 5 + 5 + 1 = 11 at its centre. It stays positive throughout the scanned range.
      const MInt32 w = rows / 2 + cols / 2 + 1 - std::abs(y - cy) - std::abs(x - cx);
      sum += MInt64(d) * w;
      weight += w;
    }
  // If no pixel passed the threshold, the divisor of 1 makes the result 0.
  return MInt32(sum / std::max<MInt64>(weight, 1));
}
