// A32 encoder. Every emitting call decides its word count from its arguments
// alone (never from cursor, cond or flags), so the sizing pass and the writing
// pass of a generator count the same words. cond and flags apply to the next
// word only and are reset after it in the writing pass.
#include "postprocess/compiler.h"

#include <cstring>

#include "platform/mem.h"

namespace {

// With S clear, these four opcode values encode other A32 instructions, so the data-processing
// builders force S for them.
bool dpCompare(MUInt32 op) { return op >= OP_TST && op <= OP_CMN; }

// A null cursor means the sizing pass: only count moves, and cond and flags stay as they are.
// MCond and MFlag ignore their request in that pass for the same reason, as nothing here would
// reset it.
void put(MDYN_EMITTER* e, MUInt32 word) {
  ++e->count;
  if (!e->cursor) return;
  *e->cursor++ = word;
  e->cond = C_AL;
  e->flags = 0;
}

// Bit 0 doubles as LS_WB for loads and stores; ahead of a data-processing word or a multiply it
// asks for the S bit.
MUInt32 sBit(const MDYN_EMITTER* e) { return e->flags & 1; }

// Chunk plan of a constant: low position (even), span and chunk count.
struct Chunks {
  MUInt32 low, span, n;
};

// An A32 immediate is a byte at an even bit position, so low is rounded down to even. 0x1FE has
// eight significant bits but starts at bit 1: low is 0, span 9, and it takes two chunks. Zero
// returns early because clz and ctz are undefined for it. Spans do not wrap around bit 31.
Chunks plan(MUInt32 c) {
  if (c == 0) return {0, 1, 1};
  const MUInt32 h = 31 - MUInt32(__builtin_clz(c));
  const MUInt32 low = MUInt32(__builtin_ctz(c)) & ~1u;
  const MUInt32 span = h + 1 - low;
  return {low, span, span <= 8 ? 1u : span <= 16 ? 2u : span <= 24 ? 3u : 4u};
}

// Chunk k as (imm8, r): the byte rotated left by 2r.
void chunk(MUInt32 c, const Chunks& p, MUInt32 k, MUInt32* imm8, MUInt32* r) {
  // A sequence of plan's own n chunks stays below bit 32. MAddPCWithConst may ask for chunk 1 of a
  // one-chunk value, where the position can reach 32 and a shift by it would be undefined; that
  // chunk is 0.
  const MUInt32 at = p.low + 8 * k;
  *imm8 = at >= 32 ? 0 : (c >> at) & 0xFF;
  *r = (at / 2) & 15;
}

void dpChunk(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 c, const Chunks& p, MUInt32 k,
             MDYN_EMITTER* e) {
  MUInt32 imm, r;
  chunk(c, p, k, &imm, &r);
  MDynDPIEx2(op, rd, rn, imm, r, e);
}

// op Rd, Rn, #chunk 0, then op Rd, Rd, #chunk k for each further chunk.
void chunkSeq(MUInt32 first, MUInt32 rest, MUInt32 rd, MUInt32 rn, MUInt32 c,
              MDYN_EMITTER* e) {
  // Only the first word reads rn, so rd may equal rn. Chunks do not overlap, so their sum is the
  // constant: 0x12345 becomes 0x45, 0x2300 and 0x10000. A pending condition or S bit reaches the
  // first word only.
  const Chunks p = plan(c);
  dpChunk(first, rd, rn, c, p, 0, e);
  for (MUInt32 k = 1; k < p.n; ++k) dpChunk(rest, rd, rd, c, p, k, e);
}

bool oneChunk(MUInt32 c) { return plan(c).n == 1; }

}  // namespace

// --- word builders ---

