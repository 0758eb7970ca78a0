// Grey working image, skin mask, scan image and verification crop.
//
// Mode 1 resamples the caller's image (seven pixel layouts) into `gray` and
// marks in `skinMask` where the chroma passes the skin test; mode 0 resamples
// `gray` into the scan image (pyramid level 0). The crop is clipped so that
// it reads only source pixels, and crop pixels it cannot sample repeat the
// nearest sampled one.
#include <cstring>

#include "facedetect/YUV422.h"

namespace {

// One axis of the Q16 sampler over a line of n samples: samples i0, i1 and
// the weight of i1. Coordinates before the line give sample 0, at or past
// its last sample the last one.
struct Tap {
  MInt32 i0, i1, a;
};

// Positions are 64-bit: on an input of 32,768 pixels or more the Q16
// position of the last working pixels passes 2^31.
inline Tap tapAt(MInt64 p, MInt32 n) {
  const MInt64 i = p >> 16;
  if (i < 0 || n < 2) return {0, 0, 0};
  if (i >= n - 1) return {n - 1, n - 1, 0};
  return {MInt32(i), MInt32(i) + 1, MInt32(p & 0xFFFF)};
}

inline MInt32 blend(MInt32 s0, MInt32 s1, MInt32 a) { return (s0 * 65536 + a * (s1 - s0)) >> 16; }

inline MInt64 stepFor(float factor) { return MInt64(factor * 65536.0f + 0.5f); }
inline MInt64 startFor(MInt64 q) { return q / 2 - 32768; }

// Bilinear value of an 8-bit plane whose sample k of a row is at byte
// k * stride + offset.
inline MInt32 sample(const MUInt8* plane, MInt32 pitch, MInt32 stride, MInt32 offset, const Tap& tx,
                     const Tap& ty) {
  const MUInt8* r0 = plane + ptrdiff_t(pitch) * ty.i0;
  const MUInt8* r1 = plane + ptrdiff_t(pitch) * ty.i1;
  const MInt32 up = blend(r0[tx.i0 * stride + offset], r0[tx.i1 * stride + offset], tx.a);
  const MInt32 low = blend(r1[tx.i0 * stride + offset], r1[tx.i1 * stride + offset], tx.a);
  return blend(up, low, ty.a);
}

// The column taps are the same on every row, so they are laid once for each
// run of up to kRun columns (as byte offsets) and every row reads them.
void resamplePlane(MUInt8* dst, MInt32 dstPitch, MInt32 dw, MInt32 dh, const MUInt8* src,
                   MInt32 srcPitch, MInt32 stride, MInt32 sw, MInt32 sh, MInt64 q) {
  if (!dst || !src || sw < 1 || sh < 1) return;
  const MInt64 p0 = startFor(q);
  constexpr MInt32 kRun = 256;
  Tap tx[kRun];
  for (MInt32 x0 = 0; x0 < dw; x0 += kRun) {
    const MInt32 n = dw - x0 < kRun ? dw - x0 : kRun;
    for (MInt32 i = 0; i < n; i++) {
      tx[i] = tapAt(p0 + (x0 + i) * q, sw);
      tx[i].i0 *= stride;
      tx[i].i1 *= stride;
    }
    for (MInt32 y = 0; y < dh; y++) {
      const Tap ty = tapAt(p0 + y * q, sh);
      const MUInt8* r0 = src + ptrdiff_t(srcPitch) * ty.i0;
      const MUInt8* r1 = src + ptrdiff_t(srcPitch) * ty.i1;
      MUInt8* out = dst + ptrdiff_t(dstPitch) * y + x0;
      for (MInt32 i = 0; i < n; i++) {
        const Tap& t = tx[i];
        const MInt32 up = blend(r0[t.i0], r0[t.i1], t.a);
        const MInt32 low = blend(r1[t.i0], r1[t.i1], t.a);
        out[i] = MUInt8(blend(up, low, ty.a));
      }
    }
  }
}

inline MUInt8* maskRow(ImageHeader* mask, MInt32 j) {
  return mask->imageData + ptrdiff_t(mask->widthStep) * j;
}

// Planar and semi-planar chroma: U at byte k * stride + uOff of plane u,
// V likewise; rows at p0 + j * rowMul * q.
void maskFromChroma(ImageHeader* mask, const MUInt8* u, const MUInt8* v, MInt32 pitch, MInt32 stride,
                    MInt32 uOff, MInt32 vOff, MInt32 cw, MInt32 ch, MInt32 rowMul, MInt64 q,
                    bool setB) {
  const MInt64 p0 = startFor(q);
  for (MInt32 j = 0; j < mask->height; j++) {
    const Tap ty = tapAt(p0 + MInt64(rowMul) * j * q, ch);
    MUInt8* m = maskRow(mask, j);
    for (MInt32 i = 0; i < mask->width; i++) {
      const Tap tx = tapAt(p0 + i * q, cw);
      const MInt32 U = sample(u, pitch, stride, uOff, tx, ty);
      const MInt32 V = sample(v, pitch, stride, vOff, tx, ty);
      if (!(setB ? fpry_SkinTestB(U, V) : fpry_SkinTestA(U, V))) m[i] = 0;
    }
  }
}

// 4:2:2 planar chroma columns: the blend takes the bytes 2 floor(P) and
// 2 floor(P) + 1 of each row with weight P mod 65536, P = p0 / 2 + i q / 2.
void maskFrom603(ImageHeader* mask, const MUInt8* u, const MUInt8* v, MInt32 pitch, MInt32 cw, MInt32 ch,
                 MInt64 q) {
  const MInt64 p0 = startFor(q);
  auto at = [cw](const MUInt8* row, MInt64 k) { return row[k < cw ? k : cw - 1]; };
  for (MInt32 j = 0; j < mask->height; j++) {
    const Tap ty = tapAt(p0 + 2 * MInt64(j) * q, ch);
    MUInt8* m = maskRow(mask, j);
    for (MInt32 i = 0; i < mask->width; i++) {
      MInt64 P = (p0 >> 1) + i * (q / 2);
      if (P < 0) P = 0;
      const MInt64 k = 2 * (P >> 16);
      const MInt32 a = MInt32(P & 0xFFFF);
      auto val = [&](const MUInt8* plane) {
        const MUInt8* r0 = plane + ptrdiff_t(pitch) * ty.i0;
        const MUInt8* r1 = plane + ptrdiff_t(pitch) * ty.i1;
        return blend(blend(at(r0, k), at(r0, k + 1), a), blend(at(r1, k), at(r1, k + 1), a), ty.a);
      };
      if (!fpry_SkinTestA(val(u), val(v))) m[i] = 0;
    }
  }
}

// Packed Y0 U Y1 V: luma at even bytes; the mask at even working pixels
// from the chroma of the group holding the luma sample and the next group.
void convert501(FDEngine* e, const ORTL_OFFSCREEN* in, MInt64 q) {
  const MInt32 w = in->width, h = in->height, pitch = in->pitch[0];
  const MUInt8* src = in->planes[0];
  ImageHeader* g = e->gray;
  ImageHeader* mask = e->skinMask;
  const MInt64 p0 = startFor(q);
  const MInt32 groups = (w + 1) / 2;
  for (MInt32 y = 0; y < e->workH; y++) {
    const Tap ty = tapAt(p0 + y * q, h);
    MUInt8* out = g->imageData + ptrdiff_t(g->widthStep) * y;
    const bool maskRowHere = (y & 1) == 0 && (y >> 1) < mask->height;
    for (MInt32 x = 0; x < e->workW; x++) {
      const Tap tx = tapAt(p0 + x * q, w);
      out[x] = MUInt8(sample(src, pitch, 2, 0, tx, ty));
      if (!maskRowHere || (x & 1) || (x >> 1) >= mask->width) continue;
      const MInt32 group = tx.i0 / 2;
      const MInt32 next = group + 1 < groups ? group + 1 : group;
      const MUInt8* r0 = src + ptrdiff_t(pitch) * ty.i0;
      const MUInt8* r1 = src + ptrdiff_t(pitch) * ty.i1;
      auto chroma = [&](MInt32 off) {
        return blend(blend(r0[4 * group + off], r0[4 * next + off], tx.a),
                     blend(r1[4 * group + off], r1[4 * next + off], tx.a), ty.a);
      };
      if (!fpry_SkinTestA(chroma(1), chroma(3))) maskRow(mask, y >> 1)[x >> 1] = 0;
    }
  }
}

inline MInt32 clamp255(MInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Zooms of 2.5 and more take each working pixel as the mean of the input
// under it: the bilinear sampler reads two of every z input pixels and
// aliases, so that one photo gave different working images (and faces) at
// 1920 pixels wide and at 12 megapixels; below 2.5 its two taps cover most
// of a pixel's footprint. The footprint of sample k is [k q, (k + 1) q) in
// Q16 (its centre is the bilinear sampler's position), cut at the line's
// end; pixels it covers in part weigh what it covers.
constexpr MInt64 kAreaFrom = 5 * 32768;

struct Span {
  MInt64 a, b;  // Q16 bounds, a < b
};

inline Span spanAt(MInt64 k, MInt64 q, MInt32 n) {
  const MInt64 end = MInt64(n) << 16;
  MInt64 a = k * q, b = (k + 1) * q;
  if (b > end) b = end;
  if (a > b - 65536) a = b - 65536;
  if (a < 0) a = 0;
  return {a, b};
}

// Weight of pixel i in a span: the part of [i, i + 1) it covers, Q16.
inline MInt64 cover(const Span& s, MInt64 i) {
  const MInt64 lo = i << 16, hi = lo + 65536;
  return (s.b < hi ? s.b : hi) - (s.a > lo ? s.a : lo);
}

inline MInt32 boxMean(const MUInt8* plane, MInt32 pitch, MInt32 stride, MInt32 offset, const Span& x,
                      const Span& y) {
  MUInt64 sum = 0;
  const MInt64 c0 = x.a >> 16, c1 = (x.b + 65535) >> 16, r0 = y.a >> 16, r1 = (y.b + 65535) >> 16;
  for (MInt64 r = r0; r < r1; r++) {
    const MUInt8* row = plane + ptrdiff_t(pitch) * r + offset;
    MUInt64 line = 0;
    for (MInt64 c = c0; c < c1; c++) line += MUInt64(cover(x, c)) * row[ptrdiff_t(c) * stride];
    sum += line * MUInt64(cover(y, r)) >> 16;
  }
  const MUInt64 n = MUInt64(x.b - x.a) * MUInt64(y.b - y.a) >> 16;
  return MInt32((sum + n / 2) / n);
}

void areaPlane(MUInt8* dst, MInt32 dstPitch, MInt32 dw, MInt32 dh, const MUInt8* src, MInt32 srcPitch,
               MInt32 stride, MInt32 sw, MInt32 sh, MInt64 q) {
  if (!dst || !src || sw < 1 || sh < 1) return;
  for (MInt32 y = 0; y < dh; y++) {
    const Span sy = spanAt(y, q, sh);
    MUInt8* out = dst + ptrdiff_t(dstPitch) * y;
    for (MInt32 x = 0; x < dw; x++) out[x] = MUInt8(boxMean(src, srcPitch, stride, 0, spanAt(x, q, sw), sy));
  }
}

// The mask from chroma means: mask pixel (i, j) covers chroma columns
// [i z, (i + 1) z) and rows [j z, (j + 1) z) (4:2:0) or twice that (4:2:2).
void areaMask(ImageHeader* mask, const MUInt8* u, const MUInt8* v, MInt32 pitch, MInt32 stride, MInt32 uOff,
              MInt32 vOff, MInt32 cw, MInt32 ch, MInt32 rowMul, MInt64 q, bool setB) {
  for (MInt32 j = 0; j < mask->height; j++) {
    const Span sy = rowMul == 2 ? Span{spanAt(2 * MInt64(j), q, ch).a, spanAt(2 * MInt64(j) + 1, q, ch).b}
                                : spanAt(j, q, ch);
    MUInt8* m = maskRow(mask, j);
    for (MInt32 i = 0; i < mask->width; i++) {
      const Span sx = spanAt(i, q, cw);
      const MInt32 U = boxMean(u, pitch, stride, uOff, sx, sy), V = boxMean(v, pitch, stride, vOff, sx, sy);
      if (!(setB ? fpry_SkinTestB(U, V) : fpry_SkinTestA(U, V))) m[i] = 0;
    }
  }
}

}  // namespace

MBool fpry_SkinTestA(MInt32 u, MInt32 v) {
  return 1816 * u - 1437 * v <= 48512 && 587 * u + 1437 * v > 258047;
}

MBool fpry_SkinTestB(MInt32 u, MInt32 v) {
  return 1200 * u - 1437 * v <= 56512 && 587 * u + 1450 * v > 254071;
}

void B8G8R8ToYUV420_Bistretch(MUInt8* dst, MInt32 dstPitch, MInt32 dstWidth, MInt32 dstHeight,
                              const MUInt8* src, MInt32 srcPitch, MInt32 srcWidth, MInt32 srcHeight,
                              ImageHeader* mask, MInt32 q) {
  if (!dst || !src || srcWidth < 1 || srcHeight < 1) return;
  const MInt64 p0 = startFor(q);
  for (MInt32 y = 0; y < dstHeight; y++) {
    const Tap ty = tapAt(p0 + MInt64(y) * q, srcHeight);
    MUInt8* out = dst + ptrdiff_t(dstPitch) * y;
    const bool maskRowHere = mask && (y & 1) == 0 && (y >> 1) < mask->height;
    for (MInt32 x = 0; x < dstWidth; x++) {
      const Tap tx = tapAt(p0 + MInt64(x) * q, srcWidth);
      const MInt32 B = sample(src, srcPitch, 3, 0, tx, ty);
      const MInt32 G = sample(src, srcPitch, 3, 1, tx, ty);
      const MInt32 R = sample(src, srcPitch, 3, 2, tx, ty);
      const MInt32 Y = (117 * B + 601 * G + 306 * R) >> 10;
      out[x] = MUInt8(Y);
      if (!maskRowHere || (x & 1) || (x >> 1) >= mask->width) continue;
      const MInt32 U = clamp255(((B - Y) * 578 + 131072) >> 10);
      const MInt32 V = clamp255(((R - Y) * 730 + 131072) >> 10);
      if (!fpry_SkinTestA(U, V)) maskRow(mask, y >> 1)[x >> 1] = 0;
    }
  }
}

void ZoomFDAndToGray_YUV422(FDEngine* e, void*, MInt32 mode) {
  if (!e || !e->gray) return;
  if (mode == 0) {
    ImageHeader* scan = e->pyramid[0];
    if (!scan) return;
    resamplePlane(scan->imageData, scan->widthStep, e->scanW, e->scanH, e->gray->imageData,
                  e->gray->widthStep, 1, e->workW, e->workH, stepFor(e->curScale));
    return;
  }
  const ORTL_OFFSCREEN* in = e->input;
  ImageHeader* mask = e->skinMask;
  if (!in || !mask) return;
  const MInt64 q = stepFor(e->zoom);
  std::memset(mask->imageData, 1, size_t(mask->widthStep) * size_t(mask->height));
  const MInt32 w = in->width, h = in->height;
  ImageHeader* g = e->gray;
  switch (e->pixelFormat) {
    case 0x201:
      // The detection refuses zooms whose step does not fit 32 bits.
      B8G8R8ToYUV420_Bistretch(g->imageData, g->widthStep, e->workW, e->workH, in->planes[0],
                               in->pitch[0], w, h, mask, MInt32(q));
      return;
    case 0x501:
      convert501(e, in, q);
      return;
    case 0x601: case 0x603: case 0x801: case 0x802: case 0x803:
      break;
    default:
      return;  // not a layout the detector reads: the working image stays as it was
  }
  if (q >= kAreaFrom) {
    // Planar and semi-planar layouts at zooms of 2.5 or more: means.
    areaPlane(g->imageData, g->widthStep, e->workW, e->workH, in->planes[0], in->pitch[0], 1, w, h, q);
    const bool planar = e->pixelFormat == 0x601 || e->pixelFormat == 0x603;
    const bool rows422 = e->pixelFormat == 0x603 || e->pixelFormat == 0x803;
    const MUInt8* u = in->planes[1];
    const MUInt8* v = planar ? in->planes[2] : in->planes[1];
    const MInt32 uOff = e->pixelFormat == 0x802 ? 1 : 0, vOff = planar ? 0 : 1 - uOff;
    areaMask(mask, u, v, in->pitch[1], planar ? 1 : 2, uOff, vOff, w / 2, rows422 ? h : h / 2, rows422 ? 2 : 1, q,
             e->pixelFormat == 0x601);
    return;
  }
  resamplePlane(g->imageData, g->widthStep, e->workW, e->workH, in->planes[0], in->pitch[0], 1, w, h, q);
  switch (e->pixelFormat) {
    case 0x601:
      maskFromChroma(mask, in->planes[1], in->planes[2], in->pitch[1], 1, 0, 0, w / 2, h / 2, 1, q, true);
      break;
    case 0x603:
      maskFrom603(mask, in->planes[1], in->planes[2], in->pitch[1], w / 2, h, q);
      break;
    case 0x801:
      maskFromChroma(mask, in->planes[1], in->planes[1], in->pitch[1], 2, 0, 1, w / 2, h / 2, 1, q, false);
      break;
    case 0x802:
      maskFromChroma(mask, in->planes[1], in->planes[1], in->pitch[1], 2, 1, 0, w / 2, h / 2, 1, q, false);
      break;
    default:  // 0x803
      maskFromChroma(mask, in->planes[1], in->planes[1], in->pitch[1], 2, 0, 1, w / 2, h, 2, q, false);
      break;
  }
}

void ZoomFDYUV420Y_bilinear_rect(MUInt8* dst, MInt32 dstPitch, const MUInt8* src, MInt32 srcPitch,
                                 MInt32 S, MInt32 T, MInt32 D, MInt32 E, float zoom, MInt32 cx,
                                 MInt32 cy) {
  if (!dst || !src || S < 2 || T < 2 || D < 1 || E < 1 || !(zoom > 0.0f)) return;
  const MInt32 s = MInt32(zoom * 1024.0f);
  if (s < 1) return;
  const MInt32 ox = cx - ((D / 2) * s + 512) / 1024;
  const MInt32 oy = cy - ((E / 2) * s + 512) / 1024;
  // Crop pixel k reads source index origin + floor(p_k / 1024) and the next
  // one: it is sampled when both lie inside the line. The sampled pixels of a
  // line form one run [first, end).
  auto run = [s](MInt32 origin, MInt32 n, MInt32 count, MInt32* first, MInt32* end) {
    *first = count;
    *end = 0;
    for (MInt32 k = 0; k < count; k++) {
      const MInt32 i = origin + ((s / 2 - 512 + k * s) >> 10);
      if (i >= 0 && i + 1 <= n - 1) {
        if (*first == count) *first = k;
        *end = k + 1;
      }
    }
  };
  MInt32 x0, x1, y0, y1;
  run(ox, S, D, &x0, &x1);
  run(oy, T, E, &y0, &y1);
  if (x0 >= x1 || y0 >= y1) {
    // Nothing of the source lies under the crop: the nearest source pixels.
    for (MInt32 y = 0; y < E; y++) {
      MInt32 r = oy + ((s / 2 - 512 + y * s) >> 10);
      r = r < 0 ? 0 : r >= T ? T - 1 : r;
      for (MInt32 x = 0; x < D; x++) {
        MInt32 c = ox + ((s / 2 - 512 + x * s) >> 10);
        c = c < 0 ? 0 : c >= S ? S - 1 : c;
        dst[ptrdiff_t(dstPitch) * y + x] = src[ptrdiff_t(srcPitch) * r + c];
      }
    }
    return;
  }
  for (MInt32 y = y0; y < y1; y++) {
    const MInt32 py = s / 2 - 512 + y * s;
    const MUInt8* r0 = src + ptrdiff_t(srcPitch) * (oy + (py >> 10));
    const MUInt8* r1 = r0 + srcPitch;
    const MInt32 wy = py & 1023;
    MUInt8* out = dst + ptrdiff_t(dstPitch) * y;
    for (MInt32 x = x0; x < x1; x++) {
      const MInt32 px = s / 2 - 512 + x * s;
      const MInt32 c = ox + (px >> 10), wx = px & 1023;
      const MInt32 up = r0[c] * 1024 + wx * (r0[c + 1] - r0[c]);
      const MInt32 low = r1[c] * 1024 + wx * (r1[c + 1] - r1[c]);
      out[x] = MUInt8((up * 1024 + wy * (low - up)) >> 20);
    }
    for (MInt32 x = 0; x < x0; x++) out[x] = out[x0];
    for (MInt32 x = x1; x < D; x++) out[x] = out[x1 - 1];
  }
  for (MInt32 y = 0; y < y0; y++) std::memcpy(dst + ptrdiff_t(dstPitch) * y, dst + ptrdiff_t(dstPitch) * y0, size_t(D));
  for (MInt32 y = y1; y < E; y++)
    std::memcpy(dst + ptrdiff_t(dstPitch) * y, dst + ptrdiff_t(dstPitch) * (y1 - 1), size_t(D));
}

// Nearest-neighbour resampling in Q10: destination pixel k takes source
// pixel (512 + k x step) / 1024 in both directions. Only the destination's
// own width is written (not the width rounded up to 4).
void NNResize_fixZoomLevel(MUInt8* dst, MInt32 dstPitch, MInt32 dstWidth, MInt32 dstHeight, const MUInt8* src,
                           MInt32 srcPitch, MInt32 step) {
  if (!dst || !src || step < 0) return;
  for (MInt32 y = 0; y < dstHeight; y++) {
    const MUInt8* row = src + ptrdiff_t(srcPitch) * ((512 + MInt64(y) * step) / 1024);
    MUInt8* out = dst + ptrdiff_t(dstPitch) * y;
    for (MInt32 x = 0; x < dstWidth; x++) out[x] = row[(512 + MInt64(x) * step) / 1024];
  }
}

// Packed Y0 U Y1 V by nearest neighbour: grey from the luma bytes; on every
// other row, U and V of the group holding the sample into planes of half the
// width and half the pitch.
void ZoomFDYUV_YUV422(MUInt8* y, MUInt8* u, MUInt8* v, MInt32 srcPitch, MInt32 step, MInt32 dstPitch,
                      const MUInt8* src, MInt32 dstWidth, MInt32 dstHeight) {
  if (!y || !src || step < 0) return;
  for (MInt32 r = 0; r < dstHeight; r++) {
    const MUInt8* row = src + ptrdiff_t(srcPitch) * ((512 + MInt64(r) * step) / 1024);
    MUInt8* out = y + ptrdiff_t(dstPitch) * r;
    for (MInt32 x = 0; x < dstWidth; x++) out[x] = row[2 * ((512 + MInt64(x) * step) / 1024)];
    if ((r & 1) || !u || !v) continue;
    MUInt8* ou = u + ptrdiff_t(dstPitch / 2) * (r / 2);
    MUInt8* ov = v + ptrdiff_t(dstPitch / 2) * (r / 2);
    for (MInt32 x = 0; x < dstWidth / 2; x++) {
      const MInt64 group = (512 + MInt64(2 * x) * step) / 1024 / 2;
      ou[x] = row[4 * group + 1];
      ov[x] = row[4 * group + 3];
    }
  }
}
