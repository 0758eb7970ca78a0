// The encoder against libjpeg-turbo: every output decodes there without a
// warning, the quantisation tables are libjpeg's, coefficient input gives the
// bytes of jpeg_write_coefficients, and quality and size on a 12-megapixel
// photo-like image stay close to libjpeg's own encodes of the same planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <csetjmp>
#include <vector>

#include <jpeglib.h>

#include "jpeg/cjpeg_img.h"
#include "tests/jpeg/cjpeg_test_util.h"
#include "tests/jpeg/jpeg_fixtures.h"

using namespace cjt;

namespace {

// `pub` must stay the first member: libjpeg knows only a pointer to it, and ErrExit casts that
// pointer back to the whole ErrMgr to reach `jb`.
struct ErrMgr {
    jpeg_error_mgr pub;
    jmp_buf jb;
};

// libjpeg requires that error_exit never returns to its caller. The jump lands at the setjmp in
// DecodeLibjpeg, so a broken file becomes a failed decode instead of ending the test process.
void ErrExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrMgr*>(cinfo->err)->jb, 1);
}

void Silent(j_common_ptr, int) {}

// `ok` is set as the last step of DecodeLibjpeg, so a true value means that the decoder ran
// through jpeg_finish_decompress.
struct Decoded {
    bool ok = false;
    long warnings = -1;
    int w = 0, h = 0, comps = 0;
    // Packed without row padding: sample x of line n is at n * w + x. Psnr relies on this when it
    // compares the plane index by index with the input plane.
    std::vector<uint8_t> y;  // luma (or grey) plane
    int hs[3] = {0, 0, 0}, vs[3] = {0, 0, 0};
};

Decoded DecodeLibjpeg(const std::vector<uint8_t>& bytes) {
    Decoded d;
    jpeg_decompress_struct ci;
    ErrMgr em;
    // The error manager has to be in place before jpeg_create_decompress, since the create call
    // already reports through `err`. jpeg_std_error fills in the defaults first, so the two
    // handlers are replaced after it.
    ci.err = jpeg_std_error(&em.pub);
    em.pub.error_exit = ErrExit;
    em.pub.emit_message = Silent;
    // ErrExit jumps back to this point, so it must be armed before the first libjpeg call that can
    // report an error. The second return releases the decompressor and leaves through the failure
    // path.
    if (setjmp(em.jb)) {
        jpeg_destroy_decompress(&ci);
        return d;
    }
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, bytes.data(), bytes.size());
    jpeg_read_header(&ci, TRUE);
    // Asking for YCbCr instead of the default RGB skips the colour conversion, so the first byte
    // of each pixel is the decoded luma itself and can be compared with the encoder's input plane.
    ci.out_color_space = ci.num_components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_start_decompress(&ci);
    d.w = ci.output_width;
    d.h = ci.output_height;
    d.comps = ci.num_components;
    // The second bound keeps a file with four components from writing past the three-entry factor
    // arrays.
    for (int c = 0; c < ci.num_components && c < 3; c++) {
        d.hs[c] = ci.comp_info[c].h_samp_factor;
        d.vs[c] = ci.comp_info[c].v_samp_factor;
    }
    std::vector<uint8_t> row(static_cast<size_t>(d.w) * ci.output_components);
    d.y.resize(static_cast<size_t>(d.w) * d.h);
    while (ci.output_scanline < ci.output_height) {
        JSAMPROW rp = row.data();
        // The line number is taken before the read because jpeg_read_scanlines advances
        // output_scanline.
        int line = ci.output_scanline;
        jpeg_read_scanlines(&ci, &rp, 1);
        // A row is interleaved, so stepping by output_components picks the first component: every
        // third byte for YCbCr, every byte for grey.
        for (int x = 0; x < d.w; x++) d.y[static_cast<size_t>(line) * d.w + x] = row[x * ci.output_components];
    }
    jpeg_finish_decompress(&ci);
    d.warnings = em.pub.num_warnings;
    jpeg_destroy_decompress(&ci);
    d.ok = true;
    return d;
}

