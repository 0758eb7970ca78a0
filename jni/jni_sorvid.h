// CSorvid, the controller of one composition: set-up (component manager,
// five face detectors, engine, person records, EXIF object), intake of the
// five frame paths with one decode-and-detect thread each, and teardown,
// which joins every thread still running before it frees anything.
#pragma once
#include <jni.h>
#include <pthread.h>

#include <atomic>

#include "engine/KindaroCore.h"
#include "jni/ExifData.h"
#include "jni/facedetection.h"

constexpr int kFrames = 5;
constexpr int kPersons = 10;
constexpr int kCandidates = 5;
constexpr MInt32 kWorkingWidth = 1280;
constexpr MUInt32 kEngineBufferBytes = 62914560;

class CSorvid;

struct DecodeTask {
  MInt32 frameIndex;
  MInt32 reserved;
  MInt32 length;
  char* path;
  CSorvid* owner;
};

class CSorvid {
 public:
  CSorvid();
  ~CSorvid() = default;
  CSorvid(const CSorvid&) = delete;
  CSorvid& operator=(const CSorvid&) = delete;

  void setClazz(JNIEnv* env, jobject object);
  // 0, 2 (frame size refused), 4 (person records), or a code of the face
  // detector or the engine.
  MInt32 init(int width, int height, int, int, int, bool);
  // 0 when a thread was started; 2 (logged, nothing started) for an index
  // outside 0 to 4, an index already given, a sixth call or a set-up that
  // cannot decode frames; 1 when the thread could not be started.
  MInt32 setImgPath(int frameIndex, const char* path, int length);
  void uninit(bool releaseFrames);
  // Joins the decode threads not joined yet; 1 when any frame has a face.
  MInt32 checkFace();
  MInt32 constructArray() const;

  MInt32 getResWidth() const { return mResWidth; }
  MInt32 getResHeight() const { return mResHeight; }
  const MUInt8* getFirstJpeg() const { return mFirstJpeg; }
  MInt32 getFirstJpegLen() const { return mFirstJpegLen; }
  MInt32 getRerfenceIndex() const { return mReferenceIndex; }
  void clearFirstJpeg() { mFirstJpeg = nullptr; }

  MRESULT GetExifData(MStream jpeg);
  MRESULT SetExifData(MStream encoded);

  ZEKO_HANDLE createZEKO();
  void destroyZEKO(ZEKO_HANDLE handle);

  static void* decodingAndFd(void* task);

  // Read-only views for the tests and the later stages.
  const MBITMAP& bitmap(int k) const { return mBitmaps[k]; }
  const VELBRO_FACELIST& faceList(int k) const { return mFaceLists[k]; }
  const CFaceDetection& detector(int k) const { return mFaceDetect[k]; }
  VELBRO_ENGINE* engine() const { return mEngine; }
  const void* engineBuffer() const { return mEngineBuffer; }
  const _tag_VELBRO_REPLACEMULTIFACEINFO& persons() const { return m_ReplaceFaceInfo; }
  ZEKO_HANDLE zeko() const { return mhZEKO; }
  const CExifData& exifData() const { return mExifData; }
  jobject clazz() const { return mClazz; }
  bool framesReady() const;
  int runningThreads() const;

  static std::atomic<MUInt32> mStitchTime;

 private:
  void decodeFrame(DecodeTask* task);
  void sendPreview();
  void joinThread(int slot);
  void freePersons();

  MInt32 mSrcWidth = 0, mSrcHeight = 0;
  MInt32 mPathCount = 0;
  MInt32 mResWidth = 0, mResHeight = 0;
  VELBRO_ENGINE* mEngine = nullptr;
  void* mEngineBuffer = nullptr;
  MBITMAP mBitmaps[kFrames]{};
  ORTL_OFFSCREEN mOffscreens[kFrames]{};
  VELBRO_FACELIST mFaceLists[kFrames]{};
  MInt32 mSelectedFace[kPersons];
  _tag_VELBRO_REPLACEMULTIFACEINFO m_ReplaceFaceInfo{};
  CFaceDetection mFaceDetect[kFrames];
  MInt32 mReferenceIndex = 0;
  ZEKO_HANDLE mhZEKO = nullptr;
  ORTL_OFFSCREEN* mResultImage = nullptr;
  MUInt8* mFirstJpeg = nullptr;
  MInt32 mFirstJpegLen = 0;
  pthread_t mDecodeThreads[kFrames]{};
  CExifData mExifData;
  jobject mClazz = nullptr;
  // Not in the record's list: which slots hold a thread still to join,
  // which frames were given, and whether the set-up can decode frames.
  bool mThreadLive[kFrames]{};
  bool mFrameTaken[kFrames]{};
  bool mSizeOk = false;
  bool mDetectorsOk = false;
};
