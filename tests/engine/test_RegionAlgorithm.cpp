// Region labelling, filters, merging, the label extras and the scratch block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/BurstCapture.h"
#include "engine/KindaroCore.h"
#include "engine/RegionAlgorithm.h"
#include "platform/mem.h"

namespace {

struct Label {
  TRegionLabel lab{};
  Label(MInt32 w, MInt32 h, MInt32 cap = 500) {
    EXPECT_NE(VELBROTRegionLabel_Init(0, &lab, 0, 0, w, h, w, h, cap), nullptr);
  }
  ~Label() { VELBROTRegionLabel_Clear(0, &lab); }
  MInt32 at(MInt32 x, MInt32 y) const { return lab.labelMap[y * lab.width + x]; }
};

// Mask from rows of text: '#' foreground (255), anything else 0.
std::vector<MUInt8> mask(const std::vector<const char*>& rows) {
  std::vector<MUInt8> m;
  for (const char* r : rows)
    for (const char* c = r; *c; ++c) m.push_back(*c == '#' ? 255 : 0);
  return m;
}

TEST(RegionLabel, EmptyAndFull) {
  Label l(7, 5);
  std::vector<MUInt8> m(35, 0);
  EXPECT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), 8, 255, 1), 0);
  for (int i = 0; i < 35; ++i) EXPECT_EQ(l.lab.labelMap[i], 0);
  std::fill(m.begin(), m.end(), 255);
  ASSERT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), 8, 255, 1), 1);
  const TRegionRecord& r = l.lab.records[0];
  EXPECT_EQ(r.area, 35);
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 0, 6, 4}));
  for (int i = 0; i < 35; ++i) EXPECT_EQ(l.lab.labelMap[i], 1);
}

TEST(RegionLabel, ConnectivityShapesAndNumbering) {
  struct Case {
    std::vector<const char*> rows;
    MInt32 connectivity;
    std::vector<MInt32> expect;  // expected label map, row after row
  };
  const Case cases[] = {
      {{"#.", ".#"}, 8, {1, 0, 0, 1}},
      {{"#.", ".#"}, 4, {1, 0, 0, 2}},
      // U shape: two arms met as two runs, folded into one region.
      {{"#..#", "#..#", "####"}, 8, {1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1}},
      {{"#..#", "#..#", "####"}, 4, {1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1}},
      // Same rows: the region further right comes first; a higher start wins.
      {{"##.#", "##.#"}, 8, {2, 2, 0, 1, 2, 2, 0, 1}},
      {{"...#", "#..."}, 8, {0, 0, 0, 1, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const MInt32 w = MInt32(std::strlen(c.rows[0])), h = MInt32(c.rows.size());
    Label l(w, h);
    const auto m = mask(c.rows);
    MInt32 maxLabel = 0;
    for (MInt32 v : c.expect) maxLabel = std::max(maxLabel, v);
    EXPECT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), c.connectivity, 255, 1),
              maxLabel);
    std::vector<MInt32> got(l.lab.labelMap, l.lab.labelMap + w * h);
    EXPECT_EQ(got, c.expect) << c.rows[0] << " conn " << c.connectivity;
  }
  // The U's box covers both arms.
  Label l(4, 3);
  const auto m = mask({"#..#", "#..#", "####"});
  VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), 8, 255, 1);
  EXPECT_EQ(l.lab.records[0].area, 8);
  EXPECT_EQ(l.lab.records[0].right, 3);
  EXPECT_EQ(l.lab.records[0].bottom, 2);
}

TEST(RegionLabel, CapacityLimitsProvisionalLabels) {
  const MInt32 w = 1200;
  Label l(w, 1, 500);
  std::vector<MUInt8> m(w, 0);
  for (int i = 0; i < 600; ++i) m[size_t(2 * i)] = 255;
  EXPECT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), 8, 255, 1), 499);
  // Labels go to the rightmost 499 pixels; the rest stay 0.
  int labelled = 0;
  for (int x = 0; x < w; ++x) labelled += l.at(x, 0) != 0;
  EXPECT_EQ(labelled, 499);
  EXPECT_EQ(l.at(1198, 0), 1);
  EXPECT_EQ(l.at(0, 0), 0);
}

