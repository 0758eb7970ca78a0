// Encoder behaviour checked without a peer: header bytes, quantisation
// tables, the forward DCT kernels (each SIMD twin against the plain one), the
// block coder's bits, flat images whose entropy data is known by hand, and
// the error and edge cases of the row call, properties and destroy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "jpeg/cjpeg_img.h"
#include "tests/jpeg/cjpeg_test_util.h"

using namespace cjt;

namespace {

// The list holds int so that runtime values such as t or 19 + symbols[i] can stand in it. A list
// of uint8_t would refuse them as narrowing. Each value is cut to its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> l) {
    std::vector<uint8_t> v;
    for (int x : l) v.push_back(static_cast<uint8_t>(x));
    return v;
}

// The length test comes first, so a buffer too short for head at this offset gives false and
// std::equal never runs past the end.
bool StartsWith(const std::vector<uint8_t>& b, const std::vector<uint8_t>& head, size_t at = 0) {
    return b.size() >= at + head.size() && std::equal(head.begin(), head.end(), b.begin() + at);
}

}  // namespace

// The offsets follow from the segment sizes. SOI takes 2 bytes and APP0 18, so the tables start at
// 20. Each DQT takes 2 + 67 = 69, which puts SOF at 158. SOF takes 19, so the first DHT is at 177.
// Two DHT of 33 bytes and two of 183 put SOS at 609. A change in the size or order of any segment
// moves all the checks after it.
TEST(CjpegHeader, Yuv420HeaderBytes) {
    EncodeOpts o;
    o.quality = 85;
    auto r = Encode(MakePlanes(1, 16, 16), o);
    ASSERT_EQ(r.scan, 0u);
    ASSERT_EQ(r.destroy, 0u);
    const auto& b = r.bytes;
    EXPECT_TRUE(StartsWith(b, Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01,
                                     0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00})));
    // the two DQT segments in zigzag order
    MUInt16 q[2][64];
    JpgEncQuantTable(85, 0, q[0]);
    JpgEncQuantTable(85, 1, q[1]);
    for (int t = 0; t < 2; t++) {
        size_t at = 20 + 69 * t;
        ASSERT_TRUE(StartsWith(b, Bytes({0xFF, 0xDB, 0x00, 0x43, t}), at));
        // The file stores quantisers in zigzag order while JpgEncQuantTable fills them in natural
        // order, so position k in the file is compared with entry jpg_natural_order[k]. The 5
        // skips the marker, the length and the table id.
        for (int k = 0; k < 64; k++) EXPECT_EQ(b[at + 5 + k], q[t][jpg_natural_order[k]]) << t << " " << k;
    }
    size_t sof = 20 + 2 * 69;
    // The image is 16 x 16, so a swap of height and width would not show here; the 45 x 37 image
    // further down tells them apart. Component 1 has factors 2x2 and table 0, components 2 and 3
    // have 1x1 and table 1.
    EXPECT_TRUE(StartsWith(b, Bytes({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00,
                                     0x02, 0x11, 0x01, 0x03, 0x11, 0x01}), sof));
    // DHT DC 0, AC 0, DC 1, AC 1, then SOS
    size_t at = sof + 19;
    const int classes[4] = {0x00, 0x10, 0x01, 0x11};
    // Symbol counts of the typical tables: 12 DC categories (0 to 11) and 162 AC run/size pairs. A
    // DHT length is 2 for itself, 1 for class and id, 16 for the counts, plus the symbols, hence
    // 19 + n.
    const int symbols[4] = {12, 162, 12, 162};
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(StartsWith(b, Bytes({0xFF, 0xC4, 0x00, 19 + symbols[i], classes[i]}), at)) << i;
        at += 2 + 19 + symbols[i];
    }
    EXPECT_TRUE(StartsWith(b, Bytes({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}), at));
    EXPECT_TRUE(StartsWith(b, Bytes({0xFF, 0xD9}), b.size() - 2));
}

TEST(CjpegHeader, GreyHasOneTableOfEachKind) {
    auto r = Encode(MakePlanes(0, 8, 8));
    ASSERT_EQ(r.destroy, 0u);
    const auto& b = r.bytes;
    long sof = FindSegment(b, 0xC0), sos = FindSegment(b, 0xDA);
    ASSERT_GT(sof, 0);
    ASSERT_GT(sos, 0);
    // A frame header is 8 + 3 * components bytes long, so 11 for one component; the scan header
    // below is 6 + 2 * components, so 8. FindSegment's result points at the 0xFF, which puts the
    // length two bytes on.
    EXPECT_EQ((b[sof + 2] << 8) | b[sof + 3], 11);
    EXPECT_EQ((b[sos + 2] << 8) | b[sos + 3], 8);
    int dqt = 0, dht = 0;
    // Steps from marker to marker by 2 + length, starting after SOI, which has no length. The walk
    // must end at SOS, because the entropy-coded data after it has no length to step by. The i + 4
    // test keeps the two length bytes inside the buffer.
    for (size_t i = 2; i + 4 <= b.size() && b[i + 1] != 0xDA; i += 2 + ((b[i + 2] << 8) | b[i + 3])) {
        dqt += b[i + 1] == 0xDB;
        dht += b[i + 1] == 0xC4;
    }
    EXPECT_EQ(dqt, 1);
    EXPECT_EQ(dht, 2);
}

TEST(CjpegHeader, ApplicationDataReplacesJfif) {
    std::vector<uint8_t> app(30);
    app[0] = 0xFF;
    app[1] = 0xE1;
    app[2] = 0;
    // The length field counts itself but not the marker: 30 bytes less 2 is 28. The property takes
    // the whole segment, marker included.
    app[3] = 28;
    for (int i = 4; i < 30; i++) app[i] = static_cast<uint8_t>(i);
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 8, 8, 0);
    OVXJPG_ENCODER enc;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_APPDATA, app.data(), 30), 0u);
    auto pl = MakePlanes(0, 8, 8);
    MInt32 f = 0, n = 8;
    ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
    ASSERT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    ASSERT_GT(vs.data.size(), 34u);
    EXPECT_TRUE(StartsWith(vs.data, Bytes({0xFF, 0xD8})));
    EXPECT_TRUE(std::equal(app.begin(), app.end(), vs.data.begin() + 2));
    // With SOI at 0 and the 30 application bytes at 2 to 31, DQT directly at 32 shows that no APP0
    // was written besides them.
    EXPECT_TRUE(StartsWith(vs.data, Bytes({0xFF, 0xDB}), 32));
}

