// EXIF-on-file object over the EXIF layer: creation reads the stream's
// metadata into owned copies, gets and sets work on them (bitmaps through
// JPEG load and save in memory), and the destroy assembles APP1 and the FPXR
// blob chunks, inserts them into the stream and frees everything.
#include "imageio/mdutils_exif.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "imageio/mdutils_file.h"

namespace {

// A full chunk takes 65514 + 22 = 65536 bytes; without the two marker bytes that leaves 65534 for
// the 16-bit segment length, which counts itself. A larger value here must keep that sum within
// 65535.
constexpr MUInt64 kChunkData = 65514;  // data bytes per FPXR blob chunk
constexpr MUInt64 kChunkHead = 22;     // marker, length and chunk header

// At least one byte is allocated, so a null result means out of memory and not an empty input. The
// block comes from malloc, and its holder releases it with std::free.
MUInt8* Copy(const void* data, MInt32 length) {
  MUInt8* p = static_cast<MUInt8*>(std::malloc(length > 0 ? size_t(length) : 1));
  if (p && length > 0) std::memcpy(p, data, size_t(length));
  return p;
}

// Width and height of a JPEG held in memory.
MUInt32 JpegSize(ZEKO_HANDLE zeko, MUInt8* bytes, MInt32 length, MInt32* w, MInt32* h) {
  MStream s = MStreamOpenFromMemoryBlock(bytes, MUInt32(length));
  if (!s) return IMG_ERR_NO_MEMORY;
  // The record starts zeroed, so a header that cannot be read yields 0 by 0 along with the error.
  // If the stream cannot be opened, w and h stay untouched, which is why the callers preset them
  // to 0.
  MdImgFileInfo info{};
  const MUInt32 r = MdGetImgFileInfo(zeko, s, &info);
  MStreamClose(s);
  *w = info.width;
  *h = info.height;
  return r;
}

// Encodes the bitmap as JPEG into a new C-heap block.
MUInt32 EncodeBitmap(ZEKO_HANDLE zeko, const MBITMAP* bm, MUInt8** out, MInt32* length) {
  *out = nullptr;
  *length = 0;
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 4096);
  if (!s) return IMG_ERR_NO_MEMORY;
  MUInt32 r = MdBitmapSave(zeko, s, IMG_FILE_JPEG, bm);
  const MUInt32 size = MStreamGetSize(s);
  // The length is handed out as a signed 32-bit value, so an empty or larger result is refused
  // before the cast. Both cases are reported as a memory error.
  if (r == IMG_OK && (size == 0 || size > MUInt32(INT_MAX))) r = IMG_ERR_NO_MEMORY;
  if (r == IMG_OK) {
    // The save leaves the stream position behind the data it wrote, so the stream is rewound
    // before it is read back. The block becomes the caller's only when the whole size was read; on
    // any failure the caller keeps the null set at the top.
    MUInt8* p = static_cast<MUInt8*>(std::malloc(size));
    if (!p) {
      r = IMG_ERR_NO_MEMORY;
    } else if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0 ||
               MStreamRead(s, p, MInt32(size)) != MInt32(size)) {
      std::free(p);
      r = IMG_ERR_STREAM_READ;
    } else {
      *out = p;
      *length = MInt32(size);
    }
  }
  MStreamClose(s);
  return r;
}

MUInt32 DecodeInto(ZEKO_HANDLE zeko, const MUInt8* bytes, MInt32 length, MBITMAP* bm) {
  if (!bytes || length < 1) return IMG_ERR_NOT_PRESENT;
  // The caller must set pixelFormat before the call. A zero format gives the same answer as
  // missing bytes, so "not present" can also mean an unprepared bitmap.
  if (!bm->pixelFormat) return IMG_ERR_NOT_PRESENT;
  MStream s = MStreamOpenFromMemoryBlock(const_cast<MUInt8*>(bytes), MUInt32(length));
  if (!s) return IMG_ERR_NO_MEMORY;
  MUInt32 type = 0;
  MUInt32 r = MdGetImgFileFormat(zeko, s, &type);
  if (r == IMG_OK) r = MdBitmapLoad(zeko, s, type, bm);
  MStreamClose(s);
  return r;
}

bool IsPseudo(MUInt32 tag) {
  // The pseudo-tags are one contiguous run of values, so a new one must fall inside it.
  // MD_EXIF_PLAIN_F8 lies in the run but is passed on to the tag model like an ordinary tag.
  return tag >= MD_EXIF_THUMB_BITMAP && tag <= MD_EXIF_BLOB2 && tag != MD_EXIF_PLAIN_F8;
}

