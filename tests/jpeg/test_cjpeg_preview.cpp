// Preview and random-access index written while encoding: the preview at
// every scale equals this project's decoder's output of the file, for every
// format with a preview and in several bands; the index block's layout, its
// completion, and its entries against the decoder's own bit positions and
// predictors at those MCUs.
#include <gtest/gtest.h>

#include "jpeg/cjpeg_img.h"
#include "jpeg/djpeg_int.h"
#include "tests/jpeg/cjpeg_test_util.h"
#include "tests/jpeg/djpeg_testutil.h"

using namespace cjt;

namespace {

// Where component c of a format lives in the preview: plane index, byte
// offset, sample step and row pitch (in units of the plane's pitch), and a
// chroma row factor (2: the preview holds each chroma row twice).
struct Place {
    // A negative offset is a code, not a position: the test turns it into an offset on the next
    // row once the plane's pitch is known. Sample (x, y) is then at offset + y * rowMul * pitchMul
    // * pitch + x * step.
    int plane, offset, step, pitchMul, rowMul;
};

// Component 0 is luma, 1 and 2 are the chroma components. sampling matters only for the packed
// formats 7 to 10, where it decides whether chroma rows are doubled.
Place PreviewPlace(int format, int sampling, int c) {
    if (format == 0 || (format >= 1 && format <= 4)) return {c, 0, 1, 1, 1};
    // semi-planar: the preview chroma is interleaved like the input's
    if (format == 21 || format == 22) return {c == 0 ? 0 : 1, c == 2 ? 1 : 0, c == 0 ? 1 : 2, 1, 1};
    // Two pixels share four bytes, so luma repeats every 2 bytes and each chroma component every
    // 4. Format 7, for example, has luma at bytes 0 and 2, component 1 at byte 1 and component 2
    // at byte 3. With sampling 0 the decoder returns half as many chroma rows as the preview
    // holds, hence the row factor of 2.
    if (format >= 7 && format <= 10) {
        static const int kOff[4][3] = {{0, 1, 3}, {1, 0, 2}, {0, 3, 1}, {1, 2, 0}};
        return {0, kOff[format - 7][c], c == 0 ? 2 : 4, 1, c > 0 && sampling == 0 ? 2 : 1};
    }
    // Each row alternates luma with one chroma component, and the two chroma components take turns
    // by row, so a chroma plane advances two pitches per sample row. In the table, -1 stands for
    // byte 1 of the next row and -2 for byte 0 of the next row.
    if (format >= 11 && format <= 14) {
        static const int kOff[4][3] = {{0, 1, -1}, {0, -1, 1}, {1, 0, -2}, {1, -2, 0}};
        int o = kOff[format - 11][c];
        return {0, o, 2, c == 0 ? 1 : 2, 1};  // o < 0: next row (resolved by the caller)
    }
    return {0, c, 3, 1, 1};  // 15
}

// The pointers in p refer to buffers the struct itself holds. Returning it from MakeInput keeps
// p[0] valid, because moving a vector keeps its storage; a copied Input would still point into the
// one it was copied from.
struct Input {
    std::vector<uint8_t> data;
    Planes planar;
    MUInt8* p[3] = {nullptr, nullptr, nullptr};
    MInt32 s[3] = {0, 0, 0};
};

// Planar and semi-planar formats take their planes from MakePlanes; packed formats get one
// synthetic buffer in p[0], with p[1] and p[2] left null.
Input MakeInput(int format, int w, int h) {
    Input in;
    if (format <= 4 || format >= 21) {
        in.planar = MakePlanes(format, w, h, 11);
        for (int c = 0; c < 3; c++) {
            in.p[c] = in.planar.p[c];
            in.s[c] = in.planar.s[c];
        }
        return in;
    }
    // Formats up to 10 round an odd width up to a whole two-pixel group: width 45 gives 4 * 23 =
    // 92 bytes. Formats 11 to 14 use 2 * 45 = 90 and format 15 uses 3 * 45 = 135.
    int pitch = format <= 10 ? 4 * ((w + 1) / 2) : (format <= 14 ? 2 * w : 3 * w);
    in.data.resize(static_cast<size_t>(pitch) * h);
    // The wave stays within 68 to 188 and the noise adds at most 20, so the cast to a byte never
    // wraps.
    for (size_t i = 0; i < in.data.size(); i++)
        in.data[i] = static_cast<uint8_t>(128 + 60 * std::sin(i * 0.05) + (Hash(static_cast<uint32_t>(i)) % 21));
    in.p[0] = in.data.data();
    in.s[0] = pitch;
    return in;
}

}  // namespace

