// Local alignment: block matcher, mesh completion and the offset mesh of
// frames cut from a larger textured base at known shifts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "burst_synth.h"
#include "engine/Alignment.h"
#include "platform/mem.h"

namespace {

#if defined(__arm__)
constexpr int kW = 800, kH = 560;
#else
constexpr int kW = 1280, kH = 1000;
#endif
constexpr int kPad = 32;
constexpr int kPitch = kW + 16;

const synth::Plane& Base() {
  static const synth::Plane b = synth::TexturedBase(kW + 2 * kPad, kH + 2 * kPad, 2.0, 21);
  return b;
}

struct Frame {
  std::vector<uint8_t> luma;
  ORTL_OFFSCREEN img{};
  explicit Frame(std::vector<uint8_t> px) : luma(std::move(px)) {
    img.format = 0x601;
    img.width = kW;
    img.height = kH;
    img.planes[0] = luma.data();
    img.pitch[0] = kPitch;
  }
};

// Frame whose content at (x, y) is the reference's at (x + sx, y + sy).
Frame Cut(int sx, int sy) { return Frame(synth::Cut(Base(), kPad + sx, kPad + sy, kW, kH, kPitch)); }

struct Focus {
  VELBRODRV_FOCUS* f = nullptr;
  Focus() { EXPECT_EQ(VELBRODRV_FOCUS_Init(0, &f, kW, kH), 0); }
  ~Focus() { VELBRODRV_FOCUS_Uninit(0, f); }
  MInt32 nodes() const { return f->lGridWidth * f->lGridHeight; }
};

TEST(Focus, InitConstants) {
  Focus c;
  ASSERT_NE(c.f, nullptr);
  EXPECT_EQ(c.f->lGridWidth, (kW + 255) / 256 + 2);
  EXPECT_EQ(c.f->lGridHeight, (kH + 255) / 256 + 2);
  EXPECT_EQ(c.f->lBlockSize, 256);
  EXPECT_EQ(c.f->lHalfSpacing, 128);
  EXPECT_EQ(c.f->lNodeMask, 127);
  EXPECT_EQ(c.f->lMeshShift, 8);
  EXPECT_EQ(c.f->lFracShift, 12);
  EXPECT_EQ(c.f->bGradient, 1);
  EXPECT_EQ(c.f->lLevels, 3);
  EXPECT_EQ(c.f->pX[0], nullptr);
  EXPECT_EQ(c.f->pBitTable[0xFF], 8);
  EXPECT_EQ(c.f->pBitTable[0x03], 2);
  EXPECT_NE(c.f->pWorkBuffer, nullptr);
}

TEST(Focus, OutOfMemory) {
  // Room for the context but not for its work buffer: 4, context stored.
  static MUInt8 buf[16384];
  MMemContext pool = MMemMgrCreate(buf, sizeof(buf));
  VELBRODRV_FOCUS* f = nullptr;
  EXPECT_EQ(VELBRODRV_FOCUS_Init(pool, &f, kW, kH), 4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pWorkBuffer, nullptr);
  Frame a = Cut(0, 0);
  MRECT rc;
  EXPECT_EQ(VELBRO_GetEdgeOffset(pool, f, &a.img, &a.img, &rc, 0, nullptr, nullptr), 4);
  EXPECT_EQ(VELBRODRV_FOCUS_Uninit(pool, f), 0);
  MMemMgrDestroy(pool);
  EXPECT_EQ(VELBRODRV_FOCUS_Init(0, nullptr, kW, kH), 2);
}

// The block matcher on one 256 x 256 pair: the frame block's pixel p
// matches the reference block's pixel p + (dx, dy).
TEST(BlockMatcher, ResidualOfShiftedBlock) {
  struct Case {
    int dx, dy;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {0, -1}, {2, -3}, {-3, 2}, {5, 4}, {-6, -7}};
  Focus c;
  MUInt8* ref = c.f->pWorkBuffer;
  MUInt8* frm = c.f->pWorkBuffer + 65536 + 65536 / 3;
  for (const Case& k : cases) {
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        ref[y * 256 + x] = Base().at(kPad + x, kPad + y);
        frm[y * 256 + x] = Base().at(kPad + x + k.dx, kPad + y + k.dy);
      }
    MInt32 dx = 99, dy = 99;
    DRV_DownSampleAlignment2Image(c.f, ref, frm, 0x601, 256, 3, &dx, &dy);
    EXPECT_EQ(dx, k.dx);
    EXPECT_EQ(dy, k.dy);
    EXPECT_EQ(c.f->lScratchOffset, 0);
  }
  // A flat pair fails every texture test and takes the first candidate.
  std::memset(ref, 90, 65536);
  std::memset(frm, 90, 65536);
  MInt32 dx = 0, dy = 0;
  DRV_DownSampleAlignment2Image(c.f, ref, frm, 0x601, 256, 3, &dx, &dy);
  EXPECT_EQ(dx, -1);
  EXPECT_EQ(dy, -1);
}

