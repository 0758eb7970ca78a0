// Patch extraction across formats, orientations and mirroring; zoom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "smileblink/haarlike.h"

namespace {

constexpr MInt32 kW = 64, kH = 48;

MUInt8 greyAt(MInt32 x, MInt32 y) { return MUInt8((x * 3 + y * 5 + (x * y) % 7) & 0xFF); }

// A frame of the given format whose grey (as the patch cutter reads it) is
// greyAt everywhere, for the formats that can carry any grey exactly.
struct Frame {
  std::vector<MUInt8> bytes;
  ORTL_OFFSCREEN img{};
  explicit Frame(MUInt32 format) {
    MInt32 bpp = 1;
    switch (format) {
      case 0x501: case 0x502: case 0x503: case 0x504: case 0x101: case 0x105: bpp = 2; break;
      case 0xB03: bpp = 2; break;
      case 0x201: bpp = 3; break;
      case 0x302: bpp = 4; break;
      default: break;
    }
    const MInt32 pitch = (kW * bpp + 3) & ~3;
    bytes.assign(size_t(pitch) * kH, 0x11);
    for (MInt32 y = 0; y < kH; y++) {
      MUInt8* row = bytes.data() + size_t(y) * size_t(pitch);
      for (MInt32 x = 0; x < kW; x++) {
        const MUInt8 g = greyAt(x, y);
        switch (format) {
          case 0x501: case 0x502: row[2 * x] = g; row[2 * x + 1] = 0x80; break;
          case 0x503: case 0x504: row[2 * x + 1] = g; row[2 * x] = 0x80; break;
          case 0xB03: row[16 * (x >> 3) + (x & 7)] = g; row[16 * (x >> 3) + 8 + (x & 7)] = 0x80; break;
          case 0x201: row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g; break;
          case 0x302: row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g; row[4 * x + 3] = 9; break;
          default: row[x] = g; break;
        }
      }
    }
    img.format = format;
    img.width = kW;
    img.height = kH;
    img.planes[0] = bytes.data();
    img.pitch[0] = pitch;
  }
};

struct Patch {
  std::vector<MUInt8> px;
  DUSKA_qryImage hdr{};
  Patch(MInt32 w, MInt32 h) : px(size_t(((w + 3) & ~3) * h), 0xCD) {
    hdr = {28, w, h, DUSKA_DEPTH_8U, 1, (w + 3) & ~3, px.data()};
  }
  MUInt8 at(MInt32 r, MInt32 c) const { return px[size_t(r * hdr.widthStep + c)]; }
};

const MUInt32 kByteFormats[] = {0x601, 0x603, 0x605, 0x701, 0x801, 0x802, 0x803, 0x501,
                                0x502, 0x503, 0x504, 0xB03, 0x201, 0x302};

}  // namespace

TEST(PatchCut, EveryFormatReadsTheSameGrey) {
  for (MInt32 orient = 1; orient <= 4; orient++) {
    for (MInt32 mirror = 0; mirror <= 1; mirror++) {
      Frame ref(0x701);
      Patch want(48, 38);
      DUSKA_ryCvtSizeColor(&want.hdr, 5, 4, 40, 32, &ref.img, mirror, orient);
      for (MUInt32 f : kByteFormats) {
        Frame fr(f);
        Patch got(48, 38);
        EXPECT_EQ(DUSKA_ryCvtSizeColor(&got.hdr, 5, 4, 40, 32, &fr.img, mirror, orient), 0);
        // The single-plane group without mirror interpolates on the far edge
        // where the others take the plain pixel; elsewhere all agree.
        for (MInt32 r = 0; r < 38; r++)
          for (MInt32 c = 0; c < 48; c++) {
            const bool edge = (orient == 2 && c == (mirror ? 47 : 0)) || (orient == 3 && r == 0);
            if (!edge || mirror) {
              EXPECT_EQ(got.at(r, c), want.at(r, c)) << std::hex << f << " o" << orient;
            }
          }
      }
    }
  }
}

