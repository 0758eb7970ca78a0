// Pixel descriptors, per-side numbers, colour matrices, picture adjustment
// and rectangle helpers of the post-processor. A colour id is decoded once,
// at creation, into a descriptor and then into the per-side numbers every
// converter works with; ids the converters cannot carry are refused here (3).
#include <cstdlib>

#include "postprocess/pp_internal.h"

namespace {

// Bits 12 and 13 of a YUV or grey id choose the matrix: 0x50002811 has 2 there and gives BT709
// studio. The callers keep the result in the descriptor's depth field.
MUInt32 matrixFromBits(MUInt32 id) {
  switch ((id >> 12) & 3) {
    case 0: return MPP_BT601_STUDIO;
    case 1: return MPP_BT601_FULL;
    case 2: return MPP_BT709_STUDIO;
    default: return MPP_BT709_FULL;
  }
}

// Packed RGB, classes 1 (colour in the low bits) and 3 (colour in the high
// bits, spare bits at the bottom).
MInt32 mapRgb(MPP_PIXELDESC* d, MUInt32 id, bool high) {
  MUInt32 bits;
  // Bits 24 to 27 code the pixel size; sizes other than these three are refused.
  switch ((id >> 24) & 0xF) {
    case 5: bits = 16; break;
    case 6: bits = 24; break;
    case 7: bits = 32; break;
    default: return MPP_ERR_UNSUPPORTED;
  }
  // Each low nibble holds a channel width less one: 0x454 means 5, 6 and 5 bits, 16 in all.
  const MUInt32 r = ((id >> 8) & 0xF) + 1, g = ((id >> 4) & 0xF) + 1, b = (id & 0xF) + 1;
  // Masks, shifts and clamp tables all hold 8-bit channels, and the three
  // channels must fit the pixel.
  if (r > 8 || g > 8 || b > 8 || r + g + b > bits) return MPP_ERR_UNSUPPORTED;
  // In the high form the spare bits come first: 8+8+8 in a 32-bit pixel puts the lowest channel at
  // bit 8.
  const MUInt32 base = high ? bits - (r + g + b) : 0;
  auto mask = [](MUInt32 width, MUInt32 pos) { return ((1u << width) - 1) << pos; };
  MUInt32 mr, mg, mb;
  // For RGB ids bit 12 is the channel order, not part of a matrix number. With widths 5, 6, 5 and
  // blue lowest the masks are 0x1F, 0x7E0 and 0xF800.
  if (id & 0x1000) {  // red lowest
    mr = mask(r, base);
    mg = mask(g, base + r);
    mb = mask(b, base + r + g);
  } else {  // blue lowest
    mb = mask(b, base);
    mg = mask(g, base + b);
    mr = mask(r, base + b + g);
  }
  d->code = MPP_CODE_RGB;
  d->depth = bits;
  // For RGB the sub fields carry the channel masks, blue first; for YUV the same fields carry
  // horizontal divisors, so the code must be checked before reading them.
  d->sub[0] = mb;
  d->sub[1] = mg;
  d->sub[2] = mr;
  return MPP_OK;
}

// Looks the id up without its matrix bits; an id the table lacks can still pass as general planar,
// with its divisors taken from the id itself.
MInt32 mapYuv(MPP_PIXELDESC* d, MUInt32 id) {
  const MUInt32 bare = id & ~0x3000u;
  if (bare & 0x0FFFC000u) return MPP_ERR_UNSUPPORTED;
  static const struct { MUInt32 id, code; } kTable[] = {
      {0x50000000, 576},  {0x50000200, 577},  {0x50000400, 578},  {0x50000600, 579},
      {0x50000010, 513},  {0x50000210, 512},  {0x50000410, 514},  {0x50000610, 515},
      {0x50000110, 529},  {0x50000310, 528},  {0x50000510, 530},  {0x50000710, 531},
      {0x50000811, 1025}, {0x50000801, 1026}, {0x50000810, 1027}, {0x50000800, 1028},
      {0x50000a11, 769},  {0x50000a01, 770},  {0x50000a10, 771},  {0x50000a00, 772},
  };
  MUInt32 code = 0;
  for (const auto& row : kTable)
    if (row.id == bare) code = row.code;
  if (!code) {
    // Planar ids with divisors outside the table end here: 0x50000830 is accepted with h = 4 and v
    // = 1.
    if ((bare & 0x800) && !(bare & 0x500))
      code = (bare & 0x200) ? MPP_CODE_PLANAR_SWAPPED : MPP_CODE_PLANAR;
    else
      return MPP_ERR_UNSUPPORTED;
  }
  d->code = code;
  d->depth = matrixFromBits(id);
  // The nibbles hold the divisors less one, horizontal above vertical: 0x11 at the end of an id
  // means 2 and 2.
  const MUInt32 h = ((id >> 4) & 0xF) + 1, v = (id & 0xF) + 1;
  d->sub[0] = 1;
  d->sub[1] = d->sub[2] = h;
  d->vsub[0] = 1;
  d->vsub[1] = d->vsub[2] = v;
  return MPP_OK;
}

// Here the code is the id itself less the matrix bits, and the divisors follow from the case
// instead of being read from nibbles.
MInt32 mapSemiPlanar(MPP_PIXELDESC* d, MUInt32 id) {
  const MUInt32 bare = id & ~0x3000u;
  MUInt32 h = 1, v = 1;
  switch (bare) {
    case MPP_CODE_NV21:
    case MPP_CODE_NV12: h = 2; v = 2; break;
    case MPP_CODE_NV_422A:
    case MPP_CODE_NV_422B: h = 2; break;
    case MPP_CODE_YYUV:
    case MPP_CODE_YUVX: break;
    default: return MPP_ERR_UNSUPPORTED;
  }
  d->code = bare;
  d->depth = matrixFromBits(id);
  d->sub[0] = 1;
  d->sub[1] = d->sub[2] = h;
  d->vsub[0] = 1;
  d->vsub[1] = d->vsub[2] = v;
  return MPP_OK;
}

// A unit is the byte distance between neighbouring samples of one channel: u0 for luma, u12 for
// both chroma channels.
void setUnits(MPP_SIDE* s, MInt32 u0, MInt32 u12) {
  s->unit[0] = u0;
  s->unit[1] = s->unit[2] = u12;
}

}  // namespace

