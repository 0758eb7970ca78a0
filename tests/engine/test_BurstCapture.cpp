// Registration slice of the frame pipeline on synthetic bursts: a textured
// base (noise blurred with a sigma of at least the small ratio, contrast
// stretched) from which the reference and the frames are cut at known shifts.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/BurstCapture.h"
#include "engine/ImageBase.h"
#include "engine/RotateBlend.h"
#include "engine/cmtracker.h"
#include "platform/mem.h"

namespace {

constexpr int kW = 1024, kH = 768, kMargin = 40;
constexpr int kBaseW = kW + 2 * kMargin, kBaseH = kH + 2 * kMargin;

// Blurred noise, one plane, values stretched around 128.
std::vector<MUInt8> texturedPlane(int w, int h, double sigma, MUInt32 seed) {
  std::vector<float> a(size_t(w) * h), b(a.size());
  for (auto& v : a) {
    seed = seed * 1664525u + 1013904223u;
    v = float(seed >> 24);
  }
  const int r = int(std::ceil(3 * sigma));
  std::vector<float> k(size_t(2 * r + 1));
  float sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = float(std::exp(-i * i / (2 * sigma * sigma)));
  for (auto& v : k) v /= sum;
  auto clampi = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = 0;
      for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] * a[size_t(y) * w + clampi(x + i, 0, w - 1)];
      b[size_t(y) * w + x] = s;
    }
  std::vector<MUInt8> out(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = 0;
      for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] * b[size_t(clampi(y + i, 0, h - 1)) * w + x];
      const float v = 128 + (s - 127.5f) * 10;
      out[size_t(y) * w + x] = MUInt8(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return out;
}

const std::vector<MUInt8>& baseLuma() {
  static const std::vector<MUInt8> base = texturedPlane(kBaseW, kBaseH, 4.0, 12345);
  return base;
}

struct Frame {
  ORTL_OFFSCREEN* img = nullptr;
  ~Frame() { VELBROFreeImage_WUN(&img, 0); }
};

// The frame whose pixel (x, y) is the base's (margin + x + dx, margin + y + dy):
// reference position = frame position + (dx, dy).
std::unique_ptr<Frame> cutFrame(int dx, int dy, int w = kW, int h = kH, bool flat = false) {
  auto f = std::make_unique<Frame>();
  EXPECT_EQ(VELBROCreateImage_WUN(&f->img, w, h, 0x801, 0), 0);
  const auto& base = baseLuma();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f->img->planes[0][y * f->img->pitch[0] + x] =
          flat ? 90 : base[size_t(kMargin + y + dy) * kBaseW + kMargin + x + dx];
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; ++x) f->img->planes[1][y * f->img->pitch[1] + x] = MUInt8(100 + (x & 1) * 40);
  return f;
}

struct Shift {
  int dx, dy;
};

struct Engine {
  std::vector<MUInt8> buffer = std::vector<MUInt8>(48 << 20);
  VELBRO_ENGINE* e = nullptr;
  explicit Engine(VELBRO_FNPROGRESS cb = nullptr, void* user = nullptr) {
    const VELBRO_MEMPARAM p{buffer.data(), MInt32(buffer.size()), cb, user};
    EXPECT_EQ(VELBRO_Init(&e, &p), 0);
  }
  ~Engine() { VELBRO_UnInit(&e); }
};

struct Burst {
  std::vector<std::unique_ptr<Frame>> frames;
  std::vector<ORTL_OFFSCREEN*> ptrs;
  VELBRO_IMAGELIST list{};
  void add(std::unique_ptr<Frame> f) {
    ptrs.push_back(f ? f->img : nullptr);
    frames.push_back(std::move(f));
    list = VELBRO_IMAGELIST{ptrs.data(), 0, 0, MInt32(ptrs.size())};
  }
};

// Runs the first-call preparation and the registration stage.
VELBRO_ERR registerBurst(Engine& en, Burst& b, int ref) {
  EXPECT_EQ(VELBRO_PrepareFrames(en.e, &b.list, ref, 10), 0);
  en.e->lSplit = VELBRO_ComputeSplit(en.e->lFrameNum, ref);
  return VELBRO_CalAlignmentInfoFromImage(en.e, &b.list, ref, nullptr, 10);
}

