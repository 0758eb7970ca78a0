// Dynamic arrays. Storage grows by the steps of ODX_DArrayNextCapacity
// (large steps while small, small steps once huge), always to a multiple of
// 8 elements, through MMemRealloc in the array's context.
#include <cstring>

#include "platform/darray.h"
#include "platform/mem.h"

namespace {

// Both factors are widened before the multiply, so an offset past 2 GiB does not overflow 32 bits.
// There is no bounds check: callers test the index first, or have just grown the storage to hold
// it.
inline MUInt8* elementAt(ODX_DArray a, MInt32 i) {
  return static_cast<MUInt8*>(a->storage) + size_t(i) * size_t(a->elementSize);
}

// In 64 bits: a capacity near INT32_MAX rounds past it, which reallocTo
// then refuses, rather than wrapping to a negative count.
inline MInt64 roundUp8(MInt64 c) { return (c + 7) & ~MInt64(7); }

inline bool inArray(ODX_DArray a, MInt32 i) { return i >= 0 && i <= a->upperBound; }

// The byte count is formed in 64 bits so that the limit test sees the true product. Pointer and
// capacity change only once the reallocation has succeeded; on 4 the record still describes its
// old storage.
MRESULT reallocTo(ODX_DArray a, MInt64 capacity) {
  const MInt64 bytes = capacity * a->elementSize;
  if (capacity < 1 || capacity > INT32_MAX || bytes > UINT32_MAX) return 4;
  void* p = MMemRealloc(a->context, a->storage, MUInt32(bytes));
  if (!p) return 4;
  a->storage = p;
  a->capacity = MInt32(capacity);
  return 0;
}

}  // namespace

// From 0 the step gives 32. From 65 it gives 385, rounded up to 392.
MInt32 ODX_DArrayNextCapacity(MInt32 c) {
  MInt64 next;
  if (c <= 64) next = MInt64(c) + 32;
  else if (c <= 1024) next = MInt64(c) + 320;
  else if (c <= 5120) next = MInt64(c) + 1024;
  else if (c <= 20480) next = MInt64(c) + 512;
  else if (c <= 204800) next = MInt64(c) + 128;
  else next = MInt64(c) + 32;
  // 2147483640 is the largest multiple of 8 in range. From there the result no longer exceeds the
  // argument, which ODX_DArrayGrow takes as its signal to give up.
  if (next > INT32_MAX - 7) return INT32_MAX & ~7;
  return MInt32(roundUp8(next));
}

// No storage is allocated here; the first growth does that. On failure *out is left untouched.
MRESULT ODX_DArrayCreate(MInt32 elementSize, MMemContext context, ODX_DArray* out) {
  if (!out || elementSize <= 0 || elementSize % 4) return 2;
  ODX_DArray a = static_cast<ODX_DArray>(MMemAlloc(context, sizeof(ODX_DArrayRecord)));
  if (!a) return 4;
  std::memset(a, 0, sizeof(*a));
  // Zero would mean one element, so the cleared record is not yet an empty array.
  a->upperBound = -1;
  a->elementSize = elementSize;
  a->context = context;
  *out = a;
  return 0;
}

MRESULT ODX_DArrayDestroy(ODX_DArray a) {
  if (!a) return 2;
  a->upperBound = -1;
  if (a->storage) MMemFree(a->context, a->storage);
  // The record goes last, since freeing the storage reads its pointer and context from it.
  MMemFree(a->context, a);
  return 0;
}

// Storage and capacity are kept for reuse; ODX_DArrayFreeExtra afterwards releases them.
MRESULT ODX_DArrayRemoveAll(ODX_DArray a) {
  if (!a) return 2;
  a->upperBound = -1;
  return 0;
}

MRESULT ODX_DArrayGetBuffer(ODX_DArray a, void** out) {
  if (!a || !out) return 2;
  *out = a->storage;
  return 0;
}

MRESULT ODX_DArrayGetUpperBound(ODX_DArray a, MInt32* out) {
  if (!a || !out) return 2;
  *out = a->upperBound;
  return 0;
}

MRESULT ODX_DArrayGetCount(ODX_DArray a, MInt32* out) {
  if (!a || !out) return 2;
  *out = a->upperBound + 1;
  return 0;
}

MRESULT ODX_DArrayIsValidIndex(ODX_DArray a, MInt32 index, MBool* out) {
  if (!a || !out) return 2;
  *out = inArray(a, index) ? 1 : 0;
  return 0;
}

// The address points into the storage, so a removal or move can put a different element behind it.
MRESULT ODX_DArrayGetAt(ODX_DArray a, MInt32 index, void** out) {
  if (!a || !out) return 2;
  if (!inArray(a, index)) {
    *out = nullptr;
    return 2;
  }
  *out = elementAt(a, index);
  return 0;
}

MRESULT ODX_DArraySetAt(ODX_DArray a, MInt32 index, const void* element) {
  if (!a || !element) return 2;
  if (!inArray(a, index)) return 2;
  std::memcpy(elementAt(a, index), element, size_t(a->elementSize));
  return 0;
}

