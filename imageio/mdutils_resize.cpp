// JPEG file resize to a byte budget. The quality search encodes one decoded
// sample at falling qualities; the transcode decodes and encodes 16 rows at a
// time through the zoom path, so a whole image is never held.
#include "imageio/mdutils_resize.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr MInt64 kSmallImageBytes = 204800;
// These two ids double as decoder output colours and as the encoder's input colour, so both sides
// of a conversion always agree on the plane layout.
constexpr MUInt32 kGrey = 29, kI420 = 15;

// Sets the quality floor at 40 for both callers: a search starting at 90 tries 90, 80, 70, 60, 50
// and 40, and the loop in resize that steps by 5 also ends at 40.
bool usable(MInt32 q) { return q > 39; }

// The property size is taken from the argument's type. Because v is a reference, an MInt32[2]
// stays an array and is sent as 8 bytes, so changing the type of a caller's variable changes the
// size the codec is told.
template <typename T>
MUInt32 setProp(MCodecHandle* h, MUInt32 id, const T& v) {
  return MCodec_SetProp(h, id, &v, MInt32(sizeof(T)));
}

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32.
MInt64 align16(MInt64 v) { return (v + 15) & ~MInt64(15); }

// Planes of `rows` rows of grey or I420 with every pitch align16(width),
// chroma planes as tall as luma; one heap block.
struct Planes {
  // Owns the memory; the plane pointers only point into it. For grey, planes 1 and 2 stay null
  // with pitch 0.
  MUInt8* block = nullptr;
  MUInt8* plane[3] = {};
  MInt32 pitch[3] = {};
  // Call once per object, since block is overwritten without freeing an earlier one.
  MUInt32 make(MUInt32 colour, MInt32 width, MInt32 rows) {
    const MInt64 pitch0 = align16(width), count = colour == kGrey ? 1 : 3;
    const MInt64 bytes = pitch0 * align16(rows) * count;
    if (pitch0 > 0x7FFFFFFF || bytes > 0x7FFFFFFF) return IMG_ERR_NO_MEMORY;
    block = static_cast<MUInt8*>(std::calloc(1, size_t(bytes)));
    if (!block) return IMG_ERR_NO_MEMORY;
    for (MInt64 p = 0; p < count; ++p) {
      // For I420 at width 100 and 16 rows the pitch is 112 and a plane takes 1792 bytes, so the
      // planes start at 0, 1792 and 3584 of 5376 bytes.
      plane[p] = block + p * pitch0 * align16(rows);
      pitch[p] = MInt32(pitch0);
    }
    return IMG_OK;
  }
  ~Planes() { std::free(block); }
};

// Any native colour but grey is worked on as I420. The call's result is ignored: if it leaves
// native at 0, I420 is chosen as well.
MUInt32 workColour(MCodecHandle* dec) {
  MUInt32 native = 0;
  MCodec_GetProp(dec, MCODEC_PROP_NATIVE_COLOR, &native, 4);
  return native == kGrey ? kGrey : kI420;
}

// Destroys the encoder and keeps the first error: a failure of the destroy itself counts only when
// everything before it succeeded. A null encoder, left by a failed create, passes r through.
MUInt32 finishEncoder(MCodecHandle* enc, MUInt32 r) {
  if (!enc) return r;
  const MUInt32 d = MCodec_Destroy(enc);
  return r ? r : d;
}

// The size is set back to 0 so that a later MStreamGetSize reflects the encoded bytes, not the
// initial 4096.
MStream growable() {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 4096);
  if (s) MStreamSetSize(s, 0);
  return s;
}

MUInt32 transcode(ZEKO_HANDLE zeko, MStream src, MStream dst, MInt32 w, MInt32 h, MInt32 quality) {
  if (!zeko || !src) return IMG_ERR_INVALID_PARAM;
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  MStreamSeek(dst, MSTREAM_SEEK_BEGIN, 0);
  MUInt32 r = MdUtilsGetImgInfo(src, nullptr, nullptr, nullptr);
  if (r) return r;
  MCodecHandle* dec = nullptr;
  MCodecHandle* enc = nullptr;
  Planes strip;
  r = MCodec_DecodeCreate(zeko, src, 0, &dec);
  const MUInt32 colour = r == 0 ? workColour(dec) : kI420;
  if (r == 0) {
    MCodecEncodeParam record = {dst, w, h, colour, {1000, 1000}};
    r = MCodec_EncodeCreate(zeko, &record, IMG_FILE_JPEG, 0, &enc);
  }
  if (r == 0) r = setProp(enc, MCODEC_PROP_QUALITY, quality);
  if (r == 0) r = strip.make(colour, w, 16);
  // The regions are in output coordinates, w by h, not in those of the source. The whole output is
  // set up first, then the loop narrows the region to one strip at a time.
  const __tag_rect whole = {0, 0, w, h};
  const MInt32 size[2] = {w, h};
  if (r == 0) r = setProp(dec, MCODEC_PROP_ZOOM_REGION, whole);
  if (r == 0) r = setProp(dec, MCODEC_PROP_COLOR, colour);
  if (r == 0) r = setProp(dec, MCODEC_PROP_OUTPUT_SIZE, size);
  // With h = 40 the strips cover rows 0-16, 16-32 and 32-40, the last one with 8 rows. The same
  // 16-row buffer is refilled for each.
  for (MInt32 top = 0; r == 0 && top < h; top += 16) {
    // The last strip asks for the rows that are left, not past the image.
    const MInt32 rows = h - top < 16 ? h - top : 16;
    const __tag_rect region = {0, top, w, top + rows};
    r = setProp(dec, MCODEC_PROP_ZOOM_REGION, region);
    MInt32 first = 0, lines = rows;
    if (r == 0) r = MCodec_DecodeScanlines(dec, strip.plane, strip.pitch, &first, &lines);
    // The decoder receives lines by pointer and may change it; the encoder is given the strip's
    // own row count, so that the counts passed add up to h.
    lines = rows;
    const MUInt8* const planes[3] = {strip.plane[0], strip.plane[1], strip.plane[2]};
    if (r == 0) r = MCodec_EncodeScanlines(enc, planes, strip.pitch, &lines);
  }
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  if (dec) MCodec_Destroy(dec);
  return finishEncoder(enc, r);
}

