// Builders for hand-made TIFF structures and JPEG wrappers, and the text
// form of model values that the tests compare.
#include "tests/exif/exif_fixture.h"

#include <cstring>

namespace exiftest {

namespace {
void put(Bytes& b, size_t at, uint32_t v, int n, bool le) {
  for (int i = 0; i < n; ++i) b[at + i] = uint8_t(le ? v >> (8 * i) : v >> (8 * (n - 1 - i)));
}
}  // namespace

Bytes u16s(bool le, std::initializer_list<uint32_t> v) {
  Bytes b(v.size() * 2);
  size_t i = 0;
  for (uint32_t x : v) put(b, 2 * i++, x, 2, le);
  return b;
}
Bytes u32s(bool le, std::initializer_list<uint32_t> v) {
  Bytes b(v.size() * 4);
  size_t i = 0;
  for (uint32_t x : v) put(b, 4 * i++, x, 4, le);
  return b;
}
Bytes text(const std::string& s, bool terminator) {
  Bytes b(s.begin(), s.end());
  if (terminator) b.push_back(0);
  return b;
}

Bytes buildTiff(bool le, const std::vector<TIfd>& ifds, const char* order) {
  std::vector<uint32_t> offs(ifds.size());
  uint32_t pos = 8;
  for (size_t i = 0; i < ifds.size(); ++i) {
    offs[i] = pos;
    pos += 6 + 12 * uint32_t(ifds[i].entries.size());
    for (const TEntry& e : ifds[i].entries)
      if (!e.rawValue && e.link < 0 && e.data.size() > 4) pos += uint32_t(e.data.size());
  }
  Bytes b(pos, 0);
  if (order) {
    b[0] = uint8_t(order[0]);
    b[1] = uint8_t(order[1]);
  } else {
    b[0] = b[1] = le ? 'I' : 'M';
  }
  put(b, 2, 42, 2, le);
  put(b, 4, 8, 4, le);
  for (size_t i = 0; i < ifds.size(); ++i) {
    const TIfd& f = ifds[i];
    uint32_t at = offs[i];
    uint32_t value = at + 6 + 12 * uint32_t(f.entries.size());
    put(b, at, f.rawCount ? *f.rawCount : uint32_t(f.entries.size()), 2, le);
    uint32_t next = f.rawNext ? *f.rawNext : (f.next >= 0 ? offs[f.next] : 0);
    put(b, value - 4, next, 4, le);
    at += 2;
    for (const TEntry& e : f.entries) {
      put(b, at, e.tag, 2, le);
      put(b, at + 2, e.type, 2, le);
      put(b, at + 4, e.count, 4, le);
      if (e.rawValue) {
        put(b, at + 8, *e.rawValue, 4, le);
      } else if (e.link >= 0) {
        put(b, at + 8, offs[e.link], 4, le);
      } else if (e.data.size() <= 4) {
        std::memcpy(&b[at + 8], e.data.data(), e.data.size());
      } else {
        put(b, at + 8, value, 4, le);
        std::memcpy(&b[value], e.data.data(), e.data.size());
        value += uint32_t(e.data.size());
      }
      at += 12;
    }
  }
  return b;
}

Bytes segment(uint8_t code, const Bytes& payload) {
  Bytes s = {0xFF, code, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

Bytes jpegWith(const std::vector<Bytes>& segments) {
  Bytes j = {0xFF, 0xD8};
  for (const Bytes& s : segments) j.insert(j.end(), s.begin(), s.end());
  Bytes dqt(65, 1);
  dqt[0] = 0;
  Bytes q = segment(0xDB, dqt);
  j.insert(j.end(), q.begin(), q.end());
  j.push_back(0xFF);
  j.push_back(0xD9);
  return j;
}

Bytes wrapJpeg(const Bytes& tiff) {
  Bytes p = {'E', 'x', 'i', 'f', 0, 0};
  p.insert(p.end(), tiff.begin(), tiff.end());
  return jpegWith({segment(0xE1, p)});
}

int32_t readModel(const Bytes& jpeg, Model& out, uint32_t mode) {
  Bytes copy = jpeg;
  MStream s = MStreamOpenFromMemoryBlock(copy.empty() ? nullptr : copy.data(), uint32_t(copy.size()));
  ExifTagModel* m = reinterpret_cast<ExifTagModel*>(uintptr_t(1));
  const int32_t r = MeGetExifInfo(s, &m, mode);
  MStreamClose(s);
  out.reset(m);
  return r;
}

Model newModel() {
  ExifTagModel* m = nullptr;
  MeCreateExifInfo(&m, 1);
  return Model(m);
}

Block makeBlock(ExifTagModel* m, const Bytes* thumb, const Bytes* fpxr) {
  Block b;
  uint8_t* data = nullptr;
  int32_t len = 0;
  b.result = MeMakeExifDataWithExternStream(
      m, thumb ? thumb->data() : nullptr, thumb ? int32_t(thumb->size()) : 0,
      fpxr ? fpxr->data() : nullptr, fpxr ? int32_t(fpxr->size()) : 0, &data, &len);
  if (b.result == 0) {
    b.bytes.assign(data, data + len);
    MeFreeExifData(data);
  }
  return b;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::string formatValue(const ExifTagModel* m, const zkexif::TagDesc& d) {
  using namespace zkexif;
  if (!m->counts[d.slot]) return "";
  const uint8_t* f = fieldPtr(m, d);
  std::string s;
  auto num = [&](long long v) {
    if (!s.empty()) s += ' ';
    s += std::to_string(v);
  };
  auto rat = [&](long long a, long long b) {
    if (!s.empty()) s += ' ';
    s += std::to_string(a) + "/" + std::to_string(b);
  };
  uint16_t h[2];
  uint32_t w[6];
  int32_t iw[2];
  switch (d.kind) {
    case K_U8: num(*f); break;
    case K_CHAR: s = std::string(1, char(*f)); break;
    case K_U16: std::memcpy(h, f, 2); num(h[0]); break;
    case K_U32: case K_OFFSET: case K_HIDDEN: std::memcpy(w, f, 4); num(w[0]); break;
    case K_U16X2: std::memcpy(h, f, 4); num(h[0]); num(h[1]); break;
    case K_RAT: std::memcpy(w, f, 8); rat(w[0], w[1]); break;
    case K_SRAT: std::memcpy(iw, f, 8); rat(iw[0], iw[1]); break;
    case K_RAT3:
      std::memcpy(w, f, 24);
      for (int i = 0; i < 3; ++i) rat(w[2 * i], w[2 * i + 1]);
      break;
    case K_DATE: s.assign(reinterpret_cast<const char*>(f), strnlen(reinterpret_cast<const char*>(f), 20)); break;
    case K_BYTES4: for (int i = 0; i < 4; ++i) num(f[i]); break;
    case K_STR: case K_PSTR: {
      const char* p = ownedPtr<char>(m, d);
      s = p ? p : "";
      break;
    }
    case K_ISO: {
      const uint16_t* a = ownedPtr<uint16_t>(m, d);
      for (uint32_t i = 0; a && i < m->counts[d.slot]; ++i) num(a[i]);
      break;
    }
    case K_MAKER: s = std::to_string(m->counts[d.slot]) + " bytes"; break;
  }
  return s;
}

}  // namespace exiftest
