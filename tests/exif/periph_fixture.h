// Test helpers for the trailer and packet tests: an owning memory stream
// over given bytes, and little-endian/big-endian byte builders.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exif/exif_extra.h"

namespace periph {

using Bytes = std::vector<uint8_t>;

// A growable memory stream holding the given bytes, positioned at 0.
class Mem {
 public:
  explicit Mem(const Bytes& b = {}) : s_(MStreamOpenFromMemoryBlock(nullptr, 0)) {
    if (!b.empty()) MStreamWrite(s_, b.data(), int32_t(b.size()));
    MStreamSeek(s_, MSTREAM_SEEK_BEGIN, 0);
  }
  ~Mem() { MStreamClose(s_); }
  Mem(const Mem&) = delete;
  Mem& operator=(const Mem&) = delete;
  MStream get() const { return s_; }
  Bytes bytes() const {
    Bytes b(MStreamGetSize(s_));
    const uint32_t pos = MStreamTell(s_);
    MStreamSeek(s_, MSTREAM_SEEK_BEGIN, 0);
    if (!b.empty()) MStreamRead(s_, b.data(), int32_t(b.size()));
    MStreamSeek(s_, MSTREAM_SEEK_BEGIN, int32_t(pos));
    return b;
  }

 private:
  MStream s_;
};

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0] << 8 | p[1]); }

inline Bytes cat(const std::vector<Bytes>& parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

inline Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A JPEG segment: FF, code, big-endian length, payload.
inline Bytes seg(uint8_t code, const Bytes& payload) {
  Bytes b = {0xFF, code, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

}  // namespace periph
