// CSorvid, the controller of one composition: set-up (component manager,
// five face detectors, engine, person records, EXIF object), intake of the
// five frame paths with one decode-and-detect thread each, the engine's
// analysis with the face crops, the pastes, preview and save of the result,
// and teardown, which joins every thread still running before it frees.
#pragma once
#include <jni.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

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

// One crop thread's argument (freed by the thread) and result (freed by
// whoever takes it: freeCropResult).
struct CropTask {
  MInt32 person;
  MInt32 candidate;
  CSorvid* owner;
};
struct CropResult {
  MInt32 length;
  MUInt8* bytes;
  MInt32 candidate;
};
void freeCropResult(CropResult* result);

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
  // cannot decode frames; 5 (logged at error level) once the burst is being
  // processed; 1 when the thread could not be started.
  MInt32 setImgPath(int frameIndex, const char* path, int length);
  // False (logged, nothing released) when a decode thread could not be
  // joined: it would go on over what is freed.
  bool uninit(bool releaseFrames);
  // Joins every decode thread not joined yet, each once whoever asks; false
  // (logged) when one could not be joined, which then stays to be joined.
  bool joinDecodeThreads();
  // Joins the decode threads not joined yet; 1 when any frame has a face.
  MInt32 checkFace();
  MInt32 constructArray() const;

  MInt32 getResWidth() const { return mResWidth; }
  MInt32 getResHeight() const { return mResHeight; }
  const MUInt8* getFirstJpeg() const { return mFirstJpeg; }
  MInt32 getFirstJpegLen() const { return mFirstJpegLen; }
  MInt32 getRerfenceIndex() const { return mReferenceIndex; }
  void clearFirstJpeg() { mFirstJpeg = nullptr; }

  // Processing runs once per composition: true for the first call only.
  // From then on no frame is taken.
  bool takeProcessTurn();
  // After the joins: 0 when the reference frame was given and can be
  // offered, else 5 with a line at error level (nothing can be composed).
  MInt32 checkReference() const;
  // Whether frame k was read and decoded whole at the burst's size (known
  // once its thread is joined); only such frames reach the engine.
  bool frameUsable(int k) const;
  // Frees the reference frame's file bytes; their length stays.
  void releaseFirstJpeg();
  // The engine's analysis of the usable frames (the reference first); its
  // result code, or 5 without a usable reference.
  MInt32 process();
  // Refreshes the person list from the engine, holding its counts to the
  // room given (10 persons, 5 candidates each), with each candidate's frame
  // given as its index in the burst; never null.
  _tag_VELBRO_REPLACEMULTIFACEINFO* getReplaceInfo();
  MInt32 getReplaceFaceInfo(_tag_VELBRO_REPLACEMULTIFACEINFO* list);
  // One thread per candidate of the person, joined in order: the results in
  // candidate order and their count, or -1 (logged, nothing left) when a
  // thread could not be started.
  MInt32 cropPerson(int person, CropResult* results[kCandidates]);
  static void* cropData(void* task);
  MInt32 getMaxFaceRectByFaceIndex(int person, MRECT* out) const;
  // Never null when memory allows; an empty result for a face narrower than
  // 2 pixels, a frame outside the burst or a square that comes out empty.
  CropResult* GetThumbnaiCropData(MRECT face, int frame, int maxWidth);
  static void ScaleFaceRect(const MRECT* face, MRECT* out, float scale, int width, int height);
  static void BitmapCrop(const MBITMAP* source, MBITMAP* target, const MRECT* rect);

  // Pastes: 0 when the pair went to the engine, 2 (logged, nothing pasted)
  // for a person or candidate outside the person list or a bad frame.
  MInt32 getResultImage(int person, int candidate, MBITMAP* unused);
  MInt32 getResultImages(const MInt32* persons, const MInt32* candidates, int count);
  // 0 with `out` a view of the result image, -1 when there is none.
  MInt32 getThumBeforeConfirm(MBITMAP* out);
  // The result as RGB565 at the working size in a new heap block of
  // *length bytes, or null (no result image, no memory).
  MUInt8* previewBytes(MInt32* length);
  // 0 when the whole file was written: the result, or before any paste the
  // reference; otherwise logged at error level and nothing written (5: no
  // result and no usable reference, or the encoder's or the write's code).
  MInt32 saveResultImage(const char* path);
  // 0, 2 (no stream, component manager or bitmap), 3 (colour id refused),
  // 4 or a codec framework code; on 0 the bytes are the caller's heap block.
  MInt32 EncodingJpeg2(MBITMAP* bitmap, char** bytes, int* length, bool withExif, long quality);
  MInt32 selectedFace(int person) const { return mSelectedFace[person]; }
  const ORTL_OFFSCREEN* resultImage() const { return mResultImage; }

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
  friend class CSorvidTestAccess;
  // The usable frames and their face lists as the engine sees them.
  VELBRO_IMAGELIST imageList();
  VELBRO_FRAMEFACES engineFaces();
  bool pairOk(int person, int candidate, const char* where) const;
  void decodeFrame(DecodeTask* task);
  void sendPreview();
  bool joinThread(int slot);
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
  // Not in the record's list: which slots hold a thread still to join (a
  // slot being joined is claimed, so one caller joins it), which frames were
  // given, and whether the set-up can decode frames.
  enum class Slot : MUInt8 { kEmpty, kLive, kJoining };
  Slot mSlot[kFrames]{};
  std::mutex mJoinLock;
  std::condition_variable mJoined;
  enum class Frame : MUInt8 { kNotGiven, kDecoding, kUsable, kUnusable };
  Frame mFrame[kFrames]{};  // written by the frame's thread, read after its join
  bool mSizeOk = false;
  bool mDetectorsOk = false;
  bool mProcessed = false;
  // The engine sees the usable frames only: their count, the burst index of
  // each, and each burst frame's place among them (-1: not given; before
  // the analysis every frame keeps its own index).
  MInt32 mEngineCount = 0;
  MInt32 mEngineFrame[kFrames]{};
  MInt32 mEnginePlace[kFrames]{0, 1, 2, 3, 4};
  bool mAnalysed = false;
  ORTL_OFFSCREEN* mImagePtrs[kFrames]{};
  VELBRO_FACELIST mEngineFaces[kFrames]{};
};
