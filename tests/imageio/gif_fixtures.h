// Hand-made GIF streams for the decoder tests: a byte builder for the
// header, tables, extensions and images, and two LZW code packers (roots
// only with a clear before the width would grow, and a run that fills the
// table and goes on without a clear).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/giflib.h"

namespace giftest {

using Bytes = std::vector<uint8_t>;

// Codes of `width` bits packed least significant first.
struct BitPacker {
  Bytes out;
  uint32_t acc = 0, n = 0;
  void put(uint32_t code, uint32_t width) {
    acc |= code << n;
    n += width;
    while (n >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  Bytes finish() {
    if (n) out.push_back(uint8_t(acc));
    acc = n = 0;
    return out;
  }
};

// Codes a decoder must read back as the pixels themselves: each pixel is a
// root code and a clear comes before the table would widen the codes.
inline Bytes lzwRoots(const std::vector<uint8_t>& pixels, uint32_t minSize, bool endCode = true) {
  BitPacker p;
  const uint32_t clear = 1u << minSize, width = minSize + 1;
  const uint32_t perClear = (1u << minSize) - 2;
  uint32_t since = perClear;
  for (uint8_t px : pixels) {
    if (since == perClear) {
      p.put(clear, width);
      since = 0;
    }
    p.put(px, width);
    since++;
  }
  if (endCode) p.put(clear + 1, width);
  return p.finish();
}

// Code size 8: a clear, then `count` root codes with the widths a decoder
// uses; past 3839 codes the table is full and the codes go on without a
// clear (a deferred clear).
inline Bytes lzwDeferred(const std::vector<uint8_t>& pixels) {
  BitPacker p;
  p.put(256, 9);
  uint32_t nextFree = 258, width = 9;
  bool first = true;
  for (uint8_t px : pixels) {
    p.put(px, width);
    if (!first && nextFree < 4096) {
      nextFree++;
      if (nextFree == (1u << width) && width < 12) width++;
    }
    first = false;
  }
  p.put(257, width);
  return p.finish();
}

// The pixels LZW-coded as a GIF encoder codes them, for any minimum code
// size from 1 to 8: a clear first, strings of the growing table, codes that
// widen when the n-th code after a clear brings clear + 2 + n above
// 1 << width (the reading giflib does: with size 1 the first code after a
// clear is 2 bits, the next 3), a clear when the table is full, the end code.
inline Bytes lzwEncode(const std::vector<uint8_t>& pixels, uint32_t minSize) {
  BitPacker p;
  const uint32_t clear = 1u << minSize, end = clear + 1, firstFree = clear + 2;
  std::vector<int32_t> child(4096 * 256, -1);  // (code, next pixel) -> code
  uint32_t width = minSize + 1, nextFree = firstFree, sinceClear = 0;
  auto emit = [&](uint32_t code) {
    p.put(code, width);
    if (code == clear) {
      width = minSize + 1;
      nextFree = firstFree;
      sinceClear = 0;
      std::fill(child.begin(), child.end(), -1);
      return;
    }
    ++sinceClear;
    if (firstFree + sinceClear > (1u << width) && width < 12) ++width;
  };
  emit(clear);
  if (pixels.empty()) {
    emit(end);
    return p.finish();
  }
  uint32_t prefix = pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    const uint8_t px = pixels[i];
    const int32_t next = child[size_t(prefix) * 256 + px];
    if (next >= 0) {
      prefix = uint32_t(next);
      continue;
    }
    emit(prefix);
    if (nextFree < 4095) {
      child[size_t(prefix) * 256 + px] = int32_t(nextFree++);
    } else {
      emit(clear);
    }
    prefix = px;
  }
  emit(prefix);
  emit(end);
  return p.finish();
}

inline void le16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

inline void subBlocks(Bytes& b, const Bytes& data, size_t blockSize = 255, bool terminator = true) {
  for (size_t i = 0; i < data.size(); i += blockSize) {
    size_t n = std::min(blockSize, data.size() - i);
    b.push_back(uint8_t(n));
    b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + n));
  }
  if (terminator) b.push_back(0);
}

