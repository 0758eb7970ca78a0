// Image and matrix headers of the tracker's array library. Blocks come from
// VELBROcmAlloc: 32-byte aligned, with the raw block address kept in the
// pointer-sized word just before the aligned address. Matrix data begins
// with a shared reference counter; image pixel blocks are owned outright.
#include "engine/cmarray.h"

#include <cstring>

namespace {

// Caps a request at 1 GiB, so adding the alignment slack in VELBROcmAlloc cannot wrap a 32-bit
// size.
constexpr MUInt32 kMaxAlloc = 0x40000000u;
constexpr uintptr_t kAlign = 32;

// Bytes per element by the 5-bit type code; code 7 of each channel group is 0.
constexpr MInt32 kElemSize[32] = {
    1, 1, 2, 2, 4, 4, 8, 0,  2, 2, 4, 4, 8, 8, 16, 0,
    3, 3, 6, 6, 12, 12, 24, 0, 4, 4, 8, 8, 16, 16, 32, 0,
};

// Copies the word out bytewise because the caller does not yet know which header type it holds.
// The pointer must not be null, so both type tests check that first.
MUInt32 FirstWord(const void* array) {
  MUInt32 w;
  std::memcpy(&w, array, sizeof(w));
  return w;
}

// Depth word to depth code, -1 when the depth has no type code.
MInt32 DepthToCode(MUInt32 depth) {
  switch (depth) {
    case VELBROCM_DEPTH_8U: return VELBROCM_8U;
    case VELBROCM_DEPTH_8S: return VELBROCM_8S;
    case VELBROCM_DEPTH_16U: return VELBROCM_16U;
    case VELBROCM_DEPTH_16S: return VELBROCM_16S;
    case VELBROCM_DEPTH_32S: return VELBROCM_32S;
    case VELBROCM_DEPTH_32F: return VELBROCM_32F;
    case VELBROCM_DEPTH_64F: return VELBROCM_64F;
    default: return -1;
  }
}

// The 1-bit depth is accepted for image headers although it has no type code, so such an image can
// be created but VELBROcmGetMat returns null for it.
bool ValidDepth(MUInt32 depth) {
  return depth == VELBROCM_DEPTH_1U || DepthToCode(depth) >= 0;
}

}  // namespace

// The mask drops the matrix mark and the contiguous flag, so a full header type word works as well
// as a bare code. Two-channel 16S is 3 + 8 = 11, which gives 4 bytes.
MInt32 VELBROcmElemSize(MInt32 type) { return kElemSize[type & 31]; }

MInt32 VELBROcmIsMat(const void* array) {
  return array != nullptr && (FirstWord(array) & VELBROCM_MAT_MAGIC_MASK) == VELBROCM_MAT_MAGIC;
}

// The value 40 acts as a mark, not as sizeof: with 8-byte pointers the struct is larger than that.
// A header whose nSize was not set is not recognised by any function here.
MInt32 VELBROcmIsImage(const void* array) {
  return array != nullptr && FirstWord(array) == VELBROCM_IMAGE_HEADER_SIZE;
}

void* VELBROcmAlloc(MMemContext ctx, MUInt32 size) {
  if (size > kMaxAlloc) return nullptr;
  // The raw address is kept in a pointer-sized word, so the slack in front
  // of the aligned address is at least sizeof(void*).
  const MUInt32 slack = (size >= 4096 ? 64u : 32u) + static_cast<MUInt32>(sizeof(void*));
  MUInt8* raw = static_cast<MUInt8*>(MMemAlloc(ctx, size + slack));
  if (raw == nullptr) return nullptr;
  // Skips room for the saved pointer first, then rounds up to 32. With 8-byte pointers a raw
  // address of 0x1010 becomes 0x1018 and then 0x1020, and the raw address is stored at 0x1018.
  uintptr_t a = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
  a = (a + kAlign - 1) & ~(kAlign - 1);
  MUInt8* aligned = reinterpret_cast<MUInt8*>(a);
  std::memcpy(aligned - sizeof(void*), &raw, sizeof(void*));
  return aligned;
}

// Takes the address of the caller's pointer variable and sets that variable to null, so freeing
// through it twice is harmless. The block must come from VELBROcmAlloc, because the word in front
// of it is read as the raw address.
void VELBROcmFree(MMemContext ctx, void* pointer) {
  if (pointer == nullptr) return;
  MUInt8* aligned;
  std::memcpy(&aligned, pointer, sizeof(aligned));
  if (aligned == nullptr) return;
  void* raw;
  std::memcpy(&raw, aligned - sizeof(void*), sizeof(void*));
  MMemFree(ctx, raw);
  aligned = nullptr;
  std::memcpy(pointer, &aligned, sizeof(aligned));
}

