// Post-processor wrapper over the per-thread handle pool: reuse by an exact
// key, slot eviction, own handles of a full pool, the YUV palette address in
// the key, and the pool's release by the manager.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imageio/mdutils_pp.h"

namespace {

// A format record without palette (the pad word exists on 64-bit hosts only).
MPP_FORMAT Format(MUInt32 colour, MInt32 w, MInt32 h) {
  // The fields not set below start at zero, so two requests built the same way are equal, as the
  // pool's exact key match needs.
  MPP_FORMAT f{};
  f.colorID = colour;
  f.width = w;
  f.height = h;
  return f;
}

// The pool belongs to this manager, so wrappers are destroyed and pool pointers last read before
// the manager goes out of scope at the end of the test.
struct Manager {
  ZEKO_HANDLE zeko = nullptr;
  Manager() { EXPECT_EQ(ZEKO_Create(0, &zeko), 0); }
  ~Manager() { EXPECT_EQ(ZEKO_Destroy(zeko), 0); }
};

// 24-bit BGR into dithered RGB565 at 1:1: a plain converter.
struct RgbRequest {
  MPP_FORMAT dst = Format(0x15000454, 64, 48);
  MPP_FORMAT src = Format(0x16000777, 64, 48);
  MPP_PARAM params{};
  RgbRequest() {
    params.blockMode = 3;
    params.dither = 1;
  }
};

// I420 into NV12 at 1:1: a YUV source, which gets the wrapper's palette.
struct YuvRequest {
  MPP_FORMAT dst = Format(0x70000003, 64, 48);
  MPP_FORMAT src = Format(0x50000811, 64, 48);
  MPP_PARAM params{};
  YuvRequest() { params.blockMode = 3; }
};

// Builds the request R, creates a wrapper from it and optionally hands out the handle. The request
// is gone on return, so a palette address set in its source record can be read only through the
// wrapper. The caller must pass the result to MdPPWrapperDestroy.
template <class R>
MdPPWrapper* Make(ZEKO_HANDLE zeko, MPP_HANDLE** handle = nullptr) {
  R r;
  MdPPWrapper* w = nullptr;
  MPP_HANDLE* h = nullptr;
  EXPECT_EQ(MdPPWrapperCreateEx(zeko, &w, &r.dst, &r.src, &r.params, &h), 0u);
  EXPECT_NE(w, nullptr);
  EXPECT_NE(h, nullptr);
  if (handle) *handle = h;
  return w;
}

// Gives access to the pool the wrappers already use: the tests see the wrappers' slots in it, so
// the call returns the existing pool. As pools are per thread, it must run on the thread that made
// the wrappers.
PPHandlePool* Pool(ZEKO_HANDLE zeko) { return MdInitHandlePool(zeko, fnPPHandle_Free, 0); }

TEST(PPWrapper, SequentialWrappersShareAHandleLiveOnesUseTwoSlots) {
  Manager m;
  MPP_HANDLE *h1 = nullptr, *h2 = nullptr, *h3 = nullptr;
  MdPPWrapper* a = Make<RgbRequest>(m.zeko, &h1);
  EXPECT_EQ(a->slot, 0u);
  EXPECT_EQ(a->ownHandle, 0u);
  EXPECT_EQ(a->palette, nullptr);
  EXPECT_EQ(MdPPWrapperDestroy(a), 0u);
  MdPPWrapper* b = Make<RgbRequest>(m.zeko, &h2);
  // Destroying a wrapper only marks its slot unused and leaves the handle in place, so the same
  // request finds it again. While b is alive the slot is taken, and the equal request c gets slot
  // 1 with a new handle.
  EXPECT_EQ(h2, h1);
  EXPECT_EQ(b->slot, 0u);
  MdPPWrapper* c = Make<RgbRequest>(m.zeko, &h3);
  EXPECT_NE(h3, h1);
  EXPECT_EQ(c->slot, 1u);
  PPHandlePool* pool = Pool(m.zeko);
  EXPECT_EQ(pool->inUse[0] + pool->inUse[1], 2u);
  MdPPWrapperDestroy(b);
  MdPPWrapperDestroy(c);
  EXPECT_EQ(pool->inUse[0] + pool->inUse[1], 0u);
  EXPECT_EQ(pool->handles[0], h1);
  EXPECT_EQ(pool->handles[1], h3);
}

TEST(PPWrapper, RecordsChangedInPlaceAndKeyTakesThem) {
  Manager m;
  YuvRequest r;
  // Set to a non-zero value to show that creation overwrites it in the caller's record; alpha
  // likewise goes from 0 to 255.
  r.params.variant = 7;
  MdPPWrapper* w = nullptr;
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(MdPPWrapperCreateEx(m.zeko, &w, &r.dst, &r.src, &r.params, &h), 0u);
  EXPECT_EQ(r.params.variant, 0);
  EXPECT_EQ(r.params.alpha, 255);
  ASSERT_NE(w->palette, nullptr);
  EXPECT_EQ(r.src.palette, w->palette);
  EXPECT_EQ(w->palette[0], 0x00FFFFFFu);
  EXPECT_EQ(w->palette[1], 0u);
  // The key must equal the records as they stand after creation, palette address included, so it
  // was taken after the changes and not from the original input.
  const PPHandleKey& key = Pool(m.zeko)->keys[w->slot];
  EXPECT_EQ(std::memcmp(&key.source, &r.src, sizeof(r.src)), 0);
  EXPECT_EQ(std::memcmp(&key.destination, &r.dst, sizeof(r.dst)), 0);
  EXPECT_EQ(std::memcmp(&key.params, &r.params, sizeof(r.params)), 0);
  MdPPWrapperDestroy(w);
  // The caller's record keeps the (now freed) palette address.
  EXPECT_NE(r.src.palette, nullptr);
}

TEST(PPWrapper, YuvSourceMatchesOnlyAtTheKeysPaletteAddress) {
  Manager m;
  MPP_HANDLE *ha = nullptr, *hb = nullptr, *hc = nullptr;
  MdPPWrapper* a = Make<YuvRequest>(m.zeko, &ha);
  MdPPWrapper* b = Make<YuvRequest>(m.zeko, &hb);
  ASSERT_NE(ha, hb);
  // The addresses are saved before the wrappers are destroyed and are used afterwards only for
  // comparison.
  const void* pa = a->palette;
  const void* pb = b->palette;
  MdPPWrapperDestroy(a);
  MdPPWrapperDestroy(b);
  MdPPWrapper* c = Make<YuvRequest>(m.zeko, &hc);
  const void* pc = c->palette;
  // The allocator may hand back either freed palette address or a new one, so the test accepts
  // each outcome with its own rule: a known address must give the handle stored with it, a new one
  // must open slot 2.
  if (pc == pa) {
    EXPECT_EQ(hc, ha);
  } else if (pc == pb) {
    EXPECT_EQ(hc, hb);
  } else {
    EXPECT_TRUE(hc != ha && hc != hb && c->slot == 2u);
  }
  MdPPWrapperDestroy(c);
  // A palette block at an address no key holds never matches.
  std::vector<void*> held;
  // These blocks are held to occupy freed small allocations, so that the next palette is likely to
  // land at an address no key has. That is not certain, so the check below runs only when it did.
  for (int i = 0; i < 4; ++i) held.push_back(std::malloc(8));
  MPP_HANDLE* hd = nullptr;
  MdPPWrapper* d = Make<YuvRequest>(m.zeko, &hd);
  const void* pd = d->palette;
  if (pd != pa && pd != pb && pd != pc) {
    EXPECT_TRUE(hd != ha && hd != hb && hd != hc);
  }
  MdPPWrapperDestroy(d);
  for (void* p : held) std::free(p);
}

TEST(PPWrapper, TwentyAliveTheTwentyFirstOwnsItsHandle) {
  Manager m;
  std::vector<MdPPWrapper*> alive;
  // All the requests are equal, but a slot in use is not shared, so each wrapper takes one of its
  // own until the pool is full.
  for (int i = 0; i < MD_PP_POOL_SLOTS; ++i) alive.push_back(Make<RgbRequest>(m.zeko));
  PPHandlePool* pool = Pool(m.zeko);
  PPHandlePool before;
  // A raw copy of the whole pool lets one memcmp show that the extra wrapper changed no handle,
  // key, use flag or cursor.
  std::memcpy(&before, pool, sizeof(before));
  MPP_HANDLE* own = nullptr;
  MdPPWrapper* extra = Make<RgbRequest>(m.zeko, &own);
  EXPECT_EQ(extra->ownHandle, 1u);
  // handleSlot points at the wrapper's own field here and not into the pool, so destroying the
  // wrapper frees the handle.
  EXPECT_EQ(extra->handleSlot, &extra->handle);
  for (MPP_HANDLE* h : pool->handles) EXPECT_NE(h, own);
  EXPECT_EQ(MdPPWrapperDestroy(extra), 0u);  // frees the own handle (ASan: no leak)
  EXPECT_EQ(std::memcmp(&before, pool, sizeof(before)), 0);
  for (MdPPWrapper* w : alive) MdPPWrapperDestroy(w);
}

TEST(PPWrapper, AfterFreeNothingMatchesAndCreationStartsAtSlotZero) {
  Manager m;
  MdPPWrapper* a = Make<RgbRequest>(m.zeko);
  MdPPWrapper* b = Make<YuvRequest>(m.zeko);
  MdPPWrapper* c = Make<RgbRequest>(m.zeko);
  MdPPWrapperDestroy(a);
  MdPPWrapperDestroy(b);
  MdPPWrapperDestroy(c);
  PPHandlePool* pool = Pool(m.zeko);
  // The cursor moved once for each of the three new slots. All wrappers are destroyed before
  // fnPPHandle_Free, which empties the slots but leaves the pool itself usable.
  EXPECT_EQ(pool->cursor, 3u);
  fnPPHandle_Free(pool);
  EXPECT_EQ(pool->cursor, 0u);
  for (MPP_HANDLE* h : pool->handles) EXPECT_EQ(h, nullptr);
  MdPPWrapper* d = Make<RgbRequest>(m.zeko);
  EXPECT_EQ(d->slot, 0u);
  EXPECT_EQ(pool->cursor, 1u);
  MdPPWrapperDestroy(d);
}

TEST(PPWrapper, Refusals) {
  Manager m;
  EXPECT_EQ(MdPPWrapperDestroy(nullptr), 0u);
  RgbRequest r;
  // A non-null marker that is never dereferenced; finding null afterwards proves that a refused
  // call clears the output.
  MdPPWrapper* w = reinterpret_cast<MdPPWrapper*>(1);
  MPP_HANDLE* h = nullptr;
  EXPECT_EQ(MdPPWrapperCreateEx(m.zeko, &w, nullptr, &r.src, &r.params, &h), 2u);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(MdPPWrapperCreateEx(m.zeko, &w, &r.dst, &r.src, nullptr, &h), 2u);
  EXPECT_EQ(MdPPWrapperCreateEx(nullptr, &w, &r.dst, &r.src, &r.params, &h), 2u);
  EXPECT_EQ(w, nullptr);
  // A conversion the post-processor refuses passes its code; the slot is freed.
  RgbRequest bad;
  bad.dst.colorID = 0x12345678;
  EXPECT_EQ(MdPPWrapperCreateEx(m.zeko, &w, &bad.dst, &bad.src, &bad.params, &h), 3u);
  EXPECT_EQ(w, nullptr);
  PPHandlePool* pool = Pool(m.zeko);
  EXPECT_EQ(pool->handles[0], nullptr);
  EXPECT_EQ(pool->inUse[0], 0u);
  MPP_HANDLE** slot = nullptr;
  EXPECT_EQ(MdPPWrapperGetPPAddress(nullptr, &slot), 2u);
}

TEST(PPWrapper, ReservedSlotAndRangeOverride) {
  Manager m;
  MdPPWrapper* w = nullptr;
  // Creation without formats only reserves a slot. MdPPWrapperGetPPAddress then gives the address
  // of that pool slot, and destroying the wrapper releases the reservation.
  ASSERT_EQ(MdPPWrapperCreate(m.zeko, &w), 0u);
  MPP_HANDLE** slot = nullptr;
  ASSERT_EQ(MdPPWrapperGetPPAddress(w, &slot), 0u);
  PPHandlePool* pool = Pool(m.zeko);
  EXPECT_EQ(slot, &pool->handles[0]);
  EXPECT_EQ(pool->inUse[0], 1u);
  MdPPWrapperDestroy(w);
  EXPECT_EQ(pool->inUse[0], 0u);
  // A null manager gives 4 here but 2 from MdPPWrapperCreateEx.
  EXPECT_EQ(MdPPWrapperCreate(nullptr, &w), 4u);

  // With the override on, the YUV id of the copies takes the stored range.
  const MUInt32 on = 1, range = 0x1000;
  ASSERT_EQ(ZEKO_SetGlobalData(m.zeko, ZEKO_GD_PP_RANGE_ENABLE, &on, 4), 0);
  ASSERT_EQ(ZEKO_SetGlobalData(m.zeko, ZEKO_GD_PP_RANGE_VALUE, &range, 4), 0);
  YuvRequest r;
  // The source id becomes 0x50000811 + 0x1000 = 0x50001811 in the key, while this RGB destination
  // keeps its id. MdPPWrapperCreateEx_Plus works on copies, so the caller's source id stays as it
  // was.
  r.dst.colorID = 0x15000454;  // I420 into dithered RGB565
  r.params.dither = 1;
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(MdPPWrapperCreateEx_Plus(m.zeko, &w, &r.dst, &r.src, &r.params, &h), 0u);
  EXPECT_EQ(r.src.colorID, 0x50000811u);  // the caller's record is not touched
  EXPECT_EQ(pool->keys[w->slot].source.colorID, 0x50001811u);
  EXPECT_EQ(pool->keys[w->slot].destination.colorID, 0x15000454u);
  MdPPWrapperDestroy(w);
  EXPECT_EQ(MdPPWrapperCreateEx_Plus(m.zeko, &w, nullptr, &r.src, &r.params, &h), 2u);
}

}  // namespace
