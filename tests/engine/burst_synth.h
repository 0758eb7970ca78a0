// Synthetic bursts for the registration tests: a textured base (noise
// blurred by a Gaussian, contrast stretched) and frames cut from it at
// known shifts. A frame cut at (pad + sx, pad + sy) holds at (x, y) what the
// reference (cut at (pad, pad)) holds at (x + sx, y + sy), so the offset
// that maps frame positions onto the reference is (sx, sy).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace synth {

struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

inline Plane TexturedBase(int w, int h, double sigma, uint32_t seed) {
  std::vector<float> a(size_t(w) * h), b(size_t(w) * h);
  uint32_t s = seed;
  for (auto& v : a) {
    s = s * 1664525u + 1013904223u;
    v = float((s >> 24) & 0xFF);
  }
  const int r = int(std::ceil(3 * sigma));
  std::vector<float> k(2 * r + 1);
  float sum = 0;
  for (int i = -r; i <= r; ++i) sum += (k[i + r] = float(std::exp(-i * i / (2 * sigma * sigma))));
  for (auto& v : k) v /= sum;
  auto clampi = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -r; i <= r; ++i) acc += k[i + r] * a[size_t(y) * w + clampi(x + i, 0, w - 1)];
      b[size_t(y) * w + x] = acc;
    }
  Plane p{w, h, std::vector<uint8_t>(size_t(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -r; i <= r; ++i) acc += k[i + r] * b[size_t(clampi(y + i, 0, h - 1)) * w + x];
      // Blurred noise has a small spread around 127.5: stretch it.
      const float v = (acc - 127.5f) * (1.5f + float(sigma) * 2.0f) + 128.0f;
      p.px[size_t(y) * w + x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : std::lround(v)));
    }
  return p;
}

// The plane between its samples (bilinear), at a position held inside it.
inline double Sample(const Plane& b, double x, double y) {
  x = x < 0 ? 0 : (x > b.w - 1.001 ? b.w - 1.001 : x);
  y = y < 0 ? 0 : (y > b.h - 1.001 ? b.h - 1.001 : y);
  const int ix = int(x), iy = int(y);
  const double fx = x - ix, fy = y - iy;
  return (1 - fy) * ((1 - fx) * b.at(ix, iy) + fx * b.at(ix + 1, iy)) +
         fy * ((1 - fx) * b.at(ix, iy + 1) + fx * b.at(ix + 1, iy + 1));
}

// w x h window of the base with its top-left at (x0, y0), rows `pitch` apart.
inline std::vector<uint8_t> Cut(const Plane& base, int x0, int y0, int w, int h, int pitch) {
  std::vector<uint8_t> out(size_t(pitch) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(y) * pitch + x] = base.at(x0 + x, y0 + y);
  return out;
}

// Mean of every ratio x ratio block (a stand-in for the small copy).
inline std::vector<uint8_t> Shrink(const std::vector<uint8_t>& src, int w, int h, int pitch, int ratio,
                                   int outPitch) {
  const int ow = w / ratio, oh = h / ratio;
  std::vector<uint8_t> out(size_t(outPitch) * oh, 0);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      int acc = 0;
      for (int j = 0; j < ratio; ++j)
        for (int i = 0; i < ratio; ++i) acc += src[size_t(y * ratio + j) * pitch + x * ratio + i];
      out[size_t(y) * outPitch + x] = uint8_t((acc + ratio * ratio / 2) / (ratio * ratio));
    }
  return out;
}

}  // namespace synth
