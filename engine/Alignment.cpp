// Local alignment. 256 x 256 luma blocks of the reference and the frame
// (the frame block displaced by the frame's motion, or its global offset)
// are matched along the top edge and down the left and right edges by a
// coarse-to-fine search over 2-bit gradient codes, scored by counting
// differing bits, and then to a fraction of a pixel (Alignment_fit.cpp);
// the caller's anchors (the reference's faces) are measured the same way.
// Each measurement stands at its block's centre. A robust plane through them
// (bilinear in x and y, or plainer where they are few) added to the motion
// gives every node, the border ring included, its offset in 1/256 pixel: a
// hand-held camera's roll and scale make the offset an affine function of
// the position, which nodes copied past the last measured row and column, or
// whole-pixel matches taken at nodes 128 pixels from their blocks, would
// miss by pixels at the frame's far side. All scratch lives in the context's
// work buffer:
//   [0, 87381)        reference block and its halved levels
//   [87381, 174762)   frame block and its halved levels
//   [174768, 264192)  the measured blocks and the mesh fits' scratch
//   [264192, 393216)  per-level bitmaps of the matcher
//   [393216, ...)     X, Y, X step, Y step grids (grid width x height int32)
#include "engine/Alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/mem.h"

namespace {

constexpr MInt32 kBlock = VELBRODRV_BLOCK_SIZE;
constexpr MInt32 kBlockBytes = kBlock * kBlock;
constexpr MInt32 kLevelRoom = kBlockBytes + kBlockBytes / 3;  // block plus its halved copies
constexpr MInt32 kBitmapBase = 262144 + 2048;
constexpr MInt32 kBitmapRoom = VELBRODRV_WORK_PLANES - kBitmapBase;
constexpr MInt32 kLevels = 3;
constexpr MInt32 kProgressSpan = 22;
constexpr MInt32 kStopCode = 6;

struct BitTable {
  MUInt8 v[256];
  constexpr BitTable() : v() {
    for (int i = 0; i < 256; ++i) {
      int n = 0;
      for (int b = i; b != 0; b >>= 1) n += b & 1;
      v[i] = static_cast<MUInt8>(n);
    }
  }
};
constexpr BitTable GLX_Bit_Table{};

inline MInt32 Max32(MInt32 a, MInt32 b) { return a > b ? a : b; }
inline MInt32 Min32(MInt32 a, MInt32 b) { return a < b ? a : b; }

// Gradient code of an interior pixel: bit 0 above brighter than below by
// more than 2, bit 1 left brighter than right by more than 2.
inline MUInt8 GradCode(const MUInt8* p, MInt32 pitch) {
  return static_cast<MUInt8>((p[-pitch] > p[pitch] + 2 ? 1 : 0) | (p[-1] > p[1] + 2 ? 2 : 0));
}

// Codes of a tw x th window whose top-left full-resolution pixel is src;
// the window's first and last rows and columns copy their inner neighbours.
void GradWindow(const MUInt8* src, MInt32 pitch, MUInt8* out, MInt32 outPitch, MInt32 tw, MInt32 th) {
  if (tw < 3 || th < 3) {
    for (MInt32 y = 0; y < th; ++y) std::memset(out + static_cast<ptrdiff_t>(y) * outPitch, 0, static_cast<size_t>(Max32(tw, 0)));
    return;
  }
  for (MInt32 y = 1; y < th - 1; ++y) {
    const MUInt8* s = src + static_cast<ptrdiff_t>(y) * pitch;
    MUInt8* o = out + static_cast<ptrdiff_t>(y) * outPitch;
    for (MInt32 x = 1; x < tw - 1; ++x) o[x] = GradCode(s + x, pitch);
    o[0] = o[1];
    o[tw - 1] = o[tw - 2];
  }
  std::memcpy(out, out + outPitch, static_cast<size_t>(tw));
  std::memcpy(out + static_cast<ptrdiff_t>(th - 1) * outPitch, out + static_cast<ptrdiff_t>(th - 2) * outPitch, static_cast<size_t>(tw));
}

// Tile layout of a bitmap: 1 x 1 for a whole-image bitmap, 4 x 4 for a
// mosaic; the last tile of a row or column takes the remainder.
struct Tiles {
  MInt32 n;       // tiles per row and column
  MInt32 bw, bh;  // bitmap size
  MInt32 x0(MInt32 t) const { return t * (bw / n); }
  MInt32 y0(MInt32 t) const { return t * (bh / n); }
  MInt32 w(MInt32 t) const { return t == n - 1 ? bw - (n - 1) * (bw / n) : bw / n; }
  MInt32 h(MInt32 t) const { return t == n - 1 ? bh - (n - 1) * (bh / n) : bh / n; }
};

// Set bits of the tiles' interiors with margin r (texture test).
MInt64 CountInterior(const MUInt8* bmp, const Tiles& t, MInt32 r) {
  MInt64 sum = 0;
  for (MInt32 ty = 0; ty < t.n; ++ty)
    for (MInt32 tx = 0; tx < t.n; ++tx) {
      const MUInt8* tile = bmp + static_cast<ptrdiff_t>(t.y0(ty)) * t.bw + t.x0(tx);
      sum += DRV_CountNonZero_Grad(tile, t.bw, r, r, t.w(tx) - r, t.h(ty) - r, GLX_Bit_Table.v);
    }
  return sum;
}

// Score of candidate (dx, dy): differing bits over every tile's counting
// region, which depends on the coarser estimate (ox, oy) only.
MInt64 Score(const MUInt8* ref, const MUInt8* frm, MUInt8* tmp, const Tiles& t, MInt32 r, MInt32 ox,
             MInt32 oy, MInt32 dx, MInt32 dy) {
  MInt64 sum = 0;
  for (MInt32 ty = 0; ty < t.n; ++ty)
    for (MInt32 tx = 0; tx < t.n; ++tx) {
      const ptrdiff_t off = static_cast<ptrdiff_t>(t.y0(ty)) * t.bw + t.x0(tx);
      const MInt32 tw = t.w(tx), th = t.h(ty);
      DRV_XOR_Grad(ref + off, frm + off, tmp + off, tw, th, t.bw, dx, dy);
      sum += DRV_CountNonZero_Grad(tmp + off, t.bw, r + Max32(ox, 0), r + Max32(oy, 0),
                                   tw - r + Min32(ox, 0), th - r + Min32(oy, 0), GLX_Bit_Table.v);
    }
  return sum;
}

void Halve(const MUInt8* src, MInt32 w, MInt32 h, MUInt8* dst) {
  const MInt32 hw = w / 2, hh = h / 2;
  for (MInt32 y = 0; y < hh; ++y) {
    const MUInt8* a = src + static_cast<ptrdiff_t>(2 * y) * w;
    const MUInt8* b = a + w;
    MUInt8* o = dst + static_cast<ptrdiff_t>(y) * hw;
    for (MInt32 x = 0; x < hw; ++x)
      o[x] = static_cast<MUInt8>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
  }
}

// Returns whether the pair passed the texture test at this level or a
// coarser one: a pair that passed at none is no measurement.
bool MatchLevel(VELBRODRV_FOCUS* f, MUInt8* ref, MUInt8* frm, MInt32 w, MInt32 h, MInt32 level,
                MInt32* pdx, MInt32* pdy) {
  MInt32 ox = 0, oy = 0, r;
  bool coarserTextured = false;
  if (level == 0) {
    r = 2;
  } else {
    r = 1;
    if (w >= 33 && h >= 25) {
      MUInt8* rh = ref + static_cast<ptrdiff_t>(w) * h;
      MUInt8* fh = frm + static_cast<ptrdiff_t>(w) * h;
      Halve(ref, w, h, rh);
      Halve(frm, w, h, fh);
      coarserTextured = MatchLevel(f, rh, fh, w / 2, h / 2, level - 1, &ox, &oy);
      ox *= 2;
      oy *= 2;
    }
  }
  MInt32 mode = 0;
  if (level == 2) mode = 1;
  else if (level >= 3) mode = (std::abs(ox) < 9 && std::abs(oy) < 9) ? 2 : 1;
  Tiles t{mode == 0 ? 1 : 4, mode == 0 ? w : (mode == 1 ? w / 2 : w / 4),
          mode == 0 ? h : (mode == 1 ? h / 2 : h / 4)};
  const MInt64 n = static_cast<MInt64>(t.bw) * t.bh;
  *pdx = 0;
  *pdy = 0;
  if (n < 1 || f->lScratchOffset + 3 * n > kBitmapRoom) return coarserTextured;
  MUInt8* refBmp = f->pWorkBuffer + kBitmapBase + f->lScratchOffset;
  MUInt8* frmBmp = refBmp + n;
  MUInt8* tmp = frmBmp + n;
  f->lScratchOffset += static_cast<MInt32>(3 * n);
  MInt32 bw = 0, bh = 0;
  DRV_ComputeBitmaps2Interleave_Grad(ref, frm, w, h, mode, refBmp, frmBmp, &bw, &bh);
  const MInt64 cr = CountInterior(refBmp, t, r);
  const MInt64 cf = CountInterior(frmBmp, t, r);
  const bool textured = cr >= n / 8 && cr <= 2 * n - n / 8 && cf >= n / 8 && cf <= 2 * n - n / 8;
  if (textured || level >= 3) {
    MInt64 best = 8 * n;
    MInt32 bx = ox, by = oy;
    for (MInt32 j = -r; j <= r; ++j)
      for (MInt32 i = -r; i <= r; ++i) {
        const MInt64 s = Score(refBmp, frmBmp, tmp, t, r, ox, oy, ox + i, oy + j);
        if (s < best) {
          best = s;
          bx = ox + i;
          by = oy + j;
        }
      }
    if (level == 1 && (ox != 0 || oy != 0)) {
      MInt64 best9 = 8 * n;
      MInt32 rx = 0, ry = 0;
      for (MInt32 j = -1; j <= 1; ++j)
        for (MInt32 i = -1; i <= 1; ++i) {
          const MInt64 s = Score(refBmp, frmBmp, tmp, t, r, ox, oy, i, j);
          if (s < best9) {
            best9 = s;
            rx = i;
            ry = j;
          }
        }
      if (best9 < best) {
        bx = rx;
        by = ry;
      }
    }
    *pdx = bx;
    *pdy = by;
  }
  f->lScratchOffset -= static_cast<MInt32>(3 * n);
  return textured || coarserTextured;
}

// Least-squares line over values v at indices t (literal sums of the mesh
// completion: St is the sum of the indices 0..m-1).
void FitLine(const MInt32* v, const MInt32* idx, MInt32 k, MInt64 St, double* slope, double* intercept) {
  MInt64 Sv = 0;
  for (MInt32 i = 0; i < k; ++i) Sv += v[i];
  double num = 0, den = 0;
  for (MInt32 i = 0; i < k; ++i) {
    const double a = static_cast<double>(static_cast<MInt64>(k) * idx[i] - St);
    const double b = static_cast<double>(static_cast<MInt64>(k) * v[i] - Sv);
    num += a * b;
    den += a * a;
  }
  *slope = den < 1.0 ? 0.0 : num / den;
  *intercept = k < 1 ? 0.0 : (static_cast<double>(Sv) - static_cast<double>(St) * *slope) / k;
}

// Nearest integer, halves upward. Truncating v + 0.5 toward zero would move
// every negative node one pixel toward zero (a residual of -1 would become
// 0), so the mesh floors instead.
inline MInt32 RoundHalfUp(double v) {
  v = std::floor(v + 0.5);
  if (!(v > -1e9)) return -1000000000;
  if (!(v < 1e9)) return 1000000000;
  return static_cast<MInt32>(v);
}

inline MInt32 Sat32(MInt64 v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<MInt32>(v));
}

