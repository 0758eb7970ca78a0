// EXIF-on-file object: the EXIF block, extended record, thumbnail and typed
// FPXR blobs of one JPEG stream, read at creation, edited through tags and
// pseudo-tags (thumbnails handed over as bitmaps where asked), and written
// back into the same stream by the destroy when anything changed.
#pragma once

#include "exif/exif.h"
#include "imageio/codecfactory.h"

enum : MUInt32 {
  MD_EXIF_THUMB_BITMAP = 0xFFFF00F1,
  MD_EXIF_HAS_EXIF = 0xFFFF00F2,
  MD_EXIF_THUMB_SIZE = 0xFFFF00F3,
  MD_EXIF_THUMB_JPEG = 0xFFFF00F4,
  MD_EXIF_BLOB1_BITMAP = 0xFFFF00F5,
  MD_EXIF_BLOB1 = 0xFFFF00F6,
  MD_EXIF_EXTERN = 0xFFFF00F7,
  MD_EXIF_PLAIN_F8 = 0xFFFF00F8,
  MD_EXIF_EXT_BITMAP = 0xFFFF00F9,
  MD_EXIF_EXT_FIELD = 0xFFFF00FA,
  MD_EXIF_BLOB2 = 0xFFFF00FB,
};

constexpr int MD_EXIF_APP2_SLOTS = 10;

struct MdExifApp2Slot {
  MUInt8* data;  // owned
  MInt32 length;
  MInt32 segmentBytes;
  MInt32 reserved;
  MUInt32 type;  // 1 to 10
};

struct MdExifObject {
  ZEKO_HANDLE zeko;
  ExifTagModel* model;
  ExtExifRecord* ext;
  MUInt8* thumb;
  MInt32 thumbLength;
  MInt32 thumbWidth, thumbHeight;
  MUInt32 modified;
  MUInt32 thumbReplaced;
  MUInt32 extModified;
  MStream stream;
  MUInt8* externData;
  MInt32 externLength;
  MdExifApp2Slot slots[MD_EXIF_APP2_SLOTS];
  MUInt32 slotCount;
};

// 0, 2 (null stream or out) or 4 (no memory, including a failed thumbnail
// copy or stream, with *out null).
MUInt32 MdExifCreate(ZEKO_HANDLE zeko, MStream jpeg, MdExifObject** out);
MUInt32 MdExifGetFieldData(MdExifObject* object, MUInt32 tag, void* buffer, MInt32* size);
MUInt32 MdExifSetFieldData(MdExifObject* object, MUInt32 tag, const void* data, MInt32 size);
// On an MExif handle: plain tags into its tag model (marked modified),
// pseudo-tags 3.
MUInt32 MdExifSetFieldData(MExifHandle handle, MUInt32 tag, const void* data, MInt32 size);
// Writes back when changed and frees everything: 0, 2 (null) or the first
// failure of serialisation, blob assembly, insertion or the extended record.
MUInt32 MdExifDestroy(MdExifObject* object);
MUInt32 MdGetExifFieldData(ZEKO_HANDLE zeko, MStream jpeg, const MUInt32* tags, void** buffers,
                           MInt32* sizes, MInt32 count);
MUInt32 s_FindApp2Tag(MdExifObject* object, MInt32* slot, MUInt32 type);
// Bytes a blob of n data bytes in r reserved takes as FPXR APP2 segments.
MUInt64 MdExifApp2SegmentBytes(MInt32 n, MInt32 r);
