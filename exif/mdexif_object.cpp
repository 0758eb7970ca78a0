// The MExif object: fills itself from a JPEG header (tag model, thumbnail
// with its size, kept FlashPix data), takes edits through tags and
// pseudo-tags, serialises what it holds into one locked block, and puts a
// block into a stream without changing the caller's bytes. A locked block
// lives until it is unlocked, replaced by a later lock, or the object dies.
#include <cstring>

#include "exif/exif_tags.h"

namespace {

// Frees what the handle holds and zeroes the record, so every pointer reads as "not held" and the
// handle can be filled again. The context and both locked blocks are carried across in locals: a
// caller may still be reading a locked block, and MExif_Destroy needs all three afterwards.
void dropContent(MExifHandle h) {
  MeFreeExifInfo(h->model);
  MMemFree(0, h->thumb);
  MMemFree(0, h->fpxr);
  MeFreeExtExifInfo(h->ext);
  MMemContext ctx = h->context;
  MUInt8* locked = h->locked;
  MUInt8* lockedExt = h->lockedExt;
  std::memset(h, 0, sizeof(*h));
  h->context = ctx;
  h->locked = locked;
  h->lockedExt = lockedExt;
}

void dropThumb(MExifHandle h) {
  MMemFree(0, h->thumb);
  h->thumb = nullptr;
  h->thumbLength = 0;
  h->thumbWidth = 0;
  h->thumbHeight = 0;
}

// Allocates from context 0, whatever context the handle was created with, so the copies are
// released with MMemFree(0, ...). Callers rule out a negative n first: the cast would turn -1 into
// a request for 4294967295 bytes.
MUInt8* heapCopy(const void* p, MInt32 n) {
  auto* c = static_cast<MUInt8*>(MMemAlloc(0, MUInt32(n)));
  if (c) std::memcpy(c, p, MUInt32(n));
  return c;
}

bool frameSize(const MUInt8* jpeg, MInt32 n, MUInt32* w, MUInt32* hgt, MInt32* rc) {
  MStream s = MStreamOpenFromMemoryBlock(const_cast<MUInt8*>(jpeg), MUInt32(n));
  if (!s) {
    *rc = ME_ERR_NOMEM;
    return false;
  }
  *rc = _GetInfoFromJpegStream(s, w, hgt, nullptr, nullptr);
  MStreamClose(s);
  return *rc == ME_OK;
}

// A size of 65535 is accepted; 65536 is refused before the present thumbnail is touched. Null data
// or a zero size removes the thumbnail.
MInt32 setThumb(MExifHandle h, const void* data, MInt32 size) {
  if (data && size >= 65536) return ME_ERR_PARAM;
  if (data && size < 0) return ME_OK;
  if (!data || size == 0) {
    dropThumb(h);
    h->modified = 0;
    h->thumbChanged = 0;
    return ME_OK;
  }
  // The old thumbnail goes first, so if the new one cannot be parsed or copied the handle ends up
  // with none.
  dropThumb(h);
  MUInt32 w = 0, hgt = 0;
  MInt32 rc;
  // Parsed before it is copied, so bytes are stored only together with the width and height read
  // from them.
  if (!frameSize(static_cast<const MUInt8*>(data), size, &w, &hgt, &rc)) return rc;
  if (!(h->thumb = heapCopy(data, size))) return ME_ERR_NOMEM;
  h->thumbLength = size;
  h->thumbWidth = w;
  h->thumbHeight = hgt;
  h->modified = 1;
  h->thumbChanged = 1;
  return ME_OK;
}

MInt32 setFpxr(MExifHandle h, const void* data, MInt32 size) {
  if (data && size < 0) return ME_ERR_PARAM;
  // Reached only after the size check, so a refused negative size leaves the earlier data in
  // place.
  MMemFree(0, h->fpxr);
  h->fpxr = nullptr;
  h->fpxrLength = 0;
  if (!data || size == 0) {
    h->modified = 0;
    return ME_OK;
  }
  if (!(h->fpxr = heapCopy(data, size))) return ME_ERR_NOMEM;
  h->fpxrLength = size;
  h->modified = 1;
  return ME_OK;
}

// A held buffer handed out by copy; with a null buffer its size only.
MInt32 getHeld(const MUInt8* held, MInt32 n, void* buffer, MInt32* size) {
  if (!buffer) {
    *size = held ? n : 0;
    return ME_OK;
  }
  // On entry *size is the room in the buffer, on success the bytes written. With 500 bytes held, a
  // *size of 400 fails and stays 400, while 600 succeeds and becomes 500.
  if (!held || n < 1 || *size < n) return ME_ERR_PARAM;
  std::memcpy(buffer, held, MUInt32(n));
  *size = n;
  return ME_OK;
}

// A negative length passes this test, so callers that go on to heapCopy check the sign themselves.
MInt32 checked(MStream jpeg, const MUInt8* data, MInt32 length) {
  return !jpeg || !data || length == 0 ? ME_ERR_PARAM : ME_OK;
}

}  // namespace

