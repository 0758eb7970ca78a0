// Baseline JPEG encoder: create an encoder for one image on an output stream,
// set its properties, hand it the image in bands of whole MCU rows (or as
// quantised coefficient blocks) and destroy it, which finishes the file.
// Output is SOF0 with one interleaved scan of one or three components and the
// typical Huffman tables.
//
// Call order: every band but the one that ends the image holds whole MCU rows
// (8 x Vmax rows), else 0x8001 and nothing is coded. Quality, sampling, image
// size, restart interval, table rotation, preview scale and application data
// are set before the first band; from the first coded MCU until the stream is
// finished they are refused with 0x8001. The frame-size rewrite (0x2011) is
// meant for after the rows.
//
// Header at creation (word 6): creation writes the whole header up to SOS and
// flushes it (0x8020 when the stream refuses any of it, nothing kept). Every
// later header step (each band, ovxJpgEncoderDefaultScanlines) writes SOF0
// and SOS again, and destroy does not finish the stream: the caller finishes
// it with ovxJpgEncoderGetProp 0x2012 (or through DefaultScanlines). A new
// quality set before any band writes the header again from its start.
#pragma once

#include "jpeg/jpeg_plat.h"

// Input formats (OVXJPG_FORMAT).
enum : MInt32 {
    OVXJPG_FMT_GREY = 0,
    OVXJPG_FMT_YUV420 = 1,
    OVXJPG_FMT_YUV422 = 2,
    OVXJPG_FMT_YUV440 = 3,
    OVXJPG_FMT_YUV444 = 4,
    OVXJPG_FMT_RGB_PLANAR = 5,
    OVXJPG_FMT_COEF = 6,
    OVXJPG_FMT_YCBYCR = 7,
    OVXJPG_FMT_CBYCRY = 8,
    OVXJPG_FMT_YCRYCB = 9,
    OVXJPG_FMT_CRYCBY = 10,
    OVXJPG_FMT_LINE_YC_CBCR = 11,
    OVXJPG_FMT_LINE_YC_CRCB = 12,
    OVXJPG_FMT_LINE_CY_CBCR = 13,
    OVXJPG_FMT_LINE_CY_CRCB = 14,
    OVXJPG_FMT_YCBCR_PACKED = 15,
    OVXJPG_FMT_RGB_PACKED = 16,
    OVXJPG_FMT_DECODER = 17,
    OVXJPG_FMT_DECODER_OTHER = 18,
    OVXJPG_FMT_RESERVED19 = 19,
    OVXJPG_FMT_RESERVED20 = 20,
    OVXJPG_FMT_NV420 = 21,
    OVXJPG_FMT_NV420B = 22,
    OVXJPG_FMT_RGB565 = 23,
};

// Sampling codes are the OVXJPG_SAMPLING values 0 (4:2:0), 1 (4:2:2),
// 2 (4:4:0), 3 (4:4:4) and 4 (grey) shared with the decoder.

// Property ids (OVXJPG_ENCPROP).
enum : MUInt32 {
    OVXJPG_ENCPROP_QUALITY = 0x2001,
    OVXJPG_ENCPROP_APPDATA = 0x2002,
    OVXJPG_ENCPROP_PROGRESS = 0x2003,
    OVXJPG_ENCPROP_PREVIEW_SCALE = 0x2004,
    OVXJPG_ENCPROP_PREVIEW_SIZE = 0x2005,
    OVXJPG_ENCPROP_PREVIEW_BUFFER = 0x2006,
    OVXJPG_ENCPROP_IMAGE_SIZE = 0x2007,
    OVXJPG_ENCPROP_RESTART = 0x2008,
    OVXJPG_ENCPROP_SAMPLING = 0x2009,
    OVXJPG_ENCPROP_BUFFER_SIZE = 0x200A,
    OVXJPG_ENCPROP_ROTATION = 0x200B,
    OVXJPG_ENCPROP_QUALITY_MODE = 0x200C,
    OVXJPG_ENCPROP_INDEX_INTERVAL = 0x200D,
    OVXJPG_ENCPROP_INDEX = 0x200E,
    OVXJPG_ENCPROP_INDEX_MEMSIZE = 0x200F,
    OVXJPG_ENCPROP_ATTACHER = 0x2010,
    OVXJPG_ENCPROP_FRAME_SIZE = 0x2011,
    OVXJPG_ENCPROP_FINISH = 0x2012,
};

