// The GIF frame decoder against giflib (DGifOpen over memory, DGifSlurp),
// frame by frame at the level both hand out: the frame's geometry, the
// interlace and local-table flags, the graphic-control fields, the palette,
// and the 8-bit indexes of the frame's rectangle in display order (ours
// delivers interlaced rows one by one with their row number, giflib's
// DGifSlurp de-interlaces). Frames are decoded in order, in strips of a
// few rows, and frame 0 once more after the last one (the rewind); then
// through the GIF component, whose rows are clipped to the screen. Any
// other difference aborts with what differed.
//
// Allowed differences, each filtered below where it arises:
//  - giflib checks "GIF" and takes any version; ours takes GIF87a and
//    GIF89a only (upper or lower case).
//  - ours puts a frame whose left (top) edge lies beyond the screen's width
//    (height) at 0; giflib hands the descriptor's numbers out as they are.
//  - ours refuses a frame of width or height 0 (not found) and a minimum
//    code size outside 1 to 8.
//  - giflib makes pixels of a code past the next free table entry and of a
//    string code right after a clear; ours refuses them as corrupt. The
//    strict walk in strict_gif.h tells these images apart, and ours must
//    then refuse them.
//  - giflib reads one byte too many after an extension whose first
//    sub-block is its terminator and goes on out of step; such files are
//    left out.
//  - a frame without a local table in a file without a global one has no
//    palette in ours (an error); giflib has no colour map for it either.
#include <gif_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/imageio/strict_gif.h"
#include "imageio/gif_decode.h"
#include "imageio/giflib.h"

namespace {

[[noreturn]] void fail(const char* what, int frame, long a, long b) {
  std::fprintf(stderr, "fuzz_gif_peer: frame %d: %s (ours %ld, giflib %ld)\n", frame, what, a, b);
  std::abort();
}

void expect(bool ok, const char* what, int frame, long ours, long peer) {
  if (!ok) fail(what, frame, ours, peer);
}

struct Source {
  const uint8_t* data;
  size_t size, at;
};

int readFrom(GifFileType* g, GifByteType* out, int n) {
  auto* s = static_cast<Source*>(g->UserData);
  size_t k = s->size - s->at;
  if (size_t(n) < k) k = size_t(n);
  std::memcpy(out, s->data + s->at, k);
  s->at += k;
  return int(k);
}

bool ourSignature(const uint8_t* p) {
  auto up = [](uint8_t c) { return uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c); };
  return up(p[0]) == 'G' && up(p[1]) == 'I' && up(p[2]) == 'F' && p[3] == '8' &&
         (p[4] == '7' || p[4] == '9') && up(p[5]) == 'A';
}

struct Control {
  uint32_t delay = 0, disposal = 0, transparent = 0, index = 0;
};

// The last graphic-control block of at least 4 bytes before the image wins,
// as ours reads them one after another.
Control controlOf(const SavedImage& im) {
  Control c;
  for (int i = 0; i < im.ExtensionBlockCount; i++) {
    const ExtensionBlock& e = im.ExtensionBlocks[i];
    if (e.Function != GRAPHICS_EXT_FUNC_CODE || e.ByteCount < 4) continue;
    c.transparent = e.Bytes[0] & 1u;
    c.disposal = (e.Bytes[0] >> 2) & 7u;
    c.delay = uint32_t(e.Bytes[1] | (e.Bytes[2] << 8));
    c.index = e.Bytes[3];
  }
  return c;
}

