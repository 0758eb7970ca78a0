// File-type detection and image information: the type from a name's
// extension or from a stream's first ten bytes, then width, height, kind and
// depth from the headers of the types it knows, without decoding. Every read
// of a header field checks its length where it is made; offsets taken from a
// file are computed in 64 bits. The stream's position is restored on return.
// Also the BMP writer, whose sizes are checked before the file is created.
#include "imageio/mdutils_file.h"

#include <climits>
#include <cstring>

#include "imageio/mdutils.h"

// ---- Word readers --------------------------------------------------------

MInt32 sGifGetWord(MStream stream, MUInt16* value) {
  MUInt8 b[2];
  // A short read returns 0 and leaves *value untouched; the two BMP readers below keep the same
  // rule.
  if (MStreamRead(stream, b, 2) != 2) return 0;
  *value = GetWord(b);
  return 1;
}

// Little-endian, whatever the host: the bytes 34 12 give 0x1234.
MUInt16 GetWord(const MUInt8* p) { return MUInt16(p[0] | p[1] << 8); }

MUInt16 _GetDimension(MStream stream) {
  MUInt16 v = 0;
  // Each byte carries seven bits, highest group first, and a set top bit says another follows. 81
  // 20 gives 1 << 7 | 0x20 = 160. At most three bytes are taken, and a short read returns what was
  // gathered so far.
  for (int i = 0; i < 3; ++i) {
    MUInt8 b;
    if (MStreamRead(stream, &b, 1) != 1) break;
    v = MUInt16(v << 7 | (b & 0x7F));
    if (!(b & 0x80)) break;
  }
  return v;
}

MInt32 _ReadDWordFromBmpStream(MStream stream, MUInt32* value) {
  MUInt8 b[4];
  if (MStreamRead(stream, b, 4) != 4) return 0;
  *value = MUInt32(b[0]) | MUInt32(b[1]) << 8 | MUInt32(b[2]) << 16 | MUInt32(b[3]) << 24;
  return 1;
}

MInt32 _ReadWordFromBmpStream(MStream stream, MUInt16* value) {
  MUInt8 b[2];
  if (MStreamRead(stream, b, 2) != 2) return 0;
  *value = GetWord(b);
  return 1;
}

