// Marker segments and finishing: the header step (SOI, JFIF APP0 or the
// caller's segments, DQT, SOF0, DHT, DRI, SOS), restart markers between MCUs,
// the final pad, EOI, the strip trailer and flush, and the later rewrite of the frame size in
// the stream (or in the output buffer while the header is still there). A
// table is written once, when it is still marked to be written.
#include "jpeg/cjpeg_img.h"

#include <cstring>

namespace {

void Put16(JpgBitWriter* bw, MInt32 v) {
    JpgEncPutByte(bw, (v >> 8) & 0xFF);
    JpgEncPutByte(bw, v & 0xFF);
}

void PutDQT(JpgEncoder* enc, MInt32 t) {
    JpgBitWriter* bw = &enc->bw;
    PutMarker(bw, 0xDB);
    Put16(bw, 0x43);
    JpgEncPutByte(bw, t);
    for (MInt32 k = 0; k < 64; k++) JpgEncPutByte(bw, enc->quant[t][jpg_natural_order[k]] & 0xFF);
    enc->quantFlag[t] = 0;
}

void PutSOF(JpgEncoder* enc) {
    JpgBitWriter* bw = &enc->bw;
    PutMarker(bw, 0xC0);
    Put16(bw, 8 + 3 * enc->numComps);
    JpgEncPutByte(bw, 8);
    enc->heightPos = bw->base + JpgEncBytePos(bw);
    Put16(bw, enc->height);
    Put16(bw, enc->width);
    JpgEncPutByte(bw, enc->numComps);
    for (MInt32 c = 0; c < enc->numComps; c++) {
        const JpgEncComp& comp = enc->comp[c];
        JpgEncPutByte(bw, comp.id);
        JpgEncPutByte(bw, comp.h * 16 + comp.v);
        JpgEncPutByte(bw, comp.quantNo);
    }
}

void PutDHT(JpgEncoder* enc, MInt32 t, MInt32 ac) {
    JpgHuffCounts* huff = ac ? enc->acCounts[t] : enc->dcCounts[t];
    if (!huff->flag) return;
    JpgBitWriter* bw = &enc->bw;
    MInt32 total = 0;
    for (MInt32 i = 1; i <= 16; i++) total += huff->bits[i];
    PutMarker(bw, 0xC4);
    Put16(bw, 19 + total);
    JpgEncPutByte(bw, ac ? 16 + t : t);
    for (MInt32 i = 1; i <= 16; i++) JpgEncPutByte(bw, huff->bits[i]);
    for (MInt32 i = 0; i < total; i++) JpgEncPutByte(bw, huff->vals[i]);
    huff->flag = 0;
}

void PutSOS(JpgEncoder* enc) {
    JpgBitWriter* bw = &enc->bw;
    PutMarker(bw, 0xDA);
    Put16(bw, 6 + 2 * enc->numComps);
    JpgEncPutByte(bw, enc->numComps);
    for (MInt32 c = 0; c < enc->numComps; c++) {
        JpgEncPutByte(bw, enc->comp[c].id);
        JpgEncPutByte(bw, enc->comp[c].dcNo * 16 + enc->comp[c].acNo);
    }
    JpgEncPutByte(bw, bw->ss);
    JpgEncPutByte(bw, bw->se);
    JpgEncPutByte(bw, 0);
}

}  // namespace

MUInt32 JpgEncWriteHeader(JpgEncoder* enc) {
    if (!enc) return OVXJPG_ERR_PARAM;
    JpgBitWriter* bw = &enc->bw;
    MInt32 errBefore = bw->writeError;
    if (enc->headerWritten) {
        if (enc->headerAtCreation) {
            PutSOF(enc);
            PutSOS(enc);
        }
        return (bw->writeError && !errBefore) ? OVXJPG_ERR_WRITE : OVXJPG_OK;
    }
    if (enc->height < 1) enc->heightGrows = 1;
    PutMarker(bw, 0xD8);
    if (enc->appSize == 0) {
        static const MUInt8 kJfif[18] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                                         0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
        JpgHufDump(bw, kJfif, sizeof(kJfif));
    } else {
        JpgHufDump(bw, enc->appData, enc->appSize);
    }
    for (MInt32 c = 0; c < enc->numComps; c++) {
        MInt32 t = enc->comp[c].quantNo;
        if (enc->quantFlag[t]) PutDQT(enc, t);
    }
    PutSOF(enc);
    for (MInt32 c = 0; c < enc->numComps; c++) {
        PutDHT(enc, enc->comp[c].dcNo, 0);
        PutDHT(enc, enc->comp[c].acNo, 1);
    }
    if (bw->rstInterval) {
        PutMarker(bw, 0xDD);
        Put16(bw, 4);
        Put16(bw, bw->rstInterval);
        bw->rstCount = bw->rstInterval;
    }
    PutSOS(enc);
    enc->headerWritten = 1;
    return (bw->writeError && !errBefore) ? OVXJPG_ERR_WRITE : OVXJPG_OK;
}

