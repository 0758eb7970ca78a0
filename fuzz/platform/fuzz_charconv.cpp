// Character conversions over arbitrary bytes: UTF-8 to wide and back, and
// the narrowing and widening copies, with buffer sizes taken from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/mstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const MInt32 wideRoom = data[0] % 64;
  const MInt32 byteRoom = data[1] % 192;
  std::vector<char> text(data + 2, data + size);
  std::vector<MWChar> wide(size_t(wideRoom) + 1);
  std::vector<char> bytes(size_t(byteRoom) + 1);

  MMultiByteToWideChar(0, text.data(), MInt32(text.size()), wide.data(), wideRoom);
  text.push_back(0);
  MUTF8ToUnicode(text.data(), wideRoom ? wide.data() : nullptr, wideRoom);
  MUTF8ToUnicode(text.data(), nullptr, 0);
  MCharToWChar(text.data(), wide.data(), wideRoom);

  std::vector<MWChar> units((size - 2) / 2 + 1, 0);
  std::memcpy(units.data(), data + 2, ((size - 2) / 2) * 2);
  MUnicodeToUTF8(units.data(), byteRoom ? bytes.data() : nullptr, byteRoom);
  MWideCharToMultiByte(0, units.data(), MInt32(units.size() - 1), bytes.data(), byteRoom);
  MWCharToChar(units.data(), bytes.data(), byteRoom);
  MWCsLen(units.data());
  return 0;
}