// The top four bits of the id choose the decoder. Width and height are written before the id is
// checked, so a refused descriptor is already partly filled.
MInt32 MMapPixel(MPP_PIXELDESC* d, const MPP_FORMAT* f) {
  if (!d || !f) return MPP_ERR_INVALID;
  d->width = f->width;
  d->height = f->height;
  const MUInt32 id = f->colorID;
  switch (id >> 28) {
    case 1: return mapRgb(d, id, false);
    case 3: return mapRgb(d, id, true);
    case 4:
      if (id != 0x41000000u && id != 0x43000000u && id != 0x44000000u) return MPP_ERR_UNSUPPORTED;
      d->code = MPP_CODE_RGB;
      d->depth = id == 0x41000000u ? 1 : id == 0x43000000u ? 4 : 8;
      // For palette ids vsub[1] carries the palette address, not a divisor. MInitConvertParam uses
      // divisors of 1 for RGB without reading this field.
      d->vsub[1] = reinterpret_cast<uintptr_t>(f->palette);
      return MPP_OK;
    case 5: return mapYuv(d, id);
    case 6:
      if (((id >> 24) & 0xF) != 4) return MPP_ERR_UNSUPPORTED;
      d->code = MPP_CODE_GREY;
      d->depth = matrixFromBits(id);
      d->sub[0] = d->sub[1] = d->sub[2] = 1;
      d->vsub[0] = d->vsub[1] = d->vsub[2] = 1;
      return MPP_OK;
    case 7: return mapSemiPlanar(d, id);
    default: return MPP_ERR_UNSUPPORTED;
  }
}

// An unknown code returns with the side untouched, so a side whose bitsPerPixel was zero
// beforehand is then refused by MInitConvertParam.
void MFormatColorID_GetBPP(const MPP_PIXELDESC* d, MPP_SIDE* s) {
  const MUInt32 c = d->code;
  MInt32 bpp = 0, packed = 0, planar = 0;
  if (c == MPP_CODE_RGB) {
    bpp = MInt32(d->depth);
  } else if ((c >= 512 && c <= 515) || (c >= 528 && c <= 531)) {
    bpp = 16; packed = 1;
  } else if (c >= 576 && c <= 579) {
    bpp = 24; packed = 1;
  } else if (c == MPP_CODE_GREY || (c >= 768 && c <= 772) || (c >= 1024 && c <= 1028) ||
             (c >= MPP_CODE_NV21 && c <= MPP_CODE_NV_422B)) {
    bpp = 8; planar = 1;
  } else if (c == MPP_CODE_YYUV) {
    bpp = 16; packed = 1;
  } else if (c == MPP_CODE_YUVX) {
    bpp = 8; packed = 1;
  } else {
    return;
  }
  s->code = c;
  s->bitsPerPixel = bpp;
  s->packed = packed;
  s->planar = planar;
}

