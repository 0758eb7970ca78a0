// EXIF metadata: the fixed tag model, its reader and writer (one block of
// JPEG segments: APP1 EXIF, IFD1 thumbnail, FPXR APP2 chunks), putting such a
// block into a JPEG stream, header segments and thumbnails, FPXR blobs, the
// extended-EXIF trailer and the MExif object over all of them. Every buffer
// handed out is freed with MeFreeExifData (thumbnails: MeFreeThumbnailData).
#pragma once

#include "platform/platform.h"

// Results of the EXIF code.
enum : MInt32 {
  ME_OK = 0,
  ME_ERR_PARAM = 2,
  ME_ERR_UNSUPPORTED = 3,
  ME_ERR_NOMEM = 4,
  ME_ERR_NOMODEL = 5,
  ME_ERR_NOTHUMB = 12,
  ME_ERR_SEEK = 0x1005,
  ME_ERR_READ = 0x1006,
  ME_ERR_WRITE = 0x1007,
  ME_ERR_NOTAG = 0x80008,
  ME_ERR_NOTJPEG = -1,
};

// Model addresses of the two interoperability tags, whose numbers (1, 2)
// collide with GPS tags.
constexpr MUInt32 ME_TAG_INTEROP_INDEX = 0xFFFF00F8;
constexpr MUInt32 ME_TAG_INTEROP_VERSION = 0xFFFF00FC;

constexpr MUInt32 ME_TAG_SLOTS = 72;

// One record with a field per supported tag. Owned pointers are C-heap
// buffers the model frees. counts[] (one u16 per tag, 0 = absent) and
// deleted[] are indexed by the tag's slot, in the order ME_SLOT_ORDER gives.
struct ExifTagModel {
  MUInt32 kind;  // 1 for a tag model

  MUInt16 imageWidth;                // 256
  MUInt16 imageLength;               // 257
  MChar* make;                       // 271
  MChar* model;                      // 272
  MChar dateTimeOriginal[20];        // 36867
  MChar dateTimeDigitized[20];       // 36868
  MUInt8 exifVersion[4];             // 36864
  MUInt32 xResolution[2];            // 282
  MUInt32 yResolution[2];            // 283
  MUInt32 resolutionUnit;            // 296
  MChar* userComment;                // 37510, without its character code
  MChar* relatedSoundFile;           // 40964
  MChar* oecf;                       // 34856
  MChar* spatialFrequencyResponse;   // 41484
  MUInt8 fileSource;                 // 41728
  MUInt8 sceneType;                  // 41729
  MUInt16 flash;                     // 37385
  MUInt16* isoSpeedRatings;          // 34855, counts[] holds the number of values
  MUInt16 subjectLocation[2];        // 41492
  MUInt16 lightSource;               // 37384
  MUInt16 exposureProgram;           // 34850
  MUInt16 colorSpace;                // 40961
  MUInt16 sensingMethod;             // 41495
  MInt32 shutterSpeedValue[2];       // 37377
  MUInt32 fNumber[2];                // 33437
  MUInt32 apertureValue[2];          // 37378
  MUInt32 compressedBitsPerPixel[2]; // 37122
  MUInt32 exposureTime[2];           // 33434
  MUInt32 focalLength[2];            // 37386
  MInt32 brightnessValue[2];         // 37379
  MInt32 exposureBiasValue[2];       // 37380
  MUInt32 maxApertureValue[2];       // 37381
  MUInt32 subjectDistance[2];        // 37382
  MUInt32 meteringMode;              // 37383
  MUInt32 flashEnergy[2];            // 41483
  MUInt32 exposureIndex[2];          // 41493
  MChar dateTime[20];                // 306
  MChar* software;                   // 305
  MUInt16 orientation;               // 274
  MChar* imageDescription;           // 270
  MUInt16 yCbCrPositioning;          // 531
  MChar* copyright;                  // 33432
  MUInt8 componentsConfiguration[4]; // 37121
  MUInt8 flashpixVersion[4];         // 40960
  MUInt16 pixelXDimension;           // 40962
  MUInt16 pixelYDimension;           // 40963
  MUInt8* makerNote;                 // 37500, counts[] holds its byte length

  MUInt16 counts[ME_TAG_SLOTS];
  MUInt32 deleted[ME_TAG_SLOTS];

  MUInt8 gpsVersionID[4];            // GPS 0
  MChar gpsLatitudeRef;              // GPS 1
  MUInt32 gpsLatitude[6];            // GPS 2
  MChar gpsLongitudeRef;             // GPS 3
  MUInt32 gpsLongitude[6];           // GPS 4
  MUInt8 gpsAltitudeRef;             // GPS 5
  MUInt32 gpsAltitude[2];            // GPS 6
  MUInt16 whiteBalance;              // 41987
  MUInt32 digitalZoomRatio[2];       // 41988
  MUInt16 contrast;                  // 41992
  MUInt16 saturation;                // 41993
  MUInt16 sharpness;                 // 41994
  MUInt16 sceneCaptureType;          // 41990
  MChar* gpsAreaInformation;         // GPS 28, without its character code
  MUInt16 exposureMode;              // 41986
  MChar* interoperabilityIndex;      // interoperability 1
  MUInt16 customRendered;            // 41985
  MUInt16 focalLengthIn35mmFilm;     // 41989
  MUInt16 gainControl;               // 41991
  MUInt8 interoperabilityVersion[4]; // interoperability 2