VELBROcmImage* VELBROcmInitImageHeader(VELBROcmImage* header, MInt32 width, MInt32 height,
                                      MUInt32 depth, MInt32 channels, MInt32 origin,
                                      MInt32 alignment) {
  if (header == nullptr || width < 0 || height < 0 || channels < 0 || !ValidDepth(depth) ||
      (alignment != 4 && alignment != 8))
    return nullptr;
  if (channels == 0) channels = 1;
  if (channels > 4) return nullptr;
  const MInt64 bits = depth & 255;
  // Rounds bits up to whole bytes, then the row up to the alignment. Five 8-bit pixels of 3
  // channels take 15 bytes, so the step is 16 with alignment 4. The mask with 255 above removes
  // the sign flag from the bit count.
  MInt64 step = (bits * width * channels + 7) / 8;
  step = (step + alignment - 1) & ~static_cast<MInt64>(alignment - 1);
  const MInt64 total = step * height;
  if (step > 0x7FFFFFFF || total > 0x7FFFFFFF) return nullptr;
  // Clears both data pointers, which VELBROcmCreateData needs to find null. Pixels a reused header
  // still points to are not freed here, so release them first.
  std::memset(header, 0, sizeof(*header));
  header->nSize = VELBROCM_IMAGE_HEADER_SIZE;
  header->nChannels = channels;
  header->depth = depth;
  header->origin = origin;
  header->width = width;
  header->height = height;
  header->widthStep = static_cast<MInt32>(step);
  header->imageSize = static_cast<MInt32>(total);
  return header;
}

VELBROcmImage* VELBROcmCreateImageHeader(MMemContext ctx, MInt32 width, MInt32 height,
                                        MUInt32 depth, MInt32 channels) {
  VELBROcmImage* h = static_cast<VELBROcmImage*>(VELBROcmAlloc(ctx, sizeof(VELBROcmImage)));
  if (h == nullptr) return nullptr;
  if (VELBROcmInitImageHeader(h, width, height, depth, channels, 0, 4) == nullptr) {
    VELBROcmFree(ctx, &h);
    return nullptr;
  }
  return h;
}

VELBROcmImage* VELBROcmCreateImage(MMemContext ctx, MInt32 width, MInt32 height, MUInt32 depth,
                                  MInt32 channels) {
  VELBROcmImage* h = VELBROcmCreateImageHeader(ctx, width, height, depth, channels);
  if (h == nullptr) return nullptr;
  // On failure no pixel block is attached, so releasing the header alone is enough.
  if (VELBROcmCreateData(ctx, h) != 0) {
    VELBROcmReleaseImageHeader(ctx, &h);
    return nullptr;
  }
  return h;
}

MInt32 VELBROcmCreateData(MMemContext ctx, void* array) {
  if (VELBROcmIsImage(array)) {
    VELBROcmImage* img = static_cast<VELBROcmImage*>(array);
    // Refuses a header that already has pixels, since overwriting the pointer would lose the old
    // block.
    if (img->imageData != nullptr || img->imageSize < 0) return VELBROCM_BADARG;
    img->imageData = static_cast<MUInt8*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(img->imageSize)));
    if (img->imageData == nullptr) return VELBROCM_NULLPTR;
    img->imageDataOrigin = img->imageData;
    return 0;
  }
  if (VELBROcmIsMat(array)) {
    VELBROcmMat* m = static_cast<VELBROcmMat*>(array);
    if (m->data != nullptr || m->rows < 1 || m->cols < 1) return VELBROCM_BADARG;
    // A single-row matrix stores step 0, so its row length is worked out from the columns and the
    // element size.
    const MInt64 rowBytes =
        m->step != 0 ? m->step : static_cast<MInt64>(m->cols) * VELBROcmElemSize(m->type);
    // The 36 extra bytes cover the 32 in front of the data, where the counter lives, and 4 more.
    // One row of ten 32S elements needs 40 + 36 = 76 bytes.
    const MInt64 total = rowBytes * m->rows + 36;
    if (total > kMaxAlloc) return VELBROCM_NULLPTR;
    MUInt8* block = static_cast<MUInt8*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(total)));
    if (block == nullptr) return VELBROCM_NULLPTR;
    m->refcount = reinterpret_cast<MInt32*>(block);
    *m->refcount = 1;
    m->data = block + kAlign;  // the block is 32-aligned: next boundary after the counter
    return 0;
  }
  return VELBROCM_BADARG;
}

// Frees the header only. Pixels still attached must be released before, as VELBROcmReleaseImage
// does.
void VELBROcmReleaseImageHeader(MMemContext ctx, VELBROcmImage** header) {
  if (header == nullptr || *header == nullptr) return;
  VELBROcmFree(ctx, header);
}

void cmDecRefData(MMemContext ctx, VELBROcmMat* matrix) {
  if (!VELBROcmIsMat(matrix) || matrix->data == nullptr) return;
  // This header lets go of the data even when other headers still share it; the block itself goes
  // only when the counter reaches zero. A null counter means the data was lent by the caller, so
  // nothing is freed.
  matrix->data = nullptr;
  if (matrix->refcount != nullptr && --*matrix->refcount == 0) {
    // The counter sits at the start of the block, so its address is the one VELBROcmAlloc
    // returned; data lies 32 bytes further on and must not be passed to VELBROcmFree.
    void* block = matrix->refcount;
    VELBROcmFree(ctx, &block);
  }
  matrix->refcount = nullptr;
}

