// Header segments of a JPEG stream read without a tag model: the copy of its
// metadata segments, the IFD1 thumbnail handed out from inside that copy,
// the FlashPix data of its FPXR APP2 segments and its frame size. Every
// length is checked against what holds it: a segment length below 2, a
// segment past its buffer or a thumbnail outside its APP1 is refused (3).
#include <cstring>

#include "exif/exif_tags.h"

using namespace zkexif;

namespace {

// APP0, APP1, APP2, APP12, APP13, APP14 and COM go into the copy. Other segments, such as APP3 or
// a quantisation table, are stepped over by walkMetadata.
bool isMetadata(MUInt8 code) {
  return code == 0xE0 || code == 0xE1 || code == 0xE2 || code == 0xEC || code == 0xED || code == 0xEE ||
         code == 0xFE;
}

// C4, C8 and CC lie in the range of the frame codes but carry no frame size.
bool isFrame(MUInt8 code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

bool readByte(MStream s, MUInt8* b) { return MStreamRead(s, b, 1) == 1; }

MInt32 readLength(MStream s, MUInt32* len) {
  MUInt8 b[2];
  if (MStreamRead(s, b, 2) != 2) return ME_ERR_READ;
  *len = MUInt32(b[0] << 8 | b[1]);
  // The length counts its own two bytes. A smaller value would make len - 2 wrap around in the
  // callers.
  return *len < 2 ? ME_ERR_UNSUPPORTED : ME_OK;
}

// The next marker code: FF, any fill bytes FF, the code. 3 when something
// else stands where a marker should.
MInt32 readMarker(MStream s, MUInt8* code) {
  MUInt8 b;
  if (!readByte(s, &b)) return ME_ERR_READ;
  if (b != 0xFF) return ME_ERR_UNSUPPORTED;
  do {
    if (!readByte(s, &b)) return ME_ERR_READ;
  } while (b == 0xFF);
  *code = b;
  return ME_OK;
}

// Walks the metadata segments behind SOI; with out, copies them into it.
MInt32 walkMetadata(MStream s, MUInt8* out, MUInt32 want, MUInt32* total) {
  *total = 0;
  // MeGetExifData runs this walk twice over the same bytes: without out it only sums the sizes,
  // with out it fills a buffer of want bytes.
  for (bool first = true;; first = false) {
    MUInt8 code;
    MInt32 rc = readMarker(s, &code);
    if (rc != ME_OK) return rc;
    if (code == 0xDA || code == 0xD9) return ME_OK;
    // A quantisation table directly behind SOI ends the walk with a total of 0. Further on, such a
    // table is skipped by its length like other segments.
    if (first && code == 0xDB) return ME_OK;
    MUInt32 len;
    if ((rc = readLength(s, &len)) != ME_OK) return rc;
    if (isMetadata(code)) {
      if (out) {
        // A segment that no longer fits ends the walk without an error; the caller notices it
        // because the total falls short of want.
        if (*total + len + 2 > want) return ME_OK;
        MUInt8* p = out + *total;
        // The marker is rebuilt as two bytes, so fill bytes of the stream never reach the copy.
        // Parsers of the copy rely on this when they take the code from pos + 1.
        p[0] = 0xFF;
        p[1] = code;
        p[2] = MUInt8(len >> 8);
        p[3] = MUInt8(len);
        if (MStreamRead(s, p + 4, MInt32(len - 2)) != MInt32(len - 2)) return ME_ERR_READ;
        *total += len + 2;
        if (*total == want) return ME_OK;
        // The read has already passed the payload; the seek below would skip it a second time.
        continue;
      }
      *total += len + 2;
    }
    if (MStreamSeek(s, MSTREAM_SEEK_CUR, MInt32(len - 2)) != 0) return ME_ERR_SEEK;
  }
}

MUInt16 rd16(const MUInt8* p, bool le) { return le ? MUInt16(p[0] | p[1] << 8) : MUInt16(p[0] << 8 | p[1]); }
MUInt32 rd32(const MUInt8* p, bool le) {
  // The top byte is widened before its shift, because shifting it by 24 as an int could run into
  // the sign bit.
  return le ? MUInt32(p[0] | p[1] << 8 | p[2] << 16 | MUInt32(p[3]) << 24)
            : MUInt32(MUInt32(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}
void wr32(MUInt8* p, MUInt32 v, bool le) {
  for (int i = 0; i < 4; ++i) p[le ? i : 3 - i] = MUInt8(v >> (8 * i));
}

// Where the IFD1 thumbnail of a segment copy lies.
struct Thumb {
  MUInt32 app1 = 0;      // offset of the APP1 segment in the copy
  MUInt32 app1End = 0;   // offset behind it
  MUInt32 tiff = 0;      // offset of its TIFF data
  // True for "II"; other byte order marks are read as big-endian.
  bool le = false;
  bool hasIfd1 = false;
  bool hasOffset = false;
  MUInt32 offset = 0;    // 513, from the TIFF start
  MUInt32 length = 0;    // 514
  MUInt32 lengthEntry = 0;  // copy offset of 514's value field, 0 when absent
};

// 0 found (see the flags), 3 malformed or no APP1 "Exif".
MInt32 findThumb(const MUInt8* c, MUInt32 n, Thumb* t) {
  MUInt32 pos = 0;
  for (;;) {
    if (pos + 4 > n || c[pos] != 0xFF) return ME_ERR_UNSUPPORTED;
    const MUInt32 len = MUInt32(c[pos + 2] << 8 | c[pos + 3]);
    if (len < 2 || pos + 2 + len > n) return ME_ERR_UNSUPPORTED;
    // Only the first APP1 counts: when it does not start with "Exif", the copy is refused and no
    // later APP1 is tried.
    if (c[pos + 1] == 0xE1) break;
    pos += 2 + len;
  }
  const MUInt32 len = MUInt32(c[pos + 2] << 8 | c[pos + 3]);
  if (len < 8 || std::memcmp(c + pos + 4, "Exif", 4) != 0) return ME_ERR_UNSUPPORTED;
  t->app1 = pos;
  t->app1End = pos + 2 + len;
  // Marker (2), length (2) and the Exif identifier (6) stand before the TIFF data. The length
  // field counts all but the marker, so the TIFF data has len - 8 bytes.
  t->tiff = pos + 10;
  const MUInt8* tiff = c + t->tiff;
  const MUInt32 tn = len - 8;
  if (tn < 8) return ME_ERR_UNSUPPORTED;
  t->le = tiff[0] == 'I' && tiff[1] == 'I';
  // Offsets are held in 64 bits so that a value near 0xFFFFFFFF cannot wrap around and pass the
  // range checks.
  const MUInt64 ifd0 = rd32(tiff + 4, t->le);
  if (ifd0 + 2 > tn) return ME_ERR_UNSUPPORTED;
  // An IFD is a 2-byte count, 12 bytes per entry and the 4-byte offset of the next IFD. With IFD0
  // at 8 and 10 entries, that offset stands at 8 + 2 + 120 = 130.
  const MUInt64 next = ifd0 + 2 + 12ull * rd16(tiff + ifd0, t->le);
  if (next + 4 > tn) return ME_ERR_UNSUPPORTED;
  const MUInt64 ifd1 = rd32(tiff + next, t->le);
  // No IFD1 is a valid result: the flags stay false and the caller decides what that means.
  if (ifd1 == 0) return ME_OK;
  if (ifd1 + 2 > tn) return ME_ERR_UNSUPPORTED;
  const MUInt32 count = rd16(tiff + ifd1, t->le);
  if (count == 0) return ME_ERR_UNSUPPORTED;
  t->hasIfd1 = true;
  for (MUInt32 i = 0; i < count; ++i) {
    const MUInt64 e = ifd1 + 2 + 12ull * i;
    if (e + 12 > tn) return ME_ERR_UNSUPPORTED;
    const MUInt16 tag = rd16(tiff + e, t->le);
    const MUInt16 type = rd16(tiff + e + 2, t->le);
    if (tag != 513 && tag != 514) continue;
    // A SHORT fills only the first two bytes of the value field. Big-endian 00 A0 00 00 is 160 as
    // a SHORT, but would be 0x00A00000 if read as four bytes.
    const MUInt32 v = type == T_SHORT ? rd16(tiff + e + 8, t->le) : rd32(tiff + e + 8, t->le);
    if (tag == 513) {
      // The thumbnail must start inside the TIFF bytes of this APP1.
      if (v >= tn) return ME_ERR_UNSUPPORTED;
      t->hasOffset = true;
      t->offset = v;
    } else {
      // The length is not checked here; MeGetThumbnailData limits it to the bytes that are there.
      t->length = v;
      t->lengthEntry = t->tiff + MUInt32(e) + 8;
    }
  }
  return ME_OK;
}

// MeGetExifData reports a stream without metadata as ME_OK with a null copy. Here that becomes an
// error, so after ME_OK the caller holds a non-empty copy, which it must free.
MInt32 copyOf(MStream jpeg, MUInt8** copy, MInt32* length) {
  *copy = nullptr;
  *length = 0;
  MInt32 rc = MeGetExifData(jpeg, copy, length);
  if (rc == ME_OK && (!*copy || *length < 1)) rc = ME_ERR_UNSUPPORTED;
  return rc;
}

constexpr MUInt32 kAddr = sizeof(void*);

}  // namespace

// Measures first, then allocates and copies. With a null copy only the length is returned. The
// caller owns the block; a stream without metadata gives ME_OK, a null copy and length 0.
MInt32 MeGetExifData(MStream jpeg, MUInt8** copy, MInt32* length) {
  if (!jpeg || !length) return ME_ERR_PARAM;
  if (copy) *copy = nullptr;
  *length = 0;
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, 0) != 0) return ME_ERR_SEEK;
  MUInt8 soi[2];
  if (MStreamRead(jpeg, soi, 2) != 2) return ME_ERR_READ;
  if (soi[0] != 0xFF || soi[1] != 0xD8) return ME_ERR_UNSUPPORTED;
  MUInt32 total = 0;
  MInt32 rc = walkMetadata(jpeg, nullptr, 0, &total);
  if (rc != ME_OK) return rc;
  if (total == 0) return ME_OK;
  // The length is handed out as a signed 32-bit value.
  if (total > 0x7FFFFFFF) return ME_ERR_UNSUPPORTED;
  if (!copy) {
    *length = MInt32(total);
    return ME_OK;
  }
  MUInt8* out = static_cast<MUInt8*>(MMemAlloc(0, total));
  if (!out) return ME_ERR_NOMEM;
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, 2) != 0) {
    MMemFree(0, out);
    return ME_ERR_SEEK;
  }
  MUInt32 got = 0;
  rc = walkMetadata(jpeg, out, total, &got);
  // The second walk may stop early without an error, so the sizes are compared before the block is
  // handed out.
  if (rc == ME_OK && got != total) rc = ME_ERR_READ;
  if (rc != ME_OK) {
    MMemFree(0, out);
    return rc;
  }
  *copy = out;
  *length = MInt32(total);
  return ME_OK;
}