// Peak signal-to-noise ratio in dB over the length of `a`, so `b` must be at least as long. A mean
// squared error of 1 gives 10 * log10(65025), about 48.1 dB; the 30 dB used as a bound below
// corresponds to a mean squared error of about 65.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); i++) {
        double e = static_cast<double>(a[i]) - b[i];
        se += e * e;
    }
    // Identical planes would divide by zero; 99 stands above every bound the tests use.
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// libjpeg's encode of the same 4:2:0 planes through raw_data_in.
std::vector<uint8_t> EncodeLibjpeg420(const Planes& pl, int quality, J_DCT_METHOD method) {
    jpeg_compress_struct ci;
    // The standard manager is kept unchanged here, so a libjpeg error in this reference encode
    // prints its message and ends the process.
    jpeg_error_mgr em;
    ci.err = jpeg_std_error(&em);
    jpeg_create_compress(&ci);
    // A null pointer and a zero size make jpeg_mem_dest allocate and grow the buffer itself. It
    // then belongs to the caller and is released with free() after the bytes are copied;
    // jpeg_destroy_compress does not release it.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&ci, &out, &outSize);
    ci.image_width = pl.w;
    ci.image_height = pl.h;
    ci.input_components = 3;
    ci.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&ci);
    // This call resets the component table, sampling factors included, so the 4:2:0 factors have
    // to be assigned after it.
    jpeg_set_colorspace(&ci, JCS_YCbCr);
    // With raw data libjpeg skips its own colour conversion and downsampling and takes chroma rows
    // already at half size. Both encoders thus start from the same samples, and the comparison
    // covers only transform, quantisation and coding.
    ci.raw_data_in = TRUE;
    ci.comp_info[0].h_samp_factor = 2;
    ci.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; c++) ci.comp_info[c].h_samp_factor = ci.comp_info[c].v_samp_factor = 1;
    ci.dct_method = method;
    jpeg_set_quality(&ci, quality, TRUE);
    jpeg_start_compress(&ci, TRUE);
    // One MCU row of 4:2:0 is 16 luma lines and 8 lines of each chroma plane, the least that
    // jpeg_write_raw_data accepts per call.
    std::vector<JSAMPROW> yr(16), cbr(8), crr(8);
    JSAMPARRAY planes[3] = {yr.data(), cbr.data(), crr.data()};
    while (ci.next_scanline < ci.image_height) {
        int base = ci.next_scanline;
        for (int i = 0; i < 16; i++) {
            int r = std::min(base + i, pl.h - 1);
            yr[i] = const_cast<uint8_t*>(pl.y.data()) + static_cast<size_t>(r) * pl.w;
        }
        for (int i = 0; i < 8; i++) {
            int r = std::min(base / 2 + i, pl.ch - 1);
            cbr[i] = const_cast<uint8_t*>(pl.cb.data()) + static_cast<size_t>(r) * pl.cw;
            crr[i] = const_cast<uint8_t*>(pl.cr.data()) + static_cast<size_t>(r) * pl.cw;
        }
        jpeg_write_raw_data(&ci, planes, 16);
    }
    jpeg_finish_compress(&ci);
    // The copy has to follow jpeg_finish_compress, since only then do `out` and `outSize` describe
    // the complete file; the buffer may have moved while it grew.
    std::vector<uint8_t> v(out, out + outSize);
    jpeg_destroy_compress(&ci);
    free(out);
    return v;
}

}  // namespace

TEST(CjpegPeer, EveryLayoutDecodesWithoutWarning) {
    struct Size {
        int w, h;
    } sizes[] = {{17, 9}, {1, 1}, {64, 48}, {33, 47}, {301, 7}, {8, 250}};
    // Luma sampling factors indexed by the sampling code: 0 is 2x2, 1 is 2x1, 2 is 1x2, 3 is 1x1
    // and 4 is grey.
    const int expectH[5] = {2, 2, 1, 1, 1}, expectV[5] = {2, 1, 2, 1, 1};
    for (int format : {0, 1, 2, 3, 4, 21, 22}) {
        // Maps the input format to that code: grey (0) to 4, the planar formats 1 to 4 to codes 0
        // to 3, and the semi-planar 21 and 22 to 0, the same as planar 4:2:0.
        int sampling = format == 0 ? 4 : (format >= 21 ? 0 : format - 1);
        for (const auto& sz : sizes) {
            for (int quality : {5, 50, 90, 100}) {
                for (int restart : {0, 3}) {
                    auto pl = MakePlanes(format, sz.w, sz.h, quality + restart);
                    EncodeOpts o;
                    o.quality = quality;
                    // Of the four qualities only 5 is odd, so it alone runs in mode 1 here.
                    o.mode = quality & 1;
                    o.restart = restart;
                    // With restarts the image goes in one MCU row per call, 16 lines for the codes
                    // with vertical factor 2 and 8 for the others. An interval of 3 MCUs then
                    // seldom ends with a row, so the restart count has to carry over from call to
                    // call.
                    o.band = restart ? 8 * (sampling == 0 || sampling == 2 ? 2 : 1) : 0;
                    auto r = Encode(pl, o);
                    ASSERT_EQ(r.scan, 0u);
                    ASSERT_EQ(r.destroy, 0u);
                    Decoded d = DecodeLibjpeg(r.bytes);
                    ASSERT_TRUE(d.ok) << format << " " << sz.w << "x" << sz.h << " q" << quality;
                    EXPECT_EQ(d.warnings, 0) << format << " " << sz.w << "x" << sz.h << " q" << quality;
                    EXPECT_EQ(d.w, sz.w);
                    EXPECT_EQ(d.h, sz.h);
                    EXPECT_EQ(d.comps, format == 0 ? 1 : 3);
                    EXPECT_EQ(d.hs[0], expectH[sampling]);
                    EXPECT_EQ(d.vs[0], expectV[sampling]);
                    // The fixed 30 dB bound is applied from quality 90 up only; at 5 and 50 the
                    // quantisation is too coarse for one bound to suit every size and layout.
                    if (quality >= 90) {
                        EXPECT_GT(Psnr(pl.y, d.y), 30.0) << format << " " << sz.w << "x" << sz.h;
                    }
                }
            }
        }
    }
}

