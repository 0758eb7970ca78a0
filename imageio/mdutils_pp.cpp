// Post-processor handle pool: the per-thread block of two pools of cached
// post-processor instances, kept in the component manager's global data with
// the release function that the manager calls for every thread's block when
// it is destroyed. The wrapper that hands pooled instances out comes with the
// strip conversions.
#include <cstdlib>
#include <cstring>

#include "imageio/codecfactory.h"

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
