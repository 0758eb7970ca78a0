// MCU functions. A sample MCU runs every block of the block list through the
// forward DCT straight from the caller's planes and into the block coder. At
// the right and bottom edges (and in the last, partial MCU row of a band) the
// available samples are copied into an 8x8 edge block and the last column and
// row repeated, so no sample outside the component or the band is read. A
// coefficient MCU codes blocks the caller quantised, in MCU order; a stream
// MCU re-codes the blocks a source decoder reads from its own scan. After
// each coded block: the strip-trailer capture and the preview.
#include "jpeg/cjpeg_img.h"
#include "jpeg/djpeg_int.h"

#include <cstring>

namespace {

inline void RestartCheck(JpgEncoder* enc) {
    JpgBitWriter* bw = &enc->bw;
    if (bw->rstInterval) {
        if (bw->rstCount == 0) JpgEncRestart(enc);
        bw->rstCount--;
    }
}

// Copies the available w x h corner of a block (sample step `step`) into the
// edge block and repeats the last column and row.
void FillEdge(MUInt8* edge, const MUInt8* src, MInt32 step, MInt32 pitch, MInt32 w, MInt32 h) {
    for (MInt32 r = 0; r < h; r++) {
        const MUInt8* s = src + static_cast<intptr_t>(r) * pitch;
        MUInt8* d = edge + r * 8;
        for (MInt32 c = 0; c < w; c++) d[c] = s[c * step];
        for (MInt32 c = w; c < 8; c++) d[c] = d[w - 1];
    }
    for (MInt32 r = h; r < 8; r++) std::memcpy(edge + r * 8, edge + (h - 1) * 8, 8);
}

// Codes a transformed block, then its by-products; x, y: its position in
// the band.
inline MUInt32 CodeWork(JpgEncoder* enc, JpgEncComp& comp, MInt16* block, MInt32 x, MInt32 y) {
    MUInt32 r = JpgEncBlock(&enc->bw, block, &comp);
    if (r) return r;
    if (enc->attacher) JpgMarkFisrtMCU(enc, block);
    if (enc->pvScale >= 0) JpgEncPreviewBlock(enc, comp, block, x, y);
    return OVXJPG_OK;
}

// Every block of an MCU read straight from the input, two by two through the
// kernel (which may transform them together), each coded in turn.
MUInt32 SampleBlocks(JpgEncoder* enc, MInt32 col, MInt32 row) {
    const MUInt8* src[2];
    MInt32 x[2], y[2];
    for (MInt32 b = 0; b < enc->blocksPerMcu; b += 2) {
        const MInt32 n = b + 1 < enc->blocksPerMcu ? 2 : 1;
        for (MInt32 i = 0; i < n; i++) {
            const JpgEncComp& comp = enc->comp[enc->blockComp[b + i]];
            x[i] = col * 8 * comp.h + enc->blockX[b + i];
            y[i] = row * 8 * comp.v + enc->blockY[b + i];
            src[i] = comp.input + static_cast<intptr_t>(comp.pitch) * y[i] + static_cast<intptr_t>(comp.step) * x[i];
        }
        JpgEncComp& c0 = enc->comp[enc->blockComp[b]];
        if (n == 2) {
            const JpgEncComp& c1 = enc->comp[enc->blockComp[b + 1]];
            enc->fdct2(enc->work, src[0], src[1], c0.step, c1.step, c0.pitch, c1.pitch, c0.mult, c1.mult);
        } else {
            enc->fdct(enc->work, src[0], c0.step, c0.pitch, c0.mult);
        }
        for (MInt32 i = 0; i < n; i++) {
            MUInt32 r = CodeWork(enc, enc->comp[enc->blockComp[b + i]], enc->work + 64 * i, x[i], y[i]);
            if (r) return r;
        }
    }
    return OVXJPG_OK;
}

}  // namespace

void JpgMarkFisrtMCU(JpgEncoder* enc, const MInt16* block) {
    MUInt8* t = enc->trailer;
    if (!t) return;
    MUInt32 left, blocks;
    std::memcpy(&left, t + 8, 4);
    if (left == 0) return;
    std::memcpy(&blocks, t + 4, 4);
    std::memcpy(t + 32 + 128 * (blocks - left), block, 128);
    left--;
    std::memcpy(t + 8, &left, 4);
    MUInt32 pos = static_cast<MUInt32>(JpgEncBitPos(&enc->bw));
    std::memcpy(t + 24, &pos, 4);
}

