// Colour ids: the pair table between the codec components' small OldColorIDs
// and the bitmap's bit-field NewColorIDs, and the functions that describe a
// colour id's geometry (sub-sampling, bits, planes, chroma step). All pure:
// they read only the constant table, and unknown ids pass through unchanged.
#include "imageio/mdutils.h"

// Flag-0 rows serve old-to-new; the search takes the first match in table
// order, so old YUV and 8-bit grey ids come out as their full-range variant,
// both range variants map back to one old id, and 11 to 14 never come back.
const MColorPair g_arrColorPair[MD_COLOR_PAIR_COUNT] = {
    {1, 0x16001777, 0},  {2, 0x16000777, 0},  {3, 0x16000555, 0},  {4, 0x16001555, 0},
    {5, 0x15000454, 0},  {6, 0x15001454, 0},  {7, 0x50001210, 0},  {7, 0x50000210, 1},
    {8, 0x50001010, 0},  {8, 0x50000010, 1},  {9, 0x50001410, 0},  {9, 0x50000410, 1},
    {10, 0x50001610, 0}, {10, 0x50000610, 1}, {11, 0x50001210, 0}, {11, 0x50000210, 1},
    {12, 0x50001010, 0}, {12, 0x50000010, 1}, {13, 0x50001610, 0}, {13, 0x50000610, 1},
    {14, 0x50001410, 0}, {14, 0x50000410, 1}, {15, 0x50001811, 0}, {15, 0x50000811, 1},
    {17, 0x15000333, 0}, {33, 0x15001333, 0}, {19, 0x50001801, 0}, {19, 0x50000801, 1},
    {20, 0x50001810, 0}, {20, 0x50000810, 1}, {21, 0x50001800, 0}, {21, 0x50000800, 1},
    {22, 0x41000000, 0}, {23, 0x42000000, 0}, {24, 0x43000000, 0}, {25, 0x44000000, 0},
    {26, 0x61000000, 0}, {27, 0x62000000, 0}, {28, 0x63000000, 0}, {29, 0x64001000, 0},
    {29, 0x64000000, 1}, {30, 0x65000000, 0}, {32, 0x15000444, 0}, {31, 0x15001444, 0},
    {36, 0x37001777, 0}, {37, 0x37000777, 0}, {36, 0x37005777, 0}, {39, 0x50001a11, 0},
    {39, 0x50000a11, 1}, {40, 0x50001510, 0}, {40, 0x50000510, 1}, {41, 0x50001710, 0},
    {41, 0x50000710, 1}, {42, 0x50001830, 0}, {42, 0x50000830, 1}, {43, 0x50001803, 0},
    {43, 0x50000803, 1},
};

MUInt32 MdUtilsOldColorID2New(MUInt32 id) {
  for (const MColorPair& p : g_arrColorPair)
    if (p.oldId == id && p.flag == 0) return p.newId;
  return id;
}

MUInt32 MdUtilsNewColorID2Old(MUInt32 id) {
  for (const MColorPair& p : g_arrColorPair)
    if (p.newId == id) return p.oldId;
  return id;
}

