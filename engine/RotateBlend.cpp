// Offset-mesh warp. Offsets inside a segment are 32-bit values in 1/65536
// pixel (1/256 of the grid unit); sampling positions are in 1/16 pixel. The
// mesh is evaluated in 64 bits and its results wrap to 32 bits, and offsets
// advance with wrapping adds, so no mesh value can make the arithmetic
// undefined. Every sample is clamped to the plane: a position at or beyond
// the last column (row) samples that column (row) with the fraction there
// set to 0, so an all-zero mesh is an exact copy and no read leaves the
// plane. Positions left of (above) the plane clamp the index to 0 and keep
// their fraction. Groups of four pixels share the offset of their first
// pixel; a group whose 2 x 5 neighbourhood lies inside the plane skips the
// clamps, which gives the same values.
#include "engine/RotateBlend.h"

#include <cstring>

namespace {

inline MInt32 wrap32(MInt64 v) { return MInt32(MUInt32(MUInt64(v))); }
inline MInt32 wadd(MInt32 a, MInt32 b) { return MInt32(MUInt32(a) + MUInt32(b)); }
inline MInt32 wmul(MInt32 a, MInt32 k) { return MInt32(MUInt32(a) * MUInt32(k)); }
// 64-bit products and sums that wrap: the evaluated offsets keep only bits
// outShift .. outShift + 31 of them, which wrapping leaves exact.
inline MUInt64 w64(MInt64 v) { return MUInt64(v); }

// Bilinear value with 4-bit fractions; a..d are the 2 x 2 neighbourhood.
inline MUInt8 bilinear(MInt32 a, MInt32 b, MInt32 c, MInt32 d, MInt32 ax, MInt32 ay) {
  const MInt32 t = 16 * a + ax * (b - a);
  const MInt32 u = 16 * c + ax * (d - c);
  return MUInt8((16 * t + ay * (u - t)) >> 8);
}

// One luma sample at integer index (ix, iy) with fractions (ax, ay), clamped.
inline MUInt8 sampleClamped(const MUInt8* plane, ptrdiff_t pitch, MInt32 W, MInt32 H, MInt64 ix,
                            MInt32 ax, MInt64 iy, MInt32 ay) {
  if (ix < 0) ix = 0;
  if (ix >= W - 1) {
    ix = W - 1;
    ax = 0;
  }
  if (iy < 0) iy = 0;
  if (iy >= H - 1) {
    iy = H - 1;
    ay = 0;
  }
  const MInt64 ix1 = ix + 1 < W ? ix + 1 : ix;
  const MInt64 iy1 = iy + 1 < H ? iy + 1 : iy;
  const MUInt8* r0 = plane + iy * pitch;
  const MUInt8* r1 = plane + iy1 * pitch;
  return bilinear(r0[ix], r0[ix1], r1[ix], r1[ix1], ax, ay);
}

// Mesh constants at one scale: node spacing 2^m, node half spacing h, node
// mask h - 1, step multiplier (the small warp steps per small pixel), the
// right shift of the evaluated offsets and the sampler's fraction shift.
struct MeshScale {
  MInt32 m, h, mask, stepMul, outShift, frac;
  bool exact = false;  // steps from the grids' own differences (below)
};

// Whether every step of the record is its grids' difference to the next
// node of the row, divided by 256 to the nearest integer (halves away from
// zero): the step grid then says nothing the X and Y grids do not, and the
// warp takes the per-pixel change from the grids themselves, whose
// differences keep the fractions of a pixel that the step rounds away (a
// mesh of whole pixels gives the same offsets either way).
bool stepsAreRounded(const VELBRO_BLOCKOFFSET* b) {
  const MInt64 gw = b->lGridWidth, gh = b->lGridHeight;
  auto rounded = [](MInt64 v) { return v >= 0 ? (v + 128) / 256 : -((-v + 128) / 256); };
  for (MInt64 r = 0; r < gh; ++r)
    for (MInt64 c = 0; c + 1 < gw; ++c) {
      const MInt64 i = r * gw + c;
      if (b->pXStep[i] != rounded(MInt64(b->pX[i + 1]) - b->pX[i]) ||
          b->pYStep[i] != rounded(MInt64(b->pY[i + 1]) - b->pY[i]))
        return false;
    }
  return true;
}

struct Segment {
  MInt32 X0, Y0, dX, dY, end;
};

// The record is usable at this scale for rows [0, rowsEnd) and columns
// [0, colsEnd): constants as the warp expects them and every node that the
// evaluation touches inside the grid.
bool meshUsable(const VELBRO_BLOCKOFFSET* b, const MeshScale& s, MInt32 colsEnd, MInt32 rowsEnd) {
  if (!b || !b->pX || !b->pY || !b->pXStep || !b->pYStep) return false;
  if (s.m < 1 || s.m > 16 || s.h < 1 || s.h != (1 << (s.m - 1)) || s.mask != s.h - 1) return false;
  if (s.frac < 0 || s.frac > 24 || s.outShift < 0 || s.outShift > 30) return false;
  if (b->lGridWidth < 1 || b->lGridHeight < 2) return false;
  if (colsEnd <= 0 || rowsEnd <= 0) return true;
  const MInt64 cMax = (MInt64(colsEnd) - 1 + s.h) >> s.m;
  const MInt64 rMax = (MInt64(rowsEnd) - 1 + s.h) >> s.m;
  return cMax < b->lGridWidth && rMax + 1 < b->lGridHeight;
}

Segment evalMesh(const VELBRO_BLOCKOFFSET* b, const MeshScale& s, MInt32 x, MInt32 y,
                 MInt32 rowEnd) {
  const MInt32 c = (x + s.h) >> s.m, fx = (x + s.h) - (c << s.m);
  const MInt32 r = (y + s.h) >> s.m, fy = (y + s.h) - (r << s.m);
  const MInt64 n = c + MInt64(r) * b->lGridWidth, n2 = n + b->lGridWidth;
  const MInt64 scale = MInt64(1) << s.m;
  // Spacing 2^16 with extreme steps takes these products past 64 bits; they
  // are formed with wrapping unsigned arithmetic and shifted as unsigned,
  // whose low 32 bits equal the arithmetic shift's for outShift <= 32.
  auto eval = [&](const MInt32* grid, const MInt32* step, MInt32* v0, MInt32* dv) {
    if (s.exact) {
      // The same bilinear offset with the step times the node spacing
      // replaced by the grid's difference (in 1/256 pixel), so everything
      // carries one more factor of the spacing until the final shift.
      const MUInt64 dt = w64(grid[n + 1]) - w64(grid[n]), db = w64(grid[n2 + 1]) - w64(grid[n2]);
      const MUInt64 top = w64(grid[n]) * w64(scale) + w64(fx) * dt;
      const MUInt64 bottom = w64(grid[n2]) * w64(scale) + w64(fx) * db;
      *v0 = wrap32(MInt64((top * w64(scale) + w64(fy) * (bottom - top)) >> (s.outShift + s.m)));
      *dv = wrap32(MInt64((dt * w64(scale) + w64(fy) * (db - dt)) >> (s.outShift + s.m)));
      return;
    }
    const MUInt64 st = w64(step[n]) * w64(s.stepMul), sb = w64(step[n2]) * w64(s.stepMul);
    const MUInt64 top = w64(grid[n]) + w64(fx) * st, bottom = w64(grid[n2]) + w64(fx) * sb;
    *v0 = wrap32(MInt64((top * w64(scale) + w64(fy) * (bottom - top)) >> s.outShift));
    *dv = wrap32(MInt64((st * w64(scale) + w64(fy) * (sb - st)) >> s.outShift));
  };
  Segment seg;
  eval(b->pX, b->pXStep, &seg.X0, &seg.dX);
  eval(b->pY, b->pYStep, &seg.Y0, &seg.dY);
  MInt32 e = (x + s.h) & ~s.mask;
  if (!(e & s.h)) e += s.h;
  seg.end = e < rowEnd ? e : rowEnd;
  return seg;
}

enum class Chroma { SemiPlanar, I420, I422, P422Nearest };

// The chroma samplers: one sample per even column, each with its own offset.
void chromaLine(Chroma kind, MInt32 W, MInt32 H, MInt32 X, MInt32 Y, MInt32 dX, MInt32 dY,
                MInt32 x0, MInt32 y, MInt32 x1, MInt32 pitch, const MUInt8* plane, MUInt8* dst,
                MInt32 f) {
  if (!plane || !dst || W < 2 || H < 1 || x1 <= x0 || f < 0 || f > 24) return;
  const bool halfRows = kind == Chroma::SemiPlanar || kind == Chroma::I420;
  if (halfRows && H < 2) return;
  // Chroma planes hold ceil(W / 2) columns (and ceil(H / 2) rows for 4:2:0),
  // so every luma column and row has its chroma sample.
  const MInt64 lastCol = MInt64(W) - 1;
  const MInt64 lastRow = MInt64(H) - 1;
  MInt32 xs = x0 + (x0 & 1);
  if (xs != x0) {
    X = wadd(X, dX);
    Y = wadd(Y, dY);
  }
  const MInt32 dX2 = wmul(dX, 2), dY2 = wmul(dY, 2);
  MInt64 written = 0;
  for (MInt32 x = xs; x < x1; x += 2) {
    MInt64 sx, sy;
    if (kind == Chroma::P422Nearest) {
      sx = ((16 * MInt64(x) - (X >> f)) + 8) >> 4;
      sy = ((16 * MInt64(y) - (Y >> f)) + 8) >> 4;
    } else {
      sx = MInt64(x) - (X >> (f + 4));
      sy = MInt64(y) - (Y >> (f + 4));
    }
    sx = sx < 0 ? 0 : (sx > lastCol ? lastCol : sx);
    sy = sy < 0 ? 0 : (sy > lastRow ? lastRow : sy);
    if (kind == Chroma::SemiPlanar) {
      const MUInt8* p = plane + (sy >> 1) * pitch + (sx & ~MInt64(1));
      MUInt8* o = dst + (x - x0);
      o[0] = p[0];
      o[1] = p[1];
    } else {
      const MInt64 row = kind == Chroma::I420 ? (sy >> 1) : sy;
      dst[x / 2 - x0 / 2] = plane[row * pitch + (sx >> 1)];
    }
    ++written;
    X = wadd(X, dX2);
    Y = wadd(Y, dY2);
  }
  // An odd right end inside the frame repeats the previous chroma value in
  // the last position; at the frame's own odd right edge that position is
  // the plane's last, half-covered column and keeps its sample.
  if ((x1 & 1) && x1 != W && written >= 2) {
    const MInt32 last = x1 - 1;
    if (kind == Chroma::SemiPlanar) {
      dst[last - x0 + 1] = dst[last - 2 - x0 + 1];
    } else {
      dst[last / 2 - x0 / 2] = dst[(last - 2) / 2 - x0 / 2];
    }
  }
}

bool isFrameFormat(MUInt32 f) { return f == 0x601 || f == 0x603 || f == 0x801 || f == 0x802; }
bool is420(MUInt32 f) { return f != 0x603; }

bool planesOk(const ORTL_OFFSCREEN* img) {
  if (!img->planes[0] || !img->planes[1]) return false;
  return img->format == 0x801 || img->format == 0x802 || img->planes[2];
}

// Rows [top, bottom) and columns [left, right) of the frame go to a
// destination of the frame's format with at least `rows` rows and `right`
// columns; chroma rows of the destination counted the same way.
bool rectFits(const ORTL_OFFSCREEN* frame, const ORTL_OFFSCREEN* dst, MInt32 left, MInt32 top,
              MInt32 right, MInt32 bottom, bool sameRows) {
  if (!frame || !dst || !isFrameFormat(frame->format) || dst->format != frame->format) return false;
  if (!planesOk(frame) || !planesOk(dst)) return false;
  if (left < 0 || top < 0 || right > frame->width || bottom > frame->height) return false;
  if (right > dst->width) return false;
  if (sameRows) return bottom <= dst->height;
  return bottom - top <= dst->height &&
         (!is420(frame->format) || (bottom - top + 1) / 2 <= (dst->height + 1) / 2);
}

struct DstRows {
  MUInt8* y;
  MUInt8* c1;
  MUInt8* c2;
};

void warpRow(const VELBRO_BLOCKOFFSET* mesh, const MeshScale& s, const ORTL_OFFSCREEN* frame,
             MInt32 y, MInt32 left, MInt32 right, const DstRows& d, bool chroma) {
  const MUInt32 f = frame->format;
  for (MInt32 x = left; x < right;) {
    const Segment g = evalMesh(mesh, s, x, y, right);
    VELBRO_BlendingImageGray_Line_256_x(frame->width, frame->height, g.X0, g.Y0, g.dX, g.dY, x, y,
                                        g.end, frame->pitch[0], frame->planes[0], d.y + x, s.frac,
                                        &mesh->rcValid);
    if (chroma) {
      if (f == 0x801 || f == 0x802) {
        VELBRO_BlendingImageNV12UV_Line_256_x(frame->width, frame->height, g.X0, g.Y0, g.dX, g.dY,
                                              x, y, g.end, frame->pitch[1], frame->planes[1],
                                              d.c1 + x, s.frac, &mesh->rcValid);
      } else if (f == 0x601) {
        for (int p = 1; p <= 2; ++p)
          VELBRO_BlendingImageI420UV_Line_256_x(frame->width, frame->height, g.X0, g.Y0, g.dX,
                                                g.dY, x, y, g.end, frame->pitch[p],
                                                frame->planes[p], (p == 1 ? d.c1 : d.c2) + x / 2,
                                                s.frac, &mesh->rcValid);
      } else {
        for (int p = 1; p <= 2; ++p)
          VELBRO_BlendingImageI422HUV_Line_256_x(frame->width, frame->height, g.X0, g.Y0, g.dX,
                                                 g.dY, x, y, g.end, frame->pitch[p],
                                                 frame->planes[p], (p == 1 ? d.c1 : d.c2) + x / 2,
                                                 s.frac, &mesh->rcValid);
      }
    }
    x = g.end;
  }
}

MeshScale fullScale(const VELBRO_BLOCKOFFSET* b) {
  return MeshScale{b->lMeshShift, b->lHalfSpacing, b->lNodeMask, 1, 0, b->lFracShift, false};
}

inline MUInt8* rowPtr(MUInt8* plane, MInt32 pitch, MInt64 row) { return plane + row * pitch; }

// Warps rows [top, bottom) into destination rows (top - rowBase) on, 4:2:0
// chroma rows counted from (chromaBase).
void warpRect(const VELBRO_BLOCKOFFSET* mesh, const ORTL_OFFSCREEN* frame, ORTL_OFFSCREEN* dst,
              MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, MInt32 rowBase,
              MInt32 chromaBase) {
  MeshScale s = fullScale(mesh);
  if (!meshUsable(mesh, s, right, bottom)) return;
  s.exact = stepsAreRounded(mesh) && ((MInt64(right) - 1 + s.h) >> s.m) + 1 < mesh->lGridWidth;
  const MUInt32 f = frame->format;
  MInt64 chromaRow = chromaBase;
  for (MInt32 y = top; y < bottom; ++y) {
    const MInt64 i = MInt64(y) - rowBase;
    const bool chroma = !is420(f) || (y & 1) == 0;
    const MInt64 cr = is420(f) ? chromaRow : i;
    DstRows d{rowPtr(dst->planes[0], dst->pitch[0], i), rowPtr(dst->planes[1], dst->pitch[1], cr),
              f == 0x801 || f == 0x802 ? nullptr : rowPtr(dst->planes[2], dst->pitch[2], cr)};
    warpRow(mesh, s, frame, y, left, right, d, chroma);
    if (is420(f) && chroma) ++chromaRow;
  }
}

}  // namespace

