// Rectangle arithmetic, face boxes, distances and the region grower.
#include <gtest/gtest.h>

#include <vector>

#include "engine/FaceRect.h"
#include "hand_engine.h"

namespace {

// A vector lets EXPECT_EQ compare and print all four sides at once, in the order left, top, right,
// bottom.
std::vector<int> v(const MRECT& r) { return {r.left, r.top, r.right, r.bottom}; }

TEST(FaceRect, Arithmetic) {
  MRECT a{0, 0, 10, 10};
  const MRECT b{20, 5, 30, 15};
  // The result replaces the first argument. Disjoint rectangles give crossed sides (left 20, right
  // 10) that are not normalised, so emptiness has to be read from the area, which is 0 and not a
  // product of negative lengths.
  VELBRO_Intersection(&a, &b);
  EXPECT_EQ(v(a), (std::vector<int>{20, 5, 10, 10}));
  EXPECT_EQ(VELBRO_GetArea(&a), 0);
  MRECT u{0, 0, 10, 10};
  VELBRO_Union(&u, &b);
  EXPECT_EQ(v(u), (std::vector<int>{0, 0, 30, 15}));
  EXPECT_EQ(VELBRO_GetArea(&u), 450);
  VELBRO_MoveRect(&u, -3, 4);
  EXPECT_EQ(v(u), (std::vector<int>{-3, 4, 27, 19}));
  // Each side moves inwards by 2: left -3 to -1, top 4 to 6, right 27 to 25, bottom 19 to 17.
  VELBRO_ShrinkRect(&u, 2);
  EXPECT_EQ(v(u), (std::vector<int>{-1, 6, 25, 17}));

  // The margin widens the test: rectangles that share only the edge at column 10 do not cross with
  // margin 0 but do with margin 1.
  struct Cross { MRECT a, b; MInt32 margin, crossed; };
  const Cross cases[] = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}, 0, 0},  // touching along an edge
      {{0, 0, 10, 10}, {10, 0, 20, 10}, 1, 1},
      {{0, 0, 10, 10}, {5, 5, 15, 15}, 0, 1},
      {{0, 0, 10, 10}, {5, 12, 15, 20}, 0, 0},  // columns cross, rows do not
  };
  for (const Cross& c : cases) {
    MRECT out{};
    MInt32 crossed = -1;
    VELBRO_IsCrossed(&out, c.a, c.b, c.margin, &crossed);
    EXPECT_EQ(crossed, c.crossed);
    MRECT expect = c.b;
    // The output is filled in both outcomes: the union when the two cross, otherwise the second
    // rectangle unchanged.
    if (c.crossed) VELBRO_Union(&expect, &c.a);
    EXPECT_EQ(v(out), v(expect));
  }
  MInt32 cols = -1;
  // One axis alone is tested here: columns 0 to 10 and 5 to 15 overlap, so the answer is 1
  // although the same pair fails the full test above for its rows.
  VELBRO_IsCrossedDirect(MRECT{0, 0, 10, 10}, MRECT{5, 12, 15, 20}, 0, 0, &cols);
  EXPECT_EQ(cols, 1);
}

TEST(FaceRect, ScaleBetweenTheTwoSizes) {
  HandEngine h(1000, 800, 4, {{MRECT{0, 0, 10, 10}}});
  MRECT s{};
  const MRECT edge{-9, 6, 1000, 803};
  VELBRO_ScaleRect(&h.e, &edge, &s, 4);
  EXPECT_EQ(v(s), (std::vector<int>{-2, 1, 250, 200}));  // left truncated toward zero, not clamped
  MRECT up{};
  const MRECT small{10, 20, 251, 199};
  // Scaling up does clamp: 251 * 4 = 1004 is cut to the image width 1000, while 199 * 4 = 796 fits
  // and is kept.
  VELBRO_ScaleUpRect(&h.e, &up, &small, 4);
  EXPECT_EQ(v(up), (std::vector<int>{40, 80, 1000, 796}));
}

