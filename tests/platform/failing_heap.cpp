// The wrapped malloc and free behind failing_heap.h. One lock guards the
// counters and the table of blocks handed out while armed, since the engine's
// worker threads allocate from the C heap too.
#include "failing_heap.h"

#include <cstddef>
#include <mutex>

extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* block);

namespace {

std::mutex gLock;
bool gArmed = false;
long gFailAt = 0, gSeen = 0, gRefused = 0;
bool gOnward = false;
constexpr long kTable = 1 << 16;
void* gLive[kTable];
long gLiveCount = 0;

}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!gArmed) return __real_malloc(size);
  ++gSeen;
  if (gFailAt > 0 && (gSeen == gFailAt || (gOnward && gSeen > gFailAt))) {
    ++gRefused;
    return nullptr;
  }
  void* p = __real_malloc(size);
  if (p && gLiveCount < kTable) gLive[gLiveCount++] = p;
  return p;
}

extern "C" void __wrap_free(void* block) {
  if (block) {
    std::lock_guard<std::mutex> hold(gLock);
    for (long i = 0; i < gLiveCount; ++i)
      if (gLive[i] == block) {
        gLive[i] = gLive[--gLiveCount];
        break;
      }
  }
  __real_free(block);
}

namespace failing_heap {

void arm(long failAt, bool onward) {
  std::lock_guard<std::mutex> hold(gLock);
  gArmed = true;
  gFailAt = failAt;
  gOnward = onward;
  gSeen = gRefused = gLiveCount = 0;
}

void disarm() {
  std::lock_guard<std::mutex> hold(gLock);
  gArmed = false;
}

long seen() {
  std::lock_guard<std::mutex> hold(gLock);
  return gSeen;
}

long refused() {
  std::lock_guard<std::mutex> hold(gLock);
  return gRefused;
}

long outstanding() {
  std::lock_guard<std::mutex> hold(gLock);
  return gLiveCount;
}

}  // namespace failing_heap
