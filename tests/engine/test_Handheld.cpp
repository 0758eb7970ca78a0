// Composition of hand-held bursts: frames rolled by up to 1 degree, scaled
// by 0.995 to 1.005 and shifted by fractions of a pixel. Every face pasted
// from such a frame lands within a pixel of where the reference has it, and
// the paste changes nothing outside 1.5 times the face box and the head; a
// frame's registration is the same whatever the burst's other frames are.
// The bursts are made in memory at test time (handheld_burst.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "burst_faces.h"
#include "engine/FaceRect.h"
#include "handheld_burst.h"

namespace {

using handheld::Burst;
using handheld::Scene;

MRECT Grown(const MRECT& r, double k) {
  const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
  const double hw = (r.right - r.left) * k / 2, hh = (r.bottom - r.top) * k / 2;
  return MRECT{MInt32(std::floor(cx - hw)), MInt32(std::floor(cy - hh)), MInt32(std::ceil(cx + hw)),
               MInt32(std::ceil(cy + hh))};
}

bool Inside(const MRECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The result back at the reference, nothing pasted, as before the first paste.
void Unpaste(VELBRO_ENGINE* e, const Burst& b) {
  ASSERT_EQ(VELBROCopyImage_WUN(e->pResultImage, b.ptrs[0]), 0);
  ASSERT_EQ(VELBROCopyImage_WUN(e->pSmallResult, e->ppSmallImages[0]), 0);
  for (MInt32 q = 0; q < e->lPersonNum; ++q) e->pPastedFrame[q] = -1;
}

struct Size {
  int w, h;
};

// Every person pasted alone from every frame: where the face lands, and what
// the paste changes.
void ExpectPastesInPlace(const Size& size) {
  SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
  const Scene scene(size.w, size.h);
  const Burst b(scene, size.w, size.h, handheld::kHandHeld);
  burst::Engine eng;
  VELBRO_ENGINE* e = eng.e;
  ASSERT_EQ(VELBRO_ProcessFrames(e, &b.images, 0, const_cast<VELBRO_FRAMEFACES*>(&b.record), 10), 0);
  ASSERT_EQ(e->lPersonNum, 3);
  std::vector<double> displacements;
  for (MInt32 p = 0; p < 3; ++p)
    for (MInt32 k = 1; k < 5; ++k) {
      SCOPED_TRACE(testing::Message() << "person " << p << ", frame " << k);
      Unpaste(e, b);
      ORTL_OFFSCREEN* out = nullptr;
      ASSERT_EQ(VELBRO_GetResultImg(e, &b.images, &b.record, p, k, &out), 0);
      ASSERT_EQ(out->width, size.w);
      ASSERT_EQ(out->height, size.h);
      const handheld::Person& who = scene.persons()[size_t(p)];
      const MRECT face = who.face();
      const double d = handheld::Displacement(b.ptrs[0], out, face);
      displacements.push_back(d);
      EXPECT_LE(d, 1.0);
      // The paste changes the face and the head round it, nothing beyond
      // 1.5 times the face box and the head, and no other face.
      const MRECT allowed = Grown(face, 1.5), head = who.head();
      long outside = 0, inOthers = 0, inFace = 0;
      for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x) {
          const bool changed = out->planes[0][size_t(y) * out->pitch[0] + x] !=
                               b.ptrs[0]->planes[0][size_t(y) * b.ptrs[0]->pitch[0] + x];
          if (!changed) continue;
          if (Inside(face, x, y)) ++inFace;
          if (!Inside(allowed, x, y) && !Inside(head, x, y)) ++outside;
          for (MInt32 q = 0; q < 3; ++q)
            if (q != p && Inside(scene.persons()[size_t(q)].face(), x, y)) ++inOthers;
        }
      EXPECT_GT(inFace, 0);
      EXPECT_EQ(outside, 0);
      EXPECT_EQ(inOthers, 0);
    }
  std::nth_element(displacements.begin(), displacements.begin() + displacements.size() / 2, displacements.end());
  EXPECT_LE(displacements[displacements.size() / 2], 0.3);
}

TEST(Handheld, PastedFacesLandInPlace) {
  // 1920 wide (small ratio 4), and an odd size, whose result keeps its last
  // row and column.
  for (const Size s : {Size{1920, 1080}, Size{1921, 1083}}) ExpectPastesInPlace(s);
}

TEST(Handheld, PastedFacesLandInPlaceAtTwelveMegapixels) {
#if defined(ZK_FULL_SIZE_CASES)
  ExpectPastesInPlace(Size{4000, 3000});  // small ratio 8
#else
  GTEST_SKIP() << "4000 x 3000 runs in the default preset only (sanitizers and qemu take minutes)";
#endif
}

// A close group, the third person's face missed by the detector: a paste of
// the middle person changes nothing in either neighbour's face (the seam's
// box reaches a face width beyond the face, into both).
TEST(Handheld, PasteNeverReachesAnotherFaceFoundOrNot) {
  const int w = 1920, h = 1080;
  const Scene scene(w, h, {0.35, 0.5, 0.65});
  const Burst b(scene, w, h, handheld::kHandHeld, 2);
  burst::Engine eng;
  VELBRO_ENGINE* e = eng.e;
  ASSERT_EQ(VELBRO_ProcessFrames(e, &b.images, 0, const_cast<VELBRO_FRAMEFACES*>(&b.record), 10), 0);
  ASSERT_EQ(e->lPersonNum, 2);
  for (MInt32 k = 1; k < 5; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    Unpaste(e, b);
    ORTL_OFFSCREEN* out = nullptr;
    ASSERT_EQ(VELBRO_GetResultImg(e, &b.images, &b.record, 1, k, &out), 0);
    EXPECT_LE(handheld::Displacement(b.ptrs[0], out, scene.persons()[1].face()), 1.0);
    for (const size_t q : {size_t(0), size_t(2)}) {
      const MRECT other = scene.persons()[q].face();
      long changed = 0;
      for (int y = other.top; y < other.bottom; ++y)
        for (int x = other.left; x < other.right; ++x)
          changed += out->planes[0][size_t(y) * out->pitch[0] + x] !=
                     b.ptrs[0]->planes[0][size_t(y) * b.ptrs[0]->pitch[0] + x];
      EXPECT_EQ(changed, 0) << "person " << q;
    }
  }
}

// One frame moved by whole pixels only, in a burst whose other frames are
// rolled and scaled, and in one whose other frames are like it: its mesh,
// and the face pasted from it, are the same in both.
TEST(Handheld, FrameRegistrationIsIndependentOfTheOthers) {
  const int w = 1920, h = 1080;
  const Scene scene(w, h);
  const handheld::Motion whole{0, 1, 6, -3};
  const handheld::Motion rolled[5] = {handheld::kHandHeld[0], whole, handheld::kHandHeld[2],
                                      handheld::kHandHeld[3], handheld::kHandHeld[4]};
  const handheld::Motion still[5] = {handheld::kHandHeld[0], whole, {0, 1, -4, 2}, {0, 1, 3, 5}, {0, 1, -7, -1}};
  const Burst a(scene, w, h, rolled), b(scene, w, h, still);
  burst::Engine ea, eb;
  ASSERT_EQ(VELBRO_ProcessFrames(ea.e, &a.images, 0, const_cast<VELBRO_FRAMEFACES*>(&a.record), 10), 0);
  ASSERT_EQ(VELBRO_ProcessFrames(eb.e, &b.images, 0, const_cast<VELBRO_FRAMEFACES*>(&b.record), 10), 0);
  const VELBRO_BLOCKOFFSET* ma = ea.e->ppBlockOffsets[1];
  const VELBRO_BLOCKOFFSET* mb = eb.e->ppBlockOffsets[1];
  ASSERT_EQ(ma->lGridWidth, mb->lGridWidth);
  ASSERT_EQ(ma->lGridHeight, mb->lGridHeight);
  EXPECT_EQ(ma->lGlobalX, mb->lGlobalX);
  EXPECT_EQ(ma->lGlobalY, mb->lGlobalY);
  const size_t n = size_t(ma->lGridWidth) * ma->lGridHeight;
  EXPECT_EQ(std::vector<MInt32>(ma->pX, ma->pX + 4 * n), std::vector<MInt32>(mb->pX, mb->pX + 4 * n));
  for (MInt32 p = 0; p < 3; ++p) {
    Unpaste(ea.e, a);
    Unpaste(eb.e, b);
    ORTL_OFFSCREEN *ra = nullptr, *rb = nullptr;
    ASSERT_EQ(VELBRO_GetResultImg(ea.e, &a.images, &a.record, p, 1, &ra), 0);
    ASSERT_EQ(VELBRO_GetResultImg(eb.e, &b.images, &b.record, p, 1, &rb), 0);
    const MRECT face = scene.persons()[size_t(p)].face();
    EXPECT_LE(handheld::Displacement(a.ptrs[0], ra, face), 0.3) << "person " << p;
    bool same = true;
    for (int y = 0; y < h && same; ++y)
      same = std::memcmp(ra->planes[0] + size_t(y) * ra->pitch[0], rb->planes[0] + size_t(y) * rb->pitch[0], w) == 0;
    EXPECT_TRUE(same) << "person " << p;
  }
}

}  // namespace