TEST(FaceRect, AllFaceRectsAndOverlapRatios) {
  // Two persons, three frames; person 0 pasted from frame 2.
  HandEngine h(4000, 3000, 8,
               {{MRECT{100, 100, 300, 300}, MRECT{3000, 2000, 3200, 2200}},
                {MRECT{150, 100, 350, 300}, MRECT{3900, 2900, 4100, 3100}},
                {MRECT{400, 400, 600, 600}, MRECT{3000, 2000, 3200, 2200}}});
  h.pasted[0] = 2;
  h.offset(2, -300, -300);  // frame 2's face sits at (100, 100) in the reference
  h.offset(1, 0, 0);
  std::vector<MRECT> out(2);
  std::vector<MInt32> ratio(2, -1);
  // For each person the reference box is joined with that person's box in frame 1. The ratio is
  // intersection over union in 1024ths, and the joined box is returned at the small size.
  ASSERT_EQ(VELBRO_GetAllFaceRect(&h.e, 0, 0, out.data(), 1, ratio.data()), 0);
  // Person 0: A = (100,100,300,300), B = (150,100,350,300): I = 150 x 200, U = 250 x 200.
  EXPECT_EQ(ratio[0], 150 * 200 * 1024 / (250 * 200));
  // The union (100, 100, 350, 300) divided by 8 and truncated: 12.5 to 12, 43.75 to 43, 37.5 to
  // 37.
  EXPECT_EQ(v(out[0]), (std::vector<int>{12, 12, 43, 37}));
  // Person 1: B reaches past the frame; U is clipped to (0, 0, W - 1, H - 1).
  EXPECT_EQ(ratio[1], 128);
  // The two boxes of person 1 do not overlap, yet the reported ratio is 128, not 0. The clipped
  // right and bottom sides are 3999 / 8 = 499 and 2999 / 8 = 374.
  EXPECT_EQ(v(out[1]), (std::vector<int>{375, 250, 499, 374}));
  EXPECT_EQ(h.overlap[0], 0);  // the caller's array was written, not the engine's
  // With a null ratio array the ratios go to the engine's own overlap array instead.
  ASSERT_EQ(VELBRO_GetAllFaceRect(&h.e, 0, 0, out.data(), 1, nullptr), 0);
  EXPECT_EQ(h.overlap[0], ratio[0]);
  // Face areas of a large frame do not overflow the ratio.
  HandEngine big(8000, 6000, 8, {{MRECT{0, 0, 6000, 5000}}, {MRECT{0, 0, 6000, 5000}}});
  ASSERT_EQ(VELBRO_GetAllFaceRect(&big.e, 0, 0, out.data(), 1, ratio.data()), 0);
  EXPECT_EQ(ratio[0], 1024);  // 30 M pixels times 1024 overflows 32 bits
}

TEST(FaceRect, Distances) {
  // Disjoint rectangles give 0, so a larger result means a deeper overlap, not a wider gap.
  EXPECT_EQ(VELBRO_RectOverlapDistance(MRECT{0, 0, 10, 10}, MRECT{20, 0, 30, 10}), 0);
  // Centres 5 and 7 apart by 2 columns: o = (min(20, 20 - 4) + 1) >> 1 = 8; m / 4 = 2.
  EXPECT_EQ(VELBRO_RectOverlapDistance(MRECT{0, 0, 10, 10}, MRECT{2, 0, 12, 10}), 2);
  // The centres are 35 columns apart, so o = (80 - 70 + 1) >> 1 = 5. That is below the cap of 40 /
  // 4 = 10 and is returned as it is.
  EXPECT_EQ(VELBRO_RectOverlapDistance(MRECT{0, 0, 40, 40}, MRECT{35, 0, 75, 40}), 5);
  struct Case { MRECT face, region; MInt32 orient, distance; };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 15, 15}, 1, 0},
      {{0, 0, 10, 10}, {30, 0, 40, 10}, 1, 2 * 20},   // sideways gap counts double
      {{0, 0, 10, 10}, {30, 0, 40, 10}, 2, 20},
      {{0, 0, 10, 10}, {0, 30, 10, 40}, 1, 20},
      {{0, 0, 10, 10}, {0, 30, 10, 40}, 3, 40},
  };
  // The orientation decides which axis is sideways: a horizontal gap of 20 costs 40 for
  // orientation 1 but 20 for 2, and a vertical one costs 20 for 1 but 40 for 3. Overlapping boxes
  // cost 0.
  for (const Case& c : cases) EXPECT_EQ(VELBRO_RectDistance(c.face, c.region, c.orient), c.distance);
  struct Head { MRECT r; MInt32 o, upon; };
  const MRECT f{10, 10, 30, 30};
  // The face spans 10 to 30, so its middle is 20, and the mask must lie strictly beyond it on the
  // side given by the orientation. A bottom of 19 passes for orientation 1 and 20 does not;
  // orientation 5 matches no side and gives 0.
  for (const Head hd : {Head{{0, 0, 40, 19}, 1, 1}, Head{{0, 0, 40, 20}, 1, 0}, Head{{0, 21, 40, 40}, 4, 1},
                        Head{{0, 0, 19, 40}, 2, 1}, Head{{21, 0, 40, 40}, 3, 1}, Head{{0, 0, 1, 1}, 5, 0}})
    EXPECT_EQ(VELBRO_MaskIsUponHead(&hd.r, &f, hd.o), hd.upon);
}

