// JPEG decoder behaviour on small committed files (tests/jpeg/data, made by
// cjpeg) and on the hostile fuzz seeds: kernels against their arithmetic,
// restarts, bands, buffer refills, callbacks, read requests, properties,
// damaged data and the hostile-input table. Runs on every preset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>

#include "jpeg/djpeg_idct.h"
#include "jpeg/djpeg_int.h"
#include "jpeg/jpeg_tbl.h"
#include "tests/jpeg/cjpeg_test_util.h"
#include "tests/jpeg/djpeg_testutil.h"

namespace {

using djtest::Decode;
using djtest::Image;

std::vector<uint8_t> Data(const std::string& name) {
    std::vector<uint8_t> f = djtest::ReadFile(djtest::SourcePath("tests/jpeg/data/" + name));
    EXPECT_FALSE(f.empty()) << name;
    return f;
}
std::vector<uint8_t> Seed(const std::string& name) {
    std::vector<uint8_t> f = djtest::ReadFile(djtest::SourcePath("fuzz/jpeg/seeds_djpeg/" + name));
    EXPECT_FALSE(f.empty()) << name;
    return f;
}

// The sizes are asserted before the planes are compared, so a mismatch is reported as such. An
// ASSERT here leaves only this helper; the calling test runs on.
void ExpectSame(const Image& a, const Image& b, const std::string& what) {
    ASSERT_EQ(a.components, b.components) << what;
    for (int c = 0; c < a.components; c++) {
        ASSERT_EQ(a.width[c], b.width[c]) << what;
        ASSERT_EQ(a.height[c], b.height[c]) << what;
        EXPECT_TRUE(a.plane[c] == b.plane[c]) << what << " component " << c;
    }
}

// ---------------------------------------------------------------------------
// Kernels, against their arithmetic written out independently.

int64_t Fl(int64_t a, int n) { return a >= 0 ? a >> n : -((-a + (int64_t(1) << n) - 1) >> n); }
int Sat(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); }
// The unnamed pointer is a tag. This version and the Wr one take the same numbers and differ only
// in what they return, which C++ cannot overload on, so callers pass a null T* to pick one.
int64_t Product(int16_t c, int32_t d, int64_t*) { return int64_t(c) * d; }

// The same arithmetic wrapping in 32 bits, as the kernels define it for
// coefficients and quantisers whose products do not fit.
struct Wr {
    // Held unsigned because unsigned overflow is defined to wrap modulo 2^32, while signed
    // overflow is undefined behaviour. Code that needs the sign converts to int32_t first.
    uint32_t v;
    // Implicit on purpose of the templates below: constants such as 0x40000 and the results of the
    // operators turn into a Wr without further code. Only the low 32 bits are kept, so Wr(-1)
    // holds 0xFFFFFFFF.
    Wr(int64_t x = 0) : v(uint32_t(x)) {}
};
Wr operator+(Wr a, Wr b) { return Wr(int64_t(a.v + b.v)); }
Wr operator-(Wr a, Wr b) { return Wr(int64_t(a.v - b.v)); }
// A negative factor such as -669 becomes its two's complement value; the low 32 bits of the
// product are the same for signed and unsigned operands, so the result is right once read as
// signed.
Wr operator*(Wr a, int64_t k) { return Wr(int64_t(a.v * uint32_t(k))); }
Wr operator*(int64_t k, Wr a) { return a * k; }
Wr& operator+=(Wr& a, Wr b) { return a = a + b; }
// The value is read as signed before the shift, so that it rounds down like the 64-bit version:
// 0xFFFFFFFF is -1 and stays -1, where an unsigned shift would give a large positive number.
Wr Fl(Wr a, int n) { return Wr(int32_t(a.v) >> n); }
int Sat(Wr a) { return Sat(int64_t(int32_t(a.v))); }
// The coefficient is sign-extended to 32 bits before it turns unsigned. -1 times 3 gives
// 0xFFFFFFFD, which reads as -3; going from 16 bits straight to an unsigned product would lose the
// sign.
Wr Product(int16_t c, int32_t d, Wr*) { return Wr(int64_t(uint32_t(int32_t(c)) * uint32_t(d))); }

// One-dimensional 8-point inverse transform on inputs already scaled by the table in Dequant.
// Factors are in 256ths, so 362 stands for about 1.414, and each product is rounded down at once;
// since results are compared bit for bit, neither the order nor the grouping of these steps may
// change. With only in[0] set, all eight outputs equal in[0].
template <typename T>
void RefIdct8(const T* in, T* o) {
    // The even part: inputs 0, 2, 4 and 6 give t0 to t3, each of which is used for two mirrored
    // outputs.
    T a = in[0] + in[4], b = in[0] - in[4], g = in[2] + in[6];
    T h = Fl((in[2] - in[6]) * 362, 8) - g;
    T t0 = a + g, t3 = a - g, t1 = b + h, t2 = b - h;
    // The odd part: inputs 1, 3, 5 and 7 give t7 first, and t6, t5 and t4 each build on the one
    // before, so a rounding in t7 runs through all of them.
    T sa = in[5] + in[3], da = in[5] - in[3], sb = in[1] + in[7], db = in[1] - in[7];
    T t7 = sb + sa, k = Fl((sb - sa) * 362, 8), y = Fl((da + db) * 473, 8);
    T m = Fl(db * 277, 8) - y, n = Fl(da * -669, 8) + y;
    T t6 = n - t7, t5 = k - t6, t4 = m + t5;
    // The pair around t4 has its signs the other way round from the other three: output 3
    // subtracts t4 and output 4 adds it.
    T r[8] = {t0 + t7, t1 + t6, t2 + t5, t3 - t4, t3 + t4, t2 - t5, t1 - t6, t0 - t7};
    for (int i = 0; i < 8; i++) o[i] = r[i];
}

// The full two-dimensional transform: columns first into t, then rows into samples. The total
// shift is 17 bits, 6 on the products and 11 at the end. With T = int64_t nothing wraps for
// ordinary input; with T = Wr every step wraps in 32 bits.
template <typename T = int64_t>
void RefFull(const int16_t* c, const int32_t* dq, uint8_t* out) {
    T t[64];
    for (int col = 0; col < 8; col++) {
        T in[8], o[8];
        for (int r = 0; r < 8; r++) in[r] = Fl(Product(c[r * 8 + col], dq[r * 8 + col], static_cast<T*>(nullptr)), 6);
        RefIdct8(in, o);
        for (int r = 0; r < 8; r++) t[r * 8 + col] = o[r];
    }
    for (int r = 0; r < 8; r++) {
        T in[8], o[8];
        for (int k = 0; k < 8; k++) in[k] = t[r * 8 + k];
        // Adds the sample offset to the row's first input, which reaches all eight outputs with
        // weight one: 0x40000 >> 11 = 128. An all-zero block therefore comes out as 128.
        in[0] += T(0x40000);
        RefIdct8(in, o);
        for (int k = 0; k < 8; k++) out[r * 8 + k] = uint8_t(Sat(Fl(o[k], 11)));
    }
}

// The transform for a block that has coefficients only at positions 0, 1, 8 and 9. It has the
// shifts of RefFull but its own factors and roundings, so the two need not agree to the last bit
// and each must be compared with the kernel path it mirrors.
template <typename T = int64_t>
void RefShort(const int16_t* c, const int32_t* dq, uint8_t* out) {
    auto form = [](T a, T b, T* o) {
        // The last product uses -51 and is subtracted where the others are added, because the
        // rounding depends on the sign: for b = 1, Fl(-51, 8) is -1, so output 3 becomes a + 1,
        // whereas adding Fl(51, 8) = 0 would leave it at a.
        T p217 = Fl(217 * b, 8), p145 = Fl(145 * b, 8), p51 = Fl(-51 * b, 8);
        T r[8] = {a + b, a + p217, a + p145, a - p51, a + p51, a - p145, a - p217, a - b};
        for (int i = 0; i < 8; i++) o[i] = r[i];
    };
    // Just two columns are kept, as the columns beyond hold no coefficients in this form.
    T t[8][2];
    for (int col = 0; col < 2; col++) {
        T o[8];
        form(Fl(Product(c[col], dq[col], static_cast<T*>(nullptr)), 6),
             Fl(Product(c[8 + col], dq[8 + col], static_cast<T*>(nullptr)), 6), o);
        for (int r = 0; r < 8; r++) t[r][col] = o[r];
    }
    for (int r = 0; r < 8; r++) {
        T o[8];
        form(t[r][0] + T(0x40000), t[r][1], o);
        for (int k = 0; k < 8; k++) out[r * 8 + k] = uint8_t(Sat(Fl(o[k], 11)));
    }
}

// Half scale: a 4 x 4 output from the 4 x 4 coefficients at the top left; the other 48 are not
// read. The offset and the shifts are those of RefFull.
template <typename T = int64_t>
void RefHalf(const int16_t* c, const int32_t* dq, uint8_t* out) {
    auto tr = [](const T* x, T* o) {
        // The two products of o1 are summed before the shift. For x[1] = 3 and x[3] = 1 that gives
        // (318 - 618) >> 8 = -2, while shifting each on its own gives 1 - 2 = -1.
        T e0 = x[0] + x[2], e1 = x[0] - x[2], o0 = x[1] + x[3], o1 = Fl(106 * x[1] - 618 * x[3], 8);
        o[0] = e0 + o0, o[1] = e1 + o1, o[2] = e1 - o1, o[3] = e0 - o0;
    };
    T t[4][4];
    for (int col = 0; col < 4; col++) {
        T x[4], o[4];
        for (int r = 0; r < 4; r++) x[r] = Fl(Product(c[r * 8 + col], dq[r * 8 + col], static_cast<T*>(nullptr)), 6);
        tr(x, o);
        for (int r = 0; r < 4; r++) t[r][col] = o[r];
    }
    for (int r = 0; r < 4; r++) {
        T y[4] = {t[r][0] + T(0x40000), t[r][1], t[r][2], t[r][3]}, o[4];
        tr(y, o);
        for (int k = 0; k < 4; k++) out[r * 4 + k] = uint8_t(Sat(Fl(o[k], 11)));
    }
}

// Quarter scale: four samples from coefficients 0, 1, 8 and 9 without an intermediate shift. One
// shift of 17 does the work of the 6 and 11 elsewhere, so the offset is larger as well: 0x1000000
// >> 17 = 128.
template <typename T = int64_t>
void RefQuarter(const int16_t* c, const int32_t* dq, uint8_t* out) {
    T* tag = nullptr;
    T dc = Product(c[0], dq[0], tag) + T(0x1000000), h = Product(c[1], dq[1], tag), v = Product(c[8], dq[8], tag),
      hv = Product(c[9], dq[9], tag);
    T e0 = dc + v, e1 = dc - v, o0 = h + hv, o1 = h - hv;
    out[0] = uint8_t(Sat(Fl(e0 + o0, 17)));
    out[1] = uint8_t(Sat(Fl(e0 - o0, 17)));
    out[2] = uint8_t(Sat(Fl(e1 + o1, 17)));
    out[3] = uint8_t(Sat(Fl(e1 - o1, 17)));
}

// Multiplies a quantiser table by the scale factors of each output size once, so that the kernels
// need a single product per coefficient. Row s belongs to the kernel that writes 8 >> s samples a
// side, and the entries are indexed like the coefficients, not in zigzag order.
struct Dequant {
    int32_t t[4][64];
    explicit Dequant(const uint16_t* q) {
        for (int s = 0; s < 4; s++)
            for (int k = 0; k < 64; k++) t[s][k] = int32_t(q[k]) * jpg_idct_scale_tbl[s][k];
    }
};

// Runs kernel s on a copy of coef; returns its n x n samples.
std::vector<uint8_t> RunKernel(int s, const int16_t* coef, const int32_t* dq, int last) {
    // The kernel clears the block it is given, so it works on a copy and callers can use their
    // coefficients again.
    int16_t c[64];
    std::memcpy(c, coef, sizeof c);
    // Scales 0 to 3 give 8, 4, 2 and 1 samples a side.
    const int n = 8 >> s;
    std::vector<uint8_t> out(static_cast<size_t>(n) * n);
    int32_t scratch[64];
    // A step of 1, a pitch of n and no row doubling pack the samples without gaps, as the
    // reference functions write them.
    jpg_idct_kernels[s](out.data(), c, 1, n, dq, 0, last, scratch);
    // All 64 entries are checked whatever last was: a leftover would leak into the next block
    // decoded into the same memory.
    for (int k = 0; k < 64; k++) EXPECT_EQ(c[k], 0) << "block not cleared, scale " << s;
    return out;
}

TEST(DjpegKernels, DcOnlyBlocksAtEveryScale) {
    uint16_t q[64];
    for (int k = 0; k < 64; k++) q[k] = 16;
    Dequant dq(q);
    // With quantiser 16 a DC value adds dc * 16 / 8 to 128: 10 gives 148 and -1 gives 126, while
    // 100 and -200 go past the range and are held at 255 and 0. A flat block has the same value at
    // every scale.
    const struct {
        int dc, expect;
    } rows[] = {{10, 148}, {-200, 0}, {0, 128}, {100, 255}, {-1, 126}};
    for (auto& r : rows)
        for (int s = 0; s < 4; s++) {
            int16_t c[64] = {};
            c[0] = int16_t(r.dc);
            for (uint8_t v : RunKernel(s, c, dq.t[s], 0)) ASSERT_EQ(v, r.expect) << "dc " << r.dc << " scale " << s;
        }
}

TEST(DjpegKernels, FullScalePathsByLastIndex) {
    // A fixed seed makes the blocks the same in every run, so a failing trial number can be
    // reproduced.
    std::mt19937 rng(7);
    uint16_t q[64];
    for (int k = 0; k < 64; k++) q[k] = uint16_t(1 + rng() % 40);
    Dequant dq(q);
    // (last zigzag position, positions filled): L 1 and 2 take the short form,
    // L 3..9 and above the full transform.
    for (int last : {1, 2, 4, 6, 9, 14, 35, 63})
        for (int trial = 0; trial < 50; trial++) {
            int16_t c[64] = {};
            // Fills every zigzag position up to last and leaves the rest zero, as a decoded block
            // would be. For last = 2 that is positions 0, 1 and 8; RefShort also reads position 9,
            // which stays 0. The remainder is cast to int before 60 is taken off, or it would
            // wrap.
            for (int z = 0; z <= last; z++) c[jpg_natural_order[z]] = int16_t(int(rng() % 121) - 60);
            uint8_t ref[64];
            if (last <= 2)
                RefShort(c, dq.t[0], ref);
            else
                RefFull(c, dq.t[0], ref);
            std::vector<uint8_t> got = RunKernel(0, c, dq.t[0], last);
            ASSERT_EQ(0, std::memcmp(ref, got.data(), 64)) << "last " << last << " trial " << trial;
        }
}

