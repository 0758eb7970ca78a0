// Integral images of an 8-bit grey patch: the 16-bit sum image (plain or
// halved) with 32-bit squared sums, and the general 32-bit form on headers.
//
// The 16-bit values wrap modulo 2^16: a rectangle sum taken as a difference
// of four corners stays exact while the true sum is below 65536. The exact
// column sums of the row being built are carried in a 32-bit scratch row
// directly after the 16-bit image, so no carry is needed between 16-bit rows.
#include "smileblink/basedatastructs.h"

#include <cstring>

#define SQ1(k) (k) * (k)
#define SQ4(k) SQ1(k), SQ1(k + 1), SQ1(k + 2), SQ1(k + 3)
#define SQ16(k) SQ4(k), SQ4(k + 4), SQ4(k + 8), SQ4(k + 12)
#define SQ64(k) SQ16(k), SQ16(k + 16), SQ16(k + 32), SQ16(k + 48)
const MInt32 jry8x32fSqrTab[256] = {SQ64(0), SQ64(64), SQ64(128), SQ64(192)};
#undef SQ1
#undef SQ4
#undef SQ16
#undef SQ64

namespace {

template <bool kHalve>
void integral16(const MUInt8* src, MInt32 srcStep, MUInt16* sum, MInt32 sumStep, MInt32* sqsum,
                MInt32 sqsumStep, MInt32 width, MInt32 height) {
  if (!src || !sum || width < 1 || height < 1) return;
  MUInt8* sumBytes = reinterpret_cast<MUInt8*>(sum);
  auto sumRow = [&](MInt32 r) {
    return reinterpret_cast<MUInt16*>(sumBytes + ptrdiff_t(r) * sumStep);
  };
  // The scratch row holds 32-bit words: its offset is rounded up to 4, as
  // (height + 1) rows of an even but not 4-aligned step leave it 2-aligned.
  const ptrdiff_t scratchAt = (ptrdiff_t(height + 1) * sumStep + 3) & ~ptrdiff_t(3);
  auto* scratch = reinterpret_cast<MUInt32*>(sumBytes + scratchAt);
  std::memset(sumRow(0), 0, size_t(width + 1) * sizeof(MUInt16));
  // The rounding takes at most 2 bytes of the 2 * sumStep after row height,
  // which still leave room for width words.
  std::memset(scratch, 0, size_t(ptrdiff_t(height + 3) * sumStep - scratchAt));
  MUInt8* sqBytes = reinterpret_cast<MUInt8*>(sqsum);
  auto sqRow = [&](MInt32 r) {
    return reinterpret_cast<MUInt32*>(sqBytes + ptrdiff_t(r) * sqsumStep);
  };
  if (sqsum) std::memset(sqRow(0), 0, size_t(width + 1) * sizeof(MUInt32));
  for (MInt32 y = 0; y < height; y++) {
    const MUInt8* s = src + ptrdiff_t(y) * srcStep;
    MUInt16* out = sumRow(y + 1);
    out[0] = 0;
    MUInt32 rowSum = 0;
    if (sqsum) {
      const MUInt32* above = sqRow(y);
      MUInt32* q = sqRow(y + 1);
      q[0] = 0;
      MUInt32 rowSq = 0;
      for (MInt32 x = 0; x < width; x++) {
        rowSum += s[x];
        rowSq += MUInt32(jry8x32fSqrTab[s[x]]);
        const MUInt32 total = scratch[x] + rowSum;
        scratch[x] = total;
        out[x + 1] = MUInt16(kHalve ? total >> 1 : total);
        q[x + 1] = above[x + 1] + rowSq;
      }
    } else {
      for (MInt32 x = 0; x < width; x++) {
        rowSum += s[x];
        const MUInt32 total = scratch[x] + rowSum;
        scratch[x] = total;
        out[x + 1] = MUInt16(kHalve ? total >> 1 : total);
      }
    }
  }
}

}  // namespace

void DUSKA_IntegralImage_8u16u_32s_C1R(const MUInt8* src, MInt32 srcStep, MUInt16* sum,
                                       MInt32 sumStep, MInt32* sqsum, MInt32 sqsumStep,
                                       MInt32 width, MInt32 height) {
  integral16<false>(src, srcStep, sum, sumStep, sqsum, sqsumStep, width, height);
}

void DUSKA_IntegralImage_8u16u_32s_C1R_Compress(const MUInt8* src, MInt32 srcStep, MUInt16* sum,
                                                MInt32 sumStep, MInt32* sqsum, MInt32 sqsumStep,
                                                MInt32 width, MInt32 height) {
  integral16<true>(src, srcStep, sum, sumStep, sqsum, sqsumStep, width, height);
}

void DUSKA_qryIntegral(const void* srcArr, void* sumArr, void* sqsumArr) {
  DUSKA_qryMat srcHeader{}, sumHeader{}, sqHeader{};
  MInt32 coi = 0;
  DUSKA_qryMat* src = DUSKA_qryGetMat(srcArr, &srcHeader, &coi);
  if (!src || coi != 0 || !src->data) return;
  DUSKA_qryMat* sum = DUSKA_qryGetMat(sumArr, &sumHeader, &coi);
  if (!sum || coi != 0 || !sum->data) return;
  DUSKA_qryMat* sq = nullptr;
  if (sqsumArr) {
    sq = DUSKA_qryGetMat(sqsumArr, &sqHeader, &coi);
    if (sq && (!sq->data || coi != 0)) return;
  }
  const MInt32 elemMask = 0x3F;
  if ((src->type & elemMask) != 0 || (sum->type & elemMask) != 3) return;
  if (src->rows < 1 || src->cols < 1) return;
  if (sum->rows != src->rows + 1 || sum->cols != src->cols + 1) return;
  if (sq && ((sq->type & elemMask) != 3 || sq->rows != sum->rows || sq->cols != sum->cols)) return;
  // A one-row matrix has step 0; only its first row is ever addressed then.
  auto row32 = [](DUSKA_qryMat* m, MInt32 r) {
    return reinterpret_cast<MUInt32*>(m->data + ptrdiff_t(r) * m->step);
  };
  const MInt32 w = src->cols;
  std::memset(row32(sum, 0), 0, size_t(w + 1) * 4);
  if (sq) std::memset(row32(sq, 0), 0, size_t(w + 1) * 4);
  for (MInt32 y = 0; y < src->rows; y++) {
    const MUInt8* s = src->data + ptrdiff_t(y) * src->step;
    const MUInt32* above = row32(sum, y);
    MUInt32* out = row32(sum, y + 1);
    out[0] = 0;
    MUInt32 rs = 0;
    for (MInt32 x = 0; x < w; x++) {
      rs += s[x];
      out[x + 1] = rs + above[x + 1];
    }
    if (sq) {
      const MUInt32* qa = row32(sq, y);
      MUInt32* q = row32(sq, y + 1);
      q[0] = 0;
      MUInt32 rq = 0;
      for (MInt32 x = 0; x < w; x++) {
        rq += MUInt32(jry8x32fSqrTab[s[x]]);
        q[x + 1] = rq + qa[x + 1];
      }
    }
  }
}
