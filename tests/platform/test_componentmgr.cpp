// Component manager: registry order, creation through the registered
// creators (fakes of the codec framework's), per-thread global data with
// several threads, and destruction releasing every thread's handle pool.
#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <thread>
#include <vector>

#include "platform/componentmgr.h"
#include "platform/mem.h"

namespace {

// A stand-in for the codec framework's component creators: reads the
// calling thread's memory context and allocates a small object from it.
struct FakeComponent {
  void* ops;
  MUInt32 kind;
  ZEKO_HANDLE manager;
};

MRESULT FakeCreate(ZEKO_HANDLE m, void** out) {
  if (!m || !out) return 2;
  MMemContext ctx = 0;
  ZEKO_GetGlobalData(m, ZEKO_GD_MEMCONTEXT, &ctx, sizeof(ctx));
  FakeComponent* c = static_cast<FakeComponent*>(MMemAlloc(ctx, sizeof(FakeComponent)));
  if (!c) return 4;
  *c = {nullptr, 1, m};
  *out = c;
  return 0;
}

// A stand-in for the handle-pool release function: counts the blocks it saw.
std::atomic<int> g_released{0};
std::atomic<MUInt32> g_releasedSum{0};
void FakeRelease(void* block) {
  if (!block) return;
  ++g_released;
  g_releasedSum += *static_cast<MUInt32*>(block);
}

// A stand-in for MdInitHandlePool: stores the pool block and the release
// function as the calling thread's global data.
void FakeInitHandlePool(ZEKO_HANDLE m, MUInt32 tag) {
  std::vector<MUInt32> pool(4512 / 4, 0);
  pool[0] = tag;
  ASSERT_EQ(ZEKO_SetGlobalData(m, ZEKO_GD_HANDLE_POOL, pool.data(), 4512), 0);
  ZekoGlobalDataRelease fn = FakeRelease;
  ASSERT_EQ(ZEKO_SetGlobalData(m, ZEKO_GD_RELEASE_FN, &fn, sizeof(fn)), 0);
}

struct Manager {
  ZEKO_HANDLE m = nullptr;
  Manager() { EXPECT_EQ(ZEKO_Create(0, &m), 0); }
  ~Manager() {
    if (m) ZEKO_Destroy(m);
  }
};

TEST(Registry, OrderAndDuplicates) {
  Manager mg;
  EXPECT_EQ(ZEKO_RegisterEx(mg.m, 0x81002202, 0x2000000, 2, 3, FakeCreate), 0);
  EXPECT_EQ(ZEKO_RegisterEx(mg.m, 0x81001202, 0x1000000, 2, 3, FakeCreate), 0);
  EXPECT_EQ(ZEKO_RegisterEx(mg.m, 0x81001003, 0x1000000, 3, 3, FakeCreate), 0);
  EXPECT_EQ(ZEKO_RegisterEx(mg.m, 0x81001202, 0x7, 7, 7, FakeCreate), 5);
  EXPECT_EQ(ZEKO_RegisterEx(mg.m, 0x00000001, 0x5, 0, 0, FakeCreate), 0);  // unsigned order
  EXPECT_EQ(ZEKO_RegisterEx(nullptr, 1, 0, 0, 0, FakeCreate), 2);

  ZEKO_ENUMERATOR* e = nullptr;
  ASSERT_EQ(ZEKO_EnumComponentStart(mg.m, &e), 0);
  std::vector<MUInt32> ids;
  ZEKO_COMPONENT_INFO info;
  while (ZEKO_EnumComponentNext(mg.m, e, &info) == 0) ids.push_back(info.id);
  EXPECT_EQ(ZEKO_EnumComponentNext(mg.m, e, &info), 5);
  EXPECT_EQ(ZEKO_EnumComponentEnd(mg.m, e), 0);
  EXPECT_EQ(ids, (std::vector<MUInt32>{1, 0x81000010, 0x81001003, 0x81001202, 0x81002202}));

  ASSERT_EQ(ZEKO_GetComponentInfo(mg.m, 0x81001202, &info), 0);
  EXPECT_EQ(info.componentClass, 0x1000000u);  // the first registration stays
  EXPECT_EQ(ZEKO_GetComponentInfo(mg.m, 0x81001201, &info), 1);
  EXPECT_EQ(mg.m->counter, 5u);  // the plug-in manager and four registrations

  void* obj = nullptr;
  EXPECT_EQ(ZEKO_CreateComponent(mg.m, 0x81009999, &obj), 1);
  EXPECT_EQ(ZEKO_CreateComponent(mg.m, ZEKO_PLUGINMGR_ID, &obj), 3);
  EXPECT_EQ(obj, nullptr);
  ASSERT_EQ(ZEKO_CreateComponent(mg.m, 0x81001202, &obj), 0);
  EXPECT_EQ(static_cast<FakeComponent*>(obj)->manager, mg.m);
  MMemFree(0, obj);
  EXPECT_EQ(ZEKO_CMgrUnregister(mg.m, 0x81001202), 0);
  EXPECT_EQ(ZEKO_CMgrUnregister(mg.m, 0x81001202), 5);
}

TEST(GlobalData, SizesAndPointers) {
  Manager mg;
  const MUInt8 eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const MUInt8 four[4] = {9, 9, 9, 9};
  ASSERT_EQ(ZEKO_SetGlobalData(mg.m, 0x1234, eight, 8), 0);
  ASSERT_EQ(ZEKO_SetGlobalData(mg.m, 0x1234, four, 4), 0);  // in place, size stays 8
  MUInt8 buf[8] = {};
  EXPECT_EQ(ZEKO_GetGlobalData(mg.m, 0x1234, buf, 4), 9);
  EXPECT_EQ(ZEKO_GetGlobalData(mg.m, 0x1234, buf, 8), 0);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(buf[4], 5);

  void* p = nullptr;
  EXPECT_EQ(ZEKO_GetGlobalDataPtr(mg.m, 0x1234, &p, 4), 9);  // too small: reported
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ZEKO_GetGlobalDataPtr(mg.m, 0x1234, &p, 8), 0);
  EXPECT_EQ(static_cast<MUInt8*>(p)[7], 8);
  EXPECT_EQ(ZEKO_GetGlobalDataPtr(mg.m, 0x9999, &p, 8), 1);
  EXPECT_EQ(ZEKO_GetGlobalDataPtr(mg.m, 0x1234, &p, 0), 2);

