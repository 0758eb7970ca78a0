// Offset-mesh warp: strip, small-image and whole-rectangle warps, the plain
// copy, and the samplers' border handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include <cstring>
#include <iterator>
#include <vector>

#include "engine/BurstCapture.h"
#include "engine/ImageBase.h"
#include "engine/RotateBlend.h"

namespace {

struct Img {
  ORTL_OFFSCREEN* p = nullptr;
  Img(MInt32 w, MInt32 h, MUInt32 f) { EXPECT_EQ(VELBROCreateImage_WUN(&p, w, h, f, 0), 0); }
  ~Img() { VELBROFreeImage_WUN(&p, 0); }
  ORTL_OFFSCREEN* operator->() const { return p; }
};

// A mesh record for a w x h frame with every node at (x, y) in 1/256 pixel
// and per-pixel steps (sx, sy) in 1/256 pixel; when slope is set, X grows by
// 256 sx per node column instead.
struct Mesh {
  VELBRO_BLOCKOFFSET rec{};
  std::vector<MInt32> grids;
  Mesh(MInt32 w, MInt32 h, MInt32 x, MInt32 y, MInt32 stepX = 0) {
    const MInt32 gw = (w + 255) / 256 + 2, gh = (h + 255) / 256 + 2, n = gw * gh;
    grids.assign(size_t(4 * n), 0);
    rec.pX = grids.data();
    rec.pY = rec.pX + n;
    rec.pXStep = rec.pY + n;
    rec.pYStep = rec.pXStep + n;
    for (MInt32 r = 0; r < gh; ++r)
      for (MInt32 c = 0; c < gw; ++c) {
        rec.pX[r * gw + c] = x + 256 * stepX * c;
        rec.pY[r * gw + c] = y;
        rec.pXStep[r * gw + c] = stepX;
      }
    rec.lMeshShift = 8;
    rec.lFracShift = 12;
    rec.lHalfSpacing = 128;
    rec.lNodeMask = 127;
    rec.lGridWidth = gw;
    rec.lGridHeight = gh;
    rec.rcValid = MRECT{0, 0, w & ~3, h & ~3};
  }
};

// Every node at the offset (full-size pixels) that ox and oy give at its
// position, in 1/256 pixel, and the steps rounded from the grids'
// differences as the registration writes them.
template <class OX, class OY>
void setNodes(Mesh* m, OX ox, OY oy) {
  VELBRO_BLOCKOFFSET& b = m->rec;
  const int gw = b.lGridWidth, gh = b.lGridHeight;
  for (int r = 0; r < gh; ++r)
    for (int c = 0; c < gw; ++c) {
      b.pX[r * gw + c] = MInt32(std::lround(256 * ox(256.0 * c - 128, 256.0 * r - 128)));
      b.pY[r * gw + c] = MInt32(std::lround(256 * oy(256.0 * c - 128, 256.0 * r - 128)));
    }
  auto rounded = [](MInt64 v) { return MInt32(v >= 0 ? (v + 128) / 256 : -((-v + 128) / 256)); };
  for (int r = 0; r < gh; ++r)
    for (int c = 0; c + 1 < gw; ++c) {
      const int i = r * gw + c;
      b.pXStep[i] = rounded(MInt64(b.pX[i + 1]) - b.pX[i]);
      b.pYStep[i] = rounded(MInt64(b.pY[i + 1]) - b.pY[i]);
    }
}

// Chroma rows and bytes per row of an engine image (odd sizes keep the
// half-covered last column and row).
MInt32 chromaRows(const ORTL_OFFSCREEN* s) {
  return s->format == 0x603 || s->format == 0x604 ? s->height : (s->height + 1) / 2;
}
MInt32 chromaBytes(const ORTL_OFFSCREEN* s) {
  if (s->format == 0x604) return s->width;
  return (s->format == 0x801 || s->format == 0x802) ? 2 * ((s->width + 1) / 2) : (s->width + 1) / 2;
}

void fillNoise(ORTL_OFFSCREEN* s, MUInt32 seed) {
  const int planes = s->format == 0x801 || s->format == 0x802 ? 2 : 3;
  for (int p = 0; p < planes; ++p) {
    const int rows = p == 0 ? s->height : chromaRows(s), bytes = p == 0 ? s->width : chromaBytes(s);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < bytes; ++c) {
        seed = seed * 1664525u + 1013904223u;
        s->planes[p][r * s->pitch[p] + c] = MUInt8(seed >> 24);
      }
  }
}

