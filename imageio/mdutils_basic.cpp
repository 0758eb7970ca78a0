// The bitmap record's pixel memory and the library's result codes. Alloc
// lays out every plane of a colour id in one zeroed C-heap block owned by
// plane[0]; sizes are computed in 64 bits and refused above 2^31 - 1 so that
// every host agrees. Result codes of the JPEG codec become library codes, and
// each public call reduces its result to its own list of allowed codes.
// Bitmap load and save run a codec handle over a stream: the whole image in
// one decode call at the bitmap's size and colour, all rows in one encode; a
// transparency load blends the image's alpha pixels over the bitmap's picture.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imageio/codecfactory.h"
#include "imageio/mdutils.h"
#include "imageio/mdutils_edit.h"
#include "jpeg/jpeg_plat.h"

const MUInt32 g_dwFillColorReturn[3] = {2, 4, 3};
const MUInt32 g_dwSaveReturn[5] = {2, 4, 3, 0x1007, 0x1004};
const MUInt32 g_dwLoadReturn[6] = {2, 4, 3, 0x1005, 0x1006, 0x1008};
const MUInt32 g_dwFileResizeReturn[8] = {2, 4, 3, 0x1001, 0x1008, 0x1005, 0x1006, 0x1007};
const MUInt32 g_dwFileFrmtReturn[4] = {2, 4, 0x1005, 0x1006};
const MUInt32 g_dwFileInfoReturn[5] = {2, 4, 3, 0x1005, 0x1006};
const MUInt32 g_dwResampleReturn[3] = {2, 4, 3};
const MUInt32 g_dwGetMaskBufReturn[2] = {2, 3};

MUInt32 MdUtilConvertErrorCode(MUInt32 code, const MUInt32* list, MUInt32 count) {
  if (code == IMG_OK) return IMG_OK;
  if (!list) return IMG_ERR_INVALID_PARAM;
  for (MUInt32 i = 0; i < count; ++i)
    if (list[i] == code) return code;
  return list[0];
}

MUInt32 MdUtilsConvertResult(MUInt32 jpegCode, MUInt32 decoding) {
  switch (jpegCode) {
    case OVXJPG_ERR_PARAM:
    case OVXJPG_ERR_HUFFMAN: return IMG_ERR_INVALID_PARAM;
    case OVXJPG_ERR_MEMORY: return IMG_ERR_NO_MEMORY;
    case OVXJPG_ERR_UNSUPPORTED: return IMG_ERR_UNSUPPORTED;
    case OVXJPG_ERR_STREAM: return decoding ? IMG_ERR_STREAM_READ : IMG_ERR_STREAM_WRITE;
    case OVXJPG_ERR_WRITE: return IMG_ERR_STREAM_WRITE;
    case OVXJPG_ERR_STOPPED: return IMG_ERR_FAILED;
    default: return jpegCode;
  }
}

MUInt32 MdUtilsDecodeConvertResult(MUInt32 jpegCode) { return MdUtilsConvertResult(jpegCode, 1); }
MUInt32 MdUtilsEncodeConvertResult(MUInt32 jpegCode) { return MdUtilsConvertResult(jpegCode, 0); }

MInt32 Label_mdutils_4_0_48_05122011(MInt32 value) { return value; }

namespace {

enum class Shape { OnePlane, Planar, SemiUFirst, SemiVFirst };

// How a colour id's planes are laid out. One-plane layouts take their
// default pitch from `bits` per pixel rounded up to 4 bytes, or W16 when
// bits is 0; planar layouts divide W16 and H16 by the chroma sub-sampling.
struct Layout {
  Shape shape;
  MInt32 bits;      // one-plane: bits per pixel of the default pitch, 0 = W16
  bool alignRows;   // one-plane: H16 rows instead of h
  MInt32 xDiv, yDiv;
};

bool layoutOf(MUInt32 id, Layout* out) {
  switch (id) {
    case 0x15000454: case 0x15001454:
      *out = {Shape::OnePlane, 16, false, 1, 1}; return true;
    case 0x16000777: case 0x16001777: case 0x16000555: case 0x16001555:
      *out = {Shape::OnePlane, 24, false, 1, 1}; return true;
    case 0x17000777: case 0x17001777: case 0x37000777: case 0x37001777:
    case 0x37004777: case 0x37005777:
      *out = {Shape::OnePlane, 32, false, 1, 1}; return true;
    case 0x44000000:
      *out = {Shape::OnePlane, 8, false, 1, 1}; return true;
    case 0x50000010: case 0x50000610: case 0x50001010: case 0x50001610:
      *out = {Shape::OnePlane, 16, true, 1, 1}; return true;
    case 0x64000000: case 0x64001000:
      *out = {Shape::OnePlane, 0, true, 1, 1}; return true;
    case 0x50000811: case 0x50000a11: case 0x50001811:
      *out = {Shape::Planar, 8, true, 2, 2}; return true;
    case 0x50000810: case 0x50001810:
      *out = {Shape::Planar, 8, true, 2, 1}; return true;
    case 0x50000830: case 0x50001830:
      *out = {Shape::Planar, 8, true, 4, 1}; return true;
    case 0x50000800: case 0x50001800:
      *out = {Shape::Planar, 8, true, 1, 1}; return true;
    case 0x50000801: case 0x50001801:
      *out = {Shape::Planar, 8, true, 1, 2}; return true;
    case 0x50000803: case 0x50001803:
      *out = {Shape::Planar, 8, true, 1, 4}; return true;
    case 0x70000003: case 0x70001003:
      *out = {Shape::SemiUFirst, 8, true, 1, 2}; return true;
    case 0x70000002: case 0x70001002:
      *out = {Shape::SemiVFirst, 8, true, 1, 2}; return true;
    default: return false;
  }
}

inline MInt64 align16(MInt64 v) { return (v + 15) & ~MInt64(15); }
// Bytes of a row of `bits`-bit pixels rounded up to a 32-bit word.
inline MInt64 wordPitch(MInt64 bits, MInt64 w) { return ((bits * w + 31) >> 5) * 4; }

}  // namespace

