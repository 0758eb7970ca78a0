// The extended-EXIF record: one opaque byte string behind a JPEG's EOI,
// closed by a 12-byte footer ending in FF EA so that a reader finds it from
// the end. A footer whose length does not lie inside the stream is refused
// (0x1006); the record never claims, copies or writes more data bytes than
// it holds (missing ones are written as zeros).
#include <cstring>

#include "exif/exif_tags.h"

namespace {

// Layout from the first byte: format (2, low byte first), minor, major, tag (2), length (4, high
// byte first), marker (2). The data bytes stand right in front of it.
constexpr MUInt32 kFooter = 12;

// Seeks from the start and demands all n bytes. *rc is written only on failure, so callers set it
// to ME_OK first.
bool at(MStream s, MInt32 pos, void* buf, MInt32 n, MInt32* rc) {
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos) != 0) {
    *rc = ME_ERR_SEEK;
    return false;
  }
  if (MStreamRead(s, buf, n) != n) {
    *rc = ME_ERR_READ;
    return false;
  }
  return true;
}

// The record at the stream's end: its length field, checked.
MInt32 footerLength(MStream s, MUInt32 size, MUInt32* length) {
  MInt32 rc = ME_OK;
  MUInt8 b[4];
  // The length field starts 6 bytes before the end. A stream too short for a footer leaves rc at
  // ME_OK, hence the fallback to ME_ERR_READ.
  if (size < kFooter || !at(s, MInt32(size - 6), b, 4, &rc)) return rc ? rc : ME_ERR_READ;
  *length = MUInt32(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  // The length counts the data plus 10 footer bytes, but not the two marker bytes. With 100 data
  // bytes it is 110 and the whole record takes 112. Below 10, the length - 10 computed by callers
  // would wrap around.
  if (*length < 10 || MUInt64(*length) + 2 > size) return ME_ERR_READ;
  return ME_OK;
}

// False means a short stream, a failed read or other bytes; only *rc tells a failure from a
// mismatch.
bool endsWith(MStream s, MUInt32 size, MUInt8 a, MUInt8 b, MInt32* rc) {
  MUInt8 t[2];
  return size >= 2 && at(s, MInt32(size - 2), t, 2, rc) && t[0] == a && t[1] == b;
}

}  // namespace

MInt32 MeCreateExtExifInfo(ExtExifRecord** out) {
  if (!out) return ME_ERR_PARAM;
  *out = nullptr;
  auto* r = static_cast<ExtExifRecord*>(MMemAlloc(0, sizeof(ExtExifRecord)));
  if (!r) return ME_ERR_NOMEM;
  std::memset(r, 0, sizeof(*r));
  r->marker1 = 0xFF;
  r->marker2 = 0xEA;
  // 10 stands for no data: a block made from this record is the bare 12-byte footer.
  r->length = 10;
  r->tag[0] = 'O';
  r->tag[1] = 'X';
  r->major = 1;
  r->minor = 0;
  r->format = 1;
  *out = r;
  return ME_OK;
}

void MeFreeExtExifInfo(ExtExifRecord* r) {
  if (!r) return;
  MMemFree(0, r->data);
  MMemFree(0, r);
}

MInt32 MeSetExtExifFieldData(ExtExifRecord* r, MUInt32 field, const void* data, MInt32 size) {
  if (!r) return ME_ERR_PARAM;
  if (field == ME_EXT_IMAGE) {
    if (!data || size < 1) {
      // Clearing leaves length as it was, so a block made afterwards holds zeros for the data
      // bytes still counted.
      MMemFree(0, r->data);
      r->data = nullptr;
      r->held = 0;
      return ME_OK;
    }
    if (MUInt64(size) + 10 > 0xFFFFFFFFull) return ME_ERR_PARAM;
    // The copy is made before the old data are freed, so a failed allocation leaves the record
    // unchanged.
    auto* copy = static_cast<MUInt8*>(MMemAlloc(0, MUInt32(size)));
    if (!copy) return ME_ERR_NOMEM;
    std::memcpy(copy, data, MUInt32(size));
    MMemFree(0, r->data);
    r->data = copy;
    r->held = MUInt32(size);
    r->length = MUInt32(size) + 10;
    return ME_OK;
  }
  if (field == ME_EXT_LENGTH) {
    // A length is only a claim on data the record holds.
    if (!data || size < 4) return ME_ERR_PARAM;
    MUInt32 n;
    std::memcpy(&n, data, 4);
    // A smaller n shortens what is read or written without freeing anything; held keeps the real
    // size, so the length can be raised again up to it.
    if (n > r->held) return ME_ERR_PARAM;
    r->length = n + 10;
    return ME_OK;
  }
  return ME_OK;
}

MInt32 MeGetExtExifFieldData(ExtExifRecord* r, MUInt32 field, void* buffer, MInt32* size) {
  if (!r || !size) return ME_ERR_PARAM;
  // Relies on length being at least 10, which creation, the setter and the footer check all keep.
  const MUInt32 n = r->length - 10;
  if (field == ME_EXT_IMAGE) {
    // A null buffer asks for the size. With a buffer, *size is only the room available and is not
    // updated.
    if (!buffer) {
      *size = MInt32(n);
      return ME_OK;
    }
    if (*size < 0 || MUInt32(*size) < n) return ME_ERR_PARAM;
    const MUInt32 k = n < r->held ? n : r->held;
    if (k) std::memcpy(buffer, r->data, k);
    std::memset(static_cast<MUInt8*>(buffer) + k, 0, n - k);
    return ME_OK;
  }
  if (field == ME_EXT_LENGTH) {
    if (!buffer) {
      *size = 4;
      return ME_OK;
    }
    if (*size < 4) return ME_ERR_PARAM;
    std::memcpy(buffer, &n, 4);
    return ME_OK;
  }
  // An unknown field also returns ME_OK, with buffer and *size untouched.
  return ME_OK;
}