// The first quality from `quality` down in steps of 10 whose encoding of the
// sample (the target size divided by a and b), scaled back by a x b, fits
// the budget; that encoding goes to `dst` when one is given.
MUInt32 search(ZEKO_HANDLE zeko, MStream src, MStream dst, MInt32 w, MInt32 h, MInt32 budget,
               MInt32 a, MInt32 b, MInt32 quality, MInt32* qualityOut) {
  if (!zeko || !src) return IMG_ERR_INVALID_PARAM;
  // A 1000 x 800 target with a = b = 2 gives a 500 x 400 sample. A target side of 1 would divide
  // to 0, hence the minimum of 1.
  MInt32 sw = w / a, sh = h / b;
  if (sw < 1) sw = 1;
  if (sh < 1) sh = 1;
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  MCodecHandle* dec = nullptr;
  Planes sample;
  MUInt32 r = MCodec_DecodeCreate(zeko, src, 0, &dec);
  const MUInt32 colour = r == 0 ? workColour(dec) : kI420;
  if (r == 0) r = sample.make(colour, sw, sh);
  const __tag_rect whole = {0, 0, sw, sh};
  const MInt32 size[2] = {sw, sh};
  if (r == 0) r = setProp(dec, MCODEC_PROP_ZOOM_REGION, whole);
  if (r == 0) r = setProp(dec, MCODEC_PROP_COLOR, colour);
  if (r == 0) r = setProp(dec, MCODEC_PROP_OUTPUT_SIZE, size);
  MInt32 first = 0, lines = sh;
  if (r == 0) r = MCodec_DecodeScanlines(dec, sample.plane, sample.pitch, &first, &lines);
  MStream fit = nullptr;
  // The sample is decoded once and only encoded again per quality. When nothing fits, a start of
  // 90 or 40 leaves quality at 30.
  while (r == 0 && quality != 0 && usable(quality)) {
    MStream s = growable();
    if (!s) {
      r = IMG_ERR_NO_MEMORY;
      break;
    }
    MCodecHandle* enc = nullptr;
    MCodecEncodeParam record = {s, sw, sh, colour, {1000, 1000}};
    r = MCodec_EncodeCreate(zeko, &record, IMG_FILE_JPEG, 0, &enc);
    if (r == 0) r = setProp(enc, MCODEC_PROP_QUALITY, quality);
    MInt32 rows = sh;
    const MUInt8* const planes[3] = {sample.plane[0], sample.plane[1], sample.plane[2]};
    if (r == 0) r = MCodec_EncodeScanlines(enc, planes, sample.pitch, &rows);
    // The encoder is finished before the size is read, so that whatever it writes on destruction
    // is counted.
    r = finishEncoder(enc, r);
    const MInt64 bytes = MStreamGetSize(s);
    // With a = b = 2 and a budget of 100000, a sample of up to 25000 bytes fits.
    if (r == 0 && bytes > 0 && bytes * a * b <= budget) {
      // Ownership moves to fit; the break skips the close below, and the stream is closed after
      // the copy.
      fit = s;
      break;
    }
    MStreamClose(s);
    quality -= 10;
  }
  if (r == 0 && !fit) r = IMG_ERR_INVALID_PARAM;
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  if (dec) MCodec_Destroy(dec);
  if (fit) {
    if (dst) r = MdUtilCopyStream(fit, dst);
    MStreamClose(fit);
  }
  // Written on failure too, so callers must check the result before using it.
  if (qualityOut) *qualityOut = quality;
  return r;
}