// The layout of the chroma input must not influence the output. Whole files can be compared
// because each MakePlanes call gets the same size and the same last argument, and Encode runs with
// its default options.
TEST(CjpegPeer, SemiPlanarEqualsPlanar) {
    auto planar = MakePlanes(1, 77, 41, 3);
    auto ref = Encode(planar);
    ASSERT_EQ(ref.destroy, 0u);
    for (int format : {21, 22}) {
        auto r = Encode(MakePlanes(format, 77, 41, 3));
        ASSERT_EQ(r.destroy, 0u);
        EXPECT_EQ(r.bytes, ref.bytes) << format;
    }
}

// Only libjpeg's parameter setup is used, so no destination is set and no compression is started.
// Table slot 0 holds luminance and slot 1 chrominance.
TEST(CjpegPeer, QuantTablesMatchSetQuality) {
    jpeg_compress_struct ci;
    jpeg_error_mgr em;
    ci.err = jpeg_std_error(&em);
    jpeg_create_compress(&ci);
    ci.in_color_space = JCS_YCbCr;
    ci.input_components = 3;
    jpeg_set_defaults(&ci);
    for (int q = 1; q <= 100; q++) {
        // TRUE forces baseline tables, clamping entries to 255. At quality 1 the scale is 5000
        // percent, so most entries hit that limit and the clamping is compared as well.
        jpeg_set_quality(&ci, q, TRUE);
        MUInt16 lum[64], chr[64], capped[64];
        JpgEncQuantTable(q, 0, lum);
        JpgEncQuantTable(q, 1, chr);
        for (int i = 0; i < 64; i++) EXPECT_EQ(lum[i], ci.quant_tbl_ptrs[0]->quantval[i]) << q << " " << i;
        // libjpeg's scale below quality 50 is 5000 / q: 238 at 21, still under the cap, but 250 at
        // 20. A base entry of 17 gives (17 * 238 + 50) / 100 = 40 at quality 21 and (17 * 240 +
        // 50) / 100 = 41 at every quality from 20 down.
        if (q >= 21) {
            for (int i = 0; i < 64; i++) EXPECT_EQ(chr[i], ci.quant_tbl_ptrs[1]->quantval[i]) << q << " " << i;
        } else {
            // below 21 the chrominance table stays at libjpeg's quality 20 (scale 250 capped to 240)
            // (libjpeg's chrominance base table is the typical one, as the rows from 21 up show)
            unsigned int base[64];
            // jpeg_add_quant_table takes unsigned int entries, so the base table is copied into
            // that type first.
            for (int i = 0; i < 64; i++) base[i] = jpg_std_chrominance_quant_tbl[i];
            // Slot 2 is used so that the two tables written by jpeg_set_quality stay as they are.
            jpeg_add_quant_table(&ci, 2, base, 240, TRUE);
            for (int i = 0; i < 64; i++) capped[i] = static_cast<MUInt16>(ci.quant_tbl_ptrs[2]->quantval[i]);
            for (int i = 0; i < 64; i++) EXPECT_EQ(chr[i], capped[i]) << q << " " << i;
        }
    }
    jpeg_destroy_compress(&ci);
}

namespace {

// A libjpeg fixture: baseline, component ids 1..3 (or one grey component).
std::vector<uint8_t> LibjpegFixture(int sampling, int w, int h, int quality, int restart) {
    static const int kH[4] = {2, 2, 1, 1}, kV[4] = {2, 1, 2, 1};
    jpegfix::EncodeOptions o;
    o.width = w;
    o.height = h;
    o.components = sampling == 4 ? 1 : 3;
    // Sampling 4 is grey and has no entry in the four-element tables; the factors then keep the
    // defaults of EncodeOptions.
    if (sampling != 4) {
        o.h0 = kH[sampling];
        o.v0 = kV[sampling];
    }
    o.quality = quality;
    o.restart = restart;
    o.seed = 9;
    return jpegfix::Encode(o);
}

}  // namespace