// Decodes frame `f` with ours and compares it with giflib's; a frame whose
// data ours refuses must be one the strict walk found lenient or out of range.
void compareFrame(GifDecoder* d, const GifFileType* g, const strictgif::Image& strict, int f,
                  uint32_t strip) {
  const SavedImage& im = g->SavedImages[f];
  const GifImageDesc& desc = im.ImageDesc;
  GifFrameInfo info{};
  const MUInt32 rc = GIF_DecodeGetFrameInfo(d, &info, f);
  if (desc.Width == 0 || desc.Height == 0) {
    expect(rc != 0, "an empty frame is found", f, long(rc), 0);
    return;
  }
  expect(rc == 0, "frame not found", f, long(rc), 0);
  const long sw = g->SWidth, sh = g->SHeight;
  expect(info.left == (desc.Left > sw ? 0 : desc.Left), "left", f, info.left, desc.Left);
  expect(info.top == (desc.Top > sh ? 0 : desc.Top), "top", f, info.top, desc.Top);
  expect(info.width == desc.Width, "width", f, info.width, desc.Width);
  expect(info.height == desc.Height, "height", f, info.height, desc.Height);
  expect(!!info.interlace == desc.Interlace, "interlace", f, long(info.interlace), desc.Interlace);
  expect(!!info.localTableFlag == (desc.ColorMap != nullptr), "local table", f, long(info.localTableFlag),
         desc.ColorMap != nullptr);
  if (desc.ColorMap)
    expect(info.localTableBits == desc.ColorMap->BitsPerPixel, "local table bits", f, info.localTableBits,
           desc.ColorMap->BitsPerPixel);
  const Control c = controlOf(im);
  expect(info.transparent == c.transparent, "transparency", f, long(info.transparent), long(c.transparent));
  expect(info.transIndex == c.index, "transparent index", f, info.transIndex, long(c.index));
  expect(info.delay == c.delay, "delay", f, info.delay, long(c.delay));
  expect(info.disposal == c.disposal, "disposal", f, long(info.disposal), long(c.disposal));

  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : g->SColorMap;
  MUInt32 bytes = 0;
  const MUInt32 sized = GIF_DecodeGetColorTab(d, nullptr, &bytes);
  expect((sized == 0) == (map != nullptr), "palette present", f, long(sized), map != nullptr);
  if (map) {
    expect(bytes == MUInt32(map->ColorCount) * 4, "palette bytes", f, long(bytes), map->ColorCount * 4L);
    std::vector<MUInt8> pal(bytes);
    expect(GIF_DecodeGetColorTab(d, pal.data(), &bytes) == 0, "palette read", f, 1, 0);
    for (int i = 0; i < map->ColorCount; i++) {
      const GifColorType& e = map->Colors[i];
      const MUInt8* o = pal.data() + 4 * i;
      expect(o[0] == e.Blue && o[1] == e.Green && o[2] == e.Red, "palette entry", f, i, i);
    }
  }

  const uint32_t w = desc.Width, h = desc.Height, pitch = GifRowPitch(w);
  std::vector<MUInt8> rows(size_t(pitch) * strip), picture(size_t(w) * h, 0xAA);
  std::vector<uint8_t> seen(h, 0);
  uint32_t done = 0;
  bool refused = false;
  while (done < h) {
    MUInt32 first = 0, count = 0;
    if (GIF_DecodeScanLines(d, rows.data(), strip, &first, &count) != 0) {
      refused = true;
      break;
    }
    expect(count >= 1 && count <= strip && first + count <= h, "row strip", f, long(first), long(count));
    for (uint32_t i = 0; i < count; i++) {
      expect(!seen[first + i], "row delivered twice", f, long(first + i), 0);
      seen[first + i] = 1;
      std::memcpy(picture.data() + size_t(first + i) * w, rows.data() + size_t(i) * pitch, w);
    }
    done += count;
  }
  if (strict.data == strictgif::Data::BadCodeSize) {
    expect(refused, "a code size outside 1 to 8 is decoded", f, long(strict.codeSize), long(strict.codeSize));
    return;
  }
  if (strict.data == strictgif::Data::Lenient) {
    expect(refused, "a code past the table (or a string after a clear) is decoded", f, 0, 0);
    return;
  }
  expect(!refused, "a valid frame is refused at a row", f, long(done), long(h));
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      const uint8_t a = picture[size_t(y) * w + x], b = im.RasterBits[size_t(y) * w + x];
      if (a != b) {
        std::fprintf(stderr, "fuzz_gif_peer: frame %d pixel (%u, %u)\n", f, x, y);
        fail("index", f, a, b);
      }
    }
}

