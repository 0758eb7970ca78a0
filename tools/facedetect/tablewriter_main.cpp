// Command line of the table writer:
//   zk_facedetect_tablewriter lut|sparse TEXT [--mirror] (--bin OUT | --cpp OUT --name NAME [--header FILE])
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/facedetect/tablewriter.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s lut|sparse TEXT [--mirror] (--bin OUT | --cpp OUT --name NAME [--header FILE])\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  std::ifstream in(argv[2]);
  std::stringstream text;
  text << in.rdbuf();
  bool mirror = false;
  std::string bin, cpp, name, header;
  for (int i = 3; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--mirror") mirror = true;
    else if (a == "--bin" && i + 1 < argc) bin = argv[++i];
    else if (a == "--cpp" && i + 1 < argc) cpp = argv[++i];
    else if (a == "--name" && i + 1 < argc) name = argv[++i];
    else if (a == "--header" && i + 1 < argc) {
      std::ifstream h(argv[++i]);
      header.assign(std::istreambuf_iterator<char>(h), {});
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  std::vector<MUInt8> bytes;
  std::string error;
  const bool ok = kind == "lut" ? FdWriteLutTable(text.str(), mirror, &bytes, &error)
                                : FdWriteSparseTable(text.str(), mirror, &bytes, &error);
  if (!ok) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!bin.empty()) {
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  if (!cpp.empty()) std::ofstream(cpp) << FdTableSource(bytes, name, header);
  return 0;
}
