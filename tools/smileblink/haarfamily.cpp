// The smile and blink feature family: feature lists, values and bins as the
// library's evaluator computes them, and patches scanned with the library's
// own integral and normaliser routines.
#include "tools/smileblink/haarfamily.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "tools/smileblink/tablewriter.h"

namespace zksb {

namespace {

// The evaluator's arithmetic is modulo 2^32, so sums and products here are formed in uint32_t,
// where overflow is defined, and turned back into signed numbers at the end.
inline int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }

// The packed fields the loader derives from the geometry bytes.
struct Fields {
  int x0, x1, y0, y1, w, h;
};

// Outer width and height (g[2], g[3]) are read for kinds 5 and 6 alone; the other kinds build the
// outer rectangle from multiples of the inner size. Kinds 2 and 3 store the middle third, so the
// outer corner lies one inner size before it: for kind 2 with inner x 5 and width 3, x0 is 2 and
// the outer rectangle spans columns 2 to 10. That subtraction can go negative, which planOf
// reports through inside.
Fields fieldsOf(const HaarFeature& f) {
  const uint8_t* g = f.g;
  switch (f.kind) {
    case 0: case 1: case 4: return {g[0], 0, g[1], 0, g[6], g[7]};
    case 2: return {g[4] - g[6], 0, g[5], 0, g[6], g[7]};
    case 3: return {g[4], 0, g[5] - g[7], 0, g[6], g[7]};
    case 5: case 6: return {g[0], g[4], g[1], g[5], g[2], g[3]};
    case 7: case 9: case 11: return {g[0], g[4], g[1], g[1], g[6], g[7]};
    default: return {g[0], g[0], g[1], g[5], g[6], g[7]};
  }
}

// A feature as up to three weighted rectangle sums: entry offsets of each
// rectangle's four corners in a window record's integral (stride W + 1).
struct Plan {
  int n = 0;
  uint32_t coeff[3];
  int a[3], b[3], c[3], d[3];  // I(a) - I(b) - I(c) + I(d)
  bool inside = true;          // every rectangle inside the W x H window
};

// Each weight is the area ratio of outer to inner rectangle, so an evenly grey area gives 0 as
// long as no sum passes 16 bits. The offsets hold for window records alone, whose stride is W + 1;
// HaarScan::window repacks the wider rows of the scan to that stride.
Plan planOf(const HaarFeature& feat, int W, int H) {
  const Fields f = fieldsOf(feat);
  const int stride = W + 1;
  Plan p;
  auto add = [&](uint32_t k, int x, int y, int w, int h) {
    // Tested per rectangle rather than on the stored bytes, since some of those are ignored. The
    // offsets are still filled in when this fails, so a plan with inside false must not be
    // evaluated.
    p.inside = p.inside && x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= W && y + h <= H;
    // With W = 24 the stride is 25: a 3 x 4 rectangle at (2, 1) gets a = 27, b = 30, c = 127 and d
    // = 130.
    const int o = x + stride * y;
    p.coeff[p.n] = k;
    p.a[p.n] = o;
    p.b[p.n] = o + w;
    p.c[p.n] = o + stride * h;
    p.d[p.n] = o + stride * h + w;
    p.n++;
  };
  const uint32_t minus1 = 0xFFFFFFFFu;
  switch (feat.kind) {
    case 0: add(2, f.x0, f.y0, f.w, f.h); add(minus1, f.x0, f.y0, 2 * f.w, f.h); break;
    case 1: add(2, f.x0, f.y0, f.w, f.h); add(minus1, f.x0, f.y0, f.w, 2 * f.h); break;
    case 2: add(3, f.x0 + f.w, f.y0, f.w, f.h); add(minus1, f.x0, f.y0, 3 * f.w, f.h); break;
    case 3: add(3, f.x0, f.y0 + f.h, f.w, f.h); add(minus1, f.x0, f.y0, f.w, 3 * f.h); break;
    // The one kind with three rectangles: twice the upper left and lower right quarters minus the
    // whole leaves one diagonal pair minus the other.
    case 4:
      add(2, f.x0, f.y0, f.w, f.h);
      add(2, f.x0 + f.w, f.y0 + f.h, f.w, f.h);
      add(minus1, f.x0, f.y0, 2 * f.w, 2 * f.h);
      break;
    case 5: add(1, f.x1, f.y1, f.w, f.h); add(minus1, f.x0, f.y0, f.w, f.h); break;
    // Width and height change places for the second rectangle: a 6 x 4 outer rectangle is compared
    // with a 4 x 6 one. The areas stay equal, so the weights 1 and -1 still balance.
    case 6: add(1, f.x1, f.y1, f.h, f.w); add(minus1, f.x0, f.y0, f.w, f.h); break;
    case 7: add(3, f.x1, f.y1, f.w, f.h); add(minus1, f.x0, f.y0, 3 * f.w, f.h); break;
    case 8: add(3, f.x1, f.y1, f.w, f.h); add(minus1, f.x0, f.y0, f.w, 3 * f.h); break;
    case 9: add(4, f.x1, f.y1, f.w, f.h); add(minus1, f.x0, f.y0, 4 * f.w, f.h); break;
    case 10: add(4, f.x1, f.y1, f.w, f.h); add(minus1, f.x0, f.y0, f.w, 4 * f.h); break;
    case 11: add(2, f.x1, f.y1, f.w, f.h); add(minus1, f.x0, f.y0, 2 * f.w, f.h); break;
    default: add(2, f.x1, f.y1, f.w, f.h); add(minus1, f.x0, f.y0, f.w, 2 * f.h); break;
  }
  return p;
}

// The record has to be aligned for 16-bit reads; the normaliser is fetched with memcpy instead and
// has no such need.
inline const uint16_t* entriesOf(const uint8_t* window) { return reinterpret_cast<const uint16_t*>(window); }

inline int32_t normaliserOf(const uint8_t* window, size_t at) {
  int32_t v;
  std::memcpy(&v, window + at, 4);
  return v;
}

// Rectangle sums reduced modulo 2^16, weighted and added in 32 bits, as the
// evaluator forms a feature.
inline uint32_t featureOf(const Plan& p, const uint16_t* I) {
  uint32_t v = 0;
  for (int k = 0; k < p.n; k++) {
    // The mask undoes wrapped integral entries. Corners 65000, 65500, 65400 and 500 (66036 before
    // wrapping) give -65400, which masks to 136, the true sum. A rectangle sum above 65535 stays
    // reduced.
    const uint32_t r = uint32_t(I[p.a[k]] - I[p.b[k]] - I[p.c[k]] + I[p.d[k]]) & 0xFFFFu;
    v += p.coeff[k] * r;
  }
  return v;
}

// The limit of 32 comes from encodeFeature, which keeps five bits per geometry byte. The callers
// pass the outer rectangle, which contains the inner one.
bool fits(int x, int y, int w, int h, int W, int H) {
  return x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= W && y + h <= H && x < 32 && y < 32 &&
         w < 32 && h < 32;
}

HaarFeature make(int kind, int ox, int oy, int ow, int oh, int ix, int iy, int iw, int ih) {
  HaarFeature f;
  f.kind = kind;
  const int v[8] = {ox, oy, ow, oh, ix, iy, iw, ih};
  for (int i = 0; i < 8; i++) f.g[i] = uint8_t(v[i]);
  return f;
}

// Every feature of the structured kinds that fits a W x H window, the outer
// rectangle (weight -1) first as the format stores it.
std::vector<uint64_t> listStructured(int W, int H) {
  std::vector<uint64_t> out;
  auto put = [&](const HaarFeature& f) { out.push_back(encodeFeature(f)); };
  for (int w = 1; w <= W; w++)
    for (int h = 1; h <= H; h++)
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          if (fits(x, y, 2 * w, h, W, H)) {
            put(make(0, x, y, 2 * w, h, x, y, w, h));
            // The half-size rectangle is centred with integer division: for w = 5 the outer width
            // is 10 and the margins are 2 on the left and 3 on the right.
            put(make(11, x, y, 2 * w, h, x + w / 2, y, w, h));
          }
          if (fits(x, y, w, 2 * h, W, H)) {
            put(make(1, x, y, w, 2 * h, x, y, w, h));
            put(make(12, x, y, w, 2 * h, x, y + h / 2, w, h));
          }
          if (fits(x, y, 3 * w, h, W, H)) {
            put(make(2, x, y, 3 * w, h, x + w, y, w, h));
            // Kind 7 takes the two end thirds, as the middle third is already kind 2.
            put(make(7, x, y, 3 * w, h, x, y, w, h));
            put(make(7, x, y, 3 * w, h, x + 2 * w, y, w, h));
          }
          if (fits(x, y, w, 3 * h, W, H)) {
            put(make(3, x, y, w, 3 * h, x, y + h, w, h));
            put(make(8, x, y, w, 3 * h, x, y, w, h));
            put(make(8, x, y, w, 3 * h, x, y + 2 * h, w, h));
          }
          if (fits(x, y, 2 * w, 2 * h, W, H)) put(make(4, x, y, 2 * w, 2 * h, x + w, y + h, w, h));
          if (fits(x, y, 4 * w, h, W, H)) {
            put(make(9, x, y, 4 * w, h, x, y, w, h));
            put(make(9, x, y, 4 * w, h, x + 3 * w, y, w, h));
          }
          if (fits(x, y, w, 4 * h, W, H)) {
            put(make(10, x, y, w, 4 * h, x, y, w, h));
            put(make(10, x, y, w, 4 * h, x, y + 3 * h, w, h));
          }
        }
  return out;
}

}  // namespace

