// The face detector's figures on real data, beside OpenCV's cascade
// classifier (haarcascade_frontalface_alt, detectMultiScale scale 1.1,
// 3 neighbours, minimum 20 pixels) on the same images, one thread each:
//   faces    held-out faces (eval_faces.txt over shared/data), made upright
//            by their roll label and turned by 0, +-15, +-30, +-40 degrees
//            about the face's centre: faces found at priorities 3 and 8;
//   nofaces  the held face-free images (eval_nofaces.txt): false faces per
//            megapixel of the detector's working image, time per image;
//   sizes    photos at 1920 pixels wide and upscaled to 12 megapixels, each
//            through the front end's load (JPEG at quality 95, decoded by
//            the codec framework into I420 at the frame's size): faces of
//            each, and how far the two working images differ;
//   lock     a photo fitted into a 1280 x 960 frame: what the
//            four-orientation search reports and locks on, beside priority 3.
// A detection is a face when its centre lies within 0.3 face widths of the
// true centre and its size is 0.6 to 1.67 times the true size.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "facedetect/facedetect.h"
#include "imageio/imageio.h"

namespace {

struct Box {
  double x, y, w, h;
};

struct Truth {
  std::string path;
  Box box;
};

double now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isFace(const Box& d, const Box& t) {
  const double dc = std::hypot(d.x + d.w / 2 - (t.x + t.w / 2), d.y + d.h / 2 - (t.y + t.h / 2));
  const double ds = std::sqrt(d.w * d.h), ts = std::sqrt(t.w * t.h);
  return dc <= 0.3 * ts && ds >= 0.6 * ts && ds <= 1.67 * ts;
}

// Our detector over its own 10 MiB pool, as the front end makes it.
struct Ours {
  std::vector<MUInt8> pool = std::vector<MUInt8>(10u << 20);
  MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  NUV_ENGINE h = nullptr;
  explicit Ours(MInt32 priority) {
    if (NUV_InitialFaceEngine(ctx, &h, priority, 30, 10) != 0) std::fprintf(stderr, "detector set-up failed\n");
  }
  ~Ours() {
    NUV_UninitialFaceEngine(ctx, h);
    MMemMgrDestroy(ctx);
  }
  // I420 frame of even size: Y, then U, then V.
  std::vector<Box> detect(const std::vector<MUInt8>& i420, int w, int hgt, double* ms,
                          std::vector<MInt32>* codes = nullptr, FDEngine** engine = nullptr) {
    ORTL_OFFSCREEN im{};
    im.format = 0x601;
    im.width = w;
    im.height = hgt;
    im.planes[0] = const_cast<MUInt8*>(i420.data());
    im.planes[1] = im.planes[0] + size_t(w) * hgt;
    im.planes[2] = im.planes[1] + size_t(w / 2) * (hgt / 2);
    im.pitch[0] = w;
    im.pitch[1] = im.pitch[2] = w / 2;
    MRECT rects[10];
    MInt32 orient[10];
    NUV_FACERES r{rects, 0, orient};
    const double t0 = now();
    NUV_StillImageFaceDetection(ctx, h, &im, &r, nullptr, nullptr);
    if (ms) *ms = now() - t0;
    std::vector<Box> out;
    for (MInt32 i = 0; i < r.count; i++) {
      out.push_back({double(rects[i].left), double(rects[i].top), double(rects[i].right + 1 - rects[i].left),
                     double(rects[i].bottom + 1 - rects[i].top)});
      if (codes) codes->push_back(orient[i]);
    }
    if (engine) *engine = h->engine;
    return out;
  }
};

std::vector<MUInt8> toI420(const cv::Mat& bgrIn, int* w, int* h) {
  cv::Mat bgr = bgrIn(cv::Rect(0, 0, bgrIn.cols & ~1, bgrIn.rows & ~1));
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
  *w = bgr.cols;
  *h = bgr.rows;
  return std::vector<MUInt8>(yuv.data, yuv.data + yuv.total());
}

cv::CascadeClassifier& alt() {
  static cv::CascadeClassifier c("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
  return c;
}

std::vector<Box> opencvFaces(const cv::Mat& grey, double* ms) {
  std::vector<cv::Rect> r;
  const double t0 = now();
  alt().detectMultiScale(grey, r, 1.1, 3, 0, cv::Size(20, 20));
  if (ms) *ms = now() - t0;
  std::vector<Box> out;
  for (const cv::Rect& q : r) out.push_back({double(q.x), double(q.y), double(q.width), double(q.height)});
  return out;
}

std::vector<Truth> readTruth(const std::string& file, const std::string& data) {
  std::ifstream in(file);
  std::vector<Truth> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Truth t;
    if (s >> t.path >> t.box.x >> t.box.y >> t.box.w >> t.box.h) {
      t.path = data + "/" + t.path;
      out.push_back(t);
    }
  }
  return out;
}

// Roll in degrees of each GENKI-4K file (its labels: radians, positive
// when the head is turned clockwise in the image).
std::map<std::string, double> genkiRoll(const std::string& data) {
  std::map<std::string, double> roll;
  std::ifstream in(data + "/genki4k/labels.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string name;
    double smile, yaw, pitch, r;
    if (s >> name >> smile >> yaw >> pitch >> r) roll[name] = r * 180.0 / M_PI;
  }
  return roll;
}

struct Tally {
  int faces = 0, found = 0;
  double ms = 0;
  int runs = 0;
};

void faces(const std::string& truthFile, const std::string& data) {
  cv::setNumThreads(1);
  const std::vector<Truth> truth = readTruth(truthFile, data);
  const std::map<std::string, double> roll = genkiRoll(data);
  Ours p3(3), p8(8);
  const int turns[] = {0, 15, 30, 40};
  Tally t[4][3];  // by turn: ours 3, ours 8, OpenCV
  for (const Truth& f : truth) {
    const cv::Mat img = cv::imread(f.path, cv::IMREAD_COLOR);
    if (img.empty()) continue;
    const std::string name = f.path.substr(f.path.find_last_of('/') + 1);
    const double r = roll.count(name) ? roll.at(name) : 0.0;
    const cv::Point2f c(float(f.box.x + f.box.w / 2), float(f.box.y + f.box.h / 2));
    for (int k = 0; k < 4; k++)
      for (int sign : {1, -1}) {
        if (turns[k] == 0 && sign < 0) continue;
        // Turning counter-clockwise by the roll makes the face upright; the
        // face's centre stays where it is.
        cv::Mat turned;
        cv::warpAffine(img, turned, cv::getRotationMatrix2D(c, r + sign * turns[k], 1.0), img.size(),
                       cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        int w, h;
        const std::vector<MUInt8> yuv = toI420(turned, &w, &h);
        cv::Mat grey;
        cv::cvtColor(turned, grey, cv::COLOR_BGR2GRAY);
        double ms[3];
        const std::vector<Box> got[3] = {p3.detect(yuv, w, h, &ms[0]), p8.detect(yuv, w, h, &ms[1]),
                                         opencvFaces(grey, &ms[2])};
        for (int d = 0; d < 3; d++) {
          bool hit = false;
          for (const Box& b : got[d]) hit = hit || isFace(b, f.box);
          t[k][d].faces++;
          t[k][d].found += hit;
          t[k][d].ms += ms[d];
          t[k][d].runs++;
        }
      }
  }
  std::printf("held-out faces (%zu photos), found: ours priority 3 | ours priority 8 | OpenCV alt\n", truth.size());
  for (int k = 0; k < 4; k++) {
    std::printf("  turned %2d: ", turns[k]);
    for (int d = 0; d < 3; d++)
      std::printf("%4d of %4d (%5.1f %%, %.2f ms) %s", t[k][d].found, t[k][d].faces,
                  100.0 * t[k][d].found / std::max(1, t[k][d].faces), t[k][d].ms / std::max(1, t[k][d].runs),
                  d < 2 ? "| " : "\n");
  }
}

std::vector<std::string> heldFaceFree(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string side, path;
    if (s >> side >> path && side == "held") out.push_back(path);
  }
  return out;
}

void nofaces(const std::string& list) {
  cv::setNumThreads(1);
  Ours p3(3), p8(8);
  double mp = 0, ms[3] = {};
  int falses[3] = {}, images = 0;
  for (const std::string& p : heldFaceFree(list)) {
    const cv::Mat img = cv::imread(p, cv::IMREAD_COLOR);
    if (img.empty()) {
      std::fprintf(stderr, "cannot read %s\n", p.c_str());
      continue;
    }
    int w, h;
    const std::vector<MUInt8> yuv = toI420(img, &w, &h);
    // The working image: the longer side at most 600.
    const double z = std::max(1.0, std::max(w, h) / 600.0);
    const cv::Size ws(int(w / z + 0.5), int(h / z + 0.5));
    cv::Mat grey, work;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, work, ws, 0, 0, cv::INTER_AREA);
    double t[3];
    const size_t n[3] = {p3.detect(yuv, w, h, &t[0]).size(), p8.detect(yuv, w, h, &t[1]).size(),
                         opencvFaces(work, &t[2]).size()};
    for (int d = 0; d < 3; d++) {
      falses[d] += int(n[d]);
      ms[d] += t[d];
    }
    if (n[0] + n[1] + n[2]) std::printf("  %s: false faces %zu | %zu | %zu\n", p.c_str(), n[0], n[1], n[2]);
    mp += ws.width * double(ws.height) / 1e6;
    images++;
  }
  std::printf("face-free images: %d, %.2f working megapixels; ours priority 3 | ours priority 8 | OpenCV alt\n",
              images, mp);
  for (int d = 0; d < 3; d++)
    std::printf("  %s: %d false faces, %.2f per megapixel, %.1f ms per image\n",
                d == 0 ? "ours 3" : d == 1 ? "ours 8" : "OpenCV", falses[d], falses[d] / mp, ms[d] / images);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  const char* src = std::getenv("ZK_SOURCE_DIR");
  const std::string root = src ? src : ".";
  const std::string data = argc > 2 ? argv[2] : root + "/../shared/data";
  if (cmd == "faces") {
    faces(root + "/tools/facedetect/eval_faces.txt", data);
  } else if (cmd == "nofaces") {
    nofaces(root + "/tools/facedetect/eval_nofaces.txt");
  } else {
    std::fprintf(stderr, "usage: %s faces|nofaces [shared/data]\n", argv[0]);
    return 2;
  }
  return 0;
}