MUInt32 MDynDPRS(MUInt32 op, MUInt32 cond, MUInt32 s, MUInt32 rd, MUInt32 rn, MUInt32 rm,
                 MUInt32 st, MUInt32 rs) {
  // These numbers form the saturating add and subtract group, which has no S bit or shift, so s,
  // st and rs are ignored.
  if (op == 16 || op == 18 || op == 20 || op == 22)
    return cond << 28 | (8 + (op - 16) / 2) << 21 | rn << 16 | rd << 12 | 0x50 | rm;
  if (dpCompare(op)) s = 1;
  return cond << 28 | op << 21 | (s & 1) << 20 | rn << 16 | rd << 12 | rs << 8 | st << 5 |
         0x10 | rm;
}

MUInt32 MDynDPIS(MUInt32 op, MUInt32 cond, MUInt32 s, MUInt32 rd, MUInt32 rn, MUInt32 rm,
                 MUInt32 st, MUInt32 sa) {
  if (dpCompare(op)) s = 1;
  // A32 reads an immediate amount of 0 as 32 for LSR and ASR, and as RRX for ROR. An unshifted
  // operand therefore has to be passed as SH_LSL with 0.
  return cond << 28 | op << 21 | (s & 1) << 20 | rn << 16 | rd << 12 | (sa & 31) << 7 |
         st << 5 | rm;
}

MUInt32 MDynDPI(MUInt32 op, MUInt32 cond, MUInt32 s, MUInt32 rd, MUInt32 rn, MUInt32 imm8,
                MUInt32 rot) {
  if (dpCompare(op)) s = 1;
  // The instruction rotates right by twice the field while rot counts left in steps of two bits:
  // rot 4 (left 8) gives field 12 (right 24).
  const MUInt32 field = rot ? (16 - rot) & 15 : 0;
  return cond << 28 | 1u << 25 | op << 21 | (s & 1) << 20 | rn << 16 | rd << 12 | field << 8 |
         (imm8 & 0xFF);
}

MUInt32 MDynMul(MUInt32 op, MUInt32 cond, MUInt32 s, MUInt32 rd, MUInt32 rn, MUInt32 rm,
                MUInt32 ra) {
  // Multiplies keep rd in bits 19-16, where other data-processing words have rn. Any op but OP_MLA
  // builds MUL and drops ra.
  const MUInt32 acc = op == OP_MLA;
  return cond << 28 | acc << 21 | (s & 1) << 20 | rd << 16 | (acc ? ra << 12 : 0) | rm << 8 |
         0x90 | rn;
}

MUInt32 MDynMull(MUInt32 op, MUInt32 cond, MUInt32 s, MUInt32 lo, MUInt32 hi, MUInt32 rn,
                 MUInt32 rm) {
  // The low three bits of op are the instruction's own selector: 4 to 7 give UMULL, UMLAL, SMULL
  // and SMLAL.
  return cond << 28 | (op & 7) << 21 | (s & 1) << 20 | hi << 16 | lo << 12 | rm << 8 | 0x90 |
         rn;
}

MUInt32 MDynDSPMUL(MUInt32 op, MUInt32 cond, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 ra,
                   MUInt32 n, MUInt32 m) {
  const MUInt32 c = cond << 28;
  // n and m pick the bottom (0) or top (1) halfword of rn and rm; the forms that take a whole rn
  // ignore n.
  n &= 1;
  m &= 1;
  switch (op) {
    case OP_SMLAXY: return c | 0x01000080 | rd << 16 | ra << 12 | rm << 8 | m << 6 | n << 5 | rn;
    case OP_SMLALXY:
      return c | 0x01400080 | rd << 16 | ra << 12 | rm << 8 | m << 6 | n << 5 | rn;
    case OP_SMLAWY: return c | 0x01200080 | rd << 16 | ra << 12 | rm << 8 | m << 6 | rn;
    case OP_SMULXY: return c | 0x01600080 | rd << 16 | rm << 8 | m << 6 | n << 5 | rn;
    case OP_SMULWY: return c | 0x012000A0 | rd << 16 | rm << 8 | m << 6 | rn;
    case OP_SMLAD: return c | 0x07000010 | rd << 16 | ra << 12 | rm << 8 | rn;
    default:
      return c | (op & 0xFF) << 20 | 0x80 | rd << 16 | ra << 12 | rm << 8 | m << 6 | n << 5 | rn;
  }
}

