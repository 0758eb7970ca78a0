// Packed, line-interleaved and RGB input: each packed format gives the bytes
// of the planar layout it stands for; RGB input gives the bytes of the planar
// YCbCr the JFIF transform makes of it; the RGB565 converter's values, its
// edge repetition and its fast kernel against the plain one; the sampling
// property's limits per format.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "jpeg/cjpeg_img.h"
#include "tests/jpeg/cjpeg_test_util.h"
#include "tests/jpeg/djpeg_testutil.h"

using namespace cjt;

namespace {

// p[0] points into data. Returning a Packed by value keeps that pointer good, because a moved
// vector keeps its buffer; a copy would still point at the buffer of its source.
struct Packed {
    std::vector<uint8_t> data;
    MUInt8* p[3] = {nullptr, nullptr, nullptr};
    MInt32 s[3] = {0, 0, 0};
    int w = 0, h = 0, format = 0;
};

// Packed 4:2:2 (7..10) from the samples of a planar 4:2:2 image.
Packed Pack422(const Planes& pl, int format) {
    // Row format - 7 gives the byte position of each sample within a four-byte cell. For format
    // 10, {1, 2, 3, 0} puts Cr at byte 0, Y0 at 1, Cb at 2 and Y1 at 3.
    static const int kOff[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {0, 3, 2, 1}, {1, 2, 3, 0}};  // Y0 Cb Y1 Cr
    Packed k;
    k.w = pl.w;
    k.h = pl.h;
    k.format = format;
    const int pitch = 4 * pl.cw + 3;  // a pitch wider than the row
    // The three bytes after each row keep 0x5A, so reading rows back to back instead of by pitch
    // would change the encoded bytes.
    k.data.assign(static_cast<size_t>(pitch) * pl.h, 0x5A);
    const int* o = kOff[format - 7];
    for (int y = 0; y < pl.h; y++)
        for (int i = 0; i < pl.cw; i++) {
            uint8_t* q = k.data.data() + static_cast<size_t>(y) * pitch + 4 * i;
            q[o[0]] = pl.y[y * pl.w + 2 * i];
            // An odd width leaves the last cell without a second pixel: at width 17, cell 8 would
            // need column 17. The filler 0x33 has no counterpart in the planar reference, so the
            // encoder has to ignore it for the bytes to match.
            q[o[2]] = 2 * i + 1 < pl.w ? pl.y[y * pl.w + 2 * i + 1] : 0x33;
            q[o[1]] = pl.cb[y * pl.cw + i];
            q[o[3]] = pl.cr[y * pl.cw + i];
        }
    k.p[0] = k.data.data();
    k.s[0] = pitch;
    return k;
}

// Line-interleaved (11..14) from a planar 4:4:0 image: row y holds the luma
// and the chroma of row y / 2 of Cb (even rows) or Cr (odd rows), swapped for
// 12 and 14; 13 and 14 put the chroma first in each pair.
Packed PackLines(const Planes& pl, int format) {
    Packed k;
    k.w = pl.w;
    k.h = pl.h;
    k.format = format;
    const int pitch = 2 * pl.w;
    k.data.resize(static_cast<size_t>(pitch) * pl.h);
    const bool swap = format == 12 || format == 14, chromaFirst = format >= 13;
    for (int y = 0; y < pl.h; y++) {
        // Odd rows take Cr unless swap turns the choice round: for format 12, row 0 takes Cr and
        // row 1 takes Cb.
        const std::vector<uint8_t>& c = ((y & 1) != 0) != swap ? pl.cr : pl.cb;
        for (int x = 0; x < pl.w; x++) {
            uint8_t* q = k.data.data() + static_cast<size_t>(y) * pitch + 2 * x;
            q[chromaFirst ? 1 : 0] = pl.y[y * pl.w + x];
            // Rows 0 and 1 both read chroma row 0, one from each plane. With an odd height the
            // last row has no partner, so the last row of the other chroma plane is never stored.
            q[chromaFirst ? 0 : 1] = c[(y / 2) * pl.w + x];
        }
    }
    k.p[0] = k.data.data();
    k.s[0] = pitch;
    return k;
}

// Interleaves the planes pixel by pixel in the order given, with no padding. It knows nothing of
// colour, so the tests use it for YCbCr (format 15) as well as RGB (format 16). Each plane must
// hold at least w * h samples.
Packed Pack444(const std::vector<uint8_t>* planes, int w, int h, int format) {
    Packed k;
    k.w = w;
    k.h = h;
    k.format = format;
    k.data.resize(static_cast<size_t>(w) * 3 * h);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; i++)
        for (int c = 0; c < 3; c++) k.data[3 * i + c] = planes[c][i];
    k.p[0] = k.data.data();
    k.s[0] = 3 * w;
    return k;
}

