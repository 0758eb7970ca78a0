// Scale-and-crop resampling. One member per layout and N, all generated from
// one template: the tap set T_N gives the rows and columns averaged inside
// each N x N block; chroma is read at the taps' chroma positions, each tap
// counted even when several fall on one sample. Means carry no rounding
// term; the division by 9 is (sum * 116508) >> 20, which gives one less than
// sum / 9 for multiples of 9, so a flat 255 becomes 254.
#include "engine/ImageScale.h"

#include <algorithm>
#include <cstring>

#include "engine/ImageBase.h"

namespace {

enum class Layout { P420, YPUV, YPVU, P422 };

struct Taps {
  int count;
  int t[4];
};

constexpr Taps tapsFor(int n) {
  switch (n) {
    case 2: return {2, {0, 1, 0, 0}};
    case 3: case 4: return {2, {0, 2, 0, 0}};
    case 5: case 6: return {3, {0, 2, 4, 0}};
    case 7: case 8: case 9: return {3, {0, 3, 6, 0}};
    case 10: return {3, {0, 4, 8, 0}};
    case 11: case 12: return {4, {0, 3, 6, 9}};
    default: return {4, {0, 4, 8, 12}};  // 13, 14
  }
}

template <int Count>
inline MUInt8 meanOf(MInt32 sum) {
  if constexpr (Count == 2) return MUInt8(sum >> 2);
  else if constexpr (Count == 3) return MUInt8((sum * 116508) >> 20);
  else return MUInt8(sum >> 4);
}

// The source chroma of a layout, addressed by chroma row and chroma column.
template <Layout L>
struct ChromaReader {
  const MUInt8* u;
  const MUInt8* v;
  ptrdiff_t pu, pv;
  explicit ChromaReader(const ORTL_OFFSCREEN* s) {
    if constexpr (L == Layout::P420 || L == Layout::P422) {
      u = s->planes[1];
      v = s->planes[2];
      pu = s->pitch[1];
      pv = s->pitch[2];
    } else {
      // Byte 2c of a semi-planar row is U for U-first, V for V-first.
      u = s->planes[1] + (L == Layout::YPUV ? 0 : 1);
      v = s->planes[1] + (L == Layout::YPUV ? 1 : 0);
      pu = pv = s->pitch[1];
    }
  }
  static constexpr int colStride = (L == Layout::YPUV || L == Layout::YPVU) ? 2 : 1;
  static inline MInt64 rowOf(MInt64 lumaRow) { return L == Layout::P422 ? lumaRow : lumaRow >> 1; }
  inline MInt32 U(MInt64 crow, MInt64 ccol) const { return u[crow * pu + ccol * colStride]; }
  inline MInt32 V(MInt64 crow, MInt64 ccol) const { return v[crow * pv + ccol * colStride]; }
};

struct Frame {
  MInt64 left, top, outW, outH;
};

// Output size of a member, clipped to the destination; false when the crop
// does not lie inside the source (luma and chroma) or an image lacks planes.
template <Layout L>
bool frameOf(const ORTL_OFFSCREEN* s, const ORTL_OFFSCREEN* d, const MRECT* r, MInt64 outW,
             MInt64 outH, MInt64 spanW, MInt64 spanH, Frame* f) {
  if (!s || !d || !r || !s->planes[0] || !s->planes[1] || !d->planes[0] || !d->planes[1] ||
      !d->planes[2])
    return false;
  if ((L == Layout::P420 || L == Layout::P422) && !s->planes[2]) return false;
  f->left = r->left;
  f->top = r->top;
  f->outW = std::min<MInt64>(outW, d->width);
  f->outH = std::min<MInt64>(outH, d->height);
  if (f->outW <= 0 || f->outH <= 0) return false;
  if (f->left < 0 || f->top < 0 || f->left + spanW > s->width || f->top + spanH > s->height)
    return false;
  const MInt64 lastRow = f->top + spanH - 1, lastCol = f->left + spanW - 1;
  // Chroma of an odd width or height has its half-covered last column or row.
  const MInt64 chromaCols = (MInt64(s->width) + 1) / 2, chromaRows = (MInt64(s->height) + 1) / 2;
  if ((lastCol >> 1) >= chromaCols && L != Layout::YPUV && L != Layout::YPVU) return false;
  if (L == Layout::YPUV || L == Layout::YPVU) {
    if (2 * (lastCol >> 1) + 1 >= std::max<MInt64>(s->pitch[1], 0)) return false;
  }
  if (L != Layout::P422 && (lastRow >> 1) >= chromaRows) return false;
  return true;
}

template <int N, Layout L>
void resample(const ORTL_OFFSCREEN* s, ORTL_OFFSCREEN* d, const MRECT* r) {
  if (!r) return;
  const MInt64 cw = MInt64(r->right) + 1 - r->left, ch = MInt64(r->bottom) + 1 - r->top;
  Frame f;
  if constexpr (N == 1) {
    if (!frameOf<L>(s, d, r, cw, ch, cw, ch, &f)) return;
    const ChromaReader<L> c(s);
    const MInt64 pairs = f.outW / 2;
    for (MInt64 i = 0; i < f.outH; ++i) {
      const MInt64 y = f.top + i;
      std::memcpy(d->planes[0] + i * d->pitch[0], s->planes[0] + y * s->pitch[0] + f.left,
                  size_t(f.outW));
      MUInt8* du = d->planes[1] + i * d->pitch[1];
      MUInt8* dv = d->planes[2] + i * d->pitch[2];
      const MInt64 crow = c.rowOf(y);
      for (MInt64 k = 0; k < pairs; ++k) {
        const MInt64 cc = f.left / 2 + k;
        // Column 0 has no left neighbour: it stands in for itself.
        const MInt64 cp = cc > 0 ? cc - 1 : 0;
        du[2 * k] = MUInt8(c.U(crow, cc));
        du[2 * k + 1] = MUInt8((c.U(crow, cp) + c.U(crow, cc)) >> 1);
        dv[2 * k] = MUInt8((c.V(crow, cp) + c.V(crow, cc)) >> 1);
        dv[2 * k + 1] = MUInt8(c.V(crow, cc));
      }
    }
  } else {
    constexpr Taps T = tapsFor(N);
    // The taps of the last block end at N (out - 1) + T.t[count - 1].
    const MInt64 ow = cw / N, oh = ch / N;
    if (ow <= 0 || oh <= 0) return;
    if (!frameOf<L>(s, d, r, ow, oh, N * (ow - 1) + T.t[T.count - 1] + 1,
                    N * (oh - 1) + T.t[T.count - 1] + 1, &f))
      return;
    const ChromaReader<L> c(s);
    const MUInt8* Y = s->planes[0];
    const ptrdiff_t py = s->pitch[0];
    for (MInt64 i = 0; i < f.outH; ++i) {
      MUInt8* dy = d->planes[0] + i * d->pitch[0];
      MUInt8* du = d->planes[1] + i * d->pitch[1];
      MUInt8* dv = d->planes[2] + i * d->pitch[2];
      const MInt64 y0 = f.top + N * i;
      for (MInt64 k = 0; k < f.outW; ++k) {
        const MInt64 x0 = f.left + N * k;
        MInt32 sy = 0, su = 0, sv = 0;
        for (int a = 0; a < T.count; ++a) {
          const MInt64 yy = y0 + T.t[a];
          const MUInt8* row = Y + yy * py;
          const MInt64 crow = c.rowOf(yy);
          for (int b = 0; b < T.count; ++b) {
            const MInt64 xx = x0 + T.t[b];
            sy += row[xx];
            su += c.U(crow, xx >> 1);
            sv += c.V(crow, xx >> 1);
          }
        }
        dy[k] = meanOf<T.count>(sy);
        du[k] = meanOf<T.count>(su);
        dv[k] = meanOf<T.count>(sv);
      }
    }
  }
}

using Member = void (*)(const ORTL_OFFSCREEN*, ORTL_OFFSCREEN*, const MRECT*);

// The members N = 1 to 8 of each layout.
const Member kMembersYCBCR422_P[8] = {
    ResampleImage1_YCBCR422_P, ResampleImage2_YCBCR422_P,
    ResampleImage3_YCBCR422_P, ResampleImage4_YCBCR422_P,
    ResampleImage5_YCBCR422_P, ResampleImage6_YCBCR422_P,
    ResampleImage7_YCBCR422_P, ResampleImage8_YCBCR422_P};
const Member kMembersYCBCR420_P[8] = {
    ResampleImage1_YCBCR420_P, ResampleImage2_YCBCR420_P,
    ResampleImage3_YCBCR420_P, ResampleImage4_YCBCR420_P,
    ResampleImage5_YCBCR420_P, ResampleImage6_YCBCR420_P,
    ResampleImage7_YCBCR420_P, ResampleImage8_YCBCR420_P};
const Member kMembersYCBCR420_YPUV[8] = {
    ResampleImage1_YCBCR420_YPUV, ResampleImage2_YCBCR420_YPUV,
    ResampleImage3_YCBCR420_YPUV, ResampleImage4_YCBCR420_YPUV,
    ResampleImage5_YCBCR420_YPUV, ResampleImage6_YCBCR420_YPUV,
    ResampleImage7_YCBCR420_YPUV, ResampleImage8_YCBCR420_YPUV};
const Member kMembersYCBCR420_YPVU[8] = {
    ResampleImage1_YCBCR420_YPVU, ResampleImage2_YCBCR420_YPVU,
    ResampleImage3_YCBCR420_YPVU, ResampleImage4_YCBCR420_YPVU,
    ResampleImage5_YCBCR420_YPVU, ResampleImage6_YCBCR420_YPVU,
    ResampleImage7_YCBCR420_YPVU, ResampleImage8_YCBCR420_YPVU};

}  // namespace