// The luminance values follow the usual scaling. Quality 85 gives 200 - 170 = 30 percent, so 16
// becomes (16 * 30 + 50) / 100 = 5 and 121 becomes 36. Chrominance at quality 10 and below stays
// at 41 and 238, which agrees with 240 percent: (17 * 240 + 50) / 100 = 41. Entries are held
// within 1 to 255, and qualities outside 1 to 100 give the same values as the nearest end.
TEST(CjpegQuant, QualityScaling) {
    struct Case {
        int quality, lum0, chr0, lumMax, chrMax;
    } cases[] = {
        {85, 5, 5, 36, 30}, {10, 80, 41, 255, 238}, {0, 255, 41, 255, 238}, {-7, 255, 41, 255, 238},
        {1, 255, 41, 255, 238}, {50, 16, 17, 121, 99}, {100, 1, 1, 1, 1}, {150, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        MUInt16 l[64], ch[64];
        JpgEncQuantTable(c.quality, 0, l);
        JpgEncQuantTable(c.quality, 1, ch);
        EXPECT_EQ(l[0], c.lum0) << c.quality;
        EXPECT_EQ(ch[0], c.chr0) << c.quality;
        EXPECT_EQ(*std::max_element(l, l + 64), c.lumMax) << c.quality;
        EXPECT_EQ(*std::max_element(ch, ch + 64), c.chrMax) << c.quality;
    }
}

// The output has two halves: entry i is the multiplier for quantiser i, and entry 64 + i is its
// rounding term. The kernels get both through one pointer, so the array must have 128 entries.
TEST(CjpegQuant, MultipliersAndRoundingTerms) {
    MUInt16 q[64], m[128];
    for (int i = 0; i < 64; i++) q[i] = 1;
    JpgEncBuildMultipliers(q, m);
    EXPECT_EQ(m[0], 4096);
    // Read as a signed 16-bit number, 53809 would be -11727, so a kernel that multiplies signed
    // would turn the sign of this coefficient.
    EXPECT_EQ(m[63], 53809);          // above 32767, used unsigned
    EXPECT_EQ(m[64], 4096 >> 1);      // Q = 1: half the scale factor
    EXPECT_EQ(m[64 + 63], 53809 >> 1);
    q[0] = 2;
    JpgEncBuildMultipliers(q, m);
    EXPECT_EQ(m[0], 2048);
    // For a divisor of 2 the rounding term is 16384, not half of the multiplier 2048, so the
    // divisor 1 is a case of its own and needs its own check.
    EXPECT_EQ(m[64], 16384);
}

namespace {

// The patterns are laid out for rows of 32 bytes. In the last one i ^ (i / 32) has the parity of
// column plus row, which makes a checkerboard: byte 0 is 255, byte 1 is 0, and byte 32, the start
// of the next row, is 0 again. The stripes are four bytes wide, so a kernel reading with step 4
// sees 0 and 255 in turn.
void Fill(std::vector<uint8_t>& buf, std::mt19937& rng, int kind) {
    for (size_t i = 0; i < buf.size(); i++) {
        switch (kind) {
            case 0: buf[i] = rng() & 0xFF; break;
            case 1: buf[i] = (rng() & 1) ? 255 : 0; break;     // extremes
            case 2: buf[i] = ((i / 4) & 1) ? 255 : 0; break;   // high-frequency stripes
            default: buf[i] = ((i ^ (i / 32)) & 1) ? 0 : 255; break;
        }
    }
}

}  // namespace

TEST(CjpegFdct, FlatBlocks) {
    MUInt16 q[64], m[128];
    for (int i = 0; i < 64; i++) q[i] = 1;
    JpgEncBuildMultipliers(q, m);
    std::vector<uint8_t> flat(64, 128), white(64, 255);
    for (int hq = 0; hq < 2; hq++) {
        // Runs the plain kernel and the one selected for this processor on the same input. They
        // may be the same function where no vector kernel applies.
        for (JpgFdctProc k : {hq ? JpgFDCTQ_HQ_C : JpgFDCTQ_C, JpgFdctSelect(hq).one}) {
            MInt16 out[64];
            k(out, flat.data(), 1, 8, m);
            for (int i = 0; i < 64; i++) EXPECT_EQ(out[i], 0);
            k(out, white.data(), 1, 8, m);
            // Samples are shifted down by 128, so white is 127 throughout. The DC term is the sum
            // over 8: 127 * 64 / 8 = 1016, and the quantiser of 1 leaves it unchanged. A sample of
            // 128 becomes 0, which explains the zeros above.
            EXPECT_EQ(out[0], 1016);
            for (int i = 1; i < 64; i++) EXPECT_EQ(out[i], 0);
        }
    }
}

TEST(CjpegFdct, StepsAndBadStep) {
    MUInt16 q[64], m[128];
    JpgEncQuantTable(90, 0, q);
    JpgEncBuildMultipliers(q, m);
    std::mt19937 rng(7);
    // Eight rows of 32 bytes are just enough for step 4, whose last sample is at 7 * 32 + 7 * 4 =
    // 252 of 256.
    std::vector<uint8_t> wide(8 * 32);
    Fill(wide, rng, 0);
    MInt16 ref[64], out[64];
    // The step is the distance in bytes between neighbouring samples of a row, as interleaved
    // images need it. Samples gathered by hand into a tight 8 x 8 block and coded with step 1 give
    // the result that the stepped read must match.
    for (int step = 1; step <= 4; step++) {
        std::vector<uint8_t> packed(64);
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) packed[r * 8 + c] = wide[r * 32 + c * step];
        for (int hq = 0; hq < 2; hq++) {
            (hq ? JpgFDCTQ_HQ_C : JpgFDCTQ_C)(ref, packed.data(), 1, 8, m);
            (hq ? JpgFDCTQ_HQ_C : JpgFDCTQ_C)(out, wide.data(), step, 32, m);
            EXPECT_EQ(0, std::memcmp(ref, out, sizeof(ref))) << step;
            JpgFdctSelect(hq).one(out, wide.data(), step, 32, m);
            EXPECT_EQ(0, std::memcmp(ref, out, sizeof(ref))) << step;
        }
    }
    // Steps outside 1 to 4 must leave the output alone. The value 77 is put there first, so that
    // any write, even of zeros, would show.
    for (int step : {0, 5, -1}) {
        for (int i = 0; i < 64; i++) out[i] = 77;
        JpgFDCTQ_C(out, wide.data(), step, 32, m);
        JpgFdctSelect(1).one(out, wide.data(), step, 32, m);
        for (int i = 0; i < 64; i++) EXPECT_EQ(out[i], 77);
    }
}

// Every kernel this processor runs (SSE2, AVX2, NEON), for one block and for
// two at once, gives the plain kernels' integers.
TEST(CjpegFdct, SimdMatchesPlain) {
    std::mt19937 rng(11);
    std::vector<uint8_t> buf(64 * 4), other(64 * 4);
    for (int hq = 0; hq < 2; hq++) {
        // Index 0 holds the plain kernel and the last filled entry is the one JpgFdctSelect picks;
        // the checks below hold the list to that order.
        JpgFdctKernel kernels[4];
        const int n = JpgFdctKernels(hq, kernels, 4);
        ASSERT_GE(n, 1);
        EXPECT_STREQ(kernels[0].name, "plain");
        EXPECT_EQ(JpgFdctSelect(hq).two, kernels[n - 1].two);
        for (int quality : {1, 50, 90, 98, 100}) {
            // The two blocks get different tables, luminance for one and chrominance for the
            // other, so a two-block kernel that mixes up m and m2 gives different numbers. At
            // quality 100 both tables are all ones and cannot show it.
            MUInt16 q[64], m[128], q2[64], m2[128];
            JpgEncQuantTable(quality, quality & 1, q);
            JpgEncBuildMultipliers(q, m);
            JpgEncQuantTable(quality, 1 - (quality & 1), q2);
            JpgEncBuildMultipliers(q2, m2);
            for (int iter = 0; iter < 2000; iter++) {
                Fill(buf, rng, iter & 3);
                Fill(other, rng, (iter + 1) & 3);
                // The second block mostly shares the first one's step, but in one group of four
                // iterations out of three it has its own. At iter 12, iter / 4 is 3, so step is 1
                // and step2 is 4. The differing strides of 32 and 24 likewise catch a kernel that
                // uses one block's layout for both.
                const int step = 1 + (iter % 4), step2 = (iter / 4) % 3 ? step : 1 + (iter / 4) % 4;
                // The reference for both blocks lies in one array, first block at 0 and second at
                // 64, which is the layout the two-block kernels write.
                MInt16 a[128], b[128];
                (hq ? JpgFDCTQ_HQ_C : JpgFDCTQ_C)(a, buf.data(), step, 32, m);
                (hq ? JpgFDCTQ_HQ_C : JpgFDCTQ_C)(a + 64, other.data(), step2, 24, m2);
                for (int k = 0; k < n; k++) {
                    // Filled with a pattern before each kernel, so that a coefficient left
                    // unwritten cannot pass on the result of the kernel before it.
                    std::memset(b, 0x55, sizeof(b));
                    kernels[k].one(b, buf.data(), step, 32, m);
                    // 128 bytes are 64 coefficients of 16 bits: only the first block is compared
                    // here, since the one-block kernel writes no second. The check after the
                    // two-block call covers all 256 bytes.
                    ASSERT_EQ(0, std::memcmp(a, b, 128)) << kernels[k].name << " q" << quality << " " << iter << " " << hq;
                    kernels[k].two(b, buf.data(), other.data(), step, step2, 32, 24, m, m2);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof(a)))
                        << kernels[k].name << " two, q" << quality << " " << iter << " " << hq;
                }
            }
        }
    }
}

TEST(CjpegFdct, RoundingDiffersOnlyAtHalves) {
    // Both kernels share the transform; the rounding one adds r before the shift.
    std::mt19937 rng(5);
    std::vector<uint8_t> buf(64);
    MUInt16 q[64], m[128];
    JpgEncQuantTable(75, 0, q);
    JpgEncBuildMultipliers(q, m);
    int differ = 0;
    for (int iter = 0; iter < 500; iter++) {
        Fill(buf, rng, 0);
        MInt16 t[64], r[64];
        JpgFDCTQ_C(t, buf.data(), 1, 8, m);
        JpgFDCTQ_HQ_C(r, buf.data(), 1, 8, m);
        for (int i = 0; i < 64; i++) {
            // Magnitudes are compared because truncation goes towards zero for both signs.
            // Rounding may then keep a magnitude or raise it by one, but never lower it: 2.7 gives
            // 2 and 3, -2.7 gives -2 and -3.
            int d = std::abs(r[i]) - std::abs(t[i]);
            EXPECT_TRUE(d == 0 || d == 1);
            // A truncated value may be 0 where the rounded one is 1 or -1, and zero has no sign to
            // compare.
            if (r[i] && t[i]) {
                EXPECT_EQ(r[i] > 0, t[i] > 0);
            }
            differ += d;
        }
    }
    // Without this the test would also pass if both names led to the same kernel.
    EXPECT_GT(differ, 0);
}

