// JPEG encoder against libjpeg-turbo. The input's first 16 bytes choose the
// encoder's settings (input format and sampling, a sampling set by property
// over the format's own, image size 1..320 x 1..320 or a height that grows
// with the bands, quality 1..100, rounding or truncating quantisation,
// restart interval, bands of whole MCU rows or runs of MCUs through
// ovxJpgEncoderWriteMCUs, output buffer size, row pitch padding, table
// rotation, strip trailer, application segment, index, and the order of the
// property calls); the rest fills the pixels, plane by plane, as raw bytes,
// a constant, a gradient, a 0/255 checkerboard or raw bytes forced to 0 and
// 255. Ours encodes; then
//   - the peer decodes the file (raw ISLOW planes) without a single warning
//     and reports the size, component count and sampling asked for;
//   - our decoder's planes of the file lie 0 or 1 below the peer's (the
//     decoder target's bound);
//   - every coefficient the file holds lies near the exact transform F of
//     the source block (padded by repeating its last column and row, as the
//     encoder pads): |Q x q - F| within the quantiser's step and what the
//     fixed-point kernel and the colour conversion may add (worked out
//     above CheckCloseness); every decoded sample lies within that error
//     carried through the inverse transform (+ the peer's rounding) of its
//     source sample.
// Any refusal by ours of these settings or any violation aborts with a
// message.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg/cjpeg_api.h"
#include "fuzz/jpeg/peer_jpeg.h"

