// Table writer for the face detector's model tables; see tablewriter.h.
#include "tools/facedetect/tablewriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

// One parsed weak classifier. Only the first 4 * gcount (LUT) or 3 * gcount (sparse) entries of g
// are filled, and the writers store just those. The largest case, a sparse kind 4 with 8 granules
// of 3 values, fills all 24.
struct Weak {
  MInt32 kind = 0;
  MInt32 g[24] = {};  // LUT: three rectangles; sparse: up to 8 granules of (x, y, L)
  MInt32 gcount = 0;
  MInt32 t = 0, u = 0;
  MInt16 lut[48] = {};
};

struct Stage {
  MInt32 threshold = 0;
  std::vector<Weak> weak;
};

struct Parsed {
  MInt32 W = 20, H = 20;
  // Tells a given size word, which may be 0, from none given.
  bool haveSize = false;
  MInt32 sizeWord = 0;
  std::vector<Stage> stages;
};

// Low byte first. The unsigned copy keeps the shifts well defined for negatives: -2 becomes FE FF
// FF FF.
void put32(std::vector<MUInt8>* b, MInt32 v) {
  const MUInt32 u = MUInt32(v);
  for (int i = 0; i < 4; i++) b->push_back(MUInt8(u >> (8 * i)));
}
void put16(std::vector<MUInt8>* b, MInt16 v) {
  b->push_back(MUInt8(MUInt16(v)));
  b->push_back(MUInt8(MUInt16(v) >> 8));
}

// A look-up value is stored in 16 bits: one outside them is refused, not
// stored as another value.
bool lutValue(MInt32 v) { return v >= -32768 && v <= 32767; }

// Reads on from where parse stopped in the line and fills all 48 bins whatever the form. Errors
// carry no line number here; parse adds it.
bool readForm(std::istringstream& ls, Weak* w, std::string* error) {
  std::string form;
  ls >> form;
  if (form == "const") {
    MInt32 v;
    if (!(ls >> v)) return *error = "const needs a value", false;
    if (!lutValue(v)) return *error = "const value past 16 bits", false;
    std::fill(w->lut, w->lut + 48, MInt16(v));
  } else if (form == "step") {
    MInt32 b, lo, hi;
    if (!(ls >> b >> lo >> hi)) return *error = "step needs B LO HI", false;
    if (!lutValue(lo) || !lutValue(hi)) return *error = "step value past 16 bits", false;
    // With B at 0 or below every bin gets HI, with 48 or more every bin gets LO.
    for (int i = 0; i < 48; i++) w->lut[i] = MInt16(i < b ? lo : hi);
  } else if (form == "bins") {
    for (int i = 0; i < 48; i++) {
      MInt32 v;
      if (!(ls >> v)) return *error = "bins needs 48 values", false;
      if (!lutValue(v)) return *error = "bins value past 16 bits", false;
      w->lut[i] = MInt16(v);
    }
  } else {
    return *error = "unknown form " + form, false;
  }
  return true;
}

