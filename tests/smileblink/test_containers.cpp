// Containers: aligned blocks, image headers, storages, sequences, partition.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "smileblink/basedatastructs.h"

namespace {

// A pool whose top region must come back whole once everything is released.
struct Pool {
  // Members are initialised in declaration order: buf must exist before ctx is built in it, and
  // initialTop is read before the first allocation can move topUnits.
  std::vector<unsigned char> buf = std::vector<unsigned char>(1 << 20);
  MMemContext ctx = MMemMgrCreate(buf.data(), MUInt32(buf.size()));
  MUInt32 initialTop = reinterpret_cast<MMemPoolHeader*>(ctx)->topUnits;
  bool whole() const { return reinterpret_cast<MMemPoolHeader*>(ctx)->topUnits == initialTop; }
};

}  // namespace

TEST(AlignedBlock, AlignmentLimitAndFree) {
  Pool pool;
  for (size_t size : {size_t(1), size_t(100), size_t(4095), size_t(4096), size_t(10000)}) {
    void* p = DUSKA_qryAlloc(size, pool.ctx);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    std::memset(p, 0xAB, size);
    DUSKA_qryFree(&p, pool.ctx);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(pool.whole());
  }
  // One byte above 2^30, asked with context 0 rather than from the 1 MiB pool, so a null here
  // cannot come from that pool being too small.
  EXPECT_EQ(DUSKA_qryAlloc(0x40000001u, 0), nullptr);
  EXPECT_EQ(DUSKA_qryAlloc(0x40000000u, pool.ctx), nullptr);  // the pool cannot hold it
  // Null and misaligned blocks are ignored.
  void* none = nullptr;
  DUSKA_qryFree(&none, pool.ctx);
  DUSKA_qryFree(nullptr, pool.ctx);
  void* p = DUSKA_qryAlloc(64, pool.ctx);
  // p is a multiple of 32, so p + 4 cannot be the start of a block. The free leaves odd as it was,
  // and the block is still there to be released through p.
  void* odd = static_cast<char*>(p) + 4;
  DUSKA_qryFree(&odd, pool.ctx);
  EXPECT_NE(odd, nullptr);
  DUSKA_qryFree(&p, pool.ctx);
  EXPECT_TRUE(pool.whole());
}

TEST(ImageHeader, RowStepsAndLayout) {
  // A row is width times bytes per sample, rounded up to a multiple of 4: 49 x 1 gives 52, 49 x 2
  // = 98 gives 100, and 49 x 4 = 196 needs no padding.
  struct Case { MUInt32 depth; MInt32 step; } cases[] = {
      {DUSKA_DEPTH_8U, 52}, {DUSKA_DEPTH_16S, 100}, {DUSKA_DEPTH_32S, 196}};
  Pool pool;
  for (const Case& c : cases) {
    DUSKA_qryImage* img = DUSKA_qryCreateImage(49, 7, c.depth, 1, pool.ctx);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->nSize, 28);
    EXPECT_EQ(img->widthStep, c.step);
    EXPECT_EQ(img->imageData, reinterpret_cast<MUInt8*>(img) + sizeof(DUSKA_qryImage));
    std::memset(img->imageData, 1, size_t(img->widthStep) * 7);
    DUSKA_qryMat m{};
    ASSERT_EQ(DUSKA_qryGetMat(img, &m, nullptr), &m);
    EXPECT_EQ(m.rows, 7);
    EXPECT_EQ(m.cols, 49);
    DUSKA_qrySize sz;
    DUSKA_qryGetSize(&sz, img);
    EXPECT_EQ(sz.width, 49);
    DUSKA_qryReleaseImage(&img, pool.ctx);
    EXPECT_EQ(img, nullptr);
  }
  EXPECT_TRUE(pool.whole());
  // A header whose rows would not fit is refused, not wrapped.
  EXPECT_EQ(DUSKA_qryCreateImage(0x7FFFFFFF, 0x7FFFFFFF, DUSKA_DEPTH_32S, 4, pool.ctx), nullptr);
}

