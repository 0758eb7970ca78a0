// Image decoder and encoder objects with the NewColorID interface. Direct
// mode (JPEG, raw bitmaps) picks the decoder's power-of-two divisor itself,
// decodes the needed part of the scaled image into one of two slots and
// copies or converts it (post-processor: scale, colour, rotation, mirror);
// a rectangle sharing its rows or columns with the other slot's is decoded
// only where it is new. Other types wrap a codec handle.
#include "imageio/micodec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imageio/gif_decode.h"
#include "imageio/mdutils_pp.h"

namespace {

// One decoded rectangle and the memory it lives in. The planes point into block, so they go stale
// once block is replaced, and size is the capacity of the block, which may be larger than the
// present rectangle needs.
struct Slot {
  MUInt8* block;
  MInt64 size;
  MUInt8* planes[3];
  MInt32 pitches[3];
  __tag_rect rect;  // in decoded (scaled) image coordinates
  // Nonzero only after the decode and any copy from the other slot have both succeeded. Clearing
  // it is how a change of divisor throws the samples away.
  MUInt32 valid;
};

}  // namespace

// The object runs in one of two modes fixed at creation: with wrapperMode set the work goes
// through wrapped, otherwise through component together with the slots. The whole struct starts
// zeroed, and several fields rely on that.
struct MIDec {
  ZEKO_HANDLE zeko;
  MMgr* mgr;
  MMemContext context;
  MUInt32 initialised;
  MCodecComponent* component;
  // Set only for a component that create() made itself. One handed in by the caller is left alone
  // by MIDec_Destroy.
  MUInt32 ownsComponent;
  MUInt32 nativeColor, requestedColor;
  // Layout of nativeColor: chroma subsampling, bits per pixel and plane count. Subsampling is at
  // least 1, because the slot arithmetic divides by it.
  MUInt32 nHSub, nVSub, nBits, nPlanes;
  MUInt32 rHSub, rVSub, rBits, rPlanes;
  MUInt8 transparentIndex;
  MUInt32 yuvVariant, resizeMode, alphaSet, alpha;
  MInt32 imageWidth, imageHeight;
  __tag_rect sourceRegion;
  MInt32 outWidth, outHeight;
  // Part of the output that is delivered, in output coordinates. Setting a new output size resets
  // it to the whole output, and setting a rotation turns it along.
  __tag_rect outRegion;
  MInt32 rotation;
  MUInt32 mirror, orientation;
  MUInt32 blockInterface;
  // The divisor the component is set to at present. It starts at 0, which no computed divisor
  // equals, so the first direct decode always configures the component.
  MInt32 divisor;
  __tag_rect scaledRegion;
  Slot slots[2];
  // Index of the slot filled most recently. New data goes into the other slot, so the samples here
  // stay readable while the new rectangle is put together.
  MUInt32 lastSlot;
  MUInt32 fileType, componentId;
  MUInt32 wrapperMode;
  MCodecHandle* wrapped;
  // Copy of the last GIF frame record read through MIDec_Wrapper_GetProp. The width, the
  // transparency flag and the key index are later picked out of it by byte offset, so it must be
  // read before rows are drawn to a canvas.
  MUInt8 frame[32];
  MIDecCanvas canvas;
  MUInt32 canvasOn;
};

// Keeps the settings that MIEnc_GetProp reports, while handle does the encoding. The object's
// memory comes from context, which is kept so that it can be given back to the same place.
struct MIEnc {
  ZEKO_HANDLE zeko;
  MMemContext context;
  MStream stream;
  MUInt32 fileType;
  MInt32 width, height;
  MUInt32 colour, inputColour;
  MUInt32 quality;
  // The caller's pointer itself, not a copy of the bytes behind it.
  const void* appData;
  MInt32 appSize;
  MUInt32 yuvVariant;
  MCodecHandle* handle;
};

