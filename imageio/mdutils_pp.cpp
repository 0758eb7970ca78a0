// Post-processor handle pool and wrapper: the per-thread block of two pools
// of cached post-processor instances, kept in the component manager's global
// data with the release function that the manager calls for every thread's
// block when it is destroyed, and the wrapper that hands pooled instances out
// by an exact compare of the records they were made for.
#include "imageio/mdutils_pp.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

PPHandlePool* GetHandleFormType(PPHandlePoolBlock* block, MUInt32 poolType) {
  if (!block || poolType > 1) return nullptr;
  return &block->pool[poolType];
}

PPHandlePool* MdInitHandlePool(ZEKO_HANDLE zeko, PPPoolRelease release, MUInt32 poolType) {
  if (!zeko || poolType > 1) return nullptr;
  void* stored = nullptr;
  const MInt32 size = MInt32(sizeof(PPHandlePoolBlock));
  if (ZEKO_GetGlobalDataPtr(zeko, ZEKO_GD_HANDLE_POOL, &stored, size) != 0 || !stored) {
    void* fresh = std::calloc(1, sizeof(PPHandlePoolBlock));
    if (!fresh) return nullptr;
    MRESULT r = ZEKO_SetGlobalData(zeko, ZEKO_GD_HANDLE_POOL, fresh, size);
    std::free(fresh);
    if (r) return nullptr;
    // The manager reads the function back with its own size; a shorter entry
    // would be skipped and every pool would leak.
    const ZekoGlobalDataRelease fn = fnFreeDCodeHandle;
    r = ZEKO_SetGlobalData(zeko, ZEKO_GD_RELEASE_FN, &fn, MInt32(sizeof(fn)));
    if (r) return nullptr;
    stored = nullptr;
    if (ZEKO_GetGlobalDataPtr(zeko, ZEKO_GD_HANDLE_POOL, &stored, size) != 0 || !stored)
      return nullptr;
  }
  PPHandlePool* pool = GetHandleFormType(static_cast<PPHandlePoolBlock*>(stored), poolType);
  if (pool && !pool->release) pool->release = release;
  return pool;
}

MUInt32 GetPPHandleIndex(PPHandlePool* pool) {
  if (!pool) return IMG_ERR_INVALID_PARAM;
  if (pool->cursor >= MD_PP_POOL_SLOTS) pool->cursor = 0;
  const MUInt32 start = pool->cursor;
  if (!pool->inUse[start]) return IMG_OK;
  for (MUInt32 i = (start + 1) % MD_PP_POOL_SLOTS; i != start; i = (i + 1) % MD_PP_POOL_SLOTS) {
    if (!pool->handles[i] || !pool->inUse[i]) {
      pool->cursor = i;
      return IMG_OK;
    }
  }
  return IMG_ERR_POOL_FULL;
}

void fnPPHandle_Free(PPHandlePool* pool) {
  if (!pool) return;
  for (MPP_HANDLE*& h : pool->handles) {
    MPPDestroy(h);
    h = nullptr;
  }
  pool->cursor = 0;
}

void fnFreeDCodeHandle(void* block) {
  if (!block) return;
  PPHandlePoolBlock* b = static_cast<PPHandlePoolBlock*>(block);
  for (PPHandlePool& pool : b->pool) {
    if (pool.release) pool.release(&pool);
    pool.release = nullptr;
  }
}

// ---- Wrapper ------------------------------------------------------------

static bool KeyMatches(const PPHandleKey& key, const MPP_FORMAT* dst, const MPP_FORMAT* src,
                       const MPP_PARAM* params) {
  return std::memcmp(&key.destination, dst, sizeof(*dst)) == 0 &&
         std::memcmp(&key.source, src, sizeof(*src)) == 0 &&
         std::memcmp(&key.params, params, sizeof(*params)) == 0;
}

static MUInt32 CreateFailed(MdPPWrapper* wrapper, MdPPWrapper** wrapperOut, MUInt32 code) {
  MdPPWrapperDestroy(wrapper);
  *wrapperOut = nullptr;
  return code;
}