TEST(PatchCut, OrientationsAndMirror) {
  Frame fr(0x601);
  Patch p1(48, 38), p1m(48, 38), p4(48, 38), p4m(48, 38);
  DUSKA_ryCvtSizeColor(&p1.hdr, 5, 4, 40, 32, &fr.img, 0, 1);
  DUSKA_ryCvtSizeColor(&p1m.hdr, 5, 4, 40, 32, &fr.img, 1, 1);
  DUSKA_ryCvtSizeColor(&p4.hdr, 5, 4, 40, 32, &fr.img, 0, 4);
  DUSKA_ryCvtSizeColor(&p4m.hdr, 5, 4, 40, 32, &fr.img, 1, 4);
  for (MInt32 r = 0; r < 38; r++)
    for (MInt32 c = 0; c < 48; c++) {
      EXPECT_EQ(p1m.at(r, c), p1.at(r, 47 - c));
      EXPECT_EQ(p4.at(r, c), p1.at(37 - r, c));
      EXPECT_EQ(p4m.at(r, c), p1.at(37 - r, 47 - c));
    }
  // Orientation 1: sx = (40 << 16) / 48 = 54613; pixel (0, 0) is the area's
  // corner and column 1 lies 54613 / 65536 of a pixel further.
  EXPECT_EQ(p1.at(0, 0), greyAt(5, 4));
  const MInt32 a = greyAt(5, 4), b = greyAt(6, 4);
  EXPECT_EQ(p1.at(0, 1), ((a << 16) + 54613 * (b - a)) >> 16);
  // Orientation 2 puts the area's bottom row (y + h) into patch column 0.
  Frame packed(0x501);
  Patch p2(48, 38);
  DUSKA_ryCvtSizeColor(&p2.hdr, 5, 4, 40, 32, &packed.img, 0, 2);
  for (MInt32 r = 0; r < 38; r++) {
    const MInt32 X = (5 << 16) + r * ((40 << 16) / 38);
    EXPECT_EQ(p2.at(r, 0), greyAt(X >> 16, 36));
  }
  // Orientation 3 starts on the area's right edge (x + w) in patch row 0.
  Patch p3(48, 38);
  DUSKA_ryCvtSizeColor(&p3.hdr, 5, 4, 40, 32, &packed.img, 0, 3);
  for (MInt32 c = 0; c < 48; c++) {
    const MInt32 Y = (4 << 16) + c * ((32 << 16) / 48);
    EXPECT_EQ(p3.at(0, c), greyAt(45, Y >> 16));
  }
}

TEST(PatchCut, RefusalsLeaveThePatch) {
  Frame fr(0x701);
  Patch p(48, 38);
  const std::vector<MUInt8> before = p.px;
  fr.img.format = 0x604;  // not read by the detectors
  EXPECT_EQ(DUSKA_ryCvtSizeColor(&p.hdr, 5, 4, 40, 32, &fr.img, 0, 1), 0);
  fr.img.format = 0x701;
  EXPECT_EQ(DUSKA_ryCvtSizeColor(&p.hdr, 5, 4, 40, 32, &fr.img, 0, 5), 0);
  EXPECT_EQ(DUSKA_ryCvtSizeColor(&p.hdr, 5, 4, -1, 32, &fr.img, 0, 1), 0);
  EXPECT_EQ(DUSKA_ryCvtSizeColor(&p.hdr, 5, 4, 40, 32, nullptr, 0, 1), 0);
  EXPECT_EQ(DUSKA_ryCvtSizeColor(nullptr, 5, 4, 40, 32, &fr.img, 0, 1), 0);
  EXPECT_EQ(p.px, before);
}

TEST(PatchCut, SixteenBitGrey) {
  for (auto [format, grey] : {std::pair{0x101u, 28}, std::pair{0x105u, 74}}) {
    std::vector<MUInt16> px(8 * 8, 0xF800);
    ORTL_OFFSCREEN img{};
    img.format = format;
    img.width = img.height = 8;
    img.planes[0] = reinterpret_cast<MUInt8*>(px.data());
    img.pitch[0] = 16;
    Patch p(4, 4);
    DUSKA_ryCvtSizeColor(&p.hdr, 1, 1, 4, 4, &img, 0, 1);
    EXPECT_EQ(p.at(2, 2), grey);
  }
}

