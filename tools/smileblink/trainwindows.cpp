// Training windows by role: units (a patch at one scale of its scan), the
// positions the engine's scan visits, and each window's class.
#include "tools/smileblink/trainwindows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zksb {

const char* roleName(Role r) {
  switch (r) {
    case Role::Open: return "open";
    case Role::ClosedPre: return "closed-prefilter";
    case Role::Closed: return "closed";
    case Role::Smile: return "smile";
    default: return "side";
  }
}

int roleWidth(Role r) { return r == Role::Open ? 19 : (r == Role::ClosedPre || r == Role::Closed) ? 24 : 20; }
int roleHeight(Role r) { return r == Role::Open ? 12 : (r == Role::ClosedPre || r == Role::Closed) ? 17 : 14; }
bool roleEye(Role r) { return r == Role::Open || r == Role::ClosedPre || r == Role::Closed; }

namespace {

double median(std::vector<double> v, double fallback) {
  if (v.empty()) return fallback;
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

enum Relation { kFar = 0, kNear = 1, kMatch = 2 };

// Where a window lies against a target: offsets in window sizes, scale in
// steps of 1.15.
struct Offset {
  double dx, dy, ds;
};

// How near a window is to a target. A known target matches within a pixel
// or so and 0.6 of a scale step (loose: a target placed from the box alone,
// wider); tight, only the window at the target's place and scale matches
// (what the thresholds are set on: the scan needs that window, its
// neighbours are a bonus).
Relation relate(const Offset& o, bool known, bool loose, bool tight) {
  if (!known) {
    // Landmarks not known: a wide zone around where they usually are.
    return std::abs(o.dx) <= 0.9 && std::abs(o.dy) <= 1.2 && std::abs(o.ds) <= 3.5 ? kNear : kFar;
  }
  const double mx = tight ? 0.03 : loose ? 0.08 : 0.06, my = tight ? 0.045 : loose ? 0.10 : 0.08,
               ms = tight ? 0.5 : loose ? 1.0 : 0.6;
  if (std::abs(o.dx) <= mx && std::abs(o.dy) <= my && std::abs(o.ds) <= ms && !(tight && loose)) return kMatch;
  const double nx = loose ? 0.5 : 0.45, ny = 0.6, ns = 2.5;
  return std::abs(o.dx) <= nx && std::abs(o.dy) <= ny && std::abs(o.ds) <= ns ? kNear : kFar;
}

constexpr double kLog115 = 0.13976194237515863;  // log(1.15)
// The mouth window's width in smile-box widths: the box spans the smile with
// its lines and a margin, and the engine takes the mapped finding's height
// (0.7 of the window's width) as the mouth.
constexpr double kMouthFrame = 1.0;

}  // namespace

bool TrainData::load(const std::string& dir, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = "cannot read " + dir + "/" + what;
    return false;
  };
  if (!readFaceTable(dir + "/faces.txt", &faces)) return fail("faces.txt");
  if (!readCewTable(dir + "/cew.txt", &cew)) return fail("cew.txt");
  if (!readPatches(dir + "/eye.bin", &eye)) return fail("eye.bin");
  if (!readPatches(dir + "/mouth.bin", &mouth)) return fail("mouth.bin");
  if (!readPatches(dir + "/side.bin", &side)) return fail("side.bin");
  if (!readPatches(dir + "/cew.bin", &cewPatches)) return fail("cew.bin");
  // Every patch indexes its table (the CEW patches cew.txt, the others
  // faces.txt), its kind says which eye or mouth area it is, and the scans
  // read it as the engines' patch: a patch file cut from other faces than
  // these tables' would be read out of range, or classed by another face's
  // labels.
  struct List {
    const char* name;
    const std::vector<Patch>* patches;
    int kinds[2];
    int w, h;
  };
  const ScanScale eye0 = eyeScale(0), mouth0 = mouthScale(0);
  const List lists[] = {{"eye.bin", &eye, {kEyeFirst, kEyeSecond}, eye0.w, eye0.h},
                        {"mouth.bin", &mouth, {kMouth, kMouth}, mouth0.w, mouth0.h},
                        {"side.bin", &side, {kSide, kSideMirrored}, mouth0.w, mouth0.h},
                        {"cew.bin", &cewPatches, {kCew, kCew}, 24, 24}};
  for (const List& l : lists) {
    const bool ofCew = l.patches == &cewPatches;
    const size_t rows = ofCew ? cew.size() : faces.size();
    for (size_t i = 0; i < l.patches->size(); i++) {
      const PatchHeader& h = (*l.patches)[i].hdr;
      auto bad = [&](const std::string& why) {
        if (error) *error = dir + "/" + l.name + ": patch " + std::to_string(i) + " " + why;
        return false;
      };
      if (h.face < 0 || size_t(h.face) >= rows)
        return bad("names row " + std::to_string(h.face) + " of " + (ofCew ? "cew.txt" : "faces.txt") + ", which has " +
                   std::to_string(rows));
      if (h.kind != l.kinds[0] && h.kind != l.kinds[1]) return bad("is of kind " + std::to_string(h.kind));
      // The CEW patches are read as 24 x 24 blocks without a border.
      if (h.w != l.w || h.h != l.h || (ofCew && (h.stride != l.w || h.rows != l.h)))
        return bad("is " + std::to_string(h.w) + " x " + std::to_string(h.h) + ", not " + std::to_string(l.w) + " x " +
                   std::to_string(l.h));
      if (h.area[2] < 1 || h.area[3] < 1) return bad("has an empty area");
    }
  }
  std::vector<double> v[7];
  for (const FaceInfo& a : faces) {
    if (!a.detected || a.split == kHeldOut) continue;
    const double W = a.box.right - a.box.left + 1, H = a.box.bottom - a.box.top + 1;
    if (a.eyeSource == "cv") {
      v[0].push_back((a.eye[0] - a.box.left) / W);
      v[1].push_back((a.eye[2] - a.box.left) / W);
      v[2].push_back(((a.eye[1] + a.eye[3]) / 2 - a.box.top) / H);
      v[3].push_back(std::hypot(a.eye[2] - a.eye[0], a.eye[3] - a.eye[1]) / W);
    }
    if (a.mouthSource == "label") {
      v[4].push_back((a.mouth[0] + a.mouth[2] / 2 - a.box.left) / W);
      v[5].push_back((a.mouth[1] + a.mouth[3] / 2 - a.box.top) / H);
      v[6].push_back(a.mouth[2] / W);
    }
  }
  eyeLX = median(v[0], eyeLX);
  eyeRX = median(v[1], eyeRX);
  eyeY = median(v[2], eyeY);
  eyeGap = median(v[3], eyeGap);
  mouthX = median(v[4], mouthX);
  mouthY = median(v[5], mouthY);
  mouthW = median(v[6], mouthW);
  return true;
}

