// Change maps between two images of one format and size. Every pass is one
// sweep over the overlap in integer arithmetic; erosion and dilation work in
// place with marks that still read as the old state. Windows are checked
// against both images and refused (map left clear) when they do not fit.
#include "engine/DifferenceMap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The passes are plain integer row loops; let the build vectorize them here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize")
#endif

namespace {

// Sorts formats by where chroma lies: SemiPlanar has one plane of interleaved pairs, each shared
// by a 2x2 block, ThreePlane has two full-size planes. None makes the colour passes refuse the
// image.
enum class Layout { None, SemiPlanar, ThreePlane };

Layout colourLayout(MUInt32 format) {
  switch (format) {
    case ORTL_PAF_NV12:
    case ORTL_PAF_NV21: return Layout::SemiPlanar;
    case ORTL_PAF_I444:
    case ORTL_PAF_YV24: return Layout::ThreePlane;
    default: return Layout::None;
  }
}

// The sums are taken in 64 bits, so a large l or t cannot wrap round and pass. A window of zero
// size passes; callers that need pixels test for that themselves.
bool fits(const ORTL_OFFSCREEN* im, MInt32 l, MInt32 t, MInt32 w, MInt32 h) {
  return im && im->planes[0] && w >= 0 && h >= 0 && l >= 0 && t >= 0 &&
         MInt64(l) + w <= im->width && MInt64(t) + h <= im->height;
}

// Call it after fits has accepted the image and Layout::None is ruled out: im is not tested here,
// and every layout but SemiPlanar is taken to need both chroma planes.
bool coloursReady(const ORTL_OFFSCREEN* im, Layout lay) {
  if (lay == Layout::SemiPlanar) return im->planes[1] != nullptr;
  return im->planes[1] && im->planes[2];
}

// Chroma pair of pixel (x, y) of a window starting at (x0, y0).
struct Chroma {
  const ORTL_OFFSCREEN* im;
  Layout lay;
  MInt32 x0, y0;
  void at(MInt32 x, MInt32 y, MInt32* c1, MInt32* c2) const {
    if (lay == Layout::ThreePlane) {
      *c1 = im->planes[1][MInt64(y0 + y) * im->pitch[1] + x0 + x];
      *c2 = im->planes[2][MInt64(y0 + y) * im->pitch[2] + x0 + x];
    } else {
      // Start and offset are halved separately, so two windows move on to their next pair at the
      // same x and y even when one starts on an odd pixel and the other on an even one. With x0 =
      // 5 and x = 3 the bytes read are 4 + 2 = 6 and 7.
      const MUInt8* p = im->planes[1] + MInt64((y0 >> 1) + (y >> 1)) * im->pitch[1] +
                        (x0 & ~1) + 2 * (x >> 1);
      *c1 = p[0];
      *c2 = p[1];
    }
  }
};

inline MInt32 luma(const ORTL_OFFSCREEN* im, MInt32 x, MInt32 y) {
  return im->planes[0][MInt64(y) * im->pitch[0] + x];
}

// Byte offset and step of the luma samples of the luma-only variants.
bool lumaAccess(MUInt32 f, MInt32* first, MInt32* step) {
  // The bits above the low byte pick out groups of formats that are read as one luma byte per
  // pixel from the start of plane 0.
  const MUInt32 family = f >> 8;
  if (family == 6 || family == 7 || family == 8) {
    *first = 0;
    *step = 1;
    return true;
  }
  if (f == ORTL_PAF_YUYV || f == ORTL_PAF_YVYU) {
    *first = 0;
    *step = 2;
    return true;
  }
  // Here chroma comes first in each byte pair, so the luma of pixel x is at byte 2x + 1.
  if (f == ORTL_PAF_UYVY || f == ORTL_PAF_VYUY) {
    *first = 1;
    *step = 2;
    return true;
  }
  // The outputs are not set on this path; callers must leave before they use them.
  return false;
}

}  // namespace

MInt32 CalOverlap(MRECT* inA, MRECT* inB, MInt32 W, MInt32 H, const MInt32 offset[2]) {
  if (!inA || !inB || !offset) return 2;
  const MInt32 dx = offset[0], dy = offset[1];
  if (dx > W || dx < -W || dy > H || dy < -H) return 2;
  if (dx > 0) {
    inA->left = dx, inA->right = W, inB->left = 0, inB->right = W - dx;
  } else {
    inA->left = 0, inA->right = W + dx, inB->left = -dx, inB->right = W;
  }
  if (dy > 0) {
    inA->top = dy, inA->bottom = H, inB->top = 0, inB->bottom = H - dy;
  } else {
    inA->top = 0, inA->bottom = H + dy, inB->top = -dy, inB->bottom = H;
  }
  return 0;
}

