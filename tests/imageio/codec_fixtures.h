// Shared helpers of the codec framework tests: a component manager with the
// JPEG components registered, synthetic bitmaps, JPEG files made by this
// project's encoder through MdBitmapSaveEx, and memory streams over bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "imageio/imageio.h"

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

// A loaded bitmap's result: load into `bm` from the bytes.
inline MUInt32 Load(ZEKO_HANDLE zeko, std::vector<MUInt8>& bytes, MUInt32 type, MBITMAP* bm) {
  MStream s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
  const MUInt32 r = MdBitmapLoad(zeko, s, type, bm);
  MStreamClose(s);
  return r;
}

}  // namespace codecfix