MUInt32 resize(ZEKO_HANDLE zeko, MStream src, MStream dst, MInt32 w, MInt32 h, MInt32 budget) {
  if (!src || !dst || w < 1 || h < 1) return IMG_ERR_INVALID_PARAM;
  MUInt32 type = 0, size[2] = {0, 0}, depth = 0;
  MUInt32 r = MdUtilsGetImgInfo(src, &type, size, &depth);
  if (r) return r;
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  if (type != IMG_FILE_JPEG) return IMG_ERR_INVALID_PARAM;
  // Without a budget there is nothing to search for: one pass at quality 90 goes straight to dst.
  if (budget < 1) return transcode(zeko, src, dst, w, h, 90);
  // In 64 bits: a large image must not wrap into the small-image branch.
  const MInt64 pixelBytes = MInt64(depth / 8) * size[0] * size[1];
  // The source's size decides, not the target's: 320 x 200 at 24 bits is 192000 bytes and is
  // small, 320 x 240 is 230400 and is not. A small image is searched at full target size, and the
  // fitting encoding is already the result.
  if (pixelBytes <= kSmallImageBytes) return search(zeko, src, dst, w, h, budget, 1, 1, 90, nullptr);
  if (!zeko) return IMG_ERR_INVALID_PARAM;
  MInt32 q = 0;
  // A half-size sample gives a cheap estimate. If that fails for whatever reason, one full-size
  // attempt at quality 40 decides whether to go on.
  if (search(zeko, src, nullptr, w, h, budget, 2, 2, 90, &q)) {
    r = search(zeko, src, nullptr, w, h, budget, 1, 1, 40, &q);
    if (r) return r;
  }
  // The estimate may be too low, so the real encodings start one step higher: an estimate of 70
  // tries 80, 75, 70 and so on down to 40.
  if (q < 90) q = q + 10 > 90 ? 90 : q + 10;
  for (; usable(q); q -= 5) {
    MStream s = growable();
    if (!s) return IMG_ERR_NO_MEMORY;
    r = transcode(zeko, src, s, w, h, q);
    if (r) {
      MStreamClose(s);
      return r;
    }
    // Each attempt goes to memory and is measured at its real size, so dst receives only an
    // encoding that fits.
    if (MInt64(MStreamGetSize(s)) <= budget) {
      r = MdUtilCopyStream(s, dst);
      MStreamClose(s);
      return r;
    }
    MStreamClose(s);
  }
  return IMG_ERR_INVALID_PARAM;
}

}  // namespace

// Copies from the start of source to the current position of destination. A null destination or an
// empty source succeeds with nothing written.
MUInt32 MdUtilCopyStream(MStream source, MStream destination) {
  if (!source) return IMG_ERR_INVALID_PARAM;
  if (!destination) return IMG_OK;
  const MUInt32 size = MStreamGetSize(source);
  // Read and write counts are MInt32, so larger sizes are refused.
  if (size == 0xFFFFFFFFu || size > 0x7FFFFFFFu) return IMG_ERR_STREAM_READ;
  if (size == 0) return IMG_OK;
  MUInt8* buffer = static_cast<MUInt8*>(std::malloc(size));
  if (!buffer) return IMG_ERR_NO_MEMORY;
  MStreamSeek(source, MSTREAM_SEEK_BEGIN, 0);
  MUInt32 r = IMG_OK, read = 0, written = 0;
  // Reads may come back short, hence the loop. The whole source is in memory before the first
  // write, so a read failure leaves destination untouched.
  while (read < size) {
    const MInt32 n = MStreamRead(source, buffer + read, MInt32(size - read));
    if (n <= 0) {
      r = IMG_ERR_STREAM_READ;
      break;
    }
    read += MUInt32(n);
  }
  while (r == 0 && written < size) {
    const MInt32 n = MStreamWrite(destination, buffer + written, MInt32(size - written));
    if (n <= 0) {
      r = IMG_ERR_STREAM_WRITE;
      break;
    }
    written += MUInt32(n);
  }
  std::free(buffer);
  return r;
}

MUInt32 MdFileResizeStream(ZEKO_HANDLE zeko, MStream source, MInt32 width, MInt32 height,
                           MInt32 budget, MStream destination) {
  // These argument errors are returned as they are; only the result of resize goes through the
  // conversion table. Both streams stay open for the caller.
  if (!zeko || !source || !destination || width < 1 || height < 1) return IMG_ERR_INVALID_PARAM;
  return MdUtilConvertErrorCode(resize(zeko, source, destination, width, height, budget),
                                g_dwFileResizeReturn, 8);
}

MUInt32 MdFileResize(ZEKO_HANDLE zeko, const MChar* sourcePath, MInt32 width, MInt32 height,
                     MInt32 budget, const MChar* destinationPath) {
  if (!zeko || !sourcePath || !destinationPath || width < 1 || height < 1)
    return IMG_ERR_INVALID_PARAM;
  MStream src = MStreamOpenFromFileS(sourcePath, MSTREAM_MODE_READ);
  if (!src) return IMG_ERR_FILE_OPEN;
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
  MUInt32 r = resize(zeko, src, dst, width, height, budget);
  MStreamClose(src);
  // The close writes what the file's buffer holds: when it fails, the file
  // is truncated.
  if (MStreamClose(dst) != 1 && r == IMG_OK) r = IMG_ERR_STREAM_WRITE;
  return MdUtilConvertErrorCode(r, g_dwFileResizeReturn, 8);
}