// For each format and scale this encodes in bands with a preview buffer attached, then decodes the
// finished stream at the same scale and compares sample by sample. Neither 45 nor 37 is a multiple
// of 8, so the right and bottom edges go through padding at every sampling.
TEST(CjpegPreview, EqualsTheDecoderAtEveryScale) {
    const int w = 45, h = 37;
    struct Fmt {
        int format, sampling;
        int planes = 0;  // non-zero: the planar format whose planes hold the input, the
                         // sampling set with 0x2009
    } fmts[] = {{0, 4}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {7, 1}, {7, 0}, {8, 1}, {9, 0}, {10, 1},
                {11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 3}, {21, 0}, {22, 0},
                {1, 3, 4}, {4, 0, 1}, {2, 2, 3}, {3, 1, 2}};
    // When planes is set, the encoder is still created with format, but the input is laid out for
    // planes and the sampling property is set to match. {1, 3, 4} therefore creates format 1,
    // switches to sampling 3 and feeds format 4 planes.
    for (const auto& fm : fmts) {
        Input in = MakeInput(fm.planes ? fm.planes : fm.format, w, h);
        for (int denom : {1, 2, 4, 8}) {
            VecStream vs;
            OVXJPG_ENCPARAM prm = VecParams(&vs, w, h, fm.format);
            prm.sampling = fm.sampling;
            OVXJPG_ENCODER enc;
            ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
            MInt32 v = fm.sampling;
            if (fm.planes) {
                ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_SAMPLING, &v, 4), 0u);
            }
            v = denom;
            ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_SCALE, &v, 4), 0u);
            MInt32 size[2] = {0, 0};
            // The size is asked for only after sampling and scale are set, since both affect it.
            // It covers the padded image, so the buffers below are sized from it and not from w
            // and h.
            ASSERT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_PREVIEW_SIZE, size, 8), 0u);
            const int pw = size[0], ph = size[1];
            // preview planes exactly as large as the padded preview
            const JpgEncoder* e = static_cast<const JpgEncoder*>(enc);
            std::vector<uint8_t> pv[3];
            MInt32 pitches[3] = {pw, 0, 0};
            // Both chroma components share pv[1], which has half the rows at the full pitch.
            // pitches[2] is filled as well because the comparison looks up the pitch by component.
            if (fm.format >= 21) {
                pv[0].assign(static_cast<size_t>(pw) * ph, 0);
                pitches[1] = pitches[2] = pw;
                pv[1].assign(static_cast<size_t>(pw) * (ph / 2), 0);
            } else if (fm.format <= 4) {
                pv[0].assign(static_cast<size_t>(pw) * ph, 0);
                for (int c = 1; c < e->numComps; c++) {
                    // Multiply before dividing: with 4:2:0 and pw = 48 this is 48 * 1 / 2 = 24,
                    // while dividing the factors first would give 0.
                    pitches[c] = pw * e->comp[c].h / e->hmax;
                    pv[c].assign(static_cast<size_t>(pitches[c]) * (ph * e->comp[c].v / e->vmax), 0);
                }
            } else {
                pitches[0] = fm.format <= 10 ? 2 * pw : (fm.format <= 14 ? 2 * pw : 3 * pw);
                pitches[1] = pitches[2] = pitches[0];
                pv[0].assign(static_cast<size_t>(pitches[0]) * ph, 0);
            }
            MUInt8* planes[3] = {pv[0].data(), pv[1].empty() ? nullptr : pv[1].data(),
                                 pv[2].empty() ? nullptr : pv[2].data()};
            // The second chroma pointer starts one byte after the first, so the two components
            // interleave in pv[1]; pv[2] stays empty.
            if (fm.format >= 21) planes[2] = pv[1].data() + 1;
            OVXJPG_ENCPREVIEW pr{planes, pitches};
            ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_BUFFER, &pr, sizeof(pr)), 0u);
            // The 37 rows go in as bands of 16, 16 and 5, so the preview has to carry on correctly
            // across calls and finish on a short band.
            for (int row = 0; row < h; row += 16) {
                MInt32 f = row, n = row + 16 > h ? h - row : 16;
                ASSERT_EQ(ovxJpgEncoderScanlines(enc, in.p, in.s, &f, &n), 0u);
            }
            ASSERT_EQ(ovxJpgEncoderDestroy(enc), 0u);
            auto img = djtest::Decode(vs.data, denom);
            ASSERT_EQ(img.result, 0u);
            for (int c = 0; c < img.components; c++) {
                Place pl = PreviewPlace(fm.format, fm.sampling, c);
                const int pitch = pitches[c == 0 || pl.plane == 0 ? 0 : c];
                if (fm.format >= 21 && c == 2) pl.offset = 1;
                // This resolves the next-row codes. With pitches[0] = 96, -1 becomes 97 and -2
                // becomes 96.
                int offset = pl.offset < 0 ? (pl.offset == -1 ? pitches[0] + 1 : pitches[0]) : pl.offset;
                int bad = 0;
                // The loops cover the dimensions the decoder reports, not the padded preview.
                // Mismatches are counted so that a broken component gives one message and not
                // thousands.
                for (int y = 0; y < img.height[c]; y++)
                    for (int x = 0; x < img.width[c]; x++) {
                        // Example: format 7, sampling 0, component 1, x = 3, y = 2 and pitch 96
                        // give 1 + 2 * 2 * 96 + 3 * 4 = 397. Only the first row of each doubled
                        // chroma pair is read.
                        size_t at = static_cast<size_t>(offset) + static_cast<size_t>(y) * pl.rowMul * pl.pitchMul * pitch +
                                    static_cast<size_t>(x) * pl.step;
                        if (pv[pl.plane][at] != img.at(c, x, y)) bad++;
                    }
                EXPECT_EQ(bad, 0) << "format " << fm.format << " s" << fm.sampling << " 1/" << denom << " comp " << c;
            }
        }
    }
}

