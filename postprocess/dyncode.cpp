// Code generators of the post-processor: the shared prologue and two-pass
// emission into a code block, the scaling generator (per pixel and in 2 x 2
// blocks, sampling at 16.16 positions) and the fixed-ratio generator (2 x 2
// blocks, or 4 x 4 walked plane by plane). MPPCallGenerated runs a converter
// on one piece through the code-block call, with the bytes each plane may touch.
#include <cstring>

#include "platform/mem.h"
#include "postprocess/compiler.h"
#include "postprocess/dynemit.h"

namespace {

using namespace dynemit;

bool isPow2(MInt32 v) { return v > 0 && (v & (v - 1)) == 0; }
MUInt32 log2of(MInt32 v) { return MUInt32(__builtin_ctz(MUInt32(v))); }

void ldrr(E* e, MUInt32 rt, MUInt32 rn, MInt32 rm, MUInt32 st, MUInt32 sa, MUInt32 flags) {
  MFlag(flags, e);
  MDynLSROEx2(OP_LDR, rt, rn, rm, st, sa, e);
}

}  // namespace

// rd = address of the instance table behind the code.
void MDynTableAddress(MDYN_GENSTATE* g, MUInt32 rd) {
  E* e = g->emitter;
  const MUInt32 off = (g->codeTable - e->count - 2) * 4;
  if (MAddPCWithConst(rd, off, g->adrBits, e)) g->adrMiss = 1;
}

namespace {

enum Label : MUInt32 { kRowLoop, kPixelLoop, kEdge, kBody, kRowEnd };

MUInt32 pairSwapOf(MUInt32 code) { return code >= 528 && code <= 531 ? 1 : 0; }

void frameLayout(MPP_WORKCTX* c) {
  MInt32 o = 0;
  auto take = [&](MInt32& slot, MInt32 words) {
    slot = o;
    o += 4 * words;
  };
  take(c->slotRow, 1);
  take(c->slotCol, 1);
  take(c->slotStartX, 1);
  take(c->slotStartY, 1);
  take(c->slotFracY0, 1);
  take(c->slotFracY1, 1);
  take(c->slotSrcPtr, 3);
  take(c->slotRowPtr0, 3);
  take(c->slotRowPtr1, 3);
  take(c->slotSrcPitch, 3);
  take(c->slotNextRow0, 3);
  take(c->slotNextRow1, 3);
  take(c->slotDstPtr, 3);
  take(c->slotDstPitch, 3);
  take(c->slotDstStep, 3);
  take(c->slotRect, 4);
  take(c->slotRightEnd, 1);
  take(c->slotChroma, 2);
  take(c->slotDither, 3);
  c->slotSrcStep = c->slotDstStep;
  c->frameSize = o;
}

}  // namespace

// --- shared routines ---

MInt32 MInitPtrAndPitchY(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 flags, MUInt32 side) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const bool src = side == 1;
  const MUInt32 planes = src ? g->srcPlanes : g->dstPlanes;
  const MUInt32 pitchArr = src ? R2 : R1, ptrArr = src ? R0 : R3;
  const MUInt32 pitch0 = src ? R6 : R9, ptr0 = src ? R0 : R3;
  const MInt32 pitchSlot = src ? c->slotSrcPitch : c->slotDstPitch;
  const MInt32 ptrSlot = src ? c->slotSrcPtr : c->slotDstPtr;
  const MUInt32 pitchMask = 7u << pitch0, ptrMask = 7u << ptr0;
  const MInt32* unit = src ? v.src.unit : v.dst.unit;
  const MInt32* hdiv = src ? c->srcHDiv : c->dstHDiv;
  const MInt32* vdiv = src ? c->srcVDiv : c->dstVDiv;
  // The source column and row of the rectangle's corner (r6, r7 = left, top).
  const bool corner = src && (flags & 8);
  if (corner) {
    movr(e, R9, R6);
    movr(e, R10, R7);
    MSubConst(R9, R9, MUInt32(v.dstOffsetX - v.srcOffsetX), e);
    MSubConst(R10, R10, MUInt32(v.dstOffsetY - v.srcOffsetY), e);
  }
  if (planes == 1) {
    ldr(e, pitch0, pitchArr, 0);
    ldr(e, ptr0, ptrArr, 0);
  } else {
    ldm(e, pitchArr, pitchMask);
    ldm(e, ptrArr, ptrMask);
  }
  if (flags & 2) {
    if (planes == 1) {
      str(e, pitch0, SP, pitchSlot);
    } else {
      MAddConst(R12, SP, MUInt32(pitchSlot), e);
      stm(e, R12, pitchMask);
    }
  }
  if (corner) {
    // (row / vdiv) * pitch + (column / hdiv) * unit, per plane (r11, r12
    // and lr are free here: the width is stored again below).
    str(e, LR, SP, c->slotRightEnd);
    for (MUInt32 k = 0; k < planes; ++k) {
      MDivConst(R11, R10, R12, vdiv[k], e);
      MDivConst(R12, R9, LR, hdiv[k], e);
      MMulConst(R12, R12, LR, unit[k], e);
      MDynMulEx2(OP_MLA, R11, R11, pitch0 + k, R12, e);
      dpr(e, OP_ADD, ptr0 + k, ptr0 + k, R11);
    }
    ldr(e, LR, SP, c->slotRightEnd);
  }
  if (flags & 1) {
    if (planes == 1) {
      str(e, ptr0, SP, ptrSlot);
    } else {
      MAddConst(R12, SP, MUInt32(ptrSlot), e);
      stm(e, R12, ptrMask);
    }
  }
  if (flags & 4) {
    // The row advance: what moves a pointer that crossed the rectangle once
    // to the next block row. lr holds the width.
    const MInt32 stepSlot = src ? c->slotSrcStep : c->slotDstStep;
    for (MUInt32 k = 0; k < planes; ++k) {
      const MInt32 q = MInt32(g->blockRows ? g->blockRows : 1) / vdiv[k];
      const MUInt32 sh = q == 2 ? 1 : q == 4 ? 2 : q == 8 ? 3 : 0;
      if (!src && v.transpose) {
        // unit * blockRows / vdiv - (width / hdiv) * pitch: the pitch of a
        // subsampled plane may be odd.
        MDivConst(R12, LR, R12, hdiv[k], e);
        MDynMulEx2(OP_MUL, R12, R12, pitch0 + k, 0, e);
        const MInt32 a = unit[k] * q;
        if (a >= 0) {
          dpi(e, OP_RSB, R12, R12, 0);
          MAddConst(R12, R12, MUInt32(a), e);
        } else {
          MAddConst(R12, R12, MUInt32(-a), e);
          dpi(e, OP_RSB, R12, R12, 0);
        }
      } else {
        if (unit[k] % hdiv[k] == 0) {
          MMulConst(R12, LR, R11, unit[k] / hdiv[k], e);
        } else {
          MMulConst(R12, LR, R11, unit[k], e);
          MDivConst(R12, R12, R11, hdiv[k], e);
        }
        dpr(e, OP_RSB, R12, R12, pitch0 + k, SH_LSL, sh);
      }
      str(e, R12, SP, stepSlot + 4 * MInt32(k));
    }
  }
  return 0;
}

MInt32 MInitPara(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 srcFlags, MUInt32 dstFlags) {
  E* e = g->emitter;
  MFlag(LSM_STACK | LSM_WB, e);
  MDynLSMEx2(OP_STM, SP, 0x4FF8, e);
  MSubConst(SP, SP, MUInt32(c->frameSize), e);
  ldm(e, R0, 0x3C0);
  str(e, R7, SP, c->slotRow);
  if (dstFlags & 0x200) {
    MAddConst(R12, SP, MUInt32(c->slotRect), e);
    stm(e, R12, 0x3C0);
  }
  dpr(e, OP_SUB, LR, R8, R6);
  MInitPtrAndPitchY(c, g, dstFlags & 0xFF, 0);
  ldr(e, R0, SP, c->frameSize + 40);
  MInitPtrAndPitchY(c, g, srcFlags & 0xFF, 1);
  return 0;
}

MInt32 MUpdatePtr(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 planes, MInt32 stepSlot, MUInt32 r0,
                  MUInt32 r1, MUInt32 r2) {
  (void)c;
  E* e = g->emitter;
  ldr(e, R9, SP, stepSlot);
  dpr(e, OP_ADD, r0, r0, R9);
  if (planes == 3) {
    ldr(e, R10, SP, stepSlot + 4);
    ldr(e, R9, SP, stepSlot + 8);
    dpr(e, OP_ADD, r1, r1, R10);
    dpr(e, OP_ADD, r2, r2, R9);
  }
  return 0;
}

MInt32 MBackupInputParaEx(MInt32 n, MDYN_GENSTATE* g, MPP_WORKCTX* c) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  // 1. Destination pointers, moved to the far end of a mirrored block: by
  // the whole samples of a plane the block's other columns hold (a chroma
  // sample may be a two-byte pair, never half of one).
  if (g->dstPlanes == 3) {
    if (v.mirrorX) {
      const MInt32 d = v.transpose ? c->dstVDiv[1] : c->dstHDiv[1];
      MAddConst(R3, R3, MUInt32((n - 1) * v.dst.unit[0]), e);
      MAddConst(R4, R4, MUInt32((n - 1) / d * v.dst.unit[1]), e);
      MAddConst(R5, R5, MUInt32((n - 1) / d * v.dst.unit[2]), e);
    }
    MAddConst(LR, SP, MUInt32(c->slotDstPtr), e);
    stm(e, LR, 0x38);
  } else {
    if (v.mirrorX) {
      const MInt32 m = g->doubleScale ? 2 * n : n;
      MAddConst(R3, R3, MUInt32((m - 1) * v.dst.unit[0]), e);
    }
    str(e, R3, SP, c->slotDstPtr);
  }
  // 2. The 16.16 source position of the rectangle's first pixel.
  MAddConst(LR, SP, MUInt32(c->slotRect), e);
  ldm(e, LR, 0x1E00);
  MSubConst(R9, R9, MUInt32(v.dstOffsetX), e);
  MSubConst(R10, R10, MUInt32(v.dstOffsetY), e);
  MMoveConst(R11, v.stepX, e);
  MMoveConst(R12, v.stepY, e);
  MDynMulEx2(OP_MUL, R9, R11, R9, 0, e);
  MDynMulEx2(OP_MUL, R10, R12, R10, 0, e);
  MAddConst(R9, R9, MUInt32(v.srcOffsetX) << 16, e);
  MAddConst(R10, R10, MUInt32(v.srcOffsetY) << 16, e);
  str(e, R9, SP, c->slotStartX);
  str(e, R10, SP, c->slotStartY);
  // 3. At 1:1 (or doubling) the pointers move to that pixel instead.
  movr(e, R9, R9, SH_LSR, 16);
  movr(e, R10, R10, SH_LSR, 16);
  if ((v.stepX == 0x10000 && v.stepY == 0x10000) || g->doubleScale) {
    for (MUInt32 k = 0; k < g->srcPlanes; ++k) {
      MMulConst(R11, R9, LR, v.src.unit[k], e);
      ldr(e, R12, SP, c->slotSrcPitch + 4 * MInt32(k));
      MDynMulEx2(OP_MUL, R12, R10, R12, 0, e);
      MDivConst(R11, R11, LR, c->srcHDiv[k], e);
      MDivConst(R12, R12, LR, c->srcVDiv[k], e);
      dpr(e, OP_ADD, R0 + k, R0 + k, R11);
      dpr(e, OP_ADD, R0 + k, R0 + k, R12);
    }
    dpi(e, OP_MOV, R9, 0, 0);
    str(e, R9, SP, c->slotStartX);
    str(e, R9, SP, c->slotStartY);
  }
  // 4, 5. Source pointers saved; destination pointers back in r3-r5.
  if (g->srcPlanes == 3) {
    MAddConst(LR, SP, MUInt32(c->slotSrcPtr), e);
    stm(e, LR, 0x7);
  } else {
    str(e, R0, SP, c->slotSrcPtr);
  }
  MAddConst(LR, SP, MUInt32(c->slotDstPtr), e);
  ldm(e, LR, 0x38);
  return 0;
}

namespace {

// The start position of one axis, one step before the first sample.
void MInitSrc(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 step, MInt32 slot, MInt32 dstOff,
              MInt32 srcOff, MUInt32 coord) {
  E* e = g->emitter;
  MMoveConst(R11, step, e);
  MSubConst(R10, coord, MUInt32(dstOff), e);
  MDynMulEx2(OP_MUL, R10, R11, R10, 0, e);
  if (c->bilinear || c->bilinearX || c->bilinearY) {
    dpr(e, OP_SUB, R10, R10, R11, SH_LSR, 1);
    MSubConst(R10, R10, 0x8000, e);
  } else {
    dpr(e, OP_SUB, R10, R10, R11);
  }
  MAddConst(R10, R10, MUInt32(srcOff) << 16, e);
  str(e, R10, SP, slot);
}

// Next sampled row: y advanced, clamped (bounds held in a register and moved
// under LT and GT: a condition covers one word only), row pointers of every
// plane, and the offset to the row below (0 on a zero fraction).
void MUpdateSrcPtrStretch(MPP_WORKCTX* c, MDYN_GENSTATE* g, MInt32 clamp, MInt32 nextSlot,
                          MInt32 rowSlot, MInt32 fracSlot) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  ldr(e, R9, SP, c->slotStartY);
  MAddConst(R9, R9, v.stepY, e);
  str(e, R9, SP, c->slotStartY);
  if (clamp) {
    MMoveConst(R10, MUInt32(v.srcRect[1]) << 16, e);
    cmpr(e, R9, R10);
    MCond(C_LT, e);
    movr(e, R9, R10);
    MMoveConst(R10, MUInt32(v.srcRect[3] - 1) << 16, e);
    cmpr(e, R9, R10);
    MCond(C_GT, e);
    movr(e, R9, R10);
  }
  movr(e, R10, R9, SH_ASR, 16);
  if (c->bilinear) {
    dpr(e, OP_SUB, R8, R9, R10, SH_LSL, 16);
    str(e, R8, SP, fracSlot);
  }
  for (MUInt32 k = 0; k < g->srcPlanes; ++k) {
    MDivConst(R9, R10, R11, c->srcVDiv[k], e);
    ldr(e, R11, SP, c->slotSrcPitch + 4 * MInt32(k));
    ldr(e, R12, SP, c->slotSrcPtr + 4 * MInt32(k));
    MDynMulEx2(OP_MLA, R12, R9, R11, R12, e);
    str(e, R12, SP, rowSlot + 4 * MInt32(k));
    if (c->bilinear && k == 0) {
      dpi(e, OP_CMP, 0, R8, 0);
      MCond(C_EQ, e);
      dpi(e, OP_MOV, R11, 0, 0);
      str(e, R11, SP, nextSlot);
    }
  }
}

