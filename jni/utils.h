// Front-end utilities: the log of the library (tag "ZEKO_JNI"), the
// millisecond clock of the timing lines, which wraps in unsigned 32 bits,
// and a raw file dump for debugging.
#pragma once
#include "android/log.h"
#include "platform/mtypes.h"

#define ZK_TAG "ZEKO_JNI"
#define LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, ZK_TAG, __VA_ARGS__)
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, ZK_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, ZK_TAG, __VA_ARGS__)

// Seconds x 1000 + microseconds / 1000, wrapping; only differences of two
// readings mean anything.
MUInt32 gettime();
MUInt32 gettimeFrom(MUInt64 seconds, MUInt64 microseconds);
// Milliseconds between two readings, as the log lines print them.
inline MInt32 elapsedMs(MUInt32 from, MUInt32 to) { return static_cast<MInt32>(to - from); }

// Writes the bytes to a new file: 0, or -1 when it does not open or not all
// bytes could be written.
MInt32 saveDataToDebug(const char* path, const void* data, MInt32 length);

// Puts the bytes at the path whole or not at all: a regular file (or a new
// one) is written beside it and renamed over it, so that a failed write
// leaves what was there before, and a new file nothing; a device or a pipe
// (with a reader) is written in place. 0, or 1 with a line at error level
// that starts with `who`.
MInt32 writeWholeFile(const char* path, const void* data, size_t length, const char* who);