MUInt8 px(const ORTL_OFFSCREEN* s, int p, int x, int y) { return s->planes[p][y * s->pitch[p] + x]; }

// Strip rows [0, rows) hold frame rows [top, top + rows) over [left, right).
void expectStripCopy(const ORTL_OFFSCREEN* frame, const ORTL_OFFSCREEN* strip, int left, int top,
                     int right, int bottom, bool luma = true) {
  for (int y = top; y < bottom && luma; ++y)
    for (int x = left; x < right; ++x) ASSERT_EQ(px(strip, 0, x, y - top), px(frame, 0, x, y)) << x << "," << y;
  const MUInt32 f = frame->format;
  const bool halfRows = f != 0x603;
  for (int y = top; y < bottom; ++y) {
    if (halfRows && (y & 1)) continue;
    const int sr = halfRows ? (y - top) / 2 : y - top, fr = halfRows ? y / 2 : y;
    if (f == 0x801 || f == 0x802) {
      for (int b = left; b < right; ++b) ASSERT_EQ(px(strip, 1, b, sr), px(frame, 1, b, fr)) << b << "," << y;
    } else {
      for (int p = 1; p <= 2; ++p)
        for (int c = left / 2; c < right / 2; ++c) ASSERT_EQ(px(strip, p, c, sr), px(frame, p, c, fr)) << p << " " << c;
    }
  }
}

const MUInt32 kFormats[] = {0x601, 0x603, 0x801, 0x802};

TEST(RotateBlend, ZeroMeshAndNoMeshCopyExactly) {
  for (MUInt32 f : kFormats) {
    SCOPED_TRACE(f);
    Img frame(600, 70, f);
    fillNoise(frame.p, f);
    Mesh zero(600, 70, 0, 0);
    struct Rect { int l, t, r, b; };
    for (const Rect rc : {Rect{0, 0, 600, 32}, Rect{2, 38, 598, 70}, Rect{128, 10, 388, 20}}) {
      for (const VELBRO_BLOCKOFFSET* m : {static_cast<const VELBRO_BLOCKOFFSET*>(&zero.rec), static_cast<const VELBRO_BLOCKOFFSET*>(nullptr)}) {
        Img strip(600, 32, f);
        fillNoise(strip.p, 99);
        ASSERT_EQ(VELBRO_rotateBlend_Line(m, frame.p, strip.p, rc.l, rc.t, rc.r, rc.b), 0);
        expectStripCopy(frame.p, strip.p, rc.l, rc.t, rc.r, rc.b);
      }
    }
  }
}

TEST(RotateBlend, IntegerTranslationAndBorders) {
  Img frame(300, 40, 0x801);
  fillNoise(frame.p, 5);
  struct Case { int dx, dy; };
  for (const Case c : {Case{3, -2}, Case{-5, 4}, Case{12, 0}}) {
    Mesh m(300, 40, 256 * c.dx, 256 * c.dy);
    Img strip(300, 32, 0x801);
    ASSERT_EQ(VELBRO_rotateBlend_Line(&m.rec, frame.p, strip.p, 0, 4, 300, 36), 0);
    for (int y = 4; y < 36; ++y)
      for (int x = 0; x < 300; ++x) {
        // Positions outside the frame take the nearest column and row.
        const int sx = std::min(std::max(x - c.dx, 0), 299), sy = std::min(std::max(y - c.dy, 0), 39);
        ASSERT_EQ(px(strip.p, 0, x, y - 4), px(frame.p, 0, sx, sy)) << c.dx << " " << x << "," << y;
      }
  }
}

TEST(RotateBlend, HalfPixelAveragesNeighbours) {
  for (MUInt32 f : kFormats) {
    Img frame(520, 34, f);
    fillNoise(frame.p, 11);
    Mesh m(520, 34, 128, 0);
    Img strip(520, 32, f);
    ASSERT_EQ(VELBRO_rotateBlend_Line(&m.rec, frame.p, strip.p, 0, 0, 520, 32), 0);
    for (int y = 0; y < 32; ++y) {
      // Column 0 has no left neighbour: the index clamps and the fraction stays.
      EXPECT_EQ(px(strip.p, 0, 0, y), (px(frame.p, 0, 0, y) + px(frame.p, 0, 1, y)) >> 1);
      for (int x = 1; x < 520; ++x)
        ASSERT_EQ(px(strip.p, 0, x, y), (px(frame.p, 0, x - 1, y) + px(frame.p, 0, x, y)) >> 1) << f << " " << x;
    }
    // Chroma takes the sample at the column itself.
    expectStripCopy(frame.p, strip.p, 0, 0, 520, 32, false);
  }
}

