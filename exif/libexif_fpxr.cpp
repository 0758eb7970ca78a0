// Typed binary blobs in chunked FPXR APP2 segments: a blob is cut into
// chunks of at most 65514 bytes, followed by padding chunks of bytes FF up
// to its reserved total. The writer checks the room it is given; the reader
// refuses segments that run past the buffer or are shorter than a chunk head.
#include <cstring>

#include "exif/exif_tags.h"

namespace {

constexpr MUInt32 kChunk = 65514;
constexpr MUInt32 kHead = 22;

void le16(MUInt8* p, MUInt32 v) {
  p[0] = MUInt8(v);
  p[1] = MUInt8(v >> 8);
}
void le32(MUInt8* p, MUInt32 v) {
  for (int i = 0; i < 4; ++i) p[i] = MUInt8(v >> (8 * i));
}

void writeChunk(MUInt8* p, MUInt32 type, MUInt32 r, MUInt32 number, const MUInt8* data, MUInt32 n) {
  p[0] = 0xFF;
  p[1] = 0xE2;
  p[2] = MUInt8((n + 20) >> 8);
  p[3] = MUInt8(n + 20);
  std::memcpy(p + 4, "FPXR\0\0OX\0\0", 10);
  le16(p + 14, type);
  le32(p + 16, r);
  le16(p + 20, number);
  if (data) std::memcpy(p + kHead, data, n);
  else std::memset(p + kHead, 0xFF, n);
}

// Walks the segments; for each APP2 of `type` calls f(data, n, reserved).
template <typename F>
MInt32 walk(const MUInt8* h, MUInt32 length, MUInt32 type, F f) {
  for (MUInt32 pos = 0; pos < length;) {
    if (pos + 4 > length || h[pos] != 0xFF) return ME_ERR_UNSUPPORTED;
    const MUInt8 code = h[pos + 1];
    if (code == 0xDA || code == 0xD9) return ME_OK;  // the header ends
    const MUInt32 len = MUInt32(h[pos + 2] << 8 | h[pos + 3]);
    if (len < 2 || MUInt64(pos) + 2 + len > length) return ME_ERR_UNSUPPORTED;
    if (code == 0xE2) {
      if (len < 20 || std::memcmp(h + pos + 4, "FPXR", 4) != 0) return ME_ERR_UNSUPPORTED;
      const MUInt8* s = h + pos;
      const MUInt32 t = MUInt32(s[14] | s[15] << 8);
      const MUInt32 r = MUInt32(s[16] | s[17] << 8 | s[18] << 16 | MUInt32(s[19]) << 24);
      if (t == type) f(s + kHead, len - 20, r);
    }
    pos += 2 + len;
  }
  return ME_OK;
}

}  // namespace

MInt32 MeWriteExifApp2(MUInt8* out, MUInt32 outSize, MUInt32 type, const MUInt8* data, MInt32 n, MInt32 r) {
  if (n < 0 || r < n || (n > 0 && !data)) return ME_ERR_PARAM;
  const MUInt64 dataChunks = (MUInt64(n) + kChunk - 1) / kChunk;
  const MUInt64 padChunks = (MUInt64(r - n) + kChunk - 1) / kChunk;
  const MUInt64 chunks = dataChunks + padChunks;
  if (chunks < 1) return ME_OK;
  if (chunks > 0xFFFF || !out || MUInt64(outSize) < MUInt64(r) + kHead * chunks) return ME_ERR_PARAM;
  MUInt8* p = out;
  MUInt32 number = 0;
  for (MUInt32 done = 0; done < MUInt32(n); ++number) {
    const MUInt32 k = MUInt32(n) - done < kChunk ? MUInt32(n) - done : kChunk;
    writeChunk(p, type, MUInt32(r), number, data + done, k);
    p += kHead + k;
    done += k;
  }
  for (MUInt32 done = 0; done < MUInt32(r - n); ++number) {
    const MUInt32 k = MUInt32(r - n) - done < kChunk ? MUInt32(r - n) - done : kChunk;
    writeChunk(p, 0, MUInt32(r), number, nullptr, k);
    p += kHead + k;
    done += k;
  }
  return ME_OK;
}

MInt32 MeReadExifApp2(const MUInt8* header, MInt32 length, MUInt32 type, MUInt8** data, MInt32* n,
                      MInt32* r) {
  if (!data || !n || !r) return ME_ERR_PARAM;
  *data = nullptr;
  if (!header || length < 1) return ME_ERR_UNSUPPORTED;
  MUInt64 size = 0;
  MInt32 rc = walk(header, MUInt32(length), type, [&](const MUInt8*, MUInt32 k, MUInt32) { size += k; });
  if (rc != ME_OK) return rc;
  if (size < 1) return ME_ERR_UNSUPPORTED;
  MUInt8* out = static_cast<MUInt8*>(MMemAlloc(0, MUInt32(size)));
  if (!out) return ME_ERR_NOMEM;
  MUInt32 at = 0, reserved = 0;
  walk(header, MUInt32(length), type, [&](const MUInt8* p, MUInt32 k, MUInt32 res) {
    std::memcpy(out + at, p, k);
    at += k;
    reserved = res;
  });
  *data = out;
  *n = MInt32(size);
  *r = MInt32(reserved);
  return ME_OK;
}