TEST(RegionLabel, SizeFilterKeepsAndDrops) {
  const MInt32 w = 60, h = 40;
  std::vector<MUInt8> m(size_t(w) * h, 0);
  auto block = [&](int x0, int y0, int bw, int bh) {
    for (int y = y0; y < y0 + bh; ++y)
      for (int x = x0; x < x0 + bw; ++x) m[size_t(y) * w + x] = 255;
  };
  block(40, 2, 6, 9);   // area 54: kept
  block(20, 2, 5, 20);  // 5 wide: dropped
  block(2, 25, 7, 7);   // area 49: dropped
  Label l(w, h);
  ASSERT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), 8, 255, 1), 3);
  EXPECT_EQ(VELBROSD_Filter_Size(0, nullptr, &l.lab, w * h, 50, 5, std::max(w, h), 1), 1);
  EXPECT_EQ(l.lab.records[0].area, 54);
  EXPECT_EQ(l.lab.records[0].left, 40);
  EXPECT_EQ(l.at(41, 3), 1);
  EXPECT_EQ(l.at(21, 3), 0);
  EXPECT_EQ(l.at(3, 26), 0);
  // Without compaction the count stays and only the indexes mark the drops.
  ASSERT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), 8, 255, 1), 3);
  EXPECT_EQ(VELBROSD_Filter_Size(0, nullptr, &l.lab, w * h, 50, 5, std::max(w, h), 0), 3);
  EXPECT_EQ(l.lab.records[1].index, -1);
}

TEST(RegionLabel, ShapeFilterDropsSparseRegions) {
  // A diagonal line of 38 pixels: 30 x 38 < 37 x 37, under a thirtieth.
  const MInt32 w = 40, h = 40;
  std::vector<MUInt8> m(size_t(w) * h, 0);
  for (int i = 0; i < 38; ++i) m[size_t(i) * w + i] = 255;
  for (int y = 0; y < 4; ++y)
    for (int x = 34; x < 38; ++x) m[size_t(y) * w + x] = 255;
  Label l(w, h);
  ASSERT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), 8, 255, 1), 2);
  EXPECT_EQ(VELBROSD_Filter_Shape(0, &l.lab, 0, 1), 1);
  EXPECT_EQ(l.lab.records[0].area, 16);
}

TEST(RegionLabel, MergeJoinsBoxesThreeColumnsApart) {
  struct Case { int gap; MInt32 regions; };
  for (const Case c : {Case{3, 1}, Case{4, 2}}) {
    const MInt32 w = 30, h = 10;
    std::vector<MUInt8> m(size_t(w) * h, 0);
    for (int y = 2; y < 7; ++y) {
      for (int x = 2; x < 7; ++x) m[size_t(y) * w + x] = 255;
      for (int x = 7 + c.gap; x < 12 + c.gap; ++x) m[size_t(y) * w + x] = 255;
    }
    Label l(w, h);
    ASSERT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), 8, 255, 1), 2);
    EXPECT_EQ(VELBROMergeRegion(0, nullptr, &l.lab, nullptr, 0, 3), 0);
    EXPECT_EQ(l.lab.count, c.regions) << c.gap;
    if (c.regions == 1) {
      EXPECT_EQ(l.lab.records[0].left, 2);
      EXPECT_EQ(l.lab.records[0].right, 11 + c.gap);
    }
  }
  // Grow 2 widens every box and clamps it to the window.
  Label l(10, 10);
  std::vector<MUInt8> m(100, 0);
  m[0] = 255;
  ASSERT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), 8, 255, 1), 1);
  VELBROMergeRegion(0, nullptr, &l.lab, nullptr, 2, 0);
  EXPECT_EQ((std::vector<int>{l.lab.records[0].left, l.lab.records[0].top, l.lab.records[0].right,
                              l.lab.records[0].bottom}),
            (std::vector<int>{0, 0, 2, 2}));
}

