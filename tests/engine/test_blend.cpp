// The mesh-warped paste: pixel figures under constant maps, the split
// between the calling thread and the worker, map rows at the bottom edge,
// odd sizes and rectangles that are not multiples of 4, every byte against
// a plain twin (plain_paste.h), and failures that blend nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/ImageBase.h"
#include "engine/RotateBlend_paste.h"
#include "plain_paste.h"
#include "platform/mem.h"

namespace {

// Runs the mesh-warped paste on images and maps built here and checks single pixels, untouched
// borders, whole results and the failure path. Scene owns the images and maps and hands them to
// VELBRA_blend as raw pointers, so they must keep their storage until the call returns. A test
// fills the maps, the frame and the result, calls blend, then reads the result through Y and C or
// compares its planes. The paste writes the result in place and can widen the caller's rectangle,
// so neither can be taken as unchanged after a call.
struct Scene {
  MUInt32 fmt;
  MInt32 W, H, s, MW, MH;
  VELBRO_ENGINE e{};
  ORTL_OFFSCREEN* frame = nullptr;
  ORTL_OFFSCREEN* result = nullptr;
  ORTL_OFFSCREEN* strip = nullptr;
  std::vector<MUInt8> line, mask, band, core, table;
  std::vector<MInt16> delta;

  // The maps are the image size shifted down, with the remainder dropped: 1283 x 961 at shift 3
  // gives 160 x 120 cells.
  Scene(MUInt32 f, MInt32 w, MInt32 h, MInt32 shift)
      : fmt(f), W(w), H(h), s(shift), MW(w >> shift), MH(h >> shift) {
    EXPECT_EQ(VELBROCreateImage_WUN(&frame, W, H, fmt, 0), 0);
    EXPECT_EQ(VELBROCreateImage_WUN(&result, W, H, fmt, 0), 0);
    EXPECT_EQ(VELBROCreateImage_WUN(&strip, W, 32, fmt, 0), 0);
    e.lRefFormat = fmt;
    e.lRefWidth = W;
    e.lRefHeight = H;
    e.lFrameNum = 1;
    e.pStripImage = strip;
    line.assign(size_t(6) * W, 0);
    mask.assign(size_t(MW) * MH, 0);
    band.assign(mask.size(), 0);
    core.assign(mask.size(), 0);
    delta.assign(mask.size(), 0);
    table.resize(256);
    // An inverting table tells mapped luma from copied luma: a frame value of 55 must arrive as
    // 200, and 0 as 255.
    for (int i = 0; i < 256; ++i) table[size_t(i)] = MUInt8(255 - i);
    // The engine keeps this bare pointer, so core may be refilled but not resized afterwards.
    e.pCoreMap = core.data();
  }
  ~Scene() {
    VELBROFreeImage_WUN(&frame, 0);
    VELBROFreeImage_WUN(&result, 0);
    VELBROFreeImage_WUN(&strip, 0);
  }
  MInt32 chromaRows() const { return fmt == 0x603 ? H : (H + 1) / 2; }
  // Odd widths round up to a whole chroma sample. Width 1283 gives 642 bytes per planar row, or
  // 1284 where both chroma bytes share one plane.
  MInt32 chromaBytes() const { return fmt == 0x801 || fmt == 0x802 ? 2 * ((W + 1) / 2) : (W + 1) / 2; }
  void fill(ORTL_OFFSCREEN* img, MUInt8 y, MUInt8 c) {
    // Rows are reached through the pitch, which need not equal the width; only the W visible bytes
    // are written.
    for (MInt32 r = 0; r < H; ++r) std::memset(img->planes[0] + r * img->pitch[0], y, size_t(W));
    const int planes = fmt == 0x801 || fmt == 0x802 ? 1 : 2;
    for (int p = 1; p <= planes; ++p)
      for (MInt32 r = 0; r < chromaRows(); ++r)
        std::memset(img->planes[p] + r * img->pitch[p], c, size_t(chromaBytes()));
  }
  void randomise(ORTL_OFFSCREEN* img, std::mt19937& rng) {
    for (MInt32 r = 0; r < H; ++r)
      for (MInt32 x = 0; x < W; ++x) img->planes[0][r * img->pitch[0] + x] = MUInt8(rng());
    const int planes = fmt == 0x801 || fmt == 0x802 ? 1 : 2;
    for (int p = 1; p <= planes; ++p)
      for (MInt32 r = 0; r < chromaRows(); ++r)
        for (MInt32 x = 0; x < chromaBytes(); ++x) img->planes[p][r * img->pitch[p] + x] = MUInt8(rng());
  }
  MUInt8 Y(MInt32 x, MInt32 y) const { return result->planes[0][y * result->pitch[0] + x]; }
  MUInt8 C(MInt32 x, MInt32 y) const {  // first chroma byte of pixel (x, y)
    const MInt32 cy = fmt == 0x603 ? y : y / 2;
    // Interleaved chroma steps by pairs, so x = 17 reads byte 16; in a planar format it reads byte
    // 8.
    const MInt32 cx = fmt == 0x801 || fmt == 0x802 ? 2 * (x / 2) : x / 2;
    return result->planes[1][cy * result->pitch[1] + cx];
  }
  MInt32 blend(MRECT* rect) {
    return VELBRA_blend(&e, line.data(), frame, result, delta.data(), mask.data(), band.data(), MW, MH,
                        rect, table.data(), s, 0);
  }
};

struct PixelCase {
  const char* what;
  MUInt8 mask, band, core;
  MInt16 delta;
  MUInt8 frameY, resultY, frameC, resultC;
  MUInt8 wantY, wantC;
};

TEST(Blend, PixelFiguresUnderConstantMaps) {
  // table[v] = 255 - v.
  const PixelCase cases[] = {
      {"mask 0 keeps the result", 0, 0, 0, 0, 10, 77, 40, 90, 77, 90},
      {"mask 255 leaves 1/256 of the result", 255, 0, 0, 0, 55, 100, 40, 90, (100 + 128 + 255 * 200) >> 8,
       (40 * 255 + 128 + ((40 * 255 + 128 + 90 * 1) >> 8) * 1) >> 8},
      {"core copies the mapped luma and the chroma", 255, 0, 255, 0, 55, 100, 40, 90, 200, 40},
      {"delta -16 at weight 255", 255, 255, 0, -16, 55, 200, 40, 40, (200 + 128 + 255 * 184) >> 8, 40},
      {"never below 0", 255, 255, 0, -16, 250, 0, 40, 40, 0, 40},
      {"weight 0 ignores the delta", 255, 0, 0, -100, 55, 200, 40, 40, (200 + 128 + 255 * 200) >> 8, 40},
  };
  for (MUInt32 fmt : {0x601u, 0x603u, 0x801u, 0x802u})
    for (const PixelCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " format " << std::hex << fmt);
      // Shift 1 makes the maps 32 x 16. They are constant, so interpolating between cells cannot
      // alter the expected figures.
      Scene sc(fmt, 64, 32, 1);
      std::fill(sc.mask.begin(), sc.mask.end(), c.mask);
      std::fill(sc.band.begin(), sc.band.end(), c.band);
      std::fill(sc.core.begin(), sc.core.end(), c.core);
      std::fill(sc.delta.begin(), sc.delta.end(), c.delta);
      sc.fill(sc.frame, c.frameY, c.frameC);
      sc.fill(sc.result, c.resultY, c.resultC);
      MRECT rect{0, 0, 64, 32};
      // For the second case the luma is (100 + 128 + 255 * 200) >> 8 = 200. In the "never below 0"
      // case the table turns 250 into 5, and 5 - 16 must clamp to 0, not wrap.
      ASSERT_EQ(sc.blend(&rect), 0);
      EXPECT_EQ(sc.Y(17, 9), c.wantY);
      if (fmt == 0x603) {  // 4:2:2 chroma rows are mixed once
        // Only the second case gets here: its frame and result chroma differ under a partial
        // weight, so the number of passes matters. One pass gives (10200 + 128 + 90) >> 8 = 40. In
        // the other cases one pass or two give the same chroma.
        if (c.mask == 255 && c.core == 0 && c.band == 0 && c.delta == 0)
          EXPECT_EQ(sc.C(17, 9), (40 * 255 + 128 + 90 * 1) >> 8);
        else
          EXPECT_EQ(sc.C(17, 9), c.wantC);
      } else {
        EXPECT_EQ(sc.C(17, 9), c.wantC);
      }
    }
}