// The result points into the middle of the metadata copy, which stays allocated behind it. It must
// be released with MeFreeThumbnailData, since it is not the start of an allocated block.
MInt32 MeGetThumbnailData(MStream jpeg, MUInt8** thumb, MInt32* length) {
  if (!jpeg || !thumb || !length) return ME_ERR_PARAM;
  *thumb = nullptr;
  MUInt8* c;
  MInt32 n;
  MInt32 rc = copyOf(jpeg, &c, &n);
  if (rc != ME_OK) return rc;
  Thumb t;
  rc = findThumb(c, MUInt32(n), &t);
  if (rc == ME_OK && !t.hasOffset) rc = ME_ERR_UNSUPPORTED;
  if (rc != ME_OK) {
    MMemFree(0, c);
    return rc;
  }
  const MUInt32 at = t.tiff + t.offset;  // at least 10 bytes in: room for the address
  // findThumb keeps the offset inside the APP1, so at lies below n and the subtraction cannot
  // wrap.
  const MUInt32 rest = MUInt32(n) - at;
  MUInt32 len = t.length;
  // A missing, zero or too large length yields the bytes up to the end of the copy: with n 5000,
  // at 1000 and length 6000, len becomes 4000.
  if (len < 1 || len > rest) len = rest;
  if (len < 1) {
    MMemFree(0, c);
    return ME_ERR_NOTHUMB;
  }
  const uintptr_t addr = reinterpret_cast<uintptr_t>(c);
  // Stores the block's address just before the thumbnail, lowest byte last. This overwrites bytes
  // of the copy, which must not be parsed as segments afterwards.
  for (MUInt32 i = 0; i < kAddr; ++i) c[at - 1 - i] = MUInt8(addr >> (8 * i));
  *thumb = c + at;
  *length = MInt32(len);
  return ME_OK;
}

