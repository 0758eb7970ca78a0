// Generated nearest-neighbour scaling converters in blocks: into planar YUV
// or grey in 4 x 4 destination blocks, one walk of the rectangle per plane,
// and into packed RGB in 2 x 2 blocks, from YUV, grey or packed RGB. A block
// samples the source at 16.16 positions, column n at (x start + n x step)
// >> 16, row m at (y start + m x step) >> 16; rectangles are whole blocks.
#include <cstring>

#include "postprocess/compiler.h"
#include "postprocess/dynemit.h"

namespace {

using namespace dynemit;

void ldrr(E* e, MUInt32 rt, MUInt32 rn, MUInt32 rm, MUInt32 flags, MUInt32 st = SH_LSL,
          MUInt32 sa = 0) {
  MFlag(flags, e);
  MDynLSROEx2(OP_LDR, rt, rn, MInt32(rm), st, sa, e);
}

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

// --- 2 x 2 blocks into RGB ---

namespace {
// A 32-bit pixel at block position pos: offsets 0, 4, pitch, pitch + 4.
void storePixel32(E* e, MUInt32 rd, MUInt32 dst, MUInt32 pitch, MInt32 pos) {
  if (pos == 0) str(e, rd, dst, 0);
  if (pos == 1) str(e, rd, dst, 4);
  if (pos == 2) strr(e, rd, dst, pitch, 0);
  if (pos == 3) {
    MDynDPIEx2(OP_ADD, dst, dst, 4, 0, e);
    strr(e, rd, dst, pitch, 0);
    MDynDPIEx2(OP_SUB, dst, dst, 4, 0, e);
  }
}
}  // namespace

MInt32 StrRGBStretch(MUInt32 r, MUInt32 g, MUInt32 b, const MUInt32 out[4], MUInt32 dst,
                     MUInt32 pitch, MInt32 pos, MUInt32 op, MInt32 fromTable, MDYN_EMITTER* e,
                     const MPP_WORKCTX* c) {
  const MPP_CONVERTER& v = c->conv;
  const MInt32 bpp = v.dst.bitsPerPixel;
  const MUInt32 rd = out[pos], regs[3] = {r, g, b};
  const MInt32 extra = bpp == 16 && (pos & 1) ? 16 : 0;
  if (bpp == 32 && op == OP_MOV) {
    // The constant alpha starts the word, in the byte the fields leave free.
    const MInt32 at = 48 - c->dstMaskShift[0] - c->dstMaskShift[1] - c->dstMaskShift[2];
    MDynDPIEx2(OP_MOV, rd, 0, MUInt32(v.alpha) & 0xFF, MUInt32(at / 2) & 15, e);
    op = OP_ORR;
  }
  for (int k = 0; k < 3; ++k) {
    // Table values already have the destination widths; 8-bit channels
    // keep their top bits.
    if (!fromTable && c->dstMaskBits[k] < 8)
      movr(e, regs[k], regs[k], SH_LSR, MUInt32(8 - c->dstMaskBits[k]));
    MDySmartShift(rd, rd, regs[k], c->dstMaskShift[k] + extra, k == 0 ? op : MUInt32(OP_ORR), e);
  }
  if (bpp == 32) storePixel32(e, rd, dst, pitch, pos);
  return 0;
}

MInt32 MDynRGB2YUVMergeData(MUInt32 acc, MUInt32 value, MUInt32 fracBits, MInt32 pos, MUInt32 op,
                            MDYN_EMITTER* e) {
  if (op == OP_MOV && pos == 0) {
    movr(e, acc, value, SH_LSR, fracBits);
    return 0;
  }
  if (fracBits) movr(e, value, value, SH_LSR, fracBits);
  MDySmartShift(acc, acc, value, 8 * pos, op, e);
  return 0;
}

namespace {

// Which pixel of the block each pixel takes its chroma from, and which load.
struct ChromaPlan {
  bool reads[4];
  MInt32 from[4];
  bool save[4];
};

ChromaPlan chromaPlan(const MPP_WORKCTX* c) {
  ChromaPlan p{};
  const bool grey = c->conv.src.code == MPP_CODE_GREY;
  const bool carry[4] = {true, c->srcHDiv[1] == 1, c->srcVDiv[1] == 1,
                         c->srcHDiv[1] == 1 && c->srcVDiv[1] == 1};
  for (MInt32 i = 0; i < 4; ++i) {
    if (grey) {
      p.reads[i] = i == 0;
      p.from[i] = 0;
    } else if (!c->noShrink || carry[i]) {
      p.reads[i] = true;
      p.from[i] = i;
    } else {
      p.from[i] = i < 3 ? 0 : carry[2] ? 2 : carry[1] ? 1 : 0;
    }
  }
  // A pixel's entries go to the frame when other entries are in the
  // registers by the time a pixel reuses them.
  MInt32 held = -1;
  for (MInt32 i = 0; i < 4; ++i) {
    if (p.reads[i]) {
      held = i;
    } else if (held != p.from[i]) {
      p.save[p.from[i]] = true;
      held = p.from[i];
    }
  }
  return p;
}

// The 16-bit output word of a position, and whether a pixel before it
// already started that word.
bool startsWord(const MPP_WORKCTX* c, MInt32 i) {
  const MInt32 pos = MYUVCalPixelShift(i, c);
  for (MInt32 j = 0; j < i; ++j)
    if (MYUVCalPixelShift(j, c) / 2 == pos / 2) return false;
  return true;
}

MUInt32 dstPitchReg(const MPP_WORKCTX* c, const MDYN_GENSTATE* g) {
  if (c->direction != 1) return R2;
  return g->dither ? MDYN_NONE : LR;
}

// The block's stores of 16- and 24-bit pixels and the pointer's advance
// over the block. out16: the two words; 24-bit pixels wait in the scratch
// words of the frame.
void finishBlock(MPP_WORKCTX* c, MDYN_GENSTATE* g, const MUInt32 out16[2]) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MInt32 bpp = v.dst.bitsPerPixel;
  MUInt32 pitch = dstPitchReg(c, g);
  if (pitch == MDYN_NONE && (bpp != 32 || v.transpose)) {
    const MUInt32 free = bpp == 16 ? R6 : R9;
    ldr(e, free, SP, c->slotDstPitch);
    pitch = free;
  }
  if (bpp == 16) {
    str(e, out16[0], R3, 0);
    strr(e, out16[1], R3, pitch, 0);
  } else if (bpp == 24) {
    MAddConst(R12, SP, MUInt32(c->slotNextRow0), e);
    MFlag(LSM_IA, e);
    MDynLSMEx2(OP_LDM, R12, 0x3C0, e);
    MDyStrRGB24(R6, R7, R8, R9, R10, R11, R12, R3, pitch, g, e);
  }
  if (v.transpose)
    dpr(e, OP_ADD, R3, R3, pitch, SH_LSL, 1);
  else
    MAddConst(R3, R3, MUInt32(2 * v.dst.unit[0]), e);
}

void stepX(MPP_WORKCTX* c, MDYN_GENSTATE* g, MInt32 i) {
  E* e = g->emitter;
  const MUInt32 op = i == 1 ? OP_SUB : OP_ADD;
  if (g->dither) {
    if (i == 1)
      MSubConst(R4, R4, c->conv.stepX, e);
    else
      MAddConst(R4, R4, c->conv.stepX, e);
  } else {
    dpr(e, op, R4, R4, R5);
  }
}

// The RGB to RGB block: pixels read at x from rows r0 and r1, repacked by
// position (16-bit words in r6 and lr, other pixels through r6).
void RGBToRGBStretch(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MInt32 bpp = v.dst.bitsPerPixel;
  const bool same = MSameRGB(c) != 0;
  const bool keepByte = !same && bpp == 32 && v.src.bitsPerPixel == 32;
  const MUInt32 out[4] = {R6, R6, bpp == 16 ? LR : R6, bpp == 16 ? LR : R6};
  for (MInt32 i = 0; i < 4; ++i) {
    const MInt32 pos = MYUVCalPixelShift(i, c);
    const MUInt32 op = bpp != 16 || startsWord(c, i) ? OP_MOV : OP_ORR;
    movr(e, R12, R4, SH_LSR, 16);
    readRGB(c, e, R9, R10, R11, i < 2 ? R0 : R1, R12, R8, same || keepByte ? R7 : MDYN_NONE);
    stepX(c, g, i);
    if (same) {
      const MInt32 sh = bpp == 16 && (pos & 1) ? 16 : 0;
      MDySmartShift(out[pos], out[pos], R7, sh, op, e);
      if (bpp == 32) storePixel32(e, out[pos], R3, R2, pos);
    } else if (keepByte) {
      // The source's fourth byte stays where it is.
      MUInt32 fields = 0;
      for (int k = 0; k < 3; ++k)
        fields |= ((1u << c->srcMaskBits[k]) - 1) << c->srcMaskShift[k];
      MAndConst(R6, R7, ~fields, e);
      StrRGBStretch(R9, R10, R11, out, R3, R2, pos, OP_ORR, 0, e, c);
    } else {
      StrRGBStretch(R9, R10, R11, out, R3, R2, pos, op, 0, e, c);
    }
    if (bpp == 24) str(e, R6, SP, c->slotNextRow0 + 4 * pos);
  }
  const MUInt32 out16[2] = {R6, LR};
  finishBlock(c, g, out16);
}

}  // namespace

