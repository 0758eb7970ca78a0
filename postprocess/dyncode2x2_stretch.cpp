// Generated nearest-neighbour scaling converters in blocks: into planar YUV
// or grey in 4 x 4 destination blocks, one walk of the rectangle per plane,
// and into packed RGB in 2 x 2 blocks, from YUV, grey or packed RGB. A block
// samples the source at 16.16 positions, column n at (x start + n x step)
// >> 16, row m at (y start + m x step) >> 16; rectangles are whole blocks.
#include <cstring>

#include "postprocess/compiler.h"

namespace {

typedef MDYN_EMITTER E;
constexpr MUInt32 R0 = 0, R1 = 1, R2 = 2, R3 = 3, R4 = 4, R5 = 5, R6 = 6, R7 = 7, R8 = 8,
                  R9 = 9, R10 = 10, R11 = 11, R12 = 12, SP = A_SP, LR = A_LR;

void movr(E* e, MUInt32 rd, MUInt32 rm, MUInt32 st = SH_LSL, MUInt32 sa = 0) {
  MDynDPISEx2(OP_MOV, rd, 0, rm, st, sa, e);
}
void dpr(E* e, MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 st = SH_LSL,
         MUInt32 sa = 0) {
  MDynDPISEx2(op, rd, rn, rm, st, sa, e);
}
void ldr(E* e, MUInt32 rt, MUInt32 rn, MInt32 off, MUInt32 flags = 0) {
  MFlag(flags, e);
  MDynLSIOEx2(OP_LDR, rt, rn, off, e);
}
void str(E* e, MUInt32 rt, MUInt32 rn, MInt32 off, MUInt32 flags = 0) {
  MFlag(flags, e);
  MDynLSIOEx2(OP_STR, rt, rn, off, e);
}
void ldrr(E* e, MUInt32 rt, MUInt32 rn, MUInt32 rm, MUInt32 flags, MUInt32 st = SH_LSL,
          MUInt32 sa = 0) {
  MFlag(flags, e);
  MDynLSROEx2(OP_LDR, rt, rn, MInt32(rm), st, sa, e);
}
[[maybe_unused]] void strr(E* e, MUInt32 rt, MUInt32 rn, MUInt32 rm, MUInt32 flags) {
  MFlag(flags, e);
  MDynLSROEx2(OP_STR, rt, rn, MInt32(rm), SH_LSL, 0, e);
}
void cmpr(E* e, MUInt32 rn, MUInt32 rm) { MDynDPISEx2I3(OP_CMP, 0, rn, rm, e); }

void mark(MDYN_GENSTATE* g, MUInt32 id) {
  if (!g->emitter->cursor)
    g->label[id] = g->emitter->count;
  else if (g->label[id] != g->emitter->count)
    g->labelMiss = 1;
}
void branch(MDYN_GENSTATE* g, MUInt32 cond, MUInt32 id) {
  E* e = g->emitter;
  MCond(cond, e);
  MDynBIOEx2(OP_B, (MInt32(g->label[id]) - MInt32(e->count) - 2) * 4, e);
}

MUInt32 planesOf(MUInt32 code) { return code == MPP_CODE_RGB || code == MPP_CODE_GREY ? 1 : 3; }
MUInt32 shiftOf(MInt32 unit) { return unit == 4 ? 2 : unit == 2 ? 1 : 0; }

// The frame of both generators. Slots the shared prologue knows keep their
// names; the others are kept under these: the y accumulator in slotFracY0,
// x end in slotRightEnd, the three four-word arrays of source row pointers
// from slotRowPtr0, four scratch words from slotNextRow0 and four words of
// saved chroma entries from slotChroma.
void frameLayout(MPP_WORKCTX* c, bool dither) {
  MInt32 o = 0;
  auto take = [&](MInt32& slot, MInt32 words) {
    slot = o;
    o += 4 * words;
  };
  take(c->slotRow, 1);
  take(c->slotStartY, 1);
  take(c->slotStartX, 1);
  take(c->slotFracY0, 1);
  take(c->slotRightEnd, 1);
  take(c->slotSrcPtr, 3);
  take(c->slotSrcPitch, 3);
  take(c->slotDstPtr, 3);
  take(c->slotDstPitch, 3);
  take(c->slotCol, 1);
  take(c->slotRect, 4);
  take(c->slotRowPtr0, 12);
  if (dither) take(c->slotDither, 3);
  take(c->slotNextRow0, 4);
  take(c->slotChroma, 4);
  c->slotSrcStep = c->slotDstStep = c->slotNextRow0;
  c->frameSize = o;
}

// Width and height over right and bottom, row counter 0, x end.
void frameSizes(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  MAddConst(LR, SP, MUInt32(c->slotRect), e);
  MFlag(LSM_IA, e);
  MDynLSMEx2(OP_LDM, LR, 0x1E00, e);
  dpr(e, OP_SUB, R11, R11, R9);
  dpr(e, OP_SUB, R12, R12, R10);
  str(e, R11, SP, c->slotRect + 8);
  str(e, R12, SP, c->slotRect + 12);
  MDynDPIEx2(OP_MOV, R9, 0, 0, 0, e);
  str(e, R9, SP, c->slotRow);
  MMoveConst(R10, c->conv.stepX, e);
  ldr(e, R9, SP, c->slotStartX);
  MDynMulEx2(OP_MLA, R9, R11, R10, R9, e);
  str(e, R9, SP, c->slotRightEnd);
}

void epilogue(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  MAddConst(SP, SP, MUInt32(c->frameSize), e);
  MFlag(LSM_STACK | LSM_WB, e);
  MDynLSMEx2(OP_LDM, SP, 0x8FF8, e);
  if (!e->cursor)
    g->codeTable = e->count;
  else if (g->codeTable != e->count)
    g->labelMiss = 1;
  if (c->table && c->tableSize) MDynTableEx2(c->table, c->tableSize, e);
}

// Row end of a block row: the saved row start of plane k moved on by
// `across` destination rows, or, transposed, by that many samples.
void nextRowStart(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 k, MInt32 across, MUInt32 pitchReg) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MInt32 kk = 4 * MInt32(k);
  ldr(e, R3, SP, c->slotDstPtr + kk);
  if (v.transpose) {
    MAddConst(R3, R3, MUInt32(across * v.dst.unit[k]), e);
  } else {
    if (pitchReg == MDYN_NONE) {
      ldr(e, R9, SP, c->slotDstPitch + kk);
      pitchReg = R9;
    }
    dpr(e, OP_ADD, R3, R3, pitchReg, SH_LSL, across == 4 ? 2 : across == 2 ? 1 : 0);
  }
  str(e, R3, SP, c->slotDstPtr + kk);
}

