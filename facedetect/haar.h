// The detector's two cascade kinds over a 20 x 20 window: the LUT Haar
// cascade (rectangle features, verification of a face on its crop) and the
// sparse cascade (granule features read from the image pyramid, the scan).
// Both are loaded over constant model tables used in place, prepared once
// into entry offsets for four orientations, and evaluated with integer
// arithmetic only. The integer roots of the contrast normaliser live here.
#pragma once

#include <bit>

#include "facedetect/datastructs.h"

// Integral images have rows of FD_INTEGRAL_ROW entries: scan images up to
// FD_MAX_SCAN_WIDTH pixels wide (a working side of 600) plus the zero
// column, rounded up to a multiple of 8. A scan window's packed position is
// column + FD_INTEGRAL_ROW x row, the entry index of its corner.
constexpr MInt32 FD_MAX_SCAN_WIDTH = 600;
constexpr MInt32 FD_INTEGRAL_ROW = 608;
// Rows of the 16-bit integral that the `_8` stage sums read.
constexpr MInt32 FD_SHORT_ROW_8 = 256;

constexpr MInt32 FD_KINDS = 11;   // LUT Haar feature kinds 1 to 11
constexpr MInt32 FD_BINS = 48;    // look-up entries per weak classifier

struct LutBinParam {
  MInt32 offset;  // 8192 - t
  MInt32 scale;   // u
};

struct LutHidFeature {
  MUInt8 rects[3][4];  // x, y, w, h in the 20 x 20 window; the third for kind 5 only
};

struct LutHidStage {
  MInt32 threshold;
  MInt32 weakCount;
  MInt32 kindCount[FD_KINDS];
  LutHidFeature* features;
  MInt32** offsets[4];   // per orientation: scaleCount pointers to offset words
  MUInt32** packed[4];   // per orientation: entry o of the stage's packed-word table
  LutBinParam* bins;
  const MInt16* lutA;    // kinds 1 and 5
  const MInt16* lutB;    // the other kinds
};

struct LutHidCascade {
  MInt32 stageCount;
  MInt32 scaleCount;
  MInt32 windowWidth;
  MInt32 windowHeight;
  MInt32* normArea;
  LutHidStage* stages;
  MatHeader sumMat;
  MatHeader sqSumMat;
  MatHeader sum16Mat;
  MUInt8* sqCorner[4];   // top-left, top-right, bottom-left, bottom-right
  MUInt8* sumCorner[4];
  MUInt8* sum16Corner[4];
};

struct LutHidSparseStage {
  MInt32 threshold;
  MInt32 weakCount;
  const MUInt32* granuleWords;
  MInt32 kindCount[4];
  // Per orientation, one offset per granule; null for a unit-scale stage,
  // whose streams (`weakWords`) hold the same offsets.
  MInt32* offsets[4];
  const LutBinParam* bins;
  const MInt16* luts;
  // Entry j: the most that weak classifiers j to weakCount - 1 can still add
  // to the stage sum (weakCount + 1 entries), so that a window whose sum can
  // no longer pass the threshold leaves the stage at once. Null for a stage
  // so long that its sum could wrap.
  MInt32* bestRest;
  // 1 when every weak classifier's bin scale is 8192 and its offset + 2^21
  // fits 32 bits: its bin is then (offset + 2^21 + invStd x f) >> 22,
  // clamped, the same value in fewer steps, and the stage is evaluated from
  // `weakWords`.
  MInt32 unitScale;
  // 1 when the stage is unit-scale and every weak classifier's look-up
  // entries are one value below some bin m and another from m on (m in
  // 1..47), m x 2^22 less offset + 2^21 fits 32 bits, and the rises (upper
  // less lower value, where positive) and threshold + 1 less them stay
  // within 32 bits: a weak classifier then adds its rise to the sum of the
  // lower values exactly when invStd x f reaches that difference, with no
  // bin at all.
  MInt32 stumps;
  MUInt32 lowerSum;  // the stage's lower values summed modulo 2^32
  // Per orientation, the weak classifiers in evaluation order, each as its
  // 2K granule offsets, then offset + 2^21 and the best-rest entry that
  // follows it (0 without best-rest sums), or for stumps the difference,
  // the rise and threshold + 1 less the positive rises of the weak
  // classifiers after it: one stream read front to back. Only a unit-scale
  // stage is evaluated from streams, and only it has them (null otherwise).
  MInt32* weakWords[4];
  // For a stage evaluated from offsets whose every weak classifier has a
  // bin scale in 1..2^24 and an offset within +-2^23: per weak classifier
  // the least and most (offset + invStd x f) >> 14 that can change its bin
  // (below the one its bin is 0, from the other 47), so that for invStd
  // below 2^21 the strip kernels take both products of fpry_LutBin in 32
  // bits. Null otherwise.
  MInt32* binClamp;
};

