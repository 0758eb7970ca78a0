// Small array library under the feature tracker: image and matrix headers
// over 32-byte-aligned pixel blocks with reference-counted matrix data.
// Every allocation goes to the memory context given as the first argument;
// results are 0 or small negative codes (see VELBROcm error codes below).
#pragma once

#include "platform/mem.h"
#include "platform/mtypes.h"

// Error codes shared by the array library, the image operations, corner
// detection, optical flow and the tracker.
enum : MInt32 {
  VELBROCM_OK = 0,
  VELBROCM_BADSIZE = -1,     // bad size or step
  VELBROCM_NULLPTR = -2,     // null argument, header or data allocation failed
  VELBROCM_NOMEM = -3,       // no memory (tracker and optical flow)
  VELBROCM_BADSCALE = -4,    // filter state whose scale is not 1
  VELBROCM_BADFLAG = -9,     // bad flags
  VELBROCM_BADRANGE = -11,   // bad range
  VELBROCM_BADCHANNEL = -12, // several channels where one is needed
  VELBROCM_BADARG = -14,     // bad argument or state
  VELBROCM_BADFORMAT = -104, // bad type or format
  VELBROCM_SIZEMISMATCH = -105,
  VELBROCM_DEPTHMISMATCH = -108,
};

// Depth words of an image header.
enum : MUInt32 {
  VELBROCM_DEPTH_SIGN = 0x80000000u,
  VELBROCM_DEPTH_1U = 1,
  VELBROCM_DEPTH_8U = 8,
  VELBROCM_DEPTH_16U = 16,
  VELBROCM_DEPTH_32F = 32,
  VELBROCM_DEPTH_64F = 64,
  VELBROCM_DEPTH_8S = 0x80000008u,
  VELBROCM_DEPTH_16S = 0x80000010u,
  VELBROCM_DEPTH_32S = 0x80000020u,
};

// Matrix type codes: depth code in bits 0-2, channels - 1 in bits 3-4.
enum : MInt32 {
  VELBROCM_8U = 0,
  VELBROCM_8S = 1,
  VELBROCM_16U = 2,
  VELBROCM_16S = 3,
  VELBROCM_32S = 4,
  VELBROCM_32F = 5,
  VELBROCM_64F = 6,
};
#define VELBROCM_MAKETYPE(depth, cn) (((depth) & 7) + (((cn) - 1) << 3))

enum : MUInt32 {
  VELBROCM_MAT_MAGIC = 0x42420000u,      // matrix mark in the upper half
  VELBROCM_MAT_MAGIC_MASK = 0xFFFF0000u,
  VELBROCM_MAT_CONT_FLAG = 0x200u,       // rows are contiguous
  VELBROCM_MAT_TYPE_MASK = 0x1Fu,
};

#define VELBROCM_IMAGE_HEADER_SIZE 40

// Image header: ten fields in this order.
struct VELBROcmImage {
  MInt32 nSize;        // always 40: identifies an image header
  MInt32 nChannels;    // 1 to 4
  MUInt32 depth;       // bits per element with the sign flag
  MInt32 origin;       // 0: top-left
  MInt32 width;
  MInt32 height;
  MInt32 imageSize;    // height x widthStep bytes
  MUInt8* imageData;   // first row
  MInt32 widthStep;    // bytes per row
  MUInt8* imageDataOrigin;  // allocated block (equal to imageData)
};

// Matrix header: six fields in this order.
struct VELBROcmMat {
  MUInt32 type;        // mark | contiguous flag | type code
  MInt32 step;         // bytes per row; 0 for a single-row matrix
  MInt32* refcount;    // shared counter at the head of the data block
  MUInt8* data;        // first element, 32-byte aligned
  MInt32 rows;
  MInt32 cols;
};

struct VELBROcmSize {
  MInt32 width;
  MInt32 height;
};

MInt32 VELBROcmElemSize(MInt32 type);  // bytes per element of a type code, 0 for none
MInt32 VELBROcmIsMat(const void* array);
MInt32 VELBROcmIsImage(const void* array);

void* VELBROcmAlloc(MMemContext ctx, MUInt32 size);
void VELBROcmFree(MMemContext ctx, void* pointer);  // pointer: address of the pointer variable

VELBROcmImage* VELBROcmInitImageHeader(VELBROcmImage* header, MInt32 width, MInt32 height,
                                      MUInt32 depth, MInt32 channels, MInt32 origin,
                                      MInt32 alignment);
VELBROcmImage* VELBROcmCreateImageHeader(MMemContext ctx, MInt32 width, MInt32 height,
                                        MUInt32 depth, MInt32 channels);
VELBROcmImage* VELBROcmCreateImage(MMemContext ctx, MInt32 width, MInt32 height, MUInt32 depth,
                                  MInt32 channels);
MInt32 VELBROcmCreateData(MMemContext ctx, void* array);
void VELBROcmReleaseImageHeader(MMemContext ctx, VELBROcmImage** header);
void VELBROcmReleaseData(MMemContext ctx, void* array);
void VELBROcmReleaseImage(MMemContext ctx, VELBROcmImage** image);
void cmDecRefData(MMemContext ctx, VELBROcmMat* matrix);

VELBROcmMat* VELBROcmInitMatHeader(VELBROcmMat* header, MInt32 rows, MInt32 cols, MInt32 type,
                                  void* data, MInt32 step);
VELBROcmMat* VELBROcmGetMat(const void* array, VELBROcmMat* header);
void VELBROcmGetSize(VELBROcmSize* size, const void* array);
VELBROcmMat* VELBROcmCreateMatHeader(MMemContext ctx, MInt32 rows, MInt32 cols, MInt32 type);
VELBROcmMat* VELBROcmCreateMat(MMemContext ctx, MInt32 rows, MInt32 cols, MInt32 type);
void VELBROcmReleaseMat(MMemContext ctx, VELBROcmMat** matrix);
