// Stepwise bitmap load. Each step decodes the next 16 rows of the target
// through the zoom path, either straight into the target's planes or into a
// strip of the decoder's YUV that the post-processor converts (dithered) to
// RGB565; End finishes a temporary target into the caller's bitmap.
#include "imageio/mdutils_step.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imageio/mdutils_edit.h"
#include "imageio/mdutils_pp.h"

// The state between start, MdBitmapLoadDoStep and MdBitmapLoadEnd. target owns nothing: it points
// at temp when there is one, otherwise at the caller's bitmap. The codec, temp, wrapper, strip and
// tableBlock belong to the handle and go in release; pp comes with the wrapper and is not released
// by itself.
struct MdStepLoad {
  ZEKO_HANDLE zeko;
  MBITMAP* bitmap;
  MBITMAP* temp;
  MBITMAP* target;
  MCodecHandle* codec;
  MInt32 imageWidth, imageHeight;
  MUInt32 resizeMode;
  MUInt32 copyAtEnd;
  MdPPWrapper* wrapper;
  MPP_HANDLE* pp;
  MBITMAP* strip;
  MUInt32 hSub, vSub;
  MInt32 stripHeight;
  // Next target row to decode; it moves on only after a step has succeeded.
  MInt32 row;
  // Bit 0 set: a U table was given; bit 1 set: a V table was given.
  MUInt32 tables;
  // 2048 bytes: 256 U offsets, then 256 V offsets starting at index 256.
  MInt32* tableBlock;
};

