// Image information that may need a decoder component: the header parser's
// answer completed by the image count of a GIF and, for streams the parser
// cannot measure, by a registered decoder; the five-field information record
// and the transparency query over them.
#pragma once

#include "imageio/codecfactory.h"

enum : MUInt32 {
  MCODEC_PROP_GIF_FRAME_COUNT = 0x1306,
  IMG_FILE_INFO_GIF_OFFSET_TRANSPARENT = 24,  // transparent flag in the 32-byte frame record
};

struct MdImgFileInfo {
  MUInt32 fileType;
  MUInt32 kind;
  MInt32 width;
  MInt32 height;
  MUInt32 bitsPerPixel;
};

// size receives width then height; any output may be null. The stream's
// position is restored on every return but a null stream's (2).
MUInt32 MImgGetFileInfo(ZEKO_HANDLE zeko, MStream stream, MUInt32* fileType, MUInt32* size,
                        MUInt32* kind, MUInt32* depth);
MUInt32 MImgGetFileInfoWithFileName(ZEKO_HANDLE zeko, MStream stream, const MChar* fileName,
                                    MUInt32* fileType, MUInt32* size, MUInt32* kind,
                                    MUInt32* depth);
MUInt32 MdUtilsImgGetFileInfo(ZEKO_HANDLE zeko, MStream stream, MUInt32* fileType, MInt32* size,
                              MUInt32* kind, MUInt32* bitsPerPixel);
// Reduced with g_dwFileInfoReturn.
MUInt32 MdGetImgFileInfo(ZEKO_HANDLE zeko, MStream stream, MdImgFileInfo* info);
// Not reduced: 2 for a null argument, a decoder's code, else 0 with 1 or 0.
MUInt32 MdUtilsImgIsTransparent(ZEKO_HANDLE zeko, MStream stream, MUInt32* transparent);

// Writes bottom-up rows, each padded to 4 bytes, as a BMP file: 16 bits as
// RGB565 bit fields, 8 bits with a grey colour table, 1 bit with a black and
// white table. 1 only when the file was opened and every write and the close
// succeeded; 0 otherwise, also for null arguments, a width or height above
// 2^31 - 1 or a file above 2^32 - 1 bytes (then nothing is created).
MUInt32 MdUtilsSaveAsBmp(const MChar* fileName, const MUInt8* pixels, MUInt32 width,
                         MUInt32 height, MUInt32 bitsPerPixel);
