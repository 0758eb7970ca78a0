// Reads the real-photo fixtures that tests/smileblink/make_photo_fixtures.py
// writes: an I420 frame and its real faces (inclusive boxes, orientation).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

// Holds one decoded fixture and an image header over it. The plane pointers in img point into
// planes, so a copied fixture's img still refers to the original's buffer, and changing planes can
// leave them dangling.
struct PhotoFixture {
  MInt32 width = 0, height = 0;
  std::vector<__tag_rect> faces;
  std::vector<MInt32> orient;
  std::vector<MUInt8> planes;  // Y, then U, then V
  ORTL_OFFSCREEN img{};

  // Meant for a fresh object, since faces and orient are appended to. After a false return the
  // fields may be partly filled.
  bool read(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<MUInt8> bytes;
    MUInt8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    auto word = [&](size_t i) {
      MInt32 v;
      std::memcpy(&v, bytes.data() + 4 * i, 4);
      return v;
    };
    // The length test comes first, as word reads without a bounds check.
    if (bytes.size() < 16 || std::memcmp(bytes.data(), "ZKI4", 4) != 0) return false;
    width = word(1);
    height = word(2);
    const MInt32 count = word(3);
    if (width < 1 || height < 1 || count < 0 || count > 50) return false;
    const size_t head = 16 + 20 * size_t(count);
    // Odd sizes round up. A 5 x 3 image with one face has 36 head bytes, 15 for Y and 2 x 3 x 2
    // for U and V: 63 in all, and any other file size is refused.
    const size_t cw = size_t(width + 1) / 2, ch = size_t(height + 1) / 2;
    const size_t body = size_t(width) * size_t(height) + 2 * cw * ch;
    if (bytes.size() != head + body) return false;
    for (MInt32 i = 0; i < count; i++) {
      faces.push_back({word(4 + 5 * i), word(5 + 5 * i), word(6 + 5 * i), word(7 + 5 * i)});
      orient.push_back(word(8 + 5 * i));
    }
    planes.assign(bytes.begin() + MInt64(head), bytes.end());
    img.format = 0x601;
    img.width = width;
    img.height = height;
    img.planes[0] = planes.data();
    img.planes[1] = planes.data() + size_t(width) * size_t(height);
    img.planes[2] = img.planes[1] + cw * ch;
    img.pitch[0] = width;
    img.pitch[1] = img.pitch[2] = MInt32(cw);
    return true;
  }
};
