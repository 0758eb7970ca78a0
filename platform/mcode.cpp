// Executable code blocks over anonymous mappings, and the call into them.
// The instruction cache is made coherent with __builtin___clear_cache over
// the block (the ARM cache-flush call on the target, a no-op on x86-64).
// Off ARM the call interprets the A32 subset that the post-processor's
// encoder emits, in a 32-bit guest space whose windows translate in place,
// each word decoded once per call into a handler (a row copy loop run whole).
#include <sys/mman.h>

#include <cstring>

#include "platform/mcode.h"
#include "platform/mem.h"

namespace {
thread_local MUInt32 tFailures = 0;
thread_local MInt32 tForceInterpreter = 0;
thread_local MUInt64 tInterpreted = 0;
}  // namespace

MUInt64 MCodeInterpretedCount() { return tInterpreted; }

void MCodeForceInterpreter(MInt32 on) { tForceInterpreter = on; }
void MCodeSetFailures(MUInt32 mask) { tFailures = mask; }

MCODE_BLOCK* MCodeAlloc(MUInt32 size) {
  if (size == 0 || (tFailures & 1)) return nullptr;
  MCODE_BLOCK* b = static_cast<MCODE_BLOCK*>(MMemAlloc(0, sizeof(MCODE_BLOCK)));
  if (!b) return nullptr;
  b->size = size;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    MMemFree(0, b);
    return nullptr;
  }
  b->address = p;
  return b;
}

void* MCodeLock(MCODE_BLOCK* b, MUInt32 length) {
  if (!b || !b->address || (tFailures & 2)) return nullptr;
  if (mlock(b->address, length) != 0) return nullptr;
  return b->address;
}

MInt32 MCodeUnlock(MCODE_BLOCK* b, MUInt32) {
  if (!b || !b->address) return -1;
  char* start = static_cast<char*>(b->address);
  MInt32 failed = 0;
  if (munlock(start, b->size) != 0) failed = 1;
  __builtin___clear_cache(start, start + b->size);
  if (tFailures & 4) return 1;  // left writable and not executable
  if (mprotect(start, b->size, PROT_READ | PROT_EXEC) != 0) failed = 1;
  if (msync(start, b->size, MS_SYNC | MS_INVALIDATE) != 0) failed = 1;
  return failed;
}

void MCodeFree(MCODE_BLOCK* b) {
  if (!b) return;
  if (b->address) munmap(b->address, b->size);
  MMemFree(0, b);
}

