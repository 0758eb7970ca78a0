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
//   groups   every held-out face in group pictures of six photos: faces
//            found and false faces per megapixel outside the true faces;
//   lock     a photo fitted into a 1280 x 960 frame: what the
//            four-orientation search reports and locks on, beside priority 3.
// Options: --tables DIR  the tables of DIR (VIEW-FAMILY.txt in the table
//                        writer's text, VIEW frontal, yaw or roll, FAMILY lut
//                        or sparse; the trainer's output) in place of the
//                        compiled-in ones of that view, mirrors derived;
//          --threads N   images on N threads (times are then not one
//                        thread's);
//          --no-opencv   leave the peer out;
//          --side train  nofaces on the list's training side instead (where
//                        a trained table's thresholds may be set; the held
//                        side only measures);
//          --faces FILE  faces from FILE (eval_faces.txt's form) instead,
//                        e.g. the training photos' validation share;
//          --dump DIR    groups writes each false face's surroundings to DIR;
//          --turn Q      faces and nofaces turn each image by Q quarter
//                        turns clockwise last (nofaces: the upright scan
//                        of a turned image beside the turned scans of the
//                        image; faces: faces found in the turned
//                        orientations, which priority 3 does not search).
// A detection is a face when its centre lies within 0.3 face widths of the
// true centre and its size is 0.6 to 1.67 times the true size.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "facedetect/facedetect.h"
#include "facedetect/face_models.h"
#include "imageio/imageio.h"
#include "tools/common/args.h"
#include "tools/facedetect/lists.h"
#include "tools/facedetect/tablewriter.h"

namespace {

struct Settings {
  int threads = 1;
  bool opencv = true;
  FDModelTables tables{};
  std::vector<std::vector<MInt32>> owned;  // tables read from --tables
  std::vector<std::string> replaced;
  std::string side = "held";  // the face-free list's side nofaces reads
  std::string faces;          // the face list faces reads, when not eval_faces.txt
  std::string dump;           // where groups writes its false faces, if anywhere
  int turn = 0;               // quarter turns clockwise nofaces gives each image first
};
Settings g;

std::vector<MInt32> words(const std::vector<MUInt8>& b) {
  std::vector<MInt32> w((b.size() + 3) / 4, 0);
  std::memcpy(w.data(), b.data(), b.size());
  return w;
}

// The compiled-in tables, with those the folder holds in their place.
bool loadTables(const std::string& dir) {
  g.tables = {{ryFaceModelTable, ryFaceModelTableyaw60, ryFaceModelTableyawn60, ryFaceModelTableRoll30,
               ryFaceModelTableRolln30},
              {ryFaceSparseModelTable, ryFaceSparseModelTableyaw60, ryFaceSparseModelTableyawn60,
               ryFaceSparseModelTableRoll30, ryFaceSparseModelTableRolln30}};
  if (dir.empty()) return true;
  g.owned.reserve(12);
  const struct {
    const char* view;
    int slot;  // the parent's; a mirrored view's mirror follows it
    bool mirrored;
  } views[] = {{"frontal", 0, false}, {"yaw", 1, true}, {"roll", 3, true}};
  for (const auto& v : views)
    for (int sparse = 0; sparse < 2; sparse++) {
      const std::string file = dir + "/" + v.view + (sparse ? "-sparse" : "-lut") + ".txt";
      std::ifstream in(file);
      if (!in) continue;
      std::stringstream text;
      text << in.rdbuf();
      const MInt32** slots = sparse ? g.tables.sparse : g.tables.lut;
      for (int m = 0; m < (v.mirrored ? 2 : 1); m++) {
        std::vector<MUInt8> bytes;
        std::string error;
        const bool ok = sparse ? FdWriteSparseTable(text.str(), m == 1, &bytes, &error)
                               : FdWriteLutTable(text.str(), m == 1, &bytes, &error);
        if (!ok) {
          std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
          return false;
        }
        g.owned.push_back(words(bytes));
        slots[v.slot + m] = g.owned.back().data();
      }
      g.replaced.push_back(file);
    }
  return true;
}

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

// The image turned by q quarter turns clockwise, and a box of it with it.
cv::Mat quarterTurn(const cv::Mat& img, int q, Box* box) {
  q %= 4;
  if (!q) return img;
  static const cv::RotateFlags flags[] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE};
  cv::Mat turned;
  cv::rotate(img, turned, flags[q - 1]);
  if (box) {
    const Box b = *box;
    const double W = img.cols, H = img.rows;
    *box = q == 1 ? Box{H - b.y - b.h, b.x, b.h, b.w} : q == 2 ? Box{W - b.x - b.w, H - b.y - b.h, b.w, b.h}
                                                         : Box{b.y, W - b.x - b.w, b.h, b.w};
  }
  return turned;
}