namespace {

using namespace peerjpeg;

[[noreturn]] void Fail(const char* format, ...) {
    std::va_list a;
    va_start(a, format);
    std::fputs("fuzz_cjpeg_peer: ", stderr);
    std::vfprintf(stderr, format, a);
    std::fputc('\n', stderr);
    va_end(a);
    std::abort();
}

// Output stream: a growing vector with seek and tell (the growing height's
// frame size is written back into it).
struct Out {
    std::vector<uint8_t> data;
    size_t pos = 0;
};

MInt32 OutProc(MInt32 op, MHandle h, OVXJPG_STREAMARGS* a) {
    Out* o = static_cast<Out*>(h);
    switch (op) {
        case OVXJPG_STREAM_WRITE: {
            const size_t n = static_cast<size_t>(a->arg1);
            if (o->pos + n > o->data.size()) o->data.resize(o->pos + n);
            std::memcpy(o->data.data() + o->pos, reinterpret_cast<const void*>(a->arg0), n);
            o->pos += n;
            return a->arg1;
        }
        case OVXJPG_STREAM_SEEK: {
            const int64_t base = a->arg0 == 0 ? 0 : (a->arg0 == 1 ? static_cast<int64_t>(o->data.size())
                                                                   : static_cast<int64_t>(o->pos));
            const int64_t p = base + a->arg1;
            if (p < 0 || p > static_cast<int64_t>(o->data.size())) return 1;
            o->pos = static_cast<size_t>(p);
            return 0;
        }
        case OVXJPG_STREAM_TELL:
            return static_cast<MInt32>(o->pos);
        default:
            return 0;
    }
}

const int kFormats[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 21, 22, 23};
// Luma factors of the sampling codes; chroma is 1 x 1 in every one.
const int kH[5] = {2, 2, 1, 1, 1}, kV[5] = {2, 1, 2, 1, 1};
// Blocks per MCU of each sampling (an RGB encoder's MCU buffer is made for
// its creation sampling, so a later one may not take more).
const int kBlocks[5] = {6, 4, 4, 3, 1};

bool IsRgb(int f) { return f == 5 || f == 16 || f == 23; }
bool IsLine(int f) { return f >= 11 && f <= 14; }
bool IsPacked422(int f) { return f >= 7 && f <= 10; }

struct Settings {
    int format = 0, createSampling = 0, sampling = 0;
    bool override = false;
    int w = 1, h = 1, quality = 85, mode = 0;
    bool grow = false, attacher = false, appdata = false, index = false, indexFirst = false;
    int rotation = 0, restart = 0, bandMcuRows = 0, bufferSize = 0, pad = 0, indexInterval = 1;
    int run = 0;  // MCUs per ovxJpgEncoderWriteMCUs call; 0: row calls
    int kind[3] = {0, 0, 0};
};

Settings Parse(const uint8_t* d) {
    Settings s;
    s.format = kFormats[d[0] % (sizeof kFormats / sizeof kFormats[0])];
    const int f = s.format;
    const int pick = d[1] & 7, later = (d[1] >> 3) & 7;
    s.override = (d[1] & 0x40) != 0 && ((f >= 1 && f <= 5) || f == 16 || IsPacked422(f));
    if (f == 0) {
        s.createSampling = 4;
    } else if (f >= 1 && f <= 4) {
        s.createSampling = f - 1;
        if (s.override) s.sampling = later % 4;
    } else if (f == 5 || f == 16) {
        s.createSampling = pick % 5;
        // a later sampling keeps the component count and fits the MCU buffer
        const int v = later % 5;
        if (s.override && (v == 4) == (s.createSampling == 4) && kBlocks[v] <= kBlocks[s.createSampling])
            s.sampling = v;
        else
            s.override = false;
    } else if (IsPacked422(f)) {
        s.createSampling = pick & 1;
        if (s.override) s.sampling = later & 1;
    } else if (IsLine(f)) {
        s.createSampling = 2;
    } else if (f == 15) {
        s.createSampling = 3;
    } else {
        s.createSampling = 0;  // 21, 22, 23
    }
    if (!s.override) s.sampling = s.createSampling;
    s.w = 1 + (d[2] | d[3] << 8) % 320;
    s.h = 1 + (d[4] | d[5] << 8) % 320;
    s.quality = 1 + d[6] % 100;
    s.mode = d[7] & 1;
    s.grow = (d[7] & 2) != 0;
    s.attacher = (d[7] & 4) != 0;
    s.appdata = (d[7] & 8) != 0;
    s.index = (d[7] & 16) != 0;
    s.rotation = 90 * ((d[7] >> 5) & 3);
    s.indexFirst = (d[7] & 0x80) != 0;
    s.restart = d[8] & 0x80 ? d[8] & 0x7F : 0;
    s.bandMcuRows = d[9] % 9;
    static const int kBuffer[6] = {0, 1, 2, 16, 100, 4096};
    s.bufferSize = kBuffer[d[10] % 6];
    s.pad = d[11] & 7;
    s.indexInterval = 1 + (d[11] >> 3);
    for (int c = 0; c < 3; c++) s.kind[c] = d[12 + c];
    // MCU runs take samples of these formats (RGB565 as kind 3), of a
    // height given at creation
    const bool runs = f <= 4 || f == 7 || f == 11 || f == 21 || f == 22 || f == 23;
    if ((d[15] & 1) && runs) {
        s.run = 1 + (d[15] >> 1) % 40;
        s.grow = false;
    }
    return s;
}

// Pixel bytes taken in turn from the input's tail (128 when it is empty).
struct Bytes {
    const uint8_t* p;
    size_t n, at = 0;
    int next() { return n ? p[at++ % n] : 128; }
};

// One plane of w x h samples of the given kind.
std::vector<uint8_t> Generate(int kind, int w, int h, Bytes* b) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    const int k = kind % 6;
    const int a = b->next(), dx = b->next() - 128, dy = b->next() - 128, period = 1 + (kind >> 3) % 8;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int s = 0;
            switch (k) {
                case 0: s = b->next(); break;
                case 1: s = a; break;
                case 2: s = a + (x * dx + y * dy) / 16; break;
                case 3: s = ((x / period + y / period) & 1) ? 255 : 0; break;
                case 4: s = b->next() & 1 ? 255 : 0; break;
                default: s = a + (x * dx + y * dy) / 32 + (b->next() & 15) - 8; break;
            }
            v[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
        }
    return v;
}

// The encoder's input: planes, pitches and, per coded component, the
// samples the encoder is meant to code (as reals: RGB input converts).
struct Input {
    std::vector<uint8_t> buf[3];
    MUInt8* planes[3] = {nullptr, nullptr, nullptr};
    MInt32 pitches[3] = {0, 0, 0};
    int comps = 1, cw[3] = {0, 0, 0}, ch[3] = {0, 0, 0};
    std::vector<double> ref[3];
    double convError = 0;  // how far the encoder's conversion may lie from ref, per sample
    double at(int c, int x, int y) const { return ref[c][static_cast<size_t>(y) * cw[c] + x]; }
};