// Plain flood fill: regions numbered by the first pixel met scanning rows
// downwards, each row from the right.
std::vector<MInt32> floodLabels(const std::vector<MUInt8>& m, int w, int h, bool eight, int* count) {
  std::vector<MInt32> out(m.size(), 0);
  int n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = w - 1; x >= 0; --x) {
      if (m[size_t(y) * w + x] != 255 || out[size_t(y) * w + x]) continue;
      ++n;
      std::vector<std::pair<int, int>> stack{{x, y}};
      out[size_t(y) * w + x] = n;
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
            const int nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const size_t i = size_t(ny) * w + nx;
            if (m[i] == 255 && !out[i]) {
              out[i] = n;
              stack.push_back({nx, ny});
            }
          }
      }
    }
  *count = n;
  return out;
}

TEST(RegionLabel, RandomMasksMatchFloodFill) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 60; ++trial) {
    const int w = 5 + int(rng() % 60), h = 3 + int(rng() % 40);
    const unsigned density = 30 + rng() % 40;
    std::vector<MUInt8> m(size_t(w) * h);
    for (auto& v : m) v = (rng() % 100) < density ? 255 : (rng() % 2 ? 0 : 7);
    for (bool eight : {true, false}) {
      int n = 0;
      const auto ref = floodLabels(m, w, h, eight, &n);
      Label l(w, h, 32767);
      ASSERT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), eight ? 8 : 4, 255, 1),
                n);
      std::vector<MInt32> got(l.lab.labelMap, l.lab.labelMap + w * h);
      ASSERT_EQ(got, ref) << trial << " " << eight;
      for (int r = 0; r < n; ++r) {
        int area = 0, l0 = w, t0 = h, r0 = -1, b0 = -1;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            if (ref[size_t(y) * w + x] == r + 1) {
              ++area;
              l0 = std::min(l0, x), r0 = std::max(r0, x), t0 = std::min(t0, y), b0 = std::max(b0, y);
            }
        const TRegionRecord& rec = l.lab.records[r];
        ASSERT_EQ((std::vector<int>{rec.area, rec.index, rec.left, rec.top, rec.right, rec.bottom}),
                  (std::vector<int>{area, r, l0, t0, r0, b0}));
      }
      // Labelling the label map in place finds the same regions.
      if (n > 0) {
        EXPECT_EQ(VELBROTRegionLabel_RegionLabel_Self(0, &l.lab, eight ? 8 : 4), n);
      }
    }
  }
}

TEST(RegionLabel, WindowAndNoRelabel) {
  // A window inside a larger source mask; without relabelling the provisional
  // labels (counting down from capacity - 1) stay in the map.
  const MInt32 pitch = 12, sh = 6;
  std::vector<MUInt8> src(size_t(pitch) * sh, 0);
  src[size_t(2) * pitch + 5] = 255;
  src[size_t(0) * pitch + 0] = 255;  // outside the window
  TRegionLabel lab{};
  ASSERT_NE(VELBROTRegionLabel_Init(0, &lab, 3, 1, 6, 4, pitch, sh, 10), nullptr);
  EXPECT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &lab, src.data(), 8, 255, 0), 1);
  EXPECT_EQ(lab.labelMap[1 * 6 + 2], 9);
  EXPECT_EQ(lab.records[0].left, 2);
  EXPECT_EQ(lab.records[0].top, 1);
  // A window past the source's rows labels nothing.
  lab.windowTop = 3;
  EXPECT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &lab, src.data(), 8, 255, 1), 0);
  VELBROTRegionLabel_Clear(0, &lab);
  EXPECT_EQ(lab.labelMap, nullptr);
  EXPECT_EQ(VELBROTRegionLabel_Init(0, &lab, 0, 0, 4, 4, 4, 4, 32768), nullptr);
}

// A hand-filled engine record with an odd small width.
struct SmallEngine {
  VELBRO_ENGINE e{};
  SmallEngine(MInt32 w, MInt32 h) {
    e.lSmallWidth = w;
    e.lSmallHeight = h;
    e.hMemContext = 0;
  }
};