// The sign of n picks the policy, and the element count never changes. Positive n adds n to the
// capacity if n more elements do not fit: 30 elements in 32 with n = 5 gives 37, rounded to 40.
// Zero always takes one step. Negative n takes steps until -n more fit: a full 32 with n = -1 goes
// to 64.
MRESULT ODX_DArrayGrow(ODX_DArray a, MInt32 n) {
  if (!a) return 2;
  if (n > 0) {
    if (MInt64(a->upperBound) + n < a->capacity) return 0;
    return reallocTo(a, roundUp8(MInt64(a->capacity) + n));
  }
  if (n == 0) return reallocTo(a, ODX_DArrayNextCapacity(a->capacity));
  const MInt64 need = MInt64(a->upperBound) - MInt64(n);  // upper bound + (-n)
  if (need < a->capacity) return 0;
  MInt64 c = a->capacity;
  while (need >= c) {
    const MInt32 next = ODX_DArrayNextCapacity(MInt32(c));
    // At the top capacity the step returns its own argument, and the loop would never end.
    if (next <= c) return 4;
    c = next;
  }
  return reallocTo(a, c);
}

// The element is read after the growth, so it must not lie in this array's own storage, which may
// have moved.
MRESULT ODX_DArrayAdd(ODX_DArray a, const void* element, MInt32* outIndex) {
  if (outIndex) *outIndex = -1;
  if (!a || !element) return 2;
  const MRESULT r = ODX_DArrayGrow(a, -1);
  if (r) return r;
  ++a->upperBound;
  std::memcpy(elementAt(a, a->upperBound), element, size_t(a->elementSize));
  if (outIndex) *outIndex = a->upperBound;
  return 0;
}

MRESULT ODX_DArrayMoveElement(ODX_DArray a, MInt32 from, MInt32 to, MBool* outFlag) {
  if (!a || from == to || !inArray(a, from) || !inArray(a, to)) return 2;
  const size_t es = size_t(a->elementSize);
  // Allocated before anything shifts, so a failure leaves the order intact.
  void* tmp = MMemAlloc(a->context, MUInt32(es));
  if (!tmp) return 4;
  std::memcpy(tmp, elementAt(a, from), es);
  // Elements between the two places close the gap by one: moving 1 to 3 turns A B C D into A C D
  // B.
  if (from < to)
    std::memmove(elementAt(a, from), elementAt(a, from + 1), size_t(to - from) * es);
  else
    std::memmove(elementAt(a, to + 1), elementAt(a, to), size_t(from - to) * es);
  std::memcpy(elementAt(a, to), tmp, es);
  MMemFree(a->context, tmp);
  if (outFlag) *outFlag = 1;
  return 0;
}

MRESULT ODX_DArraySwapElement(ODX_DArray a, MInt32 i, MInt32 j, MBool* outFlag) {
  if (!a || i == j || !inArray(a, i) || !inArray(a, j)) return 2;
  const size_t es = size_t(a->elementSize);
  void* tmp = MMemAlloc(a->context, MUInt32(es));
  if (!tmp) return 4;
  std::memcpy(tmp, elementAt(a, i), es);
  std::memcpy(elementAt(a, i), elementAt(a, j), es);
  std::memcpy(elementAt(a, j), tmp, es);
  MMemFree(a->context, tmp);
  if (outFlag) *outFlag = 1;
  return 0;
}

// Appends, then moves the new element into place. A result of 1 has two meanings: for an index
// equal to the old count it is a plain append, otherwise the move failed and the element is still
// at the end. Callers must compare the index to tell them apart.
MRESULT ODX_DArrayInsertAt(ODX_DArray a, MInt32 index, const void* element) {
  if (!a || !element || index < 0 || index > a->upperBound + 1) return 2;
  const MInt32 oldCount = a->upperBound + 1;
  const MRESULT r = ODX_DArrayAdd(a, element, nullptr);
  if (r) return r;
  if (index == oldCount) return 1;
  return ODX_DArrayMoveElement(a, oldCount, index, nullptr) ? 1 : 0;
}

MRESULT ODX_DArrayRemoveAt(ODX_DArray a, MInt32 index, MInt32 count) {
  if (!a || !inArray(a, index) || count < 1 || MInt64(index) + count > MInt64(a->upperBound) + 1) return 2;
  // With 5 elements, removing 2 at index 1 leaves 2 to slide down from index 3. Capacity stays as
  // it was.
  const MInt32 after = a->upperBound + 1 - (index + count);
  if (after > 0)
    std::memmove(elementAt(a, index), elementAt(a, index + count), size_t(after) * size_t(a->elementSize));
  a->upperBound -= count;
  return 0;
}

// Compares raw bytes, so padding inside an element counts too. Finding nothing still returns 0.
MRESULT ODX_DArrayFind(ODX_DArray a, const void* element, MInt32* outIndex) {
  if (!a || !element) return 2;
  MInt32 found = -1;
  for (MInt32 i = a->upperBound; i >= 0; --i) {
    if (std::memcmp(elementAt(a, i), element, size_t(a->elementSize)) == 0) {
      found = i;
      break;
    }
  }
  if (outIndex) *outIndex = found;
  return 0;
}

MRESULT ODX_DArraySetSize(ODX_DArray a, MInt32 capacity) {
  if (!a) return 2;
  // Only an empty array may give up its storage altogether.
  if (capacity == 0 && a->upperBound < 0) {
    if (a->storage) MMemFree(a->context, a->storage);
    a->storage = nullptr;
    a->capacity = 0;
    return 0;
  }
  if (capacity < 1 || capacity <= a->upperBound) return 2;
  // The rounded capacity always holds every element, so a count that is a
  // multiple of 8 shrinks to itself; a capacity past the signed range is 4.
  const MInt64 c = roundUp8(capacity);
  if (c == a->capacity) return 0;
  return reallocTo(a, c);
}

// 17 elements shrink to a capacity of 24, and none frees the storage.
MRESULT ODX_DArrayFreeExtra(ODX_DArray a) {
  if (!a) return 2;
  return ODX_DArraySetSize(a, a->upperBound + 1);
}
