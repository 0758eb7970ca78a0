// Encoder set-up and teardown: blocks, component layouts and MCU geometry,
// quantisation tables by quality (IJG scaling, chrominance scale capped at
// 240) with the Q15 multipliers of the forward DCT; encoders made from a
// decoder (its tables, factors, restarts) or from another encoder. Sizes are
// bounded to the frame header's 16-bit fields, so nothing overflows.
#include "jpeg/cjpeg_img.h"
#include "jpeg/djpeg_int.h"

#include <cstring>

// Sets up and tears down encoders. JpgEncInit checks the parameters, allocates the encoder, has
// EncMemInit lay out geometry and buffers, then fills quantisation and Huffman tables, from a
// quality or from a source decoder. The two public create functions reach it with parameters
// gathered from their source. Order matters: sampling factors give the block list, which sizes
// buffers, and quantisation tables must be final before multipliers are derived from them. Blocks
// go through the caller's allocator when one is given, and JpgEncUninit serves both normal
// teardown and a failed set-up.
void* JpgEncAlloc(JpgEncoder* enc, MUInt32 size) {
    return JpgMemAlloc(size, enc->param.allocProc, enc->slots, enc->param.user);
}

void JpgEncFree(JpgEncoder* enc, void* block) {
    JpgMemFree(block, enc->param.freeProc, enc->slots, enc->param.user);
}

// Derives the geometry from the factors already stored in comp, hmax and vmax, so those must be
// set first. The block list follows MCU order: 4:2:0 gives six entries, luma at (0,0), (8,0),
// (0,8), (8,8), then one block for each chroma component. The MCU position returns to the start.
void JpgEncSetImageProp(JpgEncoder* enc, MInt32 width, MInt32 height) {
    enc->width = width;
    enc->height = height;
    MInt32 b = 0;
    for (MInt32 c = 0; c < enc->numComps; c++) {
        JpgEncComp& comp = enc->comp[c];
        // Rounds up so a partial sample column still counts: width 101 with h 1 and hmax 2 gives
        // 102 / 2 = 51. The product is formed in 64 bits before the division.
        comp.width = static_cast<MInt32>((static_cast<MInt64>(comp.h) * width + enc->hmax - 1) / enc->hmax);
        comp.height = static_cast<MInt32>((static_cast<MInt64>(comp.v) * height + enc->vmax - 1) / enc->vmax);
        for (MInt32 y = 0; y < comp.v; y++) {
            for (MInt32 x = 0; x < comp.h; x++, b++) {
                enc->blockComp[b] = c;
                enc->blockX[b] = 8 * x;
                enc->blockY[b] = 8 * y;
            }
        }
    }
    enc->blocksPerMcu = b;
    MInt32 mw = 8 * enc->hmax, mh = 8 * enc->vmax;
    // Whole MCUs round down and coded MCUs round up; where they differ, the last one is only
    // partly covered by the image. Width 100 with 16-pixel MCUs gives 6 whole columns and 7 coded
    // ones. A height of 0 gives no rows.
    enc->wholeCols = width / mw;
    enc->wholeRows = height / mh;
    enc->mcusPerRow = (width + mw - 1) / mw;
    enc->mcuRows = (height + mh - 1) / mh;
    enc->mcuCol = 0;
    enc->mcuRow = 0;
}

