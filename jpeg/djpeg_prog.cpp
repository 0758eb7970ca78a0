// Progressive and multi-scan decoding: one record per scan, each with its own
// reader over its stretch of the stream; for every frame MCU row every scan
// adds its part to one row of coefficients, which is then transformed (or
// copied out as coefficients). A scan whose data is damaged stops adding from
// the first failing MCU; the image is still produced.
#include <cstring>

#include "jpeg/djpeg_int.h"

namespace {

// The bit cache of a reader, taken out for one block and put back after it.
// Bits past a marker read as zero and are counted in pad: a value that used
// any of them is damage, not data.
struct Bits {
    JpgBitReader* br;
    MUInt64 cache;
    MInt32 cbits, pad;
    explicit Bits(JpgBitReader* r) : br(r), cache(r->cache), cbits(r->cbits), pad(r->padBits) {}
    ~Bits() {
        br->cache = cache;
        br->cbits = cbits;
        br->padBits = pad;
    }
    void Need(MInt32 n) {
        if (cbits < n) JpgFillBits(br, cache, cbits, pad);
    }
    MBool Damaged() const { return br->marker && cbits < pad; }
    MUInt32 Symbol(const MUInt32* lut) {
        Need(32);
        return JpgDecodeSymbol(lut, cache, cbits);
    }
    MUInt32 Get(MInt32 n) {
        Need(n);
        cbits -= n;
        return static_cast<MUInt32>(cache >> cbits) & ((1u << n) - 1);
    }
    MInt32 Extend(MUInt32 s) {
        Need(static_cast<MInt32>(s));
        return JpgReceiveExtend(cache, cbits, s);
    }
    // The data ended at a marker inside this block: nothing more is read
    // until restart handling deals with the marker.
    OVXJPG_ERR Stop() {
        br->stopped = 1;
        return OVXJPG_OK;
    }
};

inline MInt16 Lo16(MUInt32 v) { return static_cast<MInt16>(static_cast<MUInt16>(v & 0xFFFF)); }

}  // namespace

OVXJPG_ERR JpgDecBlockDcFirst(JpgBitReader* br, MInt16* coef, JpgComponent* comp) {
    if (br->stopped) return OVXJPG_OK;
    Bits b(br);
    MUInt32 s = b.Symbol(br->dc[comp->Td]->lut);
    MInt32 diff = s ? b.Extend(s) : 0;
    if (b.Damaged()) return b.Stop();
    comp->dcPred = static_cast<MInt32>(static_cast<MUInt32>(comp->dcPred) + static_cast<MUInt32>(diff));
    coef[0] = Lo16(static_cast<MUInt32>(comp->dcPred) << br->Al);
    return OVXJPG_OK;
}

OVXJPG_ERR JpgDecBlockDcRefine(JpgBitReader* br, MInt16* coef, JpgComponent* /*comp*/) {
    if (br->stopped) return OVXJPG_OK;
    Bits b(br);
    MUInt32 bit = b.Get(1);
    if (b.Damaged()) return b.Stop();
    if (bit) coef[0] = Lo16(static_cast<MUInt32>(static_cast<MUInt16>(coef[0])) | (1u << br->Al));
    return OVXJPG_OK;
}

OVXJPG_ERR JpgDecBlockAcFirst(JpgBitReader* br, MInt16* coef, JpgComponent* comp) {
    if (br->stopped) return OVXJPG_OK;
    if (br->eobrun > 0) {
        br->eobrun--;
        return OVXJPG_OK;
    }
    Bits b(br);
    const MUInt32* ac = br->ac[comp->Ta]->lut;
    const MInt32 se = br->Se;
    for (MInt32 k = br->Ss; k <= se; k++) {
        MUInt32 rs = b.Symbol(ac);
        MUInt32 r = rs >> 4, s = rs & 15;
        if (s) {
            k += static_cast<MInt32>(r);
            MInt32 v = b.Extend(s);
            if (b.Damaged()) return b.Stop();
            if (k <= se) coef[jpg_natural_order[k]] = Lo16(static_cast<MUInt32>(v) << br->Al);
        } else if (r == 15) {
            if (b.Damaged()) return b.Stop();
            k += 15;
        } else {
            MInt32 run = 1 << r;
            if (r) run += static_cast<MInt32>(b.Get(static_cast<MInt32>(r)));
            if (b.Damaged()) return b.Stop();
            br->eobrun = run - 1;
            break;
        }
    }
    return OVXJPG_OK;
}