// v / 256 to the nearest integer, halves away from zero.
inline MInt32 RoundDiv256(MInt64 v) { return Sat32(v >= 0 ? (v + 128) / 256 : -((-v + 128) / 256)); }

// The measured blocks (centre, and the offset there less the motion's, in
// pixels) and the fits' scratch, in the free part of the work buffer.
constexpr MInt32 kSampleBase = 174768;
constexpr MInt32 kSampleCap = (kBitmapBase - kSampleBase) / (6 * 8 + 1);
// The fits keep samples within this many pixels of them (or three robust
// deviations when that is more).
constexpr double kFitFloor = 0.75;
constexpr double kRowLedTolerance = 20;

struct Samples {
  double* x;
  double* y;
  double* vx;
  double* vy;
  double* res;
  double* spare;
  MUInt8* keep;
  MInt32 n = 0;
  void add(double px, double py, double ex, double ey) {
    x[n] = px;
    y[n] = py;
    vx[n] = ex;
    vy[n] = ey;
    ++n;
  }
  explicit Samples(MUInt8* at) {
    double* d = reinterpret_cast<double*>(at);
    x = d;
    y = x + kSampleCap;
    vx = y + kSampleCap;
    vy = vx + kSampleCap;
    res = vy + kSampleCap;
    spare = res + kSampleCap;
    keep = reinterpret_cast<MUInt8*>(spare + kSampleCap);
  }
};

}  // namespace

