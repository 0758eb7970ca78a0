// Image layer: cuts a band of rows (or the coefficient array, or a WriteMCUs
// run) into MCUs in raster order at the absolute MCU position, grows an
// undeclared height, reports progress, and around each MCU fills the
// random-access index and places the preview blocks. Rows past the declared
// height are never read; only the band that ends the image may be partial.
#include "jpeg/cjpeg_img.h"
#include "jpeg/djpeg_idct.h"
#include "jpeg/djpeg_int.h"

#include <cstring>

namespace {

inline MUInt32 Report(JpgEncoder* enc, MInt32 percent) {
    if (enc->progress && enc->progress(percent, enc->progressUser) != 0) return OVXJPG_ERR_STOPPED;
    return OVXJPG_OK;
}

}  // namespace

MUInt32 JpgEncCheckBand(const JpgEncoder* enc, MInt32 rows) {
    const MInt32 mh = 8 * enc->vmax;
    // A band of partial MCU rows is coded padded to whole rows, and the next
    // call starts on a new MCU row: only the band that ends the image may be
    // one. With a growing height such a band ends the image.
    if (enc->bandEnded) return OVXJPG_ERR_PARAM;
    if (rows % mh == 0) return OVXJPG_OK;
    if (enc->heightGrows) return OVXJPG_OK;
    MInt64 left = static_cast<MInt64>(enc->height) - static_cast<MInt64>(enc->mcuRow) * mh;
    return rows >= left ? OVXJPG_OK : OVXJPG_ERR_PARAM;
}

MUInt32 JpgEncImage(JpgEncoder* enc, MInt32 width, MInt32 rows) {
    const MInt32 mh = 8 * enc->vmax;
    if (enc->heightGrows && rows % mh) enc->bandEnded = 1;
    if (enc->heightGrows) {
        if (static_cast<MInt64>(enc->height) + rows > 65535) return OVXJPG_ERR_PARAM;
        enc->height += rows;
    } else {
        MInt64 left = static_cast<MInt64>(enc->height) - static_cast<MInt64>(enc->mcuRow) * mh;
        if (left < 0) left = 0;
        if (rows > left) rows = static_cast<MInt32>(left);
    }
    enc->wholeRows = enc->height / mh;
    enc->mcuRows = (enc->height + mh - 1) / mh;
    MInt64 mcus = static_cast<MInt64>(enc->mcusPerRow) * ((rows + mh - 1) / mh);
    for (MInt32 c = 0; c < enc->numComps; c++) {
        JpgEncComp& comp = enc->comp[c];
        comp.width = static_cast<MInt32>((static_cast<MInt64>(comp.h) * width + enc->hmax - 1) / enc->hmax);
        comp.height = static_cast<MInt32>((static_cast<MInt64>(comp.v) * rows + enc->vmax - 1) / enc->vmax);
        comp.readRows = comp.height;
        if (comp.pvPlane) comp.pvPtr = comp.pvPlane + static_cast<intptr_t>(comp.pvPitch) * comp.pvRows;
    }
    if (enc->format >= OVXJPG_FMT_LINE_YC_CBCR && enc->format <= OVXJPG_FMT_LINE_CY_CRCB) {
        // One chroma lives in the odd rows: an odd band has one row of it
        // fewer than of the other, and a one-row band none (it takes the even
        // row's chroma), so no row past the band is read.
        const bool cbOdd = enc->format == OVXJPG_FMT_LINE_YC_CRCB || enc->format == OVXJPG_FMT_LINE_CY_CRCB;
        JpgEncComp& odd = enc->comp[cbOdd ? 1 : 2];
        odd.readRows = rows / 2;
        if (odd.readRows == 0) {
            odd.input = enc->comp[cbOdd ? 2 : 1].input;
            odd.readRows = 1;
        }
    }
    MInt32 bandCol = 0, bandRow = 0;
    for (MInt64 i = 0; i < mcus; i++) {
        enc->dataCoded = 1;
        JpgEncIdxUpdate(enc);
        MUInt32 r;
        if (enc->layer == 1)
            r = JpgEncCoefMCU(enc, bandCol, bandRow);
        else if (enc->layer == 3)
            r = JpgEncRGBMCU(enc, bandCol, bandRow);
        else
            r = JpgEncYCbCrMCU(enc, bandCol, bandRow, rows);
        if (r) return r;
        bandCol++;
        enc->mcuCol++;
        if (enc->mcuCol >= enc->mcusPerRow) {
            enc->mcuCol = 0;
            bandCol = 0;
            enc->mcuRow++;
            bandRow++;
            r = Report(enc, static_cast<MInt32>(100LL * enc->mcuRow / (enc->mcuRows ? enc->mcuRows : 1)));
            if (r) return r;
        }
    }
    JpgEncPreviewAdvance(enc, rows);
    return Report(enc, 100);
}

