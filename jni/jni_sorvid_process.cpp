// The controller's processing stage: the engine's analysis of the five
// frames, the person list it hands back (held to the room given), and the
// face crops, one thread per candidate of a person, each cutting a square
// around its face from its frame and encoding it as a small JPEG.
#include <string.h>

#include <new>

#include "engine/BurstCapture.h"
#include "jni/jni_sorvid.h"
#include "jni/jni_utils.h"
#include "jni/utils.h"

namespace {

constexpr MUInt32 kI420 = 0x50000811;
constexpr int kCropQuality = 98;
// Beyond this the half side of a crop means nothing in a 32-bit frame.
constexpr float kMaxHalfSide = 1073741824.0f;

CropResult* newCropResult() {
  auto* r = static_cast<CropResult*>(MMemAlloc(0, sizeof(CropResult)));
  if (r) *r = CropResult{0, nullptr, 0};
  return r;
}

}  // namespace

void freeCropResult(CropResult* result) {
  if (!result) return;
  if (result->bytes) MMemFree(0, result->bytes);
  MMemFree(0, result);
}

bool CSorvid::takeProcessTurn() {
  if (mProcessed) return false;
  mProcessed = true;
  return true;
}

void CSorvid::releaseFirstJpeg() {
  if (mFirstJpeg) MMemFree(0, mFirstJpeg);
  clearFirstJpeg();
}

bool CSorvid::frameUsable(int k) const { return k >= 0 && k < kFrames && mFrame[k] == Frame::kUsable; }

MInt32 CSorvid::checkReference() const {
  if (mFrame[mReferenceIndex] == Frame::kNotGiven) {
    LOGE("native_ProcessImg: no reference frame (frame %d was never given), nothing composed",
         mReferenceIndex);
    return 5;
  }
  if (!frameUsable(mReferenceIndex)) {
    LOGE("native_ProcessImg: the reference frame %d cannot be used, nothing composed", mReferenceIndex);
    return 5;
  }
  return 0;
}

VELBRO_IMAGELIST CSorvid::imageList() {
  return VELBRO_IMAGELIST{mImagePtrs, 0, 8, mEngineCount};
}

VELBRO_FRAMEFACES CSorvid::engineFaces() { return VELBRO_FRAMEFACES{mEngineFaces, mEngineCount, 0, 0}; }

MInt32 CSorvid::process() {
  if (!frameUsable(mReferenceIndex)) return 5;
  // The engine analyses the usable frames only, the reference first: a
  // frame that cannot be read or decoded gives no candidates and is never
  // pasted, whatever the engine would make of its empty picture.
  mEngineCount = 0;
  for (int k = 0; k < kFrames; ++k) {
    mEnginePlace[k] = -1;
    if (!frameUsable(k)) continue;
    mEnginePlace[k] = mEngineCount;
    mEngineFrame[mEngineCount] = k;
    mImagePtrs[mEngineCount] = &mOffscreens[k];
    mEngineFaces[mEngineCount] = mFaceLists[k];
    ++mEngineCount;
  }
  mAnalysed = true;
  MUInt32 start = gettime();
  VELBRO_IMAGELIST images = imageList();
  VELBRO_FRAMEFACES faces = engineFaces();
  MInt32 res = VELBRO_ProcessFrames(mEngine, &images, mEnginePlace[mReferenceIndex], &faces, kPersons);
  LOGV("CSorvid::process VELBRO_ProcessFrames cost time=%d ret = %d mReferenceIndex = %d--->",
       elapsedMs(start, gettime()), res, mReferenceIndex);
  return res;
}

MInt32 CSorvid::getReplaceFaceInfo(_tag_VELBRO_REPLACEMULTIFACEINFO* list) {
  return VELBRO_GetReplaceFaceInfo(mEngine, list);
}