// Encodes input in the given format (planes, pitches) in bands.
// setSampling >= 0: property 0x2009 set to it after creation.
std::vector<uint8_t> EncodeRaw(MUInt8* const p[3], const MInt32 s[3], int format, int w, int h, int sampling,
                               int band, MUInt32* result = nullptr, int setSampling = -1) {
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, w, h, format);
    prm.sampling = sampling;
    OVXJPG_ENCODER enc;
    MUInt32 r = ovxJpgEncoderCreate(&enc, &prm);
    MInt32 v = setSampling;
    // A refused property is handled like a failed creation: the caller gets an empty vector and
    // the code in result.
    if (!r && v >= 0) r = ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_SAMPLING, &v, 4);
    if (r) {
        if (enc) ovxJpgEncoderDestroy(enc);
        if (result) *result = r;
        return {};
    }
    v = 1;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
    v = 90;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4);
    // Band 0 means the whole image in one call; left at 0, the loop below would never advance.
    if (!band) band = h;
    for (int row = 0; row < h && !r; row += band) {
        // The last band is cut to the rows left: 35 rows in bands of 16 go in as 16, 16 and 3. The
        // call gets the addresses of f and n, not of row, so it cannot disturb the loop.
        MInt32 f = row, n = row + band > h ? h - row : band;
        // The plane pointers stay at the top of the image for every band; only f tells the encoder
        // where the band starts.
        r = ovxJpgEncoderScanlines(enc, p, s, &f, &n);
    }
    // The encoder is destroyed before the stream's data is read, so whatever it writes on closing
    // is included. Its status is reported only when no band failed, which keeps the first error.
    MUInt32 d = ovxJpgEncoderDestroy(enc);
    if (result) *result = r ? r : d;
    return vs.data;
}

// The reference side of the comparisons: the same quality settings as any other EncodeRaw call,
// with the planes passed under their own format, so the files can be compared byte for byte.
std::vector<uint8_t> EncodePlanar(const Planes& pl, int band) {
    return EncodeRaw(pl.p, pl.s, pl.format, pl.w, pl.h, 0, band);
}

struct Size {
    int w, h;
};
// Every width and height is odd, so the cut-off chroma cell at the right and bottom edge is always
// exercised. 33 x 35 also ends in a short band of 3 rows when the band is 16.
const Size kSizes[] = {{17, 9}, {33, 35}, {1283, 961}};

}  // namespace