void VELBROcmReleaseData(MMemContext ctx, void* array) {
  if (VELBROcmIsImage(array)) {
    VELBROcmImage* img = static_cast<VELBROcmImage*>(array);
    // The free goes through imageDataOrigin, the allocated block. If that is null, the pixels in
    // imageData are only detached.
    VELBROcmFree(ctx, &img->imageDataOrigin);
    img->imageData = nullptr;
  } else if (VELBROcmIsMat(array)) {
    cmDecRefData(ctx, static_cast<VELBROcmMat*>(array));
  }
}

void VELBROcmReleaseImage(MMemContext ctx, VELBROcmImage** image) {
  if (image == nullptr || *image == nullptr) return;
  VELBROcmReleaseData(ctx, *image);
  VELBROcmReleaseImageHeader(ctx, image);
}

VELBROcmMat* VELBROcmInitMatHeader(VELBROcmMat* header, MInt32 rows, MInt32 cols, MInt32 type,
                                  void* data, MInt32 step) {
  if (header == nullptr || rows < 1 || cols < 1) return nullptr;
  // Reduces the type to its five code bits; depth code 7 then has element size 0 and is refused
  // below.
  type &= VELBROCM_MAT_TYPE_MASK;
  const MInt64 minStep = static_cast<MInt64>(cols) * VELBROcmElemSize(type);
  if (minStep == 0 || minStep > 0x7FFFFFFF) return nullptr;
  MUInt32 cont = 0;
  if (rows == 1) {
    step = 0;
    cont = VELBROCM_MAT_CONT_FLAG;
  } else if (step == 0 || step == 0x7FFFFFFF) {
    step = static_cast<MInt32>(minStep);
    cont = VELBROCM_MAT_CONT_FLAG;
  } else {
    if (step < minStep) return nullptr;
    if (step == minStep) cont = VELBROCM_MAT_CONT_FLAG;
  }
  header->type = VELBROCM_MAT_MAGIC | cont | static_cast<MUInt32>(type);
  header->step = step;
  // No counter means the header does not own its data, so releasing it leaves the caller's memory
  // alone.
  header->refcount = nullptr;
  header->data = static_cast<MUInt8*>(data);
  header->rows = rows;
  header->cols = cols;
  return header;
}

VELBROcmMat* VELBROcmGetMat(const void* array, VELBROcmMat* header) {
  // A matrix is returned as it is and the header argument stays untouched, so callers must use the
  // returned pointer. An image is described in the header over the same pixels, without copying or
  // taking ownership.
  if (VELBROcmIsMat(array)) return const_cast<VELBROcmMat*>(static_cast<const VELBROcmMat*>(array));
  if (!VELBROcmIsImage(array) || header == nullptr) return nullptr;
  const VELBROcmImage* img = static_cast<const VELBROcmImage*>(array);
  const MInt32 code = DepthToCode(img->depth);
  if (code < 0 || img->nChannels < 1 || img->nChannels > 4) return nullptr;
  if (VELBROcmInitMatHeader(header, img->height, img->width, code + (img->nChannels - 1) * 8,
                            img->imageData, img->widthStep) == nullptr)
    return nullptr;
  return header;
}

void VELBROcmGetSize(VELBROcmSize* size, const void* array) {
  if (size == nullptr) return;
  // Anything that is neither a matrix nor an image reports 0 x 0.
  size->width = size->height = 0;
  if (VELBROcmIsMat(array)) {
    const VELBROcmMat* m = static_cast<const VELBROcmMat*>(array);
    size->width = m->cols;
    size->height = m->rows;
  } else if (VELBROcmIsImage(array)) {
    const VELBROcmImage* img = static_cast<const VELBROcmImage*>(array);
    size->width = img->width;
    size->height = img->height;
  }
}

VELBROcmMat* VELBROcmCreateMatHeader(MMemContext ctx, MInt32 rows, MInt32 cols, MInt32 type) {
  VELBROcmMat* m = static_cast<VELBROcmMat*>(VELBROcmAlloc(ctx, sizeof(VELBROcmMat)));
  if (m == nullptr) return nullptr;
  if (VELBROcmInitMatHeader(m, rows, cols, type, nullptr, 0) == nullptr) {
    VELBROcmFree(ctx, &m);
    return nullptr;
  }
  return m;
}

VELBROcmMat* VELBROcmCreateMat(MMemContext ctx, MInt32 rows, MInt32 cols, MInt32 type) {
  VELBROcmMat* m = VELBROcmCreateMatHeader(ctx, rows, cols, type);
  if (m == nullptr) return nullptr;
  if (VELBROcmCreateData(ctx, m) != 0) {
    VELBROcmFree(ctx, &m);
    return nullptr;
  }
  return m;
}

void VELBROcmReleaseMat(MMemContext ctx, VELBROcmMat** matrix) {
  if (matrix == nullptr || *matrix == nullptr) return;
  // Drops this header's share of the data before the header goes, since the counter is reached
  // through it.
  cmDecRefData(ctx, *matrix);
  VELBROcmFree(ctx, matrix);
}
