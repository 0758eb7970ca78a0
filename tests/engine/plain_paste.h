// A plain twin of the mesh-warped paste (VELBRA_blend), pixel by pixel and
// without any of its shortcuts: the whole row is warped, every value is
// computed from the formulas of the warp and the blend as their contracts
// state them, on plain vectors. The paste's tests hold the real one to it.
//
// The warp: destination pixel (x, y) samples the frame at (x - X, y - Y),
// the offset evaluated from the mesh once per segment between node columns
// and advanced linearly inside it; luma bilinear with 4-bit fractions, four
// pixels sharing the offset and fractions of the first, indices clamped to
// the plane (a position at or past the last column or row takes that one
// with fraction 0); chroma the nearest sample, one per even column. No mesh:
// a plain copy. The blend: map rows upsampled bilinearly between the sample
// centres (j 2^s + half, i 2^s + half), ends repeated; alpha extent and core
// span rounded to multiples of 4 and clipped to the rectangle; luma mapped
// through the table, corrected in the band, mixed under alpha (copied in the
// core); chroma position k mixed under alpha[2k + 1] (alpha[2k] at an odd
// range end), on every row, copied in the core on the rows that own it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/Alignment.h"
#include "platform/offscreen.h"
#include "platform/rect.h"

namespace plain {

struct Paste {
  uint32_t fmt;
  int W, H, s, MW, MH;
  const ORTL_OFFSCREEN* frame;
  const VELBRO_BLOCKOFFSET* mesh;  // null: no warp
  const uint8_t* mask;
  const uint8_t* band;
  const int16_t* delta;
  const uint8_t* core;
  const uint8_t* table;
};

inline bool semi(uint32_t f) { return f == 0x801 || f == 0x802; }

inline int px(const ORTL_OFFSCREEN* im, int p, int x, int y) { return im->planes[p][y * im->pitch[p] + x]; }

// Luma at integer index (ix, iy) with fractions (ax, ay), clamped.
inline int luma(const ORTL_OFFSCREEN* f, int64_t ix, int ax, int64_t iy, int ay) {
  const int W = f->width, H = f->height;
  if (ix < 0) ix = 0;
  if (ix >= W - 1) ix = W - 1, ax = 0;
  if (iy < 0) iy = 0;
  if (iy >= H - 1) iy = H - 1, ay = 0;
  const int x1 = int(std::min<int64_t>(ix + 1, W - 1)), y1 = int(std::min<int64_t>(iy + 1, H - 1));
  const int a = px(f, 0, int(ix), int(iy)), b = px(f, 0, x1, int(iy));
  const int c = px(f, 0, int(ix), y1), d = px(f, 0, x1, y1);
  const int t = 16 * a + ax * (b - a), u = 16 * c + ax * (d - c);
  return (16 * t + ay * (u - t)) >> 8;
}

// One warped row: luma per column, chroma per chroma position (U, V) or per
// byte (semi-planar), over [a, b).
struct Row {
  std::vector<int> y, u, v, c;
};

inline void warpRow(const Paste& P, int y, int a, int b, bool chroma, Row* out) {
  const ORTL_OFFSCREEN* f = P.frame;
  if (!P.mesh) {
    for (int x = a; x < b; ++x) out->y[x] = px(f, 0, x, y);
    if (!chroma) return;
    const int cy = P.fmt == 0x603 ? y : y / 2;
    for (int x = a; x < b; x += 2) {
      if (semi(P.fmt)) {
        out->c[x] = px(f, 1, x, cy);
        out->c[x + 1] = px(f, 1, x + 1, cy);
      } else {
        out->u[x / 2] = px(f, 1, x / 2, cy);
        out->v[x / 2] = px(f, 2, x / 2, cy);
      }
    }
    return;
  }
  const VELBRO_BLOCKOFFSET& m = *P.mesh;
  for (int x = a; x < b;) {
    // The segment's start offsets and steps, in 1/65536 pixel.
    const int c = (x + 128) >> 8, fx = (x + 128) - (c << 8);
    const int r = (y + 128) >> 8, fy = (y + 128) - (r << 8);
    const int64_t n = c + int64_t(r) * m.lGridWidth, n2 = n + m.lGridWidth;
    auto eval = [&](const int32_t* g, const int32_t* st, int64_t* v0, int64_t* dv) {
      const int64_t t = g[n] + int64_t(fx) * st[n], bt = g[n2] + int64_t(fx) * st[n2];
      *v0 = t * 256 + fy * (bt - t);
      *dv = int64_t(st[n]) * 256 + fy * (int64_t(st[n2]) - st[n]);
    };
    int64_t X0, dX, Y0, dY;
    eval(m.pX, m.pXStep, &X0, &dX);
    eval(m.pY, m.pYStep, &Y0, &dY);
    int e = (x + 128) & ~127;
    if (!(e & 128)) e += 128;
    e = std::min(e, b);
    // Luma: single pixels up to a multiple of 4, groups of four sharing the
    // first one's offset, single pixels after the last whole group.
    int64_t X = X0, Y = Y0;
    int k = x;
    auto sample = [&](int col, int64_t ox, int64_t oy, int extra) {
      const int64_t sx = 16 * int64_t(col) - (ox >> 12), sy = 16 * int64_t(y) - (oy >> 12);
      return luma(f, (sx >> 4) + extra, int(sx & 15), sy >> 4, int(sy & 15));
    };
    while (k < e && (k & 3)) out->y[k] = sample(k, X, Y, 0), X += dX, Y += dY, ++k;
    while (k < (e & ~3)) {
      for (int q = 0; q < 4; ++q) out->y[k + q] = sample(k, X, Y, q);
      X += 4 * dX, Y += 4 * dY, k += 4;
    }
    while (k < e) out->y[k] = sample(k, X, Y, 0), X += dX, Y += dY, ++k;
    if (chroma)
      for (int col = x + (x & 1); col < e; col += 2) {
        const int64_t ox = X0 + (col - x) * dX, oy = Y0 + (col - x) * dY;
        const int64_t sx = std::clamp<int64_t>(col - (ox >> 16), 0, f->width - 1);
        const int64_t sy = std::clamp<int64_t>(y - (oy >> 16), 0, f->height - 1);
        if (semi(P.fmt)) {
          out->c[col] = px(f, 1, int(sx & ~int64_t(1)), int(sy >> 1));
          out->c[col + 1] = px(f, 1, int(sx & ~int64_t(1)) + 1, int(sy >> 1));
        } else {
          const int row = P.fmt == 0x601 ? int(sy >> 1) : int(sy);
          out->u[col / 2] = px(f, 1, int(sx >> 1), row);
          out->v[col / 2] = px(f, 2, int(sx >> 1), row);
        }
      }
    x = e;
  }
}

// Map row r upsampled over [a, b); with `extent`, the columns of the
// segments whose value or slope is not 0, rounded outward to 4.
template <typename T>
std::vector<int> upsample(const Paste& P, const T* map, int r, int fy, int a, int b, int* mL = nullptr,
                          int* mR = nullptr) {
  std::vector<int> L(size_t(P.W) + 8, 0);
  const int s = P.s;
  if (s == 0) {
    const int row = std::clamp(r, 0, P.MH - 1);
    for (int x = a; x < b; ++x) L[x] = map[row * P.MW + std::min(x, P.MW - 1)];
    if (mL) *mL = a, *mR = b;
    return L;
  }
  const int up = r >= 1 && r < P.MH - 1 ? r - 1 : (r <= 0 ? 0 : P.MH - 1);
  const int low = r >= 1 && r < P.MH - 1 ? r : up;
  const T* U = map + up * P.MW;
  const T* D = map + low * P.MW;
  const int half = 1 << (s - 1);
  const int xFirst = std::max(half, a), xLast = std::min(P.MW * (1 << s) - half, b);
  int first = b, last = a;
  auto note = [&](int x0, int x1, int64_t value, int64_t slope) {
    if (x1 > x0 && (slope != 0 || value > 0)) first = std::min(first, x0), last = std::max(last, x1);
  };
  auto at = [&](int x, int64_t* slope) {
    const int j = (x - half) >> s, fx = (x - half) - (j << s), j1 = std::min(j + 1, P.MW - 1);
    const int64_t u = (int64_t(U[j]) << s) + fx * (int64_t(U[j1]) - U[j]);
    const int64_t d = (int64_t(D[j]) << s) + fx * (int64_t(D[j1]) - D[j]);
    if (slope) *slope = ((int64_t(U[j1]) - U[j]) << s) + fy * ((int64_t(D[j1]) - D[j]) - (int64_t(U[j1]) - U[j]));
    return ((u << s) + fy * (d - u)) >> (2 * s);
  };
  if (xFirst >= xLast) {
    const int x = std::clamp(a, half, std::max(half, P.MW * (1 << s) - half - 1));
    const int64_t v = at(x, nullptr);
    for (int k = a; k < b; ++k) L[k] = int(v);
    note(a, b, v, 0);
  } else {
    for (int x = xFirst; x < xLast;) {
      const int j = (x - half) >> s, end = std::min(xLast, ((j + 1) << s) + half);
      int64_t slope = 0;
      const int64_t v = at(x, &slope);
      note(x, end, v, slope);
      for (int k = x; k < end; ++k) L[k] = int(at(k, nullptr));
      x = end;
    }
    for (int x = a; x < xFirst; ++x) L[x] = L[xFirst];
    for (int x = xLast; x < b; ++x) L[x] = L[xLast - 1];
    note(a, xFirst, L[xFirst], 0);
    note(xLast, b, L[xLast - 1], 0);
  }
  if (mL) {
    *mL = first < last ? first & ~3 : b & ~3;
    *mR = first < last ? (last + 3) & ~3 : (a + 3) & ~3;
  }
  return L;
}

inline uint8_t mix(int result, int value, int a) { return uint8_t((result * (256 - a) + 128 + a * value) >> 8); }

// The paste of P over `rect` into `result` (in place).
inline void paste(const Paste& P, ORTL_OFFSCREEN* result, MRECT rect) {
  const int W = P.W, H = P.H, s = P.s, half = s ? 1 << (s - 1) : 0;
  const int left = std::max(rect.left & ~1, 0), top = std::max(rect.top & ~1, 0);
  const int right = std::min(rect.right, W), bottom = std::min(rect.bottom, H);
  if (right <= left || bottom <= top) return;
  const int warpRight = std::min((right + 1) & ~1, W);
  const bool rows420 = P.fmt != 0x603;
  Row row{std::vector<int>(size_t(W) + 2), std::vector<int>(size_t(W) / 2 + 2),
          std::vector<int>(size_t(W) / 2 + 2), std::vector<int>(size_t(W) + 2)};
  std::vector<int> alpha, weight, delta;
  int mL = 0, mR = 0, cL = 0, cR = 0;
  for (int y = top; y < bottom; ++y) {
    if (!(y & 1) || y == top) {
      const int r = (y + half) >> s, fy = (y + half) - (r << s);
      alpha = upsample(P, P.mask, r, fy, left, right, &mL, &mR);
      weight = upsample(P, P.band, r, fy, left, right);
      delta = upsample(P, P.delta, r, fy, left, right);
      const uint8_t* c = P.core + std::clamp(r, 0, P.MH - 1) * P.MW;
      int j1 = std::max(left >> s, 0);
      const int jEnd = std::min(right >> s, P.MW);
      while (j1 < jEnd && c[j1] != 255) ++j1;
      int j2 = j1;
      while (j2 < jEnd && c[j2] == 255) ++j2;
      cL = j1 < jEnd ? ((j1 << s) + 3) & ~3 : 0;
      cR = j1 < jEnd ? (j2 << s) & ~3 : 0;
      mL = std::max(mL, left), mR = std::min(mR, right);
      cL = std::max(cL, left), cR = std::min(cR, right);
    }
    const bool chromaRow = !rows420 || !(y & 1);
    warpRow(P, y, left, warpRight, chromaRow, &row);
    uint8_t* rY = result->planes[0] + y * result->pitch[0];
    const int cy = rows420 ? y / 2 : y;
    auto blend = [&](int x0, int x1) {
      for (int x = x0; x < x1; ++x) {
        const int t = P.table[row.y[x]];
        const int v = std::clamp(t + ((delta[x] * weight[x]) >> 8), 0, 255);
        rY[x] = mix(rY[x], v, alpha[x]);
      }
      for (int k = (x0 + 1) >> 1; 2 * k < x1; ++k) {
        const int a = 2 * k + 1 < x1 ? alpha[2 * k + 1] : alpha[2 * k];
        if (semi(P.fmt)) {
          uint8_t* rc = result->planes[1] + cy * result->pitch[1] + 2 * k;
          rc[0] = uint8_t((row.c[2 * k] * a + 128 + rc[0] * (256 - a)) >> 8);
          rc[1] = uint8_t((row.c[2 * k + 1] * a + 128 + rc[1] * (256 - a)) >> 8);
        } else {
          uint8_t* ru = result->planes[1] + cy * result->pitch[1] + k;
          uint8_t* rv = result->planes[2] + cy * result->pitch[2] + k;
          *ru = uint8_t((row.u[k] * a + 128 + *ru * (256 - a)) >> 8);
          *rv = uint8_t((row.v[k] * a + 128 + *rv * (256 - a)) >> 8);
        }
      }
    };
    auto copy = [&](int x0, int x1) {
      for (int x = x0; x < x1; ++x) rY[x] = P.table[row.y[x]];
      if (!chromaRow) return;
      for (int k = x0 >> 1; 2 * k < x1; ++k) {
        if (semi(P.fmt)) {
          uint8_t* rc = result->planes[1] + cy * result->pitch[1] + 2 * k;
          rc[0] = uint8_t(row.c[2 * k]), rc[1] = uint8_t(row.c[2 * k + 1]);
        } else {
          result->planes[1][cy * result->pitch[1] + k] = uint8_t(row.u[k]);
          result->planes[2][cy * result->pitch[2] + k] = uint8_t(row.v[k]);
        }
      }
    };
    if (cR > cL) {
      blend(mL, cL);
      copy(cL, cR);
      blend(cR, mR);
    } else {
      blend(mL, mR);
    }
  }
}

}  // namespace plain
