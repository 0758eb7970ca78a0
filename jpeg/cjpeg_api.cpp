// Public calls of the encoder: argument checks, the property table, input
// installation per format for the row call and for WriteMCUs, the strip join
// (every bound, the layout and the tables checked before a byte is written),
// and destroy. Everything else is delegated to the other stages.
#include "jpeg/cjpeg_img.h"
#include "jpeg/djpeg_int.h"

#include <cstring>

namespace {

inline JpgEncoder* Enc(OVXJPG_ENCODER h) { return static_cast<JpgEncoder*>(h); }

// Goes through memcpy, so the property data need not be aligned; `i` counts 32-bit words, and i =
// 1 reads bytes 4 to 7.
inline MInt32 ReadI32(const void* p, int i = 0) {
    MInt32 v;
    std::memcpy(&v, static_cast<const MUInt8*>(p) + 4 * i, 4);
    return v;
}

inline void WriteI32(void* p, MInt32 v) { std::memcpy(p, &v, 4); }

// Component pointers and pitches of a band starting at row f of the planes.
MUInt32 InstallInput(JpgEncoder* enc, MUInt8* const p[3], const MInt32 s[3], MInt32 f) {
    // The product is taken at pointer width, so on 64-bit targets a large pitch times a large row
    // does not wrap in 32 bits.
    auto at = [](MUInt8* plane, MInt32 pitch, MInt64 row) {
        return plane + static_cast<intptr_t>(pitch) * static_cast<intptr_t>(row);
    };
    auto set = [enc](MInt32 c, const MUInt8* in, MInt32 pitch) {
        enc->comp[c].input = in;
        enc->comp[c].pitch = pitch;
    };
    const MInt32 fmt = enc->format;
    switch (fmt) {
        case 0:
            if (!p[0]) return OVXJPG_ERR_PARAM;
            set(0, at(p[0], s[0], f), s[0]);
            return OVXJPG_OK;
        case 1:
        case 3:
        case 21:
        case 22:
        case 2:
        case 4: {
            if (!p[0] || !p[1] || !p[2]) return OVXJPG_ERR_PARAM;
            // chroma planes hold the rows of the sampling coded, which
            // property 0x2009 may have set apart from the format's own
            const bool halfRows = enc->comp[1].v < enc->vmax;
            // `f` counts luma rows. With halved chroma rows a band at f = 16 starts at chroma row
            // 8; with full rows it starts at row 16.
            MInt64 cf = halfRows ? f / 2 : f;
            set(0, at(p[0], s[0], f), s[0]);
            set(1, at(p[1], s[1], cf), s[1]);
            set(2, at(p[2], s[2], cf), s[2]);
            return OVXJPG_OK;
        }
        // RGB input goes through rgbIn, a pointer per channel plus a step, instead of the
        // component inputs. Planar input has three planes with step 1, and all of them use the
        // first pitch; packed format 16 points at bytes 0, 1 and 2 of the same plane with step 3.
        case 5:
        case 16:
        case 23:
            if (!p[0] || (fmt == 5 && (!p[1] || !p[2]))) return OVXJPG_ERR_PARAM;
            for (MInt32 c = 0; c < 3; c++) {
                MUInt8* plane = fmt == 5 ? p[c] : p[0] + (fmt == 16 ? c : 0);
                enc->rgbIn[c] = at(plane, s[0], f);
            }
            enc->rgbPitch = s[0];
            enc->rgbStep = fmt == 5 ? 1 : 3;
            // A negative scale means no preview, so a scale set earlier through the property is
            // dropped as soon as such input is installed.
            enc->pvScale = -1;
            return OVXJPG_OK;
        case 6:
            // The start address moves by the full byte pitch, while the pitch stored for the
            // component is half of it: 128 given is stored as 64. A pitch below 1 is refused, so
            // coefficient input cannot run bottom-up.
            if (!p[0] || s[0] < 1) return OVXJPG_ERR_PARAM;
            set(0, at(p[0], s[0], f), s[0] / 2);
            enc->pvScale = -1;
            return OVXJPG_OK;
        default:
            break;
    }
    // Tells two failures apart: a packed format (7 to 15) without its plane is a bad argument,
    // while the remaining formats, 17 to 20, cannot be fed through this call at all.
    if (fmt < 7 || fmt > 15 || !p[0]) return fmt >= 7 && fmt <= 15 ? OVXJPG_ERR_PARAM : OVXJPG_ERR_UNSUPPORTED;
    // one packed plane: byte offsets of Y, Cb, Cr inside it; the
    // line-interleaved formats keep one chroma in the next row (-1: t0 + 1,
    // -2: t0)
    const MUInt8* b = at(p[0], s[0], f);
    const MInt32 t0 = s[0];
    // One row per format from 7 on, in the order Y, Cb, Cr. Format 7 has {0, 1, 3}, bytes running
    // Y Cb Y Cr; format 15 has {0, 1, 2}, three bytes per pixel.
    static const MInt32 kOff[9][3] = {{0, 1, 3}, {1, 0, 2}, {0, 3, 1}, {1, 2, 0}, {0, 1, -1},
                                      {0, -1, 1}, {1, 0, -2}, {1, -2, 0}, {0, 1, 2}};
    const MInt32* o = kOff[fmt - 7];
    MInt32 oy = o[0], ocb, ocr;
    // Resolves the negative markers, which depend on the pitch. Format 13 with a pitch of 640
    // gives Y at 1, Cb at 0 and Cr at 640, the start of the next row.
    ocb = o[1] == -1 ? t0 + 1 : (o[1] == -2 ? t0 : o[1]);
    ocr = o[2] == -1 ? t0 + 1 : (o[2] == -2 ? t0 : o[2]);
    MInt32 cpitch = t0;
    // In the line-interleaved formats a given chroma component appears on every second row only,
    // so its pitch spans two rows.
    if (fmt >= 11 && fmt <= 14) cpitch = 2 * t0;
    // Formats 7 to 10 carry chroma on every row. Coded as 4:2:0 they need half of those rows, and
    // the doubled pitch skips every second one: 1280 becomes 2560.
    if (fmt <= 10 && enc->sampling == 0) cpitch = 2 * t0;
    set(0, b + oy, t0);
    set(1, b + ocb, cpitch);
    set(2, b + ocr, cpitch);
    return OVXJPG_OK;
}

}  // namespace