namespace {

// Both checks run before anything is stored, so a refused sampling leaves the encoder as it was.
// numComps and srcDec must already be set. With tables false, the components keep their
// quantisation and Huffman table numbers.
MUInt32 SetFactors(JpgEncoder* enc, MInt32 sampling, MInt32 width, MInt32 height, bool tables) {
    static const MInt32 kLuma[5][2] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}, {1, 1}};
    if (sampling < 0 || sampling > 4) return OVXJPG_ERR_PARAM;
    // Sampling 4 is the single-component layout; the others need three components.
    if ((sampling == 4) != (enc->numComps == 1)) return OVXJPG_ERR_PARAM;
    // an encoder made from a decoder keeps the decoder's factors (checked to
    // be one of the layouts of its sampling), so its blocks carry over one
    // to one
    const OvxJpgDecoder* d = enc->srcDec;
    MInt32 hmax = kLuma[sampling][0], vmax = kLuma[sampling][1];
    if (d) {
        hmax = d->comp[0].H;
        vmax = d->comp[0].V;
    }
    for (MInt32 c = 0; c < enc->numComps; c++) {
        JpgEncComp& comp = enc->comp[c];
        comp.id = c + 1;
        comp.index = c;
        comp.h = c == 0 ? kLuma[sampling][0] : 1;
        comp.v = c == 0 ? kLuma[sampling][1] : 1;
        if (d) {
            comp.h = d->comp[c].H;
            comp.v = d->comp[c].V;
        }
        if (tables) {
            // The first component uses table 0 and the other two share table 1, for quantisation,
            // DC and AC alike.
            MInt32 t = c == 0 ? 0 : 1;
            comp.quantNo = comp.dcNo = comp.acNo = t;
        }
        comp.step = jpg_yccrun_tbl[enc->format][c];
        // packed 4:2:2 coded as 4:2:0 takes chroma from every second row
        comp.rowSkip = c > 0 && sampling == 0 && enc->format >= 7 && enc->format <= 10;
        // On the first call, from EncMemInit, the dequantisation tables are not allocated yet, so
        // EncMemInit sets this pointer again later.
        comp.dequant = enc->dequant[comp.quantNo];
    }
    enc->sampling = sampling;
    enc->hmax = hmax;
    enc->vmax = vmax;
    // Must come last: it divides by hmax and vmax and walks the component factors stored above.
    JpgEncSetImageProp(enc, width, height);
    return OVXJPG_OK;
}

}  // namespace

MUInt32 JpgEncSetCompInfo(JpgEncoder* enc, MInt32 width, MInt32 height) {
    return SetFactors(enc, enc->sampling, width, height, true);
}

// For a change of sampling or size after table numbers have been chosen: factors and geometry are
// redone, the numbers stay.
MUInt32 JpgEncSetCompInfoWithoutQH(JpgEncoder* enc, MInt32 width, MInt32 height) {
    return SetFactors(enc, enc->sampling, width, height, false);
}

// Quality 85 gives scale 200 - 170 = 30, so a base entry of 16 becomes (480 + 50) / 100 = 5. Below
// 50 the scale is 5000 / q: quality 10 gives 500 for luminance, while chrominance stops at 240.
// Values under 1 count as 1, and those above 100 act like 100.
void JpgEncQuantTable(MInt32 quality, MInt32 chroma, MUInt16 out[64]) {
    MInt32 q = quality < 1 ? 1 : quality;
    MInt32 scale = q < 50 ? 5000 / q : (q <= 100 ? 200 - 2 * q : 0);
    const MUInt8* base = jpg_std_luminance_quant_tbl;
    if (chroma) {
        base = jpg_std_chrominance_quant_tbl;
        if (scale > 240) scale = 240;
    }
    for (MInt32 i = 0; i < 64; i++) {
        MInt32 v = (base[i] * scale + 50) / 100;
        // Zero is not a usable quantiser step, and PutDQT writes one byte per entry, hence the
        // range 1 to 255. At quality 100 the scale is 0 and every entry becomes 1.
        out[i] = static_cast<MUInt16>(v < 1 ? 1 : (v > 255 ? 255 : v));
    }
}