// Marks in B's coordinates, 255 for changed and 0 for the rest. The map must hold pitch *
// B->height bytes, as all of it is cleared before the formats and windows are checked; a refused
// call therefore reads as no change. After that it takes two sweeps: the first measures the
// brightness offset, the second compares with it.
void CalColorDiffMapBW_2threshold_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B,
                                      MUInt8* map, MInt32 pitch, const MRECT* ra,
                                      const MRECT* rb, MUInt8 T) {
  if (!A || !B || !map || pitch < 0) return;
  std::memset(map, 0, size_t(pitch) * size_t(std::max(B->height, 0)));
  const Layout lay = colourLayout(A->format);
  if (lay == Layout::None || B->format != A->format || !ra || !rb) return;
  const MInt32 w = ra->right - ra->left, h = ra->bottom - ra->top;
  if (w <= 0 || h <= 0 || rb->right - rb->left != w || rb->bottom - rb->top != h) return;
  if (!fits(A, ra->left, ra->top, w, h) || !fits(B, rb->left, rb->top, w, h) ||
      rb->left + w > pitch || !coloursReady(A, lay) || !coloursReady(B, lay))
    return;
  // Brightness: pixels inside 16..244 in both images and less than 25 apart.
  MUInt64 SA = 0, SB = 0, n = 0;
  for (MInt32 y = 0; y < h; ++y) {
    const MUInt8* pa = A->planes[0] + MInt64(ra->top + y) * A->pitch[0] + ra->left;
    const MUInt8* pb = B->planes[0] + MInt64(rb->top + y) * B->pitch[0] + rb->left;
    for (MInt32 x = 0; x < w; ++x) {
      const MInt32 a = pa[x], b = pb[x];
      // Leaving out large differences keeps real changes from pulling the offset. It also bounds
      // the result: no counted pair differs by more than 24, so neither does the mean.
      if (a >= 16 && a <= 244 && b >= 16 && b <= 244 && std::abs(a - b) < 25) {
        SA += MUInt64(a);
        SB += MUInt64(b);
        ++n;
      }
    }
  }
  // Without a comparable pixel there is no offset to compare with, and the map stays clear.
  if (n == 0) return;
  // The sums are unsigned, so the smaller is taken from the larger. The darker image gets the
  // whole offset and the other gets 0: SA = 1000, SB = 1095 and n = 10 give offA = 9, the fraction
  // dropped, and offB = 0.
  const MInt32 offA = SA > SB ? 0 : MInt32((SB - SA) / n);
  const MInt32 offB = SA > SB ? MInt32((SA - SB) / n) : 0;
  const Chroma ca{A, lay, ra->left, ra->top}, cb{B, lay, rb->left, rb->top};
  for (MInt32 y = 0; y < h; ++y) {
    const MUInt8* pa = A->planes[0] + MInt64(ra->top + y) * A->pitch[0] + ra->left;
    const MUInt8* pb = B->planes[0] + MInt64(rb->top + y) * B->pitch[0] + rb->left;
    MUInt8* out = map + MInt64(rb->top + y) * pitch + rb->left;
    // With full-size chroma planes all six samples share the index x, so the rows are walked by
    // plain pointers instead of a call to Chroma::at for each pixel.
    if (lay == Layout::ThreePlane) {
      const MUInt8* ua = A->planes[1] + MInt64(ra->top + y) * A->pitch[1] + ra->left;
      const MUInt8* va = A->planes[2] + MInt64(ra->top + y) * A->pitch[2] + ra->left;
      const MUInt8* ub = B->planes[1] + MInt64(rb->top + y) * B->pitch[1] + rb->left;
      const MUInt8* vb = B->planes[2] + MInt64(rb->top + y) * B->pitch[2] + rb->left;
      for (MInt32 x = 0; x < w; ++x) {
        // Both limits are strict, and chroma is compared without any offset. With offA = 9 and T =
        // 15, lumas 100 and 125 give |109 - 125| = 16 and count as changed, while 100 and 124 give
        // 15 and do not. A chroma difference of 5 passes, 6 marks the pixel.
        const bool changed = std::abs((pa[x] + offA) - (pb[x] + offB)) > T ||
                             std::abs(ua[x] - ub[x]) > 5 || std::abs(va[x] - vb[x]) > 5;
        out[x] = changed ? 255 : 0;
      }
      continue;
    }
    for (MInt32 x = 0; x < w; ++x) {
      MInt32 a1, a2, b1, b2;
      ca.at(x, y, &a1, &a2);
      cb.at(x, y, &b1, &b2);
      const bool changed = std::abs((pa[x] + offA) - (pb[x] + offB)) > T ||
                           std::abs(a1 - b1) > 5 || std::abs(a2 - b2) > 5;
      out[x] = changed ? 255 : 0;
    }
  }
}

