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
// A table a sequential scan decodes with also gets the run/value table of the
// block decoder, indexed by the next JPG_FAST_BITS bits and owned by the
// record; until then fast points at an empty one, which leaves every code to
// the lookup table.
constexpr int JPG_FAST_BITS = 10;
struct JpgHuffTable {
    JpgHuffTable* next;  // list owned by the decoder
    MInt32 holds;        // scan records that use it; a held table outlives its redefinition
    MUInt32 entries;
    MUInt32* lut;        // the entries, stored right behind this record
    const MUInt32* fast;
};

// An entry of the run/value table for a code that lies within the indexing
// bits. 0 leaves the bits to the lookup table. Bits 0..4: bits used; bit 5:
// the block ends; bit 6: sixteen zeros (ZRL); bit 7: the magnitude bits lie
// beyond the indexing bits, bits 0..4 count the code alone and bits 12..15
// hold the size, read from the cache next; bits 8..11: zero run before the
// value; bits 16..31: the signed value when bit 7 is clear.
constexpr MUInt32 JPG_FAST_END = 1u << 5;
constexpr MUInt32 JPG_FAST_ZRL = 1u << 6;
constexpr MUInt32 JPG_FAST_SIZE = 1u << 7;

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
    // Readers sharing one stream (the scan readers of a multi-scan file) point
    // at the decoder's record of the last one that read; a reader that finds
    // another there seeks back to its own place before it reads.
    struct JpgBitReader** owner;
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
    MInt32 slot;   // place among the scan's blocks in frame order
};

// Random-access index descriptor over its OVXJPG_INDEX block (header words,
// then N positions and N x C predictors in the machine's byte order).
constexpr MUInt32 JPG_INDEX_MAGIC = 0x18100C0D;
struct JpgIndex {
    MInt32 interval;      // I
    MInt32 perRow;        // E
    MInt32 entries;       // N
    MInt32 toFill;        // entries still to record; 0 = complete
    MInt64 correction;    // bits added to every stored position
    MUInt8* block;
    MInt32 size;
    JpgIndex* finer;      // smaller interval, filled while this one is complete
};

// Block decoders of a scan record.
enum : MInt32 {
    JPG_SCAN_SEQUENTIAL = 0,
    JPG_SCAN_DC_FIRST = 1,
    JPG_SCAN_AC_FIRST = 2,
    JPG_SCAN_DC_REFINE = 3,
    JPG_SCAN_AC_REFINE = 4,
};

// A legal file has at most 3 components x 64 coefficients x 14 bit levels of scans.
constexpr MInt32 JPG_MAX_SCANS = 3 * 64 * 14;
constexpr MInt32 JPG_SCAN_BUFFER = 512;