MInt32 MExif_Create(MMemContext ctx, MExifHandle* out) {
  if (!out) return ME_ERR_PARAM;
  auto* h = static_cast<MExifHandle>(MMemAlloc(ctx, sizeof(MExifRecord)));
  if (!h) return ME_ERR_NOMEM;
  std::memset(h, 0, sizeof(*h));
  h->context = ctx;
  *out = h;
  return ME_OK;
}

// Replaces all content, but a block locked earlier stays valid. The result of reading the tags is
// not passed on; later calls test h->model instead.
MInt32 MExif_InitFromStream(MExifHandle h, MStream jpeg) {
  if (!h || !jpeg) return ME_ERR_PARAM;
  dropContent(h);
  h->source = jpeg;
  MeGetExifInfo(jpeg, &h->model, 1);
  MUInt8* thumb = nullptr;
  MInt32 len = 0;
  if (MeGetThumbnailData(jpeg, &thumb, &len) == ME_OK && thumb && len > 0) {
    // The handle keeps its own copy because dropThumb and dropContent release with MMemFree, while
    // the reader's buffer has to go back through MeFreeThumbnailData.
    h->thumb = heapCopy(thumb, len);
    MeFreeThumbnailData(thumb);
    if (!h->thumb) {
      dropContent(h);
      return ME_OK;
    }
    h->thumbLength = len;
    MStream s = MStreamOpenFromMemoryBlock(h->thumb, MUInt32(len));
    if (!s) {
      dropContent(h);
      return ME_OK;
    }
    // A thumbnail whose frame cannot be read is still kept, with size 0 by 0; setThumb would
    // refuse it.
    if (_GetInfoFromJpegStream(s, &h->thumbWidth, &h->thumbHeight, nullptr, nullptr) != ME_OK)
      h->thumbWidth = h->thumbHeight = 0;
    MStreamClose(s);
  }
  MUInt8* fpxr = nullptr;
  MInt32 n = 0;
  if (MeGetExternStreamData(jpeg, &fpxr, &n) == ME_OK && fpxr && n >= 1) {
    h->fpxr = heapCopy(fpxr, n);
    MeFreeExifData(fpxr);
    if (!h->fpxr) {
      dropContent(h);
      return ME_OK;
    }
    h->fpxrLength = n;
  }
  return ME_OK;
}

// An existing tag model is kept, so calling this after MExif_InitFromStream loses no tags.
MInt32 MExif_InitBlank(MExifHandle h) {
  if (!h) return ME_ERR_PARAM;
  if (h->model) return ME_OK;
  return MeCreateExifInfo(&h->model, 1);
}

// Drops the tag model, thumbnail and FlashPix data too, so this does not add to what an earlier
// MExif_InitFromStream loaded.
MInt32 MExif_InitExtExifFromStream(MExifHandle h, MStream jpeg) {
  if (!h || !jpeg) return ME_ERR_PARAM;
  dropContent(h);
  h->source = jpeg;
  return MeGetExtExifInfo(jpeg, &h->ext);
}

