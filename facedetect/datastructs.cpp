// Block storages, growable sequences and the union-find partition.
//
// A storage hands out space front to back from chained blocks of one size; a
// sequence keeps its elements in a ring of blocks cut from its storage and
// extends its last block in place while nothing else was taken after it.
// Failures give null (the partition 0) and leave the record unchanged.
#include <cstring>

#include "facedetect/datastructs.h"

namespace {

// Clears the low three bits, so 8038 becomes 8032; multiples of 8 stay as they are.
inline MInt32 alignDown8(MInt64 v) { return MInt32(v & ~MInt64(7)); }

// Free space lies at the end of the top block, so its start is found by counting freeSpace back
// from the block's end. Needs a non-null top.
inline MInt8* freePtr(const MemStorage* s) {
  return reinterpret_cast<MInt8*>(s->top) + s->blockSize - s->freeSpace;
}

inline MInt8* topEnd(const MemStorage* s) { return reinterpret_cast<MInt8*>(s->top) + s->blockSize; }

// Room a storage block offers to one sequence block's elements.
inline MInt32 seqRoom(const MemStorage* s) {
  // With 8-byte pointers the default block gives 8064 - 16 - 32 = 8016 bytes.
  return alignDown8(MInt64(s->blockSize) - FD_MEMBLOCK_HEADER - MInt64(sizeof(SeqBlock)));
}

// Union-find node for one input element. A null parent marks a root and a null element marks an
// input that takes no part. The rank is a tree rank of 0 or more while classes are merged, then
// the complement of the class number once a root has been numbered.
struct PartitionNode {
  PartitionNode* parent;
  MInt8* element;
  MInt32 rank;
};

}  // namespace


// Sets up the record only; the first block is obtained when something is first requested.
MemStorage* fpry_ryCreateMemStorage(MInt32 blockSize, MMemContext memContext) {
  auto* s = static_cast<MemStorage*>(fpry_ryAlloc(sizeof(MemStorage), memContext));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(*s));
  s->signature = FD_STORAGE_MAGIC;
  if (blockSize < 1) {
    s->blockSize = FD_STORAGE_BLOCK_SIZE;
  } else {
    // Sizes go up to the next multiple of 8 (100 becomes 104) so that pieces cut from a block stay
    // 8-aligned. The sum is taken in 64 bits and capped at the largest multiple of 8 that fits
    // MInt32.
    const MInt64 rounded = (MInt64(blockSize) + 7) & ~MInt64(7);
    s->blockSize = rounded > 0x7FFFFFF8 ? 0x7FFFFFF8 : MInt32(rounded);
  }
  return s;
}

MemStorage* fpry_ryCreateChildMemStorage(MemStorage* parent, MMemContext memContext) {
  if (!parent) return nullptr;
  // Both storages must use one block size, because whole blocks move between them and each storage
  // measures a block with its own blockSize.
  MemStorage* s = fpry_ryCreateMemStorage(parent->blockSize, memContext);
  if (s) s->parent = parent;
  return s;
}

