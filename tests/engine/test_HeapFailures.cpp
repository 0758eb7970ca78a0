// The engine on a C heap that fails (tests/platform/failing_heap.h): for
// every allocation a step makes, a run in which that one allocation is
// refused. The step reports it and keeps no block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "burst_faces.h"
#include "engine/GeneralAlgorithm.h"
#include "engine/ImageBase.h"
#include "engine/seam.h"
#include "failing_heap.h"
#include "hand_engine.h"
#include "platform/mem.h"

namespace {

// Runs `step` once with nothing refused (the reference outcome) and then
// once per allocation it made, refusing that one.
template <typename Step>
long sweep(Step step) {
  failing_heap::arm(0);
  step(0L);
  const long n = failing_heap::seen();
  failing_heap::disarm();
  for (long k = 1; k <= n; ++k) {
    failing_heap::arm(k);
    step(k);
    failing_heap::disarm();
  }
  return n;
}

TEST(FailingHeap, RefusesTheNthAndTracksBlocks) {
  for (const bool onward : {false, true}) {
    failing_heap::arm(2, onward);
    void* a = MMemAlloc(0, 64);
    void* b = MMemAlloc(0, 64);
    void* c = MMemAlloc(0, 64);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c == nullptr, onward);
    EXPECT_EQ(failing_heap::seen(), 3);
    EXPECT_EQ(failing_heap::refused(), onward ? 2 : 1);
    EXPECT_EQ(failing_heap::outstanding(), onward ? 1 : 2);
    MMemFree(0, a);
    MMemFree(0, c);
    EXPECT_EQ(failing_heap::outstanding(), 0);
    failing_heap::disarm();
  }
}

// The band map is blurred twice (the second time after the band is marked):
// a refusal in either blur is reported, whatever the rectangle.
TEST(HeapFailures, BandMapBlursReportARefusal) {
  const int W = 60, H = 50;
  for (const MRECT R : {MRECT{0, 0, W, H}, MRECT{0, 0, 0, 0}}) {
    HandEngine h(W * 2, H * 2, 2, {{MRECT{0, 0, 4, 4}}});
    std::vector<MUInt8> band(size_t(W) * H), core(size_t(W) * H);
    h.e.pBandWeight = band.data();
    h.e.pCoreMap = core.data();
    for (int y = 15; y < 35; ++y)
      for (int x = 15; x < 45; ++x) h.mask[size_t(y) * W + x] = 255;
    const long n = sweep([&](long k) {
      const MInt32 rc = VELBRO_LumTransformRegion(&h.e, R);
      EXPECT_EQ(rc, k == 0 ? 0 : 4) << "refused from allocation " << k;
      EXPECT_EQ(failing_heap::outstanding(), 0) << k;
    });
    EXPECT_EQ(n, 2) << R.right;
  }
}

struct Small {
  ORTL_OFFSCREEN* im = nullptr;
  Small(int w, int h, int seed) {
    EXPECT_EQ(VELBROCreateImage_WUN(&im, w, h, ORTL_PAF_I444, 0), 0);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          im->planes[c][y * im->pitch[c] + x] = MUInt8(c ? 128 : 60 + ((x * 7 + y * 3 + seed) % 23) * (x > 20 && x < 40 ? seed : 1));
  }
  ~Small() { VELBROFreeImage_WUN(&im, 0); }
};

// Both graph cuts: a refusal anywhere (the graph, the segment buffer, the
// fill's work memory) gives 4 with the mask untouched and nothing kept.
TEST(HeapFailures, SeamReportsARefusalAndLeavesTheMask) {
  const int W = 64, H = 56;
  Small a(W, H, 1), b(W, H, 5);
  std::vector<MUInt8> region(size_t(W) * H, 255);
  for (const bool restricted : {false, true}) {
    SCOPED_TRACE(restricted);
    std::vector<MUInt8> mask(size_t(W) * H);
    const long n = sweep([&](long k) {
      std::fill(mask.begin(), mask.end(), MUInt8(77));
      const MInt32 rc =
          restricted ? PortionCut3(nullptr, mask.data(), region.data(), a.im, b.im, 22, 18, 38, 36,
                                   6, 4, 58, 52, 0)
                     : PortionCut2(mask.data(), a.im, b.im, 22, 18, 38, 36, 6, 4, 58, 52, nullptr,
                                   0, 0);
      EXPECT_EQ(rc, k == 0 ? 0 : 4) << "refused from allocation " << k;
      if (k > 0) {
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 77), long(mask.size())) << k;
      }
      EXPECT_EQ(failing_heap::outstanding(), 0) << k;
    });
    EXPECT_GE(n, 3);
  }
}