TEST(RotateBlend, ClampedPositionsAtTheFarEdges) {
  Img frame(64, 40, 0x601);
  fillNoise(frame.p, 3);
  // Offset (-1.5, -1): sources 1.5 columns right and one row below.
  Mesh m(64, 40, -384, -256);
  Img strip(64, 32, 0x601);
  ASSERT_EQ(VELBRO_rotateBlend_Line(&m.rec, frame.p, strip.p, 0, 8, 64, 40), 0);
  const int H = 40, W = 64;
  // The last row samples row H - 1 alone (fraction 0), not rows H - 2 and H - 1.
  const int y = H - 1;
  for (int x = 0; x + 2 <= W - 1; ++x) {
    const int a = px(frame.p, 0, x + 1, y), b = px(frame.p, 0, x + 2, y);
    ASSERT_EQ(px(strip.p, 0, x, y - 8), (a + b) >> 1) << x;
  }
  // Columns whose source is at or past the last column take it exactly.
  for (int x = W - 2; x < W; ++x) EXPECT_EQ(px(strip.p, 0, x, y - 8), px(frame.p, 0, W - 1, y)) << x;
  // Inside, the usual bilinear mix of two rows and two columns.
  const int x = 10, yy = 20;
  const int a = px(frame.p, 0, 11, 21), b = px(frame.p, 0, 12, 21);
  EXPECT_EQ(px(strip.p, 0, x, yy - 8), (16 * (16 * a + 8 * (b - a))) >> 8);
}

TEST(RotateBlend, SteepMeshMovesGroupsOfFour) {
  Img frame(256, 8, 0x801);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 256; ++x) frame->planes[0][y * frame->pitch[0] + x] = MUInt8(x);
  std::memset(frame->planes[1], 128, size_t(frame->pitch[1]) * 4);
  // X offset (p + 128) / 4 pixels: a quarter pixel more per pixel.
  Mesh m(256, 8, 0, 0, 64);
  Img strip(256, 32, 0x801);
  ASSERT_EQ(VELBRO_rotateBlend_Line(&m.rec, frame.p, strip.p, 0, 0, 256, 8), 0);
  for (int x = 64; x + 1 < 256; ++x) {
    const int step = px(strip.p, 0, x + 1, 2) - px(strip.p, 0, x, 2);
    // Within a group the four pixels move as a block; the next group starts
    // from the offset four pixels on (one pixel further).
    ASSERT_EQ(step, (x & 3) == 3 ? 0 : 1) << x;
  }
}

TEST(RotateBlend, OddRightEndRepeatsChroma) {
  for (MUInt32 f : {0x801u, 0x601u}) {
    Img frame(128, 4, f);
    fillNoise(frame.p, 21);
    Mesh zero(128, 4, 0, 0);
    Img strip(128, 32, f);
    fillNoise(strip.p, 77);
    ASSERT_EQ(VELBRO_rotateBlend_Line(&zero.rec, frame.p, strip.p, 0, 0, 101, 2), 0);
    if (f == 0x801) {
      EXPECT_EQ(px(strip.p, 1, 100, 0), px(frame.p, 1, 100, 0));
      EXPECT_EQ(px(strip.p, 1, 101, 0), px(frame.p, 1, 99, 0));
    } else {
      EXPECT_EQ(px(strip.p, 1, 50, 0), px(frame.p, 1, 49, 0));
      EXPECT_EQ(px(strip.p, 2, 50, 0), px(frame.p, 2, 49, 0));
    }
    EXPECT_EQ(px(strip.p, 0, 100, 1), px(frame.p, 0, 100, 1));
  }
}