namespace {

// --- guest space ---

struct Window {
  MUInt32 guest;  // first guest address
  MUInt32 size;
  MUInt8* host;
  bool writable;
};

constexpr MUInt32 kSentinel = 0xFFFFFFF0u;  // return address that ends the call
constexpr MUInt32 kStackSize = 4096;
constexpr MUInt32 kMaxWindows = 16;
constexpr MUInt8 kShared = kMaxWindows + 1;
constexpr MUInt32 kMaxCopyLoops = 8;
constexpr MUInt32 kMaxCopyPairs = 8;

// A loop of post-indexed loads each stored at once through the same
// register and a post-indexed store of the same size, stepping by that size,
// then CMP a, b and BNE back to its first word: a plane row copy.
struct CopyLoop {
  MUInt32 head;  // guest address of the first word (the branch target)
  MUInt8 pairs, len;
  MUInt8 a, b;  // CMP a, b: a is one of the bases
  MUInt8 rt[kMaxCopyPairs], from[kMaxCopyPairs], to[kMaxCopyPairs];
};

struct Machine {
  MUInt32 r[16];
  bool n, z, c, v;
  // The windows are w[1] to w[windows]; w[0] and w[kShared] stay empty, so
  // that every chunk entry names a window to try first.
  Window w[kMaxWindows + 2];
  MUInt32 windows;
  MUInt32 last;  // window that served the last access to a shared chunk
  // Per MiB of the guest space: the only window in it, 0 for none, kShared
  // when several windows share it.
  MUInt8 chunk[4096];
  const MUInt32* code;
  MUInt32 codeGuest, codeWords;
  CopyLoop loops[kMaxCopyLoops];
  MUInt32 copyLoops;
};

inline bool holds(const Window& w, MUInt32 g, MUInt32 len) { return MUInt64(g - w.guest) + len <= w.size; }

// The window holding [g, g + len), or null.
inline const Window* find(Machine& m, MUInt32 g, MUInt32 len, bool store) {
  const MUInt8 k = m.chunk[g >> 20];
  const Window* w = &m.w[k];
  if (holds(*w, g, len)) return store && !w->writable ? nullptr : w;
  if (k != kShared) return nullptr;
  w = &m.w[m.last];
  if (holds(*w, g, len)) return store && !w->writable ? nullptr : w;
  for (MUInt32 i = 1; i <= m.windows; ++i) {
    w = &m.w[i];
    if (holds(*w, g, len)) {
      m.last = i;
      return store && !w->writable ? nullptr : w;
    }
  }
  return nullptr;
}

inline MUInt32 loadHost(const MUInt8* p, MUInt32 len) {
  if (len == 4) {
    MUInt32 v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (len == 2) {
    MUInt16 v;
    std::memcpy(&v, p, 2);
    return v;
  }
  return *p;
}

inline void storeHost(MUInt8* p, MUInt32 len, MUInt32 v) {
  if (len == 4) {
    std::memcpy(p, &v, 4);
  } else if (len == 2) {
    const MUInt16 h = MUInt16(v);
    std::memcpy(p, &h, 2);
  } else {
    *p = MUInt8(v);
  }
}

inline bool load(Machine& m, MUInt32 g, MUInt32 len, MUInt32* out) {
  const Window* w = find(m, g, len, false);
  if (!w) return false;
  *out = loadHost(w->host + (g - w->guest), len);
  return true;
}

inline bool store(Machine& m, MUInt32 g, MUInt32 len, MUInt32 value) {
  const Window* w = find(m, g, len, true);
  if (!w) return false;
  storeHost(w->host + (g - w->guest), len, value);
  return true;
}

// --- instruction semantics ---

constexpr bool condHolds(MUInt32 cond, bool n, bool z, bool c, bool v) {
  switch (cond) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    default: return true;
  }
}

// Per condition, bit NZCV (N the top bit) set when the condition holds.
struct CondTable {
  MUInt16 bits[16];
};
constexpr CondTable makeCondTable() {
  CondTable t{};
  for (MUInt32 cond = 0; cond < 16; ++cond)
    for (MUInt32 f = 0; f < 16; ++f)
      if (condHolds(cond, f & 8, f & 4, f & 2, f & 1)) t.bits[cond] = MUInt16(t.bits[cond] | 1u << f);
  return t;
}
constexpr CondTable kCondTable = makeCondTable();

inline bool condPasses(const Machine& m, MUInt32 cond) {
  const MUInt32 f = MUInt32(m.n) << 3 | MUInt32(m.z) << 2 | MUInt32(m.c) << 1 | MUInt32(m.v);
  return (kCondTable.bits[cond] >> f) & 1;
}

inline MUInt32 reg(const Machine& m, MUInt32 i, MUInt32 pc) { return i == 15 ? pc + 8 : m.r[i]; }

// Shift by an amount from a register (0-255), with the carry out.
inline MUInt32 shiftReg(MUInt32 v, MUInt32 type, MUInt32 amt, bool cin, bool* cout) {
  *cout = cin;
  if (amt == 0) return v;
  switch (type) {
    case 0:
      if (amt < 32) { *cout = (v >> (32 - amt)) & 1; return v << amt; }
      *cout = amt == 32 ? (v & 1) : false;
      return 0;
    case 1:
      if (amt < 32) { *cout = (v >> (amt - 1)) & 1; return v >> amt; }
      *cout = amt == 32 ? (v >> 31) : false;
      return 0;
    case 2:
      if (amt < 32) { *cout = (v >> (amt - 1)) & 1; return MUInt32(MInt32(v) >> amt); }
      *cout = v >> 31;
      return MUInt32(MInt32(v) >> 31);
    default: {
      const MUInt32 a = amt & 31;
      if (a == 0) { *cout = v >> 31; return v; }
      const MUInt32 res = (v >> a) | (v << (32 - a));
      *cout = res >> 31;
      return res;
    }
  }
}

// Shift by an immediate field (0-31), with the A32 meanings of 0.
inline MUInt32 shiftImm(MUInt32 v, MUInt32 type, MUInt32 amt, bool cin, bool* cout) {
  if (amt == 0) {
    switch (type) {
      case 0: *cout = cin; return v;
      case 1: *cout = v >> 31; return 0;
      case 2: *cout = v >> 31; return MUInt32(MInt32(v) >> 31);
      default: *cout = v & 1; return (MUInt32(cin) << 31) | (v >> 1);  // RRX
    }
  }
  return shiftReg(v, type, amt, cin, cout);
}

inline MUInt32 addWithCarry(MUInt32 a, MUInt32 b, bool cin, bool* c, bool* v) {
  const MUInt64 u = MUInt64(a) + b + cin;
  const MUInt32 res = MUInt32(u);
  *c = (u >> 32) != 0;
  *v = ((~(a ^ b) & (a ^ res)) >> 31) != 0;
  return res;
}

inline MInt32 half(MUInt32 v, MUInt32 top) { return top ? MInt16(v >> 16) : MInt16(v & 0xFFFF); }

enum Outcome { kNext, kBranched, kStop, kDone };

// A write to pc: a branch, which must stay in the code or be the return.
inline Outcome toPc(Machine& m, MUInt32 target) {
  if (target == kSentinel) return kDone;
  if ((target & 3) || target - m.codeGuest >= m.codeWords * 4) return kStop;
  m.r[15] = target;
  return kBranched;
}

Outcome dataProcessing(Machine& m, MUInt32 w, MUInt32 pc) {
  const MUInt32 op = (w >> 21) & 15, s = (w >> 20) & 1;
  const MUInt32 rn = (w >> 16) & 15, rd = (w >> 12) & 15;
  if (op >= 8 && op <= 11 && !s) return kStop;  // the miscellaneous space
  bool sc = m.c;
  MUInt32 b;
  if (w & (1u << 25)) {
    const MUInt32 rot = ((w >> 8) & 15) * 2, imm = w & 0xFF;
    b = rot ? (imm >> rot) | (imm << (32 - rot)) : imm;
    if (rot) sc = b >> 31;
  } else if (w & 0x10) {
    if (w & 0x80) return kStop;
    const MUInt32 rs = (w >> 8) & 15;
    if (rs == 15 || (w & 15) == 15 || rn == 15 || rd == 15) return kStop;
    b = shiftReg(m.r[w & 15], (w >> 5) & 3, m.r[rs] & 0xFF, m.c, &sc);
  } else {
    b = shiftImm(reg(m, w & 15, pc), (w >> 5) & 3, (w >> 7) & 31, m.c, &sc);
  }
  const MUInt32 a = reg(m, rn, pc);
  MUInt32 res = 0;
  bool c = m.c, v = m.v, logical = false;
  switch (op) {
    case 0: case 8: res = a & b; logical = true; break;
    case 1: case 9: res = a ^ b; logical = true; break;
    case 2: case 10: res = addWithCarry(a, ~b, true, &c, &v); break;
    case 3: res = addWithCarry(~a, b, true, &c, &v); break;
    case 4: case 11: res = addWithCarry(a, b, false, &c, &v); break;
    case 5: res = addWithCarry(a, b, m.c, &c, &v); break;
    case 6: res = addWithCarry(a, ~b, m.c, &c, &v); break;
    case 7: res = addWithCarry(~a, b, m.c, &c, &v); break;
    case 12: res = a | b; logical = true; break;
    case 13: res = b; logical = true; break;
    case 14: res = a & ~b; logical = true; break;
    default: res = ~b; logical = true; break;
  }
  if (s) {
    if (rd == 15 && !(op >= 8 && op <= 11)) return kStop;  // exception return
    m.n = res >> 31;
    m.z = res == 0;
    if (logical) {
      m.c = sc;
    } else {
      m.c = c;
      m.v = v;
    }
  }
  if (op >= 8 && op <= 11) return kNext;
  if (rd == 15) return toPc(m, res);
  m.r[rd] = res;
  return kNext;
}

Outcome multiply(Machine& m, MUInt32 w) {
  const MUInt32 rd = (w >> 16) & 15, ra = (w >> 12) & 15, rm = (w >> 8) & 15, rn = w & 15;
  if (rd == 15 || rm == 15 || rn == 15) return kStop;
  MUInt32 res = m.r[rn] * m.r[rm];
  if (w & (1u << 21)) {
    if (ra == 15) return kStop;
    res += m.r[ra];
  }
  m.r[rd] = res;
  if (w & (1u << 20)) {
    m.n = res >> 31;
    m.z = res == 0;
  }
  return kNext;
}

// SMLA<x><y>, SMLAW<y>, SMULW<y>, SMLAL<x><y>, SMUL<x><y>.
Outcome halfMultiply(Machine& m, MUInt32 w) {
  const MUInt32 rd = (w >> 16) & 15, ra = (w >> 12) & 15, rm = (w >> 8) & 15, rn = w & 15;
  const MUInt32 nTop = (w >> 5) & 1, mTop = (w >> 6) & 1;
  if (rd == 15 || rm == 15 || rn == 15) return kStop;
  switch ((w >> 21) & 3) {
    case 0:
      if (ra == 15) return kStop;
      m.r[rd] = MUInt32(half(m.r[rn], nTop) * half(m.r[rm], mTop)) + m.r[ra];
      return kNext;
    case 1: {
      const MUInt32 prod = MUInt32((MInt64(MInt32(m.r[rn])) * half(m.r[rm], mTop)) >> 16);
      if (nTop) {
        m.r[rd] = prod;  // SMULW<y>
      } else {
        if (ra == 15) return kStop;
        m.r[rd] = prod + m.r[ra];
      }
      return kNext;
    }
    case 2: {
      if (ra == 15 || ra == rd) return kStop;
      const MUInt64 acc = (MUInt64(m.r[rd]) << 32 | m.r[ra]) +
                          MUInt64(MInt64(half(m.r[rn], nTop) * half(m.r[rm], mTop)));
      m.r[ra] = MUInt32(acc);
      m.r[rd] = MUInt32(acc >> 32);
      return kNext;
    }
    default:
      m.r[rd] = MUInt32(half(m.r[rn], nTop) * half(m.r[rm], mTop));
      return kNext;
  }
}

Outcome smlad(Machine& m, MUInt32 w) {
  const MUInt32 rd = (w >> 16) & 15, ra = (w >> 12) & 15, rm = (w >> 8) & 15, rn = w & 15;
  if (rd == 15 || rm == 15 || rn == 15) return kStop;
  MUInt32 b = m.r[rm];
  if (w & 0x20) b = (b >> 16) | (b << 16);
  const MInt64 sum = MInt64(half(m.r[rn], 0)) * half(b, 0) + MInt64(half(m.r[rn], 1)) * half(b, 1);
  m.r[rd] = MUInt32(MUInt64(sum)) + (ra == 15 ? 0 : m.r[ra]);
  return kNext;
}

// Word and byte transfers; reg: register offset.
Outcome transfer(Machine& m, MUInt32 w, MUInt32 pc, bool regOffset) {
  const MUInt32 p = (w >> 24) & 1, u = (w >> 23) & 1, b = (w >> 22) & 1, wb = (w >> 21) & 1;
  const MUInt32 l = (w >> 20) & 1, rn = (w >> 16) & 15, rt = (w >> 12) & 15;
  if (!p && wb) return kStop;  // the unprivileged forms
  MUInt32 off;
  if (regOffset) {
    if ((w & 15) == 15) return kStop;
    bool ignored;
    off = shiftImm(m.r[w & 15], (w >> 5) & 3, (w >> 7) & 31, m.c, &ignored);
  } else {
    off = w & 0xFFF;
  }
  if ((!p || wb) && (rn == 15 || rn == rt)) return kStop;
  const MUInt32 base = reg(m, rn, pc);
  const MUInt32 moved = u ? base + off : base - off;
  const MUInt32 addr = p ? moved : base;
  const MUInt32 len = b ? 1 : 4;
  if (l) {
    MUInt32 v;
    if (!load(m, addr, len, &v)) return kStop;
    if (!p || wb) m.r[rn] = moved;
    if (rt == 15) return b ? kStop : toPc(m, v);
    m.r[rt] = v;
  } else {
    if (!store(m, addr, len, reg(m, rt, pc))) return kStop;
    if (!p || wb) m.r[rn] = moved;
  }
  return kNext;
}

// Halfwords, signed bytes and doublewords.
Outcome extraTransfer(Machine& m, MUInt32 w, MUInt32 pc) {
  const MUInt32 p = (w >> 24) & 1, u = (w >> 23) & 1, imm = (w >> 22) & 1, wb = (w >> 21) & 1;
  const MUInt32 l = (w >> 20) & 1, rn = (w >> 16) & 15, rt = (w >> 12) & 15;
  const MUInt32 sh = (w >> 5) & 3;
  if (!p && wb) return kStop;
  if (!imm && (w & 0xF00)) return kStop;
  if (!imm && (w & 15) == 15) return kStop;
  const MUInt32 off = imm ? ((w >> 4) & 0xF0) | (w & 15) : m.r[w & 15];
  if ((!p || wb) && (rn == 15 || rn == rt)) return kStop;
  if (rt == 15) return kStop;
  const MUInt32 base = reg(m, rn, pc);
  const MUInt32 moved = u ? base + off : base - off;
  const MUInt32 addr = p ? moved : base;
  const bool dual = !l && sh >= 2;
  if (dual) {
    if ((rt & 1) || rt == 14 || (addr & 3)) return kStop;
    if (sh == 2) {  // LDRD
      MUInt32 a, b;
      if (!load(m, addr, 4, &a) || !load(m, addr + 4, 4, &b)) return kStop;
      if ((!p || wb) && (rn == rt + 1)) return kStop;
      if (!p || wb) m.r[rn] = moved;
      m.r[rt] = a;
      m.r[rt + 1] = b;
    } else {  // STRD
      if (!find(m, addr, 8, true)) return kStop;
      store(m, addr, 4, m.r[rt]);
      store(m, addr + 4, 4, m.r[rt + 1]);
      if (!p || wb) m.r[rn] = moved;
    }
    return kNext;
  }
  if (l) {
    MUInt32 v;
    if (sh == 1) {
      if (!load(m, addr, 2, &v)) return kStop;
    } else if (sh == 2) {
      if (!load(m, addr, 1, &v)) return kStop;
      v = MUInt32(MInt32(MInt8(v)));
    } else {
      if (!load(m, addr, 2, &v)) return kStop;
      v = MUInt32(MInt32(MInt16(v)));
    }
    if (!p || wb) m.r[rn] = moved;
    m.r[rt] = v;
  } else {
    if (!store(m, addr, 2, m.r[rt])) return kStop;
    if (!p || wb) m.r[rn] = moved;
  }
  return kNext;
}

Outcome blockTransfer(Machine& m, MUInt32 w, MUInt32 pc) {
  const MUInt32 p = (w >> 24) & 1, u = (w >> 23) & 1, wb = (w >> 21) & 1;
  const MUInt32 l = (w >> 20) & 1, rn = (w >> 16) & 15, mask = w & 0xFFFF;
  if ((w & (1u << 22)) || mask == 0 || rn == 15) return kStop;
  const MUInt32 n = MUInt32(__builtin_popcount(mask));
  const MUInt32 base = m.r[rn];
  MUInt32 addr = u ? base + (p ? 4 : 0) : base - 4 * n + (p ? 0 : 4);
  if (addr & 3) return kStop;
  if (!find(m, addr, 4 * n, !l)) return kStop;
  const MUInt32 end = u ? base + 4 * n : base - 4 * n;
  if (l) {
    MUInt32 vals[16];
    for (MUInt32 i = 0, a = addr; i < 16; ++i)
      if (mask & (1u << i)) {
        load(m, a, 4, &vals[i]);
        a += 4;
      }
    if (wb && !(mask & (1u << rn))) m.r[rn] = end;
    for (MUInt32 i = 0; i < 15; ++i)
      if (mask & (1u << i)) m.r[i] = vals[i];
    if (mask & 0x8000) return toPc(m, vals[15]);
  } else {
    for (MUInt32 i = 0, a = addr; i < 16; ++i)
      if (mask & (1u << i)) {
        store(m, a, 4, i == 15 ? pc + 8 : m.r[i]);
        a += 4;
      }
    if (wb) m.r[rn] = end;
  }
  return kNext;
}

Outcome step(Machine& m, MUInt32 w, MUInt32 pc) {
  const MUInt32 cond = w >> 28;
  if (cond == 15) {
    // PLD is a hint: its address is not checked.
    if ((w & 0xFF70F000u) == 0xF550F000u || (w & 0xFF70F010u) == 0xF750F000u) return kNext;
    return kStop;
  }
  if (!condPasses(m, cond)) return kNext;
  switch ((w >> 25) & 7) {
    case 0:
      if ((w & 0x0FC000F0u) == 0x00000090u) return multiply(m, w);
      if ((w & 0x0E000090u) == 0x00000090u) {
        if ((w & 0x60) == 0) return kStop;  // long multiplies, swaps
        return extraTransfer(m, w, pc);
      }
      if ((w & 0x0F900090u) == 0x01000080u) return halfMultiply(m, w);
      if ((w & 0x0FFFFFF0u) == 0x012FFF10u) return toPc(m, m.r[w & 15]);  // BX
      if ((w & 0x01900000u) == 0x01000000u) return kStop;
      return dataProcessing(m, w, pc);
    case 1: return dataProcessing(m, w, pc);
    case 2: return transfer(m, w, pc, false);
    case 3:
      if (w & 0x10) return (w & 0x0FF000D0u) == 0x07000010u ? smlad(m, w) : kStop;
      return transfer(m, w, pc, true);
    case 4: return blockTransfer(m, w, pc);
    case 5: {
      const MUInt32 target = pc + 8 + (MUInt32(MInt32(w << 8) >> 6));
      if (w & (1u << 24)) m.r[14] = pc + 4;
      return toPc(m, target);
    }
    default: return kStop;
  }
}

// Word by word, decoding each as it runs: the same counts and outcomes as
// run(), for when its array cannot be allocated.
MInt32 runWords(Machine& m, MUInt64 budget, MUInt64* count) {
  MUInt32 pc = m.codeGuest;
  MUInt64 n = 0;
  for (;;) {
    const MUInt32 idx = (pc - m.codeGuest) >> 2;
    if (idx >= m.codeWords) break;
    const MUInt32 w = m.code[idx];
    ++n;
    if (budget && n > budget) break;
    const Outcome o = step(m, w, pc);
    if (o == kNext) {
      pc += 4;
      continue;
    }
    if (o == kBranched) {
      pc = m.r[15];
      continue;
    }
    *count = n;
    return o == kDone ? 0 : 1;
  }
  *count = n;
  return 1;
}

// --- pre-decoded execution ---
//
// Each code word is decoded the first time it runs in a call into an Op: the
// handler of its form with the fields pulled out, immediates rotated and
// branch targets resolved. The forms the table leaves out (those that stop
// whatever the state, write or read PC as a register, read the carry, move
// several registers, or are rare) keep their word and go through step(), so
// every word means what step() says; the handlers' own stops are the window
// checks of load() and store(). The decoded array lives for one call only:
// the code window is read-only to the guest, so its words cannot change
// under it, and nothing decoded outlives the block. A copy loop's first word
// stands for the loop (see fuseCopyLoop), and runs alone when it cannot.

#define MCODE_HANDLERS(X)                                                                    \
  X(Decode) X(End) X(Generic) X(Cond)                                                       \
  X(AndI) X(EorI) X(SubI) X(RsbI) X(AddI) X(OrrI) X(MovI) X(BicI) X(MvnI)                   \
  X(AndR) X(EorR) X(SubR) X(RsbR) X(AddR) X(OrrR) X(MovR) X(BicR) X(MvnR)                   \
  X(CmpI) X(CmpR) X(CmnI) X(TstI) X(SubsI) X(AddsI)                                         \
  X(Mul) X(Mla)                                                                              \
  X(LdrO) X(LdrbO) X(StrO) X(StrbO) X(LdrP) X(LdrbP) X(StrP) X(StrbP)                       \
  X(LdrR) X(LdrbR) X(StrR) X(StrbR)                                                          \
  X(LdrhO) X(LdrsbO) X(LdrshO) X(StrhO) X(LdrhP) X(StrhP)                                   \
  X(B) X(Bcc) X(Bl) X(CopyLoop)

enum Handler : MUInt8 {
#define MCODE_ENUM(name) k##name,
  MCODE_HANDLERS(MCODE_ENUM)
#undef MCODE_ENUM
};

// Shift of a register operand once decoded: A32's immediate shifts less the
// forms that read the carry (RRX) or shift by 32 (LSR #32 gives 0; ASR #32
// is ASR #31 for the value, so it becomes that).
enum Shift : MUInt8 { kLsl, kLsr, kAsr, kRor };

struct Op {
  MUInt8 kind;   // Handler
  MUInt8 then;   // the Handler a kCond op runs when its condition holds
  MUInt8 cond;
  MUInt8 shift;  // Shift of register m
  MUInt8 d, n, m;
  MUInt8 amount;  // shift amount; the accumulator register of MLA
  MUInt32 imm;    // operand, signed offset (added), or branch target address
  MUInt32 target;  // branch target word
};
static_assert(sizeof(Op) == 16, "Op is four words");

inline MUInt32 shifted(const Machine& m, const Op& op) {
  const MUInt32 v = m.r[op.m];
  switch (op.shift) {
    case kLsl: return v << op.amount;
    case kLsr: return v >> op.amount;
    case kAsr: return MUInt32(MInt32(v) >> op.amount);
    default: return (v >> op.amount) | (v << (32 - op.amount));
  }
}

// The register operand at bits 0-11 (bit 4 clear), or false for the forms
// Op cannot hold.
inline bool decodeShift(MUInt32 w, Op* op) {
  const MUInt32 rm = w & 15, type = (w >> 5) & 3, amt = (w >> 7) & 31;
  if (rm == 15) return false;
  op->m = MUInt8(rm);
  op->amount = MUInt8(amt);
  switch (type) {
    case 0: op->shift = kLsl; return true;
    case 1: op->shift = kLsr; return amt != 0;
    case 2:
      op->shift = kAsr;
      if (amt == 0) op->amount = 31;
      return true;
    default: op->shift = kRor; return amt != 0;
  }
}

bool decodeDataProcessing(MUInt32 w, MUInt32 pc, Op* op) {
  const MUInt32 code = (w >> 21) & 15, s = (w >> 20) & 1;
  const MUInt32 rn = (w >> 16) & 15, rd = (w >> 12) & 15;
  const bool imm = (w >> 25) & 1, compare = code >= 8 && code <= 11;
  if (compare && !s) return false;
  if (rd == 15 && !compare) return false;
  const bool unary = code == 13 || code == 15;
  const bool pcRelative = rn == 15 && !unary;
  if (pcRelative && !(imm && !s)) return false;
  op->d = MUInt8(rd);
  op->n = MUInt8(unary ? 0 : rn);
  bool rotated = false;
  if (imm) {
    const MUInt32 rot = ((w >> 8) & 15) * 2, value = w & 0xFF;
    op->imm = rot ? (value >> rot) | (value << (32 - rot)) : value;
    rotated = rot != 0;
  } else {
    if (w & 0x10) return false;  // shift by a register
    if (!decodeShift(w, op)) return false;
  }
  if (!s) {
    static const MUInt8 kImm[16] = {kAndI, kEorI, kSubI, kRsbI, kAddI, 0, 0, 0,
                                    0,     0,     0,     0,     kOrrI, kMovI, kBicI, kMvnI};
    const MUInt8 k = kImm[code];
    if (!k) return false;  // ADC, SBC, RSC read the carry
    op->kind = imm ? k : MUInt8(k + (kAndR - kAndI));
    if (pcRelative) {
      // An address in the code (a table after it): both operands are known.
      const MUInt32 a = pc + 8, b = op->imm;
      MUInt32 res = 0;
      switch (code) {
        case 0: res = a & b; break;
        case 1: res = a ^ b; break;
        case 2: res = a - b; break;
        case 3: res = b - a; break;
        case 4: res = a + b; break;
        case 12: res = a | b; break;
        default: res = a & ~b; break;  // BIC: MOV and MVN are never PC-relative
      }
      op->kind = kMovI;
      op->n = 0;
      op->imm = res;
    }
    return true;
  }
  switch (code) {
    case 10: op->kind = imm ? kCmpI : kCmpR; return true;
    case 11: op->kind = kCmnI; return imm;
    case 8:
      // The carry becomes bit 31 of a rotated immediate, and stays otherwise.
      op->kind = kTstI;
      op->amount = rotated;
      return imm;
    case 2: op->kind = kSubsI; return imm;
    case 4: op->kind = kAddsI; return imm;
    default: return false;
  }
}

// LDR, LDRB, STR, STRB: the offset forms, immediate post-indexing, and
// register offsets added without write-back.
bool decodeTransfer(MUInt32 w, bool regOffset, Op* op) {
  const MUInt32 p = (w >> 24) & 1, u = (w >> 23) & 1, b = (w >> 22) & 1, wb = (w >> 21) & 1;
  const MUInt32 l = (w >> 20) & 1, rn = (w >> 16) & 15, rt = (w >> 12) & 15;
  if (wb || rn == 15 || rt == 15) return false;
  if (!p && rn == rt) return false;
  op->d = MUInt8(rt);
  op->n = MUInt8(rn);
  const MUInt32 which = l * 2 + b;  // STR, STRB, LDR, LDRB
  if (regOffset) {
    if (!p || !u || !decodeShift(w, op)) return false;
    static const MUInt8 kReg[4] = {kStrR, kStrbR, kLdrR, kLdrbR};
    op->kind = kReg[which];
    return true;
  }
  op->imm = u ? (w & 0xFFF) : 0u - (w & 0xFFF);
  static const MUInt8 kOffset[4] = {kStrO, kStrbO, kLdrO, kLdrbO};
  static const MUInt8 kPost[4] = {kStrP, kStrbP, kLdrP, kLdrbP};
  op->kind = p ? kOffset[which] : kPost[which];
  return true;
}

// LDRH, LDRSB, LDRSH, STRH with an immediate offset; LDRH and STRH also
// post-indexed.
bool decodeExtraTransfer(MUInt32 w, Op* op) {
  const MUInt32 p = (w >> 24) & 1, u = (w >> 23) & 1, imm = (w >> 22) & 1, wb = (w >> 21) & 1;
  const MUInt32 l = (w >> 20) & 1, rn = (w >> 16) & 15, rt = (w >> 12) & 15;
  const MUInt32 sh = (w >> 5) & 3;
  if (!imm || wb || rn == 15 || rt == 15) return false;
  if (!p && rn == rt) return false;
  if (!l && sh != 1) return false;  // LDRD, STRD
  const MUInt32 off = ((w >> 4) & 0xF0) | (w & 15);
  op->d = MUInt8(rt);
  op->n = MUInt8(rn);
  op->imm = u ? off : 0u - off;
  if (p) {
    static const MUInt8 kLoad[4] = {0, kLdrhO, kLdrsbO, kLdrshO};
    op->kind = l ? kLoad[sh] : MUInt8(kStrhO);
    return true;
  }
  if (sh != 1) return false;
  op->kind = l ? kLdrhP : kStrhP;
  return true;
}

bool decodeUnconditional(const Machine& m, MUInt32 w, MUInt32 pc, Op* op) {
  switch ((w >> 25) & 7) {
    case 0:
      if ((w & 0x0FC000F0u) == 0x00000090u) {  // MUL, MLA without flags
        const MUInt32 rd = (w >> 16) & 15, ra = (w >> 12) & 15, rm = (w >> 8) & 15, rn = w & 15;
        const bool acc = (w >> 21) & 1;
        if ((w & (1u << 20)) || rd == 15 || rm == 15 || rn == 15 || (acc && ra == 15)) return false;
        op->kind = acc ? kMla : kMul;
        op->d = MUInt8(rd);
        op->n = MUInt8(rn);
        op->m = MUInt8(rm);
        op->amount = MUInt8(ra);
        return true;
      }
      if ((w & 0x0E000090u) == 0x00000090u) return (w & 0x60) != 0 && decodeExtraTransfer(w, op);
      if ((w & 0x0F900090u) == 0x01000080u) return false;  // halfword multiplies
      if ((w & 0x01900000u) == 0x01000000u) return false;  // BX and the rest of that space
      return decodeDataProcessing(w, pc, op);
    case 1: return decodeDataProcessing(w, pc, op);
    case 2: return decodeTransfer(w, false, op);
    case 3: return !(w & 0x10) && decodeTransfer(w, true, op);
    case 5: {
      const MUInt32 target = pc + 8 + (MUInt32(MInt32(w << 8) >> 6));
      if (target == kSentinel || (target & 3) || target - m.codeGuest >= m.codeWords * 4) return false;
      op->kind = (w & (1u << 24)) ? kBl : kB;
      op->imm = target;
      op->target = (target - m.codeGuest) >> 2;
      return true;
    }
    default: return false;
  }
}

Op decode(const Machine& m, MUInt32 index) {
  const MUInt32 w = m.code[index], cond = w >> 28;
  Op op{};
  if (cond == 15 || !decodeUnconditional(m, w, m.codeGuest + 4 * index, &op)) {
    Op generic{};
    generic.kind = kGeneric;
    return generic;
  }
  if (cond != 14) {
    op.then = op.kind;
    op.kind = op.kind == kB ? kBcc : kCond;  // a conditional branch tests its condition itself
    op.cond = MUInt8(cond);
  }
  return op;
}

// Makes *op (the decoded word at index, a post-indexed load) the head of a
// CopyLoop when the words from it form one. The head keeps its fields and
// runs as its own form (then) whenever the loop cannot go in one piece.
void fuseCopyLoop(Machine& m, MUInt32 index, Op* op) {
  MUInt32 len;
  MUInt8 storeKind;
  switch (op->kind) {
    case kLdrP: len = 4; storeKind = kStrP; break;
    case kLdrhP: len = 2; storeKind = kStrhP; break;
    case kLdrbP: len = 1; storeKind = kStrbP; break;
    default: return;
  }
  if (m.copyLoops == kMaxCopyLoops) return;
  CopyLoop loop{};
  loop.head = m.codeGuest + 4 * index;
  loop.len = MUInt8(len);
  MUInt32 bases = 0, values = 0, i = index;
  while (loop.pairs < kMaxCopyPairs && i + 1 < m.codeWords) {
    const Op ld = i == index ? *op : decode(m, i), st = decode(m, i + 1);
    if (ld.kind != op->kind || st.kind != storeKind || st.d != ld.d || ld.imm != len || st.imm != len) break;
    const MUInt32 both = (1u << ld.n) | (1u << st.n);
    if (ld.n == st.n || (bases & both)) return;
    bases |= both;
    values |= 1u << ld.d;
    loop.rt[loop.pairs] = ld.d;
    loop.from[loop.pairs] = ld.n;
    loop.to[loop.pairs] = st.n;
    ++loop.pairs;
    i += 2;
  }
  if (!loop.pairs || (bases & values) || i + 1 >= m.codeWords) return;
  const Op cmp = decode(m, i), bne = decode(m, i + 1);
  if (cmp.kind != kCmpR || cmp.shift != kLsl || cmp.amount != 0) return;
  if (!(bases & (1u << cmp.n)) || ((bases | values) & (1u << cmp.m))) return;
  if (bne.kind != kBcc || bne.cond != 1 || bne.target != index) return;
  loop.a = cmp.n;
  loop.b = cmp.m;
  op->then = op->kind;
  op->kind = kCopyLoop;
  op->target = m.copyLoops;
  m.loops[m.copyLoops++] = loop;
}

// a - b and a + b with the flags that SUBS and ADDS set.
inline MUInt32 subFlags(Machine& m, MUInt32 a, MUInt32 b) {
  const MUInt32 res = a - b;
  m.n = res >> 31;
  m.z = res == 0;
  m.c = a >= b;
  m.v = ((a ^ b) & (a ^ res)) >> 31;
  return res;
}

inline MUInt32 addFlags(Machine& m, MUInt32 a, MUInt32 b) {
  const MUInt32 res = a + b;
  m.n = res >> 31;
  m.z = res == 0;
  m.c = res < a;
  m.v = (~(a ^ b) & (a ^ res)) >> 31;
  return res;
}

inline bool overlaps(const MUInt8* p, const MUInt8* q, MUInt32 size) { return p < q + size && q < p + size; }

// Runs every iteration of a CopyLoop that stands at its head, as the words
// would one by one, when the loop ends by its compare within the budget and
// every access lies in its window; otherwise leaves the state untouched and
// returns false. *words receives the words run.
bool runCopyLoop(Machine& m, const CopyLoop& loop, MUInt64 room, MUInt64* words) {
  MUInt32* const r = m.r;
  const MUInt32 len = loop.len, size = r[loop.b] - r[loop.a];
  if (size == 0 || size % len) return false;
  const MUInt64 iterations = size / len, perIteration = 2 * MUInt64(loop.pairs) + 2;
  if (iterations * perIteration > room) return false;
  const MUInt8* src[kMaxCopyPairs];
  MUInt8* dst[kMaxCopyPairs];
  for (MUInt32 p = 0; p < loop.pairs; ++p) {
    const Window* from = find(m, r[loop.from[p]], size, false);
    const Window* to = find(m, r[loop.to[p]], size, true);
    if (!from || !to) return false;
    src[p] = from->host + (r[loop.from[p]] - from->guest);
    dst[p] = to->host + (r[loop.to[p]] - to->guest);
  }
  bool apart = true;
  for (MUInt32 p = 0; p < loop.pairs; ++p)
    for (MUInt32 q = 0; q < loop.pairs; ++q)
      if (overlaps(dst[p], src[q], size) || (p != q && overlaps(dst[p], dst[q], size))) apart = false;
  if (apart) {
    for (MUInt32 p = 0; p < loop.pairs; ++p) {
      std::memcpy(dst[p], src[p], size);
      r[loop.rt[p]] = loadHost(src[p] + size - len, len);
    }
  } else {
    // In the words' own order, each store seen by the loads after it.
    for (MUInt32 off = 0; off < size; off += len)
      for (MUInt32 p = 0; p < loop.pairs; ++p) {
        const MUInt32 v = loadHost(src[p] + off, len);
        storeHost(dst[p] + off, len, v);
        r[loop.rt[p]] = v;
      }
  }
  for (MUInt32 p = 0; p < loop.pairs; ++p) {
    r[loop.from[p]] += size;
    r[loop.to[p]] += size;
  }
  // The last CMP found its operands equal.
  m.n = false;
  m.z = true;
  m.c = true;
  m.v = false;
  if (iterations > 1) r[15] = loop.head;  // the taken BNE
  *words = iterations * perIteration;
  return true;
}

// Runs from word 0 of ops (codeWords decoded words, zero for not yet decoded,
// and a kEnd after them). *count receives the words run as the plain loop
// counts them: each one fetched, its condition held or not.
#if defined(__GNUC__) && !defined(__clang__)
// Each handler keeps its own dispatch jump, whose target the processor
// predicts from that handler alone, instead of GCC merging them into one.
__attribute__((optimize("no-crossjumping", "no-gcse")))
#endif
MInt32 run(Machine& m, Op* ops, MUInt64 budget, MUInt64* count) {
  static const void* const kLabels[] = {
#define MCODE_LABEL(name) &&L_##name,
      MCODE_HANDLERS(MCODE_LABEL)
#undef MCODE_LABEL
  };
  const MUInt64 limit = budget ? budget : ~MUInt64(0);
  MUInt64 n = 1;
  MInt32 result = 1;
  const Op* op = ops;
  MUInt32* const r = m.r;

#define MCODE_DISPATCH()                   \
  do {                                     \
    if (++n > limit) goto outOfBudget;     \
    goto* kLabels[op->kind];               \
  } while (0)
#define MCODE_NEXT() \
  do {               \
    ++op;            \
    MCODE_DISPATCH(); \
  } while (0)
#define MCODE_STOP() goto stop

  goto* kLabels[op->kind];

L_Decode:
  ops[op - ops] = decode(m, MUInt32(op - ops));
  fuseCopyLoop(m, MUInt32(op - ops), &ops[op - ops]);
  goto* kLabels[op->kind];
L_End:
  --n;  // the plain loop stops before fetching past the last word
  goto stop;
L_Generic: {
  const MUInt32 index = MUInt32(op - ops);
  const Outcome o = step(m, m.code[index], m.codeGuest + 4 * index);
  if (o == kNext) MCODE_NEXT();
  if (o == kBranched) {
    op = ops + ((r[15] - m.codeGuest) >> 2);
    MCODE_DISPATCH();
  }
  if (o == kDone) result = 0;
  goto stop;
}
L_Cond:
  if (condPasses(m, op->cond)) goto* kLabels[op->then];
  MCODE_NEXT();

#define MCODE_ALU(name, expr)                   \
  L_##name##I : {                               \
    const MUInt32 a = r[op->n], b = op->imm;    \
    r[op->d] = (expr);                          \
    MCODE_NEXT();                               \
  }                                             \
  L_##name##R : {                               \
    const MUInt32 a = r[op->n], b = shifted(m, *op); \
    r[op->d] = (expr);                          \
    MCODE_NEXT();                               \
  }
  MCODE_ALU(And, a & b)
  MCODE_ALU(Eor, a ^ b)
  MCODE_ALU(Sub, a - b)
  MCODE_ALU(Rsb, b - a)
  MCODE_ALU(Add, a + b)
  MCODE_ALU(Orr, a | b)
  MCODE_ALU(Mov, (void(a), b))
  MCODE_ALU(Bic, a & ~b)
  MCODE_ALU(Mvn, (void(a), ~b))
