// The decoder against libjpeg-turbo on files that libjpeg-turbo writes: at
// full scale every sample lies 0 or 1 below the peer's raw ISLOW output (our
// kernel floors where ISLOW rounds); at 1/8 the same for every component the
// peer decodes at 1/8, and 4:2:0 chroma against the DC average of the peer's
// own coefficients; at 1/2 and 1/4 (different kernels by design) within a
// loose bound on smooth images. Progressive and multi-scan re-encodings that
// libjpeg-turbo makes of those files decode like their single-scan twins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/jpeg/djpeg_testutil.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

// Names a subsampling by the sampling factors of component 0, horizontal then vertical; grey is
// the single-component case.
struct Layout {
    const char* name;
    int components, h0, v0;
};
const Layout kLayouts[] = {
    {"420", 3, 2, 2}, {"422", 3, 2, 1}, {"440", 3, 1, 2}, {"444", 3, 1, 1}, {"grey", 1, 1, 1},
};

// The text goes into failure messages to identify the encoded file. Seed and pattern are not in
// it, so two files that differ just in those describe themselves alike.
std::string Describe(const jpegfix::EncodeOptions& o) {
    char b[160];
    std::snprintf(b, sizeof b, "%dx%d comps=%d h0=%d v0=%d q=%d ri=%d opt=%d q16=%d", o.width, o.height,
                  o.components, o.h0, o.v0, o.quality, o.restart, o.optimize, o.sixteenBitQuant);
    return b;
}

// Every sample: 0 <= peer - ours <= 1.
void ExpectFloorOfPeer(const jpegfix::Planes& peer, const djtest::Image& ours, int c, const std::string& what) {
    // Sizes come first because the loops below index both images by the peer's dimensions. A fatal
    // failure here leaves this function alone; callers that must stop have to check
    // HasFatalFailure themselves.
    ASSERT_EQ(peer.width[c], ours.width[c]) << what << " component " << c;
    ASSERT_EQ(peer.height[c], ours.height[c]) << what << " component " << c;
    int bad = 0;
    for (int y = 0; y < peer.height[c]; y++)
        for (int x = 0; x < peer.width[c]; x++) {
            int diff = peer.at(c, x, y) - ours.at(c, x, y);
            // The short circuit means bad is incremented just for samples out of range, so it
            // counts them all while details are printed for the first five.
            if ((diff < 0 || diff > 1) && bad++ < 5)
                ADD_FAILURE() << what << " component " << c << " at (" << x << "," << y << "): peer "
                              << int(peer.at(c, x, y)) << " ours " << int(ours.at(c, x, y));
        }
    EXPECT_EQ(bad, 0) << what << " component " << c;
}

// Encodes once and decodes the same bytes at both scales with both decoders, so a mismatch cannot
// come from differing input. A failed assertion here returns to the calling test, which carries on
// unless it checks.
void CheckFullAndEighth(const jpegfix::EncodeOptions& o) {
    const std::vector<uint8_t> file = jpegfix::Encode(o);
    const std::string what = Describe(o);
    // Full scale.
    {
        jpegfix::Planes peer = jpegfix::DecodeRaw(file, 1);
        djtest::Image ours = djtest::Decode(file, 1);
        ASSERT_EQ(ours.result, 0u) << what;
        ASSERT_EQ(ours.components, peer.components);
        for (int c = 0; c < peer.components; c++) ExpectFloorOfPeer(peer, ours, c, what + " 1/1");
    }
    // 1/8.
    {
        jpegfix::Planes peer = jpegfix::DecodeRaw(file, 8);
        djtest::Image ours = djtest::Decode(file, 8);
        ASSERT_EQ(ours.result, 0u) << what;
        // libjpeg-turbo gives a subsampled component a larger IDCT when that makes up for its
        // subsampling in both directions. With 2x2 luma at 1/8, luma uses 1x1 blocks and chroma
        // 2x2, so the chroma planes differ in size from ours. 4:2:2 and 4:4:0 are subsampled in
        // one direction and keep the common size.
        const bool chromaLarger = o.components == 3 && o.h0 == 2 && o.v0 == 2;
        for (int c = 0; c < peer.components; c++) {
            if (c > 0 && chromaLarger) continue;
            ExpectFloorOfPeer(peer, ours, c, what + " 1/8");
        }
        if (chromaLarger) {
            // At 1/8 a block yields one sample, so sample (x, y) of the component pairs with block
            // (x, y), and its DC coefficient alone gives the reference.
            jpegfix::Coefficients k = jpegfix::ReadCoefficients(file);
            for (int c = 1; c < 3; c++)
                for (int y = 0; y < ours.height[c]; y++)
                    for (int x = 0; x < ours.width[c]; x++) {
                        // The DC term contributes coefficient * quantiser / 8 to each sample;
                        // scaling by 64 and shifting by 9 is that division, rounded down.
                        // Coefficient 5 with quantiser 3 gives 960 >> 9 = 1, so v is 129;
                        // coefficient -5 gives -960 >> 9 = -2, so v is 126. Our sample may equal v
                        // or lie one below it.
                        int dc = k.at(c, x, y)[0] * k.quant[c][0] * 64;
                        int v = (dc >> 9) + 128;
                        v = v < 0 ? 0 : v > 255 ? 255 : v;
                        int diff = v - ours.at(c, x, y);
                        ASSERT_TRUE(diff == 0 || diff == 1) << what << " 1/8 chroma " << c << " at " << x << "," << y;
                    }
        }
    }
}