// The JFIF transform.
void Ycc(double r, double g, double b, double* y, double* cb, double* cr) {
    *y = 0.299 * r + 0.587 * g + 0.114 * b;
    *cb = -0.168735892 * r - 0.331264108 * g + 0.5 * b + 128;
    *cr = 0.5 * r - 0.418687589 * g - 0.081312411 * b + 128;
}

// Rows of the last band of an image of h rows in bands of `band` rows (0: one band).
int LastBand(int h, int band) { return band == 0 ? h : h - band * ((h - 1) / band); }

Input MakeInput(const Settings& s, bool oneRowTail, Bytes* bytes) {
    Input in;
    const int f = s.format, w = s.w, h = s.h, pad = s.pad;
    const int hm = kH[s.sampling], vm = kV[s.sampling];
    in.comps = s.sampling == 4 ? 1 : 3;
    for (int c = 0; c < in.comps; c++) {
        const int hc = c ? 1 : hm, vc = c ? 1 : vm;
        in.cw[c] = (w * hc + hm - 1) / hm;
        in.ch[c] = (h * vc + vm - 1) / vm;
        in.ref[c].assign(static_cast<size_t>(in.cw[c]) * in.ch[c], 0);
    }
    auto setRef = [&in](int c, const std::vector<uint8_t>& plane, int pw, int rowStep) {
        for (int y = 0; y < in.ch[c]; y++)
            for (int x = 0; x < in.cw[c]; x++)
                in.ref[c][static_cast<size_t>(y) * in.cw[c] + x] = plane[static_cast<size_t>(y) * rowStep * pw + x];
    };
    const uint8_t junk = static_cast<uint8_t>(bytes->next());
    if (IsRgb(f)) {
        std::vector<uint8_t> rgb[3];
        for (int c = 0; c < 3; c++) rgb[c] = Generate(s.kind[c], w, h, bytes);
        if (f == 23) {
            // 5-6-5 little-endian pixels: the samples are the fields scaled to 0..255
            const int pitch = 2 * w + pad;
            in.buf[0].assign(static_cast<size_t>(pitch) * h, junk);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const size_t i = static_cast<size_t>(y) * w + x;
                    const unsigned r = rgb[0][i] >> 3, g = rgb[1][i] >> 2, b = rgb[2][i] >> 3;
                    const unsigned v = r << 11 | g << 5 | b;
                    in.buf[0][static_cast<size_t>(y) * pitch + 2 * x] = static_cast<uint8_t>(v);
                    in.buf[0][static_cast<size_t>(y) * pitch + 2 * x + 1] = static_cast<uint8_t>(v >> 8);
                    rgb[0][i] = static_cast<uint8_t>(r * 255 / 31);
                    rgb[1][i] = static_cast<uint8_t>(g * 255 / 63);
                    rgb[2][i] = static_cast<uint8_t>(b * 255 / 31);
                }
            in.planes[0] = in.buf[0].data();
            in.pitches[0] = pitch;
        } else if (f == 5) {
            const int pitch = w + pad;
            for (int c = 0; c < 3; c++) {
                in.buf[c].assign(static_cast<size_t>(pitch) * h, junk);
                for (int y = 0; y < h; y++) std::memcpy(&in.buf[c][static_cast<size_t>(y) * pitch], &rgb[c][static_cast<size_t>(y) * w], w);
                in.planes[c] = in.buf[c].data();
            }
            in.pitches[0] = pitch;
        } else {
            const int pitch = 3 * w + pad;
            in.buf[0].assign(static_cast<size_t>(pitch) * h, junk);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int c = 0; c < 3; c++)
                        in.buf[0][static_cast<size_t>(y) * pitch + 3 * x + c] = rgb[c][static_cast<size_t>(y) * w + x];
            in.planes[0] = in.buf[0].data();
            in.pitches[0] = pitch;
        }
        // Reference: the exact transform; chroma the mean of each cell's
        // pixels present (RGB565: of its top-left pixel, the converter's
        // rule). The encoder's 8-bit RGB transform rounds each pixel's values
        // and the cell's mean; RGB565 has coefficients of its own, a few
        // levels from the JFIF ones over the fields' range.
        in.convError = f == 23 ? 8.0 : 1.5;
        std::vector<double> Y(static_cast<size_t>(w) * h), Cb(Y.size()), Cr(Y.size());
        for (size_t i = 0; i < Y.size(); i++) Ycc(rgb[0][i], rgb[1][i], rgb[2][i], &Y[i], &Cb[i], &Cr[i]);
        in.ref[0] = Y;
        for (int c = 1; c < in.comps; c++) {
            const std::vector<double>& src = c == 1 ? Cb : Cr;
            for (int y = 0; y < in.ch[c]; y++)
                for (int x = 0; x < in.cw[c]; x++) {
                    double sum = 0;
                    int n = 0;
                    for (int dy = 0; dy < vm; dy++)
                        for (int dx = 0; dx < hm; dx++) {
                            const int px = x * hm + dx, py = y * vm + dy;
                            if (px >= w || py >= h || (f == 23 && (dx || dy))) continue;
                            sum += src[static_cast<size_t>(py) * w + px];
                            n++;
                        }
                    in.ref[c][static_cast<size_t>(y) * in.cw[c] + x] = sum / n;
                }
        }
        return in;
    }
    const std::vector<uint8_t> Y = Generate(s.kind[0], w, h, bytes);
    if (f == 0) {
        const int pitch = w + pad;
        in.buf[0].assign(static_cast<size_t>(pitch) * h, junk);
        for (int y = 0; y < h; y++) std::memcpy(&in.buf[0][static_cast<size_t>(y) * pitch], &Y[static_cast<size_t>(y) * w], w);
        in.planes[0] = in.buf[0].data();
        in.pitches[0] = pitch;
        setRef(0, Y, w, 1);
        return in;
    }
    if ((f >= 1 && f <= 4) || f == 21 || f == 22) {
        const int cw = in.cw[1], ch = in.ch[1];
        const std::vector<uint8_t> cb = Generate(s.kind[1], cw, ch, bytes), cr = Generate(s.kind[2], cw, ch, bytes);
        const int pitch = w + pad;
        in.buf[0].assign(static_cast<size_t>(pitch) * h, junk);
        for (int y = 0; y < h; y++) std::memcpy(&in.buf[0][static_cast<size_t>(y) * pitch], &Y[static_cast<size_t>(y) * w], w);
        in.planes[0] = in.buf[0].data();
        in.pitches[0] = pitch;
        if (f <= 4) {
            const int cp = cw + pad;
            for (int c = 1; c < 3; c++) {
                in.buf[c].assign(static_cast<size_t>(cp) * ch, junk);
                for (int y = 0; y < ch; y++)
                    std::memcpy(&in.buf[c][static_cast<size_t>(y) * cp], &(c == 1 ? cb : cr)[static_cast<size_t>(y) * cw], cw);
                in.planes[c] = in.buf[c].data();
                in.pitches[c] = cp;
            }
        } else {
            const int cp = 2 * cw + pad;
            in.buf[1].assign(static_cast<size_t>(cp) * ch, junk);
            for (int y = 0; y < ch; y++)
                for (int x = 0; x < cw; x++) {
                    const size_t i = static_cast<size_t>(y) * cw + x;
                    in.buf[1][static_cast<size_t>(y) * cp + 2 * x] = f == 21 ? cb[i] : cr[i];
                    in.buf[1][static_cast<size_t>(y) * cp + 2 * x + 1] = f == 21 ? cr[i] : cb[i];
                }
            in.planes[1] = in.buf[1].data() + (f == 21 ? 0 : 1);
            in.planes[2] = in.buf[1].data() + (f == 21 ? 1 : 0);
            in.pitches[1] = in.pitches[2] = cp;
        }
        setRef(0, Y, w, 1);
        setRef(1, cb, cw, 1);
        setRef(2, cr, cw, 1);
        return in;
    }
    if (IsPacked422(f)) {
        // pairs of pixels in four bytes, chroma in every row; coded as 4:2:0
        // the chroma of the even rows
        static const int kOff[4][3] = {{0, 1, 3}, {1, 0, 2}, {0, 3, 1}, {1, 2, 0}};
        const int* o = kOff[f - 7];
        const int pw = (w + 1) / 2, pitch = 4 * pw + pad;
        const std::vector<uint8_t> cb = Generate(s.kind[1], pw, h, bytes), cr = Generate(s.kind[2], pw, h, bytes);
        in.buf[0].assign(static_cast<size_t>(pitch) * h, junk);
        for (int y = 0; y < h; y++) {
            uint8_t* row = &in.buf[0][static_cast<size_t>(y) * pitch];
            for (int x = 0; x < w; x++) row[4 * (x / 2) + o[0] + 2 * (x & 1)] = Y[static_cast<size_t>(y) * w + x];
            for (int x = 0; x < pw; x++) {
                row[4 * x + o[1]] = cb[static_cast<size_t>(y) * pw + x];
                row[4 * x + o[2]] = cr[static_cast<size_t>(y) * pw + x];
            }
        }
        in.planes[0] = in.buf[0].data();
        in.pitches[0] = pitch;
        setRef(0, Y, w, 1);
        const int step = s.sampling == 0 ? 2 : 1;
        setRef(1, cb, pw, step);
        setRef(2, cr, pw, step);
        return in;
    }
    if (IsLine(f)) {
        // pairs of Y and one chroma per pixel; even rows hold one chroma, odd
        // rows the other
        const bool yFirst = f == 11 || f == 12, cbEven = f == 11 || f == 13;
        const int pitch = 2 * w + pad;
        const std::vector<uint8_t> ev = Generate(s.kind[1], w, (h + 1) / 2, bytes), od = Generate(s.kind[2], w, h / 2, bytes);
        in.buf[0].assign(static_cast<size_t>(pitch) * h, junk);
        for (int y = 0; y < h; y++) {
            uint8_t* row = &in.buf[0][static_cast<size_t>(y) * pitch];
            const std::vector<uint8_t>& c = y & 1 ? od : ev;
            for (int x = 0; x < w; x++) {
                row[2 * x + (yFirst ? 0 : 1)] = Y[static_cast<size_t>(y) * w + x];
                row[2 * x + (yFirst ? 1 : 0)] = c[static_cast<size_t>(y / 2) * w + x];
            }
        }
        in.planes[0] = in.buf[0].data();
        in.pitches[0] = pitch;
        setRef(0, Y, w, 1);
        const int evenComp = cbEven ? 1 : 2, oddComp = cbEven ? 2 : 1;
        setRef(evenComp, ev, w, 1);
        // An odd height leaves the odd rows' chroma a row short: its row
        // above is repeated, or, in a one-row last band of the row calls (or
        // a one-row image), the even rows' chroma taken (no row past the
        // band is read).
        std::vector<uint8_t> odd = od;
        if (h & 1) {
            const size_t last = static_cast<size_t>(h / 2) * w;
            odd.resize(last + w);
            const uint8_t* from = oneRowTail ? &ev[last] : &od[last - w];
            std::memcpy(&odd[last], from, w);
        }
        setRef(oddComp, odd, w, 1);
        return in;
    }
    // 15: Y Cb Cr per pixel
    const std::vector<uint8_t> cb = Generate(s.kind[1], w, h, bytes), cr = Generate(s.kind[2], w, h, bytes);
    const int pitch = 3 * w + pad;
    in.buf[0].assign(static_cast<size_t>(pitch) * h, junk);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const size_t i = static_cast<size_t>(y) * w + x;
            uint8_t* p = &in.buf[0][static_cast<size_t>(y) * pitch + 3 * x];
            p[0] = Y[i];
            p[1] = cb[i];
            p[2] = cr[i];
        }
    in.planes[0] = in.buf[0].data();
    in.pitches[0] = pitch;
    setRef(0, Y, w, 1);
    setRef(1, cb, w, 1);
    setRef(2, cr, w, 1);
    return in;
}