// One channel (width w at bit p) of the pixel word, its top bit on bit 7.
void channel(E* e, MUInt32 rd, MUInt32 word, MInt32 p, MInt32 w) {
  MAndConst(rd, word, MUInt32(((1ull << w) - 1) << p), e);
  const MInt32 sh = p + w - 8;
  if (sh > 0) movr(e, rd, rd, SH_LSR, MUInt32(sh));
  if (sh < 0) movr(e, rd, rd, SH_LSL, MUInt32(-sh));
}

bool byteFields(const MPP_WORKCTX* c) {
  for (int k = 0; k < 3; ++k)
    if (c->srcMaskBits[k] != 8 || c->srcMaskShift[k] % 8) return false;
  return true;
}

// The RGB source pixel at index*bytes from row into r, g, b (8 bits, top
// bit on bit 7); addr is scratch. With word set, the whole pixel word is
// left in word too (addr and word may be the same register otherwise).
void readRGB(MPP_WORKCTX* c, E* e, MUInt32 r, MUInt32 gr, MUInt32 b, MUInt32 row, MUInt32 index,
             MUInt32 addr, MUInt32 word) {
  const MInt32 bpp = c->conv.src.bitsPerPixel;
  const MUInt32 regs[3] = {r, gr, b};
  if (bpp == 24)
    dpr(e, OP_ADD, addr, index, index, SH_LSL, 1);
  else
    movr(e, addr, index, SH_LSL, bpp == 32 ? 2 : 1);
  dpr(e, OP_ADD, addr, row, addr);
  if (word == MDYN_NONE && bpp != 16 && byteFields(c)) {
    for (int k = 0; k < 3; ++k) ldr(e, regs[k], addr, c->srcMaskShift[k] / 8, LS_BYTE);
    return;
  }
  const MUInt32 w = word == MDYN_NONE ? addr : word;
  if (bpp == 32) {
    ldr(e, w, addr, 0);
  } else if (bpp == 16) {
    ldr(e, w, addr, 0, LS_HALF);
  } else {
    ldr(e, r, addr, 1, LS_BYTE);
    ldr(e, gr, addr, 2, LS_BYTE);
    ldr(e, w, addr, 0, LS_BYTE);
    dpr(e, OP_ORR, w, w, r, SH_LSL, 8);
    dpr(e, OP_ORR, w, w, gr, SH_LSL, 16);
  }
  for (int k = 0; k < 3; ++k) channel(e, regs[k], w, c->srcMaskShift[k], c->srcMaskBits[k]);
}

enum : MUInt32 { kRowHead = 0, kColHead = 3 };