// Create parameters, eleven words in this order.
typedef struct {
    MHandle stream;               // output stream (MStream, or the callback's handle)
    MInt32 width;                 // pixels
    MInt32 height;                // pixels; 0: grows with the rows handed in
    MInt32 bufferSize;            // output buffer bytes; 0 means 4096
    MInt32 format;                // OVXJPG_FMT_*
    MInt32 sampling;              // OVXJPG_SAMPLING_*, for formats without a fixed one
    MInt32 headerAtCreation;      // non-zero: the whole header is written at creation
    MHandle user;                 // handed to the allocate and free callbacks
    OvxJpgAllocProc allocProc;    // null: the C heap
    OvxJpgFreeProc freeProc;
    OvxJpgStreamProc streamProc;  // null: stream is an MStream
} OVXJPG_ENCPARAM;

// Progress registration of property 0x2003.
typedef struct {
    OvxJpgProgressProc proc;
    MHandle user;
} OVXJPG_ENCPROGRESS;

// Property 0x2006: the preview planes (only the first is read for the
// one-plane formats) and their pitches; each preview plane holds the image
// padded to whole MCUs and divided by the scale (property 0x2005).
typedef struct {
    MUInt8** planes;
    MInt32* pitches;
} OVXJPG_ENCPREVIEW;

// Property 0x200E: the index block (the decoder's OVXJPG_INDEX layout) and its
// size; the block stays the encoder's.
typedef struct {
    MInt32 size;
    void* block;
} OVXJPG_ENCINDEX;

typedef MHandle OVXJPG_ENCODER;

MUInt32 ovxJpgEncoderCreate(OVXJPG_ENCODER* out, const OVXJPG_ENCPARAM* param);
MUInt32 ovxJpgEncoderSetProp(OVXJPG_ENCODER enc, MUInt32 id, void* data, MUInt32 size);
MUInt32 ovxJpgEncoderGetProp(OVXJPG_ENCODER enc, MUInt32 id, void* buffer, MUInt32 size);
// planes/pitches: three entries (unused ones ignored); *firstRow is the row of
// the planes where this band starts; *rowCount the rows in the band.
MUInt32 ovxJpgEncoderScanlines(OVXJPG_ENCODER enc, MUInt8* const planes[3], const MInt32 pitches[3],
                               const MInt32* firstRow, const MInt32* rowCount);
MUInt32 ovxJpgEncoderDefaultScanlines(OVXJPG_ENCODER enc, MUInt8* const planes[3],
                                      const MInt32 pitches[3], const MInt32* firstRow,
                                      const MInt32* rowCount, MHandle stream);
MUInt32 ovxJpgEncoderWriteMCUs(OVXJPG_ENCODER enc, void* request);
MUInt32 ovxJpgEncoderCreateFromDecoder(OVXJPG_ENCODER* out, MHandle decoder, MHandle stream,
                                       MInt32 huffmanMode);
MUInt32 ovxJpgEncoderCreateFromEncoder(OVXJPG_ENCODER* out, OVXJPG_ENCODER source, MHandle stream,
                                       MInt32 huffmanMode);
// Joins a second strip (encoded with the attacher on) to the first in place:
// the first buffer must hold *firstLength + secondLength bytes; on success
// it holds the joined stream, with a new trailer when keepTrailer is set, and
// *firstLength its length. Strips must share width, layout and tables and
// have no restart markers (else 0x8010, the first buffer unchanged).
MUInt32 ovxJpgEncoderAttachStream(MUInt8* first, MInt32* firstLength, MInt32 keepTrailer, const MUInt8* second,
                                  MInt32 secondLength);
MUInt32 ovxJpgEncoderDestroy(OVXJPG_ENCODER enc);

// Writes 4, 2, 0; a text buffer of at least 9 bytes gets the date text.
MUInt32 ovxJpgGetVersionInfo(MInt32* major, MInt32* minor, MInt32* build, MChar* text, MInt32 size);
