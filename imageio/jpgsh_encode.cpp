// JPEG encoder component: wraps the baseline JPEG encoder behind the
// seven-slot component table. Takes planar YCbCr 4:2:0, 4:2:2, 4:4:0, 4:4:4
// or 8-bit grey (any other colour is answered with 4:2:0 for the framework to
// convert to), sizes the encoder's output buffer from the image, and maps the
// library's property ids onto the encoder's; every result as a library code.
// Also the library's wrapper over the encoder's strip attacher.
#include <cstddef>
#include <cstring>

#include "imageio/codecfactory.h"
#include "jpeg/cjpeg_api.h"

namespace {

// Keeps an encoder handle inside a component block and drives it through the block's slot
// functions. MEncoder_OVX2Create allocates the block with kSlots as its table, s_Init opens the
// encoder on the caller's stream, s_SetProp and s_GetProp translate property ids, s_EncScanlines
// feeds it rows, and s_Destroy closes the encoder before the block. The handle stored by s_Init is
// what the later calls share, so Init has to succeed before properties are set or rows are sent.
// The image size and progress record are kept here so that they can be answered without asking the
// encoder.
struct JpgEncComponent {
  MCodecComponent head;  // table, memMgr, zeko
  OVXJPG_ENCODER encoder;
  OVXJPG_ENCPROGRESS progress;
  MInt32 imageWidth, imageHeight;
  MCodecComponentTable table;
};

inline MUInt32 conv(MUInt32 e) { return MdUtilsEncodeConvertResult(e); }

// Format and sampling of an input colour; false for a colour not taken.
bool layoutOf(MUInt32 color, MInt32* format, MInt32* sampling) {
  // The outputs are written only for a colour that is taken, so a caller must test the result
  // before using them.
  switch (color) {
    case 15: *format = OVXJPG_FMT_YUV420; *sampling = 0; return true;
    case 20: *format = OVXJPG_FMT_YUV422; *sampling = 1; return true;
    case 19: *format = OVXJPG_FMT_YUV440; *sampling = 2; return true;
    case 21: *format = OVXJPG_FMT_YUV444; *sampling = 3; return true;
    case 29: *format = OVXJPG_FMT_GREY; *sampling = 4; return true;
    default: return false;
  }
}

}  // namespace

// Two fifths of a byte per pixel, in whole KiB, between 16 and 64 KiB.
MInt32 MdJpgEncOutputBufferSize(MInt32 width, MInt32 height) {
  MUInt32 v = MUInt32(width) * MUInt32(height) * 2u;
  v /= 5;
  // Rounds up to a whole KiB before the limits apply: 300 x 200 gives 24000 bytes, which becomes
  // 24576, while 200 x 200 gives 16000, which becomes 16384. Both limits are whole KiB themselves,
  // so clamping keeps the rounding.
  MUInt64 r = (MUInt64(v) + 1023) / 1024 * 1024;
  if (r < 16384) r = 16384;
  if (r > 65536) r = 65536;
  return MInt32(r);
}