// The least and most b = (offset + invStd x f) >> 14 that can change the bin
// of scale (1..2^24): at or below the first the bin is 0, at or above the
// second 47; between them |scale x b| stays below 2^27.
inline void fpry_LutBinClamp(MInt32 scale, MInt32* lo, MInt32* hi) {
  const MInt64 s = scale;
  *lo = MInt32(((MInt64(1) << 20) + s - 1) / s - 1);
  *hi = MInt32(((MInt64(FD_BINS - 1) << 21) - (MInt64(1) << 20) + s - 1) / s);
}

// The granule offsets of a sparse stage for orientation o (0 to 3), weak
// classifier after weak classifier in evaluation order, read from whichever
// of its two forms the stage keeps.
struct FdGranuleWalk {
  const MInt32* at;
  MInt32 extra;  // words after each weak classifier's granules
  const MInt32* next(MInt32 kind) {
    const MInt32* p = at;
    at += 2 * kind + extra;
    return p;
  }
};
inline FdGranuleWalk fpry_GranuleWalk(const LutHidSparseStage* st, MInt32 o) {
  if (st->offsets[o]) return {st->offsets[o], 0};
  return {st->weakWords[o], st->stumps ? 3 : 2};
}

struct LutHidSparseCascade {
  MInt32 stageCount;
  MInt32 scaleCount;
  MInt32 windowWidth;
  MInt32 windowHeight;
  MInt32* normArea;
  LutHidSparseStage* stages;
  MatHeader sqSumMat;
  MatHeader sum16Mat;
  ImageHeader* pyramid[4];
  MUInt8* sqCorner[4];
  MUInt8* sum16Corner[4];
  MInt32* block;  // the stages' offsets, best-rest sums and streams, one allocation
};

// A candidate window of the scan.
struct ScanWindow {
  MInt32 packedPos;  // column + FD_INTEGRAL_ROW x row in the scan image
  MInt32 invStd;     // 2^28 / (324 x standard deviation), 0 for a flat window
};

// ---- roots -------------------------------------------------------------------------
extern const MUInt8 rySquareRootTable[256];
MInt32 ryfastSqrt(MInt32 v);
MInt32 rySqrt64(MUInt32 low, MUInt32 high);

// floor(2^28 / t) for the table's roots t (0 for t = 0).
extern const MInt32 fpry_ryRecip28[256];

// The fast root of 0 <= v < 2^31 in its two parts: the least n (at most 12)
// with v < 2^(2n + 8), from v's bit length, and the table root t of v >> 2n;
// the root is t shifted left by n - 4 (right by 4 - n below 4).
inline MInt32 fpry_FastRootParts(MInt32 v, MInt32* n) {
  const MInt32 bits = MInt32(std::bit_width(MUInt32(v)));
  *n = bits <= 8 ? 0 : (bits - 7) >> 1;
  return rySquareRootTable[MUInt32(v) >> (2 * *n)];
}

// (1 << 28) / ryfastSqrt(v) for 0 < v < 2^31, the inverse deviation of
// every scanned window. From v >= 2^14 the root is a table root t shifted
// left by s, and floor(2^28 / (t 2^s)) is floor(2^28 / t) >> s: no
// division (ARMv7 cores without one call a library routine for it).
inline MInt32 fpry_InvStdOfSmall(MInt32 v) {
  MInt32 n = 0;
  const MInt32 t = fpry_FastRootParts(v, &n);
  if (n >= 4) return fpry_ryRecip28[t] >> (n - 4);
  const MInt32 root = t >> (4 - n);
  return (1 << 28) / (root > 0 ? root : 1);
}

// The bin of a weak classifier for feature value f: round((offset + invStd x f)
// / 2^14) x scale / 2^21, clamped to 0..47, in 64 bits so that strong
// features (a nearly flat variance square beside a contrasting border) do
// not wrap into a wrong bin.
inline MInt32 fpry_LutBin(const LutBinParam& p, MInt32 invStd, MInt32 f) {
  const MInt64 a = MInt64(p.offset) + MInt64(invStd) * f;
  const MInt64 b = a >> 14;
  const MInt64 c = MInt64(p.scale) * b + (MInt64(1) << 20);
  // Clamped without branches: the sign of a bin follows the image, and a
  // mispredicted jump costs more than the whole evaluation.
  MInt64 bin = c >> 21;
  bin = bin < 0 ? 0 : bin;
  bin = bin > FD_BINS - 1 ? FD_BINS - 1 : bin;
  return MInt32(bin);
}

