// Helpers of the encoder tests: a vector-backed stream callback that can be
// told to fail, generated test planes in every planar layout, and a one-call
// encode of such planes in bands.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jpeg/cjpeg_api.h"

namespace cjt {

struct VecStream {
    std::vector<uint8_t> data;
    size_t pos = 0;
    int writes = 0;
    int failWrite = -1;  // the write with this index (0-based) and every later one takes 0 bytes
    int failOnly = -1;   // only the write with this index takes 0 bytes
    bool failSeek = false;
    std::vector<int> writeSizes;
};

inline MInt32 VecStreamProc(MInt32 op, MHandle h, OVXJPG_STREAMARGS* a) {
    VecStream* s = static_cast<VecStream*>(h);
    switch (op) {
        case OVXJPG_STREAM_WRITE: {
            int idx = s->writes++;
            s->writeSizes.push_back(a->arg1);
            if ((s->failWrite >= 0 && idx >= s->failWrite) || idx == s->failOnly) return 0;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(a->arg0);
            if (s->pos + a->arg1 > s->data.size()) s->data.resize(s->pos + a->arg1);
            std::memcpy(s->data.data() + s->pos, p, a->arg1);
            s->pos += a->arg1;
            return a->arg1;
        }
        case OVXJPG_STREAM_SEEK: {
            if (s->failSeek) return 1;
            int64_t base = a->arg0 == 0 ? 0 : (a->arg0 == 1 ? static_cast<int64_t>(s->data.size()) : static_cast<int64_t>(s->pos));
            int64_t np = base + a->arg1;
            if (np < 0 || np > static_cast<int64_t>(s->data.size())) return 1;
            s->pos = static_cast<size_t>(np);
            return 0;
        }
        case OVXJPG_STREAM_TELL:
            return static_cast<MInt32>(s->pos);
        default:
            return 0;
    }
}

// Create parameters of a w x h encoder of the given input format writing
// into a VecStream.
inline OVXJPG_ENCPARAM VecParams(VecStream* vs, MInt32 w, MInt32 h, MInt32 format) {
    OVXJPG_ENCPARAM prm{};
    prm.stream = vs;
    prm.width = w;
    prm.height = h;
    prm.format = format;
    prm.streamProc = VecStreamProc;
    return prm;
}

// Planes of one image in an encoder input format (0..4, 21, 22).
struct Planes {
    int format = 1, w = 0, h = 0;
    int cw = 0, ch = 0;  // chroma size in samples
    std::vector<uint8_t> y, cb, cr, uv;
    MUInt8* p[3] = {nullptr, nullptr, nullptr};
    MInt32 s[3] = {0, 0, 0};
};

inline uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Photo-like content: smooth shading, a few sharp-edged shapes and fine
// texture, different in each plane.
inline uint8_t Sample(int plane, int x, int y, int seed) {
    double v = 128 + 55 * std::sin(x * 0.013 + plane) * std::cos(y * 0.021 - plane) + 20 * std::sin((x + y) * 0.11);
    if (((x / 97 + y / 61) & 3) == 0) v += plane == 0 ? 40 : -25;
    v += static_cast<int>(Hash(static_cast<uint32_t>(x * 7919 + y * 104729 + plane * 31 + seed) ) % 17) - 8;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline Planes MakePlanes(int format, int w, int h, int seed = 1, bool flat = false, uint8_t flatValue = 128) {
    Planes p;
    p.format = format;
    p.w = w;
    p.h = h;
    int cw = w, ch = h;
    if (format == 1 || format == 21 || format == 22) {
        cw = (w + 1) / 2;
        ch = (h + 1) / 2;
    } else if (format == 2) {
        cw = (w + 1) / 2;
    } else if (format == 3) {
        ch = (h + 1) / 2;
    }
    p.cw = cw;
    p.ch = ch;
    auto fill = [&](std::vector<uint8_t>& v, int plane, int pw, int ph) {
        v.resize(static_cast<size_t>(pw) * ph);
        for (int yy = 0; yy < ph; yy++)
            for (int xx = 0; xx < pw; xx++) v[static_cast<size_t>(yy) * pw + xx] = flat ? flatValue : Sample(plane, xx, yy, seed);
    };
    fill(p.y, 0, w, h);
    p.p[0] = p.y.data();
    p.s[0] = w;
    if (format == 0) return p;
    fill(p.cb, 1, cw, ch);
    fill(p.cr, 2, cw, ch);
    if (format == 21 || format == 22) {
        p.uv.resize(static_cast<size_t>(cw) * 2 * ch);
        for (size_t i = 0; i < p.cb.size(); i++) {
            p.uv[2 * i] = format == 21 ? p.cb[i] : p.cr[i];
            p.uv[2 * i + 1] = format == 21 ? p.cr[i] : p.cb[i];
        }
        // the two codes behave alike: plane 1 is the first Cb byte, plane 2 the first Cr byte
        p.p[1] = p.uv.data() + (format == 21 ? 0 : 1);
        p.p[2] = p.uv.data() + (format == 21 ? 1 : 0);
        p.s[1] = p.s[2] = cw * 2;
    } else {
        p.p[1] = p.cb.data();
        p.p[2] = p.cr.data();
        p.s[1] = p.s[2] = cw;
    }
    return p;
}

struct EncodeOpts {
    int quality = 85;
    int mode = 1;
    int band = 0;           // rows per call; 0: the whole image in one call
    int restart = 0;
    int bufferSize = 0;
    bool growHeight = false;
    int sampling = 0;       // word 5, for format 6
};

struct EncodeResult {
    MUInt32 create = 0, scan = 0, destroy = 0;
    std::vector<uint8_t> bytes;
};

inline EncodeResult Encode(const Planes& pl, const EncodeOpts& o = EncodeOpts()) {
    EncodeResult res;
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, pl.w, o.growHeight ? 0 : pl.h, pl.format);
    prm.bufferSize = o.bufferSize;
    prm.sampling = o.sampling;
    OVXJPG_ENCODER enc = nullptr;
    res.create = ovxJpgEncoderCreate(&enc, &prm);
    if (res.create) return res;
    MInt32 v = o.mode;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
    v = o.quality;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4);
    if (o.restart) {
        v = o.restart;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_RESTART, &v, 4);
    }
    int band = o.band ? o.band : pl.h;
    for (int row = 0; row < pl.h && !res.scan; row += band) {
        MInt32 first = row, count = row + band > pl.h ? pl.h - row : band;
        res.scan = ovxJpgEncoderScanlines(enc, pl.p, pl.s, &first, &count);
    }
    res.destroy = ovxJpgEncoderDestroy(enc);
    res.bytes = vs.data;
    return res;
}

// Offset of the first marker 0xFF code in a JPEG byte string (-1 when absent),
// walking the segments from SOI.
inline long FindSegment(const std::vector<uint8_t>& b, uint8_t code) {
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        if (b[i + 1] == code) return static_cast<long>(i);
        if (b[i + 1] == 0xDA) return -1;
        i += 2 + ((b[i + 2] << 8) | b[i + 3]);
    }
    return -1;
}

// The entropy-coded bytes between SOS and EOI.
inline std::vector<uint8_t> ScanData(const std::vector<uint8_t>& b) {
    long sos = FindSegment(b, 0xDA);
    if (sos < 0 || b.size() < 2) return {};
    size_t start = sos + 2 + ((b[sos + 2] << 8) | b[sos + 3]);
    if (start > b.size() - 2) return {};
    return std::vector<uint8_t>(b.begin() + start, b.end() - 2);
}

}  // namespace cjt
