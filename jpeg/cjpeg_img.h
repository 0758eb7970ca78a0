// Encoder handle and the internal interfaces between its stages: set-up
// (cjpeg_init), bit writer and output buffer (cjpeg_bs), marker segments and
// finishing (cjpeg_marker), image layer, preview and index (cjpeg_img), MCU
// functions (cjpeg_mcu), RGB conversion (cjpeg_rgb2yuv), forward DCT
// (cjpeg_idct) and the Huffman coder (cjpeg_huff). Internal to the codec.
#pragma once

#include "jpeg/cjpeg_api.h"
#include "jpeg/djpeg_api.h"
#include "jpeg/jpeg_tbl.h"

// Bytes behind the nominal output buffer: the largest block the coder can
// emit with stuffing (416) plus the finishing pad, rounded up.
constexpr MInt32 JPGENC_RESERVE = 512;
constexpr MInt32 JPGENC_MAX_BLOCKS = 12;
// readRows of a component whose every row may be read.
constexpr MInt32 JPGENC_ALL_ROWS = 0x7FFFFFFF;

struct JpgEncComp {
    const MUInt8* input;   // samples (or coefficients) of the current band
    MInt32 pitch;          // bytes between rows (coefficients for format 6)
    MInt32 width, height;  // samples of this component in the image / band
    MInt32 id, index;
    MInt32 h, v;
    MInt32 quantNo, dcNo, acNo;
    const MUInt16* mult;   // 64 multipliers then 64 rounding terms
    MInt16 dcPred;
    MInt32 lastPos;        // zigzag position of the last non-zero AC of the last block
    MInt32 step;           // bytes between horizontally adjacent samples
    MInt32 readRows;       // rows of the band that may be read (at most height;
                           // rows beyond repeat the last of them; 0: none,
                           // the row above is repeated)
    // preview (cjpeg_idct): its plane, pitch, rows already written (preview
    // rows), the band's start in the plane, the row-skip flag and the
    // dequantisation table of this component's quantisation table
    MUInt8* pvPlane;
    MInt32 pvPitch, pvRows;
    MUInt8* pvPtr;
    MInt32 rowSkip;
    const MInt32* dequant;
};

struct JpgHuffCode {
    MUInt16 len;  // 0: the symbol has no code
    MUInt16 code;
};

struct JpgHuffCounts {
    MUInt8 bits[17];
    MUInt8 vals[256];
    MInt32 flag;  // code table built and still to be written into a DHT
};

struct JpgBitWriter {
    MHandle stream;
    OvxJpgStreamProc proc;
    MUInt8* buffer;
    MInt32 size;           // nominal size; JPGENC_RESERVE more bytes lie behind it
    MInt64 flushed;        // bytes handed to the stream since the writer started
    MUInt8* wp;            // next byte; its high bits hold the pending bits
    MInt32 pending;        // 0..7
    JpgHuffCode* dc[4];    // 12 entries each
    JpgHuffCode* ac[4];    // 256 entries each
    // Per AC table, the code of every symbol run x 16 + size that a
    // coefficient can take, as (length << 16) | code; 0 where the table has
    // no code and for sizes 0 and above 10 (EOB, ZRL and values baseline
    // coding refuses), so one test covers both refusals.
    MUInt32* acCode[4];
    MInt32 se, ss;
    MInt32 rstNum;
    MInt32 rstInterval, rstCount;
    MInt32 writeError;     // a flush failed since the writer started
    MInt64 base;           // stream position where the writer started
};

// Forward DCT + quantisation kernel: out (natural order), samples, step, pitch, multipliers.
typedef void (*JpgFdctProc)(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch,
                            const MUInt16* mult);
// The same for two blocks at once: out holds the first block's 64 values,
// then the second's.
typedef void (*JpgFdct2Proc)(MInt16* out, const MUInt8* src0, const MUInt8* src1, MInt32 step0, MInt32 step1,
                             MInt32 pitch0, MInt32 pitch1, const MUInt16* mult0, const MUInt16* mult1);
struct JpgFdctKernel {
    const char* name;
    JpgFdctProc one;
    JpgFdct2Proc two;
};

