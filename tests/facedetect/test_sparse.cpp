// Sparse cascades: table walk, loading and release, granule offsets, the
// window normaliser, evaluation, mirrors and the confidence divisor.
#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>
#include <random>
#include <sstream>

#include "facedetect/face_models.h"
#include "fd_strips.h"
#include "fd_util.h"

namespace {

// A scan image with its pyramid (four levels in one block) and the wide
// integrals, as the detector lays them out.
struct Scan {
  MInt32 w, h;
  MemManager* arena;
  ImageHeader* pyr[4];
  ImageHeader* s16;
  ImageHeader* sq;
  Scan(MInt32 w_, MInt32 h_) : w(w_), h(h_) {
    arena = fpry_ryCreateMemManager(4 * w * h + FD_INTEGRAL_ROW * 6 * (h + 3) + 8192, 0);
    const MInt32 pitch = fpry_ryWidthStep(w, FD_DEPTH_8U, 1);
    auto* block = static_cast<MUInt8*>(fpry_ryAllocMem(MUInt32(4 * pitch * h), arena));
    for (MInt32 l = 0; l < 4; l++) pyr[l] = fpry_ryCreateImageHeader(w, h, FD_DEPTH_8U, 1, block + l * pitch * h, arena);
    s16 = fpry_ryCreateImage(FD_INTEGRAL_ROW, h + 3, FD_DEPTH_16S, 1, arena);
    sq = fpry_ryCreateImage(FD_INTEGRAL_ROW, h + 3, FD_DEPTH_32S, 1, arena);
  }
  ~Scan() { fpry_ryDestroyMemManager(&arena); }
  MUInt8& at(MInt32 x, MInt32 y) { return pyr[0]->imageData[y * pyr[0]->widthStep + x]; }
  void build() {
    iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(pyr[0]->imageData, pyr[0]->widthStep,
                                                  reinterpret_cast<MUInt16*>(s16->imageData), s16->widthStep,
                                                  reinterpret_cast<MInt32*>(sq->imageData), sq->widthStep, w, h);
    for (MInt32 k = 1; k <= 3; k++) fpry_ComputeimgpyramidbasedonIntegral(pyr[k], s16, w, h, k, 0, 0);
  }
  void bind(LutHidSparseCascade* c) {
    ryInitialSparseCascade_32shift(c, nullptr, sq, s16, pyr);
    rySetImagesForSparseClassifierCascade(c, 1.0);
  }
};

std::string granule(std::mt19937& rng) {
  const MInt32 lv = MInt32(rng() % 4), d = 1 << lv;
  std::ostringstream o;
  o << rng() % MUInt32(21 - d) << " " << rng() % MUInt32(21 - d) << " " << lv;
  return o.str();
}

std::string randomSparseText(std::mt19937& rng, MInt32 stages, MInt32 perStage, MInt32 threshold) {
  std::ostringstream o;
  for (MInt32 s = 0; s < stages; s++) {
    o << "stage " << threshold << "\n";
    for (MInt32 i = 0; i < perStage; i++) {
      const MInt32 kind = 1 + MInt32(rng() % 4);
      o << "weak " << kind;
      for (MInt32 g = 0; g < 2 * kind; g++) o << " " << granule(rng);
      o << " " << 234419 + rng() % 8000000 << " " << 27833 + rng() % 400000 << " bins";
      for (int b = 0; b < 48; b++) o << " " << MInt32(rng() % 2001) - 1000;
      o << "\n";
    }
  }
  return o.str();
}

TEST(FdSparseTable, FiveShapesWalkToTheirSizes) {
  struct Shape { std::vector<MInt32> stages; MInt32 granules; bool mirror; MUInt32 bytes; };
  const std::vector<MInt32> yaw = {3, 10, 15, 20, 30, 45, 55, 65, 67, 85, 90, 100, 110, 120};
  const std::vector<MInt32> roll = {3, 10, 15, 20, 30, 45, 51, 65, 75, 85, 90, 100, 110};
  const Shape shapes[] = {
      {{3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 128, 117}, 4762, false, 150684},
      {yaw, 3274, false, 91660}, {yaw, 3274, true, 6900}, {roll, 3002, false, 79028}, {roll, 3002, true, 6332}};
  std::mt19937 rng(1);
  std::vector<MInt32> parent;
  std::string parentText;
  for (const Shape& sh : shapes) {
    MInt32 weak = 0;
    for (MInt32 n : sh.stages) weak += n;
    // Kinds chosen greedily so that the granule words add up.
    MInt32 words = sh.granules / 2, left = weak;
    std::ostringstream o;
    for (MInt32 n : sh.stages) {
      o << "stage -1000\n";
      for (MInt32 i = 0; i < n; i++, left--) {
        const MInt32 kind = std::min(4, words - (left - 1));
        words -= kind;
        o << "weak " << kind;
        for (MInt32 g = 0; g < 2 * kind; g++) o << " " << granule(rng);
        o << " 1000 30000 step 24 -1 1\n";
      }
    }
    if (sh.mirror) o.str(parentText);
    parentText = o.str();
    const auto t = sparseTable(o.str(), sh.mirror);
    EXPECT_EQ(fpry_LUTHidSparseTableSize(t.data(), MUInt32(4 * t.size()), sh.mirror), sh.bytes);
    if (sh.mirror) {
      EXPECT_EQ(fpry_CheckLUTHidSparseTable(t.data(), MUInt32(4 * t.size()), parent.data(), MUInt32(4 * parent.size())), 1);
      auto bad = t;
      bad[7] ^= 1;  // a granule of the mirror no longer its parent's reflected
      EXPECT_EQ(fpry_CheckLUTHidSparseTable(bad.data(), MUInt32(4 * bad.size()), parent.data(), MUInt32(4 * parent.size())), 0);
    } else {
      EXPECT_EQ(fpry_CheckLUTHidSparseTable(t.data(), MUInt32(4 * t.size()), nullptr, 0), 1);
      LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, nullptr, t.data(), 5);
      ASSERT_NE(c, nullptr);
      const MInt32 areas[] = {1369, 961, 676, 484, 324};
      for (int k = 0; k < 5; k++) EXPECT_EQ(c->normArea[k], areas[k]);
      EXPECT_EQ(c->stages[0].offsets[1] - c->stages[0].offsets[0], sh.granules);
      ReleaseSparseCascade(&c, 0, 0, nullptr);
      parent = t;
    }
  }
}

// A mirror shares its parent's bins and look-up tables weak classifier by
// weak classifier, so it loads only beside a parent of its own shape.
TEST(FdSparseTable, MirrorLoadsOnlyBesideAParentOfItsShape) {
  std::mt19937 rng(12);
  const std::string parentText = randomSparseText(rng, 2, 3, -1000);
  const std::vector<MInt32> parentTable = sparseTable(parentText);
  LutHidSparseCascade* parent = fpry_LoadLUTHidSparseCascade(0, nullptr, parentTable.data(), 5);
  ASSERT_NE(parent, nullptr);
  const struct {
    std::string text;
    bool loads;
  } cases[] = {{parentText, true}, {randomSparseText(rng, 3, 3, -1000), false},
               {randomSparseText(rng, 1, 3, -1000), false}, {randomSparseText(rng, 2, 5, -1000), false}};
  for (const auto& k : cases) {
    const std::vector<MInt32> t = sparseTable(k.text, true);
    LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, parent, t.data(), 5);
    EXPECT_EQ(c != nullptr, k.loads);
    if (c) ReleaseSparseCascade(&c, 0, 0, nullptr);
  }
  ReleaseSparseCascade(&parent, 0, 0, nullptr);
}

