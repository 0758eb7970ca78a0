// Codec framework: the memory-manager record, the component object with its
// seven-slot table and its create protocol, the lookup by class and subtype,
// the codec handle in front of a component (properties, scanlines, zoom
// decoding), the JPEG components' creators, the per-thread post-processor
// handle pool, and bitmap load and save over a codec handle.
#pragma once

#include "imageio/mdutils.h"
#include "postprocess/postprocess.h"

// ---- Memory-manager record ----------------------------------------------

struct MMgr {
  MMemContext context;  // 0: the C heap
  void* iramMgr;        // internal-RAM manager: nothing stores one
};

MUInt32 MMgrInit(MMemContext context, MMgr** out);
MUInt32 MMgrUninit(MMgr* mgr);
// Null for a null record, a size of 0 or one negative as int32, or no room.
void* MMgrAlloc(MMgr* mgr, MUInt32 size);
void* MMgrAllocFast(MMgr* mgr, MInt32 size);
void MMgrFree(MMgr* mgr, void* block);
MUInt32 MMgrGetMemContext(MMgr* mgr, MMemContext* out);
MUInt32 MMgrSetIramMgr(MMgr* mgr);
MUInt32 MMgrGetIramMgr(MMgr* mgr, void** out);

// ---- Component object ---------------------------------------------------

enum : MUInt32 {
  MCODEC_CLASS_DECODER = 0x1000000,
  MCODEC_CLASS_ENCODER = 0x2000000,
  MCODEC_CLASS_MASK = 0xFF000000,
  MCODEC_SUBTYPE_MASK = 0xFFFF,
  MCODEC_SUBTYPE_ANY = 0xFFFF,
};

// Subtypes a component registers with (ZekoComponentClass).
enum : MUInt32 {
  MCODEC_SUB_NONE = 0,
  MCODEC_SUB_BMP = 1,
  MCODEC_SUB_JPEG = 2,
  MCODEC_SUB_GIF = 3,
  MCODEC_SUB_PNG = 4,
  MCODEC_SUB_WBMP = 5,
  MCODEC_SUB_TIFF = 6,
  MCODEC_SUB_SWF = 7,
  MCODEC_SUB_SVG = 8,
  MCODEC_SUB_ICO = 9,
  MCODEC_SUB_MBITMAP = 10,
};

// The components of the system (all of priority 3).
enum : MUInt32 {
  MCODEC_ID_JPEG_DECODER = 0x81001202,
  MCODEC_ID_JPEG_ENCODER = 0x81002202,
  MCODEC_ID_GIF_DECODER = 0x81001003,
  MCODEC_ID_MBITMAP_DECODER = 0x81001008,
  MCODEC_PRIORITY = 3,
};

// Encoder create record: the components read the first four words only.
struct MCodecEncodeParam {
  MStream stream;
  MInt32 width;
  MInt32 height;
  MUInt32 colour;  // OldColorID of the rows the caller will hand in
  MInt32 reserved[2];
};

typedef MUInt32 (*MCodecInitProc)(void* self, void* arg);  // MStream, or MCodecEncodeParam*
typedef MUInt32 (*MCodecDestroyProc)(void* self);
typedef MUInt32 (*MCodecGetTypeIDProc)(void* self, MUInt32* id);
typedef MUInt32 (*MCodecGetVersionInfoProc)(void* self, MInt32* major, MInt32* minor,
                                            MInt32* build, MChar* text, MInt32 size);
typedef MUInt32 (*MCodecGetPropProc)(void* self, MUInt32 id, void* buffer, MInt32 size);
typedef MUInt32 (*MCodecSetPropProc)(void* self, MUInt32 id, const void* data, MInt32 size);
typedef MUInt32 (*MCodecDecScanlinesProc)(void* self, MUInt8* planes[3], MInt32 pitches[3],
                                          MInt32* firstRow, MInt32* lines);
typedef MUInt32 (*MCodecEncScanlinesProc)(void* self, const MUInt8* const planes[3],
                                          const MInt32 pitches[3], MInt32* lines);

