// The controller's result stage: pastes of chosen candidates (indexes
// checked against the person list first), the RGB565 preview of the result,
// the JPEG encoder over the codec framework that the crops share, and the
// save of the current result, which before a paste is the reference.

#include "engine/BurstCapture.h"
#include "imageio/codecfactory.h"
#include "jni/PostProcess.h"
#include "jni/jni_sorvid.h"
#include "jni/utils.h"

namespace {

constexpr MUInt32 kRgb565 = 0x15000454;
constexpr int kResultQuality = 98;

struct CodecColour {
  MUInt32 colorID;
  MUInt32 codec;
};
// The semi-planar id goes in as its full-range variant, a NewColorID that
// the codec handle converts from.
constexpr CodecColour kCodecColours[] = {
    {0x50000811, 15}, {0x50000810, 20}, {0x50000801, 19}, {0x50000800, 21}, {0x70000002, 0x70001002},
};

}  // namespace

bool CSorvid::pairOk(int person, int candidate, const char* where) const {
  if (!m_ReplaceFaceInfo.pReplaceFaceInfo || person < 0 || person >= m_ReplaceFaceInfo.lPersonNum) {
    LOGE("%s: person %d outside 0..%d, nothing pasted", where, person,
         m_ReplaceFaceInfo.lPersonNum - 1);
    return false;
  }
  const VELBRO_REPLACEFACEINFO& r = m_ReplaceFaceInfo.pReplaceFaceInfo[person];
  if (candidate < 0 || candidate >= r.lReplaceFaceNum) {
    LOGE("%s: candidate %d of person %d outside 0..%d, nothing pasted", where, candidate, person,
         r.lReplaceFaceNum - 1);
    return false;
  }
  const MInt32 frame = r.pReplaceFaceImageIndex[candidate];
  if (!frameUsable(frame)) {
    LOGE("%s: frame %d of person %d, candidate %d, nothing pasted", where, frame, person, candidate);
    return false;
  }
  return true;
}

MInt32 CSorvid::getResultImage(int person, int candidate, MBITMAP*) {
  if (!pairOk(person, candidate, "getResultImage")) return 2;
  const MInt32 frame = m_ReplaceFaceInfo.pReplaceFaceInfo[person].pReplaceFaceImageIndex[candidate];
  LOGV("VELBRO_GetResultImg <---");
  MUInt32 start = gettime();
  VELBRO_IMAGELIST images = imageList();
  VELBRO_FRAMEFACES faces = engineFaces();
  VELBRO_GetResultImg(mEngine, &images, &faces, person, mEnginePlace[frame], &mResultImage);
  LOGV("VELBRO_GetResultImg cost time = %d --->", elapsedMs(start, gettime()));
  mSelectedFace[person] = candidate;
  return 0;
}

MInt32 CSorvid::getResultImages(const MInt32* persons, const MInt32* candidates, int count) {
  // The frame list's size must fit the allocator's 32-bit size.
  if (!persons || !candidates || count <= 0 ||
      static_cast<MUInt32>(count) > 0xFFFFFFFFu / sizeof(MInt32)) {
    LOGE("getResultImages: %d pairs, nothing pasted", count);
    return 2;
  }
  for (int i = 0; i < count; ++i)
    if (!pairOk(persons[i], candidates[i], "getResultImages")) return 2;
  auto* frames = static_cast<MInt32*>(MMemAlloc(0, static_cast<MUInt32>(count) * sizeof(MInt32)));
  if (!frames) return 4;
  for (int i = 0; i < count; ++i) {
    const MInt32 frame =
        m_ReplaceFaceInfo.pReplaceFaceInfo[persons[i]].pReplaceFaceImageIndex[candidates[i]];
    LOGV("CSorvid::getResultImages pReplaceFaceImageIndex[%d]=%d", i, frame);
    frames[i] = mEnginePlace[frame];
  }
  LOGV("VELBRO_GetResultImages <---");
  MUInt32 start = gettime();
  VELBRO_IMAGELIST images = imageList();
  VELBRO_FRAMEFACES faces = engineFaces();
  // The several-pair paste skips the reference's pairs, so a person whose
  // reference is chosen would keep a face pasted before: such a pair goes
  // through the one-pair paste, which restores it, in its place in the order.
  const MInt32 ref = mEnginePlace[mReferenceIndex];
  for (int i = 0; i < count;) {
    int end = i;
    while (end < count && frames[end] != ref) ++end;
    if (end > i)
      VELBRO_GetResultImages(mEngine, &images, &faces, persons + i, frames + i, end - i, &mResultImage);
    if (end < count) VELBRO_GetResultImg(mEngine, &images, &faces, persons[end], ref, &mResultImage);
    i = end + 1;
  }
  LOGV("VELBRO_GetResultImages cost time = %d --->", elapsedMs(start, gettime()));
  MMemFree(0, frames);
  return 0;
}

MInt32 CSorvid::getThumBeforeConfirm(MBITMAP* out) {
  if (!mResultImage) return -1;
  BuildBmpFromORTLOFFSCREEN(*mResultImage, out);
  return 0;
}