namespace {
// The extra load/store class (halfwords, signed bytes, doublewords): SH field
// and the P and W bits, or false for a word or byte transfer.
bool halfForm(MUInt32 flags, bool load, MUInt32* sh, MUInt32* p, MUInt32* w) {
  // Bits 5 and 6 of the flags are the SH field itself: LS_HALF gives 1, LS_SB 2, LS_SH 3. LS_POST
  // clears P, and post-indexing updates the base without LS_WB.
  if (flags & 0x60) {
    *sh = (flags >> 5) & 3;
    *p = (flags & LS_POST) ? 0 : 1;
    *w = flags & LS_WB;
    return true;
  }
  if (flags & 4) {
    *sh = load ? 2 : 3;
    *p = 1;
    *w = 0;
    return true;
  }
  return false;
}
}  // namespace

MUInt32 MDynLSIO(MUInt32 op, MUInt32 cond, MUInt32 flags, MUInt32 rt, MUInt32 rn, MInt32 off) {
  const MUInt32 u = off >= 0;
  // The sign goes to the U bit and the field holds a magnitude, negated as unsigned so that the
  // lowest MInt32 does not overflow. The magnitude must fit 12 bits for words and bytes, but 8
  // bits for the halfword class, which splits it into two nibbles; higher bits are masked off.
  const MUInt32 mag = u ? MUInt32(off) : 0u - MUInt32(off);
  if (op == OP_PLD) return 0xF550F000u | u << 23 | rn << 16 | (mag & 0xFFF);
  const MUInt32 l = op == OP_LDR;
  MUInt32 sh, p, w;
  if (halfForm(flags, l, &sh, &p, &w))
    return cond << 28 | p << 24 | u << 23 | 1u << 22 | w << 21 | l << 20 | rn << 16 | rt << 12 |
           ((mag >> 4) & 15) << 8 | 0x90 | sh << 5 | (mag & 15);
  const MUInt32 pre = (flags & LS_POST) ? 0 : 1;
  const MUInt32 b = (flags & LS_BYTE) ? 1 : 0;
  return cond << 28 | 1u << 26 | pre << 24 | u << 23 | b << 22 | (flags & LS_WB) << 21 |
         l << 20 | rn << 16 | rt << 12 | (mag & 0xFFF);
}

MUInt32 MDynLSRO(MUInt32 op, MUInt32 cond, MUInt32 flags, MUInt32 rt, MUInt32 rn, MInt32 rm,
                 MUInt32 st, MUInt32 sa) {
  const MUInt32 u = rm >= 0;
  // A negative rm subtracts that register. Register 0 has no negative, so it can only be added.
  const MUInt32 r = MUInt32(u ? rm : -rm) & 15;
  if (op == OP_PLD) return 0xF750F000u | u << 23 | rn << 16 | (sa & 31) << 7 | st << 5 | r;
  const MUInt32 l = op == OP_LDR;
  MUInt32 sh, p, w;
  // This class has no shifted index: st and sa are dropped, and the caller must scale the index
  // beforehand, as MDyReadRGB_16_32Stretch does for halfwords.
  if (halfForm(flags, l, &sh, &p, &w))
    return cond << 28 | p << 24 | u << 23 | w << 21 | l << 20 | rn << 16 | rt << 12 | 0x90 |
           sh << 5 | r;
  const MUInt32 pre = (flags & LS_POST) ? 0 : 1;
  const MUInt32 b = (flags & LS_BYTE) ? 1 : 0;
  return cond << 28 | 3u << 25 | pre << 24 | u << 23 | b << 22 | (flags & LS_WB) << 21 |
         l << 20 | rn << 16 | rt << 12 | (sa & 31) << 7 | st << 5 | r;
}