  MUInt32 exifIFDPointer;            // 34665, as read
  MUInt32 gpsInfoIFDPointer;         // 34853, as read
  MUInt32 interoperabilityIFDPointer;// 40965, as read
  MUInt32 jpegInterchangeFormat;     // 513, as read
  MUInt32 jpegInterchangeFormatLength; // 514, as read

  MUInt32 thumbWidth;                // IFD1 256
  MUInt32 thumbHeight;               // IFD1 257
  MUInt16 thumbOrientation;          // IFD1 274

  // 37500's offset from the TIFF header as read from a file; 0 when the
  // maker note was set by a caller. Maker notes that hold offsets of their
  // own only stay readable at that offset (or with an offset schema).
  MUInt32 makerNoteOffset;
};

// Tag model.
MInt32 MeCreateExifInfo(ExifTagModel** out, MUInt32 mode);
void MeFreeExifInfo(ExifTagModel* m);
MInt32 MeIsTagHas(ExifTagModel* m, MUInt32 tag);
MInt32 MeGetExifFieldData(ExifTagModel* m, MUInt32 tag, void* buffer, MInt32* size);
MInt32 MeSetExifFieldData(ExifTagModel* m, MUInt32 tag, const void* data, MInt32 size);
MInt32 MeUpdateTagLength(ExifTagModel* m, MUInt32 tag);
MInt32 MeUpdateTagLengthAll(ExifTagModel* m);
MInt32 MeSetDeleteTagFlag(ExifTagModel* m, MUInt32 tag, MUInt32 flag);
MBool bExistGps(ExifTagModel* m);
MBool bExistInteroperabilty(ExifTagModel* m);

// Reader.
MInt32 MeGetExifInfo(MStream jpeg, ExifTagModel** out, MUInt32 mode);

// Writer.
MInt32 MeMakeExifData(ExifTagModel* m, MUInt32 withDummyThumbnail, MUInt8** data, MInt32* length);
MInt32 MeMakeExifDataEx(ExifTagModel* m, const MUInt8* thumb, MInt32 thumbLength, MUInt8** data,
                        MInt32* length);
MInt32 MeMakeExifDataWithExternStream(ExifTagModel* m, const MUInt8* thumb, MInt32 thumbLength,
                                      const MUInt8* fpxr, MInt32 fpxrLength, MUInt8** data,
                                      MInt32* length);
MInt32 _MakeExif1(ExifTagModel* m, const MUInt8* thumb, MInt32 thumbLength, MUInt8** data,
                  MInt32* length);
MInt32 _MakeExif1EX(ExifTagModel* m, const MUInt8* thumb, MInt32 thumbLength, const MUInt8* fpxr,
                    MInt32 fpxrLength, MUInt8** data, MInt32* length);

// Frees a buffer made by this library (C heap); null is ignored.
void MeFreeExifData(MUInt8* buffer);
void _FreeBuffer(void* buffer);

// Inserting a block of segments into a JPEG stream, in place. The block is
// changed in place (APP0 removal, image size, APP1 length).
MInt32 MeAddExifToJpegFile(MStream jpeg, MUInt8* block, MInt32 length);
MInt32 MeAddExifToReservedSpaceInJpegFile(MStream jpeg, MUInt8* block, MInt32 length);
MInt32 MeSetExifInfo(MStream out, MStream in, ExifTagModel* m, const MUInt8* thumb, MInt32 thumbLength);
void MeReplaceImageSize(MUInt8* block, MInt32 length, MUInt32 width, MUInt32 height);
MBool _HasE0Tag(MStream jpeg);
MInt32 _RemoveE0Tag(MUInt8* block, MInt32 length);
// The block's length is given so that the walk to its APP1 stays inside it.
MInt32 _SetE1TagLen(MUInt8* block, MInt32 length, MUInt32 size);
MInt32 MoveFileData(MStream s, MUInt32 from, MUInt32 count, MUInt32 to, MUInt8* buffer, MInt32 bufferSize);
MInt32 ReadWord(MStream s);

// Header segments: the copy of the metadata segments (APP0, APP1, APP2,
// APP12 to APP14, COM), the IFD1 thumbnail inside such a copy, the kept
// FlashPix data and a JPEG's frame size. A thumbnail is freed with
// MeFreeThumbnailData, every other buffer with MeFreeExifData.
MInt32 MeGetExifData(MStream jpeg, MUInt8** copy, MInt32* length);
MInt32 MeGetThumbnailData(MStream jpeg, MUInt8** thumb, MInt32* length);
void MeFreeThumbnailData(MUInt8* thumb);
MInt32 MeReplaceThumbnailInExif(MUInt8** copy, MInt32* length, const MUInt8* thumb, MInt32 thumbLength);
MInt32 MeGetExternStreamData(MStream jpeg, MUInt8** data, MInt32* length);
MInt32 _GetInfoFromJpegStream(MStream jpeg, MUInt32* width, MUInt32* height, MUInt32* bitsPerPixel,
                              MUInt32* process);