// The overlap is worked out from A's size. If B is smaller, the window check in the called
// function can refuse it, which leaves the map clear.
void CalColorDiffMapBW_Pt_2threshold_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B,
                                         MUInt8* map, MInt32 pitch, MInt32 dx, MInt32 dy,
                                         MUInt8 T) {
  if (!A || !B || !map) return;
  MRECT ra, rb;
  const MInt32 off[2] = {dx, dy};
  if (CalOverlap(&ra, &rb, A->width, A->height, off) != 0 || ra.right <= ra.left ||
      ra.bottom <= ra.top) {
    // The called function would have cleared the map, but it is not reached here, so the clearing
    // is done on this path too. The test on pitch keeps a negative value from turning into a huge
    // size.
    if (pitch > 0) std::memset(map, 0, size_t(pitch) * size_t(std::max(B->height, 0)));
    return;
  }
  CalColorDiffMapBW_2threshold_OBB(A, B, map, pitch, &ra, &rb, T);
}

namespace {

// One marking pass over a 0/255 map. A pixel equal to `from` whose 4-neighbour
// (inside the map) equals `trigger` gets `mark`; marks never read as
// `trigger`, so every pixel is decided from the map as it was. A missing
// neighbour is stood in for by the pixel itself, which never equals
// `trigger` when it equals `from`. Each row is marked through a small local
// chunk so that the loop reads the map only.
void markPass(MUInt8* map, MInt32 pitch, MInt32 w, MInt32 h, MUInt8 from, MUInt8 trigger,
              MUInt8 mark) {
  constexpr MInt32 kChunk = 256;
  MUInt8 out[kChunk];
  for (MInt32 y = 0; y < h; ++y) {
    MUInt8* row = map + MInt64(y) * pitch;
    // In the first and last row the pixel's own row stands in for the missing one, so the map's
    // edge neither erodes nor dilates anything.
    const MUInt8* up = y > 0 ? row - pitch : row;
    const MUInt8* down = y + 1 < h ? row + pitch : row;
    for (MInt32 x0 = 0; x0 < w; x0 += kChunk) {
      const MInt32 n = std::min(kChunk, w - x0);
      for (MInt32 i = 0; i < n; ++i) {
        const MInt32 x = x0 + i;
        const MUInt8 c = row[x];
        const MUInt8 l = x > 0 ? row[x - 1] : c;
        const MUInt8 r = x + 1 < w ? row[x + 1] : c;
        const bool hit = l == trigger || r == trigger || up[x] == trigger || down[x] == trigger;
        out[i] = (c == from && hit) ? mark : c;
      }
      // Written back before the next chunk is read. That chunk's left neighbour and the row above
      // may then hold marks, which is harmless because a marked pixel was not the trigger before
      // either.
      std::memcpy(row + x0, out, size_t(n));
    }
  }
}

}  // namespace

// Clears each 255 pixel that has a 0 among its four neighbours. A 3x3 block in a clear area
// shrinks to its centre. The map must hold only 0 and 255, since a 254 already there would be
// cleared as a mark.
void Erode_OBB(MUInt8* map, MInt32 pitch, MInt32 w, MInt32 h) {
  if (!map || w < 2 || h < 2 || pitch < w) return;
  // 254 marks a pixel to clear; it still reads as foreground (non-zero).
  markPass(map, pitch, w, h, 255, 0, 254);
  for (MInt32 y = 0; y < h; ++y) {
    MUInt8* row = map + MInt64(y) * pitch;
    for (MInt32 x = 0; x < w; ++x) row[x] = row[x] == 254 ? 0 : row[x];
  }
}

