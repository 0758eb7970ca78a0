// Codec framework: the memory-manager record, the component create protocol
// and the lookup by class and subtype (best first); the codec handle in front
// of a component, with its property layer, scanline calls that convert rows
// or blocks through a colour-convert context (decoding) or 32-row strips
// (encoding), the zoom path, and the one-call zoomed decode into a buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imageio/mdutils_pp.h"
#include "imageio/oxcolorconvert.h"
#include "jpeg/djpeg_api.h"

#include "imageio/codecfactory.h"

namespace {

// The cast to a signed value refuses sizes with the top bit set. A call such as MMgrAllocFast(mgr,
// -1) arrives here as 0xFFFFFFFF and gets null rather than a 4 GiB request. A size of 0 also gives
// null, so a null result does not by itself mean that memory ran out.
void* s_MMgrAlloc(MMgr* mgr, MUInt32 size, MBool fast) {
  (void)fast;  // the fast path allocates like the other one
  if (!mgr || size == 0 || MInt32(size) < 0) return nullptr;
  return MMemAlloc(mgr->context, size);
}

}  // namespace

// The record is allocated from the same context that it stores, which lets MMgrUninit free it with
// nothing but the record in hand. On failure *out is left as it was.
MUInt32 MMgrInit(MMemContext context, MMgr** out) {
  if (!out) return IMG_ERR_INVALID_PARAM;
  MMgr* m = static_cast<MMgr*>(MMemAlloc(context, sizeof(MMgr)));
  if (!m) return IMG_ERR_NO_MEMORY;
  *m = MMgr{context, nullptr};
  *out = m;
  return IMG_OK;
}

// Frees the record alone. Blocks taken through it must be given back first, because MMgrFree reads
// the context from this record. A null manager counts as success, so cleanup code can call it
// without a test.
MUInt32 MMgrUninit(MMgr* mgr) {
  if (mgr) MMemFree(mgr->context, mgr);
  return IMG_OK;
}

void* MMgrAlloc(MMgr* mgr, MUInt32 size) { return s_MMgrAlloc(mgr, size, 0); }
void* MMgrAllocFast(MMgr* mgr, MInt32 size) { return s_MMgrAlloc(mgr, MUInt32(size), 1); }

void MMgrFree(MMgr* mgr, void* block) {
  if (mgr && block) MMemFree(mgr->context, block);
}

// The result is set to 0 before the checks, so a caller with a null manager gets context 0 along
// with the error.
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

// Builds a component in one zeroed block of objectSize bytes: the common record at offset 0 and a
// private copy of the function table at tableOffset. The table shares the block, so
// MCodecComponentDestroy releases both with one free. Since the slots are copied, the caller's
// table need not outlive the call. *out is written on success alone.
MUInt32 MCodecComponentCreate(ZEKO_HANDLE zeko, MUInt32 objectSize, MUInt32 tableOffset,
                              const MCodecComponentTable* slots, MCodecComponent** out) {
  if (!zeko || !out || !slots) return IMG_ERR_INVALID_PARAM;
  // The table has to lie behind the common record, inside the block and on its own alignment. The
  // sum is formed in 64 bits: an offset close to 4 GiB would wrap in 32 bits and pass the size
  // test.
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
  // Zeroing the whole block gives the fields that a derived component keeps behind the common
  // record a defined start value.
  MMemSet(block, 0, objectSize);
  MCodecComponent* c = reinterpret_cast<MCodecComponent*>(block);
  c->zeko = zeko;
  MCodecComponentTable* table = reinterpret_cast<MCodecComponentTable*>(block + tableOffset);
  *table = *slots;
  c->table = table;
  // Until this succeeds the block has no other owner, so it is freed here with the local context.
  // MCodecComponentDestroy could not do it, as it looks the context up in the manager.
  if (MMgrInit(context, &c->mgr) != IMG_OK) {
    MMemFree(context, block);
    return IMG_ERR_NO_MEMORY;
  }
  if (internalRam) MMgrSetIramMgr(c->mgr);
  *out = c;
  return IMG_OK;
}

// Releases a component made by MCodecComponentCreate. The order matters: the context is stored in
// the manager, so it is read before MMgrUninit frees that record, and the component block goes
// last because it holds the manager pointer. The function table disappears with the block.
MUInt32 MCodecComponentDestroy(void* self) {
  if (!self) return IMG_ERR_INVALID_PARAM;
  MCodecComponent* c = static_cast<MCodecComponent*>(self);
  MMemContext context = 0;
  MMgrGetMemContext(c->mgr, &context);
  MMgrUninit(c->mgr);
  MMemFree(context, c);
  return IMG_OK;
}

// Each output is optional. With a text buffer the return value is whatever ODX_FormatVersionInfo
// returns; without one it is IMG_OK.
MUInt32 MCodecComponentVersionInfo(void* self, MInt32* major, MInt32* minor, MInt32* build,
                                   MChar* text, MInt32 size) {
  (void)self;
  if (major) *major = 2;
  if (minor) *minor = 0;
  if (build) *build = 2;
  if (text) return MUInt32(ODX_FormatVersionInfo(2, 0, 2, "01252007", text, size));
  return IMG_OK;
}

// Maps a file type to the subtype bits of a component query. A type not listed yields
// MCODEC_SUB_NONE, and the create functions treat a zero subtype as unsupported.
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

// Sorts r[first..last], both ends included, by rising priority. Priorities 5, 3, 8 go as follows:
// the pivot 5 swaps with 3, giving 3, 5, 8, and the pivot rests at index 1 between its two parts.
// Records of equal priority may change their order: 5a, 5b, 3 ends as 3, 5b, 5a.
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
    // The part left of the pivot is sorted by recursion, the part right of it by the next turn of
    // the outer loop. An empty part has last below first and ends at once.
    DoQuickSort(r, first, at - 1);
    first = at + 1;
  }
}

// Writes the ids of matching components to ids, highest priority first, at most `room` of them.
// Entries past the last match are not touched, so callers pass a zero-filled array and read up to
// the first zero. With room 0 and null ids the call just tells whether a match exists.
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
  // The count is tested before the next record is fetched, so found[] cannot overflow. Matches
  // after the tenth are not looked at, whatever their priority.
  while (n < kMaxCandidates && ZEKO_EnumComponentNext(zeko, e, &info) == ZEKO_OK) {
    if (info.componentClass == cls && (info.subtype == MCODEC_SUBTYPE_ANY || info.subtype == sub))
      found[n++] = info;
  }
  // Closed before the count is examined, so the enumeration also ends when nothing matched.
  ZEKO_EnumComponentEnd(zeko, e);
  if (n == 0) return IMG_ERR_NO_COMPONENT;
  DoQuickSort(found, 0, n - 1);
  // The sort is ascending, so the list is read from its end: priorities 1, 4, 9 put the id of the
  // 9 in ids[0].
  for (MInt32 i = 0; i < n && i < room; ++i) ids[i] = found[n - 1 - i].id;
  return IMG_OK;
}

// ---- Codec handles ------------------------------------------------------

namespace {

// Also the room for encoder lookups. It equals kMaxCandidates in MdUtilsFindCodecComponents, so
// every record collected there fits.
constexpr MInt32 kMaxDecoderCandidates = 10;

// Property data arrives as untyped bytes, sometimes at an offset inside a larger record, so it is
// copied out rather than read through a cast pointer that might be misaligned.
MUInt32 readU32(const void* data) {
  MUInt32 v;
  std::memcpy(&v, data, 4);
  return v;
}

// Records the requested side of the conversion for a decoder and the component's side for an
// encoder; describeSrc holds the opposite one. The presets (no subsampling, 8 bits, one plane)
// stand for whatever the lookup does not write.
void describeDst(MCodecHandle* h, MUInt32 color) {
  MUInt32 xs = 1, ys = 1, bits = 8, planes = 1;
  h->dstColorId = MdUtilsFormatOldColorID(color, &xs, &ys, &bits, &planes);
  h->dstHSub = xs;
  h->dstVSub = ys;
  h->dstBitsPerPixel = bits;
  h->dstPlaneCount = planes;
}

void describeSrc(MCodecHandle* h, MUInt32 color) {
  MUInt32 xs = 1, ys = 1, bits = 8, planes = 1;
  h->srcColorId = MdUtilsFormatOldColorID(color, &xs, &ys, &bits, &planes);
  h->srcHSub = xs;
  h->srcVSub = ys;
  h->srcBitsPerPixel = bits;
  h->srcPlaneCount = planes;
}

// The top four bits carry the colour family: 0x50000811 >> 28 is 5.
inline bool isYuvId(MUInt32 id) { return (id >> 28) == 5; }
// Replaces bits 12 and 13 and keeps the rest: 0x50000811 with variant 0x1000 becomes 0x50001811.
inline MUInt32 withVariant(MUInt32 id, MUInt32 variant) { return (id & ~0x3000u) | variant; }

// This and compSetProp go straight to the component's table, past the cached palettes and colour
// handling of MOld_GetProp and MOld_SetProp. Neither checks h->component, so the caller must know
// that one is attached.
MUInt32 compGetProp(MCodecHandle* h, MUInt32 id, void* buffer, MInt32 size) {
  return h->component->table->s_GetProp(h->component, id, buffer, size);
}
MUInt32 compSetProp(MCodecHandle* h, MUInt32 id, const void* data, MInt32 size) {
  return h->component->table->s_SetProp(h->component, id, data, size);
}

// The colour-convert context from the component's colour to the requested
// one, with the settings the file type asks for. When none can be made the
// handle goes on delivering the component's colour (3), never one laid out
// for another.
MUInt32 MakeConvertContext(MCodecHandle* h) {
  std::memset(h->convertOptions, 0, sizeof(h->convertOptions));
  MPIXEL requested{}, native{};
  MUtilsFormat2MPixel(h->requestedColor, &requested);
  MUtilsFormat2MPixel(h->nativeColor, &native);
  // Without an alpha set through MCODEC_PROP_ALPHA the conversion uses 255. DecodeDataJpeg fills
  // the same slot in the same way.
  h->convertOptions[10] = h->alphaSet ? h->alphaValue : 255;
  // Both sides get the same rectangle, so this context is asked to convert colours without
  // resizing. The rectangle for the actual rows is passed with each MCC_Process call.
  const __tag_rect whole = {0, 0, 25600, 25600};
  MCC_HANDLE* m = MCC_Init(h->zeko, h->convertOptions, &whole, &requested, &whole, &native, 0, 0,
                           h->multiPass == 0);
  // Falling back to the component's colour keeps the rule that MOld_DecodeScanlines checks: with
  // no context, requestedColor equals nativeColor.
  if (!m) {
    h->requestedColor = h->nativeColor;
    return IMG_ERR_UNSUPPORTED;
  }
  h->mcc = m;
  const MUInt32 c = h->requestedColor;
  // The flag is cleared on the handle itself, not just for this context. It stays 0 for later
  // contexts until a GIF frame with transparency sets it again in MOld_GetProp.
  if (c != 36 && c != 37) h->transparencySupported = 0;
  if (h->fileType == IMG_FILE_BMP) {
    MCC_SetbSupportTransparency(m, 0);
  } else if (h->fileType == IMG_FILE_ICO) {
    MCC_SetbTransColorICO(m, 1);
  } else {
    MCC_SetbTransColorGif(m, h->frameTransparency);
    MCC_SetbTransColorPng(m, h->pngTransparency);
    MCC_SetTransColor(m, h->transparentIndex & 255);
    MCC_SetbSupportTransparency(m, h->transparencySupported);
  }
  if (c == 36 || c == 37) MCC_SetAlpha(m, h->alphaSet, h->alphaValue);
  return IMG_OK;
}

// Allocates a zeroed handle and its memory manager, with no component yet. From here on the
// manager holds the context that MOld_Destroy needs, so callers undo a later failure by calling
// MOld_Destroy rather than freeing the handle themselves.
MUInt32 newHandle(ZEKO_HANDLE zeko, MUInt32 isDecoder, MCodecHandle** out) {
  MMemContext context = 0;
  ZEKO_GetGlobalData(zeko, ZEKO_GD_MEMCONTEXT, &context, MInt32(sizeof(context)));
  MUInt32 internalRam = 0;
  ZEKO_GetGlobalData(zeko, ZEKO_GD_INTERNAL_RAM, &internalRam, MInt32(sizeof(internalRam)));
  MCodecHandle* h = static_cast<MCodecHandle*>(MMemAlloc(context, sizeof(MCodecHandle)));
  if (!h) return IMG_ERR_NO_MEMORY;
  MMemSet(h, 0, sizeof(MCodecHandle));
  h->zeko = zeko;
  h->isDecoder = isDecoder;
  if (isDecoder) {
    h->transparentIndex = 255;
    h->transparencySupported = 1;
    h->yuvVariant = 0x1000;
    h->resizeMode = 2;
  }
  if (MMgrInit(context, &h->memMgr) != IMG_OK) {
    MMemFree(context, h);
    return IMG_ERR_NO_MEMORY;
  }
  if (internalRam) MMgrSetIramMgr(h->memMgr);
  *out = h;
  return IMG_OK;
}

// A null name counts as having no such extension. MCodec_CreateDecoderEx passes null, so through
// that entry a WBMP type found by detection is never kept.
bool hasWbmpExtension(const MChar* name) {
  if (!name) return false;
  const MChar* dot = MSCsRChr(name, '.');
  return dot && MSCsICmp(dot, ".WBMP") == 0;
}

// Decoder creation, shared by the three entry points. `byComponent`: the
// given component id alone (MCodec_DecodeCreate); `given`: a file type that
// is taken unchanged (the Ex forms; 0 detects).
MUInt32 createDecoder(ZEKO_HANDLE zeko, MStream stream, const MChar* fileName, MUInt32 fileType,
                      bool exForm, MUInt32 componentId, const MUInt32* excludeIds,
                      MInt32 excludeCount, MCodecHandle** out) {
  if (!zeko || !stream || !out) return IMG_ERR_INVALID_PARAM;
  MCodecHandle* h = nullptr;
  MUInt32 r = newHandle(zeko, 1, &h);
  if (r) return r;
  // Must start zeroed: the lookup reports no count, and the loop below counts ids up to the first
  // zero.
  MUInt32 ids[kMaxDecoderCandidates] = {};
  MInt32 count = 0;
  MUInt32 subtype = 0;
  if (!exForm) {
    MUInt32 type = 0;
    MdUtilsGetImgInfo(stream, &type, nullptr, nullptr);
    h->fileType = type;
    subtype = GetCodecSubType(type);
    if (type == 0 || subtype == 0) r = IMG_ERR_UNSUPPORTED;
  } else {
    MUInt32 type = fileType;
    // Detection runs only for type 0. A WBMP type found that way needs the file extension to
    // confirm it, or else the choice is left to the components themselves. A WBMP type given by
    // the caller is taken as it stands.
    if (type == 0) {
      MdUtilsGetImgInfo(stream, &type, nullptr, nullptr);
      if (type == IMG_FILE_WBMP && !hasWbmpExtension(fileName)) type = IMG_FILE_BY_COMPONENT;
    }
    h->fileType = type;
    // Type 0 and IMG_FILE_BY_COMPONENT leave the subtype at 0, so the lookup asks for the bare
    // decoder class and the candidates' s_Init decides which of them takes the stream.
    if (type != 0 && type != IMG_FILE_BY_COMPONENT) {
      subtype = GetCodecSubType(type);
      if (subtype == 0) r = IMG_ERR_UNSUPPORTED;
    }
  }
  if (r == 0) {
    if (!exForm && componentId) {
      ids[0] = componentId;
      count = 1;
    } else {
      r = MdUtilsFindCodecComponents(zeko, MCODEC_CLASS_DECODER | subtype, ids,
                                     kMaxDecoderCandidates);
      for (count = 0; count < kMaxDecoderCandidates && ids[count]; ++count) {
      }
    }
  }
  if (r == 0) {
    // The position is remembered because each candidate's s_Init may read from the stream. Before
    // each attempt the stream is put back here, so every candidate sees the same first byte.
    const MUInt32 at = MStreamTell(stream);
    // Holds the error of the latest candidate that failed. If all candidates are excluded, this
    // first value is what the caller gets.
    MUInt32 last = IMG_ERR_NO_COMPONENT;
    for (MInt32 i = 0; i < count; ++i) {
      bool excluded = false;
      for (MInt32 k = 0; excludeIds && k < excludeCount; ++k) excluded |= excludeIds[k] == ids[i];
      if (excluded) continue;
      void* object = nullptr;
      const MRESULT cr = ZEKO_CreateComponent(zeko, ids[i], &object);
      if (cr) {
        last = MUInt32(cr);
        break;  // a failing creator ends the attempt
      }
      if (!object) {
        last = IMG_ERR_INVALID_PARAM;
        continue;
      }
      MCodecComponent* c = static_cast<MCodecComponent*>(object);
      MStreamSeek(stream, MSTREAM_SEEK_BEGIN, MInt32(at));
      const MUInt32 ir = c->table->s_Init(c, stream);
      // A component that refuses the stream is destroyed at once and the next one is tried.
      // h->component is set only after a successful s_Init, so MOld_Destroy cannot meet a
      // component already destroyed here.
      if (ir) {
        c->table->s_Destroy(c);
        last = ir;
        continue;
      }
      h->component = c;
      break;
    }
    if (!h->component) r = last;
  }
  if (r == 0) {
    MCodecComponent* c = h->component;
    c->table->s_GetTypeID(c, &h->componentId);
    const bool png = !exForm || fileType == IMG_FILE_PNG;
    if (png) {
      MUInt32 v = 0;
      // Whether the component answers is what counts, not the number of passes.
      // MOld_DecodeScanlines counts passes only when multiPass is set.
      if (compGetProp(h, MCODEC_PROP_PNG_PASSES, &v, 4) == 0) h->multiPass = 1;
      compGetProp(h, MCODEC_PROP_PNG_TRANSPARENCY, &h->pngTransparency, 4);
    }
    r = compGetProp(h, MCODEC_PROP_NATIVE_COLOR, &h->nativeColor, 4);
  }
  if (r == 0) {
    // Requested and native colour start out equal, so rows go straight to the caller until another
    // colour is set and a convert context is made.
    h->requestedColor = h->nativeColor;
    describeDst(h, h->nativeColor);
    describeSrc(h, h->nativeColor);
    MInt32 size[2] = {0, 0};
    r = compGetProp(h, MCODEC_PROP_SIZE, size, 8);
    h->imageWidth = size[0];
    h->imageHeight = size[1];
  }
  if (r == 0) {
    MInt32 n = 0;
    // A component that does not know this property, or reports no entries, simply leaves the
    // handle without a palette; that is no error. The 1024 bytes hold 256 entries of four bytes.
    if (compGetProp(h, MCODEC_PROP_PALETTE_COUNT, &n, 4) == 0 && n > 0) {
      h->globalPalette = static_cast<MUInt32*>(MMgrAlloc(h->memMgr, 1024));
      if (!h->globalPalette) r = IMG_ERR_NO_MEMORY;
      else {
        // Asked with its real size: the GIF component counts its table in
        // bytes. Entries past the table stay black.
        MMemSet(h->globalPalette, 0, 1024);
        r = compGetProp(h, MCODEC_PROP_PALETTE, h->globalPalette, 1024);
      }
    }
  }
  // Every failure after newHandle ends here. MOld_Destroy copes with a handle at any stage, with
  // or without component and palette, and *out stays untouched.
  if (r) {
    MOld_Destroy(h);
    return r;
  }
  *out = h;
  return IMG_OK;
}

}  // namespace

