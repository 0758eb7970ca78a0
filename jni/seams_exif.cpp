// The EXIF object's entries of the service table. The EXIF-on-file object's
// setter, which would set SceneCaptureType, is not linked yet: its entry
// answers 3 (unsupported), so an insertion stops on that step.
#include "exif/exif.h"
#include "jni/seams.h"

namespace {

MRESULT pendingSetTag(MExifHandle, MUInt32, const void*, MInt32) { return 3; }

}  // namespace

void linkExifServices(JniServices& s) {
  s.exifCreate = MExif_Create;
  s.exifDestroy = MExif_Destroy;
  s.exifInitFromStream = MExif_InitFromStream;
  s.exifGetFieldData = MExif_GetFieldData;
  s.exifSetFieldData = MExif_SetFieldData;
  s.exifDeleteFieldData = MExif_DeleteFieldData;
  s.exifSetTag = pendingSetTag;
  s.exifLock = MExif_LockExifData;
  s.exifUnlock = MExif_UnLockExifData;
  s.exifAddToJpeg = MExif_AddExifToJpegFile;
}