_tag_VELBRO_REPLACEMULTIFACEINFO* CSorvid::getReplaceInfo() {
  VELBRO_GetReplaceFaceInfo(mEngine, &m_ReplaceFaceInfo);
  // The crops index the frames and the records by these counts.
  if (!m_ReplaceFaceInfo.pReplaceFaceInfo) {
    m_ReplaceFaceInfo.lPersonNum = 0;
    return &m_ReplaceFaceInfo;
  }
  if (m_ReplaceFaceInfo.lPersonNum < 0 || m_ReplaceFaceInfo.lPersonNum > kPersons) {
    LOGV("getReplaceInfo: person count %d held to 0..%d", m_ReplaceFaceInfo.lPersonNum, kPersons);
    m_ReplaceFaceInfo.lPersonNum = m_ReplaceFaceInfo.lPersonNum < 0 ? 0 : kPersons;
  }
  for (int p = 0; p < m_ReplaceFaceInfo.lPersonNum; ++p) {
    VELBRO_REPLACEFACEINFO& r = m_ReplaceFaceInfo.pReplaceFaceInfo[p];
    MInt32& n = r.lReplaceFaceNum;
    if (n < 0 || n > kCandidates) {
      LOGV("getReplaceInfo: person %d candidate count %d held to 0..%d", p, n, kCandidates);
      n = n < 0 ? 0 : kCandidates;
    }
    // The engine numbers the frames it was given; a number outside them
    // becomes one outside the burst, which no crop or paste takes.
    if (mAnalysed)
      for (int j = 0; j < n; ++j) {
        MInt32& f = r.pReplaceFaceImageIndex[j];
        f = f >= 0 && f < mEngineCount ? mEngineFrame[f] : -1;
      }
  }
  return &m_ReplaceFaceInfo;
}

MInt32 CSorvid::getMaxFaceRectByFaceIndex(int person, MRECT* out) const {
  *out = MRECT{0, 0, 0, 0};
  const VELBRO_FACE* faces = m_ReplaceFaceInfo.pReplaceFaceInfo[person].pReplaceFaceInfo;
  // The engine's rectangles are not bounded by the frame: widths are taken
  // in 64 bits, as the crop takes them.
  MInt64 widest = 0;
  for (int j = 0; j < kCandidates; ++j) {
    const VELBRO_FACE& f = faces[j];
    LOGV("CSorvid::getMaxFaceRectByFaceIndex rect111=%d,%d,%d,%d--->", f.left, f.top, f.right,
         f.bottom);
    const MInt64 width = static_cast<MInt64>(f.right) - f.left;
    if (width > widest) {
      widest = width;
      *out = MRECT{f.left, f.top, f.right, f.bottom};
    }
  }
  return widest > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<MInt32>(widest);
}

void CSorvid::ScaleFaceRect(const MRECT* face, MRECT* out, float scale, int width, int height) {
  if (!(scale > 0)) return;
  const MInt32 halfWidth =
      static_cast<MInt32>((static_cast<MInt64>(face->right) - face->left) >> 1);
  float half = static_cast<float>(halfWidth) * scale;
  if (!(half < kMaxHalfSide)) half = kMaxHalfSide;
  const MInt32 s = static_cast<MInt32>(half) & ~1;
  const MInt32 cx = static_cast<MInt32>((static_cast<MInt64>(face->left) + face->right) >> 1) & ~1;
  const MInt32 cy = static_cast<MInt32>((static_cast<MInt64>(face->top) + face->bottom) >> 1) & ~1;
  const MInt64 l = cx - static_cast<MInt64>(s) < 0 ? 0 : cx - static_cast<MInt64>(s);
  const MInt64 t = cy - static_cast<MInt64>(s) < 0 ? 0 : cy - static_cast<MInt64>(s);
  MInt64 r = cx + static_cast<MInt64>(s);
  if (r >= width) r = width - 1;
  MInt64 b = cy + static_cast<MInt64>(s);
  if (b >= height) b = height - 1;
  MInt64 h = cy - t;
  if (cx - l < h) h = cx - l;
  if (r - cx < h) h = r - cx;
  if (b - cy < h) h = b - cy;
  const MInt32 hh = static_cast<MInt32>(h);
  *out = MRECT{cx - hh, cy - hh, cx + hh, cy + hh};
}

void CSorvid::BitmapCrop(const MBITMAP* source, MBITMAP* target, const MRECT* rect) {
  const MInt32 w = target->width, h = target->height;
  MMemSet(target->plane[0], 0, static_cast<MUInt32>(w * h));
  MMemSet(target->plane[1], 0, static_cast<MUInt32>(w * h / 4));
  MMemSet(target->plane[2], 0, static_cast<MUInt32>(w * h / 4));
  const MInt32 rows = rect->bottom - rect->top, cols = rect->right - rect->left;
  for (MInt32 i = 0; i < rows; ++i)
    MMemCpy(target->plane[0] + static_cast<MInt64>(i) * target->pitch[0],
            source->plane[0] + static_cast<MInt64>(rect->top + i) * source->pitch[0] + rect->left,
            static_cast<MUInt32>(cols));
  for (MInt32 i = 0; i < rows / 2; ++i)
    for (int p = 1; p < 3; ++p)
      MMemCpy(target->plane[p] + static_cast<MInt64>(i) * target->pitch[p],
              source->plane[p] + static_cast<MInt64>(rect->top / 2 + i) * source->pitch[p] +
                  rect->left / 2,
              static_cast<MUInt32>(cols / 2));
}