#define VELBRO_RESAMPLE_DEF(n, suffix, layout)                                                  \
  void ResampleImage##n##suffix(const ORTL_OFFSCREEN* s, ORTL_OFFSCREEN* d, const MRECT* r) { \
    resample<n, Layout::layout>(s, d, r);                                                       \
  }
#define VELBRO_RESAMPLE_DEF4(n)                       \
  VELBRO_RESAMPLE_DEF(n, _YCBCR420_P, P420)    \
  VELBRO_RESAMPLE_DEF(n, _YCBCR420_YPUV, YPUV) \
  VELBRO_RESAMPLE_DEF(n, _YCBCR420_YPVU, YPVU) \
  VELBRO_RESAMPLE_DEF(n, _YCBCR422_P, P422)
VELBRO_RESAMPLE_DEF4(1)
VELBRO_RESAMPLE_DEF4(2)
VELBRO_RESAMPLE_DEF4(3)
VELBRO_RESAMPLE_DEF4(4)
VELBRO_RESAMPLE_DEF4(5)
VELBRO_RESAMPLE_DEF4(6)
VELBRO_RESAMPLE_DEF4(7)
VELBRO_RESAMPLE_DEF4(8)
VELBRO_RESAMPLE_DEF(9, _YCBCR420_P, P420)
VELBRO_RESAMPLE_DEF(9, _YCBCR420_YPVU, YPVU)
VELBRO_RESAMPLE_DEF(10, _YCBCR420_P, P420)
VELBRO_RESAMPLE_DEF(10, _YCBCR420_YPVU, YPVU)
VELBRO_RESAMPLE_DEF(11, _YCBCR420_P, P420)
VELBRO_RESAMPLE_DEF(12, _YCBCR420_P, P420)
VELBRO_RESAMPLE_DEF(13, _YCBCR420_P, P420)
VELBRO_RESAMPLE_DEF(14, _YCBCR420_P, P420)
#undef VELBRO_RESAMPLE_DEF4
#undef VELBRO_RESAMPLE_DEF

