// Five detectors on five threads, each over a pool of its own, as the front
// end runs them: every thread's faces equal those of a serial run.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "facedetect/facedetect.h"

namespace {

struct Faces {
  NUV_ERR res = -1;
  std::vector<MInt32> words;  // left, top, right, bottom, code per face
  bool operator==(const Faces&) const = default;
};

Faces detectI420(const std::vector<MUInt8>& yuv, MInt32 w, MInt32 h) {
  std::vector<MUInt8> pool(10u << 20);
  const MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  NUV_ENGINE engine = nullptr;
  Faces f;
  if (NUV_InitialFaceEngine(ctx, &engine, 8, 30, 10) != 0) return f;
  std::vector<MUInt8> copy = yuv;
  ORTL_OFFSCREEN im{};
  im.format = 0x601;
  im.width = w;
  im.height = h;
  im.planes[0] = copy.data();
  im.planes[1] = copy.data() + w * h;
  im.planes[2] = im.planes[1] + (w / 2) * (h / 2);
  im.pitch[0] = w;
  im.pitch[1] = im.pitch[2] = w / 2;
  MRECT rects[10];
  MInt32 codes[10];
  NUV_FACERES r{rects, 0, codes};
  f.res = NUV_StillImageFaceDetection(ctx, engine, &im, &r, nullptr, nullptr);
  for (MInt32 i = 0; i < r.count; i++)
    f.words.insert(f.words.end(), {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, codes[i]});
  NUV_UninitialFaceEngine(ctx, engine);
  MMemMgrDestroy(ctx);
  return f;
}

TEST(FdThreads, FiveDetectorsEqualASerialRun) {
  const char* paths[5] = {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                          "/usr/share/doc/opencv-doc/examples/data/messi5.jpg",
                          "/usr/share/doc/opencv-doc/examples/data/basketball1.png",
                          "/usr/share/doc/opencv-doc/examples/data/basketball2.png",
                          "/usr/share/doc/opencv-doc/examples/data/fruits.jpg"};
  struct Frame {
    std::vector<MUInt8> yuv;
    MInt32 w, h;
  };
  std::vector<Frame> frames;
  for (const char* p : paths) {
    cv::Mat bgr = cv::imread(p, cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty()) << p;
    bgr = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1)).clone();
    cv::Mat yuv;
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
    frames.push_back({std::vector<MUInt8>(yuv.data, yuv.data + yuv.total()), bgr.cols, bgr.rows});
  }
  std::vector<Faces> serial, parallel(frames.size());
  for (const Frame& f : frames) serial.push_back(detectI420(f.yuv, f.w, f.h));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < frames.size(); i++)
    threads.emplace_back([&, i] { parallel[i] = detectI420(frames[i].yuv, frames[i].w, frames[i].h); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_EQ(serial[i].res, 0);
    EXPECT_EQ(parallel[i], serial[i]) << paths[i];
  }
}

}  // namespace
