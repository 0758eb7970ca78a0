// Command line of the table writer:
//   zk_facedetect_tablewriter lut|sparse TEXT [--mirror] (--bin OUT | --cpp OUT --name NAME [--header FILE])
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/common/args.h"
#include "tools/facedetect/tablewriter.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s lut|sparse TEXT [--mirror] (--bin OUT | --cpp OUT --name NAME [--header FILE])\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  std::ifstream in(argv[2]);
  // A text that cannot be read was taken as one of no stages.
  if (!in) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
  std::stringstream text;
  text << in.rdbuf();
  bool mirror = false;
  std::string bin, cpp, name, header;
  zkargs::Options args(argc, argv, 3);
  while (args.next()) {
    std::string v;
    if (args.is("--mirror")) mirror = true;
    else if (args.is("--bin")) args.text(&bin);
    else if (args.is("--cpp")) args.text(&cpp);
    else if (args.is("--name")) args.text(&name);
    else if (args.is("--header")) {
      if (!args.text(&v)) break;
      std::ifstream h(v);
      // A header that cannot be read was written as none.
      if (!h) return std::fprintf(stderr, "cannot read %s\n", v.c_str()), 1;
      header.assign(std::istreambuf_iterator<char>(h), {});
    } else args.unknown();
  }
  if (args.failed()) return 2;
  std::vector<MUInt8> bytes;
  std::string error;
  const bool ok = kind == "lut" ? FdWriteLutTable(text.str(), mirror, &bytes, &error)
                                : FdWriteSparseTable(text.str(), mirror, &bytes, &error);
  if (!ok) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // A file that could not be written (a folder that is not there, a full
  // disk) is a failure, not a table written.
  if (!bin.empty()) {
    std::ofstream b(bin, std::ios::binary);
    b.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    b.close();
    if (!b) return std::fprintf(stderr, "%s: cannot write\n", bin.c_str()), 1;
  }
  if (!cpp.empty()) {
    std::ofstream c(cpp);
    c << FdTableSource(bytes, name, header);
    c.close();
    if (!c) return std::fprintf(stderr, "%s: cannot write\n", cpp.c_str()), 1;
  }
  return 0;
}