// A 4:2:0 chroma pair is mixed once per luma row with the same weight:
// weight 128 moves it about three quarters of the way.
TEST(Blend, HalfWeightChromaMovesThreeQuarters) {
  Scene sc(0x601, 32, 16, 1);
  // The core map stays 0 here; an opaque core would copy the frame chroma and hide the mixing.
  std::fill(sc.mask.begin(), sc.mask.end(), 128);
  sc.fill(sc.frame, 0, 200);
  sc.fill(sc.result, 0, 0);
  MRECT rect{0, 0, 32, 16};
  ASSERT_EQ(sc.blend(&rect), 0);
  // The first pass gives 25728 >> 8 = 100. The second mixes that result again: (25728 + 100 * 128)
  // >> 8 = 150.
  const int once = (200 * 128 + 128) >> 8;
  EXPECT_EQ(sc.C(4, 4), (200 * 128 + 128 + once * 128) >> 8);
  EXPECT_NEAR(sc.C(4, 4), 150, 1);
}

TEST(Blend, OddCornerWidensAndTwoRowsGoToTheWorker) {
  Scene sc(0x801, 64, 32, 1);
  std::fill(sc.mask.begin(), sc.mask.end(), 255);
  // With the core opaque, a blended pixel is exactly 255, without the trace of the old 7 that mask
  // 255 alone would leave.
  std::fill(sc.core.begin(), sc.core.end(), 255);
  sc.fill(sc.frame, 0, 9);
  sc.fill(sc.result, 7, 7);
  MRECT rect{3, 5, 20, 21};
  ASSERT_EQ(sc.blend(&rect), 0);
  // The call writes the widened corner back: the odd left 3 becomes 2 and the odd top 5 becomes 4,
  // so pasting starts on a whole chroma pair.
  EXPECT_EQ(rect.left, 2);
  EXPECT_EQ(rect.top, 4);
  EXPECT_EQ(sc.Y(1, 10), 7);
  EXPECT_EQ(sc.Y(4, 4), 255);  // widened row and column blended
  MRECT two{0, 10, 64, 12};
  // The first paste also covered rows 10 and 11, so the result is reset before the two-row
  // rectangle is tried.
  sc.fill(sc.result, 7, 7);
  ASSERT_EQ(sc.blend(&two), 0);
  for (MInt32 y : {10, 11}) EXPECT_EQ(sc.Y(30, y), 255) << y;
  // Rows 9 and 12 border the rectangle. The bottom coordinate 12 is exclusive, so both must keep
  // 7.
  EXPECT_EQ(sc.Y(30, 9), 7);
  EXPECT_EQ(sc.Y(30, 12), 7);
}

