// Crop, rotate, flip and resample of bitmaps, and one colour into YUV: each
// builds one post-processor request (bilinear, split block mode) from the two
// bitmaps and rectangles, runs it through a pooled wrapper and reduces the
// result to the resample list. Also the colour fill, which blends in Q21
// fixed point without the post-processor, the two-colour mask and the logo
// stamp.
#include "imageio/mdutils_edit.h"

#include <cstdlib>
#include <cstring>

namespace {

// The resample half accepts negative heights, so sizes and rectangles are measured by the
// magnitude while the sign stays in the bitmap.
MInt32 Abs(MInt32 v) { return v < 0 ? -v : v; }

// Clearing bit 0x1000 lets one case label cover a pair of ids, so 0x50001811 is matched through
// 0x50000811.
bool IsPlanarYuv(MUInt32 id) {
  switch (id & ~0x1000u) {
    case 0x50000801: case 0x50000810: case 0x50000811: case 0x50000800:
    case 0x50000a11: case 0x50000a01: case 0x50000a10: case 0x50000a00:
      return true;
    default:
      return false;
  }
}

bool IsRgb565(MUInt32 id) { return id == 0x15000454 || id == 0x15001454; }

// Inner codes of the resample forms pass through here on their way out. The null and size checks
// in the short forms further down return their own code directly, without this conversion.
MUInt32 Reduce(MUInt32 code) { return MdUtilConvertErrorCode(code, g_dwResampleReturn, 3); }

// Step 1 of every form: 0 or the code to return.
MUInt32 Check(const MBITMAP* source, const MBITMAP* target, const __tag_rect* sourceRect,
              const __tag_rect* targetRect, MInt32 rotation) {
  // The pointers come first because every later test reads through them.
  if (!source || !target || !sourceRect || !targetRect) return IMG_ERR_INVALID_PARAM;
  // The angle must be one of these four exact values; -90 and 360 are refused, not normalised.
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
    return IMG_ERR_INVALID_PARAM;
  // Sizes are tested before the rectangles, so an empty bitmap gives the unsupported code whatever
  // its rectangle holds.
  if (source->width < 1 || target->width < 1 || Abs(source->height) < 1 ||
      Abs(target->height) < 1)
    return IMG_ERR_UNSUPPORTED;
  if (!MdUtilIsRectValid(sourceRect, source->width, Abs(source->height)) ||
      !MdUtilIsRectValid(targetRect, target->width, Abs(target->height)))
    return IMG_ERR_INVALID_PARAM;
  return IMG_OK;
}

// Flips set bits 2 and 4, then the rotation toggles its own pattern, so combinations cancel as the
// geometry does. Both flips with 180 degrees give 6 ^ 6 = 0, no change at all; both flips with 270
// give 6 ^ 5 = 3, the same as 90 alone.
MInt32 Orientation(MInt32 rotation, MUInt32 flip) {
  MInt32 bits = 0;
  if (flip & 1) bits |= 2;
  if (flip & 2) bits |= 4;
  if (rotation == 90) bits ^= 3;
  if (rotation == 180) bits ^= 6;
  if (rotation == 270) bits ^= 5;
  return bits;
}

// One complete post-processor pass: check, describe, locate the planes, create, process, destroy.
// It returns the raw code, so callers can chain passes and reduce the result once at the end.
MUInt32 RunOnce(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                const __tag_rect* sourceRect, const __tag_rect* targetRect, MInt32 rotation,
                MUInt32 flip, MUInt32 dither) {
  MUInt32 r = Check(source, target, sourceRect, targetRect, rotation);
  if (r) return r;
  MPP_PARAM param;
  MPP_FORMAT srcFormat, dstFormat;
  // This step also refuses a pair whose heights differ in sign, which Check lets through.
  r = MdUtilInitPPPara(source, target, sourceRect, targetRect, &param, &srcFormat, &dstFormat);
  if (r) return r;
  param.orientation = Orientation(rotation, flip);
  // Zero leaves the field as MdUtilInitPPPara set it.
  if (dither) param.dither = MInt32(dither);
  MUInt8* srcPlanes[3];
  MUInt8* dstPlanes[3];
  // The plane pointers are moved to the first pixel of each rectangle. That is why MPProcess below
  // gets no rectangle, and why the formats carry the rectangle sizes instead of the bitmap sizes.
  if (MdUtilRectPlanes(source, sourceRect, srcPlanes) ||
      MdUtilRectPlanes(target, targetRect, dstPlanes))
    return IMG_ERR_UNSUPPORTED;
  MdPPWrapper* wrapper = nullptr;
  MPP_HANDLE* handle = nullptr;
  // The target format goes before the source format here, the reverse of MdUtilInitPPPara.
  r = MdPPWrapperCreateEx(zeko, &wrapper, &dstFormat, &srcFormat, &param, &handle);
  if (r) return r;
  r = MUInt32(MPProcess(handle, dstPlanes, nullptr, target->pitch, srcPlanes, source->pitch));
  // The wrapper is given back before the result is looked at, so a failed pass releases it too.
  MdPPWrapperDestroy(wrapper);
  return r;
}

__tag_rect Whole(const MBITMAP* b) { return {0, 0, b->width, Abs(b->height)}; }

}  // namespace

