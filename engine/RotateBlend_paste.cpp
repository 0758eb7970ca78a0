// Mesh-warped paste (see RotateBlend_paste.h). Map sample (j, i) stands for
// the full-size position (j 2^s + half, i 2^s + half), half = 2^(s-1); a row
// line interpolates bilinearly between the samples around each column, in
// fixed point with 2s fraction bits, and repeats its end values outside the
// sampled range.
#include "engine/RotateBlend_paste.h"

#include <algorithm>

#include "engine/ImageBase.h"
#include "engine/Pixel_YUV420_P.h"
#include "engine/Pixel_YUV420_YPUV.h"
#include "engine/RotateBlend.h"
#include "engine/lithread.h"
#include "platform/mem.h"

namespace {

constexpr MInt32 kStripRows = 32;

bool blendableFormat(MUInt32 f) { return f == 0x601 || f == 0x603 || f == 0x801 || f == 0x802; }

// The sampled columns [xFirst, xLast) of a row line, in 32-bit fixed point.
// The row is first interpolated between the map rows (c = U 2^s + fy (D - U)
// per map column), then along the row: V = c_j 2^s + fx (c_j+1 - c_j), the
// same numerator as interpolating the columns first. S is the shift when
// known at compile time (0: given as `dynShift`).
template <MInt32 S, typename Map, typename Out>
void segments32(Out* line, MInt32 xFirst, MInt32 xLast, const Map* U, const Map* D, MInt32 mapW,
                MInt32 fy, MInt32* first, MInt32* last, MInt32 dynShift = 0) {
  const MInt32 s = S ? S : dynShift;
  const MInt32 cell = 1 << s, half = cell >> 1, shift2 = 2 * s;
  auto column = [&](MInt32 j) { return (MInt32(U[j]) << s) + fy * (MInt32(D[j]) - MInt32(U[j])); };
  MInt32 j = (xFirst - half) >> s;
  MInt32 c0 = column(j);
  for (MInt32 x = xFirst; x < xLast;) {
    const MInt32 end = std::min(xLast, ((j + 1) << s) + half);
    const MInt32 fx = (x - half) - (j << s);
    const MInt32 j1 = j + 1 < mapW ? j + 1 : j;
    const MInt32 c1 = column(j1);
    const MInt32 slope = c1 - c0;
    const MInt32 V = (c0 << s) + fx * slope;
    if (first && (slope != 0 || (V >> shift2) > 0) && end > x) {
      *first = std::min(*first, x);
      *last = std::max(*last, end);
    }
    Out* out = line + x;
    if (S && end - x == (1 << S)) {
      for (MInt32 k = 0; k < (1 << S); ++k) out[k] = Out((V + k * slope) >> shift2);
    } else {
      const MInt32 n = end - x;
      for (MInt32 k = 0; k < n; ++k) out[k] = Out((V + k * slope) >> shift2);
    }
    x = end;
    ++j;
    c0 = c1;
  }
}

// Upsamples map row r into line[a, b). Returns through `segments` (when
// given) the extent of the pixels whose value or slope is not 0.
template <typename Map, typename Out>
void upsampleRow(Out* line, MInt32 a, MInt32 b, MInt32 r, const Map* map, MInt32 mapW,
                 MInt32 mapH, MInt32 fy, MInt32 s, MInt32* first, MInt32* last) {
  if (first) {
    *first = b;
    *last = a;
  }
  if (b <= a || mapW <= 0 || mapH <= 0) return;
  auto note = [&](MInt32 x0, MInt32 x1, MInt64 value, MInt64 change) {
    if (!first || x1 <= x0 || (change == 0 && value <= 0)) return;
    *first = std::min(*first, x0);
    *last = std::max(*last, x1);
  };
  if (s == 0) {
    const Map* row = map + ptrdiff_t(std::min(std::max(r, 0), mapH - 1)) * mapW;
    const MInt32 end = std::min(b, mapW);
    for (MInt32 x = a; x < end; ++x) line[x] = Out(row[x]);
    for (MInt32 x = std::max(a, end); x < b; ++x) line[x] = Out(row[mapW - 1]);
    if (first) {
      *first = a;
      *last = b;
    }
    return;
  }
  MInt32 up, low;
  if (r >= 1 && r < mapH - 1) {
    up = r - 1;
    low = r;
  } else {
    up = low = r <= 0 ? 0 : mapH - 1;
  }
  const Map* U = map + ptrdiff_t(up) * mapW;
  const Map* D = map + ptrdiff_t(low) * mapW;
  const MInt32 half = 1 << (s - 1), cell = 1 << s;
  const MInt32 xFirst = std::max(half, a);
  const MInt32 xLast = std::min(MInt32(MInt64(mapW) * cell - half), b);
  // Value at x inside [half, mapW 2^s - half): two samples each way.
  auto valueAt = [&](MInt32 x, MInt64* slope) {
    const MInt32 j = (x - half) >> s, fx = (x - half) - (j << s);
    const MInt32 j1 = j + 1 < mapW ? j + 1 : j;
    const MInt64 dU = MInt64(U[j1]) - U[j], dD = MInt64(D[j1]) - D[j];
    const MInt64 u = (MInt64(U[j]) << s) + fx * dU;
    const MInt64 d = (MInt64(D[j]) << s) + fx * dD;
    if (slope) *slope = (dU << s) + fy * (dD - dU);
    return ((u << s) + fy * (d - u)) >> (2 * s);
  };
  if (xFirst >= xLast) {
    // No sampled column inside [a, b): the nearest sample's value throughout.
    const MInt32 x = std::min(std::max(a, half), std::max(half, MInt32(MInt64(mapW) * cell - half) - 1));
    const MInt64 v = valueAt(x, nullptr);
    for (MInt32 k = a; k < b; ++k) line[k] = Out(v);
    note(a, b, v, 0);
    return;
  }
  if (s <= 7) {
    // Every value and slope fits 32 bits (|V| < 2^(15 + 2s)); full segments
    // have a fixed length for the common shifts, so they vectorise.
    switch (s) {
      case 1: segments32<1>(line, xFirst, xLast, U, D, mapW, fy, first, last); break;
      case 2: segments32<2>(line, xFirst, xLast, U, D, mapW, fy, first, last); break;
      case 3: segments32<3>(line, xFirst, xLast, U, D, mapW, fy, first, last); break;
      case 4: segments32<4>(line, xFirst, xLast, U, D, mapW, fy, first, last); break;
      default: segments32<0>(line, xFirst, xLast, U, D, mapW, fy, first, last, s); break;
    }
  } else {
    const MInt32 shift2 = 2 * s;
    for (MInt32 x = xFirst; x < xLast;) {
      // One segment between two sample positions: the numerator grows by a
      // constant per pixel.
      const MInt32 j = (x - half) >> s;
      const MInt32 end = std::min(xLast, ((j + 1) << s) + half);
      const MInt32 fx = (x - half) - (j << s);
      const MInt32 j1 = j + 1 < mapW ? j + 1 : j;
      const MInt64 dU = MInt64(U[j1]) - U[j], dD = MInt64(D[j1]) - D[j];
      const MInt64 u = (MInt64(U[j]) << s) + fx * dU;
      const MInt64 d = (MInt64(D[j]) << s) + fx * dD;
      const MInt64 slope = (dU << s) + fy * (dD - dU);
      MInt64 V = (u << s) + fy * (d - u);
      note(x, end, V >> shift2, slope);
      for (MInt32 k = x; k < end; ++k, V += slope) line[k] = Out(V >> shift2);
      x = end;
    }
  }
  const Out left = line[xFirst], right = line[xLast - 1];
  for (MInt32 x = a; x < xFirst; ++x) line[x] = left;
  for (MInt32 x = xLast; x < b; ++x) line[x] = right;
  note(a, xFirst, MInt64(left), 0);
  note(xLast, b, MInt64(right), 0);
}

// Warps row y into strip row i over a column range that covers [lo, hi)
// and gives the very bytes a warp of the whole [left, right) gives there.
// At full size the mesh's offsets are exact linear functions of the column
// inside a segment (no rounding shift), so a start anywhere gives the same
// offsets; the luma sampler takes aligned groups of 4 columns, so the range
// starts at `left` or a multiple of 4 and ends at `right` or a multiple of
// 4 (even, so that every chroma sample read is written).
void warpColumns(const VELBRO_BLOCKOFFSET* mesh, const ORTL_OFFSCREEN* frame, ORTL_OFFSCREEN* strip,
                 MInt32 y, MInt32 i, bool halfRows, MInt32 left, MInt32 right, MInt32 lo, MInt32 hi) {
  const MInt32 from = std::max(left, lo & ~3);
  const MInt32 to = std::min(right, (hi + 3) & ~3);
  if (to <= from) return;
  ORTL_OFFSCREEN row = *strip;
  const MInt32 ci = halfRows ? i >> 1 : i;
  row.planes[0] += ptrdiff_t(i) * strip->pitch[0];
  for (int p = 1; p <= 2; ++p)
    if (row.planes[p]) row.planes[p] += ptrdiff_t(ci) * strip->pitch[p];
  row.height = 1;
  VELBRO_rotateBlend_Line(mesh, frame, &row, from, y, to, y + 1);
}

struct BlendTask {
  const VELBRO_ENGINE* engine;
  MUInt8* lineBuffer;
  const ORTL_OFFSCREEN* frame;
  ORTL_OFFSCREEN* result;
  ORTL_OFFSCREEN* strip;
  const MInt16* lumDelta;
  const MUInt8* mask;
  const MUInt8* bandWeight;
  MInt32 mapW, mapH;
  MRECT rect;
  const MUInt8* table;
  MInt32 s;
  MInt32 frameIndex;
  ulkoMEvent event;
  ulkoDoneFlag done;
};

}  // namespace