TEST(FdSparseEval, GranuleOffsetsPerOrientation) {
  const auto t = sparseTable("stage -10\nweak 1 3 5 1 12 0 0 1000 30000 const 1\n");
  LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, nullptr, t.data(), 5);
  Scan sc(40, 30);
  sc.bind(c);
  const MInt32 pitch = sc.pyr[0]->widthStep, plane = pitch * 30;
  const MInt32* off[4] = {c->stages[0].offsets[0], c->stages[0].offsets[1], c->stages[0].offsets[2], c->stages[0].offsets[3]};
  EXPECT_EQ(off[0][0], plane + 5 * pitch + 3);                 // (3, 5) level 1
  EXPECT_EQ(off[1][0], plane + (20 - 3 - 2) * pitch + 5);      // column y, row W - x - d
  EXPECT_EQ(off[2][0], plane + 3 * pitch + (20 - 5 - 2));      // column W - y - d, row x
  EXPECT_EQ(off[3][0], plane + (20 - 5 - 2) * pitch + 20 - 3 - 2);
  EXPECT_EQ(off[0][1], 12);
  ReleaseSparseCascade(&c, 0, 0, nullptr);
}

TEST(FdSparseEval, NormaliserMatchesTheWindow) {
  const auto t = sparseTable("stage -10\nweak 1 3 5 1 12 0 0 1000 30000 const 1\n");
  LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, nullptr, t.data(), 5);
  Scan sc(60, 40);
  std::mt19937 rng(4);
  for (MInt32 y = 0; y < 40; y++)
    for (MInt32 x = 0; x < 60; x++) sc.at(x, y) = x < 30 ? 90 : MUInt8(rng());
  sc.build();
  sc.bind(c);
  std::vector<ScanWindow> wins;
  for (MInt32 r = 0; r + 20 <= 40; r += 5)
    for (MInt32 col = 0; col + 20 <= 60; col += 5) wins.push_back({col + FD_INTEGRAL_ROW * r, -1});
  fpry_ComputeSparseInvVar_32shift(c, 4, wins.data(), MInt32(wins.size()));
  for (const ScanWindow& w : wins) {
    const MInt32 col = w.packedPos % FD_INTEGRAL_ROW, r = w.packedPos / FD_INTEGRAL_ROW;
    MInt64 S = 0, Q = 0;
    for (MInt32 y = r + 1; y < r + 19; y++)
      for (MInt32 x = col + 1; x < col + 19; x++) {
        S += sc.at(x, y);
        Q += sc.at(x, y) * sc.at(x, y);
      }
    const MInt64 v = 324 * Q - S * S;
    const MInt32 want = v == 0 ? 0 : (1 << 28) / (v < (MInt64(1) << 31) ? ryfastSqrt(MInt32(v)) : rySqrt64(MUInt32(v), MUInt32(v >> 32)));
    EXPECT_EQ(w.invStd, want) << col << "," << r;
    if (col + 19 <= 30) {
      EXPECT_EQ(w.invStd, 0);  // uniform grey
    }
  }
  ReleaseSparseCascade(&c, 0, 0, nullptr);
}

// Evaluating a mirror at a window equals its parent on the reflected image.
TEST(FdSparseEval, MirrorIsParentReflected) {
  std::mt19937 rng(9);
  const std::string text = randomSparseText(rng, 6, 20, -2000);
  const auto pt = sparseTable(text), mt = sparseTable(text, true);
  ASSERT_EQ(fpry_CheckLUTHidSparseTable(mt.data(), MUInt32(4 * mt.size()), pt.data(), MUInt32(4 * pt.size())), 1);
  LutHidSparseCascade* p = fpry_LoadLUTHidSparseCascade(0, nullptr, pt.data(), 5);
  LutHidSparseCascade* m = fpry_LoadLUTHidSparseCascade(0, p, mt.data(), 5);
  Scan a(48, 36), b(48, 36);
  for (MInt32 y = 0; y < 36; y++)
    for (MInt32 x = 0; x < 48; x++) a.at(x, y) = b.at(47 - x, y) = MUInt8((x * x + 7 * y + rng() % 40) & 255);
  a.build();
  b.build();
  a.bind(m);
  b.bind(p);
  MInt32 deep = 0;
  for (MInt32 r = 0; r + 20 <= 36; r += 2)
    for (MInt32 col = 0; col + 20 <= 48; col += 2) {
      ScanWindow wa{col + FD_INTEGRAL_ROW * r, 0}, wb{48 - 20 - col + FD_INTEGRAL_ROW * r, 0};
      fpry_ComputeSparseInvVar_32shift(m, 4, &wa, 1);
      fpry_ComputeSparseInvVar_32shift(p, 4, &wb, 1);
      ASSERT_EQ(wa.invStd, wb.invStd);
      MInt32 ca = 1, cb = 2;
      const MInt32 ra = runSparseClassifier_32shift(m, &wa, 1, &ca, 0);
      const MInt32 rb = runSparseClassifier_32shift(p, &wb, 1, &cb, 0);
      ASSERT_EQ(ra, rb);
      ASSERT_EQ(ca, cb);
      deep += ra != 0;
    }
  EXPECT_GT(deep, 0);
  ReleaseSparseCascade(&m, 0, 0, nullptr);
  ReleaseSparseCascade(&p, 0, 0, nullptr);
}

// An 18-stage cascade lowered to 16: the divisor counts the stages from the
// start to the end, those a rejected window never reached included.
TEST(FdSparseEval, RejectionDepthAndDivisor) {
  std::ostringstream o;
  for (MInt32 s = 0; s < 18; s++) {
    o << "stage -" << (s == 5 ? 1 : 5000 + 1000 * s) << "\n";
    o << "weak 1 0 0 0 1 0 0 1000 30000 const " << (s == 5 ? -10 : 3000 + s) << "\n";
  }
  const auto t = sparseTable(o.str());
  LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, nullptr, t.data(), 5);
  c->stageCount -= 2;
  Scan sc(20, 20);
  sc.build();
  sc.bind(c);
  ScanWindow w{0, 0};
  MInt32 conf = -1;
  EXPECT_EQ(runSparseClassifier_32shift(c, &w, 1, &conf, 0), -5);
  MInt64 acc = 0;
  for (MInt32 s = 0; s < 5; s++) acc += (3000 + s + 5000 + 1000 * s) >> 10;
  EXPECT_EQ(conf, acc / 16);
  conf = -1;
  EXPECT_EQ(runSparseClassifier_32shift(c, &w, 1, &conf, 2), -5);
  acc = 0;
  for (MInt32 s = 2; s < 5; s++) acc += (3000 + s + 5000 + 1000 * s) >> 10;
  EXPECT_EQ(conf, acc / 14);
  EXPECT_EQ(runSparseClassifier_32shift(c, &w, 1, &conf, 16), 1);
  EXPECT_EQ(conf, 0);
  ReleaseSparseCascade(&c, 0, 0, nullptr);
}

TEST(FdSparseEval, BinsClampToTheTable) {
  // offset + invStd x f = 60.x and -3 bins' worth: entries 47 and 0.
  const LutBinParam p{MInt32((60LL << 35) / 65536), 65536};
  EXPECT_EQ(fpry_LutBin(p, 0, 0), 47);
  const LutBinParam q{-MInt32((3LL << 35) / 65536), 65536};
  EXPECT_EQ(fpry_LutBin(q, 0, 0), 0);
  std::ostringstream o;
  o << "stage 0\nweak 1 0 0 0 0 0 0 " << p.offset << " 65536 bins";
  for (int i = 0; i < 48; i++) o << " " << (i == 47 ? 5 : -5);
  o << "\nstage 0\nweak 1 0 0 0 0 0 0 " << q.offset << " 65536 bins";
  for (int i = 0; i < 48; i++) o << " " << (i == 0 ? 5 : -5);
  o << "\n";
  const auto t = sparseTable(o.str());
  LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, nullptr, t.data(), 5);
  Scan sc(20, 20);
  sc.build();
  sc.bind(c);
  ScanWindow w{0, 0};
  MInt32 conf;
  EXPECT_EQ(runSparseClassifier_32shift(c, &w, 1, &conf, 0), 1);
  ReleaseSparseCascade(&c, 0, 0, nullptr);
}