// The seven operation slots, in this order.
struct MCodecComponentTable {
  MCodecInitProc s_Init;
  MCodecDestroyProc s_Destroy;
  MCodecGetTypeIDProc s_GetTypeID;
  MCodecGetVersionInfoProc s_GetVersionInfo;
  MCodecGetPropProc s_GetProp;
  MCodecSetPropProc s_SetProp;
  union {
    MCodecDecScanlinesProc s_DecScanlines;
    MCodecEncScanlinesProc s_EncScanlines;
  };
};

// The head of every component object. The object is one block: its own
// state follows the head, and the operation table lies inside it (at its
// end), pointed to by word 0.
struct MCodecComponent {
  MCodecComponentTable* table;  // word 0
  MMgr* mgr;                    // word 1: the object's memory manager
  ZEKO_HANDLE zeko;             // word 2: the manager it was created with
};

// The create protocol, written once for every component: 2 for a null
// manager or output (or a layout whose table does not fit the object); the
// object of `objectSize` bytes comes zeroed from the calling thread's memory
// context (global data ZEKO_GD_MEMCONTEXT; absent: the C heap), gets its
// manager, its MMgr over the same context (marked for internal RAM when
// ZEKO_GD_INTERNAL_RAM is non-zero) and the table at `tableOffset`; 4 for no
// memory; 0 with the object in *out.
MUInt32 MCodecComponentCreate(ZEKO_HANDLE zeko, MUInt32 objectSize, MUInt32 tableOffset,
                              const MCodecComponentTable* slots, MCodecComponent** out);
// Frees the object's MMgr and the object into the context it came from; 2 on
// null. A component's s_Destroy releases its own resources first.
MUInt32 MCodecComponentDestroy(void* self);
// s_GetVersionInfo of every component: 2, 0, 2 and "2.0.2.01252007".
MUInt32 MCodecComponentVersionInfo(void* self, MInt32* major, MInt32* minor, MInt32* build,
                                   MChar* text, MInt32 size);

// ---- Lookup -------------------------------------------------------------

MUInt32 GetCodecSubType(MUInt32 fileType);
// Candidate ids of the class (query & 0xFF000000) and subtype (query &
// 0xFFFF, or components of subtype 0xFFFF) into ids, best first, at most
// `room`: 0, 2 for a null manager, 0x80000 when none is registered.
MUInt32 MdUtilsFindCodecComponents(ZEKO_HANDLE zeko, MUInt32 query, MUInt32* ids, MInt32 room);
// In-place quicksort by ascending priority; records of equal priority keep
// their places.
void DoQuickSort(ZEKO_COMPONENT_INFO* records, MInt32 first, MInt32 last);

// ---- Codec handles ------------------------------------------------------

// Property ids the framework handles or relies on (MCodecPropID).
enum : MUInt32 {
  MCODEC_PROP_INTERFACE = 1,
  MCODEC_PROP_SIZE = 2,
  MCODEC_PROP_COLOR = 3,
  MCODEC_PROP_TRANSPARENT = 4,
  MCODEC_PROP_YUV_VARIANT = 5,
  MCODEC_PROP_BACKGROUND = 6,
  MCODEC_PROP_PALETTE_COUNT = 0x1000,
  MCODEC_PROP_PALETTE = 0x1001,
  MCODEC_PROP_PROGRESS = 0x1002,
  MCODEC_PROP_BITS = 0x1005,
  MCODEC_PROP_SOURCE_REGION = 0x1006,
  MCODEC_PROP_OUTPUT_SIZE = 0x1007,
  MCODEC_PROP_NATIVE_COLOR = 0x1008,
  MCODEC_PROP_ZOOM_REGION = 0x100A,
  MCODEC_PROP_RESIZE_MODE = 0x100B,
  MCODEC_PROP_BMP_OPTION = 0x1203,
  MCODEC_PROP_GIF_SCREEN = 0x1302,
  MCODEC_PROP_GIF_FRAME = 0x1305,
  MCODEC_PROP_PNG_PASSES = 0x1401,
  MCODEC_PROP_PNG_TRANSPARENCY = 0x1402,
  MCODEC_PROP_BLOCK_SIZES = 0x1504,
  MCODEC_PROP_BLOCK_PITCHES = 0x1505,
  MCODEC_PROP_U_ADJUST = 0x1509,
  MCODEC_PROP_V_ADJUST = 0x1510,
  MCODEC_PROP_DITHER565 = 0x1511,
  MCODEC_PROP_ICON_MASK = 0x1602,
  MCODEC_PROP_INDEX = 0x1604,
  MCODEC_PROP_INDEX_SIZE = 0x1605,
  MCODEC_PROP_ALPHA = 0x1803,
  MCODEC_PROP_INPUT_COLOR = 0x2002,
  MCODEC_PROP_QUALITY = 0x2101,
  MCODEC_PROP_BMP_ENC_OPTION = 0x2203,
  MCODEC_PROP_MCU_SIZE = 0xFF01,
};