TEST(PatchRotated, TurnedOrientations) {
  Frame fr(0x701);
  std::vector<MUInt8>(fr.bytes.size(), 77).swap(fr.bytes);
  fr.img.planes[0] = fr.bytes.data();
  for (MInt32 orient = 5; orient <= 12; orient++) {
    for (MInt32 mirror = 0; mirror <= 1; mirror++) {
      Patch p(60, 60);
      MInt32 A = 0, B = 0, X0 = 0, Y0 = 0;
      // Centred in the frame: the middle of the patch lies inside it, the
      // corners of a 60-pixel area turned by 30 degrees partly outside.
      ASSERT_EQ(DUSKA_ryCvtClr_rotate_resize_crop(0, &p.hdr, 2, -6, 60, 60, &fr.img, mirror, orient,
                                                  32, 24, &A, &B, &X0, &Y0), 0);
      EXPECT_EQ(p.at(30, 30), 77) << orient;
      MInt32 white = 0;
      for (MInt32 r = 0; r < 60; r++)
        for (MInt32 c = 0; c < 60; c++) {
          const MUInt8 v = p.at(r, c);
          EXPECT_TRUE(v == 77 || v == 255);
          white += v == 255;
        }
      EXPECT_GT(white, 0);
    }
  }
  // Constants of orientation 6 at scale 1, and the Q15 origin.
  Patch p(60, 60);
  MInt32 A, B, X0, Y0;
  DUSKA_ryCvtClr_rotate_resize_crop(0, &p.hdr, 10, 12, 60, 60, &fr.img, 0, 6, 32, 24, &A, &B, &X0, &Y0);
  EXPECT_EQ(A, MInt32(1.0f * 0.49999997f * 32768.0f));
  EXPECT_EQ(B, MInt32(1.0f * 0.86602545f * 32768.0f));
  EXPECT_EQ(X0, (32 << 15) + (10 - 32) * 16384 + (12 - 24) * 28378);
  EXPECT_EQ(Y0, (24 << 15) + (32 - 10) * 28378 + (12 - 24) * 16384);
  // Wholly outside: white, result 0; unknown format: white, 3; bad turn: 2.
  ASSERT_EQ(DUSKA_ryCvtClr_rotate_resize_crop(0, &p.hdr, 5000, 5000, 60, 60, &fr.img, 0, 7, 5030,
                                              5030, &A, &B, &X0, &Y0), 0);
  for (MUInt8 v : p.px) ASSERT_EQ(v, 255);
  fr.img.format = 0x604;
  EXPECT_EQ(DUSKA_ryCvtClr_rotate_resize_crop(0, &p.hdr, 2, 2, 20, 20, &fr.img, 0, 7, 12, 12, &A, &B, &X0, &Y0), 3);
  for (MUInt8 v : p.px) ASSERT_EQ(v, 255);
  EXPECT_EQ(DUSKA_ryCvtClr_rotate_resize_crop(0, &p.hdr, 2, 2, 20, 20, &fr.img, 0, 4, 12, 12, &A, &B, &X0, &Y0), 2);
  EXPECT_EQ(DUSKA_ryCvtClr_rotate_resize_crop(0, &p.hdr, 2, 2, 20, 20, &fr.img, 0, 13, 12, 12, &A, &B, &X0, &Y0), 2);
}

