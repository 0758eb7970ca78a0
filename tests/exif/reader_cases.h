// Hand-made inputs for the reader: regular structures and hostile ones
// (lying offsets and counts, unknown types, duplicates, cycles, short
// segments). The same bytes seed the reader's fuzz target.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/exif/exif_fixture.h"

namespace exiftest {

struct ReaderCase {
  std::string name;
  Bytes jpeg;
  int32_t result;
  std::function<void(const ExifTagModel*)> check;  // run when result is 0
};

std::vector<ReaderCase> readerCases();

// The text form of a tag as the reader left it ("" when absent).
std::string tagText(const ExifTagModel* m, uint32_t tag);

}  // namespace exiftest