TEST(CjpegPreview, SizeAndRefusals) {
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 100, 60, 1);
    OVXJPG_ENCODER enc;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    // The -1 values are markers: the query succeeds with no scale set, so only unchanged markers
    // show that nothing was written.
    MInt32 size[2] = {-1, -1}, v = 0;
    // off: nothing written
    EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_PREVIEW_SIZE, size, 8), 0u);
    EXPECT_EQ(size[0], -1);
    v = 2;
    ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_SCALE, &v, 4), 0u);
    EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_PREVIEW_SIZE, size, 8), 0u);
    // 4:2:0 pads to multiples of 16, so 100 x 60 becomes 112 x 64, and half of that is 56 x 32.
    EXPECT_EQ(size[0], 56);
    EXPECT_EQ(size[1], 32);
    ovxJpgEncoderDestroy(enc);
    // formats without a preview
    for (int format : {5, 6, 16, 23}) {
        VecStream s2;
        OVXJPG_ENCPARAM p2 = VecParams(&s2, 16, 16, format);
        p2.sampling = format == 6 ? 0 : (format == 23 ? 0 : 3);
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &p2), 0u) << format;
        v = 1;
        // Setting the scale succeeds even for these formats; the refusal comes only when a buffer
        // is attached.
        ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_SCALE, &v, 4), 0u);
        std::vector<uint8_t> buf(1024);
        // Real pointers and non-zero pitches are passed, so a missing buffer cannot be the reason
        // for the refusal.
        MUInt8* planes[3] = {buf.data(), buf.data(), buf.data()};
        MInt32 pitches[3] = {16, 16, 16};
        OVXJPG_ENCPREVIEW pr{planes, pitches};
        EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_BUFFER, &pr, sizeof(pr)), OVXJPG_ERR_UNSUPPORTED);
        ovxJpgEncoderDestroy(enc);
    }
}

// A flat block of 200 has a DC of 8 * (200 - 128) = 576, and 576 / 8 + 128 gives 200 back. Quality
// 100 keeps quantisation from shifting that value. At 1/8 each 8 x 8 block yields one sample, so
// 24 x 16 becomes 3 x 2.
TEST(CjpegPreview, OneEighthIsDcPlus128) {
    auto pl = MakePlanes(0, 24, 16, 1, true, 200);
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 24, 16, 0);
    OVXJPG_ENCODER enc;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    MInt32 v = 8, q = 100;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &q, 4);
    ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_SCALE, &v, 4), 0u);
    std::vector<uint8_t> pv(3 * 2, 0);
    MUInt8* planes[3] = {pv.data(), nullptr, nullptr};
    MInt32 pitches[3] = {3, 0, 0};
    OVXJPG_ENCPREVIEW pr{planes, pitches};
    ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_BUFFER, &pr, sizeof(pr)), 0u);
    MInt32 f = 0, n = 16;
    ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
    ovxJpgEncoderDestroy(enc);
    EXPECT_EQ(pv, std::vector<uint8_t>(6, 200));
}

