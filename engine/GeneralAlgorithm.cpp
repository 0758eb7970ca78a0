// The box filter over the map padded by r on every side (edge pixels and
// rows repeated): the window sums an integral image would give, kept as one
// running row of column sums, each divided by one multiplication with a Q16
// reciprocal. The cost does not depend on the radius.
#include "engine/GeneralAlgorithm.h"

#include <algorithm>
#include <cstring>

#include "engine/FaceRect.h"

MInt32 VELBRO_BoxReciprocal(MInt32 r) {
  const MInt32 D = 2 * r + 1;
  return (D * D + 131072) / (2 * D * D);
}

#if defined(__GNUC__) && !defined(__clang__)
// The row loops are plain integer loops; let the build vectorize them here.
#pragma GCC optimize("tree-vectorize")
#endif

namespace {

// Window sums of the edge-replicated map, one output row at a time: a row of
// column sums over the 2r + 1 padded rows is moved down by adding the
// entering row and subtracting the leaving one, and each window sum runs
// along it. The sums are the integral-image differences exactly. The map is
// written in place, so the originals of the last 2r + 1 rows are kept in a
// ring for the subtraction.
template <typename T, typename Acc, typename Out>
MInt32 boxFilter(MMemContext ctx, VELBRO_MEMBLOCK* block, T* map, MInt32 W, MInt32 H, MInt32 r,
                 Out out) {
  if (!map || W < 1 || H < 1 || r < 0 || r > 4096) return VELBRO_ERR_INVALID;
  const MInt32 D = 2 * r + 1, PW = W + 2 * r + 1;
  const MInt64 csBytes = (MInt64(W) * 4 + 7) & ~MInt64(7);
  const MInt64 prBytes = (MInt64(PW) * 4 + 7) & ~MInt64(7);
  const MInt64 bytes = csBytes + prBytes + MInt64(D) * W * MInt64(sizeof(T));
  if (bytes > 0x7FFFFFF0) return VELBRO_ERR_INVALID;
  VELBRO_Scratch s;
  auto* base = static_cast<MUInt8*>(VELBRO_ScratchTake(&s, ctx, block, bytes));
  if (!base) return VELBRO_ERR_NOMEM;
  auto* cs = reinterpret_cast<MInt32*>(base);
  auto* P = reinterpret_cast<MInt32*>(base + csBytes);
  T* ring = reinterpret_cast<T*>(base + csBytes + prBytes);
  const Acc inv = Acc(VELBRO_BoxReciprocal(r));
  // Column sums of padded rows 0..2r, i.e. image rows clamp(-r..r).
  for (MInt32 x = 0; x < W; ++x) cs[x] = 0;
  for (MInt32 j = -r; j <= r; ++j) {
    const T* row = map + MInt64(std::clamp(j, 0, H - 1)) * W;
    for (MInt32 x = 0; x < W; ++x) cs[x] += MInt32(row[x]);
  }
  for (MInt32 y = 0; y < H; ++y) {
    T* row = map + MInt64(y) * W;
    std::memcpy(ring + MInt64(y % D) * W, row, size_t(W) * sizeof(T));
    // Prefix sums of the padded column-sum row: P[x + D] - P[x] is the
    // window sum of pixel x.
    MInt32 run = 0;
    P[0] = 0;
    for (MInt32 i = 0; i < r; ++i) P[i + 1] = run += cs[0];
    for (MInt32 x = 0; x < W; ++x) P[r + x + 1] = run += cs[x];
    for (MInt32 i = 0; i < r; ++i) P[r + W + i + 1] = run += cs[W - 1];
    for (MInt32 x = 0; x < W; ++x)
      out(row[x], MInt32((Acc(P[x + D] - P[x]) * inv + 32768) >> 16));
    if (y + 1 == H) break;
    const T* leave = ring + MInt64(std::max(y - r, 0) % D) * W;
    const T* enter = map + MInt64(std::min(y + r + 1, H - 1)) * W;
    for (MInt32 x = 0; x < W; ++x) cs[x] += MInt32(enter[x]) - MInt32(leave[x]);
  }
  VELBRO_ScratchGive(&s);
  return 0;
}

}  // namespace

// For byte maps S x inv stays below 2^31 (255 D^2 times about 65536 / D^2);
// signed 16-bit maps multiply in 64 bits.
MInt32 VELBRO_BoxBlur(MMemContext ctx, VELBRO_MEMBLOCK* block, MUInt8* map, MInt32 W, MInt32 H,
                      MInt32 r, MInt32 mode) {
  switch (mode) {
    case 0:
      return boxFilter<MUInt8, MInt32>(ctx, block, map, W, H, r, [](MUInt8& v, MInt32 m) {
        if (m > 0) v = 255;
      });
    case 1:
      return boxFilter<MUInt8, MInt32>(ctx, block, map, W, H, r,
                       [](MUInt8& v, MInt32 m) { v = MUInt8(std::min(m, 255)); });
    case 2:
      return boxFilter<MUInt8, MInt32>(ctx, block, map, W, H, r, [](MUInt8& v, MInt32 m) {
        if (v == 1)
          v = 0;
        else if (m > 1)
          v = 255;
      });
    case 3:
      return boxFilter<MUInt8, MInt32>(ctx, block, map, W, H, r,
                       [](MUInt8& v, MInt32 m) { v = v == 1 ? 0 : (m > 250 ? 255 : 0); });
    default:
      return boxFilter<MUInt8, MInt32>(ctx, block, map, W, H, r, [](MUInt8&, MInt32) {});
  }
}

