// Dequantisation and inverse DCT kernels: one block of 64 quantised
// coefficients (natural order) becomes 8x8, 4x4, 2x2 or 1 output samples in
// one step (dequantise, transform, add 128, clamp). The integer steps are
// exact: every implementation gives the same samples for every input, with
// all intermediate sums wrapping in 32 bits. Each kernel zeroes the whole
// coefficient block before it returns.
#pragma once

#include "platform/mtypes.h"

// dst: output sample (0, 0); step: bytes between adjacent samples of a row;
// pitch: bytes between rows; dq: 64 dequantisation factors; rowDouble:
// non-zero writes every row again pitch / 2 bytes further on; last: zigzag
// position of the last stored coefficient (selects short paths); scratch: 64
// words of work space.
typedef void (*JpgIdctKernel)(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch,
                              const MInt32* dq, MInt32 rowDouble, MInt32 last, MInt32* scratch);

void JpgDQIDCT8_ARMV7A(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq,
                       MInt32 rowDouble, MInt32 last, MInt32* scratch);
// The plain full-scale kernel; JpgDQIDCT8_ARMV7A uses a vector twin with the
// same results where the processor has one.
void JpgDQIDCT8_C(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
                  MInt32 last, MInt32* scratch);
void JpgDQIDCT4_ARMV7A(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq,
                       MInt32 rowDouble, MInt32 last, MInt32* scratch);
void JpgDQIDCT2_ARMV7A(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq,
                       MInt32 rowDouble, MInt32 last, MInt32* scratch);
void JpgDQIDCT1(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq,
                MInt32 rowDouble, MInt32 last, MInt32* scratch);
void JpgDQIDCT1_ARMV7A(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq,
                       MInt32 rowDouble, MInt32 last, MInt32* scratch);

// Plain variants of the full, 1/2 and 1/4 kernels: the same transforms with
// each odd-part product (for 1/4 each product) shifted before it is added,
// which can move a sample by one. Nothing in the decoder calls them.
void JpgDQIDCT8(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
                MInt32 last, MInt32* scratch);
void JpgDQIDCT4(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
                MInt32 last, MInt32* scratch);
void JpgDQIDCT2(MUInt8* dst, MInt16* coef, MInt32 step, MInt32 pitch, const MInt32* dq, MInt32 rowDouble,
                MInt32 last, MInt32* scratch);

// The kernel of scale index 0..3 (1, 1/2, 1/4, 1/8).
extern const JpgIdctKernel jpg_idct_kernels[4];

// Every full-scale kernel this build has that the processor runs: the plain
// one first, then its vector twins (AVX2 and AVX-512VL chosen at run time,
// NEON), the one JpgDQIDCT8_ARMV7A takes last.
struct JpgIdctKernelInfo {
    const char* name;
    JpgIdctKernel kernel;
};
MInt32 JpgIdct8Kernels(JpgIdctKernelInfo* out, MInt32 max);
