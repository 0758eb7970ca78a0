// GIF decoding internals: the stream reader with its 4096-byte window, the
// LZW decompressor and the frame decoder built on them, plus the walkers that
// read header fields, the loop count and the image count straight from a
// stream. Every byte is taken from the filled part of the window only; data
// that ends early is truncation (1), never a read past the fill.
#pragma once

#include "imageio/mdutils.h"

constexpr MUInt32 GIF_WINDOW_BYTES = 4096;
constexpr MUInt32 GIF_REFILL_BELOW = 1024;
constexpr MUInt32 GIF_TABLE_ENTRIES = 4096;

// Result codes of the GIF layer (library codes).
enum : MUInt32 {
  GIFD_OK = 0,
  GIFD_ERR_FAILED = 1,  // frame not found, no colour table, corrupt or truncated data
  GIFD_ERR_PARAM = 2,
  GIFD_ERR_NOT_GIF = 3,
  GIFD_ERR_MEMORY = 4,
  GIFD_ERR_STATE = 5,  // the image-count walk: not a GIF, or a seek failed
  GIFD_ERR_SEEK = 0x1005,
  GIFD_ERR_READ = 0x1006,
};

struct GifScreenInfo {  // 20 bytes; callers receive copies
  MUInt16 width;
  MUInt16 height;
  MUInt32 colorTableBits;  // the global table has 1 << bits entries
  MUInt32 globalTableFlag;
  MUInt32 sortFlag;
  MUInt8 colorResolution;
  MUInt8 background;
  MUInt8 unused[2];
};
static_assert(sizeof(GifScreenInfo) == 20);

struct GifColorTable {
  MUInt32 count;
  MUInt8* rgb;  // count x 3 bytes R, G, B
};

struct GifFrameInfo {  // 32 bytes, zeroed by the caller before each use
  MUInt16 left;
  MUInt16 top;
  MUInt16 width;
  MUInt16 height;
  MUInt16 localTableBits;
  MUInt16 delay;  // hundredths of a second
  MUInt32 disposal;
  MUInt32 localTableFlag;
  MUInt32 interlace;
  MUInt32 transparent;
  MUInt8 transIndex;
  MUInt8 unused[3];
};
static_assert(sizeof(GifFrameInfo) == 32);

struct GifReader {
  MStream stream;
  MUInt32 fileSize;
  MUInt32 filePosition;  // bytes read from the stream so far
  MUInt8* window;
  MUInt32 fill;
  MUInt32 offset;        // next byte to parse
  MUInt32 frameCounter;  // images passed since the first frame
  MUInt32 firstFrameOffset;  // file offset of frame 0's first block; 0 until met
  GifScreenInfo* screen;
  GifColorTable* globalTable;
  // The walk left the window standing after the descriptor of frame
  // `frameCounter` (its local table, code size and data still to come):
  // stage 1 at the local table, 2 at the code size byte, 3 inside the data.
  MUInt32 imageStage;
  MUInt32 descriptorOffset;   // window offset of that descriptor's ','
  MUInt32 descriptorRefills;  // `refills` when it was read
  MUInt32 stageTableBytes;    // local colour table bytes of that image
  MUInt32 refills;            // window refills so far
  MUInt32 startPosition;      // stream position the window was first filled from
  // The graphic-control fields that went with that descriptor, handed out
  // again when it is asked for again from the window (its control block may
  // lie before the window or before the offset the walk restarts from).
  MUInt32 stageDisposal;
  MUInt32 stageTransparent;
  MUInt16 stageDelay;
  MUInt8 stageTransIndex;
};

struct GifLzwEntry {
  MUInt16 prefix;
  MUInt8 suffix;
  MUInt8 spare;
};

struct GifLzwState {
  GifLzwEntry* table;  // 4096 entries
  MUInt8* stack;       // 4096 bytes
  MUInt32 pending;     // pixels of a string still on the stack
  MUInt32 rowsToDecode;
  MUInt16 previousCode;  // GIF_NO_CODE after a clear
  MUInt16 clearCode;
  MUInt16 firstFree;
  MUInt16 nextFree;
  MUInt16 codeLimit;
  MUInt8 minCodeSize;
  MUInt8 firstByte;
};

struct GifCodeReader {
  MUInt32 endCode;
  MUInt32 codeMask;
  MUInt32 blockLeft;  // bytes left in the current sub-block
  MUInt32 bitCount;   // bits held
  MUInt32 bits;       // held bits, least significant first
  MUInt32 codeWidth;
  MUInt32 ended;      // the block terminator was read
};

constexpr MUInt16 GIF_NO_CODE = 0xFFFF;

