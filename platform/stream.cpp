// Stream dispatch, C standard I/O file streams, the file helpers and the
// 64-bit file handles over POSIX descriptors. Every dispatching operation
// looks at the record's type; an unknown type makes it return 0. Files are
// opened with 64-bit offsets on every target; a 32-bit result that cannot
// hold a size or position is 0xFFFFFFFF (the failure value), never a
// wrapped number.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mem.h"
#include "platform/mstring.h"
#include "platform/stream.h"

namespace {

inline MStreamRecord* rec(MStream s) { return static_cast<MStreamRecord*>(s); }
inline FILE* fileOf(MStreamRecord* s) { return static_cast<FILE*>(s->data); }

constexpr MInt32 kNameUnits = 256;

// Narrows a wide file name into `out` (kNameUnits bytes). A name with a unit
// above 0xFF, or too long for the buffer, is refused rather than truncated or
// mangled into the name of some other file.
bool narrowName(const MWChar* name, MChar* out) {
  if (!name) return false;
  MInt32 n = 0;
  for (; name[n]; ++n) {
    if (name[n] > 0xFF || n >= kNameUnits - 1) return false;
  }
  return MWCharToChar(name, out, kNameUnits) == n + 1;
}

const char* fopenMode(MUInt32 mode) {
  switch (mode & 0xFFFF) {
    case MSTREAM_MODE_WRITE: return "wb";
    case MSTREAM_MODE_APPEND: return "ab";
    case MSTREAM_MODE_READWRITE: return "rb+";
    case MSTREAM_MODE_WRITEREAD: return "wb+";
    case MSTREAM_MODE_APPENDREAD: return "ab+";
    default: return "rb";
  }
}

// Files created through either family get the permissions fopen gives.
constexpr mode_t kCreateMode = 0666;

static_assert(sizeof(off_t) == 8, "files need 64-bit offsets (_FILE_OFFSET_BITS=64)");

// A size or position as a 32-bit result: 0xFFFFFFFF for a failure (-1) and
// for any value 32 bits cannot hold.
MUInt32 narrowOffset(off_t v) {
  return v < 0 || MUInt64(v) >= 0xFFFFFFFFull ? 0xFFFFFFFFu : MUInt32(v);
}

}  // namespace