// The handle in front of one decoder or encoder component. `mcc` is the
// colour-convert context (MCC_HANDLE) of the plain decode path, made when the
// caller asks a decoder for a colour its component cannot deliver.
struct MCodecHandle {
  ZEKO_HANDLE zeko;
  MCodecComponent* component;
  MUInt32 componentId;
  MUInt32 isDecoder;
  MUInt32 requestedColor;  // OldColorID
  MUInt32 nativeColor;     // OldColorID (or a NewColorID of a rare JPEG sampling)
  MUInt32 convertOptions[11];
  void* mcc;
  MMgr* memMgr;
  MUInt8* linePlanes[3];
  MInt32 linePitches[3];
  MUInt8* maskPlanes[3];
  MInt32 maskPitches[3];
  MInt32 lineBufferSize;
  MInt32 nativePlaneCount, requestedPlaneCount;
  MInt32 imageWidth, imageHeight;
  MInt32 workWidth, workHeight;
  MUInt32 blockInterface;
  MUInt32* globalPalette;
  MUInt32* framePalette;
  MUInt32 transparentIndex;
  MUInt32 frameTransparentIndex, frameTransparency;
  MUInt32 alphaValue, alphaSet;
  MUInt32 paletteApplied;
  MUInt32 passCounter, multiPass;
  MUInt32 lineBufferReady;
  MUInt32 pngTransparency;
  MUInt32 dstColorId;  // NewColorID, with its descriptor
  MUInt32 dstHSub, dstVSub, dstBitsPerPixel, dstPlaneCount;
  MUInt32 srcColorId;
  MUInt32 srcHSub, srcVSub, srcBitsPerPixel, srcPlaneCount;
  __tag_rect outRegion, lastRegion, sourceRegion, componentRegion;
  MInt32 decodeScale;
  MInt32 outHeight, outWidth;
  MInt32 zoomImageHeight, zoomImageWidth;
  MUInt32 zoomMode;
  MUInt32 resizeMode;
  MUInt32 yuvVariant, yuvVariantSet;
  MUInt32 carryValid;
  __tag_rect carryRegion;
  MUInt32 carryColor;
  MInt32 carryWidth, carryHeight;
  MInt32 carryPitches[3];
  MUInt8* carryPlanes[3];
  MUInt32 fileType;
  MUInt32 transparencySupported;
  MInt32* uAdjustTable;
  MInt32* vAdjustTable;
  MUInt32 ditherRgb565;
};

MUInt32 MCodec_DecodeCreate(ZEKO_HANDLE zeko, MStream stream, MUInt32 componentId,
                            MCodecHandle** out);
MUInt32 MCodec_CreateDecoderEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType,
                               MUInt32 extraValue, const MUInt32* excludeIds, MInt32 excludeCount,
                               MCodecHandle** out);
MUInt32 MCodec_CreateDecoderExWithFileName(ZEKO_HANDLE zeko, MStream stream, const MChar* fileName,
                                           MUInt32 fileType, MUInt32 extraValue,
                                           const MUInt32* excludeIds, MInt32 excludeCount,
                                           MCodecHandle** out);
MUInt32 MCodec_EncodeCreate(ZEKO_HANDLE zeko, MCodecEncodeParam* record, MUInt32 fileType,
                            MUInt32 componentId, MCodecHandle** out);