namespace {

constexpr MUInt32 kRawBitmapType = 0x1000;

// Property data arrives as an untyped pointer that may not be aligned, hence memcpy and no cast.
MUInt32 rd32(const void* p) {
  MUInt32 v;
  std::memcpy(&v, p, 4);
  return v;
}
// Property values of this kind must be asked for with exactly 4 bytes. Any other size is refused
// and the buffer stays untouched.
MUInt32 wr32(void* p, MInt32 size, MUInt32 v) {
  if (size != 4) return IMG_ERR_INVALID_PARAM;
  std::memcpy(p, &v, 4);
  return IMG_OK;
}

MRESULT rawBitmapCreate(ZEKO_HANDLE zeko, void** out) {
  MCodecComponent* c = nullptr;
  const MUInt32 r = MDecoder_MBitmapCreate(zeko, &c);
  if (out) *out = c;
  return MRESULT(r);
}

// Rotation and mirror as the orientation code of the object (table of the
// interface) and as the post-processor's bits.
MUInt32 orientationCode(MInt32 rotation, MUInt32 mirror) {
  // The row is the rotation in quarter turns, the column the mirror setting, and a mirror above 2
  // counts as none. Rotation 90 with mirror 1 reads row 1, column 1 and gives 6.
  static const MUInt8 table[4][3] = {{0, 1, 2}, {3, 6, 7}, {4, 2, 1}, {5, 7, 6}};
  return table[(rotation / 90) & 3][mirror > 2 ? 0 : mirror];
}
// These four codes are exactly the entries in the 90 and 270 rows of the table, where width and
// height trade places.
bool swapsSides(MUInt32 code) { return code == 3 || code == 5 || code == 6 || code == 7; }
MInt32 ppOrientation(MInt32 rotation, MUInt32 mirror) {
  MInt32 bits = 0;
  // The mirror sets one bit and the rotation is then XORed over it, so the two combine. Mirror 1
  // turned by 180 gives 2 ^ 6 = 4, the same as mirror 2 unturned, which agrees with the table,
  // where both give code 2.
  if (mirror == 1) bits |= 2;
  if (mirror == 2) bits |= 4;
  if (rotation == 90) bits ^= 3;
  if (rotation == 180) bits ^= 6;
  if (rotation == 270) bits ^= 5;
  return bits;
}

void describe(MUInt32 id, MUInt32* h, MUInt32* v, MUInt32* bits, MUInt32* planes) {
  *h = *v = 1;
  *bits = 8;
  *planes = 1;
  // The result is not checked: where the lookup writes nothing, the values above stand and
  // describe one 8-bit plane. The subsampling factors are raised to 1 afterwards since callers
  // divide by them.
  MdUtilsFormatColorID(id, h, v, bits, planes);
  if (*h < 1) *h = 1;
  if (*v < 1) *v = 1;
}

MUInt32 compGet(MIDec* d, MUInt32 id, void* buffer, MInt32 size) {
  return d->component->table->s_GetProp(d->component, id, buffer, size);
}
MUInt32 compSet(MIDec* d, MUInt32 id, const void* data, MInt32 size) {
  return d->component->table->s_SetProp(d->component, id, data, size);
}

MUInt32 create(ZEKO_HANDLE zeko, MStream stream, const MChar* fileName, MUInt32 fileType,
               MUInt32 extraValue, const MUInt32* excludeIds, MInt32 excludeCount,
               MCodecComponent* component, MIDec** out) {
  if (!zeko || !out) return IMG_ERR_INVALID_PARAM;
  *out = nullptr;
  // Registering again changes nothing; the manager serialises it with every
  // lookup, so any thread may create a decoder.
  ZEKO_RegisterEx(zeko, MCODEC_ID_MBITMAP_DECODER, MCODEC_CLASS_DECODER, MCODEC_SUB_MBITMAP,
                  MCODEC_PRIORITY, rawBitmapCreate);
  MMemContext context = 0;
  ZEKO_GetGlobalData(zeko, ZEKO_GD_MEMCONTEXT, &context, MInt32(sizeof(context)));
  MUInt32 iram = 0;
  ZEKO_GetGlobalData(zeko, ZEKO_GD_INTERNAL_RAM, &iram, 4);
  MMgr* mgr = nullptr;
  // A nonzero result is the failure case. From here on the manager has to be released on each
  // failing path, either directly or through MIDec_Destroy.
  if (MMgrInit(context, &mgr)) return IMG_ERR_NO_MEMORY;
  if (iram) MMgrSetIramMgr(mgr);
  MIDec* d = static_cast<MIDec*>(MMgrAlloc(mgr, sizeof(MIDec)));
  if (!d) {
    MMgrUninit(mgr);
    return IMG_ERR_NO_MEMORY;
  }
  // Zeroing gives the state that later code counts on: no codec, no slot memory, invalid slots,
  // divisor 0. It also lets MIDec_Destroy run on an object that is only half set up.
  std::memset(d, 0, sizeof(MIDec));
  d->zeko = zeko;
  d->mgr = mgr;
  d->context = context;
  d->initialised = 1;
  d->transparentIndex = 255;
  d->yuvVariant = 0x1000;
  d->resizeMode = 2;
  MUInt32 r = IMG_OK;
  if (component) {
    // The type check fails only after the object exists, so the error leaves through the common
    // cleanup below. ownsComponent is still 0 there, and the caller keeps its component.
    if (fileType != IMG_FILE_JPEG && fileType != kRawBitmapType) r = IMG_ERR_UNSUPPORTED;
    d->component = component;
    d->fileType = fileType;
  } else {
    if (!stream) r = IMG_ERR_INVALID_PARAM;
    MUInt32 type = fileType;
    // The type is looked up only when the caller gave 0. If it remains unknown it is neither JPEG
    // nor a raw bitmap, and the wrapper branch is taken.
    if (r == 0 && type == 0) MdUtilsGetImgInfo(stream, &type, nullptr, nullptr);
    d->fileType = type;
    if (r == 0 && type != IMG_FILE_JPEG && type != kRawBitmapType) {
      d->wrapperMode = 1;
      // The codec handle gets the caller's fileType unchanged, 0 included, while d->fileType holds
      // the detected type.
      r = MCodec_CreateDecoderExWithFileName(zeko, stream, fileName, fileType, extraValue,
                                             excludeIds, excludeCount, &d->wrapped);
      if (r == 0) {
        // The 8 bytes fill imageWidth and run on into imageHeight, so these two fields must stay
        // next to each other and in this order.
        MCodec_GetProp(d->wrapped, MCODEC_PROP_SIZE, &d->imageWidth, 8);
        d->outWidth = d->imageWidth;
        d->outHeight = d->imageHeight;
        d->componentId = d->wrapped->componentId;
      }
    } else if (r == 0) {
      MUInt32 ids[10] = {};
      const MUInt32 sub = type == IMG_FILE_JPEG ? MCODEC_SUB_JPEG : MCODEC_SUB_MBITMAP;
      // Fills at most 10 candidate ids. The array starts zeroed and the loop below stops at the
      // first zero id, at the first error or once a component has been accepted.
      r = MdUtilsFindCodecComponents(zeko, MCODEC_CLASS_DECODER | sub, ids, 10);
      const MUInt32 at = type == IMG_FILE_JPEG ? MStreamTell(stream) : 0;
      MUInt32 last = IMG_ERR_NO_COMPONENT;
      for (int i = 0; r == 0 && i < 10 && ids[i] && !d->component; ++i) {
        bool excluded = false;
        // A null excludeIds excludes nothing, whatever the count says.
        for (MInt32 k = 0; excludeIds && k < excludeCount; ++k) excluded |= excludeIds[k] == ids[i];
        if (excluded) continue;
        void* object = nullptr;
        if (ZEKO_CreateComponent(zeko, ids[i], &object) || !object) continue;
        MCodecComponent* c = static_cast<MCodecComponent*>(object);
        // An earlier candidate may have read from the stream before it failed, so each one starts
        // again from the position noted above.
        if (type == IMG_FILE_JPEG) MStreamSeek(stream, MSTREAM_SEEK_BEGIN, MInt32(at));
        // This decoder is given extraValue before s_Init, so the value is already in place when
        // the component starts on the stream.
        if (ids[i] == MCODEC_ID_FLASH_DECODER)
          c->table->s_SetProp(c, MCODEC_PROP_INTERFACE, &extraValue, 4);
        const MUInt32 ir = c->table->s_Init(c, stream);
        // A component that fails to initialise is destroyed at once and the next one is tried. Its
        // error is remembered, so if none works the caller sees the last such error, or
        // IMG_ERR_NO_COMPONENT if no candidate got this far.
        if (ir) {
          c->table->s_Destroy(c);
          last = ir;
          continue;
        }
        d->component = c;
        d->ownsComponent = 1;
      }
      if (r == 0 && !d->component) r = last;
    }
  }
  // Both a created component and one supplied by the caller come through here, so their colour,
  // size and region are set up alike.
  if (r == 0 && !d->wrapperMode) {
    d->component->table->s_GetTypeID(d->component, &d->componentId);
    MUInt32 native = 0;
    r = compGet(d, MCODEC_PROP_NATIVE_COLOR, &native, 4);
    // The component reports an old-style colour id, while this object keeps new ones. The
    // requested colour starts equal to the native one, so unless a property changes either,
    // decoding can copy samples without conversion.
    d->nativeColor = d->requestedColor = MdUtilsOldColorID2New(native);
    describe(d->nativeColor, &d->nHSub, &d->nVSub, &d->nBits, &d->nPlanes);
    describe(d->requestedColor, &d->rHSub, &d->rVSub, &d->rBits, &d->rPlanes);
    MInt32 size[2] = {0, 0};
    if (r == 0) r = compGet(d, MCODEC_PROP_SIZE, size, 8);
    d->imageWidth = size[0];
    d->imageHeight = size[1];
    MInt32 level = 0;
    // Only level 4 switches on MCODEC_PROP_ZOOM_REGION. A component that does not know the query
    // simply leaves it off.
    if (compGet(d, MCODEC_PROP_INTERFACE, &level, 4) == 0 && level == 4) d->blockInterface = 1;
    d->sourceRegion = {0, 0, size[0], size[1]};
    d->outWidth = size[0];
    d->outHeight = size[1];
    d->outRegion = {0, 0, size[0], size[1]};
    // Later code divides by these sides, so an empty image is turned away here.
    if (r == 0 && (size[0] < 1 || size[1] < 1)) r = IMG_ERR_UNSUPPORTED;
  }
  // One exit for failures of either mode. MIDec_Destroy releases whatever has been set up, and
  // *out is still null.
  if (r) {
    MIDec_Destroy(d);
    return r;
  }
  *out = d;
  return IMG_OK;
}

// ---- Wrapper mode ---------------------------------------------------------

bool convertsColours(const MIDec* d) {
  // Colour ids for these types pass through unchanged in both directions. For other types the
  // wrapper translates between the new ids of this interface and the old ids of the codec handle.
  return d->fileType != IMG_FILE_SVG && d->fileType != IMG_FILE_SWF &&
         d->componentId != MCODEC_ID_FLASH_DECODER;
}

MUInt32 MIDec_Wrapper_SetProp(MIDec* d, MUInt32 id, const void* data, MInt32 size) {
  if (!d->wrapped) return IMG_ERR_WRONG_STATE;
  if (!data) return IMG_ERR_INVALID_PARAM;
  if ((id == MCODEC_PROP_COLOR || id == MCODEC_PROP_NATIVE_COLOR) && convertsColours(d)) {
    if (size != 4) return IMG_ERR_INVALID_PARAM;
    const MUInt32 old = MdUtilsNewColorID2Old(rd32(data));
    return MOld_SetProp(d->wrapped, id, &old, 4);
  }
  // The struct is copied but its pixels pointer still refers to the caller's memory, which must
  // outlive the decoding. From now on MIDec_Scanlines also draws into it.
  if (id == MIDEC_PROP_CANVAS) {
    if (size != MInt32(sizeof(MIDecCanvas))) return IMG_ERR_INVALID_PARAM;
    std::memcpy(&d->canvas, data, sizeof(MIDecCanvas));
    d->canvasOn = 1;
    return IMG_OK;
  }
  return MOld_SetProp(d->wrapped, id, data, size);
}

MUInt32 MIDec_Wrapper_GetProp(MIDec* d, MUInt32 id, void* buffer, MInt32 size) {
  if (!d->wrapped) return IMG_ERR_WRONG_STATE;
  if (!buffer) return IMG_ERR_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_COLOR:
    case MCODEC_PROP_NATIVE_COLOR: {
      MUInt32 old = 0;
      const MUInt32 r = MOld_GetProp(d->wrapped, id, &old, 4);
      if (r) return r;
      return wr32(buffer, size, convertsColours(d) ? MdUtilsOldColorID2New(old) : old);
    }
    // No region is stored in wrapper mode. The answer is the whole output, whose size was taken
    // from the image at creation and is not changed by MIDec_Wrapper_SetProp.
    case MCODEC_PROP_ZOOM_REGION: {
      if (size != 16) return IMG_ERR_INVALID_PARAM;
      const __tag_rect whole = {0, 0, d->outWidth, d->outHeight};
      std::memcpy(buffer, &whole, 16);
      return IMG_OK;
    }
    case MCODEC_PROP_GIF_FRAME: {
      const MUInt32 r = MOld_GetProp(d->wrapped, id, buffer, size);
      // Keeps the record for expandPalette and the two ids below. A request for less than 32 bytes
      // leaves the earlier copy in place.
      if (r == 0 && size >= 32) std::memcpy(d->frame, buffer, 32);
      return r;
    }
    // Answered from the cached record, so both values are 0 until a frame record has been read.
    case 0x4001:
    case 0x4002: {
      MUInt16 v;
      std::memcpy(&v, d->frame + (id == 0x4001 ? 10 : 12), 2);
      return wr32(buffer, size, v);
    }
    default: return MOld_GetProp(d->wrapped, id, buffer, size);
  }
}

