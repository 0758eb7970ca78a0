// Output buffer and bit writer: one buffer with a reserve behind it for the
// largest block, so the coder checks for a flush once per block. A short
// stream write is 0x8020; the buffer is reset all the same and the failure
// remembered, so finishing cannot report success. The join's bit copy
// appends a strip's scan bits here at a new alignment.
#include "jpeg/cjpeg_img.h"

#include <cstring>

MUInt32 JpgEncHufInit(JpgBitWriter* bw, MHandle stream, OvxJpgStreamProc proc) {
    bw->stream = stream;
    bw->proc = proc;
    std::memset(bw->buffer, 0, static_cast<size_t>(bw->size) + JPGENC_RESERVE);
    bw->flushed = 0;
    bw->wp = bw->buffer;
    bw->pending = 0;
    bw->writeError = 0;
    // The frame-size rewrite seeks relative to where this stream stood when
    // the writer started, so a stream that already holds bytes keeps them.
    MInt32 pos = stream ? JpgStreamTell(stream, proc) : 0;
    bw->base = pos > 0 ? pos : 0;
    return OVXJPG_OK;
}

MUInt32 JpgHufFlush(JpgBitWriter* bw) {
    MInt32 count = static_cast<MInt32>(bw->wp - bw->buffer);
    MUInt32 result = OVXJPG_OK;
    if (count > 0) {
        MInt32 written = JpgStreamWrite(bw->stream, bw->buffer, count, bw->proc);
        if (written != count) result = OVXJPG_ERR_WRITE;
        if (bw->pending) bw->buffer[0] = *bw->wp;
        bw->wp = bw->buffer;
        bw->flushed += count;
    }
    if (result) bw->writeError = 1;
    return result;
}

MUInt32 JpgEncPutByte(JpgBitWriter* bw, MInt32 value) {
    *bw->wp++ = static_cast<MUInt8>(value);
    if (bw->size - (bw->wp - bw->buffer) < 1) return JpgHufFlush(bw);
    return OVXJPG_OK;
}

MUInt32 JpgHufDump(JpgBitWriter* bw, const MUInt8* data, MUInt32 length) {
    while (length > 0) {
        intptr_t left = bw->size - (bw->wp - bw->buffer);
        if (left < 1) {
            JpgHufFlush(bw);
            continue;
        }
        MUInt32 room = static_cast<MUInt32>(left);
        MUInt32 n = length < room ? length : room;
        std::memcpy(bw->wp, data, n);
        bw->wp += n;
        data += n;
        length -= n;
        if (bw->size - (bw->wp - bw->buffer) < 1) JpgHufFlush(bw);
    }
    return OVXJPG_OK;
}

MUInt32 PutMarker(JpgBitWriter* bw, MInt32 code) {
    MUInt32 r1 = JpgEncPutByte(bw, 0xFF);
    MUInt32 r2 = JpgEncPutByte(bw, code);
    return r2 ? r2 : r1;
}

void JpgEncPadBits(JpgBitWriter* bw) {
    if (!bw->pending) return;
    MUInt8 b = static_cast<MUInt8>(*bw->wp | (0xFF >> bw->pending));
    bw->pending = 0;
    JpgEncPutByte(bw, b);
    if (b == 0xFF) JpgEncPutByte(bw, 0);
}

MUInt32 JpgEncResizeHuffBuffer(JpgEncoder* enc, MInt32 size) {
    if (size < 1 || enc->headerWritten) return OVXJPG_ERR_PARAM;
    if (size == enc->bw.size) return OVXJPG_OK;
    MUInt8* nb = static_cast<MUInt8*>(JpgEncAlloc(enc, static_cast<MUInt32>(size) + JPGENC_RESERVE));
    if (!nb) return OVXJPG_ERR_MEMORY;
    JpgEncFree(enc, enc->bw.buffer);
    enc->bw.buffer = nb;
    enc->bw.size = size;
    return JpgEncHufInit(&enc->bw, enc->bw.stream, enc->bw.proc);
}

// ---- The join's bit copy ----

