// Five-frame 1280 x 960 bursts (small ratio 2) of a textured base cut at
// known shifts, with the astronaut's face pasted in as persons that move,
// vanish or appear late; and an engine over a 60 MB buffer (it owns its
// result image).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "astronaut_face.h"
#include "burst_synth.h"
#include "engine/BurstCapture.h"
#include "engine/ImageBase.h"

namespace burst {

constexpr int kW = 1280, kH = 960, kPad = 24;
// Face rectangle inside the pasted patch.
constexpr MRECT kFaceInPatch{16, 18, 64, 70};

struct Shift {
  int dx, dy;
};
inline const Shift kShifts[5] = {{0, 0}, {4, 2}, {-6, 4}, {8, -2}, {2, 6}};

// A person: reference-frame position of the patch per frame, -1 when absent.
struct Person {
  int x, y, stepX;     // moves by stepX per frame
  int first, last;     // frames it is in
  int missing = -1;    // one frame it vanishes from
  bool in(int k) const { return k >= first && k <= last && k != missing; }
};
inline const std::vector<Person> kPersons = {
    {200, 300, 0, 0, 4},        // still
    {600, 300, 6, 0, 4},        // moves right
    {1000, 500, 0, 0, 4, 2},    // vanishes in frame 2
    {400, 700, 0, 3, 4},        // appears in frame 3
};

inline const synth::Plane& base() {
  static const synth::Plane p = synth::TexturedBase(kW + 2 * kPad, kH + 2 * kPad, 3.0, 777);
  return p;
}

struct Image {
  ORTL_OFFSCREEN* img = nullptr;
  ~Image() { VELBROFreeImage_WUN(&img, 0); }
};

// Five frames with their face lists, as the engine takes them.
struct Frames {
  std::vector<std::unique_ptr<Image>> frames;
  std::vector<ORTL_OFFSCREEN*> ptrs;
  std::vector<std::vector<VELBRO_FACE>> faces;
  std::vector<VELBRO_FACELIST> lists;
  VELBRO_FRAMEFACES record{};
  VELBRO_IMAGELIST images{};
};

struct BurstFixture : Frames {
  explicit BurstFixture(const std::vector<Person>& persons = kPersons, bool still = false,
                        int w = kW, int h = kH) {
    const auto& b = base();
    for (int k = 0; k < 5; ++k) {
      auto im = std::make_unique<Image>();
      EXPECT_EQ(VELBROCreateImage_WUN(&im->img, w, h, 0x601, 0), 0);
      ORTL_OFFSCREEN* f = im->img;
      const Shift s = still ? Shift{0, 0} : kShifts[k];
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          f->planes[0][y * f->pitch[0] + x] = b.at(std::min(kPad + x + s.dx, b.w - 1), std::min(kPad + y + s.dy, b.h - 1));
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < (h + 1) / 2; ++y)
          for (int x = 0; x < (w + 1) / 2; ++x) f->planes[p][y * f->pitch[p] + x] = MUInt8(p == 1 ? 120 : 136);
      std::vector<VELBRO_FACE> list;
      for (const Person& p : persons) {
        if (!p.in(k)) continue;
        // Frame position = reference position - offset.
        const int px = p.x + p.stepX * k - s.dx, py = p.y - s.dy;
        paste(f, px, py);
        // A face cut by the frame's edge is found as far as it shows.
        list.push_back(VELBRO_FACE{std::max(px + kFaceInPatch.left, 0), std::max(py + kFaceInPatch.top, 0),
                                   std::min(px + kFaceInPatch.right, w), std::min(py + kFaceInPatch.bottom, h),
                                   1, 0, 0, 0});
      }
      faces.push_back(list);
      ptrs.push_back(f);
      frames.push_back(std::move(im));
    }
    for (auto& l : faces) lists.push_back(VELBRO_FACELIST{l.empty() ? nullptr : l.data(), MInt32(l.size())});
    record = VELBRO_FRAMEFACES{lists.data(), 5, 0, 0};
    images = VELBRO_IMAGELIST{ptrs.data(), 0, 8, 5};
  }
  // The patch at (px, py) (even), as far as it lies inside the frame.
  static void paste(ORTL_OFFSCREEN* f, int px, int py) {
    const int n = fixture::kFaceSide;
    auto inside = [&](int x, int y, int sh) {
      return x >= 0 && y >= 0 && x < (f->width + sh) >> sh && y < (f->height + sh) >> sh;
    };
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (inside(px + x, py + y, 0)) f->planes[0][(py + y) * f->pitch[0] + px + x] = fixture::kFaceY[y * n + x];
    for (int y = 0; y < n / 2; ++y)
      for (int x = 0; x < n / 2; ++x) {
        const int cx = px / 2 + x, cy = py / 2 + y;
        if (!inside(cx, cy, 1)) continue;
        f->planes[1][cy * f->pitch[1] + cx] = fixture::kFaceU[y * n / 2 + x];
        f->planes[2][cy * f->pitch[2] + cx] = fixture::kFaceV[y * n / 2 + x];
      }
  }
};

// The bytes of two images of the burst's format (0x601) that differ, over
// all three planes, and the largest difference.
struct Difference {
  long count = 0;
  int max = 0;
};
inline Difference differ(const ORTL_OFFSCREEN* a, const ORTL_OFFSCREEN* b) {
  Difference d;
  for (int p = 0; p < 3; ++p) {
    const int sh = p == 0 ? 0 : 1;
    for (int y = 0; y < (a->height + sh) >> sh; ++y)
      for (int x = 0; x < (a->width + sh) >> sh; ++x) {
        const int v = std::abs(a->planes[p][y * a->pitch[p] + x] - b->planes[p][y * b->pitch[p] + x]);
        if (v) ++d.count, d.max = std::max(d.max, v);
      }
  }
  return d;
}

struct Engine {
  std::vector<MUInt8> buffer;
  VELBRO_ENGINE* e = nullptr;
  std::vector<MInt32> steps;
  explicit Engine(size_t bytes = 60u << 20) : buffer(bytes) {
    auto cb = [](MInt32 step, MVoid* user) -> MInt32 {
      static_cast<std::vector<MInt32>*>(user)->push_back(step);
      return 0;
    };
    const VELBRO_MEMPARAM p{buffer.data(), MInt32(buffer.size()), cb, &steps};
    EXPECT_EQ(VELBRO_Init(&e, &p), 0);
  }
  ~Engine() { VELBRO_UnInit(&e); }
};

}  // namespace burst