MUInt32 JpgEncRestart(JpgEncoder* enc) {
    JpgBitWriter* bw = &enc->bw;
    JpgEncPadBits(bw);
    PutMarker(bw, 0xD0 + bw->rstNum);
    bw->rstNum = (bw->rstNum + 1) & 7;
    for (MInt32 c = 0; c < enc->numComps; c++) enc->comp[c].dcPred = 0;
    bw->rstCount = bw->rstInterval;
    return OVXJPG_OK;
}

MUInt32 JpgEncSetAttacher(JpgEncoder* enc, MInt32 flag) {
    enc->attacher = flag ? 1 : 0;
    if (!flag || enc->trailer) return OVXJPG_OK;
    const MUInt32 blocks = static_cast<MUInt32>(enc->blocksPerMcu);
    const MUInt32 size = 32 + 128 * blocks;
    enc->trailer = static_cast<MUInt8*>(JpgEncAlloc(enc, size));
    if (!enc->trailer) {
        enc->attacher = 0;
        return OVXJPG_ERR_MEMORY;
    }
    std::memset(enc->trailer, 0, size);
    std::memcpy(enc->trailer, &size, 4);
    std::memcpy(enc->trailer + 4, &blocks, 4);
    std::memcpy(enc->trailer + 8, &blocks, 4);
    enc->trailerSize = static_cast<MInt32>(size);
    // strips are joined without restart markers
    enc->bw.rstInterval = 0;
    enc->bw.rstCount = 0;
    return OVXJPG_OK;
}

MUInt32 JpgEncWriteFileTrailer(JpgEncoder* enc) {
    if (enc->finished) return OVXJPG_OK;
    JpgBitWriter* bw = &enc->bw;
    const bool trailer = enc->attacher && enc->trailer;
    if (trailer) {
        MUInt32 end = static_cast<MUInt32>(JpgEncBitPos(bw));
        std::memcpy(enc->trailer + 28, &end, 4);
        for (MInt32 c = 0; c < 4; c++) {
            MInt16 dc = c < enc->numComps ? enc->comp[c].dcPred : 0;
            std::memcpy(enc->trailer + 16 + 2 * c, &dc, 2);
        }
    }
    JpgEncPadBits(bw);
    PutMarker(bw, 0xD9);
    if (trailer) {
        // the record, then its size again: a reader finds it from the end
        JpgHufDump(bw, enc->trailer, static_cast<MUInt32>(enc->trailerSize));
        JpgHufDump(bw, enc->trailer, 4);
    }
    MUInt32 r = JpgHufFlush(bw);
    if (r) return r;
    JpgStreamFlush(bw->stream, bw->proc);
    enc->finished = 1;
    // a failed flush inside a segment or a dump is not reported where it
    // happens; the finish must not report success over it
    return bw->writeError ? OVXJPG_ERR_WRITE : OVXJPG_OK;
}

MUInt32 JpgEncReWriteImageSize(JpgEncoder* enc, MInt32 width, MInt32 height) {
    JpgBitWriter* bw = &enc->bw;
    if (!enc->headerWritten || width < 1 || width > 65535 || height < 0 || height > 65535)
        return OVXJPG_ERR_PARAM;
    if (enc->heightPos > 0x7FFFFFFF) return OVXJPG_ERR_STREAM;
    const MUInt8 bytes[4] = {static_cast<MUInt8>(height >> 8), static_cast<MUInt8>(height),
                             static_cast<MUInt8>(width >> 8), static_cast<MUInt8>(width)};
    // Bytes still in the output buffer are patched there: a write to the
    // stream would be overwritten by the next flush of the old bytes.
    const MInt64 bufferStart = bw->base + bw->flushed;
    MInt32 inStream = 0;
    for (int i = 0; i < 4; i++) {
        MInt64 pos = enc->heightPos + i;
        if (pos >= bufferStart) bw->buffer[pos - bufferStart] = bytes[i];
        else inStream = i + 1;
    }
    if (inStream == 0) return OVXJPG_OK;
    MInt32 old = JpgStreamTell(bw->stream, bw->proc);
    if (JpgStreamSeek(bw->stream, 0, static_cast<MInt32>(enc->heightPos), bw->proc) != 0)
        return OVXJPG_ERR_STREAM;
    MUInt32 r = OVXJPG_OK;
    for (int i = 0; i < inStream && !r; i++) {
        if (JpgStreamWrite(bw->stream, bytes + i, 1, bw->proc) != 1) r = OVXJPG_ERR_STREAM;
    }
    if (JpgStreamSeek(bw->stream, 0, old, bw->proc) != 0) r = OVXJPG_ERR_STREAM;
    return r;
}
