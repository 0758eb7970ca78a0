// CFaceDetection: one face detector in a 10 MiB pool of its own, so that
// the five decode threads share no detector state. init makes the pool and
// the detector; uninit releases both and may be called again (no-op).
#pragma once
#include "jni/seams.h"

constexpr MUInt32 kFaceDetectPoolBytes = 10485760;
constexpr MInt32 kMaxFaces = 10;

class CFaceDetection {
 public:
  CFaceDetection() = default;
  // 0, -1 (no memory for the pool) or the detector's set-up code.
  MInt32 init();
  MInt32 detect(ORTL_OFFSCREEN* image, NUV_FACERES* result);
  MInt32 detectAndAutoRelease(ORTL_OFFSCREEN* image, NUV_FACERES* result);
  void uninit();
  bool isSetUp() const { return mMemBuf != nullptr; }

 private:
  void* mMemBuf = nullptr;
  MMemContext mMemCtx = 0;
  MHandle mHandle = nullptr;
};