// The handle is cleared before the parameters are looked at, so after any failure past the first
// check the caller holds null and not a stale value. The range test only bounds the format number;
// JpgEncInit can still refuse the combination.
MUInt32 ovxJpgEncoderCreate(OVXJPG_ENCODER* out, const OVXJPG_ENCPARAM* param) {
    if (!out) return OVXJPG_ERR_PARAM;
    *out = nullptr;
    if (!param || param->format < 0 || param->format > 23) return OVXJPG_ERR_PARAM;
    JpgEncoder* enc = nullptr;
    MUInt32 r = JpgEncInit(&enc, param, nullptr, 0);
    if (r) return r;
    *out = enc;
    return OVXJPG_OK;
}

// Works in two passes over the id: the first refuses what may not change while MCUs are being
// coded, the second applies the value. An id that neither knows is accepted and ignored with
// OXVJPG_OK's zero-effect path, so success does not prove that a property exists.
MUInt32 ovxJpgEncoderSetProp(OVXJPG_ENCODER h, MUInt32 id, void* data, MUInt32 size) {
    JpgEncoder* enc = Enc(h);
    if (!enc || !data) return OVXJPG_ERR_PARAM;
    // Between the first coded MCU and the stream's finish, the frame and scan
    // headers already describe the tables, the geometry and the restart
    // interval: changing them would code data the header does not describe.
    const bool coding = enc->dataCoded && !enc->finished;
    switch (id) {
        case OVXJPG_ENCPROP_QUALITY:
        case OVXJPG_ENCPROP_APPDATA:
        case OVXJPG_ENCPROP_PREVIEW_SCALE:
        case OVXJPG_ENCPROP_IMAGE_SIZE:
        case OVXJPG_ENCPROP_RESTART:
        case OVXJPG_ENCPROP_SAMPLING:
        case OVXJPG_ENCPROP_ROTATION:
            // Setting the quality already in force is let through even while coding, because the
            // case below then returns before it touches a table.
            if (coding && !(id == OVXJPG_ENCPROP_QUALITY && ReadI32(data) == enc->quality))
                return OVXJPG_ERR_PARAM;
            break;
        default:
            break;
    }
    switch (id) {
        case OVXJPG_ENCPROP_QUALITY: {
            MInt32 q = ReadI32(data);
            if (q == enc->quality) return OVXJPG_OK;
            JpgSetQuality(enc, q);
            // The order matters: go back to where the header began, restart the bit writer there,
            // clear headerWritten, then write and flush. Flushing at once puts the new header in
            // the stream before any band arrives.
            if (enc->headerAtCreation && enc->headerWritten) {
                // the header written at creation is written again with the new tables
                JpgStreamSeek(enc->bw.stream, 0, static_cast<MInt32>(enc->bw.base), enc->bw.proc);
                JpgEncHufInit(&enc->bw, enc->bw.stream, enc->bw.proc);
                JpgEncCreateHuffTable(enc);
                enc->headerWritten = 0;
                MUInt32 hr = JpgEncWriteHeader(enc);
                MUInt32 fr = JpgHufFlush(&enc->bw);
                // Header, flush and the writer's own error flag are folded into one write error,
                // so a failure noted only in the flag is reported too.
                if (hr || fr || enc->bw.writeError) return OVXJPG_ERR_WRITE;
            }
            return OVXJPG_OK;
        }
        case OVXJPG_ENCPROP_APPDATA:
            // Only the pointer is kept, so the caller's bytes must stay valid and unchanged until
            // the header that carries them has been written.
            enc->appData = static_cast<const MUInt8*>(data);
            enc->appSize = size;
            return OVXJPG_OK;
        case OVXJPG_ENCPROP_PROGRESS: {
            // The registration is copied out of the caller's memory, which may be reused
            // afterwards. It is not among the properties locked while coding, so it can be
            // replaced between bands.
            if (size != sizeof(OVXJPG_ENCPROGRESS)) return OVXJPG_ERR_PARAM;
            OVXJPG_ENCPROGRESS p;
            std::memcpy(&p, data, sizeof(p));
            enc->progress = p.proc;
            enc->progressUser = p.user;
            return OVXJPG_OK;
        }
        case OVXJPG_ENCPROP_IMAGE_SIZE: {
            if (size != 8) return OVXJPG_ERR_PARAM;
            MInt32 w = ReadI32(data, 0), ht = ReadI32(data, 1);
            // The JPEG frame header stores both sizes in 16 bits, hence 65535. Height may be 0,
            // which stands for a height that grows with the rows; width may not.
            if (w < 1 || w > 65535 || ht < 0 || ht > 65535) return OVXJPG_ERR_PARAM;
            JpgEncSetImageProp(enc, w, ht);
            return OVXJPG_OK;
        }
        case OVXJPG_ENCPROP_RESTART: {
            if (size != 4) return OVXJPG_ERR_PARAM;
            MInt32 v = ReadI32(data);
            if (v < 0 || v > 65535) return OVXJPG_ERR_PARAM;
            enc->bw.rstInterval = v;
            // The countdown is set along with the interval, so the first restart comes after a
            // full new interval; 0 turns restarts off.
            enc->bw.rstCount = v;
            return OVXJPG_OK;
        }
        case OVXJPG_ENCPROP_SAMPLING: {
            if (size != 4) return OVXJPG_ERR_PARAM;
            MInt32 v = ReadI32(data);
            if (JpgEncCheckSampling(enc, v)) return OVXJPG_ERR_PARAM;
            MInt32 old = enc->sampling;
            // The new code has to be in place before the layout is rebuilt, since
            // JpgEncSetCompInfoWithoutQH receives only the encoder and the size. If the rebuild
            // fails the old code is put back.
            enc->sampling = v;
            MUInt32 r = JpgEncSetCompInfoWithoutQH(enc, enc->width, enc->height);
            if (r) enc->sampling = old;
            return r;
        }
        case OVXJPG_ENCPROP_BUFFER_SIZE:
            if (size != 4) return OVXJPG_ERR_PARAM;
            return JpgEncResizeHuffBuffer(enc, ReadI32(data));
        case OVXJPG_ENCPROP_ROTATION:
            if (size != 4) return OVXJPG_ERR_PARAM;
            return JpgEncRotateDQT(enc, ReadI32(data));
        case OVXJPG_ENCPROP_QUALITY_MODE:
            if (size != 4) return OVXJPG_ERR_PARAM;
            return JpgEncSetQualityMode(enc, ReadI32(data));
        case OVXJPG_ENCPROP_FRAME_SIZE:
            if (size != 8) return OVXJPG_ERR_PARAM;
            return JpgEncReWriteImageSize(enc, ReadI32(data, 0), ReadI32(data, 1));
        case OVXJPG_ENCPROP_PREVIEW_SCALE: {
            MInt32 v = ReadI32(data);
            // Turns a divisor into a shift: 1, 2, 4 and 8 become 0, 1, 2 and 3, and 0 becomes -1,
            // preview off. The entries of -2 mark divisors that are refused, such as 3 or 6.
            static const MInt32 kIndex[9] = {-1, 0, 1, -2, 2, -2, -2, -2, 3};
            if (v < 0 || v > 8 || kIndex[v] == -2) return OVXJPG_ERR_PARAM;
            enc->pvScale = kIndex[v];
            return JpgEncCreateDeQuantScale(enc);
        }
        case OVXJPG_ENCPROP_PREVIEW_BUFFER:
            if (size != sizeof(OVXJPG_ENCPREVIEW)) return OVXJPG_ERR_PARAM;
            return JpgSetThumbnailBuffer(enc, data);
        case OVXJPG_ENCPROP_INDEX_INTERVAL:
            if (size != 4) return OVXJPG_ERR_PARAM;
            return JpgEncSetIndexInterval(enc, ReadI32(data));
        case OVXJPG_ENCPROP_INDEX_MEMSIZE:
            if (size != 4) return OVXJPG_ERR_PARAM;
            return JpgEncSetIndexByMemorySize(enc, ReadI32(data));
        case OVXJPG_ENCPROP_ATTACHER:
            if (size != 4) return OVXJPG_ERR_PARAM;
            return JpgEncSetAttacher(enc, ReadI32(data));
        default:
            return OVXJPG_OK;
    }
}

