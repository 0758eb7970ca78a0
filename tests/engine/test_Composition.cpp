// Result composition on the synthetic bursts: the luminance table, the
// whole-frame case, pastes and their rectangles, the refreshed small copy,
// the restore of the reference, the index and state checks, a blend failure
// under a filled pool, the caller's own result image and odd frame sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "burst_faces.h"
#include "engine/FaceRect.h"
#include "engine/ImageScale.h"
#include "handheld_burst.h"
#include "platform/mem.h"

namespace {

using burst::BurstFixture;
using burst::Engine;

// ---- luminance table ---------------------------------------------------------

// Frames of one scene at ratio 4 (small copies of 320 x 240) whose smooth
// textured tones lie within 40..200, and whose surround, which only frames
// moved off the reference's view show, is brighter than anything inside:
// frames shifted by whole full-size pixels (half a small pixel) or rolled by
// a degree, at the reference's exposure or 3 % off it. Level x of a frame is
// level x / gain of the reference. At equal exposures the table is the
// identity within a level over every level the frame holds, and the whole-
// pixel shift pastes the reference back. Off the reference's exposure it is
// within a level of the nearest whole x / gain over the levels of the
// frame's middle seven tenths; its outer tenths follow the end lines, each
// continued from one segment whose slope comes from whole decile points,
// and stay within two.
TEST(MatchTable, ExposureRecoveredUnderSubPixelSmallShiftAndRoll) {
  constexpr int W = 1280, H = 960;
  const handheld::Motion motions[5] = {
      {0, 1, 0, 0}, {0, 1, 2, 2}, {1.0, 1, 1.3, -0.7}, {0, 1, -6, 4}, {-1.0, 1, 2.5, 1.5}};
  const double gains[5] = {1, 1, 1, 1.03, 0.97};
  handheld::Lighting light;
  std::copy(gains, gains + 5, light.gain);
  light.noise = false;
  light.low = 40, light.high = 200, light.surround = 250;
  const handheld::Scene scene(W, H, {0.2, 0.5, 0.8}, 6.0);
  handheld::Burst b(scene, W, H, motions, 99, light);
  b.images.bRatioGiven = 1;
  b.images.lRatio = 4;
  Engine eng;
  VELBRO_ENGINE* e = eng.e;
  ASSERT_EQ(VELBRO_ProcessFrames(e, &b.images, 0, &b.record, 10), 0);
  ASSERT_EQ(e->lSmallRatio, 4);
  ASSERT_EQ(e->lPersonNum, 3);
  std::vector<int> ref;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ref.push_back(b.ptrs[0]->planes[0][y * b.ptrs[0]->pitch[0] + x]);
  std::sort(ref.begin(), ref.end());
  ASSERT_GE(ref.front(), 40);
  ASSERT_LE(ref.back(), 200);
  const int p15 = ref[ref.size() * 15 / 100], p85 = ref[ref.size() * 85 / 100];
  for (MInt32 f = 1; f < 5; ++f) {
    SCOPED_TRACE(f);
    ORTL_OFFSCREEN* out = nullptr;
    ASSERT_EQ(VELBRO_GetResultImg(e, &b.images, nullptr, 0, f, &out), 0);
    const MUInt8* t = e->ppLumTables[f];
    ASSERT_NE(t, nullptr);
    const double g = gains[f];
    int inner = 0, outer = 0;
    for (int x = int(std::ceil(ref.front() * g)); x <= int(ref.back() * g); ++x) {
      const int d = std::abs(t[x] - int(std::lround(x / g)));
      int& worst = x >= p15 * g && x <= p85 * g ? inner : outer;
      worst = std::max(worst, d);
    }
    EXPECT_LE(inner, 1);
    EXPECT_LE(outer, g == 1 ? 1 : 2);
    if (f == 1) {
      const burst::Difference d = burst::differ(out, b.ptrs[0]);
      EXPECT_LE(d.max, 1) << d.count;
    }
    ASSERT_EQ(VELBRO_GetResultImg(e, &b.images, nullptr, 0, 0, &out), 0);
  }
}

TEST(MatchTable, EqualHistogramsGiveTheIdentity) {
  std::vector<MInt32> h(256, 0);
  for (int i = 0; i < 256; ++i) h[i] = 3 + (i % 7);
  MInt32 total = 0;
  for (MInt32 v : h) total += v;
  MUInt8 t[256];
  VELBRO_GetMatchTableY(t, h.data(), h.data(), total, 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i) << i;
}

// Mass in bins 0 to 2 and at 255 puts deciles 4 to 10 into one bin: the
// second dark segment has no width.
TEST(MatchTable, DarkEndWithTwoDecilesInOneBin) {
  std::vector<MInt32> hF(256, 0), hR(256, 0);
  hF[0] = hF[1] = hF[2] = 10;
  hF[255] = 70;
  for (int i = 0; i < 100; ++i) hR[20 + i] = 1;
  MUInt8 t[256];
  VELBRO_GetMatchTableY(t, hF.data(), hR.data(), 100, 0);
  // Deciles: frame 0, 0, 1, 2, 255...; reference 0, 29, 39, 49, 59, ...
  // j = 4 (first at 4 or more), d1 = 253, d2 = 0: the first segment's slope.
  for (int x = 0; x < 255; ++x) EXPECT_EQ(t[x], 59 + (x - 255) * (59 - 49) / 253) << x;
}

TEST(MatchTable, DarkEndLineCases) {
  struct Case {
    MInt32 PF[11];
    std::vector<int> expected;  // table[0..PF[j] - 1]
  };
  const MInt32 PR[11] = {0, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  const Case cases[] = {
      // No point at 4 or more: j = 4. d1 = 0, d2 = 1: the second slope.
      {{0, 1, 2, 2, 2, 3, 3, 3, 3, 3, 255}, {30, 40}},
      // d1 = 1, d2 = 0: the first slope.
      {{0, 1, 2, 2, 3, 3, 3, 3, 3, 3, 255}, {20, 30, 40}},
      // both 0: the table stays.
      {{0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 255}, {}},
      // both wide (j = 3): the mean slope 60 / 16.
      {{0, 1, 2, 4, 8, 12, 16, 20, 24, 28, 255}, {25, 29, 33, 37}},
  };
  for (const Case& c : cases) {
    MUInt8 t[256];
    for (int i = 0; i < 256; ++i) t[i] = 200;
    VELBRO_DarkEndLine(t, c.PF, PR);
    for (size_t x = 0; x < c.expected.size(); ++x) EXPECT_EQ(t[x], c.expected[x]) << x;
    if (c.expected.empty()) {
      for (int x = 0; x < 8; ++x) EXPECT_EQ(t[x], 200) << x;
    }
  }
}

TEST(MatchTable, ModeTwoLowersTheTopOfTheReference) {
  std::vector<MInt32> hF(256, 0), hR(256, 0);
  for (int i = 0; i < 80; ++i) hF[100 + i] = 1;
  hF[254] = 20;  // the frame's ninth point at 254
  for (int i = 0; i < 90; ++i) hR[100 + i] = 1;
  hR[250] = 10;  // the reference's ninth point 189, top 250
  MUInt8 t0[256], t2[256];
  VELBRO_GetMatchTableY(t0, hF.data(), hR.data(), 100, 0);
  VELBRO_GetMatchTableY(t2, hF.data(), hR.data(), 100, 2);
  EXPECT_EQ(t0[255], 250);
  EXPECT_EQ(t2[255], 190);
  EXPECT_EQ(t0[254], 189);
  EXPECT_EQ(t2[254], 189);
}

// ---- small copy refresh ------------------------------------------------------

// At ratio 8 the small sides of a blend rectangle can be odd: the refresh
// rounds the rectangle outward to whole 16-pixel steps, so the small copy
// stays what resampling the whole result gives.
TEST(SmallRefresh, RoundedOutwardToWholeSteps) {
  VELBRO_ENGINE e{};
  e.lRefWidth = 250, e.lRefHeight = 131, e.lSmallRatio = 8;
  e.lSmallWidth = 31, e.lSmallHeight = 16;
  ASSERT_EQ(VELBROCreateImage_WUN(&e.pResultImage, 250, 131, 0x601, 0), 0);
  ASSERT_EQ(VELBROCreateImage_WUN(&e.pSmallResult, 31, 16, 0x604, 0), 0);
  ORTL_OFFSCREEN* whole = nullptr;
  ASSERT_EQ(VELBROCreateImage_WUN(&whole, 31, 16, 0x604, 0), 0);
  uint32_t seed = 5;
  auto noise = [&](const MRECT& r) {
    for (int p = 0; p < 3; ++p) {
      const int sh = p ? 1 : 0;
      for (int y = r.top >> sh; y < (r.bottom + sh) >> sh; ++y)
        for (int x = r.left >> sh; x < (r.right + sh) >> sh; ++x)
          e.pResultImage->planes[p][y * e.pResultImage->pitch[p] + x] =
              MUInt8((seed = seed * 1664525u + 1013904223u) >> 24);
    }
  };
  noise(MRECT{0, 0, 250, 131});
  ASSERT_EQ(YEV_ScaleCropImage(0, e.pResultImage, e.pSmallResult, nullptr, 8, 0), 0);
  for (const MRECT& b : {MRECT{24, 8, 56, 40}, MRECT{13, 5, 77, 61}, MRECT{200, 100, 250, 131},
                         MRECT{0, 0, 9, 3}}) {
    noise(b);
    ASSERT_EQ(VELBRO_RefreshSmallResult(&e, &b), 0);
    ASSERT_EQ(YEV_ScaleCropImage(0, e.pResultImage, whole, nullptr, 8, 0), 0);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < 128 / 8; ++y)
        for (int x = 0; x < 240 / 8; ++x)
          ASSERT_EQ(e.pSmallResult->planes[p][y * e.pSmallResult->pitch[p] + x],
                    whole->planes[p][y * whole->pitch[p] + x])
              << b.left << " " << p << " " << x << " " << y;
  }
  VELBROFreeImage_WUN(&whole, 0);
  VELBROFreeImage_WUN(&e.pSmallResult, 0);
  VELBROFreeImage_WUN(&e.pResultImage, 0);
}

// ---- composition -------------------------------------------------------------

struct Analysed {
  BurstFixture burst;
  Engine eng;
  explicit Analysed(const std::vector<burst::Person>& persons = burst::kPersons,
                    size_t bytes = 60u << 20, int w = burst::kW, int h = burst::kH,
                    const std::function<void(BurstFixture&)>& edit = {})
      : burst(persons, false, w, h), eng(bytes) {
    if (edit) edit(burst);
    EXPECT_EQ(VELBRO_ProcessFrames(eng.e, &burst.images, 0, &burst.record, 10), 0);
  }
  VELBRO_ENGINE* e() { return eng.e; }
  ORTL_OFFSCREEN* frame(int k) { return burst.ptrs[size_t(k)]; }
};

bool samePixels(const ORTL_OFFSCREEN* a, const ORTL_OFFSCREEN* b, const MRECT* only = nullptr,
                const std::vector<MRECT>* outside = nullptr) {
  for (int p = 0; p < 3; ++p) {
    const int sh = p == 0 ? 0 : 1;
    for (int y = 0; y < (a->height + sh) >> sh; ++y)
      for (int x = 0; x < (a->width + sh) >> sh; ++x) {
        const int fx = x << sh, fy = y << sh;
        if (only && (fx < only->left || fx >= only->right || fy < only->top || fy >= only->bottom))
          continue;
        bool skip = false;
        if (outside)
          for (const MRECT& r : *outside)
            if (fx + sh >= r.left && fx < r.right && fy + sh >= r.top && fy < r.bottom) skip = true;
        if (skip) continue;
        if (a->planes[p][y * a->pitch[p] + x] != b->planes[p][y * b->pitch[p] + x]) return false;
      }
  }
  return true;
}

// The small copy equals resampling the whole result, over the frame's
// whole 2N steps.
void expectSmallExact(VELBRO_ENGINE* e) {
  ORTL_OFFSCREEN* small = nullptr;
  ASSERT_EQ(VELBROCreateImage_WUN(&small, e->lSmallWidth, e->lSmallHeight, 0x604, 0), 0);
  ASSERT_EQ(YEV_ScaleCropImage(0, e->pResultImage, small, nullptr, e->lSmallRatio, 0), 0);
  const int step = 2 * e->lSmallRatio;
  const int w = e->lRefWidth / step * step / e->lSmallRatio;
  const int h = e->lRefHeight / step * step / e->lSmallRatio;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(small->planes[p][y * small->pitch[p] + x],
                  e->pSmallResult->planes[p][y * e->pSmallResult->pitch[p] + x])
            << p << " " << x << " " << y;
  VELBROFreeImage_WUN(&small, 0);
}

TEST(Composition, OnePersonOnePairCopiesTheFrame) {
  Analysed a({burst::kPersons[0]});
  ASSERT_EQ(a.e()->lPersonNum, 1);
  for (MInt32 f : {2, 0}) {
    ORTL_OFFSCREEN* out = nullptr;
    const MInt32 p = 0;
    ASSERT_EQ(VELBRO_GetResultImages(a.e(), &a.burst.images, nullptr, &p, &f, 1, &out), 0);
    ASSERT_EQ(out, a.e()->pResultImage);
    EXPECT_TRUE(samePixels(out, a.frame(f))) << f;
    EXPECT_EQ(a.e()->pReplaceInfo->pReplaceFaceInfo[0].curFace.left,
              a.e()->pFaceInfo->pFaceList[f].pFaces[0].left);
    ASSERT_EQ(VELBRO_GetResultImg(a.e(), &a.burst.images, nullptr, 0, 3 - f, &out), 0);
    EXPECT_TRUE(samePixels(out, a.frame(3 - f)));
  }
  EXPECT_EQ(a.e()->bResultReady, 0);
}

TEST(Composition, BeforeAnAnalysisAndBadIndexes) {
  Engine fresh;
  BurstFixture b;
  ORTL_OFFSCREEN* out = nullptr;
  const MInt32 p = 0, f = 1;
  EXPECT_EQ(VELBRO_GetResultImg(fresh.e, &b.images, nullptr, 0, 1, &out), 5);
  EXPECT_EQ(VELBRO_GetResultImages(fresh.e, &b.images, nullptr, &p, &f, 1, &out), 5);

  Analysed a;
  VELBRO_ENGINE* e = a.e();
  const MInt32 n = e->lPersonNum;
  ASSERT_GE(n, 2);
  const std::vector<MInt32> before(e->pPastedFrame, e->pPastedFrame + n);
  const MInt32 goodP[2] = {0, 1}, goodF[2] = {1, 1};
  for (auto [bp, bf] : {std::pair{-1, 1}, {n, 1}, {0, -1}, {0, 5}}) {
    EXPECT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, bp, bf, &out), 2);
    // The bad pair second: nothing of the first is pasted either.
    const MInt32 ps[2] = {goodP[0], bp}, fs[2] = {goodF[0], bf};
    EXPECT_EQ(VELBRO_GetResultImages(e, &a.burst.images, nullptr, ps, fs, 2, &out), 2);
    EXPECT_EQ(std::vector<MInt32>(e->pPastedFrame, e->pPastedFrame + n), before);
    EXPECT_EQ(e->bResultReady, 0);
  }
}