// A window's confidence: its stages' margins (>> 10) summed, over the number
// of stages, rounded towards zero. The sum fits 32 bits in practice, and a
// 32-bit division costs a fraction of a 64-bit one.
inline MInt32 fpry_MeanMargin(MInt64 acc, MInt32 divisor) {
  if (acc >= -0x7FFFFFFFLL && acc <= 0x7FFFFFFFLL) return MInt32(acc) / divisor;
  return MInt32(acc / divisor);
}

// ---- LUT Haar cascade ------------------------------------------------------------
LutHidCascade* fpry_LoadLUTHidCascade(MMemContext memContext, const LutHidCascade* parent,
                                      const void* table, MInt32 scaleCount);
void fpry_ryInitialCascade(LutHidCascade* cascade, const ImageHeader* sum, const ImageHeader* sqSum,
                           const ImageHeader* sum16);
void rySetImagesForHaarClassifierCascade(LutHidCascade* cascade, MInt32 orientation, double scale);
MInt32 ryRunLUTHaarClassifierCascade(const LutHidCascade* cascade, MInt32 column, MInt32 row,
                                     MInt32 orientation, MInt32 slot, MInt32* confidence);
MInt32 ryComputeStageSum(const LutHidStage* stage, const MInt32* words, MInt32 invStd,
                         const MInt32* corner);
MInt32 ryComputeStageSum2(const LutHidStage* stage, const MInt32* words, MInt32 invStd,
                          const MInt32* corner);
MInt32 ryComputeStageSum3(const LutHidStage* stage, const MInt32* words, MInt32 invStd,
                          const MInt32* corner);
MInt32 ryComputeStageSum4(const LutHidStage* stage, const MInt32* words, MInt32 invStd,
                          const MInt32* corner);
// Offset words of one weak classifier of that kind (3, 4 or 6).
MInt32 fpry_LutWordCount(MInt32 kind);

// Checks a LUT Haar model table of `size` bytes before it is trusted: the
// walk stays inside, counts add up, every rectangle lies in the window and
// keeps its kind's relation closely enough for the preparation; a mirror
// (parent given) has its parent's stages and counts. 1 when sound, else 0.
MInt32 fpry_CheckLUTHidTable(const void* table, MUInt32 size, const void* parent,
                             MUInt32 parentSize);
// Bytes the walk of a table covers (0 when it is not sound).
MUInt32 fpry_LUTHidTableSize(const void* table, MUInt32 size, MBool mirror);

// ---- 16-bit stage-sum variants -----------------------------------------------------
MInt32 ryComputeShortStageSum_8(const LutHidStage*, const MUInt32*, MInt32, const MUInt16*);
MInt32 ryComputeShortStageSum2_8(const LutHidStage*, const MUInt32*, MInt32, const MUInt16*);
MInt32 ryComputeShortStageSum3_8(const LutHidStage*, const MUInt32*, MInt32, const MUInt16*);
MInt32 ryComputeShortStageSum4_8(const LutHidStage*, const MUInt32*, MInt32, const MUInt16*);
MInt32 ryComputeShortStageSum_9(const LutHidStage*, const MUInt32*, MInt32, const MUInt16*);
MInt32 ryComputeShortStageSum2_9(const LutHidStage*, const MUInt32*, MInt32, const MUInt16*);
MInt32 ryComputeShortStageSum3_9(const LutHidStage*, const MUInt32*, MInt32, const MUInt16*);
MInt32 ryComputeShortStageSum4_9(const LutHidStage*, const MUInt32*, MInt32, const MUInt16*);
MInt32 runClassifier_8(const LutHidCascade* cascade, const ScanWindow* window, MInt32 slot,
                       MInt32 orientation, MInt32* confidence, MInt32 start);
MInt32 runClassifier_9(const LutHidCascade* cascade, const ScanWindow* window, MInt32 slot,
                       MInt32 orientation, MInt32* confidence, MInt32 start);
void ComputeInvVar_FT(const LutHidCascade* cascade, ScanWindow* windows, MInt32 count);
void ComputeInvVar_FD(const LutHidCascade* cascade, ScanWindow* windows, MInt32 count);

// ---- sparse cascade ------------------------------------------------------------------
LutHidSparseCascade* fpry_LoadLUTHidSparseCascade(MMemContext memContext,
                                                  const LutHidSparseCascade* parent,
                                                  const void* table, MInt32 scaleCount);
void ryInitialSparseCascade_32shift(LutHidSparseCascade* cascade, const ImageHeader* sum,
                                    const ImageHeader* sqSum, const ImageHeader* sum16,
                                    ImageHeader* const pyramid[4]);
void rySetImagesForSparseClassifierCascade(LutHidSparseCascade* cascade, double scale);
void fpry_ComputeSparseInvVar_32shift(const LutHidSparseCascade* cascade, MInt32 slot,
                                      ScanWindow* windows, MInt32 count);
