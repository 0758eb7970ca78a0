// Cuts the training patches of the smile and blink tables as the engines cut
// them, from the face list of zk_smileblink_facelist:
//   zk_smileblink_cut DATA_DIR FACES OUTDIR [--closed LIST] [--unclear UNCLEAR] [--threads N]
// Writes OUTDIR/faces.txt (the face table: labels, split, box, landmarks),
// OUTDIR/eye.bin (the blink engine's two 60 x 60 eye patches per cut, the
// second mirrored), OUTDIR/mouth.bin (the smile engine's 48 x 38 front
// patch), OUTDIR/side.bin (its side patch, as cut and mirrored), and
// OUTDIR/cew.bin with OUTDIR/cew.txt (CEW's eye patches and their labels).
//
// CEW's "L" patches show the image's right eye (their mean matches that of
// the faces' right eyes, 0.96 against 0.92 for the left ones; "R" the other
// way round): "L" patches are mirrored, so that every patch looks like the
// blink engine's first eye.
//
// Cuts per face: the face's box; for training faces two jittered boxes
// (shift up to 4 % of the box, scale up to 6 %: more positives; four for
// GENKI-4K's faces); and two
// boxes moved a face's worth away (up and down, or left and right, by face),
// whose patches hold the wrong places of a face for negatives. A moved box
// that leaves the photo is skipped.
//
// UNCLEAR names the faces whose eye state viewers could not agree on (same
// form); their eyes are neither positives nor negatives of the eye tables.
//
// LIST names the closed-eyed faces (SET/FILE a line). Their eyes, which
// OpenCV's open-eye cascade does not find, are placed by the best match of
// CEW's mean closed eye (training patches) near where the eyes of the faces
// with landmarks lie in the box.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "smileblink/blinkdetail.h"
#include "smileblink/smiledetail.h"
#include "tools/boost/boost.h"
#include "tools/common/args.h"
#include "tools/smileblink/trainsets.h"

namespace {

// The face lines of zk_smileblink_facelist's list. A line whose fields do
// not read is refused with its number (false): the list is this pipeline's
// own output, and a face read wrong would cut wrong patches unnoticed.
bool readFaceList(const std::string& path, std::vector<zksb::FaceInfo>* faces, std::string* error) {
  std::vector<zksb::FaceInfo>& out = *faces;
  std::ifstream f(path);
  std::string line;
  for (int number = 1; std::getline(f, line); number++) {
    auto refuse = [&](const std::string& why) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    std::istringstream s(line);
    std::string tag;
    if (!(s >> tag) || tag != "face") continue;
    zksb::FaceInfo a;
    std::string split, source;
    double pitch, roll;
    int orient;
    s >> a.set >> a.file >> a.smile >> split >> a.yaw >> pitch >> roll >> a.pad >> a.width >> a.height >> source >>
        orient >> a.box.left >> a.box.top >> a.box.right >> a.box.bottom;
    if (!s) return refuse("not a face line");
    // A split or source the face list never writes would be read as another
    // one (held out, the set's framing), and the photo is padded by the border.
    if (!zksb::splitOf(split, &a.split)) return refuse(split + ": not a split");
    if (source != "detector" && source != "framing") return refuse(source + ": not a box source");
    if (a.pad < 0 || a.pad > zksb::kMaxPad) return refuse(std::to_string(a.pad) + ": not a border");
    a.detected = source == "detector";
    std::string opt;
    while (s >> opt) {
      const size_t eq = opt.find('=');
      if (eq == std::string::npos) return refuse(opt + ": not KEY=VALUE");
      std::vector<double> v;
      std::stringstream vs(opt.substr(eq + 1));
      std::string n;
      while (std::getline(vs, n, ',')) {
        const std::optional<double> x = zkargs::finiteNumber(n);
        if (!x) return refuse(opt + ": not a list of numbers");
        v.push_back(*x);
      }
      const bool mouth = opt.compare(0, eq, "mouth") == 0, eyes = opt.compare(0, eq, "eyes") == 0;
      // A box or eye pair of other than four numbers would leave the face
      // without its landmark unnoticed.
      if ((mouth || eyes) && v.size() != 4) return refuse(opt + ": not four numbers");
      if (mouth) {
        a.mouthSource = "label";
        std::copy(v.begin(), v.end(), a.mouth);
      } else if (eyes) {
        a.eyeSource = "cv";
        std::copy(v.begin(), v.end(), a.eye);
      }
    }
    out.push_back(a);
  }
  return true;
}

// CEW's mean closed eye (training patches, right eyes mirrored), zero mean,
// unit norm: the template the closed eyes of faces are placed with.
std::vector<double> closedTemplate(const std::string& data) {
  std::vector<double> m(24 * 24, 0.0);
  int n = 0;
  for (const zksb::EyeItem& e : zksb::listEyes(data)) {
    if (e.open || e.split != zksb::kTrain) continue;
    zksb::Image im;
    if (!zksb::decodeJpeg(data + "/cew/" + e.file, &im) || im.w != 24 || im.h != 24) continue;
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 24; x++) m[size_t(y * 24 + x)] += im.y[size_t(y * 24 + (e.side == 'R' ? 23 - x : x))];
    n++;
  }
  double mean = 0, norm = 0;
  for (double& v : m) {
    v /= std::max(n, 1);
    mean += v;
  }
  mean /= double(m.size());
  for (double& v : m) {
    v -= mean;
    norm += v * v;
  }
  for (double& v : m) v /= std::sqrt(norm);
  return m;
}

