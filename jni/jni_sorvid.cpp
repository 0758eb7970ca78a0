// The composition controller's set-up, frame intake, decode-and-detect
// threads and teardown. Nothing here is locked: each decode thread writes
// only its own frame's members, and the Java thread reads them only after
// joining that thread (checkFace, uninit).
#include "jni/jni_sorvid.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "jni/PostProcess.h"
#include "jni/jni_utils.h"
#include "jni/utils.h"

// Takes a burst of JPEG frames, decodes each on its own thread and finds the faces in it, then
// hands pictures and face lists on through members indexed by frame. init must succeed in sizing
// the frames and setting up the detectors before setImgPath accepts a path; setImgPath starts
// decodeFrame, which records whether the frame is usable. Frame 0 also supplies the EXIF data and
// the preview sent to Java. checkFace and uninit join the threads, and a small lock with a
// condition variable guards the slot states so that several callers may join at once.
std::atomic<MUInt32> CSorvid::mStitchTime{0};

namespace {

constexpr MUInt32 kI420 = 0x50000811;
constexpr MUInt32 kRgb565 = 0x15000454;
// Sizes are computed in 64 bits and compared with this before they are narrowed to the 32-bit
// lengths that the allocator and the records take.
constexpr MInt64 kMaxBlock = 0x7FFFFFFF;

// The frame's one plane block: Y, then U and V of (w + 1) / 2 by (h + 1) / 2.
MInt64 frameBlockBytes(MInt64 w, MInt64 h) { return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2); }

// Reads a whole file; false (nothing held) when it does not open, is not a
// regular file, or is empty, unreadable or too large for a 32-bit length.
// The open does not wait: a pipe without a writer would hold the caller.
bool readWholeFile(const char* path, MUInt8** bytes, MInt32* length) {
  *bytes = nullptr;
  *length = 0;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  // The test is made on the open descriptor, not on the path, so it describes the very file that
  // is read below.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    LOGV("%s is not a regular file", path);
    return false;
  }
  // On success the stream owns the descriptor and fclose closes both; only when fdopen fails must
  // fd be closed by hand.
  FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    LOGV("open %s failed", path);
    return false;
  }
  bool ok = false;
  if (fseeko(f, 0, SEEK_END) == 0) {
    off_t size = ftello(f);
    // A failed ftello gives -1 and an empty file 0, and both stop here. The position is at the end
    // after measuring, so it must go back to the start before the read.
    if (size > 0 && size <= kMaxBlock && fseeko(f, 0, SEEK_SET) == 0) {
      MUInt8* data = static_cast<MUInt8*>(MMemAlloc(0, static_cast<MUInt32>(size)));
      // A short read counts as failure and the block is freed, so a caller gets either the full
      // file, which it must release with MMemFree, or null.
      if (data && fread(data, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size)) {
        *bytes = data;
        *length = static_cast<MInt32>(size);
        ok = true;
      } else if (data) {
        MMemFree(0, data);
      }
    }
  }
  fclose(f);
  if (!ok) LOGV("read %s failed", path);
  return ok;
}

