// A 12-megapixel burst (five 4000 x 3000 frames, small ratio 8) with eight
// faces, the astronaut's face scaled up three times and changed in some
// frames: the analysis per stage (from the progress timestamps), the pastes
// of all persons, one person switched, and one paste's warp and blend beside
// OpenCV (remap through the mesh as a float map, then the mix under the
// upsampled mask, two threads on both sides). Times in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "../../tests/engine/astronaut_face.h"
#include "engine/BurstCapture.h"
#include "engine/FaceMask.h"
#include "engine/FaceRect.h"
#include "engine/GeneralAlgorithm.h"
#include "engine/ImageBase.h"
#include "engine/RotateBlend_paste.h"

namespace {

// The frames are cut from a base image with 64 spare pixels on each side. The largest shift is 24,
// so the copies stay inside: rows run from 64 - 8 = 56 to 64 + 2999 + 21 = 3084, below kBaseH =
// 3128.
constexpr int kW = 4000, kH = 3000, kPad = 64, kFace = 3 * fixture::kFaceSide;
constexpr int kBaseW = kW + 2 * kPad, kBaseH = kH + 2 * kPad;
constexpr MUInt32 kPool = 62914560;

// Builds the scene that all five frames share. The fixed seed makes the noise the same in every
// run. Each pass averages rows from a into b, then columns from b back into a, so a holds the
// result after each pass.
std::vector<MUInt8> texture() {
  std::vector<int> a(size_t(kBaseW) * kBaseH), b(a.size());
  MUInt32 s = 777;
  for (auto& v : a) {
    s = s * 1664525u + 1013904223u;
    v = int(s >> 24);
  }
  const int r = 8, n = 2 * r + 1;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < kBaseH; ++y) {
      const int* in = &a[size_t(y) * kBaseW];
      int* out = &b[size_t(y) * kBaseW];
      int acc = 0;
      // The 17-pixel sum for x = 0 with clamped indices: pixel 0 counts nine times, pixels 1 to 8
      // once. From there the sum slides by adding the entering pixel and dropping the leaving one,
      // so the cost does not grow with r.
      for (int i = -r; i <= r; ++i) acc += in[std::min(std::max(i, 0), kBaseW - 1)];
      for (int x = 0; x < kBaseW; ++x) {
        out[x] = acc / n;
        acc += in[std::min(x + r + 1, kBaseW - 1)] - in[std::max(x - r, 0)];
      }
    }
    for (int x = 0; x < kBaseW; ++x) {
      int acc = 0;
      for (int i = -r; i <= r; ++i) acc += b[size_t(std::min(std::max(i, 0), kBaseH - 1)) * kBaseW + x];
      for (int y = 0; y < kBaseH; ++y) {
        a[size_t(y) * kBaseW + x] = acc / n;
        acc += b[size_t(std::min(y + r + 1, kBaseH - 1)) * kBaseW + x] -
               b[size_t(std::max(y - r, 0)) * kBaseW + x];
      }
    }
  }
  std::vector<MUInt8> out(a.size());
  // Averaging flattens the noise, so the distance from 128 is multiplied by 12 and clamped: 130
  // becomes 152, while 139 would give 260 and ends at 255.
  for (size_t i = 0; i < a.size(); ++i) out[i] = MUInt8(std::min(std::max(128 + (a[i] - 128) * 12, 0), 255));
  return out;
}

// The face three times larger; `changed` mirrors it and brightens it (a
// different expression, as far as the engine can tell).
void pasteFace(ORTL_OFFSCREEN* f, int px, int py, bool changed) {
  const int n = fixture::kFaceSide;
  for (int y = 0; y < kFace; ++y)
    for (int x = 0; x < kFace; ++x) {
      const int sx = changed ? n - 1 - x / 3 : x / 3;
      const int v = fixture::kFaceY[(y / 3) * n + sx] + (changed ? 20 : 0);
      f->planes[0][size_t(py + y) * f->pitch[0] + px + x] = MUInt8(std::min(v, 255));
    }
  for (int y = 0; y < kFace / 2; ++y)
    for (int x = 0; x < kFace / 2; ++x) {
      const int sx = changed ? n / 2 - 1 - x / 3 : x / 3;
      f->planes[1][size_t(py / 2 + y) * f->pitch[1] + px / 2 + x] = fixture::kFaceU[(y / 3) * n / 2 + sx];
      f->planes[2][size_t(py / 2 + y) * f->pitch[2] + px / 2 + x] = fixture::kFaceV[(y / 3) * n / 2 + sx];
    }
}