// Two of these reads also act: the finish property writes the file trailer, and the preview size
// stores its result in the encoder. An unknown id returns OK and leaves the buffer as it was.
MUInt32 ovxJpgEncoderGetProp(OVXJPG_ENCODER h, MUInt32 id, void* buffer, MUInt32 size) {
    JpgEncoder* enc = Enc(h);
    if (!enc || !buffer) return OVXJPG_ERR_PARAM;
    switch (id) {
        case OVXJPG_ENCPROP_QUALITY:
            if (size != 4) return OVXJPG_ERR_PARAM;
            WriteI32(buffer, enc->quality);
            return OVXJPG_OK;
        case OVXJPG_ENCPROP_QUALITY_MODE:
            if (size != 4) return OVXJPG_ERR_PARAM;
            WriteI32(buffer, enc->qualityMode);
            return OVXJPG_OK;
        case OVXJPG_ENCPROP_FINISH: {
            if (size != 4) return OVXJPG_ERR_PARAM;
            MUInt32 r = JpgEncWriteFileTrailer(enc);
            JpgBitWriter* bw = &enc->bw;
            // The length is filled in even when the trailer step fails. It counts whole bytes,
            // bits still pending included: 1000 bytes and 3 pending bits give 8003 / 8 = 1000.
            WriteI32(buffer, static_cast<MInt32>((bw->pending + 8 * JpgEncBytePos(bw)) / 8));
            return r;
        }
        case OVXJPG_ENCPROP_PREVIEW_SIZE: {
            if (size != 8) return OVXJPG_ERR_PARAM;
            // Without a preview the call succeeds but writes nothing, so a caller should clear the
            // buffer beforehand to recognise this case.
            if (enc->pvScale < 0) return OVXJPG_OK;
            const MInt32 s = enc->pvScale;
            // Counts whole MCUs, so padding is included: hmax 2, 41 MCUs per row and shift 1 give
            // 656 >> 1 = 328.
            enc->pvWidth = (8 * enc->hmax * enc->mcusPerRow) >> s;
            enc->pvHeight = (8 * enc->vmax * enc->mcuRows) >> s;
            const MInt32 wh[2] = {enc->pvWidth, enc->pvHeight};
            std::memcpy(buffer, wh, 8);
            return OVXJPG_OK;
        }
        case OVXJPG_ENCPROP_INDEX: {
            if (size != sizeof(OVXJPG_ENCINDEX)) return OVXJPG_ERR_PARAM;
            // The index is handed out only once idxLeft has run down to zero; before that, or with
            // no block at all, the caller gets OVXJPG_ERR_NOINDEX.
            if (!enc->idxBlock || enc->idxLeft > 0) return OVXJPG_ERR_NOINDEX;
            OVXJPG_ENCINDEX out{enc->idxSize, enc->idxBlock};
            std::memcpy(buffer, &out, sizeof(out));
            return OVXJPG_OK;
        }
        default:
            return OVXJPG_OK;
    }
}