void VELBRO_BlendingImageGray_Line_256_x(MInt32 W, MInt32 H, MInt32 X, MInt32 Y, MInt32 dX,
                                         MInt32 dY, MInt32 x0, MInt32 y, MInt32 x1, MInt32 pitch,
                                         const MUInt8* plane, MUInt8* dst, MInt32 f,
                                         const MRECT*) {
  if (!plane || !dst || W < 1 || H < 1 || x1 <= x0 || f < 0 || f > 24) return;
  const ptrdiff_t pt = pitch;
  MUInt8* out = dst;
  MInt32 x = x0;
  auto single = [&]() {
    const MInt64 sx = 16 * MInt64(x) - (X >> f), sy = 16 * MInt64(y) - (Y >> f);
    *out++ = sampleClamped(plane, pt, W, H, sx >> 4, MInt32(sx & 15), sy >> 4, MInt32(sy & 15));
    X = wadd(X, dX);
    Y = wadd(Y, dY);
    ++x;
  };
  while (x < x1 && (x & 3)) single();
  const MInt32 groupsEnd = x1 & ~3;
  const MInt32 dX4 = wmul(dX, 4), dY4 = wmul(dY, 4);
  while (x < groupsEnd) {
    const MInt64 sx = 16 * MInt64(x) - (X >> f), sy = 16 * MInt64(y) - (Y >> f);
    const MInt64 ix = sx >> 4, iy = sy >> 4;
    const MInt32 ax = MInt32(sx & 15), ay = MInt32(sy & 15);
    if (ix >= 0 && ix + 4 < W && iy >= 0 && iy + 1 < H) {
      const MUInt8* r0 = plane + iy * pt + ix;
      const MUInt8* r1 = r0 + pt;
      for (int k = 0; k < 4; ++k) out[k] = bilinear(r0[k], r0[k + 1], r1[k], r1[k + 1], ax, ay);
    } else {
      for (int k = 0; k < 4; ++k) out[k] = sampleClamped(plane, pt, W, H, ix + k, ax, iy, ay);
    }
    out += 4;
    x += 4;
    X = wadd(X, dX4);
    Y = wadd(Y, dY4);
  }
  while (x < x1) single();
}

