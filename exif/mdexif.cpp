// EXIF writer: serialises a tag model into one block of JPEG segments, an
// APP1 EXIF segment with a little-endian TIFF structure, optionally IFD1 with
// a JPEG thumbnail, and optionally the FlashPix extension data as FPXR APP2
// chunks. The block is measured and then written by the same per-tag rules
// (entryValue, isWritten), so both passes agree on every byte. A block whose
// APP1 would not fit a segment's 16-bit length is refused, never wrapped.
#include <cstring>

#include "exif/exif_tags.h"

using namespace zkexif;

namespace {

constexpr MUInt32 kApp1Head = 10;    // FF E1, length, "Exif", 0, 0
constexpr MUInt32 kThumbTail = 20;   // zero bytes behind the thumbnail
constexpr MUInt32 kFpxrChunk = 65518;
constexpr MUInt32 kFpxrHead = 17;

// The value of one entry as the writer emits it: an optional fixed head
// (UserComment's character code), the body, and trailing zero bytes.
struct Value {
  MUInt16 type = 0;
  MUInt32 count = 0;
  const MUInt8* head = nullptr;
  MUInt32 headLen = 0;
  const void* body = nullptr;
  MUInt32 bodyLen = 0;
  bool bodyIsU16 = false;  // body is a native u16 array, written little-endian
  MUInt32 pad = 0;
  bool forceOutOfLine = false;
  MUInt8 scratch[24] = {};

  MUInt64 bytes() const { return MUInt64(headLen) + bodyLen + pad; }
  bool outOfLine() const { return forceOutOfLine || bytes() > 4; }
};

void put16(MUInt8* p, MUInt32 v) {
  p[0] = MUInt8(v);
  p[1] = MUInt8(v >> 8);
}
void put32(MUInt8* p, MUInt32 v) {
  p[0] = MUInt8(v);
  p[1] = MUInt8(v >> 8);
  p[2] = MUInt8(v >> 16);
  p[3] = MUInt8(v >> 24);
}
MUInt32 get32(const MUInt8* p) {
  MUInt32 v;
  std::memcpy(&v, p, 4);
  return v;
}
MUInt16 get16(const MUInt8* p) {
  MUInt16 v;
  std::memcpy(&v, p, 2);
  return v;
}

bool anyByte(const MUInt8* p, MUInt32 n) {
  for (MUInt32 i = 0; i < n; ++i)
    if (p[i]) return true;
  return false;
}

MUInt32 numeric(const ExifTagModel* m, const TagDesc& d) {
  const MUInt8* f = fieldPtr(m, d);
  switch (d.kind) {
    case K_U8: case K_CHAR: return *f;
    case K_U16: return get16(f);
    default: return get32(f);
  }
}

// The tag's own rule, for an IFD that is written.
bool isWritten(ExifTagModel* m, const TagDesc& d) {
  if (d.deletable && m->deleted[d.slot]) return false;
  const MUInt8* f = fieldPtr(m, d);
  const MUInt16 count = m->counts[d.slot];
  switch (d.rule) {
    case W_NEVER: return false;
    case W_ALWAYS: return true;
    case W_VALUE: return anyByte(f, d.setSize);
    case W_VALUE_OR_COUNT: return count != 0 || anyByte(f, d.setSize);
    case W_DEN: return get32(f + 4) != 0;
    case W_DEN_OR_COUNT: return count != 0 || get32(f + 4) != 0;
    case W_FIRST_BYTE: return f[0] != 0;
    case W_ANY_BYTE: return anyByte(f, 4);
    case W_NONEMPTY: {
      const MChar* s = ownedPtr<MChar>(m, d);
      return s && s[0];
    }
    case W_SET:
      if (d.kind == K_ISO || d.kind == K_MAKER) return ownedPtr<void>(m, d) && count != 0;
      if (d.tag == 33432) {
        // An empty Copyright could only be written as a short value of zero
        // bytes, which readers (ours too) take for no Copyright at all.
        const MChar* s = ownedPtr<MChar>(m, d);
        return s && s[0];
      }
      return ownedPtr<void>(m, d) != nullptr;
    case W_COUNT: return count != 0;
    case W_IF_GPS: return bExistGps(m) != 0;
    case W_IF_INTEROP: return bExistInteroperabilty(m) != 0;
  }
  return false;
}

}  // namespace

bool zkexif::tagIsWritten(ExifTagModel* m, const TagDesc& d) {
  if (d.writeIfd == IFD_GPS && !bExistGps(m)) return false;
  if (d.writeIfd == IFD_INTEROP && !bExistInteroperabilty(m)) return false;
  return d.writeIfd != IFD_NONE && isWritten(m, d);
}

