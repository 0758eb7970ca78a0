// Table writer: text description in, model-table words out.
#include "tools/smileblink/tablewriter.h"

#include <algorithm>
#include <sstream>

namespace {

// One weak classifier as parsed. Nothing here is range-checked by the type itself: the parser must
// keep kind in 0 to 12 and each g value in 0 to 255 before the output pass indexes and packs them.
struct Weak {
  MInt32 kind;
  MInt32 g[8];
  MInt32 offset, scale;
  MInt32 responses[48];
};

struct Stage {
  MInt32 threshold;
  std::vector<Weak> weak;
};

Weak constantWeak(MInt32 r) {
  Weak w{0, {0, 0, 2, 1, 1, 0, 1, 1}, 1, 1704, {}};
  std::fill(w.responses, w.responses + 48, r);
  return w;
}

}  // namespace

// Parses the whole text before touching *words, so a refused description leaves the caller's
// vector as it was. error may be null, words may not.
bool ZkWriteHaarTable(const std::string& text, std::vector<MInt32>* words, std::string* error) {
  MInt32 W = 20, H = 14;
  bool haveSize = false;
  long long sizeWord = 0;
  std::vector<Stage> stages;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    lineNo++;
    const size_t hash = line.find('#');
    // Cutting at the hash first lets a directive carry a comment after it; a line left blank is
    // skipped but still counted for error messages.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string op;
    if (!(ls >> op)) continue;
    if (op == "window") {
      if (!(ls >> W >> H)) return fail("window needs W H");
    } else if (op == "size") {
      if (!(ls >> sizeWord)) return fail("size needs a value");
      haveSize = true;
    } else if (op == "stage") {
      Stage s{};
      if (!(ls >> s.threshold)) return fail("stage needs a threshold");
      stages.push_back(s);
    } else if (op == "pass" || op == "never") {
      Stage s{op == "pass" ? -1 : 0, {constantWeak(0)}};
      stages.push_back(s);
    } else if (op == "weak") {
      if (stages.empty()) return fail("weak before any stage");
      Weak w{};
      if (!(ls >> w.kind)) return fail("weak needs a kind");
      // The kind indexes the 13 counters below, so anything outside 0 to 12 would write past them.
      if (w.kind < 0 || w.kind > 12) return fail("kind out of range");
      for (MInt32& g : w.g)
        if (!(ls >> g) || g < 0 || g > 255) return fail("weak needs 8 geometry bytes");
      std::string form;
      if (!(ls >> w.offset >> w.scale >> form)) return fail("weak needs offset, scale and responses");
      if (form == "const") {
        MInt32 r;
        if (!(ls >> r)) return fail("const needs a response");
        std::fill(w.responses, w.responses + 48, r);
      } else if (form == "step") {
        MInt32 b, lo, hi;
        if (!(ls >> b >> lo >> hi)) return fail("step needs BIN LO HI");
        // "step 10 -5 7" puts -5 in bins 0 to 9 and 7 in bins 10 to 47. B of 0 or less gives HI
        // everywhere, 48 or more LO everywhere.
        for (int i = 0; i < 48; i++) w.responses[i] = i < b ? lo : hi;
      } else if (form == "bins") {
        for (MInt32& r : w.responses)
          if (!(ls >> r)) return fail("bins needs 48 responses");
      } else {
        return fail("unknown response form " + form);
      }
      stages.back().weak.push_back(w);
    } else {
      return fail("unknown directive " + op);
    }
    std::string rest;
    // Catches surplus values, such as a 49th response after bins.
    if (ls >> rest) return fail("trailing text " + rest);
  }
  size_t total = 0;
  for (const Stage& s : stages) total += s.weak.size();
  std::vector<MInt32>& out = *words;
  out.clear();
  // Five header words, 15 words a stage (size, 13 kind counts, threshold) and 52 a classifier (2 +
  // 48 + 2). A lone "pass" stage gives 20 + 60 + 208 = 288 bytes, or 72 words. Any change to the
  // layout below must change these factors.
  const long long bytes = 20 + 60LL * stages.size() + 208LL * total;
  out.push_back(MInt32(haveSize ? sizeWord : bytes));
  out.push_back(MInt32(stages.size()));
  out.push_back(MInt32(total));
  out.push_back(W);
  out.push_back(H);
  for (Stage s : stages) {
    // The counts tell only how many classifiers each kind has, so equal kinds must lie together.
    // The three loops after this share the sorted order, which keeps a classifier's scale,
    // responses and geometry at the same index.
    std::stable_sort(s.weak.begin(), s.weak.end(),
                     [](const Weak& a, const Weak& b) { return a.kind < b.kind; });
    out.push_back(MInt32(s.weak.size()));
    MInt32 counts[13] = {};
    for (const Weak& w : s.weak) counts[w.kind]++;
    out.insert(out.end(), counts, counts + 13);
    out.push_back(s.threshold);
    for (const Weak& w : s.weak) {
      out.push_back(w.offset);
      out.push_back(w.scale);
    }
    for (const Weak& w : s.weak) out.insert(out.end(), w.responses, w.responses + 48);
    for (const Weak& w : s.weak) {
      MUInt32 lo = 0, hi = 0;
      // The first geometry byte lands in the lowest bits: 0, 0, 2, 1 becomes 0x01020000.
      for (int i = 0; i < 4; i++) lo |= MUInt32(w.g[i]) << (8 * i);
      for (int i = 0; i < 4; i++) hi |= MUInt32(w.g[4 + i]) << (8 * i);
      out.push_back(MInt32(lo));
      out.push_back(MInt32(hi));
    }
  }
  return true;
}

std::string ZkHaarTableSource(const std::vector<MInt32>& words, const std::vector<std::string>& names,
                              const std::string& header) {
  std::ostringstream o;
  o << header;
  o << "#include \"smileblink/haarlike.h\"\n\nnamespace {\n\nconst MInt32 kTable[" << words.size()
    << "] = {\n";
  for (size_t i = 0; i < words.size(); i++) {
    o << (i % 10 == 0 ? "    " : " ") << words[i] << ",";
    // Ends a row after ten words and after the last word: 12 words make rows of 10 and 2, and 20
    // leave no empty row.
    if (i % 10 == 9 || i + 1 == words.size()) o << "\n";
  }
  o << "};\n\n}  // namespace\n\n";
  for (const std::string& n : names) o << "const MInt32* const " << n << " = kTable;\n";
  return o.str();
}
