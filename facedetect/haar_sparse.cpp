// Sparse cascade: the table walk and checker, the loader over a table used
// in place (a mirror takes its parent's bins and look-up tables), the
// preparation of granule offsets into the pyramid block for four
// orientations (with per-orientation streams of each weak classifier's
// words, stumps without bins where the tables allow), the window normaliser
// and the evaluation of one window, which leaves a stage as soon as the
// weak classifiers still to come cannot lift its sum above the threshold.
#include <algorithm>
#include <cstring>

#include "facedetect/haar.h"

namespace {

inline MInt32 word(const MUInt8* p) {
  MInt32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// A weak classifier of a unit-scale stage as a stump: its look-up entries
// are `lower` below bin m and `upper` from m on, and it adds `upper` exactly
// when invStd x f >= `least` = m x 2^22 - (offset + 2^21). False when its
// entries are not of that form or `least` passes 32 bits.
struct Stump {
  MInt32 least, lower, upper;
};

bool stumpOf(const LutHidSparseStage* st, MInt32 j, Stump* out) {
  const MInt16* lut = st->luts + FD_BINS * j;
  MInt32 m = 1;
  while (m < FD_BINS && lut[m] == lut[0]) m++;
  if (m == FD_BINS) m = FD_BINS - 1;  // one value: either side gives it
  for (MInt32 b = m; b < FD_BINS; b++)
    if (lut[b] != lut[m]) return false;
  const MInt64 least = (MInt64(m) << 22) - (MInt64(st->bins[j].offset) + (1 << 21));
  if (least < -0x7FFFFFFFLL - 1 || least > 0x7FFFFFFF) return false;
  *out = Stump{MInt32(least), lut[0], lut[m]};
  return true;
}

inline MInt64 granuleWords(const MInt32* kc) { return MInt64(kc[0]) + 2 * MInt64(kc[1]) + 3 * MInt64(kc[2]) + 4 * MInt64(kc[3]); }

MUInt32 walk(const MUInt8* t, MUInt32 size, bool mirror) {
  if (!t || size < 16) return 0;
  const MInt32 stages = word(t + 4);
  if (stages < 1 || stages > 4096) return 0;
  MUInt64 off = 16;
  for (MInt32 s = 0; s < stages; s++) {
    if (off + 24 > size) return 0;
    const MInt32 weak = word(t + off);
    MInt32 kc[4];
    MInt64 total = 0;
    for (MInt32 k = 0; k < 4; k++) {
      kc[k] = word(t + off + 8 + 4 * k);
      if (kc[k] < 0 || kc[k] > 65536) return 0;
      total += kc[k];
    }
    if (weak < 1 || total != weak) return 0;
    off += 24 + 4 * MUInt64(granuleWords(kc));
    if (!mirror) off += 104 * MUInt64(weak);
    if (off > size) return 0;
  }
  return MUInt32(off);
}

}  // namespace

MUInt32 fpry_LUTHidSparseTableSize(const void* table, MUInt32 size, MBool mirror) {
  return walk(static_cast<const MUInt8*>(table), size, mirror != 0);
}

MInt32 fpry_CheckLUTHidSparseTable(const void* table, MUInt32 size, const void* parent, MUInt32 parentSize) {
  const auto* t = static_cast<const MUInt8*>(table);
  const auto* p = static_cast<const MUInt8*>(parent);
  if (!t || size < 16 || size > 0x10000000u || walk(t, size, p != nullptr) != size) return 0;
  const MInt32 W = word(t + 8), H = word(t + 12);
  if (W != H || W < 2 || W > 32) return 0;
  if (p && (walk(p, parentSize, false) != parentSize || word(p + 4) < word(t + 4) || word(p + 8) != W ||
            word(p + 12) != H))
    return 0;
  MUInt32 off = 16, poff = 16;
  for (MInt32 s = 0; s < word(t + 4); s++) {
    const MInt32 weak = word(t + off);
    MInt32 kc[4];
    for (MInt32 k = 0; k < 4; k++) kc[k] = word(t + off + 8 + 4 * k);
    const MInt64 nw = granuleWords(kc);
    if (p && std::memcmp(p + poff, t + off, 24) != 0) return 0;  // weak count, threshold, kind counts
    for (MInt64 i = 0; i < 2 * nw; i++) {
      MUInt16 code;
      std::memcpy(&code, t + off + 24 + 2 * i, 2);
      const MInt32 x = code & 31, y = (code >> 5) & 31, lv = code >> 10;
      if (lv > 3 || x + (1 << lv) > W || y + (1 << lv) > H) return 0;
      if (p) {
        MUInt16 pc;
        std::memcpy(&pc, p + poff + 24 + 2 * i, 2);
        const MInt32 px = pc & 31, py = (pc >> 5) & 31, plv = pc >> 10;
        if (plv != lv || py != y || W - px - (1 << lv) != x) return 0;
      }
    }
    off += 24 + 4 * MUInt32(nw) + (p ? 0 : 104 * weak);
    if (p) poff += 24 + 4 * MUInt32(nw) + 104 * weak;
  }
  return 1;
}

LutHidSparseCascade* fpry_LoadLUTHidSparseCascade(MMemContext ctx, const LutHidSparseCascade* parent,
                                                  const void* table, MInt32 scaleCount) {
  if (!table || scaleCount < 1) return nullptr;
  const auto* t = static_cast<const MUInt8*>(table);
  // A mirror takes its parent's bins and look-up tables stage by stage and
  // weak classifier by weak classifier: of another shape it would read past
  // the parent's stages or tables.
  if (parent && parent->stageCount != word(t + 4)) return nullptr;
  auto* c = static_cast<LutHidSparseCascade*>(MMemAlloc(ctx, sizeof(LutHidSparseCascade)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof(*c));
  c->stageCount = word(t + 4);
  c->windowWidth = word(t + 8);
  c->windowHeight = word(t + 12);
  c->scaleCount = scaleCount;
  c->normArea = static_cast<MInt32*>(MMemAlloc(ctx, MUInt32(4 * scaleCount)));
  c->stages = c->stageCount > 0 ? static_cast<LutHidSparseStage*>(
                                      MMemAlloc(ctx, MUInt32(sizeof(LutHidSparseStage) * c->stageCount)))
                                : nullptr;
  auto fail = [&](void* extra) {
    if (extra) MMemFree(ctx, extra);
    if (c->normArea) MMemFree(ctx, c->normArea);
    if (c->stages) MMemFree(ctx, c->stages);
    MMemFree(ctx, c);
    return static_cast<LutHidSparseCascade*>(nullptr);
  };
  if (!c->normArea || !c->stages) return fail(nullptr);
  double s = 1.0;
  for (MInt32 k = 0; k < scaleCount; k++) {
    c->normArea[scaleCount - 1 - k] =
        MInt32(double(c->windowHeight - 2) * s + 0.5) * MInt32(double(c->windowWidth - 2) * s + 0.5);
    s *= 1.2;
  }
  MUInt32 off = 16;
  for (MInt32 i = 0; i < c->stageCount; i++) {
    LutHidSparseStage* st = &c->stages[i];
    std::memset(st, 0, sizeof(*st));
    st->weakCount = word(t + off);
    st->threshold = word(t + off + 4);
    for (MInt32 k = 0; k < 4; k++) st->kindCount[k] = word(t + off + 8 + 4 * k);
    st->granuleWords = reinterpret_cast<const MUInt32*>(t + off + 24);
    const MInt64 nw = granuleWords(st->kindCount);
    off += 24 + 4 * MUInt32(nw);
    if (parent) {
      if (parent->stages[i].weakCount != st->weakCount) return fail(nullptr);
      st->bins = parent->stages[i].bins;
      st->luts = parent->stages[i].luts;
    } else {
      st->bins = reinterpret_cast<const LutBinParam*>(t + off);
      st->luts = reinterpret_cast<const MInt16*>(t + off + 8 * st->weakCount);
      off += 104 * MUInt32(st->weakCount);
    }
    st->unitScale = 1;
    st->stumps = 1;
    MUInt32 lowerSum = 0;
    MInt64 rises = 0;
    for (MInt32 j = 0; j < st->weakCount; j++) {
      st->unitScale &= st->bins[j].scale == 8192 && st->bins[j].offset <= 0x7FFFFFFF - (1 << 21) ? 1 : 0;
      Stump sp{};
      st->stumps &= stumpOf(st, j, &sp) ? 1 : 0;
      lowerSum += MUInt32(sp.lower);
      rises += std::max<MInt64>(0, MInt64(sp.upper) - sp.lower);
    }
    // The bound compares the sum against threshold + 1 less the rises to
    // come, which must stay within 32 bits.
    const MInt64 lowest = MInt64(st->threshold) + 1 - rises;
    st->stumps &= st->unitScale & (rises <= 0x7FFFFFFF && st->threshold < 0x7FFFFFFF &&
                                   lowest >= -0x7FFFFFFFLL - 1 ? 1 : 0);
    st->lowerSum = lowerSum;
  }
  // One block: the offset arrays of the stages evaluated from them (GP
  // entries per orientation), the stages' best-rest sums, then the streams
  // of the unit-scale stages (GS + 3 WS words per orientation). A stage keeps
  // its granule offsets in the one form its evaluation reads: held in both,
  // the converted tables' offsets took 0.7 MB of the detector's pool that
  // no scan read.
  // Last, the bin clamps of the look-up stages that have them.
  auto clamps = [](const LutHidSparseStage* st) {
    if (st->unitScale) return false;
    for (MInt32 j = 0; j < st->weakCount; j++) {
      const LutBinParam& b = st->bins[j];
      if (b.scale < 1 || b.scale > (1 << 24) || b.offset < -(1 << 23) || b.offset > (1 << 23)) return false;
    }
    return true;
  };
  MInt64 rests = 0, GP = 0, GS = 0, WS = 0, CL = 0;
  for (MInt32 i = 0; i < c->stageCount; i++) {
    const LutHidSparseStage* st = &c->stages[i];
    rests += MInt64(st->weakCount) + 1;
    (st->unitScale ? GS : GP) += 2 * granuleWords(st->kindCount);
    if (st->unitScale) WS += st->weakCount;
    if (clamps(st)) CL += 2 * MInt64(st->weakCount);
  }
  const MInt64 blockBytes = 16 * GP + 4 * rests + 16 * (GS + 3 * WS) + 4 * CL;
  if (blockBytes > 0x7FFFFFFF) return fail(nullptr);
  auto* block = static_cast<MInt32*>(MMemAlloc(ctx, MUInt32(blockBytes)));
  if (!block) return fail(nullptr);
  c->block = block;
  MInt64 gp = 0, sw = 0;
  MInt32* rest = block + 4 * GP;
  MInt32* streams = rest + rests;
  MInt32* clamp = streams + 4 * (GS + 3 * WS);
  for (MInt32 i = 0; i < c->stageCount; i++) {
    LutHidSparseStage* st = &c->stages[i];
    if (clamps(st)) {
      st->binClamp = clamp;
      for (MInt32 j = 0; j < st->weakCount; j++) fpry_LutBinClamp(st->bins[j].scale, &clamp[2 * j], &clamp[2 * j + 1]);
      clamp += 2 * st->weakCount;
    }
    for (MInt32 o = 0; o < 4; o++) {
      st->offsets[o] = st->unitScale ? nullptr : block + o * GP + gp;
      st->weakWords[o] = st->unitScale ? streams + o * (GS + 3 * WS) + sw : nullptr;
    }
    if (st->unitScale)
      sw += 2 * granuleWords(st->kindCount) + 3 * MInt64(st->weakCount);
    else
      gp += 2 * granuleWords(st->kindCount);
    // Sums of at most 65535 entries of 16 bits stay inside 32 bits; a
    // longer stage (the checker lets one have up to 4 x 65536) gets none,
    // and its sums are taken in 64 bits, which they may need.
    st->bestRest = st->weakCount < 65536 ? rest : nullptr;
    rest[st->weakCount] = 0;
    MInt64 acc = 0;
    for (MInt32 j = st->weakCount - 1; j >= 0; j--) {
      MInt32 best = st->luts[FD_BINS * j];
      for (MInt32 b = 1; b < FD_BINS; b++) best = std::max<MInt32>(best, st->luts[FD_BINS * j + b]);
      acc += best;
      rest[j] = st->bestRest ? MInt32(acc) : 0;
    }
    rest += st->weakCount + 1;
  }
  return c;
}

void ryInitialSparseCascade_32shift(LutHidSparseCascade* c, const ImageHeader*, const ImageHeader* sqSum,
                                    const ImageHeader* sum16, ImageHeader* const pyramid[4]) {
  if (!c || !c->stages || !pyramid || !pyramid[0]) return;
  fpry_ryGetMat(sqSum, &c->sqSumMat, nullptr);
  fpry_ryGetMat(sum16, &c->sum16Mat, nullptr);
  for (MInt32 l = 0; l < 4; l++) c->pyramid[l] = pyramid[l];
  const MInt32 W = c->windowWidth;
  const MInt64 plane = MInt64(pyramid[0]->widthStep) * pyramid[0]->height;
  // Granule k of a stage in orientation o: its level's plane, row and column.
  const auto offsetOf = [&](const LutHidSparseStage* st, MInt64 k, MInt32 o) {
    const MUInt16 code = MUInt16(st->granuleWords[k / 2] >> (16 * (k & 1)));
    const MInt32 x = code & 31, y = (code >> 5) & 31, lv = (code >> 10) & 3;
    const MInt32 d = 1 << lv;
    const MInt32 pitch = pyramid[lv] ? pyramid[lv]->widthStep : pyramid[0]->widthStep;
    const MInt32 col[4] = {x, y, W - y - d, W - x - d};
    const MInt32 row[4] = {y, W - x - d, x, W - y - d};
    return MInt32(lv * plane + MInt64(row[o]) * pitch + col[o]);
  };
  for (MInt32 i = 0; i < c->stageCount; i++) {
    LutHidSparseStage* st = &c->stages[i];
    if (!st->unitScale) {
      const MInt64 n = 2 * granuleWords(st->kindCount);
      for (MInt64 k = 0; k < n; k++)
        for (MInt32 o = 0; o < 4; o++) st->offsets[o][k] = offsetOf(st, k, o);
      continue;
    }
    // The streams: each weak classifier's granule offsets, bias and best
    // rest; for stumps its least product, its rise and the rises still to come.
    MInt64 rises = 0;
    for (MInt32 j = 0; j < st->weakCount; j++) {
      Stump sp{};
      if (st->stumps && stumpOf(st, j, &sp)) rises += std::max<MInt64>(0, MInt64(sp.upper) - sp.lower);
    }
    MInt32* to[4] = {st->weakWords[0], st->weakWords[1], st->weakWords[2], st->weakWords[3]};
    MInt64 g = 0;
    MInt32 j = 0;
    for (MInt32 kind = 1; kind <= 4; kind++)
      for (MInt32 q = 0; q < st->kindCount[kind - 1]; q++, j++, g += 2 * kind) {
        Stump sp{};
        const bool stump = st->stumps && stumpOf(st, j, &sp);
        const MInt64 rise = MInt64(sp.upper) - sp.lower;
        if (stump) rises -= std::max<MInt64>(0, rise);
        for (MInt32 o = 0; o < 4; o++) {
          for (MInt32 k = 0; k < 2 * kind; k++) *to[o]++ = offsetOf(st, g + k, o);
          if (stump) {
            *to[o]++ = sp.least;
            *to[o]++ = MInt32(rise);
            *to[o]++ = MInt32(MInt64(st->threshold) + 1 - rises);
          } else {
            *to[o]++ = st->bins[j].offset + (1 << 21);
            *to[o]++ = st->bestRest ? st->bestRest[j + 1] : 0;
          }
        }
      }
  }
}

void rySetImagesForSparseClassifierCascade(LutHidSparseCascade* c, double scale) {
  if (!c || !(scale > 0.0)) return;
  const MInt32 k = MInt32(scale + 0.5);
  const MInt32 w = MInt32(double(c->windowWidth - 2) * scale + 0.5);
  const MInt32 h = MInt32(double(c->windowHeight - 2) * scale + 0.5);
  const MInt32 cx[4] = {k, k + w, k, k + w}, cy[4] = {k, k, k + h, k + h};
  const size_t sqBytes = fpry_MatTypeCode(&c->sqSumMat) == 6 ? 8 : 4;
  for (MInt32 i = 0; i < 4; i++) {
    c->sqCorner[i] =
        c->sqSumMat.data ? c->sqSumMat.data + ptrdiff_t(cy[i]) * c->sqSumMat.step + ptrdiff_t(sqBytes) * cx[i] : nullptr;
    c->sum16Corner[i] =
        c->sum16Mat.data ? c->sum16Mat.data + ptrdiff_t(cy[i]) * c->sum16Mat.step + 2 * cx[i] : nullptr;
  }
}

namespace {

inline MInt32 invStdOf(MInt64 v) {
  if (v <= 0) return 0;
  if (v < (MInt64(1) << 31)) return fpry_InvStdOfSmall(MInt32(v));
  const MInt32 root = rySqrt64(MUInt32(MUInt64(v)), MUInt32(MUInt64(v) >> 32));
  return (1 << 28) / (root > 0 ? root : 1);
}

}  // namespace

void fpry_ComputeSparseInvVar_32shift(const LutHidSparseCascade* c, MInt32 slot, ScanWindow* windows,
                                      MInt32 count) {
  if (!c || !windows || count < 1) return;
  const ptrdiff_t half = ptrdiff_t(c->windowHeight / 2) * (c->sum16Mat.step / 2);
  const bool wide = fpry_MatTypeCode(&c->sqSumMat) == 6;
  const MInt64 N = c->normArea[slot];
  for (MInt32 n = 0; n < count; n++) {
    const ptrdiff_t p = windows[n].packedPos;
    auto T = [&](MInt32 i, ptrdiff_t extra) {
      return MUInt32(reinterpret_cast<const MUInt16*>(c->sum16Corner[i])[p + extra]);
    };
    const MUInt32 A = (T(0, 0) - T(1, 0) + T(1, half) - T(0, half)) & 0xFFFFu;
    const MUInt32 B = (T(3, 0) - T(2, 0) + T(0, half) - T(1, half)) & 0xFFFFu;
    const MInt64 S = MInt64(A) + B;
    MUInt64 Q;
    if (wide) {
      auto R = [&](MInt32 i) { return MUInt64(reinterpret_cast<const MInt64*>(c->sqCorner[i])[p]); };
      Q = R(0) - R(1) - R(2) + R(3);
    } else {
      auto R = [&](MInt32 i) { return MUInt32(reinterpret_cast<const MInt32*>(c->sqCorner[i])[p]); };
      Q = MUInt32(R(0) - R(1) - R(2) + R(3));
    }
    windows[n].invStd = invStdOf(N * MInt64(Q) - S * S);
  }
}

namespace {

// The weak classifiers of kind K (K granules added, K subtracted) of one
// stage: their look-up entries added to sum. With `Bounded`, false as soon
// as the stage can no longer pass: the rest of its weak classifiers (their
// best entries summed in bestRest) cannot lift the sum above the threshold.
template <MInt32 K, bool Bounded>
inline bool kindGroup(const MUInt8* base, const MInt32*& off, const LutBinParam*& bins, const MInt16*& lut,
                      const MInt32*& rest, MInt32 count, MInt32 invStd, MUInt32& sum, MInt64 threshold) {
  for (MInt32 j = 0; j < count; j++) {
    // Spelt out for each kind: a loop of one to four granules is not unrolled
    // by every compiler, and its counter costs as much as the additions.
    MInt32 f = MInt32(base[off[0]]) - MInt32(base[off[K]]);
    if constexpr (K >= 2) f += MInt32(base[off[1]]) - MInt32(base[off[K + 1]]);
    if constexpr (K >= 3) f += MInt32(base[off[2]]) - MInt32(base[off[K + 2]]);
    if constexpr (K >= 4) f += MInt32(base[off[3]]) - MInt32(base[off[K + 3]]);
    off += 2 * K;
    sum += MUInt32(MInt32(lut[fpry_LutBin(*bins++, invStd, f)]));
    lut += FD_BINS;
    if constexpr (Bounded) {
      ++rest;
      if (MInt64(MInt32(sum)) + *rest <= threshold) return false;
    }
  }
  return true;
}

// As kindGroup, from a stage's stream, for bins of scale 8192.
template <MInt32 K, bool Bounded>
inline bool streamGroup(const MUInt8* base, const MInt32*& w, const MInt16*& lut, MInt32 count, MInt32 invStd,
                        MUInt32& sum, MInt64 threshold) {
  for (MInt32 j = 0; j < count; j++) {
    MInt32 f = MInt32(base[w[0]]) - MInt32(base[w[K]]);
    if constexpr (K >= 2) f += MInt32(base[w[1]]) - MInt32(base[w[K + 1]]);
    if constexpr (K >= 3) f += MInt32(base[w[2]]) - MInt32(base[w[K + 2]]);
    if constexpr (K >= 4) f += MInt32(base[w[3]]) - MInt32(base[w[K + 3]]);
    MInt64 bin = (MInt64(w[2 * K]) + MInt64(invStd) * f) >> 22;
    bin = bin < 0 ? 0 : bin;
    bin = bin > FD_BINS - 1 ? FD_BINS - 1 : bin;
    sum += MUInt32(MInt32(lut[bin]));
    lut += FD_BINS;
    const MInt32 rest = w[2 * K + 1];
    w += 2 * K + 2;
    if constexpr (Bounded) {
      if (MInt64(MInt32(sum)) + rest <= threshold) return false;
    }
  }
  return true;
}

// As streamGroup for a stage of stumps. The sum starts from the stage's
// lower values and each weak classifier adds its rise when the window is on
// its upper side; the stage cannot pass once the sum is below its limit,
// threshold + 1 less the positive rises still to come, the same test as the
// best rest against the plain sum.
template <MInt32 K>
inline void stumpStep(const MUInt8* base, const MInt32*& w, MInt64 invStd, MUInt32& sum) {
  MInt32 f = MInt32(base[w[0]]) - MInt32(base[w[K]]);
  if constexpr (K >= 2) f += MInt32(base[w[1]]) - MInt32(base[w[K + 1]]);
  if constexpr (K >= 3) f += MInt32(base[w[2]]) - MInt32(base[w[K + 2]]);
  if constexpr (K >= 4) f += MInt32(base[w[3]]) - MInt32(base[w[K + 3]]);
  // Added under a mask: which side a window falls on follows the image,
  // and a mispredicted jump costs more than the whole weak classifier.
  const MUInt32 upper = MUInt32((MInt64(w[2 * K]) - 1 - invStd * f) >> 63);
  sum += MUInt32(w[2 * K + 1]) & upper;
  w += 2 * K + 3;
}

// Once the sum is below a limit it stays below every later one (a limit
// grows by no more than the rise in between), so the bound is looked at
// after every second weak classifier.
template <MInt32 K, bool Bounded>
inline bool stumpGroup(const MUInt8* base, const MInt32*& w, MInt32 count, MInt64 invStd, MUInt32& sum) {
  MInt32 j = 0;
  for (; j + 2 <= count; j += 2) {
    stumpStep<K>(base, w, invStd, sum);
    stumpStep<K>(base, w, invStd, sum);
    if constexpr (Bounded) {
      if (MInt32(sum) < w[-1]) return false;
    }
  }
  if (j < count) {
    stumpStep<K>(base, w, invStd, sum);
    if constexpr (Bounded) {
      if (MInt32(sum) < w[-1]) return false;
    }
  }
  return true;
}

template <bool Bounded>
inline bool stumpSum(const LutHidSparseStage* st, const MUInt8* base, const MInt32* w, MInt32 invStd,
                     MUInt32& sum) {
  const MInt64 threshold = st->threshold;
  if (Bounded && *st->bestRest <= threshold) return false;
  sum = st->lowerSum;
  return stumpGroup<1, Bounded>(base, w, st->kindCount[0], invStd, sum) &&
         stumpGroup<2, Bounded>(base, w, st->kindCount[1], invStd, sum) &&
         stumpGroup<3, Bounded>(base, w, st->kindCount[2], invStd, sum) &&
         stumpGroup<4, Bounded>(base, w, st->kindCount[3], invStd, sum);
}

template <bool Bounded>
inline bool streamSum(const LutHidSparseStage* st, const MUInt8* base, const MInt32* w, MInt32 invStd,
                      MUInt32& sum) {
  const MInt16* lut = st->luts;
  const MInt64 threshold = st->threshold;
  if (Bounded && *st->bestRest <= threshold) return false;
  return streamGroup<1, Bounded>(base, w, lut, st->kindCount[0], invStd, sum, threshold) &&
         streamGroup<2, Bounded>(base, w, lut, st->kindCount[1], invStd, sum, threshold) &&
         streamGroup<3, Bounded>(base, w, lut, st->kindCount[2], invStd, sum, threshold) &&
         streamGroup<4, Bounded>(base, w, lut, st->kindCount[3], invStd, sum, threshold);
}

// One stage's sum at the window; false when the stage cannot pass.
template <bool Bounded>
inline bool stageSum(const LutHidSparseStage* st, const MUInt8* base, const MInt32* off, MInt32 invStd,
                     MUInt32& sum) {
  const LutBinParam* bins = st->bins;
  const MInt16* lut = st->luts;
  const MInt32* rest = st->bestRest;
  const MInt64 threshold = st->threshold;
  if (Bounded && *rest <= threshold) return false;
  return kindGroup<1, Bounded>(base, off, bins, lut, rest, st->kindCount[0], invStd, sum, threshold) &&
         kindGroup<2, Bounded>(base, off, bins, lut, rest, st->kindCount[1], invStd, sum, threshold) &&
         kindGroup<3, Bounded>(base, off, bins, lut, rest, st->kindCount[2], invStd, sum, threshold) &&
         kindGroup<4, Bounded>(base, off, bins, lut, rest, st->kindCount[3], invStd, sum, threshold);
}

}  // namespace

MInt32 runSparseClassifier_32shift(const LutHidSparseCascade* c, const ScanWindow* win, MInt32 o,
                                   MInt32* confidence, MInt32 start) {
  const MInt32 column = win->packedPos % FD_INTEGRAL_ROW, row = win->packedPos / FD_INTEGRAL_ROW;
  const ImageHeader* l0 = c->pyramid[0];
  const MUInt8* base = l0->imageData + ptrdiff_t(row) * l0->widthStep + column;
  const MInt32 stages = c->stageCount;
  if (start >= stages) {
    if (confidence) *confidence = 0;
    return 1;
  }
  const MInt32 oi = (o >= 1 && o <= 4) ? o - 1 : 3;
  const MInt32 divisor = stages - start;
  MInt64 acc = 0;
  for (MInt32 s = start; s < stages; s++) {
    const LutHidSparseStage* st = &c->stages[s];
    MUInt32 sum = 0;
    const MInt32* off = st->offsets[oi];
    bool open;
    if (st->stumps)
      open = st->bestRest ? stumpSum<true>(st, base, st->weakWords[oi], win->invStd, sum)
                          : stumpSum<false>(st, base, st->weakWords[oi], win->invStd, sum);
    else if (st->unitScale)
      open = st->bestRest ? streamSum<true>(st, base, st->weakWords[oi], win->invStd, sum)
                          : streamSum<false>(st, base, st->weakWords[oi], win->invStd, sum);
    else
      open = st->bestRest ? stageSum<true>(st, base, off, win->invStd, sum)
                          : stageSum<false>(st, base, off, win->invStd, sum);
    const MInt64 margin = MInt64(MInt32(sum)) - st->threshold;
    if (!open || margin <= 0) {
      if (confidence) *confidence = fpry_MeanMargin(acc, divisor);
      return -s;
    }
    acc += margin >> 10;
  }
  if (confidence) *confidence = fpry_MeanMargin(acc, divisor);
  return 1;
}
