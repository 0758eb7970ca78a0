// Pool allocator over a caller's buffer.
//
// All bookkeeping lives inside the buffer: a 16-byte pool header, then
// 32-byte units. A block is a run of units whose first 16 bytes are its
// header; the caller gets the bytes after that header. Fresh memory comes from
// the top region (never handed out since it last joined the top); freed blocks
// form a list in descending unit order, merged with their neighbours and with
// the top region on every release, so that freeing everything, in any order,
// brings the pool back to its initial state. The pool start, and with it
// every block, is 8-aligned where pointers take 8 bytes (the records placed
// in blocks hold pointers) and 4-aligned on 32-bit targets.
#include <cstring>

#include "platform/mem.h"

namespace {

inline MMemPoolHeader* poolHeader(MMemContext ctx) {
  return reinterpret_cast<MMemPoolHeader*>(ctx);
}

inline MMemBlockHeader* blockAt(MMemContext ctx, MUInt32 unit) {
  return reinterpret_cast<MMemBlockHeader*>(ctx + MMEM_HEADER_BYTES +
                                            uintptr_t(MMEM_UNIT_BYTES) * unit);
}

inline void* blockData(MMemContext ctx, MUInt32 unit) {
  return reinterpret_cast<void*>(ctx + uintptr_t(MMEM_UNIT_BYTES) * (uintptr_t(unit) + 1));
}

inline void clearHeader(MMemBlockHeader* h) { std::memset(h, 0, sizeof(*h)); }

// Units for a request of `size` bytes: the smallest count whose bytes hold the
// request and the 16-byte block header, (size + 47) / 32.
inline MUInt64 unitsFor(MUInt32 size) { return (MUInt64(size) + 47) / MMEM_UNIT_BYTES; }

// A link of the free list: the pool header's head pair, or the next pair of a
// free block. Both are two consecutive words (index, units).
struct Link {
  MUInt32* index;
  MUInt32* units;
};

inline Link headLink(MMemPoolHeader* ph) { return {&ph->freeHeadIndex, &ph->freeHeadUnits}; }
inline Link nextLink(MMemBlockHeader* h) { return {&h->nextFreeIndex, &h->nextFreeUnits}; }
inline bool linkEmpty(Link l) { return *l.units == 0; }
inline void setLink(Link l, MUInt32 index, MUInt32 units) {
  *l.index = index;
  *l.units = units;
}

constexpr uintptr_t kPoolAlign = sizeof(void*) >= 8 ? 8 : 4;

// True when unit `unit` lies inside a block of the free list.
bool unitIsFree(MMemContext ctx, MUInt32 unit) {
  Link link = headLink(poolHeader(ctx));
  while (!linkEmpty(link)) {
    if (*link.index <= unit) return MUInt64(*link.index) + *link.units > unit;
    link = nextLink(blockAt(ctx, *link.index));
  }
  return false;
}

// Returns the header of a block handed out from `ctx`, or null when `block`
// cannot be one of this pool's blocks (a stray, already merged or already
// free pointer): such a release is ignored rather than allowed to corrupt the
// free list.
MMemBlockHeader* headerOf(MMemContext ctx, void* block) {
  uintptr_t addr = reinterpret_cast<uintptr_t>(block);
  if (addr < ctx + MMEM_UNIT_BYTES) return nullptr;
  uintptr_t off = addr - ctx - MMEM_UNIT_BYTES;
  if (off % MMEM_UNIT_BYTES) return nullptr;
  uintptr_t unit = off / MMEM_UNIT_BYTES;
  MMemPoolHeader* ph = poolHeader(ctx);
  if (unit >= ph->topIndex) return nullptr;
  MMemBlockHeader* h = blockAt(ctx, MUInt32(unit));
  if (h->unitIndex != unit || h->unitCount == 0 || MUInt64(h->unitIndex) + h->unitCount > ph->topIndex)
    return nullptr;
  if (unitIsFree(ctx, MUInt32(unit))) return nullptr;
  return h;
}

// Puts the block {b, c} whose header is `bh` back into the pool.
void releaseBlock(MMemContext ctx, MMemBlockHeader* bh) {
  MMemPoolHeader* ph = poolHeader(ctx);
  const MUInt32 b = bh->unitIndex;
  const MUInt32 c = bh->unitCount;

  if (b + c == ph->topIndex) {
    // Against the top region: the top takes it back, and with it the head of
    // the free list when that ends right below (only the head can, since the
    // list is descending and free blocks never touch).
    ph->topIndex = b;
    ph->topUnits += c;
    if (b != 0 && ph->freeHeadUnits != 0 && ph->freeHeadIndex + ph->freeHeadUnits == b) {
      MMemBlockHeader* head = blockAt(ctx, ph->freeHeadIndex);
      ph->topIndex = head->unitIndex;
      ph->topUnits += head->unitCount;
      ph->freeHeadIndex = head->nextFreeIndex;
      ph->freeHeadUnits = head->nextFreeUnits;
      clearHeader(head);
    }
    clearHeader(bh);
    return;
  }

  // Find P, the lowest free block above b, and Q, the highest one below it.
  // `toP` is the link that names P (the head when P is the head); `toQ` the
  // link that names Q (P's next link, or the head when there is no P).
  MMemBlockHeader* P = nullptr;
  Link toP{nullptr, nullptr};
  Link toQ = headLink(ph);
  while (!linkEmpty(toQ) && *toQ.index > b) {
    toP = toQ;
    P = blockAt(ctx, *toQ.index);
    toQ = nextLink(P);
  }
  MMemBlockHeader* Q = linkEmpty(toQ) ? nullptr : blockAt(ctx, *toQ.index);

  const bool mergeBelow = Q && Q->unitIndex + Q->unitCount == b;
  const bool mergeAbove = P && P->unitIndex == b + c;

  if (mergeBelow && mergeAbove) {
    // Q absorbs B and P; P leaves the list, the link that named P names Q.
    Q->unitCount += c + P->unitCount;
    setLink(toP, Q->unitIndex, Q->unitCount);
    clearHeader(P);
    clearHeader(bh);
  } else if (mergeBelow) {
    Q->unitCount += c;
    setLink(toQ, Q->unitIndex, Q->unitCount);
    clearHeader(bh);
  } else if (mergeAbove) {
    // B absorbs P and takes its place in the list.
    bh->unitCount = c + P->unitCount;
    bh->nextFreeIndex = P->nextFreeIndex;
    bh->nextFreeUnits = P->nextFreeUnits;
    setLink(toP, b, bh->unitCount);
    clearHeader(P);
  } else {
    bh->nextFreeIndex = Q ? Q->unitIndex : 0;
    bh->nextFreeUnits = Q ? Q->unitCount : 0;
    setLink(toQ, b, c);
  }
}

}  // namespace

