// Runs the library's LUT Haar evaluator over a file of 20 x 20 grey windows,
// for the agreement tool.
//   zk_facedetect_evalwindows TABLE.bin WINDOWS.bin [--parent PARENT.bin] [--sparse]
// WINDOWS.bin: int32 count, width, height, then count * width * height bytes.
// Prints one line per window: -1 accepted, s + 1 rejected by stage s, 0 flat.
// With --parent the table is a mirror loaded over that parent. --sparse: the
// table is a sparse one; each line then also carries every stage's sum.
// --exact-root: the LUT stages over the same offsets with the normaliser
// from the exact root (rySqrt64) instead of ryfastSqrt, to tell the
// conversion's own misses from the approximate root's.
//   zk_facedetect_evalwindows --memory
// prints what the detector's arena (working side 600) and the ten shipped
// tables, loaded and prepared, take of a 10 MiB pool.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "facedetect/face_models.h"
#include "facedetect/facedetect.h"
#include "tools/common/args.h"

namespace {

// A file that cannot be opened reads as zero bytes, so the caller sees a byte count of 0 and no
// separate error. The bytes are copied into whole int32 words, which gives the table and the
// window header the alignment of an int32.
std::vector<MInt32> readWords(const char* path, size_t* bytes) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  *bytes = b.size();
  // One zero word more than the bytes need, so the result is never empty and its first word can be
  // read: 10 bytes give 4 words, 0 bytes give 1.
  std::vector<MInt32> w((b.size() + 3) / 4 + 1, 0);
  if (!b.empty()) std::memcpy(w.data(), b.data(), b.size());
  return w;
}

// The sparse table over a 20 x 20 scan image per window: the result and
// every stage's sum (the evaluation's own arithmetic, without early exit).
int runSparse(const std::vector<MInt32>& table, size_t tb, const std::vector<MInt32>& parentTable, size_t pb,
              const MUInt8* px, MInt32 n) {
  // readWords returns at least one word, so a non-empty parent means that --parent was given, even
  // for a file that gave no bytes. Such a parent reaches the checker with a size of 0.
  const bool mirror = !parentTable.empty();
  // The check comes before the loads because the loaders are given no length. It takes the byte
  // counts read from the files, not the padded word counts.
  if (!fpry_CheckLUTHidSparseTable(table.data(), MUInt32(tb), mirror ? parentTable.data() : nullptr,
                                   MUInt32(mirror ? pb : 0))) {
    std::fprintf(stderr, "table refused by the checker\n");
    return 1;
  }
  const MMemContext ctx = 0;
  LutHidSparseCascade* parent = mirror ? fpry_LoadLUTHidSparseCascade(ctx, nullptr, parentTable.data(), 5) : nullptr;
  LutHidSparseCascade* c = fpry_LoadLUTHidSparseCascade(ctx, parent, table.data(), 5);
  MemManager* arena = fpry_ryCreateMemManager(1 << 20, ctx);
  // The four pyramid levels lie one after another in this block, level l at byte l * 400. The sums
  // below index the block directly with a granule's offset, so the levels must stay contiguous.
  auto* block = static_cast<MUInt8*>(fpry_ryAllocMem(4 * 20 * 20, arena));
  ImageHeader* pyr[4];
  for (MInt32 l = 0; l < 4; l++) pyr[l] = fpry_ryCreateImageHeader(20, 20, FD_DEPTH_8U, 1, block + l * 400, arena);
  ImageHeader* s16 = fpry_ryCreateImage(FD_INTEGRAL_ROW, 23, FD_DEPTH_16S, 1, arena);
  ImageHeader* sq = fpry_ryCreateImage(FD_INTEGRAL_ROW, 23, FD_DEPTH_32S, 1, arena);
  ryInitialSparseCascade_32shift(c, nullptr, sq, s16, pyr);
  rySetImagesForSparseClassifierCascade(c, 1.0);
  for (MInt32 i = 0; i < n; i++) {
    std::memcpy(block, px + size_t(i) * 400, 400);
    iryIntegralImage_8u16u_32s_C1R_Sparse_32shift(block, 20, reinterpret_cast<MUInt16*>(s16->imageData),
                                                  s16->widthStep, reinterpret_cast<MInt32*>(sq->imageData),
                                                  sq->widthStep, 20, 20);
    // Levels 1 to 3 are made from the integral s16, so the integral of this window has to be
    // computed first.
    for (MInt32 k = 1; k <= 3; k++) fpry_ComputeimgpyramidbasedonIntegral(pyr[k], s16, 20, 20, k, 0, 0);
    ScanWindow w{0, 0};
    // Has to run before the sums below, which read the window's normaliser from w.invStd.
    fpry_ComputeSparseInvVar_32shift(c, 4, &w, 1);
    MInt32 conf = 0;
    const MInt32 r = runSparseClassifier_32shift(c, &w, 1, &conf, 0);
    // The run gives 1 for an accepted window and minus the stage index for a rejected one: r = 0
    // prints 1 and r = -3 prints 4.
    std::printf("%d", r == 1 ? -1 : 1 - r);
    for (MInt32 s = 0; s < c->stageCount; s++) {
      const LutHidSparseStage* st = &c->stages[s];
      FdGranuleWalk walk = fpry_GranuleWalk(st, 0);
      MInt32 sum = 0, j = 0;
      // Kind k adds k granules and subtracts the next k. The index j runs on across the kinds, in
      // step with the walk, and selects the 48 look-up entries of a feature: with two features of
      // kind 1, the first of kind 2 has j = 2 and entries 96 to 143.
      for (MInt32 k = 1; k <= 4; k++)
        for (MInt32 q = 0; q < st->kindCount[k - 1]; q++, j++) {
          const MInt32* off = walk.next(k);
          MInt32 f = 0;
          for (MInt32 g = 0; g < k; g++) f += block[off[g]];
          for (MInt32 g = k; g < 2 * k; g++) f -= block[off[g]];
          sum += st->luts[48 * j + fpry_LutBin(st->bins[j], w.invStd, f)];
        }
      std::printf(" %d", sum);
    }
    std::printf("\n");
  }
  // Released in the reverse order of loading: the mirror first, then the parent it was loaded
  // over.
  ReleaseSparseCascade(&c, ctx, 0, nullptr);
  ReleaseSparseCascade(&parent, ctx, 0, nullptr);
  fpry_ryDestroyMemManager(&arena);
  return 0;
}

}  // namespace

