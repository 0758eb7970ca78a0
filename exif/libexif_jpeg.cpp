// Putting a block of segments made by the writer into a JPEG stream, in
// place. The block replaces only what it brings anew: the EXIF APP1s of the
// header's APPn/COM run, its FlashPix and blob FPXR APP2s when the block
// carries that kind, and, in a stream without EXIF, its APP0s. Every other
// segment (ICC, IPTC, Adobe, XMP, comments) stays whole and in order behind
// the block, which lands where the first replaced segment stood. The block
// gets the frame's size; a shorter region is padded at the end of its APP1,
// a longer one moves the tail of the stream back.
#include <cstring>

#include "exif/exif_tags.h"

using namespace zkexif;

namespace {

constexpr MInt32 kDone = 1;  // internal: the call ends with 0, nothing written

bool readByte(MStream s, MUInt8* b) { return MStreamRead(s, b, 1) == 1; }

bool isApp(MUInt8 code) { return (code >= 0xE0 && code <= 0xEF) || code == 0xFE; }

MUInt16 rd16(const MUInt8* p, bool le) { return le ? MUInt16(p[0] | p[1] << 8) : MUInt16(p[0] << 8 | p[1]); }
MUInt32 rd32(const MUInt8* p, bool le) {
  return le ? MUInt32(p[0] | p[1] << 8 | p[2] << 16 | MUInt32(p[3]) << 24)
            : MUInt32(MUInt32(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}
void wr16(MUInt8* p, MUInt32 v, bool le) {
  p[le ? 0 : 1] = MUInt8(v);
  p[le ? 1 : 0] = MUInt8(v >> 8);
}
void wr32(MUInt8* p, MUInt32 v, bool le) {
  for (int i = 0; i < 4; ++i) p[le ? i : 3 - i] = MUInt8(v >> (8 * i));
}

// The first segment of `code` in a block of back-to-back segments: its
// offset and its end. False when absent or when the block is malformed
// before it.
bool findInBlock(const MUInt8* b, MUInt32 n, MUInt8 code, MUInt32* at, MUInt32* end) {
  for (MUInt32 pos = 0; pos + 4 <= n && b[pos] == 0xFF;) {
    const MUInt32 len = MUInt32(b[pos + 2] << 8 | b[pos + 3]);
    if (len < 2 || MUInt64(pos) + 2 + len > n) return false;
    if (b[pos + 1] == code) {
      *at = pos;
      *end = pos + 2 + len;
      return true;
    }
    pos += 2 + len;
  }
  return false;
}

// Reads the marker at the position: FF, fill bytes FF, the code. False at
// the end of the data or where no marker stands.
bool markerAt(MStream s, MUInt8* code) {
  MUInt8 b;
  if (!readByte(s, &b) || b != 0xFF) return false;
  do {
    if (!readByte(s, &b)) return false;
  } while (b == 0xFF);
  *code = b;
  return true;
}

MInt32 segmentLength(MStream s, MUInt32 size, MUInt32* len) {
  MUInt8 b[2];
  if (MStreamRead(s, b, 2) != 2) return ME_ERR_READ;
  *len = MUInt32(b[0] << 8 | b[1]);
  if (*len < 2) return ME_ERR_UNSUPPORTED;
  if (MUInt64(MStreamTell(s)) - 2 + *len > size) return ME_ERR_UNSUPPORTED;  // past the stream
  return ME_OK;
}

// What a header segment holds, as far as the block may replace it.
enum SegKind { SK_OTHER, SK_APP0, SK_EXIF, SK_FLASHPIX, SK_BLOB };

SegKind kindOf(MUInt8 code, const MUInt8* payload, MUInt32 n) {
  if (code == 0xE0) return SK_APP0;
  if (code == 0xE1 && n >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0) return SK_EXIF;
  if (code == 0xE2 && n >= 5 && std::memcmp(payload, "FPXR", 5) == 0)
    return n >= 8 && payload[6] == 'O' && payload[7] == 'X' ? SK_BLOB : SK_FLASHPIX;
  return SK_OTHER;
}

// The kinds of FPXR segment a block carries.
struct BlockKinds {
  bool flashpix = false, blob = false;
};
BlockKinds blockKinds(const MUInt8* b, MUInt32 n) {
  BlockKinds k;
  for (MUInt32 pos = 0; pos + 4 <= n && b[pos] == 0xFF;) {
    const MUInt32 len = MUInt32(b[pos + 2] << 8 | b[pos + 3]);
    if (len < 2 || MUInt64(pos) + 2 + len > n) break;
    const SegKind kind = kindOf(b[pos + 1], b + pos + 4, len - 2);
    k.flashpix |= kind == SK_FLASHPIX;
    k.blob |= kind == SK_BLOB;
    pos += 2 + len;
  }
  return k;
}

// One segment of the header's APPn/COM run: from its first byte (fill bytes
// before the marker belong to it) to its end.
struct HeaderSeg {
  MUInt32 at = 0, end = 0;
  SegKind kind = SK_OTHER;
};

// Walks the APPn/COM run behind SOI, calling `next` with each segment (it
// may move the stream; a result other than ME_OK ends the walk with it).
// The walk ends at the first other marker.
template <class F>
MInt32 walkHeader(MStream s, MUInt32 size, F next) {
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 2) != 0) return ME_ERR_SEEK;
  for (;;) {
    HeaderSeg g;
    g.at = MStreamTell(s);
    MUInt8 code;
    if (!markerAt(s, &code) || !isApp(code)) return ME_OK;
    MUInt32 len;
    MInt32 rc = segmentLength(s, size, &len);
    if (rc != ME_OK) return rc;
    g.end = MStreamTell(s) - 2 + len;
    MUInt8 id[8] = {};
    const MUInt32 n = len - 2 < 8 ? len - 2 : 8;
    if (n > 0 && MStreamRead(s, id, MInt32(n)) != MInt32(n)) return ME_ERR_READ;
    g.kind = kindOf(code, id, n);
    if ((rc = next(g)) != ME_OK) return rc;
    if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, MInt32(g.end)) != 0) return ME_ERR_SEEK;
  }
}

