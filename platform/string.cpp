// Byte-string wrappers over the C library, wide strings, and the UTF-8 /
// wide / byte conversions. Wide units are UTF-16 units of the Basic
// Multilingual Plane; UTF-8 is read and written in its 1- to 3-byte forms.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/mstring.h"

MUInt32 MSCsLen(const MChar* s) { return MUInt32(std::strlen(s)); }
MChar* MSCsCpy(MChar* d, const MChar* s) { return std::strcpy(d, s); }
MChar* MSCsNCpy(MChar* d, const MChar* s, MUInt32 n) { return std::strncpy(d, s, n); }
MChar* MSCsCat(MChar* d, const MChar* s) { return std::strcat(d, s); }
MInt32 MSCsCmp(const MChar* a, const MChar* b) { return std::strcmp(a, b); }
MInt32 MSCsNCmp(const MChar* a, const MChar* b, MUInt32 n) { return std::strncmp(a, b, n); }
MInt32 MSCsICmp(const MChar* a, const MChar* b) { return strcasecmp(a, b); }
MInt32 MSCsNICmp(const MChar* a, const MChar* b, MUInt32 n) { return strncasecmp(a, b, n); }
MChar* MSCsChr(const MChar* s, MInt32 c) { return const_cast<MChar*>(std::strchr(s, c)); }
MChar* MSCsRChr(const MChar* s, MInt32 c) { return const_cast<MChar*>(std::strrchr(s, c)); }
MChar* MSCsStr(const MChar* h, const MChar* n) { return const_cast<MChar*>(std::strstr(h, n)); }
unsigned long MSCsToUL(const MChar* s, MChar** end, MInt32 base) { return std::strtoul(s, end, base); }
MInt32 MStoi(const MChar* s) { return std::atoi(s); }
long MStol(const MChar* s) { return std::atol(s); }
MInt64 MStoi64(const MChar* s) { return std::atoll(s); }

MInt32 MSSprintf(MChar* buffer, MUInt32 size, const MChar* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(size ? buffer : nullptr, size, format, args);
  va_end(args);
  return n;
}

MInt32 MWCsLen(const MWChar* s) {
  if (!s) return 0;
  MInt32 n = 0;
  while (s[n]) ++n;
  return n;
}

MWChar* MWCsCpy(MWChar* d, const MWChar* s) {
  if (!d || !s) return nullptr;
  if (d == s) return d;
  MInt32 i = 0;
  do {
    d[i] = s[i];
  } while (s[i++]);
  return d;
}

MWChar* MWCsCat(MWChar* d, const MWChar* s) {
  if (!d || !s) return nullptr;
  MWCsCpy(d + MWCsLen(d), s);
  return d;
}

MWChar* MWCsStr(const MWChar* h, const MWChar* n) {
  if (!h || !n) return nullptr;
  const MInt32 hl = MWCsLen(h), nl = MWCsLen(n);
  if (nl > hl) return nullptr;
  for (MInt32 i = 0; i + nl <= hl; ++i) {
    MInt32 k = 0;
    while (k < nl && h[i + k] == n[k]) ++k;
    if (k == nl) return const_cast<MWChar*>(h + i);
  }
  return nullptr;
}

namespace {

template <typename T>
MInt32 mapCase(T* s, unsigned from, unsigned to) {
  if (!s) return 2;
  for (; *s; ++s) {
    const unsigned u = static_cast<unsigned>(*s) & (sizeof(T) == 1 ? 0xFFu : 0xFFFFu);
    if (u >= from && u < from + 26) *s = static_cast<T>(u - from + to);
  }
  return 0;
}

// Shared by the widening and narrowing copies: each unit becomes one unit of
// the other width (a wide unit its low byte); the copy ends at the first unit
// that becomes 0.
template <typename From, typename To>
MInt32 copyUnits(const From* s, To* buffer, MInt32 size) {
  if (!buffer || size <= 0) return 1;
  if (size == 1 || !s) {
    buffer[0] = 0;
    return 1;
  }
  for (MInt32 i = 0; i < size - 1; ++i) {
    const To u = static_cast<To>(s[i]);
    buffer[i] = u;
    if (u == 0) return i + 1;
  }
  buffer[size - 1] = 0;
  return size;
}

}  // namespace

MInt32 MSCsMakeLower(MChar* s) { return mapCase(s, 'A', 'a'); }
MInt32 MSCsMakeUpper(MChar* s) { return mapCase(s, 'a', 'A'); }
MInt32 MWCsMakeLower(MWChar* s) { return mapCase(s, 'A', 'a'); }
MInt32 MWCsMakeUpper(MWChar* s) { return mapCase(s, 'a', 'A'); }

MInt32 MCharToWChar(const MChar* s, MWChar* buffer, MInt32 size) {
  return copyUnits(reinterpret_cast<const MUInt8*>(s), buffer, size);
}

MInt32 MWCharToChar(const MWChar* s, MChar* buffer, MInt32 size) {
  return copyUnits(s, reinterpret_cast<MUInt8*>(buffer), size);
}

