// CExifData: the reference frame's EXIF object, from the read of frame 0 to
// the controller's teardown, and its insertion, edited and with a thumbnail
// of the composed picture, into the encoded result stream.
#pragma once
#include "imageio/mdutils.h"
#include "jni/seams.h"

class CExifData {
 public:
  CExifData() = default;
  MRESULT init(ZEKO_HANDLE zeko);
  // The size of the picture the thumbnails are made of: no thumbnail is
  // made larger.
  void setPictureSize(MInt32 width, MInt32 height);
  // 0, 2 (no stream or no EXIF object) or the EXIF object's code.
  MRESULT GetExifData(MStream jpeg);
  // 0, 2, 4 or a code of the image library or the EXIF object; on failure
  // the EXIF object is gone and every later insertion gives 2. The new
  // thumbnail is the claimed size held to the usual 160 x 120 box and to the
  // picture; when it cannot be made, or the block with it does not fit, the
  // block is written without a thumbnail rather than not at all.
  MRESULT SetExifData(MStream encoded);
  // The size the next thumbnail is made at (0 x 0: none).
  void thumbnailSize(MInt32* width, MInt32* height) const;
  // 0, 1 (no stream), 4 or the save's code; on 0 the bytes are the caller's.
  MRESULT EncodingJpeg(unsigned char** bytes, unsigned long* length, MBITMAP* bitmap);
  void uninit();

  bool hasExif() const { return mExif != nullptr; }
  MInt32 thumbWidth() const { return mThumbWidth; }
  MInt32 thumbHeight() const { return mThumbHeight; }

 private:
  MRESULT makeThumbnail(MStream encoded, MInt32 width, MInt32 height);

  ZEKO_HANDLE mZeko = nullptr;
  MExifHandle mExif = nullptr;
  MUInt8* mExifBuf = nullptr;
  MInt32 mThumbWidth = 0;
  MInt32 mThumbHeight = 0;
  MInt32 mExifBufLen = 0;
  // Not in the record's list: the picture's size.
  MInt32 mPictureWidth = 0;
  MInt32 mPictureHeight = 0;
};
