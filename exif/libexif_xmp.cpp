// Photo-adjustment XMP packet: 17 integer settings in a fixed-text XMP
// packet inside an APP1 segment. The writer replaces an older packet in
// place or inserts the segment at the end of the header's APPn/COM run,
// moving only what follows; the reader accepts only the text the writer
// makes, and bounds every step by the bytes of the packet.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exif/exif_extra.h"

namespace {

// The XMP APP1 identifier (the XMP basic namespace) and its zero byte.
constexpr char kIdent[] = "http://ns.adobe.com/xap/1.0/";
constexpr MUInt32 kIdentChars = sizeof kIdent - 1;  // 28
constexpr MUInt32 kIdentBytes = sizeof kIdent;      // 29

// One text for writer and reader: the reader compares the head byte for byte.
constexpr char kHead[] =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    " <x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 4.2-c020 1.124078\">"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    " <rdf:Description rdf:about=\"\""
    " xmlns:aas=\"http://ns.apple.com/adjustment-settings/1.0/\""
    " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
    " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
    " xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
    " xmlns:xap=\"http://ns.adobe.com/xap/1.0/\""
    " aas:Curve0x=\"0.119111\" aas:Curve0y=\"0\" aas:Curve1x=\"0.41627\" aas:Curve1y=\"0.321927\""
    " aas:Curve2x=\"0.686275\" aas:Curve2y=\"0.643853\" aas:Curve3x=\"0.839894\" aas:Curve3y=\"0.821927\""
    " aas:Curve4x=\"1\" aas:Curve4y=\"1\"";
constexpr MUInt32 kHeadChars = sizeof kHead - 1;

constexpr char kTail[] =
    " crs:AlreadyApplied=\"False\" xap:Rating=\"0\">"
    " <crs:ToneCurve> <rdf:Seq>"
    " <rdf:li>30, 0</rdf:li> <rdf:li>106, 82</rdf:li> <rdf:li>175, 164</rdf:li>"
    " <rdf:li>214, 210</rdf:li> <rdf:li>255, 255</rdf:li>"
    " </rdf:Seq> </crs:ToneCurve> </rdf:Description> </rdf:RDF> </x:xmpmeta>"
    " <?xpacket end=\"w\"?>";
constexpr MUInt32 kTailChars = sizeof kTail - 1;

// The attributes of TessaroInfo, in its field order.
constexpr const char* kNames[17] = {
    "crs:RedHue",    "crs:GreenHue", "crs:BlueHue",   "crs:Saturation",         "crs:Brightness",
    "crs:Contrast",  "crs:ContrastMin", "crs:Sharpness", "crs:Shadows",         "crs:FillLight",
    "crs:ColorNoiseReduction", "crs:Zoom", "crs:RotDegree", "crs:Cropleft",     "crs:Croptop",
    "crs:Cropright", "crs:Cropbottom"};

constexpr MUInt32 kValueBuffer = 500;
constexpr MInt32 kWorkBuffer = 32768;

void valuesOf(const TessaroInfo* info, MInt32 v[17]) {
  const MInt32 in[17] = {info->RedHue,   info->GreenHue,  info->BlueHue,    info->Saturation,
                         info->Brightness, info->Contrast, info->ContrastMin, info->Sharpness,
                         info->Shadows,  info->FillLight, info->ColorNoiseReduction, info->Zoom,
                         info->RotDegree, info->Cropleft, info->Croptop,   info->Cropright,
                         info->Cropbottom};
  std::memcpy(v, in, sizeof in);
}

void storeValue(TessaroInfo* info, int i, MInt32 v) {
  MInt32* f[17] = {&info->RedHue,   &info->GreenHue,  &info->BlueHue,    &info->Saturation,
                   &info->Brightness, &info->Contrast, &info->ContrastMin, &info->Sharpness,
                   &info->Shadows,  &info->FillLight, &info->ColorNoiseReduction, &info->Zoom,
                   &info->RotDegree, &info->Cropleft, &info->Croptop,   &info->Cropright,
                   &info->Cropbottom};
  *f[i] = v;
}

bool readAll(MStream s, void* b, MUInt32 n) { return MStreamRead(s, b, MInt32(n)) == MInt32(n); }

// The work buffer: 32768 bytes or the largest halving that can be had.
MUInt8* workBuffer(MInt32* size) {
  for (MInt32 n = kWorkBuffer; n >= 512; n /= 2) {
    if (MUInt8* b = static_cast<MUInt8*>(std::calloc(1, size_t(n)))) {
      *size = n;
      return b;
    }
  }
  return nullptr;
}

// The identifier and its zero byte open a packet segment's payload.
bool isPacketPayload(const MUInt8* p) { return std::memcmp(p, kIdent, kIdentBytes) == 0; }

// A header segment met while walking from SOI.
struct Seg {
  MUInt32 at;      // offset of its FF
  MUInt8 code;
  MUInt32 length;  // its length field (0 for markers without one)
};

// Reads the marker at the stream's position, skipping fill bytes FF.
// False at a byte that is not a marker or at the stream's end.
bool nextMarker(MStream s, Seg* g) {
  MUInt8 b[2];
  if (!readAll(s, b, 2) || b[0] != 0xFF) return false;
  MUInt32 at = MStreamTell(s) - 2;
  while (b[1] == 0xFF) {
    if (!readAll(s, b + 1, 1)) return false;
    ++at;
  }
  g->at = at;
  g->code = b[1];
  g->length = 0;
  return true;
}

bool hasLength(MUInt8 code) { return !(code == 0xD8 || code == 0xD9 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)); }
bool isAppOrCom(MUInt8 code) { return (code >= 0xE0 && code <= 0xEF) || code == 0xFE; }