MInt32 MExif_GetFieldData(MExifHandle h, MUInt32 tag, void* buffer, MInt32* size) {
  if (!h || !size) return ME_ERR_PARAM;
  switch (tag) {
    case ME_PSEUDO_HAS_EXIF: {
      if (!buffer) {
        *size = 4;
        return ME_OK;
      }
      // The fixed-size values want the exact size, unlike the held buffers, which accept a larger
      // one.
      if (*size != 4) return ME_ERR_PARAM;
      const MUInt32 has = h->model ? 1 : 0;
      // Copied bytewise because the caller's untyped buffer need not be aligned for a 32-bit
      // store.
      std::memcpy(buffer, &has, 4);
      return ME_OK;
    }
    case ME_PSEUDO_THUMB_SIZE: {
      if (!buffer) {
        *size = 8;
        return ME_OK;
      }
      if (*size != 8) return ME_ERR_PARAM;
      const MUInt32 wh[2] = {h->thumbWidth, h->thumbHeight};
      std::memcpy(buffer, wh, 8);
      return ME_OK;
    }
    case ME_PSEUDO_THUMB: return getHeld(h->thumb, h->thumbLength, buffer, size);
    case ME_PSEUDO_FPXR_GET:
    case ME_PSEUDO_FPXR: return getHeld(h->fpxr, h->fpxrLength, buffer, size);
    case ME_EXT_IMAGE:
    case ME_EXT_LENGTH:
      if (!h->ext) return ME_ERR_PARAM;
      return MeGetExtExifFieldData(h->ext, tag, buffer, size);
    default:
      if (!h->model) return ME_ERR_NOMODEL;
      return MeGetExifFieldData(h->model, tag, buffer, size);
  }
}

// Both models are created before the tag is looked at, so even a refused pseudo-tag leaves them
// behind, and ME_PSEUDO_HAS_EXIF then reads 1.
MInt32 MExif_SetFieldData(MExifHandle h, MUInt32 tag, const void* data, MInt32 size) {
  if (!h) return ME_ERR_PARAM;
  MInt32 rc;
  if (!h->model && (rc = MeCreateExifInfo(&h->model, 1)) != ME_OK) return rc;
  if (!h->ext && (rc = MeCreateExtExifInfo(&h->ext)) != ME_OK) return rc;
  switch (tag) {
    case ME_PSEUDO_HAS_EXIF:
    case ME_PSEUDO_THUMB_SIZE:
    case ME_PSEUDO_FPXR_GET: return ME_ERR_UNSUPPORTED;
    case ME_PSEUDO_THUMB:
      if ((rc = setThumb(h, data, size)) != ME_OK) return rc;
      break;
    case ME_PSEUDO_FPXR:
      if ((rc = setFpxr(h, data, size)) != ME_OK) return rc;
      break;
    case ME_EXT_IMAGE:
    case ME_EXT_LENGTH:
      if ((rc = MeSetExtExifFieldData(h->ext, tag, data, size)) != ME_OK) return rc;
      h->extChanged = 1;
      break;
    default:
      if ((rc = MeSetExifFieldData(h->model, tag, data, size)) != ME_OK) return rc;
      h->modified = 1;
      break;
  }
  // Setting a tag cancels an earlier MExif_DeleteFieldData on it. An error returned from here
  // comes after the value has already been stored.
  return MeSetDeleteTagFlag(h->model, tag, 0);
}

MInt32 MExif_DeleteFieldData(MExifHandle h, MUInt32 tag) {
  if (!h) return ME_ERR_PARAM;
  // Without a tag model there is nothing to delete: the empty set is written.
  if (!h->model) return ME_OK;
  // Only sets a mark in the model; a later MExif_SetFieldData on the same tag clears it.
  return MeSetDeleteTagFlag(h->model, tag, 1);
}

