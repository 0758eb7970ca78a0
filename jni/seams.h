// The services of other subsystems that the front end calls and that are
// reached through one table: the face detector, bitmap load and save, the
// codec components and the EXIF object. Each entry is one call; those not
// yet linked answer "unsupported" (the face detector: no faces), and a test
// may point an entry at a fake.
#pragma once
#include "imageio/mdutils.h"
#include "platform/platform.h"

// The face detector's result record: caller room for the rectangles (right
// and bottom exclusive) and the orientation codes, and the face count.
struct NUV_FACERES {
  MRECT* prtFaces;
  MInt32 nFace;
  MInt32* pFaceOrient;
};

typedef MHandle MExifHandle;

struct JniServices {
  // Face detector.
  MRESULT (*faceInit)(MMemContext ctx, MHandle* engine, MInt32 orientPriority, MInt32 scale,
                      MInt32 maxFaces);
  MRESULT (*faceDetect)(MMemContext ctx, MHandle engine, ORTL_OFFSCREEN* image, NUV_FACERES* result);
  MRESULT (*faceUninit)(MMemContext ctx, MHandle engine);
  // Bitmap load and save through the codec framework.
  MUInt32 (*bitmapLoad)(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap);
  MUInt32 (*bitmapSaveEx)(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap,
                          MInt32 quality, MUInt32 colorID);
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
  MRESULT (*exifSetTag)(MExifHandle exif, MUInt32 tag, const void* data, MInt32 size);
  MRESULT (*exifLock)(MExifHandle exif, MUInt8** buffer, MInt32* length);
  MRESULT (*exifUnlock)(MExifHandle exif);
  MRESULT (*exifAddToJpeg)(MStream jpeg, const MUInt8* segment, MInt32 length);
};

// The table the front end calls through; pendingServices() gives the
// entries of the services that are not linked yet.
extern JniServices g_jniServices;
JniServices pendingServices();