void VELBRA_BlendingImageWhiteMask(MInt32 a, MInt32 b, MInt32 r, const MUInt8* core, MInt32 mapW,
                                   MInt32 mapH, MInt32 s, MInt32* cL, MInt32* cR) {
  *cL = 0;
  *cR = 0;
  if (!core || mapW <= 0 || mapH <= 0 || b <= a) return;
  const MUInt8* row = core + ptrdiff_t(std::min(std::max(r, 0), mapH - 1)) * mapW;
  const MInt32 j0 = std::max(a >> s, 0), jEnd = std::min(b >> s, mapW);
  MInt32 j1 = j0;
  while (j1 < jEnd && row[j1] != 255) ++j1;
  if (j1 >= jEnd) return;
  MInt32 j2 = j1;
  while (j2 < jEnd && row[j2] == 255) ++j2;
  *cL = ((j1 << s) + 3) & ~3;
  *cR = (j2 << s) & ~3;
}

void VELBRA_BlendingImageCalLineMask(MUInt16* line, MInt32 a, MInt32 b, MInt32 r,
                                     const MUInt8* mask, MInt32 mapW, MInt32 mapH, MInt32 fy,
                                     MInt32 s, MInt32* mL, MInt32* mR) {
  MInt32 first, last;
  upsampleRow(line, a, b, r, mask, mapW, mapH, fy, s, &first, &last);
  if (s == 0) {
    *mL = a;
    *mR = b;
  } else if (first < last) {
    *mL = first & ~3;
    *mR = (last + 3) & ~3;
  } else {
    *mL = b & ~3;
    *mR = (a + 3) & ~3;
  }
}

