// Rates the labelled faces through the smile and blink engines as the burst
// engine drives them (WEPA_BlinkDetect, then RIVU_SmileDetect_STATICIMG with
// the parameter block {12, 1, 1}, one upright face box each), and counts
// against the labels:
//   zk_smileblink_ratesets DATA_DIR FACES OUT [--split heldout|valid|train|all] [--tables DIR] [--threads N]
//   zk_smileblink_ratesets --dump DIR
//   zk_smileblink_ratesets DATA_DIR FACES OUT --grid OPEN CLOSE [--split ..] [--tables DIR] [--threads N]
// FACES is the face table of zk_smileblink_cut. With --tables, the tables
// found there (eye_open.bin, eye_close.bin, smile26.bin, kid_smile.bin,
// side_mouth.bin) replace the compiled-in ones in the engines, so that tables
// can be compared before they are compiled in; --dump writes the
// compiled-in tables there under those names. OUT: one line per face
//   INDEX SET FILE SPLIT SMILE EYESOPEN DETECTED BLINK SMILED
// (EYESOPEN 2: the eye state is unclear; such faces are counted apart and
// left out of the grid's counts) and the counts on standard output. --grid sweeps the eye tables' stage
// thresholds: OPEN and CLOSE are "STAGES:D1,D2,.." (STAGES one stage or
// FIRST-LAST), each delta added to those stages' thresholds of eye_open and
// eye_close; OUT then gets one line per pair of deltas
//   OPEN_DELTA CLOSE_DELTA OPEN_EYED_RATED_OPEN OPEN_EYED CLOSED_RATED_OPEN CLOSED_EYED
// (the blink engine only: a closed-eyed face is rated open when the open
// table finds an eye and the closed table does not, so both count).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "smileblink/blinkdetail.h"
#include "smileblink/smiledetail.h"
#include "tools/boost/boost.h"
#include "tools/common/args.h"
#include "tools/common/written.h"
#include "tools/smileblink/trainsets.h"

namespace {

const char* const kNames[] = {"eye_open", "eye_close", "smile26", "kid_smile", "side_mouth"};

// The little-endian words of a file; false when there is no such file.
// *whole is false when bytes are left over past the last word.
bool readWords(const std::string& path, std::vector<MInt32>* words, bool* whole) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
  *whole = b.size() % 4 == 0;
  std::vector<MInt32> w(b.size() / 4);
  for (size_t i = 0; i < w.size(); i++)
    w[i] = MInt32(MUInt32(b[4 * i]) | MUInt32(b[4 * i + 1]) << 8 | MUInt32(b[4 * i + 2]) << 16 |
                  MUInt32(b[4 * i + 3]) << 24);
  *words = std::move(w);
  return true;
}

// Replaces an engine's cascade by one loaded from other words, bound to the
// same integral images. The cascade points into the words: they must outlive
// the engine.
// False when the words do not load: the compiled-in table would be rated
// under the name of the one asked for.
bool swapIn(DUSKA_HAARCASCADE** slot, const std::vector<MInt32>& words, MInt32 scales, DUSKA_qryImage* sum,
            DUSKA_qryImage* sq) {
  if (words.empty()) return true;
  DUSKA_HAARCASCADE* c = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(words.data(), scales, 0);
  if (!c) return false;
  DUSKA_ryBindHaarCascade(c, sum, sq);
  DUSKA_qryFree(slot, 0);
  *slot = c;
  return true;
}

