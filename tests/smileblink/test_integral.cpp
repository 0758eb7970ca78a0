// Integral images against a naive sum, 16-bit wrap included.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "smileblink/basedatastructs.h"

namespace {

struct Integrals {
  MInt32 w, h, step16, step32;
  // step16 is rounded up to a multiple of 4: w = 4 needs 10 bytes and gets 12. The first h + 1
  // rows hold the sums; the two behind them take w 32-bit values, and those 4 * w bytes always fit
  // in 2 * step16.
  std::vector<MUInt16> sum;   // (h + 3) rows of step16 / 2 entries
  std::vector<MUInt32> sq;    // (h + 1) rows
  Integrals(MInt32 w_, MInt32 h_)
      : w(w_), h(h_), step16(((w_ + 1) * 2 + 3) & ~3), step32((w_ + 1) * 4),
        sum(size_t(h_ + 3) * size_t(step16 / 2), 0xBEEF), sq(size_t(h_ + 1) * size_t(w_ + 1), 0xDEADBEEF) {}
  MUInt16 s16(MInt32 y, MInt32 x) const { return sum[size_t(y) * size_t(step16 / 2) + size_t(x)]; }
  MUInt32 q(MInt32 y, MInt32 x) const { return sq[size_t(y) * size_t(w + 1) + size_t(x)]; }
  // The multiple of 4 in step16 keeps this address aligned for 32-bit reads.
  const MUInt32* scratch() const {
    return reinterpret_cast<const MUInt32*>(reinterpret_cast<const MUInt8*>(sum.data()) +
                                            size_t(h + 1) * size_t(step16));
  }
  void run(const std::vector<MUInt8>& px, bool halve, bool withSq) {
    auto f = halve ? DUSKA_IntegralImage_8u16u_32s_C1R_Compress : DUSKA_IntegralImage_8u16u_32s_C1R;
    f(px.data(), w, sum.data(), step16, withSq ? reinterpret_cast<MInt32*>(sq.data()) : nullptr,
      step32, w, h);
  }
};

}  // namespace

TEST(Integral, MatchesNaiveSumsOnRandomSizes) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; trial++) {
    const MInt32 w = 1 + MInt32(rng() % 63), h = 1 + MInt32(rng() % 60);
    std::vector<MUInt8> px(size_t(w) * size_t(h));
    // With pixels of at least 200, an image of 328 pixels or more sums to over 65535.
    const bool bright = trial % 2 == 0;  // bright patches wrap the 16-bit sums
    for (MUInt8& p : px) p = MUInt8(bright ? 200 + rng() % 56 : rng() % 256);
    for (bool halve : {false, true}) {
      for (bool withSq : {true, false}) {
        // Fresh buffers for each run bring back the fill values, so a sum that is left unwritten,
        // in row 0 or column 0 too, shows up in the comparison.
        Integrals in(w, h);
        in.run(px, halve, withSq);
        // Reference by inclusion-exclusion in 64 bits, reduced at the end.
        std::vector<MUInt64> S(size_t(w + 1) * size_t(h + 1), 0), Q(S.size(), 0);
        auto at = [&](MInt32 y, MInt32 x) { return size_t(y) * size_t(w + 1) + size_t(x); };
        for (MInt32 y = 1; y <= h; y++)
          for (MInt32 x = 1; x <= w; x++) {
            const MUInt64 p = px[size_t(y - 1) * size_t(w) + size_t(x - 1)];
            // Above plus left counts the upper left part twice, so it is taken off once. Row 0 and
            // column 0 stay 0, which spares a border case.
            S[at(y, x)] = S[at(y - 1, x)] + S[at(y, x - 1)] - S[at(y - 1, x - 1)] + p;
            Q[at(y, x)] = Q[at(y - 1, x)] + Q[at(y, x - 1)] - Q[at(y - 1, x - 1)] + p * p;
          }
        for (MInt32 y = 0; y <= h; y++) {
          for (MInt32 x = 0; x <= w; x++) {
            const MUInt64 s = S[at(y, x)];
            // The halving comes before the cut to 16 bits; halving a wrapped sum would lose the
            // high part.
            ASSERT_EQ(in.s16(y, x), MUInt16(halve ? s / 2 : s)) << w << "x" << h << " " << x << "," << y;
            if (withSq) {
              ASSERT_EQ(in.q(y, x), MUInt32(Q[at(y, x)]));
            }
            // The scratch row keeps the full 32-bit sums of the last row, not halved. It has no
            // leading zero, so column x is found at x - 1.
            if (y == h && x > 0) {
              ASSERT_EQ(in.scratch()[x - 1], MUInt32(s));
            }
          }
        }
        if (!withSq) {
          for (MUInt32 v : in.sq) ASSERT_EQ(v, 0xDEADBEEFu);  // untouched
        }
      }
    }
  }
}