// rd = the byte at r0 + index * unit.
void loadAt(E* e, MUInt32 rd, MUInt32 index, MInt32 unit, MUInt32 scratch) {
  if (isPow2(unit)) {
    ldrr(e, rd, R0, MInt32(index), SH_LSL, log2of(unit), LS_BYTE);
  } else {
    MMulConst(scratch, index, scratch, unit, e);
    ldrr(e, rd, R0, MInt32(scratch), SH_LSL, 0, LS_BYTE);
  }
}

// rd = 2 x - (x & 1) for the column x in rn: the byte of its luma in a
// Y0 Y1 U V row.
void lumaPairByte(E* e, MUInt32 rd, MUInt32 rn, MUInt32 scratch) {
  dpi(e, OP_AND, scratch, rn, 1);
  dpr(e, OP_RSB, rd, scratch, rn, SH_LSL, 1);
}

void MLoadByte(MDYN_GENSTATE* g, MInt32 unit, MUInt32 target, MUInt32 pairSwap,
               MUInt32 lumaPair = 0) {
  E* e = g->emitter;
  if (lumaPair) {
    lumaPairByte(e, R9, R12, R9);
    loadAt(e, target, R9, 1, R9);
    return;
  }
  if (pairSwap) dpi(e, OP_EOR, R12, R12, 1);
  loadAt(e, target, R12, unit, R9);
  if (pairSwap) dpi(e, OP_EOR, R12, R12, 1);
}

// top = A + ((fx (B - A)) >> 16), bottom likewise, value = top + ((fy
// (bottom - top)) >> 16); arithmetic shifts, so every step rounds down.
void blendStep(MPP_WORKCTX* c, E* e, MUInt32 rd, MUInt32 base, MUInt32 diff, MUInt32 frac) {
  if (c->codeVariant & 1) {
    MDynDSPMULEx2(OP_SMLAWY, rd, frac, diff, base, 0, 0, e);
  } else {
    MDynMulEx2(OP_MUL, diff, frac, diff, 0, e);
    dpr(e, OP_ADD, rd, base, diff, SH_ASR, 16);
  }
}

void MLoadBilinear(MPP_WORKCTX* c, MDYN_GENSTATE* g, MInt32 fracSlot, MInt32 unit,
                   MUInt32 target, MInt32 nextSlot, MUInt32 pairSwap, MUInt32 lumaPair = 0) {
  E* e = g->emitter;
  if (pairSwap) {
    dpi(e, OP_EOR, R12, R12, 1);
    dpi(e, OP_EOR, R1, R1, 1);
  }
  MUInt32 ia = R12, ib = R1;
  if (lumaPair) {
    lumaPairByte(e, R2, R12, R10);
    lumaPairByte(e, R1, R1, R10);
    ia = R2;
    unit = 1;
  } else if (!isPow2(unit)) {
    MMulConst(R2, R12, R2, unit, e);
    MMulConst(R1, R1, R10, unit, e);
    ia = R2;
    unit = 1;
  }
  const MUInt32 s = log2of(unit);
  ldrr(e, R9, R0, MInt32(ia), SH_LSL, s, LS_BYTE);   // A
  ldrr(e, R10, R0, MInt32(ib), SH_LSL, s, LS_BYTE);  // B
  ldr(e, target, SP, nextSlot);
  dpr(e, OP_ADD, R0, R0, target);
  ldrr(e, R2, R0, MInt32(ia), SH_LSL, s, LS_BYTE);  // C
  ldrr(e, R1, R0, MInt32(ib), SH_LSL, s, LS_BYTE);  // D
  if (pairSwap) dpi(e, OP_EOR, R12, R12, 1);
  dpr(e, OP_SUB, R10, R10, R9);
  blendStep(c, e, R9, R9, R10, R11);  // top
  dpr(e, OP_SUB, R1, R1, R2);
  blendStep(c, e, R2, R2, R1, R11);  // bottom
  ldr(e, R10, SP, fracSlot);
  dpr(e, OP_SUB, R2, R2, R9);
  blendStep(c, e, target, R9, R2, R10);
}

// The source pixel word at column `col` of the row at r0 into rd (16, 24 or
// 32 bits, or a palette entry); r6 and r7 are free scratch here.
void loadPixelWord(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 rd, MUInt32 col) {
  E* e = g->emitter;
  const MInt32 bpp = c->conv.src.bitsPerPixel;
  if (g->paletteSize) {
    const MInt32 n = 8 / bpp;  // indexes per byte, the first in the top bits
    if (n == 1) {
      // One index a byte: the column is the byte (LSR #0 would encode LSR #32).
      ldrr(e, R6, R0, MInt32(col), SH_LSL, 0, LS_BYTE);
    } else {
      movr(e, R6, col, SH_LSR, log2of(n));
      ldrr(e, R6, R0, MInt32(R6), SH_LSL, 0, LS_BYTE);
    }
    if (n > 1) {
      MAndConst(R7, col, MUInt32(n - 1), e);
      dpi(e, OP_RSB, R7, R7, MUInt32(n - 1));
      if (bpp > 1) movr(e, R7, R7, SH_LSL, log2of(bpp));
      MDynDPRSEx2(OP_MOV, R6, 0, R6, SH_LSR, R7, e);
      MAndConst(R6, R6, (1u << bpp) - 1, e);
    }
    const MUInt32 off = (g->paletteTable - e->count - 2) * 4;
    if (MAddPCWithConst(R7, off, g->adrBits, e)) g->adrMiss = 1;
    ldrr(e, rd, R7, MInt32(R6), SH_LSL, 2, 0);
    return;
  }
  if (bpp == 32) {
    ldrr(e, rd, R0, MInt32(col), SH_LSL, 2, 0);
  } else if (bpp == 16) {
    dpr(e, OP_ADD, R6, R0, col, SH_LSL, 1);
    ldr(e, rd, R6, 0, LS_HALF);
  } else {  // 24 bits, the first byte lowest
    dpr(e, OP_ADD, R6, col, col, SH_LSL, 1);
    dpr(e, OP_ADD, R6, R0, R6);
    ldr(e, rd, R6, 0, LS_BYTE);
    ldr(e, R7, R6, 1, LS_BYTE);
    dpr(e, OP_ORR, rd, rd, R7, SH_LSL, 8);
    ldr(e, R7, R6, 2, LS_BYTE);
    dpr(e, OP_ORR, rd, rd, R7, SH_LSL, 16);
  }
}

// One channel (width w at position p) of a pixel word, its top bit moved to
// bit 7.
void channelOf(E* e, MUInt32 rd, MUInt32 word, MInt32 p, MInt32 w) {
  MAndConst(rd, word, MUInt32(((1ull << w) - 1) << p), e);
  const MInt32 sh = p + w - 8;
  if (sh > 0) movr(e, rd, rd, SH_LSR, MUInt32(sh));
  if (sh < 0) movr(e, rd, rd, SH_LSL, MUInt32(-sh));
}

// One channel of the neighbours A (r9), B (r10), C (r2), D (r1) blended
// into target, with r0 and r12 as scratch; without bilinear only A.
void MBilinearSampleEx(MPP_WORKCTX* c, MDYN_GENSTATE* g, MInt32 fracSlot, MUInt32 target,
                       MInt32 p, MInt32 w, MInt32 bilinear) {
  E* e = g->emitter;
  channelOf(e, target, R9, p, w);
  if (!bilinear) return;
  channelOf(e, R12, R10, p, w);
  dpr(e, OP_SUB, R12, R12, target);
  blendStep(c, e, target, target, R12, R11);
  channelOf(e, R0, R2, p, w);
  channelOf(e, R12, R1, p, w);
  dpr(e, OP_SUB, R12, R12, R0);
  blendStep(c, e, R0, R0, R12, R11);
  ldr(e, R12, SP, fracSlot);
  dpr(e, OP_SUB, R0, R0, target);
  blendStep(c, e, target, target, R0, R12);
}

// The neighbouring RGB pixels (or one) and their channels into r6, r7, r8,
// and the fourth byte into r4 when both sides are 32-bit.
void MLoadRGBBilinear(MPP_WORKCTX* c, MDYN_GENSTATE* g, MInt32 fracSlot, MInt32 nextSlot) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MInt32 bil = c->bilinear;
  loadPixelWord(c, g, R9, R12);
  if (bil) {
    loadPixelWord(c, g, R10, R1);
    ldr(e, R2, SP, nextSlot);
    dpr(e, OP_ADD, R0, R0, R2);
    loadPixelWord(c, g, R2, R12);
    loadPixelWord(c, g, R1, R1);
  }
  if (!g->sameRGB) {
    movr(e, R6, R9);
    return;
  }
  MInt32 pos[3], width[3];
  for (int k = 0; k < 3; ++k) {
    pos[k] = g->paletteSize ? 16 - 8 * k : c->srcMaskShift[k];
    width[k] = g->paletteSize ? 8 : c->srcMaskBits[k];
  }
  for (MUInt32 k = 0; k < 3; ++k) MBilinearSampleEx(c, g, fracSlot, R6 + k, pos[k], width[k], bil);
  if (v.src.bitsPerPixel == 32 && v.dst.code == MPP_CODE_RGB && v.dst.bitsPerPixel == 32)
    MBilinearSampleEx(c, g, fracSlot, R4, 48 - pos[0] - pos[1] - pos[2], 8, bil);
}

// One source pixel into r6, r7, r8 (YUV sources): at x = lr + stepX (per
// pixel, lr advanced), or in a 2 x 2 block at the block's first or second
// sampled row and column, lr advanced by the block only for its last pixel.
void MLoadDataStretch(MPP_WORKCTX* c, MDYN_GENSTATE* g, MInt32 clamp, MInt32 row1, MInt32 col1,
                      MInt32 advance, MInt32 chroma) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MUInt32 dx = v.stepX * (col1 ? 2u : 1u);
  const MUInt32 xr = advance ? LR : R10;
  if (g->registerLoop)
    dpr(e, OP_ADD, xr, LR, R5, SH_LSL, col1 ? 1 : 0);
  else
    MAddConst(xr, LR, dx, e);
  movr(e, R12, xr, SH_ASR, 16);
  if (c->bilinear) {
    dpr(e, OP_SUB, R11, xr, R12, SH_LSL, 16);
    dpi(e, OP_ADD, R1, R12, 1);
    if (clamp) {
      MMoveConst(R10, MUInt32(v.srcRect[0]), e);
      cmpr(e, R12, R10);
      MCond(C_LT, e);
      movr(e, R12, R10);
      MCond(C_LT, e);
      dpi(e, OP_MOV, R11, 0, 0);
      dpi(e, OP_ADD, R1, R12, 1);
    }
    // The right neighbour is clamped too at a step of exactly 1.0, where the
    // last column (fraction 0) would read the column past the source.
    if (clamp || v.stepX >= 0x10000) {
      MMoveConst(R10, MUInt32(v.srcRect[2]), e);
      cmpr(e, R1, R10);
      MCond(C_GE, e);
      dpi(e, OP_SUB, R1, R10, 1);
    }
  }
  const MInt32 rowSlot = row1 ? c->slotRowPtr1 : c->slotRowPtr0;
  const MInt32 nextSlot = row1 ? c->slotNextRow1 : c->slotNextRow0;
  const MInt32 fracSlot = row1 ? c->slotFracY1 : c->slotFracY0;
  ldr(e, R0, SP, rowSlot);
  if (v.src.code == MPP_CODE_RGB) {
    MLoadRGBBilinear(c, g, fracSlot, nextSlot);
    return;
  }
  if (c->bilinear)
    MLoadBilinear(c, g, fracSlot, v.src.unit[0], R6, nextSlot, g->pairSwapSrc, g->lumaPairSrc);
  else
    MLoadByte(g, v.src.unit[0], R6, g->pairSwapSrc, g->lumaPairSrc);
  if (!chroma) return;
  if (v.src.code == MPP_CODE_GREY) {
    dpi(e, OP_MOV, R7, 0, 0x80);
    dpi(e, OP_MOV, R8, 0, 0x80);
    return;
  }
  MDivConst(R12, R12, R9, c->srcHDiv[1], e);
  ldr(e, R0, SP, rowSlot + 4);
  MLoadByte(g, v.src.unit[1], R7, 0);
  ldr(e, R0, SP, rowSlot + 8);
  MLoadByte(g, v.src.unit[2], R8, 0);
}

}  // namespace

// --- pixel-operation fragments ---

MInt32 MDySmartShift(MUInt32 rd, MUInt32 rn, MUInt32 rm, MInt32 s, MUInt32 op, MDYN_EMITTER* e) {
  if (op != OP_ORR && op != OP_MOV) return 0;
  const MUInt32 st = s < 0 ? SH_LSR : SH_LSL;
  const MUInt32 sa = MUInt32(s < 0 ? -s : s);
  MDynDPISEx2(op, rd, op == OP_MOV ? 0 : rn, rm, st, sa, e);
  return 0;
}

MInt32 MSameRGB(const MPP_WORKCTX* c) {
  return c->conv.src.code == MPP_CODE_RGB && c->conv.dst.code == MPP_CODE_RGB &&
                 c->conv.src.bitsPerPixel == c->conv.dst.bitsPerPixel &&
                 c->srcDesc.sub[2] == c->dstDesc.sub[2] && c->srcDesc.sub[1] == c->dstDesc.sub[1]
             ? 1
             : 0;
}