// Our detector over its own 10 MiB pool, as the front end makes it.
struct Ours {
  std::vector<MUInt8> pool = std::vector<MUInt8>(10u << 20);
  MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  NUV_ENGINE h = nullptr;
  explicit Ours(MInt32 priority) {
    if (fpry_InitialFaceEngineWithTables(ctx, &h, priority, 30, 10, &g.tables) != 0)
      std::fprintf(stderr, "detector set-up failed\n");
  }
  ~Ours() {
    NUV_UninitialFaceEngine(ctx, h);
    MMemMgrDestroy(ctx);
  }
  // I420 frame of even size: Y, then U, then V.
  std::vector<Box> detect(const std::vector<MUInt8>& i420, int w, int hgt, double* ms,
                          std::vector<MInt32>* codes = nullptr, FDEngine** engine = nullptr,
                          std::vector<MInt32>* views = nullptr) {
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
    // The face list's view words (16 x orientation + view) of the faces
    // reported, in the order the output lists them.
    if (views)
      for (MInt32 i = 0; i < h->faceList->count && MInt32(views->size()) < r.count; i++)
        if (h->faceList->state[i] != 0) views->push_back(h->faceList->view[i]);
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
  // One a thread: a classifier is not safe to share between threads, and
  // --threads runs the peer on every worker.
  thread_local cv::CascadeClassifier c("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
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

// A list that cannot be read, or names nothing, ends the run: its figures
// (no face missed, no false face) would read as a perfect result.
[[noreturn]] void unusable(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::vector<Truth> readTruth(const std::string& file, const std::string& data) {
  std::ifstream in(file);
  if (!in) unusable("cannot read the face list " + file);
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
  if (out.empty()) unusable("the face list " + file + " names no face");
  return out;
}

// Roll in degrees of each GENKI-4K file (its labels: radians, positive
// when the head is turned clockwise in the image).
std::map<std::string, double> genkiRoll(const std::string& data) {
  std::map<std::string, double> roll;
  std::ifstream in(data + "/genki4k/labels.txt");
  if (!in) unusable("cannot read " + data + "/genki4k/labels.txt");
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
  std::vector<double> widths;  // of each face found: the matching box's width over the true width
};

// Runs fn(i, worker) for i in [0, n) on g.threads workers, each with its
// own detectors.
template <class Fn>
void forEach(size_t n, Fn&& fn) {
  std::atomic<size_t> next{0};
  auto work = [&](int worker) {
    for (size_t i; (i = next++) < n;) fn(i, worker);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < g.threads; t++) pool.emplace_back(work, t);
  work(0);
  for (std::thread& t : pool) t.join();
}

std::vector<Box> peerFaces(const cv::Mat& grey, double* ms) {
  if (!g.opencv) {
    if (ms) *ms = 0;
    return {};
  }
  return opencvFaces(grey, ms);
}

void faces(const std::string& truthFile, const std::string& data) {
  cv::setNumThreads(1);
  const std::vector<Truth> truth = readTruth(truthFile, data);
  const std::map<std::string, double> roll = genkiRoll(data);
  std::vector<std::unique_ptr<Ours>> p3(size_t(g.threads)), p8(size_t(g.threads));
  for (int t = 0; t < g.threads; t++) {
    p3[size_t(t)] = std::make_unique<Ours>(3);
    p8[size_t(t)] = std::make_unique<Ours>(8);
  }
  const int turns[] = {0, 15, 30, 40};
  std::vector<std::array<std::array<Tally, 3>, 4>> per(truth.size());  // by turn: ours 3, ours 8, OpenCV
  std::vector<char> unread(truth.size(), 0);
  forEach(truth.size(), [&](size_t i, int worker) {
    const Truth& f = truth[i];
    const cv::Mat img = cv::imread(f.path, cv::IMREAD_COLOR);
    if (img.empty()) {
      unread[i] = 1;
      return;
    }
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
        Box truthBox = f.box;
        turned = quarterTurn(turned, g.turn, &truthBox);
        int w, h;
        const std::vector<MUInt8> yuv = toI420(turned, &w, &h);
        cv::Mat grey;
        cv::cvtColor(turned, grey, cv::COLOR_BGR2GRAY);
        double ms[3];
        const std::vector<Box> got[3] = {p3[size_t(worker)]->detect(yuv, w, h, &ms[0]),
                                         p8[size_t(worker)]->detect(yuv, w, h, &ms[1]), peerFaces(grey, &ms[2])};
        for (int d = 0; d < 3; d++) {
          bool hit = false;
          Tally& t = per[i][size_t(k)][size_t(d)];
          for (const Box& b : got[d])
            if (!hit && isFace(b, truthBox)) {
              hit = true;
              t.widths.push_back(b.w / truthBox.w);
            }
          t.faces++;
          t.found += hit;
          t.ms += ms[d];
          t.runs++;
        }
      }
  });
  // A photo left out would shrink every count without a word.
  for (size_t i = 0; i < truth.size(); i++)
    if (unread[i]) unusable("cannot read " + truth[i].path);
  Tally t[4][3];
  for (const auto& p : per)
    for (int k = 0; k < 4; k++)
      for (int d = 0; d < 3; d++) {
        t[k][d].faces += p[size_t(k)][size_t(d)].faces;
        t[k][d].found += p[size_t(k)][size_t(d)].found;
        t[k][d].ms += p[size_t(k)][size_t(d)].ms;
        t[k][d].runs += p[size_t(k)][size_t(d)].runs;
        const std::vector<double>& wv = p[size_t(k)][size_t(d)].widths;
        t[k][d].widths.insert(t[k][d].widths.end(), wv.begin(), wv.end());
      }
  std::printf("held-out faces (%zu photos), found: ours priority 3 | ours priority 8 | OpenCV alt\n", truth.size());
  for (int k = 0; k < 4; k++) {
    std::printf("  turned %2d: ", turns[k]);
    for (int d = 0; d < 3; d++)
      std::printf("%4d of %4d (%5.1f %%, %.2f ms) %s", t[k][d].found, t[k][d].faces,
                  100.0 * t[k][d].found / std::max(1, t[k][d].faces), t[k][d].ms / std::max(1, t[k][d].runs),
                  d < 2 ? "| " : "\n");
  }
  // How each detector frames the faces it finds: a table that takes the
  // face with its surroundings reports larger boxes, and the paste follows
  // the box.
  std::printf("  box width / true width of the faces found, all turns (median, 10th and 90th percentile):");
  for (int d = 0; d < 3; d++) {
    std::vector<double> all;
    for (int k = 0; k < 4; k++) all.insert(all.end(), t[k][d].widths.begin(), t[k][d].widths.end());
    std::sort(all.begin(), all.end());
    auto at = [&](double q) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(q * double(all.size())))]; };
    std::printf(" %.3f (%.3f, %.3f)%s", at(0.5), at(0.1), at(0.9), d < 2 ? " |" : "\n");
  }
}