using Clock = std::chrono::steady_clock;

// Owns the frames, the pool and the engine. list, record and lists hold raw pointers into the
// vectors, so frames, faces and lists must not grow after the constructor, and a copy would still
// point at the first object's data.
struct Burst {
  std::vector<ORTL_OFFSCREEN*> frames;
  std::vector<std::vector<VELBRO_FACE>> faces;
  std::vector<VELBRO_FACELIST> lists;
  VELBRO_FRAMEFACES record{};
  VELBRO_IMAGELIST list{};
  std::vector<MUInt8> buffer = std::vector<MUInt8>(kPool);
  VELBRO_ENGINE* engine = nullptr;
  std::vector<std::pair<MInt32, Clock::time_point>> steps;
  // Sampled only at callbacks, so a peak between two steps goes unseen. analyse() does not reset
  // it: it covers all runs.
  double peakSampled = 0;

  // Bytes below the pool's untouched top region: what is in use or lies in
  // free blocks between used ones.
  double poolUse() const {
    const auto* h = reinterpret_cast<const MMemPoolHeader*>(engine->hMemContext);
    return double(h->topIndex) * MMEM_UNIT_BYTES;
  }

  Burst() {
    const auto base = texture();
    const int shifts[5][2] = {{0, 0}, {16, -8}, {-24, 12}, {9, 21}, {-13, -5}};
    for (int k = 0; k < 5; ++k) {
      ORTL_OFFSCREEN* f = nullptr;
      VELBROCreateImage_WUN(&f, kW, kH, 0x601, 0);
      for (int y = 0; y < kH; ++y)
        std::memcpy(f->planes[0] + size_t(y) * f->pitch[0],
                    &base[size_t(kPad + y + shifts[k][1]) * kBaseW + kPad + shifts[k][0]], kW);
      std::memset(f->planes[1], 120, size_t(f->pitch[1]) * (kH / 2));
      std::memset(f->planes[2], 136, size_t(f->pitch[2]) * (kH / 2));
      std::vector<VELBRO_FACE> l;
      for (int i = 0; i < 8; ++i) {
        // Two rows of four faces. Subtracting the shift keeps them fixed to the scene: the first
        // is at (300, 600) in frame 0 and at (284, 608) in frame 1. Making py even puts the chroma
        // rows exactly at py / 2.
        const int rx = 300 + (i % 4) * 900, ry = 600 + (i / 4) * 1300;
        const int px = rx - shifts[k][0], py = (ry - shifts[k][1]) & ~1;
        // Frame 0 changes faces 1, 4 and 7, frame 1 faces 0, 3 and 6, frame 2 faces 2 and 5, then
        // the pattern repeats, so every person appears in both states.
        pasteFace(f, px, py, (k + i) % 3 == 1);
        l.push_back(VELBRO_FACE{px + 48, py + 54, px + 192, py + 210, 1, 0, 0, 0});
      }
      faces.push_back(l);
      frames.push_back(f);
    }
    for (auto& l : faces) lists.push_back(VELBRO_FACELIST{l.data(), MInt32(l.size())});
    record = VELBRO_FRAMEFACES{lists.data(), 5, 0, 0};
    list = VELBRO_IMAGELIST{frames.data(), 0, 8, 5};
  }
  ~Burst() {
    VELBRO_UnInit(&engine);
    for (auto* f : frames) VELBROFreeImage_WUN(&f, 0);
  }
  // Returns 0 on success, 4 when VELBRO_Init fails, otherwise the code of VELBRO_ProcessFrames.
  // The old engine is closed first because the new one uses the same buffer, so an engine pointer
  // read before this call must be read again after it.
  VELBRO_ERR analyse() {
    VELBRO_UnInit(&engine);
    steps.clear();
    // Captures nothing, so it converts to a plain function pointer, and the Burst comes back
    // through user. poolUse() dereferences engine, which must be set before a step is reported.
    auto cb = [](MInt32 step, MVoid* user) -> MInt32 {
      auto* self = static_cast<Burst*>(user);
      self->steps.emplace_back(step, Clock::now());
      self->peakSampled = std::max(self->peakSampled, self->poolUse());
      return 0;
    };
    const VELBRO_MEMPARAM p{buffer.data(), MInt32(buffer.size()), cb, this};
    if (VELBRO_Init(&engine, &p)) return 4;
    return VELBRO_ProcessFrames(engine, &list, 0, &record, 10);
  }
  // Milliseconds from the first callback to the first one with at least the given step, so a
  // number that is passed over still gets a time: with 70 and 78 recorded, at(76) uses 78. Returns
  // 0 if no such step was recorded, also when steps is empty.
  double at(MInt32 step) const {
    for (const auto& s : steps)
      if (s.first >= step) return std::chrono::duration<double, std::milli>(s.second - steps[0].second).count();
    return 0;
  }
};