MUInt32 MdBitmapAlloc(MBITMAP* bm) {
  if (bm->width <= 0 || bm->height <= 0) return IMG_ERR_UNSUPPORTED;
  Layout lay;
  if (!layoutOf(bm->pixelFormat, &lay)) return IMG_ERR_UNSUPPORTED;
  const MInt64 w = bm->width, h = bm->height;
  const MInt64 w16 = align16(w), h16 = align16(h);

  // Default pitches, and the fewest bytes a row of each plane needs. A preset
  // pitch below that (or not above 0) would let a load of the record's full
  // size write past the block, so it is replaced like a zero.
  MInt64 pitch[3] = {0, 0, 0}, need[3] = {0, 0, 0}, rows0 = h, rowsC = 0;
  bool keep = false;
  if (lay.shape == Shape::OnePlane) {
    pitch[0] = lay.bits ? wordPitch(lay.bits, w) : w16;
    // Packed 4:2:2 stores pixel pairs: a row holds an even number of pixels.
    const MInt64 px = lay.alignRows && lay.bits ? (w + 1) & ~MInt64(1) : w;
    need[0] = lay.bits ? (lay.bits * px + 7) / 8 : w;
    rows0 = lay.alignRows ? h16 : h;
    keep = bm->pitch[0] >= need[0];
    if (keep) pitch[0] = bm->pitch[0];
  } else {
    rows0 = h16;
    rowsC = h16 / lay.yDiv;
    pitch[0] = w16;
    need[0] = w;
    if (lay.shape == Shape::Planar) {
      pitch[1] = pitch[2] = w16 / lay.xDiv;
      need[1] = need[2] = (w + lay.xDiv - 1) / lay.xDiv;
    } else {
      pitch[1] = pitch[2] = w16;
      need[1] = need[2] = (w + 1) & ~MInt64(1);  // interleaved U and V pairs
    }
    keep = bm->pitch[0] >= need[0] && bm->pitch[1] >= need[1] && bm->pitch[2] >= need[2];
    if (keep)
      for (int i = 0; i < 3; ++i) pitch[i] = bm->pitch[i];
  }

  // Each pitch fits 32 bits before any product is formed, so the block's
  // size cannot overflow 64 bits on the widest records.
  for (MInt64 p : pitch)
    if (p > INT32_MAX) return IMG_ERR_NO_MEMORY;
  MInt64 bytes = 0;
  switch (lay.shape) {
    case Shape::OnePlane: bytes = pitch[0] * rows0; break;
    case Shape::Planar: bytes = pitch[0] * rows0 + (pitch[1] + pitch[2]) * rowsC; break;
    default: bytes = pitch[0] * rows0 + pitch[1] * rowsC; break;
  }
  if (bytes > INT32_MAX) return IMG_ERR_NO_MEMORY;

  MUInt8* block = static_cast<MUInt8*>(MMemAlloc(0, MUInt32(bytes)));
  if (!block) return IMG_ERR_NO_MEMORY;
  // The old block goes only once the new one is there.
  if (bm->plane[0]) MMemFree(0, bm->plane[0]);
  MMemSet(block, 0, MUInt32(bytes));
  for (int i = 0; i < 3; ++i) bm->pitch[i] = MInt32(pitch[i]);
  bm->plane[0] = block;
  switch (lay.shape) {
    case Shape::SemiUFirst:
      bm->plane[1] = block + pitch[0] * h16;
      bm->plane[2] = bm->plane[1] + 1;
      break;
    case Shape::SemiVFirst:
      bm->plane[2] = block + pitch[0] * h16;
      bm->plane[1] = bm->plane[2] + 1;
      break;
    default:
      if (pitch[1]) bm->plane[1] = block + pitch[0] * rows0;
      if (pitch[2]) bm->plane[2] = bm->plane[1] + pitch[1] * rowsC;
      break;
  }
  return IMG_OK;
}

