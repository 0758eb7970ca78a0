/*
 * Splits each line of a list file into words, takes the first two as side and image name, and
 * collects the names whose side matches exactly; shorter lines are skipped.
 */
#include "tools/facedetect/lists.h"

#include <fstream>
#include <sstream>

namespace zkfd {

bool readFaceFree(const std::string& file, const std::string& side, std::vector<std::string>* out,
                  std::string* error) {
  std::ifstream in(file);
  if (!in) return *error = "cannot read the face-free list " + file, false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string a, b;
    if (s >> a >> b && a == side) out->push_back(b);
  }
  if (out->empty()) return *error = "the face-free list " + file + " names no " + side + " image", false;
  return true;
}

}  // namespace zkfd