TEST(FdSparseTable, FailedLoadsGiveEverythingBack) {
  std::mt19937 rng(2);
  const auto t = sparseTable(randomSparseText(rng, 8, 40, -100));
  std::vector<MUInt8> buf(1 << 20);
  bool loaded = false;
  for (MUInt32 size = 512; size < 100000 && !loaded; size += 256) {
    const MMemContext pool = MMemMgrCreate(buf.data(), size);
    ASSERT_NE(pool, 0u);
    const MUInt64 before = poolFree(pool);
    LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(pool, nullptr, t.data(), 5);
    if (c) {
      ReleaseSparseCascade(&c, pool, 0, nullptr);
      loaded = true;
    }
    ASSERT_EQ(poolFree(pool), before) << size;
  }
  EXPECT_TRUE(loaded);
}

}  // namespace

namespace {

// The evaluation in its plainest form: every weak classifier in table
// order, every stage summed in full before its threshold is looked at, each
// granule read from its own pyramid level at the place its table code gives,
// turned for orientation o (not through the offsets or streams the loader
// prepared, so that a wrong prepared offset shows as a difference).
MInt32 plainEvaluation(const LutHidSparseCascade* c, const ScanWindow& w, MInt32 o, MInt32* conf, MInt32 start) {
  const MInt32 wx = w.packedPos % FD_INTEGRAL_ROW, wy = w.packedPos / FD_INTEGRAL_ROW, W = c->windowWidth;
  const auto pixel = [&](const LutHidSparseStage& st, MInt64 k) {
    const MUInt16 code = MUInt16(st.granuleWords[k / 2] >> (16 * (k & 1)));
    const MInt32 x = code & 31, y = (code >> 5) & 31, lv = code >> 10, d = 1 << lv;
    const MInt32 col[4] = {x, y, W - y - d, W - x - d}, row[4] = {y, W - x - d, x, W - y - d};
    const ImageHeader* level = c->pyramid[lv];
    return MInt32(level->imageData[ptrdiff_t(wy + row[o - 1]) * level->widthStep + wx + col[o - 1]]);
  };
  if (start >= c->stageCount) {
    *conf = 0;
    return 1;
  }
  MInt64 acc = 0;
  for (MInt32 s = start; s < c->stageCount; s++) {
    const LutHidSparseStage& st = c->stages[s];
    MUInt32 sum = 0;
    MInt32 weak = 0;
    MInt64 granule = 0;
    for (MInt32 k = 1; k <= 4; k++)
      for (MInt32 j = 0; j < st.kindCount[k - 1]; j++, weak++, granule += 2 * k) {
        MInt32 f = 0;
        for (MInt32 g = 0; g < 2 * k; g++) f += (g < k ? 1 : -1) * pixel(st, granule + g);
        sum += MUInt32(MInt32(st.luts[FD_BINS * weak + fpry_LutBin(st.bins[weak], w.invStd, f)]));
      }
    const MInt64 margin = MInt64(MInt32(sum)) - st.threshold;
    if (margin <= 0) {
      *conf = MInt32(acc / (c->stageCount - start));
      return -s;
    }
    acc += margin >> 10;
  }
  *conf = MInt32(acc / (c->stageCount - start));
  return 1;
}

// The evaluation against the plain one at every 20 x 20 window of a
// width x height scan, each orientation, stage limit and start: the same
// result and confidence. seen(limit, start, result) follows each window.
template <typename Seen>
void expectPlainEverywhere(LutHidSparseCascade* c, MInt32 width, MInt32 height,
                           std::initializer_list<MInt32> limits, std::initializer_list<MInt32> starts, Seen seen) {
  const MInt32 stages = c->stageCount;
  for (MInt32 limit : limits)
    for (MInt32 r = 0; r + 20 <= height; r++)
      for (MInt32 col = 0; col + 20 <= width; col++) {
        ScanWindow w{col + FD_INTEGRAL_ROW * r, 0};
        fpry_ComputeSparseInvVar_32shift(c, 4, &w, 1);
        for (MInt32 o = 1; o <= 4; o++)
          for (MInt32 start : starts) {
            c->stageCount = limit;
            MInt32 got = -7, want = -9;
            const MInt32 rg = runSparseClassifier_32shift(c, &w, o, &got, start);
            const MInt32 rw = plainEvaluation(c, w, o, &want, start);
            c->stageCount = stages;
            ASSERT_EQ(rg, rw) << "at " << col << "," << r << " o " << o << " start " << start << " limit " << limit;
            ASSERT_EQ(got, want) << "at " << col << "," << r << " o " << o << " start " << start << " limit " << limit;
            seen(limit, start, rw);
          }
      }
}

}  // namespace

// The scan's evaluation leaves a stage as soon as its threshold is out of
// reach; at every window of a textured image it gives the plain
// evaluation's result and confidence: the shipped tables (a mirror among
// them) and a random table whose stages mostly pass, every orientation,
// whole cascades and the driver's prefixes, from several starts.
TEST(FdSparseEval, EarlyExitsKeepEveryResult) {
  std::mt19937 rng(21);
  std::ostringstream lopsided;
  for (MInt32 s = 0; s < 8; s++) {
    lopsided << "stage " << -3000 + 1500 * s << "\n";
    for (MInt32 i = 0; i < 12; i++) {
      const MInt32 kind = 1 + MInt32(rng() % 4);
      lopsided << "weak " << kind;
      for (MInt32 g = 0; g < 2 * kind; g++) lopsided << " " << granule(rng);
      lopsided << " " << 234419 + rng() % 8000000 << " " << 27833 + rng() % 400000 << " bins";
      for (int b = 0; b < 48; b++) lopsided << " " << MInt32(rng() % 3001) - 1000;
      lopsided << "\n";
    }
  }
  const auto random = sparseTable(lopsided.str());
  LutHidSparseCascade* yaw = fpry_LoadLUTHidSparseCascade(0, nullptr, ryFaceSparseModelTableyaw60, 5);
  LutHidSparseCascade* cascades[] = {fpry_LoadLUTHidSparseCascade(0, nullptr, ryFaceSparseModelTable, 5), yaw,
                                     fpry_LoadLUTHidSparseCascade(0, yaw, ryFaceSparseModelTableyawn60, 5),
                                     fpry_LoadLUTHidSparseCascade(0, nullptr, random.data(), 5)};
  Scan sc(72, 56);
  // Smooth shading, dark blobs and fine noise: windows of every contrast.
  for (MInt32 y = 0; y < 56; y++)
    for (MInt32 x = 0; x < 72; x++) {
      const MInt32 blob = ((x / 6 + y / 5) % 3 == 0) ? 70 : 0;
      sc.at(x, y) = MUInt8(std::clamp(MInt32(60 + 2 * x + y) - blob + MInt32(rng() % 24), 0, 255));
    }
  sc.build();
  MInt32 deepest[4] = {};
  for (MInt32 k = 0; k < 4; k++) {
    LutHidSparseCascade* c = cascades[k];
    ASSERT_NE(c, nullptr);
    sc.bind(c);
    const MInt32 stages = c->stageCount;
    SCOPED_TRACE(k);
    expectPlainEverywhere(c, 72, 56, {2, 3, stages}, {0, 2, 3}, [&](MInt32 limit, MInt32 start, MInt32 rw) {
      if (limit == stages && start == 0) deepest[k] = std::max(deepest[k], rw == 1 ? stages : -rw);
    });
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(deepest[0], 3);
  EXPECT_EQ(deepest[3], cascades[3]->stageCount);
  for (LutHidSparseCascade*& c : cascades) ReleaseSparseCascade(&c, 0, 0, nullptr);
}

// Stages of bin scale 8192 are summed from prepared streams: one of plain
// look-up entries, one of two-valued stumps (bins where the upper value
// starts anywhere from 1 to 47, rises up and down, constant entries), and
// one whose stumps sit so far off that their products pass 32 bits and
// fall back to bins. Each gives the plain evaluation's result and
// confidence at every window, orientation, prefix and start.
TEST(FdSparseEval, UnitScaleStreamsKeepEveryResult) {
  std::mt19937 rng(34);
  std::ostringstream text;
  for (MInt32 s = 0; s < 9; s++) {
    text << "stage " << -2500 + 1200 * (s % 3) << "\n";
    for (MInt32 i = 0; i < 10; i++) {
      const MInt32 kind = 1 + MInt32(rng() % 4);
      text << "weak " << kind;
      for (MInt32 g = 0; g < 2 * kind; g++) text << " " << granule(rng);
      const MInt32 form = s / 3;  // 0: look-up entries, 1: stumps, 2: stumps out of reach
      const MInt64 offset = form == 2 ? -2147483647 + MInt32(rng() % 1000) : 90000000 + MInt32(rng() % 17000000);
      text << " " << offset << " 8192 bins";
      const MInt32 m = 1 + MInt32(rng() % 47), lower = MInt32(rng() % 2001) - 1000;
      const MInt32 upper = i == 0 ? lower : MInt32(rng() % 2001) - 1000;
      for (MInt32 b = 0; b < 48; b++)
        text << " " << (form == 0 ? MInt32(rng() % 2001) - 1000 : b < m ? lower : upper);
      text << "\n";
    }
  }
  const auto table = sparseTable(text.str());
  LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, nullptr, table.data(), 5);
  ASSERT_NE(c, nullptr);
  for (MInt32 s = 0; s < 9; s++) {
    EXPECT_EQ(c->stages[s].unitScale, 1) << s;
    EXPECT_EQ(c->stages[s].stumps, s / 3 == 1 ? 1 : 0) << s;
  }
  Scan sc(64, 48);
  for (MInt32 y = 0; y < 48; y++)
    for (MInt32 x = 0; x < 64; x++) {
      const MInt32 blob = ((x / 5 + y / 7) % 3 == 0) ? 80 : 0;
      sc.at(x, y) = MUInt8(std::clamp(MInt32(50 + 2 * x + y) - blob + MInt32(rng() % 30), 0, 255));
    }
  sc.build();
  sc.bind(c);
  const MInt32 stages = c->stageCount;
  MInt32 passed = 0;
  expectPlainEverywhere(c, 64, 48, {2, 5, stages}, {0, 3, 6},
                        [&](MInt32, MInt32, MInt32 rw) { passed += rw == 1 || -rw >= 4; });
  if (HasFatalFailure()) return;
  EXPECT_GT(passed, 0);
  ReleaseSparseCascade(&c, 0, 0, nullptr);
}