// Stops at the first bad line. A weak line joins the latest stage, while window and size hold for
// the whole table wherever they stand, the last one winning.
bool parse(const std::string& text, bool sparse, Parsed* p, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in an error matches the text file.
    n++;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string op;
    if (!(ls >> op)) continue;
    auto fail = [&](const std::string& m) {
      *error = "line " + std::to_string(n) + ": " + m;
      return false;
    };
    if (op == "window") {
      if (!(ls >> p->W >> p->H)) return fail("window needs W H");
      // A rectangle's coordinates are bytes: a window past 255 could not be
      // described, and a mirror's W - x - w would leave 32 bits.
      if (p->W < 1 || p->W > 255 || p->H < 1 || p->H > 255) return fail("window sides outside 1 to 255");
    } else if (op == "size") {
      if (!(ls >> p->sizeWord)) return fail("size needs N");
      p->haveSize = true;
    } else if (op == "stage") {
      Stage s;
      if (!(ls >> s.threshold)) return fail("stage needs T");
      p->stages.push_back(s);
    } else if (op == "weak") {
      if (p->stages.empty()) return fail("weak before stage");
      Weak w;
      if (!(ls >> w.kind)) return fail("weak needs a kind");
      if (sparse ? (w.kind < 1 || w.kind > 4) : (w.kind < 1 || w.kind > 11)) return fail("bad kind");
      // A sparse kind K has 2K granules; for LUT only kind 5 has a third rectangle.
      w.gcount = sparse ? 2 * w.kind : (w.kind == 5 ? 3 : 2);
      const int values = sparse ? 3 * w.gcount : 4 * w.gcount;
      for (int i = 0; i < values; i++)
        if (!(ls >> w.g[i])) return fail("weak needs its geometry");
      // Each value has its field: a LUT rectangle's a byte, a granule's
      // column and row 5 bits and its level one of the 4 the detector reads
      // (1 << level is its side). One outside it would be stored as another.
      for (int i = 0; i < values; i++) {
        const MInt32 hi = !sparse ? 255 : i % 3 == 2 ? 3 : 31;
        if (w.g[i] < 0 || w.g[i] > hi) return fail("geometry value " + std::to_string(w.g[i]) + " outside 0 to " +
                                                   std::to_string(hi));
      }
      if (!(ls >> w.t >> w.u)) return fail("weak needs its bin parameters");
      // The message passed in is *error itself; fail builds the prefixed text in full before
      // assigning it, so the overlap does no harm.
      if (!readForm(ls, &w, error)) return fail(*error);
      p->stages.back().weak.push_back(w);
    } else {
      return fail("unknown directive " + op);
    }
    // Catches surplus values, such as a 49th bin.
    std::string rest;
    if (ls >> rest) return fail("trailing text " + rest);
  }
  if (p->stages.empty()) return *error = "no stages", false;
  // The tables store a count per kind but no kind beside each classifier, so its place in the
  // order is what tells its kind. Without this sort the counts would describe the wrong entries.
  for (Stage& s : p->stages)
    std::stable_sort(s.weak.begin(), s.weak.end(), [](const Weak& a, const Weak& b) { return a.kind < b.kind; });
  return true;
}

// Left-right reflection of a LUT feature, its kind's relation kept; false
// when a reflected value leaves its field (a rectangle past the window, a t
// past 32 bits).
bool mirrorLut(Weak* w, MInt32 W) {
  MInt32* r = w->g;
  const MInt32 x = r[0], wd = r[2];
  const MInt32 nx = W - x - wd;
  // The parts are placed anew from the whole, not reflected one by one, so the second rectangle
  // stays the left one. With W 20, a whole at x 2 of width 8 moves to 10; the second rectangle, 4
  // wide, starts at 10 and a third at 14.
  if (w->kind == 1 || w->kind == 5) {
    r[0] = nx;
    r[4] = nx;  // left half / top-left quarter of the reflected whole
    if (w->kind == 5) r[8] = nx + r[6];
    const MInt64 t = FdMirrorT(w->t, w->u);
    // A small U makes the shifted K huge: U = 1 gives about -1.6 * 10^12, far past 32 bits.
    if (t < INT32_MIN || t > INT32_MAX) return false;
    w->t = MInt32(t);
    std::reverse(w->lut, w->lut + 48);
  } else {
    // Here each rectangle is reflected in its own right, and t, u and the bins stay as they are.
    for (int i = 0; i < w->gcount; i++) r[4 * i] = W - r[4 * i] - r[4 * i + 2];
  }
  for (int i = 0; i < 4 * w->gcount; i++)
    if (r[i] < 0 || r[i] > 255) return false;
  return true;
}

}  // namespace

MInt64 FdMirrorT(MInt32 t, MInt32 u) {
  // Avoids dividing by zero; the constant is the one U = 8192 gives: K = 12032, and 16385 - 12032
  // * 16384 = -197115903.
  if (u <= 0) return -MInt64(t) - 197115903;
  // Isolates the lowest set bit, 12288 giving 4096, then caps it at 2^20.
  MInt64 low = MInt64(u) & -MInt64(u);
  if (low > (MInt64(1) << 20)) low = MInt64(1) << 20;
  const MInt64 k = 1 + ((MInt64(47) << 21) - low) / u;
  return 16385 - (k << 14) - MInt64(t);
}

