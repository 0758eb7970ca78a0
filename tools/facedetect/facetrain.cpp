// Trains the face detector's tables on the labelled faces of shared/data.
//   zk_facedetect_train frames OUT             the face frames of the training photos
//   zk_facedetect_train train OUT VIEW FAMILY  one table (VIEW roll or frontal,
//                                              FAMILY lut or sparse)
// with --threads N (default 4), --seed S, --data DIR (shared/data) and
// --source DIR (the source root: lists of held-out faces and face-free
// images). Everything it writes stays under OUT (a build folder): frames,
// checkpoints, logs, the table's text, its agreement and the files it used.
//
// Frames: a face is framed as the detector frames it. Each training photo
// (GENKI-4K, less the held-out fifth) is made upright by its roll label and
// given to the detector (priority 3, the compiled-in tables); the reported
// square is the frame. Where it reports nothing, OpenCV's alt cascade's box
// is mapped onto the detector's framing by the median relation of the two
// on the photos where both found the face; where neither finds it the photo
// is left out. Only the frames where both found the same face train a
// table: a false face taken for a frame would be a positive no stage should
// accept, and a stage's threshold keeps nearly every positive. Positives: each frame, mirrored or not, turned about its
// centre (upright: up to 5 degrees either way, or rollJitter; roll: 30 degrees
// counter-clockwise in the image, up to 5 degrees off, the view the
// detector reports as code 5), scaled by up to 6 %, shifted by up to a
// window pixel and with its grey levels bent by a gamma of 0.8 to 1.25, cut
// as the scan cuts it: the detector's own working image, resampled by its
// own scan resampler to the scale that makes the frame 20 pixels wide.
// Negatives: the detector's scan of the face-free training images (each in
// its eight quarter turns and mirrors) and of the background of the
// training photos (windows clear of the
// face frame): its working image, its pass scales, its window grid and its
// skin mask; for the roll view also the training faces upright and turned
// the other way; the boosting core bootstraps them through the cascade so
// far. Each stage keeps 95 % of the validation positives (a face gives many
// windows: shifts, scales, the verification's five sizes); once the cascade
// accepts too few of the negatives to fill a stage (about one skin window
// in a million after seven stages), the stages after it learn from the
// windows just below it and keep 99.5 %.
// A twelfth of the photos and of the negative units is the validation split.
// Options: --set KEY=VALUE changes a training option (a key not listed here
// is refused, a count must be whole; hit, hitExhausted,
// hitEarly and early, pool, negatives, positives, validNegatives, perUnit,
// fitWindows, responseScale, maxResponse, smoothing, stages, faceNegatives,
// backgroundTurns, rollJitter: the positives' turns, 5 degrees either way,
// bgAngles: each negative image also turned by that many angles between
// its quarter turns, 0 by default, bgAnglePhotos 0: the face-free images
// only, scaleNegatives: that many windows a face over it at scaleLo to
// scaleHi (1.3 and 1.6 by default) times its frame, 0 by default;
// scaleHard 1: those first into every stage's negatives, up to scaleShare
// (0.5) of them, weighted scaleWeight (1) times another negative;
// edgePositives: that many more positives a face moved edgeLo to edgeHi (1
// and 3 by default) scan pixels off it, as over a face the frame cuts),
// --tag T names the run's files VIEW-FAMILY-T.*; --accepted CKPT and
// --table TEXT (or --compiled) report what a cascade keeps and accepts.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "facedetect/face_models.h"
#include "facedetect/facedetect.h"
#include "tools/common/args.h"
#include "tools/common/written.h"
#include "tools/facedetect/facefamily.h"
#include "tools/facedetect/lists.h"
#include "tools/facedetect/tablewriter.h"