TEST(DjpegPeer, SmallFilesEveryLayoutAndCoding) {
    // None of the sizes is a multiple of 8 in either direction, so each file has partly filled
    // blocks at its right and bottom edges.
    const int sizes[][2] = {{1, 1}, {7, 7}, {17, 9}, {33, 35}};
    const int restarts[] = {0, 1, 7};
    const int qualities[] = {75, 98, 100};
    unsigned seed = 1;
    for (const Layout& l : kLayouts)
        for (auto& sz : sizes)
            for (int ri : restarts)
                for (int opt = 0; opt < 2; opt++)
                    for (int q : qualities) {
                        jpegfix::EncodeOptions o;
                        o.width = sz[0];
                        o.height = sz[1];
                        o.components = l.components;
                        o.h0 = l.h0;
                        o.v0 = l.v0;
                        o.quality = q;
                        o.restart = ri;
                        o.optimize = opt != 0;
                        o.seed = seed++;
                        // This reads seed after the increment above: the file encoded with seed 2
                        // is the first to get Noise, then each third file. The innermost loop has
                        // three qualities, so changing their number changes which of them meet
                        // Noise.
                        o.pattern = (seed % 3 == 0) ? jpegfix::Pattern::Noise : jpegfix::Pattern::Photo;
                        CheckFullAndEighth(o);
                        // An assertion in the helper ends just the helper; without this check the
                        // loops would run on through the remaining combinations after a fatal
                        // failure.
                        if (HasFatalFailure()) return;
                    }
}

TEST(DjpegPeer, SixteenBitQuantisers) {
    for (const Layout& l : kLayouts)
        for (int sz : {33, 97}) {
            jpegfix::EncodeOptions o;
            o.width = sz;
            o.height = sz - 2;
            o.components = l.components;
            o.h0 = l.h0;
            o.v0 = l.v0;
            // Baseline frames (SOF0) allow 8-bit quantiser tables only, so 16-bit ones force an
            // extended sequential frame. The check below proves the file really exercises that
            // case before the decoders are compared.
            o.sixteenBitQuant = true;
            o.pattern = jpegfix::Pattern::Noise;
            std::vector<uint8_t> f = jpegfix::Encode(o);
            // The frame header is SOF1.
            bool sof1 = false;
            // Entropy-coded data cannot fake this match, as an FF byte there is followed by a
            // stuffed 00 or a restart marker. Writing i + 1 < size, not i < size - 1, keeps the
            // unsigned arithmetic from wrapping on an empty file.
            for (size_t i = 0; i + 1 < f.size(); i++)
                if (f[i] == 0xFF && f[i + 1] == 0xC1) sof1 = true;
            ASSERT_TRUE(sof1);
            CheckFullAndEighth(o);
        }
}

TEST(DjpegPeer, LargeFileEveryLayout) {
    int i = 0;
    for (const Layout& l : kLayouts) {
        jpegfix::EncodeOptions o;
        // 1283 is 80 * 16 + 3 and 961 is 60 * 16 + 1, so the last MCU column and row are partial
        // in each layout.
        o.width = 1283;
        o.height = 961;
        o.components = l.components;
        o.h0 = l.h0;
        o.v0 = l.v0;
        // The index varies the coding along with the layout: 4:2:0 (i = 0) gets quality 75, no
        // restarts and optimised tables; 4:2:2 (i = 1) gets 98, interval 7 and no optimisation;
        // grey (i = 4) gets 75, interval 7 and optimisation. The increment has to stay in the last
        // use of i, the seed.
        o.quality = i % 2 ? 98 : 75;
        o.restart = i % 3 == 1 ? 7 : 0;
        o.optimize = i % 2 == 0;
        o.seed = 100 + i++;
        CheckFullAndEighth(o);
    }
}