// One 2 x 2 block from a YUV or grey source: Y rows in r0 and r1 (with
// dither r1 is an error register and the frame keeps the row), chroma rows
// in the frame, the table at r2, x in r4, its step in r5 (with dither an
// error register); chroma entries in r10, r11; outputs by position.
MInt32 YUVToRGBStretch(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const MInt32 bpp = v.dst.bitsPerPixel;
  const ChromaPlan plan = chromaPlan(c);
  const bool grey = v.src.code == MPP_CODE_GREY;
  const MUInt32 out[4] = {R9, R9, bpp == 16 ? R12 : R9, bpp == 16 ? R12 : R9};
  const MUInt32 csh = c->srcHDiv[1] == 2 ? 17 : 16;
  const MInt32 rows = c->slotRowPtr0;
  MInt32 held = -1;
  for (MInt32 i = 0; i < 4; ++i) {
    const MInt32 r = i >> 1, pos = MYUVCalPixelShift(i, c);
    if (plan.reads[i]) {
      if (grey) {
        MMoveConst(R7, 128, e);
        MMoveConst(R8, 128, e);
      } else {
        // The chroma sample's index times its unit: the pairs of a
        // semi-planar plane lie two bytes apart.
        movr(e, R6, R4, SH_LSR, csh);
        ldr(e, R7, SP, rows + 8 + 4 * r);
        ldrr(e, R7, R7, R6, LS_BYTE, SH_LSL, shiftOf(v.src.unit[1]));
        ldr(e, R8, SP, rows + 16 + 4 * r);
        ldrr(e, R8, R8, R6, LS_BYTE, SH_LSL, shiftOf(v.src.unit[2]));
      }
      MUV2CrCgCbOffsetEx(R7, R8, R11, R10, R2, R9, c->tableU, c->tableV, g, e);
      held = i;
      if (plan.save[i]) {
        str(e, R10, SP, c->slotChroma + 8 * i);
        str(e, R11, SP, c->slotChroma + 8 * i + 4);
      }
    } else if (held != plan.from[i]) {
      held = plan.from[i];
      ldr(e, R10, SP, c->slotChroma + 8 * held);
      ldr(e, R11, SP, c->slotChroma + 8 * held + 4);
    }
    movr(e, R6, R4, SH_LSR, 16);
    MUInt32 row = R0;
    if (r) {
      row = R1;
      if (g->dither) {
        ldr(e, R7, SP, rows + 4);
        row = R7;
      }
    }
    ldrr(e, R6, row, R6, LS_BYTE, SH_LSL, shiftOf(v.src.unit[0]));
    stepX(c, g, i);
    MCrCgCbOffset2RGBEx(R6, R7, R8, R11, R10, R2, R9, R5, R1, LR, g->dither, g, e, c);
    const MUInt32 op = bpp != 16 || startsWord(c, i) ? OP_MOV : OP_ORR;
    MUInt32 pitch = dstPitchReg(c, g);
    if (bpp == 32 && pitch == MDYN_NONE) pitch = R12;  // 32-bit pixels never dither
    StrRGBStretch(R6, R7, R8, out, R3, pitch, pos, op, 1, e, c);
    if (bpp == 24) str(e, R9, SP, c->slotNextRow0 + 4 * pos);
  }
  const MUInt32 out16[2] = {R9, R12};
  finishBlock(c, g, out16);
  return 0;
}