// Colour i of a table is (i, 255 - i, i * 7).
inline void table(Bytes& b, uint32_t bits) {
  for (uint32_t i = 0; i < (1u << bits); i++) {
    b.push_back(uint8_t(i));
    b.push_back(uint8_t(255 - i));
    b.push_back(uint8_t(i * 7));
  }
}

inline Bytes header(uint32_t w, uint32_t h, uint32_t globalBits, const char* sig = "GIF89a") {
  Bytes b(sig, sig + 6);
  le16(b, w);
  le16(b, h);
  b.push_back(uint8_t(globalBits ? 0x80 | (globalBits - 1) : 0));
  b.push_back(0);
  b.push_back(0);
  if (globalBits) table(b, globalBits);
  return b;
}

inline void gce(Bytes& b, bool transparent, uint8_t index, uint32_t delay = 0, uint32_t disposal = 0) {
  Bytes x = {0x21, 0xF9, 4, uint8_t((disposal << 2) | (transparent ? 1 : 0))};
  b.insert(b.end(), x.begin(), x.end());
  le16(b, delay);
  b.push_back(index);
  b.push_back(0);
}

inline void netscape(Bytes& b, uint32_t loops) {
  const char* id = "NETSCAPE2.0";
  b.push_back(0x21);
  b.push_back(0xFF);
  b.push_back(11);
  b.insert(b.end(), id, id + 11);
  b.push_back(3);
  b.push_back(1);
  le16(b, loops);
  b.push_back(0);
}

inline void comment(Bytes& b, size_t length) {
  b.push_back(0x21);
  b.push_back(0xFE);
  Bytes text(length, 'c');
  subBlocks(b, text);
}

// An extension of a label the decoder has no use for (a future one, or a
// vendor's) whose data sub-block holds what looks like an image
// descriptor: a 4 x 4 image with a minimum code size of 2 and codes.
inline void unknownExtension(Bytes& b, uint8_t label) {
  b.push_back(0x21);
  b.push_back(label);
  const Bytes decoy = {',', 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, 2, 0x44, 0x01, 0};
  subBlocks(b, decoy);
}

struct Image {
  uint32_t left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  uint32_t localBits = 0;
  uint32_t minSize = 8;
  size_t blockSize = 255;
  std::vector<uint8_t> pixels;  // in stored order (interlaced order when interlaced)
};

inline void image(Bytes& b, const Image& im) {
  b.push_back(',');
  le16(b, im.left);
  le16(b, im.top);
  le16(b, im.width);
  le16(b, im.height);
  uint8_t packed = uint8_t((im.interlace ? 0x40 : 0) | (im.localBits ? 0x80 | (im.localBits - 1) : 0));
  b.push_back(packed);
  if (im.localBits) table(b, im.localBits);
  b.push_back(uint8_t(im.minSize));
  subBlocks(b, lzwRoots(im.pixels, im.minSize), im.blockSize);
}

// A one-frame GIF of w x h with a global table of 1 << minSize colours (at
// least 2) whose image data is lzwEncode's coding of the pixels.
inline Bytes encodedPicture(uint32_t w, uint32_t h, uint32_t minSize, const std::vector<uint8_t>& pixels) {
  Bytes b = header(w, h, minSize);
  b.push_back(',');
  le16(b, 0);
  le16(b, 0);
  le16(b, w);
  le16(b, h);
  b.push_back(0);
  b.push_back(uint8_t(minSize));
  subBlocks(b, lzwEncode(pixels, minSize));
  b.push_back(';');
  return b;
}

// Pixel (x, y) of the test pictures.
inline uint8_t pattern(uint32_t x, uint32_t y, uint32_t colours) {
  return uint8_t((x * 7 + y * 13 + (x ^ y)) % colours);
}

