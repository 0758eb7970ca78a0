// Memory contexts: the C heap (context 0) or a pool laid over a caller's
// buffer, and the thin wrappers over the C library's memory functions that
// the whole library uses.
#pragma once

#include "platform/mtypes.h"

// Pool layout, all words unsigned 32-bit in native order. The pool header
// sits at the context address; unit i begins 16 + 32 * i bytes after it.
struct MMemPoolHeader {
  MUInt32 topIndex;       // first unit of the top region
  MUInt32 topUnits;       // units in the top region; topIndex + topUnits = N
  MUInt32 freeHeadIndex;  // first unit of the highest free block
  MUInt32 freeHeadUnits;  // its length; 0 when the free list is empty
};

// The first 16 bytes of every block; the caller's area follows it.
struct MMemBlockHeader {
  MUInt32 unitIndex;
  MUInt32 unitCount;
  MUInt32 nextFreeIndex;  // next (lower) free block, 0/0 for the last one
  MUInt32 nextFreeUnits;  // and for blocks handed out
};

constexpr MUInt32 MMEM_UNIT_BYTES = 32;
constexpr MUInt32 MMEM_HEADER_BYTES = 16;

// The context is the buffer address rounded up to 8 where pointers take 8
// bytes, to 4 on 32-bit targets; every block is aligned as the context is.
MMemContext MMemMgrCreate(void* buffer, MUInt32 size);
void MMemMgrDestroy(MMemContext context);

void* MMemAlloc(MMemContext context, MUInt32 size);
void MMemFree(MMemContext context, void* block);
// C-heap blocks (context 0) go to C realloc. Inside a pool: a null block
// allocates, size 0 frees and gives null, anything else is MMemReallocStatic.
void* MMemRealloc(MMemContext context, void* block, MUInt32 size);

void* MMemAllocStatic(MMemContext context, MUInt32 size);
// A pointer that is not a block in use (stray, or already free) is ignored.
void MMemFreeStatic(MMemContext context, void* block);
void* MMemReallocStatic(MMemContext context, void* block, MUInt32 size);

void* MMemCpy(void* destination, const void* source, MUInt32 count);
void* MMemMove(void* destination, const void* source, MUInt32 count);
void* MMemSet(void* destination, MInt32 value, MUInt32 count);
MInt32 MMemCmp(const void* a, const void* b, MUInt32 count);

void* MHugeMemAlloc(MMemContext context, MUInt32 size);
void MHugeMemFree(MMemContext context, void* block);
void* MHugeMemReAlloc(MMemContext context, void* block, MUInt32 size);
void* MHugeMemLock(MMemContext context, void* block);
void MHugeMemUnlock(MMemContext context, void* block);