namespace {

// A bit writer over a local buffer with the typical luminance tables.
struct CoderRig {
    // The buffer is larger than the size told to the writer. That size is the nominal flush limit,
    // and a block may run past it into the reserve, so the extra bytes must really be there.
    std::vector<uint8_t> buf = std::vector<uint8_t>(4096 + JPGENC_RESERVE);
    JpgHuffCode dc[12], ac[256];
    MUInt32 coefCodes[256];
    JpgHuffCounts dcs{}, acs{};
    JpgBitWriter bw{};
    JpgEncComp comp{};
    VecStream vs;
    // The writer keeps plain pointers to buf, dc, ac and coefCodes, so a copy of a rig would still
    // point into the first one. Each test case builds its own. The counts arrays have 17 entries,
    // as bits[i] is the number of codes of length i and index 0 stands for no length.
    CoderRig() {
        std::memcpy(dcs.bits, jpg_bits_dc_luminance, 17);
        std::memcpy(dcs.vals, jpg_val_dc_luminance, 12);
        std::memcpy(acs.bits, jpg_bits_ac_luminance, 17);
        std::memcpy(acs.vals, jpg_val_ac_luminance, 162);
        EXPECT_EQ(MakeStdHuffCodeTable(&dcs, dc, 12), 0u);
        EXPECT_EQ(MakeStdHuffCodeTable(&acs, ac, 256), 0u);
        bw.buffer = buf.data();
        bw.size = 4096;
        JpgEncHufInit(&bw, &vs, VecStreamProc);
        bw.dc[0] = dc;
        bw.ac[0] = ac;
        bw.acCode[0] = coefCodes;
        // coefCodes is derived from ac, so this must follow the making of the AC table and be
        // repeated after any change to ac.
        JpgEncBuildCoefCodes(ac, coefCodes);
        bw.se = 63;
    }
    // Bits written so far as a string of 0 and 1.
    std::string Bits() const {
        // Stuffed zeros are left out, so the string is the code as the block coder meant it. The
        // unfinished byte at wp holds its pending bits at the top: after 001010, pending is 6 and
        // the byte begins with those six bits.
        std::string s;
        for (const uint8_t* p = bw.buffer; p < bw.wp; p++) {
            for (int i = 7; i >= 0; i--) s += ((*p >> i) & 1) ? '1' : '0';
            if (*p == 0xFF) p++;  // the stuffed 0x00
        }
        for (int i = 0; i < bw.pending; i++) s += ((*bw.wp >> (7 - i)) & 1) ? '1' : '0';
        return s;
    }
};

}  // namespace

TEST(CjpegHuffman, BlockBits) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> coefs;  // (natural index, value)
        int pred;
        const char* bits;
    } cases[] = {
        {"zeros", {}, 0, "001010"},
        {"dc -1", {{0, -1}}, 0, "0100" "1010"},
        {"dc +1", {{0, 1}}, 0, "0101" "1010"},
        // 17 zeros then a 1 at zigzag 18: ZRL, then run 1 size 1 (1100), bit 1, EOB
        {"zrl", {{jpg_natural_order[18], 1}}, 0, "00" "11111111001" "1100" "1" "1010"},
        // last coefficient at zigzag 63: three ZRL, run 14 size 1, no EOB
        {"no eob", {{63, 1}}, 0, "00" "11111111001" "11111111001" "11111111001" "1111111111101011" "1"},
    };
    // A fresh rig for each case starts on a byte boundary with no bits pending, so the string
    // holds this block alone. An empty block is DC category 0 (00) and EOB (1010). A DC of -1 is
    // category 1 (010), value bit 0, and EOB.
    for (const auto& c : cases) {
        CoderRig rig;
        MInt16 block[64] = {};
        for (auto [i, v] : c.coefs) block[i] = static_cast<MInt16>(v);
        rig.comp.dcPred = static_cast<MInt16>(c.pred);
        ASSERT_EQ(JpgEncBlock(&rig.bw, block, &rig.comp), 0u) << c.name;
        EXPECT_EQ(rig.Bits(), c.bits) << c.name;
    }
}

TEST(CjpegHuffman, LastPositionAndPredictor) {
    CoderRig rig;
    MInt16 block[64] = {};
    block[0] = 40;
    block[jpg_natural_order[5]] = -3;
    ASSERT_EQ(JpgEncBlock(&rig.bw, block, &rig.comp), 0u);
    // The last position is counted in zigzag order: the -3 sits at natural index 2 but counts as
    // 5. The predictor becomes the block's own DC, from which the next block's difference is
    // taken.
    EXPECT_EQ(rig.comp.lastPos, 5);
    EXPECT_EQ(rig.comp.dcPred, 40);
}

TEST(CjpegHuffman, OutOfRangeAndMissingCodes) {
    // Limits are on the size category. A DC difference may have at most 11 bits, so 2048 is
    // refused, also when it comes from two values in range: 1024 - (-1024). An AC value may have
    // at most 10 bits, so 1024 is refused in either sign. Index 63 comes after 62 zeros and
    // therefore needs the ZRL code.
    struct Case {
        const char* name;
        int index, value, pred;
        bool dropZrl;
    } cases[] = {
        {"dc 2048", 0, 2048, 0, false},
        {"dc diff 2048", 0, 1024, -1024, false},
        {"ac 1024", 1, 1024, 0, false},
        {"ac -1024", 8, -1024, 0, false},
        {"zrl without code", 63, 1, 0, true},
    };
    for (const auto& c : cases) {
        CoderRig rig;
        if (c.dropZrl) {
            // A length of 0 marks a symbol without a code. The coefficient codes must be rebuilt
            // afterwards, or the coder would still work from the ones made with ZRL present.
            rig.ac[0xF0].len = 0;
            JpgEncBuildCoefCodes(rig.ac, rig.coefCodes);
        }
        MInt16 block[64] = {};
        block[c.index] = static_cast<MInt16>(c.value);
        rig.comp.dcPred = static_cast<MInt16>(c.pred);
        EXPECT_EQ(JpgEncBlock(&rig.bw, block, &rig.comp), OVXJPG_ERR_HUFFMAN) << c.name;
    }
    // a value of size 10 still codes
    CoderRig rig;
    // The largest values that pass: 2047 has 11 bits as a DC difference from 0, and 1023 has 10
    // bits as an AC value.
    MInt16 block[64] = {};
    block[1] = 1023;
    block[0] = 2047;
    EXPECT_EQ(JpgEncBlock(&rig.bw, block, &rig.comp), 0u);
}

