// Image-file utilities: the bitmap record and its plane allocation, the
// library's result codes and their reduction to each call's allowed list,
// colour ids and their conversions, file-type detection and image
// information, and the zoom and fit size helpers.
#pragma once

#include "platform/platform.h"

// ---- Result codes -------------------------------------------------------

typedef MUInt32 ImgResultCode;
enum : MUInt32 {
  IMG_OK = 0,
  IMG_ERR_FAILED = 1,          // also a JPEG operation stopped by its progress callback
  IMG_ERR_INVALID_PARAM = 2,   // and the fallback of every allowed-code list
  IMG_ERR_UNSUPPORTED = 3,
  IMG_ERR_NO_MEMORY = 4,
  IMG_ERR_WRONG_STATE = 5,
  IMG_ERR_RESIZE = 0x1001,     // allowed for file resizing, never produced
  IMG_ERR_SAVE = 0x1004,       // allowed for saving, never produced
  IMG_ERR_STREAM_SEEK = 0x1005,
  IMG_ERR_STREAM_READ = 0x1006,   // or a malformed input stream (JPEG decoding)
  IMG_ERR_STREAM_WRITE = 0x1007,  // or an output file that cannot be opened
  IMG_ERR_FILE_OPEN = 0x1008,
  IMG_ERR_NO_COMPONENT = 0x80000,
  IMG_ERR_POOL_FULL = 0x80007,
  IMG_ERR_NOT_PRESENT = 0x80008,
};

// Allowed-code lists; the first entry is the fallback.
extern const MUInt32 g_dwFillColorReturn[3];
extern const MUInt32 g_dwSaveReturn[5];
extern const MUInt32 g_dwLoadReturn[6];
extern const MUInt32 g_dwFileResizeReturn[8];
extern const MUInt32 g_dwFileFrmtReturn[4];
extern const MUInt32 g_dwFileInfoReturn[5];
extern const MUInt32 g_dwResampleReturn[3];
extern const MUInt32 g_dwGetMaskBufReturn[2];

// 0 stays 0; a code among the first `count` entries stays; anything else
// (and every code when count is 0) becomes list[0]. A null list gives 2.
MUInt32 MdUtilConvertErrorCode(MUInt32 code, const MUInt32* list, MUInt32 count);
// The JPEG codec's OVXJPG_ERR codes as library codes; other values pass.
MUInt32 MdUtilsConvertResult(MUInt32 jpegCode, MUInt32 decoding);
MUInt32 MdUtilsDecodeConvertResult(MUInt32 jpegCode);
MUInt32 MdUtilsEncodeConvertResult(MUInt32 jpegCode);

// ---- Bitmap record ------------------------------------------------------

// Plane 0 is the only plane of RGB, palette, grey and packed YUV, else Y;
// plane 1 is always U and plane 2 always V (for semi-planar layouts both
// point into the one chroma plane, one byte apart).
struct __tag_MBITMAP {
  MUInt32 pixelFormat;  // NewColorID
  MInt32 width;
  MInt32 height;
  MInt32 pitch[3];
  MUInt8* plane[3];
};
typedef __tag_MBITMAP MBITMAP;

// The one interleaved chroma plane that a semi-planar pair of chroma
// pointers points into, in either order (U first: V = U + 1; V first: U =
// V + 1); null when planes 1 and 2 are planes of their own. Code that copies
// planes copies this one once, from its start, instead of plane 1 and 2.
inline MUInt8* MdSemiPlanarChroma(MUInt8* u, MUInt8* v) {
  if (!u || !v) return nullptr;
  if (v == u + 1) return u;
  if (u == v + 1) return v;
  return nullptr;
}

// Lays out every plane of the record's colour id in one zeroed block owned
// by plane[0]: 0, 3 (size not above 0 or colour id not handled), 4 (no
// memory, or a pitch or block above 2^31 - 1 bytes; the record is then left
// as it was). The record itself must be given.
MUInt32 MdBitmapAlloc(MBITMAP* bitmap);
// Frees plane[0] (C heap) and zeroes the record: 0, or 2 for null.
MUInt32 MdBitmapFree(MBITMAP* bitmap);
// Version mark of the image utilities: returns its argument.
MInt32 Label_mdutils_4_0_48_05122011(MInt32 value);