// ---- Reader (giflib.cpp) -------------------------------------------------

MUInt32 InitGif(MStream stream, GifReader** out);
MUInt32 ReadHead(GifReader* reader);
// 1 with the offset advanced, 0 when the bytes are not all in the window or
// there is no memory.
MUInt32 GetColorTable(GifReader* reader, GifColorTable* table, MUInt32 count);
MUInt32 MovetoFrame(GifReader* reader, MInt32 frame, GifFrameInfo* info);
// 0, or 1 when the frame is not found, its descriptor is cut short, or its
// width or height is 0.
MUInt32 GetFrameInfo(GifReader* reader, MUInt32 frame, GifFrameInfo* info);
MUInt32 ReadFileDataToBuffer(GifReader* reader, MUInt32 keep);
void ReleaseGif(GifReader* reader);
// Refills keeping the unread bytes when fewer than 1024 remain of a full window.
void GifRefillIfLow(GifReader* reader);
// Passes the rest of the current image's data sub-blocks and its terminator;
// 1 when the data ends first.
MUInt32 GifSkipSubBlocks(GifReader* reader);

// ---- LZW (gifdecompress.cpp) ---------------------------------------------

// 1 ready; 0 for no memory (*noMemory set) or a bad start (code size outside
// 1 to 8, an empty or missing first sub-block).
MUInt32 InitDeComp(GifReader* reader, GifLzwState* lzw, GifCodeReader* codes,
                   MUInt32* noMemory = nullptr);
// The next code, the end code at the block terminator, or 0xFFFFFFFF when the
// data runs out of the window.
MUInt32 ReadGIFCode(GifReader* reader, GifCodeReader* codes);
// 0: the rows are written, or the image ended first (*rowsWritten tells);
// 1: corrupt or truncated data.
MUInt32 DeCompGIF(GifReader* reader, MUInt8* rows, GifLzwState* lzw, GifCodeReader* codes,
                  MUInt32 width, MUInt32* rowsWritten = nullptr);
void GifLzwFree(GifLzwState* lzw);

// ---- Frame decoder (gifdecoder.cpp) --------------------------------------

struct GifDecoder {
  MUInt32 frameWidth;
  MUInt32 frameHeight;
  MUInt32 frameIndex;
  MUInt32 currentRow;
  MUInt32 rowsDone;
  MUInt32 interlace;
  MUInt32 pass;
  MUInt32 localTableFlag;
  MUInt32 started;
  MUInt32 colorCount;
  GifLzwState* lzw;
  GifCodeReader* codes;
  GifReader* reader;
  MUInt32 rgbOrder;
  double scale;
  MUInt32 nextOutputRow;
  MUInt32 scaledHeight;
  MUInt8* rowBuffer;
  MUInt16* columnMap;
  MUInt16* rowMap;
  MUInt32 columnMapSize;
  MUInt32 rowMapSize;
  MUInt32 frameEnded;  // the image's data ended before all its rows
};

MUInt32 GIF_DecodeInit(MStream stream, GifDecoder** out);
MUInt32 GIF_DecodeUninit(GifDecoder* decoder);
MUInt32 GIF_DecodeSetDimension(GifDecoder* decoder, MUInt32* width, MUInt32* height);
MUInt32 GIF_DecodeGetGlobInfo(GifDecoder* decoder, void* out);
MUInt32 GIF_DecodeGetFrameInfo(GifDecoder* decoder, GifFrameInfo* out, MInt32 frame);
MUInt32 GIF_DecodeGetColorTab(GifDecoder* decoder, MUInt8* palette, MUInt32* size);
MUInt32 GIF_DecodeScanLines(GifDecoder* decoder, MUInt8* rows, MUInt32 lineCount,
                            MUInt32* firstRow, MUInt32* rowsOut);
MUInt32 GIF_DecodeGetInfoHeader(GifDecoder* decoder, void* header40);
MUInt32 GIF_DecodeSetFrameIndex(GifDecoder* decoder, MInt32 frame);
MUInt32 GIF_DecodeSetRGBInvert(GifDecoder* decoder);

MUInt32 GIF_GetInfoFromFile(MStream stream, MUInt32* width, MUInt32* height, MUInt32* bits);
MUInt32 GIF_GetGifInfo(MStream stream, MUInt32 info[3]);
MUInt32 GIF_GetDuration(MStream stream, MUInt32* out);
MUInt32 GIF_GetFrameCount(MStream stream, MUInt32* count);

// Bytes between rows of a frame row buffer: the width rounded up to 4.
inline MUInt32 GifRowPitch(MUInt32 width) { return (width + 3) & ~3u; }
