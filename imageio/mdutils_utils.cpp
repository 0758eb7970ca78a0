// Zoom and fit size helpers: a size or a rectangle times a zoom factor, and
// an image size fitted inside a box or over it with its aspect ratio kept.
// The fit works in 10-bit fixed point (ratio = side << 10 / box side) in 64
// bits; sizes it cannot divide by (a box side below 1, a ratio of 0, an
// empty image) are left as they are with ratio 1.0.
// Also the virtual memory manager and its swap files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "imageio/mdutils.h"

namespace {

// value + 0.5 truncated toward zero, held inside [lo, hi] (NaN gives lo), so
// that no conversion of an out-of-range double is ever made.
inline double roundIn(double v, double lo, double hi) {
  v = std::trunc(v + 0.5);
  // Written as a negated test so that NaN, which fails every comparison, lands here.
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}

inline void setRatio(double* ratio, double v) {
  if (ratio) *ratio = v;
}

}  // namespace

// Neither side falls below 1: 1 at zoom 0.1 becomes 0.6, truncates to 0 and is raised to 1.
// Returns the new height, or 0 for a null pointer.
MInt32 MdUtilsCalcZoomSize(MUInt32* width, MUInt32* height, double zoom) {
  if (!width || !height) return 0;
  *width = MUInt32(roundIn(double(*width) * zoom, 1.0, 4294967295.0));
  *height = MUInt32(roundIn(double(*height) * zoom, 1.0, 4294967295.0));
  return MInt32(*height);
}

// Each edge is scaled by itself, not as origin plus size, so two rectangles sharing an edge still
// share it afterwards. Returns the new bottom.
MInt32 MdUtilsCalcZoomRegion(__tag_rect* rect, double zoom) {
  if (!rect) return 0;
  MInt32* v[4] = {&rect->left, &rect->top, &rect->right, &rect->bottom};
  for (MInt32* p : v) *p = MInt32(roundIn(double(*p) * zoom, -2147483648.0, 2147483647.0));
  return rect->bottom;
}

// Mode 1 divides by the larger ratio to stay inside the box, other modes by the smaller one to
// cover it. 2000x1000 with a 500x500 box: rx is 4096 and ry 2048. Mode 1 gives 500x250 with ratio
// 0.25; mode 0 gives 1000x500 with ratio 0.5.
void _CalcFitImageSize(MInt32 boxWidth, MInt32 boxHeight, MUInt32* width, MUInt32* height,
                       double* ratio, MInt32 mode) {
  if (!width || !height) return;
  const MUInt64 w = *width, h = *height;
  setRatio(ratio, 1.0);
  if (boxWidth < 1 || boxHeight < 1 || w == 0 || h == 0) return;
  // An image that already lies within the box is not enlarged, in either mode: 300x200 stays so
  // for a 500x500 box.
  if (MUInt64(boxWidth) >= w && MUInt64(boxHeight) >= h) return;
  const MUInt64 rx = (w << 10) / MUInt64(boxWidth);
  const MUInt64 ry = (h << 10) / MUInt64(boxHeight);
  const bool widthLimited = mode == 1 ? rx > ry : rx < ry;
  const MUInt64 divisor = widthLimited ? rx : ry;
  // The smaller ratio can round down to 0: a width of 1 against a box of 2000 gives 1024 / 2000 =
  // 0.
  if (divisor == 0) return;
  auto side = [divisor](MUInt64 v) -> MUInt32 {
    const MUInt64 s = (v << 10) / divisor;
    return s == 0 ? 1 : s > 0xFFFFFFFFu ? 0xFFFFFFFFu : MUInt32(s);
  };
  if (widthLimited) {
    *width = MUInt32(boxWidth);
    *height = side(h);
    // Taken from the rounded side, so it is the scale really applied to that side, not the exact
    // box ratio.
    setRatio(ratio, double(*height) / double(h));
  } else {
    *height = MUInt32(boxHeight);
    *width = side(w);
    setRatio(ratio, double(*width) / double(w));
  }
}

void MdUtilsCalcFitinSize(MInt32 boxWidth, MInt32 boxHeight, MUInt32* width, MUInt32* height,
                          double* ratio) {
  _CalcFitImageSize(boxWidth, boxHeight, width, height, ratio, 1);
}