  const MUInt8 sixteen[16] = {42};
  ASSERT_EQ(ZEKO_SetGlobalData(mg.m, 0x1234, sixteen, 16), 0);  // larger: replaced
  MUInt8 big[16];
  EXPECT_EQ(ZEKO_GetGlobalData(mg.m, 0x1234, big, 16), 0);
  EXPECT_EQ(big[0], 42);
  EXPECT_EQ(ZEKO_SetGlobalData(mg.m, 0x1234, nullptr, 4), 2);
  EXPECT_EQ(ZEKO_SetGlobalData(mg.m, 0x1234, big, 0), 2);
  EXPECT_EQ(ZEKO_SetDynComponentRegPath(mg.m, "/x/y"), 0);
  char path[8];
  EXPECT_EQ(ZEKO_GetGlobalData(mg.m, ZEKO_GD_REGPATH, path, 8), 0);
  EXPECT_STREQ(path, "/x/y");
  EXPECT_EQ(ZEKO_RemoveGlobalData(mg.m, 0x1234), 0);
  EXPECT_EQ(ZEKO_RemoveGlobalData(mg.m, 0x1234), 1);

  char version[32];
  MInt32 major = 0;
  EXPECT_EQ(ZEKO_GetVersionInfo(&major, nullptr, nullptr, version, sizeof(version)), 0);
  EXPECT_STREQ(version, "1.2.0.01302007");
}

TEST(GlobalData, PerThread) {
  Manager mg;
  MUInt32 mine = 11;
  ASSERT_EQ(ZEKO_SetGlobalData(mg.m, 0x80000001, &mine, 4), 0);
  std::thread other([&] {
    MUInt32 preset = 0;
    EXPECT_EQ(ZEKO_GetGlobalData(mg.m, 0x80000001, &preset, 4), 1);
    EXPECT_EQ(preset, 0u);
    MUInt32 theirs = 22;
    EXPECT_EQ(ZEKO_SetGlobalData(mg.m, 0x80000001, &theirs, 4), 0);
    EXPECT_EQ(ZEKO_GetGlobalData(mg.m, 0x80000001, &preset, 4), 0);
    EXPECT_EQ(preset, 22u);
  });
  other.join();
  MUInt32 got = 0;
  EXPECT_EQ(ZEKO_GetGlobalData(mg.m, 0x80000001, &got, 4), 0);
  EXPECT_EQ(got, 11u);
}