// Right and bottom are exclusive: 0 to 100 fits a width of 100. An empty or reversed rectangle is
// invalid, as is one that reaches outside; nothing is clipped.
MBool MdUtilIsRectValid(const __tag_rect* rect, MInt32 width, MInt32 height) {
  if (!rect) return 0;
  return rect->right - rect->left >= 1 && rect->bottom - rect->top >= 1 && rect->left >= 0 &&
         rect->top >= 0 && rect->right <= width && rect->bottom <= height;
}

// Mirrors the rectangle within the height and returns the new bottom, or 0 for a null rectangle.
// With height 100, rows 10 to 30 become 70 to 90.
MInt32 MdUtilFlipUpDownRect(MInt32 height, __tag_rect* rect) {
  if (!rect) return 0;
  // The old top is kept because the next line overwrites it before the new bottom is worked out
  // from it.
  const MInt32 top = rect->top;
  rect->top = height - rect->bottom;
  rect->bottom = height - top;
  return rect->bottom;
}

// Fills the request and both formats from the bitmaps. A null rectangle stands for the whole
// bitmap, and a given one is taken as it is, so its limits must have been checked before, as
// RunOnce does through Check.
MUInt32 MdUtilInitPPPara(const MBITMAP* source, const MBITMAP* target,
                         const __tag_rect* sourceRect, const __tag_rect* targetRect,
                         MPP_PARAM* param, MPP_FORMAT* sourceFormat, MPP_FORMAT* targetFormat) {
  if (!source || !target || !param || !sourceFormat || !targetFormat) return IMG_ERR_INVALID_PARAM;
  // Both heights must have the same sign. A zero height fails both halves of the test, and the
  // outputs are left untouched on this return.
  if (!((source->height > 0 && target->height > 0) || (source->height < 0 && target->height < 0)))
    return IMG_ERR_INVALID_PARAM;
  *param = MPP_PARAM{};
  param->interpolation = 2;
  param->blockMode = 256;
  *sourceFormat = MPP_FORMAT{};
  *targetFormat = MPP_FORMAT{};
  sourceFormat->colorID = source->pixelFormat;
  targetFormat->colorID = target->pixelFormat;
  const __tag_rect s = sourceRect ? *sourceRect : Whole(source);
  const __tag_rect t = targetRect ? *targetRect : Whole(target);
  sourceFormat->width = s.right - s.left;
  sourceFormat->height = s.bottom - s.top;
  targetFormat->width = t.right - t.left;
  targetFormat->height = t.bottom - t.top;
  return IMG_OK;
}

// Turns a rectangle's top left corner into one address per plane, using the strides and
// subsampling of the colour id. The rectangle is not checked against the bitmap.
MUInt32 MdUtilRectPlanes(const MBITMAP* bitmap, const __tag_rect* rect, MUInt8* planes[3]) {
  if (!bitmap || !rect || !planes) return IMG_ERR_INVALID_PARAM;
  MUInt32 xSub = 1, ySub = 1, bits = 8, count = 1, step = 1;
  if (MdUtilsFormatColorIDEx(bitmap->pixelFormat, &xSub, &ySub, &bits, &count, &step))
    return IMG_ERR_UNSUPPORTED;
  // Depths below 8 bits would divide to 0 and lose the column offset, so they count as one byte.
  const MInt64 bytes = bits / 8 ? bits / 8 : 1;
  const MInt64 left = rect->left, top = rect->top;
  planes[1] = planes[2] = nullptr;
  // The offset is taken in 64 bits, so a large row times its pitch does not overflow. A missing
  // plane stays null instead of becoming a small bogus address.
  planes[0] = bitmap->plane[0] ? bitmap->plane[0] + top * bitmap->pitch[0] + left * bytes : nullptr;
  // With any other plane count the second and third pointers stay null.
  if (count == 3) {
    const bool semi = (bitmap->pixelFormat >> 28) == 7;
    // Dividing first keeps the offset at the start of a chroma group; dividing last may land
    // inside one. With one byte, step 2, xSub 2 and left 5, the first form gives 2 * (5 / 2) = 4
    // and the second 2 * 5 / 2 = 5.
    const MInt64 column = semi ? bytes * step * (left / xSub) : bytes * (MInt64(step) * left / xSub);
    for (int i = 1; i < 3; ++i)
      planes[i] = bitmap->plane[i]
                      ? bitmap->plane[i] + (top / ySub) * bitmap->pitch[i] + column
                      : nullptr;
  }
  return IMG_OK;
}

// A planar YUV source keeps its own id, so the first of the two dithering passes need not change
// its colour format; other sources go to 0x50001811.
MUInt32 MdUtilDitherIntermediateColor(MUInt32 sourceColor) {
  return IsPlanarYuv(sourceColor) ? sourceColor : 0x50001811u;
}

MUInt32 MdBitmapCropRotFlipResample(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                                    const __tag_rect* sourceRect, const __tag_rect* targetRect,
                                    MInt32 rotation, MUInt32 flip) {
  return Reduce(RunOnce(zeko, source, target, sourceRect, targetRect, rotation, flip, 0));
}

