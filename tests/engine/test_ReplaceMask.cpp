// Replace mask construction: the helper steps on small hand-made maps, and
// the whole mask on the synthetic bursts (rectangle inside the crop and on
// multiples of 4, a placeholder in a narrow box), and the read-only
// replaceability test on a given mask.
#include <gtest/gtest.h>

#include <vector>

#include "burst_faces.h"
#include "engine/FaceMask.h"
#include "hand_engine.h"

namespace {

void box(std::vector<MUInt8>& m, int W, MRECT r, MUInt8 v) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) m[size_t(y) * W + x] = v;
}

int count(const std::vector<MUInt8>& m, MUInt8 v) {
  int n = 0;
  for (MUInt8 x : m) n += x == v;
  return n;
}

TEST(ReplaceMask, MaskIsSmallByOrientation) {
  HandEngine h(400, 400, 2, {{MRECT{0, 0, 10, 10}}});
  VELBRO_ENGINE& e = h.e;  // small 200 x 200
  struct Case {
    MRECT mask, G;
    MInt32 o, expected;
  };
  const Case cases[] = {
      {{50, 50, 120, 120}, {40, 40, 160, 160}, 1, 0},   // seam at the left side
      {{60, 50, 120, 120}, {40, 40, 160, 160}, 1, 1},   // clear of both sides
      {{60, 50, 150, 120}, {40, 40, 160, 160}, 1, 0},   // reaches the right side
      {{5, 50, 140, 120}, {0, 40, 160, 160}, 1, 1},     // at the image's left edge
      {{60, 50, 195, 120}, {40, 40, 200, 160}, 4, 1},   // at the image's right edge
      {{50, 50, 120, 120}, {40, 40, 160, 160}, 2, 0},   // rows: seam at the top
      {{50, 60, 120, 120}, {40, 40, 160, 160}, 3, 1},
      {{50, 60, 120, 150}, {40, 40, 160, 160}, 3, 0},
      {{60, 60, 120, 120}, {40, 40, 160, 160}, 0, 0},
      {{60, 60, 120, 120}, {40, 40, 160, 160}, 5, 0},
  };
  for (const Case& c : cases) {
    e.rcMask = c.mask;
    EXPECT_EQ(VELBRO_MaskIsSmall(&e, c.G.left, c.G.top, c.G.right, c.G.bottom, 0, 0, 0, 0, c.o),
              c.expected)
        << c.mask.left << " " << c.o;
  }
}

TEST(ReplaceMask, AddMaskByFaceRectTakesTheHeadSide) {
  const int W = 40, H = 40;
  std::vector<MUInt8> T0(W * H, 255), T1(W * H, 255);
  box(T1, W, MRECT{0, 0, 40, 5}, 0);
  for (MInt32 o : {1, 4, 2, 3, 7}) {
    std::vector<MUInt8> M(W * H, 0);
    ASSERT_EQ(VELBRO_AddMaskByFaceRect(M.data(), T0.data(), T1.data(), 0, 0, 40, 40, 10, 10, 30, 30,
                                       W, H, o),
              0);
    const int expected = o == 1 ? 40 * 15 : o == 4 ? 40 * 20 : (o == 2 || o == 3) ? 20 * 25 : 0;
    EXPECT_EQ(count(M, 255), expected) << o;
  }
  EXPECT_EQ(VELBRO_AddMaskByFaceRect(nullptr, T0.data(), T1.data(), 0, 0, 1, 1, 0, 0, 1, 1, W, H, 1),
            4);
}