TEST(Storage, BlockSizeAndRoom) {
  Pool pool;
  // A block size of 0 selects 8064 bytes. No block is taken until the first piece is asked for, so
  // bottom is still null.
  DUSKA_qryMemStorage* s = DUSKA_qryCreateMemStorage(0, pool.ctx);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->block_size, 8064);
  EXPECT_EQ(s->bottom, nullptr);
  // Each block spends DUSKA_MEMBLOCK_HEADER bytes on its own header. One byte more than the rest
  // would not fit even a fresh block, so that request is refused, and a request for exactly room
  // bytes must still succeed afterwards.
  const size_t room = size_t(8064 - DUSKA_MEMBLOCK_HEADER);
  EXPECT_EQ(qryMemStorageAlloc(s, room + 1, pool.ctx), nullptr);
  EXPECT_NE(qryMemStorageAlloc(s, room, pool.ctx), nullptr);
  EXPECT_EQ(s->free_space, 0);
  // The next piece opens a second block; a clear rewinds to the first.
  EXPECT_NE(qryMemStorageAlloc(s, 16, pool.ctx), nullptr);
  EXPECT_NE(s->top, s->bottom);
  DUSKA_qryClearMemStorage(s, pool.ctx);
  EXPECT_EQ(s->top, s->bottom);
  EXPECT_EQ(s->free_space, 8064 - DUSKA_MEMBLOCK_HEADER);
  DUSKA_qryMemStorage* odd = DUSKA_qryCreateMemStorage(13, pool.ctx);
  EXPECT_EQ(odd->block_size, 16);
  DUSKA_qryReleaseMemStorage(&odd, pool.ctx);
  DUSKA_qryReleaseMemStorage(&s, pool.ctx);
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(pool.whole());
}

TEST(Storage, SaveRestoreAndChildBlocksReturn) {
  Pool pool;
  DUSKA_qryMemStorage* parent = DUSKA_qryCreateMemStorage(256, pool.ctx);
  void* a = qryMemStorageAlloc(parent, 40, pool.ctx);
  DUSKA_qryMemStoragePos pos;
  DUSKA_qrySaveMemStoragePos(parent, &pos);
  // b lies behind the saved position. After the restore the next 40 bytes land on the same
  // address, so b is given up while a, taken before the save, stays reserved.
  void* b = qryMemStorageAlloc(parent, 40, pool.ctx);
  DUSKA_qryRestoreMemStoragePos(parent, &pos);
  EXPECT_EQ(qryMemStorageAlloc(parent, 40, pool.ctx), b);
  EXPECT_NE(a, b);
  DUSKA_qryMemStorage* child = DUSKA_qryCreateChildMemStorage(parent, pool.ctx);
  ASSERT_NE(child, nullptr);
  void* c1 = qryMemStorageAlloc(child, 100, pool.ctx);
  ASSERT_NE(c1, nullptr);
  DUSKA_qryMemBlock* childBlock = child->bottom;
  EXPECT_NE(childBlock, parent->top);
  DUSKA_qryReleaseMemStorage(&child, pool.ctx);
  // The block went back right after the parent's top and serves it next.
  EXPECT_EQ(parent->top->next, childBlock);
  // The parent's block of 256 bytes already holds two pieces of 40, so at most 176 bytes are left.
  // A piece of 200 makes the parent step on to the returned block.
  EXPECT_EQ(qryMemStorageAlloc(parent, 200, pool.ctx),
            reinterpret_cast<MInt8*>(childBlock) + DUSKA_MEMBLOCK_HEADER);
  DUSKA_qryReleaseMemStorage(&parent, pool.ctx);
  EXPECT_TRUE(pool.whole());
}