namespace {

struct Args {
  std::string cmd, out, view, family;
  std::string data, source = ".";
  int threads = 4;
  uint64_t seed = 20270101;
  bool dump = false;  // write a sheet of positive windows and stop
  std::string accepted;  // a checkpoint: sheet and tally of the negatives it accepts
  bool compiled = false;  // --compiled: the compiled-in table of the view, stage by stage
  std::string table;      // --table TEXT: that table in place of the compiled-in one
  std::map<std::string, double> set;  // --set KEY=VALUE: the training options changed
  std::string tag;                    // --tag T: the run's files are VIEW-FAMILY-T.*
};

// The run's log: every line on stderr and added to the log file. A line the
// file does not take does not stop a run (stderr has it), but the run then
// ends in failure: its log is not whole. Said once, at the first such line.
std::atomic<bool> logIncomplete{false};

void logLine(const std::string& path, const std::string& s) {
  std::fprintf(stderr, "%s\n", s.c_str());
  std::ofstream f(path, std::ios::app);
  f << s << "\n";
  f.close();
  if (!f && !logIncomplete.exchange(true)) std::fprintf(stderr, "%s: cannot write\n", path.c_str());
}

// An image the tool writes for looking at; false (with the line naming it)
// when it could not be written.
bool sheetWritten(const std::string& path, const cv::Mat& m) {
  bool ok = false;
  try {
    ok = cv::imwrite(path, m);
  } catch (const cv::Exception&) {
    ok = false;
  }
  if (!ok) std::fprintf(stderr, "%s: cannot write\n", path.c_str());
  return ok;
}

uint64_t hashName(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// ---- the detector as a preparer of images --------------------------------------

// A detector over its own pool, as the front end makes it.
struct Detector {
  std::vector<MUInt8> pool = std::vector<MUInt8>(10u << 20);
  MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  NUV_ENGINE h = nullptr;
  explicit Detector(MInt32 priority) { NUV_InitialFaceEngine(ctx, &h, priority, 30, 10); }
  ~Detector() {
    NUV_UninitialFaceEngine(ctx, h);
    MMemMgrDestroy(ctx);
  }
  FDEngine* e() const { return h->engine; }
};

struct I420 {
  std::vector<MUInt8> px;
  int w = 0, h = 0;
  ORTL_OFFSCREEN image() {
    ORTL_OFFSCREEN im{};
    im.format = 0x601;
    im.width = w;
    im.height = h;
    im.planes[0] = px.data();
    im.planes[1] = im.planes[0] + size_t(w) * h;
    im.planes[2] = im.planes[1] + size_t(w / 2) * (h / 2);
    im.pitch[0] = w;
    im.pitch[1] = im.pitch[2] = w / 2;
    return im;
  }
};

I420 toI420(const cv::Mat& bgrIn) {
  cv::Mat bgr = bgrIn(cv::Rect(0, 0, bgrIn.cols & ~1, bgrIn.rows & ~1));
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
  I420 o;
  o.w = bgr.cols;
  o.h = bgr.rows;
  o.px.assign(yuv.data, yuv.data + yuv.total());
  return o;
}

struct Box {
  double x = 0, y = 0, w = 0;  // square, in photo pixels
};

std::vector<Box> detect(Detector& d, I420& img) {
  ORTL_OFFSCREEN im = img.image();
  MRECT rects[10];
  MInt32 orient[10];
  NUV_FACERES r{rects, 0, orient};
  NUV_StillImageFaceDetection(d.ctx, d.h, &im, &r, nullptr, nullptr);
  std::vector<Box> out;
  for (MInt32 i = 0; i < r.count; i++)
    out.push_back({double(rects[i].left), double(rects[i].top), double(rects[i].right + 1 - rects[i].left)});
  return out;
}

// The detector's working image and skin mask of an image, made by the
// detector's own preparation; false when it would not scan it.
struct Work {
  std::vector<MUInt8> gray, mask;
  int w = 0, h = 0, mw = 0, mh = 0;
  double zoom = 1;
};

bool workOf(Detector& d, I420& img, Work* out) {
  ORTL_OFFSCREEN im = img.image();
  FDEngine* e = d.e();
  if (fpry_PrepareDetection(e, &im) != 0) return false;
  e->pixelFormat = im.format;
  e->input = &im;
  ZoomFDAndToGray_YUV422(e, nullptr, 1);
  e->input = nullptr;
  out->w = e->workW;
  out->h = e->workH;
  out->zoom = e->zoom;
  out->gray.resize(size_t(out->w) * out->h);
  for (int y = 0; y < out->h; y++)
    std::memcpy(&out->gray[size_t(y) * out->w], e->gray->imageData + size_t(y) * e->gray->widthStep, size_t(out->w));
  out->mw = e->skinMask->width;
  out->mh = e->skinMask->height;
  out->mask.resize(size_t(out->mw) * out->mh);
  for (int y = 0; y < out->mh; y++)
    std::memcpy(&out->mask[size_t(y) * out->mw], e->skinMask->imageData + size_t(y) * e->skinMask->widthStep,
                size_t(out->mw));
  return true;
}

// The scan image of a working image at scale s, by the detector's own
// resampler (its mode 0 over the engine's working image).
struct Scan {
  std::vector<MUInt8> px;
  int w = 0, h = 0;
  double scale = 1;
};

bool scanOf(Detector& d, const Work& work, double s, Scan* out) {
  FDEngine* e = d.e();
  const int L = e->gray->width;
  if (work.w > L || work.h > L) return false;
  for (int y = 0; y < work.h; y++)
    std::memcpy(e->gray->imageData + size_t(y) * e->gray->widthStep, &work.gray[size_t(y) * work.w], size_t(work.w));
  e->workW = work.w;
  e->workH = work.h;
  e->curScale = float(s);
  e->scanW = MInt32(work.w / s);
  e->scanH = MInt32(work.h / s);
  if (e->scanW < zkfd::kWin || e->scanH < zkfd::kWin || e->scanW > L || e->scanH > L) return false;
  ZoomFDAndToGray_YUV422(e, nullptr, 0);
  out->w = e->scanW;
  out->h = e->scanH;
  out->scale = s;
  out->px.resize(size_t(out->w) * out->h);
  const ImageHeader* p = e->pyramid[0];
  for (int y = 0; y < out->h; y++)
    std::memcpy(&out->px[size_t(y) * out->w], p->imageData + size_t(y) * p->widthStep, size_t(out->w));
  return true;
}

// ---- data lists ----------------------------------------------------------------

// Refused when it cannot be read or names nothing: a held-out list read as
// empty would put the held-out faces among the positives.
bool readHeld(const std::string& file, std::set<std::string>* out, std::string* error) {
  std::ifstream in(file);
  if (!in) return *error = "cannot read the held-out list " + file, false;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out->insert(line);
  if (out->empty()) return *error = "the held-out list " + file + " names no photo", false;
  return true;
}

// GENKI-4K's training files (paths relative to the data folder) and their
// roll in degrees (positive: the head turned clockwise in the image).
bool genkiTraining(const Args& a, std::vector<std::pair<std::string, double>>* files, std::string* error) {
  std::set<std::string> held;
  if (!readHeld(a.source + "/tools/facedetect/heldout_faces.txt", &held, error)) return false;
  std::vector<std::pair<std::string, double>>& out = *files;
  const std::string labels = a.data + "/genki4k/labels.txt";
  std::ifstream in(labels);
  if (!in) return *error = "cannot read " + labels, false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string name;
    double smile, yaw, pitch, roll;
    if (!(s >> name >> smile >> yaw >> pitch >> roll)) continue;
    const std::string path = "genki4k/files/" + name;
    if (!held.count(path)) out.push_back({path, roll * 180.0 / M_PI});
  }
  if (out.empty()) return *error = labels + " names no training photo", false;
  return true;
}

cv::Mat turn(const cv::Mat& img, const cv::Mat& m) {
  cv::Mat out;
  cv::warpAffine(img, out, m, img.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

// The rotation that makes the photo upright (about its centre), then turns
// it by `extra` degrees counter-clockwise about (cx, cy) of the upright photo.
cv::Mat uprightThenTurn(const cv::Mat& img, double roll, double cx, double cy, double extra) {
  cv::Mat a = cv::getRotationMatrix2D(cv::Point2f(float(img.cols / 2.0), float(img.rows / 2.0)), roll, 1.0);
  cv::Mat b = cv::getRotationMatrix2D(cv::Point2f(float(cx), float(cy)), extra, 1.0);
  cv::Mat A = cv::Mat::eye(3, 3, CV_64F), B = cv::Mat::eye(3, 3, CV_64F);
  a.copyTo(A(cv::Rect(0, 0, 3, 2)));
  b.copyTo(B(cv::Rect(0, 0, 3, 2)));
  cv::Mat m = B * A;
  return turn(img, m(cv::Rect(0, 0, 3, 2)));
}

// ---- frames ------------------------------------------------------------------------

struct Frame {
  std::string path;
  double roll = 0;
  Box box;  // in the upright photo
  char how = 'd';  // d: the detector's; o: OpenCV's mapped
};

int frames(const Args& a) {
  std::vector<std::pair<std::string, double>> files;
  std::string error;
  if (!genkiTraining(a, &files, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  struct Found {
    bool ours = false, alt = false, unread = false;
    Box o;
    cv::Rect r;
  };
  std::vector<Found> found(files.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < a.threads; t++)
    pool.emplace_back([&] {
      Detector d(3);
      cv::CascadeClassifier alt("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
      for (size_t i; (i = next++) < files.size();) {
        const cv::Mat img = cv::imread(a.data + "/" + files[i].first, cv::IMREAD_COLOR);
        if (img.empty()) {
          found[i].unread = true;
          continue;
        }
        const cv::Mat up = uprightThenTurn(img, files[i].second, 0, 0, 0);
        const double cx = up.cols / 2.0, cy = up.rows / 2.0;
        I420 y = toI420(up);
        // The detector's face nearest the photo's centre.
        double best = 1e18;
        for (const Box& b : detect(d, y)) {
          const double dd = std::hypot(b.x + b.w / 2 - cx, b.y + b.w / 2 - cy);
          if (dd < best) best = dd, found[i].o = b, found[i].ours = true;
        }
        cv::Mat grey;
        cv::cvtColor(up, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> r;
        alt.detectMultiScale(grey, r, 1.1, 3, 0, cv::Size(20, 20));
        best = 1e18;
        for (const cv::Rect& q : r) {
          const double dd = std::hypot(q.x + q.width / 2.0 - cx, q.y + q.height / 2.0 - cy);
          if (dd < best) best = dd, found[i].r = q, found[i].alt = true;
        }
      }
    });
  for (auto& t : pool) t.join();
  // A photo of the list that cannot be read is a data set not as its
  // manifest names it: the frames would silently leave it out.
  const auto unread = std::count_if(found.begin(), found.end(), [](const Found& f) { return f.unread; });
  if (unread > 0) {
    const auto first = std::find_if(found.begin(), found.end(), [](const Found& f) { return f.unread; });
    return std::fprintf(stderr, "%zu listed photos cannot be read, the first %s/%s\n", size_t(unread), a.data.c_str(),
                        files[size_t(first - found.begin())].first.c_str()),
           1;
  }
  // The detector's framing against OpenCV's box: medians over the photos
  // where both found the same face.
  std::vector<double> ks, dxs, dys;
  for (const Found& f : found) {
    if (!f.ours || !f.alt) continue;
    const double aw = f.r.width, acx = f.r.x + aw / 2, acy = f.r.y + f.r.height / 2.0;
    const double dx = (f.o.x + f.o.w / 2 - acx) / aw, dy = (f.o.y + f.o.w / 2 - acy) / aw;
    if (std::hypot(dx, dy) > 0.3) continue;
    ks.push_back(f.o.w / aw);
    dxs.push_back(dx);
    dys.push_back(dy);
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double k = ks.empty() ? 1.0 : median(ks), mx = median(dxs), my = median(dys);
  const std::string framesFile = a.out + "/frames.txt";
  std::ofstream out(framesFile);
  out << "# path roll how x y w; detector framing = OpenCV alt box x " << k << ", centre moved by (" << mx << ", "
      << my << ") of its width, from " << ks.size() << " photos with both\n";
  int nd = 0, no = 0, none = 0;
  for (size_t i = 0; i < files.size(); i++) {
    const Found& f = found[i];
    Box b;
    char how;
    if (f.ours) {
      b = f.o;
      how = 'd';
      nd++;
      if (f.alt) {
        // 'b': OpenCV's box agrees with the detector's frame (where the
        // framing relation puts it), so neither is a false face.
        const double aw = f.r.width, cx = f.r.x + aw / 2 + mx * aw, cy = f.r.y + f.r.height / 2.0 + my * aw;
        if (std::hypot(b.x + b.w / 2 - cx, b.y + b.w / 2 - cy) < 0.2 * b.w && b.w > 0.8 * k * aw && b.w < 1.25 * k * aw)
          how = 'b';
      }
    } else if (f.alt) {
      const double aw = f.r.width, cx = f.r.x + aw / 2 + mx * aw, cy = f.r.y + f.r.height / 2.0 + my * aw;
      b = {cx - k * aw / 2, cy - k * aw / 2, k * aw};
      how = 'o';
      no++;
    } else {
      out << "# unframed " << files[i].first << "\n";
      none++;
      continue;
    }
    out << files[i].first << " " << files[i].second << " " << how << " " << b.x << " " << b.y << " " << b.w << "\n";
  }
  if (!zkwrite::closed(out, framesFile)) return 1;
  std::fprintf(stderr, "frames: %d by the detector, %d by OpenCV's box mapped (x %.3f, %.3f %.3f), %d unframed\n", nd,
               no, k, mx, my, none);
  return 0;
}

// The frames the frames step wrote. A line other than its (a field missing
// or not a number, a word after the box, a kind of frame it does not write,
// a box of no width) is refused with its number (false): it used to be
// passed over, and the run trained on fewer faces unnoticed.
bool readFrames(const std::string& file, std::vector<Frame>* frames, std::string* error) {
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); number++) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Frame f;
    std::string how, more;
    if (!(s >> f.path >> f.roll >> how >> f.box.x >> f.box.y >> f.box.w) || (s >> more) || how.size() != 1 ||
        std::string("dob").find(how[0]) == std::string::npos || !(f.box.w > 0)) {
      *error = file + ":" + std::to_string(number) + ": not a frame line";
      return false;
    }
    f.how = how[0];
    frames->push_back(f);
  }
  return true;
}

// ---- positives ---------------------------------------------------------------------

using Px = std::array<uint8_t, 400>;

struct Positives {
  std::vector<Px> train, valid;
};

bool validationFile(const std::string& path) { return hashName(path) % 12 == 0; }

// Faces turned by `turn` degrees counter-clockwise (0 upright, 30 the roll
// view, -30 its mirror's), up to `jitter` degrees off either way; with a
// range growLo <= growHi other than 1 to 1 the window is that many times
// the frame (drawn in the range), centred on the face: a window over a face
// at the wrong size. The plain positives draw no growth, so their random
// numbers stay those of the runs made before the range existed. With a
// shift range edgeLo <= edgeHi above 0 the window is moved off the face by
// that many scan pixels (drawn in the range) along one axis or both, each
// way at random: what the scan has over a face the frame's edge cuts, where
// no window centred on it fits.
Positives positives(const Args& a, const std::vector<Frame>& frames, double turn, double jitter, int variants,
                    uint64_t salt, double growLo = 1.0, double growHi = 1.0, double edgeLo = 0.0,
                    double edgeHi = 0.0) {
  std::vector<std::vector<Px>> per(frames.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < a.threads; t++)
    pool.emplace_back([&] {
      Detector d(3);
      for (size_t i; (i = next++) < frames.size();) {
        const Frame& f = frames[i];
        const cv::Mat src = cv::imread(a.data + "/" + f.path, cv::IMREAD_COLOR);
        if (src.empty()) continue;
        for (int v = 0; v < variants; v++) {
          zkboost::Rng rng(zkboost::mixSeed(a.seed, hashName(f.path), uint64_t(v), salt));
          const bool mirror = v % 2 == 1;
          cv::Mat img = src;
          Box b = f.box;
          double r = f.roll;
          if (mirror) {
            cv::flip(src, img, 1);
            // The upright photo's mirror is the mirrored photo made upright
            // the other way about the same centre.
            b.x = img.cols - b.x - b.w;
            r = -r;
          }
          // Written so that a jitter of 5 gives the very angles of the runs
          // made before the jitter was an option.
          const double extra = turn + (rng.unit() * (2 * jitter) - jitter);
          const double cx = b.x + b.w / 2, cy = b.y + b.w / 2;
          cv::Mat turned = uprightThenTurn(img, r, cx, cy, extra);
          const double gamma = std::exp(std::log(0.8) + rng.unit() * (std::log(1.25) - std::log(0.8)));
          cv::Mat lut(1, 256, CV_8U);
          for (int k = 0; k < 256; k++) lut.at<uint8_t>(k) = uint8_t(std::lround(255.0 * std::pow(k / 255.0, gamma)));
          cv::LUT(turned, lut, turned);
          I420 y = toI420(turned);
          Work w;
          if (!workOf(d, y, &w)) continue;
          const double grow = growLo == 1.0 && growHi == 1.0 ? 1.0 : growLo + (growHi - growLo) * rng.unit();
          const double sz = b.w / w.zoom * (0.94 + 0.12 * rng.unit()) * grow;
          const double s = sz / 20.0;
          Scan sc;
          if (s < 1.0 || !scanOf(d, w, s, &sc)) continue;
          double dx = rng.unit() * 2 - 1, dy = rng.unit() * 2 - 1;
          if (edgeHi > 0) {
            // Which axes move (x, y or both, a third each), then by how much
            // and which way on each.
            const double axes = rng.unit();
            auto off = [&] { return (edgeLo + (edgeHi - edgeLo) * rng.unit()) * (rng.unit() < 0.5 ? -1 : 1); };
            const double ox = off(), oy = off();
            dx = axes < 2.0 / 3 ? ox : 0.0;
            dy = axes >= 1.0 / 3 ? oy : 0.0;
          }
          const int X0 = int(std::lround(cx / w.zoom / s - 10 + dx)), Y0 = int(std::lround(cy / w.zoom / s - 10 + dy));
          if (X0 < 0 || Y0 < 0 || X0 + 20 > sc.w || Y0 + 20 > sc.h) continue;
          Px px;
          for (int yy = 0; yy < 20; yy++)
            std::memcpy(&px[size_t(yy) * 20], &sc.px[size_t(Y0 + yy) * sc.w + size_t(X0)], 20);
          per[i].push_back(px);
        }
      }
    });
  for (auto& t : pool) t.join();
  Positives p;
  for (size_t i = 0; i < frames.size(); i++)
    for (const Px& px : per[i]) (validationFile(frames[i].path) ? p.valid : p.train).push_back(px);
  return p;
}

// ---- negatives ---------------------------------------------------------------------

struct ScanImage {
  Scan scan;
  int image = 0;  // into NegImage
};
struct NegImage {
  std::string path;
  std::vector<MUInt8> mask;
  int mw = 0, mh = 0;
  bool exclude = false;
  double ex0 = 0, ey0 = 0, ex1 = 0, ey1 = 0;  // working pixels no window may touch
  int turn = 0;  // quarter turns (bits 0-1) and a mirror (bit 2) of the image
  double angle = 0;  // then turned by this many degrees and cropped inside
  int of = -1;       // a turned copy: the index of the image it copies
};
struct Unit {
  int scan = 0, band = 0;
};

// The detector's pass scales for a working image: the largest power of 1.2
// below (shorter side - 1) / 20, then each divided by 1.2 while at least 1.
std::vector<double> passScales(int w, int h) {
  const double r = (std::min(w, h) - 1) / 20.0;
  double s = 1.0;
  if (r > 1) {
    while (r > s) s *= 1.2;
    s /= 1.2;
  } else {
    s = 1 / 1.2;
  }
  std::vector<double> out;
  for (; s >= 0.9999999999999998; s *= 0.8333333333333334) out.push_back(s);
  return out;
}

constexpr int kBand = 16;  // window rows of one unit

struct Negatives {
  std::vector<NegImage> images;
  std::vector<ScanImage> scans;
  std::vector<Unit> train, valid;
  size_t windows = 0;  // grid windows on skin, all units
  size_t turnedImages = 0, turnedWindows = 0;  // of those, from the bgAngles copies
};

// The windows of one unit: the scan's grid (a pixel step above scale 1.8,
// 1.5 below, as the driver lays it) in the unit's rows, those whose centre
// lies on the skin mask, clear of the image's face.
template <class Visit>
void gridOf(const Negatives& n, const Unit& u, Visit&& visit) {
  const ScanImage& si = n.scans[size_t(u.scan)];
  const Scan& sc = si.scan;
  const NegImage& im = n.images[size_t(si.image)];
  const MInt32 m = MInt32(sc.scale * 1024);
  const MInt32 step = m > 1843.2 ? 1024 : 1536;
  Px px;
  for (MInt32 Y = 0; Y < ((sc.h - 20) << 10); Y += step) {
    const MInt32 row = (Y + 512) >> 10;
    if (row / kBand != u.band) {
      if (row / kBand > u.band) break;
      continue;
    }
    for (MInt32 X = 0; X < ((sc.w - 20) << 10); X += step) {
      const MInt32 col = (X + 512) >> 10;
      const MInt32 my = (m * (row + 10)) >> 11, mx = ((10 * m) >> 11) + ((m * col) >> 11);
      if (my >= im.mh || mx >= im.mw || im.mask[size_t(my) * im.mw + mx] != 1) continue;
      if (im.exclude) {
        const double x0 = col * sc.scale, y0 = row * sc.scale, x1 = x0 + 20 * sc.scale, y1 = y0 + 20 * sc.scale;
        if (x1 > im.ex0 && x0 < im.ex1 && y1 > im.ey0 && y0 < im.ey1) continue;
      }
      for (int yy = 0; yy < 20; yy++) std::memcpy(&px[size_t(yy) * 20], &sc.px[size_t(row + yy) * sc.w + col], 20);
      visit(px);
    }
  }
}

Negatives negatives(const Args& a, const std::vector<std::string>& freeImages, const std::vector<Frame>& frames,
                    int backgroundTurns, int angles, bool anglePhotos) {
  Negatives n;
  // Each face-free image in its eight turns and mirrors: the scan meets
  // textures in every orientation, and eight times the windows let the
  // late stages bootstrap from negatives the early ones left.
  for (const std::string& p : freeImages)
    for (int k = 0; k < 8; k++) n.images.push_back({p, {}, 0, 0, false, 0, 0, 0, 0, k});
  // Every training photo gives its background (bodies, shoulders, hair,
  // clothes), in its first backgroundTurns turns and mirrors: upright only,
  // the late stages run out of the few windows a photo holds.
  std::vector<const Frame*> bg;
  for (const Frame& f : frames)
    for (int k = 0; k < backgroundTurns; k++) bg.push_back(&f);
  const size_t freeCount = n.images.size();
  for (size_t i = 0; i < bg.size(); i++)
    n.images.push_back({a.data + "/" + bg[i]->path, {}, 0, 0, true, 0, 0, 0, 0, int(i) % backgroundTurns});
  // bgAngles: every image again at angles between its quarter turns (15,
  // 45 and 75 degrees for three), cropped inside: the same textures at
  // slants the quarter turns never give, windows the late stages have not
  // seen. Appended, so that the images before keep their units and split.
  const size_t plain = n.images.size();
  for (double angle : zkfd::turnAngles(angles))
    for (size_t i = 0; i < (anglePhotos ? plain : freeCount); i++) {
      NegImage c = n.images[i];
      c.angle = angle;
      c.of = int(i);
      n.images.push_back(c);
    }
  std::vector<std::vector<Scan>> scans(n.images.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < a.threads; t++)
    pool.emplace_back([&] {
      Detector d(3);
      for (size_t i; (i = next++) < n.images.size();) {
        NegImage& im = n.images[i];
        cv::Mat img = cv::imread(im.path, cv::IMREAD_COLOR);
        if (img.empty()) {
          std::fprintf(stderr, "cannot read %s\n", im.path.c_str());
          continue;
        }
        if (im.exclude) {
          // The upright photo, and its face frame grown by a quarter.
          const Frame& f = *bg[size_t(im.of < 0 ? int(i) : im.of) - freeCount];
          img = uprightThenTurn(img, f.roll, 0, 0, 0);
          const double g = f.box.w * 0.125;
          im.ex0 = f.box.x - g;
          im.ey0 = f.box.y - g;
          im.ex1 = f.box.x + f.box.w + g;
          im.ey1 = f.box.y + f.box.w + g;
        }
        // The frame follows the image through its mirror and quarter turns.
        auto place = [&](auto&& map) {
          double x0, y0, x1, y1;
          map(im.ex0, im.ey0, &x0, &y0);
          map(im.ex1, im.ey1, &x1, &y1);
          im.ex0 = std::min(x0, x1), im.ex1 = std::max(x0, x1);
          im.ey0 = std::min(y0, y1), im.ey1 = std::max(y0, y1);
        };
        if (im.turn & 4) {
          const double W = img.cols;
          place([&](double x, double y, double* X, double* Y) { *X = W - x, *Y = y; });
          cv::flip(img, img, 1);
        }
        static const cv::RotateFlags kTurns[3] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180,
                                                  cv::ROTATE_90_CLOCKWISE};
        if (im.turn & 3) {
          const double W = img.cols, H = img.rows;
          const int q = im.turn & 3;
          place([&](double x, double y, double* X, double* Y) {
            if (q == 1) *X = y, *Y = W - x;
            if (q == 2) *X = W - x, *Y = H - y;
            if (q == 3) *X = H - y, *Y = x;
          });
          cv::rotate(img, img, kTurns[q - 1]);
        }
        if (im.angle != 0) {
          // Turned about the centre onto the largest upright rectangle
          // inside (less a pixel each side, which interpolation would
          // blend with the border); the frame's corners follow.
          const zkfd::InnerSize in = zkfd::innerTurned(img.cols, img.rows, im.angle);
          const int W = int(in.w) - 2, H = int(in.h) - 2;
          if (W < 40 || H < 40) continue;
          cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(float(img.cols / 2.0), float(img.rows / 2.0)), im.angle, 1.0);
          m.at<double>(0, 2) += (W - img.cols) / 2.0;
          m.at<double>(1, 2) += (H - img.rows) / 2.0;
          if (im.exclude) {
            double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
            for (double x : {im.ex0, im.ex1})
              for (double y : {im.ey0, im.ey1}) {
                const double X = m.at<double>(0, 0) * x + m.at<double>(0, 1) * y + m.at<double>(0, 2);
                const double Y = m.at<double>(1, 0) * x + m.at<double>(1, 1) * y + m.at<double>(1, 2);
                x0 = std::min(x0, X), x1 = std::max(x1, X), y0 = std::min(y0, Y), y1 = std::max(y1, Y);
              }
            im.ex0 = x0, im.ey0 = y0, im.ex1 = x1, im.ey1 = y1;
          }
          cv::Mat out;
          cv::warpAffine(img, out, m, cv::Size(W, H), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
          img = out;
        }
        I420 y = toI420(img);
        Work w;
        if (!workOf(d, y, &w)) continue;
        if (im.exclude) {
          im.ex0 /= w.zoom, im.ey0 /= w.zoom, im.ex1 /= w.zoom, im.ey1 /= w.zoom;
        }
        im.mask = w.mask;
        im.mw = w.mw;
        im.mh = w.mh;
        for (double s : passScales(w.w, w.h)) {
          Scan sc;
          if (scanOf(d, w, s, &sc)) scans[i].push_back(std::move(sc));
        }
      }
    });
  for (auto& t : pool) t.join();
  n.turnedImages = n.images.size() - plain;
  for (size_t i = 0; i < scans.size(); i++)
    for (Scan& sc : scans[i]) {
      const int index = int(n.scans.size());
      n.scans.push_back({std::move(sc), int(i)});
      for (int b = 0; b * kBand < n.scans.back().scan.h - 19; b++) {
        const Unit u{index, b};
        (hashName(n.images[i].path + "#" + std::to_string(n.images[i].turn) + "#" + std::to_string(index) + "#" +
                  std::to_string(b)) % 12 == 0
             ? n.valid
                                                                                                     : n.train)
            .push_back(u);
      }
    }
  for (const auto* set : {&n.train, &n.valid})
    for (const Unit& u : *set) {
      const bool turned = n.images[size_t(n.scans[size_t(u.scan)].image)].angle != 0;
      gridOf(n, u, [&](const Px&) {
        n.windows++;
        n.turnedWindows += turned;
      });
    }
  return n;
}

// ---- sources -----------------------------------------------------------------------

template <class F>
class GridSource : public zkboost::Source {
 public:
  GridSource(const F& f, const Negatives& n, const std::vector<Unit>& units) : f_(f), n_(n), units_(units) {}
  size_t units() const override { return units_.size(); }
  void windows(size_t unit, const std::function<void(const uint8_t*)>& visit) const override {
    std::vector<uint8_t> rec(f_.windowBytes());
    gridOf(n_, units_[unit], [&](const Px& px) {
      if (f_.pack(px.data(), rec.data())) visit(rec.data());
    });
  }

 private:
  const F& f_;
  const Negatives& n_;
  const std::vector<Unit>& units_;
};

// The units of two sources one after the other.
class BothSource : public zkboost::Source {
 public:
  BothSource(const zkboost::Source& a, const zkboost::Source& b) : a_(a), b_(b) {}
  size_t units() const override { return a_.units() + b_.units(); }
  void windows(size_t unit, const std::function<void(const uint8_t*)>& visit) const override {
    if (unit < a_.units()) a_.windows(unit, visit);
    else b_.windows(unit - a_.units(), visit);
  }

 private:
  const zkboost::Source &a_, &b_;
};

// ---- training ----------------------------------------------------------------------

std::vector<int> shapeOf(const std::string& view, const std::string& family) {
  if (view == "roll" && family == "lut") return {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100};
  if (view == "roll" && family == "sparse") return {3, 10, 15, 20, 30, 45, 51, 65, 75, 85, 90, 100, 110};
  if (view == "frontal" && family == "lut") return {3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82};
  if (view == "frontal" && family == "sparse")
    return {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 128, 117};
  return {};
}

template <class F>
int trainWith(const Args& a, const F& family, bool sparse) {
  const std::string name = a.view + "-" + a.family + (a.tag.empty() ? "" : "-" + a.tag);
  auto opt = [&](const char* key, double fallback) { return a.set.count(key) ? a.set.at(key) : fallback; };
  const std::string log = a.out + "/" + name + ".log";
  // Only the frames that both detectors agree on: a positive that is no
  // face (a false detection taken for the frame) would hold every stage's
  // threshold down.
  std::vector<Frame> fr, listed;
  std::string framesError;
  if (!readFrames(a.out + "/frames.txt", &listed, &framesError))
    return std::fprintf(stderr, "%s\n", framesError.c_str()), 1;
  for (const Frame& f : listed)
    if (f.how == 'b') fr.push_back(f);
  if (fr.empty()) return std::fprintf(stderr, "no frames: run the frames step first\n"), 1;
  std::vector<std::string> freeImages;
  std::string listError;
  if (!zkfd::readFaceFree(a.source + "/tools/facedetect/eval_nofaces.txt", "train", &freeImages, &listError))
    return std::fprintf(stderr, "%s\n", listError.c_str()), 1;
  // Every photo and image the run reads is there before anything trains: the
  // positives and negatives pass over one they cannot read, and the run would
  // train on other data than its manifest names.
  {
    std::vector<std::string> paths = freeImages;
    for (const Frame& f : fr) paths.push_back(a.data + "/" + f.path);
    for (const std::string& p : paths)
      if (!std::ifstream(p, std::ios::binary))
        return std::fprintf(stderr, "%s: cannot be read, nothing trained\n", p.c_str()), 1;
  }
  const bool roll = a.view == "roll";
  // rollJitter widens the turns a view's positives are given: an upright
  // table trained on faces within 5 degrees loses faces turned by 15.
  Positives pos = positives(a, fr, roll ? 30.0 : 0.0, opt("rollJitter", 5), 6, 0);
  // edgePositives=N: N more windows a face moved edgeLo to edgeHi (1 to 3
  // unless set) scan pixels off it, so that a stage's threshold also keeps
  // the windows the scan has over a face cut by the frame's edge.
  const double elo = std::clamp(opt("edgeLo", 1), 0.0, 5.0), ehi = std::clamp(opt("edgeHi", 3), 0.0, 5.0);
  size_t edgeTrain = 0, edgeValid = 0;
  if (const int n = std::clamp(int(opt("edgePositives", 0)), 0, 8); n > 0 && std::max(elo, ehi) > 0) {
    const Positives e = positives(a, fr, roll ? 30.0 : 0.0, opt("rollJitter", 5), n, 4, 1.0, 1.0, std::min(elo, ehi),
                                  std::max(elo, ehi));
    edgeTrain = e.train.size();
    edgeValid = e.valid.size();
    pos.train.insert(pos.train.end(), e.train.begin(), e.train.end());
    pos.valid.insert(pos.valid.end(), e.valid.begin(), e.valid.end());
  }
  // The roll view's negatives include the same faces upright and turned the
  // other way: those are the frontal view's and the mirror's, and a roll
  // window that takes them reports a turned face where an upright one is.
  Positives faceNeg;
  if (roll && opt("faceNegatives", 1) != 0)
    for (double turn : {0.0, -30.0}) {
      const Positives p = positives(a, fr, turn, 5, 1, turn == 0.0 ? 1 : 2);
      faceNeg.train.insert(faceNeg.train.end(), p.train.begin(), p.train.end());
      faceNeg.valid.insert(faceNeg.valid.end(), p.valid.begin(), p.valid.end());
    }
  // scaleNegatives=N: N windows a face over it at scaleLo to scaleHi times
  // its frame (1.3 to 1.6 unless set; the positives span 0.94 to 1.06). The
  // negatives are otherwise taken clear of every face, so a table learns
  // nothing against a window that holds the face and its surroundings,
  // passes it, and the detector then frames the face too large (and the
  // paste follows the box).
  const double lo = std::clamp(opt("scaleLo", 1.3), 1.1, 3.0), hi = std::clamp(opt("scaleHi", 1.6), 1.1, 3.0);
  const double scaleLo = std::min(lo, hi), scaleHi = std::max(lo, hi);
  Positives scaleNeg;
  if (const int n = std::clamp(int(opt("scaleNegatives", 0)), 0, 8); n > 0)
    scaleNeg = positives(a, fr, roll ? 30.0 : 0.0, opt("rollJitter", 5), n, 3, scaleLo, scaleHi);
  if (a.dump) {
    // Sheets of the first windows, 16 a row, for looking at.
    auto sheetOf = [&](const std::vector<Px>& windows, const std::string& what) -> bool {
      const int n = int(std::min<size_t>(windows.size(), 256)), rows = (n + 15) / 16;
      cv::Mat sheet(rows * 22, 16 * 22, CV_8U, cv::Scalar(255));
      for (int i = 0; i < n; i++)
        for (int y = 0; y < 20; y++)
          for (int x = 0; x < 20; x++)
            sheet.at<uint8_t>((i / 16) * 22 + y, (i % 16) * 22 + x) = windows[size_t(i)][size_t(y * 20 + x)];
      cv::resize(sheet, sheet, cv::Size(), 3, 3, cv::INTER_NEAREST);
      return sheetWritten(a.out + "/" + name + "-" + what + ".png", sheet);
    };
    if (!sheetOf(pos.train, "positives")) return 1;
    if (!scaleNeg.train.empty() && !sheetOf(scaleNeg.train, "scale-negatives")) return 1;
    if (edgeTrain > 0 &&
        !sheetOf(std::vector<Px>(pos.train.end() - std::ptrdiff_t(edgeTrain), pos.train.end()), "edge-positives"))
      return 1;
    return 0;
  }
  const Negatives neg = negatives(a, freeImages, fr, std::clamp(int(opt("backgroundTurns", 1)), 1, 8),
                                  std::clamp(int(opt("bgAngles", 0)), 0, 8), opt("bgAnglePhotos", 1) != 0);
  logLine(log, "positives " + std::to_string(pos.train.size()) + " training, " + std::to_string(pos.valid.size()) +
                   " validation; negative images " + std::to_string(neg.images.size()) + ", scans " +
                   std::to_string(neg.scans.size()) + ", units " + std::to_string(neg.train.size()) + " + " +
                   std::to_string(neg.valid.size()) + ", grid windows on skin " + std::to_string(neg.windows) +
                   ", faces of other views " + std::to_string(faceNeg.train.size()) + " + " +
                   std::to_string(faceNeg.valid.size()));
  auto fmt = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return std::string(b);
  };
  if (edgeTrain + edgeValid > 0)
    logLine(log, "of the positives moved " + fmt(std::min(elo, ehi)) + " to " + fmt(std::max(elo, ehi)) +
                     " scan pixels off the face (edgePositives " + std::to_string(int(opt("edgePositives", 0))) +
                     "): " + std::to_string(edgeTrain) + " + " + std::to_string(edgeValid));
  if (!scaleNeg.train.empty() || !scaleNeg.valid.empty())
    logLine(log, "windows over the faces at " + fmt(scaleLo) + " to " + fmt(scaleHi) +
                     " times their frame (scaleNegatives " +
                     std::to_string(int(opt("scaleNegatives", 0))) + "): " + std::to_string(scaleNeg.train.size()) +
                     " + " + std::to_string(scaleNeg.valid.size()));
  // scaleHard=1: the training windows at wrong sizes go first into every
  // stage's negatives (those the cascade so far accepts, up to scaleShare
  // of them) and start boosting at scaleWeight times another negative's
  // weight, in place of mixing with the rest, where too few of them are
  // drawn to teach a stage anything.
  const bool scaleHard = opt("scaleHard", 0) != 0 && !scaleNeg.train.empty();
  if (!scaleHard) faceNeg.train.insert(faceNeg.train.end(), scaleNeg.train.begin(), scaleNeg.train.end());
  faceNeg.valid.insert(faceNeg.valid.end(), scaleNeg.valid.begin(), scaleNeg.valid.end());
  if (neg.turnedImages)
    logLine(log, "of those turned between quarter turns (bgAngles " + std::to_string(int(opt("bgAngles", 0))) +
                     "): images " + std::to_string(neg.turnedImages) + ", grid windows on skin " +
                     std::to_string(neg.turnedWindows));
  {
    const std::string listFile = a.out + "/" + name + ".files";
    std::ofstream files(listFile);
    for (const Frame& f : fr) files << "face " << f.path << "\n";
    std::set<std::string> seen;
    for (const NegImage& im : neg.images)
      if (seen.insert(im.path).second) files << (im.exclude ? "background " : "facefree ") << im.path << "\n";
    if (!zkwrite::closed(files, listFile)) return 1;
  }
  zkfd::PixelSource<F, Px> ps(family, pos.train), vps(family, pos.valid);
  GridSource<F> grid(family, neg, neg.train), vgrid(family, neg, neg.valid);
  zkfd::PixelSource<F, Px> fneg(family, faceNeg.train), vfneg(family, faceNeg.valid);
  BothSource ns(grid, fneg), vns(vgrid, vfneg);
  zkfd::PixelSource<F, Px> hneg(family, scaleNeg.train);
  if (a.compiled) {
    // The compiled-in table of the view through the library's evaluation:
    // how deep the validation positives and the training negatives get.
    const MInt32* t = sparse ? (roll ? ryFaceSparseModelTableRoll30 : ryFaceSparseModelTable)
                             : (roll ? ryFaceModelTableRoll30 : ryFaceModelTable);
    const MUInt32 bytes = sparse ? (roll ? ryFaceSparseModelTableRoll30_size : ryFaceSparseModelTable_size)
                                 : (roll ? ryFaceModelTableRoll30_size : ryFaceModelTable_size);
    std::vector<uint8_t> table(bytes);
    std::memcpy(table.data(), t, bytes);
    if (!a.table.empty()) {
      std::ifstream in(a.table);
      std::stringstream text;
      text << in.rdbuf();
      std::string why;
      if (!(sparse ? FdWriteSparseTable(text.str(), false, &table, &why) : FdWriteLutTable(text.str(), false, &table, &why)))
        return std::fprintf(stderr, "%s: %s\n", a.table.c_str(), why.c_str()), 1;
    }
    int32_t stages;
    std::memcpy(&stages, table.data() + 4, 4);
    std::vector<size_t> posAt(size_t(stages) + 2, 0), negAt(size_t(stages) + 2, 0);
    std::mutex mu;
    std::vector<int32_t> posConf, negConf;
    auto depth = [&](zkfd::LibraryCascade& lib, const Px& px, std::vector<int32_t>* conf) {
      int32_t c = 0;
      const int v = lib.verdict(px.data(), &c);
      if (v < 0) conf->push_back(c);
      return v < 0 ? stages : v;
    };
    {
      zkfd::LibraryCascade lib(sparse, table);
      for (const Px& px : pos.valid) posAt[size_t(depth(lib, px, &posConf))]++;
    }
    zkboost::parallelFor(neg.train.size(), a.threads, [&](size_t b, size_t e) {
      zkfd::LibraryCascade lib(sparse, table);
      std::vector<size_t> mine(size_t(stages) + 2, 0);
      std::vector<int32_t> conf;
      for (size_t i = b; i < e; i++)
        gridOf(neg, neg.train[i], [&](const Px& px) { mine[size_t(depth(lib, px, &conf))]++; });
      std::lock_guard<std::mutex> l(mu);
      for (size_t k = 0; k < mine.size(); k++) negAt[k] += mine[k];
      negConf.insert(negConf.end(), conf.begin(), conf.end());
    });
    size_t P = 0, N = 0;
    for (size_t k = 0; k < posAt.size(); k++) P += posAt[k], N += negAt[k];
    size_t p = P, n = N;
    for (int k = 0; k <= stages; k++) {
      std::printf("after %2d stages: positives %.4f, negatives %.3g (%zu)\n", k, double(p) / double(P), double(n) / double(N), n);
      p -= posAt[size_t(k)];
      n -= negAt[size_t(k)];
    }
    if (!faceNeg.train.empty() || !faceNeg.valid.empty()) {
      // The windows over faces that are negatives (other views, wrong
      // sizes): how many the whole table accepts.
      zkfd::LibraryCascade lib(sparse, table);
      std::vector<int32_t> unused;
      auto accepted = [&](const std::vector<Px>& windows) {
        size_t k = 0;
        for (const Px& px : windows) k += depth(lib, px, &unused) == stages ? 1 : 0;
        return k;
      };
      // With scaleHard the training windows at wrong sizes are kept apart.
      const size_t t = accepted(faceNeg.train) + (scaleHard ? accepted(scaleNeg.train) : 0);
      std::printf("windows over faces among the negatives accepted: %zu of %zu training, %zu of %zu validation\n", t,
                  faceNeg.train.size() + (scaleHard ? scaleNeg.train.size() : 0), accepted(faceNeg.valid),
                  faceNeg.valid.size());
    }
    for (auto* c : {&posConf, &negConf}) {
      std::sort(c->begin(), c->end());
      if (c->empty()) continue;
      std::printf("confidence of the accepted %s: 10 %% %d, median %d, 90 %% %d\n", c == &posConf ? "positives" : "negatives",
                  (*c)[c->size() / 10], (*c)[c->size() / 2], (*c)[c->size() * 9 / 10]);
    }
    return 0;
  }
  if (!a.accepted.empty()) {
    // What a cascade accepts: the training negatives by where they come
    // from, a sheet of them, and the validation positives it keeps.
    zkboost::Cascade c;
    std::string why;
    if (!zkboost::readCascade(a.accepted, &c, nullptr, &why)) return std::fprintf(stderr, "%s\n", why.c_str()), 1;
    if (!zkboost::heldBy(family, c))
      return std::fprintf(stderr, "%s: a feature that is not of the %s family\n", a.accepted.c_str(), a.family.c_str()), 1;
    std::vector<uint8_t> rec(family.windowBytes());
    size_t tried[3] = {}, took[3] = {};
    std::vector<Px> sheet;
    std::mutex mu;
    zkboost::parallelFor(neg.train.size(), a.threads, [&](size_t b, size_t e) {
      std::vector<uint8_t> r(family.windowBytes());
      size_t t[3] = {}, k[3] = {};
      std::vector<Px> mine;
      for (size_t i = b; i < e; i++) {
        const Unit& u = neg.train[i];
        const int kind = neg.images[size_t(neg.scans[size_t(u.scan)].image)].exclude ? 1 : 0;
        gridOf(neg, u, [&](const Px& px) {
          t[kind]++;
          if (family.pack(px.data(), r.data()) && zkboost::evaluate(family, c, r.data()) < 0) {
            k[kind]++;
            if (mine.size() < 64) mine.push_back(px);
          }
        });
      }
      std::lock_guard<std::mutex> l(mu);
      for (int q = 0; q < 3; q++) tried[q] += t[q], took[q] += k[q];
      for (const Px& px : mine)
        if (sheet.size() < 1024) sheet.push_back(px);
    });
    for (const Px& px : faceNeg.train) {
      tried[2]++;
      if (family.pack(px.data(), rec.data()) && zkboost::evaluate(family, c, rec.data()) < 0) took[2]++;
    }
    size_t kept = 0;
    for (const Px& px : pos.valid) kept += family.pack(px.data(), rec.data()) && zkboost::evaluate(family, c, rec.data()) < 0;
    std::printf("stages %zu: validation positives kept %zu of %zu; accepted face-free %zu of %zu, backgrounds %zu of %zu, "
                "faces of other views %zu of %zu\n",
                c.stages.size(), kept, pos.valid.size(), took[0], tried[0], took[1], tried[1], took[2], tried[2]);
    const int n = int(std::min<size_t>(sheet.size(), 512)), rows = (n + 31) / 32;
    cv::Mat m(std::max(rows, 1) * 22, 32 * 22, CV_8U, cv::Scalar(255));
    for (int i = 0; i < n; i++)
      for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) m.at<uint8_t>((i / 32) * 22 + y, (i % 32) * 22 + x) = sheet[size_t(i)][size_t(y * 20 + x)];
    cv::resize(m, m, cv::Size(), 2, 2, cv::INTER_NEAREST);
    return sheetWritten(a.out + "/" + name + "-accepted.png", m) && !logIncomplete ? 0 : 1;
  }
  zkboost::Options o;
  o.stageSizes = shapeOf(a.view, a.family);
  o.stageSizes.resize(std::min(o.stageSizes.size(), size_t(opt("stages", double(o.stageSizes.size())))));
  // A face gives many windows (grid shifts, the second scale, the
  // verification's five sizes), so a stage may lose one in twenty of them:
  // at 0.99 a stage of these shapes rejects only half the negatives and
  // thirteen such stages leave the scan about 1 in 10,000 skin windows.
  o.hitRate = opt("hit", 0.95);
  // The first stages, which every window meets, may keep more.
  for (size_t k = 0; k < size_t(opt("early", 0)) && k < o.stageSizes.size(); k++)
    o.stageHitRates.push_back(opt("hitEarly", o.hitRate));
  o.exhaustedHitRate = opt("hitExhausted", 0.995);
  o.positives = size_t(opt("positives", 16000));
  o.negatives = size_t(opt("negatives", 16000));
  o.validPositives = 5000;
  o.validNegatives = size_t(opt("validNegatives", 6000));
  o.negativesPerUnit = size_t(opt("perUnit", 8));
  o.poolSize = size_t(opt("pool", 3000));
  o.fitWindows = size_t(opt("fitWindows", 2048));
  o.responseScale = opt("responseScale", 7000);
  o.maxResponse = opt("maxResponse", 3.0);
  o.smoothing = opt("smoothing", 1.0);
  o.thresholdLimit = -1;
  if (scaleHard) {
    o.hardShare = std::clamp(opt("scaleShare", 0.5), 0.0, 1.0);
    o.hardWeight = std::clamp(opt("scaleWeight", 1.0), 0.01, 100.0);
  }
  o.seed = a.seed;
  o.threads = a.threads;
  o.checkpoint = a.out + "/" + name + ".ckpt";
  std::ostringstream fp;
  fp << name << " seed " << a.seed << " pos " << pos.train.size() << "/" << pos.valid.size() << " units "
     << neg.train.size() << "/" << neg.valid.size() << " windows " << neg.windows << " faces " << faceNeg.train.size()
     << " hit " << o.hitRate << " pool "
     << o.poolSize;
  for (const auto& [k, v] : a.set) fp << " " << k << "=" << v;
  o.fingerprint = fp.str();
  o.log = [&](const std::string& s) { logLine(log, s); };
  zkboost::Cascade cascade;
  std::string error;
  const zkboost::StageSources sources{&ps, &ns, &vps, &vns, scaleHard ? &hneg : nullptr};
  if (!zkboost::train(family, [&](int) { return sources; }, o, &cascade, &error))
    return logLine(log, "training failed: " + error), 1;
  std::string text;
  if (!(sparse ? zkfd::sparseText(cascade, &text, &error) : zkfd::lutText(cascade, &text, &error)))
    return logLine(log, "table: " + error), 1;
  {
    const std::string textFile = a.out + "/" + name + ".txt";
    std::ofstream t(textFile);
    t << text;
    if (!zkwrite::closed(t, textFile)) return 1;
  }
  std::vector<MUInt8> table;
  if (!(sparse ? FdWriteSparseTable(text, false, &table, &error) : FdWriteLutTable(text, false, &table, &error)))
    return logLine(log, "table: " + error), 1;
  // The library's verdicts on the training windows beside the trainer's:
  // every positive and the negatives of every unit (at most 64 a unit).
  std::vector<const std::vector<Px>*> sets = {&pos.train, &pos.valid};
  std::atomic<size_t> all{0}, agree{0};
  auto check = [&](zkfd::LibraryCascade& lib, const Px& px) {
    std::vector<uint8_t> rec(family.windowBytes());
    if (!family.pack(px.data(), rec.data())) return;
    all++;
    agree += zkboost::evaluate(family, cascade, rec.data()) == lib.verdict(px.data());
  };
  zkboost::parallelFor(pos.train.size() + pos.valid.size(), a.threads, [&](size_t b, size_t e) {
    zkfd::LibraryCascade lib(sparse, table);
    for (size_t i = b; i < e; i++) check(lib, i < pos.train.size() ? pos.train[i] : pos.valid[i - pos.train.size()]);
  });
  const size_t posAll = all;
  zkboost::parallelFor(neg.train.size(), a.threads, [&](size_t b, size_t e) {
    zkfd::LibraryCascade lib(sparse, table);
    for (size_t i = b; i < e; i++) {
      int k = 0;
      gridOf(neg, neg.train[i], [&](const Px& px) {
        if (k++ < 64) check(lib, px);
      });
    }
  });
  char buf[256];
  std::snprintf(buf, sizeof buf, "agreement: the library gives the trainer's verdict on %zu of %zu windows (%.4f %%; %zu positives)",
                size_t(agree), size_t(all), 100.0 * double(agree) / double(std::max<size_t>(all, 1)), posAll);
  logLine(log, buf);
  const std::string statsFile = a.out + "/" + name + ".stats";
  std::ofstream st(statsFile);
  st << buf << "\n";
  for (size_t s = 0; s < cascade.stages.size(); s++) {
    const zkboost::StageStats& t = cascade.stages[s].stats;
    std::snprintf(buf, sizeof buf,
                  "stage %2zu: %3zu weak, threshold %lld, validation hit %.4f false accept %.4f; training %zu/%zu; "
                  "negatives tried %llu, accepted %zu",
                  s, cascade.stages[s].weak.size(), (long long)cascade.stages[s].threshold, t.hitRate, t.falseAccept,
                  t.positives, t.negatives, (unsigned long long)t.negativesTried, t.negativesAccepted);
    st << buf << "\n";
  }
  if (!zkwrite::closed(st, statsFile)) return 1;
  return logIncomplete ? 1 : 0;
}

}  // namespace

// The training options --set may change. A count is a whole number from 0
// to a billion (it is converted to an integer type, where a negative or
// huge value is undefined); the others any finite number. A key not listed
// is a typo that would train a run not asked for.
struct SetKey {
  const char* name;
  bool count;
};
constexpr SetKey kSetKeys[] = {
    {"backgroundTurns", true}, {"bgAnglePhotos", false}, {"bgAngles", true},      {"early", true},
    {"edgeHi", false},         {"edgeLo", false},        {"edgePositives", true}, {"faceNegatives", false},
    {"fitWindows", true},      {"hit", false},           {"hitEarly", false},     {"hitExhausted", false},
    {"maxResponse", false},    {"negatives", true},      {"perUnit", true},       {"pool", true},
    {"positives", true},       {"responseScale", false}, {"rollJitter", false},   {"scaleHard", false},
    {"scaleHi", false},        {"scaleLo", false},       {"scaleNegatives", true}, {"scaleShare", false},
    {"scaleWeight", false},    {"smoothing", false},     {"stages", true},        {"validNegatives", true},
};

int main(int argc, char** argv) {
  Args a;
  std::vector<std::string> pos;
  zkargs::Options args(argc, argv, 1);
  while (args.next()) {
    if (args.is("--threads")) args.threads(&a.threads);
    else if (args.is("--seed")) args.whole(&a.seed);
    else if (args.is("--data")) args.text(&a.data);
    else if (args.is("--source")) args.text(&a.source);
    else if (args.is("--dump")) a.dump = true;
    else if (args.is("--accepted")) args.text(&a.accepted);
    else if (args.is("--tag")) args.text(&a.tag);
    else if (args.is("--compiled")) a.compiled = true;
    else if (args.is("--table")) a.compiled = args.text(&a.table);
    else if (args.is("--set")) {
      std::string kv;
      if (!args.text(&kv)) break;
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) return std::fprintf(stderr, "--set KEY=VALUE\n"), 2;
      // The whole value, a finite number: a typo or "nan" would otherwise be
      // read as 0 or pass every range check and train a run not asked for.
      const std::optional<double> v = zkargs::finiteNumber(kv.substr(eq + 1));
      if (!v) return std::fprintf(stderr, "--set %s: the value is not a finite number\n", kv.c_str()), 2;
      const std::string key = kv.substr(0, eq);
      const SetKey* known = nullptr;
      for (const SetKey& k : kSetKeys)
        if (key == k.name) known = &k;
      if (!known) return std::fprintf(stderr, "--set %s: unknown training option\n", kv.c_str()), 2;
      if (known->count && !(*v >= 0 && *v <= 1e9 && *v == std::floor(*v)))
        return std::fprintf(stderr, "--set %s: the value is not a whole count from 0 to 1000000000\n", kv.c_str()), 2;
      a.set[key] = *v;
    } else if (args.option().empty() || args.option()[0] == '-') {
      // A mistyped option ("--thread 4") would otherwise be taken as a word
      // of the command and dropped, and a run not asked for trained.
      args.unknown();
    } else {
      // The command's words: frames OUT, train OUT VIEW FAMILY; one more is
      // refused as well, not dropped.
      const char* form = pos.empty() ? nullptr
                         : pos[0] == "frames" ? "frames OUT"
                         : pos[0] == "train"  ? "train OUT VIEW FAMILY"
                                              : nullptr;
      const size_t takes = pos.empty() ? 0 : pos[0] == "frames" ? 2 : 4;
      if (form && pos.size() >= takes) args.refuse(std::string("a word more than \"") + form + "\" takes");
      else pos.push_back(args.option());
    }
  }
  if (args.failed()) return 2;
  if (a.data.empty()) a.data = a.source + "/../shared/data";
  if (pos.size() >= 2 && pos[0] == "frames") {
    a.out = pos[1];
    return frames(a);
  }
  if (pos.size() >= 4 && pos[0] == "train") {
    a.out = pos[1];
    a.view = pos[2];
    a.family = pos[3];
    if (shapeOf(a.view, a.family).empty()) return std::fprintf(stderr, "unknown view or family\n"), 2;
    if (a.family == "lut") return trainWith(a, zkfd::LutFamily(), false);
    return trainWith(a, zkfd::SparseFamily(), true);
  }
  std::fprintf(stderr, "usage: %s frames OUT | train OUT roll|frontal lut|sparse [--threads N] [--seed S]\n", argv[0]);
  return 2;
}