TEST(CjpegPacked, PackedFormatsGiveThePlanarBytes) {
    for (const auto& sz : kSizes) {
        for (int band : {0, 16}) {
            if (sz.w > 1000 && band) continue;  // the large image once
            auto p422 = MakePlanes(2, sz.w, sz.h, 3);
            auto ref422 = EncodePlanar(p422, band);
            // 4:2:0 whose chroma is that of rows 0, 2, 4, ...
            Planes p420 = MakePlanes(1, sz.w, sz.h, 3);
            // Both references share one luma plane, so they differ only in how the chroma is
            // sampled.
            p420.y = p422.y;
            for (int y = 0; y < p420.ch; y++)
                for (int x = 0; x < p420.cw; x++) {
                    // 4:2:2 has a chroma row for each luma row, so row 2 * y is the upper one of
                    // the pair and nothing is averaged. At height 9 the last 4:2:0 row, 4, takes
                    // row 8, which is still inside the plane.
                    p420.cb[y * p420.cw + x] = p422.cb[2 * y * p422.cw + x];
                    p420.cr[y * p420.cw + x] = p422.cr[2 * y * p422.cw + x];
                }
            // Assigning to a vector may reallocate it, so the plane pointers are taken again
            // before encoding.
            p420.p[0] = p420.y.data();
            p420.p[1] = p420.cb.data();
            p420.p[2] = p420.cr.data();
            auto ref420 = EncodePlanar(p420, band);
            for (int format = 7; format <= 10; format++) {
                Packed k = Pack422(p422, format);
                MUInt32 r = 0;
                EXPECT_EQ(EncodeRaw(k.p, k.s, format, sz.w, sz.h, 1, band, &r), ref422)
                    << format << " " << sz.w << "x" << sz.h << " band " << band;
                EXPECT_EQ(r, 0u);
                EXPECT_EQ(EncodeRaw(k.p, k.s, format, sz.w, sz.h, 0, band, &r), ref420)
                    << format << " s0 " << sz.w << "x" << sz.h << " band " << band;
                // a sampling above 1 is taken as 1
                EXPECT_EQ(EncodeRaw(k.p, k.s, format, sz.w, sz.h, 3, band, &r), ref422) << format;
            }
            // line-interleaved as 4:4:0; an odd height has no source row for
            // the last row of the odd-row chroma, which repeats its row above
            auto p440 = MakePlanes(3, sz.w, sz.h, 5);
            for (int format = 11; format <= 14; format++) {
                Packed k = PackLines(p440, format);
                Planes e = p440;
                bool cbOdd = format == 12 || format == 14;
                // At height 9 there are five chroma rows, but the odd source rows 1, 3, 5 and 7
                // fill only four; row 4 would need source row 9, so the reference copies row 3
                // into it. With a single chroma row there is none above to copy.
                if (sz.h % 2 && e.ch > 1) {
                    std::vector<uint8_t>& c = cbOdd ? e.cb : e.cr;
                    std::copy(c.begin() + (e.ch - 2) * e.cw, c.begin() + (e.ch - 1) * e.cw, c.begin() + (e.ch - 1) * e.cw);
                }
                // The pointers are set to the vectors of e, so that the changed chroma is what
                // gets encoded and p440 stays as it was for the next format.
                e.p[0] = e.y.data();
                e.p[1] = e.cb.data();
                e.p[2] = e.cr.data();
                EXPECT_EQ(EncodeRaw(k.p, k.s, format, sz.w, sz.h, 0, band), EncodePlanar(e, band))
                    << format << " " << sz.w << "x" << sz.h << " band " << band;
            }
            // packed 4:4:4 as planar 4:4:4
            auto p444 = MakePlanes(4, sz.w, sz.h, 6);
            const std::vector<uint8_t> pl3[3] = {p444.y, p444.cb, p444.cr};
            Packed k = Pack444(pl3, sz.w, sz.h, 15);
            EXPECT_EQ(EncodeRaw(k.p, k.s, 15, sz.w, sz.h, 0, band), EncodePlanar(p444, band)) << sz.w;
        }
    }
}