void DRV_CropImageToGrayImage(const MUInt8* plane, MInt32 imageWidth, MInt32 imageHeight,
                              MInt32 pitch, MUInt8* block, MInt32 blockWidth, MInt32 blockHeight,
                              MInt32 blockPitch, MInt32 x, MInt32 y, MUInt32 format) {
  MInt32 bpp;
  switch (format) {
    case 0x601: case 0x603: case 0x604: case 0x801: case 0x802: bpp = 1; break;
    case 0x501: bpp = 2; break;
    default: return;
  }
  for (MInt32 j = 0; j < blockHeight; ++j) {
    MUInt8* o = block + static_cast<ptrdiff_t>(j) * blockPitch;
    const MInt64 sy = static_cast<MInt64>(y) + j;
    for (MInt32 i = 0; i < blockWidth; ++i) {
      const MInt64 sx = static_cast<MInt64>(x) + i;
      o[i] = (sy < 0 || sy >= imageHeight || sx < 0 || sx >= imageWidth)
                 ? 0
                 : plane[sy * pitch + sx * bpp];
    }
  }
}

void DRV_CalBinary_Grad(const MUInt8* src, MInt32 width, MInt32 height, MInt32 pitch,
                        MUInt8* bitmap) {
  GradWindow(src, pitch, bitmap, width, width, height);
}

void DRV_CalBinaryInterleave_Grad(const MUInt8* src, MInt32 width, MInt32 height, MInt32 pitch,
                                  MUInt8* bitmap, MInt32 bitmapWidth, MInt32 bitmapHeight,
                                  MInt32 quarter) {
  const Tiles t{4, bitmapWidth, bitmapHeight};
  const MInt32 qw = width / 4, qh = height / 4;
  // Windows of full detail centred in each quarter-quarter of the block.
  const MInt32 offX = quarter ? 3 * qw / 8 : qw / 4;
  const MInt32 offY = quarter ? 3 * qh / 8 : qh / 4;
  for (MInt32 ty = 0; ty < 4; ++ty)
    for (MInt32 tx = 0; tx < 4; ++tx) {
      const MInt32 wx = tx * qw + offX, wy = ty * qh + offY;
      const MInt32 tw = Min32(t.w(tx), width - wx), th = Min32(t.h(ty), height - wy);
      GradWindow(src + static_cast<ptrdiff_t>(wy) * pitch + wx, pitch,
                 bitmap + static_cast<ptrdiff_t>(t.y0(ty)) * bitmapWidth + t.x0(tx), bitmapWidth,
                 tw, th);
    }
}

void DRV_ComputeBitmaps2Interleave_Grad(const MUInt8* ref, const MUInt8* frame, MInt32 width,
                                        MInt32 height, MInt32 mode, MUInt8* refBitmap,
                                        MUInt8* frameBitmap, MInt32* bitmapWidth,
                                        MInt32* bitmapHeight) {
  if (mode == 0) {
    DRV_CalBinary_Grad(ref, width, height, width, refBitmap);
    DRV_CalBinary_Grad(frame, width, height, width, frameBitmap);
    *bitmapWidth = width;
    *bitmapHeight = height;
    return;
  }
  const MInt32 bw = mode == 1 ? width / 2 : width / 4;
  const MInt32 bh = mode == 1 ? height / 2 : height / 4;
  DRV_CalBinaryInterleave_Grad(ref, width, height, width, refBitmap, bw, bh, mode == 2);
  DRV_CalBinaryInterleave_Grad(frame, width, height, width, frameBitmap, bw, bh, mode == 2);
  *bitmapWidth = bw;
  *bitmapHeight = bh;
}