// Sets each 0 pixel that has a 255 among its four neighbours, so a single pixel grows into a plus
// of five. The second sweep turns every non-zero value into 255, the marks included.
void Dilate_OBB(MUInt8* map, MInt32 pitch, MInt32 w, MInt32 h) {
  if (!map || w < 2 || h < 2 || pitch < w) return;
  // 1 marks a pixel to set; it still reads as background (not 255), also at
  // the corners, so every pixel is decided from the map as it was.
  markPass(map, pitch, w, h, 0, 255, 1);
  for (MInt32 y = 0; y < h; ++y) {
    MUInt8* row = map + MInt64(y) * pitch;
    for (MInt32 x = 0; x < w; ++x) row[x] = row[x] ? 255 : 0;
  }
}

// Builds the map in steps: compare under the offset, drop specks, label regions, filter them by
// size, then write the surviving regions back as 0 and 255. The map is tightly packed, B->width
// bytes a row. Returns 4 when labelling or filtering fails and 0 otherwise, also for refused
// input, where the map is not touched.
MInt32 VELBROGetFrameDiffMap_Optimized(MMemContext ctx, VELBRO_MEMBLOCK* scratch,
                                       TRegionLabel* label, const ORTL_OFFSCREEN* A,
                                       const ORTL_OFFSCREEN* B, MUInt8* map,
                                       const MInt32 offset[2]) {
  if (!A || !B || !map || !offset || B->width < 1 || B->height < 1) return 0;
  const MInt32 w = B->width, h = B->height;
  CalColorDiffMapBW_Pt_2threshold_OBB(A, B, map, w, offset[0], offset[1], 15);
  // Both erosions must come before the dilations. Away from the map's edge a 4x4 block shrinks to
  // 2x2 and then vanishes, while a 5x5 block shrinks to one pixel and grows back to a diamond of
  // 13.
  Erode_OBB(map, w, w, h);
  Erode_OBB(map, w, w, h);
  Dilate_OBB(map, w, w, h);
  Dilate_OBB(map, w, w, h);
  const size_t cells = size_t(w) * size_t(h);
  if (!label || !label->labelMap || label->width != w || label->height != h ||
      label->windowLeft != 0 || label->windowTop != 0 || label->sourcePitch != w) {
    // A label object of another shape would read outside the map.
    std::memset(map, 0, cells);
    if (label) label->count = 0;
    return 0;
  }
  VELBROTRegionLabel_RegionLabel(ctx, scratch, label, map, 8, 255, 1);
  // The filter is skipped when there are no regions. The test for a negative count comes after
  // both calls, so a failure of either one ends in a clear map and 4.
  if (label->count > 0) VELBROSD_Filter_Size(ctx, scratch, label, w * h, 50, 5, std::max(w, h), 1);
  // Without room the map would lose every change, or keep the filtered ones.
  if (label->count < 0) {
    std::memset(map, 0, cells);
    return 4;
  }
  // The map is rebuilt from the labels rather than kept, so whatever the filter has set to 0 in
  // labelMap disappears from it.
  for (size_t i = 0; i < cells; ++i) map[i] = label->labelMap[i] != 0 ? 255 : 0;
  return 0;
}

// Unlike the two-threshold colour version, this writes from the map's first byte, with the
// window's corner at (0, 0), and clears nothing beforehand. When the input is refused the map
// keeps its old content.
void CalDiffMapBW_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B, MUInt8* map, MInt32 pitch,
                      const MRECT* ra, const MPOINT* ob, MUInt8 T) {
  MInt32 first, step;
  if (!A || !B || !map || !ra || !ob || !lumaAccess(A->format, &first, &step) ||
      B->format != A->format)
    return;
  const MInt32 w = ra->right - ra->left, h = ra->bottom - ra->top;
  if (w <= 0 || h <= 0 || w > pitch || !fits(A, ra->left, ra->top, w, h) ||
      !fits(B, ob->x, ob->y, w, h))
    return;
  for (MInt32 y = 0; y < h; ++y) {
    // The column is scaled by step before first is added: in a format with step 2 and first 1,
    // column 10 starts at byte 21.
    const MUInt8* pa = A->planes[0] + MInt64(ra->top + y) * A->pitch[0] + MInt64(ra->left) * step + first;
    const MUInt8* pb = B->planes[0] + MInt64(ob->y + y) * B->pitch[0] + MInt64(ob->x) * step + first;
    MUInt8* out = map + MInt64(y) * pitch;
    for (MInt32 x = 0; x < w; ++x) out[x] = std::abs(pa[x * step] - pb[x * step]) > T ? 255 : 0;
  }
}