TEST(Integral, Figures) {
  {
    Integrals in(4, 1);
    std::vector<MUInt8> px(4, 255);
    in.run(px, false, true);
    const MUInt16 row1[5] = {0, 255, 510, 765, 1020};
    const MUInt32 q1[5] = {0, 65025, 130050, 195075, 260100};
    for (int x = 0; x < 5; x++) {
      EXPECT_EQ(in.s16(0, x), 0);
      EXPECT_EQ(in.s16(1, x), row1[x]);
      EXPECT_EQ(in.q(0, x), 0u);
      EXPECT_EQ(in.q(1, x), q1[x]);
    }
    in.run(px, true, true);
    // Each half is taken from the running total: 765 / 2 = 382. Adding up halved pixels of 127
    // would give 381.
    const MUInt16 half[5] = {0, 127, 255, 382, 510};
    for (int x = 0; x < 5; x++) EXPECT_EQ(in.s16(1, x), half[x]);
  }
  {
    Integrals in(48, 38);
    std::vector<MUInt8> px(48 * 38, 255);
    in.run(px, false, true);
    // 48 * 38 * 255 = 465120, and less 7 * 65536 that is 6368.
    EXPECT_EQ(in.s16(38, 48), 6368);
    for (int x = 0; x < 48; x++) EXPECT_EQ(in.scratch()[x], 255u * 38u * MUInt32(x + 1));
    in.run(px, true, true);
    // 465120 / 2 = 232560, less 3 * 65536 that is 35952; half of the wrapped 6368 would be 3184.
    EXPECT_EQ(in.s16(38, 48), 35952);
  }
}

TEST(Integral, GeneralFormOnHeaders) {
  std::vector<MUInt8> px(7 * 5);
  for (size_t i = 0; i < px.size(); i++) px[i] = MUInt8(i * 31);
  const MMemContext ctx = 0;
  DUSKA_qryImage* src = DUSKA_qryCreateImageHeader(7, 5, DUSKA_DEPTH_8U, 1, px.data(), ctx);
  // px holds rows of exactly 7 bytes; a step rounded up to a multiple of 4 would be 8 and read the
  // later rows from the wrong place.
  src->widthStep = 7;
  DUSKA_qryImage* sum = DUSKA_qryCreateImage(8, 6, DUSKA_DEPTH_32S, 1, ctx);
  DUSKA_qryImage* sq = DUSKA_qryCreateImage(8, 6, DUSKA_DEPTH_32S, 1, ctx);
  DUSKA_qryIntegral(src, sum, sq);
  for (int y = 0; y <= 5; y++)
    for (int x = 0; x <= 7; x++) {
      MInt32 s = 0, q = 0;
      for (int yy = 0; yy < y; yy++)
        for (int xx = 0; xx < x; xx++) {
          s += px[size_t(yy * 7 + xx)];
          q += px[size_t(yy * 7 + xx)] * px[size_t(yy * 7 + xx)];
        }
      EXPECT_EQ(reinterpret_cast<MInt32*>(sum->imageData + y * sum->widthStep)[x], s);
      EXPECT_EQ(reinterpret_cast<MInt32*>(sq->imageData + y * sq->widthStep)[x], q);
    }
  // A sum of the wrong size leaves everything untouched.
  DUSKA_qryImage* small = DUSKA_qryCreateImage(7, 5, DUSKA_DEPTH_32S, 1, ctx);
  std::memset(small->imageData, 0x5A, size_t(small->widthStep) * 5);
  DUSKA_qryIntegral(src, small, nullptr);
  EXPECT_EQ(small->imageData[0], 0x5A);
  DUSKA_qryReleaseImage(&small, ctx);
  DUSKA_qryReleaseImage(&sum, ctx);
  DUSKA_qryReleaseImage(&sq, ctx);
  // The pixels belong to px, so only the header is released.
  DUSKA_qryReleaseImageHeader(&src, ctx);
}

// The tightest legal 16-bit step (2 (w + 1) bytes, here 42 for 20 x 14) puts
// row h + 1 at an address that is only 2-aligned; the 32-bit scratch row is
// rounded up to 4 and the sums stay exact (UBSan checks the alignment).
TEST(Integral, ScratchRowAlignedForTheTightestStep) {
  const MInt32 w = 20, h = 14, step = 2 * (w + 1);
  // 17 rows of 42 bytes are 714 bytes, and 714 / 4 + 2 = 180 words reach to byte 720. The last
  // word, from byte 716, lies behind all the rows and serves as the guard.
  std::vector<MUInt32> backing(size_t(h + 3) * step / 4 + 2, 0xAAAAAAAAu);  // 4-aligned start
  auto* sum = reinterpret_cast<MUInt16*>(backing.data());
  std::vector<MUInt32> sq(size_t(h + 1) * (w + 1));
  std::vector<MUInt8> px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); i++) px[i] = MUInt8(i * 13 + 7);
  for (auto f : {DUSKA_IntegralImage_8u16u_32s_C1R, DUSKA_IntegralImage_8u16u_32s_C1R_Compress}) {
    f(px.data(), w, sum, step, reinterpret_cast<MInt32*>(sq.data()), (w + 1) * 4, w, h);
    const auto* bytes = reinterpret_cast<const MUInt8*>(sum);
    MUInt32 total = 0;
    for (MUInt8 p : px) total += p;
    const MUInt16 got = reinterpret_cast<const MUInt16*>(bytes + size_t(h) * step)[w];
    EXPECT_EQ(got, MUInt16(f == DUSKA_IntegralImage_8u16u_32s_C1R ? total : total / 2));
    // Row 15 starts at 15 * 42 = 630, rounded up to 632. Its twenty 32-bit entries end at byte
    // 712, still within the 714.
    const auto* scratch = reinterpret_cast<const MUInt32*>(bytes + ((size_t(h + 1) * step + 3) & ~size_t(3)));
    EXPECT_EQ(scratch[w - 1], total);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch) % 4, 0u);
    // Nothing is written past the 2 * step bytes after row h.
    EXPECT_EQ(backing.back(), 0xAAAAAAAAu);
  }
}
