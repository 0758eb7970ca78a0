// Face model tables from untrusted bytes. The first byte picks the format
// (bit 0: LUT Haar or sparse), whether the table is a mirror of a small
// fixed parent (bit 1) and whether a header of spans follows (bit 2): up
// to three byte ranges of the table that are repeated, so that a short input
// makes a table of many megabytes (a stage of 65,536 weak classifiers of a
// kind and more). The checker must refuse whatever would make a loader or
// an evaluation read outside the table or the bound images; what it
// accepts is loaded, prepared and evaluated at windows of its own width on
// a patch made from the bytes: LUT tables at every scale slot whose window
// fits the crop and through the 16-bit variants (both row lengths, both
// normalisers), sparse tables at every orientation.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "facedetect/facedetect.h"

namespace {

// Parents for the mirror loads: one stage, a kind-1 and a kind-6 weak
// classifier (LUT); one stage with one weak classifier of each kind (sparse).
std::vector<MUInt8> lutParent() {
  std::vector<MUInt8> b;
  auto put = [&](MInt32 v) { for (int i = 0; i < 4; i++) b.push_back(MUInt8(MUInt32(v) >> (8 * i))); };
  put(0); put(1); put(20); put(20);
  put(2);
  for (int k = 0; k < 11; k++) put(k == 0 || k == 5 ? 1 : 0);
  put(-100);
  const MUInt8 f1[8] = {2, 2, 8, 6, 2, 2, 4, 6}, f6[8] = {1, 3, 10, 4, 1, 5, 10, 4};
  b.insert(b.end(), f1, f1 + 8); put(-1000); put(8192);
  b.insert(b.end(), f6, f6 + 8); put(-1000); put(8192);
  for (int i = 0; i < 96; i++) b.push_back(MUInt8(i));
  for (int i = 0; i < 96; i++) b.push_back(MUInt8(i * 3));
  const MInt32 size = MInt32(b.size());
  std::memcpy(b.data(), &size, 4);
  return b;
}

std::vector<MUInt8> sparseParent() {
  std::vector<MUInt8> b;
  auto put = [&](MInt32 v) { for (int i = 0; i < 4; i++) b.push_back(MUInt8(MUInt32(v) >> (8 * i))); };
  put(0); put(1); put(20); put(20);
  put(4); put(-100); put(1); put(1); put(1); put(1);
  for (int i = 0; i < 20; i++) {
    const MUInt16 code = MUInt16((i % 12) | ((i * 3) % 12) << 5 | (i % 4) << 10);
    b.push_back(MUInt8(code));
    b.push_back(MUInt8(code >> 8));
  }
  for (int i = 0; i < 4; i++) { put(100000 + i); put(30000); }
  for (int i = 0; i < 4 * 96; i++) b.push_back(MUInt8(i * 7));
  const MInt32 size = MInt32(b.size());
  std::memcpy(b.data(), &size, 4);
  return b;
}

constexpr size_t kMaxTable = 32u << 20;

// The table of an input: the bytes after the header, with each span
// (start and length as 16-bit, count as 24-bit, little-endian) written
// `count` times in place of once; a span out of order or outside the bytes
// is ignored. False when the header is short or the table would pass
// kMaxTable.
bool expand(const uint8_t* data, size_t size, std::vector<MUInt8>* out) {
  struct Span {
    size_t start, length, count;
    bool used;
  } spans[3] = {};
  size_t n = 0, pos = 1;
  if (data[0] & 4) {
    if (size < 2) return false;
    n = data[1] & 3;
    pos = 2;
    for (size_t i = 0; i < n; i++, pos += 7) {
      if (pos + 7 > size) return false;
      const uint8_t* q = data + pos;
      spans[i] = {size_t(q[0] | q[1] << 8), size_t(q[2] | q[3] << 8), size_t(q[4] | q[5] << 8 | q[6] << 16), false};
    }
  }
  const uint8_t* body = data + pos;
  const size_t bodySize = size - pos;
  uint64_t total = bodySize;
  size_t at = 0;
  for (size_t i = 0; i < n; i++) {
    Span& s = spans[i];
    if (s.start < at || s.start + s.length > bodySize) continue;
    s.used = true;
    at = s.start + s.length;
    total = total - s.length + uint64_t(s.length) * s.count;
    if (total > kMaxTable) return false;
  }
  out->clear();
  out->reserve(size_t(total));
  size_t from = 0;
  for (size_t i = 0; i < n; i++) {
    const Span& s = spans[i];
    if (!s.used) continue;
    out->insert(out->end(), body + from, body + s.start);
    for (size_t k = 0; k < s.count; k++) out->insert(out->end(), body + s.start, body + s.start + s.length);
    from = s.start + s.length;
  }
  out->insert(out->end(), body + from, body + bodySize);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const MUInt8 mode = data[0];
  const bool sparse = mode & 1, mirror = mode & 2;
  std::vector<MUInt8> bytes;
  if (!expand(data, size, &bytes)) return 0;
  std::vector<MInt32> table(bytes.size() / 4 + 1, 0);
  if (!bytes.empty()) std::memcpy(table.data(), bytes.data(), bytes.size());
  const MUInt32 tableBytes = MUInt32(bytes.size());
  static const std::vector<MUInt8> lp = lutParent(), sp = sparseParent();
  std::vector<MInt32> parent((std::max(lp.size(), sp.size()) + 3) / 4);
  const std::vector<MUInt8>& pb = sparse ? sp : lp;
  std::memcpy(parent.data(), pb.data(), pb.size());
  const void* pt = mirror ? parent.data() : nullptr;
  const MUInt32 ps = mirror ? MUInt32(pb.size()) : 0;
  const MMemContext ctx = 0;

  // A 64 x 48 patch from the bytes: its exact integral, the wide 16-bit
  // and squared integrals (rows of FD_INTEGRAL_ROW entries), a 16-bit
  // integral with rows of 256 entries, and the pyramid; a 50 x 50 crop of
  // it with its integrals.
  const MInt32 w = 64, h = 48;
  MemManager* arena =
      fpry_ryCreateMemManager(8 * w * h + FD_INTEGRAL_ROW * 6 * (h + 3) + 512 * (h + 3) + 4 * 65 * 49 + 65536, ctx);
  const MInt32 pitch = fpry_ryWidthStep(w, FD_DEPTH_8U, 1);
  auto* block = static_cast<MUInt8*>(fpry_ryAllocMem(MUInt32(4 * pitch * h), arena));
  ImageHeader* pyr[4];
  for (MInt32 l = 0; l < 4; l++) pyr[l] = fpry_ryCreateImageHeader(w, h, FD_DEPTH_8U, 1, block + l * pitch * h, arena);
  for (MInt32 i = 0; i < pitch * h; i++) block[i] = data[size_t(i * 131) % size];
  ImageHeader* s16 = fpry_ryCreateImage(FD_INTEGRAL_ROW, h + 3, FD_DEPTH_16S, 1, arena);
  ImageHeader* s16short = fpry_ryCreateImage(FD_SHORT_ROW_8, h + 3, FD_DEPTH_16S, 1, arena);
  ImageHeader* sq = fpry_ryCreateImage(FD_INTEGRAL_ROW, h + 3, FD_DEPTH_32S, 1, arena);
  ImageHeader* sum = fpry_ryCreateImage(w + 1, h + 1, FD_DEPTH_32S, 1, arena);
  ImageHeader* crop = fpry_ryCreateImage(50, 50, FD_DEPTH_8U, 1, arena);
  ImageHeader* cropSum = fpry_ryCreateImage(51, 51, FD_DEPTH_32S, 1, arena);
  ImageHeader* cropSq = fpry_ryCreateImage(51, 51, FD_DEPTH_32S, 1, arena);
  for (MInt32 y = 0; y < 50; y++) std::memcpy(crop->imageData + y * crop->widthStep, block + y * pitch, 50);
  iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(block, pitch, reinterpret_cast<MUInt16*>(s16->imageData), s16->widthStep,
                                                reinterpret_cast<MInt32*>(sq->imageData), sq->widthStep, w, h);
  iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(block, pitch, reinterpret_cast<MUInt16*>(s16short->imageData),
                                                s16short->widthStep, nullptr, 0, w, h);
  for (MInt32 k = 1; k <= 3; k++) fpry_ComputeimgpyramidbasedonIntegral(pyr[k], s16, w, h, k, 0, 0);
  fpry_ryIntegral_smallrect(crop, cropSum, cropSq);
  ImageHeader patch = *pyr[0];
  fpry_ryIntegral_smallrect(&patch, sum, nullptr);

  if (!sparse) {
    if (fpry_CheckLUTHidTable(table.data(), tableBytes, pt, ps)) {
      LutHidCascade* par = mirror ? fpry_LoadLUTHidCascade(ctx, nullptr, parent.data(), 5) : nullptr;
      LutHidCascade* c = fpry_LoadLUTHidCascade(ctx, par, table.data(), 5);
      if (c) {
        const MInt32 W = c->windowWidth;
        // On the crop, as the verification runs: every slot whose window fits.
        fpry_ryInitialCascade(c, cropSum, cropSq, s16);
        const double scales[5] = {2.0736, 1.728, 1.44, 1.2, 1.0};
        for (MInt32 slot = 0; slot < 5; slot++) {
          const MInt32 side = MInt32(double(W) * scales[slot] + 0.5);
          if (side > 50) continue;
          rySetImagesForHaarClassifierCascade(c, 0, scales[slot]);
          for (MInt32 o = 1; o <= 4; o++)
            for (MInt32 p = 0; p + side <= 50; p += 9) {
              MInt32 conf;
              ryRunLUTHaarClassifierCascade(c, p, (50 - side - p) / 2, o, slot, &conf);
            }
        }
        // On the patch at unit scale, over the 16-bit integrals: rows of
        // FD_INTEGRAL_ROW entries with the direct normaliser, then rows of
        // 256 entries with the one that unpacks the position.
        for (int rows256 = 0; rows256 < 2; rows256++) {
          fpry_ryInitialCascade(c, sum, sq, rows256 ? s16short : s16);
          rySetImagesForHaarClassifierCascade(c, 0, 1.0);
          const MInt32 stride = rows256 ? FD_SHORT_ROW_8 : FD_INTEGRAL_ROW;
          for (MInt32 r = 0; r + W <= h; r += 7)
            for (MInt32 col = 0; col + W <= w; col += 11) {
              ScanWindow win{col + stride * r, 0};
              if (rows256) ComputeInvVar_FT(c, &win, 1);
              else ComputeInvVar_FD(c, &win, 1);
              for (MInt32 o = 1; o <= 4; o++) {
                MInt32 conf;
                if (rows256) runClassifier_8(c, &win, 0, o, &conf, 0);
                else runClassifier_9(c, &win, 0, o, &conf, o - 1);
                MInt32 lut;
                ryRunLUTHaarClassifierCascade(c, col, r, o, 4, &lut);
              }
            }
        }
      }
      ReleaseCascade(&c, ctx, 0, nullptr);
      ReleaseCascade(&par, ctx, 0, nullptr);
    }
  } else if (fpry_CheckLUTHidSparseTable(table.data(), tableBytes, pt, ps)) {
    LutHidSparseCascade* par = mirror ? fpry_LoadLUTHidSparseCascade(ctx, nullptr, parent.data(), 5) : nullptr;
    LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(ctx, par, table.data(), 5);
    if (c) {
      const MInt32 W = c->windowWidth;
      ryInitialSparseCascade_32shift(c, nullptr, sq, s16, pyr);
      rySetImagesForSparseClassifierCascade(c, 1.0);
      for (MInt32 r = 0; r + W <= h; r += 7)
        for (MInt32 col = 0; col + W <= w; col += 11) {
          ScanWindow win{col + FD_INTEGRAL_ROW * r, 0};
          fpry_ComputeSparseInvVar_32shift(c, 4, &win, 1);
          for (MInt32 o = 1; o <= 4; o++) {
            MInt32 conf;
            runSparseClassifier_32shift(c, &win, o, &conf, (col + r) % 3);
          }
        }
    }
    ReleaseSparseCascade(&c, ctx, 0, nullptr);
    ReleaseSparseCascade(&par, ctx, 0, nullptr);
  }
  fpry_ryDestroyMemManager(&arena);
  return 0;
}