TEST(RotateBlend, SmallImageWarp) {
  VELBRO_ENGINE e{};
  e.lSmallRatio = 4;
  e.lShift = 2;
  e.lSmallWidth = 150;
  e.lSmallHeight = 100;
  Img src(150, 100, 0x604), dst(150, 100, 0x604);
  fillNoise(src.p, 8);
  Mesh zero(600, 400, 0, 0);
  ASSERT_EQ(VELBRO_RotateBlend_optimized(&e, &zero.rec, src.p, dst.p), 0);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 100; ++y)
      ASSERT_EQ(0, std::memcmp(src->planes[p] + y * src->pitch[p], dst->planes[p] + y * dst->pitch[p], 150)) << p << " " << y;
  // Eight full-size pixels right and four down are two and one small pixels.
  Mesh shift(600, 400, 256 * 8, 256 * 4);
  ASSERT_EQ(VELBRO_RotateBlend_optimized(&e, &shift.rec, src.p, dst.p), 0);
  for (int p = 0; p < 3; ++p)
    for (int y = 1; y < 100; ++y)
      for (int x = 2; x < 150; ++x) ASSERT_EQ(px(dst.p, p, x, y), px(src.p, p, x - 2, y - 1)) << p << " " << x << "," << y;
  // Another source format leaves the destination untouched.
  Img other(150, 100, 0x601);
  std::memset(dst->planes[0], 7, 16);
  ASSERT_EQ(VELBRO_RotateBlend_optimized(&e, &zero.rec, other.p, dst.p), 0);
  EXPECT_EQ(px(dst.p, 0, 3, 0), 7);
  // A ratio that is not 2^shift cannot be warped and writes nothing.
  e.lSmallRatio = 8;
  ASSERT_EQ(VELBRO_RotateBlend_optimized(&e, &shift.rec, src.p, dst.p), 0);
  EXPECT_EQ(px(dst.p, 0, 3, 0), 7);
}

TEST(RotateBlend, WholeRectangleWarp) {
  Img frame(96, 48, 0x601), dst(96, 48, 0x601);
  fillNoise(frame.p, 4);
  std::memset(dst->planes[0], 0, size_t(dst->pitch[0]) * 48 + 2 * size_t(dst->pitch[1]) * 24);
  Mesh zero(96, 48, 0, 0);
  MRECT r{10, 9, 70, 45};
  ASSERT_EQ(VELBRO_RotateBlend_optimized_Whole(0, &zero.rec, frame.p, dst.p, &r), 0);
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.top, 8);
  EXPECT_EQ(r.right, 64);
  EXPECT_EQ(r.bottom, 40);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 96; ++x) {
      const bool in = x >= 8 && x < 64 && y >= 8 && y < 40;
      ASSERT_EQ(px(dst.p, 0, x, y), in ? px(frame.p, 0, x, y) : 0) << x << "," << y;
    }
  EXPECT_EQ(px(dst.p, 1, 4, 4), px(frame.p, 1, 4, 4));
  EXPECT_EQ(px(dst.p, 1, 4, 20), 0);
  MRECT r2{0, 0, 96, 48};
  ASSERT_EQ(VELBRO_RotateBlend_optimized_Whole(0, nullptr, frame.p, dst.p, &r2), 0);
}

TEST(RotateBlend, RefusesWhatDoesNotFit) {
  Img frame(300, 40, 0x801);
  fillNoise(frame.p, 1);
  Img strip(300, 32, 0x801);
  std::memset(strip->planes[0], 0xEE, size_t(strip->pitch[0]) * 32);
  Mesh zero(300, 40, 0, 0);
  Mesh tiny(300, 40, 0, 0);
  tiny.rec.lGridWidth = 1;  // a grid too narrow for the frame
  ASSERT_EQ(VELBRO_rotateBlend_Line(&tiny.rec, frame.p, strip.p, 0, 0, 300, 32), 0);
  ASSERT_EQ(VELBRO_rotateBlend_Line(&zero.rec, frame.p, strip.p, 0, 0, 300, 40), 0);  // 40 rows > 32
  ASSERT_EQ(VELBRO_rotateBlend_Line(&zero.rec, frame.p, strip.p, 0, 20, 310, 30), 0);
  ASSERT_EQ(VELBRO_rotateBlend_Line(&zero.rec, frame.p, strip.p, 0, 10, 300, 10), 0);
  Img other(300, 32, 0x601);
  ASSERT_EQ(VELBRO_rotateBlend_Line(&zero.rec, frame.p, other.p, 0, 0, 300, 32), 0);
  ASSERT_EQ(VELBRO_CropImage(frame.p, strip.p, 0, 0, 300, 33), 0);
  Mesh bad(300, 40, 0, 0);
  bad.rec.lHalfSpacing = 0;
  ASSERT_EQ(VELBRO_rotateBlend_Line(&bad.rec, frame.p, strip.p, 0, 0, 300, 32), 0);
  for (int y = 0; y < 32; ++y) ASSERT_EQ(px(strip.p, 0, 17, y), 0xEE);
  // Offsets far outside the frame still read only inside it.
  Mesh wild(300, 40, 0x7FFFFF00, -0x7FFFFF00);
  ASSERT_EQ(VELBRO_rotateBlend_Line(&wild.rec, frame.p, strip.p, 0, 0, 300, 32), 0);
}