// Hands the dither value straight to a single pass whatever the target format, where the Ex form
// below drops it for targets that are not 16-bit.
MUInt32 MdBitmapCropRotFlipResampleEx_Dither(ZEKO_HANDLE zeko, const MBITMAP* source,
                                             MBITMAP* target, const __tag_rect* sourceRect,
                                             const __tag_rect* targetRect, MInt32 rotation,
                                             MUInt32 flip, MUInt32 dither) {
  return Reduce(RunOnce(zeko, source, target, sourceRect, targetRect, rotation, flip, dither));
}

// Dithers into a 16-bit target. Apart from a planar YUV case that one pass can handle, the work is
// split: the first pass crops, turns and scales into an intermediate, the second converts that at
// equal size with dither, and the finished rows are copied into the target.
MUInt32 MdBitmapCropRotFlipResampleEx(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                                      const __tag_rect* sourceRect, const __tag_rect* targetRect,
                                      MInt32 rotation, MUInt32 flip, MUInt32 dither) {
  // A null target also goes this way, and the plain form rejects it.
  if (!dither || !target || !IsRgb565(target->pixelFormat))
    return MdBitmapCropRotFlipResample(zeko, source, target, sourceRect, targetRect, rotation,
                                       flip);
  // This has to come before the format test and the size arithmetic below, which read the source
  // and both rectangles. It also guarantees that w and h are at least 1.
  MUInt32 r = Check(source, target, sourceRect, targetRect, rotation);
  if (r) return Reduce(r);
  if (IsPlanarYuv(source->pixelFormat) && sourceRect->bottom == targetRect->bottom &&
      rotation == 0 && flip == 0)
    return Reduce(RunOnce(zeko, source, target, sourceRect, targetRect, 0, 0, dither));
  // The intermediate is of the target rectangle's size; its dithered rows
  // are made at their own origin and copied into the rectangle, so that the
  // target's other pixels stay the caller's (a target-sized intermediate
  // converted whole wrote its zeros over all of them).
  const MInt32 w = targetRect->right - targetRect->left, h = targetRect->bottom - targetRect->top;
  // Both start zeroed so that the plane tests before the frees can tell an allocated bitmap from
  // one whose allocation was skipped.
  MBITMAP middle{}, rows{};
  middle.pixelFormat = MdUtilDitherIntermediateColor(source->pixelFormat);
  rows.pixelFormat = target->pixelFormat;
  middle.width = rows.width = w;
  middle.height = rows.height = h;
  r = MdBitmapAlloc(&middle);
  if (!r) r = MdBitmapAlloc(&rows);
  const __tag_rect all = {0, 0, w, h};
  // Each step runs if the code is still 0, so the first failure falls through to the frees and is
  // the one returned.
  if (!r) r = RunOnce(zeko, source, &middle, sourceRect, &all, rotation, flip, 0);
  if (!r) r = RunOnce(zeko, &middle, &rows, &all, &all, 0, 0, dither);
  MUInt8* to[3] = {};
  if (!r) r = MdUtilRectPlanes(target, targetRect, to);
  // The pitches of the two bitmaps may differ, so the copy goes row by row. Two bytes a pixel
  // holds because other target formats left at the top.
  for (MInt32 y = 0; !r && y < h; ++y)
    std::memcpy(to[0] + MInt64(y) * target->pitch[0], rows.plane[0] + MInt64(y) * rows.pitch[0], size_t(w) * 2);
  if (middle.plane[0]) MdBitmapFree(&middle);
  if (rows.plane[0]) MdBitmapFree(&rows);
  return Reduce(r);
}

MUInt32 MdBitmapCropResample(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                             const __tag_rect* sourceRect, const __tag_rect* targetRect) {
  return MdBitmapCropRotFlipResample(zeko, source, target, sourceRect, targetRect, 0, 0);
}

// Maps the whole source onto the whole target, so differing sizes mean scaling.
MUInt32 MdBitmapResample(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target) {
  if (!source || !target) return IMG_ERR_INVALID_PARAM;
  const __tag_rect s = Whole(source), t = Whole(target);
  return MdBitmapCropResample(zeko, source, target, &s, &t);
}

MUInt32 MdBitmapResampleEx(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                           MUInt32 dither) {
  if (!source || !target) return IMG_ERR_INVALID_PARAM;
  const __tag_rect s = Whole(source), t = Whole(target);
  return MdBitmapCropRotFlipResampleEx(zeko, source, target, &s, &t, 0, 0, dither);
}

MUInt32 MdBitmapColorConvert(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target) {
  if (!source || !target) return IMG_ERR_INVALID_PARAM;
  // Equal sizes keep the resample below at 1:1. The heights are compared with their signs, so 100
  // and -100 do not match.
  if (source->width != target->width || source->height != target->height)
    return IMG_ERR_UNSUPPORTED;
  return MdBitmapResample(zeko, source, target);
}

MUInt32 MdBitmapColorConvertEx(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                               MUInt32 dither) {
  if (!source || !target) return IMG_ERR_INVALID_PARAM;
  if (source->width != target->width || source->height != target->height)
    return IMG_ERR_UNSUPPORTED;
  return MdBitmapResampleEx(zeko, source, target, dither);
}