MInt32 MeMakeExtExifData(ExtExifRecord* r, MUInt8** block, MInt32* blockLength) {
  if (!r || !block || !blockLength) return ME_ERR_PARAM;
  *block = nullptr;
  // The upper limit keeps length + 2 within a signed 32-bit blockLength.
  if (r->length < 10 || r->length > 0x7FFFFFFD) return ME_ERR_PARAM;
  *blockLength = MInt32(r->length + 2);
  auto* b = static_cast<MUInt8*>(MMemAlloc(0, r->length + 2));
  if (!b) return ME_ERR_NOMEM;
  const MUInt32 n = r->length - 10;
  const MUInt32 k = n < r->held ? n : r->held;
  if (k) std::memcpy(b, r->data, k);
  std::memset(b + k, 0, n - k);
  MUInt8* f = b + n;
  f[0] = MUInt8(r->format);
  f[1] = MUInt8(r->format >> 8);
  f[2] = r->minor;
  f[3] = r->major;
  f[4] = r->tag[0];
  f[5] = r->tag[1];
  f[6] = MUInt8(r->length >> 24);
  f[7] = MUInt8(r->length >> 16);
  f[8] = MUInt8(r->length >> 8);
  f[9] = MUInt8(r->length);
  f[10] = r->marker1;
  f[11] = r->marker2;
  *block = b;
  return ME_OK;
}

MInt32 MeGetExtExifInfo(MStream jpeg, ExtExifRecord** out) {
  if (!jpeg || !out) return ME_ERR_PARAM;
  *out = nullptr;
  const MUInt32 size = MStreamGetSize(jpeg);
  MInt32 rc = ME_OK;
  // A seek error is passed on; a missing marker, a short stream and a failed read all become
  // ME_ERR_READ.
  if (!endsWith(jpeg, size, 0xFF, 0xEA, &rc)) return rc == ME_ERR_SEEK ? rc : ME_ERR_READ;
  MUInt32 length;
  if ((rc = footerLength(jpeg, size, &length)) != ME_OK) return rc;
  MUInt8 f[kFooter];
  if (!at(jpeg, MInt32(size - kFooter), f, kFooter, &rc)) return rc;
  ExtExifRecord* r;
  if ((rc = MeCreateExtExifInfo(&r)) != ME_OK) return rc;
  r->format = MUInt16(f[0] | f[1] << 8);
  r->minor = f[2];
  r->major = f[3];
  r->tag[0] = f[4];
  r->tag[1] = f[5];
  r->length = length;
  r->marker1 = f[10];
  r->marker2 = f[11];
  const MUInt32 n = length - 10;
  if (n > 0) {
    r->data = static_cast<MUInt8*>(MMemAlloc(0, n));
    if (!r->data) {
      MeFreeExtExifInfo(r);
      return ME_ERR_NOMEM;
    }
    r->held = n;
    // The data begin length + 2 bytes before the end, the extra 2 being the marker.
    if (!at(jpeg, MInt32(size - length - 2), r->data, MInt32(n), &rc)) {
      MeFreeExtExifInfo(r);
      return rc;
    }
  }
  *out = r;
  return ME_OK;
}

// Replaces a record already at the end, or appends behind a closing EOI. The block is written as
// given, so it should come from MeMakeExtExifData.
MInt32 MeAddExtExifToJpegFile(MStream jpeg, const MUInt8* block, MInt32 blockLength) {
  if (!jpeg || !block || blockLength < 1) return ME_ERR_PARAM;
  const MUInt32 size = MStreamGetSize(jpeg);
  MInt32 rc = ME_OK;
  MUInt8 t[2];
  if (size < 2 || !at(jpeg, MInt32(size - 2), t, 2, &rc)) return rc ? rc : ME_ERR_READ;
  MUInt32 start = size, old = 0;
  if (t[0] == 0xFF && t[1] == 0xEA) {
    MUInt32 length;
    if ((rc = footerLength(jpeg, size, &length)) != ME_OK) return rc;
    start = size - length - 2;
    old = length + 2;
  } else if (t[0] != 0xFF || t[1] != 0xD9) {
    return ME_ERR_READ;
  }
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(start)) != 0) return ME_ERR_SEEK;
  // A shorter block must still end where the old record ended, or the old footer would stay last
  // and be found instead. The gap in front is filled with 0xFF: an old record of 112 bytes and a
  // new block of 62 give 50 fill bytes.
  if (old > MUInt32(blockLength)) {
    MUInt32 pad = old - MUInt32(blockLength);
    MUInt32 bufSize = 32768;
    MUInt8* buf = nullptr;
    while (bufSize >= 1024 && !(buf = static_cast<MUInt8*>(MMemAlloc(0, bufSize)))) bufSize /= 2;
    if (!buf) return ME_ERR_NOMEM;
    std::memset(buf, 0xFF, bufSize);
    while (pad > 0 && rc == ME_OK) {
      const MUInt32 k = pad < bufSize ? pad : bufSize;
      if (MStreamWrite(jpeg, buf, MInt32(k)) != MInt32(k)) rc = ME_ERR_WRITE;
      pad -= k;
    }
    MMemFree(0, buf);
    if (rc != ME_OK) return rc;
  }
  return MStreamWrite(jpeg, block, blockLength) == blockLength ? ME_OK : ME_ERR_WRITE;
}