TEST(ReplaceMask, FillHoleInsideHullsTheRows) {
  HandEngine h(80, 40, 2, {{MRECT{0, 0, 10, 10}}});
  const int W = 40, H = 20;
  std::vector<MUInt8> M(W * H, 0), K(W * H, 0);
  // Two 128 blobs on one row band and a face box: the rows between fill.
  box(M, W, MRECT{5, 4, 8, 6}, 128);
  box(M, W, MRECT{20, 4, 24, 6}, 128);
  ASSERT_EQ(VELBRO_FillHoleInside(&h.e, M.data(), K.data(), W, H, 0, 0, W, H, 10, 8, 14, 12), 0);
  for (int x = 5; x < 24; ++x) EXPECT_EQ(M[4 * W + x], 255) << x;
  EXPECT_EQ(h.e.rcMask.left, 5);
  EXPECT_EQ(h.e.rcMask.top, 4);
  EXPECT_EQ(h.e.rcMask.right, 23);
  EXPECT_EQ(h.e.rcMask.bottom, 11);
  // Nothing set in the crop: an empty rectangle.
  std::vector<MUInt8> Z(W * H, 0);
  ASSERT_EQ(VELBRO_FillHoleInside(&h.e, Z.data(), K.data(), W, H, 0, 0, 10, 10, 30, 30, 35, 35), 0);
  EXPECT_GT(h.e.rcMask.left, h.e.rcMask.right);
  EXPECT_EQ(VELBRO_FillHoleInside(&h.e, nullptr, K.data(), W, H, 0, 0, 1, 1, 0, 0, 1, 1), 2);
}

TEST(ReplaceMask, TagClipAndSeamOverlap) {
  HandEngine h(80, 40, 2, {{MRECT{0, 0, 10, 10}}});
  const int W = 40, H = 20;
  std::vector<MUInt8> T(W * H, 0), M(W * H, 0);
  box(T, W, MRECT{2, 2, 6, 6}, 255);     // covered entirely: kept
  box(T, W, MRECT{20, 2, 26, 6}, 255);   // covered in part: cut out
  box(M, W, MRECT{0, 0, 8, 8}, 255);
  box(M, W, MRECT{18, 0, 23, 8}, 255);
  ASSERT_EQ(VELBRO_TagOtherDiffClip(&h.e, T.data(), M.data(), 0, 0, W, H, W, H), 0);
  EXPECT_EQ(count(M, 255), 64 + 40 - 12);
  // Seam overlap: a region the seam covers in 10 pixels goes, in 12 stays.
  std::vector<MUInt8> D(W * H, 0), S(W * H, 0);
  box(D, W, MRECT{0, 0, 10, 2}, 255);   // 20 px, 10 under the seam
  box(D, W, MRECT{20, 0, 32, 2}, 255);  // 24 px, 12 under the seam
  box(S, W, MRECT{0, 0, 5, 2}, 255);
  box(S, W, MRECT{20, 0, 26, 2}, 255);
  ASSERT_EQ(VELBRO_RemoveDiffmask(&h.e, D.data(), S.data(), 0, 0, W, H, W, H), 0);
  EXPECT_EQ(count(D, 255), 24);
  EXPECT_EQ(D[20], 255);
}

TEST(ReplaceMask, OtherPersonsRegionsAreTaggedBySize) {
  // Person 0 at the left, person 1 at the right (small pixels 10..20, 40..50).
  HandEngine h(160, 80, 2, {{MRECT{20, 20, 40, 40}, MRECT{80, 20, 100, 40}}});
  const int W = 80, H = 40;
  std::vector<MRECT> F = {MRECT{10, 10, 20, 20}, MRECT{40, 10, 50, 20}};
  std::vector<MUInt8> M(W * H, 0);
  box(M, W, MRECT{41, 11, 49, 19}, 255);  // 64 px inside person 1's box: tagged 1
  box(M, W, MRECT{10, 30, 14, 34}, 255);  // small, no face box: stays
  ASSERT_EQ(VELBRO_RemoveOtherFaceMask(&h.e, 0, 0, W, H, F.data(), M.data(), W, H, 0, 0, 0), 0);
  EXPECT_EQ(M[15 * W + 45], 1);
  EXPECT_EQ(count(M, 1), 36);  // eroded by one pixel first
  EXPECT_EQ(VELBRO_RemoveOtherFaceMask(&h.e, 0, 0, W, H, F.data(), nullptr, W, H, 0, 0, 0), 2);
}

// ---- whole masks on a burst -------------------------------------------------