namespace {

inline MUInt32 le32(const MUInt8* p) {
  return MUInt32(p[0]) | MUInt32(p[1]) << 8 | MUInt32(p[2]) << 16 | MUInt32(p[3]) << 24;
}
inline MUInt32 be32(const MUInt8* p) {
  return MUInt32(p[0]) << 24 | MUInt32(p[1]) << 16 | MUInt32(p[2]) << 8 | MUInt32(p[3]);
}
inline MUInt16 be16(const MUInt8* p) { return MUInt16(p[0] << 8 | p[1]); }

// Byte order of a TIFF structure.
struct Order {
  bool little;
  // The order is fixed once from the "II" or "MM" mark, and every later field of the structure
  // must be read through these two.
  MUInt16 u16(const MUInt8* p) const { return little ? GetWord(p) : be16(p); }
  MUInt32 u32(const MUInt8* p) const { return little ? le32(p) : be32(p); }
};

// Anything less than the full count is a failure, so callers never use a partly filled buffer.
inline bool readAll(MStream s, void* buffer, MInt32 count) {
  return MStreamRead(s, buffer, count) == count;
}
inline bool readByte(MStream s, MUInt8* b) { return MStreamRead(s, b, 1) == 1; }
inline bool readBE16(MStream s, MUInt16* v) {
  MUInt8 b[2];
  if (!readAll(s, b, 2)) return false;
  *v = be16(b);
  return true;
}
inline bool seekTo(MStream s, MUInt64 position) {
  // The stream takes a signed 32-bit offset. Without the range check a large offset from a file
  // would turn negative or wrap to a wrong place in the cast.
  return position <= MUInt64(INT32_MAX) && MStreamSeek(s, MSTREAM_SEEK_BEGIN, MInt32(position)) == 0;
}
inline bool skip(MStream s, MInt32 count) { return MStreamSeek(s, MSTREAM_SEEK_CUR, count) == 0; }

// Results are optional for the callers; a null pointer means the value is not wanted.
inline void put(MUInt32* out, MUInt32 v) {
  if (out) *out = v;
}
inline void putSize(MUInt32* size, MUInt32 w, MUInt32 h) {
  if (!size) return;
  size[0] = w;
  size[1] = h;
}

// Searches the whole stream for "<svg" in 256-byte chunks; a match that
// straddles two chunks is not seen.
bool hasSvgTag(MStream s) {
  constexpr MInt32 kChunk = 256;
  MUInt8* buf = static_cast<MUInt8*>(MMemAlloc(0, kChunk));
  if (!buf) return false;
  bool found = false;
  if (seekTo(s, 0)) {
    for (;;) {
      // A read of fewer than 256 bytes marks the end of the stream. The position is left wherever
      // the search stopped, so whoever reads next must seek first.
      const MInt32 got = MStreamRead(s, buf, kChunk);
      for (MInt32 i = 0; i + 4 <= got && !found; ++i)
        found = buf[i] == '<' && buf[i + 1] == 's' && buf[i + 2] == 'v' && buf[i + 3] == 'g';
      if (found || got < kChunk) break;
    }
  }
  MMemFree(0, buf);
  return found;
}

// The type from the first ten bytes (missing bytes read as 0).
MUInt32 signature(MStream s, MUInt32* type) {
  // The zero fill lets the tests below look at all ten bytes even when the stream is shorter.
  MUInt8 b[10] = {};
  const MUInt32 size = MStreamGetSize(s);
  const MInt32 n = size < 10 ? MInt32(size) : 10;
  if (!seekTo(s, 0)) return IMG_ERR_STREAM_SEEK;
  if (!readAll(s, b, n)) return IMG_ERR_STREAM_READ;
  MUInt32 t = IMG_FILE_UNKNOWN;
  switch (b[0]) {
    case 0xFF:
      if (b[1] == 0xD8) t = IMG_FILE_JPEG;
      break;
    case 'G':
      if (b[1] == 'I' && b[2] == 'F') t = IMG_FILE_GIF;
      break;
    case 'B':
      if (b[1] == 'M') t = IMG_FILE_BMP;
      break;
    case 0x89:
      if (b[1] == 'P' && b[2] == 'N' && b[3] == 'G') t = IMG_FILE_PNG;
      break;
    case 'I':
    case 'M':
      // Only the doubled letter is tested here; the number 42 that TIFF requires is checked later
      // in tiffHeader.
      if (b[1] == b[0]) t = IMG_FILE_TIFF;
      break;
    case 0x00:
      if (b[1] != 0) break;
      // 00 00 01 00 starts an icon and 00 00 02 00 a cursor. What is left after the two zero bytes
      // counts as WBMP, whose signature is no longer than that, so these tests have to come first.
      if ((b[2] == 1 || b[2] == 2) && b[3] == 0) t = IMG_FILE_ICO;
      else if (b[2] == 0 && b[4] == 'f' && b[5] == 't') t = IMG_FILE_UNKNOWN;  // an ISO media box
      else t = IMG_FILE_WBMP;
      break;
    case 'F':
      if (b[1] == 'W' && b[2] == 'S') t = IMG_FILE_SWF;
      break;
    case '<':
      // An XML declaration alone does not say what the document holds, so the whole stream is
      // searched for the tag.
      if (b[1] == '?' && b[2] == 'x' && b[3] == 'm' && b[4] == 'l' && hasSvgTag(s)) t = IMG_FILE_SVG;
      break;
    case 0x1F:
      if (b[1] == 0x8B && b[2] == 0x08) t = IMG_FILE_SVG;  // gzip-compressed SVG
      break;
    default: break;
  }
  // *type is written only for a recognised signature; callers start it at 0 and read 0 as unknown.
  if (t == IMG_FILE_UNKNOWN) return IMG_ERR_UNSUPPORTED;
  *type = t;
  return IMG_OK;
}

bool isStartOfFrame(MUInt8 m) {
  // In the range C0 to CF, C4 defines Huffman tables, C8 is reserved and CC defines arithmetic
  // conditioning, so none of these three is a frame header.
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// From the stream's position, which must hold FF D8, to the first frame header.
MUInt32 jpegHeader(MStream s, MUInt32* size, MUInt32* kind, MUInt32* depth) {
  if (ReadWord(s) != 0xFFD8) return IMG_ERR_UNSUPPORTED;
  for (;;) {
    MUInt8 m = 0;
    // First find an FF, then pass over any further FF bytes, which are legal fill; the first other
    // byte is the marker code.
    do {
      if (!readByte(s, &m)) return IMG_ERR_STREAM_READ;
    } while (m != 0xFF);
    do {
      if (!readByte(s, &m)) return IMG_ERR_STREAM_READ;
    } while (m == 0xFF);
    if (isStartOfFrame(m)) {
      put(kind, m == 0xC0 ? IMG_KIND_JPEG_BASELINE
                : (m == 0xC2 || m == 0xC6 || m == 0xCA) ? IMG_KIND_JPEG_PROGRESSIVE
                                                         : IMG_KIND_OTHER);
      if (!skip(s, 3)) return IMG_ERR_STREAM_SEEK;  // length and precision
      MUInt8 f[5];
      if (!readAll(s, f, 5)) return IMG_ERR_STREAM_READ;
      // The frame header stores height before width, so they are swapped here. 01 E0 02 80 03
      // gives 640 by 480 and, with three components, a depth of 24.
      putSize(size, be16(f + 2), be16(f));
      put(depth, 8u * (f[4] == 4 ? 3u : f[4]));  // CMYK counts as three
      return IMG_OK;
    }
    // End of image or start of scan before any frame header: beyond this point there are no more
    // header segments to walk.
    if (m == 0xD9 || m == 0xDA) return IMG_ERR_UNSUPPORTED;
    MUInt16 length = 0;
    if (!readBE16(s, &length)) return IMG_ERR_STREAM_READ;
    // A length below 2 would skip backwards over the length itself.
    if (length < 2) return IMG_ERR_INVALID_PARAM;
    // The length counts its own two bytes, which have been read already.
    if (!skip(s, length - 2)) return IMG_ERR_STREAM_SEEK;
  }
}

// Moves the stream to the EXIF thumbnail of a JPEG: 0, or 2 for anything
// that is not a well-formed path to one. Every offset from the TIFF header
// must lie inside the APP1 segment.
MUInt32 locateThumbnail(MStream s) {
  constexpr MUInt32 kBad = IMG_ERR_INVALID_PARAM;
  MUInt8 b[12];
  if (!seekTo(s, 0) || !readAll(s, b, 3) || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return kBad;
  MUInt8 m = 0;
  if (!readByte(s, &m)) return kBad;
  // Other APPn segments before APP1 are stepped over by their length. Any marker outside E0 to EF
  // ends the search, and the first APP1 found must be the Exif one.
  while (m != 0xE1) {
    if (m < 0xE0 || m > 0xEF) return kBad;
    MUInt16 length = 0;
    if (!readBE16(s, &length) || length < 2 || !skip(s, length - 2)) return kBad;
    if (!readByte(s, &m) || m != 0xFF) return kBad;
    while (m == 0xFF)
      if (!readByte(s, &m)) return kBad;
  }
  MUInt16 app1 = 0;
  if (!readBE16(s, &app1) || !readAll(s, b, 6)) return kBad;
  if (b[0] != 'E' || b[1] != 'x' || b[2] != 'i' || b[3] != 'f' || b[4] != 0 || b[5] != 0) return kBad;
  const MUInt64 tiff = MStreamTell(s);  // the length word, "Exif\0\0" and this lie in APP1
  // An offset from the TIFF header is inside the segment when it is, plus
  // the 8 bytes before the header, below the segment's length.
  auto inside = [app1](MUInt64 offset) { return offset + 8 < app1; };
  if (!readAll(s, b, 8)) return kBad;
  // Anything but "II" is read as big-endian.
  const Order order{b[0] == 'I' && b[1] == 'I'};
  const MUInt32 ifd0 = order.u32(b + 4);
  if (!inside(ifd0) || !seekTo(s, tiff + ifd0) || !readAll(s, b, 2)) return kBad;
  // Each directory entry is 12 bytes and the offset of the next directory follows the last one.
  // The product stays below 786432, so it fits the signed skip.
  if (!skip(s, MInt32(order.u16(b)) * 12) || !readAll(s, b, 4)) return kBad;
  const MUInt32 ifd1 = order.u32(b);
  // The second directory describes the thumbnail; an offset of 0 means there is none.
  if (ifd1 == 0 || !inside(ifd1) || !seekTo(s, tiff + ifd1) || !readAll(s, b, 2)) return kBad;
  const MUInt16 entries = order.u16(b);
  if (entries == 0) return kBad;
  bool found = false;
  MUInt32 offset = 0;
  for (MUInt16 i = 0; i < entries; ++i) {
    if (!readAll(s, b, 12)) return kBad;
    const MUInt16 tag = order.u16(b), type = order.u16(b + 2);
    // A SHORT sits in the first two bytes of the four-byte value field. In big-endian order 00 06
    // 00 00 has to be read as 6; taken as 32 bits it would be 0x60000.
    const MUInt32 value = type == 3 ? order.u16(b + 8) : order.u32(b + 8);
    if (tag == 0x201) {
      found = true;
      offset = value;
    } else if (tag == 0x202 && value == 0) {
      found = false;
    }
  }
  if (!found || !inside(offset) || !seekTo(s, tiff + offset)) return kBad;
  return IMG_OK;
}

MUInt32 gifHeader(MStream s, MUInt32* size, MUInt32* depth) {
  MUInt8 h[13];
  if (!seekTo(s, 0) || !readAll(s, h, 13)) return IMG_ERR_UNSUPPORTED;
  // This is the size of the logical screen, not of the first frame. The low three bits of byte 10
  // give the depth less one: F7 yields 8.
  putSize(size, GetWord(h + 6), GetWord(h + 8));
  put(depth, (h[10] & 7u) + 1);
  return IMG_OK;
}

MUInt32 bmpHeader(MStream s, MUInt32* size, MUInt32* depth) {
  MUInt32 headerSize = 0;
  if (!seekTo(s, 14) || !_ReadDWordFromBmpStream(s, &headerSize)) return IMG_ERR_INVALID_PARAM;
  MUInt8 h[40];
  if (!seekTo(s, 14)) return IMG_ERR_STREAM_SEEK;
  // These header sizes share the same first 40 bytes, with a 32-bit width and height and the depth
  // at offset 14. The other branch reads the 12-byte core layout, where width and height are 16
  // bits wide and the depth is at offset 10.
  if (headerSize == 40 || headerSize == 56 || headerSize == 108 || headerSize == 124) {
    if (!readAll(s, h, 40)) return IMG_ERR_STREAM_READ;
    const MInt32 height = MInt32(le32(h + 8));
    // Top-down bitmaps store the height negated; -2^31 reports 2^31.
    const MUInt32 rows = height < 0 ? 0u - MUInt32(height) : MUInt32(height);
    putSize(size, le32(h + 4), rows);
    put(depth, GetWord(h + 14));
  } else {
    if (!readAll(s, h, 12)) return IMG_ERR_STREAM_READ;
    putSize(size, GetWord(h + 4), GetWord(h + 6));
    put(depth, GetWord(h + 10));
  }
  return IMG_OK;
}

MUInt32 pngHeader(MStream s, MUInt32* size, MUInt32* depth) {
  MUInt8 h[26];
  // 26 bytes reach from the signature through the colour type: width at 16, height at 20, bits per
  // channel at 24, colour type at 25.
  if (MStreamGetSize(s) < 26 || !seekTo(s, 0) || !readAll(s, h, 26)) return IMG_ERR_UNSUPPORTED;
  if (h[0] != 0x89 || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return IMG_ERR_UNSUPPORTED;
  const MUInt32 type = h[25];
  // Palette images count one channel, since a pixel is one index. Colour type 6 at 8 bits gives 8
  // * 4 = 32, the value MdUtilsImgIsTransparent takes as proof of alpha.
  const MUInt32 channels = (type == 0 || type == 3) ? 1 : type == 4 ? 2 : type == 6 ? 4 : 3;
  putSize(size, be32(h + 16), be32(h + 20));
  put(depth, h[24] * channels);
  return IMG_OK;
}

MUInt32 tiffHeader(MStream s, MUInt32* size, MUInt32* depth) {
  MUInt8 h[8];
  if (!seekTo(s, 0) || !readAll(s, h, 8)) return IMG_ERR_UNSUPPORTED;
  const bool ii = h[0] == 'I' && h[1] == 'I', mm = h[0] == 'M' && h[1] == 'M';
  if (!ii && !mm) return IMG_ERR_UNSUPPORTED;
  const Order order{ii};
  if (order.u16(h + 2) != 42) return IMG_ERR_UNSUPPORTED;
  if (!seekTo(s, order.u32(h + 4))) return IMG_ERR_STREAM_SEEK;
  MUInt8 c[2];
  if (!readAll(s, c, 2)) return IMG_ERR_STREAM_READ;
  const MUInt32 count = order.u16(c);
  MUInt8* entries = nullptr;
  if (count) {
    // The directory is read in one go; a 16-bit count keeps it under 786432 bytes.
    entries = static_cast<MUInt8*>(MMemAlloc(0, count * 12));
    if (!entries) return IMG_ERR_NO_MEMORY;
    if (!readAll(s, entries, MInt32(count * 12))) {
      MMemFree(0, entries);
      return IMG_ERR_STREAM_READ;
    }
  }
  struct Entry {
    MUInt16 tag, type;
    MUInt32 count, value;  // a SHORT value keeps its 16 bits
  };
  auto entryAt = [&](MUInt32 i) {
    const MUInt8* e = entries + 12 * i;
    const MUInt16 type = order.u16(e + 2);
    // The same rule as for the thumbnail tags: a SHORT fills only the first half of the value
    // field, so its width must follow the type.
    return Entry{order.u16(e), type, order.u32(e + 4), type == 3 ? order.u16(e + 8) : order.u32(e + 8)};
  };
  MUInt32 samples = 0, width = 0, height = 0;
  bool haveBits = false;
  Entry bits{};
  for (MUInt32 i = 0; i < count; ++i) {
    const Entry e = entryAt(i);
    if (e.tag == 0x115) samples = e.value;
    else if (e.tag == 0x100) width = e.value;
    else if (e.tag == 0x101) height = e.value;
    else if (e.tag == 0x102) haveBits = true, bits = e;
  }
  // The entries can go here because bits is a decoded copy and no longer points into them.
  MMemFree(0, entries);
  putSize(size, width, height);
  if (!depth) return IMG_OK;
  if (!haveBits) {
    *depth = 1;  // the format's default for a missing BitsPerSample
    return IMG_OK;
  }
  // BitsPerSample needs one value for each sample, so a shorter array is rejected. A missing
  // sample count stays 0 and passes.
  if (bits.count < samples) return IMG_ERR_UNSUPPORTED;
  const MUInt32 element = bits.type == 4 ? 4 : 2;
  // Values of up to four bytes sit in the entry itself; only a longer array
  // is found through an offset.
  if (bits.count == 1 || MUInt64(bits.count) * element <= 4) {
    *depth = bits.value;
    return IMG_OK;
  }
  // Three SHORT values take 6 bytes, so the entry holds an offset instead of the values. Only the
  // first element is read from there.
  MUInt8 v[4];
  if (!seekTo(s, bits.value)) return IMG_ERR_STREAM_SEEK;
  if (!readAll(s, v, MInt32(element))) return IMG_ERR_STREAM_READ;
  *depth = element == 4 ? order.u32(v) : order.u16(v);
  return IMG_OK;
}

MUInt32 wbmpHeader(MStream s, MUInt32* size, MUInt32* depth) {
  MUInt8 h[2];
  if (!seekTo(s, 0) || !readAll(s, h, 2) || h[0] != 0 || h[1] != 0) return IMG_ERR_UNSUPPORTED;
  const MUInt16 w = _GetDimension(s);
  const MUInt16 hgt = _GetDimension(s);
  // With so weak a signature, a zero dimension is the last sign that the data is not a WBMP.
  if (w == 0 || hgt == 0) return IMG_ERR_UNSUPPORTED;
  putSize(size, w, hgt);
  put(depth, 1);
  return IMG_OK;
}

// What a read here does not deliver stays 0; the results are not examined.
MUInt32 icoHeader(MStream s, MUInt32* size, MUInt32* depth) {
  MUInt8 dir[6] = {}, entry[16] = {}, info[40] = {};
  if (seekTo(s, 0)) MStreamRead(s, dir, 6);
  if (GetWord(dir + 4) == 0) return IMG_ERR_UNSUPPORTED;
  MStreamRead(s, entry, 16);
  // Only the first image in the directory is examined; its entry holds the offset of the bitmap
  // header at byte 12.
  if (seekTo(s, le32(entry + 12))) MStreamRead(s, info, 40);
  // An icon's bitmap header counts the colour rows and the mask rows together, so a stored height
  // of 64 means 32 rows.
  putSize(size, le32(info + 4), MUInt32(MInt32(le32(info + 8)) / 2));
  put(depth, GetWord(info + 14));
  return IMG_OK;
}

MUInt32 imageInfo(MStream s, MUInt32* fileType, MUInt32* size, MUInt32* kind, MUInt32* depth,
                  bool thumbnail) {
  MUInt32 type = 0;
  MUInt32 r = signature(s, &type);
  if (r != IMG_OK) return r;
  // The type is given out before the header is parsed, so it stands even when parsing fails.
  // MImgGetFileInfoWithFileName relies on this to tell an unknown signature from a broken header.
  put(fileType, type);
  if (!size && !kind && !depth) return IMG_OK;
  if (thumbnail) {
    // Taken whatever the type is: a stream that is not a JPEG fails inside locateThumbnail. On
    // success the stream stands at the thumbnail, where jpegHeader begins reading without a seek
    // of its own.
    r = locateThumbnail(s);
    return r != IMG_OK ? r : jpegHeader(s, size, kind, depth);
  }
  switch (type) {
    case IMG_FILE_JPEG: return seekTo(s, 0) ? jpegHeader(s, size, kind, depth) : IMG_ERR_STREAM_SEEK;
    case IMG_FILE_GIF: return gifHeader(s, size, depth);
    case IMG_FILE_BMP: return bmpHeader(s, size, depth);
    case IMG_FILE_PNG: return pngHeader(s, size, depth);
    case IMG_FILE_TIFF: return tiffHeader(s, size, depth);
    case IMG_FILE_WBMP: return wbmpHeader(s, size, depth);
    case IMG_FILE_ICO: return icoHeader(s, size, depth);
    // Success without touching size or depth, as this path parses no SVG; the caller has to fetch
    // them through a decoder.
    case IMG_FILE_SVG: return IMG_OK;
    default: return IMG_ERR_UNSUPPORTED;
  }
}

MUInt32 infoRestoring(MStream s, MUInt32* fileType, MUInt32* size, MUInt32* kind, MUInt32* depth,
                      bool thumbnail) {
  if (!s) return IMG_ERR_INVALID_PARAM;
  // Type and kind are cleared for every call, but size and depth are not: after a failure they
  // hold what the caller put there.
  put(fileType, 0);
  put(kind, 0);
  const MUInt32 position = MStreamTell(s);
  const MUInt32 r = imageInfo(s, fileType, size, kind, depth, thumbnail);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, MInt32(position));
  return r;
}

}  // namespace

MUInt32 MdUtilsGetImgInfoEx(MStream stream, MUInt32* fileType, MUInt32* size, MUInt32* kind,
                            MUInt32* depth) {
  return infoRestoring(stream, fileType, size, kind, depth, false);
}

MUInt32 MdUtilsGetImgInfo(MStream stream, MUInt32* fileType, MUInt32* size, MUInt32* depth) {
  return MdUtilsGetImgInfoEx(stream, fileType, size, nullptr, depth);
}

MUInt32 MdUtilsGetThumbImgInfoEx(MStream stream, MUInt32* fileType, MUInt32* size, MUInt32* kind,
                                 MUInt32* depth) {
  // The file type describes the enclosing stream, while size, kind and depth belong to the
  // thumbnail.
  return infoRestoring(stream, fileType, size, kind, depth, true);
}

MUInt32 MdUtilsGetFileType(const MChar* fileName) {
  if (!fileName || MSCsLen(fileName) <= 1) return IMG_FILE_UNKNOWN;
  const MChar* dot = MSCsRChr(fileName, '.');
  // A name that begins with its only dot or ends in a dot has no extension.
  if (!dot || dot == fileName || !dot[1]) return IMG_FILE_UNKNOWN;
  const MChar* ext = dot + 1;
  // A quick way out before the table: 'B' is the lowest upper-case and 'w' the highest lower-case
  // first letter in it. A new entry with a first letter outside this range would never be reached.
  if (ext[0] < 'B' || ext[0] > 'w') return IMG_FILE_UNKNOWN;
  static const struct {
    const char* ext;
    MUInt32 type;
  } kNames[] = {
      {"bmp", IMG_FILE_BMP}, {"gif", IMG_FILE_GIF},   {"ico", IMG_FILE_ICO},   {"icon", IMG_FILE_ICO},
      {"jpg", IMG_FILE_JPEG}, {"jpeg", IMG_FILE_JPEG}, {"png", IMG_FILE_PNG},  {"swf", IMG_FILE_SWF},
      {"svg", IMG_FILE_SVG}, {"svgz", IMG_FILE_SVG},  {"tif", IMG_FILE_TIFF},  {"tiff", IMG_FILE_TIFF},
      {"wbmp", IMG_FILE_WBMP},
  };
  for (const auto& n : kNames)
    if (MSCsICmp(ext, n.ext) == 0) return n.type;
  return IMG_FILE_UNKNOWN;
}

// ---- Information through a decoder component ----------------------------

namespace {

bool ReadByte(MStream s, MUInt8* b) { return MStreamRead(s, b, 1) == 1; }

// Skips data sub-blocks up to the zero-length one: 0, 0x1006 on a short read.
MUInt32 SkipSubBlocks(MStream s) {
  for (;;) {
    // A sub-block is a length byte followed by that many bytes, so the chain can be walked without
    // decoding.
    MUInt8 n = 0;
    if (!ReadByte(s, &n)) return IMG_ERR_STREAM_READ;
    if (!n) return IMG_OK;
    if (MStreamSeek(s, MSTREAM_SEEK_CUR, n) != 0) return IMG_ERR_WRONG_STATE;
  }
}

// Counts the images of a GIF stream up to two: kind 2 or 3.
MUInt32 GifKind(MStream s, MUInt32* kind) {
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) return IMG_ERR_WRONG_STATE;
  MUInt8 head[13];
  if (MStreamRead(s, head, 3) != 3 || head[0] != 'G' || head[1] != 'I' || head[2] != 'F')
    return IMG_ERR_WRONG_STATE;
  if (MStreamSeek(s, MSTREAM_SEEK_CUR, 3) != 0) return IMG_ERR_WRONG_STATE;
  // After the three signature and three version bytes come the seven of the screen descriptor;
  // head[4] is its flag byte.
  if (MStreamRead(s, head, 7) != 7) return IMG_ERR_INVALID_PARAM;
  // The top bit announces a global colour table of three bytes for each of 2^(n+1) entries: with n
  // = 7 that is 3 << 8 = 768 bytes to skip.
  if (head[4] & 0x80)
    if (MStreamSeek(s, MSTREAM_SEEK_CUR, 3 << ((head[4] & 7) + 1)) != 0)
      return IMG_ERR_WRONG_STATE;
  MUInt32 images = 0;
  MUInt8 b = 0;
  // Two images settle the answer, so a long animation is not read to its end. A stream that ends
  // between records stops the count without an error.
  while (images < 2 && ReadByte(s, &b)) {
    if (b == '!') {
      if (!ReadByte(s, &b)) return IMG_ERR_STREAM_READ;
      if (const MUInt32 r = SkipSubBlocks(s)) return r;
    } else if (b == ',') {
      MUInt8 d[9];
      if (MStreamRead(s, d, 9) != 9) return IMG_ERR_STREAM_READ;
      // An image may bring its own colour table, sized the same way as the global one.
      if (d[8] & 0x80)
        if (MStreamSeek(s, MSTREAM_SEEK_CUR, 3 << ((d[8] & 7) + 1)) != 0)
          return IMG_ERR_WRONG_STATE;
      // The code-size byte that precedes the compressed data is read and dropped, so that the
      // sub-block walk starts on a length byte.
      if (!ReadByte(s, &b)) return IMG_ERR_STREAM_READ;
      if (const MUInt32 r = SkipSubBlocks(s)) return r;
      ++images;
    } else {
      break;  // the trailer or a byte no record starts with
    }
  }
  *kind = images >= 2 ? IMG_KIND_GIF_ANIMATED : IMG_KIND_GIF_SINGLE;
  return IMG_OK;
}

void Put(MUInt32* out, MUInt32 v) {
  if (out) *out = v;
}

MUInt32 InfoByComponent(ZEKO_HANDLE zeko, MStream s, const MChar* name, MUInt32* type,
                        MUInt32* size, MUInt32* kind, MUInt32* depth) {
  // *type works in both directions: SVG on entry asks for that decoder and is kept, while any
  // other value is cleared and becomes IMG_FILE_BY_COMPONENT once a decoder has been created.
  const bool svg = *type == IMG_FILE_SVG;
  if (!svg) *type = 0;
  Put(kind, 0);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  MCodecHandle* h = nullptr;
  MUInt32 r = svg ? MCodec_CreateDecoderEx(zeko, s, IMG_FILE_SVG, 0, nullptr, 0, &h)
                  : MCodec_CreateDecoderExWithFileName(zeko, s, name, 0, 0, nullptr, 0, &h);
  if (r == IMG_OK && h) {
    if (!svg) *type = IMG_FILE_BY_COMPONENT;
    if (size || kind || depth) {
      MInt32 wh[2] = {0, 0};
      MUInt32 native = 0, bits = 0;
      r = MCodec_GetProp(h, MCODEC_PROP_SIZE, wh, MInt32(sizeof(wh)));
      if (!r) r = MCodec_GetProp(h, MCODEC_PROP_NATIVE_COLOR, &native, MInt32(sizeof(native)));
      // Size, kind and depth are written only after both queries succeeded, so the caller does not
      // get a mixed result. The depth is derived from the decoder's native colour.
      if (!r) {
        MdUtilsFormatOldColorID(native, nullptr, nullptr, &bits, nullptr);
        if (size) size[0] = MUInt32(wh[0]), size[1] = MUInt32(wh[1]);
        Put(kind, IMG_KIND_OTHER);
        Put(depth, bits);
      }
    }
  }
  MCodec_Destroy(h);
  return r;
}

}  // namespace

MUInt32 MImgGetFileInfoWithFileName(ZEKO_HANDLE zeko, MStream stream, const MChar* fileName,
                                    MUInt32* fileType, MUInt32* size, MUInt32* kind,
                                    MUInt32* depth) {
  if (!stream) return IMG_ERR_INVALID_PARAM;
  const MUInt32 position = MStreamTell(stream);
  MUInt32 type = 0;
  MUInt32 r = MdUtilsGetImgInfoEx(stream, &type, size, kind, depth);
  // Two zero bytes are enough to pass for a WBMP, so a name with another extension overrules the
  // signature. Clearing the type sends the stream on to the decoders below; a name without a dot,
  // or no name, lets the signature stand.
  if (fileName && type == IMG_FILE_WBMP) {
    const MChar* dot = MSCsRChr(fileName, '.');
    if (dot && MSCsICmp(dot, ".WBMP") != 0) {
      type = 0;
      r = IMG_ERR_UNSUPPORTED;
    }
  }
  // gifHeader does not report a kind, so the images are counted here, and only when the caller
  // asks for it.
  if (type == IMG_FILE_GIF && r == IMG_OK && kind) r = GifKind(stream, kind);
  // A decoder is tried in two cases: the signature was not recognised, or it is an SVG, whose size
  // the header path does not deliver. A known type with a damaged header keeps its error.
  if (zeko && ((type == 0 && r != IMG_OK) || (type == IMG_FILE_SVG && r == IMG_OK)))
    r = InfoByComponent(zeko, stream, fileName, &type, size, kind, depth);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, MInt32(position));
  Put(fileType, type);
  return r;
}