void Check(const char* what, MUInt32 r) {
    if (r) Fail("%s refused: 0x%X", what, static_cast<unsigned>(r));
}

std::vector<uint8_t> Encode(const Settings& s, const Input& in, int band) {
    Out out;
    OVXJPG_ENCPARAM p{};
    p.stream = &out;
    p.streamProc = OutProc;
    p.width = s.w;
    p.height = s.grow ? 0 : s.h;
    p.bufferSize = s.bufferSize;
    p.format = s.format;
    p.sampling = s.createSampling;
    OVXJPG_ENCODER enc = nullptr;
    Check("create", ovxJpgEncoderCreate(&enc, &p));
    // an APP1 segment of the caller's in place of the JFIF one
    static const uint8_t kApp[16] = {0xFF, 0xE1, 0x00, 0x0E, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0};
    MInt32 v = 0;
    auto set = [&](const char* what, MUInt32 id, MInt32 value) {
        v = value;
        Check(what, ovxJpgEncoderSetProp(enc, id, &v, 4));
    };
    if (s.index && s.indexFirst) set("index interval", OVXJPG_ENCPROP_INDEX_INTERVAL, s.indexInterval);
    set("quality mode", OVXJPG_ENCPROP_QUALITY_MODE, s.mode);
    set("quality", OVXJPG_ENCPROP_QUALITY, s.quality);
    if (s.rotation) set("rotation", OVXJPG_ENCPROP_ROTATION, s.rotation);
    if (s.override) set("sampling", OVXJPG_ENCPROP_SAMPLING, s.sampling);
    if (s.restart) set("restart", OVXJPG_ENCPROP_RESTART, s.restart);
    if (s.attacher) set("attacher", OVXJPG_ENCPROP_ATTACHER, 1);
    if (s.appdata)
        Check("application data", ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_APPDATA, const_cast<uint8_t*>(kApp), sizeof kApp));
    if (s.index && !s.indexFirst) set("index interval", OVXJPG_ENCPROP_INDEX_INTERVAL, s.indexInterval);
    if (s.run) {
        // the planes of each run address its first MCU
        const int hm = kH[s.sampling], vm = kV[s.sampling], f = s.format;
        const int cols = (s.w + 8 * hm - 1) / (8 * hm), total = cols * ((s.h + 8 * vm - 1) / (8 * vm));
        for (int done = 0; done < total;) {
            const int n = s.run < total - done ? s.run : total - done, col = done % cols, row = done / cols;
            MUInt8* q[3] = {nullptr, nullptr, nullptr};
            for (int c = 0; c < 3; c++) {
                if (!in.planes[c]) continue;
                const int hc = c && f != 7 && f != 11 ? 1 : hm, vc = c && f != 7 && f != 11 ? 1 : vm;
                const int step = f == 23 || f == 7 || f == 11 || ((f == 21 || f == 22) && c) ? 2 : 1;
                q[c] = in.planes[c] + static_cast<ptrdiff_t>(row * 8 * vc) * in.pitches[c] +
                       static_cast<ptrdiff_t>(col * 8 * hc) * step;
            }
            MInt32 pitches[3] = {in.pitches[0], in.pitches[1], in.pitches[2]};
            OVXJPG_READOUT ro{q, pitches};
            OVXJPG_READREQ req{f == 23 ? 3 : 2, n, col, row, &ro};
            const MUInt32 r = ovxJpgEncoderWriteMCUs(enc, &req);
            if (r) Fail("run of %d MCUs at (%d,%d) refused: 0x%X", n, col, row, static_cast<unsigned>(r));
            done += n;
        }
    } else {
        const int rows = band ? band : s.h;
        for (int row = 0; row < s.h; row += rows) {
            MInt32 first = row, count = row + rows > s.h ? s.h - row : rows;
            const MUInt32 r = ovxJpgEncoderScanlines(enc, in.planes, in.pitches, &first, &count);
            if (r) Fail("band at row %d of %d refused: 0x%X", row, count, static_cast<unsigned>(r));
        }
    }
    Check("destroy", ovxJpgEncoderDestroy(enc));
    return out.data;
}