namespace {

MUInt32 s_Init(void* self, void* arg) {
  JpgEncComponent* c = static_cast<JpgEncComponent*>(self);
  if (!c) return IMG_ERR_INVALID_PARAM;
  // Cleared before the first check that can fail with a valid component, so that s_Destroy after a
  // failed Init finds null and skips the encoder.
  c->encoder = nullptr;
  const MCodecEncodeParam* rec = static_cast<const MCodecEncodeParam*>(arg);
  if (!rec) return IMG_ERR_INVALID_PARAM;
  OVXJPG_ENCPARAM p;
  // Zeroes the whole record first, so that encoder parameters not set below reach the encoder as
  // 0.
  std::memset(&p, 0, sizeof(p));
  p.stream = rec->stream;
  p.width = rec->width;
  p.height = rec->height;
  p.bufferSize = MdJpgEncOutputBufferSize(rec->width, rec->height);
  // An unlisted colour is refused here, before an encoder exists; s_SetProp instead answers one
  // with a substitute.
  if (!layoutOf(rec->colour, &p.format, &p.sampling)) return IMG_ERR_UNSUPPORTED;
  c->imageWidth = rec->width;
  c->imageHeight = rec->height;
  const MUInt32 r = ovxJpgEncoderCreate(&c->encoder, &p);
  if (r == 0) {
    MInt32 rounding = 1;
    // Needs the new handle, hence after creation. Init's result remains that of the creation
    // itself.
    ovxJpgEncoderSetProp(c->encoder, OVXJPG_ENCPROP_QUALITY_MODE, &rounding, 4);
  } else {
    // Whatever a failed creation left in the handle is dropped, so s_Destroy won't try to destroy
    // it.
    c->encoder = nullptr;
  }
  return conv(r);
}

// The encoder's finishing result (a failed last flush or size rewrite) is
// passed on, so that a saver learns that its file was cut short.
MUInt32 s_Destroy(void* self) {
  JpgEncComponent* c = static_cast<JpgEncComponent*>(self);
  if (!c) return IMG_ERR_INVALID_PARAM;
  MUInt32 r = 0;
  // The encoder goes first because its handle lives in the block that MCodecComponentDestroy is
  // then given. The result waits in a local, so the block need not be read again.
  if (c->encoder) r = conv(ovxJpgEncoderDestroy(c->encoder));
  c->encoder = nullptr;
  MCodecComponentDestroy(c);
  return r;
}

MUInt32 s_GetTypeID(void*, MUInt32* id) {
  if (!id) return IMG_ERR_INVALID_PARAM;
  *id = MCODEC_ID_JPEG_ENCODER;
  return IMG_OK;
}

MUInt32 setEnc(JpgEncComponent* c, MUInt32 id, const void* data, MUInt32 size) {
  return conv(ovxJpgEncoderSetProp(c->encoder, id, const_cast<void*>(data), size));
}

MUInt32 s_SetProp(void* self, MUInt32 id, const void* data, MInt32 size) {
  JpgEncComponent* c = static_cast<JpgEncComponent*>(self);
  // A null value is refused for all ids, so the cases below can read data once they have checked
  // its size.
  if (!c || !data) return IMG_ERR_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_INPUT_COLOR: {
      if (size < 4) return IMG_ERR_INVALID_PARAM;
      MUInt32 color;
      std::memcpy(&color, data, 4);
      MInt32 format = 0, sampling = 0;
      // A colour that is not taken still returns the result of setting the sampling, not an
      // unsupported code. The caller has to compare its value afterwards: 99 comes back as 15,
      // with sampling 0 set.
      if (!layoutOf(color, &format, &sampling)) {
        // The caller learns the colour the component takes.
        color = 15;
        // Writes through the const pointer, so the caller's colour must lie in writable memory.
        std::memcpy(const_cast<void*>(data), &color, 4);
        sampling = 0;
      }
      return setEnc(c, OVXJPG_ENCPROP_SAMPLING, &sampling, 4);
    }
    case MCODEC_PROP_QUALITY:
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      return setEnc(c, OVXJPG_ENCPROP_QUALITY, data, 4);
    case 0x2102:
      return setEnc(c, OVXJPG_ENCPROP_APPDATA, data, MUInt32(size));
    case 0x2003:
      if (size != MInt32(sizeof(OVXJPG_ENCPROGRESS))) return IMG_ERR_UNSUPPORTED;
      // A copy is kept for s_GetProp to return under the same id; it is taken before the encoder
      // has answered.
      std::memcpy(&c->progress, data, sizeof(c->progress));
      return setEnc(c, OVXJPG_ENCPROP_PROGRESS, data, MUInt32(size));
    case 0x2304:
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      return setEnc(c, OVXJPG_ENCPROP_PREVIEW_SCALE, data, 4);
    case 0x2306:
      if (size != MInt32(sizeof(OVXJPG_ENCPREVIEW))) return IMG_ERR_INVALID_PARAM;
      return setEnc(c, OVXJPG_ENCPROP_PREVIEW_BUFFER, data, MUInt32(size));
    case 0x1606:
      if (size != 4) return IMG_ERR_UNSUPPORTED;
      return setEnc(c, OVXJPG_ENCPROP_INDEX_INTERVAL, data, 4);
    case 0x1607:
      if (size != 4) return IMG_ERR_UNSUPPORTED;
      return setEnc(c, OVXJPG_ENCPROP_INDEX_MEMSIZE, data, 4);
    case 0x1609: {
      if (size != 4) return IMG_ERR_UNSUPPORTED;
      // The restart property is set to 0 before the attacher value is handed over; the result
      // returned is the attacher's.
      MInt32 restart = 0;
      setEnc(c, OVXJPG_ENCPROP_RESTART, &restart, 4);
      return setEnc(c, OVXJPG_ENCPROP_ATTACHER, data, 4);
    }
    case 0x2001:
    // 0x2305 can be read through s_GetProp but not set, so it is told apart from an unknown id.
    case 0x2305: return IMG_ERR_UNSUPPORTED;
    default: return IMG_ERR_INVALID_PARAM;
  }
}

