// Read-only tables shared by the JPEG decoder and encoder. 64-entry tables are
// in natural (8x8 row-major) order unless zigzag order is named. Huffman
// tables are 17 count bytes (byte 0 unused, bytes 1..16 the number of
// codes of each length) followed by their symbol tables.
#pragma once

#include "platform/mtypes.h"

// Zigzag position -> natural index (jpg_natural_order); 16 trailing entries
// of 63 keep an index that runs past the last position inside the block.
// Natural index -> zigzag position (jpg_zigzag_tbl). Both are constants the
// inner loops read without an indirection.
constexpr MUInt8 jpg_natural_order[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

constexpr MUInt8 jpg_zigzag_tbl[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};


// Typical Huffman tables.
extern const MUInt8 jpg_bits_dc_luminance[17];
extern const MUInt8 jpg_val_dc_luminance[12];
extern const MUInt8 jpg_bits_dc_chrominance[17];
extern const MUInt8 jpg_val_dc_chrominance[12];
extern const MUInt8 jpg_bits_ac_luminance[17];
extern const MUInt8 jpg_val_ac_luminance[162];
extern const MUInt8 jpg_bits_ac_chrominance[17];
extern const MUInt8 jpg_val_ac_chrominance[162];

// Reduced AC tables of the encoder (41 symbols each, no run above 3).
extern const MUInt8 jpg_bits_ac_luminance_clip[17];
extern const MUInt8 jpg_val_ac_luminance_clip[41];
extern const MUInt8 jpg_bits_ac_chrominance_clip[17];
extern const MUInt8 jpg_val_ac_chrominance_clip[41];

// Typical quantisation tables, natural order.
extern const MUInt8 jpg_std_luminance_quant_tbl[64];
extern const MUInt8 jpg_std_chrominance_quant_tbl[64];

// Encoder: round(32768 / i) for i = 1..255, entry 0 = 32768.
extern const MUInt16 jpg_invquant_tbl[256];
// Encoder: 4096 / (a(u) a(v)) rounded, the scaled-DCT factors of the fast
// forward transform.
extern const MUInt16 jpg_aanscale_tbl[64];

// Decoder: Q14 factors per scale index (1, 1/2, 1/4, 1/8) multiplied into the
// quantisers to give the dequantisation tables of each kernel.
extern const MInt16 jpg_idct_scale_tbl[4][64];
// Highest zigzag position a block decoded at each scale index still needs.
extern const MInt32 jpg_scalese_tbl[4];
// (-1 << s) + 1: added to an s-bit magnitude whose top bit is 0.
extern const MInt32 jpg_extend_tbl[16];
// Sampling type by H + 3 V of the first component (6 where a factor is 0).
extern const MInt32 jpg_yuvsample_tbl[9];
// Edge mode of a block by h + 3 v (0 inside, 1 crossing, 2 outside):
// 0 whole block, 1 clip columns, 2 clip rows, 3 clip both, 4 skip.
extern const MInt32 jpg_mcumode_tbl[9];
// Per layout code: bytes between horizontally adjacent samples of components 0..2.
extern const MUInt8 jpg_yccrun_tbl[24][3];

// Encoder tables by input format 0..23.
extern const MInt32 jpg_layer_tbl[24];
extern const MInt32 jpg_yuv_tbl[24];
// Number of significant bits of 0..31.
extern const MUInt8 jpg_valbits_tbl[32];
extern const MInt32 jpg_yccsubsample_tbl[5];
// Encoder RGB -> YCbCr products in Q16, 8 blocks of 256: 19595 i, 38470 i,
// 7471 i + 32768, -11059 i, -21709 i, 32768 i + (128 << 16) + 32767,
// -27439 i, -5329 i. The sixth block serves blue-to-Cb and red-to-Cr.
extern const MInt32 jpg_rgb2ycc_tbl[8 * 256];