// ---- Colour ids ---------------------------------------------------------

struct MColorPair {
  MUInt32 oldId;
  MUInt32 newId;
  MUInt32 flag;  // 0: the old-to-new row; 1: a row for new-to-old only
};
constexpr int MD_COLOR_PAIR_COUNT = 57;
extern const MColorPair g_arrColorPair[MD_COLOR_PAIR_COUNT];

MUInt32 MdUtilsOldColorID2New(MUInt32 id);
MUInt32 MdUtilsNewColorID2Old(MUInt32 id);
// 0, or 3 (nothing written) for a colour id that is not handled. Every
// output may be null.
MUInt32 MdUtilsFormatColorIDEx(MUInt32 id, MUInt32* xSub, MUInt32* ySub, MUInt32* bits,
                               MUInt32* planes, MUInt32* chromaStep);
MUInt32 MdUtilsFormatColorID(MUInt32 id, MUInt32* xSub, MUInt32* ySub, MUInt32* bits,
                             MUInt32* planes);
// Describes an OldColorID and returns MdUtilsOldColorID2New(id).
MUInt32 MdUtilsFormatOldColorID(MUInt32 id, MUInt32* xSub, MUInt32* ySub, MUInt32* bits,
                                MUInt32* planes);
MUInt32 MdUtilsGetColorDepth(MUInt32 id);

// ---- File types and image information -----------------------------------

typedef MUInt32 ImgFileType;
enum : MUInt32 {
  IMG_FILE_UNKNOWN = 0,
  IMG_FILE_BMP = 1,
  IMG_FILE_JPEG = 2,
  IMG_FILE_GIF = 4,
  IMG_FILE_PNG = 8,
  IMG_FILE_WBMP = 32,
  IMG_FILE_SWF = 128,
  IMG_FILE_SVG = 256,
  IMG_FILE_TIFF = 1024,
  IMG_FILE_ICO = 2048,
  IMG_FILE_MBITMAP = 4096,
  IMG_FILE_BY_COMPONENT = 0xFFFFFFFF,
};

// Kinds reported for JPEG (and by the component query).
enum : MUInt32 {
  IMG_KIND_NONE = 0,
  IMG_KIND_OTHER = 1,
  IMG_KIND_GIF_SINGLE = 2,
  IMG_KIND_GIF_ANIMATED = 3,
  IMG_KIND_JPEG_BASELINE = 4,
  IMG_KIND_JPEG_PROGRESSIVE = 5,
};

MUInt32 MdUtilsGetFileType(const MChar* fileName);
// size receives width then height. Every output may be null; the stream's
// position is the same afterwards.
MUInt32 MdUtilsGetImgInfo(MStream stream, MUInt32* fileType, MUInt32* size, MUInt32* depth);
MUInt32 MdUtilsGetImgInfoEx(MStream stream, MUInt32* fileType, MUInt32* size, MUInt32* kind,
                            MUInt32* depth);
// The same, but size, kind and depth describe the EXIF thumbnail of a JPEG.
MUInt32 MdUtilsGetThumbImgInfoEx(MStream stream, MUInt32* fileType, MUInt32* size, MUInt32* kind,
                                 MUInt32* depth);

// Word readers of the header parsers.
// Little-endian 16-bit from the stream: 1, or 0 on a short read.
MInt32 sGifGetWord(MStream stream, MUInt16* value);
// Big-endian 16-bit from the stream: the value, or 0x1006 on a short read.
// One function with the EXIF layer's reader of the same name and contract,
// which defines it.
MInt32 ReadWord(MStream stream);
// The little-endian 16-bit value at p.
MUInt16 GetWord(const MUInt8* p);
// WBMP multi-byte integer: at most three bytes of seven bits, most
// significant first, kept in 16 bits; what a short read leaves is returned.
MUInt16 _GetDimension(MStream stream);
// 4 or 2 bytes as stored (BMP fields are little-endian): 1, or 0 on a short read.
MInt32 _ReadDWordFromBmpStream(MStream stream, MUInt32* value);
MInt32 _ReadWordFromBmpStream(MStream stream, MUInt16* value);