MUInt32 MDynLSM(MUInt32 op, MUInt32 cond, MUInt32 flags, MUInt32 rn, MUInt32 mask) {
  const MUInt32 l = op == OP_LDM;
  MUInt32 mode = flags & 15;
  // LSM_STACK makes a matching push and pop: stores decrement before, loads increment after. Flags
  // of 0 mean LSM_DA, so the usual ascending transfer must be requested. Write-back is LSM_WB here
  // because bit 0 belongs to the mode.
  if (mode == LSM_STACK) mode = l ? LSM_IA : LSM_DB;
  const MUInt32 p = (mode >> 1) & 1, u = mode & 1;
  const MUInt32 w = (flags & LSM_WB) ? 1 : 0;
  return cond << 28 | 4u << 25 | p << 24 | u << 23 | w << 21 | l << 20 | rn << 16 |
         (mask & 0xFFFF);
}

MUInt32 MDynBIO(MUInt32 op, MUInt32 cond, MInt32 off) {
  // off is in bytes from the PC, which reads two words past the branch, so callers subtract 2 from
  // the word distance. From word 20 to word 10 off is -48 and the field is 0xFFFFF4.
  const MUInt32 field = MUInt32(off >> 2) & 0xFFFFFF;
  // This form is unconditional, so cond is ignored; bit 1 of off moves to bit 24 to reach a
  // halfword-aligned Thumb target.
  if (op == OP_BLX) return 0xFA000000u | (MUInt32(off) & 2) << 23 | field;
  return cond << 28 | (op == OP_BL ? 0x0B000000u : 0x0A000000u) | field;
}

MUInt32 MDynBRO(MUInt32 op, MUInt32 cond, MUInt32 rm) {
  return cond << 28 | (op == OP_BLX ? 0x012FFF30u : 0x012FFF10u) | (rm & 15);
}

// --- emitters ---

MInt32 MDynDPISEx2(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 st, MUInt32 sa,
                   MDYN_EMITTER* e) {
  put(e, MDynDPIS(op, e->cond, sBit(e), rd, rn, rm, st, sa));
  return 0;
}

MInt32 MDynDPISEx2I3(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MDYN_EMITTER* e) {
  return MDynDPISEx2(op, rd, rn, rm, SH_LSL, 0, e);
}

MInt32 MDynDPIEx2(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 imm8, MUInt32 rot,
                  MDYN_EMITTER* e) {
  put(e, MDynDPI(op, e->cond, sBit(e), rd, rn, imm8, rot));
  return 0;
}

MInt32 MDynDPRSEx2(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 st, MUInt32 rs,
                   MDYN_EMITTER* e) {
  put(e, MDynDPRS(op, e->cond, sBit(e), rd, rn, rm, st, rs));
  return 0;
}

MInt32 MDynMulEx2(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 ra, MDYN_EMITTER* e) {
  put(e, MDynMul(op, e->cond, sBit(e), rd, rn, rm, ra));
  return 0;
}

MInt32 MDynMullEx2(MUInt32 op, MUInt32 lo, MUInt32 hi, MUInt32 rn, MUInt32 rm,
                   MDYN_EMITTER* e) {
  put(e, MDynMull(op, e->cond, sBit(e), lo, hi, rn, rm));
  return 0;
}

MInt32 MDynDSPMULEx2(MUInt32 op, MUInt32 rd, MUInt32 rn, MUInt32 rm, MUInt32 ra, MUInt32 n,
                     MUInt32 m, MDYN_EMITTER* e) {
  put(e, MDynDSPMUL(op, e->cond, rd, rn, rm, ra, n, m));
  return 0;
}

MInt32 MDynLSIOEx2(MUInt32 op, MUInt32 rt, MUInt32 rn, MInt32 off, MDYN_EMITTER* e) {
  put(e, MDynLSIO(op, e->cond, e->flags, rt, rn, off));
  return 0;
}

