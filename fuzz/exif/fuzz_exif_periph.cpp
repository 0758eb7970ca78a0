// The trailer and packet readers over arbitrary bytes: trailer location, the
// block read from the stream and parsed (also the bytes as a bare block), and
// the packet values. Whatever the header holds, a packet written into it must
// read back with the values written, and a trailer appended must be found
// again; a disagreement aborts, so the fuzzer reports it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exif/exif_extra.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

MStream growable(const std::vector<uint8_t>& b) {
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (s && !b.empty()) MStreamWrite(s, b.data(), MInt32(b.size()));
  if (s) MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  return s;
}

void parseBlock(const MUInt8* block, MUInt32 n) {
  QelmInfo* info = nullptr;
  MeCreateQELMInfo(&info, block, n);
  if (!info) return;
  for (MUInt32 type : {ME_QELM_FIELD1, ME_QELM_FIELD2}) {
    MUInt32 len = 0;
    MeGetQELMFieldData(info, type, nullptr, &len);
    std::vector<MUInt8> out(len);
    MUInt32 room = len;
    if (MeGetQELMFieldData(info, type, out.data(), &room) != ME_OK) fail("field copy refused its own length");
  }
  MeDestoryQELMInfo(info);
}

void trailer(MStream s) {
  MUInt32 at = 0;
  sGotoEOISegment(s, &at);
  MUInt8* block = nullptr;
  MUInt32 n = 0;
  if (MeReadQELMFormStream(s, &block, &n) == ME_OK) {
    parseBlock(block, n);
    MeFreeExifData(block);
  }
  // The stream as a bare block.
  MUInt8 flag = 0;
  block = &flag;
  if (MeReadQELMFormStream(s, &block, &n) == ME_OK) {
    parseBlock(block, n);
    MeFreeExifData(block);
  }
}

// A trailer appended to the bytes is found again and parses to its strings.
void trailerRoundTrip(const std::vector<uint8_t>& bytes) {
  QelmInfo* info = nullptr;
  if (MeCreateQELMInfo(&info, nullptr, 0) != ME_OK) return;
  MeSetQELMFieldData(info, ME_QELM_FIELD1, "fuzzed first", 12);
  MeSetQELMFieldData(info, ME_QELM_FIELD2, "fuzzed second", 13);
  MUInt8* block = nullptr;
  MUInt32 n = 0;
  MeMakeQELMData(info, &block, &n);
  MeDestoryQELMInfo(info);
  MStream s = growable(bytes);
  if (s && block && MeAddedQELMTOStream(s, block, n) == ME_OK) {
    MUInt8* back = nullptr;
    MUInt32 m = 0;
    if (MeReadQELMFormStream(s, &back, &m) != ME_OK || m != n || std::memcmp(back, block, n) != 0) {
      fail("an appended trailer does not read back");
    }
    MeFreeExifData(back);
  }
  MeFreeExifData(block);
  if (s) MStreamClose(s);
}

void packetRoundTrip(const std::vector<uint8_t>& bytes) {
  TessaroInfo t;
  MInt32* v = &t.RedHue;
  for (int i = 0; i < 17; ++i) {
    MUInt32 x = 0;
    for (int k = 0; k < 4; ++k) x = x << 8 | (bytes.size() > size_t(i * 4 + k) ? bytes[i * 4 + k] : 0);
    v[i] = MInt32(x);
  }
  MStream s = growable(bytes);
  if (!s) return;
  const MUInt32 before = MStreamGetSize(s);
  if (MExif_AddTessaroInfoToJpegFile(s, &t) == ME_OK) {
    TessaroInfo back;
    if (MExif_GetTessaroInfoFromJpegFile(s, &back) != ME_OK || std::memcmp(&back, &t, sizeof t) != 0) {
      fail("a written packet does not read back");
    }
    if (MStreamGetSize(s) < before) fail("the writer shrank the stream");
  }
  MStreamClose(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  std::vector<uint8_t> view = bytes;
  MStream s = MStreamOpenFromMemoryBlock(view.empty() ? nullptr : view.data(), MUInt32(size));
  if (!s) return 0;
  trailer(s);
  TessaroInfo info;
  MExif_GetTessaroInfoFromJpegFile(s, &info);
  MStreamClose(s);
  parseBlock(bytes.data(), MUInt32(size));
  trailerRoundTrip(bytes);
  packetRoundTrip(bytes);
  return 0;
}
