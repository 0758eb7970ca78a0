// Zoom and fit size helpers: the fit table covers both modes, ties, and the
// sizes the fixed-point ratio cannot divide by.
#include <gtest/gtest.h>

#include "imageio/mdutils.h"

namespace {

struct Fit {
  MInt32 mode;  // 1 inside, 0 cover
  MInt32 boxW, boxH;
  MUInt32 w, h;
  MUInt32 outW, outH;
  double ratio;
};

TEST(FitSize, Table) {
  const Fit cases[] = {
      {1, 100, 100, 1000, 500, 100, 50, 0.1},
      {0, 100, 100, 1000, 500, 200, 100, 0.2},
      {1, 100, 100, 50, 40, 50, 40, 1.0},
      {0, 100, 100, 50, 40, 50, 40, 1.0},
      {0, 100, 100, 200, 50, 400, 100, 2.0},
      {1, 100, 100, 200, 50, 100, 25, 0.5},
      // a tie takes the height-limited case in both modes
      {1, 100, 100, 200, 200, 100, 100, 0.5},
      {0, 100, 100, 200, 200, 100, 100, 0.5},
      // nothing to divide by: the size stays, ratio 1.0
      {1, 0, 100, 1000, 500, 1000, 500, 1.0},
      {0, 100, -5, 1000, 500, 1000, 500, 1.0},
      {0, 2000, 1, 1, 2, 1, 2, 1.0},        // ry = (2 << 10) / 1 > 0, rx = 1024 / 2000 = 0
      // side << 10 needs more than 32 bits
      {1, 0x7FFFFFFF, 1, 0x7FFFFFFF, 0xFFFFFFFF, 1, 1, 1.0 / 0x7FFFFFFF},
  };
  for (const Fit& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << ": " << c.w << "x" << c.h << " in " << c.boxW
                                    << "x" << c.boxH);
    MUInt32 w = c.w, h = c.h;
    double ratio = -1;
    if (c.mode == 1)
      MdUtilsCalcFitinSize(c.boxW, c.boxH, &w, &h, &ratio);
    else
      MdUtilsCalcFitoutSize(c.boxW, c.boxH, &w, &h, &ratio);
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
    EXPECT_DOUBLE_EQ(ratio, c.ratio);
  }
  MUInt32 w = 1000, h = 500;
  MdUtilsCalcFitinSize(100, 100, &w, &h, nullptr);  // the ratio is optional
  EXPECT_EQ(w, 100u);
}

TEST(ZoomSize, SizesAndRegions) {
  MUInt32 w = 3, h = 3;
  EXPECT_EQ(MdUtilsCalcZoomSize(&w, &h, 0.1), 1);
  EXPECT_EQ(w, 1u);
  w = 640, h = 481;
  EXPECT_EQ(MdUtilsCalcZoomSize(&w, &h, 0.5), 241);
  EXPECT_EQ(w, 320u);
  w = 4000000000u, h = 1;
  MdUtilsCalcZoomSize(&w, &h, 10.0);  // held at the largest width
  EXPECT_EQ(w, 0xFFFFFFFFu);
  EXPECT_EQ(MdUtilsCalcZoomSize(nullptr, &h, 2.0), 0);

  __tag_rect r{0, 0, 101, 51};
  EXPECT_EQ(MdUtilsCalcZoomRegion(&r, 0.5), 26);
  EXPECT_EQ(r.right, 51);
  EXPECT_EQ(r.left, 0);
  __tag_rect n{-3, -1, 3, 1};
  MdUtilsCalcZoomRegion(&n, 0.5);  // -1.5 + 0.5 truncates to -1, -0.5 + 0.5 to 0
  EXPECT_EQ(n.left, -1);
  EXPECT_EQ(n.top, 0);
  EXPECT_EQ(n.right, 2);
  __tag_rect big{0, 0, 0x7FFFFFFF, 1};
  MdUtilsCalcZoomRegion(&big, 4.0);
  EXPECT_EQ(big.right, 0x7FFFFFFF);
}

}  // namespace