// Two-call protocol: a null buffer asks for the size, a second call copies. A buffer that is too
// small gives an error and leaves *size as the caller set it, so the needed size has to come from
// the null-buffer call.
MUInt32 GiveBytes(const void* data, MInt32 length, void* buffer, MInt32* size) {
  if (!data || length < 1) return IMG_ERR_NOT_PRESENT;
  if (!buffer) {
    *size = length;
    return IMG_OK;
  }
  if (*size < length) return IMG_ERR_INVALID_PARAM;
  std::memcpy(buffer, data, size_t(length));
  *size = length;
  return IMG_OK;
}

MUInt32 SetBlob(MdExifObject* o, MUInt32 type, const void* data, MInt32 size) {
  MInt32 slot = 0;
  MdExifApp2Slot* s = nullptr;
  if (s_FindApp2Tag(o, &slot, type) == IMG_OK) {
    s = &o->slots[slot];
  } else {
    // A new type takes the slot just past the counted ones. It is counted in only after the copy
    // has succeeded, so a failed allocation leaves no half-filled slot for the destroy to write.
    if (o->slotCount >= MUInt32(MD_EXIF_APP2_SLOTS)) return IMG_ERR_NO_MEMORY;
    s = &o->slots[o->slotCount];
    *s = MdExifApp2Slot{};
    s->type = type;
  }
  // The copy is made before the old data is released: a failure keeps the old blob, and the input
  // may even be that blob's own bytes.
  MUInt8* copy = Copy(data, size);
  if (!copy) return IMG_ERR_NO_MEMORY;
  std::free(s->data);
  s->data = copy;
  s->length = size;
  // The reserved size only grows. A blob of 100 bytes put in place of one with 500 reserved keeps
  // the 500, and the remaining 400 are written as padding chunks.
  if (s->reserved < size) s->reserved = size;
  if (s == &o->slots[o->slotCount]) ++o->slotCount;
  o->modified = 1;
  return IMG_OK;
}

MUInt32 SetThumbJpeg(MdExifObject* o, const void* data, MInt32 size) {
  // The limit is checked before anything is changed, so a refused thumbnail leaves the previous
  // one in force.
  if (size >= 65536) return IMG_ERR_INVALID_PARAM;
  MUInt8* copy = Copy(data, size);
  if (!copy) return IMG_ERR_NO_MEMORY;
  MInt32 w = 0, h = 0;
  // The result is not examined: bytes whose header cannot be read are still stored, with a
  // recorded size of 0 by 0.
  JpegSize(o->zeko, copy, size, &w, &h);
  std::free(o->thumb);
  o->thumb = copy;
  o->thumbLength = size;
  o->thumbWidth = w;
  o->thumbHeight = h;
  o->modified = 1;
  o->thumbReplaced = 1;
  return IMG_OK;
}

MUInt32 SetFromBitmap(MdExifObject* o, MUInt32 tag, const void* data, MInt32 size) {
  // The data is an MBITMAP structure, not pixels, so its size must match exactly. The bitmap is
  // encoded once, and the tag then decides which store receives the JPEG bytes.
  if (size != MInt32(sizeof(MBITMAP))) return IMG_ERR_INVALID_PARAM;
  MUInt8* jpeg = nullptr;
  MInt32 length = 0;
  MUInt32 r = EncodeBitmap(o->zeko, static_cast<const MBITMAP*>(data), &jpeg, &length);
  if (r) return r;
  if (tag == MD_EXIF_THUMB_BITMAP) {
    r = SetThumbJpeg(o, jpeg, length);
  } else if (tag == MD_EXIF_BLOB1_BITMAP) {
    r = SetBlob(o, 1, jpeg, length);
  } else {
    // Only extModified is raised here, so a change to the extended record alone does not make the
    // destroy rebuild APP1. The caller has already made sure that o->ext exists.
    r = MUInt32(MeSetExtExifFieldData(o->ext, ME_EXT_IMAGE, jpeg, length));
    if (!r) o->extModified = 1;
  }
  std::free(jpeg);
  return r;
}

