// Files of the encoder decode in this project's decoder: every layout, odd
// sizes, restart markers, at the file's own subsampling.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/jpeg/cjpeg_test_util.h"
#include "tests/jpeg/djpeg_testutil.h"

using namespace cjt;

namespace {

// Sizes that differ, or empty input, give 0, which fails the 33 dB checks below. Identical data
// gives 99, as a squared error of 0 would otherwise be the divisor. 33 dB allows a mean squared
// error of about 32.6, since 255 * 255 / 10^3.3 = 32.6.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); i++) {
        double e = static_cast<double>(a[i]) - b[i];
        se += e * e;
    }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

}  // namespace

TEST(CjpegDecoder, OwnDecoderReadsEveryLayout) {
    struct Size {
        int w, h;
    } sizes[] = {{17, 9}, {64, 48}, {33, 47}, {1, 1}};
    for (int format : {0, 1, 2, 3, 4, 21}) {
        for (const auto& sz : sizes) {
            for (int restart : {0, 2}) {
                auto pl = MakePlanes(format, sz.w, sz.h, 4);
                EncodeOpts o;
                o.quality = 95;
                o.restart = restart;
                auto r = Encode(pl, o);
                // The status from destruction is checked before the bytes are decoded, so an
                // encoder failure is not reported as a decoder one.
                ASSERT_EQ(r.destroy, 0u);
                djtest::Image img = djtest::Decode(r.bytes, 1);
                ASSERT_EQ(img.result, 0u) << format << " " << sz.w << "x" << sz.h;
                ASSERT_EQ(img.components, format == 0 ? 1 : 3);
                ASSERT_EQ(img.width[0], sz.w);
                ASSERT_EQ(img.height[0], sz.h);
                EXPECT_GT(Psnr(pl.y, img.plane[0]), 33.0) << format << " " << sz.w << "x" << sz.h;
                // Format 0 has one component, so planes 1 and 2 are compared only for the others,
                // at the chroma size MakePlanes chose.
                if (format != 0) {
                    ASSERT_EQ(img.width[1], pl.cw);
                    ASSERT_EQ(img.height[1], pl.ch);
                    EXPECT_GT(Psnr(pl.cb, img.plane[1]), 33.0) << format << " " << sz.w << "x" << sz.h;
                    EXPECT_GT(Psnr(pl.cr, img.plane[2]), 33.0) << format << " " << sz.w << "x" << sz.h;
                }
            }
        }
    }
}
