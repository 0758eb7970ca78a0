// A boosting core for cascades of 48-bin look-up weak classifiers.
//
// Real-valued boosting: each round searches a pool of candidate features for
// the one whose weighted class histograms over its 48 bins give the lowest
// exact loss, takes that feature's responses from the (smoothed) histograms
// and reweights the samples. A stage holds a fixed number of weak
// classifiers; its threshold is set on a validation split for a target hit
// rate. The negatives of every stage are bootstrapped from the windows that
// the cascade so far accepts, and every finished stage is checkpointed, so
// that a run that stops resumes at the next stage with the same result.
//
// What a window holds, what a feature is and how its value falls into a bin
// belong to the feature family (Family); where windows come from belongs to
// the sources (Source); how a cascade is written out belongs to the caller.
// Responses and thresholds are integers in the caller's units, so that the
// trainer's verdict is the one an integer evaluation of the written table
// gives. Results depend on the random generator's start and the data only,
// never on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zkboost {

constexpr int kBins = 48;

// The family's bin mapping of one weak classifier (for example an offset and
// a scale); its meaning is the family's.
struct Mapping {
  int32_t v[4] = {0, 0, 0, 0};
};

struct Weak {
  uint64_t feature = 0;
  Mapping mapping;
  int32_t response[kBins] = {};
};

struct StageStats {
  size_t positives = 0, negatives = 0;            // training set
  size_t validPositives = 0, validNegatives = 0;  // validation set
  double trainHitRate = 0, trainFalseAccept = 0;
  double hitRate = 0, falseAccept = 0;  // on the validation split
  // Negative windows looked at to find this stage's training negatives, and
  // how many of them the cascade so far accepted: their ratio is its
  // false-accept rate per window (the rest of the negatives, if any, are
  // windows its last stages rejected).
  uint64_t negativesTried = 0;
  size_t negativesAccepted = 0;
  size_t hardNegatives = 0;  // of the negatives, taken from the hard ones
};

struct Stage {
  std::vector<Weak> weak;
  int64_t threshold = 0;  // a window passes when the sum exceeds it
  StageStats stats;
};

struct Cascade {
  std::vector<Stage> stages;
};

// Windows are records of windowBytes() bytes, laid out by the family.
class Family {
 public:
  virtual ~Family() = default;
  virtual size_t windowBytes() const = 0;
  // Candidate features of one round, drawn by the random generator (size 0:
  // every feature the family lists).
  virtual std::vector<uint64_t> pool(uint64_t seed, size_t size) const = 0;
  // The mapping a feature takes, chosen from its values over `count` windows.
  virtual Mapping fit(uint64_t feature, const uint8_t* const* windows, size_t count) const = 0;
  // The bin of each window under a mapping: exactly what the format's integer
  // evaluation gives.
  virtual void bins(uint64_t feature, const Mapping& mapping, const uint8_t* const* windows,
                    size_t count, uint8_t* out) const = 0;
  // Whether a feature is one of the family's (what it reads lies inside the
  // window's record): a feature of a cascade read from a file is checked
  // with it before any window is evaluated.
  virtual bool holds(uint64_t feature) const = 0;
};

// Candidate windows, in units (for example one patch at one scale). A unit
// always yields the same windows, in the same order.
class Source {
 public:
  virtual ~Source() = default;
  virtual size_t units() const = 0;
  // Calls visit for every window of the unit; the pointer is valid during
  // the call only.
  virtual void windows(size_t unit, const std::function<void(const uint8_t*)>& visit) const = 0;
};

// Where one stage's windows come from.
struct StageSources {
  const Source* positives = nullptr;
  const Source* negatives = nullptr;
  const Source* validPositives = nullptr;
  const Source* validNegatives = nullptr;
  // Optional: negatives that look most like the positives (for example a
  // closed eye where an open one is looked for). Those the cascade so far
  // accepts go first into the stage's negatives, up to hardShare of them.
  const Source* hardNegatives = nullptr;
};