TEST(DjpegKernels, HalfAndQuarterFollowTheirArithmetic) {
    std::mt19937 rng(11);
    uint16_t q[64];
    for (int k = 0; k < 64; k++) q[k] = uint16_t(1 + rng() % 30);
    Dequant dq(q);
    for (int trial = 0; trial < 200; trial++) {
        int16_t c[64] = {};
        // All 64 coefficients are random although the references read only the top-left 16 and 4,
        // so a kernel that let a higher one into its output would fail the comparison.
        for (int k = 0; k < 64; k++) c[k] = int16_t(int(rng() % 201) - 100);
        uint8_t ref4[16], ref2[4];
        RefHalf(c, dq.t[1], ref4);
        RefQuarter(c, dq.t[2], ref2);
        std::vector<uint8_t> got4 = RunKernel(1, c, dq.t[1], 63);
        std::vector<uint8_t> got2 = RunKernel(2, c, dq.t[2], 63);
        ASSERT_EQ(0, std::memcmp(ref4, got4.data(), 16)) << trial;
        ASSERT_EQ(0, std::memcmp(ref2, got2.data(), 4)) << trial;
    }
}

// The vector twin of the full-scale kernel (where the processor has one) gives
// the plain kernel's samples, also where the products wrap.
// Every vector kernel the processor runs (AVX2, AVX-512VL, NEON) against the
// plain one for every path by last position (the short form at 1 and 2, the
// 4 x 4 inputs up to 9, the full transform), packed steps, the row-doubling
// output and values that wrap.
TEST(DjpegKernels, VectorFullScaleEqualsPlain) {
    JpgIdctKernelInfo kernels[4];
    // The list is limited to the array's four entries. Its first entry is the plain kernel, which
    // exists on every processor, so there is always at least one.
    const int nk = JpgIdct8Kernels(kernels, 4);
    ASSERT_GE(nk, 1);
    EXPECT_STREQ(kernels[0].name, "plain");
    std::mt19937 rng(5);
    for (int trial = 0; trial < 2000; trial++) {
        uint16_t q[64];
        int16_t c[64] = {};
        const bool extreme = trial % 5 == 0;
        static const int kLast[5] = {0, 1, 2, 9, 63};
        // Extreme trials are those divisible by 5, for which trial % 5 would pick last = 0 each
        // time; they step through the list by trial / 5 instead. Trial 15 is extreme and takes
        // kLast[3] = 9, trial 7 is ordinary and takes kLast[2] = 2.
        const int last = kLast[trial % 5 == 0 ? (trial / 5) % 5 : trial % 5];
        // Extreme trials draw from the whole 16-bit range for quantisers and coefficients, so the
        // 32-bit products can wrap; the others stay at 1 to 64 and within 200 either side of zero.
        for (int k = 0; k < 64; k++) q[k] = uint16_t(extreme ? rng() : 1 + rng() % 64);
        for (int z = 0; z <= last; z++)
            c[jpg_natural_order[z]] = int16_t(extreme ? rng() : int(rng() % 401) - 200);
        Dequant dq(q);
        for (int step : {1, 2}) {
            for (int rowDouble : {0, 1}) {
                // Both buffers start at zero and are compared in full, so a byte a kernel writes
                // between or beyond the samples counts as a difference, not only a wrong sample.
                uint8_t b[16 * 16] = {};
                int32_t scratch[64];
                int16_t c2[64];
                std::memcpy(c2, c, sizeof c);
                JpgDQIDCT8_C(b, c2, step, 32, dq.t[0], rowDouble, last, scratch);
                // Runs one step past the list: the extra round tests the entry point the decoder
                // calls, whichever kernel stands behind it.
                for (int k = 0; k <= nk; k++) {
                    // every listed kernel, and the one the decoder calls
                    const JpgIdctKernel kernel = k < nk ? kernels[k].kernel : JpgDQIDCT8_ARMV7A;
                    // A fresh copy for each kernel, since the one before has cleared its block.
                    int16_t c1[64];
                    std::memcpy(c1, c, sizeof c);
                    uint8_t a[16 * 16] = {};
                    kernel(a, c1, step, 32, dq.t[0], rowDouble, last, scratch);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a))
                        << (k < nk ? kernels[k].name : "chosen") << " trial " << trial << " last " << last << " step " << step;
                    for (int i = 0; i < 64; i++) ASSERT_EQ(c1[i], 0) << "block not cleared, trial " << trial;
                }
            }
        }
    }
}

// The plain variants shift each odd-part product before adding it: within 1
// of their twins on blocks whose sums do not wrap, equal when coefficients lie
// only at even rows and columns (no odd part); they clear the block too.
TEST(DjpegKernels, PlainVariantsWithinOneOfTheirTwins) {
    const JpgIdctKernel plain[3] = {JpgDQIDCT8, JpgDQIDCT4, JpgDQIDCT2};
    const JpgIdctKernel twin[3] = {JpgDQIDCT8_ARMV7A, JpgDQIDCT4_ARMV7A, JpgDQIDCT2_ARMV7A};
    std::mt19937 rng(17);
    for (int trial = 0; trial < 600; trial++) {
        const bool evenOnly = trial % 3 == 0;
        uint16_t q[64];
        int16_t c[64] = {};
        for (int k = 0; k < 64; k++) {
            q[k] = uint16_t(1 + rng() % 40);
            // k & 1 is set in odd columns and k & 8 in odd rows, so an even-only block keeps
            // positions such as 0, 2 and 16. A third of the remaining positions is left out as
            // well, for sparse blocks. The quantiser is set before this, so it is valid at skipped
            // positions too.
            if ((evenOnly && ((k & 1) || (k & 8))) || rng() % 3 == 0) continue;
            c[k] = int16_t(int(rng() % 121) - 60);
        }
        Dequant dq(q);
        for (int s = 0; s < 3; s++) {
            for (int last : {0, 2, 9, 63}) {
                // Only what the path for this last index may hold.
                int16_t b[64] = {};
                for (int z = 0; z <= last; z++) b[jpg_natural_order[z]] = c[jpg_natural_order[z]];
                int16_t b1[64], b2[64];
                std::memcpy(b1, b, sizeof b);
                std::memcpy(b2, b, sizeof b);
                uint8_t x[64], y[64];
                int32_t scratch[64];
                const int n = 8 >> s;
                plain[s](x, b1, 1, n, dq.t[s], 0, last, scratch);
                twin[s](y, b2, 1, n, dq.t[s], 0, last, scratch);
                // The two differ in where an odd-part product is rounded. Without an odd part
                // there is nothing to round differently and the samples must be equal; otherwise a
                // difference of 1 is accepted.
                for (int i = 0; i < n * n; i++) {
                    if (evenOnly)
                        ASSERT_EQ(x[i], y[i]) << "scale " << s << " last " << last << " trial " << trial;
                    else
                        ASSERT_LE(std::abs(int(x[i]) - int(y[i])), 1) << "scale " << s << " trial " << trial;
                }
                for (int k = 0; k < 64; k++) ASSERT_EQ(b1[k], 0) << "block not cleared, scale " << s;
            }
        }
    }
    // DC 10 with quantiser 16 gives 148 at every scale.
    uint16_t q[64];
    for (int k = 0; k < 64; k++) q[k] = 16;
    Dequant dq(q);
    for (int s = 0; s < 3; s++) {
        // Declared inside the loop because each kernel clears it: the next scale would otherwise
        // see a DC of 0 and give 128.
        int16_t b[64] = {10};
        uint8_t x[64];
        int32_t scratch[64];
        const int n = 8 >> s;
        plain[s](x, b, 1, n, dq.t[s], 0, 0, scratch);
        for (int i = 0; i < n * n; i++) ASSERT_EQ(x[i], 148) << "scale " << s;
    }
}

// Products too large for 32 bits wrap: every kernel gives the samples of its
// arithmetic done in wrapping 32-bit steps, and the vector full-scale kernel
// those of the plain one.
TEST(DjpegKernels, OverflowingProductsWrapWithoutFault) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 64; trial++) {
        uint16_t q[64];
        int16_t c[64];
        // Trial 0 is the corner case, the largest quantiser with the largest and smallest
        // coefficients in turn. The other trials draw quantisers from 32768 to 65535 and
        // coefficients from the full 16-bit range.
        for (int k = 0; k < 64; k++) {
            q[k] = trial == 0 ? 65535 : uint16_t(32768 + rng() % 32768);
            c[k] = trial == 0 ? ((k & 1) ? -32768 : 32767) : int16_t(rng());
        }
        Dequant dq(q);
        uint8_t ref[64];
        // The Wr versions run the same steps as the 64-bit references but wrap after each one, so
        // the expected samples are defined even where the true product needs more than 32 bits.
        RefFull<Wr>(c, dq.t[0], ref);
        EXPECT_EQ(RunKernel(0, c, dq.t[0], 63), std::vector<uint8_t>(ref, ref + 64)) << trial;
        int16_t c1[64];
        std::memcpy(c1, c, sizeof c);
        uint8_t plain[64];
        int32_t scratch[64];
        JpgDQIDCT8_C(plain, c1, 1, 8, dq.t[0], 0, 63, scratch);
        EXPECT_EQ(RunKernel(0, c, dq.t[0], 63), std::vector<uint8_t>(plain, plain + 64)) << trial;
        // ref is used again for each scale; the smaller references fill only its first 16 or 4
        // bytes, so just those are compared.
        RefHalf<Wr>(c, dq.t[1], ref);
        EXPECT_EQ(RunKernel(1, c, dq.t[1], 63), std::vector<uint8_t>(ref, ref + 16)) << trial;
        RefQuarter<Wr>(c, dq.t[2], ref);
        EXPECT_EQ(RunKernel(2, c, dq.t[2], 63), std::vector<uint8_t>(ref, ref + 4)) << trial;
        // Short form: only the four top-left coefficients.
        int16_t four[64] = {};
        // Position 9 is filled although last is 2 and that position comes later in zigzag order.
        // The short form uses it all the same, and RunKernel checks that it is cleared.
        four[0] = c[0], four[1] = c[1], four[8] = c[8], four[9] = c[9];
        RefShort<Wr>(four, dq.t[0], ref);
        EXPECT_EQ(RunKernel(0, four, dq.t[0], 2), std::vector<uint8_t>(ref, ref + 64)) << trial;
        // The 1/8 kernel's arithmetic in one line: a wrapping product, a signed shift by 9, then
        // the offset of 128 added after the shift and not before it, and the limits 0 and 255. All
        // other coefficients in c must be ignored.
        const uint8_t dc = uint8_t(Sat(Fl(Wr(int64_t(uint32_t(int32_t(c[0])) * uint32_t(dq.t[3][0]))), 9) + Wr(128)));
        EXPECT_EQ(RunKernel(3, c, dq.t[3], 0), std::vector<uint8_t>(1, dc)) << trial;
    }
}

// ---------------------------------------------------------------------------
// Decoding committed files.

const char* kFiles[] = {"photo_420_33x35.jpg", "photo_420_33x35_rst1.jpg", "photo_422_17x9_opt.jpg",
                        "photo_440_24x20.jpg", "photo_444_9x9_rst7.jpg",   "grey_7x7.jpg",
                        "photo_420_96x64.jpg", "photo_420_96x64_rst2.jpg", "photo_444_16x16_q16.jpg"};

TEST(DjpegDecode, PropertiesOfCommittedFiles) {
    const struct {
        const char* file;
        // blocks counts the 8 x 8 blocks of one MCU: a 16 x 16 MCU holds 4 of luma and 1 for each
        // chroma component, 6 in all; a 16 x 8 or 8 x 16 one holds 2 + 1 + 1 = 4.
        MInt32 w, h, comps, sampling, mcuW, mcuH, blocks;
    } rows[] = {
        {"photo_420_33x35.jpg", 33, 35, 3, 0, 16, 16, 6}, {"photo_422_17x9_opt.jpg", 17, 9, 3, 1, 16, 8, 4},
        {"photo_440_24x20.jpg", 24, 20, 3, 2, 8, 16, 4},  {"photo_444_9x9_rst7.jpg", 9, 9, 3, 3, 8, 8, 3},
        {"grey_7x7.jpg", 7, 7, 1, 4, 8, 8, 1},
    };
    for (auto& r : rows) {
        std::vector<uint8_t> f = Data(r.file);
        MStream s = MStreamOpenFromMemoryBlock(f.data(), MUInt32(f.size()));
        OVXJPG_DECPARAM p{};
        p.stream = s;
        p.indexInterval = 4;
        OVXJPG_DECODER d;
        ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u) << r.file;
        // The field is output as well as input: create may write it back, and does so with 0 for
        // files of several scans.
        EXPECT_EQ(p.indexInterval, 4) << "a single-scan file keeps its index";
        MInt32 v2[2], v;
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SIZE, v2, 8);
        EXPECT_EQ(v2[0], r.w);
        EXPECT_EQ(v2[1], r.h);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_COMPONENTS, &v, 4);
        EXPECT_EQ(v, r.comps);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SAMPLING, &v, 4);
        EXPECT_EQ(v, r.sampling) << r.file;
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_MCUSIZE, v2, 8);
        EXPECT_EQ(v2[0], r.mcuW);
        EXPECT_EQ(v2[1], r.mcuH);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_BLOCKS, &v, 4);
        EXPECT_EQ(v, r.blocks);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_PRECISION, &v, 4);
        EXPECT_EQ(v, 8);
        ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_MULTISCAN, &v, 4);
        EXPECT_EQ(v, 0);
        // Scaled size: what component 0 is written as, rounded up.
        for (MInt32 denom : {1, 2, 4, 8}) {
            // The scale can be changed on an open decoder, and the size follows by rounding up: a
            // width of 33 becomes 17, 9 and 5 at 1/2, 1/4 and 1/8.
            ASSERT_EQ(ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_SCALE, &denom, 4), 0u);
            ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SCALEDSIZE, v2, 8);
            EXPECT_EQ(v2[0], (r.w + denom - 1) / denom);
            EXPECT_EQ(v2[1], (r.h + denom - 1) / denom);
        }
        OVXJPG_INDEXBLOCK ib{};
        // Nothing has been decoded yet, so there is no index to give out. The zeroed ib left by
        // this call also serves as the null block the next line tries to import.
        EXPECT_EQ(ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_INDEX, &ib, sizeof ib), 0x8040u) << "not complete";
        EXPECT_EQ(ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_INDEX, &ib, sizeof ib), 0x8001u) << "null block";
        // A read of this property does work: it runs over the scan and completes the index, which
        // is why the same request that failed above succeeds afterwards.
        EXPECT_EQ(ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_BUILDINDEX, &v, 4), 0u);
        EXPECT_EQ(ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_INDEX, &ib, sizeof ib), 0u);
        // e is the number of MCUs per row and n the number of entries, one for every 4 MCUs begun
        // in each MCU row. For 33 x 35 with 16 x 16 MCUs, e = 3, so there is 1 entry in each of 3
        // rows; the block then has 16 + 4 * 3 + 2 * 3 * 3 = 46 bytes.
        const int e = (r.w + r.mcuW - 1) / r.mcuW, n = ((e + 3) / 4) * ((r.h + r.mcuH - 1) / r.mcuH);
        EXPECT_EQ(ib.size, 16 + 4 * n + 2 * n * r.comps) << r.file;
        v = 100000;
        EXPECT_EQ(ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_INDEXMEMORY, &v, 4), 0u);
        v = 3;
        // Accepted denominators are those of the loop above; 3 is refused. The size property in
        // turn needs room for two words, so a length of 4 is refused too.
        EXPECT_EQ(ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_SCALE, &v, 4), 0x8001u);
        EXPECT_EQ(ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_SIZE, v2, 4), 0x8001u);
        EXPECT_EQ(ovxJpgDecoderGetProp(d, 0x100C, &v, 4), 0u);
        EXPECT_EQ(ovxJpgDecoderGetProp(nullptr, OVXJPG_DECPROP_SIZE, v2, 8), 0x8001u);
        ovxJpgDecoderDestroy(d);
        MStreamClose(s);
    }
}