// Carries the mean time from BM_PasteBlend to BM_PasteBlendOpenCV, which must therefore run later.
// It stays 0 when a filter leaves BM_PasteBlend out, and the ratio is then not reported.
double gEngineBlendMs = 0;

Burst& burst() {
  static Burst b;
  return b;
}

void BM_Analysis(benchmark::State& state) {
  Burst& b = burst();
  double stage[5] = {};
  for (auto _ : state) {
    if (b.analyse() != 0) {
      state.SkipWithError("analysis failed");
      return;
    }
    // The steps that bound the stages: registration, for instance, is at(76) - at(16). Time before
    // the first callback, such as closing the old engine, is in the benchmark's total but in no
    // stage.
    const double marks[6] = {0, b.at(16), b.at(76), b.at(78), b.at(98), b.at(100)};
    for (int i = 0; i < 5; ++i) stage[i] += marks[i + 1] - marks[i];
  }
  const char* names[5] = {"setup_rating_ms", "registration_ms", "persons_ms", "regions_ms",
                          "candidates_ms"};
  for (int i = 0; i < 5; ++i) state.counters[names[i]] = stage[i] / double(state.iterations());
  state.counters["persons"] = b.engine->lPersonNum;
  state.counters["pool_peak_at_steps_MB"] = b.peakSampled / 1048576;
  state.counters["pool_after_MB"] = b.poolUse() / 1048576;
  state.counters["pool_MB"] = kPool / 1048576.0;
}
// Wall time is used because part of the work runs on a second thread, which the calling thread's
// CPU time would miss.
BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Every person pasted from a frame other than the reference.
void BM_ResultImagesAllPersons(benchmark::State& state) {
  Burst& b = burst();
  // Reuses the analysis of an earlier benchmark if it found persons. The engine pointer is read
  // only afterwards because analyse() replaces the engine.
  if (!b.engine || b.engine->lPersonNum == 0) b.analyse();
  VELBRO_ENGINE* e = b.engine;
  std::vector<MInt32> ps, fs;
  // 1 + p % 4 never gives 0, the reference: persons 0 to 4 get frames 1, 2, 3, 4, 1.
  for (MInt32 p = 0; p < e->lPersonNum; ++p) ps.push_back(p), fs.push_back(1 + p % 4);
  for (auto _ : state) {
    state.PauseTiming();
    for (MInt32 p = 0; p < e->lPersonNum; ++p) e->pPastedFrame[p] = -1;
    state.ResumeTiming();
    ORTL_OFFSCREEN* out = nullptr;
    if (VELBRO_GetResultImages(e, &b.list, nullptr, ps.data(), fs.data(), MInt32(ps.size()), &out))
      state.SkipWithError("paste failed");
  }
  state.counters["pastes"] = double(ps.size());
  state.counters["pool_after_MB"] = b.poolUse() / 1048576;
}
BENCHMARK(BM_ResultImagesAllPersons)->Unit(benchmark::kMillisecond)->UseRealTime();