// Needs the code and bitsPerPixel that MFormatColorID_GetBPP stores. The locals y, u and w become
// the byte offsets of the three channels, which bindSide adds to the single plane pointer of
// packed layouts.
MInt32 MInitConvertParam(const MPP_PIXELDESC* d, MPP_SIDE* s, MInt32 hDiv[3], MInt32 vDiv[3]) {
  if (s->bitsPerPixel == 0) return MPP_ERR_UNSUPPORTED;
  MInt32 planes = 3, h = 1, v = 1, y = 0, u = 0, w = 0;
  const MUInt32 c = s->code;
  switch (c) {
    // Rounding up gives 1-bit and 4-bit palette pixels a unit of 1 byte.
    case MPP_CODE_RGB: planes = 1; setUnits(s, (s->bitsPerPixel + 7) / 8, (s->bitsPerPixel + 7) / 8); break;
    // Two pixels share a 4-byte group. For x = 5, luma is at byte 2 * 5 = 10, V at 4 * (5 / 2) + 1
    // = 9 and U at 11. The pair-swapped 528 gets the same offsets as 512, so the swap is not
    // expressed here.
    case 512: case 528: planes = 1; setUnits(s, 2, 4); y = 0; u = 3; w = 1; h = 2; break;
    case 513: case 529: planes = 1; setUnits(s, 2, 4); y = 0; u = 1; w = 3; h = 2; break;
    case 514: case 530: planes = 1; setUnits(s, 2, 4); y = 1; u = 0; w = 2; h = 2; break;
    case 515: case 531: planes = 1; setUnits(s, 2, 4); y = 1; u = 2; w = 0; h = 2; break;
    case 576: planes = 1; setUnits(s, 3, 3); y = 0; u = 1; w = 2; break;
    case 577: planes = 1; setUnits(s, 3, 3); y = 0; u = 2; w = 1; break;
    case 578: planes = 1; setUnits(s, 3, 3); y = 2; u = 0; w = 1; break;
    case 579: planes = 1; setUnits(s, 3, 3); y = 2; u = 1; w = 0; break;
    case MPP_CODE_GREY: planes = 1; setUnits(s, 1, 1); break;
    // These codes imply no fixed subsampling, so the divisors come from the descriptor. The early
    // return keeps the shared tail from overwriting them.
    case 768: case 1024:
      setUnits(s, 1, 1);
      hDiv[0] = MInt32(d->sub[0]);
      hDiv[1] = hDiv[2] = MInt32(d->sub[2]);
      vDiv[0] = MInt32(d->vsub[0]);
      vDiv[1] = vDiv[2] = MInt32(d->vsub[2]);
      s->planeCount = 3;
      s->chanOffset[0] = s->chanOffset[1] = s->chanOffset[2] = 0;
      return MPP_OK;
    case 769: case 1025: setUnits(s, 1, 1); h = 2; v = 2; break;
    case 770: case 1026: setUnits(s, 1, 1); v = 2; break;
    case 771: case 1027: setUnits(s, 1, 1); h = 2; break;
    case 772: case 1028: setUnits(s, 1, 1); break;
    // Interleaved chroma steps 2 bytes per sample. The plane count stays 3, so U and V each need
    // their own pointer and pitch from the caller.
    case MPP_CODE_NV21: case MPP_CODE_NV12: setUnits(s, 1, 2); h = 2; v = 2; break;
    case MPP_CODE_NV_422A: case MPP_CODE_NV_422B: setUnits(s, 1, 2); h = 2; break;
    case MPP_CODE_YYUV: planes = 1; setUnits(s, 2, 4); y = 0; u = 2; w = 3; h = 2; break;
    case MPP_CODE_YUVX: planes = 1; setUnits(s, 4, 4); y = 0; u = 1; w = 2; break;
    default: return MPP_ERR_UNSUPPORTED;
  }
  s->planeCount = planes;
  s->chanOffset[0] = y;
  s->chanOffset[1] = u;
  s->chanOffset[2] = w;
  hDiv[0] = vDiv[0] = 1;
  hDiv[1] = hDiv[2] = h;
  vDiv[1] = vDiv[2] = v;
  return MPP_OK;
}

