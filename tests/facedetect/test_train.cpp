// The face table trainers on small synthetic fixtures: two classes of 20 x 20
// windows that one feature separates (the left half of a rectangle brighter
// than its right half, or the reverse, over noise). Each family must learn a
// table of the given shape that tells them apart, the library's evaluation
// of the written table must give the trainer's verdict on every window, and
// the written mirror must give on each reflected window what its parent
// gives on the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tools/facedetect/facefamily.h"
#include "tools/facedetect/tablewriter.h"

namespace {

using Px = std::vector<uint8_t>;  // 400 grey pixels

std::vector<Px> fixture(int count, int cls, uint64_t seed) {
  zkboost::Rng rng(seed);
  std::vector<Px> out;
  for (int i = 0; i < count; i++) {
    Px p(400);
    const int contrast = 10 + int(rng.below(40));
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 20; x++) {
        int v = 60 + int(rng.below(120));
        if (y >= 5 && y < 15 && x >= 4 && x < 16) v += ((x < 10) == (cls == 1)) ? contrast : -contrast;
        p[size_t(y * 20 + x)] = uint8_t(std::max(0, std::min(255, v)));
      }
    out.push_back(std::move(p));
  }
  return out;
}

Px reflect(const Px& p) {
  Px r(400);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) r[size_t(y * 20 + x)] = p[size_t(y * 20 + 19 - x)];
  return r;
}

struct Fixture {
  std::vector<Px> pos = fixture(150, 1, 1), neg = fixture(300, 0, 2), vpos = fixture(100, 1, 3),
                  vneg = fixture(100, 0, 4);
};

