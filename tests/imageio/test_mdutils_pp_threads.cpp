// Five threads converting over one manager: each gets its own pool, and the
// manager's destruction releases every pool's cached handles (ASan and TSan
// see the frees).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "imageio/mdutils_pp.h"

namespace {

// A format record without palette (the pad word exists on 64-bit hosts only).
MPP_FORMAT Format(MUInt32 colour, MInt32 w, MInt32 h) {
  MPP_FORMAT f{};
  f.colorID = colour;
  f.width = w;
  f.height = h;
  return f;
}

TEST(PPWrapperThreads, FiveThreadsFivePoolsAllReleased) {
  ZEKO_HANDLE zeko = nullptr;
  ASSERT_EQ(ZEKO_Create(0, &zeko), 0);
  constexpr int kThreads = 5;
  std::vector<PPHandlePool*> pools(kThreads, nullptr);
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      bool ok = true;
      MPP_HANDLE* first = nullptr;
      for (int i = 0; i < 3 && ok; ++i) {
        MPP_FORMAT dst = Format(0x15000454, 32, 16);
        MPP_FORMAT src = Format(0x16000777, 32, 16);
        MPP_PARAM params{};
        params.blockMode = 3;
        params.dither = 1;
        MdPPWrapper* w = nullptr;
        MPP_HANDLE* h = nullptr;
        ok = MdPPWrapperCreateEx(zeko, &w, &dst, &src, &params, &h) == 0 && h;
        if (i == 0) first = h;
        ok = ok && h == first;  // the thread's own cached handle, every time
        MdPPWrapperDestroy(w);
      }
      pools[t] = MdInitHandlePool(zeko, fnPPHandle_Free, 0);
      good[t] = ok;
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(good[t]);
    ASSERT_NE(pools[t], nullptr);
    for (int u = 0; u < t; ++u) EXPECT_NE(pools[t], pools[u]);
  }
  EXPECT_EQ(ZEKO_Destroy(zeko), 0);
}

}  // namespace