// The kind takes bits 0 to 3 and geometry byte i the five bits from 4 + 5i, 44 bits in all. Kind 7
// with g[0] = 3 and the rest 0 gives 7 + 48 = 55. Larger numbers are cut to their low bits without
// notice.
uint64_t encodeFeature(const HaarFeature& f) {
  uint64_t c = uint64_t(f.kind & 15);
  for (int i = 0; i < 8; i++) c |= uint64_t(f.g[i] & 31) << (4 + 5 * i);
  return c;
}

// Four bits can also name kinds 13 to 15, which planOf would treat like 12; holds turns them away.
HaarFeature decodeFeature(uint64_t c) {
  HaarFeature f;
  f.kind = int(c & 15);
  for (int i = 0; i < 8; i++) f.g[i] = uint8_t((c >> (4 + 5 * i)) & 31);
  return f;
}

// ---- the family -----------------------------------------------------------------

HaarFamily::HaarFamily(int width, int height, bool eye)
    : w_(width), h_(height), eye_(eye),
      bytes_(haarWindowBytes(width, height)),
      structured_(listStructured(width, height)) {}

// Draws again until the second rectangle fits too, which can fail for kind 6 because its sides are
// swapped. There is no five-bit check as in fits, so the window's sides must not exceed 31.
uint64_t HaarFamily::randomFree(zkboost::Rng& rng) const {
  for (;;) {
    const int kind = rng.below(2) ? 6 : 5;
    const int w = 1 + int(rng.below(uint64_t(w_))), h = 1 + int(rng.below(uint64_t(h_)));
    const int w2 = kind == 5 ? w : h, h2 = kind == 5 ? h : w;
    if (w2 > w_ || h2 > h_) continue;
    const int x0 = int(rng.below(uint64_t(w_ - w + 1))), y0 = int(rng.below(uint64_t(h_ - h + 1)));
    const int x1 = int(rng.below(uint64_t(w_ - w2 + 1))), y1 = int(rng.below(uint64_t(h_ - h2 + 1)));
    if (kind == 5 && x0 == x1 && y0 == y1) continue;  // a feature that is always 0
    return encodeFeature(make(kind, x0, y0, w, h, x1, y1, w2, h2));
  }
}