// The region the block rewrites, [start, end): from the first replaced
// segment to the end of the last one (empty, behind SOI, when none is), and
// the bytes of the kept segments inside it, which move behind the block.
struct Region {
  bool hasExif = false;
  BlockKinds block;
  MUInt32 start = 2, end = 2;
  MUInt32 kept = 0;

  bool replaces(const HeaderSeg& g) const {
    switch (g.kind) {
      case SK_EXIF: return true;
      case SK_APP0: return !hasExif;
      case SK_FLASHPIX: return block.flashpix;
      case SK_BLOB: return block.blob;
      default: return false;
    }
  }
  bool keepsInside(const HeaderSeg& g) const { return g.at >= start && g.end <= end && !replaces(g); }
};

MInt32 findRegion(MStream s, MUInt32 size, Region* r) {
  MInt32 rc = walkHeader(s, size, [&](const HeaderSeg& g) {
    r->hasExif |= g.kind == SK_EXIF;
    return ME_OK;
  });
  bool any = false;
  if (rc == ME_OK) rc = walkHeader(s, size, [&](const HeaderSeg& g) {
    if (r->replaces(g)) {
      if (!any) r->start = g.at;
      any = true;
      r->end = g.end;
    }
    return ME_OK;
  });
  if (rc == ME_OK) rc = walkHeader(s, size, [&](const HeaderSeg& g) {
    if (r->keepsInside(g)) r->kept += g.end - g.at;
    return ME_OK;
  });
  return rc;
}