MMemContext MMemMgrCreate(void* buffer, MUInt32 size) {
  if (!buffer) return 0;
  const uintptr_t addr = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t start = (addr + kPoolAlign - 1) & ~(kPoolAlign - 1);
  const uintptr_t end = addr + size;
  if (end <= start) return 0;
  const uintptr_t usable = (end - start) & ~uintptr_t(3);
  // The room for units is a signed 32-bit count: 16 usable bytes or fewer,
  // or 2 GiB + 16 bytes or more, give no pool.
  const MInt64 room64 = MInt64(usable) - MMEM_HEADER_BYTES;
  if (room64 <= 0 || room64 > INT32_MAX) return 0;
  const MUInt32 units = MUInt32(room64) / MMEM_UNIT_BYTES;
  MMemPoolHeader* ph = reinterpret_cast<MMemPoolHeader*>(start);
  ph->topIndex = 0;
  ph->topUnits = units;
  ph->freeHeadIndex = 0;
  ph->freeHeadUnits = 0;
  return start;
}

void MMemMgrDestroy(MMemContext) {}

void* MMemAllocStatic(MMemContext ctx, MUInt32 size) {
  if (!ctx || size == 0) return nullptr;
  MMemPoolHeader* ph = poolHeader(ctx);
  const MUInt64 u64 = unitsFor(size);
  if (u64 > MUInt64(ph->topIndex) + ph->topUnits) return nullptr;
  const MUInt32 u = MUInt32(u64);

  if (ph->topUnits >= u) {
    const MUInt32 idx = ph->topIndex;
    MMemBlockHeader* h = blockAt(ctx, idx);
    h->unitIndex = idx;
    h->unitCount = u;
    h->nextFreeIndex = 0;
    h->nextFreeUnits = 0;
    ph->topIndex += u;
    ph->topUnits -= u;
    return blockData(ctx, idx);
  }

  // First fit from the highest free block down.
  Link link = headLink(ph);
  while (!linkEmpty(link)) {
    MMemBlockHeader* h = blockAt(ctx, *link.index);
    if (h->unitCount >= u) {
      const MUInt32 idx = h->unitIndex;
      if (h->unitCount == u) {
        setLink(link, h->nextFreeIndex, h->nextFreeUnits);
      } else {
        MMemBlockHeader* rest = blockAt(ctx, idx + u);
        rest->unitIndex = idx + u;
        rest->unitCount = h->unitCount - u;
        rest->nextFreeIndex = h->nextFreeIndex;
        rest->nextFreeUnits = h->nextFreeUnits;
        setLink(link, rest->unitIndex, rest->unitCount);
        h->unitCount = u;
      }
      h->nextFreeIndex = 0;
      h->nextFreeUnits = 0;
      return blockData(ctx, idx);
    }
    link = nextLink(h);
  }
  return nullptr;
}

void MMemFreeStatic(MMemContext ctx, void* block) {
  if (!ctx || !block) return;
  MMemBlockHeader* h = headerOf(ctx, block);
  if (h) releaseBlock(ctx, h);
}

void* MMemReallocStatic(MMemContext ctx, void* block, MUInt32 size) {
  if (!ctx || !block || size == 0) return nullptr;
  MMemBlockHeader* h = headerOf(ctx, block);
  if (!h) return nullptr;
  const MUInt64 u64 = unitsFor(size);
  if (u64 == h->unitCount) return block;
  if (u64 < h->unitCount) {
    const MUInt32 u = MUInt32(u64);
    MMemBlockHeader* tail = blockAt(ctx, h->unitIndex + u);
    tail->unitIndex = h->unitIndex + u;
    tail->unitCount = h->unitCount - u;
    tail->nextFreeIndex = 0;
    tail->nextFreeUnits = 0;
    h->unitCount = u;
    releaseBlock(ctx, tail);
    return block;
  }
  // Growth never happens in place: a new block for 32 * u bytes (u + 1 units),
  // the old data area copied over, the old block released.
  if (u64 * MMEM_UNIT_BYTES > UINT32_MAX) return nullptr;
  void* fresh = MMemAllocStatic(ctx, MUInt32(u64 * MMEM_UNIT_BYTES));
  if (!fresh) return nullptr;
  std::memcpy(fresh, block, size_t(h->unitCount) * MMEM_UNIT_BYTES - MMEM_HEADER_BYTES);
  releaseBlock(ctx, h);
  return fresh;
}