// Three of every four rows and columns (offsets 0, 2, 3), chroma at the
// halved positions.
void ResampleImage_4_3_YCBCR420_P(const ORTL_OFFSCREEN* s, ORTL_OFFSCREEN* d, const MRECT* r) {
  if (!r) return;
  const MInt64 cw = MInt64(r->right) + 1 - r->left, ch = MInt64(r->bottom) + 1 - r->top;
  const MInt64 gw = cw / 4, gh = ch / 4;
  Frame f;
  if (gw <= 0 || gh <= 0 || !frameOf<Layout::P420>(s, d, r, 3 * gw, 3 * gh, 4 * gw, 4 * gh, &f))
    return;
  static constexpr int keep[3] = {0, 2, 3};
  const ChromaReader<Layout::P420> c(s);
  for (MInt64 i = 0; i < f.outH; ++i) {
    const MInt64 y = f.top + 4 * (i / 3) + keep[i % 3];
    const MUInt8* row = s->planes[0] + y * s->pitch[0];
    MUInt8* dy = d->planes[0] + i * d->pitch[0];
    MUInt8* du = d->planes[1] + i * d->pitch[1];
    MUInt8* dv = d->planes[2] + i * d->pitch[2];
    for (MInt64 k = 0; k < f.outW; ++k) {
      const MInt64 x = f.left + 4 * (k / 3) + keep[k % 3];
      dy[k] = row[x];
      du[k] = MUInt8(c.U(y >> 1, x >> 1));
      dv[k] = MUInt8(c.V(y >> 1, x >> 1));
    }
  }
}