TEST(DjpegDecode, RestartIntervalsDecodeLikeTheirPlainFile) {
    const std::pair<const char*, const char*> pairs[] = {{"photo_420_33x35.jpg", "photo_420_33x35_rst1.jpg"},
                                                         {"photo_420_96x64.jpg", "photo_420_96x64_rst2.jpg"}};
    for (int denom : {1, 2, 4, 8})
        for (auto [plainFile, restartFile] : pairs) {
            Image plain = Decode(Data(plainFile), denom), restart = Decode(Data(restartFile), denom);
            ASSERT_EQ(plain.result, 0u) << plainFile;
            ASSERT_EQ(restart.result, 0u) << restartFile;
            // The component count is fixed at 3 here because ExpectSame would also accept two
            // images with no components at all.
            ASSERT_EQ(plain.components, 3) << plainFile;
            ASSERT_EQ(restart.components, 3) << restartFile;
            ExpectSame(plain, restart, restartFile);
        }
}

// A band writes whole MCU rows: planes that hold exactly the MCU rows of each
// call (at every scale) are filled to their last line and never written past.
TEST(DjpegDecode, BandsWriteWholeMcuRowsAndNoMore) {
    std::vector<uint8_t> file = Data("photo_420_33x35.jpg");
    for (int denom : {1, 2, 8}) {
        Image ref = Decode(file, denom);
        ASSERT_EQ(ref.result, 0u);
        MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
        OVXJPG_DECPARAM p{};
        p.stream = s;
        OVXJPG_DECODER d;
        ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
        MInt32 v = denom;
        ASSERT_EQ(ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_SCALE, &v, 4), 0u);
        // 10 lines a call: one MCU row of 16 luma and 8 chroma lines each time.
        const int lines[3] = {(16 + denom - 1) / denom, (8 + denom - 1) / denom, (8 + denom - 1) / denom};
        MInt32 delivered = 0;
        // The image is 35 lines high, so three MCU rows of 16 cover it, and the third has only 3
        // luma lines and 2 chroma lines left at full scale.
        for (int band = 0; band < 3; band++) {
            std::vector<uint8_t> plane[3];
            MUInt8* planes[3];
            MInt32 pitches[3];
            for (int c = 0; c < 3; c++) {
                // Exactly one MCU row: ASan sees any write beyond it.
                const int rows = std::min(lines[c], ref.height[c] - band * lines[c]);
                plane[c].assign(size_t(ref.width[c]) * rows, 0xA5);
                planes[c] = plane[c].data();
                pitches[c] = ref.width[c];
            }
            // Lines are counted at full size whatever the scale. Each call for 10 lines uses up a
            // whole MCU row yet reports 10, so the three calls add up to 30 although all 35 lines
            // of the image have been written.
            MInt32 rows = 10;
            ASSERT_EQ(ovxJpgDecoderScanlines(d, planes, pitches, nullptr, &rows), 0u);
            EXPECT_EQ(rows, 10);
            delivered += rows;
            // Compares each band with its own stretch of the whole decode. The planes were filled
            // with 0xA5, so a line the decoder left out is seen as well.
            for (int c = 0; c < 3; c++)
                for (size_t i = 0; i < plane[c].size(); i++)
                    ASSERT_EQ(plane[c][i], ref.plane[c][size_t(band) * lines[c] * ref.width[c] + i])
                        << "1/" << denom << " band " << band << " component " << c;
        }
        EXPECT_EQ(delivered, 30);
        ovxJpgDecoderDestroy(d);
        MStreamClose(s);
    }
}

TEST(DjpegDecode, BandsEqualOneCall) {
    for (const char* f : kFiles)
        for (int denom : {1, 2, 8}) {
            std::vector<uint8_t> file = Data(f);
            Image whole = Decode(file, denom);
            ASSERT_EQ(whole.result, 0u) << f;
            for (int band : {1, 2}) {
                Image banded = Decode(file, denom, band);
                ASSERT_EQ(banded.result, 0u) << f;
                ExpectSame(whole, banded, f);
            }
        }
}

// Every input buffer size decodes the same: blocks straddle refills at every offset.
TEST(DjpegDecode, EveryBufferSizeDecodesTheSame) {
    std::vector<uint8_t> file = Data("photo_420_96x64_rst2.jpg");
    Image ref = Decode(file, 1);
    // Sizes 1 to 80 one by one, then 117, 154 and so on: small buffers refill inside headers,
    // markers and single blocks, while larger ones only shift the places where a refill falls.
    for (MInt32 b = 1; b <= 700; b += (b < 80 ? 1 : 37)) {
        MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
        OVXJPG_DECPARAM p{};
        p.stream = s;
        p.bufferSize = b;
        OVXJPG_DECODER d;
        ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u) << b;
        // Copies the reference for its plane sizes; its samples are then set to 0, so a match can
        // only come from this decode.
        Image img = ref;
        MUInt8* planes[3] = {img.plane[0].data(), img.plane[1].data(), img.plane[2].data()};
        for (auto& pl : img.plane) std::fill(pl.begin(), pl.end(), 0);
        MInt32 pitches[3] = {img.width[0], img.width[1], img.width[2]}, rows = 64;
        ASSERT_EQ(ovxJpgDecoderScanlines(d, planes, pitches, nullptr, &rows), 0u);
        ExpectSame(ref, img, "buffer " + std::to_string(b));
        ovxJpgDecoderDestroy(d);
        MStreamClose(s);
    }
}

// One object plays two roles: it is the user value of the allocator callbacks and the handle of
// the stream callback, so each callback casts its handle back to this type. live counts blocks
// handed out and not yet returned.
struct CallbackLog {
    int allocs = 0, frees = 0, live = 0;
    std::vector<uint8_t> file;
    size_t pos = 0;
    int seeks = 0;
};

void* TestAlloc(MUInt32 size, MHandle user) {
    auto* log = static_cast<CallbackLog*>(user);
    log->allocs++;
    log->live++;
    // Deliberately only 4-byte aligned.
    uint8_t* p = static_cast<uint8_t*>(std::malloc(size + 4));
    return p ? p + 4 : nullptr;
}
void TestFree(void* block, MHandle user) {
    auto* log = static_cast<CallbackLog*>(user);
    log->frees++;
    log->live--;
    // Undoes the 4-byte shift of TestAlloc; the C heap must get back the pointer it gave out.
    std::free(static_cast<uint8_t*>(block) - 4);
}
// The meaning of the arguments depends on op. A read has the destination address in arg0 and the
// byte count in arg1 and returns the bytes copied; a seek has the origin in arg0 and the offset in
// arg1 and returns 0 for success; a tell returns the position.
MInt32 TestStream(MInt32 op, MHandle stream, OVXJPG_STREAMARGS* args) {
    auto* log = static_cast<CallbackLog*>(stream);
    if (op == OVXJPG_STREAM_READ) {
        // Cut to what is left of the file, so a read near the end is short and one at the end
        // returns 0.
        size_t n = std::min<size_t>(static_cast<size_t>(args->arg1), log->file.size() - log->pos);
        std::memcpy(reinterpret_cast<void*>(args->arg0), log->file.data() + log->pos, n);
        log->pos += n;
        return MInt32(n);
    }
    if (op == OVXJPG_STREAM_SEEK) {
        log->seeks++;
        // Only offsets from the start are accepted. A negative offset is ruled out before the cast
        // to size_t, which would turn it into a huge number; a seek to exactly the end is allowed.
        if (args->arg0 != 0 || args->arg1 < 0 || size_t(args->arg1) > log->file.size()) return 1;
        log->pos = size_t(args->arg1);
        return 0;
    }
    if (op == OVXJPG_STREAM_TELL) return MInt32(log->pos);
    return 0;
}

TEST(DjpegDecode, CallbacksForMemoryAndStream) {
    std::vector<uint8_t> file = Data("photo_422_17x9_opt.jpg");
    Image ref = Decode(file, 1);
    CallbackLog log;
    log.file = file;
    OVXJPG_DECPARAM p{};
    p.stream = &log;
    p.streamProc = TestStream;
    p.user = &log;
    p.alloc = TestAlloc;
    p.free = TestFree;
    // Smaller than the file's headers, so the callback is read many times and the start of the
    // scan is no longer buffered when the decoder has to go back to it.
    p.bufferSize = 64;
    OVXJPG_DECODER d;
    ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
    EXPECT_GT(log.allocs, 0);
    // The callback's blocks are 4 bytes off the heap's alignment, so the decoder must have aligned
    // its own memory inside them.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 16, 0u);
    Image img = ref;
    MUInt8* planes[3] = {img.plane[0].data(), img.plane[1].data(), img.plane[2].data()};
    MInt32 pitches[3] = {img.width[0], img.width[1], img.width[2]}, rows = 1000;
    ASSERT_EQ(ovxJpgDecoderScanlines(d, planes, pitches, nullptr, &rows), 0u);
    EXPECT_EQ(rows, 9) << "cut to the lines of the image";
    ExpectSame(ref, img, "callbacks");
    // All lines are delivered, so a further call succeeds and reports 0 rows instead of failing.
    rows = 5;
    EXPECT_EQ(ovxJpgDecoderScanlines(d, planes, pitches, nullptr, &rows), 0u);
    EXPECT_EQ(rows, 0);
    // Back to the first MCU row: the scan start has left the small buffer, so
    // the decoder seeks through the callback (op 3, origin 0).
    Image again = ref;
    for (auto& pl : again.plane) std::fill(pl.begin(), pl.end(), 0);
    MUInt8* ap[3] = {again.plane[0].data(), again.plane[1].data(), again.plane[2].data()};
    OVXJPG_READOUT out{ap, pitches};
    // The picture is 17 x 9 with MCUs of 16 x 8, which makes 2 MCUs in each of 2 rows; a count of
    // 4 therefore runs over the end of the first row and covers the image.
    OVXJPG_READREQ q{OVXJPG_READ_SAMPLES, 4, 0, 0, &out};  // both MCU rows
    ASSERT_EQ(ovxJpgDecoderReadMCUs(d, &q), 0u);
    EXPECT_GT(log.seeks, 0);
    ExpectSame(ref, again, "after a seek");
    ovxJpgDecoderDestroy(d);
    // Checked only after the destroy call: each block must have come back through the free
    // callback, so the counts agree and none is live.
    EXPECT_EQ(log.live, 0);
    EXPECT_EQ(log.allocs, log.frees);
    // Allocator given half: refused.
    p.free = nullptr;
    EXPECT_EQ(ovxJpgDecoderCreate(&d, &p), 0x8001u);
    EXPECT_EQ(d, nullptr);
}

// The slot table has room for JPG_MEM_SLOTS blocks of the callback allocator. Blocks beyond that
// number, and blocks the callback refuses, come from the C heap and have to go back there, which
// the free counter shows by not moving for them.
TEST(DjpegCommon, AlignedBlocksAndSlotOverflow) {
    CallbackLog log;
    void** slots = JpgMemSlotsCreate();
    std::vector<void*> blocks;
    for (int i = 0; i < JPG_MEM_SLOTS + 3; i++) {
        void* b = JpgMemAlloc(MUInt32(10 + i), TestAlloc, slots, &log);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        // Writes each block to its full size, so a block that was made too short by the alignment
        // would be noticed under a memory checker.
        std::memset(b, 0x5A, 10 + i);
        blocks.push_back(b);
    }
    EXPECT_EQ(log.allocs, JPG_MEM_SLOTS) << "the 19th block comes from the C heap";
    for (void* b : blocks) JpgMemFree(b, TestFree, slots, &log);
    EXPECT_EQ(log.frees, JPG_MEM_SLOTS);
    // A refusing allocator is not fatal.
    auto refuse = [](MUInt32, MHandle) -> void* { return nullptr; };
    // The callback returns null here, yet a block is expected: it comes from the C heap, and
    // freeing it must not call TestFree, which would step back 4 bytes from a pointer it never
    // gave out.
    void* b = JpgMemAlloc(100, refuse, slots, &log);
    ASSERT_NE(b, nullptr);
    JpgMemFree(b, TestFree, slots, &log);
    EXPECT_EQ(log.frees, JPG_MEM_SLOTS);
    JpgMemSlotsDestroy(slots);
    char buf[4];
    EXPECT_EQ(JpgStreamRead(nullptr, buf, 4, nullptr), 0);
}

// Allocator that counts the bytes it has handed out and their peak.
struct ByteCount {
    // peak follows the highest value of live, so it measures what was held at one time, not the
    // sum of all requests.
    size_t live = 0, peak = 0;
};
void* CountAlloc(MUInt32 size, MHandle user) {
    auto* n = static_cast<ByteCount*>(user);
    // Room for two size_t lies before the block: the first holds its size, which CountFree needs
    // to lower live, and taking two keeps the returned address aligned as on the heap with 8-byte
    // words.
    size_t* p = static_cast<size_t*>(std::malloc(size + sizeof(size_t) * 2));
    if (!p) return nullptr;
    p[0] = size;
    n->live += size;
    n->peak = std::max(n->peak, n->live);
    return p + 2;
}
void CountFree(void* block, MHandle user) {
    size_t* p = static_cast<size_t*>(block) - 2;
    static_cast<ByteCount*>(user)->live -= p[0];
    std::free(p);
}

// Peak bytes of the allocator callback over create, a whole decode and destroy.
size_t PeakBytes(std::vector<uint8_t> file, Image* img) {
    // Declared before the decoder and read after its destruction, since the callbacks write to it
    // until the last block is freed.
    ByteCount n;
    MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    p.user = &n;
    p.alloc = CountAlloc;
    p.free = CountFree;
    OVXJPG_DECODER d;
    EXPECT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
    if (d) {
        // Only plane 0 is supplied, so this helper is meant for grey files. img gives the plane
        // its size and receives the samples.
        MUInt8* planes[3] = {img->plane[0].data(), nullptr, nullptr};
        MInt32 pitches[3] = {img->width[0], 0, 0}, rows = img->height[0];
        EXPECT_EQ(ovxJpgDecoderScanlines(d, planes, pitches, nullptr, &rows), 0u);
        ovxJpgDecoderDestroy(d);
    }
    MStreamClose(s);
    EXPECT_EQ(n.live, 0u);
    return n.peak;
}