TEST(FaceRect, NearestFace) {
  // Small size 40 x 40; two persons whose boxes both hold pixels of the region.
  HandEngine h(40, 40, 1, {{MRECT{0, 0, 20, 20}, MRECT{10, 0, 30, 20}}});
  std::vector<MUInt16> labels(1600, 0);
  for (int y = 5; y < 10; ++y)
    for (int x = 12; x < 28; ++x) labels[size_t(y) * 40 + x] = 7;
  const MRECT faces[2] = {{0, 0, 20, 20}, {10, 0, 30, 20}};
  const MRECT region{12, 5, 28, 10};
  // Both boxes hold pixels of label 7, person 0's 40 and person 1's 80. The preferred person
  // passed last wins in each case, so the pixel count does not decide, and count reports how many
  // boxes hold any.
  for (MInt32 p : {0, 1}) {
    MInt32 nearest = -1, count = -1;
    EXPECT_EQ(VELBRO_NearestFaceIndex(&h.e, region, faces, labels.data(), 40, 7, &nearest, &count, p), 0);
    EXPECT_EQ(nearest, p);
    EXPECT_EQ(count, 2);
  }
  // A region touching person 0's box with no pixels in it goes to person 1,
  // whose box holds them.
  std::fill(labels.begin(), labels.end(), 0);
  for (int y = 5; y < 10; ++y)
    for (int x = 21; x < 28; ++x) labels[size_t(y) * 40 + x] = 7;
  MInt32 nearest = -1, count = -1;
  VELBRO_NearestFaceIndex(&h.e, MRECT{21, 5, 28, 10}, faces, labels.data(), 40, 7, &nearest, &count, 0);
  EXPECT_EQ(nearest, 1);
  EXPECT_EQ(count, 1);
  // Far from both: the smallest weighted gap.
  VELBRO_NearestFaceIndex(&h.e, MRECT{32, 30, 38, 36}, faces, labels.data(), 40, 9, &nearest, &count, 0);
  EXPECT_EQ(nearest, 1);
  EXPECT_EQ(count, 0);
}

TEST(FaceRect, RegionGrowerModes) {
  const MInt32 W = 6, H = 4;
  const std::vector<MUInt8> src = {10, 10, 50, 50, 50, 10,  //
                                   10, 50, 50, 10, 50, 10,  //
                                   10, 10, 10, 10, 50, 50,  //
                                   90, 10, 10, 10, 10, 50};
  struct Case { MInt32 conn, mode, threshold, area; std::vector<int> box; };
  const Case cases[] = {
      {4, 0, 50, 9, {1, 5, 0, 3}},  // >= 50
      {8, 0, 50, 9, {1, 5, 0, 3}},
      {4, 2, 50, 9, {1, 5, 0, 3}},
      {4, 1, 50, 23, {0, 5, 0, 3}},  // <= 50: everything but the 90
      {4, 5, 50, 0, {2, 2, 0, 0}},   // unknown mode grows nothing
  };
  for (const Case& c : cases) {
    std::vector<MUInt16> labels(size_t(W) * H, 0);
    MInt32 l, r, t, b, area = -1;
    // Mode 1 accepts values up to the threshold, so it starts on the 10 at column 0; the other
    // modes start on the 50 at column 2. The 90 in the corner touches no 50, which is why modes 0
    // and 2 both give 9.
    const MInt32 sx = c.mode == 1 ? 0 : 2;
    ASSERT_EQ(VELBRO_SegRegionGrowLabel(0, nullptr, src.data(), W, H, W, labels.data(), 2, sx, 0, c.conn,
                                        c.threshold, &l, &r, &t, &b, c.mode, &area),
              0);
    EXPECT_EQ(area, c.area) << c.mode;
    // The box sides are inclusive and ordered left, right, top, bottom, unlike MRECT. When nothing
    // grows, the box collapses onto the seed (2, 0).
    EXPECT_EQ((std::vector<int>{l, r, t, b}), c.box);
  }
  std::vector<MUInt16> labels(size_t(W) * H, 0);
  MInt32 area = -1;
  // Label 0 marks unlabelled pixels, so it is refused as a region label. The next call is refused
  // because seed column 9 is outside the width of 6.
  EXPECT_EQ(VELBRO_SegRegionGrowLabel(0, nullptr, src.data(), W, H, W, labels.data(), 0, 2, 0, 4, 50,
                                      nullptr, nullptr, nullptr, nullptr, 0, &area), 2);
  EXPECT_EQ(VELBRO_SegRegionGrowLabel(0, nullptr, src.data(), W, H, W, labels.data(), 3, 9, 0, 4, 50,
                                      nullptr, nullptr, nullptr, nullptr, 0, &area), 2);
  // An unsupported connectivity is not an error: the call returns 0, so the area still holding its
  // initial -1 is the only sign that nothing ran.
  EXPECT_EQ(VELBRO_SegRegionGrowLabel(0, nullptr, src.data(), W, H, W, labels.data(), 3, 2, 0, 6, 50,
                                      nullptr, nullptr, nullptr, nullptr, 0, &area), 0);
  EXPECT_EQ(area, -1);  // connectivity 6: nothing done
}