MInt32 VELBRO_BoxBlur16(MMemContext ctx, MInt16* map, MInt32 W, MInt32 H, MInt32 r, MInt32) {
  return boxFilter<MInt16, MInt64>(ctx, nullptr, map, W, H, r, [](MInt16& v, MInt32 m) { v = MInt16(m); });
}

MInt32 VELBRO_LumDelta(const VELBRO_ENGINE* e, const MVoid*, MInt16* delta,
                       const ORTL_OFFSCREEN* res, const ORTL_OFFSCREEN* frame, MRECT,
                       const MUInt8* table) {
  if (!e || !delta || !res || !frame || !table || !res->planes[0] || !frame->planes[0])
    return VELBRO_ERR_INVALID;
  const MInt32 W = e->lSmallWidth, H = e->lSmallHeight, pitch = res->pitch[0];
  if (W < 1 || H < 1 || res->width < W || res->height < H || frame->width < W ||
      frame->height < H || frame->pitch[0] < W || pitch < W)
    return VELBRO_ERR_INVALID;
  for (MInt32 y = 0; y < H; ++y) {
    const MUInt8* a = res->planes[0] + MInt64(y) * pitch;
    const MUInt8* b = frame->planes[0] + MInt64(y) * pitch;
    for (MInt32 x = 0; x < W; ++x)
      delta[MInt64(y) * W + x] = MInt16(std::clamp(MInt32(a[x]) - table[b[x]], -16, 16));
  }
  return VELBRO_BoxBlur16(e->hMemContext, delta, W, H, 12, 0);
}

MInt32 VELBRO_LumTransformRegion(VELBRO_ENGINE* e, MRECT R) {
  if (!e || !e->pMask || !e->pBandWeight || !e->pCoreMap) return VELBRO_ERR_INVALID;
  const MInt32 W = e->lSmallWidth, H = e->lSmallHeight;
  const MInt32 rr = e->lSmallRatio <= 7 ? 12 : 6;
  const size_t n = size_t(W) * size_t(H);
  MUInt8 *A = e->pBandWeight, *core = e->pCoreMap;
  const MUInt8* mask = e->pMask;
  std::memcpy(A, mask, n);
  // Every blur is checked: a band map left half blurred would shade the
  // paste's rim wrongly while the call reported success.
  if (MInt32 r = VELBRO_BoxBlur(e->hMemContext, nullptr, A, W, H, rr, 1)) return r;
  if (R.bottom <= R.top) {
    if (MInt32 r = VELBRO_BoxBlur(e->hMemContext, nullptr, A, W, H, rr, 1)) return r;
    std::memset(core, 0, n);
    return 0;
  }
  R.left = std::max(R.left, 0), R.top = std::max(R.top, 0);
  R.right = std::min(R.right, W), R.bottom = std::min(R.bottom, H);
  for (MInt32 y = R.top; y < R.bottom; ++y)
    for (MInt32 x = R.left; x < R.right; ++x) {
      MUInt8& a = A[MInt64(y) * W + x];
      a = (a >= 1 && a <= 254) ? 255 : 0;
    }
  if (MInt32 r = VELBRO_BoxBlur(e->hMemContext, nullptr, A, W, H, rr, 1)) return r;
  for (MInt32 y = R.top; y < R.bottom; ++y)
    for (MInt32 x = R.left; x < R.right; ++x) {
      MUInt8& a = A[MInt64(y) * W + x];
      if (a >= 1 && a <= 254 && mask[MInt64(y) * W + x] != 255) a = 255;
    }
  std::memset(core, 0, n);
  for (MInt32 y = R.top; y < R.bottom; ++y)
    for (MInt32 x = R.left; x < R.right; ++x) {
      const MInt64 i = MInt64(y) * W + x;
      if (A[i] == 0 && mask[i] == 255) core[i] = 255;
    }
  return 0;
}

MInt32 VELBRO_LumTransformForRegion(VELBRO_ENGINE* e, MRECT r, MInt32 f) {
  if (!e || !e->ppSmallImages || !e->ppLumTables || f < 0 || f >= e->lFrameNum)
    return VELBRO_ERR_INVALID;
  MRECT s{};
  VELBRO_ScaleRect(e, &r, &s, e->lSmallRatio > 0 ? e->lSmallRatio : 1);
  const MInt32 d = VELBRO_LumDelta(e, nullptr, e->pLumDelta, e->pSmallResult, e->ppSmallImages[f],
                                   MRECT{}, e->ppLumTables[f]);
  if (d != 0) return d;
  return VELBRO_LumTransformRegion(e, s);
}
