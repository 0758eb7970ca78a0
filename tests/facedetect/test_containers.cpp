// Arena, aligned blocks, image records, storages, sequences and partition.
#include <gtest/gtest.h>

#include <vector>

#include "facedetect/facedetect.h"

namespace {

TEST(FdAlloc, AlignedBlocksAndRelease) {
  void* p = fpry_ryAlloc(100, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  // Since p is 32-byte aligned, p + 4 cannot be, so the free must leave both q and the block
  // alone. The block still belongs to p and is released through it below.
  void* q = static_cast<char*>(p) + 4;
  fpry_ryFree(&q, 0);  // not a multiple of 32: ignored
  EXPECT_NE(q, nullptr);
  fpry_ryFree(&p, 0);
  EXPECT_EQ(p, nullptr);
  // The request is one byte more than 2^30 and is refused with null.
  EXPECT_EQ(fpry_ryAlloc(0x40000001u, 0), nullptr);
}

TEST(FdArena, BumpsAndRounds) {
  MemManager* m = fpry_ryCreateMemManager(64, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(fpry_ryCreateMemManager(0, 0), nullptr);
  // The first allocation starts at the arena's base. Its 5 bytes are rounded up, so used moves by
  // 8.
  void* a = fpry_ryAllocMem(5, m);
  EXPECT_EQ(a, m->base);
  EXPECT_EQ(m->used, 8);
  ImageHeader* img = fpry_ryCreateImageHeader(51, 51, FD_DEPTH_32S, 1, nullptr, m);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->widthStep, 204);
  fpry_ryDestroyMemManager(&m);
  EXPECT_EQ(m, nullptr);
}

TEST(FdImage, StepsAndMatViews) {
  MemManager* m = fpry_ryCreateMemManager(1 << 16, 0);
  struct Case { MInt32 w, h; MUInt32 depth; MInt32 step; MUInt32 type; };
  // The step is width times pixel size, rounded up to 4 bytes: 51 x 4 = 204 and 512 x 2 = 1024
  // need no padding, while 50 x 1 becomes 52. In these rows the 0x200 bit of the type is set just
  // where no padding was added.
  const Case cases[] = {
      {51, 51, FD_DEPTH_32S, 204, 0x42420203u},
      {50, 50, FD_DEPTH_8U, 52, 0x42420000u},
      {512, 3, FD_DEPTH_16S, 1024, 0x42420202u},
  };
  for (const Case& c : cases) {
    ImageHeader* img = fpry_ryCreateImage(c.w, c.h, c.depth, 1, m);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->widthStep, c.step);
    MatHeader mh;
    ASSERT_EQ(fpry_ryGetMat(img, &mh, nullptr), &mh);
    EXPECT_EQ(mh.type, c.type);
    EXPECT_EQ(mh.rows, c.h);
    EXPECT_EQ(mh.cols, c.w);
    EXPECT_EQ(fpry_ryGetMat(&mh, nullptr, nullptr), &mh);  // a view is returned itself
  }
  ImageHeader* u16 = fpry_ryCreateImage(4, 4, 16, 1, m);  // unsigned 16-bit: no type code
  MatHeader mh;
  EXPECT_EQ(fpry_ryGetMat(u16, &mh, nullptr), nullptr);
  fpry_ryDestroyMemManager(&m);
}

TEST(FdStorage, BlockSizes) {
  // Zero and negative sizes select the default of 8064. Other sizes are rounded up to a multiple
  // of 8, so 100 gives 104.
  const std::pair<MInt32, MInt32> cases[] = {{0, 8064}, {-5, 8064}, {100, 104}};
  for (auto [in, out] : cases) {
    MemStorage* s = fpry_ryCreateMemStorage(in, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->blockSize, out);
    EXPECT_EQ(s->signature, FD_STORAGE_MAGIC);
    fpry_ryReleaseMemStorage(&s, 0);
    EXPECT_EQ(s, nullptr);
  }
}

TEST(FdSeq, GrowByAndPush) {
  MemStorage* s = fpry_ryCreateMemStorage(0, 0);
  // growBy is the number of whole elements that fit in 1024 bytes: 1024 / 28 gives 36, 1024 / 12
  // gives 85 and 1024 / 4 gives 256.
  const std::pair<MInt32, MInt32> cases[] = {{28, 36}, {12, 85}, {4, 256}};
  for (auto [elem, grow] : cases) {
    Seq* q = fpry_ryCreateSeq(0, sizeof(Seq), elem, s, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->growBy, grow);
    EXPECT_EQ(q->flags, FD_SEQ_MAGIC);
  }
  // A header smaller than Seq and an element size of zero are both refused.
  EXPECT_EQ(fpry_ryCreateSeq(0, sizeof(Seq) - 1, 4, s, 0), nullptr);
  EXPECT_EQ(fpry_ryCreateSeq(0, sizeof(Seq), 0, s, 0), nullptr);
  fpry_ryReleaseMemStorage(&s, 0);

  s = fpry_ryCreateMemStorage(0, 0);
  Seq* q = fpry_ryCreateSeq(0, sizeof(Seq), 28, s, 0);
  // 37 is one more than the growBy of 36 for this element size, so the last push has to grow the
  // sequence.
  for (MInt32 i = 0; i < 37; i++) {
    MInt32 e[7] = {i, 0, 0, 0, 0, 0, 0};
    ASSERT_NE(fpry_rySeqPush(q, e, 0), nullptr);
  }
  EXPECT_EQ(q->firstBlock, q->firstBlock->next);  // extended in place: one block
  EXPECT_EQ(*static_cast<MInt32*>(fpry_ryGetSeqElem(q, -1, nullptr)), 36);
  // An index outside the sequence is shifted by the total once: -1 reaches element 36 and 37
  // reaches element 0. 74 is still out of range after one shift and gives null.
  EXPECT_EQ(*static_cast<MInt32*>(fpry_ryGetSeqElem(q, 37, nullptr)), 0);
  EXPECT_EQ(fpry_ryGetSeqElem(q, 74, nullptr), nullptr);
  // Taken after the first 37 pushes, so that refilling to the same count shows whether the storage
  // gave out any new space.
  const MInt32 freeBefore = s->freeSpace;
  MemBlock* topBefore = s->top;
  fpry_ryClearSeq(q);
  EXPECT_EQ(q->total, 0);
  EXPECT_EQ(fpry_ryGetSeqElem(q, 0, nullptr), nullptr);
  // A null source still yields a slot, so these pushes test the space alone.
  for (MInt32 i = 0; i < 37; i++) ASSERT_NE(fpry_rySeqPush(q, nullptr, 0), nullptr);
  EXPECT_EQ(s->freeSpace, freeBefore);  // the cleared blocks were reused
  EXPECT_EQ(s->top, topBefore);
  fpry_ryReleaseMemStorage(&s, 0);
}

// Sorts values into the classes {0, 2}, {1} and everything else, which keeps the relation
// symmetric and transitive as a partition needs.
MInt32 samePair(const void* a, const void* b, void*) {
  const MInt32 x = *static_cast<const MInt32*>(a), y = *static_cast<const MInt32*>(b);
  auto cls = [](MInt32 v) { return v == 0 || v == 2 ? 0 : v == 1 ? 1 : 2; };
  return cls(x) == cls(y);
}

TEST(FdPartition, LabelsAndSkipped) {
  MemStorage* s = fpry_ryCreateMemStorage(0, 0);
  Seq* q = fpry_ryCreateSeq(0, sizeof(Seq), 4, s, 0);
  for (MInt32 i = 0; i < 5; i++) fpry_rySeqPush(q, &i, 0);
  Seq* labels = nullptr;
  EXPECT_EQ(fpry_ryPartitionSeq(0, q, nullptr, &labels, samePair, nullptr, 0), 3);
  ASSERT_NE(labels, nullptr);
  // Labels are numbered in order of first appearance: 0 opens class 0, 1 opens class 1, 2 rejoins
  // class 0, and 3 opens class 2, which 4 joins.
  const MInt32 want[] = {0, 1, 0, 2, 2};
  for (MInt32 i = 0; i < 5; i++)
    EXPECT_EQ(*static_cast<MInt32*>(fpry_ryGetSeqElem(labels, i, nullptr)), want[i]);
  MInt32 neg = -1;
  fpry_rySeqPush(q, &neg, 0);
  // With the last argument 1 a negative element is skipped. The count would be 3 either way,
  // because samePair puts -1 with 3 and 4, so it is the label of -1 that proves the skip.
  EXPECT_EQ(fpry_ryPartitionSeq(0, q, nullptr, &labels, samePair, nullptr, 1), 3);
  EXPECT_EQ(*static_cast<MInt32*>(fpry_ryGetSeqElem(labels, 5, nullptr)), -1);
  Seq* empty = fpry_ryCreateSeq(0, sizeof(Seq), 4, s, 0);
  EXPECT_EQ(fpry_ryPartitionSeq(0, empty, nullptr, &labels, samePair, nullptr, 0), 0);
  EXPECT_EQ(labels->total, 0);
  // Without a place for the labels the result is 0, even though q has elements.
  EXPECT_EQ(fpry_ryPartitionSeq(0, q, nullptr, nullptr, samePair, nullptr, 0), 0);
  fpry_ryReleaseMemStorage(&s, 0);
}

// A pool so small that the partition's child storage cannot get a block:
// the partition reports 0 and leaves the labels pointer alone.
TEST(FdPartition, StorageRunsDryGivesZero) {
  // One default block of 8064 bytes leaves at most 4224 of the 12288, too little for a second.
  std::vector<MUInt8> buf(12 * 1024);
  const MMemContext pool = MMemMgrCreate(buf.data(), MUInt32(buf.size()));
  ASSERT_NE(pool, 0u);
  MemStorage* s = fpry_ryCreateMemStorage(0, pool);
  ASSERT_NE(s, nullptr);
  Seq* q = fpry_ryCreateSeq(0, sizeof(Seq), 4, s, pool);
  ASSERT_NE(q, nullptr);
  for (MInt32 i = 0; i < 5; i++) ASSERT_NE(fpry_rySeqPush(q, &i, pool), nullptr);
  // A recognisable non-null address that is only compared, never dereferenced. It tells an
  // untouched pointer from one reset to null.
  Seq* sentinel = reinterpret_cast<Seq*>(uintptr_t(0x40));
  Seq* labels = sentinel;
  EXPECT_EQ(fpry_ryPartitionSeq(pool, q, nullptr, &labels, samePair, nullptr, 0), 0);
  EXPECT_EQ(labels, sentinel);
  // The storage goes back before its pool is destroyed, as its memory came from there.
  fpry_ryReleaseMemStorage(&s, pool);
  MMemMgrDestroy(pool);
}

}  // namespace
