// Shared helpers of the post-processor tests: records, planes with guard
// bytes, and a capture of what creation decided.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "postprocess/pp_internal.h"

namespace pptest {

inline MPP_FORMAT fmt(MUInt32 id, MInt32 w, MInt32 h, const void* palette = nullptr) {
  MPP_FORMAT f;
  std::memset(&f, 0, sizeof f);
  f.colorID = id;
  f.width = w;
  f.height = h;
  f.palette = palette;
  return f;
}

// Address of a temporary, alive to the end of the full expression.
template <class T>
const T* ptr(const T& v) {
  return &v;
}

inline MPP_PARAM param(MInt32 blockMode = 0) {
  MPP_PARAM p;
  std::memset(&p, 0, sizeof p);
  p.blockMode = blockMode;
  return p;
}

// What creation decided, captured by the creation observer.
struct Seen {
  bool called = false;
  std::string choice;
  MInt32 blockMode = 0, rangeChange = 0, direction = -1;
  MUInt32 tableSize = 0, tableY = 0, tableU = 0, tableV = 0;
  std::vector<MUInt8> table;
  MPP_CONVERTER conv{};
  MPP_PARAM param{};
  MPP_PIXELDESC srcDesc{}, dstDesc{};
  MInt32 offsets[3] = {0, 0, 0};
};

inline Seen& seen() {
  static thread_local Seen s;
  return s;
}

inline void observe(const MPP_WORKCTX* c, const char* choice) {
  Seen& s = seen();
  s.called = true;
  s.choice = choice;
  s.blockMode = c->blockMode;
  s.rangeChange = c->rangeChange;
  s.direction = c->direction;
  s.tableSize = c->tableSize;
  s.tableY = c->tableY;
  s.tableU = c->tableU;
  s.tableV = c->tableV;
  s.table.assign(c->table, c->table + c->tableSize);
  s.conv = c->conv;
  s.param = c->param;
  s.srcDesc = c->srcDesc;
  s.dstDesc = c->dstDesc;
  MPPYuvRgbTableOffsets(c, s.offsets);
}

// Creates with the observer on; returns the result, leaves the handle.
inline MPP_ERR create(const MPP_FORMAT& d, const MPP_FORMAT& s, const MPP_PARAM& p,
                      MPP_HANDLE** h) {
  seen() = Seen{};
  MPPSetCreateObserver(observe);
  const MPP_ERR r = MPPCreate(&d, &s, &p, h);
  MPPSetCreateObserver(nullptr);
  return r;
}

// A plane with guard bytes on both sides.
struct Plane {
  static constexpr size_t kGuard = 64;
  static constexpr MUInt8 kFill = 0xA5;
  std::vector<MUInt8> bytes;
  MInt32 pitch = 0;
  MInt32 rows = 0;
  Plane() = default;
  Plane(MInt32 pitch_, MInt32 rows_, MUInt8 fill = 0)
      : bytes(size_t(pitch_) * rows_ + 2 * kGuard, kFill), pitch(pitch_), rows(rows_) {
    std::fill(bytes.begin() + kGuard, bytes.end() - kGuard, fill);
  }
  MUInt8* data() { return bytes.data() + kGuard; }
  MUInt8* row(MInt32 y) { return data() + size_t(y) * pitch; }
  bool guardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != kFill || bytes[bytes.size() - 1 - i] != kFill) return false;
    return true;
  }
  void randomise(std::mt19937& rng) {
    for (MInt32 i = 0; i < pitch * rows; ++i) data()[i] = MUInt8(rng());
  }
};

// An I420 image (width x height, chroma rounded up).
struct I420 {
  Plane y, u, v;
  I420(MInt32 w, MInt32 h, MUInt8 fy = 0, MUInt8 fu = 128, MUInt8 fv = 128)
      : y(w, h, fy), u((w + 1) / 2, (h + 1) / 2, fu), v((w + 1) / 2, (h + 1) / 2, fv) {}
  const MUInt8* planes[3] = {};
  MInt32 pitches[3] = {};
  const MUInt8* const* p() {
    planes[0] = y.data();
    planes[1] = u.data();
    planes[2] = v.data();
    return planes;
  }
  const MInt32* pitch() {
    pitches[0] = y.pitch;
    pitches[1] = u.pitch;
    pitches[2] = v.pitch;
    return pitches;
  }
};

constexpr MUInt32 kI420 = 0x50000811, kI420Full = 0x50001811, kNV12 = 0x70000003,
                  kNV21 = 0x70000002, kRGB565 = 0x15000454, kBGR888 = 0x16000777,
                  kYYUV = 0x70000008;

}  // namespace pptest