MInt32 MGetMaskSize(MUInt32 mask) { return __builtin_popcount(mask); }
// The count of trailing zeros is undefined for 0, hence the test. Mask 0x7E0 has position 5 and
// size 6.
MInt32 MGetMaskPos(MUInt32 mask) { return mask ? __builtin_ctz(mask) : 0; }

// Computes x * f / 256. Working on magnitudes rounds halves away from zero: -3 times 128 gives -2.
// A result beyond 32 bits keeps its low 32 bits.
MInt32 MPPMulFactor(MInt32 x, MInt32 f) {
  const MInt64 ax = std::llabs(MInt64(x)), af = std::llabs(MInt64(f));
  const MInt64 m = af * (ax >> 8) + ((af * (ax & 255) + 128) >> 8);
  return MInt32(MUInt32(((x < 0) != (f < 0)) ? -m : m));
}

namespace {
// Negative settings count half, rounded down (-3 becomes -2), so -128 to 128 maps onto -64 to 128.
MInt32 halvedNegative(MInt32 v) { return v >= 0 ? v : (v >> 1); }
}  // namespace

// A factor of 256 means 1.0 to MPPMulFactor: contrast 0 gives 256, 64 gives 512 and -128 gives 0.
MInt32 MPPContrastFactor(const MPP_WORKCTX* ctx) {
  return 4 * (halvedNegative(ctx->param.contrast) + 64);
}
MInt32 MPPSaturationFactor(const MPP_WORKCTX* ctx) {
  return 4 * (halvedNegative(ctx->param.saturation) + 64);
}

// Saturation is applied first and each step rounds, so swapping the two could change the last bit.
MInt32 MCMul(const MPP_WORKCTX* ctx, MInt32 gain, MInt32 withSaturation) {
  const MInt32 cf = MPPContrastFactor(ctx);
  if (withSaturation) return MPPMulFactor(MPPMulFactor(gain, MPPSaturationFactor(ctx)), cf);
  return MPPMulFactor(gain, cf);
}

MInt32 MCAdd(const MPP_WORKCTX* ctx, MInt32 offset, MInt32 gain) {
  const MInt32 s = halvedNegative(ctx->param.saturation);
  const MInt32 c = halvedNegative(ctx->param.contrast);
  // Saturation must pivot on neutral chroma: scaling the gain by (s + 64) / 64 adds 2 * s * gain
  // at chroma 128, which is taken off here.
  const MInt32 t = MInt32(MUInt32(offset) - MUInt32(2 * s) * MUInt32(gain));
  // 0x800000 is 128 in 16.16. The sum equals 128 + (t - 128) * (c + 64) / 64, so contrast pivots
  // on mid-grey with the same factor MCMul puts on the gains. Unsigned arithmetic makes overflow
  // wrap.
  return MInt32(MUInt32(t) + MUInt32(MPPMulFactor(MInt32(0x800000u - MUInt32(t)), -4 * c)));
}