// Rows of 8-bit indexes written through the palette into the canvas, from
// canvas row `row` on.
void expandPalette(MIDec* d, const MUInt8* rows, MInt32 pitch, MInt32 row, MInt32 count) {
  // A palette belonging to the frame takes precedence over the one shared by the image.
  const MUInt32* palette = d->wrapped->framePalette ? d->wrapped->framePalette
                                                    : d->wrapped->globalPalette;
  const MIDecCanvas& c = d->canvas;
  // Without any palette there is nothing to draw the indexes with.
  if (!palette || !c.pixels) return;
  MUInt32 bits = 0;
  MdUtilsFormatColorID(c.colour, nullptr, nullptr, &bits, nullptr);
  MUInt16 fw;
  // Frame width from the cached record. Before a record has been read it is 0, and then no pixel
  // is drawn.
  std::memcpy(&fw, d->frame + 4, 2);
  const bool transparent = rd32(d->frame + 24) != 0;
  const MUInt8 key = d->frame[28];
  const MInt32 width = fw < c.width ? fw : c.width;
  for (MInt32 k = 0; k < count; ++k) {
    // The sum is made in 64 bits so a large row cannot wrap. Rows above or below the canvas are
    // skipped one by one, and the rest are still drawn.
    const MInt64 y = MInt64(row) + k;
    if (y < 0 || y >= c.height) continue;
    const MUInt8* from = rows + MInt64(k) * pitch;
    MUInt8* to = c.pixels + y * c.pitch;
    for (MInt32 x = 0; x < width; ++x) {
      // A transparent pixel leaves the canvas as it is, so what an earlier frame drew there shows
      // through.
      if (transparent && from[x] == key) continue;
      MUInt8 e[4];
      std::memcpy(e, palette + from[x], 4);
      // The first bytes of the palette entry are written in their memory order. A canvas of any
      // depth other than 32, 24 or 16 bits is left unchanged.
      if (bits == 32) std::memcpy(to + 4 * x, e, 4);
      else if (bits == 24) std::memcpy(to + 3 * x, e, 3);
      else if (bits == 16) {
        // Packs 5, 6 and 5 bits with byte 0 lowest. The entry bytes 16, 32, 64 become 2 | 8 << 5 |
        // 8 << 11 = 16642.
        const MUInt16 w = MUInt16((e[0] >> 3) | ((e[1] >> 2) << 5) | ((e[2] >> 3) << 11));
        std::memcpy(to + 2 * x, &w, 2);
      }
    }
  }
}

// ---- Direct mode ----------------------------------------------------------

MUInt32 s_MICodec_LockDecBuffer(MIDec* d, __tag_rect* rect, MUInt32 index, MUInt8* planes[3],
                                MInt32 pitches[3]) {
  MInt32 mcu[2] = {1, 1};
  // Without a usable block size the step is 1 by 1, which leaves the rectangle as it is.
  if (compGet(d, MCODEC_PROP_MCU_SIZE, mcu, 8) || mcu[0] < 1 || mcu[1] < 1) mcu[0] = mcu[1] = 1;
  // The rectangle grows outwards to whole blocks and is changed in place, so the caller passes a
  // copy. With 16-wide blocks the columns 10 to 50 become 0 to 64.
  rect->left -= rect->left % mcu[0];
  rect->top -= rect->top % mcu[1];
  rect->right += (mcu[0] - rect->right % mcu[0]) % mcu[0];
  rect->bottom += (mcu[1] - rect->bottom % mcu[1]) % mcu[1];
  const MInt64 w = rect->right - rect->left, h = rect->bottom - rect->top;
  // Ids with 1 in the top four bits get rows padded to 4 bytes: 5 pixels of 24 bits need 15 bytes
  // and take 16. Other ids get a multiple of 16, so a width of 100 takes 112.
  const MInt64 pitch =
      (d->nativeColor >> 28) == 1 ? ((MInt64(d->nBits) * w + 31) / 32) * 4 : (w + 15) & ~MInt64(15);
  const MInt64 hs = d->nHSub, vs = d->nVSub;
  // Rounded up so the last chroma row is complete. For three planes subsampled 2 by 2, 100 by 51
  // pixels give pitch 112 and 52 rows, thus 5824 bytes of luma and 2 * 56 * 26 = 2912 of chroma,
  // 8736 in all.
  const MInt64 rows = (h + vs - 1) / vs * vs;
  const MInt64 chroma = d->nPlanes == 3 ? 2 * (pitch / hs) * (rows / vs) : 0;
  const MInt64 size = pitch * rows + chroma;
  // The sizes are computed in 64 bits so that this test sees the true value. What passes fits the
  // 32-bit size handed to the allocator.
  if (size < 1 || size > 0x7FFFFFFF) return IMG_ERR_NO_MEMORY;
  Slot& s = d->slots[index];
  // A block only grows. When it does, the old one goes first and its samples are lost, which is
  // why only the slot about to be overwritten may be locked.
  if (s.size < size) {
    MMgrFree(d->mgr, s.block);
    s.block = static_cast<MUInt8*>(MMgrAlloc(d->mgr, MUInt32(size)));
    s.size = s.block ? size : 0;
    if (!s.block) return IMG_ERR_NO_MEMORY;
  }
  s.planes[0] = s.block;
  s.pitches[0] = MInt32(pitch);
  s.planes[1] = s.planes[2] = nullptr;
  s.pitches[1] = s.pitches[2] = 0;
  if (d->nPlanes == 3) {
    s.planes[1] = s.block + pitch * rows;
    s.planes[2] = s.planes[1] + (pitch / hs) * (rows / vs);
    s.pitches[1] = s.pitches[2] = MInt32(pitch / hs);
  }
  for (int i = 0; i < 3; ++i) {
    planes[i] = s.planes[i];
    pitches[i] = s.pitches[i];
  }
  return IMG_OK;
}

