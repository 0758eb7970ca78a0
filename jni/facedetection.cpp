// Face detector per frame. A detector whose set-up failed is released at
// once, so isSetUp() tells exactly which detectors hold a pool.
#include "jni/facedetection.h"

#include "jni/utils.h"

MInt32 CFaceDetection::init() {
  LOGV("CFaceDetection::init <---");
  mMemBuf = MMemAlloc(0, kFaceDetectPoolBytes);
  if (!mMemBuf) return -1;
  mMemCtx = MMemMgrCreate(mMemBuf, kFaceDetectPoolBytes);
  MInt32 res = g_jniServices.faceInit(mMemCtx, &mHandle, 8, 30, kMaxFaces);
  LOGV("CFaceDetection::init res=%d --->", res);
  if (res != 0) {
    // Nothing of a failed set-up stays behind.
    MMemMgrDestroy(mMemCtx);
    MMemFree(0, mMemBuf);
    mMemBuf = nullptr;
    mMemCtx = 0;
    mHandle = nullptr;
  }
  return res;
}

MInt32 CFaceDetection::detect(ORTL_OFFSCREEN* image, NUV_FACERES* result) {
  LOGV("detect <---");
  // One call: the detector has no "call again" answer, and a retry loop on
  // one would spin for ever on a detector that kept giving it.
  MInt32 res = g_jniServices.faceDetect(mMemCtx, mHandle, image, result);
  LOGV("detect --->");
  return res;
}

MInt32 CFaceDetection::detectAndAutoRelease(ORTL_OFFSCREEN* image, NUV_FACERES* result) {
  LOGV("detectAndAutoRelease <---");
  MInt32 res = g_jniServices.faceDetect(mMemCtx, mHandle, image, result);
  LOGV("detectAndAutoRelease --->");
  uninit();
  return res;
}

void CFaceDetection::uninit() {
  if (!mMemBuf) return;
  LOGV("CFaceDetection::uninit <---");
  g_jniServices.faceUninit(mMemCtx, mHandle);
  MMemMgrDestroy(mMemCtx);
  MMemFree(0, mMemBuf);
  mMemBuf = nullptr;
  mMemCtx = 0;
  mHandle = nullptr;
  LOGV("CFaceDetection::uninit --->");
}
