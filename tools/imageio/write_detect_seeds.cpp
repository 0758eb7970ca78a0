// Writes every row of the detection test table as a file, named after the
// row, into the folder given: the hostile part of the detection fuzz seeds.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/imageio/detect_cases.h"
#include "tools/common/written.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const detectcases::Case& c : detectcases::allCases()) {
    const std::string path = std::string(argv[1]) + "/" + c.name + ".bin";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    if (!zkwrite::closed(out, path)) return 1;
  }
  return 0;
}