TEST(Composition, PastesStayInsideTheirRectangles) {
  Analysed a;
  VELBRO_ENGINE* e = a.e();
  ORTL_OFFSCREEN* out = nullptr;
  // Person 1 moves: its face from frame 3; person 0 from frame 1; a
  // reference pair in between is skipped.
  const MInt32 ps[3] = {1, 2, 0}, fs[3] = {3, 0, 1};
  ASSERT_EQ(VELBRO_GetResultImages(e, &a.burst.images, nullptr, ps, fs, 3, &out), 0);
  EXPECT_EQ(e->pPastedFrame[1], 3);
  EXPECT_EQ(e->pPastedFrame[2], -1);
  EXPECT_EQ(e->pPastedFrame[0], 1);
  std::vector<MRECT> blended;
  for (MInt32 p : {1, 0}) {
    MRECT r{};
    VELBRO_ScaleUpRect(e, &r, &e->pMaskRects[p], e->lSmallRatio);
    VELBRO_Intersection(&r, &e->pRegionRects[e->pPastedFrame[p] * e->lPersonNum + p]);
    r.left &= ~1, r.top &= ~1;
    blended.push_back(r);
    // The mask rectangle: inside the crop, sides on multiples of 4.
    MRECT c{};
    const MRECT R = e->pRegionRects[e->pPastedFrame[p] * e->lPersonNum + p];
    VELBRO_ScaleRect(e, &R, &c, e->lSmallRatio);
    const MRECT& m = e->pMaskRects[p];
    EXPECT_TRUE(m.left >= c.left && m.top >= c.top && m.right <= c.right && m.bottom <= c.bottom);
    for (MInt32 v : {m.left, m.top, m.right, m.bottom}) EXPECT_EQ(v % 4, 0);
  }
  EXPECT_TRUE(samePixels(out, a.frame(0), nullptr, &blended));
  EXPECT_FALSE(samePixels(out, a.frame(0)));
  expectSmallExact(e);

  // The same frame again changes nothing.
  std::vector<MUInt8> y0(out->planes[0], out->planes[0] + out->pitch[0] * out->height);
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, 1, 3, &out), 0);
  EXPECT_EQ(std::vector<MUInt8>(out->planes[0], out->planes[0] + out->pitch[0] * out->height), y0);

  // The reference for person 1 brings the reference back inside its old
  // mask; person 0 is far away and stays as it was.
  ORTL_OFFSCREEN* before = nullptr;
  ASSERT_EQ(VELBROCloneImage_WUN(&before, out, 0), 0);
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, 1, 0, &out), 0);
  EXPECT_TRUE(samePixels(out, a.frame(0), &blended[0]));
  EXPECT_TRUE(samePixels(out, before, &blended[1]));
  VELBROFreeImage_WUN(&before, 0);
  EXPECT_EQ(e->pPastedFrame[1], 0);
  expectSmallExact(e);
  // And frame 3 again pastes the same face as before.
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, 1, 3, &out), 0);
  expectSmallExact(e);
}