// The target rectangle starts at 0, 0 and has the size of the cut, so nothing is scaled. A target
// smaller than the cut fails the rectangle check in the pass.
MUInt32 MdBitmapCrop(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                     const __tag_rect* rect) {
  if (!source || !target || !rect) return IMG_ERR_INVALID_PARAM;
  const __tag_rect t{0, 0, rect->right - rect->left, rect->bottom - rect->top};
  return MdBitmapCropResample(zeko, source, target, rect, &t);
}

MUInt32 MdBitmapFlip(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target, MUInt32 flip) {
  if (!source || !target) return IMG_ERR_INVALID_PARAM;
  const __tag_rect s = Whole(source), t = Whole(target);
  return MdBitmapCropRotFlipResample(zeko, source, target, &s, &t, 0, flip);
}

// The target's own width and height set the output size; the sides are not exchanged here for a
// quarter turn.
MUInt32 MdBitmapRotate(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                       MInt32 rotation) {
  if (!source || !target) return IMG_ERR_INVALID_PARAM;
  const __tag_rect s = Whole(source), t = Whole(target);
  return MdBitmapCropRotFlipResample(zeko, source, target, &s, &t, rotation, 0);
}

// ---- One colour ---------------------------------------------------------

static MUInt32 OneColour(ZEKO_HANDLE zeko, MUInt32 colour, MUInt32 r, MUInt32 g, MUInt32 b,
                         MUInt32* y, MUInt32* u, MUInt32* v) {
  // The 0x16000777 layout takes its bytes in the order b, g, r.
  MUInt8 pixel[4] = {MUInt8(b), MUInt8(g), MUInt8(r), 0};
  MUInt8 cells[3][16] = {};
  MPP_FORMAT src{}, dst{};
  src.colorID = 0x16000777;
  src.width = src.height = 1;
  dst.colorID = colour;
  dst.width = dst.height = 1;
  // Interpolation is left at its initial value, since one pixel goes to one pixel.
  MPP_PARAM param{};
  param.blockMode = 256;
  MdPPWrapper* wrapper = nullptr;
  MPP_HANDLE* handle = nullptr;
  MUInt32 res = MdPPWrapperCreateEx(zeko, &wrapper, &dst, &src, &param, &handle);
  if (res) return res;
  MUInt8* const dstPlanes[3] = {cells[0], cells[1], cells[2]};
  const MInt32 dstPitch[3] = {16, 16, 16};
  const MUInt8* const srcPlanes[3] = {pixel, nullptr, nullptr};
  const MInt32 srcPitch[3] = {4, 0, 0};
  const MInt32 rect[4] = {0, 0, 1, 1};
  res = MUInt32(MPProcess(handle, dstPlanes, rect, dstPitch, srcPlanes, srcPitch));
  MdPPWrapperDestroy(wrapper);
  if (res) return res;
  // Each output may be null, and a failed conversion leaves them all as they were.
  if (y) *y = cells[0][0];
  if (u) *u = cells[1][0];
  if (v) *v = cells[2][0];
  return IMG_OK;
}

MUInt32 MdUtilRGB2YUV(ZEKO_HANDLE zeko, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32* y, MUInt32* u,
                      MUInt32* v) {
  return OneColour(zeko, 0x50000811, r, g, b, y, u, v);
}

MUInt32 MdUtilRGB2YUV_YCbCr(ZEKO_HANDLE zeko, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32* y,
                            MUInt32* u, MUInt32* v) {
  return OneColour(zeko, 0x50001811, r, g, b, y, u, v);
}