MUInt32 MCodec_SetProp(MCodecHandle* handle, MUInt32 id, const void* data, MInt32 size);
MUInt32 MCodec_GetProp(MCodecHandle* handle, MUInt32 id, void* buffer, MInt32 size);
MUInt32 MCodec_DecodeScanlines(MCodecHandle* handle, MUInt8* planes[3], MInt32 pitches[3],
                               MInt32* firstRow, MInt32* lines);
MUInt32 MCodec_EncodeScanlines(MCodecHandle* handle, const MUInt8* const planes[3],
                               const MInt32 pitches[3], MInt32* lines);
MUInt32 MCodec_EncodeData(MCodecHandle* handle, const MUInt8* data, MInt32 pitch);
// Ends the handle and its component; the component's destroy result (an
// encoder's failed last flush) is passed on. 2 for null.
MUInt32 MCodec_Destroy(MCodecHandle* handle);

MUInt32 MOld_SetProp(MCodecHandle* handle, MUInt32 id, const void* data, MInt32 size);
MUInt32 MOld_GetProp(MCodecHandle* handle, MUInt32 id, void* buffer, MInt32 size);
MUInt32 MOld_Destroy(MCodecHandle* handle);
MUInt32 MOld_DecodeScanlines(MCodecHandle* handle, MUInt8* planes[3], MInt32 pitches[3],
                             MInt32* firstRow, MInt32* lines);
MUInt32 MOld_EncodeScanlines(MCodecHandle* handle, const MUInt8* const planes[3],
                             const MInt32 pitches[3], MInt32* lines);

// Lays out the handle's line buffer for `rows` rows in the component's
// colour (a level-4 component's block sizes and pitches instead): 0, 2 (an
// empty layout), 4 (no memory), or the component's error.
MUInt32 InitMemory(MCodecHandle* handle, MInt32 rows);

// Chroma adjustment by luma on the plain decode path.
MBool bNeedAdjust(const MCodecHandle* handle);
MUInt32 s_YUVAdjustWithTable(MUInt8* planes[3], const MInt32 pitches[3], MInt32 width, MInt32 rows,
                             MUInt32 colorId, const MInt32* uTable, const MInt32* vTable,
                             MInt32 hSub, MInt32 vSub);

// ---- Zoom decoding ------------------------------------------------------

// The decoder's power-of-two scale (0..3) for drawing a source of
// srcWidth x srcHeight at dstWidth x dstHeight, and the decoded size.
void GetDecodeScaleSize(MInt32 imageWidth, MInt32 imageHeight, MInt32 srcWidth, MInt32 srcHeight,
                        MInt32 dstWidth, MInt32 dstHeight, MInt32 size[2], MInt32* scale);
// Mode 8 (automatic) becomes 2 (bilinear) when the decoded image is small
// against the output, else 1; other modes stay. 2 for a null mode.
MUInt32 s_SetReizeAlgorithm(MUInt32 srcColorId, MInt32 decodedWidth, MInt32 decodedHeight,
                            MUInt32 dstColorId, MInt32 outWidth, MInt32 outHeight, MUInt32* mode);
// Output rows per strip of the zoom path, so that a strip's block of decoded
// rows (ry: decoded rows per output row, 16.16) stays near 128 KiB.
MInt32 s_ZoomStripHeight(MUInt32 srcBitsPerPixel, MUInt32 srcPlaneCount, MUInt32 srcHSub,
                         MUInt32 srcVSub, MInt32 decodedWidth, MUInt32 ry, MInt32 regionHeight);
// One call: the rectangle of the image (null: all of it) scaled by zoom (at
// most 1.0) in the handle's requested colour into `buffer`, `pitch` bytes a
// row, the zoomed rectangle's top-left at its start. 5 for a zoom above 1.0
// or a handle that does not decode, 2 for a rectangle outside the image.
MUInt32 MCodec_DecodeData(MCodecHandle* handle, double zoom, MUInt8* buffer, MInt32 pitch,
                          const __tag_rect* rect);
