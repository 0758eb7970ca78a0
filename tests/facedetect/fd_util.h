// Test helpers: tables from text, integral images over a grey patch, the
// free bytes of a pool.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "facedetect/facedetect.h"
#include "tools/facedetect/tablewriter.h"

// Prepares what the cascade tests run on and measures what they leave in a pool. Table text goes
// through the table writer into bytes, which are copied into 32-bit words so that the loaders get
// aligned input; a byte count that is no multiple of four is rounded up and padded with zeros. A
// patch of pixels owns one arena with three integral images, which hold its sums only after
// build() has run. The pool check loads parents before their mirrors and compares the free bytes
// before and after.
inline std::vector<MInt32> lutTable(const std::string& text, bool mirror = false) {
  std::vector<MUInt8> b;
  std::string error;
  EXPECT_TRUE(FdWriteLutTable(text, mirror, &b, &error)) << error;
  std::vector<MInt32> w((b.size() + 3) / 4);
  if (!b.empty()) std::memcpy(w.data(), b.data(), b.size());
  return w;
}

inline std::vector<MInt32> sparseTable(const std::string& text, bool mirror = false) {
  std::vector<MUInt8> b;
  std::string error;
  EXPECT_TRUE(FdWriteSparseTable(text, mirror, &b, &error)) << error;
  std::vector<MInt32> w((b.size() + 3) / 4);
  if (!b.empty()) std::memcpy(w.data(), b.data(), b.size());
  return w;
}

// Free bytes of a pool: its top region and its free list.
inline MUInt64 poolFree(MMemContext ctx) {
  const auto* h = reinterpret_cast<const MMemPoolHeader*>(ctx);
  // Sizes are counted in units, and a block index counts units from the end of the pool header, so
  // index 0 is a real block. The walk therefore stops at a size of zero and not at an index of
  // zero.
  MUInt64 units = h->topUnits;
  MUInt32 idx = h->freeHeadIndex, n = h->freeHeadUnits;
  while (n) {
    units += n;
    const auto* b = reinterpret_cast<const MMemBlockHeader*>(ctx + MMEM_HEADER_BYTES + uintptr_t(MMEM_UNIT_BYTES) * idx);
    idx = b->nextFreeIndex;
    n = b->nextFreeUnits;
  }
  return units * MMEM_UNIT_BYTES;
}

// Exact 32-bit integral (width + 1 entries a row), and the detector's wide
// 16-bit and squared integrals of the same patch.
struct Patch {
  MInt32 w, h;
  std::vector<MUInt8> px;
  MemManager* arena = nullptr;
  ImageHeader* sum = nullptr;
  ImageHeader* sq = nullptr;
  ImageHeader* s16 = nullptr;
  Patch(MInt32 w_, MInt32 h_) : w(w_), h(h_), px(size_t(w_) * h_) {
    // Six bytes an entry cover the two wide images, four for a 32-bit entry and two for a 16-bit
    // one. The exact sum needs four an entry and gets eight; the 4096 leaves spare room.
    arena = fpry_ryCreateMemManager(FD_INTEGRAL_ROW * 6 * (h + 3) + 8 * (w + 1) * (h + 1) + 4096, 0);
    sum = fpry_ryCreateImage(w + 1, h + 1, FD_DEPTH_32S, 1, arena);
    sq = fpry_ryCreateImage(FD_INTEGRAL_ROW, h + 3, FD_DEPTH_32S, 1, arena);
    s16 = fpry_ryCreateImage(FD_INTEGRAL_ROW, h + 3, FD_DEPTH_16S, 1, arena);
  }
  // The images live in the arena and go with it, so a cascade prepared on them must not be
  // evaluated afterwards.
  ~Patch() { fpry_ryDestroyMemManager(&arena); }
  MUInt8& at(MInt32 x, MInt32 y) { return px[size_t(y) * w + x]; }
  // Run again after each change of px; the images are rewritten in place, so a cascade already
  // prepared on them sees the new sums.
  void build() {
    ImageHeader src{};
    src.headerSize = sizeof(ImageHeader);
    src.width = w;
    src.height = h;
    src.depth = FD_DEPTH_8U;
    src.channels = 1;
    src.widthStep = w;
    src.imageData = px.data();
    fpry_ryIntegral_smallrect(&src, sum, nullptr);
    iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(px.data(), w, reinterpret_cast<MUInt16*>(s16->imageData),
                                                  s16->widthStep, reinterpret_cast<MInt32*>(sq->imageData),
                                                  sq->widthStep, w, h);
  }
  // Exact pixel sum of a box.
  MInt64 box(MInt32 x, MInt32 y, MInt32 bw, MInt32 bh) const {
    MInt64 s = 0;
    for (MInt32 yy = y; yy < y + bh; yy++)
      for (MInt32 xx = x; xx < x + bw; xx++) s += px[size_t(yy) * w + xx];
    return s;
  }
};

