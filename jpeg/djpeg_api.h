// JPEG decoder: baseline, extended-sequential and progressive streams, of one
// scan or several, decoded into planar component samples at the file's own
// subsampling (no colour conversion, no upsampling), at full size or scaled
// by 1/2, 1/4 or 1/8 inside the inverse transform; in bands from the top
// (ovxJpgDecoderScanlines) or as MCU runs (ovxJpgDecoderReadMCUs).
#pragma once

#include "jpeg/jpeg_plat.h"

// Create parameters (nine words; the stream handle, the user word and the
// callbacks are pointer-sized).
typedef struct {
    MHandle stream;            // MStream, or the handle the stream callback understands
    MInt32 indexInterval;      // MCUs between index entries, 0 = no index; written back as 0
                               // when the file has no index
    MInt32 bufferSize;         // input buffer in bytes, 0 = 4096
    MInt32 reserved3;          // not read
    MInt32 reserved4;          // not read
    MHandle user;              // user word of the allocator callbacks
    OvxJpgAllocProc alloc;     // null = C heap
    OvxJpgFreeProc free;       // null = C heap
    OvxJpgStreamProc streamProc;  // null = the stream is an MStream
} OVXJPG_DECPARAM;

// Sampling types (property OVXJPG_DECPROP_SAMPLING).
enum : MInt32 {
    OVXJPG_SAMPLING_420 = 0,
    OVXJPG_SAMPLING_422 = 1,
    OVXJPG_SAMPLING_440 = 2,
    OVXJPG_SAMPLING_444 = 3,
    OVXJPG_SAMPLING_GREY = 4,
    OVXJPG_SAMPLING_OTHER = 5,
};

// Read request of ovxJpgDecoderReadMCUs.
enum : MInt32 {
    OVXJPG_READ_POSITION = 0,   // position only
    OVXJPG_READ_COEFFICIENTS = 1,  // quantised coefficients, natural order, 16-bit
    OVXJPG_READ_SAMPLES = 2,    // planar samples
};
typedef struct {
    MUInt8** planes;   // three plane pointers (kind 1: plane 0 holds MInt16 coefficients)
    MInt32* pitches;   // three pitches in bytes (kind 1: pitch 0 counts coefficients)
} OVXJPG_READOUT;
typedef struct {
    MInt32 kind;       // OVXJPG_READ_*
    MInt32 count;      // MCUs to deliver; consumed by the call
    MInt32 column;     // MCU column of the first MCU
    MInt32 row;        // MCU row of the first MCU
    void* output;      // OVXJPG_READOUT*; kind 0: the decoder writes its handle here
} OVXJPG_READREQ;

// Property ids (OVXJPG_DECPROP); sizes in bytes.
enum : MUInt32 {
    OVXJPG_DECPROP_SIZE = 0x1001,         // get 8: {width, height}, unscaled
    OVXJPG_DECPROP_PRECISION = 0x1002,    // get 4: 8
    OVXJPG_DECPROP_SCALE = 0x1003,        // get/set 4: denominator 1, 2, 4 or 8
    OVXJPG_DECPROP_COMPONENTS = 0x1004,   // get 4
    OVXJPG_DECPROP_PROGRESS = 0x1005,     // set 8: {OvxJpgProgressProc, user} (pointer-sized each)
    OVXJPG_DECPROP_SCALEDSIZE = 0x1006,   // get 8: {columns, lines} of component 0 as written
    OVXJPG_DECPROP_MCUCOUNT = 0x1007,     // get 8: {MCUs per row, MCU rows}
    OVXJPG_DECPROP_MCUSIZE = 0x1008,      // get 8: {8 Hmax, 8 Vmax}
    OVXJPG_DECPROP_BLOCKS = 0x1009,       // get 4: blocks per MCU
    OVXJPG_DECPROP_SAMPLING = 0x100A,     // get 4: OVXJPG_SAMPLING_*
    OVXJPG_DECPROP_RATIO = 0x100B,        // get 8: {Hmax / H1, Vmax / V1}
    OVXJPG_DECPROP_BUILDINDEX = 0x100D,   // get any: index-building pass
    OVXJPG_DECPROP_MULTISCAN = 0x100E,    // get 4: 0 single scan, 1 progressive, 2 several scans
    OVXJPG_DECPROP_RGB = 0x100F,          // get 4: 1 for components 'R' 'G' 'B'
    OVXJPG_DECPROP_INDEX = 0x1010,        // get/set 8: {size, pointer} of the index block
    OVXJPG_DECPROP_STREAM = 0x1011,       // set pointer-sized: new stream handle
    OVXJPG_DECPROP_INDEXMEMORY = 0x1012,  // set 4: index by memory budget
};

// Record of property 0x1005 and of the {size, pointer} properties.
typedef struct {
    OvxJpgProgressProc proc;
    MHandle user;
} OVXJPG_PROGRESS;
typedef struct {
    MInt32 size;
    void* block;
} OVXJPG_INDEXBLOCK;

typedef struct OvxJpgDecoder* OVXJPG_DECODER;

OVXJPG_ERR ovxJpgDecoderCreate(OVXJPG_DECODER* decoder, OVXJPG_DECPARAM* param);
OVXJPG_ERR ovxJpgDecoderGetProp(OVXJPG_DECODER decoder, MUInt32 id, void* buffer, MInt32 size);
OVXJPG_ERR ovxJpgDecoderSetProp(OVXJPG_DECODER decoder, MUInt32 id, const void* data, MInt32 size);
// planes/pitches: three each (grey uses plane 0); rows: lines of the unscaled
// image, cut to the lines not yet delivered and written back when cut.
// A call decodes whole MCU rows, ceil(rows / MCU height) of them, and writes
// each in full (clipped only at the image's right and bottom edges): the
// planes must hold that many MCU rows of every component at the current
// scale, not only the lines asked for. Asking 10 lines of a 4:2:0 file writes
// 16 luma and 8 chroma lines, and the delivered count still grows by 10.
OVXJPG_ERR ovxJpgDecoderScanlines(OVXJPG_DECODER decoder, MUInt8** planes, MInt32* pitches,
                                  void* unused, MInt32* rows);
OVXJPG_ERR ovxJpgDecoderReadMCUs(OVXJPG_DECODER decoder, OVXJPG_READREQ* request);
OVXJPG_ERR ovxJpgDecoderDefaultScanlines(OVXJPG_DECODER decoder, MUInt8** planes, MInt32* pitches,
                                         void* unused, MInt32* rows, MHandle stream);
OVXJPG_ERR ovxJpgDecoderDestroy(OVXJPG_DECODER decoder);