// Turns a rectangle of the scaled image back into full-size pixels, the units the component's
// source region is set in, and cuts it at the image edge. For a width of 101 and factor 2 the
// scaled right edge 51 becomes 102 and is cut to 101.
MUInt32 s_MICodec_Dec_SetRegion(MCodecComponent* c, const __tag_rect* region, MInt32 xFactor,
                                MInt32 yFactor, MInt32 widthLimit, MInt32 heightLimit) {
  if (!c || !region) return IMG_ERR_INVALID_PARAM;
  __tag_rect r = {region->left * xFactor, region->top * yFactor, region->right * xFactor,
                  region->bottom * yFactor};
  if (r.right > widthLimit) r.right = widthLimit;
  if (r.bottom > heightLimit) r.bottom = heightLimit;
  return c->table->s_SetProp(c, MCODEC_PROP_SOURCE_REGION, &r, sizeof(r));
}

// The region the component will decode for `want` (scaled coordinates).
MUInt32 componentRegion(MIDec* d, const __tag_rect& want, __tag_rect* got) {
  // This also sets the component's region, and decodeAt decodes whatever was set last. The final
  // call before decodeAt must therefore be for the part that is really wanted.
  MUInt32 r = s_MICodec_Dec_SetRegion(d->component, &want, d->divisor, d->divisor, d->imageWidth,
                                      d->imageHeight);
  if (r) return r;
  *got = want;
  __tag_rect a;
  // The component may settle on another rectangle than the one asked for, so its answer is read
  // back. A failed query or an empty answer means the requested rectangle stands.
  if (compGet(d, MCODEC_PROP_SOURCE_REGION, &a, sizeof(a)) == 0 && a.right > a.left &&
      a.bottom > a.top)
    *got = a;
  return IMG_OK;
}

// Decodes the rectangle the component is set to into slot planes at
// (x, y) of the slot's rectangle.
MUInt32 decodeAt(MIDec* d, Slot& s, const __tag_rect& part) {
  MUInt8* p[3];
  const MInt64 x = part.left - s.rect.left, y = part.top - s.rect.top;
  // The part must lie inside the slot's rectangle, or the offsets point outside the block. With 2
  // by 2 subsampling a part 16 columns and 8 rows in starts at luma row 8, but at chroma row 4,
  // column 8.
  p[0] = s.planes[0] + y * s.pitches[0] + x * d->nBits / 8;
  for (int i = 1; i < 3; ++i)
    p[i] = s.planes[i] ? s.planes[i] + (y / d->nVSub) * s.pitches[i] + x / d->nHSub : nullptr;
  // Row numbers count from the top of the region the component is set to, so decoding starts at 0
  // even when the part lies further down in the slot.
  MInt32 first = 0, lines = part.bottom - part.top;
  return d->component->table->s_DecScanlines(d->component, p, s.pitches, &first, &lines);
}

void copyPart(MIDec* d, const Slot& from, Slot& to, const __tag_rect& part) {
  if (part.right <= part.left || part.bottom <= part.top) return;
  for (MUInt32 i = 0; i < 3 && (i == 0 || d->nPlanes == 3); ++i) {
    const MInt64 hs = i ? d->nHSub : 1, vs = i ? d->nVSub : 1;
    const MInt64 bytes = i ? 1 : d->nBits / 8;
    const MInt64 w = (part.right - part.left) / hs * bytes;
    // Rows are counted in the units of the plane, with the lower edge rounded up so that an odd
    // last luma row still brings its chroma row along.
    for (MInt64 y = part.top / vs; y < (part.bottom + vs - 1) / vs; ++y) {
      const MUInt8* a = from.planes[i] + (y - from.rect.top / vs) * from.pitches[i] +
                        (part.left - from.rect.left) / hs * bytes;
      MUInt8* b = to.planes[i] + (y - to.rect.top / vs) * to.pitches[i] +
                  (part.left - to.rect.left) / hs * bytes;
      std::memcpy(b, a, size_t(w));
    }
  }
}

// Fills a slot with `want`, decoding only what the other slot lacks when
// the two share their rows (or columns) and overlap.
MUInt32 fillSlot(MIDec* d, const __tag_rect& want, Slot** out) {
  __tag_rect need;
  MUInt32 r = componentRegion(d, want, &need);
  if (r) return r;
  // Writes to the slot not used last. The other one is both the cache that is checked first and
  // the source of the copied part.
  const MUInt32 index = d->lastSlot ^ 1;
  const Slot& other = d->slots[d->lastSlot];
  // Everything needed is already there, so nothing is decoded and the slots do not change roles.
  if (other.valid && other.rect.left <= need.left && other.rect.top <= need.top &&
      other.rect.right >= need.right && other.rect.bottom >= need.bottom) {
    *out = &d->slots[d->lastSlot];
    return IMG_OK;
  }
  // Reuse needs the same top and bottom exactly and a real overlap in the columns; the next test
  // is the same with the axes exchanged. With neither, the whole rectangle is decoded.
  const bool rows = other.valid && other.rect.top == need.top && other.rect.bottom == need.bottom &&
                    need.left < other.rect.right && need.right > other.rect.left;
  const bool cols = other.valid && other.rect.left == need.left &&
                    other.rect.right == need.right && need.top < other.rect.bottom &&
                    need.bottom > other.rect.top;
  __tag_rect missing = need;
  if (rows) {
    if (need.right > other.rect.right) missing.left = other.rect.right;
    else missing.right = other.rect.left;
  } else if (cols) {
    if (need.bottom > other.rect.bottom) missing.top = other.rect.bottom;
    else missing.bottom = other.rect.top;
  }
  __tag_rect got = need;
  if (rows || cols) {
    // Replaces the region set at the start of the function, so the component now decodes only this
    // part. The answer may again be wider than asked and reach into the columns or rows already
    // held.
    r = componentRegion(d, missing, &got);
    if (r) return r;
  }
  // The slot covers the new part and what is kept of the other slot.
  __tag_rect slotRect = need;
  if (rows || cols) {
    slotRect.left = need.left < got.left ? need.left : got.left;
    slotRect.top = need.top < got.top ? need.top : got.top;
    slotRect.right = need.right > got.right ? need.right : got.right;
    slotRect.bottom = need.bottom > got.bottom ? need.bottom : got.bottom;
  }
  MUInt8* planes[3];
  MInt32 pitches[3];
  // Locking widens its rectangle to whole blocks, and only the buffer size needs that. The slot
  // keeps the narrower one, from which decodeAt and copyPart measure their offsets.
  __tag_rect locked = slotRect;
  r = s_MICodec_LockDecBuffer(d, &locked, index, planes, pitches);
  if (r) return r;
  Slot& s = d->slots[index];
  s.rect = slotRect;
  // Stays invalid until the samples are complete. If decoding fails, lastSlot has not moved and
  // the other slot can still serve the next request.
  s.valid = 0;
  r = decodeAt(d, s, got);
  if (r) return r;
  if (rows || cols) {
    // The kept part is what the old slot has within the new rectangle, trimmed where it meets
    // freshly decoded samples. Suppose the old slot has columns 0 to 100, 48 to 160 are needed and
    // the component decodes 96 to 160: the kept part starts as 48 to 100 and is cut to 48 to 96.
    __tag_rect keep = {slotRect.left > other.rect.left ? slotRect.left : other.rect.left,
                       slotRect.top > other.rect.top ? slotRect.top : other.rect.top,
                       slotRect.right < other.rect.right ? slotRect.right : other.rect.right,
                       slotRect.bottom < other.rect.bottom ? slotRect.bottom : other.rect.bottom};
    if (rows) {
      if (got.left > keep.left && got.left < keep.right) keep.right = got.left;
      if (got.right > keep.left && got.right < keep.right) keep.left = got.right;
    } else {
      if (got.top > keep.top && got.top < keep.bottom) keep.bottom = got.top;
      if (got.bottom > keep.top && got.bottom < keep.bottom) keep.top = got.bottom;
    }
    copyPart(d, other, s, keep);
  }
  s.valid = 1;
  // Only now do the slots change roles, after decode and copy have both succeeded.
  d->lastSlot = index;
  *out = &s;
  return IMG_OK;
}