// Writes `n` bytes of `value` at the stream's position.
MInt32 writeFill(MStream s, MUInt8 value, MUInt32 n, MUInt8* buf, MInt32 bufSize) {
  std::memset(buf, value, size_t(bufSize));
  while (n > 0) {
    const MUInt32 k = n < MUInt32(bufSize) ? n : MUInt32(bufSize);
    if (MStreamWrite(s, buf, MInt32(k)) != MInt32(k)) return ME_ERR_WRITE;
    n -= k;
  }
  return ME_OK;
}

// Makes room for `grow` bytes at `at`: the stream grows at its end and the
// bytes from `at` on move back by `grow`.
MInt32 openGap(MStream s, MUInt32 at, MUInt32 grow, MUInt32 size, MUInt8* buf, MInt32 bufSize) {
  if (MStreamSeek(s, MSTREAM_SEEK_END, 0) != 0) return ME_ERR_SEEK;
  const MInt32 r = writeFill(s, 0, grow, buf, bufSize);
  if (r != ME_OK) return r;
  return MoveFileData(s, at, size - at, at + grow, buf, bufSize);
}

MInt32 insertSegment(MStream jpeg, const MUInt8* segment, MUInt32 length, MUInt32 size) {
  // Walk the header: the first packet segment is replaced; without one the
  // new segment goes where the APPn/COM run behind SOI ends.
  MUInt32 spanEnd = 0;
  MUInt32 oldAt = 0, oldSize = 0;
  bool found = false;
  Seg g;
  while (!found) {
    if (!nextMarker(jpeg, &g)) return ME_ERR_UNSUPPORTED;
    if (!spanEnd && !isAppOrCom(g.code)) spanEnd = g.at;
    if (g.code == 0xDA || g.code == 0xD9) break;
    if (!hasLength(g.code)) continue;
    MUInt8 len[2];
    if (!readAll(jpeg, len, 2)) return ME_ERR_READ;
    g.length = MUInt32(len[0] << 8 | len[1]);
    if (g.length < 2) return ME_ERR_UNSUPPORTED;
    if (MUInt64(g.at) + 2 + g.length > size) return ME_ERR_READ;
    if (g.code == 0xE1 && g.length >= 2 + kIdentBytes) {
      MUInt8 id[kIdentBytes];
      if (!readAll(jpeg, id, kIdentBytes)) return ME_ERR_READ;
      if (isPacketPayload(id)) {
        oldAt = g.at;
        oldSize = g.length + 2;
        found = true;
        break;
      }
    }
    if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(g.at + 2 + g.length)) != 0) return ME_ERR_SEEK;
  }

  MInt32 bufSize = 0;
  MUInt8* buf = workBuffer(&bufSize);
  if (!buf) return ME_ERR_NOMEM;
  MInt32 r = ME_OK;
  const MUInt32 at = found ? oldAt : spanEnd;
  if (!found) {
    r = openGap(jpeg, at, length, size, buf, bufSize);
  } else if (length > oldSize) {
    r = openGap(jpeg, oldAt + oldSize, length - oldSize, size, buf, bufSize);
  }
  if (r == ME_OK && MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(at)) != 0) r = ME_ERR_SEEK;
  if (r == ME_OK) {
    if (found && length < oldSize) {
      // The new segment claims the old one's size and spaces pad the packet
      // text; the caller's segment is not touched, its head is written anew.
      const MUInt8 head[4] = {0xFF, 0xE1, MUInt8((oldSize - 2) >> 8), MUInt8(oldSize - 2)};
      if (MStreamWrite(jpeg, head, 4) != 4 ||
          MStreamWrite(jpeg, segment + 4, MInt32(length - 4)) != MInt32(length - 4)) {
        r = ME_ERR_WRITE;
      } else {
        r = writeFill(jpeg, 0x20, oldSize - length, buf, bufSize);
      }
    } else if (MStreamWrite(jpeg, segment, MInt32(length)) != MInt32(length)) {
      r = ME_ERR_WRITE;
    }
  }
  std::free(buf);
  return r;
}

}  // namespace