namespace {

// The fill requires this id of its mask, and the mask builder requires it of its output, so a mask
// from MdGetMaskBuffer can go straight into MdBitmapFillColor.
constexpr MUInt32 kMaskId = 0x64000000;

// Bytes per pixel of the fill's RGB ids, and where colour bytes 2, 1, 0 go:
// swap set puts byte 0 first.
bool FillRgbLayout(MUInt32 id, MUInt32* bytes, bool* swap) {
  switch (id) {
    case 0x15001454: *bytes = 2; *swap = false; return true;
    case 0x15000454: *bytes = 2; *swap = true; return true;
    case 0x16000777: *bytes = 3; *swap = false; return true;
    case 0x16001777: *bytes = 3; *swap = true; return true;
    case 0x37000777: *bytes = 4; *swap = false; return true;
    case 0x37001777: *bytes = 4; *swap = true; return true;
    default: return false;
  }
}

// Keeps the top 5, 6 and 5 bits, a highest. For 246, 16, 45 that is 0xF000 | 0x80 | 5 = 0xF085.
MUInt16 Pack565(MUInt32 a, MUInt32 b, MUInt32 c) {
  return MUInt16(((a << 8) & 0xF800) | ((b << 3) & 0x7E0) | (c >> 3));
}

// c + ((w x (t - c)) >> 21), held in a byte (opacities above 100 overshoot).
MUInt8 Blend(MUInt32 c, MUInt32 t, MInt64 w) {
  // The difference must be signed, since the target may be darker. At opacity 50, w is 1036800:
  // from 100 towards 200 the step is 49, giving 149, while from 100 towards 0 the shift rounds
  // down to -50, giving 50.
  const MInt64 d = MInt64(t) - MInt64(c);
  MInt64 r = MInt64(c) + ((w * d) >> 21);
  if (r < 0) r = 0;
  if (r > 255) r = 255;
  return MUInt8(r);
}

// Opacity 100 gives 2073600, a little under the 2097152 that stands for 1 in Q21. A blend at 100
// therefore stops just short, 0 towards 255 ending at 252, which is why unmasked pixels of the RGB
// fill are written directly at that opacity.
MInt64 OpacityWeight(MUInt32 opacity) { return MInt64(opacity) * 20736; }
// The mask works inversely: 255 gives weight 0 and keeps the pixel, 0 gives the strongest fill.
MInt64 MaskWeight(MUInt8 m, MUInt32 opacity) { return MInt64(255 - m) * opacity * 81; }

// The mask byte under (x, y), or -1 outside the mask.
int MaskAt(const MBITMAP* mask, MInt32 x, MInt32 y) {
  // The mask is laid on the bitmap's origin, not on the corner of the filled area. Pixels beyond
  // its right or bottom edge get -1 and are filled by opacity alone. The caller has clipped x and
  // y to 0 or more.
  if (!mask || x >= mask->width || y >= mask->height) return -1;
  return mask->plane[0][MInt64(y) * mask->pitch[0] + x];
}

// Blends the colour pixel by pixel, a, b and c already being in the byte order of the format. The
// rectangle must be clipped and not empty.
MUInt32 FillRgb(MBITMAP* bm, MUInt32 a, MUInt32 b, MUInt32 c, MUInt32 bytes,
                const __tag_rect& r, const MBITMAP* mask, MUInt32 opacity) {
  const MInt64 ow = OpacityWeight(opacity);
  for (MInt32 y = r.top; y < r.bottom; ++y) {
    MUInt8* p = bm->plane[0] + MInt64(y) * bm->pitch[0] + MInt64(r.left) * bytes;
    for (MInt32 x = r.left; x < r.right; ++x, p += bytes) {
      const int m = MaskAt(mask, x, y);
      // A fill with no mask at opacity 100 has already gone to FillColorFast, so this branch
      // serves pixels outside a mask.
      if (m < 0 && opacity == 100) {
        if (bytes == 2) {
          const MUInt16 v = Pack565(a, b, c);
          // Copying the two bytes avoids asking for 2-byte alignment of the row.
          std::memcpy(p, &v, 2);
        } else {
          p[0] = MUInt8(a);
          p[1] = MUInt8(b);
          p[2] = MUInt8(c);
          if (bytes == 4) p[3] = 255;
        }
        continue;
      }
      const MInt64 w = m < 0 ? ow : MaskWeight(MUInt8(m), opacity);
      if (bytes == 2) {
        MUInt16 v;
        std::memcpy(&v, p, 2);
        // The fields widen by shifting, with zero low bits, so 0xF085 opens to 240, 16, 40.
        // Packing those again gives the same value, hence weight 0 leaves the pixel unchanged.
        const MUInt32 ca = (MUInt32(v) >> 11) << 3, cb = ((MUInt32(v) >> 5) & 0x3F) << 2,
                      cc = (MUInt32(v) & 0x1F) << 3;
        v = Pack565(Blend(ca, a, w), Blend(cb, b, w), Blend(cc, c, w));
        std::memcpy(p, &v, 2);
      } else {
        p[0] = Blend(p[0], a, w);
        p[1] = Blend(p[1], b, w);
        p[2] = Blend(p[2], c, w);
        // Outside the mask the fourth byte becomes 255; under the mask it keeps its old value.
        if (bytes == 4 && m < 0) p[3] = 255;
      }
    }
  }
  return IMG_OK;
}

// Converts the colour once, then blends luma for each pixel and chroma for each 2 x 2 block. The
// rectangle is a copy, so rounding it does not reach the caller.
MUInt32 FillI420(ZEKO_HANDLE zeko, MBITMAP* bm, MUInt32 colour, __tag_rect r,
                 const MBITMAP* mask, MUInt32 opacity) {
  MUInt32 y = 0, u = 0, v = 0;
  const MUInt32 b0 = colour & 0xFF, b1 = (colour >> 8) & 0xFF, b2 = (colour >> 16) & 0xFF;
  // The colour's low byte goes in as r and its third as b, which agrees with the order the RGB
  // fill uses.
  const MUInt32 res = bm->pixelFormat == 0x50000811 ? MdUtilRGB2YUV(zeko, b0, b1, b2, &y, &u, &v)
                                                    : MdUtilRGB2YUV_YCbCr(zeko, b0, b1, b2, &y, &u, &v);
  if (res != IMG_OK) return res;
  // All four sides go down to even so that the area covers whole chroma blocks: 3 to 9 becomes 2
  // to 8. An area that shrinks to nothing is a success with no pixel changed.
  r.left &= ~1;
  r.top &= ~1;
  r.right &= ~1;
  r.bottom &= ~1;
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return IMG_OK;
  if (!bm->plane[1] || !bm->plane[2]) return IMG_ERR_INVALID_PARAM;
  const MInt64 ow = OpacityWeight(opacity);
  for (MInt32 row = r.top; row < r.bottom; ++row) {
    MUInt8* py = bm->plane[0] + MInt64(row) * bm->pitch[0];
    MUInt8* pu = bm->plane[1] + MInt64(row / 2) * bm->pitch[1];
    MUInt8* pv = bm->plane[2] + MInt64(row / 2) * bm->pitch[2];
    for (MInt32 x = r.left; x < r.right; ++x) {
      const int m = MaskAt(mask, x, row);
      const MInt64 w = m < 0 ? ow : MaskWeight(MUInt8(m), opacity);
      py[x] = Blend(py[x], y, w);
      // Chroma is blended at the block's even corner alone. Doing it for all four pixels would
      // apply the weight four times to the same sample. The mask byte at that corner decides for
      // the whole block.
      if ((row & 1) == 0 && (x & 1) == 0) {
        pu[x / 2] = Blend(pu[x / 2], u, w);
        pv[x / 2] = Blend(pv[x / 2], v, w);
      }
    }
  }
  return IMG_OK;
}

// Validates, clips and picks the fill: memset for plain black, FillColorFast for an opaque colour,
// FillRgb for blending or FillI420 for the two YUV ids.
MUInt32 FillColorInner(ZEKO_HANDLE zeko, MBITMAP* bm, MUInt32 colour, const __tag_rect* area,
                       const MBITMAP* mask, MUInt32 opacity) {
  if (!bm || !area) return IMG_ERR_INVALID_PARAM;
  // This returns success before the format is looked at, so even an unsupported bitmap passes
  // here.
  if (opacity == 0 && !mask) return IMG_OK;
  // Unlike the resample forms, the fill refuses negative heights.
  if (bm->width < 1 || bm->height < 1) return IMG_ERR_UNSUPPORTED;
  MUInt32 bytes = 0;
  bool swap = false;
  const bool rgb = FillRgbLayout(bm->pixelFormat, &bytes, &swap);
  // Clearing in one call also overwrites the padding between rows, so it needs the whole bitmap
  // and a positive pitch. Four-byte formats are kept out because their last byte has to be 255.
  if (colour == 0 && !mask && opacity == 100 && rgb && bytes < 4 && area->left == 0 &&
      area->top == 0 && area->right == bm->width && area->bottom == bm->height &&
      bm->pitch[0] > 0) {
    if (!bm->plane[0]) return IMG_ERR_INVALID_PARAM;
    std::memset(bm->plane[0], 0, size_t(bm->pitch[0]) * size_t(bm->height));
    return IMG_OK;
  }
  if (mask) {
    if (mask->width < 1 || mask->height < 1) return IMG_ERR_UNSUPPORTED;
    if (mask->pixelFormat != kMaskId || !mask->plane[0]) return IMG_ERR_INVALID_PARAM;
  }
  // Clipping works on a copy and leaves the caller's rectangle alone.
  __tag_rect r = *area;
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > bm->width) r.right = bm->width;
  if (r.bottom > bm->height) r.bottom = bm->height;
  const bool i420 = bm->pixelFormat == 0x50000811 || bm->pixelFormat == 0x50001811;
  // Tested before the empty area, so an unsupported format is reported even when nothing would be
  // filled.
  if (!rgb && !i420) return IMG_ERR_UNSUPPORTED;
  if (r.right <= r.left || r.bottom <= r.top) return IMG_OK;
  if (!bm->plane[0]) return IMG_ERR_INVALID_PARAM;
  if (i420) return FillI420(zeko, bm, colour, r, mask, opacity);
  const MUInt32 b0 = colour & 0xFF, b1 = (colour >> 8) & 0xFF, b2 = (colour >> 16) & 0xFF;
  const MUInt32 a = swap ? b0 : b2, c = swap ? b2 : b0;
  if (!mask && opacity == 100) return FillColorFast(bm, a, b1, c, &r);
  return FillRgb(bm, a, b1, c, bytes, r, mask, opacity);
}

}  // namespace