// The file type is detected from the stream and must be one that GetCodecSubType knows, even when
// componentId names the component. The id replaces the lookup, not the type check.
MUInt32 MCodec_DecodeCreate(ZEKO_HANDLE zeko, MStream stream, MUInt32 componentId,
                            MCodecHandle** out) {
  return createDecoder(zeko, stream, nullptr, 0, false, componentId, nullptr, 0, out);
}

// The unnamed parameter is ignored. Components listed in excludeIds are skipped during selection,
// which lets a caller ask again for the next best one.
MUInt32 MCodec_CreateDecoderEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MUInt32,
                               const MUInt32* excludeIds, MInt32 excludeCount, MCodecHandle** out) {
  return createDecoder(zeko, stream, nullptr, fileType, true, 0, excludeIds, excludeCount, out);
}

MUInt32 MCodec_CreateDecoderExWithFileName(ZEKO_HANDLE zeko, MStream stream, const MChar* fileName,
                                           MUInt32 fileType, MUInt32, const MUInt32* excludeIds,
                                           MInt32 excludeCount, MCodecHandle** out) {
  return createDecoder(zeko, stream, fileName, fileType, true, 0, excludeIds, excludeCount, out);
}

// Creates an encoder for record->width by record->height pixels and settles the input colour with
// it. record->colour is both input and output: on return it holds the colour the component takes,
// while the handle remembers the caller's colour as the source side.
MUInt32 MCodec_EncodeCreate(ZEKO_HANDLE zeko, MCodecEncodeParam* record, MUInt32 fileType,
                            MUInt32 componentId, MCodecHandle** out) {
  if (!zeko || !record || !out) return IMG_ERR_INVALID_PARAM;
  if (record->width == 0 || record->height == 0) return IMG_ERR_INVALID_PARAM;
  MCodecHandle* h = nullptr;
  MUInt32 r = newHandle(zeko, 0, &h);
  if (r) return r;
  // Without an explicit id the best encoder for the file type is used. Unlike a decoder, no second
  // candidate is tried when the first one fails.
  if (componentId == 0) {
    const MUInt32 subtype = GetCodecSubType(fileType);
    MUInt32 ids[kMaxDecoderCandidates] = {};
    if (!subtype) r = IMG_ERR_UNSUPPORTED;
    if (r == 0) r = MdUtilsFindCodecComponents(zeko, MCODEC_CLASS_ENCODER | subtype, ids,
                                               kMaxDecoderCandidates);
    if (r == 0 && ids[0] == 0) r = IMG_ERR_UNSUPPORTED;
    componentId = ids[0];
  }
  if (r == 0) {
    void* object = nullptr;
    r = MUInt32(ZEKO_CreateComponent(zeko, componentId, &object));
    if (r == 0 && !object) r = IMG_ERR_INVALID_PARAM;
    h->component = static_cast<MCodecComponent*>(object);
  }
  if (r == 0) {
    MCodecComponent* c = h->component;
    c->table->s_GetTypeID(c, &h->componentId);
    h->requestedColor = h->nativeColor = record->colour;
    // Before the encoder exists: the component only rewrites the colour to
    // the one it takes.
    compSetProp(h, MCODEC_PROP_INPUT_COLOR, &h->nativeColor, 4);
    record->colour = h->nativeColor;
    // The width sets the row length of the converting encode paths; the height is the row count
    // that MCodec_EncodeData submits.
    h->workWidth = record->width;
    h->workHeight = record->height;
    r = c->table->s_Init(c, record);
  }
  if (r) {
    MOld_Destroy(h);
    return r;
  }
  *out = h;
  // The handle already belongs to the caller at this point, so it has to be destroyed even when
  // the property call below returns an error. The two descriptions must be filled before
  // requestedColor is overwritten, since that field still holds the colour the caller asked for.
  describeDst(h, h->nativeColor);
  describeSrc(h, h->requestedColor);
  MUInt32 native = h->nativeColor;
  r = MOld_SetProp(h, MCODEC_PROP_INPUT_COLOR, &native, 4);
  h->requestedColor = h->nativeColor;
  return r;
}

// The outer property layer. It keeps the settings that the zoom and encode paths need on the
// handle and passes everything else to MOld_SetProp. For several ids the meaning depends on
// zoomMode: with it on they describe the zoomed output, with it off they go to the component.
MUInt32 MCodec_SetProp(MCodecHandle* h, MUInt32 id, const void* data, MInt32 size) {
  if (!h || !data) return IMG_ERR_INVALID_PARAM;
  const bool jpegDecoder = h->componentId == MCODEC_ID_JPEG_DECODER;
  switch (id) {
    case MCODEC_PROP_ZOOM_REGION:
      // On a JPEG decoder, setting a zoom region switches zoom mode on and setting a source region
      // switches it off again. Colour and output size are kept for zooming only while it is on, so
      // the region has to be set first.
      if (jpegDecoder) h->zoomMode = 1;
      if (!h->zoomMode) break;
      if (size != MInt32(sizeof(__tag_rect))) return IMG_ERR_INVALID_PARAM;
      std::memcpy(&h->outRegion, data, sizeof(__tag_rect));
      // Rows carried over from the last zoom call stay usable while the columns are the same.
      // Going from {0, 0, 320, 64} to {0, 64, 320, 128} keeps them; {0, 64, 160, 128} drops them.
      // StripPath checks the rows themselves later.
      if (!(h->carryValid && h->outRegion.left == h->lastRegion.left &&
            h->outRegion.right == h->lastRegion.right))
        h->carryValid = 0;
      h->lastRegion = h->outRegion;
      return IMG_OK;
    case MCODEC_PROP_SOURCE_REGION:
      if (jpegDecoder) h->zoomMode = 0;
      break;
    case MCODEC_PROP_ALPHA:
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      h->alphaSet = 1;
      h->alphaValue = readU32(data);
      return IMG_OK;
    case MCODEC_PROP_YUV_VARIANT: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      h->yuvVariant = readU32(data);
      // Only bits 12 and 13 may be set, the ones withVariant replaces.
      if (h->yuvVariant & ~0x3000u) return IMG_ERR_INVALID_PARAM;
      h->yuvVariantSet = 1;
      // The variant belongs to the component's side of the conversion, which is the source when
      // decoding and the destination when encoding.
      if (h->isDecoder && isYuvId(h->srcColorId)) h->srcColorId = withVariant(h->srcColorId, h->yuvVariant);
      if (!h->isDecoder && isYuvId(h->dstColorId)) h->dstColorId = withVariant(h->dstColorId, h->yuvVariant);
      return IMG_OK;
    }
    case MCODEC_PROP_COLOR: {
      // When zooming, the post-processor converts to the caller's colour, so that colour goes into
      // the dst fields only. The component is put back to its own colour, which also releases a
      // convert context left from another requested colour.
      if (!h->zoomMode) break;
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      describeDst(h, readU32(data));
      describeSrc(h, h->nativeColor);
      if (h->isDecoder && isYuvId(h->srcColorId) && h->yuvVariantSet)
        h->srcColorId = withVariant(h->srcColorId, h->yuvVariant);
      MUInt32 native = h->nativeColor;
      const MUInt32 r = MOld_SetProp(h, MCODEC_PROP_COLOR, &native, 4);
      h->requestedColor = h->nativeColor;
      return r;
    }
    case MCODEC_PROP_OUTPUT_SIZE: {
      // In zoom mode the size is kept on the handle and not sent on: StripPath and zoomDecode set
      // the component's output size for each call. The image size is read here because the 16.16
      // steps are formed from both.
      if (!h->zoomMode) break;
      if (size != 8) return IMG_ERR_INVALID_PARAM;
      MInt32 v[2];
      std::memcpy(v, data, 8);
      // The zoom steps divide by these sides.
      if (v[0] < 1 || v[1] < 1) return IMG_ERR_INVALID_PARAM;
      h->outWidth = v[0];
      h->outHeight = v[1];
      MInt32 image[2] = {0, 0};
      const MUInt32 r = MOld_GetProp(h, MCODEC_PROP_SIZE, image, 8);
      h->zoomImageWidth = image[0];
      h->zoomImageHeight = image[1];
      return r;
    }
    // Mode 8 leaves the choice to s_SetReizeAlgorithm at decode time. The handle's value survives
    // a zoom call, as the plan works on a copy.
    case MCODEC_PROP_RESIZE_MODE:
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      h->resizeMode = readU32(data);
      return IMG_OK;
    // For an encoder the source is the colour of the caller's rows and the destination the colour
    // the component takes. If the two ids differ, MCodec_EncodeScanlines converts.
    case MCODEC_PROP_INPUT_COLOR: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      describeDst(h, h->nativeColor);
      describeSrc(h, readU32(data));
      MUInt32 native = h->nativeColor;
      const MUInt32 r = MOld_SetProp(h, MCODEC_PROP_INPUT_COLOR, &native, 4);
      h->requestedColor = h->nativeColor;
      if (!h->isDecoder && isYuvId(h->dstColorId) && h->yuvVariantSet)
        h->dstColorId = withVariant(h->dstColorId, h->yuvVariant);
      return r;
    }
    case MCODEC_PROP_U_ADJUST:
    case MCODEC_PROP_V_ADJUST: {
      // The tables hold 256 four-byte entries, one for each luma value. They are copied, so the
      // caller may release its own. They come from malloc, and MOld_Destroy accordingly frees them
      // with std::free instead of the memory manager.
      if (size != 1024) return IMG_ERR_INVALID_PARAM;
      MInt32*& table = id == MCODEC_PROP_U_ADJUST ? h->uAdjustTable : h->vAdjustTable;
      if (!table) table = static_cast<MInt32*>(std::malloc(1024));
      if (!table) return IMG_ERR_NO_MEMORY;
      std::memcpy(table, data, 1024);
      return IMG_OK;
    }
    case MCODEC_PROP_DITHER565:
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      h->ditherRgb565 = readU32(data);
      return IMG_OK;
    default: break;
  }
  return MOld_SetProp(h, id, data, size);
}

