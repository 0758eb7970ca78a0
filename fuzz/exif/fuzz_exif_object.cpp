// The MExif object and the stream operations over arbitrary bytes: the
// bytes as a source stream (init, lock, insertion into a fixed JPEG), as a
// stream that a fixed block is put into, as a block put into a fixed JPEG,
// as a header of FPXR blob chunks, and as a stream with an extended
// trailer. Nothing may crash, overrun or hang; what is inserted must parse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exif/exif.h"

namespace {

using Bytes = std::vector<MUInt8>;

void put(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(MUInt8(x));
}

// SOI, a JFIF APP0, DQT, SOF0 of 16 x 8, SOS stub, EOI.
Bytes fixedJpeg() {
  Bytes j;
  put(j, {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  put(j, {0xFF, 0xDB, 0, 67, 0});
  for (int i = 0; i < 64; ++i) j.push_back(1);
  put(j, {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 16, 1, 1, 0x11, 0});
  put(j, {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0xD9});
  return j;
}

MStream streamOf(const Bytes& b) {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (s && !b.empty()) MStreamWrite(s, b.data(), MInt32(b.size()));
  return s;
}

Bytes contents(MStream s) {
  Bytes b(MStreamGetSize(s));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  if (!b.empty()) MStreamRead(s, b.data(), MInt32(b.size()));
  return b;
}

// The header of a stream we inserted into must walk cleanly to its DQT.
void checkHeader(const Bytes& j) {
  size_t i = 2;
  while (i + 4 <= j.size()) {
    if (j[i] != 0xFF) break;
    if (j[i + 1] == 0xFF) {
      ++i;
      continue;
    }
    if (j[i + 1] == 0xDB) return;
    i += 2 + ((size_t(j[i + 2]) << 8) | j[i + 3]);
  }
  std::fprintf(stderr, "the header no longer reaches its DQT\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const Bytes in(data, data + size);
  const Bytes fixed = fixedJpeg();

  // The bytes as the reference frame.
  MExifHandle h = nullptr;
  if (MExif_Create(0, &h) != ME_OK) return 0;
  MStream src = streamOf(in);
  if (src) {
    MExif_InitFromStream(h, src);
    MUInt32 wh[2];
    MInt32 n = 8;
    MExif_GetFieldData(h, ME_PSEUDO_THUMB_SIZE, wh, &n);
    n = 0;
    if (MExif_GetFieldData(h, ME_PSEUDO_THUMB, nullptr, &n) == ME_OK && n > 0) {
      Bytes t(static_cast<size_t>(n));
      MExif_GetFieldData(h, ME_PSEUDO_THUMB, t.data(), &n);
      MExif_SetFieldData(h, ME_PSEUDO_THUMB, t.data(), n);
    }
    MExif_DeleteFieldData(h, 33434);
    const MUInt16 scene = 2;
    MExif_SetFieldData(h, 41990, &scene, 2);
    MUInt8* block = nullptr;
    MInt32 len = 0;
    if (MExif_LockExifData(h, &block, &len) == ME_OK && block) {
      MStream out = streamOf(fixed);
      if (out && MExif_AddExifToJpegFile(out, block, len) == ME_OK) checkHeader(contents(out));
      MStreamClose(out);
      // The same block again: the caller's bytes were left as they were.
      MStream twice = streamOf(fixed);
      if (twice && MExif_AddExifToJpegFile(twice, block, len) == ME_OK) checkHeader(contents(twice));
      MStreamClose(twice);
    }
    MExif_UnLockExifData(h);
    MExif_InitExtExifFromStream(h, src);
    MExif_LockExtExifData(h, &block, &len);
    MExif_UnLockExtExifData(h);
    MStreamClose(src);
  }
  MExif_Destroy(h);

  // The bytes as a stream that a fixed block goes into, plain and reserved.
  static const MUInt8 kBlock[] = {0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  for (int reserved = 0; reserved < 2; ++reserved) {
    MStream s = streamOf(in);
    if (!s) continue;
    Bytes b(kBlock, kBlock + sizeof(kBlock));
    if (reserved) MExif_AddExifToReservedSpaceInJpegFile(s, b.data(), MInt32(b.size()));
    else MExif_AddExifToJpegFile(s, b.data(), MInt32(b.size()));
    MStreamClose(s);
  }

  // The bytes as a block put into a fixed JPEG.
  if (!in.empty() && in.size() < 200000) {
    MStream s = streamOf(fixed);
    Bytes b = in;
    if (s) MeAddExifToJpegFile(s, b.data(), MInt32(b.size()));
    MStreamClose(s);
  }

  // Header calls on the bytes.
  if (MStream s = streamOf(in)) {
    MUInt8* copy = nullptr;
    MInt32 n = 0;
    if (MeGetExifData(s, &copy, &n) == ME_OK && copy) {
      static const MUInt8 kThumb[300] = {0xFF, 0xD8};
      MeReplaceThumbnailInExif(&copy, &n, kThumb, sizeof(kThumb));
      MeFreeExifData(copy);
    }
    MUInt8* thumb = nullptr;
    if (MeGetThumbnailData(s, &thumb, &n) == ME_OK) MeFreeThumbnailData(thumb);
    ExtExifRecord* r = nullptr;
    if (MeGetExtExifInfo(s, &r) == ME_OK && r) {
      MUInt8* block = nullptr;
      if (MeMakeExtExifData(r, &block, &n) == ME_OK) {
        MeAddExtExifToJpegFile(s, block, n);
        MeFreeExifData(block);
      }
      MeFreeExtExifInfo(r);
    }
    MStreamClose(s);
  }
  for (MUInt32 type = 0; type < 4 && size > 2; ++type) {
    MUInt8* blob = nullptr;
    MInt32 n = 0, r = 0;
    if (MeReadExifApp2(in.data() + 2, MInt32(size - 2), type, &blob, &n, &r) == ME_OK) MeFreeExifData(blob);
  }
  return 0;
}