MInt32 runSparseClassifier_32shift(const LutHidSparseCascade* cascade, const ScanWindow* window,
                                   MInt32 orientation, MInt32* confidence, MInt32 start);
// The coarse stages at FD_STRIP windows whose corners are consecutive
// columns of one scan row, from the strip's first corner in pyramid level 0
// (all of the strip's windows inside the scan image), each window with its
// own invStd. Only for the stages fpry_StripUsable allows.
constexpr MInt32 FD_STRIP = 16;
// The stage sums of the strip's windows, as the plain evaluation wraps
// them; once no window of `need` (bit l for window l) can reach the
// threshold, the stage is left and the sums of those windows fail it.
typedef void (*FdStripSums)(const LutHidSparseStage* stage, MInt32 oi, const MUInt8* base, const MInt32* invStd,
                            MUInt32 need, MUInt32* sums);
struct FdStripKernel {
  const char* name;  // "plain", "sse2", "avx2", "avx512", "neon"
  FdStripSums sums;
};
// The kernels this processor runs, the plain twin first.
const FdStripKernel* fpry_StripKernels(MInt32* count);
// The stage sums through the fastest of them.
void fpry_StripStumpSums(const LutHidSparseStage* stage, MInt32 oi, const MUInt8* base, const MInt32* invStd,
                         MUInt32 need, MUInt32* sums);
// Stages of 48-bin look-up entries at bin scales other than 8192 (their
// granules in offset arrays, their best-rest sums kept): the lanes of `need`
// whose whole stage sum passes the threshold, with those sums in `sums`
// (the other lanes' sums mean nothing). The plain twin sums every weak
// classifier; a vector kernel leaves the stage once the best rest of it
// cannot lift a needed lane above the threshold.
typedef MUInt32 (*FdStripLutPasses)(const LutHidSparseStage* stage, MInt32 oi, const MUInt8* base,
                                    const MInt32* invStd, MUInt32 need, MUInt32* sums);
struct FdStripLutKernel {
  const char* name;  // "plain", "avx2", "avx512bw", "neon"
  FdStripLutPasses passes;
};
// The look-up kernels this processor runs, the plain twin first. Only a
// vector one makes such stages quicker as a strip than one window at a time
// (the lanes' look-ups one two-register permute with AVX-512BW, three
// permutes with AVX2, table look-ups over the entries' byte planes with
// NEON), so without one they are not strip stages.
const FdStripLutKernel* fpry_StripLutKernels(MInt32* count);
// Survivors of the coarse stages a strip must serve before their later
// stages are summed as one strip, for the stump kernel this processor runs.
MInt32 fpry_StripServes();
// The same for stages of look-up entries, for the look-up kernel this
// processor runs.
MInt32 fpry_StripLutServes();
// 1 when the cascade's stages from `start` to `stages` - 1 are all stumps,
// or stages of look-up entries that a vector look-up kernel runs.
MInt32 fpry_StripUsable(const LutHidSparseCascade* cascade, MInt32 start, MInt32 stages);
// runSparseClassifier_32shift's result and confidence from `start` through
// stage `stages` - 1 for the strip's windows whose bit is set in `need`
// (the others get result 1 and a confidence that means nothing);
// confidence may be null.
void fpry_StripCascade(const LutHidSparseCascade* cascade, MInt32 orientation, const MUInt8* base,
                       const MInt32* invStd, MInt32 start, MInt32 stages, MUInt32 need, MInt32* result,
                       MInt32* confidence);
// The lanes of `need` for which runSparseClassifier_32shift from `start`
// through stage `stages` - 1 gives 1, as a mask: the scans' coarse stages,
// which ask no more than that.
MUInt32 fpry_StripPasses(const LutHidSparseCascade* cascade, MInt32 orientation, const MUInt8* base,
                         const MInt32* invStd, MInt32 start, MInt32 stages, MUInt32 need);
// As fpry_CheckLUTHidTable for sparse tables: granules inside the window,
// levels 0 to 3, a mirror's granules its parent's reflected.
MInt32 fpry_CheckLUTHidSparseTable(const void* table, MUInt32 size, const void* parent,
                                   MUInt32 parentSize);
MUInt32 fpry_LUTHidSparseTableSize(const void* table, MUInt32 size, MBool mirror);

// ---- release -------------------------------------------------------------------------
void ReleaseCascade(LutHidCascade** cascade, MMemContext memContext, MInt32 modelBlockSize,
                    const void* modelBlock);
void ReleaseSparseCascade(LutHidSparseCascade** cascade, MMemContext memContext,
                          MInt32 modelBlockSize, const void* modelBlock);