// Takes only pointers from MeGetThumbnailData, with the bytes before them unchanged, because the
// address of the block to free is read from there.
void MeFreeThumbnailData(MUInt8* thumb) {
  if (!thumb) return;
  uintptr_t addr = 0;
  // The casts to signed make the index run from -kAddr to -1; in unsigned arithmetic it would wrap
  // to a huge value.
  for (MUInt32 i = 0; i < kAddr; ++i) addr = addr << 8 | thumb[MInt32(i) - MInt32(kAddr)];
  MMemFree(0, reinterpret_cast<void*>(addr));
}

// Builds a new block from the bytes before the old thumbnail, the new thumbnail and the segments
// behind the APP1. On success the old block is freed and *copy replaced, so other pointers into it
// become invalid. When there is nothing to replace, it returns ME_OK and leaves the copy alone.
MInt32 MeReplaceThumbnailInExif(MUInt8** copy, MInt32* length, const MUInt8* thumb, MInt32 thumbLength) {
  if (!copy || !length || !thumb || thumbLength < 1) return ME_ERR_PARAM;
  if (!*copy || *length < 1) return ME_OK;
  const MUInt8* c = *copy;
  const MUInt32 n = MUInt32(*length);
  Thumb t;
  // A copy without an APP1 has nothing to replace.
  bool hasApp1 = false;
  for (MUInt32 pos = 0; pos + 4 <= n && c[pos] == 0xFF;) {
    if (c[pos + 1] == 0xE1) {
      hasApp1 = true;
      break;
    }
    const MUInt32 len = MUInt32(c[pos + 2] << 8 | c[pos + 3]);
    if (len < 2) return ME_ERR_UNSUPPORTED;
    pos += 2 + len;
  }
  if (!hasApp1) return ME_OK;
  MInt32 rc = findThumb(c, n, &t);
  if (rc != ME_OK) return rc;
  if (!t.hasIfd1 || !t.hasOffset) return ME_OK;
  const MUInt32 at = t.tiff + t.offset;
  // The segment length leaves out the two marker bytes. With the APP1 at 0, the thumbnail at 500
  // and 4000 new bytes it is 498 + 4000 = 4498, stored as 11 92.
  const MUInt64 app1Len = MUInt64(at - t.app1 - 2) + MUInt64(thumbLength);
  if (app1Len > 0xFFFF) return ME_ERR_PARAM;
  const MUInt64 total = MUInt64(at) + MUInt64(thumbLength) + (n - t.app1End);
  MUInt8* out = static_cast<MUInt8*>(MMemAlloc(0, MUInt32(total)));
  if (!out) return ME_ERR_NOMEM;
  std::memcpy(out, c, at);
  std::memcpy(out + at, thumb, MUInt32(thumbLength));
  std::memcpy(out + at + thumbLength, c + t.app1End, n - t.app1End);
  if (t.lengthEntry) wr32(out + t.lengthEntry, MUInt32(thumbLength), t.le);
  // JPEG lengths are big-endian whatever the byte order of the TIFF data.
  out[t.app1 + 2] = MUInt8(app1Len >> 8);
  out[t.app1 + 3] = MUInt8(app1Len);
  // The old block is freed only now, so an earlier error leaves the caller's copy intact.
  MMemFree(0, *copy);
  *copy = out;
  *length = MInt32(total);
  return ME_OK;
}

