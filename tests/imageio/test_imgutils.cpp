// Colour ids: the pair table's directions (first match in table order) and the
// geometry descriptions of new and old ids, as tables of ids and figures.
#include <gtest/gtest.h>

#include "imageio/mdutils.h"

namespace {

// Searches take the first match, so a row's position is part of the behaviour: moving a row that
// shares an id with another can change what a lookup returns.
TEST(ColorPair, TableHasItsRowsInOrder) {
  // Spot rows that fix the search results: the first, the flag-1 twins, the
  // out-of-order 33 and 31/32 rows, 0x37005777 after 37, and the last.
  EXPECT_EQ(g_arrColorPair[0].oldId, 1u);
  EXPECT_EQ(g_arrColorPair[0].newId, 0x16001777u);
  EXPECT_EQ(g_arrColorPair[7].newId, 0x50000210u);
  EXPECT_EQ(g_arrColorPair[7].flag, 1u);
  EXPECT_EQ(g_arrColorPair[25].oldId, 33u);
  EXPECT_EQ(g_arrColorPair[42].oldId, 32u);
  EXPECT_EQ(g_arrColorPair[46].newId, 0x37005777u);
  EXPECT_EQ(g_arrColorPair[56].oldId, 43u);
  EXPECT_EQ(g_arrColorPair[56].newId, 0x50000803u);
  EXPECT_EQ(g_arrColorPair[56].flag, 1u);
}

struct Conversion {
  bool oldToNew;
  MUInt32 in, out;
};

// The two directions are not inverses. Old 11 becomes 0x50001210, yet that id goes back to 7, and
// both 0x50000811 and 0x50001811 go back to 15. An id without a match, such as 0x12345678, comes
// back unchanged.
TEST(ColorPair, Conversions) {
  const Conversion cases[] = {
      {true, 15, 0x50001811},        {false, 0x50000811, 15}, {false, 0x50001811, 15},
      {true, 11, 0x50001210},        {false, 0x50001210, 7},  {false, 0x37005777, 36},
      {true, 36, 0x37001777},        {true, 16, 16},          {false, 0x12345678, 0x12345678},
      {true, 29, 0x64001000},        {false, 0x64000000, 29}, {true, 0x50001811, 0x50001811},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.in);
    EXPECT_EQ(c.oldToNew ? MdUtilsOldColorID2New(c.in) : MdUtilsNewColorID2Old(c.in), c.out);
  }
}

// Expected return value, then the five outputs. bits is 8 in the three-plane rows, while
// single-plane rows range from 8 to 32.
struct Geometry {
  MUInt32 id;
  MUInt32 result, xSub, ySub, bits, planes, chromaStep;
};

TEST(ColorId, FormatColorIDEx) {
  const Geometry cases[] = {
      {0x50000811, 0, 2, 2, 8, 3, 1}, {0x50003811, 0, 2, 2, 8, 3, 1},
      {0x70000002, 0, 2, 2, 8, 3, 2}, {0x44000000, 0, 2, 2, 8, 3, 2},
      {0x65000000, 0, 1, 1, 8, 1, 1}, {0x16000777, 0, 1, 1, 24, 1, 1},
      {0x37001777, 0, 1, 1, 32, 1, 1}, {0x50001210, 0, 1, 1, 16, 1, 1},
      {0x50000600, 0, 1, 1, 24, 1, 1}, {0x50000820, 0, 3, 1, 8, 3, 1},
      {0x50000a01, 0, 1, 2, 8, 3, 1},
  };
  for (const Geometry& g : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << g.id);
    // 99 occurs in no expected column, so an output the call leaves unwritten fails its
    // comparison.
    MUInt32 x = 99, y = 99, b = 99, p = 99, c = 99;
    EXPECT_EQ(MdUtilsFormatColorIDEx(g.id, &x, &y, &b, &p, &c), g.result);
    EXPECT_EQ(x, g.xSub);
    EXPECT_EQ(y, g.ySub);
    EXPECT_EQ(b, g.bits);
    EXPECT_EQ(p, g.planes);
    EXPECT_EQ(c, g.chromaStep);
  }
}

TEST(ColorId, RefusedIdsWriteNothing) {
  for (MUInt32 id : {0x50000812u, 0x13000777u, 0x50000910u}) {
    MUInt32 x = 99, y = 99, b = 99, p = 99, c = 99;
    EXPECT_EQ(MdUtilsFormatColorIDEx(id, &x, &y, &b, &p, &c), 3u) << std::hex << id;
    // Five outputs still at 99 add up to 495, so one sum covers them together.
    EXPECT_EQ(x + y + b + p + c, 5u * 99);
  }
  // Null output pointers are accepted, and the status is still 0.
  EXPECT_EQ(MdUtilsFormatColorID(0x50000811, nullptr, nullptr, nullptr, nullptr), 0u);
}

// The return value here is an id, not a status. Old id 30 yields 0x65000000 with 16 bits, though
// describing 0x65000000 directly gives 8, so the figures cannot be taken from the returned id
// alone.
TEST(ColorId, FormatOldColorID) {
  EXPECT_EQ(MdUtilsFormatOldColorID(25, nullptr, nullptr, nullptr, nullptr), 0x44000000u);
  struct Row {
    MUInt32 id, returned, xSub, ySub, bits, planes;
  };
  const Row rows[] = {
      {16, 16, 2, 2, 8, 3},          {15, 0x50001811, 2, 2, 8, 3}, {2, 0x16000777, 1, 1, 24, 1},
      {30, 0x65000000, 1, 1, 16, 1}, {24, 0x43000000, 1, 1, 4, 1}, {18, 18, 1, 1, 8, 1},
      {19, 0x50001801, 1, 2, 8, 3},  {42, 0x50001830, 4, 1, 8, 3}, {43, 0x50001803, 1, 4, 8, 3},
      {0x70001003, 0x70001003, 2, 2, 8, 3}, {0x50000813, 0x50000813, 2, 4, 8, 3},
      // refused by the description: the defaults stay
      {0x50000812, 0x50000812, 1, 1, 8, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.id);
    // Zero is in no expected row. The refused id must therefore have the defaults 1, 1, 8, 1
    // written, unlike MdUtilsFormatColorIDEx, which leaves its outputs alone.
    MUInt32 x = 0, y = 0, b = 0, p = 0;
    EXPECT_EQ(MdUtilsFormatOldColorID(r.id, &x, &y, &b, &p), r.returned);
    EXPECT_EQ(x, r.xSub);
    EXPECT_EQ(y, r.ySub);
    EXPECT_EQ(b, r.bits);
    EXPECT_EQ(p, r.planes);
  }
}

// Pairs of id and depth; 0 is the answer for ids that get no depth, among them planar 15 and the
// new-style 0x15000454.
TEST(ColorId, Depth) {
  const MUInt32 cases[][2] = {{1, 24},  {5, 16},  {17, 16}, {22, 1},  {25, 8},
                              {26, 1},  {30, 16}, {37, 32}, {15, 0},  {0x15000454, 0},
                              {18, 0},  {7, 0},   {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(MdUtilsGetColorDepth(c[0]), c[1]) << c[0];
}

}  // namespace