struct Options {
  std::vector<int> stageSizes;  // weak classifiers of every stage, the shape
  double hitRate = 0.995;       // per stage, on the validation positives
  std::vector<double> stageHitRates;  // per stage, in place of hitRate where given
  // For a stage whose training negatives the cascade so far no longer
  // yields in full (they are filled with windows its last stages
  // rejected): such a stage learns what lies just below the cascade and
  // may only refine it, so it keeps this share instead (0: no change).
  double exhaustedHitRate = 0;
  size_t positives = 8000;      // training set of a stage, at most
  size_t negatives = 16000;
  size_t validPositives = 8000;
  size_t validNegatives = 8000;
  size_t negativesPerUnit = 8;  // at most this many negatives of one unit per stage
  double hardShare = 0.5;       // of the negatives, at most this share hard ones (0 to 1)
  double hardWeight = 1.0;      // a hard negative's starting weight against another negative's
  size_t hardPerUnit = 0;       // at most this many hard negatives of one unit per stage (0: all)
  size_t poolSize = 0;          // features searched per round; 0 every one listed
  size_t fitWindows = 2048;     // windows a feature's mapping is chosen from
  double responseScale = double(1 << 20);  // integer units per unit of response
  double maxResponse = 4.0;                // responses are clamped to +-this
  double smoothing = 1.0;     // added to every bin, in units of the mean sample weight
  int64_t thresholdLimit = -1;  // thresholds above it are moved below it
  uint64_t seed = 1;
  int threads = 1;
  std::string checkpoint;   // written after every stage; resumed from when present
  std::string fingerprint;  // what a checkpoint must have been made with
  std::function<void(const std::string&)> log;
};

using SourcesFor = std::function<StageSources(int stage)>;

// Trains the stages that `start` (or the checkpoint) does not hold yet.
// False with *error when a checkpoint belongs to another run or a source is
// missing.
bool train(const Family& family, const SourcesFor& sources, const Options& options,
           Cascade* cascade, std::string* error);

// Moves a stage's threshold to `limit` or below by taking the difference off
// the responses, spread over its weak classifiers: every sum moves by the
// same amount, so no verdict or margin changes. False (the stage unchanged)
// when a response or a stage sum would no longer fit in 32 bits.
bool lowerThreshold(Stage* stage, int64_t limit);

// The trainer's verdict: -1 when every stage of the first `stages` (all when
// negative) passes, else the index of the rejecting stage.
int evaluate(const Family& family, const Cascade& cascade, const uint8_t* window, int stages = -1);
int64_t stageSum(const Family& family, const Stage& stage, const uint8_t* window);

// Whether every feature of the cascade is one of the family's; false for a
// cascade read from a damaged or foreign file, whose features would be read
// past the window's record.
bool heldBy(const Family& family, const Cascade& cascade);

bool writeCascade(const std::string& path, const Cascade& cascade, const std::string& fingerprint,
                  std::string* error);
bool readCascade(const std::string& path, Cascade* cascade, std::string* fingerprint,
                 std::string* error);

// Seeds derived from a seed and small integers (stage, round, unit, ...).
uint64_t mixSeed(uint64_t seed, uint64_t a, uint64_t b = 0, uint64_t c = 0);

// A small deterministic generator (xoshiro256**), the same on every host.
class Rng {
 public:
  explicit Rng(uint64_t seed);
  uint64_t next();
  uint64_t below(uint64_t n);  // uniform in [0, n), n > 0
  double unit();               // uniform in [0, 1)
 private:
  uint64_t s_[4];
};

// Runs fn(begin, end) over [0, n) split into at most `threads` contiguous
// ranges on their own threads; returns when all are done.
void parallelFor(size_t n, int threads, const std::function<void(size_t, size_t)>& fn);

}  // namespace zkboost
