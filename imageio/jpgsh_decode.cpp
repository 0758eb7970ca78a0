// JPEG decoder component: wraps the JPEG decoder behind the seven-slot
// component table. It picks the power-of-two scale that brings the source
// region to the asked output size, widens regions to whole MCUs and reads
// them MCU row by MCU row. Delivers the decoder's planar samples at the
// file's own sampling, up to the last column and row at every scale (R, G, B
// files as interleaved B, G, R); converts and repairs nothing.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "imageio/jpgsh_decode.h"

namespace {

constexpr MUInt32 kColor4x4_2x4 = 0x50000813;
constexpr MUInt32 kColor1x4 = 0x50000803;
constexpr MUInt32 kColor3x1 = 0x50000820;

// Rounds up for a non-negative a and a positive b: ceilDiv(17, 8) is 3. The 64-bit type keeps
// coordinate times scale and MCU products from overflowing.
inline MInt64 ceilDiv(MInt64 a, MInt64 b) { return (a + b - 1) / b; }
inline MInt64 min64(MInt64 a, MInt64 b) { return a < b ? a : b; }
inline MInt64 max64(MInt64 a, MInt64 b) { return a > b ? a : b; }
inline MUInt32 conv(OVXJPG_ERR e) { return MdUtilsDecodeConvertResult(e); }

// Writes the horizontal and vertical chroma sub-sampling of a colour id. An unknown id writes
// nothing, so both must be preset, as s_Init does with 1.
void s_GetSamplingFactors(MUInt32 color, MInt32* h, MInt32* v) {
  switch (color) {
    case 15: *h = 2; *v = 2; break;
    case 20: *h = 2; *v = 1; break;
    case 19: *h = 1; *v = 2; break;
    case 21: case 29: *h = 1; *v = 1; break;
    case 42: *h = 4; *v = 1; break;
    case 43: *h = 1; *v = 4; break;
    case kColor4x4_2x4: *h = 2; *v = 4; break;
    case kColor1x4: *h = 1; *v = 4; break;
    case kColor3x1: *h = 3; *v = 1; break;
    default: break;  // unknown: the caller's presets stay
  }
}

// Native colour of a sampling type (and, for type 5, its ratio); 0 = refused.
MUInt32 nativeColorOf(MInt32 type, const MInt32 ratio[2]) {
  // The ratio counts only for OVXJPG_SAMPLING_OTHER; for the other types the caller may leave it
  // at 0.
  switch (type) {
    case OVXJPG_SAMPLING_420: return 15;
    case OVXJPG_SAMPLING_422: return 20;
    case OVXJPG_SAMPLING_440: return 19;
    case OVXJPG_SAMPLING_444: return 21;
    case OVXJPG_SAMPLING_GREY: return 29;
    case OVXJPG_SAMPLING_OTHER:
      if (ratio[0] == 2 && ratio[1] == 1) return 20;
      if (ratio[0] == 2 && ratio[1] == 4) return kColor4x4_2x4;
      if (ratio[0] == 4 && ratio[1] == 1) return 42;
      if (ratio[0] == 1 && ratio[1] == 4) return kColor1x4;
      if (ratio[0] == 3 && ratio[1] == 1) return kColor3x1;
      return 0;
    default: return 0;
  }
}

// Lays the buffer out in whole MCUs of full size, also at a reduced scale, with a row's bits
// rounded up to 32. Output 100 x 50, 16 x 16 MCUs, 8 bits and 4:2:0 give 7 x 4 MCUs: pitches 112
// and 56, plane sizes 7168 and 1792. It must run again after each change of outRegion.
void getPitchPlaneSize(JpgDecComponent* c) {
  const MInt64 wo = max64(0, c->outRegion.right - c->outRegion.left);
  const MInt64 ho = max64(0, c->outRegion.bottom - c->outRegion.top);
  const MInt64 n = ceilDiv(wo, c->mcuWidth), m = ceilDiv(ho, c->mcuHeight);
  const MInt64 p0 = ((n * c->precision * c->mcuWidth + 31) >> 5) * 4;
  const MInt64 p1 = ceilDiv(p0, c->hFactor);
  const MInt64 s0 = c->mcuHeight * m * p0;
  const MInt64 s1 = ceilDiv(c->mcuHeight * m, c->vFactor) * p1;
  // Pitches fit (sides are 16-bit); a plane of a 65535-line frame does not,
  // and is given as the largest size, which no allocation grants.
  auto fit = [](MInt64 v) { return MInt32(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); };
  c->planePitches[0] = fit(p0);
  c->planePitches[1] = c->planePitches[2] = fit(p1);
  c->planeSizes[0] = fit(s0);
  c->planeSizes[1] = c->planeSizes[2] = fit(s1);
}

// Aligns a rectangle given in output pixels at scale s outward to whole MCUs
// of the image and makes it the region that the next decode delivers.
void alignRegion(JpgDecComponent* c, __tag_rect* r, MInt32 s) {
  const MInt64 W = c->imageWidth, H = c->imageHeight, mw = c->mcuWidth, mh = c->mcuHeight;
  // Left and top go down to an MCU border, right and bottom up to one but not past the image. With
  // scale 2, MCU width 16 and image width 100, output columns 10 to 30 are image columns 20 to 60,
  // widened to 16 to 64 and returned as 8 to 32.
  const MInt64 x0 = mw * (min64(MInt64(r->left) * s, W) / mw);
  const MInt64 y0 = mh * (min64(MInt64(r->top) * s, H) / mh);
  const MInt64 x1 = max64(min64(mw * ceilDiv(min64(MInt64(r->right) * s, W), mw), W), x0);
  const MInt64 y1 = max64(min64(mh * ceilDiv(min64(MInt64(r->bottom) * s, H), mh), H), y0);
  c->outRegion = {MInt32(x0 / s), MInt32(y0 / s), MInt32(ceilDiv(x1, s)), MInt32(ceilDiv(y1, s))};
  *r = c->outRegion;
  const __tag_rect& src = c->sourceRegion;
  if (src.right == src.left || src.bottom == src.top)
    c->decodeRegion = c->outRegion;
  else
    c->decodeRegion = {c->outRegion.left * s, c->outRegion.top * s, c->outRegion.right * s,
                       c->outRegion.bottom * s};
  c->outWidth = c->outRegion.right - c->outRegion.left;
  c->outHeight = c->outRegion.bottom - c->outRegion.top;
  // The one-call decode serves only the whole image. The flag is cleared here but never set again,
  // so once a part was asked for, later decodes go MCU row by MCU row.
  if (!(c->sequential && x0 == 0 && y0 == 0 && x1 == W && y1 == H)) c->sequential = 0;
}

// Rounds outward so that no source pixel is lost: columns 10 to 31 at scale 4 become 2 to 8.
__tag_rect atScale(const __tag_rect& r, MInt32 s) {
  return {r.left / s, r.top / s, MInt32(ceilDiv(r.right, s)), MInt32(ceilDiv(r.bottom, s))};
}

// Creates the decoder on the stream and copies its header facts into the component. Each step runs
// only while r is 0, so the first error is the one returned. After a failure the decoder, if made,
// stays with the component until s_Destroy frees it.
MUInt32 s_Init(void* self, void* arg) {
  JpgDecComponent* c = static_cast<JpgDecComponent*>(self);
  MStream stream = static_cast<MStream>(arg);
  if (!c || !stream) return IMG_ERR_INVALID_PARAM;
  const MUInt32 p = MStreamTell(stream);
  const MUInt32 s = MStreamGetSize(stream);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, MInt32(p));