TEST(FaceRect, ThreeHundredRegionsInOneCrop) {
  // 300 separate 2 x 2 blobs: a scan that grows each unlabelled blob with the
  // next label must hand out labels 2..301, far past an 8-bit label.
  const MInt32 W = 60, H = 45;
  std::vector<MUInt8> src(size_t(W) * H, 0);
  for (int i = 0; i < 300; ++i) {
    // A step of 3 leaves one empty pixel between the 2 x 2 blobs, so they stay apart even with
    // 8-connectivity. 20 blobs across and 15 down fill 60 x 45.
    const int bx = (i % 20) * 3, by = (i / 20) * 3;
    for (int y = by; y < by + 2; ++y)
      for (int x = bx; x < bx + 2; ++x) src[size_t(y) * W + x] = 255;
  }
  SCOPED_TRACE("scan");
  VELBRO_ENGINE e{};
  e.lSmallWidth = W;
  e.lSmallHeight = H;
  VELBRO_MEMBLOCK block{};
  ASSERT_EQ(VELBRO_CreateMemBlock(&e, &block), 0);
  std::vector<MUInt16> labels(size_t(W) * H, 0);
  MUInt16 next = 2;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Labelled pixels are skipped, so each blob is grown once, from its top left pixel. The row
      // by row scan therefore hands out labels in the order the blobs were drawn, which the loop
      // after it relies on.
      if (src[size_t(y) * W + x] != 255 || labels[size_t(y) * W + x]) continue;
      MInt32 l, r, t, b, area = 0;
      ASSERT_EQ(VELBRO_SegRegionGrowLabel(0, &block, src.data(), W, H, W, labels.data(), next, x, y, 8, 255,
                                          &l, &r, &t, &b, 0, &area),
                0);
      ASSERT_EQ(area, 4);
      ASSERT_EQ(r - l, 1);
      ++next;
    }
  EXPECT_EQ(next, 302);
  // After 300 growths the block still reports 60 * 45 = 2700, so its use does not add up from call
  // to call.
  EXPECT_EQ(block.lUsed, W * H);
  // Every label marks exactly its own blob; the helpers find each.
  std::vector<MUInt8> mask(size_t(W) * H, 0);
  for (MUInt16 lab = 2; lab < next; ++lab) {
    // Inverts the numbering: label 301 is blob 299, at column 19 * 3 = 57 and row 14 * 3 = 42.
    const int i = lab - 2, bx = (i % 20) * 3, by = (i / 20) * 3;
    EXPECT_EQ(VELBRO_AndMask(MRECT{bx, by, bx + 2, by + 2}, labels.data(), W, lab), 4);
    // Counts the label's pixels that are not yet set in the mask, so an empty mask gives 4. The
    // bounds are inclusive here, hence W - 1 and H - 1, while MRECT excludes right and bottom.
    EXPECT_EQ(VELBRO_RegionInMask(mask.data(), W, H, W, labels.data(), lab, 0, W - 1, 0, H - 1), 4);
  }
  // Once blob 301 is painted into the mask, the same count for it drops to 0; VELBRO_RegionToZero
  // then takes the paint off again.
  EXPECT_EQ(VELBRO_SetRegionGrowLabel(nullptr, mask.data(), W, H, W, 255, labels.data(), 301, 0, W - 1, 0,
                                      H - 1), 0);
  EXPECT_EQ(VELBRO_AndMask(MRECT{0, 0, W, H}, mask.data(), W, 255), 4);
  EXPECT_EQ(VELBRO_RegionInMask(mask.data(), W, H, W, labels.data(), 301, 0, W - 1, 0, H - 1), 0);
  EXPECT_EQ(VELBRO_RegionToZero(mask.data(), W, H, W, labels.data(), 301, 0, W - 1, 0, H - 1), 0);
  EXPECT_EQ(VELBRO_AndMask(MRECT{0, 0, W, H}, mask.data(), W, 255), 0);
  // This one edits the label map: label 300 disappears from it.
  EXPECT_EQ(VELBRO_SetRegionGrowLabelTag(nullptr, mask.data(), W, H, W, labels.data(), 300, 0, W - 1, 0,
                                         H - 1), 0);
  EXPECT_EQ(VELBRO_AndMask(MRECT{0, 0, W, H}, labels.data(), W, 300), 0);
  EXPECT_EQ(VELBRO_SetRegionGrowLabel(nullptr, nullptr, W, H, W, 1, labels.data(), 3, 0, 1, 0, 1), 2);
  EXPECT_EQ(VELBRO_RegionInMask(nullptr, W, H, W, labels.data(), 3, 0, 1, 0, 1), 2);
  VELBRO_FreeMemBlock(&e, &block);
}

