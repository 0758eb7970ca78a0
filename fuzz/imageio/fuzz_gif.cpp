// GIF decoding over arbitrary bytes: every frame of the stream through the
// frame decoder at full size and at a scale the first byte picks, rows in
// strips, palettes, the stream walkers and frame moves backwards; then the
// GIF component with its rows converted to RGB565 on a bounded canvas; then
// the bitmap loads into RGB565 (plain and over a picture) and the
// information calls through the codec framework.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "imageio/gif_decode.h"
#include "imageio/mdutils_file.h"
#include "imageio/giflib.h"
#include "imageio/mdconvert.h"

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

// The load path in small: the component sized to at most 256 x 256, each
// frame's rows converted to RGB565 at their place on the canvas.
void throughComponent(const std::vector<uint8_t>& bytes, ZEKO_HANDLE zeko) {
  std::vector<uint8_t> copy = bytes;
  MStream s = MStreamOpenFromMemoryBlock(copy.data(), MUInt32(copy.size()));
  MCodecComponent* c = nullptr;
  if (!s || MDecoder_GIFCreate(zeko, &c) != 0) {
    if (s) MStreamClose(s);
    return;
  }
  MCodecComponentTable* t = c->table;
  if (t->s_Init(c, s) == 0) {
    MUInt32 size[2] = {256, 256}, kept[2] = {0, 0};
    // Without a frame 0 no size is taken and the screen's stays.
    const MUInt32 sized = t->s_SetProp(c, 0x1007, size, 8);
    t->s_GetProp(c, 0x1007, kept, 8);
    if (sized == 0 && (kept[0] > 256 || kept[1] > 256 || kept[0] != size[0] || kept[1] != size[1])) std::abort();
    if (sized != 0) {
      t->s_Destroy(c);
      MStreamClose(s);
      return;
    }
    std::vector<uint8_t> canvas(size_t(size[0]) * size[1] * 2), row((size[0] + 3) / 4 * 4 + 4);
    MDCONVERT* conv = nullptr;
    MdInitConvert((25u << 16) | 5u, &conv);
    MUInt32 count = 0;
    t->s_GetProp(c, 0x1306, &count, 4);
    for (MUInt32 f = 0; f < 4; f++) {
      t->s_SetProp(c, 0x1301, &f, 4);
      GifFrameInfo info{};
      if (t->s_GetProp(c, 0x1305, &info, 32) != 0) break;
      uint8_t pal[1024] = {};
      MUInt32 bytesOut = 0;
      if (t->s_GetProp(c, 0x1000, &bytesOut, 4) == 0 && t->s_GetProp(c, 0x1001, pal, 1024) == 0)
        MdSetPallette(conv, pal, nullptr);
      for (MUInt32 calls = 0; calls < info.height; calls++) {
        MUInt8* planes[3] = {row.data(), nullptr, nullptr};
        MInt32 pitches[3] = {MInt32(row.size()), 0, 0}, first = 0, lines = 1;
        if (t->s_DecScanlines(c, planes, pitches, &first, &lines) != 0 || lines != 1) break;
        MUInt32 y = MUInt32(first) + info.top;
        if (y >= size[1] || info.left >= size[0]) continue;
        MInt32 w = MInt32(std::min<MUInt32>(info.width, size[0] - info.left));
        MdConvertLine(row.data(), canvas.data() + (size_t(y) * size[0] + info.left) * 2, w, conv);
      }
    }
    MdUninitConvert(conv);
  }
  t->s_Destroy(c);
  MStreamClose(s);
}

MRESULT gifCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponent* c = nullptr;
  const MUInt32 r = MDecoder_GIFCreate(zeko, out ? &c : nullptr);
  if (out) *out = c;
  return MRESULT(r);
}

bool loadCode(MUInt32 r) {
  return r == 0 || r == 2 || r == 3 || r == 4 || r == 0x1005 || r == 0x1006 || r == 0x1008;
}

// MdBitmapLoad into RGB565 at the screen's size (bounded) or a fixed size,
// the transparency load over that picture, and the information calls; every
// result one of the calls' codes and the stream's position kept.
void throughLoad(const std::vector<uint8_t>& bytes, ZEKO_HANDLE zeko) {
  std::vector<uint8_t> copy = bytes;
  MStream s = MStreamOpenFromMemoryBlock(copy.data(), MUInt32(copy.size()));
  if (!s) return;
  MUInt32 dims[2] = {0, 0};
  MdUtilsGetImgInfo(s, nullptr, dims, nullptr);
  // As above, a hostile declared frame size costs no more than a real
  // picture: frames of more than 2^22 pixels are left to the decoder runs.
  GifDecoder* d = nullptr;
  if (GIF_DecodeInit(s, &d) == 0) {
    GifFrameInfo first{};
    const bool big = GIF_DecodeGetFrameInfo(d, &first, 0) == 0 &&
                     uint64_t(first.width) * first.height > (1u << 22);
    GIF_DecodeUninit(d);
    if (big) {
      MStreamClose(s);
      return;
    }
  }
  const MUInt32 start = MUInt32(copy.size() / 2);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, MInt32(start));
  MBITMAP bm{};
  bm.pixelFormat = 0x15000454;
  if (uint64_t(dims[0]) * dims[1] > (1u << 20)) {
    bm.width = 128;
    bm.height = 96;
  }
  if (!loadCode(MdBitmapLoad(zeko, s, 0, &bm))) std::abort();
  if (!bm.plane[0]) {
    bm = MBITMAP{};
    bm.pixelFormat = 0x15000454;
    bm.width = 64;
    bm.height = 48;
    if (MdBitmapAlloc(&bm) != 0) std::abort();
  }
  if (!loadCode(MdBitmapLoadWithTransColor(zeko, s, IMG_FILE_GIF, &bm))) std::abort();
  MdBitmapFree(&bm);
  MdImgFileInfo info{};
  const MUInt32 r = MdGetImgFileInfo(zeko, s, &info);
  if (r != 0 && r != 2 && r != 3 && r != 4 && r != 0x1005 && r != 0x1006) std::abort();
  MUInt32 transparent = 0;
  MdUtilsImgIsTransparent(zeko, s, &transparent);
  if (transparent > 1) std::abort();
  if (MStreamTell(s) != start) std::abort();
  MStreamClose(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const uint8_t pick = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  decodeAll(bytes, 0, 0, 1 + (pick & 15));
  decodeAll(bytes, 1 + (pick >> 4) * 7, 1 + (pick >> 4) * 5, 1);
  static ZEKO_HANDLE zeko = [] {
    ZEKO_HANDLE z = nullptr;
    ZEKO_Create(0, &z);
    return z;
  }();
  if (zeko) throughComponent(bytes, zeko);
  static ZEKO_HANDLE registered = [] {
    ZEKO_HANDLE z = nullptr;
    ZEKO_Create(0, &z);
    if (z) ZEKO_RegisterEx(z, MCODEC_ID_GIF_DECODER, MCODEC_CLASS_DECODER, 3, 3, gifCreate);
    return z;
  }();
  if (registered) throughLoad(bytes, registered);
  return 0;
}
