// 32-byte aligned blocks over the caller's memory context. The pointer-sized
// slot just below a block holds the address of the underlying MMemAlloc
// block; a pointer that is not a multiple of 32 is not one of ours and is
// ignored on release.
#include <cstring>

#include "facedetect/datastructs.h"

void* fpry_ryAlloc(MUInt32 size, MMemContext memContext) {
  if (size > 0x40000000u) return nullptr;
  const MUInt32 extra = size >= 4096 ? 8 + 64 : 8 + 32;
  auto* raw = static_cast<MUInt8*>(MMemAlloc(memContext, size + extra));
  if (!raw) return nullptr;
  auto* p = reinterpret_cast<MUInt8*>((reinterpret_cast<uintptr_t>(raw) + 40) & ~uintptr_t(31));
  std::memcpy(p - sizeof(void*), &raw, sizeof(void*));
  return p;
}

void fpry_ryFree(void* blockPointer, MMemContext memContext) {
  auto** pp = static_cast<void**>(blockPointer);
  if (!pp || !*pp) return;
  auto* p = static_cast<MUInt8*>(*pp);
  if (reinterpret_cast<uintptr_t>(p) & 31) return;
  void* raw;
  std::memcpy(&raw, p - sizeof(void*), sizeof(void*));
  *pp = nullptr;
  MMemFree(memContext, raw);
}
