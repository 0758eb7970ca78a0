// Byte strings, 16-bit wide strings, and conversions between bytes, wide
// units and UTF-8 (no surrogates, no four-byte form).
#pragma once

#include <cstdarg>

#include "platform/mtypes.h"

MUInt32 MSCsLen(const MChar* s);
MChar* MSCsCpy(MChar* d, const MChar* s);
MChar* MSCsNCpy(MChar* d, const MChar* s, MUInt32 n);
MChar* MSCsCat(MChar* d, const MChar* s);
MInt32 MSCsCmp(const MChar* a, const MChar* b);
MInt32 MSCsNCmp(const MChar* a, const MChar* b, MUInt32 n);
MInt32 MSCsICmp(const MChar* a, const MChar* b);
MInt32 MSCsNICmp(const MChar* a, const MChar* b, MUInt32 n);
MChar* MSCsChr(const MChar* s, MInt32 c);
MChar* MSCsRChr(const MChar* s, MInt32 c);
MChar* MSCsStr(const MChar* haystack, const MChar* needle);
unsigned long MSCsToUL(const MChar* s, MChar** end, MInt32 base);
MInt32 MStoi(const MChar* s);
long MStol(const MChar* s);
MInt64 MStoi64(const MChar* s);
// snprintf's rules: at most size - 1 characters and a terminator (nothing
// for size 0); returns the length the whole text would have, or -1.
MInt32 MSSprintf(MChar* buffer, MUInt32 size, const MChar* format, ...)
    __attribute__((format(printf, 3, 4)));

MInt32 MWCsLen(const MWChar* s);
MWChar* MWCsCpy(MWChar* d, const MWChar* s);
MWChar* MWCsCat(MWChar* d, const MWChar* s);
MWChar* MWCsStr(const MWChar* haystack, const MWChar* needle);

MInt32 MSCsMakeLower(MChar* s);
MInt32 MSCsMakeUpper(MChar* s);
MInt32 MWCsMakeLower(MWChar* s);
MInt32 MWCsMakeUpper(MWChar* s);

MInt32 MCharToWChar(const MChar* s, MWChar* buffer, MInt32 size);
MInt32 MWCharToChar(const MWChar* s, MChar* buffer, MInt32 size);

// Units (bytes) written without the terminator; a null buffer only counts.
// -1 for a buffer too small for the text and its terminator, and for input
// that is not well-formed UTF-8 (a surrogate unit on the way out); the buffer
// then holds what was converted before, terminated.
MInt32 MUnicodeToUTF8(const MWChar* s, MChar* buffer, MInt32 size);
MInt32 MUTF8ToUnicode(const MChar* s, MWChar* buffer, MInt32 size);
MInt32 MMultiByteToWideChar(MUInt32 codePage, const MChar* bytes, MInt32 count, MWChar* buffer,
                            MInt32 size);
MInt32 MWideCharToMultiByte(MUInt32 codePage, const MWChar* units, MInt32 count, MChar* buffer,
                            MInt32 size);