// A redefined Huffman table replaces the old one: 10,000 DHT segments before
// the file's own tables cost no more memory than eight tables at most.
TEST(DjpegDecode, RedefinedHuffmanTablesAreNotKept) {
    std::vector<uint8_t> file = Data("grey_7x7.jpg");
    // Keeps the two bytes of SOI, so the added segments stand between it and the file's first own
    // segment.
    std::vector<uint8_t> many(file.begin(), file.begin() + 2);
    for (int i = 0; i < 10000; i++) {
        // i & 4 selects the AC class and i & 3 the table number, so eight consecutive segments
        // define all eight tables once: i = 5 gives 0x11, AC table 1.
        const uint8_t tc = uint8_t((i & 4 ? 0x10 : 0) | (i & 3));
        // A complete segment of 23 bytes: its length field is 2 + 17 + 2 = 21, and it holds two
        // codes of 2 bits for the symbols 0 and 1. The 14 zeros added next are the counts of the
        // lengths 3 to 16.
        many.insert(many.end(), {0xFF, 0xC4, 0, 2 + 17 + 2, tc, 0, 2});
        many.insert(many.end(), 14, 0);
        many.insert(many.end(), {0, 1});
    }
    // The file's own tables come last and replace the added ones, so the picture must be
    // unchanged.
    many.insert(many.end(), file.begin() + 2, file.end());
    Image ref = Decode(file, 1), plain = ref, repeated = ref;
    ASSERT_EQ(ref.result, 0u);
    const size_t base = PeakBytes(file, &plain);
    const size_t peak = PeakBytes(many, &repeated);
    EXPECT_TRUE(repeated.plane[0] == ref.plane[0]);
    // Six more tables than the file's own two, each at most 576 entries here.
    EXPECT_LE(peak, base + 6 * (576 * 4 + 64)) << "base " << base;
}

// Globals, because the callback's user value is already taken up as the stop switch. A test must
// reset gReportCount before each decode.
MInt32 gReports[8];
int gReportCount;
MInt32 Progress(MInt32 percent, MHandle user) {
    // Stores the first 8 reports but counts all of them, so too many calls fail the count check
    // and do not overrun the array.
    if (gReportCount < 8) gReports[gReportCount] = percent;
    gReportCount++;
    // Any non-null user value asks the decoder to stop. The tests pass the integer 1 as a handle
    // for this; it is only compared with null, never followed.
    return user ? 1 : 0;
}

TEST(DjpegDecode, ProgressPerMcuRowAndStop) {
    std::vector<uint8_t> file = Data("photo_420_96x64.jpg");
    for (int stop = 0; stop < 2; stop++) {
        MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
        OVXJPG_DECPARAM p{};
        p.stream = s;
        OVXJPG_DECODER d;
        ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
        OVXJPG_PROGRESS pr{Progress, stop ? reinterpret_cast<MHandle>(1) : nullptr};
        ASSERT_EQ(ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_PROGRESS, &pr, sizeof pr), 0u);
        std::vector<uint8_t> y(96 * 64), u(48 * 32), v(48 * 32);
        MUInt8* planes[3] = {y.data(), u.data(), v.data()};
        // 48 lines are three MCU rows of 16, and the percentage refers to this call and not to the
        // image: after each row it is 33, 66 and 100, although the picture has 64 lines.
        MInt32 pitches[3] = {96, 48, 48}, rows = 48;
        gReportCount = 0;
        OVXJPG_ERR e = ovxJpgDecoderScanlines(d, planes, pitches, nullptr, &rows);
        if (stop) {
            // The first non-zero answer ends the decoding with its own error code, so no second
            // report may follow.
            EXPECT_EQ(e, 0x8FFFu);
            EXPECT_EQ(gReportCount, 1);
        } else {
            EXPECT_EQ(e, 0u);
            ASSERT_EQ(gReportCount, 3);
            EXPECT_EQ(gReports[0], 33);
            EXPECT_EQ(gReports[1], 66);
            EXPECT_EQ(gReports[2], 100);
        }
        ovxJpgDecoderDestroy(d);
        MStreamClose(s);
    }
}

TEST(DjpegDecode, TruncatedScanDecodesWithGreyBelow) {
    std::vector<uint8_t> file = Data("photo_420_96x64.jpg");
    Image full = Decode(file, 1);
    // Keeps the first two thirds of the bytes, which cuts inside the scan: the headers are whole
    // and the EOI marker is gone.
    std::vector<uint8_t> cut(file.begin(), file.begin() + long(file.size() * 2 / 3));
    Image part = Decode(cut, 1);
    ASSERT_EQ(part.result, 0u);
    // The last lines are grey, the first MCU row is intact.
    for (int x = 0; x < 96; x++) {
        EXPECT_EQ(part.at(0, x, 63), 128);
        EXPECT_EQ(part.at(1, x / 2, 31), 128);
    }
    // Data before the cut must be decoded as in the complete file; running out of input later must
    // not disturb lines that were already finished.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 96; x++) ASSERT_EQ(part.at(0, x, y), full.at(0, x, y));
}

TEST(DjpegDecode, MissingRestartMarkerGreysItsInterval) {
    // RST2 is missing: at the third restart RST3 stays pending, the MCUs of that
    // interval are grey, decoding resumes after RST3.
    Image ref = Decode(Data("photo_420_96x64_rst2.jpg"), 1);
    Image dam = Decode(Seed("h_rst_missing2.jpg"), 1);
    ASSERT_EQ(dam.result, 0u);
    // Intervals of 2 MCUs (32 x 16 luma); interval k covers MCUs 2k, 2k+1 of row 0..3 (6 per row).
    auto mcuEqual = [&](int m) {
        // MCU m lies at column m % 6 and row m / 6 of 16-sample squares: m = 8 starts at x = 32, y
        // = 16. Only luma is compared.
        int mx = (m % 6) * 16, my = (m / 6) * 16;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                if (ref.at(0, mx + x, my + y) != dam.at(0, mx + x, my + y)) return false;
        return true;
    };
    auto mcuGrey = [&](int m) {
        int mx = (m % 6) * 16, my = (m / 6) * 16;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                if (dam.at(0, mx + x, my + y) != 128) return false;
        return true;
    };
    // Restarts follow MCUs 1, 3, 5 and so on. The missing one is that after MCU 5, so the interval
    // of MCUs 6 and 7 turns grey. MCUs 4 and 5, which border on the lost marker, are not checked,
    // and from MCU 8 on the picture is right again.
    for (int m = 0; m < 4; m++) EXPECT_TRUE(mcuEqual(m)) << m;
    EXPECT_TRUE(mcuGrey(6)) << "interval after the lost marker";
    EXPECT_TRUE(mcuGrey(7));
    for (int m = 8; m < 24; m++) EXPECT_TRUE(mcuEqual(m)) << m;
}

TEST(DjpegDecode, ReadMcusMatchScanlines) {
    std::vector<uint8_t> file = Data("photo_420_96x64_rst2.jpg");
    Image ref = Decode(file, 1);
    MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    OVXJPG_DECODER d;
    ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
    // Region of 3 MCUs from (2, 1), then (0, 0) again (behind: from the scan start).
    for (auto [col, row] : {std::pair{2, 1}, std::pair{0, 0}, std::pair{5, 3}, std::pair{1, 2}}) {
        // Planes for one run of three MCUs. The samples are written from the left edge of the
        // plane, not at the run's place in the image, which is why the comparison adds col * 16
        // and row * 16 on the reference side only.
        std::vector<uint8_t> y(48 * 16), u(24 * 8), v(24 * 8);
        MUInt8* planes[3] = {y.data(), u.data(), v.data()};
        MInt32 pitches[3] = {48, 24, 24};
        OVXJPG_READOUT out{planes, pitches};
        // Six MCUs make a row, so a run of 3 fits from columns 0 to 3; from column 5 a single MCU
        // is read to stay in the row.
        const int count = col <= 3 ? 3 : 1;
        OVXJPG_READREQ q{OVXJPG_READ_SAMPLES, count, col, row, &out};
        ASSERT_EQ(ovxJpgDecoderReadMCUs(d, &q), 0u);
        // The decoder counts the field down to the MCUs still to do, so 0 means all were
        // delivered. A request has to be filled in again before it is reused.
        EXPECT_EQ(q.count, 0);
        for (int yy = 0; yy < 16; yy++)
            for (int xx = 0; xx < 16 * count; xx++)
                ASSERT_EQ(y[yy * 48 + xx], ref.at(0, col * 16 + xx, row * 16 + yy)) << col << "," << row;
        for (int yy = 0; yy < 8; yy++)
            for (int xx = 0; xx < 8 * count; xx++)
                ASSERT_EQ(v[yy * 24 + xx], ref.at(2, col * 8 + xx, row * 8 + yy));
    }
    // Coefficients of two MCUs: 12 blocks; their DC gives the 1/8 samples.
    std::vector<MInt16> coef(12 * 64 + 64, 0x7777);
    // Coefficients go through the first plane pointer as 16-bit values, 64 to a block and without
    // gaps, so the other pointers are null and the pitches 0.
    MUInt8* cp[3] = {reinterpret_cast<MUInt8*>(coef.data()), nullptr, nullptr};
    MInt32 cpitch[3] = {0, 0, 0};
    OVXJPG_READOUT cout{cp, cpitch};
    OVXJPG_READREQ q{OVXJPG_READ_COEFFICIENTS, 2, 0, 0, &cout};
    ASSERT_EQ(ovxJpgDecoderReadMCUs(d, &q), 0u);
    EXPECT_EQ(coef[12 * 64], 0x7777) << "nothing beyond 12 blocks";
    // The buffer was filled with 0x7777; the last entry of each block having changed shows that
    // zeros are written too and not just the coefficients present.
    for (int b = 0; b < 12; b++) EXPECT_NE(coef[b * 64 + 63], 0x7777) << "block " << b << " written whole";
    // Position only; kind 3; outside the frame.
    OVXJPG_READREQ pos{OVXJPG_READ_POSITION, 5, 1, 1, nullptr};
    // A position request moves the decoder without any output. The decoder hands itself back in
    // the output field and sets the count to 0.
    EXPECT_EQ(ovxJpgDecoderReadMCUs(d, &pos), 0u);
    EXPECT_EQ(pos.output, static_cast<void*>(d));
    EXPECT_EQ(pos.count, 0);
    OVXJPG_READREQ bad{3, 1, 0, 0, &cout};
    EXPECT_EQ(ovxJpgDecoderReadMCUs(d, &bad), 0x8008u);
    // The frame has 6 x 4 MCUs. {2, 5, 3} starts at the very last MCU and asks for one more, and
    // 25 exceeds the 24 there are; such runs are refused as a whole and not cut short.
    const struct {
        MInt32 count, col, row;
    } outside[] = {{1, 6, 0}, {1, -1, 0}, {1, 0, 4}, {1, 0, -1}, {2, 5, 3}, {-1, 0, 0}, {25, 0, 0}};
    for (auto& o : outside) {
        OVXJPG_READREQ r{OVXJPG_READ_COEFFICIENTS, o.count, o.col, o.row, &cout};
        EXPECT_EQ(ovxJpgDecoderReadMCUs(d, &r), 0x8001u) << o.count << " " << o.col << " " << o.row;
    }
    ovxJpgDecoderDestroy(d);
    MStreamClose(s);
}

// Coefficients of the first MCU row, or empty if the read is refused.
std::vector<MInt16> FirstRowCoefficients(std::vector<uint8_t> file, int mcus, int blocks) {
    MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    OVXJPG_DECODER d;
    // One block more than needed, filled with 0x7777, lets the caller see a write past the row.
    std::vector<MInt16> coef(static_cast<size_t>(mcus) * blocks * 64 + 64, 0x7777);
    MUInt8* cp[3] = {reinterpret_cast<MUInt8*>(coef.data()), nullptr, nullptr};
    MInt32 cpitch[3] = {0, 0, 0};
    OVXJPG_READOUT out{cp, cpitch};
    OVXJPG_READREQ q{OVXJPG_READ_COEFFICIENTS, mcus, 0, 0, &out};
    // The second call runs only if the first succeeded. A refusal of either leaves an empty
    // vector, which callers check before indexing.
    if (ovxJpgDecoderCreate(&d, &p) != 0 || ovxJpgDecoderReadMCUs(d, &q) != 0) coef.clear();
    if (d) ovxJpgDecoderDestroy(d);
    MStreamClose(s);
    return coef;
}

TEST(DjpegDecode, CoefficientsOfAScanInAnotherComponentOrderStayInTheirMcus) {
    // The scan names Cb, then Y (2x2), then Cr: the MCU's blocks are stored
    // in frame order, so the row of 3 MCUs fills its 18 blocks and no more.
    const std::vector<MInt16> coef = FirstRowCoefficients(Data("scan_order_cb_y_cr_33x35.jpg"), 3, 6);
    ASSERT_FALSE(coef.empty());
    EXPECT_EQ(coef[3 * 6 * 64], 0x7777) << "nothing past the row";
    for (int b = 0; b < 18; b++) EXPECT_NE(coef[b * 64 + 63], 0x7777) << "block " << b << " written whole";
    // With Cb and Cr swapped in the frame header, Cr's block comes before Cb's.
    std::vector<uint8_t> file = Data("photo_420_96x64_rst2.jpg");
    std::vector<uint8_t> swapped = file;
    // Looks for the SOF0 marker from behind SOI, and the bound keeps the 19 bytes that are used
    // after it within the file.
    size_t sof = 2;
    while (sof + 19 < swapped.size() && !(swapped[sof] == 0xFF && swapped[sof + 1] == 0xC0)) sof++;
    ASSERT_LT(sof + 19, swapped.size());
    // The component count is at offset 9 from the marker and the 3-byte entries follow: Y at 10,
    // Cb at 13, Cr at 16. The swap exchanges the last two; the scan header still names the
    // components in the old order.
    ASSERT_EQ(swapped[sof + 9], 3);
    std::swap_ranges(swapped.begin() + sof + 13, swapped.begin() + sof + 16, swapped.begin() + sof + 16);
    const std::vector<MInt16> plain = FirstRowCoefficients(file, 6, 6);
    const std::vector<MInt16> moved = FirstRowCoefficients(swapped, 6, 6);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(moved.empty());
    // Block b of an MCU in the swapped file is block order[b] of the original: the four luma
    // blocks stay and the two chroma blocks change places.
    const int order[6] = {0, 1, 2, 3, 5, 4};
    for (int m = 0; m < 6; m++)
        for (int b = 0; b < 6; b++)
            for (int k = 0; k < 64; k++)
                ASSERT_EQ(moved[(m * 6 + b) * 64 + k], plain[(m * 6 + order[b]) * 64 + k]) << m << " " << b << " " << k;
}