MUInt32 JpgEncYCbCrLastMCU(JpgEncoder* enc, MInt32 col, MInt32 row) {
    for (MInt32 b = 0; b < enc->blocksPerMcu; b++) {
        JpgEncComp& comp = enc->comp[enc->blockComp[b]];
        MInt32 x = col * 8 * comp.h + enc->blockX[b];
        MInt32 y = row * 8 * comp.v + enc->blockY[b];
        MInt32 w = comp.width < 1 ? 1 : comp.width;
        MInt32 h = comp.height < 1 ? 1 : comp.height;
        MInt32 hc = x + 8 < w ? 0 : (x < w ? 1 : 2);
        MInt32 vc = y + 8 < h ? 0 : (y < h ? 1 : 2);
        MInt32 mode = jpg_mcumode_tbl[hc + 3 * vc];
        if (mode == 0) {
            const MUInt8* src = comp.input + static_cast<intptr_t>(comp.pitch) * y + static_cast<intptr_t>(comp.step) * x;
            enc->fdct(enc->work, src, comp.step, comp.pitch, comp.mult);
        } else {
            if (mode == 4) {
                std::memset(enc->edge, 128, 64);
            } else {
                const MUInt8* src = comp.input + static_cast<intptr_t>(comp.pitch) * y + static_cast<intptr_t>(comp.step) * x;
                MInt32 aw = (mode == 1 || mode == 3) ? w - x : 8;
                MInt32 ah = (mode == 2 || mode == 3) ? h - y : 8;
                if (ah > 8) ah = 8;
                if (comp.readRows < y + ah) {
                    // rows the band does not hold repeat its last readable row
                    ah = comp.readRows - y;
                    if (ah < 1) {
                        src -= static_cast<intptr_t>(comp.pitch) * (1 - ah);
                        ah = 1;
                    }
                }
                FillEdge(enc->edge, src, comp.step, comp.pitch, aw > 8 ? 8 : aw, ah);
            }
            enc->fdct(enc->work, enc->edge, 1, 8, comp.mult);
        }
        MUInt32 r = CodeWork(enc, comp, enc->work, x, y);
        if (r) return r;
    }
    return OVXJPG_OK;
}

MUInt32 JpgEncYCbCrMCU(JpgEncoder* enc, MInt32 col, MInt32 row, MInt32 bandRows) {
    RestartCheck(enc);
    // Edge MCU: the right column of a width that is not whole MCUs, or an MCU
    // row that reaches below the rows of this band.
    if (enc->mcuCol >= enc->wholeCols || enc->mcuRow >= enc->wholeRows || 8 * enc->vmax * (row + 1) > bandRows)
        return JpgEncYCbCrLastMCU(enc, col, row);
    return SampleBlocks(enc, col, row);
}

MUInt32 JpgEncRGBMCU(JpgEncoder* enc, MInt32 col, MInt32 row) {
    RestartCheck(enc);
    JpgEncRGB2YCbCr(enc, col, row);
    // the converter set the valid part of each component of the buffer
    for (MInt32 c = 0; c < enc->numComps; c++) {
        const JpgEncComp& comp = enc->comp[c];
        if (comp.width < 8 * comp.h || comp.height < 8 * comp.v) return JpgEncYCbCrLastMCU(enc, 0, 0);
    }
    return SampleBlocks(enc, 0, 0);
}

MUInt32 JpgEncCoefMCU(JpgEncoder* enc, MInt32 col, MInt32 row) {
    RestartCheck(enc);
    const MInt32 nb = enc->blocksPerMcu;
    const MInt16* base = reinterpret_cast<const MInt16*>(enc->comp[0].input) +
                         static_cast<intptr_t>(row) * enc->comp[0].pitch + static_cast<intptr_t>(col) * 64 * nb;
    for (MInt32 b = 0; b < nb; b++) {
        MUInt32 r = JpgEncBlock(&enc->bw, base + 64 * b, &enc->comp[enc->blockComp[b]]);
        if (r) return r;
        if (enc->attacher) JpgMarkFisrtMCU(enc, base + 64 * b);
    }
    return OVXJPG_OK;
}

MUInt32 JpgEncStreamMCU(JpgEncoder* enc) {
    RestartCheck(enc);
    OvxJpgDecoder* d = enc->srcDec;
    JpgBitReader* br = &d->br;
    if (br->restartInterval) {
        if (br->togo == 0) JpgRestart(d, br);
        br->togo--;
    }
    const MInt32 cut = br->cutoff;
    br->cutoff = 63;
    MUInt32 result = OVXJPG_OK;
    // The decoder reads the blocks in its scan's component order, which a
    // file may give apart from the frame's; each lands in its frame-order
    // slot, the order the encoder codes (and its SOS names) them in, so no
    // block is coded as another component's.
    const MInt32 nb = enc->blocksPerMcu;
    for (MInt32 b = 0; b < nb && !result; b++) {
        MInt16* blk = enc->mcuCoef + 64 * d->blocks[b].slot;
        std::memset(blk, 0, 128);
        result = JpgDecBlock_ARMV5(br, blk, &d->comp[d->blocks[b].comp]);
        // Once the data has ended at a marker the decoder shows its blocks
        // grey: the one it was reading when it ran into the marker holds
        // values taken from padding, which would be coded as data.
        if (br->stopped) std::memset(blk, 0, 128);
    }
    br->cutoff = cut;
    for (MInt32 b = 0; b < nb && !result; b++) {
        const MInt16* blk = enc->mcuCoef + 64 * b;
        result = JpgEncBlock(&enc->bw, blk, &enc->comp[enc->blockComp[b]]);
        if (!result && enc->attacher) JpgMarkFisrtMCU(enc, blk);
    }
    return result;
}