std::vector<uint64_t> HaarFamily::pool(uint64_t seed, size_t size) const {
  zkboost::Rng rng(seed);
  std::vector<uint64_t> out;
  const size_t all = structured_.size();
  // With 20000 structured features, size 0 gives all of them and 5000 free ones, size 1000 gives
  // 500 of each, and size 50000 gives all 20000 and 30000 free ones. Free features are not checked
  // for repeats.
  if (size == 0 || size / 2 >= all) {
    out = structured_;
  } else {
    // A random half of the pool from the structured kinds (without repeats).
    std::vector<uint32_t> idx(all);
    for (size_t i = 0; i < all; i++) idx[i] = uint32_t(i);
    const size_t k = size / 2;
    // The first k steps of a Fisher-Yates shuffle: slot i swaps with one not yet fixed, so the
    // first k indices are distinct.
    for (size_t i = 0; i < k; i++) std::swap(idx[i], idx[i + rng.below(all - i)]);
    for (size_t i = 0; i < k; i++) out.push_back(structured_[idx[i]]);
  }
  const size_t free = size == 0 ? all / 4 : (size > out.size() ? size - out.size() : 0);
  for (size_t i = 0; i < free; i++) out.push_back(randomFree(rng));
  return out;
}

int32_t HaarFamily::value(uint64_t feature, const uint8_t* window) const {
  const Plan p = planOf(decodeFeature(feature), w_, h_);
  const uint32_t f = featureOf(p, entriesOf(window));
  // The halved integral gives about half the sum, so the eye family doubles it before the product.
  const uint32_t fv = eye_ ? f * 2u : f;
  // The normaliser fills the last four bytes before the tag. For a 24 x 24 window the entries end
  // at byte 1250, two bytes pad, and it sits at 1252.
  return wrap(fv * uint32_t(normaliserOf(window, tagOffset() - 4)));
}

