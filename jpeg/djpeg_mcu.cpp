// Sequential MCU pipeline and decoding state: decodes the MCUs of a
// single-scan file in bands from the top (Scanlines), as runs of MCUs from a
// position (ReadMCUs), or without output while seeking. Restart handling runs
// before each MCU of a restart interval; progress is reported per MCU row of
// a band. After the last MCU row the marker parser reads on to EOI.
#include <cstring>

#include "jpeg/djpeg_int.h"

namespace {

OVXJPG_ERR DecodeBlock(OvxJpgDecoder* d, const JpgBlockRef& b, MInt16* coef) {
    return JpgDecBlock_ARMV5(&d->br, coef, &d->comp[b.comp]);
}

}  // namespace

OVXJPG_ERR JpgDecodeMcu(OvxJpgDecoder* d, MInt32 func, MInt32 i, MInt32 r) {
    JpgBitReader* br = &d->br;
    if (br->restartInterval) {
        if (br->togo == 0) JpgRestart(d, br);
        br->togo--;
    }
    // The index of a later build records its entries here, before the MCU.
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
    // Quantised coefficients, natural order, whole MCU in block order.
    const JpgComponent& c0 = d->comp[0];
    MInt16* base = reinterpret_cast<MInt16*>(c0.plane) +
                   static_cast<ptrdiff_t>(d->comp[d->scanComp[0]].firstBlock) * 64 +
                   static_cast<ptrdiff_t>(i) * d->scanBlocks * 64 + static_cast<ptrdiff_t>(r) * c0.pitch;
    br->cutoff = 63;
    for (MInt32 k = 0; k < d->scanBlocks; k++) {
        MInt16* blk = base + k * 64;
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

// Positions the decoder at MCU (x, y) by decoding without output, from the
// scan start when (x, y) lies behind the current position.
OVXJPG_ERR Seek(OvxJpgDecoder* d, MInt32 x, MInt32 y) {
    if (d->mcuCol == x && d->mcuRow == y) return OVXJPG_OK;
    if (y < d->mcuRow || (y == d->mcuRow && x < d->mcuCol)) {
        OVXJPG_ERR e = JpgBrReset(&d->br, d->br.scanStart);
        if (e) return e;
        for (int c = 0; c < d->nf; c++) d->comp[c].dcPred = 0;
        d->mcuCol = d->mcuRow = 0;
        d->br.restartCounter = 0;
        d->br.togo = d->br.restartInterval;
    }
    while (d->mcuRow < y || (d->mcuRow == y && d->mcuCol < x)) {
        OVXJPG_ERR e = JpgDecodeMcu(d, JPG_MCU_STREAM, 0, 0);
        if (e) return e;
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