// Each cost is the drop in the pool's free bytes across one load and its preparation, so nothing
// may be released in between. The pool lies inside buf and goes with it on return. A cascade that
// does not load ends the run with 1.
int memory() {
  const MUInt32 poolBytes = 10u << 20;
  std::vector<MUInt8> buf(poolBytes);
  const MMemContext pool = MMemMgrCreate(buf.data(), poolBytes);
  // Adds the untouched units at the top of the pool to those of each block in the free list, and
  // turns units into bytes. It only reads the pool, so it can be called between any two
  // allocations.
  auto freeBytes = [pool]() {
    const auto* h = reinterpret_cast<const MMemPoolHeader*>(pool);
    MUInt64 units = h->topUnits;
    MUInt32 idx = h->freeHeadIndex, n = h->freeHeadUnits;
    // A size of zero ends the list, whatever the index says. Each free block's header holds the
    // index and size of the next one.
    while (n) {
      units += n;
      const auto* b = reinterpret_cast<const MMemBlockHeader*>(pool + MMEM_HEADER_BYTES + uintptr_t(MMEM_UNIT_BYTES) * idx);
      idx = b->nextFreeIndex;
      n = b->nextFreeUnits;
    }
    return units * MMEM_UNIT_BYTES;
  };
  const MUInt64 empty = freeBytes();
  const MInt32 L = fpry_WorkingSide(30);
  const MInt64 cap = fpry_ArenaCapacity(L);
  MemManager* arena = fpry_ryCreateMemManager(MInt32(cap), pool);
  ImageHeader* cropSum = fpry_ryCreateImage(51, 51, FD_DEPTH_32S, 1, arena);
  ImageHeader* sqSum = fpry_ryCreateImage(FD_INTEGRAL_ROW, L + 3, FD_DEPTH_32S, 1, arena);
  ImageHeader* sum16 = fpry_ryCreateImage(FD_INTEGRAL_ROW, L + 3, FD_DEPTH_16S, 1, arena);
  // The level images use this row pitch, so each level takes pitch * L bytes of the block and
  // level l starts l times that far in.
  const MInt32 pitch = fpry_ryWidthStep(L, FD_DEPTH_8U, 1);
  auto* block = static_cast<MUInt8*>(fpry_ryAllocMem(MUInt32(4 * pitch * L), arena));
  ImageHeader* pyr[4];
  for (MInt32 l = 0; l < 4; l++) pyr[l] = fpry_ryCreateImageHeader(L, L, FD_DEPTH_8U, 1, block + l * pitch * L, arena);
  const MInt32* lutTables[5] = {ryFaceModelTable, ryFaceModelTableyaw60, ryFaceModelTableyawn60,
                                ryFaceModelTableRoll30, ryFaceModelTableRolln30};
  const MInt32* spTables[5] = {ryFaceSparseModelTable, ryFaceSparseModelTableyaw60, ryFaceSparseModelTableyawn60,
                               ryFaceSparseModelTableRoll30, ryFaceSparseModelTableRolln30};
  // Index of the table each one is loaded over, -1 for none: entry 2 is loaded over entry 1 and
  // entry 4 over entry 3. A parent must stand before its mirror, since the loops load in order and
  // look it up in the array being filled.
  const int parent[5] = {-1, -1, 1, -1, 3};
  LutHidCascade* lut[5] = {};
  LutHidSparseCascade* sp[5] = {};
  const char* names[5] = {"frontal", "yaw", "yaw mirror", "roll", "roll mirror"};
  // Taken after the arena was created, so the first cascade's figure leaves the arena out. The
  // sparse loop carries on from the last LUT reading.
  MUInt64 before = freeBytes();
  for (int i = 0; i < 5; i++) {
    lut[i] = fpry_LoadLUTHidCascade(pool, parent[i] >= 0 ? lut[parent[i]] : nullptr, lutTables[i], 5);
    if (!lut[i]) return 1;
    fpry_ryInitialCascade(lut[i], cropSum, sqSum, sum16);
    const MUInt64 now = freeBytes();
    // A mirror's figure holds only what it takes itself, as its parent was counted in an earlier
    // pass.
    std::printf("LUT %s cascade: %llu bytes of the pool\n", names[i], static_cast<unsigned long long>(before - now));
    before = now;
  }
  for (int i = 0; i < 5; i++) {
    sp[i] = fpry_LoadLUTHidSparseCascade(pool, parent[i] >= 0 ? sp[parent[i]] : nullptr, spTables[i], 5);
    if (!sp[i]) return 1;
    ryInitialSparseCascade_32shift(sp[i], cropSum, sqSum, sum16, pyr);
    const MUInt64 now = freeBytes();
    std::printf("sparse %s cascade: %llu bytes of the pool\n", names[i], static_cast<unsigned long long>(before - now));
    before = now;
  }
  // The cascades' total is everything taken since the pool was empty less the arena's requested
  // capacity, so anything the arena takes beyond that is counted with them. The pointer size is
  // printed because figures can differ between 32-bit and 64-bit builds.
  std::printf("10 MiB pool: arena %lld bytes, ten cascades %llu bytes, %llu bytes left (pointers of %d bytes)\n",
              static_cast<long long>(cap), static_cast<unsigned long long>(empty - freeBytes() - MUInt64(cap)),
              static_cast<unsigned long long>(freeBytes()), int(sizeof(void*)));
  return 0;
}

