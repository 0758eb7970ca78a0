// The sample burst of the build tree and its truth file: frame paths, shifts,
// per person its face in frame 0, per frame the face it changes. The truth
// file is the generator's own JSON; only its few fixed keys are read here.
#pragma once
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rect.h"

namespace sample {

struct Truth {
  int width = 0, height = 0;
  std::vector<std::string> files;
  std::vector<std::vector<int>> shifts;          // per frame {dx, dy}
  std::vector<std::string> changedPerson, what;  // per frame
  std::vector<std::string> names;                // per person
  std::vector<MRECT> faces, eyes, mouths;        // per person, frame 0
};

inline std::string dir() {
  const char* b = std::getenv("ZK_BINARY_DIR");
  return std::string(b ? b : ".") + "/sample";
}

inline std::vector<std::vector<int>> arrays(const std::string& text, const std::string& key) {
  std::vector<std::vector<int>> out;
  const std::regex re("\"" + key + "\": \\[([-0-9,\\s]*)\\]");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    std::vector<int> v;
    std::istringstream in(std::regex_replace((*it)[1].str(), std::regex(","), " "));
    for (int x; in >> x;) v.push_back(x);
    out.push_back(v);
  }
  return out;
}

inline std::vector<std::string> strings(const std::string& text, const std::string& key) {
  std::vector<std::string> out;
  const std::regex re("\"" + key + "\": \"([^\"]*)\"");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

inline int number(const std::string& text, const std::string& key) {
  std::smatch m;
  const std::regex re("\"" + key + "\": (-?[0-9]+)");
  return std::regex_search(text, m, re) ? std::stoi(m[1]) : -1;
}

inline std::vector<MRECT> rects(const std::string& text, const std::string& key) {
  std::vector<MRECT> out;
  for (const auto& v : arrays(text, key))
    if (v.size() == 4) out.push_back(MRECT{v[0], v[1], v[2], v[3]});
  return out;
}

inline Truth load() {
  std::ifstream in(dir() + "/truth.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  Truth t;
  t.width = number(text, "width");
  t.height = number(text, "height");
  t.files = strings(text, "file");
  t.shifts = arrays(text, "shift");
  t.changedPerson = strings(text, "person");
  t.what = strings(text, "what");
  t.names = strings(text, "name");
  t.faces = rects(text, "face");
  t.eyes = rects(text, "eyes");
  t.mouths = rects(text, "mouth");
  return t;
}

inline double iou(const MRECT& a, const MRECT& b) {
  const double l = std::max(a.left, b.left), t = std::max(a.top, b.top);
  const double r = std::min(a.right, b.right), d = std::min(a.bottom, b.bottom);
  const double i = (r > l && d > t) ? (r - l) * (d - t) : 0;
  const double u = double(a.right - a.left) * (a.bottom - a.top) + double(b.right - b.left) * (b.bottom - b.top) - i;
  return u > 0 ? i / u : 0;
}

// A frame-0 rectangle where frame k shows it.
inline MRECT inFrame(const MRECT& r, const std::vector<int>& shift) {
  return MRECT{r.left - shift[0], r.top - shift[1], r.right - shift[0], r.bottom - shift[1]};
}

}  // namespace sample