TEST(Crop, LumaAndOutsidePixels) {
  const MUInt8 plane[2 * 8] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  MUInt8 block[4] = {77, 77, 77, 77};
  DRV_CropImageToGrayImage(plane, 8, 2, 8, block, 2, 2, 2, 7, 1, 0x604);
  EXPECT_EQ(block[0], 16);
  EXPECT_EQ(block[1], 0);
  EXPECT_EQ(block[2], 0);
  DRV_CropImageToGrayImage(plane, 4, 2, 8, block, 2, 1, 2, 1, 0, 0x501);  // every second byte
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(block[1], 5);
  std::memset(block, 77, 4);
  DRV_CropImageToGrayImage(plane, 8, 2, 8, block, 2, 2, 2, 0, 0, 0x701);  // not a supported layout
  EXPECT_EQ(block[0], 77);
}

TEST(MeshCompletion, OutlierReplacedAndColumnsInterpolated) {
  // 7 x 7 grid: columns 1 and 4 and row 1 measured, rows 1..4.
  const int W = 7, H = 7;
  struct Case {
    int left[4], right[4], top[4];
    int want[4];  // every row of columns 1..4 after completion
  };
  const Case cases[] = {
      {{2, 2, 9, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}},   // the 9 is an outlier
      {{0, 0, 0, 0}, {4, 4, 4, 4}, {0, 1, 3, 4}, {0, 1, 3, 4}},   // linear across: (4 i / 3) rounded
      {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
  };
  for (const Case& k : cases) {
    for (int axis = 0; axis < 2; ++axis) {
      std::vector<MInt32> g(W * H, 0);
      for (int r = 0; r < 4; ++r) {
        g[(1 + r) * W + 1] = k.left[r];
        g[(1 + r) * W + 4] = k.right[r];
      }
      for (int c = 0; c < 4; ++c) g[1 * W + 1 + c] = k.top[c];
      g[1 * W + 1] = k.left[0];
      g[1 * W + 4] = k.right[0];
      double fits[4];
      ASSERT_EQ(DRV_InterplateLocalOffset(g.data(), W, H, axis, 20, fits), 0);
      for (int r = 0; r < H; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(g[r * W + 1 + c], k.want[c]) << "row " << r << " col " << 1 + c;
        EXPECT_EQ(g[r * W + 0], k.want[0]);
        EXPECT_EQ(g[r * W + 5], k.want[3]);
        EXPECT_EQ(g[r * W + 6], k.want[3]);
      }
    }
  }
}

// Nodes that are no measurement are left out of the sums and fits and
// filled from the lines: a column with two measured rows extends their
// line, a column with none takes 0 (the global offset alone).
TEST(MeshCompletion, MissingBlocksFilledFromTheLines) {
  const int W = 7, H = 7, N = VELBRODRV_NO_MEASURE;
  struct Case {
    int left[4], right[4], top[4];
    int wantLeft[4], wantRight[4];
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, {4, 5, N, N}, {0, 2, 3, N}, {0, 1, 2, 3}, {4, 5, 6, 7}},
      {{2, N, 2, 2}, {N, N, N, N}, {2, N, N, N}, {2, 2, 2, 2}, {0, 0, 0, 0}},
      {{N, N, N, N}, {N, N, N, N}, {N, N, N, N}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    std::vector<MInt32> g(W * H, 0);
    for (int r = 0; r < 4; ++r) {
      g[(1 + r) * W + 1] = k.left[r];
      g[(1 + r) * W + 4] = k.right[r];
    }
    for (int c = 1; c < 3; ++c) g[1 * W + 1 + c] = k.top[c];
    ASSERT_EQ(DRV_InterplateLocalOffset(g.data(), W, H, 1, 20, nullptr), 0);
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(g[(1 + r) * W + 1], k.wantLeft[r]) << "row " << 1 + r;
      EXPECT_EQ(g[(1 + r) * W + 4], k.wantRight[r]) << "row " << 1 + r;
    }
    for (const MInt32 v : g) ASSERT_NE(v, N);
  }
}