namespace {

// Reads in host byte order; memcpy avoids any alignment demand on p.
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// The image has 4 rows of 10 MCUs, and interval 4 indexes columns 0, 4 and 8, so there are 12
// entries. Restart interval 7 does not divide the row length, so restarts drift across the columns
// and meet only some entries.
TEST(CjpegIndex, BlockLayoutAndEntries) {
    for (int restart : {0, 7}) {
        auto pl = MakePlanes(1, 160, 64, 4);
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 160, 64, 1);
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        MInt32 v = 4;
        ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_INDEX_INTERVAL, &v, 4), 0u);
        v = 2;  // ignored: an index exists
        ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_INDEX_INTERVAL, &v, 4), 0u);
        if (restart) ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_RESTART, &restart, 4);
        OVXJPG_ENCINDEX ix{0, nullptr};
        // 48 rows cover three of the four MCU rows, so the index is still incomplete and must be
        // reported as missing until the last 16 rows arrive.
        MInt32 f = 0, n = 48;
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
        EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_INDEX, &ix, sizeof(ix)), OVXJPG_ERR_NOINDEX);
        f = 48;
        n = 16;
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
        ASSERT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_INDEX, &ix, sizeof(ix)), 0u);
        // 16 header bytes, 12 bit positions of 4 bytes and 12 * 3 predictors of 2 bytes: 16 + 48 +
        // 72 = 136.
        ASSERT_EQ(ix.size, 136);
        // The block is copied out first because the encoder is destroyed before the checks run.
        std::vector<uint8_t> block(static_cast<uint8_t*>(ix.block), static_cast<uint8_t*>(ix.block) + ix.size);
        ASSERT_EQ(ovxJpgEncoderDestroy(enc), 0u);
        EXPECT_EQ(U32(&block[0]), 0x18100C0Du);
        // The header words after the first are the interval, the number of entries and the number
        // of predictors, 12 * 3 = 36.
        EXPECT_EQ(U32(&block[4]), 4u);
        EXPECT_EQ(U32(&block[8]), 12u);
        EXPECT_EQ(U32(&block[12]), 36u);
        // each entry against the decoder standing at that MCU (columns 0, 4, 8)
        std::vector<uint8_t> file = vs.data;
        for (int e = 0; e < 12; e++) {
            const int col = 4 * (e % 3), row = e / 3;
            // Each entry gets a fresh decoder, so its position and predictors come from decoding
            // up to that MCU and not from an earlier seek.
            MStream ms = MStreamOpenFromMemoryBlock(file.data(), static_cast<MUInt32>(file.size()));
            OVXJPG_DECPARAM dp{};
            dp.stream = ms;
            OVXJPG_DECODER dec = nullptr;
            ASSERT_EQ(ovxJpgDecoderCreate(&dec, &dp), 0u);
            OVXJPG_READREQ pos{OVXJPG_READ_POSITION, 0, col, row, nullptr};
            ASSERT_EQ(ovxJpgDecoderReadMCUs(dec, &pos), 0u);
            MUInt32 bit = JpgBrBitPosition(&dec->br);
            MUInt32 stored = U32(&block[16 + 4 * e]);
            // With interval 7 this holds for MCU 14 (entry 4) and MCU 28 (entry 8). MCU 0 is
            // excluded because no marker precedes it.
            const bool atRestart = restart && (row * 10 + col) % restart == 0 && (row || col);
            if (!atRestart) {
                bool same = stored == bit;
                // After an 0xFF data byte the stream carries a stuffed zero byte, and the two
                // sides may stand on different sides of it, 8 bits apart. For positions 800 and
                // 808, byte 99 must be 0xFF.
                bool stuffing = (stored + 8 == bit || stored == bit + 8) && file[std::min(stored, bit) / 8 - 1] == 0xFF;
                EXPECT_TRUE(same || stuffing) << "entry " << e << ": " << stored << " vs " << bit;
                for (int c = 0; c < 3; c++) {
                    int16_t dc;
                    // Predictors follow the 48 bytes of positions, three to an entry: entry 5,
                    // component 2 is at 16 + 48 + 2 * 17 = 98.
                    std::memcpy(&dc, &block[16 + 48 + 2 * (3 * e + c)], 2);
                    EXPECT_EQ(dc, static_cast<int16_t>(dec->comp[c].dcPred)) << "entry " << e << " comp " << c;
                }
            } else {
                // the position before the pad bits and the marker of this MCU
                const int m = (row * 10 + col) / restart - 1;
                // Rounding up to a whole byte skips the pad bits: bit 805 leads to byte 101, where
                // the marker must start. Marker numbers count from 0 and wrap after 7, so MCU 14
                // expects 0xD1 and MCU 28 expects 0xD3.
                const size_t at = (stored + 7) / 8;
                ASSERT_LT(at + 1, file.size());
                EXPECT_EQ(file[at], 0xFF) << e;
                EXPECT_EQ(file[at + 1], 0xD0 + (m & 7)) << e;
            }
            // The decoder goes first because it was created on this stream.
            ovxJpgDecoderDestroy(dec);
            MStreamClose(ms);
        }
    }
}

