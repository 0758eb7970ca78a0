// Band encoder and decoder handles over the codec framework, and the strip
// encoder: each strip is its own JPEG stream with the attacher trailer, and
// the join re-encodes the second strip's first MCUs onto the first stream
// through the JPEG encoder's attacher.
#include "imageio/mdutils_band.h"

#include <cstdlib>
#include <cstring>

#include "jpeg/cjpeg_api.h"

// State of one band encode, filled by MdEncoder_Create and advanced by MdEncoder_Scanlines. Width
// and colour are fixed at creation, and a band must match both.
struct MdBandEncoder {
  MCodecHandle* codec;
  MInt32 width, height;
  MUInt32 colour;
  // Rows the codec has taken so far; once it reaches height, further bands are refused with 2.
  MInt32 rows;
};

// State of one band decode. The codec handle is owned, while the stream stays the caller's and is
// only repositioned. Band sizes and row numbers refer to the output size, which may differ from
// the image's size.
struct MdBandDecoder {
  MCodecHandle* codec;
  MStream source;
  MInt32 outWidth, outHeight;
  MInt32 imageWidth, imageHeight;
  MUInt32 colour;
  // First output row of the next band, from 0 up to outHeight.
  MInt32 next;
  // Stream offset at creation, restored by MdDecoder_Destroy or when creation fails.
  MInt32 position;
};

namespace {

// The byte length handed to the codec is that of T, so the argument's type is part of the call:
// plain constants are wrapped as MUInt32 to fix the length at 4.
template <typename T>
MUInt32 setProp(MCodecHandle* h, MUInt32 id, const T& v) {
  return MCodec_SetProp(h, id, &v, MInt32(sizeof(T)));
}

// The whole stream from its start into `buffer` at `at`.
MUInt32 readAll(MStream s, MUInt8* buffer, MUInt32 size) {
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  for (MUInt32 done = 0; done < size;) {
    const MInt32 n = MStreamRead(s, buffer + done, MInt32(size - done));
    // A stream that ends before size bytes is an error, which also keeps the loop from spinning on
    // reads of zero.
    if (n <= 0) return IMG_ERR_STREAM_READ;
    done += MUInt32(n);
  }
  return IMG_OK;
}

}  // namespace

// On any failure *out stays null and nothing remains allocated. The colour is a NewColorID: the
// handle keeps it for comparing bands, while the codec gets its OldColorID.
MUInt32 MdEncoder_Create(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, const MInt32 size[2],
                         MUInt32 colour, MdBandEncoder** out) {
  if (out) *out = nullptr;
  if (!zeko || !stream || !size || !out || fileType == 0) return IMG_ERR_INVALID_PARAM;
  if (fileType != IMG_FILE_JPEG) return IMG_ERR_UNSUPPORTED;
  // Zeroed memory leaves codec null, so the failure path can tell whether there is a handle to
  // destroy.
  MdBandEncoder* e = static_cast<MdBandEncoder*>(std::calloc(1, sizeof(MdBandEncoder)));
  if (!e) return IMG_ERR_NO_MEMORY;
  e->width = size[0];
  e->height = size[1];
  e->colour = colour;
  const MUInt32 old = MdUtilsNewColorID2Old(colour);
  MCodecEncodeParam record = {stream, size[0], size[1], old, {1000, 1000}};
  MUInt32 r = MCodec_EncodeCreate(zeko, &record, fileType, 0, &e->codec);
  if (r == 0) r = setProp(e->codec, MCODEC_PROP_QUALITY, MUInt32(85));
  if (r == 0) r = setProp(e->codec, MCODEC_PROP_INPUT_COLOR, old);
  if (r) {
    if (e->codec) MCodec_Destroy(e->codec);
    std::free(e);
    return MdUtilConvertErrorCode(r, g_dwSaveReturn, 5);
  }
  *out = e;
  return IMG_OK;
}

MUInt32 MdEncoder_Scanlines(MdBandEncoder* e, const MBITMAP* band) {
  if (!e || !e->codec || !band || band->width != e->width || band->pixelFormat != e->colour ||
      e->rows >= e->height || band->height < 1)
    return IMG_ERR_INVALID_PARAM;
  const MInt32 left = e->height - e->rows;
  // Only the closing band may break the multiple of 16. With height 100, six bands of 16 leave 4
  // rows: a band of 4 or 8 rows is then taken, but 8 rows at the start give 3.
  if (band->height % 16 && band->height < left) return IMG_ERR_UNSUPPORTED;
  // A last band taller than the image's remainder is cut: 16 rows offered with 4 left encode 4.
  MInt32 lines = band->height < left ? band->height : left;
  const MUInt8* const planes[3] = {band->plane[0], band->plane[1], band->plane[2]};
  const MUInt32 r = MCodec_EncodeScanlines(e->codec, planes, band->pitch, &lines);
  // Advances by the count the codec stored back in lines, and not at all on failure.
  if (r == 0) e->rows += lines;
  return r;
}