  OVXJPG_DECPARAM param;
  std::memset(&param, 0, sizeof(param));
  param.stream = stream;
  // The size is rounded up to 1024 and capped at 131072: 5000 bytes give 5120, 1000000 give the
  // cap. It is set before the global data is read so that a value stored there wins.
  param.bufferSize = MInt32(min64((MInt64(s) + 1023) / 1024 * 1024, 131072));
  ZEKO_HANDLE zeko = c->head.zeko;
  // Each global entry is optional: block is null before each lookup, and a missing entry leaves
  // the parameter as it was.
  void* block = nullptr;
  if (ZEKO_GetGlobalDataPtr(zeko, 0x92000005, &block, 4) == 0 && block)
    std::memcpy(&param.indexInterval, block, 4);
  block = nullptr;
  if (ZEKO_GetGlobalDataPtr(zeko, 0x92000006, &block, 4) == 0 && block)
    std::memcpy(&param.bufferSize, block, 4);
  block = nullptr;
  if (ZEKO_GetGlobalDataPtr(zeko, 0x92000007, &block, MInt32(sizeof(OvxJpgStreamProc))) == 0 && block)
    std::memcpy(&param.streamProc, block, sizeof(OvxJpgStreamProc));

  MUInt32 r = conv(ovxJpgDecoderCreate(&c->decoder, &param));
  if (r == 0) {
    c->sourceRegion = c->decodeRegion = c->outRegion = __tag_rect{0, 0, 0, 0};
    MInt32 type = 0, ratio[2] = {0, 0}, size[2] = {0, 0}, mcuSize[2] = {0, 0}, mcuCount[2] = {0, 0};
    r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_SAMPLING, &type, 4));
    if (r == 0 && type == OVXJPG_SAMPLING_OTHER)
      r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_RATIO, ratio, 8));
    MUInt32 native = 0;
    if (r == 0) {
      native = nativeColorOf(type, ratio);
      if (!native) r = IMG_ERR_UNSUPPORTED;
      else if (type == OVXJPG_SAMPLING_OTHER && native == 20) type = OVXJPG_SAMPLING_422;
    }
    if (r == 0) {
      c->samplingType = type;
      r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_SIZE, size, 8));
    }
    if (r == 0) r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_COMPONENTS, &c->componentCount, 4));
    if (r == 0) r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_PRECISION, &c->precision, 4));
    if (r == 0) r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_MCUSIZE, mcuSize, 8));
    if (r == 0) r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_MCUCOUNT, mcuCount, 8));
    // The MCU sides are divisors in the layout and region code, and at scale 8 a side of 8 still
    // leaves one output line per MCU row.
    if (r == 0 && (size[0] < 1 || size[1] < 1 || mcuSize[0] < 8 || mcuSize[1] < 8))
      r = IMG_ERR_STREAM_READ;
    if (r == 0) {
      c->imageWidth = size[0];
      c->imageHeight = size[1];
      c->mcuWidth = mcuSize[0];
      c->mcuHeight = mcuSize[1];
      c->mcuColumns = mcuCount[0];
      c->mcuRows = mcuCount[1];
      // The reported size starts rounded up to even (101 gives 102) while the regions keep the
      // exact size; alignRegion replaces it with the region's own size once a region or output
      // size is set.
      c->outWidth = (size[0] + 1) & ~1;
      c->outHeight = (size[1] + 1) & ~1;
      c->sourceRegion = c->decodeRegion = c->outRegion = __tag_rect{0, 0, size[0], size[1]};
      c->scale = 1;
      c->nativeColor = c->outColor = native;
      c->hFactor = c->vFactor = 1;
      s_GetSamplingFactors(native, &c->hFactor, &c->vFactor);
      MInt32 rgb = 0;
      r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_RGB, &rgb, 4));
      // s_DecScanlines interleaves R, G and B sample for sample, which needs three planes of equal
      // size.
      if (r == 0 && rgb) {
        if (c->hFactor != 1 || c->vFactor != 1) r = IMG_ERR_UNSUPPORTED;
        else c->rgbInterleaved = 1;
      }
    }
    if (r == 0) {
      c->sequential = 1;
      getPitchPlaneSize(c);
    }
  }
  // The decoder reads on from where its header reading left the stream.
  if (r) MStreamSeek(stream, MSTREAM_SEEK_BEGIN, MInt32(p));
  return r;
}