// Successive approximation of the AC band (T.81 G.1.2.3): correction bits for
// coefficients that are already non-zero, new coefficients of magnitude 1 << Al
// after R coefficients that are still zero, and end-of-band runs.
OVXJPG_ERR JpgDecBlockAcRefine(JpgBitReader* br, MInt16* coef, JpgComponent* comp) {
    if (br->stopped) return OVXJPG_OK;
    Bits b(br);
    const MUInt32* ac = br->ac[comp->Ta]->lut;
    const MInt32 se = br->Se, p1 = 1 << br->Al, m1 = -p1;
    auto correct = [&](MInt16* c) -> MBool {
        MUInt32 bit = b.Get(1);
        if (b.Damaged()) return 0;
        if (bit && (*c & p1) == 0) *c = static_cast<MInt16>(*c + (*c >= 0 ? p1 : m1));
        return 1;
    };
    MInt32 k = br->Ss;
    if (br->eobrun == 0) {
        for (; k <= se; k++) {
            MUInt32 rs = b.Symbol(ac);
            MInt32 r = static_cast<MInt32>(rs >> 4);
            MInt32 val = 0;
            if (rs & 15) {
                val = b.Get(1) ? p1 : m1;
            } else if (r != 15) {
                MInt32 run = 1 << r;
                if (r) run += static_cast<MInt32>(b.Get(r));
                if (b.Damaged()) return b.Stop();
                br->eobrun = run;
                break;
            }
            if (b.Damaged()) return b.Stop();
            for (; k <= se; k++) {
                MInt16* c = coef + jpg_natural_order[k];
                if (*c != 0) {
                    if (!correct(c)) return b.Stop();
                } else if (--r < 0) {
                    break;
                }
            }
            if (val && k <= se) coef[jpg_natural_order[k]] = static_cast<MInt16>(val);
        }
    }
    if (br->eobrun > 0) {
        for (; k <= se; k++) {
            MInt16* c = coef + jpg_natural_order[k];
            if (*c != 0 && !correct(c)) return b.Stop();
        }
        br->eobrun--;
    }
    return OVXJPG_OK;
}