// Whole frames of odd width or height through the strip warp (an integer
// translation) and the plain copy: every luma and chroma sample equals a
// per-pixel reference, the last half-covered chroma column and row included,
// and nothing outside the destination's planes is touched.
TEST(RotateBlend, OddSizedWholeFrames) {
  struct Size { MInt32 w, h; };
  struct Move { MInt32 dx, dy; };
  for (MUInt32 f : {0x601u, 0x801u, 0x802u, 0x603u})
    for (const Size z : {Size{17, 16}, Size{33, 20}, Size{32, 17}, Size{17, 15}, Size{641, 33}})
      for (const Move m : {Move{0, 0}, Move{2, 1}, Move{-3, -2}, Move{1, 3}}) {
        SCOPED_TRACE(testing::Message() << std::hex << f << std::dec << " " << z.w << "x" << z.h
                                        << " by " << m.dx << "," << m.dy);
        Img frame(z.w, z.h, f), dst(z.w, z.h, f);
        fillNoise(frame.p, MUInt32(z.w * 31 + z.h));
        fillNoise(dst.p, 5);
        Mesh move(z.w, z.h, 256 * m.dx, 256 * m.dy);
        const bool copy = m.dx == 0 && m.dy == 0;
        ASSERT_EQ(copy ? VELBRO_rotateBlend_Line(nullptr, frame.p, dst.p, 0, 0, z.w, z.h)
                       : VELBRO_rotateBlend_Line(&move.rec, frame.p, dst.p, 0, 0, z.w, z.h), 0);
        auto clampTo = [](MInt32 v, MInt32 n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
        for (int y = 0; y < z.h; ++y)
          for (int x = 0; x < z.w; ++x)
            ASSERT_EQ(px(dst.p, 0, x, y), px(frame.p, 0, clampTo(x - m.dx, z.w), clampTo(y - m.dy, z.h)))
                << x << "," << y;
        const bool halfRows = f != 0x603, semi = f == 0x801 || f == 0x802;
        for (int y = 0; y < z.h; y += halfRows ? 2 : 1) {
          const int sy = clampTo(y - m.dy, z.h), row = halfRows ? y / 2 : y, srow = halfRows ? sy / 2 : sy;
          for (int x = 0; x < z.w; x += 2) {
            const int sx = clampTo(x - m.dx, z.w);
            if (semi) {
              ASSERT_EQ(px(dst.p, 1, x, row), px(frame.p, 1, sx & ~1, srow)) << x << "," << y;
              ASSERT_EQ(px(dst.p, 1, x + 1, row), px(frame.p, 1, (sx & ~1) + 1, srow)) << x << "," << y;
            } else {
              for (int p = 1; p <= 2; ++p)
                ASSERT_EQ(px(dst.p, p, x / 2, row), px(frame.p, p, sx / 2, srow)) << p << " " << x << "," << y;
            }
          }
        }
      }
}

// Node spacing 2^16 with extreme grid and step values: the evaluation wraps
// instead of overflowing, and every sample stays inside the frame.
TEST(RotateBlend, ExtremeMeshAtTheWidestSpacing) {
  const MInt32 W = 32770, H = 2;
  Img frame(W, H, 0x601), strip(W, H, 0x601);
  fillNoise(frame.p, 9);
  std::vector<MInt32> grids(16);
  VELBRO_BLOCKOFFSET rec{};
  rec.pX = grids.data();
  rec.pY = rec.pX + 4;
  rec.pXStep = rec.pY + 4;
  rec.pYStep = rec.pXStep + 4;
  for (int i = 0; i < 4; ++i) {
    const bool top = i < 2;
    rec.pX[i] = rec.pY[i] = top ? INT32_MAX : INT32_MIN;
    rec.pXStep[i] = rec.pYStep[i] = top ? INT32_MAX : INT32_MIN;
  }
  rec.lMeshShift = 16;
  rec.lFracShift = 12;
  rec.lHalfSpacing = 1 << 15;
  rec.lNodeMask = (1 << 15) - 1;
  rec.lGridWidth = 2;
  rec.lGridHeight = 2;
  // From column 32767 the node fraction is 2^16 - 1, which takes every
  // product of the evaluation past 64 bits.
  ASSERT_EQ(VELBRO_rotateBlend_Line(&rec, frame.p, strip.p, 32767, 0, W, H), 0);
  ASSERT_EQ(VELBRO_rotateBlend_Line(&rec, frame.p, strip.p, 0, 0, W, H), 0);
}

// A mesh of fractions of a pixel whose steps are its own differences,
// rounded (as the registration writes them): every pixel takes the frame at
// its own offset, the bilinear offset between the nodes, within the
// sampler's 1/16 pixel; the rounded steps alone would be up to 0.38 pixel
// off before the next node column.
TEST(RotateBlend, FractionalMeshWarpsAtItsOwnOffsets) {
  const int W = 1000, H = 600;
  Img frame(W, H, 0x601);
  auto f = [](double x, double y) { return 128 + 60 * std::sin(x / 11) + 60 * std::sin(y / 13); };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) frame->planes[0][y * frame->pitch[0] + x] = MUInt8(std::lround(f(x, y)));
  // A roll of about one degree with a little scale, in 1/256 pixel.
  auto ox = [](double x, double y) { return 0.37 + 0.0042 * x + 0.0171 * y; };
  auto oy = [](double x, double y) { return -0.61 - 0.0171 * x + 0.0042 * y; };
  Mesh m(W, H, 0, 0);
  setNodes(&m, ox, oy);
  const int gw = m.rec.lGridWidth;
  Img strip(W, 32, 0x601);
  double worst = 0;
  for (int top = 40; top + 32 <= H - 40; top += 96) {
    ASSERT_EQ(VELBRO_rotateBlend_Line(&m.rec, frame.p, strip.p, 0, top, W, top + 32), 0);
    for (int y = top; y < top + 32; ++y)
      for (int x = 40; x < W - 40; ++x) {
        // The node values' own bilinear offset at (x, y).
        const double gx = (x + 128) / 256.0, gy = (y + 128) / 256.0;
        const int c = int(gx), r = int(gy);
        const double fx = gx - c, fy = gy - r;
        auto at = [&](const MInt32* g) {
          const double t = g[r * gw + c] + fx * (g[r * gw + c + 1] - g[r * gw + c]);
          const double b = g[(r + 1) * gw + c] + fx * (g[(r + 1) * gw + c + 1] - g[(r + 1) * gw + c]);
          return (t + fy * (b - t)) / 256;
        };
        const double want = f(x - at(m.rec.pX), y - at(m.rec.pY));
        worst = std::max(worst, std::fabs(px(strip.p, 0, x, y - top) - want));
      }
  }
  // 1/16 pixel of position and the sampler's truncation, on gradients of
  // up to 6 levels per pixel.
  EXPECT_LE(worst, 2.0);
}