MInt32 MExif_LockExifData(MExifHandle h, MUInt8** data, MInt32* length) {
  if (!h || !length) return ME_ERR_PARAM;
  MUInt8* block = nullptr;
  MInt32 n = 0;
  MInt32 rc = ME_OK;
  // FlashPix data is tested first because its builder also takes the thumbnail, null and 0 if
  // there is none; the next branch would leave the FlashPix data out. Without a model no builder
  // runs, and the call succeeds with a null block and length 0.
  if (h->fpxr && h->model)
    rc = MeMakeExifDataWithExternStream(h->model, h->thumb, h->thumbLength, h->fpxr, h->fpxrLength, &block, &n);
  else if (h->thumb && h->model)
    rc = MeMakeExifDataEx(h->model, h->thumb, h->thumbLength, &block, &n);
  else if (h->model)
    rc = MeMakeExifData(h->model, 0, &block, &n);
  if (rc != ME_OK) return rc;
  // The previous block is freed only once a new one exists, so a failed build leaves the earlier
  // pointer valid, while a successful one ends its life.
  if (block) {
    MeFreeExifData(h->locked);
    h->locked = block;
  }
  *length = n;
  // With a null data the block is still built and kept locked; the caller just learns its length.
  if (data) *data = block;
  return ME_OK;
}

MInt32 MExif_UnLockExifData(MExifHandle h) {
  if (!h) return ME_OK;
  MeFreeExifData(h->locked);
  // Cleared so that a later lock or MExif_Destroy does not free the same block again.
  h->locked = nullptr;
  return ME_OK;
}

MInt32 MExif_LockExtExifData(MExifHandle h, MUInt8** data, MInt32* length) {
  if (!h || !length) return ME_ERR_PARAM;
  MUInt8* block = nullptr;
  MInt32 n = 0;
  if (h->ext) {
    const MInt32 rc = MeMakeExtExifData(h->ext, &block, &n);
    if (rc != ME_OK) return rc;
    MeFreeExifData(h->lockedExt);
    h->lockedExt = block;
  }
  *length = n;
  if (data) *data = block;
  return ME_OK;
}

MInt32 MExif_UnLockExtExifData(MExifHandle h) {
  if (!h) return ME_OK;
  MeFreeExifData(h->lockedExt);
  h->lockedExt = nullptr;
  return ME_OK;
}

MInt32 MExif_AddExifToJpegFile(MStream jpeg, const MUInt8* data, MInt32 length) {
  MInt32 rc = checked(jpeg, data, length);
  if (rc != ME_OK) return rc;
  if (length < 0) return ME_ERR_PARAM;
  // The insertion edits the block it writes: it works on a copy.
  MUInt8* copy = heapCopy(data, length);
  if (!copy) return ME_ERR_NOMEM;
  rc = MeAddExifToJpegFile(jpeg, copy, length);
  MMemFree(0, copy);
  return rc;
}

// Works on a copy, as MExif_AddExifToJpegFile does, and frees it whether or not the insertion
// succeeds.
MInt32 MExif_AddExifToReservedSpaceInJpegFile(MStream jpeg, const MUInt8* data, MInt32 length) {
  MInt32 rc = checked(jpeg, data, length);
  if (rc != ME_OK) return rc;
  if (length < 0) return ME_ERR_PARAM;
  MUInt8* copy = heapCopy(data, length);
  if (!copy) return ME_ERR_NOMEM;
  rc = MeAddExifToReservedSpaceInJpegFile(jpeg, copy, length);
  MMemFree(0, copy);
  return rc;
}

// Makes no copy: the caller's bytes go straight on through a const pointer.
MInt32 MExif_AddExtExifToJpegFile(MStream jpeg, const MUInt8* data, MInt32 length) {
  const MInt32 rc = checked(jpeg, data, length);
  return rc != ME_OK ? rc : MeAddExtExifToJpegFile(jpeg, data, length);
}

// The handle itself and its locked blocks survive and it can be initialised again; MExif_Destroy
// releases the rest.
MInt32 MExif_UnInit(MExifHandle h) {
  if (!h) return ME_ERR_PARAM;
  dropContent(h);
  return ME_OK;
}

MInt32 MExif_Destroy(MExifHandle h) {
  if (!h) return ME_OK;
  // Comes first because it reads the record, and it leaves the locked pointers and the context in
  // place for the three frees below. The record goes last.
  dropContent(h);
  MeFreeExifData(h->locked);
  MeFreeExifData(h->lockedExt);
  MMemFree(h->context, h);
  return ME_OK;
}