// Typed blobs in chunked FPXR APP2 segments.
MInt32 MeWriteExifApp2(MUInt8* out, MUInt32 outSize, MUInt32 type, const MUInt8* data, MInt32 n, MInt32 r);
MInt32 MeReadExifApp2(const MUInt8* header, MInt32 length, MUInt32 type, MUInt8** data, MInt32* n,
                      MInt32* r);

// The extended-EXIF record behind a JPEG's EOI.
constexpr MUInt32 ME_EXT_IMAGE = 0xFFFF00F9;
constexpr MUInt32 ME_EXT_LENGTH = 0xFFFF00FA;

struct ExtExifRecord {
  MUInt8 marker1;     // FF
  MUInt8 marker2;     // EA
  MUInt32 length;     // data bytes + 10
  MUInt8 tag[2];      // "OX"
  MUInt8 major;       // 1
  MUInt8 minor;       // 0
  MUInt16 format;     // 1
  MUInt8* data;       // owned, C heap
  MUInt32 held;       // bytes in data; reads and blocks never copy more
};

MInt32 MeCreateExtExifInfo(ExtExifRecord** out);
void MeFreeExtExifInfo(ExtExifRecord* r);
MInt32 MeSetExtExifFieldData(ExtExifRecord* r, MUInt32 field, const void* data, MInt32 size);
MInt32 MeGetExtExifFieldData(ExtExifRecord* r, MUInt32 field, void* buffer, MInt32* size);
MInt32 MeMakeExtExifData(ExtExifRecord* r, MUInt8** block, MInt32* blockLength);
MInt32 MeGetExtExifInfo(MStream jpeg, ExtExifRecord** out);
MInt32 MeAddExtExifToJpegFile(MStream jpeg, const MUInt8* block, MInt32 blockLength);

// The EXIF object: the tag model, the thumbnail and the FlashPix data of a
// JPEG header (and an extended record), edited through numeric tags and
// pseudo-tags, serialised into one block of segments and put into another
// stream. Buffers it owns come from the C heap; the record itself from the
// memory context given to MExif_Create.
constexpr MUInt32 ME_PSEUDO_HAS_EXIF = 0xFFFF00F2;
constexpr MUInt32 ME_PSEUDO_THUMB_SIZE = 0xFFFF00F3;
constexpr MUInt32 ME_PSEUDO_THUMB = 0xFFFF00F4;
constexpr MUInt32 ME_PSEUDO_FPXR_GET = 0xFFFF00F6;
constexpr MUInt32 ME_PSEUDO_FPXR = 0xFFFF00F7;

struct MExifRecord {
  MMemContext context;
  ExifTagModel* model;
  ExtExifRecord* ext;
  MUInt8* thumb;
  MInt32 thumbLength;
  MUInt32 thumbWidth;
  MUInt32 thumbHeight;
  MUInt32 modified;
  MUInt32 thumbChanged;
  MStream source;        // kept, never owned
  MUInt8* fpxr;
  MInt32 fpxrLength;
  MUInt32 extChanged;
  MUInt8* locked;        // the last MExif_LockExifData block
  MUInt8* lockedExt;     // the last MExif_LockExtExifData block
};
typedef MExifRecord* MExifHandle;

MInt32 MExif_Create(MMemContext ctx, MExifHandle* out);
MInt32 MExif_InitFromStream(MExifHandle h, MStream jpeg);
MInt32 MExif_InitBlank(MExifHandle h);
MInt32 MExif_InitExtExifFromStream(MExifHandle h, MStream jpeg);
MInt32 MExif_GetFieldData(MExifHandle h, MUInt32 tag, void* buffer, MInt32* size);
MInt32 MExif_SetFieldData(MExifHandle h, MUInt32 tag, const void* data, MInt32 size);
MInt32 MExif_DeleteFieldData(MExifHandle h, MUInt32 tag);
MInt32 MExif_LockExifData(MExifHandle h, MUInt8** data, MInt32* length);
MInt32 MExif_UnLockExifData(MExifHandle h);
MInt32 MExif_LockExtExifData(MExifHandle h, MUInt8** data, MInt32* length);
MInt32 MExif_UnLockExtExifData(MExifHandle h);
MInt32 MExif_AddExifToJpegFile(MStream jpeg, const MUInt8* data, MInt32 length);
MInt32 MExif_AddExifToReservedSpaceInJpegFile(MStream jpeg, const MUInt8* data, MInt32 length);
MInt32 MExif_AddExtExifToJpegFile(MStream jpeg, const MUInt8* data, MInt32 length);
// Keeps the memory context and the locked blocks, for unlock or destroy.
MInt32 MExif_UnInit(MExifHandle h);
MInt32 MExif_Destroy(MExifHandle h);
