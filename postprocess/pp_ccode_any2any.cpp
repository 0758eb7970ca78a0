// Plain converters for the frequent conversions: I420 and 24-bit RGB to
// RGB565 with dither, packed 4:2:2 to RGB565 (both YUV ones by the sums of
// their source's matrix and range), I420 to NV12/NV21 (also scaled
// and turned a quarter), bilinear I420 scaling (also turned). Each converts
// one rectangle in converter orientation; destination pointers address the
// rectangle's first sample, source pointers the source image's origin.
// Processing hands them only non-empty rectangles of whole blocks.
#include <array>
#include <vector>
#include <cstring>

#include "platform/mem.h"
#include "postprocess/pp_internal.h"

namespace {

// RGB565 clamp table: red and blue indices carry a bias of 512 (>> 3: 64),
// green 1152 (>> 2: 288); constant, so no converter can fail to get it.
constexpr std::array<MUInt8, 482> makeClamp565() {
  std::array<MUInt8, 482> t{};
  for (int k = 1; k < 160; ++k) t[k] = MUInt8(k - 64 < 0 ? 0 : k - 64 > 31 ? 31 : k - 64);
  for (int k = 161; k < 480; ++k) t[k] = MUInt8(k - 288 < 0 ? 0 : k - 288 > 63 ? 63 : k - 288);
  return t;
}
constexpr std::array<MUInt8, 482> kClamp565 = makeClamp565();

// clamp(v, 0, 255) for v = -256..511.
constexpr std::array<MUInt8, 768> makeClamp8() {
  std::array<MUInt8, 768> t{};
  for (int i = 0; i < 768; ++i) t[i] = MUInt8(i - 256 < 0 ? 0 : i - 256 > 255 ? 255 : i - 256);
  return t;
}
constexpr std::array<MUInt8, 768> kClamp8 = makeClamp8();

// Dither carries of one destination row: the bits a 5- or 6-bit channel
// drops pass on to the next pixel.
struct Carry {
  MUInt32 b = 3, g = 1, r = 3;
};

// One I420 pixel to RGB565 in 20-bit fixed point, by the instance's sums
// (its source's matrix and range): the words its table would hold. Creation
// gives these converters no picture adjustment, which keeps the indices of
// every matrix, studio or full range, inside the clamp table.
inline MUInt32 yuvTo565(const MPP_YUVRGB& k, MUInt32 Y, MUInt32 U, MUInt32 V, Carry& c) {
  const MUInt32 y = MPPTableWordY(k, Y), ut = MPPTableWordU(k, U), vt = MPPTableWordV(k, V);
  const MUInt32 bi = ((y + ut) >> 20) + c.b;
  const MUInt32 ri = ((y + vt) >> 20) + c.r;
  const MUInt32 gi = MUInt32((MInt32(y + ((ut + vt) << 16)) >> 20)) + c.g;
  c.b = bi & 7;
  c.r = ri & 7;
  c.g = gi & 3;
  return MUInt32(kClamp565[ri >> 3]) << 11 | MUInt32(kClamp565[gi >> 2]) << 5 | kClamp565[bi >> 3];
}

inline MUInt32 bgrTo565(const MUInt8* p, Carry& c) {
  const MUInt32 sb = p[0] + c.b, sg = p[1] + c.g, sr = p[2] + c.r;
  c.b = sb & 7;
  c.g = sg & 3;
  c.r = sr & 7;
  return MUInt32(kClamp8[256 + sr] >> 3) << 11 | MUInt32(kClamp8[256 + sg] >> 2) << 5 |
         (kClamp8[256 + sb] >> 3);
}

inline void store32(MUInt8* p, MUInt32 v) { std::memcpy(p, &v, 4); }
inline void store16(MUInt8* p, MUInt32 v) {
  const MUInt16 h = MUInt16(v);
  std::memcpy(p, &h, 2);
}

// 16.16 source positions of destination columns and rows.
inline MInt64 posX(const MPP_CONVERTER* c, MInt32 x) {
  return (MInt64(c->srcOffsetX) << 16) + MInt64(c->stepX) * (x - c->dstOffsetX);
}
inline MInt64 posY(const MPP_CONVERTER* c, MInt32 y) {
  return (MInt64(c->srcOffsetY) << 16) + MInt64(c->stepY) * (y - c->dstOffsetY);
}
// Chroma sample j of a rectangle starting at `first`: the luma position of
// the column before it, halved, advanced one step per sample.
inline MInt32 chromaX(const MPP_CONVERTER* c, MInt32 first, MInt32 j) {
  return MInt32((posX(c, first - 1) / 2 + MInt64(j + 1) * c->stepX) >> 16);
}
inline MInt32 chromaY(const MPP_CONVERTER* c, MInt32 first, MInt32 j) {
  return MInt32((posY(c, first - 1) / 2 + MInt64(j + 1) * c->stepY) >> 16);
}

// Nearest source row / column of the scaled RGB565 converters, kept inside
// the source window.
inline MInt32 nearestRow(const MPP_CONVERTER* c, MInt32 y) {
  const MInt32 r = MInt32(posY(c, y) >> 16);
  return r < c->srcRect[1] ? c->srcRect[1] : r;
}
inline MInt32 nearestCol(const MPP_CONVERTER* c, MInt32 x) {
  if (x < c->dstValidRect[0]) return c->srcRect[0];
  if (x >= c->dstValidRect[2] - 1) return c->srcRect[2] - 1;
  return MInt32(posX(c, x) >> 16);
}

// Two chroma rows into one interleaved row, n pairs (the rectangles are whole
// 4-byte words, so n is even).
inline void interleave(MUInt8* __restrict d, const MUInt8* __restrict first,
                       const MUInt8* __restrict second, MInt32 n) {
  for (MInt32 k = 0; k < n; ++k) {
    d[2 * k] = first[k];
    d[2 * k + 1] = second[k];
  }
}

// Bilinear taps of a rectangle, worked out once per call: per column the
// source index and 16-bit fraction (fraction 0 where the tap is clamped to an
// edge, so the second sample is never read), per row the two source rows and
// the row fraction.
struct BilinearTaps {
  std::vector<MInt32> col, frac, row0, row1, rowFrac;
  BilinearTaps(const MPP_CONVERTER* c, const MInt32* rc) {
    const MInt32 w = rc[2] - rc[0], h = rc[3] - rc[1];
    col.resize(size_t(w));
    frac.resize(size_t(w));
    for (MInt32 j = 0; j < w; ++j) {
      const MInt64 p = posX(c, rc[0] + j) + c->stepX / 2 - 32768;
      MInt32 i = MInt32(p >> 16), f = MInt32(p & 0xFFFF);
      if (i < c->srcRect[0]) {
        i = c->srcRect[0];
        f = 0;
      } else if (i >= c->srcRect[2] - 1) {
        i = c->srcRect[2] - 1;
        f = 0;
      }
      col[size_t(j)] = i;
      frac[size_t(j)] = f;
    }
    row0.resize(size_t(h));
    row1.resize(size_t(h));
    rowFrac.resize(size_t(h));
    for (MInt32 i = 0; i < h; ++i) {
      const MInt64 q = posY(c, rc[1] + i) + c->stepY / 2 - 32768;
      MInt32 r0 = MInt32(q >> 16), r1 = r0 + 1;
      if (r0 < c->srcRect[1]) r0 = r1 = c->srcRect[1];
      else if (r0 >= c->srcRect[3] - 1) r0 = r1 = c->srcRect[3] - 1;
      row0[size_t(i)] = r0;
      row1[size_t(i)] = r1;
      rowFrac[size_t(i)] = MInt32(q & 0xFFFF);
    }
  }
  // One row of luma: rectangle row i, all columns.
  void row(MInt32 i, const MUInt8* plane, MInt32 pitch, MUInt8* __restrict out) const {
    const MUInt8* a = plane + ptrdiff_t(row0[size_t(i)]) * pitch;
    const MUInt8* b = plane + ptrdiff_t(row1[size_t(i)]) * pitch;
    const MInt64 g = rowFrac[size_t(i)];
    const MInt32* __restrict cx = col.data();
    const MInt32* __restrict cf = frac.data();
    const size_t n = col.size();
    for (size_t j = 0; j < n; ++j) {
      const MInt32 x = cx[j], f = cf[j];
      const MInt32 x1 = f ? x + 1 : x;  // a clamped tap reads one sample
      const MInt32 h0 = a[x] * 65536 + f * (a[x1] - a[x]);
      const MInt32 h1 = b[x] * 65536 + f * (b[x1] - b[x]);
      out[j] = MUInt8((MInt64(h0) + g * ((h1 >> 16) - (h0 >> 16))) >> 16);
    }
  }
};

}  // namespace