MUInt32 ResizeThumb(MdExifObject* o, const void* data, MInt32 size) {
  // The request is two 32-bit integers, width then height. They are copied out because the
  // caller's pointer need not be aligned for MInt32.
  if (!o->thumb || size != 8) return IMG_ERR_INVALID_PARAM;
  MInt32 wh[2];
  std::memcpy(wh, data, 8);
  if (wh[0] == o->thumbWidth && wh[1] == o->thumbHeight) return IMG_OK;
  if (wh[0] < 1 || wh[1] < 1) return IMG_ERR_INVALID_PARAM;
  MStream s = MStreamOpenFromMemoryBlock(o->thumb, MUInt32(o->thumbLength));
  if (!s) return IMG_ERR_NO_MEMORY;
  MCodecHandle* h = nullptr;
  MUInt32 native = 0;
  // A decoder is opened just to learn the thumbnail's native colour, which becomes the pixel
  // format of the bitmap below. It is destroyed before the stream it reads from is closed.
  MUInt32 r = MCodec_DecodeCreate(o->zeko, s, 0, &h);
  if (!r) r = MCodec_GetProp(h, MCODEC_PROP_NATIVE_COLOR, &native, MInt32(sizeof(native)));
  MCodec_Destroy(h);
  MStreamClose(s);
  if (r) return r;
  MBITMAP bm{};
  bm.pixelFormat = MdUtilsOldColorID2New(native);
  bm.width = wh[0];
  bm.height = wh[1];
  // The wanted size travels in bm.width and bm.height. The decoded bitmap is then encoded again
  // through SetFromBitmap, which replaces the stored thumbnail and its recorded size; a failed
  // decode leaves both as they were.
  r = DecodeInto(o->zeko, o->thumb, o->thumbLength, &bm);
  if (!r) r = SetFromBitmap(o, MD_EXIF_THUMB_BITMAP, &bm, MInt32(sizeof(bm)));
  MdBitmapFree(&bm);
  return r;
}

// Also used on an object that creation has only partly filled; calloc left its unset pointers
// null. The stream is not closed, since it belongs to the caller.
void FreeObject(MdExifObject* o) {
  MeFreeExifInfo(o->model);
  MeFreeExtExifInfo(o->ext);
  std::free(o->thumb);
  std::free(o->externData);
  for (MdExifApp2Slot& s : o->slots) std::free(s.data);
  std::free(o);
}

}  // namespace

MUInt64 MdExifApp2SegmentBytes(MInt32 n, MInt32 r) {
  if (n < 0 || r < n) return 0;
  // Data and padding are cut into chunks separately, each with its own 22-byte head. For n = 70000
  // and r = 80000 the data needs 2 chunks and the 10000 padding bytes 1, giving 80000 + 3 * 22 =
  // 80066. The destroy sizes its buffer with this and advances by it, so it must agree with what
  // MeWriteExifApp2 lays down.
  const MUInt64 chunks = (MUInt64(n) + kChunkData - 1) / kChunkData +
                         (MUInt64(r - n) + kChunkData - 1) / kChunkData;
  return MUInt64(r) + kChunkHead * chunks;
}

MUInt32 s_FindApp2Tag(MdExifObject* o, MInt32* slot, MUInt32 type) {
  if (!o || !slot) return IMG_ERR_INVALID_PARAM;
  for (MUInt32 i = 0; i < o->slotCount && i < MUInt32(MD_EXIF_APP2_SLOTS); ++i)
    if (o->slots[i].type == type) {
      *slot = MInt32(i);
      return IMG_OK;
    }
  return IMG_ERR_NOT_PRESENT;
}