int main(int argc, char** argv) {
  // Taken before the argument count is tested, since --memory alone has too few arguments for the
  // normal form.
  if (argc == 2 && std::string(argv[1]) == "--memory") return memory();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TABLE.bin WINDOWS.bin [--parent PARENT.bin]\n", argv[0]);
    return 2;
  }
  size_t tb = 0, pb = 0, wb = 0;
  const std::vector<MInt32> table = readWords(argv[1], &tb);
  std::vector<MInt32> parentTable;
  bool sparse = false, exactRoot = false;
  zkargs::Options args(argc, argv, 3);
  while (args.next()) {
    std::string parent;
    // Read only on the LUT path; with --sparse the run returns before the flag is looked at.
    if (args.is("--exact-root")) exactRoot = true;
    else if (args.is("--parent")) {
      if (args.text(&parent)) parentTable = readWords(parent.c_str(), &pb);
    } else if (args.is("--sparse")) sparse = true;
    else args.unknown();
  }
  if (args.failed()) return 2;
  const std::vector<MInt32> winWords = readWords(argv[2], &wb);
  // The header and every window it counts must be in the file: a short or
  // empty file was read past its end, and on 32 bits a large count wrapped
  // the size check and the windows were read past it.
  const MInt32 n = wb >= 12 ? winWords[0] : -1, w = wb >= 12 ? winWords[1] : 0, h = wb >= 12 ? winWords[2] : 0;
  // The size is worked out in 64 bits: two windows need 12 + 800 = 812 bytes, and a count near
  // 2^31 needs more than 32 bits can hold. A file shorter than the header has n = -1 and is
  // refused here too. Bytes after the last window are allowed.
  if (n < 0 || w != 20 || h != 20 || uint64_t(wb) < 12 + uint64_t(n) * 400) {
    std::fprintf(stderr, "%s: not a file of 20 x 20 windows\n", argv[2]);
    return 1;
  }
  const auto* px = reinterpret_cast<const MUInt8*>(winWords.data() + 3);
  const bool mirror = !parentTable.empty();
  if (sparse) return runSparse(table, tb, parentTable, pb, px, n);
  if (mirror ? !fpry_CheckLUTHidTable(table.data(), MUInt32(tb), parentTable.data(), MUInt32(pb))
             : !fpry_CheckLUTHidTable(table.data(), MUInt32(tb), nullptr, 0)) {
    std::fprintf(stderr, "table refused by the checker\n");
    return 1;
  }
  const MMemContext ctx = 0;
  LutHidCascade* parent = mirror ? fpry_LoadLUTHidCascade(ctx, nullptr, parentTable.data(), 5) : nullptr;
  LutHidCascade* c = fpry_LoadLUTHidCascade(ctx, parent, table.data(), 5);
  MemManager* arena = fpry_ryCreateMemManager(65536, ctx);
  ImageHeader* src = fpry_ryCreateImage(20, 20, FD_DEPTH_8U, 1, arena);
  ImageHeader* sum = fpry_ryCreateImage(21, 21, FD_DEPTH_32S, 1, arena);
  ImageHeader* sq = fpry_ryCreateImage(21, 21, FD_DEPTH_32S, 1, arena);
  fpry_ryInitialCascade(c, sum, sq, nullptr);
  rySetImagesForHaarClassifierCascade(c, 0, 1.0);
  for (MInt32 i = 0; i < n; i++) {
    const MUInt8* wpx = px + size_t(i) * 400;
    // Copied row by row because the image's rows are widthStep bytes apart, while the file's are
    // 20.
    for (MInt32 y = 0; y < 20; y++) std::memcpy(src->imageData + y * src->widthStep, wpx + 20 * y, 20);
    fpry_ryIntegral_smallrect(src, sum, sq);
    MInt32 conf = 0;
    MInt32 r = ryRunLUTHaarClassifierCascade(c, 0, 0, 1, 4, &conf);
    MInt64 S = 0, Q = 0;
    for (MInt32 y = 1; y < 19; y++)
      for (MInt32 x = 1; x < 19; x++) {
        S += wpx[20 * y + x];
        Q += wpx[20 * y + x] * wpx[20 * y + x];
      }
    // Over the 18 x 18 inner pixels this is 324 squared times the variance, and it is zero just
    // when they are all equal. With every pixel 100, S = 32400 and Q = 3240000, so both terms are
    // 1049760000.
    const MInt64 v = 324 * Q - S * S;
    const bool flat = v <= 0;
    if (exactRoot && !flat) {
      // A standard deviation of 10 gives a root of 3240 and a normaliser of 268435456 / 3240 =
      // 82850. Flat windows are kept out, as their root would be zero.
      const MInt32 invStd = (1 << 28) / rySqrt64(MUInt32(MUInt64(v)), MUInt32(MUInt64(v) >> 32));
      const auto* corner = reinterpret_cast<const MInt32*>(sum->imageData);
      r = 1;
      for (MInt32 s = 0; s < c->stageCount; s++) {
        const LutHidStage* st = &c->stages[s];
        // A sum equal to the threshold rejects. The difference is taken in 64 bits so that it
        // cannot overflow, and r keeps the run's convention: 1 when every stage passes, -s when
        // stage s rejects.
        if (MInt64(ryComputeStageSum(st, st->offsets[0][4], invStd, corner)) - st->threshold <= 0) {
          r = -s;
          break;
        }
      }
    }
    // Flat is printed as 0 only when stage 0 rejected the window; a flat window rejected by stage
    // 2 still prints 3, and an accepted one -1.
    std::printf("%d\n", r == 1 ? -1 : (r == 0 && flat) ? 0 : 1 - r);
  }
  ReleaseCascade(&c, ctx, 0, nullptr);
  ReleaseCascade(&parent, ctx, 0, nullptr);
  fpry_ryDestroyMemManager(&arena);
  return 0;
}