bool HaarFamily::holds(uint64_t feature) const {
  const HaarFeature f = decodeFeature(feature);
  return f.kind <= 12 && planOf(f, w_, h_).inside;
}

// With offset + v = 2^24, t is 1024; a smile scale of 47000 becomes factor 48000, and 48000 x 1024
// >> 20 is bin 46. Negative results go to bin 0. A product past 2^31 wraps instead of saturating,
// so a value far above the fitted span need not land in bin 47.
int HaarFamily::bin(const zkboost::Mapping& m, int32_t v) const {
  const int32_t t = wrap(uint32_t(mappingOffset(m)) + uint32_t(v)) >> 14;
  const int32_t scale = mappingScale(m);
  const int32_t factor = eye_ ? scale : wrap(48u * uint32_t(scale)) / 47;
  const int32_t b = wrap(uint32_t(factor) * uint32_t(t)) >> 20;
  return b < 0 ? 0 : (b > 47 ? 47 : b);
}

zkboost::Mapping HaarFamily::fit(uint64_t feature, const uint8_t* const* windows, size_t count) const {
  zkboost::Mapping m;
  std::vector<int64_t> v(count);
  for (size_t i = 0; i < count; i++) v[i] = value(feature, windows[i]);
  // These bounds stand when there are no windows; the scale then ends at kMaxScale.
  int64_t lo = -1, hi = 1;
  if (count > 0) {
    // The central 98 % of the values spread over the 48 bins; the tails fall
    // into the end bins.
    const size_t a = count / 100, b = count - 1 - count / 100;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(a), v.end());
    lo = v[a];
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(b), v.end());
    hi = v[b];
  }
  // bin = factor ((offset + v) >> 14) >> 20: offset -lo puts lo at bin 0,
  // factor 48 2^34 / (hi - lo) puts hi at bin 48. The offset must stay
  // positive and below 2^29, the scale within the format's range.
  const int64_t offset = std::max<int64_t>(1, std::min<int64_t>(kMaxOffset, -lo));
  const int64_t span = std::max<int64_t>(hi + offset, 1);
  int64_t factor = (int64_t(48) << 34) / span;
  // The inverse of the 48/47 step in bin, rounded up so that its truncation does not lose the
  // factor. With lo = -1000000 and hi = 3000000 the factor is 206158, the smile scale 201864, and
  // bin gets 206158 back.
  int64_t scale = eye_ ? factor : (factor * 47 + 47) / 48;
  scale = std::max<int64_t>(kMinScale, std::min<int64_t>(kMaxScale, scale));
  m.v[0] = int32_t(offset);
  m.v[1] = int32_t(scale);
  return m;
}