// Reads the kept segments inside the region into buf, back to back.
MInt32 readKept(MStream s, MUInt32 size, const Region& r, MUInt8* buf) {
  MUInt32 filled = 0;
  return walkHeader(s, size, [&](const HeaderSeg& g) {
    if (!r.keepsInside(g)) return ME_OK;
    const MUInt32 n = g.end - g.at;
    if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, MInt32(g.at)) != 0) return ME_ERR_SEEK;
    if (MStreamRead(s, buf + filled, MInt32(n)) != MInt32(n)) return ME_ERR_READ;
    filled += n;
    return ME_OK;
  });
}

MUInt8* allocWork(MInt32* size) {
  for (MInt32 n = 32768; n >= 1024; n /= 2) {
    if (void* p = MMemAlloc(0, MUInt32(n))) {
      *size = n;
      return static_cast<MUInt8*>(p);
    }
  }
  return nullptr;
}

MInt32 writeAll(MStream s, const MUInt8* p, MUInt32 n) {
  return n == 0 || MStreamWrite(s, p, MInt32(n)) == MInt32(n) ? ME_OK : ME_ERR_WRITE;
}

MInt32 writeFill(MStream s, MUInt8* buf, MInt32 bufSize, MUInt8 value, MUInt32 n) {
  std::memset(buf, value, MUInt32(bufSize));
  while (n > 0) {
    const MUInt32 k = n < MUInt32(bufSize) ? n : MUInt32(bufSize);
    if (writeAll(s, buf, k) != ME_OK) return ME_ERR_WRITE;
    n -= k;
  }
  return ME_OK;
}

// Writes the block at the position followed by `pad` bytes FF: at the end
// of its first APP1 when that segment can hold them, else as fill bytes
// before the next marker. The APP1's length field is changed in the block.
MInt32 writePadded(MStream s, MUInt8* block, MUInt32 length, MUInt32 pad, MUInt8* buf, MInt32 bufSize) {
  MUInt32 at, end;
  if (pad > 0 && findInBlock(block, length, 0xE1, &at, &end) && (end - at - 2) + MUInt64(pad) <= 0xFFFF) {
    const MUInt32 len = end - at - 2 + pad;
    block[at + 2] = MUInt8(len >> 8);
    block[at + 3] = MUInt8(len);
    MInt32 rc = writeAll(s, block, end);
    if (rc == ME_OK) rc = writeFill(s, buf, bufSize, 0xFF, pad);
    if (rc == ME_OK) rc = writeAll(s, block + end, length - end);
    return rc;
  }
  MInt32 rc = writeAll(s, block, length);
  if (rc == ME_OK) rc = writeFill(s, buf, bufSize, 0xFF, pad);
  return rc;
}

// Makes room for `grow` more bytes at `at`: the stream grows at its end and
// everything from `at` on moves back.
MInt32 growAt(MStream s, MUInt32 size, MUInt32 at, MUInt32 grow, MUInt8* buf, MInt32 bufSize) {
  if (MStreamSeek(s, MSTREAM_SEEK_END, 0) != 0) return ME_ERR_SEEK;
  MInt32 rc = writeFill(s, buf, bufSize, 0, grow);
  if (rc != ME_OK) return rc;
  return MoveFileData(s, at, size - at, at + grow, buf, bufSize);
}