// Fills two halves of 64: the first combines the scale of each coefficient with the inverse of its
// quantiser step, the second holds a companion factor that depends on whether the step is above 1.
// Steps are limited to 255 before they index the inverse table.
void JpgEncBuildMultipliers(const MUInt16 quant[64], MUInt16 mult[128]) {
    for (MInt32 i = 0; i < 64; i++) {
        MUInt32 q = quant[i] > 255 ? 255 : quant[i];
        mult[i] = static_cast<MUInt16>((static_cast<MUInt32>(jpg_aanscale_tbl[i]) * jpg_invquant_tbl[q]) >> 15);
        mult[64 + i] = static_cast<MUInt16>(q > 1 ? 16384 : jpg_aanscale_tbl[i] >> 1);
    }
}

// Run this after any change to enc->quant, or the forward transform keeps the old multipliers. It
// also marks each table a component uses, so that the header writes its DQT; PutDQT clears the
// mark, and chroma components sharing a table therefore produce one segment.
MUInt32 JpgEncCreateQuantScale(JpgEncoder* enc) {
    for (MInt32 c = 0; c < enc->numComps; c++) {
        MInt32 t = enc->comp[c].quantNo;
        JpgEncBuildMultipliers(enc->quant[t], enc->mult[t]);
        enc->comp[c].mult = enc->mult[t];
        enc->quantFlag[t] = 1;
    }
    // the preview decodes with the tables the file will carry
    return JpgEncCreateDeQuantScale(enc);
}

// Replaces tables 0 and 1 only; tables 2 and 3 keep their contents.
MUInt32 JpgSetQuality(JpgEncoder* enc, MInt32 quality) {
    enc->quality = quality;
    JpgEncQuantTable(quality, 0, enc->quant[0]);
    JpgEncQuantTable(quality, 1, enc->quant[1]);
    return JpgEncCreateQuantScale(enc);
}

// A quarter turn swaps horizontal and vertical frequencies, so each table is transposed: entry 1
// trades places with entry 8. A half turn leaves every coefficient at its own frequency and needs
// no change.
MUInt32 JpgEncRotateDQT(JpgEncoder* enc, MInt32 angle) {
    if (angle == 0 || angle == 180) return OVXJPG_OK;
    if (angle != 90 && angle != 270) return OVXJPG_ERR_PARAM;
    for (MInt32 t = 0; t < 4; t++) {
        MUInt16* q = enc->quant[t];
        for (MInt32 r = 0; r < 8; r++) {
            // Starts right of the diagonal so each pair is swapped once; a full pass would swap
            // every pair back.
            for (MInt32 c = r + 1; c < 8; c++) {
                MUInt16 tmp = q[r * 8 + c];
                q[r * 8 + c] = q[c * 8 + r];
                q[c * 8 + r] = tmp;
            }
        }
    }
    return JpgEncCreateQuantScale(enc);
}

// Selects the matching one-block and two-block transforms together, so both always belong to the
// same mode.
MUInt32 JpgEncSetQualityMode(JpgEncoder* enc, MInt32 mode) {
    if (mode != 0 && mode != 1) return OVXJPG_ERR_PARAM;
    enc->qualityMode = mode;
    const JpgFdctKernel k = JpgFdctSelect(mode);
    enc->fdct = k.one;
    enc->fdct2 = k.two;
    return OVXJPG_OK;
}

// Only answers whether sampling v could be used; nothing in the encoder changes.
MUInt32 JpgEncCheckSampling(const JpgEncoder* enc, MInt32 v) {
    if (v < 0 || v > 4) return OVXJPG_ERR_PARAM;
    // the component records were made for the creation-time count
    if ((v == 4) != (enc->numComps == 1)) return OVXJPG_ERR_PARAM;
    const MInt32 f = enc->format;
    // a packed layout fixes what its rows hold: another sampling reads past them
    if (f >= 7 && f <= 10) return v <= 1 ? OVXJPG_OK : OVXJPG_ERR_PARAM;
    if ((f >= 11 && f <= 15) || f == 21 || f == 22) return v == jpg_yuv_tbl[f] ? OVXJPG_OK : OVXJPG_ERR_PARAM;
    if (f == OVXJPG_FMT_RGB565) return v == 0 ? OVXJPG_OK : OVXJPG_ERR_PARAM;
    if (f == OVXJPG_FMT_RGB_PLANAR || f == OVXJPG_FMT_RGB_PACKED) {
        // Blocks per MCU for each sampling. The MCU buffer keeps its creation-time size, so an
        // encoder made with 3 blocks refuses sampling 0, which needs 6, while one made with 6
        // accepts the smaller layouts.
        static const MInt32 kBlocks[5] = {6, 4, 4, 3, 1};
        if (kBlocks[v] > enc->mcuBufBlocks) return OVXJPG_ERR_PARAM;
    }
    return OVXJPG_OK;
}