namespace {

// A sum a R + b G + c B + k built with shifts, adds and subtracts only.
// The accumulator is either a free register (terms added bit by bit), or
// the colour register whose coefficient factors into powers of two and
// 2^j +- 1 (multiplied in place), the others then added bit by bit.
struct Term {
  MUInt32 reg;
  MInt32 coef;
};

// In-place steps for x * m: +j = ADD x, x, x, LSL j; -j = RSB x, x, x, LSL j.
bool inPlacePlan(MUInt32 m, MInt32* steps, MInt32* n, MUInt32* shift) {
  *shift = 0;
  while (m && !(m & 1)) {
    m >>= 1;
    ++*shift;
  }
  *n = 0;
  while (m > 1) {
    bool found = false;
    for (MInt32 j = 1; j < 16 && !found; ++j) {
      const MUInt32 plus = (1u << j) + 1, minus = (1u << j) - 1;
      if (m % plus == 0) {
        steps[(*n)++] = j;
        m /= plus;
        found = true;
      } else if (minus > 1 && m % minus == 0) {
        steps[(*n)++] = -j;
        m /= minus;
        found = true;
      }
    }
    if (!found || *n > 6) return false;
  }
  return true;
}

void addTermBits(E* e, MUInt32 acc, const Term& t) {
  const MUInt32 a = MUInt32(t.coef < 0 ? -t.coef : t.coef);
  for (MUInt32 b = 0; b < 16; ++b)
    if (a & (1u << b)) dpr(e, t.coef < 0 ? OP_SUB : OP_ADD, acc, acc, t.reg, SH_LSL, b);
}

// Builds the sum; returns its register. acc = MDYN_NONE: in one of the terms.
MUInt32 buildSum(E* e, Term t[3], MInt32 k, MUInt32 acc) {
  MInt32 first = -1;
  if (acc == MDYN_NONE) {
    MInt32 steps[8], n;
    MUInt32 shift;
    for (MInt32 i = 0; i < 3 && first < 0; ++i)
      if (inPlacePlan(MUInt32(t[i].coef < 0 ? -t[i].coef : t[i].coef), steps, &n, &shift)) {
        first = i;
        const MUInt32 x = t[i].reg;
        for (MInt32 s = 0; s < n; ++s)
          dpr(e, steps[s] > 0 ? OP_ADD : OP_RSB, x, x, x, SH_LSL, MUInt32(steps[s] > 0 ? steps[s] : -steps[s]));
        if (shift) movr(e, x, x, SH_LSL, shift);
        if (t[i].coef < 0) dpi(e, OP_RSB, x, x, 0);
        acc = x;
      }
  } else {
    // A fresh accumulator: the first set bit of the first term moves in.
    const Term& f = t[0];
    const MUInt32 a = MUInt32(f.coef < 0 ? -f.coef : f.coef);
    const MUInt32 low = MUInt32(__builtin_ctz(a));
    movr(e, acc, f.reg, SH_LSL, low);
    if (f.coef < 0) dpi(e, OP_RSB, acc, acc, 0);
    addTermBits(e, acc, Term{f.reg, f.coef < 0 ? -MInt32(a & ~(1u << low)) : MInt32(a & ~(1u << low))});
    first = 0;
  }
  for (MInt32 i = 0; i < 3; ++i)
    if (i != first) addTermBits(e, acc, t[i]);
  MAddConst(acc, acc, MUInt32(k), e);
  return acc;
}

void clampFF00(E* e, MUInt32 s) {
  MCmpConst(s, s, 0xFF00, e);
  MCond(C_GT, e);
  MMoveConst(s, 0xFF00, e);
}

// Places s >> k by pos and op.
void place(E* e, MUInt32 rd, MUInt32 s, MInt32 k, MInt32 pos, MUInt32 op) {
  if (op == OP_MOV && pos <= 0) {
    movr(e, rd, s, SH_LSR, MUInt32(k - pos));
    return;
  }
  movr(e, s, s, SH_LSR, MUInt32(k));
  MDySmartShift(rd, rd, s, pos, op, e);
}

MInt32 luma(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos, MUInt32 op, E* e,
            MInt32 cr, MInt32 cg, MInt32 cb, MInt32 k, bool clamp) {
  Term t[3] = {{r, cr}, {g, cg}, {b, cb}};
  const MUInt32 s = buildSum(e, t, k, MDYN_NONE);
  if (clamp) clampFF00(e, s);
  place(e, rd, s, 8, pos, op);
  return 0;
}

struct ChromaRow {
  MInt32 cr, cg, cb, k, shift;
  bool clamp;
};

MInt32 chroma(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 scratch, MInt32 pos,
              MUInt32 op, E* e, const ChromaRow& cu, const ChromaRow& cv) {
  const bool both = u != MDYN_NONE && v != MDYN_NONE;
  if (u != MDYN_NONE) {
    Term t[3] = {{b, cu.cb}, {r, cu.cr}, {g, cu.cg}};
    const MUInt32 s = buildSum(e, t, cu.k, both ? scratch : MDYN_NONE);
    if (cu.clamp) clampFF00(e, s);
    place(e, u, s, cu.shift, pos, op);
  }
  if (v != MDYN_NONE) {
    Term t[3] = {{r, cv.cr}, {g, cv.cg}, {b, cv.cb}};
    const MUInt32 s = buildSum(e, t, cv.k, MDYN_NONE);
    if (cv.clamp) clampFF00(e, s);
    place(e, v, s, cv.shift, pos, op);
  }
  return 0;
}

}  // namespace

MInt32 MDyRGBToY_ITUR601_YCbCr(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos,
                               MUInt32 op, MDYN_EMITTER* e) {
  return luma(rd, r, g, b, pos, op, e, 77, 150, 29, 128, true);
}
MInt32 MDyRGBToY_ITUR601_YUV(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos,
                             MUInt32 op, MDYN_EMITTER* e) {
  return luma(rd, r, g, b, pos, op, e, 65, 129, 25, 4096, false);
}
MInt32 MDyRGBToY_ITUR709_YCbCr(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos,
                               MUInt32 op, MDYN_EMITTER* e) {
  return luma(rd, r, g, b, pos, op, e, 54, 183, 18, 128, false);
}
MInt32 MDyRGBToY_ITUR709_YUV(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos,
                             MUInt32 op, MDYN_EMITTER* e) {
  return luma(rd, r, g, b, pos, op, e, 47, 157, 16, 4096, false);
}
MInt32 MDyRGBToCbCr_ITUR601_YCbCr(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b,
                                  MUInt32 scratch, MInt32 pos, MUInt32 op, MDYN_EMITTER* e) {
  return chroma(u, v, r, g, b, scratch, pos, op, e, {-43, -85, 128, 32768, 8, true},
                {128, -107, -21, 32895, 8, true});
}
MInt32 MDyRGBToCbCr_ITUR709_YCbCr(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b,
                                  MUInt32 scratch, MInt32 pos, MUInt32 op, MDYN_EMITTER* e) {
  return chroma(u, v, r, g, b, scratch, pos, op, e, {-29, -99, 128, 32768, 8, false},
                {32, -29, -3, 8192, 6, false});
}
MInt32 MDyRGBToUV_ITUR601_YUV(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b,
                              MUInt32 scratch, MInt32 pos, MUInt32 op, MDYN_EMITTER* e) {
  return chroma(u, v, r, g, b, scratch, pos, op, e, {-19, -37, 56, 16384, 7, false},
                {56, -47, -9, 16384, 7, false});
}
MInt32 MDyRGBToUV_ITUR709_YUV(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b,
                              MUInt32 scratch, MInt32 pos, MUInt32 op, MDYN_EMITTER* e) {
  return chroma(u, v, r, g, b, scratch, pos, op, e, {-13, -43, 56, 16384, 7, false},
                {56, -51, -5, 16384, 7, false});
}

MInt32 MDyRGBToY(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos, MUInt32 op,
                 MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  const MUInt32 m = c->dstDesc.depth;
  if (m & 0x10000)
    return (m & 2) ? MDyRGBToY_ITUR601_YCbCr(rd, r, g, b, pos, op, e)
                   : MDyRGBToY_ITUR601_YUV(rd, r, g, b, pos, op, e);
  return (m & 2) ? MDyRGBToY_ITUR709_YCbCr(rd, r, g, b, pos, op, e)
                 : MDyRGBToY_ITUR709_YUV(rd, r, g, b, pos, op, e);
}

MInt32 MDyRGBToUV(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 scratch,
                  MInt32 pos, MUInt32 op, MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  const MUInt32 m = c->dstDesc.depth;
  if (m & 0x10000)
    return (m & 2) ? MDyRGBToCbCr_ITUR601_YCbCr(u, v, r, g, b, scratch, pos, op, e)
                   : MDyRGBToUV_ITUR601_YUV(u, v, r, g, b, scratch, pos, op, e);
  return (m & 2) ? MDyRGBToCbCr_ITUR709_YCbCr(u, v, r, g, b, scratch, pos, op, e)
                 : MDyRGBToUV_ITUR709_YUV(u, v, r, g, b, scratch, pos, op, e);
}

MInt32 MDyRGBToU(MUInt32 u, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos, MUInt32 op,
                 MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  return MDyRGBToUV(u, MDYN_NONE, r, g, b, MDYN_NONE, pos, op, e, c);
}

MInt32 MDyRGBToV(MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos, MUInt32 op,
                 MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  return MDyRGBToUV(MDYN_NONE, v, r, g, b, MDYN_NONE, pos, op, e, c);
}

// --- readers and stores of RGB blocks ---

namespace {

// Byte offsets of the three channels of a 24-bit source whose masks are
// whole bytes, or false.
bool byteChannels(const MPP_WORKCTX* c, MInt32 off[3]) {
  for (int k = 0; k < 3; ++k) {
    const MUInt32 m = c->srcDesc.sub[2 - k];
    if (m != 0xFF && m != 0xFF00 && m != 0xFF0000) return false;
    off[k] = c->srcMaskShift[k] / 8;
  }
  return true;
}

// The joined little-endian value in r cut into the three left-aligned fields.
void cutFields(E* e, MUInt32 r, MUInt32 g, MUInt32 b, const MPP_WORKCTX* c) {
  const MUInt32 regs[3] = {r, g, b};
  for (int k = 2; k >= 0; --k) {
    MAndConst(regs[k], r, c->srcDesc.sub[2 - k], e);
    const MInt32 sh = 8 - c->srcMaskBits[k] - c->srcMaskShift[k];
    if (sh > 0) movr(e, regs[k], regs[k], SH_LSL, MUInt32(sh));
    if (sh < 0) movr(e, regs[k], regs[k], SH_LSR, MUInt32(-sh));
  }
}

void readJoined(E* e, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 ptr, const MPP_WORKCTX* c) {
  ldr(e, r, ptr, 1, LS_BYTE | LS_POST);
  ldr(e, g, ptr, 1, LS_BYTE | LS_POST);
  ldr(e, b, ptr, 1, LS_BYTE | LS_POST);
  dpr(e, OP_ORR, r, r, g, SH_LSL, 8);
  dpr(e, OP_ORR, r, r, b, SH_LSL, 16);
  cutFields(e, r, g, b, c);
}

}  // namespace

MInt32 MDyReadRGB24Pixel(MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 ptr, MDYN_EMITTER* e,
                         const MPP_WORKCTX* c) {
  MInt32 off[3];
  if (byteChannels(c, off)) {
    const MUInt32 regs[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) ldr(e, regs[k], ptr, off[k], LS_BYTE);
    MAddConst(ptr, ptr, MUInt32(c->conv.src.unit[0]), e);
  } else {
    readJoined(e, r, g, b, ptr, c);
  }
  return 0;
}

MInt32 MDyReadRGB24Stretch(MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 row, MUInt32 x,
                           MUInt32 scratch, MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  movr(e, scratch, x, SH_LSR, 16);
  dpr(e, OP_ADD, scratch, scratch, scratch, SH_LSL, 1);
  MInt32 off[3];
  if (byteChannels(c, off)) {
    const MUInt32 regs[3] = {r, g, b};
    MInt32 at = 0;
    for (int k = 0; k < 3; ++k) {
      if (off[k] > at) MAddConst(scratch, scratch, MUInt32(off[k] - at), e);
      if (off[k] < at) MSubConst(scratch, scratch, MUInt32(at - off[k]), e);
      at = off[k];
      ldrr(e, regs[k], row, MInt32(scratch), SH_LSL, 0, LS_BYTE);
    }
  } else {
    dpr(e, OP_ADD, scratch, scratch, row);
    readJoined(e, r, g, b, scratch, c);
  }
  return 0;
}

MInt32 MDyReadRGB_16_32Pixel2x2(MUInt32 p0, MUInt32 p1, MUInt32 p2, MUInt32 p3, MUInt32 row1,
                                MUInt32 row0, MInt32 packed, MDYN_EMITTER* e,
                                const MPP_WORKCTX* c) {
  const MInt32 bpp = c->conv.src.bitsPerPixel;
  if (bpp == 32) {
    ldr(e, p0, row0, 4, LS_POST);
    ldr(e, p1, row0, 4, LS_POST);
    ldr(e, p2, row1, 4, LS_POST);
    ldr(e, p3, row1, 4, LS_POST);
  } else if (bpp == 16 && packed) {
    ldr(e, p0, row0, 4, LS_POST);
    ldr(e, p1, row1, 4, LS_POST);
  } else if (bpp == 16) {
    ldr(e, p0, row0, 2, LS_HALF | LS_POST);
    ldr(e, p1, row0, 2, LS_HALF | LS_POST);
    ldr(e, p2, row1, 2, LS_HALF | LS_POST);
    ldr(e, p3, row1, 2, LS_HALF | LS_POST);
  }
  return 0;
}

MInt32 MDyReadRGB_16_32Stretch(MUInt32 p0, MUInt32 p1, MUInt32 p2, MUInt32 p3, MUInt32 row1,
                               MUInt32 row0, MUInt32 x, MUInt32 step, MUInt32 scratch,
                               MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  const MUInt32 px[4] = {p0, p1, p2, p3};
  const bool sixteen = c->conv.src.bitsPerPixel == 16;
  for (int i = 0; i < 4; ++i) {
    const MUInt32 row = i < 2 ? row0 : row1;
    movr(e, scratch, x, SH_LSR, 16);
    if (sixteen) {
      movr(e, scratch, scratch, SH_LSL, 1);
      ldrr(e, px[i], row, MInt32(scratch), SH_LSL, 0, LS_HALF);
    } else {
      ldrr(e, px[i], row, MInt32(scratch), SH_LSL, 2, 0);
    }
    dpr(e, i == 1 ? OP_SUB : OP_ADD, x, x, step);
  }
  return 0;
}