void HaarFamily::bins(uint64_t feature, const zkboost::Mapping& m, const uint8_t* const* windows,
                      size_t count, uint8_t* out) const {
  // Same result as value followed by bin for each window, with the plan and factor worked out
  // once. A change to the arithmetic in either must be made here as well.
  const Plan p = planOf(decodeFeature(feature), w_, h_);
  const size_t nrmAt = tagOffset() - 4;
  const uint32_t offset = uint32_t(mappingOffset(m));
  const int32_t scale = mappingScale(m);
  const uint32_t factor = uint32_t(eye_ ? scale : wrap(48u * uint32_t(scale)) / 47);
  const uint32_t twice = eye_ ? 2u : 1u;
  for (size_t i = 0; i < count; i++) {
    const uint8_t* w = windows[i];
    const uint32_t f = featureOf(p, entriesOf(w)) * twice;
    const int32_t t = wrap(offset + f * uint32_t(normaliserOf(w, nrmAt))) >> 14;
    const int32_t b = wrap(factor * uint32_t(t)) >> 20;
    out[i] = uint8_t(b < 0 ? 0 : (b > 47 ? 47 : b));
  }
}

// ---- scanned patches --------------------------------------------------------------

HaarScan::HaarScan(int width, int height, bool eye, int maxWidth, int maxHeight)
    : w_(width), h_(height), eye_(eye), bytes_(haarWindowBytes(width, height)) {
  // The engines' layout: a 16-bit integral 64 entries wide with room for the
  // integral routine's scratch rows after it, a squared integral one column
  // and row larger than the patch.
  sum_ = DUSKA_qryCreateImage(64, maxHeight + 3, DUSKA_DEPTH_16S, 1, 0);
  sq_ = DUSKA_qryCreateImage(maxWidth + 1, maxHeight + 1, DUSKA_DEPTH_32S, 1, 0);
  // A table without features, enough for the window normaliser. It is kept as a member because a
  // loaded cascade points into its words, and it is loaded after the images exist because load
  // binds them.
  std::string text = "window " + std::to_string(width) + " " + std::to_string(height) + "\npass\n";
  std::string error;
  ZkWriteHaarTable(text, &probeTable_, &error);
  probe_ = load(probeTable_.data());
}

// Frees the probe and the images. Cascades handed out by load(table) belong to the caller and are
// bound to these images, so they must not be run after this.
HaarScan::~HaarScan() {
  DUSKA_qryFree(&probe_, 0);
  DUSKA_qryReleaseImage(&sum_, 0);
  DUSKA_qryReleaseImage(&sq_, 0);
}

// Overwrites the integrals of the previous patch, so window and verdict then refer to this one.
// The patch must stay within the maximum size given to the constructor, which is not checked here.
void HaarScan::load(const uint8_t* grey, int stride, int width, int height) {
  pw_ = width;
  ph_ = height;
  auto f = eye_ ? DUSKA_IntegralImage_8u16u_32s_C1R_Compress : DUSKA_IntegralImage_8u16u_32s_C1R;
  f(grey, stride, reinterpret_cast<MUInt16*>(sum_->imageData), sum_->widthStep,
    reinterpret_cast<MInt32*>(sq_->imageData), sq_->widthStep, width, height);
}

DUSKA_HAARCASCADE* HaarScan::load(const MInt32* table) const {
  DUSKA_HAARCASCADE* c = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(table, eye_ ? 6 : 5, 0);
  if (c) DUSKA_ryBindHaarCascade(c, sum_, sq_);
  return c;
}

