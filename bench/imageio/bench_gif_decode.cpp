// A 1024 x 768 256-colour GIF and its interlaced twin, written by giflib,
// loaded into a 24-bit RGB bitmap through MdBitmapLoad (the GIF component
// behind a codec handle, rows converted by its colour-convert context)
// against giflib's DGifSlurp and a palette lookup; the bare frame decoder
// with the row converter beside them. Prints the milliseconds of each and
// the ratio (goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imageio/gif_decode.h"
#include "imageio/giflib.h"
#include "imageio/mdconvert.h"

namespace {

constexpr int W = 1024, H = 768;

// The byte store behind both giflib callbacks, reached through UserData. Writing appends to the
// end, and only reading moves the position.
struct Buffer {
  std::vector<unsigned char> bytes;
  size_t at = 0;
};

int writeTo(GifFileType* g, const GifByteType* data, int n) {
  auto* b = static_cast<Buffer*>(g->UserData);
  b->bytes.insert(b->bytes.end(), data, data + n);
  // giflib compares this with the count it asked for, so returning n reports a complete write.
  return n;
}

int readFrom(GifFileType* g, GifByteType* data, int n) {
  auto* b = static_cast<Buffer*>(g->UserData);
  // The position never passes the end, so the subtraction can't wrap. Near the end the read is
  // short, and at the end it returns 0.
  size_t k = std::min(size_t(n), b->bytes.size() - b->at);
  std::memcpy(data, b->bytes.data() + b->at, k);
  b->at += k;
  return int(k);
}

// A photo-like picture: smooth gradients with texture, quantised to 256 levels.
std::vector<unsigned char> makeGif(bool interlace) {
  Buffer out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, writeTo, &err);
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  // The three channels run differently, so swapped channels would show in the comparison. Entry
  // 100 is (100, 155, 44), as 300 wraps to 44.
  for (int i = 0; i < 256; i++) map->Colors[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(i * 3)};
  EGifPutScreenDesc(g, W, H, 8, 0, map);
  EGifPutImageDesc(g, 0, 0, W, H, interlace, nullptr);
  std::vector<GifPixelType> row(W);
  // All rows are computed first because the interlaced file needs them out of order.
  std::vector<std::vector<GifPixelType>> rows(H, row);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      // The sum stays between 28 and 238, so the mask below never wraps a value and the gradients
      // stay smooth.
      double v = 128 + 60 * std::sin(x * 0.013 + y * 0.007) + 40 * std::cos(y * 0.021) + ((x * 7 + y * 3) % 11);
      rows[size_t(y)][size_t(x)] = GifPixelType(int(v) & 255);
    }
  if (interlace) {
    // GIF's four interlace passes: rows 0, 8, 16..., then 4, 12..., then 2, 6..., then the odd
    // ones. That gives 96 + 96 + 192 + 384 = 768 rows, each written once.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; p++)
      for (int y = start[p]; y < H; y += step[p]) EGifPutLine(g, rows[size_t(y)].data(), W);
  } else {
    for (int y = 0; y < H; y++) EGifPutLine(g, rows[size_t(y)].data(), W);
  }
  // Closing writes the trailer, so the bytes are complete only after this call.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out.bytes;
}

// Adapts the GIF component's create function to the signature the registration takes, with a void
// pointer for the result and an MRESULT return. The typed local avoids casting the function
// pointer, and a null out is passed on as null.
MRESULT gifCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponent* c = nullptr;
  const MUInt32 r = MDecoder_GIFCreate(zeko, out ? &c : nullptr);
  if (out) *out = c;
  return MRESULT(r);
}

void ours(std::vector<unsigned char>& file, std::vector<unsigned char>& rgb) {
  // Made on the first call and kept for the whole process. Only that call pays for it, and taking
  // the best time in millis drops it.
  static ZEKO_HANDLE zeko = [] {
    ZEKO_HANDLE z = nullptr;
    ZEKO_Create(0, &z);
    ZEKO_RegisterEx(z, MCODEC_ID_GIF_DECODER, MCODEC_CLASS_DECODER, 3, 3, gifCreate);
    return z;
  }();
  MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
  MBITMAP bm{};
  bm.pixelFormat = 0x16001777;  // R, G, B as giflib's colours
  bm.width = W;
  bm.height = H;
  bm.pitch[0] = W * 3;
  bm.plane[0] = rgb.data();
  // A failed load leaves a black picture. Every palette index drawn is at least 28 and so has some
  // red, which makes main report that the output differs.
  if (MdBitmapLoad(zeko, s, IMG_FILE_GIF, &bm) != 0) rgb.assign(rgb.size(), 0);
  MStreamClose(s);
}