MInt32 MDyStrRGB24(MUInt32 p0, MUInt32 p1, MUInt32 p2, MUInt32 p3, MUInt32 t0, MUInt32 t1,
                   MUInt32 t2, MUInt32 dst, MUInt32 pitch, MDYN_GENSTATE* g, MDYN_EMITTER* e) {
  const bool writing = e->cursor != nullptr;
  dpi(e, OP_AND, t0, dst, 3);
  dpi(e, OP_CMP, 0, t0, 0);
  MCond(C_NE, e);
  MDynBIOEx2(OP_B, (MInt32(g->strRgb24Second) - MInt32(e->count) - 2) * 4, e);
  // Word-aligned: a word and a halfword per row.
  dpr(e, OP_ORR, p0, p0, p1, SH_LSL, 24);
  movr(e, t2, p1, SH_LSR, 8);
  dpr(e, OP_ORR, p2, p2, p3, SH_LSL, 24);
  movr(e, p3, p3, SH_LSR, 8);
  dpi(e, OP_ADD, t1, pitch, 4);
  str(e, p0, dst, 0);
  strr(e, p2, dst, MInt32(pitch), 0);
  str(e, t2, dst, 4, LS_HALF);
  strr(e, p3, dst, MInt32(t1), LS_HALF);
  MDynBIOEx2(OP_B, (MInt32(g->strRgb24End) - MInt32(e->count) - 2) * 4, e);
  if (!writing) g->strRgb24Second = e->count;
  // Otherwise (2 mod 4, or odd): a halfword and a word per row.
  movr(e, t0, p0, SH_LSR, 16);
  movr(e, p1, p1, SH_LSL, 8);
  dpr(e, OP_ORR, p1, p1, t0);
  movr(e, t0, p2, SH_LSR, 16);
  movr(e, p3, p3, SH_LSL, 8);
  dpr(e, OP_ORR, p3, p3, t0);
  dpi(e, OP_ADD, t1, pitch, 2);
  str(e, p0, dst, 0, LS_HALF);
  strr(e, p2, dst, MInt32(pitch), LS_HALF);
  str(e, p1, dst, 2);
  strr(e, p3, dst, MInt32(t1), 0);
  if (!writing) g->strRgb24End = e->count;
  return 0;
}

MInt32 MDyStrYUV4x4(const MUInt32 w[4], MInt32 words, MInt32 fourRows, MDYN_EMITTER* e) {
  if (words) {
    if (fourRows) dpr(e, OP_ADD, LR, R4, R4, SH_LSL, 1);
    str(e, w[0], R3, 0);
    strr(e, w[1], R3, MInt32(R4), 0);
    if (fourRows) {
      MDynLSROEx2(OP_STR, w[2], R3, MInt32(R4), SH_LSL, 1, e);
      strr(e, w[3], R3, MInt32(LR), 0);
    }
    return 0;
  }
  if (fourRows) dpr(e, OP_ADD, LR, R4, R4);
  str(e, w[0], R3, 0, LS_HALF);
  strr(e, w[1], R3, MInt32(R4), LS_HALF);
  if (fourRows) {
    strr(e, w[2], R3, MInt32(LR), LS_HALF);
    dpr(e, OP_ADD, LR, LR, R4);
    strr(e, w[3], R3, MInt32(LR), LS_HALF);
  }
  return 0;
}

MInt32 MDyStrRGB32(MUInt32 p0, MUInt32 p1, MUInt32 p2, MUInt32 p3, MUInt32 pitch, MUInt32 dst,
                   MDYN_EMITTER* e) {
  str(e, p0, dst, 0);
  dpi(e, OP_ADD, p0, pitch, 4);
  str(e, p1, dst, 4);
  strr(e, p2, dst, MInt32(pitch), 0);
  strr(e, p3, dst, MInt32(p0), 0);
  return 0;
}

MInt32 MYUVCalPixelShift(MInt32 pos, const MPP_WORKCTX* c) {
  if (c->conv.transpose && (pos == 1 || pos == 2)) pos = 3 - pos;
  if (c->conv.mirrorX) pos ^= 1;
  return pos;
}

MInt32 MDyRGB16decomposToRGB(MUInt32 pix, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 half,
                             MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  const MUInt32 regs[3] = {r, g, b};
  const MInt32 up = (half & 1) ? 16 : 0;
  for (int k = 0; k < 3; ++k) {
    MAndConst(regs[k], pix, c->srcDesc.sub[2 - k] << up, e);
    const MInt32 sh = 8 - c->srcMaskBits[k] - c->srcMaskShift[k] - up;
    if (sh > 0) movr(e, regs[k], regs[k], SH_LSL, MUInt32(sh));
    if (sh < 0) movr(e, regs[k], regs[k], SH_LSR, MUInt32(-sh));
  }
  return 0;
}

MInt32 MDyRGBComponentToRGB16(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32,
                              MInt32 extraShift, MUInt32 op, MDYN_EMITTER* e,
                              const MPP_WORKCTX* c) {
  const MUInt32 regs[3] = {r, g, b};
  for (int k = 0; k < 3; ++k) {
    // Left-aligned in the low byte: the channel's placement shift.
    const MInt32 sh = c->dstMaskShift[k] + c->dstMaskBits[k] - 8 + extraShift;
    MDySmartShift(rd, rd, regs[k], sh, k == 0 ? op : MUInt32(OP_ORR), e);
  }
  return 0;
}

namespace {
MInt32 storUV(MUInt32 ptr, MUInt32 value, MUInt32 scratch, MInt32 planeOffset, E* e,
              const MPP_WORKCTX* c, bool ex) {
  const MUInt32 code = c->conv.dst.code;
  const MUInt32 narrow = ex ? MUInt32(LS_HALF) : MUInt32(LS_BYTE);
  if (code == MPP_CODE_GREY) return 0;
  if (code == 1025 || code == 769) {
    str(e, value, ptr, 0, narrow);
  } else if (code == 1026 || code == 770) {
    str(e, value, ptr, 0, ex ? 0u : MUInt32(LS_HALF));
  } else if (code == 1027 || code == 771 || code == 1028 || code == 772) {
    const MUInt32 kind = ex ? ((code == 1027 || code == 771) ? MUInt32(LS_HALF) : 0u)
                            : ((code == 1028 || code == 772) ? MUInt32(LS_HALF) : MUInt32(LS_BYTE));
    ldr(e, scratch, SP, c->slotDstPitch + planeOffset);
    str(e, value, ptr, 0, kind);
    if (!ex) {
      movr(e, value, value, SH_LSR, 16);
      strr(e, value, ptr, MInt32(scratch), kind);
    }
  } else if (!ex && (code == MPP_CODE_NV21 || code == MPP_CODE_NV12)) {
    str(e, value, ptr, 0, LS_BYTE);
  }
  return 0;
}
}  // namespace

MInt32 MDynStorUV(MUInt32 ptr, MUInt32 value, MUInt32 scratch, MInt32 planeOffset,
                  MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  return storUV(ptr, value, scratch, planeOffset, e, c, false);
}
MInt32 MDynStorUVEX(MUInt32 ptr, MUInt32 value, MUInt32 scratch, MInt32 planeOffset,
                    MDYN_EMITTER* e, const MPP_WORKCTX* c) {
  return storUV(ptr, value, scratch, planeOffset, e, c, true);
}

MInt32 MRGB2YUVFix(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 offsetBits, MInt32 chroma) {
  (void)offsetBits;
  E* e = g->emitter;
  if (chroma) {
    movr(e, R9, R6);
    movr(e, R10, R7);
    movr(e, R11, R8);
  }
  MDyRGBToY(R6, R6, R7, R8, 0, OP_MOV, e, c);
  if (chroma) MDyRGBToUV(R7, R8, R9, R10, R11, R12, 0, OP_MOV, e, c);
  return 0;
}

// The byte load or store of r7 and r8 for one block pixel at (row, col),
// exchanged when transposed: a column offset only where the plane is not
// subsampled across, a row offset (its pitch loaded) only where it is not
// subsampled down.
MInt32 MUpdateUVFix(MDYN_GENSTATE* g, MInt32 store, const MInt32 unit[3], const MInt32 hdiv[3],
                    const MInt32 vdiv[3], MUInt32 ptrU, MUInt32 ptrV, MUInt32 pitchU,
                    MUInt32 pitchV, MInt32 slotU, MInt32 slotV, MInt32 transposed, MUInt32 row,
                    MUInt32 col) {
  E* e = g->emitter;
  if (transposed) {
    const MUInt32 t = row;
    row = col;
    col = t;
  }
  const MUInt32 ptr[2] = {ptrU, ptrV}, pitch[2] = {pitchU, pitchV}, value[2] = {R7, R8};
  const MInt32 slot[2] = {slotU, slotV};
  for (MUInt32 k = 0; k < 2; ++k) {
    const MInt32 colOff = hdiv[k + 1] == 1 ? MInt32(col) * unit[k + 1] : 0;
    const bool rowOff = vdiv[k + 1] == 1 && row;
    const MUInt32 op = store ? OP_STR : OP_LDR;
    MUInt32 base = ptr[k];
    if (rowOff) {
      ldr(e, pitch[k], SP, slot[k]);
      base = k ? R10 : R9;
      dpr(e, OP_ADD, base, ptr[k], pitch[k]);
    }
    if (colOff && !rowOff) {
      base = k ? R10 : R9;
      MAddConst(base, ptr[k], MUInt32(colOff), e);
    } else if (colOff) {
      MAddConst(base, base, MUInt32(colOff), e);
    }
    MFlag(LS_BYTE, e);
    MDynLSIOEx2(op, value[k], base, 0, e);
  }
  return 0;
}

// Which block positions load chroma from the source and which the
// destination stores it at, and for each stored position the source
// position whose chroma it takes (-1: unset).
void MDyUVUpdateCal2x2(MInt32, const MInt32 srcPos[4], MInt32 load[4], MInt32 store[4],
                       const MPP_WORKCTX* c) {
  for (int i = 0; i < 4; ++i) load[i] = store[i] = -1;
  const MPP_CONVERTER& v = c->conv;
  if (v.src.code == MPP_CODE_GREY || v.dst.code == MPP_CODE_GREY) return;
  const MInt32 sh = c->srcHDiv[1], sv = c->srcVDiv[1];
  bool has[4] = {true, sh == 1, sv == 1, sh == 1 && sv == 1};
  for (int i = 0; i < 4; ++i) load[i] = has[i] ? i : -1;
  if (v.dst.code == MPP_CODE_RGB) return;
  MInt32 dh = c->dstHDiv[1], dv = c->dstVDiv[1];
  if (v.transpose) {
    const MInt32 t = dh;
    dh = dv;
    dv = t;
  }
  const bool stores[4] = {true, dh == 1, dv == 1, dh == 1 && dv == 1};
  for (int i = 0; i < 4; ++i) {
    if (!stores[i]) continue;
    MInt32 from = srcPos[i];
    if (from < 0 || from > 3 || !has[from]) {
      from = 0;
      if (i == 3) from = has[2] ? 2 : has[1] ? 1 : 0;
    }
    store[i] = from;
  }
  for (int i = 0; i < 4; ++i) load[i] = -1;
  for (int i = 0; i < 4; ++i)
    if (store[i] >= 0) load[store[i]] = store[i];
}

MInt32 MUV2CrCgCbOffsetEx(MUInt32 u, MUInt32 v, MUInt32 vEntry, MUInt32 uEntry, MUInt32 base,
                          MUInt32 baseScratch, MUInt32 uIndex, MUInt32 vIndex,
                          MDYN_GENSTATE* g, MDYN_EMITTER* e) {
  if (base == 0xFFFFFF) {
    MDynTableAddress(g, baseScratch);
    base = baseScratch;
  }
  MAddConst(u, u, uIndex, e);
  ldrr(e, uEntry, base, MInt32(u), SH_LSL, 2, 0);
  MAddConst(v, v, vIndex, e);
  ldrr(e, vEntry, base, MInt32(v), SH_LSL, 2, 0);
  return 0;
}

MInt32 MCrCgCbOffset2RGBEx(MUInt32 y, MUInt32 green, MUInt32 blue, MUInt32 vEntry,
                           MUInt32 uEntry, MUInt32 base, MUInt32 baseScratch, MUInt32 dR,
                           MUInt32 dG, MUInt32 dB, MInt32 dither, MDYN_GENSTATE* g,
                           MDYN_EMITTER* e, MPP_WORKCTX* c) {
  MUInt32 sh[3] = {20, 20, 20};
  if (c->conv.dst.bitsPerPixel == 16)
    for (int k = 0; k < 3; ++k) sh[k] = MUInt32(28 - c->dstMaskBits[k]);
  if (base == 0xFFFFFF) {
    MDynTableAddress(g, baseScratch);
    base = baseScratch;
  }
  MAddConst(y, y, c->tableY, e);
  ldrr(e, y, base, MInt32(y), SH_LSL, 2, 0);
  dpr(e, OP_ADD, green, uEntry, vEntry);
  dpr(e, OP_ADD, blue, y, uEntry);
  dpr(e, OP_ADD, green, y, green, SH_LSL, 16);
  dpr(e, OP_ADD, y, y, vEntry);
  if (dither) {
    // The bits a narrower channel drops go into the same channel of the
    // next pixel converted.
    const MUInt32 sum[3] = {y, green, blue}, carry[3] = {dR, dG, dB};
    for (int k = 0; k < 3; ++k) dpr(e, OP_ADD, sum[k], sum[k], carry[k]);
    for (int k = 0; k < 3; ++k)
      MAndConst(carry[k], sum[k], ((1u << (8 - c->dstMaskBits[k])) - 1) << 20, e);
  }
  ldrr(e, y, base, MInt32(y), SH_LSR, sh[0], LS_BYTE);
  ldrr(e, blue, base, MInt32(blue), SH_LSR, sh[2], LS_BYTE);
  ldrr(e, green, base, MInt32(green), SH_LSR, sh[1], LS_BYTE);
  return 0;
}