MUInt32 s_Destroy(void* self) {
  JpgDecComponent* c = static_cast<JpgDecComponent*>(self);
  if (!c) return IMG_ERR_INVALID_PARAM;
  if (c->decoder) ovxJpgDecoderDestroy(c->decoder);
  c->decoder = nullptr;
  return MCodecComponentDestroy(c);
}

MUInt32 s_GetTypeID(void*, MUInt32* id) {
  if (!id) return IMG_ERR_INVALID_PARAM;
  *id = MCODEC_ID_JPEG_DECODER;
  return IMG_OK;
}

// The size must match exactly. Arrays are taken by reference, so for a pair T is MInt32[2] and the
// caller must pass 8.
template <typename T>
MUInt32 put(void* buffer, MInt32 size, const T& v) {
  if (size != MInt32(sizeof(T))) return IMG_ERR_INVALID_PARAM;
  std::memcpy(buffer, &v, sizeof(T));
  return IMG_OK;
}

// Answers mostly from fields that s_Init and alignRegion keep. Plane sizes, pitches and region
// change with the source region and output size, so read them again after setting either.
MUInt32 s_GetProp(void* self, MUInt32 id, void* buffer, MInt32 size) {
  JpgDecComponent* c = static_cast<JpgDecComponent*>(self);
  if (!c || !buffer) return IMG_ERR_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_INTERFACE: return put(buffer, size, MInt32(4));
    case MCODEC_PROP_SIZE: {
      const MInt32 v[2] = {c->imageWidth, c->imageHeight};
      return put(buffer, size, v);
    }
    case MCODEC_PROP_PROGRESS: return put(buffer, size, c->progress);
    case MCODEC_PROP_BITS: return put(buffer, size, MInt32(c->precision * c->componentCount));
    // Gives back the aligned region in output pixels, not the rectangle that was set: in a wide
    // enough image, columns 10 to 30 at scale 1 with MCU width 16 come back as 0 to 32.
    case MCODEC_PROP_SOURCE_REGION: return put(buffer, size, c->outRegion);
    case MCODEC_PROP_OUTPUT_SIZE: {
      const MInt32 v[2] = {c->outWidth, c->outHeight};
      return put(buffer, size, v);
    }
    case MCODEC_PROP_NATIVE_COLOR:
      return put(buffer, size, MUInt32(c->rgbInterleaved ? 2 : c->nativeColor));
    case 0x1501: return IMG_ERR_UNSUPPORTED;
    case 0x1503: return put(buffer, size, MInt32(1));
    case MCODEC_PROP_BLOCK_SIZES: return put(buffer, size, c->planeSizes);
    case MCODEC_PROP_BLOCK_PITCHES: return put(buffer, size, c->planePitches);
    case 0x1506: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      MInt32 multi = 0;
      const MUInt32 r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_MULTISCAN, &multi, 4));
      const MInt32 v = multi == 1 ? 1 : 0;
      std::memcpy(buffer, &v, 4);
      return r;
    }
    case 0x1507: return put(buffer, size, MInt32(c->rgbInterleaved ? 1 : 0));
    case 0x1508: {
      if (size < 4) return IMG_ERR_INVALID_PARAM;
      const MInt32 v = 1;
      std::memcpy(buffer, &v, 4);
      return IMG_OK;
    }
    case 0x1512: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      MInt32 blocks = 0;
      const MUInt32 r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_BLOCKS, &blocks, 4));
      if (r) return r;
      const MInt32 v = blocks < 8 ? 1 : 0;
      std::memcpy(buffer, &v, 4);
      return IMG_OK;
    }
    case MCODEC_PROP_INDEX:
    case MCODEC_PROP_INDEX_SIZE: {
      OVXJPG_INDEXBLOCK ix = {0, nullptr};
      const MUInt32 r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_INDEX, &ix, sizeof(ix)));
      if (r) return r;
      // The buffer receives the pointer to the index block, not its bytes; the other id gives the
      // size.
      if (id == MCODEC_PROP_INDEX) return put(buffer, size, ix.block);
      return put(buffer, size, ix.size);
    }
    case 0x1608: return conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_BUILDINDEX, buffer, size));
    case MCODEC_PROP_MCU_SIZE: {
      const MInt32 v[2] = {c->mcuWidth, c->mcuHeight};
      return put(buffer, size, v);
    }
    default: return IMG_ERR_INVALID_PARAM;
  }
}

