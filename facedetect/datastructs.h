// The face detector's memory and container layer: 32-byte aligned blocks,
// the arena that holds the fixed working images, image records and matrix
// views, block storages with growable sequences, and the partition of a
// sequence into classes. Everything comes from the MMemContext passed down
// unchanged; failures show only as null results (or 0 from the partition).
#pragma once

#include "platform/platform.h"

// ---- arena ------------------------------------------------------------------

struct MemManager {
  MUInt8* base;            // bump area, just after the record
  MMemContext memContext;  // where the block came from; also the fallback
  MInt32 used;
  MInt32 capacity;
};

// ---- images and matrix views --------------------------------------------------

constexpr MUInt32 FD_DEPTH_SIGN = 0x80000000u;
constexpr MUInt32 FD_DEPTH_8U = 8;
constexpr MUInt32 FD_DEPTH_16S = 0x80000010u;
constexpr MUInt32 FD_DEPTH_32S = 0x80000020u;

struct ImageHeader {
  MInt32 headerSize;  // sizeof(ImageHeader): tells an image from a matrix view
  MInt32 width;
  MInt32 height;
  MUInt32 depth;
  MInt32 channels;
  MInt32 widthStep;
  MUInt8* imageData;
};

constexpr MUInt32 FD_MAT_MAGIC = 0x42420000u;
constexpr MUInt32 FD_MAT_CONT_FLAG = 0x200u;

struct MatHeader {
  MUInt32 type;
  MInt32 step;
  MInt32* refcount;  // always null
  MUInt8* data;
  MInt32 rows;
  MInt32 cols;
};

// Type code of a matrix: bits 0-4 of `type` (depth code + 8 x (channels - 1)).
inline MInt32 fpry_MatTypeCode(const MatHeader* m) { return MInt32(m->type & 31u); }

extern const MInt32 fpry_cvPixSize[32];
extern const MInt8 fpry_cvDepthToType[18];

// ---- storages and sequences ---------------------------------------------------

constexpr MUInt32 FD_STORAGE_MAGIC = 0x42890000u;
constexpr MInt32 FD_STORAGE_BLOCK_SIZE = 8064;
constexpr MUInt32 FD_SEQ_MAGIC = 0x42990000u;

struct MemBlock {
  MemBlock* prev;
  MemBlock* next;
};

struct MemStorage {
  MUInt32 signature;
  MemBlock* bottom;
  MemBlock* top;
  MemStorage* parent;
  MInt32 blockSize;
  MInt32 freeSpace;
};

struct SeqBlock {
  SeqBlock* prev;
  SeqBlock* next;
  MInt32 startIndex;
  MInt32 count;  // elements, or bytes of room while on the free list
  MInt8* data;
};

struct Seq {
  MUInt32 flags;
  MInt32 headerSize;
  void* links[4];
  MInt32 total;
  MInt32 elemSize;
  MInt8* blockEnd;
  MInt8* writePos;
  MInt32 growBy;
  MemStorage* storage;
  SeqBlock* freeBlocks;
  SeqBlock* firstBlock;
};

struct SeqWriter {
  MInt32 headerSize;
  Seq* seq;
  SeqBlock* block;
  MInt8* pos;
  MInt8* blockStart;
  MInt8* blockEnd;
  MInt32 reserved[4];
};

struct SeqReader {
  MInt32 headerSize;
  Seq* seq;
  SeqBlock* block;
  MInt8* pos;
  MInt8* blockStart;
  MInt8* blockEnd;
  MInt32 startIndex;
  MInt8* lastElem;
  MInt32 reserved[4];
};

// Block header and sequence block header, by the host's pointer size.
constexpr MInt32 FD_MEMBLOCK_HEADER = MInt32(sizeof(MemBlock));
constexpr MInt32 FD_SEQBLOCK_HEADER = MInt32((sizeof(SeqBlock) + 7) & ~size_t(7));

typedef MInt32 (*SeqCmpFunc)(const void* a, const void* b, void* userData);

// ---- aligned blocks -------------------------------------------------------------
void* fpry_ryAlloc(MUInt32 size, MMemContext memContext);
void fpry_ryFree(void* blockPointer, MMemContext memContext);  // address of the block pointer

// ---- arena ------------------------------------------------------------------------
MemManager* fpry_ryCreateMemManager(MInt32 capacity, MMemContext memContext);
void* fpry_ryAllocMem(MUInt32 size, MemManager* arena);
void fpry_ryDestroyMemManager(MemManager** arena);
void fpry_ryRewindMemManager(MemManager* arena);

// ---- images -----------------------------------------------------------------------
// Row bytes for that depth, channel count and width (0 when it does not fit).
MInt32 fpry_ryWidthStep(MInt32 width, MUInt32 depth, MInt32 channels);
ImageHeader* fpry_ryCreateImageHeader(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                                      void* data, MemManager* arena);
ImageHeader* fpry_ryCreateImage(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                                MemManager* arena);
MatHeader* fpry_ryGetMat(const void* array, MatHeader* header, MInt32* coi);

// ---- storages -------------------------------------------------------------------
MemStorage* fpry_ryCreateMemStorage(MInt32 blockSize, MMemContext memContext);
MemStorage* fpry_ryCreateChildMemStorage(MemStorage* parent, MMemContext memContext);
void* ryMemStorageAlloc(MemStorage* storage, MUInt32 size, MMemContext memContext);
void icvGoNextMemBlock(MemStorage* storage, MMemContext memContext);
void icvDestroyMemStorage(MemStorage* storage, MMemContext memContext);
void fpry_ryClearMemStorage(MemStorage* storage, MMemContext memContext);
void fpry_ryReleaseMemStorage(MemStorage** storage, MMemContext memContext);

// ---- sequences ------------------------------------------------------------------
Seq* fpry_ryCreateSeq(MUInt32 flags, MInt32 headerSize, MInt32 elemSize, MemStorage* storage,
                      MMemContext memContext);
void* fpry_rySeqPush(Seq* seq, const void* element, MMemContext memContext);
void* fpry_ryGetSeqElem(const Seq* seq, MInt32 index, SeqBlock** block);
void fpry_ryClearSeq(Seq* seq);
MBool icvGrowSeq(Seq* seq, MMemContext memContext);  // 1 when room was made
void ryStartAppendToSeq(Seq* seq, SeqWriter* writer);
void ryFlushSeqWriter(SeqWriter* writer);
void ryCreateSeqBlock(SeqWriter* writer, MMemContext memContext);
Seq* ryEndWriteSeq(SeqWriter* writer);
void ryStartReadSeq(const Seq* seq, SeqReader* reader);
void ryChangeSeqBlock(SeqReader* reader);
MInt32 fpry_ryPartitionSeq(MMemContext memContext, Seq* seq, MemStorage* storage, Seq** labels,
                           SeqCmpFunc predicate, void* userData, MInt32 isSet);
