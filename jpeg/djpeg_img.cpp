// Block output: places a decoded block (the sequential pipeline's scratch, or
// a block of the multi-scan row) in its component's plane at the current scale.
// Inner blocks are transformed straight into the plane; blocks that cross the
// right or bottom edge of their component go through a temporary block and
// only their visible part is copied; blocks wholly outside are dropped. A
// block decoded after the entropy data ended at a marker is written as grey.
#include <cstring>

#include "jpeg/djpeg_int.h"

namespace {

void FillGrey(MUInt8* dst, MInt32 step, MInt32 pitch, MInt32 cols, MInt32 rows) {
    for (MInt32 y = 0; y < rows; y++) {
        MUInt8* p = dst + static_cast<ptrdiff_t>(y) * pitch;
        if (step == 1) {
            std::memset(p, 128, static_cast<size_t>(cols));
        } else {
            for (MInt32 x = 0; x < cols; x++) p[x * step] = 128;
        }
    }
}

inline MUInt8* BlockDestination(const JpgComponent& c, MInt32 i, MInt32 r, const JpgBlockRef& b, MInt32 s) {
    MInt32 x = (i * 8 * c.sh + b.bx) >> s;
    MInt32 y = (r * 8 * c.sv + b.by) >> s;
    return c.plane + static_cast<ptrdiff_t>(x) * c.step + static_cast<ptrdiff_t>(y) * c.pitch;
}

}  // namespace

void JpgPutBlock(OvxJpgDecoder* d, const JpgBlockRef& b, MInt32 i, MInt32 r) {
    JpgComponent& c = d->comp[b.comp];
    const MInt32 s = d->scale;
    MUInt8* dst = BlockDestination(c, i, r, b, s);
    if (d->br.stopped) {
        std::memset(d->coef, 0, sizeof(d->coef));
        FillGrey(dst, c.step, c.pitch, 8 >> s, 8 >> s);
        return;
    }
    // Full scale by a direct call, which the processor predicts better.
    if (s == 0)
        JpgDQIDCT8_ARMV7A(dst, d->coef, c.step, c.pitch, c.dq, 0, c.lastIndex, d->scratch);
    else
        jpg_idct_kernels[s](dst, d->coef, c.step, c.pitch, c.dq, 0, c.lastIndex, d->scratch);
}

void JpgPutEdgeBlock(OvxJpgDecoder* d, const JpgBlockRef& b, MInt32 i, MInt32 r) {
    JpgComponent& c = d->comp[b.comp];
    const MInt32 x0 = d->mcuCol * 8 * c.sh + b.bx;
    const MInt32 y0 = d->mcuRow * 8 * c.sv + b.by;
    JpgPutClippedBlock(d, c, d->coef, c.lastIndex, x0, y0, BlockDestination(c, i, r, b, d->scale), d->br.stopped);
}

void JpgPutClippedBlock(OvxJpgDecoder* d, const JpgComponent& c, MInt16* coef, MInt32 last, MInt32 x0,
                        MInt32 y0, MUInt8* dst, MBool grey) {
    const MInt32 s = d->scale, unit = 1 << s, n = 8 >> s;
    // Every component yields at least one sample at every scale.
    const MInt32 w = c.widthC < unit ? unit : c.widthC;
    const MInt32 h = c.heightC < unit ? unit : c.heightC;
    const MInt32 hc = x0 + 8 < w ? 0 : (x0 < w ? 1 : 2);
    const MInt32 vc = y0 + 8 < h ? 0 : (y0 < h ? 1 : 2);
    const MInt32 mode = jpg_mcumode_tbl[hc + 3 * vc];
    if (mode == 4) {
        std::memset(coef, 0, 64 * sizeof(MInt16));
        return;
    }
    const MInt32 cols = mode == 0 || mode == 2 ? n : (w - x0 + unit - 1) >> s;
    const MInt32 rows = mode == 0 || mode == 1 ? n : (h - y0 + unit - 1) >> s;
    if (grey) {
        std::memset(coef, 0, 64 * sizeof(MInt16));
        FillGrey(dst, c.step, c.pitch, cols, rows);
        return;
    }
    if (mode == 0) {
        jpg_idct_kernels[s](dst, coef, c.step, c.pitch, c.dq, 0, last, d->scratch);
        return;
    }
    jpg_idct_kernels[s](d->tmpBlock, coef, 1, n, c.dq, 0, last, d->scratch);
    for (MInt32 y = 0; y < rows; y++) {
        MUInt8* p = dst + static_cast<ptrdiff_t>(y) * c.pitch;
        const MUInt8* q = d->tmpBlock + y * n;
        for (MInt32 x = 0; x < cols; x++) p[x * c.step] = q[x];
    }
}
