// Loads and encodes on several threads over one component manager, each
// thread with its own post-processor handle pool: the pools stay apart, and
// destroying the manager releases every thread's pool exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "codec_fixtures.h"

using namespace codecfix;

namespace {

std::atomic<int> g_released{0};
void countingRelease(PPHandlePool* pool) {
  g_released.fetch_add(1);
  fnPPHandle_Free(pool);
}

TEST(CodecThreads, LoadsAndEncodesShareOneManager) {
  g_released = 0;
  ZEKO_HANDLE zeko = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &zeko), 0);
  ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
  ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_OVX2Create);
  std::vector<MUInt8> frame = MakeJpeg(zeko, kI420, 320, 240, 7);
  ASSERT_FALSE(frame.empty());
  Bitmap ref(kI420, 320, 240);
  ASSERT_EQ(Load(zeko, frame, 2, &ref.bm), 0u);
  const std::vector<MUInt8> encoded = Save(zeko, ref.bm, 98);

  std::vector<int> ok(10, 0);
  std::vector<PPHandlePool*> pools(10, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 10; ++t) {
    threads.emplace_back([&, t] {
      PPHandlePool* pool = MdInitHandlePool(zeko, countingRelease, 0);
      pools[t] = pool;
      bool good = pool && MdInitHandlePool(zeko, countingRelease, 0) == pool &&
                  MdInitHandlePool(zeko, countingRelease, 2) == nullptr;
      for (int i = 0; i < 3 && good; ++i) {
        if (t < 5) {
          std::vector<MUInt8> bytes = frame;
          Bitmap b(kI420, 320, 240);
          good = Load(zeko, bytes, 2, &b.bm) == 0 &&
                 std::equal(b.bm.plane[0], b.bm.plane[0] + size_t(b.bm.pitch[0]) * 240, ref.bm.plane[0]);
        } else {
          good = Save(zeko, ref.bm, 98) == encoded;
        }
      }
      ok[t] = good;
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 10; ++t) {
    EXPECT_TRUE(ok[t]) << t;
    for (int u = 0; u < t; ++u) EXPECT_NE(pools[t], pools[u]);
  }
  EXPECT_EQ(g_released.load(), 0);
  EXPECT_EQ(ZEKO_Destroy(zeko), 0);
  // One release per thread that made a pool (the test thread made none).
  EXPECT_EQ(g_released.load(), 10);
}

TEST(CodecThreads, PoolBlockHelpers) {
  PPHandlePoolBlock block{};
  EXPECT_EQ(GetHandleFormType(&block, 0), &block.pool[0]);
  EXPECT_EQ(GetHandleFormType(&block, 1), &block.pool[1]);
  EXPECT_EQ(GetHandleFormType(&block, 2), nullptr);
  EXPECT_EQ(GetHandleFormType(nullptr, 0), nullptr);
  // Each pool's release runs once and is cleared.
  g_released = 0;
  block.pool[0].release = countingRelease;
  block.pool[1].release = countingRelease;
  fnFreeDCodeHandle(&block);
  fnFreeDCodeHandle(&block);
  fnFreeDCodeHandle(nullptr);
  EXPECT_EQ(g_released.load(), 2);
  // Slot choice: the cursor's slot when free, else the next free one.
  block.pool[0].cursor = 25;
  EXPECT_EQ(GetPPHandleIndex(&block.pool[0]), 0u);
  EXPECT_EQ(block.pool[0].cursor, 0u);
  for (MUInt32& u : block.pool[0].inUse) u = 1;
  MPP_HANDLE fake{};
  for (MPP_HANDLE*& h : block.pool[0].handles) h = &fake;
  EXPECT_EQ(GetPPHandleIndex(&block.pool[0]), 0x80007u);
  block.pool[0].inUse[7] = 0;
  EXPECT_EQ(GetPPHandleIndex(&block.pool[0]), 0u);
  EXPECT_EQ(block.pool[0].cursor, 7u);
}

}  // namespace