MUInt32 MdBitmapFree(MBITMAP* bm) {
  if (!bm) return IMG_ERR_INVALID_PARAM;
  if (bm->plane[0]) MMemFree(0, bm->plane[0]);
  *bm = MBITMAP{};
  return IMG_OK;
}

// ---- Bitmap load and save -----------------------------------------------

MBool MdUtils_bSupportedFileFormat(MUInt32 t) {
  switch (t) {
    case IMG_FILE_BMP: case IMG_FILE_JPEG: case IMG_FILE_GIF: case IMG_FILE_PNG:
    case IMG_FILE_WBMP: case IMG_FILE_TIFF: case IMG_FILE_ICO: return 1;
    default: return 0;
  }
}

MUInt32 MdUtilPixelFormatNew2Old(MUInt32 id) { return MdUtilsNewColorID2Old(id); }

MUInt32 MdGetImgFileFormat(ZEKO_HANDLE, MStream stream, MUInt32* fileType) {
  if (!fileType) return IMG_ERR_INVALID_PARAM;
  const MUInt32 r = MdUtilsGetImgInfoEx(stream, fileType, nullptr, nullptr, nullptr);
  return MdUtilConvertErrorCode(r, g_dwFileFrmtReturn, 4);
}

namespace {

template <typename T>
MUInt32 setProp(MCodecHandle* h, MUInt32 id, const T& v) {
  return MCodec_SetProp(h, id, &v, MInt32(sizeof(T)));
}

// Decodes `height` rows into the bitmap: in place in one call, or row by row
// through a line buffer into plane 0 at (x, y) for interlaced or offset
// frames, dropping rows the bitmap does not hold.
MUInt32 decodeRows(MCodecHandle* h, MInt32 passes, bool lineMode, MInt32 width, MInt32 height,
                   MBITMAP* bm, MInt32 x, MInt32 y) {
  if (!bm) return IMG_ERR_INVALID_PARAM;
  if (passes < 1) return IMG_ERR_FAILED;
  MUInt32 bits = 0;
  MdUtilsFormatColorID(bm->pixelFormat, nullptr, nullptr, &bits, nullptr);
  const MInt64 pitch = ((MInt64(bits) * width + 31) / 32) * 4;
  MUInt8* line = nullptr;
  if (lineMode || x || y) {
    if (pitch < 1 || pitch > 0x7FFFFFFF) return IMG_ERR_NO_MEMORY;
    line = static_cast<MUInt8*>(std::calloc(1, size_t(pitch)));
    if (!line) return IMG_ERR_NO_MEMORY;
  }
  MUInt32 r = 0;
  for (MInt32 pass = 0; pass < passes && r == 0; ++pass) {
    if (!line) {
      MInt32 first = 0, rows = height;
      r = MCodec_DecodeScanlines(h, bm->plane, bm->pitch, &first, &rows);
      continue;
    }
    const MInt64 copyW = MInt64(bm->width) - x < width ? MInt64(bm->width) - x : width;
    const MInt64 copyH = MInt64(bm->height) - y < height ? MInt64(bm->height) - y : height;
    // A frame wholly outside the bitmap has no row to give it.
    if (copyW <= 0 || copyH <= 0 || x < 0 || y < 0) break;
    MInt64 landed = 0;
    // In a single pass every row comes once: when all rows the bitmap holds
    // have come, the rest of a frame taller than the bitmap is not decoded.
    for (MInt32 i = 0; i < height && r == 0 && !(passes == 1 && landed >= copyH); ++i) {
      MUInt8* planes[3] = {line, nullptr, nullptr};
      MInt32 pitches[3] = {MInt32(pitch), 0, 0};
      MInt32 first = 0, rows = 1;
      r = MCodec_DecodeScanlines(h, planes, pitches, &first, &rows);
      if (r || rows < 1 || first < 0 || first >= copyH) continue;
      MUInt8* to = bm->plane[0] + (MInt64(y) + first) * bm->pitch[0] + MInt64(x) * bits / 8;
      std::memcpy(to, line, size_t((copyW * bits + 7) / 8));
      ++landed;
    }
  }
  std::free(line);
  return r;
}

// Checks a load's arguments and its file type (0: detected from the stream).
MUInt32 checkLoad(ZEKO_HANDLE zeko, MStream stream, MUInt32* fileType, const MBITMAP* bm) {
  if (!zeko || !stream || !bm || bm->pixelFormat == 0) return IMG_ERR_INVALID_PARAM;
  if (*fileType == 0) {
    const MUInt32 r = MdGetImgFileFormat(zeko, stream, fileType);
    if (r) return r;
  }
  if (!MdUtils_bSupportedFileFormat(*fileType)) return IMG_ERR_INVALID_PARAM;
  if (*fileType != IMG_FILE_JPEG && (bm->pixelFormat >> 28) == 5) return IMG_ERR_UNSUPPORTED;
  return IMG_OK;
}

// A decoder over the rewound stream. The checks were made for the given
// type: a decoder for content of another type (a GIF given as JPEG into a
// YUV bitmap) would write rows of a layout they did not allow.
MUInt32 createForLoad(ZEKO_HANDLE zeko, MStream stream, MUInt32 givenType, MCodecHandle** h) {
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MUInt32 r = MCodec_DecodeCreate(zeko, stream, 0, h);
  if (r == 0 && givenType && (*h)->fileType != givenType) r = IMG_ERR_UNSUPPORTED;
  return r;
}

MUInt32 load(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bm, bool alphaMode,
             MUInt32 alpha) {
  const MUInt32 givenType = fileType;
  if (const MUInt32 c = checkLoad(zeko, stream, &fileType, bm)) return c;

  const MUInt32 position = MStreamTell(stream);
  MCodecHandle* h = nullptr;
  bool allocated = false;
  MUInt32 r = createForLoad(zeko, stream, givenType, &h);
  if (r == 0 && alphaMode) r = setProp(h, MCODEC_PROP_ALPHA, alpha);
  MInt32 size[2] = {0, 0};
  if (r == 0) r = MCodec_GetProp(h, MCODEC_PROP_SIZE, size, 8);
  if (r == 0) {
    if (bm->width < 1 || bm->height < 1) {
      bm->width = size[0];
      bm->height = size[1];
    }
    if (!bm->plane[0]) {
      r = MdBitmapAlloc(bm);
      allocated = r == 0;
    }
  }
  if (r == 0 && fileType == IMG_FILE_JPEG) {
    const __tag_rect region = {0, 0, bm->width, bm->height};
    r = setProp(h, MCODEC_PROP_ZOOM_REGION, region);
  }
  const MInt32 want[2] = {bm->width, bm->height};
  if (r == 0) r = setProp(h, MCODEC_PROP_OUTPUT_SIZE, want);
  if (r == 0 && fileType == IMG_FILE_GIF && !alphaMode) MdUtilFillWhite(bm);
  if (r == 0) r = setProp(h, MCODEC_PROP_RESIZE_MODE, MUInt32(2));
  if (r == 0) r = setProp(h, MCODEC_PROP_COLOR, MdUtilsNewColorID2Old(bm->pixelFormat));
  MInt32 passes = 1;
  MInt32 granted[2] = {want[0], want[1]};
  if (r == 0 && fileType == IMG_FILE_PNG) {
    r = MCodec_GetProp(h, MCODEC_PROP_PNG_PASSES, &passes, 4);
    if (r == 0) r = setProp(h, MCODEC_PROP_TRANSPARENT, MUInt8(255));
    if (r == 0) r = MCodec_GetProp(h, MCODEC_PROP_OUTPUT_SIZE, granted, 8);
  } else if (r == 0 && fileType == IMG_FILE_BMP) {
    r = setProp(h, MCODEC_PROP_TRANSPARENT, MUInt8(0));
    if (r == 0) r = setProp(h, MCODEC_PROP_BMP_OPTION, MUInt32(1));
  }
  if (r == 0) {
    if (granted[0] == want[0] && granted[1] == want[1]) {
      if (fileType == IMG_FILE_GIF) r = MdUtilDecodeGifFrame(h, passes, bm);
      else r = decodeRows(h, passes, false, want[0], want[1], bm, 0, 0);
    } else {
      // A decoder that grants another size is resampled into the bitmap,
      // which comes with the bitmap resampler.
      r = IMG_ERR_UNSUPPORTED;
    }
  }
  if (position != 0xFFFFFFFFu) MStreamSeek(stream, MSTREAM_SEEK_BEGIN, MInt32(position));
  if (h) MCodec_Destroy(h);
  if (r && allocated) MdBitmapFree(bm);
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

}  // namespace

MUInt32 MdBitmapLoad(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap) {
  return load(zeko, stream, fileType, bitmap, false, 0);
}

MUInt32 MdBitmapLoadWithAlphaTrans(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType,
                                   MBITMAP* bitmap, MUInt32 alpha) {
  return load(zeko, stream, fileType, bitmap, true, alpha);
}

MUInt32 MdBitmapLoad2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType, MBITMAP* bitmap) {
  if (!path || !bitmap) return IMG_ERR_INVALID_PARAM;
  MStream s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return IMG_ERR_FILE_OPEN;
  const MUInt32 r = MdBitmapLoad(zeko, s, fileType, bitmap);
  MStreamClose(s);
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

MUInt32 MdBitmapLoad2WithAlphaTrans(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType,
                                    MBITMAP* bitmap, MUInt32 alpha) {
  if (!path || !bitmap || (alpha != 0 && alpha != 255)) return IMG_ERR_INVALID_PARAM;
  MStream s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return IMG_ERR_FILE_OPEN;
  const MUInt32 r = MdBitmapLoadWithAlphaTrans(zeko, s, fileType, bitmap, alpha);
  MStreamClose(s);
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

MUInt32 MdBitmapSaveEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, const MBITMAP* bm,
                       MUInt32 quality, MUInt32 encodeColour) {
  if (!zeko || !stream || !bm || fileType == 0) return IMG_ERR_INVALID_PARAM;
  if (fileType == IMG_FILE_GIF || fileType == IMG_FILE_WBMP) return IMG_ERR_UNSUPPORTED;
  MCodecEncodeParam record = {stream, bm->width, bm->height, MdUtilsNewColorID2Old(encodeColour),
                              {1000, 1000}};
  MCodecHandle* h = nullptr;
  MUInt32 r = MCodec_EncodeCreate(zeko, &record, fileType, 0, &h);
  if (r == 0 && fileType == IMG_FILE_JPEG) {
    if (quality > 100) r = IMG_ERR_INVALID_PARAM;
    if (quality < 3) quality = 3;
    if (r == 0) r = setProp(h, MCODEC_PROP_QUALITY, quality);
  } else if (r == 0 && fileType == IMG_FILE_BMP) {
    r = setProp(h, MCODEC_PROP_BMP_ENC_OPTION, MUInt32(1));
  }
  if (r == 0) r = setProp(h, MCODEC_PROP_INPUT_COLOR, MdUtilsNewColorID2Old(bm->pixelFormat));
  if (r == 0) {
    const MUInt8* const planes[3] = {bm->plane[0], bm->plane[1], bm->plane[2]};
    MInt32 lines = bm->height;
    r = MCodec_EncodeScanlines(h, planes, bm->pitch, &lines);
  }
  if (h) {
    // Destroying finishes the file: its failure is the save's.
    const MUInt32 d = MCodec_Destroy(h);
    if (r == 0) r = d;
  }
  return MdUtilConvertErrorCode(r, g_dwSaveReturn, 5);
}

MUInt32 MdBitmapSave(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, const MBITMAP* bm) {
  if (!zeko || !stream || !bm || fileType == 0) return IMG_ERR_INVALID_PARAM;
  if (fileType == IMG_FILE_GIF || fileType == IMG_FILE_WBMP) return IMG_ERR_UNSUPPORTED;
  return MdBitmapSaveEx(zeko, stream, fileType, bm, 90, bm->pixelFormat);
}

MUInt32 MdBitmapSave2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType, const MBITMAP* bm) {
  if (!path || !bm) return IMG_ERR_INVALID_PARAM;
  MStream s = MStreamOpenFromFileS(path, MSTREAM_MODE_WRITE);
  if (!s) return IMG_ERR_STREAM_WRITE;
  MUInt32 r = MdBitmapSave(zeko, s, fileType, bm);
  // The close writes what the file's buffer holds: when it fails, the file
  // is truncated.
  if (MStreamClose(s) != 1 && r == IMG_OK) r = IMG_ERR_STREAM_WRITE;
  return MdUtilConvertErrorCode(r, g_dwSaveReturn, 5);
}

