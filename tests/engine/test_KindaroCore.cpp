// Engine creation, release and version record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/BurstCapture.h"
#include "engine/KindaroCore.h"

namespace {

// Each round makes a fresh buffer, runs Init and UnInit over it, and reads the record in between,
// while the buffer still backs it.
TEST(KindaroCore, InitFillsTheRecord) {
  struct Case { MInt32 size; MInt32 own; };
  // The first two sizes sit on either side of the limit for bOwnResult: 20480000 bytes give 1, one
  // byte less gives 0, and so does 4 << 20, which is 4194304.
  for (const Case c : {Case{20480000, 1}, Case{20479999, 0}, Case{4 << 20, 0}}) {
    std::vector<MUInt8> buffer(size_t(c.size));
    int user = 0;
    // The lambda captures nothing, so it converts to a plain function pointer that can be stored
    // in the parameters and compared with fnProgress below.
    auto progress = [](MInt32, MVoid*) -> MInt32 { return 0; };
    const VELBRO_MEMPARAM param{buffer.data(), c.size, progress, &user};
    VELBRO_ENGINE* e = reinterpret_cast<VELBRO_ENGINE*>(1);
    ASSERT_EQ(VELBRO_Init(&e, &param), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bOwnResult, c.own) << c.size;
    EXPECT_EQ(e->lMaxPersons, 30);
    EXPECT_EQ(e->lRecordSize, MInt32(sizeof(VELBRO_ENGINE)));
    EXPECT_EQ(e->pUserData, &user);
    EXPECT_EQ(e->fnProgress, progress);
    // A non-zero context marks an engine placed in a pool; the heap engine of the next test has 0
    // here.
    EXPECT_NE(e->hMemContext, MMemContext(0));
    // The record lies in the caller's buffer.
    EXPECT_GE(reinterpret_cast<MUInt8*>(e), buffer.data());
    EXPECT_LT(reinterpret_cast<MUInt8*>(e), buffer.data() + buffer.size());
    EXPECT_EQ(e->ppSmallImages, nullptr);
    EXPECT_EQ(VELBRO_UnInit(&e), 0);
    EXPECT_EQ(e, nullptr);
  }
}

TEST(KindaroCore, InitWithoutUsableBuffer) {
  // No buffer: the engine lives on the C heap.
  const VELBRO_MEMPARAM none{nullptr, 0, nullptr, nullptr};
  VELBRO_ENGINE* e = nullptr;
  ASSERT_EQ(VELBRO_Init(&e, &none), 0);
  EXPECT_EQ(e->hMemContext, MMemContext(0));
  EXPECT_EQ(VELBRO_UnInit(&e), 0);
  // A pool too small for the record: 4 and a null handle.
  alignas(16) MUInt8 tiny[160];
  const VELBRO_MEMPARAM small{tiny, MInt32(sizeof(tiny)), nullptr, nullptr};
  // Starting from a non-null value shows that a failed Init itself writes null into the handle.
  e = reinterpret_cast<VELBRO_ENGINE*>(1);
  EXPECT_EQ(VELBRO_Init(&e, &small), 4);
  EXPECT_EQ(e, nullptr);
  // A missing argument gives 2, distinct from the 4 for a pool without enough room.
  EXPECT_EQ(VELBRO_Init(nullptr, &none), 2);
  EXPECT_EQ(VELBRO_Init(&e, nullptr), 2);
}

TEST(KindaroCore, UnInitSkipsNullAndReleasesEverything) {
  VELBRO_ENGINE* e = nullptr;
  // UnInit accepts both a null handle and a null pointer to one, so calling it again after it has
  // cleared the handle is harmless.
  EXPECT_EQ(VELBRO_UnInit(&e), 0);
  EXPECT_EQ(VELBRO_UnInit(nullptr), 0);

  std::vector<MUInt8> buffer(8 << 20);
  const VELBRO_MEMPARAM param{buffer.data(), MInt32(buffer.size()), nullptr, nullptr};
  ASSERT_EQ(VELBRO_Init(&e, &param), 0);
  // The context is saved now because UnInit clears e; the pool header can still be read afterwards
  // since the vector owns the memory.
  const MMemContext pool = e->hMemContext;
  // Buffers of later stages, made by hand, are released as well.
  e->lFrameNum = 2;
  // The counts must agree with the arrays made below: two entries per pointer array, and 2 x 2 = 4
  // rectangles, one for each frame and person.
  e->lPersonNum = 2;
  e->ppMaskCache = static_cast<MUInt8**>(MMemAlloc(pool, 2 * sizeof(MUInt8*)));
  e->ppMaskCache[0] = static_cast<MUInt8*>(MMemAlloc(pool, 100));
  // The null entry comes last here and first in ppBlockOffsets, so the release has to skip a null
  // wherever it stands and still reach the entries after it.
  e->ppMaskCache[1] = nullptr;
  e->pRegionRects = static_cast<MRECT*>(MMemAlloc(pool, 4 * sizeof(MRECT)));
  e->pPastedFrame = static_cast<MInt32*>(MMemAlloc(pool, 8));
  e->ppBlockOffsets = static_cast<VELBRO_BLOCKOFFSET**>(MMemAlloc(pool, 2 * sizeof(void*)));
  e->ppBlockOffsets[0] = nullptr;
  ASSERT_EQ(VELBRO_CreateBlockOffset(pool, &e->ppBlockOffsets[1], 6, 5), 0);
  ASSERT_EQ(VELBRO_UnInit(&e), 0);
  EXPECT_EQ(e, nullptr);
  // The pool is back to its initial state: nothing was left behind.
  const auto* ph = reinterpret_cast<const MMemPoolHeader*>(pool);
  EXPECT_EQ(ph->topIndex, 0u);
  EXPECT_EQ(ph->freeHeadUnits, 0u);
}

TEST(KindaroCore, InitOverABufferAtEveryOffset) {
  // The record and what the engine later places in the pool hold pointers:
  // they must be naturally aligned whatever the caller's buffer address.
  std::vector<MUInt8> buffer((1 << 20) + 8);
  // Rounds the address up to a multiple of 8, for example 19 to 24, so that offset is exactly the
  // remainder of the tested address modulo 8.
  const uintptr_t base = (reinterpret_cast<uintptr_t>(buffer.data()) + 7) & ~uintptr_t(7);
  for (uintptr_t offset = 0; offset < 8; ++offset) {
    MUInt8* at = buffer.data() + (base - reinterpret_cast<uintptr_t>(buffer.data())) + offset;
    const VELBRO_MEMPARAM param{at, MInt32(1 << 20), nullptr, nullptr};
    VELBRO_ENGINE* e = nullptr;
    ASSERT_EQ(VELBRO_Init(&e, &param), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(VELBRO_ENGINE), 0u) << offset;
    const MMemContext pool = e->hMemContext;
    e->lFrameNum = 1;
    e->ppBlockOffsets = static_cast<VELBRO_BLOCKOFFSET**>(MMemAlloc(pool, sizeof(void*)));
    ASSERT_NE(e->ppBlockOffsets, nullptr);
    ASSERT_EQ(VELBRO_CreateBlockOffset(pool, &e->ppBlockOffsets[0], 6, 5), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e->ppBlockOffsets[0]) % alignof(VELBRO_BLOCKOFFSET), 0u);
    EXPECT_EQ(VELBRO_UnInit(&e), 0);
  }
}

TEST(KindaroCore, VersionRecord) {
  EXPECT_EQ(VELBRO_GetVersion(nullptr), 2);
  VELBRO_VERSION v{};
  ASSERT_EQ(VELBRO_GetVersion(&v), 0);
  EXPECT_EQ(v.lMajor, 1);
  EXPECT_EQ(v.lMinor, 0);
  EXPECT_EQ(v.lBuild, 120);
  EXPECT_EQ(v.lRevision, 95);
  EXPECT_STREQ(v.Version, "1.0.120.95");
  EXPECT_STREQ(v.BuildDate, "05/14/2012");
  // The length is 32 characters, 33 with the terminating zero.
  EXPECT_EQ(std::strlen(v.CopyRight) + 1, 33u);
  EXPECT_EQ(VELBRO_FaceDetect(), 0);
}

}  // namespace