// Normalised correlation of the template with the square of side `side`
// centred on (cx, cy) of the grey plane, sampled bilinearly at 24 x 24;
// mirrored for a right eye.
double match(const zksb::Image& im, const std::vector<double>& t, double cx, double cy, double side, bool mirror) {
  double p[24 * 24], mean = 0;
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 24; x++) {
      const double X = cx + ((mirror ? 23 - x : x) + 0.5 - 12) * side / 24, Y = cy + (y + 0.5 - 12) * side / 24;
      const int x0 = std::clamp(int(std::floor(X)), 0, im.w - 2), y0 = std::clamp(int(std::floor(Y)), 0, im.h - 2);
      const double fx = std::clamp(X - x0, 0.0, 1.0), fy = std::clamp(Y - y0, 0.0, 1.0);
      auto at = [&](int xx, int yy) { return double(im.y[size_t(yy) * size_t(im.w) + size_t(xx)]); };
      const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                       fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
      p[y * 24 + x] = v;
      mean += v;
    }
  mean /= 576;
  double dot = 0, norm = 0;
  for (int i = 0; i < 576; i++) {
    const double d = p[i] - mean;
    dot += d * t[size_t(i)];
    norm += d * d;
  }
  return norm > 0 ? dot / std::sqrt(norm) : 0;
}

// Where the eyes of faces with landmarks lie in their boxes (medians).
struct EyePrior {
  double lx = 0.336, ly = 0.43, rx = 0.67, iod = 0.33;
};

void placeClosedEyes(const zksb::Image& im, const std::vector<double>& t, const EyePrior& pr, zksb::FaceInfo* a) {
  const double W = a->box.right - a->box.left + 1, H = a->box.bottom - a->box.top + 1;
  double best = -2;
  for (double f = 0.85; f <= 1.151; f += 0.05) {
    const double iod = pr.iod * W * f, side = 0.6 * iod;
    double pos[2][2], score = 0;
    for (int k = 0; k < 2; k++) {
      const double px = a->box.left + (k ? pr.rx : pr.lx) * W, py = a->box.top + pr.ly * H;
      double top = -2;
      const int reach = int(0.12 * W);
      for (int dy = -reach; dy <= reach; dy++)
        for (int dx = -reach; dx <= reach; dx++) {
          const double v = match(im, t, px + dx, py + dy, side, k == 1);
          if (v > top) {
            top = v;
            pos[k][0] = px + dx;
            pos[k][1] = py + dy;
          }
        }
      score += top;
    }
    // The two eyes sit about one interocular distance apart.
    const double gap = std::hypot(pos[1][0] - pos[0][0], pos[1][1] - pos[0][1]);
    if (std::abs(gap - iod) > 0.25 * iod) continue;
    if (score > best) {
      best = score;
      a->eye[0] = pos[0][0];
      a->eye[1] = pos[0][1];
      a->eye[2] = pos[1][0];
      a->eye[3] = pos[1][1];
      a->eyeSource = "template";
    }
  }
}