MUInt32 setSourceRegion(JpgDecComponent* c, const __tag_rect& r) {
  // A region outside the image's coordinates or inverted would give the MCU
  // reader negative columns and the buffer layout negative sizes.
  if (r.left < 0 || r.top < 0 || r.right < r.left || r.bottom < r.top) return IMG_ERR_INVALID_PARAM;
  // Stored as given, before alignment: alignRegion looks at it, and setOutputSize starts from it
  // again, so that repeated calls do not widen the region step by step.
  c->sourceRegion = r;
  __tag_rect a = atScale(r, c->scale);
  alignRegion(c, &a, c->scale);
  getPitchPlaneSize(c);
  return IMG_OK;
}

MUInt32 setOutputSize(JpgDecComponent* c, const MInt32 size[2]) {
  const __tag_rect& src = c->sourceRegion;
  // The first of 1, 2, 4 and 8 whose outward-rounded size matches on both sides wins. A source of
  // 1001 x 750 with 251 x 188 asked takes scale 4; a source of 1 x 1 fits every scale and stays at
  // 1.
  for (MInt32 s = 1; s <= 8; s <<= 1) {
    const MInt64 w = ceilDiv(src.right, s) - src.left / s;
    const MInt64 h = ceilDiv(src.bottom, s) - src.top / s;
    if (w != size[0] || h != size[1]) continue;
    MUInt32 r = conv(ovxJpgDecoderSetProp(c->decoder, OVXJPG_DECPROP_SCALE, &s, 4));
    if (r) return r;
    MInt32 got = s;
    r = conv(ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_SCALE, &got, 4));
    if (r) return r;
    // The layout follows the scale the decoder reports back, not the one asked for.
    c->scale = got;
    if (src.right == src.left || src.bottom == src.top) return IMG_OK;
    __tag_rect a = atScale(src, got);
    alignRegion(c, &a, got);
    getPitchPlaneSize(c);
    return IMG_OK;
  }
  // No power-of-two scale gives the size. The decoder goes back to full size
  // with the component, and the region is laid out again at that scale, so
  // that a later decode never writes rows of the old scale into a buffer laid
  // out for another.
  c->scale = 1;
  MInt32 one = 1;
  ovxJpgDecoderSetProp(c->decoder, OVXJPG_DECPROP_SCALE, &one, 4);
  if (!(src.right == src.left || src.bottom == src.top)) {
    __tag_rect a = src;
    alignRegion(c, &a, 1);
    getPitchPlaneSize(c);
  }
  return IMG_ERR_UNSUPPORTED;
}

