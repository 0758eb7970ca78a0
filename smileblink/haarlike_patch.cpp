// Patch extraction: cuts a face area out of a frame, turns it upright (90-
// degree steps, or a rotated grid for the 30-degree orientations), mirrors it
// when asked, converts it to grey and resamples it into an 8-bit patch; and
// the bilinear shrink that the scans apply level by level.
//
// All steps are fixed point with truncating shifts: Q16 for the upright
// sampler, Q15 for the rotated one, Q10 for the zoom. Only plane 0 is read,
// and never outside the frame: an upright area reaching past the frame reads
// its last column or row in place of the taps beyond it.
#include <algorithm>
#include <cstring>

#include "smileblink/haarlike.h"

namespace {

// ---- grey value of a source pixel per format group ---------------------------

// One byte per sample at a fixed place within each pixel's slot.
struct PlaneByte {
  static MInt32 at(const MUInt8* row, MInt32 col) { return row[col]; }
};
struct PairFirst {
  static MInt32 at(const MUInt8* row, MInt32 col) { return row[2 * col]; }
};
struct PairSecond {
  static MInt32 at(const MUInt8* row, MInt32 col) { return row[2 * col + 1]; }
};
struct GroupsOfEight {
  static MInt32 at(const MUInt8* row, MInt32 col) { return row[16 * (col >> 3) + (col & 7)]; }
};

// Multi-channel formats: channels are interpolated one by one, then weighted.
struct Bgr24 {
  static void channels(const MUInt8* row, MInt32 col, MInt32 c[3]) {
    const MUInt8* p = row + 3 * col;
    c[0] = p[0]; c[1] = p[1]; c[2] = p[2];
  }
  static MInt32 grey(const MInt32 c[3]) { return (13938 * c[2] + 46869 * c[1] + 4730 * c[0]) >> 16; }
};
struct Bgra32 {
  static void channels(const MUInt8* row, MInt32 col, MInt32 c[3]) {
    const MUInt8* p = row + 4 * col;
    c[0] = p[0]; c[1] = p[1]; c[2] = p[2];
  }
  static MInt32 grey(const MInt32 c[3]) { return Bgr24::grey(c); }
};
template <bool kRedLow>
struct Rgb16 {
  static void channels(const MUInt8* row, MInt32 col, MInt32 c[3]) {
    MUInt16 p;
    std::memcpy(&p, row + 2 * col, 2);
    c[0] = (p & 31) << 3;
    c[1] = ((p >> 5) & 63) << 2;
    c[2] = (p >> 11) << 3;
  }
  static MInt32 grey(const MInt32 c[3]) {
    return kRedLow ? (306 * c[0] + 601 * c[1] + 117 * c[2]) >> 10
                   : (117 * c[0] + 601 * c[1] + 306 * c[2]) >> 10;
  }
};

inline MInt32 lerp16(MInt32 a, MInt32 b, MInt32 f) { return ((a << 16) + f * (b - a)) >> 16; }

struct Sampler {
  const MUInt8* plane;
  ptrdiff_t pitch;
  MInt64 farCol;  // x + w: the last column of the area
  MInt64 farRow;  // y + h
  MInt32 lastCol;  // the frame's last column and row
  MInt32 lastRow;
};

// A tap's column or row, held inside the frame.
inline MInt32 tapIn(MInt64 v, MInt32 last) { return v < 0 ? 0 : (v > last ? last : MInt32(v)); }

struct Taps {
  MInt32 c0, c1;
  const MUInt8* r0;
  const MUInt8* r1;
  MInt32 fx, fy;
  bool colEdge, rowEdge;  // on the area's far column or row
};

inline Taps tapsAt(const Sampler& s, MInt64 X, MInt64 Y) {
  const MInt64 col = X >> 16, row = Y >> 16;
  Taps t;
  t.fx = MInt32(X & 0xFFFF);
  t.fy = MInt32(Y & 0xFFFF);
  t.colEdge = col + 1 > s.farCol;
  t.rowEdge = row + 1 > s.farRow;
  t.c0 = tapIn(col, s.lastCol);
  t.c1 = tapIn(t.colEdge ? col : col + 1, s.lastCol);
  t.r0 = s.plane + s.pitch * tapIn(row, s.lastRow);
  t.r1 = s.plane + s.pitch * tapIn(t.rowEdge ? row : row + 1, s.lastRow);
  return t;
}

// Single-byte groups. kEdgeRule: the plain pixel on the far edge; without it
// (the single-plane group unmirrored) the value interpolates along the other
// axis, the zero-weight tap beyond the area being replaced by its neighbour.
template <class Px, bool kEdgeRule>
MInt32 sampleByte(const Sampler& s, MInt64 X, MInt64 Y) {
  const Taps t = tapsAt(s, X, Y);
  if (kEdgeRule && (t.colEdge || t.rowEdge)) return Px::at(t.r0, t.c0);
  const MInt32 top = lerp16(Px::at(t.r0, t.c0), Px::at(t.r0, t.c1), t.fx) & 0xFF;
  const MInt32 bottom = lerp16(Px::at(t.r1, t.c0), Px::at(t.r1, t.c1), t.fx) & 0xFF;
  return lerp16(top, bottom, t.fy);
}

template <class Px>
MInt32 sampleMulti(const Sampler& s, MInt64 X, MInt64 Y) {
  const Taps t = tapsAt(s, X, Y);
  const MInt32 fx = t.fx, fy = t.fy;
  MInt32 a[3], b[3], c[3], d[3], v[3];
  Px::channels(t.r0, t.c0, a);
  if (t.colEdge || t.rowEdge) return Px::grey(a);
  Px::channels(t.r0, t.c1, b);
  Px::channels(t.r1, t.c0, c);
  Px::channels(t.r1, t.c1, d);
  for (int k = 0; k < 3; k++) {
    const MInt32 top = lerp16(a[k], b[k], fx) & 0xFF;
    const MInt32 bottom = lerp16(c[k], d[k], fx) & 0xFF;
    v[k] = lerp16(top, bottom, fy);
  }
  return Px::grey(v);
}

struct Mapping {
  MInt64 X0, dXc, dXr, Y0, dYc, dYr;
  bool flipRows;
};

template <MInt32 (*Sample)(const Sampler&, MInt64, MInt64)>
void cutUpright(DUSKA_qryImage* dst, const Sampler& s, const Mapping& m, bool mirror) {
  const MInt32 W = dst->width, H = dst->height;
  for (MInt32 r = 0; r < H; r++) {
    MUInt8* out = dst->imageData + ptrdiff_t(dst->widthStep) * (m.flipRows ? H - 1 - r : r);
    MInt64 X = m.X0 + m.dXr * r, Y = m.Y0 + m.dYr * r;
    for (MInt32 c = 0; c < W; c++, X += m.dXc, Y += m.dYc)
      out[mirror ? W - 1 - c : c] = MUInt8(Sample(s, X, Y));
  }
}

bool singlePlane(MUInt32 f) {
  switch (f) {
    case 0x601: case 0x603: case 0x605: case 0x701: case 0x801: case 0x802: case 0x803:
      return true;
    default:
      return false;
  }
}

bool validPatch(const DUSKA_qryImage* d) {
  return d && d->imageData && d->width >= 0 && d->height >= 0 && d->widthStep >= d->width;
}

}  // namespace