namespace {

// Returns at the first failure without freeing anything; JpgEncInit then calls JpgEncUninit, which
// releases what was obtained.
MUInt32 EncMemInit(JpgEncoder* enc, const OVXJPG_ENCPARAM* param) {
    // Geometry comes first because blocksPerMcu sizes the MCU buffer below.
    MUInt32 r = JpgEncSetCompInfo(enc, param->width, param->height);
    if (r) return r;
    JpgBitWriter* bw = &enc->bw;
    bw->size = param->bufferSize > 0 ? param->bufferSize : 4096;
    // The block is JPGENC_RESERVE bytes longer than the size recorded in bw->size.
    bw->buffer = static_cast<MUInt8*>(JpgEncAlloc(enc, static_cast<MUInt32>(bw->size) + JPGENC_RESERVE));
    if (!bw->buffer) return OVXJPG_ERR_MEMORY;
    JpgEncHufInit(bw, param->stream, param->streamProc);
    // code tables, then the coefficient codes of each AC table
    const MUInt32 codeBytes = sizeof(JpgHuffCode) * 4 * (12 + 256);
    // One allocation holds all code tables, and bw->dc[0] points at its start, which is the
    // pointer JpgEncUninit frees. The four DC tables have 12 entries each, for symbols 0 to 11, so
    // the AC tables begin at entry 48.
    MUInt8* tables = static_cast<MUInt8*>(JpgEncAlloc(enc, codeBytes + 4 * 256 * sizeof(MUInt32)));
    if (!tables) return OVXJPG_ERR_MEMORY;
    std::memset(tables, 0, codeBytes + 4 * 256 * sizeof(MUInt32));
    JpgHuffCode* codes = reinterpret_cast<JpgHuffCode*>(tables);
    MUInt32* coef = reinterpret_cast<MUInt32*>(tables + codeBytes);
    for (MInt32 t = 0; t < 4; t++) {
        bw->dc[t] = codes + t * 12;
        bw->ac[t] = codes + 48 + t * 256;
        bw->acCode[t] = coef + t * 256;
    }
    // Spectral range 0 to 63, the whole block, as PutSOS writes it into the scan header.
    bw->se = 63;
    bw->ss = 0;
    // work block, edge block, quantisation tables, multipliers and preview
    // dequantisation tables in one piece
    constexpr MUInt32 kWork = 256 + 64 + 4 * 128 + 4 * 256 + 4 * 256;
    // Byte offsets: work block 0, edge block 256, quantisation tables 320, multipliers 832,
    // dequantisation tables 1856, end 2880. A change to one size must be carried into kWork and
    // every later offset. enc->work is the start and the pointer to free.
    MUInt8* work = static_cast<MUInt8*>(JpgEncAlloc(enc, kWork));
    if (!work) return OVXJPG_ERR_MEMORY;
    std::memset(work, 0, kWork);
    enc->work = reinterpret_cast<MInt16*>(work);
    enc->edge = work + 256;
    for (MInt32 t = 0; t < 4; t++) {
        enc->quant[t] = reinterpret_cast<MUInt16*>(work + 320 + t * 128);
        enc->mult[t] = reinterpret_cast<MUInt16*>(work + 320 + 512 + t * 256);
        enc->dequant[t] = reinterpret_cast<MInt32*>(work + 320 + 512 + 1024 + t * 256);
    }
    // The pointers taken in SetFactors predate this allocation, so they are set again here.
    for (MInt32 c = 0; c < enc->numComps; c++) enc->comp[c].dequant = enc->dequant[enc->comp[c].quantNo];
    if (enc->layer == 3) {
        enc->mcuBufBlocks = enc->blocksPerMcu;
        enc->mcuBuf = static_cast<MUInt8*>(JpgEncAlloc(enc, static_cast<MUInt32>(64 * enc->blocksPerMcu)));
        if (!enc->mcuBuf) return OVXJPG_ERR_MEMORY;
        std::memset(enc->mcuBuf, 0, static_cast<size_t>(64 * enc->blocksPerMcu));
    }
    // Four DC sets followed by four AC sets in one block, owned through dcCounts[0].
    JpgHuffCounts* countSets = static_cast<JpgHuffCounts*>(JpgEncAlloc(enc, sizeof(JpgHuffCounts) * 8));
    if (!countSets) return OVXJPG_ERR_MEMORY;
    std::memset(countSets, 0, sizeof(JpgHuffCounts) * 8);
    for (MInt32 t = 0; t < 4; t++) {
        enc->dcCounts[t] = countSets + t;
        enc->acCounts[t] = countSets + 4 + t;
    }
    return OVXJPG_OK;
}

}  // namespace

