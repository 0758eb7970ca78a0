// The EXIF reader over arbitrary bytes taken as a JPEG stream; every model
// it returns is also serialised, so the writer sees whatever the reader can
// produce.
#include <cstdint>
#include <vector>

#include "exif/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  MStream s = MStreamOpenFromMemoryBlock(bytes.empty() ? nullptr : bytes.data(), MUInt32(size));
  if (!s) return 0;
  ExifTagModel* m = nullptr;
  if (MeGetExifInfo(s, &m, 1) == ME_OK && m) {
    MUInt8* block = nullptr;
    MInt32 length = 0;
    static const MUInt8 thumb[16] = {0xFF, 0xD8, 0xFF, 0xD9};
    if (MeMakeExifDataWithExternStream(m, thumb, sizeof(thumb), thumb, sizeof(thumb), &block,
                                       &length) == ME_OK)
      MeFreeExifData(block);
    MInt32 n = 0;
    MeGetExifFieldData(m, 34855, nullptr, &n);
    MeFreeExifInfo(m);
  }
  MStreamClose(s);
  return 0;
}