MInt32 insert(MStream jpeg, MUInt8* block, MInt32 length) {
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, 0) != 0) return ME_ERR_SEEK;
  MUInt8 soi[2];
  if (MStreamRead(jpeg, soi, 2) != 2) return ME_ERR_READ;
  if (soi[0] != 0xFF || soi[1] != 0xD8) return ME_ERR_NOTJPEG;
  const MUInt32 size = MStreamGetSize(jpeg);
  Region region;
  region.block = blockKinds(block, MUInt32(length));
  MInt32 rc = findRegion(jpeg, size, &region);
  if (rc != ME_OK) return rc;
  if (_HasE0Tag(jpeg)) {
    length = _RemoveE0Tag(block, length);
    if (length < 1) return kDone;
  }
  MUInt32 w = 0, h = 0;
  if ((rc = _GetInfoFromJpegStream(jpeg, &w, &h, nullptr, nullptr)) != ME_OK) return rc;
  MeReplaceImageSize(block, length, w, h);
  MUInt8* kept = nullptr;
  if (region.kept && !(kept = static_cast<MUInt8*>(MMemAlloc(0, region.kept)))) return ME_ERR_NOMEM;
  if ((rc = readKept(jpeg, size, region, kept)) != ME_OK) {
    MMemFree(0, kept);
    return rc;
  }
  MInt32 bufSize = 0;
  MUInt8* buf = allocWork(&bufSize);
  if (!buf) {
    MMemFree(0, kept);
    return ME_ERR_NOMEM;
  }
  const MUInt32 old = region.end - region.start;
  const MUInt64 need = MUInt64(MUInt32(length)) + region.kept;
  if (need > old) {
    if (MUInt64(size) + (need - old) > 0x7FFFFFFF) rc = ME_ERR_UNSUPPORTED;
    else rc = growAt(jpeg, size, region.end, MUInt32(need - old), buf, bufSize);
  }
  if (rc == ME_OK && MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(region.start)) != 0) rc = ME_ERR_SEEK;
  if (rc == ME_OK)
    rc = writePadded(jpeg, block, MUInt32(length), need < old ? MUInt32(old - need) : 0, buf, bufSize);
  if (rc == ME_OK) rc = writeAll(jpeg, kept, region.kept);
  MMemFree(0, buf);
  MMemFree(0, kept);
  return rc;
}

MInt32 insertReserved(MStream jpeg, MUInt8* block, MInt32 length) {
  if (_HasE0Tag(jpeg)) {
    length = _RemoveE0Tag(block, length);
    if (length < 1) return kDone;
  }
  MUInt32 w = 0, h = 0;
  MInt32 rc = _GetInfoFromJpegStream(jpeg, &w, &h, nullptr, nullptr);
  if (rc != ME_OK) return rc;
  MeReplaceImageSize(block, length, w, h);
  const MUInt32 size = MStreamGetSize(jpeg);
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, 2) != 0) return ME_ERR_SEEK;
  MUInt32 at = 0, len = 0;
  for (;;) {
    at = MStreamTell(jpeg);
    MUInt8 code;
    if (!markerAt(jpeg, &code) || code == 0xD9 || code == 0xDA) return ME_ERR_UNSUPPORTED;
    if ((rc = segmentLength(jpeg, size, &len)) != ME_OK) return rc;
    if (code == 0xE1) break;
    if (MStreamSeek(jpeg, MSTREAM_SEEK_CUR, MInt32(len - 2)) != 0) return ME_ERR_SEEK;
  }
  // From the segment's marker on (fill bytes before it belong to it).
  const MUInt32 seg = MStreamTell(jpeg) - 2 + len - at;
  MInt32 bufSize = 0;
  MUInt8* buf = allocWork(&bufSize);
  if (!buf) return ME_ERR_NOMEM;
  const MUInt32 n = MUInt32(length);
  if (n > seg) rc = growAt(jpeg, size, at + seg, n - seg, buf, bufSize);
  if (rc == ME_OK && MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(at)) != 0) rc = ME_ERR_SEEK;
  if (rc == ME_OK) {
    rc = writePadded(jpeg, block, n, n < seg ? seg - n : 0, buf, bufSize);
    if (rc == ME_ERR_WRITE && n <= seg) rc = ME_ERR_UNSUPPORTED;
  }
  MMemFree(0, buf);
  return rc;
}

}  // namespace

MInt32 ReadWord(MStream s) {
  MUInt8 b[2];
  if (MStreamRead(s, b, 2) != 2) return ME_ERR_READ;
  return MInt32(b[0] << 8 | b[1]);
}

