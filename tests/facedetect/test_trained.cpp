// The trained tables committed in tools/facedetect/trained/, written by the
// table writer as gen_tables.py would compile them in: each loads and is
// sound by the library's checker, has its view's shape (stages and weak
// classifiers per stage) and the format's ranges, and its mirror is its
// reflection: on every window the mirror's stage sums at the reflected
// window are the parent's at the window, stage by stage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "facedetect/face_models.h"
#include "facedetect/facedetect.h"
#include "fd_util.h"
#include "tools/facedetect/facefamily.h"
#include "tools/facedetect/tablewriter.h"

namespace {

std::string trainedText(const std::string& name) {
  const char* src = std::getenv("ZK_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/tools/facedetect/trained/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Trained {
  const char* file;
  bool sparse;
  std::vector<int> shape;
};

const Trained kTrained[] = {
    {"roll-lut.txt", false, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100}},
    {"roll-sparse.txt", true, {3, 10, 15, 20, 30, 45, 51, 65, 75, 85, 90, 100, 110}},
    {"roll-lut-r3.txt", false, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100}},
    {"roll-sparse-r3.txt", true, {3, 10, 15, 20, 30, 45, 51, 65, 75, 85, 90, 100, 110}},
    {"frontal-lut.txt", false, {3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82}},
    {"frontal-lut-r5.txt", false, {3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82}},
    {"frontal-lut-r6.txt", false, {3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82}},
    {"roll-lut-r4.txt", false, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100}},
    {"roll-sparse-r4.txt", true, {3, 10, 15, 20, 30, 45, 51, 65, 75, 85, 90, 100, 110}},
    {"frontal-sparse-r4.txt", true, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 128, 117}},
    {"frontal-sparse-r5.txt", true, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 128, 117}},
    {"frontal-sparse-r6.txt", true, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 128, 117}},
    {"frontal-sparse-r7.txt", true, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 128, 117}},
};

// The table and its mirror as the table writer gives them.
struct Written {
  std::vector<uint8_t> table, mirror;
};

Written write(const Trained& t) {
  Written w;
  const std::string text = trainedText(t.file);
  std::string why;
  for (bool m : {false, true}) {
    std::vector<uint8_t>* out = m ? &w.mirror : &w.table;
    const bool ok = t.sparse ? FdWriteSparseTable(text, m, out, &why) : FdWriteLutTable(text, m, out, &why);
    EXPECT_TRUE(ok) << t.file << ": " << why;
  }
  return w;
}

const MInt32* words(const std::vector<uint8_t>& b) { return reinterpret_cast<const MInt32*>(b.data()); }