TEST(Composition, CoreSpanCopiesTheTableMappedFrameAndItsChroma) {
  // In frame 1 a 160-pixel square round person 0's face differs from the
  // scene (a raised hand, a coat taken off): the mask takes the square in
  // and has a core well inside its edge (where nothing differs round a face
  // the mask keeps close to the face box and has none).
  Analysed a(burst::kPersons, 60u << 20, burst::kW, burst::kH, [](BurstFixture& b) {
    ORTL_OFFSCREEN* f = b.ptrs[1];
    const VELBRO_FACE& face = b.faces[1][0];  // person 0, in every frame
    const int cx = (face.left + face.right) / 2, cy = (face.top + face.bottom) / 2;
    for (int y = cy - 80; y < cy + 80; ++y)
      for (int x = cx - 80; x < cx + 80; ++x) {
        MUInt8& v = f->planes[0][y * f->pitch[0] + x];
        v = MUInt8(255 - v);
      }
  });
  VELBRO_ENGINE* e = a.e();
  ORTL_OFFSCREEN* out = nullptr;
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, 0, 1, &out), 0);
  // Person 0 is still in the reference's coordinates; frame 1 is shifted by
  // (4, 2): inside the core, result(x, y) = table[frame1(x - 4, y - 2)],
  // chroma shifted by (2, 1).
  const MUInt8* t = e->ppLumTables[1];
  ASSERT_NE(t, nullptr);
  int inside = 0;
  for (int y = 0; y < e->lSmallHeight; ++y)
    for (int x = 0; x < e->lSmallWidth; ++x) {
      if (e->pCoreMap[y * e->lSmallWidth + x] != 255) continue;
      // The centre of the core cell, well inside the copy span.
      const int fx = x * 2 + 1, fy = y * 2 + 1;
      bool core = true;
      for (int j = -2; j <= 2 && core; ++j)
        for (int i = -2; i <= 2 && core; ++i)
          core = y + j >= 0 && y + j < e->lSmallHeight && x + i >= 0 && x + i < e->lSmallWidth &&
                 e->pCoreMap[(y + j) * e->lSmallWidth + x + i] == 255;
      if (!core) continue;
      ++inside;
      EXPECT_EQ(out->planes[0][fy * out->pitch[0] + fx],
                t[a.frame(1)->planes[0][(fy - 2) * a.frame(1)->pitch[0] + fx - 4]]);
      // Chroma sample (x, y) belongs to luma rows 2y, 2y + 1: copied.
      for (int p = 1; p < 3; ++p)
        EXPECT_EQ(out->planes[p][y * out->pitch[p] + x],
                  a.frame(1)->planes[p][(y - 1) * a.frame(1)->pitch[p] + x - 2]);
    }
  EXPECT_GT(inside, 100);
}