// Delivers rows of the output region: picks the divisor, works out which part of the scaled image
// lies under the rows, has fillSlot provide it, then copies or converts. On success lines holds
// the number of rows written and firstRow, if given, the row it started from, counted from the top
// of the region.
MUInt32 directScanlines(MIDec* d, MUInt8* planes[3], MInt32 pitches[3], MInt32* firstRow,
                        MInt32* lines) {
  if (!planes || !lines || !pitches) return IMG_ERR_INVALID_PARAM;
  const __tag_rect& o = d->outRegion;
  // The region is checked again here, since everything below divides by or indexes with these
  // values.
  if (o.left < 0 || o.top < 0 || o.right > d->outWidth || o.bottom > d->outHeight ||
      o.left >= o.right || o.top >= o.bottom)
    return IMG_ERR_WRONG_STATE;
  const __tag_rect& src = d->sourceRegion;
  MInt32 sw = src.right - src.left, sh = src.bottom - src.top;
  MInt32 ow = d->outWidth, oh = d->outHeight;
  // The output size is the size after rotation. It is turned back here so that width is compared
  // with source width.
  if (swapsSides(d->orientation)) {
    const MInt32 t = ow;
    ow = oh;
    oh = t;
  }
  const double zoom = d->orientation > 7 ? 1.0
                      : double(ow) / sw > double(oh) / sh ? double(ow) / sw
                                                          : double(oh) / sh;
  MInt32 div = 1;
  // zoom is the larger of the two ratios, so the reduced image is not made smaller than the output
  // on either side. 4000 by 3000 shown at 800 by 700 gives 0.2 and 0.233, hence divisor 4 and a
  // decoded image of 1000 by 750. Raw bitmaps and outputs under 16 pixels on a side are decoded at
  // full size.
  if (d->fileType != kRawBitmapType && d->outWidth >= 16 && d->outHeight >= 16)
    div = zoom <= 0.125 ? 8 : zoom <= 0.25 ? 4 : zoom <= 0.5 ? 2 : 1;
  // Samples of another scale cannot be mixed, so both slots are dropped when the divisor changes.
  // The new divisor is stored only after the component has accepted region and size; after a
  // failure the next call tries again.
  if (div != d->divisor) {
    const __tag_rect whole = {0, 0, d->imageWidth, d->imageHeight};
    MUInt32 r = compSet(d, MCODEC_PROP_SOURCE_REGION, &whole, sizeof(whole));
    const MInt32 size[2] = {(d->imageWidth + div - 1) / div, (d->imageHeight + div - 1) / div};
    if (r == 0) r = compSet(d, MCODEC_PROP_OUTPUT_SIZE, size, 8);
    if (r) return r;
    d->divisor = div;
    d->slots[0].valid = d->slots[1].valid = 0;
  }
  // The near edges round down and the far edges up, so no source pixel at the border is lost.
  const __tag_rect sr = {src.left / div, src.top / div, (src.right + div - 1) / div,
                         (src.bottom + div - 1) / div};
  d->scaledRegion = sr;
  sw = sr.right - sr.left;
  sh = sr.bottom - sr.top;
  // A request for exactly the height of the region means the whole region and starts at its top,
  // whatever firstRow says. With a region 100 rows tall, 100 lines from row 20 start at 0, while
  // 50 lines from row 20 start at 20.
  const MInt32 start = *lines == o.bottom - o.top ? 0 : (firstRow ? *firstRow : 0);
  // A request for more rows than are left is cut at the region's end; it is
  // summed in 64 bits so that any count may ask for "the rest".
  const MInt64 top = MInt64(o.top) + start;
  MInt64 end = top + *lines;
  if (end > o.bottom) end = o.bottom;
  // Being at or past the end is a success with 0 lines, and neither planes nor firstRow is
  // written.
  if (top >= end) {
    *lines = 0;
    return IMG_OK;
  }
  const MInt32 y0 = MInt32(top), y1 = MInt32(end);
  const bool plain = d->orientation == 0;
  // A turned or mirrored output takes its rows from other places in the source, so without the
  // narrowing below the whole scaled region is fetched.
  __tag_rect want = sr;
  if (plain) {
    // The columns and rows of the scaled source under the output rows, one
    // more each side for interpolation.
    const MInt32 m = sw == d->outWidth && sh == d->outHeight ? 0 : 1;
    // The left edge rounds down and the right edge up. With 1000 scaled columns for 800 output
    // columns, output columns 0 to 400 need 0 to 500; the margin makes that -1 to 501, and the
    // clipping below returns the left edge to 0.
    want.left = sr.left + MInt32(MInt64(o.left) * sw / d->outWidth) - m;
    want.right = sr.left + MInt32((MInt64(o.right) * sw + d->outWidth - 1) / d->outWidth) + m;
    want.top = sr.top + MInt32(MInt64(y0) * sh / d->outHeight) - m;
    want.bottom = sr.top + MInt32((MInt64(y1) * sh + d->outHeight - 1) / d->outHeight) + m;
    if (want.left < sr.left) want.left = sr.left;
    if (want.top < sr.top) want.top = sr.top;
    if (want.right > sr.right) want.right = sr.right;
    if (want.bottom > sr.bottom) want.bottom = sr.bottom;
  }
  Slot* s = nullptr;
  MUInt32 r = fillSlot(d, want, &s);
  if (r) return r;
  // Colours that differ only where the old ids do not (the range bits of a
  // YUV id) are the decoder's own samples.
  const MUInt32 oldRequested = MdUtilsNewColorID2Old(d->requestedColor);
  // An old id of 0 is not accepted as a match, otherwise two colours without an old id would pass
  // for the same.
  const bool sameColour = d->requestedColor == d->nativeColor ||
                          (oldRequested && oldRequested == MdUtilsNewColorID2Old(d->nativeColor));
  // The direct copy is possible only if nothing has to be turned, converted or scaled. In any
  // other case the post-processor does the work.
  if (plain && sameColour && sw == d->outWidth && sh == d->outHeight) {
    for (MUInt32 i = 0; i < 3 && (i == 0 || d->nPlanes == 3); ++i) {
      // A plane the caller left null is skipped and the others are still written.
      if (!planes[i]) continue;
      const MInt64 hs = i ? d->nHSub : 1, vs = i ? d->nVSub : 1, bytes = i ? 1 : d->nBits / 8;
      // Rows from an odd row touch one chroma row more than the caller's
      // planes hold for their rows: only the rows they hold are written.
      const MInt64 end = std::min<MInt64>((y1 + vs - 1) / vs, y0 / vs + (y1 - y0 + vs - 1) / vs);
      for (MInt64 y = y0 / vs; y < end; ++y) {
        // Moves the row from output coordinates to the slot's own, since the slot may begin above
        // or below the corner of the scaled region. The caller's planes begin with the first row
        // requested, not with the top of the region.
        const MInt64 sy = y + sr.top / vs - s->rect.top / vs;
        std::memcpy(planes[i] + (y - y0 / vs) * pitches[i],
                    s->planes[i] + sy * s->pitches[i] +
                        ((o.left + sr.left - s->rect.left) / hs) * bytes,
                    size_t((o.right - o.left + hs - 1) / hs * bytes));
      }
    }
  } else {
    MPP_FORMAT dst{}, from{};
    dst.colorID = d->requestedColor;
    dst.width = d->outWidth;
    dst.height = d->outHeight;
    // The two range bits come from the yuvVariant setting and replace those the native id carries.
    from.colorID = (d->nativeColor >> 28) == 5 ? (d->nativeColor & ~0x3000u) | d->yuvVariant
                                               : d->nativeColor;
    // The source is described as the scaled region, not as the part held in the slot. The plane
    // pointers below are shifted to match.
    from.width = sw;
    from.height = sh;
    MPP_PARAM params{};
    params.interpolation = MInt32(d->resizeMode);
    params.orientation = ppOrientation(d->rotation, d->mirror);
    params.blockMode = 256;
    params.alpha = d->alphaSet ? MInt32(d->alpha) : 255;
    MdPPWrapper* wrapper = nullptr;
    MPP_HANDLE* pp = nullptr;
    r = MdPPWrapperCreateEx(d->zeko, &wrapper, &dst, &from, &params, &pp);
    // Success without a handle is treated as a failure, because the handle is needed right after.
    if (r == 0 && !pp) r = IMG_ERR_FAILED;
    if (r == 0) {
      // Source planes addressing the scaled region's corner.
      const MUInt8* sp[3] = {};
      for (MUInt32 i = 0; i < 3; ++i) {
        if (!s->planes[i]) continue;
        const MInt64 hs = i ? d->nHSub : 1, vs = i ? d->nVSub : 1, bytes = i ? 1 : d->nBits / 8;
        // The offset is negative when the slot starts below or right of the region's corner. If
        // the slot begins at row 200 of a region starting at 0, with pitch 1000, the pointer moves
        // back 200000 bytes, and reading row 200 lands on the slot's first row. The address may
        // lie outside the block, hence the integer arithmetic, and only the rows and columns
        // fetched above may be read through it.
        const MInt64 off = (MInt64(sr.top) / vs - s->rect.top / vs) * s->pitches[i] +
                           (MInt64(sr.left) / hs - s->rect.left / hs) * bytes;
        sp[i] = reinterpret_cast<const MUInt8*>(reinterpret_cast<std::uintptr_t>(s->planes[i]) +
                                                std::uintptr_t(off));
      }
      const MInt32 point[2] = {o.left, y0};
      const MInt32 rect[4] = {o.left, y0, o.right, y1};
      // From an odd row the chroma goes through rows one taller than the
      // caller's, of which the caller gets the rows it holds.
      MUInt32 vSub = 1, outPlanes = 1;
      MdUtilsFormatColorID(d->requestedColor, nullptr, &vSub, nullptr, &outPlanes);
      const MInt64 vs = vSub > 1 ? vSub : 1, held = (MInt64(y1) - y0 + vs - 1) / vs;
      // A semi-planar pair (either order) is one interleaved plane: one
      // scratch plane, the pair's order kept, copied back from its start.
      MUInt8* chroma = MdSemiPlanarChroma(planes[1], planes[2]);
      const bool semi = chroma != nullptr;
      // Tests whether the rows touch more chroma rows than the caller has. For rows 1 to 3 with a
      // factor of 2, held is 1 but rows 0 and 1 are touched, so scratch memory is needed; rows 0
      // to 2 touch just one and go straight to the caller.
      const bool spills = outPlanes > 1 && planes[1] && pitches[1] > 0 &&
                          (semi || (planes[2] && pitches[2] > 0)) &&
                          (MInt64(y1) - 1) / vs - y0 / vs + 1 > held;
      MUInt8* scratch[2] = {};
      MUInt8* to[3] = {planes[0], planes[1], planes[2]};
      MUInt8* back[2] = {semi ? chroma : planes[1], planes[2]};
      if (spills) {
        for (int i = 0; i < (semi ? 1 : 2); ++i) {
          // One row more than the caller holds, with the caller's pitch, so the same pitches array
          // serves both cases. If memory runs out, r keeps the conversion from starting and the
          // frees below still run.
          scratch[i] = static_cast<MUInt8*>(std::calloc(size_t(held + 1), size_t(pitches[1 + i])));
          if (!scratch[i]) r = IMG_ERR_NO_MEMORY;
        }
        // The distance of each pointer from the start of the pair is carried over, which is what
        // preserves the order of the two samples.
        to[1] = semi ? scratch[0] + (planes[1] - chroma) : scratch[0];
        to[2] = semi ? scratch[0] + (planes[2] - chroma) : scratch[1];
      }
      if (r == 0) r = MUInt32(MPProcessEx(pp, to, point, rect, pitches, sp, s->pitches));
      // Happens only after a successful conversion, so on failure the caller's chroma is not
      // overwritten from the scratch rows. The extra row is dropped.
      for (int i = 0; r == 0 && spills && i < (semi ? 1 : 2); ++i)
        std::memcpy(back[i], scratch[i], size_t(held * pitches[1 + i]));
      // Unused entries are null, which free accepts.
      std::free(scratch[0]);
      std::free(scratch[1]);
    }
    // The wrapper is made and released within one call, so a change of colour, size or rotation
    // between calls needs no further upkeep.
    MdPPWrapperDestroy(wrapper);
    if (r) return r;
  }
  if (firstRow) *firstRow = start;
  *lines = y1 - y0;
  return IMG_OK;
}

