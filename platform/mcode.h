// Blocks of executable memory for generated code: mapped writable, locked
// while the code is written, then made read+execute with the instruction
// cache made coherent, and finally unmapped.
#pragma once

#include "platform/mtypes.h"

struct MCODE_BLOCK {
  void* address;  // of the anonymous private mapping
  MUInt32 size;   // bytes
};

MCODE_BLOCK* MCodeAlloc(MUInt32 size);
void* MCodeLock(MCODE_BLOCK* block, MUInt32 length);
// 0 on success; non-zero when unlocking, the cache flush, the protection
// change or the final msync fails.
MInt32 MCodeUnlock(MCODE_BLOCK* block, MUInt32 length);
void MCodeFree(MCODE_BLOCK* block);