namespace {

// The conversion of one pixel. chroma: its chroma was just loaded; keep:
// a later pixel of the block reuses its chroma entries (YUV to RGB).
void convertPixel(MPP_WORKCTX* c, MDYN_GENSTATE* g, MInt32 chroma = 1, MInt32 keep = 0) {
  E* e = g->emitter;
  if (c->direction == 1) {
    if (chroma) {
      MUV2CrCgCbOffsetEx(R7, R8, R11, R10, 0xFFFFFF, R9, c->tableU, c->tableV, g, e);
      if (keep) {
        str(e, R10, SP, c->slotChroma);
        str(e, R11, SP, c->slotChroma + 4);
      }
    } else {
      ldr(e, R10, SP, c->slotChroma);
      ldr(e, R11, SP, c->slotChroma + 4);
    }
    // With dither the carried bits live in the frame, in r0-r2 meanwhile.
    const MInt32 dither = g->dither;
    if (dither) {
      MAddConst(R12, SP, MUInt32(c->slotDither), e);
      ldm(e, R12, 0x7);
    }
    MCrCgCbOffset2RGBEx(R6, R7, R8, R11, R10, chroma ? R9 : 0xFFFFFF, R9, R0, R1, R2, dither, g,
                        e, c);
    if (dither) {
      MAddConst(R12, SP, MUInt32(c->slotDither), e);
      stm(e, R12, 0x7);
    }
  } else if (c->direction == 3) {
    // RGB to YUV: luma from r6-r8, chroma from copies in r9-r11.
    MRGB2YUVFix(c, g, 8, chroma && c->conv.dst.code != MPP_CODE_GREY);
  } else if (c->direction == 0 && c->rangeChange) {
    MDynTableAddress(g, R9);
    MAddConst(R10, R9, 0x100, e);
    ldrr(e, R6, R9, MInt32(R6), SH_LSL, 0, LS_BYTE);
    if (chroma && g->srcPlanes == 3 && g->dstPlanes == 3) {
      ldrr(e, R7, R10, MInt32(R7), SH_LSL, 0, LS_BYTE);
      ldrr(e, R8, R10, MInt32(R8), SH_LSL, 0, LS_BYTE);
    }
  }
}

// Packs r6, r7, r8 into one destination RGB pixel in rd. Values from the
// YUV clamp table already have their destination widths; RGB sources'
// channels are 8 bits wide and are cut.
void MRGBANY(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 rd) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  if (!g->sameRGB) {
    movr(e, rd, R6);
    return;
  }
  if (c->direction != 1)
    for (MUInt32 k = 0; k < 3; ++k)
      if (c->dstMaskBits[k] < 8) movr(e, R6 + k, R6 + k, SH_LSR, MUInt32(8 - c->dstMaskBits[k]));
  if (v.dst.bitsPerPixel == 32) {
    const MUInt32 at = MUInt32(48 - c->dstMaskShift[0] - c->dstMaskShift[1] - c->dstMaskShift[2]);
    if (v.src.code == MPP_CODE_RGB && v.src.bitsPerPixel == 32) {
      movr(e, rd, R4, SH_LSL, at);
      dpr(e, OP_ORR, rd, rd, R6, SH_LSL, MUInt32(c->dstMaskShift[0]));
    } else {
      movr(e, rd, R6, SH_LSL, MUInt32(c->dstMaskShift[0]));
      if (v.alpha) MDynDPIEx2(OP_ORR, rd, rd, MUInt32(v.alpha) & 0xFF, (at / 2) & 15, e);
    }
  } else {
    movr(e, rd, R6, SH_LSL, MUInt32(c->dstMaskShift[0]));
  }
  dpr(e, OP_ORR, rd, rd, R7, SH_LSL, MUInt32(c->dstMaskShift[1]));
  dpr(e, OP_ORR, rd, rd, R8, SH_LSL, MUInt32(c->dstMaskShift[2]));
}

// The per-pixel store. RGB destinations walk r3 by the unit (by the pitch
// in r4 when transposed); YUV destinations store at offsets of the column.
void MStoreData(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  if (v.dst.code == MPP_CODE_RGB) {
    MRGBANY(c, g, R12);
    const MInt32 bpp = v.dst.bitsPerPixel;
    const MInt32 unit = v.dst.unit[0];
    if (bpp == 24) {
      str(e, R12, R3, 0, LS_BYTE);
      movr(e, R12, R12, SH_LSR, 8);
      str(e, R12, R3, 1, LS_BYTE);
      movr(e, R12, R12, SH_LSR, 8);
      str(e, R12, R3, 2, LS_BYTE);
      if (v.transpose) {
        ldr(e, R9, SP, c->slotDstPitch);
        dpr(e, OP_ADD, R3, R3, R9);
      } else {
        MAddConst(R3, R3, MUInt32(unit), e);
      }
      return;
    }
    const MUInt32 kind = bpp == 16 ? MUInt32(LS_HALF) : bpp == 8 ? MUInt32(LS_BYTE) : 0u;
    if (v.transpose) {
      ldr(e, R9, SP, c->slotDstPitch);
      strr(e, R12, R3, MInt32(R9), kind | LS_POST);
    }
    else
      str(e, R12, R3, unit, kind | LS_POST);
    return;
  }
  // Offsets follow the destination column the converter column lands on
  // (the area's edges summed, less one, minus it where mirrored along the
  // row), not the column's place in the piece: a piece may start inside a
  // pair or a chroma group.
  const bool flipped = v.transpose ? v.mirrorY : v.mirrorX;
  const MInt32 edgeSum = v.transpose ? 2 * v.procDstOffsetY + v.dstHeight - 1
                                     : 2 * v.procDstOffsetX + v.dstWidth - 1;
  ldr(e, R9, SP, c->slotCol);
  ldr(e, R10, SP, c->slotRect);
  dpr(e, OP_SUB, R9, R9, R10);
  if (v.transpose) {
    ldr(e, R11, SP, c->slotDstPitch);
    MDynMulEx2(OP_MUL, R10, R9, R11, 0, e);
  } else {
    MMulConst(R10, R9, R11, v.dst.unit[0], e);
  }
  if (g->pairSwapDst && !v.transpose) {
    // A luma sits in its pair-mate's place: one unit on from an even
    // destination column, one back from an odd one.
    const MInt32 unit = v.dst.unit[0] < 0 ? -v.dst.unit[0] : v.dst.unit[0];
    ldr(e, R11, SP, c->slotCol);
    dpi(e, OP_TST, 0, R11, 1);
    const bool evenAtEven = !flipped || (edgeSum & 1) == 0;
    MCond(evenAtEven ? C_EQ : C_NE, e);
    dpi(e, OP_ADD, R10, R10, MUInt32(unit));
    MCond(evenAtEven ? C_NE : C_EQ, e);
    dpi(e, OP_SUB, R10, R10, MUInt32(unit));
  }
  if (g->lumaPairDst && !v.transpose) {
    // The pointer is the unit-2 place of a destination column: an odd
    // column's luma lies one byte before it.
    ldr(e, R11, SP, c->slotCol);
    dpi(e, OP_TST, 0, R11, 1);
    const bool evenAtEven = !flipped || (edgeSum & 1) == 0;
    MCond(evenAtEven ? C_NE : C_EQ, e);
    dpi(e, OP_SUB, R10, R10, 1);
  }
  strr(e, R6, R3, MInt32(R10), LS_BYTE);
  if (v.dst.code == MPP_CODE_GREY) return;
  const MInt32 hd = c->dstHDiv[1];
  if (hd > 1) {
    // Samples stepped from the piece's first: the destination columns'
    // groups, not the piece-relative column divided.
    ldr(e, R9, SP, c->slotCol);
    if (flipped) {
      MMoveConst(R11, MUInt32(edgeSum), e);
      dpr(e, OP_SUB, R9, R11, R9);
      MDivConst(R9, R9, R10, hd, e);
      ldr(e, R10, SP, c->slotRect);
      dpr(e, OP_SUB, R10, R11, R10);
      MDivConst(R10, R10, R11, hd, e);
      dpr(e, OP_SUB, R9, R10, R9);
    } else {
      MDivConst(R9, R9, R10, hd, e);
      ldr(e, R11, SP, c->slotRect);
      MDivConst(R11, R11, R10, hd, e);
      dpr(e, OP_SUB, R9, R9, R11);
    }
  }
  for (MUInt32 k = 1; k < 3; ++k) {
    if (v.transpose) {
      ldr(e, R11, SP, c->slotDstPitch + 4 * MInt32(k));
      MDynMulEx2(OP_MUL, R10, R9, R11, 0, e);
    } else {
      MMulConst(R10, R9, R11, v.dst.unit[k], e);
    }
    strr(e, k == 1 ? R7 : R8, k == 1 ? R4 : R5, MInt32(R10), LS_BYTE);
  }
}

// Stores a value (bytes: 1, 2, 4, or 3 as three bytes) at the sample of
// plane k that lies along and across samples from the plane's pointer: in
// converter orientation a step along a row is the unit (the pitch when
// transposed), a step across rows the pitch (the unit).
void storeSample(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 value, MUInt32 k, MUInt32 along,
                 MUInt32 across, MInt32 bytes) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MUInt32 ptr = R3 + k;
  const MInt32 unitOff = MInt32(v.transpose ? across : along) * v.dst.unit[k];
  const bool pitch = (v.transpose ? along : across) != 0;
  const MUInt32 kind = bytes == 2 ? MUInt32(LS_HALF) : bytes == 4 ? 0u : MUInt32(LS_BYTE);
  if (!pitch && bytes != 3) {
    str(e, value, ptr, unitOff, kind);
    return;
  }
  MUInt32 base = ptr;
  MInt32 off = unitOff;
  if (pitch) {
    ldr(e, R9, SP, c->slotDstPitch + 4 * MInt32(k));
    if (bytes != 3) {
      MAddConst(R9, R9, MUInt32(unitOff), e);
      strr(e, value, ptr, MInt32(R9), kind);
      return;
    }
    dpr(e, OP_ADD, R9, R9, ptr);
    base = R9;
  }
  for (MInt32 b = 0; b < 3; ++b) {
    if (b) movr(e, value, value, SH_LSR, 8);
    str(e, value, base, off + b, LS_BYTE);
  }
}

// One pixel of a 2 x 2 block at (row, col) from the block's corner.
void MStoreDataFix(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 row, MUInt32 col, MUInt32 chroma) {
  const MPP_CONVERTER& v = c->conv;
  if (v.dst.code == MPP_CODE_RGB) {
    MRGBANY(c, g, R12);
    storeSample(c, g, R12, 0, col, row, v.dst.bitsPerPixel / 8);
    return;
  }
  // The pair swap is along destination rows: across converter rows when
  // transposed.
  if (v.transpose)
    storeSample(c, g, R6, 0, col, row ^ g->pairSwapDst, 1);
  else
    storeSample(c, g, R6, 0, col ^ g->pairSwapDst, row, 1);
  if (!chroma || v.dst.code == MPP_CODE_GREY) return;
  for (MUInt32 k = 1; k < 3; ++k)
    storeSample(c, g, k == 1 ? R7 : R8, k, c->dstHDiv[k] == 1 ? col : 0,
                c->dstVDiv[k] == 1 ? row : 0, 1);
}

// Destination pointers past one 2 x 2 block: 2 / hdiv samples along.
void blockAdvance(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  for (MUInt32 k = 0; k < g->dstPlanes; ++k) {
    const MInt32 n = 2 / c->dstHDiv[k];
    if (v.transpose) {
      ldr(e, R9, SP, c->slotDstPitch + 4 * MInt32(k));
      dpr(e, OP_ADD, R3 + k, R3 + k, R9, SH_LSL, n == 2 ? 1 : 0);
    } else {
      MAddConst(R3 + k, R3 + k, MUInt32(n * v.dst.unit[k]), e);
    }
  }
}

// Destination pointers to the next row.
void rowAdvance(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MUInt32 rows = g->blockRows;
  if (g->dstPlanes == 1) {
    ldr(e, R3, SP, c->slotDstPtr);
    if (v.transpose) {
      MAddConst(R3, R3, MUInt32(v.dst.unit[0] * MInt32(rows)), e);
    } else {
      ldr(e, R9, SP, c->slotDstPitch);
      dpr(e, OP_ADD, R3, R3, R9, SH_LSL, rows == 2 ? 1 : 0);
    }
    str(e, R3, SP, c->slotDstPtr);
    return;
  }
  MAddConst(R12, SP, MUInt32(c->slotDstPtr), e);
  ldm(e, R12, 0x38);
  if (rows == 2) {
    for (MUInt32 k = 0; k < 3; ++k) {
      const MInt32 n = 2 / c->dstVDiv[k];
      if (v.transpose) {
        MAddConst(R3 + k, R3 + k, MUInt32(n * v.dst.unit[k]), e);
      } else {
        ldr(e, R9, SP, c->slotDstPitch + 4 * MInt32(k));
        dpr(e, OP_ADD, R3 + k, R3 + k, R9, SH_LSL, n == 2 ? 1 : 0);
      }
    }
    MAddConst(R12, SP, MUInt32(c->slotDstPtr), e);
    stm(e, R12, 0x38);
    return;
  }
  ldr(e, R11, SP, c->slotRow);
  dpi(e, OP_ADD, R11, R11, 1);  // the next destination row
  // Mirrored along the rows, converter row r is destination row (a - 1 - r)
  // with a the area's two edges summed: a subsampled plane moves up when
  // r + (-a mod vd) reaches a multiple of vd, not when r does.
  const bool flipped = v.transpose ? v.mirrorX : v.mirrorY;
  const MInt32 edges = v.transpose ? 2 * v.procDstOffsetX + v.dstWidth
                                   : 2 * v.procDstOffsetY + v.dstHeight;
  for (MUInt32 k = 0; k < 3; ++k) {
    const MUInt32 rk = R3 + k;
    const MInt32 vd = c->dstVDiv[k];
    MUInt32 cond = C_AL;
    if (vd != 1) {
      const MInt32 skew = flipped ? ((vd - edges % vd) % vd) : 0;
      if (vd == 2) {
        dpi(e, OP_TST, 0, R11, 1);
      } else {
        if (skew) MAddConst(R11, R11, MUInt32(skew), e);
        MDivConst(R9, R11, R10, vd, e);
        MMulConst(R9, R9, R10, vd, e);
        cmpr(e, R9, R11);
        if (skew) MSubConst(R11, R11, MUInt32(skew), e);
      }
      cond = vd == 2 && skew ? C_NE : C_EQ;
    }
    if (v.transpose)
      MMoveConst(R9, MUInt32(v.dst.unit[k]), e);
    else
      ldr(e, R9, SP, c->slotDstPitch + 4 * MInt32(k));
    MCond(cond, e);
    dpr(e, OP_ADD, rk, rk, R9);
  }
  MAddConst(R12, SP, MUInt32(c->slotDstPtr), e);
  stm(e, R12, 0x38);
}