TEST(CjpegPacked, OneRowImages) {
    // a single row: the odd-row chroma of formats 11 to 14 is not read
    auto p440 = MakePlanes(3, 40, 1, 2);
    for (int format = 11; format <= 14; format++) {
        Packed k = PackLines(p440, format);
        // The buffer ends right after row 0, so a read of row 1 would leave the allocation.
        std::vector<uint8_t> exact(k.data.begin(), k.data.begin() + k.s[0]);  // one row, exact size
        k.p[0] = exact.data();
        Planes e = p440;
        // The only row carries Cr for formats 12 and 14 and Cb for 11 and 13. The plane that gets
        // no row is expected to equal the one that does.
        if (format == 12 || format == 14) e.cb = e.cr; else e.cr = e.cb;
        e.p[1] = e.cb.data();
        e.p[2] = e.cr.data();
        // Starting at 1 makes the check for 0 prove that EncodeRaw wrote a status.
        MUInt32 r = 1;
        EXPECT_EQ(EncodeRaw(k.p, k.s, format, 40, 1, 0, 0, &r), EncodePlanar(e, 0)) << format;
        EXPECT_EQ(r, 0u);
    }
}

namespace {

// 16-bit fixed point with rounding. The weights add up to 65536, so a grey pixel keeps its value
// and white gives exactly 255.
inline int Y8(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16; }
// The weights add up to 0, so any grey gives 128. The constant is 128 * 65536 + 32767, one less
// than a true half: pure blue gives 16777215 >> 16 = 255, where one more would give 256 and wrap
// to 0 in a byte. Cr8 uses the same constant for pure red.
inline int Cb8(int r, int g, int b) { return (-11059 * r - 21709 * g + 32768 * b + 8421375) >> 16; }
inline int Cr8(int r, int g, int b) { return (32768 * r - 27439 * g - 5329 * b + 8421375) >> 16; }

struct Rgb {
    int w, h;
    std::vector<uint8_t> c[3];
};

Rgb MakeRgb(int w, int h, int seed) {
    Rgb m{w, h, {}};
    for (int k = 0; k < 3; k++) {
        m.c[k].resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) m.c[k][y * w + x] = Sample(k, x, y, seed);
    }
    return m;
}

// The planar YCbCr that RGB input stands for: per-pixel transform, chroma
// means over each cell of the pixels present.
Planes Expected(const Rgb& m, int sampling) {
    // Indexed by sampling: the planar format with that chroma layout, and below it the cell width
    // and height in pixels. Sampling 4 maps to the grey format 0.
    static const int kFormat[5] = {1, 2, 3, 4, 0};
    static const int kCell[5][2] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}, {1, 1}};
    Planes p = MakePlanes(kFormat[sampling], m.w, m.h);
    auto at = [&](int k, int x, int y) { return m.c[k][y * m.w + x]; };
    for (int y = 0; y < m.h; y++)
        for (int x = 0; x < m.w; x++) p.y[y * m.w + x] = static_cast<uint8_t>(Y8(at(0, x, y), at(1, x, y), at(2, x, y)));
    if (sampling == 4) return p;
    const int hs = kCell[sampling][0], vs = kCell[sampling][1];
    for (int v = 0; v < p.ch; v++)
        for (int u = 0; u < p.cw; u++) {
            int sb = 0, sr = 0, n = 0;
            for (int dy = 0; dy < vs; dy++)
                for (int dx = 0; dx < hs; dx++) {
                    int x = u * hs + dx, y = v * vs + dy;
                    // Pixels outside the image are left out of the mean, not repeated. At width
                    // 17, cell 8 averages only the two pixels of column 16.
                    if (x >= m.w || y >= m.h) continue;
                    sb += Cb8(at(0, x, y), at(1, x, y), at(2, x, y));
                    sr += Cr8(at(0, x, y), at(1, x, y), at(2, x, y));
                    n++;
                }
            // Clipping a cell of at most 2 x 2 at the edges leaves 1, 2 or 4 pixels, never 3, so
            // shifts are enough. Halves round up: a sum of 5 over two pixels gives 3. The mean is
            // taken over converted chroma, not over RGB, and the order matters for the rounding.
            auto mean = [n](int s) { return n == 4 ? (s + 2) >> 2 : (n == 2 ? (s + 1) >> 1 : s); };
            p.cb[v * p.cw + u] = static_cast<uint8_t>(mean(sb));
            p.cr[v * p.cw + u] = static_cast<uint8_t>(mean(sr));
        }
    return p;
}

}  // namespace