// 1/2 and 1/4 use their own kernels: on smooth images they stay close to the
// peer's scaled decoding; 4:2:0 chroma (which the peer decodes larger) is
// held to a box average of the peer's full-scale chroma.
TEST(DjpegPeer, HalfAndQuarterCloseOnSmoothImages) {
    for (const Layout& l : kLayouts)
        for (int denom : {2, 4}) {
            jpegfix::EncodeOptions o;
            o.width = 203;
            o.height = 141;
            o.components = l.components;
            o.h0 = l.h0;
            o.v0 = l.v0;
            o.quality = 90;
            o.pattern = jpegfix::Pattern::Smooth;
            std::vector<uint8_t> f = jpegfix::Encode(o);
            djtest::Image ours = djtest::Decode(f, denom);
            ASSERT_EQ(ours.result, 0u);
            jpegfix::Planes peer = jpegfix::DecodeRaw(f, denom);
            // The full-scale planes serve as reference for 4:2:0 chroma, where the peer's scaled
            // planes have another size than ours.
            jpegfix::Planes full = jpegfix::DecodeRaw(f, 1);
            const bool chromaLarger = o.components == 3 && o.h0 == 2 && o.v0 == 2;
            for (int c = 0; c < ours.components; c++) {
                double sum = 0;
                int worst = 0;
                for (int y = 0; y < ours.height[c]; y++)
                    for (int x = 0; x < ours.width[c]; x++) {
                        int ref;
                        if (c > 0 && chromaLarger) {
                            int s = 0, n = 0;
                            for (int dy = 0; dy < denom; dy++)
                                for (int dx = 0; dx < denom; dx++) {
                                    int fx = x * denom + dx, fy = y * denom + dy;
                                    // Boxes that cross the edge average just the samples that
                                    // exist. The 4:2:0 chroma plane is 102 wide here, so at 1/4
                                    // the box of x = 25 spans columns 100 to 103 and takes 100 and
                                    // 101. The comma keeps the sum and the count under the same
                                    // condition.
                                    if (fx < full.width[c] && fy < full.height[c]) s += full.at(c, fx, fy), n++;
                                }
                            // Adding n / 2 rounds to nearest: a sum of 403 over 4 samples gives
                            // 405 / 4 = 101.
                            ref = (s + n / 2) / n;
                        } else {
                            ASSERT_EQ(peer.width[c], ours.width[c]);
                            ASSERT_EQ(peer.height[c], ours.height[c]);
                            ref = peer.at(c, x, y);
                        }
                        int d = std::abs(ref - ours.at(c, x, y));
                        sum += d;
                        if (d > worst) worst = d;
                    }
                const double mean = sum / (ours.width[c] * ours.height[c]);
                // The two bounds catch different errors: the mean a shift across the plane, the
                // maximum a few samples far off that the mean would hide.
                EXPECT_LT(mean, 1.5) << l.name << " 1/" << denom << " component " << c;
                EXPECT_LE(worst, 8) << l.name << " 1/" << denom << " component " << c;
            }
        }
}

// ---------------------------------------------------------------------------
// Multi-scan files: lossless re-encodings of a baseline file.

using jpegfix::Scan;

// Successive approximation in DC and AC bands (Al 2, 1, 0) with a DC scan of
// Y and Cr; for grey files the same on component 0 alone.
std::vector<Scan> ApproximationScript(int components) {
    // A scan lists its components, the first and last coefficient, then the previous and the new
    // low bit position (Ah, Al). Ah is 0 on a band's first pass and otherwise must equal the Al
    // reached before. A coefficient of 13 is sent as 3 at Al 2, then refined to 6 and to 13. Band
    // 6 to 63 starts at Al 1 here, so it needs no refinement from 2 to 1.
    if (components == 1)
        return {{{0}, 0, 0, 0, 2}, {{0}, 1, 5, 0, 2}, {{0}, 6, 63, 0, 1}, {{0}, 0, 0, 2, 1}, {{0}, 1, 5, 2, 1},
                {{0}, 0, 0, 1, 0}, {{0}, 1, 63, 1, 0}};
    // Progressive AC scans may hold one component only, while DC scans may interleave several;
    // hence the separate AC entries. Chroma AC starts at Al 1 and needs one refinement, luma AC
    // starts at 2 and needs two.
    return {{{0, 2}, 0, 0, 0, 2},  {{1}, 0, 0, 0, 2},     {{0}, 1, 5, 0, 2},     {{0}, 6, 63, 0, 2},
            {{1}, 1, 63, 0, 1},    {{2}, 1, 63, 0, 1},    {{0, 1, 2}, 0, 0, 2, 1}, {{0}, 1, 5, 2, 1},
            {{0}, 6, 63, 2, 1},    {{0, 1, 2}, 0, 0, 1, 0}, {{0}, 1, 63, 1, 0},  {{1}, 1, 63, 1, 0},
            {{2}, 1, 63, 1, 0}};
}

