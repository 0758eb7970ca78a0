// Buffered byte streams: a one-direction buffer in front of a platform
// stream. A read handle fills its buffer in larger reads; a write handle
// collects small writes and passes them on in one. Bytes the stream does not
// take stay pending, so a short write is reported and never loses data.
// Without room for a buffer the handle passes every call straight through.
#include <cstddef>
#include <cstring>

#include "exif/exif_extra.h"

namespace {

constexpr MUInt64 kMinCapacity = 512;
constexpr MUInt32 kMinFill = 128;
// A pass-through handle holds only the stream, the context and the flag.
constexpr MUInt32 kPassThroughBytes = offsetof(MdBuffStreamRecord, mode);

bool isWriteHandle(const MdBuffStreamRecord* h) { return h->buffered && h->mode == MDBS_MODE_WRITE; }

// Passes the pending bytes (the first `position` of the buffer) to the
// stream. What the stream takes leaves the buffer and moves base on; the rest
// moves to the front and stays pending. False unless all were taken.
bool passOn(MdBuffStreamRecord* h) {
  if (h->position == 0) return true;
  const MInt32 w = MStreamWrite(h->stream, h->buffer, MInt32(h->position));
  const MUInt32 taken = w > 0 ? MUInt32(w) : 0;
  if (taken >= h->position) {
    h->base += h->position;
    h->valid = h->position = 0;
    return true;
  }
  h->base += taken;
  std::memmove(h->buffer, h->buffer + taken, h->position - taken);
  h->position -= taken;
  h->valid = h->position;
  return false;
}

MInt32 readBuffered(MdBuffStreamRecord* h, MUInt8* out, MUInt32 n) {
  if (n > h->capacity) {
    // Straight from the stream, which stands at base + valid.
    const MInt64 back = MInt64(h->position) - MInt64(h->valid);
    if (back != 0 && MStreamSeek(h->stream, MSTREAM_SEEK_CUR, MInt32(back)) != 0) return 0;
    const MInt32 r = MStreamRead(h->stream, out, MInt32(n));
    const MUInt32 got = r > 0 ? MUInt32(r) : 0;
    h->base += h->position + got;
    h->valid = h->position = 0;
    return MInt32(got);
  }
  MUInt32 held = h->valid - h->position;
  if (held < n) {
    const MUInt32 want = n > kMinFill ? n : kMinFill;
    if (h->capacity - h->valid < want - held) {
      std::memmove(h->buffer, h->buffer + h->position, held);
      h->base += h->position;
      h->position = 0;
      h->valid = held;
    }
    const MUInt32 room = h->capacity - h->valid;
    const MUInt32 ask = want < room ? want : room;
    const MInt32 r = ask ? MStreamRead(h->stream, h->buffer + h->valid, MInt32(ask)) : 0;
    if (r > 0) h->valid += MUInt32(r);
    held = h->valid - h->position;
  }
  const MUInt32 k = n < held ? n : held;
  std::memcpy(out, h->buffer + h->position, k);
  h->position += k;
  return MInt32(k);
}

MInt32 writeBuffered(MdBuffStreamRecord* h, const MUInt8* in, MUInt32 n) {
  if (h->capacity - h->position < n) {
    if (!passOn(h)) return 0;
    if (n > h->capacity) {
      const MInt32 w = MStreamWrite(h->stream, in, MInt32(n));
      h->base += w > 0 ? MUInt32(w) : 0;
      return w == MInt32(n) ? 1 : 0;
    }
  }
  std::memcpy(h->buffer + h->position, in, n);
  h->position += n;
  if (h->valid < h->position) h->valid = h->position;
  return 1;
}

// The stream's position as a base; a position 32 bits cannot hold fails.
bool rebase(MdBuffStreamRecord* h) {
  const MUInt32 at = MStreamTell(h->stream);
  h->valid = h->position = 0;
  if (at == 0xFFFFFFFFu) return false;
  h->base = at;
  return true;
}

}  // namespace