void emitNxM(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  // Prologue.
  MFlag(LSM_STACK | LSM_WB, e);
  MDynLSMEx2(OP_STM, SP, 0x4FF8, e);
  MSubConst(SP, SP, MUInt32(c->frameSize), e);
  ldm(e, R0, 0x3C0);
  MInitSrc(c, g, v.stepX, c->slotStartX, v.dstOffsetX, v.srcOffsetX, R6);
  MInitSrc(c, g, v.stepY, c->slotStartY, v.dstOffsetY, v.srcOffsetY, R7);
  str(e, R7, SP, c->slotRow);
  MAddConst(R12, SP, MUInt32(c->slotRect), e);
  stm(e, R12, 0x3C0);
  if (g->clampX) {
    // The body runs up to bodyEnd at most; the real right edge is kept.
    str(e, R8, SP, c->slotRightEnd);
    MMoveConst(R10, MUInt32(g->bodyEnd), e);
    cmpr(e, R8, R10);
    MCond(C_GT, e);
    str(e, R10, SP, c->slotRect + 8);
  }
  if (g->dither) {
    dpi(e, OP_MOV, R9, 0, 0);
    for (MInt32 k = 0; k < 3; ++k) str(e, R9, SP, c->slotDither + 4 * k);
  }
  dpr(e, OP_SUB, LR, R8, R6);
  MInitPtrAndPitchY(c, g, 3, 0);
  ldr(e, R0, SP, c->frameSize + 40);
  MInitPtrAndPitchY(c, g, 3, 1);
  // Rows.
  mark(g, kRowLoop);
  MUpdateSrcPtrStretch(c, g, c->clampY, c->slotNextRow0, c->slotRowPtr0, c->slotFracY0);
  if (g->blockRows == 2)
    MUpdateSrcPtrStretch(c, g, c->clampY, c->slotNextRow1, c->slotRowPtr1, c->slotFracY1);
  ldr(e, R9, SP, c->slotRect);
  str(e, R9, SP, c->slotCol);
  ldr(e, LR, SP, c->slotStartX);
  if (g->dstPlanes == 1) {
    ldr(e, R3, SP, c->slotDstPtr);
    if (g->registerLoop) {
      ldr(e, R4, SP, c->slotRect + 8);
      dpr(e, OP_SUB, R4, R4, R9);
      MMoveConst(R5, v.stepX, e);
    }
  } else {
    MAddConst(R12, SP, MUInt32(c->slotDstPtr), e);
    ldm(e, R12, 0x38);
    // Transposed into a pair-swapped 4:2:2 order, a converter row is a
    // destination column: even ones move one unit forwards, odd ones back.
    // Mirrored, converter row r is destination column (edges - r): the
    // parity is that column's, the step its byte distance whatever the
    // walking direction.
    if (g->blockRows == 1 && v.transpose && g->pairSwapDst) {
      const MInt32 unit = v.dst.unit[0] < 0 ? -v.dst.unit[0] : v.dst.unit[0];
      const bool evenAtEven = !v.mirrorX || ((2 * v.procDstOffsetX + v.dstWidth - 1) & 1) == 0;
      ldr(e, R9, SP, c->slotRow);
      MMoveConst(R10, MUInt32(unit), e);
      dpi(e, OP_TST, 0, R9, 1);
      MCond(evenAtEven ? C_EQ : C_NE, e);
      dpr(e, OP_ADD, R3, R3, R10);
      MCond(evenAtEven ? C_NE : C_EQ, e);
      dpr(e, OP_SUB, R3, R3, R10);
    }
    // Transposed into Y0 Y1 U V: an odd destination column's luma lies one
    // byte before the unit-2 place its row pointer holds.
    if (g->blockRows == 1 && v.transpose && g->lumaPairDst) {
      const bool evenAtEven = !v.mirrorX || ((2 * v.procDstOffsetX + v.dstWidth - 1) & 1) == 0;
      ldr(e, R9, SP, c->slotRow);
      dpi(e, OP_TST, 0, R9, 1);
      MCond(evenAtEven ? C_NE : C_EQ, e);
      dpi(e, OP_SUB, R3, R3, 1);
    }
  }
  // Pixels, or 2 x 2 blocks. With clampX the columns fall in zones: edge
  // code with clamped loads, laid out first, and a body without any.
  const MInt32 chroma = c->direction == 1 || v.dst.code != MPP_CODE_GREY;
  auto block = [&](MInt32 clamp) {
    if (g->blockRows == 1) {
      MLoadDataStretch(c, g, clamp, 0, 0, 1, chroma);
      convertPixel(c, g);
      MStoreData(c, g);
    } else {
      for (MUInt32 i = 0; i < 4; ++i) {
        const MUInt32 pos = g->srcPos[i];
        const MInt32 load = chroma && g->loadChroma[i];
        MInt32 keep = 0;
        for (MUInt32 j = i + 1; j < 4 && load; ++j) {
          if (g->loadChroma[j]) break;
          keep |= MInt32(g->storeChroma[j]);
        }
        MLoadDataStretch(c, g, clamp, (pos >> 1) & 1, pos & 1, i == 3, load);
        convertPixel(c, g, load && g->storeChroma[i], keep);
        MStoreDataFix(c, g, (g->dstPos[i] >> 1) & 1, g->dstPos[i] & 1, g->storeChroma[i]);
      }
      blockAdvance(c, g);
    }
    if (g->registerLoop) {
      MFlag(1, e);
      dpi(e, OP_SUB, R4, R4, g->blockCols);
      return;
    }
    ldr(e, R9, SP, c->slotCol);
    dpi(e, OP_ADD, R9, R9, g->blockCols);
    str(e, R9, SP, c->slotCol);
  };
  auto below = [&](MUInt32 cond, MInt32 bound, MUInt32 target) {
    MMoveConst(R10, MUInt32(bound), e);
    cmpr(e, R9, R10);
    branch(g, cond, target);
  };
  if (g->registerLoop) {
    mark(g, kPixelLoop);
    block(0);
    branch(g, C_GT, kPixelLoop);
  } else if (!g->clampX) {
    mark(g, kPixelLoop);
    block(0);
    ldr(e, R10, SP, c->slotRect + 8);
    cmpr(e, R9, R10);
    branch(g, C_LT, kPixelLoop);
  } else {
    ldr(e, R9, SP, c->slotCol);
    below(C_LT, g->bodyStart, kEdge);
    below(C_LT, g->bodyEnd, kBody);
    mark(g, kEdge);
    block(1);
    ldr(e, R10, SP, c->slotRightEnd);
    cmpr(e, R9, R10);
    branch(g, C_GE, kRowEnd);
    below(C_LT, g->bodyStart, kEdge);
    below(C_GE, g->bodyEnd, kEdge);
    mark(g, kBody);
    block(0);
    ldr(e, R10, SP, c->slotRect + 8);
    cmpr(e, R9, R10);
    branch(g, C_LT, kBody);
    ldr(e, R10, SP, c->slotRightEnd);
    cmpr(e, R9, R10);
    branch(g, C_LT, kEdge);
    mark(g, kRowEnd);
  }
  // Row end.
  rowAdvance(c, g);
  ldr(e, R9, SP, c->slotRow);
  dpi(e, OP_ADD, R9, R9, g->blockRows);
  str(e, R9, SP, c->slotRow);
  ldr(e, R10, SP, c->slotRect + 12);
  cmpr(e, R9, R10);
  branch(g, C_LT, kRowLoop);
  // Epilogue, then the instance table.
  MAddConst(SP, SP, MUInt32(c->frameSize), e);
  MFlag(LSM_STACK | LSM_WB, e);
  MDynLSMEx2(OP_LDM, SP, 0x8FF8, e);
  if (!e->cursor)
    g->codeTable = e->count;
  else if (g->codeTable != e->count)
    g->labelMiss = 1;
  if (c->table && c->tableSize) MDynTableEx2(c->table, c->tableSize, e);
  if (g->paletteSize) {
    if (!e->cursor)
      g->paletteTable = e->count;
    else if (g->paletteTable != e->count)
      g->labelMiss = 1;
    MDynTableEx2(reinterpret_cast<const void*>(c->srcDesc.vsub[1]),
                 4u << c->conv.src.bitsPerPixel, e);
  }
}

}  // namespace

// Both passes through one emitting routine, into a block of exactly the
// sized length. A table address too wide for 8 offset bits emits both
// passes again with 16; any other disagreement between the passes fails.
MInt32 MDynGenerate(MPP_WORKCTX* c, MDYN_GENSTATE* g, void (*emit)(MPP_WORKCTX*, MDYN_GENSTATE*)) {
  g->adrBits = 8;
  for (;;) {
    std::memset(&c->emitter, 0, sizeof c->emitter);
    c->emitter.cond = C_AL;
    g->emitter = &c->emitter;
    g->adrMiss = g->labelMiss = 0;
    emit(c, g);
    const MUInt32 words = c->emitter.count;
    MCODE_BLOCK* block = MCodeAlloc(words * 4);
    if (!block) return MPP_ERR_CODE_ALLOC;
    void* code = MCodeLock(block, words * 4);
    if (!code) {
      MCodeFree(block);
      c->conv.codeBlock = nullptr;
      return MPP_ERR_CODE_LOCK;
    }
    c->emitter.count = 0;
    c->emitter.cursor = static_cast<MUInt32*>(code);
    c->emitter.cond = C_AL;
    c->emitter.flags = 0;
    emit(c, g);
    const bool sameCount = c->emitter.count == words &&
                           c->emitter.cursor == static_cast<MUInt32*>(code) + words;
    if (g->adrMiss || g->labelMiss || !sameCount) {
      MCodeFree(block);
      // A miss itself leaves the writing pass short; it is retried.
      if (g->adrMiss && g->adrBits == 8) {
        g->adrBits = 16;
        continue;
      }
      return MPP_ERR_UNSUPPORTED;
    }
    // A block left writable and not executable must never be called.
    if (MCodeUnlock(block, words * 4) != 0) {
      MCodeFree(block);
      c->conv.codeBlock = nullptr;
      return MPP_ERR_CODE_LOCK;
    }
    c->conv.codeBlock = block;
    c->conv.convertProc = code;
    return MPP_OK;
  }
}

namespace {

// Block order: row-major; column-major for a 4:4:0 source or a
// transposed destination. Chroma flags: a subsampled destination takes
// the chroma of the first pixel of the block that carries a sample, and
// with srcRule (YUV sources while neither step exceeds 1.0) a pixel whose
// source chroma sample is that of a pixel before it reuses that chroma
// instead of loading it.
void blockOrder(MPP_WORKCTX* c, MDYN_GENSTATE* g, bool srcRule) {
  const MPP_CONVERTER& v = c->conv;
  const bool yuvSrc = v.src.code != MPP_CODE_RGB;
  const bool columnMajor =
      (yuvSrc && c->srcHDiv[1] == 1 && c->srcVDiv[1] == 2) || v.transpose;
  const bool dstYuv = v.dst.code != MPP_CODE_RGB;
  for (MUInt32 i = 0; i < 4; ++i) {
    const MUInt32 order = columnMajor ? (i == 1 ? 2 : i == 2 ? 1 : i) : i;
    g->srcPos[i] = g->dstPos[i] = order;
    bool load = true, store = true;
    if (v.src.code == MPP_CODE_GREY && i) load = false;
    if (srcRule && v.src.code != MPP_CODE_GREY &&
        ((c->srcHDiv[1] == 2 && (order & 1)) || (c->srcVDiv[1] == 2 && (order & 2))))
      load = false;
    if (v.dst.code == MPP_CODE_GREY) store = false;
    if (dstYuv && ((c->dstHDiv[1] == 2 && (order & 1)) || (c->dstVDiv[1] == 2 && (order & 2))))
      store = false;
    if (c->direction == 0 && !store) load = false;
    g->loadChroma[i] = load ? 1 : 0;
    g->storeChroma[i] = store ? 1 : 0;
  }
  // A pixel that reuses chroma takes it from the last pixel that loaded:
  // in column-major order that one may lie on another source chroma row or
  // column (4:2:2 turned), and then the pixel loads its own.
  if (v.src.code == MPP_CODE_GREY || v.src.code == MPP_CODE_RGB) return;
  auto sample = [&](MUInt32 pos) {
    return (((pos >> 1) & 1) / MUInt32(c->srcVDiv[1])) * 2 + (pos & 1) / MUInt32(c->srcHDiv[1]);
  };
  MInt32 last = -1;
  for (MUInt32 i = 0; i < 4; ++i) {
    const bool needs = c->direction == 1 || g->storeChroma[i];
    if (!g->loadChroma[i] && needs && (last < 0 || sample(g->srcPos[last]) != sample(g->srcPos[i])))
      g->loadChroma[i] = 1;
    if (g->loadChroma[i]) last = MInt32(i);
  }
}

}  // namespace

MInt32 Compile_AnyToAny_nXm(MPP_WORKCTX* c, MInt32 rows, MInt32 cols) {
  if (!((rows == 1 && cols == 1) || (rows == 2 && cols == 2))) return MPP_ERR_CODE_ALLOC;
  const MPP_CONVERTER& v = c->conv;
  // An RGB source of 8 bits or less is read only through its palette.
  if (v.src.code == MPP_CODE_RGB && v.src.bitsPerPixel <= 8 && !c->srcDesc.vsub[1])
    return MPP_ERR_UNSUPPORTED;
  if (rows == 2)
    for (int k = 0; k < 3; ++k)
      if (c->dstHDiv[k] > 2 || c->dstVDiv[k] > 2) return MPP_ERR_UNSUPPORTED;
  MDYN_GENSTATE g;
  std::memset(&g, 0, sizeof g);
  g.srcPlanes = planesOf(v.src.code);
  g.dstPlanes = planesOf(v.dst.code);
  g.blockCols = MUInt32(cols);
  g.blockRows = MUInt32(rows);
  g.paletteSize = v.src.code == MPP_CODE_RGB && v.src.bitsPerPixel <= 8 ? 4096 : 0;
  g.sameRGB = MSameRGB(c) && !c->bilinear &&
                      (v.src.bitsPerPixel == 16 || v.src.bitsPerPixel == 32)
                  ? 0
                  : 1;
  g.pairSwapSrc = pairSwapOf(v.src.code);
  g.pairSwapDst = pairSwapOf(v.dst.code);
  g.lumaPairSrc = v.src.code == MPP_CODE_YYUV ? 1 : 0;
  g.lumaPairDst = v.dst.code == MPP_CODE_YYUV ? 1 : 0;
  g.clampX = c->clampX;
  g.clampY = c->clampY;
  if (g.clampX) {
    // The columns whose sample and right neighbour both lie inside the
    // source rectangle, found from the very positions the code computes;
    // in 2 x 2 blocks a block's two columns must both be inside.
    const MInt32 along = v.transpose ? v.dstHeight : v.dstWidth;
    MInt64 first = -1, last = -1;
    for (MInt64 col = v.dstOffsetX; col < MInt64(v.dstOffsetX) + along; ++col) {
      const MInt64 x = (col - v.dstOffsetX) * MInt64(v.stepX) + MInt64(v.stepX) -
                       MInt64(v.stepX >> 1) - 0x8000 + MInt64(v.srcOffsetX) * 65536;
      const MInt64 sx = x >> 16;
      if (sx >= v.srcRect[0] && sx + 1 < v.srcRect[2]) {
        if (first < 0) first = col;
        last = col;
      }
    }
    if (first < 0) {
      g.bodyStart = g.bodyEnd = MInt32(MInt64(v.dstOffsetX) + along);
    } else {
      g.bodyStart = MInt32(first);
      g.bodyEnd = MInt32(rows == 2 ? last : last + 1);
      if (g.bodyEnd < g.bodyStart) g.bodyEnd = g.bodyStart;
    }
  }
  // Scaled, two pixels of a block may sample different source chroma: a YUV
  // destination keeps each pixel's own; an RGB one lets an enlarged block
  // share the chroma its first pixel loaded.
  const bool sameSample = c->direction == 0 ? v.stepX == 0x10000 && v.stepY == 0x10000
                                            : v.stepX <= 0x10000 && v.stepY <= 0x10000;
  blockOrder(c, &g, (c->direction == 0 || c->direction == 1) && sameSample);
  g.dither = c->direction == 1 && v.dither == 1 && v.dst.bitsPerPixel == 16 ? 1 : 0;
  // Only RGB stores walk r3 by the unit; a grey store finds its column from
  // the column slot, which the register loop would leave at the left edge.
  g.registerLoop = g.dstPlanes == 1 && v.dst.code == MPP_CODE_RGB && !g.clampX &&
                   !(v.src.code == MPP_CODE_RGB && v.src.bitsPerPixel == 32 &&
                     v.dst.code == MPP_CODE_RGB && v.dst.bitsPerPixel == 32);
  frameLayout(c);
  return MDynGenerate(c, &g, emitNxM);
}