struct Analysed {
  burst::BurstFixture b;
  burst::Engine eng;
  Analysed() { EXPECT_EQ(VELBRO_ProcessFrames(eng.e, &b.images, 0, &b.record, 10), 0); }
};

TEST(ReplaceMask, RectangleInsideTheCropOnMultiplesOfFour) {
  Analysed a;
  VELBRO_ENGINE* e = a.eng.e;
  ASSERT_EQ(VELBROCopyImage_WUN(e->pSmallResult, e->ppSmallImages[0]), 0);
  for (MInt32 f = 0; f < e->lFrameNum; ++f)
    for (MInt32 p = 0; p < e->lPersonNum; ++p) {
      const MRECT R = e->pRegionRects[f * e->lPersonNum + p];
      if (R.right <= R.left) continue;
      ASSERT_EQ(VELBRO_GetMask(e, nullptr, nullptr, R, p, f), 0) << f << " " << p;
      const MRECT C{R.left / 2, R.top / 2, std::min(R.right / 2, e->lSmallWidth),
                    std::min(R.bottom / 2, e->lSmallHeight)};
      const MRECT& m = e->rcMask;
      EXPECT_TRUE(m.left >= C.left && m.top >= C.top && m.right <= C.right && m.bottom <= C.bottom);
      EXPECT_TRUE(m.left % 4 == 0 || m.left == C.left);
      EXPECT_TRUE(m.top % 4 == 0 || m.top == C.top);
      EXPECT_TRUE(m.right % 4 == 0 || m.right == C.right);
      EXPECT_TRUE(m.bottom % 4 == 0 || m.bottom == C.bottom);
      // Nothing outside the crop less its 4-pixel margin.
      for (int y = 0; y < e->lSmallHeight; ++y)
        for (int x = 0; x < e->lSmallWidth; ++x)
          if (x < C.left + 4 || x >= C.right - 4 || y < C.top + 4 || y >= C.bottom - 4) {
            ASSERT_EQ(e->pMask[y * e->lSmallWidth + x], 0) << x << " " << y;
          }
    }
}

// Person 3 appears in frame 3: in the reference it is a placeholder, so the
// seam's face is the mask rectangle kept 12 inside the box. In a box
// narrower than 24 nothing is left of it: the whole-difference branch runs.
TEST(ReplaceMask, PlaceholderInANarrowBox) {
  Analysed a;
  VELBRO_ENGINE* e = a.eng.e;
  ASSERT_EQ(e->lPersonNum, 4);
  ASSERT_FALSE(VELBRA_IsFaceDetected(&e->pFaceInfo->pFaceList[0].pFaces[3]));
  ASSERT_EQ(VELBROCopyImage_WUN(e->pSmallResult, e->ppSmallImages[0]), 0);
  const MRECT face{e->pFaceInfo->pFaceList[3].pFaces[3].left, e->pFaceInfo->pFaceList[3].pFaces[3].top,
                   e->pFaceInfo->pFaceList[3].pFaces[3].right,
                   e->pFaceInfo->pFaceList[3].pFaces[3].bottom};
  const MInt32 cx = (face.left + face.right) / 2 & ~7;
  const MRECT narrow{cx - 16, face.top - 40, cx + 24, face.bottom + 40};  // 20 small columns
  ASSERT_EQ(VELBRO_GetMask(e, nullptr, nullptr, narrow, 3, 3), 0);
  const MRECT& m = e->rcMask;
  EXPECT_GE(m.left, narrow.left / 2);
  EXPECT_LE(m.right, narrow.right / 2);
}

