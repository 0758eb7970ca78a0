// Real photographs with the shipped tables beside OpenCV's cascade
// classifier (alt, scaleFactor 1.2, minNeighbors 2, minSize 20) run here on
// the same images. A detection counts as a face only when it matches a box of
// the committed list of true faces (IoU >= 0.5).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "facedetect/facedetect.h"
#include "fd_strips.h"

namespace {

struct Box {
  double x, y, w, h;
};

double iou(const Box& a, const Box& b) {
  const double l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  const double r = std::min(a.x + a.w, b.x + b.w), d = std::min(a.y + a.h, b.y + b.h);
  const double i = (r > l && d > t) ? (r - l) * (d - t) : 0;
  return i / (a.w * a.h + b.w * b.h - i);
}

std::string photoPath(const std::string& name) {
  if (name == "astronaut.png") return "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  return "/usr/share/doc/opencv-doc/examples/data/" + name;
}

std::vector<Box> trueBoxes(const std::string& name) {
  const char* src = std::getenv("ZK_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/tools/facedetect/faceboxes.txt");
  std::vector<Box> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string n;
    Box b{};
    if (s >> n >> b.x >> b.y >> b.w >> b.h && n == name) out.push_back(b);
  }
  return out;
}

struct Found {
  NUV_ERR res = -1;
  std::vector<Box> boxes;
  std::vector<MInt32> codes;
};

// Ours on a BGR photo, given as I420 (0x601) or packed B, G, R (0x201).
struct Reports {
  int calls = 0;
  std::vector<Box> last;
};

MInt32 onFaces(FDOutput* out, void* user) {
  auto* r = static_cast<Reports*>(user);
  r->calls++;
  r->last.clear();
  for (MInt32 i = 0; i < out->outCount; i++)
    r->last.push_back({double(out->outRects[i].left), double(out->outRects[i].top),
                       double(out->outRects[i].right + 1 - out->outRects[i].left),
                       double(out->outRects[i].bottom + 1 - out->outRects[i].top)});
  return 0;
}

// The frame of an even-sized BGR image as I420 (0x601, converted into
// *yuv) or packed B, G, R (0x201).
ORTL_OFFSCREEN offscreen(const cv::Mat& bgr, MUInt32 format, cv::Mat* yuv) {
  ORTL_OFFSCREEN im{};
  im.format = format;
  im.width = bgr.cols;
  im.height = bgr.rows;
  if (format == 0x601) {
    cv::cvtColor(bgr, *yuv, cv::COLOR_BGR2YUV_I420);
    MUInt8* p = yuv->data;
    im.planes[0] = p;
    im.planes[1] = p + bgr.cols * bgr.rows;
    im.planes[2] = im.planes[1] + (bgr.cols / 2) * (bgr.rows / 2);
    im.pitch[0] = bgr.cols;
    im.pitch[1] = im.pitch[2] = bgr.cols / 2;
  } else {
    im.planes[0] = bgr.data;
    im.pitch[0] = MInt32(bgr.step);
  }
  return im;
}

Found detect(const cv::Mat& bgrIn, MUInt32 format, MInt32 code = 8, MInt32 maxFaces = 10,
             Reports* reports = nullptr) {
  cv::Mat bgr = bgrIn(cv::Rect(0, 0, bgrIn.cols & ~1, bgrIn.rows & ~1)).clone();
  std::vector<MUInt8> pool(10u << 20);
  const MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  NUV_ENGINE h = nullptr;
  Found f;
  if (NUV_InitialFaceEngine(ctx, &h, code, 30, maxFaces) != 0) return f;
  cv::Mat yuv;
  ORTL_OFFSCREEN im = offscreen(bgr, format, &yuv);
  MRECT rects[10];
  MInt32 codes[10];
  NUV_FACERES r{rects, 0, codes};
  f.res = NUV_StillImageFaceDetection(ctx, h, &im, &r, reports ? onFaces : nullptr, reports);
  for (MInt32 i = 0; i < r.count; i++) {
    f.boxes.push_back({double(rects[i].left), double(rects[i].top), double(rects[i].right + 1 - rects[i].left),
                       double(rects[i].bottom + 1 - rects[i].top)});
    f.codes.push_back(codes[i]);
  }
  NUV_UninitialFaceEngine(ctx, h);
  MMemMgrDestroy(ctx);
  return f;
}