// A 0x601 view of a luma plane (the edge pass reads luma only).
ORTL_OFFSCREEN LumaView(std::vector<uint8_t>& luma, int w, int h, int pitch) {
  ORTL_OFFSCREEN v{};
  v.format = 0x601;
  v.width = w;
  v.height = h;
  v.pitch[0] = pitch;
  v.planes[0] = luma.data();
  return v;
}

struct MeshCase {
  int sx, sy;  // true shift of the frame
  int gx, gy;  // global offset handed to the alignment
};

void ExpectMesh(const Focus& c, int tx, int ty) {
  const VELBRODRV_FOCUS* f = c.f;
  for (MInt32 i = 0; i < c.nodes(); ++i) {
    ASSERT_EQ(f->pX[1][i], 256 * tx) << "node " << i;
    ASSERT_EQ(f->pY[1][i], 256 * ty) << "node " << i;
    ASSERT_EQ(f->pXStep[1][i], 0) << "node " << i;
    ASSERT_EQ(f->pYStep[1][i], 0) << "node " << i;
  }
}

MRECT ValidRect(int tx, int ty) {
  const int maxX = tx > 0 ? tx : 0, minX = tx < 0 ? tx : 0;
  const int maxY = ty > 0 ? ty : 0, minY = ty < 0 ? ty : 0;
  return {(maxX + 3) & ~3, (maxY + 3) & ~3, (kW + minX) & ~3, (kH + minY) & ~3};
}

// A pure translation: every node holds 256 x the shift, whatever part of
// it the global offset already held; steps are 0.
TEST(EdgeOffset, PureTranslationMesh) {
  const MeshCase cases[] = {
      {0, 0, 0, 0}, {8, -4, 8, -4}, {-12, 16, -12, 16}, {6, -3, 4, -2}, {-5, 7, -5, 6}, {3, 2, 0, 0}, {-2, -1, 0, 0},
  };
  Focus c;
  Frame ref = Cut(0, 0);
  for (const MeshCase& k : cases) {
    Frame frm = Cut(k.sx, k.sy);
    c.f->lGlobalX[1] = k.gx;
    c.f->lGlobalY[1] = k.gy;
    MRECT rc{-9, -9, -9, -9};
    ASSERT_EQ(VELBRO_GetEdgeOffset(0, c.f, &ref.img, &frm.img, &rc, 0, nullptr, nullptr), 0);
    SCOPED_TRACE(testing::Message() << "shift " << k.sx << "," << k.sy << " global " << k.gx << "," << k.gy);
    ExpectMesh(c, k.sx, k.sy);
    const MRECT want = ValidRect(k.sx, k.sy);
    EXPECT_EQ(rc.left, want.left);
    EXPECT_EQ(rc.top, want.top);
    EXPECT_EQ(rc.right, want.right);
    EXPECT_EQ(rc.bottom, want.bottom);
    EXPECT_EQ(c.f->lGlobalX[1], k.gx);
  }
}

// Flat frames: no block pair has texture, none is a measurement, and the
// mesh is the global offset alone.
TEST(EdgeOffset, FlatFramesAreNoMeasurement) {
  Focus c;
  Frame a(std::vector<uint8_t>(size_t(kPitch) * kH, 120));
  for (const MeshCase k : {MeshCase{0, 0, 0, 0}, MeshCase{0, 0, 6, -4}}) {
    c.f->lGlobalX[1] = k.gx;
    c.f->lGlobalY[1] = k.gy;
    MRECT rc;
    ASSERT_EQ(VELBRO_GetEdgeOffset(0, c.f, &a.img, &a.img, &rc, 0, nullptr, nullptr), 0);
    ExpectMesh(c, k.gx, k.gy);
    const MRECT want = ValidRect(k.gx, k.gy);
    EXPECT_EQ(rc.left, want.left);
    EXPECT_EQ(rc.top, want.top);
    EXPECT_EQ(rc.right, want.right);
    EXPECT_EQ(rc.bottom, want.bottom);
  }
}