void VELBRO_BlendingImageNV12UV_Line_256_x(MInt32 W, MInt32 H, MInt32 X0, MInt32 Y0, MInt32 dX,
                                           MInt32 dY, MInt32 x0, MInt32 y, MInt32 x1,
                                           MInt32 pitch, const MUInt8* plane, MUInt8* destination,
                                           MInt32 fracShift, const MRECT*) {
  chromaLine(Chroma::SemiPlanar, W, H, X0, Y0, dX, dY, x0, y, x1, pitch, plane, destination,
             fracShift);
}

void VELBRO_BlendingImageI420UV_Line_256_x(MInt32 W, MInt32 H, MInt32 X0, MInt32 Y0, MInt32 dX,
                                           MInt32 dY, MInt32 x0, MInt32 y, MInt32 x1,
                                           MInt32 pitch, const MUInt8* plane, MUInt8* destination,
                                           MInt32 fracShift, const MRECT*) {
  chromaLine(Chroma::I420, W, H, X0, Y0, dX, dY, x0, y, x1, pitch, plane, destination, fracShift);
}

void VELBRO_BlendingImageI422HUV_Line_256_x(MInt32 W, MInt32 H, MInt32 X0, MInt32 Y0, MInt32 dX,
                                            MInt32 dY, MInt32 x0, MInt32 y, MInt32 x1,
                                            MInt32 pitch, const MUInt8* plane,
                                            MUInt8* destination, MInt32 fracShift, const MRECT*) {
  chromaLine(Chroma::I422, W, H, X0, Y0, dX, dY, x0, y, x1, pitch, plane, destination, fracShift);
}

