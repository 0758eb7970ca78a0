// The walk of a frame's bytes over arbitrary input: the bytes sit in a block
// of exactly their size, so a read past them is caught; the frame size asked
// for comes from the first four bytes when there are more than four, else it
// is the committed corpus inputs' usual one. The size reported must be the
// one found.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jni/frame_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MInt32 w = 64, h = 48;
  size_t skip = 0;
  if (size > 4 && data[0] == 'S' && data[1] == 'Z') {
    w = data[2] * 8;
    h = data[3] * 8;
    skip = 4;
  }
  std::vector<uint8_t> bytes(data + skip, data + size);
  MInt32 fw = -1, fh = -1;
  const FrameBytes r = CheckFrameBytes(bytes.empty() ? nullptr : bytes.data(), MInt64(bytes.size()), w, h,
                                       &fw, &fh);
  if (r == FrameBytes::kWhole && (fw != w || fh != h)) std::abort();
  if (fw < 0 || fh < 0 || fw > 65535 || fh > 65535) std::abort();
  FrameBytesText(r);
  return 0;
}
