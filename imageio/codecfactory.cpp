// Codec components: the memory-manager record of handles and components, the
// one create protocol that every component follows (object from the calling
// thread's memory context, table inside the object), and the lookup that the
// codec framework uses to pick components by class and subtype, best first.
#include <cstddef>
#include <utility>

#include "imageio/codecfactory.h"

namespace {

void* s_MMgrAlloc(MMgr* mgr, MUInt32 size, MBool fast) {
  (void)fast;  // the fast path allocates like the other one
  if (!mgr || size == 0 || MInt32(size) < 0) return nullptr;
  return MMemAlloc(mgr->context, size);
}

}  // namespace

MUInt32 MMgrInit(MMemContext context, MMgr** out) {
  if (!out) return IMG_ERR_INVALID_PARAM;
  MMgr* m = static_cast<MMgr*>(MMemAlloc(context, sizeof(MMgr)));
  if (!m) return IMG_ERR_NO_MEMORY;
  *m = MMgr{context, nullptr};
  *out = m;
  return IMG_OK;
}

MUInt32 MMgrUninit(MMgr* mgr) {
  if (mgr) MMemFree(mgr->context, mgr);
  return IMG_OK;
}

void* MMgrAlloc(MMgr* mgr, MUInt32 size) { return s_MMgrAlloc(mgr, size, 0); }
void* MMgrAllocFast(MMgr* mgr, MInt32 size) { return s_MMgrAlloc(mgr, MUInt32(size), 1); }

void MMgrFree(MMgr* mgr, void* block) {
  if (mgr && block) MMemFree(mgr->context, block);
}

MUInt32 MMgrGetMemContext(MMgr* mgr, MMemContext* out) {
  if (out) *out = 0;
  if (!mgr || !out) return IMG_ERR_INVALID_PARAM;
  *out = mgr->context;
  return IMG_OK;
}

MUInt32 MMgrSetIramMgr(MMgr* mgr) { return mgr ? IMG_OK : IMG_ERR_INVALID_PARAM; }

MUInt32 MMgrGetIramMgr(MMgr* mgr, void** out) {
  if (out) *out = nullptr;
  if (!mgr || !out) return IMG_ERR_INVALID_PARAM;
  *out = mgr->iramMgr;
  return IMG_OK;
}

MUInt32 MCodecComponentCreate(ZEKO_HANDLE zeko, MUInt32 objectSize, MUInt32 tableOffset,
                              const MCodecComponentTable* slots, MCodecComponent** out) {
  if (!zeko || !out || !slots) return IMG_ERR_INVALID_PARAM;
  if (tableOffset < sizeof(MCodecComponent) ||
      MUInt64(tableOffset) + sizeof(MCodecComponentTable) > objectSize ||
      tableOffset % alignof(MCodecComponentTable) != 0)
    return IMG_ERR_INVALID_PARAM;
  // Both values stay as preset when the thread stored none.
  MMemContext context = 0;
  ZEKO_GetGlobalData(zeko, ZEKO_GD_MEMCONTEXT, &context, MInt32(sizeof(MMemContext)));
  MUInt32 internalRam = 0;
  ZEKO_GetGlobalData(zeko, ZEKO_GD_INTERNAL_RAM, &internalRam, MInt32(sizeof(internalRam)));

  MUInt8* block = static_cast<MUInt8*>(MMemAlloc(context, objectSize));
  if (!block) return IMG_ERR_NO_MEMORY;
  MMemSet(block, 0, objectSize);
  MCodecComponent* c = reinterpret_cast<MCodecComponent*>(block);
  c->zeko = zeko;
  MCodecComponentTable* table = reinterpret_cast<MCodecComponentTable*>(block + tableOffset);
  *table = *slots;
  c->table = table;
  if (MMgrInit(context, &c->mgr) != IMG_OK) {
    MMemFree(context, block);
    return IMG_ERR_NO_MEMORY;
  }
  if (internalRam) MMgrSetIramMgr(c->mgr);
  *out = c;
  return IMG_OK;
}