// Writes the first row pixel by pixel and copies it to the others. It does no clipping: the area
// must already lie inside the bitmap, and a, b and c must be in the format's byte order.
MUInt32 FillColorFast(MBITMAP* bitmap, MUInt32 a, MUInt32 b, MUInt32 c, const __tag_rect* area) {
  if (!bitmap || !area) return IMG_ERR_INVALID_PARAM;
  MUInt32 bytes = 0;
  bool swap = false;
  if (!FillRgbLayout(bitmap->pixelFormat, &bytes, &swap)) return IMG_ERR_INVALID_PARAM;
  const MInt32 span = area->right - area->left;
  // An empty area or a missing plane counts as success here; FillColorInner has refused the
  // missing plane before calling.
  if (span <= 0 || area->bottom <= area->top || !bitmap->plane[0]) return IMG_OK;
  MUInt8* first = bitmap->plane[0] + MInt64(area->top) * bitmap->pitch[0] + MInt64(area->left) * bytes;
  MUInt8* p = first;
  for (MInt32 x = 0; x < span; ++x, p += bytes) {
    if (bytes == 2) {
      const MUInt16 v = Pack565(a, b, c);
      std::memcpy(p, &v, 2);
    } else {
      p[0] = MUInt8(a);
      p[1] = MUInt8(b);
      p[2] = MUInt8(c);
      if (bytes == 4) p[3] = 255;
    }
  }
  for (MInt32 y = area->top + 1; y < area->bottom; ++y)
    std::memcpy(bitmap->plane[0] + MInt64(y) * bitmap->pitch[0] + MInt64(area->left) * bytes, first,
                size_t(span) * bytes);
  return IMG_OK;
}