TEST(Sequence, GrowsInPlaceAndIndexes) {
  Pool pool;
  DUSKA_qryMemStorage* s = DUSKA_qryCreateMemStorage(0, pool.ctx);
  DUSKA_qrySeq* seq = DUSKA_qryCreateSeq(0, sizeof(DUSKA_qrySeq), 16, s, pool.ctx);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->delta_elems, 64);
  // 65 pushes are one more than delta_elems, so the sequence has to grow again. Nothing else was
  // taken from the storage in between, so the block is lengthened and no second one is linked.
  for (MInt32 i = 0; i < 65; i++) {
    MInt32 e[4] = {i, -i, 2 * i, 7};
    ASSERT_NE(DUSKA_qrySeqPush(seq, e, pool.ctx), nullptr);
  }
  EXPECT_EQ(seq->total, 65);
  EXPECT_EQ(seq->first->next, seq->first);  // one block, extended in place
  // An index outside the range is shifted by total once: -1 + 65 = 64 and 65 - 65 = 0. After one
  // shift -66 is still -1 and 130 is 65, so both give null, marked here by -99.
  struct Case { MInt32 index; MInt32 expect; } cases[] = {
      {-1, 64}, {65, 0}, {0, 0}, {64, 64}, {-65, 0}, {-66, -99}, {130, -99}};
  for (const Case& c : cases) {
    auto* e = static_cast<MInt32*>(DUSKA_qryGetSeqElem(seq, c.index, nullptr));
    if (c.expect < 0) {
      EXPECT_EQ(e, nullptr) << c.index;
    } else {
      ASSERT_NE(e, nullptr) << c.index;
      EXPECT_EQ(e[0], c.expect) << c.index;
    }
  }
  // Something else taken from the storage forces the next block elsewhere.
  ASSERT_NE(qryMemStorageAlloc(s, 8, pool.ctx), nullptr);
  for (MInt32 i = 65; i < 300; i++) {
    MInt32 e[4] = {i, 0, 0, 0};
    ASSERT_NE(DUSKA_qrySeqPush(seq, e, pool.ctx), nullptr);
  }
  EXPECT_NE(seq->first->next, seq->first);
  for (MInt32 i = 0; i < 300; i++)
    EXPECT_EQ(static_cast<MInt32*>(DUSKA_qryGetSeqElem(seq, i, nullptr))[0], i);
  // Cleared blocks are reused before the storage is asked again.
  DUSKA_qrySeqBlock* first = seq->first;
  DUSKA_qryClearSeq(seq);
  EXPECT_EQ(seq->total, 0);
  EXPECT_EQ(DUSKA_qryGetSeqElem(seq, 0, nullptr), nullptr);
  MInt32 e[4] = {5, 0, 0, 0};
  DUSKA_qrySeqPush(seq, e, pool.ctx);
  EXPECT_EQ(static_cast<MInt32*>(DUSKA_qryGetSeqElem(seq, -1, nullptr))[0], 5);
  EXPECT_TRUE(seq->first == first || seq->first->next == seq->first);
  // Refused in turn: a header smaller than DUSKA_qrySeq, elements of size 0, no storage, and an
  // element of 9000 bytes that no 8064-byte block can hold.
  EXPECT_EQ(DUSKA_qryCreateSeq(0, 8, 16, s, pool.ctx), nullptr);
  EXPECT_EQ(DUSKA_qryCreateSeq(0, sizeof(DUSKA_qrySeq), 0, s, pool.ctx), nullptr);
  EXPECT_EQ(DUSKA_qryCreateSeq(0, sizeof(DUSKA_qrySeq), 16, nullptr, pool.ctx), nullptr);
  EXPECT_EQ(DUSKA_qryCreateSeq(0, sizeof(DUSKA_qrySeq), 9000, s, pool.ctx), nullptr);
  DUSKA_qryReleaseMemStorage(&s, pool.ctx);
  EXPECT_TRUE(pool.whole());
}

namespace {

// Elements hold their index; pairs (0, 2) and (3, 4) are equal.
MInt32 pairsEqual(const void* a, const void* b, void*) {
  MInt32 i = *static_cast<const MInt32*>(a), j = *static_cast<const MInt32*>(b);
  if (i > j) std::swap(i, j);
  // Gives 0 for an element and itself, so element 1 matches nothing and must still get a class of
  // its own.
  return (i == 0 && j == 2) || (i == 3 && j == 4);
}

MInt32 sameTens(const void* a, const void* b, void*) {
  // -1 / 10 truncates to 0, so a hole would match the values 0 to 9; holes have to be left out
  // before this comparison is asked.
  return *static_cast<const MInt32*>(a) / 10 == *static_cast<const MInt32*>(b) / 10;
}

}  // namespace

