// Public decoder operations: create over a stream, properties, band decoding
// from the top, MCU runs from a position, decoding from a second stream, and
// destroy. Arguments are checked here; the stages below return their codes.
#include <cstring>

#include "jpeg/djpeg_int.h"

namespace {

template <typename T>
void Put(void* buffer, const T& v) {
    std::memcpy(buffer, &v, sizeof(T));
}

void Put2(void* buffer, MInt32 a, MInt32 b) {
    MInt32 v[2] = {a, b};
    std::memcpy(buffer, v, sizeof(v));
}

OVXJPG_ERR InstallPlanes(OvxJpgDecoder* d, MUInt8** planes, MInt32* pitches) {
    if (!pitches) return OVXJPG_ERR_PARAM;
    for (int c = 0; c < d->nf; c++) {
        if (!planes[c]) return OVXJPG_ERR_PARAM;
        d->comp[c].plane = planes[c];
        d->comp[c].pitch = pitches[c];
    }
    return OVXJPG_OK;
}

}  // namespace

OVXJPG_ERR ovxJpgDecoderCreate(OVXJPG_DECODER* decoder, OVXJPG_DECPARAM* param) {
    if (!decoder) return OVXJPG_ERR_PARAM;
    *decoder = nullptr;
    if (!param) return OVXJPG_ERR_PARAM;
    return JpgDecCreate(decoder, param);
}

OVXJPG_ERR ovxJpgDecoderGetProp(OVXJPG_DECODER d, MUInt32 id, void* buffer, MInt32 size) {
    if (!d || !buffer) return OVXJPG_ERR_PARAM;
    const MInt32 s = d->scale;
    switch (id) {
        case OVXJPG_DECPROP_SIZE:
            if (size != 8) return OVXJPG_ERR_PARAM;
            Put2(buffer, d->width, d->height);
            return OVXJPG_OK;
        case OVXJPG_DECPROP_PRECISION:
        case OVXJPG_DECPROP_SCALE:
        case OVXJPG_DECPROP_COMPONENTS:
        case OVXJPG_DECPROP_BLOCKS:
        case OVXJPG_DECPROP_SAMPLING:
        case OVXJPG_DECPROP_MULTISCAN:
        case OVXJPG_DECPROP_RGB: {
            if (size != 4) return OVXJPG_ERR_PARAM;
            MInt32 v = 0;
            if (id == OVXJPG_DECPROP_PRECISION) v = 8;
            if (id == OVXJPG_DECPROP_SCALE) v = 1 << s;
            if (id == OVXJPG_DECPROP_COMPONENTS) v = d->nf;
            if (id == OVXJPG_DECPROP_BLOCKS) v = d->blocksPerMcu;
            if (id == OVXJPG_DECPROP_SAMPLING) v = d->sampling;
            if (id == OVXJPG_DECPROP_MULTISCAN) v = d->multiScan;
            if (id == OVXJPG_DECPROP_RGB) v = d->rgb ? 1 : 0;
            Put(buffer, v);
            return OVXJPG_OK;
        }
        case OVXJPG_DECPROP_SCALEDSIZE:
            // What component 0 is written as: the size rounded up, so planes
            // sized by it hold every sample the decoder writes.
            if (size != 8) return OVXJPG_ERR_PARAM;
            Put2(buffer, (d->width + (1 << s) - 1) >> s, (d->height + (1 << s) - 1) >> s);
            return OVXJPG_OK;
        case OVXJPG_DECPROP_MCUCOUNT:
            if (size != 8) return OVXJPG_ERR_PARAM;
            Put2(buffer, d->mcusPerRow, d->mcuRows);
            return OVXJPG_OK;
        case OVXJPG_DECPROP_MCUSIZE:
            if (size != 8) return OVXJPG_ERR_PARAM;
            Put2(buffer, 8 * d->hmax, 8 * d->vmax);
            return OVXJPG_OK;
        case OVXJPG_DECPROP_RATIO:
            if (size != 8) return OVXJPG_ERR_PARAM;
            // A one-component image has no second component: its ratio is 1.
            if (d->nf < 2)
                Put2(buffer, 1, 1);
            else
                Put2(buffer, d->hmax / d->comp[1].H, d->vmax / d->comp[1].V);
            return OVXJPG_OK;
        case OVXJPG_DECPROP_BUILDINDEX:
            return JpgIndexPass(d);
        case OVXJPG_DECPROP_INDEX: {
            if (size != static_cast<MInt32>(sizeof(OVXJPG_INDEXBLOCK))) return OVXJPG_ERR_PARAM;
            OVXJPG_INDEXBLOCK b;
            OVXJPG_ERR e = JpgIndexExport(d, &b);
            if (!e) std::memcpy(buffer, &b, sizeof b);
            return e;
        }
        default:
            return OVXJPG_OK;
    }
}