MUInt32 s_SetProp(void* self, MUInt32 id, const void* data, MInt32 size) {
  JpgDecComponent* c = static_cast<JpgDecComponent*>(self);
  if (!c) return IMG_ERR_INVALID_PARAM;
  if (!c->decoder) return IMG_ERR_WRONG_STATE;
  if (size < 4) return IMG_ERR_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_INTERFACE:
    case MCODEC_PROP_SIZE:
    case MCODEC_PROP_BITS:
    case 0x1501: return IMG_ERR_UNSUPPORTED;
    case MCODEC_PROP_PROGRESS: {
      if (size != MInt32(sizeof(OVXJPG_PROGRESS))) return IMG_ERR_INVALID_PARAM;
      if (data) std::memcpy(&c->progress, data, sizeof(c->progress));
      else c->progress = OVXJPG_PROGRESS{nullptr, nullptr};
      return conv(ovxJpgDecoderSetProp(c->decoder, OVXJPG_DECPROP_PROGRESS, data, size));
    }
    case MCODEC_PROP_SOURCE_REGION: {
      // Any size but a rectangle's is refused and changes nothing.
      if (size != MInt32(sizeof(__tag_rect)) || !data) return IMG_ERR_INVALID_PARAM;
      __tag_rect r;
      std::memcpy(&r, data, sizeof(r));
      return setSourceRegion(c, r);
    }
    case MCODEC_PROP_OUTPUT_SIZE: {
      if (size != 8 || !data) return IMG_ERR_INVALID_PARAM;
      MInt32 v[2];
      std::memcpy(v, data, 8);
      return setOutputSize(c, v);
    }
    case 0x1508: return IMG_OK;
    case 0x1603:
      if (size != MInt32(sizeof(MHandle)) || !data) return IMG_ERR_INVALID_PARAM;
      return conv(ovxJpgDecoderSetProp(c->decoder, OVXJPG_DECPROP_STREAM, data, size));
    case MCODEC_PROP_INDEX: {
      // Here size is the byte count of the caller's index block itself, so no fixed size is
      // demanded. The cast only fits the struct's pointer type.
      OVXJPG_INDEXBLOCK ix = {size, const_cast<void*>(data)};
      return conv(ovxJpgDecoderSetProp(c->decoder, OVXJPG_DECPROP_INDEX, &ix, sizeof(ix)));
    }
    case 0x1607:
      if (size != 4 || !data) return IMG_ERR_INVALID_PARAM;
      return conv(ovxJpgDecoderSetProp(c->decoder, OVXJPG_DECPROP_INDEXMEMORY, data, 4));
    default: return IMG_ERR_INVALID_PARAM;
  }
}

