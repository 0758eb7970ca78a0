// Bitmap load over arbitrary bytes through the JPEG decoder component: the
// image at its own size into planes the load allocates, and at a fixed small
// size into the caller's planes (direct at 1/2 or refused). Every result must
// be one of the load's codes and the stream's position must come back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imageio/imageio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static ZEKO_HANDLE zeko = [] {
    ZEKO_HANDLE z = nullptr;
    ZEKO_Create(0, &z);
    ZEKO_RegisterEx(z, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
    return z;
  }();
  std::vector<uint8_t> bytes(data, data + size);
  uint8_t none = 0;
  MStream s = MStreamOpenFromMemoryBlock(bytes.empty() ? &none : bytes.data(), MUInt32(size));
  if (!s) return 0;
  MUInt32 dims[2] = {0, 0};
  MdUtilsGetImgInfo(s, nullptr, dims, nullptr);
  const MUInt32 start = MUInt32(size / 3);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, MInt32(start));
  auto allowed = [](MUInt32 r) {
    return r == 0 || r == 2 || r == 3 || r == 4 || r == 0x1005 || r == 0x1006 || r == 0x1008;
  };
  if (MUInt64(dims[0]) * dims[1] <= (4u << 20)) {
    MBITMAP own{};
    own.pixelFormat = 0x50000811;
    if (!allowed(MdBitmapLoad(zeko, s, 0, &own))) std::abort();
    MdBitmapFree(&own);
  }
  if (MStreamTell(s) != start) std::abort();
  // A reduced load still decodes the whole declared frame: a few bytes can
  // declare hundreds of megapixels, which only makes a slow input.
  const bool reducible = MUInt64(dims[0]) * dims[1] <= (64u << 20);
  for (MUInt32 type : {0u, 2u}) {
    if (!reducible) break;
    MBITMAP small{};
    small.pixelFormat = 0x50000811;
    small.width = dims[0] >= 2 && dims[0] <= 4096 ? MInt32(dims[0] / 2) : 32;
    small.height = dims[1] >= 2 && dims[1] <= 4096 ? MInt32(dims[1] / 2) : 24;
    if (MdBitmapAlloc(&small) != 0) break;
    if (!allowed(MdBitmapLoad(zeko, s, type, &small))) std::abort();
    MdBitmapFree(&small);
  }
  MStreamClose(s);
  return 0;
}
