// Training patches and the face table: files, and the scans' geometry.
#include "tools/smileblink/trainpatches.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "smileblink/haarlike.h"

namespace zksb {

const char* splitName(Split s) {
  return s == kTrain ? "train" : s == kValid ? "valid" : "heldout";
}

bool splitOf(const std::string& word, Split* s) {
  for (Split k : {kTrain, kValid, kHeldOut})
    if (word == splitName(k)) {
      *s = k;
      return true;
    }
  return false;
}

namespace {
const char kMagic[8] = {'Z', 'K', 'P', 'A', 'T', 'C', 'H', '1'};
}

bool writePatches(const std::string& path, const std::vector<Patch>& patches) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(kMagic, 8);
  const uint64_t n = patches.size();
  f.write(reinterpret_cast<const char*>(&n), 8);
  for (const Patch& p : patches) {
    f.write(reinterpret_cast<const char*>(&p.hdr), sizeof(PatchHeader));
    f.write(reinterpret_cast<const char*>(p.px.data()), std::streamsize(p.px.size()));
  }
  f.close();
  return bool(f);
}

bool readPatches(const std::string& path, std::vector<Patch>* patches) {
  std::ifstream f(path, std::ios::binary);
  char magic[8];
  uint64_t n = 0;
  if (!f.read(magic, 8) || std::memcmp(magic, kMagic, 8) != 0 || !f.read(reinterpret_cast<char*>(&n), 8))
    return false;
  // What the file holds past the count bounds every allocation below: a
  // count or a block it cannot hold is refused before anything is asked for.
  const std::streamoff at = f.tellg();
  if (!f.seekg(0, std::ios::end)) return false;
  const std::streamoff end = f.tellg();
  if (at < 0 || end < at || !f.seekg(at)) return false;
  uint64_t left = uint64_t(end - at);
  // Every patch takes its header and at least one pixel.
  if (n > left / (sizeof(PatchHeader) + 1)) return false;
  std::vector<Patch> read(static_cast<size_t>(n));
  for (Patch& p : read) {
    if (!f.read(reinterpret_cast<char*>(&p.hdr), sizeof(PatchHeader))) return false;
    left -= sizeof(PatchHeader);
    const PatchHeader& h = p.hdr;
    if (h.w < 1 || h.h < 1 || h.stride < h.w || h.rows < h.h || h.stride > kMaxPatchSide || h.rows > kMaxPatchSide)
      return false;
    const uint64_t bytes = uint64_t(h.stride) * uint64_t(h.rows);
    if (bytes > left) return false;
    p.px.resize(size_t(bytes));
    if (!f.read(reinterpret_cast<char*>(p.px.data()), std::streamsize(bytes))) return false;
    left -= bytes;
  }
  // Bytes after the last patch: the count is not the writer's.
  if (left != 0) return false;
  patches->swap(read);
  return true;
}

bool writeFaceTable(const std::string& path, const std::vector<FaceInfo>& faces) {
  std::ofstream f(path, std::ios::trunc);
  if (!f) return false;
  f << "# index set file split smile eyesOpen yaw pad width height detected l t r b"
       " eyeSource lx ly rx ry mouthSource mx my mw mh\n";
  char buf[640];
  for (size_t i = 0; i < faces.size(); i++) {
    const FaceInfo& a = faces[i];
    std::snprintf(buf, sizeof buf,
                  "%zu %s %s %s %d %d %.6f %d %d %d %d %d %d %d %d %s %.2f %.2f %.2f %.2f %s %.2f %.2f %.2f %.2f\n", i,
                  a.set.c_str(), a.file.c_str(), splitName(a.split), a.smile, a.eyesOpen, a.yaw, a.pad, a.width,
                  a.height, a.detected ? 1 : 0, a.box.left, a.box.top, a.box.right, a.box.bottom,
                  a.eyeSource.c_str(), a.eye[0], a.eye[1], a.eye[2], a.eye[3], a.mouthSource.c_str(),
                  a.mouth[0], a.mouth[1], a.mouth[2], a.mouth[3]);
    f << buf;
  }
  f.close();
  return bool(f);
}

namespace {

// Nothing but spaces after the fields read.
bool ended(std::istringstream& s) {
  std::string more;
  return !(s >> more);
}

}  // namespace