TEST(Composition, BlendFailureLeavesTheRequestToRebuild) {
  Analysed a;
  VELBRO_ENGINE* e = a.e();
  ORTL_OFFSCREEN* out = nullptr;
  const MInt32 p = 1, f = 3;  // a person that moves: its paste shows
  ASSERT_EQ(VELBRO_GetResultImages(e, &a.burst.images, nullptr, &p, &f, 1, &out), 0);
  const std::vector<MUInt8> pasted(out->planes[0], out->planes[0] + out->pitch[0] * out->height);
  ASSERT_FALSE(samePixels(out, a.frame(0)));
  auto backToReference = [&] {
    ASSERT_EQ(VELBROCopyImage_WUN(e->pResultImage, a.frame(0)), 0);
    ASSERT_EQ(VELBROCopyImage_WUN(e->pSmallResult, e->ppSmallImages[0]), 0);
  };
  auto luma = [&] {
    return std::vector<MUInt8>(out->planes[0], out->planes[0] + out->pitch[0] * out->height);
  };
  // Fill the pool, then give it back a piece at a time, each try starting
  // from the reference with the person's paste recorded (its mask cached),
  // so that the blur, the luminance maps or the worker's strip run short in
  // turn. A failing try blends nothing and leaves the person to be rebuilt.
  std::vector<void*> fill;
  auto fillPool = [&] {
    for (MUInt32 size : {1u << 20, 1u << 16, 4096u, 256u})
      while (void* q = MMemAlloc(e->hMemContext, size)) fill.push_back(q);
  };
  auto freePool = [&] {
    for (void* q : fill) MMemFree(e->hMemContext, q);
    fill.clear();
  };
  fillPool();
  int failures = 0;
  for (;;) {
    backToReference();
    e->pPastedFrame[p] = f;
    const VELBRO_ERR rc = VELBRO_GetResultImages(e, &a.burst.images, nullptr, &p, &f, 1, &out);
    if (rc == 0) {
      EXPECT_EQ(luma(), pasted);
      break;
    }
    ASSERT_EQ(rc, 4);
    ++failures;
    EXPECT_TRUE(samePixels(out, a.frame(0)));
    EXPECT_EQ(e->pPastedFrame[p], -1);
    ASSERT_FALSE(fill.empty());
    MMemFree(e->hMemContext, fill.back());
    fill.pop_back();
  }
  EXPECT_GT(failures, 1);
  // Asked again with room after a failure, the request rebuilds and pastes.
  freePool();
  fillPool();
  backToReference();
  EXPECT_EQ(VELBRO_GetResultImages(e, &a.burst.images, nullptr, &p, &f, 1, &out), 4);
  freePool();
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, p, f, &out), 0);
  EXPECT_EQ(luma(), pasted);
}