TEST(Partition, ClassesInOrderOfFirstRoot) {
  Pool pool;
  DUSKA_qryMemStorage* s = DUSKA_qryCreateMemStorage(0, pool.ctx);
  DUSKA_qrySeq* seq = DUSKA_qryCreateSeq(0, sizeof(DUSKA_qrySeq), 16, s, pool.ctx);
  DUSKA_qrySeq* labels = nullptr;
  EXPECT_EQ(DUSKA_qryPartitionSeq(seq, nullptr, &labels, pairsEqual, nullptr, 0, pool.ctx), 0);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->total, 0);
  for (MInt32 i = 0; i < 5; i++) {
    MInt32 e[4] = {i, 0, 0, 0};
    DUSKA_qrySeqPush(seq, e, pool.ctx);
  }
  EXPECT_EQ(DUSKA_qryPartitionSeq(seq, nullptr, &labels, pairsEqual, nullptr, 0, pool.ctx), 3);
  // 0 and 2 share the first class, 1 stands alone, 3 and 4 form the third; the numbers follow the
  // first member met.
  const MInt32 expect[5] = {0, 1, 0, 2, 2};
  for (MInt32 i = 0; i < 5; i++)
    EXPECT_EQ(*static_cast<MInt32*>(DUSKA_qryGetSeqElem(labels, i, nullptr)), expect[i]);
  // Many elements over several blocks, with set-flag holes.
  DUSKA_qrySeq* big = DUSKA_qryCreateSeq(0, sizeof(DUSKA_qrySeq), 4, s, pool.ctx);
  for (MInt32 i = 0; i < 2000; i++) {
    // 37 and 200 share no factor, so i * 37 % 200 runs through 0 to 199 and the tens give 20
    // classes. One element in seven is -1, a hole that must come back labelled -1.
    MInt32 v = (i % 7 == 3) ? -1 : (i * 37) % 200;
    DUSKA_qrySeqPush(big, &v, pool.ctx);
  }
  EXPECT_EQ(DUSKA_qryPartitionSeq(big, s, &labels, sameTens, nullptr, 1, pool.ctx), 20);
  for (MInt32 i = 0; i < 2000; i++) {
    const MInt32 l = *static_cast<MInt32*>(DUSKA_qryGetSeqElem(labels, i, nullptr));
    if (i % 7 == 3) {
      EXPECT_EQ(l, -1);
    } else {
      EXPECT_GE(l, 0);
    }
  }
  EXPECT_EQ(DUSKA_qryPartitionSeq(nullptr, s, &labels, sameTens, nullptr, 0, pool.ctx), 0);
  EXPECT_EQ(DUSKA_qryPartitionSeq(seq, s, nullptr, sameTens, nullptr, 0, pool.ctx), 0);
  DUSKA_qryReleaseMemStorage(&s, pool.ctx);
  EXPECT_TRUE(pool.whole());
}

TEST(Partition, OutOfMemoryLeavesLabels) {
  // A pool just big enough for the storage and its first block.
  std::vector<unsigned char> buf(8064 + 2048);
  // 10112 bytes have room for one block of 8064 but not for two, so work that needs a further
  // block fails.
  const MMemContext ctx = MMemMgrCreate(buf.data(), MUInt32(buf.size()));
  DUSKA_qryMemStorage* s = DUSKA_qryCreateMemStorage(0, ctx);
  ASSERT_NE(s, nullptr);
  DUSKA_qrySeq* seq = DUSKA_qryCreateSeq(0, sizeof(DUSKA_qrySeq), 16, s, ctx);
  ASSERT_NE(seq, nullptr);
  for (MInt32 i = 0; i < 5; i++) {
    MInt32 e[4] = {i, 0, 0, 0};
    DUSKA_qrySeqPush(seq, e, ctx);
  }
  // The address of buf is a recognisable marker and is not read through. A result of 0 also stands
  // for an empty sequence, which does set labels, so the unchanged pointer is what shows the
  // failure.
  DUSKA_qrySeq* labels = reinterpret_cast<DUSKA_qrySeq*>(&buf);
  EXPECT_EQ(DUSKA_qryPartitionSeq(seq, nullptr, &labels, pairsEqual, nullptr, 0, ctx), 0);
  EXPECT_EQ(labels, reinterpret_cast<DUSKA_qrySeq*>(&buf));
  DUSKA_qryReleaseMemStorage(&s, ctx);
}