MBool _HasE0Tag(MStream jpeg) {
  if (!jpeg || MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, 0) != 0) return 0;
  MUInt8 soi[2];
  if (MStreamRead(jpeg, soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return 0;
  for (;;) {
    MUInt8 code, b[2];
    if (!markerAt(jpeg, &code) || code == 0xD9 || code == 0xDB || code == 0xDA) return 0;
    if (code == 0xE0) return 1;
    if (MStreamRead(jpeg, b, 2) != 2) return 0;
    const MUInt32 len = MUInt32(b[0] << 8 | b[1]);
    if (len < 2 || MStreamSeek(jpeg, MSTREAM_SEEK_CUR, MInt32(len - 2)) != 0) return 0;
  }
}

MInt32 _RemoveE0Tag(MUInt8* block, MInt32 length) {
  if (!block || length < 1) return 0;
  MUInt32 at, end;
  if (!findInBlock(block, MUInt32(length), 0xE0, &at, &end)) return length;
  std::memmove(block + at, block + end, MUInt32(length) - end);
  return length - MInt32(end - at);
}

MInt32 _SetE1TagLen(MUInt8* block, MInt32 length, MUInt32 size) {
  MUInt32 at, end;
  if (!block || length < 1 || size < 4 || size - 2 > 0xFFFF ||
      !findInBlock(block, MUInt32(length), 0xE1, &at, &end))
    return 0;
  block[at + 2] = MUInt8((size - 2) >> 8);
  block[at + 3] = MUInt8(size - 2);
  return 1;
}

MInt32 MoveFileData(MStream s, MUInt32 from, MUInt32 count, MUInt32 to, MUInt8* buffer, MInt32 bufferSize) {
  if (count == 0) return ME_OK;
  if (!s || !buffer || bufferSize < 1) return ME_ERR_PARAM;
  MUInt32 rest = count;
  while (rest > 0) {
    const MUInt32 k = rest < MUInt32(bufferSize) ? rest : MUInt32(bufferSize);
    rest -= k;
    if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, MInt32(from + rest)) != 0) return ME_ERR_SEEK;
    if (MStreamRead(s, buffer, MInt32(k)) != MInt32(k)) return ME_ERR_READ;
    if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, MInt32(to + rest)) != 0) return ME_ERR_SEEK;
    if (MStreamWrite(s, buffer, MInt32(k)) != MInt32(k)) return ME_ERR_WRITE;
  }
  return ME_OK;
}

void MeReplaceImageSize(MUInt8* block, MInt32 length, MUInt32 width, MUInt32 height) {
  MUInt32 at, end;
  if (!block || length < 1 || !findInBlock(block, MUInt32(length), 0xE1, &at, &end)) return;
  if (end - at < 18) return;
  MUInt8* t = block + at + 10;
  const MUInt64 n = end - at - 10;
  const bool le = t[0] == 'I' && t[1] == 'I';
  // Finds an entry in the IFD at `ifd`; its offset in t, or 0.
  auto entry = [&](MUInt64 ifd, MUInt16 tag) -> MUInt64 {
    if (ifd + 2 > n) return 0;
    const MUInt32 count = rd16(t + ifd, le);
    for (MUInt32 i = 0; i < count; ++i) {
      const MUInt64 e = ifd + 2 + 12ull * i;
      if (e + 12 > n) return 0;
      if (rd16(t + e, le) == tag) return e;
    }
    return 0;
  };
  const MUInt64 ptr = entry(rd32(t + 4, le), 34665);
  if (!ptr) return;
  const MUInt64 exif = rd32(t + ptr + 8, le);
  const MUInt16 tags[2] = {40962, 40963};
  const MUInt32 values[2] = {width, height};
  for (int i = 0; i < 2; ++i) {
    const MUInt64 e = entry(exif, tags[i]);
    if (!e) continue;
    const MUInt16 type = rd16(t + e + 2, le);
    if (type == T_SHORT) wr16(t + e + 8, values[i], le);
    else if (type == T_LONG) wr32(t + e + 8, values[i], le);
  }
}

MInt32 MeAddExifToJpegFile(MStream jpeg, MUInt8* block, MInt32 length) {
  if (!jpeg || !block || length < 1) return ME_ERR_PARAM;
  const MUInt32 entry = MStreamTell(jpeg);
  MInt32 rc = insert(jpeg, block, length);
  MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(entry));
  return rc == kDone ? ME_OK : rc;
}