// Makes the next block the top: a block already chained after it, else one taken from the parent,
// else a fresh allocation. What was left in the old top is abandoned. There is no result, so
// callers check top and freeSpace afterwards.
void icvGoNextMemBlock(MemStorage* s, MMemContext memContext) {
  if (!s) return;
  // Blocks after the top remain from before a clear, or were handed back by a child, and are
  // reused first.
  if (s->top && s->top->next) {
    s->top = s->top->next;
    s->freeSpace = s->blockSize - FD_MEMBLOCK_HEADER;
    return;
  }
  MemBlock* block = nullptr;
  if (s->parent) {
    MemStorage* parent = s->parent;
    // The parent is advanced just to obtain a block, by recursion up to the storage without a
    // parent if need be. Its own position is then restored, so its allocations continue where they
    // were.
    MemBlock* const savedTop = parent->top;
    const MInt32 savedFree = parent->freeSpace;
    MemBlock* before = parent->top;
    icvGoNextMemBlock(parent, memContext);
    block = parent->top;
    parent->top = savedTop;
    parent->freeSpace = savedFree;
    if (!parent->top) {
      parent->top = parent->bottom;
      parent->freeSpace = parent->top ? parent->blockSize - FD_MEMBLOCK_HEADER : 0;
    }
    // The parent's move failed when its top did not change: then nothing
    // was obtained (the current top is still in use by the parent).
    if (!block || block == before) return;
    // This happens when the parent had no top before: the borrowed block is then its only one, and
    // it must be left empty again.
    if (block == parent->top) {
      parent->top = block->prev;
      if (!parent->top) parent->freeSpace = 0;
    }
    // Unlinks the block from the parent's chain, so that exactly one storage owns it.
    if (block == parent->bottom) parent->bottom = block->next;
    if (block->prev) block->prev->next = block->next;
    if (block->next) block->next->prev = block->prev;
    if (!parent->bottom) {
      parent->top = nullptr;
      parent->freeSpace = 0;
    }
  } else {
    if (s->blockSize <= FD_MEMBLOCK_HEADER) return;
    block = static_cast<MemBlock*>(fpry_ryAlloc(MUInt32(s->blockSize), memContext));
    if (!block) return;
  }
  block->next = nullptr;
  block->prev = s->top;
  if (s->top)
    s->top->next = block;
  else
    s->bottom = block;
  s->top = block;
  s->freeSpace = s->blockSize - FD_MEMBLOCK_HEADER;
}

// Cuts a piece from the top block, moving to another block when it does not fit. The memory is not
// cleared, and there is no way to give back a single piece.
void* ryMemStorageAlloc(MemStorage* s, MUInt32 size, MMemContext memContext) {
  if (!s) return nullptr;
  if (!s->top || MInt64(s->freeSpace) < MInt64(size)) {
    // A size that even an empty block cannot hold is refused before moving on, which would waste
    // the rest of the current block.
    if (MInt64(size) > alignDown8(MInt64(s->blockSize) - FD_MEMBLOCK_HEADER)) return nullptr;
    icvGoNextMemBlock(s, memContext);
    // A failed move leaves the old top in place: it cannot hold the piece.
    if (!s->top || MInt64(s->freeSpace) < MInt64(size)) return nullptr;
  }
  MInt8* p = freePtr(s);
  // Rounding down keeps the next piece 8-aligned: 8048 free less 10 gives 8038, stored as 8032, so
  // the piece takes 16 bytes.
  s->freeSpace = alignDown8(MInt64(s->freeSpace) - MInt64(size));
  return p;
}

// Gives up all blocks but keeps the record. A child hands its blocks to the parent, where they
// wait after the top for reuse; a storage without a parent frees them. The parent is written to
// here, so it must still exist when its child is destroyed or released.
void icvDestroyMemStorage(MemStorage* s, MMemContext memContext) {
  if (!s) return;
  MemStorage* parent = s->parent;
  MemBlock* anchor = parent ? parent->top : nullptr;
  MemBlock* block = s->bottom;
  while (block) {
    // Read first, since the block is relinked or freed below.
    MemBlock* next = block->next;
    if (parent) {
      if (anchor) {
        // Directly after the parent's top, keeping the blocks' order.
        block->prev = anchor;
        block->next = anchor->next;
        if (block->next) block->next->prev = block;
        anchor->next = block;
      } else {
        parent->bottom = parent->top = block;
        block->prev = block->next = nullptr;
      }
      anchor = block;
    } else {
      void* p = block;
      fpry_ryFree(&p, memContext);
    }
    block = next;
  }
  s->bottom = s->top = nullptr;
  s->freeSpace = 0;
}

// Without a parent the blocks are kept and filled again from the bottom one. Either way, sequences
// and pieces cut from this storage must no longer be used.
void fpry_ryClearMemStorage(MemStorage* s, MMemContext memContext) {
  if (!s) return;
  if (s->parent) {
    icvDestroyMemStorage(s, memContext);
  } else {
    s->top = s->bottom;
    s->freeSpace = s->bottom ? s->blockSize - FD_MEMBLOCK_HEADER : 0;
  }
}