MInt32 MDynLSROEx2(MUInt32 op, MUInt32 rt, MUInt32 rn, MInt32 rm, MUInt32 st, MUInt32 sa,
                   MDYN_EMITTER* e) {
  put(e, MDynLSRO(op, e->cond, e->flags, rt, rn, rm, st, sa));
  return 0;
}

MInt32 MDynLSMEx2(MUInt32 op, MUInt32 rn, MUInt32 mask, MDYN_EMITTER* e) {
  put(e, MDynLSM(op, e->cond, e->flags, rn, mask));
  return 0;
}

MInt32 MDynBIOEx2(MUInt32 op, MInt32 off, MDYN_EMITTER* e) {
  put(e, MDynBIO(op, e->cond, off));
  return 0;
}

MInt32 MDynBROEx2(MUInt32 op, MUInt32 rm, MDYN_EMITTER* e) {
  put(e, MDynBRO(op, e->cond, rm));
  return 0;
}

MInt32 MDynTableEx2(const void* data, MUInt32 bytes, MDYN_EMITTER* e) {
  const MUInt32 words = (bytes + 3) / 4;
  e->count += words;
  if (e->cursor) {
    // Cleared before the copy, which then overwrites the used bytes: 5 bytes take two words and
    // leave three zero bytes. The test keeps an empty table from writing before the cursor.
    if (words) e->cursor[words - 1] = 0;  // the padding of a partial last word
    MMemCpy(e->cursor, data, bytes);
    e->cursor += words;
    e->cond = C_AL;
    e->flags = 0;
  }
  return 0;
}

MInt32 MDynCodeMove2(MUInt32 n, MDYN_EMITTER* e) {
  if (!e->cursor || n == 0) return 0;
  // Moves the last word back over the n words before it: A B C D with n = 2 becomes A D B C. At
  // least n + 1 words must be written already. Words move unchanged, so a PC-relative one among
  // them would address something else.
  MUInt32* last = e->cursor - 1;
  const MUInt32 w = *last;
  std::memmove(last - n + 1, last - n, n * sizeof(MUInt32));
  *(last - n) = w;
  return 0;
}

void MCond(MUInt32 cond, MDYN_EMITTER* e) {
  if (e && e->cursor) e->cond = cond;
}

void MFlag(MUInt32 flags, MDYN_EMITTER* e) {
  if (e && e->cursor) e->flags = flags;
}

// --- constants ---

MInt32 MGetBits(MUInt32 c, MUInt32* low) {
  const Chunks p = plan(c);
  if (low) *low = p.low;
  return MInt32(p.span);
}

MInt32 MMoveConst(MUInt32 rd, MUInt32 c, MDYN_EMITTER* e) {
  // Small negative values are shorter through their complement: 0xFFFFFF80 is one MVN of 0x7F
  // instead of four words.
  if (c & 0x80000000u) {
    const MUInt32 n = ~c;
    if (oneChunk(n)) {
      dpChunk(OP_MVN, rd, 0, n, plan(n), 0, e);
      return 0;
    }
  }
  chunkSeq(OP_MOV, OP_ADD, rd, 0, c, e);
  return 0;
}

MInt32 MAddConst(MUInt32 rd, MUInt32 rn, MUInt32 c, MDYN_EMITTER* e) {
  // With rd equal to rn no word is emitted, so a pending condition or flag stays for the next one.
  if (c == 0) {
    if (rd != rn) MDynDPIEx2(OP_ADD, rd, rn, 0, 0, e);
    return 0;
  }
  // A wide negative constant is applied as its magnitude with the opposite operation: adding
  // 0xFFFFFFFC would take four words, subtracting 4 takes one. MSubConst mirrors this.
  if (plan(c).span > 24 && (c & 0x80000000u))
    chunkSeq(OP_SUB, OP_SUB, rd, rn, 0u - c, e);
  else
    chunkSeq(OP_ADD, OP_ADD, rd, rn, c, e);
  return 0;
}