// The output region turned with the output by `delta` degrees clockwise.
__tag_rect turn(const __tag_rect& r, MInt32 w, MInt32 h, MInt32 delta) {
  // w and h are the output size before the turn. In a 100 by 50 output, columns 10 to 30 and rows
  // 5 to 20 turned by 90 become columns 30 to 45 and rows 10 to 30 of a 50 by 100 output.
  switch (delta) {
    case 90: return {h - r.bottom, r.left, h - r.top, r.right};
    case 180: return {w - r.right, h - r.bottom, w - r.left, h - r.top};
    case 270: return {r.top, w - r.right, r.bottom, w - r.left};
    default: return r;
  }
}

}  // namespace

MUInt32 MIDec_Create(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MIDec** out) {
  return create(zeko, stream, nullptr, fileType, 0, nullptr, 0, nullptr, out);
}
MUInt32 MIDec_CreateEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MUInt32 extraValue,
                       const MUInt32* excludeIds, MInt32 excludeCount, MIDec** out) {
  return create(zeko, stream, nullptr, fileType, extraValue, excludeIds, excludeCount, nullptr, out);
}
MUInt32 MIDec_CreateWithFileName(ZEKO_HANDLE zeko, MStream stream, const MChar* fileName,
                                 MUInt32 fileType, MIDec** out) {
  return create(zeko, stream, fileName, fileType, 0, nullptr, 0, nullptr, out);
}
MUInt32 MIDec_CreateExWithFileName(ZEKO_HANDLE zeko, MStream stream, const MChar* fileName,
                                   MUInt32 fileType, MUInt32 extraValue,
                                   const MUInt32* excludeIds, MInt32 excludeCount, MIDec** out) {
  return create(zeko, stream, fileName, fileType, extraValue, excludeIds, excludeCount, nullptr,
                out);
}
// Wraps a component the caller has already initialised: create() neither calls s_Init on it nor
// takes ownership, and there is no stream. It must outlive the decoder object.
MUInt32 MIDec_CreateWithCodec(ZEKO_HANDLE zeko, MUInt32 fileType, MCodecComponent* component,
                              MIDec** out) {
  if (!component) return IMG_ERR_INVALID_PARAM;
  return create(zeko, nullptr, nullptr, fileType, 0, nullptr, 0, component, out);
}