// The Q15 origin is 32-bit: past column or row 65535 it wraps (the sums are
// made without overflow, which the UBSan builds would stop at), and the crop
// still reads only inside the frame.
TEST(PatchRotated, CentresPastSixteenBitsWrapTheOrigin) {
  constexpr MInt32 W = 70000, H = 3;
  std::vector<MUInt8> bytes(size_t(W) * H, 77);
  ORTL_OFFSCREEN img{};
  img.format = 0x701;
  img.width = W;
  img.height = H;
  img.planes[0] = bytes.data();
  img.pitch[0] = W;
  // Centre column 69000 (its Q15 form just past -2^31 once wrapped); areas
  // 8000 columns to either side of it.
  for (MInt32 orient = 5; orient <= 12; orient++)
    for (MInt32 dx : {-8000, 8000}) {
      Patch p(60, 60);
      MInt32 A, B, X0, Y0;
      ASSERT_EQ(DUSKA_ryCvtClr_rotate_resize_crop(0, &p.hdr, 69000 + dx, 0, 8000, 8000, &img, 0,
                                                  orient, 69000, 1, &A, &B, &X0, &Y0), 0);
      for (MUInt8 v : p.px) ASSERT_TRUE(v == 77 || v == 255) << orient;
    }
}

TEST(PatchRotated, MirrorReversesEachRowSpan) {
  Frame fr(0x701);
  Patch a(40, 30), b(40, 30);
  MInt32 A, B, X0, Y0;
  DUSKA_ryCvtClr_rotate_resize_crop(0, &a.hdr, 0, 0, 80, 60, &fr.img, 0, 8, 32, 24, &A, &B, &X0, &Y0);
  DUSKA_ryCvtClr_rotate_resize_crop(0, &b.hdr, 0, 0, 80, 60, &fr.img, 1, 8, 32, 24, &A, &B, &X0, &Y0);
  for (MInt32 r = 0; r < 30; r++) {
    MInt32 first = 0, last = 39;
    while (first < 40 && a.at(r, first) == 255) first++;
    while (last >= first && a.at(r, last) == 255) last--;
    for (MInt32 c = first; c <= last; c++) EXPECT_EQ(b.at(r, first + last - c), a.at(r, c));
  }
}

