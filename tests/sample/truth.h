// The sample burst of the build tree and its truth file: frame paths, shifts,
// per person its face in frame 0, per frame the face it changes. The truth
// file is the generator's own JSON; only its few fixed keys are read here.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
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

// Every value of `"key": ...` in the text, in order, from the first
// character after the colon and its blanks.
inline std::vector<size_t> values(const std::string& text, const std::string& key) {
  std::vector<size_t> out;
  const std::string want = "\"" + key + "\":";
  for (size_t at = text.find(want); at != std::string::npos; at = text.find(want, at + 1)) {
    size_t v = at + want.size();
    while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
    out.push_back(v);
  }
  return out;
}

inline std::vector<std::vector<int>> arrays(const std::string& text, const std::string& key) {
  std::vector<std::vector<int>> out;
  for (size_t v : values(text, key)) {
    const size_t end = text.find(']', v);
    if (text[v] != '[' || end == std::string::npos) continue;
    std::string inner = text.substr(v + 1, end - v - 1);
    for (char& ch : inner)
      if (ch == ',') ch = ' ';
    std::istringstream in(inner);
    std::vector<int> a;
    for (int x; in >> x;) a.push_back(x);
    out.push_back(a);
  }
  return out;
}

inline std::vector<std::string> strings(const std::string& text, const std::string& key) {
  std::vector<std::string> out;
  for (size_t v : values(text, key)) {
    const size_t end = text.find('"', v + 1);
    if (text[v] == '"' && end != std::string::npos) out.push_back(text.substr(v + 1, end - v - 1));
  }
  return out;
}

inline int number(const std::string& text, const std::string& key) {
  const std::vector<size_t> v = values(text, key);
  return v.empty() ? -1 : std::atoi(text.c_str() + v[0]);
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
