// GIF decoding over arbitrary bytes: every frame of the stream through the
// frame decoder at full size and at a scale the first byte picks, rows in
// strips, palettes, the stream walkers and frame moves backwards.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imageio/giflib.h"

namespace {

void decodeAll(const std::vector<uint8_t>& bytes, uint32_t wantW, uint32_t wantH, uint32_t lines) {
  std::vector<uint8_t> copy = bytes;
  MStream s = MStreamOpenFromMemoryBlock(copy.data(), MUInt32(copy.size()));
  if (!s) return;
  GifDecoder* d = nullptr;
  if (GIF_DecodeInit(s, &d) == 0) {
    GIF_DecodeSetDimension(d, &wantW, &wantH);
    std::vector<uint8_t> rows;
    for (int f = 0; f < 6; f++) {
      GifFrameInfo info{};
      if (GIF_DecodeGetFrameInfo(d, &info, f) != 0) continue;
      uint8_t pal[1024];
      MUInt32 size = 0;
      GIF_DecodeGetColorTab(d, pal, &size);
      if (size > sizeof pal) std::abort();
      // Sizes are capped so that a hostile declared size costs no more than
      // a real picture would.
      if (uint64_t(d->frameWidth) * d->frameHeight > (1u << 22)) continue;
      rows.assign(size_t(GifRowPitch(d->frameWidth)) * lines, 0);
      for (uint32_t calls = 0; calls < d->frameHeight; calls++) {
        MUInt32 first = 0, count = 0;
        if (GIF_DecodeScanLines(d, rows.data(), lines, &first, &count) != 0 || !count) break;
        if (count > lines) std::abort();
      }
    }
    GifFrameInfo info{};
    GIF_DecodeGetFrameInfo(d, &info, 0);
    GIF_DecodeUninit(d);
  }
  MUInt32 info[3], count, w, h, bits;
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  GIF_GetGifInfo(s, info);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  GIF_GetFrameCount(s, &count);
  GIF_GetInfoFromFile(s, &w, &h, &bits);
  MStreamClose(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const uint8_t pick = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  decodeAll(bytes, 0, 0, 1 + (pick & 15));
  decodeAll(bytes, 1 + (pick >> 4) * 7, 1 + (pick >> 4) * 5, 1);
  return 0;
}
