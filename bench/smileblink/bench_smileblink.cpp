// Blink plus smile detection of one face, against OpenCV's CascadeClassifier
// running haarcascade_eye.xml on both eye areas and haarcascade_smile.xml on
// the mouth area the detectors search; one thread each. Faces: the
// astronaut of python3-skimage with its face 100 and 300 pixels wide, a face
// that does not smile (messi5.jpg of opencv-doc, 100 pixels wide) and a face
// of noise. Each of our runs also reports OpenCV's time for the same face
// (opencv_us) and the ratio ours / OpenCV.
#include <benchmark/benchmark.h>

#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <random>
#include <string>

#include "smileblink/blinkdetail.h"
#include "smileblink/smiledetail.h"

namespace {

// Each run picks one of four test faces by its index, and both detector wrappers rate that same
// grey image and face box. The first benchmark times the project's engines in the library's loop,
// then times both sides by hand over equal repetitions to fill its counters; the second times the
// OpenCV wrapper alone. Loading photos, engines and cascades stays outside the timed loops. A
// photo that can't be read travels as an empty image, which must be tested for before rating.
struct FaceFrame {
  cv::Mat grey;
  __tag_rect face{};  // inclusive
};

// The photo scaled so that its face box is `side` pixels wide.
FaceFrame scaledFace(const std::string& path, __tag_rect box, int side) {
  FaceFrame f;
  cv::Mat img = cv::imread(path, cv::IMREAD_GRAYSCALE);
  if (img.empty()) return f;
  const double s = double(side) / double(box.right - box.left + 1);
  cv::resize(img, f.grey, cv::Size(), s, s, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  // The box is inclusive, so the exclusive edge right + 1 is scaled and one taken off again:
  // 176..270 is 95 pixels, s is 100/95, and it becomes 185..284, exactly 100. The min keeps the
  // far edges inside the resized image.
  f.face = {int(box.left * s), int(box.top * s), std::min(int((box.right + 1) * s) - 1, f.grey.cols - 1),
            std::min(int((box.bottom + 1) * s) - 1, f.grey.rows - 1)};
  return f;
}

FaceFrame noiseFace() {
  FaceFrame f;
  f.grey = cv::Mat(160, 160, CV_8UC1);
  // The fixed seed gives the same noise on every run, so timings stay comparable.
  std::mt19937 rng(3);
  for (int y = 0; y < 160; y++)
    for (int x = 0; x < 160; x++) f.grey.at<unsigned char>(y, x) = static_cast<unsigned char>(rng());
  f.face = {30, 30, 129, 129};
  return f;
}

FaceFrame input(int which) {
  const std::string sk = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  const std::string cvd = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
  switch (which) {
    case 0: return scaledFace(sk, {176, 66, 270, 160}, 100);
    case 1: return scaledFace(sk, {176, 66, 270, 160}, 300);
    case 2: return scaledFace(cvd, {227, 94, 263, 130}, 100);
    default: return noiseFace();
  }
}

// Indexed by the same number as the switch in input, so the two orders must match.
const char* kNames[4] = {"astronaut_100", "astronaut_300", "not_smiling_100", "noise_100"};

struct Ours {
  RIVU_ENGINE* smile = nullptr;
  WEPA_ENGINE* blink = nullptr;
  Ours() {
    const RIVU_InitParam p{12, 1, 1};
    RIVU_InitSmileEngine(0, &smile, &p);
    WEPA_InitBlinkEngine(0, &blink);
  }
  ~Ours() {
    RIVU_UninitSmileEngine(smile);
    WEPA_UninitBlinkEngine(blink);
  }
  int rate(FaceFrame& f) {
    ORTL_OFFSCREEN img{};
    img.format = 0x701;
    img.width = f.grey.cols;
    img.height = f.grey.rows;
    // The header borrows the Mat's own pixels, so f must outlive both calls; the pitch is the
    // Mat's row step, which can exceed the width.
    img.planes[0] = f.grey.data;
    img.pitch[0] = int(f.grey.step);
    MInt32 orient = 1;
    const DUSKA_FACEINPUT in{&f.face, &orient, 1};
    DUSKA_DETECTRESULT eyes{}, mouth{};
    WEPA_BlinkDetect(blink, &img, &in, &eyes, nullptr, nullptr);
    RIVU_SmileDetect_STATICIMG(smile, &img, &in, &mouth, nullptr, nullptr);
    // Folds both answers into one number, so the caller's DoNotOptimize depends on each: 1 and 1
    // give 3.
    return eyes.values[0] * 2 + mouth.values[0];
  }
};

struct Peer {
  cv::CascadeClassifier eye, smile;
  Peer() {
    cv::setNumThreads(1);
    eye.load("/usr/share/opencv4/haarcascades/haarcascade_eye.xml");
    smile.load("/usr/share/opencv4/haarcascades/haarcascade_smile.xml");
  }
  // The same areas as the detectors: both eye areas and the front mouth area.
  size_t rate(const FaceFrame& f) {
    MInt32 e1[4], e2[4], c[2], m[4];
    WEPA_ryEyeAreas(f.face, 1, e1, e2, c);
    RIVU_GetCandidateSmileArea(f.face.left, f.face.top, f.face.right, f.face.bottom, m, 1, 0,
                               f.grey.cols, f.grey.rows);
    // Crops without copying pixels. The size is capped at what the image leaves beyond the origin:
    // with 160 columns, x at 130 and a[2] at 39, the width is 30, not 40.
    auto roi = [&](const MInt32* a) {
      const int x = std::max(a[0], 0), y = std::max(a[1], 0);
      const int w = std::min(a[2] + 1, f.grey.cols - x), h = std::min(a[3] + 1, f.grey.rows - y);
      return f.grey(cv::Rect(x, y, std::max(w, 1), std::max(h, 1)));
    };
    std::vector<cv::Rect> found;
    size_t n = 0;
    for (const MInt32* a : {e1, e2}) {
      eye.detectMultiScale(roi(a), found, 1.1, 3, 0, cv::Size(20, 20));
      // Each detectMultiScale call overwrites found, so its size is added before the next one.
      n += found.size();
    }
    smile.detectMultiScale(roi(m), found, 1.1, 3, 0, cv::Size(36, 18));
    return n + found.size();
  }
};

double peerMicroseconds(Peer& peer, const FaceFrame& f) {
  // An untimed first call keeps one-time costs out of the average.
  peer.rate(f);
  const int reps = 20;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; i++) benchmark::DoNotOptimize(peer.rate(f));
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / reps;
}

void BM_BlinkAndSmile(benchmark::State& state) {
  FaceFrame f = input(int(state.range(0)));
  if (f.grey.empty()) {
    state.SkipWithError("photo not installed");
    // SkipWithError does not leave the function, so this return keeps the empty image from the
    // detectors.
    return;
  }
  Ours ours;
  for (auto _ : state) benchmark::DoNotOptimize(ours.rate(f));
  Peer peer;
  const double us = peerMicroseconds(peer, f);
  const auto t0 = std::chrono::steady_clock::now();
  const int reps = 20;
  for (int i = 0; i < reps; i++) benchmark::DoNotOptimize(ours.rate(f));
  const double mine =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / reps;
  state.counters["ours_us"] = mine;
  state.counters["opencv_us"] = us;
  // Below 1 means faster than OpenCV: 50 against 200 microseconds gives 0.25.
  state.counters["ratio"] = mine / us;
  state.SetLabel(kNames[state.range(0)]);
}

void BM_OpenCVEyeAndSmile(benchmark::State& state) {
  FaceFrame f = input(int(state.range(0)));
  if (f.grey.empty()) {
    state.SkipWithError("photo not installed");
    return;
  }
  Peer peer;
  for (auto _ : state) benchmark::DoNotOptimize(peer.rate(f));
  state.SetLabel(kNames[state.range(0)]);
}

}  // namespace

// DenseRange includes both ends; a further face needs a case in input, a name and a higher bound
// here.
BENCHMARK(BM_BlinkAndSmile)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCVEyeAndSmile)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
