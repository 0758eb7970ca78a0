// QELM trailer block: up to two opaque strings behind everything else in a
// JPEG file, found from the end through a 20-byte locator (the block's
// header and the trailer's total size). Every size read from a stream or a
// block is checked against the bytes that are really there, in 64 bits, so
// a lying header or locator is refused rather than followed.
#include <cstdlib>
#include <cstring>

#include "exif/exif_extra.h"

namespace {

constexpr MUInt32 kHeader = 16;
constexpr MUInt32 kEntry = 12;
constexpr MUInt32 kLocator = 20;
constexpr MUInt16 kVersion = 0x0101;
constexpr MUInt32 kMinData = 5;      // strings of 4 bytes or less get no entry
constexpr MUInt32 kMinBlock = kHeader + 1;
constexpr MUInt32 kPadChunk = 16384;

MUInt16 rd16(const MUInt8* p) { return MUInt16(p[0] | p[1] << 8); }
MUInt32 rd32(const MUInt8* p) { return MUInt32(p[0]) | MUInt32(p[1]) << 8 | MUInt32(p[2]) << 16 | MUInt32(p[3]) << 24; }
void wr16(MUInt8* p, MUInt32 v) {
  p[0] = MUInt8(v);
  p[1] = MUInt8(v >> 8);
}
void wr32(MUInt8* p, MUInt32 v) {
  wr16(p, v);
  wr16(p + 2, v >> 16);
}

bool goodHeader(const MUInt8* h) { return std::memcmp(h, "QELM", 4) == 0 && rd16(h + 4) == kHeader; }

bool readAll(MStream s, void* b, MUInt32 n) { return MStreamRead(s, b, MInt32(n)) == MInt32(n); }

bool setField(MUInt8** data, MUInt32* length, const MUInt8* src, MUInt32 n) {
  MUInt8* copy = static_cast<MUInt8*>(std::malloc(n));
  if (!copy) return false;
  std::memcpy(copy, src, n);
  std::free(*data);
  *data = copy;
  *length = n;
  return true;
}

void clearFields(QelmInfo* info) {
  std::free(info->data1);
  std::free(info->data2);
  std::memset(info, 0, sizeof(*info));
}

}  // namespace

MInt32 MeMakeQELMData(QelmInfo* info, MUInt8** block, MUInt32* length) {
  if (!info || !block || !length) return ME_ERR_PARAM;
  *block = nullptr;
  *length = 0;
  struct Part {
    MUInt32 type;
    const MUInt8* data;
    MUInt32 length;
  };
  Part parts[2];
  MUInt32 n = 0;
  MUInt64 size = kHeader;
  if (info->data1 && info->length1 >= kMinData) parts[n++] = {ME_QELM_FIELD1, info->data1, info->length1};
  if (info->data2 && info->length2 >= kMinData) parts[n++] = {ME_QELM_FIELD2, info->data2, info->length2};
  for (MUInt32 i = 0; i < n; ++i) size += kEntry + MUInt64(parts[i].length);
  // The trailer's total (block and locator) is a u32 and stream counts are
  // signed 32-bit.
  if (size > 0x7FFFFFFFull - kLocator) return ME_ERR_PARAM;
  MUInt8* b = static_cast<MUInt8*>(std::calloc(1, size_t(size)));
  if (!b) return ME_ERR_NOMEM;
  std::memcpy(b, "QELM", 4);
  wr16(b + 4, kHeader);
  wr16(b + 6, kVersion);
  wr32(b + 8, n);
  MUInt32 at = kHeader + kEntry * n;
  for (MUInt32 i = 0; i < n; ++i) {
    MUInt8* e = b + kHeader + kEntry * i;
    wr16(e, parts[i].type);
    wr32(e + 4, parts[i].length);
    wr32(e + 8, at);
    std::memcpy(b + at, parts[i].data, parts[i].length);
    at += parts[i].length;
  }
  *block = b;
  *length = MUInt32(size);
  return ME_OK;
}