WindowTag tagOf(const HaarFamily& family, const uint8_t* window) {
  WindowTag t;
  const uint8_t* p = window + family.tagOffset();
  t.list = p[0];
  t.scale = p[1];
  t.x = p[2];
  t.y = p[3];
  std::memcpy(&t.patch, p + 4, 4);
  return t;
}

RoleWindows::RoleWindows(const TrainData& data, Role role, WindowClass wanted, Split split,
                         const std::vector<MInt32>* prefilter, bool tight)
    : data_(data), role_(role), wanted_(wanted), family_(roleWidth(role), roleHeight(role), roleEye(role)),
      prefilter_(prefilter), tight_(tight) {
  auto take = [&](uint8_t list, const std::vector<Patch>& patches, int scales) {
    for (size_t i = 0; i < patches.size(); i++) {
      const PatchHeader& h = patches[i].hdr;
      const Split s = list == 3 ? data.cew[size_t(h.face)].split : data.faces[size_t(h.face)].split;
      if (s != split) continue;
      // Jittered cuts add positives; their negatives would repeat the box's.
      // A closed eye in a jittered cut is a new window at the target,
      // though, and the open-eye table has few of those to learn from.
      if (wanted == kNegative && isJittered(h.cut)) continue;
      if (wanted == kHardNegative && isJittered(h.cut) && role != Role::Open) continue;
      // Moved cuts hold no target.
      if (wanted == kPositive && isMoved(h.cut)) continue;
      if (role == Role::Side && h.kind != kSide && h.kind != kSideMirrored) continue;
      // GENKI-4K's extra jittered cuts serve the eye tables: its smiles have
      // no smile box, and more copies of their mouths placed from the box
      // alone make the mouth tables take non-smiling mouths too.
      if (!roleEye(role) && (h.cut == kCutJitter3 || h.cut == kCutJitter4)) continue;
      for (int k = 0; k < scales; k++) units_.push_back({list, uint32_t(i), uint8_t(k)});
    }
  };
  if (roleEye(role)) {
    take(0, data.eye, 6);
    take(3, data.cewPatches, 3);
  } else if (role == Role::Smile) {
    take(1, data.mouth, 5);
  } else {
    take(2, data.side, 5);
  }
}