void CalDiffMapBW_Pt_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B, MUInt8* map,
                         MInt32 pitch, MInt32 dx, MInt32 dy, MUInt8 T) {
  if (!A || !B) return;
  // Same pairing as CalOverlap, sized from B. With a width of 100, dx = 10 gives columns 10..100
  // of A against B from 0, and dx = -10 gives 0..90 against B from 10. A shift as large as the
  // image makes the window empty, and the called function refuses it.
  const MRECT ra{std::max(dx, 0), std::max(dy, 0), std::max(dx, 0) + B->width - std::abs(dx),
                 std::max(dy, 0) + B->height - std::abs(dy)};
  const MPOINT ob{std::max(-dx, 0), std::max(-dy, 0)};
  CalDiffMapBW_OBB(A, B, map, pitch, &ra, &ob, T);
}

// Compares 2x2 blocks and writes one byte per block. The output has no pitch argument: its rows
// are packed at half the window's width, and the caller must size the map for that.
void CalDiffMapBWDownSample_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B, MUInt8* map,
                                const MRECT* ra, const MPOINT* ob) {
  MInt32 first, step;
  if (!A || !B || !map || !ra || !ob || !lumaAccess(A->format, &first, &step) ||
      B->format != A->format)
    return;
  const MInt32 w = ra->right - ra->left, h = ra->bottom - ra->top;
  if (w < 2 || h < 2 || !fits(A, ra->left, ra->top, w, h) || !fits(B, ob->x, ob->y, w, h)) return;
  // For w >= 2 this is w / 2 rounded down, so an odd last column or row is ignored: w = 5 gives (3
  // >> 1) + 1 = 2 blocks.
  const MInt32 ow = ((w - 2) >> 1) + 1, oh = ((h - 2) >> 1) + 1;
  auto sample = [&](const ORTL_OFFSCREEN* im, MInt32 x, MInt32 y) {
    return MInt32(im->planes[0][MInt64(y) * im->pitch[0] + MInt64(x) * step + first]);
  };
  for (MInt32 by = 0; by < oh; ++by)
    for (MInt32 bx = 0; bx < ow; ++bx) {
      MInt32 sa = 0, sb = 0;
      for (MInt32 j = 0; j < 2; ++j)
        for (MInt32 i = 0; i < 2; ++i) {
          sa += sample(A, ra->left + 2 * bx + i, ra->top + 2 * by + j);
          sb += sample(B, ob->x + 2 * bx + i, ob->y + 2 * by + j);
        }
      // The sums cover four pixels, so the shift turns their difference into a mean one. A
      // difference of 204 gives 51 and marks the block, 203 gives 50 and does not. Changes of
      // opposite sign within a block cancel out.
      map[MInt64(by) * ow + bx] = (std::abs(sa - sb) >> 2) >= 51 ? 255 : 0;
    }
}

namespace {

// The shared walk of the one-pass colour variants: window checks, then
// f(x, y, lumaA, lumaB, chroma changed) for every window pixel.
template <typename F>
bool colourWalk(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B, MInt32 pitch, const MRECT* ra,
                const MPOINT* ob, MInt32 chromaLimit, F&& f) {
  // All checks come before the first call of f, so false means that no pixel was visited and f may
  // rely on valid images and windows.
  if (!A || !B || !ra || !ob || B->format != A->format) return false;
  const Layout lay = colourLayout(A->format);
  const MInt32 w = ra->right - ra->left, h = ra->bottom - ra->top;
  if (lay == Layout::None || w <= 0 || h <= 0 || w > pitch || !fits(A, ra->left, ra->top, w, h) ||
      !fits(B, ob->x, ob->y, w, h) || !coloursReady(A, lay) || !coloursReady(B, lay))
    return false;
  const Chroma ca{A, lay, ra->left, ra->top}, cb{B, lay, ob->x, ob->y};
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) {
      MInt32 a1, a2, b1, b2;
      ca.at(x, y, &a1, &a2);
      cb.at(x, y, &b1, &b2);
      f(x, y, luma(A, ra->left + x, ra->top + y), luma(B, ob->x + x, ob->y + y),
        std::abs(a1 - b1) > chromaLimit || std::abs(a2 - b2) > chromaLimit);
    }
  return true;
}

}  // namespace