// A new analysis starts the results from the reference again: the paste of
// the earlier one can still be undone, and nothing of it stays.
TEST(Composition, NewAnalysisStartsFromTheReference) {
  Analysed a;
  VELBRO_ENGINE* e = a.e();
  ORTL_OFFSCREEN* out = nullptr;
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, 1, 3, &out), 0);
  ASSERT_FALSE(samePixels(out, a.frame(0)));
  ASSERT_EQ(VELBRO_ProcessFrames(e, &a.burst.images, 0, &a.burst.record, 10), 0);
  EXPECT_EQ(e->pPastedFrame[1], -1);
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, 1, 0, &out), 0);
  EXPECT_TRUE(samePixels(out, a.frame(0)));
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, 0, 1, &out), 0);
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, 0, 0, &out), 0);
  EXPECT_TRUE(samePixels(out, a.frame(0)));
  expectSmallExact(e);
}

TEST(Composition, CallersOwnResultImage) {
  BurstFixture b;
  Engine eng(VELBRO_OWN_RESULT_BYTES - 1);
  ASSERT_EQ(VELBRO_ProcessFrames(eng.e, &b.images, 0, &b.record, 10), 0);
  ASSERT_EQ(eng.e->bOwnResult, 0);
  burst::Image mine;
  ASSERT_EQ(VELBROCreateImage_WUN(&mine.img, burst::kW, burst::kH, 0x601, 0), 0);
  ORTL_OFFSCREEN* io = nullptr;
  EXPECT_EQ(VELBRO_GetResultImg(eng.e, &b.images, nullptr, 1, 3, &io), 2);
  io = mine.img;
  ASSERT_EQ(VELBRO_GetResultImg(eng.e, &b.images, nullptr, 1, 3, &io), 0);
  EXPECT_EQ(io, mine.img);
  EXPECT_FALSE(samePixels(mine.img, b.ptrs[0]));
  EXPECT_EQ(eng.e->pResultImage, mine.img);
}