namespace {

// The layouts an encoder can code: each sampling's own factors and, for a
// source decoder, the wide rows of the same sampling.
bool LayoutMatches(const OvxJpgDecoder* d, MInt32 sampling) {
    struct Row {
        MInt32 sampling, h0, v0, h1, v1;
    };
    // Equal ratios can use different factors: sampling 1 is 2x1 luma with 1x1 chroma, 4 blocks per
    // MCU, or 2x2 with 1x2, 8 blocks. Both chroma components must match the row.
    static const Row kRows[] = {{0, 2, 2, 1, 1}, {1, 2, 1, 1, 1}, {1, 2, 2, 1, 2}, {2, 1, 2, 1, 1},
                                {2, 2, 2, 2, 1}, {3, 1, 1, 1, 1}, {3, 2, 2, 2, 2}};
    if (sampling == 4) return d->nf == 1 && d->comp[0].H == 1 && d->comp[0].V == 1;
    if (d->nf != 3) return false;
    for (const Row& r : kRows) {
        if (r.sampling != sampling) continue;
        if (d->comp[0].H == r.h0 && d->comp[0].V == r.v0 && d->comp[1].H == r.h1 && d->comp[1].V == r.v1 &&
            d->comp[2].H == r.h1 && d->comp[2].V == r.v1)
            return true;
    }
    return false;
}

// bits has 17 entries because code lengths 1 to 16 are used as indices.
void CopySpec(JpgHuffCounts* dst, const MUInt8* bits, const MUInt8* vals) {
    std::memcpy(dst->bits, bits, 17);
    std::memcpy(dst->vals, vals, 256);
    dst->flag = 0;
}

}  // namespace