// A hand-held roll of 0.3 degrees about the top-left corner, with a wall
// (a flat area) over the lower part of the right edge: the right edge's flat
// block pairs are no measurement, and every node inside the frame lies
// within 2 pixels of the true displacement there.
TEST(EdgeOffset, RolledFrameWithAFlatRightEdge) {
  const int W = 1900, H = 1100, pad = 48, pitch = W;
  static const synth::Plane base = synth::TexturedBase(W + 2 * pad, H + 2 * pad, 2.0, 33);
  const double theta = 0.3 * 3.14159265358979 / 180, cs = std::cos(theta), sn = std::sin(theta);
  // Reference pixel (x, y) is the base's (pad + x, pad + y); the wall covers
  // x >= W - 300, y >= 500 of the reference.
  auto scene = [&](double x, double y) -> double {
    if (x >= W - 300 && y >= 500) return 120;
    return synth::Sample(base, pad + x, pad + y);
  };
  // Frame pixel q shows the reference at R(q) (R the roll about (0, 0)).
  std::vector<uint8_t> ref(size_t(pitch) * H), frm(size_t(pitch) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      ref[size_t(y) * pitch + x] = uint8_t(std::lround(scene(x, y)));
      frm[size_t(y) * pitch + x] = uint8_t(std::lround(scene(cs * x - sn * y, sn * x + cs * y)));
    }
  ORTL_OFFSCREEN ri = LumaView(ref, W, H, pitch), fi = LumaView(frm, W, H, pitch);
  VELBRODRV_FOCUS* f = nullptr;
  ASSERT_EQ(VELBRODRV_FOCUS_Init(0, &f, W, H), 0);
  // The global offset: the true displacement at the centre, whole pixels.
  auto truth = [&](double x, double y, double* dx, double* dy) {
    // Reference position p comes from frame position R^-1(p): offset p - R^-1(p).
    *dx = x - (cs * x + sn * y);
    *dy = y - (-sn * x + cs * y);
  };
  double cx, cy;
  truth(W / 2.0, H / 2.0, &cx, &cy);
  f->lGlobalX[1] = MInt32(std::lround(cx));
  f->lGlobalY[1] = MInt32(std::lround(cy));
  MRECT rc;
  ASSERT_EQ(VELBRO_GetEdgeOffset(0, f, &ri, &fi, &rc, 0, nullptr, nullptr), 0);
  const int gw = f->lGridWidth;
  double worst = 0;
  for (int r = 1; 256 * r - 128 < H; ++r)
    for (int c = 1; 256 * c - 128 < W; ++c) {
      double tx, ty;
      truth(256.0 * c - 128, 256.0 * r - 128, &tx, &ty);
      const double ex = std::fabs(f->pX[1][r * gw + c] / 256.0 - tx);
      const double ey = std::fabs(f->pY[1][r * gw + c] / 256.0 - ty);
      worst = std::max(worst, std::max(ex, ey));
      EXPECT_LE(ex, 2.0) << "node " << c << "," << r << " x " << f->pX[1][r * gw + c] / 256.0 << " vs " << tx;
      EXPECT_LE(ey, 2.0) << "node " << c << "," << r << " y " << f->pY[1][r * gw + c] / 256.0 << " vs " << ty;
    }
  RecordProperty("worst", std::to_string(worst));
  VELBRODRV_FOCUS_Uninit(0, f);
}

