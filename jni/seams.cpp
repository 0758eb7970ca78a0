// The entries of g_jniServices for the services that are not linked into the
// library yet. The face detector finds no face; loading, saving and the
// EXIF object answer 3 (unsupported); no codec component is registered.
#include "jni/seams.h"

namespace {

MRESULT pendingFaceInit(MMemContext, MHandle* engine, MInt32, MInt32, MInt32) {
  if (engine) *engine = nullptr;
  return 0;
}
MRESULT pendingFaceDetect(MMemContext, MHandle, ORTL_OFFSCREEN* image, NUV_FACERES* result) {
  return (image && result) ? 0 : 2;
}
MRESULT pendingFaceUninit(MMemContext, MHandle) { return 0; }
MUInt32 pendingLoad(ZEKO_HANDLE, MStream, MUInt32, MBITMAP*) { return 3; }
MUInt32 pendingSave(ZEKO_HANDLE, MStream, MUInt32, MBITMAP*, MInt32, MUInt32) { return 3; }
MRESULT pendingExifCreate(MMemContext, MExifHandle* out) {
  if (out) *out = nullptr;
  return 3;
}
MRESULT pendingExifDestroy(MExifHandle) { return 0; }
MRESULT pendingExifInit(MExifHandle, MStream) { return 3; }
MRESULT pendingExifGet(MExifHandle, MUInt32, void*, MInt32*) { return 3; }
MRESULT pendingExifSet(MExifHandle, MUInt32, const void*, MInt32) { return 3; }
MRESULT pendingExifDelete(MExifHandle, MUInt32) { return 3; }
MRESULT pendingExifLock(MExifHandle, MUInt8**, MInt32*) { return 3; }
MRESULT pendingExifUnlock(MExifHandle) { return 0; }
MRESULT pendingExifAdd(MStream, const MUInt8*, MInt32) { return 3; }

}  // namespace

JniServices pendingServices() {
  JniServices s{};
  s.faceInit = pendingFaceInit;
  s.faceDetect = pendingFaceDetect;
  s.faceUninit = pendingFaceUninit;
  s.bitmapLoad = pendingLoad;
  s.bitmapSaveEx = pendingSave;
  s.jpegDecoderCreate = nullptr;
  s.jpegEncoderCreate = nullptr;
  s.gifDecoderCreate = nullptr;
  s.exifCreate = pendingExifCreate;
  s.exifDestroy = pendingExifDestroy;
  s.exifInitFromStream = pendingExifInit;
  s.exifGetFieldData = pendingExifGet;
  s.exifSetFieldData = pendingExifSet;
  s.exifDeleteFieldData = pendingExifDelete;
  s.exifSetTag = pendingExifSet;
  s.exifLock = pendingExifLock;
  s.exifUnlock = pendingExifUnlock;
  s.exifAddToJpeg = pendingExifAdd;
  return s;
}

JniServices g_jniServices = pendingServices();
