// The face tables' two feature families for the boosting core, over the
// detector's 20 x 20 window:
//   LutFamily     the eleven rectangle-feature kinds of the LUT Haar tables
//                 at the unit scale, read from the window's exact integral;
//   SparseFamily  granule features: K granules (block means of 1, 2, 4 or 8
//                 pixels from the four-level pyramid) added, K subtracted.
// Both map a feature to its bin with the library's own bin arithmetic
// (fpry_LutBin) and the window's normaliser as the detector computes it (the
// inner 18 x 18 pixels, the same roots), so that the trainer's verdict on a
// window is what the library's evaluation of the written table gives.
//
// A window record is made from the window's 400 grey pixels by pack(); it
// ends with a tag of kTagBytes that the family never reads (where the
// window came from).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/boost/boost.h"

namespace zkfd {

constexpr int kWin = 20;
constexpr size_t kTagBytes = 16;

// The normaliser of a 20 x 20 window: 2^28 / root(324 Q - S^2) over its
// inner 18 x 18 pixels, 0 for a flat square (the LUT evaluation rejects
// such a window before any stage; the sparse one evaluates it with 0).
int32_t windowInvStd(const uint8_t* px);

// Offset and scale of a weak classifier's bins (offset = 8192 - t for the
// LUT tables), kept in a mapping.
inline int32_t mappingOffset(const zkboost::Mapping& m) { return m.v[0]; }
inline int32_t mappingScale(const zkboost::Mapping& m) { return m.v[1]; }

// Bin scales u for which a LUT weak classifier of kind 1 or 5 mirrors
// exactly: with the mirror's t' (tools/facedetect/tablewriter.h) its bin on
// the reflected window is 47 less its bin on the window, for every window.
// Sorted ascending.
const std::vector<int32_t>& mirrorExactScales();
bool mirrorExact(int32_t scale);

// ---- negatives turned between quarter turns -------------------------------------

// The k in-plane angles that split a quarter turn evenly, each in the middle
// of its share: (j + 1/2) 90 / k degrees (15, 45, 75 for k = 3).
std::vector<double> turnAngles(int k);

// The largest upright rectangle, centred, inside a w x h image turned by
// `degrees` about its centre: cropped to it, the turned image holds no
// corner filled from outside the image, whose edge a scan would take for
// an edge of the scene.
struct InnerSize {
  double w = 0, h = 0;
};
InnerSize innerTurned(double w, double h, double degrees);

// ---- LUT Haar features ---------------------------------------------------------

struct LutFeature {
  int kind = 0;          // 1 to 11
  uint8_t r[3][4] = {};  // x, y, w, h as the table stores them (third for kind 5)
};
uint64_t encodeLut(const LutFeature& f);
LutFeature decodeLut(uint64_t code);

class LutFamily : public zkboost::Family {
 public:
  LutFamily();
  size_t windowBytes() const override { return kBytes; }
  std::vector<uint64_t> pool(uint64_t seed, size_t size) const override;
  zkboost::Mapping fit(uint64_t feature, const uint8_t* const* windows, size_t count) const override;
  void bins(uint64_t feature, const zkboost::Mapping& mapping, const uint8_t* const* windows,
            size_t count, uint8_t* out) const override;
  // A kind of 1 to 11 whose rectangles lie inside the window.
  bool holds(uint64_t feature) const override;
  // The record of a window (false for a flat one, which no stage sees).
  bool pack(const uint8_t* px, uint8_t* out) const;
  // The feature's value f (weighted rectangle sums) on a record.
  int32_t value(uint64_t feature, const uint8_t* window) const;
  const std::vector<uint64_t>& structured() const { return structured_; }
  static constexpr size_t kIntegral = size_t(kWin + 1) * (kWin + 1) * 4;
  static constexpr size_t kBytes = kIntegral + 4 + kTagBytes;

 private:
  std::vector<uint64_t> structured_;  // every feature of kinds 1-5 and 7-11
};

// ---- sparse granule features ----------------------------------------------------

struct Granule {
  int x = 0, y = 0, level = 0;
};
struct SparseFeature {
  int kind = 0;  // 1 to 4: granules 0..kind-1 added, kind..2 kind-1 subtracted
  Granule g[8];
};
// A sparse feature's code is the random start it is drawn from: the same
// code gives the same granules on every host.
SparseFeature decodeSparse(uint64_t code);

class SparseFamily : public zkboost::Family {
 public:
  size_t windowBytes() const override { return kBytes; }
  std::vector<uint64_t> pool(uint64_t seed, size_t size) const override;
  zkboost::Mapping fit(uint64_t feature, const uint8_t* const* windows, size_t count) const override;
  void bins(uint64_t feature, const zkboost::Mapping& mapping, const uint8_t* const* windows,
            size_t count, uint8_t* out) const override;
  // Every code: its granules are drawn inside the window.
  bool holds(uint64_t) const override { return true; }
  bool pack(const uint8_t* px, uint8_t* out) const;
  int32_t value(uint64_t feature, const uint8_t* window) const;
  static constexpr size_t kLevels = 4 * size_t(kWin) * kWin;
  static constexpr size_t kBytes = kLevels + 4 + kTagBytes;
};

// A source of one family's windows over 20 x 20 grey windows held in
// memory, one unit each (a flat window the family refuses gives none).
template <class F, class Px>
class PixelSource : public zkboost::Source {
 public:
  PixelSource(const F& family, const std::vector<Px>& px) : family_(family), px_(px) {}
  size_t units() const override { return px_.size(); }
  void windows(size_t unit, const std::function<void(const uint8_t*)>& visit) const override {
    std::vector<uint8_t> rec(family_.windowBytes());
    if (family_.pack(px_[unit].data(), rec.data())) visit(rec.data());
  }

 private:
  const F& family_;
  const std::vector<Px>& px_;
};

// ---- tables -------------------------------------------------------------------------

// A trained cascade in the table writer's text (tools/facedetect/tablewriter.h);
// false with *error when a number leaves the format's ranges (16-bit
// look-up entries, 32-bit bin parameters, a kind 1 or 5 scale that does not
// mirror exactly).
bool lutText(const zkboost::Cascade& cascade, std::string* text, std::string* error);
bool sparseText(const zkboost::Cascade& cascade, std::string* text, std::string* error);

// ---- the library's own evaluation ---------------------------------------------

// A table loaded, checked and prepared by the library, evaluating 20 x 20
// windows in orientation 1 at the unit scale as the detector does. One per
// thread: it holds the images it evaluates on.
class LibraryCascade {
 public:
  // A mirror table is loaded over its parent.
  LibraryCascade(bool sparse, const std::vector<uint8_t>& table, const std::vector<uint8_t>* parent = nullptr);
  ~LibraryCascade();
  LibraryCascade(const LibraryCascade&) = delete;
  LibraryCascade& operator=(const LibraryCascade&) = delete;
  bool ok() const { return ok_; }
  // -1 when the window is accepted, else the index of the rejecting stage
  // (0 also for a window the LUT evaluation finds flat); the confidence of
  // an accepted window.
  int verdict(const uint8_t* px, int32_t* confidence = nullptr);
  // Every stage's sum on the window, early exits left aside.
  std::vector<int32_t> stageSums(const uint8_t* px);

 private:
  bool sparse_, ok_ = false;
  std::vector<int32_t> table_, parentTable_;
  void* cascade_ = nullptr;
  void* parent_ = nullptr;
  void* arena_ = nullptr;
  void* images_[7] = {};
};

}  // namespace zkfd