void MdUtilsCalcFitoutSize(MInt32 boxWidth, MInt32 boxHeight, MUInt32* width, MUInt32* height,
                           double* ratio) {
  _CalcFitImageSize(boxWidth, boxHeight, width, height, ratio, 0);
}

// ---- Virtual memory manager ---------------------------------------------

struct VMMBlock {
  MUInt32 size;
  // Null until the first lock, and again after the block is swapped out.
  MUInt8* memory;
  // Swap file path, or null if no storage path was set when the block was allocated; such a block
  // cannot be swapped out.
  MChar* name;
  // 1 while the file holds a current copy. Memory and file can both be present, and the size then
  // counts in both totals.
  MUInt32 onDisk;
  MUInt32 flags;  // bit 0 locked
  // Also the index of the list that holds the block, so it may change only while the block is
  // unlinked.
  MUInt32 priority;
  VMMBlock* prev;
  VMMBlock* next;
  // The file this manager created for the block, so that a file put in its
  // place is never read or deleted.
  dev_t device;
  ino_t inode;
};

// Blocks sit in five lists by priority, and swapping starts at list 0. inMemory and onDisk are
// running byte totals of the blocks resident and on file; every change to a block's memory or file
// must adjust them.
struct VMM {
  MMemContext context;
  VMMBlock* head[5];
  VMMBlock* tail[5];
  MUInt32 maxMem;
  MChar* path;
  MUInt32 storageSpace;
  MUInt32 pathLength;
  MUInt32 nameSize;
  MUInt32 nextIndex;
  MUInt32 inMemory;
  MUInt32 onDisk;
  VMMNotifyProc notify;
  void* user;
  // read and written can be reset by VMM_ReadWriteReset; the totals keep counting.
  MUInt32 read, written, totalRead, totalWritten;
  MChar prefix[24];  // "vmm_" and 16 random hex digits
};