namespace {

// pointer: the offset a pointer entry (34665, 34853, 40965) carries.
Value entryValue(const ExifTagModel* m, const TagDesc& d, MUInt32 pointer) {
  static const MUInt8 kAsciiCode[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
  Value v;
  v.type = d.writeType;
  const MUInt8* f = fieldPtr(m, d);
  switch (d.kind) {
    case K_U8:
      v.count = 1;
      v.scratch[0] = *f;
      v.body = v.scratch;
      v.bodyLen = 1;
      break;
    case K_U16: case K_U32:  // written as SHORT: the low 16 bits
      v.count = 1;
      put16(v.scratch, numeric(m, d));
      v.body = v.scratch;
      v.bodyLen = 2;
      break;
    case K_OFFSET: case K_HIDDEN:
      v.count = 1;
      put32(v.scratch, pointer);
      v.body = v.scratch;
      v.bodyLen = 4;
      break;
    case K_U16X2:
      v.count = 2;
      put16(v.scratch, get16(f));
      put16(v.scratch + 2, get16(f + 2));
      v.body = v.scratch;
      v.bodyLen = 4;
      break;
    case K_RAT: case K_SRAT: case K_RAT3: {
      const MUInt32 words = d.kind == K_RAT3 ? 6 : 2;
      for (MUInt32 i = 0; i < words; ++i) put32(v.scratch + 4 * i, get32(f + 4 * i));
      v.count = words / 2;
      v.body = v.scratch;
      v.bodyLen = words * 4;
      break;
    }
    case K_DATE:
      v.count = 20;
      v.body = f;
      v.bodyLen = 20;
      break;
    case K_BYTES4:
      v.count = 4;
      v.body = f;
      v.bodyLen = 4;
      break;
    case K_CHAR:
      v.count = 2;
      v.scratch[0] = *f;
      v.body = v.scratch;
      v.bodyLen = 2;
      break;
    case K_STR: {
      const MChar* s = ownedPtr<MChar>(m, d);
      const MUInt32 n = s ? MUInt32(std::strlen(s)) : 0;
      v.count = n + 1;
      v.body = s ? static_cast<const void*>(s) : v.scratch;
      v.bodyLen = n + 1;
      break;
    }
    case K_PSTR: {
      const MChar* s = ownedPtr<MChar>(m, d);
      const MUInt32 n = s ? MUInt32(std::strlen(s)) : 0;
      v.count = 8 + n;
      v.head = kAsciiCode;
      v.headLen = 8;
      v.body = s;
      v.bodyLen = n;
      v.forceOutOfLine = true;
      break;
    }
    case K_ISO:
      v.count = m->counts[d.slot];
      v.body = ownedPtr<MUInt16>(m, d);
      v.bodyLen = v.count * 2;
      v.bodyIsU16 = true;
      break;
    case K_MAKER:
      // Out of line with 8 zero bytes behind it, except a note of at most
      // 4 bytes: TIFF holds such a value in the entry itself, and every
      // reader takes it from there.
      v.count = m->counts[d.slot];
      v.body = ownedPtr<MUInt8>(m, d);
      v.bodyLen = v.count;
      v.pad = v.count > 4 ? 8 : 0;
      v.forceOutOfLine = v.count > 4;
      break;
  }
  return v;
}

void emitValue(MUInt8* p, const Value& v) {
  if (v.headLen) std::memcpy(p, v.head, v.headLen);
  p += v.headLen;
  if (v.bodyIsU16) {
    const MUInt16* a = static_cast<const MUInt16*>(v.body);
    for (MUInt32 i = 0; i < v.bodyLen / 2; ++i) put16(p + 2 * i, a[i]);
  } else if (v.bodyLen) {
    std::memcpy(p, v.body, v.bodyLen);
  }
  std::memset(p + v.bodyLen, 0, v.pad);
}

// Sizes in 64 bits: a model's strings may be as long as the caller made
// them, and their sum is only checked against the segment limit afterwards.
struct IfdSize {
  MUInt32 entries = 0;
  MUInt64 values = 0;
  MUInt64 bytes() const { return 6 + 12ull * entries + values; }
};

IfdSize measureIfd(ExifTagModel* m, MUInt8 ifd) {
  IfdSize s;
  for (MUInt32 i = 0; i < kTagCount; ++i) {
    const TagDesc& d = kTags[i];
    if (d.writeIfd != ifd || !isWritten(m, d)) continue;
    const Value v = entryValue(m, d, 0);
    ++s.entries;
    if (v.outOfLine()) s.values += v.bytes();
  }
  return s;
}

struct Layout {
  MUInt32 ifd0 = 8, exif = 0, interop = 0, gps = 0, ifd1 = 0, end = 0;
  IfdSize size0, sizeExif, sizeInterop, sizeGps;
  bool interopWritten = false, gpsWritten = false;
  MUInt32 makerGap = 0;   // zero bytes before the maker note's value
  bool schema = false;    // an OffsetSchema entry in the EXIF IFD
  MInt32 schemaValue = 0; // the maker note's new offset minus its old one
};

constexpr MUInt16 kOffsetSchema = 0xEA1D;
constexpr MUInt32 kMaxApp1 = 65533;

// A maker note read from a file keeps its offset from the TIFF header when
// it can, since many hold offsets of their own counted from there: at that
// offset when it lies at or behind the note's place in the EXIF value area
// (the gap zero-filled, the APP1 staying within kMaxApp1), otherwise where
// it falls, with an OffsetSchema entry telling readers how far it moved.
// `app1` is the APP1's size without either.
void placeMakerNote(ExifTagModel* m, Layout* l, MUInt64 app1) {
  const TagDesc* mk = findTag(37500);
  if (!m->makerNoteOffset || !mk || !isWritten(m, *mk) || !entryValue(m, *mk, 0).outOfLine()) return;
  MUInt64 before = 0;
  for (MUInt32 i = 0; i < kTagCount && &kTags[i] != mk; ++i) {
    const TagDesc& d = kTags[i];
    if (d.writeIfd != IFD_EXIF || !isWritten(m, d)) continue;
    const Value v = entryValue(m, d, 0);
    if (v.outOfLine()) before += v.bytes();
  }
  const MUInt64 natural = MUInt64(l->exif) + 6 + 12ull * l->sizeExif.entries + before;
  const MUInt64 old = m->makerNoteOffset;
  if (old >= natural && app1 + (old - natural) <= kMaxApp1) {
    l->makerGap = MUInt32(old - natural);
    l->sizeExif.values += l->makerGap;
    return;
  }
  l->schema = true;
  l->sizeExif.entries += 1;
  l->schemaValue = MInt32(MInt64(natural + 12) - MInt64(old));
}

MUInt32 pointerFor(const TagDesc& d, const Layout& l) {
  switch (d.tag) {
    case 34665: return l.exif;
    case 34853: return l.gps;
    case 40965: return l.interop;
    default: return 0;
  }
}

// Sorts n 12-byte little-endian IFD entries by tag (insertion sort: an IFD
// holds a few dozen entries at most).
void sortEntries(MUInt8* e, MUInt32 n) {
  auto tag = [](const MUInt8* p) { return MUInt32(p[0] | p[1] << 8); };
  for (MUInt32 i = 1; i < n; ++i) {
    MUInt8 cur[12];
    std::memcpy(cur, e + 12 * i, 12);
    MUInt32 j = i;
    while (j > 0 && tag(e + 12 * (j - 1)) > tag(cur)) {
      std::memcpy(e + 12 * j, e + 12 * (j - 1), 12);
      --j;
    }
    std::memcpy(e + 12 * j, cur, 12);
  }
}

// Writes one IFD at tiff + off: count, entries, next offset, value area.
void writeIfd(ExifTagModel* m, MUInt8 ifd, MUInt8* tiff, MUInt32 off, MUInt32 next,
              const IfdSize& size, const Layout& l) {
  put16(tiff + off, size.entries);
  MUInt32 entry = off + 2;
  MUInt32 value = off + 6 + 12 * size.entries;
  put32(tiff + value - 4, next);
  for (MUInt32 i = 0; i < kTagCount; ++i) {
    const TagDesc& d = kTags[i];
    if (d.writeIfd != ifd || !isWritten(m, d)) continue;
    const Value v = entryValue(m, d, pointerFor(d, l));
    if (d.kind == K_MAKER && v.outOfLine()) value += l.makerGap;
    put16(tiff + entry, d.fileTag);
    put16(tiff + entry + 2, v.type);
    put32(tiff + entry + 4, v.count);
    if (v.outOfLine()) {
      put32(tiff + entry + 8, value);
      emitValue(tiff + value, v);
      value += MUInt32(v.bytes());
    } else {
      emitValue(tiff + entry + 8, v);  // left-aligned, the rest stays 0
    }
    entry += 12;
  }
  if (ifd == IFD_EXIF && l.schema) {
    put16(tiff + entry, kOffsetSchema);
    put16(tiff + entry + 2, T_SLONG);
    put32(tiff + entry + 4, 1);
    put32(tiff + entry + 8, MUInt32(l.schemaValue));
  }
  // TIFF wants the entries in ascending tag order; the values stay where
  // the table's order put them.
  sortEntries(tiff + off + 2, size.entries);
}

// IFD1's entries that depend on the thumbnail: its size, from its own frame
// header (else the model's), and the model's orientation. A size or an
// orientation that is not known is left out rather than written as 0.
struct Ifd1 {
  bool hasSize = false, hasOrientation = false;
  MUInt32 width = 0, height = 0;
  MUInt16 orientation = 0;

  Ifd1(const ExifTagModel* m, const MUInt8* thumb, MUInt32 thumbLength) {
    hasSize = jpegFrameSize(thumb, thumbLength, &width, &height);
    if (!hasSize && m->thumbWidth && m->thumbHeight) {
      hasSize = true;
      width = m->thumbWidth;
      height = m->thumbHeight;
    }
    hasOrientation = m->thumbOrientation >= 1 && m->thumbOrientation <= 8;
    orientation = m->thumbOrientation;
  }
  MUInt32 entries() const { return 6 + (hasSize ? 2 : 0) + (hasOrientation ? 1 : 0); }
  // Count, entries, next offset, the two resolution rationals.
  MUInt32 bytes() const { return 2 + 12 * entries() + 4 + 16; }
};

void writeIfd1(const Ifd1& t, MUInt8* tiff, MUInt32 off, MUInt32 thumbLength) {
  struct Row {
    MUInt16 tag, type;
    MUInt32 value;
    bool written;
  };
  const MUInt32 values = off + 2 + 12 * t.entries() + 4;
  const Row rows[9] = {
      {256, T_LONG, t.width, t.hasSize},
      {257, T_LONG, t.height, t.hasSize},
      {259, T_SHORT, 6, true},
      {274, T_SHORT, t.orientation, t.hasOrientation},
      {282, T_RATIONAL, values, true},
      {283, T_RATIONAL, values + 8, true},
      {296, T_SHORT, 2, true},
      {513, T_LONG, off + t.bytes(), true},
      {514, T_LONG, thumbLength, true},
  };
  put16(tiff + off, t.entries());
  MUInt8* e = tiff + off + 2;
  for (const Row& r : rows) {
    if (!r.written) continue;
    put16(e, r.tag);
    put16(e + 2, r.type);
    put32(e + 4, 1);
    if (r.type == T_SHORT) put16(e + 8, r.value);
    else put32(e + 8, r.value);
    e += 12;
  }
  put32(tiff + values - 4, 0);
  put32(tiff + values, 72);
  put32(tiff + values + 4, 1);
  put32(tiff + values + 8, 72);
  put32(tiff + values + 12, 1);
}

// The contents of the placeholder thumbnail: SOI, an empty comment, EOI.
const MUInt8 kDummyThumb[10] = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};

}  // namespace