TEST(CjpegRgb, RgbInputGivesThePlanarBytes) {
    for (const auto& sz : {Size{17, 9}, Size{33, 35}, Size{21, 21}, Size{96, 64}}) {
        Rgb m = MakeRgb(sz.w, sz.h, 9);
        if (sz.w == 96) {
            // the corners of the colour cube and random pixels in whole MCUs
            for (int k = 0; k < 3; k++)
                for (int i = 0; i < 16 * 96; i++) m.c[k][i] = ((i >> k) & 1) ? 255 : 0;
            for (int k = 0; k < 3; k++)
                for (int i = 16 * 96; i < 32 * 96; i++) m.c[k][i] = static_cast<uint8_t>(Hash(i * 3 + k));
        }
        for (int sampling = 0; sampling <= 4; sampling++) {
            // Encoded in one call and compared with both band sizes below, so the output may not
            // depend on how the rows were split.
            auto ref = EncodePlanar(Expected(m, sampling), 0);
            MUInt8* p[3] = {m.c[0].data(), m.c[1].data(), m.c[2].data()};
            // Only the first pitch is given for planar RGB; the three planes are equally wide.
            MInt32 s[3] = {sz.w, 0, 0};
            // bands of 16 rows: the last MCU row takes the valid height left
            for (int band : {0, 16}) {
                MUInt32 r = 1;
                EXPECT_EQ(EncodeRaw(p, s, 5, sz.w, sz.h, sampling, band, &r), ref)
                    << "planar " << sz.w << "x" << sz.h << " s" << sampling << " band " << band;
                EXPECT_EQ(r, 0u);
            }
            Packed k = Pack444(m.c, sz.w, sz.h, 16);
            EXPECT_EQ(EncodeRaw(k.p, k.s, 16, sz.w, sz.h, sampling, 0), ref) << "packed " << sz.w << " s" << sampling;
        }
    }
}

TEST(CjpegRgb, FlatColoursComeBackAtOneEighth) {
    struct Case {
        int format;
        uint8_t r, g, b;
        // The decoded values are the converters' own results. Red gives Y = (19595 * 255 + 32768)
        // >> 16 = 76 and Cb = 85. For 0xFFFF, Y565 gives (616 * 31 + 600 * 63 + 232 * 31) >> 8 =
        // 250, so RGB565 white does not reach 255.
        int y, cb, cr;
    } cases[] = {
        {23, 0xFF, 0xFF, 0, 250, 128, 128},  // RGB565 0xFFFF (r, g: the two bytes)
        {5, 255, 0, 0, 76, 85, 255},          // red
        {16, 255, 0, 0, 76, 85, 255},
    };
    for (const auto& c : cases) {
        const int w = 32, h = 32;
        std::vector<uint8_t> buf;
        MUInt8* p[3];
        MInt32 s[3] = {0, 0, 0};
        std::vector<uint8_t> planes[3];
        if (c.format == 23) {
            buf.assign(static_cast<size_t>(w) * h * 2, 0xFF);
            p[0] = buf.data();
            s[0] = 2 * w;
        } else if (c.format == 16) {
            for (int i = 0; i < w * h; i++) buf.insert(buf.end(), {c.r, c.g, c.b});
            p[0] = buf.data();
            s[0] = 3 * w;
        } else {
            const uint8_t v[3] = {c.r, c.g, c.b};
            for (int k = 0; k < 3; k++) {
                planes[k].assign(static_cast<size_t>(w) * h, v[k]);
                p[k] = planes[k].data();
            }
            s[0] = w;
        }
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, w, h, c.format);
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        MInt32 q = 100, f = 0, n = h;
        // A flat image has no detail to lose, so at quality 100 the checks below demand exact
        // values, not a tolerance.
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &q, 4);
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, p, s, &f, &n), 0u);
        ASSERT_EQ(ovxJpgEncoderDestroy(enc), 0u);
        auto img = djtest::Decode(vs.data, 8);
        ASSERT_EQ(img.result, 0u);
        ASSERT_EQ(img.components, 3);
        for (uint8_t v : img.plane[0]) EXPECT_EQ(v, c.y) << c.format;
        for (uint8_t v : img.plane[1]) EXPECT_EQ(v, c.cb) << c.format;
        for (uint8_t v : img.plane[2]) EXPECT_EQ(v, c.cr) << c.format;
    }
}

