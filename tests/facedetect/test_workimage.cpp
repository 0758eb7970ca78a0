// Working image, skin mask, scan image and the verification crop.
#include <gtest/gtest.h>

#include <random>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "facedetect/facedetect.h"

namespace {

// An engine with just the images this stage reads, over working side L.
struct WorkEngine {
  // Zero-initialised, so the engine fields that are not set below are null or zero when the zoom
  // function sees them.
  FDEngine e{};
  MemManager* arena;
  explicit WorkEngine(MInt32 L) {
    // Two L x L images and one of a quarter that size take about 2.25 L² bytes; the 4 L² plus 64
    // KiB leaves room for the headers and row padding.
    arena = fpry_ryCreateMemManager(4 * L * L + 65536, 0);
    e.arena = arena;
    e.gray = fpry_ryCreateImage(L, L, FD_DEPTH_8U, 1, arena);
    // Half the working side, rounded up so that an odd L still has a mask column for its last
    // pixel. These are capacities: setInput narrows the mask to the size in use.
    e.skinMask = fpry_ryCreateImage((L + 1) / 2, (L + 1) / 2, FD_DEPTH_8U, 1, arena);
    e.pyramid[0] = fpry_ryCreateImage(L, L, FD_DEPTH_8U, 1, arena);
    e.zoom = 1.0f;
  }
  // The images were created from this arena, so they must not be used after it is destroyed.
  ~WorkEngine() { fpry_ryDestroyMemManager(&arena); }
  // Keeps only the pointer to the input, so the offscreen and its planes must outlive the zoom
  // calls. w and h are the working size, not the input's, and must not exceed the L of the
  // constructor.
  void setInput(ORTL_OFFSCREEN* in, MInt32 w, MInt32 h) {
    e.input = in;
    e.pixelFormat = in->format;
    // The working size is rounded down to even, 41 to 40, so that it is exactly twice the mask's
    // size.
    e.workW = w & ~1;
    e.workH = h & ~1;
    // Only the header's width and height change. The row step stays that of the allocation, so
    // readers must go by widthStep and not by width.
    e.skinMask->width = w >> 1;
    e.skinMask->height = h >> 1;
  }
  MUInt8 gray(MInt32 x, MInt32 y) const { return e.gray->imageData[y * e.gray->widthStep + x]; }
  // Looks at the width x height that setInput left in the header, not at the whole allocation. An
  // empty mask would count as matching.
  bool maskAll(MUInt8 v) const {
    for (MInt32 j = 0; j < e.skinMask->height; j++)
      for (MInt32 i = 0; i < e.skinMask->width; i++)
        if (e.skinMask->imageData[j * e.skinMask->widthStep + i] != v) return false;
    return true;
  }
};

// Planar, semi-planar and packed inputs of uniform chroma.
struct Input {
  ORTL_OFFSCREEN o{};
  std::vector<MUInt8> y, c1, c2;
  // a and b are the chroma bytes in stored order: first and second plane when planar, even and odd
  // bytes when interleaved. For a V-first layout the caller therefore passes V as a.
  Input(MUInt32 fmt, MInt32 w, MInt32 h, MUInt8 a, MUInt8 b) {
    o.format = fmt;
    o.width = w;
    o.height = h;
    y.resize(size_t(w) * h);
    // Stepping by 7 modulo 256 makes neighbours differ and repeats a value only after 256 samples,
    // so a shifted column or row shows up in the luma comparison.
    for (size_t i = 0; i < y.size(); i++) y[i] = MUInt8(i * 7);
    o.planes[0] = y.data();
    o.pitch[0] = w;
    if (fmt == 0x601 || fmt == 0x603) {
      // 0x601 has one chroma row for two luma rows, 0x603 one for each; both halve the width.
      const MInt32 rows = fmt == 0x601 ? h / 2 : h;
      c1.assign(size_t(w / 2) * rows, a);
      c2.assign(size_t(w / 2) * rows, b);
      o.planes[1] = c1.data();
      o.planes[2] = c2.data();
      o.pitch[1] = w / 2;
    } else {
      // Interleaved chroma holds w / 2 pairs of two bytes, hence a pitch of w. 0x803 keeps the
      // full height, the others half of it.
      const MInt32 rows = fmt == 0x803 ? h : h / 2;
      c1.resize(size_t(w) * rows);
      for (size_t i = 0; i < c1.size(); i++) c1[i] = i % 2 ? b : a;
      o.planes[1] = c1.data();
      o.pitch[1] = w;
    }
  }
};

TEST(FdWorkImage, SkinMaskFigures) {
  struct Case { MUInt32 fmt; MUInt8 a, b; MUInt8 mask; };
  // As (U, V), the pair (110, 150) is skin and (160, 110) is not. The 0x802 rows give V first, so
  // their numbers appear swapped.
  const Case cases[] = {
      {0x601, 110, 150, 1}, {0x601, 160, 110, 0}, {0x801, 110, 150, 1}, {0x801, 160, 110, 0},
      {0x802, 150, 110, 1}, {0x802, 110, 160, 0}, {0x803, 110, 150, 1}, {0x603, 110, 150, 1},
      {0x603, 160, 110, 0},
  };
  for (const Case& c : cases) {
    // A new engine for each case, so that a mask left by the case before cannot satisfy the check.
    WorkEngine w(40);
    Input in(c.fmt, 40, 30, c.a, c.b);
    w.setInput(&in.o, 40, 30);
    ZoomFDAndToGray_YUV422(&w.e, nullptr, 1);
    EXPECT_TRUE(w.maskAll(c.mask)) << std::hex << c.fmt << " " << int(c.a) << "," << int(c.b);
    // Zoom 1: the working image is the luma.
    for (MInt32 y = 0; y < 30; y++)
      for (MInt32 x = 0; x < 40; x++) ASSERT_EQ(w.gray(x, y), in.y[size_t(y) * 40 + x]);
  }
}

// The four conversions share one engine and their order matters: the blue picture leaves the mask
// at 0, so the final check for 1 shows that the unsupported format really refills it.
TEST(FdWorkImage, PackedAndBgrAndUnsupported) {
  WorkEngine w(20);
  std::vector<MUInt8> yuyv(20 * 10 * 2);
  // Four bytes carry two pixels as Y, U, Y, V, and the luma is the pixel's index: at i = 84 the
  // two pixels are 42 and 43, which are columns 2 and 3 of row 2.
  for (size_t i = 0; i < yuyv.size(); i += 4) {
    yuyv[i] = MUInt8(i / 2);
    yuyv[i + 1] = 110;
    yuyv[i + 2] = MUInt8(i / 2 + 1);
    yuyv[i + 3] = 150;
  }
  ORTL_OFFSCREEN o{};
  o.format = 0x501; o.width = 20; o.height = 10; o.planes[0] = yuyv.data(); o.pitch[0] = 40;
  w.setInput(&o, 20, 10);
  ZoomFDAndToGray_YUV422(&w.e, nullptr, 1);
  EXPECT_EQ(w.gray(3, 2), yuyv[2 * 40 + 6]);
  EXPECT_TRUE(w.maskAll(1));  // (110, 150) passes set A too

  std::vector<MUInt8> bgr(20 * 10 * 3, 255);
  o.format = 0x201; o.planes[0] = bgr.data(); o.pitch[0] = 60;
  w.setInput(&o, 20, 10);
  ZoomFDAndToGray_YUV422(&w.e, nullptr, 1);
  EXPECT_EQ(w.gray(5, 5), 255);
  EXPECT_TRUE(w.maskAll(1));  // U = V = 128 lies on set A's edge and passes
  // The size is unchanged, so the vector keeps its storage and the pointer in o.planes[0] stays
  // valid without another setInput.
  bgr.assign(bgr.size(), 0);
  for (size_t i = 0; i < bgr.size(); i += 3) bgr[i] = 255;  // pure blue: U far above any skin
  ZoomFDAndToGray_YUV422(&w.e, nullptr, 1);
  // Blue alone weighs 117 / 1024: 29835 / 1024 truncates to 29.
  EXPECT_EQ(w.gray(5, 5), 117 * 255 / 1024);
  EXPECT_TRUE(w.maskAll(0));

  // 77 is a marker: an unsupported format must leave the working image as it was, while the mask
  // becomes all 1.
  std::memset(w.e.gray->imageData, 77, size_t(w.e.gray->widthStep) * 20);
  o.format = 0x604;
  w.setInput(&o, 20, 10);
  ZoomFDAndToGray_YUV422(&w.e, nullptr, 1);
  EXPECT_EQ(w.gray(4, 4), 77);
  EXPECT_TRUE(w.maskAll(1));
}

TEST(FdWorkImage, HalvingAndScanImage) {
  WorkEngine w(40);
  Input in(0x601, 80, 40, 128, 128);
  for (MInt32 y = 0; y < 40; y++)
    for (MInt32 x = 0; x < 80; x++) in.y[size_t(y) * 80 + x] = MUInt8(3 * x + y);
  w.setInput(&in.o, 40, 20);
  w.e.zoom = 2.0f;  // q = 131072, p0 = 32768: halfway between 2x and 2x + 1
  ZoomFDAndToGray_YUV422(&w.e, nullptr, 1);
  for (MInt32 x = 0; x < 38; x++) {
    // The truncation after each blend is part of the expected value. At x = 1 the inputs are 6, 9
    // over 7, 10: a = 7, b = 8 and the result is 7, although the exact mean is 8.
    const MInt32 a = (3 * 2 * x + 0 + 3 * (2 * x + 1)) / 2;  // row 0..1 blend
    const MInt32 b = (3 * 2 * x + 1 + 3 * (2 * x + 1) + 1) / 2;
    ASSERT_EQ(w.gray(x, 0), (a + b) / 2) << x;
  }
  // Mode 0 at scale 1 copies the working image into the scan image.
  w.e.curScale = 1.0f;
  // The scan size equals the working size, so at scale 1 pixels map one to one. Mode 0 reads the
  // working image, so the mode 1 call has to come first.
  w.e.scanW = 40;
  w.e.scanH = 20;
  ZoomFDAndToGray_YUV422(&w.e, nullptr, 0);
  for (MInt32 y = 0; y < 20; y++)
    for (MInt32 x = 0; x < 40; x++)
      ASSERT_EQ(w.e.pyramid[0]->imageData[y * w.e.pyramid[0]->widthStep + x], w.gray(x, y));
}

// A long side of 40,000 pixels (zoom 66.7: Q16 positions up to 2.6e9):
// along a luma ramp the working image rises to the last input columns (or
// rows), and the skin mask follows chroma that is skin only in the last
// tenth of the input, in every layout.
TEST(FdWorkImage, LongSidesPast32768Pixels) {
  // A Q16 position in a signed 32-bit integer overflows at 32768 pixels, which this zoom reaches
  // near working pixel 492 of 600.
  const MInt32 n = 40000;
  for (MUInt32 fmt : {0x201u, 0x501u, 0x601u, 0x603u, 0x801u, 0x802u, 0x803u})
    for (bool tall : {false, true}) {
      // The short side is 2, the least that still holds one chroma pair or one half-height chroma
      // row.
      const MInt32 w = tall ? 2 : n, h = tall ? n : 2;
      auto ramp = [&](MInt32 x, MInt32 y) { return MUInt8(MInt64(tall ? y : x) * 255 / (n - 1)); };
      // Skin begins at input position 36000, which is entry 270 of the 300 along the mask.
      auto skin = [&](MInt32 x, MInt32 y) { return (tall ? y : x) >= n - n / 10; };
      // Chroma of a pixel: (110, 150) passes both skin tests, (160, 110) neither.
      auto U = [&](MInt32 x, MInt32 y) { return MUInt8(skin(x, y) ? 110 : 160); };
      auto V = [&](MInt32 x, MInt32 y) { return MUInt8(skin(x, y) ? 150 : 110); };
      std::vector<MUInt8> p0, p1, p2;
      ORTL_OFFSCREEN o{};
      o.format = fmt;
      o.width = w;
      o.height = h;
      if (fmt == 0x201) {
        p0.resize(size_t(3) * w * h);
        // Three equal channels make a grey pixel, so this layout carries the ramp but no chroma
        // pattern.
        for (MInt32 y = 0; y < h; y++)
          for (MInt32 x = 0; x < w; x++)
            for (int k = 0; k < 3; k++) p0[(size_t(y) * w + x) * 3 + k] = ramp(x, y);
        o.pitch[0] = 3 * w;
      } else if (fmt == 0x501) {
        p0.resize(size_t(2) * w * h);
        for (MInt32 y = 0; y < h; y++)
          for (MInt32 x = 0; x < w; x += 2) {
            // One group covers pixels x and x + 1, whose chroma is taken at the even pixel; w is
            // even, so x + 1 stays in the row.
            MUInt8* g = &p0[(size_t(y) * w + x) * 2];
            g[0] = ramp(x, y);
            g[1] = U(x, y);
            g[2] = ramp(x + 1, y);
            g[3] = V(x, y);
          }
        o.pitch[0] = 2 * w;
      } else {
        p0.resize(size_t(w) * h);
        for (MInt32 y = 0; y < h; y++)
          for (MInt32 x = 0; x < w; x++) p0[size_t(y) * w + x] = ramp(x, y);
        o.pitch[0] = w;
        const MInt32 rows = (fmt == 0x603 || fmt == 0x803) ? h : h / 2, cw = w / 2;
        if (fmt == 0x601 || fmt == 0x603) {
          p1.resize(size_t(cw) * rows);
          p2.resize(size_t(cw) * rows);
          for (MInt32 r = 0; r < rows; r++)
            for (MInt32 c = 0; c < cw; c++) {
              // Where chroma has half the rows, chroma row r lies over luma rows 2r and 2r + 1, so
              // the pattern is looked up at 2r.
              const MInt32 y = rows == h ? r : 2 * r;
              p1[size_t(r) * cw + c] = U(2 * c, y);
              p2[size_t(r) * cw + c] = V(2 * c, y);
            }
          o.pitch[1] = o.pitch[2] = cw;
        } else {
          p1.resize(size_t(2 * cw) * rows);
          for (MInt32 r = 0; r < rows; r++)
            for (MInt32 c = 0; c < cw; c++) {
              const MInt32 y = rows == h ? r : 2 * r;
              p1[size_t(r) * 2 * cw + 2 * c] = fmt == 0x802 ? V(2 * c, y) : U(2 * c, y);
              p1[size_t(r) * 2 * cw + 2 * c + 1] = fmt == 0x802 ? U(2 * c, y) : V(2 * c, y);
            }
          o.pitch[1] = 2 * cw;
        }
      }
      o.planes[0] = p0.data();
      o.planes[1] = p1.empty() ? nullptr : p1.data();
      o.planes[2] = p2.empty() ? nullptr : p2.data();
      WorkEngine we(600);
      we.setInput(&o, tall ? 2 : 600, tall ? 600 : 2);
      we.e.zoom = float(n) / 600.0f;
      ZoomFDAndToGray_YUV422(&we.e, nullptr, 1);
      const MInt32 len = 600;
      auto g = [&](MInt32 k) { return tall ? we.gray(0, k) : we.gray(k, 0); };
      // A position that wrapped around would jump back to a darker part of the ramp and show as a
      // drop here.
      for (MInt32 k = 1; k < len; k++) ASSERT_GE(g(k), g(k - 1)) << std::hex << fmt << std::dec << " tall " << tall << " at " << k;
      EXPECT_LE(g(0), 1) << std::hex << fmt;
      // The last working pixel starts near input position 39933, where the ramp is already 254.
      EXPECT_GE(g(len - 1), 253) << std::hex << fmt << " tall " << tall;
      if (fmt == 0x201) continue;  // grey input: skin everywhere
      const ImageHeader* m = we.e.skinMask;
      const MInt32 ml = tall ? m->height : m->width;
      auto mk = [&](MInt32 k) { return tall ? m->imageData[size_t(k) * m->widthStep] : m->imageData[k]; };
      EXPECT_EQ(mk(0), 0) << std::hex << fmt;
      EXPECT_EQ(mk(ml / 2), 0) << std::hex << fmt;
      EXPECT_EQ(mk(ml - 1), 1) << std::hex << fmt << " tall " << tall;
      // Entry 285 of 300 looks at input position 38000, well inside the skin part, so the mask has
      // to follow the chroma before its very last entry too.
      EXPECT_EQ(mk(ml - ml / 20), 1) << std::hex << fmt << " tall " << tall;
    }
}

// One picture at 1920 x 1440 and doubled to 3840 x 2880 (each pixel four
// times, as an upscaled frame holds it) gives the same 600 x 450 working
// image within a grey level, and the same skin mask, in the planar and
// semi-planar layouts: at these zooms each working pixel is the mean of the
// input under it (fine texture would otherwise alias differently at each
// size).
TEST(FdWorkImage, SameWorkingImageAtTwoFrameSizes) {
  // A fixed seed, and a generator whose sequence the standard defines, give the same picture on
  // each run.
  std::mt19937 rng(5);
  const MInt32 W = 1920, H = 1440;
  std::vector<MUInt8> y(size_t(W) * H), u(size_t(W / 2) * (H / 2)), v(u.size());
  for (auto& p : y) p = MUInt8(rng());
  // Chroma near the skin tests' edges, so that aliasing would flip them.
  for (size_t i = 0; i < u.size(); i++) {
    // U spans 100 to 139 and V 130 to 169.
    u[i] = MUInt8(100 + rng() % 40);
    v[i] = MUInt8(130 + rng() % 40);
  }
  for (MUInt32 fmt : {0x601u, 0x802u}) {
    std::vector<MUInt8> work[2], mask[2];
    for (int k = 0; k < 2; k++) {
      const MInt32 f = k + 1, w = W * f, h = H * f;
      std::vector<MUInt8> Y(size_t(w) * h), U(size_t(w / 2) * (h / 2)), V(U.size()), UV(2 * U.size());
      // Dividing by f repeats each source pixel f times both ways; f = 1 copies the picture
      // unchanged.
      for (MInt32 r = 0; r < h; r++)
        for (MInt32 c = 0; c < w; c++) Y[size_t(r) * w + c] = y[size_t(r / f) * W + c / f];
      for (MInt32 r = 0; r < h / 2; r++)
        for (MInt32 c = 0; c < w / 2; c++) {
          const size_t i = size_t(r) * (w / 2) + c, j = size_t(r / f) * (W / 2) + c / f;
          U[i] = u[j];
          V[i] = v[j];
          UV[2 * i] = v[j];  // NV21: V first
          UV[2 * i + 1] = u[j];
        }
      ORTL_OFFSCREEN o{};
      o.format = fmt;
      o.width = w;
      o.height = h;
      o.planes[0] = Y.data();
      o.pitch[0] = w;
      if (fmt == 0x601) {
        o.planes[1] = U.data();
        o.planes[2] = V.data();
        o.pitch[1] = o.pitch[2] = w / 2;
      } else {
        o.planes[1] = UV.data();
        o.pitch[1] = w;
      }
      WorkEngine we(600);
      we.setInput(&o, 600, 450);
      // 3.2 for the first size and 6.4 for the doubled one, so a working pixel covers the same
      // part of the picture in both.
      we.e.zoom = float(w) / 600.0f;
      ZoomFDAndToGray_YUV422(&we.e, nullptr, 1);
      for (MInt32 r = 0; r < 450; r++)
        for (MInt32 c = 0; c < 600; c++) work[k].push_back(we.gray(c, r));
      const ImageHeader* m = we.e.skinMask;
      for (MInt32 r = 0; r < m->height; r++)
        for (MInt32 c = 0; c < m->width; c++) mask[k].push_back(m->imageData[r * m->widthStep + c]);
    }
    MInt32 worst = 0, flips = 0;
    for (size_t i = 0; i < work[0].size(); i++) worst = std::max(worst, std::abs(work[0][i] - work[1][i]));
    for (size_t i = 0; i < mask[0].size(); i++) flips += mask[0][i] != mask[1][i];
    EXPECT_LE(worst, 1) << std::hex << fmt;
    EXPECT_EQ(flips, 0) << std::hex << fmt;
    // Each working pixel is the mean of the 3.2 x 3.2 input pixels under it.
    for (MInt32 r : {0, 7, 225, 449})
      for (MInt32 c : {0, 13, 300, 599}) {
        double sum = 0, area = 0;
        for (MInt32 yy = MInt32(r * 3.2); yy < MInt32(std::ceil((r + 1) * 3.2)) && yy < H; yy++)
          for (MInt32 xx = MInt32(c * 3.2); xx < MInt32(std::ceil((c + 1) * 3.2)) && xx < W; xx++) {
            // The width of input column xx that lies under the working pixel. For c = 13 the span
            // is 41.6 to 44.8, so columns 41 to 44 weigh 0.4, 1, 1 and 0.8.
            const double wx = std::min(xx + 1.0, (c + 1) * 3.2) - std::max(double(xx), c * 3.2);
            const double wy = std::min(yy + 1.0, (r + 1) * 3.2) - std::max(double(yy), r * 3.2);
            sum += wx * wy * y[size_t(yy) * W + xx];
            area += wx * wy;
          }
        EXPECT_NEAR(work[0][size_t(r) * 600 + c], sum / area, 1.0) << r << "," << c;
      }
  }
}

// Centres along every edge: the crop reads only source pixels (the source is
// a heap block of exactly S x T bytes) and unsampled crop pixels repeat the
// nearest sampled one, never a previous crop's bytes.
TEST(FdCrop, CentresAlongEveryEdge) {
  const MInt32 S = 90, T = 70;
  auto src = std::make_unique<MUInt8[]>(size_t(S) * T);
  for (MInt32 y = 0; y < T; y++)
    for (MInt32 x = 0; x < S; x++) src[size_t(y) * S + x] = MUInt8(x * 2 + y);
  const float zoom = 1.3f;
  // The step between crop pixels in 1/1024 of a source pixel: 1.3 gives 1331.
  const MInt32 s = MInt32(zoom * 1024.0f);
  std::vector<std::pair<MInt32, MInt32>> centres;
  for (MInt32 c = 0; c < S; c += 7) centres.push_back({c, 0}), centres.push_back({c, T - 1});
  for (MInt32 r = 0; r < T; r += 5) centres.push_back({0, r}), centres.push_back({S - 1, r});
  centres.push_back({S - 1, T - 1});
  centres.push_back({1, 1});
  for (auto [cx, cy] : centres) {
    // The row step of 52 is wider than the 50 pixels written, so mixing up step and width would
    // misplace rows. The 0xEE fill stands for the bytes of a previous crop.
    std::vector<MUInt8> crop(52 * 50, 0xEE);
    ZoomFDYUV420Y_bilinear_rect(crop.data(), 52, src.get(), S, S, T, 50, 50, zoom, cx, cy);
    // Source position of the crop's corner, half a crop (25 steps) before the centre and rounded:
    // 33787 / 1024 gives 32, so a centre at 0 puts the origin at -32.
    const MInt32 ox = cx - (25 * s + 512) / 1024, oy = cy - (25 * s + 512) / 1024;
    // Whether crop pixel k has both its source pixel and the next one, which bilinear blending
    // needs. With origin -32, k = 24 falls on source -1 and k = 25 on source 0, so 25 is the first
    // sampled column.
    auto sampled = [&](MInt32 origin, MInt32 k, MInt32 n) {
      const MInt32 i = origin + ((s / 2 - 512 + k * s) >> 10);
      return i >= 0 && i + 1 < n;
    };
    // First and last sampled column and row; -1 means none found. The assertions below must hold
    // before these serve as clamping limits, or the expected value would be read from outside the
    // source.
    MInt32 fx = -1, lx = -1, fy = -1, ly = -1;
    for (MInt32 k = 0; k < 50; k++) {
      if (sampled(ox, k, S)) { if (fx < 0) fx = k; lx = k; }
      if (sampled(oy, k, T)) { if (fy < 0) fy = k; ly = k; }
    }
    ASSERT_GE(fx, 0);
    ASSERT_GE(fy, 0);
    for (MInt32 y = 0; y < 50; y++)
      for (MInt32 x = 0; x < 50; x++) {
        // Crop pixels outside the sampled range take the nearest sampled one: with a centre at
        // column 0, crop columns 0 to 24 all expect column 25.
        const MInt32 sx = x < fx ? fx : x > lx ? lx : x, sy = y < fy ? fy : y > ly ? ly : y;
        const MInt32 px = s / 2 - 512 + sx * s, py = s / 2 - 512 + sy * s;
        const MInt32 c = ox + (px >> 10), r = oy + (py >> 10);
        const MUInt8* r0 = src.get() + size_t(r) * S;
        const MUInt8* r1 = r0 + S;
        // The horizontal blend is scaled by 1024 and the vertical one by 1024 again, hence the
        // final shift by 20. With 8-bit pixels the sum stays below 2^28 and fits 32 bits.
        const MInt32 up = r0[c] * 1024 + (px & 1023) * (r0[c + 1] - r0[c]);
        const MInt32 lo = r1[c] * 1024 + (px & 1023) * (r1[c + 1] - r1[c]);
        ASSERT_EQ(crop[size_t(y) * 52 + x], (up * 1024 + (py & 1023) * (lo - up)) >> 20)
            << cx << "," << cy << " at " << x << "," << y;
      }
  }
}

TEST(FdWorkImage, NearestNeighbourZooms) {
  std::vector<MUInt8> src(16 * 8);
  for (size_t i = 0; i < src.size(); i++) src[i] = MUInt8(i);
  std::vector<MUInt8> dst(8 * 4, 0xEE);
  // The factor is in 1/1024, so 2048 takes every second pixel. The width of 7 in a row step of 8
  // leaves one byte per row that must stay as it was.
  NNResize_fixZoomLevel(dst.data(), 8, 7, 4, src.data(), 16, 2048);  // halving
  EXPECT_EQ(dst[0], src[0]);
  // Output column 3 of row 1 comes from source column 6 of row 2.
  EXPECT_EQ(dst[8 * 1 + 3], src[16 * 2 + 6]);
  EXPECT_EQ(dst[7], 0xEE);  // past the width: untouched
  std::vector<MUInt8> yuyv(16 * 4);
  for (size_t i = 0; i < yuyv.size(); i++) yuyv[i] = MUInt8(i);
  std::vector<MUInt8> y(8 * 4), u(4 * 2), v(4 * 2);
  // At 1024 nothing is scaled; the call only splits the packed rows of 16 bytes (8 pixels) into
  // planes.
  ZoomFDYUV_YUV422(y.data(), u.data(), v.data(), 16, 1024, 8, yuyv.data(), 8, 4);
  EXPECT_EQ(y[8 * 2 + 3], yuyv[16 * 2 + 6]);
  // Chroma is halved in both directions: row 1 comes from source row 2, and pair 1 starts at byte
  // 4 with its U at byte 5.
  EXPECT_EQ(u[4 * 1 + 1], yuyv[16 * 2 + 5]);
  EXPECT_EQ(v[2], yuyv[8 + 3]);
}

}  // namespace
