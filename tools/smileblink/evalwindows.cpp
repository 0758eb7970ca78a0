// Runs the library's integer cascade evaluator over a file of grey windows,
// for the agreement and calibration scripts.
//   zk_smileblink_evalwindows TABLE.bin WINDOWS.bin smile|eye
// WINDOWS.bin: int32 count, width, height, then count * width * height bytes.
// Prints one line per window: the evaluator's result (-1 accepted, s + 1
// rejected by stage s, 0 flat), then every stage's sum at that window.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "smileblink/haarlike.h"

namespace {

std::vector<unsigned char> readAll(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s TABLE.bin WINDOWS.bin smile|eye\n", argv[0]);
    return 2;
  }
  const std::vector<unsigned char> raw = readAll(argv[1]);
  std::vector<MInt32> table((raw.size() + 3) / 4);
  if (!raw.empty()) std::memcpy(table.data(), raw.data(), raw.size());
  if (DUSKA_ryCheckHaarTable(table.data(), raw.size()) == 0) {
    std::fprintf(stderr, "%s: not a usable table\n", argv[1]);
    return 1;
  }
  const bool eye = std::strcmp(argv[3], "eye") == 0;
  const std::vector<unsigned char> win = readAll(argv[2]);
  MInt32 hdr[3] = {};
  if (win.size() < 12) return 1;
  std::memcpy(hdr, win.data(), 12);
  const MInt32 count = hdr[0], w = hdr[1], h = hdr[2];
  if (count < 0 || w < 1 || h < 1 || w > 63 || h > 60 ||
      win.size() < 12 + size_t(count) * size_t(w) * size_t(h)) {
    std::fprintf(stderr, "%s: bad window file\n", argv[2]);
    return 1;
  }
  const MMemContext ctx = 0;
  DUSKA_HAARCASCADE* c = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(table.data(), 1, ctx);
  DUSKA_qryImage* sum = DUSKA_qryCreateImage(64, h + 3, DUSKA_DEPTH_16S, 1, ctx);
  DUSKA_qryImage* sq = DUSKA_qryCreateImage(w + 1, h + 1, DUSKA_DEPTH_32S, 1, ctx);
  if (!c || !sum || !sq) return 1;
  DUSKA_ryBindHaarCascade(c, sum, sq);
  if (c->width > w || c->height > h) {
    std::fprintf(stderr, "windows smaller than the cascade\n");
    return 1;
  }
  for (MInt32 i = 0; i < count; i++) {
    const MUInt8* px = win.data() + 12 + size_t(i) * size_t(w) * size_t(h);
    auto* s16 = reinterpret_cast<MUInt16*>(sum->imageData);
    auto* s32 = reinterpret_cast<MInt32*>(sq->imageData);
    if (eye)
      DUSKA_IntegralImage_8u16u_32s_C1R_Compress(px, w, s16, sum->widthStep, s32, sq->widthStep, w, h);
    else
      DUSKA_IntegralImage_8u16u_32s_C1R(px, w, s16, sum->widthStep, s32, sq->widthStep, w, h);
    MInt64 margin = 0;
    MInt32 nrm = 0;
    const MInt32 r = eye ? DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(c, 0, 0, &margin, 0, &nrm)
                         : DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c, 0, 0, &margin, 0, &nrm);
    std::printf("%d", r);
    const MInt32 n = DUSKA_ryWindowNormaliser(c, 0, 0, eye ? 1 : 0);
    for (MInt32 s = 0; s < c->count; s++)
      std::printf(" %d", n ? DUSKA_ryStageSum(c, s, 0, 0, n, eye ? 1 : 0) : 0);
    std::printf("\n");
  }
  DUSKA_qryFree(&c, ctx);
  DUSKA_qryReleaseImage(&sum, ctx);
  DUSKA_qryReleaseImage(&sq, ctx);
  return 0;
}
