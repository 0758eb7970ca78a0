// Creation of one converter: checks the two sides, describes them, works out
// steps, orientation, block mode and aspect handling, builds the lookup table
// the conversion needs and picks a plain converter or a code generator.
// Everything the conversion needs later is in the MPP_CONVERTER; the work
// context lives only during this call.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/mem.h"
#include "postprocess/pp_internal.h"

namespace {

thread_local MPPCreateObserver tObserver = nullptr;

// Source coordinates travel as 16.16 positions in 32-bit words.
constexpr MInt64 kMaxSourceCoordinate = 32767;
// Destination coordinates are summed in pairs (mirroring inside an area adds
// its two edges): the area's far edge stays below 2^30, where no such sum
// leaves 32 bits.
constexpr MInt64 kMaxDestinationEdge = (MInt64(1) << 30) - 1;

bool isRgb(MUInt32 code) { return code == MPP_CODE_RGB; }
bool isSemiPlanar(MUInt32 code) { return code >= MPP_CODE_NV21 && code <= MPP_CODE_NV_422B; }
bool isSemiPlanar420(MUInt32 code) { return code == MPP_CODE_NV21 || code == MPP_CODE_NV12; }

MUInt32 stepOf(MInt32 from, MInt32 to) {
  return MUInt32(double(MUInt32(from)) / double(MUInt32(to)) * 65536.0);
}

MInt32 clamp128(MInt32 v) { return v < -128 ? -128 : v > 128 ? 128 : v; }

// Red, green, blue of an RGB side sit where the plain RGB565 and 24-bit
// converters expect them.
bool isRgb565(const MPP_WORKCTX* c, bool dst) {
  const MInt32* bits = dst ? c->dstMaskBits : c->srcMaskBits;
  const MInt32* pos = dst ? c->dstMaskShift : c->srcMaskShift;
  return bits[0] == 5 && bits[1] == 6 && bits[2] == 5 && pos[0] == 11 && pos[1] == 5 && pos[2] == 0;
}
bool isBgr888(const MPP_WORKCTX* c) {
  return c->srcMaskBits[0] == 8 && c->srcMaskBits[1] == 8 && c->srcMaskBits[2] == 8 &&
         c->srcMaskShift[0] == 16 && c->srcMaskShift[1] == 8 && c->srcMaskShift[2] == 0;
}

MInt32 buildYuvToRgbTable(MPP_WORKCTX* c) {
  const bool sixteen = c->conv.dst.bitsPerPixel == 16;
  const MUInt32 clampBytes = sixteen ? 480 : 1280;
  c->tableSize = clampBytes + 3 * 1024;
  c->table = static_cast<MUInt8*>(MMemAlloc(0, c->tableSize));
  if (!c->table) return MPP_ERR_NOMEM;
  MUInt8* t = c->table;
  if (sixteen) {
    for (int n = 0; n < 160; ++n) t[n] = MUInt8(n < 64 ? 0 : n - 64 > 31 ? 31 : n - 64);
    for (int n = 0; n < 320; ++n) t[160 + n] = MUInt8(n < 128 ? 0 : n - 128 > 63 ? 63 : n - 128);
  } else {
    for (int n = 0; n < 1280; ++n) t[n] = MUInt8(n < 512 ? 0 : n - 512 > 255 ? 255 : n - 512);
  }
  c->tableY = clampBytes / 4;
  c->tableU = c->tableY + 256;
  c->tableV = c->tableU + 256;
  // The sums also go into the record, for the plain converters.
  MPP_YUVRGB& k = c->conv.yuvRgb;
  MPPYuvRgbSums(c, &k);
  MInt32 o[3];
  MPPYuvRgbTableOffsets(c, o);
  k.r0 = MUInt32(o[0]);
  k.g0 = MUInt32(o[1]);
  k.b0 = MUInt32(o[2]);
  MUInt32* w = reinterpret_cast<MUInt32*>(t);
  for (MUInt32 i = 0; i < 256; ++i) {
    w[c->tableY + i] = MPPTableWordY(k, i);
    w[c->tableU + i] = MPPTableWordU(k, i);
    w[c->tableV + i] = MPPTableWordV(k, i);
  }
  return MPP_OK;
}

MInt32 buildRangeTable(MPP_WORKCTX* c) {
  c->tableSize = 512;
  c->table = static_cast<MUInt8*>(MMemAlloc(0, c->tableSize));
  if (!c->table) return MPP_ERR_NOMEM;
  const MUInt32 from = c->srcDesc.depth & 3, to = c->dstDesc.depth & 3;
  const MInt32 b = c->param.brightness;
  MInt32 lumaGain, lumaOffset, chromaGain, chromaOffset;
  if (from == 2 && to == 1) {  // full to studio
    lumaGain = 56066;
    lumaOffset = MInt32(MUInt32(b + 16) << 16);
    chromaGain = 57344;
    chromaOffset = 16 << 16;
  } else if (from == 1 && to == 2) {  // studio to full
    lumaGain = 76608;
    lumaOffset = MInt32(MUInt32(b) << 16) - 1225728;
    chromaGain = 74901;
    chromaOffset = -1198372;
  } else {
    c->srcDesc.depth = (c->srcDesc.depth & ~3u) | 1;
    c->dstDesc.depth = (c->dstDesc.depth & ~3u) | 1;
    lumaGain = 0x10000;
    lumaOffset = MInt32(MUInt32(b) << 16);
    chromaGain = 0x10000;
    chromaOffset = 0;
  }
  const MInt32 lg = MCMul(c, lumaGain, 0), lo = MCAdd(c, lumaOffset, 0);
  const MInt32 cg = MCMul(c, chromaGain, 1), co = MCAdd(c, chromaOffset, chromaGain);
  for (MInt32 i = 0; i < 256; ++i) {
    const MInt32 l = MInt32(MUInt32(lo) + 32768u + MUInt32(i) * MUInt32(lg)) >> 16;
    const MInt32 ch = MInt32(MUInt32(co) + 32768u + MUInt32(i) * MUInt32(cg)) >> 16;
    c->table[i] = MUInt8(l < 0 ? 0 : l > 255 ? 255 : l);
    c->table[256 + i] = MUInt8(ch < 0 ? 0 : ch > 255 ? 255 : ch);
  }
  return MPP_OK;
}

void setBlockModeRules(MPP_WORKCTX* c) {
  MPP_CONVERTER& v = c->conv;
  const MUInt32 sc = v.src.code, dc = v.dst.code;
  const MInt32 orient = v.orientation;
  const bool plainOrient = orient == 0 || orient == 3 || orient == 5;
  MInt32 mode = c->param.blockMode;
  if (mode != 2 && mode != 3 && mode != 4) mode = 1;
  const bool paletteSource = isRgb(sc) && c->srcDesc.depth <= 8;
  // Y0 Y1 U V has no luma unit (its lumas lie 1 and 3 bytes apart in turn):
  // only the per-pixel converter addresses it.
  if (sc == MPP_CODE_PLANAR || sc == MPP_CODE_PLANAR_SWAPPED || dc == MPP_CODE_PLANAR ||
      dc == MPP_CODE_PLANAR_SWAPPED || paletteSource || sc == MPP_CODE_YYUV || dc == MPP_CODE_YYUV)
    mode = 1;
  // The bilinear I420 and the I420-to-NV12 plain converters copy samples:
  // a range change or picture adjustment (the range table) goes to the
  // generated converters, which look every sample up.
  if (mode == 4) {
    if (c->bilinear && sc == MPP_CODE_I420 && dc == MPP_CODE_I420 && plainOrient && !c->rangeChange)
      v.isPlain = 1;
    else
      mode = 3;
  }
  if (mode == 3) {
    const bool i420ToNv12 = sc == MPP_CODE_I420 && dc == MPP_CODE_NV12;
    if (i420ToNv12) {
      if (c->bilinear || !plainOrient || c->rangeChange)
        mode = 2;
      else
        v.isPlain = 1;
    }
    const bool oneToOne = v.stepX == 0x10000 && v.stepY == 0x10000;
    const bool packedSide = v.src.packed || v.dst.packed;
    const bool semiSource = isSemiPlanar420(sc) && dc != MPP_CODE_I420;
    if (mode == 3 && isRgb(sc) && c->srcMaskShift[0] == 16 && c->srcMaskShift[1] == 8 &&
        c->srcMaskShift[2] == 0 && dc == MPP_CODE_NV12)
      mode = 2;
    if (mode == 3) {
      if (!c->bilinear && !packedSide) {
        if (semiSource) mode = 2;
      } else {
        if (!oneToOne) mode = 2;
        if (!c->bilinear && semiSource) mode = 2;
      }
    }
    // The 4x4 stretch generator stores chroma planes side by side, so it
    // cannot write a semi-planar destination: scaled conversions into one
    // (other than the plain I420-to-NV12 ones) take the block-2 path.
    if (mode == 3 && !v.isPlain && !oneToOne && isSemiPlanar(dc)) mode = 2;
  }
  c->blockMode = mode;
}

// Fit or fill when the two steps differ. al aligns to the generators' blocks.
void applyAspect(MPP_WORKCTX* c) {
  MPP_CONVERTER& v = c->conv;
  if (v.stepX == v.stepY || !(c->param.aspect & 3)) return;
  const MInt32 al = c->blockMode == 2 ? 2 : c->blockMode == 3 ? 4 : 0;
  const bool t = v.transpose != 0;
  MInt32& A = t ? v.dstHeight : v.dstWidth;
  MInt32& B = t ? v.dstWidth : v.dstHeight;
  if (c->param.aspect & 1) {  // fit (also when both bits are set)
    MInt32& offY = t ? c->param.dstOffsetX : c->param.dstOffsetY;
    MInt32& offX = t ? c->param.dstOffsetY : c->param.dstOffsetX;
    auto place = [&](MUInt32 u, MInt32 extent, MInt32& off, MInt32& size) {
      if (al) u -= u % MUInt32(al);
      MInt32 margin = (extent + 1 - MInt32(u)) >> 1;
      if (al) margin = (margin + al - 1) / al * al;
      off += margin;
      size -= 2 * margin;
    };
    if (v.stepX > v.stepY) {
      place(MUInt32(A) * MUInt32(v.srcHeight) / MUInt32(v.srcWidth), B, offY, B);
      v.stepY = v.stepX;
      v.invStepY = v.invStepX;
    } else {
      place(MUInt32(B) * MUInt32(v.srcWidth) / MUInt32(v.srcHeight), A, offX, A);
      v.stepX = v.stepY;
      v.invStepX = v.invStepY;
    }
    v.procDstOffsetX = c->param.dstOffsetX;
    v.procDstOffsetY = c->param.dstOffsetY;
    v.dstOffsetX = c->param.dstOffsetX;
    v.dstOffsetY = c->param.dstOffsetY;
  } else {  // fill
    auto crop = [&](MUInt32 u, MInt32& off, MInt32& size) {
      if (al) u -= u % MUInt32(al);
      MInt32 margin = (size + 1 - MInt32(u)) >> 1;
      if (al) margin = margin / al * al;
      off += margin;
      size -= 2 * margin;
    };
    if (v.stepX < v.stepY) {
      crop(MUInt32(v.srcWidth) * MUInt32(B) / MUInt32(A), c->param.srcOffsetY, v.srcHeight);
      v.stepY = v.stepX;
      v.invStepY = v.invStepX;
    } else {
      crop(MUInt32(v.srcHeight) * MUInt32(A) / MUInt32(B), c->param.srcOffsetX, v.srcWidth);
      v.stepX = v.stepY;
      v.invStepX = v.invStepY;
    }
    v.srcOffsetX = c->param.srcOffsetX;
    v.srcOffsetY = c->param.srcOffsetY;
  }
}

// offset + num / step, held inside int32: a bound of columns needing no
// clamping may lie far past any real column (a tiny step over a wide window).
MInt32 offsetPlusQuotient(MInt64 offset, MInt64 num, MUInt32 step) {
  const MInt64 v = offset + num / MInt64(step);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : MInt32(v);
}

struct Choice {
  const char* name;
  MPPConvertProc plain;
  MInt32 (*generator)(MPP_WORKCTX*);
  MInt32 blockW, blockH;
};

#define PLAIN(fn, w, h) Choice{#fn, fn, nullptr, w, h}
#define GEN(fn) Choice{#fn, nullptr, fn, 0, 0}

// Picks the converter. A null plain and null generator with name "" means
// the conversion is not supported.
Choice choose(MPP_WORKCTX* c) {
  MPP_CONVERTER& v = c->conv;
  const MUInt32 sc = v.src.code, dc = v.dst.code;
  const bool noOrient = v.orientation == 0;
  const bool noAdjust = !c->param.brightness && !c->param.contrast && !c->param.saturation;
  const MInt32 mode = c->blockMode;
  // The 1:1 plain converters read the source at the rectangle's own
  // coordinates: only right when both sides' offsets agree (else they would
  // read another part of the source, or past it).
  const bool sameOffsets = v.dstOffsetX == v.srcOffsetX && v.dstOffsetY == v.srcOffsetY;
  const bool plainOneToOne = c->oneToOne && sameOffsets;
  const bool dst16 = isRgb(dc) && v.dst.bitsPerPixel == 16;
  if (c->direction == 1 && sc == MPP_CODE_YYUV && dst16) {
    // Scaled or turned packed 4:2:2 into 16-bit RGB has no converter.
    if (plainOneToOne && noOrient && isRgb565(c, true)) return PLAIN(MC_YYUV_RGB565_NoResample, 1, 1);
    return Choice{"", nullptr, nullptr, 0, 0};
  }
  if (c->direction == 1 && sc == MPP_CODE_I420 && dst16 && v.dither == 1 && noOrient && mode == 3 &&
      noAdjust && (c->param.interpolation == 1 || plainOneToOne) && isRgb565(c, true))
    return plainOneToOne ? PLAIN(MC_I420_RGB565_NoResample, 2, 2) : PLAIN(MC_I420_RGB565, 2, 2);
  if (c->direction == 0 && sc == MPP_CODE_I420 && dc == MPP_CODE_NV21 && plainOneToOne && noOrient &&
      mode == 3 && noAdjust)
    return PLAIN(MC_I420_NV21_NoResampleRotate, 4, 1);
  if (c->direction == 2 && v.src.bitsPerPixel == 24 && dst16 && v.dither == 1 && noOrient &&
      mode == 3 && noAdjust && (plainOneToOne || c->param.interpolation == 1) && isBgr888(c) &&
      isRgb565(c, true))
    return plainOneToOne ? PLAIN(MC_RGB888_RGB565__Dither4X4_NoResample, 2, 2)
                       : PLAIN(MC_RGB888_RGB565__Dither4X4, 2, 2);
  if (mode == 4) {
    if (v.orientation == 3) return PLAIN(MC_I420_Bilinear_90, 2, 8);
    if (v.orientation == 5) return PLAIN(MC_I420_Bilinear_270, 2, 8);
    return PLAIN(MC_I420_Bilinear, 8, 2);
  }
  if (mode == 3 && sc == MPP_CODE_I420 && dc == MPP_CODE_NV12) {
    if (plainOneToOne && noOrient) return PLAIN(MC_I420_NV12_NoResample, 4, 1);
    if (v.orientation == 3) return PLAIN(MC_I420_NV12_Resample_90, 2, 4);
    if (v.orientation == 5) return PLAIN(MC_I420_NV12_Resample_270, 2, 4);
    return PLAIN(MC_I420_NV12_Resample, 4, 1);
  }
  if (mode == 3 && !c->oneToOne) {
    if (c->direction == 1)
      return (c->doubleSize && v.dst.bitsPerPixel == 16) ? GEN(Compile_AnyToAny_2x2)
                                                          : GEN(Compile_AnyToRGB_2x2Stretch);
    if (c->direction == 2) return GEN(Compile_AnyToRGB_2x2Stretch);
    return GEN(Compile_AnyToYUV_4x4Stretch);
  }
  if (mode == 3) {
    const bool packedSide = v.src.packed || v.dst.packed;
    const bool semiDst = isSemiPlanar420(dc);
    if (!packedSide && (c->direction == 1 || c->direction == 2 ||
                        (c->direction == 3 && (!semiDst || noOrient))))
      return GEN(Compile_AnyToAny_2x2);
    return GEN(Compile_AnyToAnyFix);
  }
  if (mode == 2) return c->oneToOne ? GEN(Compile_AnyToAnyFix) : GEN(Compile_AnyToAnyStretch);
  return GEN(Compile_AnyToAny);
}

#undef PLAIN
#undef GEN

// The block grid of a generated converter from a subsampled YUV source
// (MPP_CONVERTER's gridStep, gridPeriod). The 2 x 2 families and the 4 x 4
// planar walk give a block's pixels the chroma of its first pixel where the
// source is subsampled: exact at 1:1 (and doubled) when the block starts a
// chroma sample, an approximation the scaled ones into RGB accept only
// along an enlarged axis. Into YUV that matters only along an axis where
// the destination has more chroma samples than the source (one with as
// many or fewer stores one pixel's chroma per sample), and only the
// fixed-ratio blocks share: the scaled ones read every pixel's own.
void setBlockGrid(MPP_WORKCTX* c, MInt32 (*generator)(MPP_WORKCTX*)) {
  MPP_CONVERTER& v = c->conv;
  for (int a = 0; a < 2; ++a) v.gridStep[a] = v.gridPeriod[a] = 0;
  if (c->direction > 1 || !generator || generator == Compile_AnyToAny) return;
  const bool toYuv = c->direction == 0;
  bool shares = true;
  if (generator == Compile_AnyToAnyStretch)
    shares = toYuv ? c->oneToOne != 0 : v.stepX <= 0x10000 && v.stepY <= 0x10000;
  if (generator == Compile_AnyToRGB_2x2Stretch) shares = c->noShrink != 0;
  if (generator == Compile_AnyToYUV_4x4Stretch) shares = false;
  const bool grey = v.src.code == MPP_CODE_GREY;
  const MUInt32 step[2] = {v.stepX, v.stepY};
  const MInt32 div[2] = {grey ? 1 : c->srcHDiv[1], grey ? 1 : c->srcVDiv[1]};
  // Destination chroma samples per axis, in converter orientation (a grey
  // destination stores none).
  const bool dstChroma = v.dst.code != MPP_CODE_GREY;
  const MInt32 dstDiv[2] = {c->dstHDiv[1], c->dstVDiv[1]};
  const bool doubling = generator == Compile_AnyToAny_2x2 && v.stepX == 0x8000 && v.stepY == 0x8000;
  for (int a = 0; a < 2; ++a) {
    const bool finer = !toYuv || (dstChroma && dstDiv[a] < div[a]);
    const MInt32 period = shares && finer && div[a] > 1 ? div[a] : 1;
    if (doubling) {
      v.gridStep[a] = 2;
      v.gridPeriod[a] = period;
    } else if (step[a] == 0x10000 && period > 1) {
      v.gridStep[a] = 1;
      v.gridPeriod[a] = period;
    }
  }
}

void freeContext(MPP_WORKCTX* c) {
  if (c->table) MMemFree(0, c->table);
  MMemFree(0, c);
}

}  // namespace

