// Face model tables from untrusted bytes. The first byte picks the format
// (LUT Haar or sparse) and whether the rest is a mirror of a small fixed
// parent. The checker must refuse whatever would make a loader or an
// evaluation read outside the table or the bound images; what it accepts is
// loaded, prepared and evaluated at windows of a patch made from the bytes.
#include <cstdint>
#include <algorithm>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const MUInt8 mode = data[0];
  const bool sparse = mode & 1, mirror = mode & 2;
  std::vector<MInt32> table((size - 1 + 3) / 4 + 1, 0);
  std::memcpy(table.data(), data + 1, size - 1);
  const MUInt32 bytes = MUInt32(size - 1);
  static const std::vector<MUInt8> lp = lutParent(), sp = sparseParent();
  std::vector<MInt32> parent((std::max(lp.size(), sp.size()) + 3) / 4);
  const std::vector<MUInt8>& pb = sparse ? sp : lp;
  std::memcpy(parent.data(), pb.data(), pb.size());
  const void* pt = mirror ? parent.data() : nullptr;
  const MUInt32 ps = mirror ? MUInt32(pb.size()) : 0;
  const MMemContext ctx = 0;

  // A 64 x 48 patch from the bytes, its integrals and pyramid.
  const MInt32 w = 64, h = 48;
  MemManager* arena = fpry_ryCreateMemManager(8 * w * h + FD_INTEGRAL_ROW * 6 * (h + 3) + 65536, ctx);
  const MInt32 pitch = fpry_ryWidthStep(w, FD_DEPTH_8U, 1);
  auto* block = static_cast<MUInt8*>(fpry_ryAllocMem(MUInt32(4 * pitch * h), arena));
  ImageHeader* pyr[4];
  for (MInt32 l = 0; l < 4; l++) pyr[l] = fpry_ryCreateImageHeader(w, h, FD_DEPTH_8U, 1, block + l * pitch * h, arena);
  for (MInt32 i = 0; i < pitch * h; i++) block[i] = data[size_t(i * 131) % size];
  ImageHeader* s16 = fpry_ryCreateImage(FD_INTEGRAL_ROW, h + 3, FD_DEPTH_16S, 1, arena);
  ImageHeader* sq = fpry_ryCreateImage(FD_INTEGRAL_ROW, h + 3, FD_DEPTH_32S, 1, arena);
  ImageHeader* crop = fpry_ryCreateImage(50, 50, FD_DEPTH_8U, 1, arena);
  ImageHeader* cropSum = fpry_ryCreateImage(51, 51, FD_DEPTH_32S, 1, arena);
  ImageHeader* cropSq = fpry_ryCreateImage(51, 51, FD_DEPTH_32S, 1, arena);
  for (MInt32 y = 0; y < 50; y++) std::memcpy(crop->imageData + y * crop->widthStep, block + y * pitch, 50);
  iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(block, pitch, reinterpret_cast<MUInt16*>(s16->imageData), s16->widthStep,
                                                reinterpret_cast<MInt32*>(sq->imageData), sq->widthStep, w, h);
  for (MInt32 k = 1; k <= 3; k++) fpry_ComputeimgpyramidbasedonIntegral(pyr[k], s16, w, h, k, 0, 0);
  fpry_ryIntegral_smallrect(crop, cropSum, cropSq);

  if (!sparse) {
    if (fpry_CheckLUTHidTable(table.data(), bytes, pt, ps)) {
      LutHidCascade* par = mirror ? fpry_LoadLUTHidCascade(ctx, nullptr, parent.data(), 5) : nullptr;
      LutHidCascade* c = fpry_LoadLUTHidCascade(ctx, par, table.data(), 5);
      if (c && c->windowWidth == 20) {
        fpry_ryInitialCascade(c, cropSum, cropSq, s16);
        const double scales[5] = {2.0736, 1.728, 1.44, 1.2, 1.0};
        const MInt32 sides[5] = {41, 35, 29, 24, 20};
        for (MInt32 slot = 0; slot < 5; slot++) {
          rySetImagesForHaarClassifierCascade(c, 0, scales[slot]);
          for (MInt32 o = 1; o <= 4; o++)
            for (MInt32 p = 0; p + sides[slot] <= 50; p += 9) {
              MInt32 conf;
              ryRunLUTHaarClassifierCascade(c, p, 50 - sides[slot] - p / 2, o, slot, &conf);
            }
        }
      }
      ReleaseCascade(&c, ctx, 0, nullptr);
      ReleaseCascade(&par, ctx, 0, nullptr);
    }
  } else if (fpry_CheckLUTHidSparseTable(table.data(), bytes, pt, ps)) {
    LutHidSparseCascade* par = mirror ? fpry_LoadLUTHidSparseCascade(ctx, nullptr, parent.data(), 5) : nullptr;
    LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(ctx, par, table.data(), 5);
    if (c && c->windowWidth == 20) {
      ryInitialSparseCascade_32shift(c, nullptr, sq, s16, pyr);
      rySetImagesForSparseClassifierCascade(c, 1.0);
      for (MInt32 r = 0; r + 20 <= h; r += 7)
        for (MInt32 col = 0; col + 20 <= w; col += 11) {
          ScanWindow win{col + FD_INTEGRAL_ROW * r, 0};
          fpry_ComputeSparseInvVar_32shift(c, 4, &win, 1);
          for (MInt32 o = 1; o <= 4; o++) {
            MInt32 conf;
            runSparseClassifier_32shift(c, &win, o, &conf, 0);
          }
        }
    }
    ReleaseSparseCascade(&c, ctx, 0, nullptr);
    ReleaseSparseCascade(&par, ctx, 0, nullptr);
  }
  fpry_ryDestroyMemManager(&arena);
  return 0;
}
