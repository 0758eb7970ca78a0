// Writes the face detector's model tables (LUT Haar and sparse) from a short
// text description, one directive a line ('#' starts a comment):
//   window W H                 window size (default 20 20)
//   size N                     the size word (default: the table's byte size)
//   stage T                    starts a stage with threshold T
//   LUT:    weak K x y w h x y w h [x y w h] T U FORM     (third rectangle for kind 5)
//   sparse: weak K x y L ... (2K granules) OFFSET SCALE FORM
// FORM: const V | step B LO HI (bins below B give LO) | bins r0 .. r47.
// Weak classifiers are stored in kind order (stable within a kind). With
// `mirror` the table is the left-right mirror of the described one, in the
// mirror format: reflected features; for LUT kinds 1 and 5 the relation kept,
// T' = FdMirrorT(T, U) and the table reversed; no table B (LUT) or no bins
// and tables (sparse).
#pragma once

#include <string>
#include <vector>

#include "platform/mtypes.h"

// The mirror's t of a LUT weak classifier of kind 1 or 5 (whose value changes
// sign under reflection). With 2^p the lowest set bit of U (p <= 20) and
// K = 1 + (47 x 2^21 - 2^p) / U, t' = 16385 - 2^14 K - t makes the two
// rounding shifts of the bin complement each other: when U divides
// 47 x 2^21 - 2^p exactly, the mirror's bin on the reflected window is 47
// less the parent's bin on the window, for every value (for U = 8192,
// t' = -t - 197115903). For other U the division truncates and the bins
// agree within one.
MInt64 FdMirrorT(MInt32 t, MInt32 u);
bool FdWriteLutTable(const std::string& text, bool mirror, std::vector<MUInt8>* bytes, std::string* error);
bool FdWriteSparseTable(const std::string& text, bool mirror, std::vector<MUInt8>* bytes,
                        std::string* error);
// C++ source defining the table as constant 32-bit words, and its byte size.
std::string FdTableSource(const std::vector<MUInt8>& bytes, const std::string& name,
                          const std::string& header);
