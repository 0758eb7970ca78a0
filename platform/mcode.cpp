// Executable code blocks over anonymous mappings. The instruction cache is
// made coherent with __builtin___clear_cache over the block (the ARM
// cache-flush call on the target, a no-op on x86-64).
#include <sys/mman.h>

#include "platform/mcode.h"
#include "platform/mem.h"

MCODE_BLOCK* MCodeAlloc(MUInt32 size) {
  if (size == 0) return nullptr;
  MCODE_BLOCK* b = static_cast<MCODE_BLOCK*>(MMemAlloc(0, sizeof(MCODE_BLOCK)));
  if (!b) return nullptr;
  b->size = size;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    MMemFree(0, b);
    return nullptr;
  }
  b->address = p;
  return b;
}

void* MCodeLock(MCODE_BLOCK* b, MUInt32 length) {
  if (!b || !b->address) return nullptr;
  if (mlock(b->address, length) != 0) return nullptr;
  return b->address;
}

MInt32 MCodeUnlock(MCODE_BLOCK* b, MUInt32) {
  if (!b || !b->address) return -1;
  char* start = static_cast<char*>(b->address);
  MInt32 failed = 0;
  if (munlock(start, b->size) != 0) failed = 1;
  __builtin___clear_cache(start, start + b->size);
  if (mprotect(start, b->size, PROT_READ | PROT_EXEC) != 0) failed = 1;
  if (msync(start, b->size, MS_SYNC | MS_INVALIDATE) != 0) failed = 1;
  return failed;
}

void MCodeFree(MCODE_BLOCK* b) {
  if (!b) return;
  if (b->address) munmap(b->address, b->size);
  MMemFree(0, b);
}