// 16.16 RGB-to-YUV matrices: Y = m0 R + m1 G + m2 B; U = -m3 R - m4 G + m5 B;
// V = m6 R - m7 G - m8 B (chroma + 128, studio luma + 16).
const MInt32 MRGB2YCBCR601[9] = {19595, 38470, 7471, 11058, 21710, 32768, 32768, 27439, 5329};
const MInt32 MRGB2YCBCR709[9] = {13933, 46871, 4732, 7510, 25258, 32768, 32768, 29766, 3005};
// The studio luma row sums to 56064, which is 219/256 of the full-range 65536.
const MInt32 MRGB2YUV601[9] = {16763, 32910, 6391, 9676, 18999, 28672, 28672, 24012, 4663};
const MInt32 MRGB2YUV709[9] = {11921, 40095, 4050, 6573, 22099, 28672, 28672, 26044, 2629};
// The same in Q14 with their signs, for the dual-multiply code path.
const MInt32 MRGB2YCBCR601_DSP[9] = {4899, 9617, 1868, -2765, -5427, 8192, 8192, -6860, -1332};
// Entries are about a quarter of the 16.16 ones: 13933 becomes 3483.
const MInt32 MRGB2YCBCR709_DSP[9] = {3483, 11718, 1183, -1878, -6314, 8192, 8192, -7442, -751};
const MInt32 MRGB2YUV601_DSP[9] = {4191, 8228, 1598, -2419, -4750, 7168, 7168, -6003, -1166};
const MInt32 MRGB2YUV709_DSP[9] = {2980, 10024, 1013, -1643, -5525, 7168, 7168, -6511, -657};
// YUV-to-RGB: R = k0 Y + k1 V - k5; G = k0 Y - k2 V - k4 U + k6; B = k0 Y + k3 U - k7.
const MInt32 MYCBCR2RGB601[8] = {65536, 91881, 46802, 116130, 22554, 11760828, 8877496, 14864613};
const MInt32 MYCBCR2RGB709[8] = {65536, 103206, 30677, 121609, 12275, 13210380, 5497894, 15565901};
// The last three constants fold in the chroma bias of 128 and the luma offset of 16: 105048 * 128
// + 76605 * 16 = 14671824, close to k5.
const MInt32 MYUV2RGB601[8] = {76605, 105048, 53510, 132796, 25788, 14671780, 8924535, 18223517};
const MInt32 MYUV2RGB709[8] = {76605, 117952, 35062, 138982, 14031, 16323497, 5058226, 19015401};

// Any value not listed falls back to BT601 studio.
const MInt32* MPPYuvToRgbMatrix(MUInt32 m) {
  switch (m) {
    case MPP_BT601_FULL: return MYCBCR2RGB601;
    case MPP_BT709_FULL: return MYCBCR2RGB709;
    case MPP_BT709_STUDIO: return MYUV2RGB709;
    default: return MYUV2RGB601;
  }
}

// The dsp tables are signed and in Q14, so their products need a shift of 14, not 16, and no
// subtraction for the negative terms.
const MInt32* MPPRgbToYuvMatrix(MUInt32 m, MInt32 dsp) {
  switch (m) {
    case MPP_BT601_FULL: return dsp ? MRGB2YCBCR601_DSP : MRGB2YCBCR601;
    case MPP_BT709_FULL: return dsp ? MRGB2YCBCR709_DSP : MRGB2YCBCR709;
    case MPP_BT709_STUDIO: return dsp ? MRGB2YUV709_DSP : MRGB2YUV709;
    default: return dsp ? MRGB2YUV601_DSP : MRGB2YUV601;
  }
}

void RectCopy(MInt32 t[4], const MInt32 s[4]) {
  for (int i = 0; i < 4; ++i) t[i] = s[i];
}

// Exchanges x and y; applying it twice restores the rectangle.
void MSwapRect(MInt32 r[4]) {
  const MInt32 l = r[0], t = r[1], rt = r[2], b = r[3];
  r[0] = t;
  r[1] = l;
  r[2] = b;
  r[3] = rt;
}

// Both edges are computed before either is stored, since each new edge comes from the opposite old
// one. In an area from 0 to 10, rows 2 to 5 become 5 to 8.
void FlipUpDownRect(const MInt32 a[4], MInt32 r[4]) {
  const MInt32 top = a[1] + a[3] - r[3], bottom = a[1] + a[3] - r[1];
  r[1] = top;
  r[3] = bottom;
}

void MFlipLeftRightRect(const MInt32 a[4], MInt32 r[4]) {
  const MInt32 left = a[0] + a[2] - r[2], right = a[0] + a[2] - r[0];
  r[0] = left;
  r[2] = right;
}

// Every edge is held within both limits, so a rectangle wholly outside collapses to an empty one:
// 120 to 150 in an area from 0 to 100 becomes 100 to 100.
void AdjustRect(MInt32 r[4], const MInt32 a[4]) {
  auto clamp = [](MInt32 v, MInt32 lo, MInt32 hi) { return v < lo ? lo : v > hi ? hi : v; };
  r[0] = clamp(r[0], a[0], a[2]);
  r[2] = clamp(r[2], a[0], a[2]);
  r[1] = clamp(r[1], a[1], a[3]);
  r[3] = clamp(r[3], a[1], a[3]);
}
