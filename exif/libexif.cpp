// EXIF reader: finds the EXIF APP1 segment of a JPEG stream, copies its TIFF
// bytes once and parses IFD0, the EXIF IFD (with the interoperability IFD),
// the GPS IFD and IFD1 into a new tag model. Every offset and byte count is
// checked against the TIFF copy in 64-bit arithmetic; a value that lies
// outside ends the parse and keeps what was read. IFDs are visited in that
// fixed order only, so a next-IFD chain (even a cyclic one) is never walked.
#include <cstring>

#include "exif/exif_tags.h"

using namespace zkexif;

namespace {

class Tiff {
 public:
  Tiff(const MUInt8* p, MUInt64 n) : p_(p), n_(n), le_(n >= 2 && p[0] == 'I' && p[1] == 'I') {}
  bool has(MUInt64 off, MUInt64 len) const { return off <= n_ && len <= n_ - off; }
  MUInt16 u16(MUInt64 off) const {
    return le_ ? MUInt16(p_[off] | (p_[off + 1] << 8)) : MUInt16((p_[off] << 8) | p_[off + 1]);
  }
  MUInt32 u32(MUInt64 off) const {
    return le_ ? MUInt32(p_[off]) | (MUInt32(p_[off + 1]) << 8) | (MUInt32(p_[off + 2]) << 16) |
                     (MUInt32(p_[off + 3]) << 24)
               : (MUInt32(p_[off]) << 24) | (MUInt32(p_[off + 1]) << 16) |
                     (MUInt32(p_[off + 2]) << 8) | MUInt32(p_[off + 3]);
  }
  const MUInt8* at(MUInt64 off) const { return p_ + off; }