// ---- Zoom and fit sizes -------------------------------------------------

// Each side times zoom, rounded, at least 1; returns the new height.
MInt32 MdUtilsCalcZoomSize(MUInt32* width, MUInt32* height, double zoom);
// Each coordinate times zoom, rounded; returns the new bottom.
MInt32 MdUtilsCalcZoomRegion(__tag_rect* rect, double zoom);
// Fit the size inside the box / so that it covers the box, keeping the
// aspect ratio; an image never grows to meet a box that holds it already.
void MdUtilsCalcFitinSize(MInt32 boxWidth, MInt32 boxHeight, MUInt32* width, MUInt32* height,
                          double* ratio);
void MdUtilsCalcFitoutSize(MInt32 boxWidth, MInt32 boxHeight, MUInt32* width, MUInt32* height,
                           double* ratio);
void _CalcFitImageSize(MInt32 boxWidth, MInt32 boxHeight, MUInt32* width, MUInt32* height,
                       double* ratio, MInt32 mode);

// ---- Virtual memory manager ---------------------------------------------

// Blocks under a memory budget; unlocked ones are swapped to files in a
// storage directory when a lock needs room. Each manager names its files
// with its own random prefix, creates them exclusively (mode 0600, links
// never followed) and opens or deletes only files it created itself.
struct VMM;
struct VMMBlock;
// Called as notify(0, bytes still to free, user) when swapping cannot free
// enough; a non-zero result is returned to the caller, 0 asks for one retry.
typedef MUInt32 (*VMMNotifyProc)(MUInt32 code, MUInt32 bytes, void* user);

MUInt32 VMM_Create(MMemContext context, VMM** out);
MUInt32 VMM_Destroy(VMM* vmm);
MUInt32 VMM_SetStoragePath(VMM* vmm, const MChar* path);
MUInt32 VMM_SetStorageSpace(VMM* vmm, MUInt32 bytes);
MUInt32 VMM_IsSetStorageSpace(VMM* vmm);
MUInt32 VMM_SetMaxMem(VMM* vmm, MUInt32 bytes);
MUInt32 VMM_SetNotify(VMM* vmm, VMMNotifyProc notify, void* user);
MUInt32 VMM_Alloc(VMM* vmm, MUInt32 size, MUInt32 priority, VMMBlock** out);
MUInt32 VMM_Free(VMM* vmm, VMMBlock* block);
MUInt32 VMM_Lock(VMM* vmm, VMMBlock* block, void** memory);
// As VMM_Lock, but a swapped-out content is not read back (the caller
// overwrites the block), and its file copy is dropped as stale.
MUInt32 VMM_Lock2(VMM* vmm, VMMBlock* block, void** memory);
MUInt32 VMM_Unlock(VMM* vmm, VMMBlock* block, MUInt32 modified);
MUInt32 VMM_SetPriority(VMM* vmm, VMMBlock* block, MUInt32 priority);
// {maximum memory, storage space, bytes in memory, bytes on disk, bytes of
// locked blocks in memory}.
MUInt32 VMM_GetInfo(VMM* vmm, MUInt32 info[5]);
MUInt32 VMM_ReadWriteReset(VMM* vmm);
MUInt32 VMM_ReadWriteGetBytes(VMM* vmm, MUInt32* read, MUInt32* written);
MUInt32 VMM_ReadWriteGetTotalBytes(VMM* vmm, MUInt32* read, MUInt32* written);
// The name of the block's swap file (null without a storage path).
const MChar* VMM_BlockFileName(const VMMBlock* block);
