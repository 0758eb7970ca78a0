// Containers of the detectors: aligned blocks, image/matrix headers, memory
// storages, sequences and the union-find partition.
//
// A storage hands out space front to back from chained blocks; a sequence
// keeps its elements in a circular list of blocks cut from its storage and
// grows its last block in place while nothing else was taken after it.
// Failures never report a code: they give null or leave the record unchanged.
#include "smileblink/basedatastructs.h"

#include <cstring>

namespace {

// At this limit the size plus the padding added by DUSKA_qryAlloc still fits the 32-bit byte count
// passed to MMemAlloc.
constexpr size_t kAlignedLimit = 0x40000000u;

// Clearing the low three bits rounds towards minus infinity: 13 becomes 8 and -3 becomes -8, so a
// negative remainder stays negative.
inline MInt32 alignDown8(MInt64 v) { return MInt32(v & ~MInt64(7)); }

// free_space counts back from the end of the top block, so the first free byte lies block_size -
// free_space after its start. The storage must have a top block.
inline MInt8* freePtr(const DUSKA_qryMemStorage* s) {
  return reinterpret_cast<MInt8*>(s->top) + s->block_size - s->free_space;
}

inline MInt8* topEnd(const DUSKA_qryMemStorage* s) {
  return reinterpret_cast<MInt8*>(s->top) + s->block_size;
}

// Room a storage block offers to sequence data.
inline MInt32 seqRoom(const DUSKA_qryMemStorage* s) {
  // With 8-byte pointers the default block of 8064 bytes loses 16 for its links and 32 for one
  // sequence block header, which leaves 8016.
  return alignDown8(MInt64(s->block_size) - DUSKA_MEMBLOCK_HEADER - MInt64(sizeof(DUSKA_qrySeqBlock)));
}

// Depth code of the matrix type (-1 for a depth matrices cannot hold).
MInt32 depthCode(MUInt32 depth) {
  // The sign bit takes part in the match: 0x80000020 gives code 3, plain 32 gives code 4, and
  // unsigned 16 has no code. The result indexes kDepthBytes, so -1 must be sorted out first.
  switch (depth) {
    case 8: return 0;
    case 0x80000008u: return 1;
    case DUSKA_DEPTH_16S: return 2;
    case DUSKA_DEPTH_32S: return 3;
    case 32: return 4;
    case 64: return 5;
    case 0x80000040u: return 6;
    default: return -1;
  }
}

constexpr MInt32 kDepthBytes[7] = {1, 1, 2, 4, 4, 8, 8};

}  // namespace

// ---- aligned blocks ---------------------------------------------------------

void* DUSKA_qryAlloc(size_t size, MMemContext ctx) {
  if (size > kAlignedLimit) return nullptr;
  // Rounding moves the result at most 40 bytes past raw, so 40 extra bytes are enough to keep size
  // bytes behind it.
  const size_t extra = size < 4096 ? 8 + 32 : 8 + 64;
  MUInt8* raw = static_cast<MUInt8*>(MMemAlloc(ctx, MUInt32(size + extra)));
  if (!raw) return nullptr;
  // The result lands 9 to 40 bytes after raw, which leaves room in front of it for the saved raw
  // pointer. For raw = 0x1008 the sum is 0x1030, the result 0x1020, and with 8-byte pointers raw
  // is stored at 0x1018.
  MUInt8* p = reinterpret_cast<MUInt8*>((reinterpret_cast<uintptr_t>(raw) + 40) & ~uintptr_t(31));
  std::memcpy(p - sizeof(void*), &raw, sizeof(void*));
  return p;
}

// Takes the address of the caller's pointer, so that it can be nulled once the block is accepted
// for freeing. A null address or a null pointer is a no-op.
void DUSKA_qryFree(void* pptr, MMemContext ctx) {
  void** pp = static_cast<void**>(pptr);
  if (!pp || !*pp) return;
  MUInt8* p = static_cast<MUInt8*>(*pp);
  // DUSKA_qryAlloc hands out multiples of 32 only. For any other address the word in front is no
  // saved pointer, so the call leaves both the block and the caller's pointer alone.
  if (reinterpret_cast<uintptr_t>(p) & 31) return;
  void* raw;
  std::memcpy(&raw, p - sizeof(void*), sizeof(void*));
  *pp = nullptr;
  MMemFree(ctx, raw);
}

// Tries the second context before the first and records the choice in byte 0: 1 for second, 0 for
// first. The returned address is that of the tag, so the size usable bytes start one byte later,
// and the tag tells which context to free with.
void* DUSKA_SramAlloc(size_t size, MMemContext first, MMemContext second) {
  // The limit itself is refused here, unlike in DUSKA_qryAlloc, because the tag makes the request
  // one byte longer.
  if (size >= kAlignedLimit) return nullptr;
  MUInt8* p = static_cast<MUInt8*>(DUSKA_qryAlloc(size + 1, second));
  if (p) {
    p[0] = 1;
    return p;
  }
  p = static_cast<MUInt8*>(DUSKA_qryAlloc(size + 1, first));
  if (p) p[0] = 0;
  return p;
}