// Each fixture's coefficients take two ways: libjpeg writes them back itself, giving the expected
// file, and they are rearranged into one MCU-ordered buffer for the encoder's format 6 input. The
// two files must agree in every byte, headers included.
TEST(CjpegPeer, CoefficientInputMatchesWriteCoefficients) {
    struct Case {
        int sampling, w, h, quality, restart;
    } cases[] = {{0, 64, 48, 75, 0}, {0, 45, 29, 93, 0}, {1, 50, 19, 21, 0}, {2, 23, 40, 100, 0},
                 {3, 31, 17, 60, 0}, {4, 37, 21, 85, 0},  {0, 45, 29, 50, 2}};
    for (const auto& c : cases) {
        auto fixture = LibjpegFixture(c.sampling, c.w, c.h, c.quality, c.restart);
        jpeg_decompress_struct di;
        jpeg_error_mgr dem;
        di.err = jpeg_std_error(&dem);
        jpeg_create_decompress(&di);
        jpeg_mem_src(&di, fixture.data(), fixture.size());
        jpeg_read_header(&di, TRUE);
        // The returned block arrays belong to `di`. They are read by the libjpeg transcode and
        // again by the copy loop, so `di` must not be finished or destroyed before both are done.
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&di);

        // libjpeg's own transcode of those coefficients
        jpeg_compress_struct ci;
        jpeg_error_mgr cem;
        ci.err = jpeg_std_error(&cem);
        jpeg_create_compress(&ci);
        unsigned char* out = nullptr;
        unsigned long outSize = 0;
        jpeg_mem_dest(&ci, &out, &outSize);
        jpeg_copy_critical_parameters(&di, &ci);
        // jpeg_copy_critical_parameters takes over size, sampling and quantisation tables but not
        // the restart interval, so it is set by hand.
        ci.restart_interval = c.restart;
        jpeg_write_coefficients(&ci, arrays);
        jpeg_finish_compress(&ci);
        std::vector<uint8_t> expect(out, out + outSize);
        jpeg_destroy_compress(&ci);
        free(out);

        // the same blocks in MCU order; blocks past a component's edge are
        // libjpeg's dummy blocks: no AC, the DC of the block before
        int nc = di.num_components;
        int hmax = di.max_h_samp_factor, vmax = di.max_v_samp_factor;
        // Both counts are rounded up. For 50 x 19 with 2x1 luma, (50 + 15) / 16 gives 4 MCUs
        // across and (19 + 7) / 8 gives 3 down.
        int mcusX = (c.w + 8 * hmax - 1) / (8 * hmax), mcusY = (c.h + 8 * vmax - 1) / (8 * vmax);
        int bpm = 0;
        for (int k = 0; k < nc; k++) bpm += di.comp_info[k].h_samp_factor * di.comp_info[k].v_samp_factor;
        // A scan of a single component is not interleaved and its MCU is one block, so the counts
        // come from the component's own block size: 5 x 3 for 37 x 21.
        if (nc == 1) {
            mcusX = di.comp_info[0].width_in_blocks;
            mcusY = di.comp_info[0].height_in_blocks;
        }
        // The zero fill matters: dummy blocks receive only a DC value below and rely on their AC
        // entries being zero already.
        std::vector<MInt16> coefs(static_cast<size_t>(mcusX) * mcusY * bpm * 64, 0);
        for (int my = 0; my < mcusY; my++) {
            std::vector<JBLOCKARRAY> rows(nc);
            for (int k = 0; k < nc; k++) {
                jpeg_component_info* cp = &di.comp_info[k];
                int vk = nc == 1 ? 1 : cp->v_samp_factor;
                // Fetches the vk block rows of this MCU row. In the last one some may lie past the
                // component's edge; the bounds test in the copy loop keeps those from being used.
                rows[k] = di.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&di), arrays[k], my * vk, vk, FALSE);
            }
            for (int mx = 0; mx < mcusX; mx++) {
                // MCUs follow each other in scan order, each with bpm blocks of 64 values. With 6
                // blocks and 4 MCUs per row, MCU 2 of row 1 starts at value (4 + 2) * 6 * 64 =
                // 2304.
                MInt16* mcu = coefs.data() + (static_cast<size_t>(my) * mcusX + mx) * bpm * 64;
                int b = 0;
                for (int k = 0; k < nc; k++) {
                    jpeg_component_info* cp = &di.comp_info[k];
                    int hk = nc == 1 ? 1 : cp->h_samp_factor, vk = nc == 1 ? 1 : cp->v_samp_factor;
                    for (int yy = 0; yy < vk; yy++) {
                        for (int xx = 0; xx < hk; xx++, b++) {
                            int bx = mx * hk + xx, by = my * vk + yy;
                            MInt16* dst = mcu + 64 * b;
                            // At 50 x 19 with 2x1 luma the component is 7 blocks wide but the MCUs
                            // cover 8, so the last column is a dummy. At 23 x 40 with 1x2 luma it
                            // is 5 blocks high of 6, so the whole last block row is.
                            if (bx < static_cast<int>(cp->width_in_blocks) && by < static_cast<int>(cp->height_in_blocks)) {
                                for (int i = 0; i < 64; i++) dst[i] = rows[k][yy][bx][i];
                            } else {
                                // The previous block of the MCU is always of the same component,
                                // because rounding up leaves at least the first block of each
                                // component inside the image. Repeating its DC makes the coded
                                // difference zero.
                                dst[0] = dst[-64];
                            }
                        }
                    }
                }
            }
        }

        VecStream vs;
        OVXJPG_ENCPARAM prm{};
        prm.stream = &vs;
        prm.width = c.w;
        prm.height = c.h;
        prm.format = 6;
        prm.sampling = c.sampling;
        prm.streamProc = VecStreamProc;
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        // Coefficients carry no quantisation tables, so the fixture's quality has to be set again
        // for the headers to match.
        MInt32 v = c.quality;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4);
        v = c.restart;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_RESTART, &v, 4);
        MUInt8* p[3] = {reinterpret_cast<MUInt8*>(coefs.data()), nullptr, nullptr};
        // The pitch is in bytes and spans one MCU row: MCUs across, blocks per MCU, 64 values, 2
        // bytes each.
        MInt32 s[3] = {mcusX * bpm * 64 * 2, 0, 0};
        MInt32 f = 0, n = 1;
        EXPECT_EQ(ovxJpgEncoderScanlines(enc, p, s, &f, &n), 0u);
        EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
        jpeg_finish_decompress(&di);
        jpeg_destroy_decompress(&di);
        // A size mismatch stops the test here, so the byte loop below can index both vectors by
        // the expected length.
        ASSERT_EQ(vs.data.size(), expect.size()) << c.sampling << " " << c.w << "x" << c.h;
        // Comparing through the first differing offset makes a failure report one position instead
        // of two complete files.
        size_t firstDiff = 0;
        while (firstDiff < expect.size() && vs.data[firstDiff] == expect[firstDiff]) firstDiff++;
        EXPECT_EQ(firstDiff, expect.size()) << "sampling " << c.sampling << " " << c.w << "x" << c.h;
    }
}