void nofaces(const std::string& list) {
  cv::setNumThreads(1);
  std::vector<std::unique_ptr<Ours>> p3(size_t(g.threads)), p8(size_t(g.threads));
  for (int t = 0; t < g.threads; t++) {
    p3[size_t(t)] = std::make_unique<Ours>(3);
    p8[size_t(t)] = std::make_unique<Ours>(8);
  }
  std::vector<std::string> paths;
  std::string error;
  if (!zkfd::readFaceFree(list, g.side, &paths, &error)) unusable(error);
  struct Result {
    bool read = false;
    double mp = 0, ms[3] = {};
    std::vector<MInt32> codes[2], views[2];
    size_t peer = 0;
  };
  std::vector<Result> res(paths.size());
  forEach(paths.size(), [&](size_t i, int worker) {
    cv::Mat img = cv::imread(paths[i], cv::IMREAD_COLOR);
    if (img.empty()) return;
    img = quarterTurn(img, g.turn, nullptr);
    Result& r = res[i];
    r.read = true;
    int w, h;
    const std::vector<MUInt8> yuv = toI420(img, &w, &h);
    // The working image: the longer side at most 600.
    const double z = std::max(1.0, std::max(w, h) / 600.0);
    const cv::Size ws(int(w / z + 0.5), int(h / z + 0.5));
    cv::Mat grey, work;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, work, ws, 0, 0, cv::INTER_AREA);
    p3[size_t(worker)]->detect(yuv, w, h, &r.ms[0], &r.codes[0], nullptr, &r.views[0]);
    p8[size_t(worker)]->detect(yuv, w, h, &r.ms[1], &r.codes[1], nullptr, &r.views[1]);
    r.peer = peerFaces(work, &r.ms[2]).size();
    r.mp = ws.width * double(ws.height) / 1e6;
  });
  double mp = 0, ms[3] = {};
  int falses[3] = {}, images = 0;
  // Each false face's output code, then the table that verified it (the
  // view within its orientation) and the orientation searched.
  auto codes = [](const std::vector<MInt32>& c, const std::vector<MInt32>& v) {
    static const char* const names[] = {"frontal", "", "yaw", "yaw mirror", "roll", "roll mirror"};
    std::string s;
    for (size_t i = 0; i < c.size(); i++) {
      s += (s.empty() ? " code " : ",") + std::to_string(c[i]);
      if (i < v.size()) {
        const MInt32 o = (v[i] + 1) >> 4, d = v[i] - 16 * o;
        s += std::string(" (") + (d >= -1 && d <= 4 ? names[d + 1] : "?") + " o" + std::to_string(o) + ")";
      }
    }
    return s;
  };
  for (size_t i = 0; i < paths.size(); i++) {
    const Result& r = res[i];
    if (!r.read) unusable("cannot read " + paths[i]);
    const size_t n[3] = {r.codes[0].size(), r.codes[1].size(), r.peer};
    for (int d = 0; d < 3; d++) {
      falses[d] += int(n[d]);
      ms[d] += r.ms[d];
    }
    if (n[0] + n[1] + n[2])
      std::printf("  %s: false faces %zu%s | %zu%s | %zu\n", paths[i].c_str(), n[0], codes(r.codes[0], r.views[0]).c_str(), n[1],
                  codes(r.codes[1], r.views[1]).c_str(), n[2]);
    mp += r.mp;
    images++;
  }
  std::printf("face-free images (%s): %d, %.2f working megapixels; ours priority 3 | ours priority 8 | OpenCV alt\n",
              g.side.c_str(), images, mp);
  for (int d = 0; d < 3; d++)
    std::printf("  %s: %d false faces, %.2f per megapixel, %.1f ms per image\n",
                d == 0 ? "ours 3" : d == 1 ? "ours 8" : "OpenCV", falses[d], falses[d] / mp, ms[d] / images);
}