// Rows whose map row is MH - 1 or beyond take the last map row alone; odd
// rows use the lines of the even row above them.
TEST(Blend, BottomRowsTakeTheLastMapRow) {
  Scene sc(0x601, 32, 32, 1);  // MH = 16
  // Only the last map row is set, so a changed pixel shows that its image row drew on map row 15.
  for (MInt32 x = 0; x < sc.MW; ++x) sc.mask[size_t(15 * sc.MW + x)] = 255;
  sc.fill(sc.frame, 0, 128);
  sc.fill(sc.result, 50, 128);
  MRECT rect{0, 0, 32, 32};
  ASSERT_EQ(sc.blend(&rect), 0);
  EXPECT_EQ(sc.Y(8, 27), 50);
  EXPECT_EQ(sc.Y(8, 28), 50);
  // Row 29 lies halfway between map rows 14 and 15, but it reuses the lines of row 28, which sits
  // exactly on map row 14. Interpolating it separately would change this pixel.
  EXPECT_EQ(sc.Y(8, 29), 50);
  // Row 30 falls on map row 15, which has no row below to mix with. The value is 65203 >> 8 = 254.
  EXPECT_EQ(sc.Y(8, 30), (50 + 128 + 255 * 255) >> 8);
  EXPECT_EQ(sc.Y(8, 31), (50 + 128 + 255 * 255) >> 8);
}

// Odd sizes and a right edge that is not a multiple of 4: nothing outside
// the rectangle or the image changes (ASan sees every plane's end).
TEST(Blend, OddSizesStayInsideTheImage) {
  std::mt19937 rng(5);
  for (MUInt32 fmt : {0x601u, 0x603u, 0x801u, 0x802u}) {
    SCOPED_TRACE(fmt);
    Scene sc(fmt, 1283, 961, 3);
    for (auto& v : sc.mask) v = MUInt8(rng());
    for (auto& v : sc.band) v = MUInt8(rng());
    for (auto& v : sc.core) v = (rng() & 7) ? 0 : 255;
    for (auto& v : sc.delta) v = MInt16(int(rng() % 64) - 32);
    sc.randomise(sc.frame, rng);
    sc.randomise(sc.result, rng);
    // The copy takes in the row padding, so it is indexed with the same pitch as the image.
    std::vector<MUInt8> before(sc.result->planes[0], sc.result->planes[0] + size_t(sc.result->pitch[0]) * 961);
    // The odd corner (101, 33) widens to (100, 32), which makes column 99 and row 31 the nearest
    // ones that must stay untouched.
    MRECT rect{101, 33, 1283, 961};
    ASSERT_EQ(sc.blend(&rect), 0);
    for (MInt32 y : {0, 31, 500}) EXPECT_EQ(sc.Y(50, y), before[size_t(y) * sc.result->pitch[0] + 50]);
    EXPECT_EQ(sc.Y(99, 500), before[size_t(500) * sc.result->pitch[0] + 99]);
  }
}

