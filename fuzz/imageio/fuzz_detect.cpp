// File-type detection over arbitrary bytes: both information functions on a
// memory stream (from a position inside it, which must come back), and the
// bytes taken as a file name for the type by extension.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/mdutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  uint8_t none = 0;
  MStream s = MStreamOpenFromMemoryBlock(bytes.empty() ? &none : bytes.data(), MUInt32(size));
  if (!s) return 0;
  const MInt32 start = MInt32(size / 2);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, start);
  for (int thumbnail = 0; thumbnail < 2; ++thumbnail) {
    MUInt32 type = 0, dims[2] = {0, 0}, kind = 0, depth = 0;
    if (thumbnail)
      MdUtilsGetThumbImgInfoEx(s, &type, dims, &kind, &depth);
    else
      MdUtilsGetImgInfoEx(s, &type, dims, &kind, &depth);
    if (MStreamTell(s) != MUInt32(start)) std::abort();
  }
  MStreamClose(s);
  const std::string name(reinterpret_cast<const char*>(data), size);
  MdUtilsGetFileType(name.c_str());
  return 0;
}
