// The A32 instruction encoder: one function per instruction class that
// builds the word, emitting wrappers that count (sizing pass) and write
// (writing pass) through an MDYN_EMITTER, and the constant loaders.
// Operands are not checked; only MAddPCWithConst reports a miss.
#pragma once

#include "postprocess/pp_internal.h"

// Register numbers and condition codes used by the generators.
enum : MUInt32 {
  A_SP = 13, A_LR = 14, A_PC = 15,
  C_EQ = 0, C_NE = 1, C_CS = 2, C_CC = 3, C_MI = 4, C_PL = 5, C_HI = 8, C_LS = 9,
  C_GE = 10, C_LT = 11, C_GT = 12, C_LE = 13, C_AL = 14,
};
// Data-processing opcodes and the other opcode numbers of the emitters.
enum : MUInt32 {
  OP_AND = 0, OP_EOR = 1, OP_SUB = 2, OP_RSB = 3, OP_ADD = 4, OP_ADC = 5, OP_SBC = 6,
  OP_RSC = 7, OP_TST = 8, OP_TEQ = 9, OP_CMP = 10, OP_CMN = 11, OP_ORR = 12, OP_MOV = 13,
  OP_BIC = 14, OP_MVN = 15,
  OP_MUL = 16, OP_MLA = 17,
  OP_LDR = 22, OP_STR = 23, OP_PLD = 34,
  OP_B = 32, OP_BL = 33, OP_BLX = 41,
  OP_LDM = 61, OP_STM = 62,
  OP_SMLAXY = 100, OP_SMLALXY = 101, OP_SMLAWY = 102, OP_SMULXY = 103, OP_SMULWY = 104,
  OP_SMLAD = 112,
};
enum : MUInt32 { SH_LSL = 0, SH_LSR = 1, SH_ASR = 2, SH_ROR = 3 };
// Load/store variant bits (the emitter's flags).
enum : MUInt32 {
  LS_WB = 1, LS_POST = 2, LS_BYTE = 16, LS_HALF = 0x20, LS_SB = 0x40, LS_SH = 0x60,
  LSM_DA = 0, LSM_IA = 1, LSM_DB = 2, LSM_IB = 3, LSM_STACK = 4, LSM_WB = 16,
};

// Word builders.
MUInt32 MDynDPRS(MUInt32 op, MUInt32 cond, MUInt32 s, MUInt32 rd, MUInt32 rn, MUInt32 rm,
                 MUInt32 st, MUInt32 rs);
MUInt32 MDynDPIS(MUInt32 op, MUInt32 cond, MUInt32 s, MUInt32 rd, MUInt32 rn, MUInt32 rm,
                 MUInt32 st, MUInt32 sa);
MUInt32 MDynDPI(MUInt32 op, MUInt32 cond, MUInt32 s, MUInt32 rd, MUInt32 rn, MUInt32 imm8,
                MUInt32 rot);
MUInt32 MDynMul(MUInt32 op, MUInt32 cond, MUInt32 s, MUInt32 rd, MUInt32 rn, MUInt32 rm,
                MUInt32 ra);
MUInt32 MDynMull(MUInt32 op, MUInt32 cond, MUInt32 s, MUInt32 lo, MUInt32 hi, MUInt32 rn,
                 MUInt32 rm);
MUInt32 MDynLSIO(MUInt32 op, MUInt32 cond, MUInt32 flags, MUInt32 rt, MUInt32 rn, MInt32 off);
MUInt32 MDynLSRO(MUInt32 op, MUInt32 cond, MUInt32 flags, MUInt32 rt, MUInt32 rn, MInt32 rm,
                 MUInt32 st, MUInt32 sa);
MUInt32 MDynLSM(MUInt32 op, MUInt32 cond, MUInt32 flags, MUInt32 rn, MUInt32 mask);
MUInt32 MDynBIO(MUInt32 op, MUInt32 cond, MInt32 off);
MUInt32 MDynBRO(MUInt32 op, MUInt32 cond, MUInt32 rm);
MUInt32 MDynDSPMUL(MUInt32 op, MUInt32 cond, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 ra,
                   MUInt32 n, MUInt32 m);

// Emitters (the emitter last; each returns 0).
MInt32 MDynDPISEx2(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 st, MUInt32 sa,
                   MDYN_EMITTER* e);
