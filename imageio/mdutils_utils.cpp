// Zoom and fit size helpers: a size or a rectangle times a zoom factor, and
// an image size fitted inside a box or over it with its aspect ratio kept.
// The fit works in 10-bit fixed point (ratio = side << 10 / box side) in 64
// bits; sizes it cannot divide by (a box side below 1, a ratio of 0, an
// empty image) are left as they are with ratio 1.0.
#include <cmath>

#include "imageio/mdutils.h"

namespace {

// value + 0.5 truncated toward zero, held inside [lo, hi] (NaN gives lo), so
// that no conversion of an out-of-range double is ever made.
inline double roundIn(double v, double lo, double hi) {
  v = std::trunc(v + 0.5);
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}

inline void setRatio(double* ratio, double v) {
  if (ratio) *ratio = v;
}

}  // namespace

MInt32 MdUtilsCalcZoomSize(MUInt32* width, MUInt32* height, double zoom) {
  if (!width || !height) return 0;
  *width = MUInt32(roundIn(double(*width) * zoom, 1.0, 4294967295.0));
  *height = MUInt32(roundIn(double(*height) * zoom, 1.0, 4294967295.0));
  return MInt32(*height);
}

MInt32 MdUtilsCalcZoomRegion(__tag_rect* rect, double zoom) {
  if (!rect) return 0;
  MInt32* v[4] = {&rect->left, &rect->top, &rect->right, &rect->bottom};
  for (MInt32* p : v) *p = MInt32(roundIn(double(*p) * zoom, -2147483648.0, 2147483647.0));
  return rect->bottom;
}

void _CalcFitImageSize(MInt32 boxWidth, MInt32 boxHeight, MUInt32* width, MUInt32* height,
                       double* ratio, MInt32 mode) {
  if (!width || !height) return;
  const MUInt64 w = *width, h = *height;
  setRatio(ratio, 1.0);
  if (boxWidth < 1 || boxHeight < 1 || w == 0 || h == 0) return;
  if (MUInt64(boxWidth) >= w && MUInt64(boxHeight) >= h) return;
  const MUInt64 rx = (w << 10) / MUInt64(boxWidth);
  const MUInt64 ry = (h << 10) / MUInt64(boxHeight);
  const bool widthLimited = mode == 1 ? rx > ry : rx < ry;
  const MUInt64 divisor = widthLimited ? rx : ry;
  if (divisor == 0) return;
  auto side = [divisor](MUInt64 v) -> MUInt32 {
    const MUInt64 s = (v << 10) / divisor;
    return s == 0 ? 1 : s > 0xFFFFFFFFu ? 0xFFFFFFFFu : MUInt32(s);
  };
  if (widthLimited) {
    *width = MUInt32(boxWidth);
    *height = side(h);
    setRatio(ratio, double(*height) / double(h));
  } else {
    *height = MUInt32(boxHeight);
    *width = side(w);
    setRatio(ratio, double(*width) / double(w));
  }
}

void MdUtilsCalcFitinSize(MInt32 boxWidth, MInt32 boxHeight, MUInt32* width, MUInt32* height,
                          double* ratio) {
  _CalcFitImageSize(boxWidth, boxHeight, width, height, ratio, 1);
}

void MdUtilsCalcFitoutSize(MInt32 boxWidth, MInt32 boxHeight, MUInt32* width, MUInt32* height,
                           double* ratio) {
  _CalcFitImageSize(boxWidth, boxHeight, width, height, ratio, 0);
}