// Gives the component the 16 x 16 region and output size it rests at.
MUInt32 s_ResetZoomScale(MCodecHandle* handle);

// Block buffer of the strip path: `rows` rows of `width` samples in a colour
// with a block layout (OldColorID 1, 2, 15, 19, 20, 21, 29, 42, 43 or NewColorID
// 0x50000813, 0x50000820, 0x50000803), one C-heap block filled with 0xFF,
// sized in 64 bits: 0, 2, 3 (no block layout) or 4 (no memory, or above
// 2^31 - 1 bytes; nothing allocated).
MUInt32 AllocBlockBuffer(MInt32 width, MInt32 rows, MUInt32 colour, MUInt8* planes[3],
                         MInt32 pitches[3]);
void FreeBlockBuffer(MUInt8* planes[3]);
// Horizontal and vertical chroma divisors and bytes per luma sample of a
// block-layout colour: 0, or 3.
MUInt32 BlockBufferGeometry(MUInt32 colour, MInt32* hDiv, MInt32* vDiv, MInt32* bytes);

// The strip plan of one zoom call (steps, decoder scale, strip height,
// margin and block rows), as the strip path computes it before decoding.
struct MZoomStripPlan {
  MUInt32 sx, sy;
  __tag_rect sourceRegion;
  MInt32 scale;
  MInt32 decodedWidth, decodedHeight;
  MUInt32 ry;
  MUInt32 mode;
  MInt32 margin, extraRows;
  MUInt64 estimate16;
  MInt32 strip;
  MInt32 blockRows;
};
// 0, or 2 for a handle not in zoom mode or a region outside the output.
MUInt32 s_ZoomStripPlan(const MCodecHandle* handle, MZoomStripPlan* plan);

// ---- JPEG components ----------------------------------------------------

// Create functions, registered under MCODEC_ID_JPEG_DECODER and
// MCODEC_ID_JPEG_ENCODER (class decoder / encoder, subtype 2, priority 3).
MRESULT MDecoder_OVX2Create(ZEKO_HANDLE zeko, void** out);
MRESULT MEncoder_OVX2Create(ZEKO_HANDLE zeko, void** out);
// The JPEG encoder component's output buffer for an image of that size.
MInt32 MdJpgEncOutputBufferSize(MInt32 width, MInt32 height);

// ---- Post-processor handle pool -----------------------------------------

constexpr int MD_PP_POOL_SLOTS = 20;

struct PPHandlePool;
typedef void (*PPPoolRelease)(PPHandlePool* pool);

// The parameters a cached handle was made for, compared byte for byte.
struct PPHandleKey {
  MPP_FORMAT destination;
  MPP_FORMAT source;
  MPP_PARAM params;
};

struct PPHandlePool {
  MPP_HANDLE* handles[MD_PP_POOL_SLOTS];
  MUInt32 cursor;
  MUInt32 inUse[MD_PP_POOL_SLOTS];
  PPPoolRelease release;
  PPHandleKey keys[MD_PP_POOL_SLOTS];
};

// The per-thread block under ZEKO_GD_HANDLE_POOL: pool 0, then pool 1
// (reserved).
struct PPHandlePoolBlock {
  PPHandlePool pool[2];
};

// The calling thread's pool of that type (0 or 1), made on first use with
// fnFreeDCodeHandle stored beside it for ZEKO_Destroy; null for another type
// or when the block cannot be made.
PPHandlePool* MdInitHandlePool(ZEKO_HANDLE zeko, PPPoolRelease release, MUInt32 poolType);
PPHandlePool* GetHandleFormType(PPHandlePoolBlock* block, MUInt32 poolType);
// 0 with the cursor at a usable slot, 0x80007 when all slots are in use.
MUInt32 GetPPHandleIndex(PPHandlePool* pool);
// Destroys the pool's cached handles (the release function of a pool).
void fnPPHandle_Free(PPHandlePool* pool);
// The release function ZEKO_Destroy calls with one thread's pool block: runs
// each pool's own release function once. It never calls the manager, which
// holds its mutex while it calls this.
void fnFreeDCodeHandle(void* block);

