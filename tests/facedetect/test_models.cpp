// The compiled-in model tables: sound by the checkers, loadable and
// preparable, and, with the detector's arena, inside one 10 MiB pool.
#include "facedetect/face_models.h"
#include "fd_util.h"

namespace {

struct Table {
  const MInt32* words;
  MUInt32 size;
  int parent;  // index of the parent in the same list, -1 for none
};

const Table kLut[5] = {{ryFaceModelTable, ryFaceModelTable_size, -1},
                       {ryFaceModelTableyaw60, ryFaceModelTableyaw60_size, -1},
                       {ryFaceModelTableyawn60, ryFaceModelTableyawn60_size, 1},
                       {ryFaceModelTableRoll30, ryFaceModelTableRoll30_size, -1},
                       {ryFaceModelTableRolln30, ryFaceModelTableRolln30_size, 3}};
const Table kSparse[5] = {{ryFaceSparseModelTable, ryFaceSparseModelTable_size, -1},
                          {ryFaceSparseModelTableyaw60, ryFaceSparseModelTableyaw60_size, -1},
                          {ryFaceSparseModelTableyawn60, ryFaceSparseModelTableyawn60_size, 1},
                          {ryFaceSparseModelTableRoll30, ryFaceSparseModelTableRoll30_size, -1},
                          {ryFaceSparseModelTableRolln30, ryFaceSparseModelTableRolln30_size, 3}};

TEST(FdModels, ShippedTablesAreSound) {
  for (const Table& t : kLut) {
    const Table* p = t.parent >= 0 ? &kLut[t.parent] : nullptr;
    EXPECT_EQ(fpry_CheckLUTHidTable(t.words, t.size, p ? p->words : nullptr, p ? p->size : 0), 1);
    EXPECT_EQ(MUInt32(t.words[0]), t.size);
  }
  for (const Table& t : kSparse) {
    const Table* p = t.parent >= 0 ? &kSparse[t.parent] : nullptr;
    EXPECT_EQ(fpry_CheckLUTHidSparseTable(t.words, t.size, p ? p->words : nullptr, p ? p->size : 0), 1);
  }
  // The frontal table converted from haarcascade_frontalface_alt.xml.
  EXPECT_EQ(ryFaceModelTable[1], 22);
  EXPECT_EQ(ryFaceModelTableyaw60[1], 26);
}

// The detector's arena for a working side of 600 and the ten tables loaded
// and prepared over it fit one 10 MiB pool with 1 MiB to spare.
TEST(FdModels, TenTablesBesideTheArenaIn10MiB) {
  const MUInt32 poolBytes = 10u << 20;
  std::vector<MUInt8> buf(poolBytes);
  const MMemContext pool = MMemMgrCreate(buf.data(), poolBytes);
  ASSERT_NE(pool, 0u);
  const MUInt64 empty = poolFree(pool);
  const MInt32 L = fpry_WorkingSide(30);
  const MInt64 cap = fpry_ArenaCapacity(L);
  EXPECT_GT(cap, 5400000);
  EXPECT_LT(cap, 5500000);
  MemManager* arena = fpry_ryCreateMemManager(MInt32(cap), pool);
  ASSERT_NE(arena, nullptr);
  ImageHeader* cropSum = fpry_ryCreateImage(51, 51, FD_DEPTH_32S, 1, arena);
  ImageHeader* sqSum = fpry_ryCreateImage(FD_INTEGRAL_ROW, L + 3, FD_DEPTH_32S, 1, arena);
  ImageHeader* sum16 = fpry_ryCreateImage(FD_INTEGRAL_ROW, L + 3, FD_DEPTH_16S, 1, arena);
  const MInt32 pitch = fpry_ryWidthStep(L, FD_DEPTH_8U, 1);
  auto* block = static_cast<MUInt8*>(fpry_ryAllocMem(MUInt32(4 * pitch * L), arena));
  ImageHeader* pyr[4];
  for (MInt32 l = 0; l < 4; l++) pyr[l] = fpry_ryCreateImageHeader(L, L, FD_DEPTH_8U, 1, block + l * pitch * L, arena);
  ASSERT_LE(arena->used, arena->capacity);
  LutHidCascade* lut[5] = {};
  LutHidSparseCascade* sp[5] = {};
  for (int i = 0; i < 5; i++) {
    lut[i] = fpry_LoadLUTHidCascade(pool, kLut[i].parent >= 0 ? lut[kLut[i].parent] : nullptr, kLut[i].words, 5);
    ASSERT_NE(lut[i], nullptr) << i;
    fpry_ryInitialCascade(lut[i], cropSum, sqSum, sum16);
  }
  for (int i = 0; i < 5; i++) {
    sp[i] = fpry_LoadLUTHidSparseCascade(pool, kSparse[i].parent >= 0 ? sp[kSparse[i].parent] : nullptr,
                                         kSparse[i].words, 5);
    ASSERT_NE(sp[i], nullptr) << i;
    ryInitialSparseCascade_32shift(sp[i], cropSum, sqSum, sum16, pyr);
  }
  const MUInt64 left = poolFree(pool);
  EXPECT_GE(left, MUInt64(1) << 20);
  std::printf("arena %lld bytes, cascades %llu bytes, pool left %llu bytes\n", static_cast<long long>(cap),
              static_cast<unsigned long long>(empty - left - MUInt64(cap)), static_cast<unsigned long long>(left));
  for (int i = 0; i < 5; i++) {
    ReleaseCascade(&lut[i], pool, 0, nullptr);
    ReleaseSparseCascade(&sp[i], pool, 0, nullptr);
  }
  fpry_ryDestroyMemManager(&arena);
  EXPECT_EQ(poolFree(pool), empty);
  MMemMgrDestroy(pool);
}

}  // namespace