// Stages of the three forms in turn (scaled look-up entries, unit-scale
// look-up entries, unit-scale stumps), so that one load lays out offset
// arrays and streams side by side: every load in a pool too small gives all
// back, the first that fits evaluates as the plain one does, and a second
// load after its release does too.
TEST(FdSparseEval, MixedStageFormsKeepEveryResult) {
  std::mt19937 rng(35);
  std::ostringstream text;
  for (MInt32 s = 0; s < 9; s++) {
    text << "stage -1200\n";
    for (MInt32 i = 0; i < 3 + s % 4; i++) {
      const MInt32 kind = 1 + MInt32(rng() % 4);
      text << "weak " << kind;
      for (MInt32 g = 0; g < 2 * kind; g++) text << " " << granule(rng);
      const MInt32 form = s % 3;  // 0: scaled, 1: unit-scale entries, 2: unit-scale stumps
      if (form == 0)
        text << " " << 234419 + rng() % 8000000 << " " << 27833 + rng() % 400000 << " bins";
      else
        text << " " << 90000000 + MInt32(rng() % 17000000) << " 8192 bins";
      const MInt32 m = 1 + MInt32(rng() % 47), lower = MInt32(rng() % 2001) - 1000, upper = MInt32(rng() % 2001) - 1000;
      for (MInt32 b = 0; b < 48; b++) text << " " << (form != 2 ? MInt32(rng() % 2001) - 1000 : b < m ? lower : upper);
      text << "\n";
    }
  }
  const auto table = sparseTable(text.str());
  Scan sc(48, 40);
  for (MInt32 y = 0; y < 40; y++)
    for (MInt32 x = 0; x < 48; x++) sc.at(x, y) = MUInt8(std::clamp(MInt32(40 + 3 * x + 2 * y) + MInt32(rng() % 40), 0, 255));
  sc.build();
  std::vector<MUInt8> buf(1 << 20);
  LutHidSparseCascade* c = nullptr;
  MMemContext pool = 0;
  for (MUInt32 size = 512; size < 200000 && !c; size += 64) {
    pool = MMemMgrCreate(buf.data(), size);
    ASSERT_NE(pool, 0u);
    const MUInt64 before = poolFree(pool);
    c = fpry_LoadLUTHidSparseCascade(pool, nullptr, table.data(), 5);
    if (!c) {
      ASSERT_EQ(poolFree(pool), before) << size;
    }
  }
  ASSERT_NE(c, nullptr);
  for (MInt32 s = 0; s < 9; s++) {
    EXPECT_EQ(c->stages[s].unitScale, s % 3 != 0 ? 1 : 0) << s;
    EXPECT_EQ(c->stages[s].stumps, s % 3 == 2 ? 1 : 0) << s;
  }
  const MUInt64 loaded = poolFree(pool);
  for (int round = 0; round < 2; round++) {
    sc.bind(c);
    MInt32 depth[10] = {};
    expectPlainEverywhere(c, 48, 40, {c->stageCount}, {0}, [&](MInt32, MInt32, MInt32 rw) { depth[rw == 1 ? 9 : -rw]++; });
    if (HasFatalFailure()) return;
    EXPECT_GT(depth[9], 0);  // windows through every stage: every stage's sum compared
    ReleaseSparseCascade(&c, pool, 0, nullptr);
    ReleaseSparseCascade(&c, pool, 0, nullptr);  // a second release of the emptied handle does nothing
    if (round == 0) {
      c = fpry_LoadLUTHidSparseCascade(pool, nullptr, table.data(), 5);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(poolFree(pool), loaded);
    }
  }
  MMemMgrDestroy(pool);
}

namespace {

// A table the checker accepts with a stage of 65,539 weak classifiers (the
// walk allows 65,536 of each kind) whose best entries sum past 2^31: it
// loads, and the evaluation gives the plain one's result and confidence.
TEST(FdSparseEval, StageOf65539WeakClassifiers) {
  std::mt19937 rng(14);
  std::ostringstream text;
  text << "stage 2000000000\n";
  for (MInt32 i = 0; i < 65539; i++) {
    const MInt32 kind = i < 65536 ? 1 : 2;
    text << "weak " << kind;
    for (MInt32 g = 0; g < 2 * kind; g++) text << " " << granule(rng);
    text << " 90000000 8192 step 24 " << 30000 + MInt32(rng() % 2000) << " 32767\n";
  }
  const auto table = sparseTable(text.str());
  ASSERT_EQ(fpry_CheckLUTHidSparseTable(table.data(), MUInt32(4 * table.size()), nullptr, 0), 1);
  LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, nullptr, table.data(), 5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->stages[0].weakCount, 65539);
  Scan sc(22, 21);
  for (MInt32 y = 0; y < 21; y++)
    for (MInt32 x = 0; x < 22; x++) sc.at(x, y) = MUInt8(rng());
  sc.build();
  sc.bind(c);
  expectPlainEverywhere(c, 22, 21, {1}, {0}, [](MInt32, MInt32, MInt32) {});
  ReleaseSparseCascade(&c, 0, 0, nullptr);
}

}  // namespace