// A hand-held frame of 1900 x 1100: rolled by 1 degree about its centre,
// scaled by 1.005 and shifted by a fraction of a pixel. Every node the warp
// reads holds the true offset at its position to a fifth of a pixel, from
// the global offset alone or from a motion a little off the truth (as the
// tracker's points give it); whole-pixel block matches, nodes taken where
// their blocks are not and copied past the last measured row and column
// would leave them up to several pixels off.
TEST(EdgeOffset, FractionalMeshOfARolledScaledFrame) {
  const int W = 1900, H = 1100, pad = 48, pitch = W;
  static const synth::Plane base = synth::TexturedBase(W + 2 * pad, H + 2 * pad, 2.0, 71);
  auto scene = [&](double x, double y) { return synth::Sample(base, pad + x, pad + y); };
  const double th = 3.14159265358979 / 180, k = 1.005, cs = std::cos(th), sn = std::sin(th);
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, tx = 3.4, ty = -2.7;
  // Frame pixel q shows the reference at c + k R (q - c) + t.
  auto toRef = [&](double x, double y, double* rx, double* ry) {
    *rx = cx + k * (cs * (x - cx) - sn * (y - cy)) + tx;
    *ry = cy + k * (sn * (x - cx) + cs * (y - cy)) + ty;
  };
  // The offset at reference position p: p less the frame position showing it.
  auto truth = [&](double x, double y, double* dx, double* dy) {
    const double u = (x - cx - tx) / k, v = (y - cy - ty) / k;
    *dx = x - (cx + cs * u + sn * v);
    *dy = y - (cy - sn * u + cs * v);
  };
  std::vector<uint8_t> ref(size_t(pitch) * H), frm(size_t(pitch) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double rx, ry;
      toRef(x, y, &rx, &ry);
      ref[size_t(y) * pitch + x] = uint8_t(std::lround(scene(x, y)));
      frm[size_t(y) * pitch + x] = uint8_t(std::lround(scene(rx, ry)));
    }
  ORTL_OFFSCREEN ri = LumaView(ref, W, H, pitch), fi = LumaView(frm, W, H, pitch);
  double gx, gy;
  truth(cx, cy, &gx, &gy);
  // The motion: the truth's affine offset, 0.8 pixel and a tenth of a degree off.
  double m[6];
  {
    double o0x, o0y, o1x, o1y, o2x, o2y;
    truth(0, 0, &o0x, &o0y);
    truth(1000, 0, &o1x, &o1y);
    truth(0, 1000, &o2x, &o2y);
    const double e = 0.1 * 3.14159265358979 / 180;
    m[0] = o0x + 0.8, m[1] = (o1x - o0x) / 1000, m[2] = (o2x - o0x) / 1000 - e;
    m[3] = o0y - 0.5, m[4] = (o1y - o0y) / 1000 + e, m[5] = (o2y - o0y) / 1000;
  }
  for (const bool withMotion : {false, true}) {
    SCOPED_TRACE(withMotion ? "with a motion" : "global offset alone");
    VELBRODRV_FOCUS* f = nullptr;
    ASSERT_EQ(VELBRODRV_FOCUS_Init(0, &f, W, H), 0);
    f->lGlobalX[1] = MInt32(std::lround(gx));
    f->lGlobalY[1] = MInt32(std::lround(gy));
    if (withMotion) {
      f->bMotion = 1;
      for (int i = 0; i < 6; ++i) f->motion[i] = m[i];
    }
    MRECT rc;
    ASSERT_EQ(VELBRO_GetEdgeOffset(0, f, &ri, &fi, &rc, 0, nullptr, nullptr), 0);
    const int gw = f->lGridWidth;
    // The nodes the warp reads for a frame of this size.
    const int lastC = (W - 1 + 128) / 256 + 1, lastR = (H - 1 + 128) / 256 + 1;
    for (int r = 0; r <= lastR; ++r)
      for (int c = 0; c <= lastC; ++c) {
        double tx2, ty2;
        truth(256.0 * c - 128, 256.0 * r - 128, &tx2, &ty2);
        EXPECT_NEAR(f->pX[1][r * gw + c] / 256.0, tx2, 0.2) << "node " << c << "," << r;
        EXPECT_NEAR(f->pY[1][r * gw + c] / 256.0, ty2, 0.2) << "node " << c << "," << r;
      }
    VELBRODRV_FOCUS_Uninit(0, f);
  }
}

struct Progress {
  std::vector<MInt32> steps;
  int stopAt = -1;  // index of the report answered with 6
  static MInt32 Cb(MInt32 step, MVoid* user) {
    Progress* p = static_cast<Progress*>(user);
    p->steps.push_back(step);
    return int(p->steps.size()) - 1 == p->stopAt ? 6 : 0;
  }
};

