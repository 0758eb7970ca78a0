// Streams over C standard I/O files and over memory (a fixed view of a
// caller's buffer, or a growable chain of 16 KiB chunks), and a family of
// file handles with 64-bit positions over POSIX descriptors.
#pragma once

#include "platform/mtypes.h"

typedef void* MStream;

// Seek origins, as every stream of the library numbers them.
enum : MInt32 {
  MSTREAM_SEEK_BEGIN = 0,
  MSTREAM_SEEK_END = 1,
  MSTREAM_SEEK_CUR = 2,
};

enum : MUInt32 {
  MSTREAM_TYPE_FILE = 1,
  MSTREAM_TYPE_MEMORY = 2,
};

// File-open modes.
enum : MUInt32 {
  MSTREAM_MODE_READ = 1,        // "rb"
  MSTREAM_MODE_WRITE = 2,       // "wb"
  MSTREAM_MODE_APPEND = 3,      // "ab"
  MSTREAM_MODE_READWRITE = 4,   // "rb+"
  MSTREAM_MODE_WRITEREAD = 5,   // "wb+"
  MSTREAM_MODE_APPENDREAD = 6,  // "ab+"
};

constexpr MUInt32 MSTREAM_CHUNK_BYTES = 16384;
constexpr MUInt32 MSTREAM_GROWABLE_MARKER = 0x1001;

// The stream record behind an MStream.
struct MStreamRecord {
  void* data;           // FILE* of a file stream; current chunk's data of a memory stream
  MUInt32 type;         // MSTREAM_TYPE_FILE or MSTREAM_TYPE_MEMORY
  MUInt32 chunkSize;    // bytes of the current chunk (fixed view: the buffer size)
  MUInt32 position;     // position within the current chunk
  MUInt32 marker;       // MSTREAM_GROWABLE_MARKER for a growable stream, else 0
  void* chunkList;      // growable streams only
  MInt32 dataSize;      // bytes of data in the stream
  MUInt32 capacity;     // bytes of all chunks
  MUInt32 reserved;
};

MStream MStreamOpenFromMemoryBlock(void* buffer, MUInt32 size);
MStream MStreamOpenFromFileS(const MChar* name, MUInt32 mode);
// Names with a unit above 0xFF or longer than 255 units are refused (null).
MStream MStreamOpenFromFileW(const MWChar* name, MUInt32 mode);

MInt32 MStreamRead(MStream stream, void* buffer, MInt32 count);
MInt32 MStreamWrite(MStream stream, const void* buffer, MInt32 count);
MInt32 MStreamSeek(MStream stream, MInt32 origin, MInt32 offset);
// File streams: 0xFFFFFFFF on failure and for a position or size that 32
// bits cannot hold (MStreamFileGetSizeS too); the 64-bit family gives those.
MUInt32 MStreamTell(MStream stream);
MUInt32 MStreamGetSize(MStream stream);
MInt32 MStreamFlush(MStream stream);
// 1 when closed. A file stream open for writing gives 0 also when any write
// to it failed, its final flush included: the file does not hold what was
// written.
MInt32 MStreamClose(MStream stream);
// Memory streams only lower the data size; a position past the new end
// moves to it. File streams: -1.
MInt32 MStreamSetSize(MStream stream, MInt32 size);
MUInt32 MStreamCopy(MStream source, MStream destination, MUInt32 count);

MStream MStreamFileCreateS(const MChar* name);
MStream MStreamFileCreateW(const MWChar* name);
MBool MStreamFileExistsS(const MChar* name);
MBool MStreamFileExistsW(const MWChar* name);
// 0, with the destination untouched, when the source does not open or is
// the destination itself.
MBool MStreamFileCopyS(const MChar* destination, const MChar* source);
// 1 when `name` is the file open in the file stream (the same device and
// inode, whatever the name), also when the stream's file cannot be told;
// 0 when `name` is another file or no file. Opening `name` for writing
// would truncate the stream's file exactly when this gives 1.
MBool MStreamFileIsStreamS(const MChar* name, MStream stream);
MBool MStreamFileDeleteS(const MChar* name);
MBool MStreamFileMoveS(const MChar* newName, const MChar* oldName);
MBool MStreamFileRenameS(const MChar* oldName, const MChar* newName);
MUInt32 MStreamFileGetSizeS(const MChar* name);

// 64-bit file handles. The record keeps the type word at the same offset as
// MStreamRecord, so MStreamClose64 can also close a memory stream.
struct MStream64Record {
  intptr_t fd;
  MUInt32 type;
  MUInt64 size;
};

MHandle MStreamOpenFromFile64S(const MChar* name, MUInt32 mode);
MHandle MStreamOpenFromFile64W(const MWChar* name, MUInt32 mode);
MInt64 MStreamFileGetSize64S(const MChar* name);
MInt64 MStreamFileGetSize64W(const MWChar* name);
MInt32 MStreamRead64(MHandle handle, void* buffer, MUInt32 count);
MInt32 MStreamWrite64(MHandle handle, const void* buffer, MUInt32 count);
MInt32 MStreamSeek64(MHandle handle, MInt32 origin, MInt64 offset);
MInt64 MStreamTell64(MHandle handle);
MInt64 MStreamGetSize64(MHandle handle);
MInt32 MStreamClose64(MHandle handle);

// Memory-stream operations behind the dispatch (memstream.cpp).
MInt32 OXStreamMemRead(MStreamRecord* s, void* buffer, MUInt32 count);
MInt32 OXStreamMemWrite(MStreamRecord* s, const void* buffer, MUInt32 count);
MInt32 OXStreamMemSeek(MStreamRecord* s, MInt32 origin, MInt32 offset);
MUInt32 OXStreamMemTell(MStreamRecord* s);
void OXStreamMemSetPointer(MStreamRecord* s, MInt64 position);
MInt32 OXStreamMemClose(MStreamRecord* s);