struct MultiScanLayout {
    const char* name;
    bool simple;
    int script;  // 0 none, 1 approximation, 2 one scan per component, 3 Y with Cr, then Cb
};
const MultiScanLayout kMultiScan[] = {
    {"simple progression", true, 0}, {"approximation", false, 1}, {"per component", false, 2}, {"Y+Cr, Cb", false, 3}};

jpegfix::TranscodeOptions MultiScanOptions(const MultiScanLayout& m, int components, int restart, bool optimize) {
    jpegfix::TranscodeOptions t;
    t.simpleProgression = m.simple;
    if (m.script == 1) t.script = ApproximationScript(components);
    // Full-band scans without successive approximation: the file stays sequential and is merely
    // split by component.
    if (m.script == 2)
        for (int c = 0; c < components; c++) t.script.push_back({{c}, 0, 63, 0, 0});
    if (m.script == 3) t.script = components == 1 ? std::vector<Scan>{{{0}, 0, 63, 0, 0}}
                                                  : std::vector<Scan>{{{0, 2}, 0, 63, 0, 0}, {{1}, 0, 63, 0, 0}};
    t.restart = restart;
    t.optimize = optimize;
    return t;
}

TEST(DjpegPeer, MultiScanFilesDecodeLikeTheirBaseline) {
    const int sizes[][2] = {{7, 7}, {17, 9}, {33, 35}, {50, 47}, {203, 141}};
    unsigned seed = 500;
    for (const Layout& l : kLayouts)
        for (auto& sz : sizes)
            for (const MultiScanLayout& m : kMultiScan)
                for (int ri : {0, 1, 7}) {
                    if (l.components == 1 && m.script >= 2) continue;  // one scan: not a multi-scan file
                    jpegfix::EncodeOptions o;
                    o.width = sz[0];
                    o.height = sz[1];
                    o.components = l.components;
                    o.h0 = l.h0;
                    o.v0 = l.v0;
                    o.quality = 85;
                    o.seed = seed++;
                    const std::vector<uint8_t> base = jpegfix::Encode(o);
                    // The seed was already advanced, so optimisation alternates from file to file.
                    // The restart interval applies to the re-encoded file; the baseline keeps the
                    // default of its options.
                    const std::vector<uint8_t> multi =
                        jpegfix::Transcode(base, MultiScanOptions(m, l.components, ri, seed % 2 == 0));
                    const std::string what = Describe(o) + " " + m.name + " restart " + std::to_string(ri);
                    djtest::ExpectTwin(base, multi, what);
                    if (HasFatalFailure()) return;
                    // Kind 1 equals the peer's coefficients of the baseline in
                    // every block inside its component.
                    const jpegfix::Coefficients k = jpegfix::ReadCoefficients(base);
                    const djtest::Frame fr = djtest::ParseFrame(base);
                    OVXJPG_ERR e;
                    const std::vector<int16_t> ours = djtest::ReadAllCoefficients(multi, &e);
                    ASSERT_EQ(e, 0u) << what;
                    for (int c = 0; c < k.components; c++) {
                        // The comparison stops at the component's own blocks. Interleaved scans
                        // also carry padding blocks that fill up the MCU, which single-component
                        // scans leave out, so those need not agree between the two files.
                        ASSERT_EQ(k.widthInBlocks[c], fr.blocksWide(c)) << what;
                        ASSERT_EQ(k.heightInBlocks[c], fr.blocksHigh(c)) << what;
                        for (int by = 0; by < k.heightInBlocks[c]; by++)
                            for (int bx = 0; bx < k.widthInBlocks[c]; bx++)
                                ASSERT_EQ(0, std::memcmp(k.at(c, bx, by), djtest::BlockOf(fr, ours, c, bx, by), 128))
                                    << what << " component " << c << " block " << bx << "," << by;
                    }
                }
}