MInt32 MeAddExifToReservedSpaceInJpegFile(MStream jpeg, MUInt8* block, MInt32 length) {
  if (!jpeg || !block || length < 1) return ME_ERR_PARAM;
  const MInt32 rc = insertReserved(jpeg, block, length);
  return rc == kDone ? ME_OK : rc;
}

MInt32 MeSetExifInfo(MStream out, MStream in, ExifTagModel* m, const MUInt8* thumb, MInt32 thumbLength) {
  if (!out || !in || !isTagModel(m)) return ME_ERR_PARAM;
  MUInt8* block = nullptr;
  MInt32 length = 0;
  MInt32 rc = _MakeExif1(m, thumb, thumbLength, &block, &length);
  if (rc != ME_OK) return rc;
  MUInt8* buf = nullptr;
  MInt32 bufSize = 0;
  MUInt8 soi[2];
  if (MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0) != 0 || MStreamSeek(out, MSTREAM_SEEK_BEGIN, 0) != 0) {
    rc = ME_ERR_SEEK;
  } else if (MStreamRead(in, soi, 2) != 2) {
    rc = ME_ERR_READ;
  } else if (soi[0] != 0xFF || soi[1] != 0xD8) {
    rc = ME_ERR_NOTJPEG;
  } else if ((rc = writeAll(out, soi, 2)) == ME_OK && (rc = writeAll(out, block, MUInt32(length))) == ME_OK) {
    // The APP0, EXIF APP1 and FPXR APP2 segments behind SOI are what the
    // block replaces; other APP1s and APP2s there (XMP, an ICC profile) are
    // copied behind it.
    const MUInt32 size = MStreamGetSize(in);
    MUInt32 at = 2;
    if (!(buf = allocWork(&bufSize))) rc = ME_ERR_NOMEM;
    while (rc == ME_OK) {
      MUInt8 b[12] = {};
      if (MStreamSeek(in, MSTREAM_SEEK_BEGIN, MInt32(at)) != 0) {
        rc = ME_ERR_SEEK;
        break;
      }
      if (MStreamRead(in, b, 4) != 4 || b[0] != 0xFF || b[1] < 0xE0 || b[1] > 0xE2) break;
      const MUInt32 len = MUInt32(b[2] << 8 | b[3]);
      if (len < 2 || MUInt64(at) + 2 + len > size) {
        rc = ME_ERR_UNSUPPORTED;
        break;
      }
      const MUInt32 n = len - 2 < 8 ? len - 2 : 8;
      if (n > 0 && MStreamRead(in, b + 4, MInt32(n)) != MInt32(n)) {
        rc = ME_ERR_READ;
        break;
      }
      const SegKind kind = kindOf(b[1], b + 4, n);
      if (kind == SK_OTHER) {
        // Copied whole, in work-buffer pieces.
        if (MStreamSeek(in, MSTREAM_SEEK_BEGIN, MInt32(at)) != 0) rc = ME_ERR_SEEK;
        for (MUInt32 left = 2 + len; rc == ME_OK && left > 0;) {
          const MUInt32 k = left < MUInt32(bufSize) ? left : MUInt32(bufSize);
          if (MStreamRead(in, buf, MInt32(k)) != MInt32(k)) rc = ME_ERR_READ;
          else rc = writeAll(out, buf, k);
          left -= k;
        }
      }
      at += 2 + len;
    }
    if (rc == ME_OK && MStreamSeek(in, MSTREAM_SEEK_BEGIN, MInt32(at)) != 0) rc = ME_ERR_SEEK;
    while (rc == ME_OK) {
      const MInt32 k = MStreamRead(in, buf, bufSize);
      if (k <= 0) break;
      rc = writeAll(out, buf, MUInt32(k));
    }
  }
  MMemFree(0, buf);
  MeFreeExifData(block);
  return rc;
}