MInt32 sGotoEOISegment(MStream jpeg, MUInt32* position) {
  if (!jpeg || !position) return ME_ERR_PARAM;
  const MUInt32 size = MStreamGetSize(jpeg);
  *position = size;
  if (size == 0xFFFFFFFFu || size <= kLocator) return ME_ERR_UNSUPPORTED;
  MUInt8 loc[kLocator];
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(size - kLocator)) != 0 || !readAll(jpeg, loc, kLocator)) {
    return ME_ERR_UNSUPPORTED;
  }
  if (!goodHeader(loc)) return ME_ERR_UNSUPPORTED;
  // The smallest trailer is a 17-byte block and the locator; a total of the
  // whole stream or more would start the trailer at or before the file's
  // first byte.
  const MUInt32 total = rd32(loc + kHeader);
  if (total < kMinBlock + kLocator || total >= size) return ME_ERR_UNSUPPORTED;
  *position = size - total;
  return ME_OK;
}

MInt32 MeAddedQELMTOStream(MStream jpeg, const MUInt8* block, MUInt32 length) {
  if (!jpeg || !block || length < kMinBlock || length > 0x7FFFFFFFu - kLocator) return ME_ERR_PARAM;
  MUInt32 start = 0;
  sGotoEOISegment(jpeg, &start);  // no trailer: start is the stream's end
  const MUInt32 size = MStreamGetSize(jpeg);
  if (size == 0xFFFFFFFFu || start > size) return ME_ERR_SEEK;
  // A trailer is found only behind a file's first byte: one written into an
  // empty stream could never be read back.
  if (start == 0) return ME_ERR_UNSUPPORTED;
  const MUInt32 old = size - start;
  MUInt32 total = length + kLocator;
  MUInt32 pad = 0;
  if (old >= length && old - length >= kLocator) {
    // The new trailer fills the old one's place: the file keeps its size.
    pad = old - length - kLocator;
    total = old;
  }
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(start)) != 0) return ME_ERR_SEEK;
  if (MStreamWrite(jpeg, block, MInt32(length)) != MInt32(length)) return ME_ERR_WRITE;
  if (pad > 0) {
    MUInt8* zeros = static_cast<MUInt8*>(std::calloc(1, kPadChunk));
    if (!zeros) return ME_ERR_NOMEM;
    for (MUInt32 left = pad; left > 0;) {
      const MUInt32 k = left < kPadChunk ? left : kPadChunk;
      if (MStreamWrite(jpeg, zeros, MInt32(k)) != MInt32(k)) {
        std::free(zeros);
        return ME_ERR_WRITE;
      }
      left -= k;
    }
    std::free(zeros);
  }
  MUInt8 loc[kLocator];
  std::memcpy(loc, block, kHeader);
  wr32(loc + kHeader, total);
  if (MStreamWrite(jpeg, loc, kLocator) != MInt32(kLocator)) return ME_ERR_WRITE;
  return ME_OK;
}

MInt32 MeReadQELMFormStream(MStream jpeg, MUInt8** block, MUInt32* length) {
  if (!jpeg || !block || !length) return ME_ERR_PARAM;
  MUInt32 start = 0;
  MUInt64 room = 0;  // bytes the block may take
  const MUInt32 size = MStreamGetSize(jpeg);
  if (size == 0xFFFFFFFFu) return ME_ERR_READ;
  if (!*block) {
    if (sGotoEOISegment(jpeg, &start) != ME_OK) return ME_ERR_UNSUPPORTED;
    room = MUInt64(size) - kLocator - start;
  } else {
    room = size;
  }
  *block = nullptr;
  *length = 0;
  MUInt8 head[kHeader];
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(start)) != 0) return ME_ERR_SEEK;
  if (!readAll(jpeg, head, kHeader)) return ME_ERR_READ;
  if (!goodHeader(head)) return ME_ERR_PARAM;
  MUInt64 need = kHeader;
  if (rd16(head + 6) == kVersion) {
    const MUInt32 count = rd32(head + 8);
    for (MUInt32 i = 0; i < count; ++i) {
      // Each entry is checked before it is read, so a lying count ends here
      // instead of walking the stream.
      if (need + kEntry > room) return ME_ERR_PARAM;
      MUInt8 e[kEntry];
      if (!readAll(jpeg, e, kEntry)) return ME_ERR_READ;
      need += kEntry + MUInt64(rd32(e + 4));
      if (need > room) return ME_ERR_PARAM;
    }
  }
  if (need > room) return ME_ERR_PARAM;
  MUInt8* b = static_cast<MUInt8*>(std::malloc(size_t(need)));
  if (!b) return ME_ERR_NOMEM;
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(start)) != 0) {
    std::free(b);
    return ME_ERR_SEEK;
  }
  if (!readAll(jpeg, b, MUInt32(need))) {
    std::free(b);
    return ME_ERR_READ;
  }
  *block = b;
  *length = MUInt32(need);
  return ME_OK;
}