namespace {

void emit2x2(MPP_WORKCTX* c, MDYN_GENSTATE* g) {
  E* e = g->emitter;
  const MPP_CONVERTER& v = c->conv;
  const bool yuv = c->direction == 1;
  MInitPara(c, g, 3, 0x203);
  MBackupInputParaEx(2, g, c);
  frameSizes(c, g);
  if (yuv)
    MDynTableAddress(g, R2);
  else
    ldr(e, R2, SP, c->slotDstPitch);
  ldr(e, R4, SP, c->slotStartY);
  str(e, R4, SP, c->slotFracY0);
  if (!g->dither) MMoveConst(R5, v.stepX, e);
  mark(g, kRowHead);
  ldr(e, R4, SP, c->slotStartX);
  // Two row pointers per source plane (V, U, then Y), plane 0's in r0, r1.
  ldr(e, R6, SP, c->slotFracY0);
  MMoveConst(R9, v.stepY, e);
  for (MInt32 k = MInt32(g->srcPlanes) - 1; k >= 0; --k) {
    const MUInt32 sh = c->srcVDiv[k] == 2 ? 17 : 16;
    const MUInt32 r0 = k ? R7 : R0, r1 = k ? R8 : R1;
    ldr(e, R10, SP, c->slotSrcPitch + 4 * k);
    ldr(e, R11, SP, c->slotSrcPtr + 4 * k);
    movr(e, R12, R6, SH_LSR, sh);
    MDynMulEx2(OP_MLA, r0, R12, R10, R11, e);
    dpr(e, OP_ADD, R12, R6, R9);
    movr(e, R12, R12, SH_LSR, sh);
    MDynMulEx2(OP_MLA, r1, R12, R10, R11, e);
    str(e, r0, SP, c->slotRowPtr0 + 8 * k);
    str(e, r1, SP, c->slotRowPtr0 + 8 * k + 4);
  }
  dpr(e, OP_ADD, R6, R6, R9, SH_LSL, 1);
  str(e, R6, SP, c->slotFracY0);
  if (yuv && !g->dither) ldr(e, LR, SP, c->slotDstPitch);
  if (g->dither) {
    // Each error starts at half its channel's truncation step.
    const MUInt32 reg[3] = {R5, R1, LR};
    for (int k = 0; k < 3; ++k)
      MMoveConst(reg[k], ((((1u << (8 - c->dstMaskBits[k])) - 1) >> 1) << 20), e);
  }
  mark(g, kColHead);
  if (yuv)
    YUVToRGBStretch(c, g);
  else
    RGBToRGBStretch(c, g);
  ldr(e, R9, SP, c->slotRightEnd);
  cmpr(e, R4, R9);
  branch(g, C_LT, kColHead);
  nextRowStart(c, g, 0, 2, yuv && !g->dither ? LR : yuv ? MDYN_NONE : R2);
  ldr(e, R9, SP, c->slotRow);
  MDynDPIEx2(OP_ADD, R9, R9, 2, 0, e);
  str(e, R9, SP, c->slotRow);
  ldr(e, R10, SP, c->slotRect + 12);
  cmpr(e, R9, R10);
  branch(g, C_LT, kRowHead);
  epilogue(c, g);
}

}  // namespace

MInt32 Compile_AnyToRGB_2x2Stretch(MPP_WORKCTX* c) {
  const MPP_CONVERTER& v = c->conv;
  MDYN_GENSTATE g;
  std::memset(&g, 0, sizeof g);
  g.srcPlanes = planesOf(v.src.code);
  g.dstPlanes = 1;
  g.blockCols = g.blockRows = 2;
  g.dither = c->direction == 1 && v.dither == 1 && v.dst.bitsPerPixel == 16 ? 1 : 0;
  frameLayout(c, g.dither != 0);
  return MDynGenerate(c, &g, emit2x2);
}