// 12 megapixels of photo-like 4:2:0 content in rounding mode against
// libjpeg-turbo's islow and ifast encodes of the same planes.
TEST(CjpegPeer, QualityAndSizeAgainstLibjpeg) {
    const int w = 4000, h = 3000;
    auto pl = MakePlanes(1, w, h, 5);
    for (int quality : {90, 98}) {
        EncodeOpts o;
        o.quality = quality;
        o.mode = 1;
        // One MCU row of 4:2:0 per call.
        o.band = 16;
        o.bufferSize = 65536;
        auto ours = Encode(pl, o);
        ASSERT_EQ(ours.destroy, 0u);
        auto islow = EncodeLibjpeg420(pl, quality, JDCT_ISLOW);
        auto ifast = EncodeLibjpeg420(pl, quality, JDCT_IFAST);
        Decoded d0 = DecodeLibjpeg(ours.bytes), d1 = DecodeLibjpeg(islow), d2 = DecodeLibjpeg(ifast);
        ASSERT_TRUE(d0.ok && d1.ok && d2.ok);
        EXPECT_EQ(d0.warnings, 0);
        double p0 = Psnr(pl.y, d0.y), p1 = Psnr(pl.y, d1.y), p2 = Psnr(pl.y, d2.y);
        std::printf("q%d: ours %.3f dB %zu B, islow %.3f dB %zu B, ifast %.3f dB %zu B\n", quality, p0,
                    ours.bytes.size(), p1, islow.size(), p2, ifast.size());
        // At 90 the result must lie within 0.5 dB of islow in either direction. At 98 the bounds
        // are one-sided: at most 0.3 dB below ifast, whose reduced precision shows most at high
        // quality, and less than 2 dB below islow.
        if (quality == 90) {
            EXPECT_LT(std::fabs(p0 - p1), 0.5);
        } else {
            EXPECT_GE(p0, p2 - 0.3);
            EXPECT_LT(p1 - p0, 2.0);
        }
        // Size is bounded too, because a better PSNR could otherwise be bought with a larger file,
        // or a small file with lost quality.
        double ratio = static_cast<double>(ours.bytes.size()) / islow.size();
        EXPECT_GT(ratio, 0.9);
        EXPECT_LT(ratio, 1.1);
    }
}