// The same frames through the GIF component at the screen's size: the
// record, the transparency property, the palette's size and the rows as the
// component hands them out, clipped to the screen's width, and the image
// count it reports.
void compareComponent(const std::vector<uint8_t>& bytes, const GifFileType* g,
                      const strictgif::Walk& walk) {
  static ZEKO_HANDLE zeko = [] {
    ZEKO_HANDLE z = nullptr;
    ZEKO_Create(0, &z);
    return z;
  }();
  if (!zeko || g->SWidth == 0 || g->SHeight == 0) return;
  std::vector<uint8_t> copy = bytes;
  MStream s = MStreamOpenFromMemoryBlock(copy.data(), MUInt32(copy.size()));
  MCodecComponent* c = nullptr;
  if (!s || MDecoder_GIFCreate(zeko, &c) != 0) std::abort();
  MCodecComponentTable* t = c->table;
  const MUInt32 opened = t->s_Init(c, s);
  expect(opened == 0, "component open", -1, long(opened), 0);
  MUInt32 size[2] = {MUInt32(g->SWidth), MUInt32(g->SHeight)};
  t->s_SetProp(c, 0x1007, size, 8);
  MUInt32 out[2] = {0, 0};
  t->s_GetProp(c, 0x1007, out, 8);
  expect(out[0] == MUInt32(g->SWidth) && out[1] == MUInt32(g->SHeight), "component size", -1, long(out[0]),
         g->SWidth);
  MUInt32 count = 0;
  t->s_GetProp(c, 0x1306, &count, 4);
  expect(count == MUInt32(g->ImageCount), "component image count", -1, long(count), g->ImageCount);
  std::vector<MUInt8> row(size_t(out[0] + 3) / 4 * 4 + 4);
  for (MUInt32 f = 0; f < MUInt32(g->ImageCount); f++) {
    const SavedImage& im = g->SavedImages[f];
    const GifImageDesc& desc = im.ImageDesc;
    t->s_SetProp(c, 0x1301, &f, 4);
    GifFrameInfo info{};
    const MUInt32 rc = t->s_GetProp(c, 0x1305, &info, 32);
    if (desc.Width == 0 || desc.Height == 0) {
      expect(rc != 0, "component: an empty frame is found", int(f), long(rc), 0);
      continue;
    }
    expect(rc == 0 && info.width == desc.Width && info.height == desc.Height, "component frame", int(f),
           long(info.width), desc.Width);
    MUInt32 transparent = 9;
    t->s_GetProp(c, 0x100E, &transparent, 4);
    expect(transparent == controlOf(im).transparent, "component transparency", int(f), long(transparent),
           long(controlOf(im).transparent));
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : g->SColorMap;
    MUInt32 bytesOut = 0;
    const MUInt32 sized = t->s_GetProp(c, 0x1000, &bytesOut, 4);
    expect((sized == 0) == (map != nullptr) && (!map || bytesOut == MUInt32(map->ColorCount) * 4),
           "component palette", int(f), long(bytesOut), map ? map->ColorCount * 4L : 0);
    const MUInt32 left = info.left < out[0] ? info.left : out[0];
    const MUInt32 span = MUInt32(desc.Width) < out[0] - left ? MUInt32(desc.Width) : out[0] - left;
    std::vector<uint8_t> seen(desc.Height, 0);
    bool refused = false;
    for (int calls = 0; calls < desc.Height; calls++) {
      MUInt8* planes[3] = {row.data(), nullptr, nullptr};
      MInt32 pitches[3] = {MInt32(row.size()), 0, 0}, first = 0, lines = 1;
      std::memset(row.data(), 0xAA, row.size());
      if (t->s_DecScanlines(c, planes, pitches, &first, &lines) != 0) {
        refused = true;
        break;
      }
      expect(lines == 1 && first >= 0 && first < desc.Height && !seen[size_t(first)], "component row", int(f),
             long(first), long(lines));
      seen[size_t(first)] = 1;
      if (walk.images[f].data != strictgif::Data::Valid) continue;
      const uint8_t* want = im.RasterBits + size_t(first) * MUInt32(desc.Width);
      for (MUInt32 x = 0; x < span; x++)
        if (row[x] != want[x]) {
          std::fprintf(stderr, "fuzz_gif_peer: component frame %u pixel (%u, %d)\n", f, x, first);
          fail("component index", int(f), row[x], want[x]);
        }
    }
    expect(refused == (walk.images[f].data != strictgif::Data::Valid), "component refusal", int(f), refused,
           walk.images[f].data != strictgif::Data::Valid);
  }
  t->s_Destroy(c);
  MStreamClose(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13 || size > (1u << 20)) return 0;
  const strictgif::Walk walk = strictgif::walk(data, size);
  // giflib loses its place after an extension without data sub-blocks; such
  // a file says nothing of ours.
  if (!walk.wellFormed || walk.emptyExtension) return 0;
  // A hostile declared size costs no more than a real picture would.
  uint64_t total = 0;
  for (const strictgif::Image& im : walk.images) {
    const uint64_t area = uint64_t(im.width) * im.height;
    if (area > (1u << 22)) return 0;
    total += area;
  }
  if (total > (1u << 24)) return 0;

  Source src{data, size, 0};
  int err = 0;
  GifFileType* g = DGifOpen(&src, readFrom, &err);
  if (!g) return 0;
  if (DGifSlurp(g) != GIF_OK || !ourSignature(data)) {
    DGifCloseFile(g, &err);
    return 0;
  }
  if (size_t(g->ImageCount) != walk.images.size()) fail("image count", -1, long(walk.images.size()), g->ImageCount);

  std::vector<uint8_t> copy(data, data + size);
  MStream s = MStreamOpenFromMemoryBlock(copy.data(), MUInt32(copy.size()));
  if (!s) std::abort();
  GifDecoder* d = nullptr;
  const MUInt32 rc = GIF_DecodeInit(s, &d);
  expect(rc == 0, "open", -1, long(rc), 0);
  // The size is taken first, as the component does (the full size: scale
  // 1); its walk to frame 0 is one the frame reads below must not mind. An
  // empty screen refuses it and leaves the scale at 1.
  MUInt32 w = 0, h = 0;
  GIF_DecodeSetDimension(d, &w, &h);
  const uint32_t strip = 1 + uint32_t(size % 5);
  for (int f = 0; f < g->ImageCount; f++) compareFrame(d, g, walk.images[size_t(f)], f, strip);
  GifFrameInfo past{};
  expect(GIF_DecodeGetFrameInfo(d, &past, g->ImageCount) != 0, "a frame past the last is found", g->ImageCount, 0, 0);
  if (g->ImageCount > 0) compareFrame(d, g, walk.images[0], 0, 1);
  GIF_DecodeUninit(d);
  MStreamClose(s);
  compareComponent(copy, g, walk);
  DGifCloseFile(g, &err);
  return 0;
}