namespace {

// T.81 F.1.2 written out bit by bit: the reference for the block coder.
struct RefCoder {
    std::vector<uint8_t> bytes;
    uint32_t cur = 0;
    int nbits = 0;
    // Sends the low len bits of code, highest first. Between calls cur holds nbits bits, 0 to 7,
    // at its low end, and a full byte of 0xFF is followed by a zero byte. A len of 0 puts nothing.
    void Put(uint32_t code, int len) {
        for (int i = len - 1; i >= 0; i--) {
            cur = (cur << 1) | ((code >> i) & 1);
            if (++nbits == 8) {
                bytes.push_back(static_cast<uint8_t>(cur));
                if (cur == 0xFF) bytes.push_back(0);
                cur = 0;
                nbits = 0;
            }
        }
    }
    // The number of bits in the magnitude, which is the JPEG size category: 0 gives 0, 1 gives 1,
    // -3 gives 2, 1024 gives 11.
    static int Size(int v) {
        int a = v < 0 ? -v : v, n = 0;
        while (a) a >>= 1, n++;
        return n;
    }
    // false where a value cannot be coded (the coder's 0x8004); what was put stays.
    bool Block(const MInt16* block, int* pred, const JpgHuffCode* dc, const JpgHuffCode* ac) {
        // The difference is taken in int, where two 16-bit values cannot overflow. The predictor
        // then moves before any check, so it also moves for a refused block; the comparison with
        // dcPred depends on that.
        const int diff = block[0] - *pred;
        *pred = block[0];
        int s = Size(diff);
        // The limit is tested before dc[s] is read, since the DC table has just the entries 0 to
        // 11.
        if (s > 11 || !dc[s].len) return false;
        Put(dc[s].code, dc[s].len);
        // Negative values are sent as value - 1 cut to s bits. For -3, s is 2 and -4 & 3 is 00,
        // while +3 is sent as 11, so the leading bit tells the sign. Category 0 has no value bits.
        if (s) Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1), s);
        int run = 0;
        for (int k = 1; k < 64; k++) {
            const int v = block[jpg_natural_order[k]];
            if (!v) {
                run++;
                continue;
            }
            // ZRL stands for 16 zeros and goes out only once a nonzero value is known to follow;
            // zeros at the end are left to EOB. A run of 17 becomes one ZRL and a run of 1.
            for (; run >= 16; run -= 16) {
                if (!ac[0xF0].len) return false;
                Put(ac[0xF0].code, ac[0xF0].len);
            }
            s = Size(v);
            // The loop above has brought run below 16, and with s at most 10 the index run * 16 +
            // s stays within its own run's row. Run 1 and size 1 is entry 0x11.
            if (s > 10 || !ac[run * 16 + s].len) return false;
            Put(ac[run * 16 + s].code, ac[run * 16 + s].len);
            Put(static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << s) - 1), s);
            run = 0;
        }
        // EOB is sent only when zeros remain after the last value. A value at zigzag 63 leaves run
        // at 0 and the block ends without it.
        if (run) Put(ac[0].code, ac[0].len);
        return true;
    }
};

}  // namespace

// Random blocks of every density, values up to the baseline limits and past
// them, runs of 16 and more, 0xFF bytes: the coder's bytes (its vector path
// where the processor has one, and its plain twin) are the reference's.
TEST(CjpegHuffman, CoderMatchesTheReference) {
    std::mt19937 rng(21);
    // The first round runs JpgEncBlock and the second JpgEncBlock_C. The random generator carries
    // on between them, so each round meets its own blocks and is checked against the reference,
    // not against the other round.
    for (int twin = 0; twin < 2; twin++) {
        CoderRig rig;
        RefCoder ref;
        int pred = 0;
        for (int b = 0; b < 3000; b++) {
            MInt16 block[64] = {};
            // Density goes from 0, an empty block, to 64, where every position is drawn. The range
            // goes from 1 to 1024, so its widest setting can by itself draw an AC of 1024 in
            // either sign, which is refused.
            const int density = static_cast<int>(rng() % 65), range = 1 << (rng() % 11);
            for (int i = 0; i < 64; i++)
                if (static_cast<int>(rng() % 64) < density) block[i] = static_cast<MInt16>(static_cast<int>(rng() % (2 * range + 1)) - range);
            // These three lines force cases that chance seldom gives: an AC value one past the
            // limit, a DC difference of exactly 2048 from the current predictor, and a value in
            // the last position, which means no EOB.
            if (b % 97 == 5) block[jpg_natural_order[1 + rng() % 63]] = static_cast<MInt16>(rng() & 1 ? 1024 : -1024);
            if (b % 89 == 7) block[0] = static_cast<MInt16>(pred + 2048);
            if (b % 7 == 0) block[63] = 1;
            const int before = pred;
            const bool ok = ref.Block(block, &pred, rig.dc, rig.ac);
            const MUInt32 r = (twin ? JpgEncBlock_C : JpgEncBlock)(&rig.bw, block, &rig.comp);
            // A refusal does not end the run. Both coders keep the bits put before the refused
            // value and both move the predictor, so the streams must still agree in the following
            // blocks.
            ASSERT_EQ(r, ok ? 0u : OVXJPG_ERR_HUFFMAN) << "block " << b;
            ASSERT_EQ(rig.comp.dcPred, static_cast<MInt16>(pred)) << "block " << b << " from " << before;
            const std::vector<uint8_t> got(rig.bw.buffer, rig.bw.wp);
            ASSERT_EQ(got, ref.bytes) << "block " << b << (twin ? " plain" : "");
            ASSERT_EQ(rig.bw.pending, ref.nbits) << "block " << b;
            if (ref.nbits) {
                // The reference keeps its partial byte at the low end and the writer at the high
                // end, hence the shift: with 6 bits it goes left by 2. The unused low bits of the
                // writer's byte must be zero.
                ASSERT_EQ(*rig.bw.wp, static_cast<uint8_t>(ref.cur << (8 - ref.nbits))) << "block " << b;
            }
            // The rig never flushes by itself in this test, so the output is wound back well
            // before it reaches the nominal 4096 bytes.
            if (rig.bw.wp - rig.bw.buffer > 3000) {
                // start again at the buffer's start, the pending bits kept
                const MInt32 shift = static_cast<MInt32>(rig.bw.wp - rig.bw.buffer);
                // The partial byte must move to the front before wp does. The pending count stays
                // the same, and the reference drops the same number of whole bytes, so the next
                // comparison starts level.
                rig.bw.buffer[0] = *rig.bw.wp;
                rig.bw.wp = rig.bw.buffer;
                ref.bytes.erase(ref.bytes.begin(), ref.bytes.begin() + shift);
            }
        }
    }
}

TEST(CjpegHuffman, NonZeroMaskEqualsPlain) {
    std::mt19937 rng(4);
    for (int iter = 0; iter < 2000; iter++) {
        MInt16 block[64];
        // About two values in three are zero, which gives masks with mixed bits.
        for (auto& v : block) v = rng() % 3 ? 0 : static_cast<MInt16>(rng());
        // The magnitude of -32768 does not fit in 16 bits, so a mask that is built from absolute
        // values could go wrong just here.
        if (iter == 0) std::fill(block, block + 64, static_cast<MInt16>(-32768));
        ASSERT_EQ(JpgEncNonZero(block), JpgEncNonZero_C(block)) << iter;
    }
}

TEST(CjpegHuffman, StuffingAfterFF) {
    CoderRig rig;
    // DC category 11 (code 111111110) with value bits 11111111111: bytes FF FF ... stuffed
    MInt16 block[64] = {};
    block[0] = 2047;
    ASSERT_EQ(JpgEncBlock(&rig.bw, block, &rig.comp), 0u);
    // 111111110 11111111111 1010: FF (00) 7F FA, four bytes for three
    ASSERT_EQ(rig.bw.wp - rig.bw.buffer, 4);
    // 9 code bits, 11 value bits and 4 for EOB make 24, so three bytes are filled exactly and
    // nothing is left pending.
    EXPECT_EQ(rig.bw.pending, 0);
    EXPECT_EQ(Bytes({rig.buf[0], rig.buf[1], rig.buf[2], rig.buf[3]}), Bytes({0xFF, 0x00, 0x7F, 0xFA}));
}

TEST(CjpegHuffman, RefusedTables) {
    JpgHuffCode t[256];
    JpgHuffCounts s{};
    s.bits[1] = 2;  // codes 0 and 1: an all-ones code
    s.vals[0] = 0;
    s.vals[1] = 1;
    EXPECT_EQ(MakeStdHuffCodeTable(&s, t, 12), OVXJPG_ERR_PARAM);
    JpgHuffCounts d{};
    d.bits[2] = 2;
    d.vals[0] = 3;
    d.vals[1] = 3;  // a symbol twice
    EXPECT_EQ(MakeStdHuffCodeTable(&d, t, 12), OVXJPG_ERR_PARAM);
    JpgHuffCounts big{};
    big.bits[2] = 1;
    big.vals[0] = 12;  // no DC category 12
    EXPECT_EQ(MakeStdHuffCodeTable(&big, t, 12), OVXJPG_ERR_PARAM);
    JpgHuffCounts many{};
    for (int i = 1; i <= 16; i++) many.bits[i] = 17;  // 272 symbols
    EXPECT_EQ(MakeStdHuffCodeTable(&many, t, 256), OVXJPG_ERR_PARAM);
    // The shorter AC tables, with 41 symbols each, must pass the same checks that refuse the
    // tables above.
    for (auto pair : {std::make_pair(jpg_bits_ac_luminance_clip, jpg_val_ac_luminance_clip),
                      std::make_pair(jpg_bits_ac_chrominance_clip, jpg_val_ac_chrominance_clip)}) {
        JpgHuffCounts c{};
        std::memcpy(c.bits, pair.first, 17);
        std::memcpy(c.vals, pair.second, 41);
        EXPECT_EQ(MakeStdHuffCodeTable(&c, t, 256), 0u);
    }
}

