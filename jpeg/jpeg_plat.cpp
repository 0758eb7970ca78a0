// JPEG codec platform layer: aligned allocation through the caller's
// allocator or the C heap, and stream calls through the caller's callback or
// MStream. A request the callback refuses, or one beyond the slot table's
// capacity, falls back to the C heap, so only a failing heap yields null.
#include "jpeg/jpeg_plat.h"

#include <cstring>

namespace {

// Hands out start + 16 rounded down to 16, with the distance to the start in
// the 32-bit word just below.
void* AlignBlock(void* start) {
    uintptr_t s = reinterpret_cast<uintptr_t>(start);
    uintptr_t a = (s + 16) & ~static_cast<uintptr_t>(15);
    MUInt32 back = static_cast<MUInt32>(a - s);
    std::memcpy(reinterpret_cast<void*>(a - 4), &back, 4);
    return reinterpret_cast<void*>(a);
}

void* BlockStart(void* block) {
    MUInt32 back;
    std::memcpy(&back, static_cast<MUInt8*>(block) - 4, 4);
    return static_cast<MUInt8*>(block) - back;
}

}  // namespace

void** JpgMemSlotsCreate() {
    void** slots = static_cast<void**>(MMemAlloc(0, sizeof(void*) * JPG_MEM_SLOTS));
    if (slots) std::memset(slots, 0, sizeof(void*) * JPG_MEM_SLOTS);
    return slots;
}

void JpgMemSlotsDestroy(void** slots) {
    if (slots) MMemFree(0, slots);
}

void* JpgMemAlloc(MUInt32 size, OvxJpgAllocProc alloc, void** slots, MHandle user) {
    if (size > 0xFFFFFFFFu - 16) return nullptr;  // size + 16 must not wrap
    if (alloc && slots) {
        for (int i = 0; i < JPG_MEM_SLOTS; i++) {
            if (slots[i]) continue;
            void* start = alloc(size + 16, user);
            if (start) {
                slots[i] = start;
                return AlignBlock(start);
            }
            break;
        }
    }
    void* start = MMemAlloc(0, size + 16);
    return start ? AlignBlock(start) : nullptr;
}

void JpgMemFree(void* block, OvxJpgFreeProc free, void** slots, MHandle user) {
    if (!block) return;
    void* start = BlockStart(block);
    if (free && slots) {
        for (int i = 0; i < JPG_MEM_SLOTS; i++) {
            if (slots[i] == start) {
                slots[i] = nullptr;
                free(start, user);
                return;
            }
        }
    }
    MMemFree(0, start);
}

void JpgMemCopy(void* destination, const void* source, MUInt32 length) {
    MMemCpy(destination, source, length);
}

void* JpgMemSet(void* destination, MUInt8 value, MUInt32 length) {
    MMemSet(destination, value, length);
    return destination;
}

MInt32 JpgStreamRead(MHandle stream, void* buffer, MInt32 size, OvxJpgStreamProc proc) {
    if (!stream) return 0;
    if (proc) {
        OVXJPG_STREAMARGS args{reinterpret_cast<uintptr_t>(buffer), size};
        return proc(OVXJPG_STREAM_READ, stream, &args);
    }
    return MStreamRead(stream, buffer, size);
}

MInt32 JpgStreamWrite(MHandle stream, const void* buffer, MInt32 size, OvxJpgStreamProc proc) {
    if (!stream) return 0;
    if (proc) {
        OVXJPG_STREAMARGS args{reinterpret_cast<uintptr_t>(buffer), size};
        return proc(OVXJPG_STREAM_WRITE, stream, &args);
    }
    return MStreamWrite(stream, buffer, size);
}

MInt32 JpgStreamSeek(MHandle stream, MInt32 origin, MInt32 offset, OvxJpgStreamProc proc) {
    if (!stream) return 0;
    if (proc) {
        OVXJPG_STREAMARGS args{static_cast<uintptr_t>(static_cast<MUInt32>(origin)), offset};
        return proc(OVXJPG_STREAM_SEEK, stream, &args);
    }
    return MStreamSeek(stream, origin, offset);
}

MInt32 JpgStreamTell(MHandle stream, OvxJpgStreamProc proc) {
    if (!stream) return 0;
    if (proc) return proc(OVXJPG_STREAM_TELL, stream, nullptr);
    return static_cast<MInt32>(MStreamTell(stream));
}

MInt32 JpgStreamFlush(MHandle stream, OvxJpgStreamProc proc) {
    if (!stream) return 0;
    if (proc) return proc(OVXJPG_STREAM_FLUSH, stream, nullptr);
    return MStreamFlush(stream);
}
