// LUT Haar model tables: the walk of a table, its checker, and the loader
// that builds a cascade record over a table used in place. The loader copies
// stage heads, rectangles and bin parameters and points at the look-up
// tables; a mirror table carries table A only and takes table B from its
// parent. A loader that runs out of memory returns everything it took.
#include <cstring>
#include <initializer_list>

#include "facedetect/haar.h"

namespace {

inline MInt32 word(const MUInt8* p) {
  MInt32 v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr MInt32 kStageHead = 52;

inline MInt32 featureBytes(MInt32 kind) { return kind == 5 ? 20 : 16; }

// Kinds 1 and 5 keep their look-up tables in table A.
inline MInt32 tableACount(const MInt32* kc) { return kc[0] + kc[4]; }

// Offset words of a stage: 3 per weak classifier, one more for kinds 6 and
// 8 to 11, three more for kind 7.
inline MInt64 stageWords(MInt32 weak, const MInt32* kc) {
  return 3 * MInt64(weak) + kc[5] + 3 * MInt64(kc[6]) + kc[7] + kc[8] + kc[9] + kc[10];
}

// Walks the stages from offset 16; returns the end offset, or 0 when the
// walk leaves `size` bytes or a count is not sound.
MUInt32 walk(const MUInt8* t, MUInt32 size, bool mirror) {
  if (size < 16) return 0;
  const MInt32 stages = word(t + 4);
  if (stages < 1 || stages > 4096) return 0;
  MUInt64 off = 16;
  for (MInt32 s = 0; s < stages; s++) {
    if (off + kStageHead > size) return 0;
    const MInt32 weak = word(t + off);
    MInt32 kc[FD_KINDS];
    MInt64 total = 0;
    for (MInt32 k = 0; k < FD_KINDS; k++) {
      kc[k] = word(t + off + 4 + 4 * k);
      if (kc[k] < 0 || kc[k] > 65536) return 0;
      total += kc[k];
    }
    if (weak < 1 || total != weak) return 0;
    off += kStageHead + 16 * MUInt64(weak) + 4 * MUInt64(kc[4]);
    off += 96 * MUInt64(tableACount(kc));
    if (!mirror) off += 96 * MUInt64(weak - tableACount(kc));
    if (off > size) return 0;
  }
  return MUInt32(off);
}

}  // namespace

MInt32 fpry_LutWordCount(MInt32 kind) { return kind == 7 ? 6 : (kind >= 6 ? 4 : 3); }

MUInt32 fpry_LUTHidTableSize(const void* table, MUInt32 size, MBool mirror) {
  if (!table) return 0;
  return walk(static_cast<const MUInt8*>(table), size, mirror != 0);
}

MInt32 fpry_CheckLUTHidTable(const void* table, MUInt32 size, const void* parent, MUInt32 parentSize) {
  if (!table || size > 0x10000000u) return 0;
  const auto* t = static_cast<const MUInt8*>(table);
  const MUInt32 end = walk(t, size, parent != nullptr);
  if (end == 0 || end != size) return 0;
  const MInt32 W = word(t + 8), H = word(t + 12);
  // The turned orientations need a square window; packed words hold 5 bits.
  if (W != H || W < 3 || W > 31) return 0;
  const auto* p = static_cast<const MUInt8*>(parent);
  if (p) {
    if (walk(p, parentSize, false) != parentSize) return 0;
    if (word(p + 4) < word(t + 4) || word(p + 8) != W || word(p + 12) != H) return 0;
  }
  MUInt32 off = 16, poff = 16;
  for (MInt32 s = 0; s < word(t + 4); s++) {
    const MInt32 weak = word(t + off);
    MInt32 kc[FD_KINDS];
    for (MInt32 k = 0; k < FD_KINDS; k++) kc[k] = word(t + off + 4 + 4 * k);
    if (p) {
      if (std::memcmp(p + poff, t + off, 48) != 0) return 0;  // weak and kind counts
      poff += kStageHead + 16 * weak + 4 * kc[4] + 96 * weak;
    }
    MUInt32 f = off + kStageHead;
    for (MInt32 k = 0; k < FD_KINDS; k++)
      for (MInt32 i = 0; i < kc[k]; i++) {
        const MInt32 n = k == 4 ? 3 : 2;
        for (MInt32 r = 0; r < n; r++) {
          const MUInt8* q = t + f + 4 * r;
          if (q[0] + q[2] > W || q[1] + q[3] > H || q[2] == 0 || q[3] == 0) return 0;
        }
        f += featureBytes(k + 1);
      }
    off += kStageHead + 16 * weak + 4 * kc[4] + 96 * (p ? tableACount(kc) : weak);
  }
  return 1;
}

namespace {

void freeAll(MMemContext ctx, std::initializer_list<void*> blocks) {
  for (void* b : blocks)
    if (b) MMemFree(ctx, b);
}

}  // namespace

LutHidCascade* fpry_LoadLUTHidCascade(MMemContext ctx, const LutHidCascade* parent, const void* table,
                                      MInt32 scaleCount) {
  if (!table || scaleCount < 1) return nullptr;
  const auto* t = static_cast<const MUInt8*>(table);
  // A mirror takes its parent's second look-up tables stage by stage: of
  // another shape it would read past the parent's stages or tables.
  if (parent && parent->stageCount != word(t + 4)) return nullptr;
  auto* c = static_cast<LutHidCascade*>(MMemAlloc(ctx, sizeof(LutHidCascade)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof(*c));
  c->stageCount = word(t + 4);
  c->windowWidth = word(t + 8);
  c->windowHeight = word(t + 12);
  c->scaleCount = scaleCount;
  const bool mirror = parent != nullptr;
  c->normArea = static_cast<MInt32*>(MMemAlloc(ctx, MUInt32(4 * scaleCount)));
  c->stages = c->stageCount > 0
                  ? static_cast<LutHidStage*>(MMemAlloc(ctx, MUInt32(sizeof(LutHidStage) * c->stageCount)))
                  : nullptr;
  if (!c->normArea || (c->stageCount > 0 && !c->stages)) {
    freeAll(ctx, {c->normArea, c->stages, c});
    return nullptr;
  }
  double s = 1.0;
  for (MInt32 k = 0; k < scaleCount; k++) {
    const MInt32 side = MInt32(double(c->windowWidth - 2) * s + 0.5);
    c->normArea[scaleCount - 1 - k] = side * side;
    s *= 1.2;
  }
  if (c->stageCount <= 0) return c;
  std::memset(c->stages, 0, sizeof(LutHidStage) * c->stageCount);
  // First walk: stage heads and the totals of weak classifiers and words.
  MInt64 wt = 0, ot = 0;
  MUInt32 off = 16;
  for (MInt32 i = 0; i < c->stageCount; i++) {
    LutHidStage* st = &c->stages[i];
    st->weakCount = word(t + off);
    for (MInt32 k = 0; k < FD_KINDS; k++) st->kindCount[k] = word(t + off + 4 + 4 * k);
    st->threshold = word(t + off + 48);
    if (mirror && (parent->stages[i].weakCount != st->weakCount ||
                   tableACount(parent->stages[i].kindCount) != tableACount(st->kindCount))) {
      freeAll(ctx, {c->normArea, c->stages, c});
      return nullptr;
    }
    wt += st->weakCount;
    ot += stageWords(st->weakCount, st->kindCount);
    off += kStageHead + 16 * st->weakCount + 4 * st->kindCount[4] +
           96 * (mirror ? tableACount(st->kindCount) : st->weakCount);
  }
  void* features = MMemAlloc(ctx, MUInt32(sizeof(LutHidFeature) * wt));
  void* bins = MMemAlloc(ctx, MUInt32(sizeof(LutBinParam) * wt));
  void* packed = MMemAlloc(ctx, MUInt32(4 * 4 * wt));
  void* words = MMemAlloc(ctx, MUInt32(4 * 4 * MInt64(scaleCount) * ot));
  bool ok = features && bins && packed && words;
  // Second walk: records, pointer blocks and look-up table addresses.
  MInt64 w = 0, v = 0;
  off = 16;
  for (MInt32 i = 0; ok && i < c->stageCount; i++) {
    LutHidStage* st = &c->stages[i];
    void** block = static_cast<void**>(MMemAlloc(ctx, MUInt32(sizeof(void*) * 4 * (scaleCount + 1))));
    if (!block) {
      ok = false;
      break;
    }
    auto** offs = reinterpret_cast<MInt32**>(block);
    auto** packTable = reinterpret_cast<MUInt32**>(block + 4 * scaleCount);
    for (MInt32 o = 0; o < 4; o++) {
      st->offsets[o] = offs + o * scaleCount;
      for (MInt32 k = 0; k < scaleCount; k++)
        st->offsets[o][k] = static_cast<MInt32*>(words) + (MInt64(o) * scaleCount + k) * ot + v;
      packTable[o] = static_cast<MUInt32*>(packed) + o * wt + w;
      st->packed[o] = &packTable[o];
    }
    st->features = static_cast<LutHidFeature*>(features) + w;
    st->bins = static_cast<LutBinParam*>(bins) + w;
    MUInt32 f = off + kStageHead;
    MInt32 n = 0;
    for (MInt32 k = 0; k < FD_KINDS; k++)
      for (MInt32 j = 0; j < st->kindCount[k]; j++, n++) {
        const MInt32 rects = k == 4 ? 3 : 2;
        std::memset(&st->features[n], 0, sizeof(LutHidFeature));
        std::memcpy(st->features[n].rects, t + f, size_t(4 * rects));
        // The stored start may be any word: the offset wraps as on the
        // target, and every bin is clamped where it is used.
        st->bins[n].offset = MInt32(8192u - MUInt32(word(t + f + 4 * rects)));
        st->bins[n].scale = word(t + f + 4 * rects + 4);
        f += featureBytes(k + 1);
      }
    st->lutA = reinterpret_cast<const MInt16*>(t + f);
    if (mirror)
      st->lutB = parent->stages[i].lutB;
    else
      st->lutB = st->lutA + FD_BINS * tableACount(st->kindCount);
    off = f + 96 * (mirror ? tableACount(st->kindCount) : st->weakCount);
    w += st->weakCount;
    v += stageWords(st->weakCount, st->kindCount);
  }
  if (!ok) {
    for (MInt32 i = 0; i < c->stageCount; i++)
      if (c->stages[i].offsets[0]) MMemFree(ctx, c->stages[i].offsets[0]);
    freeAll(ctx, {features, bins, packed, words, c->normArea, c->stages, c});
    return nullptr;
  }
  return c;
}
