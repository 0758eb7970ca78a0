// Shared helpers of the codec framework tests: a component manager with the
// JPEG components registered, synthetic bitmaps, JPEG files made by this
// project's encoder through MdBitmapSaveEx, and memory streams over bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imageio/imageio.h"
#include "imageio/jpgsh_decode.h"

namespace codecfix {

constexpr MUInt32 kI420 = 0x50000811;
constexpr MUInt32 kI422 = 0x50000810;
constexpr MUInt32 kGrey = 0x64000000;

struct Manager {
  ZEKO_HANDLE zeko = nullptr;
  Manager() {
    ZEKO_Create(0, &zeko);
    ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
    ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
  }
  ~Manager() { ZEKO_Destroy(zeko); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
};

// The decoder component on a memory stream over the bytes.
struct Dec {
  JpgDecComponent* c = nullptr;
  MStream s = nullptr;
  MUInt32 init = 0xFFFF;
  Dec(ZEKO_HANDLE z, std::vector<MUInt8>& bytes) {
    void* o = nullptr;
    if (ZEKO_CreateComponent(z, MCODEC_ID_JPEG_DECODER, &o) != 0) return;
    c = static_cast<JpgDecComponent*>(o);
    s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
    init = c->head.table->s_Init(c, s);
  }
  ~Dec() {
    if (c) c->head.table->s_Destroy(c);
    if (s) MStreamClose(s);
  }
  template <typename T>
  MUInt32 set(MUInt32 id, const T& v) {
    return c->head.table->s_SetProp(c, id, &v, MInt32(sizeof(T)));
  }
  template <typename T>
  MUInt32 get(MUInt32 id, T* v) {
    return c->head.table->s_GetProp(c, id, v, MInt32(sizeof(T)));
  }
  // Decodes the current region into buffers laid out by 0x1504 and 0x1505.
  MUInt32 decode(std::vector<MUInt8> buf[3], MInt32 pitches[3]) {
    MInt32 sizes[3];
    get(MCODEC_PROP_BLOCK_SIZES, &sizes);
    get(MCODEC_PROP_BLOCK_PITCHES, reinterpret_cast<MInt32(*)[3]>(pitches));
    MUInt8* planes[3];
    for (int p = 0; p < 3; ++p) {
      buf[p].assign(size_t(sizes[p]), 0);
      planes[p] = buf[p].data();
    }
    MInt32 first = -1, lines = 0;
    return c->head.table->s_DecScanlines(c, planes, pitches, &first, &lines);
  }
};

// This project's bare decoder at 1/scale, whole image, planes of whole MCUs.

// A bitmap allocated by MdBitmapAlloc and freed with the object.
struct Bitmap {
  MBITMAP bm{};
  Bitmap(MUInt32 format, int w, int h) {
    bm.pixelFormat = format;
    bm.width = w;
    bm.height = h;
    MdBitmapAlloc(&bm);
  }
  ~Bitmap() { MdBitmapFree(&bm); }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
};

// A smooth pattern with some detail in every plane.
inline void Paint(MBITMAP* bm, unsigned seed) {
  MUInt32 xs = 1, ys = 1, planes = 1;
  MdUtilsFormatColorID(bm->pixelFormat, &xs, &ys, nullptr, &planes);
  for (MUInt32 p = 0; p < planes; ++p) {
    const int w = p ? int((bm->width + xs - 1) / xs) : bm->width;
    const int h = p ? int((bm->height + ys - 1) / ys) : bm->height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        bm->plane[p][y * bm->pitch[p] + x] =
            MUInt8((x * (3 + p) + y * (5 + 2 * p) + ((x * y + seed) % 23) * 2 + seed * 7) & 0xFF);
  }
}

inline std::vector<MUInt8> StreamBytes(MStream s) {
  std::vector<MUInt8> v(MStreamGetSize(s));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  if (!v.empty()) MStreamRead(s, v.data(), MInt32(v.size()));
  return v;
}

// The bitmap saved as JPEG by this project's encoder.
inline std::vector<MUInt8> Save(ZEKO_HANDLE zeko, const MBITMAP& bm, MUInt32 quality, MUInt32* result = nullptr) {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  const MUInt32 r = MdBitmapSaveEx(zeko, s, IMG_FILE_JPEG, &bm, quality, bm.pixelFormat);
  if (result) *result = r;
  std::vector<MUInt8> v = r == 0 ? StreamBytes(s) : std::vector<MUInt8>();
  MStreamClose(s);
  return v;
}

inline std::vector<MUInt8> MakeJpeg(ZEKO_HANDLE zeko, MUInt32 format, int w, int h, unsigned seed = 1,
                                    MUInt32 quality = 90) {
  Bitmap b(format, w, h);
  Paint(&b.bm, seed);
  return Save(zeko, b.bm, quality);
}

// NV21 (V U pairs) of full range: the decoder's samples unchanged.
constexpr MUInt32 kNv21 = 0x70001002;

// An NV21 bitmap of w x h over a block of its own: Y at pitch w,
// the interleaved chroma plane of ceil(h / 2) rows right behind it, then
// guard bytes 0xA5 that nothing may write.
struct GuardedNv21 {
  static constexpr size_t kGuard = 64;
  std::vector<MUInt8> block;
  MBITMAP bm{};
  size_t guardAt = 0;
  GuardedNv21(int w, int h) {
    const int pitch = (w + 1) & ~1;
    guardAt = size_t(pitch) * h + size_t(pitch) * ((h + 1) / 2);
    block.assign(guardAt + kGuard, 0x5A);
    std::memset(block.data() + guardAt, 0xA5, kGuard);
    bm.pixelFormat = kNv21;
    bm.width = w;
    bm.height = h;
    bm.pitch[0] = bm.pitch[1] = bm.pitch[2] = pitch;
    bm.plane[0] = block.data();
    bm.plane[2] = block.data() + size_t(pitch) * h;
    bm.plane[1] = bm.plane[2] + 1;
  }
  bool guardIntact() const {
    for (size_t i = guardAt; i < block.size(); ++i)
      if (block[i] != 0xA5) return false;
    return true;
  }
};

// Rows of an NV21 bitmap against rows of an I420 one: Y row `y` of the NV21
// bitmap is row `y + dy` of the I420, chroma row c is chroma row c + dc, V
// then U in each pair. Returns the first difference, or "" when all agree.
inline std::string Nv21Differs(const MBITMAP& nv21, const MBITMAP& i420, int rows, int chromaRows, int dy,
                               int dc) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < nv21.width; ++x)
      if (nv21.plane[0][y * nv21.pitch[0] + x] != i420.plane[0][(y + dy) * i420.pitch[0] + x])
        return "Y " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(nv21.plane[0][y * nv21.pitch[0] + x]) + " vs " + std::to_string(i420.plane[0][(y + dy) * i420.pitch[0] + x]);
  const MUInt8* chroma = nv21.plane[2];
  for (int c = 0; c < chromaRows; ++c)
    for (int x = 0; x < (nv21.width + 1) / 2; ++x) {
      const MUInt8* pair = chroma + c * nv21.pitch[2] + 2 * x;
      if (pair[0] != i420.plane[2][(c + dc) * i420.pitch[2] + x]) return "V " + std::to_string(x) + "," + std::to_string(c);
      if (pair[1] != i420.plane[1][(c + dc) * i420.pitch[1] + x]) return "U " + std::to_string(x) + "," + std::to_string(c);
    }
  return "";
}

// A path for a test's scratch file: under the build folder when the test
// runs from CTest, else in the test temporary folder.
inline std::string ScratchPath(const std::string& name) {
  const char* bin = std::getenv("ZK_BINARY_DIR");
  return (bin ? std::string(bin) + "/" : ::testing::TempDir()) + name;
}

inline void WriteFile(const std::string& path, const std::vector<MUInt8>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::vector<MUInt8> ReadFile(const std::string& path) {
  std::vector<MUInt8> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  MUInt8 piece[4096];
  for (size_t n; (n = std::fread(piece, 1, sizeof(piece), f)) > 0;) v.insert(v.end(), piece, piece + n);
  std::fclose(f);
  return v;
}

// A loaded bitmap's result: load into `bm` from the bytes.
inline MUInt32 Load(ZEKO_HANDLE zeko, std::vector<MUInt8>& bytes, MUInt32 type, MBITMAP* bm) {
  MStream s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
  const MUInt32 r = MdBitmapLoad(zeko, s, type, bm);
  MStreamClose(s);
  return r;
}

}  // namespace codecfix