MInt32 MeCreateQELMInfo(QelmInfo** out, const MUInt8* block, MUInt32 length) {
  if (!out) return ME_ERR_PARAM;
  QelmInfo* info = static_cast<QelmInfo*>(std::calloc(1, sizeof(QelmInfo)));
  *out = info;
  if (!info) return ME_ERR_NOMEM;
  if (length <= kHeader) return ME_OK;
  if (!block || !goodHeader(block)) return ME_ERR_PARAM;
  if (rd16(block + 6) != kVersion) return ME_OK;
  const MUInt32 count = rd32(block + 8) & 0xFFFF;
  for (MUInt32 i = 0; i < count; ++i) {
    const MUInt64 at = kHeader + MUInt64(kEntry) * i;
    // An entry, or its data, outside the block is refused: the info then
    // holds nothing from this block.
    if (at + kEntry > length) {
      clearFields(info);
      return ME_ERR_PARAM;
    }
    const MUInt8* e = block + at;
    const MUInt32 type = rd16(e);
    const MUInt32 n = rd32(e + 4);
    const MUInt32 offset = rd32(e + 8);
    if (type != ME_QELM_FIELD1 && type != ME_QELM_FIELD2) continue;
    if (n < kMinData) continue;
    if (MUInt64(offset) + n > length) {
      clearFields(info);
      return ME_ERR_PARAM;
    }
    const bool ok = type == ME_QELM_FIELD1 ? setField(&info->data1, &info->length1, block + offset, n)
                                           : setField(&info->data2, &info->length2, block + offset, n);
    if (!ok) {
      clearFields(info);
      return ME_ERR_NOMEM;
    }
  }
  return ME_OK;
}

MInt32 MeSetQELMFieldData(QelmInfo* info, MUInt32 type, const void* data, MInt32 size) {
  if (!info) return ME_ERR_PARAM;
  MUInt8** d = nullptr;
  MUInt32* n = nullptr;
  if (type == ME_QELM_FIELD1) {
    d = &info->data1;
    n = &info->length1;
  } else if (type == ME_QELM_FIELD2) {
    d = &info->data2;
    n = &info->length2;
  } else {
    return ME_OK;
  }
  if (!data || size < 1) {
    std::free(*d);
    *d = nullptr;
    *n = 0;
    return ME_OK;
  }
  return setField(d, n, static_cast<const MUInt8*>(data), MUInt32(size)) ? ME_OK : ME_ERR_NOMEM;
}

MInt32 MeGetQELMFieldData(QelmInfo* info, MUInt32 type, void* buffer, MUInt32* size) {
  if (!info || !size) return ME_ERR_PARAM;
  const MUInt8* d = nullptr;
  MUInt32 n = 0;
  if (type == ME_QELM_FIELD1) {
    d = info->data1;
    n = info->length1;
  } else if (type == ME_QELM_FIELD2) {
    d = info->data2;
    n = info->length2;
  } else {
    if (!buffer) *size = 0;
    return ME_OK;
  }
  if (!d) n = 0;
  if (!buffer) {
    *size = n;
    return ME_OK;
  }
  if (n > *size) return ME_ERR_PARAM;
  if (n) std::memcpy(buffer, d, n);
  if (type == ME_QELM_FIELD1) *size = n;
  return ME_OK;
}

void MeDestoryQELMInfo(QelmInfo* info) {
  if (!info) return;
  clearFields(info);
  std::free(info);
}