namespace {

// The size handed to the codec is that of T, so the argument must already have the exact type of
// the property; hence the MUInt32(0) cast at the YUV variant call.
template <typename T>
MUInt32 setProp(MCodecHandle* h, MUInt32 id, const T& v) {
  return MCodec_SetProp(h, id, &v, MInt32(sizeof(T)));
}

// Allocates both the header and its planes. *r is written on every path, 0 on success; the result
// goes back through freeBitmap.
MBITMAP* newBitmap(MUInt32 format, MInt32 w, MInt32 h, MUInt32* r) {
  MBITMAP* bm = static_cast<MBITMAP*>(MMemAlloc(0, sizeof(MBITMAP)));
  if (!bm) {
    *r = IMG_ERR_NO_MEMORY;
    return nullptr;
  }
  *bm = MBITMAP{};
  bm->pixelFormat = format;
  bm->width = w;
  bm->height = h;
  *r = MdBitmapAlloc(bm);
  if (*r) {
    MMemFree(0, bm);
    return nullptr;
  }
  return bm;
}

void freeBitmap(MBITMAP* bm) {
  if (!bm) return;
  MdBitmapFree(bm);
  MMemFree(0, bm);
}

bool isRgb565(MUInt32 id) { return id == 0x15000454 || id == 0x15001454; }
// The top hex digit tells the family: 0x15000454 gives 1, so it is not YUV.
bool isYuv(MUInt32 id) { return (id >> 28) == 5; }

// Every plane row by row, each at its own bitmap's pitch: the rows of a
// plane hold no more bytes than the smaller pitch. The interleaved chroma
// plane of a semi-planar bitmap is one plane, copied once from its start.
void copyPlanes(const MBITMAP* from, MBITMAP* to) {
  MUInt32 ySub = 1, planes = 1;
  MdUtilsFormatColorID(to->pixelFormat, nullptr, &ySub, nullptr, &planes);
  if (ySub < 1) ySub = 1;
  MUInt8* toChroma = MdSemiPlanarChroma(to->plane[1], to->plane[2]);
  const MUInt8* fromChroma = MdSemiPlanarChroma(from->plane[1], from->plane[2]);
  if (!toChroma != !fromChroma) planes = 1;  // not the same layout: luma only
  for (MUInt32 p = 0; p < 3 && p < planes; ++p) {
    MUInt8* dst = p == 1 && toChroma ? toChroma : to->plane[p];
    const MUInt8* src = p == 1 && fromChroma ? fromChroma : from->plane[p];
    // With interleaved chroma, plane 2 has already been copied as part of plane 1.
    if (!src || !dst || (p == 2 && toChroma)) continue;
    // Chroma rows round up so that an odd height keeps its last chroma row: height 5 with ySub 2
    // gives 3 rows.
    const MInt64 rows = p ? (MInt64(to->height) + ySub - 1) / ySub : to->height;
    const MInt32 bytes = from->pitch[p] < to->pitch[p] ? from->pitch[p] : to->pitch[p];
    for (MInt64 y = 0; y < rows; ++y)
      std::memcpy(dst + y * to->pitch[p], src + y * from->pitch[p], size_t(bytes));
  }
}

// Works on a half-built handle too, since start zeroes the struct before filling it. The caller's
// bitmap is left alone.
void release(MdStepLoad* c) {
  if (c->codec) MCodec_Destroy(c->codec);
  freeBitmap(c->temp);
  MdPPWrapperDestroy(c->wrapper);
  freeBitmap(c->strip);
  std::free(c->tableBlock);
  MMemFree(0, c);
}

// Shared by the public start functions and MdBitmapLoadEx. It opens the codec, picks the target
// (caller's bitmap or a temporary), then sets up either the strip path or direct decoding. Errors
// accumulate in r, so later stages are skipped and one exit releases whatever was built; *out is
// filled in on success alone.
MUInt32 start(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bm, MInt32 maxDivisor,
              MUInt32 mode, MdStepLoad** out, MInt32* stepCount, bool intermediate,
              bool copyAtEnd, MUInt32 strips, const MInt32* uTable, const MInt32* vTable,
              bool rangeZero) {
  if (fileType != IMG_FILE_JPEG || (intermediate && strips)) return IMG_ERR_UNSUPPORTED;
  if (!zeko || !stream || !bm || !out || mode > 2 ||
      (maxDivisor != 1 && maxDivisor != 2 && maxDivisor != 4 && maxDivisor != 8))
    return IMG_ERR_INVALID_PARAM;
  *out = nullptr;
  if (bm->width < 1 || bm->height < 1 || !bm->plane[0]) return IMG_ERR_INVALID_PARAM;
  MdStepLoad* c = static_cast<MdStepLoad*>(MMemAlloc(0, sizeof(MdStepLoad)));
  if (!c) return IMG_ERR_NO_MEMORY;
  std::memset(c, 0, sizeof(MdStepLoad));
  c->zeko = zeko;
  c->bitmap = c->target = bm;
  c->resizeMode = mode;
  c->copyAtEnd = copyAtEnd;
  c->stripHeight = 16;
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MUInt32 r = MCodec_DecodeCreate(zeko, stream, 0, &c->codec);
  if (r || !c->codec) r = IMG_ERR_UNSUPPORTED;
  MInt32 size[2] = {0, 0};
  MUInt32 native = 0, nativeNew = 0;
  if (r == 0) r = MCodec_GetProp(c->codec, MCODEC_PROP_SIZE, size, 8);
  if (r == 0) r = MCodec_GetProp(c->codec, MCODEC_PROP_NATIVE_COLOR, &native, 4);
  if (r == 0) {
    c->imageWidth = size[0];
    c->imageHeight = size[1];
    MUInt32 hs = 1, vs = 1;
    nativeNew = MdUtilsFormatOldColorID(native, &hs, &vs, nullptr, nullptr);
    c->hSub = hs;
    c->vSub = vs;
    // nativeNew later describes both the strip and the post-processor's source, so its variant
    // bits are cleared together with the codec property.
    if (isYuv(nativeNew) && rangeZero) {
      r = setProp(c->codec, MCODEC_PROP_YUV_VARIANT, MUInt32(0));
      nativeNew &= ~0x3000u;
    }
  }
  // Halves the divisor until the reduced image still covers the bitmap. A 1600x1200 image for a
  // 300x200 bitmap: 8 gives a width of 200, too small; 4 gives 400x300, so d is 4.
  MInt32 d = maxDivisor;
  while (d > 1 && !(c->imageHeight / d >= bm->height && c->imageWidth / d >= bm->width)) d /= 2;
  if (r == 0 && intermediate && mode == 2) {
    const MInt32 W = ((c->imageWidth + 15) & ~15) / d, H = ((c->imageHeight + 15) & ~15) / d;
    // Uses a temporary halfway between the reduced image and the bitmap when the former is at
    // least twice as large both ways. 1600x1200 for 100x75 with divisor 8 gives 200x150, so the
    // temporary is 150x112 and MdBitmapLoadEnd scales it down.
    if (W / 2 >= bm->width && H / 2 >= bm->height)
      c->temp = newBitmap(bm->pixelFormat, (W + bm->width) / 2, (H + bm->height) / 2, &r);
  }
  // Without an intermediate, a same-size temporary keeps the caller's bitmap unchanged until
  // MdBitmapLoadEnd.
  if (r == 0 && !c->temp && copyAtEnd) c->temp = newBitmap(bm->pixelFormat, bm->width, bm->height, &r);
  if (c->temp) c->target = c->temp;
  MBITMAP* t = c->target;
  // Strips need a YUV source and an RGB565 bitmap. Otherwise the request is dropped silently and
  // the codec writes the bitmap's own format.
  if (r == 0 && strips && isYuv(nativeNew) && isRgb565(bm->pixelFormat))
    c->strip = newBitmap(nativeNew, t->width, c->stripHeight, &r);
  const __tag_rect whole = {0, 0, t->width, t->height};
  const MInt32 outSize[2] = {t->width, t->height};
  if (r == 0) r = setProp(c->codec, MCODEC_PROP_ZOOM_REGION, whole);
  if (r == 0) r = setProp(c->codec, MCODEC_PROP_OUTPUT_SIZE, outSize);
  if (r == 0) r = setProp(c->codec, MCODEC_PROP_RESIZE_MODE, mode);
  if (r == 0 && c->strip) {
    // The codec delivers its native color into the strip; the post-processor makes the RGB565.
    r = setProp(c->codec, MCODEC_PROP_COLOR, native);
    MPP_FORMAT dst{}, src{};
    dst.colorID = bm->pixelFormat;
    dst.width = t->width;
    dst.height = t->height;
    src.colorID = nativeNew;
    src.width = t->width;
    src.height = t->height;
    MPP_PARAM params{};
    params.interpolation = MInt32(mode);
    params.blockMode = 256;
    params.dither = 1;
    if (r == 0) r = MdPPWrapperCreateEx(zeko, &c->wrapper, &dst, &src, &params, &c->pp);
    if (r == 0 && !c->pp) r = IMG_ERR_FAILED;
  } else if (r == 0) {
    r = setProp(c->codec, MCODEC_PROP_COLOR, MdUtilsNewColorID2Old(bm->pixelFormat));
  }
  // The tables act on the YUV strip, so they are ignored when there is none. They are copied, and
  // the caller's arrays need not outlive this call.
  if (r == 0 && c->strip && isYuv(nativeNew) && (uTable || vTable)) {
    c->tableBlock = static_cast<MInt32*>(std::calloc(1, 2048));
    if (!c->tableBlock) r = IMG_ERR_NO_MEMORY;
    else {
      if (uTable) std::memcpy(c->tableBlock, uTable, 1024);
      if (vTable) std::memcpy(c->tableBlock + 256, vTable, 1024);
      c->tables = (uTable ? 1 : 0) | (vTable ? 2 : 0);
    }
  }
  if (r) {
    release(c);
    return r;
  }
  // Rounded up: 100 rows make 7 steps, the last one with 4 rows.
  if (stepCount) *stepCount = (t->height + 15) / 16;
  *out = c;
  return IMG_OK;
}

}  // namespace

