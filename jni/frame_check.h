// What the front end asks of a frame's bytes before the frame may be
// offered: a JPEG whose segments and scans run from SOI to an EOI marker,
// with a frame header of the burst's size. The decoder fills what a
// truncated file lacks (grey blocks) and reports success, and a picture of
// another size is scaled to the frame's; this walk over the bytes is how the
// front end tells that a frame's decode is whole and of the burst.
#pragma once
#include "platform/mtypes.h"

enum class FrameBytes : MInt32 {
  kWhole = 0,
  kNotJpeg,     // no SOI at the start
  kEndsEarly,   // the data end before the EOI marker
  kDamaged,     // a marker or length where none can be, a scan before its frame header
  kOtherSize,   // a whole JPEG whose frame header gives another size
};

// The walk over bytes[0, length); the frame header's size goes to *width and
// *height when one was met (0 otherwise).
FrameBytes CheckFrameBytes(const MUInt8* bytes, MInt64 length, MInt32 wantWidth, MInt32 wantHeight,
                           MInt32* width, MInt32* height);
// The reason as a log text ("a whole JPEG", "not a JPEG", ...).
const char* FrameBytesText(FrameBytes result);