MUInt32 ovxJpgEncoderScanlines(OVXJPG_ENCODER h, MUInt8* const planes[3], const MInt32 pitches[3],
                               const MInt32* firstRow, const MInt32* rowCount) {
    JpgEncoder* enc = Enc(h);
    if (!enc || !planes || !pitches || !firstRow || !rowCount) return OVXJPG_ERR_PARAM;
    MInt32 rows = *rowCount;
    if (enc->format != OVXJPG_FMT_COEF && rows < 1) return OVXJPG_ERR_PARAM;
    if (*firstRow < 0) return OVXJPG_ERR_PARAM;
    if (enc->finished) return OVXJPG_ERR_PARAM;
    // The band size is checked before the header step, so a refused band leaves the stream
    // untouched.
    if (enc->format != OVXJPG_FMT_COEF && JpgEncCheckBand(enc, rows)) return OVXJPG_ERR_PARAM;
    // A header error is kept aside while the band goes on, and is returned at the end if coding
    // reports no error of its own.
    MUInt32 hr = JpgEncWriteHeader(enc);
    MUInt32 r = InstallInput(enc, planes, pitches, *firstRow);
    if (r) return r;
    // Coefficient input ignores the caller's row count and takes the image height, which must
    // therefore be known, and nothing may have been coded yet.
    if (enc->format == OVXJPG_FMT_COEF) {
        // the whole image in one call
        if (enc->heightGrows || enc->mcuRow != 0 || enc->mcuCol != 0) return OVXJPG_ERR_PARAM;
        rows = enc->height;
    }
    r = JpgEncImage(enc, enc->width, rows);
    return r ? r : hr;
}

