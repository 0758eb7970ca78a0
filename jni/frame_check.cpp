// The walk of a frame's JPEG bytes: marker segments are stepped over by
// their lengths (an EXIF thumbnail's own markers inside APP1 are never
// seen), and the entropy-coded data of each scan are searched for the marker
// that ends them (FF 00 is a stuffed byte, FF D0..D7 a restart, FF FF fill).
// Every read is checked against the length, so no input reads past it.
#include "jni/frame_check.h"

#include <string.h>

namespace {

bool isFrameHeader(MUInt8 m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool isStandalone(MUInt8 m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

}  // namespace

FrameBytes CheckFrameBytes(const MUInt8* b, MInt64 n, MInt32 wantWidth, MInt32 wantHeight,
                           MInt32* width, MInt32* height) {
  *width = *height = 0;
  if (!b || n < 2 || b[0] != 0xFF || b[1] != 0xD8) return FrameBytes::kNotJpeg;
  bool frame = false, scan = false;
  MInt64 pos = 2;
  for (;;) {
    if (pos >= n) return FrameBytes::kEndsEarly;
    if (b[pos] != 0xFF) return FrameBytes::kDamaged;
    while (pos < n && b[pos] == 0xFF) ++pos;
    if (pos >= n) return FrameBytes::kEndsEarly;
    const MUInt8 m = b[pos++];
    if (m == 0xD9) {
      if (!scan) return FrameBytes::kDamaged;
      return *width == wantWidth && *height == wantHeight ? FrameBytes::kWhole : FrameBytes::kOtherSize;
    }
    if (m == 0x00 || m == 0xD8) return FrameBytes::kDamaged;
    if (isStandalone(m)) continue;
    if (pos + 2 > n) return FrameBytes::kEndsEarly;
    const MInt64 len = MInt64(b[pos]) << 8 | b[pos + 1];
    if (len < 2) return FrameBytes::kDamaged;
    if (pos + len > n) return FrameBytes::kEndsEarly;
    if (isFrameHeader(m)) {
      if (frame || len < 8) return FrameBytes::kDamaged;
      frame = true;
      *height = MInt32(b[pos + 3]) << 8 | b[pos + 4];
      *width = MInt32(b[pos + 5]) << 8 | b[pos + 6];
    }
    pos += len;
    if (m != 0xDA) continue;
    if (!frame) return FrameBytes::kDamaged;
    scan = true;
    // The scan's data, up to the marker after them.
    for (;;) {
      const void* ff = pos < n ? memchr(b + pos, 0xFF, size_t(n - pos)) : nullptr;
      if (!ff) return FrameBytes::kEndsEarly;
      pos = static_cast<const MUInt8*>(ff) - b;
      if (pos + 1 >= n) return FrameBytes::kEndsEarly;
      const MUInt8 next = b[pos + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        pos += 2;
      } else if (next == 0xFF) {
        ++pos;
      } else {
        break;
      }
    }
  }
}

const char* FrameBytesText(FrameBytes result) {
  switch (result) {
    case FrameBytes::kWhole: return "a whole JPEG";
    case FrameBytes::kNotJpeg: return "not a JPEG";
    case FrameBytes::kEndsEarly: return "a JPEG whose data end early";
    case FrameBytes::kDamaged: return "a damaged JPEG";
    case FrameBytes::kOtherSize: return "a JPEG of another size";
  }
  return "?";
}
