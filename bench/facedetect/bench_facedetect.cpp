// One face detection of a 600-pixel-wide working image of each real photo
// (the photo resized by area to 600 wide, as I420 for ours: no zoom),
// against OpenCV's CascadeClassifier on the same grey image, one thread
// each: ours with priority 8 beside haarcascade_frontalface_alt
// (detectMultiScale, scaleFactor 1.1, minNeighbors 3, minimum 20 pixels),
// and ours with priority 3 beside alt plus profileface on the image and its
// mirror. Each of our runs reports OpenCV's time for the same image
// (opencv_us), the ratio ours / OpenCV and the faces each found. The strip
// kernels of the coarse stages are timed alone, each beside the plain twin,
// and the look-up kernels beside one window at a time.
#include <benchmark/benchmark.h>

#include <bit>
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
                         "/usr/share/doc/opencv-doc/examples/data/fruits.jpg",
                         "/usr/share/doc/opencv-doc/examples/data/building.jpg",
                         "/usr/share/backgrounds/mate/nature/Garden.jpg"};

struct Frame {
  std::vector<MUInt8> i420;
  int w = 0, h = 0;
  cv::Mat work;  // grey, 600 wide
};

const Frame& frame(int i) {
  static std::vector<Frame> frames;
  if (frames.empty()) {
    for (const char* p : kPhotos) {
      Frame f;
      cv::Mat bgr = cv::imread(p, cv::IMREAD_COLOR), scaled;
      if (bgr.empty()) bgr = cv::Mat(450, 600, CV_8UC3, cv::Scalar(128, 128, 128));
      const int h = int(bgr.rows * 600.0 / bgr.cols + 0.5) & ~1;
      cv::resize(bgr, scaled, cv::Size(600, h), 0, 0, cv::INTER_AREA);
      cv::Mat yuv;
      cv::cvtColor(scaled, yuv, cv::COLOR_BGR2YUV_I420);
      f.i420.assign(yuv.data, yuv.data + yuv.total());
      f.w = 600;
      f.h = h;
      cv::cvtColor(scaled, f.work, cv::COLOR_BGR2GRAY);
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
    im.width = f.w;
    im.height = f.h;
    im.planes[0] = const_cast<MUInt8*>(f.i420.data());
    im.planes[1] = im.planes[0] + f.w * f.h;
    im.planes[2] = im.planes[1] + (f.w / 2) * (f.h / 2);
    im.pitch[0] = f.w;
    im.pitch[1] = im.pitch[2] = f.w / 2;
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
  alt.detectMultiScale(work, r, 1.1, 3, 0, cv::Size(20, 20));
  size_t n = r.size();
  if (withProfiles) {
    profile.detectMultiScale(work, p, 1.1, 3, 0, cv::Size(20, 20));
    n += p.size();
    cv::Mat mirror;
    cv::flip(work, mirror, 1);
    profile.detectMultiScale(mirror, p, 1.1, 3, 0, cv::Size(20, 20));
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

// The frontal cascade's three coarse stages over the strips of a real
// photo's scan image at scale 1 (every strip of every row), by kernel.
void BM_StripKernel(benchmark::State& state) {
  MInt32 count = 0;
  const FdStripKernel* kernels = fpry_StripKernels(&count);
  if (state.range(0) >= count) {
    state.SkipWithError("kernel not run by this processor");
    return;
  }
  const FdStripKernel& k = kernels[state.range(0)];
  state.SetLabel(k.name);
  const Frame& f = frame(0);
  Ours ours(8);
  FDEngine* e = ours.h->engine;
  ours.detect(f);  // binds the cascades to the scan images of the last pass (scale 1)
  LutHidSparseCascade* c = e->sparse[0];
  const ImageHeader* l0 = e->pyramid[0];
  std::vector<MInt32> inv(FD_STRIP, 1 << 14);
  MUInt32 sums[FD_STRIP];
  for (auto _ : state) {
    for (MInt32 r = 0; r + 20 <= e->scanH; r++)
      for (MInt32 col = 0; col + FD_STRIP + 19 <= e->scanW; col += FD_STRIP)
        for (MInt32 s = 0; s < 3; s++) {
          k.sums(&c->stages[s], 0, l0->imageData + r * l0->widthStep + col, inv.data(), 0xFFFFu, sums);
          benchmark::DoNotOptimize(sums);
        }
  }
}

// The roll table's coarse stages (look-up entries at bin scales other than
// 8192) over the strips of a real photo's scan image at scale 1, every
// window of every strip with its own invStd, as the coarse scan asks
// (stage after stage at the lanes still passing), by look-up kernel; the
// last index evaluates the same windows one at a time.
void BM_StripLutKernel(benchmark::State& state) {
  MInt32 count = 0;
  const FdStripLutKernel* kernels = fpry_StripLutKernels(&count);
  if (state.range(0) > count) {
    state.SkipWithError("kernel not run by this processor");
    return;
  }
  const bool alone = state.range(0) == count;
  state.SetLabel(alone ? "one window" : kernels[state.range(0)].name);
  const Frame& f = frame(0);
  Ours ours(8);
  FDEngine* e = ours.h->engine;
  ours.detect(f);
  LutHidSparseCascade* c = e->sparse[3];
  const ImageHeader* l0 = e->pyramid[0];
  const MInt32 strips = (e->scanW - 19) / FD_STRIP, rows = e->scanH - 19;
  std::vector<ScanWindow> w(size_t(strips) * FD_STRIP * rows);
  for (MInt32 r = 0; r < rows; r++)
    for (MInt32 col = 0; col < strips * FD_STRIP; col++)
      w[size_t(r) * strips * FD_STRIP + col] = {col + FD_INTEGRAL_ROW * r, 0};
  fpry_ComputeSparseInvVar_32shift(e->sparse[0], e->lutFrontal->scaleCount - 1, w.data(), MInt32(w.size()));
  std::vector<MInt32> inv(w.size());
  for (size_t i = 0; i < w.size(); i++) inv[i] = w[i].invStd;
  const MInt32 stored = c->stageCount;
  c->stageCount = 3;
  MInt64 passed = 0;
  MUInt32 sums[FD_STRIP];
  for (auto _ : state) {
    passed = 0;
    if (alone) {
      for (const ScanWindow& win : w) passed += runSparseClassifier_32shift(c, &win, 1, nullptr, 0) == 1;
    } else {
      const FdStripLutPasses passes = kernels[state.range(0)].passes;
      for (MInt32 r = 0; r < rows; r++)
        for (MInt32 k = 0; k < strips; k++) {
          const MUInt8* base = l0->imageData + r * l0->widthStep + k * FD_STRIP;
          const MInt32* stripInv = inv.data() + (size_t(r) * strips + k) * FD_STRIP;
          MUInt32 alive = 0xFFFFu;
          for (MInt32 s = 0; s < 3 && alive; s++) alive = passes(&c->stages[s], 0, base, stripInv, alive, sums);
          passed += std::popcount(alive);
        }
    }
    benchmark::DoNotOptimize(passed);
  }
  c->stageCount = stored;
  state.counters["windows"] = double(w.size());
  state.counters["passed"] = double(passed);
}

BENCHMARK(BM_Priority8VsAlt)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Priority3VsAltAndProfiles)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripKernel)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripLutKernel)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