MUInt32 MCodecComponentDestroy(void* self) {
  if (!self) return IMG_ERR_INVALID_PARAM;
  MCodecComponent* c = static_cast<MCodecComponent*>(self);
  MMemContext context = 0;
  MMgrGetMemContext(c->mgr, &context);
  MMgrUninit(c->mgr);
  MMemFree(context, c);
  return IMG_OK;
}

MUInt32 MCodecComponentVersionInfo(void* self, MInt32* major, MInt32* minor, MInt32* build,
                                   MChar* text, MInt32 size) {
  (void)self;
  if (major) *major = 2;
  if (minor) *minor = 0;
  if (build) *build = 2;
  if (text) return MUInt32(ODX_FormatVersionInfo(2, 0, 2, "01252007", text, size));
  return IMG_OK;
}

MUInt32 GetCodecSubType(MUInt32 fileType) {
  switch (fileType) {
    case IMG_FILE_BMP: return MCODEC_SUB_BMP;
    case IMG_FILE_JPEG: return MCODEC_SUB_JPEG;
    case IMG_FILE_GIF: return MCODEC_SUB_GIF;
    case IMG_FILE_PNG: return MCODEC_SUB_PNG;
    case IMG_FILE_WBMP: return MCODEC_SUB_WBMP;
    case IMG_FILE_TIFF: return MCODEC_SUB_TIFF;
    case IMG_FILE_SWF: return MCODEC_SUB_SWF;
    case IMG_FILE_SVG: return MCODEC_SUB_SVG;
    case IMG_FILE_ICO: return MCODEC_SUB_ICO;
    case IMG_FILE_MBITMAP: return MCODEC_SUB_MBITMAP;
    default: return MCODEC_SUB_NONE;
  }
}

void DoQuickSort(ZEKO_COMPONENT_INFO* r, MInt32 first, MInt32 last) {
  while (last > first) {
    const MUInt32 pivot = r[first].priority;
    MInt32 at = first;  // where the pivot record is now
    MInt32 right = last;
    while (at < right) {
      while (at < right && r[right].priority >= pivot) --right;
      if (at != right) std::swap(r[at], r[right]);  // pivot to `right`
      while (at < right && r[at].priority <= pivot) ++at;
      if (at != right) std::swap(r[at], r[right]);  // pivot back to `at`
    }
    DoQuickSort(r, first, at - 1);
    first = at + 1;
  }
}

MUInt32 MdUtilsFindCodecComponents(ZEKO_HANDLE zeko, MUInt32 query, MUInt32* ids, MInt32 room) {
  if (!zeko) return IMG_ERR_INVALID_PARAM;
  if (!ids && room > 0) return IMG_ERR_INVALID_PARAM;
  constexpr MInt32 kMaxCandidates = 10;
  ZEKO_COMPONENT_INFO found[kMaxCandidates];
  MInt32 n = 0;
  ZEKO_ENUMERATOR* e = nullptr;
  const MRESULT r = ZEKO_EnumComponentStart(zeko, &e);
  if (r) return MUInt32(r);
  const MUInt32 cls = query & MCODEC_CLASS_MASK, sub = query & MCODEC_SUBTYPE_MASK;
  ZEKO_COMPONENT_INFO info;
  while (n < kMaxCandidates && ZEKO_EnumComponentNext(zeko, e, &info) == ZEKO_OK) {
    if (info.componentClass == cls && (info.subtype == MCODEC_SUBTYPE_ANY || info.subtype == sub))
      found[n++] = info;
  }
  ZEKO_EnumComponentEnd(zeko, e);
  if (n == 0) return IMG_ERR_NO_COMPONENT;
  DoQuickSort(found, 0, n - 1);
  for (MInt32 i = 0; i < n && i < room; ++i) ids[i] = found[n - 1 - i].id;
  return IMG_OK;
}