// The caller supplies the brightness offset as bias, which is added to B and returned as it came.
// The map is relative to the window, and its rows are cleared first, so a refused walk leaves no
// change marked.
MInt32 CalColorDiffMap_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B, MUInt8* map,
                           MInt32 pitch, const MRECT* ra, const MPOINT* ob, MUInt8 T,
                           MInt32 bias) {
  if (!map || !ra || pitch < 1) return bias;
  const MInt32 h = ra->bottom - ra->top;
  if (h > 0) std::memset(map, 0, size_t(pitch) * size_t(h));
  colourWalk(A, B, pitch, ra, ob, 5, [&](MInt32 x, MInt32 y, MInt32 a, MInt32 b, bool chroma) {
    map[MInt64(y) * pitch + x] = (std::abs(a - (b + bias)) > T || chroma) ? 255 : 0;
  });
  return bias;
}

// Walks the window twice, first for the mean brightness of each image and then to compare. The map
// holds the size of the luma difference instead of 255, in window coordinates. A refused window
// leaves the map untouched and both offsets at 0.
void CalColorDiffMapBW_OBB(MInt32 offsets[2], const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B,
                           MUInt8* map, MInt32 pitch, const MRECT* ra, const MPOINT* ob,
                           MUInt8 T) {
  if (offsets) offsets[0] = offsets[1] = 0;
  if (!map || !ra || pitch < 1) return;
  // The offset from the plain mean over the whole window.
  MInt64 SA = 0, SB = 0, n = 0;
  if (!colourWalk(A, B, pitch, ra, ob, 5, [&](MInt32, MInt32, MInt32 a, MInt32 b, bool) {
        SA += a;
        SB += b;
        ++n;
      }) ||
      n == 0)
    return;
  // One offset is always 0 and the other is the truncated difference of the means, so both lie in
  // 0..255.
  const MInt32 offA = SA > SB ? 0 : MInt32((SB - SA) / n);
  const MInt32 offB = SA > SB ? MInt32((SA - SB) / n) : 0;
  colourWalk(A, B, pitch, ra, ob, 5, [&](MInt32 x, MInt32 y, MInt32 a, MInt32 b, bool chroma) {
    const bool changed = std::abs((a + offA) - (b + offB)) > T || chroma;
    // The limit is tested on the compensated values, but the raw difference is stored. With a =
    // 100, b = 120, offA = 4 and T = 15, the test sees 16 and the map gets 20.
    map[MInt64(y) * pitch + x] = changed ? MUInt8(std::abs(a - b)) : 0;
  });
  if (offsets) offsets[0] = offA, offsets[1] = offB;
}

void CalColorDiffMapBW_Pt_OBB(MInt32 offsets[2], const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B,
                              MUInt8* map, MInt32 pitch, MInt32 dx, MInt32 dy, MUInt8 T) {
  if (!A || !B) return;
  MRECT ra, rb;
  const MInt32 off[2] = {dx, dy};
  if (CalOverlap(&ra, &rb, B->width, B->height, off) != 0 || ra.right <= ra.left ||
      ra.bottom <= ra.top) {
    // Real offsets are not negative, so -1000 tells the caller that the images do not overlap. The
    // map is not written.
    if (offsets) offsets[0] = offsets[1] = -1000;
    return;
  }
  const MPOINT ob{rb.left, rb.top};
  CalColorDiffMapBW_OBB(offsets, A, B, map, pitch, &ra, &ob, T);
}

// Takes the standard deviation of bins t..n-1 for each t and returns the largest, truncated. One
// count in bin 0 and one in bin 40 give a mean of 20 and a deviation of 20 at t = 0, and 0 for
// every later t, so the result is 20. work must have room for n doubles.
MUInt32 GetBestThreshold(const MInt32* hist, double* work, MInt32 n) {
  if (!hist || !work || n < 2) return 0;
  double best = 0;
  for (MInt32 t = n - 2; t >= 0; --t) {
    double count = 0, sum = 0, sq = 0;
    for (MInt32 i = t; i < n; ++i) {
      count += hist[i];
      sum += double(hist[i]) * i;
      sq += double(hist[i]) * i * i;
    }
    double sd = 0;
    if (count > 0) {
      const double mean = sum / count;
      // Rounding can bring the variance of a single filled bin slightly below zero, and the square
      // root would then give NaN.
      sd = std::sqrt(std::max(sq / count - mean * mean, 0.0));
    }
    work[t] = sd;
    best = std::max(best, sd);
  }
  // With 256 bins the deviation cannot exceed 127.5, so the mask changes nothing there; it matters
  // for longer histograms.
  return MUInt32(best) & 0xFF;
}

