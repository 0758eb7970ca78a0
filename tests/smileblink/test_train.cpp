// The table trainer on small synthetic fixtures: two classes of windows that
// one feature kind separates (a bright left half against a bright right half
// of one rectangle, over noise). The trainer must learn a table of the given
// shape that tells them apart, the library's evaluation of the written table
// must give the trainer's verdict on every window, and the result must not
// depend on the number of threads or on a resume from a checkpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools/smileblink/haarfamily.h"
#include "tools/smileblink/trainwindows.h"

namespace {

struct Patch {
  std::vector<uint8_t> px;
  int w, h;
};

// Patches of the window size plus a margin of 2; the window sits at (1, 1).
// Class 1: the left half of the rectangle (rx, ry, 2 rw, rh) brighter than
// its right half; class 0: the right half brighter.
std::vector<Patch> fixture(int W, int H, int count, int cls, unsigned seed) {
  zkboost::Rng rng(seed);
  std::vector<Patch> out;
  const int rx = W / 4, ry = H / 4, rw = W / 4, rh = H / 2;
  for (int i = 0; i < count; i++) {
    Patch p{std::vector<uint8_t>(size_t(W + 2) * size_t(H + 2)), W + 2, H + 2};
    const int contrast = 8 + int(rng.below(42));
    for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++) {
        int v = 70 + int(rng.below(110));
        const int wx = x - 1, wy = y - 1;
        if (wy >= ry && wy < ry + rh && wx >= rx && wx < rx + 2 * rw) {
          const bool left = wx < rx + rw;
          v += (left == (cls == 1)) ? contrast : -contrast;
        }
        p.px[size_t(y) * size_t(p.w) + size_t(x)] = uint8_t(std::max(0, std::min(255, v)));
      }
    out.push_back(std::move(p));
  }
  return out;
}

// One unit per patch, holding its one window.
class PatchSource : public zkboost::Source {
 public:
  PatchSource(const std::vector<Patch>& patches, int W, int H, bool eye)
      : patches_(patches), W_(W), H_(H), eye_(eye) {}
  size_t units() const override { return patches_.size(); }
  void windows(size_t unit, const std::function<void(const uint8_t*)>& visit) const override {
    zksb::HaarScan scan(W_, H_, eye_, W_ + 2, H_ + 2);
    std::vector<uint8_t> w(zksb::haarWindowBytes(W_, H_));
    const Patch& p = patches_[unit];
    scan.load(p.px.data(), p.w, p.w, p.h);
    if (scan.window(1, 1, w.data())) visit(w.data());
  }

 private:
  const std::vector<Patch>& patches_;
  int W_, H_;
  bool eye_;
};

struct Fixture {
  int W, H;
  bool eye;
  std::vector<Patch> pos, neg, vpos, vneg;
  Fixture(int w, int h, bool e)
      : W(w), H(h), eye(e), pos(fixture(w, h, 150, 1, 1)), neg(fixture(w, h, 300, 0, 2)),
        vpos(fixture(w, h, 100, 1, 3)), vneg(fixture(w, h, 100, 0, 4)) {}
};

zkboost::Options smallOptions(int threads) {
  zkboost::Options o;
  o.stageSizes = {2, 4};
  o.hitRate = 0.99;
  o.negativesPerUnit = 1;
  o.poolSize = 400;
  o.fitWindows = 256;
  o.seed = 7;
  o.threads = threads;
  o.fingerprint = "synthetic";
  return o;
}