void DRV_XOR_Grad(const MUInt8* refBitmap, const MUInt8* frameBitmap, MUInt8* out, MInt32 width,
                  MInt32 height, MInt32 pitch, MInt32 dx, MInt32 dy) {
  for (MInt32 y = 0; y < height; ++y) {
    const MUInt8* r = refBitmap + static_cast<ptrdiff_t>(y) * pitch;
    MUInt8* o = out + static_cast<ptrdiff_t>(y) * pitch;
    const MInt32 sy = y - dy;
    if (sy < 0 || sy >= height) {
      std::memcpy(o, r, static_cast<size_t>(width));
      continue;
    }
    const MUInt8* f = frameBitmap + static_cast<ptrdiff_t>(sy) * pitch;
    for (MInt32 x = 0; x < width; ++x) {
      const MInt32 sx = x - dx;
      o[x] = (sx < 0 || sx >= width) ? r[x] : static_cast<MUInt8>(r[x] ^ f[sx]);
    }
  }
}

MInt32 DRV_CountNonZero_Grad(const MUInt8* bitmap, MInt32 pitch, MInt32 x0, MInt32 y0, MInt32 x1,
                             MInt32 y1, const MUInt8* bitTable) {
  MInt32 n = 0;
  for (MInt32 y = y0; y < y1; ++y) {
    const MUInt8* row = bitmap + static_cast<ptrdiff_t>(y) * pitch;
    for (MInt32 x = x0; x < x1; ++x) n += bitTable[row[x]];
  }
  return n;
}

void DRV_DownSampleAlignment2Image(VELBRODRV_FOCUS* pFocus, MUInt8* refBlock, MUInt8* frameBlock,
                                   MUInt32 /*format*/, MInt32 blockSize, MInt32 level, MInt32* pdx,
                                   MInt32* pdy) {
  MatchLevel(pFocus, refBlock, frameBlock, blockSize, blockSize, level, pdx, pdy);
}

MInt32 DRV_DownSampleAlignment2ImageTextured(VELBRODRV_FOCUS* pFocus, MUInt8* refBlock,
                                             MUInt8* frameBlock, MUInt32 /*format*/,
                                             MInt32 blockSize, MInt32 level, MInt32* pdx,
                                             MInt32* pdy) {
  return MatchLevel(pFocus, refBlock, frameBlock, blockSize, blockSize, level, pdx, pdy) ? 1 : 0;
}

