// One face detection of a 1280 x 960 I420 frame made from each example photo
// (the photo fitted into the frame on grey), against OpenCV's
// CascadeClassifier on the same 600 x 450 grey working image, one thread
// each: ours with priority 8 beside alt (scaleFactor 1.2, minNeighbors 2,
// minSize 20), and ours with priority 3 beside alt plus profileface on the
// image and its mirror. Each of our runs reports OpenCV's time for the same
// frame (opencv_us), the ratio ours / OpenCV and the faces each found.
#include <benchmark/benchmark.h>

#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

#include "facedetect/facedetect.h"

namespace {

const char* kPhotos[] = {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                         "/usr/share/doc/opencv-doc/examples/data/messi5.jpg",
                         "/usr/share/doc/opencv-doc/examples/data/basketball1.png",
                         "/usr/share/doc/opencv-doc/examples/data/fruits.jpg"};

struct Frame {
  std::vector<MUInt8> i420;
  cv::Mat work;  // 600 x 450 grey
};

const Frame& frame(int i) {
  static std::vector<Frame> frames;
  if (frames.empty()) {
    for (const char* p : kPhotos) {
      Frame f;
      cv::Mat bgr = cv::imread(p, cv::IMREAD_COLOR), canvas(960, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
      if (!bgr.empty()) {
        const double s = std::min(1280.0 / bgr.cols, 960.0 / bgr.rows);
        cv::Mat scaled;
        cv::resize(bgr, scaled, cv::Size(), s, s, cv::INTER_LINEAR);
        scaled.copyTo(canvas(cv::Rect((1280 - scaled.cols) / 2, (960 - scaled.rows) / 2, scaled.cols, scaled.rows)));
      }
      cv::Mat yuv, grey;
      cv::cvtColor(canvas, yuv, cv::COLOR_BGR2YUV_I420);
      f.i420.assign(yuv.data, yuv.data + yuv.total());
      cv::cvtColor(canvas, grey, cv::COLOR_BGR2GRAY);
      cv::resize(grey, f.work, cv::Size(600, 450), 0, 0, cv::INTER_AREA);
      frames.push_back(std::move(f));
    }
  }
  return frames[size_t(i)];
}

struct Ours {
  std::vector<MUInt8> pool = std::vector<MUInt8>(10u << 20);
  MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  NUV_ENGINE h = nullptr;
  explicit Ours(MInt32 code) { NUV_InitialFaceEngine(ctx, &h, code, 30, 10); }
  ~Ours() {
    NUV_UninitialFaceEngine(ctx, h);
    MMemMgrDestroy(ctx);
  }
  MInt32 detect(const Frame& f) {
    ORTL_OFFSCREEN im{};
    im.format = 0x601;
    im.width = 1280;
    im.height = 960;
    im.planes[0] = const_cast<MUInt8*>(f.i420.data());
    im.planes[1] = im.planes[0] + 1280 * 960;
    im.planes[2] = im.planes[1] + 640 * 480;
    im.pitch[0] = 1280;
    im.pitch[1] = im.pitch[2] = 640;
    MRECT rects[10];
    MInt32 codes[10];
    NUV_FACERES r{rects, 0, codes};
    NUV_StillImageFaceDetection(ctx, h, &im, &r, nullptr, nullptr);
    return r.count;
  }
};

// OpenCV's faces on the working image: alt, or alt with profileface on the
// image and its mirror.
size_t opencvFaces(const cv::Mat& work, bool withProfiles) {
  static cv::CascadeClassifier alt("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
  static cv::CascadeClassifier profile("/usr/share/opencv4/haarcascades/haarcascade_profileface.xml");
  std::vector<cv::Rect> r, p;
  alt.detectMultiScale(work, r, 1.2, 2, 0, cv::Size(20, 20));
  size_t n = r.size();
  if (withProfiles) {
    profile.detectMultiScale(work, p, 1.2, 2, 0, cv::Size(20, 20));
    n += p.size();
    cv::Mat mirror;
    cv::flip(work, mirror, 1);
    profile.detectMultiScale(mirror, p, 1.2, 2, 0, cv::Size(20, 20));
    n += p.size();
  }
  return n;
}

void run(benchmark::State& state, MInt32 code, bool withProfiles) {
  cv::setNumThreads(1);
  const Frame& f = frame(int(state.range(0)));
  Ours ours(code);
  MInt32 faces = 0;
  const auto s0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(faces = ours.detect(f));
  const double oursUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s0).count() /
                        double(state.iterations() ? state.iterations() : 1);
  const int reps = 5;
  size_t theirs = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; i++) theirs = opencvFaces(f.work, withProfiles);
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / reps;
  state.counters["faces"] = faces;
  state.counters["opencv_faces"] = double(theirs);
  state.counters["opencv_us"] = us;
  state.counters["ours_per_opencv"] = oursUs / us;
}

void BM_Priority8VsAlt(benchmark::State& state) { run(state, 8, false); }
void BM_Priority3VsAltAndProfiles(benchmark::State& state) { run(state, 3, true); }

}  // namespace

BENCHMARK(BM_Priority8VsAlt)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Priority3VsAltAndProfiles)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