// Flat images: every block has DC 0 difference and no AC, so the scan data is
// known bit by bit whatever the size, the edge handling and the band cut.
TEST(CjpegImage, FlatImagesScanData) {
    // For format 1 an MCU has four luma blocks of 001010 and two chroma blocks of 00 00, 32 bits
    // in all: 28 A2 8A 00. A 17 x 9 image needs two such MCUs, and the second starts on a byte
    // boundary, so the bytes repeat without padding. Grey 8 x 8 has only 6 bits, filled with ones:
    // 00101011 is 0x2B.
    struct Case {
        int format, w, h, band;
        std::vector<uint8_t> scan;
    } cases[] = {
        {0, 8, 8, 0, Bytes({0x2B})},                           // 001010 + pad
        {1, 16, 16, 0, Bytes({0x28, 0xA2, 0x8A, 0x00})},       // 4 x 001010, 2 x 00 00
        {1, 17, 9, 0, Bytes({0x28, 0xA2, 0x8A, 0x00, 0x28, 0xA2, 0x8A, 0x00})},
        {1, 17, 9, 16, Bytes({0x28, 0xA2, 0x8A, 0x00, 0x28, 0xA2, 0x8A, 0x00})},
        {21, 17, 9, 0, Bytes({0x28, 0xA2, 0x8A, 0x00, 0x28, 0xA2, 0x8A, 0x00})},
        {4, 8, 8, 0, Bytes({0x28, 0x03})},                     // 001010 0000 0000 + pad
        {2, 16, 8, 0, Bytes({0x28, 0xA0, 0x0F})},              // 2 x 001010, 2 x 0000, pad
    };
    for (const auto& c : cases) {
        EncodeOpts o;
        o.band = c.band;
        auto r = Encode(MakePlanes(c.format, c.w, c.h, 1, true), o);
        ASSERT_EQ(r.scan, 0u);
        ASSERT_EQ(r.destroy, 0u);
        EXPECT_EQ(ScanData(r.bytes), c.scan) << c.format << " " << c.w << "x" << c.h;
    }
}

TEST(CjpegImage, BandsGrowingHeightTinyBufferAgree) {
    // Neither size is a multiple of 16, so the last MCU column and row are partial. In bands of 16
    // the 37 rows come as 16, 16 and 5.
    auto pl = MakePlanes(1, 45, 37);
    auto ref = Encode(pl);
    ASSERT_EQ(ref.scan, 0u);
    ASSERT_EQ(ref.destroy, 0u);
    struct Case {
        const char* name;
        int band, buffer;
        bool grow;
    } cases[] = {{"bands 16", 16, 0, false}, {"bands 32", 32, 0, false}, {"grow 16 16 5", 16, 0, true},
                 {"buffer 16", 0, 16, false}, {"buffer 1", 16, 1, true}};
    for (const auto& c : cases) {
        EncodeOpts o;
        o.band = c.band;
        o.bufferSize = c.buffer;
        o.growHeight = c.grow;
        auto r = Encode(pl, o);
        EXPECT_EQ(r.scan, 0u) << c.name;
        EXPECT_EQ(r.destroy, 0u) << c.name;
        // How the rows are cut, how large the buffer is and whether the height was known at the
        // start must not show in the file. A growing height has to end up in the frame header, or
        // these bytes would differ.
        EXPECT_EQ(r.bytes, ref.bytes) << c.name;
    }
    long sof = FindSegment(ref.bytes, 0xC0);
    ASSERT_GT(sof, 0);
    // After the marker (2), the length (2) and the precision (1) come the height and then the
    // width, two bytes each with the high one first.
    EXPECT_EQ((ref.bytes[sof + 5] << 8) | ref.bytes[sof + 6], 37);
    EXPECT_EQ((ref.bytes[sof + 7] << 8) | ref.bytes[sof + 8], 45);
}

TEST(CjpegImage, RestartMarkers) {
    // grey 48 x 8: six MCUs, interval 2: D0 after MCU 2, D1 after MCU 4, none after 6
    EncodeOpts o;
    o.restart = 2;
    auto r = Encode(MakePlanes(0, 48, 8, 1, true), o);
    ASSERT_EQ(r.destroy, 0u);
    long dri = FindSegment(r.bytes, 0xDD);
    ASSERT_GT(dri, 0);
    EXPECT_TRUE(StartsWith(r.bytes, Bytes({0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02}), dri));
    // each MCU is 001010; two MCUs = 12 bits, padded with 1s: 0x28 0xAF
    EXPECT_EQ(ScanData(r.bytes), Bytes({0x28, 0xAF, 0xFF, 0xD0, 0x28, 0xAF, 0xFF, 0xD1, 0x28, 0xAF}));
}

TEST(CjpegImage, NeverReadsPastDeclaredHeightOrBand) {
    // exact-size planes: ASan reports any read past them
    auto pl = MakePlanes(1, 40, 20);
    auto ref = Encode(pl);
    ASSERT_EQ(ref.destroy, 0u);
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 40, 20, 1);
    OVXJPG_ENCODER enc;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    MInt32 v = 1;
    // The file is compared with Encode's byte for byte, so this run must use the same coding
    // settings.
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
    MInt32 f = 0, n = 32;  // more rows than the image has
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
    f = 0;
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);  // image complete: nothing coded
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    EXPECT_EQ(vs.data, ref.bytes);

    // a band of 8 rows that is not the last is refused before anything is
    // read or written; the whole MCU rows that follow still give the file
    std::vector<uint8_t> y8(pl.y.begin(), pl.y.begin() + 40 * 8), c4(pl.cb.begin(), pl.cb.begin() + 20 * 4);
    std::vector<uint8_t> r4(pl.cr.begin(), pl.cr.begin() + 20 * 4);
    MUInt8* p[3] = {y8.data(), c4.data(), r4.data()};
    VecStream vs2;
    prm.stream = &vs2;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
    f = 0;
    n = 8;
    // An MCU row of this format has 16 luma rows, so 8 rows out of 20 would leave one half coded.
    // The refusal comes before even the header is written, which lets the same encoder go on to
    // give the full file below.
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, p, pl.s, &f, &n), OVXJPG_ERR_PARAM);
    EXPECT_TRUE(vs2.data.empty());
    // 20 rows are one whole MCU row and 4 more. The partial one is accepted because it ends the
    // image.
    n = 20;
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    EXPECT_EQ(vs2.data, ref.bytes);
}

// Bands of partial MCU rows: refused unless they end the image (for a growing
// height such a band ends it).
TEST(CjpegImage, PartialMcuRowBands) {
    auto pl = MakePlanes(1, 16, 32);
    struct Case {
        const char* name;
        bool grow;
        std::vector<int> bands;
        std::vector<MUInt32> results;
    } cases[] = {
        {"8 of 32", false, {8}, {OVXJPG_ERR_PARAM}},
        {"20 of 32", false, {20}, {OVXJPG_ERR_PARAM}},
        {"16 then 16", false, {16, 16}, {0, 0}},
        {"16 then the last 10 of 26", false, {16, 10}, {0, 0}},
        {"growing: 8 ends the image", true, {8, 16}, {0, OVXJPG_ERR_PARAM}},
        {"growing: 16 then 16", true, {16, 16}, {0, 0}},
    };
    for (const auto& c : cases) {
        VecStream vs;
        // A height of 0 at creation means that it grows with the rows received. The one case with
        // a band of 10 gets a height of 26 = 16 + 10, so that this band is the last.
        int height = c.grow ? 0 : 32;
        if (!c.grow && c.bands.size() == 2 && c.bands[1] == 10) height = 26;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 16, height, 1);
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        int row = 0;
        for (size_t i = 0; i < c.bands.size(); i++) {
            MInt32 f = row, n = c.bands[i];
            // The plane pointers stay at the top of the image, and *f says which row the band
            // starts at. The row count moves on even after a refusal, but the cases that expect
            // one there have no further band.
            EXPECT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), c.results[i]) << c.name << " " << i;
            if (i == 0 && c.results[0]) {
                EXPECT_TRUE(vs.data.empty()) << c.name;
            }
            row += c.bands[i];
        }
        ovxJpgEncoderDestroy(enc);
    }
}