MUInt8* CSorvid::previewBytes(MInt32* length) {
  *length = 0;
  MBITMAP source{};
  // Before the first paste there is no picture to convert.
  if (getThumBeforeConfirm(&source) != 0) {
    LOGV("native_GetThumbNailBeforeConfirmProcessing: no result image yet");
    return nullptr;
  }
  MUInt32 start = gettime();
  const MInt32 n = 2 * mResWidth * mResHeight;
  MBITMAP preview{};
  preview.pixelFormat = kRgb565;
  preview.width = mResWidth;
  preview.height = mResHeight;
  preview.pitch[0] = 2 * mResWidth;
  preview.plane[0] = n > 0 ? static_cast<MUInt8*>(MMemAlloc(0, static_cast<MUInt32>(n))) : nullptr;
  if (!preview.plane[0]) return nullptr;
  MMemSet(preview.plane[0], 0, static_cast<MUInt32>(n));
  CPostProcess pp;
  MInt32 res = pp.DoPostProcessFullRange(&source, &preview);
  LOGV("gpSorvid::DoPostProcess cost time %d", elapsedMs(start, gettime()));
  if (res != 0) LOGV("preview DoPostProcess res = %d", res);
  *length = n;
  return preview.plane[0];
}

MInt32 CSorvid::EncodingJpeg2(MBITMAP* bitmap, char** bytes, int* length, bool withExif,
                              long quality) {
  MStream stream = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (!stream) return 2;
  if (!mhZEKO || !bitmap) {
    MStreamClose(stream);
    return 2;
  }
  MUInt32 colour = 0;
  for (const CodecColour& c : kCodecColours)
    if (c.colorID == bitmap->pixelFormat) colour = c.codec;
  if (!colour) {
    MStreamClose(stream);
    return 3;
  }
  MCodecEncodeParam record{stream, bitmap->width, bitmap->height, colour, {1000, 1000}};
  MCodecHandle* codec = nullptr;
  MUInt32 res = g_jniServices.codecEncodeCreate(mhZEKO, &record, 2, 0, &codec);
  if (res == 0) {
    const MInt32 q = static_cast<MInt32>(quality);
    res = g_jniServices.codecSetProp(codec, MCODEC_PROP_QUALITY, &q, 4);
    if (res == 0) res = g_jniServices.codecSetProp(codec, MCODEC_PROP_INPUT_COLOR, &colour, 4);
    if (res == 0) {
      const MUInt8* const planes[3] = {bitmap->plane[0], bitmap->plane[1], bitmap->plane[2]};
      const MInt32 pitches[3] = {bitmap->pitch[0], bitmap->pitch[1], bitmap->pitch[2]};
      MInt32 lines = bitmap->height;
      res = g_jniServices.codecEncodeScanlines(codec, planes, pitches, &lines);
    }
    // The encoder's last flush happens here: its failure is the encode's.
    MUInt32 destroyed = g_jniServices.codecDestroy(codec);
    if (res == 0) res = destroyed;
  }
  if (res == 0 && withExif) SetExifData(stream);
  if (res == 0) {
    MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
    const MUInt32 size = MStreamGetSize(stream);
    char* out = size ? static_cast<char*>(MMemAlloc(0, size)) : nullptr;
    if (!out) {
      res = 4;
    } else if (MStreamRead(stream, out, static_cast<MInt32>(size)) != static_cast<MInt32>(size)) {
      MMemFree(0, out);
      res = 1;
    } else {
      *bytes = out;
      *length = static_cast<int>(size);
    }
  }
  MStreamClose(stream);
  return static_cast<MInt32>(res);
}

MInt32 CSorvid::saveResultImage(const char* path) {
  // Frame 0's decode thread reads the reference bytes, and tells whether
  // the reference can be used at all.
  if (!joinDecodeThreads()) {
    LOGE("native_SaveResultImage: the decode threads could not be joined, nothing saved");
    return 1;
  }
  // The current result: the engine's image once a face is pasted; before
  // that the reference, as its file was read while the bytes are held (they
  // decoded whole), else encoded from its picture with the edited EXIF.
  // Nothing else is ever written: no file of a frame that did not decode,
  // no empty or partial file.
  char* bytes = nullptr;
  int length = 0;
  bool own = false;
  MBITMAP source{};
  if (getThumBeforeConfirm(&source) != 0) {
    if (!frameUsable(mReferenceIndex)) {
      LOGE("native_SaveResultImage: no result and no usable reference frame, nothing saved at %s", path);
      return 5;
    }
    if (mFirstJpeg) {
      bytes = reinterpret_cast<char*>(mFirstJpeg);
      length = mFirstJpegLen;
    } else {
      source = mBitmaps[mReferenceIndex];
    }
  }
  if (!bytes) {
    MUInt32 start = gettime();
    const MInt32 res = EncodingJpeg2(&source, &bytes, &length, true, kResultQuality);
    LOGV("native_SaveResultImage gpSorvid->EncodingJpeg cost time %d", elapsedMs(start, gettime()));
    if (res != 0) {
      LOGE("native_SaveResultImage: encoding failed res = %d, nothing saved at %s", res, path);
      return res;
    }
    own = true;
  }
  const MInt32 res = writeWholeFile(path, bytes, static_cast<size_t>(length), "native_SaveResultImage");
  if (own) MMemFree(0, bytes);
  return res;
}
