// The sample burst enlarged to 12 megapixels (4608 x 2592, its own 16:9, so
// that the detector's working image holds the same scene; frame 0 keeps its
// EXIF block) through the controller, stage by stage: decode and detect on
// the five frame threads, the engine, the face crops (the group object is
// ready after them), one paste, the save. Beside it the five loads alone on
// five threads, this library's MdBitmapLoad against libjpeg-turbo's
// tjDecompressToYUV2 on the same files; the ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include "imageio/imageio.h"
#include "jni/jni_sorvid.h"

namespace {

constexpr int kW = 4608, kH = 2592;

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string work() { return std::string(ZK_SAMPLE_DIR) + "/12mp"; }
std::string framePath(int k) { return work() + "/frame" + std::to_string(k) + ".jpg"; }

// Waits for the command to finish, and counts only exit status 0 as success.
bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// The 1280 x 720 sample frames scaled by 3.6; frame 0 keeps its EXIF block
// and thumbnail. Made once into the build tree.
bool makeFrames() {
  // Frames are made in rising order and get their final name last, so the presence of the fifth
  // stands for the whole set.
  if (std::ifstream(framePath(4)).good()) return true;
  if (!sh("mkdir -p '" + work() + "'")) return false;
  const std::string src = std::string(ZK_SAMPLE_DIR) + "/frame";
  for (int k = 0; k < kFrames; ++k) {
    const std::string in = src + std::to_string(k) + ".jpg", out = framePath(k);
    // The exclamation mark forces the exact size. The 2x2 luma sampling gives 4:2:0, so both
    // decoders can write I420 without resampling chroma. The output has a temporary name until it
    // is complete.
    if (!sh("convert-im6.q16 '" + in + "' -resize " + std::to_string(kW) + "x" + std::to_string(kH) +
            "! -depth 8 ppm:- | cjpeg -quality 92 -sample 2x2,1x1,1x1 -outfile '" + out + ".part'"))
      return false;
    // The PPM step carries no metadata, so the EXIF block is copied back from the sample. The
    // thumbnail is extracted to a file first and then embedded.
    if (k == 0 &&
        !sh("exiftool -q -b -ThumbnailImage '" + in + "' > '" + work() + "/thumb.jpg' && "
            "exiftool -q -overwrite_original -TagsFromFile '" + in + "' -exif:all '-ThumbnailImage<=" +
            work() + "/thumb.jpg' '" + out + ".part'"))
      return false;
    // A rename within one directory, so an interrupted run leaves only a .part file and the next
    // run makes the frame again.
    if (!sh("mv '" + out + ".part' '" + out + "'")) return false;
  }
  return true;
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<MUInt8> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<MUInt8>(std::istreambuf_iterator<char>(in), {});
}

// Seconds per iteration under the keys group, ours and turbo. A benchmark that did not run leaves
// no entry, and main checks for that.
std::map<std::string, double> gSeconds;

// Turns a total into seconds per iteration: 900 ms over 3 iterations is stored as 0.3. Nothing is
// stored when no iteration ran, which also avoids a division by zero.
void keep(const std::string& name, benchmark::State& state, double totalMs) {
  if (state.iterations() > 0) gSeconds[name] = totalMs / 1000.0 / double(state.iterations());
}

// One composition per iteration; counters are the stages' wall milliseconds.
void BM_Composition(benchmark::State& state) {
  if (!makeFrames()) {
    state.SkipWithError("the 12-megapixel frames could not be made");
    return;
  }
  const std::string result = work() + "/result.jpg";
  double stage[6] = {}, group = 0;
  MInt32 persons = 0, faces = 0;
  for (auto _ : state) {
    // Each iteration gets a new controller, so no result carries over. Its creation and init come
    // before the first clock reading and are not counted.
    auto c = std::make_unique<CSorvid>();
    if (c->init(kW, kH, 0, 0, 0, true) != 0) {
      state.SkipWithError("init failed");
      return;
    }
    const Clock::time_point t0 = Clock::now();
    // The clock is already running when the paths are handed over, so whatever setImgPath starts
    // is counted in the first stage together with checkFace.
    for (int k = 0; k < kFrames; ++k) {
      const std::string p = framePath(k);
      c->setImgPath(k, p.c_str(), static_cast<int>(p.size()));
    }
    const bool any = c->checkFace() == 1;
    const Clock::time_point t1 = Clock::now();
    c->releaseFirstJpeg();
    c->process();
    const Clock::time_point t2 = Clock::now();
    const _tag_VELBRO_REPLACEMULTIFACEINFO* info = c->getReplaceInfo();
    // The paste uses the first candidate whose image index is not 0. If there is none,
    // getResultImage is not called and the paste stage stays near zero.
    int pastePerson = -1, pasteCandidate = 0;
    for (int p = 0; any && p < info->lPersonNum; ++p) {
      // cropPerson fills this array with objects the caller has to free. The array is cleared for
      // each person, and the freeing below is part of the crop stage's time.
      CropResult* crops[kCandidates]{};
      const MInt32 n = c->cropPerson(p, crops);
      for (MInt32 j = 0; j < n; ++j) {
        if (pastePerson < 0 && info->pReplaceFaceInfo[p].pReplaceFaceImageIndex[j] != 0)
          pastePerson = p, pasteCandidate = j;
        freeCropResult(crops[j]);
      }
    }
    const Clock::time_point t3 = Clock::now();
    if (pastePerson >= 0) c->getResultImage(pastePerson, pasteCandidate, nullptr);
    const Clock::time_point t4 = Clock::now();
    c->saveResultImage(result.c_str());
    const Clock::time_point t5 = Clock::now();
    // The counts are copied out before uninit, while the controller's data is still there to read.
    persons = info->lPersonNum;
    faces = 0;
    for (int k = 0; k < kFrames; ++k) faces += c->faceList(k).lFaceNum;
    c->uninit(true);
    stage[0] += ms(t0, t1);
    stage[1] += ms(t1, t2);
    stage[2] += ms(t2, t3);
    stage[3] += ms(t3, t4);
    stage[4] += ms(t4, t5);
    // Covers the first three stages, from handing over the paths to the last crop, without the
    // paste and the save.
    group += ms(t0, t3);
    // With UseManualTime the library takes this value instead of its own clock, so init and uninit
    // stay out of the result.
    state.SetIterationTime(ms(t0, t5) / 1000.0);
  }
  const double n = double(state.iterations());
  state.counters["decode_detect_ms"] = stage[0] / n;
  state.counters["engine_ms"] = stage[1] / n;
  state.counters["crops_ms"] = stage[2] / n;
  state.counters["paste_ms"] = stage[3] / n;
  state.counters["save_ms"] = stage[4] / n;
  state.counters["group_object_ms"] = group / n;
  // Faces and persons are the last iteration's counts, while the times above are averages over all
  // iterations.
  state.counters["faces"] = faces;
  state.counters["persons"] = persons;
  gSeconds["group"] = group / 1000.0 / n;
}
BENCHMARK(BM_Composition)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The five JPEG files held in memory, so the load benchmarks measure decoding without disk access.
// If the frames can't be made the list stays empty and ok() is false.
struct Files {
  std::vector<std::vector<MUInt8>> bytes;
  Files() {
    if (!makeFrames()) return;
    for (int k = 0; k < kFrames; ++k) bytes.push_back(readFile(framePath(k)));
  }
  bool ok() const { return bytes.size() == size_t(kFrames) && !bytes[0].empty(); }
};

// First called from the check in fiveThreads, before any thread starts, so the threads only read
// the finished object.
const Files& files() {
  static const Files f;
  return f;
}

// Five I420 frame blocks laid out as the controller lays out its own.
struct Blocks {
  // The bitmaps point into these buffers, so a buffer must not be resized once the constructor has
  // set the planes.
  std::vector<std::vector<MUInt8>> block;
  std::vector<MBITMAP> bm;
  Blocks() : block(kFrames, std::vector<MUInt8>(size_t(kW) * kH * 3 / 2)), bm(kFrames) {
    for (int k = 0; k < kFrames; ++k) {
      MBITMAP& b = bm[k];
      b.pixelFormat = 0x50000811;
      b.width = kW;
      b.height = kH;
      b.pitch[0] = kW;
      b.pitch[1] = b.pitch[2] = kW / 2;
      // U starts at byte 11,943,936 and V at 14,929,920, and the block ends at 17,915,904.
      b.plane[0] = block[k].data();
      b.plane[1] = b.plane[0] + size_t(kW) * kH;
      b.plane[2] = b.plane[1] + size_t(kW) * kH / 4;
    }
  }
};

// Runs load(k, b) for each frame on a thread of its own and times from the first start to the last
// join. Starting the threads is included, equally for both libraries. There is no lock, so a load
// may write only to frame k.
template <typename Load>
void fiveThreads(benchmark::State& state, const std::string& name, Load load) {
  if (!files().ok()) {
    state.SkipWithError("the 12-megapixel frames could not be made");
    return;
  }
  Blocks b;
  double total = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    std::vector<std::thread> threads;
    // k is captured by value because the loop changes it while the threads run. The references
    // stay valid, since all threads are joined before the iteration ends.
    for (int k = 0; k < kFrames; ++k) threads.emplace_back([&, k] { load(k, b); });
    for (std::thread& t : threads) t.join();
    const double t = ms(t0, Clock::now());
    total += t;
    state.SetIterationTime(t / 1000.0);
    benchmark::DoNotOptimize(b.block[0].data());
  }
  keep(name, state, total);
}

