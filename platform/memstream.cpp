// Memory streams. A fixed view reads and writes a caller's buffer and never
// owns it. A growable stream owns a chain of chunks: the list record, the
// first chunk's header and its data are one allocation; every further chunk
// holds 16384 bytes. Data already written is never moved.
#include <algorithm>
#include <cstring>

#include "platform/mem.h"
#include "platform/stream.h"

namespace {

struct Chunk {
  MUInt32 size;  // data bytes that follow the header
  Chunk* next;
  MUInt8* bytes() { return reinterpret_cast<MUInt8*>(this + 1); }
};

struct ChunkList {
  Chunk* first;
  Chunk* current;
};

inline ChunkList* listOf(MStreamRecord* s) { return static_cast<ChunkList*>(s->chunkList); }

// Makes `c` the current chunk at offset `pos` within it.
inline void enterChunk(MStreamRecord* s, Chunk* c, MUInt32 pos) {
  listOf(s)->current = c;
  s->data = c->bytes();
  s->chunkSize = c->size;
  s->position = pos;
}

}  // namespace

MStream MStreamOpenFromMemoryBlock(void* buffer, MUInt32 size) {
  MStreamRecord* s = static_cast<MStreamRecord*>(MMemAlloc(0, sizeof(MStreamRecord)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(*s));
  s->type = MSTREAM_TYPE_MEMORY;
  if (buffer) {
    // A fixed view; sizes beyond the signed data-size range are clamped.
    const MUInt32 n = std::min<MUInt32>(size, INT32_MAX);
    s->data = buffer;
    s->chunkSize = n;
    s->dataSize = MInt32(n);
    s->capacity = n;
    return s;
  }
  const MUInt32 first = size == 0 ? MSTREAM_CHUNK_BYTES : std::min(size, MSTREAM_CHUNK_BYTES);
  void* block = MMemAlloc(0, MUInt32(sizeof(ChunkList) + sizeof(Chunk)) + first);
  if (!block) {
    MMemFree(0, s);
    return nullptr;
  }
  ChunkList* list = static_cast<ChunkList*>(block);
  Chunk* c = reinterpret_cast<Chunk*>(list + 1);
  c->size = first;
  c->next = nullptr;
  list->first = c;
  list->current = c;
  s->marker = MSTREAM_GROWABLE_MARKER;
  s->chunkList = list;
  s->capacity = first;
  enterChunk(s, c, 0);
  return s;
}

void OXStreamMemSetPointer(MStreamRecord* s, MInt64 position) {
  const MInt64 p = std::clamp<MInt64>(position, 0, s->dataSize);
  if (!s->chunkList) {
    s->position = MUInt32(p);
    return;
  }
  // A position equal to a chunk's size stays at the end of that chunk.
  MUInt64 rest = MUInt64(p);
  Chunk* c = listOf(s)->first;
  while (rest > c->size && c->next) {
    rest -= c->size;
    c = c->next;
  }
  enterChunk(s, c, MUInt32(rest));
}

MUInt32 OXStreamMemTell(MStreamRecord* s) {
  if (!s->chunkList) return s->position;
  MUInt32 before = 0;
  for (Chunk* c = listOf(s)->first; c != listOf(s)->current; c = c->next) before += c->size;
  return before + s->position;
}

MInt32 OXStreamMemSeek(MStreamRecord* s, MInt32 origin, MInt32 offset) {
  MInt64 base;
  switch (origin) {
    case MSTREAM_SEEK_BEGIN: base = 0; break;
    case MSTREAM_SEEK_END: base = s->dataSize; break;
    case MSTREAM_SEEK_CUR: base = OXStreamMemTell(s); break;
    default: return 1;
  }
  OXStreamMemSetPointer(s, base + offset);
  return 0;
}

MInt32 OXStreamMemWrite(MStreamRecord* s, const void* buffer, MUInt32 count) {
  const MUInt8* src = static_cast<const MUInt8*>(buffer);
  MUInt32 done = 0;
  while (done < count) {
    if (s->position >= s->chunkSize) {
      if (!s->chunkList) break;
      Chunk* cur = listOf(s)->current;
      if (!cur->next) {
        // The data size is a signed 32-bit count: never grow past it.
        if (MUInt64(s->capacity) + MSTREAM_CHUNK_BYTES > INT32_MAX) break;
        Chunk* c = static_cast<Chunk*>(MMemAlloc(0, sizeof(Chunk) + MSTREAM_CHUNK_BYTES));
        if (!c) break;
        c->size = MSTREAM_CHUNK_BYTES;
        c->next = nullptr;
        cur->next = c;
        s->capacity += MSTREAM_CHUNK_BYTES;
      }
      enterChunk(s, cur->next, 0);
    }
    const MUInt32 n = std::min(s->chunkSize - s->position, count - done);
    std::memcpy(static_cast<MUInt8*>(s->data) + s->position, src + done, n);
    s->position += n;
    done += n;
  }
  const MUInt32 pos = OXStreamMemTell(s);
  if (MInt64(pos) > s->dataSize) s->dataSize = MInt32(pos);
  return MInt32(done);
}

MInt32 OXStreamMemRead(MStreamRecord* s, void* buffer, MUInt32 count) {
  MUInt8* dst = static_cast<MUInt8*>(buffer);
  if (s->chunkList) {
    const MInt64 left = MInt64(s->dataSize) - OXStreamMemTell(s);
    if (left <= 0) return 0;
    count = MUInt32(std::min<MInt64>(count, left));
  } else {
    // A fixed view never reads past its data.
    const MInt64 left = MInt64(s->dataSize) - s->position;
    if (left <= 0) return 0;
    count = MUInt32(std::min<MInt64>(count, left));
  }
  MUInt32 done = 0;
  while (done < count) {
    if (s->position >= s->chunkSize) {
      if (!s->chunkList) break;
      Chunk* next = listOf(s)->current->next;
      if (!next) break;
      enterChunk(s, next, 0);
    }
    const MUInt32 n = std::min(s->chunkSize - s->position, count - done);
    std::memcpy(dst + done, static_cast<MUInt8*>(s->data) + s->position, n);
    s->position += n;
    done += n;
  }
  return MInt32(done);
}

MInt32 OXStreamMemClose(MStreamRecord* s) {
  if (ChunkList* list = listOf(s)) {
    Chunk* c = list->first->next;
    while (c) {
      Chunk* next = c->next;
      MMemFree(0, c);
      c = next;
    }
    MMemFree(0, list);
  }
  MMemFree(0, s);
  return 1;
}