void fpry_ryReleaseMemStorage(MemStorage** storage, MMemContext memContext) {
  if (!storage || !*storage) return;
  MemStorage* s = *storage;
  *storage = nullptr;
  icvDestroyMemStorage(s, memContext);
  fpry_ryFree(&s, memContext);
}

// ---- sequences --------------------------------------------------------------

Seq* fpry_ryCreateSeq(MUInt32 flags, MInt32 headerSize, MInt32 elemSize,
                                 MemStorage* storage, MMemContext memContext) {
  // The sequence header itself is cut from the storage, so it lives only as long as the storage's
  // contents. headerSize may exceed sizeof(Seq) for a longer record, whose extra bytes start as
  // zero.
  if (!storage || headerSize < MInt32(sizeof(Seq)) || elemSize < 1) return nullptr;
  // An element larger than a block's room could never be stored.
  if (elemSize > seqRoom(storage)) return nullptr;
  auto* seq = static_cast<Seq*>(ryMemStorageAlloc(storage, MUInt32(headerSize), memContext));
  if (!seq) return nullptr;
  std::memset(seq, 0, size_t(headerSize));
  seq->flags = (flags & 0xFFFF) | FD_SEQ_MAGIC;
  seq->headerSize = headerSize;
  seq->elemSize = elemSize;
  seq->storage = storage;
  // Aims at about 1 KB per growth step: 4-byte elements give 256, while 2000-byte elements give 0,
  // which is raised to 1 below. The step is also cut to what one storage block can hold.
  seq->growBy = 1024 / elemSize;
  const MInt32 room = seqRoom(storage);
  if (MInt64(seq->growBy) * elemSize > room && room / elemSize > 0) seq->growBy = room / elemSize;
  if (seq->growBy < 1) seq->growBy = 1;
  return seq;
}

// Makes room for at least one more element, trying the free list, then extension in place, then a
// new block. On extension writePos stays where it is and only blockEnd moves.
MBool icvGrowSeq(Seq* seq, MMemContext memContext) {
  if (!seq) return 0;
  SeqBlock* block = seq->freeBlocks;
  if (block) {
    seq->freeBlocks = block->next;
  } else {
    MemStorage* storage = seq->storage;
    if (!storage || !storage->top) return 0;
    const MInt32 elemSize = seq->elemSize;
    const MInt32 growBy = seq->growBy;
    // The last block ends where the storage's free space begins: extend it.
    if (seq->blockEnd &&
        uintptr_t(freePtr(storage)) - uintptr_t(seq->blockEnd) < 8 &&
        storage->freeSpace >= elemSize) {
      MInt32 n = storage->freeSpace / elemSize;
      if (n > growBy) n = growBy;
      seq->blockEnd += MInt64(n) * elemSize;
      storage->freeSpace = alignDown8(topEnd(storage) - seq->blockEnd);
      return 1;
    }
    // For 4-byte elements and growBy 256, with 8-byte pointers, d is 1024 + 32 = 1056. With 600
    // bytes free, above the minimum of 85 * 4 + 32 + 8 = 380, the block is shortened to the 142
    // elements that fit. Below that minimum a new storage block is taken.
    MInt64 d = MInt64(elemSize) * growBy + FD_SEQBLOCK_HEADER;
    if (storage->freeSpace < d) {
      const MInt32 third = growBy / 3 > 1 ? growBy / 3 : 1;
      const MInt64 small = MInt64(third) * elemSize + FD_SEQBLOCK_HEADER + 8;
      if (storage->freeSpace >= small) {
        d = (MInt64(storage->freeSpace) - FD_SEQBLOCK_HEADER) / elemSize * elemSize +
            FD_SEQBLOCK_HEADER;
      } else {
        icvGoNextMemBlock(storage, memContext);
        if (storage->freeSpace < d) return 0;
      }
    }
    block = static_cast<SeqBlock*>(ryMemStorageAlloc(storage, MUInt32(d), memContext));
    if (!block) return 0;
    block->data = reinterpret_cast<MInt8*>(block) + FD_SEQBLOCK_HEADER;
    // Holds bytes of room for now, as for a block from the free list, so the common code below can
    // derive blockEnd from it.
    block->count = MInt32(d - FD_SEQBLOCK_HEADER);
    block->prev = block->next = nullptr;
  }
  // Link as the new last block of the circular list.
  if (!seq->firstBlock) {
    seq->firstBlock = block;
    block->prev = block->next = block;
  } else {
    block->prev = seq->firstBlock->prev;
    block->next = seq->firstBlock;
    block->prev->next = block;
    seq->firstBlock->prev = block;
  }
  seq->writePos = block->data;
  seq->blockEnd = block->data + block->count;
  // Relies on the previous block's count being current, so a writer must be flushed before the
  // sequence grows.
  block->startIndex = block == block->prev ? 0 : block->prev->startIndex + block->prev->count;
  block->count = 0;
  return 1;
}