MInt32 MdBSInit(MStream s, MUInt32 mode, MMemContext ctx, MInt32 size, MdBuffStream* out) {
  if (!s || !out || size < 1 || (mode != MDBS_MODE_READ && mode != MDBS_MODE_WRITE)) return ME_ERR_PARAM;
  *out = nullptr;
  // Rounded in 64 bits: a capacity beyond 32 bits leaves the handle unbuffered.
  MUInt64 capacity = (MUInt64(size) + 63) / 64 * 64;
  if (capacity < kMinCapacity) capacity = kMinCapacity;
  const MUInt64 total = sizeof(MdBuffStreamRecord) + capacity;
  MdBuffStreamRecord* h = nullptr;
  if (total <= 0xFFFFFFFFull) h = static_cast<MdBuffStreamRecord*>(MMemAlloc(ctx, MUInt32(total)));
  if (h) {
    std::memset(h, 0, sizeof(*h));
    h->stream = s;
    h->context = ctx;
    h->buffered = 1;
    h->mode = mode;
    h->buffer = reinterpret_cast<MUInt8*>(h + 1);
    h->capacity = MUInt32(capacity);
    const MUInt32 at = MStreamTell(s);
    h->base = at == 0xFFFFFFFFu ? 0 : at;
  } else {
    h = static_cast<MdBuffStreamRecord*>(MMemAlloc(ctx, kPassThroughBytes));
    if (!h) return ME_ERR_NOMEM;
    std::memset(h, 0, kPassThroughBytes);
    h->stream = s;
    h->context = ctx;
    h->buffered = 0;
  }
  *out = h;
  return ME_OK;
}

MInt32 MdBSUninit(MdBuffStream h) {
  if (!h) return ME_ERR_PARAM;
  const bool ok = !isWriteHandle(h) || passOn(h);
  MMemFree(h->context, h);
  return ok ? ME_OK : ME_ERR_WRITE;
}

MInt32 MdBSRead(MdBuffStream h, void* buffer, MInt32 n) {
  if (!h || !buffer || n < 1) return 0;
  if (!h->buffered) return MStreamRead(h->stream, buffer, n);
  if (h->mode != MDBS_MODE_READ) return 0;
  return readBuffered(h, static_cast<MUInt8*>(buffer), MUInt32(n));
}

MInt32 MdBSWrite(MdBuffStream h, const void* buffer, MInt32 n) {
  if (!h || !buffer || n < 1) return 0;
  if (!h->buffered) return MStreamWrite(h->stream, buffer, n);
  if (h->mode != MDBS_MODE_WRITE) return 0;
  return writeBuffered(h, static_cast<const MUInt8*>(buffer), MUInt32(n));
}

MInt32 MdBSSeek(MdBuffStream h, MInt32 origin, MInt32 offset) {
  if (!h) return 1;
  if (!h->buffered) return MStreamSeek(h->stream, origin, offset) == 0 ? 0 : 1;
  if (origin != MSTREAM_SEEK_BEGIN && origin != MSTREAM_SEEK_END && origin != MSTREAM_SEEK_CUR) return 1;
  if (isWriteHandle(h) && !passOn(h)) return 1;
  const MInt64 logical = MInt64(h->base) + h->position;
  if (origin == MSTREAM_SEEK_BEGIN && offset >= 0 && MUInt32(offset) >= h->base &&
      MUInt32(offset) - h->base < h->valid) {
    h->position = MUInt32(offset) - h->base;
    return 0;
  }
  if (origin == MSTREAM_SEEK_CUR) {
    const MInt64 inside = MInt64(h->position) + offset;
    if (inside >= 0 && inside < MInt64(h->valid)) {
      h->position = MUInt32(inside);
      return 0;
    }
    // The stream stands at base + valid, not at the handle's position, so the
    // move is made from the start.
    const MInt64 target = logical + offset;
    if (target < 0 || target > 0x7FFFFFFF) return 1;
    origin = MSTREAM_SEEK_BEGIN;
    offset = MInt32(target);
  }
  // A failed seek leaves the stream and the buffer as they were.
  if (MStreamSeek(h->stream, origin, offset) != 0) return 1;
  return rebase(h) ? 0 : 1;
}

MInt32 MdBSTell(MdBuffStream h) {
  if (!h) return -1;
  if (!h->buffered) return MInt32(MStreamTell(h->stream));
  if (h->mode != MDBS_MODE_READ && h->mode != MDBS_MODE_WRITE) return -1;
  return MInt32(h->base + h->position);
}

MInt32 MdBSGetSize(MdBuffStream h) {
  if (!h) return -1;
  if (isWriteHandle(h) && !passOn(h)) return -1;
  return MInt32(MStreamGetSize(h->stream));
}

MInt32 MdBSFlush(MdBuffStream h) {
  if (!h) return 0;
  if (!h->buffered) return MStreamFlush(h->stream);
  if (h->mode == MDBS_MODE_READ) return 0;
  if (!passOn(h)) return 0;
  return MStreamFlush(h->stream);
}