struct JpgEncoder {
    OVXJPG_ENCPARAM param;
    void** slots;
    MInt32 format, layer, sampling;
    MInt32 numComps, hmax, vmax, blocksPerMcu;
    JpgEncComp comp[3];
    MInt32 blockComp[JPGENC_MAX_BLOCKS];
    MInt32 blockX[JPGENC_MAX_BLOCKS], blockY[JPGENC_MAX_BLOCKS];
    MInt32 width, height;
    MInt32 mcusPerRow, mcuRows, wholeCols, wholeRows;
    MInt32 mcuCol, mcuRow;
    JpgBitWriter bw;
    MUInt16* quant[4];     // 64 entries each, natural order
    MInt32 quantFlag[4];   // still to be written into a DQT
    MUInt16* mult[4];      // 128 entries each
    JpgHuffCounts* dcCounts[4];
    JpgHuffCounts* acCounts[4];
    MInt32 quality, qualityMode;
    const MUInt8* appData;
    MUInt32 appSize;
    OvxJpgProgressProc progress;
    MHandle progressUser;
    MInt32 headerWritten, headerAtCreation, finished, heightGrows;
    MInt64 heightPos;      // stream position of the frame header's height field
    MInt32 rowsDone;       // rows already coded (for the declared height bound)
    MInt32 dataCoded;      // an MCU of the current stream has been coded
    MInt32 bandEnded;      // a growing-height image took a band of partial MCU rows: its last
    MInt16* work;          // 2 x 64 coefficients
    MUInt8* edge;          // 8 x 8 samples
    JpgFdctProc fdct;
    JpgFdct2Proc fdct2;
    // RGB input (cjpeg_rgb2yuv): the three colour pointers at the band's first
    // row, their pitch and pixel step, and the MCU conversion buffer
    const MUInt8* rgbIn[3];
    MInt32 rgbPitch, rgbStep;
    MUInt8* mcuBuf;
    MInt32 mcuBufBlocks;   // blocks per MCU the buffer was made for
    // preview: scale index 0..3, -1 off; dequantisation tables; its size
    MInt32 pvScale;
    MInt32* dequant[4];
    MInt32 pvWidth, pvHeight;
    alignas(16) MInt32 scratch[64];
    // random-access index
    MInt32 idxInterval, idxPerRow, idxLeft, idxEntries;
    MUInt32* idxPos;
    MInt16* idxDc;
    MUInt8* idxBlock;
    MInt32 idxSize;
    // strip trailer (cjpeg_marker) and a copy of a trailer being joined
    MInt32 attacher;
    MUInt8* trailer;
    MUInt8* trailerCopy;
    MInt32 trailerSize;
    // transcoding: the decoder whose entropy-coded data is re-coded, and its
    // MCU's blocks in frame order
    struct OvxJpgDecoder* srcDec;
    alignas(16) MInt16 mcuCoef[JPGENC_MAX_BLOCKS * 64];
};

// cjpeg_init
// dec: a source decoder (its tables, layout and restart interval) or null;
// mode: Huffman tables 0 typical, 2 clip, other the decoder's own.
MUInt32 JpgEncInit(JpgEncoder** out, const OVXJPG_ENCPARAM* param, struct OvxJpgDecoder* dec, MInt32 mode);
MUInt32 JpgEncInitFromEnc(JpgEncoder** out, const JpgEncoder* src, MHandle stream, MInt32 mode);
MUInt32 JpgEncUninit(JpgEncoder* enc);
MUInt32 JpgEncSetCompInfo(JpgEncoder* enc, MInt32 width, MInt32 height);
MUInt32 JpgEncSetCompInfoWithoutQH(JpgEncoder* enc, MInt32 width, MInt32 height);
// 0 when property 0x2009 may take sampling v for this encoder's format.
MUInt32 JpgEncCheckSampling(const JpgEncoder* enc, MInt32 v);
void JpgEncSetImageProp(JpgEncoder* enc, MInt32 width, MInt32 height);
MUInt32 JpgSetQuality(JpgEncoder* enc, MInt32 quality);
MUInt32 JpgEncCreateQuantScale(JpgEncoder* enc);
MUInt32 JpgEncRotateDQT(JpgEncoder* enc, MInt32 angle);
MUInt32 JpgEncSetQualityMode(JpgEncoder* enc, MInt32 mode);
void* JpgEncAlloc(JpgEncoder* enc, MUInt32 size);
void JpgEncFree(JpgEncoder* enc, void* block);
// Quantisation table of a quality (the IJG scaling, chrominance scale capped
// at 240); exposed for the tests.
void JpgEncQuantTable(MInt32 quality, MInt32 chroma, MUInt16 out[64]);
void JpgEncBuildMultipliers(const MUInt16 quant[64], MUInt16 mult[128]);

// cjpeg_huff
MUInt32 MakeStdHuffCodeTable(JpgHuffCounts* huff, JpgHuffCode* table, MInt32 entries);
// The coefficient codes of an AC code table (see JpgBitWriter::acCode).
void JpgEncBuildCoefCodes(const JpgHuffCode* ac, MUInt32 out[256]);
MUInt32 JpgEncCreateHuffTable(JpgEncoder* enc);
MUInt32 InitHuffmanTable(JpgEncoder* enc);
MUInt32 InitClipHuffmanTable(JpgEncoder* enc);
MUInt32 JpgEncBlock(JpgBitWriter* bw, const MInt16* block, JpgEncComp* comp);
// The coder without the vector and bit-instruction paths JpgEncBlock takes
// where the processor has them (the twin they are held to).
MUInt32 JpgEncBlock_C(JpgBitWriter* bw, const MInt16* block, JpgEncComp* comp);
// Bit i set where block[i] is not zero (SSE2 or NEON), and its plain twin.
MUInt64 JpgEncNonZero(const MInt16* block);
MUInt64 JpgEncNonZero_C(const MInt16* block);