MUInt32 MdBitmapFillColor(ZEKO_HANDLE zeko, MBITMAP* bitmap, MUInt32 colour,
                          const __tag_rect* area, const MBITMAP* mask, MUInt32 opacity) {
  return MdUtilConvertErrorCode(FillColorInner(zeko, bitmap, colour, area, mask, opacity),
                                g_dwFillColorReturn, 3);
}

namespace {

// Index 0 takes the key's third byte, so 0x2D10F6 gives 0x2D, 0x10, 0xF6 and is compared with the
// pixel bytes in memory order.
MUInt8 KeyByte(MUInt32 key, int k) { return MUInt8(key >> (16 - 8 * k)); }

// Makes a mask in which colour b becomes 255 and colour a becomes 0. In the fill that keeps pixels
// of colour b and paints those of colour a, with a ramp between them.
MUInt32 MaskInner(const MBITMAP* src, MUInt32 a, MUInt32 b, MBITMAP* mask) {
  if (!src || !mask) return IMG_ERR_INVALID_PARAM;
  if (src->pixelFormat != 0x16000777 || mask->pixelFormat != kMaskId) return IMG_ERR_UNSUPPORTED;
  if (src->width != mask->width || src->height != mask->height) return IMG_ERR_INVALID_PARAM;
  // Keys that differ only above their three bytes have no channel to
  // interpolate along.
  if ((a & 0xFFFFFF) == (b & 0xFFFFFF)) return IMG_ERR_INVALID_PARAM;
  // An empty bitmap may have null planes, since the loops below then do nothing.
  if (src->width > 0 && src->height > 0 && (!src->plane[0] || !mask->plane[0]))
    return IMG_ERR_INVALID_PARAM;
  // The first channel in which the keys differ carries the ramp. The test above ensures there is
  // one, which ends the search by index 2 and keeps the divisor below from being 0.
  int k = 0;
  while (KeyByte(a, k) == KeyByte(b, k)) ++k;
  const MInt32 ak = KeyByte(a, k), bk = KeyByte(b, k);
  for (MInt32 y = 0; y < src->height; ++y) {
    const MUInt8* p = src->plane[0] + MInt64(y) * src->pitch[0];
    MUInt8* m = mask->plane[0] + MInt64(y) * mask->pitch[0];
    for (MInt32 x = 0; x < src->width; ++x, p += 3) {
      auto equals = [p](MUInt32 key) {
        return p[0] == KeyByte(key, 0) && p[1] == KeyByte(key, 1) && p[2] == KeyByte(key, 2);
      };
      if (equals(b)) {
        m[x] = 255;
      } else if (equals(a)) {
        m[x] = 0;
      } else {
        // With 200 for a and 100 for b, a byte of 150 gives t = 50 * 255 / 100 = 127 and a mask of
        // 128. Bytes beyond either key are clamped: 90 gives 255, 220 gives 0. If a is the smaller
        // key, both signs turn and the result still holds.
        const MInt32 t = ((MInt32(p[k]) - bk) * 255) / (ak - bk);
        m[x] = t < 0 ? 255 : t > 255 ? 0 : MUInt8(255 - t);
      }
    }
  }
  return IMG_OK;
}

// The mark, top row first: '#' the mark colour, 'o' black, '.' the bitmap
// shows through.
constexpr char kLogoArt[18][61] = {
    "oooooooooooooooooooooooooooooooooooooooooooooooooooooooooooo",
    "o##########################################################o",
    "o#........................................................#o",
    "o#..oooooooooo....oo......oo..........##..................#o",
    "o#..oooooooooo....oo.....oo..........####.................#o",
    "o#.........ooo....oo....oo..........##..##................#o",
    "o#........ooo.....oo...oo..........##....##...............#o",
    "o#.......ooo......oo..oo..........##......##..............#o",
    "o#......ooo.......oooooo.........##...##...##.............#o",
    "o#.....ooo........oo..oo........##...####...##............#o",
    "o#....ooo.........oo...oo......##...##..##...##...........#o",
    "o#...ooo..........oo....oo....##...##....##...##..........#o",
    "o#..oooooooooo....oo.....oo..##...##......##...##.........#o",
    "o#..oooooooooo....oo......oo##...##........##...##........#o",
    "o#........................................................#o",
    "o#........................................................#o",
    "o##########################################################o",
    "oooooooooooooooooooooooooooooooooooooooooooooooooooooooooooo",
};

// Eighteen rows of 15 bytes take offsets 0 to 269, with the bottom row of the art first.
struct LogoTable {
  MUInt8 bytes[271];
};

// Art row r goes to byte offset 255 - 15 r, four 2-bit codes a byte, the
// first pixel in the low bits.
constexpr LogoTable MakeLogo() {
  LogoTable t{};
  for (int r = 0; r < 18; ++r)
    for (int i = 0; i < 60; ++i) {
      const char ch = kLogoArt[r][i];
      const int code = ch == 'o' ? 0 : ch == '#' ? 1 : 2;
      // The table starts zeroed, so codes can be ORed in. Art row 1 begins with an 'o' and three
      // '#', which makes its first byte, at offset 240, 0x54.
      t.bytes[255 - 15 * r + i / 4] |= MUInt8(code << (2 * (i % 4)));
    }
  return t;
}

constexpr LogoTable c_byLogo = MakeLogo();

struct LogoInk {
  MUInt32 bytes;   // bytes per pixel
  // Where this is 1, byte 0 of the pixel is skipped and keeps its value.
  MUInt32 first;   // first byte written
  MUInt8 ink[3];   // for 16 bits: the value, low byte first
};

// The 16-bit inks are the same colour packed: 0x289E from 45, 16, 246 and 0xF085 from 246, 16, 45.
// Ids not listed return false.
bool LogoInkFor(MUInt32 id, LogoInk* ink) {
  switch (id) {
    case 0x15000454: *ink = {2, 0, {0x9E, 0x28, 0}}; return true;
    case 0x15001454: *ink = {2, 0, {0x85, 0xF0, 0}}; return true;
    case 0x16000777: *ink = {3, 0, {45, 16, 246}}; return true;
    case 0x16001777: *ink = {3, 0, {246, 16, 45}}; return true;
    case 0x37001777: *ink = {4, 0, {246, 16, 45}}; return true;
    case 0x37004777: *ink = {4, 0, {45, 16, 246}}; return true;
    case 0x37000777: *ink = {4, 1, {45, 16, 246}}; return true;
    case 0x37005777: *ink = {4, 1, {246, 16, 45}}; return true;
    default: return false;
  }
}

// Keeps the box inside the side. For a box of 62 in 100, position 30 stays, 50 is pulled back to
// 38 and a negative one becomes 0. The sum is 64-bit so that a huge position cannot wrap.
MInt32 LogoOrigin(MInt32 at, MInt32 box, MInt32 side) {
  if (at < 0) return 0;
  return MInt64(at) + box < side ? at : side - box;
}

}  // namespace

