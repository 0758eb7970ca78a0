// Dynamic arrays: growth steps, insertion, moves, removal and bounds.
#include <gtest/gtest.h>

#include <vector>

#include "platform/darray.h"
#include "platform/mem.h"

namespace {

// Owns one array of 4-byte elements for the length of a test. The destructor destroys the handle,
// so copying an Arr would destroy the same array twice.
struct Arr {
  ODX_DArray a = nullptr;
  // ASSERT_EQ returns from its function and cannot be used in a constructor, so a failed create is
  // recorded but the test runs on.
  explicit Arr(MMemContext ctx = 0) { EXPECT_EQ(ODX_DArrayCreate(4, ctx, &a), 0); }
  ~Arr() { ODX_DArrayDestroy(a); }
  std::vector<MInt32> values() const {
    MInt32 n = 0;
    ODX_DArrayGetCount(a, &n);
    std::vector<MInt32> v;
    for (MInt32 i = 0; i < n; ++i) {
      void* p;
      ODX_DArrayGetAt(a, i, &p);
      v.push_back(*static_cast<MInt32*>(p));
    }
    return v;
  }
};

TEST(DArray, CreateChecks) {
  ODX_DArray a = nullptr;
  EXPECT_EQ(ODX_DArrayCreate(4, 0, nullptr), 2);
  EXPECT_EQ(ODX_DArrayCreate(0, 0, &a), 2);
  EXPECT_EQ(ODX_DArrayCreate(6, 0, &a), 2);
  EXPECT_EQ(ODX_DArrayCreate(8, 0, &a), 0);
  MInt32 ub = 0;
  EXPECT_EQ(ODX_DArrayGetUpperBound(a, &ub), 0);
  // The upper bound is the last valid index, count - 1, hence -1 when empty.
  EXPECT_EQ(ub, -1);
  EXPECT_EQ(ODX_DArrayDestroy(a), 0);
}

TEST(DArray, GrowthSteps) {
  Arr arr;
  const struct {
    // Each element number is the first that no longer fits: the 33rd finds 32 slots full and takes
    // the capacity to 64.
    MInt32 element, capacity;
  } steps[] = {{1, 32}, {33, 64}, {65, 96}, {97, 416}};
  MInt32 added = 0;
  for (const auto& s : steps) {
    for (; added < s.element; ++added) {
      // -2 is neither an index nor the -1 of a failed search, so an output left unwritten shows
      // up.
      MInt32 idx = -2;
      ASSERT_EQ(ODX_DArrayAdd(arr.a, &added, &idx), 0);
      EXPECT_EQ(idx, added);
    }
    EXPECT_EQ(arr.a->capacity, s.capacity) << s.element;
  }
  // Larger capacities are checked on the step function alone. The step rises, then falls: 1024
  // gains 320, 5120 gains 1024, 20480 gains 512, 204800 gains 128 and 204808 only 32.
  const struct {
    MInt32 from, to;
  } next[] = {{1024, 1344}, {5120, 6144}, {20480, 20992}, {204800, 204928}, {204808, 204840}, {0, 32}, {64, 96}};
  for (const auto& n : next) EXPECT_EQ(ODX_DArrayNextCapacity(n.from), n.to) << n.from;
}

TEST(DArray, InsertMoveRemove) {
  Arr arr;
  for (MInt32 v : {10, 20, 30}) ODX_DArrayAdd(arr.a, &v, nullptr);
  MInt32 v = 5;
  EXPECT_EQ(ODX_DArrayInsertAt(arr.a, 0, &v), 0);
  EXPECT_EQ(arr.values(), (std::vector<MInt32>{5, 10, 20, 30}));
  v = 40;
  EXPECT_EQ(ODX_DArrayInsertAt(arr.a, 4, &v), 1);  // at the count: appended, result 1
  EXPECT_EQ(ODX_DArrayInsertAt(arr.a, 6, &v), 2);
  EXPECT_EQ(arr.values(), (std::vector<MInt32>{5, 10, 20, 30, 40}));

  MBool flag = 0;
  // The element is taken out and those between close up: 5 goes to index 3 while 10, 20 and 30
  // each shift down one.
  EXPECT_EQ(ODX_DArrayMoveElement(arr.a, 0, 3, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(arr.values(), (std::vector<MInt32>{10, 20, 30, 5, 40}));
  EXPECT_EQ(ODX_DArraySwapElement(arr.a, 0, 4, nullptr), 0);
  EXPECT_EQ(arr.values(), (std::vector<MInt32>{40, 20, 30, 5, 10}));
  EXPECT_EQ(ODX_DArrayMoveElement(arr.a, 2, 2, nullptr), 2);

  MInt32 idx = 0;
  v = 30;
  EXPECT_EQ(ODX_DArrayFind(arr.a, &v, &idx), 0);
  EXPECT_EQ(idx, 2);
  v = 99;
  // A missing value is not an error: the result stays 0 and only the index of -1 tells.
  EXPECT_EQ(ODX_DArrayFind(arr.a, &v, &idx), 0);
  EXPECT_EQ(idx, -1);

  void* storage = arr.a->storage;
  EXPECT_EQ(ODX_DArrayRemoveAt(arr.a, 3, 2), 0);  // the last two of five
  EXPECT_EQ(arr.values(), (std::vector<MInt32>{40, 20, 30}));
  EXPECT_EQ(arr.a->storage, storage);
  // Two elements from index 2 would run past the count of three.
  EXPECT_EQ(ODX_DArrayRemoveAt(arr.a, 2, 2), 2);
  EXPECT_EQ(ODX_DArrayRemoveAt(arr.a, 0, 0), 2);
}

TEST(DArray, BoundsGiveTwo) {
  Arr arr;
  MInt32 v = 1;
  ODX_DArrayAdd(arr.a, &v, nullptr);
  for (MInt32 bad : {-1, 1}) {
    // Starts non-null to prove that a refused read clears the output.
    void* p = &v;
    EXPECT_EQ(ODX_DArrayGetAt(arr.a, bad, &p), 2) << bad;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ODX_DArraySetAt(arr.a, bad, &v), 2) << bad;
    MBool ok = 1;
    EXPECT_EQ(ODX_DArrayIsValidIndex(arr.a, bad, &ok), 0);
    EXPECT_EQ(ok, 0);
  }
  MInt32 w = 7;
  EXPECT_EQ(ODX_DArraySetAt(arr.a, 0, &w), 0);
  EXPECT_EQ(arr.values(), (std::vector<MInt32>{7}));
  EXPECT_EQ(ODX_DArrayGetAt(nullptr, 0, nullptr), 2);
}

TEST(DArray, SetSizeAndFreeExtra) {
  Arr arr;
  MInt32 v = 3;
  for (int i = 0; i < 10; ++i) ODX_DArrayAdd(arr.a, &v, nullptr);
  EXPECT_EQ(ODX_DArraySetSize(arr.a, 5), 2);  // not above the upper bound
  EXPECT_EQ(ODX_DArraySetSize(arr.a, 100), 0);
  // The request is rounded up to a multiple of 8: 100 becomes 104.
  EXPECT_EQ(arr.a->capacity, 104);
  EXPECT_EQ(ODX_DArrayFreeExtra(arr.a), 0);
  EXPECT_EQ(arr.a->capacity, 16);
  ODX_DArrayRemoveAll(arr.a);
  EXPECT_EQ(ODX_DArrayFreeExtra(arr.a), 0);
  EXPECT_EQ(arr.a->capacity, 0);
  EXPECT_EQ(arr.a->storage, nullptr);
  EXPECT_EQ(ODX_DArrayGrow(arr.a, 0), 0);
  EXPECT_EQ(arr.a->capacity, 32);
  EXPECT_EQ(ODX_DArrayGrow(arr.a, 40), 0);  // upper bound -1 + 40 >= 32: capacity + 40
  EXPECT_EQ(arr.a->capacity, 72);
}

TEST(DArray, RequestsPastTheSignedRangeFailAndKeepTheElements) {
  // With 100 elements the capacity is 416. Growing by INT32_MAX - 100 keeps 99 + growth in range,
  // but 416 + growth overflows; rounding INT32_MAX up to 8 gives 2147483648, one too many.
  struct Case {
    const char* name;
    MRESULT (*call)(ODX_DArray);
  } cases[] = {
      {"GrowToMax", [](ODX_DArray a) { return ODX_DArrayGrow(a, INT32_MAX); }},
      {"GrowPastMax", [](ODX_DArray a) { return ODX_DArrayGrow(a, INT32_MAX - 100); }},
      {"SetSizeMax", [](ODX_DArray a) { return ODX_DArraySetSize(a, INT32_MAX); }},
  };
  for (const Case& c : cases) {
    Arr arr;
    for (MInt32 i = 0; i < 100; ++i) ASSERT_EQ(ODX_DArrayAdd(arr.a, &i, nullptr), 0);
    const MInt32 capacity = arr.a->capacity;
    EXPECT_EQ(c.call(arr.a), 4) << c.name;
    EXPECT_EQ(arr.a->capacity, capacity) << c.name;
    void* p = nullptr;
    ASSERT_EQ(ODX_DArrayGetAt(arr.a, 99, &p), 0);
    EXPECT_EQ(*static_cast<MInt32*>(p), 99) << c.name;
  }
}

TEST(DArray, FreeExtraShrinksToACountThatIsAMultipleOf8) {
  for (MInt32 count : {8, 16, 17}) {
    Arr arr;
    for (MInt32 i = 0; i < count; ++i) ODX_DArrayAdd(arr.a, &i, nullptr);
    // Makes spare room to give back; 17 elements must then shrink to 24, but 8 to exactly 8.
    ASSERT_EQ(ODX_DArraySetSize(arr.a, 200), 0);
    EXPECT_EQ(ODX_DArrayFreeExtra(arr.a), 0);
    EXPECT_EQ(arr.a->capacity, (count + 7) / 8 * 8) << count;
    EXPECT_EQ(arr.values().back(), count - 1);
  }
}

TEST(DArray, WorksInsideAPool) {
  alignas(16) static unsigned char buf[1 << 16];
  MMemContext ctx = MMemMgrCreate(buf, sizeof(buf));
  Arr arr(ctx);
  // 500 elements pass the 416 step, so the array has to grow repeatedly within the pool.
  for (MInt32 i = 0; i < 500; ++i) ASSERT_EQ(ODX_DArrayAdd(arr.a, &i, nullptr), 0);
  EXPECT_EQ(arr.values()[499], 499);
}

}  // namespace
