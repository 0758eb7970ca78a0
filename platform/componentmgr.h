// The component manager: a registry of codec components (kept in ascending
// unsigned id order) and per-thread global data, the small settings the codec
// framework shares between its layers. All registry and global-data operations
// of one manager are serialised by its own mutex, so several threads may use one
// manager at once; each thread sees only the entries it stored.
#pragma once

#include <pthread.h>

#include "platform/darray.h"
#include "platform/mtypes.h"

typedef MUInt32 ZekoComponentID;
typedef MUInt32 ZekoGlobalDataID;
typedef MUInt32 ZekoComponentClass;

struct ZEKO_MANAGER;
typedef ZEKO_MANAGER* ZEKO_HANDLE;

typedef MRESULT (*ZekoComponentCreator)(ZEKO_HANDLE manager, void** outComponent);
// The release function stored under ZEKO_GD_RELEASE_FN: called at destruction
// with the address of the same thread's ZEKO_GD_HANDLE_POOL block.
typedef void (*ZekoGlobalDataRelease)(void* block);

enum : MRESULT {
  ZEKO_OK = 0,
  ZEKO_ERR_NOT_FOUND = 1,
  ZEKO_ERR_INVALID_PARAM = 2,
  ZEKO_ERR_UNSUPPORTED = 3,
  ZEKO_ERR_NO_MEMORY = 4,
  ZEKO_ERR_EXISTS_OR_END = 5,
  ZEKO_ERR_BUFFER_SMALL = 9,
};

enum : ZekoGlobalDataID {
  ZEKO_GD_MEMCONTEXT = 0x80000001,
  ZEKO_GD_REGPATH = 0x80000003,
  ZEKO_GD_INTERNAL_RAM = 0x92000001,
  ZEKO_GD_HANDLE_POOL = 0x92000002,
  ZEKO_GD_RELEASE_FN = 0x92000003,
};

constexpr ZekoComponentID ZEKO_PLUGINMGR_ID = 0x81000010;

struct ZEKO_REGISTRY_ENTRY {
  ZekoComponentID id;
  ZekoComponentCreator create;
  MUInt32 registration;  // the registration counter's value when added
  ZekoComponentClass componentClass;
  MUInt32 subtype;
  MUInt32 priority;
};

struct ZEKO_GLOBALDATA_ENTRY {
  ZekoGlobalDataID key;
  MInt32 size;        // as given when the entry was made
  void* block;        // from the manager's context, size rounded up to 4
  uintptr_t owner;    // token of the thread that stored it (never reused)
};

struct ZEKO_COMPONENT_INFO {
  ZekoComponentID id;
  ZekoComponentClass componentClass;
  MUInt32 subtype;
  MUInt32 priority;
};

struct ZEKO_ENUMERATOR {
  MInt32 next;
  MUInt32 pluginCookie;
};

struct ZEKO_MANAGER {
  ODX_DArray registry;    // of ZEKO_REGISTRY_ENTRY
  ODX_DArray globalData;  // of ZEKO_GLOBALDATA_ENTRY
  MMemContext context;
  MUInt32 counter;
  void* pluginManager;    // never created
  pthread_mutex_t lock;   // serialises every registry and global-data operation
};

MRESULT ZEKO_Create(MMemContext context, ZEKO_HANDLE* out);
MRESULT ZEKO_Destroy(ZEKO_HANDLE manager);
MRESULT ZEKO_RegisterEx(ZEKO_HANDLE manager, ZekoComponentID id, ZekoComponentClass componentClass,
                        MUInt32 subtype, MUInt32 priority, ZekoComponentCreator create);
MRESULT ZEKO_CreateComponent(ZEKO_HANDLE manager, ZekoComponentID id, void** outComponent);
MRESULT ZEKO_GetComponentInfo(ZEKO_HANDLE manager, ZekoComponentID id, ZEKO_COMPONENT_INFO* info);
MRESULT ZEKO_EnumComponentStart(ZEKO_HANDLE manager, ZEKO_ENUMERATOR** out);
MRESULT ZEKO_EnumComponentNext(ZEKO_HANDLE manager, ZEKO_ENUMERATOR* e, ZEKO_COMPONENT_INFO* info);
MRESULT ZEKO_EnumComponentEnd(ZEKO_HANDLE manager, ZEKO_ENUMERATOR* e);
MRESULT ZEKO_SetGlobalData(ZEKO_HANDLE manager, ZekoGlobalDataID key, const void* data, MInt32 size);
MRESULT ZEKO_GetGlobalData(ZEKO_HANDLE manager, ZekoGlobalDataID key, void* buffer, MInt32 size);
// 9 when the stored value is larger than `size` (the pointer is left as it was).
MRESULT ZEKO_GetGlobalDataPtr(ZEKO_HANDLE manager, ZekoGlobalDataID key, void** out, MInt32 size);
MRESULT ZEKO_RemoveGlobalData(ZEKO_HANDLE manager, ZekoGlobalDataID key);
MRESULT ZEKO_SetDynComponentRegPath(ZEKO_HANDLE manager, const MChar* path);
MRESULT ZEKO_GetVersionInfo(MInt32* major, MInt32* minor, MInt32* build, MChar* buffer, MInt32 size);

// The work behind the ZEKO_ calls.
MRESULT ZEKO_CMgrUnregister(ZEKO_HANDLE manager, ZekoComponentID id);
MRESULT MPlugInMgr_Create(ZEKO_HANDLE manager, void** outComponent);