namespace {

OVXJPG_ERR DecodeScanBlock(JpgScan* sc, MInt16* coef, JpgComponent* comp) {
    switch (sc->kind) {
        case JPG_SCAN_DC_FIRST:
            return JpgDecBlockDcFirst(&sc->br, coef, comp);
        case JPG_SCAN_AC_FIRST:
            return JpgDecBlockAcFirst(&sc->br, coef, comp);
        case JPG_SCAN_DC_REFINE:
            return JpgDecBlockDcRefine(&sc->br, coef, comp);
        case JPG_SCAN_AC_REFINE:
            return JpgDecBlockAcRefine(&sc->br, coef, comp);
        default:
            // A later sequential scan of a component replaces its coefficients.
            std::memset(coef, 0, 64 * sizeof(MInt16));
            return JpgDecBlock_ARMV5(&sc->br, coef, comp);
    }
}

void RewindScan(JpgScan* sc) {
    sc->started = 0;
    sc->mcuCol = sc->mcuRow = 0;
    sc->limit = sc->mcusPerRow * sc->mcuRows;
    for (int i = 0; i < sc->ns; i++) sc->comp[i].dcPred = 0;
    sc->br.eobrun = 0;
    sc->br.restartCounter = 0;
    sc->br.togo = sc->br.restartInterval;
}

// Scan MCU (i, j): i the column within the scan's row, j the scan row within
// the current frame MCU row.
void DecodeScanMcu(OvxJpgDecoder* d, JpgScan* sc, MInt32 i, MInt32 j) {
    const MInt32 m = sc->mcuCol + sc->mcuRow * sc->mcusPerRow;
    if (m >= sc->limit) return;
    // At 1/8 only the DC coefficient is used: the AC scans are not read.
    if (d->scale == 3 && (sc->kind == JPG_SCAN_AC_FIRST || sc->kind == JPG_SCAN_AC_REFINE)) {
        d->acBehind = 1;
        return;
    }
    JpgBitReader* br = &sc->br;
    if (!sc->started) {
        sc->started = 1;
        if (JpgBrReset(br, sc->scanStart) != OVXJPG_OK) {
            sc->limit = m;
            return;
        }
    }
    // Data that ended where no restart marker follows never resumes: the
    // scan ends here, as if it had stopped at bad data.
    if (br->stopped && (!br->restartInterval || br->marker < 0xD0 || br->marker > 0xD7)) {
        sc->limit = m;
        return;
    }
    if (br->restartInterval) {
        if (br->togo == 0) {
            JpgBrRestart(br);
            for (int k = 0; k < sc->ns; k++) sc->comp[k].dcPred = 0;
        }
        br->togo--;
    }
    const MInt32 bpm = d->blocksPerMcu;
    for (MInt32 k = 0; k < sc->scanBlocks; k++) {
        const JpgBlockRef& b = sc->blocks[k];
        JpgComponent* c = &sc->comp[b.comp];
        MInt32 x, block;
        if (sc->ns == 1) {
            x = i / c->H;
            block = c->firstBlock + j * c->H + i % c->H;
        } else {
            // Each block by its own component: that component's first block
            // and the block's place among its H x V.
            x = i;
            block = c->firstBlock + (b.by / 8) * c->H + b.bx / 8;
        }
        MInt16* coef = d->coef;
        const MBool inside = x < d->mcusPerRow && j < c->V;
        if (inside) coef = d->rowCoef + (static_cast<ptrdiff_t>(x) * bpm + block) * 64;
        OVXJPG_ERR e = DecodeScanBlock(sc, coef, c);
        if (!inside) std::memset(d->coef, 0, sizeof(d->coef));
        if (e) {
            sc->limit = m;
            return;
        }
    }
}

// Every scan adds its part to the current frame MCU row.
void DecodeFrameRow(OvxJpgDecoder* d) {
    std::memset(d->rowCoef, 0,
                static_cast<size_t>(d->mcusPerRow) * static_cast<size_t>(d->blocksPerMcu) * 64 * sizeof(MInt16));
    for (JpgScan* sc = d->scans; sc; sc = sc->next) {
        const MInt32 rows = sc->ns == 1 ? sc->comp[0].V : 1;
        // A scan that has ended (or stopped at bad data) adds nothing more:
        // only its position moves, so files of many empty scans stay linear.
        if (static_cast<MInt64>(sc->mcuRow) * sc->mcusPerRow >= sc->limit) {
            sc->mcuRow += rows;
            continue;
        }
        for (MInt32 j = 0; j < rows; j++) {
            for (MInt32 i = 0; i < sc->mcusPerRow; i++) {
                DecodeScanMcu(d, sc, i, j);
                sc->mcuCol++;
            }
            sc->mcuCol = 0;
            sc->mcuRow++;
        }
    }
}

// Samples of frame MCU x of the current row, placed as MCU i of output row r.
void OutputSamples(OvxJpgDecoder* d, MInt32 x, MInt32 i, MInt32 r) {
    const MInt32 s = d->scale;
    MInt16* mcu = d->rowCoef + static_cast<ptrdiff_t>(x) * d->blocksPerMcu * 64;
    for (int ci = 0; ci < d->nf; ci++) {
        const JpgComponent& c = d->comp[ci];
        for (MInt32 v = 0; v < c.V; v++)
            for (MInt32 h = 0; h < c.H; h++) {
                MInt16* coef = mcu + (c.firstBlock + v * c.H + h) * 64;
                const MInt32 px = (i * 8 * c.H + 8 * h) >> s, py = (r * 8 * c.V + 8 * v) >> s;
                MUInt8* dst = c.plane + static_cast<ptrdiff_t>(px) * c.step + static_cast<ptrdiff_t>(py) * c.pitch;
                JpgPutClippedBlock(d, c, coef, 63, x * 8 * c.H + 8 * h, d->frameRow * 8 * c.V + 8 * v, dst, 0);
            }
    }
}

void OutputCoefficients(OvxJpgDecoder* d, MInt32 x, MInt32 i, MInt32 r) {
    const ptrdiff_t n = static_cast<ptrdiff_t>(d->blocksPerMcu) * 64;
    MInt16* dst = reinterpret_cast<MInt16*>(d->comp[0].plane) + i * n + static_cast<ptrdiff_t>(r) * d->comp[0].pitch;
    std::memcpy(dst, d->rowCoef + x * n, static_cast<size_t>(n) * sizeof(MInt16));
}

void Rewind(OvxJpgDecoder* d) {
    for (JpgScan* sc = d->scans; sc; sc = sc->next) RewindScan(sc);
    d->frameRow = 0;
    d->acBehind = 0;
}

// The scans' readers stand where their positions say, for the current scale:
// after AC scans were passed over at 1/8, a scale that reads them rewinds
// every scan and decodes the rows above the current one again (else their
// data would be taken for other MCUs).
MBool InStep(const OvxJpgDecoder* d) { return !d->acBehind || d->scale == 3; }

const JpgHuffTable* Hold(const JpgHuffTable* t) {
    if (t) const_cast<JpgHuffTable*>(t)->holds++;
    return t;
}

}  // namespace