MUInt32 MdGetMaskBuffer(const MBITMAP* source, MUInt32 colourA, MUInt32 colourB, MBITMAP* mask) {
  return MdUtilConvertErrorCode(MaskInner(source, colourA, colourB, mask), g_dwGetMaskBufReturn, 2);
}

// The reported box is two pixels wider and higher than the 60 x 18 art, which leaves a margin of
// two at the right and bottom when the mark is pushed against those edges.
MUInt32 MdUtilsGetLogoSize(MInt32* width, MInt32* height) {
  if (!width || !height) return IMG_ERR_INVALID_PARAM;
  *width = 62;
  *height = 20;
  return IMG_OK;
}

// Draws nothing; it reports whether the format is one of the four RGB ids of two or three bytes.
MUInt32 MdUtilAddLogoEx(const MBITMAP* bitmap) {
  if (!bitmap) return IMG_ERR_INVALID_PARAM;
  switch (bitmap->pixelFormat) {
    case 0x15000454: case 0x15001454: case 0x16000777: case 0x16001777: return IMG_OK;
    default: return IMG_ERR_UNSUPPORTED;
  }
}

MUInt32 MdUtilsAddLogo(MBITMAP* bitmap, MInt32 x, MInt32 y) {
  // The minimum is one more than the box each way, so the origins found below are at least 0.
  if (!bitmap || bitmap->width < 63 || bitmap->height < 21) return IMG_ERR_INVALID_PARAM;
  LogoInk ink{};
  // A format without an ink is left unmarked and still counts as success.
  if (!LogoInkFor(bitmap->pixelFormat, &ink)) return IMG_OK;
  if (!bitmap->plane[0]) return IMG_ERR_INVALID_PARAM;
  const MInt32 x0 = LogoOrigin(x, 62, bitmap->width), y0 = LogoOrigin(y, 20, bitmap->height);
  // Four-byte pixels get three colour bytes, and the remaining byte is not touched.
  const MUInt32 n = ink.bytes == 2 ? 2 : 3;
  for (int r = 0; r < 18; ++r) {
    // The table is stored bottom row first, so going back 15 bytes a row draws the art top down,
    // matching the order of its strings.
    const MUInt8* row = c_byLogo.bytes + 255 - 15 * r;
    MUInt8* line = bitmap->plane[0] + MInt64(y0 + r) * bitmap->pitch[0];
    for (int i = 0; i < 60; ++i) {
      const int code = (row[i / 4] >> (2 * (i % 4))) & 3;
      // Code 2 is the see-through part, where the bitmap's pixel stays.
      if (code > 1) continue;
      MUInt8* p = line + MInt64(x0 + i) * ink.bytes + ink.first;
      for (MUInt32 j = 0; j < n; ++j) p[j] = code ? ink.ink[j] : 0;
    }
  }
  return IMG_OK;
}