MInt32 MeAddTessaroInfoToJpegFile(MStream jpeg, const MUInt8* segment, MInt32 length) {
  if (!jpeg || !segment || length < 1) return ME_ERR_PARAM;
  // Only a whole APP1 whose length field tells its size can stand in the
  // header; anything else would break the segment chain.
  if (length < 4 || length > 0xFFFF + 2 || segment[0] != 0xFF || segment[1] != 0xE1 ||
      MInt32(segment[2] << 8 | segment[3]) != length - 2) {
    return ME_ERR_PARAM;
  }
  const MUInt32 entry = MStreamTell(jpeg);
  const MUInt32 size = MStreamGetSize(jpeg);
  if (size == 0xFFFFFFFFu || size > 0x7FFFFFFFu - MUInt32(length)) return ME_ERR_SEEK;
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, 0) != 0) return ME_ERR_SEEK;
  MUInt8 soi[2];
  MInt32 r;
  if (!readAll(jpeg, soi, 2)) {
    r = ME_ERR_READ;
  } else if (soi[0] != 0xFF || soi[1] != 0xD8) {
    r = ME_ERR_NOTJPEG;
  } else {
    r = insertSegment(jpeg, segment, MUInt32(length), size);
  }
  MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(entry));
  return r;
}

MInt32 MExif_AddTessaroInfoToJpegFile(MStream jpeg, const TessaroInfo* info) {
  if (!jpeg || !info) return ME_ERR_PARAM;
  MChar* values = static_cast<MChar*>(std::calloc(1, kValueBuffer));
  if (!values) return ME_ERR_NOMEM;
  MInt32 v[17];
  valuesOf(info, v);
  // All 17 at their longest (-2147483648) take 474 characters.
  const int n = std::snprintf(values, kValueBuffer,
                              " %s=\"%d\" %s=\"%d\" %s=\"%d\" %s=\"%d\" %s=\"%d\" %s=\"%d\" %s=\"%d\" %s=\"%d\""
                              " %s=\"%d\" %s=\"%d\" %s=\"%d\" %s=\"%d\" %s=\"%d\" %s=\"%d\" %s=\"%d\" %s=\"%d\""
                              " %s=\"%d\"",
                              kNames[0], v[0], kNames[1], v[1], kNames[2], v[2], kNames[3], v[3], kNames[4],
                              v[4], kNames[5], v[5], kNames[6], v[6], kNames[7], v[7], kNames[8], v[8],
                              kNames[9], v[9], kNames[10], v[10], kNames[11], v[11], kNames[12], v[12],
                              kNames[13], v[13], kNames[14], v[14], kNames[15], v[15], kNames[16], v[16]);
  if (n < 0 || MUInt32(n) >= kValueBuffer) {
    std::free(values);
    return ME_ERR_PARAM;
  }
  const MUInt32 length = 4 + kIdentBytes + kHeadChars + MUInt32(n) + kTailChars;
  MUInt8* seg = static_cast<MUInt8*>(std::malloc(length));
  if (!seg) {
    std::free(values);
    return ME_ERR_NOMEM;
  }
  seg[0] = 0xFF;
  seg[1] = 0xE1;
  seg[2] = MUInt8((length - 2) >> 8);
  seg[3] = MUInt8(length - 2);
  MUInt8* p = seg + 4;
  std::memcpy(p, kIdent, kIdentBytes);
  p += kIdentBytes;
  std::memcpy(p, kHead, kHeadChars);
  p += kHeadChars;
  std::memcpy(p, values, size_t(n));
  p += n;
  std::memcpy(p, kTail, kTailChars);
  std::free(values);
  const MInt32 r = MeAddTessaroInfoToJpegFile(jpeg, seg, MInt32(length));
  std::free(seg);
  return r;
}

