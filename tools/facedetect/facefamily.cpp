// The face tables' feature families: feature lists and draws, values and
// bins as the library's evaluations compute them, and the cascade as table
// text for the project's table writer.
#include "tools/facedetect/facefamily.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "facedetect/facedetect.h"
#include "tools/facedetect/tablewriter.h"

namespace zkfd {

namespace {

// Copies the four bytes, so the address needs no int32 alignment.
inline int32_t readInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The central 98 % of the values X = invStd x f spread over the 48 bins (the
// tails fall into the end bins): a = offset + X puts the 1 % point at bin 0,
// scale x a / 2^35 puts the 99 % point at bin 48.
void spread(std::vector<int64_t>& x, int64_t* offset, int64_t* scale) {
  // With no values these stand: offset 1, a span raised to 16384 and a scale of 48 x 2^21 =
  // 100663296.
  int64_t lo = -1, hi = 1;
  const size_t n = x.size();
  if (n > 0) {
    // For 1000 values the cut points are places 10 and 989 of the sorted order; below 100 values
    // they are the smallest and the largest. nth_element reorders x, which the second call can
    // bear because the values stay the same.
    const size_t a = n / 100, b = n - 1 - n / 100;
    std::nth_element(x.begin(), x.begin() + ptrdiff_t(a), x.end());
    lo = x[a];
    std::nth_element(x.begin(), x.begin() + ptrdiff_t(b), x.end());
    hi = x[b];
  }
  const int64_t lim = (int64_t(1) << 30);
  *offset = std::max(-lim, std::min(lim, -lo));
  // The floor of 2^14 keeps the division from a zero or negative span, as when all values are
  // equal. Example: lo = -1000000 and hi = 3000000 give offset 1000000, span 4000000 and scale
  // 1649267441664 / 4000000 = 412316, which puts hi just below 48.
  const int64_t span = std::max<int64_t>(hi + *offset, 1 << 14);
  *scale = std::max<int64_t>(1, std::min<int64_t>((int64_t(48) << 35) / span, (int64_t(1) << 30)));
}

// Uses the library's own fpry_LutBin, so a window gets the same bin in training as in the
// evaluation for the same normaliser and value.
inline uint8_t binOf(int32_t offset, int32_t scale, int32_t invStd, int32_t f) {
  return uint8_t(fpry_LutBin(LutBinParam{offset, scale}, invStd, f));
}

// A feature's mapping from its values f over the windows (each window's
// normaliser at byte `at`); with `mirrorExactOnly` the largest scale at most
// the wanted one whose mirror is exact.
template <class Value>
zkboost::Mapping fitWith(const uint8_t* const* windows, size_t count, size_t at, bool mirrorExactOnly,
                         Value value) {
  std::vector<int64_t> x(count);
  // The product is widened to 64 bits before it is taken, as normaliser times value can pass 32.
  for (size_t i = 0; i < count; i++) x[i] = int64_t(readInt(windows[i] + at)) * value(windows[i]);
  int64_t offset, scale;
  spread(x, &offset, &scale);
  if (mirrorExactOnly) {
    // upper_bound finds the first scale above the wanted one, and the entry before it is the
    // largest that does not exceed it. A wanted scale below the whole list gets the smallest
    // entry, which is then larger than asked. The offset stays as spread set it.
    const auto& s = mirrorExactScales();
    auto it = std::upper_bound(s.begin(), s.end(), int32_t(std::min<int64_t>(scale, s.back())));
    scale = it == s.begin() ? s.front() : *(it - 1);
  }
  zkboost::Mapping m;
  m.v[0] = int32_t(offset);
  m.v[1] = int32_t(scale);
  return m;
}

// Writes one bin byte per window, in the order of the windows. The byte position of the normaliser
// must be the one the mapping was fitted with, since both belong to the record layout of one
// family.
template <class Value>
void binsWith(const zkboost::Mapping& m, const uint8_t* const* windows, size_t count, size_t at, uint8_t* out,
              Value value) {
  for (size_t i = 0; i < count; i++)
    out[i] = binOf(mappingOffset(m), mappingScale(m), readInt(windows[i] + at), value(windows[i]));
}

}  // namespace

// The window's normaliser, 2^28 over the root of 324 Q - S x S, from the 18 x 18 inner pixels; the
// outermost ring does not count. A flat window gives 0, which makes every product of normaliser
// and feature value zero. LutFamily::pack takes that 0 as the sign to refuse the window.
int32_t windowInvStd(const uint8_t* px) {
  int64_t S = 0, Q = 0;
  for (int y = 1; y < kWin - 1; y++)
    for (int x = 1; x < kWin - 1; x++) {
      const int64_t v = px[y * kWin + x];
      S += v;
      Q += v * v;
    }
  const int64_t v = 324 * Q - S * S;
  if (v <= 0) return 0;
  const MInt32 root = v < (int64_t(1) << 31) ? ryfastSqrt(MInt32(v))
                                              : rySqrt64(MUInt32(uint64_t(v)), MUInt32(uint64_t(v) >> 32));
  // The root is kept at 1 or more so that the division is defined.
  return (1 << 28) / (root > 0 ? root : 1);
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The list is sorted, which the binary searches in mirrorExact and fitWith depend on.
const std::vector<int32_t>& mirrorExactScales() {
  // u = 2^p v (v odd) mirrors exactly when v divides 47 x 2^(21 - p) - 1
  // (tablewriter.h); from 2048 up, where t' of every offset stays in 32 bits.
  static const std::vector<int32_t> scales = [] {
    std::vector<int32_t> out;
    for (int p = 0; p <= 20; p++) {
      // For p = 20 this is 47 x 2 - 1 = 93, with the odd divisors 1, 3, 31 and 93. Only 1 and 3
      // stay within 2^24 after the shift, which adds the scales 1048576 and 3145728.
      const int64_t n = (int64_t(47) << (21 - p)) - 1;
      for (int64_t v = 1; v <= n && (v << p) <= (int64_t(1) << 24); v += 2)
        if (n % v == 0 && (v << p) >= 2048) out.push_back(int32_t(v << p));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return scales;
}

bool mirrorExact(int32_t scale) {
  const auto& s = mirrorExactScales();
  return std::binary_search(s.begin(), s.end(), scale);
}

// ---- LUT Haar features ---------------------------------------------------------

std::vector<double> turnAngles(int k) {
  std::vector<double> out;
  // The middles of k equal parts of a quarter turn: k = 3 gives 15, 45 and 75 degrees, and k = 0
  // gives none.
  for (int j = 0; j < k; j++) out.push_back((j + 0.5) * 90.0 / k);
  return out;
}

// The sides of the largest upright rectangle that fits inside a w x h rectangle turned by the
// given angle. The absolute sine and cosine make the direction of the turn irrelevant. A side of
// zero or less returns before any division.
InnerSize innerTurned(double w, double h, double degrees) {
  if (w <= 0 || h <= 0) return {};
  const double a = degrees * M_PI / 180.0;
  const double s = std::fabs(std::sin(a)), c = std::fabs(std::cos(a));
  const bool wide = w >= h;
  const double lng = wide ? w : h, shrt = wide ? h : w;
  // Past this turn the rectangle touches the turned image's two long sides
  // only: a half-square against the short side; otherwise all four sides.
  if (shrt <= 2 * s * c * lng || std::fabs(s - c) < 1e-10) {
    // A 20 x 20 square turned by 45 degrees comes here with x = 10 and gives about 14.14 on each
    // side. The test for nearly equal sine and cosine also keeps the other branch from dividing by
    // a c2 near zero.
    const double x = 0.5 * shrt;
    return wide ? InnerSize{x / s, x / c} : InnerSize{x / c, x / s};
  }
  const double c2 = c * c - s * s;
  // At 0 degrees c2 is 1 and the result is w x h; at 90 degrees c2 is -1 and the sides come out
  // swapped, h x w.
  return {(w * c - h * s) / c2, (h * c - w * s) / c2};
}

// Packs the kind into bits 0 to 3 and the rectangles' twelve values into five bits each from bit 4
// up, which fills the 64 bits. A first rectangle {2, 3, 4, 5} puts 2 at bit 4, 3 at bit 9, 4 at
// bit 14 and 5 at bit 19. Five bits hold up to 31, enough for a window of 20. The order of the
// fields must match decodeLut.
uint64_t encodeLut(const LutFeature& f) {
  uint64_t c = uint64_t(f.kind & 15);
  int k = 0;
  for (const auto& r : f.r)
    for (uint8_t v : r) c |= uint64_t(v & 31) << (4 + 5 * k++);
  return c;
}

// Undoes encodeLut field by field and checks nothing: an arbitrary code can give a kind up to 15
// or coordinates up to 31. LutFamily::holds is the test for that.
LutFeature decodeLut(uint64_t c) {
  LutFeature f;
  f.kind = int(c & 15);
  int k = 0;
  for (auto& r : f.r)
    for (uint8_t& v : r) v = uint8_t((c >> (4 + 5 * k++)) & 31);
  return f;
}

namespace {

// A LUT feature as weighted rectangle sums over a record's integral (21
// entries a row): I(d) - I(b) - I(c) + I(a) per rectangle.
struct LutPlan {
  // How many of the entries below are in use: 3 for kind 5, otherwise 2.
  int n = 0;
  int32_t weight[3];
  // Indexes into the integral of each rectangle's corners: a top left, b top right, c bottom left,
  // d bottom right.
  int a[3], b[3], c[3], d[3];
};

// Subtracts the first rectangle once and adds the others with a weight that makes up for their
// area, so for the shapes of listLut an evenly lit window gives 0. In kind 1 the half counts
// twice, in kind 3 the third counts three times, and in kind 5 two quarters count twice each.
LutPlan planOf(const LutFeature& f) {
  LutPlan p;
  auto add = [&](int32_t k, const uint8_t* r) {
    // A row of the integral is 21 entries, so rectangle {2, 3, 4, 5} has a = 2 + 63 = 65, b = 69,
    // c = 65 + 105 = 170 and d = 174.
    const int o = r[0] + (kWin + 1) * r[1];
    p.weight[p.n] = k;
    p.a[p.n] = o;
    p.b[p.n] = o + r[2];
    p.c[p.n] = o + (kWin + 1) * r[3];
    p.d[p.n] = o + (kWin + 1) * r[3] + r[2];
    p.n++;
  };
  switch (f.kind) {
    case 1: case 2: add(2, f.r[1]); add(-1, f.r[0]); break;
    case 3: case 4: case 8: case 9: add(3, f.r[1]); add(-1, f.r[0]); break;
    case 5: add(2, f.r[1]); add(2, f.r[2]); add(-1, f.r[0]); break;
    case 6: case 7: add(1, f.r[1]); add(-1, f.r[0]); break;
    default: add(4, f.r[1]); add(-1, f.r[0]); break;  // 10, 11
  }
  return p;
}

// Reads the record in place as int32 entries, so w must be aligned for them and start with the
// integral that LutFamily::pack writes.
inline int32_t lutValue(const LutPlan& p, const uint8_t* w) {
  const auto* I = reinterpret_cast<const int32_t*>(w);
  int32_t v = 0;
  for (int k = 0; k < p.n; k++) v += p.weight[k] * (I[p.d[k]] - I[p.b[k]] - I[p.c[k]] + I[p.a[k]]);
  return v;
}

// Takes plain ints so that a negative position, such as x - h in listLut, is caught here before
// lut() narrows it to a byte.
bool inside(int x, int y, int w, int h) { return x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= kWin && y + h <= kWin; }

// Narrows each value to a byte without a check, so the callers test their rectangles with inside()
// first. The first rectangle given is the one planOf subtracts.
LutFeature lut(int kind, std::initializer_list<std::array<int, 4>> rects) {
  LutFeature f;
  f.kind = kind;
  int i = 0;
  for (const auto& r : rects) {
    for (int k = 0; k < 4; k++) f.r[i][k] = uint8_t(r[size_t(k)]);
    i++;
  }
  return f;
}

// Lists every placement of kinds 1 to 5 and 7 to 11 inside the window; kind 6 is left to
// randomKind6. Here w and h are the sides of one part, not of the whole: kind 1 is 2w wide, which
// allows 100 choices across and 210 down, 21000 in all. LutFamily::pool picks by index into this
// list, so a change of the loops' order changes what a seed draws.
std::vector<uint64_t> listLut() {
  std::vector<uint64_t> out;
  auto put = [&](const LutFeature& f) { out.push_back(encodeLut(f)); };
  for (int w = 1; w <= kWin; w++)
    for (int h = 1; h <= kWin; h++)
      for (int y = 0; y < kWin; y++)
        for (int x = 0; x < kWin; x++) {
          if (inside(x, y, 2 * w, h)) put(lut(1, {{x, y, 2 * w, h}, {x, y, w, h}}));
          if (inside(x, y, w, 2 * h)) put(lut(2, {{x, y, w, 2 * h}, {x, y, w, h}}));
          if (inside(x, y, 3 * w, h)) {
            put(lut(3, {{x, y, 3 * w, h}, {x + w, y, w, h}}));
            // The same outer rectangle as kind 3, but the weighted third is at an end, so each
            // place gives two features.
            put(lut(8, {{x, y, 3 * w, h}, {x, y, w, h}}));
            put(lut(8, {{x, y, 3 * w, h}, {x + 2 * w, y, w, h}}));
          }
          if (inside(x, y, w, 3 * h)) {
            put(lut(4, {{x, y, w, 3 * h}, {x, y + h, w, h}}));
            put(lut(9, {{x, y, w, 3 * h}, {x, y, w, h}}));
            put(lut(9, {{x, y, w, 3 * h}, {x, y + 2 * h, w, h}}));
          }
          if (inside(x, y, 2 * w, 2 * h))
            put(lut(5, {{x, y, 2 * w, 2 * h}, {x, y, w, h}, {x + w, y + h, w, h}}));
          // The second rectangle has the sides swapped, h wide and w high, and so the same area,
          // which suits the weights of 1 and -1. It touches the lower-right corner here and the
          // lower-left corner on the next line.
          if (inside(x, y, w, h) && inside(x + w, y + h, h, w)) put(lut(7, {{x, y, w, h}, {x + w, y + h, h, w}}));
          if (inside(x, y, w, h) && inside(x - h, y + h, h, w)) put(lut(7, {{x, y, w, h}, {x - h, y + h, h, w}}));
          if (inside(x, y, 4 * w, h)) {
            put(lut(10, {{x, y, 4 * w, h}, {x, y, w, h}}));
            put(lut(10, {{x, y, 4 * w, h}, {x + 3 * w, y, w, h}}));
          }
          if (inside(x, y, w, 4 * h)) {
            put(lut(11, {{x, y, w, 4 * h}, {x, y, w, h}}));
            put(lut(11, {{x, y, w, 4 * h}, {x, y + 3 * h, w, h}}));
          }
        }
  return out;
}

// A kind-6 feature: two rectangles of one size, B in A's row, in A's column,
// half A's height lower, or touching A's lower-right or lower-left corner
// (the placements the preparation scales).
uint64_t randomKind6(zkboost::Rng& rng) {
  // Draws until a pair fits. Sides run from 1 to 10 and the first rectangle always lies inside, so
  // only the second needs the test.
  for (;;) {
    const int w = 1 + int(rng.below(kWin / 2)), h = 1 + int(rng.below(kWin / 2));
    const int x0 = int(rng.below(uint64_t(kWin - w + 1))), y0 = int(rng.below(uint64_t(kWin - h + 1)));
    int x1 = x0, y1 = y0;
    switch (rng.below(5)) {
      case 0: x1 = int(rng.below(uint64_t(kWin - w + 1))); break;
      case 1: y1 = int(rng.below(uint64_t(kWin - h + 1))); break;
      // With h = 1 the shift is 0, and the second rectangle then lies in the first one's row.
      case 2: x1 = int(rng.below(uint64_t(kWin - w + 1))); y1 = y0 + (h >> 1); break;
      case 3: x1 = x0 + w; y1 = y0 + h; break;
      default: x1 = x0 - w; y1 = y0 + h; break;
    }
    // Two rectangles in the same place would cancel in every window, so that draw is dropped along
    // with those that leave the window.
    if (!inside(x1, y1, w, h) || (x1 == x0 && y1 == y0)) continue;
    return encodeLut(lut(6, {{x0, y0, w, h}, {x1, y1, w, h}}));
  }
}

}  // namespace

LutFamily::LutFamily() : structured_(listLut()) {}

// One eighth of the pool is random kind 6 and the rest comes from the list: a size of 1000 gives
// 875 listed and 125 random. Size 0 asks for the whole list plus an eighth of its length. Where
// the list is shorter than its share, kind 6 fills the remainder.
std::vector<uint64_t> LutFamily::pool(uint64_t seed, size_t size) const {
  zkboost::Rng rng(seed);
  std::vector<uint64_t> out;
  const size_t all = structured_.size();
  const size_t k = size == 0 ? all : std::min(all, size - size / 8);
  if (k == all) {
    out = structured_;
  } else {
    std::vector<uint32_t> idx(all);
    for (size_t i = 0; i < all; i++) idx[i] = uint32_t(i);
    // A partial shuffle: place i takes a random index from those not yet used, so the first k are
    // distinct and the rest need no shuffling. The random kind 6 features below are drawn
    // independently and can repeat.
    for (size_t i = 0; i < k; i++) std::swap(idx[i], idx[i + rng.below(all - i)]);
    for (size_t i = 0; i < k; i++) out.push_back(structured_[idx[i]]);
  }
  const size_t free = size == 0 ? all / 8 : size - k;
  for (size_t i = 0; i < free; i++) out.push_back(randomKind6(rng));
  return out;
}

// Turns a window's pixels into a record: the 21 x 21 integral and then the normaliser. A flat
// window is refused with false and leaves the record all zero.
bool LutFamily::pack(const uint8_t* px, uint8_t* out) const {
  std::memset(out, 0, kBytes);
  const int32_t inv = windowInvStd(px);
  if (inv == 0) return false;
  auto* I = reinterpret_cast<int32_t*>(out);
  // Row 0 and column 0 stay zero from the memset; rectangles at the window's upper and left edges
  // read them.
  for (int y = 1; y <= kWin; y++) {
    int32_t row = 0;
    for (int x = 1; x <= kWin; x++) {
      row += px[(y - 1) * kWin + x - 1];
      I[y * (kWin + 1) + x] = I[(y - 1) * (kWin + 1) + x] + row;
    }
  }
  // Placed at kIntegral, where fit and bins read it for each window.
  std::memcpy(out + kIntegral, &inv, 4);
  return true;
}

bool LutFamily::holds(uint64_t feature) const {
  const LutFeature f = decodeLut(feature);
  auto in = [](const uint8_t* r) { return inside(r[0], r[1], r[2], r[3]); };
  // Every kind reads its first two rectangles, kind 5 its third too.
  return f.kind >= 1 && f.kind <= 11 && in(f.r[0]) && in(f.r[1]) && (f.kind != 5 || in(f.r[2]));
}

int32_t LutFamily::value(uint64_t feature, const uint8_t* window) const {
  return lutValue(planOf(decodeLut(feature)), window);
}

zkboost::Mapping LutFamily::fit(uint64_t feature, const uint8_t* const* windows, size_t count) const {
  const LutFeature f = decodeLut(feature);
  const LutPlan p = planOf(f);
  // Kinds 1 and 5 may only take a scale that mirrors exactly, because lutText refuses them with
  // any other.
  return fitWith(windows, count, kIntegral, f.kind == 1 || f.kind == 5,
                 [&](const uint8_t* w) { return lutValue(p, w); });
}

void LutFamily::bins(uint64_t feature, const zkboost::Mapping& m, const uint8_t* const* windows, size_t count,
                     uint8_t* out) const {
  // The plan is made once, outside the loop over the windows, so each window costs only the
  // rectangle sums.
  const LutPlan p = planOf(decodeLut(feature));
  binsWith(m, windows, count, kIntegral, out, [&](const uint8_t* w) { return lutValue(p, w); });
}

// ---- sparse granule features ----------------------------------------------------

SparseFeature decodeSparse(uint64_t code) {
  // The code is a seed, not packed fields: the feature is whatever these draws give. The order and
  // number of draws and the table of levels are therefore part of the format, and changing them
  // turns stored codes into other features.
  zkboost::Rng rng(code);
  SparseFeature f;
  // Kinds 1 to 4 have 2 to 8 granules; the first half is added and the second half subtracted.
  f.kind = 1 + int(rng.below(4));
  const int n = 2 * f.kind;
  auto place = [&](Granule* g, int level) {
    const int d = 1 << level;
    g->level = level;
    // Positions run from 0 to 20 - d, so the block stays inside: at level 3, d = 8 and the last
    // place is 12.
    g->x = int(rng.below(uint64_t(kWin - d + 1)));
    g->y = int(rng.below(uint64_t(kWin - d + 1)));
  };
  // One draw in eight gives level 0, two give level 1, three level 2 and two level 3.
  static const int kLevelDraw[8] = {0, 1, 1, 2, 2, 2, 3, 3};
  if (rng.below(2)) {
    // Scattered: every granule at its own level and place.
    for (int i = 0; i < n; i++) place(&f.g[i], kLevelDraw[rng.below(8)]);
  } else {
    // Local: one level; each subtracted granule beside an added one, so
    // that the feature is an edge or line of blocks.
    const int level = kLevelDraw[rng.below(8)], d = 1 << level;
    for (int i = 0; i < f.kind; i++) {
      // A granule with no neighbour inside the window (an 8 x 8 block near
      // the middle) is placed again.
      for (bool done = false; !done;) {
        place(&f.g[i], level);
        static const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
        const int k0 = int(rng.below(4));
        // Tries the four sides in turn from a random first one and keeps the first that fits. At
        // level 3 a block at (6, 6) has none, as 14 + 8 passes 20 and 6 - 8 is below 0; at x = 4
        // the right neighbour just fits.
        for (int j = 0; j < 4 && !done; j++) {
          Granule g = f.g[i];
          g.x += dx[(k0 + j) & 3] * d;
          g.y += dy[(k0 + j) & 3] * d;
          if (g.x >= 0 && g.y >= 0 && g.x + d <= kWin && g.y + d <= kWin) {
            // Stored at kind + i, the place that sparseValue subtracts from granule i.
            f.g[f.kind + i] = g;
            done = true;
          }
        }
      }
    }
  }
  return f;
}

namespace {

// Byte indexes into a record of SparseFamily::pack, the added granules first and then as many
// subtracted ones.
struct SparsePlan {
  int kind = 0;
  int at[8];
};

SparsePlan planOf(const SparseFeature& f) {
  SparsePlan p;
  p.kind = f.kind;
  // Each level takes 400 bytes of the record, so level 2 at x = 3, y = 5 is byte 800 + 100 + 3 =
  // 903.
  for (int i = 0; i < 2 * f.kind; i++)
    p.at[i] = f.g[i].level * kWin * kWin + f.g[i].y * kWin + f.g[i].x;
  return p;
}

inline int32_t sparseValue(const SparsePlan& p, const uint8_t* w) {
  int32_t v = 0;
  for (int i = 0; i < p.kind; i++) v += int32_t(w[p.at[i]]) - int32_t(w[p.at[p.kind + i]]);
  return v;
}

}  // namespace

// Any 64-bit number is a usable code, since decodeSparse makes a feature inside the window from
// each. The pool is thus just the generator's next numbers, 4096 of them when size is 0.
std::vector<uint64_t> SparseFamily::pool(uint64_t seed, size_t size) const {
  zkboost::Rng rng(seed);
  std::vector<uint64_t> out(size == 0 ? 4096 : size);
  for (uint64_t& c : out) c = rng.next();
  return out;
}

// Unlike LutFamily::pack this takes flat windows too: it returns true and stores a normaliser of
// 0.
bool SparseFamily::pack(const uint8_t* px, uint8_t* out) const {
  std::memset(out, 0, kBytes);
  // Level L at (x, y): the mean, rounded down, of the 2^L x 2^L block whose
  // top-left pixel is (x, y), for the blocks inside the window; the block
  // sums from the window's integral (the trainer packs every scanned
  // window, so a sum of four entries in place of 64 pixels matters).
  int I[kWin + 1][kWin + 1] = {};
  for (int y = 0; y < kWin; y++)
    for (int x = 0, row = 0; x < kWin; x++) {
      row += px[y * kWin + x];
      I[y + 1][x + 1] = I[y][x + 1] + row;
    }
  for (int level = 0; level < 4; level++) {
    const int d = 1 << level;
    // Places where a block would cross the right or lower edge keep the zero of the memset;
    // decodeSparse never puts a granule there.
    for (int y = 0; y + d <= kWin; y++)
      for (int x = 0; x + d <= kWin; x++) {
        // The shift divides by the 4^level pixels of the block: at level 2 a sum of 1000 over 16
        // pixels gives 62.
        const int s = I[y + d][x + d] - I[y][x + d] - I[y + d][x] + I[y][x];
        out[level * kWin * kWin + y * kWin + x] = uint8_t(s >> (2 * level));
      }
  }
  const int32_t inv = windowInvStd(px);
  std::memcpy(out + kLevels, &inv, 4);
  return true;
}

int32_t SparseFamily::value(uint64_t feature, const uint8_t* window) const {
  return sparseValue(planOf(decodeSparse(feature)), window);
}

zkboost::Mapping SparseFamily::fit(uint64_t feature, const uint8_t* const* windows, size_t count) const {
  const SparsePlan p = planOf(decodeSparse(feature));
  // Needs no mirror-exact scale, so the fitted one is used as it is.
  return fitWith(windows, count, kLevels, false, [&](const uint8_t* w) { return sparseValue(p, w); });
}

void SparseFamily::bins(uint64_t feature, const zkboost::Mapping& m, const uint8_t* const* windows, size_t count,
                        uint8_t* out) const {
  const SparsePlan p = planOf(decodeSparse(feature));
  binsWith(m, windows, count, kLevels, out, [&](const uint8_t* w) { return sparseValue(p, w); });
}

// ---- tables -------------------------------------------------------------------------

namespace {

// Writes the look-up entries of one weak classifier. The bounds are symmetric, so -32768 is
// refused although 16 bits could hold it. On a refusal part of the line is already in the stream,
// which does no harm as the callers then drop the stream.
bool binsText(const zkboost::Weak& w, std::ostringstream& o, std::string* error) {
  o << " bins";
  for (int32_t r : w.response) {
    if (r < -32767 || r > 32767) return *error = "a look-up entry leaves 16 bits", false;
    o << " " << r;
  }
  o << "\n";
  return true;
}

bool stageText(const zkboost::Stage& s, std::ostringstream& o, std::string* error) {
  if (s.threshold < std::numeric_limits<int32_t>::min() || s.threshold > std::numeric_limits<int32_t>::max())
    return *error = "a stage threshold leaves 32 bits", false;
  o << "stage " << s.threshold << "\n";
  return true;
}

}  // namespace

// Builds the whole text in a local stream and hands it over only at the end, so after a refusal
// *text is unchanged and *error holds the reason. The order of stages and weak classifiers is that
// of the cascade.
bool lutText(const zkboost::Cascade& cascade, std::string* text, std::string* error) {
  std::ostringstream o;
  o << "window 20 20\n";
  for (const zkboost::Stage& s : cascade.stages) {
    if (!stageText(s, o, error)) return false;
    for (const zkboost::Weak& w : s.weak) {
      const LutFeature f = decodeLut(w.feature);
      // The table text carries 8192 minus the offset: an offset of 1000000 is written as -991808.
      // The difference is taken in 64 bits so that the range test sees its true value.
      const int64_t t = 8192 - int64_t(mappingOffset(w.mapping));
      const int32_t u = mappingScale(w.mapping);
      if (t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max())
        return *error = "a bin offset leaves 32 bits", false;
      // Two conditions must hold for a mirror of these kinds: the scale is one of the exact ones,
      // and the mirrored offset still fits in 32 bits.
      if (f.kind == 1 || f.kind == 5) {
        const int64_t tm = FdMirrorT(int32_t(t), u);
        if (!mirrorExact(u) || tm < std::numeric_limits<int32_t>::min() || tm > std::numeric_limits<int32_t>::max())
          return *error = "a kind 1 or 5 weak classifier does not mirror exactly", false;
      }
      o << "weak " << f.kind;
      // Only kind 5 has a third rectangle to write.
      for (int r = 0; r < (f.kind == 5 ? 3 : 2); r++)
        for (uint8_t v : f.r[r]) o << " " << int(v);
      o << " " << t << " " << u;
      if (!binsText(w, o, error)) return false;
    }
  }
  *text = o.str();
  return true;
}

bool sparseText(const zkboost::Cascade& cascade, std::string* text, std::string* error) {
  std::ostringstream o;
  o << "window 20 20\n";
  for (const zkboost::Stage& s : cascade.stages) {
    if (!stageText(s, o, error)) return false;
    for (const zkboost::Weak& w : s.weak) {
      const SparseFeature f = decodeSparse(w.feature);
      o << "weak " << f.kind;
      for (int i = 0; i < 2 * f.kind; i++) o << " " << f.g[i].x << " " << f.g[i].y << " " << f.g[i].level;
      // The offset is written as fitted here, without the 8192 that lutText brings in.
      o << " " << mappingOffset(w.mapping) << " " << mappingScale(w.mapping);
      if (!binsText(w, o, error)) return false;
    }
  }
  *text = o.str();
  return true;
}

// ---- the library's own evaluation ---------------------------------------------

namespace {

// Copies the bytes into int32 storage for its alignment, padding the last word with zeros: 5 bytes
// give 2 words. Empty input gives an empty vector.
std::vector<int32_t> wordsOf(const std::vector<uint8_t>& b) {
  std::vector<int32_t> w((b.size() + 3) / 4, 0);
  if (!b.empty()) std::memcpy(w.data(), b.data(), b.size());
  return w;
}

}  // namespace

// Checks the table, loads it over its parent if there is one, and binds images of a single window
// to it. Any failure returns early, and ok_ is set only after the last step, so stageSums and
// verdict refuse to run on a half-built object. The arena and cascades are stored as soon as they
// exist, so that the destructor can release what was made.
LibraryCascade::LibraryCascade(bool sparse, const std::vector<uint8_t>& table, const std::vector<uint8_t>* parent)
    : sparse_(sparse), table_(wordsOf(table)) {
  if (parent) parentTable_ = wordsOf(*parent);
  // The checker gets the true byte sizes, not those rounded up to whole words.
  const MUInt32 tb = MUInt32(table.size()), pb = parent ? MUInt32(parent->size()) : 0;
  const int32_t* pt = parent ? parentTable_.data() : nullptr;
  const bool sound = sparse ? fpry_CheckLUTHidSparseTable(table_.data(), tb, pt, pb)
                            : fpry_CheckLUTHidTable(table_.data(), tb, pt, pb);
  if (!sound) return;
  auto* arena = fpry_ryCreateMemManager(1 << 20, 0);
  arena_ = arena;
  if (!arena) return;
  if (sparse) {
    LutHidSparseCascade* p = parent ? fpry_LoadLUTHidSparseCascade(0, nullptr, pt, 5) : nullptr;
    LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, p, table_.data(), 5);
    parent_ = p;
    cascade_ = c;
    if (!c || (parent && !p)) return;
    auto* block = static_cast<MUInt8*>(fpry_ryAllocMem(4 * kWin * kWin, arena));
    ImageHeader* pyr[4];
    for (MInt32 l = 0; l < 4; l++)
      pyr[l] = fpry_ryCreateImageHeader(kWin, kWin, FD_DEPTH_8U, 1, block + l * kWin * kWin, arena);
    ImageHeader* s16 = fpry_ryCreateImage(FD_INTEGRAL_ROW, kWin + 3, FD_DEPTH_16S, 1, arena);
    ImageHeader* sq = fpry_ryCreateImage(FD_INTEGRAL_ROW, kWin + 3, FD_DEPTH_32S, 1, arena);
    if (!block || !s16 || !sq) return;
    // Slots 0 to 3 are the pyramid levels, 4 the 16-bit integral and 5 the squares; sparseImages
    // relies on this order. The LUT branch uses slots 0 to 2 for source, sum and squares instead.
    for (int l = 0; l < 4; l++) images_[l] = pyr[l];
    images_[4] = s16;
    images_[5] = sq;
    ryInitialSparseCascade_32shift(c, nullptr, sq, s16, pyr);
    rySetImagesForSparseClassifierCascade(c, 1.0);
  } else {
    LutHidCascade* p = parent ? fpry_LoadLUTHidCascade(0, nullptr, pt, 5) : nullptr;
    LutHidCascade* c = fpry_LoadLUTHidCascade(0, p, table_.data(), 5);
    parent_ = p;
    cascade_ = c;
    if (!c || (parent && !p)) return;
    ImageHeader* src = fpry_ryCreateImage(kWin, kWin, FD_DEPTH_8U, 1, arena);
    ImageHeader* sum = fpry_ryCreateImage(kWin + 1, kWin + 1, FD_DEPTH_32S, 1, arena);
    ImageHeader* sq = fpry_ryCreateImage(kWin + 1, kWin + 1, FD_DEPTH_32S, 1, arena);
    if (!src || !sum || !sq) return;
    images_[0] = src;
    images_[1] = sum;
    images_[2] = sq;
    fpry_ryInitialCascade(c, sum, sq, nullptr);
    rySetImagesForHaarClassifierCascade(c, 0, 1.0);
  }
  ok_ = true;
}

// The members are untyped pointers, so sparse_ decides which type they are cast back to and must
// match what the constructor loaded. The cascade goes before its parent and the arena last.
LibraryCascade::~LibraryCascade() {
  if (sparse_) {
    auto* c = static_cast<LutHidSparseCascade*>(cascade_);
    auto* p = static_cast<LutHidSparseCascade*>(parent_);
    ReleaseSparseCascade(&c, 0, 0, nullptr);
    ReleaseSparseCascade(&p, 0, 0, nullptr);
  } else {
    auto* c = static_cast<LutHidCascade*>(cascade_);
    auto* p = static_cast<LutHidCascade*>(parent_);
    ReleaseCascade(&c, 0, 0, nullptr);
    ReleaseCascade(&p, 0, 0, nullptr);
  }
  auto* arena = static_cast<MemManager*>(arena_);
  if (arena) fpry_ryDestroyMemManager(&arena);
}

namespace {

// The sparse images of a window: its pixels as pyramid level 0, the other
// levels and the two integrals, by the library's routines.
void sparseImages(void* const* images, const uint8_t* px) {
  auto* const* pyr = reinterpret_cast<ImageHeader* const*>(images);
  auto* s16 = static_cast<ImageHeader*>(images[4]);
  auto* sq = static_cast<ImageHeader*>(images[5]);
  // One copy of 400 bytes is enough because level 0 was created over the block with a pitch of 20.
  std::memcpy(pyr[0]->imageData, px, kWin * kWin);
  iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(pyr[0]->imageData, kWin, reinterpret_cast<MUInt16*>(s16->imageData),
                                                s16->widthStep, reinterpret_cast<MInt32*>(sq->imageData),
                                                sq->widthStep, kWin, kWin);
  // Must follow the integral call above, since these levels are computed from s16.
  for (MInt32 k = 1; k <= 3; k++) fpry_ComputeimgpyramidbasedonIntegral(pyr[k], s16, kWin, kWin, k, 0, 0);
}

}  // namespace

// The sum of every stage, without stopping at the first rejection; empty when the constructor
// failed. The window is written into the object's own images, so two threads must not use one
// object at the same time.
std::vector<int32_t> LibraryCascade::stageSums(const uint8_t* px) {
  std::vector<int32_t> out;
  if (!ok_) return out;
  if (sparse_) {
    sparseImages(images_, px);
    auto* c = static_cast<LutHidSparseCascade*>(cascade_);
    ScanWindow w{0, 0};
    fpry_ComputeSparseInvVar_32shift(c, 4, &w, 1);
    // Offsets count from level 0 and reach the other levels too, as all four share one block.
    const MUInt8* base = c->pyramid[0]->imageData;
    for (MInt32 s = 0; s < c->stageCount; s++) {
      const LutHidSparseStage* st = &c->stages[s];
      FdGranuleWalk walk = fpry_GranuleWalk(st, 0);
      // Summed unsigned, so that an overflow wraps instead of being undefined, and turned back to
      // signed when stored.
      MUInt32 sum = 0;
      MInt32 j = 0;
      for (MInt32 k = 1; k <= 4; k++)
        for (MInt32 q = 0; q < st->kindCount[k - 1]; q++, j++) {
          const MInt32* off = walk.next(k);
          MInt32 f = 0;
          for (MInt32 g = 0; g < k; g++) f += MInt32(base[off[g]]) - MInt32(base[off[k + g]]);
          sum += MUInt32(MInt32(st->luts[48 * j + fpry_LutBin(st->bins[j], w.invStd, f)]));
        }
      out.push_back(MInt32(sum));
    }
  } else {
    auto* src = static_cast<ImageHeader*>(images_[0]);
    for (int y = 0; y < kWin; y++) std::memcpy(src->imageData + y * src->widthStep, px + kWin * y, kWin);
    fpry_ryIntegral_smallrect(src, static_cast<ImageHeader*>(images_[1]), static_cast<ImageHeader*>(images_[2]));
    auto* c = static_cast<LutHidCascade*>(cascade_);
    // This path takes the normaliser from windowInvStd, the same one LutFamily::pack stores, so
    // the sums can be compared with the trainer's.
    const int32_t invStd = windowInvStd(px);
    const auto* corner = reinterpret_cast<const MInt32*>(c->sumMat.data);
    for (MInt32 s = 0; s < c->stageCount; s++)
      out.push_back(ryComputeStageSum(&c->stages[s], c->stages[s].offsets[0][4], invStd, corner));
  }
  return out;
}

// Runs the library's classifier with its early exit and gives -1 for an accepted window, otherwise
// the index of the rejecting stage. A failed object also gives 0, the same as a rejection by stage
// 0, and leaves *confidence untouched.
int LibraryCascade::verdict(const uint8_t* px, int32_t* confidence) {
  if (!ok_) return 0;
  MInt32 conf = 0, r;
  if (sparse_) {
    sparseImages(images_, px);
    auto* c = static_cast<LutHidSparseCascade*>(cascade_);
    ScanWindow w{0, 0};
    fpry_ComputeSparseInvVar_32shift(c, 4, &w, 1);
    r = runSparseClassifier_32shift(c, &w, 1, &conf, 0);
  } else {
    auto* src = static_cast<ImageHeader*>(images_[0]);
    for (int y = 0; y < kWin; y++) std::memcpy(src->imageData + y * src->widthStep, px + kWin * y, kWin);
    fpry_ryIntegral_smallrect(src, static_cast<ImageHeader*>(images_[1]), static_cast<ImageHeader*>(images_[2]));
    r = ryRunLUTHaarClassifierCascade(static_cast<LutHidCascade*>(cascade_), 0, 0, 1, 4, &conf);
  }
  if (confidence) *confidence = conf;
  // The run reports minus the stage index, so r = -3 becomes 3; zk_facedetect_evalwindows prints
  // one more than this for the same rejection.
  return r == 1 ? -1 : -r;
}

}  // namespace zkfd