#undef MCODE_ALU

L_CmpI:
  subFlags(m, r[op->n], op->imm);
  MCODE_NEXT();
L_CmpR:
  subFlags(m, r[op->n], shifted(m, *op));
  MCODE_NEXT();
L_SubsI:
  r[op->d] = subFlags(m, r[op->n], op->imm);
  MCODE_NEXT();
L_CmnI:
  addFlags(m, r[op->n], op->imm);
  MCODE_NEXT();
L_AddsI:
  r[op->d] = addFlags(m, r[op->n], op->imm);
  MCODE_NEXT();
L_TstI : {
  const MUInt32 res = r[op->n] & op->imm;
  m.n = res >> 31;
  m.z = res == 0;
  if (op->amount) m.c = op->imm >> 31;
  MCODE_NEXT();
}
L_Mul:
  r[op->d] = r[op->n] * r[op->m];
  MCODE_NEXT();
L_Mla:
  r[op->d] = r[op->n] * r[op->m] + r[op->amount];
  MCODE_NEXT();

#define MCODE_LOAD(name, len, address, convert) \
  L_##name : {                                   \
    MUInt32 v;                                   \
    if (!load(m, (address), len, &v)) MCODE_STOP(); \
    r[op->d] = (convert);                        \
    MCODE_NEXT();                                \
  }
