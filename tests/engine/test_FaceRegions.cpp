// Difference regions assigned to faces and the outer rectangle of a face:
// which regions are kept, erased or tagged, the isolated flag, the mask box,
// overlapping face boxes shrunk apart, and neighbours limiting the search.
#include <gtest/gtest.h>

#include <vector>

#include "engine/BurstCapture.h"
#include "engine/FaceMask.h"
#include "hand_engine.h"

namespace {

// Drives the face-mask helpers with small hand-built boxes and compares the outcome with worked
// coordinates. One test shrinks overlapping boxes; another passes a difference map, zero but for
// one filled rectangle, and reads back the pixels, the isolated flag and the mask box; the last
// derives a search rectangle from face lists alone. The first two use an engine built at ratio 1,
// so face boxes and map pixels share coordinates. The removal call edits its map in place, so each
// table case starts from a new engine and map.
constexpr MInt32 kW = 100, kH = 100;

// Right and bottom are exclusive: {65, 25, 70, 30} sets 5 * 5 = 25 pixels. Nothing is clipped, so
// r has to lie inside the map.
void fill(std::vector<MUInt8>& m, MRECT r, MUInt8 v = 255) {
  for (MInt32 y = r.top; y < r.bottom; ++y)
    for (MInt32 x = r.left; x < r.right; ++x) m[size_t(y) * kW + x] = v;
}

TEST(FaceRegions, ShrinkOverlappingBoxes) {
  HandEngine h(kW, kH, 1, {{{0, 0, 40, 40}, {30, 30, 70, 70}, {80, 0, 95, 20}}});
  MRECT F[3] = {{0, 0, 40, 40}, {30, 30, 70, 70}, {80, 0, 95, 20}};
  VELBRO_ShrinkAllFaceRect(&h.e, F, 0);
  // The first two boxes overlap by 10 and each gives up 6 on every side: 40 - 6 = 34 and 30 + 6 =
  // 36, leaving a gap of 2. The third meets neither and keeps its coordinates.
  const MRECT want[3] = {{6, 6, 34, 34}, {36, 36, 64, 64}, {80, 0, 95, 20}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(F[i].left, want[i].left) << i;
    EXPECT_EQ(F[i].top, want[i].top) << i;
    EXPECT_EQ(F[i].right, want[i].right) << i;
    EXPECT_EQ(F[i].bottom, want[i].bottom) << i;
  }
}

TEST(FaceRegions, AssignmentTable) {
  struct Case {
    const char* name;
    std::vector<MRECT> faces;  // person 0 first
    MRECT region;              // one difference region
    MInt32 apply;
    MUInt8 value;              // the region's pixels afterwards
    MInt32 isolated;
  };
  const MRECT P{20, 20, 40, 40};
  // A value of 255 means kept, 0 erased, 1 tagged. Size alone does not earn a tag: the 10 * 5 = 50
  // pixels below the face are erased, their columns 25 to 35 lying within the face's 20 to 40.
  const Case cases[] = {
      {"other person's region right of the face box, 25 pixels", {P, {60, 20, 80, 40}}, {65, 25, 70, 30}, 1, 1, 1},
      {"other person's region of 16 pixels", {P, {60, 20, 80, 40}}, {65, 25, 69, 29}, 1, 0, 1},
      {"other person's region between the sides", {P, {20, 60, 40, 80}}, {25, 65, 35, 70}, 1, 0, 1},
      {"read-only pass changes nothing", {P, {60, 20, 80, 40}}, {65, 25, 70, 30}, 0, 255, 1},
      {"own region over two face boxes", {P, {60, 20, 80, 40}}, {25, 28, 76, 32}, 0, 255, 0},
      {"own region inside the face", {P, {60, 20, 80, 40}}, {25, 25, 35, 35}, 1, 255, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<MRECT>> frames{c.faces};
    HandEngine h(kW, kH, 1, frames);
    std::vector<MUInt8> M(size_t(kW) * kH, 0);
    fill(M, c.region);
    std::vector<MRECT> F = c.faces;
    // Neither flag value, so a call that fails to write the flag is noticed.
    MInt32 iso = -1;
    MRECT box{};
    ASSERT_EQ(VELBRO_RemoveFaceOutsideMask(&h.e, nullptr, M.data(), kW, kH, 0, 0, 0, kW, kH, F.data(), 0, 0,
                                           c.apply, &iso, &box),
              0)
        << c.name;
    EXPECT_EQ(M[size_t(c.region.top) * kW + c.region.left], c.value) << c.name;
    EXPECT_EQ(iso, c.isolated) << c.name;
    // The engine's own mask rectangle is never written when one is given.
    EXPECT_EQ(h.e.rcMask.right, 0) << c.name;
  }
  // No region at all: the mask box is the face box, the flag stays 1.
  HandEngine h(kW, kH, 1, {{P}});
  std::vector<MUInt8> M(size_t(kW) * kH, 0);
  MRECT F[1] = {P};
  MInt32 iso = -1;
  ASSERT_EQ(VELBRO_RemoveFaceOutsideMask(&h.e, nullptr, M.data(), kW, kH, 0, 0, 0, kW, kH, F, 0, 0, 0, &iso), 0);
  EXPECT_EQ(iso, 1);
  EXPECT_EQ(h.e.rcMask.left, P.left);
  EXPECT_EQ(h.e.rcMask.bottom, P.bottom);
  EXPECT_EQ(VELBRO_RemoveFaceOutsideMask(&h.e, nullptr, nullptr, kW, kH, 0, 0, 0, kW, kH, F, 0, 0, 0, &iso), 2);
}

TEST(FaceRegions, OuterRectangle) {
  struct Case {
    const char* name;
    std::vector<VELBRO_FACE> ref;
    MRECT outer;
  };
  auto f = [](MInt32 l, MInt32 t, MInt32 r, MInt32 b) { return VELBRO_FACE{l, t, r, b, 1, 0, 0, 0}; };
  // The face is 60 wide, so a free side reaches 100 - 120 = -20 or 160 + 120 = 280, with no
  // clipping at 0. A neighbour stops the side at its own far edge, 0 on the left or 250 below.
  // With that edge at 80 the side still goes out half a width, to 100 - 30 = 70.
  const Case cases[] = {
      {"alone: 2w on every side", {f(100, 100, 160, 160)}, {-20, -20, 280, 280}},
      {"neighbour left, inside the 2w limit", {f(100, 100, 160, 160), f(0, 100, 50, 160)}, {0, -20, 280, 280}},
      {"neighbour left, near: half a width at least", {f(100, 100, 160, 160), f(80, 100, 95, 160)}, {70, -20, 280, 280}},
      {"neighbour below limits the bottom", {f(100, 100, 160, 160), f(100, 200, 160, 250)}, {-20, -20, 280, 250}},
      {"overlapping neighbour changes nothing", {f(100, 100, 160, 160), f(120, 120, 170, 170)}, {-20, -20, 280, 280}},
  };
  for (const Case& c : cases) {
    VELBRO_FACELIST ref{const_cast<VELBRO_FACE*>(c.ref.data()), MInt32(c.ref.size())};
    MRECT F{}, O{};
    ASSERT_EQ(VELBRO_GetFaceOutside(&ref, &ref, 0, 0, 0, &F, &O), 0);
    EXPECT_EQ(F.left, 100) << c.name;
    EXPECT_EQ(O.left, c.outer.left) << c.name;
    EXPECT_EQ(O.top, c.outer.top) << c.name;
    EXPECT_EQ(O.right, c.outer.right) << c.name;
    EXPECT_EQ(O.bottom, c.outer.bottom) << c.name;
  }
}

}  // namespace
