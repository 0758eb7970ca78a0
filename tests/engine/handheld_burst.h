// Hand-held bursts made at test time: one scene (a textured backdrop with
// the astronaut's head pasted in as three persons side by side) seen by a
// hand-held camera. Frame 0 is the scene; frame k's pixel (x, y) shows the
// scene at c + A (x - c) + t (c the frame's centre, A = scale x roll), with
// a little sensor noise and, in frame 2, 2 % more light (or the lighting a
// test gives: each frame's gain, the scene's luma range, a surround of one
// level that only frames moved off the reference's view show). The scene is a
// function of position (bilinear between its samples), so every frame shows
// it exactly where its motion says and the reference position of a frame
// pixel is known to any precision.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "burst_faces.h"

namespace handheld {

struct Motion {
  double rollDeg, scale, tx, ty;
};

// Rolls of up to 1 degree, scales 0.995 to 1.005, sub-pixel shifts of up to 12 pixels.
inline const Motion kHandHeld[5] = {
    {0, 1, 0, 0}, {1.0, 1.005, 7.3, -4.6}, {-1.0, 0.995, -9.8, 3.1}, {0.6, 0.998, 2.4, 11.2},
    {-0.4, 1.003, -11.5, -7.7}};

// The face rectangle inside the 80-pixel head patch.
constexpr double kFaceL = 16, kFaceT = 18, kFaceR = 64, kFaceB = 70;

struct Person {
  double x, y;  // the head patch's top-left in the scene
  double k;     // its scale
  MRECT head() const {
    return MRECT{MInt32(std::floor(x)), MInt32(std::floor(y)), MInt32(std::ceil(x + 80 * k)),
                 MInt32(std::ceil(y + 80 * k))};
  }
  MRECT face() const {
    return MRECT{MInt32(std::lround(x + kFaceL * k)), MInt32(std::lround(y + kFaceT * k)),
                 MInt32(std::lround(x + kFaceR * k)), MInt32(std::lround(y + kFaceB * k))};
  }
};

class Scene {
 public:
  // Three persons whose heads are centred at these shares of the width, on
  // a backdrop of noise blurred by `grain` (its sigma, half-size pixels).
  Scene(int w, int h, const std::vector<double>& centres = {0.2, 0.5, 0.8}, double grain = 2.0)
      : w_(w), h_(h), base_(synth::TexturedBase(w / 2 + 2 * kPad, h / 2 + 2 * kPad, grain, 4242)) {
    const double k = w / 640.0;
    for (const double cx : centres) persons_.push_back(Person{cx * w - 40 * k, 0.45 * h - 40 * k, k});
  }
  const std::vector<Person>& persons() const { return persons_; }

  // Luma (plane 0) or chroma (1, 2) of the scene at (x, y).
  double at(int plane, double x, double y) const {
    double v = plane == 0 ? backdrop(x, y) : 128.0;
    for (const Person& p : persons_) {
      const double u = (x - p.x) / p.k, s = (y - p.y) / p.k;
      if (u < 0 || s < 0 || u > 80 || s > 80) continue;
      // Feathered over the patch's outer 8 pixels.
      const double edge = std::min(std::min(u, 80 - u), std::min(s, 80 - s));
      const double a = std::min(1.0, edge / 8);
      const double f = plane == 0 ? patch(fixture::kFaceY, 80, u - 0.5, s - 0.5)
                                  : patch(plane == 1 ? fixture::kFaceU : fixture::kFaceV, 40, u / 2 - 0.5, s / 2 - 0.5);
      v = v * (1 - a) + f * a;
    }
    return v;
  }

 private:
  static constexpr int kPad = 32;
  double backdrop(double x, double y) const { return synth::Sample(base_, x / 2 + kPad, y / 2 + kPad); }
  static double patch(const unsigned char* p, int n, double x, double y) {
    x = std::clamp(x, 0.0, n - 1.001);
    y = std::clamp(y, 0.0, n - 1.001);
    const int ix = int(x), iy = int(y);
    const double fx = x - ix, fy = y - iy;
    auto at = [&](int i, int j) { return double(p[j * n + i]); };
    return (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
           fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
  }
  int w_, h_;
  synth::Plane base_;
  std::vector<Person> persons_;
};

// Where frame k's pixel (x, y) lies in the reference.
inline void ToReference(const Motion& m, int w, int h, double x, double y, double* rx, double* ry) {
  const double th = m.rollDeg * 3.14159265358979323846 / 180, cs = std::cos(th), sn = std::sin(th);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, dx = x - cx, dy = y - cy;
  *rx = cx + m.scale * (cs * dx - sn * dy) + m.tx;
  *ry = cy + m.scale * (sn * dx + cs * dy) + m.ty;
}
inline void ToFrame(const Motion& m, int w, int h, double rx, double ry, double* x, double* y) {
  const double th = m.rollDeg * 3.14159265358979323846 / 180, cs = std::cos(th), sn = std::sin(th);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, dx = (rx - cx - m.tx) / m.scale,
               dy = (ry - cy - m.ty) / m.scale;
  *x = cx + cs * dx + sn * dy;
  *y = cy - sn * dx + cs * dy;
}

// How the frames are lit and drawn; the default is the burst described above.
struct Lighting {
  double gain[5] = {1, 1, 1.02, 1, 1};
  bool noise = true;
  // The scene's luma 0..255 is drawn at low..high.
  double low = 0, high = 255;
  // Luma of the scene outside the reference's view; < 0: the scene goes on.
  double surround = -1;
};

// Five I420 frames of the scene under the given motions, and every frame's
// face list (the true face boxes, moved into the frame).
struct Burst : burst::Frames {
  int w, h;