// Appends one element and returns its place. A null element reserves the slot without filling it.
// Growth adds blocks and does not move stored elements.
void* fpry_rySeqPush(Seq* seq, const void* element, MMemContext memContext) {
  if (!seq) return nullptr;
  if (!seq->writePos || seq->writePos >= seq->blockEnd) {
    if (!icvGrowSeq(seq, memContext)) return nullptr;
  }
  MInt8* p = seq->writePos;
  if (element) std::memcpy(p, element, size_t(seq->elemSize));
  seq->writePos += seq->elemSize;
  // The list is circular, so firstBlock->prev is the last block, the one being written.
  seq->firstBlock->prev->count++;
  seq->total++;
  return p;
}

// Negative indices count from the end, and an index past the end wraps round once. With 5
// elements, -1 gives 4 and 6 gives 1, while 10 and -6 give null. The block is found by walking
// from the first.
void* fpry_ryGetSeqElem(const Seq* seq, MInt32 index, SeqBlock** pblock) {
  if (!seq) return nullptr;
  const MInt32 total = seq->total;
  MInt64 i = index;
  if (i < 0) i += total;
  if (i >= total) i -= total;
  if (i < 0 || i >= total || !seq->firstBlock) return nullptr;
  SeqBlock* block = seq->firstBlock;
  while (i >= block->count) {
    i -= block->count;
    block = block->next;
  }
  if (pblock) *pblock = block;
  return block->data + i * seq->elemSize;
}

// Empties the sequence but keeps its blocks for its own reuse; nothing returns to the storage.
void fpry_ryClearSeq(Seq* seq) {
  if (!seq || !seq->firstBlock) return;
  // From the last block back to the first; each emptied block keeps its room
  // in bytes as its count while it waits on the free list.
  SeqBlock* block = seq->firstBlock->prev;
  for (;;) {
    SeqBlock* prev = block->prev;
    const bool last = block == seq->firstBlock->prev;
    block->count = last ? MInt32(seq->blockEnd - block->data) : block->count * seq->elemSize;
    const bool isFirst = block == seq->firstBlock;
    // Pushing from last to first leaves the first block at the head of the free list, so blocks
    // are reused in their old order.
    block->next = seq->freeBlocks;
    seq->freeBlocks = block;
    if (isFirst) break;
    seq->firstBlock->prev = prev;
    prev->next = seq->firstBlock;
    // The previous block is now the last one, and the next pass measures its room up to this end.
    seq->blockEnd = prev->data + MInt64(prev->count) * seq->elemSize;
    block = prev;
  }
  seq->firstBlock = nullptr;
  seq->writePos = seq->blockEnd = nullptr;
  seq->total = 0;
}

namespace {

void recountTotal(Seq* seq) {
  MInt32 total = 0;
  if (SeqBlock* b = seq->firstBlock) {
    do {
      total += b->count;
      b = b->next;
    } while (b != seq->firstBlock);
  }
  seq->total = total;
}

}  // namespace

// Elements written through a writer advance only its own pos. This brings the sequence's writePos,
// the last block's count and the total up to date; until then readers miss the new elements.
void ryFlushSeqWriter(SeqWriter* w) {
  if (!w || !w->seq) return;
  Seq* seq = w->seq;
  seq->writePos = w->pos;
  if (w->block) {
    w->block->count = MInt32((w->pos - w->block->data) / seq->elemSize);
    recountTotal(seq);
  }
}