// From the first coded MCU until the stream is finished, the properties that
// the header describes are refused and change nothing.
TEST(CjpegOrder, HeaderPropertiesRefusedWhileCoding) {
    auto pl = MakePlanes(1, 64, 32);
    auto ref = Encode(pl);
    ASSERT_EQ(ref.destroy, 0u);
    struct Case {
        MUInt32 id;
        MInt32 value[2];
        MUInt32 size;
    } cases[] = {
        {OVXJPG_ENCPROP_QUALITY, {20, 0}, 4},       {OVXJPG_ENCPROP_IMAGE_SIZE, {128, 32}, 8},
        {OVXJPG_ENCPROP_RESTART, {2, 0}, 4},        {OVXJPG_ENCPROP_RESTART, {0, 0}, 4},
        {OVXJPG_ENCPROP_SAMPLING, {1, 0}, 4},       {OVXJPG_ENCPROP_ROTATION, {90, 0}, 4},
        {OVXJPG_ENCPROP_PREVIEW_SCALE, {2, 0}, 4},  {OVXJPG_ENCPROP_APPDATA, {0, 0}, 8},
    };
    for (const auto& c : cases) {
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 64, 32, 1);
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        MInt32 v = 1, q = 85;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &q, 4);
        MInt32 f = 0, n = 16;
        // 16 of 32 rows are coded, so the header is written and the stream unfinished, which is
        // the state in which the properties must be refused.
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
        MInt32 d[2] = {c.value[0], c.value[1]};
        EXPECT_EQ(ovxJpgEncoderSetProp(enc, c.id, d, c.size), OVXJPG_ERR_PARAM) << std::hex << c.id;
        // the current quality is still "nothing to do"
        EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &q, 4), 0u);
        f = 16;
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
        ASSERT_EQ(ovxJpgEncoderDestroy(enc), 0u);
        // The code returned is not enough: a property that was refused but had changed some state
        // would show up as different bytes in the second half.
        EXPECT_EQ(vs.data, ref.bytes) << std::hex << c.id;
    }
    // after the finish, the encoder may be set up anew
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 64, 32, 1);
    OVXJPG_ENCODER enc;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    MInt32 f = 0, n = 32, v = 0;
    ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
    // Reading this property has an effect: it completes the stream. Only after that does the
    // quality below count as a setting for a new image.
    ASSERT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_FINISH, &v, 4), 0u);
    v = 20;
    EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4), 0u);
    ovxJpgEncoderDestroy(enc);
}

// A stream refusing any one write: the failure reaches the caller, at
// creation (header written there: 0x8020, nothing kept) or at a row call or
// destroy.
TEST(CjpegOrder, EveryFailedWriteIsReported) {
    auto pl = MakePlanes(1, 32, 32);
    for (int headerAtCreation : {1, 0}) {
        // count the writes of a good run
        VecStream probe;
        OVXJPG_ENCPARAM prm = VecParams(&probe, 32, 32, 1);
        // A small buffer spreads the file over many writes, so that failures can be placed in the
        // header, in the scan data and at the end.
        prm.bufferSize = 16;
        prm.headerAtCreation = headerAtCreation;
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        int headerWrites = probe.writes;
        MInt32 f = 0, n = 32, v = 0;
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
        ASSERT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_FINISH, &v, 4), 0u);
        ASSERT_EQ(ovxJpgEncoderDestroy(enc), 0u);
        int total = probe.writes;
        ASSERT_GT(total, 10);
        if (headerAtCreation) {
            ASSERT_GT(headerWrites, 5);
        }
        // Writes are numbered from 0, and each run refuses exactly one of those counted in the
        // good run. The parameters must therefore stay the same as in the probe, apart from the
        // stream.
        for (int i = 0; i < total; i++) {
            VecStream vs;
            vs.failOnly = i;
            prm.stream = &vs;
            // A non-null start value shows that a failed creation really sets the handle to null.
            // After such a failure there is no encoder to destroy, hence the continue.
            OVXJPG_ENCODER e = reinterpret_cast<OVXJPG_ENCODER>(1);
            MUInt32 cr = ovxJpgEncoderCreate(&e, &prm);
            if (headerAtCreation && i < headerWrites) {
                EXPECT_EQ(cr, OVXJPG_ERR_WRITE) << i;
                EXPECT_EQ(e, nullptr);
                continue;
            }
            ASSERT_EQ(cr, 0u) << i;
            f = 0;
            MUInt32 sr = ovxJpgEncoderScanlines(e, pl.p, pl.s, &f, &n);
            MUInt32 fr = ovxJpgEncoderGetProp(e, OVXJPG_ENCPROP_FINISH, &v, 4);
            MUInt32 dr = ovxJpgEncoderDestroy(e);
            // Which call reports the failure depends on when the buffer was flushed, so any of the
            // three will do. All of them are made even after a failure, and destroy has to come
            // last as it ends the encoder.
            EXPECT_TRUE(sr == OVXJPG_ERR_WRITE || fr == OVXJPG_ERR_WRITE || dr == OVXJPG_ERR_WRITE)
                << headerAtCreation << " write " << i << ": " << sr << " " << fr << " " << dr;
        }
    }
}

// The frame-size rewrite lands in the file whether the header is still in
// the output buffer or already flushed.
TEST(CjpegOrder, FrameSizeRewriteSurvivesTheFlush) {
    auto pl = MakePlanes(1, 32, 32);
    // A request of 0 gives the nominal 4096 bytes, more than the 623 bytes of this header, which
    // can then still be changed in the buffer. With 64 bytes it has long gone to the stream and
    // must be changed there.
    for (int buffer : {0, 64}) {
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 32, 32, 1);
        prm.bufferSize = buffer;
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        MInt32 f = 0, n = 32;
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
        // The property takes width and then height, while SOF stores the height first; the unequal
        // values 32 and 16 would show a swap.
        MInt32 sz[2] = {32, 16};
        EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_FRAME_SIZE, sz, 8), 0u);
        ASSERT_EQ(ovxJpgEncoderDestroy(enc), 0u);
        long sof = FindSegment(vs.data, 0xC0);
        ASSERT_GT(sof, 0);
        EXPECT_EQ((vs.data[sof + 5] << 8) | vs.data[sof + 6], 16) << buffer;
        EXPECT_EQ((vs.data[sof + 7] << 8) | vs.data[sof + 8], 32) << buffer;
    }
}

TEST(CjpegErrors, CreateAndCallArguments) {
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 16, 16, 1);
    OVXJPG_ENCODER enc = reinterpret_cast<OVXJPG_ENCODER>(1);
    EXPECT_EQ(ovxJpgEncoderCreate(nullptr, &prm), OVXJPG_ERR_PARAM);
    EXPECT_EQ(ovxJpgEncoderCreate(&enc, nullptr), OVXJPG_ERR_PARAM);
    EXPECT_EQ(enc, nullptr);
    struct Bad {
        int format, w, h, sampling;
        MUInt32 code;
    } bad[] = {{24, 16, 16, 0, OVXJPG_ERR_PARAM}, {-1, 16, 16, 0, OVXJPG_ERR_PARAM}, {1, 0, 16, 0, OVXJPG_ERR_PARAM},
               {1, 70000, 16, 0, OVXJPG_ERR_PARAM}, {1, 16, -3, 0, OVXJPG_ERR_PARAM}, {6, 16, 16, 5, OVXJPG_ERR_PARAM},
               {18, 16, 16, 0, OVXJPG_ERR_PARAM}, {5, 16, 16, 7, OVXJPG_ERR_PARAM},
               {23, 16, 16, 1, OVXJPG_ERR_UNSUPPORTED}, {23, 16, 16, 3, OVXJPG_ERR_UNSUPPORTED}};
    for (const auto& b : bad) {
        // Starts from the good parameters each time, so only the four fields set here can be the
        // reason for the refusal.
        OVXJPG_ENCPARAM p = prm;
        p.format = b.format;
        p.width = b.w;
        p.height = b.h;
        p.sampling = b.sampling;
        EXPECT_EQ(ovxJpgEncoderCreate(&enc, &p), b.code) << b.format;
        EXPECT_EQ(enc, nullptr);
    }
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    auto pl = MakePlanes(1, 16, 16);
    // Zero rows are refused without writing the header, as the empty stream shows.
    MInt32 f = 0, n = 0;
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), OVXJPG_ERR_PARAM);
    EXPECT_TRUE(vs.data.empty());
    n = 16;
    EXPECT_EQ(ovxJpgEncoderScanlines(nullptr, pl.p, pl.s, &f, &n), OVXJPG_ERR_PARAM);
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, nullptr, pl.s, &f, &n), OVXJPG_ERR_PARAM);
    MUInt8* missing[3] = {pl.p[0], nullptr, pl.p[2]};
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, missing, pl.s, &f, &n), OVXJPG_ERR_PARAM);
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    EXPECT_EQ(ovxJpgEncoderDestroy(nullptr), OVXJPG_ERR_PARAM);

    // formats without an MCU reader: 0x8008 after the header is written
    for (int fmt : {17, 19, 20}) {
        VecStream s2;
        OVXJPG_ENCPARAM p = prm;
        p.stream = &s2;
        p.format = fmt;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &p), 0u) << fmt;
        EXPECT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), OVXJPG_ERR_UNSUPPORTED);
        ovxJpgEncoderDestroy(enc);
        EXPECT_TRUE(StartsWith(s2.data, Bytes({0xFF, 0xD8})));
    }
    // an encoder that never received rows writes nothing
    VecStream s3;
    prm.stream = &s3;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    EXPECT_TRUE(s3.data.empty());
    EXPECT_EQ(s3.writes, 0);
}