MInt32 Compile_AnyToAny(MPP_WORKCTX* c) { return Compile_AnyToAny_nXm(c, 1, 1); }
MInt32 Compile_AnyToAnyStretch(MPP_WORKCTX* c) { return Compile_AnyToAny_nXm(c, 2, 2); }
namespace {

bool planarCode(MUInt32 code) { return (code >= 768 && code <= 772) || (code >= 1024 && code <= 1028); }

// Per block row of one plane of a 4 x 4 block: the samples on each side
// and the access that moves them at once (flags 0 word, 0x20 halfword,
// 0x10 byte; shift = log2 of the samples per access).
struct MPlaneRowInfo {
  MInt32 samples[2][4];
  MUInt32 flags[2][4], shift[2][4];
};

void MCalPixelInfo(MInt32 planes, MInt32 blockCols, MInt32 blockRows, MInt32 direction,
                   MInt32 transposed, const MInt32 hdiv[3], const MInt32 vdiv[3],
                   MPlaneRowInfo* out, MInt32 side) {
  for (MInt32 k = 0; k < planes; ++k) {
    const MInt32 along = transposed ? vdiv[k] : hdiv[k], down = transposed ? hdiv[k] : vdiv[k];
    for (MInt32 r = 0; r < blockRows; ++r) {
      MInt32 n = blockCols / along;
      if ((r & 1) && down == 2) n = 0;
      MUInt32 flags = 0x10, shift = 0;
      if (direction == 0 && !transposed) {
        if (n == 2) flags = 0x20, shift = 1;
        if (n == 4) flags = 0, shift = 2;
      }
      out[k].samples[side][r] = n;
      out[k].flags[side][r] = flags;
      out[k].shift[side][r] = shift;
    }
  }
}

bool packed422(MUInt32 code) { return (code >= 512 && code <= 515) || (code >= 528 && code <= 531); }

// Registers of a plane's block rows: source rows 0-3, destination rows 0-3.
constexpr MUInt32 kSrcRow[4] = {R0, R1, R2, R4}, kDstRow[4] = {R3, R5, R6, R7};

// The source sample row (within the block) that destination row j takes.
MInt32 sourceRowOf(MInt32 j, MInt32 dv, MInt32 sv) { return j * dv / sv; }

// The row pointers of plane k below the first (r0 and r3) for the rows the
// block uses, from the pitches in the frame.
void MInitPtr(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 k) {
  E* e = g->emitter;
  const MInt32 sv = c->srcVDiv[k], dv = c->dstVDiv[k], dstRows = 4 / dv;
  bool used[4] = {false, false, false, false};
  for (MInt32 j = 0; j < dstRows; ++j) used[sourceRowOf(j, dv, sv)] = true;
  const MInt32 kk = MInt32(k) * 4;
  ldr(e, R11, SP, c->slotSrcPitch + kk);
  for (MInt32 r = 1; r < 4; ++r) {
    if (!used[r]) continue;
    dpr(e, OP_ADD, kSrcRow[r], R0, R11, SH_LSL, r == 1 ? 0 : 1);
    if (r == 3) dpr(e, OP_ADD, kSrcRow[r], kSrcRow[r], R11);
  }
  ldr(e, R11, SP, c->slotDstPitch + kk);
  for (MInt32 j = 1; j < dstRows; ++j) {
    dpr(e, OP_ADD, kDstRow[j], R3, R11, SH_LSL, j == 1 ? 0 : 1);
    if (j == 3) dpr(e, OP_ADD, kDstRow[j], kDstRow[j], R11);
  }
}

// One plane of a 4 x 4 block, every pointer one block along afterwards.
// Equal sample counts move a row with one access (post-indexed); a
// destination with twice the samples doubles each byte, one with half takes
// every other byte. No sample passes through a table.
void MStorePlanarYUVMember(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 k, const MPlaneRowInfo& info) {
  E* e = g->emitter;
  const MInt32 sh = c->srcHDiv[k], sv = c->srcVDiv[k], dh = c->dstHDiv[k], dv = c->dstVDiv[k];
  const MInt32 dstRows = 4 / dv, dstCols = 4 / dh, srcCols = 4 / sh;
  bool used[4] = {false, false, false, false};
  for (MInt32 j = 0; j < dstRows; ++j) used[sourceRowOf(j, dv, sv)] = true;
  if (dh == sh) {
    for (MInt32 j = 0; j < dstRows; ++j) {
      const MInt32 sr = sourceRowOf(j, dv, sv);
      bool last = true;
      for (MInt32 j2 = j + 1; j2 < dstRows; ++j2) last &= sourceRowOf(j2, dv, sv) != sr;
      const MUInt32 kind = info.flags[1][0];
      ldr(e, R8, kSrcRow[sr], last ? srcCols : 0, kind | (last ? LS_POST : 0u));
      str(e, R8, kDstRow[j], dstCols, kind | LS_POST);
    }
    return;
  }
  for (MInt32 j = 0; j < dstRows; ++j) {
    const MUInt32 from = kSrcRow[sourceRowOf(j, dv, sv)], to = kDstRow[j];
    if (dh < sh) {
      for (MInt32 i = 0; i < srcCols; ++i) {
        ldr(e, R8, from, i, LS_BYTE);
        dpr(e, OP_ORR, R8, R8, R8, SH_LSL, 8);
        str(e, R8, to, 2 * i, LS_HALF);
      }
    } else {
      for (MInt32 i = 0; i < dstCols; ++i) {
        ldr(e, R8, from, 2 * i, LS_BYTE);
        str(e, R8, to, i, LS_BYTE);
      }
    }
  }
  for (MInt32 r = 0; r < 4; ++r)
    if (used[r]) dpi(e, OP_ADD, kSrcRow[r], kSrcRow[r], MUInt32(srcCols));
  for (MInt32 j = 0; j < dstRows; ++j) dpi(e, OP_ADD, kDstRow[j], kDstRow[j], MUInt32(dstCols));
}

// Packed 4:2:2 rows into one plane of planar YUV, one 4 x 4 block: the
// plane's source samples lie a unit apart along the packed rows (the luma
// pair exchanged for the swapped orders), are joined in a register and
// stored with one access per destination row. A destination with fewer
// chroma rows takes the upper row of each pair, one with more samples per
// row doubles each.
void MPacket422ToPlanarYUVFix(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 k) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MInt32 swap = k == 0 && g->pairSwapSrc ? 2 : 0, unit = v.src.unit[k];
  const MInt32 sh = c->srcHDiv[k], dh = c->dstHDiv[k], dv = c->dstVDiv[k];
  const MInt32 rows = 4 / dv, cols = 4 / dh;
  const MUInt32 kind = cols == 4 ? 0u : cols == 2 ? MUInt32(LS_HALF) : MUInt32(LS_BYTE);
  for (MInt32 j = 0; j < rows; ++j) {
    for (MInt32 i = 0; i < cols; ++i) {
      const MInt32 sample = i * dh / sh;
      const MUInt32 rd = i ? R12 : R11;
      if (i && sample == (i - 1) * dh / sh) {
        dpr(e, OP_ORR, R11, R11, i == 1 ? R11 : R12, SH_LSL, MUInt32(8 * i));
        continue;
      }
      ldr(e, rd, kSrcRow[j * dv], (sample * unit) ^ swap, LS_BYTE);
      if (i) dpr(e, OP_ORR, R11, R11, R12, SH_LSL, MUInt32(8 * i));
    }
    str(e, R11, kDstRow[j], cols, kind | LS_POST);
  }
  for (MInt32 r = 0; r < 4; r += dv)
    dpi(e, OP_ADD, kSrcRow[r], kSrcRow[r], MUInt32(4 / sh * unit));
}

// Planar to planar, 4 x 4 blocks, one walk of the rectangle per plane: a
// destination row of a block takes source row (row * dvdiv) / svdiv and
// sample (i * dhdiv) / shdiv, so a plane with more sample rows or columns
// than the source's repeats the nearest one above or left, and one with
// fewer takes the first of each group. The row end stays in r10.
void emitPlanar(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  MInitPara(c, g, 0xF, 0x207);
  MPlaneRowInfo info[3];
  MCalPixelInfo(3, 4, 4, 0, 0, c->dstHDiv, c->dstVDiv, info, 0);
  MCalPixelInfo(3, 4, 4, 0, 0, c->srcHDiv, c->srcVDiv, info, 1);
  for (MUInt32 k = 0; k < 3; ++k) {
    const MInt32 dh = c->dstHDiv[k], dv = c->dstVDiv[k];
    const MInt32 kk = MInt32(k) * 4;
    ldr(e, R0, SP, c->slotSrcPtr + kk);
    ldr(e, R3, SP, c->slotDstPtr + kk);
    // Row length, row end (r10) and plane end of this plane.
    ldr(e, R9, SP, c->slotRect + 8);
    ldr(e, R10, SP, c->slotRect);
    dpr(e, OP_SUB, R9, R9, R10);
    if (dh == 2) movr(e, R9, R9, SH_LSR, 1);
    str(e, R9, SP, c->slotRightEnd);
    dpr(e, OP_ADD, R10, R9, R3);
    ldr(e, R9, SP, c->slotRect + 12);
    ldr(e, R11, SP, c->slotRect + 4);
    dpr(e, OP_SUB, R9, R9, R11);
    if (dv == 2) movr(e, R9, R9, SH_LSR, 1);
    ldr(e, R11, SP, c->slotDstPitch + kk);
    MDynMulEx2(OP_MUL, R9, R9, R11, 0, e);
    dpr(e, OP_ADD, R9, R9, R3);
    str(e, R9, SP, c->slotStartX);
    const MUInt32 rowLabel = 5 + 2 * k, body = 6 + 2 * k;
    mark(g, rowLabel);
    MInitPtr(c, g, k);
    mark(g, body);
    if (packed422(c->conv.src.code))
      MPacket422ToPlanarYUVFix(c, g, k);
    else
      MStorePlanarYUVMember(c, g, k, info[k]);
    cmpr(e, R3, R10);
    branch(g, C_NE, body);
    ldr(e, R9, SP, c->slotSrcStep + kk);
    dpr(e, OP_ADD, R0, R0, R9);
    ldr(e, R9, SP, c->slotDstStep + kk);
    dpr(e, OP_ADD, R3, R3, R9);
    ldr(e, R11, SP, c->slotStartX);
    ldr(e, R9, SP, c->slotRightEnd);
    cmpr(e, R3, R11);
    MCond(C_NE, e);
    dpr(e, OP_ADD, R10, R9, R3);
    branch(g, C_NE, rowLabel);
  }
  MAddConst(SP, SP, MUInt32(c->frameSize), e);
  MFlag(LSM_STACK | LSM_WB, e);
  MDynLSMEx2(OP_LDM, SP, 0x8FF8, e);
}

// Loads pixel (col, row) of a 2 x 2 block from the source pointers r0-r2
// into r6, r7, r8 (and r4, the fourth byte, for 32-bit to 32-bit RGB).
void loadFixPixel(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 row, MUInt32 col, MInt32 chroma) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MInt32 off = MInt32(col) * v.src.unit[0];
  MUInt32 base = R0;
  if (row) {
    ldr(e, R10, SP, c->slotSrcPitch);
    dpr(e, OP_ADD, R12, R0, R10);
    base = R12;
  }
  if (v.src.code == MPP_CODE_RGB) {
    const MInt32 bpp = v.src.bitsPerPixel;
    if (bpp == 24) {
      ldr(e, R9, base, off, LS_BYTE);
      ldr(e, R10, base, off + 1, LS_BYTE);
      dpr(e, OP_ORR, R9, R9, R10, SH_LSL, 8);
      ldr(e, R10, base, off + 2, LS_BYTE);
      dpr(e, OP_ORR, R9, R9, R10, SH_LSL, 16);
    } else {
      ldr(e, R9, base, off, bpp == 16 ? MUInt32(LS_HALF) : 0u);
    }
    if (!g->sameRGB) {
      movr(e, R6, R9);
      return;
    }
    for (MUInt32 k = 0; k < 3; ++k) channelOf(e, R6 + k, R9, c->srcMaskShift[k], c->srcMaskBits[k]);
    if (bpp == 32 && v.dst.code == MPP_CODE_RGB && v.dst.bitsPerPixel == 32)
      channelOf(e, R4, R9, 48 - c->srcMaskShift[0] - c->srcMaskShift[1] - c->srcMaskShift[2], 8);
    return;
  }
  // Pair-swapped 4:2:2 orders hold a pair's two luma bytes exchanged: the
  // address flips between them within the 4-byte group.
  if (g->pairSwapSrc) {
    MAddConst(R12, base, MUInt32(off), e);
    dpi(e, OP_EOR, R12, R12, MUInt32(v.src.unit[0] < 0 ? -v.src.unit[0] : v.src.unit[0]));
    ldr(e, R6, R12, 0, LS_BYTE);
  } else {
    ldr(e, R6, base, off, LS_BYTE);
  }
  if (!chroma) return;
  if (v.src.code == MPP_CODE_GREY) {
    dpi(e, OP_MOV, R7, 0, 0x80);
    dpi(e, OP_MOV, R8, 0, 0x80);
    return;
  }
  MUpdateUVFix(g, 0, v.src.unit, c->srcHDiv, c->srcVDiv, R1, R2, R9, R10, c->slotSrcPitch + 4,
               c->slotSrcPitch + 8, 0, row, col);
}

