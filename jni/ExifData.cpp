// EXIF of the result: the seven exposure tags are removed, SceneCaptureType
// becomes 2, and a thumbnail of the thumbnail size is made from the encoded
// result (decoded at that size, encoded at quality 75).
#include "jni/ExifData.h"

#include "jni/utils.h"

namespace {

constexpr MUInt32 kThumbSizeTag = 0xFFFF00F3;
constexpr MUInt32 kThumbDataTag = 0xFFFF00F4;
constexpr MUInt32 kRemovedTags[] = {33434, 34855, 37377, 37378, 37379, 37380, 37385};
constexpr MUInt32 kSceneCaptureType = 41990;

}  // namespace

MRESULT CExifData::init(ZEKO_HANDLE zeko) {
  if (zeko) mZeko = zeko;
  MExifHandle made = nullptr;
  MRESULT res = g_jniServices.exifCreate(0, &made);
  if (res != 0) {
    if (made) g_jniServices.exifDestroy(made);
    mExif = nullptr;
    return res;
  }
  mExif = made;
  return 0;
}

MRESULT CExifData::GetExifData(MStream jpeg) {
  if (!jpeg || !mExif) return 2;
  mThumbWidth = mThumbHeight = 0;
  if (MRESULT r = g_jniServices.exifInitFromStream(mExif, jpeg)) return r;
  MInt32 size = 0;
  if (MRESULT r = g_jniServices.exifGetFieldData(mExif, kThumbSizeTag, nullptr, &size)) return r;
  MInt32 pair[2] = {0, 0};
  if (size != static_cast<MInt32>(sizeof pair)) return 2;
  if (MRESULT r = g_jniServices.exifGetFieldData(mExif, kThumbSizeTag, pair, &size)) return r;
  mThumbWidth = pair[0];
  mThumbHeight = pair[1];
  return 0;
}

MRESULT CExifData::EncodingJpeg(unsigned char** bytes, unsigned long* length, MBITMAP* bitmap) {
  if (!bytes || !length || !bitmap) return 2;
  MStream stream = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (!stream) return 1;
  const MUInt32 own = bitmap->pixelFormat;
  if (own == 0x70000002) bitmap->pixelFormat = 0x70001002;
  MUInt32 res = g_jniServices.bitmapSaveEx(mZeko, stream, 2, bitmap, 75, bitmap->pixelFormat);
  bitmap->pixelFormat = own;
  if (res == 0) {
    MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
    MUInt32 size = MStreamGetSize(stream);
    unsigned char* out = size ? static_cast<unsigned char*>(MMemAlloc(0, size)) : nullptr;
    if (!out) {
      res = 4;
    } else if (MStreamRead(stream, out, static_cast<MInt32>(size)) != static_cast<MInt32>(size)) {
      MMemFree(0, out);
      res = 1;
    } else {
      *bytes = out;
      *length = size;
    }
  }
  MStreamClose(stream);
  return static_cast<MRESULT>(res);
}

MRESULT CExifData::SetExifData(MStream encoded) {
  MRESULT res = encoded ? 0 : 2;
  if (res == 0 && !mExif) res = 2;
  MBITMAP* bitmap = nullptr;
  unsigned char* thumb = nullptr;
  unsigned long thumbLength = 0;
  if (res == 0 && mThumbWidth > 0 && mThumbHeight > 0) {
    bitmap = static_cast<MBITMAP*>(MMemAlloc(0, sizeof(MBITMAP)));
    if (!bitmap) res = 4;
    if (res == 0) {
      MMemSet(bitmap, 0, sizeof(MBITMAP));
      bitmap->pixelFormat = 0x50000811;
      bitmap->width = mThumbWidth;
      bitmap->height = mThumbHeight;
      res = static_cast<MRESULT>(MdBitmapAlloc(bitmap));
    }
    if (res == 0) {
      MStreamSeek(encoded, MSTREAM_SEEK_BEGIN, 0);
      res = static_cast<MRESULT>(g_jniServices.bitmapLoad(mZeko, encoded, 2, bitmap));
    }
    if (res == 0) res = EncodingJpeg(&thumb, &thumbLength, bitmap);
    if (res == 0)
      res = g_jniServices.exifSetFieldData(mExif, kThumbDataTag, thumb,
                                           static_cast<MInt32>(thumbLength));
  }
  for (MUInt32 tag : kRemovedTags) {
    if (res != 0) break;
    res = g_jniServices.exifDeleteFieldData(mExif, tag);
  }
  if (res == 0) {
    const MUInt16 portrait = 2;
    res = g_jniServices.exifSetTag(mExif, kSceneCaptureType, &portrait, 2);
  }
  if (res == 0) {
    if (mExifBuf) g_jniServices.exifUnlock(mExif);
    mExifBuf = nullptr;
    mExifBufLen = 0;
    res = g_jniServices.exifLock(mExif, &mExifBuf, &mExifBufLen);
  }
  if (res == 0) res = g_jniServices.exifAddToJpeg(encoded, mExifBuf, mExifBufLen);

  if (thumb) MMemFree(0, thumb);
  if (bitmap) {
    MdBitmapFree(bitmap);
    MMemFree(0, bitmap);
  }
  if (res != 0 && mExif) {
    g_jniServices.exifUnlock(mExif);
    g_jniServices.exifDestroy(mExif);
    mExif = nullptr;
    mExifBuf = nullptr;
    mExifBufLen = 0;
  }
  return res;
}

void CExifData::uninit() {
  if (!mExif) return;
  g_jniServices.exifUnlock(mExif);
  g_jniServices.exifDestroy(mExif);
  mExif = nullptr;
  mExifBuf = nullptr;
  mExifBufLen = 0;
}
