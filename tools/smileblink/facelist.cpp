// Lists the labelled faces of the training sets with their split and the face
// box the engine would hand the smile and blink detectors:
//   zk_smileblink_facelist DATA_DIR OUT [--threads N]
// DATA_DIR is ../shared/data. One line per face:
//   face SET FILE SMILE SPLIT YAW PITCH ROLL PAD WIDTH HEIGHT SOURCE ORIENT L T R B [mouth=X,Y,W,H]
//        [eyes=LX,LY,RX,RY]
// SOURCE is "detector" when the project's detector found the face (the
// largest upright face it reports, for SMILEsmileD one centred on the crop),
// else
// "framing": the set's framing, the median box of the faces it found in that
// set relative to the crop (SMILEsmileD) or the photo (GENKI-4K). mouth: the
// labelled smile box. eyes: the centres of the two eyes where OpenCV's eye
// cascade (haarcascade_eye.xml) finds exactly one plausible eye in each half
// of the face's upper part, as landmarks of a labelled face (the image's left
// eye first). Coordinates are those of the padded image. Then one line per
// CEW eye patch:
//   eye FILE OPEN SIDE GROUP SPLIT
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "tools/boost/boost.h"
#include "tools/common/args.h"
#include "tools/common/written.h"
#include "tools/smileblink/trainsets.h"