void DRV_BlendingImage422_P_UV_Line_256_x(MInt32 W, MInt32 H, MInt32 X0, MInt32 Y0, MInt32 dX,
                                          MInt32 dY, MInt32 x0, MInt32 y, MInt32 x1, MInt32 pitch,
                                          const MUInt8* plane, MUInt8* destination,
                                          MInt32 fracShift) {
  chromaLine(Chroma::P422Nearest, W, H, X0, Y0, dX, dY, x0, y, x1, pitch, plane, destination,
             fracShift);
}

MInt32 VELBRO_CropImage(const ORTL_OFFSCREEN* frame, ORTL_OFFSCREEN* strip, MInt32 left,
                        MInt32 top, MInt32 right, MInt32 bottom) {
  if (right <= left || bottom <= top) return 0;
  if (!rectFits(frame, strip, left, top, right, bottom, false)) return 0;
  const MUInt32 f = frame->format;
  // The frame's odd right edge brings its half-covered chroma column along.
  const bool oddEdge = right == frame->width && (right & 1);
  const size_t w = size_t(right - left), cw = size_t((right - left) / 2 + (oddEdge ? 1 : 0));
  const MInt32 chromaRows = (frame->height + 1) / 2;
  MInt64 chromaRow = 0;
  for (MInt32 y = top; y < bottom; ++y) {
    const MInt64 i = MInt64(y) - top;
    std::memcpy(rowPtr(strip->planes[0], strip->pitch[0], i) + left,
                rowPtr(frame->planes[0], frame->pitch[0], y) + left, w);
    if (f == 0x801 || f == 0x802) {
      if ((y & 1) == 0 && y / 2 < chromaRows) {
        std::memcpy(rowPtr(strip->planes[1], strip->pitch[1], chromaRow) + left,
                    rowPtr(frame->planes[1], frame->pitch[1], y / 2) + left, w + (oddEdge ? 1 : 0));
        ++chromaRow;
      }
    } else if (f == 0x601) {
      if ((y & 1) == 0 && y / 2 < chromaRows) {
        for (int p = 1; p <= 2; ++p)
          std::memcpy(rowPtr(strip->planes[p], strip->pitch[p], chromaRow) + left / 2,
                      rowPtr(frame->planes[p], frame->pitch[p], y / 2) + left / 2, cw);
        ++chromaRow;
      }
    } else {
      for (int p = 1; p <= 2; ++p)
        std::memcpy(rowPtr(strip->planes[p], strip->pitch[p], i) + left / 2,
                    rowPtr(frame->planes[p], frame->pitch[p], y) + left / 2, cw);
    }
  }
  return 0;
}

