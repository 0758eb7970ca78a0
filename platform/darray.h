// Growable arrays of fixed-size elements, copied in and out by value.
// Pointers into the storage stay valid only until the next growth.
#pragma once

#include "platform/mtypes.h"

struct ODX_DArrayRecord {
  void* storage;        // null while nothing was ever added
  MInt32 capacity;      // in elements
  MInt32 upperBound;    // index of the last element, -1 when empty
  MInt32 elementSize;   // a positive multiple of 4
  MMemContext context;  // the record's and the storage's context
};
typedef ODX_DArrayRecord* ODX_DArray;

MRESULT ODX_DArrayCreate(MInt32 elementSize, MMemContext context, ODX_DArray* out);
MRESULT ODX_DArrayDestroy(ODX_DArray array);
MRESULT ODX_DArrayRemoveAll(ODX_DArray array);
MRESULT ODX_DArrayGetBuffer(ODX_DArray array, void** out);
MRESULT ODX_DArrayGetUpperBound(ODX_DArray array, MInt32* out);
MRESULT ODX_DArrayGetCount(ODX_DArray array, MInt32* out);
MRESULT ODX_DArrayIsValidIndex(ODX_DArray array, MInt32 index, MBool* out);
// Out-of-range indexes give 2 (and a null address for GetAt).
MRESULT ODX_DArrayGetAt(ODX_DArray array, MInt32 index, void** out);
MRESULT ODX_DArraySetAt(ODX_DArray array, MInt32 index, const void* element);
MRESULT ODX_DArrayAdd(ODX_DArray array, const void* element, MInt32* outIndex);
MRESULT ODX_DArrayInsertAt(ODX_DArray array, MInt32 index, const void* element);
MRESULT ODX_DArrayMoveElement(ODX_DArray array, MInt32 from, MInt32 to, MBool* outFlag);
MRESULT ODX_DArraySwapElement(ODX_DArray array, MInt32 i, MInt32 j, MBool* outFlag);
MRESULT ODX_DArrayRemoveAt(ODX_DArray array, MInt32 index, MInt32 count);
// The index of the last element whose bytes equal `element`, -1 for none.
MRESULT ODX_DArrayFind(ODX_DArray array, const void* element, MInt32* outIndex);
MRESULT ODX_DArrayGrow(ODX_DArray array, MInt32 n);
MRESULT ODX_DArraySetSize(ODX_DArray array, MInt32 capacity);
MRESULT ODX_DArrayFreeExtra(ODX_DArray array);

// The capacity after one growth step from `capacity`.
MInt32 ODX_DArrayNextCapacity(MInt32 capacity);