// Two neighbours moving apart, both pasted from frame 3 (their patches touch,
// so that their masks, which keep to what differs round each face, cross);
// then the reference for the first: its old blend rectangle shows the
// reference again except where the second, crossing it, is painted again;
// everything else stays.
TEST(Composition, ReferenceRestoresAndRepaintsCrossingPersons) {
  const std::vector<burst::Person> persons = {{300, 300, -6, 0, 4}, {372, 300, 6, 0, 4}};
  Analysed a(persons);
  VELBRO_ENGINE* e = a.e();
  ASSERT_EQ(e->lPersonNum, 2);
  ORTL_OFFSCREEN* out = nullptr;
  const MInt32 ps[2] = {0, 1}, fs[2] = {3, 3};
  ASSERT_EQ(VELBRO_GetResultImages(e, &a.burst.images, nullptr, ps, fs, 2, &out), 0);
  auto blendRect = [&](MInt32 p) {
    MRECT r{};
    VELBRO_ScaleUpRect(e, &r, &e->pMaskRects[p], e->lSmallRatio);
    VELBRO_Intersection(&r, &e->pRegionRects[e->pPastedFrame[p] * e->lPersonNum + p]);
    r.left &= ~1, r.top &= ~1;
    return r;
  };
  const MRECT oldA = blendRect(0);
  MInt32 crossed = 0;
  VELBRO_IsCrossed(nullptr, oldA, blendRect(1), 0, &crossed);
  ASSERT_EQ(crossed, 1);
  ORTL_OFFSCREEN* before = nullptr;
  ASSERT_EQ(VELBROCloneImage_WUN(&before, out, 0), 0);
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, 0, 0, &out), 0);
  EXPECT_EQ(e->pPastedFrame[0], 0);
  EXPECT_EQ(e->pPastedFrame[1], 3);
  const MRECT nowB = blendRect(1);
  const std::vector<MRECT> both = {oldA, nowB};
  EXPECT_TRUE(samePixels(out, before, nullptr, &both));
  int restored = 0, repainted = 0;
  for (int y = oldA.top; y < oldA.bottom; ++y)
    for (int x = oldA.left; x < oldA.right; ++x) {
      const MUInt8 v = out->planes[0][y * out->pitch[0] + x];
      const bool inB = x >= nowB.left && x < nowB.right && y >= nowB.top && y < nowB.bottom;
      if (!inB) {
        ASSERT_EQ(v, a.frame(0)->planes[0][y * a.frame(0)->pitch[0] + x]) << x << " " << y;
        ++restored;
      } else if (v != a.frame(0)->planes[0][y * a.frame(0)->pitch[0] + x]) {
        ++repainted;
      }
    }
  EXPECT_GT(restored, 0);
  EXPECT_GT(repainted, 0);
  expectSmallExact(e);
  VELBROFreeImage_WUN(&before, 0);
}

