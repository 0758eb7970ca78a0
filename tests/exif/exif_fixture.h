// Test helpers: hand-made TIFF structures wrapped in a JPEG, reading a model
// from bytes, and an exiv2-style text form of a model's values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exif/exif_tags.h"

namespace exiftest {

using Bytes = std::vector<uint8_t>;

struct TEntry {
  uint16_t tag, type;
  uint32_t count;
  Bytes data;                         // value bytes in file order
  std::optional<uint32_t> rawValue;   // value field as given (lying offsets)
  int link = -1;                      // value field = offset of IFD number `link`
};

struct TIfd {
  TIfd(std::vector<TEntry> e = {}, int n = -1) : entries(std::move(e)), next(n) {}
  std::vector<TEntry> entries;
  int next = -1;                      // next-IFD offset = offset of IFD `next`
  std::optional<uint32_t> rawNext;
  std::optional<uint16_t> rawCount;   // entry count as given
};

// Lays IFD 0 at 8, then every IFD followed by its value area.
Bytes buildTiff(bool littleEndian, const std::vector<TIfd>& ifds, const char* order = nullptr);

Bytes u16s(bool le, std::initializer_list<uint32_t> v);
Bytes u32s(bool le, std::initializer_list<uint32_t> v);
Bytes text(const std::string& s, bool terminator = true);

// SOI, APP1 "Exif" with the TIFF bytes, a DQT stub, EOI.
Bytes wrapJpeg(const Bytes& tiff);
// SOI, the given segments as they stand, a DQT stub, EOI.
Bytes jpegWith(const std::vector<Bytes>& segments);
Bytes segment(uint8_t code, const Bytes& payload);

struct ModelFree {
  void operator()(ExifTagModel* m) const { MeFreeExifInfo(m); }
};
using Model = std::unique_ptr<ExifTagModel, ModelFree>;

int32_t readModel(const Bytes& jpeg, Model& out, uint32_t mode = 1);
Model newModel();

// The block the writer makes, owned.
struct Block {
  int32_t result = -99;
  Bytes bytes;
};
Block makeBlock(ExifTagModel* m, const Bytes* thumb = nullptr, const Bytes* fpxr = nullptr);

// A field's value in exiv2's -pv text form; empty when absent.
std::string formatValue(const ExifTagModel* m, const zkexif::TagDesc& d);

uint16_t le16(const uint8_t* p);
uint32_t le32(const uint8_t* p);

}  // namespace exiftest