// cjpeg_bs
MUInt32 JpgEncHufInit(JpgBitWriter* bw, MHandle stream, OvxJpgStreamProc proc);
MUInt32 JpgHufFlush(JpgBitWriter* bw);
MUInt32 JpgHufDump(JpgBitWriter* bw, const MUInt8* data, MUInt32 length);
MUInt32 PutMarker(JpgBitWriter* bw, MInt32 code);
MUInt32 JpgEncPutByte(JpgBitWriter* bw, MInt32 value);
MUInt32 JpgEncResizeHuffBuffer(JpgEncoder* enc, MInt32 size);
// Pads pending bits with 1s (stuffing a resulting 0xFF).
void JpgEncPadBits(JpgBitWriter* bw);
inline MInt64 JpgEncBytePos(const JpgBitWriter* bw) { return bw->flushed + (bw->wp - bw->buffer); }

// cjpeg_marker
MUInt32 JpgEncWriteHeader(JpgEncoder* enc);
MUInt32 JpgEncRestart(JpgEncoder* enc);
MUInt32 JpgEncWriteFileTrailer(JpgEncoder* enc);
MUInt32 JpgEncReWriteImageSize(JpgEncoder* enc, MInt32 width, MInt32 height);

// cjpeg_img / cjpeg_mcu
MUInt32 JpgEncCheckBand(const JpgEncoder* enc, MInt32 rows);
MUInt32 JpgEncImage(JpgEncoder* enc, MInt32 width, MInt32 rows);
MUInt32 JpgEncYCbCrMCU(JpgEncoder* enc, MInt32 col, MInt32 row, MInt32 bandRows);
MUInt32 JpgEncYCbCrLastMCU(JpgEncoder* enc, MInt32 col, MInt32 row);
MUInt32 JpgEncCoefMCU(JpgEncoder* enc, MInt32 col, MInt32 row);
MUInt32 JpgEncRGBMCU(JpgEncoder* enc, MInt32 col, MInt32 row);
MUInt32 JpgEncStreamMCU(JpgEncoder* enc);
// Runs of ovxJpgEncoderWriteMCUs: kinds 1 to 3, and kind 0 from a decoder.
MUInt32 JpgEncDataLayer(JpgEncoder* enc, const OVXJPG_READREQ* q);
MUInt32 JpgEncStreamLayer(JpgEncoder* enc, const OVXJPG_READREQ* q);
// Per coded block: strip-trailer capture and the preview.
void JpgMarkFisrtMCU(JpgEncoder* enc, const MInt16* block);
// Decodes the coded block into the preview (the kernel leaves it zero).
void JpgEncPreviewBlock(JpgEncoder* enc, JpgEncComp& comp, MInt16* block, MInt32 x, MInt32 y);
// Preview and index (cjpeg_idct / cjpeg_img)
MUInt32 JpgEncCreateDeQuantScale(JpgEncoder* enc);
MUInt32 JpgSetThumbnailBuffer(JpgEncoder* enc, const void* data);
void JpgEncPreviewAdvance(JpgEncoder* enc, MInt32 rows);
MUInt32 JpgEncSetIndexInterval(JpgEncoder* enc, MInt32 interval);
MUInt32 JpgEncSetIndexByMemorySize(JpgEncoder* enc, MInt32 bytes);
MUInt32 JpgEncIdxUpdate(JpgEncoder* enc);
inline MInt64 JpgEncBitPos(const JpgBitWriter* bw) { return bw->pending + 8 * JpgEncBytePos(bw); }

// cjpeg_rgb2yuv: RGB input converted per MCU into the MCU buffer
MUInt32 JpgEncRGB2YCbCr(JpgEncoder* enc, MInt32 col, MInt32 row);
// RGB565 4:2:0: a whole 16 x 16 MCU, and one with w x h valid pixels.
// luma: 256 bytes (pitch 16), cb, cr: 64 bytes each (pitch 8).
void JpgEncCSC_RGB565_YUV420(const MUInt8* src, MInt32 pitch, MUInt8* luma, MUInt8* cb, MUInt8* cr);
void JpgEncCSC_RGB565_YUV420_Fast(const MUInt8* src, MInt32 pitch, MUInt8* luma, MUInt8* cb, MUInt8* cr);
void JpgEncCSC_RGB565_YUV420_LastMCU(const MUInt8* src, MInt32 pitch, MInt32 w, MInt32 h, MUInt8* luma,
                                     MUInt8* cb, MUInt8* cr);

// Strip trailer (cjpeg_marker) and join (cjpeg_api)
MUInt32 JpgEncSetAttacher(JpgEncoder* enc, MInt32 flag);
MUInt32 ovxJpgEncoderAttachStreamInternal(JpgEncoder* enc, const MUInt8* second, MInt32 length);

// cjpeg_idct: the plain kernels (the reference for every SIMD twin), every
// kernel this build has that the processor runs (plain first, then its
// SIMD twins, the fastest last), and the one chosen for this processor.
void JpgFDCTQ_C(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult);
void JpgFDCTQ_HQ_C(MInt16* out, const MUInt8* src, MInt32 step, MInt32 pitch, const MUInt16* mult);
MInt32 JpgFdctKernels(MInt32 rounding, JpgFdctKernel* out, MInt32 max);
JpgFdctKernel JpgFdctSelect(MInt32 rounding);