// Two neighbours at ordinary gaps between heads, each pasted from a frame
// where it moved (the second first, so that pasting the first repaints it),
// then the reference chosen for both, in either order: the result is the
// reference again, every byte of it.
TEST(Composition, ReferenceForEverybodyAfterAdjacentPastes) {
  struct Case {
    int gap, frame0, frame1;
    bool secondFirst, firstBack;
  };
  const Case cases[] = {{44, 3, 3, true, false}, {52, 3, 4, true, true}, {60, 4, 3, true, false},
                        {48, 1, 3, true, true},  {44, 3, 3, false, true}, {56, 4, 4, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap << " frames " << c.frame0 << " " << c.frame1
                                    << (c.secondFirst ? " second first" : ""));
    const int x0 = 300, x1 = x0 + 48 + c.gap;
    const std::vector<burst::Person> persons = {{x0, 300, -6, 0, 4}, {x1, 300, 6, 0, 4}};
    Analysed a(persons);
    VELBRO_ENGINE* e = a.e();
    ASSERT_EQ(e->lPersonNum, 2);
    ORTL_OFFSCREEN* out = nullptr;
    const MInt32 order[2] = {c.secondFirst ? 1 : 0, c.secondFirst ? 0 : 1};
    for (MInt32 p : order)
      ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, p, p ? c.frame1 : c.frame0, &out), 0);
    ASSERT_FALSE(samePixels(out, a.frame(0)));
    for (MInt32 p : c.firstBack ? std::vector<MInt32>{0, 1} : std::vector<MInt32>{1, 0})
      ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, p, 0, &out), 0);
    const burst::Difference d = burst::differ(out, a.frame(0));
    EXPECT_EQ(d.count, 0) << "max " << d.max;
    expectSmallExact(e);
  }
}

// A person pasted from one frame and then, through the batch call, from
// another over it: the reference for it then takes both pastes away.
TEST(Composition, ReferenceAfterABatchPasteOverAnother) {
  const std::vector<burst::Person> persons = {{300, 300, -6, 0, 4}, {700, 300, 6, 0, 4}};
  Analysed a(persons);
  VELBRO_ENGINE* e = a.e();
  ASSERT_EQ(e->lPersonNum, 2);
  ORTL_OFFSCREEN* out = nullptr;
  for (const MInt32 f : {4, 1}) {
    const MInt32 p = 1;
    ASSERT_EQ(VELBRO_GetResultImages(e, &a.burst.images, nullptr, &p, &f, 1, &out), 0);
  }
  ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, 1, 0, &out), 0);
  const burst::Difference d = burst::differ(out, a.frame(0));
  EXPECT_EQ(d.count, 0) << "max " << d.max;
}

