// Stand-in for MoveFileData of the JPEG insertion code (libexif_jpeg.cpp),
// which defines it with this signature and these results; this file goes
// when that one is built here. Moves count bytes from `from` to `to` (to
// beyond from) chunk by chunk, last chunk first, so the regions may overlap.
#include "exif/exif.h"

MInt32 MoveFileData(MStream s, MUInt32 from, MUInt32 count, MUInt32 to, MUInt8* buffer, MInt32 bufferSize) {
  if (count == 0) return ME_OK;
  if (!s || !buffer || bufferSize < 1) return ME_ERR_PARAM;
  for (MUInt32 rest = count; rest > 0;) {
    const MUInt32 k = rest < MUInt32(bufferSize) ? rest : MUInt32(bufferSize);
    rest -= k;
    if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, MInt32(from + rest)) != 0) return ME_ERR_SEEK;
    if (MStreamRead(s, buffer, MInt32(k)) != MInt32(k)) return ME_ERR_READ;
    if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, MInt32(to + rest)) != 0) return ME_ERR_SEEK;
    if (MStreamWrite(s, buffer, MInt32(k)) != MInt32(k)) return ME_ERR_WRITE;
  }
  return ME_OK;
}
