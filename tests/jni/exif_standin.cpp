// The tests' stand-in for the EXIF-on-file setter, which is not linked yet:
// SceneCaptureType is set on the same tag model through the EXIF object.
#include "exif/exif.h"
#include "jni/seams.h"

MRESULT standInSetTag(MExifHandle exif, MUInt32 tag, const void* data, MInt32 size) {
  return MExif_SetFieldData(exif, tag, data, size);
}