// One scan of a multi-scan file: its own reader over its stretch of the
// stream, copies of its components (predictors, selectors) and geometry.
struct JpgScan {
    JpgScan* next;
    MInt32 kind;
    MInt32 ns, scanBlocks;
    JpgComponent comp[JPG_MAX_COMPS];  // copies; index is the frame component
    JpgBlockRef blocks[JPG_MAX_BLOCKS];  // comp: index into the copies
    MInt32 mcuCol, mcuRow, mcusPerRow, mcuRows;
    MInt32 limit;        // scan MCUs still decodable
    MUInt32 scanStart;   // bit position of its first entropy-coded bit
    MBool started;       // the reader has been positioned at the scan start
    JpgBitReader br;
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
    // quantisation slots as the DQT segments read so far define them, and
    // each component's table, latched from its slot at the component's first
    // scan (a DQT between scans redefines the slot for later components
    // only), with its dequantisation table for the current scale
    MUInt16 qt[4][64];
    MUInt16 compQt[JPG_MAX_COMPS][64];
    MBool latched[JPG_MAX_COMPS];
    MInt32 dqt[JPG_MAX_COMPS][64];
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
    // random-access index
    JpgIndex* index;
    MBool noIndexUpdate;   // decoding another stream (DefaultScanlines)
    MInt32 seekEntry;      // entry the last seek started from, -1 for none
    MInt32 seekSkipped;    // MCUs it decoded without output
    // multi-scan decoding
    JpgScan* scans;
    JpgScan** scanTail;
    MInt32 scanCount;
    MInt16* rowCoef;       // one frame MCU row of coefficients
    MInt32 frameRow;       // next frame MCU row the scans decode
    // AC scans passed over at 1/8 have moved their positions without reading:
    // a scale that needs them decodes again from the top first.
    MBool acBehind;
    JpgBitReader* streamOwner;
    // A read request (or a pass without output) has moved the decoder away
    // from the band position, so Scanlines would write the wrong rows.
    MBool moved;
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
// Dequantisation table of component c from its latched table, for the scale.
void JpgDecBuildDequant(OvxJpgDecoder* d, int c);
// Latches the slot of component c unless it is latched already.
void JpgDecLatchQuant(OvxJpgDecoder* d, int c);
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
// Restart handling of a reader alone: the caller clears its predictors.
void JpgBrRestart(JpgBitReader* br);
// djpeg_bs: Huffman tables and the sequential block decoder
OVXJPG_ERR JpgBuildHuffTable(OvxJpgDecoder* d, MInt32 cls, MInt32 index, const MUInt8* counts,
                             const MUInt8* symbols);
// Makes the run/value table of t (null: nothing to do).
OVXJPG_ERR JpgHuffPrepareFast(OvxJpgDecoder* d, const JpgHuffTable* t);
void JpgHuffFree(OvxJpgDecoder* d, JpgHuffTable* t);
OVXJPG_ERR JpgDecBlock_ARMV5(JpgBitReader* br, MInt16* coef, JpgComponent* comp);
// The block decoder without the bit-instruction path JpgDecBlock_ARMV5 takes
// where the processor has it (the twin it is held to).
OVXJPG_ERR JpgDecBlock_C(JpgBitReader* br, MInt16* coef, JpgComponent* comp);

// djpeg_marker
OVXJPG_ERR JpgParseMarkers(OvxJpgDecoder* d);

// djpeg_prog: scan records, progressive block decoders, multi-scan bands and requests
OVXJPG_ERR JpgProgAddScan(OvxJpgDecoder* d);
OVXJPG_ERR JpgProgSetup(OvxJpgDecoder* d);
void JpgProgFree(OvxJpgDecoder* d);
OVXJPG_ERR JpgProgBands(OvxJpgDecoder* d, MInt32 rows);
OVXJPG_ERR JpgProgReadRequest(OvxJpgDecoder* d, OVXJPG_READREQ* request);
OVXJPG_ERR JpgDecBlockDcFirst(JpgBitReader* br, MInt16* coef, JpgComponent* comp);
OVXJPG_ERR JpgDecBlockAcFirst(JpgBitReader* br, MInt16* coef, JpgComponent* comp);
OVXJPG_ERR JpgDecBlockDcRefine(JpgBitReader* br, MInt16* coef, JpgComponent* comp);
OVXJPG_ERR JpgDecBlockAcRefine(JpgBitReader* br, MInt16* coef, JpgComponent* comp);

// djpeg_mcu
OVXJPG_ERR JpgDecodeBands(OvxJpgDecoder* d, MInt32 rows);
OVXJPG_ERR JpgDecodeMcu(OvxJpgDecoder* d, MInt32 func, MInt32 i, MInt32 r);
OVXJPG_ERR JpgReadRequest(OvxJpgDecoder* d, OVXJPG_READREQ* request);
// djpeg_mcu: the random-access index
OVXJPG_ERR JpgIndexCreate(OvxJpgDecoder* d, MInt32 interval);
void JpgIndexFree(OvxJpgDecoder* d);
OVXJPG_ERR JpgIndexImport(OvxJpgDecoder* d, const OVXJPG_INDEXBLOCK* block);
OVXJPG_ERR JpgIndexExport(OvxJpgDecoder* d, OVXJPG_INDEXBLOCK* block);
OVXJPG_ERR JpgIndexBudget(OvxJpgDecoder* d, MUInt32 bytes);
OVXJPG_ERR JpgIndexPass(OvxJpgDecoder* d);

// djpeg_img: block output
void JpgPutBlock(OvxJpgDecoder* d, const JpgBlockRef& b, MInt32 i, MInt32 r);
void JpgPutEdgeBlock(OvxJpgDecoder* d, const JpgBlockRef& b, MInt32 i, MInt32 r);
// A block of component c at unscaled position (x0, y0) in the component,
// written at dst clipped to the component (or dropped and cleared when wholly
// outside); grey writes 128 in place of the transform.
void JpgPutClippedBlock(OvxJpgDecoder* d, const JpgComponent& c, MInt16* coef, MInt32 last, MInt32 x0,
                        MInt32 y0, MUInt8* dst, MBool grey);

// Bit cache helpers shared by the block decoders.
// The byte-wise top-up of JpgFillBits, over FF bytes, markers and refills.
void JpgFillBitsBytes(JpgBitReader* br, MUInt64& cache, MInt32& cbits, MInt32& pad);

// Tops the bit cache up beyond 56 bits. Behind a marker (or the end of the
// data) zero bytes are fed and counted in pad.
inline __attribute__((always_inline)) void JpgFillBits(JpgBitReader* br, MUInt64& cache, MInt32& cbits, MInt32& pad) {
    if (cbits > 56) return;
    // The next eight bytes at once when at least 16 are buffered (every fetch
    // stays inside the data), no marker is pending and none of them is FF; the
    // cache takes as many whole bytes as the byte-wise path would.
    const MUInt8* p = br->pos;
    if (!br->marker && br->end - p >= 16) {
        const MUInt64 w = (static_cast<MUInt64>(p[0]) << 56) | (static_cast<MUInt64>(p[1]) << 48) |
                          (static_cast<MUInt64>(p[2]) << 40) | (static_cast<MUInt64>(p[3]) << 32) |
                          (static_cast<MUInt64>(p[4]) << 24) | (static_cast<MUInt64>(p[5]) << 16) |
                          (static_cast<MUInt64>(p[6]) << 8) | static_cast<MUInt64>(p[7]);
        const MUInt64 x = ~w;
        if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
            const MInt32 n = (64 - cbits) >> 3;
            cache = n == 8 ? w : (cache << (8 * n)) | (w >> (64 - 8 * n));
            cbits += 8 * n;
            br->pos = const_cast<MUInt8*>(p + n);
            return;
        }
    }
    // Through copies: the caller's own state never has its address taken and
    // can stay in registers.
    MUInt64 c = cache;
    MInt32 n = cbits, z = pad;
    JpgFillBitsBytes(br, c, n, z);
    cache = c;
    cbits = n;
    pad = z;
}

// Needs at least 16 bits in the cache.
inline __attribute__((always_inline)) MUInt32 JpgDecodeSymbol(const MUInt32* lut, MUInt64 cache, MInt32& cbits) {
    MUInt32 e = lut[static_cast<MUInt32>(cache >> (cbits - 8)) & 0xFF];
    if (e >= 0x4000) {
        cbits -= 8;
        MUInt32 w = e & 63;
        e = lut[(e >> 6) + (static_cast<MUInt32>(cache >> (cbits - static_cast<MInt32>(w))) & ((1u << w) - 1))];
    }
    cbits -= static_cast<MInt32>(e & 63);
    return e >> 6;
}

// Reads s (1..15) bits and extends them to a signed value: a value whose top
// bit is 0 gets (-1 << s) + 1 added.
inline __attribute__((always_inline)) MInt32 JpgReceiveExtend(MUInt64 cache, MInt32& cbits, MUInt32 s) {
    cbits -= static_cast<MInt32>(s);
    MInt32 v = static_cast<MInt32>(static_cast<MUInt32>(cache >> cbits) & ((1u << s) - 1));
    return v + (((v - (1 << (s - 1))) >> 31) & jpg_extend_tbl[s]);
}


