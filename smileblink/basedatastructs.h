// The detectors' containers: 32-byte aligned blocks, image and matrix
// headers, memory storages that cut space out of chained blocks, sequences of
// fixed-size elements living in a storage, a union-find partition of a
// sequence, and the integral images of an 8-bit grey patch.
//
// Everything allocates through the MMemContext passed last; nothing reports
// an error code: failures show as null results or as operations that do
// nothing. Fields that hold addresses are pointer-sized, so the byte figures
// that depend on them (block and sequence headers) are sizeof of the records.
#pragma once

#include "platform/platform.h"

// ---- image and matrix headers ------------------------------------------------

constexpr MInt32 DUSKA_IMAGE_HEADER_SIZE = 28;  // marks an image header
constexpr MUInt32 DUSKA_DEPTH_SIGN = 0x80000000u;
constexpr MUInt32 DUSKA_DEPTH_8U = 8;
constexpr MUInt32 DUSKA_DEPTH_16S = 0x80000010u;
constexpr MUInt32 DUSKA_DEPTH_32S = 0x80000020u;

struct DUSKA_qryImage {
  MInt32 nSize;      // always 28
  MInt32 width;
  MInt32 height;
  MUInt32 depth;     // bits per channel, top bit set for signed samples
  MInt32 nChannels;
  MInt32 widthStep;  // bytes per row, a whole number of 32-bit words
  MUInt8* imageData;
};

constexpr MInt32 DUSKA_MAT_MAGIC = 0x42420000;
constexpr MInt32 DUSKA_MAT_CONT_FLAG = 512;

struct DUSKA_qryMat {
  MInt32 type;
  MInt32 step;
  MInt32 refcount;
  MUInt8* data;
  MInt32 rows;
  MInt32 cols;
};

struct DUSKA_qrySize {
  MInt32 width;
  MInt32 height;
};

// ---- storages and sequences -------------------------------------------------

constexpr MInt32 DUSKA_STORAGE_MAGIC = 0x42890000;
constexpr MInt32 DUSKA_STORAGE_BLOCK_SIZE = 8064;
constexpr MInt32 DUSKA_SEQ_MAGIC = 0x42990000;

struct DUSKA_qryMemBlock {
  DUSKA_qryMemBlock* prev;
  DUSKA_qryMemBlock* next;
};

struct DUSKA_qryMemStorage {
  MInt32 signature;
  DUSKA_qryMemBlock* bottom;
  DUSKA_qryMemBlock* top;
  DUSKA_qryMemStorage* parent;
  MInt32 block_size;  // a multiple of 8
  MInt32 free_space;  // in the top block
};

struct DUSKA_qryMemStoragePos {
  DUSKA_qryMemBlock* top;
  MInt32 free_space;
};

struct DUSKA_qrySeqBlock {
  DUSKA_qrySeqBlock* prev;
  DUSKA_qrySeqBlock* next;
  MInt32 start_index;
  MInt32 count;
  MInt8* data;
};

struct DUSKA_qrySeq {
  MInt32 flags;
  MInt32 header_size;
  void* h_prev;
  void* h_next;
  void* v_prev;
  void* v_next;
  MInt32 total;
  MInt32 elem_size;
  MInt8* block_max;  // end of the room in the last block
  MInt8* ptr;        // where the next element goes
  MInt32 delta_elems;
  DUSKA_qryMemStorage* storage;
  DUSKA_qrySeqBlock* free_blocks;
  DUSKA_qrySeqBlock* first;
};

struct DUSKA_qrySeqWriter {
  MInt32 header_size;
  DUSKA_qrySeq* seq;
  DUSKA_qrySeqBlock* block;
  MInt8* ptr;
  MInt8* block_min;
  MInt8* block_max;
  MInt32 reserved[4];
};

struct DUSKA_qrySeqReader {
  MInt32 header_size;
  DUSKA_qrySeq* seq;
  DUSKA_qrySeqBlock* block;
  MInt8* ptr;
  MInt8* block_min;
  MInt8* block_max;
  MInt32 delta_index;
  MInt8* prev_elem;
  MInt32 reserved[4];
};

struct DUSKA_qryPTreeNode {
  DUSKA_qryPTreeNode* parent;
  MInt8* element;
  MInt32 rank;
};

// Bytes a storage block spends on its link header, and a sequence block on
// its header (rounded up to a multiple of 8, where its data begins).
constexpr MInt32 DUSKA_MEMBLOCK_HEADER = MInt32(sizeof(DUSKA_qryMemBlock));
constexpr MInt32 DUSKA_SEQBLOCK_HEADER = MInt32((sizeof(DUSKA_qrySeqBlock) + 7) & ~size_t(7));

typedef MInt32 (*DUSKA_qryCmpFunc)(const void* a, const void* b, void* userdata);

// ---- aligned blocks ---------------------------------------------------------
void* DUSKA_qryAlloc(size_t size, MMemContext ctx);
void DUSKA_qryFree(void* pptr, MMemContext ctx);  // pptr: address of a block pointer
void* DUSKA_SramAlloc(size_t size, MMemContext first, MMemContext second);

