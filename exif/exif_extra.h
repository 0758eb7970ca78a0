// The EXIF library's periphery: the QELM trailer block behind a JPEG's EOI,
// the photo-adjustment XMP packet in an APP1 segment, and buffered byte
// streams in front of a platform stream. Buffers handed out are C-heap
// blocks, freed with MeFreeExifData (a QelmInfo with MeDestoryQELMInfo).
#pragma once

#include "exif/exif.h"

// --- QELM trailer block ---------------------------------------------------

constexpr MUInt32 ME_QELM_FIELD1 = 0x1001;
constexpr MUInt32 ME_QELM_FIELD2 = 0x1002;

struct QelmInfo {
  MUInt8* data1;      // entry type 0x1001, owned
  MUInt32 length1;
  MUInt8* data2;      // entry type 0x1002, owned
  MUInt32 length2;
};

MInt32 MeMakeQELMData(QelmInfo* info, MUInt8** block, MUInt32* length);
// An empty stream gets no trailer (3): it could not be found again.
MInt32 MeAddedQELMTOStream(MStream jpeg, const MUInt8* block, MUInt32 length);
MInt32 MeReadQELMFormStream(MStream jpeg, MUInt8** block, MUInt32* length);
MInt32 MeCreateQELMInfo(QelmInfo** out, const MUInt8* block, MUInt32 length);
MInt32 MeSetQELMFieldData(QelmInfo* info, MUInt32 type, const void* data, MInt32 size);
// With a buffer, *size is its room on entry (2 when the data do not fit).
MInt32 MeGetQELMFieldData(QelmInfo* info, MUInt32 type, void* buffer, MUInt32* size);
void MeDestoryQELMInfo(QelmInfo* info);
// 0 with the trailer's first byte, or 3 with the stream size when there is
// no trailer.
MInt32 sGotoEOISegment(MStream jpeg, MUInt32* position);

// --- Photo-adjustment XMP packet ------------------------------------------

struct TessaroInfo {
  MInt32 RedHue;
  MInt32 GreenHue;
  MInt32 BlueHue;
  MInt32 Saturation;
  MInt32 Brightness;
  MInt32 Contrast;
  MInt32 ContrastMin;
  MInt32 Sharpness;
  MInt32 Shadows;
  MInt32 FillLight;
  MInt32 ColorNoiseReduction;
  MInt32 Zoom;
  MInt32 RotDegree;
  MInt32 Cropleft;
  MInt32 Croptop;
  MInt32 Cropright;
  MInt32 Cropbottom;
};

MInt32 MExif_AddTessaroInfoToJpegFile(MStream jpeg, const TessaroInfo* info);
MInt32 MeAddTessaroInfoToJpegFile(MStream jpeg, const MUInt8* segment, MInt32 length);
// *length is the whole APP1 payload; the buffer holds it less the 28
// identifier characters.
MInt32 MeGetTessaroInfoFromExif(MStream jpeg, MUInt8** packet, MInt32* length);
MInt32 MExif_GetTessaroInfoFromJpegFile(MStream jpeg, TessaroInfo* info);
// Reads a decimal value up to its closing quote; a zero byte (the end of the
// packet text) also ends it, and *consumed then holds no quote.
MInt32 s_GetXmpValue(const MChar* text, MInt32* consumed);

// --- Buffered byte streams ------------------------------------------------

enum : MUInt32 {
  MDBS_MODE_READ = 1,
  MDBS_MODE_WRITE = 2,
};

struct MdBuffStreamRecord {
  MStream stream;          // not owned, never closed
  MMemContext context;     // the context the handle came from
  MUInt32 buffered;        // 1 with a buffer, 0 for a pass-through handle
  MUInt32 mode;
  MUInt8* buffer;          // right behind the record, same block
  MUInt32 capacity;
  MUInt32 valid;
  MUInt32 base;
  MUInt32 position;
};
typedef MdBuffStreamRecord* MdBuffStream;

MInt32 MdBSInit(MStream s, MUInt32 mode, MMemContext ctx, MInt32 size, MdBuffStream* out);
MInt32 MdBSUninit(MdBuffStream h);
MInt32 MdBSRead(MdBuffStream h, void* buffer, MInt32 n);
MInt32 MdBSWrite(MdBuffStream h, const void* buffer, MInt32 n);
MInt32 MdBSSeek(MdBuffStream h, MInt32 origin, MInt32 offset);
MInt32 MdBSTell(MdBuffStream h);
MInt32 MdBSGetSize(MdBuffStream h);
MInt32 MdBSFlush(MdBuffStream h);
