// The LUT Haar cascade evaluated a second way: at scan windows, over the
// 16-bit wrap-around integral (every box sum modulo 2^16), with each
// feature's geometry decoded from its packed word (written for the unit
// slot by the preparation) and the window normaliser computed beforehand.
// Only slot 0 of a stage's packed-word table is the orientation's own; the
// runners refuse any other slot.
#include "facedetect/haar_geom.h"

namespace {

// Units are integral entries from the window's corner. x2 and y2 are read for kinds 6 to 11 only.
struct Packed {
  MInt32 x1, x2, y1, y2, w, h;
};

// Five bits a field, lowest first, in the order x1, x2, y1, y2, w, h, so no value passes 31; the
// top two bits are ignored. A word of (2 << 25) | (3 << 20) is a box 3 wide and 2 high at the
// corner.
inline Packed unpack(MUInt32 v) {
  return {MInt32(v & 31), MInt32((v >> 5) & 31), MInt32((v >> 10) & 31), MInt32((v >> 15) & 31),
          MInt32((v >> 20) & 31), MInt32((v >> 25) & 31)};
}

// Box sum from four corners. Wrapped corners cancel, so a true sum below 65536 comes out exact: 10
// - 65530 - 0 + 0, masked, is 16.
template <MInt32 ROW>
inline MInt32 R(const MUInt16* c, MInt32 x, MInt32 y, MInt32 w, MInt32 h) {
  auto I = [c](MInt32 cx, MInt32 cy) { return MUInt32(c[ptrdiff_t(cy) * ROW + cx]); };
  return MInt32((I(x + w, y + h) - I(x + w, y) - I(x, y + h) + I(x, y)) & 0xFFFFu);
}

// Words and bins are read in step, one each per weak classifier in rising kind order, so the
// tables must be laid out in that order too.
template <MInt32 O, MInt32 ROW>
MInt32 shortStageSum(const LutHidStage* st, const MUInt32* words, MInt32 invStd, const MUInt16* c) {
  MUInt32 sum = 0;
  const MInt16* lutA = st->lutA;
  const MInt16* lutB = st->lutB;
  const LutBinParam* bins = st->bins;
  for (MInt32 kind = 1; kind <= FD_KINDS; kind++) {
    const bool row = fdAlongRow(kind, O);
    const MInt32 sx = row ? 1 : 0, sy = row ? 0 : 1;  // one unit along the axis
    for (MInt32 j = 0; j < st->kindCount[kind - 1]; j++) {
      const Packed p = unpack(*words++);
      const MInt32 w = p.w, h = p.h;
      // Sum of m unit boxes laid end to end from the first corner.
      auto along = [&](MInt32 m) { return R<ROW>(c, p.x1, p.y1, row ? m * w : w, row ? h : m * h); };
      MInt32 f;
      switch (kind) {
        case 1:
        case 2: {
          // Twice one box less the pair is that box minus the other: with 70 and 40, 2 x 70 - 110
          // = 30. k picks the box that counts as positive in this orientation.
          const MInt32 k = fdSign(kind, O) > 0 ? 0 : 1;
          f = 2 * R<ROW>(c, p.x1 + k * sx * w, p.y1 + k * sy * h, w, h) - along(2);
          break;
        }
        case 3:
        case 4:
          // The middle box against its two neighbours, weighted so that a flat area gives 0.
          f = 3 * R<ROW>(c, p.x1 + sx * w, p.y1 + sy * h, w, h) - along(3);
          break;
        case 5:
          if (fdSign(5, O) > 0)
            f = 2 * R<ROW>(c, p.x1, p.y1, w, h) + 2 * R<ROW>(c, p.x1 + w, p.y1 + h, w, h) -
                R<ROW>(c, p.x1, p.y1, 2 * w, 2 * h);
          else
            f = 2 * R<ROW>(c, p.x1 + w, p.y1, w, h) + 2 * R<ROW>(c, p.x1, p.y1 + h, w, h) -
                R<ROW>(c, p.x1, p.y1, 2 * w, 2 * h);
          break;
        case 6:
          f = R<ROW>(c, p.x2, p.y2, w, h) - R<ROW>(c, p.x1, p.y1, w, h);
          break;
        case 7:
          // The second box has its sides swapped, so both boxes keep the same area.
          f = R<ROW>(c, p.x2, p.y2, h, w) - R<ROW>(c, p.x1, p.y1, w, h);
          break;
        case 11:
          f = 4 * R<ROW>(c, p.x2, p.y2, w, h) - along(4);
          break;
        default:  // 8, 9, 10
          f = 3 * R<ROW>(c, p.x2, p.y2, w, h) - along(3);
          break;
      }
      const MInt16* lut;
      // Each table is packed for its own kinds, so only the pointer just used moves on; bins serve
      // both.
      if (kind == 1 || kind == 5) {
        lut = lutA;
        lutA += FD_BINS;
      } else {
        lut = lutB;
        lutB += FD_BINS;
      }
      // Entries are signed but added as unsigned, so an overflow wraps instead of being undefined.
      sum += MUInt32(MInt32(lut[fpry_LutBin(*bins++, invStd, f)]));
    }
  }
  return MInt32(sum);
}

// Returns 1 when the window passes, or -s when stage s rejects it, so a rejection at stage 0
// returns 0.
template <MInt32 ROW>
MInt32 runShort(const LutHidCascade* c, const ScanWindow* win, MInt32 slot, MInt32 o, MInt32* confidence,
                MInt32 start) {
  // Slot k would read orientation o + k's words, or past the four-entry
  // table: only the unit slot's own words are sound.
  if (slot != 0) {
    if (confidence) *confidence = 0;
    return 0;
  }
  // Cast before adding: packedPos counts 16-bit entries, not bytes.
  const MUInt16* corner = reinterpret_cast<const MUInt16*>(c->sum16Mat.data) + win->packedPos;
  if (start >= c->stageCount) {
    if (confidence) *confidence = 0;
    return 1;
  }
  const MInt32 oi = (o >= 1 && o <= 4) ? o : 4;
  MInt64 acc = 0;
  for (MInt32 s = start; s < c->stageCount; s++) {
    const LutHidStage* st = &c->stages[s];
    const MUInt32* words = st->packed[oi - 1][slot];
    MInt32 sum;
    switch (oi) {
      case 1: sum = shortStageSum<1, ROW>(st, words, win->invStd, corner); break;
      case 2: sum = shortStageSum<2, ROW>(st, words, win->invStd, corner); break;
      case 3: sum = shortStageSum<3, ROW>(st, words, win->invStd, corner); break;
      default: sum = shortStageSum<4, ROW>(st, words, win->invStd, corner); break;
    }
    // Taken in 64 bits so the difference cannot overflow. A sum equal to the threshold fails.
    const MInt64 margin = MInt64(sum) - st->threshold;
    if (margin <= 0) {
      // Divides by the whole stage count, not by the stages run: passed margins of 2048 and 5120
      // in a cascade of 4 give (2 + 5) / 4 = 1.
      if (confidence) *confidence = MInt32(acc / c->stageCount);
      return -s;
    }
    acc += margin >> 10;
  }
  if (confidence) *confidence = MInt32(acc / c->stageCount);
  return 1;
}

// Scaled so that a root of 65536 gives 2^28 / 65536 = 4096; a variance of zero yields 0.
MInt32 invStdOf(MInt64 v) {
  if (v == 0) return 0;
  if (v > 0 && v < (MInt64(1) << 31)) return fpry_InvStdOfSmall(MInt32(v));
  const MInt32 root = rySqrt64(MUInt32(MUInt64(v)), MUInt32(MUInt64(v) >> 32));
  return (1 << 28) / (root > 0 ? root : 1);
}

void invVar(const LutHidCascade* c, ScanWindow* windows, MInt32 count, bool direct) {
  if (!c || !windows) return;
  const bool wide = fpry_MatTypeCode(&c->sqSumMat) == 6;
  for (MInt32 n = 0; n < count; n++) {
    const ptrdiff_t p = windows[n].packedPos;
    auto T = [&](MInt32 i) { return MUInt32(reinterpret_cast<const MUInt16*>(c->sum16Corner[i])[p]); };
    const MInt64 S = MInt64((T(0) - T(1) - T(2) + T(3)) & 0xFFFFu);
    // Unless direct, the position is split as row x 256 + column and rebuilt for the squares' own
    // row length: 517 is row 2, column 5, which at 100 columns becomes 205.
    const ptrdiff_t q = direct ? p : ptrdiff_t(p >> 8) * c->sqSumMat.cols + (p & 0xFF);
    MUInt64 Q;
    if (wide) {
      auto U = [&](MInt32 i) { return MUInt64(reinterpret_cast<const MInt64*>(c->sqCorner[i])[q]); };
      Q = U(0) - U(1) - U(2) + U(3);
    } else {
      auto U = [&](MInt32 i) { return MUInt32(reinterpret_cast<const MInt32*>(c->sqCorner[i])[q]); };
      // Unsigned 32-bit differences let wrapped corners cancel, provided the window's own sum of
      // squares fits 32 bits.
      Q = MUInt32(U(0) - U(1) - U(2) + U(3));
    }
    // Same form as the sparse cascade's normaliser, with a fixed 324 in place of normArea.
    windows[n].invStd = invStdOf(324 * MInt64(Q) - S * S);
  }
}

}  // namespace