TEST(DjpegDecode, LaterScansWithoutDataLeaveTheEarlierSamples) {
    // Scans of the luma again, with no entropy data, before the end: each
    // reads padding for its first block and ends there; the rest of the
    // frame keeps what the earlier scans decoded. 2000 of them cost no more
    // than their first blocks.
    const std::vector<uint8_t> file = Data("seq_420_96x64_percomp.jpg");
    // Makes sure the file ends with EOI, since the next step removes exactly those two bytes to
    // put further scans before it.
    ASSERT_EQ(file[file.size() - 1], 0xD9);
    const Image ref = Decode(file, 1);
    ASSERT_EQ(ref.result, 0u);
    for (int scans : {1, 2000}) {
        std::vector<uint8_t> more(file.begin(), file.end() - 2);
        for (int k = 0; k < scans; k++)
            more.insert(more.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
        more.insert(more.end(), {0xFF, 0xD9});
        const Image img = Decode(more, 1);
        ASSERT_EQ(img.result, 0u) << scans;
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < ref.height[c]; y++)
                for (int x = 0; x < ref.width[c]; x++) {
                    // The first luma block is left out of the comparison: each empty scan decodes
                    // one block from padding and may change it. All other luma blocks and both
                    // chroma planes must be untouched.
                    if (c == 0 && x < 8 && y < 8) continue;
                    ASSERT_EQ(img.at(c, x, y), ref.at(c, x, y)) << scans << " " << c << " " << x << "," << y;
                }
    }
}

TEST(DjpegDecode, ScaledPlanesAreTheFullPlanesRoundedUp) {
    for (const char* f : kFiles) {
        std::vector<uint8_t> file = Data(f);
        Image e1 = Decode(file, 1);
        ASSERT_EQ(e1.result, 0u) << f;
        for (int denom : {2, 4, 8}) {
            Image es = Decode(file, denom);
            ASSERT_EQ(es.result, 0u) << f;
            for (int c = 0; c < es.components; c++) {
                EXPECT_EQ(es.width[c], (e1.width[c] + denom - 1) / denom) << f;
                EXPECT_EQ(es.height[c], (e1.height[c] + denom - 1) / denom) << f;
                // Every sample is written (the planes were filled with 0xA5), and
                // none of them lies far from the full-scale block it stands for.
                for (int y = 0; y < es.height[c]; y++)
                    for (int x = 0; x < es.width[c]; x++) {
                        // Each reduced sample is held against the smallest and largest of the
                        // denom x denom full-size samples it covers, with 48 to spare, as the
                        // reduced transform drops the higher coefficients and is no plain average.
                        int lo = 255, hi = 0;
                        for (int dy = 0; dy < denom; dy++)
                            for (int dx = 0; dx < denom; dx++) {
                                // Samples beyond the plane are taken from its edge: at width 33
                                // and 1/2, sample 16 covers columns 32 and 33, and 33 becomes 32.
                                int fx = std::min(x * denom + dx, e1.width[c] - 1);
                                int fy = std::min(y * denom + dy, e1.height[c] - 1);
                                lo = std::min(lo, int(e1.at(c, fx, fy)));
                                hi = std::max(hi, int(e1.at(c, fx, fy)));
                            }
                        int v = es.at(c, x, y);
                        ASSERT_TRUE(v >= lo - 48 && v <= hi + 48) << f << " 1/" << denom << " c" << c;
                    }
            }
        }
    }
}

TEST(DjpegDecode, ArgumentChecks) {
    std::vector<uint8_t> file = Data("grey_7x7.jpg");
    // Starts as a non-null value, so the null found after the refused call must have been written
    // by create. Cleanup code may rely on that.
    OVXJPG_DECODER d = reinterpret_cast<OVXJPG_DECODER>(1);
    EXPECT_EQ(ovxJpgDecoderCreate(&d, nullptr), 0x8001u);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(ovxJpgDecoderCreate(nullptr, nullptr), 0x8001u);
    EXPECT_EQ(ovxJpgDecoderDestroy(nullptr), 0x8001u);
    MInt32 rows = 8;
    EXPECT_EQ(ovxJpgDecoderScanlines(nullptr, nullptr, nullptr, nullptr, &rows), 0x8001u);
    EXPECT_EQ(ovxJpgDecoderReadMCUs(nullptr, nullptr), 0x8001u);
    MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
    // A good decoder with missing planes is refused just like a null decoder, and the calls
    // further down show that it stays usable.
    EXPECT_EQ(ovxJpgDecoderScanlines(d, nullptr, nullptr, nullptr, &rows), 0x8001u);
    EXPECT_EQ(ovxJpgDecoderDefaultScanlines(d, nullptr, nullptr, nullptr, &rows, nullptr), 0x8001u);
    // A second stream starting with SOI is refused.
    std::vector<uint8_t> y(49);
    MUInt8* planes[3] = {y.data(), nullptr, nullptr};
    MInt32 pitches[3] = {7, 0, 0};
    MStream s2 = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
    EXPECT_EQ(ovxJpgDecoderDefaultScanlines(d, planes, pitches, nullptr, &rows, s2), 0x8010u);
    MStreamClose(s2);
    // The same stream without its SOI decodes the image.
    std::vector<uint8_t> noSoi(file.begin() + 2, file.end());
    MStream s3 = MStreamOpenFromMemoryBlock(noSoi.data(), MUInt32(noSoi.size()));
    // Set again because rows is an in-out argument and its value after the refused calls is not
    // relied on.
    rows = 7;
    EXPECT_EQ(ovxJpgDecoderDefaultScanlines(d, planes, pitches, nullptr, &rows, s3), 0u);
    Image ref = Decode(file, 1);
    EXPECT_TRUE(y == ref.plane[0]);
    MStreamClose(s3);
    ovxJpgDecoderDestroy(d);
    MStreamClose(s);
}