namespace {

struct Geometry {
  MUInt32 xSub, ySub, bits, planes, chromaStep;
};

bool describe(MUInt32 id, Geometry* g) {
  switch (id >> 28) {
    case 1:
    case 3: {
      const MUInt32 code = (id >> 24) & 0xF;
      if (code < 4 || code > 7) return false;
      *g = {1, 1, 8 * (code - 3), 1, 1};
      return true;
    }
    case 5: {
      // The range bits (12-13) do not change the geometry.
      switch (id & ~0x3000u) {
        case 0x50000000: case 0x50000200: case 0x50000400: case 0x50000600:
          *g = {1, 1, 24, 1, 1}; return true;
        case 0x50000010: case 0x50000110: case 0x50000210: case 0x50000310:
        case 0x50000410: case 0x50000510: case 0x50000610: case 0x50000710:
          *g = {1, 1, 16, 1, 1}; return true;  // a packed pixel pair counts as one unit
        case 0x50000800: case 0x50000a00: *g = {1, 1, 8, 3, 1}; return true;
        case 0x50000801: case 0x50000a01: *g = {1, 2, 8, 3, 1}; return true;
        case 0x50000803: *g = {1, 4, 8, 3, 1}; return true;
        case 0x50000810: case 0x50000a10: *g = {2, 1, 8, 3, 1}; return true;
        case 0x50000811: case 0x50000a11: *g = {2, 2, 8, 3, 1}; return true;
        case 0x50000813: *g = {2, 4, 8, 3, 1}; return true;
        case 0x50000820: *g = {3, 1, 8, 3, 1}; return true;
        case 0x50000830: *g = {4, 1, 8, 3, 1}; return true;
        default: return false;
      }
    }
    case 6: *g = {1, 1, 8, 1, 1}; return true;
    default:
      // Semi-planar 4:2:0, and every class without a description of its own:
      // the chroma step is the bytes per chroma position in a chroma plane.
      *g = {2, 2, 8, 3, 2};
      return true;
  }
}

inline void put(MUInt32* out, MUInt32 v) {
  if (out) *out = v;
}

}  // namespace

MUInt32 MdUtilsFormatColorIDEx(MUInt32 id, MUInt32* xSub, MUInt32* ySub, MUInt32* bits,
                               MUInt32* planes, MUInt32* chromaStep) {
  Geometry g;
  if (!describe(id, &g)) return IMG_ERR_UNSUPPORTED;
  put(xSub, g.xSub);
  put(ySub, g.ySub);
  put(bits, g.bits);
  put(planes, g.planes);
  put(chromaStep, g.chromaStep);
  return IMG_OK;
}

MUInt32 MdUtilsFormatColorID(MUInt32 id, MUInt32* xSub, MUInt32* ySub, MUInt32* bits,
                             MUInt32* planes) {
  return MdUtilsFormatColorIDEx(id, xSub, ySub, bits, planes, nullptr);
}

MUInt32 MdUtilsFormatOldColorID(MUInt32 id, MUInt32* xSub, MUInt32* ySub, MUInt32* bits,
                                MUInt32* planes) {
  put(xSub, 1);
  put(ySub, 1);
  put(bits, 8);
  put(planes, 1);
  switch (id) {
    case 1: case 2: case 3: case 4: put(bits, 24); break;
    case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14:
    case 17: case 30: case 31: case 32: case 33: case 40: case 41: put(bits, 16); break;
    case 34: case 35: case 36: case 37: put(bits, 32); break;
    case 22: case 26: put(bits, 1); break;
    case 23: case 27: put(bits, 2); break;
    case 24: case 28: put(bits, 4); break;
    case 18: case 25: case 29: break;
    case 15: case 39: case 0x70000002: case 0x70000003: case 0x70001002: case 0x70001003:
      put(xSub, 2); put(ySub, 2); put(planes, 3); break;
    case 19: put(ySub, 2); put(planes, 3); break;
    case 20: put(xSub, 2); put(planes, 3); break;
    case 21: put(planes, 3); break;
    case 42: put(xSub, 4); put(planes, 3); break;
    case 43: put(ySub, 4); put(planes, 3); break;
    case 0x50000813: put(xSub, 2); put(ySub, 4); put(planes, 3); break;
    default:
      // Not an old id of its own (16, 38, any NewColorID): its result is not
      // passed on; an id it refuses keeps the defaults.
      MdUtilsFormatColorID(id, xSub, ySub, bits, planes);
      break;
  }
  return MdUtilsOldColorID2New(id);
}

MUInt32 MdUtilsGetColorDepth(MUInt32 id) {
  switch (id) {
    case 1: case 2: case 3: case 4: return 24;
    case 5: case 6: case 17: case 31: case 32: case 33: return 16;
    case 22: case 26: return 1;
    case 23: case 27: return 2;
    case 24: case 28: return 4;
    case 25: case 29: return 8;
    case 30: return 16;
    case 34: case 35: case 36: case 37: return 32;
    default: return 0;
  }
}