// The mode matters only with a decoder: 0 builds the tables with InitHuffmanTable, 2 with
// InitClipHuffmanTable, any other value copies the decoder's. *out is written on success only.
MUInt32 JpgEncInit(JpgEncoder** out, const OVXJPG_ENCPARAM* param, OvxJpgDecoder* dec, MInt32 mode) {
    // The format indexes jpg_layer_tbl and jpg_yuv_tbl below, so it is checked before any lookup.
    if (param->format < 0 || param->format > 23) return OVXJPG_ERR_PARAM;
    // the RGB565 converter handles 4:2:0 only
    if (param->format == OVXJPG_FMT_RGB565 && param->sampling != 0) return OVXJPG_ERR_UNSUPPORTED;
    // The frame header holds 16-bit sizes; height 0 grows with the rows.
    if (param->width < 1 || param->width > 65535 || param->height < 0 || param->height > 65535)
        return OVXJPG_ERR_PARAM;
    if (param->bufferSize < 0 || param->bufferSize > (1 << 28)) return OVXJPG_ERR_PARAM;
    // The allocator callbacks come as a pair, since a block must be released by the partner of
    // whatever allocated it.
    if ((param->allocProc == nullptr) != (param->freeProc == nullptr)) return OVXJPG_ERR_PARAM;
    void** slots = nullptr;
    if (param->allocProc) {
        slots = JpgMemSlotsCreate();
        if (!slots) return OVXJPG_ERR_MEMORY;
    }
    JpgEncoder* enc = static_cast<JpgEncoder*>(
        JpgMemAlloc(sizeof(JpgEncoder), param->allocProc, slots, param->user));
    if (!enc) {
        JpgMemSlotsDestroy(slots);
        return OVXJPG_ERR_MEMORY;
    }
    // Cleared so that JpgEncUninit, after an early failure, sees no header and no output buffer to
    // finish.
    std::memset(enc, 0, sizeof(JpgEncoder));
    enc->param = *param;
    enc->slots = slots;
    enc->format = param->format;
    enc->layer = jpg_layer_tbl[param->format];
    enc->sampling = enc->layer == 2 ? jpg_yuv_tbl[param->format] : param->sampling;
    // Packed formats allow samplings 0 and 1 only, so a request for 3 becomes 1. A negative value
    // passes through and is refused by SetFactors.
    if (param->format >= 7 && param->format <= 10) enc->sampling = param->sampling < 1 ? param->sampling : 1;
    enc->numComps = enc->sampling == 4 ? 1 : 3;
    enc->pvScale = -1;
    enc->headerAtCreation = param->headerAtCreation ? 1 : 0;
    // Set before EncMemInit, because SetFactors takes the factors from this decoder. The encoder
    // does not own it, and later calls to SetFactors read it again, so it must outlive them.
    enc->srcDec = dec;
    MUInt32 r = EncMemInit(enc, param);
    if (!r) JpgEncSetQualityMode(enc, 0);
    if (!r && dec) {
        // the decoder's quantisation tables and table numbers: its
        // coefficients are coded unchanged
        for (MInt32 c = 0; c < enc->numComps && !r; c++) {
            const JpgComponent& k = dec->comp[c];
            enc->comp[c].quantNo = k.Tq;
            // Modes 0 and 2 build their own Huffman tables and keep the numbers 0 and 1 given by
            // SetFactors; copied tables need the numbers the decoder used.
            if (mode != 0 && mode != 2) {
                // a baseline frame header can name Huffman tables 0 and 1 only
                if (k.Td > 1 || k.Ta > 1) r = OVXJPG_ERR_UNSUPPORTED;
                enc->comp[c].dcNo = k.Td;
                enc->comp[c].acNo = k.Ta;
            }
            enc->comp[c].dequant = enc->dequant[k.Tq];
        }
        for (MInt32 t = 0; t < 4 && !r; t++) {
            for (MInt32 i = 0; i < 64; i++) {
                if (dec->qt[t][i] > 255) r = OVXJPG_ERR_UNSUPPORTED;  // 8-bit DQT only
                enc->quant[t][i] = dec->qt[t][i];
            }
        }
        if (!r) r = JpgEncCreateQuantScale(enc);
        enc->quality = 0;
    } else if (!r) {
        r = JpgSetQuality(enc, 85);
    }
    if (!r) {
        if (!dec || mode == 0) {
            r = InitHuffmanTable(enc);
        } else if (mode == 2) {
            r = InitClipHuffmanTable(enc);
        } else {
            for (MInt32 t = 0; t < 4; t++) {
                CopySpec(enc->dcCounts[t], dec->huffBits[0][t], dec->huffVals[0][t]);
                CopySpec(enc->acCounts[t], dec->huffBits[1][t], dec->huffVals[1][t]);
            }
            r = JpgEncCreateHuffTable(enc);
        }
        // DC symbols above 11, or a malformed list: the code tables cannot hold it
        if (r && r != OVXJPG_ERR_UNSUPPORTED) r = OVXJPG_ERR_PARAM;
    }
    if (!r && dec) {
        // The counter starts at a full interval, as JpgEncRestart also leaves it after each
        // marker.
        enc->bw.rstInterval = dec->br.restartInterval;
        enc->bw.rstCount = enc->bw.rstInterval;
    }
    // Comes after tables and restart interval are final, since the header carries both.
    if (!r && enc->headerAtCreation) {
        // a failed write inside the header is as fatal as a failed final flush
        MUInt32 hr = JpgEncWriteHeader(enc);
        MUInt32 fr = JpgHufFlush(&enc->bw);
        if (hr || fr || enc->bw.writeError) r = OVXJPG_ERR_WRITE;
    }
    if (r) {
        enc->headerWritten = 0;  // nothing to finish
        JpgEncUninit(enc);
        return r;
    }
    *out = enc;
    return OVXJPG_OK;
}

