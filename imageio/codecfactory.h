// Codec components and their lookup: the memory-manager record through which
// handles and components allocate, the component object with its seven-slot
// operation table, the create protocol every component follows, and the
// search of the component manager's registry by class and subtype.
#pragma once

#include "imageio/mdutils.h"

// ---- Memory-manager record ----------------------------------------------

struct MMgr {
  MMemContext context;  // 0: the C heap
  void* iramMgr;        // internal-RAM manager: nothing stores one
};

MUInt32 MMgrInit(MMemContext context, MMgr** out);
MUInt32 MMgrUninit(MMgr* mgr);
// Null for a null record, a size of 0 or one negative as int32, or no room.
void* MMgrAlloc(MMgr* mgr, MUInt32 size);
void* MMgrAllocFast(MMgr* mgr, MInt32 size);
void MMgrFree(MMgr* mgr, void* block);
MUInt32 MMgrGetMemContext(MMgr* mgr, MMemContext* out);
MUInt32 MMgrSetIramMgr(MMgr* mgr);
MUInt32 MMgrGetIramMgr(MMgr* mgr, void** out);

// ---- Component object ---------------------------------------------------

enum : MUInt32 {
  MCODEC_CLASS_DECODER = 0x1000000,
  MCODEC_CLASS_ENCODER = 0x2000000,
  MCODEC_CLASS_MASK = 0xFF000000,
  MCODEC_SUBTYPE_MASK = 0xFFFF,
  MCODEC_SUBTYPE_ANY = 0xFFFF,
};

// Subtypes a component registers with (ZekoComponentClass).
enum : MUInt32 {
  MCODEC_SUB_NONE = 0,
  MCODEC_SUB_BMP = 1,
  MCODEC_SUB_JPEG = 2,
  MCODEC_SUB_GIF = 3,
  MCODEC_SUB_PNG = 4,
  MCODEC_SUB_WBMP = 5,
  MCODEC_SUB_TIFF = 6,
  MCODEC_SUB_SWF = 7,
  MCODEC_SUB_SVG = 8,
  MCODEC_SUB_ICO = 9,
  MCODEC_SUB_MBITMAP = 10,
};

// The components of the system (all of priority 3).
enum : MUInt32 {
  MCODEC_ID_JPEG_DECODER = 0x81001202,
  MCODEC_ID_JPEG_ENCODER = 0x81002202,
  MCODEC_ID_GIF_DECODER = 0x81001003,
  MCODEC_ID_MBITMAP_DECODER = 0x81001008,
  MCODEC_PRIORITY = 3,
};

// Encoder create record: the components read the first four words only.
struct MCodecEncodeParam {
  MStream stream;
  MInt32 width;
  MInt32 height;
  MUInt32 colour;  // OldColorID of the rows the caller will hand in
  MInt32 reserved[2];
};

typedef MUInt32 (*MCodecInitProc)(void* self, void* arg);  // MStream, or MCodecEncodeParam*
typedef MUInt32 (*MCodecDestroyProc)(void* self);
typedef MUInt32 (*MCodecGetTypeIDProc)(void* self, MUInt32* id);
typedef MUInt32 (*MCodecGetVersionInfoProc)(void* self, MInt32* major, MInt32* minor,
                                            MInt32* build, MChar* text, MInt32 size);
typedef MUInt32 (*MCodecGetPropProc)(void* self, MUInt32 id, void* buffer, MInt32 size);
typedef MUInt32 (*MCodecSetPropProc)(void* self, MUInt32 id, const void* data, MInt32 size);
typedef MUInt32 (*MCodecDecScanlinesProc)(void* self, MUInt8* planes[3], MInt32 pitches[3],
                                          MInt32* firstRow, MInt32* lines);
typedef MUInt32 (*MCodecEncScanlinesProc)(void* self, const MUInt8* const planes[3],
                                          const MInt32 pitches[3], MInt32* lines);

// The seven operation slots, in this order.
struct MCodecComponentTable {
  MCodecInitProc s_Init;
  MCodecDestroyProc s_Destroy;
  MCodecGetTypeIDProc s_GetTypeID;
  MCodecGetVersionInfoProc s_GetVersionInfo;
  MCodecGetPropProc s_GetProp;
  MCodecSetPropProc s_SetProp;
  union {
    MCodecDecScanlinesProc s_DecScanlines;
    MCodecEncScanlinesProc s_EncScanlines;
  };
};

// The head of every component object. The object is one block: its own
// state follows the head, and the operation table lies inside it (at its
// end), pointed to by word 0.
struct MCodecComponent {
  MCodecComponentTable* table;  // word 0
  MMgr* mgr;                    // word 1: the object's memory manager
  ZEKO_HANDLE zeko;             // word 2: the manager it was created with
};

// The create protocol, written once for every component: 2 for a null
// manager or output (or a layout whose table does not fit the object); the
// object of `objectSize` bytes comes zeroed from the calling thread's memory
// context (global data ZEKO_GD_MEMCONTEXT; absent: the C heap), gets its
// manager, its MMgr over the same context (marked for internal RAM when
// ZEKO_GD_INTERNAL_RAM is non-zero) and the table at `tableOffset`; 4 for no
// memory; 0 with the object in *out.
MUInt32 MCodecComponentCreate(ZEKO_HANDLE zeko, MUInt32 objectSize, MUInt32 tableOffset,
                              const MCodecComponentTable* slots, MCodecComponent** out);
// Frees the object's MMgr and the object into the context it came from; 2 on
// null. A component's s_Destroy releases its own resources first.
MUInt32 MCodecComponentDestroy(void* self);
// s_GetVersionInfo of every component: 2, 0, 2 and "2.0.2.01252007".
MUInt32 MCodecComponentVersionInfo(void* self, MInt32* major, MInt32* minor, MInt32* build,
                                   MChar* text, MInt32 size);

// ---- Lookup -------------------------------------------------------------

MUInt32 GetCodecSubType(MUInt32 fileType);
// Candidate ids of the class (query & 0xFF000000) and subtype (query &
// 0xFFFF, or components of subtype 0xFFFF) into ids, best first, at most
// `room`: 0, 2 for a null manager, 0x80000 when none is registered.
MUInt32 MdUtilsFindCodecComponents(ZEKO_HANDLE zeko, MUInt32 query, MUInt32* ids, MInt32 room);
// In-place quicksort by ascending priority; records of equal priority keep
// their places.
void DoQuickSort(ZEKO_COMPONENT_INFO* records, MInt32 first, MInt32 last);
