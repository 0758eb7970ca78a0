// Decoder internals shared by its stages: the decoder context, the bit
// reader, component and scan records, and the entry points each stage offers
// the others (bit reader and block decoder in djpeg_bs, marker parsing and
// frame/scan setup in djpeg_marker, the MCU pipeline in djpeg_mcu, output
// placement in djpeg_img, the kernels in djpeg_idct, set-up in djpeg_init).
#pragma once

#include "jpeg/djpeg_api.h"
#include "jpeg/djpeg_idct.h"
#include "jpeg/jpeg_tbl.h"

constexpr int JPG_MAX_COMPS = 4;
constexpr int JPG_MAX_BLOCKS = 48;
constexpr int JPG_LOOKAHEAD = 128;
// Bytes kept before the read position at a refill, so whole bytes of the bit
// cache can be given back over stuffed pairs.
constexpr int JPG_HISTORY = 16;

// A Huffman lookup table: 256 first-level entries indexed by the next 8 bits,
// then the second-level tables. Entry = length + (symbol << 6); a first-level
// entry of 0x4000 or more is E + (base << 6) for codes longer than 8 bits.
struct JpgHuffTable {
    JpgHuffTable* next;  // list owned by the decoder
    MUInt32 entries;
    MUInt32* lut;        // the entries, stored right behind this record
};

struct JpgBitReader {
    MHandle stream;
    OvxJpgStreamProc proc;
    MUInt8* buffer;      // B + lookahead + margin bytes
    MInt32 B;
    MUInt32 bufferOffset;  // stream offset of buffer[0]
    MUInt8* pos;         // next byte to hand out / fetch into the bit cache
    MUInt8* end;         // end of the data in the buffer (FF D9 appended at end of data)
    MBool eod;           // the stream delivered its last byte
    MBool overrun;       // a byte was asked for beyond the end of the data
    // Entropy-decoding bit cache: the next bit is bit cbits - 1.
    MUInt64 cache;
    MInt32 cbits;
    MInt32 padBits;      // zero bits fed after a marker, at the bottom of the cache
    MInt32 marker;       // pending marker code, 0 when none
    MBool stopped;       // entropy data ended at the pending marker: blocks are grey
    const JpgHuffTable* dc[4];
    const JpgHuffTable* ac[4];
    MInt32 Ss, Se, Ah, Al;
    MInt32 cutoff;       // highest zigzag position stored (scale and mode)
    MInt32 eobrun;
    MInt32 restartInterval, restartCounter, togo;
    MUInt32 scanStart;   // bit position of the scan's first entropy-coded bit
};

struct JpgComponent {
    MInt32 id, index, H, V, Tq, Td, Ta;
    MInt32 dcPred;       // 32-bit; coefficient 0 takes its low 16 bits
    MInt32 firstBlock;
    const MInt32* dq;
    MUInt8* plane;
    MInt32 pitch;
    MInt32 step;
    MInt32 lastIndex;
    MInt32 widthC, heightC;  // size in samples
    MInt32 sh, sv;           // scan factors
};

struct JpgBlockRef {
    MInt32 comp;   // index into the component array
    MInt32 bx, by; // pixel offset in the MCU
};

enum : MInt32 {
    JPG_STATE_HEADERS = 0,
    JPG_STATE_SCAN = 1,
    JPG_STATE_BANDS = 2,
    JPG_STATE_DONE = 3,
    JPG_STATE_MULTISCAN = 4,
};

enum : MInt32 {
    JPG_MCU_STREAM = 0,
    JPG_MCU_COEF = 1,
    JPG_MCU_SAMPLES = 2,
};