// The edge and error cases as one table: each run either gives its code or a
// file that libjpeg-turbo decodes without a warning at the declared size.
TEST(CjpegPeer, EdgeAndErrorCases) {
    struct Case {
        const char* name;
        int format, w, h;
        int band, restart, buffer;
        bool grow;
        int failWrite;     // stream write index from which writes fail, -1 none
        int stopAtReport;  // progress answer non-zero at this report, 0 never
        // Expected codes of the scanline calls and of the destroy call. A stop requested by the
        // progress callback leaves destroy at 0, whereas a failed write is reported by destroy
        // again.
        MUInt32 scan, destroy;
    } cases[] = {
        {"odd size 17x9", 1, 17, 9, 0, 0, 0, false, -1, 0, 0, 0},
        {"odd size 4:2:2", 2, 17, 9, 8, 0, 0, false, -1, 0, 0, 0},
        {"odd size 4:4:0", 3, 9, 17, 16, 0, 0, false, -1, 0, 0, 0},
        {"growing height 16 16 5", 1, 40, 37, 16, 0, 0, true, -1, 0, 0, 0},
        {"growing height grey", 0, 9, 13, 8, 0, 0, true, -1, 0, 0, 0},
        {"restart after 1 MCU", 1, 64, 48, 16, 1, 0, false, -1, 0, 0, 0},
        {"restart after 5 MCUs", 4, 70, 30, 8, 5, 0, false, -1, 0, 0, 0},
        {"restart over band ends", 21, 50, 50, 16, 3, 0, false, -1, 0, 0, 0},
        {"tiny output buffer", 1, 48, 40, 16, 2, 16, false, -1, 0, 0, 0},
        {"one-byte output buffer", 3, 33, 20, 0, 0, 1, true, -1, 0, 0, 0},
        {"progress stop", 1, 64, 64, 0, 0, 0, false, -1, 1, OVXJPG_ERR_STOPPED, 0},
        {"failing stream", 1, 64, 64, 0, 0, 64, false, 1, 0, OVXJPG_ERR_WRITE, OVXJPG_ERR_WRITE},
    };
    for (const auto& c : cases) {
        auto pl = MakePlanes(c.format, c.w, c.h, 2);
        VecStream vs;
        vs.failWrite = c.failWrite;
        OVXJPG_ENCPARAM prm{};
        prm.stream = &vs;
        prm.width = c.w;
        // A height of 0 leaves the image height open at creation. The lines handed over decide it,
        // so bands of 16, 16 and 5 must decode as 37 lines.
        prm.height = c.grow ? 0 : c.h;
        prm.bufferSize = c.buffer;
        prm.format = c.format;
        prm.streamProc = VecStreamProc;
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u) << c.name;
        MInt32 v = 1;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
        v = c.restart;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_RESTART, &v, 4);
        // The encoder keeps calling back with a pointer to this object, so it has to live until
        // the destroy call in the same loop pass.
        struct Stop {
            int reports = 0, at = 0;
        } stop{0, c.stopAtReport};
        OVXJPG_ENCPROGRESS reg{[](MInt32, MHandle u) -> MInt32 {
                                   Stop* s = static_cast<Stop*>(u);
                                   // The count is raised before the comparison, so the first
                                   // report is number 1 and an `at` of 0 never matches.
                                   return ++s->reports == s->at ? 1 : 0;
                               },
                               &stop};
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_PROGRESS, &reg, sizeof(reg));
        int band = c.band ? c.band : c.h;
        MUInt32 scan = 0;
        // The loop ends at the first error, so `scan` holds the code of the failing call. The
        // planes stay addressed at the top of the image for every band; `f` tells the encoder
        // which line a band starts at.
        for (int row = 0; row < c.h && !scan; row += band) {
            MInt32 f = row, n = std::min(band, c.h - row);
            scan = ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n);
        }
        EXPECT_EQ(scan, c.scan) << c.name;
        EXPECT_EQ(ovxJpgEncoderDestroy(enc), c.destroy) << c.name;
        // A run that was stopped or failed leaves no complete file to decode.
        if (c.scan || c.destroy) continue;
        Decoded d = DecodeLibjpeg(vs.data);
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(d.warnings, 0) << c.name;
        EXPECT_EQ(d.w, c.w) << c.name;
        EXPECT_EQ(d.h, c.h) << c.name;
        EXPECT_GT(Psnr(pl.y, d.y), 30.0) << c.name;
    }
}

