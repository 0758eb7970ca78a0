// Pool allocator: unit arithmetic, placement, merging and the return to the
// initial state, reallocation, and the C-heap context.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/mem.h"

namespace {

constexpr uintptr_t kAlign = sizeof(void*) >= 8 ? 8 : 4;

struct Pool {
  alignas(32) unsigned char buf[4096 + 64];
  MMemContext ctx;
  explicit Pool(MUInt32 size = 4096 + 16, size_t offset = 0) { ctx = MMemMgrCreate(buf + offset, size); }
  MMemPoolHeader* header() const { return reinterpret_cast<MMemPoolHeader*>(ctx); }
  MUInt32 unitOf(void* p) const { return MUInt32((reinterpret_cast<uintptr_t>(p) - ctx) / 32 - 1); }
  MUInt32 unitsOf(void* p) const { return static_cast<MMemBlockHeader*>(p)[-1].unitCount; }
  bool initial(MUInt32 n) const {
    const MMemPoolHeader* h = header();
    return h->topIndex == 0 && h->topUnits == n && h->freeHeadIndex == 0 && h->freeHeadUnits == 0;
  }
};

TEST(Pool, CreateSizes) {
  alignas(8) static unsigned char buf[256];
  EXPECT_EQ(MMemMgrCreate(nullptr, 100), 0u);
  EXPECT_EQ(MMemMgrCreate(buf, 16), 0u);
  MMemContext c20 = MMemMgrCreate(buf, 20);
  ASSERT_NE(c20, 0u);
  EXPECT_EQ(MMemAlloc(c20, 1), nullptr);  // valid pool without units

  MMemContext c48 = MMemMgrCreate(buf, 48);
  ASSERT_NE(c48, 0u);
  EXPECT_EQ(MMemAlloc(c48, 17), nullptr);
  EXPECT_NE(MMemAlloc(c48, 16), nullptr);

  // One above a multiple of the alignment (4 on 32-bit targets, 8 where
  // pointers take 8 bytes): the context is skip bytes on, skip bytes fewer usable.
  unsigned char* odd = buf + 1;
  const MUInt32 skip = kAlign - 1;
  MMemContext c = MMemMgrCreate(odd, skip + 16 + 64);
  EXPECT_EQ(c, reinterpret_cast<uintptr_t>(odd) + skip);
  EXPECT_EQ(reinterpret_cast<MMemPoolHeader*>(c)->topUnits, 2u);
  EXPECT_EQ(reinterpret_cast<MMemPoolHeader*>(MMemMgrCreate(odd, skip - 1 + 16 + 64))->topUnits, 1u);
}

TEST(Pool, EveryBlockAlignedAtEveryBufferOffset) {
  alignas(8) static unsigned char buf[2048 + 8];
  for (size_t offset = 0; offset < 8; ++offset) {
    MMemContext ctx = MMemMgrCreate(buf + offset, 2048);
    ASSERT_NE(ctx, 0u);
    EXPECT_EQ(ctx % kAlign, 0u) << offset;
    for (MUInt32 size : {1u, 7u, 16u, 17u, 33u, 100u}) {
      void* p = MMemAlloc(ctx, size);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kAlign, 0u) << offset << " " << size;
      // A pointer-holding record placed in the block is naturally aligned.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void*), 0u);
    }
  }
}

TEST(Pool, SecondFreeOfABlockIsIgnored) {
  // Three units, all handed out, so every later request is served from the
  // free list.
  for (int large = 0; large < 2; ++large) {
    Pool p(16 + 32 * 3);
    void* a = MMemAlloc(p.ctx, 40);     // units 0-1
    void* keep = MMemAlloc(p.ctx, 16);  // unit 2
    ASSERT_TRUE(a && keep);
    MMemFree(p.ctx, a);
    MMemFree(p.ctx, a);  // already free: ignored
    if (large) {
      EXPECT_EQ(MMemAlloc(p.ctx, 80), nullptr);  // three units: none free, and it returns
      EXPECT_EQ(MMemReallocStatic(p.ctx, a, 20), nullptr);
    } else {
      void* x = MMemAlloc(p.ctx, 40);
      void* y = MMemAlloc(p.ctx, 40);
      EXPECT_EQ(x, a);
      ASSERT_NE(x, y);
      EXPECT_EQ(y, nullptr);
      MMemFree(p.ctx, x);
    }
    MMemFree(p.ctx, keep);
    EXPECT_TRUE(p.initial(3)) << large;
  }
}

TEST(Pool, UnitsPerRequest) {
  struct Case {
    MUInt32 bytes, units;
  } cases[] = {{1, 1}, {16, 1}, {17, 2}, {48, 2}, {49, 3}, {80, 3}, {81, 4}};
  for (const Case& c : cases) {
    Pool p;
    void* a = MMemAlloc(p.ctx, c.bytes);
    void* b = MMemAlloc(p.ctx, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a), p.ctx + 32) << c.bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) - reinterpret_cast<uintptr_t>(a), 32u * c.units) << c.bytes;
    EXPECT_EQ(p.unitsOf(a), c.units);
  }
  Pool p;
  EXPECT_EQ(MMemAlloc(p.ctx, 0), nullptr);
  EXPECT_EQ(MMemAlloc(p.ctx, 0xFFFFFFFFu), nullptr);
  EXPECT_TRUE(p.initial(128));
}

