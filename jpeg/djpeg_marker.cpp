// Marker parsing and frame and scan setup: fills the tables, refuses frames
// the decoder cannot handle and derives the frame and scan geometry; a file
// of several scans is parsed to EOI, each scan handed to the multi-scan
// decoder. Every segment is checked against its own length and the end of
// the data where its bytes are read; a hostile value is refused before use.
#include <cstring>

#include "jpeg/djpeg_int.h"

namespace {

OVXJPG_ERR CheckEnd(const JpgBitReader* br) { return JpgBrEndOfData(br) ? OVXJPG_ERR_STREAM : OVXJPG_OK; }

MInt32 CeilDiv(MInt64 a, MInt64 b) { return static_cast<MInt32>((a + b - 1) / b); }

OVXJPG_ERR FrameSetup(OvxJpgDecoder* d) {
    if (d->nf == 1) d->comp[0].H = d->comp[0].V = 1;
    d->hmax = d->vmax = 0;
    MInt32 blocks = 0;
    for (int c = 0; c < d->nf; c++) {
        JpgComponent& k = d->comp[c];
        // Factors of 0 would divide by zero below; the standard's limit is 4.
        if (k.H < 1 || k.H > 4 || k.V < 1 || k.V > 4) return OVXJPG_ERR_UNSUPPORTED;
        if (k.H > d->hmax) d->hmax = k.H;
        if (k.V > d->vmax) d->vmax = k.V;
        k.firstBlock = blocks;
        k.dq = d->dqt[c];
        d->latched[c] = 0;  // a new frame takes the tables its scans find
        blocks += k.H * k.V;
    }
    d->blocksPerMcu = blocks;
    if (blocks > JPG_MAX_BLOCKS) return OVXJPG_ERR_UNSUPPORTED;
    if (d->comp[0].H != d->hmax || d->comp[0].V != d->vmax) return OVXJPG_ERR_UNSUPPORTED;
    if (d->nf == 3) {
        const JpgComponent& c1 = d->comp[1];
        const JpgComponent& c2 = d->comp[2];
        if (c1.H != c2.H || c1.V != c2.V || d->hmax % c1.H || d->vmax % c1.V) return OVXJPG_ERR_UNSUPPORTED;
    }
    MInt32 type = 5;
    if (d->hmax <= 2 && d->vmax <= 2) {
        type = jpg_yuvsample_tbl[d->hmax + 3 * d->vmax];
        if (d->nf == 1 && type == 3) type = 4;
        if (d->nf == 3 && type == 0 && blocks == 8) {
            if (d->hmax / d->comp[1].H == 2)
                type = 1;
            else if (d->vmax / d->comp[1].V == 2)
                type = 2;
        } else if (d->nf == 3 && type == 0 && blocks == 12) {
            type = 3;
        }
    }
    d->sampling = type;
    d->mcusPerRow = CeilDiv(d->width, 8 * d->hmax);
    d->mcuRows = CeilDiv(d->height, 8 * d->vmax);
    // Planes are addressed with 32-bit pitches and offsets: refuse frames
    // whose padded planes do not fit.
    MInt64 paddedW = static_cast<MInt64>(d->mcusPerRow) * 8 * d->hmax;
    MInt64 paddedH = static_cast<MInt64>(d->mcuRows) * 8 * d->vmax;
    if (paddedW * paddedH > 0x7FFFFFFF) return OVXJPG_ERR_UNSUPPORTED;
    for (int c = 0; c < d->nf; c++) {
        JpgComponent& k = d->comp[c];
        k.widthC = CeilDiv(static_cast<MInt64>(d->width) * k.H, d->hmax);
        k.heightC = CeilDiv(static_cast<MInt64>(d->height) * k.V, d->vmax);
        k.step = 1;
    }
    d->mcuFunc = JPG_MCU_SAMPLES;
    return OVXJPG_OK;
}

OVXJPG_ERR ParseSof(OvxJpgDecoder* d, MInt32 marker) {
    JpgBitReader* br = &d->br;
    if (d->frameSeen) return OVXJPG_ERR_STREAM;
    d->tableLimit = marker == 0xC0 ? 2 : 4;
    if (marker == 0xC2) {
        d->sof2 = 1;
        d->multiScan = 1;
    }
    MInt32 lf = JpgBrRead16(br);
    d->precision = JpgBrReadByte(br);
    d->height = JpgBrRead16(br);
    d->width = JpgBrRead16(br);
    d->nf = JpgBrReadByte(br);
    if (JpgBrEndOfData(br)) return OVXJPG_ERR_STREAM;
    if (d->precision != 8 || lf - 8 != 3 * d->nf || d->width < 1 || d->height < 1 || d->nf < 1 || d->nf > 4)
        return OVXJPG_ERR_STREAM;
    if (d->nf == 4) return OVXJPG_ERR_UNSUPPORTED;
    for (int c = 0; c < d->nf; c++) {
        JpgComponent& k = d->comp[c];
        k.id = JpgBrReadByte(br);
        MInt32 hv = JpgBrReadByte(br);
        k.H = hv >> 4;
        k.V = hv & 15;
        k.Tq = JpgBrReadByte(br);
        k.index = c;
        if (k.Tq > 3) return OVXJPG_ERR_STREAM;
    }
    if (JpgBrEndOfData(br)) return OVXJPG_ERR_STREAM;
    d->frameSeen = 1;
    d->rgb = d->nf == 3 && (d->comp[0].id | 0x20) == 'r' && (d->comp[1].id | 0x20) == 'g' &&
             (d->comp[2].id | 0x20) == 'b';
    return FrameSetup(d);
}

OVXJPG_ERR ParseDqt(OvxJpgDecoder* d) {
    JpgBitReader* br = &d->br;
    MInt32 left = JpgBrRead16(br) - 2;
    while (left > 0) {
        MInt32 pt = JpgBrReadByte(br);
        if (JpgBrEndOfData(br)) return OVXJPG_ERR_STREAM;
        MInt32 pq = pt >> 4, tq = pt & 15;
        if (tq > 3) return OVXJPG_ERR_STREAM;
        MInt32 need = pq ? 129 : 65;
        if (left < need) return OVXJPG_ERR_STREAM;
        for (int k = 0; k < 64; k++) {
            MInt32 v = pq ? JpgBrRead16(br) : JpgBrReadByte(br);
            d->qt[tq][jpg_natural_order[k]] = static_cast<MUInt16>(v);
        }
        if (JpgBrEndOfData(br)) return OVXJPG_ERR_STREAM;
        left -= need;
    }
    if (left != 0) return OVXJPG_ERR_STREAM;
    d->dqtSeen = 1;
    return OVXJPG_OK;
}

OVXJPG_ERR ParseDht(OvxJpgDecoder* d) {
    JpgBitReader* br = &d->br;
    MInt32 left = JpgBrRead16(br) - 2;
    while (left >= 17) {
        MInt32 tc = JpgBrReadByte(br);
        MInt32 cls = (tc & 0x10) ? 1 : 0;
        MInt32 index = cls ? tc - 0x10 : tc;
        if (index < 0 || index > 3) return OVXJPG_ERR_STREAM;
        MUInt8 counts[16];
        MInt32 total = 0;
        for (int i = 0; i < 16; i++) {
            counts[i] = static_cast<MUInt8>(JpgBrReadByte(br));
            total += counts[i];
        }
        left -= 17;
        if (JpgBrEndOfData(br)) return OVXJPG_ERR_STREAM;
        if (total > 256 || total > left) return OVXJPG_ERR_STREAM;
        MUInt8 symbols[256];
        for (int i = 0; i < total; i++) symbols[i] = static_cast<MUInt8>(JpgBrReadByte(br));
        if (JpgBrEndOfData(br)) return OVXJPG_ERR_STREAM;
        left -= total;
        OVXJPG_ERR e = JpgBuildHuffTable(d, cls, index, counts, symbols);
        if (e) return e;
        d->huffBits[cls][index][0] = 0;
        std::memcpy(&d->huffBits[cls][index][1], counts, 16);
        std::memcpy(d->huffVals[cls][index], symbols, static_cast<size_t>(total));
    }
    if (left != 0) return OVXJPG_ERR_STREAM;
    d->dhtSeen = 1;
    return OVXJPG_OK;
}

void ScanSetup(OvxJpgDecoder* d) {
    MInt32 maxW = 0, maxH = 0, maxSh = 0, maxSv = 0;
    d->scanBlocks = 0;
    for (int i = 0; i < d->ns; i++) {
        JpgComponent& k = d->comp[d->scanComp[i]];
        k.sh = d->ns == 1 ? 1 : k.H;
        k.sv = d->ns == 1 ? 1 : k.V;
        if (k.widthC > maxW) maxW = k.widthC;
        if (k.heightC > maxH) maxH = k.heightC;
        if (k.sh > maxSh) maxSh = k.sh;
        if (k.sv > maxSv) maxSv = k.sv;
        for (int v = 0; v < k.sv; v++)
            for (int h = 0; h < k.sh; h++) d->blocks[d->scanBlocks++] = {d->scanComp[i], 8 * h, 8 * v, 0};
    }
    // Blocks are decoded in the scan's component order, which a file may
    // give apart from the frame's; stored coefficients keep the frame's.
    for (MInt32 k = 0; k < d->scanBlocks; k++)
        for (MInt32 j = 0; j < d->scanBlocks; j++)
            if (d->blocks[j].comp < d->blocks[k].comp || (d->blocks[j].comp == d->blocks[k].comp && j < k))
                d->blocks[k].slot++;
    d->mcuW = 8 * maxSh;
    d->mcuH = 8 * maxSv;
    d->scanVmax = maxSv;
    d->scanMcusPerRow = CeilDiv(maxW, d->mcuW);
    d->scanMcuRows = CeilDiv(maxH, d->mcuH);
    d->completeCols = maxW / d->mcuW;
    d->completeRows = maxH / d->mcuH;
    d->mcuCol = d->mcuRow = 0;
}

OVXJPG_ERR ParseSos(OvxJpgDecoder* d) {
    JpgBitReader* br = &d->br;
    if (!d->frameSeen) return OVXJPG_ERR_STREAM;
    MInt32 ls = JpgBrRead16(br);
    MInt32 ns = JpgBrReadByte(br);
    if (JpgBrEndOfData(br)) return OVXJPG_ERR_STREAM;
    if (ns < 1 || ns > 4 || ls != 6 + 2 * ns) return OVXJPG_ERR_STREAM;
    MBool used[JPG_MAX_COMPS] = {0, 0, 0, 0};
    for (int i = 0; i < ns; i++) {
        MInt32 id = JpgBrReadByte(br);
        MInt32 t = JpgBrReadByte(br);
        int c = 0;
        while (c < d->nf && d->comp[c].id != id) c++;
        // A component named twice would be decoded twice into one plane.
        if (c == d->nf || used[c]) return OVXJPG_ERR_STREAM;
        used[c] = 1;
        d->comp[c].Td = t >> 4;
        d->comp[c].Ta = t & 15;
        if (d->comp[c].Td >= d->tableLimit || d->comp[c].Ta >= d->tableLimit) return OVXJPG_ERR_STREAM;
        d->scanComp[i] = c;
    }
    d->ns = ns;
    for (int i = 0; i < ns; i++) JpgDecLatchQuant(d, d->scanComp[i]);
    br->Ss = JpgBrReadByte(br);
    br->Se = JpgBrReadByte(br);
    MInt32 a = JpgBrReadByte(br);
    br->Ah = a >> 4;
    br->Al = a & 15;
    if (JpgBrEndOfData(br)) return OVXJPG_ERR_STREAM;
    br->eobrun = 0;
    br->restartCounter = 0;
    br->togo = br->restartInterval;
    br->marker = 0;
    br->stopped = 0;
    d->state = JPG_STATE_SCAN;
    if (d->multiScan == 0) {
        br->scanStart = JpgBrBitPosition(br);
        if (ns < d->nf) d->multiScan = 2;
    }
    // A sequential scan codes all 64 coefficients: the Se of the file is not
    // used, the cut-off is that of the scale.
    if (!d->sof2) {
        br->Se = 63;
        for (int i = 0; i < ns; i++) {
            const JpgComponent& c = d->comp[d->scanComp[i]];
            OVXJPG_ERR e = JpgHuffPrepareFast(d, br->dc[c.Td]);
            if (!e) e = JpgHuffPrepareFast(d, br->ac[c.Ta]);
            if (e) return e;
        }
    }
    ScanSetup(d);
    d->scanSeen = 1;
    // Several scans: each gets its record, and the parse goes on to EOI.
    if (d->multiScan != 0) return JpgProgAddScan(d);
    return OVXJPG_OK;
}

OVXJPG_ERR ParseLength4(OvxJpgDecoder* d, MInt32* value) {
    MInt32 len = JpgBrRead16(&d->br);
    *value = JpgBrRead16(&d->br);
    if (JpgBrEndOfData(&d->br)) return OVXJPG_ERR_STREAM;
    return len == 4 ? OVXJPG_OK : OVXJPG_ERR_STREAM;
}

}  // namespace

