// Five detectors on five threads, each over a pool of its own, as the front
// end runs them: every thread's faces equal those of a serial run. The I420
// frames of the example photos come from make_photo_fixtures.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "facedetect/facedetect.h"

namespace {

struct Faces {
  // Starts at -1 so that a call whose engine never initialises cannot pass for a result of 0.
  NUV_ERR res = -1;
  std::vector<MInt32> words;  // left, top, right, bottom, code per face
  // Compares the words in order, so the same faces listed in another order count as different.
  bool operator==(const Faces&) const = default;
};

// Pool, context, engine and image copy are local to the call, so concurrent calls share only the
// const input.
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
  // The planes lie back to back: for 640 x 480, U starts at byte 307200 and V at 307200 + 320 *
  // 240 = 384000.
  im.planes[2] = im.planes[1] + (w / 2) * (h / 2);
  im.pitch[0] = w;
  im.pitch[1] = im.pitch[2] = w / 2;
  // Room for ten faces; the loop below reads r.count entries from both arrays, so the count must
  // stay within ten.
  MRECT rects[10];
  MInt32 codes[10];
  NUV_FACERES r{rects, 0, codes};
  f.res = NUV_StillImageFaceDetection(ctx, engine, &im, &r, nullptr, nullptr);
  for (MInt32 i = 0; i < r.count; i++)
    f.words.insert(f.words.end(), {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, codes[i]});
  // The engine goes before its context, and the pool under both is freed last, on return.
  NUV_UninitialFaceEngine(ctx, engine);
  MMemMgrDestroy(ctx);
  return f;
}

TEST(FdThreads, FiveDetectorsEqualASerialRun) {
  const char* bin = std::getenv("ZK_BINARY_DIR");
  const std::string dir = std::string(bin ? bin : ".") + "/facedetect-photos/";
  const char* names[5] = {"astronaut", "messi5", "basketball1", "basketball2", "fruits"};
  struct Frame {
    std::vector<MUInt8> yuv;
    MInt32 w = 0, h = 0;
  };
  std::vector<Frame> frames;
  for (const char* n : names) {
    std::ifstream in(dir + n + ".i420", std::ios::binary);
    ASSERT_TRUE(in) << dir << n;
    MUInt32 wh[2];
    in.read(reinterpret_cast<char*>(wh), sizeof wh);
    Frame f;
    f.w = MInt32(wh[0]);
    f.h = MInt32(wh[1]);
    f.yuv.resize(size_t(f.w) * f.h * 3 / 2);
    in.read(reinterpret_cast<char*>(f.yuv.data()), std::streamsize(f.yuv.size()));
    // A file shorter than its header's size fails here instead of leaving zeros in the frame.
    ASSERT_TRUE(in) << n;
    frames.push_back(std::move(f));
  }
  // Sized up front so that each thread writes its own element without a lock or a reallocation.
  std::vector<Faces> serial, parallel(frames.size());
  for (const Frame& f : frames) serial.push_back(detectI420(f.yuv, f.w, f.h));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < frames.size(); i++)
    threads.emplace_back([&, i] { parallel[i] = detectI420(frames[i].yuv, frames[i].w, frames[i].h); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < frames.size(); i++) {
    // Without this check, two runs failing alike would compare equal.
    EXPECT_EQ(serial[i].res, 0);
    EXPECT_EQ(parallel[i], serial[i]) << names[i];
  }
}

}  // namespace