void bareDecoder(std::vector<unsigned char>& file, std::vector<unsigned char>& rgb) {
  MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
  GifDecoder* d = nullptr;
  GIF_DecodeInit(s, &d);
  GifFrameInfo info{};
  GIF_DecodeGetFrameInfo(d, &info, 0);
  MUInt8 pal[1024];
  MUInt32 size = 0;
  GIF_DecodeGetColorTab(d, pal, &size);
  MDCONVERT* c = nullptr;
  MdInitConvert((25u << 16) | 1u, &c);
  MdSetPallette(c, pal, nullptr);
  std::vector<MUInt8> rows(size_t(GifRowPitch(W)) * 32);
  // Interlaced rows arrive in pass order, so they are fetched singly and each goes where its
  // reported position says. Plain files come in groups of up to 32, the room that rows has.
  const MUInt32 lines = info.interlace ? 1 : 32;
  for (MUInt32 done = 0; done < H;) {
    MUInt32 first = 0, count = 0;
    // Stopping on an empty result as well as on an error keeps the loop from running forever. The
    // rows are counted, because the position does not rise steadily in an interlaced file.
    if (GIF_DecodeScanLines(d, rows.data(), lines, &first, &count) || !count) break;
    for (MUInt32 i = 0; i < count; i++)
      MdConvertLine(rows.data() + size_t(i) * GifRowPitch(W), rgb.data() + size_t(first + i) * W * 3, W, c);
    done += count;
  }
  MdUninitConvert(c);
  GIF_DecodeUninit(d);
  MStreamClose(s);
}

void theirs(std::vector<unsigned char>& file, std::vector<unsigned char>& rgb) {
  Buffer in;
  // The reader needs its own copy with a fresh position, and that copy is part of the time
  // measured for giflib.
  in.bytes = file;
  int err = 0;
  GifFileType* g = DGifOpen(&in, readFrom, &err);
  DGifSlurp(g);
  const SavedImage& im = g->SavedImages[0];
  // An image's own palette takes precedence over the screen's. The files made here have only the
  // screen palette.
  const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
  // DGifSlurp leaves interlaced rows in picture order.
  for (int y = 0; y < H; y++) {
    const GifByteType* src = im.RasterBits + size_t(y) * W;
    unsigned char* dst = rgb.data() + size_t(y) * W * 3;
    for (int x = 0; x < W; x++) {
      const GifColorType& e = map->Colors[src[x]];
      dst[3 * x] = e.Red;
      dst[3 * x + 1] = e.Green;
      dst[3 * x + 2] = e.Blue;
    }
  }
  DGifCloseFile(g, &err);
}

// The decoder is a template argument, so each one gives a separate function that can be
// registered. The file is made before the loop, and argument 1 selects the interlaced one.
template <void (*F)(std::vector<unsigned char>&, std::vector<unsigned char>&)>
void run(benchmark::State& state) {
  std::vector<unsigned char> file = makeGif(state.range(0) != 0), rgb(size_t(W) * H * 3);
  for (auto _ : state) {
    F(file, rgb);
    benchmark::DoNotOptimize(rgb.data());
  }
}

double millis(void (*f)(std::vector<unsigned char>&, std::vector<unsigned char>&), bool interlace,
              std::vector<unsigned char>* out) {
  std::vector<unsigned char> file = makeGif(interlace);
  out->assign(size_t(W) * H * 3, 0);
  double best = 1e9;
  // The best of 15 runs counts, and the last run's picture stays in out for main to compare.
  for (int i = 0; i < 15; i++) {
    auto t0 = std::chrono::steady_clock::now();
    f(file, *out);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

BENCHMARK(run<ours>)->Name("gif_to_rgb/MdBitmapLoad")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(run<bareDecoder>)->Name("gif_to_rgb/frame_decoder")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(run<theirs>)->Name("gif_to_rgb/giflib")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // This table is measured before the library reads its flags, so a benchmark filter does not
  // affect it.
  for (bool interlace : {false, true}) {
    std::vector<unsigned char> a, b, c;
    double mine = millis(ours, interlace, &a), peer = millis(theirs, interlace, &b);
    double bare = millis(bareDecoder, interlace, &c);
    std::printf("%s 1024x768: MdBitmapLoad %.2f ms, giflib %.2f ms, ratio %.2f (goal <= 1.5)%s;"
                " frame decoder alone %.2f ms\n",
                interlace ? "interlaced" : "plain     ", mine, peer, mine / peer,
                a == b && c == b ? "" : "  OUTPUT DIFFERS", bare);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