MUInt32 MdExifCreate(ZEKO_HANDLE zeko, MStream jpeg, MdExifObject** out) {
  if (!jpeg || !out) return IMG_ERR_INVALID_PARAM;
  *out = nullptr;
  MdExifObject* o = static_cast<MdExifObject*>(std::calloc(1, sizeof(MdExifObject)));
  if (!o) return IMG_ERR_NO_MEMORY;
  o->zeko = zeko;
  o->stream = jpeg;
  // A stream without EXIF or without an extended record is no error. The pointer stays null, the
  // gets report that, and the first set creates an empty one.
  if (MeGetExifInfo(jpeg, &o->model, 1) != ME_OK) o->model = nullptr;
  if (MeGetExtExifInfo(jpeg, &o->ext) != ME_OK) o->ext = nullptr;
  MUInt8* thumb = nullptr;
  MInt32 thumbLength = 0;
  if (MeGetThumbnailData(jpeg, &thumb, &thumbLength) == ME_OK && thumb && thumbLength > 0) {
    // The thumbnail is copied because the object releases it with std::free, while the buffer from
    // the EXIF layer has to go back through MeFreeThumbnailData.
    o->thumb = Copy(thumb, thumbLength);
    MeFreeThumbnailData(thumb);
    if (!o->thumb) {
      FreeObject(o);
      return IMG_ERR_NO_MEMORY;
    }
    o->thumbLength = thumbLength;
    // Opened and closed only to turn a memory failure into an error of the creation; the result of
    // JpegSize below is not looked at.
    MStream s = MStreamOpenFromMemoryBlock(o->thumb, MUInt32(thumbLength));
    if (!s) {
      FreeObject(o);
      return IMG_ERR_NO_MEMORY;
    }
    MStreamClose(s);
    MInt32 w = 0, h = 0;
    JpegSize(zeko, o->thumb, thumbLength, &w, &h);
    o->thumbWidth = w;
    o->thumbHeight = h;
  } else if (thumb) {
    MeFreeThumbnailData(thumb);
  }
  MUInt8* header = nullptr;
  MInt32 headerLength = 0;
  if (MeGetExifData(jpeg, &header, &headerLength) == ME_OK && header) {
    // Ten types are tried and each fills at most one slot, which matches MD_EXIF_APP2_SLOTS.
    // Raising the limit of this loop alone would run past the array.
    for (MUInt32 type = 1; type <= 10; ++type) {
      MUInt8* data = nullptr;
      MInt32 n = 0, r = 0;
      if (MeReadExifApp2(header, headerLength, type, &data, &n, &r) != ME_OK || !data) continue;
      MdExifApp2Slot& s = o->slots[o->slotCount++];
      s = {data, n, 0, r, type};
    }
  }
  MeFreeExifData(header);
  *out = o;
  return IMG_OK;
}

MUInt32 MdExifGetFieldData(MdExifObject* o, MUInt32 tag, void* buffer, MInt32* size) {
  if (!o || !size) return IMG_ERR_INVALID_PARAM;
  if (!IsPseudo(tag)) {
    if (!o->model) return IMG_ERR_WRONG_STATE;
    return MUInt32(MeGetExifFieldData(o->model, tag, buffer, size));
  }
  MInt32 slot = 0;
  switch (tag) {
    case MD_EXIF_THUMB_BITMAP:
    case MD_EXIF_BLOB1_BITMAP:
    case MD_EXIF_EXT_BITMAP: {
      // The size query answers before looking for an image, so success here does not prove that
      // one exists. For the real call the caller passes an MBITMAP whose pixelFormat is already
      // set.
      if (!buffer) {
        *size = MInt32(sizeof(MBITMAP));
        return IMG_OK;
      }
      if (*size != MInt32(sizeof(MBITMAP))) return IMG_ERR_INVALID_PARAM;
      MBITMAP* bm = static_cast<MBITMAP*>(buffer);
      if (tag == MD_EXIF_THUMB_BITMAP) return DecodeInto(o->zeko, o->thumb, o->thumbLength, bm);
      if (tag == MD_EXIF_BLOB1_BITMAP) {
        if (s_FindApp2Tag(o, &slot, 1)) return IMG_ERR_NOT_PRESENT;
        return DecodeInto(o->zeko, o->slots[slot].data, o->slots[slot].length, bm);
      }
      if (!o->ext) return IMG_ERR_NOT_PRESENT;
      MInt32 n = 0;
      // The length is asked for first and the bytes fetched into a temporary block, which is freed
      // again once they have been decoded.
      if (MeGetExtExifFieldData(o->ext, ME_EXT_IMAGE, nullptr, &n) != ME_OK || n < 1)
        return IMG_ERR_NOT_PRESENT;
      MUInt8* jpeg = static_cast<MUInt8*>(std::malloc(size_t(n)));
      if (!jpeg) return IMG_ERR_NO_MEMORY;
      MUInt32 r = MUInt32(MeGetExtExifFieldData(o->ext, ME_EXT_IMAGE, jpeg, &n));
      if (!r) r = DecodeInto(o->zeko, jpeg, n, bm);
      std::free(jpeg);
      return r;
    }
    case MD_EXIF_HAS_EXIF: {
      const MUInt32 has = o->model ? 1 : 0;
      return GiveBytes(&has, 4, buffer, size);
    }
    case MD_EXIF_THUMB_SIZE: {
      if (!o->thumb) return IMG_ERR_NOT_PRESENT;
      const MInt32 wh[2] = {o->thumbWidth, o->thumbHeight};
      return GiveBytes(wh, 8, buffer, size);
    }
    case MD_EXIF_THUMB_JPEG: return GiveBytes(o->thumb, o->thumbLength, buffer, size);
    case MD_EXIF_EXTERN: return GiveBytes(o->externData, o->externLength, buffer, size);
    case MD_EXIF_BLOB1:
    case MD_EXIF_BLOB2:
      if (s_FindApp2Tag(o, &slot, tag == MD_EXIF_BLOB1 ? 1 : 2)) return IMG_ERR_NOT_PRESENT;
      return GiveBytes(o->slots[slot].data, o->slots[slot].length, buffer, size);
    case MD_EXIF_EXT_FIELD:
      if (!o->ext) return IMG_ERR_NOT_PRESENT;
      return MUInt32(MeGetExtExifFieldData(o->ext, ME_EXT_LENGTH, buffer, size));
    default: return IMG_ERR_NOT_PRESENT;
  }
}