void MPPSetCreateObserver(MPPCreateObserver observer) { tObserver = observer; }

void MPPYuvRgbSums(const MPP_WORKCTX* c, MPP_YUVRGB* out) {
  const MInt32* k = MPPYuvToRgbMatrix(c->srcDesc.depth);
  const MInt32 cf = MPPContrastFactor(c), sf = MPPSaturationFactor(c);
  out->yg = MUInt32(MPPMulFactor(k[0], cf));
  out->vr = MUInt32(MPPMulFactor(MPPMulFactor(k[1], sf), cf));
  out->vg = MUInt32(MPPMulFactor(MPPMulFactor(-k[2], sf), cf));
  out->ub = MUInt32(MPPMulFactor(MPPMulFactor(k[3], sf), cf));
  out->ug = MUInt32(MPPMulFactor(MPPMulFactor(-k[4], sf), cf));
  const MInt32 b = c->param.brightness;
  const MInt32 s = c->param.saturation >= 0 ? c->param.saturation : c->param.saturation >> 1;
  const MInt32 cc = c->param.contrast >= 0 ? c->param.contrast : c->param.contrast >> 1;
  auto pull = [&](MInt64 o) {
    const MInt32 o32 = MInt32(MUInt32(MUInt64(o)));
    return MInt32(MUInt32(o32) + MUInt32(MPPMulFactor(MInt32(0x800000u - MUInt32(o32)), -4 * cc)));
  };
  const MInt64 kb = MInt64(k[0]) * b;
  out->red = MInt32(MUInt32(pull(kb - k[5] - 2 * MInt64(s) * k[1])) + 32768u);
  out->green = pull(kb + k[6] + 32768 + 2 * MInt64(s) * (k[2] + k[4]));
  out->blue = MInt32(MUInt32(pull(kb - k[7] - 2 * MInt64(s) * k[3])) + 32768u);
}