template <class F>
bool trainOn(const F& family, const Fixture& fx, zkboost::Cascade* cascade) {
  zkfd::PixelSource<F, Px> pos(family, fx.pos), neg(family, fx.neg), vpos(family, fx.vpos), vneg(family, fx.vneg);
  zkboost::Options o;
  o.stageSizes = {2, 4};
  o.hitRate = 0.99;
  o.negativesPerUnit = 1;
  o.poolSize = 600;
  o.fitWindows = 256;
  o.responseScale = 7000;
  o.maxResponse = 3.0;
  o.thresholdLimit = -1;
  o.seed = 11;
  o.threads = 2;
  o.fingerprint = "synthetic";
  std::string error;
  const bool ok = zkboost::train(
      family, [&](int) { return zkboost::StageSources{&pos, &neg, &vpos, &vneg}; }, o, cascade, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

template <class F>
void learnAndAgree(bool sparse) {
  const F family;
  const Fixture fx;
  zkboost::Cascade cascade;
  ASSERT_TRUE(trainOn(family, fx, &cascade));
  std::string text, error;
  ASSERT_TRUE(sparse ? zkfd::sparseText(cascade, &text, &error) : zkfd::lutText(cascade, &text, &error)) << error;
  std::vector<MUInt8> table, mirror;
  ASSERT_TRUE(sparse ? FdWriteSparseTable(text, false, &table, &error) : FdWriteLutTable(text, false, &table, &error))
      << error;
  ASSERT_TRUE(sparse ? FdWriteSparseTable(text, true, &mirror, &error) : FdWriteLutTable(text, true, &mirror, &error))
      << error;
  zkfd::LibraryCascade lib(sparse, table), libMirror(sparse, mirror, &table);
  ASSERT_TRUE(lib.ok());
  ASSERT_TRUE(libMirror.ok());
  // The shape asked for; thresholds below zero as in every stored table.
  const auto* words = reinterpret_cast<const MInt32*>(table.data());
  EXPECT_EQ(words[1], 2);
  EXPECT_EQ(words[2], 20);
  EXPECT_EQ(words[3], 20);
  for (const zkboost::Stage& s : cascade.stages) EXPECT_LT(s.threshold, 0);
  std::vector<uint8_t> rec(family.windowBytes());
  int all = 0, agree = 0, mirrorAgree = 0, posIn = 0, negIn = 0;
  for (const auto* set : {&fx.pos, &fx.neg, &fx.vpos, &fx.vneg})
    for (const Px& p : *set) {
      if (!family.pack(p.data(), rec.data())) continue;
      const int mine = zkboost::evaluate(family, cascade, rec.data());
      int32_t conf = 0, confMirror = 0;
      const int theirs = lib.verdict(p.data(), &conf);
      const int reflected = libMirror.verdict(reflect(p).data(), &confMirror);
      all++;
      agree += mine == theirs;
      mirrorAgree += reflected == theirs && confMirror == conf;
      if (set == &fx.vpos) posIn += mine < 0;
      if (set == &fx.vneg) negIn += mine < 0;
    }
  EXPECT_EQ(agree, all);
  EXPECT_EQ(mirrorAgree, all);
  // The classes are told apart on the validation windows.
  EXPECT_GE(posIn, 95);
  EXPECT_LE(negIn, 5);
}

TEST(FaceTrain, LutFamilyLearnsAndTheLibraryAgrees) { learnAndAgree<zkfd::LutFamily>(false); }
TEST(FaceTrain, SparseFamilyLearnsAndTheLibraryAgrees) { learnAndAgree<zkfd::SparseFamily>(true); }

// A LUT weak classifier of kind 1 mirrors exactly at every scale the trainer
// may choose for it, not only at 8192: its mirror's bin on the reflected
// window is 47 less its own, so a table whose look-up entries rise bin by
// bin gives the same stage sum on both.
TEST(FaceTrain, KindOneMirrorsExactlyAtTheTrainersScales) {
  const std::vector<int32_t>& scales = zkfd::mirrorExactScales();
  ASSERT_GT(scales.size(), 50u);
  const std::vector<Px> windows = fixture(200, 1, 9);
  for (size_t i = 0; i < scales.size(); i += scales.size() / 40) {
    const int32_t u = scales[i];
    SCOPED_TRACE("u " + std::to_string(u));
    // t puts bin 24 where the left-half less right-half difference is about
    // 0; entries rise by 100 a bin, so every bin gives its own sum.
    const int64_t t = -(int64_t(24) << 35) / u;
    std::string text = "stage -2000000\nweak 1 4 5 12 10 4 5 6 10 " + std::to_string(t) + " " + std::to_string(u) + " bins";
    for (int b = 0; b < 48; b++) text += " " + std::to_string(100 * b);
    std::vector<MUInt8> table, mirror;
    std::string error;
    ASSERT_TRUE(FdWriteLutTable(text, false, &table, &error)) << error;
    ASSERT_TRUE(FdWriteLutTable(text, true, &mirror, &error)) << error;
    // Each bin's sum against the threshold of a second stage: the exit
    // stage tells the bins apart.
    for (int cut = 0; cut < 48; cut += 6) {
      std::string staged = text + "\nstage " + std::to_string(100 * cut - 1) +
                           "\nweak 1 4 5 12 10 4 5 6 10 " + std::to_string(t) + " " + std::to_string(u) + " bins";
      for (int b = 0; b < 48; b++) staged += " " + std::to_string(100 * b);
      ASSERT_TRUE(FdWriteLutTable(staged, false, &table, &error)) << error;
      ASSERT_TRUE(FdWriteLutTable(staged, true, &mirror, &error)) << error;
      zkfd::LibraryCascade lib(false, table), libMirror(false, mirror, &table);
      ASSERT_TRUE(lib.ok() && libMirror.ok());
      int same = 0;
      for (const Px& p : windows) {
        int32_t c0 = 0, c1 = 0;
        const int v0 = lib.verdict(p.data(), &c0), v1 = libMirror.verdict(reflect(p).data(), &c1);
        same += v0 == v1 && c0 == c1;
      }
      EXPECT_EQ(same, int(windows.size())) << "cut " << cut;
    }
  }
}

// The crop of an image turned between quarter turns holds only the image:
// each corner of the centred rectangle, turned back, lies inside the
// image, and the rectangle is the largest such (grown by 1 % in both
// sides, a corner leaves the image).
TEST(FaceTrain, TurnedNegativesAreCroppedInsideTheImage) {
  struct Case {
    double w, h, degrees;
  };
  const Case cases[] = {{640, 480, 15}, {640, 480, 45}, {640, 480, 75}, {480, 640, 15},
                        {300, 300, 30}, {1200, 200, 10}, {1200, 200, 60}, {200, 1200, 45}};
  auto inside = [](const Case& c, double W, double H) {
    const double a = c.degrees * M_PI / 180.0;
    for (double sx : {-0.5, 0.5})
      for (double sy : {-0.5, 0.5}) {
        const double x = sx * W, y = sy * H;
        const double u = x * std::cos(a) - y * std::sin(a), v = x * std::sin(a) + y * std::cos(a);
        if (std::fabs(u) > c.w / 2 + 1e-6 || std::fabs(v) > c.h / 2 + 1e-6) return false;
      }
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.degrees));
    const zkfd::InnerSize r = zkfd::innerTurned(c.w, c.h, c.degrees);
    EXPECT_GT(r.w, 0);
    EXPECT_GT(r.h, 0);
    EXPECT_TRUE(inside(c, r.w, r.h));
    EXPECT_FALSE(inside(c, r.w * 1.01, r.h * 1.01));
  }
  // A square turned by 45 degrees holds a square of side s / root 2.
  const zkfd::InnerSize sq = zkfd::innerTurned(100, 100, 45);
  EXPECT_NEAR(sq.w, 100 / std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(sq.h, 100 / std::sqrt(2.0), 1e-9);
  // Unturned, the whole image.
  const zkfd::InnerSize whole = zkfd::innerTurned(640, 480, 0);
  EXPECT_NEAR(whole.w, 640, 1e-9);
  EXPECT_NEAR(whole.h, 480, 1e-9);
  const std::vector<double> three = zkfd::turnAngles(3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_NEAR(three[0], 15, 1e-12);
  EXPECT_NEAR(three[1], 45, 1e-12);
  EXPECT_NEAR(three[2], 75, 1e-12);
  EXPECT_TRUE(zkfd::turnAngles(0).empty());
}

}  // namespace

// The table writer stores each value in its field (a LUT rectangle's in a
// byte, a granule's column and row in 5 bits and its level as one of the
// detector's 4, look-up entries in 16 bits, a mirror's t in 32): a value
// outside its field, given or reflected, is refused, no longer stored as
// another value the table then holds unnoticed. So is a window side of none
// or past what a byte describes.
TEST(FaceTableWriter, RefusesValuesTheirFieldsCannotHold) {
  // 47 zero bins and a last one of `last`.
  auto bins = [](const char* last) {
    std::string b = " bins";
    for (int i = 0; i < 47; i++) b += " 0";
    return b + " " + last;
  };
  const struct {
    bool sparse, mirror;
    std::string lines;  // after a first stage line
    bool writes;
  } cases[] = {
      {false, true, "weak 1 4 5 12 10 4 5 6 10 -4096 8192 const 5", true},
      {false, false, "weak 1 4 5 12 10 4 5 6 10 -4096 8192" + bins("-32768"), true},
      {false, false, "weak 1 4 5 12 10 4 5 6 10 -4096 8192" + bins("70000"), false},
      {false, false, "weak 2 4 5 12 10 255 0 1 1 -4096 8192 step 24 -32768 32767", true},
      {false, false, "weak 2 4 5 12 10 300 0 1 1 -4096 8192 const 5", false},
      {false, false, "weak 2 4 5 12 10 -1 0 1 1 -4096 8192 const 5", false},
      {false, false, "weak 1 4 5 12 10 4 5 6 10 -4096 8192 const 40000", false},
      {false, false, "weak 1 4 5 12 10 4 5 6 10 -4096 8192 step 24 -40000 5", false},
      {false, false, "weak 1 4 5 12 10 4 5 6 10 -4096 1 const 5", true},
      {false, true, "weak 1 4 5 12 10 4 5 6 10 -4096 1 const 5", false},  // t' past 32 bits
      {false, true, "weak 2 15 5 12 10 4 5 6 10 -4096 8192 const 5", false},  // reflected past the window
      {true, true, "weak 1 3 5 1 12 0 0 1000 30000 const 1", true},
      {true, false, "weak 1 31 31 3 12 0 0 1000 30000 const 1", true},
      {true, false, "weak 1 32 5 1 12 0 0 1000 30000 const 1", false},
      {true, false, "weak 1 3 -1 1 12 0 0 1000 30000 const 1", false},
      {true, false, "weak 1 3 5 4 12 0 0 1000 30000 const 1", false},
      {true, false, "weak 1 3 5 1 12 0 0 1000 30000 const 32768", false},
      {true, true, "weak 1 19 5 1 12 0 0 1000 30000 const 1", false},  // reflected past the window
      {false, false, "window 255 20\nweak 1 4 5 12 10 4 5 6 10 -4096 8192 const 5", true},
      {false, true, "window -2147483648 20\nweak 1 4 5 12 10 4 5 6 10 -4096 8192 const 5", false},
      {true, false, "window 20 0\nweak 1 3 5 1 12 0 0 1000 30000 const 1", false},
  };
  for (const auto& c : cases) {
    const std::string text = "stage -10\n" + c.lines + "\n";
    std::vector<MUInt8> table;
    std::string error;
    const bool ok = c.sparse ? FdWriteSparseTable(text, c.mirror, &table, &error)
                             : FdWriteLutTable(text, c.mirror, &table, &error);
    EXPECT_EQ(ok, c.writes) << c.lines << (c.mirror ? " mirrored" : "") << ": " << error;
  }
}

// A LUT feature of a cascade read from a file is checked against the
// family before any window is evaluated: a kind the table does not have or
// a rectangle past the 20 x 20 window is not the family's (its sums were
// read past the window's integral). Every feature the family draws is.
TEST(FaceTrain, LutFamilyHoldsItsOwnFeaturesOnly) {
  const zkfd::LutFamily family;
  for (uint64_t f : family.structured()) ASSERT_TRUE(family.holds(f));
  for (uint64_t f : family.pool(5, 2000)) ASSERT_TRUE(family.holds(f));
  auto feature = [](int kind, std::initializer_list<std::array<int, 4>> rects) {
    zkfd::LutFeature f;
    f.kind = kind;
    int i = 0;
    for (const auto& r : rects) {
      for (int k = 0; k < 4; k++) f.r[i][k] = uint8_t(r[size_t(k)]);
      i++;
    }
    return zkfd::encodeLut(f);
  };
  EXPECT_TRUE(family.holds(feature(1, {{4, 5, 12, 10}, {4, 5, 6, 10}})));
  EXPECT_TRUE(family.holds(feature(5, {{4, 4, 12, 12}, {4, 4, 6, 6}, {10, 10, 6, 6}})));
  EXPECT_FALSE(family.holds(feature(1, {{15, 5, 12, 10}, {15, 5, 6, 10}})));
  EXPECT_FALSE(family.holds(feature(5, {{4, 4, 12, 12}, {4, 4, 6, 6}, {16, 16, 6, 6}})));
  EXPECT_FALSE(family.holds(feature(6, {{4, 5, 6, 10}, {4, 5, 0, 10}})));
  EXPECT_FALSE(family.holds(feature(0, {{4, 5, 12, 10}, {4, 5, 6, 10}})));
  EXPECT_FALSE(family.holds(feature(12, {{4, 5, 12, 10}, {4, 5, 6, 10}})));
}