struct OvxJpgDecoder {
    // allocator
    OvxJpgAllocProc alloc;
    OvxJpgFreeProc free;
    MHandle user;
    void** slots;
    // flags of the marker parser
    MBool soiSeen, frameSeen, dqtSeen, dhtSeen, scanSeen;
    MInt32 tableLimit;
    MBool sof2;
    MInt32 multiScan;
    MBool rgb;
    // frame
    MInt32 precision, width, height, nf;
    MInt32 hmax, vmax, blocksPerMcu, mcusPerRow, mcuRows, sampling;
    JpgComponent comp[JPG_MAX_COMPS];
    // scan
    MInt32 ns;
    MInt32 scanComp[JPG_MAX_COMPS];
    MInt32 scanBlocks;
    JpgBlockRef blocks[JPG_MAX_BLOCKS];
    MInt32 mcuW, mcuH, scanMcusPerRow, scanMcuRows, completeCols, completeRows, scanVmax;
    MInt32 mcuCol, mcuRow;
    // tables
    MUInt16 qt[4][64];
    MInt32 dqt[4][64];
    JpgHuffTable* huffList;
    // reader
    JpgBitReader br;
    // decoding
    MInt32 scale;          // 0..3
    MInt32 state;
    MInt32 mcuFunc;        // band decoding's MCU function
    MInt32 delivered;
    MInt32 streamBufferSize;
    OvxJpgProgressProc progress;
    MHandle progressUser;
    // Huffman specifications as the last DHT segments gave them ([0] DC,
    // [1] AC; counts of lengths 1..16 in bits[1..16]), kept for encoders that
    // copy the file's tables
    MUInt8 huffBits[2][4][17];
    MUInt8 huffVals[2][4][256];
    alignas(16) MInt16 coef[64];
    alignas(16) MInt32 scratch[64];
    alignas(16) MUInt8 tmpBlock[64];
};

// djpeg_init
void* JpgDecAlloc(OvxJpgDecoder* d, MUInt32 size);
void JpgDecFree(OvxJpgDecoder* d, void* block);
void JpgDecBuildDequant(OvxJpgDecoder* d, int table);
OVXJPG_ERR JpgDecCreate(OvxJpgDecoder** out, OVXJPG_DECPARAM* param);
void JpgDecDestroy(OvxJpgDecoder* d);

// djpeg_bs: bit reader
OVXJPG_ERR JpgBrStart(OvxJpgDecoder* d, JpgBitReader* br);
MBool JpgBrRefill(JpgBitReader* br);
MInt32 JpgBrReadByte(JpgBitReader* br);
MInt32 JpgBrRead16(JpgBitReader* br);
MBool JpgBrEndOfData(const JpgBitReader* br);
OVXJPG_ERR JpgBrSearchMarker(JpgBitReader* br);
void JpgBrAlign(JpgBitReader* br);
void JpgBrSkip(JpgBitReader* br, MInt32 count);
MUInt32 JpgBrBitPosition(const JpgBitReader* br);
OVXJPG_ERR JpgBrReset(JpgBitReader* br, MUInt32 bitPosition);
void JpgRestart(OvxJpgDecoder* d, JpgBitReader* br);
// djpeg_bs: Huffman tables and the sequential block decoder
OVXJPG_ERR JpgBuildHuffTable(OvxJpgDecoder* d, MInt32 cls, MInt32 index, const MUInt8* counts,
                             const MUInt8* symbols);
OVXJPG_ERR JpgDecBlock_ARMV5(JpgBitReader* br, MInt16* coef, JpgComponent* comp);

// djpeg_marker
OVXJPG_ERR JpgParseMarkers(OvxJpgDecoder* d);

// djpeg_mcu
OVXJPG_ERR JpgDecodeBands(OvxJpgDecoder* d, MInt32 rows);
OVXJPG_ERR JpgDecodeMcu(OvxJpgDecoder* d, MInt32 func, MInt32 i, MInt32 r);
OVXJPG_ERR JpgReadRequest(OvxJpgDecoder* d, OVXJPG_READREQ* request);

// djpeg_img: block output
void JpgPutBlock(OvxJpgDecoder* d, const JpgBlockRef& b, MInt32 i, MInt32 r);
void JpgPutEdgeBlock(OvxJpgDecoder* d, const JpgBlockRef& b, MInt32 i, MInt32 r);