CropResult* CSorvid::GetThumbnaiCropData(MRECT face, int frame, int maxWidth) {
  CropResult* result = newCropResult();
  if (!result) return nullptr;
  // A face under 2 pixels has no half width to scale, and a frame the
  // engine names outside the burst has no pixels: both give an empty crop.
  const MInt64 faceWidth = static_cast<MInt64>(face.right) - face.left;
  if (faceWidth < 2 || maxWidth <= 0 || frame < 0 || frame >= kFrames || !mBitmaps[frame].plane[0]) {
    LOGV("GetThumbnaiCropData: no crop for face %d,%d,%d,%d in frame %d", face.left, face.top,
         face.right, face.bottom, frame);
    return result;
  }
  MRECT crop{0, 0, 0, 0};
  float scale = static_cast<float>(maxWidth) / static_cast<float>(faceWidth);
  scale = scale + scale;
  ScaleFaceRect(&face, &crop, scale, mSrcWidth, mSrcHeight);
  const MInt32 cw = crop.right - crop.left, ch = crop.bottom - crop.top;
  if (cw <= 0 || ch <= 0) {
    LOGV("GetThumbnaiCropData: empty square for face %d,%d,%d,%d", face.left, face.top,
         face.right, face.bottom);
    return result;
  }
  MBITMAP bitmap{};
  bitmap.pixelFormat = kI420;
  bitmap.width = cw;
  bitmap.height = ch;
  bitmap.pitch[0] = cw;
  bitmap.pitch[1] = cw / 2;
  bitmap.pitch[2] = cw / 2;
  bitmap.plane[0] =
      static_cast<MUInt8*>(MMemAlloc(0, static_cast<MUInt32>(3 * static_cast<MInt64>(cw) * ch / 2)));
  if (!bitmap.plane[0]) return result;
  bitmap.plane[1] = bitmap.plane[0] + cw * ch;
  bitmap.plane[2] = bitmap.plane[1] + cw * ch / 4;
  BitmapCrop(&mBitmaps[frame], &bitmap, &crop);

  MUInt32 start = gettime();
  char* bytes = nullptr;
  int length = 0;
  if (EncodingJpeg2(&bitmap, &bytes, &length, false, kCropQuality) == 0) {
    result->bytes = reinterpret_cast<MUInt8*>(bytes);
    result->length = length;
  }
  LOGV("cropbitmap encoding cost %d", elapsedMs(start, gettime()));
  MMemFree(0, bitmap.plane[0]);
  return result;
}

void* CSorvid::cropData(void* arg) {
  MarkLibraryThread();
  auto* task = static_cast<CropTask*>(arg);
  CSorvid* self = task->owner;
  const int p = task->person, j = task->candidate;
  MMemFree(0, task);
  const VELBRO_REPLACEFACEINFO& person = self->m_ReplaceFaceInfo.pReplaceFaceInfo[p];
  MRECT widest;
  const MInt32 maxWidth = self->getMaxFaceRectByFaceIndex(p, &widest);
  const VELBRO_FACE& f = person.pReplaceFaceInfo[j];
  CropResult* result = self->GetThumbnaiCropData(MRECT{f.left, f.top, f.right, f.bottom},
                                                 person.pReplaceFaceImageIndex[j], maxWidth);
  if (result) result->candidate = j;
  return result;
}

MInt32 CSorvid::cropPerson(int person, CropResult* results[kCandidates]) {
  for (int j = 0; j < kCandidates; ++j) results[j] = nullptr;
  const MInt32 n = m_ReplaceFaceInfo.pReplaceFaceInfo[person].lReplaceFaceNum;
  pthread_t threads[kCandidates];
  int started = 0;
  for (int j = 0; j < n; ++j) {
    auto* task = static_cast<CropTask*>(MMemAlloc(0, sizeof(CropTask)));
    if (task) *task = CropTask{person, j, this};
    if (!task || pthread_create(&threads[j], nullptr, &CSorvid::cropData, task) != 0) {
      LOGV("pthread_create failed i = %d, j = %d", person, j);
      if (task) MMemFree(0, task);
      for (int k = 0; k < started; ++k) {
        void* r = nullptr;
        pthread_join(threads[k], &r);
        freeCropResult(static_cast<CropResult*>(r));
      }
      return -1;
    }
    ++started;
  }
  for (int j = 0; j < started; ++j) {
    void* r = nullptr;
    pthread_join(threads[j], &r);
    results[j] = static_cast<CropResult*>(r);
  }
  return n;
}