MInt32 clampTo(MInt32 v, MInt32 lo, MInt32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

CSorvid::CSorvid() {
  for (MInt32& s : mSelectedFace) s = -1;
}

void CSorvid::setClazz(JNIEnv* env, jobject object) {
  if (!env || !object) return;
  // The object is used later from the thread of frame 0, where a local reference would not be
  // valid. uninit deletes this global one.
  mClazz = env->NewGlobalRef(object);
}

// A later failure in init, of the engine or of the person records, does not clear these flags, so
// frames can still be decoded after it.
bool CSorvid::framesReady() const { return mSizeOk && mDetectorsOk; }

// Counts slots, not activity: a thread that has finished its work still counts until it has been
// joined.
int CSorvid::runningThreads() const {
  int n = 0;
  for (Slot slot : mSlot) n += slot != Slot::kEmpty ? 1 : 0;
  return n;
}

ZEKO_HANDLE CSorvid::createZEKO() {
  LOGV("createZEKO <---");
  ZEKO_HANDLE handle = nullptr;
  // A null handle does not stop init. decodeFrame tests for it and treats the load as failed with
  // code 2, so the frames become unusable.
  if (ZEKO_Create(0, &handle) != 0 || !handle) return nullptr;
  if (g_jniServices.jpegDecoderCreate)
    ZEKO_RegisterEx(handle, 0x81001202, 0x1000000, 2, 3, g_jniServices.jpegDecoderCreate);
  if (g_jniServices.jpegEncoderCreate)
    ZEKO_RegisterEx(handle, 0x81002202, 0x2000000, 2, 3, g_jniServices.jpegEncoderCreate);
  if (g_jniServices.gifDecoderCreate)
    ZEKO_RegisterEx(handle, 0x81001003, 0x1000000, 3, 3, g_jniServices.gifDecoderCreate);
  LOGV("createZEKO hZEKO = %p--->", static_cast<void*>(handle));
  return handle;
}

void CSorvid::destroyZEKO(ZEKO_HANDLE handle) {
  LOGV("destroyZEKO mhZEKO = %p<---", static_cast<void*>(handle));
  ZEKO_Destroy(handle);
  LOGV("destroyZEKO --->");
}

// Gives 2 for a refused size, 4 when the person records find no memory, the detector's code if one
// fails, and otherwise the engine's code.
MInt32 CSorvid::init(int width, int height, int, int, int, bool) {
  // The frame blocks and the preview are sized from these: a size that is
  // not positive or whose blocks do not fit leaves a controller that
  // decodes nothing.
  if (width <= 0 || height <= 0 || frameBlockBytes(width, height) > kMaxBlock) {
    LOGE("init frame size %d x %d refused", width, height);
    return 2;
  }
  mSrcWidth = width;
  mSrcHeight = height;
  if (width > kWorkingWidth) {
    // The product is formed in 64 bits because width times height may exceed 32. The mask then
    // rounds the height down to a multiple of 4: 1079 becomes 1076, and anything below 4 becomes
    // 0.
    float scaled = static_cast<float>(static_cast<MInt64>(kWorkingWidth) * height) /
                   static_cast<float>(width);
    mResWidth = kWorkingWidth;
    mResHeight = static_cast<MInt32>(scaled) & ~3;
  } else {
    mResWidth = width;
    mResHeight = height;
  }
  // The preview takes two bytes a pixel. sendPreview computes the same product in 32 bits without
  // a test of its own and relies on this one.
  if (2 * static_cast<MInt64>(mResWidth) * mResHeight > kMaxBlock) {
    LOGE("init frame size %d x %d refused", width, height);
    return 2;
  }
  mSizeOk = true;

  mhZEKO = createZEKO();

  for (int k = 0; k < kFrames; ++k) {
    MInt32 res = mFaceDetect[k].init();
    if (res != 0) {
      LOGV("mFaceDetect.init() failed");
      // Detectors set up before the failing one keep their pools until uninit. mDetectorsOk stays
      // false, so setImgPath refuses frames.
      return res;
    }
    mBitmaps[k] = MBITMAP{};
  }
  mDetectorsOk = true;

  if (mEngineBuffer) MMemFree(0, mEngineBuffer);
  mEngineBuffer = MMemAlloc(0, kEngineBufferBytes);
  VELBRO_MEMPARAM param{mEngineBuffer, static_cast<MInt32>(kEngineBufferBytes), nullptr, nullptr};
  // The code is kept and returned at the end, so the person records and the EXIF part are set up
  // even when the engine fails.
  MInt32 engineRes = VELBRO_Init(&mEngine, &param);

  mPathCount = 0;
  mReferenceIndex = 0;
  mResultImage = nullptr;
  mFirstJpeg = nullptr;
  mFirstJpegLen = 0;

  auto* records = static_cast<VELBRO_REPLACEFACEINFO*>(
      MMemAlloc(0, kPersons * sizeof(VELBRO_REPLACEFACEINFO)));
  if (!records) {
    LOGE("m_ReplaceFaceInfo.pReplaceFaceInfo fail");
    return 4;
  }
  // freePersons skips null pointers, so the zeroing lets it clean up correctly when an allocation
  // fails halfway through the loop below.
  MMemSet(records, 0, kPersons * sizeof(VELBRO_REPLACEFACEINFO));
  // Stored in the member before the loop because freePersons finds the records through it.
  m_ReplaceFaceInfo.pReplaceFaceInfo = records;
  for (int p = 0; p < kPersons; ++p) {
    auto* faces = static_cast<VELBRO_FACE*>(MMemAlloc(0, kCandidates * sizeof(VELBRO_FACE)));
    if (!faces) {
      LOGE("m_ReplaceFaceInfo.pReplaceFaceInfo[%d].pReplaceFaceInfo fail", p);
      freePersons();
      return 4;
    }
    MMemSet(faces, 0, kCandidates * sizeof(VELBRO_FACE));
    records[p].pReplaceFaceInfo = faces;
    auto* frames = static_cast<MInt32*>(MMemAlloc(0, kCandidates * sizeof(MInt32)));
    if (!frames) {
      LOGE("m_ReplaceFaceInfo.pReplaceFaceInfo[%d].pReplaceFaceImageIndex fail", p);
      freePersons();
      return 4;
    }
    MMemSet(frames, 0, kCandidates * sizeof(MInt32));
    records[p].pReplaceFaceImageIndex = frames;
  }

  mExifData.setPictureSize(mSrcWidth, mSrcHeight);
  mExifData.init(mhZEKO);
  return engineRes;
}

void CSorvid::freePersons() {
  VELBRO_REPLACEFACEINFO* records = m_ReplaceFaceInfo.pReplaceFaceInfo;
  if (!records) return;
  for (int p = 0; p < kPersons; ++p) {
    if (records[p].pReplaceFaceInfo) MMemFree(0, records[p].pReplaceFaceInfo);
    if (records[p].pReplaceFaceImageIndex) MMemFree(0, records[p].pReplaceFaceImageIndex);
  }
  MMemFree(0, records);
  m_ReplaceFaceInfo.pReplaceFaceInfo = nullptr;
  m_ReplaceFaceInfo.lPersonNum = 0;
}

MRESULT CSorvid::GetExifData(MStream jpeg) {
  MRESULT res = mExifData.GetExifData(jpeg);
  if (res != 0) LOGV("ExifCreate MeGetExifData failed");
  return res;
}

MRESULT CSorvid::SetExifData(MStream encoded) {
  MUInt32 start = gettime();
  MRESULT res = mExifData.SetExifData(encoded);
  LOGV("SetExifData cost time %d", elapsedMs(start, gettime()));
  if (res != 0) LOGE("ExifCreate MeGetExifData failed");
  return res;
}

// Gives 0 when the thread runs, 2 for a refused call, 5 after processing, 4 without memory and 1
// when the thread could not start. The path needs no terminator, as exactly length bytes are
// copied and a zero is added.
MInt32 CSorvid::setImgPath(int frameIndex, const char* path, int length) {
  if (!framesReady()) {
    LOGE("setImgPath: no frames can be decoded, nothing started");
    return 2;
  }
  // The processing has taken the frames it found: a frame given later
  // would be decoded beside the engine reading the others, and never used.
  if (mProcessed) {
    LOGE("setImgPath: frame %d refused, the burst is processed already", frameIndex);
    return 5;
  }
  // Frames may come in any order, but each index is accepted once; a frame whose thread failed to
  // start is not kNotGiven any more and cannot be given again.
  if (frameIndex < 0 || frameIndex >= kFrames || mPathCount >= kFrames ||
      mFrame[frameIndex] != Frame::kNotGiven || !path || length < 0) {
    LOGE("setImgPath: frame %d refused", frameIndex);
    return 2;
  }
  if (mPathCount == 0) mStitchTime = gettime();

  if (frameIndex == 0) {
    if (mFirstJpeg) MMemFree(0, mFirstJpeg);
    // Frame 0 is read here on the caller's thread, before its decode thread exists, because the
    // EXIF data are needed from the same bytes. decodeFrame borrows the block and uninit frees it.
    readWholeFile(path, &mFirstJpeg, &mFirstJpegLen);
    MStream stream = mFirstJpeg ? MStreamOpenFromMemoryBlock(mFirstJpeg,
                                                             static_cast<MUInt32>(mFirstJpegLen))
                                : nullptr;
    GetExifData(stream);
    if (stream) MStreamClose(stream);
  }

  auto* task = static_cast<DecodeTask*>(MMemAlloc(0, sizeof(DecodeTask)));
  char* copy = static_cast<char*>(MMemAlloc(0, static_cast<MUInt32>(length) + 1));
  if (!task || !copy) {
    if (task) MMemFree(0, task);
    if (copy) MMemFree(0, copy);
    LOGE("setImgPath: no memory for frame %d", frameIndex);
    return 4;
  }
  MMemCpy(copy, path, static_cast<MUInt32>(length));
  copy[length] = 0;
  *task = DecodeTask{frameIndex, 0, length, copy, this};

  // Slots count threads in order of arrival and differ from frame numbers: if frame 3 comes first,
  // it gets slot 0. A slot whose thread fails to start stays kEmpty, and joinThread passes over
  // it.
  int slot = mPathCount++;
  // Must be set before the thread starts, since the thread writes the final state itself and a
  // later store here could overwrite it.
  mFrame[frameIndex] = Frame::kDecoding;
  if (pthread_create(&mDecodeThreads[slot], nullptr, &CSorvid::decodingAndFd, task) != 0) {
    LOGE("setImgPath: decode thread of frame %d not started; it is not offered", frameIndex);
    mFrame[frameIndex] = Frame::kUnusable;
    MMemFree(0, copy);
    MMemFree(0, task);
    return 1;
  }
  {
    std::lock_guard<std::mutex> hold(mJoinLock);
    // Marked only after pthread_create has succeeded, because joinThread takes a live slot to mean
    // that mDecodeThreads holds a valid thread.
    mSlot[slot] = Slot::kLive;
  }
  return 0;
}

// The thread owns the task and its path once it has started, and frees both here; setImgPath frees
// them only when the start fails.
void* CSorvid::decodingAndFd(void* arg) {
  MarkLibraryThread();
  auto* task = static_cast<DecodeTask*>(arg);
  task->owner->decodeFrame(task);
  MMemFree(0, task->path);
  MMemFree(0, task);
  return nullptr;
}

// Leaves the frame either kUsable or kUnusable, and on each way out releases the frame's detector,
// whose pool serves a single detection.
void CSorvid::decodeFrame(DecodeTask* task) {
  const int k = task->frameIndex;
  MBITMAP& bm = mBitmaps[k];
  const MInt32 w = mSrcWidth, h = mSrcHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
  bm.pixelFormat = kI420;
  bm.width = w;
  bm.height = h;
  bm.pitch[0] = w;
  bm.pitch[1] = cw;
  bm.pitch[2] = cw;
  // For a 5 x 3 frame, Y takes 15 bytes and U and V take 3 x 2 = 6 each, 27 in all. U then starts
  // at offset 15 and V at 21.
  const MUInt32 block = static_cast<MUInt32>(frameBlockBytes(w, h));
  if (!bm.plane[0]) bm.plane[0] = static_cast<MUInt8*>(MMemAlloc(0, block));
  if (!bm.plane[0]) {
    LOGE("frame %d: no memory for its picture; it is not offered", k);
    mFaceDetect[k].uninit();
    mFrame[k] = Frame::kUnusable;
    return;
  }
  // A failed load leaves this picture, never the heap's old bytes.
  MMemSet(bm.plane[0], 0, block);
  bm.plane[1] = bm.plane[0] + static_cast<MInt64>(w) * h;
  bm.plane[2] = bm.plane[1] + static_cast<MInt64>(cw) * ch;

  MUInt8* bytes = nullptr;
  MInt32 length = 0;
  if (k == 0) {
    bytes = mFirstJpeg;
    length = mFirstJpegLen;
  } else {
    readWholeFile(task->path, &bytes, &length);
  }
  // Only a frame read and decoded whole at the burst's size is offered: the
  // decoder fills a truncated file with grey and scales another size, and
  // the faces it would give are not the scene's.
  bool usable = false;
  MInt32 fw = 0, fh = 0;
  // The kNotJpeg given for unread bytes is only a filler: the branch for null bytes comes first
  // and logs the real reason.
  const FrameBytes kind =
      bytes ? g_jniServices.frameCheck(bytes, length, w, h, &fw, &fh) : FrameBytes::kNotJpeg;
  if (!bytes) {
    LOGE("frame %d: %s cannot be read; it is not offered", k, task->path);
  } else if (kind == FrameBytes::kOtherSize) {
    LOGE("frame %d: %s is a JPEG of %d x %d in a burst of %d x %d; it is not offered", k, task->path,
         fw, fh, w, h);
  } else if (kind != FrameBytes::kWhole) {
    LOGE("frame %d: %s is %s; it is not offered", k, task->path, FrameBytesText(kind));
  } else if (MStream stream = MStreamOpenFromMemoryBlock(bytes, static_cast<MUInt32>(length))) {
    MUInt32 start = gettime();
    const MUInt32 res = mhZEKO ? g_jniServices.bitmapLoad(mhZEKO, stream, 2, &bm) : 2;
    LOGV("MdBitmapLoad cost %d", elapsedMs(start, gettime()));
    MStreamClose(stream);
    if (res != 0) LOGE("frame %d: decoding %s failed res = %u; it is not offered", k, task->path, res);
    usable = res == 0;
  } else {
    LOGE("frame %d: no stream over %s; it is not offered", k, task->path);
  }
  // Set again after the load, so that the preview and the view below read the block as I420
  // whatever the load left in this field.
  bm.pixelFormat = kI420;
  // Frame 0's bytes belong to mFirstJpeg and must outlive this thread; the other frames' bytes
  // were read above and end here.
  if (k != 0 && bytes) MMemFree(0, bytes);
  // What a failed load left is no picture: the preview shows none.
  if (!usable) MMemSet(bm.plane[0], 0, block);

  // Sent before detection so that the preview does not wait for it, and sent for an unusable frame
  // 0 too, then from the zeroed picture.
  if (k == 0) sendPreview();
  // 0x50000811 is one of the ids this function maps, so the view gets format 0x601 and all three
  // planes of the block.
  BuildORTLOFFSCREEN(&bm, mOffscreens[k]);
  if (!usable) {
    mFaceDetect[k].uninit();
    mFrame[k] = Frame::kUnusable;
    return;
  }

  MRECT rects[kMaxFaces]{};
  MInt32 orient[kMaxFaces]{};
  NUV_FACERES result{rects, 0, orient};
  MUInt32 start = gettime();
  // The detector rounds its image's width and height down to even in
  // place: it gets a view of its own, so that the frame the engine is given
  // (and the result, made at the reference's size) keeps an odd last row or
  // column.
  ORTL_OFFSCREEN detectView = mOffscreens[k];
  MInt32 res = mFaceDetect[k].detect(&detectView, &result);
  LOGV("fd cost %d", elapsedMs(start, gettime()));
  // A detector error is only logged. The frame stays usable, with whatever count the result holds,
  // which starts at 0.
  if (res != 0) LOGV("fd failed res = %d", res);

  // The count comes from another library: it is held to the room given.
  const MInt32 count = clampTo(result.count, 0, kMaxFaces);
  mFaceLists[k].pFaces = nullptr;
  mFaceLists[k].lFaceNum = 0;
  if (count > 0) {
    auto* faces = static_cast<VELBRO_FACE*>(MMemAlloc(0, count * sizeof(VELBRO_FACE)));
    if (faces) {
      MMemSet(faces, 0, count * sizeof(VELBRO_FACE));
      for (MInt32 i = 0; i < count; ++i) {
        // Edges are held to the picture, with right and bottom allowed to equal its size: in a
        // 4000-wide frame, left -8 and right 4010 become 0 and 4000.
        faces[i].left = clampTo(rects[i].left, 0, w);
        faces[i].top = clampTo(rects[i].top, 0, h);
        faces[i].right = clampTo(rects[i].right, 0, w);
        faces[i].bottom = clampTo(rects[i].bottom, 0, h);
        faces[i].orient = orient[i];
      }
      // The list is filled in only once the array is complete. Without memory for it, the frame
      // remains usable with an empty list.
      mFaceLists[k].pFaces = faces;
      mFaceLists[k].lFaceNum = count;
    }
  }
  mFaceDetect[k].uninit();
  mFrame[k] = Frame::kUsable;
}

void CSorvid::sendPreview() {
  JNIEnv* env = nullptr;
  bool attached = false;
  // Java can be called only from an attached thread. If attaching fails, the conversion still runs
  // but nothing is sent.
  if (g_pJvm && g_pJvm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK)
    attached = true;
  else
    env = nullptr;

  const MInt32 n = 2 * mResWidth * mResHeight;
  MBITMAP preview{};
  preview.pixelFormat = kRgb565;
  preview.width = mResWidth;
  preview.height = mResHeight;
  preview.pitch[0] = 2 * mResWidth;
  // A very wide frame can have a working height of 0; n is then 0, no block is made and no preview
  // goes out.
  preview.plane[0] = n > 0 ? static_cast<MUInt8*>(MMemAlloc(0, static_cast<MUInt32>(n))) : nullptr;
  if (preview.plane[0]) {
    MMemSet(preview.plane[0], 0, static_cast<MUInt32>(n));
    CPostProcess pp;
    MInt32 res = pp.DoPostProcessFullRange(&mBitmaps[0], &preview);
    if (res != 0) LOGV("preview DoPostProcess res = %d", res);
    if (env && g_handleMsg && mClazz) {
      jbyteArray array = env->NewByteArray(n);
      // A pending Java exception must be cleared before further JNI calls, hence a check after
      // each step that can throw.
      if (!CheckAndClearException(env, "preview NewByteArray") && array) {
        env->SetByteArrayRegion(array, 0, n, reinterpret_cast<const jbyte*>(preview.plane[0]));
        if (!CheckAndClearException(env, "preview SetByteArrayRegion"))
          env->CallVoidMethod(mClazz, g_handleMsg, 2, mResWidth, mResHeight, array);
        CheckAndClearException(env, "handleMsg");
        env->DeleteLocalRef(array);
      }
    }
    MMemFree(0, preview.plane[0]);
  }
  // An attached native thread has to detach before it ends, and this one ends soon after
  // decodeFrame returns.
  if (attached) g_pJvm->DetachCurrentThread();
}

MInt32 CSorvid::constructArray() const {
  for (const VELBRO_FACELIST& list : mFaceLists)
    if (list.lFaceNum > 0) return 1;
  return 0;
}

// A thread may be joined only once, so the slot moves from kLive to kJoining under the lock before
// pthread_join. A second caller waits above, then finds kEmpty and returns true, or finds kLive
// after a failed join and tries again itself.
bool CSorvid::joinThread(int slot) {
  std::unique_lock<std::mutex> hold(mJoinLock);
  // A slot that another caller is joining is done when that join is.
  mJoined.wait(hold, [this, slot] { return mSlot[slot] != Slot::kJoining; });
  if (mSlot[slot] == Slot::kEmpty) return true;
  const pthread_t thread = mDecodeThreads[slot];
  if (pthread_equal(thread, pthread_self())) {
    hold.unlock();
    LOGE("decode thread of slot %d cannot join itself", slot);
    return false;
  }
  mSlot[slot] = Slot::kJoining;
  // Released during the join, which can last as long as a decode; holding it would block callers
  // working on other slots and setImgPath.
  hold.unlock();
  const int res = pthread_join(thread, nullptr);
  hold.lock();
  mSlot[slot] = res == 0 ? Slot::kEmpty : Slot::kLive;
  hold.unlock();
  mJoined.notify_all();
  if (res != 0) LOGE("decode thread of slot %d not joined: error %d", slot, res);
  return res == 0;
}

bool CSorvid::joinDecodeThreads() {
  bool all = true;
  // joinThread stands on the left of && so that it still runs for the remaining slots after one
  // has failed.
  for (int slot = 0; slot < kFrames; ++slot) all = joinThread(slot) && all;
  return all;
}

MInt32 CSorvid::checkFace() {
  joinDecodeThreads();
  return constructArray();
}

// Returns false with nothing freed when a thread could not be joined, so the call can be repeated.
// With releaseFrames false, the pictures, views and face lists stay, while the engine, codecs and
// first JPEG go regardless.
bool CSorvid::uninit(bool releaseFrames) {
  // The decode threads write into what is freed below.
  if (!joinDecodeThreads()) return false;
  // A frame that never got a thread still holds its detector and pool.
  for (CFaceDetection& d : mFaceDetect) d.uninit();

  // Comes before destroyZEKO because the EXIF part was set up with that handle.
  mExifData.uninit();
  if (releaseFrames) {
    for (int k = 0; k < kFrames; ++k) {
      if (mBitmaps[k].plane[0]) MdBitmapFree(&mBitmaps[k]);
      mBitmaps[k] = MBITMAP{};
      mOffscreens[k] = ORTL_OFFSCREEN{};
      if (mFaceLists[k].pFaces) MMemFree(0, mFaceLists[k].pFaces);
      mFaceLists[k] = VELBRO_FACELIST{};
    }
  }
  // The engine was set up inside mEngineBuffer, so it must be shut down before that memory is
  // freed.
  if (mEngine) VELBRO_UnInit(&mEngine);
  mEngine = nullptr;
  if (mEngineBuffer) MMemFree(0, mEngineBuffer);
  mEngineBuffer = nullptr;
  freePersons();
  if (mFirstJpeg) MMemFree(0, mFirstJpeg);
  mFirstJpeg = nullptr;
  if (mhZEKO) destroyZEKO(mhZEKO);
  mhZEKO = nullptr;
  if (mClazz) {
    if (JNIEnv* env = CurrentEnv()) env->DeleteGlobalRef(mClazz);
    mClazz = nullptr;
  }
  mResultImage = nullptr;
  return true;
}