// Sends one band to a stream of its own and finishes it. The stream replaces the one the encoder
// was writing to, with the same stream callback.
MUInt32 ovxJpgEncoderDefaultScanlines(OVXJPG_ENCODER h, MUInt8* const planes[3], const MInt32 pitches[3],
                                      const MInt32* firstRow, const MInt32* rowCount, MHandle stream) {
    JpgEncoder* enc = Enc(h);
    if (!enc || !stream) return OVXJPG_ERR_PARAM;
    JpgEncHufInit(&enc->bw, stream, enc->bw.proc);
    // A scan starts with DC predictors of zero. Values left from earlier coding would shift the
    // brightness of the whole new image.
    for (MInt32 c = 0; c < enc->numComps; c++) enc->comp[c].dcPred = 0;
    MUInt32 r = ovxJpgEncoderScanlines(h, planes, pitches, firstRow, rowCount);
    // Runs whether or not the band was coded; when both fail, the band's error is the one
    // returned.
    MUInt32 f = JpgEncWriteFileTrailer(enc);
    return r ? r : f;
}

namespace {

// Planes of a WriteMCUs run (kinds 1 to 3). They address the run's first
// MCU; a later MCU lies at its offset in MCUs from that one, so a run that
// wraps continues on the caller's next MCU row. Component sizes are counted
// from the same origin, so edge blocks are found by absolute position.
MUInt32 JpgEncSetWriteProp(JpgEncoder* enc, const OVXJPG_READREQ* q) {
    // The request type is named for reading, but here `output` describes the planes the encoder
    // takes its samples from.
    const OVXJPG_READOUT* out = static_cast<const OVXJPG_READOUT*>(q->output);
    if (!out || !out->planes || !out->pitches) return OVXJPG_ERR_PARAM;
    MUInt8* const* p = out->planes;
    const MInt32* s = out->pitches;
    const MInt32 f = enc->format;
    auto set = [enc](MInt32 c, const MUInt8* in, MInt32 pitch, MInt32 step) {
        enc->comp[c].input = in;
        enc->comp[c].pitch = pitch;
        enc->comp[c].step = step;
    };
    switch (q->kind) {
        case 1:
            if (!p[0]) return OVXJPG_ERR_PARAM;
            set(0, p[0], s[0], 1);
            return OVXJPG_OK;
        case 2:
            if (f == 0) {
                if (!p[0]) return OVXJPG_ERR_PARAM;
                set(0, p[0], s[0], 1);
            } else if ((f >= 1 && f <= 4) || f == 21 || f == 22) {
                if (!p[0] || !p[1] || !p[2]) return OVXJPG_ERR_PARAM;
                // The step, the distance between neighbouring samples of a component, comes from a
                // table by format and component, so separate and interleaved chroma share this
                // branch.
                for (MInt32 c = 0; c < 3; c++) set(c, p[c], s[c], jpg_yccrun_tbl[f][c]);
            } else if (f == 7) {
                if (!p[0]) return OVXJPG_ERR_PARAM;
                // Within four bytes Y lies at 0 and 2, Cb at 1 and Cr at 3, hence steps of 2 and
                // 4. For 4:2:0 every second chroma row is skipped.
                const MInt32 cp = enc->sampling == 0 ? 2 * s[0] : s[0];
                set(0, p[0], s[0], 2);
                set(1, p[0] + 1, cp, 4);
                set(2, p[0] + 3, cp, 4);
            } else if (f == 11) {
                // Chroma fills the odd bytes, Cb on one row and Cr on the next, so both use twice
                // the pitch and Cr starts one row lower.
                if (!p[0]) return OVXJPG_ERR_PARAM;
                set(0, p[0], s[0], 2);
                set(1, p[0] + 1, 2 * s[0], 2);
                set(2, p[0] + 1 + s[0], 2 * s[0], 2);
            } else {
                return OVXJPG_ERR_UNSUPPORTED;
            }
            return OVXJPG_OK;
        case 3:
            if (f != OVXJPG_FMT_RGB565) return OVXJPG_ERR_UNSUPPORTED;
            if (!p[0]) return OVXJPG_ERR_PARAM;
            // The three channels share one 16-bit word, so all pointers address the same pixel and
            // the step is its two bytes.
            enc->rgbIn[0] = enc->rgbIn[1] = enc->rgbIn[2] = p[0];
            enc->rgbPitch = s[0];
            enc->rgbStep = 2;
            return OVXJPG_OK;
        default:
            return OVXJPG_ERR_UNSUPPORTED;
    }
}

}  // namespace