// The inner layer, used by the outer one and by the zoom path. Colour, transparent index and
// background concern the convert context and are handled here; all other ids go to the component.
MUInt32 MOld_SetProp(MCodecHandle* h, MUInt32 id, const void* data, MInt32 size) {
  if (!h || size < 1) return IMG_ERR_INVALID_PARAM;
  if (!h->component) return IMG_ERR_WRONG_STATE;
  if (!data) return IMG_ERR_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_COLOR: {
      if (!h->isDecoder) return IMG_ERR_UNSUPPORTED;
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      MUInt32 color = readU32(data);
      if (color == h->requestedColor) return IMG_OK;
      h->requestedColor = color;
      // The component gets the first chance to deliver the colour itself. If it accepts,
      // nativeColor follows and no conversion is needed; if it refuses, nativeColor stays and a
      // context bridges the two.
      if (compSetProp(h, MCODEC_PROP_COLOR, &color, 4) == 0) h->nativeColor = color;
      // The old context was built for the previous pair of colours. Clearing paletteApplied makes
      // ApplyPalette load the palette into the next one.
      MCC_Release(static_cast<MCC_HANDLE*>(h->mcc));
      h->mcc = nullptr;
      h->paletteApplied = 0;
      // Equal colours normally need no context. Colour 29 on the JPEG decoder is the exception and
      // gets one even then.
      if (h->requestedColor == h->nativeColor &&
          !(color == 29 && h->componentId == MCODEC_ID_JPEG_DECODER))
        return IMG_OK;
      return MakeConvertContext(h);
    }
    case MCODEC_PROP_TRANSPARENT:
      if (size != 1) return IMG_ERR_INVALID_PARAM;
      h->transparentIndex = *static_cast<const MUInt8*>(data);
      // The index is also kept on the handle, so a context made later receives it in
      // MakeConvertContext.
      if (h->mcc) MCC_SetTransColor(static_cast<MCC_HANDLE*>(h->mcc), h->transparentIndex);
      return IMG_OK;
    case MCODEC_PROP_BACKGROUND:
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      // The background is not stored on the handle, so it reaches a context that exists already.
      // Set the colour before the background.
      if (h->mcc) MCC_SetBackGroundColor(static_cast<MCC_HANDLE*>(h->mcc), readU32(data));
      return IMG_OK;
    default: return compSetProp(h, id, data, size);
  }
}

// Answers from the handle where it knows better than the component: the colour is the delivered
// one, and palettes come from the cache. Reading the GIF screen or frame record also has side
// effects, since it reloads palettes and resets the state for the next frame.
MUInt32 MOld_GetProp(MCodecHandle* h, MUInt32 id, void* buffer, MInt32 size) {
  if (!h || !buffer) return IMG_ERR_INVALID_PARAM;
  if (id == MCODEC_PROP_COLOR) {
    if (size != 4) return IMG_ERR_INVALID_PARAM;
    std::memcpy(buffer, &h->requestedColor, 4);
    return IMG_OK;
  }
  if (!h->component) return IMG_ERR_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_GIF_SCREEN: {
      MUInt32 r = compGetProp(h, id, buffer, size);
      if (r || size < 12) return r;
      // The word at byte 8 tells whether the screen has a palette. If it is 0, the cached palette
      // is left alone.
      if (readU32(static_cast<MUInt8*>(buffer) + 8) == 0) return r;
      MMgrFree(h->memMgr, h->globalPalette);
      h->globalPalette = static_cast<MUInt32*>(MMgrAlloc(h->memMgr, 1024));
      if (!h->globalPalette) return IMG_ERR_NO_MEMORY;
      MMemSet(h->globalPalette, 0, 1024);
      return compGetProp(h, MCODEC_PROP_PALETTE, h->globalPalette, 1024);
    }
    case MCODEC_PROP_GIF_FRAME: {
      if (size < 32) return IMG_ERR_INVALID_PARAM;
      const MUInt32 first = compGetProp(h, id, buffer, size);
      const MUInt8* b = static_cast<const MUInt8*>(buffer);
      // A frame's size replaces the working size. The line buffer is dropped so that InitMemory
      // lays it out anew for this width, and paletteApplied is cleared so that the next decode
      // hands the frame's palette to the context.
      h->workWidth = GetWord(b + 4);
      h->workHeight = GetWord(b + 6);
      // Planes 1 and 2 point into the block of plane 0, so one free releases all three and the
      // pointers are cleared together.
      MMgrFree(h->memMgr, h->linePlanes[0]);
      for (MUInt8*& p : h->linePlanes) p = nullptr;
      h->paletteApplied = 0;
      h->lineBufferSize = 0;
      h->lineBufferReady = 0;
      const MUInt32 w6 = readU32(b + 24);
      if (w6) {
        h->transparencySupported = 1;
        h->frameTransparency = w6;
        h->frameTransparentIndex = b[28];
      } else {
        h->frameTransparency = 0;
        h->frameTransparentIndex = 0;
      }
      // The word at byte 16 tells whether the frame has its own palette. If not, the cached frame
      // palette is dropped, and ApplyPalette and palette queries fall back to the screen's.
      if (readU32(b + 16)) {
        if (!h->framePalette) h->framePalette = static_cast<MUInt32*>(MMgrAlloc(h->memMgr, 1024));
        if (!h->framePalette) return IMG_ERR_NO_MEMORY;
        // A smaller table than the last frame's leaves no entries of it.
        MMemSet(h->framePalette, 0, 1024);
        return compGetProp(h, MCODEC_PROP_PALETTE, h->framePalette, 1024);
      }
      MMgrFree(h->memMgr, h->framePalette);
      h->framePalette = nullptr;
      return first;
    }
    case MCODEC_PROP_PALETTE:
      if (h->isDecoder && (h->framePalette || h->globalPalette)) {
        if (size < 0) return IMG_ERR_INVALID_PARAM;
        // A frame palette takes precedence over the screen's. At most 1024 bytes are copied, the
        // size of the cached table, even if the caller's buffer is larger.
        std::memcpy(buffer, h->framePalette ? h->framePalette : h->globalPalette,
                    size_t(size < 1024 ? size : 1024));
        return IMG_OK;
      }
      return compGetProp(h, id, buffer, size);
    default: return compGetProp(h, id, buffer, size);
  }
}

MUInt32 MCodec_GetProp(MCodecHandle* h, MUInt32 id, void* buffer, MInt32 size) {
  return MOld_GetProp(h, id, buffer, size);
}

// Takes apart a complete or half-built handle. The context is read first and the manager released
// near the end, because the MMgrFree calls in between depend on it. The handle is gone whatever
// the result; the return value is the component's own answer from s_Destroy.
MUInt32 MOld_Destroy(MCodecHandle* h) {
  if (!h) return IMG_ERR_INVALID_PARAM;
  MMemContext context = 0;
  MMgrGetMemContext(h->memMgr, &context);
  MUInt32 r = 0;
  if (h->component) r = h->component->table->s_Destroy(h->component);
  h->component = nullptr;
  MCC_Release(static_cast<MCC_HANDLE*>(h->mcc));
  h->mcc = nullptr;
  MMgrFree(h->memMgr, h->linePlanes[0]);
  MMgrFree(h->memMgr, h->maskPlanes[0]);
  MMgrFree(h->memMgr, h->globalPalette);
  MMgrFree(h->memMgr, h->framePalette);
  // The adjust tables and the carried rows come from malloc, the buffers above from the memory
  // manager. The two kinds of free must not be mixed. The carry planes share one block that starts
  // at plane 0.
  std::free(h->uAdjustTable);
  std::free(h->vAdjustTable);
  std::free(h->carryPlanes[0]);
  MMgrUninit(h->memMgr);
  MMemFree(context, h);
  return r;
}

MUInt32 MCodec_Destroy(MCodecHandle* h) { return MOld_Destroy(h); }

// ---- Scanlines ----------------------------------------------------------

MBool bNeedAdjust(const MCodecHandle* h) {
  // The four colours are ones with separate chroma planes, as BlockBufferGeometry lays them out.
  // One table is enough: s_YUVAdjustWithTable skips the plane whose table is null.
  const MUInt32 c = h->nativeColor;
  return (c == 15 || c == 19 || c == 20 || c == 21) && (h->uAdjustTable || h->vAdjustTable);
}