MUInt32 MdBitmapSaveEx2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType, const MBITMAP* bm,
                        MUInt32 quality, MUInt32 encodeColour) {
  if (!path || !bm) return IMG_ERR_INVALID_PARAM;
  MStream s = MStreamOpenFromFileS(path, MSTREAM_MODE_WRITE);
  if (!s) return IMG_ERR_STREAM_WRITE;
  MUInt32 r = MdBitmapSaveEx(zeko, s, fileType, bm, quality, encodeColour);
  if (MStreamClose(s) != 1 && r == IMG_OK) r = IMG_ERR_STREAM_WRITE;
  return MdUtilConvertErrorCode(r, g_dwSaveReturn, 5);
}

MUInt32 MdUtilDecodeRows(MCodecHandle* handle, MInt32 passes, MBool lineMode, MInt32 width,
                         MInt32 height, MBITMAP* bitmap, MInt32 x, MInt32 y) {
  return decodeRows(handle, passes, lineMode != 0, width, height, bitmap, x, y);
}

MUInt32 MdUtilDecodeGifFrame(MCodecHandle* h, MInt32 passes, MBITMAP* bm) {
  if (!bm) return IMG_ERR_INVALID_PARAM;
  MUInt8 frame[32] = {};
  const MUInt32 r = MCodec_GetProp(h, MCODEC_PROP_GIF_FRAME, frame, 32);
  if (r) return r;
  const MInt32 fw = GetWord(frame + 4), fh = GetWord(frame + 6);
  MUInt32 interlace;
  std::memcpy(&interlace, frame + 20, 4);
  const bool lineMode = bm->width <= fw || bm->height <= fh ? true : interlace != 0;
  return decodeRows(h, passes, lineMode, fw, fh, bm, GetWord(frame), GetWord(frame + 2));
}