MUInt32 MImgGetFileInfo(ZEKO_HANDLE zeko, MStream stream, MUInt32* fileType, MUInt32* size,
                        MUInt32* kind, MUInt32* depth) {
  return MImgGetFileInfoWithFileName(zeko, stream, nullptr, fileType, size, kind, depth);
}

MUInt32 MdUtilsImgGetFileInfo(ZEKO_HANDLE zeko, MStream stream, MUInt32* fileType, MInt32* size,
                              MUInt32* kind, MUInt32* bitsPerPixel) {
  return MImgGetFileInfo(zeko, stream, fileType, reinterpret_cast<MUInt32*>(size), kind,
                         bitsPerPixel);
}

MUInt32 MdGetImgFileInfo(ZEKO_HANDLE zeko, MStream stream, MdImgFileInfo* info) {
  if (!info || !stream) return IMG_ERR_INVALID_PARAM;
  const MUInt32 position = MStreamTell(stream);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  *info = MdImgFileInfo{};
  MUInt32 type = 0, size[2] = {0, 0}, kind = 0, bits = 0;
  MUInt32 r = MdUtilsGetImgInfoEx(stream, &type, size, &kind, &bits);
  // The header path succeeds for an SVG without a size, so the question is repeated through the
  // decoder route.
  if (r == IMG_OK && type == IMG_FILE_SVG) r = MImgGetFileInfo(zeko, stream, &type, size, &kind, &bits);
  info->fileType = type;
  info->width = MInt32(size[0]);
  info->height = MInt32(size[1]);
  info->bitsPerPixel = bits;
  info->kind = kind;
  if (type == IMG_FILE_GIF) {
    // For a GIF the kind comes from a decoder's frame count and stays IMG_KIND_OTHER if that
    // cannot be had. r now carries the result of creating the decoder, while the size and depth
    // from the header are already stored.
    info->kind = IMG_KIND_OTHER;
    MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
    MCodecHandle* h = nullptr;
    r = MCodec_CreateDecoderEx(zeko, stream, IMG_FILE_GIF, 0, nullptr, 0, &h);
    if (r == IMG_OK && h) {
      MUInt32 frames = 0;
      if (MCodec_GetProp(h, MCODEC_PROP_GIF_FRAME_COUNT, &frames, MInt32(sizeof(frames))) == 0)
        info->kind = frames < 2 ? IMG_KIND_GIF_SINGLE : IMG_KIND_GIF_ANIMATED;
    }
    MCodec_Destroy(h);
  }
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, MInt32(position));
  return MdUtilConvertErrorCode(r, g_dwFileInfoReturn, 5);
}

