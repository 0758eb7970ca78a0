// Sequential MCU pipeline and decoding state: decodes the MCUs of a
// single-scan file in bands from the top (Scanlines), as runs of MCUs from a
// position (ReadMCUs), or without output while seeking. Restart handling runs
// before each MCU of a restart interval; progress is reported per MCU row of
// a band. After the last MCU row the marker parser reads on to EOI.
#include <algorithm>
#include <cstring>

#include "jpeg/djpeg_int.h"

namespace {

MUInt8* IndexPosition(const JpgIndex* x, MInt64 e) { return x->block + 16 + 4 * e; }
MUInt8* IndexPredictor(const JpgIndex* x, MInt64 e, MInt32 comps, MInt32 c) {
    return x->block + 16 + 4 * static_cast<MInt64>(x->entries) + 2 * (e * comps + c);
}
MUInt32 Load32(const MUInt8* p) {
    MUInt32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Records where the current MCU's bits begin and the predictors there, for
// the first MCU of each group of I, in the finer index while one is filled.
void IndexUpdate(OvxJpgDecoder* d) {
    JpgIndex* x = d->index;
    if (!x || d->noIndexUpdate) return;
    if (x->finer) x = x->finer;
    if (x->toFill == 0) return;
    const MInt64 e = d->mcuCol / x->interval + static_cast<MInt64>(d->mcuRow) * x->perRow;
    if (e >= x->entries || Load32(IndexPosition(x, e)) != 0) return;
    const MUInt32 pos = JpgBrBitPosition(&d->br);
    std::memcpy(IndexPosition(x, e), &pos, 4);
    for (int c = 0; c < d->nf; c++) {
        const MInt16 p = static_cast<MInt16>(static_cast<MUInt16>(static_cast<MUInt32>(d->comp[c].dcPred) & 0xFFFF));
        std::memcpy(IndexPredictor(x, e, d->nf, c), &p, 2);
    }
    x->toFill--;
}

OVXJPG_ERR DecodeBlock(OvxJpgDecoder* d, const JpgBlockRef& b, MInt16* coef) {
    return JpgDecBlock_ARMV5(&d->br, coef, &d->comp[b.comp]);
}

}  // namespace

OVXJPG_ERR JpgDecodeMcu(OvxJpgDecoder* d, MInt32 func, MInt32 i, MInt32 r) {
    JpgBitReader* br = &d->br;
    // Before restart handling: an entry at the start of an interval lies
    // before its marker, and a seek to it runs restart handling first.
    IndexUpdate(d);
    if (br->restartInterval) {
        if (br->togo == 0) JpgRestart(d, br);
        br->togo--;
    }
    if (func == JPG_MCU_SAMPLES) {
        const MBool edge = d->mcuCol >= d->completeCols || d->mcuRow >= d->completeRows;
        for (MInt32 k = 0; k < d->scanBlocks; k++) {
            const JpgBlockRef& b = d->blocks[k];
            OVXJPG_ERR e = DecodeBlock(d, b, d->coef);
            if (e) return e;
            if (edge)
                JpgPutEdgeBlock(d, b, i, r);
            else
                JpgPutBlock(d, b, i, r);
        }
        return OVXJPG_OK;
    }
    const MInt32 cut = br->cutoff;
    if (func == JPG_MCU_STREAM) {
        // Only the entropy decoding matters: the DC predictors move on as with output.
        br->cutoff = 1;
        for (MInt32 k = 0; k < d->scanBlocks; k++) {
            OVXJPG_ERR e = DecodeBlock(d, d->blocks[k], d->coef);
            d->coef[0] = d->coef[1] = 0;
            if (e) {
                br->cutoff = cut;
                return e;
            }
        }
        br->cutoff = cut;
        return OVXJPG_OK;
    }
    // Quantised coefficients, natural order, whole MCU in block order. The
    // blocks are decoded in the scan's component order but stored in the
    // frame's: a scan naming its components in another order still fills
    // the MCU's own blocks and no others.
    const JpgComponent& c0 = d->comp[0];
    MInt32 first = d->comp[d->scanComp[0]].firstBlock;
    for (MInt32 s = 1; s < d->ns; s++) first = std::min(first, d->comp[d->scanComp[s]].firstBlock);
    MInt16* base = reinterpret_cast<MInt16*>(c0.plane) + static_cast<ptrdiff_t>(first) * 64 +
                   static_cast<ptrdiff_t>(i) * d->scanBlocks * 64 + static_cast<ptrdiff_t>(r) * c0.pitch;
    br->cutoff = 63;
    for (MInt32 k = 0; k < d->scanBlocks; k++) {
        MInt16* blk = base + d->blocks[k].slot * 64;
        std::memset(blk, 0, 64 * sizeof(MInt16));
        OVXJPG_ERR e = DecodeBlock(d, d->blocks[k], blk);
        if (e) {
            br->cutoff = cut;
            return e;
        }
    }
    br->cutoff = cut;
    return OVXJPG_OK;
}

OVXJPG_ERR JpgDecodeBands(OvxJpgDecoder* d, MInt32 rows) {
    for (;;) {
        switch (d->state) {
            case JPG_STATE_HEADERS: {
                OVXJPG_ERR e = JpgParseMarkers(d);
                if (e) return e;
                if (d->state == JPG_STATE_HEADERS) return OVXJPG_ERR_STREAM;
                continue;
            }
            case JPG_STATE_SCAN:
                d->state = JPG_STATE_BANDS;
                continue;
            case JPG_STATE_BANDS:
                break;
            case JPG_STATE_DONE:
                return OVXJPG_OK;
            case JPG_STATE_MULTISCAN:
                return JpgProgBands(d, rows);
            default:
                return OVXJPG_ERR_UNSUPPORTED;
        }
        MInt64 n;
        if (d->ns > 1)
            n = (static_cast<MInt64>(rows) + d->mcuH - 1) / d->mcuH;
        else
            n = (static_cast<MInt64>(rows) * d->scanVmax + static_cast<MInt64>(d->vmax) * d->mcuH - 1) /
                (static_cast<MInt64>(d->vmax) * d->mcuH);
        for (MInt64 rr = 0; rr < n; rr++) {
            for (MInt32 i = 0; i < d->scanMcusPerRow; i++) {
                OVXJPG_ERR e = JpgDecodeMcu(d, d->mcuFunc, i, static_cast<MInt32>(rr));
                if (e) return e;
                d->mcuCol++;
            }
            d->mcuCol = 0;
            d->mcuRow++;
            if (d->mcuRow >= d->scanMcuRows) {
                // Read on to EOI; its errors are this call's, after the samples.
                d->state = JPG_STATE_HEADERS;
                OVXJPG_ERR e = JpgParseMarkers(d);
                if (e) return e;
                if (d->state == JPG_STATE_SCAN) d->state = JPG_STATE_DONE;  // nothing more is decoded
                return OVXJPG_OK;
            }
            if (d->progress && d->progress(static_cast<MInt32>(100 * (rr + 1) / n), d->progressUser))
                return OVXJPG_ERR_STOPPED;
        }
        return OVXJPG_OK;
    }
}

namespace {

// Restart bookkeeping for MCU number m of the scan.
void PlaceRestart(OvxJpgDecoder* d) {
    JpgBitReader* br = &d->br;
    const MInt32 ri = br->restartInterval;
    if (!ri) return;
    const MInt64 m = static_cast<MInt64>(d->mcuRow) * d->scanMcusPerRow + d->mcuCol;
    br->restartCounter = m > 0 ? static_cast<MInt32>(((m - 1) / ri) % 8) : 0;
    br->togo = (m % ri) ? static_cast<MInt32>(ri - m % ri) : (m == 0 ? ri : 0);
}

// Positions the decoder at MCU (x, y) by decoding without output: from the
// index entry of its group when one is recorded (the finer index first),
// else from the current position, or from the scan start when (x, y) lies
// behind it.
OVXJPG_ERR Seek(OvxJpgDecoder* d, MInt32 x, MInt32 y) {
    d->seekEntry = -1;
    d->seekSkipped = 0;
    if (d->mcuCol == x && d->mcuRow == y) return OVXJPG_OK;
    JpgIndex* tries[2] = {d->index ? d->index->finer : nullptr, d->index};
    JpgIndex* from = nullptr;
    MInt64 e = 0;
    for (JpgIndex* ix : tries) {
        if (!ix) continue;
        e = x / ix->interval + static_cast<MInt64>(y) * ix->perRow;
        if (e < ix->entries && Load32(IndexPosition(ix, e)) != 0) {
            from = ix;
            break;
        }
    }
    if (from) {
        // An imported block may point anywhere: outside the stream is a bad stream.
        const MInt64 p = static_cast<MInt64>(Load32(IndexPosition(from, e))) + from->correction;
        if (p < 0 || p > 0xFFFFFFFFll) return OVXJPG_ERR_STREAM;
        OVXJPG_ERR r = JpgBrReset(&d->br, static_cast<MUInt32>(p));
        if (r) return r;
        for (int c = 0; c < d->nf; c++) {
            MInt16 v;
            std::memcpy(&v, IndexPredictor(from, e, d->nf, c), 2);
            d->comp[c].dcPred = v;
        }
        d->mcuCol = from->interval * (x / from->interval);
        d->mcuRow = y;
        d->br.eobrun = 0;
        PlaceRestart(d);
        d->seekEntry = static_cast<MInt32>(e);
    } else if (y < d->mcuRow || (y == d->mcuRow && x < d->mcuCol)) {
        OVXJPG_ERR e = JpgBrReset(&d->br, d->br.scanStart);
        if (e) return e;
        for (int c = 0; c < d->nf; c++) d->comp[c].dcPred = 0;
        d->mcuCol = d->mcuRow = 0;
        d->br.restartCounter = 0;
        d->br.togo = d->br.restartInterval;
    }
    while (d->mcuRow < y || (d->mcuRow == y && d->mcuCol < x)) {
        OVXJPG_ERR r = JpgDecodeMcu(d, JPG_MCU_STREAM, 0, 0);
        if (r) return r;
        d->seekSkipped++;
        if (++d->mcuCol == d->scanMcusPerRow) {
            d->mcuCol = 0;
            d->mcuRow++;
        }
    }
    PlaceRestart(d);
    return OVXJPG_OK;
}

}  // namespace

OVXJPG_ERR JpgReadRequest(OvxJpgDecoder* d, OVXJPG_READREQ* q) {
    if (d->multiScan) return JpgProgReadRequest(d, q);
    if (q->kind < 0 || q->kind > 2) return OVXJPG_ERR_UNSUPPORTED;
    const MInt64 total = static_cast<MInt64>(d->scanMcusPerRow) * d->scanMcuRows;
    if (q->column < 0 || q->column >= d->scanMcusPerRow || q->row < 0 || q->row >= d->scanMcuRows)
        return OVXJPG_ERR_PARAM;
    if (q->kind != OVXJPG_READ_POSITION &&
        (q->count < 0 || static_cast<MInt64>(q->row) * d->scanMcusPerRow + q->column + q->count > total))
        return OVXJPG_ERR_PARAM;
    if (q->kind != OVXJPG_READ_POSITION) {
        OVXJPG_READOUT* out = static_cast<OVXJPG_READOUT*>(q->output);
        if (!out || !out->planes || !out->pitches) return OVXJPG_ERR_PARAM;
        const MInt32 planes = q->kind == OVXJPG_READ_COEFFICIENTS ? 1 : d->nf;
        for (int c = 0; c < planes; c++)
            if (!out->planes[c]) return OVXJPG_ERR_PARAM;
        for (int c = 0; c < d->nf; c++) {
            const int p = q->kind == OVXJPG_READ_COEFFICIENTS ? 0 : c;
            d->comp[c].plane = out->planes[p];
            d->comp[c].pitch = out->pitches[p];
        }
    }
    d->delivered = 0;
    d->moved = 1;
    OVXJPG_ERR e = Seek(d, q->column, q->row);
    if (e) return e;
    if (q->kind == OVXJPG_READ_POSITION) {
        q->output = d;
        q->count = 0;
        return OVXJPG_OK;
    }
    MInt32 i = 0, r = 0;
    while (q->count-- >= 1) {
        e = JpgDecodeMcu(d, q->kind, i, r);
        if (e) return e;
        i++;
        if (++d->mcuCol == d->scanMcusPerRow) {
            d->mcuCol = 0;
            d->mcuRow++;
            i = 0;
            r++;
        }
    }
    q->count = 0;
    return OVXJPG_OK;
}

// ---------------------------------------------------------------------------
// The random-access index of a single-scan file.

namespace {

JpgIndex* NewIndex(OvxJpgDecoder* d, MInt32 interval, OVXJPG_ERR* e) {
    const MInt64 perRow = (static_cast<MInt64>(d->scanMcusPerRow) + interval - 1) / interval;
    const MInt64 n = perRow * d->scanMcuRows;
    const MInt64 size = 16 + 4 * n + 2 * n * d->nf;
    *e = OVXJPG_ERR_MEMORY;
    if (size > 0x7FFFFFFF) return nullptr;
    JpgIndex* x = static_cast<JpgIndex*>(JpgDecAlloc(d, sizeof(JpgIndex)));
    if (!x) return nullptr;
    std::memset(static_cast<void*>(x), 0, sizeof(JpgIndex));
    x->block = static_cast<MUInt8*>(JpgDecAlloc(d, static_cast<MUInt32>(size)));
    if (!x->block) {
        JpgDecFree(d, x);
        return nullptr;
    }
    std::memset(x->block, 0, static_cast<size_t>(size));
    x->interval = interval;
    x->perRow = static_cast<MInt32>(perRow);
    x->entries = static_cast<MInt32>(n);
    x->toFill = x->entries;
    x->size = static_cast<MInt32>(size);
    const MUInt32 header[4] = {JPG_INDEX_MAGIC, static_cast<MUInt32>(interval), static_cast<MUInt32>(n),
                               static_cast<MUInt32>(n * d->nf)};
    std::memcpy(x->block, header, 16);
    *e = OVXJPG_OK;
    return x;
}

void FreeIndex(OvxJpgDecoder* d, JpgIndex* x) {
    if (!x) return;
    FreeIndex(d, x->finer);
    JpgDecFree(d, x->block);
    JpgDecFree(d, x);
}

MBool Complete(const JpgIndex* x) { return x && x->toFill == 0; }

}  // namespace

OVXJPG_ERR JpgIndexCreate(OvxJpgDecoder* d, MInt32 interval) {
    OVXJPG_ERR e;
    JpgIndex* x = NewIndex(d, interval, &e);
    if (!x) return e;
    FreeIndex(d, d->index);
    d->index = x;
    return OVXJPG_OK;
}

void JpgIndexFree(OvxJpgDecoder* d) {
    FreeIndex(d, d->index);
    d->index = nullptr;
}

OVXJPG_ERR JpgIndexImport(OvxJpgDecoder* d, const OVXJPG_INDEXBLOCK* b) {
    if (d->multiScan) return OVXJPG_ERR_UNSUPPORTED;
    if (!b->block) return OVXJPG_ERR_PARAM;
    // Too short to hold its own header.
    if (b->size < 16) return OVXJPG_ERR_UNSUPPORTED;
    MUInt32 header[4];
    std::memcpy(header, b->block, 16);
    const MInt32 interval = static_cast<MInt32>(header[1]);
    if (header[0] != JPG_INDEX_MAGIC || interval < 1) return OVXJPG_ERR_UNSUPPORTED;
    const MInt64 perRow = (static_cast<MInt64>(d->scanMcusPerRow) + interval - 1) / interval;
    const MInt64 n = perRow * d->scanMcuRows;
    if (b->size != 16 + 4 * n + 2 * n * d->nf) return OVXJPG_ERR_UNSUPPORTED;
    JpgIndex* x = d->index;
    if (!x || x->size != b->size) {
        OVXJPG_ERR e;
        x = NewIndex(d, interval, &e);
        if (!x) return e;
        JpgIndexFree(d);
        d->index = x;
    }
    FreeIndex(d, x->finer);
    x->finer = nullptr;
    std::memcpy(x->block, b->block, static_cast<size_t>(b->size));
    x->interval = interval;
    x->perRow = static_cast<MInt32>(perRow);
    x->entries = static_cast<MInt32>(n);
    x->toFill = 0;
    // The block may come from a copy whose headers differ in length.
    x->correction = static_cast<MInt64>(d->br.scanStart) - static_cast<MInt64>(Load32(IndexPosition(x, 0)));
    return OVXJPG_OK;
}

OVXJPG_ERR JpgIndexExport(OvxJpgDecoder* d, OVXJPG_INDEXBLOCK* b) {
    const JpgIndex* x = d->index && Complete(d->index->finer) ? d->index->finer : d->index;
    if (!Complete(x)) return OVXJPG_ERR_NOINDEX;
    b->size = x->size;
    b->block = x->block;
    return OVXJPG_OK;
}

OVXJPG_ERR JpgIndexBudget(OvxJpgDecoder* d, MUInt32 bytes) {
    if (d->multiScan) return OVXJPG_OK;
    MUInt32 perRow = bytes / (2u * static_cast<MUInt32>(d->nf + 2) * static_cast<MUInt32>(d->scanMcuRows));
    if (perRow < 1) perRow = 1;
    MInt32 interval = static_cast<MInt32>(static_cast<MUInt32>(d->scanMcusPerRow) / perRow);
    if (interval < 1) interval = 1;
    JpgIndex* x = d->index;
    if (!x) return JpgIndexCreate(d, interval);
    if (x->toFill > 0) return x->interval == interval ? OVXJPG_OK : JpgIndexCreate(d, interval);
    if (interval >= x->interval) return OVXJPG_OK;
    OVXJPG_ERR e;
    JpgIndex* finer = NewIndex(d, interval, &e);
    if (!finer) return e;
    FreeIndex(d, x->finer);
    x->finer = finer;
    return OVXJPG_OK;
}

OVXJPG_ERR JpgIndexPass(OvxJpgDecoder* d) {
    if (d->multiScan) return OVXJPG_ERR_UNSUPPORTED;
    if (!d->index) return OVXJPG_ERR_PARAM;
    JpgBitReader* br = &d->br;
    OVXJPG_ERR e = JpgBrReset(br, br->scanStart);
    if (e) return e;
    for (int c = 0; c < d->nf; c++) d->comp[c].dcPred = 0;
    d->mcuCol = d->mcuRow = 0;
    br->restartCounter = 0;
    br->togo = br->restartInterval;
    br->eobrun = 0;
    d->moved = 1;
    for (; d->mcuRow < d->scanMcuRows; d->mcuRow++) {
        for (d->mcuCol = 0; d->mcuCol < d->scanMcusPerRow; d->mcuCol++) {
            e = JpgDecodeMcu(d, JPG_MCU_STREAM, 0, 0);
            if (e) return e;
        }
    }
    d->mcuCol = 0;
    // Read on to EOI, as after the last row of a band.
    d->state = JPG_STATE_HEADERS;
    e = JpgParseMarkers(d);
    if (d->state == JPG_STATE_SCAN || d->state == JPG_STATE_HEADERS) d->state = JPG_STATE_DONE;
    return e;
}