// The small warp's sampling positions without sampling: every small pixel
// gets the node values' own bilinear offset at its place (nodes 64 small
// pixels apart at ratio 4, offsets a quarter as large), within the warp's
// 1/16 pixel and what its per-pixel step, kept to 1/4096 pixel, loses over
// the 64 pixels between nodes; a ratio that is not 2^shift walks nothing.
TEST(RotateBlend, SmallSamplesAtTheWarpsPositions) {
  VELBRO_ENGINE e{};
  e.lSmallRatio = 4;
  e.lShift = 2;
  e.lSmallWidth = 250;
  e.lSmallHeight = 150;
  // A roll of about one degree with a little scale, full-size pixels.
  auto ox = [](double x, double y) { return 3.37 + 0.0042 * x + 0.0171 * y; };
  auto oy = [](double x, double y) { return -2.61 - 0.0171 * x + 0.0042 * y; };
  Mesh m(1000, 600, 0, 0);
  setNodes(&m, ox, oy);
  struct Seen {
    const Mesh* m;
    int count = 0;
    double worst = 0;
  } seen{&m};
  auto visit = [](MVoid* user, MInt32 x, MInt32 y, MInt64 sx16, MInt64 sy16) {
    auto& s = *static_cast<Seen*>(user);
    const VELBRO_BLOCKOFFSET& b = s.m->rec;
    const double gx = (x + 32) / 64.0, gy = (y + 32) / 64.0;
    const int c = int(gx), r = int(gy), w = b.lGridWidth;
    const double fx = gx - c, fy = gy - r;
    auto at = [&](const MInt32* g) {
      const double t = g[r * w + c] + fx * (g[r * w + c + 1] - g[r * w + c]);
      const double u = g[(r + 1) * w + c] + fx * (g[(r + 1) * w + c + 1] - g[(r + 1) * w + c]);
      return (t + fy * (u - t)) / (256 * 4);
    };
    s.worst = std::max(s.worst, std::fabs(sx16 / 16.0 - (x - at(b.pX))));
    s.worst = std::max(s.worst, std::fabs(sy16 / 16.0 - (y - at(b.pY))));
    ++s.count;
  };
  ASSERT_EQ(VELBRO_RotateBlend_SmallSamples(&e, &m.rec, visit, &seen), 1);
  EXPECT_EQ(seen.count, 250 * 150);
  EXPECT_LE(seen.worst, 1.0 / 16 + 64.0 / 4096);
  seen.count = 0;
  e.lSmallRatio = 8;
  EXPECT_EQ(VELBRO_RotateBlend_SmallSamples(&e, &m.rec, visit, &seen), 0);
  EXPECT_EQ(seen.count, 0);
}

