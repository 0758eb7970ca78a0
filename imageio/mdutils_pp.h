// Post-processor wrapper: a post-processor handle for one conversion, taken
// from the calling thread's handle pool when an equal conversion was made
// before, else made and cached there (or owned by the wrapper alone when all
// twenty slots are held). Destroy a wrapper on the thread that created it.
#pragma once

#include "imageio/codecfactory.h"

enum : MUInt32 {
  ZEKO_GD_PP_RANGE_VALUE = 0x92000010,   // 4 bytes: range bits OR-ed into YUV and grey ids
  ZEKO_GD_PP_RANGE_ENABLE = 0x92000011,  // 4 bytes: non-zero enables the override
};

struct MdPPWrapper {
  MPP_HANDLE** handleSlot;  // the word holding the handle: `handle`, or a pool slot
  MPP_HANDLE* handle;
  MUInt32 ready;
  MUInt32 slot;             // pool slot of the handle (0 for an own handle)
  ZEKO_HANDLE zeko;
  MUInt32 ownHandle;        // 1: not pooled, destroyed with the wrapper
  MUInt32* palette;         // the two-entry palette the wrapper gave a YUV or grey source
};

// 0, 2 (null record or manager), 4 (no memory or pool), or MPPCreate's code
// (1 when it succeeds without a handle). The records are changed in place:
// params word 2 becomes 0 and word 17 255, and a source id with bit 30 set
// gets the wrapper's palette, valid while the wrapper lives. On failure
// *wrapperOut is null.
MUInt32 MdPPWrapperCreateEx(ZEKO_HANDLE zeko, MdPPWrapper** wrapperOut, MPP_FORMAT* destination,
                            MPP_FORMAT* source, MPP_PARAM* params, MPP_HANDLE** handleOut);
// As MdPPWrapperCreateEx on copies of the two formats with the manager's
// range override applied.
MUInt32 MdPPWrapperCreateEx_Plus(ZEKO_HANDLE zeko, MdPPWrapper** wrapperOut,
                                 MPP_FORMAT* destination, MPP_FORMAT* source, MPP_PARAM* params,
                                 MPP_HANDLE** handleOut);
// Reserves a pool slot (its old handle destroyed, key zeroed) for a handle
// the caller makes into it: 0, or 4 when no wrapper, pool or slot is had.
MUInt32 MdPPWrapperCreate(ZEKO_HANDLE zeko, MdPPWrapper** wrapperOut);
MUInt32 MdPPWrapperGetPPAddress(MdPPWrapper* wrapper, MPP_HANDLE*** out);
// Always 0; null is accepted.
MUInt32 MdPPWrapperDestroy(MdPPWrapper* wrapper);