// Why the peer refused the file or warned: its first message.
void PeerSays(const std::vector<uint8_t>& file) {
    struct Err {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
    } err;
    jpeg_decompress_struct di;
    di.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr ci) { std::longjmp(reinterpret_cast<Err*>(ci->err)->jump, 1); };
    err.mgr.emit_message = [](j_common_ptr ci, int level) {
        if (level >= 0) return;
        char b[JMSG_LENGTH_MAX];
        ci->err->format_message(ci, b);
        std::fprintf(stderr, "fuzz_cjpeg_peer: peer warns: %s\n", b);
    };
    if (setjmp(err.jump)) {
        char b[JMSG_LENGTH_MAX];
        err.mgr.format_message(reinterpret_cast<j_common_ptr>(&di), b);
        std::fprintf(stderr, "fuzz_cjpeg_peer: peer fails: %s\n", b);
        jpeg_destroy_decompress(&di);
        return;
    }
    jpeg_create_decompress(&di);
    jpeg_mem_src(&di, file.data(), file.size());
    jpeg_read_header(&di, TRUE);
    jpeg_start_decompress(&di);
    std::vector<uint8_t> row(static_cast<size_t>(di.output_width) * di.output_components);
    while (di.output_scanline < di.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&di, &r, 1);
    }
    jpeg_finish_decompress(&di);
    jpeg_destroy_decompress(&di);
}