inline MInt32 word(const uint8_t* p) {
  MInt32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// Walks a full table: per stage its weak count, threshold, bin scales and
// look-up entries.
struct Walked {
  std::vector<int> weak;
  std::vector<MInt32> thresholds;
  MInt32 minEntry = 0, maxEntry = 0, minScale = 0;
};

Walked walk(const Trained& t, const std::vector<uint8_t>& table) {
  Walked w;
  const uint8_t* b = table.data();
  const MInt32 stages = word(b + 4);
  size_t off = 16;
  w.minScale = INT32_MAX;
  auto entries = [&](size_t at, MInt32 n) {
    for (MInt32 i = 0; i < 48 * n; i++) {
      MInt16 e;
      std::memcpy(&e, b + at + 2 * size_t(i), 2);
      w.minEntry = std::min<MInt32>(w.minEntry, e);
      w.maxEntry = std::max<MInt32>(w.maxEntry, e);
    }
  };
  for (MInt32 s = 0; s < stages; s++) {
    const MInt32 weak = word(b + off);
    w.weak.push_back(weak);
    if (t.sparse) {
      w.thresholds.push_back(word(b + off + 4));
      MInt32 words = 0;
      for (MInt32 k = 0; k < 4; k++) words += (k + 1) * word(b + off + 8 + 4 * size_t(k));
      size_t at = off + 24 + 4 * size_t(words);
      for (MInt32 i = 0; i < weak; i++) w.minScale = std::min(w.minScale, word(b + at + 8 * size_t(i) + 4));
      at += 8 * size_t(weak);
      entries(at, weak);
      off = at + 96 * size_t(weak);
    } else {
      w.thresholds.push_back(word(b + off + 48));
      size_t at = off + 52;
      for (MInt32 k = 0; k < 11; k++)
        for (MInt32 i = 0; i < word(b + off + 4 + 4 * size_t(k)); i++) {
          at += k == 4 ? 20 : 16;
          w.minScale = std::min(w.minScale, word(b + at - 4));
        }
      entries(at, weak);
      off = at + 96 * size_t(weak);
    }
  }
  return w;
}

TEST(TrainedTables, LoadWithTheirViewsShapeAndTheFormatsRanges) {
  for (const Trained& t : kTrained) {
    SCOPED_TRACE(t.file);
    const Written w = write(t);
    ASSERT_GE(w.table.size(), 16u);
    const MUInt32 n = MUInt32(w.table.size()), nm = MUInt32(w.mirror.size());
    if (t.sparse) {
      EXPECT_EQ(fpry_CheckLUTHidSparseTable(words(w.table), n, nullptr, 0), 1);
      EXPECT_EQ(fpry_CheckLUTHidSparseTable(words(w.mirror), nm, words(w.table), n), 1);
    } else {
      EXPECT_EQ(fpry_CheckLUTHidTable(words(w.table), n, nullptr, 0), 1);
      EXPECT_EQ(fpry_CheckLUTHidTable(words(w.mirror), nm, words(w.table), n), 1);
    }
    EXPECT_EQ(words(w.table)[2], 20);
    EXPECT_EQ(words(w.table)[3], 20);
    const Walked k = walk(t, w.table);
    EXPECT_EQ(k.weak, t.shape);
    // A threshold outside what the stage's look-up entries can sum to would
    // make the stage pass or fail every window.
    for (size_t s = 0; s < k.thresholds.size() && s < k.weak.size(); s++) {
      EXPECT_GT(k.thresholds[s], -32767 * k.weak[s]) << "stage " << s;
      EXPECT_LT(k.thresholds[s], 32767 * k.weak[s]) << "stage " << s;
    }
    EXPECT_GE(k.minEntry, -32767);
    EXPECT_LE(k.maxEntry, 32767);
    EXPECT_GT(k.minScale, 0);
    zkfd::LibraryCascade lib(t.sparse, w.table);
    EXPECT_TRUE(lib.ok());
  }
}

TEST(TrainedTables, MirrorsAreTheReflections) {
  // Smooth random windows (bilinear over a coarse grid of random levels) and
  // the same windows' reflections.
  zkboost::Rng rng(5);
  std::vector<std::vector<uint8_t>> windows;
  for (int n = 0; n < 400; n++) {
    int g[6][6];
    for (auto& row : g)
      for (int& v : row) v = int(rng.below(256));
    std::vector<uint8_t> px(400);
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 20; x++) {
        const double fx = x / 4.0, fy = y / 4.0;
        const int ix = int(fx), iy = int(fy);
        const double ax = fx - ix, ay = fy - iy;
        const double v = (1 - ay) * ((1 - ax) * g[iy][ix] + ax * g[iy][ix + 1]) +
                         ay * ((1 - ax) * g[iy + 1][ix] + ax * g[iy + 1][ix + 1]);
        px[size_t(y * 20 + x)] = uint8_t(v);
      }
    windows.push_back(px);
  }
  for (const Trained& t : kTrained) {
    SCOPED_TRACE(t.file);
    const Written w = write(t);
    zkfd::LibraryCascade lib(t.sparse, w.table), mirror(t.sparse, w.mirror, &w.table);
    ASSERT_TRUE(lib.ok() && mirror.ok());
    int same = 0;
    for (const auto& px : windows) {
      std::vector<uint8_t> r(400);
      for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) r[size_t(y * 20 + x)] = px[size_t(y * 20 + 19 - x)];
      same += lib.stageSums(px.data()) == mirror.stageSums(r.data());
    }
    EXPECT_EQ(same, int(windows.size()));
  }
}

// The trained roll tables as the writer makes them from their committed text,
// beside the compiled-in frontal and yaw tables and the detector's arena,
// leave the 1 MiB of the 10 MiB pool that the front end keeps free.
TEST(TrainedTables, FitThePoolBesideTheOtherTables) {
  const Written lut = write(kTrained[0]), sparse = write(kTrained[1]);
  const MInt32* l[5] = {ryFaceModelTable, ryFaceModelTableyaw60, ryFaceModelTableyawn60, words(lut.table),
                        words(lut.mirror)};
  const MInt32* s[5] = {ryFaceSparseModelTable, ryFaceSparseModelTableyaw60, ryFaceSparseModelTableyawn60,
                        words(sparse.table), words(sparse.mirror)};
  EXPECT_GE(poolLeftBesideArena(l, s), MUInt64(1) << 20);
}

}  // namespace
