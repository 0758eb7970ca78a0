// Mask value operations, clearing, the pasted-face test and the mask caches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/FaceMask.h"
#include "engine/FaceRect.h"
#include "engine/ImageBase.h"
#include "hand_engine.h"

namespace {

// Each destination starts from a filler value (7 or 9), so a surviving filler shows that the call
// left that pixel alone.
TEST(FaceMask, ValueOperations) {
  const std::vector<MUInt8> src = {0, 1, 128, 255, 254, 255};
  std::vector<MUInt8> dst(6, 7);
  // Only an exact 255 is kept. 254 and 128 become 0 like the rest, and no 7 survives because all
  // six pixels are written.
  VELBRO_GetOriginalMask(dst.data(), src.data(), 3, 2);
  EXPECT_EQ(dst, (std::vector<MUInt8>{0, 0, 0, 255, 0, 255}));
  dst.assign(6, 7);
  // Selection is by equality: only index 2, where the source holds 128, becomes 255. The next call
  // builds on this result, so dst must not be refilled in between.
  EXPECT_EQ(VELBRO_TagOtherDiffExtend(nullptr, dst.data(), src.data(), 3, 2, 128), 0);
  EXPECT_EQ(dst, (std::vector<MUInt8>{7, 7, 255, 7, 7, 7}));
  // Indexes 3 and 5 gain 255 because the source is 255 there. The 254 at index 4 does not count,
  // and index 2 keeps the 255 it already had.
  EXPECT_EQ(VELBRO_AddMask(dst.data(), src.data(), 3, 2), 0);
  EXPECT_EQ(dst, (std::vector<MUInt8>{7, 7, 255, 255, 7, 255}));
  std::vector<MUInt8> cut(6, 9);
  // The rectangle covers columns 1 and 2 of both rows, where the source is nonzero (1, 128, 254,
  // 255), and those pixels become 0. Index 3 also has a 255 in the source but lies in column 0,
  // outside the rectangle, so it keeps 9.
  VELBRO_MaskCut(cut.data(), src.data(), MRECT{1, 0, 3, 2}, 3);
  EXPECT_EQ(cut, (std::vector<MUInt8>{9, 0, 0, 9, 0, 0}));
}

// Set pixels of a W x H mask after clearing, as text rows.
std::vector<std::string> rows(const std::vector<MUInt8>& m, int W, int H) {
  std::vector<std::string> out;
  for (int y = 0; y < H; ++y) {
    std::string r;
    // Any nonzero value prints as '#', so the pictures show which pixels survive, not what they
    // hold.
    for (int x = 0; x < W; ++x) r += m[size_t(y) * W + x] ? '#' : '.';
    out.push_back(r);
  }
  return out;
}

TEST(FaceMask, ClearingOutside) {
  const int W = 8, H = 6;
  std::vector<MUInt8> m(size_t(W) * H, 255);
  // Right and bottom are exclusive: left 2 and right 6 keep columns 2 to 5, top 1 and bottom 4
  // keep rows 1 to 3.
  EXPECT_EQ(VELBRO_SetCropOutsideZero(nullptr, 2, 1, 6, 4, m.data(), W, H), 0);
  EXPECT_EQ(rows(m, W, H), (std::vector<std::string>{"........", "..####..", "..####..", "..####..",
                                                     "........", "........"}));
  m.assign(m.size(), 255);
  // Sides beyond the image act as if they stopped at its border, so nothing is cleared.
  // VELBRO_AndMask counts the pixels equal to its last argument, here all 48.
  VELBRO_SetCropOutsideZero(nullptr, -5, -5, 50, 50, m.data(), W, H);
  EXPECT_EQ(VELBRO_AndMask(MRECT{0, 0, W, H}, m.data(), W, 255), W * H);

  struct Case { MRECT r; MInt32 margin; std::vector<std::string> expect; };
  const int w = 12, h = 12;
  // The margin rows next to the top and bottom keep their full width.
  const Case cases[] = {
      // From row 0 and column 0: nothing cleared on the top and the left.
      {{0, 0, 6, 6}, 2, {"############", "############", "####........", "####........",
                         "............", "............", "............", "............",
                         "............", "............", "............", "............"}},
      // 2 pixels from the right border with margin 4: nothing cleared on the right.
      {{6, 0, 10, 12}, 4, {"############", "############", "############", "############",
                           "..........##", "..........##", "..........##", "..........##",
                           "############", "############", "############", "############"}},
      {{6, 5, 10, 12}, 1, {"............", "............", "............", "............",
                           "............", "############", ".......##...", ".......##...",
                           ".......##...", ".......##...", ".......##...", "############"}},
      {{3, 3, 9, 9}, 1, {"............", "............", "............", "############",
                         "....####....", "....####....", "....####....", "....####....",
                         "............", "............", "............", "............"}},
  };
  for (const Case& c : cases) {
    std::vector<MUInt8> mm(size_t(w) * h, 255);
    // In the last case (3, 3, 9, 9 with margin 1) rows 0 to 2 are cleared, row 3 stays whole, rows
    // 4 to 7 keep columns 4 to 7, and clearing starts again at row 8, which is 9 - 1. The third
    // case has its bottom at 12, the image border, so nothing is cleared below and row 11 stays
    // whole.
    EXPECT_EQ(VELBRO_SetOutZero(0, mm.data(), w, h, c.r.left, c.r.top, c.r.right, c.r.bottom, c.margin), 0);
    EXPECT_EQ(rows(mm, w, h), c.expect) << c.r.left << "," << c.r.top;
  }
  EXPECT_EQ(VELBRO_SetOutZero(0, nullptr, w, h, 0, 0, 1, 1, 4), 2);
}

TEST(FaceMask, IntersectFace) {
  // Small image 100 x 100 at ratio 4; person 0 pasted from frame 1, whose
  // face moved by (-200, -200) lies off the top-left corner.
  HandEngine h(400, 400, 4, {{MRECT{0, 0, 40, 40}, MRECT{200, 200, 240, 240}},
                             {MRECT{0, 0, 40, 40}, MRECT{200, 200, 240, 240}}});
  h.offset(1, -200, -200);
  // Pixel (5, 5) lies in person 0's reference box, which is 0 to 10 at the small size (40 / 4).
  // The mask stays the same for the next two checks, so only the change of pasted frame can alter
  // the answer.
  h.mask[size_t(5) * 100 + 5] = 255;
  EXPECT_EQ(VELBRO_IsIntersectFace(&h.e, 0), 0);  // still the reference face
  h.pasted[0] = 1;
  EXPECT_EQ(VELBRO_IsIntersectFace(&h.e, 0), 1);
  h.mask.assign(h.mask.size(), 0);
  // Pixel (50, 50) is the first pixel of person 1's reference box (200 / 4), which must not count
  // for person 0.
  h.mask[size_t(50) * 100 + 50] = 255;
  EXPECT_EQ(VELBRO_IsIntersectFace(&h.e, 0), 0);
  h.pasted[0] = 0;  // the reference frame
  h.mask.assign(h.mask.size(), 255);
  EXPECT_EQ(VELBRO_IsIntersectFace(&h.e, 0), 0);
  // Index 7 is past the two persons built above and gives 0 even though the mask is full.
  EXPECT_EQ(VELBRO_IsIntersectFace(&h.e, 7), 0);
}

TEST(FaceMask, PerPersonCache) {
  // Nine persons are needed to reach a second cache plane: a plane holds one bit per person in
  // each byte, so persons 0 to 7 share plane 0 and person 8 starts plane 1.
  std::vector<MRECT> nine(9, MRECT{0, 0, 4, 4});
  HandEngine h(8, 4, 1, {nine});
  const size_t n = h.mask.size();
  // Set pixels are 200 rather than 255 because the cache keeps one bit per pixel; the loaded value
  // is then 255 whatever was stored.
  auto setMask = [&](std::initializer_list<int> on) {
    h.mask.assign(n, 0);
    for (int i : on) h.mask[size_t(i)] = 200;
  };
  // The mask is filled with 9 before loading, so a pixel the load failed to write would break the
  // 0 or 255 check.
  auto load = [&](MInt32 p) {
    h.mask.assign(n, 9);
    EXPECT_EQ(VELBRO_GetFaceMaskFromBuffer(&h.e, p), 0);
    std::vector<int> on;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(h.mask[i] == 0 || h.mask[i] == 255);
      if (h.mask[i]) on.push_back(int(i));
    }
    return on;
  };
  h.mask.assign(n, 9);
  // Code 5 means that the plane has not been created yet. The caller's mask must then stay as it
  // was.
  EXPECT_EQ(VELBRO_GetFaceMaskFromBuffer(&h.e, 0), 5);
  EXPECT_EQ(h.mask[0], 9);  // unchanged
  setMask({1, 2, 3});
  ASSERT_EQ(VELBRO_SetFaceMaskToBuffer(&h.e, 0), 0);
  // Pixel 3 is also set for person 0, so a store that replaced whole bytes instead of one bit
  // would lose it for one of the two.
  setMask({3, 4});
  ASSERT_EQ(VELBRO_SetFaceMaskToBuffer(&h.e, 7), 0);
  EXPECT_NE(h.cache[0], nullptr);
  EXPECT_EQ(h.cache[1], nullptr);
  EXPECT_EQ(load(3), std::vector<int>{});  // plane exists, never stored
  setMask({10});
  ASSERT_EQ(VELBRO_SetFaceMaskToBuffer(&h.e, 8), 0);
  EXPECT_NE(h.cache[1], nullptr);
  EXPECT_EQ(load(0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(load(7), (std::vector<int>{3, 4}));
  EXPECT_EQ(load(8), (std::vector<int>{10}));
  // A smaller mask for person 0 clears only its own old bits.
  setMask({2});
  ASSERT_EQ(VELBRO_SetFaceMaskToBuffer(&h.e, 0), 0);
  EXPECT_EQ(load(0), (std::vector<int>{2}));
  EXPECT_EQ(load(7), (std::vector<int>{3, 4}));
  // With nine persons the last valid index is 8, so 9 is refused with 2.
  EXPECT_EQ(VELBRO_SetFaceMaskToBuffer(&h.e, 9), 2);

  // The difference-mask cache: bits 0..7; a larger index stores nothing.
  h.mask.assign(n, 9);
  EXPECT_EQ(VELBRO_GetImageDiffMaskFromBuffer(&h.e, 0), 5);
  setMask({5, 6});
  ASSERT_EQ(VELBRO_SetImageDiffMaskToBuffer(&h.e, 3), 0);
  setMask({1});
  // The store reports success although nothing is kept for index 9. The later load of index 9 also
  // succeeds and clears all 32 pixels.
  ASSERT_EQ(VELBRO_SetImageDiffMaskToBuffer(&h.e, 9), 0);
  ASSERT_EQ(VELBRO_GetImageDiffMaskFromBuffer(&h.e, 3), 0);
  EXPECT_EQ(h.mask[5], 255);
  EXPECT_EQ(h.mask[1], 0);
  ASSERT_EQ(VELBRO_GetImageDiffMaskFromBuffer(&h.e, 9), 0);
  EXPECT_EQ(VELBRO_AndMask(MRECT{0, 0, 8, 4}, h.mask.data(), 8, 0), 32);
}

TEST(FaceMask, ReplaceTagsAndBlockRecovery) {
  const int W = 6, H = 4;
  std::vector<MUInt8> dst(size_t(W) * H, 0), a(size_t(W) * H, 0), b(size_t(W) * H, 0);
  a[size_t(1) * W + 1] = 1;
  b[size_t(1) * W + 3] = 1;
  // A set source pixel claims itself and its four direct neighbours, tagged 128 + person: 130 for
  // person 2, 131 for person 3. Where the two crosses meet, at column 2 of row 1, the tag becomes
  // 127, which belongs to neither.
  EXPECT_EQ(VELBRO_SetReplaceMask(dst.data(), a.data(), W, H, 0, 0, W, H, 2), 0);
  EXPECT_EQ(VELBRO_SetReplaceMask(dst.data(), b.data(), W, H, 0, 0, W, H, 3), 0);
  const std::vector<MUInt8> expect = {0,   130, 0,   131, 0,   0,  //
                                      130, 130, 127, 131, 131, 0,  //
                                      0,   130, 0,   131, 0,   0,  //
                                      0,   0,   0,   0,   0,   0};
  EXPECT_EQ(dst, expect);
  // A set pixel on the last row claims no row below it.
  std::vector<MUInt8> edge(size_t(W) * H, 0), src(size_t(W) * H, 0);
  src[size_t(3) * W + 5] = 1;
  VELBRO_SetReplaceMask(edge.data(), src.data(), W, H, 0, 0, W, H, 0);
  // The pixel sits in the bottom right corner, so only itself, its left and its upper neighbour
  // get tag 128 + 0.
  EXPECT_EQ(VELBRO_AndMask(MRECT{0, 0, W, H}, edge.data(), W, 128), 3);

  ORTL_OFFSCREEN *s = nullptr, *d = nullptr;
  ASSERT_EQ(VELBROCreateImage_WUN(&s, 16, 8, ORTL_PAF_NV12, 0), 0);
  ASSERT_EQ(VELBROCreateImage_WUN(&d, 16, 8, ORTL_PAF_NV12, 0), 0);
  std::memset(s->planes[0], 200, size_t(s->pitch[0]) * 8);
  // NV12 stores interleaved chroma at half height, hence 4 rows for 8 luma rows.
  std::memset(s->planes[1], 100, size_t(s->pitch[1]) * 4);
  std::memset(d->planes[0], 0, size_t(d->pitch[0]) * 8);
  std::memset(d->planes[1], 0, size_t(d->pitch[1]) * 4);
  MUInt8 cells[4] = {0, 1, 0, 0};  // 2 x 2 cells of 8 x 4 pixels
  // Flagged cell 1 stands for columns 8 to 15. The checks find source values down to luma row 7
  // and chroma row 3 there, while column 7 stays 0. The flag itself is reset to 0 by the call, so
  // a second call with the same array would start without it.
  EXPECT_EQ(VELBRO_RecoveryRepalceFaceByMask(s, d, cells, 2, 2, 8), 0);
  EXPECT_EQ(cells[1], 0);
  EXPECT_EQ(d->planes[0][8], 200);
  EXPECT_EQ(d->planes[0][7], 0);
  EXPECT_EQ(d->planes[0][7 * d->pitch[0] + 15], 200);
  EXPECT_EQ(d->planes[1][3 * d->pitch[1] + 8], 100);
  EXPECT_EQ(d->planes[1][0], 0);
  VELBROFreeImage_WUN(&s, 0);
  VELBROFreeImage_WUN(&d, 0);
}

}  // namespace