#define MCODE_STORE(name, len, address)                    \
  L_##name : {                                             \
    if (!store(m, (address), len, r[op->d])) MCODE_STOP(); \
    MCODE_NEXT();                                          \
  }
// Post-indexed: the access at the base, then the base moves (never onto the
// transferred register, which decode refused).
#define MCODE_LOAD_POST(name, len)                  \
  L_##name : {                                      \
    const MUInt32 base = r[op->n];                  \
    MUInt32 v;                                      \
    if (!load(m, base, len, &v)) MCODE_STOP();      \
    r[op->n] = base + op->imm;                      \
    r[op->d] = v;                                   \
    MCODE_NEXT();                                   \
  }
#define MCODE_STORE_POST(name, len)                        \
  L_##name : {                                             \
    const MUInt32 base = r[op->n];                         \
    if (!store(m, base, len, r[op->d])) MCODE_STOP();      \
    r[op->n] = base + op->imm;                             \
    MCODE_NEXT();                                          \
  }
  MCODE_LOAD(LdrO, 4, r[op->n] + op->imm, v)
  MCODE_LOAD(LdrbO, 1, r[op->n] + op->imm, v)
  MCODE_STORE(StrO, 4, r[op->n] + op->imm)
  MCODE_STORE(StrbO, 1, r[op->n] + op->imm)
  MCODE_LOAD_POST(LdrP, 4)
  MCODE_LOAD_POST(LdrbP, 1)
  MCODE_STORE_POST(StrP, 4)
  MCODE_STORE_POST(StrbP, 1)
  MCODE_LOAD(LdrR, 4, r[op->n] + shifted(m, *op), v)
  MCODE_LOAD(LdrbR, 1, r[op->n] + shifted(m, *op), v)
  MCODE_STORE(StrR, 4, r[op->n] + shifted(m, *op))
  MCODE_STORE(StrbR, 1, r[op->n] + shifted(m, *op))
  MCODE_LOAD(LdrhO, 2, r[op->n] + op->imm, v)
  MCODE_LOAD(LdrsbO, 1, r[op->n] + op->imm, MUInt32(MInt32(MInt8(v))))
  MCODE_LOAD(LdrshO, 2, r[op->n] + op->imm, MUInt32(MInt32(MInt16(v))))
  MCODE_STORE(StrhO, 2, r[op->n] + op->imm)
  MCODE_LOAD_POST(LdrhP, 2)
  MCODE_STORE_POST(StrhP, 2)