// ---- images -----------------------------------------------------------------

MInt32 DUSKA_qryImageStep(MInt32 width, MUInt32 depth, MInt32 channels) {
  if (width < 0 || channels < 0) return 0;
  // The sign bit is masked off to get the bits per sample. A width of 5 with 3 channels of 8 bits
  // makes 120 bits, which round up to four 32-bit words, a step of 16.
  const MInt64 bits = MInt64(width) * channels * MInt64(depth & ~DUSKA_DEPTH_SIGN);
  const MInt64 step = (bits + 31) / 32 * 4;
  return step > 0x7FFFFFFF ? 0 : MInt32(step);
}

namespace {

void fillHeader(DUSKA_qryImage* img, MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                MInt32 step, MUInt8* data) {
  // A fixed marker, not sizeof the record: DUSKA_qryGetSize and DUSKA_qryGetMat recognise an image
  // by this first word.
  img->nSize = DUSKA_IMAGE_HEADER_SIZE;
  img->width = width;
  img->height = height;
  img->depth = depth;
  img->nChannels = channels;
  img->widthStep = step;
  img->imageData = data;
}

}  // namespace

// Allocates the header alone and stores data as given, null included. The pixels remain the
// caller's and are not freed with the header.
DUSKA_qryImage* DUSKA_qryCreateImageHeader(MInt32 width, MInt32 height, MUInt32 depth,
                                           MInt32 channels, void* data, MMemContext ctx) {
  if (width < 0 || height < 0 || channels < 0) return nullptr;
  auto* img = static_cast<DUSKA_qryImage*>(DUSKA_qryAlloc(sizeof(DUSKA_qryImage), ctx));
  if (!img) return nullptr;
  fillHeader(img, width, height, depth, channels, DUSKA_qryImageStep(width, depth, channels),
             static_cast<MUInt8*>(data));
  return img;
}

// Header and pixels share one block, so a single free releases both. The pixels are left
// uninitialised.
DUSKA_qryImage* DUSKA_qryCreateImage(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                                     MMemContext ctx) {
  if (width < 0 || height < 0 || channels < 0) return nullptr;
  const MInt32 step = DUSKA_qryImageStep(width, depth, channels);
  // A step of 0 is legitimate when width, channels or depth is zero. With all three nonzero it
  // means that the row did not fit 32 bits.
  if (step == 0 && width > 0 && channels > 0 && (depth & ~DUSKA_DEPTH_SIGN) != 0) return nullptr;
  // Computed in 64 bits so that a large step times height cannot wrap before the comparison with
  // the limit.
  const MUInt64 bytes = MUInt64(step) * MUInt64(height) + sizeof(DUSKA_qryImage);
  if (bytes > kAlignedLimit) return nullptr;
  auto* block = static_cast<MUInt8*>(DUSKA_qryAlloc(size_t(bytes), ctx));
  if (!block) return nullptr;
  auto* img = reinterpret_cast<DUSKA_qryImage*>(block);
  // With 8-byte pointers the header takes 32 bytes, so the pixels start on a 32-byte boundary too.
  fillHeader(img, width, height, depth, channels, step, block + sizeof(DUSKA_qryImage));
  return img;
}

void DUSKA_qryReleaseImage(DUSKA_qryImage** image, MMemContext ctx) {
  if (!image) return;
  // Pixels made by DUSKA_qryCreateImage go with the header, as they lie in the same block.
  DUSKA_qryFree(image, ctx);
}

void DUSKA_qryReleaseImageHeader(DUSKA_qryImage** image, MMemContext ctx) {
  if (!image) return;
  DUSKA_qryFree(image, ctx);
}

void DUSKA_qryGetSize(DUSKA_qrySize* size, const void* arr) {
  if (!size) return;
  // Zeroed first, so a null or unrecognised array reports 0 x 0.
  size->width = size->height = 0;
  if (!arr) return;
  MInt32 first;
  std::memcpy(&first, arr, sizeof(first));
  // The first word tells the two headers apart: an image holds 28 there, a matrix holds the magic
  // in its upper 16 bits, and no value satisfies both tests.
  if (first == DUSKA_IMAGE_HEADER_SIZE) {
    const auto* img = static_cast<const DUSKA_qryImage*>(arr);
    size->width = img->width;
    size->height = img->height;
  } else if ((first & MInt32(0xFFFF0000)) == DUSKA_MAT_MAGIC) {
    const auto* m = static_cast<const DUSKA_qryMat*>(arr);
    size->width = m->cols;
    size->height = m->rows;
  }
}

