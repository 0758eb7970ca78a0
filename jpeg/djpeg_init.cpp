// Decoder set-up and teardown: the context and its blocks come from the
// caller's allocator (tracked in the slot table) or the C heap, all 16-byte
// aligned; the dequantisation tables are the quantisers times the factors of
// the current scale.
#include <cstring>

#include "jpeg/djpeg_int.h"

void* JpgDecAlloc(OvxJpgDecoder* d, MUInt32 size) { return JpgMemAlloc(size, d->alloc, d->slots, d->user); }

void JpgDecFree(OvxJpgDecoder* d, void* block) { JpgMemFree(block, d->free, d->slots, d->user); }

void JpgDecBuildDequant(OvxJpgDecoder* d, int c) {
    const MInt16* f = jpg_idct_scale_tbl[d->scale];
    for (int k = 0; k < 64; k++)
        d->dqt[c][k] = static_cast<MInt32>(static_cast<MInt64>(d->compQt[c][k]) * f[k]);
}

void JpgDecLatchQuant(OvxJpgDecoder* d, int c) {
    if (d->latched[c]) return;
    std::memcpy(d->compQt[c], d->qt[d->comp[c].Tq], sizeof(d->compQt[c]));
    d->latched[c] = 1;
    JpgDecBuildDequant(d, c);
}

OVXJPG_ERR JpgDecCreate(OvxJpgDecoder** out, OVXJPG_DECPARAM* p) {
    if ((p->alloc == nullptr) != (p->free == nullptr)) return OVXJPG_ERR_PARAM;
    if (p->bufferSize < 0 || p->bufferSize > 0x40000000) return OVXJPG_ERR_PARAM;
    if (p->indexInterval < 0) return OVXJPG_ERR_PARAM;
    void** slots = nullptr;
    if (p->alloc) {
        slots = JpgMemSlotsCreate();
        if (!slots) return OVXJPG_ERR_MEMORY;
    }
    OvxJpgDecoder* d = static_cast<OvxJpgDecoder*>(JpgMemAlloc(sizeof(OvxJpgDecoder), p->alloc, slots, p->user));
    if (!d) {
        JpgMemSlotsDestroy(slots);
        return OVXJPG_ERR_MEMORY;
    }
    std::memset(static_cast<void*>(d), 0, sizeof(OvxJpgDecoder));
    d->alloc = p->alloc;
    d->free = p->free;
    d->user = p->user;
    d->slots = slots;
    d->scanTail = &d->scans;
    d->streamBufferSize = p->bufferSize ? p->bufferSize : 4096;
    JpgBitReader* br = &d->br;
    br->B = d->streamBufferSize;
    // B bytes, the look-ahead and room for the FF D9 written after the data.
    br->buffer = static_cast<MUInt8*>(JpgDecAlloc(d, static_cast<MUInt32>(br->B + JPG_LOOKAHEAD + 16)));
    if (!br->buffer) {
        JpgDecDestroy(d);
        return OVXJPG_ERR_MEMORY;
    }
    br->stream = p->stream;
    br->proc = p->streamProc;
    br->cutoff = jpg_scalese_tbl[0];
    JpgBrStart(d, br);
    OVXJPG_ERR e = JpgParseMarkers(d);
    if (!e && !(d->soiSeen && d->frameSeen && d->dqtSeen && d->dhtSeen && d->scanSeen)) e = OVXJPG_ERR_STREAM;
    if (!e && d->multiScan == 0) {
        for (int c = 0; c < d->nf; c++)
            if (!br->dc[d->comp[c].Td] || !br->ac[d->comp[c].Ta]) e = OVXJPG_ERR_STREAM;
    }
    // A component no scan names keeps all-zero coefficients; its table is
    // the slot's at the end of the headers.
    for (int c = 0; !e && c < d->nf; c++) JpgDecLatchQuant(d, c);
    // Each scan record checked its own tables when it was made.
    if (!e && d->multiScan != 0) e = JpgProgSetup(d);
    // Only a single-scan file has an index.
    if (!e && d->multiScan == 0 && p->indexInterval > 0) e = JpgIndexCreate(d, p->indexInterval);
    if (e) {
        JpgDecDestroy(d);
        return e;
    }
    if (!d->index) p->indexInterval = 0;
    if (d->multiScan == 0) d->state = JPG_STATE_SCAN;
    *out = d;
    return OVXJPG_OK;
}

void JpgDecDestroy(OvxJpgDecoder* d) {
    JpgProgFree(d);
    JpgIndexFree(d);
    while (d->huffList) {
        JpgHuffTable* t = d->huffList;
        d->huffList = t->next;
        JpgHuffFree(d, t);
    }
    JpgDecFree(d, d->br.buffer);
    OvxJpgFreeProc free = d->free;
    void** slots = d->slots;
    MHandle user = d->user;
    JpgMemFree(d, free, slots, user);
    JpgMemSlotsDestroy(slots);
}