TEST(FaceRect, RectOfMaskAndOtherFaces) {
  HandEngine h(20, 10, 1, {{MRECT{0, 0, 5, 5}, MRECT{10, 2, 14, 6}}});
  std::vector<MUInt8> m(200, 0);
  MRECT out{};
  // An empty mask gives a zero-size rectangle at the centre of the search area, (10, 5), and still
  // returns 0.
  EXPECT_EQ(VELBRO_GetRectOfMask(&h.e, m.data(), 20, 10, MRECT{0, 0, 20, 10}, &out), 0);
  EXPECT_EQ(v(out), (std::vector<int>{10, 5, 10, 5}));
  m[3 * 20 + 7] = 128;
  m[6 * 20 + 4] = 200;
  m[8 * 20 + 15] = 127;  // below 128: not set
  EXPECT_EQ(VELBRO_GetRectOfMask(&h.e, m.data(), 20, 10, MRECT{0, 0, 20, 10}, &out), 0);
  // The pixels (7, 3) and (4, 6) span the result, whose right and bottom are the last set column
  // and row, not one past them.
  EXPECT_EQ(v(out), (std::vector<int>{4, 3, 7, 6}));
  // A null output sends the result to the engine's rcMask. Starting at column 5 leaves out the
  // pixel at column 4, so one pixel remains and both corners are (7, 3).
  EXPECT_EQ(VELBRO_GetRectOfMask(&h.e, m.data(), 20, 10, MRECT{5, 0, 20, 10}, nullptr), 0);
  EXPECT_EQ(v(h.e.rcMask), (std::vector<int>{7, 3, 7, 3}));
  EXPECT_EQ(VELBRO_GetRectOfMask(&h.e, nullptr, 20, 10, MRECT{0, 0, 20, 10}, &out), 2);
  // Both masks must equal 128 at the same place; the 200 does not count, so 1 is left.
  EXPECT_EQ(VELBRO_MaskAndMask(MRECT{0, 0, 20, 10}, m.data(), m.data(), 20, 128), 1);

  std::vector<MUInt8> full(200, 255);
  const MRECT faces[2] = {{0, 0, 5, 5}, {10, 2, 14, 6}};
  // Person 0 is the one to keep, so only person 1's box is cleared: 4 x 4 = 16 pixels.
  EXPECT_EQ(VELBRO_RemoveOtherFaceRectMask(&h.e, MRECT{}, faces, full.data(), 20, 10, 0), 0);
  EXPECT_EQ(VELBRO_AndMask(MRECT{0, 0, 20, 10}, full.data(), 20, 0), 16);
  EXPECT_EQ(full[2 * 20 + 10], 0);
  EXPECT_EQ(full[0], 255);
}

}  // namespace