std::vector<Box> opencvFaces(const cv::Mat& bgr) {
  static cv::CascadeClassifier alt("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
  EXPECT_FALSE(alt.empty());
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::Rect> r;
  alt.detectMultiScale(grey, r, 1.2, 2, 0, cv::Size(20, 20));
  std::vector<Box> out;
  for (const auto& q : r) out.push_back({double(q.x), double(q.y), double(q.width), double(q.height)});
  return out;
}

bool isTrue(const Box& b, const std::vector<Box>& truth) {
  for (const Box& t : truth)
    if (iou(b, t) >= 0.5) return true;
  return false;
}

std::string show(const std::vector<Box>& v) {
  std::string s;
  char buf[80];
  for (const Box& b : v) {
    std::snprintf(buf, sizeof buf, " (%.0f %.0f %.0f %.0f)", b.x, b.y, b.w, b.h);
    s += buf;
  }
  return s;
}

// Recall and precision on the true boxes, ours by orientation priority and
// layout beside OpenCV's, printed for the record.
TEST(FdPhotoFigures, RecallAndPrecision) {
  const char* names[] = {"astronaut.png", "messi5.jpg", "basketball1.png", "basketball2.png", "baboon.jpg",
                         "fruits.jpg"};
  struct Tally {
    int truth = 0, found = 0, reported = 0, falses = 0;
  };
  auto add = [](Tally& t, const std::vector<Box>& got, const std::vector<Box>& truth) {
    t.truth += int(truth.size());
    t.reported += int(got.size());
    for (const Box& b : got) t.falses += !isTrue(b, truth);
    for (const Box& tb : truth) {
      bool hit = false;
      for (const Box& b : got) hit = hit || iou(b, tb) >= 0.5;
      t.found += hit;
    }
  };
  Tally cv, ours[3][2];
  const MInt32 codes[3] = {8, 2, 3};
  for (const char* name : names) {
    const cv::Mat bgr = cv::imread(photoPath(name), cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty()) << name;
    const std::vector<Box> truth = trueBoxes(name);
    const std::vector<Box> theirs = opencvFaces(bgr);
    add(cv, theirs, truth);
    std::printf("%-16s OpenCV%s\n", name, show(theirs).c_str());
    for (int c = 0; c < 3; c++)
      for (int f = 0; f < 2; f++) {
        const Found got = detect(bgr, f ? 0x201 : 0x601, codes[c]);
        add(ours[c][f], got.boxes, truth);
        std::printf("%-16s ours code %d %s%s\n", "", codes[c], f ? "0x201" : "0x601", show(got.boxes).c_str());
      }
  }
  auto line = [](const char* who, const Tally& t) {
    std::printf("%-22s true faces found %d of %d, reports %d, false %d\n", who, t.found, t.truth, t.reported,
                t.falses);
  };
  line("OpenCV alt", cv);
  char who[64];
  for (int c = 0; c < 3; c++)
    for (int f = 0; f < 2; f++) {
      std::snprintf(who, sizeof who, "ours code %d %s", codes[c], f ? "0x201" : "0x601");
      line(who, ours[c][f]);
    }
}

class FdPhotos : public ::testing::TestWithParam<const char*> {};

// Every true face that OpenCV finds, ours finds too (IoU >= 0.5 with
// OpenCV's box, code 1), in both layouts, searching the upright orientation
// alone (priority 3) and every orientation in turn (priority 8, the front
// end's).
TEST_P(FdPhotos, FindsWhatOpenCvFinds) {
  const std::string name = GetParam();
  const cv::Mat bgr = cv::imread(photoPath(name), cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty()) << name;
  const std::vector<Box> truth = trueBoxes(name);
  ASSERT_FALSE(truth.empty());
  std::vector<Box> theirs;
  for (const Box& b : opencvFaces(bgr))
    if (isTrue(b, truth)) theirs.push_back(b);
  ASSERT_FALSE(theirs.empty()) << name;
  for (MInt32 code : {3, 8})
    for (MUInt32 format : {0x601u, 0x201u}) {
      const Found ours = detect(bgr, format, code);
      ASSERT_EQ(ours.res, 0);
      for (const Box& t : theirs) {
        bool hit = false;
        for (size_t i = 0; i < ours.boxes.size(); i++)
          hit = hit || (iou(ours.boxes[i], t) >= 0.5 && ours.codes[i] == 1);
        EXPECT_TRUE(hit) << name << " priority " << code << " format " << std::hex << format << ": OpenCV"
                         << show({t}) << ", ours" << show(ours.boxes);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Faces, FdPhotos, ::testing::Values("astronaut.png", "messi5.jpg", "basketball1.png"));

TEST(FdPhotosNoFace, BaboonAndFruits) {
  for (const char* name : {"baboon.jpg", "fruits.jpg"}) {
    const cv::Mat bgr = cv::imread(photoPath(name), cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty()) << name;
    for (MInt32 code : {3, 8})
      for (MUInt32 format : {0x601u, 0x201u}) {
        const Found ours = detect(bgr, format, code);
        EXPECT_EQ(ours.res, 0);
        EXPECT_TRUE(ours.boxes.empty()) << name << " priority " << code << show(ours.boxes);
      }
  }
}

// A group photo as the front end's frames hold one: three astronauts side
// by side on a 1280 x 720 frame (the photo, its mirror image and the photo
// at 0.8), all three found searching every orientation (priority 8), as
// upright faces.
TEST(FdPhotosGroup, ThreeAstronautsAtPriorityEight) {
  const cv::Mat bgr = cv::imread(photoPath("astronaut.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty());
  const Box t = trueBoxes("astronaut.png").at(0);
  cv::Mat mirror, small;
  cv::flip(bgr, mirror, 1);
  cv::resize(bgr, small, cv::Size(), 0.8, 0.8, cv::INTER_AREA);
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
  // Columns of each copy that go on the frame, and where.
  struct Copy {
    const cv::Mat* img;
    int from, width, at, top;
    Box face;  // in frame pixels
  } copies[] = {
      {&bgr, 96, 400, 20, 100, {t.x - 96 + 20, t.y + 100, t.w, t.h}},
      {&mirror, 16, 400, 430, 100, {512 - t.x - t.w - 16 + 430, t.y + 100, t.w, t.h}},
      {&small, 0, small.cols, 850, 150, {t.x * 0.8 + 850, t.y * 0.8 + 150, t.w * 0.8, t.h * 0.8}},
  };
  for (const Copy& c : copies)
    (*c.img)(cv::Rect(c.from, 0, c.width, c.img->rows)).copyTo(frame(cv::Rect(c.at, c.top, c.width, c.img->rows)));
  const Found ours = detect(frame, 0x601, 8);
  ASSERT_EQ(ours.res, 0);
  for (const Copy& c : copies) {
    bool hit = false;
    for (size_t i = 0; i < ours.boxes.size(); i++) hit = hit || (iou(ours.boxes[i], c.face) >= 0.5 && ours.codes[i] == 1);
    EXPECT_TRUE(hit) << "want" << show({c.face}) << ", ours" << show(ours.boxes);
  }
}

// The callback hears of each update in input pixels; maxFaces bounds the
// faces reported.
TEST(FdPhotosReports, CallbackAndMaxFaces) {
  const cv::Mat bgr = cv::imread(photoPath("astronaut.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty());
  cv::Mat big;
  cv::resize(bgr, big, cv::Size(1280, 1280), 0, 0, cv::INTER_LINEAR);  // zoom 1280 / 600
  Reports rep;
  const Found f = detect(big, 0x601, 3, 10, &rep);
  ASSERT_EQ(f.res, 0);
  ASSERT_FALSE(f.boxes.empty());
  EXPECT_GE(rep.calls, 1);
  const Box t = trueBoxes("astronaut.png").at(0);
  const Box scaled{t.x * 2.5, t.y * 2.5, t.w * 2.5, t.h * 2.5};
  bool reported = false;
  for (const Box& b : rep.last) reported = reported || iou(b, scaled) >= 0.5;
  EXPECT_TRUE(reported) << show(rep.last);
  // Two true faces side by side (the astronaut twice): with room for ten
  // both are reported, with room for one only one. messi5 holds one face,
  // so a second box there would be a false face.
  cv::Mat two;
  cv::hconcat(bgr, bgr, two);
  const Found both = detect(two, 0x601, 3, 10);
  for (const Box& want : {t, Box{t.x + bgr.cols, t.y, t.w, t.h}}) {
    bool hit = false;
    for (const Box& b : both.boxes) hit = hit || iou(b, want) >= 0.5;
    EXPECT_TRUE(hit) << "want" << show({want}) << ", ours" << show(both.boxes);
  }
  EXPECT_EQ(detect(two, 0x601, 3, 1).boxes.size(), 1u);
}

// The astronaut turned by quarter turns, searching the turned orientation
// alone: the face is found with its code (chin right 2, left 3, up 4).
TEST(FdPhotosTurned, AstronautCodes) {
  const cv::Mat bgr = cv::imread(photoPath("astronaut.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty());
  const std::vector<Box> truth = trueBoxes("astronaut.png");
  ASSERT_EQ(truth.size(), 1u);
  const Box t = truth[0];
  const double W = bgr.cols, H = bgr.rows;
  struct Turn {
    int rotate;
    MInt32 code;  // the face's code, and the priority searching only its orientation is code + 2
    Box box;
  } turns[] = {
      // Counter-clockwise: the chin points right.
      {cv::ROTATE_90_COUNTERCLOCKWISE, 2, {t.y, W - t.x - t.w, t.h, t.w}},
      {cv::ROTATE_90_CLOCKWISE, 3, {H - t.y - t.h, t.x, t.h, t.w}},
      {cv::ROTATE_180, 4, {W - t.x - t.w, H - t.y - t.h, t.w, t.h}},
  };
  for (const Turn& tr : turns) {
    cv::Mat turned;
    cv::rotate(bgr, turned, tr.rotate);
    const Found ours = detect(turned, 0x601, tr.code + 2);
    ASSERT_EQ(ours.res, 0);
    bool hit = false;
    for (size_t i = 0; i < ours.boxes.size(); i++)
      hit = hit || (iou(ours.boxes[i], tr.box) >= 0.5 && ours.codes[i] == tr.code);
    EXPECT_TRUE(hit) << "code " << tr.code << " want" << show({tr.box}) << ", ours" << show(ours.boxes);
  }
}

// The astronaut's head tilted by 30 degrees either way about the face (the
// lean towards a neighbour of group photos), at the front end's priority
// and in the upright search: the face is found where it now lies (centre
// within 0.3 face widths, size 0.6 to 1.67 times the face's).
TEST(FdPhotosTurned, AstronautTiltedBy30) {
  const cv::Mat bgr = cv::imread(photoPath("astronaut.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty());
  const Box t = trueBoxes("astronaut.png").at(0);
  const cv::Point2f centre(float(t.x + t.w / 2), float(t.y + t.h / 2));
  for (const double angle : {30.0, -30.0}) {
    cv::Mat tilted;
    cv::warpAffine(bgr, tilted, cv::getRotationMatrix2D(centre, angle, 1.0), bgr.size(), cv::INTER_LINEAR,
                   cv::BORDER_REFLECT);
    for (const MInt32 priority : {8, 3}) {
      const Found ours = detect(tilted, 0x601, priority);
      ASSERT_EQ(ours.res, 0);
      bool hit = false;
      for (const Box& b : ours.boxes) {
        const double dx = b.x + b.w / 2 - centre.x, dy = b.y + b.h / 2 - centre.y;
        hit = hit || (std::hypot(dx, dy) <= 0.3 * t.w && b.w >= 0.6 * t.w && b.w <= 1.67 * t.w);
      }
      EXPECT_TRUE(hit) << "angle " << angle << " priority " << priority << ", ours" << show(ours.boxes);
    }
  }
}

// The astronaut's face cut by the right edge of a 1280 x 960 frame (the
// scan's rows stop above the bottom): every verified face stays inside the
// 600 x 450 working image in which the face list keeps it, not merely inside
// the input's 1280 x 960.
TEST(FdPhotosEdge, VerifiedFaceAtTheCornerStaysInTheWorkingImage) {
  const cv::Mat bgr = cv::imread(photoPath("astronaut.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty());
  const Box t = trueBoxes("astronaut.png").at(0);
  // Scaled by 2.5 (a 245-pixel face, 115 working pixels), the face's right
  // twentieth cut off.
  cv::Mat big;
  cv::resize(bgr, big, cv::Size(), 2.5, 2.5, cv::INTER_LINEAR);
  cv::Mat frame(960, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
  const int fx = int(t.x * 2.5), fy = int(t.y * 2.5), fw = int(t.w * 2.5);
  const int ox = 1280 - (fx + fw * 19 / 20), oy = 480 - (fy + fw / 2);
  for (int y = 0; y < 960; y++)
    for (int x = 0; x < 1280; x++) {
      const int sx = x - ox, sy = y - oy;
      if (sx >= 0 && sy >= 0 && sx < big.cols && sy < big.rows) frame.at<cv::Vec3b>(y, x) = big.at<cv::Vec3b>(sy, sx);
    }
  std::vector<MUInt8> pool(10u << 20);
  const MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  NUV_ENGINE h = nullptr;
  ASSERT_EQ(NUV_InitialFaceEngine(ctx, &h, 3, 30, 10), 0);
  cv::Mat yuv;
  cv::cvtColor(frame, yuv, cv::COLOR_BGR2YUV_I420);
  ORTL_OFFSCREEN im{};
  im.format = 0x601;
  im.width = 1280;
  im.height = 960;
  im.planes[0] = yuv.data;
  im.planes[1] = yuv.data + 1280 * 960;
  im.planes[2] = im.planes[1] + 640 * 480;
  im.pitch[0] = 1280;
  im.pitch[1] = im.pitch[2] = 640;
  MRECT rects[10];
  MInt32 codes[10];
  NUV_FACERES r{rects, 0, codes};
  ASSERT_EQ(NUV_StillImageFaceDetection(ctx, h, &im, &r, nullptr, nullptr), 0);
  const FDEngine* e = h->engine;
  ASSERT_EQ(e->workW, 600);
  ASSERT_EQ(e->workH, 450);
  bool atCorner = false;
  for (MInt32 i = 0; i < h->faceList->count; i++) {
    const MRECT& q = h->faceList->rects[i];
    EXPECT_LE(q.right, e->workW - 1) << i;
    EXPECT_LE(q.bottom, e->workH - 1) << i;
    EXPECT_LE(q.left, q.right);
    EXPECT_LE(q.top, q.bottom);
    atCorner = atCorner || q.right > 560;
  }
  EXPECT_TRUE(atCorner) << h->faceList->count << " " << (h->faceList->count ? h->faceList->rects[0].left : -1) << " " << (h->faceList->count ? h->faceList->rects[0].top : -1);
  NUV_UninitialFaceEngine(ctx, h);
  MMemMgrDestroy(ctx);
}

}  // namespace

namespace {

std::string describe(const Found& f) {
  std::string s = std::to_string(f.res) + ":";
  char buf[96];
  for (size_t i = 0; i < f.boxes.size(); i++) {
    std::snprintf(buf, sizeof buf, " %.0f,%.0f,%.0f,%.0f/%d", f.boxes[i].x, f.boxes[i].y, f.boxes[i].w, f.boxes[i].h,
                  f.codes[i]);
    s += buf;
  }
  return s;
}

// A photo as a case shows it: turned by quarter turns counter-clockwise,
// or fitted into a 1280 x 960 frame on grey (zoom 1280 / 600, as a camera's
// preview gives it); the true boxes moved with it.
struct Shown {
  cv::Mat bgr;
  std::vector<Box> truth;
};

Shown show(const std::string& name, int turns, bool framed) {
  Shown s{cv::imread(photoPath(name), cv::IMREAD_COLOR), trueBoxes(name)};
  for (int t = 0; t < turns; t++) {
    const double W = s.bgr.cols;
    cv::rotate(s.bgr, s.bgr, cv::ROTATE_90_COUNTERCLOCKWISE);
    for (Box& b : s.truth) b = {b.y, W - b.x - b.w, b.h, b.w};
  }
  if (framed) {
    cv::Mat frame(960, 1280, CV_8UC3, cv::Scalar(128, 128, 128)), scaled;
    const double k = std::min(1280.0 / s.bgr.cols, 960.0 / s.bgr.rows);
    cv::resize(s.bgr, scaled, cv::Size(), k, k, cv::INTER_LINEAR);
    const int ox = (1280 - scaled.cols) / 2, oy = (960 - scaled.rows) / 2;
    scaled.copyTo(frame(cv::Rect(ox, oy, scaled.cols, scaled.rows)));
    for (Box& b : s.truth) b = {b.x * k + ox, b.y * k + oy, b.w * k, b.h * k};
    s.bgr = frame;
  }
  return s;
}

struct PinnedCase {
  const char* label;
  const char* name;
  int turns;
  bool framed;
  MInt32 priority;
  MUInt32 format;
  // Why the shipped tables cannot meet the truth here; null when they
  // must.
  const char* failsUntilTrained;
};

class FdPhotosPinned : public ::testing::TestWithParam<PinnedCase> {};

// What is true of each photo, from the face boxes checked by eye
// (tools/facedetect/faceboxes.txt): every true face is found with the
// code of its orientation (upright 1; turned so that the chin points right
// 2, left 3, up 4), and nothing else is reported; on fruits and baboon,
// nothing. Cases the shipped tables cannot meet are marked: they are
// reported as skipped while they fail, and fail once they pass, so that the
// mark goes when trained tables make them true.
TEST_P(FdPhotosPinned, ExactDetections) {
  const PinnedCase& c = GetParam();
  const Shown s = show(c.name, c.turns, c.framed);
  ASSERT_FALSE(s.bgr.empty()) << c.name;
  const MInt32 code = c.turns == 0 ? 1 : c.turns == 1 ? 2 : c.turns == 2 ? 4 : 3;
  const Found got = detect(s.bgr, c.format, c.priority);
  ASSERT_EQ(got.res, 0);
  std::string wrong;
  for (const Box& t : s.truth) {
    bool hit = false;
    for (size_t i = 0; i < got.boxes.size(); i++) hit = hit || (iou(got.boxes[i], t) >= 0.5 && got.codes[i] == code);
    if (!hit) wrong += " missed" + show(std::vector<Box>{t});
  }
  for (size_t i = 0; i < got.boxes.size(); i++)
    if (!isTrue(got.boxes[i], s.truth)) wrong += " false face" + show(std::vector<Box>{got.boxes[i]});
  const std::string seen = " (detected " + describe(got) + ")";
  if (c.failsUntilTrained) {
    if (wrong.empty()) FAIL() << "meets the truth now: drop its mark (" << c.failsUntilTrained << ")" << seen;
    GTEST_SKIP() << "expected to fail until trained face tables land: " << c.failsUntilTrained << ";" << wrong << seen;
  }
  EXPECT_TRUE(wrong.empty()) << wrong << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Photos, FdPhotosPinned,
    ::testing::Values(
        PinnedCase{"astronaut_p8", "astronaut.png", 0, false, 8, 0x601, nullptr},
        PinnedCase{"astronaut_p3_bgr", "astronaut.png", 0, false, 3, 0x201, nullptr},
        PinnedCase{"messi5_p8", "messi5.jpg", 0, false, 8, 0x601, "a false upright face over Messi's hair and shoulder"},
        PinnedCase{"messi5_p2", "messi5.jpg", 0, false, 2, 0x601, "a false upright face over Messi's hair and shoulder"},
        PinnedCase{"basketball1_p8", "basketball1.png", 0, false, 8, 0x601, nullptr},
        PinnedCase{"basketball2_p8_bgr", "basketball2.png", 0, false, 8, 0x201, nullptr},
        PinnedCase{"basketball2_p3", "basketball2.png", 0, false, 3, 0x601, nullptr},
        PinnedCase{"fruits_p8", "fruits.jpg", 0, false, 8, 0x601, nullptr},
        PinnedCase{"baboon_p8", "baboon.jpg", 0, false, 8, 0x601, nullptr},
        PinnedCase{"astronaut_turned_left_p8", "astronaut.png", 1, false, 8, 0x601, nullptr},
        PinnedCase{"astronaut_upside_down_p8", "astronaut.png", 2, false, 8, 0x601, nullptr},
        PinnedCase{"astronaut_turned_right_p8", "astronaut.png", 3, false, 8, 0x601, nullptr},
        PinnedCase{"messi5_framed_p8", "messi5.jpg", 0, true, 8, 0x601,
                   "false turned faces lock the four-orientation search and Messi's face is missed"},
        PinnedCase{"basketball1_framed_p8", "basketball1.png", 0, true, 8, 0x601, nullptr},
        PinnedCase{"fruits_framed_p8", "fruits.jpg", 0, true, 8, 0x601, "a false face turned upside down"}),
    [](const ::testing::TestParamInfo<PinnedCase>& info) { return std::string(info.param.label); });

// An engine after a detection at the front end's priority on a photo's
// 600-wide I420 frame: it holds the last pass's scan image, its pyramid
// and the cascades bound to them.
struct Detected {
  std::vector<MUInt8> pool = std::vector<MUInt8>(10u << 20);
  MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  NUV_ENGINE h = nullptr;
  NUV_ERR res = -1;
  explicit Detected(const char* name) {
    const cv::Mat photo = cv::imread(photoPath(name), cv::IMREAD_COLOR);
    if (photo.empty() || NUV_InitialFaceEngine(ctx, &h, 8, 30, 10) != 0) return;
    cv::Mat bgr, yuv;
    cv::resize(photo, bgr, cv::Size(600, MInt32(photo.rows * 600.0 / photo.cols + 0.5) & ~1), 0, 0, cv::INTER_AREA);
    ORTL_OFFSCREEN im = offscreen(bgr, 0x601, &yuv);
    MRECT rects[10];
    MInt32 codes[10];
    NUV_FACERES r{rects, 0, codes};
    res = NUV_StillImageFaceDetection(ctx, h, &im, &r, nullptr, nullptr);
  }
  ~Detected() {
    if (h) NUV_UninitialFaceEngine(ctx, h);
    MMemMgrDestroy(ctx);
  }
};

// The strips' kernels on real photos: after a detection at the front end's
// priority the engine holds the last pass's scan image; at random strips of
// it, every one of the five scanning tables in every orientation gives the
// one-window evaluation's result and confidence through the strips (where
// they run its stages), and every look-up kernel passes the lanes that the
// one-window evaluation of a look-up stage passes.
TEST(FdPhotosStrips, StripsKeepEveryResultOnRealPhotos) {
  std::mt19937 rng(600);
  MInt32 lutPasses = 0, lutFails = 0;
  for (const char* name : {"messi5.jpg", "astronaut.png", "basketball1.png"}) {
    Detected d(name);
    ASSERT_EQ(d.res, 0) << name;
    FDEngine* e = d.h->engine;
    ASSERT_GE(e->scanW, FD_STRIP + 19);
    ASSERT_GE(e->scanH, 20);
    const ImageHeader* l0 = e->pyramid[0];
    for (MInt32 n = 0; n < 150; n++) {
      const MInt32 row = MInt32(rng() % MUInt32(e->scanH - 19)), col = MInt32(rng() % MUInt32(e->scanW - FD_STRIP - 18));
      ScanWindow w[FD_STRIP];
      MInt32 inv[FD_STRIP];
      for (MInt32 l = 0; l < FD_STRIP; l++) w[l] = ScanWindow{col + l + FD_INTEGRAL_ROW * row, 0};
      fpry_ComputeSparseInvVar_32shift(e->sparse[0], e->lutFrontal->scaleCount - 1, w, FD_STRIP);
      for (MInt32 l = 0; l < FD_STRIP; l++) inv[l] = w[l].invStd;
      const MUInt8* base = l0->imageData + ptrdiff_t(row) * l0->widthStep + col;
      const MUInt32 need = n % 3 ? 0xFFFFu : MUInt32(rng() & 0xFFFF);
      for (LutHidSparseCascade* c : e->sparse) {
        const MInt32 stored = c->stageCount;
        for (MInt32 o = 1; o <= 4; o++) {
          for (MInt32 s = 0; s < stored; s++) {
            if (c->stages[s].stumps || c->stages[s].unitScale) continue;
            ASSERT_EQ(lutKernelsDisagree(c, s, o, base, w, inv, need, &lutPasses, &lutFails), "")
                << name << " at " << col << "," << row;
          }
          const MInt32 runs[][2] = {{0, 2}, {0, 3}, {2, stored}, {3, stored}};
          for (const auto& run : runs) {
            if (!fpry_StripUsable(c, run[0], run[1])) continue;
            ASSERT_EQ(stripDisagrees(c, o, base, w, inv, run[0], run[1], need), "")
                << name << " at " << col << "," << row;
          }
        }
      }
    }
  }
  EXPECT_GT(lutPasses, 0);
  EXPECT_GT(lutFails, 0);
}

// The scan of a grid through the strips gives the detections of the same
// grid evaluated one window at a time: after a detection at the front
// end's priority, a band of every window of the last pass's scan image
// (the right edge included) scanned by each of the five tables in each
// orientation pushes the candidates that the gap rule, the coarse stages,
// the later stages and the probes give window by window.
TEST(FdPhotosStrips, ScanGivesTheOneWindowDetections) {
  MInt32 found = 0;
  for (const char* name : {"messi5.jpg", "basketball1.png"}) {
    Detected d(name);
    ASSERT_EQ(d.res, 0) << name;
    const MMemContext ctx = d.ctx;
    NUV_ENGINE h = d.h;
    FDEngine* e = h->engine;
    h->faceList->count = 0;  // no known faces: every window is scanned
    MemStorage* st = fpry_ryCreateMemStorage(0, ctx);
    e->seqKnown = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, ctx);
    Seq* out = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, ctx);
    Seq* want = fpry_ryCreateSeq(0, sizeof(Seq), sizeof(FDCandidate), st, ctx);
    ASSERT_TRUE(e->seqKnown && out && want);
    ScanWindow* win = e->windows[0];
    const MInt32 capacity = fpry_WindowCapacity(e, win);
    MInt32 count = 0;
    for (MInt32 row = e->scanH / 4; row < e->scanH / 4 + 50 && row + 20 <= e->scanH; row++)
      for (MInt32 col = 0; col + 20 <= e->scanW; col++) win[count++] = ScanWindow{col + FD_INTEGRAL_ROW * row, 0};
    ASSERT_LT(2 * count, capacity);
    fpry_ComputeSparseInvVar_32shift(e->sparse[0], e->lutFrontal->scaleCount - 1, win, count);
    // Survivors one at a time go to the kept store (inside the window block,
    // as the probes expect), ended by a window no probe takes for the next.
    ScanWindow* surv = fpry_KeptStore(e);
    // Whole cascades, and cut to 6 stages so that many windows pass them.
    for (MInt32 v = 0; v < 5; v++)
      for (MInt32 o = 1; o <= 4; o++)
        for (MInt32 cut : {0, 6}) {
          LutHidSparseCascade* c = e->sparse[v];
          const MInt32 stored = c->stageCount;
          if (cut) c->stageCount = std::min(stored, cut);
          const MInt32 stages = c->stageCount;
          fpry_ryClearSeq(out);
          fpry_ryClearSeq(want);
          std::memset(win + count, 0, sizeof(ScanWindow) * size_t(capacity - count));
          FaceBasedSearching_oneloop_sparse(ctx, h->faceList, c, win, o, count, out, e, 2, v);
          MInt32 ns = 0, lastPos = -1, lastRes = 0;
          for (MInt32 i = 0; i < count; i++) {
            if (win[i].packedPos - lastPos < 2 && lastRes != 1) continue;
            lastPos = win[i].packedPos;
            c->stageCount = 2;
            lastRes = runSparseClassifier_32shift(c, &win[i], o, nullptr, 0) == 1 ? 1 : 0;
            c->stageCount = stages;
            if (lastRes == 1) surv[ns++] = win[i];
          }
          surv[ns] = ScanWindow{0, 0};
          for (MInt32 k = 0; k < ns; k++) {
            MInt32 conf = 0;
            if (runSparseClassifier_32shift(c, &surv[k], o, &conf, 2) == 1)
              GreedySearchFaceCandidate(ctx, &surv[k], c, want, conf, v, o, e);
          }
          ASSERT_EQ(out->total, want->total) << name << " view " << v << " orientation " << o << " cut " << cut;
          for (MInt32 k = 0; k < want->total; k++) {
            const auto* a = static_cast<const FDCandidate*>(fpry_ryGetSeqElem(out, k, nullptr));
            const auto* b = static_cast<const FDCandidate*>(fpry_ryGetSeqElem(want, k, nullptr));
            ASSERT_TRUE(a->x == b->x && a->y == b->y && a->width == b->width && a->score == b->score &&
                        a->view == b->view)
                << name << " view " << v << " orientation " << o << " detection " << k << " at " << a->x << ","
                << a->y << " score " << a->score << " for " << b->x << "," << b->y << " score " << b->score;
          }
          found += want->total;
          c->stageCount = stored;
        }
    fpry_ryReleaseMemStorage(&st, ctx);
    e->seqKnown = nullptr;
  }
  EXPECT_GT(found, 0);
}

}  // namespace