MRESULT YEV_ScaleCropImage(MMemContext context, const ORTL_OFFSCREEN* source,
                           ORTL_OFFSCREEN* destination, const MRECT* crop, MInt32 N,
                           MInt32 allocate) {
  if (!source || !destination) return 2;
  MRECT r = crop ? *crop : MRECT{0, 0, source->width - 1, source->height - 1};
  if (N < 1) return 2;
  const MInt64 step = 2 * MInt64(N);
  const MInt64 cw = (MInt64(r.right) + 1 - r.left) / step * step;
  const MInt64 ch = (MInt64(r.bottom) + 1 - r.top) / step * step;
  if (cw <= 0 || ch <= 0) return 0;  // nothing to write
  if (r.left < 0 || r.top < 0 || r.left + cw > source->width || r.top + ch > source->height)
    return 2;
  r.right = MInt32(r.left - 1 + cw);
  r.bottom = MInt32(r.top - 1 + ch);
  // Everything that makes the call write nothing is decided before any
  // allocation, so such a call leaves the destination as it was.
  const Member* table = nullptr;
  switch (source->format) {
    case ORTL_PAF_I422H:
      table = kMembersYCBCR422_P;
      break;
    case ORTL_PAF_I420:
      table = kMembersYCBCR420_P;
      break;
    case ORTL_PAF_NV12:
      table = kMembersYCBCR420_YPUV;
      break;
    case ORTL_PAF_NV21:
      table = kMembersYCBCR420_YPVU;
      break;
    default:
      return 0;
  }
  if (N > 8) return 0;
  const MInt64 ow = cw / N, oh = ch / N;
  if (allocate) {
    const MInt64 bytes = ow * oh;
    if (bytes > MInt64(UINT32_MAX) - 64) return 4;
    *destination = ORTL_OFFSCREEN{};
    destination->format = ORTL_PAF_I444;
    destination->width = MInt32(ow);
    destination->height = MInt32(oh);
    for (int p = 0; p < 3; ++p) {
      destination->pitch[p] = MInt32(ow);
      destination->planes[p] = static_cast<MUInt8*>(MMemAlloc(context, MUInt32(bytes)));
      if (!destination->planes[p]) {
        for (int q = 0; q < p; ++q) {
          MMemFree(context, destination->planes[q]);
          destination->planes[q] = nullptr;
        }
        return 4;
      }
    }
  }
  // The destination must be a full-plane image that holds the whole output.
  if ((destination->format != ORTL_PAF_I444 && destination->format != ORTL_PAF_YV24) ||
      destination->width < ow || destination->height < oh || !destination->planes[0] ||
      !destination->planes[1] || !destination->planes[2])
    return 2;
  table[N - 1](source, destination, &r);
  return 0;
}

MRESULT VELBRO_ScaleCropImage(MMemContext context, const ORTL_OFFSCREEN* source,
                              ORTL_OFFSCREEN* smallImage, const MRECT* fullRect, MRECT* smallRect,
                              MInt32 N, MInt32 allocate) {
  if (!source || !smallImage || !fullRect || !smallRect) return 2;
  // The refresh writes into a part of the caller's small image; there is no
  // record of its own to allocate into.
  if (allocate) return 2;
  smallRect->left &= ~1;
  smallRect->top &= ~1;
  const MRECT& sr = *smallRect;
  if (sr.left < 0 || sr.top < 0 || sr.right < sr.left || sr.bottom < sr.top ||
      sr.right > smallImage->width || sr.bottom > smallImage->height)
    return 2;
  if (fullRect->left >= fullRect->right || fullRect->top >= fullRect->bottom) return 0;
  ORTL_OFFSCREEN view = *smallImage;
  view.width = sr.right - sr.left;
  view.height = sr.bottom - sr.top;
  for (int p = 0; p < 3; ++p) {
    if (!smallImage->planes[p]) return 2;
    view.planes[p] = smallImage->planes[p] + ptrdiff_t(sr.top) * smallImage->pitch[p] + sr.left;
  }
  return YEV_ScaleCropImage(context, source, &view, fullRect, N, allocate);
}
