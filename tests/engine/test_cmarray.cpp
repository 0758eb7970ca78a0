// Image and matrix headers of the tracker's array library.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/cmarray.h"
#include "engine/cmimgproc.h"

namespace {

// Checks the headers, allocation, sharing and thresholding of the array library, mostly through
// tables of inputs with the expected step or refusal. Images and matrices carry their layout in a
// header, and a matrix view borrows an image's pixels while a matrix of its own counts its users.
// Release calls take the address of the pointer and clear it. Whatever came from a pool has to go
// back to the same pool before that pool is destroyed.
bool Aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31) == 0; }

// Size 0 must still give a real, aligned block, while a request one byte above 0x40000000 is
// refused with null.
TEST(CmAlloc, SizesAndAlignment) {
  for (MUInt32 size : {0u, 1u, 31u, 4095u, 4096u, 100000u}) {
    void* p = VELBROcmAlloc(0, size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(Aligned32(p)) << size;
    VELBROcmFree(0, &p);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(VELBROcmAlloc(0, 0x40000001u), nullptr);
  void* none = nullptr;
  VELBROcmFree(0, &none);  // null value: nothing
  VELBROcmFree(0, nullptr);
}

TEST(CmImage, HeaderFields) {
  struct Case {
    MInt32 w, h;
    MUInt32 depth;
    MInt32 cn, align;
    MInt32 step;  // -1: refused
  };
  // A step is the row's bits rounded up to bytes, then to the alignment: 10 pixels of 3 channels
  // take 30 bytes and become 32, and 9 one-bit pixels take 2 bytes and become 4. Zero channels
  // count as one. A negative size or channel count, depth 12 and alignment 2 are refused.
  const Case cases[] = {
      {10, 3, VELBROCM_DEPTH_8U, 1, 4, 12},  {10, 3, VELBROCM_DEPTH_8U, 3, 4, 32},
      {10, 3, VELBROCM_DEPTH_8U, 0, 8, 16},  {5, 2, VELBROCM_DEPTH_32S, 1, 4, 20},
      {7, 1, VELBROCM_DEPTH_16S, 1, 4, 16},  {9, 1, VELBROCM_DEPTH_1U, 1, 4, 4},
      {-1, 3, VELBROCM_DEPTH_8U, 1, 4, -1},  {4, -2, VELBROCM_DEPTH_8U, 1, 4, -1},
      {4, 4, 12, 1, 4, -1},                  {4, 4, VELBROCM_DEPTH_8U, -1, 4, -1},
      {4, 4, VELBROCM_DEPTH_8U, 1, 2, -1},
  };
  for (const Case& c : cases) {
    VELBROcmImage h{};
    VELBROcmImage* r = VELBROcmInitImageHeader(&h, c.w, c.h, c.depth, c.cn, 0, c.align);
    if (c.step < 0) {
      EXPECT_EQ(r, nullptr) << c.w << "x" << c.h;
      continue;
    }
    ASSERT_EQ(r, &h);
    EXPECT_EQ(h.nSize, 40);
    EXPECT_EQ(h.nChannels, c.cn == 0 ? 1 : c.cn);
    EXPECT_EQ(h.widthStep, c.step);
    EXPECT_EQ(h.imageSize, c.step * c.h);
    // Setting up a header allocates no pixels; the data pointer stays null.
    EXPECT_EQ(h.imageData, nullptr);
  }
}

TEST(CmImage, CreateViewRelease) {
  VELBROcmImage* img = VELBROcmCreateImage(0, 13, 5, VELBROCM_DEPTH_8U, 1);
  ASSERT_NE(img, nullptr);
  EXPECT_TRUE(Aligned32(img->imageData));
  EXPECT_EQ(img->imageData, img->imageDataOrigin);
  // A second allocation is refused, since it would overwrite the only pointer to the first buffer.
  EXPECT_EQ(VELBROcmCreateData(0, img), VELBROCM_BADARG);  // data already present
  VELBROcmMat view;
  ASSERT_EQ(VELBROcmGetMat(img, &view), &view);
  EXPECT_EQ(view.rows, 5);
  EXPECT_EQ(view.cols, 13);
  EXPECT_EQ(view.step, 16);
  // The view shares the image's pixels, so it must not be read through once the image is released.
  EXPECT_EQ(view.data, img->imageData);
  EXPECT_EQ(view.type & 0xFFFF0000u, VELBROCM_MAT_MAGIC);
  EXPECT_EQ(view.type & 0x1Fu, 0u);
  EXPECT_EQ(view.type & VELBROCM_MAT_CONT_FLAG, 0u);  // 16 > 13: rows not contiguous
  VELBROcmSize sz;
  VELBROcmGetSize(&sz, img);
  EXPECT_EQ(sz.width, 13);
  EXPECT_EQ(sz.height, 5);
  VELBROcmReleaseImage(0, &img);
  EXPECT_EQ(img, nullptr);
  // The same calls accept an image pointer, so an unknown object has to be recognised by its
  // contents and refused.
  int notAnArray = 7;
  EXPECT_EQ(VELBROcmGetMat(&notAnArray, &view), nullptr);
  EXPECT_EQ(VELBROcmCreateData(0, &notAnArray), VELBROCM_BADARG);
}

TEST(CmMat, HeaderSteps) {
  struct Case {
    MInt32 rows, cols, type, step;
    bool ok;
    MInt32 wantStep;
    bool contiguous;
  };
  // Steps 0 and 0x7FFFFFFF both ask for tight rows: 10 columns of 4 bytes give 40. A step of 48
  // leaves gaps and clears the contiguous flag, and 39 is too short for a row. A single row
  // ignores the given step of 100 and stores 0.
  const Case cases[] = {
      {1, 10, VELBROCM_32S, 100, true, 0, true},      // single row: step 0, contiguous
      {3, 10, VELBROCM_32S, 0, true, 40, true},       {3, 10, VELBROCM_32S, 0x7FFFFFFF, true, 40, true},
      {3, 10, VELBROCM_32S, 40, true, 40, true},      {3, 10, VELBROCM_32S, 48, true, 48, false},
      {3, 10, VELBROCM_32S, 39, false, 0, false},     {0, 10, VELBROCM_8U, 0, false, 0, false},
      {3, -1, VELBROCM_8U, 0, false, 0, false},       {2, 3, VELBROCM_MAKETYPE(VELBROCM_16S, 3), 0, true, 18, true},
  };
  for (const Case& c : cases) {
    VELBROcmMat m;
    VELBROcmMat* r = VELBROcmInitMatHeader(&m, c.rows, c.cols, c.type, nullptr, c.step);
    if (!c.ok) {
      EXPECT_EQ(r, nullptr) << c.rows << " " << c.cols << " " << c.step;
      continue;
    }
    ASSERT_EQ(r, &m);
    EXPECT_EQ(m.step, c.wantStep);
    EXPECT_EQ((m.type & VELBROCM_MAT_CONT_FLAG) != 0, c.contiguous);
  }
}

TEST(CmMat, SharedDataFreedAtZero) {
  VELBROcmMat* m = VELBROcmCreateMat(0, 4, 5, VELBROCM_32F);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->refcount, nullptr);
  EXPECT_EQ(*m->refcount, 1);
  EXPECT_TRUE(Aligned32(m->data));
  // A second header sharing the block.
  VELBROcmMat other = *m;
  // Copying the header does not count as a new user, so the count is raised by hand to 2.
  ++*m->refcount;
  // This drops the count to 1 and clears only the header passed in.
  cmDecRefData(0, &other);
  EXPECT_EQ(other.data, nullptr);
  EXPECT_EQ(other.refcount, nullptr);
  EXPECT_EQ(*m->refcount, 1);  // still alive: ASan would flag a freed block here
  // Index 19 is the last of the 4 x 5 floats, so the write touches the far end of the block.
  reinterpret_cast<float*>(m->data)[19] = 1.0f;
  VELBROcmReleaseMat(0, &m);
  EXPECT_EQ(m, nullptr);
}

TEST(CmThreshold, AtOrBelowBecomesZero) {
  VELBROcmImage* a = VELBROcmCreateImage(0, 4, 2, VELBROCM_DEPTH_32S, 1);
  VELBROcmImage* b = VELBROcmCreateImage(0, 4, 2, VELBROCM_DEPTH_32S, 1);
  ASSERT_TRUE(a && b);
  const MInt32 in[8] = {-5, 0, 9, 10, 11, 100, 10, -2147483647};
  for (int i = 0; i < 8; ++i) reinterpret_cast<MInt32*>(a->imageData)[i] = in[i];
  ASSERT_EQ(VELBROcmThreshold(a, b, 10), 0);
  // The comparison is strict: 10 becomes 0 and 11 passes unchanged. Negative values also become 0.
  const MInt32 want[8] = {0, 0, 0, 0, 11, 100, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(reinterpret_cast<MInt32*>(b->imageData)[i], want[i]) << i;

  VELBROcmImage* c8 = VELBROcmCreateImage(0, 4, 2, VELBROCM_DEPTH_8U, 1);
  VELBROcmImage* c3 = VELBROcmCreateImage(0, 4, 2, VELBROCM_DEPTH_32S, 3);
  VELBROcmImage* big = VELBROcmCreateImage(0, 5, 2, VELBROCM_DEPTH_32S, 1);
  // Each bad partner differs from the source in one respect only, depth, channels or width, so
  // each code has a single cause.
  EXPECT_EQ(VELBROcmThreshold(a, c8, 0), VELBROCM_DEPTHMISMATCH);
  EXPECT_EQ(VELBROcmThreshold(a, c3, 0), VELBROCM_BADFORMAT);
  EXPECT_EQ(VELBROcmThreshold(a, big, 0), VELBROCM_SIZEMISMATCH);
  EXPECT_EQ(VELBROcmThreshold(nullptr, b, 0), VELBROCM_NULLPTR);
  // p is a copy of each pointer, so the release clears the copy and the named variables must not
  // be used afterwards.
  for (VELBROcmImage* p : {a, b, c8, c3, big}) VELBROcmReleaseImage(0, &p);
}

TEST(CmAlloc, FromPool) {
  static MUInt8 buffer[1 << 16];
  MMemContext pool = MMemMgrCreate(buffer, sizeof(buffer));
  ASSERT_NE(pool, 0u);
  VELBROcmImage* img = VELBROcmCreateImage(pool, 64, 64, VELBROCM_DEPTH_8U, 1);
  ASSERT_NE(img, nullptr);
  // 512 x 512 needs 262144 bytes, four times the whole 65536-byte buffer.
  EXPECT_EQ(VELBROcmCreateImage(pool, 512, 512, VELBROCM_DEPTH_8U, 1), nullptr);  // exhausted
  VELBROcmReleaseImage(pool, &img);
  img = VELBROcmCreateImage(pool, 64, 64, VELBROCM_DEPTH_8U, 1);  // the space came back
  EXPECT_NE(img, nullptr);
  VELBROcmReleaseImage(pool, &img);
  MMemMgrDestroy(pool);
}

}  // namespace