// Degenerate small sizes and hostile records: every small pixel is walked
// once, in row order, with no arithmetic fault, whatever the record's
// offsets and steps hold; a zero record takes each pixel from itself; a
// missing record, grid or visitor walks nothing.
TEST(RotateBlend, SmallSamplesOnDegenerateSizesAndExtremeRecords) {
  const MInt32 sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {3, 5}, {251, 3}};
  const MInt32 lo = INT32_MIN, hi = INT32_MAX;
  // Node value and step for even and odd node indices.
  const MInt32 fills[][4] = {{0, 0, 0, 0}, {hi, hi, hi, hi}, {lo, lo, lo, lo}, {hi, lo, lo, hi},
                             {lo, hi, 0, 0}};
  struct Walk {
    MInt32 next = 0, W = 0, count = 0;
    bool ordered = true, atSelf = true;
  };
  auto visit = [](MVoid* user, MInt32 x, MInt32 y, MInt64 sx16, MInt64 sy16) {
    auto& w = *static_cast<Walk*>(user);
    if (y * w.W + x != w.next) w.ordered = false;
    if (sx16 != 16 * MInt64(x) || sy16 != 16 * MInt64(y)) w.atSelf = false;
    ++w.next;
    ++w.count;
  };
  for (const auto& s : sizes)
    for (size_t k = 0; k < std::size(fills); ++k) {
      SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1] << " fill " << k);
      VELBRO_ENGINE e{};
      e.lSmallRatio = 4;
      e.lShift = 2;
      e.lSmallWidth = s[0];
      e.lSmallHeight = s[1];
      Mesh m(4 * s[0], 4 * s[1], 0, 0);
      const MInt32 n = m.rec.lGridWidth * m.rec.lGridHeight;
      for (MInt32 i = 0; i < n; ++i) {
        m.rec.pX[i] = m.rec.pY[i] = fills[k][i & 1];
        m.rec.pXStep[i] = m.rec.pYStep[i] = fills[k][2 + (i & 1)];
      }
      Walk w;
      w.W = s[0];
      ASSERT_EQ(VELBRO_RotateBlend_SmallSamples(&e, &m.rec, visit, &w), 1);
      EXPECT_EQ(w.count, s[0] * s[1]);
      EXPECT_TRUE(w.ordered);
      if (k == 0) {
        EXPECT_TRUE(w.atSelf);
      }
      Walk none;
      EXPECT_EQ(VELBRO_RotateBlend_SmallSamples(&e, nullptr, visit, &none), 0);
      EXPECT_EQ(VELBRO_RotateBlend_SmallSamples(&e, &m.rec, nullptr, &none), 0);
      m.rec.pYStep = nullptr;
      EXPECT_EQ(VELBRO_RotateBlend_SmallSamples(&e, &m.rec, visit, &none), 0);
      EXPECT_EQ(none.count, 0);
    }
}