MInt32 DRV_InterplateLocalOffset(MInt32* grid, MInt32 gridWidth, MInt32 gridHeight, MInt32 axis,
                                 MInt32 tolerance, double* fits) {
  const MInt32 W = gridWidth, H = gridHeight, m = H - 3;
  auto at = [&](MInt32 c, MInt32 r) -> MInt32& { return grid[static_cast<ptrdiff_t>(r) * W + c]; };
  double sl[2] = {0, 0}, ic[2] = {0, 0};
  if (m < 1 || W < 4) {
    // Too small to hold a measured column: the residuals stay zero.
    std::memset(grid, 0, sizeof(MInt32) * static_cast<size_t>(W > 0 && H > 0 ? W * H : 0));
  } else {
    const MInt32 cols[2] = {1, W - 3};
    MInt32 v[4096];
    MInt32 idx[4096];
    // Nodes holding VELBRODRV_NO_MEASURE are left out of the outlier sums and
    // the line fits; the fill below overwrites them with the lines' values.
    // A grid without such nodes takes exactly the literal sums.
    auto measured = [&](MInt32 c, MInt32 r) { return at(c, r) != VELBRODRV_NO_MEASURE; };
    for (int side = 0; side < 2; ++side) {
      const MInt32 col = cols[side];
      MInt64 S = 0;
      MInt32 mc = 0;
      for (MInt32 r = 1; r <= m; ++r) {
        if (!measured(col, r)) continue;
        S += at(col, r);
        ++mc;
      }
      if (mc == 0) {
        // No measured block: the column takes the global offset alone.
        sl[side] = 0;
        ic[side] = 0;
        continue;
      }
      const bool all = mc == m;
      // An outlier that cannot be replaced is dropped: marked like a missing block.
      auto isOk = [&](MInt32 r) { return measured(col, r); };
      auto drop = [&](MInt32 r) { at(col, r) = VELBRODRV_NO_MEASURE; };
      MInt64 D = 0;
      for (MInt32 r = 1; r <= m; ++r)
        if (isOk(r))
          D += side == 0 ? std::llabs(static_cast<MInt64>(mc) * at(col, r) - S) : std::llabs(at(col, r) - S);
      const MInt64 T = H > 3 ? 3 * D / (2 * static_cast<MInt64>(mc)) : D;
      auto dev = [&](MInt32 val) { return std::llabs(static_cast<MInt64>(mc) * val - S); };
      const bool firstOut = isOk(1) && dev(at(col, 1)) > T;
      const bool lastOut = isOk(m) && dev(at(col, m)) > T;
      for (MInt32 r = 2; r <= m - 1; ++r) {
        if (!isOk(r)) continue;
        const MInt32 val = at(col, r);
        bool replace = dev(val) > T;
        if (H == 8) replace = replace || (side == 0 ? val != 0 : std::abs(val) > 7);
        if (!replace) continue;
        // An outlier next to a missing block has nothing to be replaced by.
        if (isOk(r - 1) && isOk(r + 1)) at(col, r) = (at(col, r - 1) + at(col, r + 1) + 1) >> 1;
        else drop(r);
      }
      if (m >= 2) {
        if (firstOut) {
          if (isOk(2)) at(col, 1) = at(col, 2);
          else drop(1);
        }
        if (lastOut) {
          if (isOk(m - 1)) at(col, m) = at(col, m - 1);
          else drop(m);
        }
      }
      MInt32 rs = 2, re = m;
      if (H == 8 && isOk(2) && at(col, 2) > 7) {
        rs = 2;
        re = 5;
        for (MInt32 r = 3; r <= 5; ++r)
          if (isOk(r) && at(col, r) < 8) {
            rs = r;
            break;
          }
      }
      MInt32 k = 0;
      MInt64 usedSum = 0;
      for (MInt32 r = rs; r <= re && k < 4096; ++r) {
        if (!isOk(r)) continue;
        v[k] = at(col, r);
        idx[k] = r - 1;
        usedSum += r - 1;
        ++k;
      }
      // Fewer than two measured rows in the range: the first row counts too.
      if (!all && k < 2 && rs > 1 && isOk(1)) {
        v[k] = at(col, 1);
        idx[k] = 0;
        ++k;
      }
      const MInt64 St = all ? static_cast<MInt64>(m) * (m - 1) / 2 : usedSum;
      FitLine(v, idx, k, St, &sl[side], &ic[side]);
    }
    // Top row line over the measured columns of 1..W-3 at indices 0..W-4.
    double st = 0, it = 0;
    {
      MInt32 k = 0;
      MInt64 usedSum = 0;
      for (MInt32 c = 1; c <= W - 3 && k < 4096; ++c) {
        if (!measured(c, 1)) continue;
        v[k] = at(c, 1);
        idx[k] = c - 1;
        usedSum += c - 1;
        ++k;
      }
      FitLine(v, idx, k, usedSum, &st, &it);
      if (W <= 3) it = 0;
    }
    // The top row where it was measured, else its line.
    auto topValue = [&](MInt32 c) { return measured(c, 1) ? static_cast<double>(at(c, 1)) : it + st * (c - 1); };
    bool byColumns = true;
    if (axis == 0) {
      if (W > 4) {
        const MInt32 half = W >> 1;
        MInt64 diff = 0;
        for (MInt32 i = half - 1; i <= half + 1; ++i) {
          const double interp = (ic[0] * (W - 3 - i) + ic[1] * (i - 1)) / (W - 4);
          double d = interp - topValue(i);
          if (d < 0) d = -d;
          diff += d < 1e9 ? static_cast<MInt64>(d) : 1000000000;
        }
        byColumns = diff <= tolerance;
      } else {
        byColumns = true;  // one measured column: the row-led form would divide by zero
      }
    }
    if (byColumns) {
      for (MInt32 r = 1; r <= m; ++r) {
        const double L = ic[0] + sl[0] * (r - 1);
        const double R = ic[1] + sl[1] * (r - 1);
        if (W > 4) {
          for (MInt32 i = 0; i <= W - 4; ++i) at(1 + i, r) = RoundHalfUp((L * (W - 4 - i) + R * i) / (W - 4));
        } else {
          at(1, r) = RoundHalfUp(L);
        }
      }
    } else {
      for (MInt32 c = 0; c <= W - 4; ++c) {
        const double line = it + st * c;
        const double meas = topValue(1 + c);
        const double start = (meas - line < 6 && line - meas < 6) ? meas : line;
        const double slope = (sl[0] * (W - 4 - c) + sl[1] * c) / (W - 4);
        for (MInt32 t = 0; t < m; ++t) at(1 + c, 1 + t) = RoundHalfUp(start + slope * t);
      }
    }
    for (MInt32 r = 1; r <= m; ++r) {
      at(0, r) = at(1, r);
      at(W - 2, r) = at(W - 3, r);
      at(W - 1, r) = at(W - 3, r);
    }
    for (MInt32 c = 0; c < W; ++c) {
      at(c, 0) = at(c, 1);
      at(c, H - 2) = at(c, m);
      at(c, H - 1) = at(c, m);
    }
  }
  if (fits != nullptr) {
    fits[0] = sl[0];
    fits[1] = ic[0];
    fits[2] = sl[1];
    fits[3] = ic[1];
  }
  return 0;
}

MInt32 DRV_Translate(MMemContext ctx, const MUInt8* src, MUInt8* dst, MInt32 width, MInt32 height,
                     MInt32 pitch, MInt32 dx, MInt32 dy) {
  if (src == nullptr || dst == nullptr || width < 0 || height < 0 || pitch < width) return 2;
  const MInt64 bytes = static_cast<MInt64>(pitch) * height;
  if (bytes > 0x7FFFFFFF) return 4;
  MUInt8* copy = static_cast<MUInt8*>(MMemAlloc(ctx, static_cast<MUInt32>(bytes > 0 ? bytes : 1)));
  if (copy == nullptr) return 4;
  std::memcpy(copy, src, static_cast<size_t>(bytes));
  for (MInt32 y = 0; y < height; ++y) {
    MUInt8* o = dst + static_cast<ptrdiff_t>(y) * pitch;
    const MInt64 sy = static_cast<MInt64>(y) - dy;
    for (MInt32 x = 0; x < width; ++x) {
      const MInt64 sx = static_cast<MInt64>(x) - dx;
      o[x] = (sy < 0 || sy >= height || sx < 0 || sx >= width) ? 1 : copy[sy * pitch + sx];
    }
  }
  MMemFree(ctx, copy);
  return 0;
}

