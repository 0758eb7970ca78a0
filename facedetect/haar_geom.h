// Internal: the geometry of one LUT Haar weak classifier in a turned window,
// shared by the preparation (offset words, packed words) and the 16-bit
// variants. A feature is described by a first corner p1, the unit box
// A x B, a second corner p2 and, for kind 7, the second box's size.
#pragma once

#include "facedetect/haar.h"

struct FdFeatureGeom {
  MInt32 x1, y1, a, b;  // first corner and unit box
  MInt32 x2, y2;        // second corner (kinds 6 to 11)
  MInt32 a2, b2;        // second box (kind 7)
};

// Whether the kind's repeated boxes run along the row (else down the
// column) in orientation o, and the sign that makes the first box in
// reading order carry the feature's positive part (kinds 1, 2 and 5).
constexpr bool fdAlongRow(MInt32 kind, MInt32 o) {
  const bool base = kind == 1 || kind == 3 || kind == 8 || kind == 10;
  return (o == 2 || o == 3) ? !base : base;
}
constexpr MInt32 fdSign(MInt32 kind, MInt32 o) {
  return kind == 1 ? (o == 1 || o == 3 ? 1 : -1)
         : kind == 2 ? (o == 1 || o == 2 ? 1 : -1)
         : kind == 5 ? (o == 1 || o == 4 ? 1 : -1)
                     : 1;
}

// Geometry of a feature at a slot of scale q (Q10) and window side ws,
// turned to orientation o and confined to the window.
FdFeatureGeom fdFeatureGeom(MInt32 kind, const LutHidFeature& f, MInt32 q, MInt32 ws, MInt32 o);