MInt32 MSubConst(MUInt32 rd, MUInt32 rn, MUInt32 c, MDYN_EMITTER* e) {
  if (c == 0) {
    if (rd != rn) MDynDPIEx2(OP_SUB, rd, rn, 0, 0, e);
    return 0;
  }
  if (plan(c).span > 24 && (c & 0x80000000u))
    chunkSeq(OP_ADD, OP_ADD, rd, rn, 0u - c, e);
  else
    chunkSeq(OP_SUB, OP_SUB, rd, rn, c, e);
  return 0;
}

// A mask wider than one chunk clears the complement's chunks instead.
MInt32 MAndConst(MUInt32 rd, MUInt32 rn, MUInt32 mask, MDYN_EMITTER* e) {
  if (oneChunk(mask)) {
    dpChunk(OP_AND, rd, rn, mask, plan(mask), 0, e);
    return 0;
  }
  // An all-ones mask ends here too, as BIC with 0, which still copies rn to rd.
  chunkSeq(OP_BIC, OP_BIC, rd, rn, ~mask, e);
  return 0;
}

MInt32 MCmpConst(MUInt32 rn, MUInt32 scratch, MUInt32 c, MDYN_EMITTER* e) {
  // The pending condition belongs to the compare; the loads before it run
  // unconditionally, and the compare never takes the pending flags.
  const MUInt32 cond = e->cond;
  // scratch is untouched on this path, which lets clampFF00 pass one register as both rn and
  // scratch for 0xFF00. A wider constant needs a scratch other than rn, or the load would
  // overwrite the value compared.
  if (oneChunk(c)) {
    e->flags = 0;
    dpChunk(OP_CMP, 0, rn, c, plan(c), 0, e);
    return 0;
  }
  e->cond = C_AL;
  e->flags = 0;
  if ((c & 0x80000000u) && oneChunk(~c))
    dpChunk(OP_MVN, scratch, 0, ~c, plan(~c), 0, e);
  else
    chunkSeq(OP_MOV, OP_ADD, scratch, 0, c, e);
  if (e->cursor) e->cond = cond;
  MDynDPISEx2I3(OP_CMP, 0, rn, scratch, e);
  return 0;
}

MInt32 MMulConst(MUInt32 rd, MUInt32 rn, MUInt32 scratch, MInt32 c, MDYN_EMITTER* e) {
  if (c == 0) {
    MDynDPIEx2(OP_MOV, rd, 0, 0, 0, e);
    return 0;
  }
  const MUInt32 a = c < 0 ? 0u - MUInt32(c) : MUInt32(c);
  // Writes the magnitude as m shifted left by ex, with m of 1, 3, 5 or 9 built from shifts and one
  // add. For 12, ex is 2 and m is 3: rn << 2 plus rn << 3. An odd power of two leaves m at 2 and
  // is folded into ex; other factors, such as 6, use MUL.
  MUInt32 ex = MUInt32(__builtin_ctz(a)) & ~1u;
  MUInt32 m = a >> ex;
  if (m == 2) {
    ++ex;
    m = 1;
  }
  if (m == 1 || m == 3 || m == 5 || m == 9) {
    if (m == 1) {
      if (!(rd == rn && ex == 0)) MDynDPISEx2(OP_MOV, rd, 0, rn, SH_LSL, ex, e);
    } else {
      const MUInt32 j = m == 3 ? 1 : m == 5 ? 2 : 3;
      if (ex == 0) {
        MDynDPISEx2(OP_ADD, rd, rn, rn, SH_LSL, j, e);
      } else if (rd == rn) {
        // rn is lost once rd is shifted, so the add works on the shifted value itself; with
        // separate registers rn can be shifted again.
        MDynDPISEx2(OP_MOV, rd, 0, rd, SH_LSL, ex, e);
        MDynDPISEx2(OP_ADD, rd, rd, rd, SH_LSL, j, e);
      } else {
        MDynDPISEx2(OP_MOV, rd, 0, rn, SH_LSL, ex, e);
        MDynDPISEx2(OP_ADD, rd, rd, rn, SH_LSL, j + ex, e);
      }
    }
    if (c < 0) MDynDPIEx2(OP_RSB, rd, rd, 0, 0, e);
    return 0;
  }
  // The constant goes where it does not destroy rn, so scratch matters only when rd equals rn and
  // must then differ from it. The operand placed in bits 3-0 also differs from rd, as cores before
  // ARMv6 require.
  if (rd != rn) {
    MMoveConst(rd, MUInt32(c), e);
    MDynMulEx2(OP_MUL, rd, rn, rd, 0, e);
  } else {
    MMoveConst(scratch, MUInt32(c), e);
    MDynMulEx2(OP_MUL, rd, scratch, rd, 0, e);
  }
  return 0;
}