// A whole paste on an engine that lives on the C heap: a call that met a
// refusal never reports success, one that met none gives the failure-free
// result.
TEST(HeapFailures, PasteNeverHidesARefusal) {
  burst::BurstFixture b;
  VELBRO_ENGINE* e = nullptr;
  const VELBRO_MEMPARAM p{nullptr, 0, nullptr, nullptr};
  ASSERT_EQ(VELBRO_Init(&e, &p), 0);
  ASSERT_EQ(VELBRO_ProcessFrames(e, &b.images, 0, &b.record, 10), 0);
  burst::Image result;
  ASSERT_EQ(VELBROCreateImage_WUN(&result.img, burst::kW, burst::kH, 0x601, 0), 0);
  ORTL_OFFSCREEN* want = nullptr;
  const MInt32 persons[2] = {1, 0}, frames[2] = {3, 1};
  long failures = 0;
  const long n = sweep([&](long k) {
    if (e->bResultReady) {
      ASSERT_EQ(VELBROCopyImage_WUN(result.img, b.ptrs[0]), 0);
      ASSERT_EQ(VELBROCopyImage_WUN(e->pSmallResult, e->ppSmallImages[0]), 0);
    }
    for (MInt32 q = 0; q < e->lPersonNum; ++q) e->pPastedFrame[q] = -1;
    ORTL_OFFSCREEN* io = result.img;
    const VELBRO_ERR rc = VELBRO_GetResultImages(e, &b.images, nullptr, persons, frames, 2, &io);
    const long refused = failing_heap::refused();
    failing_heap::disarm();
    if (refused > 0) {
      EXPECT_NE(rc, 0) << "refused from allocation " << k;
      ++failures;
    } else {
      ASSERT_EQ(rc, 0) << k;
      if (!want)
        ASSERT_EQ(VELBROCloneImage_WUN(&want, result.img, 0), 0);
      else
        EXPECT_EQ(burst::differ(result.img, want).count, 0) << k;
    }
  });
  EXPECT_GT(n, 10);
  EXPECT_GT(failures, 0);
  VELBROFreeImage_WUN(&want, 0);
  VELBRO_UnInit(&e);
}

// Two neighbours pasted, then another frame for one of them and the
// reference for the other, each with every one of its allocations refused
// in turn: a refused call leaves the result, its small copy and the pasted
// frames as they were, and the same request then gives the failure-free
// result.
TEST(HeapFailures, FailedRequestChangesNothing) {
  const std::vector<burst::Person> persons = {{300, 300, -6, 0, 4}, {396, 300, 6, 0, 4}};
  burst::BurstFixture b(persons);
  VELBRO_ENGINE* e = nullptr;
  const VELBRO_MEMPARAM p{nullptr, 0, nullptr, nullptr};
  ASSERT_EQ(VELBRO_Init(&e, &p), 0);
  ASSERT_EQ(VELBRO_ProcessFrames(e, &b.images, 0, &b.record, 10), 0);
  ASSERT_EQ(e->lPersonNum, 2);
  burst::Image result;
  ASSERT_EQ(VELBROCreateImage_WUN(&result.img, burst::kW, burst::kH, 0x601, 0), 0);
  ORTL_OFFSCREEN* io = result.img;
  const MInt32 ps[2] = {0, 1}, fs[2] = {3, 3};
  auto bothPasted = [&] {  // from the reference, masks and caches made anew
    e->pPastedFrame[0] = e->pPastedFrame[1] = -1;
    if (e->bResultReady) {
      ASSERT_EQ(VELBROCopyImage_WUN(result.img, b.ptrs[0]), 0);
      ASSERT_EQ(VELBROCopyImage_WUN(e->pSmallResult, e->ppSmallImages[0]), 0);
    }
    ASSERT_EQ(VELBRO_GetResultImages(e, &b.images, nullptr, ps, fs, 2, &io), 0);
  };
  auto sameSmall = [](const ORTL_OFFSCREEN* a, const ORTL_OFFSCREEN* c) {
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < a->height; ++y)
        if (std::memcmp(a->planes[k] + y * a->pitch[k], c->planes[k] + y * c->pitch[k], size_t(a->width)))
          return false;
    return true;
  };
  bothPasted();
  ORTL_OFFSCREEN *before = nullptr, *beforeSmall = nullptr;
  ASSERT_EQ(VELBROCloneImage_WUN(&before, result.img, 0), 0);
  ASSERT_EQ(VELBROCloneImage_WUN(&beforeSmall, e->pSmallResult, 0), 0);
  for (const MInt32 q : {0, 1}) {
    const MInt32 f = q == 0 ? 1 : 0;
    SCOPED_TRACE(testing::Message() << "person " << q << " frame " << f);
    ORTL_OFFSCREEN* want = nullptr;
    long failures = 0;
    sweep([&](long k) {
      failing_heap::disarm();
      bothPasted();
      ASSERT_EQ(burst::differ(result.img, before).count, 0);
      failing_heap::arm(k);
      const VELBRO_ERR rc = VELBRO_GetResultImg(e, &b.images, nullptr, q, f, &io);
      const long refused = failing_heap::refused();
      failing_heap::disarm();
      if (k == 0) {
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(VELBROCloneImage_WUN(&want, result.img, 0), 0);
      } else if (refused > 0) {
        ++failures;
        // 5 when the refused block was the event of the blend's worker,
        // which is then not started.
        EXPECT_TRUE(rc == 4 || rc == 5) << k << ": " << rc;
        EXPECT_EQ(burst::differ(result.img, before).count, 0) << k;
        EXPECT_TRUE(sameSmall(e->pSmallResult, beforeSmall)) << k;
        EXPECT_EQ(e->pPastedFrame[0], 3) << k;
        EXPECT_EQ(e->pPastedFrame[1], 3) << k;
        ASSERT_EQ(VELBRO_GetResultImg(e, &b.images, nullptr, q, f, &io), 0) << k;
      } else {
        ASSERT_EQ(rc, 0) << k;
      }
      EXPECT_EQ(burst::differ(result.img, want).count, 0) << k;
    });
    EXPECT_GT(failures, 5);
    VELBROFreeImage_WUN(&want, 0);
  }
  VELBROFreeImage_WUN(&before, 0);
  VELBROFreeImage_WUN(&beforeSmall, 0);
  VELBRO_UnInit(&e);
}

}  // namespace
