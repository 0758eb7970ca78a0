// Cropped load and JPEG file crop. The JPEG decoder's zoom path delivers a
// region of a virtual W x H output directly; other decoders deliver the whole
// image at W x H, from which the region is cut and scaled by the
// post-processor. The file crop moves 16 output rows at a time.
#include "imageio/mdutils_crop.h"

#include <cstdlib>
#include <cstring>

#include "imageio/mdutils_edit.h"

namespace {

template <typename T>
MUInt32 setProp(MCodecHandle* h, MUInt32 id, const T& v) {
  return MCodec_SetProp(h, id, &v, MInt32(sizeof(T)));
}

bool allOdd(const __tag_rect& r) {
  return (r.left & 1) && (r.top & 1) && (r.right & 1) && (r.bottom & 1);
}

// A bitmap record with its own planes, freed with the holder.
struct Temp {
  MBITMAP bm{};
  bool used = false;
  MUInt32 make(MUInt32 format, MInt32 w, MInt32 h) {
    bm = MBITMAP{};
    bm.pixelFormat = format;
    bm.width = w;
    bm.height = h;
    const MUInt32 r = MdBitmapAlloc(&bm);
    used = r == 0;
    return r;
  }
  ~Temp() {
    if (used) MdBitmapFree(&bm);
  }
};

// Decodes what the handle is set up for into `bm`: a GIF's frame at its
// offset (line mode by the frame's size and interlace flag), else in place.
MUInt32 decodeInto(MCodecHandle* h, MUInt32 type, MInt32 passes, MBITMAP* bm) {
  if (type != IMG_FILE_GIF) return MdUtilDecodeRows(h, passes, 0, bm->width, bm->height, bm, 0, 0);
  return MdUtilDecodeGifFrame(h, passes, bm);
}

bool argsValid(ZEKO_HANDLE zeko, const void* a, const void* b, MInt32 w, MInt32 h,
               const __tag_rect* rect) {
  return zeko && a && b && rect && w >= 1 && h >= 1 && MdUtilIsRectValid(rect, w, h);
}

}  // namespace