struct Engines {
  WEPA_ENGINE* blink = nullptr;
  RIVU_ENGINE* smile = nullptr;
  // False when an engine could not be made or a table asked for not loaded:
  // nothing may be rated then.
  bool ok = false;
  Engines(const std::map<std::string, std::vector<MInt32>>& tables) {
    const RIVU_InitParam p{12, 1, 1};
    if (WEPA_InitBlinkEngine(0, &blink) != 0 || RIVU_InitSmileEngine(0, &smile, &p) != 0 || !blink || !smile)
      return;
    static const std::vector<MInt32> none;
    auto get = [&](const char* n) -> const std::vector<MInt32>& {
      const auto it = tables.find(n);
      return it == tables.end() ? none : it->second;
    };
    if (!swapIn(&blink->open, get("eye_open"), 6, blink->sum, blink->sqsum) ||
        !swapIn(&blink->closed, get("eye_close"), 6, blink->sum, blink->sqsum) ||
        !swapIn(&smile->smile, get("smile26"), 5, smile->sum, smile->sqsum) ||
        !swapIn(&smile->child, get("kid_smile"), 5, smile->sum, smile->sqsum) ||
        !swapIn(&smile->side, get("side_mouth"), 5, smile->sum, smile->sqsum))
      return;
    // Mode 1 runs every stage of the three cascades.
    smile->control->smileStages = smile->smile->count;
    smile->control->childStages = smile->child->count;
    smile->control->sideStages = smile->side->count;
    ok = true;
  }
  ~Engines() {
    if (blink) WEPA_UninitBlinkEngine(blink);
    if (smile) RIVU_UninitSmileEngine(smile);
  }
};

// "STAGES:D1,D2,.." of --grid; false when it does not parse.
struct Axis {
  int first = 0, last = -1;
  std::vector<MInt32> deltas;
};
bool parseAxis(const std::string& a, Axis* x) {
  const size_t colon = a.find(':');
  if (colon == std::string::npos) return false;
  const std::string st = a.substr(0, colon);
  const size_t dash = st.find('-');
  const auto first = zkargs::wholeNumber(st.substr(0, dash), 0, INT_MAX);
  const auto last = dash == std::string::npos ? first : zkargs::wholeNumber(st.substr(dash + 1), 0, INT_MAX);
  if (!first || !last) return false;
  x->first = int(*first);
  x->last = int(*last);
  x->deltas.clear();
  for (size_t b = colon + 1; b < a.size();) {
    size_t e = a.find(',', b);
    if (e == std::string::npos) e = a.size();
    const auto d = zkargs::wholeNumber(a.substr(b, e - b), INT32_MIN, INT32_MAX);
    if (!d) return false;
    x->deltas.push_back(MInt32(*d));
    b = e + 1;
  }
  return x->last >= x->first && !x->deltas.empty();
}

// Adds delta to the axis's stages of the cascade, from the thresholds base.
void shift(DUSKA_HAARCASCADE* c, const std::vector<MInt32>& base, const Axis& x, MInt32 delta) {
  for (size_t s = 0; s < base.size(); s++)
    c->stages[s].threshold = base[s] + (int(s) >= x.first && int(s) <= x.last ? delta : 0);
}

std::vector<MInt32> thresholds(const DUSKA_HAARCASCADE* c) {
  std::vector<MInt32> t;
  for (int s = 0; s < c->count; s++) t.push_back(c->stages[s].threshold);
  return t;
}

struct Rated {
  int blink = -9, smile = -9;
};

