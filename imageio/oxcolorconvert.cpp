// Colour-convert context: picks the row converters for pairs of packed RGB,
// palette and grey colours and the post-processor for the rest, converts
// rectangles of rows, and describes OldColorIDs as plane counts and pixel
// descriptors. Post-processor instances come from the calling thread's
// handle pool through a wrapper, so a conversion made before is not made again.
#include "imageio/oxcolorconvert.h"

#include "imageio/mdutils_pp.h"

#include <cstdlib>
#include <cstring>

namespace {

// Ids the row converters may take on either side of a pair. It is the same set that
// MUtilsGetColorSpacePanes counts as one plane; MCCUsesLineConverter narrows it further, taking 17
// as a destination only.
bool rowCandidate(MUInt32 id) { return (id >= 1 && id <= 6) || id == 17 || id == 18 || (id >= 22 && id <= 37); }

// Puts the low two bits of bits into bits 12 and 13 of an id whose top four bits are 5: 0x50000811
// with bits 1 becomes 0x50001811. Other ids, and any id when flag is 0, come back unchanged.
MUInt32 withVariant(MUInt32 id, MUInt32 flag, MUInt32 bits) {
  if (!flag || (id >> 28) != 5) return id;
  return (id & ~0x3000u) | ((bits << 12) & 0x3000u);
}

}  // namespace

// Equal ids go to the post-processor, except 29 to 29, which keeps the rows: 1 to 5 gives 1, 5 to
// 5 gives 0. MCC_Init branches on this answer, so a caller can learn the engine before a context
// exists.
MUInt32 MCCUsesLineConverter(MUInt32 d, MUInt32 s, MUInt32 singlePass) {
  bool rows = (d == 29 && s == 29) || (d != s && rowCandidate(d) && rowCandidate(s) && s != 17);
  // Alpha destinations keep the row converters only for palette and grey sources.
  if (rows && singlePass && (d == 36 || d == 37) && !(MdUtilsOldColorID2New(s) & (1u << 30))) rows = false;
  return rows ? 1 : 0;
}

// Gives a context to be released with MCC_Release, or null without saying which step failed. Of
// options only entry 10, the alpha, is read, and only for the post-processor; options may be null,
// which means alpha 0.
MCC_HANDLE* MCC_Init(ZEKO_HANDLE zeko, const MUInt32 options[11], const __tag_rect* dstRect, const MPIXEL* dst,
                     const __tag_rect* srcRect, const MPIXEL* src, MUInt32 variantFlag, MUInt32 variantBits,
                     MUInt32 singlePass) {
  if (!dst || !src) return nullptr;
  // Zeroed memory matters: useLineConverter stays 0 for the post-processor mode, and the handle of
  // the engine not chosen stays null.
  auto* m = static_cast<MCC_HANDLE*>(std::calloc(1, sizeof(MCC_HANDLE)));
  if (!m) return nullptr;
  const MUInt32 d = dst->colorID, s = src->colorID;
  if (MCCUsesLineConverter(d, s, singlePass)) {
    // The pair is packed with the source in the high half and the destination in the low one:
    // source 1 to destination 5 is 0x10005.
    if (MdInitConvert((s << 16) | d, &m->lineConverter) != IMG_OK) {
      std::free(m);
      return nullptr;
    }
    m->useLineConverter = 1;
    return m;
  }
  // The post-processor takes no palette from the context (its settings are
  // the row converter's): a palette source would be read through the
  // wrapper's two-entry stand-in, past its end.
  if (!dstRect || !srcRect || (MdUtilsOldColorID2New(s) >> 28) == 4) {
    std::free(m);
    return nullptr;
  }
  MPP_FORMAT df{}, sf{};
  df.colorID = withVariant(MdUtilsOldColorID2New(d), variantFlag, variantBits);
  // Only right and bottom of the rectangles are read, as width and height; left and top play no
  // part in the set-up.
  df.width = dstRect->right;
  df.height = dstRect->bottom;
  sf.colorID = withVariant(MdUtilsOldColorID2New(s), variantFlag, variantBits);
  sf.width = srcRect->right;
  sf.height = srcRect->bottom;
  MPP_PARAM param{};
  param.blockMode = 256;
  param.alpha = options ? MInt32(options[10]) : 0;
  MdPPWrapper* wrapper = nullptr;
  // The formats go to the wrapper by writable address, so copies are kept: the second attempt has
  // to start from the formats asked for, not from what the first one left.
  MPP_FORMAT df0 = df, sf0 = sf;
  MUInt32 r = MdPPWrapperCreateEx(zeko, &wrapper, &df, &sf, &param, &m->pp);
  if (r == IMG_ERR_UNSUPPORTED) {
    // A pair the post-processor has no split-mode converters for is done
    // pixel by pixel (the same values, without the block cores).
    df = df0;
    sf = sf0;
    param = MPP_PARAM{};
    param.blockMode = 1;
    param.alpha = options ? MInt32(options[10]) : 0;
    r = MdPPWrapperCreateEx(zeko, &wrapper, &df, &sf, &param, &m->pp);
  }
  if (r != 0 || !m->pp) {
    MdPPWrapperDestroy(wrapper);
    std::free(m);
    return nullptr;
  }
  // The wrapper is kept beside pp because it is the wrapper that owns pp; MCC_Release gives back
  // the wrapper and leaves pp alone.
  m->ppWrapper = wrapper;
  return m;
}

