// The integral-image box filter: the map padded by r on every side (edge
// pixels and rows repeated), prefix sums in one table, each window sum from
// four reads, divided by one multiplication with a Q16 reciprocal. The table
// is summed with wrapping unsigned arithmetic: a window sum is the exact
// difference of four entries whenever it fits, as it always does here.
#include "engine/GeneralAlgorithm.h"

#include <algorithm>
#include <cstring>

#include "engine/FaceRect.h"

MInt32 VELBRO_BoxReciprocal(MInt32 r) {
  const MInt32 D = 2 * r + 1;
  return (D * D + 131072) / (2 * D * D);
}

namespace {

// Builds the (H + D) x (W + D) table; `at` reads the map.
template <typename Read>
void buildTable(MUInt32* T, MInt32 W, MInt32 H, MInt32 r, Read at) {
  const MInt32 TW = W + 2 * r + 1;
  std::memset(T, 0, size_t(TW) * sizeof(MUInt32));
  for (MInt32 j = 0; j < H + 2 * r; ++j) {
    const MInt32 y = std::clamp(j - r, 0, H - 1);
    MUInt32* row = T + MInt64(j + 1) * TW;
    const MUInt32* up = row - TW;
    row[0] = 0;
    MUInt32 run = 0;
    for (MInt32 i = 0; i < W + 2 * r; ++i) {
      run += MUInt32(at(std::clamp(i - r, 0, W - 1), y));
      row[i + 1] = run + up[i + 1];
    }
  }
}

inline MInt32 windowSum(const MUInt32* T, MInt32 TW, MInt32 D, MInt32 x, MInt32 y) {
  const MUInt32* a = T + MInt64(y) * TW + x;
  const MUInt32* b = a + MInt64(D) * TW;
  return MInt32(b[D] - a[D] - b[0] + a[0]);
}

inline MInt32 meanOf(MInt64 S, MInt32 inv) { return MInt32((S * inv + 32768) >> 16); }

bool tableSize(MInt32 W, MInt32 H, MInt32 r, MInt64* bytes) {
  if (W < 1 || H < 1 || r < 0 || r > 4096) return false;
  *bytes = MInt64(W + 2 * r + 1) * (H + 2 * r + 1) * 4;
  return *bytes <= 0x7FFFFFF0;
}

}  // namespace

MInt32 VELBRO_BoxBlur(MMemContext ctx, VELBRO_MEMBLOCK* block, MUInt8* map, MInt32 W, MInt32 H,
                      MInt32 r, MInt32 mode) {
  MInt64 bytes;
  if (!map || !tableSize(W, H, r, &bytes)) return VELBRO_ERR_INVALID;
  VELBRO_Scratch s;
  auto* T = static_cast<MUInt32*>(VELBRO_ScratchTake(&s, ctx, block, bytes));
  if (!T) return VELBRO_ERR_NOMEM;
  buildTable(T, W, H, r, [&](MInt32 x, MInt32 y) { return map[MInt64(y) * W + x]; });
  const MInt32 D = 2 * r + 1, TW = W + D, inv = VELBRO_BoxReciprocal(r);
  for (MInt32 y = 0; y < H; ++y) {
    MUInt8* row = map + MInt64(y) * W;
    for (MInt32 x = 0; x < W; ++x) {
      const MInt32 m = meanOf(windowSum(T, TW, D, x, y), inv);
      MUInt8& v = row[x];
      switch (mode) {
        case 0:
          if (m > 0) v = 255;
          break;
        case 1: v = MUInt8(std::min(m, 255)); break;
        case 2:
          if (v == 1)
            v = 0;
          else if (m > 1)
            v = 255;
          break;
        case 3: v = v == 1 ? 0 : (m > 250 ? 255 : 0); break;
        default: break;
      }
    }
  }
  VELBRO_ScratchGive(&s);
  return 0;
}

MInt32 VELBRO_BoxBlur16(MMemContext ctx, MInt16* map, MInt32 W, MInt32 H, MInt32 r, MInt32) {
  MInt64 bytes;
  if (!map || !tableSize(W, H, r, &bytes)) return VELBRO_ERR_INVALID;
  auto* T = static_cast<MUInt32*>(MMemAlloc(ctx, MUInt32(bytes)));
  if (!T) return VELBRO_ERR_NOMEM;
  buildTable(T, W, H, r, [&](MInt32 x, MInt32 y) { return MInt32(map[MInt64(y) * W + x]); });
  const MInt32 D = 2 * r + 1, TW = W + D, inv = VELBRO_BoxReciprocal(r);
  for (MInt32 y = 0; y < H; ++y)
    for (MInt32 x = 0; x < W; ++x)
      map[MInt64(y) * W + x] = MInt16(meanOf(windowSum(T, TW, D, x, y), inv));
  MMemFree(ctx, T);
  return 0;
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
  if (MInt32 r = VELBRO_BoxBlur(e->hMemContext, nullptr, A, W, H, rr, 1)) return r;
  if (R.bottom <= R.top) {
    VELBRO_BoxBlur(e->hMemContext, nullptr, A, W, H, rr, 1);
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
  VELBRO_BoxBlur(e->hMemContext, nullptr, A, W, H, rr, 1);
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
