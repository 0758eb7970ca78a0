// Blocks of executable memory for generated code: mapped writable, locked
// while the code is written, then made read+execute with the instruction
// cache made coherent, and finally unmapped. MCodeCall runs a block's A32
// code with a converter's five arguments: natively on an ARM host, elsewhere
// (or when forced) through an interpreter whose every access is checked.
#pragma once

#include <cstddef>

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

// Host bytes that generated code may touch through one pointer.
struct MCODE_WINDOW {
  void* base;
  size_t size;
  MInt32 writable;
};

// The five argument words of a converter call (r0-r3 and the word on the
// stack) and, per plane pointer, the bytes the call may touch.
struct MCODE_CALL {
  const MInt32* rect;      // r0: four words
  const MInt32* dstPitch;  // r1: three words
  const MInt32* srcPitch;  // r2: three words
  void* const* dstPtr;     // r3: three pointers
  void* const* srcPtr;     // stack: three pointers
  MCODE_WINDOW dstWindow[3];
  MCODE_WINDOW srcWindow[3];
  MUInt64 budget;  // most instructions the interpreter runs; 0: no limit
};

// Runs the code at the start of the block. 0 when it returned; 1 when the
// interpreter stopped it (an access outside every window, a store to a
// read-only one, a branch out of the code, an unknown instruction or the
// budget spent). executed (may be null) receives the interpreted count.
MInt32 MCodeCall(const MCODE_BLOCK* block, const MCODE_CALL* call, MUInt64* executed);

// Instructions the calling thread has interpreted so far (for benchmarks).
MUInt64 MCodeInterpretedCount();

// Test seams of the calling thread: force the interpreter on an ARM host;
// make MCodeAlloc (1), MCodeLock (2) or MCodeUnlock (4) fail.
void MCodeForceInterpreter(MInt32 on);
void MCodeSetFailures(MUInt32 mask);