// In row mode only plane 0 is used and the rectangle gives just the size, so the plane pointers
// must already stand at the first row to convert. In post-processor mode the rectangle itself is
// handed on with the planes.
MUInt32 MCC_Process(MCC_HANDLE* m, MUInt8* dstPlanes[3], const __tag_rect* rect, const MInt32 dstPitches[3], void*,
                    const MUInt8* srcPlanes[3], const MInt32 srcPitches[3]) {
  if (!m || !rect || !dstPlanes || !srcPlanes || !dstPitches || !srcPitches) return IMG_ERR_INVALID_PARAM;
  if (m->useLineConverter) {
    const MInt32 w = rect->right - rect->left, h = rect->bottom - rect->top;
    const MUInt8* s = srcPlanes[0];
    MUInt8* d = dstPlanes[0];
    // Pitches are signed and added after each row, so a negative one walks a bottom-up image. A
    // height of 0 or less converts nothing and still gives IMG_OK.
    for (MInt32 y = 0; y < h; y++) {
      MdConvertLine(s, d, w, m->lineConverter);
      s += srcPitches[0];
      d += dstPitches[0];
    }
    return IMG_OK;
  }
  const MInt32 r[4] = {rect->left, rect->top, rect->right, rect->bottom};
  return MUInt32(MPProcess(m->pp, dstPlanes, r, dstPitches, srcPlanes, srcPitches));
}

// Row converters only: a post-processor context is answered with IMG_ERR_INVALID_PARAM here, not
// IMG_ERR_UNSUPPORTED as in the setters. The mask steps by its own pitch, one mask row for each
// source row.
MUInt32 MCC_Process_ICO(MCC_HANDLE* m, MUInt8* dstPlanes[3], const __tag_rect* rect, const MInt32 dstPitches[3],
                        void*, const MUInt8* srcPlanes[3], const MInt32 srcPitches[3], const MUInt8* maskPlanes[3],
                        const MInt32 maskPitches[3]) {
  if (!m || !m->useLineConverter || !rect || !dstPlanes || !srcPlanes || !maskPlanes || !dstPitches ||
      !srcPitches || !maskPitches)
    return IMG_ERR_INVALID_PARAM;
  const MInt32 w = rect->right - rect->left, h = rect->bottom - rect->top;
  const MUInt8* s = srcPlanes[0];
  const MUInt8* k = maskPlanes[0];
  MUInt8* d = dstPlanes[0];
  for (MInt32 y = 0; y < h; y++) {
    MdConvertLine_ICO(s, k, d, w, m->lineConverter);
    s += srcPitches[0];
    k += maskPitches[0];
    d += dstPitches[0];
  }
  return IMG_OK;
}

// Post-processor mode only. The rectangles are handed on in reverse, b before a, each read as a
// run of MInt32 values, so __tag_rect has to keep its fields in that plain layout.
MUInt32 MCC_Align(MCC_HANDLE* m, __tag_rect* a, __tag_rect* b) {
  if (!m) return IMG_ERR_INVALID_PARAM;
  if (m->useLineConverter) return IMG_ERR_UNSUPPORTED;
  return MUInt32(MPPAlign(m->pp, reinterpret_cast<MInt32*>(b), reinterpret_cast<MInt32*>(a)));
}

// A context holds exactly one engine, and useLineConverter tells which, so the flag must not
// change after MCC_Init. Null is accepted.
void MCC_Release(MCC_HANDLE* m) {
  if (!m) return;
  if (m->useLineConverter) MdUninitConvert(m->lineConverter);
  else MdPPWrapperDestroy(static_cast<MdPPWrapper*>(m->ppWrapper));
  std::free(m);
}

// Makes the setters that take one value. They guard the mode because lineConverter is null in a
// post-processor context; whatever the row converter's setter returns is not passed on.
#define MCC_FORWARD(name, call)                                   \
  MUInt32 name(MCC_HANDLE* m, MUInt32 v) {                        \
    if (!m) return IMG_ERR_INVALID_PARAM;                         \
    if (!m->useLineConverter) return IMG_ERR_UNSUPPORTED;         \
    call(m->lineConverter, v);                                    \
    return IMG_OK;                                                \
  }