// Reads decodeRegion MCU row by MCU row into the planes (output scale).
OVXJPG_ERR s_DecoderReadRegion(JpgDecComponent* c, MUInt8* const planes[3], MInt32* pitches) {
  const MInt32 mw = c->mcuWidth, mh = c->mcuHeight;
  const MInt32 c0 = c->decodeRegion.left / mw;
  const MInt32 r0 = c->decodeRegion.top / mh;
  // Rounded up to take in a partly covered MCU, then held to the MCUs the image has. Image columns
  // 16 to 64 with MCU width 16 are the three MCU columns 1, 2 and 3.
  const MInt32 r1 = MInt32(min64(ceilDiv(c->decodeRegion.bottom, mh), c->mcuRows));
  const MInt32 c1 = MInt32(min64(ceilDiv(c->decodeRegion.right, mw), c->mcuColumns));
  if (r0 >= r1 || c0 >= c1) return OVXJPG_OK;
  // These are copies, so the caller's plane pointers stay put; out points at them, so each step
  // below moves the target of the next read.
  MUInt8* work[3] = {planes[0], planes[1], planes[2]};
  OVXJPG_READOUT out = {work, pitches};
  MInt32 ratio[2] = {0, 0};
  if (c->samplingType == OVXJPG_SAMPLING_OTHER)
    ovxJpgDecoderGetProp(c->decoder, OVXJPG_DECPROP_RATIO, ratio, 8);
  const MInt64 k = mh / c->scale;
  for (MInt32 r = r0; r < r1; ++r) {
    OVXJPG_READREQ q = {OVXJPG_READ_SAMPLES, c1 - c0, c0, r, &out};
    const OVXJPG_ERR e = ovxJpgDecoderReadMCUs(c->decoder, &q);
    if (e) return e;
    work[0] += k * pitches[0];
    for (int p = 1; p < 3; ++p) {
      if (!work[p]) continue;
      // Chroma moves by its own line count. With 8 output lines per MCU row and chroma pitch 64,
      // 4:2:0 and 4:4:0 advance 256 bytes, which is 4 lines, while 4:2:2 and 4:4:4 advance all 8.
      // The ratios 1 to 4 and 2 to 4 advance a quarter.
      switch (c->samplingType) {
        case OVXJPG_SAMPLING_420:
        case OVXJPG_SAMPLING_440: work[p] += (k * pitches[p]) / 2; break;
        case OVXJPG_SAMPLING_422:
        case OVXJPG_SAMPLING_444: work[p] += k * pitches[p]; break;
        case OVXJPG_SAMPLING_GREY: break;
        default:
          if ((ratio[0] == 1 || ratio[0] == 2) && ratio[1] == 4) work[p] += (k * pitches[p]) >> 2;
          else work[p] += k * pitches[p];
          break;
      }
    }
  }
  return OVXJPG_OK;
}