// The codec handle comes from the controller class, so the loads use the same setup as the
// composition. All five threads share it, and it is destroyed only after fiveThreads has joined
// them.
void BM_FiveLoads_Library(benchmark::State& state) {
  CSorvid maker;
  ZEKO_HANDLE z = maker.createZEKO();
  fiveThreads(state, "ours", [z](int k, Blocks& b) {
    const std::vector<MUInt8>& f = files().bytes[k];
    MStream s = MStreamOpenFromMemoryBlock(const_cast<MUInt8*>(f.data()), MUInt32(f.size()));
    // A load thread has no way to report an error to the benchmark, so a failure stops the program
    // instead of counting as a fast load.
    if (MdBitmapLoad(z, s, 2, &b.bm[k]) != 0) std::abort();
    MStreamClose(s);
  });
  maker.destroyZEKO(z);
}
BENCHMARK(BM_FiveLoads_Library)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FiveLoads_Turbo(benchmark::State& state) {
  fiveThreads(state, "turbo", [](int k, Blocks& b) {
    // A turbojpeg handle must not be used by two threads at once, so each load makes its own, and
    // its setup is part of the time.
    tjhandle tj = tjInitDecompress();
    const std::vector<MUInt8>& f = files().bytes[k];
    if (tjDecompressToYUV2(tj, f.data(), static_cast<unsigned long>(f.size()), b.block[k].data(), kW, 1, kH, 0) != 0)
      std::abort();
    tjDestroy(tj);
  });
}
BENCHMARK(BM_FiveLoads_Turbo)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

// Counts the processors this process is allowed to run on, which can be fewer than the machine
// has. It returns 0 if the query fails.
int cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Testing for the keys keeps a filtered or skipped benchmark from printing a line with a zero
  // time or a meaningless ratio.
  if (gSeconds.count("group"))
    std::printf("group object: %.0f ms wall (target 1000 ms on 8 cores; run on %d)\n",
                gSeconds["group"] * 1000.0, cpus());
  if (gSeconds.count("ours") && gSeconds.count("turbo"))
    std::printf("five loads on five threads: library %.1f ms, libjpeg-turbo %.1f ms, ratio %.2f (goal at most 1.2)\n",
                gSeconds["ours"] * 1000.0, gSeconds["turbo"] * 1000.0, gSeconds["ours"] / gSeconds["turbo"]);
  return 0;
}