MInt32 DUSKA_ryCvtSizeColor(DUSKA_qryImage* dst, MInt32 x, MInt32 y, MInt32 w, MInt32 h,
                            const ORTL_OFFSCREEN* src, MInt32 mirror, MInt32 orient) {
  if (!validPatch(dst) || !src || !src->planes[0] || orient < 1 || orient > 4) return 0;
  // The area is read inclusively: columns x .. x + w and rows y .. y + h.
  // The detectors' areas may reach past the frame (a mouth area moved to end
  // at row H, eye areas of a face clipped at the edge): taps beyond it read
  // the frame's last column or row, so every cut writes the whole patch.
  if (w < 0 || h < 0 || src->width < 1 || src->height < 1) return 0;
  const MInt32 DW = dst->width, DH = dst->height;
  if (DW == 0 || DH == 0) return 0;
  const bool turned = orient == 2 || orient == 3;
  const MInt64 sx = (MInt64(turned ? h : w) << 16) / DW;
  const MInt64 sy = (MInt64(turned ? w : h) << 16) / DH;
  Mapping m{};
  switch (orient) {
    case 1: case 4:
      m = {MInt64(x) << 16, sx, 0, MInt64(y) << 16, 0, sy, orient == 4};
      break;
    case 2:
      m = {MInt64(x) << 16, 0, sy, (MInt64(y) + h) << 16, -sx, 0, false};
      break;
    default:
      m = {(MInt64(x) + w) << 16, 0, -sy, MInt64(y) << 16, sx, 0, false};
      break;
  }
  const Sampler s{src->planes[0], src->pitch[0], MInt64(x) + w, MInt64(y) + h,
                  src->width - 1, src->height - 1};
  const bool mir = mirror != 0;
  const MUInt32 f = src->format;
  if (singlePlane(f)) {
    if (mir)
      cutUpright<sampleByte<PlaneByte, true>>(dst, s, m, true);
    else
      cutUpright<sampleByte<PlaneByte, false>>(dst, s, m, false);
    return 0;
  }
  switch (f) {
    case 0x501: case 0x502: cutUpright<sampleByte<PairFirst, true>>(dst, s, m, mir); break;
    case 0x503: case 0x504: cutUpright<sampleByte<PairSecond, true>>(dst, s, m, mir); break;
    case 0xB03: cutUpright<sampleByte<GroupsOfEight, true>>(dst, s, m, mir); break;
    case 0x201: cutUpright<sampleMulti<Bgr24>>(dst, s, m, mir); break;
    case 0x302: cutUpright<sampleMulti<Bgra32>>(dst, s, m, mir); break;
    case 0x101: cutUpright<sampleMulti<Rgb16<true>>>(dst, s, m, mir); break;
    case 0x105: cutUpright<sampleMulti<Rgb16<false>>>(dst, s, m, mir); break;
    default: break;  // not a format the detectors read: the patch is left as it was
  }
  return 0;
}