namespace {

// Adds to each chroma sample the table entry for the luma at its position and clamps to 0..255.
// Chroma 250 with an entry of 10 gives 260 and is stored as 255; chroma 3 with an entry of -8 is
// stored as 0.
MUInt32 s_AdjustInLineWithTable(MUInt8* chroma, const MUInt8* luma, const MInt32* table, MInt32 count,
                                MInt32 chromaStep, MInt32 lumaStep) {
  for (MInt32 x = 0; x < count; ++x) {
    const MInt32 v = chroma[x * chromaStep] + table[luma[x * lumaStep]];
    chroma[x * chromaStep] = MUInt8(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return IMG_OK;
}

}  // namespace

// Corrects the U and V planes in place from the luma plane. Each chroma sample uses the luma at
// the top left of its group: with hSub and vSub of 2, chroma (3, 1) reads luma column 6, row 2.
// Colour ids not listed are left unchanged and count as success.
MUInt32 s_YUVAdjustWithTable(MUInt8* planes[3], const MInt32 pitches[3], MInt32 width, MInt32 rows,
                             MUInt32 colorId, const MInt32* uTable, const MInt32* vTable, MInt32 hSub,
                             MInt32 vSub) {
  if (!planes || !pitches) return IMG_ERR_INVALID_PARAM;
  switch (colorId) {
    case 0x50000811: case 0x50000810: case 0x50000801: case 0x50000800:
    case 0x50001811: case 0x50001810: case 0x50001801: case 0x50001800: break;
    default: return IMG_OK;
  }
  if (hSub < 1 || vSub < 1 || !planes[0]) return IMG_OK;
  const MInt32 count = width / hSub;
  // The condition also covers a last incomplete group of rows: 5 rows with vSub 2 handle k = 0, 1,
  // 2, that is luma rows 0, 2 and 4.
  for (MInt64 k = 0; k * vSub < rows; ++k) {
    const MUInt8* luma = planes[0] + k * vSub * pitches[0];
    if (uTable && planes[1]) s_AdjustInLineWithTable(planes[1] + k * pitches[1], luma, uTable, count, 1, hSub);
    if (vTable && planes[2]) s_AdjustInLineWithTable(planes[2] + k * pitches[2], luma, vTable, count, 1, hSub);
  }
  return IMG_OK;
}

// Lays out the buffer into which the component decodes before conversion. A component with the
// block interface dictates the plane sizes and pitches for its current region; others get `rows`
// packed rows in plane 0. All planes share one block owned by plane 0. Region and output size must
// be set before the call, since both are read here.
MUInt32 InitMemory(MCodecHandle* h, MInt32 rows) {
  if (!h || !h->component) return IMG_ERR_WRONG_STATE;
  h->requestedPlaneCount = MInt32(MUtilsGetColorSpacePanes(h->requestedColor));
  h->nativePlaneCount = MInt32(MUtilsGetColorSpacePanes(h->nativeColor));
  MInt32 level = 0;
  MInt64 sizes[3] = {0, 0, 0};
  if (h->isDecoder && compGetProp(h, MCODEC_PROP_INTERFACE, &level, 4) == 0 && level == 4) {
    h->blockInterface = 1;
    __tag_rect region = {0, 0, 0, 0};
    MUInt32 r = compGetProp(h, MCODEC_PROP_SOURCE_REGION, &region, sizeof(region));
    MInt32 planeSizes[3] = {0, 0, 0}, pitches[3] = {0, 0, 0};
    if (!r) r = compGetProp(h, MCODEC_PROP_BLOCK_SIZES, planeSizes, sizeof(planeSizes));
    if (!r) r = compGetProp(h, MCODEC_PROP_BLOCK_PITCHES, pitches, sizeof(pitches));
    if (r) return r;
    h->workWidth = region.right - region.left;
    h->workHeight = region.bottom - region.top;
    // A scaled decode delivers its output size, not the region's.
    MInt32 out[2] = {0, 0};
    if (compGetProp(h, MCODEC_PROP_OUTPUT_SIZE, out, 8) == 0 && out[0] > 0 && out[1] > 0) {
      h->workWidth = std::min(h->workWidth, out[0]);
      h->workHeight = std::min(h->workHeight, out[1]);
    }
    for (int i = 0; i < 3; ++i) {
      if (planeSizes[i] < 0 || pitches[i] < 0) return IMG_ERR_INVALID_PARAM;
      sizes[i] = planeSizes[i];
      h->linePitches[i] = pitches[i];
    }
    // A block component delivers separate planes even if the colour counts as one. DecodeDataJpeg
    // relies on this count to step one byte per sample.
    if (h->nativePlaneCount == 1) h->nativePlaneCount = 3;
  } else {
    // A working size set earlier, such as that of a GIF frame, is kept. Otherwise the component's
    // output size is used.
    if (h->workWidth == 0 && h->workHeight == 0) {
      MInt32 out[2] = {0, 0};
      if (compGetProp(h, MCODEC_PROP_OUTPUT_SIZE, out, 8) == 0) {
        h->workWidth = out[0];
        h->workHeight = out[1];
      }
    }
    h->blockInterface = 0;
    // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, and (240 + 31) / 32 * 4
    // gives 32 bytes. The product is 64 bits wide, so a large width cannot wrap before the limit
    // check on the total.
    const MInt64 pitch =
        (MInt64(h->workWidth) * MdUtilsGetColorDepth(h->nativeColor) + 31) / 32 * 4;
    h->linePitches[0] = MInt32(std::min<MInt64>(pitch, 0x7FFFFFFF));
    h->linePitches[1] = h->linePitches[2] = 0;
    sizes[0] = MInt64(rows) * pitch;
  }
  const MInt64 total = sizes[0] + sizes[1] + sizes[2];
  if (h->workWidth < 1 || total < 1) return IMG_ERR_INVALID_PARAM;
  if (total > 0x7FFFFFFF) return IMG_ERR_NO_MEMORY;
  // The block only grows. A smaller layout reuses it, and the plane pointers are set again below
  // either way, because their offsets depend on the current sizes.
  if (total > h->lineBufferSize) {
    MMgrFree(h->memMgr, h->linePlanes[0]);
    h->linePlanes[0] = h->linePlanes[1] = h->linePlanes[2] = nullptr;
    h->lineBufferSize = 0;
    MUInt8* block = static_cast<MUInt8*>(MMgrAlloc(h->memMgr, MUInt32(total)));
    if (!block) return IMG_ERR_NO_MEMORY;
    std::memset(block, 0, size_t(total));
    h->linePlanes[0] = block;
    h->lineBufferSize = MInt32(total);
    if (h->fileType == IMG_FILE_ICO) {
      MMgrFree(h->memMgr, h->maskPlanes[0]);
      // The icon mask takes one bit per pixel, padded like a bitmap row: 40 pixels need 8 bytes.
      // It holds a single row, since icons are decoded row by row.
      const MInt64 maskBytes = (MInt64(h->workWidth) + 31) / 32 * 4;
      h->maskPlanes[0] = static_cast<MUInt8*>(MMgrAlloc(h->memMgr, MUInt32(maskBytes)));
      if (!h->maskPlanes[0]) return IMG_ERR_NO_MEMORY;
      std::memset(h->maskPlanes[0], 0, size_t(maskBytes));
      h->maskPitches[0] = MInt32(maskBytes);
    }
  }
  h->linePlanes[1] = sizes[1] ? h->linePlanes[0] + sizes[0] : nullptr;
  h->linePlanes[2] = sizes[2] ? h->linePlanes[0] + sizes[0] + sizes[1] : nullptr;
  h->lineBufferReady = 1;
  return IMG_OK;
}

namespace {

// Hands the frame's (else the screen's) palette and the GIF transparency to
// the context once per context.
MUInt32 ApplyPalette(MCodecHandle* h, MCC_HANDLE* m) {
  // The flag is set before the work, so a handle without a palette is not examined again for each
  // row. It is cleared whenever the context or the GIF frame changes.
  if (h->paletteApplied) return IMG_OK;
  h->paletteApplied = 1;
  const MUInt32* palette = h->framePalette ? h->framePalette : h->globalPalette;
  if (!palette) return IMG_OK;
  if (h->framePalette || h->fileType == IMG_FILE_GIF) MCC_SetbTransColorGif(m, h->frameTransparency);
  if (h->frameTransparency) MCC_SetdwTransColorGif(m, h->frameTransparentIndex);
  const MUInt32 r = MCC_SetPalette(m, reinterpret_cast<const MUInt8*>(palette), nullptr);
  return r == IMG_ERR_NO_MEMORY ? r : IMG_OK;  // the post-processor takes no palette
}

MUInt32 AdjustDelivered(MCodecHandle* h, MUInt8* planes[3], const MInt32 pitches[3], MInt32 rows) {
  // The width comes from the component's current source region and the sampling from its native
  // colour, so this has to run before the rows are converted.
  __tag_rect region = {0, 0, 0, 0};
  const MUInt32 r = compGetProp(h, MCODEC_PROP_SOURCE_REGION, &region, sizeof(region));
  if (r) return r;
  MUInt32 hs = 1, vs = 1;
  const MUInt32 id = MdUtilsFormatOldColorID(h->nativeColor, &hs, &vs, nullptr, nullptr);
  return s_YUVAdjustWithTable(planes, pitches, region.right - region.left, rows, id,
                              h->uAdjustTable, h->vAdjustTable, MInt32(hs), MInt32(vs));
}

}  // namespace

// Delivers decoded rows in the requested colour by one of three ways. Without a context the
// component writes straight into the caller's planes. With a block component one whole block is
// decoded into the line buffer and converted in one step. Otherwise rows are decoded and converted
// one at a time, and *lines returns how many were finished.
MUInt32 MOld_DecodeScanlines(MCodecHandle* h, MUInt8* planes[3], MInt32 pitches[3], MInt32* firstRow,
                             MInt32* lines) {
  if (!h || !h->component) return IMG_ERR_WRONG_STATE;
  if (!planes || !pitches || !lines) return IMG_ERR_INVALID_PARAM;
  MCodecComponent* c = h->component;
  if (!c->table->s_DecScanlines) return IMG_ERR_UNSUPPORTED;
  MCC_HANDLE* m = static_cast<MCC_HANDLE*>(h->mcc);
  if (!m) {
    // Without a context only the component's own colour can be delivered.
    if (h->requestedColor != h->nativeColor) return IMG_ERR_UNSUPPORTED;
    MUInt32 r = c->table->s_DecScanlines(c, planes, pitches, firstRow, lines);
    if (r || !bNeedAdjust(h)) return r;
    return AdjustDelivered(h, planes, pitches, *lines);
  }
  MInt32 row0 = 0;
  if (!firstRow) firstRow = &row0;
  MUInt32 r = ApplyPalette(h, m);
  if (r) return r;
  // The buffer is laid out at the first decode and again after something has cleared the flag,
  // such as a new GIF frame or a finished block.
  if (!h->lineBufferReady) {
    r = InitMemory(h, 1);
    if (r) return r;
  }
  if (h->blockInterface) {
    r = c->table->s_DecScanlines(c, h->linePlanes, h->linePitches, firstRow, lines);
    if (r) return r;
    if (bNeedAdjust(h)) {
      r = AdjustDelivered(h, h->linePlanes, h->linePitches, *lines);
      if (r) return r;
    }
    const __tag_rect rect = {0, 0, h->workWidth, h->workHeight};
    const MUInt8* src[3] = {h->linePlanes[0], h->linePlanes[1], h->linePlanes[2]};
    r = MCC_Process(m, planes, &rect, pitches, nullptr, src, h->linePitches);
    if (r) return r;
    // The next block may have another region, so its layout is measured afresh. Buffers above 32
    // KiB are released in between, smaller ones kept for reuse.
    h->lineBufferReady = 0;
    if (h->lineBufferSize > 32768) {
      MMgrFree(h->memMgr, h->linePlanes[0]);
      h->linePlanes[0] = h->linePlanes[1] = h->linePlanes[2] = nullptr;
      h->lineBufferSize = 0;
    }
    return IMG_OK;
  }
  // The request is saved because *lines becomes the count of rows delivered, which must be 0 if
  // the call leaves early.
  const MInt32 asked = *lines;
  *lines = 0;
  if (asked < 1) return IMG_OK;
  // Rows go to plane 0 only: a colour of several planes cannot be served here.
  if (MUtilsGetColorSpacePanes(h->requestedColor) != 1 || !planes[0]) return IMG_ERR_UNSUPPORTED;
  MUInt8* dst[3] = {planes[0], nullptr, nullptr};
  const MInt32 dstPitches[3] = {pitches[0], 0, 0};
  // A component delivers no more than its output width of a row (a frame
  // reaching past the screen is clipped to it): only that much is converted.
  MInt32 width = h->workWidth, out[2] = {0, 0};
  if (compGetProp(h, MCODEC_PROP_OUTPUT_SIZE, out, 8) == 0 && out[0] > 0) width = std::min(width, out[0]);
  const __tag_rect rect = {0, 0, width, 1};
  MInt32 done = 0;
  for (; done < asked; ++done) {
    // Clearing the row keeps pixels of the previous one from showing where the component writes
    // fewer than the full width.
    std::memset(h->linePlanes[0], 0, size_t(h->linePitches[0]));
    MInt32 one = 1;
    r = c->table->s_DecScanlines(c, h->linePlanes, h->linePitches, firstRow, &one);
    if (r) break;
    if (one < 1) break;
    // Row 0 coming round again marks the start of another pass over the image. From the second
    // pass on, the context works with fill mode 1.
    if (h->multiPass && *firstRow == 0) {
      ++h->passCounter;
      if (h->passCounter == 2) MCC_SetFillMode(m, 1);
    }
    const MUInt8* src[3] = {h->linePlanes[0], nullptr, nullptr};
    if (h->fileType == IMG_FILE_ICO && h->requestedColor == 37 && h->maskPlanes[0]) {
      r = compGetProp(h, MCODEC_PROP_ICON_MASK, h->maskPlanes[0], h->maskPitches[0]);
      const MUInt8* mask[3] = {h->maskPlanes[0], nullptr, nullptr};
      if (!r) r = MCC_Process_ICO(m, dst, &rect, dstPitches, nullptr, src, h->linePitches, mask,
                                  h->maskPitches);
    } else {
      r = MCC_Process(m, dst, &rect, dstPitches, nullptr, src, h->linePitches);
    }
    if (r) break;
    // The pointer moves on only when another row is wanted, so it does not step beyond the
    // caller's last row.
    if (done + 1 < asked) dst[0] += pitches[0];
  }
  *lines = done;
  return r;
}

// Hands rows to the component without conversion. The component may take fewer than offered and
// reports the number in *lines, which the strip loops above it depend on.
MUInt32 MOld_EncodeScanlines(MCodecHandle* h, const MUInt8* const planes[3], const MInt32 pitches[3],
                             MInt32* lines) {
  if (!h || !h->component) return IMG_ERR_INVALID_PARAM;
  MCodecComponent* c = h->component;
  if (!c->table->s_EncScanlines) return IMG_ERR_UNSUPPORTED;
  return c->table->s_EncScanlines(c, planes, pitches, lines);
}

namespace {

// The count divides evenly by chroma steps of 1, 2 and 4, so a full strip holds whole chroma rows
// for those.
constexpr MInt32 kEncodeStrip = 32;

// 24-bit rows thresholded on luma into 1-bit rows, 32 rows at a time. The
// rows are read at the caller's pitch.
MUInt32 EncodeOneBit(MCodecHandle* h, const MUInt8* const planes[3], const MInt32 pitches[3],
                     MInt32 rows) {
  if (rows < 1) return IMG_OK;
  if (!planes[0]) return IMG_ERR_INVALID_PARAM;
  const MInt32 width = h->workWidth;
  // One bit per pixel, padded to four bytes: 100 pixels give 131 / 32 * 4 = 16 bytes.
  const MInt64 outPitch = (MInt64(width) + 31) / 32 * 4;
  if (width < 1 || outPitch * kEncodeStrip > 0x7FFFFFFF) return IMG_ERR_INVALID_PARAM;
  MUInt8* strip = static_cast<MUInt8*>(std::malloc(size_t(outPitch * kEncodeStrip)));
  if (!strip) return IMG_ERR_NO_MEMORY;
  MUInt32 r = IMG_OK;
  for (MInt32 top = 0; top < rows;) {
    const MInt32 n = std::min(kEncodeStrip, rows - top);
    std::memset(strip, 0, size_t(outPitch * n));
    for (MInt32 y = 0; y < n; ++y) {
      const MUInt8* s = planes[0] + MInt64(top + y) * pitches[0];
      MUInt8* d = strip + MInt64(y) * outPitch;
      // The weights 77, 151 and 29 add up to 257, so a grey of value g scores 257 * g. Grey 127
      // gives 32639 and leaves the bit clear; grey 128 gives 32896 and sets it. The leftmost pixel
      // goes to the highest bit of its byte.
      for (MInt32 x = 0; x < width; ++x, s += 3)
        if (77 * MUInt32(s[0]) + 151 * MUInt32(s[1]) + 29 * MUInt32(s[2]) >= 32768)
          d[x >> 3] |= MUInt8(0x80 >> (x & 7));
    }
    const MUInt8* const sp[3] = {strip, nullptr, nullptr};
    const MInt32 spitch[3] = {MInt32(outPitch), 0, 0};
    // The component may take part of a strip. `top` moves on by the rows taken, so the rest are
    // built again at the head of the next strip.
    MInt32 taken = n;
    r = MOld_EncodeScanlines(h, sp, spitch, &taken);
    if (r || taken < 1) break;  // a component that takes no row ends the loop
    top += taken;
  }
  std::free(strip);
  return r;
}

// Rows in the caller's colour converted by the post-processor into the
// component's, 32 rows at a time.
MUInt32 EncodeConverted(MCodecHandle* h, const MUInt8* const planes[3], const MInt32 pitches[3],
                        MInt32 rows) {
  const MInt32 width = h->workWidth;
  if (rows < 1) return IMG_OK;
  if (width < 1) return IMG_ERR_INVALID_PARAM;
  MPP_FORMAT dst{}, src{};
  dst.colorID = h->dstColorId;
  dst.width = width;
  dst.height = rows;
  src.colorID = h->srcColorId;
  src.width = width;
  src.height = rows;
  MPP_PARAM params{};
  // Mode 2 is asked for only if both sides are even; an odd width or row count uses mode 1.
  params.blockMode = (width % 2 == 0 && rows % 2 == 0) ? 2 : 1;
  params.alpha = h->alphaSet ? MInt32(h->alphaValue) : 255;
  MdPPWrapper* wrapper = nullptr;
  MPP_HANDLE* pp = nullptr;
  MUInt32 r = MdPPWrapperCreateEx(h->zeko, &wrapper, &dst, &src, &params, &pp);
  if (r) return r;
  // Rows are padded to 16 bytes. For 8-bit luma 100 pixels wide the pitch is 112; with 2 by 2
  // subsampling each chroma plane has a pitch of 56 and 16 rows, so the strip takes 112 * 32 + 2 *
  // 56 * 16 = 5376 bytes.
  const MInt64 pitch = ((MInt64(h->dstBitsPerPixel) * width + 7) / 8 + 15) / 16 * 16;
  const bool planar = h->dstPlaneCount == 3 && h->dstHSub >= 1 && h->dstVSub >= 1;
  const MInt64 chromaPitch = planar ? pitch / h->dstHSub : 0;
  const MInt64 chromaRows = planar ? kEncodeStrip / h->dstVSub : 0;
  const MInt64 total = pitch * kEncodeStrip + 2 * chromaPitch * chromaRows;
  MUInt8* strip = total <= 0x7FFFFFFF ? static_cast<MUInt8*>(std::malloc(size_t(total))) : nullptr;
  // The wrapper exists by now, so a failed allocation is not returned at once: r keeps the loop
  // from running and the cleanup at the end still happens.
  if (!strip) r = IMG_ERR_NO_MEMORY;
  MUInt8* sp[3] = {strip, nullptr, nullptr};
  MInt32 spitch[3] = {MInt32(pitch), 0, 0};
  if (strip && planar) {
    sp[1] = strip + pitch * kEncodeStrip;
    sp[2] = sp[1] + chromaPitch * chromaRows;
    spitch[1] = spitch[2] = MInt32(chromaPitch);
  }
  for (MInt32 top = 0; !r && top < rows;) {
    const MInt32 bottom = std::min(top + kEncodeStrip, rows);
    // The strip's planes address the strip's first row: the rectangle is
    // placed at {0, top} rather than moving the pointers before the buffer.
    const MInt32 point[2] = {0, top};
    const MInt32 rect[4] = {0, top, width, bottom};
    r = MUInt32(MPProcessEx(pp, sp, point, rect, spitch, planes, pitches));
    if (r) break;
    const MUInt8* const ep[3] = {sp[0], sp[1], sp[2]};
    MInt32 taken = bottom - top;
    r = MOld_EncodeScanlines(h, ep, spitch, &taken);
    if (r || taken < 1) break;  // a component that takes no row ends the loop
    top += taken;
  }
  std::free(strip);
  MdPPWrapperDestroy(wrapper);
  return r;
}

}  // namespace

// Picks the encode path from the two colour descriptions: unchanged rows when they match or the
// component takes colour 25, thresholding from 24 bits to 1 bit, and the post-processor for the
// rest. The two converting paths read *lines as the row count and do not write back how many rows
// were taken.
MUInt32 MCodec_EncodeScanlines(MCodecHandle* h, const MUInt8* const planes[3], const MInt32 pitches[3],
                               MInt32* lines) {
  if (!h || !h->component) return IMG_ERR_INVALID_PARAM;
  if (h->isDecoder) return IMG_ERR_WRONG_STATE;
  if (h->srcColorId == h->dstColorId || h->dstColorId == MdUtilsOldColorID2New(25))
    return MOld_EncodeScanlines(h, planes, pitches, lines);
  if (!planes || !pitches || !lines) return IMG_ERR_INVALID_PARAM;
  if (h->dstBitsPerPixel == 1 && h->srcBitsPerPixel == 24)
    return EncodeOneBit(h, planes, pitches, *lines);
  return EncodeConverted(h, planes, pitches, *lines);
}

// Submits the whole image as one plane, with the height given at creation. No conversion takes
// place on this path, so the data must already be in the component's colour.
MUInt32 MCodec_EncodeData(MCodecHandle* h, const MUInt8* data, MInt32 pitch) {
  if (!h) return IMG_ERR_INVALID_PARAM;
  const MUInt8* const planes[3] = {data, nullptr, nullptr};
  const MInt32 pitches[3] = {pitch, 0, 0};
  MInt32 rows = h->workHeight;
  return MOld_EncodeScanlines(h, planes, pitches, &rows);
}

// ---- Zoom decoding ------------------------------------------------------

void GetDecodeScaleSize(MInt32 imageWidth, MInt32 imageHeight, MInt32 srcWidth, MInt32 srcHeight,
                        MInt32 dstWidth, MInt32 dstHeight, MInt32 size[2], MInt32* scale) {
  // Scale 0 with the source size is the answer for small images, empty regions and ratios above
  // one half. `scale` is the shift: 1, 2 and 3 stand for a half, a quarter and an eighth.
  MInt32 s = 0;
  size[0] = srcWidth;
  size[1] = srcHeight;
  if (imageWidth >= 16 && imageHeight >= 16 && srcWidth > 0 && srcHeight > 0) {
    const double rx = double(dstWidth) / srcWidth, ry = double(dstHeight) / srcHeight;
    // The larger ratio decides, so that neither side is decoded below its output size. A 1000 x
    // 800 region for 300 x 200 has ratios 0.3 and 0.25; 0.3 lies under one half, so the shift is 1
    // and the decoded size 500 x 400.
    const double r = rx > ry ? rx : ry;
    // These ratios are exact in binary floating point, so the comparison is reliable. The decoded
    // size is then the output size itself; the branches below round the source up instead.
    if (r == 0.125 || r == 0.25 || r == 0.5) {
      s = r == 0.125 ? 3 : r == 0.25 ? 2 : 1;
      size[0] = dstWidth;
      size[1] = dstHeight;
    } else if (r < 0.125) {
      s = 3;
      size[0] = (srcWidth + 7) / 8;
      size[1] = (srcHeight + 7) / 8;
    } else if (r < 0.25) {
      s = 2;
      size[0] = (srcWidth + 3) / 4;
      size[1] = (srcHeight + 3) / 4;
    } else if (r < 0.5) {
      s = 1;
      size[0] = (srcWidth + 1) / 2;
      size[1] = (srcHeight + 1) / 2;
    }
  }
  if (scale) *scale = s;
}

// Settles mode 8 and leaves any other mode alone. Mode 2 is chosen when the decoded area is below
// four fifths of the output area. For 100 x 100 decoded, an output of 120 x 120 compares 100000
// with 115200 and gives 2; 110 x 110 compares it with 96800 and gives 1.
MUInt32 s_SetReizeAlgorithm(MUInt32, MInt32 decodedWidth, MInt32 decodedHeight, MUInt32,
                            MInt32 outWidth, MInt32 outHeight, MUInt32* mode) {
  if (!mode) return IMG_ERR_INVALID_PARAM;
  if (*mode == 8) {
    const MUInt32 decoded = MUInt32(decodedWidth) * MUInt32(decodedHeight) * 10u;
    const MUInt32 out = MUInt32(outWidth) * MUInt32(outHeight) * 8u;
    *mode = decoded < out ? 2 : 1;
  }
  return IMG_OK;
}

// Finds the largest strip of 16, 8, 4, 2 or 1 output rows whose decoded rows stay within 128 KiB.
// Packed 24-bit rows 4000 wide with ry = 2.0 estimate to 384000 bytes for 16 rows, 192000 for 8
// and 96000 for 4, so the strip is 4. A region with fewer rows limits the result.
MInt32 s_ZoomStripHeight(MUInt32 srcBitsPerPixel, MUInt32 srcPlaneCount, MUInt32 srcHSub,
                         MUInt32 srcVSub, MInt32 decodedWidth, MUInt32 ry, MInt32 regionHeight) {
  if (regionHeight < 1) return 0;
  const MUInt64 b = srcBitsPerPixel / 8;
  // f is twice the number of samples per pixel, hence the division by 2 in the estimates. Three
  // full planes give 6 (three samples), 2 by 2 subsampling gives 3 (one and a half), and other
  // planar layouts count as 4.
  MUInt64 f = 2;
  if (srcPlaneCount != 1)
    f = srcHSub == srcVSub && srcHSub >= 1 && srcHSub <= 3 ? (6u >> (srcHSub - 1)) : 4;
  const MUInt64 dw = MUInt64(decodedWidth < 0 ? 0 : decodedWidth);
  constexpr MUInt64 kBudget = 0x20000;
  // ry is 16.16, so shifting by 12 instead of 16 gives the decoded rows for 16 output rows
  // directly.
  const MUInt64 sixteen = f * ((ry >> 12) & 0xFFFF) * b * dw / 2;
  if (sixteen <= kBudget) return regionHeight < 16 ? regionHeight : 16;
  for (MInt32 n : {8, 4, 2, 1}) {
    const MUInt64 estimate = f * b * dw * ((MUInt64(n) * ry) >> 16) / 2;
    if (estimate <= kBudget) return regionHeight < n ? regionHeight : n;
  }
  // Even if one row exceeds the budget the answer is 1, because the strip loop in StripPath
  // advances by this value.
  return 1;
}

// Returns the component to scale 1 by pairing a 16 x 16 region with a 16 x 16 output. Regions set
// afterwards are then read at full resolution. Both properties are set even if the first call
// fails, and the first error is the one returned.
MUInt32 s_ResetZoomScale(MCodecHandle* h) {
  const __tag_rect rest = {0, 0, 16, 16};
  MUInt32 r = MOld_SetProp(h, MCODEC_PROP_SOURCE_REGION, &rest, sizeof(rest));
  const MInt32 size[2] = {16, 16};
  const MUInt32 r2 = MOld_SetProp(h, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  return r ? r : r2;
}

// Gives the chroma divisors and the bytes per luma sample of a block buffer. Packed 24-bit colours
// have no chroma planes and report divisors of 0, which a caller must turn into 1 before dividing
// by them.
MUInt32 BlockBufferGeometry(MUInt32 colour, MInt32* hDiv, MInt32* vDiv, MInt32* bytes) {
  MInt32 h = 1, v = 1, b = 1;
  switch (colour) {
    case 1: case 2: b = 3; h = v = 0; break;
    case 15: case 29: h = 2; v = 2; break;
    case 19: v = 2; break;
    case 20: h = 2; break;
    case 21: break;
    case 42: h = 4; break;
    case 43: case 0x50000803: v = 4; break;
    case 0x50000813: h = 2; v = 4; break;
    case 0x50000820: h = 3; break;  // a chroma row for every luma row, as the component delivers
    default: return IMG_ERR_UNSUPPORTED;
  }
  if (hDiv) *hDiv = h;
  if (vDiv) *vDiv = v;
  if (bytes) *bytes = b;
  return IMG_OK;
}

// Allocates one block for up to three planes; FreeBlockBuffer releases it through planes[0].
// Colour 15 at 100 x 33 has a luma pitch of 112, a chroma pitch of 56 and 17 chroma rows, in all
// 3696 + 1904 = 5600 bytes. On failure planes and pitches are not written.
MUInt32 AllocBlockBuffer(MInt32 width, MInt32 rows, MUInt32 colour, MUInt8* planes[3],
                         MInt32 pitches[3]) {
  if (!planes || !pitches || width < 1 || rows < 1) return IMG_ERR_INVALID_PARAM;
  MInt32 h = 0, v = 0, b = 0;
  if (BlockBufferGeometry(colour, &h, &v, &b)) return IMG_ERR_UNSUPPORTED;
  const MInt64 w16 = (MInt64(width) + 15) / 16 * 16;
  MInt64 p0 = w16, p1 = 0;
  if (b == 3) {
    p0 = (24 * MInt64(width) + 31) / 32 * 4;
  } else if (colour == 0x50000820) {
    // A third of a multiple of 16 is not itself aligned, so it is rounded again: a luma pitch of
    // 112 gives 37, then 48.
    p1 = (w16 / 3 + 15) / 16 * 16;
  } else {
    p1 = w16 / h;
  }
  // Chroma rows cover every luma row, a last partial group included.
  const MInt64 chromaRows = v ? (MInt64(rows) + v - 1) / v : 0;
  const MInt64 total = p0 * rows + 2 * p1 * chromaRows;
  if (p0 > 0x7FFFFFFF || total > 0x7FFFFFFF) return IMG_ERR_NO_MEMORY;
  MUInt8* block = static_cast<MUInt8*>(std::malloc(size_t(total)));
  if (!block) return IMG_ERR_NO_MEMORY;
  std::memset(block, 0xFF, size_t(total));
  planes[0] = block;
  planes[1] = p1 ? block + p0 * rows : nullptr;
  planes[2] = p1 ? block + p0 * rows + p1 * chromaRows : nullptr;
  pitches[0] = MInt32(p0);
  pitches[1] = pitches[2] = MInt32(p1);
  return IMG_OK;
}

void FreeBlockBuffer(MUInt8* planes[3]) {
  if (!planes) return;
  std::free(planes[0]);
  planes[0] = planes[1] = planes[2] = nullptr;
}

namespace {

// Shifts right and rounds up: 17 with s = 3 gives (17 + 7) >> 3 = 3. The 64-bit type keeps the sum
// from overflowing.
inline MInt64 ceilShift(MInt64 v, MInt32 s) { return (v + (MInt64(1) << s) - 1) >> s; }

// A window of decoded rows [top, top + rows) in a block buffer of
// `capacity` rows, `width` columns from decoded column `left`.
struct StripBlock {
  // A plain record without ownership: a copy points at the same planes. StripPath uses this to
  // describe the carried rows by copying blk and replacing the pointers, so only one of the copies
  // may be freed.
  MUInt8* planes[3] = {nullptr, nullptr, nullptr};
  MInt32 pitches[3] = {0, 0, 0};
  MInt32 capacity = 0, width = 0, left = 0;
  // Row 0 of the buffer holds decoded row `top`, and rows up to top + rows are filled. capacity -
  // rows is the space left before GrowBlock has to reallocate.
  MInt32 top = 0, rows = 0;
  MUInt32 colour = 0;
  MInt32 hDiv = 1, vDiv = 1, bytes = 1;
};

// Copies rows [from, from + n) of one block to rows [to, to + n) of another
// (or the same: moves to the top only go upwards).
void CopyBlockRows(const StripBlock& src, MInt32 from, StripBlock& dst, MInt32 to, MInt32 n) {
  if (n <= 0) return;
  // memmove, because source and destination overlap when rows move up inside one block. The byte
  // count comes from the source pitch, so both blocks need the same width and colour.
  std::memmove(dst.planes[0] + MInt64(to) * dst.pitches[0],
               src.planes[0] + MInt64(from) * src.pitches[0], size_t(MInt64(n) * src.pitches[0]));
  if (!src.planes[1] || !dst.planes[1] || src.vDiv < 1) return;
  // Chroma rows are taken from the rounded-down start to the rounded-up end: rows 2 to 6 with vDiv
  // 2 use chroma rows 1 to 3. `from` and `to` should both be multiples of vDiv, or luma and chroma
  // would shift against each other.
  const MInt32 c0 = from / src.vDiv, c1 = (from + n + src.vDiv - 1) / src.vDiv;
  const MInt32 t = to / dst.vDiv;
  for (int p = 1; p < 3; ++p)
    std::memmove(dst.planes[p] + MInt64(t) * dst.pitches[p],
                 src.planes[p] + MInt64(c0) * src.pitches[p],
                 size_t(MInt64(c1 - c0) * src.pitches[p]));
}

// Grows the block to hold `need` rows, keeping its rows (0, or 4).
MUInt32 GrowBlock(StripBlock& b, MInt32 need) {
  if (need <= b.capacity) return IMG_OK;
  // The new planes are built in a copy, so b keeps its rows if the allocation fails. Plane
  // pointers taken from b before the call are stale after it.
  StripBlock n = b;
  MUInt32 r = AllocBlockBuffer(b.width, need, b.colour, n.planes, n.pitches);
  if (r) return r;
  n.capacity = need;
  CopyBlockRows(b, 0, n, 0, b.rows);
  FreeBlockBuffer(b.planes);
  b = n;
  return IMG_OK;
}

// The component's rows for decoded rows [top, bottom) over the block's
// columns: it is given them at full resolution and answers in decoded rows.
MUInt32 ComponentRows(MCodecHandle* h, const StripBlock& b, MInt32 top, MInt32 bottom,
                      __tag_rect* answer) {
  const MInt32 s = h->decodeScale;
  const __tag_rect want = {h->sourceRegion.left, MInt32(MInt64(top) << s), h->sourceRegion.right,
                           MInt32(std::min<MInt64>(MInt64(bottom) << s, h->zoomImageHeight))};
  (void)b;
  // The region is read back because the component may answer with a wider one than was asked for.
  // Callers place the rows by that answer and not by their request.
  MUInt32 r = MOld_SetProp(h, MCODEC_PROP_SOURCE_REGION, &want, sizeof(want));
  if (!r) r = MOld_GetProp(h, MCODEC_PROP_SOURCE_REGION, answer, sizeof(*answer));
  return r;
}

// Decodes the component's current region into block rows from `at`.
MUInt32 DecodeIntoBlock(MCodecHandle* h, StripBlock& b, const __tag_rect& answer, MInt32* lines) {
  MInt32 n = answer.bottom - answer.top;
  if (n <= 0) return IMG_OK;
  // Rows above the window have no place in the buffer; the caller moves the window up first when
  // the answer starts earlier.
  if (answer.top < b.top) return IMG_ERR_STREAM_READ;
  const MInt32 at = answer.top - b.top;
  // Grown before any row address is formed, as growing replaces the planes.
  if (MUInt32 r = GrowBlock(b, at + n)) return r;
  MUInt8* planes[3] = {b.planes[0] + MInt64(at) * b.pitches[0], nullptr, nullptr};
  for (int p = 1; p < 3; ++p)
    if (b.planes[p]) planes[p] = b.planes[p] + MInt64(at / b.vDiv) * b.pitches[p];
  MInt32 pitches[3] = {b.pitches[0], b.pitches[1], b.pitches[2]};
  MInt32 first = 0;
  const MUInt32 r = MOld_DecodeScanlines(h, planes, pitches, &first, &n);
  if (r) return r;
  *lines += n;
  // Decoding over rows already held does not shorten the block; the count rises only when the new
  // rows reach further down.
  if (at + n > b.rows) b.rows = at + n;
  return IMG_OK;
}

// The needed decoded rows [top, bottom) of output rows [y0, y1).
MUInt32 NeededRows(MPP_HANDLE* pp, const __tag_rect& o, MInt32 y0, MInt32 y1, MInt32* top,
                   MInt32* bottom) {
  MInt32 dst[4] = {o.left, y0, o.right, y1};
  MInt32 src[4] = {0, 0, 0, 0};
  // The post-processor itself states which source rows it will read for the output rectangle, so
  // the strip loop need not know the reach of its filter.
  const MPP_ERR r = MPPAlign(pp, dst, src);
  if (r) return MUInt32(r);
  *top = src[1];
  *bottom = src[3];
  return IMG_OK;
}

bool IsDitherSource(MUInt32 id) {
  // The same eight ids that s_YUVAdjustWithTable accepts.
  switch (id) {
    case 0x50000801: case 0x50000810: case 0x50000800: case 0x50000811:
    case 0x50001811: case 0x50001800: case 0x50001801: case 0x50001810: return true;
    default: return false;
  }
}

// Steps 1 to 4 and the strip set-up figures of a zoom call.
void PlanStrips(const MCodecHandle* h, MZoomStripPlan* p) {
  const __tag_rect& o = h->outRegion;
  // Source pixels per output pixel in 16.16. The width is widened to 64 bits before the shift,
  // which would overflow 32 bits from 65536 pixels on.
  const MUInt64 sx = (MUInt64(MUInt32(h->zoomImageWidth)) << 16) / MUInt32(h->outWidth);
  const MUInt64 sy = (MUInt64(MUInt32(h->zoomImageHeight)) << 16) / MUInt32(h->outHeight);
  p->sx = MUInt32(sx);
  p->sy = MUInt32(sy);
  // Left and top round down, right and bottom to nearest, which makes up for the truncated step. A
  // width of 1000 shown in 300 has sx = 218453; 300 * sx is just under 1000 and would truncate to
  // 999, but adding 0x8000 restores 1000. zoomDecode repeats this arithmetic and has to agree with
  // it.
  p->sourceRegion = {MInt32((MUInt64(o.left) * sx) >> 16), MInt32((MUInt64(o.top) * sy) >> 16),
                     MInt32((MUInt64(o.right) * sx + 0x8000) >> 16),
                     MInt32((MUInt64(o.bottom) * sy + 0x8000) >> 16)};
  const __tag_rect& src = p->sourceRegion;
  MInt32 decoded[2];
  GetDecodeScaleSize(h->imageWidth, h->imageHeight, src.right - src.left, src.bottom - src.top,
                     o.right - o.left, o.bottom - o.top, decoded, &p->scale);
  const MInt32 s = p->scale;
  p->decodedWidth = std::max(1, h->zoomImageWidth >> s);
  p->decodedHeight = std::max(1, h->zoomImageHeight >> s);
  p->ry = MUInt32((MUInt64(MUInt32(p->decodedHeight)) << 16) / MUInt32(h->outHeight));
  const MUInt64 b = h->srcBitsPerPixel / 8;
  MUInt64 f = 2;
  if (h->srcPlaneCount != 1)
    f = h->srcHSub == h->srcVSub && h->srcHSub >= 1 && h->srcHSub <= 3 ? (6u >> (h->srcHSub - 1))
                                                                        : 4;
  // The same estimate that s_ZoomStripHeight compares with its budget, kept in the plan for
  // whoever reads it. A change to one formula belongs in the other too.
  p->estimate16 = f * ((p->ry >> 12) & 0xFFFF) * b * MUInt64(p->decodedWidth) / 2;
  p->strip = s_ZoomStripHeight(h->srcBitsPerPixel, h->srcPlaneCount, h->srcHSub, h->srcVSub,
                               p->decodedWidth, p->ry, o.bottom - o.top);
  p->mode = h->resizeMode;
  // If the decoder already reaches the output size nothing is left to resize, so mode 1 is used
  // whatever was asked.
  if (h->outWidth == p->decodedWidth && h->outHeight == p->decodedHeight)
    p->mode = 1;
  else
    s_SetReizeAlgorithm(h->srcColorId, p->decodedWidth, p->decodedHeight, h->dstColorId,
                        h->outWidth, h->outHeight, &p->mode);
  if (h->ditherRgb565 && (h->dstColorId == 0x15001454 || h->dstColorId == 0x15000454) &&
      IsDitherSource(h->srcColorId))
    p->mode = 1;
  // Mode 2 reads neighbouring rows, so the region is widened by two decoded rows, given in
  // full-resolution pixels: 8 for scale 2. Four decoded rows are also retained between strips.
  p->margin = p->mode == 2 ? (2 << s) : 0;
  p->extraRows = p->mode == 2 ? 4 : 0;
  const MUInt64 rowsPerStrip = (MUInt64(p->ry) * MUInt64(p->strip) + 0xFFFF) >> 16;
  // Rounds the rows of a strip up to a multiple of 16 and adds 32: 20 rows become 64, 33 become
  // 80. The spare rows leave room for a component that answers with whole blocks; GrowBlock covers
  // anything larger.
  p->blockRows = p->extraRows + MInt32((rowsPerStrip + 47) / 16 * 16);
}

// Steps 6 to 11: the region in strips through the post-processor, decoded
// rows retained between strips and carried to the next call.
MUInt32 StripPath(MCodecHandle* h, MUInt8* planes[3], MInt32 pitches[3], MInt32* lines) {
  MZoomStripPlan plan{};
  PlanStrips(h, &plan);
  const __tag_rect o = h->outRegion;
  const MInt32 s = h->decodeScale, dh = plan.decodedHeight;
  MPP_PARAM params{};
  params.interpolation = MInt32(plan.mode);
  params.blockMode = 256;
  params.alpha = h->alphaSet ? MInt32(h->alphaValue) : 255;
  if (h->ditherRgb565 && plan.mode == 1 &&
      (h->dstColorId == 0x15001454 || h->dstColorId == 0x15000454) &&
      IsDitherSource(h->srcColorId))
    params.dither = 1;
  MPP_FORMAT dstFormat{}, srcFormat{};
  dstFormat.colorID = h->dstColorId;
  dstFormat.width = h->outWidth;
  dstFormat.height = h->outHeight;
  srcFormat.colorID = h->srcColorId;
  srcFormat.width = plan.decodedWidth;
  srcFormat.height = dh;
  MdPPWrapper* wrapper = nullptr;
  MPP_HANDLE* pp = nullptr;
  MUInt32 r = MdPPWrapperCreateEx(h->zeko, &wrapper, &dstFormat, &srcFormat, &params, &pp);
  if (r) return r;

  OVXJPG_PROGRESS progress{nullptr, nullptr};
  bool progressTaken = false;
  StripBlock blk;
  MInt32 t = 0, b = 0;
  r = NeededRows(pp, o, o.top, o.bottom, &t, &b);
  if (!r) {
    // Step 7: the rows and columns the region needs, widened by the margin.
    MInt32 src[4] = {0, 0, 0, 0};
    // Output rectangle to decoded rectangle, then shifted up to full resolution, widened by the
    // margin and clipped to the image.
    MInt32 dst[4] = {o.left, o.top, o.right, o.bottom};
    r = MUInt32(MPPAlign(pp, dst, src));
    const MInt32 m = plan.margin;
    h->sourceRegion = {std::max(0, MInt32((MInt64(src[0]) << s) - m)),
                       std::max(0, MInt32((MInt64(src[1]) << s) - m)),
                       MInt32(std::min<MInt64>(h->zoomImageWidth, (MInt64(src[2]) << s) + m)),
                       MInt32(std::min<MInt64>(h->zoomImageHeight, (MInt64(src[3]) << s) + m))};
  }
  // The scale is reset before the region is set, so that the component reads the region in
  // full-resolution pixels and not at the scale of an earlier call.
  if (!r) r = s_ResetZoomScale(h);
  if (!r) r = MOld_SetProp(h, MCODEC_PROP_SOURCE_REGION, &h->sourceRegion, sizeof(__tag_rect));
  if (!r) r = MOld_GetProp(h, MCODEC_PROP_SOURCE_REGION, &h->componentRegion, sizeof(__tag_rect));
  // The component's own, possibly widened, answer is set as the region. The output size below is
  // measured on it, so the two describe the same pixels.
  if (!r) r = MOld_SetProp(h, MCODEC_PROP_SOURCE_REGION, &h->componentRegion, sizeof(__tag_rect));
  if (!r) {
    const __tag_rect& cr = h->componentRegion;
    // Right and bottom round up, left and top round down: columns 10 to 41 at scale 2 give 11 - 2
    // = 9 decoded columns, which covers both partly used edges.
    const MInt32 size[2] = {std::max<MInt32>(1, MInt32(ceilShift(cr.right, s) - (cr.left >> s))),
                            std::max<MInt32>(1, MInt32(ceilShift(cr.bottom, s) - (cr.top >> s)))};
    r = MOld_SetProp(h, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  }
  // Read once more because setting the output size puts the scale in force: the answer is now in
  // decoded columns and rows, the units of the block.
  if (!r) r = MOld_GetProp(h, MCODEC_PROP_SOURCE_REGION, &h->componentRegion, sizeof(__tag_rect));
  if (!r) {
    blk.colour = h->nativeColor;
    blk.width = std::max(1, h->componentRegion.right - h->componentRegion.left);
    blk.left = h->componentRegion.left;
    blk.top = h->componentRegion.top;
    r = BlockBufferGeometry(blk.colour, &blk.hDiv, &blk.vDiv, &blk.bytes);
    if (blk.vDiv < 1) blk.vDiv = 1;
    if (blk.hDiv < 1) blk.hDiv = 1;
  }
  if (!r) {
    blk.capacity = std::max(1, plan.blockRows);
    r = AllocBlockBuffer(blk.width, blk.capacity, blk.colour, blk.planes, blk.pitches);
  }
  *lines = 0;
  // With more than one strip the component's progress callback is taken away and called from the
  // loop below, so the percentages run over the whole region instead of starting anew for each
  // strip. It is put back after the loop, on failure too.
  if (!r && plan.strip < o.bottom - o.top &&
      MOld_GetProp(h, MCODEC_PROP_PROGRESS, &progress, sizeof(progress)) == 0 && progress.proc) {
    const OVXJPG_PROGRESS none{nullptr, nullptr};
    if (MOld_SetProp(h, MCODEC_PROP_PROGRESS, &none, sizeof(none)) == 0) progressTaken = true;
  }
  MInt32 k = plan.extraRows;
  bool first = true;
  for (MInt32 y = o.top; !r && y < o.bottom; y += plan.strip) {
    const MInt32 yb = std::min(y + plan.strip, o.bottom);
    MInt32 nt = 0, nb = 0;
    r = NeededRows(pp, o, y, yb, &nt, &nb);
    if (r) break;
    nt = std::max(0, nt);
    nb = std::min(dh, nb);
    MInt32 from = nt;  // first decoded row still to decode
    // Carried rows are used only if the component, asked for this strip, answers with the region
    // they were saved for, and colour and width match as well. Decoding then goes on from the
    // first row after them.
    if (first && h->carryValid) {
      __tag_rect answer{};
      r = ComponentRows(h, blk, nt, nb, &answer);
      if (r) break;
      const __tag_rect& c = h->carryRegion;
      if (answer.left == c.left && answer.right == c.right && answer.top == c.top &&
          h->carryColor == blk.colour && h->carryWidth == blk.width) {
        blk.top = c.top;
        blk.rows = 0;
        // Shares blk's geometry, but its planes are replaced by the carry buffer before use. The
        // rows are copied and the buffer stays with the handle.
        StripBlock carry = blk;
        for (int i = 0; i < 3; ++i) {
          carry.planes[i] = h->carryPlanes[i];
          carry.pitches[i] = h->carryPitches[i];
        }
        r = GrowBlock(blk, h->carryHeight);
        if (r) break;
        CopyBlockRows(carry, 0, blk, 0, h->carryHeight);
        blk.rows = h->carryHeight;
        from = c.bottom;
      } else {
        h->carryValid = 0;
      }
    } else if (!first) {
      // Three cases for a later strip: the block already holds all its rows, it holds the first
      // part of them, or it holds none of use. In the second case a block of rows 0 to 19, a need
      // from row 16 and k = 4 keep rows 12 to 19, move them to the top and decode on from row 20.
      const MInt32 end = blk.top + blk.rows;
      if (nt >= blk.top && nb <= end) {
        from = nb;  // the block serves this strip as it is
      } else if (nt >= blk.top && nt < end) {
        MInt32 keep = std::max(blk.top, nt - k);
        keep = blk.top + (keep - blk.top) / blk.vDiv * blk.vDiv;  // chroma rows stay whole
        CopyBlockRows(blk, keep - blk.top, blk, 0, end - keep);
        blk.rows = end - keep;
        blk.top = keep;
        from = end;
      } else {
        blk.rows = 0;
        from = nt;
      }
    }
    // A first strip without usable carried rows starts with an empty block.
    if (first && !(h->carryValid && from != nt)) {
      blk.rows = 0;
      from = nt;
    }
    first = false;
    if (from < nb) {
      __tag_rect answer{};
      r = ComponentRows(h, blk, from, nb, &answer);
      if (r) break;
      // An empty block, or an answer that begins above the window, moves the window to the
      // answered top and discards its rows. If even that top lies below the first needed row, the
      // strip cannot be produced and the call ends with an error.
      if (blk.rows == 0 || answer.top < blk.top) {
        blk.top = answer.top;
        blk.rows = 0;
        if (answer.top > nt) {
          r = IMG_ERR_STREAM_READ;
          break;
        }
      }
      r = DecodeIntoBlock(h, blk, answer, lines);
      if (r) break;
    }
    if (yb > y && o.left < o.right) {
      // The block holds decoded rows from (blk.left, blk.top): the
      // post-processor addresses it in decoded-image coordinates.
      const MUInt8* srcPlanes[3] = {nullptr, nullptr, nullptr};
      // The wanted address is that of decoded pixel (0, 0), which lies before the buffer: with top
      // 12, pitch 112, left 16 and one byte per sample it is 1360 bytes ahead of it. Integer
      // arithmetic is used since forming such a pointer directly is undefined in C++.
      const std::uintptr_t base0 = reinterpret_cast<std::uintptr_t>(blk.planes[0]);
      srcPlanes[0] = reinterpret_cast<const MUInt8*>(
          base0 - std::uintptr_t(MInt64(blk.top) * blk.pitches[0] + MInt64(blk.left) * blk.bytes));
      for (int i = 1; i < 3; ++i)
        if (blk.planes[i])
          srcPlanes[i] = reinterpret_cast<const MUInt8*>(
              reinterpret_cast<std::uintptr_t>(blk.planes[i]) -
              std::uintptr_t(MInt64(blk.top / blk.vDiv) * blk.pitches[i] +
                             MInt64(blk.left / blk.hDiv)));
      // The caller's planes begin at the region's corner, so output row y lands in their row y -
      // o.top.
      const MInt32 point[2] = {o.left, o.top};
      const MInt32 rect[4] = {o.left, y, o.right, yb};
      r = MUInt32(MPProcessEx(pp, planes, point, rect, pitches, srcPlanes, blk.pitches));
      if (r) break;
    }
    if (progressTaken) {
      // Counts finished output rows: 32 of 128 report 25. A nonzero answer from the callback stops
      // the decode and becomes the return value.
      const MInt32 pct = MInt32(MInt64(yb - o.top) * 100 / (o.bottom - o.top));
      const MInt32 answer = MInt32(progress.proc(pct, progress.user));
      if (answer) {
        r = MUInt32(answer);
        break;
      }
    }
    if (plan.mode != 2) k = 0;
  }
  // Step 11: rows the next band of the image will need are held over.
  if (!r && o.bottom < h->outHeight && blk.rows > 0) {
    MInt32 nt = 0, nb = 0;
    __tag_rect answer{};
    bool carried = false;
    // Makes the request that the first strip of the next band below would make, so that the saved
    // region can match when that call comes.
    if (NeededRows(pp, o, o.bottom, std::min(o.bottom + plan.strip, h->outHeight), &nt, &nb) == 0 &&
        ComponentRows(h, blk, std::max(0, nt), std::min(dh, nb), &answer) == 0) {
      const MInt32 end = blk.top + blk.rows;
      // The saved rows must begin inside the block and on a whole chroma row, as CopyBlockRows
      // counts chroma from the rounded-down start.
      if (answer.top >= blk.top && answer.top < end && (answer.top - blk.top) % blk.vDiv == 0) {
        const MInt32 rows = end - answer.top;
        // The buffer is reused while width, height and colour stay the same, which suits a caller
        // that walks down the image in equal bands.
        if (!h->carryPlanes[0] || h->carryWidth != blk.width || h->carryHeight != rows ||
            h->carryColor != blk.colour) {
          std::free(h->carryPlanes[0]);
          h->carryPlanes[0] = h->carryPlanes[1] = h->carryPlanes[2] = nullptr;
          if (AllocBlockBuffer(blk.width, rows, blk.colour, h->carryPlanes, h->carryPitches) == 0) {
            h->carryWidth = blk.width;
            h->carryHeight = rows;
            h->carryColor = blk.colour;
          }
        }
        if (h->carryPlanes[0]) {
          StripBlock carry = blk;
          for (int i = 0; i < 3; ++i) {
            carry.planes[i] = h->carryPlanes[i];
            carry.pitches[i] = h->carryPitches[i];
          }
          CopyBlockRows(blk, answer.top - blk.top, carry, 0, rows);
          h->carryRegion = {answer.left, answer.top, answer.right, end};
          h->carryValid = 1;
          carried = true;
        }
      }
    }
    // Nothing could be carried, so the buffer is released and the next call decodes from scratch.
    // After the last band of the image only carryValid is cleared, and the buffer waits for reuse
    // or MOld_Destroy.
    if (!carried) {
      std::free(h->carryPlanes[0]);
      h->carryPlanes[0] = h->carryPlanes[1] = h->carryPlanes[2] = nullptr;
      h->carryValid = 0;
    }
  } else if (!r) {
    h->carryValid = 0;
  }
  if (progressTaken) MOld_SetProp(h, MCODEC_PROP_PROGRESS, &progress, sizeof(progress));
  FreeBlockBuffer(blk.planes);
  MdPPWrapperDestroy(wrapper);
  return r;
}

// One zoom-mode call: the direct path when the region lies on decoder blocks
// in the caller's colour at a power-of-two size, else the strip path.
MUInt32 zoomDecode(MCodecHandle* h, MUInt8* planes[3], MInt32 pitches[3], MInt32* firstRow,
                   MInt32* lines) {
  if (!lines || !planes || !pitches) return IMG_ERR_INVALID_PARAM;
  if (h->outWidth < 1 || h->outHeight < 1) return IMG_ERR_WRONG_STATE;  // 0x1007 not set
  const __tag_rect o = h->outRegion;
  if (o.left < 0 || o.top < 0 || o.right > h->outWidth || o.bottom > h->outHeight ||
      o.right < o.left || o.bottom < o.top)
    return IMG_ERR_INVALID_PARAM;
  // An empty region is a success with no rows, and the component is not touched.
  if (o.right == o.left || o.bottom == o.top) {
    *lines = 0;
    return IMG_OK;
  }
  const MUInt32 savedMode = h->resizeMode;
  // Steps of the zoomed image in the source, unsigned 16.16.
  const MUInt64 sx = (MUInt64(MUInt32(h->zoomImageWidth)) << 16) / MUInt32(h->outWidth);
  const MUInt64 sy = (MUInt64(MUInt32(h->zoomImageHeight)) << 16) / MUInt32(h->outHeight);
  h->sourceRegion = {MInt32((MUInt64(o.left) * sx) >> 16), MInt32((MUInt64(o.top) * sy) >> 16),
                     MInt32((MUInt64(o.right) * sx + 0x8000) >> 16),
                     MInt32((MUInt64(o.bottom) * sy + 0x8000) >> 16)};
  const __tag_rect& src = h->sourceRegion;
  MInt32 decoded[2];
  MInt32 s = 0;
  GetDecodeScaleSize(h->imageWidth, h->imageHeight, src.right - src.left, src.bottom - src.top,
                     o.right - o.left, o.bottom - o.top, decoded, &s);
  // ComponentRows and StripPath read the scale from the handle, so it is stored before either path
  // starts.
  h->decodeScale = s;
  MInt32 dw = h->zoomImageWidth >> s, dh = h->zoomImageHeight >> s;
  if (dw < 1) dw = 1;
  if (dh < 1) dh = 1;

  // Masks for the decoder's block grid: 8 pixels without subsampling give 7, 16 pixels with a step
  // of 2 give 15. Edges that meet the grid leave no bits under the mask. The right and bottom
  // edges may instead pass when the output side equals the image side.
  const MUInt32 mx = (8u << (h->dstHSub - 1)) - 1, my = (8u << (h->dstVSub - 1)) - 1;
  const bool xFits = o.right - o.left == h->imageWidth || (MUInt32(src.right) & mx) == 0;
  const bool yFits = h->imageHeight == o.bottom - o.top || (MUInt32(src.bottom) & my) == 0;
  MUInt32 r = s_ResetZoomScale(h);
  if (r == 0) r = MOld_SetProp(h, MCODEC_PROP_SOURCE_REGION, &h->sourceRegion, sizeof(__tag_rect));
  if (r == 0) r = MOld_GetProp(h, MCODEC_PROP_SOURCE_REGION, &h->componentRegion, sizeof(__tag_rect));
  bool done = false;
  // The direct path skips the post-processor, so the colours must be identical and the zoomed size
  // must be what the decoder produces at this scale.
  if (r == 0 && xFits && yFits && (MUInt32(src.left) & mx) == 0 && (MUInt32(src.top) & my) == 0 &&
      h->srcColorId == h->dstColorId && h->outWidth == dw && h->outHeight == dh) {
    const __tag_rect& cr = h->componentRegion;
    MInt32 s2 = 0;
    GetDecodeScaleSize(h->imageWidth, h->imageHeight, cr.right - cr.left, cr.bottom - cr.top,
                       o.right - o.left, o.bottom - o.top, decoded, &s2);
    MInt32 size[2] = {MInt32(ceilShift(cr.right, s2) - (cr.left >> s2)),
                      MInt32(ceilShift(cr.bottom, s2) - (cr.top >> s2))};
    if (size[0] < 1) size[0] = 1;
    if (size[1] < 1) size[1] = 1;
    // Only when the component delivers exactly the caller's region: an odd
    // side halved comes out one sample larger than the region, which would
    // be written past the caller's planes.
    if (size[0] == o.right - o.left && size[1] == o.bottom - o.top) {
      r = MOld_SetProp(h, MCODEC_PROP_OUTPUT_SIZE, size, 8);
      MInt32 n = o.bottom - o.top;
      if (r == 0) r = MOld_DecodeScanlines(h, planes, pitches, firstRow, &n);
      // The strip path would decode the same rows and meet the same fault.
      done = true;
    }
  }
  if (r == 0 && !done) r = StripPath(h, planes, pitches, lines);
  // The component goes back to scale 1 after either path, also after an error. The decode's own
  // error takes precedence over one from the reset.
  const MUInt32 reset = s_ResetZoomScale(h);
  if (r == 0) r = reset;
  // Replaces the count of decoded rows gathered by StripPath: the caller is told the rows written
  // to its planes.
  if (r == 0) *lines = o.bottom - o.top;
  h->resizeMode = savedMode;
  return r;
}

}  // namespace

// Computes the figures of a zoom call without decoding or changing the handle. Unlike zoomDecode
// it refuses an empty region, for which there are no strips to plan.
MUInt32 s_ZoomStripPlan(const MCodecHandle* h, MZoomStripPlan* plan) {
  if (!h || !plan || !h->zoomMode || h->outWidth < 1 || h->outHeight < 1)
    return IMG_ERR_INVALID_PARAM;
  const __tag_rect& o = h->outRegion;
  if (o.left < 0 || o.top < 0 || o.right > h->outWidth || o.bottom > h->outHeight ||
      o.right <= o.left || o.bottom <= o.top)
    return IMG_ERR_INVALID_PARAM;
  *plan = MZoomStripPlan{};
  PlanStrips(h, plan);
  return IMG_OK;
}

// The public entry. Zoom mode writes the zoom region into the caller's planes, starting at the
// region's corner; otherwise the call is an ordinary scanline decode.
MUInt32 MCodec_DecodeScanlines(MCodecHandle* h, MUInt8* planes[3], MInt32 pitches[3], MInt32* firstRow,
                               MInt32* lines) {
  if (!h) return IMG_ERR_WRONG_STATE;
  if (h->zoomMode) {
    if (!h->component) return IMG_ERR_WRONG_STATE;
    return zoomDecode(h, planes, pitches, firstRow, lines);
  }
  return MOld_DecodeScanlines(h, planes, pitches, firstRow, lines);
}

// ---- One-call zoomed decode ---------------------------------------------

namespace {

// Frees a line buffer above 32 KiB and leaves the handle to lay it out
// again for its next decode.
void DropLargeLineBuffer(MCodecHandle* h) {
  h->lineBufferReady = 0;
  if (h->lineBufferSize > 32768) {
    MMgrFree(h->memMgr, h->linePlanes[0]);
    h->linePlanes[0] = h->linePlanes[1] = h->linePlanes[2] = nullptr;
    h->lineBufferSize = 0;
  }
}

// Components other than the JPEG decoder: the image at the zoomed size into
// a buffer of the requested colour, each row at the image row the component
// reports, then the rectangle copied out.
MUInt32 DecodeDataWhole(MCodecHandle* h, double zoom, MUInt8* buffer, MInt32 pitch,
                        const MInt32 image[2], const __tag_rect& z) {
  const MUInt32 one = 1;
  compSetProp(h, MCODEC_PROP_BMP_OPTION, &one, 4);
  // Rounded to the nearest pixel and at least 1, so a strong reduction still leaves an image: 1000
  // pixels at 0.3 give 300, 3 pixels at 0.1 give 1.
  MInt32 out[2] = {std::max(1, MInt32(image[0] * zoom + 0.5)), std::max(1, MInt32(image[1] * zoom + 0.5))};
  MUInt32 r = MOld_SetProp(h, MCODEC_PROP_OUTPUT_SIZE, out, 8);
  if (r) return r;
  // An image stored in several passes is read through that many times into the same buffer, so
  // rows of a later pass replace those of an earlier one.
  MInt32 passes = 1;
  if (compGetProp(h, MCODEC_PROP_PNG_PASSES, &passes, 4) == 0) {
    const MUInt8 index = 255;
    MOld_SetProp(h, MCODEC_PROP_TRANSPARENT, &index, 1);
    if (passes <= 0) return IMG_ERR_NO_MEMORY;
  } else {
    passes = 1;
  }
  const MUInt32 bits = MdUtilsGetColorDepth(h->requestedColor);
  const MInt64 rowBytes = (MInt64(out[0]) * bits + 31) / 32 * 4;
  const MInt64 total = rowBytes * out[1];
  if (bits == 0 || total > 0x7FFFFFFF) return IMG_ERR_UNSUPPORTED;
  MUInt8* whole = static_cast<MUInt8*>(MMgrAlloc(h->memMgr, MUInt32(total)));
  if (!whole) return IMG_ERR_NO_MEMORY;
  std::memset(whole, 0, size_t(total));
  MUInt8* line = static_cast<MUInt8*>(MMgrAlloc(h->memMgr, MUInt32(rowBytes)));
  if (!line) r = IMG_ERR_NO_MEMORY;
  for (MInt32 pass = 0; !r && pass < passes; ++pass)
    for (MInt32 i = 0; !r && i < out[1]; ++i) {
      MUInt8* planes[3] = {line, nullptr, nullptr};
      MInt32 pitches[3] = {MInt32(rowBytes), 0, 0}, first = 0, n = 1;
      // `first` comes back as the image row that was decoded, which need not follow the loop
      // counter when rows arrive out of order. A row number outside the image is ignored.
      r = MOld_DecodeScanlines(h, planes, pitches, &first, &n);
      if (!r && n == 1 && first >= 0 && first < out[1])
        std::memcpy(whole + MInt64(first) * rowBytes, line, size_t(rowBytes));
      if (!r && n < 1) break;
    }
  if (!r) {
    // The rectangle is clipped to the decoded size, left and top first, so right and bottom cannot
    // fall before them. Parts of the caller's buffer beyond the clipped area are not written.
    const MInt32 l = std::clamp(z.left, 0, out[0]), t = std::clamp(z.top, 0, out[1]);
    const MInt32 rr = std::clamp(z.right, l, out[0]), b = std::clamp(z.bottom, t, out[1]);
    const size_t bytes = size_t((MInt64(rr - l) * bits + 7) / 8);
    for (MInt32 y = t; y < b; ++y)
      std::memcpy(buffer + MInt64(y - t) * pitch, whole + MInt64(y) * rowBytes + MInt64(l) * bits / 8,
                  bytes);
  }
  MMgrFree(h->memMgr, line);
  MMgrFree(h->memMgr, whole);
  return r;
}

// The JPEG decoder: the rectangle decoded at the power-of-two scale at or
// above the zoom, and converted (and scaled the rest of the way) by a
// colour-convert context into the buffer.
MUInt32 DecodeDataJpeg(MCodecHandle* h, double zoom, MUInt8* buffer, MInt32 pitch,
                       const MInt32 image[2], const __tag_rect& rect, const __tag_rect& z) {
  // The smallest decode that is not below the zoom: above 0.5 the shift is 0, above 0.25 it is 1,
  // above 0.125 it is 2, else 3. Zoom 0.3 decodes at one half and leaves the rest to the context;
  // 0.5 itself takes shift 1 and needs no further scaling.
  MInt32 shift = 3;  // the decoder divides by 1 << shift
  for (MInt32 s = 0; s < 3; ++s)
    if (zoom > 1.0 / double(2 << s)) {
      shift = s;
      break;
    }
  if (rect.left < 0 || rect.top < 0 || rect.left >= image[0] || rect.top >= image[1])
    return IMG_ERR_INVALID_PARAM;
  const __tag_rect clipped = {rect.left, rect.top, std::min(rect.right, image[0]),
                              std::min(rect.bottom, image[1])};
  if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return IMG_ERR_INVALID_PARAM;
  __tag_rect c{};
  // From the component's resting scale, as the zoom path leaves it.
  MUInt32 r = s_ResetZoomScale(h);
  if (!r) r = MOld_SetProp(h, MCODEC_PROP_SOURCE_REGION, &clipped, sizeof(clipped));
  if (!r) r = MOld_GetProp(h, MCODEC_PROP_SOURCE_REGION, &c, sizeof(c));
  // The answer, given back, is the region the output size is measured on.
  if (!r) r = MOld_SetProp(h, MCODEC_PROP_SOURCE_REGION, &c, sizeof(c));
  if (r) return r;
  // The component may widen the region but must not begin inside it, or the offsets formed below
  // would be negative.
  if (c.left > clipped.left || c.top > clipped.top) return IMG_ERR_INVALID_PARAM;
  const MInt32 out[2] = {MInt32(ceilShift(c.right, shift) - (c.left >> shift)),
                         MInt32(ceilShift(c.bottom, shift) - (c.top >> shift))};
  if (out[0] < 1 || out[1] < 1) return IMG_ERR_INVALID_PARAM;
  r = MOld_SetProp(h, MCODEC_PROP_OUTPUT_SIZE, out, 8);
  if (r) return r;
  // The rectangle's place in the decoded block, and the decoded samples it
  // covers.
  const MInt32 x0 = (clipped.left - c.left) >> shift, y0 = (clipped.top - c.top) >> shift;
  // Limited to what was decoded to the right of x0 and below y0, so the conversion does not read
  // past the block.
  const MInt32 sw = std::min(out[0] - x0, MInt32(ceilShift(clipped.right - clipped.left, shift)));
  const MInt32 sh = std::min(out[1] - y0, MInt32(ceilShift(clipped.bottom - clipped.top, shift)));
  const MInt32 zw = z.right - z.left, zh = z.bottom - z.top;
  if (sw < 1 || sh < 1) return IMG_ERR_INVALID_PARAM;
  if (MUtilsGetColorSpacePanes(h->requestedColor) != 1) return IMG_ERR_UNSUPPORTED;
  MPIXEL requested{}, native{};
  MUtilsFormat2MPixel(h->requestedColor, &requested);
  MUtilsFormat2MPixel(h->nativeColor, &native);
  MUInt32 options[11] = {};
  options[10] = h->alphaSet ? h->alphaValue : 255;
  const __tag_rect dstRect = {0, 0, zw, zh}, srcRect = {0, 0, sw, sh};
  // A context for this call alone, since the rectangles carry the remaining scaling. h->mcc, which
  // serves the scanline calls, is left as it is.
  MCC_HANDLE* m = MCC_Init(h->zeko, options, &dstRect, &requested, &srcRect, &native, 0, 0, 1);
  if (!m) return IMG_ERR_UNSUPPORTED;
  // Row converters copy without scaling: they serve a zoom the decoder
  // reaches exactly.
  if (m->useLineConverter && (zw > sw || zh > sh)) r = IMG_ERR_UNSUPPORTED;
  h->lineBufferReady = 0;
  // Zeroing the size makes InitMemory measure it again for a component without the block
  // interface, now that region and scale have changed.
  h->workWidth = h->workHeight = 0;
  if (!r) r = InitMemory(h, 1);
  MInt32 first = 0, lines = out[1];
  if (!r) r = h->component->table->s_DecScanlines(h->component, h->linePlanes, h->linePitches,
                                                    &first, &lines);
  if (!r) {
    MUInt32 hs = 1, vs = 1;
    MdUtilsFormatOldColorID(h->nativeColor, &hs, &vs, nullptr, nullptr);
    MUInt32 bits = 8;
    MdUtilsFormatOldColorID(h->nativeColor, nullptr, nullptr, &bits, nullptr);
    // Bytes to step per luma column: one sample in a planar block, a whole pixel in packed rows.
    // Chroma offsets below are divided by the subsampling steps.
    const MInt64 bytes = h->nativePlaneCount == 3 && h->blockInterface ? 1 : bits / 8;
    const MUInt8* src[3] = {nullptr, nullptr, nullptr};
    if (h->linePlanes[0]) src[0] = h->linePlanes[0] + MInt64(y0) * h->linePitches[0] + x0 * bytes;
    for (int p = 1; p < 3; ++p)
      if (h->linePlanes[p])
        src[p] = h->linePlanes[p] + MInt64(y0 / MInt32(vs)) * h->linePitches[p] + x0 / MInt32(hs);
    MUInt8* dst[3] = {buffer, nullptr, nullptr};
    const MInt32 dstPitches[3] = {pitch, 0, 0};
    r = MCC_Process(m, dst, &dstRect, dstPitches, nullptr, src, h->linePitches);
  }
  MCC_Release(m);
  // The layout fits this region alone, so the next decode must build its own.
  DropLargeLineBuffer(h);
  return r;
}

}  // namespace

// Decodes a rectangle of the image, or the whole image when rect is null, scaled by a zoom above 0
// and up to 1. The buffer receives the zoomed rectangle from its top left corner in the current
// requested colour, so it needs room for as many rows of `pitch` bytes as the zoomed rectangle is
// high.
MUInt32 MCodec_DecodeData(MCodecHandle* h, double zoom, MUInt8* buffer, MInt32 pitch,
                          const __tag_rect* rect) {
  if (!h || !h->component || !h->isDecoder || zoom > 1.0) return IMG_ERR_WRONG_STATE;
  // Written as a negated comparison so that a NaN, which passes the test above, is refused here.
  if (!buffer || !(zoom > 0.0) || pitch < 1) return IMG_ERR_INVALID_PARAM;
  MInt32 image[2] = {0, 0};
  MUInt32 r = MOld_GetProp(h, MCODEC_PROP_SIZE, image, 8);
  if (r) return r;
  const __tag_rect whole = {0, 0, image[0], image[1]};
  const __tag_rect source = rect ? *rect : whole;
  if (source.right <= source.left || source.bottom <= source.top) return IMG_ERR_INVALID_PARAM;
  __tag_rect z = source;
  MdUtilsCalcZoomRegion(&z, zoom);
  // A small rectangle can shrink to nothing when scaled; it is kept at one pixel on each side.
  if (z.right <= z.left) z.right = z.left + 1;
  if (z.bottom <= z.top) z.bottom = z.top + 1;
  if (h->componentId == MCODEC_ID_JPEG_DECODER)
    return DecodeDataJpeg(h, zoom, buffer, pitch, image, source, z);
  return DecodeDataWhole(h, zoom, buffer, pitch, image, z);
}