// How far the file's coefficients may lie from the exact transform. The
// encoder's kernel is the scaled fast transform (8-bit constants, truncating
// shifts, 16-bit sums) followed by one Q15 product that divides by the
// quantiser, its multiplier 2^15 / q times the position's scale (at least
// 2^11 / q), truncated. So per coefficient:
//   - the quantiser's own step: q/2 when rounding, q when truncating;
//   - the kernel's own error, kKernelSlack: its first pass keeps no
//     fraction bits and the second's DC term sums eight of its outputs, so
//     content that varies down the block only is worst: at q = 1, 11 levels
//     at (0,7) (a search over such columns), against 6.6 at (7,7) and 0.9
//     at DC over random and 0/255 blocks;
//   - the multiplier's truncation, below 1 in 2^11 / q of the value, and the
//     8-bit constants' 1 in 128;
//   - the colour conversion's error per sample, convError, times the L1
//     norm of the position's basis.
constexpr double kKernelSlack = 16;

double Basis(int x, int u) { return (u ? 0.5 : 0.5 / std::sqrt(2.0)) * std::cos((2 * x + 1) * u * M_PI / 16); }

// Coefficients and decoded samples of component c against the source.
void CheckCloseness(const Settings& s, const Input& in, const PeerCoefficients& k, const Planes& peer, int c) {
    double basis[8][8], l1[8];
    for (int x = 0; x < 8; x++)
        for (int u = 0; u < 8; u++) basis[x][u] = Basis(x, u);
    for (int u = 0; u < 8; u++) {
        l1[u] = 0;
        for (int x = 0; x < 8; x++) l1[u] += std::fabs(basis[x][u]);
    }
    double fixed[64], relative[64];
    for (int i = 0; i < 64; i++) {
        const int q = k.quant[c][i], u = i % 8, v = i / 8;
        fixed[i] = (s.mode ? 0.5 : 1.0) * q + kKernelSlack + l1[u] * l1[v] * in.convError;
        relative[i] = q / 2048.0 + 1 / 128.0;
    }
    const int cw = in.cw[c], ch = in.ch[c];
    for (int by = 0; by * 8 < ch && by < k.hb[c]; by++)
        for (int bx = 0; bx * 8 < cw && bx < k.wb[c]; bx++) {
            // the source block, padded as the encoder pads
            double f[64], tmp[64], tol[64];
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    const int sx = bx * 8 + x < cw ? bx * 8 + x : cw - 1, sy = by * 8 + y < ch ? by * 8 + y : ch - 1;
                    f[y * 8 + x] = in.at(c, sx, sy) - 128;
                }
            for (int y = 0; y < 8; y++)
                for (int u = 0; u < 8; u++) {
                    double t = 0;
                    for (int x = 0; x < 8; x++) t += basis[x][u] * f[y * 8 + x];
                    tmp[y * 8 + u] = t;
                }
            const int16_t* q = k.at(c, bx, by);
            for (int v = 0; v < 8; v++)
                for (int u = 0; u < 8; u++) {
                    double F = 0;
                    for (int y = 0; y < 8; y++) F += basis[y][v] * tmp[y * 8 + u];
                    const int i = v * 8 + u;
                    tol[i] = fixed[i] + relative[i] * std::fabs(F);
                    const double got = static_cast<double>(q[i]) * k.quant[c][i];
                    if (std::fabs(got - F) > tol[i])
                        Fail("component %d block (%d,%d) coefficient (%d,%d): %d x %d in the file, %.2f exact, "
                             "bound %.2f (format %d, sampling %d, %dx%d, quality %d, mode %d)",
                             c, bx, by, u, v, q[i], k.quant[c][i], F, tol[i], s.format, s.sampling, s.w, s.h,
                             s.quality, s.mode);
                }
            // every decoded sample: the coefficients' bound carried through
            // the inverse transform, plus the peer's rounding
            double rows[64];
            for (int v = 0; v < 8; v++)
                for (int x = 0; x < 8; x++) {
                    double t = 0;
                    for (int u = 0; u < 8; u++) t += std::fabs(basis[x][u]) * tol[v * 8 + u];
                    rows[v * 8 + x] = t;
                }
            for (int y = 0; y < 8 && by * 8 + y < ch; y++)
                for (int x = 0; x < 8 && bx * 8 + x < cw; x++) {
                    double bound = 1.0;
                    for (int v = 0; v < 8; v++) bound += std::fabs(basis[y][v]) * rows[v * 8 + x];
                    const int px = bx * 8 + x, py = by * 8 + y;
                    const double d = peer.at(c, px, py) - in.at(c, px, py);
                    if (std::fabs(d) > bound)
                        Fail("component %d sample (%d,%d): decoded %d, source %.2f, bound %.2f", c, px, py,
                             peer.at(c, px, py), in.at(c, px, py), bound);
                }
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 16;
    if (size < kHead || size > (1 << 20)) return 0;
    const Settings s = Parse(data);
    const int band = s.bandMcuRows * 8 * kV[s.sampling];
    Bytes bytes{data + kHead, size - kHead};
    const Input in = MakeInput(s, s.run ? s.h == 1 : LastBand(s.h, band) == 1, &bytes);
    const std::vector<uint8_t> file = Encode(s, in, band);

    Planes peer;
    Kind kind;
    if (!PeerDecode(file.data(), file.size(), 1, &peer, &kind)) {
        PeerSays(file);
        Fail("the peer does not decode the file cleanly (format %d, sampling %d, %dx%d)", s.format, s.sampling, s.w,
             s.h);
    }
    if (peer.components != in.comps) Fail("%d components, %d asked for", peer.components, in.comps);
    for (int c = 0; c < in.comps; c++) {
        const int h = c ? 1 : kH[s.sampling], v = c ? 1 : kV[s.sampling];
        if (in.comps > 1 && (kind.H[c] != h || kind.V[c] != v))
            Fail("component %d sampled %dx%d, %dx%d asked for", c, kind.H[c], kind.V[c], h, v);
        if (peer.width[c] != in.cw[c] || peer.height[c] != in.ch[c])
            Fail("component %d of %dx%d samples, %dx%d asked for", c, peer.width[c], peer.height[c], in.cw[c],
                 in.ch[c]);
    }
    Planes ours;
    const OVXJPG_ERR e = OursDecode(file.data(), file.size(), 1, &ours);
    if (e) Fail("our decoder refuses the file: 0x%X", static_cast<unsigned>(e));
    const std::string fault = Compare(peer, ours, 1);
    if (!fault.empty()) Fail("%s", fault.c_str());

    PeerCoefficients k;
    if (!PeerReadCoefficients(file.data(), file.size(), &k)) Fail("the peer does not read the coefficients");
    for (int c = 0; c < in.comps; c++) CheckCloseness(s, in, k, peer, c);
    return 0;
}