MUInt32 ovxJpgEncoderWriteMCUs(OVXJPG_ENCODER h, void* request) {
    JpgEncoder* enc = Enc(h);
    if (!enc || !request) return OVXJPG_ERR_PARAM;
    OVXJPG_READREQ q;
    // The coding layers work on this copy, so the caller's request is not changed.
    std::memcpy(&q, request, sizeof(q));
    if (enc->finished) return OVXJPG_ERR_PARAM;
    // a run past the last MCU would code MCUs the frame does not have
    const MInt64 total = static_cast<MInt64>(enc->mcusPerRow) * enc->mcuRows;
    // The sum is done in 64 bits. With 40 MCUs per row and 30 rows, a run at row 29, column 38 may
    // hold 2 MCUs (1160 + 38 + 2 = 1200) but not 3.
    if (q.count < 0 || q.column < 0 || q.row < 0 || q.column >= enc->mcusPerRow ||
        static_cast<MInt64>(q.row) * enc->mcusPerRow + q.column + q.count > total)
        return OVXJPG_ERR_PARAM;
    MUInt32 hr = JpgEncWriteHeader(enc);
    // Runs must follow each other without gap or overlap, because each DC value is coded as a
    // difference from the block before it.
    if (q.column != enc->mcuCol || q.row != enc->mcuRow) return OVXJPG_ERR_STREAM;
    if (q.kind < 0 || q.kind > 3) return OVXJPG_ERR_UNSUPPORTED;
    MUInt32 r;
    if (q.kind == 0)
        r = JpgEncStreamLayer(enc, &q);
    else {
        r = JpgEncSetWriteProp(enc, &q);
        if (!r) r = JpgEncDataLayer(enc, &q);
    }
    return r ? r : hr;
}