// ---- Preview: each coded block decoded again by the decoder's kernels ----

MUInt32 JpgEncCreateDeQuantScale(JpgEncoder* enc) {
    if (enc->pvScale < 0) return OVXJPG_OK;
    for (MInt32 c = 0; c < enc->numComps; c++) {
        MInt32 t = enc->comp[c].quantNo;
        for (MInt32 i = 0; i < 64; i++)
            enc->dequant[t][i] = static_cast<MInt32>(enc->quant[t][i]) * jpg_idct_scale_tbl[enc->pvScale][i];
        enc->comp[c].dequant = enc->dequant[t];
    }
    return OVXJPG_OK;
}

MUInt32 JpgSetThumbnailBuffer(JpgEncoder* enc, const void* data) {
    if (enc->pvScale < 0) return OVXJPG_OK;
    MUInt8* const* planes;
    const MInt32* pitches;
    std::memcpy(&planes, data, sizeof(planes));
    std::memcpy(&pitches, static_cast<const MUInt8*>(data) + sizeof(planes), sizeof(pitches));
    if (!planes || !pitches) return OVXJPG_ERR_PARAM;
    const MInt32 f = enc->format;
    MUInt8* pl[3] = {planes[0], nullptr, nullptr};
    MInt32 pp[3] = {pitches[0], pitches[0], pitches[0]};
    if (!pl[0]) return OVXJPG_ERR_PARAM;
    MUInt8* p = pl[0];
    const MInt32 t0 = pitches[0];
    if (f == 0) {
    } else if ((f >= 1 && f <= 4) || f == 21 || f == 22) {
        pl[1] = planes[1];
        pl[2] = planes[2];
        pp[1] = pitches[1];
        pp[2] = pitches[2];
        if (!pl[1] || !pl[2]) return OVXJPG_ERR_PARAM;
    } else if (f >= 7 && f <= 10) {
        static const MInt32 kOff[4][3] = {{0, 1, 3}, {1, 0, 2}, {0, 3, 1}, {1, 2, 0}};
        for (MInt32 c = 0; c < 3; c++) pl[c] = p + kOff[f - 7][c];
    } else if (f >= 11 && f <= 14) {
        static const MInt32 kOff[4][3] = {{0, 1, -1}, {0, -1, 1}, {1, 0, -2}, {1, -2, 0}};
        for (MInt32 c = 0; c < 3; c++) {
            MInt32 o = kOff[f - 11][c];
            pl[c] = p + (o == -1 ? t0 + 1 : (o == -2 ? t0 : o));
        }
        pp[1] = pp[2] = 2 * t0;
    } else if (f == 15) {
        for (MInt32 c = 0; c < 3; c++) pl[c] = p + c;
        pp[1] = pitches[1];
        pp[2] = pitches[2];
    } else {
        return OVXJPG_ERR_UNSUPPORTED;
    }
    for (MInt32 c = 0; c < enc->numComps; c++) {
        JpgEncComp& comp = enc->comp[c];
        comp.pvPlane = pl[c];
        comp.pvPitch = pp[c];
        comp.pvRows = 0;
        comp.pvPtr = pl[c];
    }
    return OVXJPG_OK;
}

void JpgEncPreviewBlock(JpgEncoder* enc, JpgEncComp& comp, MInt16* block, MInt32 x, MInt32 y) {
    if (!comp.pvPtr) return;
    const MInt32 s = enc->pvScale;
    const MInt32 pitch = comp.pvPitch << comp.rowSkip;
    MUInt8* dst = comp.pvPtr + static_cast<intptr_t>(pitch) * (y >> s) + static_cast<intptr_t>(comp.step) * (x >> s);
    jpg_idct_kernels[s](dst, block, comp.step, pitch, comp.dequant, comp.rowSkip, comp.lastPos, enc->scratch);
}