TEST(CjpegErrors, Properties) {
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 16, 16, 1);
    OVXJPG_ENCODER enc;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    MInt32 v = 0, two[2] = {0, 0};
    EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4), 0u);
    EXPECT_EQ(v, 85);
    EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4), 0u);
    EXPECT_EQ(v, 0);
    // The cases run in order on one encoder, so accepted values stay set for the encoding below.
    // Unknown ids are accepted and ignored, while a size too small for the value is refused.
    struct Case {
        MUInt32 id;
        MInt32 value;
        MUInt32 size, code;
    } cases[] = {
        {0x1234, 5, 4, 0},       {0x2013, 5, 4, 0},       {OVXJPG_ENCPROP_QUALITY_MODE, 2, 4, OVXJPG_ERR_PARAM},
        {OVXJPG_ENCPROP_QUALITY_MODE, 1, 3, OVXJPG_ERR_PARAM}, {OVXJPG_ENCPROP_RESTART, 1, 2, OVXJPG_ERR_PARAM},
        {OVXJPG_ENCPROP_SAMPLING, 4, 4, OVXJPG_ERR_PARAM}, {OVXJPG_ENCPROP_SAMPLING, 7, 4, OVXJPG_ERR_PARAM},
        {OVXJPG_ENCPROP_ROTATION, 45, 4, OVXJPG_ERR_PARAM}, {OVXJPG_ENCPROP_ROTATION, 180, 4, 0},
        {OVXJPG_ENCPROP_BUFFER_SIZE, 0, 4, OVXJPG_ERR_PARAM}, {OVXJPG_ENCPROP_BUFFER_SIZE, 64, 4, 0},
        {OVXJPG_ENCPROP_PREVIEW_SCALE, 3, 4, OVXJPG_ERR_PARAM}, {OVXJPG_ENCPROP_PREVIEW_SCALE, 16, 4, OVXJPG_ERR_PARAM},
        {OVXJPG_ENCPROP_PREVIEW_SCALE, 0, 4, 0}, {OVXJPG_ENCPROP_INDEX_INTERVAL, 2, 2, OVXJPG_ERR_PARAM},
        {OVXJPG_ENCPROP_ATTACHER, 1, 2, OVXJPG_ERR_PARAM}, {OVXJPG_ENCPROP_PROGRESS, 0, 4, OVXJPG_ERR_PARAM},
    };
    for (const auto& c : cases) {
        MInt32 d = c.value;
        EXPECT_EQ(ovxJpgEncoderSetProp(enc, c.id, &d, c.size), c.code) << std::hex << c.id;
    }
    EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, nullptr, 4), OVXJPG_ERR_PARAM);
    EXPECT_EQ(ovxJpgEncoderSetProp(nullptr, OVXJPG_ENCPROP_QUALITY, &v, 4), OVXJPG_ERR_PARAM);
    EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 8), OVXJPG_ERR_PARAM);
    // The call succeeds but must not write, so a known value is put there to show it.
    two[0] = 77;
    EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_RESTART, two, 8), 0u);  // not readable
    EXPECT_EQ(two[0], 77);
    // after the header, the buffer size can no longer change
    auto pl = MakePlanes(1, 16, 16);
    MInt32 f = 0, n = 16;
    ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
    v = 128;
    EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_BUFFER_SIZE, &v, 4), OVXJPG_ERR_PARAM);
    // finishing through 0x2012 returns the byte count and finishes once
    EXPECT_EQ(ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_FINISH, &v, 4), 0u);
    EXPECT_EQ(static_cast<size_t>(v), vs.data.size());
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    // Destroy finds the stream already finished and must add nothing, neither a second EOI nor
    // more data.
    EXPECT_EQ(static_cast<size_t>(v), vs.data.size());
    EXPECT_TRUE(StartsWith(vs.data, Bytes({0xFF, 0xD9}), vs.data.size() - 2));
}

TEST(CjpegErrors, ProgressStop) {
    struct Prog {
        std::vector<int> seen;
        int stopAt;
    };
    // The lambda captures nothing, so that it converts to a plain function pointer; its state
    // comes in through the user handle. A nonzero return asks the encoder to stop.
    auto cb = [](MInt32 pct, MHandle u) -> MInt32 {
        Prog* p = static_cast<Prog*>(u);
        p->seen.push_back(pct);
        return static_cast<int>(p->seen.size()) >= p->stopAt ? 1 : 0;
    };
    for (int stopAt : {1, 2, 100}) {
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 32, 64, 1);
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        Prog pr{{}, stopAt};
        OVXJPG_ENCPROGRESS reg{cb, &pr};
        ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PROGRESS, &reg, sizeof(reg)), 0u);
        auto pl = MakePlanes(1, 32, 64);
        MInt32 f = 0, n = 64;
        MUInt32 r = ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n);
        // 64 rows are four MCU rows of 16, reported as 25, 50, 75 and 100. Stopping at call 1 or 2
        // leaves 25 or 50 as the last value seen. A full run reports 100 once more at the end,
        // which makes five calls.
        if (stopAt <= 4) {
            EXPECT_EQ(r, OVXJPG_ERR_STOPPED);
            EXPECT_EQ(static_cast<int>(pr.seen.size()), stopAt);
            EXPECT_EQ(pr.seen.back(), 25 * stopAt);
        } else {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(pr.seen, (std::vector<int>{25, 50, 75, 100, 100}));
        }
        ovxJpgEncoderDestroy(enc);
    }
}

TEST(CjpegErrors, FailingStreams) {
    auto pl = MakePlanes(1, 64, 64);
    struct Case {
        const char* name;
        // failWrite is the index from which every write fails and failOnly the index of a single
        // one, both counted from 0, with -1 for none. A single failed write must still be reported
        // by destroy, although later writes would succeed.
        int failWrite, failOnly;
        bool failSeek, grow;
        MUInt32 scan, destroy;
    } cases[] = {
        {"every write fails", 0, -1, false, false, OVXJPG_ERR_WRITE, OVXJPG_ERR_WRITE},
        {"fails from the third write", 2, -1, false, false, OVXJPG_ERR_WRITE, OVXJPG_ERR_WRITE},
        {"only the first write fails", -1, 0, false, false, OVXJPG_ERR_WRITE, OVXJPG_ERR_WRITE},
        {"seek fails on the size rewrite", -1, -1, true, true, 0, OVXJPG_ERR_STREAM},
    };
    for (const auto& c : cases) {
        VecStream vs;
        vs.failWrite = c.failWrite;
        vs.failOnly = c.failOnly;
        vs.failSeek = c.failSeek;
        // A height of 0 leaves the real one to be put into the header at the end, which needs a
        // seek. The rows therefore succeed and only destroy reports the failure.
        OVXJPG_ENCPARAM prm = VecParams(&vs, 64, c.grow ? 0 : 64, 1);
        prm.bufferSize = 64;
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        MInt32 f = 0, n = 64;
        EXPECT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), c.scan) << c.name;
        EXPECT_EQ(ovxJpgEncoderDestroy(enc), c.destroy) << c.name;
    }
    // only the last flush fails: destroy reports it
    auto ok = Encode(pl, [] { EncodeOpts o; o.bufferSize = 64; return o; }());
    ASSERT_EQ(ok.destroy, 0u);
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 64, 64, 1);
    prm.bufferSize = 64;
    // count the writes of a good run, then fail the last one
    VecStream probe;
    prm.stream = &probe;
    OVXJPG_ENCODER enc;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    MInt32 f = 0, n = 64;
    ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
    ASSERT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    // Writes count from 0, so the last one is writes - 1. It happens in destroy, after the row
    // call has already returned success.
    vs.failOnly = probe.writes - 1;
    prm.stream = &vs;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    f = 0;
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), OVXJPG_ERR_WRITE);
}