inline std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint32_t colours) {
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) px.push_back(pattern(x, y, colours));
  return px;
}

// A picture whose indexes vary for any number of colours, two included
// (pattern's are all 0 with two colours): runs of mixed lengths.
inline std::vector<uint8_t> mixedPicture(uint32_t w, uint32_t h, uint32_t colours) {
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) px.push_back(uint8_t((x * 3 + y * 5 + (x * y) / 7 + (x / 5) * (y / 3)) % colours));
  return px;
}

// An image of w x h at (0, 0) whose pixels are the test picture of
// 1 << minSize colours.
inline Image plainImage(uint32_t w, uint32_t h, uint32_t minSize) {
  Image im;
  im.width = w;
  im.height = h;
  im.minSize = minSize;
  im.pixels = picture(w, h, 1u << minSize);
  return im;
}

// Stored row order of an interlaced image of height h.
inline std::vector<uint32_t> interlaceOrder(uint32_t h) {
  std::vector<uint32_t> rows;
  const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int p = 0; p < 4; p++)
    for (uint32_t y = start[p]; y < h; y += step[p]) rows.push_back(y);
  return rows;
}

// A decoder over bytes kept alive with it.
struct Opened {
  Bytes bytes;
  MStream stream = nullptr;
  GifDecoder* decoder = nullptr;
  MUInt32 result = 0;
  explicit Opened(Bytes b) : bytes(std::move(b)) {
    stream = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
    result = GIF_DecodeInit(stream, &decoder);
  }
  ~Opened() {
    if (decoder) GIF_DecodeUninit(decoder);
    if (stream) MStreamClose(stream);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
};

// Every row of the current frame at scale 1.0, in picture order (row y at
// y * width); false on a failed call.
inline bool decodeFrame(GifDecoder* d, uint32_t w, uint32_t h, std::vector<uint8_t>* out,
                        uint32_t linesPerCall = 1, std::vector<uint32_t>* order = nullptr) {
  out->assign(size_t(w) * h, 0xEE);
  std::vector<uint8_t> buf(size_t(GifRowPitch(w)) * linesPerCall + 16, 0xEE);
  uint32_t done = 0;
  while (done < h) {
    MUInt32 first = 0, count = 0;
    if (GIF_DecodeScanLines(d, buf.data(), linesPerCall, &first, &count) != 0 || !count) return false;
    for (uint32_t i = 0; i < count; i++) {
      if (first + i >= h) return false;
      std::copy(buf.begin() + long(i * GifRowPitch(w)), buf.begin() + long(i * GifRowPitch(w) + w),
                out->begin() + long((first + i) * w));
      if (order) order->push_back(first + i);
    }
    done += count;
  }
  return true;
}

// Runs every frame of a stream through the decoder without judging the
// results: for prefixes of good files, which must fail cleanly.
inline void quietDecode(const uint8_t* data, size_t size) {
  Bytes copy(data, data + size);
  uint8_t none = 0;
  MStream s = MStreamOpenFromMemoryBlock(copy.empty() ? &none : copy.data(), MUInt32(copy.size()));
  if (!s) return;
  GifDecoder* d = nullptr;
  if (GIF_DecodeInit(s, &d) == 0) {
    for (int f = 0; f < 4; f++) {
      GifFrameInfo info{};
      if (GIF_DecodeGetFrameInfo(d, &info, f) != 0) break;
      uint8_t pal[1024];
      MUInt32 size = 0;
      GIF_DecodeGetColorTab(d, pal, &size);
      std::vector<uint8_t> rows(size_t(GifRowPitch(d->frameWidth)) * 8);
      for (uint32_t calls = 0; calls < info.height; calls++) {
        MUInt32 first = 0, count = 0;
        if (GIF_DecodeScanLines(d, rows.data(), 8, &first, &count) != 0 || !count) break;
      }
    }
    GIF_DecodeUninit(d);
  }
  MStreamClose(s);
}

}  // namespace giftest
