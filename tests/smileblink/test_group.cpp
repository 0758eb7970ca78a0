// Hit grouping and the overlap test.
#include <gtest/gtest.h>

#include <cstring>

#include "smileblink/haarlike.h"

namespace {

struct Storage {
  DUSKA_qryMemStorage* s = DUSKA_qryCreateMemStorage(0, 0);
  // Releasing the storage also ends the sequences made by seq(), so they are valid only while this
  // object lives.
  ~Storage() { DUSKA_qryReleaseMemStorage(&s, 0); }
  DUSKA_qrySeq* seq(MInt32 elem) { return DUSKA_qryCreateSeq(0, sizeof(DUSKA_qrySeq), elem, s, 0); }
};

DUSKA_qryRect rectAt(DUSKA_qrySeq* seq, MInt32 i) {
  DUSKA_qryRect r;
  // Copies just the leading rectangle, so it also serves the five-integer results of
  // DUSKA_PatternRec. The element must exist, hence the checks of total before the calls.
  std::memcpy(&r, DUSKA_qryGetSeqElem(seq, i, nullptr), sizeof(r));
  return r;
}

}  // namespace

TEST(Grouping, MiniPushesFirstQualifyingClass) {
  Storage st;
  DUSKA_qrySeq* hits = st.seq(sizeof(DUSKA_qryRect));
  DUSKA_qrySeq* result = st.seq(sizeof(DUSKA_qryRect));
  // The first two are near each other; the third is alone and misses the minimum of 2. Averages
  // are (n + 2 * sum) / (2 * n), which rounds halves up: y is (2 + 2 * 21) / 4 = 11.
  const DUSKA_qryRect in[3] = {{10, 10, 20, 14}, {12, 11, 20, 14}, {30, 10, 20, 14}};
  for (const auto& r : in) DUSKA_qrySeqPush(hits, &r, 0);
  EXPECT_EQ(DUSKA_PatternRec_Mini(hits, result, 2, 0), 0);
  ASSERT_EQ(result->total, 1);
  const DUSKA_qryRect g = rectAt(result, 0);
  EXPECT_EQ(g.x, 11);
  EXPECT_EQ(g.y, 11);
  EXPECT_EQ(g.width, 20);
  EXPECT_EQ(g.height, 14);
  DUSKA_qrySeq* none = st.seq(sizeof(DUSKA_qryRect));
  DUSKA_PatternRec_Mini(hits, none, 3, 0);
  EXPECT_EQ(none->total, 0);
  // Averages all three hits, near or not: x is 107 / 6 = 17.
  DUSKA_PatternRec_Simple(hits, none, 0, 0);
  ASSERT_EQ(none->total, 1);
  EXPECT_EQ(rectAt(none, 0).x, (3 + 2 * 52) / 6);
}

TEST(Grouping, NearnessRule) {
  struct Case { DUSKA_qryRect a, b; MInt32 expect; } cases[] = {
      {{10, 10, 20, 14}, {14, 6, 24, 14}, 1},   // d = 4, 24 <= 24
      {{10, 10, 20, 14}, {10, 10, 25, 14}, 0},  // 25 > 24
      {{10, 10, 20, 14}, {15, 10, 20, 14}, 0},  // beyond d
      {{10, 10, 2, 2}, {10, 10, 2, 9}, 1},      // d = 0, heights ignored
      {{10, 10, 2, 2}, {11, 10, 2, 2}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DUSKA_is_equal_mini(&c.a, &c.b, nullptr), c.expect);
    const DUSKA_HIT ha{0, c.a.x, c.a.y, c.a.width, c.a.height, 0, 0};
    const DUSKA_HIT hb{0, c.b.x, c.b.y, c.b.width, c.b.height, 0, 0};
    EXPECT_EQ(DUSKA_is_equal(&ha, &hb, nullptr), c.expect);
  }
}

TEST(Grouping, PatternRecPicksLargestThenBestMargin) {
  // A class counts by its largest margin: in the last case 7 beats 0 although the other two
  // margins of its class are -100. Equal margins go to the first class, and a best margin of 0
  // yields no result.
  struct Case { MInt64 m1, m2; MInt32 expectX; } cases[] = {
      {500, 900, 40}, {900, 900, 0}, {0, -5, -1}, {-3, 7, 40}};
  for (const Case& c : cases) {
    Storage st;
    DUSKA_qrySeq* hits = st.seq(sizeof(DUSKA_HIT));
    DUSKA_qrySeq* classes = st.seq(sizeof(DUSKA_HITCLASS));
    DUSKA_qrySeq* result = st.seq(5 * sizeof(MInt32));
    for (MInt32 i = 0; i < 3; i++) {
      const DUSKA_HIT a{0, 0 + i, 0, 20, 14, 0, i == 1 ? c.m1 : 0};
      const DUSKA_HIT b{0, 40 + i, 0, 20, 14, 0, i == 2 ? c.m2 : -100};
      DUSKA_qrySeqPush(hits, &a, 0);
      DUSKA_qrySeqPush(hits, &b, 0);
    }
    // Has the highest margin of all, but a class of one hit is below the minimum of 2.
    const DUSKA_HIT lone{0, 90, 90, 20, 14, 0, 100000};
    DUSKA_qrySeqPush(hits, &lone, 0);
    EXPECT_EQ(DUSKA_PatternRec(hits, classes, result, 2, 0), 0);
    EXPECT_EQ(classes->total, 2);
    if (c.expectX < 0) {
      EXPECT_EQ(result->total, 0);
    } else {
      ASSERT_EQ(result->total, 1);
      EXPECT_EQ(rectAt(result, 0).x, c.expectX + 1);
    }
  }
}

TEST(Grouping, Overlap) {
  // Corners are inclusive, so 0 to 9 covers 10 columns and the box has 100 pixels. In the last
  // case the larger box is 16 x 16 = 256, which makes its quarter 64.
  EXPECT_EQ(DUSKA_isValidOverlapping(0, 0, 9, 9, 0, 0, 9, 9), 1);
  EXPECT_EQ(DUSKA_isValidOverlapping(0, 0, 9, 9, 9, 0, 19, 9), 0);  // touching in one column
  EXPECT_EQ(DUSKA_isValidOverlapping(0, 0, 9, 9, 5, 0, 14, 9), 0);  // I = 50 is not above 50
  EXPECT_EQ(DUSKA_isValidOverlapping(0, 0, 39, 39, 0, 0, 9, 9), 0); // I = 100 <= 1600 / 4
  EXPECT_EQ(DUSKA_isValidOverlapping(0, 0, 15, 15, 0, 0, 9, 9), 1); // 100 > 50, 100 > 64
}