OVXJPG_ERR JpgProgAddScan(OvxJpgDecoder* d) {
    const JpgBitReader* mb = &d->br;
    if (d->scanCount >= JPG_MAX_SCANS) return OVXJPG_ERR_STREAM;
    MInt32 kind = JPG_SCAN_SEQUENTIAL;
    if (d->sof2) {
        // Outside T.81's limits the band would index past the block (Se > 63)
        // or mix components in an AC band.
        const MInt32 ss = mb->Ss, se = mb->Se;
        if (ss > se || se > 63 || (ss == 0 && se != 0) || (ss > 0 && d->ns != 1) || mb->Ah > 13 || mb->Al > 13)
            return OVXJPG_ERR_STREAM;
        kind = ss == 0 ? (mb->Ah ? JPG_SCAN_DC_REFINE : JPG_SCAN_DC_FIRST)
                       : (mb->Ah ? JPG_SCAN_AC_REFINE : JPG_SCAN_AC_FIRST);
    }
    // The tables the scan decodes with must exist when it starts.
    const MBool needDc = kind == JPG_SCAN_SEQUENTIAL || kind == JPG_SCAN_DC_FIRST;
    const MBool needAc = kind == JPG_SCAN_SEQUENTIAL || kind == JPG_SCAN_AC_FIRST || kind == JPG_SCAN_AC_REFINE;
    for (int i = 0; i < d->ns; i++) {
        const JpgComponent& c = d->comp[d->scanComp[i]];
        if ((needDc && !mb->dc[c.Td]) || (needAc && !mb->ac[c.Ta])) return OVXJPG_ERR_STREAM;
    }
    const MUInt32 size = static_cast<MUInt32>(sizeof(JpgScan)) + JPG_SCAN_BUFFER + JPG_LOOKAHEAD + 16;
    JpgScan* sc = static_cast<JpgScan*>(JpgDecAlloc(d, size));
    if (!sc) return OVXJPG_ERR_MEMORY;
    std::memset(static_cast<void*>(sc), 0, size);
    sc->kind = kind;
    sc->ns = d->ns;
    MInt32 copyOf[JPG_MAX_COMPS] = {0, 0, 0, 0};
    for (int i = 0; i < d->ns; i++) {
        sc->comp[i] = d->comp[d->scanComp[i]];
        sc->comp[i].dcPred = 0;
        copyOf[d->scanComp[i]] = i;
    }
    sc->scanBlocks = d->scanBlocks;
    for (int k = 0; k < d->scanBlocks; k++) {
        sc->blocks[k] = d->blocks[k];
        sc->blocks[k].comp = copyOf[d->blocks[k].comp];
    }
    sc->mcusPerRow = d->scanMcusPerRow;
    sc->mcuRows = d->scanMcuRows;
    sc->scanStart = JpgBrBitPosition(mb);
    JpgBitReader* br = &sc->br;
    br->stream = mb->stream;
    br->proc = mb->proc;
    br->buffer = reinterpret_cast<MUInt8*>(sc + 1);
    br->B = JPG_SCAN_BUFFER;
    br->pos = br->end = br->buffer;
    br->owner = &d->streamOwner;
    for (int i = 0; i < d->ns; i++) {
        const JpgComponent& c = sc->comp[i];
        if (needDc && !br->dc[c.Td]) br->dc[c.Td] = Hold(mb->dc[c.Td]);
        if (needAc && !br->ac[c.Ta]) br->ac[c.Ta] = Hold(mb->ac[c.Ta]);
    }
    br->Ss = mb->Ss;
    br->Se = d->sof2 ? mb->Se : 63;
    br->Ah = mb->Ah;
    br->Al = mb->Al;
    br->cutoff = 63;
    br->restartInterval = mb->restartInterval;
    RewindScan(sc);
    *d->scanTail = sc;
    d->scanTail = &sc->next;
    d->scanCount++;
    return OVXJPG_OK;
}