// ---------------------------------------------------------------------
// 4 x 4 blocks into YUV

struct Block4 {
  MInt32 rows[4], cols[4];  // kept rows and columns of the block
  MInt32 nRows, nCols;
  MInt32 words, bytes;  // output words and bytes per word
};

Block4 block4(const MPP_WORKCTX* c, MUInt32 p) {
  Block4 b{};
  const MInt32 dv = c->dstVDiv[p], dh = c->dstHDiv[p];
  for (MInt32 k = 0; k < 4; ++k) {
    if (k % dv == 0) b.rows[b.nRows++] = k;
    if (k % dh == 0) b.cols[b.nCols++] = k;
  }
  b.words = c->conv.transpose ? b.nCols : b.nRows;
  b.bytes = c->conv.transpose ? b.nRows : b.nCols;
  return b;
}

// The output word and its bit position of kept row ri and column ci.
void slotOf(const MPP_WORKCTX* c, const Block4& b, MInt32 ri, MInt32 ci, MInt32* word,
            MInt32* bit) {
  MInt32 byte = c->conv.transpose ? ri : ci;
  *word = c->conv.transpose ? ci : ri;
  if (c->conv.mirrorX) byte = b.bytes - 1 - byte;
  *bit = 8 * byte;
}

void storeBlock4(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 p, const Block4& b,
                 const MUInt32 w[4]) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  MDyStrYUV4x4(w, b.bytes == 4 ? 1 : 0, b.words == 4 ? 1 : 0, e);
  if (v.transpose)
    dpr(e, OP_ADD, R3, R3, R4, SH_LSL, b.nCols == 4 ? 2 : 1);
  else
    MAddConst(R3, R3, MUInt32(4 * v.dst.unit[p] / c->dstHDiv[p]), e);
}

}  // namespace

// One 4 x 4 block of plane p from a YUV or grey source: rows in r0, r1,
// r2, r5, x in r7, the x step in r8 (the range table when one is used),
// the output words in r9-r12.
MInt32 YUVToYUV4x4Stretch(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MUInt32 p = g->dstPlanes == 1 ? 0 : g->plane;
  const Block4 b = block4(c, p);
  const MUInt32 w[4] = {R9, R10, R11, R12};
  const bool table = c->rangeChange != 0;
  auto step = [&](MUInt32 n) {
    if (table)
      MAddConst(R7, R7, v.stepX * n, e);
    else
      dpr(e, OP_ADD, R7, R7, R8, SH_LSL, n == 4 ? 2 : 0);
  };
  if (v.src.code == MPP_CODE_GREY && p > 0) {
    for (MInt32 k = 0; k < b.words; ++k) MMoveConst(w[k], b.bytes == 4 ? 0x80808080u : 0x8080u, e);
    step(4);
    storeBlock4(c, g, p, b, w);
    return 0;
  }
  const MUInt32 sp = g->srcPlanes == 3 ? p : 0;
  const MUInt32 rowReg[4] = {R0, R1, R2, R5};
  const MUInt32 sh = c->srcHDiv[sp] == 2 ? 17 : 16;
  const MInt32 unit = v.src.unit[sp];
  MInt32 ci = 0;
  for (MInt32 col = 0; col < 4; ++col) {
    if (ci < b.nCols && b.cols[ci] == col) {
      movr(e, LR, R7, SH_LSR, sh);
      for (MInt32 ri = 0; ri < b.nRows; ++ri) {
        ldrr(e, R6, rowReg[b.rows[ri]], LR, LS_BYTE, SH_LSL, shiftOf(unit));
        if (table) ldrr(e, R6, R8, R6, LS_BYTE);
        MInt32 word, bit;
        slotOf(c, b, ri, ci, &word, &bit);
        const bool first = v.transpose ? ri == 0 : ci == 0;
        if (first)
          movr(e, w[word], R6, SH_LSL, MUInt32(bit));
        else
          dpr(e, OP_ORR, w[word], w[word], R6, SH_LSL, MUInt32(bit));
      }
      ++ci;
    }
    step(1);
  }
  storeBlock4(c, g, p, b, w);
  return 0;
}

