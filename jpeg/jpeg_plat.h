// JPEG codec platform layer: result codes, the caller's optional callbacks
// (allocator, stream, progress) and the memory and stream calls through which
// the decoder and the encoder reach the outside world. No state lives here:
// every call receives the handle's callbacks, slot table and user word.
// Every block handed out is 16-byte aligned; the word below it holds the
// distance back to the block's real start.
#pragma once

#include "platform/platform.h"

// OVXJPG_ERR: results of every codec operation (0 = success).
typedef MUInt32 OVXJPG_ERR;
enum : MUInt32 {
    OVXJPG_OK = 0,
    OVXJPG_ERR_PARAM = 0x8001,        // null or bad argument, bad property, bad Huffman table
    OVXJPG_ERR_MEMORY = 0x8002,       // out of memory
    OVXJPG_ERR_HUFFMAN = 0x8004,      // entropy coding ran past its input / value not codable
    OVXJPG_ERR_UNSUPPORTED = 0x8008,  // coding process, layout or request not handled
    OVXJPG_ERR_STREAM = 0x8010,       // malformed or missing markers, premature end, failed seek
    OVXJPG_ERR_WRITE = 0x8020,        // the stream write failed
    OVXJPG_ERR_NOINDEX = 0x8040,      // no random-access index available
    OVXJPG_ERR_STOPPED = 0x8FFF,      // stopped by the progress callback
};

// Allocator callbacks: given together or not at all. The user word is the one
// of the create parameters.
typedef void* (*OvxJpgAllocProc)(MUInt32 size, MHandle user);
typedef void (*OvxJpgFreeProc)(void* block, MHandle user);

// Stream callback operations and their argument record. For read and write
// arg0 is the buffer address and arg1 the byte count; for seek arg0 is the
// origin (0 start, 1 end, 2 current) and arg1 the signed offset. Flush and
// tell get a null record.
enum : MInt32 {
    OVXJPG_STREAM_READ = 0,
    OVXJPG_STREAM_WRITE = 1,
    OVXJPG_STREAM_FLUSH = 2,
    OVXJPG_STREAM_SEEK = 3,
    OVXJPG_STREAM_TELL = 4,
};
typedef struct {
    uintptr_t arg0;
    MInt32 arg1;
} OVXJPG_STREAMARGS;
typedef MInt32 (*OvxJpgStreamProc)(MInt32 op, MHandle stream, OVXJPG_STREAMARGS* args);

// Progress callback: called with a percentage after each MCU row of work; a
// non-zero answer stops the operation with OVXJPG_ERR_STOPPED.
typedef MInt32 (*OvxJpgProgressProc)(MInt32 percent, MHandle user);

// Blocks tracked per handle when an allocate callback is given; further
// blocks come from the C heap.
constexpr int JPG_MEM_SLOTS = 18;

// Slot table (JPG_MEM_SLOTS zeroed pointers) for a handle with an allocate
// callback, taken from the C heap; null when the heap fails.
void** JpgMemSlotsCreate();
void JpgMemSlotsDestroy(void** slots);

void* JpgMemAlloc(MUInt32 size, OvxJpgAllocProc alloc, void** slots, MHandle user);
void JpgMemFree(void* block, OvxJpgFreeProc free, void** slots, MHandle user);
void JpgMemCopy(void* destination, const void* source, MUInt32 length);
void* JpgMemSet(void* destination, MUInt8 value, MUInt32 length);

// Streams: a null stream handle returns 0 without doing anything; a null
// callback means the handle is an MStream.
MInt32 JpgStreamRead(MHandle stream, void* buffer, MInt32 size, OvxJpgStreamProc proc);
MInt32 JpgStreamWrite(MHandle stream, const void* buffer, MInt32 size, OvxJpgStreamProc proc);
MInt32 JpgStreamSeek(MHandle stream, MInt32 origin, MInt32 offset, OvxJpgStreamProc proc);
MInt32 JpgStreamTell(MHandle stream, OvxJpgStreamProc proc);
MInt32 JpgStreamFlush(MHandle stream, OvxJpgStreamProc proc);