namespace {

// Appends the low n (1..8) bits of `bits` after the pending bits, stuffing a
// completed 0xFF; flushes when the nominal buffer is full.
MUInt32 AppendBits(JpgBitWriter* bw, MUInt32 bits, MInt32 n) {
    MUInt32 acc = bw->pending ? (*bw->wp >> (8 - bw->pending)) : 0;
    acc = (acc << n) | (bits & ((1u << n) - 1));
    MInt32 count = bw->pending + n;
    if (count >= 8) {
        MUInt8 b = static_cast<MUInt8>(acc >> (count - 8));
        *bw->wp++ = b;
        if (b == 0xFF) *bw->wp++ = 0;
        count -= 8;
    }
    bw->pending = count;
    *bw->wp = count ? static_cast<MUInt8>((acc << (8 - count)) & 0xFF) : 0;
    if (bw->size - (bw->wp - bw->buffer) <= 0) return JpgHufFlush(bw);
    return OVXJPG_OK;
}

inline MUInt32 Le32(const MUInt8* p) {
    return static_cast<MUInt32>(p[0]) | (static_cast<MUInt32>(p[1]) << 8) | (static_cast<MUInt32>(p[2]) << 16) |
           (static_cast<MUInt32>(p[3]) << 24);
}

}  // namespace

MUInt32 ovxJpgEncoderAttachStreamInternal(JpgEncoder* enc, const MUInt8* second, MInt32 length) {
    if (!enc || !second || length < 0) return OVXJPG_ERR_PARAM;
    const MUInt32 size = 32 + 128 * static_cast<MUInt32>(enc->blocksPerMcu);
    if (Le32(second + length) != size) return OVXJPG_ERR_STREAM;
    if (!enc->trailerCopy) {
        enc->trailerCopy = static_cast<MUInt8*>(JpgEncAlloc(enc, size));
        if (!enc->trailerCopy) return OVXJPG_ERR_MEMORY;
    }
    MUInt8* t = enc->trailerCopy;
    std::memcpy(t, second + length, size);
    if (Le32(t + 8) != 0) return OVXJPG_ERR_STREAM;
    // the second strip's first MCU, coded against the predictors the first
    // strip ends with
    for (MInt32 b = 0; b < enc->blocksPerMcu; b++) {
        MInt16 block[64];
        std::memcpy(block, t + 32 + 128 * b, 128);
        MUInt32 r = JpgEncBlock(&enc->bw, block, &enc->comp[enc->blockComp[b]]);
        if (r) return r;
    }
    // the rest of its scan, bit for bit at the new alignment, its stuffing
    // undone and redone
    const MUInt32 f = Le32(t + 24), e = Le32(t + 28);
    JpgBitWriter* bw = &enc->bw;
    MUInt32 fb = f / 8, eb = e / 8;
    MUInt32 r = OVXJPG_OK;
    if (fb == eb) {
        MInt32 n = static_cast<MInt32>(e - f);
        if (n > 0) r = AppendBits(bw, static_cast<MUInt32>(second[fb]) >> (8 - e % 8), n);
        return r;
    }
    MInt32 first = 8 - static_cast<MInt32>(f % 8);
    r = AppendBits(bw, second[fb], first);
    bool afterFF = second[fb] == 0xFF;
    // Whole source bytes: with the pending count k fixed, each output byte is
    // the k held bits and the source byte's top 8 - k bits.
    const MInt32 k = bw->pending;
    MUInt32 held = k ? static_cast<MUInt32>(*bw->wp) >> (8 - k) : 0;
    MUInt8* wp = bw->wp;
    for (MUInt32 i = fb + 1; i < eb && !r; i++) {
        const MUInt8 b = second[i];
        if (afterFF && b == 0) {
            afterFF = false;
            continue;
        }
        afterFF = b == 0xFF;
        const MUInt8 out = static_cast<MUInt8>(((held << 8) | b) >> k);
        held = b & ((1u << k) - 1);
        *wp++ = out;
        if (out == 0xFF) *wp++ = 0;
        if (bw->size - (wp - bw->buffer) <= 0) {
            *wp = k ? static_cast<MUInt8>(held << (8 - k)) : 0;
            bw->wp = wp;
            r = JpgHufFlush(bw);
            wp = bw->wp;
        }
    }
    *wp = k ? static_cast<MUInt8>(held << (8 - k)) : 0;
    bw->wp = wp;
    if (!r && e % 8) r = AppendBits(bw, static_cast<MUInt32>(second[eb]) >> (8 - e % 8), static_cast<MInt32>(e % 8));
    return r;
}