// Derives a threshold for each channel from histograms of the differences, then marks the pixels
// in a second walk. The window's corner lands at mo in the map, so the caller has to leave room
// for mo->x + w columns within pitch and for mo->y + h rows. A window the walk refuses still
// returns 0, with the map unchanged.
MInt32 CalColorDiffMapBW_AdaptiveThre_OBB(const ORTL_OFFSCREEN* A, const ORTL_OFFSCREEN* B,
                                          MUInt8* map, MInt32 pitch, const MRECT* ra,
                                          const MPOINT* ob, const MPOINT* mo, MMemContext ctx) {
  if (!map || !mo || mo->x < 0 || mo->y < 0) return 2;
  // 2048 bytes hold the 256 doubles GetBestThreshold writes; the 3072 below hold three histograms
  // of 256 counters.
  auto* work = static_cast<double*>(MMemAlloc(ctx, 2048));
  auto* hist = static_cast<MInt32*>(MMemAlloc(ctx, 3072));
  if (!work || !hist) {
    if (work) MMemFree(ctx, work);
    if (hist) MMemFree(ctx, hist);
    return 4;
  }
  std::memset(hist, 0, 3072);
  MInt32 *hy = hist, *hu = hist + 256, *hv = hist + 512;
  // A is tested here because the walk, which refuses a null image, runs later.
  const bool semi = A && colourLayout(A->format) == Layout::SemiPlanar;
  // Chroma differences come through the walk only as a flag; take them again.
  auto chromaDiff = [&](MInt32 x, MInt32 y, MInt32* du, MInt32* dv) {
    // A, B, ra and ob are used without tests, so this may be called only from inside a walk that
    // has already checked them.
    const Layout lay = colourLayout(A->format);
    const Chroma ca{A, lay, ra->left, ra->top}, cb{B, lay, ob->x, ob->y};
    MInt32 a1, a2, b1, b2;
    ca.at(x, y, &a1, &a2);
    cb.at(x, y, &b1, &b2);
    *du = std::abs(a1 - b1);
    *dv = std::abs(a2 - b2);
  };
  // With a limit of 255 the walk's own chroma flag cannot be set; the callback ignores it and
  // counts the real differences. These are 0..255 and index the bins directly.
  const bool ok = colourWalk(A, B, pitch, ra, ob, 255, [&](MInt32 x, MInt32 y, MInt32 a, MInt32 b, bool) {
    MInt32 du, dv;
    chromaDiff(x, y, &du, &dv);
    ++hy[std::abs(a - b)];
    ++hu[du];
    ++hv[dv];
  });
  if (ok) {
    // The floors keep nearly equal images from getting thresholds close to 0, where slight
    // differences would count as change. A luma deviation of 6.9 becomes 6 and is raised to 10, so
    // a difference of 10 passes and 11 is marked.
    const MInt32 chromaFloor = semi ? 3 : 10;
    const MInt32 ty = std::max<MInt32>(GetBestThreshold(hy, work, 256), 10);
    const MInt32 tu = std::max<MInt32>(GetBestThreshold(hu, work, 256), chromaFloor);
    const MInt32 tv = std::max<MInt32>(GetBestThreshold(hv, work, 256), chromaFloor);
    colourWalk(A, B, pitch, ra, ob, 255, [&](MInt32 x, MInt32 y, MInt32 a, MInt32 b, bool) {
      MInt32 du, dv;
      chromaDiff(x, y, &du, &dv);
      const bool changed = std::abs(a - b) > ty || du > tu || dv > tv;
      map[MInt64(mo->y + y) * pitch + mo->x + x] = changed ? 255 : 0;
    });
  }
  MMemFree(ctx, hist);
  MMemFree(ctx, work);
  return 0;
}