// Decodes the region last laid out. The planes need at least the sizes and pitches read after the
// last change of source region or output size.
MUInt32 s_DecScanlines(void* self, MUInt8* planes[3], MInt32 pitches[3], MInt32* firstRow,
                       MInt32* lines) {
  JpgDecComponent* c = static_cast<JpgDecComponent*>(self);
  if (!c || !planes || !pitches || !planes[0]) return IMG_ERR_INVALID_PARAM;
  if (!c->decoder) return IMG_ERR_WRONG_STATE;
  const MInt32 w = c->outRegion.right - c->outRegion.left;
  const MInt32 h = c->outRegion.bottom - c->outRegion.top;
  if (firstRow) *firstRow = c->decodeRegion.top;
  if (lines) *lines = h;
  MInt32 R = c->decodeRegion.bottom - c->decodeRegion.top;

  MUInt8* target[3] = {planes[0], planes[1], planes[2]};
  MInt32 targetPitch[3] = {pitches[0], pitches[1], pitches[2]};
  MUInt8* temp = nullptr;
  if (c->rgbInterleaved) {
    // Room for three planes with both sides rounded up to 8: 100 x 50 gives 104 x 56, 17472 bytes
    // in all. The extra byte keeps an empty region from asking for 0 bytes, where malloc may
    // return null.
    const MInt64 tp = (MInt64(w) + 7) & ~MInt64(7), th = (MInt64(h) + 7) & ~MInt64(7);
    temp = static_cast<MUInt8*>(std::malloc(size_t(3 * tp * th) + 1));
    if (!temp) return IMG_ERR_NO_MEMORY;
    for (int p = 0; p < 3; ++p) {
      target[p] = temp + p * tp * th;
      targetPitch[p] = MInt32(tp);
    }
  }
  OVXJPG_ERR e;
  if (c->sequential) {
    e = ovxJpgDecoderScanlines(c->decoder, target, targetPitch, nullptr, &R);
    // Cleared whatever the result, so the next decode of this component reads by region.
    c->sequential = 0;
  } else {
    e = s_DecoderReadRegion(c, target, targetPitch);
  }
  if (temp) {
    // The planes hold R, G and B, and the output order is B, G, R. The 64-bit counters keep row
    // times pitch from overflowing. After a decoder error planes[0] is left unwritten.
    if (e == 0) {
      for (MInt64 y = 0; y < h; ++y) {
        MUInt8* row = planes[0] + y * pitches[0];
        for (MInt64 x = 0; x < w; ++x) {
          row[3 * x + 0] = target[2][y * targetPitch[2] + x];
          row[3 * x + 1] = target[1][y * targetPitch[1] + x];
          row[3 * x + 2] = target[0][y * targetPitch[0] + x];
        }
      }
    }
    std::free(temp);
    return conv(e);
  }
  // The decoder's samples stand as it gives them, the last column and row
  // at the image's edge included (at a power-of-two scale they cover the
  // image's last pixels; replaced by their neighbours they lost the edge).
  return conv(e);
}

const MCodecComponentTable kSlots = [] {
  MCodecComponentTable t{};
  t.s_Init = s_Init;
  t.s_Destroy = s_Destroy;
  t.s_GetTypeID = s_GetTypeID;
  t.s_GetVersionInfo = MCodecComponentVersionInfo;
  t.s_GetProp = s_GetProp;
  t.s_SetProp = s_SetProp;
  t.s_DecScanlines = s_DecScanlines;
  return t;
}();

}  // namespace

MRESULT MDecoder_OVX2Create(ZEKO_HANDLE zeko, void** out) {
  if (!zeko || !out) return MRESULT(IMG_ERR_INVALID_PARAM);
  MCodecComponent* c = nullptr;
  // The offset tells the framework where the component keeps its slot table. The caller's pointer
  // is written only on success; the stream comes separately, through s_Init.
  const MUInt32 r = MCodecComponentCreate(zeko, sizeof(JpgDecComponent),
                                          offsetof(JpgDecComponent, table), &kSlots, &c);
  if (r == 0) *out = c;
  return MRESULT(r);
}