// The front end's load: the JPEG's bytes decoded by the codec framework
// into an I420 bitmap of the frame's own size.
struct FrontEndLoad {
  ZEKO_HANDLE zeko = nullptr;
  FrontEndLoad() {
    ZEKO_Create(0, &zeko);
    ZEKO_RegisterEx(zeko, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_OVX2Create);
  }
  ~FrontEndLoad() { ZEKO_Destroy(zeko); }
  bool load(const std::vector<uchar>& jpeg, int w, int h, std::vector<MUInt8>* i420) {
    i420->assign(size_t(w) * h * 3 / 2, 0);
    MBITMAP bm{};
    bm.pixelFormat = 0x50000811;  // I420
    bm.width = w;
    bm.height = h;
    bm.pitch[0] = w;
    bm.pitch[1] = bm.pitch[2] = w / 2;
    bm.plane[0] = i420->data();
    bm.plane[1] = bm.plane[0] + size_t(w) * h;
    bm.plane[2] = bm.plane[1] + size_t(w / 2) * (h / 2);
    MStream s = MStreamOpenFromMemoryBlock(const_cast<uchar*>(jpeg.data()), MUInt32(jpeg.size()));
    const MUInt32 r = s ? MdBitmapLoad(zeko, s, 2, &bm) : 1;
    if (s) MStreamClose(s);
    return r == 0;
  }
};