MUInt32 MdExifSetFieldData(MdExifObject* o, MUInt32 tag, const void* data, MInt32 size) {
  if (!o) return IMG_ERR_INVALID_PARAM;
  MInt32 rc;
  // Both records are created before the tag is looked at, so even a refused call can leave them
  // behind, and MD_EXIF_HAS_EXIF then answers 1. Neither creation marks the object as modified.
  if (!o->model && (rc = MeCreateExifInfo(&o->model, 1)) != ME_OK) return MUInt32(rc);
  if (!o->ext && (rc = MeCreateExtExifInfo(&o->ext)) != ME_OK) return MUInt32(rc);
  // No data: the tag model's own answer for that tag (a clear or a delete).
  if (!data || size == 0 || size < 0 || !IsPseudo(tag)) {
    // Only plain tags may come without data. Data with a negative size is an error for every tag,
    // and a pseudo-tag with null data or size 0 is refused as well.
    if (data && size < 0) return IMG_ERR_INVALID_PARAM;
    if (IsPseudo(tag)) return IMG_ERR_INVALID_PARAM;
    rc = MeSetExifFieldData(o->model, tag, data, size);
    if (rc != ME_OK) return MUInt32(rc);
    o->modified = 1;
    // The tag's delete flag is set to 0 after an accepted set, so an earlier delete mark does not
    // outlast the new value.
    return MUInt32(MeSetDeleteTagFlag(o->model, tag, 0));
  }
  switch (tag) {
    case MD_EXIF_THUMB_BITMAP:
    case MD_EXIF_BLOB1_BITMAP:
    case MD_EXIF_EXT_BITMAP: return SetFromBitmap(o, tag, data, size);
    case MD_EXIF_HAS_EXIF: return IMG_ERR_UNSUPPORTED;
    case MD_EXIF_THUMB_SIZE: return ResizeThumb(o, data, size);
    case MD_EXIF_THUMB_JPEG: return SetThumbJpeg(o, data, size);
    case MD_EXIF_BLOB1: return SetBlob(o, 1, data, size);
    case MD_EXIF_BLOB2: return SetBlob(o, 2, data, size);
    case MD_EXIF_EXTERN: {
      MUInt8* copy = Copy(data, size);
      if (!copy) return IMG_ERR_NO_MEMORY;
      std::free(o->externData);
      o->externData = copy;
      o->externLength = size;
      o->modified = 1;
      return IMG_OK;
    }
    case MD_EXIF_EXT_FIELD:
      rc = MeSetExtExifFieldData(o->ext, ME_EXT_LENGTH, data, size);
      if (rc != ME_OK) return MUInt32(rc);
      o->extModified = 1;
      return IMG_OK;
    default: return IMG_ERR_UNSUPPORTED;
  }
}

MUInt32 MdExifSetFieldData(MExifHandle h, MUInt32 tag, const void* data, MInt32 size) {
  if (!h) return IMG_ERR_INVALID_PARAM;
  if (IsPseudo(tag)) return IMG_ERR_UNSUPPORTED;
  // A set without data goes through the handle's own function; one with data goes straight to the
  // tag model. Here only the model is created on demand, not an extended record.
  if (!data || size <= 0) return MUInt32(MExif_SetFieldData(h, tag, data, size));
  MInt32 rc;
  if (!h->model && (rc = MeCreateExifInfo(&h->model, 1)) != ME_OK) return MUInt32(rc);
  if ((rc = MeSetExifFieldData(h->model, tag, data, size)) != ME_OK) return MUInt32(rc);
  h->modified = 1;
  return MUInt32(MeSetDeleteTagFlag(h->model, tag, 0));
}