MCC_FORWARD(MCC_SetTransColor, MdSetTransColor)
MCC_FORWARD(MCC_SetBackGroundColor, MdSetBackGroundColor)
MCC_FORWARD(MCC_SetbTransColorGif, MdSetbTransColorGif)
MCC_FORWARD(MCC_SetbTransColorPng, MdSetbTransColorPng)
MCC_FORWARD(MCC_SetdwTransColorGif, MdSetdwTransColorGif)
MCC_FORWARD(MCC_SetbSupportTransparency, MdSetbSupportTransparency)
MCC_FORWARD(MCC_SetbTransColorICO, MdSetbICOTransColor)
#undef MCC_FORWARD

MUInt32 MCC_SetAlpha(MCC_HANDLE* m, MUInt32 alphaSet, MUInt32 alphaValue) {
  if (!m) return IMG_ERR_INVALID_PARAM;
  if (!m->useLineConverter) return IMG_ERR_UNSUPPORTED;
  MdSetAlpha(m->lineConverter, alphaSet, alphaValue);
  return IMG_OK;
}

MUInt32 MCC_SetPalette(MCC_HANDLE* m, const MUInt8* sp, const MUInt8* dp) {
  if (!m) return IMG_ERR_INVALID_PARAM;
  if (!m->useLineConverter) return IMG_ERR_UNSUPPORTED;
  return MdSetPallette(m->lineConverter, sp, dp);
}

MUInt32 MCC_SetFillMode(MCC_HANDLE* m, MUInt32 mode) {
  if (!m || !m->useLineConverter) return IMG_ERR_UNSUPPORTED;
  return MdSetFillMode(m->lineConverter, mode);
}

// The output is cleared before the id is looked at, so an unsupported id leaves it all zero.
// Several ids come in pairs with the same depth and the masks in reverse order: 1 and 2, 3 and 4,
// 5 and 6, 17 and 33, 31 and 32.
MUInt32 MUtilsFormat2MPixel(MUInt32 id, MPIXEL* out) {
  if (!out) return IMG_ERR_INVALID_PARAM;
  std::memset(out, 0, sizeof(*out));
  auto set = [&](MUInt32 bits, MUInt32 a, MUInt32 b, MUInt32 c) {
    out->colorID = id;
    out->bits = bits;
    out->mask[0] = a;
    out->mask[1] = b;
    out->mask[2] = c;
    return IMG_OK;
  };
  switch (id) {
    case 1: return set(24, 0xFF, 0xFF00, 0xFF0000);
    case 2: return set(24, 0xFF0000, 0xFF00, 0xFF);
    case 3: return set(24, 0x3F000, 0xFC0, 0x3F);
    case 4: return set(24, 0x3F, 0xFC0, 0x3F000);
    // The three masks cover 5, 6 and 5 bits, the 16 of the pixel. Ids 3 and 4 instead fill only 18
    // bits of their 24.
    case 5: return set(16, 0x1F, 0x7E0, 0xF800);
    case 6: return set(16, 0xF800, 0x7E0, 0x1F);
    case 17: return set(16, 0xF, 0xF0, 0xF00);
    case 18: return set(8, 0, 0, 0);
    case 22: return set(1, 0xFF, 0xFF, 0xFF);
    case 23: return set(2, 0xFF, 0xFF, 0xFF);
    case 24: return set(4, 0xFF, 0xFF, 0xFF);
    case 25: return set(8, 0xFF, 0xFF, 0xFF);
    case 26: return set(1, 0, 0, 0);
    case 27: return set(2, 0, 0, 0);
    case 28: return set(4, 0, 0, 0);
    case 29: return set(8, 0, 0, 0);
    case 30: return set(16, 0, 0, 0);
    case 31: return set(16, 0x7C00, 0x3E0, 0x1F);
    case 32: return set(16, 0x1F, 0x3E0, 0x7C00);
    case 33: return set(16, 0xF00, 0xF0, 0xF);
    case 34: case 35: case 36: case 37: return set(32, 0, 0, 0);
    // These ids are accepted but have no packed pixel to describe: only colorID is set, and a
    // caller must not work out a row size from the 0 bits.
    case 15: case 19: case 20: case 21: case 0x50000803: case 0x50000813: case 0x50000820:
      return set(0, 0, 0, 0);
    default: return IMG_ERR_UNSUPPORTED;
  }
}

// 0 stands for an id not listed here. That includes the 0x5000xxxx ids which MUtilsFormat2MPixel
// accepts, so 0 does not mean that the other function refuses the id.
MUInt32 MUtilsGetColorSpacePanes(MUInt32 id) {
  if ((id >= 1 && id <= 6) || id == 17 || id == 18 || (id >= 22 && id <= 37)) return 1;
  if (id == 15 || (id >= 19 && id <= 21)) return 3;
  return 0;
}