// Every byte of the result under maps shaped like a face paste (a round
// mask with a noisy feather, an opaque core, a band ring with luma deltas)
// and under noise maps, at odd sizes and offsets, with and without a mesh
// of a few pixels' sway: the paste gives what its plain twin gives.
TEST(Blend, WholeResultMatchesThePlainPaste) {
  struct Case {
    MUInt32 fmt;
    MInt32 W, H, s;
    MRECT rect;
    bool noise;
    bool warped = false;
  };
  const Case cases[] = {
      {0x601, 1283, 961, 3, {101, 33, 1283, 961}, false},
      {0x603, 1283, 961, 3, {101, 33, 1283, 961}, false},
      {0x801, 1283, 961, 3, {101, 33, 1283, 961}, false},
      {0x802, 1283, 961, 3, {101, 33, 1283, 961}, false},
      {0x601, 640, 480, 2, {37, 21, 600, 470}, true},
      {0x801, 640, 480, 1, {0, 0, 640, 480}, true},
      {0x601, 200, 96, 0, {5, 3, 199, 95}, true},
      {0x601, 512, 256, 4, {16, 10, 500, 250}, false},
      {0x802, 1024, 256, 5, {0, 40, 1023, 256}, true},
      {0x601, 1283, 961, 3, {101, 33, 1283, 961}, false, true},
      {0x603, 1283, 961, 3, {98, 0, 1200, 900}, false, true},
      {0x801, 1283, 961, 3, {101, 33, 1283, 961}, false, true},
      {0x601, 640, 480, 2, {37, 21, 600, 470}, true, true},
      {0x603, 641, 479, 2, {2, 3, 641, 479}, true, true},
      {0x802, 641, 479, 1, {1, 1, 641, 479}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fmt << std::dec << " " << c.W << " x " << c.H
                                    << " s " << c.s << (c.warped ? " warped" : ""));
    // Each case seeds its own generator, so its data does not depend on the cases before it.
    std::mt19937 rng(11);
    Scene sc(c.fmt, c.W, c.H, c.s);
    const double cx = 0.55 * sc.MW, cy = 0.5 * sc.MH, radius = 0.35 * std::min(sc.MW, sc.MH);
    for (MInt32 j = 0; j < sc.MH; ++j)
      for (MInt32 i = 0; i < sc.MW; ++i) {
        const size_t k = size_t(j) * sc.MW + i;
        if (c.noise) {
          sc.mask[k] = MUInt8(rng());
          sc.band[k] = MUInt8(rng());
          sc.core[k] = (rng() & 3) ? 0 : 255;
          // Deltas from -256 to 255 can push luma past either end, so both clamps are exercised.
          sc.delta[k] = MInt16(int(rng() % 512) - 256);
          continue;
        }
        const double d = std::hypot(i - cx, j - cy) / radius;
        // The mask is solid inside 0.6 of the radius and empty beyond 1.0, with a ramp between. At
        // d = 0.8 the ramp gives 127, and the noise spreads that over 123 to 131.
        const int m = d < 0.6 ? 255 : d > 1.0 ? 0 : int(255 * (1.0 - d) / 0.4) + int(rng() % 9) - 4;
        // Noise can carry the ramp to 259 or below 0. Without the clamp the cast would wrap 259 to
        // 3.
        sc.mask[k] = MUInt8(std::min(std::max(m, 0), 255));
        sc.core[k] = d < 0.5 ? 255 : 0;
        sc.band[k] = d > 0.5 && d < 0.9 ? MUInt8(rng() % 256) : 0;
        sc.delta[k] = MInt16(int(rng() % 61) - 30);
      }
    // This replaces the inverting table with a rising one that runs from 12 at 0 to 251 at 255.
    for (int i = 0; i < 256; ++i) sc.table[size_t(i)] = MUInt8(std::min(255, 12 + i * 15 / 16));
    VELBRO_BLOCKOFFSET mesh{};
    // The grids are declared outside the branch because the mesh points into them until the paste
    // has run.
    std::vector<MInt32> grids;
    VELBRO_BLOCKOFFSET* meshes[1] = {&mesh};
    if (c.warped) {
      // A node every 256 pixels plus two spare ones: width 1283 gives 8 columns, height 961 gives
      // 6 rows, so n = 48.
      const MInt32 gw = (c.W + 255) / 256 + 2, gh = (c.H + 255) / 256 + 2, n = gw * gh;
      grids.assign(size_t(4 * n), 0);
      mesh.pX = grids.data();
      mesh.pY = mesh.pX + n;
      mesh.pXStep = mesh.pY + n;
      mesh.pYStep = mesh.pXStep + n;
      // pY starts right after pX in the shared buffer, so one loop over 2 * n entries fills both.
      for (MInt32 k = 0; k < 2 * n; ++k) mesh.pX[k] = int(rng() % 1601) - 800;
      for (MInt32 r = 0; r < gh; ++r)
        for (MInt32 q = 0; q + 1 < gw; ++q) {
          const MInt32 k = r * gw + q;
          // The step is the change per pixel towards the right-hand node, truncated: from -800 to
          // 800 it is 6. The last column has no such node and keeps 0.
          mesh.pXStep[k] = (mesh.pX[k + 1] - mesh.pX[k]) / 256;
          mesh.pYStep[k] = (mesh.pY[k + 1] - mesh.pY[k]) / 256;
        }
      mesh.lMeshShift = 8;
      mesh.lFracShift = 12;
      mesh.lHalfSpacing = 128;
      mesh.lNodeMask = 127;
      mesh.lGridWidth = gw;
      mesh.lGridHeight = gh;
      mesh.rcValid = MRECT{0, 0, c.W, c.H};
      sc.e.ppBlockOffsets = meshes;
    }
    sc.randomise(sc.frame, rng);
    sc.randomise(sc.result, rng);
    ORTL_OFFSCREEN* want = nullptr;
    // The clone is taken before either paste, so both start from the same bytes and a stray write
    // outside the rectangle also counts as a difference.
    ASSERT_EQ(VELBROCloneImage_WUN(&want, sc.result, 0), 0);
    const plain::Paste P{c.fmt,         c.W,          c.H,          c.s,
                         sc.MW,         sc.MH,        sc.frame,     c.warped ? &mesh : nullptr,
                         sc.mask.data(), sc.band.data(), sc.delta.data(), sc.core.data(),
                         sc.table.data()};
    plain::paste(P, want, c.rect);
    // The engine may widen the rectangle it is given, so it gets a copy while the table entry
    // stays const.
    MRECT rect = c.rect;
    ASSERT_EQ(sc.blend(&rect), 0);
    const int planes = c.fmt == 0x801 || c.fmt == 0x802 ? 1 : 2;
    long differing = 0;
    for (MInt32 y = 0; y < c.H; ++y)
      for (MInt32 x = 0; x < c.W; ++x)
        differing += sc.result->planes[0][y * sc.result->pitch[0] + x] != want->planes[0][y * want->pitch[0] + x];
    for (int p = 1; p <= planes; ++p)
      for (MInt32 y = 0; y < sc.chromaRows(); ++y)
        for (MInt32 x = 0; x < sc.chromaBytes(); ++x)
          differing += sc.result->planes[p][y * sc.result->pitch[p] + x] != want->planes[p][y * want->pitch[p] + x];
    EXPECT_EQ(differing, 0);
    VELBROFreeImage_WUN(&want, 0);
  }
}