// RGB and packed input: libjpeg-turbo reads every such file without a warning.
TEST(CjpegPeer, RgbAndPackedInputDecodeWithoutWarning) {
    struct Case {
        int format, sampling, w, h;
    } cases[] = {{5, 0, 33, 35}, {5, 1, 17, 9}, {5, 2, 17, 9}, {5, 3, 40, 24}, {5, 4, 17, 9},
                 {16, 0, 33, 35}, {16, 3, 17, 9}, {23, 0, 17, 17}, {23, 0, 64, 48},
                 {7, 0, 33, 35}, {8, 1, 17, 9}, {11, 2, 33, 35}, {14, 2, 17, 9}, {15, 3, 33, 35}};
    for (const auto& c : cases) {
        // Three bytes per pixel cover the widest layout, and the extra 16 leave room for rows
        // rounded up at odd widths. At 17 x 9 a packed 4:2:2 row takes 36 bytes, 324 in all,
        // within the 475 allocated.
        std::vector<uint8_t> buf(static_cast<size_t>(c.w) * c.h * 3 + 16);
        for (size_t i = 0; i < buf.size(); i++) buf[i] = static_cast<uint8_t>(Hash(static_cast<uint32_t>(i)) >> 3);
        MUInt8* p[3] = {buf.data(), buf.data() + c.w * c.h, buf.data() + 2 * c.w * c.h};
        // Starts from planar input with w bytes per row; the lines below replace the pitch for
        // packed formats. At width 33 these are 99 bytes for formats 15 and 16, 66 for 23 and 11
        // to 14, and 68 for 7 to 10, where two pixels share 4 bytes.
        MInt32 s[3] = {c.w, 0, 0};
        if (c.format == 16 || c.format == 15) s[0] = 3 * c.w;
        if (c.format == 23 || (c.format >= 11 && c.format <= 14)) s[0] = 2 * c.w;
        if (c.format >= 7 && c.format <= 10) s[0] = 4 * ((c.w + 1) / 2);
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, c.w, c.h, c.format);
        prm.sampling = c.sampling;
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u) << c.format;
        MInt32 f = 0, n = c.h;
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, p, s, &f, &n), 0u) << c.format;
        ASSERT_EQ(ovxJpgEncoderDestroy(enc), 0u);
        Decoded d = DecodeLibjpeg(vs.data);
        EXPECT_TRUE(d.ok) << c.format << " s" << c.sampling;
        EXPECT_EQ(d.warnings, 0) << c.format << " s" << c.sampling;
        EXPECT_EQ(d.w, c.w);
        EXPECT_EQ(d.h, c.h);
    }
}

namespace {

// Re-codes a libjpeg file through an encoder made from our decoder of it:
// kind 0 (entropy data) in runs of `run` MCUs, or kind 1 (coefficients read
// with ReadMCUs kind 1) per MCU row.
std::vector<uint8_t> TranscodePeer(std::vector<uint8_t> file, int mode, int kind, int run, MUInt32* result) {
    *result = 0;
    // Both streams work on memory owned by this function, so `file` and `buf` must not be resized
    // or released before the streams are closed at the end.
    MStream in = MStreamOpenFromMemoryBlock(file.data(), static_cast<MUInt32>(file.size()));
    OVXJPG_DECPARAM dp{};
    dp.stream = in;
    OVXJPG_DECODER dec = nullptr;
    // The output block is sized up front. It allows for twice the input because the typical
    // Huffman tables of mode 0 can code the same data longer than tables optimised for the file.
    std::vector<uint8_t> buf(file.size() * 2 + 8192), bytes;
    MStream out = MStreamOpenFromMemoryBlock(buf.data(), static_cast<MUInt32>(buf.size()));
    OVXJPG_ENCODER enc = nullptr;
    // Each step runs only while `r` is 0, and no path returns early. A failure therefore still
    // reaches the clean-up below, and the first error code is the one handed back.
    MUInt32 r = ovxJpgDecoderCreate(&dec, &dp);
    if (!r) r = ovxJpgEncoderCreateFromDecoder(&enc, dec, out, mode);
    if (!r) {
        MInt32 mcus[2], blocks = 0;
        ovxJpgDecoderGetProp(dec, OVXJPG_DECPROP_MCUCOUNT, mcus, 8);
        ovxJpgDecoderGetProp(dec, OVXJPG_DECPROP_BLOCKS, &blocks, 4);
        const int total = mcus[0] * mcus[1];
        // Holds the blocks of one MCU row and is filled anew for each row.
        std::vector<MInt16> coefs(static_cast<size_t>(mcus[0]) * blocks * 64);
        for (int done = 0; done < total && !r;) {
            // Coefficient runs always take a whole MCU row and ignore `run`; entropy runs are cut
            // to what is left. With 4 x 3 MCUs and a run of 5 the lengths are 5, 5 and 2, starting
            // at column and row (0,0), (1,1) and (2,2).
            int n = kind == 1 ? mcus[0] : (run < total - done ? run : total - done);
            int col = done % mcus[0], row = done / mcus[0];
            if (kind == 0) {
                // Moves the decoder to the run's first MCU. The request's `output` is filled by
                // that call and passed on to the encoder, so the write request has to be built
                // after it.
                OVXJPG_READREQ pos{OVXJPG_READ_POSITION, 0, col, row, nullptr};
                r = ovxJpgDecoderReadMCUs(dec, &pos);
                OVXJPG_READREQ req{0, n, col, row, pos.output};
                if (!r) r = ovxJpgEncoderWriteMCUs(enc, &req);
            } else {
                MUInt8* planes[3] = {reinterpret_cast<MUInt8*>(coefs.data()), nullptr, nullptr};
                MInt32 pitches[3] = {static_cast<MInt32>(coefs.size()), 0, 0};
                OVXJPG_READOUT ro{planes, pitches};
                // The same descriptor serves as the decoder's target and then as the encoder's
                // source, so the row goes across without another copy.
                OVXJPG_READREQ rd{OVXJPG_READ_COEFFICIENTS, n, col, row, &ro};
                r = ovxJpgDecoderReadMCUs(dec, &rd);
                OVXJPG_READREQ wr{1, n, col, row, &ro};
                if (!r) r = ovxJpgEncoderWriteMCUs(enc, &wr);
            }
            done += n;
        }
        // Finishing completes the file and returns its length in bytes, needed to cut the
        // oversized buffer down to the actual output.
        MInt32 size = 0;
        if (!r) r = ovxJpgEncoderGetProp(enc, OVXJPG_ENCPROP_FINISH, &size, 4);
        if (!r) bytes.assign(buf.begin(), buf.begin() + size);
    }
    // Either object may be null after a failed create. They go in reverse order of creation and
    // before the streams they were given are closed.
    if (enc) ovxJpgEncoderDestroy(enc);
    if (dec) ovxJpgDecoderDestroy(dec);
    MStreamClose(out);
    MStreamClose(in);
    *result = r;
    return bytes;
}

// Everything from the scan header to the end of the file, leaving out the segments before it, so
// differences in header layout do not count. A file without the marker gives an empty vector.
std::vector<uint8_t> FromSos(const std::vector<uint8_t>& b) {
    long sos = FindSegment(b, 0xDA);
    return sos < 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(b.begin() + sos, b.end());
}

}  // namespace