void RoleWindows::restrict(const std::function<bool(const Unit&, const Patch&)>& keep) {
  std::vector<Unit> kept;
  for (const Unit& u : units_)
    if (keep(u, patchOf(u))) kept.push_back(u);
  units_.swap(kept);
}

const Patch& RoleWindows::patchOf(const Unit& u) const {
  const std::vector<Patch>& l =
      u.list == 0 ? data_.eye : u.list == 1 ? data_.mouth : u.list == 2 ? data_.side : data_.cewPatches;
  return l[u.patch];
}

namespace {

// The scale of a unit: a scan scale of the engine, or for a CEW patch the
// patch itself (0), enlarged by 26 / 24 (1), or blurred (2: shrunk to 16 x 16
// and enlarged back). CEW's patches are sharp; the faces' eyes reach the
// blink scan enlarged from small photos (SMILEsmileD's eyes are about 10
// pixels wide), and the blurred copies keep the closed-eye patches from
// being told apart by their sharpness alone.
ScanScale unitScale(uint8_t list, int k) {
  if (list == 0) return eyeScale(k);
  if (list == 1 || list == 2) return mouthScale(k);
  ScanScale s;
  s.k = k;
  s.w = s.h = k == 1 ? 26 : 24;
  s.ratio = 24.0 / s.w;
  return s;
}

// Bilinear resampling of a square grey image, pixel centres kept.
std::vector<uint8_t> resampled(const uint8_t* src, int n, int m) {
  std::vector<uint8_t> out(size_t(m) * size_t(m));
  const double r = double(n) / m;
  for (int y = 0; y < m; y++)
    for (int x = 0; x < m; x++) {
      const double X = std::clamp((x + 0.5) * r - 0.5, 0.0, n - 1.0), Y = std::clamp((y + 0.5) * r - 0.5, 0.0, n - 1.0);
      const int x0 = std::min(int(X), n - 2), y0 = std::min(int(Y), n - 2);
      const double fx = X - x0, fy = Y - y0;
      auto at = [&](int a, int b) { return double(src[size_t(b * n + a)]); };
      const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                       fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
      out[size_t(y * m + x)] = uint8_t(std::lround(v));
    }
  return out;
}

}  // namespace

void RoleWindows::zoomed(const Unit& u, std::vector<uint8_t>* px, int* w, int* h) const {
  const Patch& p = patchOf(u);
  const ScanScale s = unitScale(u.list, u.scale);
  *w = s.w;
  *h = s.h;
  if (u.list != 3) {
    zoomPatch(p, s, px);
    return;
  }
  // CEW resampled bilinearly (no engine scan cuts these).
  *px = u.scale == 1 ? resampled(p.px.data(), 24, 26)
        : u.scale == 2 ? resampled(resampled(p.px.data(), 24, 16).data(), 16, 24)
                       : p.px;
}