void VELBRA_BlendingImageCalLineBlending(MUInt16* line, MInt32 a, MInt32 b, MInt32 r,
                                         const MUInt8* bandWeight, MInt32 mapW, MInt32 mapH,
                                         MInt32 fy, MInt32 s) {
  upsampleRow(line, a, b, r, bandWeight, mapW, mapH, fy, s, nullptr, nullptr);
}

void VELBRO_BlendingDelataY(MInt16* line, MInt32 a, MInt32 b, MInt32 r, const MInt16* lumDelta,
                            MInt32 mapW, MInt32 mapH, MInt32 fy, MInt32 s) {
  upsampleRow(line, a, b, r, lumDelta, mapW, mapH, fy, s, nullptr, nullptr);
}

MInt32 VELBRA_blendRect(const VELBRO_ENGINE* engine, MUInt8* lineBuffer, const ORTL_OFFSCREEN* frame,
                        ORTL_OFFSCREEN* result, ORTL_OFFSCREEN* strip, const MInt16* lumDelta,
                        const MUInt8* mask, const MUInt8* bandWeight, MInt32 mapW, MInt32 mapH,
                        MRECT rect, const MUInt8* table, MInt32 s, MInt32 frameIndex) {
  rect.left &= ~1;
  rect.top &= ~1;
  if (!engine || !lineBuffer || !frame || !result || !strip || !mask || !table) return 0;
  const MUInt32 fmt = frame->format;
  if (!blendableFormat(fmt) || result->format != fmt || strip->format != fmt ||
      result->width != frame->width || result->height != frame->height ||
      strip->width < result->width || strip->height < kStripRows)
    return 0;
  // Clipped to the image: ranges never leave the rectangle or the rows the
  // image has.
  const MInt32 W = result->width, H = result->height;
  const MInt32 left = std::max(rect.left, 0), right = std::min(rect.right, W);
  const MInt32 top = std::max(rect.top, 0), bottom = std::min(rect.bottom, H);
  if (right <= left || bottom <= top) return 0;
  const VELBRO_BLOCKOFFSET* mesh = nullptr;
  if (engine->ppBlockOffsets && frameIndex >= 0 && frameIndex < engine->lFrameNum)
    mesh = engine->ppBlockOffsets[frameIndex];
  const MUInt8* core = engine->pCoreMap;
  const MInt32 half = s > 0 ? 1 << (s - 1) : 0;
  MUInt16* alpha = reinterpret_cast<MUInt16*>(lineBuffer);
  MUInt16* weight = alpha + W;
  MInt16* delta = reinterpret_cast<MInt16*>(alpha + 2 * W);
  const bool semi = fmt == 0x801 || fmt == 0x802;
  const bool halfRows = fmt != 0x603;
  MInt32 cL = 0, cR = 0, mL = 0, mR = 0;
  // A chroma sample whose first column is the rectangle's last is blended,
  // so the strip takes its second column too (within the image).
  const MInt32 warpRight = std::min((right + 1) & ~1, W);
  for (MInt32 y0 = top; y0 < bottom; y0 += kStripRows) {
    const MInt32 y1 = std::min(y0 + kStripRows, bottom);
    for (MInt32 y = y0; y < y1; ++y) {
      const MInt32 i = y - y0;
      if (!(y & 1) || y == y0) {
        const MInt32 r = (y + half) >> s, fy = (y + half) - (r << s);
        VELBRA_BlendingImageWhiteMask(left, right, r, core, mapW, mapH, s, &cL, &cR);
        VELBRA_BlendingImageCalLineMask(alpha, left, right, r, mask, mapW, mapH, fy, s, &mL, &mR);
        if (bandWeight) {
          VELBRA_BlendingImageCalLineBlending(weight, left, right, r, bandWeight, mapW, mapH, fy, s);
        } else {
          std::fill(weight + left, weight + right, MUInt16(0));
        }
        if (lumDelta) {
          VELBRO_BlendingDelataY(delta, left, right, r, lumDelta, mapW, mapH, fy, s);
        } else {
          std::fill(delta + left, delta + right, MInt16(0));
        }
        mL = std::max(mL, left);
        mR = std::min(mR, right);
        cL = std::max(cL, left);
        cR = std::min(cR, right);
      }
      // Only the columns the row's ranges read are warped (none when the
      // row blends nothing).
      {
        MInt32 lo = right, hi = left;
        auto use = [&](MInt32 x0, MInt32 x1) {
          if (x1 <= x0) return;
          lo = std::min(lo, x0);
          hi = std::max(hi, x1);
        };
        if (cR > cL) {
          use(mL, cL);
          use(cL, cR);
          use(cR, mR);
        } else {
          use(mL, mR);
        }
        if (hi > lo) warpColumns(mesh, frame, strip, y, i, halfRows, left, warpRight, lo, hi);
      }
      MUInt8* rY = result->planes[0] + ptrdiff_t(y) * result->pitch[0];
      const MUInt8* sY = strip->planes[0] + ptrdiff_t(i) * strip->pitch[0];
      const MInt32 cy = halfRows ? y >> 1 : y, ci = halfRows ? i >> 1 : i;
      auto ranges = [&](auto blend, auto copy) {
        if (cR > cL) {
          blend(mL, cL);
          copy(cL, cR);
          blend(cR, mR);
        } else {
          blend(mL, mR);
        }
      };
      if (semi) {
        MUInt8* rC = result->planes[1] + ptrdiff_t(cy) * result->pitch[1];
        const MUInt8* sC = strip->planes[1] + ptrdiff_t(ci) * strip->pitch[1];
        ranges(
            [&](MInt32 x0, MInt32 x1) {
              if (x1 > x0) VELBRA_LineBlendNV21NV12(rY, rC, sY, sC, y, x0, x1, delta, weight, alpha, table);
            },
            [&](MInt32 x0, MInt32 x1) {
              if (x1 > x0) VELBRA_LineBlendNV21NV12_Copy(rY, rC, sY, sC, y, x0, x1, table);
            });
      } else {
        MUInt8* rU = result->planes[1] + ptrdiff_t(cy) * result->pitch[1];
        MUInt8* rV = result->planes[2] + ptrdiff_t(cy) * result->pitch[2];
        const MUInt8* sU = strip->planes[1] + ptrdiff_t(ci) * strip->pitch[1];
        const MUInt8* sV = strip->planes[2] + ptrdiff_t(ci) * strip->pitch[2];
        const bool i422 = fmt == 0x603;
        ranges(
            [&](MInt32 x0, MInt32 x1) {
              if (x1 <= x0) return;
              if (i422)
                VELBRA_LineBlendI422(rY, rU, rV, sY, sU, sV, y, x0, x1, delta, weight, alpha, table);
              else
                VELBRA_LineBlendI420(rY, rU, rV, sY, sU, sV, y, x0, x1, delta, weight, alpha, table);
            },
            [&](MInt32 x0, MInt32 x1) {
              if (x1 <= x0) return;
              if (i422)
                VELBRA_LineBlendI422_Copy(rY, rU, rV, sY, sU, sV, y, x0, x1, table);
              else
                VELBRA_LineBlendI420_Copy(rY, rU, rV, sY, sU, sV, y, x0, x1, table);
            });
      }
    }
  }
  return 0;
}