// Joins the data of the FPXR APP2 segments in stream order into one block owned by the caller. An
// APP2 of another kind, or an APP1 that is not Exif, makes the whole call fail.
MInt32 MeGetExternStreamData(MStream jpeg, MUInt8** data, MInt32* length) {
  if (!jpeg || !data || !length) return ME_ERR_PARAM;
  *data = nullptr;
  MUInt8* c;
  MInt32 n;
  MInt32 rc = copyOf(jpeg, &c, &n);
  if (rc != ME_OK) return rc;
  // Pass 0 checks and sums, pass 1 gathers.
  MUInt64 sum = 0;
  MUInt8* out = nullptr;
  // Both passes walk the same unchanged copy, so the second writes exactly the sum bytes allocated
  // after the first.
  for (int pass = 0; pass < 2; ++pass) {
    MUInt64 got = 0;
    for (MUInt32 pos = 0; pos < MUInt32(n);) {
      if (pos + 4 > MUInt32(n) || c[pos] != 0xFF) rc = ME_ERR_UNSUPPORTED;
      // Once rc is set, the length bytes may lie outside the copy and are not read.
      const MUInt32 len = rc ? 0 : MUInt32(c[pos + 2] << 8 | c[pos + 3]);
      if (!rc && (len < 2 || pos + 2 + len > MUInt32(n))) rc = ME_ERR_UNSUPPORTED;
      if (rc) break;
      const MUInt8 code = c[pos + 1];
      if (code == 0xE1 && (len < 6 || std::memcmp(c + pos + 4, "Exif", 4) != 0)) rc = ME_ERR_UNSUPPORTED;
      if (code == 0xE2) {
        // The 2 length bytes and 13 header bytes precede the data. A segment with len 115 gives
        // 100 bytes, starting 17 bytes behind its marker's first byte.
        if (len < 15 || std::memcmp(c + pos + 4, "FPXR", 4) != 0) rc = ME_ERR_UNSUPPORTED;
        else if (pass == 0) sum += len - 15;
        else std::memcpy(out + got, c + pos + 17, len - 15);
        got += rc ? 0 : len - 15;
      }
      if (rc) break;
      pos += 2 + len;
    }
    if (rc) break;
    if (pass == 0) {
      if (sum < 1) {
        rc = ME_ERR_UNSUPPORTED;
        break;
      }
      out = static_cast<MUInt8*>(MMemAlloc(0, MUInt32(sum)));
      if (!out) {
        rc = ME_ERR_NOMEM;
        break;
      }
    }
  }
  MMemFree(0, c);
  if (rc) {
    MMemFree(0, out);
    return rc;
  }
  *data = out;
  *length = MInt32(sum);
  return ME_OK;
}