MInt32 MDivConst(MUInt32 rd, MUInt32 rn, MUInt32 scratch, MInt32 d, MDYN_EMITTER* e) {
  if (d == 0 || d == 1) {
    if (rd != rn) MDynDPISEx2I3(OP_MOV, rd, 0, rn, e);
    return 0;
  }
  // The arithmetic shift rounds down, not toward zero: -5 divided by 4 gives -2.
  if ((d & (d - 1)) == 0) {
    MDynDPISEx2(OP_MOV, rd, 0, rn, SH_ASR, MUInt32(__builtin_ctz(MUInt32(d))), e);
    return 0;
  }
  // Computes ((rn + 1) * 21845) >> 16, the factor built as 5 * 17 * 257. It is exact for 0 to
  // 65535: 5 gives 131070 >> 16 = 1, and 6 gives 152915 >> 16 = 2.
  if (d == 3) {
    MDynDPIEx2(OP_ADD, rd, rn, 1, 0, e);
    MDynDPISEx2(OP_ADD, rd, rd, rd, SH_LSL, 2, e);
    MDynDPISEx2(OP_ADD, rd, rd, rd, SH_LSL, 4, e);
    MDynDPISEx2(OP_ADD, rd, rd, rd, SH_LSL, 8, e);
    MDynDPISEx2(OP_MOV, rd, 0, rd, SH_ASR, 16, e);
    return 0;
  }
  // Computes ((rn + 1) * q - 1) >> 16 for a positive d. q is rounded down, and the extra q makes
  // up for that while rn is small enough: for d = 5, q is 13107 and rn = 10 gives 144176 >> 16 =
  // 2. The MLA still reads rn, so q is loaded into scratch when rd equals rn.
  const MUInt32 q = 65536u / MUInt32(d);
  const MUInt32 t = rd == rn ? scratch : rd;
  chunkSeq(OP_MOV, OP_ADD, t, 0, q, e);
  MDynMulEx2(OP_MLA, t, rn, t, t, e);
  MDynDPIEx2(OP_SUB, rd, t, 1, 0, e);
  MDynDPISEx2(OP_MOV, rd, 0, rd, SH_ASR, 16, e);
  return 0;
}

MInt32 MAddPCWithConst(MUInt32 rd, MUInt32 offset, MUInt32 size, MDYN_EMITTER* e) {
  if (size != 8 && size != 16) return 1;
  // While sizing, the table's place is not known yet, so the count comes from size alone and
  // offset is not examined.
  if (!e->cursor) {
    e->count += size / 8;
    return 0;
  }
  const Chunks p = plan(offset);
  // A miss writes no word and leaves the writing pass short; MDynGenerate then repeats both passes
  // with 16 bits. Offset 0x1234 spans 11 bits from bit 2, so it misses at 8 and fits at 16.
  if (p.span > size) return 1;
  dpChunk(OP_ADD, rd, A_PC, offset, p, 0, e);
  // Emitted even when the second chunk is 0, to match the two words counted while sizing.
  if (size == 16) dpChunk(OP_ADD, rd, rd, offset, p, 1, e);
  return 0;
}