#undef MCODE_LOAD
#undef MCODE_STORE
#undef MCODE_LOAD_POST
#undef MCODE_STORE_POST

L_Bl:
  r[14] = m.codeGuest + 4 * MUInt32(op - ops) + 4;
L_B:
  r[15] = op->imm;
  op = ops + op->target;
  MCODE_DISPATCH();
L_CopyLoop: {
  // n already counts the head.
  MUInt64 words;
  if (!runCopyLoop(m, m.loops[op->target], limit - n + 1, &words)) goto* kLabels[op->then];
  n += words - 1;
  op += 2 * m.loops[op->target].pairs + 2;
  MCODE_DISPATCH();
}
L_Bcc:
  if (!condPasses(m, op->cond)) MCODE_NEXT();
  r[15] = op->imm;
  op = ops + op->target;
  MCODE_DISPATCH();

outOfBudget:
  if (op->kind == kEnd) --n;
stop:
  *count = n;
  return result;
#undef MCODE_DISPATCH
#undef MCODE_NEXT
#undef MCODE_STOP
}

#undef MCODE_HANDLERS

MInt32 interpret(const MCODE_BLOCK* block, const MCODE_CALL* call, MUInt64* executed) {
  Machine m;
  std::memset(&m, 0, sizeof m);
  if (executed) *executed = 0;
  // Guest copies of the two pointer arrays and the stack.
  MUInt32 dstCopy[3] = {}, srcCopy[3] = {};
  MUInt32 stack[kStackSize / 4] = {};
  auto add = [&](MUInt32 guest, void* host, size_t size, bool writable) {
    if (!size || m.windows == kMaxWindows) return;
    m.w[++m.windows] = Window{guest, MUInt32(size), static_cast<MUInt8*>(host), writable};
  };
  const MUInt32 kCode = 0x00100000u, kRecords = 0x00080000u, kStack = 0x00040000u;
  if (!block || !block->address || block->size < 4 || block->size > 0x00700000u) return 1;
  m.code = static_cast<const MUInt32*>(block->address);
  m.codeGuest = kCode;
  m.codeWords = block->size / 4;
  add(kCode, block->address, m.codeWords * 4, false);
  add(kRecords, const_cast<MInt32*>(call->rect), 16, false);
  add(kRecords + 0x100, const_cast<MInt32*>(call->dstPitch), 12, false);
  add(kRecords + 0x200, const_cast<MInt32*>(call->srcPitch), 12, false);
  add(kRecords + 0x300, dstCopy, 12, false);
  add(kRecords + 0x400, srcCopy, 12, false);
  add(kStack, stack, kStackSize, true);
  // Plane windows from 16 MiB up, each placed so that its pointer (which may
  // lie before the window: a plane origin, a mirrored corner) maps too.
  MUInt64 next = 0x01000000u;
  auto place = [&](void* ptr, const MCODE_WINDOW& win, MUInt32* guestPtr) -> bool {
    *guestPtr = 0;
    if (!ptr || !win.base || !win.size) return true;
    const uintptr_t p = reinterpret_cast<uintptr_t>(ptr), b = reinterpret_cast<uintptr_t>(win.base);
    const uintptr_t lead = p < b ? b - p : 0;
    const MUInt64 guestBase = next + lead;
    const MUInt64 end = guestBase + win.size;
    if (end >= 0xF0000000u || win.size >= 0x80000000u) return false;
    // Signed distance from the window to the pointer: the difference of two
    // uintptr_t would wrap to a huge value on a 32-bit host.
    const MUInt64 gp = MUInt64(MInt64(guestBase) + (MInt64(p) - MInt64(b)));
    if (gp >= 0xF0000000u) return false;
    add(MUInt32(guestBase), win.base, win.size, win.writable != 0);
    *guestPtr = MUInt32(gp);
    next = (end + 0x10000u + 0xFFFFu) & ~MUInt64(0xFFFF);
    return true;
  };
  for (int k = 0; k < 3; ++k) {
    if (!place(call->dstPtr ? call->dstPtr[k] : nullptr, call->dstWindow[k], &dstCopy[k])) return 1;
    if (!place(call->srcPtr ? call->srcPtr[k] : nullptr, call->srcWindow[k], &srcCopy[k])) return 1;
  }
  for (MUInt32 i = 1; i <= m.windows; ++i) {
    const Window& w = m.w[i];
    for (MUInt64 c = w.guest >> 20; c <= (MUInt64(w.guest) + w.size - 1) >> 20; ++c)
      m.chunk[c] = m.chunk[c] ? kShared : MUInt8(i);
  }
  m.r[0] = kRecords;
  m.r[1] = kRecords + 0x100;
  m.r[2] = kRecords + 0x200;
  m.r[3] = kRecords + 0x300;
  stack[kStackSize / 4 - 1] = kRecords + 0x400;
  m.r[13] = kStack + kStackSize - 4;
  m.r[14] = kSentinel;
  const MUInt64 budget = call->budget;
  MUInt64 count = 0;
  MInt32 result;
  Op* ops = static_cast<Op*>(MMemAlloc(0, (m.codeWords + 1) * MUInt32(sizeof(Op))));
  if (ops) {
    std::memset(ops, 0, (m.codeWords + 1) * sizeof(Op));
    ops[m.codeWords].kind = kEnd;
    result = run(m, ops, budget, &count);
    MMemFree(0, ops);
  } else {
    result = runWords(m, budget, &count);
  }
  if (executed) *executed = count;
  tInterpreted += count;
  return result;
}

}  // namespace

MInt32 MCodeCall(const MCODE_BLOCK* block, const MCODE_CALL* call, MUInt64* executed) {
  if (!block || !call) return 1;
#if defined(__arm__)
  if (!tForceInterpreter) {
    typedef void (*Native)(const MInt32*, const MInt32*, const MInt32*, void* const*,
                           void* const*);
    // The entry is A32 (bit 0 clear); the call from Thumb code interworks.
    reinterpret_cast<Native>(block->address)(call->rect, call->dstPitch, call->srcPitch,
                                             call->dstPtr, call->srcPtr);
    if (executed) *executed = 0;
    return 0;
  }
#endif
  return interpret(block, call, executed);
}