MUInt32 MdPPWrapperCreateEx(ZEKO_HANDLE zeko, MdPPWrapper** wrapperOut, MPP_FORMAT* destination,
                            MPP_FORMAT* source, MPP_PARAM* params, MPP_HANDLE** handleOut) {
  if (wrapperOut) *wrapperOut = nullptr;
  if (!destination || !source || !params || !wrapperOut) return IMG_ERR_INVALID_PARAM;
  params->variant = 0;
  MdPPWrapper* wrapper = static_cast<MdPPWrapper*>(std::calloc(1, sizeof(MdPPWrapper)));
  if (!wrapper) return IMG_ERR_NO_MEMORY;
  if (source->colorID & 0x40000000u) {
    wrapper->palette = static_cast<MUInt32*>(std::malloc(2 * sizeof(MUInt32)));
    if (!wrapper->palette) return CreateFailed(wrapper, wrapperOut, IMG_ERR_NO_MEMORY);
    wrapper->palette[0] = 0x00FFFFFF;
    wrapper->palette[1] = 0;
    source->palette = wrapper->palette;
  }
  params->alpha = 255;
  wrapper->handleSlot = &wrapper->handle;
  if (!zeko) return CreateFailed(wrapper, wrapperOut, IMG_ERR_INVALID_PARAM);
  PPHandlePool* pool = MdInitHandlePool(zeko, fnPPHandle_Free, 0);
  if (!pool) return CreateFailed(wrapper, wrapperOut, IMG_ERR_NO_MEMORY);

  MUInt32 slot = MD_PP_POOL_SLOTS;
  for (MUInt32 i = 0; i < MUInt32(MD_PP_POOL_SLOTS); ++i) {
    if (!pool->inUse[i] && pool->handles[i] &&
        KeyMatches(pool->keys[i], destination, source, params)) {
      slot = i;
      break;
    }
  }
  if (slot < MUInt32(MD_PP_POOL_SLOTS)) {
    pool->inUse[slot] = 1;
    wrapper->handleSlot = &pool->handles[slot];
  } else if (GetPPHandleIndex(pool) == IMG_OK) {
    slot = pool->cursor;
    MPPDestroy(pool->handles[slot]);
    pool->handles[slot] = nullptr;
    pool->cursor = (slot + 1) % MD_PP_POOL_SLOTS;
    const MPP_ERR r = MPPCreate(destination, source, params, &pool->handles[slot]);
    if (r != MPP_OK || !pool->handles[slot]) {
      MPPDestroy(pool->handles[slot]);
      pool->handles[slot] = nullptr;
      std::memset(&pool->keys[slot], 0, sizeof(PPHandleKey));
      pool->inUse[slot] = 0;
      return CreateFailed(wrapper, wrapperOut, r != MPP_OK ? MUInt32(r) : IMG_ERR_FAILED);
    }
    pool->keys[slot].destination = *destination;
    pool->keys[slot].source = *source;
    pool->keys[slot].params = *params;
    pool->inUse[slot] = 1;
    wrapper->handleSlot = &pool->handles[slot];
  } else {
    slot = 0;
    wrapper->ownHandle = 1;
    const MPP_ERR r = MPPCreate(destination, source, params, &wrapper->handle);
    if (r != MPP_OK || !wrapper->handle)
      return CreateFailed(wrapper, wrapperOut, r != MPP_OK ? MUInt32(r) : IMG_ERR_FAILED);
  }
  wrapper->slot = slot;
  wrapper->zeko = zeko;
  wrapper->ready = 1;
  *wrapperOut = wrapper;
  if (handleOut) *handleOut = *wrapper->handleSlot;
  return IMG_OK;
}

static MUInt32 GlobalWord(ZEKO_HANDLE zeko, MUInt32 key) {
  MUInt32 value = 0;
  if (ZEKO_GetGlobalData(zeko, key, &value, MInt32(sizeof(value))) != 0) return 0;
  return value;
}

MUInt32 MdPPWrapperCreateEx_Plus(ZEKO_HANDLE zeko, MdPPWrapper** wrapperOut,
                                 MPP_FORMAT* destination, MPP_FORMAT* source, MPP_PARAM* params,
                                 MPP_HANDLE** handleOut) {
  if (!destination || !source || !params) return IMG_ERR_INVALID_PARAM;
  MPP_FORMAT dst = *destination, src = *source;
  if (zeko && GlobalWord(zeko, ZEKO_GD_PP_RANGE_ENABLE)) {
    const MUInt32 range = GlobalWord(zeko, ZEKO_GD_PP_RANGE_VALUE);
    for (MPP_FORMAT* f : {&dst, &src}) {
      const MUInt32 cls = f->colorID >> 28;
      if (cls == 5 || cls == 6) f->colorID = (f->colorID & ~0x3000u) | range;
    }
  }
  params->alpha = 255;
  return MdPPWrapperCreateEx(zeko, wrapperOut, &dst, &src, params, handleOut);
}

MUInt32 MdPPWrapperCreate(ZEKO_HANDLE zeko, MdPPWrapper** wrapperOut) {
  if (!wrapperOut) return IMG_ERR_NO_MEMORY;
  *wrapperOut = nullptr;
  MdPPWrapper* wrapper = static_cast<MdPPWrapper*>(std::calloc(1, sizeof(MdPPWrapper)));
  if (!wrapper) return IMG_ERR_NO_MEMORY;
  PPHandlePool* pool = zeko ? MdInitHandlePool(zeko, fnPPHandle_Free, 0) : nullptr;
  if (!pool || GetPPHandleIndex(pool) != IMG_OK) {
    std::free(wrapper);
    return IMG_ERR_NO_MEMORY;
  }
  const MUInt32 slot = pool->cursor;
  MPPDestroy(pool->handles[slot]);
  pool->handles[slot] = nullptr;
  std::memset(&pool->keys[slot], 0, sizeof(PPHandleKey));
  pool->inUse[slot] = 1;
  pool->cursor = (slot + 1) % MD_PP_POOL_SLOTS;
  wrapper->handleSlot = &pool->handles[slot];
  wrapper->slot = slot;
  wrapper->zeko = zeko;
  wrapper->ready = 1;
  *wrapperOut = wrapper;
  return IMG_OK;
}

MUInt32 MdPPWrapperGetPPAddress(MdPPWrapper* wrapper, MPP_HANDLE*** out) {
  if (!wrapper || !out || !wrapper->handleSlot) return IMG_ERR_INVALID_PARAM;
  *out = wrapper->handleSlot;
  return IMG_OK;
}

MUInt32 MdPPWrapperDestroy(MdPPWrapper* wrapper) {
  if (!wrapper) return IMG_OK;
  if (wrapper->ownHandle) {
    if (wrapper->handleSlot) {
      MPPDestroy(*wrapper->handleSlot);
      *wrapper->handleSlot = nullptr;
    }
  } else if (wrapper->ready && wrapper->zeko) {
    void* stored = nullptr;
    if (ZEKO_GetGlobalDataPtr(wrapper->zeko, ZEKO_GD_HANDLE_POOL, &stored,
                              MInt32(sizeof(PPHandlePoolBlock))) == 0 &&
        stored && wrapper->slot < MUInt32(MD_PP_POOL_SLOTS))
      static_cast<PPHandlePoolBlock*>(stored)->pool[0].inUse[wrapper->slot] = 0;
  }
  std::free(wrapper->palette);
  std::free(wrapper);
  return IMG_OK;
}