// Finishes the stream if a header was written after creation, then frees everything whatever the
// outcome. The returned code is the first error met.
MUInt32 JpgEncUninit(JpgEncoder* enc) {
    MUInt32 result = OVXJPG_OK;
    if (!enc->headerAtCreation && enc->headerWritten && enc->bw.buffer) {
        result = JpgEncWriteFileTrailer(enc);
        if (!result && enc->bw.writeError) result = OVXJPG_ERR_WRITE;
        // The header went out with height 0, so the final height is patched in once the trailer is
        // written. This needs the output buffer and the stream state, hence before the frees.
        if (enc->heightGrows && enc->finished) {
            MUInt32 r = JpgEncReWriteImageSize(enc, enc->width, enc->height);
            if (!result) result = r;
        }
    }
    JpgEncFree(enc, enc->mcuBuf);
    JpgEncFree(enc, enc->idxBlock);
    JpgEncFree(enc, enc->trailer);
    JpgEncFree(enc, enc->trailerCopy);
    JpgEncFree(enc, enc->bw.buffer);
    JpgEncFree(enc, enc->bw.dc[0]);
    JpgEncFree(enc, enc->work);
    JpgEncFree(enc, enc->dcCounts[0]);
    // Copied out first, because the encoder that holds them is freed next, and the slots must
    // survive that last free.
    void** slots = enc->slots;
    OvxJpgFreeProc freeProc = enc->param.freeProc;
    MHandle user = enc->param.user;
    JpgMemFree(enc, freeProc, slots, user);
    JpgMemSlotsDestroy(slots);
    return result;
}

MUInt32 ovxJpgEncoderCreateFromDecoder(OVXJPG_ENCODER* out, MHandle decoder, MHandle stream, MInt32 huffmanMode) {
    if (!out) return OVXJPG_ERR_PARAM;
    *out = nullptr;
    OvxJpgDecoder* d = static_cast<OvxJpgDecoder*>(decoder);
    if (!d) return OVXJPG_ERR_PARAM;
    // Size, sampling and component factors are read from the decoder below, so its frame header
    // must have been parsed.
    if (!d->frameSeen) return OVXJPG_ERR_PARAM;
    static const MInt32 kFormat[6] = {1, 2, 3, 4, 0, 18};
    if (d->sampling < 0 || d->sampling > 5) return OVXJPG_ERR_UNSUPPORTED;
    if (d->sampling == 5) return OVXJPG_ERR_PARAM;
    // the stream MCU walks the decoder's blocks by the encoder's block list:
    // a layout the table does not hold would pair them wrongly
    if (!LayoutMatches(d, d->sampling)) return OVXJPG_ERR_UNSUPPORTED;
    OVXJPG_ENCPARAM p{};
    p.stream = stream;
    p.width = d->width;
    p.height = d->height;
    p.bufferSize = d->streamBufferSize;
    p.format = kFormat[d->sampling];
    p.sampling = d->sampling;
    p.user = d->user;  // the callbacks get the word they were given with
    p.allocProc = d->alloc;
    p.freeProc = d->free;
    JpgEncoder* enc = nullptr;
    MUInt32 r = JpgEncInit(&enc, &p, d, huffmanMode);
    if (r) return r;
    *out = enc;
    return OVXJPG_OK;
}