namespace {

// Reads byte by byte, so neither alignment nor host byte order matters. The casts come before the
// shifts, as a top byte of 0x80 or more would not fit a signed int.
inline MUInt32 Le32(const MUInt8* p) {
    return static_cast<MUInt32>(p[0]) | (static_cast<MUInt32>(p[1]) << 8) | (static_cast<MUInt32>(p[2]) << 16) |
           (static_cast<MUInt32>(p[3]) << 24);
}

// A strip: its trailer size S, the offset of its EOI and its trailer record,
// checked to lie inside the bytes given.
struct Strip {
    MUInt32 s = 0;
    MInt64 eoi = 0;
    const MUInt8* record = nullptr;
};

MUInt32 FindTrailer(const MUInt8* b, MInt64 len, Strip* st) {
    // The least that can hold a trailer is 42 bytes; this also keeps the read of the last four
    // bytes inside the buffer.
    if (len < 4 + 6 + 32) return OVXJPG_ERR_STREAM;
    st->s = Le32(b + len - 4);
    // S + 6 must fit before the FF D9 test: a plain file gives a huge S
    if (static_cast<MInt64>(st->s) + 6 + 4 > len || st->s < 32) return OVXJPG_ERR_STREAM;
    // From the end backwards lie a four-byte copy of S, the record of S bytes, and the EOI marker.
    // With 1000 bytes and S = 800 the EOI is at 194 and the record runs from 196 to 995.
    st->eoi = len - 6 - st->s;
    if (b[st->eoi] != 0xFF || b[st->eoi + 1] != 0xD9) return OVXJPG_ERR_STREAM;
    st->record = b + st->eoi + 2;
    // The record begins with its own size, which must agree with the copy at the end; a chance FF
    // D9 at the right place is not enough.
    if (Le32(st->record) != st->s) return OVXJPG_ERR_STREAM;
    return OVXJPG_OK;
}

// Every position of a trailer lies in its scan's data before EOI, F <= E.
MUInt32 CheckPositions(const Strip& st, MUInt32 scanStart) {
    const MUInt32 f = Le32(st.record + 24), e = Le32(st.record + 28);
    if (Le32(st.record + 8) != 0) return OVXJPG_ERR_STREAM;
    // Positions are counted in bits from the start of the strip, so an EOI at byte 194 allows an
    // end position of at most 1552.
    if (f < scanStart || f > e || static_cast<MInt64>(e) > 8 * st.eoi) return OVXJPG_ERR_STREAM;
    return OVXJPG_OK;
}

// The two strips code the same frame layout and tables without restarts.
MUInt32 SameCoding(const OvxJpgDecoder* a, const OvxJpgDecoder* b) {
    // Heights are not compared, since strips of one image may differ in their number of rows.
    if (a->width != b->width || a->nf != b->nf || a->multiScan || b->multiScan) return OVXJPG_ERR_STREAM;
    if (a->br.restartInterval || b->br.restartInterval) return OVXJPG_ERR_STREAM;
    for (MInt32 c = 0; c < a->nf; c++) {
        const JpgComponent& x = a->comp[c];
        const JpgComponent& y = b->comp[c];
        if (x.H != y.H || x.V != y.V || x.Tq != y.Tq || x.Td != y.Td || x.Ta != y.Ta) return OVXJPG_ERR_STREAM;
        if (std::memcmp(a->qt[x.Tq], b->qt[y.Tq], sizeof(a->qt[0])) != 0) return OVXJPG_ERR_STREAM;
        for (MInt32 cls = 0; cls < 2; cls++) {
            MInt32 t = cls ? x.Ta : x.Td;
            if (std::memcmp(a->huffBits[cls][t], b->huffBits[cls][t], 17) != 0) return OVXJPG_ERR_STREAM;
            MInt32 n = 0;
            // The sixteen counts add up to the number of symbols in the table. Only that many are
            // compared, because bytes beyond them belong to no code.
            for (MInt32 i = 1; i <= 16; i++) n += a->huffBits[cls][t][i];
            if (std::memcmp(a->huffVals[cls][t], b->huffVals[cls][t], static_cast<size_t>(n)) != 0)
                return OVXJPG_ERR_STREAM;
        }
    }
    return OVXJPG_OK;
}

MUInt32 OpenDecoder(const MUInt8* bytes, MInt64 len, MStream* ms, OvxJpgDecoder** d) {
    *ms = MStreamOpenFromMemoryBlock(const_cast<MUInt8*>(bytes), static_cast<MUInt32>(len));
    if (!*ms) return OVXJPG_ERR_MEMORY;
    OVXJPG_DECPARAM p{};
    p.stream = *ms;
    // When this fails the memory stream stays open in *ms, and the caller closes it.
    return ovxJpgDecoderCreate(d, &p);
}

}  // namespace