MInt32 VELBRO_rotateBlend_Line(const VELBRO_BLOCKOFFSET* mesh, const ORTL_OFFSCREEN* frame,
                               ORTL_OFFSCREEN* strip, MInt32 left, MInt32 top, MInt32 right,
                               MInt32 bottom) {
  if (!mesh) return VELBRO_CropImage(frame, strip, left, top, right, bottom);
  if (right <= left || bottom <= top) return 0;
  if (!rectFits(frame, strip, left, top, right, bottom, false)) return 0;
  warpRect(mesh, frame, strip, left, top, right, bottom, top, 0);
  return 0;
}

MInt32 VELBRO_RotateBlend_optimized_Whole(MInt32, const VELBRO_BLOCKOFFSET* mesh,
                                          const ORTL_OFFSCREEN* frame, ORTL_OFFSCREEN* destination,
                                          MRECT* rect) {
  if (!mesh || !rect) return 0;
  rect->left &= ~7;
  rect->top &= ~7;
  rect->right &= ~7;
  rect->bottom &= ~7;
  const MRECT r = *rect;
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  if (!rectFits(frame, destination, r.left, r.top, r.right, r.bottom, true)) return 0;
  if (destination->width != frame->width || destination->height != frame->height) return 0;
  warpRect(mesh, frame, destination, r.left, r.top, r.right, r.bottom, 0, r.top / 2);
  return 0;
}