namespace {

struct TurnConstants {
  float f1, f2;
  MInt32 q1, q2;
};

// Orientations 5 to 12: cosine and sine terms of the turn (single precision)
// and their Q15 integer forms.
constexpr TurnConstants kTurns[8] = {
    {0.5f, 0.8660254f, 28378, 16384},
    {0.86602545f, 0.49999997f, 16384, 28378},
    {0.8660254f, -0.50000006f, -16383, 28378},
    {0.50000006f, -0.8660254f, -28377, 16384},
    {-0.49999997f, -0.8660254f, -28377, -16383},
    {-0.86602545f, -0.4999999f, -16383, -28377},
    {-0.86602545f, 0.4999999f, 16384, -28377},
    {-0.5000002f, 0.8660253f, 28378, -16383},
};

typedef MInt32 (*GreyAt)(const MUInt8* row, MInt32 col);

// Each neighbour of a turned sample is converted to grey before the four are
// interpolated. Every format the detectors accept is read: the single-byte
// groups as the upright cut reads them, 0x302 as 0x201 with its fourth byte
// ignored, the 16-bit formats with their Q10 weights.
MInt32 greyPlane(const MUInt8* row, MInt32 col) { return row[col]; }
MInt32 greyPair(const MUInt8* row, MInt32 col) { return row[2 * col]; }
MInt32 greyPairSecond(const MUInt8* row, MInt32 col) { return row[2 * col + 1]; }
MInt32 greyEights(const MUInt8* row, MInt32 col) { return GroupsOfEight::at(row, col); }
MInt32 bgrWeights(const MUInt8* p) { return (2365 * p[0] + 23434 * p[1] + 6969 * p[2]) >> 15; }
MInt32 greyBgr(const MUInt8* row, MInt32 col) { return bgrWeights(row + 3 * col); }
MInt32 greyBgra(const MUInt8* row, MInt32 col) { return bgrWeights(row + 4 * col); }
MInt32 greyRgb(const MUInt8* row, MInt32 col) {
  const MUInt8* p = row + 3 * col;
  return (6969 * p[0] + 23434 * p[1] + 2365 * p[2]) >> 15;
}
template <bool kRedLow>
MInt32 grey16(const MUInt8* row, MInt32 col) {
  MInt32 c[3];
  Rgb16<kRedLow>::channels(row, col, c);
  return Rgb16<kRedLow>::grey(c);
}

GreyAt rotatedReader(MUInt32 f) {
  if (singlePlane(f)) return greyPlane;
  switch (f) {
    case 0x501: case 0x502: return greyPair;
    case 0x503: case 0x504: return greyPairSecond;
    case 0xB03: return greyEights;
    case 0x201: return greyBgr;
    case 0x302: return greyBgra;
    case 0x204: return greyRgb;
    case 0x101: return grey16<true>;
    case 0x105: return grey16<false>;
    default: return nullptr;
  }
}

}  // namespace