MUInt32 s_GetProp(void* self, MUInt32 id, void* buffer, MInt32 size) {
  JpgEncComponent* c = static_cast<JpgEncComponent*>(self);
  if (!c || !buffer) return IMG_ERR_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_INTERFACE: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      const MInt32 v = 4;
      std::memcpy(buffer, &v, 4);
      return IMG_OK;
    }
    case MCODEC_PROP_SIZE: {
      if (size != 8) return IMG_ERR_INVALID_PARAM;
      // This is the size given to s_Init; no call to the encoder is needed.
      const MInt32 v[2] = {c->imageWidth, c->imageHeight};
      std::memcpy(buffer, v, 8);
      return IMG_OK;
    }
    case 0x2003:
      if (size != MInt32(sizeof(OVXJPG_ENCPROGRESS))) return IMG_ERR_INVALID_PARAM;
      std::memcpy(buffer, &c->progress, sizeof(c->progress));
      return IMG_OK;
    case 0x2305:
      if (size != 8) return IMG_ERR_INVALID_PARAM;
      return conv(ovxJpgEncoderGetProp(c->encoder, OVXJPG_ENCPROP_PREVIEW_SIZE, buffer, 8));
    case MCODEC_PROP_INDEX:
    case MCODEC_PROP_INDEX_SIZE: {
      OVXJPG_ENCINDEX ix = {0, nullptr};
      // Both ids read the same record, and the size check comes after it, so an encoder error is
      // reported ahead of a wrong buffer size.
      const MUInt32 r = conv(ovxJpgEncoderGetProp(c->encoder, OVXJPG_ENCPROP_INDEX, &ix, sizeof(ix)));
      if (r) return r;
      if (id == MCODEC_PROP_INDEX) {
        if (size != MInt32(sizeof(void*))) return IMG_ERR_INVALID_PARAM;
        // Hands out the block's address, not its contents, so the buffer must be exactly one
        // pointer wide. The length comes from MCODEC_PROP_INDEX_SIZE.
        std::memcpy(buffer, &ix.block, sizeof(void*));
      } else {
        if (size != 4) return IMG_ERR_INVALID_PARAM;
        std::memcpy(buffer, &ix.size, 4);
      }
      return IMG_OK;
    }
    case 0x2001:
    case MCODEC_PROP_INPUT_COLOR:
    case MCODEC_PROP_QUALITY:
    case 0x2102: return IMG_ERR_UNSUPPORTED;
    default: return IMG_ERR_INVALID_PARAM;
  }
}

MUInt32 s_EncScanlines(void* self, const MUInt8* const planes[3], const MInt32 pitches[3],
                       MInt32* lines) {
  JpgEncComponent* c = static_cast<JpgEncComponent*>(self);
  if (!c || !planes || !pitches || !lines) return IMG_ERR_INVALID_PARAM;
  // All three entries are read whatever the colour, so a grey caller must also pass a three-entry
  // array. The casts only fit the encoder's parameter type.
  MUInt8* const p[3] = {const_cast<MUInt8*>(planes[0]), const_cast<MUInt8*>(planes[1]),
                        const_cast<MUInt8*>(planes[2])};
  // The first-line argument is 0 on each call; lines goes to the encoder as the caller's own
  // pointer.
  const MInt32 first = 0;
  return conv(ovxJpgEncoderScanlines(c->encoder, p, pitches, &first, lines));
}

// The table is value-initialised before the slots are assigned, so a slot not named here would be
// null.
const MCodecComponentTable kSlots = [] {
  MCodecComponentTable t{};
  t.s_Init = s_Init;
  t.s_Destroy = s_Destroy;
  t.s_GetTypeID = s_GetTypeID;
  t.s_GetVersionInfo = MCodecComponentVersionInfo;
  t.s_GetProp = s_GetProp;
  t.s_SetProp = s_SetProp;
  t.s_EncScanlines = s_EncScanlines;
  return t;
}();

}  // namespace

MRESULT MEncoder_OVX2Create(ZEKO_HANDLE zeko, void** out) {
  if (!zeko || !out) return MRESULT(IMG_ERR_INVALID_PARAM);
  MCodecComponent* c = nullptr;
  const MUInt32 r = MCodecComponentCreate(zeko, sizeof(JpgEncComponent),
                                          offsetof(JpgEncComponent, table), &kSlots, &c);
  // On failure the caller's pointer is left as it was. On success the component still has no
  // encoder until its s_Init slot is called.
  if (r == 0) *out = c;
  return MRESULT(r);
}

MUInt32 MdUtilsJpgEncoderAttachStream(MUInt8* first, MInt32* firstLength, MInt32 keepTrailer,
                                      const MUInt8* second, MInt32 secondLength) {
  return MdUtilsEncodeConvertResult(
      ovxJpgEncoderAttachStream(first, firstLength, keepTrailer, second, secondLength));
}

void Label_oximgcodec_4_0_42_02162011() {}