// Group pictures of 1920 x 1440: held-out photos side by side, cols x rows
// of them (at most the front end's 10 faces a detection reports), with the
// true boxes moved with them; area is the photos' pixels, padding apart.
struct Group {
  cv::Mat frame;
  std::vector<Box> boxes;
  double area = 0;
};

std::vector<Group> groups(const std::vector<Truth>& truth, int count, int cols, int rows) {
  std::vector<Group> out;
  size_t next = 0;
  const int cw = 1920 / cols, ch = 1440 / rows;
  for (int g = 0; g < count && next < truth.size(); g++) {
    Group p;
    p.frame = cv::Mat(1440, 1920, CV_8UC3, cv::Scalar(120, 120, 120));
    for (int k = 0; k < cols * rows && next < truth.size(); k++, next++) {
      const cv::Mat img = cv::imread(truth[next].path, cv::IMREAD_COLOR);
      if (img.empty()) unusable("cannot read " + truth[next].path);
      const double z = std::min(double(cw) / img.cols, double(ch) / img.rows);
      cv::Mat scaled;
      cv::resize(img, scaled, cv::Size(), z, z, z < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
      const int ox = (k % cols) * cw + (cw - scaled.cols) / 2, oy = (k / cols) * ch + (ch - scaled.rows) / 2;
      scaled.copyTo(p.frame(cv::Rect(ox, oy, scaled.cols, scaled.rows)));
      const Box& b = truth[next].box;
      p.boxes.push_back({ox + b.x * z, oy + b.y * z, b.w * z, b.h * z});
      p.area += double(scaled.cols) * scaled.rows;
    }
    out.push_back(std::move(p));
  }
  return out;
}

void sizes(const std::string& truthFile, const std::string& data, MInt32 priority) {
  cv::setNumThreads(1);
  const std::vector<Truth> truth = readTruth(truthFile, data);
  FrontEndLoad fe;
  Ours p8(priority);
  int total = 0, found[2] = {}, same = 0;
  double diffSum = 0, diffMax = 0, pixels = 0;
  const auto pictures = groups(truth, 16, 3, 3);
  for (const auto& [frame, boxes, area] : pictures) {
    std::vector<Box> got[2];
    std::vector<MUInt8> work[2];
    int ww = 0, wh = 0;
    for (int k = 0; k < 2; k++) {
      cv::Mat img = frame;
      if (k == 1) cv::resize(frame, img, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
      std::vector<uchar> jpeg;
      cv::imencode(".jpg", img, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
      std::vector<MUInt8> i420;
      if (!fe.load(jpeg, img.cols, img.rows, &i420)) std::fprintf(stderr, "load failed\n");
      FDEngine* e = nullptr;
      got[k] = p8.detect(i420, img.cols, img.rows, nullptr, nullptr, &e);
      // Back to 1920-frame pixels.
      for (Box& b : got[k]) b = {b.x * 1920.0 / img.cols, b.y * 1920.0 / img.cols, b.w * 1920.0 / img.cols,
                                 b.h * 1920.0 / img.cols};
      ww = e->workW;
      wh = e->workH;
      work[k].resize(size_t(ww) * wh);
      for (int y = 0; y < wh; y++)
        std::memcpy(&work[k][size_t(y) * ww], e->gray->imageData + size_t(y) * e->gray->widthStep, size_t(ww));
    }
    for (size_t i = 0; i < work[0].size(); i++) {
      const double d = std::abs(int(work[0][i]) - int(work[1][i]));
      diffSum += d;
      diffMax = std::max(diffMax, d);
    }
    pixels += double(work[0].size());
    for (const Box& t : boxes) {
      total++;
      bool hit[2] = {};
      for (int k = 0; k < 2; k++)
        for (const Box& b : got[k]) hit[k] = hit[k] || isFace(b, t);
      found[0] += hit[0];
      found[1] += hit[1];
      same += hit[0] == hit[1];
    }
  }
  std::printf("group pictures: %zu (1920 x 1440 and 4000 x 3000 through the front end's load), priority %d\n",
              pictures.size(), priority);
  std::printf("  true faces %d: found %d at 1920, %d at 12 MP; same verdict on %d\n", total, found[0], found[1], same);
  std::printf("  working images: mean difference %.2f grey levels, largest %.0f\n", diffSum / pixels, diffMax);
}

// Every held-out face in group pictures of 3 x 2 photos at 1920 x 1440
// through the front end's load: faces found and the detections that are
// no true face, per megapixel of the working image's photo area outside
// the true boxes. A false detection is one whose centre lies in no true
// box (one over a true face at the wrong size is counted apart); with
// --dump DIR each false one is written there with its surroundings, so it
// can be viewed (a photo may hold an unlabelled face in its background).
void groupFaces(const std::string& truthFile, const std::string& data, const std::string& dump) {
  cv::setNumThreads(1);
  const std::vector<Truth> truth = readTruth(truthFile, data);
  FrontEndLoad fe;
  const auto pictures = groups(truth, 1 << 20, 3, 2);
  std::printf("group pictures: %zu of 3 x 2 held-out photos (1920 x 1440 through the front end's load)\n",
              pictures.size());
  for (MInt32 priority : {3, 8}) {
    Ours ours(priority);
    int total = 0, found = 0, falseFaces = 0, misSized = 0;
    double area = 0, ms = 0;
    for (size_t gi = 0; gi < pictures.size(); gi++) {
      const Group& p = pictures[gi];
      std::vector<uchar> jpeg;
      cv::imencode(".jpg", p.frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
      std::vector<MUInt8> i420;
      if (!fe.load(jpeg, p.frame.cols, p.frame.rows, &i420)) std::fprintf(stderr, "load failed\n");
      FDEngine* e = nullptr;
      std::vector<MInt32> codes;
      double t = 0;
      const std::vector<Box> got = ours.detect(i420, p.frame.cols, p.frame.rows, &t, &codes, &e);
      ms += t;
      const double toWork = double(e->workW) / p.frame.cols;
      double faceArea = 0;
      for (const Box& b : p.boxes) {
        total++;
        bool hit = false;
        for (const Box& d : got) hit = hit || isFace(d, b);
        found += hit;
        faceArea += b.w * b.h;
      }
      area += (p.area - faceArea) * toWork * toWork;
      for (size_t i = 0; i < got.size(); i++) {
        const Box& d = got[i];
        const double cx = d.x + d.w / 2, cy = d.y + d.h / 2;
        bool overFace = false, hit = false;
        for (const Box& b : p.boxes) {
          overFace = overFace || (cx >= b.x && cx < b.x + b.w && cy >= b.y && cy < b.y + b.h);
          hit = hit || isFace(d, b);
        }
        if (hit) continue;
        if (overFace) {
          misSized++;
          continue;
        }
        falseFaces++;
        std::printf("  priority %d, picture %zu: false face at %.0f,%.0f %.0f x %.0f, code %d\n", priority, gi, d.x,
                    d.y, d.w, d.h, codes[i]);
        if (!dump.empty()) {
          const cv::Rect r = cv::Rect(int(d.x - d.w), int(d.y - d.h), int(3 * d.w), int(3 * d.h)) &
                             cv::Rect(0, 0, p.frame.cols, p.frame.rows);
          cv::Mat view = p.frame(r).clone();
          cv::rectangle(view, cv::Rect(int(d.x) - r.x, int(d.y) - r.y, int(d.w), int(d.h)), cv::Scalar(0, 0, 255), 2);
          char name[64];
          std::snprintf(name, sizeof name, "/p%d-g%03zu-%zu.png", priority, gi, i);
          cv::imwrite(dump + name, view);
        }
      }
    }
    std::printf("priority %d: true faces %d, found %d (%.1f %%); over a true face at another size %d\n", priority,
                total, found, 100.0 * found / std::max(1, total), misSized);
    std::printf("  false faces %d on %.2f working megapixels outside the true faces (%.2f per 10 MP), %.1f ms per picture\n",
                falseFaces, area / 1e6, falseFaces / std::max(1e-9, area / 1e7), ms / std::max<size_t>(1, pictures.size()));
  }
}

void lock(const std::string& photo, const Box& face) {
  const cv::Mat src = cv::imread(photo, cv::IMREAD_COLOR);
  if (src.empty()) unusable("cannot read " + photo);
  cv::Mat frame(960, 1280, CV_8UC3, cv::Scalar(128, 128, 128)), scaled;
  const double k = std::min(1280.0 / src.cols, 960.0 / src.rows);
  cv::resize(src, scaled, cv::Size(), k, k, cv::INTER_LINEAR);
  const int ox = (1280 - scaled.cols) / 2, oy = (960 - scaled.rows) / 2;
  scaled.copyTo(frame(cv::Rect(ox, oy, scaled.cols, scaled.rows)));
  const Box t{face.x * k + ox, face.y * k + oy, face.w * k, face.h * k};
  int w, h;
  const std::vector<MUInt8> yuv = toI420(frame, &w, &h);
  for (MInt32 priority : {8, 2, 3}) {
    Ours d(priority);
    std::vector<MInt32> codes;
    FDEngine* e = nullptr;
    double ms;
    const std::vector<Box> got = d.detect(yuv, w, h, &ms, &codes, &e);
    std::printf("  priority %d: lock state %d on orientation %d, %.1f ms:", priority, e->lockState, e->orientation, ms);
    bool hit = false;
    for (size_t i = 0; i < got.size(); i++) {
      std::printf(" (%.0f %.0f %.0f %.0f code %d%s)", got[i].x, got[i].y, got[i].w, got[i].h, codes[i],
                  isFace(got[i], t) ? " true" : "");
      hit = hit || isFace(got[i], t);
    }
    std::printf("; the true face %s\n", hit ? "found" : "missed");
  }
  cv::Mat grey, work;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  cv::resize(grey, work, cv::Size(600, 450), 0, 0, cv::INTER_AREA);
  bool hit = false;
  for (Box b : opencvFaces(work, nullptr)) {
    b = {b.x * 1280 / 600, b.y * 1280 / 600, b.w * 1280 / 600, b.h * 1280 / 600};
    hit = hit || isFace(b, t);
  }
  std::printf("  OpenCV alt on the 600 x 450 working image: the true face %s\n", hit ? "found" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string tables;
  zkargs::Options options(argc, argv, 1);
  while (options.next()) {
    if (options.is("--tables")) options.text(&tables);
    else if (options.is("--threads")) options.threads(&g.threads);
    else if (options.is("--no-opencv")) g.opencv = false;
    else if (options.is("--side")) options.text(&g.side);
    else if (options.is("--faces")) options.text(&g.faces);
    else if (options.is("--dump")) options.text(&g.dump);
    else if (options.is("--turn")) options.whole(&g.turn, 0, 3);
    else if (options.option().empty() || options.option()[0] == '-') options.unknown();
    else if (args.size() >= 2) options.refuse("a word more than \"COMMAND [DATA]\" takes");
    else args.push_back(options.option());
  }
  if (options.failed()) return 2;
  if (!loadTables(tables)) return 1;
  for (const std::string& f : g.replaced) std::printf("table %s in place of the compiled-in one\n", f.c_str());
  const std::string cmd = args.size() > 0 ? args[0] : "";
  const char* src = std::getenv("ZK_SOURCE_DIR");
  const std::string root = src ? src : ".";
  const std::string data = args.size() > 1 ? args[1] : root + "/../shared/data";
  if (cmd == "faces") {
    faces(g.faces.empty() ? root + "/tools/facedetect/eval_faces.txt" : g.faces, data);
  } else if (cmd == "nofaces") {
    nofaces(root + "/tools/facedetect/eval_nofaces.txt");
  } else if (cmd == "sizes") {
    for (MInt32 priority : {8, 3}) sizes(root + "/tools/facedetect/eval_faces.txt", data, priority);
  } else if (cmd == "groups") {
    groupFaces(root + "/tools/facedetect/eval_faces.txt", data, g.dump);
  } else if (cmd == "lock") {
    std::printf("messi5 fitted into a 1280 x 960 frame:\n");
    lock("/usr/share/doc/opencv-doc/examples/data/messi5.jpg", Box{228, 94, 36, 36});
  } else {
    std::fprintf(stderr, "usage: %s faces|nofaces|sizes|groups|lock [shared/data] [--tables DIR] [--threads N] [--no-opencv] [--side train] [--faces FILE] [--dump DIR] [--turn Q]\n",
                 argv[0]);
    return 2;
  }
  return 0;
}