bool readFaceTable(const std::string& path, std::vector<FaceInfo>* faces) {
  std::ifstream f(path);
  if (!f) return false;
  std::vector<FaceInfo> read;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    FaceInfo a;
    size_t index;
    std::string split;
    int detected;
    if (!(s >> index >> a.set >> a.file >> split >> a.smile >> a.eyesOpen >> a.yaw >> a.pad >> a.width >>
          a.height >> detected >> a.box.left >> a.box.top >> a.box.right >> a.box.bottom >> a.eyeSource >>
          a.eye[0] >> a.eye[1] >> a.eye[2] >> a.eye[3] >> a.mouthSource >> a.mouth[0] >> a.mouth[1] >>
          a.mouth[2] >> a.mouth[3]) ||
        !ended(s) || index != read.size() || !splitOf(split, &a.split))
      return false;
    // An unknown split, eye state or source would be taken as another one
    // (held out, open, a known landmark), and the border pads the photo.
    if (a.eyesOpen < 0 || a.eyesOpen > kEyesUnclear || a.pad < 0 || a.pad > kMaxPad) return false;
    if (a.eyeSource != "cv" && a.eyeSource != "template" && a.eyeSource != "none") return false;
    if (a.mouthSource != "label" && a.mouthSource != "none") return false;
    a.detected = detected != 0;
    read.push_back(a);
  }
  faces->swap(read);
  return true;
}

bool writeCewTable(const std::string& path, const std::vector<CewInfo>& eyes) {
  std::ofstream f(path, std::ios::trunc);
  if (!f) return false;
  f << "# index file open side group split\n";
  for (size_t i = 0; i < eyes.size(); i++)
    f << i << " " << eyes[i].file << " " << eyes[i].open << " " << eyes[i].side << " " << eyes[i].group << " "
      << splitName(eyes[i].split) << "\n";
  f.close();
  return bool(f);
}

bool readCewTable(const std::string& path, std::vector<CewInfo>* eyes) {
  std::ifstream f(path);
  if (!f) return false;
  std::vector<CewInfo> read;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    CewInfo e;
    size_t index;
    std::string split;
    if (!(s >> index >> e.file >> e.open >> e.side >> e.group >> split) || !ended(s) || index != read.size() ||
        !splitOf(split, &e.split))
      return false;
    read.push_back(e);
  }
  eyes->swap(read);
  return true;
}

ScanScale eyeScale(int k) {
  ScanScale s;
  s.k = k;
  s.w = s.h = int((60 * int64_t(negfactorTable115[k]) + (int64_t(1) << 23)) >> 24);
  s.nx = s.w - 24 - 2;
  s.ny = s.h - 17 - 1;
  s.step = k > 0 ? int(scale115[k] * 1024 + 0.5) : 1024;
  s.ratio = k > 0 ? s.step / 1024.0 : 1.0;
  return s;
}

ScanScale mouthScale(int k) {
  ScanScale s;
  s.k = k;
  const int64_t n = negfactorTable115[k];
  s.w = int((48 * n + (int64_t(1) << 23)) >> 24);
  s.h = int((38 * n + (int64_t(1) << 23)) >> 24);
  s.nx = int(double(s.w - 20) - 2.0 + 0.5);
  s.ny = int(double(s.h - 14) - 1.0 + 0.5);
  s.step = k > 0 ? int(scale115[k] * 1024 + 0.5) : 1024;
  s.ratio = k > 0 ? s.step / 1024.0 : 1.0;
  return s;
}

// The upright patch cut samples the photo at x + c w / D_w (pixel centres);
// a mirrored patch writes column c to D_w - 1 - c.
double patchScale(const PatchHeader& p) { return double(p.area[2]) / double(p.w); }

void patchToPhoto(const PatchHeader& p, double u, double v, double* x, double* y) {
  const double c = p.mirror ? (p.w - 1) - u : u;
  *x = p.area[0] + c * double(p.area[2]) / double(p.w);
  *y = p.area[1] + v * double(p.area[3]) / double(p.h);
}

void photoToPatch(const PatchHeader& p, double x, double y, double* u, double* v) {
  const double c = (x - p.area[0]) * double(p.w) / double(p.area[2]);
  *u = p.mirror ? (p.w - 1) - c : c;
  *v = (y - p.area[1]) * double(p.h) / double(p.area[3]);
}

void zoomPatch(const Patch& p, const ScanScale& s, std::vector<uint8_t>* out) {
  out->assign(size_t(s.w) * size_t(s.h), 0);
  if (s.k == 0) {
    for (int r = 0; r < s.h; r++)
      std::memcpy(out->data() + size_t(r) * size_t(s.w), p.px.data() + size_t(r) * size_t(p.hdr.stride), size_t(s.w));
    return;
  }
  // The taps reach the stored block: the mouth patch's replicated column and
  // row as in the smile engine, the eye patch alone as in the blink engine.
  DUSKA_Zoom_bilinear(out->data(), p.hdr.stride, s.step, s.w, p.px.data(), s.w, s.h, p.hdr.stride, p.hdr.rows);
}

}  // namespace zksb