MUInt32 MdBitmapLoadStart(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap,
                          MInt32 maxDivisor, MUInt32 resizeMode, MdStepLoad** out,
                          MInt32* stepCount) {
  return start(zeko, stream, fileType, bitmap, maxDivisor, resizeMode, out, stepCount, true, true,
               0, nullptr, nullptr, true);
}

// Uses no temporary: each step writes directly into the caller's bitmap, and MdBitmapLoadEnd has
// nothing to copy.
MUInt32 MdBitmapLoadStartEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap,
                            MInt32 maxDivisor, MUInt32 resizeMode, MdStepLoad** out,
                            MInt32* stepCount, MUInt32 rgb565Strips) {
  return start(zeko, stream, fileType, bitmap, maxDivisor, resizeMode, out, stepCount, false,
               false, rgb565Strips, nullptr, nullptr, true);
}

MUInt32 MdBitmapLoadStartExWithUVOffsetTable(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType,
                                             MBITMAP* bitmap, MInt32 maxDivisor,
                                             MUInt32 resizeMode, MdStepLoad** out,
                                             MInt32* stepCount, MUInt32 rgb565Strips,
                                             const MInt32* uTable, const MInt32* vTable) {
  return start(zeko, stream, fileType, bitmap, maxDivisor, resizeMode, out, stepCount, false,
               false, rgb565Strips, uTable, vTable, true);
}