namespace {

struct Found {
  bool ok = false;
  int w = 0, h = 0;
  zksb::DetectedFace face{};
  bool eyes = false;
  double eye[4] = {0, 0, 0, 0};
};

// The two eye centres of a face box (inclusive) in a grey image: one eye in
// each half of the box's upper part, level, at a plausible distance.
bool findEyes(cv::CascadeClassifier& cascade, const zksb::Image& im, const __tag_rect& box, double eye[4]) {
  const int w = box.right - box.left + 1, h = box.bottom - box.top + 1;
  const int top = std::max(0, box.top), bottom = std::min(im.h, box.top + int(0.6 * h));
  const int left = std::max(0, box.left), right = std::min(im.w, box.right + 1);
  if (w < 16 || bottom - top < 8 || right - left < 16) return false;
  const cv::Mat grey(im.h, im.w, CV_8UC1, const_cast<uint8_t*>(im.y.data()));
  cv::Mat roi = grey(cv::Rect(left, top, right - left, bottom - top)), big;
  // The cascade's window is 20 x 20: small faces are enlarged first.
  const double s = w < 120 ? 3.0 : 1.0;
  cv::resize(roi, big, cv::Size(), s, s, cv::INTER_LINEAR);
  std::vector<cv::Rect> found;
  const int lo = int(0.12 * w * s), hi = int(0.45 * w * s);
  cascade.detectMultiScale(big, found, 1.05, 3, 0, cv::Size(lo, lo), cv::Size(hi, hi));
  int n[2] = {0, 0};
  double c[2][2] = {{0, 0}, {0, 0}};
  for (const cv::Rect& r : found) {
    const double x = (r.x + r.width / 2.0) / s + left, y = (r.y + r.height / 2.0) / s + top;
    const int side = x >= box.left + w / 2.0;
    n[side]++;
    c[side][0] = x;
    c[side][1] = y;
  }
  if (n[0] != 1 || n[1] != 1) return false;
  const double iod = std::hypot(c[1][0] - c[0][0], c[1][1] - c[0][1]);
  if (std::abs(c[1][1] - c[0][1]) > 0.1 * w || iod < 0.25 * w || iod > 0.45 * w) return false;
  for (int k = 0; k < 2; k++)
    if (c[k][1] < box.top + 0.25 * h || c[k][1] > box.top + 0.6 * h) return false;
  eye[0] = c[0][0];
  eye[1] = c[0][1];
  eye[2] = c[1][0];
  eye[3] = c[1][1];
  return true;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " DATA_DIR OUT [--threads N]\n";
    return 2;
  }
  const std::string data = argv[1], outPath = argv[2];
  int threads = 4;
  zkargs::Options args(argc, argv, 3);
  while (args.next())
    if (args.is("--threads")) args.threads(&threads);
    else args.unknown();
  if (args.failed()) return 2;
  const std::vector<zksb::FaceItem> faces = zksb::listFaces(data);
  std::vector<Found> found(faces.size());
  zkboost::parallelFor(faces.size(), threads, [&](size_t b, size_t e) {
    cv::CascadeClassifier eyes("/usr/share/opencv4/haarcascades/haarcascade_eye.xml");
    for (size_t i = b; i < e; i++) {
      const zksb::FaceItem& f = faces[i];
      zksb::Image im;
      if (!zksb::decodeJpeg(data + "/" + f.set + "/" + f.file, &im)) continue;
      if (f.pad) im = zksb::padded(im, f.pad);
      found[i].w = im.w;
      found[i].h = im.h;
      const double cx0 = f.pad ? im.w / 2.0 : 0, cy0 = f.pad ? im.h / 2.0 : 0;
      // The largest upright face. The sets' faces are upright (GENKI-4K's
      // roll stays within 21 degrees): a face the detector reports turned
      // a quarter or half turn is one of its false faces.
      double best = -1;
      for (const zksb::DetectedFace& d : zksb::detectFaces(im)) {
        if (d.orient != 1) continue;
        const double cx = (d.box.left + d.box.right) / 2.0, cy = (d.box.top + d.box.bottom) / 2.0;
        // A crop holds its face at the centre; a detection off it is the
        // border's, not the face's.
        if (f.pad && (std::abs(cx - cx0) > f.pad / 2.0 || std::abs(cy - cy0) > f.pad / 2.0)) continue;
        const double area = double(d.box.right - d.box.left) * double(d.box.bottom - d.box.top);
        if (area > best) {
          best = area;
          found[i].ok = true;
          found[i].face = d;
        }
      }
      if (found[i].ok && !eyes.empty()) found[i].eyes = findEyes(eyes, im, found[i].face.box, found[i].eye);
    }
  });
  // The sets' framing from the faces found in them.
  std::vector<double> rel[2][4];
  for (size_t i = 0; i < faces.size(); i++) {
    if (!found[i].ok) continue;
    const int s = faces[i].set == "genki4k";
    const __tag_rect& r = found[i].face.box;
    if (s == 0) {
      const double p = faces[i].pad;
      rel[0][0].push_back(r.left - p);
      rel[0][1].push_back(r.top - p);
      rel[0][2].push_back(r.right - p);
      rel[0][3].push_back(r.bottom - p);
    } else {
      rel[1][0].push_back(r.left / double(found[i].w));
      rel[1][1].push_back(r.top / double(found[i].h));
      rel[1][2].push_back(r.right / double(found[i].w));
      rel[1][3].push_back(r.bottom / double(found[i].h));
    }
  }
  double frame[2][4];
  for (int s = 0; s < 2; s++)
    for (int k = 0; k < 4; k++) frame[s][k] = median(rel[s][k]);
  std::ofstream out(outPath);
  out << "# face SET FILE SMILE SPLIT YAW PITCH ROLL PAD WIDTH HEIGHT SOURCE ORIENT L T R B [mouth=] [eyes=]\n";
  size_t detected = 0;
  for (size_t i = 0; i < faces.size(); i++) {
    const zksb::FaceItem& f = faces[i];
    const Found& d = found[i];
    if (d.w == 0) {
      std::cerr << "cannot read " << f.set << "/" << f.file << "\n";
      return 1;
    }
    __tag_rect r = d.face.box;
    int orient = d.face.orient;
    if (!d.ok) {
      const int s = f.set == "genki4k";
      const double sx = s ? d.w : 1, sy = s ? d.h : 1, p = s ? 0 : f.pad;
      r = {int(frame[s][0] * sx + p + 0.5), int(frame[s][1] * sy + p + 0.5), int(frame[s][2] * sx + p + 0.5),
           int(frame[s][3] * sy + p + 0.5)};
      r.right = std::min(r.right, d.w - 1);
      r.bottom = std::min(r.bottom, d.h - 1);
      orient = 1;
    }
    detected += d.ok;
    char line[512];
    std::snprintf(line, sizeof line, "face %s %s %d %s %.6f %.6f %.6f %d %d %d %s %d %d %d %d %d", f.set.c_str(),
                  f.file.c_str(), f.smile, zksb::splitName(f.split), f.yaw, f.pitch, f.roll, f.pad, d.w, d.h,
                  d.ok ? "detector" : "framing", orient, r.left, r.top, r.right, r.bottom);
    out << line;
    if (f.hasMouth) {
      std::snprintf(line, sizeof line, " mouth=%.1f,%.1f,%.1f,%.1f", f.mouth[0], f.mouth[1], f.mouth[2],
                    f.mouth[3]);
      out << line;
    }
    if (d.eyes) {
      std::snprintf(line, sizeof line, " eyes=%.2f,%.2f,%.2f,%.2f", d.eye[0], d.eye[1], d.eye[2], d.eye[3]);
      out << line;
    }
    out << "\n";
  }
  for (const zksb::EyeItem& e : zksb::listEyes(data))
    out << "eye " << e.file << " " << e.open << " " << e.side << " " << e.group << " "
        << zksb::splitName(e.split) << "\n";
  if (!zkwrite::closed(out, outPath)) return 1;
  std::cerr << faces.size() << " faces, " << detected << " found by the detector\n";
  return 0;
}