// The handle is freed even when the codec fails to finish, so the returned code is the only sign
// of an incomplete file and the handle must not be used again.
MUInt32 MdEncoder_Destroy(MdBandEncoder* e) {
  if (!e) return IMG_ERR_INVALID_PARAM;
  const MUInt32 r = e->codec ? MCodec_Destroy(e->codec) : IMG_OK;
  std::free(e);
  return r;
}

MUInt32 MdDecoder_Create(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, const MInt32* size,
                         MUInt32 colour, MdBandDecoder** out) {
  if (out) *out = nullptr;
  if (!zeko || !stream || !out || colour == 0) return IMG_ERR_INVALID_PARAM;
  if (fileType == 0) {
    const MUInt32 r = MdGetImgFileFormat(zeko, stream, &fileType);
    if (r) return r;
  }
  if (fileType != IMG_FILE_JPEG) return IMG_ERR_INVALID_PARAM;
  MdBandDecoder* d = static_cast<MdBandDecoder*>(std::calloc(1, sizeof(MdBandDecoder)));
  if (!d) return IMG_ERR_NO_MEMORY;
  d->source = stream;
  d->colour = colour;
  // Taken before the rewind below, otherwise the caller's position would be lost.
  d->position = MInt32(MStreamTell(stream));
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MUInt32 r = MCodec_DecodeCreate(zeko, stream, 0, &d->codec);
  MInt32 image[2] = {0, 0};
  if (r == 0) r = MCodec_GetProp(d->codec, MCODEC_PROP_SIZE, image, 8);
  // If a step above failed, image is still 0 by 0; the steps below are then skipped and the handle
  // is discarded.
  d->imageWidth = image[0];
  d->imageHeight = image[1];
  d->outWidth = size ? size[0] : image[0];
  d->outHeight = size ? size[1] : image[1];
  const __tag_rect whole = {0, 0, d->outWidth, d->outHeight};
  const MInt32 outSize[2] = {d->outWidth, d->outHeight};
  if (r == 0) r = setProp(d->codec, MCODEC_PROP_ZOOM_REGION, whole);
  if (r == 0) r = setProp(d->codec, MCODEC_PROP_OUTPUT_SIZE, outSize);
  if (r == 0) r = setProp(d->codec, MCODEC_PROP_RESIZE_MODE, MUInt32(2));
  if (r == 0) r = setProp(d->codec, MCODEC_PROP_COLOR, MdUtilsNewColorID2Old(colour));
  if (r) {
    if (d->codec) MCodec_Destroy(d->codec);
    MStreamSeek(stream, MSTREAM_SEEK_BEGIN, d->position);
    std::free(d);
    return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
  }
  *out = d;
  return IMG_OK;
}