MInt32 DUSKA_ryCvtClr_rotate_resize_crop(MMemContext ctx, DUSKA_qryImage* dst, MInt32 x0,
                                         MInt32 y0, MInt32 areaWidth, MInt32 areaHeight,
                                         const ORTL_OFFSCREEN* src, MInt32 mirror, MInt32 orient,
                                         MInt32 cx, MInt32 cy, MInt32* outA, MInt32* outB,
                                         MInt32* outX0, MInt32* outY0) {
  (void)areaHeight;  // the patch's aspect sets the sampled height
  if (orient < 5 || orient > 12) return 2;
  if (!validPatch(dst) || !src || !outA || !outB || !outX0 || !outY0) return 2;
  const TurnConstants& k = kTurns[orient - 5];
  const MInt32 DW = dst->width, DH = dst->height;
  const float scale = DW > 0 ? float(double(areaWidth) / double(DW)) : 0.0f;
  const MInt32 A = MInt32(scale * k.f2 * 32768.0f);
  const MInt32 B = MInt32(scale * k.f1 * 32768.0f);
  // The Q15 origin is a 32-bit word: past column or row 65535 it wraps, so
  // it is summed unsigned (the wrap is then defined) and read back signed.
  const MInt32 X0 = MInt32((MUInt32(cx) << 15) + MUInt32(x0 - cx) * MUInt32(k.q1) +
                           MUInt32(y0 - cy) * MUInt32(k.q2));
  const MInt32 Y0 = MInt32((MUInt32(cy) << 15) + MUInt32(cx - x0) * MUInt32(k.q2) +
                           MUInt32(y0 - cy) * MUInt32(k.q1));
  MInt32* first = nullptr;
  MInt32* last = nullptr;
  if (DH > 0) {
    first = static_cast<MInt32*>(MMemAlloc(ctx, MUInt32(DH) * 4));
    last = static_cast<MInt32*>(MMemAlloc(ctx, MUInt32(DH) * 4));
    if (!first || !last) {
      if (first) MMemFree(ctx, first);
      if (last) MMemFree(ctx, last);
      return 4;
    }
  }
  for (MInt32 r = 0; r < DH; r++)
    std::memset(dst->imageData + ptrdiff_t(dst->widthStep) * r, 255, size_t(dst->widthStep));
  const GreyAt grey = src->planes[0] ? rotatedReader(src->format) : nullptr;
  MInt32 result = grey ? 0 : 3;
  if (grey) {
    const MInt64 W1 = MInt64(src->width) - 1, H1 = MInt64(src->height) - 1;
    auto colAt = [&](MInt32 r, MInt32 c) { return MInt64(X0) + MInt64(c) * A + MInt64(r) * B; };
    auto rowAt = [&](MInt32 r, MInt32 c) { return MInt64(Y0) + MInt64(r) * A - MInt64(c) * B; };
    // Inside: both taps' right and lower neighbours exist.
    auto inside = [&](MInt32 r, MInt32 c) {
      const MInt64 col = colAt(r, c), row = rowAt(r, c);
      return col >= 0 && row >= 0 && (col >> 15) < W1 && (row >> 15) < H1;
    };
    for (MInt32 r = 0; r < DH; r++) {
      MInt32 f = 0;
      while (f < DW && !inside(r, f)) f++;
      MInt32 l = DW - 1;
      while (l >= f && !inside(r, l)) l--;
      first[r] = f;
      last[r] = l;
    }
    const MUInt8* plane = src->planes[0];
    const ptrdiff_t pitch = src->pitch[0];
    for (MInt32 r = 0; r < DH; r++) {
      MUInt8* out = dst->imageData + ptrdiff_t(dst->widthStep) * r;
      for (MInt32 c = first[r]; c <= last[r]; c++) {
        const MInt64 col = colAt(r, c), row = rowAt(r, c);
        const MInt32 ic = MInt32(col >> 15), fc = MInt32(col & 0x7FFF);
        const MInt32 ir = MInt32(row >> 15), fr = MInt32(row & 0x7FFF);
        const MInt32 gc = 32768 - fc, gr = 32768 - fr;
        const MUInt8* p0 = plane + pitch * ir;
        const MUInt8* p1 = p0 + pitch;
        const MInt32 v = (((gc * gr) >> 15) * grey(p0, ic) + ((fr * gc) >> 15) * grey(p1, ic) +
                          ((fr * fc) >> 15) * grey(p1, ic + 1) + ((fc * gr) >> 15) * grey(p0, ic + 1) +
                          16384) >> 15;
        out[mirror ? first[r] + last[r] - c : c] = MUInt8(v);
      }
    }
  }
  if (first) MMemFree(ctx, first);
  if (last) MMemFree(ctx, last);
  *outA = A;
  *outB = B;
  *outX0 = X0;
  *outY0 = Y0;
  return result;
}