OVXJPG_ERR JpgProgSetup(OvxJpgDecoder* d) {
    const MUInt32 bytes = static_cast<MUInt32>(d->mcusPerRow) * static_cast<MUInt32>(d->blocksPerMcu) * 128u;
    if (static_cast<MUInt64>(d->mcusPerRow) * static_cast<MUInt64>(d->blocksPerMcu) * 128u > 0x7FFFFFFFu)
        return OVXJPG_ERR_UNSUPPORTED;
    d->rowCoef = static_cast<MInt16*>(JpgDecAlloc(d, bytes));
    if (!d->rowCoef) return OVXJPG_ERR_MEMORY;
    for (int c = 0; c < d->nf; c++) {
        d->comp[c].sh = d->comp[c].H;
        d->comp[c].sv = d->comp[c].V;
    }
    Rewind(d);
    d->state = JPG_STATE_MULTISCAN;
    return OVXJPG_OK;
}

void JpgProgFree(OvxJpgDecoder* d) {
    while (d->scans) {
        JpgScan* sc = d->scans;
        d->scans = sc->next;
        JpgDecFree(d, sc);
    }
    d->scanTail = &d->scans;
    JpgDecFree(d, d->rowCoef);
    d->rowCoef = nullptr;
}

OVXJPG_ERR JpgProgBands(OvxJpgDecoder* d, MInt32 rows) {
    if (!InStep(d)) {
        const MInt32 row = d->frameRow;
        Rewind(d);
        for (; d->frameRow < row; d->frameRow++) DecodeFrameRow(d);
    }
    const MInt64 n = (static_cast<MInt64>(rows) + 8 * d->vmax - 1) / (8 * d->vmax);
    for (MInt64 rr = 0; rr < n && d->frameRow < d->mcuRows; rr++) {
        DecodeFrameRow(d);
        for (MInt32 x = 0; x < d->mcusPerRow; x++) OutputSamples(d, x, x, static_cast<MInt32>(rr));
        d->frameRow++;
        if (d->progress && d->progress(static_cast<MInt32>(100 * rr / n), d->progressUser))
            return OVXJPG_ERR_STOPPED;
    }
    return OVXJPG_OK;
}

OVXJPG_ERR JpgProgReadRequest(OvxJpgDecoder* d, OVXJPG_READREQ* q) {
    if (q->kind != OVXJPG_READ_COEFFICIENTS && q->kind != OVXJPG_READ_SAMPLES) return OVXJPG_ERR_UNSUPPORTED;
    const MInt64 total = static_cast<MInt64>(d->mcusPerRow) * d->mcuRows;
    if (q->column < 0 || q->column >= d->mcusPerRow || q->row < 0 || q->row >= d->mcuRows || q->count < 0 ||
        static_cast<MInt64>(q->row) * d->mcusPerRow + q->column + q->count > total)
        return OVXJPG_ERR_PARAM;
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
    d->delivered = 0;
    d->moved = 1;
    if (d->frameRow > q->row || !InStep(d)) Rewind(d);
    while (d->frameRow < q->row) {
        DecodeFrameRow(d);
        d->frameRow++;
    }
    MInt32 column = q->column, r = 0;
    while (q->count > 0) {
        DecodeFrameRow(d);
        for (MInt32 x = column, i = 0; x < d->mcusPerRow && q->count > 0; x++, i++, q->count--) {
            if (q->kind == OVXJPG_READ_COEFFICIENTS)
                OutputCoefficients(d, x, i, r);
            else
                OutputSamples(d, x, i, r);
        }
        d->frameRow++;
        column = 0;
        r++;
    }
    return OVXJPG_OK;
}