bool trainOn(const Fixture& f, const zkboost::Options& o, zkboost::Cascade* c,
             const zksb::HaarFamily& family, const std::vector<Patch>* hardSet = nullptr) {
  PatchSource pos(f.pos, f.W, f.H, f.eye), neg(f.neg, f.W, f.H, f.eye);
  PatchSource vpos(f.vpos, f.W, f.H, f.eye), vneg(f.vneg, f.W, f.H, f.eye);
  std::unique_ptr<PatchSource> hard;
  if (hardSet) hard = std::make_unique<PatchSource>(*hardSet, f.W, f.H, f.eye);
  std::string error;
  const bool ok = zkboost::train(
      family, [&](int) { return zkboost::StageSources{&pos, &neg, &vpos, &vneg, hard.get()}; }, o, c, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

bool same(const zkboost::Cascade& a, const zkboost::Cascade& b) {
  if (a.stages.size() != b.stages.size()) return false;
  for (size_t s = 0; s < a.stages.size(); s++) {
    const zkboost::Stage &x = a.stages[s], &y = b.stages[s];
    if (x.threshold != y.threshold || x.weak.size() != y.weak.size()) return false;
    for (size_t i = 0; i < x.weak.size(); i++) {
      if (x.weak[i].feature != y.weak[i].feature) return false;
      if (!std::equal(x.weak[i].mapping.v, x.weak[i].mapping.v + 4, y.weak[i].mapping.v)) return false;
      if (!std::equal(x.weak[i].response, x.weak[i].response + 48, y.weak[i].response)) return false;
    }
  }
  return true;
}

std::string scratch(const std::string& name) {
  const char* b = std::getenv("ZK_BINARY_DIR");
  return std::string(b ? b : ".") + "/" + name;
}

}  // namespace

// The smile form (plain integral) and both eye windows (halved integral).
TEST(Train, LearnsTheSeparatingFeatureAndTheLibraryAgrees) {
  const struct {
    int W, H;
    bool eye;
  } cases[] = {{20, 14, false}, {19, 12, true}, {24, 17, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    const Fixture f(c.W, c.H, c.eye);
    const zksb::HaarFamily family(c.W, c.H, c.eye);
    zkboost::Cascade cascade;
    ASSERT_TRUE(trainOn(f, smallOptions(2), &cascade, family));
    std::vector<MInt32> words;
    std::string error;
    ASSERT_TRUE(zksb::tableWords(family, cascade, &words, &error)) << error;
    // The Part's shape: the stage sizes asked for, the window, a table that
    // the library's checker takes whole, negative thresholds.
    EXPECT_EQ(DUSKA_ryCheckHaarTable(words.data(), words.size() * 4), MInt32(words.size() * 4));
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(words[2], 6);
    EXPECT_EQ(words[3], c.W);
    EXPECT_EQ(words[4], c.H);
    for (const zkboost::Stage& s : cascade.stages) EXPECT_LT(s.threshold, 0);
    zksb::HaarScan scan(c.W, c.H, c.eye, c.W + 2, c.H + 2);
    DUSKA_HAARCASCADE* lib = scan.load(words.data());
    ASSERT_NE(lib, nullptr);
    std::vector<uint8_t> w(family.windowBytes());
    int agree = 0, all = 0, posIn = 0, negIn = 0;
    for (const auto* set : {&f.pos, &f.neg, &f.vpos, &f.vneg}) {
      for (const Patch& p : *set) {
        scan.load(p.px.data(), p.w, p.w, p.h);
        ASSERT_TRUE(scan.window(1, 1, w.data()));
        const bool mine = zkboost::evaluate(family, cascade, w.data()) == -1;
        const bool theirs = scan.verdict(lib, 1, 1) == -1;
        agree += mine == theirs;
        all++;
        if (set == &f.vpos) posIn += mine;
        if (set == &f.vneg) negIn += mine;
      }
    }
    EXPECT_EQ(agree, all);
    // Held apart: the validation windows were never trained on.
    EXPECT_GE(posIn, 95);
    EXPECT_LE(negIn, 5);
    DUSKA_qryFree(&lib, 0);
  }
}

TEST(Train, SameTableForAnyThreadCountAndAfterAResume) {
  const Fixture f(20, 14, false);
  const zksb::HaarFamily family(20, 14, false);
  zkboost::Cascade one, three, resumed;
  ASSERT_TRUE(trainOn(f, smallOptions(1), &one, family));
  ASSERT_TRUE(trainOn(f, smallOptions(3), &three, family));
  EXPECT_TRUE(same(one, three));
  // With hard negatives (here: more windows of the negative class),
  // those the cascade accepts fill up to half of a stage's negatives first.
  const std::vector<Patch> hardSet = fixture(20, 14, 60, 0, 9);
  zkboost::Cascade hard1, hard3;
  zkboost::Options withHard = smallOptions(1);
  withHard.negatives = 100;
  ASSERT_TRUE(trainOn(f, withHard, &hard1, family, &hardSet));
  withHard.threads = 3;
  ASSERT_TRUE(trainOn(f, withHard, &hard3, family, &hardSet));
  EXPECT_TRUE(same(hard1, hard3));
  EXPECT_EQ(hard1.stages[0].stats.hardNegatives, 50u);
  EXPECT_EQ(hard1.stages[0].stats.negatives, 100u);

  // A run that stopped after its first stage, then resumed from the file.
  const std::string path = scratch("test_train_checkpoint.txt");
  std::remove(path.c_str());
  zkboost::Options first = smallOptions(2);
  first.stageSizes = {2};
  first.checkpoint = path;
  zkboost::Cascade partial;
  ASSERT_TRUE(trainOn(f, first, &partial, family));
  zkboost::Options rest = smallOptions(2);
  rest.checkpoint = path;
  ASSERT_TRUE(trainOn(f, rest, &resumed, family));
  EXPECT_TRUE(same(one, resumed));
  zkboost::Cascade read;
  std::string print, error;
  ASSERT_TRUE(zkboost::readCascade(path, &read, &print, &error)) << error;
  EXPECT_EQ(print, "synthetic");
  EXPECT_TRUE(same(read, one));
  // A checkpoint of another run is refused, not silently continued.
  zkboost::Options other = smallOptions(2);
  other.checkpoint = path;
  other.fingerprint = "another run";
  zkboost::Cascade c;
  PatchSource s(f.pos, 20, 14, false);
  EXPECT_FALSE(zkboost::train(family, [&](int) { return zkboost::StageSources{&s, &s, &s, &s}; }, other,
                              &c, &error));
  std::remove(path.c_str());
}

namespace {

// Validation positives a stage keeps by the trainer's own verdict.
double keptBy(const zkboost::Stage& st, const Fixture& f, const zksb::HaarFamily& family) {
  zksb::HaarScan scan(f.W, f.H, f.eye, f.W + 2, f.H + 2);
  std::vector<uint8_t> w(family.windowBytes());
  int kept = 0;
  for (const Patch& p : f.vpos) {
    scan.load(p.px.data(), p.w, p.w, p.h);
    if (scan.window(1, 1, w.data())) kept += zkboost::stageSum(family, st, w.data()) > st.threshold;
  }
  return double(kept) / double(f.vpos.size());
}

}  // namespace

// Each stage's threshold keeps the share of the validation positives asked
// of that stage; a stage whose negatives the cascade so far no longer
// yields in full keeps the share asked of such stages.
TEST(Train, StageHitRatesSetEachThreshold) {
  const Fixture f(20, 14, false);
  const zksb::HaarFamily family(20, 14, false);
  const struct {
    std::vector<double> rates;
    double exhausted;
    size_t negatives;
    double want0, want1;
  } cases[] = {
      // Plenty of negatives: every stage its own rate (the 100 validation
      // positives: the lowest 10, then the lowest 3 of those left, fall).
      {{0.90, 0.97}, 0, 300, 0.90, 0.97},
      // Stage 0 leaves fewer than a quarter of 300 negatives to stage 1.
      {{0.90, 0.97}, 1.0, 300, 0.90, 1.0},
  };
  for (const auto& c : cases) {
    zkboost::Options o = smallOptions(2);
    o.stageHitRates = c.rates;
    o.exhaustedHitRate = c.exhausted;
    o.negatives = c.negatives;
    zkboost::Cascade cascade;
    ASSERT_TRUE(trainOn(f, o, &cascade, family));
    ASSERT_EQ(cascade.stages.size(), 2u);
    if (c.exhausted > 0) {
      ASSERT_LT(cascade.stages[1].stats.negativesAccepted, c.negatives / 4);
    }
    EXPECT_NEAR(cascade.stages[0].stats.hitRate, c.want0, 1e-9);
    EXPECT_NEAR(keptBy(cascade.stages[0], f, family), c.want0, 1e-9);
    // Stage 1 sees the positives stage 0 kept.
    EXPECT_NEAR(cascade.stages[1].stats.hitRate, c.want1, 0.011);
  }
}

// The eye windows of a face by its eye-state label: an open eye is a positive
// of the open-eye table and a hard negative of the closed-eye table, a closed
// eye the other way round, and an eye whose state viewers could not agree on
// is neither (left out of both state tables) while the scan's pre-filter,
// which keeps any eye, still takes it as a positive.
TEST(TrainWindows, EyeStateLabelsClassTheWindowsAtTheEye) {
  zksb::TrainData data;
  const int states[3] = {1, 0, zksb::kEyesUnclear};
  for (int i = 0; i < 3; i++) {
    zksb::FaceInfo f;
    f.eyesOpen = states[i];
    f.detected = true;
    f.box = {0, 0, 119, 119};
    // One eye inside the patch, the other 40 pixels to its right (outside):
    // the interocular distance frames the closed-eye window 24 pixels wide.
    f.eyeSource = "cv";
    f.eye[0] = 30;
    f.eye[1] = 25;
    f.eye[2] = 70;
    f.eye[3] = 25;
    data.faces.push_back(f);
    zksb::Patch p;
    p.hdr.face = i;
    p.hdr.kind = zksb::kEyeFirst;
    p.hdr.cut = zksb::kCutBox;
    p.hdr.area[2] = p.hdr.area[3] = 60;
    p.hdr.w = p.hdr.h = p.hdr.stride = p.hdr.rows = 60;
    p.px.assign(60 * 60, 128);
    data.eye.push_back(p);
  }
  struct Counts {
    int positive = 0, hard = 0;
  };
  auto count = [&](zksb::Role role, int face) {
    const zksb::RoleWindows w(data, role, zksb::kPositive, zksb::kTrain);
    Counts c;
    std::vector<std::pair<int, int>> at;
    for (const zksb::RoleWindows::Unit& u : w.unitList()) {
      if (u.list != 0 || int(u.patch) != face) continue;
      w.positions(u, &at);
      for (const auto& xy : at) {
        const zksb::WindowClass k = w.classify(u, xy.first, xy.second);
        c.positive += k == zksb::kPositive;
        c.hard += k == zksb::kHardNegative;
      }
    }
    return c;
  };
  const Counts openOpen = count(zksb::Role::Open, 0), openClosed = count(zksb::Role::Closed, 0);
  const Counts closedOpen = count(zksb::Role::Open, 1), closedClosed = count(zksb::Role::Closed, 1);
  const Counts unclearOpen = count(zksb::Role::Open, 2), unclearClosed = count(zksb::Role::Closed, 2);
  EXPECT_GT(openOpen.positive, 0);
  EXPECT_EQ(openOpen.hard, 0);
  EXPECT_EQ(openClosed.positive, 0);
  EXPECT_GT(openClosed.hard, 0);
  EXPECT_EQ(closedOpen.positive, 0);
  EXPECT_EQ(closedOpen.hard, openOpen.positive);
  EXPECT_EQ(closedClosed.positive, openClosed.hard);
  EXPECT_EQ(closedClosed.hard, 0);
  EXPECT_EQ(unclearOpen.positive + unclearOpen.hard, 0);
  EXPECT_EQ(unclearClosed.positive + unclearClosed.hard, 0);
  const Counts pre[3] = {count(zksb::Role::ClosedPre, 0), count(zksb::Role::ClosedPre, 1),
                         count(zksb::Role::ClosedPre, 2)};
  EXPECT_GT(pre[0].positive, 0);
  EXPECT_EQ(pre[1].positive, pre[0].positive);
  EXPECT_EQ(pre[2].positive, pre[0].positive);

  // Near a closed eye (off it by a little, where an open eye's windows are
  // left out) the open-eye table's windows become hard negatives too, when
  // asked; the open-eyed and unclear faces and the closed-eye table keep
  // their classes.
  data.nearClosedHard = true;
  const Counts nearOpen = count(zksb::Role::Open, 0), nearClosed = count(zksb::Role::Open, 1),
               nearUnclear = count(zksb::Role::Open, 2), nearClosedTable = count(zksb::Role::Closed, 1);
  EXPECT_GT(nearClosed.hard, closedOpen.hard);
  EXPECT_EQ(nearClosed.positive, 0);
  EXPECT_EQ(nearOpen.positive, openOpen.positive);
  EXPECT_EQ(nearOpen.hard, 0);
  EXPECT_EQ(nearUnclear.positive + nearUnclear.hard, 0);
  EXPECT_EQ(nearClosedTable.positive, closedClosed.positive);
  EXPECT_EQ(nearClosedTable.hard, 0);
}

// A threshold raised past zero after training is written as a negative one
// with the stage's responses lowered: the library then rejects exactly the
// windows the raised cascade rejects, at the same stage.
TEST(Train, ThresholdRaisedPastZeroKeepsItsVerdicts) {
  const Fixture f(19, 12, true);
  const zksb::HaarFamily family(19, 12, true);
  zkboost::Cascade cascade;
  ASSERT_TRUE(trainOn(f, smallOptions(2), &cascade, family));
  std::vector<const Patch*> all;
  for (const auto* set : {&f.pos, &f.neg, &f.vpos, &f.vneg})
    for (const Patch& p : *set) all.push_back(&p);
  zksb::HaarScan scan(19, 12, true, 21, 14);
  std::vector<uint8_t> w(family.windowBytes());
  // The last stage's threshold at the median of its sums over the positives
  // (and at least zero), so that it splits them.
  std::vector<int64_t> sums;
  for (const Patch& p : f.pos) {
    scan.load(p.px.data(), p.w, p.w, p.h);
    ASSERT_TRUE(scan.window(1, 1, w.data()));
    sums.push_back(zkboost::stageSum(family, cascade.stages.back(), w.data()));
  }
  std::nth_element(sums.begin(), sums.begin() + ptrdiff_t(sums.size() / 2), sums.end());
  cascade.stages.back().threshold = std::max<int64_t>(0, sums[sums.size() / 2]);
  const zkboost::Cascade raised = cascade;
  std::vector<MInt32> words;
  std::string error;
  EXPECT_FALSE(zksb::tableWords(family, cascade, &words, &error));
  ASSERT_TRUE(zksb::keepThresholdsNegative(&cascade, &error)) << error;
  for (const zkboost::Stage& s : cascade.stages) EXPECT_LT(s.threshold, 0);
  ASSERT_TRUE(zksb::tableWords(family, cascade, &words, &error)) << error;
  DUSKA_HAARCASCADE* lib = scan.load(words.data());
  ASSERT_NE(lib, nullptr);
  int passed = 0, rejectedLast = 0;
  for (const Patch* p : all) {
    scan.load(p->px.data(), p->w, p->w, p->h);
    ASSERT_TRUE(scan.window(1, 1, w.data()));
    const int mine = zkboost::evaluate(family, raised, w.data());
    const MInt32 theirs = scan.verdict(lib, 1, 1);
    EXPECT_EQ(theirs, mine == -1 ? -1 : mine + 1);
    passed += mine == -1;
    rejectedLast += mine == int(raised.stages.size()) - 1;
  }
  EXPECT_GT(passed, 0);
  EXPECT_GT(rejectedLast, 0);
  DUSKA_qryFree(&lib, 0);
}

// Lowering a raised threshold into the responses must not take a stage sum
// below what 32 bits hold: the library adds a stage in 32 bits, and a sum
// that wraps passes where the trainer's rejects. 64 weak classifiers of
// responses near the format's limit leave no room for it.
TEST(Train, ThresholdLoweringKeepsStageSumsIn32Bits) {
  const Fixture f(19, 12, true);
  const zksb::HaarFamily family(19, 12, true);
  zkboost::Cascade cascade;
  ASSERT_TRUE(trainOn(f, smallOptions(2), &cascade, family));
  zkboost::Stage& last = cascade.stages.back();
  const zkboost::Weak w = last.weak[0];
  last.weak.assign(64, w);
  for (zkboost::Weak& x : last.weak) std::fill(x.response, x.response + 48, -33000000);
  last.threshold = 40000000;
  const zkboost::Cascade before = cascade;
  std::string error;
  EXPECT_FALSE(zksb::keepThresholdsNegative(&cascade, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(same(cascade, before));
  // Within 32 bits the same stage is lowered.
  last.threshold = 0;
  for (zkboost::Weak& x : last.weak) std::fill(x.response, x.response + 48, -30000000);
  EXPECT_TRUE(zksb::keepThresholdsNegative(&cascade, &error)) << error;
  EXPECT_LT(cascade.stages.back().threshold, 0);
}

namespace {

// Trains on the small fixture (with hard negatives when asked) with options
// the trainer must refuse: it fails before any stage is kept.
void expectRefused(const zkboost::Options& o, bool withHard, const std::string& what) {
  const Fixture f(20, 14, false);
  const zksb::HaarFamily family(20, 14, false);
  const std::vector<Patch> hardSet = fixture(20, 14, 60, 0, 9);
  PatchSource pos(f.pos, 20, 14, false), neg(f.neg, 20, 14, false), vpos(f.vpos, 20, 14, false),
      vneg(f.vneg, 20, 14, false), hard(hardSet, 20, 14, false);
  zkboost::Cascade c;
  std::string error;
  EXPECT_FALSE(zkboost::train(
      family,
      [&](int) { return zkboost::StageSources{&pos, &neg, &vpos, &vneg, withHard ? &hard : nullptr}; }, o, &c,
      &error))
      << what;
  EXPECT_TRUE(c.stages.empty()) << what;
}

// Each unit of a patch source, its window given `copies` times.
class RepeatSource : public PatchSource {
 public:
  RepeatSource(const std::vector<Patch>& patches, int W, int H, int copies)
      : PatchSource(patches, W, H, false), copies_(copies) {}
  void windows(size_t unit, const std::function<void(const uint8_t*)>& visit) const override {
    for (int k = 0; k < copies_; k++) PatchSource::windows(unit, visit);
  }

 private:
  int copies_;
};

}  // namespace

// A hard weight of zero or less is refused before anything is trained.
TEST(Train, HardWeightMustBePositive) {
  for (double wgt : {0.0, -1.0, std::nan("")}) {
    zkboost::Options o = smallOptions(1);
    o.negatives = 100;
    o.hardWeight = wgt;
    expectRefused(o, true, std::to_string(wgt));
  }
}

// A cap on the hard negatives of one unit: a few units rich in hard windows
// no longer fill a stage's share alone.
TEST(Train, HardPerUnitCapsEachUnitsHardNegatives) {
  const Fixture f(20, 14, false);
  const zksb::HaarFamily family(20, 14, false);
  const std::vector<Patch> hardSet = fixture(20, 14, 60, 0, 9);
  PatchSource pos(f.pos, 20, 14, false), neg(f.neg, 20, 14, false), vpos(f.vpos, 20, 14, false),
      vneg(f.vneg, 20, 14, false);
  const RepeatSource hard(hardSet, 20, 14, 3);
  for (size_t cap : {size_t(0), size_t(1), size_t(2)}) {
    zkboost::Options o = smallOptions(1);
    o.stageSizes = {2};
    o.negatives = 400;  // a share of 200, more than the 180 hard windows
    o.hardPerUnit = cap;
    zkboost::Cascade c;
    std::string error;
    ASSERT_TRUE(zkboost::train(
        family, [&](int) { return zkboost::StageSources{&pos, &neg, &vpos, &vneg, &hard}; }, o, &c, &error))
        << error;
    EXPECT_EQ(c.stages[0].stats.hardNegatives, cap == 0 ? 180u : 60u * cap) << cap;
  }
}

// A hard share outside 0 to 1 is refused before anything is trained: above
// 1 the hard negatives alone could outnumber the stage's negatives and the
// count of the others left to draw would wrap.
TEST(Train, HardShareMustBeAShare) {
  for (double share : {-0.5, 1.5, std::nan("")}) {
    zkboost::Options o = smallOptions(1);
    o.negatives = 40;
    o.hardShare = share;
    expectRefused(o, true, std::to_string(share));
  }
}

// A hit rate outside 0 to 1 (the trainers' options pass one through) is
// refused before anything is trained, rather than turned into a count of
// positives to drop that does not exist.
TEST(Train, HitRatesMustBeShares) {
  for (double rate : {1.5, -0.1, std::nan(""), HUGE_VAL}) {
    for (int where = 0; where < 3; where++) {
      zkboost::Options o = smallOptions(2);
      if (where == 0) o.hitRate = rate;
      if (where == 1) o.stageHitRates = {0.9, rate};
      if (where == 2) o.exhaustedHitRate = rate;
      expectRefused(o, false, std::to_string(rate) + " " + std::to_string(where));
    }
  }
}