// A legal AC table whose long codes need 512 second-level entries (more than
// a table of 576 entries in all can hold): a one-block grey file written here
// with that table decodes to the kernel's output of the coefficients coded.
class BitWriter {
public:
    // Writes the low len bits of code, highest bit first, as JPEG stores them. A len of 0 writes
    // nothing.
    void Put(uint32_t code, int len) {
        for (int i = len - 1; i >= 0; i--) {
            acc_ = (acc_ << 1) | ((code >> i) & 1);
            if (++n_ == 8) Flush();
        }
    }
    // Fills the last byte with 1 bits, as JPEG does at the end of a scan: after the bits 101 it
    // becomes 10111111. The loop ends when Flush has set n_ back to 0, and a full last byte gets
    // no padding.
    std::vector<uint8_t> Finish() {
        while (n_) Put(1, 1);
        return out_;
    }

private:
    void Flush() {
        out_.push_back(uint8_t(acc_));
        // A data byte of 0xFF must be followed by a zero byte, or a decoder would take it for the
        // start of a marker.
        if (uint8_t(acc_) == 0xFF) out_.push_back(0);
        acc_ = 0;
        n_ = 0;
    }
    std::vector<uint8_t> out_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

// Declared early for the next test. The default for quality belongs to the definition further
// down, so a call made here must give all four arguments.
std::vector<uint8_t> Encoded420(int w, int h, int restart, int quality);

// The block decoder (with its bit-instruction path where the processor has
// one) against its plain twin, block by block over whole scans: the same
// coefficients, last positions, predictors and bit positions, also at the
// cut-offs of the scales. Files of the committed set, an optimised-table one,
// and this project's encodings up to quality 100.
TEST(DjpegDecode, BlockDecoderEqualsItsPlainTwin) {
    std::vector<std::vector<uint8_t>> files = {Data("photo_420_96x64_rst2.jpg"), Data("photo_422_17x9_opt.jpg"),
                                               Data("photo_444_16x16_q16.jpg"), Data("grey_7x7.jpg"),
                                               Data("scan_order_cb_y_cr_33x35.jpg")};
    // q % 2 is the restart interval: quality 75 gets a marker after every MCU, 98 and 100 get
    // none. High quality makes for many and long codes.
    for (int q : {75, 98, 100}) files.push_back(Encoded420(160, 96, q % 2, q));
    for (size_t f = 0; f < files.size(); f++) {
        for (int cut : {63, 9, 2, 0}) {
            // Two decoders over separate copies and streams, so each has a bit reader and
            // predictors of its own and neither can follow the other's progress.
            std::vector<uint8_t> a = files[f], b = files[f];
            MStream sa = MStreamOpenFromMemoryBlock(a.data(), MUInt32(a.size()));
            MStream sb = MStreamOpenFromMemoryBlock(b.data(), MUInt32(b.size()));
            OVXJPG_DECPARAM pa{}, pb{};
            pa.stream = sa;
            pb.stream = sb;
            OVXJPG_DECODER da = nullptr, db = nullptr;
            ASSERT_EQ(ovxJpgDecoderCreate(&da, &pa), 0u) << f;
            ASSERT_EQ(ovxJpgDecoderCreate(&db, &pb), 0u) << f;
            // Set directly in both bit readers, past the scale property, so that the kernels play
            // no part. Coefficients above this zigzag position are not needed by the smaller
            // scales.
            da->br.cutoff = db->br.cutoff = cut;
            const int mcus = da->scanMcusPerRow * da->scanMcuRows;
            for (int m = 0; m < mcus; m++) {
                for (OVXJPG_DECODER d : {da, db}) {
                    // The block decoders are called directly, so the restart handling between MCUs
                    // has to be done here: a marker is due when togo has run down to 0, before the
                    // MCU is decoded, and both decoders must do it in step.
                    if (d->br.restartInterval) {
                        if (d->br.togo == 0) JpgRestart(d, &d->br);
                        d->br.togo--;
                    }
                }
                for (int k = 0; k < da->scanBlocks; k++) {
                    // Both blocks start at zero, so positions a decoder leaves alone compare
                    // equal.
                    MInt16 ca[64] = {}, cb[64] = {};
                    JpgComponent* xa = &da->comp[da->blocks[k].comp];
                    JpgComponent* xb = &db->comp[db->blocks[k].comp];
                    ASSERT_EQ(JpgDecBlock_ARMV5(&da->br, ca, xa), JpgDecBlock_C(&db->br, cb, xb));
                    ASSERT_EQ(0, std::memcmp(ca, cb, sizeof ca)) << "file " << f << " cut " << cut << " MCU " << m;
                    ASSERT_EQ(xa->lastIndex, xb->lastIndex) << "file " << f << " MCU " << m;
                    ASSERT_EQ(xa->dcPred, xb->dcPred);
                    // Checking the position after every block names the first block where the two
                    // take a different number of bits, not a later one where wrong values appear.
                    ASSERT_EQ(JpgBrBitPosition(&da->br), JpgBrBitPosition(&db->br)) << "file " << f << " MCU " << m;
                    ASSERT_EQ(da->br.stopped, db->br.stopped);
                }
            }
            ovxJpgDecoderDestroy(da);
            ovxJpgDecoderDestroy(db);
            MStreamClose(sa);
            MStreamClose(sb);
        }
    }
}

TEST(DjpegDecode, HuffmanTableWithLargeSecondLevel) {
    // 3 codes of 2 bits, 62 of 8, one of each length from 9 to 15 and 184 of 16 bits: 3 + 62 + 7 +
    // 184 = 256, one for every byte value.
    const uint8_t counts[16] = {0, 3, 0, 0, 0, 0, 0, 62, 1, 1, 1, 1, 1, 1, 1, 184};
    // Canonical codes; symbol i has the i-th code.
    uint32_t code[256];
    int len[256], n = 0;
    uint32_t c = 0;
    // Codes of one length count upwards, and each step to the next length appends a zero bit. The
    // three 2-bit codes are 00, 01 and 10, so the next value is 3, and six shifts later the first
    // 8-bit code is 192, or 11000000.
    for (int l = 1; l <= 16; l++) {
        for (int i = 0; i < counts[l - 1]; i++) code[n] = c++, len[n++] = l;
        c <<= 1;
    }
    ASSERT_EQ(n, 256);
    // DC: typical luminance table, symbol 0 is '00'. AC: (symbol, value) pairs,
    // most of them with 16-bit codes, then EOB (symbol 0).
    const struct {
        int rs, value;
    } acs[] = {{0x93, 5}, {0x41, -1}, {0xF0, 0}, {0x15, 17}, {0xF4, -9}, {0x22, 2}, {0x00, 0}};
    BitWriter bw;
    // The DC difference is 0: symbol 0 announces no further bits, and its code is the two bits 00.
    bw.Put(0, 2);
    int16_t expect[64] = {};
    int k = 0;
    for (auto& a : acs) {
        bw.Put(code[a.rs], len[a.rs]);
        int s = a.rs & 15, r = a.rs >> 4;
        if (a.rs == 0x00) break;
        if (s == 0) {
            k += 16;
            continue;
        }
        // A symbol holds the run of zeros in its high four bits and the size of the value in its
        // low four. From k = 0 the table reaches zigzag positions 10 and 15, skips 16 to 31 with
        // 0xF0, and goes on to 33, 49 and 52, so it stays inside the block.
        k += r + 1;
        // A negative value is stored as value + 2^s - 1: -9 with s = 4 gives 6, the bits 0110, and
        // a leading 0 tells the decoder that the number is negative.
        uint32_t bits = a.value >= 0 ? uint32_t(a.value) : uint32_t(a.value + (1 << s) - 1);
        bw.Put(bits, s);
        expect[jpg_natural_order[k]] = int16_t(a.value);
    }
    std::vector<uint8_t> scan = bw.Finish();
    std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    // A quantiser of 1 throughout, so the coefficients coded are those the kernel gets; the length
    // 67 is 2 + 1 + 64.
    for (int i = 0; i < 64; i++) f.push_back(1);
    const uint8_t sof[] = {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0};
    f.insert(f.end(), sof, sof + sizeof sof);
    f.insert(f.end(), {0xFF, 0xC4, 0, uint8_t(2 + 17 + 12), 0x00});
    f.insert(f.end(), jpg_bits_dc_luminance + 1, jpg_bits_dc_luminance + 17);
    f.insert(f.end(), jpg_val_dc_luminance, jpg_val_dc_luminance + 12);
    // 275 is 0x113, so the length no longer fits one byte and is split into 0x01 and 0x13.
    const int acLen = 2 + 17 + 256;
    f.insert(f.end(), {0xFF, 0xC4, uint8_t(acLen >> 8), uint8_t(acLen & 255), 0x10});
    f.insert(f.end(), counts, counts + 16);
    // Lists the symbols in ascending order, so symbol i has code[i], as the writer above assumed.
    for (int i = 0; i < 256; i++) f.push_back(uint8_t(i));
    f.insert(f.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
    f.insert(f.end(), scan.begin(), scan.end());
    f.insert(f.end(), {0xFF, 0xD9});
    Image img = Decode(f, 1);
    ASSERT_EQ(img.result, 0u);
    uint16_t q[64];
    for (int i = 0; i < 64; i++) q[i] = 1;
    Dequant dq(q);
    uint8_t ref[64];
    // The coefficients reach past zigzag position 9, so the full transform is the one to compare
    // with.
    RefFull(expect, dq.t[0], ref);
    for (int i = 0; i < 64; i++) ASSERT_EQ(img.plane[0][i], ref[i]) << i;
}

// ---------------------------------------------------------------------------
// Multi-scan files (progressive and sequential), lossless twins of committed
// baseline files made by jpegtran.

const std::pair<const char*, const char*> kTwins[] = {
    {"prog_420_33x35.jpg", "photo_420_33x35.jpg"},
    {"prog_420_96x64_approx.jpg", "photo_420_96x64.jpg"},
    {"prog_420_96x64_approx_rst7.jpg", "photo_420_96x64.jpg"},
    {"prog_422_17x9_rst1.jpg", "photo_422_17x9_opt.jpg"},
    {"prog_grey_7x7.jpg", "grey_7x7.jpg"},
    {"seq_420_96x64_percomp.jpg", "photo_420_96x64.jpg"},
    {"seq_440_24x20_ycr_cb_rst1.jpg", "photo_440_24x20.jpg"},
};

TEST(DjpegMultiScan, CommittedFilesDecodeLikeTheirTwins) {
    for (auto [multi, single] : kTwins) {
        djtest::ExpectTwin(Data(single), Data(multi), multi);
        // A failed ASSERT inside ExpectTwin leaves only that helper, so the test has to stop by
        // itself to avoid a run of follow-up failures.
        if (HasFatalFailure()) return;
        // Bands of one MCU row give what one call gives.
        for (int denom : {1, 4}) {
            Image whole = Decode(Data(multi), denom), banded = Decode(Data(multi), denom, 1);
            ASSERT_EQ(banded.result, 0u) << multi;
            ExpectSame(whole, banded, multi);
        }
    }
}

// [SOS marker offset, entropy data start, data end] of every scan.
struct ScanSpan {
    // Offsets into the file: end is that of the marker after the scan, so the data is [start, end)
    // and includes restart markers and stuffed bytes.
    size_t sos, start, end;
    int Ss;
};
// Walks the segments by their lengths from behind SOI, and through entropy data up to the next
// marker that is neither a stuffed zero nor a restart. It expects a well-formed file: the search
// inside a scan has no bound and relies on a marker to follow, at the latest EOI.
std::vector<ScanSpan> Scans(const std::vector<uint8_t>& f) {
    std::vector<ScanSpan> out;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xD9) {
        // The length counts its own two bytes but not the marker, so the next segment begins at i
        // + 2 + len.
        const size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        if (f[i + 1] != 0xDA) {
            i += 2 + len;
            continue;
        }
        size_t j = i + 2 + len;
        while (!(f[j] == 0xFF && f[j + 1] != 0 && (f[j + 1] < 0xD0 || f[j + 1] > 0xD7))) j++;
        // The header's last three bytes are the first position, the last position and the
        // approximation byte, so Ss is 3 bytes before the data whatever the number of components.
        out.push_back({i, i + 2 + len, j, f[i + 2 + len - 3]});
        i = j;
    }
    return out;
}

MInt32 PropOf(const std::vector<uint8_t>& f, MUInt32 id, MInt32* word1 = nullptr) {
    std::vector<uint8_t> copy(f);
    MStream s = MStreamOpenFromMemoryBlock(copy.data(), MUInt32(copy.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    // Asks for an index, so that word1 can tell whether create kept the 16 or replaced it with 0.
    p.indexInterval = 16;
    OVXJPG_DECODER d;
    EXPECT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
    MInt32 v = -1;
    if (d) {
        ovxJpgDecoderGetProp(d, id, &v, 4);
        ovxJpgDecoderDestroy(d);
    }
    if (word1) *word1 = p.indexInterval;
    MStreamClose(s);
    return v;
}

// At 1/8 only the DC coefficients count: bytes without 0xFF over the data of
// every AC scan leave the output as it was.
TEST(DjpegMultiScan, EighthReadsNoAcScan) {
    for (const char* name : {"prog_420_96x64_approx.jpg", "prog_420_96x64_approx_rst7.jpg", "prog_420_33x35.jpg"}) {
        std::vector<uint8_t> f = Data(name), g = f;
        std::mt19937 rng(3);
        int acScans = 0;
        for (const ScanSpan& sc : Scans(f)) {
            // A scan that starts at position 0 carries DC data, which the 1/8 scale does need;
            // only the others are damaged.
            if (sc.Ss == 0) continue;
            acScans++;
            for (size_t k = sc.start; k < sc.end; k++)
                if (f[k] != 0xFF && !(k > 0 && f[k - 1] == 0xFF)) g[k] = uint8_t(rng() % 255);
        }
        // Without an AC scan or without a changed byte the comparison at 1/8 would prove nothing.
        // The difference at full scale shows in turn that the damage matters where those scans are
        // read.
        ASSERT_GT(acScans, 0);
        ASSERT_FALSE(f == g);
        ExpectSame(Decode(f, 8), Decode(g, 8), name);
        EXPECT_FALSE(Decode(f, 1).plane[0] == Decode(g, 1).plane[0]) << "the AC scans count at full scale";
    }
}

// A cut-off last AC refinement (of Cr) decodes with 0: in scan order the Cr
// blocks before the cut have every refinement, those after it none (the
// block the cut falls in may hold part of it); the other components are whole.
TEST(DjpegMultiScan, CutOffRefinementLacksOnlyItsRest) {
    const std::vector<uint8_t> full = Data("prog_420_96x64_approx.jpg");
    const std::vector<ScanSpan> scans = Scans(full);
    const ScanSpan last = scans.back();
    // The file without its last scan: everything before that scan's marker, then EOI. It shows
    // what the Cr blocks look like when no refinement has reached them.
    std::vector<uint8_t> without(full.begin(), full.begin() + long(last.sos));
    without.insert(without.end(), {0xFF, 0xD9});
    const std::vector<uint8_t> cut = Seed("h_prog_cut_refine.jpg");
    ASSERT_EQ(Decode(cut, 1).result, 0u);
    const djtest::Frame fr = djtest::ParseFrame(full);
    OVXJPG_ERR e1, e2, e3;
    const std::vector<int16_t> a = djtest::ReadAllCoefficients(full, &e1), b = djtest::ReadAllCoefficients(cut, &e2),
                               w = djtest::ReadAllCoefficients(without, &e3);
    ASSERT_EQ(e1 | e2 | e3, 0u);
    // Only component 2 is touched by the cut. 128 is the size of a block in bytes, 64 coefficients
    // of 2 bytes each.
    for (int c = 0; c < 2; c++)
        for (int by = 0; by < fr.blocksHigh(c); by++)
            for (int bx = 0; bx < fr.blocksWide(c); bx++)
                ASSERT_EQ(0, std::memcmp(djtest::BlockOf(fr, a, c, bx, by), djtest::BlockOf(fr, b, c, bx, by), 128));
    const int n = fr.blocksWide(2) * fr.blocksHigh(2);
    // firstDiff is the first Cr block that differs from the complete file, and lastFromWithout the
    // last one that differs from the file without the scan. Both start at n for "none found", and
    // n fails the checks below, so neither kind of block may be absent.
    int firstDiff = n, lastFromWithout = n;
    for (int k = 0; k < n; k++) {
        const int16_t* got = djtest::BlockOf(fr, b, 2, k % fr.blocksWide(2), k / fr.blocksWide(2));
        if (firstDiff == n && std::memcmp(got, djtest::BlockOf(fr, a, 2, k % fr.blocksWide(2), k / fr.blocksWide(2)), 128))
            firstDiff = k;
        if (std::memcmp(got, djtest::BlockOf(fr, w, 2, k % fr.blocksWide(2), k / fr.blocksWide(2)), 128))
            lastFromWithout = k;
    }
    EXPECT_GT(firstDiff, 0) << "the refinement reached the first blocks";
    EXPECT_LT(firstDiff, n - 1) << "the cut removed the refinement of the last blocks";
    // Blocks with refinement bits must all lie before or at the first incomplete one, so the two
    // ranges share at most the block the cut falls in.
    EXPECT_LE(lastFromWithout, firstDiff) << "after the cut only the scans before it";
}

// A cut in the first scan: the MCU rows that no scan reached are zero in
// kind 1, not a copy of the row above.
TEST(DjpegMultiScan, RowsNoScanReachedAreZero) {
    const std::vector<uint8_t> cut = Seed("h_prog_cut_first.jpg");
    const djtest::Frame fr = djtest::ParseFrame(cut);
    OVXJPG_ERR e;
    const std::vector<int16_t> k = djtest::ReadAllCoefficients(cut, &e);
    ASSERT_EQ(e, 0u);
    // All coefficients of one MCU row, across the components: MCUs per row times blocks per MCU
    // times 64.
    const size_t perRow = size_t(fr.mcusPerRow) * fr.blocksPerMcu * 64;
    // The first row has to hold something other than zeros; a decoder that returned nothing but
    // zeros would otherwise pass the check of the last row.
    ASSERT_NE(std::count(k.begin(), k.begin() + long(perRow), 0), long(perRow)) << "the first row was decoded";
    const std::vector<int16_t> lastRow(k.end() - long(perRow), k.end());
    EXPECT_EQ(std::count(lastRow.begin(), lastRow.end(), 0), long(perRow));
}

TEST(DjpegMultiScan, PropertiesAndRefusedCalls) {
    MInt32 word1 = -1;
    // The property tells the two kinds apart: 2 for a sequential file with several scans, 1 for a
    // progressive one, and 0 for a single scan. The index interval asked for is set to 0 for both,
    // as one position in the file cannot describe several scans.
    EXPECT_EQ(PropOf(Data("seq_420_96x64_percomp.jpg"), OVXJPG_DECPROP_MULTISCAN, &word1), 2);
    EXPECT_EQ(word1, 0) << "create writes 0 into word 1";
    EXPECT_EQ(PropOf(Data("prog_420_33x35.jpg"), OVXJPG_DECPROP_MULTISCAN, &word1), 1);
    EXPECT_EQ(word1, 0);
    for (const char* name : {"seq_420_96x64_percomp.jpg", "prog_420_96x64_approx.jpg"}) {
        std::vector<uint8_t> f = Data(name);
        MStream s = MStreamOpenFromMemoryBlock(f.data(), MUInt32(f.size()));
        OVXJPG_DECPARAM p{};
        p.stream = s;
        OVXJPG_DECODER d;
        ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
        MInt32 v = 100000;
        // The memory limit is accepted although no index can exist here; the refusals come only
        // when an index is imported, built or asked for.
        EXPECT_EQ(ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_INDEXMEMORY, &v, 4), 0u);
        std::vector<uint8_t> block(3516);
        OVXJPG_INDEXBLOCK ib{MInt32(block.size()), block.data()};
        EXPECT_EQ(ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_INDEX, &ib, sizeof ib), 0x8008u);
        EXPECT_EQ(ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_BUILDINDEX, &v, 4), 0x8008u);
        EXPECT_EQ(ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_INDEX, &ib, sizeof ib), 0x8040u);
        std::vector<MInt16> coef(6 * 64 * 6);
        MUInt8* cp[3] = {reinterpret_cast<MUInt8*>(coef.data()), nullptr, nullptr};
        MInt32 pitches[3] = {0, 0, 0};
        OVXJPG_READOUT out{cp, pitches};
        // The place (0, 0) is valid, so the refusal can only be due to the kind. The calls after
        // it use an accepted kind with places outside the frame and get the other code.
        for (MInt32 kind : {0, 3}) {
            OVXJPG_READREQ q{kind, 1, 0, 0, &out};
            EXPECT_EQ(ovxJpgDecoderReadMCUs(d, &q), 0x8008u) << name << " kind " << kind;
        }
        const struct {
            MInt32 count, col, row;
        } outside[] = {{1, 6, 0}, {1, -1, 0}, {1, 0, 4}, {1, 0, -1}, {2, 5, 3}, {-1, 0, 0}, {25, 0, 0}};
        for (auto& o : outside) {
            OVXJPG_READREQ q{OVXJPG_READ_COEFFICIENTS, o.count, o.col, o.row, &out};
            EXPECT_EQ(ovxJpgDecoderReadMCUs(d, &q), 0x8001u) << o.count << " " << o.col << " " << o.row;
        }
        std::vector<uint8_t> y(96 * 64);
        MUInt8* planes[3] = {y.data(), y.data(), y.data()};
        MInt32 rows = 16, yp[3] = {96, 48, 48};
        std::vector<uint8_t> other = Data("photo_420_96x64.jpg");
        // Starts behind SOI, a form that a decoder of a single-scan file accepts, so the refusal
        // comes from this decoder's own file and not from the new stream's start.
        MStream s2 = MStreamOpenFromMemoryBlock(other.data() + 2, MUInt32(other.size() - 2));
        EXPECT_EQ(ovxJpgDecoderDefaultScanlines(d, planes, yp, nullptr, &rows, s2), 0x8008u);
        MStreamClose(s2);
        ovxJpgDecoderDestroy(d);
        MStreamClose(s);
    }
}

// A band of 3 frame MCU rows reports 0, 33 and 66; answering 1 at the first
// stops with 0x8FFF.
TEST(DjpegMultiScan, BandProgressAndStop) {
    std::vector<uint8_t> file = Data("prog_420_96x64_approx.jpg");
    for (int stop = 0; stop < 2; stop++) {
        MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
        OVXJPG_DECPARAM p{};
        p.stream = s;
        OVXJPG_DECODER d;
        ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
        OVXJPG_PROGRESS pr{Progress, stop ? reinterpret_cast<MHandle>(1) : nullptr};
        ASSERT_EQ(ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_PROGRESS, &pr, sizeof pr), 0u);
        std::vector<uint8_t> y(96 * 64), u(48 * 32), v(48 * 32);
        MUInt8* planes[3] = {y.data(), u.data(), v.data()};
        MInt32 pitches[3] = {96, 48, 48}, rows = 48;
        gReportCount = 0;
        OVXJPG_ERR e = ovxJpgDecoderScanlines(d, planes, pitches, nullptr, &rows);
        if (stop) {
            EXPECT_EQ(e, 0x8FFFu);
            EXPECT_EQ(gReportCount, 1);
        } else {
            EXPECT_EQ(e, 0u);
            ASSERT_EQ(gReportCount, 3);
            // Here a report is made before its row is decoded, so the call begins with 0 and never
            // reaches 100; in a single-scan file the report comes after the row. The number of
            // reports is the same.
            EXPECT_EQ(gReports[0], 0);
            EXPECT_EQ(gReports[1], 33);
            EXPECT_EQ(gReports[2], 66);
        }
        ovxJpgDecoderDestroy(d);
        MStreamClose(s);
    }
}