TEST(MemBlock, TakersAreAlignedAndGoBackInStackOrder) {
  SmallEngine se(33, 31);
  VELBRO_MEMBLOCK b{};
  ASSERT_EQ(VELBRO_CreateMemBlock(&se.e, &b), 0);
  EXPECT_EQ(b.lUsed, 33 * 31);
  EXPECT_EQ(b.lCapacity, 33 * 31 * 12 + 1024);
  EXPECT_EQ(b.pDiffMap, b.pBase);
  EXPECT_EQ(b.label.capacity, 500);
  EXPECT_EQ(b.label.width, 33);
  ASSERT_NE(b.pImage, nullptr);
  EXPECT_EQ(b.pImage->format, MUInt32(ORTL_PAF_I444));

  MInt32 m1 = -1, m2 = -1;
  auto* q16 = static_cast<MInt16*>(VELBRO_MemBlockTake(&b, 2 * 33 + 1, &m1));
  ASSERT_NE(q16, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q16) % 8, 0u);
  auto* t32 = static_cast<MInt32*>(VELBRO_MemBlockTake(&b, 4 * 10, &m2));
  ASSERT_NE(t32, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t32) % 8, 0u);
  for (int i = 0; i < 33; ++i) q16[i] = MInt16(i);
  for (int i = 0; i < 10; ++i) t32[i] = i;
  // Labelling nested inside the two takers gives its room back.
  std::vector<MUInt8> m(33 * 31, 0);
  m[5] = 255;
  const MInt32 before = b.lUsed;
  EXPECT_EQ(VELBROTRegionLabel_RegionLabel(0, &b, &b.label, m.data(), 8, 255, 1), 1);
  EXPECT_EQ(b.lUsed, before);
  VELBRO_MemBlockGive(&b, m2);
  EXPECT_EQ(b.lUsed, m2);
  VELBRO_MemBlockGive(&b, m1);
  EXPECT_EQ(b.lUsed, 33 * 31);
  // More than the block holds: nothing taken.
  MInt32 m3 = -1;
  EXPECT_EQ(VELBRO_MemBlockTake(&b, b.lCapacity, &m3), nullptr);
  EXPECT_EQ(b.lUsed, 33 * 31);
  EXPECT_EQ(VELBRO_FreeMemBlock(&se.e, &b), 0);
  EXPECT_EQ(b.pBase, nullptr);
  EXPECT_EQ(b.label.labelMap, nullptr);
  EXPECT_EQ(b.pImage, nullptr);
}

// A pool whose free blocks hold the small image and the scratch but not
// the label object's 500 region records: the block is refused with 4 (a
// block without labels would leave its thread's difference maps empty),
// and freeing it gives every piece back.
TEST(MemBlock, LabelObjectWithoutRoomIsReported) {
  std::vector<MUInt8> buffer(1 << 20);
  const MMemContext pool = MMemMgrCreate(buffer.data(), MUInt32(buffer.size()));
  ASSERT_NE(pool, 0u);
  std::vector<void*> blocks;
  while (void* q = MMemAlloc(pool, 16384)) blocks.push_back(q);
  std::vector<void*> crumbs;
  while (void* q = MMemAlloc(pool, 32)) crumbs.push_back(q);
  ASSERT_GT(blocks.size(), 8u);
  for (size_t i = 0; i < 8; i += 2) MMemFree(pool, blocks[i]);  // four apart
  SmallEngine se(32, 32);  // image 3 KiB, scratch 13 KiB, records 29 KiB
  se.e.hMemContext = pool;
  VELBRO_MEMBLOCK b{};
  EXPECT_EQ(VELBRO_CreateMemBlock(&se.e, &b), 4);
  EXPECT_EQ(VELBRO_FreeMemBlock(&se.e, &b), 0);
  for (size_t i = 0; i < 8; i += 2) {
    blocks[i] = MMemAlloc(pool, 16384);
    EXPECT_NE(blocks[i], nullptr) << i;
  }
  for (void* q : blocks)
    if (q) MMemFree(pool, q);
  for (void* q : crumbs) MMemFree(pool, q);
  MMemMgrDestroy(pool);
}