MInt32 MDynDPISEx2I3(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MDYN_EMITTER* e);
MInt32 MDynDPIEx2(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 imm8, MUInt32 rot,
                  MDYN_EMITTER* e);
MInt32 MDynDPRSEx2(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 st, MUInt32 rs,
                   MDYN_EMITTER* e);
MInt32 MDynMulEx2(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 ra, MDYN_EMITTER* e);
MInt32 MDynMullEx2(MUInt32 op, MUInt32 lo, MUInt32 hi, MUInt32 rn, MUInt32 rm,
                   MDYN_EMITTER* e);
MInt32 MDynDSPMULEx2(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 ra, MUInt32 n,
                     MUInt32 m, MDYN_EMITTER* e);
MInt32 MDynLSIOEx2(MUInt32 op, MUInt32 rt, MUInt32 rn, MInt32 off, MDYN_EMITTER* e);
MInt32 MDynLSROEx2(MUInt32 op, MUInt32 rt, MUInt32 rn, MInt32 rm, MUInt32 st, MUInt32 sa,
                   MDYN_EMITTER* e);
MInt32 MDynLSMEx2(MUInt32 op, MUInt32 rn, MUInt32 mask, MDYN_EMITTER* e);
MInt32 MDynBIOEx2(MUInt32 op, MInt32 off, MDYN_EMITTER* e);
MInt32 MDynBROEx2(MUInt32 op, MUInt32 rm, MDYN_EMITTER* e);
MInt32 MDynTableEx2(const void* data, MUInt32 bytes, MDYN_EMITTER* e);
MInt32 MDynCodeMove2(MUInt32 n, MDYN_EMITTER* e);
void MCond(MUInt32 cond, MDYN_EMITTER* e);
void MFlag(MUInt32 flags, MDYN_EMITTER* e);

// Constants.
MInt32 MGetBits(MUInt32 c, MUInt32* low);
MInt32 MMoveConst(MUInt32 rd, MUInt32 c, MDYN_EMITTER* e);
MInt32 MAddConst(MUInt32 rd, MUInt32 rn, MUInt32 c, MDYN_EMITTER* e);
MInt32 MSubConst(MUInt32 rd, MUInt32 rn, MUInt32 c, MDYN_EMITTER* e);
MInt32 MAndConst(MUInt32 rd, MUInt32 rn, MUInt32 mask, MDYN_EMITTER* e);
MInt32 MCmpConst(MUInt32 rn, MUInt32 scratch, MUInt32 c, MDYN_EMITTER* e);
MInt32 MMulConst(MUInt32 rd, MUInt32 rn, MUInt32 scratch, MInt32 c, MDYN_EMITTER* e);
MInt32 MDivConst(MUInt32 rd, MUInt32 rn, MUInt32 scratch, MInt32 d, MDYN_EMITTER* e);
MInt32 MAddPCWithConst(MUInt32 rd, MUInt32 offset, MUInt32 size, MDYN_EMITTER* e);

// The state a generator keeps across its two passes (on its own stack).
struct MDYN_GENSTATE {
  MDYN_EMITTER* emitter;
  MUInt32 srcPlanes, dstPlanes;
  MUInt32 blockCols, blockRows;
  MUInt32 sameRGB;
  MUInt32 loadChroma[4], storeChroma[4];
  MUInt32 srcPos[4], dstPos[4];
  MUInt32 pairSwapSrc, pairSwapDst;
  // Y0 Y1 U V (0x70000008): luma x lies at byte 2x - (x & 1) of the row,
  // one before its unit-2 place for odd pixels (per-pixel converters only).
  MUInt32 lumaPairSrc, lumaPairDst;
  MUInt32 codeTable, paletteTable;
  MInt32 bodyStart, bodyEnd;
  MUInt32 paletteSize;
  MInt32 clampX, clampY;
  MUInt32 doubleScale;  // a YUV source doubled into 16-bit RGB (2 x 2 generator)
  MUInt32 path;         // fixed ratio: 0 generic, 1 packed 4:2:2 to 16-bit RGB
  MUInt32 strRgb24Second, strRgb24End;  // MDyStrRGB24's branch targets
  // One destination plane leaves r4 and r5 free: the columns left in r4,
  // stepX in r5.
  MUInt32 registerLoop;
  MInt32 dither;  // 16-bit RGB from YUV with the dropped bits carried on
  // Offset bits of the PC-relative table addresses (8, or 16 after a miss),
  // and what the writing pass found wrong.
  MUInt32 adrBits;
  MInt32 adrMiss, labelMiss;
  MUInt32 label[16];  // word indexes of branch targets, recorded while sizing
  MUInt32 plane;       // destination plane a per-plane body emits (0 Y, 1 U, 2 V)
};