void* VELBRO_ThreadBlending(void* arg) {
  BlendTask* t = static_cast<BlendTask*>(arg);
  VELBRA_blendRect(t->engine, t->lineBuffer, t->frame, t->result, t->strip, t->lumDelta, t->mask,
                   t->bandWeight, t->mapW, t->mapH, t->rect, t->table, t->s, t->frameIndex);
  ulkoSetDone(&t->done);
  return nullptr;
}

MInt32 VELBRA_blend(VELBRO_ENGINE* engine, MUInt8* lineBuffer, const ORTL_OFFSCREEN* frame,
                    ORTL_OFFSCREEN* result, const MInt16* lumDelta, const MUInt8* mask,
                    const MUInt8* bandWeight, MInt32 mapW, MInt32 mapH, MRECT* rect,
                    const MUInt8* table, MInt32 s, MInt32 frameIndex) {
  if (!engine || !frame || !rect) return 2;
  ORTL_OFFSCREEN* strip = nullptr;
  if (VELBROCreateImage_WUN(&strip, engine->lRefWidth, kStripRows, engine->lRefFormat,
                            engine->hMemContext) != 0 || !strip)
    return 4;
  const MUInt32 bytes = MUInt32(6u * MUInt32(std::max(frame->width, 0)));
  MUInt8* workerLine = static_cast<MUInt8*>(MMemAlloc(engine->hMemContext, bytes ? bytes : 1));
  if (!workerLine) {
    VELBROFreeImage_WUN(&strip, engine->hMemContext);
    return 4;
  }
  rect->left &= ~1;
  rect->top &= ~1;
  const MInt32 mid = ((rect->top + rect->bottom) >> 1) & ~1;
  const MRECT upper{rect->left, rect->top, rect->right, mid};
  BlendTask task{engine, workerLine, frame, result, strip, lumDelta, mask, bandWeight, mapW, mapH,
                 MRECT{rect->left, mid, rect->right, rect->bottom}, table, s, frameIndex,
                 ulkoMEventCreate(0, 0), {0}};
  const ulkoMThread thread = task.event ? ulkoMThreadCreate(VELBRO_ThreadBlending, &task) : ulkoMThread(0);
  if (!thread) {
    if (task.event) ulkoMEventDestroy(0, task.event);
    MMemFree(engine->hMemContext, workerLine);
    VELBROFreeImage_WUN(&strip, engine->hMemContext);
    return 5;
  }
  VELBRA_blendRect(engine, lineBuffer, frame, result, engine->pStripImage, lumDelta, mask,
                   bandWeight, mapW, mapH, upper, table, s, frameIndex);
  ulkoWaitForDone(task.event, &task.done);
  ulkoMThreadDestory(thread);
  ulkoMEventDestroy(0, task.event);
  MMemFree(engine->hMemContext, workerLine);
  VELBROFreeImage_WUN(&strip, engine->hMemContext);
  return 0;
}