// Offset of the marker of scan number k (0-based) of a file.
size_t ScanMarker(const std::vector<uint8_t>& f, int k) {
    // Starts behind the two bytes of SOI. A result of 0 means that the scan was not found, which
    // is unambiguous since no scan can start there.
    size_t i = 2;
    int n = 0;
    while (i + 4 <= f.size()) {
        // Steps bytewise over whatever is not a segment start: ordinary data, stuffed FF 00,
        // restart markers and fill bytes.
        if (f[i] != 0xFF || f[i + 1] == 0x00 || (f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) || f[i + 1] == 0xFF) {
            i++;
            continue;
        }
        if (f[i + 1] == 0xDA && n++ == k) return i;
        if (f[i + 1] == 0xD9) break;
        // A segment length counts its own two bytes but not the marker: a DQT of length 67
        // advances by 69. After SOS the step is just the marker, because the entropy-coded data
        // has no length and must be searched for the next marker.
        i += f[i + 1] == 0xDA ? 2 : 2 + ((f[i + 2] << 8) | f[i + 3]);
    }
    return 0;
}

TEST(DjpegPeer, QuantTablesAreLatchedAtEachComponentsFirstScan) {
    // A DQT between scans redefines a slot: a component takes the table the
    // slot held at its own first scan, as libjpeg latches it. Reference: the
    // peer's coefficients times the peer's latched tables, through the
    // kernels of the scale.
    struct Case {
        const MultiScanLayout& layout;
        // The slot number that the inserted DQT redefines, and the 0-based scan in front of which
        // it goes.
        int table, beforeScan;
    } cases[] = {
        {kMultiScan[0], 0, 1},  // every component scanned already: nothing changes
        {kMultiScan[1], 1, 1},  // Cr scanned with the old table 1, Cb first after the DQT
        {kMultiScan[2], 1, 2},  // Cb old, Cr new
        {kMultiScan[3], 0, 1},  // Y old
    };
    for (const auto& c : cases) {
        jpegfix::EncodeOptions o;
        o.width = 50;
        o.height = 47;
        o.quality = 80;
        const std::vector<uint8_t> multi = jpegfix::Transcode(jpegfix::Encode(o), MultiScanOptions(c.layout, 3, 0, false));
        const size_t at = ScanMarker(multi, c.beforeScan);
        ASSERT_GT(at, 0u) << c.layout.name;
        // Length 0x43 is 67: two length bytes, this table byte and 64 values. The high half of the
        // table byte is 0 for 8-bit values, the low half is the slot.
        std::vector<uint8_t> dqt = {0xFF, 0xDB, 0x00, 0x43, static_cast<uint8_t>(c.table)};
        // The values run from 3 to 63 (3, 40, 16, ...), so none is the forbidden 0 and each fits
        // in a byte.
        for (int z = 0; z < 64; z++) dqt.push_back(static_cast<uint8_t>(3 + (z * 37) % 61));
        std::vector<uint8_t> file = multi;
        file.insert(file.begin() + static_cast<ptrdiff_t>(at), dqt.begin(), dqt.end());
        const jpegfix::Coefficients k = jpegfix::ReadCoefficients(file);
        ASSERT_EQ(k.components, 3);
        // s = 0 is full scale with 8x8 output per block, s = 1 is 1/2 with 4x4.
        for (int s = 0; s < 2; s++) {
            const djtest::Image ours = djtest::Decode(file, 1 << s);
            ASSERT_EQ(ours.result, 0u) << c.layout.name;
            const int n = 8 >> s;
            for (int comp = 0; comp < 3; comp++) {
                int bad = 0;
                int32_t dq[64], scratch[64];
                // Quantiser and kernel scale factor are folded into one multiplier per
                // coefficient, both taken at the same index i.
                for (int i = 0; i < 64; i++) dq[i] = int32_t(k.quant[comp][i]) * jpg_idct_scale_tbl[s][i];
                for (int by = 0; by < k.heightInBlocks[comp]; by++)
                    for (int bx = 0; bx < k.widthInBlocks[comp]; bx++) {
                        int16_t blk[64];
                        uint8_t out[64];
                        std::memcpy(blk, k.at(comp, bx, by), sizeof blk);
                        jpg_idct_kernels[s](out, blk, 1, n, dq, 0, 63, scratch);
                        // Blocks may reach past the component's edge, so samples outside the
                        // decoded plane are skipped: at full scale, luma block column 6 covers x =
                        // 48 to 55 and just 48 and 49 exist. The match has to be exact, since the
                        // reference runs through the kernels themselves and not through the peer's
                        // IDCT.
                        for (int y = 0; y < n && by * n + y < ours.height[comp]; y++)
                            for (int x = 0; x < n && bx * n + x < ours.width[comp]; x++)
                                bad += out[y * n + x] != ours.at(comp, bx * n + x, by * n + y);
                    }
                EXPECT_EQ(bad, 0) << c.layout.name << " DQT " << c.table << " before scan " << c.beforeScan << " 1/"
                                  << (1 << s) << " component " << comp;
            }
        }
    }
}

}  // namespace