// A matrix is returned as it is, without touching header. An image is described in the caller's
// header, which shares the image's pixels and owns nothing.
DUSKA_qryMat* DUSKA_qryGetMat(const void* arr, DUSKA_qryMat* header, MInt32* coi) {
  if (coi) *coi = 0;
  if (!arr) return nullptr;
  MInt32 first;
  std::memcpy(&first, arr, sizeof(first));
  if ((first & MInt32(0xFFFF0000)) == DUSKA_MAT_MAGIC) {
    auto* m = const_cast<DUSKA_qryMat*>(static_cast<const DUSKA_qryMat*>(arr));
    return m->data ? m : nullptr;
  }
  if (first != DUSKA_IMAGE_HEADER_SIZE || !header) return nullptr;
  const auto* img = static_cast<const DUSKA_qryImage*>(arr);
  if (!img->imageData) return nullptr;
  const MInt32 code = depthCode(img->depth);
  // The header comes back unfilled for an image that no matrix can describe. DUSKA_qryIntegral
  // passes zeroed headers, so it notices this case by the null data.
  if (code < 0 || img->nChannels < 1 || img->nChannels > 4 || img->width < 1 || img->height < 1)
    return header;
  // The depth code fills the low three bits and channels - 1 the bits above: three channels of 8
  // bits give 0 + 2 * 8 = 16.
  const MInt32 elemType = code + (img->nChannels - 1) * 8;
  header->type = DUSKA_MAT_MAGIC | elemType;
  header->refcount = 0;
  header->data = img->imageData;
  header->rows = img->height;
  header->cols = img->width;
  const MInt64 minStep = MInt64(kDepthBytes[code]) * img->nChannels * img->width;
  // A single row needs no step to reach another one; it is stored as 0 and the data counts as
  // continuous.
  if (img->height == 1) {
    header->step = 0;
    header->type |= DUSKA_MAT_CONT_FLAG;
    return header;
  }
  if (minStep > 0x7FFFFFFF) return header;
  MInt64 step = img->widthStep;
  // Both values stand for rows without padding, so the smallest possible step is used.
  if (step == 0 || step == 0x7FFFFFFF) step = minStep;
  if (step < minStep) return header;
  header->step = MInt32(step);
  // Continuous means no padding between rows. An image 5 wide with 3 channels of 8 bits needs 15
  // bytes but has a step of 16, so it does not get the flag.
  if (step == minStep) header->type |= DUSKA_MAT_CONT_FLAG;
  return header;
}

// ---- storages ---------------------------------------------------------------

DUSKA_qryMemStorage* DUSKA_qryCreateMemStorage(MInt32 block_size, MMemContext ctx) {
  // Only the record is allocated here. The first block is fetched by the first request that needs
  // space.
  auto* s = static_cast<DUSKA_qryMemStorage*>(DUSKA_qryAlloc(sizeof(DUSKA_qryMemStorage), ctx));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(*s));
  s->signature = DUSKA_STORAGE_MAGIC;
  if (block_size < 1) {
    s->block_size = DUSKA_STORAGE_BLOCK_SIZE;
  } else {
    // Rounds up to a multiple of 8, such as 100 to 104, in 64 bits so that sizes near the 32-bit
    // maximum do not overflow. The cap is the largest multiple of 8 that fits.
    const MInt64 rounded = (MInt64(block_size) + 7) & ~MInt64(7);
    s->block_size = rounded > 0x7FFFFFF8 ? 0x7FFFFFF8 : MInt32(rounded);
  }
  return s;
}

DUSKA_qryMemStorage* DUSKA_qryCreateChildMemStorage(DUSKA_qryMemStorage* parent, MMemContext ctx) {
  if (!parent) return nullptr;
  // The child must use the parent's block size, because whole blocks move between the two and
  // their size is recorded only in the storage.
  DUSKA_qryMemStorage* s = DUSKA_qryCreateMemStorage(parent->block_size, ctx);
  if (s) s->parent = parent;
  return s;
}

