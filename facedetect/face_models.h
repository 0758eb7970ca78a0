// The compiled-in model tables of the face detector: five LUT Haar tables
// (frontal, yaw 60 and its mirror, roll 30 and its mirror) and five sparse
// tables of the same views, 32-bit words used in place, with their sizes.
#pragma once

#include "platform/mtypes.h"

#define FD_MODEL(name) \
  extern const MInt32 name[]; \
  extern const MUInt32 name##_size;
FD_MODEL(ryFaceModelTable)
FD_MODEL(ryFaceModelTableyaw60)
FD_MODEL(ryFaceModelTableyawn60)
FD_MODEL(ryFaceModelTableRoll30)
FD_MODEL(ryFaceModelTableRolln30)
FD_MODEL(ryFaceSparseModelTable)
FD_MODEL(ryFaceSparseModelTableyaw60)
FD_MODEL(ryFaceSparseModelTableyawn60)
FD_MODEL(ryFaceSparseModelTableRoll30)
FD_MODEL(ryFaceSparseModelTableRolln30)
#undef FD_MODEL