void JpgEncPreviewAdvance(JpgEncoder* enc, MInt32 rows) {
    if (enc->pvScale < 0) return;
    const MInt32 s = enc->pvScale, f = enc->format;
    // chroma planes with half the luma rows advance by half: the planar
    // formats by the sampling coded (property 0x2009 may have changed it),
    // the line-interleaved ones always; the packed ones hold every row
    const bool planes = (f >= 1 && f <= 4) || (f >= 11 && f <= 14) || f == 21 || f == 22;
    for (MInt32 c = 0; c < enc->numComps; c++) {
        MInt32 n = rows >> s;
        const bool half = planes && enc->comp[c].v < enc->vmax;
        enc->comp[c].pvRows += half ? n / 2 : n;
    }
}

// ---- Random-access index written while encoding ----

namespace {

MUInt32 MakeIndex(JpgEncoder* enc, MInt32 interval) {
    const MInt32 per = (enc->mcusPerRow + interval - 1) / interval;
    const MInt64 n = static_cast<MInt64>(per) * enc->mcuRows;
    const MInt64 size = 16 + 4 * n + 2 * n * enc->numComps;
    if (size > 0x7FFFFFF0) return OVXJPG_ERR_MEMORY;
    MUInt8* block = static_cast<MUInt8*>(JpgEncAlloc(enc, static_cast<MUInt32>(size)));
    if (!block) return OVXJPG_ERR_MEMORY;
    std::memset(block, 0, static_cast<size_t>(size));
    const MUInt32 head[4] = {0x18100C0Du, static_cast<MUInt32>(interval), static_cast<MUInt32>(n),
                             static_cast<MUInt32>(n * enc->numComps)};
    std::memcpy(block, head, 16);
    enc->idxBlock = block;
    enc->idxSize = static_cast<MInt32>(size);
    enc->idxInterval = interval;
    enc->idxPerRow = per;
    enc->idxEntries = static_cast<MInt32>(n);
    enc->idxLeft = static_cast<MInt32>(n);
    enc->idxPos = reinterpret_cast<MUInt32*>(block + 16);
    enc->idxDc = reinterpret_cast<MInt16*>(block + 16 + 4 * n);
    return OVXJPG_OK;
}

}  // namespace

MUInt32 JpgEncSetIndexInterval(JpgEncoder* enc, MInt32 interval) {
    if (enc->idxBlock || interval == 0) return OVXJPG_OK;
    if (interval < 0) return OVXJPG_ERR_PARAM;
    return MakeIndex(enc, interval);
}

MUInt32 JpgEncSetIndexByMemorySize(JpgEncoder* enc, MInt32 bytes) {
    // the entries-per-row formula divides by the MCU rows, unknown while the
    // height still grows
    if (enc->mcuRows < 1) return OVXJPG_ERR_UNSUPPORTED;
    MUInt32 per = static_cast<MUInt32>(bytes) / static_cast<MUInt32>((enc->numComps + 2) * 2 * enc->mcuRows);
    if (per < 1) per = 1;
    MInt32 interval = static_cast<MInt32>(static_cast<MUInt32>(enc->mcusPerRow) / per);
    if (interval < 1) interval = 1;
    if (enc->idxBlock) {
        if (enc->idxInterval == interval) return OVXJPG_OK;
        JpgEncFree(enc, enc->idxBlock);
        enc->idxBlock = nullptr;
    }
    return MakeIndex(enc, interval);
}

MUInt32 JpgEncIdxUpdate(JpgEncoder* enc) {
    if (!enc->idxBlock || enc->idxLeft <= 0) return OVXJPG_OK;
    const MInt64 e = static_cast<MInt64>(enc->mcuRow) * enc->idxPerRow + enc->mcuCol / enc->idxInterval;
    // entries exist for the geometry the index was made for, nothing beyond
    if (e >= enc->idxEntries || enc->idxPos[e] != 0) return OVXJPG_OK;
    JpgBitWriter* bw = &enc->bw;
    // taken before the MCU's restart marker, when one precedes it
    const MInt64 pos = JpgEncBitPos(bw);
    enc->idxPos[e] = static_cast<MUInt32>(pos);
    for (MInt32 c = 0; c < enc->numComps; c++) enc->idxDc[e * enc->numComps + c] = enc->comp[c].dcPred;
    enc->idxLeft--;
    return OVXJPG_OK;
}

