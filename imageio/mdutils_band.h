// Band codecs: an encoder fed rows from successive bitmaps, a decoder that
// fills successive bitmaps with the next rows, and the strip encoder whose
// separately encoded strips (on any threads) are joined into one JPEG.
#pragma once

#include "imageio/codecfactory.h"

struct MdBandEncoder;
struct MdBandDecoder;
struct MdStripEncoder {
  MInt32 width;
  MInt32 height;
  MUInt32 quality;  // 3..100
};

// JPEG at quality 85; save list. A band whose height is not a multiple of 16
// is taken only when it reaches the end of the image (else 3).
MUInt32 MdEncoder_Create(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, const MInt32 size[2],
                         MUInt32 colour, MdBandEncoder** out);
MUInt32 MdEncoder_Scanlines(MdBandEncoder* encoder, const MBITMAP* band);
// Finishes the file; 2 for null.
MUInt32 MdEncoder_Destroy(MdBandEncoder* encoder);

// A null size decodes at the image's size; load list.
MUInt32 MdDecoder_Create(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, const MInt32* size,
                         MUInt32 colour, MdBandDecoder** out);
// The next min(band height, rows left) rows into the band's top; 2 past the
// last row.
MUInt32 MdDecoder_Scanlines(MdBandDecoder* decoder, MBITMAP* band);
// Puts the stream back where it was at creation; 0 for null.
MUInt32 MdDecoder_Destroy(MdBandDecoder* decoder);

MUInt32 MdMultiThread_CreateEncoder(MInt32 width, MInt32 height, MUInt32 fileType, MUInt32 quality,
                                    MdStripEncoder** out);
MUInt32 MdMultiThread_DestoryEncoder(MdStripEncoder* record);
// Rows startRow .. startRow + rowCount - 1 of the image as one strip stream
// ending with the attacher trailer. The strip must lie inside the image and
// the image have the record's width (else 2). Save list.
MUInt32 MdMultiThread_Encode(ZEKO_HANDLE zeko, const MdStripEncoder* record, MStream output,
                             const MBITMAP* image, const MInt32* startRow, MInt32* rowCount);
// The second strip joined to the first (without trailer) into the output, or
// the first copied unchanged: 0, 2, 4 (no buffer for both streams), 0x1006 /
// 0x1007 (a short read or write) or the join's code.
MUInt32 MdMultiThread_AttachStream(const MdStripEncoder* record, MStream output, MStream first,
                                   MStream second);
// The first buffer must hold both lengths; the joined length is stored back.
MUInt32 MdUtilsJpgAttachStream(MUInt8* first, MUInt32* firstLength, MUInt32 keepTrailer,
                               const MUInt8* second, MUInt32 secondLength);