// A region rectangle that leaves the person's face outside (as for a face
// pasted earlier from a frame where it stood elsewhere): the seam box holds
// no face, and the whole-difference branch runs.
TEST(ReplaceMask, FaceOutsideTheSeamBox) {
  Analysed a;
  VELBRO_ENGINE* e = a.eng.e;
  ASSERT_EQ(VELBROCopyImage_WUN(e->pSmallResult, e->ppSmallImages[0]), 0);
  const VELBRO_FACE& face = e->pFaceInfo->pFaceList[1].pFaces[0];
  ASSERT_TRUE(VELBRA_IsFaceDetected(&face));
  const MRECT away{(face.right + 160) & ~7, face.top & ~7, (face.right + 320) & ~7, face.bottom & ~7};
  ASSERT_EQ(VELBRO_GetMask(e, nullptr, nullptr, away, 0, 1), 0);
  EXPECT_GE(e->rcMask.left, away.left / 2);
  EXPECT_LE(e->rcMask.right, away.right / 2);
}

// Two neighbours, the result differing from frame 1 in three places: a wide
// patch over person 0's face reaching to 2 small pixels from person 1's
// box (so the whole-difference branch runs and its feathering reaches past
// person 1's left side), a 10 x 10 patch inside person 1's box and a 4 x 4
// one below it. Person 0's mask cuts the large one out, grown by 2 pixels;
// the small one (19 pixels or fewer after the erosion) is not tagged, and the
// feathering covers it.
TEST(ReplaceMask, AnotherPersonsRegionIsCutOutGrownByTwo) {
  const std::vector<burst::Person> two = {{200, 300, 0, 0, 4}, {300, 300, 0, 0, 4}};
  burst::BurstFixture b(two, true);
  burst::Engine eng;
  ASSERT_EQ(VELBRO_ProcessFrames(eng.e, &b.images, 0, &b.record, 10), 0);
  VELBRO_ENGINE* e = eng.e;
  ASSERT_EQ(e->lPersonNum, 2);
  const VELBRO_FACE& q = e->pFaceInfo->pFaceList[0].pFaces[1];
  ASSERT_EQ(q.left / 2, 158);  // person 1's box, small pixels 158..182 x 159..185
  ASSERT_EQ(q.top / 2, 159);
  ORTL_OFFSCREEN* res = e->pSmallResult;
  ASSERT_EQ(VELBROCopyImage_WUN(res, e->ppSmallImages[1]), 0);
  auto change = [&](MRECT r) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        MUInt8& v = res->planes[0][y * res->pitch[0] + x];
        v = MUInt8(v > 128 ? v - 90 : v + 90);
      }
  };
  const MRECT own{100, 150, 156, 196}, large{162, 164, 172, 174}, small{162, 180, 166, 184};
  change(own);
  change(large);
  change(small);
  ASSERT_EQ(VELBRO_GetMask(e, nullptr, nullptr, MRECT{120, 240, 440, 440}, 0, 1), 0);
  const int W = e->lSmallWidth;
  auto at = [&](int x, int y) { return int(e->pMask[y * W + x]); };
  // Without the cut the feathering covers up to column 166 on these rows.
  EXPECT_EQ(at(166, 160), 255);
  for (int y = large.top - 2; y < large.bottom + 2; ++y)
    for (int x = large.left - 2; x < large.right + 2; ++x) {
      const bool corner = (y < large.top || y >= large.bottom) && (x < large.left || x >= large.right);
      if (!corner) {
        EXPECT_EQ(at(x, y), 0) << x << " " << y;
      }
    }
  for (int y = large.top; y < large.bottom; ++y) EXPECT_EQ(at(large.left - 3, y), 255) << y;
  for (int x = large.left; x < 166; ++x) {
    EXPECT_EQ(at(x, large.top - 3), 255) << x;
    EXPECT_EQ(at(x, large.bottom + 2), 255) << x;
  }
  for (int y = small.top; y < small.bottom; ++y)
    for (int x = small.left; x < small.right; ++x) EXPECT_EQ(at(x, y), 255) << x << " " << y;
}

