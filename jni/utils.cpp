// The log stand-in (one "level/tag: text" line per call on standard error),
// the wrapping millisecond clock and the debug file dump.
#include "jni/utils.h"

#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>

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
