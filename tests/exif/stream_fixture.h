// Test helpers for the stream operations: a growable memory stream holding
// given bytes, and a small hand-made JPEG (its segments, a DQT, a frame
// header, a scan stub) whose header the tests arrange.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "exif/exif.h"
#include "tests/exif/exif_fixture.h"

namespace exiftest {

class MemStream {
 public:
  explicit MemStream(const Bytes& b) : s_(MStreamOpenFromMemoryBlock(nullptr, 0)) {
    if (!b.empty()) MStreamWrite(s_, b.data(), int32_t(b.size()));
    MStreamSeek(s_, MSTREAM_SEEK_BEGIN, 0);
  }
  ~MemStream() { MStreamClose(s_); }
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;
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

// DQT, SOF0 of width x height, SOS stub, a few scan bytes, EOI.
inline Bytes imageTail(uint16_t width, uint16_t height) {
  Bytes t = segment(0xDB, Bytes(65, 1));
  t[4] = 0;
  const Bytes sof = segment(0xC0, {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                                   uint8_t(width), 1, 1, 0x11, 0});
  t.insert(t.end(), sof.begin(), sof.end());
  const Bytes sos = segment(0xDA, {1, 1, 0, 0, 63, 0});
  t.insert(t.end(), sos.begin(), sos.end());
  t.insert(t.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
  return t;
}

// SOI, the header segments, then imageTail.
inline Bytes jpegOf(const std::vector<Bytes>& header, uint16_t width = 320, uint16_t height = 240) {
  Bytes j = {0xFF, 0xD8};
  for (const Bytes& s : header) j.insert(j.end(), s.begin(), s.end());
  const Bytes t = imageTail(width, height);
  j.insert(j.end(), t.begin(), t.end());
  return j;
}

// An APP1 EXIF segment of exactly `size` bytes (marker included) whose TIFF
// data hold IFD0 with an EXIF IFD pointer, and PixelX/YDimension of type
// `dimType` in the EXIF IFD; zero bytes fill it up.
inline Bytes exifApp1(size_t size, bool le = true, uint16_t dimType = 3) {
  const Bytes dim = dimType == 3 ? u16s(le, {0}) : u32s(le, {0});
  Bytes tiff = buildTiff(le, {TIfd({TEntry{34665, 4, 1, {}, std::nullopt, 1}}),
                              TIfd({TEntry{40962, dimType, 1, dim, std::nullopt, -1}, TEntry{40963, dimType, 1, dim, std::nullopt, -1}})});
  Bytes payload(6 + tiff.size(), 0);
  std::memcpy(payload.data(), "Exif", 4);
  std::memcpy(payload.data() + 6, tiff.data(), tiff.size());
  if (size > payload.size() + 4) payload.resize(size - 4, 0);
  return segment(0xE1, payload);
}

// An APP2 FPXR segment of the kept-data layout with these data bytes.
inline Bytes fpxrApp2(const Bytes& data) {
  Bytes p(13 + data.size(), 0);
  std::memcpy(p.data(), "FPXR", 4);
  p[6] = 2;
  if (!data.empty()) std::memcpy(p.data() + 13, data.data(), data.size());
  return segment(0xE2, p);
}

inline Bytes cat(const std::vector<Bytes>& parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0] << 8 | p[1]); }

// The segments of a stream's header from SOI on, as {code, offset, size};
// stops at the first DQT, a marker without length or a malformed segment.
struct Seg {
  uint8_t code;
  size_t at, size;
};
inline std::vector<Seg> headerSegments(const Bytes& j) {
  std::vector<Seg> v;
  size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    size_t k = i;
    while (k + 1 < j.size() && j[k + 1] == 0xFF) ++k;  // fill bytes
    if (k + 4 > j.size() || j[k + 1] == 0xDB) break;
    const size_t len = be16(&j[k + 2]);
    if (len < 2 || k + 2 + len > j.size()) break;
    v.push_back({j[k + 1], k, len + 2});
    i = k + 2 + len;
  }
  return v;
}

}  // namespace exiftest