void DUSKA_Zoom_bilinear(MUInt8* dst, MInt32 srcStep, MInt32 ratio, MInt32 dstStep,
                         const MUInt8* src, MInt32 dstWidth, MInt32 dstHeight, MInt32 srcWidth,
                         MInt32 srcHeight) {
  if (!dst || !src || dstHeight < 1 || dstWidth < 1 || srcWidth < 1 || srcHeight < 1) return;
  // Q10 position of the first destination pixel's centre; an enlarging
  // ratio would start before the source, so it is held at 0.
  MInt32 s0 = (ratio >> 1) - 512;
  if (s0 < 0) s0 = 0;
  // A tap of weight 0 is not read, and a tap past the source's last column
  // or row reads that edge instead: at 1:1 or when enlarging, the right and
  // lower neighbours of the last samples lie outside the source.
  const MInt32 lastCol = srcWidth - 1, lastRow = srcHeight - 1;
  for (MInt32 j = 0; j < dstHeight; j++) {
    const MInt32 sy = s0 + j * ratio;
    const MInt32 row = std::min(sy >> 10, lastRow);
    const MInt32 fy = sy & 1023;
    const MUInt8* r0 = src + ptrdiff_t(srcStep) * row;
    const MUInt8* r1 = fy != 0 && row < lastRow ? r0 + srcStep : r0;
    MUInt8* out = dst + ptrdiff_t(dstStep) * j;
    for (MInt32 i = 0; i < dstWidth; i++) {
      const MInt32 sx = s0 + i * ratio;
      const MInt32 col = std::min(sx >> 10, lastCol), fx = sx & 1023;
      const MInt32 col1 = fx != 0 && col < lastCol ? col + 1 : col;
      const MInt32 top = fx * (r0[col1] - r0[col]) + 1024 * r0[col];
      const MInt32 bottom = fy != 0 ? fx * (r1[col1] - r1[col]) + 1024 * r1[col] : top;
      out[i] = MUInt8((1024 * top + fy * (bottom - top)) >> 20);
    }
  }
}
