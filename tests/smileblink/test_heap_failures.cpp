// The blink and smile engines built on a C heap that fails: for every
// allocation an initialisation makes, a run that refuses that one. A failed
// initialisation reports 4, leaves the handle 0 and keeps no block.
#include <gtest/gtest.h>

#include <functional>

#include "failing_heap.h"
#include "smileblink/blink.h"
#include "smileblink/smile.h"

namespace {

// The blocks a successful initialisation holds are all given back by the
// release; a refused one leaves nothing behind.
void sweepInit(const std::function<DUSKA_ERR(void**)>& init,
               const std::function<void(void*)>& release) {
  failing_heap::arm(0);
  void* handle = nullptr;
  ASSERT_EQ(init(&handle), 0);
  ASSERT_NE(handle, nullptr);
  const long n = failing_heap::seen();
  release(handle);
  EXPECT_EQ(failing_heap::outstanding(), 0);
  failing_heap::disarm();
  EXPECT_GT(n, 10);
  for (long k = 1; k <= n; ++k) {
    failing_heap::arm(k);
    handle = nullptr;
    const DUSKA_ERR rc = init(&handle);
    EXPECT_EQ(rc, 4) << "refused allocation " << k;
    EXPECT_EQ(handle, nullptr) << k;
    EXPECT_EQ(failing_heap::outstanding(), 0) << "refused allocation " << k;
    if (rc == 0 && handle) release(handle);
    failing_heap::disarm();
  }
}

TEST(HeapFailures, BlinkInitKeepsNothingWhenRefused) {
  sweepInit([](void** h) { return WEPA_InitBlinkEngine(0, reinterpret_cast<WEPA_ENGINE**>(h)); },
            [](void* h) { WEPA_UninitBlinkEngine(static_cast<WEPA_ENGINE*>(h)); });
}

TEST(HeapFailures, SmileInitKeepsNothingWhenRefused) {
  for (MInt32 mode : {0, 1, 4}) {
    SCOPED_TRACE(mode);
    const RIVU_InitParam p{12, mode, 1};
    sweepInit([&](void** h) { return RIVU_InitSmileEngine(0, reinterpret_cast<RIVU_ENGINE**>(h), &p); },
              [](void* h) { RIVU_UninitSmileEngine(static_cast<RIVU_ENGINE*>(h)); });
  }
}

}  // namespace