TEST(CjpegErrors, CoefficientRange) {
    // grey 16 x 8: two blocks in MCU order
    struct Case {
        // The second block's DC is coded as the difference from the first's, here 0, so -2048 is a
        // difference of 12 bits and is refused. -1023 has 10 bits and passes.
        int block, index, value;
        MUInt32 code;
    } cases[] = {{0, 0, 2047, 0}, {0, 0, 2048, OVXJPG_ERR_HUFFMAN}, {1, 0, -2048, OVXJPG_ERR_HUFFMAN},
                 {1, 5, 1024, OVXJPG_ERR_HUFFMAN}, {1, 5, -1023, 0}};
    for (const auto& c : cases) {
        std::vector<MInt16> coefs(128, 0);
        coefs[64 * c.block + c.index] = static_cast<MInt16>(c.value);
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 16, 8, 6);
        prm.sampling = 4;
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        MUInt8* p[3] = {reinterpret_cast<MUInt8*>(coefs.data()), nullptr, nullptr};
        // Strides are in bytes also for coefficients: a row of two blocks has 128 values of 2
        // bytes. Only the first plane is used, so the others may be null.
        MInt32 s[3] = {128 * 2, 0, 0};
        MInt32 f = 0, n = 8;
        EXPECT_EQ(ovxJpgEncoderScanlines(enc, p, s, &f, &n), c.code) << c.value;
        ovxJpgEncoderDestroy(enc);
    }
}

TEST(CjpegErrors, RepeatedRefusalsStayInTheBuffer) {
    // A refused block leaves the coded bits before it in the output buffer;
    // calls that are refused again and again at the first MCU each add some,
    // and they are flushed as they exceed the buffer, never written past its
    // reserve.
    std::vector<MInt16> coefs(64, 0);
    // The DC of 2047 is coded before the AC value is reached, so its bits are already in the
    // buffer when the block is refused.
    coefs[0] = 2047;
    coefs[1] = 1024;  // refused
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, 8, 8, 6);
    prm.sampling = 4;
    prm.bufferSize = 64;
    OVXJPG_ENCODER enc;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    MUInt8* p[3] = {reinterpret_cast<MUInt8*>(coefs.data()), nullptr, nullptr};
    MInt32 s[3] = {128, 0, 0};
    for (int call = 0; call < 500; call++) {
        MInt32 f = 0, n = 8;
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, p, s, &f, &n), OVXJPG_ERR_HUFFMAN) << call;
        // Looks behind the handle at the encoder itself, because the fill of the buffer cannot be
        // read through the properties. The buffer must be back within its nominal size after each
        // call.
        const JpgEncoder* e = static_cast<const JpgEncoder*>(enc);
        ASSERT_LE(e->bw.wp - e->bw.buffer, e->bw.size) << call;
    }
    ovxJpgEncoderDestroy(enc);
}

TEST(CjpegMemory, CallbackAllocator) {
    struct Pool {
        int live = 0, total = 0;
        bool refuseAll = false;
    };
    // Counts only the blocks it really hands out. When it refuses, the counts stay at 0 and the
    // caller gets null.
    auto al = [](MUInt32 size, MHandle u) -> void* {
        Pool* p = static_cast<Pool*>(u);
        if (p->refuseAll) return nullptr;
        p->live++;
        p->total++;
        return std::malloc(size);
    };
    auto fr = [](void* b, MHandle u) {
        static_cast<Pool*>(u)->live--;
        std::free(b);
    };
    for (bool refuse : {false, true}) {
        Pool pool;
        pool.refuseAll = refuse;
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 24, 24, 3);
        prm.user = &pool;
        prm.allocProc = al;
        prm.freeProc = fr;
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        MInt32 mode = 1;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &mode, 4);
        auto pl = MakePlanes(3, 24, 24);
        MInt32 f = 0, n = 24;
        EXPECT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
        EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
        // Zero means that every block taken was given back. In the refusing run it also shows that
        // freeProc was not called for memory from elsewhere, which would have made the count
        // negative.
        EXPECT_EQ(pool.live, 0);
        // With an allocator that refuses everything the encoder must still work and give the same
        // bytes, so it has to get its memory another way.
        EXPECT_EQ(pool.total > 0, !refuse);
        EXPECT_EQ(vs.data, Encode(pl).bytes);
    }
}

TEST(CjpegApi, VersionInfo) {
    MInt32 a = 0, b = 0, c = 9;
    char text[16];
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(ovxJpgGetVersionInfo(&a, &b, &c, text, 16), 0u);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 0);
    EXPECT_STREQ(text, "09172010");
    // The text is 8 characters and a terminator, 9 bytes in all, so index 9 must be untouched.
    // This is also why a size of 8 is refused below, while a null text with size 0 just means that
    // no text is wanted.
    EXPECT_EQ(text[9], 'x');
    EXPECT_EQ(ovxJpgGetVersionInfo(&a, &b, &c, text, 8), OVXJPG_ERR_PARAM);
    EXPECT_EQ(ovxJpgGetVersionInfo(&a, &b, &c, nullptr, 0), 0u);
}

TEST(CjpegApi, HeaderAtCreationAndDefaultScanlines) {
    VecStream head, body;
    OVXJPG_ENCPARAM prm = VecParams(&head, 16, 16, 1);
    prm.headerAtCreation = 1;
    OVXJPG_ENCODER enc;
    ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    // the whole header, up to SOS, is in the stream already
    ASSERT_TRUE(StartsWith(head.data, Bytes({0xFF, 0xD8, 0xFF, 0xE0})));
    long sos = FindSegment(head.data, 0xDA);
    ASSERT_GT(sos, 0);
    // The SOS segment is 2 marker bytes and a length of 12 for three components. The stream ending
    // right there shows that no scan data was written yet.
    EXPECT_EQ(head.data.size(), static_cast<size_t>(sos) + 14);
    // the current quality changes nothing; a new one writes the header again
    // from the start, with the new tables
    int writes = head.writes;
    MInt32 q = 85;
    ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &q, 4), 0u);
    EXPECT_EQ(head.writes, writes);
    q = 50;
    ASSERT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &q, 4), 0u);
    MUInt16 t[64];
    JpgEncQuantTable(50, 0, t);
    // Byte 25 is the first luminance quantiser: 20 bytes of SOI and APP0, then 5 of DQT marker,
    // length and id. It has the new value only if the header was written over the old one and not
    // after it.
    EXPECT_EQ(head.data[25], t[0]);
    auto pl = MakePlanes(1, 16, 16, 1, true);
    MInt32 f = 0, n = 16;
    ASSERT_EQ(ovxJpgEncoderDefaultScanlines(enc, pl.p, pl.s, &f, &n, &body), 0u);
    // the given stream carries the frame and scan headers, the data and EOI
    EXPECT_TRUE(StartsWith(body.data, Bytes({0xFF, 0xC0, 0x00, 0x11})));
    // The last six bytes are the one flat MCU, 32 bits without padding, and EOI.
    EXPECT_TRUE(StartsWith(body.data, Bytes({0x28, 0xA2, 0x8A, 0x00, 0xFF, 0xD9}), body.data.size() - 6));
    size_t before = body.data.size();
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    // The default call has already finished its stream, so destroy must not write to it again.
    EXPECT_EQ(body.data.size(), before);
    EXPECT_EQ(ovxJpgEncoderDefaultScanlines(nullptr, pl.p, pl.s, &f, &n, &body), OVXJPG_ERR_PARAM);
}

TEST(CjpegApi, OutputBufferSizes) {
    auto pl = MakePlanes(1, 256, 256);
    struct Case {
        int requested, flush;
    } cases[] = {{0, 4096}, {100, 100}, {5000, 5000}};
    for (const auto& c : cases) {
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 256, 256, 1);
        prm.bufferSize = c.requested;
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        MInt32 f = 0, n = 256;
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
        ASSERT_EQ(ovxJpgEncoderDestroy(enc), 0u);
        // With fewer than two writes the loop below would check nothing. The last write is left
        // out of the lower limit, as it carries whatever remains.
        ASSERT_GE(vs.writeSizes.size(), 2u);
        // flushes come at the nominal size; a block may spill into the reserve
        for (size_t i = 0; i + 1 < vs.writeSizes.size(); i++) EXPECT_GE(vs.writeSizes[i], c.flush) << c.requested;
        // The reserve bounds how far a flush can exceed the nominal size. A coder that writes more
        // between two flush checks needs a larger JPGENC_RESERVE.
        for (int sz : vs.writeSizes) EXPECT_LE(sz, c.flush + JPGENC_RESERVE) << c.requested;
    }
}