namespace {

// A table of stages (threshold `first` + `step` x s): weak classifier i of
// kind kindOf(i), random granules, bin offset offsetOf() and scale
// scaleOf(), look-up entries from entries().
template <typename Kind, typename Offset, typename Scale, typename Entries>
std::string weakText(std::mt19937& rng, MInt32 stages, MInt32 perStage, MInt32 first, MInt32 step, Kind kindOf,
                     Offset offsetOf, Scale scaleOf, Entries entries) {
  std::ostringstream text;
  for (MInt32 s = 0; s < stages; s++) {
    text << "stage " << first + MInt64(step) * s << "\n";
    for (MInt32 i = 0; i < perStage; i++) {
      const MInt32 kind = kindOf(i);
      text << "weak " << kind;
      for (MInt32 g = 0; g < 2 * kind; g++) text << " " << granule(rng);
      text << " " << offsetOf() << " " << scaleOf() << " bins";
      for (MInt32 e : entries()) text << " " << e;
      text << "\n";
    }
  }
  return text.str();
}

// Stump stages: bin scale 8192, a random lower value below a random bin and
// a random upper one from it.
template <typename Kind, typename Offset>
std::string stumpText(std::mt19937& rng, MInt32 stages, MInt32 perStage, MInt32 first, MInt32 step, Kind kindOf,
                      Offset offsetOf) {
  return weakText(rng, stages, perStage, first, step, kindOf, offsetOf, [] { return 8192; }, [&] {
    const MInt32 m = 1 + MInt32(rng() % 47), lower = MInt32(rng() % 2001) - 1000, upper = MInt32(rng() % 2001) - 1000;
    std::array<MInt32, FD_BINS> e;
    for (MInt32 b = 0; b < FD_BINS; b++) e[size_t(b)] = b < m ? lower : upper;
    return e;
  });
}

// Pixel (x, y) of hostile part `part` (0 to 7): checkerboards of 1, 2, 4
// and 8 pixels, 0 against 255, then flat 0, 128 and 255, then noise.
MUInt8 hostilePixel(MInt32 part, MInt32 x, MInt32 y, std::mt19937& rng) {
  const MInt32 d = 1 << (part & 3);
  if (part == 4) return 0;
  if (part == 5) return 128;
  if (part == 6) return 255;
  if (part == 7) return MUInt8(rng() % 256);
  return MUInt8(((x / d + y / d) % 2) * 255);
}

// The shipped stump tables (frontal, yaw and its mirror) and `table`.
void loadStripCascades(const std::vector<MInt32>& table, LutHidSparseCascade* out[4]) {
  out[1] = fpry_LoadLUTHidSparseCascade(0, nullptr, ryFaceSparseModelTableyaw60, 5);
  out[0] = fpry_LoadLUTHidSparseCascade(0, nullptr, ryFaceSparseModelTable, 5);
  out[2] = fpry_LoadLUTHidSparseCascade(0, out[1], ryFaceSparseModelTableyawn60, 5);
  out[3] = fpry_LoadLUTHidSparseCascade(0, nullptr, table.data(), 5);
}

// The invStd the scan gives the strip's sixteen windows from row r, column
// col, and the strip's first pixel in the pyramid's level 0.
void stripInvStd(LutHidSparseCascade* c, MInt32 r, MInt32 col, MInt32* inv) {
  for (MInt32 l = 0; l < FD_STRIP; l++) {
    ScanWindow w{col + l + FD_INTEGRAL_ROW * r, 0};
    fpry_ComputeSparseInvVar_32shift(c, 4, &w, 1);
    inv[l] = w.invStd;
  }
}

const MUInt8* stripBase(const Scan& sc, MInt32 r, MInt32 col) {
  return sc.pyr[0]->imageData + r * sc.pyr[0]->widthStep + col;
}

// The first vector kernel whose stage sums differ from the plain twin's,
// with the lane and its invStd; empty when every kernel agrees.
std::string kernelsDisagree(const LutHidSparseStage* st, MInt32 oi, const MUInt8* base, const MInt32* inv,
                            MUInt32 need) {
  MInt32 count = 0;
  const FdStripKernel* kernels = fpry_StripKernels(&count);
  MUInt32 want[FD_STRIP];
  kernels[0].sums(st, oi, base, inv, need, want);
  for (MInt32 k = 1; k < count; k++) {
    MUInt32 got[FD_STRIP];
    kernels[k].sums(st, oi, base, inv, need, got);
    for (MInt32 l = 0; l < FD_STRIP; l++)
      if (got[l] != want[l])
        return std::string(kernels[k].name) + " lane " + std::to_string(l) + " invStd " + std::to_string(inv[l]) +
               ": " + std::to_string(got[l]) + " for " + std::to_string(want[l]);
  }
  return "";
}

// The coarse stages at sixteen neighbouring windows: every kernel this
// processor runs gives its plain twin's sums, and the strip's results are
// the plain evaluation's at each window, for every orientation and number
// of stages, on shipped stump tables (a mirror among them) and a random
// one whose stumps rise and fall.
TEST(FdSparseEval, StripsOfSixteenWindowsKeepEveryResult) {
  std::mt19937 rng(16);
  const auto table = sparseTable(stumpText(
      rng, 4, 9, -1500, 900, [&](MInt32) { return 1 + MInt32(rng() % 4); },
      [&] { return MInt64(90000000 + MInt32(rng() % 17000000)); }));
  LutHidSparseCascade* cascades[4];
  loadStripCascades(table, cascades);
  MInt32 count = 0;
  const FdStripKernel* kernels = fpry_StripKernels(&count);
  ASSERT_GE(count, 1);
  EXPECT_STREQ(kernels[0].name, "plain");
  const MInt32 W = 70, H = 44;
  Scan sc(W, H);
  for (MInt32 y = 0; y < H; y++)
    for (MInt32 x = 0; x < W; x++) {
      const MInt32 blob = ((x / 5 + y / 6) % 3 == 0) ? 90 : 0;
      sc.at(x, y) = MUInt8(std::clamp(MInt32(40 + 2 * x + y) - blob + MInt32(rng() % 40), 0, 255));
    }
  // A flat patch: windows there have invStd 0.
  for (MInt32 y = 0; y < 22; y++)
    for (MInt32 x = 40; x < 62; x++) sc.at(x, y) = 77;
  sc.build();
  MInt32 passes = 0;
  for (LutHidSparseCascade* c : cascades) {
    ASSERT_NE(c, nullptr);
    sc.bind(c);
    const MInt32 stored = c->stageCount;
    ASSERT_EQ(fpry_StripUsable(c, 0, stored), 1);
    for (MInt32 r = 0; r + 20 <= H; r += 3)
      for (MInt32 col = 0; col + FD_STRIP - 1 + 20 <= W; col += 5) {
        MInt32 inv[FD_STRIP];
        stripInvStd(c, r, col, inv);
        const MUInt8* base = stripBase(sc, r, col);
        for (MInt32 o = 1; o <= 4; o++) {
          // Every lane needed, one, and a few: a stage that no needed lane
          // can pass is left at the same weak classifier by every kernel.
          for (MUInt32 need : {0xFFFFu, 1u << (col % 16), 0x0811u})
            for (MInt32 s = 0; s < 3; s++) {
              const std::string where = kernelsDisagree(&c->stages[s], o - 1, base, inv, need);
              ASSERT_EQ(where, "") << "stage " << s << " at " << col << "," << r << " orientation " << o;
            }
          // The scans' coarse stages (2 or 3 from stage 0) and the rest
          // of the cascade from stage 2 or 3, with its confidence; the
          // passing lanes alone as the coarse scans ask.
          const MInt32 runs[][2] = {{0, 1}, {0, 2}, {0, 3}, {2, stored}, {3, stored}, {stored, stored}};
          ScanWindow w[FD_STRIP];
          for (MInt32 l = 0; l < FD_STRIP; l++) w[l] = ScanWindow{col + l + FD_INTEGRAL_ROW * r, inv[l]};
          for (const auto& run : runs) {
            const MUInt32 need = (col / 5) % 2 ? 0xFFFFu : 0x8421u;
            ASSERT_EQ(stripDisagrees(c, o, base, w, inv, run[0], run[1], need), "") << "at " << col << "," << r;
            if (run[0] < run[1]) passes += std::popcount(fpry_StripPasses(c, o, base, inv, run[0], run[1], need));
          }
        }
      }
  }
  EXPECT_GT(passes, 0);
  for (LutHidSparseCascade*& c : cascades) ReleaseSparseCascade(&c, 0, 0, nullptr);
}

// The vector kernels split invStd to multiply in 32-bit lanes: held to the
// plain twin's 64-bit products where the split is tightest, on windows
// whose features reach +-1020 (saturated checkerboards of every granule
// size), flat and saturated ones, and on invStd anywhere in 32 bits, all
// below 2^21, or all but one below 2^21 and that one from 2^21 to 2^22,
// with least products near both ends of their range.
TEST(FdSparseEval, StripKernelsAgreeAtTheEndsOfTheirRanges) {
  std::mt19937 rng(29);
  // Offsets from -2^31 + 2^28 to 2^31 - 2^22: least products from about
  // -2^31 to about 2^31 - 2^28 + 2^27; every third weak classifier of four
  // granule pairs.
  const auto table = sparseTable(stumpText(
      rng, 3, 24, -4000, 3000, [&](MInt32 i) { return i % 3 == 0 ? 4 : 1 + MInt32(rng() % 4); },
      [&] {
        return -(MInt64(1) << 31) + (MInt64(1) << 28) +
               MInt64(rng() % ((MUInt64(1) << 32) - (MUInt64(1) << 28) - (MUInt64(1) << 22)));
      }));
  LutHidSparseCascade* cascades[4];
  loadStripCascades(table, cascades);
  const MInt32 ends[] = {0, 1, 1023, 1024, 1025, 1 << 20, (1 << 28) - 1, 1 << 28, 0x7FFFFFFF, -1, -1024,
                         MInt32(0x80000000u)};
  // Strips whose every lane is below 2^21 take the kernels' single-product
  // path: its ends, the largest product at 2^21 - 1 and +-1020 among them.
  const MInt32 narrowEnds[] = {0, 1, 1023, 1024, 1 << 20, (1 << 21) - 1};
  // Checkerboards of 1, 2, 4 and 8 pixels, 0 against 255, then flat 0, 128
  // and 255 and noise, side by side.
  const MInt32 W = 8 * 40, H = 40;
  Scan sc(W, H);
  for (MInt32 y = 0; y < H; y++)
    for (MInt32 x = 0; x < W; x++) sc.at(x, y) = hostilePixel(x / 40, x, y, rng);
  sc.build();
  for (LutHidSparseCascade* c : cascades) {
    ASSERT_NE(c, nullptr);
    sc.bind(c);
    ASSERT_EQ(fpry_StripUsable(c, 0, 3), 1);
    for (MInt32 r = 0; r + 20 <= H; r += 4)
      for (MInt32 col = 0; col + FD_STRIP - 1 + 20 <= W; col += 7) {
        MInt32 inv[FD_STRIP];
        const MInt32 kind = (r / 4) % 3;
        for (MInt32 l = 0; l < FD_STRIP; l++)
          inv[l] = kind ? ((col + l) % 3 ? narrowEnds[(col + 5 * l) % 6] : MInt32(rng() % (1u << 21)))
                   : (col + l + r) % 3 ? ends[(col + 5 * l + r) % 12]
                                       : MInt32(rng());
        // One lane just past the single product's reach: the strip must
        // take the split products.
        if (kind == 2) inv[col % FD_STRIP] = (1 << 21) + MInt32(rng() % (1u << 21));
        const MUInt8* base = stripBase(sc, r, col);
        for (MInt32 o = 0; o < 4; o++)
          for (MUInt32 need : {0xFFFFu, 1u << (col % 16)})
            for (MInt32 s = 0; s < 3; s++) {
              const std::string where = kernelsDisagree(&c->stages[s], o, base, inv, need);
              ASSERT_EQ(where, "") << "stage " << s << " at " << col << "," << r << " orientation " << o + 1;
            }
      }
  }
  for (LutHidSparseCascade*& c : cascades) ReleaseSparseCascade(&c, 0, 0, nullptr);
}

// The look-up stages (the roll tables' 48-bin weak classifiers) at sixteen
// neighbouring windows: every look-up kernel this processor runs passes the
// lanes that the one-window evaluation of that stage passes, with its sums;
// where the scan runs them as strips, the strip's results and confidences
// are the one-window evaluation's from the coarse and from the later
// stages. On the shipped roll tables and their mirrors and on a random
// table whose offsets and scales reach the ends of their ranges (bins
// clamped both ways), over textured, saturated checkerboard, flat and
// noisy windows, every orientation, invStd from the normaliser and at the
// ends of 32 bits.
TEST(FdSparseEval, LutStripKernelsKeepEveryResult) {
  std::mt19937 rng(48);
  // Look-up stages at bin scales other than 8192, random entries; and two
  // stages whose thresholds lie so near the ends of 32 bits that threshold
  // less the best rest leaves them.
  const auto kinds = [&](MInt32) { return 1 + MInt32(rng() % 4); };
  const auto offsets = [&] {
    return MInt64(-(MInt64(1) << 31) + MInt64(rng() % ((MUInt64(1) << 32) - (MUInt64(1) << 22))));
  };
  const auto scales = [&] { return rng() % 4 ? 1 + MInt64(rng() % 400000) : 8193 + MInt64(rng() % 0x7FFFDFFE); };
  const auto entries = [&] {
    std::array<MInt32, FD_BINS> e;
    for (MInt32& v : e) v = MInt32(rng() % 4001) - 2000;
    return e;
  };
  const auto random = sparseTable(weakText(rng, 4, 12, -3000, 1500, kinds, offsets, scales, entries));
  const auto ends32 = sparseTable(weakText(rng, 2, 12, -0x7FFFFF00, 0x7FFFFF00, kinds, offsets, scales, entries));
  LutHidSparseCascade* cascades[4];
  cascades[0] = fpry_LoadLUTHidSparseCascade(0, nullptr, ryFaceSparseModelTableRoll30, 5);
  cascades[1] = fpry_LoadLUTHidSparseCascade(0, cascades[0], ryFaceSparseModelTableRolln30, 5);
  cascades[2] = fpry_LoadLUTHidSparseCascade(0, nullptr, random.data(), 5);
  cascades[3] = fpry_LoadLUTHidSparseCascade(0, nullptr, ends32.data(), 5);
  MInt32 count = 0;
  EXPECT_STREQ(fpry_StripLutKernels(&count)[0].name, "plain");
  const MInt32 ends[] = {0, 1, 1023, 1024, 1 << 20, (1 << 28) - 1, 1 << 28, 0x7FFFFFFF, -1, -1024, MInt32(0x80000000u)};
  // Texture, then checkerboards of 1, 2, 4 and 8 pixels (0 against 255),
  // flat 0, 128 and 255, and noise, side by side.
  const MInt32 W = 9 * 40, H = 44;
  Scan sc(W, H);
  for (MInt32 y = 0; y < H; y++)
    for (MInt32 x = 0; x < W; x++)
      sc.at(x, y) = x < 40 ? MUInt8(std::clamp(MInt32(40 + 2 * x + y) - ((x / 5 + y / 6) % 3 ? 0 : 90) +
                                                   MInt32(rng() % 40),
                                               0, 255))
                           : hostilePixel(x / 40 - 1, x, y, rng);
  sc.build();
  MInt32 passes = 0, fails = 0;
  for (LutHidSparseCascade* c : cascades) {
    ASSERT_NE(c, nullptr);
    sc.bind(c);
    const MInt32 stored = c->stageCount;
    for (MInt32 s = 0; s < stored; s++) ASSERT_FALSE(c->stages[s].stumps || c->stages[s].unitScale);
    for (MInt32 r = 0; r + 20 <= H; r += 4)
      for (MInt32 col = 0; col + FD_STRIP - 1 + 20 <= W; col += 9) {
        MInt32 inv[FD_STRIP];
        stripInvStd(c, r, col, inv);
        for (MInt32 l = 0; l < FD_STRIP; l++)
          if ((col + l + r) % 4 == 0) inv[l] = ends[(col + 5 * l + r) % 11];
        const MUInt8* base = stripBase(sc, r, col);
        for (MInt32 o = 1; o <= 4; o++) {
          ScanWindow w[FD_STRIP];
          for (MInt32 l = 0; l < FD_STRIP; l++) w[l] = ScanWindow{col + l + FD_INTEGRAL_ROW * r, inv[l]};
          for (MUInt32 need : {0xFFFFu, 1u << (col % 16), 0x0811u})
            for (MInt32 s = 0; s < std::min(stored, 4); s++)
              ASSERT_EQ(lutKernelsDisagree(c, s, o, base, w, inv, need, &passes, &fails), "") << "at " << col << "," << r;
          if (!fpry_StripUsable(c, 0, stored)) continue;
          const MInt32 two = std::min(stored, 2), three = std::min(stored, 3);
          const MInt32 runs[][2] = {{0, two}, {0, three}, {two, stored}, {three, stored}};
          const MUInt32 need = (col / 9) % 2 ? 0xFFFFu : 0x8421u;
          for (const auto& run : runs)
            ASSERT_EQ(stripDisagrees(c, o, base, w, inv, run[0], run[1], need), "") << "at " << col << "," << r;
        }
      }
  }
  EXPECT_GT(passes, 0);
  EXPECT_GT(fails, 0);
  for (LutHidSparseCascade*& c : cascades) ReleaseSparseCascade(&c, 0, 0, nullptr);
}

// The look-up kernels where their arithmetic is tightest, on a strip whose
// sixteen windows see the same rows (255, 0, 1, 0 again and again), so that
// a weak classifier's feature is known: +-1020 (four granules of 255 against
// 0), 1 or 0, and the lanes differ by invStd alone: 0, the normaliser's
// largest (2^28), the ends of 32 bits and bins 46 and 47, each in every lane.
// Stage 0 crosses those features with offsets and scales at the ends of 32
// bits (bins clamped at 0 and 47, entries of 16 bits at both ends) below a
// threshold every lane passes, so that every sum is compared; stages 1 and 2
// add entry b at bin b = invStd >> 14 five times against thresholds 234 and
// 235: only lanes at bin 47 reach 235, and each step keeps them one above
// the bound (threshold less the best rest), so a bound off by one leaves the
// stage where they pass; at 235 the bound leaves at the first weak
// classifier. Need masks of no lane, one lane and every lane. The same
// again at the ends of the kernels' single-product path: offsets of +-2^23,
// scales up to 2^24 and invStd up to 2^21 - 1, then with one lane at 2^21
// (a bound off by one there wraps 32 bits).
TEST(FdSparseEval, LutStripKernelsHoldAtTheEndsOfTheirRanges) {
  const char* rows[] = {"0 0 0 1 4 0 2 8 0 3 12 0 0 1 0 1 5 0 2 9 0 3 13 0",  // +1020
                        "0 1 0 1 5 0 2 9 0 3 13 0 0 0 0 1 4 0 2 8 0 3 12 0",  // -1020
                        "0 2 0 0 3 0",                                        // 1
                        "0 0 0 1 2 0 0 4 0 1 6 0"};                           // 256 - 256
  const MInt32 kinds[] = {4, 4, 1, 2};
  // The ends of 32 bits, and the ends of the single-product path (offsets
  // within +-2^23, scales up to 2^24, every lane's invStd below 2^21).
  struct Range {
    std::vector<MInt64> offsets, scales;
    MInt32 ends[FD_STRIP];
    bool narrow;  // stage 0 has bin clamps
  };
  const Range ranges[] = {
      {{-(MInt64(1) << 31), -(MInt64(1) << 20), 0, 12345, 0x7FFFFFFF},
       {1, 8193, MInt64(1) << 21, 0x7FFFFFFF},
       {0, 1, 1023, 1024, 46 << 14, 47 << 14, 48 << 14, 1 << 20, 1 << 28, 0x7FFFFFFF, 0x7FFFFFFE,
        MInt32(0x80000000u), -1, -(47 << 14), 0x40000000, 3 << 24},
       false},
      {{-(MInt64(1) << 23), -(MInt64(1) << 20), 0, 12345, MInt64(1) << 23},
       {1, 8193, MInt64(1) << 21, MInt64(1) << 24},
       {0, 1, 1023, 1024, 46 << 14, 47 << 14, 48 << 14, 1 << 20, (1 << 21) - 1, (1 << 21) - 2, 5, 100000,
        3 << 14, 777777, 1500000, 2000000},
       true},
      // The same tables on strips with one lane at 2^21, where 1020 x invStd
      // + 2^23 is 2^31: they keep the 64-bit products.
      {{-(MInt64(1) << 23), -(MInt64(1) << 20), 0, 12345, MInt64(1) << 23},
       {1, 8193, MInt64(1) << 21, MInt64(1) << 24},
       {0, 1, 1023, 1024, 46 << 14, 47 << 14, 48 << 14, 1 << 20, (1 << 21) - 1, 1 << 21, 5, 100000, 3 << 14,
        777777, 1500000, 2000000},
       true},
  };
  for (const Range& range : ranges) {
    const std::vector<MInt64>& offsets = range.offsets;
    const std::vector<MInt64>& scales = range.scales;
    std::ostringstream t;
    t << "stage " << -0x7FFFFFFFLL << "\n";
    for (MInt32 kind = 1; kind <= 4; kind++)
      for (MInt32 r = 0; r < 4; r++) {
        if (kinds[r] != kind) continue;
        for (MInt64 offset : offsets)
          for (MInt64 scale : scales) {
            t << "weak " << kind << " " << rows[r] << " " << offset << " " << scale << " bins -32768";
            for (MInt32 b = 1; b < FD_BINS - 1; b++) t << " " << 1000 * b - 23000 + 7 * r;
            t << " 32767\n";
          }
      }
    for (MInt32 threshold : {234, 235}) {
      t << "stage " << threshold << "\n";
      for (MInt32 i = 0; i < 5; i++) {
        t << "weak 1 " << rows[2] << " 0 " << (1 << 21) << " bins";
        for (MInt32 b = 0; b < FD_BINS; b++) t << " " << b;
        t << "\n";
      }
    }
    const auto table = sparseTable(t.str());
    LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, nullptr, table.data(), 5);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->stageCount, 3);
    for (MInt32 s = 0; s < 3; s++) ASSERT_TRUE(c->stages[s].bestRest && !c->stages[s].unitScale);
    Scan sc(FD_STRIP + 19, 20);
    const MUInt8 stripe[] = {255, 0, 1, 0};
    for (MInt32 y = 0; y < 20; y++)
      for (MInt32 x = 0; x < FD_STRIP + 19; x++) sc.at(x, y) = stripe[y % 4];
    sc.build();
    sc.bind(c);
    const MInt32* ends = range.ends;
    // Stage 0 takes the single-product path in the second range alone;
    // stages 1 and 2 (offset 0, scale 2^21) may take it in both.
    ASSERT_EQ(c->stages[0].binClamp != nullptr, range.narrow);
    // Stage 0's bins over every feature and invStd: both clamps and bins
    // between them.
    bool bin0 = false, bin47 = false, between = false;
    const MInt32 features[] = {1020, -1020, 1, 0};
    for (MInt32 j = 0; j < c->stages[0].weakCount; j++)
      for (MInt32 e = 0; e < FD_STRIP; e++) {
        const MInt32 inv = ends[e];
        const MInt32 kindRow = j < 20 ? 2 : j < 40 ? 3 : j < 60 ? 0 : 1;
        const MInt32 bin = fpry_LutBin(c->stages[0].bins[j], inv, features[kindRow]);
        bin0 |= bin == 0;
        bin47 |= bin == FD_BINS - 1;
        between |= bin > 0 && bin < FD_BINS - 1;
      }
    EXPECT_TRUE(bin0 && bin47 && between);
    const MUInt8* base = sc.pyr[0]->imageData;
    MInt32 passed = 0, failed = 0;
    for (MInt32 turn = 0; turn < FD_STRIP; turn++) {
      MInt32 inv[FD_STRIP];
      ScanWindow w[FD_STRIP];
      for (MInt32 l = 0; l < FD_STRIP; l++) {
        inv[l] = ends[(l + turn) % FD_STRIP];
        w[l] = ScanWindow{l, inv[l]};
      }
      std::vector<MUInt32> needs = {0u, 0xFFFFu, 0x5A5Au};
      for (MInt32 l = 0; l < FD_STRIP; l++) needs.push_back(1u << l);
      for (MInt32 o = 1; o <= 4; o++)
        for (MUInt32 need : needs) {
          for (MInt32 s = 0; s < 3; s++)
            ASSERT_EQ(lutKernelsDisagree(c, s, o, base, w, inv, need, &passed, &failed), "")
                << "turn " << turn << " need " << need;
          if (o != 1) continue;
          // At the stripes' own orientation the lanes that pass stages 0 to 1
          // are known: those at bin 47.
          MUInt32 want = 0;
          for (MInt32 l = 0; l < FD_STRIP; l++) want |= MUInt32((inv[l] >> 14) >= FD_BINS - 1) << l;
          MInt32 count = 0;
          const FdStripLutKernel* kernels = fpry_StripLutKernels(&count);
          for (MInt32 k = 0; k < count; k++) {
            MUInt32 sums[FD_STRIP];
            EXPECT_EQ(kernels[k].passes(&c->stages[1], 0, base, inv, need, sums), need & want) << kernels[k].name;
            for (MInt32 l = 0; l < FD_STRIP; l++) {
              if (need & want & (1u << l)) {
                EXPECT_EQ(sums[l], 235u) << kernels[k].name << " lane " << l;
              }
            }
            EXPECT_EQ(kernels[k].passes(&c->stages[2], 0, base, inv, need, sums), 0u) << kernels[k].name;
          }
          if (fpry_StripUsable(c, 0, 3)) {
            for (const MInt32 run : {2, 3}) EXPECT_EQ(stripDisagrees(c, o, base, w, inv, 0, run, need), "");
          }
        }
    }
    EXPECT_GT(passed, 0);
    EXPECT_GT(failed, 0);
    ReleaseSparseCascade(&c, 0, 0, nullptr);
  }
}