 private:
  const MUInt8* p_;
  MUInt64 n_;
  bool le_;
};

// Bytes of one value of a TIFF type; 0 for types TIFF does not define.
MUInt32 typeSize(MUInt16 type) {
  switch (type) {
    case T_BYTE: case T_ASCII: case T_SBYTE: case T_UNDEFINED: return 1;
    case T_SHORT: case T_SSHORT: return 2;
    case T_LONG: case T_SLONG: case T_FLOAT: return 4;
    case T_RATIONAL: case T_SRATIONAL: case T_DOUBLE: return 8;
    default: return 0;
  }
}

// One IFD entry with its value located and checked.
struct Entry {
  MUInt16 tag;
  MUInt16 type;
  MUInt32 count;
  MUInt32 unit;     // bytes per value
  MUInt64 bytes;    // count * unit
  MUInt64 value;    // offset of the value in the TIFF copy
};

// Element i of an integer-like value, by the entry's own type.
MUInt32 element(const Tiff& t, const Entry& e, MUInt32 i) {
  if (MUInt64(i) >= e.count) return 0;
  const MUInt64 off = e.value + MUInt64(i) * e.unit;
  switch (e.unit) {
    case 1: return *t.at(off);
    case 2: return t.u16(off);
    default: return t.u32(off);  // LONG, FLOAT bits, first half of an 8-byte value
  }
}

bool storeBytes(ExifTagModel* m, const TagDesc& d, const MUInt8* src, MUInt32 n, MUInt32 room) {
  MUInt8* buf = static_cast<MUInt8*>(MMemAlloc(0, room));
  if (!buf) return false;
  std::memset(buf, 0, room);
  if (n) std::memcpy(buf, src, n);
  freeOwned(m, d);  // a duplicate entry replaces what an earlier one left
  ownedSet(m, d, buf);
  return true;
}

enum class Step { kNext, kStop, kNoMemory };

// Stores one supported entry into the model.
Step storeEntry(const Tiff& t, const Entry& e, ExifTagModel* m, const TagDesc& d) {
  MUInt8* f = fieldPtr(m, d);
  MUInt16& count = m->counts[d.slot];
  const MUInt8* src = t.at(e.value);
  switch (d.kind) {
    case K_U8: case K_CHAR: *f = MUInt8(element(t, e, 0)); break;
    case K_U16: {
      const MUInt16 v = MUInt16(element(t, e, 0));
      std::memcpy(f, &v, 2);
      break;
    }
    case K_U32: case K_OFFSET: case K_HIDDEN: {
      const MUInt32 v = element(t, e, 0);
      std::memcpy(f, &v, 4);
      break;
    }
    case K_U16X2: {
      const MUInt16 v[2] = {MUInt16(element(t, e, 0)), MUInt16(element(t, e, 1))};
      std::memcpy(f, v, 4);
      break;
    }
    case K_RAT: case K_SRAT: case K_RAT3: {
      // Only a rational type carries numerator/denominator pairs; another
      // type's bytes would be read as a pair that the file never held.
      if (e.unit != 8) return Step::kNext;
      const MUInt32 pairs = d.kind == K_RAT3 ? 3 : 1;
      MUInt32 v[6] = {};
      for (MUInt32 i = 0; i < pairs && i < e.count; ++i) {
        v[2 * i] = t.u32(e.value + 8ull * i);
        v[2 * i + 1] = t.u32(e.value + 8ull * i + 4);
      }
      std::memcpy(f, v, pairs * 8);
      break;
    }
    case K_DATE:
      // Present whatever its count; the text only when it has the form's 20 bytes.
      if (e.count == 20 && e.bytes >= 20) std::memcpy(f, src, 20);
      count = 20;
      return Step::kNext;
    case K_BYTES4: {
      MUInt8 v[4] = {};
      std::memcpy(v, src, e.bytes < 4 ? size_t(e.bytes) : 4);
      std::memcpy(f, v, 4);
      break;
    }
    case K_STR: {
      if (e.count == 0) return Step::kNext;
      if (d.tag == 33432 && e.bytes <= 4) {
        // A short Copyright is kept only when its value field is not 0.
        const MUInt8 zero[4] = {};
        if (std::memcmp(src, zero, 4) == 0) return Step::kNext;
      }
      const MUInt32 n = e.count;  // count <= bytes, which lie inside the copy
      if (!storeBytes(m, d, src, n, n + 1 < 4 ? 4 : n + 1)) return Step::kNoMemory;
      break;
    }
    case K_PSTR: {
      if (e.count < 8 || e.bytes < 8) return Step::kNext;
      MChar code[9] = {};
      std::memcpy(code, src, 8);
      if (MSCsNICmp(code, "Unicode", 8) == 0) return Step::kNext;
      const MUInt32 n = e.count - 8;
      if (!storeBytes(m, d, src + 8, n, n + 1)) return Step::kNoMemory;
      break;
    }
    case K_ISO: {
      if (e.count == 0) return Step::kNext;
      const MUInt32 n = capCount(e.count);
      MUInt16* a = static_cast<MUInt16*>(MMemAlloc(0, n * 2));
      if (!a) return Step::kNoMemory;
      for (MUInt32 i = 0; i < n; ++i) a[i] = MUInt16(element(t, e, i));
      freeOwned(m, d);
      ownedSet(m, d, a);
      count = MUInt16(n);
      return Step::kNext;
    }
    case K_MAKER: {
      if (e.bytes == 0) return Step::kNext;
      const MUInt32 n = MUInt32(e.bytes);  // inside a copy of at most 65527 bytes
      if (!storeBytes(m, d, src, n, n + 1)) return Step::kNoMemory;
      count = capCount(n);
      m->makerNoteOffset = n > 4 ? MUInt32(e.value) : 0;
      return Step::kNext;
    }
  }
  count = capCount(e.count ? e.count : 1);
  return Step::kNext;
}

struct IfdResult {
  Step step;
  MUInt32 next;  // offset of the next IFD (IFD0 only)
};

IfdResult readIfd(const Tiff& t, MUInt64 off, MUInt8 ifd, ExifTagModel* m) {
  if (!t.has(off, 2)) return {Step::kStop, 0};
  const MUInt32 n = t.u16(off);
  for (MUInt32 i = 0; i < n; ++i) {
    const MUInt64 at = off + 2 + 12ull * i;
    if (!t.has(at, 12)) return {Step::kStop, 0};
    Entry e;
    e.tag = t.u16(at);
    e.type = t.u16(at + 2);
    e.count = t.u32(at + 4);
    e.unit = typeSize(e.type);
    if (e.unit == 0) continue;  // unknown type: its size cannot be known, the entry is skipped

    const TagDesc* d = nullptr;
    MUInt32* thumbField = nullptr;
    MUInt16* thumbOrientation = nullptr;
    if (ifd == IFD_1 && e.tag == 256) thumbField = &m->thumbWidth;
    else if (ifd == IFD_1 && e.tag == 257) thumbField = &m->thumbHeight;
    else if (ifd == IFD_1 && e.tag == 274) thumbOrientation = &m->thumbOrientation;
    else d = findFileTag(e.tag, ifd);
    if (!d && !thumbField && !thumbOrientation) continue;

    e.bytes = MUInt64(e.count) * e.unit;
    e.value = e.bytes <= 4 ? at + 8 : MUInt64(t.u32(at + 8));
    if (!t.has(e.value, e.bytes)) return {Step::kStop, 0};

    if (thumbField) {
      *thumbField = element(t, e, 0);
    } else if (thumbOrientation) {
      *thumbOrientation = MUInt16(element(t, e, 0));
    } else {
      const Step s = storeEntry(t, e, m, *d);
      if (s != Step::kNext) return {s, 0};
    }
  }
  const MUInt64 nextAt = off + 2 + 12ull * n;
  if (!t.has(nextAt, 4)) return {Step::kStop, 0};
  return {Step::kNext, t.u32(nextAt)};
}

// Parses the TIFF copy; false only when an allocation failed.
bool parseTiff(const MUInt8* p, MUInt32 n, ExifTagModel* m) {
  Tiff t(p, n);
  if (!t.has(0, 8)) return true;
  IfdResult r0 = readIfd(t, t.u32(4), IFD_0, m);
  if (r0.step == Step::kNoMemory) return false;
  if (r0.step == Step::kStop) return true;
  const MUInt32 ifd1 = r0.next;

  if (m->counts[61]) {
    IfdResult r = readIfd(t, m->exifIFDPointer, IFD_EXIF, m);
    if (r.step == Step::kNoMemory) return false;
    if (r.step == Step::kStop) return true;
    if (m->counts[63]) {
      r = readIfd(t, m->interoperabilityIFDPointer, IFD_INTEROP, m);
      if (r.step == Step::kNoMemory) return false;
      if (r.step == Step::kStop) return true;
    }
  }
  if (m->counts[62]) {
    IfdResult r = readIfd(t, m->gpsInfoIFDPointer, IFD_GPS, m);
    if (r.step == Step::kNoMemory) return false;
    if (r.step == Step::kStop) return true;
  }
  if (ifd1 != 0) {
    IfdResult r = readIfd(t, ifd1, IFD_1, m);
    if (r.step == Step::kNoMemory) return false;
  }
  return true;
}

bool readByte(MStream s, MUInt8* b) { return MStreamRead(s, b, 1) == 1; }

// Finds the EXIF APP1 segment; on success the stream stands at its TIFF
// data and *length holds the segment's length field.
MInt32 findExifSegment(MStream s, MUInt32* length) {
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) return ME_ERR_SEEK;
  MUInt8 soi[2];
  if (MStreamRead(s, soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return ME_ERR_NOTJPEG;
  for (;;) {
    MUInt8 b;
    if (!readByte(s, &b)) return ME_ERR_READ;
    if (b == 0xDB) return ME_ERR_NOTJPEG;
    if (b != 0xFF) continue;
    MUInt8 code;
    do {
      if (!readByte(s, &code)) return ME_ERR_READ;
    } while (code == 0xFF);
    if (code == 0xDB) return ME_ERR_NOTJPEG;
    if (!((code >= 0xE0 && code <= 0xEF) || code == 0xFE)) continue;
    MUInt8 lb[2];
    if (MStreamRead(s, lb, 2) != 2) return ME_ERR_READ;
    const MUInt32 len = (MUInt32(lb[0]) << 8) | lb[1];
    // A length below 2 would count less than itself and step backwards.
    if (len < 2) return ME_ERR_NOTJPEG;
    if (code == 0xE1) {
      MUInt8 id[6];
      if (MStreamRead(s, id, 6) != 6) return ME_ERR_READ;
      if (std::memcmp(id, "Exif\0\0", 6) != 0 || len < 8) return ME_ERR_NOTJPEG;
      *length = len;
      return ME_OK;
    }
    if (len > 2 && MStreamSeek(s, MSTREAM_SEEK_CUR, MInt32(len - 2)) != 0) return ME_ERR_SEEK;
  }
}

}  // namespace

MInt32 MeGetExifInfo(MStream jpeg, ExifTagModel** out, MUInt32 mode) {
  if (!out) return ME_ERR_PARAM;
  *out = nullptr;
  if (!jpeg) return ME_ERR_PARAM;
  ExifTagModel* m = static_cast<ExifTagModel*>(MMemAlloc(0, sizeof(ExifTagModel)));
  if (!m) return ME_ERR_NOMEM;
  std::memset(m, 0, sizeof(*m));

  MUInt32 len = 0;
  MInt32 r = findExifSegment(jpeg, &len);
  MUInt8* tiff = nullptr;
  if (r == ME_OK && len == 8) r = ME_ERR_NOTJPEG;
  if (r == ME_OK) {
    const MUInt32 n = len - 8;
    tiff = static_cast<MUInt8*>(MMemAlloc(0, n));
    if (!tiff || MStreamRead(jpeg, tiff, MInt32(n)) != MInt32(n) || mode != 1) {
      r = ME_ERR_NOTJPEG;
    } else {
      m->kind = 1;
      if (!parseTiff(tiff, n, m)) r = ME_ERR_NOTJPEG;
    }
  }
  MMemFree(0, tiff);
  if (r != ME_OK) {
    m->kind = 1;  // free whatever the parse had stored
    MeFreeExifInfo(m);
    return r;
  }
  *out = m;
  return ME_OK;
}