// glibc gives a new thread the id of one that ended; the new thread must
// not see the ended thread's entries as its own.
TEST(GlobalData, EndedThreadsEntriesAreNotInherited) {
  Manager mg;
  pthread_t firstId{};
  std::thread first([&] {
    firstId = pthread_self();
    MUInt32 v = 33;
    EXPECT_EQ(ZEKO_SetGlobalData(mg.m, 0x80000001, &v, 4), 0);
  });
  first.join();
  int sameId = 0;
  for (int round = 0; round < 4; ++round) {
    std::thread next([&] {
      sameId += pthread_equal(firstId, pthread_self()) ? 1 : 0;
      MUInt32 got = 0;
      void* ptr = nullptr;
      EXPECT_EQ(ZEKO_GetGlobalData(mg.m, 0x80000001, &got, 4), 1);
      EXPECT_EQ(ZEKO_GetGlobalDataPtr(mg.m, 0x80000001, &ptr, 4), 1);
      EXPECT_EQ(ZEKO_RemoveGlobalData(mg.m, 0x80000001), 1);
      EXPECT_EQ(got, 0u);
    });
    next.join();
  }
  // Not required, but shows the case the test is about actually arose.
  RecordProperty("threads_with_the_ended_id", sameId);
}

// Five decode threads store their handle pools at once, as a composition's
// frames do; destruction releases every thread's pool, not only the caller's.
TEST(GlobalData, ConcurrentThreadsAndDestroyReleasesAll) {
  g_released = 0;
  g_releasedSum = 0;
  ZEKO_HANDLE m = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &m), 0);
  ASSERT_EQ(ZEKO_RegisterEx(m, 0x81001202, 0x1000000, 2, 3, FakeCreate), 0);
  std::vector<std::thread> threads;
  for (MUInt32 t = 1; t <= 5; ++t) {
    threads.emplace_back([m, t] {
      FakeInitHandlePool(m, t);
      for (MUInt32 k = 0; k < 200; ++k) {
        MUInt32 v = t * 1000 + k;
        ASSERT_EQ(ZEKO_SetGlobalData(m, 0x92000005 + (k % 3), &v, 4), 0);
        MUInt32 back = 0;
        ASSERT_EQ(ZEKO_GetGlobalData(m, 0x92000005 + (k % 3), &back, 4), 0);
        ASSERT_EQ(back, v);
        void* obj = nullptr;
        ASSERT_EQ(ZEKO_CreateComponent(m, 0x81001202, &obj), 0);
        MMemFree(0, obj);
        if (k % 50 == 0) ZEKO_RemoveGlobalData(m, 0x92000005 + (k % 3));
      }
      void* pool = nullptr;
      ASSERT_EQ(ZEKO_GetGlobalDataPtr(m, ZEKO_GD_HANDLE_POOL, &pool, 4512), 0);
      ASSERT_EQ(*static_cast<MUInt32*>(pool), t);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ZEKO_Destroy(m), 0);
  EXPECT_EQ(g_released.load(), 5);
  EXPECT_EQ(g_releasedSum.load(), 15u);
}

TEST(GlobalData, DestroyWithoutPoolsCallsNothing) {
  g_released = 0;
  ZEKO_HANDLE m = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &m), 0);
  ZekoGlobalDataRelease fn = FakeRelease;  // a release function but no pool
  ASSERT_EQ(ZEKO_SetGlobalData(m, ZEKO_GD_RELEASE_FN, &fn, sizeof(fn)), 0);
  EXPECT_EQ(ZEKO_Destroy(m), 0);
  EXPECT_EQ(g_released.load(), 0);
  EXPECT_EQ(ZEKO_Destroy(nullptr), 2);
  EXPECT_EQ(ZEKO_Create(0, nullptr), 2);
}

TEST(GlobalData, ManagerInAPool) {
  alignas(16) static unsigned char buf[1 << 16];
  MMemContext ctx = MMemMgrCreate(buf, sizeof(buf));
  ZEKO_HANDLE m = nullptr;
  ASSERT_EQ(ZEKO_Create(ctx, &m), 0);
  MUInt32 v = 5;
  ASSERT_EQ(ZEKO_SetGlobalData(m, 1, &v, 4), 0);
  EXPECT_EQ(ZEKO_Destroy(m), 0);
  const MMemPoolHeader* h = reinterpret_cast<MMemPoolHeader*>(ctx);
  EXPECT_EQ(h->topIndex, 0u);  // everything went back to the pool
  EXPECT_EQ(h->freeHeadUnits, 0u);
}

}  // namespace