TEST(MemBlock, LabellingWithoutRoomReportsMinusOne) {
  SmallEngine se(40, 30);
  VELBRO_MEMBLOCK b{};
  ASSERT_EQ(VELBRO_CreateMemBlock(&se.e, &b), 0);
  MInt32 mark = 0;
  ASSERT_NE(VELBRO_MemBlockTake(&b, b.lCapacity - b.lUsed - 16, &mark), nullptr);
  std::vector<MUInt8> m(40 * 30, 255);
  const MInt32 used = b.lUsed;
  EXPECT_EQ(VELBROTRegionLabel_RegionLabel(0, &b, &b.label, m.data(), 8, 255, 1), -1);
  EXPECT_EQ(b.label.count, -1);
  EXPECT_EQ(b.lUsed, used);
  for (int i = 0; i < 40 * 30; ++i) ASSERT_EQ(b.label.labelMap[i], 0);
  VELBRO_MemBlockGive(&b, mark);
  VELBRO_FreeMemBlock(&se.e, &b);
}

// The compaction's table from a block without room: merging reports 4 and
// the count -1, so that no caller reads regions whose merged-away pixels
// still carry their labels.
TEST(MemBlock, MergingWithoutRoomReportsFour) {
  SmallEngine se(40, 30);
  VELBRO_MEMBLOCK b{};
  ASSERT_EQ(VELBRO_CreateMemBlock(&se.e, &b), 0);
  std::vector<MUInt8> m(40 * 30, 0);
  for (int y = 5; y < 12; ++y)
    for (int x : {5, 6, 7, 10, 11, 12}) m[size_t(y) * 40 + x] = 255;  // two boxes 2 apart
  ASSERT_EQ(VELBROTRegionLabel_RegionLabel(0, &b, &b.label, m.data(), 8, 255, 1), 2);
  MInt32 mark = 0;
  ASSERT_NE(VELBRO_MemBlockTake(&b, b.lCapacity - b.lUsed - 4, &mark), nullptr);
  EXPECT_EQ(VELBROMergeRegion(0, &b, &b.label, m.data(), 0, 3), 4);
  EXPECT_EQ(b.label.count, -1);
  VELBRO_MemBlockGive(&b, mark);
  ASSERT_EQ(VELBROTRegionLabel_RegionLabel(0, &b, &b.label, m.data(), 8, 255, 1), 2);
  EXPECT_EQ(VELBROMergeRegion(0, &b, &b.label, m.data(), 0, 3), 0);
  EXPECT_EQ(b.label.count, 1);
  VELBRO_FreeMemBlock(&se.e, &b);
}

TEST(MemBlock, EngineSetUpMakesAndUnInitReleasesTheRegionLabel) {
  // The engine lives on the C heap, so a label object left behind by
  // VELBRO_UnInit shows as a leak under asan.
  const VELBRO_MEMPARAM none{nullptr, 0, nullptr, nullptr};
  VELBRO_ENGINE* e = nullptr;
  ASSERT_EQ(VELBRO_Init(&e, &none), 0);
  ORTL_OFFSCREEN* img = nullptr;
  ASSERT_EQ(VELBROCreateImage_WUN(&img, 64, 48, ORTL_PAF_I444, 0), 0);
  ORTL_OFFSCREEN* list[1] = {img};
  const VELBRO_IMAGELIST images{list, 0, 0, 1};
  e->lFrameNum = 1;
  e->lSmallWidth = 32;
  e->lSmallHeight = 24;
  ASSERT_EQ(VELBRO_CreateKindaroForImage(e, &images), 0);
  EXPECT_EQ(e->regionLabel.capacity, 500);
  EXPECT_EQ(e->regionLabel.width, 32);
  EXPECT_EQ(e->regionLabel.height, 24);
  EXPECT_EQ(e->regionLabel.sourcePitch, 32);
  EXPECT_NE(e->regionLabel.labelMap, nullptr);
  EXPECT_EQ(VELBRO_UnInit(&e), 0);
  VELBROFreeImage_WUN(&img, 0);
}

