// Executable code blocks over anonymous mappings, and the call into them.
// The instruction cache is made coherent with __builtin___clear_cache over
// the block (the ARM cache-flush call on the target, a no-op on x86-64).
// Off ARM the call interprets the A32 subset that the post-processor's
// encoder emits, in a 32-bit guest space whose windows translate in place.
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
constexpr MUInt8 kShared = 0xFF;

struct Machine {
  MUInt32 r[16];
  bool n, z, c, v;
  Window w[kMaxWindows];
  MUInt32 windows;
  MUInt32 last;  // window that served the last access
  // Per MiB of the guest space: 1 + the only window in it, 0 for none,
  // kShared when several windows share it.
  MUInt8 chunk[4096];
  const MUInt32* code;
  MUInt32 codeGuest, codeWords;
};

// The window holding [g, g + len), or null.
inline const Window* find(Machine& m, MUInt32 g, MUInt32 len, bool store) {
  const MUInt8 k = m.chunk[g >> 20];
  if (k == 0) return nullptr;
  if (k != kShared) {
    const Window* w = &m.w[k - 1];
    if (g - w->guest < w->size && w->size - (g - w->guest) >= len)
      return store && !w->writable ? nullptr : w;
    return nullptr;
  }
  const Window* w = &m.w[m.last];
  if (g - w->guest < w->size && w->size - (g - w->guest) >= len) return store && !w->writable ? nullptr : w;
  for (MUInt32 i = 0; i < m.windows; ++i) {
    w = &m.w[i];
    if (g - w->guest < w->size && w->size - (g - w->guest) >= len) {
      m.last = i;
      return store && !w->writable ? nullptr : w;
    }
  }
  return nullptr;
}

inline bool load(Machine& m, MUInt32 g, MUInt32 len, MUInt32* out) {
  const Window* w = find(m, g, len, false);
  if (!w) return false;
  const MUInt8* p = w->host + (g - w->guest);
  if (len == 4) {
    MUInt32 v;
    std::memcpy(&v, p, 4);
    *out = v;
  } else if (len == 2) {
    MUInt16 v;
    std::memcpy(&v, p, 2);
    *out = v;
  } else {
    *out = *p;
  }
  return true;
}

inline bool store(Machine& m, MUInt32 g, MUInt32 len, MUInt32 value) {
  const Window* w = find(m, g, len, true);
  if (!w) return false;
  MUInt8* p = w->host + (g - w->guest);
  if (len == 4) {
    std::memcpy(p, &value, 4);
  } else if (len == 2) {
    const MUInt16 h = MUInt16(value);
    std::memcpy(p, &h, 2);
  } else {
    *p = MUInt8(value);
  }
  return true;
}

// --- instruction semantics ---

inline bool condPasses(const Machine& m, MUInt32 cond) {
  switch (cond) {
    case 0: return m.z;
    case 1: return !m.z;
    case 2: return m.c;
    case 3: return !m.c;
    case 4: return m.n;
    case 5: return !m.n;
    case 6: return m.v;
    case 7: return !m.v;
    case 8: return m.c && !m.z;
    case 9: return !m.c || m.z;
    case 10: return m.n == m.v;
    case 11: return m.n != m.v;
    case 12: return !m.z && m.n == m.v;
    case 13: return m.z || m.n != m.v;
    default: return true;
  }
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

MInt32 interpret(const MCODE_BLOCK* block, const MCODE_CALL* call, MUInt64* executed) {
  Machine m;
  std::memset(&m, 0, sizeof m);
  MUInt64 count = 0;
  if (executed) *executed = 0;
  // Guest copies of the two pointer arrays and the stack.
  MUInt32 dstCopy[3] = {}, srcCopy[3] = {};
  MUInt32 stack[kStackSize / 4] = {};
  auto add = [&](MUInt32 guest, void* host, size_t size, bool writable) {
    if (!size || m.windows == kMaxWindows) return;
    m.w[m.windows++] = Window{guest, MUInt32(size), static_cast<MUInt8*>(host), writable};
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
    const MUInt64 gp = MUInt64(MInt64(guestBase) + MInt64(p - b));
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
  for (MUInt32 i = 0; i < m.windows; ++i) {
    const Window& w = m.w[i];
    for (MUInt64 c = w.guest >> 20; c <= (MUInt64(w.guest) + w.size - 1) >> 20; ++c)
      m.chunk[c] = m.chunk[c] ? kShared : MUInt8(i + 1);
  }
  m.r[0] = kRecords;
  m.r[1] = kRecords + 0x100;
  m.r[2] = kRecords + 0x200;
  m.r[3] = kRecords + 0x300;
  stack[kStackSize / 4 - 1] = kRecords + 0x400;
  m.r[13] = kStack + kStackSize - 4;
  m.r[14] = kSentinel;
  MUInt32 pc = kCode;
  const MUInt64 budget = call->budget;
  for (;;) {
    const MUInt32 idx = (pc - kCode) >> 2;
    if (idx >= m.codeWords) break;
    const MUInt32 w = m.code[idx];
    ++count;
    if (budget && count > budget) break;
    const Outcome o = step(m, w, pc);
    if (o == kNext) {
      pc += 4;
      continue;
    }
    if (o == kBranched) {
      pc = m.r[15];
      continue;
    }
    if (executed) *executed = count;
    tInterpreted += count;
    return o == kDone ? 0 : 1;
  }
  if (executed) *executed = count;
  tInterpreted += count;
  return 1;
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