MInt32 MC_I420_RGB565_NoResample(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                                 MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER* c) {
  const MPP_YUVRGB sums = c->yuvRgb;
  Carry row[2];
  for (MInt32 y = rc[1]; y < rc[3]; y += 2) {
    for (int k = 0; k < 2; ++k) {
      const MInt32 sy = y + k;
      const MUInt8* Y = src[0] + ptrdiff_t(sy) * sp[0];
      const MUInt8* U = src[1] + ptrdiff_t(sy >> 1) * sp[1];
      const MUInt8* V = src[2] + ptrdiff_t(sy >> 1) * sp[2];
      MUInt8* d = dst[0] + ptrdiff_t(y - rc[1] + k) * dp[0];
      for (MInt32 x = rc[0]; x < rc[2]; x += 2) {
        const MUInt32 a = yuvTo565(sums, Y[x], U[x >> 1], V[x >> 1], row[k]);
        const MUInt32 b = yuvTo565(sums, Y[x + 1], U[(x + 1) >> 1], V[(x + 1) >> 1], row[k]);
        store32(d + 2 * (x - rc[0]), a | b << 16);
      }
    }
  }
  return 0;
}

MInt32 MC_I420_RGB565(const MInt32* rc, const MInt32* dp, const MInt32* sp, MUInt8* const* dst,
                      MUInt8* const* src, MPP_CONVERTER* c) {
  const MPP_YUVRGB sums = c->yuvRgb;
  Carry row[2];
  for (MInt32 y = rc[1]; y < rc[3]; y += 2) {
    for (int k = 0; k < 2; ++k) {
      const MInt32 sy = nearestRow(c, y + k);
      const MUInt8* Y = src[0] + ptrdiff_t(sy) * sp[0];
      const MUInt8* U = src[1] + ptrdiff_t(sy >> 1) * sp[1];
      const MUInt8* V = src[2] + ptrdiff_t(sy >> 1) * sp[2];
      MUInt8* d = dst[0] + ptrdiff_t(y - rc[1] + k) * dp[0];
      for (MInt32 x = rc[0]; x < rc[2]; x += 2) {
        const MInt32 x0 = nearestCol(c, x), x1 = nearestCol(c, x + 1);
        const MUInt32 a = yuvTo565(sums, Y[x0], U[x0 >> 1], V[x0 >> 1], row[k]);
        const MUInt32 b = yuvTo565(sums, Y[x1], U[x1 >> 1], V[x1 >> 1], row[k]);
        store32(d + 2 * (x - rc[0]), a | b << 16);
      }
    }
  }
  return 0;
}