MUInt32 MdExifDestroy(MdExifObject* o) {
  if (!o) return IMG_ERR_INVALID_PARAM;
  MUInt32 result = IMG_OK;
  if ((o->modified || o->thumbReplaced) && o->model) {
    MUInt8* app1 = nullptr;
    MInt32 app1Length = 0;
    MInt32 rc;
    // External data takes precedence and is serialised together with the thumbnail, which may then
    // be null. Without it, a thumbnail selects the Ex form.
    if (o->externData)
      rc = MeMakeExifDataWithExternStream(o->model, o->thumb, o->thumbLength, o->externData,
                                          o->externLength, &app1, &app1Length);
    else if (o->thumb)
      rc = MeMakeExifDataEx(o->model, o->thumb, o->thumbLength, &app1, &app1Length);
    else
      rc = MeMakeExifData(o->model, 0, &app1, &app1Length);
    if (rc != ME_OK || !app1) {
      result = rc != ME_OK ? MUInt32(rc) : IMG_ERR_FAILED;
    } else {
      MUInt64 total = MUInt64(app1Length);
      for (MUInt32 i = 0; i < o->slotCount; ++i)
        total += MdExifApp2SegmentBytes(o->slots[i].length, o->slots[i].reserved);
      // With no blobs the APP1 buffer is inserted as it is, and total equals its length. Otherwise
      // segments is a separate block holding APP1 followed by the blobs in slot order.
      MUInt8* segments = app1;
      if (o->slotCount && total <= MUInt64(INT_MAX)) {
        segments = static_cast<MUInt8*>(std::calloc(1, size_t(total)));
        if (!segments) {
          result = IMG_ERR_NO_MEMORY;
        } else {
          std::memcpy(segments, app1, size_t(app1Length));
          MUInt64 at = MUInt64(app1Length);
          for (MUInt32 i = 0; i < o->slotCount && !result; ++i) {
            const MdExifApp2Slot& s = o->slots[i];
            const MUInt64 bytes = MdExifApp2SegmentBytes(s.length, s.reserved);
            // The writer is told the room left from this point. The position then moves on by the
            // same amount that was added to the total above, so the blobs lie end to end.
            rc = MeWriteExifApp2(segments + at, MUInt32(total - at), s.type, s.data, s.length,
                                 s.reserved);
            if (rc != ME_OK) result = MUInt32(rc);
            at += bytes;
          }
        }
      } else if (o->slotCount) {
        result = IMG_ERR_NO_MEMORY;
      }
      if (!result) {
        // Insertion starts from the beginning of the stream; the caller's numeric position is put
        // back afterwards, also when it failed.
        const MUInt32 position = MStreamTell(o->stream);
        MStreamSeek(o->stream, MSTREAM_SEEK_BEGIN, 0);
        rc = MeAddExifToJpegFile(o->stream, segments, MInt32(total));
        if (rc != ME_OK) result = MUInt32(rc);
        MStreamSeek(o->stream, MSTREAM_SEEK_BEGIN, MInt32(position));
      }
      // The two buffers have different owners: the assembled one is from calloc, APP1 from the
      // EXIF layer. When they are the same pointer only the second release may run.
      if (segments != app1) std::free(segments);
      MeFreeExifData(app1);
    }
  }
  // The extended record is written even if the first part failed, but its error is returned only
  // when no earlier one is recorded.
  if (o->extModified && o->ext) {
    MUInt8* block = nullptr;
    MInt32 blockLength = 0;
    MInt32 rc = MeMakeExtExifData(o->ext, &block, &blockLength);
    if (rc == ME_OK) rc = MeAddExtExifToJpegFile(o->stream, block, blockLength);
    MeFreeExifData(block);
    if (rc != ME_OK && !result) result = MUInt32(rc);
  }
  FreeObject(o);
  return result;
}

MUInt32 MdGetExifFieldData(ZEKO_HANDLE zeko, MStream jpeg, const MUInt32* tags, void** buffers,
                           MInt32* sizes, MInt32 count) {
  if (!sizes || count <= 0 || !tags) return IMG_ERR_INVALID_PARAM;
  MdExifObject* o = nullptr;
  const MUInt32 r = MdExifCreate(zeko, jpeg, &o);
  if (r || !o) return r;
  // Results for single tags are not passed on: the return value tells only whether the object
  // could be created. Nothing has been set, so the destroy writes nothing and just frees.
  for (MInt32 i = 0; i < count; ++i)
    MdExifGetFieldData(o, tags[i], buffers ? buffers[i] : nullptr, &sizes[i]);
  MdExifDestroy(o);
  return IMG_OK;
}