namespace {

MInt32 clampTo(MInt32 v, MInt32 last) { return v < 0 ? 0 : (v > last ? last : v); }

// A frame of exactly pitch x height heap bytes (pitch = width x bytes per
// pixel, widths a multiple of 4), grey g(x, y) at every pixel, coordinates
// offset by (ox, oy) and held inside [0, gw) x [0, gh): with an offset it is
// the edge-replicated border of the unpadded frame.
struct ExactFrame {
  std::vector<MUInt8> bytes;
  ORTL_OFFSCREEN img{};
  ExactFrame(MUInt32 format, MInt32 W, MInt32 H, MInt32 ox, MInt32 oy, MInt32 gw, MInt32 gh) {
    const MInt32 bpp = format == 0x201 ? 3 : format == 0x302 ? 4
                       : (format >= 0x501 && format <= 0x504) || format == 0xB03 ||
                               format == 0x101 || format == 0x105 ? 2 : 1;
    const MInt32 pitch = W * bpp;
    bytes.assign(size_t(pitch) * size_t(H), 0);
    for (MInt32 y = 0; y < H; y++)
      for (MInt32 x = 0; x < W; x++) {
        const MUInt8 g = greyAt(clampTo(x - ox, gw - 1), clampTo(y - oy, gh - 1));
        MUInt8* row = bytes.data() + size_t(y) * size_t(pitch);
        switch (format) {
          case 0x501: case 0x502: row[2 * x] = g; row[2 * x + 1] = 0x80; break;
          case 0x503: case 0x504: row[2 * x + 1] = g; row[2 * x] = 0x80; break;
          case 0xB03: row[16 * (x >> 3) + (x & 7)] = g; row[16 * (x >> 3) + 8 + (x & 7)] = 0x80; break;
          case 0x201: row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g; break;
          case 0x302: row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g; row[4 * x + 3] = 9; break;
          case 0x101: case 0x105: {
            const MUInt16 v = MUInt16(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
            std::memcpy(row + 2 * x, &v, 2);
            break;
          }
          default: row[x] = g; break;
        }
      }
    img.format = format;
    img.width = W;
    img.height = H;
    img.planes[0] = bytes.data();
    img.pitch[0] = pitch;
  }
};

}  // namespace

// Areas reaching past each edge and corner of an exact-size heap frame read
// the frame's last column and row: the patch equals the cut of the same area
// from a frame whose border replicates the edges (under asan: no tap outside).
TEST(PatchCut, AreasPastTheFrameReadItsEdges) {
  constexpr MInt32 W = 32, H = 24, pad = 8;
  struct Area { MInt32 x, y, w, h; };
  const Area areas[] = {
      {20, 4, 12, 10},   // x + w = W: one column past
      {21, 4, 12, 10},   // x + w = W + 1
      {4, 14, 10, 10},   // y + h = H
      {4, 15, 12, 12},   // past the bottom
      {24, 17, 10, 9},   // bottom-right corner
      {0, 0, 40, 30},    // larger than the frame
      {-3, 5, 10, 8},    // before the left edge
      {6, -2, 10, 8},    // above the top
      {-2, -3, 8, 9},    // top-left corner
      {27, -1, 6, 6},    // top-right corner
      {-1, 20, 6, 6},    // bottom-left corner
      {31, 23, 0, 0},    // the last pixel alone
  };
  const MUInt32 formats[] = {0x601, 0x701, 0x501, 0x503, 0xB03, 0x201, 0x302, 0x101};
  for (MUInt32 f : formats) {
    ExactFrame frame(f, W, H, 0, 0, W, H);
    ExactFrame padded(f, W + 2 * pad, H + 2 * pad, pad, pad, W, H);
    for (const Area& a : areas)
      for (MInt32 orient = 1; orient <= 4; orient++)
        for (MInt32 mirror = 0; mirror <= 1; mirror++) {
          for (auto [pw, ph] : {std::pair{48, 38}, std::pair{60, 60}, std::pair{7, 5}}) {
            Patch got(pw, ph), want(pw, ph);
            DUSKA_ryCvtSizeColor(&got.hdr, a.x, a.y, a.w, a.h, &frame.img, mirror, orient);
            DUSKA_ryCvtSizeColor(&want.hdr, a.x + pad, a.y + pad, a.w, a.h, &padded.img, mirror,
                                 orient);
            ASSERT_EQ(got.px, want.px) << std::hex << f << std::dec << " area " << a.x << ","
                                       << a.y << " o" << orient << " m" << mirror;
          }
        }
  }
}

// Ratios at and below 1:1 on a heap source of exact size: taps of weight 0
// and taps past the source are not read; the result is the bilinear zoom of
// the source with its edges replicated.
TEST(Zoom, NoTapOutsideTheSource) {
  struct Case { MInt32 ratio, sw, sh, dw, dh; };
  const Case cases[] = {{512, 10, 8, 20, 16}, {1024, 21, 17, 21, 17}, {2048, 21, 17, 10, 8},
                        {1178, 48, 38, 42, 33}, {1791, 48, 38, 27, 22}, {1354, 60, 60, 45, 45}};
  for (const Case& k : cases) {
    std::vector<MUInt8> src(size_t(k.sw) * size_t(k.sh));
    for (MInt32 y = 0; y < k.sh; y++)
      for (MInt32 x = 0; x < k.sw; x++) src[size_t(y * k.sw + x)] = greyAt(x, y);
    auto p = [&](MInt32 r, MInt32 c) {
      return MInt32(src[size_t(clampTo(r, k.sh - 1) * k.sw + clampTo(c, k.sw - 1))]);
    };
    std::vector<MUInt8> dst(size_t(k.dw) * size_t(k.dh), 0);
    DUSKA_Zoom_bilinear(dst.data(), k.sw, k.ratio, k.dw, src.data(), k.dw, k.dh, k.sw, k.sh);
    const MInt32 s0 = std::max((k.ratio >> 1) - 512, 0);
    for (MInt32 j = 0; j < k.dh; j++)
      for (MInt32 i = 0; i < k.dw; i++) {
        const MInt32 sy = s0 + j * k.ratio, sx = s0 + i * k.ratio;
        const MInt32 row = sy >> 10, col = sx >> 10, fy = sy & 1023, fx = sx & 1023;
        const MInt32 top = fx * (p(row, col + 1) - p(row, col)) + 1024 * p(row, col);
        const MInt32 bottom = fx * (p(row + 1, col + 1) - p(row + 1, col)) + 1024 * p(row + 1, col);
        ASSERT_EQ(dst[size_t(j * k.dw + i)], MUInt8((1024 * top + fy * (bottom - top)) >> 20))
            << "ratio " << k.ratio << " at " << i << "," << j;
      }
    if (k.ratio == 1024) {
      EXPECT_EQ(dst, src);
    }
  }
}

TEST(Zoom, BilinearShrink) {
  std::vector<MUInt8> src(21 * 17);
  for (MInt32 y = 0; y < 17; y++)
    for (MInt32 x = 0; x < 21; x++) src[size_t(y * 21 + x)] = MUInt8(x * 10 + y);
  std::vector<MUInt8> dst(10 * 8, 0);
  DUSKA_Zoom_bilinear(dst.data(), 21, 2048, 10, src.data(), 10, 8, 21, 17);
  // Ratio 2 in Q10: destination pixel (i, j) centres on source (2i + 0.5, 2j + 0.5).
  for (MInt32 j = 0; j < 8; j++)
    for (MInt32 i = 0; i < 10; i++) {
      const MInt32 expect = 20 * i + 5 + 2 * j;  // 10 x + y at (2i + 0.5, 2j + 0.5), truncated
      EXPECT_EQ(dst[size_t(j * 10 + i)], expect) << i << "," << j;
    }
  std::vector<MUInt8> untouched(dst);
  DUSKA_Zoom_bilinear(dst.data(), 21, 2048, 10, src.data(), 10, 0, 21, 17);
  EXPECT_EQ(dst, untouched);
}

// The turned crop reads every accepted format: each gives the turned patch of
// a one-plane image holding its greys.
TEST(PatchRotated, EveryAcceptedFormatReadsItsGrey) {
  const MUInt32 formats[] = {0x101, 0x105, 0x201, 0x302, 0x501, 0x502, 0x503, 0x504,
                             0x601, 0x603, 0x605, 0x701, 0x801, 0x802, 0x803, 0xB03};
  constexpr MInt32 W = 48, H = 40;
  for (MUInt32 f : formats) {
    ExactFrame frame(f, W, H, 0, 0, W, H);
    ExactFrame greys(0x701, W, H, 0, 0, W, H);
    for (MInt32 y = 0; y < H; y++)
      for (MInt32 x = 0; x < W; x++) {
        MInt32 g = greyAt(x, y);
        if (f == 0x101 || f == 0x105) {
          MUInt16 v;
          std::memcpy(&v, frame.bytes.data() + size_t(y) * size_t(2 * W) + size_t(2 * x), 2);
          const MInt32 lo = (v & 31) << 3, mid = ((v >> 5) & 63) << 2, hi = (v >> 11) << 3;
          g = f == 0x101 ? (306 * lo + 601 * mid + 117 * hi) >> 10 : (117 * lo + 601 * mid + 306 * hi) >> 10;
        }
        greys.bytes[size_t(y) * W + size_t(x)] = MUInt8(g);
      }
    for (MInt32 orient = 5; orient <= 12; orient++)
      for (MInt32 mirror = 0; mirror <= 1; mirror++) {
        Patch got(60, 60), want(60, 60);
        MInt32 a[4], b[4];
        ASSERT_EQ(DUSKA_ryCvtClr_rotate_resize_crop(0, &got.hdr, 4, 2, 40, 40, &frame.img, mirror,
                                                    orient, 24, 20, &a[0], &a[1], &a[2], &a[3]), 0)
            << std::hex << f;
        DUSKA_ryCvtClr_rotate_resize_crop(0, &want.hdr, 4, 2, 40, 40, &greys.img, mirror, orient,
                                          24, 20, &b[0], &b[1], &b[2], &b[3]);
        ASSERT_EQ(got.px, want.px) << std::hex << f << std::dec << " o" << orient;
      }
  }
}