// Read requests: rows above the current one rewind every scan; the results
// are crops of the whole decode. A new stream (a copy of the bytes) set in
// the middle of the decoding is read on from where each scan stood.
TEST(DjpegMultiScan, RequestsRewindAndFollowANewStream) {
    for (const char* name : {"prog_420_96x64_approx_rst7.jpg", "seq_420_96x64_percomp.jpg"}) {
        std::vector<uint8_t> file = Data(name);
        const Image ref = Decode(file, 1);
        ASSERT_EQ(ref.result, 0u);
        MStream s = MStreamOpenFromMemoryBlock(file.data(), MUInt32(file.size()));
        OVXJPG_DECPARAM p{};
        p.stream = s;
        p.bufferSize = 64;
        OVXJPG_DECODER d;
        ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
        // The requests go to row 2, back to row 0, down to row 3 and back to row 1, so two of them
        // need every scan set back. The run of 8 from column 1 goes over the end of its row.
        for (auto [col, row, count] : {std::tuple{2, 2, 3}, std::tuple{1, 0, 8}, std::tuple{0, 3, 6}, std::tuple{4, 1, 1}}) {
            std::vector<uint8_t> y(96 * 32), u(48 * 16), v(48 * 16);
            MUInt8* planes[3] = {y.data(), u.data(), v.data()};
            MInt32 pitches[3] = {96, 48, 48};
            OVXJPG_READOUT out{planes, pitches};
            OVXJPG_READREQ q{OVXJPG_READ_SAMPLES, count, col, row, &out};
            ASSERT_EQ(ovxJpgDecoderReadMCUs(d, &q), 0u) << name;
            EXPECT_EQ(q.count, 0);
            for (int m = 0; m < count; m++) {
                // In the output the run's first row is packed to the left, while MCUs that wrap
                // into the next row stand at their own image column. For 8 MCUs from column 1, m =
                // 4 is image column 5 and output column 4; m = 5 is column 0 of the next row in
                // both.
                const int mx = (col + m) % 6, my = row + (col + m) / 6, ox = m < 6 - col ? m : mx, oy = m < 6 - col ? 0 : 1;
                for (int yy = 0; yy < 16; yy++)
                    for (int xx = 0; xx < 16; xx++)
                        ASSERT_EQ(y[(oy * 16 + yy) * 96 + ox * 16 + xx], ref.at(0, mx * 16 + xx, my * 16 + yy))
                            << name << " request " << col << "," << row << " MCU " << m;
                for (int yy = 0; yy < 8; yy++)
                    for (int xx = 0; xx < 8; xx++)
                        ASSERT_EQ(v[(oy * 8 + yy) * 48 + ox * 8 + xx], ref.at(2, mx * 8 + xx, my * 8 + yy));
            }
        }
        // Scanlines after a read request would write rows of another place.
        std::vector<uint8_t> y(96 * 64), u(48 * 32), v(48 * 32);
        MUInt8* planes[3] = {y.data(), u.data(), v.data()};
        MInt32 pitches[3] = {96, 48, 48}, rows = 16;
        // A read request leaves the decoder at another place than the next band, so the call is
        // refused, and it must be refused before it writes a line.
        EXPECT_EQ(ovxJpgDecoderScanlines(d, planes, pitches, nullptr, &rows), 0x8008u);
        EXPECT_EQ(std::count(y.begin(), y.end(), 0), long(y.size())) << "nothing written";
        ovxJpgDecoderDestroy(d);
        MStreamClose(s);

        // Two bands, a new stream over a copy (the first one's bytes destroyed), two more.
        std::vector<uint8_t> first = file, copy = file;
        s = MStreamOpenFromMemoryBlock(first.data(), MUInt32(first.size()));
        p.stream = s;
        ASSERT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
        Image img = ref;
        for (auto& pl : img.plane) std::fill(pl.begin(), pl.end(), 0);
        for (int band = 0; band < 4; band++) {
            if (band == 2) {
                MStream s2 = MStreamOpenFromMemoryBlock(copy.data(), MUInt32(copy.size()));
                // The new stream is left at byte 7 on purpose: the decoder has to find the place
                // of each scan by itself and not count on the position it is given.
                MStreamSeek(s2, 0, 7);
                ASSERT_EQ(ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_STREAM, &s2, sizeof s2), 0u);
                // Wipes the old bytes once the new stream is set; any later read through the old
                // one would give zeros and spoil the last two bands.
                std::fill(first.begin(), first.end(), 0);
                MStreamClose(s);
                // From here s names the stream in use, so the close at the end is right for both
                // halves and no stream is closed twice.
                s = s2;
            }
            // Each band is written at its own height in the full planes: 16 luma lines of 96 and 8
            // chroma lines of 48 per MCU row.
            MUInt8* bp[3] = {img.plane[0].data() + band * 16 * 96, img.plane[1].data() + band * 8 * 48,
                             img.plane[2].data() + band * 8 * 48};
            rows = 16;
            ASSERT_EQ(ovxJpgDecoderScanlines(d, bp, pitches, nullptr, &rows), 0u);
        }
        ExpectSame(ref, img, std::string(name) + " with a new stream");
        ovxJpgDecoderDestroy(d);
        MStreamClose(s);
    }
}

// ---------------------------------------------------------------------------
// The random-access index, on files this project's encoder writes.

std::vector<uint8_t> Encoded420(int w, int h, int restart, int quality = 60) {
    cjt::EncodeOpts o;
    o.quality = quality;
    o.restart = restart;
    cjt::EncodeResult r = cjt::Encode(cjt::MakePlanes(1, w, h, 3), o);
    // The three codes are joined by OR, so the sum is 0 only when creating, encoding and
    // destroying all succeeded.
    EXPECT_EQ(r.create | r.scan | r.destroy, 0u);
    return r.bytes;
}

// The same file with another (longer) APP1 block after SOI.
std::vector<uint8_t> WithLongerHeader(const std::vector<uint8_t>& f) {
    // The added block is 2 + 0x3F2 = 1012 bytes long, its length field counting itself and the
    // 0x3F0 bytes of content. All scan data moves by that much, so the absolute positions in an
    // index made for the original no longer fit as they stand.
    std::vector<uint8_t> g(f.begin(), f.begin() + 2);
    g.insert(g.end(), {0xFF, 0xE1, 0x03, 0xF2});
    for (int i = 0; i < 0x3F0; i++) g.push_back(uint8_t(i * 7));
    g.insert(g.end(), f.begin() + 2, f.end());
    return g;
}

// Holds a decoder together with the stream and the bytes it reads, so that tests can keep several
// open at once. bytes is declared first and therefore destroyed last, after the destructor has
// closed the decoder and then the stream.
struct Dec {
    std::vector<uint8_t> bytes;
    MStream s = nullptr;
    OVXJPG_DECODER d = nullptr;
    explicit Dec(const std::vector<uint8_t>& f, MInt32 interval = 0) : bytes(f) {
        s = MStreamOpenFromMemoryBlock(bytes.data(), MUInt32(bytes.size()));
        OVXJPG_DECPARAM p{};
        p.stream = s;
        p.indexInterval = interval;
        EXPECT_EQ(ovxJpgDecoderCreate(&d, &p), 0u);
        // The files used with it have a single scan, so create must leave the interval as it was
        // given.
        EXPECT_EQ(p.indexInterval, interval);
    }
    ~Dec() {
        if (d) ovxJpgDecoderDestroy(d);
        MStreamClose(s);
    }
    // Returns a copy, so what a test holds does not change when the decoder later builds another
    // index. It is empty if the decoder has none, which also counts as a failure.
    std::vector<uint8_t> Block() {
        OVXJPG_INDEXBLOCK b{};
        EXPECT_EQ(ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_INDEX, &b, sizeof b), 0u);
        const uint8_t* p = static_cast<const uint8_t*>(b.block);
        return p ? std::vector<uint8_t>(p, p + b.size) : std::vector<uint8_t>();
    }
    OVXJPG_ERR Import(std::vector<uint8_t>& block) {
        OVXJPG_INDEXBLOCK b{MInt32(block.size()), block.data()};
        return ovxJpgDecoderSetProp(d, OVXJPG_DECPROP_INDEX, &b, sizeof b);
    }
    // Runs the index pass by reading its property; the value is ignored and only the result code
    // matters. It moves the decoder, so bands from the top are refused afterwards.
    OVXJPG_ERR Pass() {
        MInt32 v;
        return ovxJpgDecoderGetProp(d, OVXJPG_DECPROP_BUILDINDEX, &v, 4);
    }
};

// ReadMCUs of kind 2 for count MCUs from (col, row) of a 4:2:0 file against
// the full decode at the decoder's scale 1 / denom (ref), MCU by MCU.
void ExpectRun(Dec& dec, const Image& ref, int mcusPerRow, int col, int row, int count, const std::string& what,
               int denom = 1) {
    // rows is the number of MCU rows the run touches, counted from the start of its first row: 10
    // MCUs from column 5 at 7 per row give (5 + 10 + 6) / 7 = 3. l and c are the sides of an MCU
    // in luma and chroma samples at the chosen scale.
    const int rows = (col + count + mcusPerRow - 1) / mcusPerRow, l = 16 / denom, c = 8 / denom;
    std::vector<uint8_t> y(size_t(mcusPerRow) * l * l * rows), u(size_t(mcusPerRow) * c * c * rows);
    std::vector<uint8_t> v = u;
    MUInt8* planes[3] = {y.data(), u.data(), v.data()};
    MInt32 pitches[3] = {mcusPerRow * l, mcusPerRow * c, mcusPerRow * c};
    OVXJPG_READOUT out{planes, pitches};
    OVXJPG_READREQ q{OVXJPG_READ_SAMPLES, count, col, row, &out};
    ASSERT_EQ(ovxJpgDecoderReadMCUs(dec.d, &q), 0u) << what;
    for (int m = 0; m < count; m++) {
        const int mx = (col + m) % mcusPerRow, my = row + (col + m) / mcusPerRow;
        // The first row of the run is packed to the left, later rows stand at their image column.
        // The decoder writes whole MCUs, so the loops stop where the image ends and leave the
        // padding unchecked.
        const int ox = my == row ? m : mx, oy = my - row;
        for (int yy = 0; yy < l && my * l + yy < ref.height[0]; yy++)
            for (int xx = 0; xx < l && mx * l + xx < ref.width[0]; xx++)
                ASSERT_EQ(y[size_t(oy * l + yy) * pitches[0] + ox * l + xx], ref.at(0, mx * l + xx, my * l + yy))
                    << what << ": run " << col << "," << row << "+" << count << " MCU " << mx << "," << my;
        for (int yy = 0; yy < c && my * c + yy < ref.height[2]; yy++)
            for (int xx = 0; xx < c && mx * c + xx < ref.width[2]; xx++)
                ASSERT_EQ(v[size_t(oy * c + yy) * pitches[2] + ox * c + xx], ref.at(2, mx * c + xx, my * c + yy))
                    << what << ": Cr of MCU " << mx << "," << my;
    }
}

TEST(DjpegMultiScan, RequestsAtAnotherScaleKeepTheScansInStep) {
    // An open decoder whose scale changes between requests (as the decoder
    // component does): at 1/8 the AC scans are not read, yet a later request
    // at a scale that needs them gets their data for its own MCUs.
    struct Step {
        int denom, col, row, count;
    };
    const std::vector<Step> steps6 = {{8, 0, 0, 6}, {1, 2, 1, 5}, {8, 0, 3, 1}, {2, 0, 0, 12}, {8, 0, 2, 6}, {2, 0, 3, 6}};
    const std::vector<Step> steps3 = {{8, 0, 0, 3}, {1, 1, 1, 2}, {8, 0, 2, 1}, {4, 1, 2, 2}, {1, 0, 0, 4}};
    struct Case {
        const char* name;
        int mcusPerRow;
        const std::vector<Step>& steps;
    } cases[] = {{"prog_420_96x64_approx.jpg", 6, steps6},
                 {"prog_420_96x64_approx_rst7.jpg", 6, steps6},
                 {"prog_420_33x35.jpg", 3, steps3}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> file = Data(c.name);
        Dec dec(file);
        // One decoder serves all steps, so each request starts from the state left by another
        // scale and place. The reference is made afresh at the step's scale.
        for (const Step& st : c.steps) {
            const Image ref = Decode(file, st.denom);
            ASSERT_EQ(ref.result, 0u);
            MInt32 v = st.denom;
            ASSERT_EQ(ovxJpgDecoderSetProp(dec.d, OVXJPG_DECPROP_SCALE, &v, 4), 0u);
            ExpectRun(dec, ref, c.mcusPerRow, st.col, st.row, st.count,
                      std::string(c.name) + " at 1/" + std::to_string(st.denom), st.denom);
        }
        // bands: the first MCU row at 1/8, the second at full scale
        const Image ref = Decode(file, 1);
        Dec bands(file);
        std::vector<uint8_t> y(size_t(ref.width[0]) * 16), u(size_t(ref.width[1]) * 8), v = u;
        MUInt8* planes[3] = {y.data(), u.data(), v.data()};
        MInt32 pitches[3] = {ref.width[0], ref.width[1], ref.width[2]};
        for (int denom : {8, 1}) {
            MInt32 sc = denom, rows = 16;
            ASSERT_EQ(ovxJpgDecoderSetProp(bands.d, OVXJPG_DECPROP_SCALE, &sc, 4), 0u);
            ASSERT_EQ(ovxJpgDecoderScanlines(bands.d, planes, pitches, nullptr, &rows), 0u);
        }
        // Differences are counted and checked once, so a wrong band gives one message and not one
        // for each sample.
        int bad = 0;
        for (int yy = 0; yy < 16; yy++)
            for (int xx = 0; xx < ref.width[0]; xx++) bad += y[size_t(yy) * ref.width[0] + xx] != ref.at(0, xx, 16 + yy);
        EXPECT_EQ(bad, 0) << c.name << " second band";
    }
}

