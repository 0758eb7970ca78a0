// Hand-made headers for the file-type detection tests and the fuzz seeds:
// well-formed, truncated and lying files of every type detection knows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace detectcases {

using Bytes = std::vector<uint8_t>;

struct Case {
  std::string name;
  Bytes bytes;
  bool thumbnail;     // MdUtilsGetThumbImgInfoEx instead of MdUtilsGetImgInfoEx
  uint32_t result;
  uint32_t type;
  uint32_t width, height, kind, depth;
};

// Every row of the table (image mode and thumbnail mode).
std::vector<Case> allCases();

}  // namespace detectcases