void qicvGoNextMemBlock(DUSKA_qryMemStorage* s, MMemContext ctx) {
  if (!s) return;
  // Blocks after the top are left over from a clear, a restore or a destroyed child. They are
  // reused before anything is allocated, and their old contents are abandoned.
  if (s->top && s->top->next) {
    s->top = s->top->next;
    s->free_space = s->block_size - DUSKA_MEMBLOCK_HEADER;
    return;
  }
  DUSKA_qryMemBlock* block = nullptr;
  if (s->parent) {
    DUSKA_qryMemStorage* parent = s->parent;
    DUSKA_qryMemStoragePos pos;
    // The parent is advanced only to obtain a block, which may recurse through its own parent. Its
    // position is then put back, so its own allocations continue where they were.
    DUSKA_qrySaveMemStoragePos(parent, &pos);
    DUSKA_qryMemBlock* before = parent->top;
    qicvGoNextMemBlock(parent, ctx);
    block = parent->top;
    DUSKA_qryRestoreMemStoragePos(parent, &pos);
    // The parent's move failed when its top did not change: then nothing
    // was obtained (the current top is still in use by the parent).
    if (!block || block == before) return;
    // Happens when the parent had no block: restoring an empty position makes the new block its
    // top. The block is about to leave, so the top must step back.
    if (block == parent->top) {
      parent->top = block->prev;
      if (!parent->top) parent->free_space = 0;
    }
    if (block == parent->bottom) parent->bottom = block->next;
    if (block->prev) block->prev->next = block->next;
    if (block->next) block->next->prev = block->prev;
    if (!parent->bottom) {
      parent->top = nullptr;
      parent->free_space = 0;
    }
  } else {
    // A block must hold more than its own links, or it would offer no space.
    if (s->block_size <= DUSKA_MEMBLOCK_HEADER) return;
    block = static_cast<DUSKA_qryMemBlock*>(DUSKA_qryAlloc(size_t(s->block_size), ctx));
    if (!block) return;
  }
  // The old top has no successor at this point, or the reuse branch would have returned, so the
  // block can be appended without losing a chain.
  block->next = nullptr;
  block->prev = s->top;
  if (s->top)
    s->top->next = block;
  else
    s->bottom = block;
  s->top = block;
  s->free_space = s->block_size - DUSKA_MEMBLOCK_HEADER;
}

void* qryMemStorageAlloc(DUSKA_qryMemStorage* s, size_t size, MMemContext ctx) {
  if (!s) return nullptr;
  if (!s->top || MInt64(s->free_space) < MInt64(size)) {
    // A piece larger than a whole block is refused before moving on, since the move would give up
    // the rest of the current block for nothing.
    if (MInt64(size) > alignDown8(MInt64(s->block_size) - DUSKA_MEMBLOCK_HEADER)) return nullptr;
    qicvGoNextMemBlock(s, ctx);
    // A failed move leaves the old top in place: it cannot hold the piece.
    if (!s->top || MInt64(s->free_space) < MInt64(size)) return nullptr;
  }
  MInt8* p = freePtr(s);
  // Rounding the remainder down keeps the next piece on an 8-byte boundary. With 8048 bytes free,
  // a request for 20 leaves 8028, stored as 8024, so the piece takes up 24 bytes.
  s->free_space = alignDown8(MInt64(s->free_space) - MInt64(size));
  return p;
}

void DUSKA_qrySaveMemStoragePos(const DUSKA_qryMemStorage* s, DUSKA_qryMemStoragePos* pos) {
  if (!s || !pos) return;
  pos->top = s->top;
  pos->free_space = s->free_space;
}

// Gives up everything allocated since the position was saved. Later blocks stay linked behind the
// top, where qicvGoNextMemBlock finds them again.
void DUSKA_qryRestoreMemStoragePos(DUSKA_qryMemStorage* s, const DUSKA_qryMemStoragePos* pos) {
  if (!s || !pos) return;
  if (pos->free_space > s->block_size || pos->free_space < 0) return;
  s->top = pos->top;
  s->free_space = pos->free_space;
  // The position was saved before the storage had a block, so rewinding means the start of the
  // first block it has now.
  if (!s->top) {
    s->top = s->bottom;
    s->free_space = s->top ? s->block_size - DUSKA_MEMBLOCK_HEADER : 0;
  }
}