// --- pixel-operation fragments (dyncode.cpp) ---
constexpr MUInt32 MDYN_NONE = 0xFFFFFF;  // register argument: none
MInt32 MDySmartShift(MUInt32 rd, MUInt32 rn, MUInt32 rm, MInt32 s, MUInt32 op, MDYN_EMITTER* e);
MInt32 MSameRGB(const MPP_WORKCTX* c);
MInt32 MDyRGBToY_ITUR601_YCbCr(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos,
                               MUInt32 op, MDYN_EMITTER* e);
MInt32 MDyRGBToY_ITUR601_YUV(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos,
                             MUInt32 op, MDYN_EMITTER* e);
MInt32 MDyRGBToY_ITUR709_YCbCr(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos,
                               MUInt32 op, MDYN_EMITTER* e);
MInt32 MDyRGBToY_ITUR709_YUV(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos,
                             MUInt32 op, MDYN_EMITTER* e);
MInt32 MDyRGBToCbCr_ITUR601_YCbCr(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b,
                                  MUInt32 scratch, MInt32 pos, MUInt32 op, MDYN_EMITTER* e);
MInt32 MDyRGBToCbCr_ITUR709_YCbCr(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b,
                                  MUInt32 scratch, MInt32 pos, MUInt32 op, MDYN_EMITTER* e);
MInt32 MDyRGBToUV_ITUR601_YUV(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b,
                              MUInt32 scratch, MInt32 pos, MUInt32 op, MDYN_EMITTER* e);
MInt32 MDyRGBToUV_ITUR709_YUV(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b,
                              MUInt32 scratch, MInt32 pos, MUInt32 op, MDYN_EMITTER* e);