// Each call moves the codec's region to the next rows and decodes them to the top of the band, so
// bands may differ in height but not in width or colour.
MUInt32 MdDecoder_Scanlines(MdBandDecoder* d, MBITMAP* band) {
  if (!d || !d->codec || !band || band->pixelFormat != d->colour || band->width != d->outWidth ||
      d->next >= d->outHeight || band->height < 1)
    return IMG_ERR_INVALID_PARAM;
  const MInt32 left = d->outHeight - d->next;
  const MInt32 rows = band->height < left ? band->height : left;
  const __tag_rect region = {0, d->next, d->outWidth, d->next + rows};
  MUInt32 r = setProp(d->codec, MCODEC_PROP_ZOOM_REGION, region);
  MInt32 first = d->next, lines = rows;
  // Rows from an odd row of vertically subsampled chroma touch one chroma
  // row more than the band holds: they are decoded into a scratch band one
  // chroma row taller, and the band gets what it has room for.
  MUInt32 ySub = 1, planes = 1;
  MdUtilsFormatColorID(band->pixelFormat, nullptr, &ySub, nullptr, &planes);
  const MInt32 ys = ySub > 1 ? MInt32(ySub) : 1;
  const MInt32 chromaRows = (band->height + ys - 1) / ys;
  // Counts the chroma rows touched. With ys 2, a 2-row band starting at row 1 covers rows 1 and 2,
  // so 2/2 - 1/2 + 1 = 2 chroma rows against room for 1: it spills. Starting at row 0 it touches 1
  // and decodes straight into the band.
  const bool spills =
      planes > 1 && (d->next + rows - 1) / ys - d->next / ys + 1 > chromaRows;
  if (r == 0 && !spills) r = MCodec_DecodeScanlines(d->codec, band->plane, band->pitch, &first, &lines);
  if (r == 0 && spills) {
    // Zeroed so that MdBitmapAlloc finds no old plane to free and picks its default pitches.
    MBITMAP scratch{};
    scratch.pixelFormat = band->pixelFormat;
    scratch.width = band->width;
    scratch.height = rows + ys;
    r = MdBitmapAlloc(&scratch);
    if (r == 0) r = MCodec_DecodeScanlines(d->codec, scratch.plane, scratch.pitch, &first, &lines);
    // The interleaved chroma plane of a semi-planar band is one plane,
    // copied once from its start.
    MUInt8* bandChroma = MdSemiPlanarChroma(band->plane[1], band->plane[2]);
    MUInt8* scratchChroma = MdSemiPlanarChroma(scratch.plane[1], scratch.plane[2]);
    for (MInt32 p = 0; r == 0 && p < 3 && p < MInt32(planes); ++p) {
      MUInt8* dst = p == 1 && bandChroma ? bandChroma : band->plane[p];
      const MUInt8* src = p == 1 && scratchChroma ? scratchChroma : scratch.plane[p];
      // With interleaved chroma, the pass for plane 1 has already copied both U and V, so plane 2
      // is skipped.
      if (!dst || !src || (p == 2 && bandChroma)) continue;
      const MInt32 n = p ? chromaRows : rows;
      // The two bitmaps may pad their rows differently; the smaller pitch keeps each copy inside
      // both rows.
      const MInt32 bytes = band->pitch[p] < scratch.pitch[p] ? band->pitch[p] : scratch.pitch[p];
      for (MInt32 y = 0; y < n; ++y)
        std::memcpy(dst + MInt64(y) * band->pitch[p], src + MInt64(y) * scratch.pitch[p], size_t(bytes));
    }
    if (scratch.plane[0]) MdBitmapFree(&scratch);
  }
  // The codec reports the first row and count it delivered, and the next band starts right after
  // them. On failure next is unchanged.
  if (r == 0) d->next = first + lines;
  return r;
}

// If the codec's destroy fails, the handle survives without its codec and the stream is not yet
// moved; a second call restores the position and frees the handle.
MUInt32 MdDecoder_Destroy(MdBandDecoder* d) {
  if (!d) return IMG_OK;
  if (d->codec) {
    const MUInt32 r = MCodec_Destroy(d->codec);
    d->codec = nullptr;
    if (r) return r;
  }
  MStreamSeek(d->source, MSTREAM_SEEK_BEGIN, d->position);
  std::free(d);
  return IMG_OK;
}

// Quality 0 to 2 is raised to 3 and above 100 is refused. On failure *out is not written.
MUInt32 MdMultiThread_CreateEncoder(MInt32 width, MInt32 height, MUInt32 fileType, MUInt32 quality,
                                    MdStripEncoder** out) {
  if (!out || fileType != IMG_FILE_JPEG || quality > 100) return IMG_ERR_INVALID_PARAM;
  MdStripEncoder* e = static_cast<MdStripEncoder*>(std::malloc(sizeof(MdStripEncoder)));
  if (!e) return IMG_ERR_NO_MEMORY;
  *e = {width, height, quality < 3 ? 3u : quality};
  *out = e;
  return IMG_OK;
}

MUInt32 MdMultiThread_DestoryEncoder(MdStripEncoder* record) {
  if (!record) return IMG_ERR_INVALID_PARAM;
  std::free(record);
  return IMG_OK;
}