namespace {

// The mesh at the engine's small scale, as the small warp evaluates it;
// false when the warp would not run.
bool smallScale(const VELBRO_ENGINE* engine, const VELBRO_BLOCKOFFSET* mesh, MeshScale* sc) {
  if (!engine || !mesh) return false;
  const MInt32 s = engine->lShift;
  // The small scale must be the power of two the shift names.
  if (s < 0 || s >= mesh->lMeshShift || engine->lSmallRatio != (1 << s)) return false;
  const MInt32 W = engine->lSmallWidth, H = engine->lSmallHeight;
  if (W < 1 || H < 1) return false;
  const MInt32 h = mesh->lHalfSpacing >> s;
  *sc = MeshScale{mesh->lMeshShift - s, h, h - 1, engine->lSmallRatio, 2 * s,
                  mesh->lFracShift - 2 * s, false};
  if (!meshUsable(mesh, *sc, W, H)) return false;
  sc->exact = stepsAreRounded(mesh) && ((MInt64(W) - 1 + sc->h) >> sc->m) + 1 < mesh->lGridWidth;
  return true;
}

}  // namespace

MInt32 VELBRO_RotateBlend_SmallSamples(const VELBRO_ENGINE* engine, const VELBRO_BLOCKOFFSET* mesh,
                                       VELBRO_FNSAMPLE visit, MVoid* user) {
  MeshScale sc;
  if (!visit || !smallScale(engine, mesh, &sc)) return 0;
  const MInt32 W = engine->lSmallWidth, H = engine->lSmallHeight;
  for (MInt32 y = 0; y < H; ++y)
    for (MInt32 x = 0; x < W;) {
      const Segment g = evalMesh(mesh, sc, x, y, W);
      MInt32 X = g.X0, Y = g.Y0;
      for (; x < g.end; ++x) {
        visit(user, x, y, 16 * MInt64(x) - (X >> sc.frac), 16 * MInt64(y) - (Y >> sc.frac));
        X = wadd(X, g.dX);
        Y = wadd(Y, g.dY);
      }
    }
  return 1;
}