MInt32 MeGetTessaroInfoFromExif(MStream jpeg, MUInt8** packet, MInt32* length) {
  if (!jpeg || !packet || !length) return ME_ERR_PARAM;
  *packet = nullptr;
  *length = 0;
  if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, 0) != 0) return ME_ERR_SEEK;
  MUInt8 soi[2];
  if (!readAll(jpeg, soi, 2)) return ME_ERR_READ;
  if (soi[0] != 0xFF || soi[1] != 0xD8) return ME_ERR_UNSUPPORTED;
  Seg g;
  for (;;) {
    if (!nextMarker(jpeg, &g)) return ME_OK;  // no packet before the header ends
    if (g.code == 0xDA || g.code == 0xD9) return ME_OK;
    if (!hasLength(g.code)) continue;
    MUInt8 len[2];
    if (!readAll(jpeg, len, 2)) return ME_ERR_READ;
    g.length = MUInt32(len[0] << 8 | len[1]);
    if (g.length < 2) return ME_OK;
    const MUInt32 payload = g.length - 2;
    // The identifier with its zero byte, as the writer takes an old packet:
    // a segment that only starts with the identifier's characters is passed
    // over by both.
    if (g.code == 0xE1 && payload >= kIdentBytes) {
      MUInt8 id[kIdentBytes];
      if (!readAll(jpeg, id, kIdentBytes)) return ME_ERR_READ;
      if (isPacketPayload(id)) {
        // The bytes behind the identifier, with a zero byte after them so a
        // text scan always ends inside the buffer.
        const MUInt32 n = payload - kIdentChars;
        MUInt8* b = static_cast<MUInt8*>(std::malloc(n + 1));
        if (!b) return ME_ERR_NOMEM;
        b[0] = 0;
        if (n > 1 && !readAll(jpeg, b + 1, n - 1)) {
          std::free(b);
          return ME_ERR_READ;
        }
        b[n] = 0;
        *packet = b;
        *length = MInt32(payload);
        return ME_OK;
      }
    }
    if (MStreamSeek(jpeg, MSTREAM_SEEK_BEGIN, MInt32(g.at + 2 + g.length)) != 0) return ME_ERR_SEEK;
  }
}

MInt32 s_GetXmpValue(const MChar* text, MInt32* consumed) {
  MInt32 k = 0;
  if (text[0] == '"') {
    if (consumed) *consumed = 1;
    return 0;
  }
  // Unsigned 32-bit accumulation wraps where a signed one would overflow,
  // so "-2147483648" reads back exactly.
  MUInt32 v = 0;
  bool negative = false;
  for (; text[k] && text[k] != '"'; ++k) {
    const MChar c = text[k];
    if (c == '-') {
      negative = true;
    } else if (c != '+') {
      v = v * 10 + MUInt32(MInt32(c) - '0');
    }
  }
  if (text[k] == '"') ++k;
  if (consumed) *consumed = k;
  return MInt32(negative ? 0u - v : v);
}

MInt32 MExif_GetTessaroInfoFromJpegFile(MStream jpeg, TessaroInfo* info) {
  if (!jpeg || !info) return ME_ERR_PARAM;
  MUInt8* packet = nullptr;
  MInt32 length = 0;
  MInt32 r = MeGetTessaroInfoFromExif(jpeg, &packet, &length);
  if (r != ME_OK) return r;
  if (length == 0) return ME_ERR_NOTHUMB;
  // The buffer holds length - 28 bytes: the identifier's zero byte, then the
  // text, then the terminator added on reading.
  const MUInt32 held = MUInt32(length) - kIdentChars;
  const MChar* text = reinterpret_cast<const MChar*>(packet) + 1;
  const MUInt32 textChars = held ? held - 1 : 0;
  r = ME_ERR_NOTHUMB;
  if (held >= 1 && packet[0] == 0 && MUInt64(kHeadChars) + kTailChars <= textChars &&
      std::memcmp(text, kHead, kHeadChars) == 0) {
    std::memset(info, 0, sizeof(*info));
    MUInt32 at = kHeadChars;
    int i = 0;
    for (; i < 17; ++i) {
      const MUInt32 name = MUInt32(std::strlen(kNames[i]));
      // " name=\"" must stand exactly here, inside the text.
      if (MUInt64(at) + name + 3 > textChars || text[at] != ' ' ||
          std::memcmp(text + at + 1, kNames[i], name) != 0 || text[at + 1 + name] != '=' ||
          text[at + 2 + name] != '"') {
        break;
      }
      at += name + 3;
      MInt32 used = 0;
      const MInt32 v = s_GetXmpValue(text + at, &used);
      if (used < 1 || text[at + MUInt32(used) - 1] != '"') break;  // no closing quote
      storeValue(info, i, v);
      at += MUInt32(used);
    }
    if (i == 17) r = ME_OK;
  }
  MeFreeExifData(packet);
  return r;
}
