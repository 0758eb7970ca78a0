// Geometry of bitmaps: a rectangle of a source bitmap cropped, turned by a
// multiple of 90 degrees, mirrored, scaled into a rectangle of a target and
// converted on the way, in one post-processor pass through a pooled wrapper;
// its thin forms, the dithered RGB565 variants, and one colour into YUV.
#pragma once

#include "imageio/mdutils_pp.h"
#include "platform/rect.h"

// Results reduced with g_dwResampleReturn (2, 4, 3).
MUInt32 MdBitmapCropRotFlipResample(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                                    const __tag_rect* sourceRect, const __tag_rect* targetRect,
                                    MInt32 rotation, MUInt32 flip);
MUInt32 MdBitmapCropRotFlipResampleEx_Dither(ZEKO_HANDLE zeko, const MBITMAP* source,
                                             MBITMAP* target, const __tag_rect* sourceRect,
                                             const __tag_rect* targetRect, MInt32 rotation,
                                             MUInt32 flip, MUInt32 dither);
// Dithered RGB565 in one pass from planar YUV (same bottoms, no turn or
// mirror), else in two through an intermediate of the target's size.
MUInt32 MdBitmapCropRotFlipResampleEx(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                                      const __tag_rect* sourceRect, const __tag_rect* targetRect,
                                      MInt32 rotation, MUInt32 flip, MUInt32 dither);
MUInt32 MdBitmapCropResample(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                             const __tag_rect* sourceRect, const __tag_rect* targetRect);
MUInt32 MdBitmapResample(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target);
MUInt32 MdBitmapResampleEx(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                           MUInt32 dither);
// Sizes must be equal (else 3).
MUInt32 MdBitmapColorConvert(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target);
MUInt32 MdBitmapColorConvertEx(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                               MUInt32 dither);
MUInt32 MdBitmapCrop(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target,
                     const __tag_rect* rect);
// Flip bits: 1 mirror left-right, 2 mirror top-bottom.
MUInt32 MdBitmapFlip(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target, MUInt32 flip);
MUInt32 MdBitmapRotate(ZEKO_HANDLE zeko, const MBITMAP* source, MBITMAP* target, MInt32 rotation);

// 0, or 2 unless both heights have one sign (a negative height counts by its
// absolute value). Null rectangles take the whole bitmaps.
MUInt32 MdUtilInitPPPara(const MBITMAP* source, const MBITMAP* target,
                         const __tag_rect* sourceRect, const __tag_rect* targetRect,
                         MPP_PARAM* param, MPP_FORMAT* sourceFormat, MPP_FORMAT* targetFormat);
MBool MdUtilIsRectValid(const __tag_rect* rect, MInt32 width, MInt32 height);
// Mirrors the rectangle in an image of that height; returns the new bottom.
MInt32 MdUtilFlipUpDownRect(MInt32 height, __tag_rect* rect);
// Plane addresses of the rectangle's top-left corner. The chroma of a
// semi-planar bitmap is addressed by its pair, so an odd left edge falls
// back to the pair it belongs to.
MUInt32 MdUtilRectPlanes(const MBITMAP* bitmap, const __tag_rect* rect, MUInt8* planes[3]);
// The colour a two-pass dithered conversion goes through for that source.
MUInt32 MdUtilDitherIntermediateColor(MUInt32 sourceColor);

// One RGB colour as studio-range (0x50000811) / full-range (0x50001811) YUV
// by the post-processor that converts whole images; outputs are written only
// on success.
MUInt32 MdUtilRGB2YUV(ZEKO_HANDLE zeko, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32* y, MUInt32* u,
                      MUInt32* v);
MUInt32 MdUtilRGB2YUV_YCbCr(ZEKO_HANDLE zeko, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32* y,
                            MUInt32* u, MUInt32* v);

// Paints the colour (byte 2, byte 1, byte 0 as the id places them) into the
// area, clipped to the bitmap, opaquely at opacity 100 or blended towards it,
// weighted by an optional 8-bit mask (0 full weight, 255 none) aligned with
// the top-left corner. I420 areas are taken at even sides and always blended.
// 0, 2, 3 or 4; an area empty after clipping changes nothing.
MUInt32 MdBitmapFillColor(ZEKO_HANDLE zeko, MBITMAP* bitmap, MUInt32 colour,
                          const __tag_rect* area, const MBITMAP* mask, MUInt32 opacity);
// Opaque fill of an area inside a 16, 24 or 32-bit bitmap with the pixel
// bytes a, b, c (16 bits: packed as RGB565 with a on top): 0, or 2 for a
// null bitmap or area.
MUInt32 FillColorFast(MBITMAP* bitmap, MUInt32 a, MUInt32 b, MUInt32 c, const __tag_rect* area);

// An 8-bit mask (0x64000000) of a 24-bit picture (0x16000777) drawn between
// key colour A (mask 0) and key colour B (255), interpolated along the first
// channel in which the keys differ. Keys are 0x00XXYYZZ, XX against pixel
// byte 0. 0, 2 (null, sizes differ, keys equal in their three bytes) or 3.
MUInt32 MdGetMaskBuffer(const MBITMAP* source, MUInt32 colourA, MUInt32 colourB, MBITMAP* mask);

// The built-in 60 x 18 two-colour mark, in black and the mark colour, drawn
// with its nominal 62 x 20 box kept inside the bitmap: 0, or 2 for a bitmap
// under 63 x 21; an RGB colour the mark has no colour for draws nothing.
MUInt32 MdUtilsAddLogo(MBITMAP* bitmap, MInt32 x, MInt32 y);
MUInt32 MdUtilsGetLogoSize(MInt32* width, MInt32* height);
// 0 for the 16 and 24-bit colours, 3 for any other, 2 for null; draws nothing.
MUInt32 MdUtilAddLogoEx(const MBITMAP* bitmap);
