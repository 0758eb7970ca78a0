// The bitmap record's pixel memory and the library's result codes. Alloc
// lays out every plane of a colour id in one zeroed C-heap block owned by
// plane[0]; sizes are computed in 64 bits and refused above 2^31 - 1 so that
// every host agrees. Result codes of the JPEG codec become library codes, and
// each public call reduces its result to its own list of allowed codes.
#include <climits>

#include "imageio/mdutils.h"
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

  MInt64 bytes = 0;
  switch (lay.shape) {
    case Shape::OnePlane: bytes = pitch[0] * rows0; break;
    case Shape::Planar: bytes = pitch[0] * rows0 + (pitch[1] + pitch[2]) * rowsC; break;
    default: bytes = pitch[0] * rows0 + pitch[1] * rowsC; break;
  }
  for (MInt64 p : pitch)
    if (p > INT32_MAX) return IMG_ERR_NO_MEMORY;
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