MInt32 VELBRO_RotateBlend_optimized(const VELBRO_ENGINE* engine, const VELBRO_BLOCKOFFSET* mesh,
                                    const ORTL_OFFSCREEN* source, ORTL_OFFSCREEN* destination) {
  if (!engine || !mesh || !source || !destination) return 0;
  if (source->format != ORTL_PAF_I444 || source->height < 1) return 0;
  if (destination->format != ORTL_PAF_I444) return 0;
  MeshScale sc;
  if (!smallScale(engine, mesh, &sc)) return 0;
  const MInt32 W = engine->lSmallWidth, H = engine->lSmallHeight;
  if (source->width < W || source->height < H || destination->width < W ||
      destination->height < H)
    return 0;
  for (int p = 0; p < 3; ++p)
    if (!source->planes[p] || !destination->planes[p]) return 0;
  for (MInt32 y = 0; y < H; ++y) {
    for (MInt32 x = 0; x < W;) {
      const Segment g = evalMesh(mesh, sc, x, y, W);
      for (int p = 0; p < 3; ++p)
        VELBRO_BlendingImageGray_Line_256_x(W, H, g.X0, g.Y0, g.dX, g.dY, x, y, g.end,
                                            source->pitch[p], source->planes[p],
                                            rowPtr(destination->planes[p], destination->pitch[p], y) + x,
                                            sc.frac, &mesh->rcValid);
      x = g.end;
    }
  }
  return 0;
}