TEST(RegionExtras, CentroidSimilarEdgeCopyArea) {
  const MInt32 w = 12, h = 10;
  std::vector<MUInt8> m(size_t(w) * h, 0);
  for (int y = 2; y < 5; ++y)
    for (int x = 2; x < 5; ++x) m[size_t(y) * w + x] = 255;  // 3 x 3 at (2, 2)
  m[size_t(8) * w + 10] = 255;
  Label l(w, h);
  ASSERT_EQ(VELBROTRegionLabel_RegionLabel(0, nullptr, &l.lab, m.data(), 8, 255, 1), 2);
  EXPECT_EQ(VELBROGetMaxRegionArea(l.lab), 9);
  CalcCentroid(&l.lab, 0);
  EXPECT_EQ(l.lab.records[0].centroidX, 3);
  EXPECT_EQ(l.lab.records[0].centroidY, 3);
  EXPECT_EQ(l.lab.records[0].centroidValid, 1);
  MInt32 similar = -1;
  EXPECT_EQ(VELBROIsRegionSimilar(&l.lab, 0, &l.lab, 1, &similar), 0);
  EXPECT_EQ(similar, 1);  // areas 9 and 1, centroids (3, 3) and (10, 8)
  // The outline of the 3 x 3 square: its eight border pixels.
  MInt32 pts[64];
  EXPECT_EQ(VELBROTRegionLabel_GetEdgePointList(&l.lab, pts, 32, 1), 8);
  EXPECT_EQ(pts[0], 2);
  EXPECT_EQ(pts[1], 2);
  EXPECT_EQ(VELBROTRegionLabel_GetEdgePointList(&l.lab, pts, 3, 1), 3);
  // Grow radius: from (6, 8) the single pixel (10, 8) is 4 steps to the right.
  const MInt32 point[2] = {6, 8};
  EXPECT_EQ(VELBROGetMaxRegionGrowRadius(&l.lab, 0, point, 1, 8, 1), 8);
  EXPECT_EQ(l.lab.records[0].growRadius, 5);
  EXPECT_EQ(VELBROGetMaxRegionGrowRadius(&l.lab, 0, point, 1, 3, 1), 3);
  EXPECT_EQ(l.lab.records[0].growRadius, 4);  // nothing within 3: R + 1
  EXPECT_EQ(VELBROGetMaxRegionGrowRadius(&l.lab, 0, point, 1, 8, 0), 8);
  EXPECT_EQ(l.lab.records[0].growRadius, 9);  // no region below the limit
  // Copy region 1 moved by (5, 5) into another object: clipped to (7..9, 7..9).
  Label d(w, h);
  std::memset(d.lab.labelMap, 0, size_t(w) * h * 2);
  EXPECT_EQ(VELBROCopyRegion(&d.lab, &l.lab, 0, 5, 5), 0);
  EXPECT_EQ(d.lab.count, 1);
  EXPECT_EQ(d.at(7, 7), 1);
  EXPECT_EQ(d.lab.records[0].right, 9);
  EXPECT_EQ(VELBROCopyRegion(&d.lab, &l.lab, 0, 20, 0), 2);
  EXPECT_EQ(d.lab.count, 1);
}

TEST(RegionExtras, SelfLabellingNumbersInRasterOrder) {
  Label l(4, 2);
  const MInt16 cells[8] = {0, 0, 0, 5, 9, 0, 0, 0};
  std::memcpy(l.lab.labelMap, cells, sizeof(cells));
  EXPECT_EQ(VELBROTRegionLabel_RegionLabel_Self(0, &l.lab, 8), 2);
  EXPECT_EQ(l.at(3, 0), 1);
  EXPECT_EQ(l.at(0, 1), 2);
}

}  // namespace