// The box of a cut: jitters from the face index, moves by a face's worth.
bool cutBox(const zksb::FaceInfo& a, int cut, size_t face, __tag_rect* out) {
  const double W = a.box.right - a.box.left + 1, H = a.box.bottom - a.box.top + 1;
  double cx = (a.box.left + a.box.right) / 2.0, cy = (a.box.top + a.box.bottom) / 2.0, s = 1;
  if (zksb::isJittered(cut)) {
    zkboost::Rng r(zkboost::mixSeed(41, face, uint64_t(cut)));
    cx += (r.unit() * 2 - 1) * 0.04 * W;
    cy += (r.unit() * 2 - 1) * 0.04 * H;
    s = 1 + (r.unit() * 2 - 1) * 0.06;
  } else if (cut == zksb::kCutUp) {
    cy -= H;
  } else if (cut == zksb::kCutDown) {
    cy += H;
  } else if (cut == zksb::kCutLeft) {
    cx -= W;
  } else if (cut == zksb::kCutRight) {
    cx += W;
  }
  const double hw = W * s / 2, hh = H * s / 2;
  *out = {int(std::lround(cx - hw + 0.5)), int(std::lround(cy - hh + 0.5)), int(std::lround(cx + hw - 0.5)),
          int(std::lround(cy + hh - 0.5))};
  return out->left >= 0 && out->top >= 0 && out->right < a.width && out->bottom < a.height &&
         out->right - out->left > 8 && out->bottom - out->top > 8;
}

zksb::Patch takePatch(const DUSKA_qryImage* img, int face, int kind, int cut, const MInt32 area[4], int mirror,
                      int stride, int rows) {
  zksb::Patch p;
  p.hdr.face = face;
  p.hdr.kind = int16_t(kind);
  p.hdr.cut = int16_t(cut);
  std::copy(area, area + 4, p.hdr.area);
  p.hdr.mirror = int16_t(mirror);
  p.hdr.w = int16_t(img->width);
  p.hdr.h = int16_t(img->height);
  p.hdr.stride = int16_t(stride);
  p.hdr.rows = int16_t(rows);
  p.px.resize(size_t(stride) * size_t(rows));
  for (int r = 0; r < rows; r++)
    std::copy(img->imageData + ptrdiff_t(r) * img->widthStep, img->imageData + ptrdiff_t(r) * img->widthStep + stride,
              p.px.begin() + ptrdiff_t(r) * stride);
  return p;
}

struct FacePatches {
  std::vector<zksb::Patch> eye, mouth, side;
};