// ---- images -----------------------------------------------------------------
DUSKA_qryImage* DUSKA_qryCreateImageHeader(MInt32 width, MInt32 height, MUInt32 depth,
                                           MInt32 channels, void* data, MMemContext ctx);
DUSKA_qryImage* DUSKA_qryCreateImage(MInt32 width, MInt32 height, MUInt32 depth,
                                     MInt32 channels, MMemContext ctx);
void DUSKA_qryReleaseImage(DUSKA_qryImage** image, MMemContext ctx);
void DUSKA_qryReleaseImageHeader(DUSKA_qryImage** image, MMemContext ctx);
void DUSKA_qryGetSize(DUSKA_qrySize* size, const void* arr);
DUSKA_qryMat* DUSKA_qryGetMat(const void* arr, DUSKA_qryMat* header, MInt32* coi);
// Row step of an image of that width, depth and channel count (0 when it
// does not fit 32 bits).
MInt32 DUSKA_qryImageStep(MInt32 width, MUInt32 depth, MInt32 channels);

// ---- storages ---------------------------------------------------------------
DUSKA_qryMemStorage* DUSKA_qryCreateMemStorage(MInt32 block_size, MMemContext ctx);
DUSKA_qryMemStorage* DUSKA_qryCreateChildMemStorage(DUSKA_qryMemStorage* parent, MMemContext ctx);
void* qryMemStorageAlloc(DUSKA_qryMemStorage* storage, size_t size, MMemContext ctx);
void qicvGoNextMemBlock(DUSKA_qryMemStorage* storage, MMemContext ctx);
void DUSKA_qrySaveMemStoragePos(const DUSKA_qryMemStorage* storage, DUSKA_qryMemStoragePos* pos);
void DUSKA_qryRestoreMemStoragePos(DUSKA_qryMemStorage* storage, const DUSKA_qryMemStoragePos* pos);
void DUSKA_qryClearMemStorage(DUSKA_qryMemStorage* storage, MMemContext ctx);
void DUSKA_qryReleaseMemStorage(DUSKA_qryMemStorage** storage, MMemContext ctx);
void qicvDestroyMemStorage(DUSKA_qryMemStorage* storage, MMemContext ctx);

// ---- sequences --------------------------------------------------------------
DUSKA_qrySeq* DUSKA_qryCreateSeq(MInt32 flags, MInt32 header_size, MInt32 elem_size,
                                 DUSKA_qryMemStorage* storage, MMemContext ctx);
void DUSKA_qrySetSeqBlockSize(DUSKA_qrySeq* seq, MInt32 elems);
void* DUSKA_qrySeqPush(DUSKA_qrySeq* seq, const void* element, MMemContext ctx);
void* DUSKA_qryGetSeqElem(const DUSKA_qrySeq* seq, MInt32 index, DUSKA_qrySeqBlock** block);
void DUSKA_qryClearSeq(DUSKA_qrySeq* seq);
MBool icvGrowSeq(DUSKA_qrySeq* seq, MMemContext ctx);  // 1 when room was made
void qryStartAppendToSeq(DUSKA_qrySeq* seq, DUSKA_qrySeqWriter* writer);
void qryCreateSeqBlock(DUSKA_qrySeqWriter* writer, MMemContext ctx);
DUSKA_qrySeq* qryEndWriteSeq(DUSKA_qrySeqWriter* writer);
void qryStartReadSeq(const DUSKA_qrySeq* seq, DUSKA_qrySeqReader* reader);
MInt32 DUSKA_qryPartitionSeq(DUSKA_qrySeq* seq, DUSKA_qryMemStorage* storage,
                             DUSKA_qrySeq** labels, DUSKA_qryCmpFunc is_equal, void* userdata,
                             MInt32 is_set, MMemContext ctx);

// ---- integral images --------------------------------------------------------
// 16-bit sums wrap modulo 2^16; the exact running sums of the current row
// live in a 32-bit scratch row placed (height + 1) * sumStep bytes after the
// sum buffer, rounded up to a multiple of 4 (the rest of the 2 * sumStep
// bytes after row height, cleared first). Steps are in bytes.
extern const MInt32 jry8x32fSqrTab[256];
void DUSKA_IntegralImage_8u16u_32s_C1R(const MUInt8* src, MInt32 srcStep, MUInt16* sum,
                                       MInt32 sumStep, MInt32* sqsum, MInt32 sqsumStep,
                                       MInt32 width, MInt32 height);
void DUSKA_IntegralImage_8u16u_32s_C1R_Compress(const MUInt8* src, MInt32 srcStep, MUInt16* sum,
                                                MInt32 sumStep, MInt32* sqsum, MInt32 sqsumStep,
                                                MInt32 width, MInt32 height);
void DUSKA_qryIntegral(const void* src, void* sum, void* sqsum);