MInt32 roundDiv(int v, int r) { return MInt32(std::lround(double(v) / r)); }

void expectTranslation(const VELBRO_BLOCKOFFSET* rec, Shift s, int ratio, bool exact) {
  const int nodes = rec->lGridWidth * rec->lGridHeight;
  if (exact) {
    EXPECT_EQ(rec->lSmallGlobalX, s.dx / ratio);
    EXPECT_EQ(rec->lSmallGlobalY, s.dy / ratio);
  } else {
    // Off-ratio shifts: the small offset is within one small pixel.
    EXPECT_LE(std::abs(rec->lSmallGlobalX - roundDiv(s.dx, ratio)), 1);
    EXPECT_LE(std::abs(rec->lSmallGlobalY - roundDiv(s.dy, ratio)), 1);
  }
  for (int i = 0; i < nodes; ++i) {
    // The edge matcher recovers the whole-pixel residual either way.
    ASSERT_EQ(rec->pX[i], 256 * s.dx) << i;
    ASSERT_EQ(rec->pY[i], 256 * s.dy) << i;
    ASSERT_EQ(rec->pXStep[i], 0) << i;
    ASSERT_EQ(rec->pYStep[i], 0) << i;
  }
  const MRECT want{(std::max(0, s.dx) + 3) & ~3, (std::max(0, s.dy) + 3) & ~3,
                   (kW + std::min(0, s.dx)) & ~3, (kH + std::min(0, s.dy)) & ~3};
  EXPECT_EQ(rec->rcValid.left, want.left);
  EXPECT_EQ(rec->rcValid.top, want.top);
  EXPECT_EQ(rec->rcValid.right, want.right);
  EXPECT_EQ(rec->rcValid.bottom, want.bottom);
}

