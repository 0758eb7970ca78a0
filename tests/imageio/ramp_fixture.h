// A 4000 x 3000 4:2:0 JPEG of smooth ramps, made once per process by this
// project's encoder: luma grows to the right and down, U to the right and V
// downwards, so scaled, cropped or copied decodes can be checked by position.
#pragma once

#include <cstring>
#include <vector>

#include "tests/imageio/codec_fixtures.h"

namespace rampfix {

constexpr int kWidth = 4000, kHeight = 3000;

inline int Luma(double x, double y) { return int(x * 160.0 / kWidth + y * 90.0 / kHeight); }
inline int U(double x) { return int(60 + x * 120.0 / kWidth); }
inline int V(double y) { return int(200 - y * 120.0 / kHeight); }

inline const std::vector<MUInt8>& Jpeg(ZEKO_HANDLE zeko) {
  static std::vector<MUInt8> file = [zeko] {
    codecfix::Bitmap b(codecfix::kI420, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) b.bm.plane[0][y * b.bm.pitch[0] + x] = MUInt8(Luma(x, y));
    for (int y = 0; y < kHeight / 2; ++y)
      for (int x = 0; x < kWidth / 2; ++x) {
        b.bm.plane[1][y * b.bm.pitch[1] + x] = MUInt8(U(2 * x + 1));
        b.bm.plane[2][y * b.bm.pitch[2] + x] = MUInt8(V(2 * y + 1));
      }
    return codecfix::Save(zeko, b.bm, 90);
  }();
  return file;
}

}  // namespace rampfix