// Each call creates and destroys its own codec handle and only reads the record. The codec is told
// the record's full height although it is fed just the strip's rows.
MUInt32 MdMultiThread_Encode(ZEKO_HANDLE zeko, const MdStripEncoder* rec, MStream output,
                             const MBITMAP* image, const MInt32* startRow, MInt32* rowCount) {
  if (!zeko || !rec || !output || !image || !startRow || !rowCount) return IMG_ERR_INVALID_PARAM;
  // The rows are read from the image at the record's width.
  const MInt64 start = *startRow, count = *rowCount;
  if (image->width != rec->width || start < 0 || count < 1 || start + count > image->height)
    return IMG_ERR_INVALID_PARAM;
  const MUInt32 old = MdUtilsNewColorID2Old(image->pixelFormat);
  MCodecEncodeParam record = {output, rec->width, rec->height, old, {1000, 1000}};
  MCodecHandle* h = nullptr;
  MUInt32 r = MCodec_EncodeCreate(zeko, &record, IMG_FILE_JPEG, 0, &h);
  if (r == 0) r = setProp(h, MCODEC_PROP_QUALITY, rec->quality);
  if (r == 0) r = setProp(h, MCODEC_PROP_INPUT_COLOR, old);
  if (r == 0) r = setProp(h, MUInt32(0x1609), MUInt32(1));
  if (r == 0) {
    MUInt32 ySub = 1, planes = 1;
    MdUtilsFormatColorIDEx(image->pixelFormat, nullptr, &ySub, nullptr, &planes, nullptr);
    if (ySub < 1) ySub = 1;
    const MUInt8* p[3] = {image->plane[0] + start * image->pitch[0], image->plane[1],
                          image->plane[2]};
    // Chroma starts at the strip's row divided by the vertical subsampling: start 32 with ySub 2
    // skips 16 rows of planes 1 and 2.
    for (int i = 1; i < 3 && planes == 3; ++i)
      if (p[i]) p[i] += (start / ySub) * image->pitch[i];
    // A copy, because the codec writes its count back; the caller's rowCount stays as given.
    MInt32 lines = *rowCount;
    r = MCodec_EncodeScanlines(h, p, image->pitch, &lines);
  }
  if (h) {
    // Destroying can still fail after the rows went in; that code is reported unless an earlier
    // error exists.
    const MUInt32 d = MCodec_Destroy(h);
    if (r == 0) r = d;
  }
  return MdUtilConvertErrorCode(r, g_dwSaveReturn, 5);
}

// The join happens in place in the first buffer. Lengths above 2^31 - 1 are refused because the
// codec takes them as signed 32-bit values, and firstLength changes only on success.
MUInt32 MdUtilsJpgAttachStream(MUInt8* first, MUInt32* firstLength, MUInt32 keepTrailer,
                               const MUInt8* second, MUInt32 secondLength) {
  if (!first || !firstLength || !second || *firstLength > 0x7FFFFFFFu ||
      secondLength > 0x7FFFFFFFu)
    return IMG_ERR_INVALID_PARAM;
  MInt32 length = MInt32(*firstLength);
  const MUInt32 r = MdUtilsEncodeConvertResult(
      ovxJpgEncoderAttachStream(first, &length, MInt32(keepTrailer), second, MInt32(secondLength)));
  if (r == 0) *firstLength = MUInt32(length);
  return r;
}

// Both inputs are read from their start and their positions are not restored. Nothing is written
// to the output until the join has succeeded.
MUInt32 MdMultiThread_AttachStream(const MdStripEncoder* rec, MStream output, MStream first,
                                   MStream second) {
  if (!rec || !output || !first) return IMG_ERR_INVALID_PARAM;
  const MUInt32 firstSize = MStreamGetSize(first);
  const MUInt32 secondSize = second ? MStreamGetSize(second) : 0;
  if (firstSize == 0xFFFFFFFFu || secondSize == 0xFFFFFFFFu) return IMG_ERR_STREAM_READ;
  // Room for both streams, whatever the record's size: the join grows the
  // first stream by about the second's length.
  const MUInt64 room = MUInt64(firstSize) + secondSize;
  // Lengths are passed on as MInt32 to the join and the stream calls, so the total must fit that
  // type.
  if (room > 0x7FFFFFFFu) return IMG_ERR_NO_MEMORY;
  // At least one byte is requested, since malloc(0) may return null and would look like a lack of
  // memory.
  MUInt8* buffer = static_cast<MUInt8*>(std::malloc(size_t(room ? room : 1)));
  MUInt8* other = second ? static_cast<MUInt8*>(std::malloc(secondSize ? secondSize : 1)) : nullptr;
  MUInt32 r = !buffer || (second && !other) ? IMG_ERR_NO_MEMORY : IMG_OK;
  if (r == 0) r = readAll(first, buffer, firstSize);
  MUInt32 length = firstSize;
  if (r == 0 && second) {
    r = readAll(second, other, secondSize);
    if (r == 0) r = MdUtilsJpgAttachStream(buffer, &length, 0, other, secondSize);
  }
  // A write may take only part of the data, so the loop goes on from done; a result of 0 or less
  // ends it with 0x1007.
  for (MUInt32 done = 0; r == 0 && done < length;) {
    const MInt32 n = MStreamWrite(output, buffer + done, MInt32(length - done));
    if (n <= 0) r = IMG_ERR_STREAM_WRITE;
    else done += MUInt32(n);
  }
  std::free(buffer);
  std::free(other);
  return r;
}
