// The arena: one block taken at initialisation and handed out by bumping a
// counter, released as a whole. Requests are rounded to the host's pointer
// alignment (4 bytes on 32-bit ARM) so that records cut from it stay aligned;
// a request that does not fit falls back to an aligned block of the same
// context, which the arena does not track.
#include "facedetect/datastructs.h"

namespace {
constexpr MUInt32 kArenaAlign = sizeof(void*) > 4 ? MUInt32(sizeof(void*)) : 4u;
}

MemManager* fpry_ryCreateMemManager(MInt32 capacity, MMemContext memContext) {
  if (capacity < 1) return nullptr;
  const MUInt64 bytes = MUInt64(capacity) + sizeof(MemManager);
  if (bytes > 0xFFFFFFFFu) return nullptr;
  auto* m = static_cast<MemManager*>(MMemAlloc(memContext, MUInt32(bytes)));
  if (!m) return nullptr;
  m->base = reinterpret_cast<MUInt8*>(m) + sizeof(MemManager);
  m->memContext = memContext;
  m->used = 0;
  m->capacity = capacity;
  return m;
}

void* fpry_ryAllocMem(MUInt32 size, MemManager* arena) {
  if (!arena) return nullptr;
  const MUInt64 rounded = (MUInt64(size) + kArenaAlign - 1) & ~MUInt64(kArenaAlign - 1);
  if (MInt64(arena->capacity) - arena->used >= MInt64(rounded)) {
    void* p = arena->base + arena->used;
    arena->used += MInt32(rounded);
    return p;
  }
  return fpry_ryAlloc(size, arena->memContext);
}

void fpry_ryDestroyMemManager(MemManager** arena) {
  if (!arena || !*arena) return;
  MemManager* m = *arena;
  *arena = nullptr;
  MMemFree(m->memContext, m);
}

void fpry_ryRewindMemManager(MemManager* arena) {
  if (arena) arena->used = 0;
}
