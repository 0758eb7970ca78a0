// Face rating: the detector boundary (inclusive rectangles clipped to the
// frame, refused faces rated 0 without spoiling the others), sharpness over
// skin pixels, and the progress steps of the rating stages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/BurstCapture.h"
#include "engine/FaceSkin.h"
#include "engine/ImageBase.h"
#include "smileblink/blink.h"
#include "smileblink/smile.h"

namespace {

struct Image {
  ORTL_OFFSCREEN* img = nullptr;
  Image(MInt32 w, MInt32 h, MUInt32 format) { EXPECT_EQ(VELBROCreateImage_WUN(&img, w, h, format, 0), 0); }
  ~Image() { VELBROFreeImage_WUN(&img, 0); }
  // Luma y0 + step * row; chroma u, v.
  void fill(MInt32 y0, MInt32 step, MUInt8 u, MUInt8 v) {
    for (MInt32 y = 0; y < img->height; ++y)
      std::memset(img->planes[0] + MInt64(y) * img->pitch[0], y0 + step * y, size_t(img->width));
    const MInt32 cw = (img->width + 1) / 2, ch = img->format == 0x603 ? img->height : (img->height + 1) / 2;
    for (MInt32 y = 0; y < ch; ++y)
      for (MInt32 x = 0; x < cw; ++x) {
        if (img->format == 0x801 || img->format == 0x802) {
          img->planes[1][MInt64(y) * img->pitch[1] + 2 * x] = u;
          img->planes[1][MInt64(y) * img->pitch[1] + 2 * x + 1] = v;
        } else {
          img->planes[1][MInt64(y) * img->pitch[1] + x] = u;
          img->planes[2][MInt64(y) * img->pitch[2] + x] = v;
        }
      }
  }
};

struct Engine {
  std::vector<MUInt8> buffer = std::vector<MUInt8>(24 << 20);
  VELBRO_ENGINE* e = nullptr;
  std::vector<MInt32> steps;
  Engine() {
    auto cb = [](MInt32 step, MVoid* user) -> MInt32 {
      static_cast<std::vector<MInt32>*>(user)->push_back(step);
      return 0;
    };
    const VELBRO_MEMPARAM p{buffer.data(), MInt32(buffer.size()), cb, &steps};
    EXPECT_EQ(VELBRO_Init(&e, &p), 0);
  }
  ~Engine() { VELBRO_UnInit(&e); }
};

TEST(FaceSkin, DetectorRectangles) {
  struct Case {
    VELBRO_FACE face;
    MInt32 ok;
    MRECT rect;
  };
  const Case cases[] = {
      {{10, 20, 50, 70, 1, 0, 0, 0}, 1, {10, 20, 49, 69}},
      {{-5, -8, 30, 30, 3, 0, 0, 0}, 1, {0, 0, 29, 29}},       // past the top-left corner
      {{90, 80, 140, 130, 12, 0, 0, 0}, 1, {90, 80, 99, 79 + 20}},  // past the far sides
      {{40, 40, 41, 80, 1, 0, 0, 0}, 0, {}},                   // one pixel wide
      {{40, 40, 42, 80, 1, 0, 0, 0}, 1, {40, 40, 41, 79}},     // two columns left
      {{40, 40, 80, 80, 0, 0, 0, 0}, 0, {}},                   // orientation 0
      {{40, 40, 80, 80, 13, 0, 0, 0}, 0, {}},                  // orientation 13
      {{120, 10, 160, 50, 1, 0, 0, 0}, 0, {}},                 // outside the frame
      {{99, 10, 160, 50, 1, 0, 0, 0}, 0, {}},                  // only the last column inside
  };
  for (const Case& c : cases) {
    MRECT r{};
    EXPECT_EQ(VELBRO_FaceToDetectorRect(&c.face, 100, 100, &r), c.ok) << c.face.left;
    if (c.ok) {
      EXPECT_EQ(r.left, c.rect.left);
      EXPECT_EQ(r.top, c.rect.top);
      EXPECT_EQ(r.right, c.rect.right);
      EXPECT_EQ(r.bottom, c.rect.bottom);
    }
  }
}

TEST(FaceSkin, SharpnessTable) {
  struct Case {
    MUInt32 format;
    MInt32 step;      // luma rise per row
    MUInt8 u;         // chroma of the face; the mean is taken over the face itself
    MInt32 width;     // face width
    MInt32 expected;
  };
  const Case cases[] = {
      {0x601, 5, 128, 40, 100},  // dx = 0, dy = -10 at every counted pixel
      {0x801, 5, 128, 40, 100},
      {0x603, 5, 128, 40, 100},
      {0x601, 0, 128, 40, 0},    // flat face
      {0x601, 5, 128, 2, 0},     // narrower than 3 pixels
      {0x601, 5, 128, 3, 100},
  };
  for (const Case& c : cases) {
    Image im(64, 64, c.format);
    im.fill(60, c.step, c.u, 140);
    std::vector<MUInt8> mask(size_t(c.width + 1) * 10);
    MInt32 my, mu, mv;
    VELBRO_SkinAverage(im.img, 10, 10, 10 + c.width, 20, &my, &mu, &mv);
    EXPECT_EQ(VELBRO_SkinBlurMerics(im.img, mask.data(), 10, 10, 10 + c.width, 20, my, mu, mv),
              c.expected)
        << std::hex << c.format << std::dec << " step " << c.step << " width " << c.width;
  }
}

TEST(FaceSkin, PlanarChromaFarBelowTheMeanIsSkin) {
  // Chroma 40 below the given mean: 4:2:0 planar tests only the upper bound.
  for (MUInt32 format : {0x601u, 0x801u}) {
    Image im(64, 64, format);
    im.fill(60, 5, 60, 60);
    std::vector<MUInt8> mask(size_t(41) * 10);
    const MInt32 v = VELBRO_SkinBlurMerics(im.img, mask.data(), 10, 10, 50, 20, 132, 100, 100);
    EXPECT_EQ(v, format == 0x601 ? 100 : 0) << std::hex << format;
  }
}

TEST(FaceSkin, OddSizedFrameFaceAtTheFarCorner) {
  // The face covers the last odd column and row: chroma reads stay inside.
  for (MUInt32 format : {0x601u, 0x603u, 0x801u, 0x802u}) {
    Image im(33, 31, format);
    im.fill(60, 5, 128, 128);
    VELBRO_FACE face{13, 11, 40, 40, 1, 0, 0, 0};
    VELBRO_FACELIST list{&face, 1};
    VELBRO_FRAMEFACES faces{&list, 1, 0, 0};
    ORTL_OFFSCREEN* ptr = im.img;
    VELBRO_IMAGELIST images{&ptr, 0, 0, 1};
    Engine en;
    ASSERT_EQ(VELBRO_GetFaceBlurInfo(en.e, &images, &faces), 0);
    EXPECT_EQ(face.tag, 100u) << std::hex << format;
  }
}

TEST(FaceSkin, BadFacesLeaveTheOthersRatings) {
  Image im(320, 240, 0x601);
  for (MInt32 y = 0; y < 240; ++y)
    for (MInt32 x = 0; x < 320; ++x) im.img->planes[0][y * im.img->pitch[0] + x] = MUInt8((x * 7 + y * 13) & 0xFF);
  std::memset(im.img->planes[1], 128, size_t(im.img->pitch[1]) * 120);
  std::memset(im.img->planes[2], 128, size_t(im.img->pitch[2]) * 120);
  const std::vector<VELBRO_FACE> good = {{40, 40, 120, 120, 1, 7, 7, 0}, {180, 60, 260, 140, 1, 7, 7, 0}};

  // The detectors' own answers for the two good faces alone.
  std::vector<MUInt8> pool(16 << 20);
  const MMemContext ctx = MMemMgrCreate(pool.data(), MUInt32(pool.size()));
  MRECT rects[2];
  MInt32 orient[2] = {1, 1};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(VELBRO_FaceToDetectorRect(&good[i], 320, 240, &rects[i]), 1);
  DUSKA_FACEINPUT in{rects, orient, 2};
  DUSKA_DETECTRESULT res{};
  WEPA_ENGINE* blink = nullptr;
  ASSERT_EQ(WEPA_InitBlinkEngine(ctx, &blink), 0);
  ASSERT_EQ(WEPA_BlinkDetect(blink, im.img, &in, &res, nullptr, nullptr), 0);
  MInt32 eyes[2];
  for (int i = 0; i < 2; ++i) eyes[i] = res.found < 1 ? 0 : (res.values[i] == -1 ? 0 : res.values[i]);
  WEPA_UninitBlinkEngine(blink);
  RIVU_ENGINE* smile = nullptr;
  const RIVU_InitParam param{12, 1, 1};
  ASSERT_EQ(RIVU_InitSmileEngine(ctx, &smile, &param), 0);
  res = DUSKA_DETECTRESULT{};
  ASSERT_EQ(RIVU_SmileDetect_STATICIMG(smile, im.img, &in, &res, nullptr, nullptr), 0);
  MInt32 smiles[2];
  for (int i = 0; i < 2; ++i) smiles[i] = res.found < 1 ? 0 : res.values[i];
  RIVU_UninitSmileEngine(smile);
  MMemMgrDestroy(ctx);

  // The same faces among a face past the frame edge, a one-pixel-wide face
  // and an orientation 0: the detectors would refuse the whole frame.
  std::vector<VELBRO_FACE> f0 = {{-30, 200, 40, 270, 1, 7, 7, 0}, good[0], {150, 10, 151, 50, 1, 7, 7, 0},
                                 good[1], {10, 10, 50, 50, 0, 7, 7, 0}};
  VELBRO_FACELIST lists[2] = {{f0.data(), MInt32(f0.size())}, {nullptr, 0}};
  VELBRO_FRAMEFACES faces{lists, 2, 0, 0};
  ORTL_OFFSCREEN* ptrs[2] = {im.img, im.img};
  VELBRO_IMAGELIST images{ptrs, 0, 0, 2};
  Engine en;
  ASSERT_EQ(VELBRO_SmileAndBlinkDetect(en.e, &images, &faces), 0);
  EXPECT_EQ(f0[1].eyes, eyes[0]);
  EXPECT_EQ(f0[3].eyes, eyes[1]);
  EXPECT_EQ(f0[1].smile, smiles[0]);
  EXPECT_EQ(f0[3].smile, smiles[1]);
  for (int i : {2, 4}) {
    EXPECT_EQ(f0[i].eyes, 0) << i;
    EXPECT_EQ(f0[i].smile, 0) << i;
  }
  // One detector step per frame with faces: frame 1 has none.
  EXPECT_EQ(en.steps, (std::vector<MInt32>{1, 2}));
  EXPECT_EQ(en.e->bBlinkDone, 1);
  EXPECT_EQ(en.e->bSmileDone, 1);
  // Sharpness reports every frame, with faces or without.
  ASSERT_EQ(VELBRO_GetFaceBlurInfo(en.e, &images, &faces), 0);
  EXPECT_EQ(en.steps, (std::vector<MInt32>{1, 2, 3, 4}));
  // Run once per engine.
  ASSERT_EQ(VELBRO_SmileAndBlinkDetect(en.e, &images, &faces), 0);
  ASSERT_EQ(VELBRO_GetFaceBlurInfo(en.e, &images, &faces), 0);
  EXPECT_EQ(en.steps.size(), 4u);
}

}  // namespace