// What one 10 MiB pool has left once it holds the detector's arena for a
// working side of 600 and the ten tables loaded and prepared over it (LUT
// and sparse: frontal, yaw, its mirror, roll, its mirror); all released
// after, to the last byte.
inline MUInt64 poolLeftBesideArena(const MInt32* const lutTables[5], const MInt32* const sparseTables[5]) {
  // The table of index 2 mirrors 1 and that of 4 mirrors 3. Each parent has the lower index, so it
  // is loaded by the time its mirror asks for it.
  const int parent[5] = {-1, -1, 1, -1, 3};
  const MUInt32 poolBytes = 10u << 20;
  std::vector<MUInt8> buf(poolBytes);
  const MMemContext pool = MMemMgrCreate(buf.data(), poolBytes);
  EXPECT_NE(pool, 0u);
  if (!pool) return 0;
  const MUInt64 empty = poolFree(pool);
  const MInt32 L = fpry_WorkingSide(30);
  const MInt64 cap = fpry_ArenaCapacity(L);
  EXPECT_GT(cap, 5400000);
  EXPECT_LT(cap, 5500000);
  MemManager* arena = fpry_ryCreateMemManager(MInt32(cap), pool);
  EXPECT_NE(arena, nullptr);
  if (!arena) return 0;
  ImageHeader* cropSum = fpry_ryCreateImage(51, 51, FD_DEPTH_32S, 1, arena);
  ImageHeader* sqSum = fpry_ryCreateImage(FD_INTEGRAL_ROW, L + 3, FD_DEPTH_32S, 1, arena);
  ImageHeader* sum16 = fpry_ryCreateImage(FD_INTEGRAL_ROW, L + 3, FD_DEPTH_16S, 1, arena);
  const MInt32 pitch = fpry_ryWidthStep(L, FD_DEPTH_8U, 1);
  auto* block = static_cast<MUInt8*>(fpry_ryAllocMem(MUInt32(4 * pitch * L), arena));
  ImageHeader* pyr[4];
  for (MInt32 l = 0; l < 4; l++) pyr[l] = fpry_ryCreateImageHeader(L, L, FD_DEPTH_8U, 1, block + l * pitch * L, arena);
  EXPECT_LE(arena->used, arena->capacity);
  LutHidCascade* lut[5] = {};
  LutHidSparseCascade* sp[5] = {};
  // A failed load only clears this flag, so the rest still runs and what was taken is still given
  // back.
  bool loaded = true;
  for (int i = 0; i < 5; i++) {
    lut[i] = fpry_LoadLUTHidCascade(pool, parent[i] >= 0 ? lut[parent[i]] : nullptr, lutTables[i], 5);
    EXPECT_NE(lut[i], nullptr) << i;
    if (!lut[i]) loaded = false;
    if (lut[i]) fpry_ryInitialCascade(lut[i], cropSum, sqSum, sum16);
  }
  for (int i = 0; i < 5; i++) {
    sp[i] = fpry_LoadLUTHidSparseCascade(pool, parent[i] >= 0 ? sp[parent[i]] : nullptr, sparseTables[i], 5);
    EXPECT_NE(sp[i], nullptr) << i;
    if (!sp[i]) loaded = false;
    if (sp[i]) ryInitialSparseCascade_32shift(sp[i], cropSum, sqSum, sum16, pyr);
  }
  const MUInt64 left = poolFree(pool);
  std::printf("arena %lld bytes, cascades %llu bytes, pool left %llu bytes\n", static_cast<long long>(cap),
              static_cast<unsigned long long>(empty - left - MUInt64(cap)), static_cast<unsigned long long>(left));
  // Rising order frees a parent before its mirror, so a mirror's release may not reach into the
  // parent's tables.
  for (int i = 0; i < 5; i++) {
    ReleaseCascade(&lut[i], pool, 0, nullptr);
    ReleaseSparseCascade(&sp[i], pool, 0, nullptr);
  }
  fpry_ryDestroyMemManager(&arena);
  EXPECT_EQ(poolFree(pool), empty);
  MMemMgrDestroy(pool);
  return loaded ? left : 0;
}