// Continues at the sequence's current end. For a sequence without blocks pos is null, so
// ryCreateSeqBlock must come before the first write.
void ryStartAppendToSeq(Seq* seq, SeqWriter* w) {
  if (!w) return;
  std::memset(w, 0, sizeof(*w));
  w->headerSize = MInt32(sizeof(*w));
  if (!seq) return;
  w->seq = seq;
  w->block = seq->firstBlock ? seq->firstBlock->prev : nullptr;
  w->pos = seq->writePos;
  w->blockEnd = seq->blockEnd;
}

void ryCreateSeqBlock(SeqWriter* w, MMemContext memContext) {
  if (!w || !w->seq) return;
  Seq* seq = w->seq;
  // Needed before growing, because the new block's startIndex is computed from this block's count.
  ryFlushSeqWriter(w);
  if (!icvGrowSeq(seq, memContext)) return;  // the writer stays full: callers check
  w->block = seq->firstBlock->prev;
  w->pos = seq->writePos;
  w->blockEnd = seq->blockEnd;
}

// Flushes the writer and returns unused room to the storage if nothing was taken after the block.
// Ten 4-byte elements in a block with 1024 bytes of room give back 984. The null pos then ends the
// writer's use.
Seq* ryEndWriteSeq(SeqWriter* w) {
  if (!w || !w->seq) return nullptr;
  Seq* seq = w->seq;
  ryFlushSeqWriter(w);
  if (w->block) {
    MemStorage* storage = seq->storage;
    if (storage && storage->top &&
        uintptr_t(freePtr(storage)) - uintptr_t(seq->blockEnd) < 8) {
      seq->blockEnd = seq->writePos;
      storage->freeSpace = alignDown8(topEnd(storage) - seq->writePos);
    }
  }
  w->pos = nullptr;
  return seq;
}

// An empty sequence leaves pos and block null, so callers go by the total before reading.
void ryStartReadSeq(const Seq* seq, SeqReader* r) {
  if (!r) return;
  std::memset(r, 0, sizeof(*r));
  r->headerSize = MInt32(sizeof(*r));
  if (!seq) return;
  r->seq = const_cast<Seq*>(seq);
  SeqBlock* first = seq->firstBlock;
  if (first && seq->total > 0) {
    SeqBlock* last = first->prev;
    r->block = first;
    r->pos = r->blockStart = first->data;
    r->blockEnd = first->data + MInt64(first->count) * seq->elemSize;
    r->startIndex = first->startIndex;
    r->lastElem = last->data + MInt64(last->count - 1) * seq->elemSize;
  }
}

// The blocks form a ring, so after the last one the reader returns to the first; it has no end
// mark and callers count elements.
void ryChangeSeqBlock(SeqReader* r) {
  if (!r || !r->block) return;
  r->block = r->block->next;
  r->pos = r->blockStart = r->block->data;
  r->blockEnd = r->block->data + MInt64(r->block->count) * r->seq->elemSize;
  r->startIndex = r->block->startIndex;
}

namespace {

void readerNext(SeqReader* r) {
  r->pos += r->seq->elemSize;
  if (r->pos >= r->blockEnd) ryChangeSeqBlock(r);
}

PartitionNode* findRoot(PartitionNode* n) {
  while (n->parent) n = n->parent;
  return n;
}

// Points each node on the path directly at root, which must already be the root of n's tree, to
// keep later searches short.
void compress(PartitionNode* n, PartitionNode* root) {
  while (n->parent) {
    PartitionNode* t = n;
    n = n->parent;
    t->parent = root;
  }
}

}  // namespace