// One person switched between two frames, its neighbours repainted.
void BM_ResultImgSwitch(benchmark::State& state) {
  Burst& b = burst();
  if (!b.engine || b.engine->lPersonNum == 0) b.analyse();
  VELBRO_ENGINE* e = b.engine;
  MInt32 f = 1;
  for (auto _ : state) {
    ORTL_OFFSCREEN* out = nullptr;
    // Gives 2, 1, 2 and so on, so each call asks for a different frame than the one before.
    f = f == 1 ? 2 : 1;
    if (VELBRO_GetResultImg(e, &b.list, nullptr, 0, f, &out)) state.SkipWithError("switch failed");
  }
}
BENCHMARK(BM_ResultImgSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The maps of one paste (person 0 from frame 1), ready for the blend.
struct Paste {
  MRECT B{};
  bool ok = false;
  // Pastes person 0 from frame 1, then repeats the preparing steps so that the mask, the luminance
  // data and the rectangle belong to this one paste. ok stays false when the paste fails or the
  // rectangle is empty, so callers check it before blending.
  explicit Paste(Burst& b) {
    if (!b.engine || b.engine->lPersonNum == 0) b.analyse();
    VELBRO_ENGINE* e = b.engine;
    ORTL_OFFSCREEN* out = nullptr;
    const MInt32 p = 0, f = 1;
    for (MInt32 q = 0; q < e->lPersonNum; ++q) e->pPastedFrame[q] = -1;
    if (VELBRO_GetResultImages(e, &b.list, nullptr, &p, &f, 1, &out)) return;
    const MRECT R = e->pRegionRects[f * e->lPersonNum + p];
    VELBRO_GetFaceMaskFromBuffer(e, p);
    VELBRO_BoxBlur(e->hMemContext, nullptr, e->pMask, e->lSmallWidth, e->lSmallHeight, 1, 1);
    VELBRO_LumTransformForRegion(e, R, f);
    VELBRO_ScaleUpRect(e, &B, &e->pMaskRects[p], e->lSmallRatio);
    VELBRO_Intersection(&B, &R);
    // Even left and top edges let the chroma planes start at exactly half the position; 301
    // becomes 300.
    B.left &= ~1, B.top &= ~1;
    ok = B.right > B.left && B.bottom > B.top;
  }
};

void BM_PasteBlend(benchmark::State& state) {
  Burst& b = burst();
  Paste paste(b);
  if (!paste.ok) {
    state.SkipWithError("no paste");
    return;
  }
  VELBRO_ENGINE* e = b.engine;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    // The blend takes a pointer, so it gets a fresh copy each time and paste.B keeps its value.
    MRECT r = paste.B;
    VELBRA_blend(e, e->pLineBuffer, b.frames[1], e->pResultImage, e->pLumDelta, e->pMask,
                 e->pBandWeight, e->lSmallWidth, e->lSmallHeight, &r, e->ppLumTables[1], e->lShift, 1);
    benchmark::ClobberMemory();
  }
  gEngineBlendMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() /
                   double(state.iterations());
  state.counters["width"] = paste.B.right - paste.B.left;
  state.counters["height"] = paste.B.bottom - paste.B.top;
}
BENCHMARK(BM_PasteBlend)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rectangle on the calling thread alone (no worker, no strip
// allocation): the warp and blend's own cost, steady under a loaded host.
void BM_PasteBlendRectOneThread(benchmark::State& state) {
  Burst& b = burst();
  Paste paste(b);
  if (!paste.ok) {
    state.SkipWithError("no paste");
    return;
  }
  VELBRO_ENGINE* e = b.engine;
  for (auto _ : state) {
    VELBRA_blendRect(e, e->pLineBuffer, b.frames[1], e->pResultImage, e->pStripImage, e->pLumDelta,
                     e->pMask, e->pBandWeight, e->lSmallWidth, e->lSmallHeight, paste.B,
                     e->ppLumTables[1], e->lShift, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PasteBlendRectOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rectangle with OpenCV: the mesh expanded to float maps (outside
// the timing), remap of the three planes, the mask upsampled, the mix.
void BM_PasteBlendOpenCV(benchmark::State& state) {
  Burst& b = burst();
  Paste paste(b);
  if (!paste.ok) {
    state.SkipWithError("no paste");
    return;
  }
  cv::setNumThreads(2);
  VELBRO_ENGINE* e = b.engine;
  const VELBRO_BLOCKOFFSET* m = e->ppBlockOffsets[1];
  const MRECT B = paste.B;
  const int w = B.right - B.left, h = B.bottom - B.top;
  cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F), mapXc(h / 2, w / 2, CV_32F), mapYc(h / 2, w / 2, CV_32F);
  auto node = [&](const MInt32* g, int c, int r) {
    c = std::min(std::max(c, 0), m->lGridWidth - 1);
    r = std::min(std::max(r, 0), m->lGridHeight - 1);
    return g[r * m->lGridWidth + c] / 256.0f;
  };
  // Nodes lie 256 pixels apart, node 0 at -128. For x = 192, gx is 1.25, so node 1 weighs 0.75 and
  // node 2 weighs 0.25. int() rounds down only for values of at least 0, which holds for positions
  // inside the image.
  auto offset = [&](const MInt32* g, float x, float y) {
    const float gx = (x + 128) / 256, gy = (y + 128) / 256;
    const int c = int(gx), r = int(gy);
    const float fx = gx - c, fy = gy - r;
    return (1 - fy) * ((1 - fx) * node(g, c, r) + fx * node(g, c + 1, r)) +
           fy * ((1 - fx) * node(g, c, r + 1) + fx * node(g, c + 1, r + 1));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float X = float(B.left + x), Y = float(B.top + y);
      mapX.at<float>(y, x) = X - offset(m->pX, X, Y);
      mapY.at<float>(y, x) = Y - offset(m->pY, X, Y);
      // Chroma reuses the maps at even rows and columns, with halved coordinates. The bounds
      // matter for odd sizes: w = 5 gives 2 chroma columns, and x = 4 is left out.
      if ((x | y) % 2 == 0 && y / 2 < h / 2 && x / 2 < w / 2) {
        mapXc.at<float>(y / 2, x / 2) = mapX.at<float>(y, x) / 2;
        mapYc.at<float>(y / 2, x / 2) = mapY.at<float>(y, x) / 2;
      }
    }
  ORTL_OFFSCREEN* fr = b.frames[1];
  ORTL_OFFSCREEN* res = e->pResultImage;
  // These headers share the planes' memory, so writing to dstY, dstU and dstV changes the engine's
  // result image directly.
  cv::Mat srcY(kH, kW, CV_8U, fr->planes[0], size_t(fr->pitch[0]));
  cv::Mat srcU(kH / 2, kW / 2, CV_8U, fr->planes[1], size_t(fr->pitch[1]));
  cv::Mat srcV(kH / 2, kW / 2, CV_8U, fr->planes[2], size_t(fr->pitch[2]));
  cv::Mat dstY = cv::Mat(kH, kW, CV_8U, res->planes[0], size_t(res->pitch[0]))(cv::Rect(B.left, B.top, w, h));
  cv::Mat dstU = cv::Mat(kH / 2, kW / 2, CV_8U, res->planes[1], size_t(res->pitch[1]))(
      cv::Rect(B.left / 2, B.top / 2, w / 2, h / 2));
  cv::Mat dstV = cv::Mat(kH / 2, kW / 2, CV_8U, res->planes[2], size_t(res->pitch[2]))(
      cv::Rect(B.left / 2, B.top / 2, w / 2, h / 2));
  cv::Mat smallMask(e->lSmallHeight, e->lSmallWidth, CV_8U, e->pMask);
  cv::Mat lut(1, 256, CV_8U, e->ppLumTables[1]);
  const int r8 = e->lSmallRatio;
  const cv::Rect sm(B.left / r8, B.top / r8, std::max(1, w / r8), std::max(1, h / r8));
  cv::Mat wY, wU, wV, alpha, alphaC;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    cv::remap(srcY, wY, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(srcU, wU, mapXc, mapYc, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    cv::remap(srcV, wV, mapXc, mapYc, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    cv::LUT(wY, lut, wY);
    cv::resize(smallMask(sm), alpha, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    cv::resize(alpha, alphaC, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_NEAREST);
    cv::Mat a32, d32, s32;
    alpha.convertTo(a32, CV_32F, 1.0 / 255);
    // Weight 1 takes the frame and 0 keeps the result: a = 0.25, d = 100 and s = 140 give 110. The
    // last convertTo writes into the result image only because dst already has the matching size
    // and type; otherwise it would allocate new memory.
    auto mix = [](cv::Mat& dst, const cv::Mat& src, const cv::Mat& a) {
      cv::Mat d, s, out;
      dst.convertTo(d, CV_32F);
      src.convertTo(s, CV_32F);
      out = d + a.mul(s - d);
      out.convertTo(dst, CV_8U);
    };
    mix(dstY, wY, a32);
    cv::Mat ac32;
    alphaC.convertTo(ac32, CV_32F, 1.0 / 255);
    mix(dstU, wU, ac32);
    mix(dstV, wV, ac32);
    benchmark::ClobberMemory();
  }
  const double cvMs =
      std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / double(state.iterations());
  if (gEngineBlendMs > 0) state.counters["engine_over_opencv"] = gEngineBlendMs / cvMs;
}
BENCHMARK(BM_PasteBlendOpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
