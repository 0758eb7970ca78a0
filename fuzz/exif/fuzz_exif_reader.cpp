// The EXIF reader over arbitrary bytes taken as a JPEG stream; every model
// it returns is also serialised, and the block read back: each tag the
// writer says it writes must come back with its value, and no other tag may
// appear. A disagreement aborts, so the fuzzer reports it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exif/exif_tags.h"

namespace {

using namespace zkexif;

// The value the block carries for a tag, as bytes to compare.
std::vector<MUInt8> valueOf(const ExifTagModel* m, const TagDesc& d) {
  const MUInt8* f = fieldPtr(m, d);
  switch (d.kind) {
    case K_STR: case K_PSTR: {
      const MChar* s = ownedPtr<MChar>(m, d);
      return s ? std::vector<MUInt8>(s, s + std::strlen(s)) : std::vector<MUInt8>();
    }
    case K_ISO: {
      const MUInt16* a = ownedPtr<MUInt16>(m, d);
      const MUInt8* b = reinterpret_cast<const MUInt8*>(a);
      return a ? std::vector<MUInt8>(b, b + 2 * m->counts[d.slot]) : std::vector<MUInt8>();
    }
    case K_MAKER: {
      const MUInt8* b = ownedPtr<MUInt8>(m, d);
      return b ? std::vector<MUInt8>(b, b + m->counts[d.slot]) : std::vector<MUInt8>();
    }
    case K_U32: return std::vector<MUInt8>(f, f + 2);  // written as a SHORT: the low 16 bits
    default: return std::vector<MUInt8>(f, f + d.setSize);
  }
}

[[noreturn]] void disagree(const TagDesc& d, const char* what) {
  std::fprintf(stderr, "tag %u: %s\n", unsigned(d.tag), what);
  std::abort();
}

void compareModels(ExifTagModel* written, const ExifTagModel* back) {
  for (MUInt32 i = 0; i < kTagCount; ++i) {
    const TagDesc& d = kTags[i];
    if (d.writeIfd == IFD_NONE || d.kind == K_OFFSET || d.kind == K_HIDDEN) continue;
    if (!tagIsWritten(written, d)) {
      if (back->counts[d.slot]) disagree(d, "read back but not written");
      continue;
    }
    if (!back->counts[d.slot]) disagree(d, "written but dropped");
    // Written whether the model held it or not: its value is the default.
    if (d.rule == W_ALWAYS && !written->counts[d.slot]) continue;
    if (valueOf(written, d) != valueOf(back, d)) disagree(d, "value changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  MStream s = MStreamOpenFromMemoryBlock(bytes.empty() ? nullptr : bytes.data(), MUInt32(size));
  if (!s) return 0;
  ExifTagModel* m = nullptr;
  if (MeGetExifInfo(s, &m, 1) == ME_OK && m) {
    MUInt8* block = nullptr;
    MInt32 length = 0;
    static const MUInt8 thumb[16] = {0xFF, 0xD8, 0xFF, 0xD9};
    if (MeMakeExifDataWithExternStream(m, thumb, sizeof(thumb), thumb, sizeof(thumb), &block,
                                       &length) == ME_OK) {
      std::vector<MUInt8> jpeg = {0xFF, 0xD8};
      jpeg.insert(jpeg.end(), block, block + length);
      MeFreeExifData(block);
      MStream again = MStreamOpenFromMemoryBlock(jpeg.data(), MUInt32(jpeg.size()));
      ExifTagModel* back = nullptr;
      if (!again || MeGetExifInfo(again, &back, 1) != ME_OK || !back) {
        std::fprintf(stderr, "the written block does not read back\n");
        std::abort();
      }
      compareModels(m, back);
      MeFreeExifInfo(back);
      MStreamClose(again);
    }
    MInt32 n = 0;
    MeGetExifFieldData(m, 34855, nullptr, &n);
    MeFreeExifInfo(m);
  }
  MStreamClose(s);
  return 0;
}
