// Writes cascade model tables (the detectors' compiled-in format) from a short
// text description, one directive a line ('#' starts a comment):
//   window W H              window size (default 20 14)
//   size N                  the size word (default: the table's byte size)
//   stage T                 starts a stage with threshold T
//   weak K g0 .. g7 OFFSET SCALE const R        48 equal responses
//   weak K g0 .. g7 OFFSET SCALE step B LO HI   bins below B give LO, others HI
//   weak K g0 .. g7 OFFSET SCALE bins r0 .. r47
//   pass                    a stage that every window passes
//   never                   a stage that no window passes
// Weak classifiers are stored by kind (stable within a kind), as the format
// requires; the kind counts follow from them.
#pragma once

#include <string>
#include <vector>

#include "platform/mtypes.h"

bool ZkWriteHaarTable(const std::string& text, std::vector<MInt32>* words, std::string* error);
// C++ source defining the table as constant words under every given name.
std::string ZkHaarTableSource(const std::vector<MInt32>& words, const std::vector<std::string>& names,
                              const std::string& header);