// Narrows the codec's zoom region to the next band of rows, decodes it directly or through the
// strip, then advances row. After any error the handle is gone and must not be passed on, not even
// to MdBitmapLoadEnd.
MUInt32 MdBitmapLoadDoStep(MdStepLoad* c) {
  if (!c) return IMG_ERR_INVALID_PARAM;
  MBITMAP* t = c->target;
  // A step past the last one fails as any step does: the handle goes.
  if (c->row >= t->height) {
    release(c);
    return IMG_ERR_WRONG_STATE;
  }
  const MInt32 rows = t->height - c->row < c->stripHeight ? t->height - c->row : c->stripHeight;
  const __tag_rect region = {0, c->row, t->width, c->row + rows};
  MUInt32 r = setProp(c->codec, MCODEC_PROP_ZOOM_REGION, region);
  MInt32 first = 0, lines = rows;
  if (r == 0 && !c->strip) {
    MUInt32 ySub = 1, planes = 1;
    MdUtilsFormatColorID(t->pixelFormat, nullptr, &ySub, nullptr, &planes);
    if (ySub < 1) ySub = 1;
    MUInt8* p[3] = {t->plane[0] + MInt64(c->row) * t->pitch[0], t->plane[1], t->plane[2]};
    // Separate chroma planes advance by subsampled rows: row 32 with ySub 2 starts at chroma row
    // 16.
    for (int i = 1; i < 3 && planes == 3; ++i)
      if (p[i]) p[i] += MInt64(c->row / MInt32(ySub)) * t->pitch[i];
    r = MCodec_DecodeScanlines(c->codec, p, t->pitch, &first, &lines);
  } else if (r == 0) {
    MBITMAP* s = c->strip;
    r = MCodec_DecodeScanlines(c->codec, s->plane, s->pitch, &first, &lines);
    // Offsets go in before the conversion, while luma and chroma are still separate. The count is
    // rows, not stripHeight, because a short last step fills just part of the strip.
    if (r == 0 && c->tables)
      s_YUVAdjustWithTable(s->plane, s->pitch, s->width, rows, s->pixelFormat,
                           (c->tables & 1) ? c->tableBlock : nullptr,
                           (c->tables & 2) ? c->tableBlock + 256 : nullptr, MInt32(c->hSub),
                           MInt32(c->vSub));
    if (r == 0) {
      // The post-processor reads the source at the target's coordinates.
      const MUInt8* src[3] = {};
      for (int i = 0; i < 3; ++i)
        if (s->plane[i]) {
          // The strip holds the band from its own row 0, so its base is moved back by the rows
          // before it. At row 32 with a pitch of 640, luma moves back 20480 bytes, and reading row
          // 32 hits the strip's first row. The sum is done on integers because the moved address
          // lies outside the strip's memory.
          const MInt64 back = MInt64(i ? c->row / MInt32(c->vSub) : c->row) * s->pitch[i];
          src[i] = reinterpret_cast<const MUInt8*>(reinterpret_cast<std::uintptr_t>(s->plane[i]) -
                                                   std::uintptr_t(back));
        }
      const MInt32 rect[4] = {0, c->row, t->width, c->row + rows};
      r = MUInt32(MPProcess(c->pp, t->plane, rect, t->pitch, src, s->pitch));
    }
  }
  if (r) {
    release(c);
    return r;
  }
  c->row += rows;
  return IMG_OK;
}