namespace {

constexpr MUInt32 kLocked = 1;

void Unlink(VMM* m, VMMBlock* b) {
  if (b->prev) b->prev->next = b->next;
  else m->head[b->priority] = b->next;
  if (b->next) b->next->prev = b->prev;
  else m->tail[b->priority] = b->prev;
  b->prev = b->next = nullptr;
}

// Adding at the tail keeps each list ordered by when its blocks were last loaded or placed there.
void Append(VMM* m, VMMBlock* b) {
  b->prev = m->tail[b->priority];
  b->next = nullptr;
  if (b->prev) b->prev->next = b;
  else m->head[b->priority] = b;
  m->tail[b->priority] = b;
}

// Searches the one list named by the block's own priority, so a block of another manager is not
// found.
bool Owns(const VMM* m, const VMMBlock* b) {
  if (!b || b->priority > 4) return false;
  for (const VMMBlock* p = m->head[b->priority]; p; p = p->next)
    if (p == b) return true;
  return false;
}

// A write may take part of the data, so it loops on the rest. EINTR is retried; a result of 0
// counts as failure, which also keeps the loop from spinning.
bool WriteFull(int fd, const MUInt8* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// End of file before n bytes is a failure: a truncated file must not pass for a whole block.
bool ReadFull(int fd, MUInt8* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// A new file of ours: never an existing name, never through a link.
int CreateOwn(const MChar* name, struct stat* st) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Without its device and inode the file could not be recognized later, so it is removed at once.
  if (fd >= 0 && ::fstat(fd, st) != 0) {
    ::close(fd);
    ::unlink(name);
    return -1;
  }
  return fd;
}

// Opens the file only when it is still the one created.
int OpenOwn(const MChar* name, dev_t device, ino_t inode) {
  const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // Checks the open descriptor, not the name, so the file compared is the very one that will be
  // read.
  if (::fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void RemoveOwn(const MChar* name, dev_t device, ino_t inode) {
  struct stat st;
  // lstat looks at a link itself, so a link put under this name does not match.
  if (::lstat(name, &st) == 0 && st.st_dev == device && st.st_ino == inode) ::unlink(name);
}

// Forgets the disk copy and gives its bytes back to the total. Does nothing when there is no copy,
// so callers need not check.
void DropFile(VMM* m, VMMBlock* b) {
  if (!b->onDisk) return;
  RemoveOwn(b->name, b->device, b->inode);
  b->onDisk = 0;
  m->onDisk -= b->size;
}

void Count(MUInt32* since, MUInt32* total, MUInt32 n) {
  *since += n;
  *total += n;
}

// Swaps out unlocked blocks until inMemory is at most target. Lists 0 to 2 go from the head,
// oldest first; lists 3 and 4 from the tail, newest first. Blocks stay in their lists. With 300
// bytes in three unlocked blocks of 100 and a target of 200, one block goes.
MUInt32 SwapOnce(VMM* m, MUInt32 target) {
  if (m->inMemory <= target) return IMG_OK;
  if (!m->path) return IMG_ERR_NO_MEMORY;
  bool writeFailed = false;
  for (int list = 0; list < 5; ++list) {
    const bool forward = list < 3;
    VMMBlock* b = forward ? m->head[list] : m->tail[list];
    while (b) {
      VMMBlock* following = forward ? b->next : b->prev;
      // Locked blocks are passed over, as callers hold pointers into their memory.
      if (!(b->flags & kLocked) && b->memory && b->name) {
        // A block whose file is still current needs no second write; its memory is simply freed.
        if (!b->onDisk) {
          struct stat st;
          const int fd = CreateOwn(b->name, &st);
          bool ok = fd >= 0 && WriteFull(fd, b->memory, b->size);
          if (fd >= 0) {
            // close can report a late write error, so it counts too. It comes first in the
            // expression so that it runs even after a failed write.
            ok = ::close(fd) == 0 && ok;
            if (ok) Count(&m->written, &m->totalWritten, b->size);
            else RemoveOwn(b->name, st.st_dev, st.st_ino);
          }
          if (ok) {
            b->device = st.st_dev;
            b->inode = st.st_ino;
            b->onDisk = 1;
            m->onDisk += b->size;
          } else {
            writeFailed = true;
          }
        }
        // Memory is given up only once the file holds the data; after a failed write the block
        // stays resident.
        if (b->onDisk) {
          MMemFree(m->context, b->memory);
          b->memory = nullptr;
          m->inMemory -= b->size;
          if (m->inMemory <= target) return IMG_OK;
        }
      }
      b = following;
    }
  }
  // A write error outranks lack of memory, and Swap then does not call the notify procedure.
  return writeFailed ? IMG_ERR_STREAM_WRITE : IMG_ERR_NO_MEMORY;
}

// When too little can be swapped out, the notify procedure is told how many bytes are in excess. A
// nonzero answer is returned as the error; 0 gets one more pass. The subtraction cannot wrap,
// since that error arises only with inMemory above target.
MUInt32 Swap(VMM* m, MUInt32 target) {
  MUInt32 r = SwapOnce(m, target);
  if (r == IMG_ERR_NO_MEMORY && m->notify) {
    const MUInt32 n = m->notify(0, m->inMemory - target, m->user);
    if (n) return n;
    r = SwapOnce(m, target);
  }
  return r;
}

// Does not look at the lock flag: pointers obtained from a lock are dead afterwards.
MUInt32 FreeBlock(VMM* m, VMMBlock* b) {
  Unlink(m, b);
  if (b->memory) {
    MMemFree(m->context, b->memory);
    m->inMemory -= b->size;
  }
  DropFile(m, b);
  MMemFree(m->context, b->name);
  MMemFree(m->context, b);
  return IMG_OK;
}

// Makes a block resident and locks it, swapping others out if needed. readBack tells whether the
// old contents matter: if not, the file is dropped instead of read.
MUInt32 LockInner(VMM* m, VMMBlock* b, void** memory, bool readBack) {
  if (!m || !b || !memory) return IMG_ERR_INVALID_PARAM;
  if (b->priority > 4 || !Owns(m, b)) return IMG_ERR_INVALID_PARAM;
  if (b->memory) {
    if (!readBack) DropFile(m, b);
    b->flags |= kLocked;
    *memory = b->memory;
    return IMG_OK;
  }
  // Compared by subtraction, because inMemory plus size could wrap in 32 bits.
  if (m->maxMem < m->inMemory || m->maxMem - m->inMemory < b->size) {
    // Leaves just enough room: with a limit of 100, 80 in use and a block of 50, the target is 50.
    const MUInt32 target = m->maxMem >= b->size ? m->maxMem - b->size : 0;
    const MUInt32 r = Swap(m, target);
    if (r) return r;
    // Can still fail when the limit was lowered below the block's own size after it was allocated.
    if (m->maxMem < m->inMemory || m->maxMem - m->inMemory < b->size) {
      Unlink(m, b);
      Append(m, b);
      return IMG_ERR_NO_MEMORY;
    }
  }
  MUInt8* mem = static_cast<MUInt8*>(MMemAlloc(m->context, b->size));
  if (!mem) return IMG_ERR_NO_MEMORY;
  // A block locked for the first time has no file, so nothing is read and its memory is not
  // cleared here.
  if (b->onDisk && b->name) {
    if (readBack) {
      const int fd = OpenOwn(b->name, b->device, b->inode);
      const bool ok = fd >= 0 && ReadFull(fd, mem, b->size);
      if (fd >= 0) ::close(fd);
      // The block is untouched at this point and keeps its file, so the lock can be tried again.
      if (!ok) {
        MMemFree(m->context, mem);
        return IMG_ERR_STREAM_READ;
      }
      Count(&m->read, &m->totalRead, b->size);
    } else {
      // The caller overwrites the block: the copy on disk no longer holds it.
      DropFile(m, b);
    }
  }
  // Set only after a successful read. The file stays valid after a read-back, which lets an
  // unmodified block be swapped out again without writing.
  b->memory = mem;
  b->flags |= kLocked;
  *memory = mem;
  m->inMemory += b->size;
  // Moves the block to the tail as the most recently loaded, which is where SwapOnce's order comes
  // from.
  Unlink(m, b);
  Append(m, b);
  return IMG_OK;
}

}  // namespace

MUInt32 VMM_Create(MMemContext context, VMM** out) {
  if (!out) return IMG_ERR_INVALID_PARAM;
  VMM* m = static_cast<VMM*>(MMemAlloc(context, sizeof(VMM)));
  if (!m) return IMG_ERR_NO_MEMORY;
  std::memset(static_cast<void*>(m), 0, sizeof(VMM));
  m->context = context;
  // Both limits start at their practical maximum. With no storage path yet, nothing can be swapped
  // out.
  m->maxMem = 0x7FFFFFFF;
  m->storageSpace = 0x7FFFFFFF;
  std::random_device rd;
  // Random bits mixed with the process id and the address keep the swap names of different
  // managers apart in a shared directory.
  const unsigned long long salt = (MUInt64(rd()) << 32 | rd()) ^ MUInt64(::getpid()) ^
                                  MUInt64(reinterpret_cast<uintptr_t>(m));
  std::snprintf(m->prefix, sizeof m->prefix, "vmm_%016llx", salt);
  *out = m;
  return IMG_OK;
}

MUInt32 VMM_Destroy(VMM* vmm) {
  if (!vmm) return IMG_ERR_INVALID_PARAM;
  // FreeBlock unlinks the head, so each pass moves on. Locked blocks go too, and swap files are
  // deleted.
  for (int list = 0; list < 5; ++list)
    while (vmm->head[list]) FreeBlock(vmm, vmm->head[list]);
  MMemFree(vmm->context, vmm->path);
  MMemFree(vmm->context, vmm);
  return IMG_OK;
}

namespace {

// path, a "/" unless it ends in one, the manager's prefix, "_" and the tag.
MChar* SwapName(VMM* m, const MChar* tag) {
  const bool slash = m->pathLength > 0 && m->path[m->pathLength - 1] == '/';
  // The extra 8 covers "/", "_", ".tmp" and the terminating zero, 7 in all.
  const size_t size = m->pathLength + std::strlen(m->prefix) + std::strlen(tag) + 8;
  MChar* name = static_cast<MChar*>(MMemAlloc(m->context, MUInt32(size)));
  if (!name) return nullptr;
  std::snprintf(name, size, slash ? "%s%s_%s.tmp" : "%s/%s_%s.tmp", m->path, m->prefix, tag);
  return name;
}

// Tries the directory by writing four bytes under a swap name and reading them back. Once created,
// the file is removed whatever the outcome.
MUInt32 Probe(VMM* m) {
  MChar* name = SwapName(m, "probe");
  if (!name) return IMG_ERR_NO_MEMORY;
  struct stat st;
  const int fd = CreateOwn(name, &st);
  if (fd < 0) {
    MMemFree(m->context, name);
    return IMG_ERR_FILE_OPEN;
  }
  bool ok = WriteFull(fd, reinterpret_cast<const MUInt8*>("test"), 4);
  ok = ::close(fd) == 0 && ok;
  MUInt32 r = ok ? IMG_OK : IMG_ERR_STREAM_WRITE;
  if (!r) {
    const int in = OpenOwn(name, st.st_dev, st.st_ino);
    MUInt8 back[4] = {};
    if (in < 0) {
      r = IMG_ERR_FILE_OPEN;
    } else {
      if (!ReadFull(in, back, 4) || std::memcmp(back, "test", 4) != 0) r = IMG_ERR_STREAM_READ;
      ::close(in);
    }
  }
  RemoveOwn(name, st.st_dev, st.st_ino);
  MMemFree(m->context, name);
  return r;
}

}  // namespace

MUInt32 VMM_SetStoragePath(VMM* vmm, const MChar* path) {
  if (!vmm || !path) return IMG_ERR_INVALID_PARAM;
  // The path can be set once: existing blocks carry full names built from it.
  if (vmm->path) return IMG_ERR_WRONG_STATE;
  size_t len = std::strlen(path);
  if (len == 0 || len > 0x7FFFFF00u) return IMG_ERR_INVALID_PARAM;
  MChar* copy = static_cast<MChar*>(MMemAlloc(vmm->context, MUInt32(len + 1)));
  if (!copy) return IMG_ERR_NO_MEMORY;
  std::memcpy(copy, path, len + 1);
  if (copy[len - 1] == '\\') copy[--len] = 0;
  // Set before the probe, because SwapName reads the path from the manager; a failed probe clears
  // it again so that another path can be tried.
  vmm->path = copy;
  vmm->pathLength = MUInt32(len);
  vmm->nameSize = MUInt32(len + 20);
  const MUInt32 r = Probe(vmm);
  if (r) {
    MMemFree(vmm->context, vmm->path);
    vmm->path = nullptr;
    vmm->pathLength = vmm->nameSize = 0;
  }
  return r;
}

// Checked when blocks are allocated; lowering it does not remove files already written.
MUInt32 VMM_SetStorageSpace(VMM* vmm, MUInt32 bytes) {
  if (!vmm) return IMG_ERR_INVALID_PARAM;
  vmm->storageSpace = bytes;
  return IMG_OK;
}

// Tells whether a storage path is set, whatever VMM_SetStorageSpace was given.
MUInt32 VMM_IsSetStorageSpace(VMM* vmm) { return vmm && vmm->path ? 1 : 0; }

MUInt32 VMM_SetMaxMem(VMM* vmm, MUInt32 bytes) {
  if (!vmm) return IMG_ERR_INVALID_PARAM;
  // Raising the limit needs no swapping, nor does replacing a limit of 0. Otherwise memory is
  // brought down first, and the old limit stays if that fails.
  if (vmm->maxMem == 0 || bytes >= vmm->inMemory) {
    vmm->maxMem = bytes;
    return IMG_OK;
  }
  const MUInt32 r = Swap(vmm, bytes);
  if (!r) vmm->maxMem = bytes;
  return r;
}

MUInt32 VMM_SetNotify(VMM* vmm, VMMNotifyProc notify, void* user) {
  if (!vmm) return IMG_ERR_INVALID_PARAM;
  vmm->notify = notify;
  vmm->user = user;
  return IMG_OK;
}

// Reserves no memory for the data; the first lock does that. The block goes to the tail of its
// priority's list.
MUInt32 VMM_Alloc(VMM* vmm, MUInt32 size, MUInt32 priority, VMMBlock** out) {
  if (!vmm || !out || size == 0) return IMG_ERR_INVALID_PARAM;
  // Computed in 64 bits so that it can go negative. Limit 100, storage 50, 80 in memory and 30 on
  // disk leave 40. Blocks not yet locked are not in these totals.
  const MInt64 room = MInt64(vmm->maxMem) + vmm->storageSpace - vmm->inMemory - vmm->onDisk;
  // A block larger than the memory limit could not be made resident, however much storage there
  // is.
  if (size > vmm->maxMem || MInt64(size) > room) return IMG_ERR_NO_MEMORY;
  if (priority > 4) return IMG_ERR_INVALID_PARAM;
  VMMBlock* b = static_cast<VMMBlock*>(MMemAlloc(vmm->context, sizeof(VMMBlock)));
  if (!b) return IMG_ERR_NO_MEMORY;
  std::memset(static_cast<void*>(b), 0, sizeof(VMMBlock));
  b->size = size;
  b->priority = priority;
  if (vmm->path) {
    MChar tag[12];
    std::snprintf(tag, sizeof tag, "%u", vmm->nextIndex);
    b->name = SwapName(vmm, tag);
    if (!b->name) {
      MMemFree(vmm->context, b);
      return IMG_ERR_NO_MEMORY;
    }
    ++vmm->nextIndex;
  }
  Append(vmm, b);
  *out = b;
  return IMG_OK;
}

MUInt32 VMM_Free(VMM* vmm, VMMBlock* block) {
  if (!vmm || !Owns(vmm, block)) return IMG_ERR_INVALID_PARAM;
  return FreeBlock(vmm, block);
}

MUInt32 VMM_Lock(VMM* vmm, VMMBlock* block, void** memory) {
  return LockInner(vmm, block, memory, true);
}

// For callers that overwrite the whole block: a swapped-out block comes back without its old
// contents.
MUInt32 VMM_Lock2(VMM* vmm, VMMBlock* block, void** memory) {
  return LockInner(vmm, block, memory, false);
}

// Locks are not counted: one unlock undoes any number of them. Pass modified after changing the
// data; otherwise an older file still counts as current, and the changes are lost when the block
// is swapped out.
MUInt32 VMM_Unlock(VMM* vmm, VMMBlock* block, MUInt32 modified) {
  if (!vmm || !Owns(vmm, block)) return IMG_ERR_INVALID_PARAM;
  block->flags &= ~kLocked;
  if (modified && block->memory) DropFile(vmm, block);
  return IMG_OK;
}

MUInt32 VMM_SetPriority(VMM* vmm, VMMBlock* block, MUInt32 priority) {
  if (!vmm || !block) return IMG_ERR_INVALID_PARAM;
  // The same priority returns at once and keeps the block's place; a new one puts it at the tail
  // of the other list.
  if (block->priority == priority) return IMG_OK;
  if (priority > 4 || !Owns(vmm, block)) return IMG_ERR_INVALID_PARAM;
  Unlink(vmm, block);
  block->priority = priority;
  Append(vmm, block);
  return IMG_OK;
}

MUInt32 VMM_GetInfo(VMM* vmm, MUInt32 info[5]) {
  if (!vmm || !info) return IMG_ERR_INVALID_PARAM;
  MUInt32 locked = 0;
  // Counts just the blocks both locked and resident, walking every list on each call.
  for (int list = 0; list < 5; ++list)
    for (const VMMBlock* b = vmm->head[list]; b; b = b->next)
      if ((b->flags & kLocked) && b->memory) locked += b->size;
  info[0] = vmm->maxMem;
  info[1] = vmm->storageSpace;
  info[2] = vmm->inMemory;
  info[3] = vmm->onDisk;
  info[4] = locked;
  return IMG_OK;
}

MUInt32 VMM_ReadWriteReset(VMM* vmm) {
  if (!vmm) return IMG_ERR_INVALID_PARAM;
  vmm->read = vmm->written = 0;
  return IMG_OK;
}

MUInt32 VMM_ReadWriteGetBytes(VMM* vmm, MUInt32* read, MUInt32* written) {
  if (!vmm) return IMG_ERR_INVALID_PARAM;
  if (read) *read = vmm->read;
  if (written) *written = vmm->written;
  return IMG_OK;
}

MUInt32 VMM_ReadWriteGetTotalBytes(VMM* vmm, MUInt32* read, MUInt32* written) {
  if (!vmm) return IMG_ERR_INVALID_PARAM;
  if (read) *read = vmm->totalRead;
  if (written) *written = vmm->totalWritten;
  return IMG_OK;
}

// The name exists from allocation on, whether or not a file has been written. The string belongs
// to the block and goes with it.
const MChar* VMM_BlockFileName(const VMMBlock* block) { return block ? block->name : nullptr; }
