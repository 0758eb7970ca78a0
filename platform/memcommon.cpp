// Dispatch between the C heap (context 0) and pools, and the wrappers over
// the C library's memory functions.
#include <cstdlib>
#include <cstring>

#include "platform/mem.h"

void* MMemAlloc(MMemContext ctx, MUInt32 size) {
  if (!ctx) return std::malloc(size);
  return MMemAllocStatic(ctx, size);
}

void MMemFree(MMemContext ctx, void* block) {
  if (!ctx) {
    std::free(block);
    return;
  }
  MMemFreeStatic(ctx, block);
}

void* MMemRealloc(MMemContext ctx, void* block, MUInt32 size) {
  if (!ctx) return std::realloc(block, size);
  // A pool block handed to C realloc would corrupt the heap: work inside the
  // pool instead.
  if (!block) return MMemAllocStatic(ctx, size);
  if (size == 0) {
    MMemFreeStatic(ctx, block);
    return nullptr;
  }
  return MMemReallocStatic(ctx, block, size);
}

void* MMemCpy(void* d, const void* s, MUInt32 n) { return n ? std::memcpy(d, s, n) : d; }
void* MMemMove(void* d, const void* s, MUInt32 n) { return n ? std::memmove(d, s, n) : d; }
void* MMemSet(void* d, MInt32 v, MUInt32 n) { return n ? std::memset(d, v, n) : d; }
MInt32 MMemCmp(const void* a, const void* b, MUInt32 n) { return n ? std::memcmp(a, b, n) : 0; }

void* MHugeMemAlloc(MMemContext, MUInt32 size) { return std::malloc(size); }
void MHugeMemFree(MMemContext, void* block) { std::free(block); }
void* MHugeMemReAlloc(MMemContext, void* block, MUInt32 size) { return std::realloc(block, size); }
void* MHugeMemLock(MMemContext, void* block) { return block; }
void MHugeMemUnlock(MMemContext, void*) {}
