// Character conversions over arbitrary bytes: UTF-8 to wide and back, and
// the narrowing and widening copies, with buffer sizes taken from the input.
// Whatever a UTF-8 conversion accepts must convert back to the same text; a
// failure must leave its buffer terminated. A disagreement aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/mstring.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// UTF-8 text -> wide -> UTF-8 gives the text back.
void utf8RoundTrip(const char* text, MInt32 room) {
  std::vector<MWChar> wide(size_t(room) + 1, 0xEEEE);
  const MInt32 n = MUTF8ToUnicode(text, room ? wide.data() : nullptr, room);
  if (room) check(n >= 0 || MWCsLen(wide.data()) < room, "failed UTF-8 conversion left no terminator");
  if (n < 0) return;
  check(MUTF8ToUnicode(text, nullptr, 0) == n, "counting differs from converting");
  if (!room) return;
  check(MWCsLen(wide.data()) == n, "UTF-8 conversion count differs from its output");
  const size_t len = std::strlen(text);
  std::vector<char> back(len + 1, 'x');
  check(MUnicodeToUTF8(wide.data(), back.data(), MInt32(len + 1)) == MInt32(len), "accepted text does not convert back");
  check(std::memcmp(back.data(), text, len + 1) == 0, "accepted text converts back to other bytes");
}

// Wide units -> UTF-8 -> wide gives the units back.
void wideRoundTrip(const MWChar* units, MInt32 room) {
  std::vector<char> bytes(size_t(room) + 1, 'x');
  const MInt32 n = MUnicodeToUTF8(units, room ? bytes.data() : nullptr, room);
  if (room) check(n >= 0 || std::strlen(bytes.data()) < size_t(room), "failed wide conversion left no terminator");
  if (n < 0 || !room) return;
  const MInt32 len = MWCsLen(units);
  std::vector<MWChar> back(size_t(len) + 1, 0xEEEE);
  check(MUTF8ToUnicode(bytes.data(), back.data(), len + 1) == len, "accepted units do not convert back");
  check(std::memcmp(back.data(), units, (size_t(len) + 1) * sizeof(MWChar)) == 0,
        "accepted units convert back to other units");
}

}  // namespace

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
  utf8RoundTrip(text.data(), wideRoom);

  std::vector<MWChar> units((size - 2) / 2 + 1, 0);
  std::memcpy(units.data(), data + 2, ((size - 2) / 2) * 2);
  MUnicodeToUTF8(units.data(), byteRoom ? bytes.data() : nullptr, byteRoom);
  MWideCharToMultiByte(0, units.data(), MInt32(units.size() - 1), bytes.data(), byteRoom);
  MWCharToChar(units.data(), bytes.data(), byteRoom);
  wideRoundTrip(units.data(), byteRoom);
  MWCsLen(units.data());
  return 0;
}
