// Strip join over arbitrary bytes: the input is a 4-byte little-endian cut,
// a keep-trailer flag byte and the bytes of two strips cut there. The first
// buffer is given room for both; a join that succeeds must fit it and decode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg/cjpeg_api.h"
#include "jpeg/djpeg_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > (1 << 20)) return 0;
    uint32_t cut;
    std::memcpy(&cut, data, 4);
    const int keep = data[4] & 1;
    data += 5;
    size -= 5;
    cut = size ? cut % (static_cast<uint32_t>(size) + 1) : 0;
    const size_t len2 = size - cut;
    std::vector<uint8_t> first(data, data + cut);
    first.resize(size + 1);
    std::vector<uint8_t> second(data + cut, data + size);
    const std::vector<uint8_t> before = first;
    MInt32 len = static_cast<MInt32>(cut);
    MUInt32 r = ovxJpgEncoderAttachStream(first.data(), &len, keep, second.data(), static_cast<MInt32>(len2));
    if (r) {
        if (len != static_cast<MInt32>(cut)) std::abort();  // the length only changes on success
        return 0;
    }
    if (len < 0 || static_cast<size_t>(len) > size) std::abort();
    // the joined stream's header is the first strip's: it must open again
    MStream s = MStreamOpenFromMemoryBlock(first.data(), static_cast<MUInt32>(len));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    OVXJPG_DECODER d = nullptr;
    if (ovxJpgDecoderCreate(&d, &p) == 0) ovxJpgDecoderDestroy(d);
    MStreamClose(s);
    return 0;
}