// The luminance table of two small copies at ratio 4. A record whose
// offsets take every pixel out of the frame's copy leaves nothing in common,
// and copies too small to have an inner pixel leave nothing to pair: the
// table is then the whole copies' one. At a zero record the pairs are the
// inner pixels, which both copies hold alike, so the borders the frame alone
// shows (its brightest levels) do not pull the table off the identity
// over the levels the inner pixels hold. The
// record's extremes, which the warp's offsets keep only the low bits of,
// make a table without fault.
TEST(MatchTable, LumTableOfSmallCopiesPairedThroughTheRecord) {
  const MInt32 far = 1 << 28;  // 2^20 full-size pixels, in 1/256 pixel
  const struct {
    MInt32 W, H, offset;
    int expect;  // 0 the whole copies' table, 1 the identity, 2 either
  } cases[] = {{16, 12, far, 0},      {16, 12, -far, 0},     {16, 12, INT32_MAX, 2},
               {16, 12, INT32_MIN, 2}, {1, 1, 0, 0},         {2, 7, 0, 0},
               {7, 2, 0, 0},          {17, 13, 0, 1},        {3, 3, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H << " offset " << c.offset);
    Img ref(c.W, c.H, ORTL_PAF_I444), frame(c.W, c.H, ORTL_PAF_I444);
    for (MInt32 y = 0; y < c.H; ++y)
      for (MInt32 x = 0; x < c.W; ++x) {
        const bool border = x == 0 || y == 0 || x == c.W - 1 || y == c.H - 1;
        const MUInt8 v = MUInt8(60 + (7 * x + 11 * y) % 100);
        ref->planes[0][y * ref->pitch[0] + x] = v;
        frame->planes[0][y * frame->pitch[0] + x] = border ? MUInt8(250) : v;
      }
    Mesh m(4 * c.W, 4 * c.H, c.offset, c.offset);
    ORTL_OFFSCREEN* smalls[2] = {ref.p, frame.p};
    VELBRO_BLOCKOFFSET* meshes[2] = {nullptr, &m.rec};
    MUInt8 table[256], whole[256];
    MUInt8* tables[2] = {nullptr, table};
    MInt32 ready[2] = {0, 0};
    VELBRO_ENGINE e{};
    e.lFrameNum = 2;
    e.lRefIndex = 0;
    e.lSmallRatio = 4;
    e.lShift = 2;
    e.lSmallWidth = c.W;
    e.lSmallHeight = c.H;
    e.ppSmallImages = smalls;
    e.ppBlockOffsets = meshes;
    e.ppLumTables = tables;
    e.pLumTableReady = ready;
    ASSERT_EQ(VELBRO_MakeLumTable(&e, 1), VELBRO_OK);
    EXPECT_EQ(ready[1], 1);
    ASSERT_EQ(VELBRO_GetMatchTable(0, ref.p, frame.p, whole), 0);
    if (c.expect == 0) {
      EXPECT_EQ(std::memcmp(table, whole, 256), 0);
    } else if (c.expect == 1) {
      for (MInt32 y = 1; y + 1 < c.H; ++y)
        for (MInt32 x = 1; x + 1 < c.W; ++x) {
          const MUInt8 v = frame->planes[0][y * frame->pitch[0] + x];
          EXPECT_EQ(table[v], v) << x << ", " << y;
        }
    }
  }
}

TEST(RotateBlend, UncalledNearestSampler) {
  Img plane(64, 8, 0x603);
  fillNoise(plane.p, 2);
  MUInt8 out[32];
  // Offset 1/16 pixel less than half: rounds to the sample at the column.
  DRV_BlendingImage422_P_UV_Line_256_x(64, 8, 7 << 12, 0, 0, 0, 0, 3, 64, plane->pitch[1], plane->planes[1], out, 12);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(out[k], px(plane.p, 1, k, 3));
}

}  // namespace