// The first word of each line that is not a comment (SET/FILE); none for an
// empty path. False for a list that cannot be read: a mistyped --closed
// used to cut every face as open-eyed.
bool readNames(const std::string& path, std::set<std::string>* names) {
  if (path.empty()) return true;
  std::ifstream f(path);
  if (!f) return false;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    std::string w;
    if (s >> w && w[0] != '#') names->insert(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " DATA_DIR FACES OUTDIR [--closed LIST] [--unclear UNCLEAR] [--threads N]\n";
    return 2;
  }
  const std::string data = argv[1], outDir = argv[3];
  std::string closedList, unclearList;
  int threads = 4;
  zkargs::Options args(argc, argv, 4);
  while (args.next()) {
    if (args.is("--closed")) args.text(&closedList);
    else if (args.is("--unclear")) args.text(&unclearList);
    else if (args.is("--threads")) args.threads(&threads);
    else args.unknown();
  }
  if (args.failed()) return 2;
  std::vector<zksb::FaceInfo> faces;
  std::string error;
  if (!readFaceList(argv[2], &faces, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  if (faces.empty()) {
    std::cerr << "no faces in " << argv[2] << "\n";
    return 1;
  }
  std::set<std::string> closed, unclear;
  for (const auto& [list, names] : {std::pair{closedList, &closed}, std::pair{unclearList, &unclear}})
    if (!readNames(list, names)) {
      std::cerr << "cannot read " << list << "\n";
      return 1;
    }
  for (const std::string& n : unclear)
    if (closed.count(n)) {
      std::cerr << n << " is listed both closed-eyed and unclear\n";
      return 1;
    }
  // Where the eyes lie in the box, from the faces with landmarks.
  EyePrior prior;
  {
    std::vector<double> v[4];
    for (const zksb::FaceInfo& a : faces) {
      if (a.eyeSource != "cv" || !a.detected) continue;
      const double W = a.box.right - a.box.left + 1, H = a.box.bottom - a.box.top + 1;
      v[0].push_back((a.eye[0] - a.box.left) / W);
      v[1].push_back((a.eye[1] - a.box.top) / H);
      v[2].push_back((a.eye[2] - a.box.left) / W);
      v[3].push_back(std::hypot(a.eye[2] - a.eye[0], a.eye[3] - a.eye[1]) / W);
    }
    double* dst[4] = {&prior.lx, &prior.ly, &prior.rx, &prior.iod};
    for (int k = 0; k < 4; k++) {
      std::nth_element(v[k].begin(), v[k].begin() + ptrdiff_t(v[k].size() / 2), v[k].end());
      if (!v[k].empty()) *dst[k] = v[k][v[k].size() / 2];
    }
  }
  const std::vector<double> tmpl = closedTemplate(data);
  // A listed name that is no face of the list (a typo, a file renamed)
  // would leave that face's label as it was without a word.
  std::set<std::string> named;
  for (zksb::FaceInfo& a : faces) {
    const std::string name = a.set + "/" + a.file;
    named.insert(name);
    if (closed.count(name)) a.eyesOpen = 0;
    if (unclear.count(name)) a.eyesOpen = zksb::kEyesUnclear;
  }
  for (const auto& [list, names] : {std::pair{closedList, &closed}, std::pair{unclearList, &unclear}})
    for (const std::string& n : *names)
      if (!named.count(n)) {
        std::cerr << list << ": " << n << " is no face of " << argv[2] << "\n";
        return 1;
      }
  std::vector<FacePatches> per(faces.size());
  zkboost::parallelFor(faces.size(), threads, [&](size_t b, size_t e) {
    // The engines' own patch buffers and cutting routines.
    DUSKA_qryImage* eyePatch = DUSKA_qryCreateImage(WEPA_PATCH, WEPA_PATCH, DUSKA_DEPTH_8U, 1, 0);
    DUSKA_qryImage* mouthPatch = DUSKA_qryCreateImage(RIVU_PATCH_W + 1, RIVU_PATCH_H + 1, DUSKA_DEPTH_8U, 1, 0);
    for (size_t i = b; i < e; i++) {
      zksb::FaceInfo& a = faces[i];
      zksb::Image im;
      if (!zksb::decodeJpeg(data + "/" + a.set + "/" + a.file, &im)) continue;
      if (a.pad) im = zksb::padded(im, a.pad);
      if (!a.eyesOpen && a.eyeSource == "none") placeClosedEyes(im, tmpl, prior, &a);
      ORTL_OFFSCREEN view = im.view();
      std::vector<int> cuts = {zksb::kCutBox};
      if (a.split == zksb::kTrain) {
        cuts.push_back(zksb::kCutJitter1);
        cuts.push_back(zksb::kCutJitter2);
        // GENKI-4K's whole photos are the nearer kind of frame; its faces,
        // a quarter of the training faces, get twice the jittered cuts (the
        // eye tables use them, see trainwindows.cpp).
        if (a.set == "genki4k") {
          cuts.push_back(zksb::kCutJitter3);
          cuts.push_back(zksb::kCutJitter4);
        }
      }
      if (i % 2 == 0) {
        cuts.push_back(zksb::kCutUp);
        cuts.push_back(zksb::kCutDown);
      } else {
        cuts.push_back(zksb::kCutLeft);
        cuts.push_back(zksb::kCutRight);
      }
      for (int cut : cuts) {
        __tag_rect box;
        if (cut == zksb::kCutBox) {
          box = a.box;
        } else if (!cutBox(a, cut, i, &box)) {
          continue;
        }
        MInt32 first[4], second[4], centre[2];
        WEPA_ryEyeAreas(box, 1, first, second, centre);
        for (int k = 0; k < 2; k++) {
          const MInt32* area = k ? second : first;
          if (area[2] < 1 || area[3] < 1 || area[0] + area[2] >= im.w || area[1] + area[3] >= im.h) continue;
          eyePatch->width = eyePatch->height = WEPA_PATCH;
          DUSKA_ryCvtSizeColor(eyePatch, area[0], area[1], area[2], area[3], &view, k, 1);
          per[i].eye.push_back(takePatch(eyePatch, int(i), k, cut, area, k, WEPA_PATCH, WEPA_PATCH));
        }
        for (int variant = 0; variant < 3; variant++) {
          MInt32 area[4] = {0, 0, 0, 0};
          RIVU_GetCandidateSmileArea(box.left, box.top, box.right, box.bottom, area, 1, variant, im.w, im.h);
          if (area[2] < 1 || area[3] < 1 || area[0] < 0 || area[1] < 0 || area[0] + area[2] >= im.w ||
              area[1] + area[3] >= im.h)
            continue;
          mouthPatch->width = RIVU_PATCH_W;
          mouthPatch->height = RIVU_PATCH_H;
          DUSKA_ryCvtSizeColor(mouthPatch, area[0], area[1], area[2], area[3], &view, variant == 2, 1);
          RIVU_ryReplicatePatchBorder(mouthPatch);
          const int kind = variant == 0 ? zksb::kMouth : variant == 1 ? zksb::kSide : zksb::kSideMirrored;
          (variant == 0 ? per[i].mouth : per[i].side)
              .push_back(takePatch(mouthPatch, int(i), kind, cut, area, variant == 2, RIVU_PATCH_W + 1,
                                   RIVU_PATCH_H + 1));
        }
      }
    }
    DUSKA_qryReleaseImage(&eyePatch, 0);
    DUSKA_qryReleaseImage(&mouthPatch, 0);
  });
  FacePatches all;
  for (FacePatches& p : per) {
    all.eye.insert(all.eye.end(), p.eye.begin(), p.eye.end());
    all.mouth.insert(all.mouth.end(), p.mouth.begin(), p.mouth.end());
    all.side.insert(all.side.end(), p.side.begin(), p.side.end());
  }
  std::vector<zksb::Patch> cewPatches;
  std::vector<zksb::CewInfo> cew;
  for (const zksb::EyeItem& e : zksb::listEyes(data)) {
    zksb::Image im;
    if (!zksb::decodeJpeg(data + "/cew/" + e.file, &im) || im.w != 24 || im.h != 24) {
      std::cerr << "cannot read cew/" << e.file << "\n";
      return 1;
    }
    zksb::Patch p;
    p.hdr.face = int32_t(cew.size());
    p.hdr.kind = zksb::kCew;
    p.hdr.area[2] = p.hdr.area[3] = 24;
    p.hdr.mirror = e.side == 'L';
    p.hdr.w = p.hdr.h = p.hdr.stride = p.hdr.rows = 24;
    p.px.resize(24 * 24);
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 24; x++) p.px[size_t(y * 24 + x)] = im.y[size_t(y * 24 + (p.hdr.mirror ? 23 - x : x))];
    cewPatches.push_back(p);
    cew.push_back({e.file, e.group, e.split, e.open, e.side});
  }
  size_t placed = 0;
  for (const zksb::FaceInfo& a : faces) placed += a.eyeSource == "template";
  const std::pair<std::string, std::function<bool(const std::string&)>> writes[] = {
      {"faces.txt", [&](const std::string& p) { return zksb::writeFaceTable(p, faces); }},
      {"eye.bin", [&](const std::string& p) { return zksb::writePatches(p, all.eye); }},
      {"mouth.bin", [&](const std::string& p) { return zksb::writePatches(p, all.mouth); }},
      {"side.bin", [&](const std::string& p) { return zksb::writePatches(p, all.side); }},
      {"cew.bin", [&](const std::string& p) { return zksb::writePatches(p, cewPatches); }},
      {"cew.txt", [&](const std::string& p) { return zksb::writeCewTable(p, cew); }},
  };
  for (const auto& [file, write] : writes)
    if (!write(outDir + "/" + file)) {
      std::cerr << outDir << "/" << file << ": cannot write\n";
      return 1;
    }
  std::cerr << faces.size() << " faces (" << closed.size() << " listed closed-eyed, " << placed
            << " of them placed by the template): " << all.eye.size() << " eye, " << all.mouth.size() << " mouth, "
            << all.side.size() << " side patches\n";
  return 0;
}