// Two neighbours, both pasted from frame 3; then a request for the first
// while the pool runs short, given back a piece at a time. A call that
// fails, wherever it fails (the restore of the old paste done, the new one
// half painted), leaves the result, its small copy and every pasted frame
// as they were; asked again with room it gives the failure-free result.
TEST(Composition, FailedRequestLeavesEverythingAsItWas) {
  const std::vector<burst::Person> persons = {{300, 300, -6, 0, 4}, {396, 300, 6, 0, 4}};
  struct Request {
    MInt32 p, f;
  };
  for (const Request r : {Request{0, 0}, Request{0, 1}, Request{1, 4}}) {
    SCOPED_TRACE(testing::Message() << "person " << r.p << " frame " << r.f);
    Analysed a(persons);
    VELBRO_ENGINE* e = a.e();
    ASSERT_EQ(e->lPersonNum, 2);
    ORTL_OFFSCREEN* out = nullptr;
    const MInt32 ps[2] = {0, 1}, fs[2] = {3, 3};
    auto bothPasted = [&] {
      e->pPastedFrame[0] = e->pPastedFrame[1] = -1;
      ASSERT_EQ(VELBROCopyImage_WUN(e->pResultImage, a.frame(0)), 0);
      ASSERT_EQ(VELBROCopyImage_WUN(e->pSmallResult, e->ppSmallImages[0]), 0);
      ASSERT_EQ(VELBRO_GetResultImages(e, &a.burst.images, nullptr, ps, fs, 2, &out), 0);
    };
    bothPasted();
    ORTL_OFFSCREEN *before = nullptr, *want = nullptr;
    ASSERT_EQ(VELBROCloneImage_WUN(&before, out, 0), 0);
    ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, r.p, r.f, &out), 0);
    ASSERT_EQ(VELBROCloneImage_WUN(&want, out, 0), 0);
    ASSERT_NE(burst::differ(want, before).count, 0);
    std::vector<void*> fill;
    auto fillPool = [&] {
      for (MUInt32 size : {1u << 20, 1u << 16, 4096u, 256u})
        while (void* q = MMemAlloc(e->hMemContext, size)) fill.push_back(q);
    };
    int failures = 0;
    for (size_t given = 0;; given += 1 + given / 8) {
      bothPasted();
      ASSERT_EQ(burst::differ(out, before).count, 0);
      fillPool();
      for (size_t i = 0; i < given && !fill.empty(); ++i) {
        MMemFree(e->hMemContext, fill.back());
        fill.pop_back();
      }
      const VELBRO_ERR rc = VELBRO_GetResultImg(e, &a.burst.images, nullptr, r.p, r.f, &out);
      for (void* q : fill) MMemFree(e->hMemContext, q);
      fill.clear();
      if (rc == 0) {
        EXPECT_EQ(burst::differ(out, want).count, 0);
        break;
      }
      ASSERT_EQ(rc, 4) << given;
      ++failures;
      EXPECT_EQ(burst::differ(out, before).count, 0) << given;
      EXPECT_EQ(e->pPastedFrame[0], 3) << given;
      EXPECT_EQ(e->pPastedFrame[1], 3) << given;
      expectSmallExact(e);
      ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, r.p, r.f, &out), 0);
      EXPECT_EQ(burst::differ(out, want).count, 0) << given;
    }
    EXPECT_GT(failures, 2);
    VELBROFreeImage_WUN(&before, 0);
    VELBROFreeImage_WUN(&want, 0);
  }
}

// Odd sizes: a person at the bottom right edge of a 1283 x 961 burst; the
// blend, the restore and the refresh stay inside the planes (run under asan)
// and the small copy stays exact.
TEST(Composition, OddFrameSizes) {
  std::vector<burst::Person> persons = burst::kPersons;
  persons.push_back({1190, 870, 0, 0, 4});
  persons[1].stepX = 0;
  Analysed a(persons, 60u << 20, 1283, 961);
  VELBRO_ENGINE* e = a.e();
  ASSERT_EQ(e->lRefWidth, 1283);
  ORTL_OFFSCREEN* out = nullptr;
  std::vector<MInt32> ps, fs;
  for (MInt32 p = 0; p < e->lPersonNum; ++p) ps.push_back(p), fs.push_back(1 + p % 4);
  ASSERT_EQ(VELBRO_GetResultImages(e, &a.burst.images, nullptr, ps.data(), fs.data(),
                                   MInt32(ps.size()), &out), 0);
  expectSmallExact(e);
  for (MInt32 p = 0; p < e->lPersonNum; ++p) {
    ASSERT_EQ(VELBRO_GetResultImg(e, &a.burst.images, nullptr, p, 0, &out), 0);
    expectSmallExact(e);
  }
  EXPECT_TRUE(samePixels(out, a.frame(0)));
}
}  // namespace