MInt32 _MakeExif1EX(ExifTagModel* m, const MUInt8* thumb, MInt32 thumbLength, const MUInt8* fpxr,
                    MInt32 fpxrLength, MUInt8** data, MInt32* length) {
  if (!isTagModel(m) || !data || !length) return ME_ERR_PARAM;
  if (thumbLength < 0 || fpxrLength < 0) return ME_ERR_PARAM;
  const bool withThumb = thumb && thumbLength > 0;
  const bool withFpxr = fpxr && fpxrLength > 0;
  const Ifd1 ifd1(m, withThumb ? thumb : nullptr, withThumb ? MUInt32(thumbLength) : 0);

  Layout l;
  l.size0 = measureIfd(m, IFD_0);
  l.sizeExif = measureIfd(m, IFD_EXIF);
  l.sizeInterop = measureIfd(m, IFD_INTEROP);
  l.sizeGps = measureIfd(m, IFD_GPS);
  l.interopWritten = bExistInteroperabilty(m) != 0;
  l.gpsWritten = bExistGps(m) != 0;

  // The interoperability block's space is kept whether it is written or not.
  auto place = [&]() {
    MUInt64 pos = 8 + MUInt64(l.size0.bytes());
    l.exif = MUInt32(pos);
    pos += l.sizeExif.bytes();
    l.interop = MUInt32(pos);
    pos += l.sizeInterop.bytes();
    l.gps = MUInt32(pos);
    pos += l.gpsWritten ? l.sizeGps.bytes() : 6;
    l.ifd1 = withThumb ? MUInt32(pos) : 0;
    if (withThumb) pos += ifd1.bytes() + MUInt64(thumbLength) + kThumbTail;
    return pos;
  };
  MUInt64 pos = place();
  placeMakerNote(m, &l, kApp1Head + pos);
  if (l.makerGap || l.schema) pos = place();

  // The APP1 length field counts itself and the payload.
  const MUInt64 app1 = kApp1Head + pos;
  if (app1 - 2 > 0xFFFF) return ME_ERR_PARAM;
  MUInt64 total = app1;
  const MUInt64 chunks = withFpxr ? (MUInt64(fpxrLength) + kFpxrChunk - 1) / kFpxrChunk : 0;
  if (withFpxr) total += MUInt64(fpxrLength) + kFpxrHead * chunks;
  if (total > 0x7FFFFFFF) return ME_ERR_PARAM;

  MUInt8* out = static_cast<MUInt8*>(MMemAlloc(0, MUInt32(total)));
  if (!out) return ME_ERR_NOMEM;
  std::memset(out, 0, size_t(total));

  out[0] = 0xFF;
  out[1] = 0xE1;
  out[2] = MUInt8((app1 - 2) >> 8);
  out[3] = MUInt8(app1 - 2);
  std::memcpy(out + 4, "Exif\0\0", 6);
  MUInt8* tiff = out + kApp1Head;
  tiff[0] = 'I';
  tiff[1] = 'I';
  put16(tiff + 2, 42);
  put32(tiff + 4, 8);

  writeIfd(m, IFD_0, tiff, l.ifd0, l.ifd1, l.size0, l);
  writeIfd(m, IFD_EXIF, tiff, l.exif, 0, l.sizeExif, l);
  if (l.interopWritten) writeIfd(m, IFD_INTEROP, tiff, l.interop, 0, l.sizeInterop, l);
  if (l.gpsWritten) writeIfd(m, IFD_GPS, tiff, l.gps, 0, l.sizeGps, l);
  if (withThumb) {
    writeIfd1(ifd1, tiff, l.ifd1, MUInt32(thumbLength));
    std::memcpy(tiff + l.ifd1 + ifd1.bytes(), thumb, MUInt32(thumbLength));
  }

  MUInt8* seg = out + app1;
  for (MUInt64 c = 0; c < chunks; ++c) {
    const MUInt64 from = c * kFpxrChunk;
    const MUInt32 n = MUInt32(MUInt64(fpxrLength) - from < kFpxrChunk ? MUInt64(fpxrLength) - from
                                                                       : kFpxrChunk);
    seg[0] = 0xFF;
    seg[1] = 0xE2;
    seg[2] = MUInt8((n + 15) >> 8);
    seg[3] = MUInt8(n + 15);
    std::memcpy(seg + 4, "FPXR", 4);
    seg[8] = 0;
    seg[9] = 0;
    seg[10] = 2;
    put16(seg + 11, MUInt32(c));
    std::memcpy(seg + kFpxrHead, fpxr + from, n);
    seg += kFpxrHead + n;
  }
  *data = out;
  *length = MInt32(total);
  return ME_OK;
}

