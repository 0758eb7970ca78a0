// Test helpers for the detect calls: grey frames on the heap of exact size,
// face lists, and cascades from the table writer put in an engine's place.
#pragma once

#include <functional>
#include <vector>

#include "tests/smileblink/cascade_util.h"

struct GreyFrame {
  std::vector<MUInt8> px;
  ORTL_OFFSCREEN img{};
  GreyFrame(MInt32 w, MInt32 h, const std::function<MUInt8(MInt32, MInt32)>& g)
      : px(size_t(w) * size_t(h)) {
    for (MInt32 y = 0; y < h; y++)
      for (MInt32 x = 0; x < w; x++) px[size_t(y) * size_t(w) + size_t(x)] = g(x, y);
    img.format = 0x701;
    img.width = w;
    img.height = h;
    img.planes[0] = px.data();
    img.pitch[0] = w;
  }
};

// A texture with no flat window at any scale.
inline MUInt8 texture(MInt32 x, MInt32 y) {
  return MUInt8((x * 37 + y * 91 + ((x * y) % 13) * 11) & 0xFF);
}

struct Faces {
  std::vector<__tag_rect> rects;
  std::vector<MInt32> orient;
  DUSKA_FACEINPUT in{};
  void add(__tag_rect r, MInt32 o) {
    rects.push_back(r);
    orient.push_back(o);
    in = {rects.data(), orient.data(), MInt32(rects.size())};
  }
};

// A cascade loaded from a writer table (kept alive by the caller) and bound
// to the engine's integrals, in place of one of the engine's cascades.
inline void replaceCascade(DUSKA_HAARCASCADE** slot, const std::vector<MInt32>& table,
                           MInt32 scales, const DUSKA_qryImage* sum, const DUSKA_qryImage* sq,
                           MMemContext ctx) {
  DUSKA_qryFree(slot, ctx);
  *slot = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(table.data(), scales, ctx);
  ASSERT_NE(*slot, nullptr);
  DUSKA_ryBindHaarCascade(*slot, sum, sq);
}

// A callback that counts its calls and answers 1 from call `from` on.
struct StopAt {
  MInt32 calls = 0;
  MInt32 from = 0;  // 0: never
  static MInt32 cb(MInt32 reserved, void* p) {
    auto* s = static_cast<StopAt*>(p);
    EXPECT_EQ(reserved, 0);
    s->calls++;
    return s->from > 0 && s->calls >= s->from ? 1 : 0;
  }
};