// Direct mode keeps the output settings in the object, where directScanlines picks them up on the
// next call, and hands ids it does not know to the component. Sizes have to match exactly.
MUInt32 MIDec_SetProp(MIDec* d, MUInt32 id, const void* data, MInt32 size) {
  if (!d) return IMG_ERR_INVALID_PARAM;
  if (d->wrapperMode) return MIDec_Wrapper_SetProp(d, id, data, size);
  if (!data) return IMG_ERR_INVALID_PARAM;
  if (!d->initialised) return MIDEC_ERR_NOT_INITIALISED;
  switch (id) {
    case MCODEC_PROP_COLOR: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      const MUInt32 colour = rd32(data);
      MUInt32 h, v, bits, planes;
      const MUInt32 r = MdUtilsFormatColorID(colour, &h, &v, &bits, &planes);
      // An unknown colour id is turned away before anything has been changed.
      if (r) return r;
      d->requestedColor = colour;
      describe(colour, &d->rHSub, &d->rVSub, &d->rBits, &d->rPlanes);
      // The component is told the colour but its answer is not checked, since directScanlines
      // converts from the native colour when the two differ. This decoder receives the new id as
      // it is, others the old one under a different property.
      if (d->componentId == MCODEC_ID_FLASH_DECODER) compSet(d, MCODEC_PROP_COLOR, data, 4);
      else {
        const MUInt32 old = MdUtilsNewColorID2Old(colour);
        compSet(d, MCODEC_PROP_NATIVE_COLOR, &old, 4);
      }
      return IMG_OK;
    }
    case MCODEC_PROP_TRANSPARENT:
      if (size != 1) return IMG_ERR_INVALID_PARAM;
      d->transparentIndex = *static_cast<const MUInt8*>(data);
      return IMG_OK;
    case MCODEC_PROP_YUV_VARIANT: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      const MUInt32 v = rd32(data);
      // Only the two range bits may be set; anything else would spill into other parts of the
      // colour id when it is merged in.
      if (v & ~0x3000u) return IMG_ERR_INVALID_PARAM;
      d->yuvVariant = v;
      if ((d->nativeColor >> 28) == 5) d->nativeColor = (d->nativeColor & ~0x3000u) | v;
      return IMG_OK;
    }
    case MCODEC_PROP_RESIZE_MODE:
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      d->resizeMode = rd32(data);
      return IMG_OK;
    case MCODEC_PROP_ALPHA:
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      d->alphaSet = 1;
      d->alpha = rd32(data);
      return IMG_OK;
    case MCODEC_PROP_OUTPUT_SIZE: {
      if (size != 8) return IMG_ERR_INVALID_PARAM;
      MInt32 v[2];
      std::memcpy(v, data, 8);
      if (v[0] < 1 || v[1] < 1) return IMG_ERR_INVALID_PARAM;
      d->outWidth = v[0];
      d->outHeight = v[1];
      // A new output size discards an earlier zoom region, so the size has to be set first and the
      // region after it.
      d->outRegion = {0, 0, v[0], v[1]};
      return IMG_OK;
    }
    case MCODEC_PROP_ZOOM_REGION: {
      if (!d->blockInterface) return IMG_ERR_UNSUPPORTED;
      if (size != 16) return IMG_ERR_INVALID_PARAM;
      __tag_rect r;
      std::memcpy(&r, data, 16);
      // The region must be non-empty and inside the current output; it is refused, not clipped.
      if (r.left < 0 || r.top < 0 || r.right > d->outWidth || r.bottom > d->outHeight ||
          r.left >= r.right || r.top >= r.bottom)
        return IMG_ERR_INVALID_PARAM;
      d->outRegion = r;
      return IMG_OK;
    }
    case MIDEC_PROP_ROTATION: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      const MInt32 rot = MInt32(rd32(data));
      if (rot != 0 && rot != 90 && rot != 180 && rot != 270) return IMG_ERR_INVALID_PARAM;
      // The turn is relative to the rotation already set, so setting the same value twice changes
      // nothing. Going from 270 to 0 gives (0 - 270 + 360) % 360 = 90.
      const MInt32 delta = (rot - d->rotation + 360) % 360;
      // Must run before the sides are exchanged, as turn() expects the old width and height.
      d->outRegion = turn(d->outRegion, d->outWidth, d->outHeight, delta);
      if (delta == 90 || delta == 270) {
        const MInt32 t = d->outWidth;
        d->outWidth = d->outHeight;
        d->outHeight = t;
      }
      d->rotation = rot;
      d->orientation = orientationCode(d->rotation, d->mirror);
      return IMG_OK;
    }
    case MIDEC_PROP_MIRROR: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      const MUInt32 m = rd32(data);
      if (m > 2) return IMG_ERR_INVALID_PARAM;
      // Unlike a rotation, the mirror leaves output size and region as they are.
      d->mirror = m;
      d->orientation = orientationCode(d->rotation, d->mirror);
      return IMG_OK;
    }
    // Refused here so that they do not fall through to the component below.
    case MCODEC_PROP_PALETTE:
    case MCODEC_PROP_NATIVE_COLOR:
    case 0x1301:
    case 0x1302:
    case 0x1303:
    case 0x4001:
    case 0x4002: return IMG_ERR_UNSUPPORTED;
    default: return compSet(d, id, data, size);
  }
}

// In direct mode the object answers for the settings it keeps itself; ids not listed go to the
// component.
MUInt32 MIDec_GetProp(MIDec* d, MUInt32 id, void* buffer, MInt32 size) {
  if (!d) return IMG_ERR_INVALID_PARAM;
  if (d->wrapperMode) return MIDec_Wrapper_GetProp(d, id, buffer, size);
  if (!buffer) return IMG_ERR_INVALID_PARAM;
  if (!d->initialised) return MIDEC_ERR_NOT_INITIALISED;
  switch (id) {
    case MCODEC_PROP_ZOOM_REGION:
      if (size != 16) return IMG_ERR_INVALID_PARAM;
      std::memcpy(buffer, &d->outRegion, 16);
      return IMG_OK;
    case MCODEC_PROP_YUV_VARIANT: return wr32(buffer, size, d->yuvVariant);
    case MCODEC_PROP_TRANSPARENT:
      if (size != 1) return IMG_ERR_INVALID_PARAM;
      *static_cast<MUInt8*>(buffer) = d->transparentIndex;
      return IMG_OK;
    case MCODEC_PROP_OUTPUT_SIZE: {
      if (size != 8) return IMG_ERR_INVALID_PARAM;
      const MInt32 v[2] = {d->outWidth, d->outHeight};
      std::memcpy(buffer, v, 8);
      return IMG_OK;
    }
    case MCODEC_PROP_COLOR: return wr32(buffer, size, d->requestedColor);
    case MCODEC_PROP_NATIVE_COLOR: return wr32(buffer, size, d->nativeColor);
    case MCODEC_PROP_RESIZE_MODE: return wr32(buffer, size, d->resizeMode);
    case MIDEC_PROP_ROTATION: return wr32(buffer, size, MUInt32(d->rotation));
    case MIDEC_PROP_MIRROR:
    case MCODEC_PROP_QUALITY:
    case 0x2102: return IMG_ERR_UNSUPPORTED;
    default: return compGet(d, id, buffer, size);
  }
}

MUInt32 MIDec_Scanlines(MIDec* d, MUInt8* planes[3], MInt32 pitches[3], MInt32* firstRow,
                        MInt32* lines) {
  if (!d) return IMG_ERR_INVALID_PARAM;
  if (d->wrapperMode) {
    if (!d->wrapped) return IMG_ERR_WRONG_STATE;
    const MUInt32 r = MOld_DecodeScanlines(d->wrapped, planes, pitches, firstRow, lines);
    // The caller's planes keep the plain indexes, and the canvas gets the coloured pixels in
    // addition. Row and count are read after the decode, so they are the values the codec handle
    // left there.
    if (r == 0 && d->canvasOn && planes && planes[0] && pitches && lines)
      expandPalette(d, planes[0], pitches[0], firstRow ? *firstRow : 0, *lines);
    return r;
  }
  if (!d->initialised) return MIDEC_ERR_NOT_INITIALISED;
  return directScanlines(d, planes, pitches, firstRow, lines);
}

// Also used by create() for unfinished objects and by MdUtilsLoad after a failed creation, so null
// and partly filled objects are accepted.
MUInt32 MIDec_Destroy(MIDec* d) {
  if (!d) return IMG_OK;
  if (d->wrapped) MCodec_Destroy(d->wrapped);
  if (d->component && d->ownsComponent) d->component->table->s_Destroy(d->component);
  for (Slot& s : d->slots) MMgrFree(d->mgr, s.block);
  // The object itself lives in this manager, so the pointer is taken out before the object is
  // freed and the manager goes last.
  MMgr* mgr = d->mgr;
  MMgrFree(mgr, d);
  MMgrUninit(mgr);
  return IMG_OK;
}

// Refuses every call and does not write to the out pointer.
MUInt32 MIEnc_CreateEx(ZEKO_HANDLE, MStream, MUInt32, MInt32, MInt32, MUInt32, MIEnc**) {
  return IMG_ERR_UNSUPPORTED;
}