// The generic fixed-ratio 2 x 2 block: the four source pixels under the
// block, converted and stored, then every pointer one block along.
void AnyToAny2X2Fix(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MInt32 chroma = c->direction == 1 || v.dst.code != MPP_CODE_GREY;
  for (MUInt32 i = 0; i < 4; ++i) {
    const MUInt32 pos = g->srcPos[i];
    const MInt32 load = chroma && g->loadChroma[i];
    MInt32 keep = 0;
    for (MUInt32 j = i + 1; j < 4 && load; ++j) {
      if (g->loadChroma[j]) break;
      keep |= MInt32(g->storeChroma[j]);
    }
    loadFixPixel(c, g, (pos >> 1) & 1, pos & 1, load);
    // The carried dither bits take r0-r2 while a pixel converts.
    if (g->dither) {
      MAddConst(R12, SP, MUInt32(c->slotRowPtr0), e);
      stm(e, R12, 0x7);
    }
    convertPixel(c, g, load && g->storeChroma[i], keep);
    if (g->dither) {
      MAddConst(R12, SP, MUInt32(c->slotRowPtr0), e);
      ldm(e, R12, 0x7);
    }
    MStoreDataFix(c, g, (g->dstPos[i] >> 1) & 1, g->dstPos[i] & 1, g->storeChroma[i]);
  }
  for (MUInt32 k = 0; k < g->srcPlanes; ++k)
    MAddConst(R0 + k, R0 + k, MUInt32((2 / c->srcHDiv[k]) * v.src.unit[k]), e);
  blockAdvance(c, g);
}

// Packed 4:2:2 into 16-bit RGB (path 1), one 2 x 2 block, upright: per
// source row the pair's chroma is looked up once, its two pixels are
// converted and joined into one word (the first pixel in the low half) and
// stored with one word store.
void MPacket422ToRGB16Fix(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MInt32 unit = v.src.unit[0] < 0 ? -v.src.unit[0] : v.src.unit[0];
  for (MUInt32 row = 0; row < 2; ++row) {
    if (row) {
      ldr(e, R10, SP, c->slotSrcPitch + 4);
      ldrr(e, R7, R1, MInt32(R10), SH_LSL, 0, LS_BYTE);
      ldrr(e, R8, R2, MInt32(R10), SH_LSL, 0, LS_BYTE);
    } else {
      ldr(e, R7, R1, 0, LS_BYTE);
      ldr(e, R8, R2, 0, LS_BYTE);
    }
    MUV2CrCgCbOffsetEx(R7, R8, R11, R10, 0xFFFFFF, R9, c->tableU, c->tableV, g, e);
    MUInt32 base = R0;
    if (row) {
      ldr(e, R12, SP, c->slotSrcPitch);
      dpr(e, OP_ADD, R12, R0, R12);
      base = R12;
    }
    for (MUInt32 px = 0; px < 2; ++px) {
      if (g->pairSwapSrc) {
        MAddConst(R6, base, MUInt32(MInt32(px) * unit), e);
        dpi(e, OP_EOR, R6, R6, MUInt32(unit));
        ldr(e, R6, R6, 0, LS_BYTE);
      } else {
        ldr(e, R6, base, MInt32(px) * unit, LS_BYTE);
      }
      MCrCgCbOffset2RGBEx(R6, R7, R8, R11, R10, px ? R9 : 0xFFFFFF, R9, R0, R1, R2, 0, g, e, c);
      MRGBANY(c, g, px ? R12 : LR);
    }
    dpr(e, OP_ORR, R12, LR, R12, SH_LSL, 16);
    if (row) {
      ldr(e, R9, SP, c->slotDstPitch);
      strr(e, R12, R3, MInt32(R9), 0);
    } else {
      str(e, R12, R3, 0);
    }
  }
  dpi(e, OP_ADD, R3, R3, 4);
  for (MUInt32 k = 0; k < 3; ++k) MAddConst(R0 + k, R0 + k, MUInt32(2 * v.src.unit[k] / c->srcHDiv[k]), e);
}

// Path 0: 2 x 2 blocks walked with the destination pointer r3 against the
// row end and plane end worked out once per call.
void emitFix2x2(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  MInitPara(c, g, 0xE, 0x206);
  if (g->dither) {
    dpi(e, OP_MOV, R9, 0, 0);
    for (MInt32 k = 0; k < 3; ++k) str(e, R9, SP, c->slotDither + 4 * k);
  }
  // Row length (bytes of r3 along a converter row) and the plane end.
  ldr(e, R9, SP, c->slotRect + 8);
  ldr(e, R10, SP, c->slotRect);
  dpr(e, OP_SUB, R9, R9, R10);
  ldr(e, R11, SP, c->slotDstPitch);
  if (v.transpose)
    MDynMulEx2(OP_MUL, R9, R9, R11, 0, e);
  else
    MMulConst(R9, R9, R10, v.dst.unit[0], e);
  str(e, R9, SP, c->slotRightEnd);
  dpr(e, OP_ADD, R9, R9, R3);
  str(e, R9, SP, c->slotCol);
  ldr(e, R9, SP, c->slotRect + 12);
  ldr(e, R10, SP, c->slotRect + 4);
  dpr(e, OP_SUB, R9, R9, R10);
  if (v.transpose)
    MMulConst(R9, R9, R10, v.dst.unit[0], e);
  else
    MDynMulEx2(OP_MUL, R9, R9, R11, 0, e);
  dpr(e, OP_ADD, R9, R9, R3);
  str(e, R9, SP, c->slotStartX);
  mark(g, kBody);
  if (g->path == 1)
    MPacket422ToRGB16Fix(c, g);
  else
    AnyToAny2X2Fix(c, g);
  ldr(e, R9, SP, c->slotCol);
  cmpr(e, R3, R9);
  branch(g, C_NE, kBody);
  MUpdatePtr(c, g, g->srcPlanes, c->slotSrcStep, R0, R1, R2);
  MUpdatePtr(c, g, g->dstPlanes, c->slotDstStep, R3, R4, R5);
  ldr(e, R10, SP, c->slotStartX);
  ldr(e, R9, SP, c->slotRightEnd);
  cmpr(e, R3, R10);
  MCond(C_NE, e);
  dpr(e, OP_ADD, R9, R9, R3);
  MCond(C_NE, e);
  str(e, R9, SP, c->slotCol);
  branch(g, C_NE, kBody);
  MAddConst(SP, SP, MUInt32(c->frameSize), e);
  MFlag(LSM_STACK | LSM_WB, e);
  MDynLSMEx2(OP_LDM, SP, 0x8FF8, e);
  if (!e->cursor)
    g->codeTable = e->count;
  else if (g->codeTable != e->count)
    g->labelMiss = 1;
  if (c->table && c->tableSize) MDynTableEx2(c->table, c->tableSize, e);
}

}  // namespace

// One source pixel per destination pixel. Planar to planar in block mode 3,
// upright, walks each plane on its own in 4 x 4 blocks; everything else
// runs the 2 x 2 block body at step 1.0, where every sample position falls
// on a whole source pixel, so a block reads the four source pixels under it
// and its chroma comes from the block's first pixel that carries a sample
// (the top-left one for 4:2:2 to 4:2:0).
MInt32 Compile_AnyToAnyFix(MPP_WORKCTX* c) {
  const MPP_CONVERTER& v = c->conv;
  if (v.stepX != 0x10000 || v.stepY != 0x10000) return MPP_ERR_UNSUPPORTED;
  bool planar = c->blockMode == 3 && planarCode(v.src.code) && planarCode(v.dst.code) &&
                !c->rangeChange && !v.transpose && !v.mirrorX && !v.mirrorY && v.orientation == 0;
  for (int k = 0; k < 3 && planar; ++k)
    planar = v.src.unit[k] == 1 && v.dst.unit[k] == 1 && c->srcHDiv[k] <= 2 &&
             c->srcVDiv[k] <= 2 && c->dstHDiv[k] <= 2 && c->dstVDiv[k] <= 2;
  MDYN_GENSTATE g;
  std::memset(&g, 0, sizeof g);
  // Packed 4:2:2 into three planes, upright, without a range table.
  bool packed = c->blockMode == 3 && packed422(v.src.code) && planarCode(v.dst.code) &&
                !c->rangeChange && !v.transpose && !v.mirrorX && !v.mirrorY;
  for (int k = 0; k < 3 && packed; ++k)
    packed = v.dst.unit[k] == 1 && c->dstHDiv[k] <= 2 && c->dstVDiv[k] <= 2;
  if (packed) {
    g.srcPlanes = g.dstPlanes = 3;
    g.blockCols = g.blockRows = 4;
    g.pairSwapSrc = pairSwapOf(v.src.code);
    frameLayout(c);
    c->slotSrcStep = c->slotNextRow0;
    return MDynGenerate(c, &g, emitPlanar);
  }
  if (!planar) {
    if (v.src.code == MPP_CODE_RGB && v.src.bitsPerPixel <= 8) return MPP_ERR_UNSUPPORTED;
    for (int k = 0; k < 3; ++k)
      if (c->dstHDiv[k] > 2 || c->dstVDiv[k] > 2 || c->srcHDiv[k] > 2 || c->srcVDiv[k] > 2)
        return MPP_ERR_UNSUPPORTED;
    g.srcPlanes = planesOf(v.src.code);
    g.dstPlanes = planesOf(v.dst.code);
    g.blockCols = g.blockRows = 2;
    g.sameRGB = MSameRGB(c) && (v.src.bitsPerPixel == 16 || v.src.bitsPerPixel == 32) ? 0 : 1;
    g.pairSwapSrc = pairSwapOf(v.src.code);
    g.pairSwapDst = pairSwapOf(v.dst.code);
    blockOrder(c, &g, c->direction == 0 || c->direction == 1);
    g.dither = c->direction == 1 && v.dither == 1 && v.dst.bitsPerPixel == 16 ? 1 : 0;
    if (c->blockMode == 3 && packed422(v.src.code) && v.dst.code == MPP_CODE_RGB &&
        v.dst.bitsPerPixel == 16 && !g.dither && !v.transpose && !v.mirrorX && !v.mirrorY)
      g.path = 1;
    frameLayout(c);
    c->slotSrcStep = c->slotNextRow0;
    return MDynGenerate(c, &g, emitFix2x2);
  }
  g.srcPlanes = g.dstPlanes = 3;
  g.blockCols = g.blockRows = 4;
  frameLayout(c);
  // Source and destination row advances in slots of their own.
  c->slotSrcStep = c->slotNextRow0;
  return MDynGenerate(c, &g, emitPlanar);
}

// --- the call ---

namespace {

// Bytes of one plane that a piece may touch: from its first to its last
// sample (rows and columns divided by the plane's divisors), in bits along
// a row so that palette indexes of 1 and 4 bits are counted as packed as
// they are. Where a packed pair holds its two lumas swapped, a pixel's luma
// lies in its pair-mate's place: the window spans whole pairs.
MCODE_WINDOW planeWindow(MUInt8* plane, MInt32 pitch, MInt32 unitBits, MInt32 sampleBits,
                         MInt32 hdiv, MInt32 vdiv, const MInt32 r[4], bool writable,
                         bool wholePairs = false) {
  MCODE_WINDOW w{nullptr, 0, writable ? 1 : 0};
  if (!plane || r[2] <= r[0] || r[3] <= r[1] || hdiv <= 0 || vdiv <= 0) return w;
  if (unitBits < 0) unitBits = -unitBits;
  MInt64 c0 = r[0] / hdiv, c1 = (r[2] - 1) / hdiv;
  if (wholePairs) {
    c0 &= ~MInt64(1);
    c1 |= 1;
  }
  const MInt64 r0 = r[1] / vdiv, r1 = (r[3] - 1) / vdiv;
  // The first byte of column c0 and the byte after the last sample of c1.
  const MInt64 b0 = (c0 * unitBits) >> 3, b1 = (c1 * unitBits + sampleBits + 7) >> 3;
  const MInt64 rowStart[2] = {r0 * pitch, r1 * pitch};
  const MInt64 first = (rowStart[0] < rowStart[1] ? rowStart[0] : rowStart[1]) + b0;
  const MInt64 end = (rowStart[0] < rowStart[1] ? rowStart[1] : rowStart[0]) + b1;
  w.base = plane + first;
  w.size = size_t(end - first);
  return w;
}

// Bits from one sample of plane k to the next, and of one sample: RGB and
// palette sides by their bits per pixel, the others a byte per sample.
MInt32 unitBitsOf(const MPP_SIDE& s, MInt32 unit) {
  return s.code == MPP_CODE_RGB ? s.bitsPerPixel : 8 * unit;
}
MInt32 sampleBitsOf(const MPP_SIDE& s) { return s.code == MPP_CODE_RGB ? s.bitsPerPixel : 8; }

// Layouts whose lumas do not lie at their unit-2 places (swapped pairs,
// Y0 Y1 U V): the luma window spans whole pairs.
bool wholePairs(MUInt32 code) { return pairSwapOf(code) || code == MPP_CODE_YYUV; }

}  // namespace

MInt32 MPPCallGenerated(MPP_CONVERTER* c, const MInt32 piece[4], const MInt32 rect[4],
                        const MInt32 dstPitch[3], MUInt8* const dstPtr[3]) {
  if (!c->codeBlock) return MPP_ERR_CODE_STOPPED;
  MCODE_CALL call{};
  call.rect = rect;
  call.dstPitch = dstPitch;
  call.srcPitch = c->src.pitch;
  call.dstPtr = reinterpret_cast<void* const*>(dstPtr);
  call.srcPtr = reinterpret_cast<void* const*>(c->src.plane);
  const MUInt32 dstPlanes = planesOf(c->dst.code), srcPlanes = planesOf(c->src.code);
  for (MUInt32 k = 0; k < dstPlanes; ++k)
    call.dstWindow[k] = planeWindow(c->dst.plane[k], c->dst.pitch[k],
                                    unitBitsOf(c->dst, c->procDstUnit[k]), sampleBitsOf(c->dst),
                                    c->procDstHDiv[k], c->procDstVDiv[k], piece, true,
                                    k == 0 && wholePairs(c->dst.code));
  for (MUInt32 k = 0; k < srcPlanes; ++k)
    call.srcWindow[k] = planeWindow(c->src.plane[k], c->src.pitch[k],
                                    unitBitsOf(c->src, c->src.unit[k]), sampleBitsOf(c->src),
                                    c->procSrcHDiv[k], c->procSrcVDiv[k], c->srcRect, false,
                                    k == 0 && wholePairs(c->src.code));
  const MInt64 pixels = MInt64(rect[2] - rect[0]) * (rect[3] - rect[1]);
  call.budget = MUInt64(pixels) * 400 + MUInt64(rect[3] - rect[1]) * 2000 + 100000;
  return MCodeCall(c->codeBlock, &call, nullptr) ? MPP_ERR_CODE_STOPPED : MPP_OK;
}