// The window must lie inside the loaded patch. A flat window leaves the record all zero.
bool HaarScan::window(int x, int y, uint8_t* out) const {
  std::memset(out, 0, bytes_);
  const int32_t nrm = DUSKA_ryWindowNormaliser(probe_, x, y, eye_ ? 1 : 0);
  if (nrm == 0) return false;
  const size_t stride = size_t(sum_->widthStep / 2);
  // The entries are copied as they stand, without subtracting the corner: whatever lies above and
  // left of the window cancels in the four-corner differences.
  const auto* src = reinterpret_cast<const uint16_t*>(sum_->imageData) + size_t(x) + stride * size_t(y);
  auto* dst = reinterpret_cast<uint16_t*>(out);
  for (int r = 0; r <= h_; r++)
    std::memcpy(dst + size_t(r) * size_t(w_ + 1), src + stride * size_t(r), size_t(w_ + 1) * 2);
  std::memcpy(out + bytes_ - kTagBytes - 4, &nrm, 4);
  return true;
}

// The cascade must come from this scan's load(table), as it reads the integrals it was bound to.
// Margin and normaliser are required outputs that are dropped.
MInt32 HaarScan::verdict(DUSKA_HAARCASCADE* c, int x, int y) const {
  MInt64 margin = 0;
  MInt32 nrm = 0;
  return eye_ ? DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(c, x, y, &margin, 0, &nrm)
              : DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c, x, y, &margin, 0, &nrm);
}

// ---- tables -------------------------------------------------------------------------

std::string tableText(const HaarFamily& family, const zkboost::Cascade& cascade) {
  std::ostringstream o;
  o << "window " << family.width() << " " << family.height() << "\n";
  for (const zkboost::Stage& s : cascade.stages) {
    o << "stage " << s.threshold << "\n";
    for (const zkboost::Weak& w : s.weak) {
      const HaarFeature f = decodeFeature(w.feature);
      o << "weak " << f.kind;
      // The cast matters: a uint8_t would be streamed as a character, not a number.
      for (uint8_t g : f.g) o << " " << int(g);
      o << " " << mappingOffset(w.mapping) << " " << mappingScale(w.mapping) << " bins";
      for (int32_t r : w.response) o << " " << r;
      o << "\n";
    }
  }
  return o.str();
}

bool keepThresholdsNegative(zkboost::Cascade* cascade, std::string* error) {
  constexpr int64_t kLowered = -(int64_t(1) << 20);
  // Changes go to a copy that replaces the cascade after the last stage has passed, so a failure
  // halfway leaves the caller's cascade as it was.
  zkboost::Cascade c = *cascade;
  for (zkboost::Stage& s : c.stages) {
    if (s.threshold < 0) continue;
    // An empty stage has no responses to take up the shift and counts as out of range. Responses
    // move downwards here, so the lower limit is the one tested.
    bool inRange = !s.weak.empty() && zkboost::lowerThreshold(&s, kLowered);
    for (const zkboost::Weak& w : s.weak)
      for (int32_t r : w.response) inRange = inRange && r >= -kMaxResponse;
    if (!inRange) {
      if (error) *error = "a stage threshold too far above zero to be lowered into its responses";
      return false;
    }
  }
  *cascade = c;
  return true;
}

// Thresholds at or above zero are refused, not repaired, so keepThresholdsNegative has to run
// first. The checks come before the text is built, and an early failure leaves *words untouched.
bool tableWords(const HaarFamily& family, const zkboost::Cascade& cascade, std::vector<MInt32>* words,
                std::string* error) {
  for (const zkboost::Stage& s : cascade.stages) {
    if (s.threshold >= 0 || s.threshold < INT32_MIN) {
      if (error) *error = "a stage threshold is not negative";
      return false;
    }
    for (const zkboost::Weak& w : s.weak) {
      // A cascade read from a checkpoint may name a feature no table can
      // hold (a rectangle past the window).
      if (!family.holds(w.feature)) {
        if (error) *error = "a feature is not of the table's family";
        return false;
      }
      const int32_t off = mappingOffset(w.mapping), sc = mappingScale(w.mapping);
      if (off < 1 || off > kMaxOffset || sc < kMinScale || sc > kMaxScale) {
        if (error) *error = "an offset or scale is out of range";
        return false;
      }
      for (int32_t r : w.response)
        if (r > kMaxResponse || r < -kMaxResponse) {
          if (error) *error = "a response is out of range";
          return false;
        }
    }
  }
  return ZkWriteHaarTable(tableText(family, cascade), words, error);
}

}  // namespace zksb
