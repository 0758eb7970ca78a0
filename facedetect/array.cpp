// Image records cut from the arena and the matrix views through which the
// integral and cascade code reads image geometry. A view is made only from a
// record of a known depth; anything else gives null.
#include <cstring>

#include "facedetect/datastructs.h"

// Images are described by a header whose row stride is computed once at creation, with the pixels
// either supplied by the caller or placed in the same arena block. Making a view later turns depth
// and channels into a type code, which indexes this table of bytes per pixel to check the stride.
// Views share the image's pixels and own nothing, so they are valid only while the arena block and
// pixel data are.
const MInt32 fpry_cvPixSize[32] = {
    1, 1, 2, 4, 4, 8, 8, 0,  2, 2, 4, 8, 8, 16, 16, 0,
    3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0};

// Indexed by (low 8 bits of the depth) / 4, plus 1 when the sign bit is set.
const MInt8 fpry_cvDepthToType[18] = {-1, -1, 0, 1, -1, 2, -1, -1, 4, 3,
                                      -1, -1, -1, -1, -1, -1, 5, 6};

namespace {

MInt32 depthCode(MUInt32 depth) {
  // Depth 8 gives slot 2 and code 0. Depth 16 gives slot 5 and code 2 with the sign bit, but slot
  // 4 and -1 without it.
  const MUInt32 idx = (depth & 0xFFu) / 4 + ((depth & FD_DEPTH_SIGN) ? 1u : 0u);
  if (idx >= sizeof(fpry_cvDepthToType)) return -1;
  return fpry_cvDepthToType[idx];
}

}  // namespace

MInt32 fpry_ryWidthStep(MInt32 width, MUInt32 depth, MInt32 channels) {
  if (width < 0 || channels < 0) return 0;
  // Rows are padded to whole 32-bit words: 21 one-channel 8-bit pixels are 168 bits, hence 24
  // bytes.
  const MInt64 bits = MInt64(depth & ~FD_DEPTH_SIGN) * channels * width;
  const MInt64 step = (bits + 31) / 32 * 4;
  return step > 0x7FFFFFFF ? 0 : MInt32(step);
}

// Stores the data pointer as given, so its rows must already use the padded stride computed here.
ImageHeader* fpry_ryCreateImageHeader(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                                      void* data, MemManager* arena) {
  if (!arena || width < 0 || height < 0 || channels < 0) return nullptr;
  auto* img = static_cast<ImageHeader*>(fpry_ryAllocMem(sizeof(ImageHeader), arena));
  if (!img) return nullptr;
  img->headerSize = MInt32(sizeof(ImageHeader));
  img->width = width;
  img->height = height;
  img->depth = depth;
  img->channels = channels;
  img->widthStep = fpry_ryWidthStep(width, depth, channels);
  img->imageData = static_cast<MUInt8*>(data);
  return img;
}

ImageHeader* fpry_ryCreateImage(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                                MemManager* arena) {
  if (!arena || width < 0 || height < 0 || channels < 0) return nullptr;
  const MInt32 step = fpry_ryWidthStep(width, depth, channels);
  // Summed in 64 bits so that the size limit is tested before narrowing to MUInt32.
  const MUInt64 bytes = MUInt64(step) * MUInt64(height) + sizeof(ImageHeader);
  if (bytes > 0x40000000u) return nullptr;
  auto* block = static_cast<MUInt8*>(fpry_ryAllocMem(MUInt32(bytes), arena));
  if (!block) return nullptr;
  auto* img = reinterpret_cast<ImageHeader*>(block);
  img->headerSize = MInt32(sizeof(ImageHeader));
  img->width = width;
  img->height = height;
  img->depth = depth;
  img->channels = channels;
  img->widthStep = step;
  img->imageData = block + sizeof(ImageHeader);
  return img;
}

// The first 32-bit word tells a matrix from an image header. A matrix is returned itself, leaving
// the header argument untouched.
MatHeader* fpry_ryGetMat(const void* array, MatHeader* header, MInt32* coi) {
  if (coi) *coi = 0;
  if (!array) return nullptr;
  MUInt32 first;
  std::memcpy(&first, array, sizeof(first));
  if ((first & 0xFFFF0000u) == FD_MAT_MAGIC) {
    auto* m = const_cast<MatHeader*>(static_cast<const MatHeader*>(array));
    return m->data ? m : nullptr;
  }
  if (first != sizeof(ImageHeader) || !header) return nullptr;
  const auto* img = static_cast<const ImageHeader*>(array);
  if (!img->imageData) return nullptr;
  const MInt32 code = depthCode(img->depth);
  if (code < 0 || img->channels < 1 || img->channels > 4 || img->width < 1 || img->height < 1)
    return nullptr;
  // Three channels of depth 8 give 0 + 16, and entry 16 is 3 bytes.
  const MInt32 typeCode = code + 8 * (img->channels - 1);
  const MInt64 minStep = MInt64(fpry_cvPixSize[typeCode]) * img->width;
  if (minStep > 0x7FFFFFFF) return nullptr;
  MInt64 step = img->widthStep;
  if (img->height == 1) {
    step = 0;
  } else {
    if (step == 0 || step == 0x7FFFFFFF) step = minStep;
    if (step < minStep) return nullptr;
  }
  header->type = FD_MAT_MAGIC | MUInt32(typeCode);
  // A 21-pixel row with stride 24 has gaps, so it isn't marked continuous.
  if (img->height == 1 || step == minStep) header->type |= FD_MAT_CONT_FLAG;
  header->step = MInt32(step);
  header->refcount = nullptr;
  header->data = img->imageData;
  header->rows = img->height;
  header->cols = img->width;
  return header;
}
