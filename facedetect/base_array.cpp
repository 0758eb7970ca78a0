// Integer square roots of the cascades' contrast normaliser and the square
// table of the integral images. ryfastSqrt keeps about eight significant
// bits (one table look-up and a shift); rySqrt64 is the exact floor root,
// digit by digit, for values that do not fit 31 bits.
#include "facedetect/base_sumpixels.h"
#include "facedetect/haar.h"

namespace {

constexpr MUInt32 isqrt(MUInt32 v) {
  MUInt32 r = 0;
  while ((r + 1) * (r + 1) <= v) r++;
  return r;
}

struct RootTable {
  MUInt8 v[256];
  constexpr RootTable() : v() {
    for (MUInt32 i = 0; i < 256; i++) v[i] = MUInt8(isqrt(256 * i));  // floor(16 sqrt(i))
  }
};

struct SquareTable {
  MInt32 v[256];
  constexpr SquareTable() : v() {
    for (MInt32 i = 0; i < 256; i++) v[i] = i * i;
  }
};

struct RecipTable {
  MInt32 v[256];
  constexpr RecipTable() : v() {
    for (MInt32 i = 1; i < 256; i++) v[i] = (1 << 28) / i;
  }
};

constexpr RootTable kRoots;
constexpr RecipTable kRecips;
constexpr SquareTable kSquares;

}  // namespace

const MUInt8 rySquareRootTable[256] = {
#define R(i) kRoots.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

const MInt32 fpry_ry8x32fSqrTab[256] = {
#define S(i) kSquares.v[i]
#define S8(i) S(i), S(i + 1), S(i + 2), S(i + 3), S(i + 4), S(i + 5), S(i + 6), S(i + 7)
#define S64(i) S8(i), S8(i + 8), S8(i + 16), S8(i + 24), S8(i + 32), S8(i + 40), S8(i + 48), S8(i + 56)
    S64(0), S64(64), S64(128), S64(192)
#undef S64
#undef S8
#undef S
};

const MInt32 fpry_ryRecip28[256] = {
#define Q(i) kRecips.v[i]
#define Q8(i) Q(i), Q(i + 1), Q(i + 2), Q(i + 3), Q(i + 4), Q(i + 5), Q(i + 6), Q(i + 7)
#define Q64(i) Q8(i), Q8(i + 8), Q8(i + 16), Q8(i + 24), Q8(i + 32), Q8(i + 40), Q8(i + 48), Q8(i + 56)
    Q64(0), Q64(64), Q64(128), Q64(192)
#undef Q64
#undef Q8
#undef Q
};

MInt32 ryfastSqrt(MInt32 v) {
  if (v < 0) return -1;
  MInt32 n = 0;
  const MInt32 t = fpry_FastRootParts(v, &n);
  return n >= 4 ? t << (n - 4) : t >> (4 - n);
}

MInt32 rySqrt64(MUInt32 low, MUInt32 high) {
  MUInt32 rem = 0, root = 0;
  for (MInt32 i = 0; i < 32; i++) {
    const MUInt32 word = i < 16 ? high : low;
    const MInt32 shift = 30 - 2 * (i & 15);
    rem = (rem << 2) | ((word >> shift) & 3u);
    root <<= 1;
    if (rem > 2u * root) {
      rem -= 2u * root + 1u;
      root += 1;
    }
  }
  return MInt32(root);
}