void RoleWindows::positions(const Unit& u, std::vector<std::pair<int, int>>* out) const {
  out->clear();
  const ScanScale s = unitScale(u.list, u.scale);
  const int W = family_.width(), H = family_.height();
  if (u.list == 3) {
    for (int y = 0; y + H <= s.h; y++)
      for (int x = 0; x + W <= s.w; x++) out->push_back({x, y});
    return;
  }
  // The engine's positions; the open-eye window sits at (2, 2) inside the
  // closed-eye window of each position.
  const int off = role_ == Role::Open ? 2 : 0;
  for (int y = 0; y < s.ny; y++)
    for (int x = 0; x < s.nx; x++) out->push_back({x + off, y + off});
}

WindowClass RoleWindows::classify(const Unit& u, int x, int y) const {
  const Patch& p = patchOf(u);
  const ScanScale s = unitScale(u.list, u.scale);
  const double W = family_.width(), H = family_.height(), r = s.ratio;
  const double uc = (x + W / 2) * r - 0.5, vc = (y + H / 2) * r - 0.5, ww = W * r, wh = H * r;
  auto offset = [&](double ut, double vt, double target) {
    return Offset{(uc - ut) / ww, (vc - vt) / wh, std::log(ww / target) / kLog115};
  };
  if (roleEye(role_)) {
    // Eye targets: CEW's one eye at its centre, or the face's two eyes.
    struct Eye {
      double u, v, gap;  // patch pixels
      bool open, known, unclear = false;
    };
    Eye eyes[2];
    int n = 0;
    if (u.list == 3) {
      eyes[n++] = {11.5, 11.5, 40.0, data_.cew[size_t(p.hdr.face)].open != 0, true};
    } else {
      const FaceInfo& f = data_.faces[size_t(p.hdr.face)];
      const double sc = double(p.hdr.w) / double(p.hdr.area[2]);
      const bool known = f.eyeSource != "none";
      double e[4] = {0, 0, 0, 0};
      if (known) {
        std::copy(f.eye, f.eye + 4, e);
      } else {
        const double bw = f.box.right - f.box.left + 1, bh = f.box.bottom - f.box.top + 1;
        e[0] = f.box.left + data_.eyeLX * bw;
        e[2] = f.box.left + data_.eyeRX * bw;
        e[1] = e[3] = f.box.top + data_.eyeY * bh;
      }
      const double gap = known ? std::hypot(e[2] - e[0], e[3] - e[1])
                               : data_.eyeGap * (f.box.right - f.box.left + 1);
      for (int k = 0; k < 2; k++) {
        double pu, pv;
        photoToPatch(p.hdr, e[2 * k], e[2 * k + 1], &pu, &pv);
        eyes[n++] = {pu, pv, gap * sc, f.eyesOpen == 1, known, f.eyesOpen == kEyesUnclear};
      }
    }
    bool near = false, nearClosed = false, nearOther = false;
    bool matchOpen = false, matchClosed = false, matchUnclear = false;
    for (int k = 0; k < n; k++) {
      const double frame = 0.6 * eyes[k].gap * (role_ == Role::Open ? 19.0 / 24.0 : 1.0);
      const Relation rel = relate(offset(eyes[k].u, eyes[k].v, frame), eyes[k].known, false, tight_);
      if (rel == kMatch) (eyes[k].unclear ? matchUnclear : eyes[k].open ? matchOpen : matchClosed) = true;
      if (rel == kNear) {
        near = true;
        (eyes[k].open || eyes[k].unclear ? nearOther : nearClosed) = true;
      }
    }
    // An eye whose state is unclear is an eye for the pre-filter, and for the
    // two state tables is left out like the windows near an eye.
    if (matchUnclear && role_ != Role::ClosedPre) near = true;
    switch (role_) {
      case Role::Open:
        if (matchOpen) return kPositive;
        if (matchClosed) return kHardNegative;  // a closed eye where an open one would be
        if (data_.nearClosedHard && nearClosed && !nearOther && !matchUnclear) return kHardNegative;
        return near ? kSkip : kNegative;
      case Role::ClosedPre:
        if (matchOpen || matchClosed || matchUnclear) return kPositive;
        return near ? kSkip : kNegative;
      default:
        if (matchClosed) return kPositive;
        if (matchOpen) return kHardNegative;  // an open eye where a closed one would be
        return near ? kSkip : kNegative;
    }
  }
  // The mouth: every window of a face that does not smile is a negative,
  // those around its mouth hard ones.
  const FaceInfo& f = data_.faces[size_t(p.hdr.face)];
  const bool labelled = f.smile && f.mouthSource == "label";
  double m[4] = {0, 0, 0, 0};
  if (labelled) {
    std::copy(f.mouth, f.mouth + 4, m);
  } else {
    // Smiles without a smile box, and mouths that do not smile: where mouths
    // usually lie in the box.
    const double bw = f.box.right - f.box.left + 1, bh = f.box.bottom - f.box.top + 1;
    m[2] = data_.mouthW * bw;
    m[3] = 0.45 * m[2];
    m[0] = f.box.left + data_.mouthX * bw - m[2] / 2;
    m[1] = f.box.top + data_.mouthY * bh - m[3] / 2;
  }
  double pu, pv;
  photoToPatch(p.hdr, m[0] + m[2] / 2, m[1] + m[3] / 2, &pu, &pv);
  const double target = kMouthFrame * m[2] * double(p.hdr.w) / double(p.hdr.area[2]);
  const Offset o = offset(pu, pv, target);
  if (!f.smile)
    return std::abs(o.dx) <= 0.3 && std::abs(o.dy) <= 0.3 && std::abs(o.ds) <= 2 ? kHardNegative : kNegative;
  const Relation rel = relate(o, true, !labelled, tight_);
  return rel == kMatch ? kPositive : rel == kNear ? kSkip : kNegative;
}

