// A group burst for the front end's composition tests: three still persons
// (the astronaut's face on a textured base) in five 1280 x 960 frames cut at
// the engine tests' known shifts, as I420 planes and as binary PPM files.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include "../engine/burst_faces.h"
#include "imageio/mdutils.h"

namespace burstfiles {

constexpr int kW = burst::kW, kH = burst::kH;
inline const std::vector<burst::Person> kGroup = {
    {200, 300, 0, 0, 4}, {600, 300, 0, 0, 4}, {1000, 500, 0, 0, 4}};

// Frame k of the group as an I420 bitmap over the fixture's planes.
inline MBITMAP bitmapOf(ORTL_OFFSCREEN* f) {
  MBITMAP b{};
  b.pixelFormat = 0x50000811;
  b.width = f->width;
  b.height = f->height;
  for (int p = 0; p < 3; ++p) {
    b.pitch[p] = f->pitch[p];
    b.plane[p] = f->planes[p];
  }
  return b;
}

inline unsigned char clamp8(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<unsigned char>(v + 0.5); }

// BT.601 full range, as the JPEG codecs convert.
inline void writePpm(const ORTL_OFFSCREEN* f, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << f->width << " " << f->height << "\n255\n";
  std::vector<unsigned char> row(3 * static_cast<size_t>(f->width));
  for (int y = 0; y < f->height; ++y) {
    for (int x = 0; x < f->width; ++x) {
      const double Y = f->planes[0][y * f->pitch[0] + x];
      const double U = f->planes[1][(y / 2) * f->pitch[1] + x / 2] - 128.0;
      const double V = f->planes[2][(y / 2) * f->pitch[2] + x / 2] - 128.0;
      row[3 * x] = clamp8(Y + 1.402 * V);
      row[3 * x + 1] = clamp8(Y - 0.344136 * U - 0.714136 * V);
      row[3 * x + 2] = clamp8(Y + 1.772 * U);
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
}

}  // namespace burstfiles
