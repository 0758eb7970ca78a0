// The end of an output file of the table and data tools: closed, so that its
// last bytes are flushed, and looked at, so that a file not opened (a folder
// that is not there) or a write that failed (a full disk) is a failure, not
// a run reported done with nothing written. The failure is one line on
// stderr naming the file, "PATH: cannot write"; the tools exit 1 on it.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace zkwrite {

inline bool closed(std::ofstream& f, const std::string& path) {
  f.close();
  if (f) return true;
  std::fprintf(stderr, "%s: cannot write\n", path.c_str());
  return false;
}

}  // namespace zkwrite