void RoleWindows::windows(size_t unit, const std::function<void(const uint8_t*)>& visit) const {
  const Unit& u = units_[unit];
  std::vector<std::pair<int, int>> pos;
  positions(u, &pos);
  std::vector<std::pair<int, int>> want;
  for (const auto& q : pos) {
    const WindowClass c = classify(u, q.first, q.second);
    if (c == wanted_ || (wanted_ == kNegative && c == kHardNegative)) want.push_back(q);
  }
  if (want.empty()) return;
  std::vector<uint8_t> px;
  int w, h;
  zoomed(u, &px, &w, &h);
  const int maxW = u.list == 0 ? 60 : u.list == 3 ? 26 : 48, maxH = u.list == 0 ? 60 : u.list == 3 ? 26 : 38;
  HaarScan scan(family_.width(), family_.height(), family_.eye(), maxW, maxH);
  scan.load(px.data(), w, w, h);
  DUSKA_HAARCASCADE* pre = nullptr;
  if (prefilter_ && role_ == Role::Open) pre = scan.load(prefilter_->data());
  std::vector<uint8_t> rec(family_.windowBytes());
  for (const auto& q : want) {
    if (pre) {
      // The scan's pre-filter at the closed-eye window around this one.
      MInt64 margin = 0;
      MInt32 nrm = 0;
      if (q.first < 2 || q.second < 2 || q.first - 2 + 24 > w || q.second - 2 + 17 > h ||
          DUSKA_ryRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(pre, q.first - 2, q.second - 2, &margin, 2,
                                                                       &nrm) != -1)
        continue;
    }
    if (!scan.window(q.first, q.second, rec.data())) continue;
    uint8_t* t = rec.data() + family_.tagOffset();
    t[0] = u.list;
    t[1] = u.scale;
    t[2] = uint8_t(q.first);
    t[3] = uint8_t(q.second);
    std::memcpy(t + 4, &u.patch, 4);
    visit(rec.data());
  }
  if (pre) DUSKA_qryFree(&pre, 0);
}

}  // namespace zksb