MInt32 DRV_CountNonZero(const MUInt8* bitmap, MInt32 width, MInt32 height, MInt32 dx, MInt32 dy,
                        const MUInt8* /*bitTable*/) {
  if (bitmap == nullptr || width < 1 || height < 1) return 0;
  const MInt64 rowBytes = (static_cast<MInt64>(width) + 7) / 8;
  const MInt64 x0 = dx > 0 ? dx : 0, x1 = dx < 0 ? static_cast<MInt64>(width) + dx : width;
  const MInt64 y0 = dy > 0 ? dy : 0, y1 = dy < 0 ? static_cast<MInt64>(height) + dy : height;
  MInt32 n = 0;
  for (MInt64 y = y0; y < y1; ++y)
    for (MInt64 x = x0; x < x1; ++x) n += (bitmap[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
  return n;
}

MInt32 VELBRODRV_FOCUS_Init(MMemContext ctx, VELBRODRV_FOCUS** ppFocus, MInt32 width,
                            MInt32 height) {
  if (ppFocus == nullptr || width < 1 || height < 1) return 2;
  VELBRODRV_FOCUS* f = static_cast<VELBRODRV_FOCUS*>(MMemAlloc(ctx, sizeof(VELBRODRV_FOCUS)));
  if (f == nullptr) return 4;
  std::memset(f, 0, sizeof(*f));
  f->pBitTable = GLX_Bit_Table.v;
  f->lGridWidth = (width + kBlock - 1) / kBlock + 2;
  f->lGridHeight = (height + kBlock - 1) / kBlock + 2;
  f->lBlockSize = kBlock;
  f->lHalfSpacing = 128;
  f->lNodeMask = 127;
  f->lMeshShift = 8;
  f->lFracShift = 12;
  f->bHalving = 0;
  f->bGradient = 1;
  f->lLevels = kLevels;
  *ppFocus = f;
  const MInt64 bytes = static_cast<MInt64>(f->lGridWidth) * f->lGridHeight * 16 + VELBRODRV_WORK_PLANES;
  if (bytes > 0x7FFFFFFF) return 4;
  f->pWorkBuffer = static_cast<MUInt8*>(MMemAlloc(ctx, static_cast<MUInt32>(bytes)));
  if (f->pWorkBuffer == nullptr) return 4;
  return 0;
}

MInt32 VELBRODRV_FOCUS_Uninit(MMemContext ctx, VELBRODRV_FOCUS* pFocus) {
  if (pFocus == nullptr) return 0;
  if (pFocus->pWorkBuffer != nullptr) MMemFree(ctx, pFocus->pWorkBuffer);
  MMemFree(ctx, pFocus);
  return 0;
}

MInt32 VELBRO_GetEdgeOffset(MMemContext /*ctx*/, VELBRODRV_FOCUS* f, const ORTL_OFFSCREEN* pRef,
                            const ORTL_OFFSCREEN* pFrame, MRECT* prcValid, MInt32 bReport,
                            VELBRO_FNPROGRESS fnProgress, MVoid* pUserData) {
  if (f == nullptr) return 2;
  if (f->pWorkBuffer == nullptr) return 4;
  if (pRef == nullptr || pFrame == nullptr || pRef->planes[0] == nullptr || pFrame->planes[0] == nullptr)
    return 2;
  const MInt32 W = pRef->width, H = pRef->height;
  const MInt32 bpp = pRef->format == 0x501 ? 2 : 1;
  if (W < 1 || H < 1 || pFrame->width != W || pFrame->height != H || pFrame->format != pRef->format ||
      pRef->pitch[0] < static_cast<MInt64>(W) * bpp || pFrame->pitch[0] < static_cast<MInt64>(W) * bpp)
    return 2;
  const MInt32 nbx = (W + kBlock - 1) / kBlock, nby = (H + kBlock - 1) / kBlock;
  const MInt32 gw = f->lGridWidth, gh = f->lGridHeight;
  if (gw != nbx + 2 || gh != nby + 2) return 2;  // the context was made for another frame size
  const MInt32 gx = f->lGlobalX[1], gy = f->lGlobalY[1];
  const MInt64 ax = std::llabs(static_cast<MInt64>(gx)), ay = std::llabs(static_cast<MInt64>(gy));
  const size_t nodes = static_cast<size_t>(gw) * gh;
  MInt32* X = reinterpret_cast<MInt32*>(f->pWorkBuffer + VELBRODRV_WORK_PLANES);
  MInt32* Y = X + nodes;
  MInt32* XS = Y + nodes;
  MInt32* YS = XS + nodes;
  std::memset(X, 0, 4 * nodes * 4);
  MUInt8* refBlk = f->pWorkBuffer;
  MUInt8* frmBlk = f->pWorkBuffer + kLevelRoom;
  f->lScratchOffset = 0;
  // The frame's motion where the caller gave one, else the global offset.
  double motion[6] = {double(gx), 0, 0, double(gy), 0, 0};
  if (f->bMotion) {
    bool finite = true;
    for (const double v : f->motion) finite = finite && std::fabs(v) < 1e6;
    if (finite)
      for (int i = 0; i < 6; ++i) motion[i] = f->motion[i];
  }
  Samples smp(f->pWorkBuffer + kSampleBase);

  const MInt32 base = f->lProgressStep;
  const MInt32 total = (nbx - 1) + 2 * (nby - 1);
  MInt32 done = 0;
  bool stopped = false;
  auto clampCoord = [](MInt64 v) { return static_cast<MInt32>(v < -(1LL << 30) ? -(1LL << 30) : (v > (1LL << 30) ? (1LL << 30) : v)); };
  auto measure = [&](MInt64 xr, MInt64 yr) {
    std::memset(refBlk, 0, kBlockBytes);
    std::memset(frmBlk, 0, kBlockBytes);
    // The frame block goes where the motion puts the block's centre, to the
    // nearest pixel; the matcher finds what is left of the offset.
    const double cx = double(xr) + kBlock / 2, cy = double(yr) + kBlock / 2;
    const double px = motion[0] + motion[1] * cx + motion[2] * cy;
    const double py = motion[3] + motion[4] * cx + motion[5] * cy;
    const MInt32 bx = RoundHalfUp(px), by = RoundHalfUp(py);
    DRV_CropImageToGrayImage(pRef->planes[0], W, H, pRef->pitch[0], refBlk, kBlock, kBlock, kBlock,
                             clampCoord(xr), clampCoord(yr), pRef->format);
    DRV_CropImageToGrayImage(pFrame->planes[0], W, H, pFrame->pitch[0], frmBlk, kBlock, kBlock, kBlock,
                             clampCoord(xr - bx), clampCoord(yr - by), pRef->format);
    MInt32 dx = 0, dy = 0;
    // A pair without texture at any level is no measurement: the mesh comes
    // from the other blocks.
    const bool textured = DRV_DownSampleAlignment2ImageTextured(f, refBlk, frmBlk, pRef->format, kBlock,
                                                                kLevels, &dx, &dy) != 0;
    if (textured && smp.n < kSampleCap) {
      double ox = double(bx) + dx, oy = double(by) + dy, sx = 0, sy = 0;
      // To a fraction of a pixel where the block's texture allows.
      if (DRV_RefineBlockOffset(pRef, pFrame, clampCoord(xr), clampCoord(yr), kBlock, kBlock, motion, ox, oy, 0,
                                &sx, &sy)) {
        ox += sx;
        oy += sy;
      }
      smp.add(cx, cy, ox - px, oy - py);
    }
    ++done;
    if (bReport) {
      const MInt32 step = base + kProgressSpan * done / total;
      f->lProgressStep = step;
      if (fnProgress != nullptr && fnProgress(step, pUserData) == kStopCode) stopped = true;
    }
  };
  for (MInt32 i = 0; i <= nbx - 2 && !stopped; ++i) measure(ax + 256LL * i, ay);
  const MInt32 topCount = smp.n;
  auto sideRow = [&](MInt32 j) -> MInt64 {
    MInt64 yr = ay + 256LL * j;
    if (j == nby - 2) {
      const MInt64 lim = static_cast<MInt64>(H) - 256 - ay;
      if (lim < yr) yr = lim;
    }
    return yr;
  };
  for (MInt32 j = 0; j <= nby - 2 && !stopped; ++j) measure(ax, sideRow(j));
  for (MInt32 j = 0; j <= nby - 2 && !stopped; ++j) measure(static_cast<MInt64>(W) - 256 - ax, sideRow(j));
  const MInt32 sideEnd = smp.n;
  // The anchors (the reference's faces): a block of the matcher's size on
  // the rectangle's centre finds the offset to the nearest pixel, the
  // rectangle grown by 30 % refines it, with what the frame changed there
  // weighed down.
  for (MInt32 a = 0; a < f->lAnchorCount && a < VELBRODRV_MAX_ANCHORS && !stopped && smp.n < kSampleCap; ++a) {
    const MRECT& r = f->anchors[a];
    const MInt64 rw = MInt64(r.right) - r.left, rh = MInt64(r.bottom) - r.top;
    if (rw < 8 || rh < 8) continue;
    const MInt64 l = std::max<MInt64>(0, r.left - 3 * rw / 10), t = std::max<MInt64>(0, r.top - 3 * rh / 10);
    const MInt64 rr = std::min<MInt64>(W, r.right + 3 * rw / 10), b = std::min<MInt64>(H, r.bottom + 3 * rh / 10);
    if (rr - l < 8 || b - t < 8) continue;
    const double cx = 0.5 * double(l + rr), cy = 0.5 * double(t + b);
    const double px = motion[0] + motion[1] * cx + motion[2] * cy;
    const double py = motion[3] + motion[4] * cx + motion[5] * cy;
    const MInt32 bx = RoundHalfUp(px), by = RoundHalfUp(py);
    const MInt64 xr = MInt64(std::floor(cx)) - kBlock / 2, yr = MInt64(std::floor(cy)) - kBlock / 2;
    std::memset(refBlk, 0, kBlockBytes);
    std::memset(frmBlk, 0, kBlockBytes);
    DRV_CropImageToGrayImage(pRef->planes[0], W, H, pRef->pitch[0], refBlk, kBlock, kBlock, kBlock,
                             clampCoord(xr), clampCoord(yr), pRef->format);
    DRV_CropImageToGrayImage(pFrame->planes[0], W, H, pFrame->pitch[0], frmBlk, kBlock, kBlock, kBlock,
                             clampCoord(xr - bx), clampCoord(yr - by), pRef->format);
    MInt32 dx = 0, dy = 0;
    if (!DRV_DownSampleAlignment2ImageTextured(f, refBlk, frmBlk, pRef->format, kBlock, kLevels, &dx, &dy))
      dx = dy = 0;
    double ox = double(bx) + dx, oy = double(by) + dy, sx = 0, sy = 0;
    if (!DRV_RefineBlockOffset(pRef, pFrame, MInt32(l), MInt32(t), MInt32(rr - l), MInt32(b - t), motion, ox, oy,
                               1, &sx, &sy))
      continue;
    smp.add(cx, cy, ox + sx - px, oy + sy - py);
  }

  // The offset at every node: the motion and the fit of what the blocks add
  // to it. A stop leaves the mesh of the global offset alone, never a partly
  // measured one that the warp would read.
  if (!stopped) {
    const double scale = 0.5 * (W > H ? W : H), cx = 0.5 * W, cy = 0.5 * H;
    double cX[4], cY[4];
    DRV_RobustFit(smp.x, smp.y, smp.vx, smp.n, cx, cy, scale, 4, kFitFloor, cX, smp.res, smp.spare, smp.keep);
    DRV_RobustFit(smp.x, smp.y, smp.vy, smp.n, cx, cy, scale, 4, kFitFloor, cY, smp.res, smp.spare, smp.keep);
    auto plane = [&](const double* c, double x, double y) {
      const double u = (x - cx) / scale, w = (y - cy) / scale;
      return c[0] + c[1] * u + c[2] * w + c[3] * u * w;
    };
    // The samples hold what the measurement adds to the motion; the nodes
    // are the motion and that.
    auto moved = [&](const double* m, double x, double y) { return m[0] + m[1] * x + m[2] * y; };
    // The X offset may vary along the top row in a way the two columns do
    // not tell (a turn of the camera about its vertical axis): where the
    // measured top row departs from the fit in the middle of the frame, the
    // nodes follow the top row and take the fit's change down the columns.
    double cT[4] = {0, 0, 0, 0}, cC[4] = {0, 0, 0, 0};
    bool rowLed = false;
    const MInt32 sideCount = sideEnd - topCount;
    if (gw > 4 && topCount > 0 && sideCount > 0) {
      DRV_RobustFit(smp.x + topCount, smp.y + topCount, smp.vx + topCount, sideCount, cx, cy, scale, 4,
                    kFitFloor, cC, smp.res, smp.spare, smp.keep);
      DRV_RobustFit(smp.x, smp.y, smp.vx, topCount, cx, cy, scale, 2, kFitFloor, cT, smp.res, smp.spare,
                    smp.keep);
      double diff = 0;
      const MInt32 half = gw >> 1;
      for (MInt32 i = 0; i < topCount; ++i) {
        const MInt32 c = 1 + static_cast<MInt32>((smp.x[i] - double(ax) - kBlock / 2) / kBlock + 0.5);
        if (c >= half - 1 && c <= half + 1) diff += std::trunc(std::fabs(smp.vx[i] - plane(cC, smp.x[i], smp.y[i])));
      }
      rowLed = diff > kRowLedTolerance;
    }
    const double yTop = double(ay) + kBlock / 2;
    for (MInt32 r = 0; r < gh; ++r)
      for (MInt32 c = 0; c < gw; ++c) {
        const double x = 256.0 * c - 128, y = 256.0 * r - 128;
        double rx = plane(cX, x, y);
        if (rowLed) {
          // The top row's measurement where it lies near its line, else the line.
          double start = plane(cT, x, yTop);
          for (MInt32 i = 0; i < topCount; ++i) {
            const double line = plane(cT, smp.x[i], yTop);
            if (std::fabs(smp.x[i] - (x + double(ax))) < 0.5 && std::fabs(smp.vx[i] - line) < 6)
              start = smp.vx[i] + (plane(cT, x, yTop) - line);
          }
          rx = start + (plane(cC, x, y) - plane(cC, x, yTop));
        }
        const double vx = moved(motion, x, y) + rx, vy = moved(motion + 3, x, y) + plane(cY, x, y);
        X[static_cast<size_t>(r) * gw + c] = Sat32(std::llround(256.0 * std::fmax(-1e6, std::fmin(1e6, vx))));
        Y[static_cast<size_t>(r) * gw + c] = Sat32(std::llround(256.0 * std::fmax(-1e6, std::fmin(1e6, vy))));
      }
  } else {
    for (size_t i = 0; i < nodes; ++i) {
      X[i] = static_cast<MInt32>(static_cast<MUInt32>(gx) << 8);
      Y[i] = static_cast<MInt32>(static_cast<MUInt32>(gy) << 8);
    }
  }

  f->pX[1] = X;
  f->pY[1] = Y;
  f->pXStep[1] = XS;
  f->pYStep[1] = YS;
  // Valid rectangle from the nodes' whole offsets, outward to whole pixels.
  MInt64 maxX = 0, minX = 0, maxY = 0, minY = 0;
  for (size_t i = 0; i < nodes; ++i) {
    const MInt64 hx = (static_cast<MInt64>(X[i]) + 255) >> 8, lx = static_cast<MInt64>(X[i]) >> 8;
    const MInt64 hy = (static_cast<MInt64>(Y[i]) + 255) >> 8, ly = static_cast<MInt64>(Y[i]) >> 8;
    if (hx > maxX) maxX = hx;
    if (lx < minX) minX = lx;
    if (hy > maxY) maxY = hy;
    if (ly < minY) minY = ly;
  }
  if (prcValid != nullptr) {
    prcValid->left = Sat32((maxX + 3) & ~3LL);
    prcValid->top = Sat32((maxY + 3) & ~3LL);
    prcValid->right = Sat32((W + minX) & ~3LL);
    prcValid->bottom = Sat32((H + minY) & ~3LL);
  }
  // Steps: the change to the next node of the row in 1/256 pixel per pixel,
  // to the nearest unit (whole-pixel nodes give it exactly).
  for (MInt32 r = 0; r < gh; ++r)
    for (MInt32 c = 0; c + 1 < gw; ++c) {
      const size_t i = static_cast<size_t>(r) * gw + c;
      XS[i] = RoundDiv256(static_cast<MInt64>(X[i + 1]) - X[i]);
      YS[i] = RoundDiv256(static_cast<MInt64>(Y[i + 1]) - Y[i]);
    }
  if (bReport) {
    f->lProgressStep = base + kProgressSpan;
    // After a stop the callback has had its answer; the final step is only recorded.
    if (!stopped && fnProgress != nullptr) fnProgress(f->lProgressStep, pUserData);
  }
  return stopped ? kStopCode : 0;
}