TEST(Pool, FreeMergesAndReturnsToTop) {
  Pool p;
  void* a = MMemAlloc(p.ctx, 40);  // 2 units at 0
  void* b = MMemAlloc(p.ctx, 60);  // 3 units at 2
  void* c = MMemAlloc(p.ctx, 10);  // 1 unit at 5
  MMemFree(p.ctx, b);
  EXPECT_EQ(p.header()->freeHeadIndex, 2u);
  EXPECT_EQ(p.header()->freeHeadUnits, 3u);
  MMemFree(p.ctx, a);  // merges below b: one block of a's and b's units
  EXPECT_EQ(p.header()->freeHeadIndex, 0u);
  EXPECT_EQ(p.header()->freeHeadUnits, 5u);
  EXPECT_EQ(p.header()->topIndex, 6u);
  MMemFree(p.ctx, c);  // against the top, which then takes the free head too
  EXPECT_TRUE(p.initial(128));
}

TEST(Pool, TopRegionBeforeHoles) {
  Pool p;
  void* a = MMemAlloc(p.ctx, 100);  // 4 units
  void* hole = MMemAlloc(p.ctx, 100);
  void* c = MMemAlloc(p.ctx, 100);
  MMemFree(p.ctx, hole);
  void* d = MMemAlloc(p.ctx, 16);  // fits the hole, but the top has room
  EXPECT_EQ(p.unitOf(d), 12u);
  (void)a;
  (void)c;
}

TEST(Pool, FirstFitSplitsFrontPart) {
  Pool p(16 + 32 * 10);
  void* a = MMemAlloc(p.ctx, 16);         // unit 0
  void* hole = MMemAlloc(p.ctx, 32 * 4);  // units 1..5 (5 units)
  void* c = MMemAlloc(p.ctx, 16);         // unit 6
  void* rest = MMemAlloc(p.ctx, 32 * 2);  // units 7..9, top now empty
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(p.header()->topUnits, 0u);
  MMemFree(p.ctx, hole);
  void* d = MMemAlloc(p.ctx, 48);  // 2 units: the front of the hole
  EXPECT_EQ(p.unitOf(d), 1u);
  EXPECT_EQ(p.header()->freeHeadIndex, 3u);
  EXPECT_EQ(p.header()->freeHeadUnits, 3u);
  EXPECT_EQ(MMemAlloc(p.ctx, 32 * 3), nullptr);  // needs 4 units, none left
  void* e = MMemAlloc(p.ctx, 80);               // exact fit of the remaining 3
  EXPECT_EQ(p.unitOf(e), 3u);
  EXPECT_EQ(p.header()->freeHeadUnits, 0u);
  for (void* x : {a, c, rest, d, e}) MMemFree(p.ctx, x);
  EXPECT_TRUE(p.initial(10));
}

TEST(Pool, RandomOrderReturnsToInitialState) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    Pool p;
    std::vector<void*> blocks;
    for (;;) {
      void* b = MMemAlloc(p.ctx, 1 + rng() % 200);
      if (!b) break;
      blocks.push_back(b);
      if (rng() % 3 == 0 && !blocks.empty()) {
        const size_t i = rng() % blocks.size();
        MMemFree(p.ctx, blocks[i]);
        blocks.erase(blocks.begin() + long(i));
      }
    }
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (void* b : blocks) MMemFree(p.ctx, b);
    EXPECT_TRUE(p.initial(128)) << round;
  }
}

TEST(Pool, ReallocStatic) {
  Pool p;
  void* a = MMemAlloc(p.ctx, 100);  // 4 units
  std::memset(a, 0x5A, 100);
  EXPECT_EQ(MMemReallocStatic(p.ctx, a, 110), a);  // still 4 units
  EXPECT_EQ(MMemReallocStatic(p.ctx, a, 40), a);   // 2 units, tail back to the top
  EXPECT_EQ(p.header()->topIndex, 2u);
  void* g = MMemReallocStatic(p.ctx, a, 200);  // grows by moving: 32*7 bytes, 8 units
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g, a);
  EXPECT_EQ(p.unitsOf(g), 8u);
  EXPECT_EQ(static_cast<unsigned char*>(g)[47], 0x5A);
  EXPECT_EQ(MMemReallocStatic(p.ctx, g, 0), nullptr);
  EXPECT_EQ(MMemReallocStatic(p.ctx, g, 100000), nullptr);  // failure keeps g
  MMemFree(p.ctx, g);
  EXPECT_TRUE(p.initial(128));
}

TEST(Pool, ReallocWorksInsidePool) {
  Pool p;
  void* a = MMemRealloc(p.ctx, nullptr, 20);  // a null block allocates from the pool
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a), p.ctx + 32);
  void* b = MMemRealloc(p.ctx, a, 300);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(MMemRealloc(p.ctx, b, 0), nullptr);  // size 0 frees
  EXPECT_TRUE(p.initial(128));
}

TEST(Pool, HeapContextAndStrayFrees) {
  void* h = MMemAlloc(0, 64);
  ASSERT_NE(h, nullptr);
  h = MMemRealloc(0, h, 128);
  MMemFree(0, h);
  Pool p;
  MMemFree(p.ctx, nullptr);
  void* a = MMemAlloc(p.ctx, 10);
  MMemFree(p.ctx, static_cast<char*>(a) + 4);  // not a block address: ignored
  MMemFree(p.ctx, a);
  MMemFree(p.ctx, a);  // twice: ignored
  EXPECT_TRUE(p.initial(128));
}

}  // namespace
