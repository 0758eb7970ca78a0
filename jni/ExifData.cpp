// EXIF of the result: the seven exposure tags are removed, SceneCaptureType
// becomes 2, and a thumbnail is made from the encoded result (decoded at the
// thumbnail size, encoded at quality 75). The size the reference's header
// claims is held to the usual box: a claim of thousands of pixels took
// seconds to decode into and made a block too large to insert.
#include "jni/ExifData.h"

#include "jni/utils.h"

namespace {

constexpr MUInt32 kThumbSizeTag = 0xFFFF00F3;
constexpr MUInt32 kThumbDataTag = 0xFFFF00F4;
constexpr MUInt32 kRemovedTags[] = {33434, 34855, 37377, 37378, 37379, 37380, 37385};
constexpr MUInt32 kSceneCaptureType = 41990;
constexpr MInt32 kThumbBoxWidth = 160;
constexpr MInt32 kThumbBoxHeight = 120;

// (w, h) scaled to fit a box, its shape kept (rounded, at least 1), when it
// is larger than the box on either side.
void fitIn(MInt32 boxW, MInt32 boxH, MInt32* w, MInt32* h) {
  if (boxW <= 0 || boxH <= 0 || (*w <= boxW && *h <= boxH)) return;
  const MInt64 W = *w, H = *h;
  if (W * boxH >= H * boxW) {
    *w = boxW;
    *h = static_cast<MInt32>((H * boxW + W / 2) / W);
  } else {
    *h = boxH;
    *w = static_cast<MInt32>((W * boxH + H / 2) / H);
  }
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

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

void CExifData::setPictureSize(MInt32 width, MInt32 height) {
  mPictureWidth = width;
  mPictureHeight = height;
}

void CExifData::thumbnailSize(MInt32* width, MInt32* height) const {
  *width = *height = 0;
  if (mThumbWidth <= 0 || mThumbHeight <= 0) return;
  MInt32 w = mThumbWidth, h = mThumbHeight;
  fitIn(kThumbBoxWidth, kThumbBoxHeight, &w, &h);
  fitIn(mPictureWidth, mPictureHeight, &w, &h);
  *width = w;
  *height = h;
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

// A new thumbnail of the encoded result, handed to the EXIF object; 0 or the
// failing step's code.
MRESULT CExifData::makeThumbnail(MStream encoded, MInt32 width, MInt32 height) {
  MBITMAP* bitmap = static_cast<MBITMAP*>(MMemAlloc(0, sizeof(MBITMAP)));
  if (!bitmap) return 4;
  MMemSet(bitmap, 0, sizeof(MBITMAP));
  bitmap->pixelFormat = 0x50000811;
  bitmap->width = width;
  bitmap->height = height;
  unsigned char* thumb = nullptr;
  unsigned long thumbLength = 0;
  MRESULT res = static_cast<MRESULT>(MdBitmapAlloc(bitmap));
  if (res == 0) {
    MStreamSeek(encoded, MSTREAM_SEEK_BEGIN, 0);
    res = static_cast<MRESULT>(g_jniServices.bitmapLoad(mZeko, encoded, 2, bitmap));
  }
  if (res == 0) res = EncodingJpeg(&thumb, &thumbLength, bitmap);
  if (res == 0)
    res = g_jniServices.exifSetFieldData(mExif, kThumbDataTag, thumb, static_cast<MInt32>(thumbLength));
  if (thumb) MMemFree(0, thumb);
  MdBitmapFree(bitmap);
  MMemFree(0, bitmap);
  return res;
}

MRESULT CExifData::SetExifData(MStream encoded) {
  MRESULT res = encoded ? 0 : 2;
  if (res == 0 && !mExif) res = 2;
  MInt32 tw = 0, th = 0;
  thumbnailSize(&tw, &th);
  // Without a thumbnail of its own the block carries none: the reference's
  // would show another picture.
  bool withThumb = false;
  if (res == 0 && tw > 0) {
    const MRESULT made = makeThumbnail(encoded, tw, th);
    withThumb = made == 0;
    if (!withThumb) {
      LOGV("SetExifData: no %d x %d thumbnail (res = %d), the block goes without", tw, th, made);
      g_jniServices.exifSetFieldData(mExif, kThumbDataTag, nullptr, 0);
    }
  }
  for (MUInt32 tag : kRemovedTags) {
    if (res != 0) break;
    res = g_jniServices.exifDeleteFieldData(mExif, tag);
  }
  if (res == 0) {
    const MUInt16 portrait = 2;
    res = g_jniServices.exifSetTag(mExif, kSceneCaptureType, &portrait, 2);
  }
  // A block that does not fit with its thumbnail (an APP1 segment holds
  // 64 KB) goes without it, keeping the tags.
  for (int round = 0; res == 0 && round < 2; ++round) {
    if (mExifBuf) g_jniServices.exifUnlock(mExif);
    mExifBuf = nullptr;
    mExifBufLen = 0;
    res = g_jniServices.exifLock(mExif, &mExifBuf, &mExifBufLen);
    if (res != 0) {
      mExifBuf = nullptr;
      mExifBufLen = 0;
    }
    if (res == 0) res = g_jniServices.exifAddToJpeg(encoded, mExifBuf, mExifBufLen);
    if (res == 0 || !withThumb) break;
    LOGV("SetExifData: the block with its thumbnail does not fit (res = %d), it goes without", res);
    withThumb = false;
    res = g_jniServices.exifSetFieldData(mExif, kThumbDataTag, nullptr, 0);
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