struct Count {
  int n = 0, k = 0;
  std::string show() const {
    char b[64];
    std::snprintf(b, sizeof b, "%d of %d (%.1f %%)", k, n, n ? 100.0 * k / n : 0.0);
    return b;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--dump") {
    const MInt32* t[] = {cascBlink_Save_Mem_Eye_Open, cascBlink_Save_Mem_Eye_Close, cascSmile26_Save_Mem,
                         cascKidSmile_Save_Mem, casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem};
    for (int i = 0; i < 5; i++) {
      // A folder that is not there wrote nothing and reported success, and
      // a later --tables read of it then rated the compiled-in tables.
      const std::string path = std::string(argv[2]) + "/" + kNames[i] + ".bin";
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(t[i]), DUSKA_ryHaarTableSize(t[i]));
      f.close();
      if (!f) {
        std::cerr << path << ": cannot write\n";
        return 1;
      }
    }
    return 0;
  }
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " DATA_DIR FACES OUT [--split heldout|valid|train|all] [--tables DIR] [--threads N]\n";
    return 2;
  }
  const std::string data = argv[1];
  std::string split = "heldout", tableDir;
  int threads = 4;
  Axis gridOpen, gridClose;
  bool grid = false;
  zkargs::Options args(argc, argv, 4);
  while (args.next()) {
    if (args.is("--grid")) {
      grid = true;
      std::string v;
      if (args.text(&v) && !parseAxis(v, &gridOpen)) args.refuse("the value is not STAGES:D1,D2,..");
      else if (!args.failed() && args.text(&v) && !parseAxis(v, &gridClose))
        args.refuse("the value is not STAGES:D1,D2,..");
    } else if (args.is("--split")) args.text(&split);
    else if (args.is("--tables")) args.text(&tableDir);
    else if (args.is("--threads")) args.threads(&threads);
    else args.unknown();
  }
  if (args.failed()) return 2;
  if (split != "heldout" && split != "valid" && split != "train" && split != "all") {
    std::cerr << "--split wants heldout, valid, train or all\n";
    return 2;
  }
  std::map<std::string, std::vector<MInt32>> tables;
  if (!tableDir.empty()) {
    for (const char* n : kNames) {
      std::vector<MInt32> w;
      bool whole = true;
      if (!readWords(tableDir + "/" + n + ".bin", &w, &whole)) continue;
      // A file that is there but empty or cut short is no table either: it
      // used to be passed over, and the compiled-in table rated in its place.
      // Nor is one with bytes after the table's last word (they were dropped).
      if (!whole || w.empty() || DUSKA_ryCheckHaarTable(w.data(), w.size() * 4) != MInt32(w.size() * 4)) {
        std::cerr << tableDir << "/" << n << ".bin is not a table\n";
        return 1;
      }
      tables[n] = w;
    }
    // A mistyped folder would otherwise rate the compiled-in tables under
    // the name of the ones asked for.
    if (tables.empty()) {
      std::cerr << tableDir << ": no table found\n";
      return 1;
    }
  }
  std::vector<zksb::FaceInfo> faces;
  if (!zksb::readFaceTable(argv[2], &faces)) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 1;
  }
  std::vector<size_t> todo;
  for (size_t i = 0; i < faces.size(); i++)
    if (split == "all" || (split == "heldout" && faces[i].split == zksb::kHeldOut) ||
        (split == "valid" && faces[i].split == zksb::kValid) || (split == "train" && faces[i].split == zksb::kTrain))
      todo.push_back(i);
  // A face photo that cannot be read would count as a face not rated open
  // or smiling; an engine not made would rate nothing. Either ends the run.
  std::atomic<bool> enginesMade{true};
  std::vector<char> unread(faces.size(), 0);  // each face written by one worker
  auto failed = [&]() {
    if (!enginesMade) {
      std::cerr << "cannot make the engines" << (tableDir.empty() ? "" : " with the tables of " + tableDir) << "\n";
      return true;
    }
    const size_t n = size_t(std::count(unread.begin(), unread.end(), 1));
    if (n > 0) {
      const zksb::FaceInfo& f = faces[size_t(std::find(unread.begin(), unread.end(), 1) - unread.begin())];
      std::cerr << n << " face photos cannot be read, the first " << data << "/" << f.set << "/" << f.file << "\n";
      return true;
    }
    return false;
  };
  if (grid) {
    const size_t no = gridOpen.deltas.size(), nc = gridClose.deltas.size();
    // Per face and pair of deltas, whether the face is rated open.
    std::vector<std::vector<char>> open(todo.size());
    std::atomic<bool> fits{true};
    zkboost::parallelFor(todo.size(), threads, [&](size_t b, size_t e) {
      Engines eng(tables);
      if (!eng.ok) {
        enginesMade = false;
        return;
      }
      if (gridOpen.last >= eng.blink->open->count || gridClose.last >= eng.blink->closed->count) {
        fits = false;
        return;
      }
      const std::vector<MInt32> baseOpen = thresholds(eng.blink->open), baseClose = thresholds(eng.blink->closed);
      for (size_t j = b; j < e; j++) {
        const zksb::FaceInfo& f = faces[todo[j]];
        zksb::Image im;
        open[j].assign(no * nc, 0);
        if (!zksb::decodeJpeg(data + "/" + f.set + "/" + f.file, &im)) {
          unread[todo[j]] = 1;
          continue;
        }
        if (f.pad) im = zksb::padded(im, f.pad);
        ORTL_OFFSCREEN view = im.view();
        for (size_t a = 0; a < no; a++)
          for (size_t c = 0; c < nc; c++) {
            shift(eng.blink->open, baseOpen, gridOpen, gridOpen.deltas[a]);
            shift(eng.blink->closed, baseClose, gridClose, gridClose.deltas[c]);
            __tag_rect box = f.box;
            MInt32 orient = 1;
            const DUSKA_FACEINPUT in{&box, &orient, 1};
            DUSKA_DETECTRESULT eyes{};
            open[j][a * nc + c] =
                WEPA_BlinkDetect(eng.blink, &view, &in, &eyes, nullptr, nullptr) == 0 && eyes.values[0] == 1;
          }
      }
    });
    if (failed()) return 1;
    if (!fits) {
      std::cerr << "--grid names a stage past a table's last\n";
      return 2;
    }
    std::ofstream out(argv[3], std::ios::trunc);
    for (size_t a = 0; a < no; a++)
      for (size_t c = 0; c < nc; c++) {
        Count eo, ec;
        for (size_t j = 0; j < todo.size(); j++) {
          if (faces[todo[j]].eyesOpen == zksb::kEyesUnclear) continue;
          Count& n = faces[todo[j]].eyesOpen ? eo : ec;
          n.n++;
          n.k += open[j][a * nc + c];
        }
        out << gridOpen.deltas[a] << " " << gridClose.deltas[c] << " " << eo.k << " " << eo.n << " " << ec.k << " "
            << ec.n << "\n";
      }
    return zkwrite::closed(out, argv[3]) ? 0 : 1;
  }
  std::vector<Rated> rated(faces.size());
  zkboost::parallelFor(todo.size(), threads, [&](size_t b, size_t e) {
    Engines eng(tables);
    if (!eng.ok) {
      enginesMade = false;
      return;
    }
    for (size_t j = b; j < e; j++) {
      const zksb::FaceInfo& f = faces[todo[j]];
      zksb::Image im;
      if (!zksb::decodeJpeg(data + "/" + f.set + "/" + f.file, &im)) {
        unread[todo[j]] = 1;
        continue;
      }
      if (f.pad) im = zksb::padded(im, f.pad);
      ORTL_OFFSCREEN view = im.view();
      __tag_rect box = f.box;
      MInt32 orient = 1;
      const DUSKA_FACEINPUT in{&box, &orient, 1};
      DUSKA_DETECTRESULT eyes{}, mouth{};
      Rated& r = rated[todo[j]];
      if (WEPA_BlinkDetect(eng.blink, &view, &in, &eyes, nullptr, nullptr) == 0) r.blink = eyes.values[0];
      if (RIVU_SmileDetect_STATICIMG(eng.smile, &view, &in, &mouth, nullptr, nullptr) == 0) r.smile = mouth.values[0];
    }
  });
  if (failed()) return 1;
  std::ofstream out(argv[3], std::ios::trunc);
  // Counts over the faces the detector found, and over all.
  std::map<std::string, Count> c;
  for (size_t i : todo) {
    const zksb::FaceInfo& f = faces[i];
    const Rated& r = rated[i];
    out << i << " " << f.set << " " << f.file << " " << zksb::splitName(f.split) << " " << f.smile << " "
        << f.eyesOpen << " " << f.detected << " " << r.blink << " " << r.smile << "\n";
    for (const std::string& scope : {std::string(f.detected ? "detector" : "framing"), f.set, std::string("all")}) {
      Count& eo = c[scope + " open-eyed rated open"];
      Count& ec = c[scope + " closed-eyed rated open"];
      Count& ss = c[scope + " smiling rated smiling"];
      Count& sn = c[scope + " non-smiling rated smiling"];
      Count& e = f.eyesOpen == zksb::kEyesUnclear ? c[scope + " unclear-eyed rated open"] : f.eyesOpen ? eo : ec;
      e.n++;
      e.k += r.blink == 1;
      Count& s = f.smile ? ss : sn;
      s.n++;
      s.k += r.smile == 1;
    }
  }
  if (!zkwrite::closed(out, argv[3])) return 1;
  for (const auto& kv : c) std::cout << kv.first << ": " << kv.second.show() << "\n";
  return 0;
}