// A stage passes only above its threshold, in the strips as one window at a
// time: on a flat scan image (invStd 0, so every product is 0) each weak
// classifier adds the entry of the bin its offset alone gives, and stages
// whose threshold is that sum fail while those one below it pass. Stumps
// (offsets 5 x 2^22 - 2^21 and 2^21: bins 5 and 1 about the rise at bin 3,
// the rises first, so that the stage is not left before its end) and
// look-up entries at scale 1 (offset 0: bin 0).
TEST(FdSparseEval, StripsPassAStageOnlyAboveItsThreshold) {
  const auto text = [](bool stumps, MInt32 threshold) {
    std::ostringstream t;
    for (MInt32 s = 0; s < 2; s++) {
      t << "stage " << threshold - s << "\n";
      for (MInt32 i = 0; i < 4; i++) {
        const char* bin = i < 2 ? "18874368 8192" : "2097152 8192";
        t << "weak 1 " << i << " 2 0 " << i + 3 << " 9 1 " << (stumps ? bin : "0 1") << " bins";
        for (MInt32 b = 0; b < FD_BINS; b++) t << " " << (stumps ? (b < 3 ? -100 : 300) : (b == 0 ? 250 + i : -7));
        t << "\n";
      }
    }
    return t.str();
  };
  // 300, 300, -100 and -100 (stumps) or 250 to 253 (look-up entries).
  const std::vector<MInt32> tables[] = {sparseTable(text(true, 400)), sparseTable(text(false, 1006))};
  Scan sc(FD_STRIP + 19, 20);
  for (MInt32 y = 0; y < 20; y++)
    for (MInt32 x = 0; x < FD_STRIP + 19; x++) sc.at(x, y) = 90;
  sc.build();
  for (const auto& table : tables) {
    LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, nullptr, table.data(), 5);
    ASSERT_NE(c, nullptr);
    sc.bind(c);
    ScanWindow w[FD_STRIP];
    MInt32 inv[FD_STRIP];
    for (MInt32 l = 0; l < FD_STRIP; l++) w[l] = ScanWindow{l, 0};
    fpry_ComputeSparseInvVar_32shift(c, 4, w, FD_STRIP);
    for (MInt32 l = 0; l < FD_STRIP; l++) inv[l] = w[l].invStd;
    const MUInt8* base = sc.pyr[0]->imageData;
    for (MInt32 o = 1; o <= 4; o++)
      for (MInt32 s = 0; s < 2; s++) {
        c->stageCount = s + 1;
        MInt32 conf = 0;
        EXPECT_EQ(runSparseClassifier_32shift(c, &w[0], o, &conf, s), s == 0 ? 0 : 1) << "orientation " << o;
        c->stageCount = 2;
        if (c->stages[s].stumps) {
          MInt32 count = 0;
          const FdStripKernel* kernels = fpry_StripKernels(&count);
          for (MInt32 k = 0; k < count; k++) {
            MUInt32 sums[FD_STRIP];
            kernels[k].sums(&c->stages[s], o - 1, base, inv, 0xFFFFu, sums);
            // The stage that cannot pass may be left early, its sums short.
            if (s == 1) EXPECT_EQ(MInt32(sums[5]), 400) << kernels[k].name;
            else EXPECT_LE(MInt32(sums[5]), 400) << kernels[k].name;
          }
        } else {
          MInt32 passed = 0, failed = 0;
          EXPECT_EQ(lutKernelsDisagree(c, s, o, base, w, inv, 0xFFFFu, &passed, &failed), "");
          EXPECT_EQ(passed, s == 0 ? 0 : FD_STRIP);
        }
        if (!fpry_StripUsable(c, s, s + 1)) continue;
        EXPECT_EQ(fpry_StripPasses(c, o, base, inv, s, s + 1, 0xFFFFu), s == 0 ? 0u : 0xFFFFu) << "orientation " << o;
        EXPECT_EQ(stripDisagrees(c, o, base, w, inv, s, s + 1, 0xFFFFu), "");
      }
    ReleaseSparseCascade(&c, 0, 0, nullptr);
  }
}

