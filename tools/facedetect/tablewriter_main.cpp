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
  if (!bin.empty()) {
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  if (!cpp.empty()) std::ofstream(cpp) << FdTableSource(bytes, name, header);
  return 0;
}
