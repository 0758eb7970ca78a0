// Runs the composition of one hand-held burst (bench/jni/handheld_bursts.py)
// through the controller and leaves what handheld.py measures:
//   handheld_run BURSTDIR OUTDIR WIDTH HEIGHT
// OUTDIR/frameK.y      the five decoded frames' luma (WIDTH x HEIGHT bytes)
// OUTDIR/paste-P-K.y   the result's luma after pasting person P from frame K
//                      alone (every candidate of every person, one at a
//                      time, each followed by the person's reference choice)
// OUTDIR/result.jpg    a second, timed composition with every person's best
//                      candidate, decode to saved file, as the JVM driver
//                      makes it
// OUTDIR/run.json      the persons and their candidates, each paste's result
//                      size and the pixels still differing from the
//                      reference after its undo, and the timed run's stages
// Exit status 0, or 1 with a message when the controller fails.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "jni/jni_sorvid.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

bool writeLuma(const std::string& path, const MUInt8* plane, MInt32 pitch, int w, int h) {
  std::ofstream out(path, std::ios::binary);
  for (int y = 0; y < h && out; ++y) out.write(reinterpret_cast<const char*>(plane + size_t(y) * pitch), w);
  return bool(out);
}

std::string rect(const VELBRO_FACE& f) {
  return "[" + std::to_string(f.left) + ", " + std::to_string(f.top) + ", " + std::to_string(f.right) +
         ", " + std::to_string(f.bottom) + "]";
}

struct Controller {
  std::unique_ptr<CSorvid> c = std::make_unique<CSorvid>();
  ~Controller() { c->uninit(true); }
};

bool start(CSorvid& c, const std::string& burst, int w, int h) {
  if (c.init(w, h, 0, 0, 0, true) != 0) return false;
  for (int k = 0; k < kFrames; ++k) {
    const std::string p = burst + "/frame" + std::to_string(k) + ".jpg";
    if (c.setImgPath(k, p.c_str(), int(p.size())) != 0) return false;
  }
  return true;
}

int fail(const char* what) {
  std::fprintf(stderr, "handheld_run: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: handheld_run BURSTDIR OUTDIR WIDTH HEIGHT\n");
    return 2;
  }
  const std::string burst = argv[1], out = argv[2];
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  std::string json = "{\n";

  {
    Controller ctl;
    CSorvid& c = *ctl.c;
    if (!start(c, burst, w, h)) return fail("set-up failed");
    const bool any = c.checkFace() == 1;
    for (int k = 0; k < kFrames; ++k) {
      const MBITMAP& b = c.bitmap(k);
      if (!b.plane[0] || b.width != w || b.height != h) return fail("a frame did not decode");
      if (!writeLuma(out + "/frame" + std::to_string(k) + ".y", b.plane[0], b.pitch[0], w, h))
        return fail("cannot write a frame's luma");
    }
    c.releaseFirstJpeg();
    const MInt32 processed = any ? c.process() : -1;
    const _tag_VELBRO_REPLACEMULTIFACEINFO* info = c.getReplaceInfo();
    json += " \"process\": " + std::to_string(processed) + ",\n \"persons\": [";
    std::string pastes;
    for (int p = 0; any && p < info->lPersonNum; ++p) {
      const VELBRO_REPLACEFACEINFO& r = info->pReplaceFaceInfo[p];
      json += std::string(p ? "," : "") + "\n  {\"ref\": " + rect(r.refFace) + ", \"best\": " +
              std::to_string(r.lBestFaceIndex) + ", \"candidates\": [";
      int refCandidate = -1;
      for (int j = 0; j < r.lReplaceFaceNum; ++j) {
        json += std::string(j ? ", " : "") + "{\"frame\": " + std::to_string(r.pReplaceFaceImageIndex[j]) +
                ", \"face\": " + rect(r.pReplaceFaceInfo[j]) + "}";
        if (r.pReplaceFaceImageIndex[j] == 0) refCandidate = j;
      }
      json += "]}";
      for (int j = 0; j < r.lReplaceFaceNum; ++j) {
        const int k = r.pReplaceFaceImageIndex[j];
        if (k == 0) continue;
        c.getResultImage(p, j, nullptr);
        const ORTL_OFFSCREEN* res = c.resultImage();
        if (!res) return fail("no result image after a paste");
        const int rw = res->width, rh = res->height;
        if (!writeLuma(out + "/paste-" + std::to_string(p) + "-" + std::to_string(k) + ".y", res->planes[0],
                       res->pitch[0], std::min(rw, w), std::min(rh, h)))
          return fail("cannot write a result's luma");
        // Undo: the person's reference face again; what still differs from
        // the reference is what the undo left behind.
        long residue = -1;
        if (refCandidate >= 0) {
          c.getResultImage(p, refCandidate, nullptr);
          const MBITMAP& ref = c.bitmap(0);
          residue = 0;
          for (int y = 0; y < std::min(rh, h); ++y)
            for (int x = 0; x < std::min(rw, w); ++x)
              residue += res->planes[0][size_t(y) * res->pitch[0] + x] != ref.plane[0][size_t(y) * ref.pitch[0] + x];
        }
        pastes += std::string(pastes.empty() ? "" : ",") + "\n  {\"person\": " + std::to_string(p) +
                  ", \"frame\": " + std::to_string(k) + ", \"width\": " + std::to_string(rw) +
                  ", \"height\": " + std::to_string(rh) + ", \"residue\": " + std::to_string(residue) + "}";
      }
    }
    json += "\n ],\n \"pastes\": [" + pastes + "\n ],\n";
  }

  // The timed composition: decode to saved result, each person's best.
  {
    Controller ctl;
    CSorvid& c = *ctl.c;
    const Clock::time_point t0 = Clock::now();
    if (!start(c, burst, w, h)) return fail("set-up failed");
    const bool any = c.checkFace() == 1;
    const Clock::time_point t1 = Clock::now();
    c.releaseFirstJpeg();
    if (any) c.process();
    const Clock::time_point t2 = Clock::now();
    const _tag_VELBRO_REPLACEMULTIFACEINFO* info = c.getReplaceInfo();
    std::vector<MInt32> persons, chosen;
    for (int p = 0; any && p < info->lPersonNum; ++p) {
      CropResult* crops[kCandidates]{};
      const MInt32 n = c.cropPerson(p, crops);
      for (MInt32 j = 0; j < n; ++j) freeCropResult(crops[j]);
      if (info->pReplaceFaceInfo[p].lReplaceFaceNum > 0) {
        persons.push_back(p);
        chosen.push_back(info->pReplaceFaceInfo[p].lBestFaceIndex);
      }
    }
    const Clock::time_point t3 = Clock::now();
    if (!persons.empty()) c.getResultImages(persons.data(), chosen.data(), int(persons.size()));
    const Clock::time_point t4 = Clock::now();
    const std::string result = out + "/result.jpg";
    const MInt32 saved = c.saveResultImage(result.c_str());
    const Clock::time_point t5 = Clock::now();
    char line[512];
    std::snprintf(line, sizeof line,
                  " \"timed\": {\"decode_detect_ms\": %.1f, \"engine_ms\": %.1f, \"crops_ms\": %.1f, "
                  "\"paste_ms\": %.1f, \"save_ms\": %.1f, \"total_ms\": %.1f, \"saved\": %d}\n}\n",
                  ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4, t5), ms(t0, t5), saved);
    json += line;
  }
  std::ofstream(out + "/run.json") << json;
  return 0;
}