// ---- Bitmap load and save -----------------------------------------------

// Decodes the whole image of the stream into the bitmap (a width or height
// below 1 takes the image's size, a null plane 0 allocates the planes, freed
// again on failure). fileType 0 detects the type; a non-zero type must be the
// one the content shows (else 3). The stream's position is kept.
MUInt32 MdBitmapLoad(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap);
MUInt32 MdBitmapLoadWithAlphaTrans(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType,
                                   MBITMAP* bitmap, MUInt32 alpha);
MUInt32 MdBitmapLoad2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType, MBITMAP* bitmap);
// Alpha must be 0 or 255 (else 2, before the file is opened).
MUInt32 MdBitmapLoad2WithAlphaTrans(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType,
                                    MBITMAP* bitmap, MUInt32 alpha);
// Encodes the bitmap into the stream at its position; JPEG quality 0 to 100
// (below 3 taken as 3).
MUInt32 MdBitmapSaveEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, const MBITMAP* bitmap,
                       MUInt32 quality, MUInt32 encodeColour);
// MdBitmapSaveEx at quality 90 in the bitmap's own colour.
MUInt32 MdBitmapSave(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, const MBITMAP* bitmap);
MUInt32 MdBitmapSave2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType, const MBITMAP* bitmap);
MUInt32 MdBitmapSaveEx2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType, const MBITMAP* bitmap,
                        MUInt32 quality, MUInt32 encodeColour);
// Loads over the picture the bitmap holds: GIF frames with a transparent
// colour, PNG images with transparency and ICO images are decoded as alpha
// pixels and blended over it (16- and 24-bit RGB bitmaps); anything else as
// MdBitmapLoad. A 0x37005777 bitmap comes out with bytes 0 and 2 exchanged.
MUInt32 MdBitmapLoadWithTransColor(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType,
                                   MBITMAP* bitmap);
MUInt32 MdBitmapLoadWithTransColor2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType,
                                    MBITMAP* bitmap);
// The transparency load's row merger: `count` alpha pixels (0x37000777,
// byte 3 the alpha) blended over a 0x15000454, 0x15001454, 0x16000777 or
// 0x16001777 row; 0, or 2 for another colour or a null row.
MUInt32 MdMergeAlphaRow(MInt32 count, MUInt8* target, MUInt32 targetColour, const MUInt8* source,
                        MUInt32 sourceColour);
MUInt32 MdGetImgFileFormat(ZEKO_HANDLE zeko, MStream stream, MUInt32* fileType);
// The row decoding of the loads: `height` rows in one call into the bitmap's
// planes, or (line mode, or an offset) row by row through a line buffer into
// plane 0 at (x, y), rows and columns the bitmap does not hold dropped.
MUInt32 MdUtilDecodeRows(MCodecHandle* handle, MInt32 passes, MBool lineMode, MInt32 width,
                         MInt32 height, MBITMAP* bitmap, MInt32 x, MInt32 y);
// A GIF handle's current frame into the bitmap as the loads place it: the
// frame record is read (the GIF component gives rows only after it) and
// the frame's rows land at its offset, row by row when the bitmap is not
// larger than the frame both ways or the frame is interlaced.
MUInt32 MdUtilDecodeGifFrame(MCodecHandle* handle, MInt32 passes, MBITMAP* bitmap);
// Every byte of the bitmap's planes 255: a GIF load's canvas outside its frame.
void MdUtilFillWhite(MBITMAP* bitmap);
MBool MdUtils_bSupportedFileFormat(MUInt32 fileType);
MUInt32 MdUtilPixelFormatNew2Old(MUInt32 newColorId);

// Joins a second strip to the first through the JPEG encoder's attacher (the
// five arguments unchanged); its result with the encoder mapping.
MUInt32 MdUtilsJpgEncoderAttachStream(MUInt8* first, MInt32* firstLength, MInt32 keepTrailer,
                                      const MUInt8* second, MInt32 secondLength);
// Version mark of the codec library; does nothing.
void Label_oximgcodec_4_0_42_02162011();