MInt32 _MakeExif1(ExifTagModel* m, const MUInt8* thumb, MInt32 thumbLength, MUInt8** data,
                  MInt32* length) {
  return _MakeExif1EX(m, thumb, thumbLength, nullptr, 0, data, length);
}

MInt32 MeMakeExifData(ExifTagModel* m, MUInt32 withDummyThumbnail, MUInt8** data, MInt32* length) {
  if (withDummyThumbnail) return _MakeExif1(m, kDummyThumb, sizeof(kDummyThumb), data, length);
  return _MakeExif1(m, nullptr, 0, data, length);
}

MInt32 MeMakeExifDataEx(ExifTagModel* m, const MUInt8* thumb, MInt32 thumbLength, MUInt8** data,
                        MInt32* length) {
  return _MakeExif1(m, thumb, thumbLength, data, length);
}

MInt32 MeMakeExifDataWithExternStream(ExifTagModel* m, const MUInt8* thumb, MInt32 thumbLength,
                                      const MUInt8* fpxr, MInt32 fpxrLength, MUInt8** data,
                                      MInt32* length) {
  return _MakeExif1EX(m, thumb, thumbLength, fpxr, fpxrLength, data, length);
}

void MeFreeExifData(MUInt8* buffer) { MMemFree(0, buffer); }
void _FreeBuffer(void* buffer) { MMemFree(0, buffer); }