MUInt32 MdUtilsImgIsTransparent(ZEKO_HANDLE zeko, MStream stream, MUInt32* transparent) {
  if (!stream || !transparent) return IMG_ERR_INVALID_PARAM;
  *transparent = 0;
  MUInt32 type = 0, bits = 0;
  MUInt32 r = MdUtilsImgGetFileInfo(zeko, stream, &type, nullptr, nullptr, &bits);
  if (r) return r;
  // A depth of 32 settles the question without opening a decoder.
  if (bits == 32) {
    *transparent = 1;
    return IMG_OK;
  }
  if (type == IMG_FILE_ICO) {
    *transparent = 1;
    return IMG_OK;
  }
  // Types other than these two are reported as opaque, with success.
  if (type != IMG_FILE_PNG && type != IMG_FILE_GIF) return IMG_OK;
  const MUInt32 position = MStreamTell(stream);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MCodecHandle* h = nullptr;
  r = MCodec_CreateDecoderEx(zeko, stream, type, 0, nullptr, 0, &h);
  if (r == IMG_OK && h) {
    if (type == IMG_FILE_PNG) {
      MUInt32 flag = 0;
      r = MCodec_GetProp(h, MCODEC_PROP_PNG_TRANSPARENCY, &flag, MInt32(sizeof(flag)));
      if (!r) *transparent = flag ? 1 : 0;
    } else {
      MUInt8 frame[32] = {};
      r = MCodec_GetProp(h, MCODEC_PROP_GIF_FRAME, frame, MInt32(sizeof(frame)));
      MUInt32 flag = 0;
      // The flag is copied out of the frame record by its byte offset, since the byte array
      // guarantees no alignment for a 32-bit read. The record starts zeroed, and the flag counts
      // only if the query succeeded.
      std::memcpy(&flag, frame + IMG_FILE_INFO_GIF_OFFSET_TRANSPARENT, sizeof(flag));
      if (!r) *transparent = flag ? 1 : 0;
    }
  }
  MCodec_Destroy(h);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, MInt32(position));
  return r;
}

