// The EXIF object's entries of the service table; SceneCaptureType is set
// through the EXIF-on-file object's setter on the MExif handle.
#include "exif/exif.h"
#include "imageio/mdutils_exif.h"
#include "jni/seams.h"

namespace {

MRESULT linkedSetTag(MExifHandle exif, MUInt32 tag, const void* data, MInt32 size) {
  return MRESULT(MdExifSetFieldData(exif, tag, data, size));
}

}  // namespace

void linkExifServices(JniServices& s) {
  s.exifCreate = MExif_Create;
  s.exifDestroy = MExif_Destroy;
  s.exifInitFromStream = MExif_InitFromStream;
  s.exifGetFieldData = MExif_GetFieldData;
  s.exifSetFieldData = MExif_SetFieldData;
  s.exifDeleteFieldData = MExif_DeleteFieldData;
  s.exifSetTag = linkedSetTag;
  s.exifLock = MExif_LockExifData;
  s.exifUnlock = MExif_UnLockExifData;
  s.exifAddToJpeg = MExif_AddExifToJpegFile;
}