OVXJPG_ERR JpgParseMarkers(OvxJpgDecoder* d) {
    JpgBitReader* br = &d->br;
    JpgBrAlign(br);
    while (!d->soiSeen) {
        if (!br->marker && JpgBrSearchMarker(br)) return OVXJPG_ERR_STREAM;
        MInt32 m = br->marker;
        br->marker = 0;
        if (m == 0xD8) {
            d->soiSeen = 1;
            br->restartInterval = 0;
        }
    }
    for (;;) {
        if (!br->marker) {
            OVXJPG_ERR e = JpgBrSearchMarker(br);
            if (e) return e;
        }
        MInt32 m = br->marker;
        br->marker = 0;
        OVXJPG_ERR e = OVXJPG_OK;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            continue;
        } else if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            e = ParseSof(d, m);
        } else if (m == 0xC4) {
            e = ParseDht(d);
        } else if (m == 0xD8) {
            return OVXJPG_ERR_STREAM;
        } else if (m == 0xD9) {
            if (d->soiSeen && d->frameSeen && d->dqtSeen && d->dhtSeen && d->scanSeen) {
                d->state = JPG_STATE_DONE;
                return OVXJPG_OK;
            }
            continue;
        } else if (m == 0xDA && d->scanSeen && d->multiScan == 0) {
            // A further scan after the one decoded: the image is complete, its
            // header and data are skipped on the way to EOI.
            MInt32 len = JpgBrRead16(br);
            if (len > 2) JpgBrSkip(br, len - 2);
        } else if (m == 0xDA) {
            e = ParseSos(d);
            if (e == OVXJPG_OK) e = CheckEnd(br);
            if (e || d->multiScan == 0) return e;
            // The scan's entropy-coded data is skipped by the next marker search.
        } else if (m == 0xDB) {
            e = ParseDqt(d);
        } else if (m == 0xDC) {
            // The frame height is fixed by the frame header (0 is refused), so a
            // DNL never changes the geometry that planes were sized by.
            MInt32 lines;
            e = ParseLength4(d, &lines);
        } else if (m == 0xDD) {
            MInt32 ri;
            e = ParseLength4(d, &ri);
            if (e == OVXJPG_OK) br->restartInterval = ri;
        } else if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
            MInt32 len = JpgBrRead16(br);
            if (len > 2) JpgBrSkip(br, len - 2);
        } else {
            // Other coding processes, arithmetic coding, hierarchical and reserved markers.
            return OVXJPG_ERR_UNSUPPORTED;
        }
        if (e) return e;
        if (JpgBrEndOfData(br)) return OVXJPG_ERR_STREAM;
    }
}