namespace {

// Works on the raw 5, 6 and 5 bit fields with 8 fractional bits, cutting off instead of rounding.
// The result runs from 0 to 250, so no clamp is needed.
int Y565(uint16_t v) { return (616 * (v >> 11) + 600 * ((v >> 5) & 63) + 232 * (v & 31)) >> 8; }
// 32768 is the 128 offset with 8 fractional bits. The extremes are 4 and 252, here and in Cr565,
// so both fit a byte without clamping.
int Cb565(uint16_t v) { return (1024 * (v & 31) + 32768 - 336 * ((v >> 11) + ((v >> 5) & 63))) >> 8; }
int Cr565(uint16_t v) { return (1024 * (v >> 11) + 32768 - 424 * ((v >> 5) & 63) - 160 * (v & 31)) >> 8; }

}  // namespace

TEST(CjpegRgb, Rgb565GivesThePlanarScanOfItsValues) {
    // Y of every pixel and the chroma of each 2 x 2 cell's top-left pixel,
    // odd edges included: the scan of planar 4:2:0 planes of those values,
    // padded to whole MCUs by repeating the last column and row (as the
    // RGB565 converter fills its MCUs)
    for (const auto& sz : kSizes) {
        const int pitch = 2 * sz.w + 6;
        std::vector<uint8_t> img(static_cast<size_t>(pitch) * sz.h);
        // Seeded by the width, so each size gets the same noise on every run.
        std::mt19937 rng(static_cast<unsigned>(sz.w));
        for (auto& b : img) b = static_cast<uint8_t>(rng());
        // flat areas and hard edges too, not only noise
        for (int y = 0; y < sz.h; y++)
            for (int x = 0; x < sz.w; x++)
                if ((x / 5 + y / 3) % 3 == 0) {
                    const bool white = (x + y) & 1;
                    // Both bytes get the same value, so the pixel is 0xFFFF or 0. Neighbours
                    // alternate, which gives the hardest edges the format allows.
                    img[static_cast<size_t>(y) * pitch + 2 * x] = white ? 0xFF : 0;
                    img[static_cast<size_t>(y) * pitch + 2 * x + 1] = white ? 0xFF : 0;
                }
        auto px = [&](int x, int y) {
            const uint8_t* q = img.data() + static_cast<size_t>(y) * pitch + 2 * x;
            // The low byte comes first, whatever the byte order of the host.
            return static_cast<uint16_t>(q[0] | (q[1] << 8));
        };
        // Rounds up to whole 16 x 16 MCUs: 17 x 9 becomes 32 x 16.
        const int pw = (sz.w + 15) / 16 * 16, ph = (sz.h + 15) / 16 * 16;
        const int cw = (sz.w + 1) / 2, ch = (sz.h + 1) / 2;
        Planes pl = MakePlanes(1, pw, ph);
        for (int y = 0; y < ph; y++)
            for (int x = 0; x < pw; x++)
                pl.y[static_cast<size_t>(y) * pw + x] =
                    static_cast<uint8_t>(Y565(px(std::min(x, sz.w - 1), std::min(y, sz.h - 1))));
        for (int v = 0; v < pl.ch; v++)
            for (int u = 0; u < pl.cw; u++) {
                // The clamp is on the chroma cell, then doubled. At width 17 cells 8 to 15 all
                // read column 16. Since the sizes are odd, the last cell always starts on the last
                // real column and row.
                const uint16_t q = px(2 * std::min(u, cw - 1), 2 * std::min(v, ch - 1));
                pl.cb[static_cast<size_t>(v) * pl.cw + u] = static_cast<uint8_t>(Cb565(q));
                pl.cr[static_cast<size_t>(v) * pl.cw + u] = static_cast<uint8_t>(Cr565(q));
            }
        MUInt8* p[3] = {img.data(), nullptr, nullptr};
        MInt32 s[3] = {pitch, 0, 0};
        for (int band : {0, 16}) {
            MUInt32 r = 1;
            // The two files declare different image sizes, 17 x 9 against 32 x 16 for instance, so
            // they cannot match as a whole; only their scan data is compared.
            auto got = ScanData(EncodeRaw(p, s, 23, sz.w, sz.h, 0, band, &r));
            // Without this, two empty results would count as equal.
            EXPECT_FALSE(got.empty());
            EXPECT_EQ(got, ScanData(EncodePlanar(pl, band))) << sz.w << "x" << sz.h << " band " << band;
            EXPECT_EQ(r, 0u);
        }
    }
}