MInt32 MDyRGBToY(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos, MUInt32 op,
                 MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MDyRGBToUV(MUInt32 u, MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 scratch,
                  MInt32 pos, MUInt32 op, MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MDyRGBToU(MUInt32 u, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos, MUInt32 op,
                 MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MDyRGBToV(MUInt32 v, MUInt32 r, MUInt32 g, MUInt32 b, MInt32 pos, MUInt32 op,
                 MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MUV2CrCgCbOffsetEx(MUInt32 u, MUInt32 v, MUInt32 vEntry, MUInt32 uEntry, MUInt32 base,
                          MUInt32 baseScratch, MUInt32 uIndex, MUInt32 vIndex,
                          MDYN_GENSTATE* g, MDYN_EMITTER* e);
MInt32 MCrCgCbOffset2RGBEx(MUInt32 y, MUInt32 green, MUInt32 blue, MUInt32 vEntry,
                           MUInt32 uEntry, MUInt32 base, MUInt32 baseScratch, MUInt32 dR,
                           MUInt32 dG, MUInt32 dB, MInt32 dither, MDYN_GENSTATE* g,
                           MDYN_EMITTER* e, MPP_WORKCTX* c);
MInt32 MInitPtrAndPitchY(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 flags, MUInt32 side);
MInt32 MInitPara(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 srcFlags, MUInt32 dstFlags);
MInt32 MUpdatePtr(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 planes, MInt32 stepSlot, MUInt32 r0,
                  MUInt32 r1, MUInt32 r2);
MInt32 MBackupInputParaEx(MInt32 n, MDYN_GENSTATE* g, MPP_WORKCTX* c);
MInt32 Compile_AnyToAny_nXm(MPP_WORKCTX* c, MInt32 rows, MInt32 cols);

MInt32 MDyReadRGB24Pixel(MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 ptr, MDYN_EMITTER* e,
                         const MPP_WORKCTX* c);
MInt32 MDyReadRGB24Stretch(MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 row, MUInt32 x,
                           MUInt32 scratch, MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MDyReadRGB_16_32Pixel2x2(MUInt32 p0, MUInt32 p1, MUInt32 p2, MUInt32 p3, MUInt32 row1,
                                MUInt32 row0, MInt32 packed, MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MDyReadRGB_16_32Stretch(MUInt32 p0, MUInt32 p1, MUInt32 p2, MUInt32 p3, MUInt32 row1,
                               MUInt32 row0, MUInt32 x, MUInt32 step, MUInt32 scratch,
                               MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MDyStrRGB24(MUInt32 p0, MUInt32 p1, MUInt32 p2, MUInt32 p3, MUInt32 t0, MUInt32 t1,
                   MUInt32 t2, MUInt32 dst, MUInt32 pitch, MDYN_GENSTATE* g, MDYN_EMITTER* e);
MInt32 MDyStrYUV4x4(const MUInt32 w[4], MInt32 words, MInt32 fourRows, MDYN_EMITTER* e);
MInt32 MDyStrRGB32(MUInt32 p0, MUInt32 p1, MUInt32 p2, MUInt32 p3, MUInt32 pitch, MUInt32 dst,
                   MDYN_EMITTER* e);
MInt32 MYUVCalPixelShift(MInt32 pos, const MPP_WORKCTX* c);
MInt32 MDyRGB16decomposToRGB(MUInt32 pix, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 half,
                             MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MDyRGBComponentToRGB16(MUInt32 rd, MUInt32 r, MUInt32 g, MUInt32 b, MUInt32 unused,
                              MInt32 extraShift, MUInt32 op, MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MDynStorUV(MUInt32 ptr, MUInt32 value, MUInt32 scratch, MInt32 planeOffset,
                  MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MDynStorUVEX(MUInt32 ptr, MUInt32 value, MUInt32 scratch, MInt32 planeOffset,
                    MDYN_EMITTER* e, const MPP_WORKCTX* c);
MInt32 MRGB2YUVFix(MPP_WORKCTX* c, MDYN_GENSTATE* g, MUInt32 offsetBits, MInt32 chroma);
// Two-pass emission into a code block (both passes through emit; a table
// address too wide for 8 offset bits emits both again with 16), and the
// table address behind the code for the generators.
MInt32 MDynGenerate(MPP_WORKCTX* c, MDYN_GENSTATE* g, void (*emit)(MPP_WORKCTX*, MDYN_GENSTATE*));
void MDynTableAddress(MDYN_GENSTATE* g, MUInt32 rd);
MInt32 MUpdateUVFix(MDYN_GENSTATE* g, MInt32 store, const MInt32 unit[3], const MInt32 hdiv[3],
                    const MInt32 vdiv[3], MUInt32 ptrU, MUInt32 ptrV, MUInt32 pitchU,
                    MUInt32 pitchV, MInt32 slotU, MInt32 slotV, MInt32 transposed, MUInt32 row,
                    MUInt32 col);
void MDyUVUpdateCal2x2(MInt32 unused, const MInt32 srcPos[4], MInt32 load[4], MInt32 store[4],
                       const MPP_WORKCTX* c);

// --- scaled block bodies (dyncode2x2_stretch.cpp) ---
MInt32 YUVToYUV4x4Stretch(MPP_WORKCTX* c, MDYN_GENSTATE* g);
MInt32 RGBToYUV4x4Stretch(MPP_WORKCTX* c, MDYN_GENSTATE* g);
MInt32 YUVToRGBStretch(MPP_WORKCTX* c, MDYN_GENSTATE* g);
// Packs r, g, b (8 bits each, or the destination widths from the YUV table
// when fromTable) into the destination layout at block position pos: 16-bit
// pairs share a word (pos 1 and 3 in the high half), 24-bit pixels go to
// out[pos]; a 32-bit pixel is stored at once at dst (+4, +pitch) by pos.
// op starts (OP_MOV) or adds to (OP_ORR) the output word.
MInt32 StrRGBStretch(MUInt32 r, MUInt32 g, MUInt32 b, const MUInt32 out[4], MUInt32 dst,
                     MUInt32 pitch, MInt32 pos, MUInt32 op, MInt32 fromTable, MDYN_EMITTER* e,
                     const MPP_WORKCTX* c);
// acc (op OP_MOV starts it, OP_ORR adds) gets value >> fracBits at byte pos.
MInt32 MDynRGB2YUVMergeData(MUInt32 acc, MUInt32 value, MUInt32 fracBits, MInt32 pos, MUInt32 op,
                            MDYN_EMITTER* e);