TEST(CjpegPeer, TranscodingReproducesLibjpegScans) {
    struct Case {
        int w, h, comps, h0, v0;
    } cases[] = {{64, 48, 3, 2, 2}, {61, 35, 3, 2, 1}, {33, 17, 1, 1, 1}, {40, 24, 3, 1, 1}};
    for (const auto& c : cases) {
        // With optimised tables the scan can only be reproduced if mode 1 codes with the source
        // file's own Huffman tables.
        for (bool optimize : {false, true}) {
            // An interval of 7 divides neither runs of 5 nor the rows of 4 or 5 MCUs in these
            // cases, so restart markers fall inside runs; the first comes after MCU 6, within the
            // run that covers 5 to 9.
            for (int restart : {0, 7}) {
                jpegfix::EncodeOptions o;
                o.width = c.w;
                o.height = c.h;
                o.components = c.comps;
                o.h0 = c.h0;
                o.v0 = c.v0;
                o.quality = 85;
                o.optimize = optimize;
                o.restart = restart;
                auto file = jpegfix::Encode(o);
                const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + (optimize ? " opt" : "") +
                                         " rst" + std::to_string(restart);
                // mode 1, entropy data in one run, per MCU row and per 5 MCUs,
                // and coefficients per MCU row: libjpeg's scan byte for byte
                struct Run {
                    int kind, run;
                } runs[] = {{0, 1 << 20}, {0, 5}, {1, 0}};
                for (const auto& rn : runs) {
                    // Preset to a non-zero value, so the check passes only if the call has stored
                    // its result.
                    MUInt32 r = 1;
                    auto bytes = TranscodePeer(file, 1, rn.kind, rn.run, &r);
                    ASSERT_EQ(r, 0u) << name << " kind " << rn.kind;
                    EXPECT_EQ(FromSos(bytes), FromSos(file)) << name << " kind " << rn.kind << " run " << rn.run;
                }
                // mode 0: the typical tables, the same coefficients
                MUInt32 r = 1;
                auto typical = TranscodePeer(file, 0, 0, 1 << 20, &r);
                ASSERT_EQ(r, 0u) << name;
                // The typical tables may change the entropy-coded bytes, so here the files are
                // compared by their quantised coefficients and quantisation tables.
                auto a = jpegfix::ReadCoefficients(file), b = jpegfix::ReadCoefficients(typical);
                ASSERT_EQ(a.components, b.components) << name;
                for (int k = 0; k < a.components; k++) {
                    EXPECT_EQ(a.block[k], b.block[k]) << name << " component " << k;
                    EXPECT_EQ(0, std::memcmp(a.quant[k], b.quant[k], sizeof(a.quant[k])));
                }
                EXPECT_EQ(DecodeLibjpeg(typical).warnings, 0) << name;
            }
        }
    }
}
