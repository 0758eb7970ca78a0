// A growable memory stream for the encoder's stream callback: the bytes
// written so far, and its position for tell.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "jpeg/jpeg_plat.h"

namespace jpegbench {

struct Sink {
    std::vector<uint8_t> data;
    size_t pos = 0;
};

inline MInt32 SinkProc(MInt32 op, MHandle h, OVXJPG_STREAMARGS* a) {
    Sink* s = static_cast<Sink*>(h);
    if (op == OVXJPG_STREAM_WRITE) {
        if (s->pos + size_t(a->arg1) > s->data.size()) s->data.resize(s->pos + size_t(a->arg1));
        std::memcpy(s->data.data() + s->pos, reinterpret_cast<const void*>(a->arg0), size_t(a->arg1));
        s->pos += size_t(a->arg1);
        return a->arg1;
    }
    if (op == OVXJPG_STREAM_TELL) return static_cast<MInt32>(s->pos);
    return 0;
}

}  // namespace jpegbench
