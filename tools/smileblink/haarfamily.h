// The feature family of the smile and blink tables for the boosting core:
// the 13 rectangle-feature kinds of the table format over a W x H window,
// read from a 16-bit integral (plain for the smile tables, halved for the
// eye tables) and mapped to 48 bins by an offset and a scale exactly as the
// library's integer evaluation maps them.
//
// A window record holds the (W + 1) x (H + 1) integral entries under the
// window as the engine's integral of the whole scanned patch holds them (the
// halved integral is not the halved integral of the window alone), the
// window normaliser, and a tag of kTagBytes that the family never reads
// (where the window came from).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smileblink/haarlike.h"
#include "tools/boost/boost.h"

namespace zksb {

constexpr size_t kTagBytes = 16;

// Bytes of a window record for a W x H window.
inline size_t haarWindowBytes(int width, int height) {
  return (size_t(width + 1) * size_t(height + 1) * 2 + 4 + 3) / 4 * 4 + kTagBytes;
}

// A feature: its kind and the eight geometry bytes of the table format
// (outer rectangle x, y, w, h, then inner rectangle x, y, w, h).
struct HaarFeature {
  int kind = 0;
  uint8_t g[8] = {};
};
uint64_t encodeFeature(const HaarFeature& f);
HaarFeature decodeFeature(uint64_t code);

// Offset and scale of the table format kept in a mapping.
inline int32_t mappingOffset(const zkboost::Mapping& m) { return m.v[0]; }
inline int32_t mappingScale(const zkboost::Mapping& m) { return m.v[1]; }

// The format's ranges of the trained numbers.
constexpr int32_t kMinScale = 1704, kMaxScale = 273435;
constexpr int32_t kMaxOffset = (1 << 29) - 1;
constexpr int32_t kMaxResponse = 35791394;

class HaarFamily : public zkboost::Family {
 public:
  HaarFamily(int width, int height, bool eye);
  size_t windowBytes() const override { return bytes_; }
  std::vector<uint64_t> pool(uint64_t seed, size_t size) const override;
  zkboost::Mapping fit(uint64_t feature, const uint8_t* const* windows, size_t count) const override;
  void bins(uint64_t feature, const zkboost::Mapping& mapping, const uint8_t* const* windows,
            size_t count, uint8_t* out) const override;
  // A kind of the format whose rectangles lie inside the window.
  bool holds(uint64_t feature) const override;

  int width() const { return w_; }
  int height() const { return h_; }
  bool eye() const { return eye_; }
  size_t tagOffset() const { return bytes_ - kTagBytes; }
  // Every feature of the kinds with structure (0 to 4 and 7 to 12); the two
  // free-rectangle kinds 5 and 6 are drawn at random into each pool.
  const std::vector<uint64_t>& structured() const { return structured_; }
  uint64_t randomFree(zkboost::Rng& rng) const;
  // The product the evaluator forms before binning: f x normaliser (2 f over
  // the halved integral), 32-bit wrapping.
  int32_t value(uint64_t feature, const uint8_t* window) const;
  int bin(const zkboost::Mapping& mapping, int32_t value) const;

 private:
  int w_, h_;
  bool eye_;
  size_t bytes_;
  std::vector<uint64_t> structured_;
};

// A patch scanned as the engines scan it: its plain or halved 16-bit
// integral (rows of 64 entries) and its squared integral, computed by the
// library's own routines, and the window records cut from them.
class HaarScan {
 public:
  // window: the cascade's window; maxWidth x maxHeight: the largest patch.
  HaarScan(int width, int height, bool eye, int maxWidth, int maxHeight);
  ~HaarScan();
  HaarScan(const HaarScan&) = delete;
  HaarScan& operator=(const HaarScan&) = delete;

  void load(const uint8_t* grey, int stride, int width, int height);
  int patchWidth() const { return pw_; }
  int patchHeight() const { return ph_; }
  // The record of the window at (x, y), tag zeroed; false for a flat window
  // (the evaluator turns it away with 0 before any stage).
  bool window(int x, int y, uint8_t* out) const;
  // The library's verdict on the window at (x, y) for a table loaded and bound
  // to this scan (bind it once): -1 accepted, 0 flat, s + 1 stage s rejected.
  DUSKA_HAARCASCADE* load(const MInt32* table) const;
  MInt32 verdict(DUSKA_HAARCASCADE* cascade, int x, int y) const;

 private:
  int w_, h_;
  bool eye_;
  size_t bytes_;
  int pw_ = 0, ph_ = 0;
  DUSKA_qryImage* sum_ = nullptr;
  DUSKA_qryImage* sq_ = nullptr;
  std::vector<MInt32> probeTable_;
  DUSKA_HAARCASCADE* probe_ = nullptr;  // window geometry only, for the normaliser
};

// The trained cascade as a table of the compiled-in format, through the
// project's table writer; false with *error when a number leaves the
// format's ranges.
bool tableWords(const HaarFamily& family, const zkboost::Cascade& cascade, std::vector<MInt32>* words,
                std::string* error);
std::string tableText(const HaarFamily& family, const zkboost::Cascade& cascade);

// A stage threshold moved to zero or above (after training, to reject more)
// cannot be written: the format's thresholds are negative. Each such stage
// gets the threshold -2^20 and its weak classifiers' responses are lowered by
// the same total, so every stage sum keeps its distance to the threshold and
// verdicts and margins stay what they were. False with *error when a
// response or a stage sum would leave the format's range (the cascade is
// then unchanged).
bool keepThresholdsNegative(zkboost::Cascade* cascade, std::string* error);

}  // namespace zksb
