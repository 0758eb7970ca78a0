// The log stand-in (one "level/tag: text" line per call on standard error),
// the wrapping millisecond clock and the debug file dump.
#include "jni/utils.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  static const char kLevels[] = "??VDIWEFS";
  char level = (prio >= 0 && prio <= 8) ? kLevels[prio] : '?';
  char text[1024];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (n < 0) text[0] = 0;
  // One fprintf per line, so lines of several threads do not interleave.
  return fprintf(stderr, "%c/%s: %s\n", level, tag ? tag : "", text);
}

MUInt32 gettimeFrom(MUInt64 seconds, MUInt64 microseconds) {
  return static_cast<MUInt32>(seconds) * 1000u + static_cast<MUInt32>(microseconds / 1000u);
}

MUInt32 gettime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return gettimeFrom(static_cast<MUInt64>(tv.tv_sec), static_cast<MUInt64>(tv.tv_usec));
}

MInt32 saveDataToDebug(const char* path, const void* data, MInt32 length) {
  FILE* f = path ? fopen(path, "wb") : nullptr;
  if (!f) {
    printf("failed to open\n");
    return -1;
  }
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t left = (length > 0 && p) ? static_cast<size_t>(length) : 0;
  // A short write is followed by the rest, never by the whole buffer again;
  // a write that makes no progress ends it.
  while (left > 0) {
    size_t done = fwrite(p, 1, left, f);
    if (done == 0) break;
    p += done;
    left -= done;
  }
  int flushed = fflush(f);
  fclose(f);
  return (left == 0 && flushed == 0) ? 0 : -1;
}

namespace {

bool writeAll(int fd, const unsigned char* p, size_t left) {
  while (left > 0) {
    const ssize_t done = write(fd, p, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    left -= static_cast<size_t>(done);
  }
  return true;
}

std::atomic<unsigned> g_tempCount{0};

}  // namespace

MInt32 writeWholeFile(const char* path, const void* data, size_t length, const char* who) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (!path || !*path) {
    LOGE("%s: no path, nothing written", who);
    return 1;
  }
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    LOGE("%s: open %s failed: a folder, nothing written", who, path);
    return 1;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // The open does not wait: a pipe with no reader fails at once instead of
    // holding the caller. Once open, writes block as they would.
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (fd < 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      LOGE("%s: open %s failed: %s", who, path, strerror(errno));
      if (fd >= 0) close(fd);
      return 1;
    }
    const bool ok = writeAll(fd, bytes, length);
    const int err = errno;
    if (close(fd) != 0 || !ok) {
      LOGE("%s: writing %zu bytes to %s failed: %s", who, length, path, strerror(ok ? errno : err));
      return 1;
    }
    return 0;
  }
  // A link to a file keeps its place: the file it names is replaced.
  std::string target = path;
  if (exists)
    if (char* real = realpath(path, nullptr)) {
      target = real;
      free(real);
    }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = dir + (slash == std::string::npos ? "/." : ".") + base + "." + std::to_string(getpid()) + "." +
           std::to_string(g_tempCount++) + ".part";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    LOGE("%s: open %s failed: %s", who, path, strerror(errno));
    return 1;
  }
  bool ok = (!exists || fchmod(fd, st.st_mode & 07777) == 0) && writeAll(fd, bytes, length);
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    LOGE("%s: writing %zu bytes to %s failed: %s; what was at the path is left as it was", who, length,
         path, strerror(err));
    return 1;
  }
  return 0;
}
