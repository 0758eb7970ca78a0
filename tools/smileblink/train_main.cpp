// Trains one of the eight smile and blink tables from the patches that
// zk_smileblink_cut wrote:
//   zk_smileblink_train TABLE PATCHDIR OUTDIR [--threads N] [--seed S] [--pool N] [--stages N] [--hit H]
//                       [--positives N] [--negatives N] [--hard-weight W] [--hard-near N]
// TABLE: eye_close, eye_open, smile26, smile27, smile28, smile30, kid_smile,
// side_mouth. The table's shape (stages, weak classifiers per stage, window)
// is the format's own. OUTDIR receives TABLE.ckpt (the cascade after every
// stage: a run that stops resumes from it), and once every stage is trained
// TABLE.bin (the table's words), TABLE.cpp (its compiled-in source) and
// TABLE.report (the trainer's verdicts against the library's evaluation of
// the written table on every window of the training patches, and the
// held-out windows' hit and false-accept rates). --stages stops after the
// first N stages (the checkpoint then holds them; a later run goes on).
// --hit: the share of the validation split's target windows each stage keeps
// (0 to 1; 0 or none: the table's, below). A value that does not read
// whole or lies out of range, an option without its value and an unknown
// option are refused (exit 2) before any data is read.
//
// eye_open needs eye_close's first two stages (the eye scan's pre-filter, in
// OUTDIR/eye_close.ckpt): its windows are those the pre-filter lets through.
// smile27, smile28 and smile30 start from smile26's first 8, 7 and 7 stages
// (OUTDIR/smile26.ckpt) and train their last stage.
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/args.h"
#include "tools/common/written.h"
#include "tools/smileblink/tablewriter.h"
#include "tools/smileblink/trainwindows.h"