// Splits seq into classes linked by is_equal, directly or through a chain of other elements: 1, 2,
// 3 with "differ by at most 1" form one class. *labels receives one MInt32 per element in input
// order, -1 for those left out. A result of 0 means failure, with *labels untouched, or no
// participating elements, with *labels set.
MInt32 fpry_ryPartitionSeq(MMemContext memContext, Seq* seq, MemStorage* storage, Seq** labels,
                           SeqCmpFunc is_equal, void* userdata, MInt32 is_set) {
  if (!labels || !seq || !is_equal) return 0;
  if (!storage) storage = seq->storage;
  if (!storage) return 0;
  // The nodes live in a child storage, so their blocks return to the parent storage at the end
  // while the labels stay there.
  MemStorage* temp = fpry_ryCreateChildMemStorage(storage, memContext);
  if (!temp) return 0;
  MInt32 classes = 0;
  Seq* result = nullptr;
  Seq* nodes =
      fpry_ryCreateSeq(0, MInt32(sizeof(Seq)), MInt32(sizeof(PartitionNode)), temp, memContext);
  bool ok = nodes != nullptr;
  if (ok) {
    SeqReader reader;
    SeqWriter writer;
    ryStartReadSeq(seq, &reader);
    ryStartAppendToSeq(nodes, &writer);
    for (MInt32 i = 0; i < seq->total && ok; i++) {
      PartitionNode node{nullptr, reader.pos, 0};
      // In a set, an element whose first MInt32 is negative counts as an empty slot. Elements must
      // then be at least 4 bytes long.
      if (is_set) {
        MInt32 first;
        std::memcpy(&first, reader.pos, sizeof(first));
        if (first < 0) node.element = nullptr;
      }
      if (!writer.pos || writer.pos >= writer.blockEnd) {
        ryCreateSeqBlock(&writer, memContext);
        if (!writer.pos || writer.pos >= writer.blockEnd) ok = false;
      }
      if (ok) {
        std::memcpy(writer.pos, &node, sizeof(node));
        writer.pos += sizeof(node);
        if (i + 1 < seq->total) readerNext(&reader);
      }
    }
    ryEndWriteSeq(&writer);
  }
  if (ok) {
    const MInt32 n = nodes->total;
    SeqReader r1;
    ryStartReadSeq(nodes, &r1);
    for (MInt32 i = 0; i < n; i++) {
      auto* node1 = reinterpret_cast<PartitionNode*>(r1.pos);
      if (node1->element) {
        PartitionNode* root = findRoot(node1);
        SeqReader r2;
        ryStartReadSeq(nodes, &r2);
        // Each ordered pair is tested, so two elements are joined if is_equal holds in either
        // direction. The number of calls grows with the square of n.
        for (MInt32 j = 0; j < n; j++) {
          auto* node2 = reinterpret_cast<PartitionNode*>(r2.pos);
          if (node2->element && node2 != node1 &&
              is_equal(node1->element, node2->element, userdata)) {
            PartitionNode* root2 = findRoot(node2);
            if (root2 != root) {
              // The tree of lower rank goes under the other, which keeps trees shallow; the rank
              // rises only when two equal ones meet. root follows the merge so that it stays the
              // root of node1.
              if (root->rank > root2->rank) {
                root2->parent = root;
              } else {
                root->parent = root2;
                if (root->rank == root2->rank) root2->rank++;
                root = root2;
              }
              compress(node2, root);
              compress(node1, root);
            }
          }
          if (j + 1 < n) readerNext(&r2);
        }
      }
      if (i + 1 < n) readerNext(&r1);
    }
    result = fpry_ryCreateSeq(0, MInt32(sizeof(Seq)), MInt32(sizeof(MInt32)), storage, memContext);
    ok = result != nullptr;
    if (ok) {
      ryStartReadSeq(nodes, &r1);
      for (MInt32 i = 0; i < n && ok; i++) {
        auto* node = reinterpret_cast<PartitionNode*>(r1.pos);
        MInt32 idx = -1;
        if (node->element) {
          PartitionNode* root = findRoot(node);
          // Ranks are no longer needed, so a negative value marks a numbered root. The first class
          // stores ~0 = -1, the second -2, and ~ turns them back into 0 and 1. Classes are thus
          // numbered by first appearance.
          if (root->rank >= 0) root->rank = ~classes++;
          idx = ~root->rank;
        }
        if (!fpry_rySeqPush(result, &idx, memContext)) ok = false;
        if (i + 1 < n) readerNext(&r1);
      }
    }
  }
  fpry_ryReleaseMemStorage(&temp, memContext);
  if (!ok) return 0;
  *labels = result;
  return classes;
}
