// Command line of the table writer:
//   zk_smileblink_tablewriter DESCRIPTION [--bin OUT] [--cpp OUT --name NAME...
//                             [--header FILE]]
// DESCRIPTION '-' reads standard input.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/common/args.h"
#include "tools/smileblink/tablewriter.h"

// Reads all options, then the description, and writes outputs only once the text has parsed. Bad
// usage exits with 2; an unreadable input, a refused description or a failed write exits with 1.
// With neither --bin nor --cpp the run just checks the description.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " DESCRIPTION [--bin OUT] [--cpp OUT --name NAME... [--header FILE]]\n";
    return 2;
  }
  std::string binOut, cppOut, header;
  std::vector<std::string> names;
  // Options start at index 2 because argv[1] is the description.
  zkargs::Options args(argc, argv, 2);
  while (args.next()) {
    std::string v;
    if (args.is("--bin")) args.text(&binOut);
    else if (args.is("--cpp")) args.text(&cppOut);
    else if (args.is("--name")) {
      // Repeatable: each name becomes another pointer to the same table.
      if (args.text(&v)) names.push_back(v);
    } else if (args.is("--header")) {
      if (!args.text(&v)) break;
      std::ifstream h(v, std::ios::binary);
      // A header that cannot be read was written as none.
      if (!h) {
        std::cerr << "cannot read " << v << "\n";
        return 1;
      }
      header.assign(std::istreambuf_iterator<char>(h), {});
    } else args.unknown();
  }
  if (args.failed()) return 2;
  std::string text;
  if (std::string(argv[1]) == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
      std::cerr << "cannot read " << argv[1] << "\n";
      return 1;
    }
    text.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::vector<MInt32> words;
  std::string error;
  if (!ZkWriteHaarTable(text, &words, &error)) {
    std::cerr << argv[1] << ": " << error << "\n";
    return 1;
  }
  if (!binOut.empty()) {
    std::ofstream b(binOut, std::ios::binary);
    for (MInt32 w : words) {
      // Shifting out the low byte first fixes the file's byte order whatever the host's; -2 is
      // written as FE FF FF FF.
      const unsigned char le[4] = {(unsigned char)(w & 0xFF), (unsigned char)((w >> 8) & 0xFF),
                                   (unsigned char)((w >> 16) & 0xFF), (unsigned char)((w >> 24) & 0xFF)};
      b.write(reinterpret_cast<const char*>(le), 4);
    }
    // Closing flushes the buffer, so the test after it also sees errors that surface only then,
    // such as a full disk.
    b.close();
    if (!b) {
      std::cerr << binOut << ": cannot write\n";
      return 1;
    }
  }
  // A failure here leaves an already written --bin file in place.
  if (!cppOut.empty()) {
    std::ofstream c(cppOut, std::ios::binary);
    c << ZkHaarTableSource(words, names, header);
    c.close();
    if (!c) {
      std::cerr << cppOut << ": cannot write\n";
      return 1;
    }
  }
  return 0;
}
