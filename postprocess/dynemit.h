// Shorthands the converter generators share for emitting A32 words through
// the code emitter, and the branch labels of the two passes: a label is
// recorded while sizing and checked while writing (a miss fails the build
// of the instance).
#pragma once
#include "postprocess/compiler.h"

namespace dynemit {

typedef MDYN_EMITTER E;
constexpr MUInt32 R0 = 0, R1 = 1, R2 = 2, R3 = 3, R4 = 4, R5 = 5, R6 = 6, R7 = 7, R8 = 8,
                  R9 = 9, R10 = 10, R11 = 11, R12 = 12, SP = A_SP, LR = A_LR;

inline void movr(E* e, MUInt32 rd, MUInt32 rm, MUInt32 st = SH_LSL, MUInt32 sa = 0) {
  MDynDPISEx2(OP_MOV, rd, 0, rm, st, sa, e);
}
inline void dpr(E* e, MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 st = SH_LSL,
                MUInt32 sa = 0) {
  MDynDPISEx2(op, rd, rn, rm, st, sa, e);
}
inline void dpi(E* e, MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 imm8) {
  MDynDPIEx2(op, rd, rn, imm8, 0, e);
}
inline void ldr(E* e, MUInt32 rt, MUInt32 rn, MInt32 off, MUInt32 flags = 0) {
  MFlag(flags, e);
  MDynLSIOEx2(OP_LDR, rt, rn, off, e);
}
inline void str(E* e, MUInt32 rt, MUInt32 rn, MInt32 off, MUInt32 flags = 0) {
  MFlag(flags, e);
  MDynLSIOEx2(OP_STR, rt, rn, off, e);
}
inline void strr(E* e, MUInt32 rt, MUInt32 rn, MInt32 rm, MUInt32 flags = 0) {
  MFlag(flags, e);
  MDynLSROEx2(OP_STR, rt, rn, rm, SH_LSL, 0, e);
}
inline void ldm(E* e, MUInt32 rn, MUInt32 mask) {
  MFlag(LSM_IA, e);
  MDynLSMEx2(OP_LDM, rn, mask, e);
}
inline void stm(E* e, MUInt32 rn, MUInt32 mask) {
  MFlag(LSM_IA, e);
  MDynLSMEx2(OP_STM, rn, mask, e);
}
inline void cmpr(E* e, MUInt32 rn, MUInt32 rm) { MDynDPISEx2I3(OP_CMP, 0, rn, rm, e); }

inline void mark(MDYN_GENSTATE* g, MUInt32 id) {
  if (!g->emitter->cursor)
    g->label[id] = g->emitter->count;
  else if (g->label[id] != g->emitter->count)
    g->labelMiss = 1;
}
inline void branch(MDYN_GENSTATE* g, MUInt32 cond, MUInt32 id) {
  E* e = g->emitter;
  MCond(cond, e);
  MDynBIOEx2(OP_B, (MInt32(g->label[id]) - MInt32(e->count) - 2) * 4, e);
}

inline MUInt32 planesOf(MUInt32 code) {
  return code == MPP_CODE_RGB || code == MPP_CODE_GREY ? 1 : 3;
}

}  // namespace dynemit
