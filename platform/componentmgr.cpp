// Component manager: the registry of codec components and the per-thread
// global data. Registry changes and lookups take the manager's mutex, since
// a component may be registered from any thread at any time. Global data is one list shared by all threads, each
// entry owned by the thread that stored it; every operation on it takes the
// manager's mutex, because the decode threads store their handle pools at the
// same time. Destruction releases the entries of every thread. An owner is a
// per-thread token drawn from a counter, not a pthread_t: the C library
// hands an ended thread's id to the next thread, which must not inherit the
// entries.
#include <atomic>
#include <cstring>

#include "platform/componentmgr.h"
#include "platform/mem.h"
#include "platform/mstring.h"
#include "platform/rect.h"

namespace {

class Lock {
 public:
  explicit Lock(ZEKO_HANDLE m) : m_(m) { pthread_mutex_lock(&m_->lock); }
  ~Lock() { pthread_mutex_unlock(&m_->lock); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  ZEKO_HANDLE m_;
};

inline ZEKO_REGISTRY_ENTRY* registryAt(ZEKO_HANDLE m, MInt32 i) {
  void* p = nullptr;
  ODX_DArrayGetAt(m->registry, i, &p);
  return static_cast<ZEKO_REGISTRY_ENTRY*>(p);
}

inline MInt32 countOf(ODX_DArray a) {
  MInt32 n = 0;
  ODX_DArrayGetCount(a, &n);
  return n;
}

inline ZEKO_GLOBALDATA_ENTRY* dataAt(ZEKO_HANDLE m, MInt32 i) {
  void* p = nullptr;
  ODX_DArrayGetAt(m->globalData, i, &p);
  return static_cast<ZEKO_GLOBALDATA_ENTRY*>(p);
}

// Registry search from the first entry while ids are below the wanted one.
ZEKO_REGISTRY_ENTRY* findComponent(ZEKO_HANDLE m, ZekoComponentID id, MInt32* insertAt = nullptr) {
  const MInt32 n = countOf(m->registry);
  for (MInt32 i = 0; i < n; ++i) {
    ZEKO_REGISTRY_ENTRY* e = registryAt(m, i);
    if (e->id < id) continue;
    if (insertAt) *insertAt = i;
    return e->id == id ? e : nullptr;
  }
  if (insertAt) *insertAt = n;
  return nullptr;
}

// The calling thread's token: taken from the counter on its first use, so no
// two threads of the process, ended or alive, ever share one.
uintptr_t threadToken() {
  static std::atomic<uintptr_t> next{1};
  thread_local const uintptr_t token = next.fetch_add(1, std::memory_order_relaxed);
  return token;
}

// Global-data search from the last entry, by key and owner. Lock held.
MInt32 findData(ZEKO_HANDLE m, ZekoGlobalDataID key, uintptr_t owner) {
  for (MInt32 i = countOf(m->globalData) - 1; i >= 0; --i) {
    ZEKO_GLOBALDATA_ENTRY* e = dataAt(m, i);
    if (e->key == key && e->owner == owner) return i;
  }
  return -1;
}

// Frees entry i and its block and drops it from the list. Lock held.
void removeData(ZEKO_HANDLE m, MInt32 i) {
  ZEKO_GLOBALDATA_ENTRY* e = dataAt(m, i);
  MMemFree(m->context, e->block);
  ODX_DArrayRemoveAt(m->globalData, i, 1);
}

}  // namespace

MRESULT MPlugInMgr_Create(ZEKO_HANDLE manager, void** out) {
  if (!manager || !out) return ZEKO_ERR_INVALID_PARAM;
  *out = nullptr;
  return ZEKO_ERR_UNSUPPORTED;
}

MRESULT ZEKO_Create(MMemContext context, ZEKO_HANDLE* out) {
  if (!out) return ZEKO_ERR_INVALID_PARAM;
  ZEKO_HANDLE m = static_cast<ZEKO_HANDLE>(MMemAlloc(context, sizeof(ZEKO_MANAGER)));
  if (!m) return ZEKO_ERR_NO_MEMORY;
  std::memset(m, 0, sizeof(*m));
  m->context = context;
  if (ODX_DArrayCreate(sizeof(ZEKO_REGISTRY_ENTRY), context, &m->registry) ||
      ODX_DArrayCreate(sizeof(ZEKO_GLOBALDATA_ENTRY), context, &m->globalData) ||
      pthread_mutex_init(&m->lock, nullptr) != 0) {
    if (m->registry) ODX_DArrayDestroy(m->registry);
    if (m->globalData) ODX_DArrayDestroy(m->globalData);
    MMemFree(context, m);
    return ZEKO_ERR_NO_MEMORY;
  }
  ZEKO_RegisterEx(m, ZEKO_PLUGINMGR_ID, 0x120, 0x110, 3, MPlugInMgr_Create);
  *out = m;
  return ZEKO_OK;
}

MRESULT ZEKO_Destroy(ZEKO_HANDLE m) {
  if (!m) return ZEKO_ERR_INVALID_PARAM;
  {
    Lock lock(m);
    // Every thread's handle-pool block is released by that thread's own
    // release function, then every thread's entries are freed, last first.
    const MInt32 n = countOf(m->globalData);
    for (MInt32 i = 0; i < n; ++i) {
      ZEKO_GLOBALDATA_ENTRY* pool = dataAt(m, i);
      if (pool->key != ZEKO_GD_HANDLE_POOL || !pool->block) continue;
      const MInt32 f = findData(m, ZEKO_GD_RELEASE_FN, pool->owner);
      if (f < 0) continue;
      ZEKO_GLOBALDATA_ENTRY* fn = dataAt(m, f);
      if (fn->size < MInt32(sizeof(ZekoGlobalDataRelease))) continue;
      ZekoGlobalDataRelease release;
      std::memcpy(&release, fn->block, sizeof(release));
      if (release) release(pool->block);
    }
    for (MInt32 i = countOf(m->globalData) - 1; i >= 0; --i) removeData(m, i);
  }
  ODX_DArrayDestroy(m->registry);
  ODX_DArrayDestroy(m->globalData);
  pthread_mutex_destroy(&m->lock);
  MMemFree(m->context, m);
  return ZEKO_OK;
}

MRESULT ZEKO_RegisterEx(ZEKO_HANDLE m, ZekoComponentID id, ZekoComponentClass cls, MUInt32 subtype,
                        MUInt32 priority, ZekoComponentCreator create) {
  if (!m || !create) return ZEKO_ERR_INVALID_PARAM;
  Lock lock(m);
  MInt32 at = 0;
  if (findComponent(m, id, &at)) return ZEKO_ERR_EXISTS_OR_END;
  const ZEKO_REGISTRY_ENTRY e = {id, create, m->counter, cls, subtype, priority};
  ++m->counter;
  const MInt32 before = countOf(m->registry);
  const MRESULT r = ODX_DArrayInsertAt(m->registry, at, &e);
  if (r == 1 && at == before) return ZEKO_OK;  // appended: 1 only says so
  if (r == 1) {
    // The move into place failed for want of memory: drop the entry rather
    // than leave the registry out of order.
    ODX_DArrayRemoveAt(m->registry, before, 1);
    return ZEKO_ERR_NO_MEMORY;
  }
  return r;
}

MRESULT ZEKO_CMgrUnregister(ZEKO_HANDLE m, ZekoComponentID id) {
  if (!m) return ZEKO_ERR_INVALID_PARAM;
  Lock lock(m);
  MInt32 at = 0;
  if (!findComponent(m, id, &at)) return ZEKO_ERR_EXISTS_OR_END;
  return ODX_DArrayRemoveAt(m->registry, at, 1);
}

MRESULT ZEKO_CreateComponent(ZEKO_HANDLE m, ZekoComponentID id, void** out) {
  if (!m || !out) return ZEKO_ERR_INVALID_PARAM;
  ZekoComponentCreator create = nullptr;
  {
    // The creator runs outside the lock: it may use the manager itself.
    Lock lock(m);
    ZEKO_REGISTRY_ENTRY* e = findComponent(m, id);
    if (!e) return ZEKO_ERR_NOT_FOUND;
    create = e->create;
  }
  return create(m, out);
}

MRESULT ZEKO_GetComponentInfo(ZEKO_HANDLE m, ZekoComponentID id, ZEKO_COMPONENT_INFO* info) {
  if (!m || !info) return ZEKO_ERR_INVALID_PARAM;
  Lock lock(m);
  ZEKO_REGISTRY_ENTRY* e = findComponent(m, id);
  if (!e) return ZEKO_ERR_NOT_FOUND;
  *info = {e->id, e->componentClass, e->subtype, e->priority};
  return ZEKO_OK;
}

MRESULT ZEKO_EnumComponentStart(ZEKO_HANDLE m, ZEKO_ENUMERATOR** out) {
  if (!m || !out) return ZEKO_ERR_INVALID_PARAM;
  ZEKO_ENUMERATOR* e = static_cast<ZEKO_ENUMERATOR*>(MMemAlloc(m->context, sizeof(ZEKO_ENUMERATOR)));
  if (!e) return ZEKO_ERR_NO_MEMORY;
  *e = {0, 0};
  *out = e;
  return ZEKO_OK;
}

MRESULT ZEKO_EnumComponentNext(ZEKO_HANDLE m, ZEKO_ENUMERATOR* e, ZEKO_COMPONENT_INFO* info) {
  if (!m || !e || !info) return ZEKO_ERR_INVALID_PARAM;
  Lock lock(m);
  if (e->next < 0 || e->next >= countOf(m->registry)) return ZEKO_ERR_EXISTS_OR_END;
  ZEKO_REGISTRY_ENTRY* r = registryAt(m, e->next++);
  *info = {r->id, r->componentClass, r->subtype, r->priority};
  return ZEKO_OK;
}

MRESULT ZEKO_EnumComponentEnd(ZEKO_HANDLE m, ZEKO_ENUMERATOR* e) {
  if (!m || !e) return ZEKO_ERR_INVALID_PARAM;
  MMemFree(m->context, e);
  return ZEKO_OK;
}

MRESULT ZEKO_SetGlobalData(ZEKO_HANDLE m, ZekoGlobalDataID key, const void* data, MInt32 size) {
  if (!m || !data || size < 1) return ZEKO_ERR_INVALID_PARAM;
  const uintptr_t self = threadToken();
  Lock lock(m);
  const MInt32 i = findData(m, key, self);
  if (i >= 0) {
    ZEKO_GLOBALDATA_ENTRY* e = dataAt(m, i);
    if (e->size >= size) {
      // Overwritten in place; the entry keeps its recorded size.
      std::memcpy(e->block, data, size_t(size));
      return ZEKO_OK;
    }
    removeData(m, i);
  }
  const MUInt32 bytes = (MUInt32(size) + 3) & ~3u;
  void* block = MMemAlloc(m->context, bytes);
  if (!block) return ZEKO_ERR_NO_MEMORY;
  const ZEKO_GLOBALDATA_ENTRY e = {key, size, block, self};
  const MRESULT r = ODX_DArrayAdd(m->globalData, &e, nullptr);
  if (r) {
    MMemFree(m->context, block);
    return r;
  }
  std::memcpy(block, data, size_t(size));
  return ZEKO_OK;
}

MRESULT ZEKO_GetGlobalData(ZEKO_HANDLE m, ZekoGlobalDataID key, void* buffer, MInt32 size) {
  if (!m || !buffer) return ZEKO_ERR_INVALID_PARAM;
  Lock lock(m);
  const MInt32 i = findData(m, key, threadToken());
  if (i < 0) return ZEKO_ERR_NOT_FOUND;
  ZEKO_GLOBALDATA_ENTRY* e = dataAt(m, i);
  if (e->size > size) return ZEKO_ERR_BUFFER_SMALL;
  std::memcpy(buffer, e->block, size_t(e->size));
  return ZEKO_OK;
}

MRESULT ZEKO_GetGlobalDataPtr(ZEKO_HANDLE m, ZekoGlobalDataID key, void** out, MInt32 size) {
  if (!m || !out || size < 1) return ZEKO_ERR_INVALID_PARAM;
  Lock lock(m);
  const MInt32 i = findData(m, key, threadToken());
  if (i < 0) return ZEKO_ERR_NOT_FOUND;
  ZEKO_GLOBALDATA_ENTRY* e = dataAt(m, i);
  if (e->size > size) return ZEKO_ERR_BUFFER_SMALL;
  *out = e->block;
  return ZEKO_OK;
}

MRESULT ZEKO_RemoveGlobalData(ZEKO_HANDLE m, ZekoGlobalDataID key) {
  if (!m) return ZEKO_ERR_INVALID_PARAM;
  Lock lock(m);
  const MInt32 i = findData(m, key, threadToken());
  if (i < 0) return ZEKO_ERR_NOT_FOUND;
  removeData(m, i);
  return ZEKO_OK;
}

MRESULT ZEKO_SetDynComponentRegPath(ZEKO_HANDLE m, const MChar* path) {
  if (!m || !path) return ZEKO_ERR_INVALID_PARAM;
  return ZEKO_SetGlobalData(m, ZEKO_GD_REGPATH, path, MInt32(MSCsLen(path) + 1));
}

MRESULT ZEKO_GetVersionInfo(MInt32* major, MInt32* minor, MInt32* build, MChar* buffer, MInt32 size) {
  // The manager reports the platform base's own version.
  return ODXUTILS_GetVersionInfo(major, minor, build, buffer, size);
}