TEST(Blend, FailuresBlendNothing) {
  Scene sc(0x601, 64, 32, 1);
  std::fill(sc.mask.begin(), sc.mask.end(), 255);
  sc.fill(sc.frame, 0, 0);
  sc.fill(sc.result, 7, 7);
  std::vector<MUInt8> pool(4096);
  sc.e.hMemContext = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  ASSERT_NE(sc.e.hMemContext, 0u);
  // The filler leaves less than half of the 4096-byte pool, which makes the allocation inside the
  // paste fail.
  void* filler = MMemAlloc(sc.e.hMemContext, 2048);
  MRECT rect{0, 0, 64, 32};
  EXPECT_EQ(sc.blend(&rect), 4);  // no room for the worker's strip
  EXPECT_EQ(sc.Y(10, 10), 7);
  MMemFree(sc.e.hMemContext, filler);
  MMemMgrDestroy(sc.e.hMemContext);
  // Without the pool the same arguments succeed, which pins the failure on memory. Scene's images
  // were created with context 0, so destroying the pool does not touch them.
  sc.e.hMemContext = 0;
  ASSERT_EQ(sc.blend(&rect), 0);
  EXPECT_EQ(sc.Y(10, 10), (7 + 128 + 255 * 255) >> 8);
}

}  // namespace