namespace {

struct TableRecipe {
  const char* name;
  std::vector<const char*> symbols;
  std::vector<int> shape;
  zksb::Role role;         // every stage, or from stage 2 for eye_close
  const char* from;        // a table whose first stages this one keeps
  int fromStages;
  uint64_t seed;
  double hitRate = 0.995;  // per stage, on the validation split's target windows
};

const std::vector<TableRecipe>& recipes() {
  // Hit rates per stage, chosen on the validation split's faces through the
  // engines: the open-eye table keeps more of its windows than the mouth
  // tables, since an eye scan needs three hits of one eye; the child and
  // side tables, which only add findings to the smile table's, keep fewest.
  static const std::vector<TableRecipe> s = {
      {"eye_close", {"cascBlink_Save_Mem_Eye_Close"}, {3, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
       zksb::Role::Closed, nullptr, 0, 11, 0.99},
      {"eye_open", {"cascBlink_Save_Mem_Eye_Open"}, {10, 20, 25, 30, 35, 40, 50, 60, 70, 24}, zksb::Role::Open,
       nullptr, 0, 12, 0.98},
      {"smile26", {"cascSmile26_Save_Mem"}, {10, 20, 25, 30, 40, 50, 60, 70, 80, 90}, zksb::Role::Smile, nullptr,
       0, 26, 0.97},
      {"smile27", {"cascSmile27_Save_Mem"}, {10, 20, 25, 30, 40, 50, 60, 70, 55}, zksb::Role::Smile, "smile26", 8,
       27, 0.97},
      {"smile28", {"cascSmile28_Save_Mem"}, {10, 20, 25, 30, 40, 50, 60, 64}, zksb::Role::Smile, "smile26", 7, 28,
       0.97},
      {"smile30", {"cascSmile30_Save_Mem"}, {10, 20, 25, 30, 40, 50, 60, 60}, zksb::Role::Smile, "smile26", 7, 30,
       0.97},
      {"kid_smile", {"cascKidSmile_Save_Mem"}, {8, 14, 17, 20, 26, 31, 33, 17}, zksb::Role::Smile, nullptr, 0, 31,
       0.93},
      {"side_mouth", {"casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem"},
       {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100}, zksb::Role::Side, nullptr, 0, 32, 0.96},
  };
  return s;
}

std::mutex logMu;
void logLine(const std::string& s) {
  std::lock_guard<std::mutex> lock(logMu);
  const std::time_t t = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%H:%M:%S", std::localtime(&t));
  std::cout << when << " " << s << std::endl;
}

uint64_t fileHash(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  uint64_t h = 1469598103934665603ull;
  char buf[1 << 16];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    for (std::streamsize i = 0; i < f.gcount(); i++) {
      h ^= uint8_t(buf[i]);
      h *= 1099511628211ull;
    }
  }
  return h;
}

bool prefix(const std::string& path, const std::string& print, size_t stages, zkboost::Cascade* out,
            std::string* error) {
  zkboost::Cascade c;
  std::string p;
  if (!zkboost::readCascade(path, &c, &p, error)) return false;
  if (c.stages.size() < stages) {
    *error = path + " holds " + std::to_string(c.stages.size()) + " stages, " + std::to_string(stages) + " needed";
    return false;
  }
  (void)print;
  c.stages.resize(stages);
  *out = c;
  return true;
}

// The trainer's verdict against the library's evaluation of the written
// table, on every window of the units.
struct Agreement {
  uint64_t windows = 0, agree = 0;
};

Agreement agreement(const zksb::RoleWindows& src, const zkboost::Cascade& cascade, const std::vector<MInt32>& words,
                    int threads, bool jitteredOnly) {
  const zksb::HaarFamily& fam = src.family();
  std::vector<zksb::RoleWindows::Unit> units;
  for (const auto& u : src.unitList()) {
    const int cut = src.patchOf(u).hdr.cut;
    if (!jitteredOnly || zksb::isJittered(cut)) units.push_back(u);
  }
  std::atomic<uint64_t> all{0}, same{0};
  zkboost::parallelFor(units.size(), threads, [&](size_t b, size_t e) {
    std::vector<uint8_t> px, rec(fam.windowBytes());
    std::vector<std::pair<int, int>> pos;
    uint64_t n = 0, k = 0;
    for (size_t i = b; i < e; i++) {
      int w, h;
      src.zoomed(units[i], &px, &w, &h);
      zksb::HaarScan scan(fam.width(), fam.height(), fam.eye(), 60, 60);
      scan.load(px.data(), w, w, h);
      DUSKA_HAARCASCADE* lib = scan.load(words.data());
      src.positions(units[i], &pos);
      for (const auto& q : pos) {
        const bool mine = scan.window(q.first, q.second, rec.data()) && zkboost::evaluate(fam, cascade, rec.data()) == -1;
        const bool theirs = scan.verdict(lib, q.first, q.second) == -1;
        n++;
        k += mine == theirs;
      }
      DUSKA_qryFree(&lib, 0);
    }
    all += n;
    same += k;
  });
  return {all.load(), same.load()};
}

// Windows of a source the cascade accepts; *count counts them all.
uint64_t accepted(const zksb::RoleWindows& src, const zkboost::Cascade& cascade, int threads, uint64_t* count) {
  const zksb::HaarFamily& fam = src.family();
  std::atomic<uint64_t> all{0}, in{0};
  zkboost::parallelFor(src.units(), threads, [&](size_t b, size_t e) {
    uint64_t n = 0, k = 0;
    for (size_t i = b; i < e; i++)
      src.windows(i, [&](const uint8_t* w) {
        n++;
        k += zkboost::evaluate(fam, cascade, w) == -1;
      });
    all += n;
    in += k;
  });
  if (count) *count = all.load();
  return in.load();
}

bool writeWords(const std::string& path, const std::vector<MInt32>& words) {
  std::ofstream b(path, std::ios::binary | std::ios::trunc);
  for (MInt32 w : words) {
    const unsigned char le[4] = {(unsigned char)(w & 0xFF), (unsigned char)((w >> 8) & 0xFF),
                                 (unsigned char)((w >> 16) & 0xFF), (unsigned char)((w >> 24) & 0xFF)};
    b.write(reinterpret_cast<const char*>(le), 4);
  }
  return zkwrite::closed(b, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0]
              << " TABLE PATCHDIR OUTDIR [--threads N] [--seed S] [--pool N] [--stages N] [--hit H] [--positives N] [--negatives N] [--hard-weight W] [--hard-near N] [--shift FIRST-LAST:DELTA]\n";
    return 2;
  }
  const std::string table = argv[1], dir = argv[2], out = argv[3];
  int threads = 8;
  long long seedArg = -1;
  size_t pool = 16000;
  int stopAfter = 0;
  double hitArg = 0;
  size_t positives = 10000, negatives = 20000;  // a stage's training windows
  double hardWeight = 1.0;
  // --hard-near N: for the open-eye table the windows near a closed eye are
  // hard negatives too, at most N of one patch and scale per stage (they
  // are many, and a few closed eyes would fill the share otherwise).
  size_t hardNear = 0;
  // Stage thresholds moved after training (chosen on the validation faces
  // through the engine); the checkpoint keeps the trained ones.
  int shiftFirst = 0, shiftLast = -1;
  int64_t shiftDelta = 0;
  zkargs::Options args(argc, argv, 4);
  while (args.next()) {
    if (args.is("--shift")) {
      std::string v;
      if (!args.text(&v)) break;
      const size_t dash = v.find('-', 1), colon = v.find(':');
      const std::optional<long long> first = zkargs::wholeNumber(v.substr(0, std::min(dash, colon)), 0, INT_MAX);
      const std::optional<long long> last =
          dash < colon ? zkargs::wholeNumber(v.substr(dash + 1, colon - dash - 1), 0, INT_MAX) : first;
      const std::optional<long long> delta =
          colon == std::string::npos ? std::nullopt : zkargs::wholeNumber(v.substr(colon + 1));
      if (!first || !last || !delta) {
        args.refuse("the value is not FIRST-LAST:DELTA in whole numbers");
        break;
      }
      shiftFirst = int(*first);
      shiftLast = int(*last);
      shiftDelta = *delta;
    } else if (args.is("--threads")) args.threads(&threads);
    else if (args.is("--seed")) args.whole(&seedArg, 0);
    else if (args.is("--pool")) args.whole(&pool, 0);
    else if (args.is("--stages")) args.whole(&stopAfter, 0);
    else if (args.is("--hit")) args.finite(&hitArg, 0, 1);
    else if (args.is("--hard-weight")) {
      if (args.finite(&hardWeight) && !(hardWeight > 0)) args.refuse("the value is not a positive number");
    } else if (args.is("--positives")) args.whole(&positives, 0);
    else if (args.is("--negatives")) args.whole(&negatives, 0);
    else if (args.is("--hard-near")) args.whole(&hardNear, 0);
    else args.unknown();
  }
  if (args.failed()) return 2;
  const TableRecipe* recipe = nullptr;
  for (const TableRecipe& s : recipes())
    if (table == s.name) recipe = &s;
  if (!recipe) {
    std::cerr << "unknown table " << table << "\n";
    return 2;
  }
  // Only the open-eye table looks for an eye that a closed one could be
  // taken for; elsewhere the option would train as if it had not been given.
  if (hardNear > 0 && recipe->role != zksb::Role::Open) {
    std::cerr << "--hard-near: only the open-eye table (eye_open) takes it\n";
    return 2;
  }
  zksb::TrainData data;
  data.nearClosedHard = hardNear > 0;
  std::string error;
  if (!data.load(dir, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  logLine("loaded " + std::to_string(data.faces.size()) + " faces, " + std::to_string(data.eye.size()) + " eye, " +
          std::to_string(data.mouth.size()) + " mouth, " + std::to_string(data.side.size()) + " side and " +
          std::to_string(data.cewPatches.size()) + " CEW patches");

  zkboost::Options o;
  o.stageSizes = recipe->shape;
  if (stopAfter > 0 && size_t(stopAfter) < o.stageSizes.size()) o.stageSizes.resize(size_t(stopAfter));
  o.hitRate = hitArg > 0 ? hitArg : recipe->hitRate;
  // The closed-eye table's first two stages are the eye scan's pre-filter:
  // they keep nearly every eye, open or closed, whatever the rest keeps.
  if (recipe->role == zksb::Role::Closed) o.stageHitRates = {0.995, 0.995};
  o.positives = positives;
  o.negatives = negatives;
  o.hardWeight = hardWeight;
  if (data.nearClosedHard) o.hardPerUnit = hardNear;
  o.validPositives = 6000;
  o.validNegatives = 10000;
  o.negativesPerUnit = 6;
  o.poolSize = pool;
  o.fitWindows = 2048;
  o.seed = seedArg >= 0 ? uint64_t(seedArg) : recipe->seed;
  o.threads = threads;
  o.checkpoint = out + "/" + table + ".ckpt";
  o.log = logLine;
  {
    std::ostringstream f;
    // The windows' definition (framing, tolerances) belongs to the run too.
    f << "windows " << (recipe->role == zksb::Role::Open ? 6 : 5) << " table " << table << " seed " << o.seed << " pool " << o.poolSize << " hit " << o.hitRate;
    for (double h : o.stageHitRates) f << "/" << h;
    f << " pos "
      << o.positives << " neg " << o.negatives << " hard " << o.hardShare;
    if (o.hardWeight != 1.0) f << " hardweight " << o.hardWeight;
    if (data.nearClosedHard) f << " hardnear " << o.hardPerUnit;
    f << " faces " << std::hex << fileHash(dir + "/faces.txt") << " cew "
      << fileHash(dir + "/cew.txt") << std::dec << " patches " << data.eye.size() << "/" << data.mouth.size() << "/"
      << data.side.size() << "/" << data.cewPatches.size();
    o.fingerprint = f.str();
  }

  // The pre-filter of the eye scan, for the open-eye table's windows.
  std::vector<MInt32> prefilterWords;
  if (recipe->role == zksb::Role::Open) {
    zkboost::Cascade pre;
    if (!prefix(out + "/eye_close.ckpt", "", 2, &pre, &error)) {
      std::cerr << "eye_open needs eye_close's first two stages: " << error << "\n";
      return 1;
    }
    const zksb::HaarFamily closedFamily(24, 17, true);
    if (!zksb::tableWords(closedFamily, pre, &prefilterWords, &error)) {
      std::cerr << error << "\n";
      return 1;
    }
  }
  const std::vector<MInt32>* pf = prefilterWords.empty() ? nullptr : &prefilterWords;
  auto makeSources = [&](zksb::Role role) {
    struct Sources {
      zksb::RoleWindows pos, neg, vpos, vneg, hard;
    };
    return std::make_unique<Sources>(Sources{zksb::RoleWindows(data, role, zksb::kPositive, zksb::kTrain, pf),
                                             zksb::RoleWindows(data, role, zksb::kNegative, zksb::kTrain, pf),
                                             zksb::RoleWindows(data, role, zksb::kPositive, zksb::kValid, pf, true),
                                             zksb::RoleWindows(data, role, zksb::kNegative, zksb::kValid, pf),
                                             zksb::RoleWindows(data, role, zksb::kHardNegative, zksb::kTrain, pf)});
  };
  auto main = makeSources(recipe->role);
  auto pre = recipe->role == zksb::Role::Closed ? makeSources(zksb::Role::ClosedPre) : nullptr;
  const zksb::HaarFamily& family = main->pos.family();

  zkboost::Cascade cascade;
  if (recipe->from) {
    std::ifstream own(o.checkpoint);
    if (!own && !prefix(out + "/" + recipe->from + ".ckpt", "", size_t(recipe->fromStages), &cascade, &error)) {
      std::cerr << table << " starts from " << recipe->from << ": " << error << "\n";
      return 1;
    }
  }
  const bool ok = zkboost::train(
      family,
      [&](int stage) {
        // The closed-eye table's first two stages are the scan's pre-filter
        // for both eye tables: they keep any eye, open or closed.
        const auto& s = (pre && stage < 2) ? *pre : *main;
        return zkboost::StageSources{&s.pos, &s.neg, &s.vpos, &s.vneg, &s.hard};
      },
      o, &cascade, &error);
  if (!ok) {
    std::cerr << error << "\n";
    return 1;
  }
  if (cascade.stages.size() < recipe->shape.size()) return 0;
  std::string shifted;
  if (shiftLast >= 0) {
    if (shiftFirst < 0 || size_t(shiftLast) >= cascade.stages.size() || shiftLast < shiftFirst) {
      std::cerr << "--shift names stages the table does not have\n";
      return 2;
    }
    for (int s = shiftFirst; s <= shiftLast; s++) {
      zkboost::Stage& st = cascade.stages[size_t(s)];
      st.threshold += shiftDelta;
      shifted += "threshold of stage " + std::to_string(s) + " moved by " + std::to_string(shiftDelta) +
                 " after training, to " + std::to_string(st.threshold) + "\n";
    }
  }
  for (const zkboost::Stage& st : cascade.stages)
    if (st.threshold >= 0)
      shifted += "a stage threshold of " + std::to_string(st.threshold) +
                 " is written as -1048576 with the stage's responses lowered by the difference\n";
  if (!zksb::keepThresholdsNegative(&cascade, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::vector<MInt32> words;
  if (!zksb::tableWords(family, cascade, &words, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  if (!writeWords(out + "/" + table + ".bin", words)) return 1;
  {
    std::string header = "// Trained by tools/smileblink/train_main.cpp (zk_smileblink_train " + table +
                         "); do not edit.\n// Data and terms: haarlike_models_LICENCE.txt; training manifest: " +
                         "tools/smileblink/tables/" + table + ".manifest.\n\n";
    std::vector<std::string> names(recipe->symbols.begin(), recipe->symbols.end());
    const std::string source = out + "/" + table + ".cpp";
    std::ofstream c(source, std::ios::trunc);
    c << ZkHaarTableSource(words, names, header);
    if (!zkwrite::closed(c, source)) return 1;
  }
  // Agreement on every window the scans visit in the training patches (the
  // face's own and moved cuts, both classes and the windows left out, and
  // the jittered cuts), and the held-out windows' rates.
  const std::string report = out + "/" + table + ".report";
  std::ofstream rep(report, std::ios::trunc);
  rep << shifted;
  const zksb::RoleWindows boxes(data, recipe->role, zksb::kNegative, zksb::kTrain, nullptr);
  const zksb::RoleWindows jittered(data, recipe->role, zksb::kPositive, zksb::kTrain, nullptr);
  const Agreement a = agreement(boxes, cascade, words, threads, false);
  const Agreement aj = agreement(jittered, cascade, words, threads, true);
  const uint64_t same = a.agree + aj.agree, all = a.windows + aj.windows;
  char line[512];
  std::snprintf(line, sizeof line, "agreement %llu of %llu windows (%.6f)\n", (unsigned long long)same,
                (unsigned long long)all, double(same) / double(std::max<uint64_t>(1, all)));
  rep << line;
  logLine(line);
  // Held out: target windows accepted (for the open-eye table, also passed
  // by the scan's pre-filter, as the scan needs), and negative windows
  // accepted.
  uint64_t np = 0, nn = 0, ng = 0;
  const uint64_t hits = accepted(zksb::RoleWindows(data, recipe->role, zksb::kPositive, zksb::kHeldOut, pf), cascade,
                                 threads, &ng);
  accepted(zksb::RoleWindows(data, recipe->role, zksb::kPositive, zksb::kHeldOut, nullptr), cascade, threads, &np);
  const uint64_t fas = accepted(zksb::RoleWindows(data, recipe->role, zksb::kNegative, zksb::kHeldOut, nullptr), cascade,
                                threads, &nn);
  std::snprintf(line, sizeof line,
                "heldout hits %llu of %llu target windows (%.4f), false accepts %llu of %llu other windows (%.3g)\n",
                (unsigned long long)hits, (unsigned long long)np, double(hits) / double(std::max<uint64_t>(1, np)),
                (unsigned long long)fas, (unsigned long long)nn, double(fas) / double(std::max<uint64_t>(1, nn)));
  rep << line;
  logLine(line);
  return zkwrite::closed(rep, report) ? 0 : 1;
}