MUInt32 MdBitmapLoadFilewithCropEx(ZEKO_HANDLE zeko, MStream stream, MInt32 W, MInt32 H,
                                   __tag_rect* rect, MBITMAP* bm) {
  if (!argsValid(zeko, stream, bm, W, H, rect)) return IMG_ERR_INVALID_PARAM;
  const MUInt32 position = MStreamTell(stream);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  auto restore = [&] {
    if (position != 0xFFFFFFFFu) MStreamSeek(stream, MSTREAM_SEEK_BEGIN, MInt32(position));
  };
  MUInt32 type = 0;
  if (MdGetImgFileFormat(zeko, stream, &type) || !MdUtils_bSupportedFileFormat(type) ||
      (bm->pixelFormat >> 28) != 1) {
    restore();
    return IMG_ERR_INVALID_PARAM;
  }
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MCodecHandle* h = nullptr;
  bool allocated = false;
  Temp temp;
  MUInt32 r = MCodec_DecodeCreate(zeko, stream, 0, &h);
  const MInt32 full[2] = {W, H};
  if (r == 0 && type == IMG_FILE_JPEG) {
    if (allOdd(*rect)) {
      rect->left &= ~1;
      rect->right &= ~1;
    }
    r = setProp(h, MCODEC_PROP_ZOOM_REGION, *rect);
    if (r == 0) r = setProp(h, MCODEC_PROP_OUTPUT_SIZE, full);
  } else if (r == 0) {
    r = setProp(h, MCODEC_PROP_OUTPUT_SIZE, full);
    if (r == 0 && type == IMG_FILE_GIF && bm->plane[0]) MdUtilFillWhite(bm);
  }
  if (r == 0) r = setProp(h, MCODEC_PROP_RESIZE_MODE, MUInt32(2));
  if (r == 0) r = setProp(h, MCODEC_PROP_COLOR, MdUtilsNewColorID2Old(bm->pixelFormat));
  MInt32 passes = 1;
  MInt32 granted[2] = {W, H};
  if (r == 0 && type == IMG_FILE_PNG) {
    r = MCodec_GetProp(h, MCODEC_PROP_PNG_PASSES, &passes, 4);
    if (r == 0) r = setProp(h, MCODEC_PROP_TRANSPARENT, MUInt8(255));
    if (r == 0) r = MCodec_GetProp(h, MCODEC_PROP_OUTPUT_SIZE, granted, 8);
  } else if (r == 0 && type == IMG_FILE_BMP) {
    r = setProp(h, MCODEC_PROP_TRANSPARENT, MUInt8(0));
    if (r == 0) r = setProp(h, MCODEC_PROP_BMP_OPTION, MUInt32(1));
  }
  const MInt32 rw = rect->right - rect->left, rh = rect->bottom - rect->top;
  if (r == 0) {
    if (bm->width < 1 || bm->height < 1) {
      bm->width = rw;
      bm->height = rh;
    }
    if (!bm->plane[0]) {
      r = MdBitmapAlloc(bm);
      allocated = r == 0;
      if (r == 0 && type == IMG_FILE_GIF) MdUtilFillWhite(bm);
    }
  }
  if (r == 0 && type == IMG_FILE_JPEG) {
    // The zoom path delivers the rectangle itself.
    if (rw == bm->width && rh == bm->height) {
      r = MdUtilDecodeRows(h, passes, 0, rw, rh, bm, 0, 0);
    } else {
      r = temp.make(bm->pixelFormat, rw, rh);
      if (r == 0) r = MdUtilDecodeRows(h, passes, 0, rw, rh, &temp.bm, 0, 0);
      if (r == 0) r = MdBitmapResample(zeko, &temp.bm, bm);
    }
  } else if (r == 0) {
    const MInt32 gw = granted[0], gh = granted[1];
    if (gw == bm->width && gh == bm->height && rect->left == 0 && rect->top == 0 &&
        rect->right == gw && rect->bottom == gh) {
      r = decodeInto(h, type, passes, bm);
    } else {
      r = temp.make(bm->pixelFormat, gw, gh);
      if (r == 0 && type == IMG_FILE_GIF) MdUtilFillWhite(&temp.bm);
      if (r == 0) r = decodeInto(h, type, passes, &temp.bm);
      if (r == 0) {
        const MInt64 rx = (MInt64(gw) << 16) / W, ry = (MInt64(gh) << 16) / H;
        __tag_rect m;
        m.left = MInt32((rect->left * rx + 0x8000) >> 16);
        m.top = MInt32((rect->top * ry + 0x8000) >> 16);
        const MInt64 right = m.left + ((MInt64(rw) * rx + 0x8000) >> 16);
        const MInt64 bottom = m.top + ((MInt64(rh) * ry + 0x8000) >> 16);
        m.right = MInt32(right < gw ? right : gw);
        m.bottom = MInt32(bottom < gh ? bottom : gh);
        *rect = {0, 0, bm->width, bm->height};
        r = MdBitmapCropRotFlipResample(zeko, &temp.bm, bm, &m, rect, 0, 0);
      }
    }
  }
  restore();
  if (h) MCodec_Destroy(h);
  if (r && allocated) MdBitmapFree(bm);
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

MUInt32 MdBitmapLoadFilewithCrop(ZEKO_HANDLE zeko, MStream stream, MInt32 W, MInt32 H,
                                 __tag_rect* rect, MBITMAP* bm) {
  if (!argsValid(zeko, stream, bm, W, H, rect)) return IMG_ERR_INVALID_PARAM;
  return MdBitmapLoadFilewithCropEx(zeko, stream, W, H, rect, bm);
}

MUInt32 MdBitmapLoadFilewithCrop2(ZEKO_HANDLE zeko, const MChar* path, MInt32 W, MInt32 H,
                                  __tag_rect* rect, MBITMAP* bm) {
  if (!argsValid(zeko, path, bm, W, H, rect)) return IMG_ERR_INVALID_PARAM;
  MStream s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return IMG_ERR_FILE_OPEN;
  const MUInt32 r = MdBitmapLoadFilewithCropEx(zeko, s, W, H, rect, bm);
  MStreamClose(s);
  return r;
}

MUInt32 MdBitmapJpgFileCrop(ZEKO_HANDLE zeko, MStream source, MInt32 W, MInt32 H,
                            __tag_rect* rect, MUInt32 outputType, MStream destination) {
  if (!argsValid(zeko, source, destination, W, H, rect)) return IMG_ERR_INVALID_PARAM;
  if (outputType != IMG_FILE_BMP && outputType != IMG_FILE_JPEG && outputType != IMG_FILE_PNG)
    return IMG_ERR_INVALID_PARAM;
  MUInt32 type = 0;
  if (MdGetImgFileFormat(zeko, source, &type) || type != IMG_FILE_JPEG)
    return IMG_ERR_INVALID_PARAM;
  const MUInt32 position = MStreamTell(source);
  MStreamSeek(source, MSTREAM_SEEK_BEGIN, 0);
  MCodecHandle* dec = nullptr;
  MCodecHandle* enc = nullptr;
  Temp strip;
  MUInt32 r = MCodec_DecodeCreate(zeko, source, 0, &dec);
  if (r == 0) {
    if (allOdd(*rect)) {
      rect->right &= ~1;
      rect->bottom &= ~1;
    }
    r = setProp(dec, MCODEC_PROP_ZOOM_REGION, *rect);
  }
  const MInt32 full[2] = {W, H};
  if (r == 0) r = setProp(dec, MCODEC_PROP_OUTPUT_SIZE, full);
  if (r == 0) r = setProp(dec, MCODEC_PROP_RESIZE_MODE, MUInt32(2));
  MUInt32 colour = 0;
  if (r == 0) r = MCodec_GetProp(dec, MCODEC_PROP_NATIVE_COLOR, &colour, 4);
  if (r == 0 && outputType != IMG_FILE_JPEG) colour = MdUtilsNewColorID2Old(0x15000454);
  if (r == 0) r = setProp(dec, MCODEC_PROP_COLOR, colour);
  const MInt32 cw = rect->right - rect->left, ch = rect->bottom - rect->top;
  if (r == 0) {
    MCodecEncodeParam record = {destination, cw, ch, colour, {1000, 1000}};
    r = MCodec_EncodeCreate(zeko, &record, outputType, 0, &enc);
  }
  if (r == 0 && outputType == IMG_FILE_JPEG) r = setProp(enc, MCODEC_PROP_QUALITY, MUInt32(90));
  // Two spare rows: a strip starting on an odd row of a subsampled colour
  // spans one chroma row more than its 16 rows hold.
  if (r == 0) r = strip.make(MdUtilsOldColorID2New(colour), cw, 18);
  if (r == 0) r = setProp(enc, MCODEC_PROP_INPUT_COLOR, colour);
  for (MInt32 top = rect->top; r == 0 && top < rect->bottom;) {
    const MInt32 bottom = rect->bottom - top > 16 ? top + 16 : rect->bottom;
    const __tag_rect region = {rect->left, top, rect->right, bottom};
    r = setProp(dec, MCODEC_PROP_ZOOM_REGION, region);
    MInt32 first = 0, rows = 16;
    if (r == 0) r = MCodec_DecodeScanlines(dec, strip.bm.plane, strip.bm.pitch, &first, &rows);
    // A decoder that keeps delivering nothing would hold the loop for ever.
    if (r == 0 && rows < 1) r = IMG_ERR_STREAM_READ;
    if (r == 0 && rows > bottom - top) rows = bottom - top;
    if (r == 0) {
      const MUInt8* const planes[3] = {strip.bm.plane[0], strip.bm.plane[1], strip.bm.plane[2]};
      r = MCodec_EncodeScanlines(enc, planes, strip.bm.pitch, &rows);
    }
    top += rows;
  }
  if (dec) MCodec_Destroy(dec);
  if (enc) {
    const MUInt32 d = MCodec_Destroy(enc);
    if (r == 0) r = d;
  }
  if (r && position != 0xFFFFFFFFu) MStreamSeek(source, MSTREAM_SEEK_BEGIN, MInt32(position));
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

MUInt32 MdBitmapJpgFileCrop2(ZEKO_HANDLE zeko, const MChar* sourcePath, MInt32 W, MInt32 H,
                             __tag_rect* rect, MUInt32 outputType, const MChar* destinationPath) {
  if (!argsValid(zeko, sourcePath, destinationPath, W, H, rect)) return IMG_ERR_INVALID_PARAM;
  if (outputType != IMG_FILE_BMP && outputType != IMG_FILE_JPEG && outputType != IMG_FILE_PNG)
    return IMG_ERR_INVALID_PARAM;
  MStream src = MStreamOpenFromFileS(sourcePath, MSTREAM_MODE_READ);
  if (!src) return IMG_ERR_STREAM_READ;
  // Opening the source itself for writing would truncate it before a byte
  // is read.
  if (MStreamFileIsStreamS(destinationPath, src)) {
    MStreamClose(src);
    return IMG_ERR_INVALID_PARAM;
  }
  MStream dst = MStreamOpenFromFileS(destinationPath, MSTREAM_MODE_WRITE);
  if (!dst) {
    MStreamClose(src);
    return IMG_ERR_STREAM_WRITE;
  }
  MUInt32 r = MdBitmapJpgFileCrop(zeko, src, W, H, rect, outputType, dst);
  MStreamClose(src);
  // The close writes what the file's buffer holds: when it fails, the file
  // is truncated.
  if (MStreamClose(dst) != 1 && r == IMG_OK) r = IMG_ERR_STREAM_WRITE;
  return r;
}