MInt32 MC_RGB888_RGB565__Dither4X4_NoResample(const MInt32* rc, const MInt32* dp,
                                              const MInt32* sp, MUInt8* const* dst,
                                              MUInt8* const* src, MPP_CONVERTER*) {
  Carry c;
  for (MInt32 y = rc[1]; y < rc[3]; y += 2) {
    const MUInt8* s0 = src[0] + ptrdiff_t(y) * sp[0];
    const MUInt8* s1 = s0 + sp[0];
    MUInt8* d0 = dst[0] + ptrdiff_t(y - rc[1]) * dp[0];
    MUInt8* d1 = d0 + dp[0];
    for (MInt32 x = rc[0]; x < rc[2]; x += 2) {
      const MUInt32 tl = bgrTo565(s0 + 3 * x, c), tr = bgrTo565(s0 + 3 * x + 3, c);
      const MUInt32 bl = bgrTo565(s1 + 3 * x, c), br = bgrTo565(s1 + 3 * x + 3, c);
      store32(d0 + 2 * (x - rc[0]), tl | tr << 16);
      store32(d1 + 2 * (x - rc[0]), bl | br << 16);
    }
  }
  return 0;
}

MInt32 MC_RGB888_RGB565__Dither4X4(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                                   MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER* c) {
  Carry carry;
  for (MInt32 y = rc[1]; y < rc[3]; y += 2) {
    const MUInt8* s0 = src[0] + ptrdiff_t(nearestRow(c, y)) * sp[0];
    const MUInt8* s1 = src[0] + ptrdiff_t(nearestRow(c, y + 1)) * sp[0];
    MUInt8* d0 = dst[0] + ptrdiff_t(y - rc[1]) * dp[0];
    MUInt8* d1 = d0 + dp[0];
    for (MInt32 x = rc[0]; x < rc[2]; x += 2) {
      // Both pixels of a step test the bounds with the step's first column.
      MInt32 x0, x1;
      if (x < c->dstValidRect[0]) {
        x0 = x1 = c->srcRect[0];
      } else if (x >= c->dstValidRect[2] - 1) {
        x0 = x1 = c->srcRect[2] - 1;
      } else {
        x0 = MInt32(posX(c, x) >> 16);
        x1 = MInt32(posX(c, x + 1) >> 16);
      }
      const MUInt32 tl = bgrTo565(s0 + 3 * x0, carry), tr = bgrTo565(s0 + 3 * x1, carry);
      const MUInt32 bl = bgrTo565(s1 + 3 * x0, carry), br = bgrTo565(s1 + 3 * x1, carry);
      store32(d0 + 2 * (x - rc[0]), tl | tr << 16);
      store32(d1 + 2 * (x - rc[0]), bl | br << 16);
    }
  }
  return 0;
}