// One 4 x 4 block of plane p from a packed RGB source: row 0 in r0, rows 1-3
// in the frame, x in r7 and its step in r8, output words in r1, r2, r5, r12.
MInt32 RGBToYUV4x4Stretch(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MUInt32 p = g->dstPlanes == 1 ? 0 : g->plane;
  const Block4 b = block4(c, p);
  const MUInt32 w[4] = {R1, R2, R5, R12};
  MInt32 ci = 0;
  for (MInt32 col = 0; col < 4; ++col) {
    if (ci < b.nCols && b.cols[ci] == col) {
      movr(e, R6, R7, SH_LSR, 16);
      for (MInt32 ri = 0; ri < b.nRows; ++ri) {
        const MInt32 k = b.rows[ri];
        MUInt32 row = R0;
        if (k) {
          ldr(e, LR, SP, c->slotRowPtr0 + 4 * k);
          row = LR;
        }
        readRGB(c, e, R9, R10, R11, row, R6, R11, MDYN_NONE);
        MInt32 word, bit;
        slotOf(c, b, ri, ci, &word, &bit);
        const bool first = v.transpose ? ri == 0 : ci == 0;
        const MUInt32 op = first ? OP_MOV : OP_ORR;
        if (p == 0)
          MDyRGBToY(w[word], R9, R10, R11, bit, op, e, c);
        else if (p == 1)
          MDyRGBToU(w[word], R9, R10, R11, bit, op, e, c);
        else
          MDyRGBToV(w[word], R9, R10, R11, bit, op, e, c);
      }
      ++ci;
    }
    dpr(e, OP_ADD, R7, R7, R8);
  }
  storeBlock4(c, g, p, b, w);
  return 0;
}

namespace {

void emit4x4(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  MInitPara(c, g, 3, 0x203);
  MBackupInputParaEx(4, g, c);
  frameSizes(c, g);
  const bool rgb = v.src.code == MPP_CODE_RGB;
  for (MUInt32 p = 0; p < g->dstPlanes; ++p) {
    // The body reads the plane from here.
    g->plane = p;
    const MInt32 pp = 4 * MInt32(p);
    MDynDPIEx2(OP_MOV, R9, 0, 0, 0, e);
    str(e, R9, SP, c->slotRow);
    ldr(e, R9, SP, c->slotStartY);
    str(e, R9, SP, c->slotFracY0);
    mark(g, kRowHead + p);
    // Four source row pointers of the block row.
    const MUInt32 sp = g->srcPlanes == 3 ? p : 0;
    const MUInt32 sh = c->srcVDiv[sp] == 2 ? 17 : 16;
    const MUInt32 rowReg[4] = {R0, R1, R2, R5};
    ldr(e, R6, SP, c->slotFracY0);
    MMoveConst(R9, v.stepY, e);
    ldr(e, R10, SP, c->slotSrcPitch + 4 * MInt32(sp));
    ldr(e, R11, SP, c->slotSrcPtr + 4 * MInt32(sp));
    for (MInt32 k = 0; k < 4; ++k) {
      if (k) dpr(e, OP_ADD, R6, R6, R9);
      movr(e, LR, R6, SH_LSR, sh);
      MDynMulEx2(OP_MLA, rowReg[k], LR, R10, R11, e);
      str(e, rowReg[k], SP, c->slotRowPtr0 + 4 * k);
    }
    dpr(e, OP_ADD, R6, R6, R9);
    str(e, R6, SP, c->slotFracY0);
    ldr(e, R3, SP, c->slotDstPtr + pp);
    ldr(e, R4, SP, c->slotDstPitch + pp);
    ldr(e, R7, SP, c->slotStartX);
    if (c->rangeChange && !rgb) {
      MDynTableAddress(g, R8);
      if (p) MAddConst(R8, R8, 256, e);
    } else {
      MMoveConst(R8, v.stepX, e);
    }
    mark(g, kColHead + p);
    if (rgb)
      RGBToYUV4x4Stretch(c, g);
    else
      YUVToYUV4x4Stretch(c, g);
    ldr(e, R9, SP, c->slotRightEnd);
    cmpr(e, R7, R9);
    branch(g, C_LT, kColHead + p);
    nextRowStart(c, g, p, 4 / c->dstVDiv[p], R4);
    ldr(e, R9, SP, c->slotRow);
    MDynDPIEx2(OP_ADD, R9, R9, 4, 0, e);
    str(e, R9, SP, c->slotRow);
    ldr(e, R10, SP, c->slotRect + 12);
    cmpr(e, R9, R10);
    branch(g, C_LT, kRowHead + p);
  }
  epilogue(c, g);
}

}  // namespace

MInt32 Compile_AnyToYUV_4x4Stretch(MPP_WORKCTX* c) {
  const MPP_CONVERTER& v = c->conv;
  MDYN_GENSTATE g;
  std::memset(&g, 0, sizeof g);
  g.srcPlanes = planesOf(v.src.code);
  g.dstPlanes = planesOf(v.dst.code);
  g.blockCols = g.blockRows = 4;
  frameLayout(c, false);
  return MDynGenerate(c, &g, emit4x4);
}

MInt32 Compile_AnyToRGB_2x2Stretch(MPP_WORKCTX*) { return MPP_ERR_UNSUPPORTED; }