TEST(CjpegIndex, MemorySizeAndGeometry) {
    // by memory size: 160 x 64 4:2:0 has 4 MCU rows of 10; 5 x 2 bytes per
    // entry: 120 bytes give 3 entries per row, interval 3
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 160, 64, 1);
    OVXJPG_ENCODER enc;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    MInt32 v = 120;
    ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_INDEX_MEMSIZE, &v, 4), 0u);
    EXPECT_EQ(static_cast<JpgEncoder*>(enc)->idxInterval, 3);
    // Two bytes cannot hold even one 10-byte entry, so the count is held at one per row and the
    // interval becomes the full 10 MCUs. Unlike a repeated interval property, a new memory size
    // replaces the earlier result.
    v = 2;
    ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_INDEX_MEMSIZE, &v, 4), 0u);  // one entry a row
    EXPECT_EQ(static_cast<JpgEncoder*>(enc)->idxInterval, 10);
    ovxJpgEncoderDestroy(enc);
    // the height still grows: no MCU rows to divide by
    VecStream v2;
    OVXJPG_ENCPARAM p2 = VecParams(&v2, 160, 0, 1);
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &p2), 0u);
    v = 1000;
    EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_INDEX_MEMSIZE, &v, 4), OVXJPG_ERR_UNSUPPORTED);
    ovxJpgEncoderDestroy(enc);
    // an index made for 32 x 32 and then a larger image: entries beyond N
    // are never written
    auto pl = MakePlanes(1, 64, 64);
    VecStream v3;
    OVXJPG_ENCPARAM p3 = VecParams(&v3, 32, 32, 1);
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &p3), 0u);
    v = 1;
    ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_INDEX_INTERVAL, &v, 4), 0u);
    // The index was laid out for 2 x 2 MCUs; the image now grows to 4 x 4 MCUs before any row is
    // encoded.
    MInt32 sz[2] = {64, 64};
    ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_IMAGE_SIZE, sz, 8), 0u);
    MInt32 f = 0, n = 64;
    ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
    OVXJPG_ENCINDEX ix{0, nullptr};
    EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_INDEX, &ix, sizeof(ix)), 0u);
    // The size still reflects the original 4 entries: 16 + 16 + 24 = 56 bytes, although 16 MCUs
    // were encoded.
    EXPECT_EQ(ix.size, 16 + 4 * 4 + 2 * 4 * 3);
    ovxJpgEncoderDestroy(enc);
}

TEST(CjpegPreview, QualitySetAfterThePreviewScale) {
    // the preview follows the tables of the file, whatever the order of the
    // properties
    auto pl = MakePlanes(0, 16, 16, 3);
    std::vector<uint8_t> pv[2];
    std::vector<uint8_t> files[2];
    // Order 0 sets the scale before the quality, order 1 the quality before the scale; the rest of
    // the setup is identical.
    for (int order = 0; order < 2; order++) {
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 16, 16, 0);
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        MInt32 q = 30, s = 1;
        if (order) ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &q, 4);
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_SCALE, &s, 4);
        if (!order) ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &q, 4);
        pv[order].assign(256, 0);
        MUInt8* planes[3] = {pv[order].data(), nullptr, nullptr};
        MInt32 pitches[3] = {16, 0, 0};
        OVXJPG_ENCPREVIEW pr{planes, pitches};
        ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PREVIEW_BUFFER, &pr, sizeof(pr)), 0u);
        MInt32 f = 0, n = 16;
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
        ovxJpgEncoderDestroy(enc);
        files[order] = vs.data;
    }
    // Equal previews alone could both be wrong, so one of them is also checked against the decoded
    // file. At 16 x 16 and full scale there is no padding, which lets whole vectors be compared.
    EXPECT_EQ(pv[0], pv[1]);
    auto img = djtest::Decode(files[0], 1);
    ASSERT_EQ(img.result, 0u);
    EXPECT_EQ(img.plane[0], pv[0]);
}