// Runs as a chain in which the first error skips the later steps and falls through to the shared
// cleanup. The first strip's trailer supplies the state from which its scan is continued.
MUInt32 ovxJpgEncoderAttachStream(MUInt8* first, MInt32* firstLength, MInt32 keepTrailer, const MUInt8* second,
                                  MInt32 secondLength) {
    if (!first || !firstLength || !second) return OVXJPG_ERR_PARAM;
    // Widened to 64 bits so that the sum cannot overflow; the limit is what the 32-bit result
    // length can express.
    const MInt64 len1 = *firstLength, len2 = secondLength;
    if (len1 < 0 || len2 < 0 || len1 + len2 > 0x7FFFFFFF) return OVXJPG_ERR_PARAM;
    Strip s1, s2;
    if (FindTrailer(first, len1, &s1) || FindTrailer(second, len2, &s2)) return OVXJPG_ERR_STREAM;
    // Both strips are read up to their scans before anything is written, so
    // a refusal leaves the first buffer as it was.
    MStream m1 = nullptr, m2 = nullptr, out = nullptr;
    OvxJpgDecoder* d1 = nullptr;
    OvxJpgDecoder* d2 = nullptr;
    JpgEncoder* enc = nullptr;
    // The decoder is given the bytes up to and including EOI, so it does not see the trailer.
    MUInt32 r = OpenDecoder(first, s1.eoi + 2, &m1, &d1);
    if (!r) r = OpenDecoder(second, s2.eoi + 2, &m2, &d2);
    if (!r) r = SameCoding(d1, d2);
    if (!r) r = CheckPositions(s1, d1->br.scanStart) ? OVXJPG_ERR_STREAM : CheckPositions(s2, d2->br.scanStart);
    if (!r) {
        // The output stream lies over the first buffer itself, with room for both strips; this is
        // what makes the join happen in place.
        out = MStreamOpenFromMemoryBlock(first, static_cast<MUInt32>(len1 + len2));
        if (!out) r = OVXJPG_ERR_MEMORY;
    }
    if (!r) {
        OVXJPG_ENCODER h = nullptr;
        r = ovxJpgEncoderCreateFromDecoder(&h, d1, out, 1);
        enc = static_cast<JpgEncoder*>(h);
    }
    if (!r) r = JpgEncSetAttacher(enc, keepTrailer);
    // 32 bytes plus 128 per block of an MCU: six blocks give 800. Both strips must match it
    // exactly, which keeps the copies of `size` bytes below inside their records.
    const MUInt32 size = enc ? 32 + 128 * static_cast<MUInt32>(enc->blocksPerMcu) : 0;
    if (!r && (s1.s != size || s2.s != size)) r = OVXJPG_ERR_STREAM;
    if (!r && !enc->trailerCopy) {
        enc->trailerCopy = static_cast<MUInt8*>(JpgEncAlloc(enc, size));
        if (!enc->trailerCopy) r = OVXJPG_ERR_MEMORY;
    }
    if (!r) {
        std::memcpy(enc->trailerCopy, s1.record, size);
        // the writer continues at the first strip's end position
        const MUInt32 e = Le32(s1.record + 28);
        JpgBitWriter* bw = &enc->bw;
        if (JpgStreamSeek(out, 0, static_cast<MInt32>(e / 8), nullptr) != 0) r = OVXJPG_ERR_STREAM;
        // Resumes in the middle of a byte. An end position of 1555 bits means 194 bytes already
        // out and 3 bits pending.
        bw->flushed = e / 8;
        bw->base = 0;
        bw->wp = bw->buffer;
        bw->pending = static_cast<MInt32>(e % 8);
        // Keeps only the valid high bits: for 3 pending bits the mask is 0xFF00 >> 3, low byte
        // 0xE0. The padding that filled up the last byte is dropped and overwritten by the new
        // data.
        bw->buffer[0] = bw->pending ? static_cast<MUInt8>(first[e / 8] & (0xFF00 >> bw->pending)) : 0;
        // The second strip's first DC differences must be taken from the first strip's last DC
        // values, which its record holds from byte 16, two bytes per component.
        for (MInt32 c = 0; c < enc->numComps; c++) {
            MInt16 dc;
            std::memcpy(&dc, s1.record + 16 + 2 * c, 2);
            enc->comp[c].dcPred = dc;
        }
        if (keepTrailer) {
            // the joined stream's first MCU is the first strip's
            std::memcpy(enc->trailer + 8, s1.record + 8, 4);
            std::memcpy(enc->trailer + 24, s1.record + 24, 4);
            std::memcpy(enc->trailer + 32, s1.record + 32, size - 32);
        }
    }
    if (!r) r = ovxJpgEncoderAttachStreamInternal(enc, second, static_cast<MInt32>(s2.eoi + 2));
    if (!r && keepTrailer) {
        // The predictors are set to the second strip's closing DC values before the trailer is
        // written, so that the joined stream can in turn be the first strip of another join.
        for (MInt32 c = 0; c < enc->numComps; c++) {
            MInt16 dc;
            std::memcpy(&dc, s2.record + 16 + 2 * c, 2);
            enc->comp[c].dcPred = dc;
        }
    }
    if (!r) r = JpgEncWriteFileTrailer(enc);
    // Set on success only; with base 0 the flushed count is the length of the whole joined stream.
    if (!r) *firstLength = static_cast<MInt32>(enc->bw.flushed);
    // The encoder goes first, as it was made from the first decoder and writes to `out`; the
    // streams are closed once nothing uses them.
    if (enc) ovxJpgEncoderDestroy(enc);
    if (d1) ovxJpgDecoderDestroy(d1);
    if (d2) ovxJpgDecoderDestroy(d2);
    if (out) MStreamClose(out);
    if (m1) MStreamClose(m1);
    if (m2) MStreamClose(m2);
    return r;
}

MUInt32 ovxJpgEncoderDestroy(OVXJPG_ENCODER h) {
    JpgEncoder* enc = Enc(h);
    if (!enc) return OVXJPG_ERR_PARAM;
    return JpgEncUninit(enc);
}

MUInt32 ovxJpgGetVersionInfo(MInt32* major, MInt32* minor, MInt32* build, MChar* text, MInt32 size) {
    if (major) *major = 4;
    if (minor) *minor = 2;
    if (build) *build = 0;
    if (text) {
        // The three numbers are already stored at this point, so a text buffer that is too small
        // costs only the text. Nine bytes are eight characters and the terminator left by memset.
        if (size < 9) return OVXJPG_ERR_PARAM;
        std::memset(text, 0, 9);
        std::memcpy(text, "09172010", 8);
    }
    return OVXJPG_OK;
}