MStream MStreamOpenFromFileS(const MChar* name, MUInt32 mode) {
  if (!name) return nullptr;
  MStreamRecord* s = static_cast<MStreamRecord*>(MMemAlloc(0, sizeof(MStreamRecord)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(*s));
  FILE* f = std::fopen(name, fopenMode(mode));
  if (!f) {
    MMemFree(0, s);
    return nullptr;
  }
  s->data = f;
  s->type = MSTREAM_TYPE_FILE;
  return s;
}

MStream MStreamOpenFromFileW(const MWChar* name, MUInt32 mode) {
  MChar narrow[kNameUnits];
  if (!narrowName(name, narrow)) return nullptr;
  return MStreamOpenFromFileS(narrow, mode);
}

MInt32 MStreamRead(MStream stream, void* buffer, MInt32 count) {
  MStreamRecord* s = rec(stream);
  if (!s || !buffer || count <= 0) return 0;
  if (s->type == MSTREAM_TYPE_FILE) return MInt32(std::fread(buffer, 1, size_t(count), fileOf(s)));
  if (s->type == MSTREAM_TYPE_MEMORY) return OXStreamMemRead(s, buffer, MUInt32(count));
  return 0;
}

MInt32 MStreamWrite(MStream stream, const void* buffer, MInt32 count) {
  MStreamRecord* s = rec(stream);
  if (!s || !buffer || count <= 0) return 0;
  if (s->type == MSTREAM_TYPE_FILE) return MInt32(std::fwrite(buffer, 1, size_t(count), fileOf(s)));
  if (s->type == MSTREAM_TYPE_MEMORY) return OXStreamMemWrite(s, buffer, MUInt32(count));
  return 0;
}

MInt32 MStreamSeek(MStream stream, MInt32 origin, MInt32 offset) {
  MStreamRecord* s = rec(stream);
  if (!s) return 0;
  if (s->type == MSTREAM_TYPE_FILE) {
    int whence = SEEK_SET;
    switch (origin & 0xFFFF) {
      case MSTREAM_SEEK_END: whence = SEEK_END; break;
      case MSTREAM_SEEK_CUR: whence = SEEK_CUR; break;
      default: break;
    }
    return fseeko(fileOf(s), off_t(offset), whence);
  }
  if (s->type == MSTREAM_TYPE_MEMORY) return OXStreamMemSeek(s, origin, offset);
  return 0;
}

MUInt32 MStreamTell(MStream stream) {
  MStreamRecord* s = rec(stream);
  if (!s) return 0;
  if (s->type == MSTREAM_TYPE_FILE) return narrowOffset(ftello(fileOf(s)));
  if (s->type == MSTREAM_TYPE_MEMORY) return OXStreamMemTell(s);
  return 0;
}

MUInt32 MStreamGetSize(MStream stream) {
  MStreamRecord* s = rec(stream);
  if (!s) return 0;
  if (s->type == MSTREAM_TYPE_FILE) {
    FILE* f = fileOf(s);
    const off_t keep = ftello(f);
    if (keep < 0 || fseeko(f, 0, SEEK_END) != 0) return 0xFFFFFFFFu;
    const off_t end = ftello(f);
    fseeko(f, keep, SEEK_SET);
    return narrowOffset(end);
  }
  if (s->type == MSTREAM_TYPE_MEMORY) return MUInt32(s->dataSize);
  return 0;
}

MInt32 MStreamFlush(MStream stream) {
  MStreamRecord* s = rec(stream);
  if (!s) return 0;
  if (s->type == MSTREAM_TYPE_FILE) return std::fflush(fileOf(s)) == 0 ? 1 : 0;
  if (s->type == MSTREAM_TYPE_MEMORY) return 1;
  return 0;
}

MInt32 MStreamClose(MStream stream) {
  MStreamRecord* s = rec(stream);
  if (!s) return 0;
  if (s->type == MSTREAM_TYPE_FILE) {
    // On a file open for writing, a write that failed earlier (a flush whose
    // result its caller dropped: the bytes are gone, the file is short)
    // fails the close as well. A read-only file keeps nothing to lose.
    const int flags = fcntl(fileno(fileOf(s)), F_GETFL);
    const bool failed = std::ferror(fileOf(s)) != 0 && (flags < 0 || (flags & O_ACCMODE) != O_RDONLY);
    const int r = std::fclose(fileOf(s));
    MMemFree(0, s);
    return r == 0 && !failed ? 1 : 0;
  }
  if (s->type == MSTREAM_TYPE_MEMORY) return OXStreamMemClose(s);
  return 0;
}

MInt32 MStreamSetSize(MStream stream, MInt32 size) {
  MStreamRecord* s = rec(stream);
  if (!s) return 0;
  if (s->type == MSTREAM_TYPE_MEMORY) {
    MInt32 n = size < s->dataSize ? size : s->dataSize;
    if (n < 1) n = 0;
    // A position past the new end comes back to it, so that a later write
    // cannot bring back the cut bytes as if they had been written again.
    const MUInt32 at = OXStreamMemTell(s);
    s->dataSize = n;
    if (MInt64(at) > n) OXStreamMemSetPointer(s, n);
    return n;
  }
  if (s->type == MSTREAM_TYPE_FILE) return -1;
  return 0;
}

MUInt32 MStreamCopy(MStream source, MStream destination, MUInt32 count) {
  constexpr MUInt32 kPiece = 131072;
  MUInt8* buf = static_cast<MUInt8*>(MMemAlloc(0, kPiece));
  if (!buf) return 0;
  MUInt32 read = 0, written = 0;
  while (read < count) {
    const MInt32 want = MInt32(count - read < kPiece ? count - read : kPiece);
    const MInt32 got = MStreamRead(source, buf, want);
    if (got <= 0) break;
    read += MUInt32(got);
    const MInt32 put = MStreamWrite(destination, buf, got);
    if (put > 0) written += MUInt32(put);
    if (put < got) break;
  }
  MMemFree(0, buf);
  return written;
}

MStream MStreamFileCreateS(const MChar* name) { return MStreamOpenFromFileS(name, MSTREAM_MODE_WRITE); }
MStream MStreamFileCreateW(const MWChar* name) { return MStreamOpenFromFileW(name, MSTREAM_MODE_WRITE); }

MBool MStreamFileExistsS(const MChar* name) {
  MStream s = MStreamOpenFromFileS(name, MSTREAM_MODE_READ);
  if (!s) return 0;
  MStreamClose(s);
  return 1;
}

MBool MStreamFileExistsW(const MWChar* name) {
  MStream s = MStreamOpenFromFileW(name, MSTREAM_MODE_READ);
  if (!s) return 0;
  MStreamClose(s);
  return 1;
}

// The source is opened first, so a missing source leaves the destination as
// it was; a destination that is the source itself (same device and inode,
// whatever the name) is refused before it could be truncated.
MBool MStreamFileIsStreamS(const MChar* name, MStream stream) {
  MStreamRecord* s = rec(stream);
  if (!name) return 0;
  struct stat from, to;
  if (!s || s->type != MSTREAM_TYPE_FILE || fstat(fileno(fileOf(s)), &from) != 0) return 1;
  return stat(name, &to) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino ? 1 : 0;
}

MBool MStreamFileCopyS(const MChar* destination, const MChar* source) {
  if (!destination) return 0;
  MStream in = MStreamOpenFromFileS(source, MSTREAM_MODE_READ);
  if (!in) return 0;
  if (MStreamFileIsStreamS(destination, in)) {
    MStreamClose(in);
    return 0;
  }
  MStream out = MStreamOpenFromFileS(destination, MSTREAM_MODE_WRITE);
  MBool ok = 0;
  if (out) {
    MUInt8 piece[1024];
    for (;;) {
      const MInt32 got = MStreamRead(in, piece, sizeof(piece));
      if (got <= 0) {
        ok = 1;
        break;
      }
      if (MStreamWrite(out, piece, got) < got) break;
    }
  }
  if (in) MStreamClose(in);
  if (out) MStreamClose(out);
  return ok;
}

MBool MStreamFileDeleteS(const MChar* name) { return name && std::remove(name) == 0 ? 1 : 0; }

MBool MStreamFileMoveS(const MChar* newName, const MChar* oldName) {
  return newName && oldName && std::rename(oldName, newName) == 0 ? 1 : 0;
}

MBool MStreamFileRenameS(const MChar* oldName, const MChar* newName) {
  return newName && oldName && std::rename(oldName, newName) == 0 ? 1 : 0;
}

MUInt32 MStreamFileGetSizeS(const MChar* name) {
  struct stat st;
  if (!name || stat(name, &st) != 0) return 0xFFFFFFFFu;
  return narrowOffset(st.st_size);
}

// 64-bit file handles.

// MStreamClose64 tells the two records apart by their type word.
static_assert(offsetof(MStreamRecord, type) == offsetof(MStream64Record, type));

namespace {
inline MStream64Record* rec64(MHandle h) { return static_cast<MStream64Record*>(h); }
}  // namespace

MHandle MStreamOpenFromFile64S(const MChar* name, MUInt32 mode) {
  if (!name) return nullptr;
  int flags;
  switch (mode) {
    case MSTREAM_MODE_WRITE: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case MSTREAM_MODE_APPEND: flags = O_WRONLY | O_CREAT | O_APPEND; break;
    case MSTREAM_MODE_READWRITE: flags = O_RDWR; break;
    case MSTREAM_MODE_WRITEREAD: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case MSTREAM_MODE_APPENDREAD: flags = O_RDWR | O_CREAT | O_APPEND; break;
    default: flags = O_RDONLY; break;
  }
  MStream64Record* h = static_cast<MStream64Record*>(MMemAlloc(0, sizeof(MStream64Record)));
  if (!h) return nullptr;
  const int fd = open(name, flags | O_LARGEFILE | O_CLOEXEC, kCreateMode);
  if (fd < 0) {
    MMemFree(0, h);
    return nullptr;
  }
  if (mode == MSTREAM_MODE_APPEND || mode == MSTREAM_MODE_APPENDREAD) lseek64(fd, 0, SEEK_END);
  struct stat64 st;
  h->fd = fd;
  h->type = MSTREAM_TYPE_FILE;
  h->size = fstat64(fd, &st) == 0 ? MUInt64(st.st_size) : 0;
  return h;
}

MHandle MStreamOpenFromFile64W(const MWChar* name, MUInt32 mode) {
  MChar narrow[kNameUnits];
  if (!narrowName(name, narrow)) return nullptr;
  return MStreamOpenFromFile64S(narrow, mode);
}

MInt64 MStreamFileGetSize64S(const MChar* name) {
  struct stat64 st;
  if (!name || stat64(name, &st) != 0) return -1;
  return MInt64(st.st_size);
}

MInt64 MStreamFileGetSize64W(const MWChar* name) {
  MChar narrow[kNameUnits];
  if (!narrowName(name, narrow)) return -1;
  return MStreamFileGetSize64S(narrow);
}

MInt32 MStreamRead64(MHandle handle, void* buffer, MUInt32 count) {
  MStream64Record* h = rec64(handle);
  if (!h) return -1;
  if (h->type != MSTREAM_TYPE_FILE) return 0;
  return MInt32(read(int(h->fd), buffer, count));
}

MInt32 MStreamWrite64(MHandle handle, const void* buffer, MUInt32 count) {
  MStream64Record* h = rec64(handle);
  if (!h) return -1;
  if (h->type != MSTREAM_TYPE_FILE) return 0;
  // The size follows the position after the write: in append mode the write
  // lands at the end whatever the position was, and a short write adds only
  // what it wrote.
  const ssize_t n = write(int(h->fd), buffer, count);
  if (n >= 0) {
    const off64_t after = lseek64(int(h->fd), 0, SEEK_CUR);
    if (after >= 0 && MUInt64(after) > h->size) h->size = MUInt64(after);
  }
  return MInt32(n);
}

MInt32 MStreamSeek64(MHandle handle, MInt32 origin, MInt64 offset) {
  MStream64Record* h = rec64(handle);
  if (!h) return -1;
  if (h->type != MSTREAM_TYPE_FILE) return 0;
  const int whence = origin == MSTREAM_SEEK_END ? SEEK_END : origin == MSTREAM_SEEK_CUR ? SEEK_CUR : SEEK_SET;
  return lseek64(int(h->fd), offset, whence) < 0 ? -1 : 0;
}

MInt64 MStreamTell64(MHandle handle) {
  MStream64Record* h = rec64(handle);
  if (!h) return -1;
  if (h->type != MSTREAM_TYPE_FILE) return 0;
  return lseek64(int(h->fd), 0, SEEK_CUR);
}

MInt64 MStreamGetSize64(MHandle handle) {
  MStream64Record* h = rec64(handle);
  if (!h) return -1;
  return MInt64(h->size);
}

MInt32 MStreamClose64(MHandle handle) {
  MStream64Record* h = rec64(handle);
  if (!h) return 0;
  if (h->type == MSTREAM_TYPE_FILE) {
    const int r = close(int(h->fd));
    MMemFree(0, h);
    return r == 0 ? 1 : 0;
  }
  if (h->type == MSTREAM_TYPE_MEMORY) return MStreamClose(handle);
  return 0;
}