void CreateCompareRect_OBB(MInt32 W, MInt32 H, const MInt32 offset[2], MInt32 cx, MInt32 cy,
                           MInt32 sx, MInt32 sy, MRECT* rectA, MRECT* rectB, MInt32 mode) {
  if (!offset || !rectA || !rectB) return;
  const MInt32 dx = offset[0], dy = offset[1];
  // Adding the full sx to the left edge keeps an odd size whole: cx = 50 and sx = 5 give 48..53.
  MRECT r{cx - sx / 2, cy - sy / 2, cx - sx / 2 + sx, cy - sy / 2 + sy};
  // These limits keep both r and r moved by (dx, dy) inside W x H. With W = 100 and dx = 10,
  // columns 85..105 are cut to 85..90, which move to 95..100. A window that lies wholly outside
  // comes out with its edges crossed, so the caller must check for an empty result.
  r.left = std::max({r.left, 0, -dx});
  r.top = std::max({r.top, 0, -dy});
  r.right = std::min({r.right, W, W - dx});
  r.bottom = std::min({r.bottom, H, H - dy});
  const MRECT moved{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  const MRECT back{r.left - dx, r.top - dy, r.right - dx, r.bottom - dy};
  if (mode) {
    *rectB = r;
    *rectA = moved;
  } else {
    *rectA = r;
    *rectB = back;
  }
}

MInt32 CompensateBrightness() { return 2; }

// Turns a tightly packed difference map into 0 and 255 and returns the truncated mean of the
// values that were not 0. Each value is added before it is overwritten: 10, 20, 0 become 255, 255,
// 0 and the result is 15.
MInt32 BinalizeDiff(MUInt8* map, MInt32 w, MInt32 h) {
  if (!map || w < 1 || h < 1) return 0;
  MInt64 sum = 0, n = 0;
  for (MInt64 i = 0; i < MInt64(w) * h; ++i)
    if (map[i]) {
      sum += map[i];
      ++n;
      map[i] = 255;
    }
  return n ? MInt32(sum / n) : 0;
}

MInt32 GetAvgDiffValue(const MUInt8* diff, const MUInt8* mask, MInt32 w, MInt32 h) {
  if (!diff || !mask || w < 1 || h < 1) return 0;
  MInt64 sum = 0, n = 0;
  for (MInt64 i = 0; i < MInt64(w) * h; ++i)
    if (mask[i] && diff[i]) {
      sum += diff[i];
      ++n;
    }
  // Two thirds of the mean over pixels set in both maps, truncated at each division: a sum of 50
  // over 3 pixels gives 16, then 32 / 3 = 10. Without such pixels the result is 0.
  return n ? MInt32(sum / n * 2 / 3) : 0;
}

// Widens rect by dx and dy, clips it to W x H and sets rel to the same area relative to origin,
// clipped too. With W = 100, columns 80..95, dx = 10 and origin->x = -20, rect becomes 70..100 and
// rel 90..120; clipping gives rel 90..100 and rect 70..80.
MInt32 VELBROGetCopyRect(MRECT* rect, MInt32 W, MInt32 H, MRECT* rel, const MPOINT* origin,
                         MInt32 dx, MInt32 dy) {
  if (!rect || !rel || !origin) return -1;
  rect->left = std::clamp(rect->left - dx, 0, W);
  rect->right = std::clamp(rect->right + dx, 0, W);
  rect->top = std::clamp(rect->top - dy, 0, H);
  rect->bottom = std::clamp(rect->bottom + dy, 0, H);
  *rel = MRECT{rect->left - origin->x, rect->top - origin->y, rect->right - origin->x,
               rect->bottom - origin->y};
  // The codes tell on which side rel misses the W x H area: -1 left, -2 right, -4 above, -3 below;
  // -1 also stands for a null argument. By now rect and rel have been changed, so after a negative
  // result the caller must not take them for its own input.
  if (rel->right < 2) return -1;
  if (rel->left >= W - 2) return -2;
  if (rel->bottom < 2) return -4;
  if (rel->top >= H - 2) return -3;
  // rect is derived again from the clipped rel, which keeps the two the same size and exactly
  // origin apart.
  rel->left = std::clamp(rel->left, 0, W);
  rel->right = std::clamp(rel->right, 0, W);
  rel->top = std::clamp(rel->top, 0, H);
  rel->bottom = std::clamp(rel->bottom, 0, H);
  *rect = MRECT{rel->left + origin->x, rel->top + origin->y, rel->right + origin->x,
                rel->bottom + origin->y};
  return 0;
}
