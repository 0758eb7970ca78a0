// Image decoder and encoder objects that speak NewColorID: a decoder drives
// a JPEG or raw-bitmap component itself (region, zoom, rotation and mirror,
// two decode slots so that a panned view decodes only what it uncovers) or
// wraps a codec handle for other types; the encoder wraps an encoding handle.
#pragma once

#include "imageio/codecfactory.h"

struct MIDec;
struct MIEnc;

enum : MUInt32 {
  MIDEC_PROP_ROTATION = 0x100C,
  MIDEC_PROP_MIRROR = 0x100D,
  MIDEC_PROP_CANVAS = 0x1306,
  MIDEC_ERR_NOT_INITIALISED = 0x80001,
  MCODEC_ID_FLASH_DECODER = 0x81001FFF,
};

// The canvas of palette expansion (property 0x1306 of a wrapped decoder):
// decoded 8-bit rows are written into it through the frame's palette.
struct MIDecCanvas {
  MUInt8* pixels;
  MInt32 pitch;
  MInt32 width;
  MInt32 height;
  MUInt32 colour;  // NewColorID of 16, 24 or 32 bits
};

MUInt32 MIDec_Create(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MIDec** out);
MUInt32 MIDec_CreateEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MUInt32 extraValue,
                       const MUInt32* excludeIds, MInt32 excludeCount, MIDec** out);
MUInt32 MIDec_CreateWithFileName(ZEKO_HANDLE zeko, MStream stream, const MChar* fileName,
                                 MUInt32 fileType, MIDec** out);
MUInt32 MIDec_CreateExWithFileName(ZEKO_HANDLE zeko, MStream stream, const MChar* fileName,
                                   MUInt32 fileType, MUInt32 extraValue,
                                   const MUInt32* excludeIds, MInt32 excludeCount, MIDec** out);
// An initialised component the object uses without owning it (types 2 and
// 0x1000 only).
MUInt32 MIDec_CreateWithCodec(ZEKO_HANDLE zeko, MUInt32 fileType, MCodecComponent* component,
                              MIDec** out);
MUInt32 MIDec_SetProp(MIDec* decoder, MUInt32 id, const void* data, MInt32 size);
MUInt32 MIDec_GetProp(MIDec* decoder, MUInt32 id, void* buffer, MInt32 size);
MUInt32 MIDec_Scanlines(MIDec* decoder, MUInt8* planes[3], MInt32 pitches[3], MInt32* firstRow,
                        MInt32* lines);
MUInt32 MIDec_Destroy(MIDec* decoder);

MUInt32 MIEnc_Create(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MInt32 width,
                     MInt32 height, MUInt32 colour, MIEnc** out);
// Always 3.
MUInt32 MIEnc_CreateEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MInt32 width,
                       MInt32 height, MUInt32 colour, MIEnc** out);
MUInt32 MIEnc_SetProp(MIEnc* encoder, MUInt32 id, const void* data, MInt32 size);
MUInt32 MIEnc_GetProp(MIEnc* encoder, MUInt32 id, void* buffer, MInt32 size);
MUInt32 MIEnc_Scanlines(MIEnc* encoder, const MUInt8* const planes[3], const MInt32 pitches[3],
                        MInt32* lines);
MUInt32 MIEnc_Destroy(MIEnc* encoder);

// Whole-image loads through the decoder objects; load list.
MUInt32 MdUtilsLoad(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap);
MUInt32 MdUtilsLoad2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType, MBITMAP* bitmap);