// Fixes orientation and row length at compile time, so the kind and sign choices depend on
// constants.
#define FD_SHORT(name, O, ROW)                                                                \
  MInt32 name(const LutHidStage* st, const MUInt32* w, MInt32 i, const MUInt16* c) {         \
    return shortStageSum<O, ROW>(st, w, i, c);                                                \
  }
FD_SHORT(ryComputeShortStageSum_8, 1, FD_SHORT_ROW_8)
FD_SHORT(ryComputeShortStageSum2_8, 2, FD_SHORT_ROW_8)
FD_SHORT(ryComputeShortStageSum3_8, 3, FD_SHORT_ROW_8)
FD_SHORT(ryComputeShortStageSum4_8, 4, FD_SHORT_ROW_8)
FD_SHORT(ryComputeShortStageSum_9, 1, FD_INTEGRAL_ROW)
FD_SHORT(ryComputeShortStageSum2_9, 2, FD_INTEGRAL_ROW)
FD_SHORT(ryComputeShortStageSum3_9, 3, FD_INTEGRAL_ROW)
FD_SHORT(ryComputeShortStageSum4_9, 4, FD_INTEGRAL_ROW)
#undef FD_SHORT

MInt32 runClassifier_8(const LutHidCascade* c, const ScanWindow* w, MInt32 slot, MInt32 o, MInt32* conf,
                       MInt32 start) {
  return runShort<FD_SHORT_ROW_8>(c, w, slot, o, conf, start);
}

MInt32 runClassifier_9(const LutHidCascade* c, const ScanWindow* w, MInt32 slot, MInt32 o, MInt32* conf,
                       MInt32 start) {
  return runShort<FD_INTEGRAL_ROW>(c, w, slot, o, conf, start);
}

void ComputeInvVar_FT(const LutHidCascade* c, ScanWindow* windows, MInt32 count) {
  invVar(c, windows, count, false);
}

// Here one position indexes both integrals, so they must share a row length in entries.
void ComputeInvVar_FD(const LutHidCascade* c, ScanWindow* windows, MInt32 count) {
  invVar(c, windows, count, true);
}