// The codec is destroyed before the final copy or scaling, and its pointer cleared so that release
// does not destroy it twice.
MUInt32 MdBitmapLoadEnd(MdStepLoad* c) {
  if (!c) return IMG_OK;
  if (c->codec) MCodec_Destroy(c->codec);
  c->codec = nullptr;
  MBITMAP* t = c->temp;
  if (t && !(c->copyAtEnd && c->row < t->height)) {
    // An intermediate temporary is scaled down; a same-size one is copied plane by plane.
    if (t->width != c->bitmap->width && t->height != c->bitmap->height)
      MdBitmapResample(c->zeko, t, c->bitmap);
    else
      copyPlanes(t, c->bitmap);
  }
  release(c);
  return IMG_OK;
}

// A temporary target dies with the handle, so don't keep this pointer past MdBitmapLoadEnd or a
// failed step.
const MBITMAP* MdBitmapLoadTarget(const MdStepLoad* c) { return c ? c->target : nullptr; }

// A type of 0 is detected from the stream. Stepwise JPEG to RGB565 runs all the steps here,
// through the strip when the source is YUV; everything else goes to MdBitmapLoad.
MUInt32 MdBitmapLoadEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap,
                       MUInt32 stepwise) {
  if (!zeko || !stream || !bitmap || bitmap->pixelFormat == 0) return IMG_ERR_INVALID_PARAM;
  if (fileType == 0) {
    const MUInt32 r = MdGetImgFileFormat(zeko, stream, &fileType);
    if (r) return r;
  }
  if (!(stepwise && isRgb565(bitmap->pixelFormat) && fileType == IMG_FILE_JPEG))
    return MdBitmapLoad(zeko, stream, fileType, bitmap);
  MdStepLoad* c = nullptr;
  MInt32 steps = 0;
  // The last argument is false, so unlike the public start functions this leaves the decoder's YUV
  // variant as it is.
  MUInt32 r = start(zeko, stream, fileType, bitmap, 8, 2, &c, &steps, false, false, 1, nullptr,
                    nullptr, false);
  for (MInt32 i = 0; r == 0 && i < steps; ++i) r = MdBitmapLoadDoStep(c);
  // Skipped after an error: start or the failing step has already released the handle.
  if (r == 0) MdBitmapLoadEnd(c);
  return r;
}

MUInt32 MdBitmapLoadEx2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType, MBITMAP* bitmap,
                        MUInt32 stepwise) {
  if (!path) return IMG_ERR_INVALID_PARAM;
  MStream s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return IMG_ERR_FILE_OPEN;
  const MUInt32 r = MdBitmapLoadEx(zeko, s, fileType, bitmap, stepwise);
  MStreamClose(s);
  // Load errors are mapped through g_dwLoadReturn; the null path and open errors above return
  // unmapped.
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}