TEST(BurstCapture, ShiftSizeAndRatio) {
  struct Case { MInt32 w, h, halvings, ratio; };
  const Case cases[] = {{2560, 1920, 3, 4}, {900, 600, 1, 1}, {451, 300, 1, 1}, {450, 450, 0, 1},
                        {320, 240, 0, 1},   {4000, 3000, 4, 8}, {1024, 768, 2, 2}, {600, 1800, 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(VELBRO_ShiftSize(c.w, c.h, 450), c.halvings) << c.w;
    ORTL_OFFSCREEN img{};
    img.width = c.w;
    img.height = c.h;
    ORTL_OFFSCREEN* p = &img;
    VELBRO_IMAGELIST list{&p, 0, 0, 1};
    VELBRO_ENGINE e{};
    EXPECT_EQ(VELBRO_GetWholeSmallRatio(&e, &list), c.ratio) << c.w;
    EXPECT_EQ(1 << e.lShift, c.ratio);
  }
  // A given ratio is used as it is, and the warp's shift is its log2.
  ORTL_OFFSCREEN img{};
  img.width = 4000;
  img.height = 3000;
  ORTL_OFFSCREEN* p = &img;
  VELBRO_IMAGELIST given{&p, 1, 8, 1};
  VELBRO_ENGINE e{};
  EXPECT_EQ(VELBRO_GetWholeSmallRatio(&e, &given), 8);
  EXPECT_EQ(e.lShift, 3);
  given.lRatio = 1;
  EXPECT_EQ(VELBRO_GetWholeSmallRatio(&e, &given), 1);
  EXPECT_EQ(e.lShift, 0);
}

TEST(BurstCapture, WorkerSplit) {
  struct Case { MInt32 frames, ref, split; };
  for (const Case c : {Case{5, 0, 3}, Case{5, 4, 2}, Case{5, 2, 3}, Case{5, 3, 2}, Case{2, 0, 1},
                       Case{1, 0, 1}, Case{4, 1, 2}, Case{4, 2, 1}})
    EXPECT_EQ(VELBRO_ComputeSplit(c.frames, c.ref), c.split) << c.frames << " " << c.ref;
}

TEST(BurstCapture, BlockOffsetRecord) {
  VELBRO_BLOCKOFFSET* rec = nullptr;
  ASSERT_EQ(VELBRO_CreateBlockOffset(0, &rec, 6, 5), 0);
  EXPECT_EQ(rec->pY, rec->pX + 30);
  EXPECT_EQ(rec->pXStep, rec->pX + 60);
  EXPECT_EQ(rec->pYStep, rec->pX + 90);
  for (int i = 0; i < 120; ++i) ASSERT_EQ(rec->pX[i], 0);
  EXPECT_EQ(rec->lGlobalX, 0);
  EXPECT_EQ(rec->lSmallGlobalY, 0);
  EXPECT_EQ(rec->lGridWidth, 6);
  EXPECT_EQ(VELBRO_FreeBlockOffset(&rec, 0), 0);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(VELBRO_FreeBlockOffset(&rec, 0), 0);
  EXPECT_EQ(VELBRO_CreateBlockOffset(0, &rec, 0, 5), 2);
  EXPECT_EQ(VELBRO_CreateBlockOffset(0, nullptr, 6, 5), 2);
}

struct ProgressLog {
  pthread_t caller;
  std::vector<MInt32> steps;
  bool otherThread = false;
  MInt32 stopAt = -1;
};

MInt32 logProgress(MInt32 step, MVoid* user) {
  auto* log = static_cast<ProgressLog*>(user);
  if (!pthread_equal(pthread_self(), log->caller)) {
    log->otherThread = true;
    return 0;
  }
  log->steps.push_back(step);
  return step == log->stopAt ? 6 : 0;
}

// Five frames, reference 0: the worker registers frames 1 and 2, the calling
// thread frames 3 and 4; all of them recover their shift.
TEST(BurstCapture, RegistersFramesOnBothThreads) {
  const Shift shifts[] = {{0, 0}, {4, -6}, {-8, 2}, {3, 5}, {-7, -1}};
  ProgressLog log{pthread_self(), {}, false, -1};
  Engine en(logProgress, &log);
  Burst b;
  for (const Shift s : shifts) b.add(cutFrame(s.dx, s.dy));
  ASSERT_EQ(registerBurst(en, b, 0), 0);
  EXPECT_EQ(en.e->lSmallRatio, 2);
  EXPECT_EQ(en.e->lSmallWidth, 512);
  EXPECT_EQ(en.e->lSmallHeight, 384);
  for (int i = 1; i < 5; ++i) {
    SCOPED_TRACE(i);
    const bool exact = shifts[i].dx % 2 == 0 && shifts[i].dy % 2 == 0;
    expectTranslation(en.e->ppBlockOffsets[i], shifts[i], 2, exact);
  }
  // The reference keeps a zero record.
  EXPECT_EQ(en.e->ppBlockOffsets[0]->lGlobalX, 0);
  EXPECT_EQ(en.e->ppBlockOffsets[0]->pX[5], 0);
  // Progress came from the calling thread only: 0, 1, then 2 + 6 + 22 for
  // each of its two frames, never falling back.
  EXPECT_FALSE(log.otherThread);
  ASSERT_FALSE(log.steps.empty());
  EXPECT_EQ(log.steps.front(), 0);
  EXPECT_EQ(log.steps.back(), 61);
  EXPECT_EQ(en.e->lStep, 61);
  for (size_t i = 1; i < log.steps.size(); ++i) EXPECT_GE(log.steps[i], log.steps[i - 1]);

  // A second registration on the same engine measures again and counts on.
  VELBRO_BLOCKOFFSET* rec = en.e->ppBlockOffsets[2];
  rec->lGlobalX = 99;
  rec->pX[3] = 1;
  ASSERT_EQ(VELBRO_PrepareFrames(en.e, &b.list, 0, 10), 0);  // set-up runs once
  ASSERT_EQ(VELBRO_CalAlignmentInfoFromImage(en.e, &b.list, 0, nullptr, 10), 0);
  expectTranslation(rec, shifts[2], 2, true);
  EXPECT_EQ(en.e->lStep, 121);
  EXPECT_FALSE(log.otherThread);
}

TEST(BurstCapture, ReferenceInTheMiddleAndAbsentFrames) {
  Engine en;
  Burst b;
  const Shift shifts[] = {{6, 4}, {-4, -2}, {0, 0}, {2, 8}, {0, 0}};
  for (int i = 0; i < 5; ++i) b.add(i == 4 ? nullptr : cutFrame(shifts[i].dx, shifts[i].dy));
  ASSERT_EQ(registerBurst(en, b, 2), 0);
  EXPECT_EQ(en.e->lSplit, 3);
  for (int i : {0, 1, 3}) {
    SCOPED_TRACE(i);
    expectTranslation(en.e->ppBlockOffsets[i], shifts[i], 2, true);
  }
  EXPECT_EQ(en.e->ppBlockOffsets[4]->lGlobalX, 0);
}

// A frame of another size fails on the calling thread and ends its share;
// the worker's frames are still registered.
TEST(BurstCapture, MismatchedFrameFailsItsThreadOnly) {
  Engine en;
  Burst b;
  b.add(cutFrame(0, 0));
  b.add(cutFrame(4, 4));
  b.add(cutFrame(-2, 6));
  b.add(cutFrame(0, 0, kW - 64, kH));
  b.add(cutFrame(6, -4));
  ASSERT_EQ(registerBurst(en, b, 0), 2);
  expectTranslation(en.e->ppBlockOffsets[1], {4, 4}, 2, true);
  expectTranslation(en.e->ppBlockOffsets[2], {-2, 6}, 2, true);
  for (int i : {3, 4}) {
    EXPECT_EQ(en.e->ppBlockOffsets[i]->lGlobalX, 0);
    EXPECT_EQ(en.e->ppBlockOffsets[i]->pY[7], 0);
  }
}

// A stop asked by the progress callback ends the stage with 6: the callback
// is not called again, the frame in hand keeps the mesh of its global offset
// alone, the calling thread's later frames are not measured, and the
// worker's frames are each either fully registered or untouched.
TEST(BurstCapture, ProgressStopKeepsAConsistentMesh) {
  ProgressLog log{pthread_self(), {}, false, 12};  // inside frame 3's edge blocks
  Engine en(logProgress, &log);
  Burst b;
  const Shift shifts[] = {{0, 0}, {4, -6}, {-8, 2}, {8, -4}, {-6, 4}};
  for (const Shift s : shifts) b.add(cutFrame(s.dx, s.dy));
  EXPECT_EQ(VELBRO_PrepareFrames(en.e, &b.list, 0, 10), 0);
  en.e->lSplit = VELBRO_ComputeSplit(5, 0);
  EXPECT_EQ(en.e->lSplit, 3);  // the worker takes frames 1 and 2, the caller 3 and 4
  ASSERT_EQ(VELBRO_CalAlignmentInfoFromImage(en.e, &b.list, 0, nullptr, 10), 6);
  ASSERT_FALSE(log.steps.empty());
  EXPECT_EQ(log.steps.back(), 12);  // nothing reported after the stop
  EXPECT_EQ(std::count(log.steps.begin(), log.steps.end(), 12), 1);

  const VELBRO_BLOCKOFFSET* rec = en.e->ppBlockOffsets[3];
  EXPECT_EQ(rec->lGlobalX, 8);
  EXPECT_EQ(rec->lGlobalY, -4);
  const int nodes = rec->lGridWidth * rec->lGridHeight;
  for (int i = 0; i < nodes; ++i) {
    ASSERT_EQ(rec->pX[i], 256 * 8);
    ASSERT_EQ(rec->pY[i], 256 * -4);
    ASSERT_EQ(rec->pXStep[i], 0);
    ASSERT_EQ(rec->pYStep[i], 0);
  }
  EXPECT_EQ(rec->rcValid.left, 8);
  EXPECT_EQ(rec->rcValid.top, 0);
  EXPECT_EQ(rec->rcValid.right, kW);
  EXPECT_EQ(rec->rcValid.bottom, kH - 4);
  EXPECT_EQ(en.e->lStep, 1 + 30);
  // Frame 4 was never reached: its record is still the zero mesh.
  const VELBRO_BLOCKOFFSET* last = en.e->ppBlockOffsets[4];
  EXPECT_EQ(last->lGlobalX, 0);
  EXPECT_EQ(last->lSmallGlobalX, 0);
  for (int i = 0; i < nodes; ++i) ASSERT_EQ(last->pX[i], 0);
  for (int f : {1, 2}) {
    SCOPED_TRACE(f);
    const VELBRO_BLOCKOFFSET* w = en.e->ppBlockOffsets[f];
    if (w->lGlobalX == 0 && w->pX[0] == 0 && w->pY[0] == 0) continue;  // stopped before it
    expectTranslation(w, shifts[f], 2, true);
  }
}

// A tracker whose pool runs dry while it tracks a frame measures nothing:
// the frame keeps the zero offset, is withheld and the tracker's code comes
// back; with room again the same tracker registers it.
TEST(BurstCapture, TrackerOutOfMemoryWithholdsTheFrame) {
  Engine en;
  Burst b;
  b.add(cutFrame(0, 0));
  b.add(cutFrame(4, -6));
  ASSERT_EQ(VELBRO_PrepareFrames(en.e, &b.list, 0, 10), 0);
  VELBRO_ENGINE* e = en.e;
  std::vector<MUInt8> buffer(VELBROZEKO_TrackerPoolBytes(e->lSmallWidth, e->lSmallHeight));
  const MMemContext pool = MMemMgrCreate(buffer.data(), MUInt32(buffer.size()));
  ASSERT_NE(pool, 0u);
  MHandle tracker = nullptr;
  ASSERT_EQ(VELBROZEKO_CreateTracker(&tracker, e->lSmallWidth, e->lSmallHeight, 4, 1, 1, pool), 0);
  float dx, dy;
  ASSERT_EQ(VELBROZEKO_GlobalMatching(pool, tracker, e->ppSmallImages[0]->planes[0], &dx, &dy), 0);
  std::vector<void*> fill;
  for (MUInt32 size : {1u << 16, 4096u, 256u, 32u})
    while (void* q = MMemAlloc(pool, size)) fill.push_back(q);
  e->ppBlockOffsets[1]->lGlobalX = 77;
  EXPECT_EQ(VELBRO_AlignmentInfoFromImage(e, e->pFocus, tracker, pool, b.ptrs[0], b.ptrs[1], 1, 0), -3);
  EXPECT_EQ(e->ppBlockOffsets[1]->lGlobalX, 0);
  EXPECT_EQ(VELBRO_IsFrameOffered(e, 1), 0);
  for (void* q : fill) MMemFree(pool, q);
  EXPECT_EQ(VELBRO_AlignmentInfoFromImage(e, e->pFocus, tracker, pool, b.ptrs[0], b.ptrs[1], 1, 0), 0);
  EXPECT_EQ(VELBRO_IsFrameOffered(e, 1), 1);
  expectTranslation(e->ppBlockOffsets[1], {4, -6}, 2, true);
  VELBROZEKO_DestroyTracker(pool, &tracker);
  MMemMgrDestroy(pool);
}

// Flat frames: no corners (global offset 0) and no texture in any block.
// The matcher's residual for a flat pair is its first candidate (-1, -1),
// which is no measurement: the mesh is the global offset alone.
TEST(BurstCapture, FlatFramesGiveTheGlobalOffsetMesh) {
  Engine en;
  Burst b;
  b.add(cutFrame(0, 0, kW, kH, true));
  b.add(cutFrame(0, 0, kW, kH, true));
  ASSERT_EQ(registerBurst(en, b, 0), 0);
  const VELBRO_BLOCKOFFSET* rec = en.e->ppBlockOffsets[1];
  EXPECT_EQ(rec->lGlobalX, 0);
  EXPECT_EQ(rec->lSmallGlobalY, 0);
  EXPECT_EQ(rec->pX[0], 0);
  for (int i = 0; i < rec->lGridWidth * rec->lGridHeight; ++i) {
    ASSERT_EQ(rec->pX[i], rec->pX[0]) << i;
    ASSERT_EQ(rec->pY[i], rec->pX[0]) << i;
    ASSERT_EQ(rec->pXStep[i], 0) << i;
    ASSERT_EQ(rec->pYStep[i], 0) << i;
  }
  // The residual itself, from the engine's own alignment context.
  const size_t room = 65536 + 65536 / 3 + 64;
  std::vector<MUInt8> refBlock(room, 90), frameBlock(room, 90);
  MInt32 dx = 5, dy = 5;
  en.e->pFocus->lScratchOffset = 0;
  DRV_DownSampleAlignment2Image(en.e->pFocus, refBlock.data(), frameBlock.data(), 0x801, 256, 3, &dx, &dy);
  EXPECT_EQ(dx, -1);
  EXPECT_EQ(dy, -1);
}

// With a given ratio the small warp steps by its log2, so a registered
// frame's small copy warps onto the small reference.
TEST(BurstCapture, GivenRatioWarpsSmallCopiesOntoTheReference) {
  Engine en;
  Burst b;
  b.add(cutFrame(0, 0));
  b.add(cutFrame(8, -12));
  b.list.bRatioGiven = 1;
  b.list.lRatio = 4;
  ASSERT_EQ(registerBurst(en, b, 0), 0);
  EXPECT_EQ(en.e->lSmallRatio, 4);
  EXPECT_EQ(en.e->lShift, 2);
  const VELBRO_BLOCKOFFSET* rec = en.e->ppBlockOffsets[1];
  EXPECT_EQ(rec->lSmallGlobalX, 2);
  EXPECT_EQ(rec->lSmallGlobalY, -3);
  ORTL_OFFSCREEN* warped = nullptr;
  ASSERT_EQ(VELBROCreateImage_WUN(&warped, en.e->lSmallWidth, en.e->lSmallHeight, 0x604, 0), 0);
  ASSERT_EQ(VELBRO_RotateBlend_optimized(en.e, rec, en.e->ppSmallImages[1], warped), 0);
  const ORTL_OFFSCREEN* ref = en.e->ppSmallImages[0];
  for (int y = 0; y < en.e->lSmallHeight - 3; ++y)
    for (int x = 2; x < en.e->lSmallWidth; ++x)
      ASSERT_EQ(warped->planes[0][y * warped->pitch[0] + x], ref->planes[0][y * ref->pitch[0] + x]) << x << "," << y;
  VELBROFreeImage_WUN(&warped, 0);
}

TEST(BurstCapture, PreparationRefusals) {
  Engine en;
  Burst empty;
  EXPECT_EQ(VELBRO_PrepareFrames(en.e, &empty.list, 0, 10), 0);  // no frame: nothing done
  EXPECT_EQ(en.e->bImagesReady, 0);
  Burst nullFirst;
  nullFirst.add(nullptr);
  nullFirst.add(cutFrame(0, 0, 64, 64));
  EXPECT_EQ(VELBRO_PrepareFrames(en.e, &nullFirst.list, 1, 10), 2);
  Burst one;
  one.add(cutFrame(0, 0, 320, 240));
  EXPECT_EQ(VELBRO_PrepareFrames(en.e, &one.list, 3, 10), 2);
  // A list of one frame prepares and registers nothing.
  ASSERT_EQ(registerBurst(en, one, 0), 0);
  EXPECT_EQ(en.e->lSmallRatio, 1);
  EXPECT_EQ(en.e->lSmallWidth, 320);
  EXPECT_EQ(VELBRO_CalAlignmentInfoFromImage(en.e, &one.list, 1, nullptr, 10), 2);
  EXPECT_EQ(VELBRO_CalAlignmentInfoFromImage(nullptr, &one.list, 0, nullptr, 10), 2);
}

}  // namespace