// ---- MCU runs of ovxJpgEncoderWriteMCUs ----

MUInt32 JpgEncDataLayer(JpgEncoder* enc, const OVXJPG_READREQ* q) {
    const MInt32 c0 = q->column, r0 = q->row;
    // component sizes from the run's origin (see JpgEncSetWriteProp)
    for (MInt32 c = 0; c < enc->numComps; c++) {
        JpgEncComp& comp = enc->comp[c];
        MInt64 w = (static_cast<MInt64>(comp.h) * enc->width + enc->hmax - 1) / enc->hmax;
        MInt64 ht = (static_cast<MInt64>(comp.v) * enc->height + enc->vmax - 1) / enc->vmax;
        comp.width = static_cast<MInt32>(w - static_cast<MInt64>(c0) * 8 * comp.h);
        comp.height = static_cast<MInt32>(ht - static_cast<MInt64>(r0) * 8 * comp.v);
        comp.readRows = JPGENC_ALL_ROWS;
        comp.pvPtr = nullptr;  // the preview follows the row calls only
    }
    if (enc->format == OVXJPG_FMT_LINE_YC_CBCR) {
        // Cr lives in the odd rows: an odd height has one Cr row fewer, and a
        // run in the last MCU row of such a height may hold none, when the
        // last Cr row above it is repeated (as by a row call of the image)
        JpgEncComp& cr = enc->comp[2];
        cr.readRows = static_cast<MInt32>(enc->height / 2 - static_cast<MInt64>(r0) * 8 * cr.v);
        if (enc->height == 1) {
            cr.input = enc->comp[1].input;
            cr.readRows = 1;
        }
    }
    for (MInt32 i = 0; i < q->count; i++) {
        enc->dataCoded = 1;
        JpgEncIdxUpdate(enc);
        const MInt32 col = enc->mcuCol - c0, row = enc->mcuRow - r0;
        MUInt32 r;
        if (q->kind == 1)
            r = JpgEncCoefMCU(enc, col, row);
        else if (q->kind == 3)
            r = JpgEncRGBMCU(enc, col, row);
        else
            r = JpgEncYCbCrMCU(enc, col, row, 0x7FFFFFFF);
        if (r) return r;
        if (++enc->mcuCol >= enc->mcusPerRow) {
            enc->mcuCol = 0;
            enc->mcuRow++;
        }
    }
    return OVXJPG_OK;
}

MUInt32 JpgEncStreamLayer(JpgEncoder* enc, const OVXJPG_READREQ* q) {
    OvxJpgDecoder* d = static_cast<OvxJpgDecoder*>(q->output);
    if (!d) return OVXJPG_ERR_PARAM;
    // A multi-scan decoder stands at EOI, and another frame would pair its
    // blocks with the wrong components: neither can be transcoded here.
    if (d->multiScan || d->ns != d->nf || d->width != enc->width || d->height != enc->height ||
        d->nf != enc->numComps || d->scanBlocks != enc->blocksPerMcu)
        return OVXJPG_ERR_UNSUPPORTED;
    for (MInt32 c = 0; c < enc->numComps; c++)
        if (d->comp[c].H != enc->comp[c].h || d->comp[c].V != enc->comp[c].v) return OVXJPG_ERR_UNSUPPORTED;
    // the decoder must stand at the run's first MCU, inside its scan
    if ((d->state != JPG_STATE_SCAN && d->state != JPG_STATE_BANDS) || d->mcuCol != q->column || d->mcuRow != q->row)
        return OVXJPG_ERR_STREAM;
    enc->srcDec = d;
    enc->bw.se = 63;
    for (MInt32 i = 0; i < q->count; i++) {
        enc->dataCoded = 1;
        JpgEncIdxUpdate(enc);
        MUInt32 r = JpgEncStreamMCU(enc);
        if (r) return r;
        if (++enc->mcuCol >= enc->mcusPerRow) {
            enc->mcuCol = 0;
            enc->mcuRow++;
        }
        if (++d->mcuCol >= d->scanMcusPerRow) {
            d->mcuCol = 0;
            d->mcuRow++;
        }
    }
    return OVXJPG_OK;
}