MInt32 MC_YYUV_RGB565_NoResample(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                                 MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER* c) {
  // The instance's sums (its source's matrix and range, the picture
  // adjustment), in 64 bits: a strong contrast or saturation takes them
  // past 32.
  const MPP_YUVRGB k = c->yuvRgb;
  const MInt64 yg = MInt32(k.yg), vr = MInt32(k.vr), vg = MInt32(k.vg), ub = MInt32(k.ub),
               ug = MInt32(k.ug);
  auto clamp = [](MInt64 sum) { return MInt32(sum < 0 ? 0 : sum >> 16 > 255 ? 255 : sum >> 16); };
  for (MInt32 y = rc[1]; y < rc[3]; ++y) {
    MUInt8* d = dst[0] + ptrdiff_t(y - rc[1]) * dp[0];
    for (MInt32 x = rc[0]; x < rc[2]; ++x) {
      const ptrdiff_t pair = ptrdiff_t(y) * sp[0] + 4 * (x >> 1);
      const MInt64 Y = yg * src[0][pair + (x & 1)], U = src[1][pair], V = src[2][pair];
      const MInt32 r = clamp(Y + vr * V + k.red);
      const MInt32 g = clamp(Y + vg * V + ug * U + k.green);
      const MInt32 b = clamp(Y + ub * U + k.blue);
      store16(d + 2 * (x - rc[0]), MUInt32((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3));
    }
  }
  return 0;
}

MInt32 MC_I420_NV21_NoResampleRotate(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                                     MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER*) {
  // Row by row: the bytes right of a row (a pitch wider than the image)
  // are the caller's, and a bottom-up image has a negative pitch.
  for (MInt32 y = rc[1]; y < rc[3]; ++y)
    MMemCpy(dst[0] + ptrdiff_t(y - rc[1]) * dp[0], src[0] + ptrdiff_t(y) * sp[0] + rc[0],
            MUInt32(rc[2] - rc[0]));
  for (MInt32 y = rc[1]; y < rc[3]; y += 2) {
    const MInt32 cr = y >> 1;
    const MUInt8* U = src[1] + ptrdiff_t(cr) * sp[1];
    const MUInt8* V = src[2] + ptrdiff_t(cr) * sp[2];
    interleave(dst[2] + ptrdiff_t(cr - rc[1] / 2) * dp[2], V + rc[0] / 2, U + rc[0] / 2,
               (rc[2] - rc[0]) / 2);
  }
  return 0;
}

MInt32 MC_I420_NV12_NoResample(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                               MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER*) {
  const MInt32 w = rc[2] - rc[0], h = rc[3] - rc[1];
  for (MInt32 i = 0; i < h; ++i)
    MMemCpy(dst[0] + ptrdiff_t(i) * dp[0], src[0] + ptrdiff_t(rc[1] + i) * sp[0] + rc[0], MUInt32(w));
  for (MInt32 y = 0; y < h; y += 2) {
    const MInt32 cr = (rc[1] + y) >> 1;
    interleave(dst[1] + ptrdiff_t(y / 2) * dp[1], src[1] + ptrdiff_t(cr) * sp[1] + (rc[0] >> 1),
               src[2] + ptrdiff_t(cr) * sp[2] + (rc[0] >> 1), w / 2);
  }
  return 0;
}

MInt32 MC_I420_NV12_Resample(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                             MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER* c) {
  const MInt32 w = rc[2] - rc[0], h = rc[3] - rc[1];
  for (MInt32 i = 0; i < h; ++i) {
    const MUInt8* Y = src[0] + ptrdiff_t(posY(c, rc[1] + i) >> 16) * sp[0];
    MUInt8* d = dst[0] + ptrdiff_t(i) * dp[0];
    for (MInt32 j = 0; j < w; ++j) d[j] = Y[posX(c, rc[0] + j) >> 16];
  }
  for (MInt32 i = 0; i < h; i += 2) {
    const MInt32 cr = chromaY(c, rc[1], i / 2);
    const MUInt8* U = src[1] + ptrdiff_t(cr) * sp[1];
    const MUInt8* V = src[2] + ptrdiff_t(cr) * sp[2];
    MUInt8* d = dst[1] + ptrdiff_t(i / 2) * dp[1];
    for (MInt32 j = 0; j < w / 2; ++j) {
      const MInt32 cx = chromaX(c, rc[0], j);
      d[2 * j] = U[cx];
      d[2 * j + 1] = V[cx];
    }
  }
  return 0;
}

namespace {

// Transposed NV12: rectangle column j is destination row j; rectangle row k
// lies `dir` bytes per row from the plane pointer (-1 for the quarter turn
// clockwise, +1 the other way).
void nv12Turned(const MInt32* rc, const MInt32* dp, const MInt32* sp, MUInt8* const* dst,
                MUInt8* const* src, MPP_CONVERTER* c, MInt32 dir) {
  const MInt32 w = rc[2] - rc[0], h = rc[3] - rc[1];
  const ptrdiff_t first = dir < 0 ? -3 : 0;  // start of a four-byte group
  for (MInt32 k = 0; k < h; k += 4) {
    const MUInt8* rows[4];
    for (int q = 0; q < 4; ++q) rows[q] = src[0] + ptrdiff_t(posY(c, rc[1] + k + q) >> 16) * sp[0];
    for (MInt32 j = 0; j < w; ++j) {
      const MInt64 sx = posX(c, rc[0] + j) >> 16;
      MUInt8 v[4];
      for (int q = 0; q < 4; ++q) v[dir < 0 ? 3 - q : q] = rows[q][sx];
      std::memcpy(dst[0] + ptrdiff_t(j) * dp[0] + dir * k + first, v, 4);
    }
  }
  for (MInt32 r = 0; r < h / 2; r += 2) {
    const MUInt8* U[2];
    const MUInt8* V[2];
    for (int q = 0; q < 2; ++q) {
      const MInt32 cr = chromaY(c, rc[1], r + q);
      U[q] = src[1] + ptrdiff_t(cr) * sp[1];
      V[q] = src[2] + ptrdiff_t(cr) * sp[2];
    }
    for (MInt32 j = 0; j < w / 2; ++j) {
      const MInt32 cx = chromaX(c, rc[0], j);
      MUInt8* d = dst[1] + ptrdiff_t(j) * dp[1];
      for (int q = 0; q < 2; ++q) {
        const ptrdiff_t at = dir < 0 ? -2 * (r + q) : 2 * (r + q);
        d[at] = U[q][cx];
        d[at + 1] = V[q][cx];
      }
    }
  }
}

void bilinearTurned(const MInt32* rc, const MInt32* dp, const MInt32* sp, MUInt8* const* dst,
                    MUInt8* const* src, MPP_CONVERTER* c, MInt32 dir) {
  const MInt32 w = rc[2] - rc[0], h = rc[3] - rc[1];
  const ptrdiff_t first = dir < 0 ? -3 : 0;
  const BilinearTaps taps(c, rc);
  std::vector<MUInt8> rows(size_t(4) * size_t(w));
  for (MInt32 k = 0; k < h; k += 4) {
    for (int q = 0; q < 4; ++q) taps.row(k + q, src[0], sp[0], rows.data() + size_t(q) * size_t(w));
    const MUInt8* r0 = rows.data();
    const MUInt8* r1 = r0 + w;
    const MUInt8* r2 = r1 + w;
    const MUInt8* r3 = r2 + w;
    MUInt8* d = dst[0] + dir * k + first;
    for (MInt32 j = 0; j < w; ++j, d += dp[0]) {
      const MUInt8 v[4] = {dir < 0 ? r3[j] : r0[j], dir < 0 ? r2[j] : r1[j],
                           dir < 0 ? r1[j] : r2[j], dir < 0 ? r0[j] : r3[j]};
      std::memcpy(d, v, 4);
    }
  }
  for (int p = 1; p <= 2; ++p)
    for (MInt32 r = 0; r < h / 2; r += 4) {
      const MUInt8* rows[4];
      for (int q = 0; q < 4; ++q) rows[q] = src[p] + ptrdiff_t(chromaY(c, rc[1], r + q)) * sp[p];
      for (MInt32 j = 0; j < w / 2; ++j) {
        const MInt32 cx = chromaX(c, rc[0], j);
        MUInt8 v[4];
        for (int q = 0; q < 4; ++q) v[dir < 0 ? 3 - q : q] = rows[q][cx];
        std::memcpy(dst[p] + ptrdiff_t(j) * dp[p] + dir * r + first, v, 4);
      }
    }
}

}  // namespace

MInt32 MC_I420_NV12_Resample_90(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                                MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER* c) {
  nv12Turned(rc, dp, sp, dst, src, c, -1);
  return 0;
}

MInt32 MC_I420_NV12_Resample_270(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                                 MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER* c) {
  nv12Turned(rc, dp, sp, dst, src, c, 1);
  return 0;
}

MInt32 MC_I420_NV12_NoResample_90(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                                  MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER* c) {
  return MC_I420_NV12_Resample_90(rc, dp, sp, dst, src, c);
}

MInt32 MC_I420_Bilinear(const MInt32* rc, const MInt32* dp, const MInt32* sp, MUInt8* const* dst,
                        MUInt8* const* src, MPP_CONVERTER* c) {
  const MInt32 w = rc[2] - rc[0], h = rc[3] - rc[1];
  const BilinearTaps taps(c, rc);
  for (MInt32 i = 0; i < h; ++i) taps.row(i, src[0], sp[0], dst[0] + ptrdiff_t(i) * dp[0]);
  for (int p = 1; p <= 2; ++p)
    for (MInt32 i = 0; i < h / 2; ++i) {
      const MUInt8* row = src[p] + ptrdiff_t(chromaY(c, rc[1], i)) * sp[p];
      MUInt8* d = dst[p] + ptrdiff_t(i) * dp[p];
      for (MInt32 j = 0; j < w / 2; ++j) d[j] = row[chromaX(c, rc[0], j)];
    }
  return 0;
}

MInt32 MC_I420_Bilinear_90(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                           MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER* c) {
  bilinearTurned(rc, dp, sp, dst, src, c, -1);
  return 0;
}

MInt32 MC_I420_Bilinear_270(const MInt32* rc, const MInt32* dp, const MInt32* sp,
                            MUInt8* const* dst, MUInt8* const* src, MPP_CONVERTER* c) {
  bilinearTurned(rc, dp, sp, dst, src, c, 1);
  return 0;
}