MUInt32 MIEnc_Create(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MInt32 width,
                     MInt32 height, MUInt32 colour, MIEnc** out) {
  if (!zeko || !out) return IMG_ERR_INVALID_PARAM;
  *out = nullptr;
  MMemContext context = 0;
  ZEKO_GetGlobalData(zeko, ZEKO_GD_MEMCONTEXT, &context, MInt32(sizeof(context)));
  MIEnc* e = static_cast<MIEnc*>(MMemAlloc(context, sizeof(MIEnc)));
  if (!e) return IMG_ERR_NO_MEMORY;
  std::memset(e, 0, sizeof(MIEnc));
  e->zeko = zeko;
  e->context = context;
  e->stream = stream;
  e->fileType = fileType;
  e->width = width;
  e->height = height;
  e->colour = e->inputColour = colour;
  e->quality = 80;
  // The codec handle works with old colour ids, so the colour is translated here, while the object
  // keeps the new one.
  MCodecEncodeParam record = {stream, width, height, MdUtilsNewColorID2Old(colour), {100, 100}};
  const MUInt32 r = MCodec_EncodeCreate(zeko, &record, fileType, 0, &e->handle);
  if (r) {
    MMemFree(context, e);
    return r;
  }
  *out = e;
  return IMG_OK;
}

// For variant, quality and application data the codec handle is asked first and the object is
// updated only on success, so MIEnc_GetProp does not report a refused quality.
MUInt32 MIEnc_SetProp(MIEnc* e, MUInt32 id, const void* data, MInt32 size) {
  if (!e || !e->handle || !data) return IMG_ERR_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_YUV_VARIANT: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      const MUInt32 r = MCodec_SetProp(e->handle, id, data, size);
      if (r == 0) {
        e->yuvVariant = rd32(data);
        if ((e->colour >> 28) == 5) e->colour = (e->colour & ~0x3000u) | e->yuvVariant;
      }
      return r;
    }
    case MCODEC_PROP_QUALITY: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      const MUInt32 r = MCodec_SetProp(e->handle, id, data, size);
      if (r == 0) e->quality = rd32(data);
      return r;
    }
    case 0x2102: {
      // Accepts 1 to 65535 bytes.
      if (size <= 0 || size >= 0x10000) return IMG_ERR_INVALID_PARAM;
      const MUInt32 r = MCodec_SetProp(e->handle, id, data, size);
      if (r == 0) {
        e->appData = data;
        e->appSize = size;
      }
      return r;
    }
    // This id and MCODEC_PROP_SIZE change only the values kept in the object; the codec handle is
    // not told.
    case MCODEC_PROP_NATIVE_COLOR:
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      e->colour = rd32(data);
      return IMG_OK;
    case MCODEC_PROP_SIZE:
      if (size != 8) return IMG_ERR_INVALID_PARAM;
      std::memcpy(&e->width, data, 4);
      std::memcpy(&e->height, static_cast<const MUInt8*>(data) + 4, 4);
      return IMG_OK;
    // Writes the resulting colour back through data, even when the codec handle reports an error.
    // The caller must therefore pass a variable, not a constant.
    case MCODEC_PROP_COLOR: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      MUInt32 old = MdUtilsNewColorID2Old(rd32(data));
      const MUInt32 r = MCodec_SetProp(e->handle, MCODEC_PROP_INPUT_COLOR, &old, 4);
      // The caller learns the colour the encoder takes.
      e->inputColour = MdUtilsOldColorID2New(old);
      std::memcpy(const_cast<void*>(data), &e->inputColour, 4);
      return r;
    }
    default: return MOld_SetProp(e->handle, id, data, size);
  }
}

MUInt32 MIEnc_GetProp(MIEnc* e, MUInt32 id, void* buffer, MInt32 size) {
  if (!e || !buffer) return IMG_ERR_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_SIZE: {
      if (size != 8) return IMG_ERR_INVALID_PARAM;
      const MInt32 v[2] = {e->width, e->height};
      std::memcpy(buffer, v, 8);
      return IMG_OK;
    }
    case MCODEC_PROP_COLOR: return wr32(buffer, size, e->inputColour);
    case MCODEC_PROP_NATIVE_COLOR: return wr32(buffer, size, e->colour);
    case MCODEC_PROP_QUALITY: return wr32(buffer, size, e->quality);
    default: return e->handle ? MOld_GetProp(e->handle, id, buffer, size) : IMG_ERR_INVALID_PARAM;
  }
}

MUInt32 MIEnc_Scanlines(MIEnc* e, const MUInt8* const planes[3], const MInt32 pitches[3],
                        MInt32* lines) {
  if (!e) return IMG_ERR_INVALID_PARAM;
  return MCodec_EncodeScanlines(e->handle, planes, pitches, lines);
}

// Null is an error here, unlike in MIDec_Destroy. The object is freed even when the codec handle
// reports a failure, so it must not be used again whatever comes back.
MUInt32 MIEnc_Destroy(MIEnc* e) {
  if (!e) return IMG_ERR_INVALID_PARAM;
  const MUInt32 r = e->handle ? MCodec_Destroy(e->handle) : IMG_OK;
  MMemFree(e->context, e);
  return r;
}

// Loads a whole image into a bitmap through a temporary decoder. A missing size is filled in from
// the image and a missing plane is allocated; otherwise the image is scaled to the bitmap the
// caller prepared.
MUInt32 MdUtilsLoad(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bm) {
  if (!stream || !bm) return IMG_ERR_INVALID_PARAM;
  if (fileType == 0) {
    const MUInt32 r = MdGetImgFileFormat(zeko, stream, &fileType);
    if (r) return r;
  }
  if (!MdUtils_bSupportedFileFormat(fileType) && fileType != IMG_FILE_SVG &&
      fileType != IMG_FILE_SWF)
    return IMG_ERR_INVALID_PARAM;
  MIDec* d = nullptr;
  MUInt32 r = MIDec_Create(zeko, stream, fileType, &d);
  MInt32 size[2] = {0, 0};
  bool allocated = false;
  if (r == 0) r = MIDec_GetProp(d, MCODEC_PROP_SIZE, size, 8);
  // One side below 1 is enough for both to be replaced, so a bitmap with only its width given
  // takes the full size of the image.
  if (r == 0 && (bm->width < 1 || bm->height < 1)) {
    bm->width = size[0];
    bm->height = size[1];
  }
  if (r == 0 && !bm->plane[0]) {
    r = MdBitmapAlloc(bm);
    // Remembers that the memory was allocated here. On failure only such a bitmap is freed; planes
    // brought by the caller stay.
    allocated = r == 0;
  }
  if (r == 0) r = MIDec_SetProp(d, MCODEC_PROP_COLOR, &bm->pixelFormat, 4);
  const MInt32 out[2] = {bm->width, bm->height};
  if (r == 0) r = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_SIZE, out, 8);
  if (r == 0 && d->wrapperMode && d->fileType == IMG_FILE_GIF) {
    // The GIF component gives rows only once its frame record has been
    // read; the frame lands at its offset on a white canvas, as the codec
    // handle's load places it.
    MdUtilFillWhite(bm);
    r = MdUtilDecodeGifFrame(d->wrapped, 1, bm);
  } else if (r == 0) {
    // Asks for the full height in one call, which directScanlines takes as the whole region.
    MInt32 first = 0, lines = bm->height;
    r = MIDec_Scanlines(d, bm->plane, bm->pitch, &first, &lines);
  }
  if (r && allocated) MdBitmapFree(bm);
  MIDec_Destroy(d);
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

MUInt32 MdUtilsLoad2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType, MBITMAP* bm) {
  if (!path || !bm) return IMG_ERR_INVALID_PARAM;
  MStream s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return IMG_ERR_FILE_OPEN;
  const MUInt32 r = MdUtilsLoad(zeko, s, fileType, bm);
  // The stream opened here is closed whether or not the load worked.
  MStreamClose(s);
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}
