// Runs the library's integer cascade evaluator over a file of grey windows,
// for the agreement and calibration scripts.
//   zk_smileblink_evalwindows TABLE.bin WINDOWS.bin smile|eye|exact
// WINDOWS.bin: int32 count, width, height, then count * width * height bytes.
// Prints one line per window: the evaluator's result (-1 accepted, s + 1
// rejected by stage s, 0 flat), then every stage's sum at that window.
// smile: the plain 16-bit integral; eye: the halved one; exact: the table's
// bins, responses and stage thresholds as the smile evaluator applies them,
// over exact 64-bit rectangle sums and variance (what the conversion alone
// gives, free of the 16-bit integral's wrap).
#include <cstdint>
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

// Rectangle feature of the given kind over an exact integral (the kinds'
// arithmetic of the library's evaluator, without the 16-bit reduction).
struct Exact {
  std::vector<MInt64> ii;
  MInt32 stride = 0;
  MInt64 r(MInt32 a, MInt32 b, MInt32 w, MInt32 h) const {
    const MInt64* p = ii.data() + a + ptrdiff_t(stride) * b;
    const ptrdiff_t dy = ptrdiff_t(stride) * h;
    return p[0] - p[w] - p[dy] + p[dy + w];
  }
  MInt64 feature(MInt32 kind, MUInt32 packed) const {
    const MInt32 x0 = packed & 31, x1 = (packed >> 5) & 31, y0 = (packed >> 10) & 31;
    const MInt32 y1 = (packed >> 15) & 31, fw = (packed >> 20) & 31, fh = (packed >> 25) & 31;
    switch (kind) {
      case 0: return 2 * r(x0, y0, fw, fh) - r(x0, y0, 2 * fw, fh);
      case 1: return 2 * r(x0, y0, fw, fh) - r(x0, y0, fw, 2 * fh);
      case 2: return 3 * r(x0 + fw, y0, fw, fh) - r(x0, y0, 3 * fw, fh);
      case 3: return 3 * r(x0, y0 + fh, fw, fh) - r(x0, y0, fw, 3 * fh);
      case 4: return 2 * r(x0, y0, fw, fh) + 2 * r(x0 + fw, y0 + fh, fw, fh) - r(x0, y0, 2 * fw, 2 * fh);
      case 5: return r(x1, y1, fw, fh) - r(x0, y0, fw, fh);
      case 6: return r(x1, y1, fh, fw) - r(x0, y0, fw, fh);
      case 7: return 3 * r(x1, y1, fw, fh) - r(x0, y0, 3 * fw, fh);
      case 8: return 3 * r(x1, y1, fw, fh) - r(x0, y0, fw, 3 * fh);
      case 9: return 4 * r(x1, y1, fw, fh) - r(x0, y0, 4 * fw, fh);
      case 10: return 4 * r(x1, y1, fw, fh) - r(x0, y0, fw, 4 * fh);
      case 11: return 2 * r(x1, y1, fw, fh) - r(x0, y0, 2 * fw, fh);
      default: return 2 * r(x1, y1, fw, fh) - r(x0, y0, fw, 2 * fh);
    }
  }
};

// Evaluates every stage over exact sums; prints the result and stage sums.
// Where the window's whole pixel sum stays below 2^16, the plain 16-bit
// integral is exact too, so the features must equal the library's own.
bool runExact(DUSKA_HAARCASCADE* c, const MUInt8* px, MInt32 w, MInt32 h) {
  Exact e;
  e.stride = w + 1;
  e.ii.assign(size_t(w + 1) * size_t(h + 1), 0);
  std::vector<MInt64> sq(e.ii.size(), 0);
  for (MInt32 y = 0; y < h; y++)
    for (MInt32 x = 0; x < w; x++) {
      const MInt64 v = px[x + w * y];
      const size_t o = size_t(x + 1) + size_t(e.stride) * size_t(y + 1);
      e.ii[o] = v + e.ii[o - 1] + e.ii[o - e.stride] - e.ii[o - e.stride - 1];
      sq[o] = v * v + sq[o - 1] + sq[o - e.stride] - sq[o - e.stride - 1];
    }
  const bool exact16 = e.ii.back() < 65536;
  const MInt32 W = c->width, H = c->height;
  auto rs = [&](const std::vector<MInt64>& m) {
    return m[1 + e.stride] - m[W - 1 + e.stride] - m[1 + size_t(e.stride) * (H - 1)] +
           m[W - 1 + size_t(e.stride) * (H - 1)];
  };
  const MInt64 S = rs(e.ii), Q = rs(sq);
  const MInt64 V = Q * c->area - S * S;
  const MUInt32 root = V > 0 ? DUSKA_rySqrt64(MUInt32(MUInt64(V)), MUInt32(MUInt64(V) >> 32)) : 0;
  if (root < 1) {
    std::printf("0");
    for (MInt32 s = 0; s < c->count; s++) std::printf(" 0");
    std::printf("\n");
    return true;
  }
  const MInt32 nrm = MInt32((MInt64(1) << 27) / MInt64(root));
  MInt32 result = -1;
  std::vector<MInt32> sums(size_t(c->count), 0);
  for (MInt32 s = 0; s < c->count; s++) {
    const DUSKA_HAARSTAGE& st = c->stages[s];
    MUInt32 sum = 0;
    MInt32 i = 0;
    for (MInt32 kind = 0; kind < DUSKA_KIND_COUNT; kind++)
      for (MInt32 j = 0; j < st.kindCounts[kind] && i < st.count; j++, i++) {
        const MInt64 f = e.feature(kind, st.packed[i]);
        if (exact16 && f != DUSKA_ryFeatureValue(c, s, i, 0, 0)) return false;
        const MInt32 bin = DUSKA_ryFeatureBin(c, s, i, MInt32(f), nrm, 0);
        sum += MUInt32(st.responses[DUSKA_BIN_COUNT * i + bin]);
      }
    sums[size_t(s)] = static_cast<MInt32>(sum);
    if (result == -1 && sums[size_t(s)] <= st.threshold) result = s + 1;
  }
  std::printf("%d", result);
  for (MInt32 v : sums) std::printf(" %d", v);
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s TABLE.bin WINDOWS.bin smile|eye|exact\n", argv[0]);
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
  const bool exact = std::strcmp(argv[3], "exact") == 0;
  const std::vector<unsigned char> win = readAll(argv[2]);
  MInt32 hdr[3] = {};
  if (win.size() >= 12) std::memcpy(hdr, win.data(), 12);
  const MInt32 count = hdr[0], w = hdr[1], h = hdr[2];
  // The windows' bytes in 64 bits: a size_t of 32 bits wraps on a count of
  // 10737419 windows of 20 x 20 to 304 bytes, and the windows were read past
  // the file's end.
  if (win.size() < 12 || count < 0 || w < 1 || h < 1 || w > 63 || h > 60 ||
      uint64_t(win.size()) < 12 + uint64_t(count) * uint64_t(w) * uint64_t(h)) {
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
    if (exact) {
      DUSKA_IntegralImage_8u16u_32s_C1R(px, w, s16, sum->widthStep, reinterpret_cast<MInt32*>(sq->imageData),
                                        sq->widthStep, w, h);
      if (!runExact(c, px, w, h)) {
        std::fprintf(stderr, "window %d: exact and 16-bit features disagree\n", i);
        return 1;
      }
      continue;
    }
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