TEST(CjpegRgb, Rgb565EdgesAndKernel) {
    // 17 x 17: MCU (0, 0) whole; (1, 0), (0, 1), (1, 1) repeat the 17th
    // column's and the 17th row's values, each row of the 17th column its own
    const int w = 17, h = 17, pitch = 2 * w;
    std::vector<uint8_t> img(static_cast<size_t>(pitch) * h);
    std::mt19937 rng(5);
    for (auto& b : img) b = static_cast<uint8_t>(rng());
    auto px = [&](int x, int y) { return static_cast<uint16_t>(img[y * pitch + 2 * x] | (img[y * pitch + 2 * x + 1] << 8)); };
    MUInt8 luma[256], cb[64], cr[64];
    for (int my = 0; my < 2; my++)
        for (int mx = 0; mx < 2; mx++) {
            // Valid pixels in this MCU: of 17, the first takes 16 and the second the 1 that is
            // left. Anything short of 16 x 16 must go through the LastMCU converter, since the
            // plain one takes no valid size.
            int vw = mx ? 1 : 16, vh = my ? 1 : 16;
            // One MCU down is 16 rows; one to the right is 16 pixels of 2 bytes, hence 32.
            const MUInt8* src = img.data() + 16 * my * pitch + 32 * mx;
            if (vw == 16 && vh == 16)
                JpgEncCSC_RGB565_YUV420(src, pitch, luma, cb, cr);
            else
                JpgEncCSC_RGB565_YUV420_LastMCU(src, pitch, vw, vh, luma, cb, cr);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++) {
                    // The expected source is clamped only in the direction that ran out, so MCU
                    // (1, 0) repeats column 16 but still changes from row to row.
                    int sx = mx ? 16 : x, sy = my ? 16 : y;
                    EXPECT_EQ(luma[16 * y + x], Y565(px(sx, sy))) << mx << my << " " << x << "," << y;
                }
            for (int v = 0; v < 8; v++)
                for (int u = 0; u < 8; u++) {
                    // Chroma comes from the top-left pixel of each 2 x 2 cell, with no averaging.
                    int sx = mx ? 16 : 2 * u, sy = my ? 16 : 2 * v;
                    EXPECT_EQ(cb[8 * v + u], Cb565(px(sx, sy)));
                    EXPECT_EQ(cr[8 * v + u], Cr565(px(sx, sy)));
                }
        }
    // the fast kernel holds to its plain twin
    for (int t = 0; t < 50; t++) {
        // The MCU takes 16 rows of 32 bytes; 8 more bytes follow the last row inside the buffer.
        std::vector<uint8_t> m(32 * 16 + 8);
        for (auto& b : m) b = static_cast<uint8_t>(rng());
        // All-white pixels give the largest luma sum, 64088, which fits 16 bits only when
        // unsigned; random data would seldom reach it.
        if (t == 0) std::fill(m.begin(), m.end(), 0xFF);
        MUInt8 l1[256], b1[64], r1[64], l2[256], b2[64], r2[64];
        JpgEncCSC_RGB565_YUV420(m.data(), 32, l1, b1, r1);
        JpgEncCSC_RGB565_YUV420_Fast(m.data(), 32, l2, b2, r2);
        EXPECT_EQ(0, std::memcmp(l1, l2, 256));
        EXPECT_EQ(0, std::memcmp(b1, b2, 64));
        EXPECT_EQ(0, std::memcmp(r1, r2, 64));
    }
    // and a whole 17 x 17 encode reads nothing outside the exact-size image
    MUInt8* p[3] = {img.data(), nullptr, nullptr};
    MInt32 s[3] = {pitch, 0, 0};
    MUInt32 r = 1;
    EXPECT_FALSE(EncodeRaw(p, s, 23, w, h, 0, 16, &r).empty());
    EXPECT_EQ(r, 0u);
}

