// Integral images and the pyramid. The 16-bit integral keeps the low 16 bits
// of exact sums held in a 32-bit scratch row (rows h + 1 and h + 2 of the
// 16-bit image); the squared integral keeps the low 32 bits of sums held in a
// 64-bit scratch row in the same place of its own image, or (the _FT forms)
// adds each row to the row above in 32 bits. Box sums of up to 65535 come out
// exact from four 16-bit entries modulo 2^16.
#include <cstring>

#include "facedetect/base_sumpixels.h"

namespace {

inline MUInt8* rowAt(void* base, MInt32 step, MInt32 row) {
  return static_cast<MUInt8*>(base) + ptrdiff_t(step) * row;
}

inline MUInt64 load64(const MUInt8* p) {
  MUInt64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(MUInt8* p, MUInt64 v) { std::memcpy(p, &v, 8); }
inline MUInt32 load32(const MUInt8* p) {
  MUInt32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(MUInt8* p, MUInt32 v) { std::memcpy(p, &v, 4); }

// halve: pixels summed as pixel / 2. runningSquares: squared sums from a
// 64-bit scratch row (else from the row above, 32 bits).
template <bool halve, bool runningSquares>
void integral(const MUInt8* src, MInt32 srcStep, MUInt16* sum16, MInt32 sum16Step, MInt32* sqSum,
              MInt32 sqSumStep, MInt32 w, MInt32 h) {
  if (!src || !sum16 || w < 0 || h < 0) return;
  MUInt8* scratch = rowAt(sum16, sum16Step, h + 1);
  std::memset(sum16, 0, size_t(w + 1) * 2);
  std::memset(scratch, 0, size_t(w + 1) * 4);
  MUInt8* sqScratch = nullptr;
  if (sqSum) {
    std::memset(sqSum, 0, size_t(w + 1) * 4);
    if (runningSquares) {
      sqScratch = rowAt(sqSum, sqSumStep, h + 1);
      std::memset(sqScratch, 0, size_t(w + 1) * 8);
    }
  }
  for (MInt32 y = 0; y < h; y++) {
    const MUInt8* s = src + ptrdiff_t(srcStep) * y;
    auto* out16 = reinterpret_cast<MUInt16*>(rowAt(sum16, sum16Step, y + 1));
    out16[0] = 0;
    MUInt32 run = 0;
    for (MInt32 x = 0; x < w; x++) {
      const MUInt32 p = halve ? s[x] >> 1 : s[x];
      run += p;
      const MUInt32 v = load32(scratch + 4 * size_t(x + 1)) + run;
      store32(scratch + 4 * size_t(x + 1), v);
      out16[x + 1] = MUInt16(v);
    }
    if (!sqSum) continue;
    MUInt8* outSq = rowAt(sqSum, sqSumStep, y + 1);
    const MUInt8* aboveSq = rowAt(sqSum, sqSumStep, y);
    store32(outSq, 0);
    MUInt64 runSq = 0;
    for (MInt32 x = 0; x < w; x++) {
      const MUInt32 p = halve ? s[x] >> 1 : s[x];
      runSq += MUInt32(fpry_ry8x32fSqrTab[p]);
      if (runningSquares) {
        const MUInt64 v = load64(sqScratch + 8 * size_t(x + 1)) + runSq;
        store64(sqScratch + 8 * size_t(x + 1), v);
        store32(outSq + 4 * size_t(x + 1), MUInt32(v));
      } else {
        store32(outSq + 4 * size_t(x + 1), load32(aboveSq + 4 * size_t(x + 1)) + MUInt32(runSq));
      }
    }
  }
}

}  // namespace

void iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                                   MInt32 sum16Step, MInt32* sqSum, MInt32 sqSumStep,
                                                   MInt32 width, MInt32 height) {
  integral<false, true>(src, srcStep, sum16, sum16Step, sqSum, sqSumStep, width, height);
}

void iryIntegralImage_8u16u_32s_C1R_SPARSE_FT(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                              MInt32 sum16Step, MInt32* sqSum, MInt32 sqSumStep,
                                              MInt32 width, MInt32 height) {
  integral<false, false>(src, srcStep, sum16, sum16Step, sqSum, sqSumStep, width, height);
}

void iryIntegralImage_8u16u_32s_C1R_FT(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                       MInt32 sum16Step, MInt32* sqSum, MInt32 sqSumStep,
                                       MInt32 width, MInt32 height) {
  integral<true, false>(src, srcStep, sum16, sum16Step, sqSum, sqSumStep, width, height);
}

void iryIntegralImage_8u16u_32s_C1R_FD(const MUInt8* src, MInt32 srcStep, MUInt16* sum16,
                                       MInt32 sum16Step, MInt32* sqSum, MInt32 sqSumStep,
                                       MInt32 width, MInt32 height) {
  integral<true, true>(src, srcStep, sum16, sum16Step, sqSum, sqSumStep, width, height);
}

void fpry_ComputeimgpyramidbasedonIntegral(ImageHeader* dst, const ImageHeader* sum16, MInt32 width,
                                           MInt32 height, MInt32 level, MInt32 x0, MInt32 y0) {
  if (!dst || !sum16 || level < 1 || level > 3 || x0 < 0 || y0 < 0) return;
  const MInt32 s = 1 << level;
  const MInt32 step16 = sum16->widthStep / 2;
  const auto* base = reinterpret_cast<const MUInt16*>(sum16->imageData);
  // Only blocks inside the w x h image have their four corner entries.
  for (MInt32 y = y0; y + s <= y0 + height; y++) {
    MUInt8* out = dst->imageData + ptrdiff_t(dst->widthStep) * y;
    const MUInt16* top = base + ptrdiff_t(step16) * y;
    const MUInt16* bottom = top + ptrdiff_t(step16) * s;
    for (MInt32 x = x0; x + s <= x0 + width; x++) {
      const MInt32 v = MInt32(top[x]) + MInt32(bottom[x + s]) - MInt32(top[x + s]) - MInt32(bottom[x]);
      out[x] = MUInt8(MUInt32(v) >> (2 * level));
    }
  }
}

namespace {

// 0 when the views cannot be made or do not match; else fills the sums.
void smallIntegral(const void* srcArr, void* sumArr, void* sqArr, bool allow64) {
  MatHeader srcH, sumH, sqH;
  const MatHeader* src = fpry_ryGetMat(srcArr, &srcH, nullptr);
  MatHeader* sum = fpry_ryGetMat(sumArr, &sumH, nullptr);
  if (!src || !sum) return;
  if (fpry_MatTypeCode(src) != 0 || fpry_MatTypeCode(sum) != 3) return;
  if (sum->rows != src->rows + 1 || sum->cols != src->cols + 1) return;
  MatHeader* sq = nullptr;
  if (sqArr) {
    sq = fpry_ryGetMat(sqArr, &sqH, nullptr);
    if (!sq) return;
    const MInt32 code = fpry_MatTypeCode(sq);
    if (code == 6 && !allow64) return;
    if (code != 3 && code != 4 && code != 6) return;
    // The squared integral may be a larger image whose corner receives it.
    if (sq->rows < src->rows + 1 || sq->cols < src->cols + 1) return;
  }
  const MInt32 w = src->cols, h = src->rows;
  const MInt32 srcStep = src->step ? src->step : w;
  const MInt32 sumStep = sum->step ? sum->step : 4 * (w + 1);
  std::memset(sum->data, 0, size_t(w + 1) * 4);
  const bool wide = sq && fpry_MatTypeCode(sq) == 6;
  const MInt32 sqStep = sq ? (sq->step ? sq->step : (wide ? 8 : 4) * sq->cols) : 0;
  if (sq) std::memset(sq->data, 0, size_t(w + 1) * (wide ? 8 : 4));
  for (MInt32 y = 0; y < h; y++) {
    const MUInt8* s = src->data + ptrdiff_t(srcStep) * y;
    MUInt8* out = sum->data + ptrdiff_t(sumStep) * (y + 1);
    const MUInt8* above = out - sumStep;
    store32(out, 0);
    MUInt32 run = 0;
    for (MInt32 x = 0; x < w; x++) {
      run += s[x];
      store32(out + 4 * size_t(x + 1), load32(above + 4 * size_t(x + 1)) + run);
    }
    if (!sq) continue;
    MUInt8* outSq = sq->data + ptrdiff_t(sqStep) * (y + 1);
    const MUInt8* aboveSq = outSq - sqStep;
    MUInt64 runSq = 0;
    if (wide) {
      store64(outSq, 0);
    } else {
      store32(outSq, 0);
    }
    for (MInt32 x = 0; x < w; x++) {
      runSq += MUInt32(fpry_ry8x32fSqrTab[s[x]]);
      if (wide) {
        store64(outSq + 8 * size_t(x + 1), load64(aboveSq + 8 * size_t(x + 1)) + runSq);
      } else {
        store32(outSq + 4 * size_t(x + 1), load32(aboveSq + 4 * size_t(x + 1)) + MUInt32(runSq));
      }
    }
  }
}

}  // namespace

void fpry_ryIntegral_smallrect(const void* src, void* sum, void* sqSum) {
  smallIntegral(src, sum, sqSum, false);
}

void fpry_ryIntegral(const void* src, void* sum, void* sqSum) { smallIntegral(src, sum, sqSum, true); }

namespace {

// The continuous integral of the image at (X, Y) in 1/128 pixel, times
// 128 x 128: bilinear between the four integral entries around it, which is
// exact for an image that is constant over each pixel.
MInt64 integralAt(const MUInt8* base, MInt32 step, MInt32 w, MInt32 h, MInt64 X, MInt64 Y) {
  const MInt32 ix = MInt32(X >> 7), iy = MInt32(Y >> 7);
  const MInt64 fx = ix >= w ? 0 : X & 127, fy = iy >= h ? 0 : Y & 127;
  const MInt32 ix1 = ix >= w ? w : ix + 1, iy1 = iy >= h ? h : iy + 1;
  auto I = [&](MInt32 c, MInt32 r) { return MInt64(load32(base + ptrdiff_t(step) * r + 4 * ptrdiff_t(c))); };
  return I(ix, iy) * (128 - fx) * (128 - fy) + I(ix1, iy) * fx * (128 - fy) + I(ix, iy1) * (128 - fx) * fy +
         I(ix1, iy1) * fx * fy;
}

}  // namespace

void ryResize_area(MInt32* table, const ImageHeader* src, ImageHeader* dst, const ImageHeader* integral,
                   MInt32 sw, MInt32 sh, MInt32 dw, MInt32 dh) {
  if (!src || !dst || !integral || sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
  const double f = double(sw) / double(dw);
  if (f < 1.00001) {
    for (MInt32 y = 0; y < dh && y < sh; y++)
      std::memcpy(dst->imageData + ptrdiff_t(dst->widthStep) * y, src->imageData + ptrdiff_t(src->widthStep) * y,
                  size_t(dw < sw ? dw : sw));
    return;
  }
  const MInt64 scale = MInt64(65536.0 / (f * f) + 0.5);
  auto edge = [f](MInt32 k, MInt32 limit) {
    const MInt64 e = MInt64(double(k) * f * 128.0 + 0.5);
    return e > MInt64(limit) * 128 ? MInt64(limit) * 128 : e;
  };
  for (MInt32 x = 0; x <= dw && table; x++) table[x] = MInt32(edge(x, sw));  // column edges, 1/128 pixel
  for (MInt32 y = 0; y < dh; y++) {
    const MInt64 y0 = edge(y, sh), y1 = edge(y + 1, sh);
    MUInt8* out = dst->imageData + ptrdiff_t(dst->widthStep) * y;
    for (MInt32 x = 0; x < dw; x++) {
      const MInt64 x0 = table ? table[x] : edge(x, sw), x1 = table ? table[x + 1] : edge(x + 1, sw);
      auto F = [&](MInt64 X, MInt64 Y) { return integralAt(integral->imageData, integral->widthStep, sw, sh, X, Y); };
      const MInt64 box = (F(x1, y1) - F(x0, y1) - F(x1, y0) + F(x0, y0)) >> 14;
      const MInt64 v = (box * scale) >> 16;
      out[x] = MUInt8(v > 255 ? 255 : v < 0 ? 0 : v);
    }
  }
}