  // `listed` persons are in the face lists (the detector found them); the
  // others are in the picture only.
  Burst(const Scene& scene, int w_, int h_, const Motion* motions, size_t listed = 99,
        const Lighting& light = {})
      : w(w_), h(h_) {
    uint32_t seed = 99;
    for (int k = 0; k < 5; ++k) {
      auto im = std::make_unique<burst::Image>();
      EXPECT_EQ(VELBROCreateImage_WUN(&im->img, w, h, 0x601, 0), 0);
      ORTL_OFFSCREEN* f = im->img;
      const Motion& m = motions[k];
      const double gain = light.gain[k];
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          double rx, ry;
          ToReference(m, w, h, x, y, &rx, &ry);
          double v = scene.at(0, rx, ry);
          if (light.low != 0 || light.high != 255) v = light.low + v * (light.high - light.low) / 255;
          if (light.surround >= 0 && (rx < -0.5 || ry < -0.5 || rx >= w - 0.5 || ry >= h - 0.5))
            v = light.surround;
          v *= gain;
          if (k > 0 && light.noise) {
            seed = seed * 1664525u + 1013904223u;
            v += (double(seed >> 29) - 3.5) * 0.6;  // sensor noise, about one level
          }
          f->planes[0][size_t(y) * f->pitch[0] + x] = MUInt8(std::clamp(std::lround(v), 0L, 255L));
        }
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < (h + 1) / 2; ++y)
          for (int x = 0; x < (w + 1) / 2; ++x) {
            double rx, ry;
            ToReference(m, w, h, 2 * x + 0.5, 2 * y + 0.5, &rx, &ry);
            f->planes[p][size_t(y) * f->pitch[p] + x] = MUInt8(std::lround(scene.at(p, rx, ry)));
          }
      std::vector<VELBRO_FACE> list;
      for (const Person& p : scene.persons()) {
        if (list.size() >= listed) break;
        const MRECT r = p.face();
        double l = 1e9, t = 1e9, rr = -1e9, b = -1e9;
        for (const double cx : {double(r.left), double(r.right)})
          for (const double cy : {double(r.top), double(r.bottom)}) {
            double x, y;
            ToFrame(m, w, h, cx, cy, &x, &y);
            l = std::min(l, x), t = std::min(t, y), rr = std::max(rr, x), b = std::max(b, y);
          }
        list.push_back(VELBRO_FACE{MInt32(std::lround(l)), MInt32(std::lround(t)), MInt32(std::lround(rr)),
                                   MInt32(std::lround(b)), 1, 0, 0, 0});
      }
      faces.push_back(list);
      ptrs.push_back(f);
      frames.push_back(std::move(im));
    }
    for (auto& l : faces) lists.push_back(VELBRO_FACELIST{l.data(), MInt32(l.size())});
    record = VELBRO_FRAMEFACES{lists.data(), 5, 0, 0};
    images = VELBRO_IMAGELIST{ptrs.data(), 0, 8, 5};
  }
};

// How far the result's luma over `box` lies from the reference's: the shift
// s that makes result(x) closest to reference(x + s) in the sum of squared
// differences (bilinear between reference pixels), searched on a grid that
// is refined from whole pixels to 1/20 pixel. Every second pixel of the box
// (less a 6-pixel margin) counts.
inline double Displacement(const ORTL_OFFSCREEN* ref, const ORTL_OFFSCREEN* res, MRECT box) {
  const int W = ref->width, H = ref->height;
  auto R = [&](int x, int y) { return double(ref->planes[0][size_t(y) * ref->pitch[0] + x]); };
  auto ssd = [&](double sx, double sy) {
    double s = 0;
    for (int y = box.top + 6; y < box.bottom - 6; y += 2)
      for (int x = box.left + 6; x < box.right - 6; x += 2) {
        const double qx = std::clamp(x + sx, 0.0, W - 1.001), qy = std::clamp(y + sy, 0.0, H - 1.001);
        const int ix = int(qx), iy = int(qy);
        const double fx = qx - ix, fy = qy - iy;
        const double v = (1 - fy) * ((1 - fx) * R(ix, iy) + fx * R(ix + 1, iy)) +
                         fy * ((1 - fx) * R(ix, iy + 1) + fx * R(ix + 1, iy + 1));
        const double d = v - res->planes[0][size_t(y) * res->pitch[0] + x];
        s += d * d;
      }
    return s;
  };
  double bx = 0, by = 0;
  for (const double step : {1.0, 0.25, 0.05}) {
    const int n = 4;
    double best = 1e300, nx = bx, ny = by;
    for (int j = -n; j <= n; ++j)
      for (int i = -n; i <= n; ++i) {
        const double v = ssd(bx + i * step, by + j * step);
        if (v < best) best = v, nx = bx + i * step, ny = by + j * step;
      }
    bx = nx;
    by = ny;
  }
  return std::hypot(bx, by);
}

}  // namespace handheld