namespace {

// Fields are stored byte by byte, low byte first as BMP requires, independent of the host's order
// and of alignment.
void PutU16(MUInt8* p, MUInt32 v) {
  p[0] = MUInt8(v);
  p[1] = MUInt8(v >> 8);
}
void PutU32(MUInt8* p, MUInt32 v) {
  PutU16(p, v);
  PutU16(p + 2, v >> 16);
}

bool WriteAll(MStream s, const MUInt8* p, MUInt64 n) {
  while (n > 0) {
    // The stream takes a signed 32-bit count, so longer data goes out in parts of at most 1 GiB. A
    // length of zero succeeds without touching p.
    const MInt32 part = MInt32(n > 0x40000000u ? 0x40000000u : n);
    if (MStreamWrite(s, p, part) != part) return false;
    p += part;
    n -= MUInt64(part);
  }
  return true;
}

}  // namespace

MUInt32 MdUtilsSaveAsBmp(const MChar* fileName, const MUInt8* pixels, MUInt32 width,
                         MUInt32 height, MUInt32 bitsPerPixel) {
  // Returns 1 or 0, not an IMG code. BMP stores width and height as signed values, and a height
  // that turned negative would mean a top-down image.
  if (!fileName || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return 0;
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
  // 16 bytes. The pixels are written as they are, so the caller must supply padded rows, bottom
  // row first.
  const MUInt64 dataSize =
      ((MUInt64(width) * bitsPerPixel + 31) / 32) * 4 * MUInt64(height);
  if (dataSize > 0 && !pixels) return 0;
  // File header 14 plus info header 40 gives 54. The tables come on top: 16 bytes at 16 bits, 256
  // * 4 at 8 bits and 2 * 4 at 1 bit.
  MUInt32 offset = 54;
  if (bitsPerPixel == 16) offset = 70;
  else if (bitsPerPixel == 8) offset = 1078;
  else if (bitsPerPixel == 1) offset = 62;
  // The file size field has 32 bits; the check comes before the file is opened, so a refusal does
  // not touch an existing one.
  if (dataSize + offset > 0xFFFFFFFFu) return 0;

  // Headers and the largest table, 54 + 1024 bytes.
  MUInt8 head[1078] = {};
  head[0] = 'B';
  head[1] = 'M';
  PutU32(head + 2, MUInt32(dataSize + offset));
  PutU32(head + 10, offset);
  PutU32(head + 14, 40);
  PutU32(head + 18, width);
  PutU32(head + 22, height);
  PutU16(head + 26, 1);
  PutU16(head + 28, bitsPerPixel);
  // Compression 3 means the channel masks follow the header: five bits red, six green and five
  // blue. The masks fill 12 of the 16 table bytes, and the rest stay zero.
  PutU32(head + 30, bitsPerPixel == 16 ? 3 : 0);
  if (bitsPerPixel == 16) {
    PutU32(head + 54, 0xF800);
    PutU32(head + 58, 0x07E0);
    PutU32(head + 62, 0x001F);
  } else if (bitsPerPixel == 8) {
    // A grey ramp, so each 8-bit pixel value is its own brightness; the fourth byte of every entry
    // stays 0.
    for (MUInt32 i = 0; i < 256; ++i)
      head[54 + 4 * i] = head[55 + 4 * i] = head[56 + 4 * i] = MUInt8(i);
  } else if (bitsPerPixel == 1) {
    // Entry 0 black, entry 1 white.
    head[58] = head[59] = head[60] = 0xFF;
  }

  MStream s = MStreamOpenFromFileS(fileName, MSTREAM_MODE_WRITE);
  if (!s) return 0;
  bool ok = WriteAll(s, head, offset) && WriteAll(s, pixels, dataSize);
  // The close stands first in the expression so that it runs even after a failed write. Its own
  // result counts too, as it can be the first to report lost data.
  ok = MStreamClose(s) == 1 && ok;
  return ok ? 1 : 0;
}