// Builds an independent encoder with default settings, then applies the source's sampling, quality
// and tables. headerAtCreation stays 0, so no header goes out before these are in place.
MUInt32 JpgEncInitFromEnc(JpgEncoder** out, const JpgEncoder* src, MHandle stream, MInt32 mode) {
    OVXJPG_ENCPARAM p{};
    p.stream = stream;
    p.width = src->width;
    // A source whose height is still growing passes 0, so the copy grows its own height too.
    p.height = src->heightGrows ? 0 : src->height;
    p.bufferSize = src->bw.size;
    p.format = src->format;
    p.sampling = src->sampling;
    p.user = src->param.user;  // the callbacks get the word they were given with
    p.allocProc = src->param.allocProc;
    p.freeProc = src->param.freeProc;
    p.streamProc = src->param.streamProc;
    JpgEncoder* enc = nullptr;
    MUInt32 r = JpgEncInit(&enc, &p, nullptr, 0);
    if (r) return r;
    if (enc->sampling != src->sampling) {
        // a sampling set on the source (0x2009) over its format's own: the
        // copy codes what the source codes
        enc->sampling = src->sampling;
        r = JpgEncSetCompInfoWithoutQH(enc, enc->width, enc->height);
        if (r) {
            JpgEncUninit(enc);
            return r;
        }
    }
    JpgEncSetQualityMode(enc, src->qualityMode);
    JpgSetQuality(enc, src->quality);
    // Mode 0 keeps the tables JpgEncInit has already built.
    if (mode == 2) {
        r = InitClipHuffmanTable(enc);
    } else if (mode != 0) {
        // Table numbers and contents are copied together, since the numbers say which of the four
        // sets each component codes with.
        for (MInt32 c = 0; c < enc->numComps; c++) {
            enc->comp[c].dcNo = src->comp[c].dcNo;
            enc->comp[c].acNo = src->comp[c].acNo;
        }
        for (MInt32 t = 0; t < 4; t++) {
            *enc->dcCounts[t] = *src->dcCounts[t];
            *enc->acCounts[t] = *src->acCounts[t];
            // The source's flag tells whether its own header still has to write the table; the
            // copy must not inherit that state.
            enc->dcCounts[t]->flag = 0;
            enc->acCounts[t]->flag = 0;
        }
        r = JpgEncCreateHuffTable(enc);
    }
    if (r) {
        JpgEncUninit(enc);
        return OVXJPG_ERR_PARAM;
    }
    // JpgEncInit got no decoder and left restarts off, so the source's interval is applied here.
    enc->bw.rstInterval = src->bw.rstInterval;
    enc->bw.rstCount = enc->bw.rstInterval;
    enc->srcDec = src->srcDec;
    *out = enc;
    return OVXJPG_OK;
}

MUInt32 ovxJpgEncoderCreateFromEncoder(OVXJPG_ENCODER* out, OVXJPG_ENCODER source, MHandle stream, MInt32 huffmanMode) {
    if (!out) return OVXJPG_ERR_PARAM;
    *out = nullptr;
    const JpgEncoder* src = static_cast<const JpgEncoder*>(source);
    if (!src || !stream) return OVXJPG_ERR_PARAM;
    JpgEncoder* enc = nullptr;
    MUInt32 r = JpgEncInitFromEnc(&enc, src, stream, huffmanMode);
    if (r) return r;
    *out = enc;
    return OVXJPG_OK;
}