TEST(EdgeOffset, ProgressSpreadsOverBlocks) {
  Focus c;
  Frame ref = Cut(0, 0), frm = Cut(2, 1);
  c.f->lGlobalX[1] = 2;
  c.f->lGlobalY[1] = 1;
  c.f->lProgressStep = 40;
  Progress p;
  MRECT rc;
  ASSERT_EQ(VELBRO_GetEdgeOffset(0, c.f, &ref.img, &frm.img, &rc, 1, &Progress::Cb, &p), 0);
  const int nbx = (kW + 255) / 256, nby = (kH + 255) / 256, total = nbx - 1 + 2 * (nby - 1);
  ASSERT_EQ(int(p.steps.size()), total + 1);
  for (int i = 0; i < total; ++i) EXPECT_EQ(p.steps[i], 40 + 22 * (i + 1) / total);
  EXPECT_EQ(p.steps.back(), 62);
  EXPECT_EQ(c.f->lProgressStep, 62);
  // Without reporting the step is left alone.
  c.f->lProgressStep = 7;
  ASSERT_EQ(VELBRO_GetEdgeOffset(0, c.f, &ref.img, &frm.img, &rc, 0, &Progress::Cb, &p), 0);
  EXPECT_EQ(c.f->lProgressStep, 7);
  EXPECT_EQ(int(p.steps.size()), total + 1);
}

// A stop leaves a consistent mesh: the global offset alone, steps 0, the
// rectangle of the global offset, and the step where the stage would end.
TEST(EdgeOffset, ProgressStopLeavesGlobalOffsetMesh) {
  for (int stopAt : {0, 2, 4}) {
    Focus c;
    Frame ref = Cut(0, 0), frm = Cut(7, -5);
    c.f->lGlobalX[1] = 6;
    c.f->lGlobalY[1] = -4;
    c.f->lProgressStep = 10;
    Progress p;
    p.stopAt = stopAt;
    MRECT rc;
    ASSERT_EQ(VELBRO_GetEdgeOffset(0, c.f, &ref.img, &frm.img, &rc, 1, &Progress::Cb, &p), 6);
    EXPECT_EQ(int(p.steps.size()), stopAt + 1);
    ExpectMesh(c, 6, -4);
    const MRECT want = ValidRect(6, -4);
    EXPECT_EQ(rc.left, want.left);
    EXPECT_EQ(rc.top, want.top);
    EXPECT_EQ(rc.right, want.right);
    EXPECT_EQ(rc.bottom, want.bottom);
    EXPECT_EQ(c.f->lProgressStep, 32);
  }
}

TEST(EdgeOffset, BadArguments) {
  Focus c;
  Frame a = Cut(0, 0);
  Frame narrow = Cut(0, 0);
  narrow.img.width = kW - 300;  // another grid size than the context's
  Frame badPitch = Cut(0, 0);
  badPitch.img.pitch[0] = kW - 1;
  Frame otherFormat = Cut(0, 0);
  otherFormat.img.format = 0x501;
  MRECT rc;
  EXPECT_EQ(VELBRO_GetEdgeOffset(0, nullptr, &a.img, &a.img, &rc, 0, nullptr, nullptr), 2);
  EXPECT_EQ(VELBRO_GetEdgeOffset(0, c.f, nullptr, &a.img, &rc, 0, nullptr, nullptr), 2);
  EXPECT_EQ(VELBRO_GetEdgeOffset(0, c.f, &narrow.img, &narrow.img, &rc, 0, nullptr, nullptr), 2);
  EXPECT_EQ(VELBRO_GetEdgeOffset(0, c.f, &a.img, &narrow.img, &rc, 0, nullptr, nullptr), 2);
  EXPECT_EQ(VELBRO_GetEdgeOffset(0, c.f, &a.img, &badPitch.img, &rc, 0, nullptr, nullptr), 2);
  EXPECT_EQ(VELBRO_GetEdgeOffset(0, c.f, &a.img, &otherFormat.img, &rc, 0, nullptr, nullptr), 2);
  // Hostile global offsets read only zeros outside the picture.
  c.f->lGlobalX[1] = 0x7FFFFFF0;
  c.f->lGlobalY[1] = -0x7FFFFFF0;
  EXPECT_EQ(VELBRO_GetEdgeOffset(0, c.f, &a.img, &a.img, &rc, 0, nullptr, nullptr), 0);
}

}  // namespace