OVXJPG_ERR ovxJpgDecoderSetProp(OVXJPG_DECODER d, MUInt32 id, const void* data, MInt32 size) {
    if (!d || !data) return OVXJPG_ERR_PARAM;
    switch (id) {
        case OVXJPG_DECPROP_SCALE: {
            if (size != 4) return OVXJPG_ERR_PARAM;
            MInt32 v;
            std::memcpy(&v, data, 4);
            MInt32 s = v == 1 ? 0 : v == 2 ? 1 : v == 4 ? 2 : v == 8 ? 3 : -1;
            if (s < 0) return OVXJPG_ERR_PARAM;
            d->scale = s;
            for (int c = 0; c < d->nf; c++) JpgDecBuildDequant(d, c);
            d->br.cutoff = jpg_scalese_tbl[s];
            return OVXJPG_OK;
        }
        case OVXJPG_DECPROP_PROGRESS: {
            if (size != static_cast<MInt32>(sizeof(OVXJPG_PROGRESS))) return OVXJPG_ERR_PARAM;
            OVXJPG_PROGRESS p;
            std::memcpy(&p, data, sizeof(p));
            d->progress = p.proc;
            d->progressUser = p.user;
            return OVXJPG_OK;
        }
        case OVXJPG_DECPROP_STREAM: {
            if (size != static_cast<MInt32>(sizeof(MHandle))) return OVXJPG_ERR_PARAM;
            std::memcpy(&d->br.stream, data, sizeof(MHandle));
            for (JpgScan* sc = d->scans; sc; sc = sc->next) sc->br.stream = d->br.stream;
            // The new stream stands anywhere: the next scan reader to read seeks first.
            d->streamOwner = nullptr;
            return OVXJPG_OK;
        }
        case OVXJPG_DECPROP_INDEX: {
            if (size != static_cast<MInt32>(sizeof(OVXJPG_INDEXBLOCK))) return OVXJPG_ERR_PARAM;
            OVXJPG_INDEXBLOCK b;
            std::memcpy(&b, data, sizeof b);
            return JpgIndexImport(d, &b);
        }
        case OVXJPG_DECPROP_INDEXMEMORY: {
            if (size != 4) return OVXJPG_ERR_PARAM;
            MUInt32 m;
            std::memcpy(&m, data, 4);
            return JpgIndexBudget(d, m);
        }
        default:
            return OVXJPG_OK;
    }
}

namespace {

OVXJPG_ERR Bands(OVXJPG_DECODER d, MUInt8** planes, MInt32* pitches, MInt32* rows) {
    OVXJPG_ERR e = InstallPlanes(d, planes, pitches);
    if (e) return e;
    const MInt32 left = d->height - d->delivered;
    if (*rows > left) *rows = left > 0 ? left : 0;
    e = JpgDecodeBands(d, *rows);
    d->delivered += *rows;
    return e;
}

}  // namespace

OVXJPG_ERR ovxJpgDecoderScanlines(OVXJPG_DECODER d, MUInt8** planes, MInt32* pitches, void* /*unused*/,
                                  MInt32* rows) {
    if (!d || !planes || !rows || *rows < 0) return OVXJPG_ERR_PARAM;
    // Bands follow each other from the top; a decoder that a read request
    // moved elsewhere would write the rows of another place.
    if (d->moved) return OVXJPG_ERR_UNSUPPORTED;
    return Bands(d, planes, pitches, rows);
}

OVXJPG_ERR ovxJpgDecoderReadMCUs(OVXJPG_DECODER d, OVXJPG_READREQ* request) {
    if (!d || !request) return OVXJPG_ERR_PARAM;
    return JpgReadRequest(d, request);
}

OVXJPG_ERR ovxJpgDecoderDefaultScanlines(OVXJPG_DECODER d, MUInt8** planes, MInt32* pitches, void* /*unused*/,
                                         MInt32* rows, MHandle stream) {
    if (!d || !stream) return OVXJPG_ERR_PARAM;
    if (!planes || !rows || *rows < 0) return OVXJPG_ERR_PARAM;
    // The scans of a multi-scan file would mix with those of the new stream.
    if (d->multiScan) return OVXJPG_ERR_UNSUPPORTED;
    d->frameSeen = 0;
    d->state = JPG_STATE_HEADERS;
    d->br.stream = stream;
    JpgBrStart(d, &d->br);
    // SOI counts as seen: the stream holds the tables and the scan only.
    d->soiSeen = 1;
    d->scanSeen = 0;
    OVXJPG_ERR e = JpgParseMarkers(d);
    if (e) return e;
    if (d->state != JPG_STATE_SCAN || !d->frameSeen) return OVXJPG_ERR_STREAM;
    for (int c = 0; c < d->nf; c++)
        if (!d->br.dc[d->comp[c].Td] || !d->br.ac[d->comp[c].Ta]) return OVXJPG_ERR_STREAM;
    for (int c = 0; c < d->nf; c++) d->comp[c].dcPred = 0;
    // The lines of this stream do not count as lines of the main image, nor
    // do its positions belong in the image's index.
    const MInt32 delivered = d->delivered;
    d->delivered = 0;
    d->noIndexUpdate = 1;
    e = Bands(d, planes, pitches, rows);
    d->noIndexUpdate = 0;
    d->delivered = delivered;
    return e;
}

OVXJPG_ERR ovxJpgDecoderDestroy(OVXJPG_DECODER d) {
    if (!d) return OVXJPG_ERR_PARAM;
    JpgDecDestroy(d);
    return OVXJPG_OK;
}