// The lowest limit the loader lets a stump stage have, -2^31: threshold + 1
// less the positive rises still to come after the second weak classifier
// (the first two only fall). Every sum reaches it, so no kernel may leave
// the stage there; each gives the plain twin's sums, and the strip the
// one-window result.
TEST(FdSparseEval, StripKernelsKeepAStageOpenAtTheLowestLimit) {
  std::ostringstream t;
  t << "stage " << -0x7FFFFFFFLL - 1 + 3999 << "\n";
  for (MInt32 i = 0; i < 4; i++) {
    const bool falls = i < 2;
    t << "weak 1 " << i << " 2 0 " << i + 3 << " 9 1 " << 8388608 - 2097152 + 300000 * i << " 8192 bins";
    for (MInt32 b = 0; b < FD_BINS; b++) t << " " << (b < 2 ? (falls ? 500 : -1000) : (falls ? -500 : 1000));
    t << "\n";
  }
  const auto table = sparseTable(t.str());
  LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(0, nullptr, table.data(), 5);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->stages[0].stumps, 1);
  std::mt19937 rng(31);
  Scan sc(FD_STRIP + 19, 20);
  for (MInt32 y = 0; y < 20; y++)
    for (MInt32 x = 0; x < FD_STRIP + 19; x++) sc.at(x, y) = MUInt8(rng() % 256);
  sc.build();
  sc.bind(c);
  ScanWindow w[FD_STRIP];
  MInt32 inv[FD_STRIP];
  for (MInt32 l = 0; l < FD_STRIP; l++) w[l] = ScanWindow{l, 0};
  fpry_ComputeSparseInvVar_32shift(c, 4, w, FD_STRIP);
  for (MInt32 l = 0; l < FD_STRIP; l++) inv[l] = w[l].invStd;
  for (MInt32 o = 1; o <= 4; o++) {
    EXPECT_EQ(kernelsDisagree(&c->stages[0], o - 1, sc.pyr[0]->imageData, inv, 0xFFFFu), "") << "orientation " << o;
    EXPECT_EQ(stripDisagrees(c, o, sc.pyr[0]->imageData, w, inv, 0, 1, 0xFFFFu), "");
    MInt32 conf = 0;
    EXPECT_EQ(runSparseClassifier_32shift(c, &w[0], o, &conf, 0), 1);
  }
  ReleaseSparseCascade(&c, 0, 0, nullptr);
}

}  // namespace