// Looks for the first frame header and leaves the stream just behind the six bytes read from it.
// Each output may be null and is set only on success.
MInt32 _GetInfoFromJpegStream(MStream jpeg, MUInt32* width, MUInt32* height, MUInt32* bitsPerPixel,
                              MUInt32* process) {
  if (!jpeg) return ME_ERR_PARAM;
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, 0) != 0) return ME_ERR_SEEK;
  MUInt8 b[6];
  if (MStreamRead(jpeg, b, 2) != 2) return ME_ERR_READ;
  if (b[0] != 0xFF || b[1] != 0xD8) return ME_ERR_UNSUPPORTED;
  for (;;) {
    MUInt8 code;
    // Bytes before the next FF are skipped, unlike in readMarker, which refuses them.
    do {
      if (!readByte(jpeg, &code)) return ME_ERR_READ;
    } while (code != 0xFF);
    do {
      if (!readByte(jpeg, &code)) return ME_ERR_READ;
    } while (code == 0xFF);
    if (code == 0xD9 || code == 0xDA) return ME_ERR_UNSUPPORTED;
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // no length
    MUInt32 len;
    MInt32 rc = readLength(jpeg, &len);
    if (rc != ME_OK) return rc;
    if (isFrame(code)) {
      if (len < 8) return ME_ERR_UNSUPPORTED;
      if (MStreamRead(jpeg, b, 6) != 6) return ME_ERR_READ;
      // b[0] is the sample precision; height comes before width.
      const MUInt32 h = MUInt32(b[1] << 8 | b[2]), w = MUInt32(b[3] << 8 | b[4]), comps = b[5];
      if (width) *width = w;
      if (height) *height = h;
      // Four components are reported as 24 bits, the same as three; one component gives 8.
      if (bitsPerPixel) *bitsPerPixel = comps == 4 ? 24 : 8 * comps;
      // C0 is baseline; C2, C6 and CA are progressive. Other frame codes, such as C1, give 1.
      if (process) *process = (code == 0xC0) ? 4 : (code == 0xC2 || code == 0xC6 || code == 0xCA) ? 5 : 1;
      return ME_OK;
    }
    if (MStreamSeek(jpeg, MSTREAM_SEEK_CUR, MInt32(len - 2)) != 0) return ME_ERR_SEEK;
  }
}

// The in-memory counterpart of _GetInfoFromJpegStream, but stricter: a marker must follow each
// segment directly, segments must fit in n, and a zero width or height is refused. Both outputs
// must be valid pointers; they are written only when it returns true.
bool zkexif::jpegFrameSize(const MUInt8* j, MUInt32 n, MUInt32* width, MUInt32* height) {
  if (!j || n < 4 || j[0] != 0xFF || j[1] != 0xD8) return false;
  for (MUInt32 pos = 2;;) {
    if (pos >= n || j[pos] != 0xFF) return false;
    while (pos < n && j[pos] == 0xFF) ++pos;  // the marker and its fill bytes
    if (pos >= n) return false;
    const MUInt8 code = j[pos++];
    if (code == 0xD9 || code == 0xDA) return false;
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // no length
    if (MUInt64(pos) + 2 > n) return false;
    const MUInt32 len = MUInt32(j[pos] << 8 | j[pos + 1]);
    // pos stands on the length field, which counts itself, so pos + len is the end of the segment.
    if (len < 2 || MUInt64(pos) + len > n) return false;
    if (isFrame(code)) {
      if (len < 8) return false;
      // Two length bytes and the precision come first, so height is at 3 and width at 5; a len of
      // at least 8 covers both.
      const MUInt32 h = MUInt32(j[pos + 3] << 8 | j[pos + 4]), w = MUInt32(j[pos + 5] << 8 | j[pos + 6]);
      if (!w || !h) return false;
      *width = w;
      *height = h;
      return true;
    }
    pos += len;
  }
}
