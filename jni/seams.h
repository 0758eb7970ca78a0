// The services of other subsystems that the front end calls and that are
// reached through one table: the face detector, bitmap load and save, the
// codec components and the EXIF object. Each entry is one call in the
// owner's types; a test may point an entry at a fake. The EXIF-on-file
// object's tag setter is not linked yet and answers "unsupported" (3).
#pragma once
#include "facedetect/face_base.h"
#include "jni/frame_check.h"
#include "platform/platform.h"

// The image utilities' bitmap record and the EXIF object's handle, declared
// as their owners do: the EXIF and image-utility headers cannot meet in one
// file (each declares its own ReadWord), so the entries are filled in two.
struct __tag_MBITMAP;
typedef __tag_MBITMAP MBITMAP;
struct MExifRecord;
typedef MExifRecord* MExifHandle;
struct MCodecHandle;
struct MCodecEncodeParam;

struct JniServices {
  // Face detector.
  MRESULT (*faceInit)(MMemContext ctx, NUV_ENGINE* engine, MInt32 orientPriority, MInt32 scale,
                      MInt32 maxFaces);
  MRESULT (*faceDetect)(MMemContext ctx, NUV_ENGINE engine, ORTL_OFFSCREEN* image,
                        NUV_FACERES* result);
  MRESULT (*faceUninit)(MMemContext ctx, NUV_ENGINE engine);
  // The walk that tells a frame's bytes whole (jni/frame_check.h); the
  // fakes' painted frames have no bytes worth walking.
  FrameBytes (*frameCheck)(const MUInt8* bytes, MInt64 length, MInt32 wantWidth, MInt32 wantHeight,
                           MInt32* width, MInt32* height);
  // Bitmap load and save through the codec framework.
  MUInt32 (*bitmapLoad)(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap);
  MUInt32 (*bitmapSaveEx)(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap,
                          MInt32 quality, MUInt32 colorID);
  // Encoding codec handles of the codec framework.
  MUInt32 (*codecEncodeCreate)(ZEKO_HANDLE zeko, MCodecEncodeParam* record, MUInt32 fileType,
                               MUInt32 componentId, MCodecHandle** out);
  MUInt32 (*codecSetProp)(MCodecHandle* handle, MUInt32 id, const void* data, MInt32 size);
  MUInt32 (*codecEncodeScanlines)(MCodecHandle* handle, const MUInt8* const planes[3],
                                  const MInt32 pitches[3], MInt32* lines);
  MUInt32 (*codecDestroy)(MCodecHandle* handle);
  // Codec components registered with each component manager (null: none).
  ZekoComponentCreator jpegDecoderCreate;
  ZekoComponentCreator jpegEncoderCreate;
  ZekoComponentCreator gifDecoderCreate;
  // EXIF object.
  MRESULT (*exifCreate)(MMemContext ctx, MExifHandle* out);
  MRESULT (*exifDestroy)(MExifHandle exif);
  MRESULT (*exifInitFromStream)(MExifHandle exif, MStream jpeg);
  MRESULT (*exifGetFieldData)(MExifHandle exif, MUInt32 tag, void* buffer, MInt32* size);
  MRESULT (*exifSetFieldData)(MExifHandle exif, MUInt32 tag, const void* data, MInt32 size);
  MRESULT (*exifDeleteFieldData)(MExifHandle exif, MUInt32 tag);
  // The EXIF-on-file object's setter, which also takes an EXIF object.
  MRESULT (*exifSetTag)(MExifHandle exif, MUInt32 tag, const void* data, MInt32 size);
  MRESULT (*exifLock)(MExifHandle exif, MUInt8** buffer, MInt32* length);
  MRESULT (*exifUnlock)(MExifHandle exif);
  MRESULT (*exifAddToJpeg)(MStream jpeg, const MUInt8* segment, MInt32 length);
};

// The table the front end calls through; linkedServices() gives the
// entries of the library as linked.
extern JniServices g_jniServices;
JniServices linkedServices();
// The EXIF object's entries of linkedServices().
void linkExifServices(JniServices& services);
