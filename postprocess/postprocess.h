// Colour-conversion post-processor: converts an image between pixel layouts
// (packed RGB, palette, packed, planar and semi-planar YUV, grey) while
// scaling, transposing, mirroring, cropping and adjusting brightness,
// contrast and saturation. Create an instance for one conversion, run it on
// any number of images or rectangles, destroy it. An instance serves one
// thread at a time; instances on different threads are independent.
#pragma once

#include "platform/mtypes.h"

// Results.
enum : MInt32 {
  MPP_OK = 0,
  MPP_ERR_CODE_STOPPED = 1,  // generated code was stopped (access outside its planes)
  MPP_ERR_INVALID = 2,      // null record, zero or negative size, zero step, bad rectangle
  MPP_ERR_UNSUPPORTED = 3,  // colour id or layout not handled
  MPP_ERR_NOMEM = 4,
  MPP_ERR_CODE_ALLOC = -1,  // code memory could not be allocated
  MPP_ERR_CODE_LOCK = -2,   // code memory could not be locked for writing
};
typedef MInt32 MPP_ERR;

// One side of a conversion. The pad word keeps the record free of
// indeterminate bytes where pointers are 8 bytes wide: callers compare
// records byte for byte to reuse instances.
struct MPP_FORMAT {
  MUInt32 colorID;
  MInt32 width;
  MInt32 height;
#if UINTPTR_MAX > 0xFFFFFFFFu
  MUInt32 pad;
#endif
  const void* palette;  // palette ids only: 4-byte entries
};
static_assert(sizeof(MPP_FORMAT) == 3 * 4 + (sizeof(void*) == 8 ? 4 : 0) + sizeof(void*),
              "MPP_FORMAT must have no implicit padding");

// Conversion parameters, read at creation only.
struct MPP_PARAM {
  MInt32 interpolation;  // 2 bilinear, anything else nearest
  MInt32 orientation;    // bit 0 transpose, bit 1 mirror left-right, bit 2 mirror top-bottom
  MInt32 variant;
  MInt32 blockMode;      // 1 per pixel, 2 and 3 blocks, 4 = 3 + bilinear I420, 256 split
  MInt32 aspect;         // bit 0 fit, bit 1 fill
  MInt32 dither;         // 16-bit RGB destinations (top byte 0x15) only
  MInt32 brightness;     // -128..128
  MInt32 contrast;       // -128..128
  MInt32 saturation;     // -128..128
  MInt32 srcOffsetX, srcOffsetY;
  MInt32 dstOffsetX, dstOffsetY;
  MInt32 srcRect[4];     // {left, top, right, bottom}; all 0 = offset plus size
  MInt32 alpha;          // spare byte of a 32-bit RGB destination, at most 255
};
static_assert(sizeof(MPP_PARAM) == 18 * 4, "MPP_PARAM is eighteen words");

struct MPP_CONVERTER;

// An instance: the caller's block mode (256 marks split mode) and its
// converters (split mode: block modes 1, 2 and 3; otherwise only the first).
struct MPP_HANDLE {
  MUInt32 mode;
  MPP_CONVERTER* converter[3];
};

// The destination record comes first. On failure *handle is null. The
// caller's records are only read.
MPP_ERR MPPCreate(const MPP_FORMAT* dst, const MPP_FORMAT* src, const MPP_PARAM* param,
                  MPP_HANDLE** handle);
// Converts the source into the destination rectangle {left, top, right,
// bottom} (exclusive; null = the whole destination area). Plane 1 is U and
// plane 2 V for every YUV layout; NV12/NV21 pass the addresses of the U and
// V bytes of the interleaved chroma plane.
MPP_ERR MPProcess(MPP_HANDLE* handle, MUInt8* const dstPlanes[3], const MInt32* dstRect,
                  const MInt32 dstPitch[3], const MUInt8* const srcPlanes[3],
                  const MInt32 srcPitch[3]);
// As MPProcess, with destination planes addressing the pixel at point {x, y}.
MPP_ERR MPProcessEx(MPP_HANDLE* handle, MUInt8* const dstPlanes[3], const MInt32* point,
                    const MInt32* dstRect, const MInt32 dstPitch[3],
                    const MUInt8* const srcPlanes[3], const MInt32 srcPitch[3]);
void MPPDestroy(MPP_HANDLE* handle);
// Fills the all-zero rectangle from the other: a destination rectangle gives
// the source rectangle its conversion reads, a source rectangle the
// destination rectangle it covers. 2 when neither is all zero.
MPP_ERR MPPAlign(MPP_HANDLE* handle, MInt32 dstRect[4], MInt32 srcRect[4]);
MInt32 PostProcessGetVersionInfo(MUInt32* major, MUInt32* minor, MUInt32* build, MChar* text,
                                 MUInt32 size);