TEST(DjpegIndex, FiguresOfA100By50McuFile) {
    const std::vector<uint8_t> file = Encoded420(1600, 800, 0, 30);
    const Image ref = Decode(file, 1);
    ASSERT_EQ(ref.result, 0u);
    Dec a(file, 16);
    MInt32 v2[2];
    ovxJpgDecoderGetProp(a.d, OVXJPG_DECPROP_MCUCOUNT, v2, 8);
    ASSERT_EQ(v2[0], 100);
    ASSERT_EQ(v2[1], 50);
    OVXJPG_INDEXBLOCK ib{};
    EXPECT_EQ(ovxJpgDecoderGetProp(a.d, OVXJPG_DECPROP_INDEX, &ib, sizeof ib), 0x8040u) << "not complete yet";
    ASSERT_EQ(a.Pass(), 0u);
    std::vector<uint8_t> block = a.Block();
    // 100 MCUs at an interval of 16 need 7 entries per row, 350 for 50 rows. Each has a 4-byte
    // position and 2 bytes for each of 3 components, so the block has 16 + 350 * 10 = 3516 bytes;
    // header[3] counts the 350 * 3 values.
    ASSERT_EQ(block.size(), 3516u);
    MUInt32 header[4];
    std::memcpy(header, block.data(), 16);
    EXPECT_EQ(header[0], 0x18100C0Du);
    EXPECT_EQ(header[1], 16u);
    EXPECT_EQ(header[2], 350u) << "E = 7 entries per row";
    EXPECT_EQ(header[3], 1050u);
    // MCU (40, 10): entry 2 + 10 x 7, from (32, 10), 8 MCUs without output.
    ExpectRun(a, ref, 100, 40, 10, 1, "entry 72");
    EXPECT_EQ(a.d->seekEntry, 72);
    EXPECT_EQ(a.d->seekSkipped, 8);
    // The pass moved the decoder: bands from the top would write the wrong rows.
    std::vector<uint8_t> y(1600 * 16, 0), u(800 * 8, 0);
    MUInt8* planes[3] = {y.data(), u.data(), u.data()};
    MInt32 pitches[3] = {1600, 800, 800}, rows = 16;
    EXPECT_EQ(ovxJpgDecoderScanlines(a.d, planes, pitches, nullptr, &rows), 0x8008u);
    EXPECT_EQ(std::count(y.begin(), y.end(), 0), long(y.size()));

    // Imported: hostile blocks refused with the decoder unchanged.
    Dec b(file);
    // Four ways to be wrong: shorter than the 16-byte header, a length that does not fit the entry
    // count, one changed bit in the first word, and an interval of 0. After each the decoder must
    // still report that it has no index.
    std::vector<uint8_t> shortBlock(block.begin(), block.begin() + 15), wrongSize(block.begin(), block.end() - 2);
    std::vector<uint8_t> badMagic = block, zeroInterval = block;
    badMagic[0] ^= 1;
    std::memset(zeroInterval.data() + 4, 0, 4);
    for (auto* bad : {&shortBlock, &wrongSize, &badMagic, &zeroInterval}) {
        EXPECT_EQ(b.Import(*bad), 0x8008u);
        EXPECT_EQ(ovxJpgDecoderGetProp(b.d, OVXJPG_DECPROP_INDEX, &ib, sizeof ib), 0x8040u);
    }
    ASSERT_EQ(b.Import(block), 0u);
    EXPECT_EQ(b.Block(), block);
    ExpectRun(b, ref, 100, 40, 10, 1, "imported");
    EXPECT_EQ(b.d->seekEntry, 72);
    // A budget of 12500 bytes: P = 25 entries per row, I = 4: a finer block
    // of 12516 bytes, given out once the pass has filled it.
    MInt32 budget = 12500;
    // The budget covers the entries but not the 16-byte header: 25 entries in 50 rows at 10 bytes
    // each are exactly 12500. An interval of 3 would need 34 per row, or 17000 bytes.
    ASSERT_EQ(ovxJpgDecoderSetProp(b.d, OVXJPG_DECPROP_INDEXMEMORY, &budget, 4), 0u);
    // Until the next pass has filled the finer index, the imported one stays in force and is what
    // the property returns.
    EXPECT_EQ(b.Block().size(), 3516u);
    ASSERT_EQ(b.Pass(), 0u);
    std::vector<uint8_t> finer = b.Block();
    ASSERT_EQ(finer.size(), 12516u);
    std::memcpy(header, finer.data(), 16);
    EXPECT_EQ(header[1], 4u);
    ExpectRun(b, ref, 100, 41, 10, 3, "finer");
    // MCU 41 falls to entry 41 / 4 = 10 of its row, and ten rows of 25 come before it; the entry
    // starts at MCU 40, so one MCU is decoded without output.
    EXPECT_EQ(b.d->seekEntry, 10 + 10 * 25);
    EXPECT_EQ(b.d->seekSkipped, 1);
    // A budget no finer than what is complete changes nothing.
    budget = 3000;
    ASSERT_EQ(ovxJpgDecoderSetProp(b.d, OVXJPG_DECPROP_INDEXMEMORY, &budget, 4), 0u);
    EXPECT_EQ(b.Block().size(), 12516u);
}

// Runs at every entry, at random places and across rows equal crops of the
// full decode, with the index built by Scanlines, by the pass, and imported
// for a copy whose header is longer; restart intervals 1, 7 and 5 on 7 MCUs
// per row.
TEST(DjpegIndex, RunsEqualCropsOfTheFullDecode) {
    for (int restart : {0, 1, 7, 5}) {
        const std::vector<uint8_t> file = Encoded420(100, 90, restart);
        const Image ref = Decode(file, 1);
        ASSERT_EQ(ref.result, 0u);
        const std::string what = "restart " + std::to_string(restart);
        // 100 x 90 pixels are 7 x 6 MCUs, so an interval of 3 puts entries at columns 0, 3 and 6
        // of each row. One decoder fills its index while it decodes all lines, the other by the
        // pass, and the two blocks must be identical.
        Dec byBands(file, 3), byPass(file, 3);
        std::vector<uint8_t> y(ref.plane[0].size()), u(ref.plane[1].size()), v(ref.plane[2].size());
        MUInt8* planes[3] = {y.data(), u.data(), v.data()};
        MInt32 pitches[3] = {ref.width[0], ref.width[1], ref.width[2]}, rows = ref.height[0];
        ASSERT_EQ(ovxJpgDecoderScanlines(byBands.d, planes, pitches, nullptr, &rows), 0u);
        ASSERT_EQ(byPass.Pass(), 0u);
        std::vector<uint8_t> block = byBands.Block();
        ASSERT_EQ(block, byPass.Block()) << what;
        // The positions were taken from a file with a shorter header, so the decoder has to shift
        // them by the difference between the two scan starts.
        Dec imported(WithLongerHeader(file));
        ASSERT_EQ(imported.Import(block), 0u);
        std::mt19937 rng(restart + 1);
        for (Dec* dec : {&byBands, &byPass, &imported}) {
            for (int row = 0; row < 6; row++)
                for (int col = 0; col < 7; col += 3) ExpectRun(*dec, ref, 7, col, row, 1, what + " entry");
            for (int k = 0; k < 20; k++) {
                // m is one of the 42 MCUs, and the run is cut to what follows it: from m = 41 the
                // limit is 1, so the count can only be 1.
                const int m = int(rng() % 42), count = 1 + int(rng() % std::min(9, 42 - m));
                ExpectRun(*dec, ref, 7, m % 7, m / 7, count, what + " random");
            }
            // Ten MCUs from column 5 of row 2 are MCUs 19 to 28, which touch three rows and pass
            // several entries on the way.
            ExpectRun(*dec, ref, 7, 5, 2, 10, what + " across rows");
        }
    }
}

// With the pass done, the bytes before an entry are never read again: garbage
// without 0xFF over them (ending a few bytes short of the entry) leaves reads
// there as they were; positions outside the stream give 0x8010 or grey.
TEST(DjpegIndex, BytesBeforeAnEntryAreNotRead) {
    const std::vector<uint8_t> file = Encoded420(1600, 800, 0, 30);
    const Image ref = Decode(file, 1);
    Dec a(file, 16);
    ASSERT_EQ(a.Pass(), 0u);
    std::vector<uint8_t> block = a.Block();
    // The decoder keeps positions in bits, as the index does, so both are divided by 8 to give
    // byte offsets.
    const size_t scanStart = size_t(a.d->br.scanStart / 8);
    auto position = [&](int e) {
        MUInt32 p;
        // The positions follow the 16-byte header, 4 bytes each. They are copied out because the
        // bytes of a vector need not be read as words directly.
        std::memcpy(&p, block.data() + 16 + 4 * e, 4);
        return size_t(p / 8);
    };
    std::mt19937 rng(9);
    // An entry in the middle and the first and last entries of the last row, so the damaged
    // stretch covers nearly the whole scan in the last case.
    for (int entry : {72, 49 * 7, 49 * 7 + 6}) {
        std::vector<uint8_t> g = file;
        // Stops 4 bytes before the entry, as the reader may take in a few bytes around its start.
        // The values stay below 0xFF, so no false marker can arise.
        for (size_t k = scanStart; k + 4 < position(entry); k++) g[k] = uint8_t(rng() % 255);
        Dec b(g);
        ASSERT_EQ(b.Import(block), 0u);
        // Starts 3 MCUs after the entry, which makes the decoder skip some without output as well.
        // For the last entry that is column 99, and the count shrinks to 1.
        const int col = (entry % 7) * 16 + 3, row = entry / 7;
        ExpectRun(b, ref, 100, col, row, std::min(5, 100 - col), "garbage before entry " + std::to_string(entry));
    }
    // Every position pointing past the end of the stream, or far outside it.
    for (MUInt32 far : {MUInt32(file.size() * 8 + 800), 0xFFFFFFF0u}) {
        std::vector<uint8_t> lying = block;
        for (int e = 1; e < 350; e++) std::memcpy(lying.data() + 16 + 4 * e, &far, 4);  // entry 0 fixes the correction
        Dec b(file);
        ASSERT_EQ(b.Import(lying), 0u);
        std::vector<uint8_t> y(1600 * 16), u(800 * 8);
        MUInt8* planes[3] = {y.data(), u.data(), u.data()};
        MInt32 pitches[3] = {1600, 800, 800};
        OVXJPG_READOUT out{planes, pitches};
        // MCU 33 of row 4 lies behind entry 4 * 7 + 2 = 30, which now has a false position. Either
        // an error or grey output will do, as long as the decoder does not read outside the
        // stream.
        OVXJPG_READREQ q{OVXJPG_READ_SAMPLES, 3, 33, 4, &out};
        const OVXJPG_ERR e = ovxJpgDecoderReadMCUs(b.d, &q);
        EXPECT_TRUE(e == 0x8010u || (e == 0 && y[0] == 128)) << std::hex << e;
    }
    // A negative interval at create.
    std::vector<uint8_t> copy = file;
    MStream s = MStreamOpenFromMemoryBlock(copy.data(), MUInt32(copy.size()));
    OVXJPG_DECPARAM p{};
    p.stream = s;
    p.indexInterval = -16;
    OVXJPG_DECODER d = nullptr;
    // A negative interval is refused at create and the handle stays null, so there is no decoder
    // to destroy here.
    EXPECT_EQ(ovxJpgDecoderCreate(&d, &p), 0x8001u);
    EXPECT_EQ(d, nullptr);
    MStreamClose(s);
}

// ---------------------------------------------------------------------------
// Hostile input: each row a fuzz seed and the results it must give.

TEST(DjpegHostile, Table) {
    const struct {
        const char* seed;
        // The code expected from create, then the code expected from decoding at every scale.
        // Where create is to fail, the second one is never looked at.
        OVXJPG_ERR create, decode;
        const char* sameAs;  // decodes exactly like this file
    } rows[] = {
        {"h_sos_se99.jpg", 0, 0, "photo_420_33x35.jpg"},
        {"h_dht_dcsymbol16.jpg", 0x8001, 0, nullptr},
        {"h_sos_dupcomp.jpg", 0x8010, 0, nullptr},
        {"h_sos_fourcomps.jpg", 0x8010, 0, nullptr},
        {"h_sos_missingcomp.jpg", 0, 0, nullptr},
        {"h_sof_chroma0.jpg", 0x8008, 0, nullptr},
        {"h_sof_luma0.jpg", 0x8008, 0, nullptr},
        {"h_sof_luma5.jpg", 0x8008, 0, nullptr},
        {"h_sof_65535x65535.jpg", 0x8008, 0, nullptr},
        {"h_sof_65535x40000.jpg", 0x8008, 0, nullptr},
        {"h_app_pastend.jpg", 0x8010, 0, nullptr},
        {"h_dqt_pastend.jpg", 0x8010, 0, nullptr},
        {"h_trunc_header.jpg", 0x8010, 0, nullptr},
        {"h_trunc_scan.jpg", 0, 0, nullptr},
        {"h_dqt_overflow.jpg", 0, 0, nullptr},
        {"h_dht_secondlevel512.jpg", 0, 0, nullptr},
        {"h_dnl_after_frame.jpg", 0, 0, "photo_420_33x35.jpg"},
        {"h_after_eoi.jpg", 0, 0, "photo_420_33x35.jpg"},
        {"h_rst_missing2.jpg", 0, 0, nullptr},
        {"h_junk_before_soi.jpg", 0, 0, "photo_420_33x35.jpg"},
        {"h_no_soi.jpg", 0x8010, 0, nullptr},
        {"h_second_soi.jpg", 0x8010, 0, nullptr},
        {"h_app_len1.jpg", 0, 0, "photo_420_33x35.jpg"},
        {"h_dht_index4.jpg", 0x8010, 0, nullptr},
        {"h_sos_table2.jpg", 0x8010, 0, nullptr},
        {"h_sof3.jpg", 0x8008, 0, nullptr},
        {"h_progressive.jpg", 0, 0, nullptr},
        {"h_sof_luma41.jpg", 0, 0, nullptr},
        {"h_prog_ss_above_se.jpg", 0x8010, 0, nullptr},
        {"h_prog_se64.jpg", 0x8010, 0, nullptr},
        {"h_prog_dc_se5.jpg", 0x8010, 0, nullptr},
        {"h_prog_al14.jpg", 0x8010, 0, nullptr},
        {"h_prog_ah14.jpg", 0x8010, 0, nullptr},
        {"h_prog_ac_twocomps.jpg", 0x8010, 0, nullptr},
        {"h_prog_scans2689.jpg", 0x8010, 0, nullptr},
        {"h_prog_ac_notable.jpg", 0x8010, 0, nullptr},
        {"h_prog_cut_refine.jpg", 0, 0, nullptr},
        {"h_prog_cut_first.jpg", 0, 0, nullptr},
    };
    for (auto& r : rows) {
        std::vector<uint8_t> f = Seed(r.seed);
        for (int denom : {1, 2, 4, 8}) {
            // Each round opens a fresh stream on a copy of its own, so one scale cannot affect the
            // next.
            std::vector<uint8_t> copy(f);
            MStream s = MStreamOpenFromMemoryBlock(copy.data(), MUInt32(copy.size()));
            OVXJPG_DECPARAM p{};
            p.stream = s;
            OVXJPG_DECODER d = nullptr;
            OVXJPG_ERR e = ovxJpgDecoderCreate(&d, &p);
            EXPECT_EQ(e, r.create) << r.seed;
            if (e) {
                EXPECT_EQ(d, nullptr);
                MStreamClose(s);
                // Create does not know the scale yet, so a file refused once would be refused four
                // times; the loop goes on to the next seed.
                break;
            }
            MStreamClose(s);
            ovxJpgDecoderDestroy(d);
            // Decodes with a decoder of its own; the one above only served to check the result of
            // create separately from that of the decode.
            Image img = Decode(f, denom);
            EXPECT_EQ(img.result, r.decode) << r.seed << " 1/" << denom;
            // The damage in these rows lies in parts that a decoder can pass over, so the picture
            // must be exactly that of the undamaged file, at each scale.
            if (r.sameAs) ExpectSame(img, Decode(Seed(r.sameAs), denom), r.seed);
        }
    }
}

}  // namespace