void MPPYuvRgbTableOffsets(const MPP_WORKCTX* c, MInt32 out[3]) {
  MPP_YUVRGB k;
  MPPYuvRgbSums(c, &k);
  const bool sixteen = c->conv.dst.bitsPerPixel == 16;
  MInt32 bias[3], shift[3];  // red, green, blue
  for (int ch = 0; ch < 3; ++ch) {
    if (!sixteen) {
      bias[ch] = 512;
      shift[ch] = 0;
    } else if (c->dstMaskBits[ch] == 5) {
      bias[ch] = 64;
      shift[ch] = 3;
    } else {
      bias[ch] = 288;
      shift[ch] = 2;
    }
  }
  const MInt32 sums[3] = {k.red, k.green, k.blue};
  for (int ch = 0; ch < 3; ++ch)
    out[ch] = MInt32(MUInt32(sums[ch]) + (MUInt32(bias[ch]) << (16 + shift[ch])));
}

MPP_ERR MPPCreateIn(const MPP_FORMAT* dst, const MPP_FORMAT* src, const MPP_PARAM* param,
                    MPP_CONVERTER** out) {
  if (!dst || !src || !param || !out) return MPP_ERR_INVALID;
  if (dst->width <= 0 || dst->height <= 0 || src->width <= 0 || src->height <= 0)
    return MPP_ERR_INVALID;
  auto* rec = static_cast<MPP_CONVERTER*>(MMemAlloc(0, sizeof(MPP_CONVERTER)));
  if (!rec) return MPP_ERR_NOMEM;
  std::memset(rec, 0, sizeof *rec);
  auto* c = static_cast<MPP_WORKCTX*>(MMemAlloc(0, sizeof(MPP_WORKCTX)));
  if (!c) {
    MMemFree(0, rec);
    return MPP_ERR_NOMEM;
  }
  std::memset(c, 0, sizeof *c);
  auto fail = [&](MInt32 code) {
    freeContext(c);
    MMemFree(0, rec);
    return code;
  };
  MPP_CONVERTER& v = c->conv;
  c->param = *param;
  v.dither = param->dither;
  v.alpha = MUInt32(param->alpha) > 255 ? 255 : param->alpha;

  MInt32 r = MMapPixel(&c->dstDesc, dst);
  if (r) return fail(r);
  // The stores write whole bytes: a 1- or 4-bit palette destination would
  // take a byte (or word) per pixel, past the plane its width gives.
  if (c->dstDesc.code == MPP_CODE_RGB && c->dstDesc.depth < 8) return fail(MPP_ERR_UNSUPPORTED);
  r = MMapPixel(&c->srcDesc, src);
  if (r) return fail(r);
  // Generated code has no load for a missing palette.
  if (c->srcDesc.code == MPP_CODE_RGB && c->srcDesc.depth <= 8 && !c->srcDesc.vsub[1])
    return fail(MPP_ERR_INVALID);

  v.orientation = param->orientation;
  v.interpolation = param->interpolation;
  v.variant = param->variant;
  v.transpose = param->orientation & 1;
  v.mirrorX = (param->orientation >> 1) & 1;
  v.mirrorY = (param->orientation >> 2) & 1;
  v.srcWidth = src->width;
  v.srcHeight = src->height;
  v.dstWidth = dst->width;
  v.dstHeight = dst->height;
  const MInt32 alongX = v.transpose ? dst->height : dst->width;
  const MInt32 alongY = v.transpose ? dst->width : dst->height;
  v.stepX = stepOf(src->width, alongX);
  v.stepY = stepOf(src->height, alongY);
  v.invStepX = stepOf(alongX, src->width);
  v.invStepY = stepOf(alongY, src->height);

  c->param.brightness = clamp128(c->param.brightness);
  c->param.contrast = clamp128(c->param.contrast);
  c->param.saturation = clamp128(c->param.saturation);

  c->bilinear = param->interpolation == 2 && !(v.stepX == 0x10000 && v.stepY == 0x10000);
  if (c->srcDesc.code == MPP_CODE_RGB) c->bilinearX = c->bilinearY = c->bilinear;
  c->prefetch = param->variant == 4;
  c->codeVariant = param->variant == 4 ? 5 : param->variant == 3 ? 3 : param->variant == 2 ? 1 : 0;
  c->noShrink = v.stepX <= 0x10000 && v.stepY <= 0x10000;
  c->doubleSize = v.stepX == 0x8000 && v.stepY == 0x8000;
  c->oneToOne = v.stepX == 0x10000 && v.stepY == 0x10000;

  MFormatColorID_GetBPP(&c->srcDesc, &v.src);
  MFormatColorID_GetBPP(&c->dstDesc, &v.dst);
  if (v.src.code == MPP_CODE_RGB && c->srcDesc.depth > 8)
    for (int ch = 0; ch < 3; ++ch) {
      c->srcMaskBits[ch] = MGetMaskSize(c->srcDesc.sub[2 - ch]);
      c->srcMaskShift[ch] = MGetMaskPos(c->srcDesc.sub[2 - ch]);
    }
  if (v.dst.code == MPP_CODE_RGB)
    for (int ch = 0; ch < 3; ++ch) {
      c->dstMaskBits[ch] = MGetMaskSize(c->dstDesc.sub[2 - ch]);
      c->dstMaskShift[ch] = MGetMaskPos(c->dstDesc.sub[2 - ch]);
    }
  r = MInitConvertParam(&c->srcDesc, &v.src, c->srcHDiv, c->srcVDiv);
  if (r) return fail(r);
  r = MInitConvertParam(&c->dstDesc, &v.dst, c->dstHDiv, c->dstVDiv);
  if (r) return fail(r);

  v.dstOffsetX = v.procDstOffsetX = param->dstOffsetX;
  v.dstOffsetY = v.procDstOffsetY = param->dstOffsetY;
  v.srcOffsetX = param->srcOffsetX;
  v.srcOffsetY = param->srcOffsetY;
  if (!param->srcRect[0] && !param->srcRect[1] && !param->srcRect[2] && !param->srcRect[3]) {
    v.srcRect[0] = v.srcOffsetX;
    v.srcRect[1] = v.srcOffsetY;
    v.srcRect[2] = MInt32(MInt64(v.srcOffsetX) + src->width);
    v.srcRect[3] = MInt32(MInt64(v.srcOffsetY) + src->height);
  } else {
    RectCopy(v.srcRect, param->srcRect);
  }
  // Source positions are 16.16 in 32-bit words: larger coordinates would wrap.
  const MInt64 sx = MInt64(param->srcOffsetX), sy = MInt64(param->srcOffsetY);
  // A destination area before the image's origin would be written before
  // the caller's planes.
  if (param->dstOffsetX < 0 || param->dstOffsetY < 0) return fail(MPP_ERR_INVALID);
  if (MInt64(param->dstOffsetX) + dst->width > kMaxDestinationEdge ||
      MInt64(param->dstOffsetY) + dst->height > kMaxDestinationEdge)
    return fail(MPP_ERR_INVALID);
  if (sx < 0 || sy < 0 || sx + src->width > kMaxSourceCoordinate ||
      sy + src->height > kMaxSourceCoordinate)
    return fail(MPP_ERR_INVALID);
  for (int i = 0; i < 4; ++i)
    if (v.srcRect[i] < 0 || v.srcRect[i] > kMaxSourceCoordinate) return fail(MPP_ERR_INVALID);

  for (int k = 0; k < 3; ++k) {
    v.procDstUnit[k] = v.dst.unit[k];
    v.procDstHDiv[k] = c->dstHDiv[k];
    v.procDstVDiv[k] = c->dstVDiv[k];
    v.procSrcHDiv[k] = c->srcHDiv[k];
    v.procSrcVDiv[k] = c->srcVDiv[k];
  }
  const bool srcRgb = isRgb(v.src.code), dstRgb = isRgb(v.dst.code);
  c->direction = srcRgb ? (dstRgb ? 2 : 3) : (dstRgb ? 1 : 0);
  auto normaliseMatrix = [](MPP_PIXELDESC& d) {
    if (d.code != MPP_CODE_RGB && d.depth != MPP_BT601_FULL && d.depth != MPP_BT709_STUDIO &&
        d.depth != MPP_BT709_FULL)
      d.depth = MPP_BT601_STUDIO;
  };
  normaliseMatrix(c->srcDesc);
  normaliseMatrix(c->dstDesc);
  if (c->direction == 0)
    c->rangeChange = c->param.brightness || c->param.contrast || c->param.saturation ||
                     ((c->srcDesc.depth & 3) != (c->dstDesc.depth & 3));

  setBlockModeRules(c);
  applyAspect(c);

  if (c->direction == 1)
    r = buildYuvToRgbTable(c);
  else if (c->direction == 0 && c->rangeChange)
    r = buildRangeTable(c);
  if (r) return fail(r);

  c->doubleSize = v.stepX == 0x8000 && v.stepY == 0x8000;
  c->oneToOne = v.stepX == 0x10000 && v.stepY == 0x10000;
  if (c->oneToOne) {
    v.isPlain = 0;
    if (c->blockMode == 4) c->blockMode = 3;
  }
  if (c->rangeChange && c->oneToOne && c->blockMode == 3) c->blockMode = 2;

  if (v.mirrorX)
    for (int k = 0; k < 3; ++k) v.dst.unit[k] = -v.dst.unit[k];
  if (v.transpose) {
    for (int k = 0; k < 3; ++k) {
      const MInt32 t = c->dstHDiv[k];
      c->dstHDiv[k] = c->dstVDiv[k];
      c->dstVDiv[k] = t;
    }
    const MInt32 t = v.dstOffsetX;
    v.dstOffsetX = v.dstOffsetY;
    v.dstOffsetY = t;
  }
  if (v.stepX == 0 || v.stepY == 0) return fail(MPP_ERR_INVALID);

  v.dstValidRect[0] = offsetPlusQuotient(
      v.dstOffsetX, (MInt64(v.srcRect[0]) - v.srcOffsetX) * 65536 + v.stepX / 2 + 32768, v.stepX);
  v.dstValidRect[2] = offsetPlusQuotient(
      MInt64(v.dstOffsetX) + 1,
      (MInt64(v.srcRect[2]) - 1 - v.srcOffsetX) * 65536 + v.stepX / 2 + 32768, v.stepX);
  v.dstValidRect[1] = offsetPlusQuotient(
      v.dstOffsetY, (MInt64(v.srcRect[1]) - v.srcOffsetY) * 65536 + v.stepY / 2 + 32768, v.stepY);
  v.dstValidRect[3] = offsetPlusQuotient(
      MInt64(v.dstOffsetY) + 1,
      (MInt64(v.srcRect[3]) - 1 - v.srcOffsetY) * 65536 + v.stepY / 2 + 32768, v.stepY);
  c->clampX = c->bilinear && v.stepX < 0x10000;
  c->clampY = c->bilinear && v.stepY < 0x10000;

  const Choice ch = choose(c);
  if (!ch.plain && !ch.generator) return fail(MPP_ERR_UNSUPPORTED);
  if (tObserver) tObserver(c, ch.name);
  if (ch.plain) {
    v.isPlain = 1;
    v.convertProc = reinterpret_cast<void*>(ch.plain);
    v.blockW = ch.blockW;
    v.blockH = ch.blockH;
  } else {
    v.isPlain = 0;
    const MInt32 g = ch.generator(c);
    if (g) return fail(g);
    v.blockW = v.blockH = c->blockMode == 3 ? 4 : c->blockMode == 2 ? 2 : 1;
    setBlockGrid(c, ch.generator);
  }
  v.procSrcOffsetX = c->param.srcOffsetX;
  v.procSrcOffsetY = c->param.srcOffsetY;
  *rec = v;
  freeContext(c);
  *out = rec;
  return MPP_OK;
}