void MdUtilFillWhite(MBITMAP* bm) {
  if (!bm) return;
  MUInt32 ySub = 1, planes = 1;
  MdUtilsFormatColorID(bm->pixelFormat, nullptr, &ySub, nullptr, &planes);
  if (bm->plane[0]) std::memset(bm->plane[0], 255, size_t(MInt64(bm->pitch[0]) * bm->height));
  for (int p = 1; p < 3 && planes == 3; ++p)
    if (bm->plane[p] && ySub)
      std::memset(bm->plane[p], 255, size_t(MInt64(bm->pitch[p]) * bm->height / ySub));
}

// ---- Load with transparency over an existing bitmap ---------------------

namespace {

constexpr MUInt32 kAlphaPixel = 0x37000777;   // bytes 0-2 colour, byte 3 alpha
constexpr MUInt32 kAlphaSwapped = 0x37005777;  // loaded as kAlphaPixel, bytes 0 and 2 exchanged

inline MInt32 blend(MInt32 t, MInt32 s, MInt32 a) { return t + (((s - t) * a) >> 8); }

// Blends one row of alpha pixels over a 16- or 24-bit RGB row: 0, or 2 for
// another source or target colour or a null row.
MUInt32 MergeLine(MInt32 count, MUInt8* target, MUInt32 targetColour, const MUInt8* source,
                  MUInt32 sourceColour) {
  if (sourceColour != kAlphaPixel || !target || !source) return IMG_ERR_INVALID_PARAM;
  const bool sixteen = targetColour == 0x15000454 || targetColour == 0x15001454;
  if (!sixteen && targetColour != 0x16000777 && targetColour != 0x16001777)
    return IMG_ERR_INVALID_PARAM;
  // Source bytes landing in the high / low field (16-bit) or in target
  // bytes 0 and 2 (24-bit).
  const bool flip = targetColour == 0x15001454 || targetColour == 0x16001777;
  for (MInt32 i = 0; i < count; ++i, source += 4) {
    const MInt32 a = source[3];
    if (a == 0) {
      target += sixteen ? 2 : 3;
      continue;
    }
    const MInt32 s0 = flip ? source[2] : source[0], s1 = source[1], s2 = flip ? source[0] : source[2];
    if (sixteen) {
      // s0 goes to bits 0-4, s2 to bits 11-15.
      MInt32 lo = s0, g = s1, hi = s2;
      if (a != 255) {
        const MUInt32 v = MUInt32(target[0]) | MUInt32(target[1]) << 8;
        lo = blend(MInt32(v & 0x1F) * 8, lo, a);
        g = blend(MInt32((v >> 5) & 0x3F) * 4, g, a);
        hi = blend(MInt32(v >> 11) * 8, hi, a);
      }
      const MUInt32 px = MUInt32(hi & 0xF8) << 8 | MUInt32(g & 0xFC) << 3 | MUInt32(lo) >> 3;
      target[0] = MUInt8(px);
      target[1] = MUInt8(px >> 8);
      target += 2;
    } else {
      if (a == 255) {
        target[0] = MUInt8(s0), target[1] = MUInt8(s1), target[2] = MUInt8(s2);
      } else {
        target[0] = MUInt8(blend(target[0], s0, a));
        target[1] = MUInt8(blend(target[1], s1, a));
        target[2] = MUInt8(blend(target[2], s2, a));
      }
      target += 3;
    }
  }
  return IMG_OK;
}

MUInt32 MergeBuffer(MInt32 width, MInt32 height, MUInt8* target, MUInt32 targetColour,
                    MInt32 targetPitch, const MUInt8* source, MUInt32 sourceColour,
                    MInt32 sourcePitch) {
  for (MInt32 y = 0; y < height; ++y) {
    const MUInt32 r = MergeLine(width, target + MInt64(y) * targetPitch, targetColour,
                                source + MInt64(y) * sourcePitch, sourceColour);
    if (r) return r;
  }
  return IMG_OK;
}

// Row decoding of the transparency load: as decodeRows, and with `merge`
// each decoded row of alpha pixels is blended into the bitmap's row at the
// offset instead of copied.
MUInt32 decodeRowsMerging(MCodecHandle* h, MInt32 passes, bool lineMode, MInt32 width,
                          MInt32 height, MBITMAP* bm, MInt32 x, MInt32 y, bool merge,
                          MUInt32 sourceColour) {
  if (!bm || (merge && !lineMode)) return IMG_ERR_INVALID_PARAM;
  if (passes < 1) return IMG_ERR_FAILED;
  if (!merge) return decodeRows(h, passes, lineMode, width, height, bm, x, y);
  if (width < 1 || MInt64(width) * 4 > 0x7FFFFFFF) return IMG_ERR_NO_MEMORY;
  MUInt8* line = static_cast<MUInt8*>(std::calloc(1, size_t(width) * 4));
  if (!line) return IMG_ERR_NO_MEMORY;
  const MInt64 count = std::min<MInt64>(MInt64(bm->width) - x, width);
  const MInt64 rows = std::min<MInt64>(MInt64(bm->height) - y, height);
  MUInt32 r = 0;
  if (count <= 0 || rows <= 0 || x < 0 || y < 0) passes = 0;  // no row can land
  MUInt32 bits = 0;
  MdUtilsFormatColorID(bm->pixelFormat, nullptr, nullptr, &bits, nullptr);
  for (MInt32 pass = 0; pass < passes && r == 0; ++pass) {
    MInt64 landed = 0;
    for (MInt32 i = 0; i < height && r == 0 && !(passes == 1 && landed >= rows); ++i) {
      MUInt8* planes[3] = {line, nullptr, nullptr};
      MInt32 pitches[3] = {width * 4, 0, 0};
      MInt32 first = 0, n = 1;
      r = MCodec_DecodeScanlines(h, planes, pitches, &first, &n);
      if (r || n < 1 || first < 0 || first >= rows) continue;
      MUInt8* to = bm->plane[0] + (MInt64(y) + first) * bm->pitch[0] + MInt64(x) * (bits / 8);
      r = MergeLine(MInt32(count), to, bm->pixelFormat, line, sourceColour);
      ++landed;
    }
  }
  std::free(line);
  return r;
}

MUInt32 loadWithTransColor(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bm) {
  const MUInt32 givenType = fileType;
  if (const MUInt32 c = checkLoad(zeko, stream, &fileType, bm)) return c;

  const MUInt32 position = MStreamTell(stream);
  MCodecHandle* h = nullptr;
  bool allocated = false;
  MBITMAP temp{}, scaled{};
  MUInt32 r = createForLoad(zeko, stream, givenType, &h);
  MInt32 size[2] = {0, 0};
  if (r == 0) r = MCodec_GetProp(h, MCODEC_PROP_SIZE, size, 8);
  if (r == 0) {
    if (bm->width < 1 || bm->height < 1) {
      bm->width = size[0];
      bm->height = size[1];
    }
    if (!bm->plane[0]) {
      r = MdBitmapAlloc(bm);
      allocated = r == 0;
    }
  }
  MBITMAP work = *bm;
  if (work.pixelFormat == kAlphaSwapped) work.pixelFormat = kAlphaPixel;
  const bool alphaTarget = work.pixelFormat == kAlphaPixel || work.pixelFormat == 0x37001777;
  if (r == 0 && fileType == IMG_FILE_JPEG) {
    const __tag_rect region = {0, 0, work.width, work.height};
    r = setProp(h, MCODEC_PROP_ZOOM_REGION, region);
  }
  const MInt32 want[2] = {work.width, work.height};
  if (r == 0) r = setProp(h, MCODEC_PROP_OUTPUT_SIZE, want);
  if (r == 0) r = setProp(h, MCODEC_PROP_RESIZE_MODE, MUInt32(2));
  MInt32 passes = 1, dw = want[0], dh = want[1], x = 0, y = 0;
  MInt32 granted[2] = {want[0], want[1]};
  bool lineMode = false;
  MUInt32 transparent = 0;
  if (r == 0 && fileType == IMG_FILE_PNG) {
    r = MCodec_GetProp(h, MCODEC_PROP_PNG_PASSES, &passes, 4);
    if (r == 0) r = setProp(h, MCODEC_PROP_TRANSPARENT, MUInt8(255));
    if (r == 0) r = MCodec_GetProp(h, MCODEC_PROP_OUTPUT_SIZE, granted, 8);
    if (r == 0) r = MCodec_GetProp(h, MCODEC_PROP_PNG_TRANSPARENCY, &transparent, 4);
  } else if (r == 0 && fileType == IMG_FILE_BMP) {
    r = setProp(h, MCODEC_PROP_TRANSPARENT, MUInt8(0));
    if (r == 0) r = setProp(h, MCODEC_PROP_BMP_OPTION, MUInt32(1));
  } else if (r == 0 && fileType == IMG_FILE_GIF) {
    MUInt8 frame[32] = {};
    r = MCodec_GetProp(h, MCODEC_PROP_GIF_FRAME, frame, 32);
    MUInt32 interlace = 0;
    std::memcpy(&interlace, frame + 20, 4);
    std::memcpy(&transparent, frame + 24, 4);
    dw = GetWord(frame + 4);
    dh = GetWord(frame + 6);
    x = GetWord(frame);
    y = GetWord(frame + 2);
    lineMode = interlace != 0 || work.width <= dw || work.height <= dh;
  } else if (r == 0 && fileType == IMG_FILE_ICO) {
    transparent = 1;
  }
  const bool plainCopy = !transparent || alphaTarget;
  if (r == 0 && (granted[0] != want[0] || granted[1] != want[1])) {
    // The decoder grants another size (PNG): decode at that size and
    // resample into the bitmap, merging when the image has transparency.
    temp.pixelFormat = plainCopy ? work.pixelFormat : kAlphaPixel;
    temp.width = granted[0];
    temp.height = granted[1];
    r = MdBitmapAlloc(&temp);
    if (r == 0) r = setProp(h, MCODEC_PROP_COLOR, MdUtilsNewColorID2Old(temp.pixelFormat));
    if (r == 0) r = decodeRowsMerging(h, passes, lineMode, granted[0], granted[1], &temp, 0, 0, false, 0);
    if (r == 0 && plainCopy) {
      r = MdBitmapResample(zeko, &temp, &work);
    } else if (r == 0) {
      scaled.pixelFormat = kAlphaPixel;
      scaled.width = work.width;
      scaled.height = work.height;
      r = MdBitmapAlloc(&scaled);
      if (r == 0) r = MdBitmapResample(zeko, &temp, &scaled);
      if (r == 0)
        r = MergeBuffer(work.width, work.height, work.plane[0], work.pixelFormat, work.pitch[0],
                        scaled.plane[0], kAlphaPixel, scaled.pitch[0]);
    }
  } else if (r == 0 && plainCopy) {
    r = setProp(h, MCODEC_PROP_COLOR, MdUtilsNewColorID2Old(work.pixelFormat));
    if (r == 0) r = decodeRowsMerging(h, passes, lineMode, dw, dh, &work, x, y, false, 0);
  } else if (r == 0 && fileType == IMG_FILE_GIF) {
    r = setProp(h, MCODEC_PROP_COLOR, MdUtilsNewColorID2Old(kAlphaPixel));
    if (r == 0) r = decodeRowsMerging(h, passes, true, dw, dh, &work, x, y, true, kAlphaPixel);
  } else if (r == 0) {
    temp.pixelFormat = kAlphaPixel;
    temp.width = work.width;
    temp.height = work.height;
    r = MdBitmapAlloc(&temp);
    if (r == 0) r = setProp(h, MCODEC_PROP_COLOR, MdUtilsNewColorID2Old(kAlphaPixel));
    if (r == 0) r = decodeRowsMerging(h, passes, lineMode, dw, dh, &temp, x, y, false, 0);
    if (r == 0)
      r = MergeBuffer(work.width, work.height, work.plane[0], work.pixelFormat, work.pitch[0],
                      temp.plane[0], kAlphaPixel, temp.pitch[0]);
  }
  if (r == 0 && bm->pixelFormat == kAlphaSwapped && bm->plane[0]) {
    for (MInt32 row = 0; row < bm->height; ++row) {
      MUInt8* p = bm->plane[0] + MInt64(row) * bm->pitch[0];
      for (MInt32 i = 0; i < bm->width; ++i, p += 4) std::swap(p[0], p[2]);
    }
  }
  MdBitmapFree(&temp);
  MdBitmapFree(&scaled);
  if (position != 0xFFFFFFFFu) MStreamSeek(stream, MSTREAM_SEEK_BEGIN, MInt32(position));
  if (h) MCodec_Destroy(h);
  if (r && allocated) MdBitmapFree(bm);
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

}  // namespace

MUInt32 MdBitmapLoadWithTransColor(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType,
                                   MBITMAP* bitmap) {
  return loadWithTransColor(zeko, stream, fileType, bitmap);
}

MUInt32 MdBitmapLoadWithTransColor2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType,
                                    MBITMAP* bitmap) {
  if (!path || !bitmap) return IMG_ERR_INVALID_PARAM;
  MStream s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return IMG_ERR_FILE_OPEN;
  const MUInt32 r = MdBitmapLoadWithTransColor(zeko, s, fileType, bitmap);
  MStreamClose(s);
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

MUInt32 MdMergeAlphaRow(MInt32 count, MUInt8* target, MUInt32 targetColour, const MUInt8* source,
                        MUInt32 sourceColour) {
  return MergeLine(count, target, targetColour, source, sourceColour);
}