// Person 0's face (30, 30, 60, 60), its core (35, 35, 55, 55); person 1 to the
// right at (70, 30, 95, 60). The small image is 100 x 100.
TEST(ReplaceMask, ReplaceInfoByMaskTable) {
  const int W = 100, H = 100;
  const std::vector<MRECT> faces{{30, 30, 60, 60}, {70, 30, 95, 60}};
  // A ring around person 0's face outside its box, its right side inside
  // person 1's box.
  const std::vector<MRECT> ring{{4, 25, 75, 27}, {4, 25, 7, 65}, {4, 63, 75, 65}, {72, 25, 75, 65}};
  struct Case {
    const char* name;
    std::vector<MRECT> regions;
    MRECT window;
    MInt32 expected;
  };
  const Case cases[] = {
      {"no region", {}, {0, 0, 100, 100}, 1},
      {"off the core, at the bordering side: left out", {{2, 40, 8, 50}}, {0, 20, 80, 80}, 1},
      {"kept, away from the window sides", {{40, 40, 50, 50}}, {0, 20, 80, 80}, 1},
      {"kept, at a side by the image's left edge", {{2, 40, 50, 45}}, {0, 20, 80, 80}, 0},
      {"kept, at a side away from the edge", {{16, 40, 50, 45}}, {14, 20, 80, 80}, 1},
      {"kept, at a side by the image's bottom edge", {{40, 40, 50, 95}}, {20, 20, 100, 100}, 0},
      {"kept, reaching into the other face box", {{40, 40, 80, 45}}, {20, 20, 85, 85}, 0},
      {"given to the other face, at the bordering side", ring, {0, 20, 80, 80}, 1},
  };
  for (const Case& c : cases) {
    HandEngine h(W, H, 1, {faces});
    std::vector<MUInt8> M(size_t(W) * H, 0);
    for (const MRECT& r : c.regions) box(M, W, r, 255);
    const std::vector<MUInt8> before = M;
    EXPECT_EQ(VELBRO_ReplaceInfoByMask(&h.e, M.data(), W, H, 0, c.window.left, c.window.top,
                                       c.window.right, c.window.bottom, faces.data()),
              c.expected)
        << c.name;
    EXPECT_EQ(M, before) << c.name;
  }
}

TEST(ReplaceMask, ReplaceInfoByMaskFailures) {
  const int W = 100, H = 100;
  const std::vector<MRECT> faces{{30, 30, 60, 60}, {70, 30, 95, 60}};
  HandEngine h(W, H, 1, {faces});
  std::vector<MUInt8> M(size_t(W) * H, 0);
  box(M, W, MRECT{40, 40, 50, 50}, 255);
  const std::vector<MUInt8> before = M;
  auto call = [&](VELBRO_ENGINE* e, const MUInt8* m, int w, MInt32 person, const MRECT* f) {
    return VELBRO_ReplaceInfoByMask(e, m, w, H, person, 0, 0, W, H, f);
  };
  EXPECT_EQ(call(nullptr, M.data(), W, 0, faces.data()), 2);
  EXPECT_EQ(call(&h.e, nullptr, W, 0, faces.data()), 2);
  EXPECT_EQ(call(&h.e, M.data(), W, 0, nullptr), 2);
  EXPECT_EQ(call(&h.e, M.data(), W, 2, faces.data()), 2);
  EXPECT_EQ(call(&h.e, M.data(), W, -1, faces.data()), 2);
  EXPECT_EQ(call(&h.e, M.data(), W - 1, 0, faces.data()), 2);  // not the small size
  // A pool without room for the copy, then one with room for the copy but
  // not for the region grower's queues; afterwards the pool is whole again.
  for (size_t bytes : {size_t(4096), size_t(45000)}) {
    std::vector<MUInt8> buf(bytes);
    h.e.hMemContext = MMemMgrCreate(buf.data(), MUInt32(bytes));
    EXPECT_EQ(call(&h.e, M.data(), W, 0, faces.data()), 4) << bytes;
    EXPECT_EQ(M, before) << bytes;
    if (bytes > 30016) {
      void* again = MMemAlloc(h.e.hMemContext, 30000);
      EXPECT_NE(again, nullptr);
      MMemFree(h.e.hMemContext, again);
    }
    MMemMgrDestroy(h.e.hMemContext);
    h.e.hMemContext = 0;
  }
}
}  // namespace