// Empties the storage but keeps its record. A child hands its blocks to the parent for reuse; a
// storage without parent frees them. A child must therefore be released while its parent still
// exists.
void qicvDestroyMemStorage(DUSKA_qryMemStorage* s, MMemContext ctx) {
  if (!s) return;
  DUSKA_qryMemStorage* parent = s->parent;
  DUSKA_qryMemBlock* anchor = parent ? parent->top : nullptr;
  DUSKA_qryMemBlock* block = s->bottom;
  while (block) {
    // Read in advance, because the block is relinked or freed below.
    DUSKA_qryMemBlock* next = block->next;
    if (parent) {
      if (anchor) {
        // Directly after the parent's top, keeping the blocks' order.
        block->prev = anchor;
        // With parent blocks A (top), D and child blocks B, C the chain becomes A, B, C, D. The
        // parent's top stays at A, so its live data is not disturbed.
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
      DUSKA_qryFree(&p, ctx);
    }
    block = next;
  }
  s->bottom = s->top = nullptr;
  s->free_space = 0;
}

void DUSKA_qryClearMemStorage(DUSKA_qryMemStorage* s, MMemContext ctx) {
  if (!s) return;
  if (s->parent) {
    qicvDestroyMemStorage(s, ctx);
  } else {
    // A storage without parent keeps its blocks and starts again at the first. Everything cut from
    // it, sequence headers included, may be overwritten from now on.
    s->top = s->bottom;
    s->free_space = s->bottom ? s->block_size - DUSKA_MEMBLOCK_HEADER : 0;
  }
}

void DUSKA_qryReleaseMemStorage(DUSKA_qryMemStorage** storage, MMemContext ctx) {
  if (!storage || !*storage) return;
  DUSKA_qryMemStorage* s = *storage;
  *storage = nullptr;
  // The blocks go first, since the chain is reached through the record that is freed next.
  qicvDestroyMemStorage(s, ctx);
  DUSKA_qryFree(&s, ctx);
}

// ---- sequences --------------------------------------------------------------

void DUSKA_qrySetSeqBlockSize(DUSKA_qrySeq* seq, MInt32 elems) {
  if (!seq || !seq->storage || elems < 0) return;
  // Zero asks for the default, about 1024 bytes of elements and at least one element.
  if (elems == 0) {
    elems = 1024 / seq->elem_size;
    if (elems < 1) elems = 1;
  }
  const MInt32 room = seqRoom(seq->storage);
  // A sequence block must fit in one storage block. With 8016 bytes of room, 1000 elements of 16
  // bytes are cut down to 501.
  if (MInt64(elems) * seq->elem_size > room) {
    elems = room > 0 ? room / seq->elem_size : 0;
    if (elems == 0) return;
  }
  seq->delta_elems = elems;
}

DUSKA_qrySeq* DUSKA_qryCreateSeq(MInt32 flags, MInt32 header_size, MInt32 elem_size,
                                 DUSKA_qryMemStorage* storage, MMemContext ctx) {
  // header_size may exceed the sequence record to make room for a caller's own fields, which are
  // zeroed along with the rest.
  if (!storage || header_size < MInt32(sizeof(DUSKA_qrySeq)) || elem_size < 1) return nullptr;
  // An element larger than a block's room could never be stored.
  if (elem_size > seqRoom(storage)) return nullptr;
  // The header lives in the storage like the elements, so a sequence is never freed alone; it ends
  // when its storage is cleared or released.
  auto* seq = static_cast<DUSKA_qrySeq*>(qryMemStorageAlloc(storage, size_t(header_size), ctx));
  if (!seq) return nullptr;
  std::memset(seq, 0, size_t(header_size));
  seq->flags = (flags & 0xFFFF) | DUSKA_SEQ_MAGIC;
  seq->header_size = header_size;
  seq->elem_size = elem_size;
  seq->storage = storage;
  DUSKA_qrySetSeqBlockSize(seq, 1024 / elem_size);
  if (seq->delta_elems < 1) seq->delta_elems = 1;
  return seq;
}

// Makes room for at least one more element: from the sequence's free list, else by stretching the
// last block, else with a new block from the storage. On failure the elements already stored stay
// as they are.
MBool icvGrowSeq(DUSKA_qrySeq* seq, MMemContext ctx) {
  if (!seq) return 0;
  DUSKA_qrySeqBlock* block = seq->free_blocks;
  if (block) {
    seq->free_blocks = block->next;
  } else {
    DUSKA_qryMemStorage* storage = seq->storage;
    if (!storage || !storage->top) return 0;
    const MInt32 elem_size = seq->elem_size;
    const MInt32 delta_elems = seq->delta_elems;
    // The last block ends where the storage's free space begins: extend it.
    if (seq->block_max &&
        uintptr_t(freePtr(storage)) - uintptr_t(seq->block_max) < 8 &&
        storage->free_space >= elem_size) {
      // Stretching leaves block, ptr and counts alone and only moves block_max. With 12-byte
      // elements, delta 85 and 8000 bytes free it adds 1020 bytes; 6980 remain and are stored as
      // 6976. That 4-byte gap is why the adjacency test accepts anything below 8.
      MInt32 n = storage->free_space / elem_size;
      if (n > delta_elems) n = delta_elems;
      seq->block_max += MInt64(n) * elem_size;
      storage->free_space = alignDown8(topEnd(storage) - seq->block_max);
      return 1;
    }
    MInt64 d = MInt64(elem_size) * delta_elems + DUSKA_SEQBLOCK_HEADER;
    if (storage->free_space < d) {
      // Rather than abandon the rest of a storage block, a shorter sequence block is accepted if
      // about a third of the usual elements fit. With 4-byte elements, delta 256, a 32-byte header
      // and 504 bytes free, 380 are required, so all 504 are used for 118 elements.
      const MInt32 third = delta_elems / 3 > 1 ? delta_elems / 3 : 1;
      const MInt64 small = MInt64(third) * elem_size + DUSKA_SEQBLOCK_HEADER + 8;
      if (storage->free_space >= small) {
        d = (MInt64(storage->free_space) - DUSKA_SEQBLOCK_HEADER) / elem_size * elem_size +
            DUSKA_SEQBLOCK_HEADER;
      } else {
        qicvGoNextMemBlock(storage, ctx);
        // Also catches a failed move, which leaves free_space at its old, too small value.
        if (storage->free_space < d) return 0;
      }
    }
    block = static_cast<DUSKA_qrySeqBlock*>(qryMemStorageAlloc(storage, size_t(d), ctx));
    if (!block) return 0;
    block->data = reinterpret_cast<MInt8*>(block) + DUSKA_SEQBLOCK_HEADER;
    // Until the block is linked, count holds its room in bytes, the same convention as on the free
    // list. block_max is derived from it below, before count is reset to zero elements.
    block->count = MInt32(d - DUSKA_SEQBLOCK_HEADER);
    block->prev = block->next = nullptr;
  }
  // Link as the new last block of the circular list.
  if (!seq->first) {
    seq->first = block;
    block->prev = block->next = block;
  } else {
    // The list is circular, so the predecessor of first is the last block; the new one goes
    // between them.
    block->prev = seq->first->prev;
    block->next = seq->first;
    block->prev->next = block;
    seq->first->prev = block;
  }
  seq->ptr = block->data;
  seq->block_max = block->data + block->count;
  // Relies on the previous block's count being up to date, which is why a writer flushes before it
  // grows the sequence.
  block->start_index = block == block->prev ? 0 : block->prev->start_index + block->prev->count;
  block->count = 0;
  return 1;
}

void* DUSKA_qrySeqPush(DUSKA_qrySeq* seq, const void* element, MMemContext ctx) {
  if (!seq) return nullptr;
  if (!seq->ptr || seq->ptr >= seq->block_max) {
    if (!icvGrowSeq(seq, ctx)) return nullptr;
  }
  MInt8* p = seq->ptr;
  // A null element reserves the slot without filling it. The returned address lets the caller
  // write it and stays valid as the sequence grows, since blocks do not move.
  if (element) std::memcpy(p, element, size_t(seq->elem_size));
  seq->ptr += seq->elem_size;
  seq->first->prev->count++;
  seq->total++;
  return p;
}

void* DUSKA_qryGetSeqElem(const DUSKA_qrySeq* seq, MInt32 index, DUSKA_qrySeqBlock** pblock) {
  if (!seq) return nullptr;
  const MInt32 total = seq->total;
  MInt64 i = index;
  // Negative indices count from the end, and one total is taken off an index past it: with 10
  // elements, -1 gives 9 and 12 gives 2, while 25 is still out of range and gives null.
  if (i < 0) i += total;
  if (i >= total) i -= total;
  if (i < 0 || i >= total || !seq->first) return nullptr;
  DUSKA_qrySeqBlock* block = seq->first;
  // Skips whole blocks, so the cost grows with the number of blocks. The range check above
  // guarantees that the walk ends.
  while (i >= block->count) {
    i -= block->count;
    block = block->next;
  }
  if (pblock) *pblock = block;
  return block->data + i * seq->elem_size;
}

void DUSKA_qryClearSeq(DUSKA_qrySeq* seq) {
  if (!seq || !seq->first) return;
  // From the last block back to the first; each emptied block keeps its room
  // in bytes as its count while it waits on the free list.
  DUSKA_qrySeqBlock* block = seq->first->prev;
  for (;;) {
    DUSKA_qrySeqBlock* prev = block->prev;
    const bool last = block == seq->first->prev;
    block->count = last ? MInt32(seq->block_max - block->data) : block->count * seq->elem_size;
    const bool isFirst = block == seq->first;
    // Pushing from last to first leaves the first block at the head of the free list, so later
    // growth reuses the blocks in their old order.
    block->next = seq->free_blocks;
    seq->free_blocks = block;
    if (isFirst) break;
    seq->first->prev = prev;
    prev->next = seq->first;
    // The previous block is now the last one, so block_max must describe it before the next round
    // measures its room.
    seq->block_max = prev->data + MInt64(prev->count) * seq->elem_size;
    block = prev;
  }
  // With no first block and a null ptr, the next push has to call icvGrowSeq, which takes from the
  // free list. The storage gets nothing back.
  seq->first = nullptr;
  seq->ptr = seq->block_max = nullptr;
  seq->total = 0;
}

namespace {

void recountTotal(DUSKA_qrySeq* seq) {
  MInt32 total = 0;
  if (DUSKA_qrySeqBlock* b = seq->first) {
    do {
      total += b->count;
      b = b->next;
    } while (b != seq->first);
  }
  seq->total = total;
}

// A writer moves its own ptr without counting, so the sequence's ptr, the block's count and the
// total are stale until this derives them from the distance written.
void flushWriter(DUSKA_qrySeqWriter* w) {
  DUSKA_qrySeq* seq = w->seq;
  seq->ptr = w->ptr;
  if (w->block) {
    w->block->count = MInt32((w->ptr - w->block->data) / seq->elem_size);
    recountTotal(seq);
  }
}

}  // namespace

void qryStartAppendToSeq(DUSKA_qrySeq* seq, DUSKA_qrySeqWriter* w) {
  if (!w) return;
  std::memset(w, 0, sizeof(*w));
  w->header_size = MInt32(sizeof(*w));
  if (!seq) return;
  w->seq = seq;
  // On an empty sequence block and ptr are null, so the writer must call qryCreateSeqBlock before
  // its first element.
  w->block = seq->first ? seq->first->prev : nullptr;
  w->ptr = seq->ptr;
  w->block_max = seq->block_max;
}

void qryCreateSeqBlock(DUSKA_qrySeqWriter* w, MMemContext ctx) {
  if (!w || !w->seq) return;
  DUSKA_qrySeq* seq = w->seq;
  // Growth reads the last block's count to number the next block, so the count has to be settled
  // first.
  flushWriter(w);
  if (!icvGrowSeq(seq, ctx)) return;  // the writer stays full: callers check
  // Growth may have stretched the same block instead of adding one; reloading all three fields
  // covers both cases.
  w->block = seq->first->prev;
  w->ptr = seq->ptr;
  w->block_max = seq->block_max;
}

DUSKA_qrySeq* qryEndWriteSeq(DUSKA_qrySeqWriter* w) {
  if (!w || !w->seq) return nullptr;
  DUSKA_qrySeq* seq = w->seq;
  flushWriter(w);
  if (w->block) {
    DUSKA_qryMemStorage* storage = seq->storage;
    if (storage && storage->top &&
        uintptr_t(freePtr(storage)) - uintptr_t(seq->block_max) < 8) {
      // Nothing was taken from the storage after this block, so its unused tail is handed back.
      // The next push finds the sequence full and can stretch the block again.
      seq->block_max = seq->ptr;
      storage->free_space = alignDown8(topEnd(storage) - seq->ptr);
    }
  }
  w->ptr = nullptr;
  return seq;
}

void qryStartReadSeq(const DUSKA_qrySeq* seq, DUSKA_qrySeqReader* r) {
  if (!r) return;
  std::memset(r, 0, sizeof(*r));
  r->header_size = MInt32(sizeof(*r));
  if (!seq) return;
  r->seq = const_cast<DUSKA_qrySeq*>(seq);
  DUSKA_qrySeqBlock* first = seq->first;
  // For an empty sequence the reader keeps a null ptr, so callers must check the total before
  // reading.
  if (first && seq->total > 0) {
    DUSKA_qrySeqBlock* last = first->prev;
    r->block = first;
    r->ptr = r->block_min = first->data;
    r->block_max = first->data + MInt64(first->count) * seq->elem_size;
    r->delta_index = first->start_index;
    r->prev_elem = last->data + MInt64(last->count - 1) * seq->elem_size;
  }
}

namespace {

// Wraps from the last element to the first, because the blocks form a ring. Loops must therefore
// stop by count, not by looking for an end.
void readerNext(DUSKA_qrySeqReader* r) {
  r->ptr += r->seq->elem_size;
  if (r->ptr >= r->block_max) {
    r->block = r->block->next;
    r->ptr = r->block_min = r->block->data;
    r->block_max = r->block->data + MInt64(r->block->count) * r->seq->elem_size;
    r->delta_index = r->block->start_index;
  }
}

DUSKA_qryPTreeNode* findRoot(DUSKA_qryPTreeNode* n) {
  while (n->parent) n = n->parent;
  return n;
}

void compress(DUSKA_qryPTreeNode* n, DUSKA_qryPTreeNode* root) {
  // Hangs each node on the path directly below root, which shortens later searches. The parent is
  // read before it is overwritten, and root itself, having no parent, ends the loop.
  while (n->parent) {
    DUSKA_qryPTreeNode* t = n;
    n = n->parent;
    t->parent = root;
  }
}

}  // namespace

// Groups elements linked directly or through others: if a matches b and b matches c, all three
// share a class. labels receives one index per element in order, and the return value is the
// number of classes.
MInt32 DUSKA_qryPartitionSeq(DUSKA_qrySeq* seq, DUSKA_qryMemStorage* storage,
                             DUSKA_qrySeq** labels, DUSKA_qryCmpFunc is_equal, void* userdata,
                             MInt32 is_set, MMemContext ctx) {
  if (!labels || !seq || !is_equal) return 0;
  if (!storage) storage = seq->storage;
  if (!storage) return 0;
  // The nodes are scratch data. In a child storage they can be dropped in one step while the
  // result remains in storage.
  DUSKA_qryMemStorage* temp = DUSKA_qryCreateChildMemStorage(storage, ctx);
  if (!temp) return 0;
  MInt32 classes = 0;
  DUSKA_qrySeq* result = nullptr;
  DUSKA_qrySeq* nodes =
      DUSKA_qryCreateSeq(0, MInt32(sizeof(DUSKA_qrySeq)), MInt32(sizeof(DUSKA_qryPTreeNode)), temp, ctx);
  bool ok = nodes != nullptr;
  if (ok) {
    DUSKA_qrySeqReader reader;
    DUSKA_qrySeqWriter writer;
    qryStartReadSeq(seq, &reader);
    qryStartAppendToSeq(nodes, &writer);
    for (MInt32 i = 0; i < seq->total && ok; i++) {
      // Every element starts as the root of its own class. The node points into seq rather than
      // copying, so seq must not change during the call.
      DUSKA_qryPTreeNode node{nullptr, reader.ptr, 0};
      if (is_set) {
        MInt32 first;
        std::memcpy(&first, reader.ptr, sizeof(first));
        // In a set, a negative first word marks a vacant slot; it is never compared and gets the
        // label -1.
        if (first < 0) node.element = nullptr;
      }
      if (!writer.ptr || writer.ptr >= writer.block_max) {
        qryCreateSeqBlock(&writer, ctx);
        if (!writer.ptr || writer.ptr >= writer.block_max) ok = false;
      }
      if (ok) {
        std::memcpy(writer.ptr, &node, sizeof(node));
        writer.ptr += sizeof(node);
        if (i + 1 < seq->total) readerNext(&reader);
      }
    }
    qryEndWriteSeq(&writer);
  }
  if (ok) {
    const MInt32 n = nodes->total;
    DUSKA_qrySeqReader r1;
    qryStartReadSeq(nodes, &r1);
    for (MInt32 i = 0; i < n; i++) {
      auto* node1 = reinterpret_cast<DUSKA_qryPTreeNode*>(r1.ptr);
      if (node1->element) {
        DUSKA_qryPTreeNode* root = findRoot(node1);
        DUSKA_qrySeqReader r2;
        qryStartReadSeq(nodes, &r2);
        // Runs over all nodes, not just the later ones, so each pair is tested in both orders and
        // is_equal need not be symmetric. The cost is quadratic in the number of elements.
        for (MInt32 j = 0; j < n; j++) {
          auto* node2 = reinterpret_cast<DUSKA_qryPTreeNode*>(r2.ptr);
          if (node2->element && node2 != node1 &&
              is_equal(node1->element, node2->element, userdata)) {
            DUSKA_qryPTreeNode* root2 = findRoot(node2);
            if (root2 != root) {
              // The root of lower rank goes below the other, which keeps the trees shallow. Only a
              // tie raises the surviving root's rank.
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
    result = DUSKA_qryCreateSeq(0, MInt32(sizeof(DUSKA_qrySeq)), MInt32(sizeof(MInt32)), storage, ctx);
    ok = result != nullptr;
    if (ok) {
      qryStartReadSeq(nodes, &r1);
      for (MInt32 i = 0; i < n && ok; i++) {
        auto* node = reinterpret_cast<DUSKA_qryPTreeNode*>(r1.ptr);
        MInt32 idx = -1;
        if (node->element) {
          DUSKA_qryPTreeNode* root = findRoot(node);
          // Ranks are no longer needed, so a root's rank now stores its class as a negative
          // complement: class 0 becomes -1, class 1 becomes -2. A rank of 0 or more means not
          // numbered yet. If only the first and third of three elements match, the labels are 0,
          // 1, 0 and the result is 2.
          if (root->rank >= 0) root->rank = ~classes++;
          idx = ~root->rank;
        }
        if (!DUSKA_qrySeqPush(result, &idx, ctx)) ok = false;
        if (i + 1 < n) readerNext(&r1);
      }
    }
  }
  // Hands the scratch blocks back to storage for reuse, on success and failure alike.
  DUSKA_qryReleaseMemStorage(&temp, ctx);
  if (!ok) return 0;
  *labels = result;
  // Zero is also a success for an empty sequence or one with vacant slots only; labels is then
  // set, whereas a failure leaves it untouched.
  return classes;
}