// Per stage: classifier count, eleven kind counts, threshold, then geometry with t and u, then the
// bins. If parsing fails, bytes is left untouched; if a mirror fails, it holds a partial table, so
// use it only on true.
bool FdWriteLutTable(const std::string& text, bool mirror, std::vector<MUInt8>* bytes, std::string* error) {
  Parsed p;
  if (!parse(text, false, &p, error)) return false;
  std::vector<MUInt8>& b = *bytes;
  b.clear();
  // Holds the place of the size word, filled in at the end once the length is known.
  put32(&b, 0);
  put32(&b, MInt32(p.stages.size()));
  put32(&b, p.W);
  put32(&b, p.H);
  for (Stage s : p.stages) {
    MInt32 counts[11] = {};
    for (Weak& w : s.weak) {
      counts[w.kind - 1]++;
      if (mirror && !mirrorLut(&w, p.W)) return *error = "a weak classifier has no mirror in the table's fields", false;
    }
    put32(&b, MInt32(s.weak.size()));
    for (MInt32 c : counts) put32(&b, c);
    put32(&b, s.threshold);
    for (const Weak& w : s.weak) {
      for (int i = 0; i < 4 * w.gcount; i++) b.push_back(MUInt8(w.g[i]));
      put32(&b, w.t);
      put32(&b, w.u);
    }
    // The first pass writes the bins of kinds 1 and 5, the second those of the other kinds, which
    // a mirror leaves out.
    for (int pass = 0; pass < 2; pass++)
      for (const Weak& w : s.weak) {
        const bool a = w.kind == 1 || w.kind == 5;
        if ((pass == 0) != a || (pass == 1 && mirror)) continue;
        for (MInt16 v : w.lut) put16(&b, v);
      }
  }
  const MInt32 size = p.haveSize ? p.sizeWord : MInt32(b.size());
  std::memcpy(b.data(), &size, 4);
  return true;
}

// Unlike the LUT layout, the threshold comes before the kind counts, and all granules of a stage
// come before its first offset and scale.
bool FdWriteSparseTable(const std::string& text, bool mirror, std::vector<MUInt8>* bytes,
                        std::string* error) {
  Parsed p;
  if (!parse(text, true, &p, error)) return false;
  std::vector<MUInt8>& b = *bytes;
  b.clear();
  put32(&b, 0);
  put32(&b, MInt32(p.stages.size()));
  put32(&b, p.W);
  put32(&b, p.H);
  for (const Stage& s : p.stages) {
    MInt32 counts[4] = {};
    for (const Weak& w : s.weak) counts[w.kind - 1]++;
    put32(&b, MInt32(s.weak.size()));
    put32(&b, s.threshold);
    for (MInt32 c : counts) put32(&b, c);
    for (const Weak& w : s.weak)
      for (int i = 0; i < w.gcount; i++) {
        MInt32 x = w.g[3 * i], y = w.g[3 * i + 1], lv = w.g[3 * i + 2];
        // A granule covers 1 << lv columns, so with W 20, x 3 at level 1 moves to 20 - 3 - 2 = 15.
        if (mirror) x = p.W - x - (1 << lv);
        // Only a mirrored x can fail: below 0 if the granule overhangs the window, above 31 if the
        // window is wide.
        if (x < 0 || x > 31) return *error = "a granule has no mirror in the window", false;
        // Column 3, row 2, level 1 pack to 3 + 64 + 1024 = 1091, stored as bytes 43 04 in hex.
        const MUInt16 code = MUInt16((x & 31) | (y & 31) << 5 | (lv & 63) << 10);
        b.push_back(MUInt8(code));
        b.push_back(MUInt8(code >> 8));
      }
    if (mirror) continue;
    for (const Weak& w : s.weak) {
      put32(&b, w.t);
      put32(&b, w.u);
    }
    for (const Weak& w : s.weak)
      for (MInt16 v : w.lut) put16(&b, v);
  }
  const MInt32 size = p.haveSize ? p.sizeWord : MInt32(b.size());
  std::memcpy(b.data(), &size, 4);
  return true;
}

std::string FdTableSource(const std::vector<MUInt8>& bytes, const std::string& name,
                          const std::string& header) {
  std::ostringstream o;
  // Rounds up to whole words; missing bytes of a last word read as 0, and the _size constant keeps
  // the true byte count.
  const size_t n = (bytes.size() + 3) / 4;
  o << header << "#include \"facedetect/face_models.h\"\n\n";
  o << "const MInt32 " << name << "[" << n << "] = {\n";
  for (size_t i = 0; i < n; i++) {
    MUInt32 v = 0;
    // Joins bytes low first, as put32 wrote them: 01 02 03 04 prints as 67305985.
    for (size_t k = 0; k < 4 && 4 * i + k < bytes.size(); k++) v |= MUInt32(bytes[4 * i + k]) << (8 * k);
    o << (i % 8 == 0 ? "    " : " ") << MInt32(v) << ",";
    if (i % 8 == 7 || i + 1 == n) o << "\n";
  }
  o << "};\nconst MUInt32 " << name << "_size = " << bytes.size() << ";\n";
  return o.str();
}