// The UTF-8 conversions fail with -1, never 0 (the empty string's result):
// for a buffer too small for the text and its terminator, and for input
// that is not well-formed (RFC 3629, limited to the 1- to 3-byte forms).
// On every failure a buffer of at least one unit holds the units converted
// before the failure and a terminator.

MInt32 MUnicodeToUTF8(const MWChar* s, MChar* buffer, MInt32 size) {
  if (!s) return 0;
  MUInt8* out = reinterpret_cast<MUInt8*>(buffer);
  if (out && size < 1) return -1;
  MInt32 n = 0;
  for (; *s; ++s) {
    const unsigned u = *s;
    // A surrogate unit has no UTF-8 form of its own.
    const bool bad = u >= 0xD800 && u <= 0xDFFF;
    const MInt32 len = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    if (out) {
      if (bad || n + len >= size) {  // the terminator must still fit
        out[n] = 0;
        return -1;
      }
      if (len == 1) {
        out[n] = MUInt8(u);
      } else if (len == 2) {
        out[n] = MUInt8(0xC0 | (u >> 6));
        out[n + 1] = MUInt8(0x80 | (u & 0x3F));
      } else {
        out[n] = MUInt8(0xE0 | (u >> 12));
        out[n + 1] = MUInt8(0x80 | ((u >> 6) & 0x3F));
        out[n + 2] = MUInt8(0x80 | (u & 0x3F));
      }
    } else if (bad) {
      return -1;
    }
    n += len;
  }
  if (out) out[n] = 0;
  return n;
}

MInt32 MUTF8ToUnicode(const MChar* s, MWChar* buffer, MInt32 size) {
  if (!s) return 0;
  const MUInt8* in = reinterpret_cast<const MUInt8*>(s);
  if (buffer && size < 1) return -1;
  MInt32 n = 0;
  auto fail = [&] {
    if (buffer) buffer[n] = 0;
    return -1;
  };
  while (*in) {
    if (buffer && n + 1 >= size) return fail();  // keep room for the terminator
    const unsigned lead = *in;
    MInt32 len;
    unsigned v;
    // The range the first continuation byte must lie in: it rules out
    // overlong forms (E0 80..9F) and surrogates (ED A0..BF).
    unsigned lo = 0x80, hi = 0xBF;
    if (lead < 0x80) {
      len = 1;
      v = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
      v = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      v = lead & 0x0F;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else {
      // A continuation byte, an overlong two-byte lead (C0, C1) or a lead of
      // the four-byte form or beyond.
      return fail();
    }
    for (MInt32 k = 1; k < len; ++k) {
      // The terminator is outside every range, so a sequence it cuts off
      // fails here and nothing past it is read.
      const unsigned c = in[k];
      if (c < (k == 1 ? lo : 0x80u) || c > (k == 1 ? hi : 0xBFu)) return fail();
      v = (v << 6) | (c & 0x3F);
    }
    if (buffer) buffer[n] = MWChar(v);
    ++n;
    in += len;
  }
  if (buffer) buffer[n] = 0;
  return n;
}

MInt32 MMultiByteToWideChar(MUInt32, const MChar* bytes, MInt32 count, MWChar* buffer, MInt32 size) {
  if (count <= 0 || size <= 0 || !bytes || !buffer) return 0;
  const MUInt8* in = reinterpret_cast<const MUInt8*>(bytes);
  MInt32 pos = 0, n = 0;
  while (pos < count && n < size) {
    const unsigned lead = in[pos];
    if (lead < 0x80) {
      buffer[n++] = MWChar(lead);
      pos += 1;
    } else if (lead & 0x20) {
      if (pos + 3 > count) break;  // cut off by the count: not read past it
      buffer[n++] = MWChar((lead << 12) | ((in[pos + 1] & 63u) << 6) | (in[pos + 2] & 63u));
      pos += 3;
    } else {
      if (pos + 2 > count) break;
      buffer[n++] = MWChar(((lead & 31u) << 6) + (in[pos + 1] & 63u));
      pos += 2;
    }
  }
  return n;
}

MInt32 MWideCharToMultiByte(MUInt32, const MWChar* units, MInt32 count, MChar* buffer, MInt32 size) {
  if (count <= 0 || size <= 0 || !units || !buffer) return 0;
  MUInt8* out = reinterpret_cast<MUInt8*>(buffer);
  MInt32 n = 0;
  for (MInt32 i = 0; i < count; ++i) {
    const unsigned u = units[i];
    // Units 1..127 take one byte; every other unit below 0x800, zero included,
    // takes two (so a zero unit becomes C0 80).
    const MInt32 len = (u >= 1 && u < 0x80) ? 1 : u < 0x800 ? 2 : 3;
    if (n + len + 1 > size) break;
    if (len == 1) {
      out[n] = MUInt8(u);
    } else if (len == 2) {
      out[n] = MUInt8(0xC0 | (u >> 6));
      out[n + 1] = MUInt8(0x80 | (u & 0x3F));
    } else {
      out[n] = MUInt8(0xE0 | (u >> 12));
      out[n + 1] = MUInt8(0x80 | ((u >> 6) & 0x3F));
      out[n + 2] = MUInt8(0x80 | (u & 0x3F));
    }
    n += len;
  }
  out[n] = 0;
  return n;
}