TEST(CjpegPacked, SamplingPropertyOnPlanarFormatsInBands) {
    // a planar format given another sampling reads its planes as that
    // sampling's format does, band after band (exact-size planes)
    struct Case {
        // format is what the encoder is created with and sampling what the property then sets.
        // planes is the format whose layout the buffers really have, here always sampling + 1.
        int format, sampling, planes;
    } cases[] = {{1, 3, 4}, {4, 0, 1}, {2, 0, 1}, {3, 3, 4}, {1, 1, 2}, {4, 2, 3}};
    for (const auto& c : cases) {
        for (int band : {16, 32}) {
            // 67 rows leave a last band of 3 with either band size, and the odd width and height
            // cut the chroma cells at both edges.
            auto pl = MakePlanes(c.planes, 45, 67, 3);
            MUInt32 r = 1;
            auto got = EncodeRaw(pl.p, pl.s, c.format, pl.w, pl.h, 0, band, &r, c.sampling);
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(got, EncodePlanar(pl, band)) << c.format << " as " << c.sampling << " band " << band;
        }
    }
}

TEST(CjpegPacked, SamplingPropertyLimits) {
    struct Case {
        // created goes in through the creation parameters; ok and refused are then tried through
        // the property. The property is stricter: the tests above create format 16 with sampling 0
        // and 4, and format 7 with 3, which it refuses here.
        int format, created;
        std::vector<int> ok, refused;
    } cases[] = {
        {7, 1, {0, 1}, {2, 3, 4}},  {10, 0, {1, 0}, {2, 3}},     {11, 2, {2}, {0, 1, 3, 4}},
        {15, 3, {3}, {0, 1, 2}},    {21, 0, {0}, {1, 2, 3}},     {23, 0, {0}, {1, 2, 3}},
        {5, 3, {3}, {0, 1, 2, 4}},  {16, 1, {1, 2, 3}, {0, 4}},  {1, 0, {1, 2, 3, 0}, {4, 5}},
        {0, 4, {4}, {0, 3}},
    };
    for (const auto& c : cases) {
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 32, 32, c.format);
        prm.sampling = c.created;
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u) << c.format;
        // The values go to one encoder in turn, so each must also be accepted after the one before
        // it, not just on a fresh encoder.
        for (int v : c.ok) {
            MInt32 d = v;
            EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_SAMPLING, &d, 4), 0u) << c.format << " " << v;
        }
        for (int v : c.refused) {
            MInt32 d = v;
            EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_SAMPLING, &d, 4), OVXJPG_ERR_PARAM) << c.format << " " << v;
        }
        ovxJpgEncoderDestroy(enc);
    }
}
