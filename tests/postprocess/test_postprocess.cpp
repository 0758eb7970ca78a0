// Post-processor interface, descriptors, matrices and picture adjustment,
// creation and converter choice, and processing of rectangles.
#include <sys/mman.h>
#include <unistd.h>

#include "pp_test_util.h"

using namespace pptest;

namespace {

TEST(MPPInterface, BadRecordsGiveInvalidAndNullHandle) {
  MPP_FORMAT d = fmt(kNV12, 0, 16), s = fmt(kI420, 16, 16);
  MPP_PARAM p = param(3);
  // A non-null value that is no instance: the later comparison with nullptr shows that a failed
  // creation overwrites the handle.
  MPP_HANDLE* h = reinterpret_cast<MPP_HANDLE*>(1);
  EXPECT_EQ(MPPCreate(&d, &s, &p, &h), MPP_ERR_INVALID);
  EXPECT_EQ(h, nullptr);
  // The destination is valid from here on, so the next refusal can only come from the missing
  // parameter record.
  d.width = 16;
  h = reinterpret_cast<MPP_HANDLE*>(1);
  EXPECT_EQ(MPPCreate(&d, &s, nullptr, &h), MPP_ERR_INVALID);
  EXPECT_EQ(h, nullptr);
  s.height = -4;  // negative sizes are refused like zero ones
  EXPECT_EQ(MPPCreate(&d, &s, &p, &h), MPP_ERR_INVALID);
  MPPDestroy(nullptr);
}

// Creation reads the caller's records only: they may live in read-only memory.
TEST(MPPInterface, RecordsInReadOnlyMemory) {
  const long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  // The five records lie one after another in a single page, so one mprotect call covers them.
  // They must all be filled in before it.
  auto* d = static_cast<MPP_FORMAT*>(mem);
  auto* s = d + 1;
  auto* p = reinterpret_cast<MPP_PARAM*>(s + 1);
  *d = fmt(kNV12, 16, 16);
  *s = fmt(kI420, 16, 16);
  *p = param(3);
  p->dither = 1;  // cleared for a destination that is not 16-bit RGB
  auto* d2 = reinterpret_cast<MPP_FORMAT*>(p + 1);
  auto* s2 = d2 + 1;
  *d2 = fmt(0x37000777, 16, 16);
  *s2 = fmt(0x37000777, 16, 16);
  // From here on a write to any of the records faults, so even a write that put the old value back
  // would be noticed.
  ASSERT_EQ(mprotect(mem, size_t(page), PROT_READ), 0);
  MPP_HANDLE* h = nullptr;
  EXPECT_EQ(create(*d, *s, *p, &h), MPP_OK);
  // The clearing happens in the converter's own settings; the caller's record still says 1.
  EXPECT_EQ(seen().conv.dither, 0);
  EXPECT_EQ(p->dither, 1);
  MPPDestroy(h);
  // The top-aligned 32-bit id converts as its bottom-aligned twin.
  create(*d2, *s2, *p, &h);
  EXPECT_TRUE(seen().called);
  // The descriptor table below gives 0xFF000000 as the third mask of this id. The converter sees
  // 0x00FF0000, the mask of 0x17000777, while the caller's id stays as it was.
  EXPECT_EQ(seen().srcDesc.sub[2], 0x00FF0000u);
  EXPECT_EQ(s2->colorID, 0x37000777u);
  MPPDestroy(h);
  munmap(mem, size_t(page));
}

// The same parameter record serves both creations, which works only because creation does not
// clear the caller's dither when it drops it for the 24-bit destination.
TEST(MPPInterface, DitherKeptOnlyFor16BitDestinations) {
  MPP_PARAM p = param(3);
  p.dither = 1;
  MPP_HANDLE* h = nullptr;
  create(fmt(kRGB565, 16, 16), fmt(kI420, 16, 16), p, &h);
  EXPECT_EQ(seen().conv.dither, 1);
  MPPDestroy(h);
  create(fmt(kBGR888, 16, 16), fmt(kI420, 16, 16), p, &h);
  EXPECT_EQ(seen().conv.dither, 0);
  EXPECT_EQ(p.dither, 1);
  MPPDestroy(h);
}

// In block mode 256 one instance owns three converters, and destroying the handle has to free them
// all. SplitModeCoreAndStrips shows which part of a rectangle goes to which.
TEST(MPPInterface, SplitModeMakesThreeConverters) {
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(MPPCreate(ptr(fmt(kRGB565, 32, 8)), ptr(fmt(kYYUV, 32, 8)), ptr(param(256)), &h), MPP_OK);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->mode, 256u);
  for (MPP_CONVERTER* c : h->converter) EXPECT_NE(c, nullptr);
  MPPDestroy(h);  // leaks of any of the three show under LeakSanitizer
}

// The other MPPAlign tests pass zeros for the rectangle to be computed. Here neither is zero, so
// there is no side to compute: the call fails and leaves both arrays alone.
TEST(MPPInterface, AlignWithBothRectanglesSetChangesNothing) {
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(MPPCreate(ptr(fmt(kNV12, 32, 32)), ptr(fmt(kI420, 32, 32)), ptr(param(3)), &h), MPP_OK);
  MInt32 d[4] = {0, 0, 4, 4}, s[4] = {1, 1, 2, 2};
  EXPECT_EQ(MPPAlign(h, d, s), MPP_ERR_INVALID);
  EXPECT_EQ(d[2], 4);
  EXPECT_EQ(s[0], 1);
  MPPDestroy(h);
}

TEST(MPPInterface, VersionInfo) {
  // The starting values differ from the expected ones, so each number is seen to be written.
  MUInt32 a = 0, b = 9, c = 0;
  char text[16];
  std::memset(text, 'x', sizeof text);
  // The text has eight characters and needs nine bytes with its terminator. With room for eight
  // the call still returns 0 and fills in the numbers, but skips the text.
  EXPECT_EQ(PostProcessGetVersionInfo(&a, &b, &c, text, 8), 0);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(c, 8u);
  EXPECT_EQ(text[0], 'x');  // too small: untouched
  EXPECT_EQ(PostProcessGetVersionInfo(&a, &b, &c, text, 9), 0);
  EXPECT_STREQ(text, "11022012");
}

// --- descriptors ---

struct DescCase {
  MUInt32 id;
  // Expected return value of MMapPixel. When it is not zero the remaining columns are not
  // compared.
  MInt32 result;
  // For the RGB ids sub0 to sub2 are the channel masks. For the YUV ids that SideNumbers lists
  // too, sub1 equals the horizontal chroma divisor h1 expected there.
  MUInt32 code, depth, sub0, sub1, sub2;
};

TEST(MPPDescriptor, Table) {
  // The last three digits of an RGB id hold the channel widths less one: 454 means 5, 6 and 5
  // bits, which fill 16, while 777 means three times 8, or 24 bits, which is why it fails with a
  // 16-bit pixel. The digit 8 would mean nine bits.
  const DescCase cases[] = {
      {0x15000454, 0, 256, 16, 0x001F, 0x07E0, 0xF800},
      {0x15001454, 0, 256, 16, 0xF800, 0x07E0, 0x001F},
      {0x16000777, 0, 256, 24, 0x0000FF, 0x00FF00, 0xFF0000},
      {0x16001777, 0, 256, 24, 0xFF0000, 0x00FF00, 0x0000FF},
      {0x17000777, 0, 256, 32, 0x0000FF, 0x00FF00, 0xFF0000},
      {0x37000777, 0, 256, 32, 0x0000FF00, 0x00FF0000, 0xFF000000},
      {0x50000811, 0, 1025, 0x10001, 1, 2, 2},
      {0x50001811, 0, 1025, 0x10002, 1, 2, 2},
      {0x50002a11, 0, 769, 0x20001, 1, 2, 2},
      {0x50003010, 0, 513, 0x20002, 1, 2, 2},
      {0x50000830, 0, 1024, 0x10001, 1, 4, 4},
      {0x50000200, 0, 577, 0x10001, 1, 1, 1},
      {0x64000000, 0, 640, 0x10001, 1, 1, 1},
      {0x70000003, 0, 0x70000003, 0x10001, 1, 2, 2},
      {0x70001002, 0, 0x70000002, 0x10002, 1, 2, 2},
      {0x70000004, 0, 0x70000004, 0x10001, 1, 2, 2},
      {0x44000000, 0, 256, 8, 0, 0, 0},
      {0x42000000, 3, 0, 0, 0, 0, 0},  // 2-bit palette
      {0x63000000, 3, 0, 0, 0, 0, 0},  // grey of another size
      {0x50000911, 3, 0, 0, 0, 0, 0},  // layout nibble 9
      {0x15000854, 3, 0, 0, 0, 0, 0},  // a 9-bit channel
      {0x15000777, 3, 0, 0, 0, 0, 0},  // channels overflow 16 bits
      {0x18000777, 3, 0, 0, 0, 0, 0},  // pixel size nibble 8
      {0x20000000, 3, 0, 0, 0, 0, 0},  // no such class
      {0x7000000A, 3, 0, 0, 0, 0, 0},
  };
  for (const DescCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    MPP_PIXELDESC d{};
    MPP_FORMAT f = fmt(c.id, 8, 8);
    // A wrong result ends the test, because the descriptor fields would mean nothing after it.
    ASSERT_EQ(MMapPixel(&d, &f), c.result);
    if (c.result) continue;
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.depth, c.depth);
    EXPECT_EQ(d.sub[0], c.sub0);
    EXPECT_EQ(d.sub[1], c.sub1);
    EXPECT_EQ(d.sub[2], c.sub2);
  }
  // Null arguments have a code of their own, 2, apart from the 3 for an unknown layout.
  EXPECT_EQ(MMapPixel(nullptr, nullptr), 2);
}

TEST(MPPDescriptor, SideNumbers) {
  struct Case {
    MUInt32 id;
    // unit0 and unit1 are the bytes from one sample to the next, off0 to off2 the byte where each
    // channel starts. For 0x50000010 luma comes every 2 bytes from byte 0 and chroma every 4 bytes
    // from bytes 1 and 3, 16 bits a pixel. Three planes with a unit1 of 2 mean two chroma pointers
    // into interleaved samples.
    MInt32 planes, unit0, unit1, off0, off1, off2, h1, v1, bpp;
  } cases[] = {
      {0x50000811, 3, 1, 1, 0, 0, 0, 2, 2, 8},   {0x50000010, 1, 2, 4, 0, 1, 3, 2, 1, 16},
      {0x50000210, 1, 2, 4, 0, 3, 1, 2, 1, 16},  {0x50000600, 1, 3, 3, 2, 1, 0, 1, 1, 24},
      {0x70000003, 3, 1, 2, 0, 0, 0, 2, 2, 8},   {0x70000005, 3, 1, 2, 0, 0, 0, 2, 1, 8},
      {0x70000008, 1, 2, 4, 0, 2, 3, 2, 1, 16},  {0x70000009, 1, 4, 4, 0, 1, 2, 1, 1, 8},
      {0x50000830, 3, 1, 1, 0, 0, 0, 4, 1, 8},   {0x16000777, 1, 3, 3, 0, 0, 0, 1, 1, 24},
      {0x64000000, 1, 1, 1, 0, 0, 0, 1, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    MPP_PIXELDESC d{};
    MPP_FORMAT f = fmt(c.id, 8, 8);
    ASSERT_EQ(MMapPixel(&d, &f), 0);
    MPP_SIDE s{};
    // Left unset on purpose of the check: MInitConvertParam has to fill in the divisors. Entry 1,
    // a chroma channel, is the one compared.
    MInt32 h[3], v[3];
    MFormatColorID_GetBPP(&d, &s);
    ASSERT_EQ(MInitConvertParam(&d, &s, h, v), 0);
    EXPECT_EQ(s.planeCount, c.planes);
    EXPECT_EQ(s.unit[0], c.unit0);
    EXPECT_EQ(s.unit[1], c.unit1);
    EXPECT_EQ(s.chanOffset[0], c.off0);
    EXPECT_EQ(s.chanOffset[1], c.off1);
    EXPECT_EQ(s.chanOffset[2], c.off2);
    EXPECT_EQ(h[1], c.h1);
    EXPECT_EQ(v[1], c.v1);
    EXPECT_EQ(s.bitsPerPixel, c.bpp);
  }
}

TEST(MPPAdjust, FactorsAndIdentity) {
  MPP_WORKCTX c{};
  // The factor is in 256ths, so 256 leaves the picture as it is. Below zero it falls by 2 per
  // step, 256 - 2 * 2 = 252, and reaches 0 at -128; above zero it climbs by 4 per step, 256 + 4 *
  // 128 = 768.
  const struct {
    MInt32 contrast, cf;
  } cases[] = {{-128, 0}, {-2, 252}, {0, 256}, {128, 768}};
  for (const auto& k : cases) {
    c.param.contrast = k.contrast;
    EXPECT_EQ(MPPContrastFactor(&c), k.cf) << k.contrast;
  }
  // With contrast 0 and the other settings zeroed, both helpers must return their input unchanged,
  // whichever value the last argument has.
  c.param.contrast = 0;
  EXPECT_EQ(MCMul(&c, 76605, 1), 76605);
  EXPECT_EQ(MCMul(&c, -53510, 0), -53510);
  EXPECT_EQ(MCAdd(&c, 1 << 20, 0), 1 << 20);
  // 512 is a factor of two, so -1000 becomes -2000; the sign may come from either operand.
  EXPECT_EQ(MPPMulFactor(-1000, 512), -2000);
  EXPECT_EQ(MPPMulFactor(1000, -512), -2000);
  // Brightness beyond the range acts as its end.
  MPP_PARAM p = param(1);
  p.brightness = 300;
  MPP_HANDLE* h = nullptr;
  create(fmt(kRGB565, 16, 16), fmt(kI420, 16, 16), p, &h);
  EXPECT_EQ(seen().param.brightness, 128);
  MPPDestroy(h);
}

// --- creation ---

struct ChoiceCase {
  const char* what;
  // Colour ids of the two sides, followed by their sizes as destination width and height, then
  // source width and height.
  MUInt32 dst, src;
  MInt32 dw, dh, sw, sh;
  MInt32 blockMode, interpolation, orientation, dither;
  MInt32 result;
  const char* choice;
  // Block mode the instance ends up with, which can differ from the blockMode asked for: bilinear
  // I420 with orientation 6 asks for 4 and gets 2.
  MInt32 mode;
};

TEST(MPPCreate, ConverterChoice) {
  // In the quarter turn rows the source sides are swapped against the destination. The bilinear
  // one turns 480x640 into 640x480 and halves it to 320x240.
  const ChoiceCase cases[] = {
      {"I420 to RGB565 scaled, defaults", kRGB565, kI420, 320, 240, 640, 480, 0, 0, 0, 0, 0, "Compile_AnyToAny", 1},
      {"I420 to RGB565 scaled, mode 3 dither", kRGB565, kI420, 320, 240, 640, 480, 3, 1, 0, 1, 0, "MC_I420_RGB565", 3},
      {"I420 to RGB565 1:1, mode 3 dither", kRGB565, kI420, 640, 480, 640, 480, 3, 0, 0, 1, 0, "MC_I420_RGB565_NoResample", 3},
      {"I420 to BGR565 is not the plain layout", 0x15001454, kI420, 64, 48, 64, 48, 3, 0, 0, 1, 0, "Compile_AnyToAny_2x2", 3},
      {"bilinear I420 quarter turn", kI420, kI420, 320, 240, 480, 640, 4, 2, 3, 0, 0, "MC_I420_Bilinear_90", 4},
      {"bilinear I420 other turn", kI420, kI420, 320, 240, 640, 480, 4, 2, 6, 0, 0, "Compile_AnyToAnyStretch", 2},
      {"bilinear I420 upright", kI420, kI420, 320, 240, 640, 480, 4, 2, 0, 0, 0, "MC_I420_Bilinear", 4},
      {"I420 to NV12 1:1", kNV12, kI420, 64, 48, 64, 48, 3, 0, 0, 0, 0, "MC_I420_NV12_NoResample", 3},
      {"I420 to NV12 mirrored", kNV12, kI420, 64, 48, 64, 48, 3, 0, 2, 0, 0, "Compile_AnyToAnyFix", 2},
      {"I420 to NV12 scaled", kNV12, kI420, 32, 24, 64, 48, 3, 0, 0, 0, 0, "MC_I420_NV12_Resample", 3},
      {"I420 to NV12 quarter turn", kNV12, kI420, 48, 64, 64, 48, 3, 0, 3, 0, 0, "MC_I420_NV12_Resample_90", 3},
      {"I420 to NV12 other quarter turn", kNV12, kI420, 48, 64, 64, 48, 3, 0, 5, 0, 0, "MC_I420_NV12_Resample_270", 3},
      {"I420 to NV21 1:1", kNV21, kI420, 64, 48, 64, 48, 3, 0, 0, 0, 0, "MC_I420_NV21_NoResampleRotate", 3},
      {"I420 to NV21 scaled goes to block 2", kNV21, kI420, 32, 24, 64, 48, 3, 0, 0, 0, 0, "Compile_AnyToAnyStretch", 2},
      {"BGR888 to NV12", kNV12, kBGR888, 64, 48, 64, 48, 3, 0, 0, 0, 0, "Compile_AnyToAnyFix", 2},
      {"BGR888 to RGB565 1:1 dither", kRGB565, kBGR888, 64, 48, 64, 48, 3, 0, 0, 1, 0, "MC_RGB888_RGB565__Dither4X4_NoResample", 3},
      {"BGR888 to RGB565 scaled dither", kRGB565, kBGR888, 32, 24, 64, 48, 3, 1, 0, 1, 0, "MC_RGB888_RGB565__Dither4X4", 3},
      {"YYUV to RGB565 1:1", kRGB565, kYYUV, 64, 48, 64, 48, 1, 0, 0, 0, 0, "MC_YYUV_RGB565_NoResample", 1},
      {"I420 to I420 double size", kI420, kI420, 128, 96, 64, 48, 3, 0, 0, 0, 0, "Compile_AnyToYUV_4x4Stretch", 3},
      {"I420 to RGB565 double size", kRGB565, kI420, 128, 96, 64, 48, 3, 0, 0, 0, 0, "Compile_AnyToAny_2x2", 3},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    MPP_PARAM p = param(c.blockMode);
    p.interpolation = c.interpolation;
    p.orientation = c.orientation;
    p.dither = c.dither;
    MPP_HANDLE* h = nullptr;
    EXPECT_EQ(create(fmt(c.dst, c.dw, c.dh), fmt(c.src, c.sw, c.sh), p, &h), c.result);
    EXPECT_EQ(seen().choice, c.choice);
    EXPECT_EQ(seen().blockMode, c.mode);
    // A handle exists exactly when creation succeeds.
    EXPECT_EQ(h != nullptr, c.result == 0);
    if (h) {
      // The expected names start with either "MC_" or "Compile_", so the first letter tells the
      // plain converters from the generated ones.
      EXPECT_EQ(h->converter[0]->isPlain, c.choice[0] == 'M' ? 1 : 0);
    }
    MPPDestroy(h);
  }
}

TEST(MPPCreate, Refusals) {
  MPP_HANDLE* h = nullptr;
  // Packed 4:2:2 into 16-bit RGB has no converter once scaled or turned.
  MPP_PARAM p = param(1);
  // The same pair at 1:1 and upright is accepted in ConverterChoice; here the halved size alone
  // brings the refusal, and below it the mirroring alone.
  EXPECT_EQ(create(fmt(kRGB565, 32, 24), fmt(kYYUV, 64, 48), p, &h), MPP_ERR_UNSUPPORTED);
  p.orientation = 2;
  EXPECT_EQ(create(fmt(kRGB565, 64, 48), fmt(kYYUV, 64, 48), p, &h), MPP_ERR_UNSUPPORTED);
  // A palette source needs its palette.
  EXPECT_EQ(create(fmt(kRGB565, 8, 8), fmt(0x44000000, 8, 8), param(1), &h), MPP_ERR_INVALID);
  // The entries may all be zero, as creation is only tested for having a palette to work with.
  const MUInt32 pal[256] = {};
  EXPECT_EQ(create(fmt(kRGB565, 8, 8), fmt(0x44000000, 8, 8, pal), param(1), &h), MPP_OK);
  EXPECT_EQ(seen().choice, "Compile_AnyToAny");
  MPPDestroy(h);
  // A destination more than 65536 times wider than the source: step 0.
  EXPECT_EQ(create(fmt(kNV12, 70000, 4), fmt(kI420, 1, 4), param(3), &h), MPP_ERR_INVALID);
  // Source coordinates whose 16.16 positions would wrap.
  EXPECT_EQ(create(fmt(kNV12, 64, 4), fmt(kI420, 40000, 4), param(3), &h), MPP_ERR_INVALID);
  p = param(3);
  // No side is too large by itself here, but the window ends at 32000 + 1000 = 33000, past 32767,
  // the largest whole number a signed 16.16 position can hold.
  p.srcOffsetX = 32000;
  EXPECT_EQ(create(fmt(kNV12, 1000, 4), fmt(kI420, 1000, 4), p, &h), MPP_ERR_INVALID);
  p = param(3);
  // The image is only 64 wide, so this shows that the window given in srcRect is checked as well
  // as the image size.
  p.srcRect[2] = 40000;
  p.srcRect[3] = 4;
  EXPECT_EQ(create(fmt(kNV12, 64, 4), fmt(kI420, 64, 4), p, &h), MPP_ERR_INVALID);
  // MMapPixel answers 3 for this id, as the descriptor table shows, and creation reports that as
  // an unsupported format.
  EXPECT_EQ(create(fmt(0x15000854, 8, 8), fmt(kI420, 8, 8), param(1), &h), MPP_ERR_UNSUPPORTED);
  EXPECT_EQ(h, nullptr);
}

// Destination areas far out: an edge at 2^30 or beyond (where an area's two
// edges summed would leave 32 bits) is refused; one inside is accepted, and a
// rectangle outside it converts nothing. Under UBSan no sum overflows.
TEST(MPPCreate, DestinationAreasNearTheLimitOfTheCoordinates) {
  // What counts is the far edge, offset plus size. An offset of 2^30 - 16 with 16 columns ends at
  // 2^30 and is refused; 2^30 - 17 ends one lower and is accepted. INT32_MAX - 3 plus 16 would
  // leave 32 bits, and plus 2 would not, yet both are refused.
  struct Case {
    MInt32 offX, offY, w, h, orientation;
    MInt32 srcRectRight;  // 0: the source window from its size
    MPP_ERR want;
  } cases[] = {
      {INT32_MAX - 3, 0, 16, 4, 0, 0, MPP_ERR_INVALID},
      {INT32_MAX - 3, 0, 2, 4, 0, 0, MPP_ERR_INVALID},
      {0, INT32_MAX - 3, 16, 4, 6, 0, MPP_ERR_INVALID},
      {(1 << 30) - 16, 0, 16, 4, 0, 0, MPP_ERR_INVALID},
      {0, (1 << 30) - 2, 16, 4, 3, 0, MPP_ERR_INVALID},
      {(1 << 30) - 17, 0, 16, 4, 6, 0, MPP_OK},
      {0, (1 << 30) - 17, 4, 16, 3, 0, MPP_OK},
      {1 << 20, 0, 65536, 1, 0, 32767, MPP_OK},  // step 1/65536 over a wide window
  };
  for (const Case& c : cases)
    for (const MInt32 mode : {1, 3, 256}) {
      SCOPED_TRACE(testing::Message() << c.offX << "," << c.offY << " " << c.w << "x" << c.h
                                      << " o" << c.orientation << " mode " << mode);
      MPP_PARAM p = param(mode);
      p.dstOffsetX = c.offX;
      p.dstOffsetY = c.offY;
      p.orientation = c.orientation;
      // Only the last case sets the window itself: 32767 columns, although the source image is a
      // single pixel. That pixel spread over 65536 columns gives the smallest step that is not
      // zero.
      if (c.srcRectRight) {
        p.srcRect[2] = c.srcRectRight;
        p.srcRect[3] = 1;
      }
      // Odd orientations are quarter turns, so the source takes the area's sides swapped and the
      // scale stays 1:1.
      const MInt32 sw = c.srcRectRight ? 1 : (c.orientation & 1) ? c.h : c.w;
      const MInt32 sh = c.srcRectRight ? 1 : (c.orientation & 1) ? c.w : c.h;
      MPP_HANDLE* h = nullptr;
      ASSERT_EQ(MPPCreate(ptr(fmt(kRGB565, c.w, c.h)), ptr(fmt(kI420, sw, sh)), &p, &h), c.want);
      // Refused cases are done; the accepted ones go on to convert a rectangle.
      if (!h) continue;
      I420 src(sw, sh);
      Plane out(64, 4, 0x33);
      MUInt8* dp[3] = {out.data(), nullptr, nullptr};
      const MInt32 pitch[3] = {64, 0, 0};
      // Sixteen pixels by four rows at the origin fit the small buffer and lie outside each
      // accepted area. MPProcess must report success and leave the fill value in place.
      const MInt32 outside[4] = {0, 0, 16, 4};
      EXPECT_EQ(MPProcess(h, dp, outside, pitch, src.p(), src.pitch()), MPP_OK);
      EXPECT_TRUE(std::all_of(out.bytes.begin() + Plane::kGuard, out.bytes.end() - Plane::kGuard,
                              [](MUInt8 b) { return b == 0x33; }));
      MPPDestroy(h);
    }
}

// Palette indexes of 1 or 4 bits cannot be stored a byte at a time inside
// their plane: such destinations are refused in every block mode.
TEST(MPPCreate, SubBytePaletteDestinationsAreRefused) {
  // The palette is supplied so that its absence cannot be the reason for the refusal.
  const MUInt32 pal[16] = {};
  for (const MUInt32 id : {0x41000000u, 0x43000000u})
    for (const MInt32 mode : {1, 2, 3, 256}) {
      // Any non-null value will do, here the variable's own address, to see the handle reset to
      // null.
      MPP_HANDLE* h = reinterpret_cast<MPP_HANDLE*>(&h);
      EXPECT_EQ(MPPCreate(ptr(fmt(id, 16, 4, pal)), ptr(fmt(kRGB565, 16, 4)), ptr(param(mode)), &h),
                MPP_ERR_UNSUPPORTED)
          << std::hex << id << std::dec << " mode " << mode;
      EXPECT_EQ(h, nullptr);
    }
}

TEST(MPPCreate, FitAndFill) {
  // Fitting 400x300 into 200x200 needs a scale of 2, a step of 0x20000 in 16.16. The picture is
  // then 150 rows high and the 50 spare rows are shared out, 25 of them above it.
  MPP_PARAM p = param(1);
  p.aspect = 1;
  MPP_HANDLE* h = nullptr;
  create(fmt(kRGB565, 200, 200), fmt(kI420, 400, 300), p, &h);
  EXPECT_EQ(seen().conv.dstOffsetY, 25);
  EXPECT_EQ(seen().conv.procDstOffsetY, 25);
  EXPECT_EQ(seen().conv.dstHeight, 150);
  EXPECT_EQ(seen().conv.stepY, 0x20000u);
  // Filling scales by the shorter side, 300 / 200 = 1.5 or 0x18000. Only 300 of the 400 source
  // columns are used, so 50 are cut off at each side.
  p.aspect = 2;
  // The earlier instance is freed before h is overwritten, or it would leak.
  MPPDestroy(h);
  create(fmt(kRGB565, 200, 200), fmt(kI420, 400, 300), p, &h);
  EXPECT_EQ(seen().conv.srcOffsetX, 50);
  EXPECT_EQ(seen().conv.srcWidth, 300);
  EXPECT_EQ(seen().conv.stepX, 0x18000u);
  EXPECT_EQ(seen().conv.stepY, 0x18000u);
  p.aspect = 3;  // both bits act as fit
  MPPDestroy(h);
  create(fmt(kRGB565, 200, 200), fmt(kI420, 400, 300), p, &h);
  EXPECT_EQ(seen().conv.dstHeight, 150);
  EXPECT_EQ(seen().conv.srcWidth, 400);
  MPPDestroy(h);
}

TEST(MPPCreate, YuvToRgbTable) {
  MPP_HANDLE* h = nullptr;
  create(fmt(kRGB565, 320, 240), fmt(kI420, 640, 480), param(0), &h);
  // The size is in bytes, the three positions count 32-bit entries. The clamp bytes come first,
  // 120 * 4 = 480 of them, then 256 entries each for Y, U and V: (632 + 256) * 4 = 3552.
  EXPECT_EQ(seen().tableSize, 3552u);
  EXPECT_EQ(seen().tableY, 120u);
  EXPECT_EQ(seen().tableU, 376u);
  EXPECT_EQ(seen().tableV, 632u);
  EXPECT_EQ(seen().offsets[0], 18915420);
  EXPECT_EQ(seen().offsets[1], 84454775);
  EXPECT_EQ(seen().offsets[2], 15363683);
  // Clamps: 5 bits for red and blue, 6 for green.
  EXPECT_EQ(seen().table[63], 0);
  EXPECT_EQ(seen().table[64 + 31], 31);
  EXPECT_EQ(seen().table[159], 31);
  EXPECT_EQ(seen().table[160 + 128 + 63], 63);
  MPPDestroy(h);
  create(fmt(kBGR888, 320, 240), fmt(kI420, 640, 480), param(0), &h);
  // The same layout with a longer clamp part, 320 * 4 = 1280 bytes: (832 + 256) * 4 = 4352.
  EXPECT_EQ(seen().tableSize, 4352u);
  EXPECT_EQ(seen().tableY, 320u);
  EXPECT_EQ(seen().tableU, 576u);
  EXPECT_EQ(seen().tableV, 832u);
  MPPDestroy(h);
}

TEST(MPPCreate, RangeTables) {
  MPP_HANDLE* h = nullptr;
  // Studio to full at 1:1: the range change moves mode 3 to 2.
  create(fmt(kI420Full, 64, 48), fmt(kI420, 64, 48), param(3), &h);
  EXPECT_EQ(seen().choice, "Compile_AnyToAnyFix");
  EXPECT_EQ(seen().rangeChange, 1);
  // Two maps of 256 bytes, luma first and chroma from 256. The lookups below need this size, so a
  // mismatch ends the test. Luma 16 to 235 stretches to 0 to 255, while the chroma midpoint 128
  // stays put.
  ASSERT_EQ(seen().table.size(), 512u);
  EXPECT_EQ(seen().table[16], 0);
  EXPECT_EQ(seen().table[235], 255);
  EXPECT_EQ(seen().table[128], 131);
  EXPECT_EQ(seen().table[256 + 128], 128);
  MPPDestroy(h);
  // Cleared because the next creation is not asserted: if it left h alone, the destroy that
  // follows would free the old instance twice.
  h = nullptr;
  // Full to studio.
  create(fmt(kI420, 64, 48), fmt(kI420Full, 64, 48), param(3), &h);
  EXPECT_EQ(seen().table[0], 16);
  // Full white lands on 234, so going through both tables does not return each value exactly.
  EXPECT_EQ(seen().table[255], 234);
  EXPECT_EQ(seen().table[256 + 128], 128);
  MPPDestroy(h);
  h = nullptr;
  // BT.601 against BT.709 alone is no range change.
  create(fmt(0x50002811, 64, 48), fmt(kI420, 64, 48), param(3), &h);
  EXPECT_EQ(seen().rangeChange, 0);
  EXPECT_EQ(seen().table.size(), 0u);
  MPPDestroy(h);
}

// --- processing ---

struct Call {
  // Index of the converter within its instance, or -1 if the pointer is none of the three noted by
  // record.
  int converter;
  // Left, top, right and bottom as the converter gets them, after any clipping and turning by
  // MPProcess.
  MInt32 rect[4];
};
// Being thread-local, the log and the converter list are seen by recorder only on the thread that
// called record. A converter called on another thread would write to that thread's own list.
thread_local std::vector<Call> tCalls;
thread_local MPP_CONVERTER* tConverters[3];

// Stands in for a converter: it notes the rectangle and which converter was meant, touches no
// pixels and returns 0 so that MPProcess carries on.
MInt32 recorder(const MInt32* rc, const MInt32*, const MInt32*, MUInt8* const*, MUInt8* const*,
                MPP_CONVERTER* c) {
  Call call{-1, {rc[0], rc[1], rc[2], rc[3]}};
  for (int i = 0; i < 3; ++i)
    if (tConverters[i] == c) call.converter = i;
  tCalls.push_back(call);
  return 0;
}

// Call it after creation and before the MPProcess calls to be observed. From then on the instance
// converts nothing, and the log starts empty. Entries are null where an instance has fewer than
// three converters.
void record(MPP_HANDLE* h) {
  tCalls.clear();
  for (int i = 0; i < 3; ++i) {
    tConverters[i] = h->converter[i];
    // convertProc is an untyped pointer, so the compiler cannot check the signature; recorder's
    // parameters have to be kept in step with the real call by hand.
    if (h->converter[i]) h->converter[i]->convertProc = reinterpret_cast<void*>(recorder);
  }
}

struct Expect {
  int converter;
  MInt32 l, t, r, b;
};

void expectCalls(const std::vector<Expect>& want) {
  // The count is checked first so that the loop cannot index past the log. The assertion leaves
  // only this helper, not the calling test. Order matters as well as content.
  ASSERT_EQ(tCalls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tCalls[i].converter, want[i].converter);
    EXPECT_EQ(tCalls[i].rect[0], want[i].l);
    EXPECT_EQ(tCalls[i].rect[1], want[i].t);
    EXPECT_EQ(tCalls[i].rect[2], want[i].r);
    EXPECT_EQ(tCalls[i].rect[3], want[i].b);
  }
}

TEST(MPProcess, SplitModeCoreAndStrips) {
  MPP_HANDLE* h = nullptr;
  ASSERT_EQ(MPPCreate(ptr(fmt(kRGB565, 640, 64)), ptr(fmt(kYYUV, 640, 64)), ptr(param(256)), &h), MPP_OK);
  record(h);
  // Two bytes a pixel, held as 32-bit words so that both planes start on a four-byte boundary.
  std::vector<MUInt32> dst(640 * 64 / 2), src(640 * 64 / 2);
  MUInt8* dp[3] = {reinterpret_cast<MUInt8*>(dst.data()), nullptr, nullptr};
  const MUInt8* sp[3] = {reinterpret_cast<const MUInt8*>(src.data()), nullptr, nullptr};
  const MInt32 pitch[3] = {1280, 1280, 1280};
  // The core is the rectangle shrunk to multiples of 4: 1 rounds up to 4, 101 down to 100 and 51
  // down to 48. Converter 2 takes it first, then converter 0 does the top and bottom strips at
  // full width and the left and right ones between them.
  const MInt32 rect[4] = {1, 1, 101, 51};
  ASSERT_EQ(MPProcess(h, dp, rect, pitch, sp, pitch), MPP_OK);
  expectCalls({{2, 4, 4, 100, 48}, {0, 1, 1, 101, 4}, {0, 1, 48, 101, 51}, {0, 1, 4, 4, 48},
               {0, 100, 4, 101, 48}});
  // A source pitch that is not a multiple of 4: the block-2 core.
  const MInt32 odd[3] = {642, 642, 642};
  tCalls.clear();
  ASSERT_EQ(MPProcess(h, dp, rect, pitch, sp, odd), MPP_OK);
  ASSERT_FALSE(tCalls.empty());
  // 642 is a multiple of 2 only, so converter 1 takes a core cut to even edges: 1 goes up to 2,
  // 101 down to 100 and 51 down to 50.
  EXPECT_EQ(tCalls[0].converter, 1);
  EXPECT_EQ(tCalls[0].rect[0], 2);
  EXPECT_EQ(tCalls[0].rect[1], 2);
  EXPECT_EQ(tCalls[0].rect[2], 100);
  EXPECT_EQ(tCalls[0].rect[3], 50);
  // Three columns: no core, the strips cover it all.
  const MInt32 narrow[4] = {5, 0, 8, 10};
  tCalls.clear();
  // The left edge 5 rounds up to 8, the right edge itself, so the core has no width. What remains
  // is the bottom strip, rows 8 to 10, and a left strip over rows 0 to 8.
  ASSERT_EQ(MPProcess(h, dp, narrow, pitch, sp, pitch), MPP_OK);
  expectCalls({{0, 5, 8, 8, 10}, {0, 5, 0, 8, 8}});
  // Past the area: clipped before the core is cut, which keeps it aligned.
  const MInt32 wide[4] = {-3, 60, 645, 70};
  tCalls.clear();
  // Clipping to the 640x64 area gives {0, 60, 640, 64}. All four edges are multiples of 4, so the
  // core is the whole of it and no strips follow.
  ASSERT_EQ(MPProcess(h, dp, wide, pitch, sp, pitch), MPP_OK);
  expectCalls({{2, 0, 60, 640, 64}});
  MPPDestroy(h);
}

TEST(MPProcess, TransposedStripes) {
  for (MInt32 variant : {0, 4}) {
    MPP_PARAM p = param(3);
    p.orientation = 5;
    p.variant = variant;
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(MPPCreate(ptr(fmt(kNV12, 64, 100)), ptr(fmt(kI420, 100, 64)), &p, &h), MPP_OK);
    record(h);
    I420 src(100, 64);
    Plane y(64, 100), uv(64, 50);
    MUInt8* dp[3] = {y.data(), uv.data(), uv.data() + 1};
    const MInt32 dpitch[3] = {64, 64, 64};
    // The 100 destination rows are cut into stripes of 32 for variant 0 and 64 for variant 4, the
    // rest coming last. Mirroring puts rows 0 to 32 at columns 68 to 100, so the columns run
    // downwards and the 4 left over are columns 0 to 4.
    ASSERT_EQ(MPProcess(h, dp, nullptr, dpitch, src.p(), src.pitch()), MPP_OK);
    // Destination rows become converter columns; orientation 5 mirrors them.
    if (variant == 0)
      expectCalls({{0, 68, 0, 100, 64}, {0, 36, 0, 68, 64}, {0, 4, 0, 36, 64}, {0, 0, 0, 4, 64}});
    else
      expectCalls({{0, 36, 0, 100, 64}, {0, 0, 0, 36, 64}});
    MPPDestroy(h);
  }
}

TEST(MPProcess, NullPlanesAndPartialBlocks) {
  MPP_HANDLE* h = nullptr;
  MPP_PARAM p = param(3);
  p.dither = 1;
  ASSERT_EQ(MPPCreate(ptr(fmt(kRGB565, 16, 16)), ptr(fmt(kI420, 16, 16)), &p, &h), MPP_OK);
  I420 src(16, 16, 128);
  Plane out(32, 16, 0x11);
  MUInt8* dp[3] = {out.data(), nullptr, nullptr};
  const MInt32 dpitch[3] = {32, 0, 0};
  // A planar source needs all three pointers; the missing V plane alone makes the call fail.
  const MUInt8* sp[3] = {src.y.data(), src.u.data(), nullptr};
  EXPECT_EQ(MPProcess(h, dp, nullptr, dpitch, sp, src.pitch()), MPP_ERR_INVALID);
  EXPECT_EQ(MPProcess(h, nullptr, nullptr, dpitch, src.p(), src.pitch()), MPP_ERR_INVALID);
  // Rows in pairs: an odd height is refused, nothing written.
  const MInt32 oddRows[4] = {0, 0, 16, 3};
  EXPECT_EQ(MPProcess(h, dp, oddRows, dpitch, src.p(), src.pitch()), MPP_ERR_INVALID);
  for (MInt32 i = 0; i < 32 * 16; ++i) ASSERT_EQ(out.data()[i], 0x11);
  // An empty rectangle reaches no converter.
  record(h);
  // The right edge equals the left, which counts as success with nothing to do, unlike the odd
  // height. The recorder goes in only now, since with it in place the check for unwritten bytes
  // would have proved nothing.
  const MInt32 none[4] = {4, 4, 4, 8};
  EXPECT_EQ(MPProcess(h, dp, none, dpitch, src.p(), src.pitch()), MPP_OK);
  EXPECT_TRUE(tCalls.empty());
  MPPDestroy(h);
  // NV12 converters write four bytes at a time.
  ASSERT_EQ(MPPCreate(ptr(fmt(kNV12, 16, 16)), ptr(fmt(kI420, 16, 16)), ptr(param(3)), &h), MPP_OK);
  Plane y(16, 16, 0x22), uv(16, 8, 0x22);
  MUInt8* np[3] = {y.data(), uv.data(), uv.data() + 1};
  const MInt32 npitch[3] = {16, 16, 16};
  // Six columns are not a multiple of four, so the call is refused before the first byte is
  // written.
  const MInt32 six[4] = {0, 0, 6, 4};
  EXPECT_EQ(MPProcess(h, np, six, npitch, src.p(), src.pitch()), MPP_ERR_INVALID);
  EXPECT_EQ(y.data()[0], 0x22);
  MPPDestroy(h);
}

// MPProcessEx with the destination planes addressing point {16, 2} writes
// what MPProcess writes with the planes' origins: each pointer moves back by
// its own samples, an interleaved chroma pair being two bytes.
TEST(MPProcess, ExMovesEveryPlaneBackToItsOrigin) {
  struct Case {
    const char* what;
    MUInt32 id;
    MInt32 mode;
    MInt32 unit0;    // bytes of a pixel in plane 0
    // False for RGB565, whose second and third plane pointers stay null.
    bool chroma;
  } cases[] = {{"nv12", kNV12, 3, 1, true}, {"nv21", kNV21, 1, 1, true},
               {"i420", kI420, 1, 1, true},  {"rgb565", kRGB565, 1, 2, false}};
  // Both coordinates are even, so the point falls on a whole chroma sample, column 8 of row 1.
  const MInt32 point[2] = {16, 2};
  std::mt19937 rng(27);
  I420 src(32, 8);
  src.y.randomise(rng);
  src.u.randomise(rng);
  src.v.randomise(rng);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(MPPCreate(ptr(fmt(c.id, 32, 8)), ptr(fmt(kI420, 32, 8)), ptr(param(c.mode)), &h),
              MPP_OK);
    const bool semi = c.id == kNV12 || c.id == kNV21;
    Plane want0(64, 8), want1(64, 4), want2(64, 4), got0(64, 8), got1(64, 4), got2(64, 4);
    // Gives the plane addresses of point (x, y). For {16, 2} the chroma offset is 64 + 2 * 8 = 80
    // bytes in the interleaved layouts and 64 + 8 = 72 in I420. NV21 stores V first, so its U
    // pointer is the one a byte further on.
    auto planes = [&](Plane& p0, Plane& p1, Plane& p2, MInt32 x, MInt32 y, MUInt8* out[3]) {
      out[0] = p0.data() + y * p0.pitch + x * c.unit0;
      out[1] = out[2] = nullptr;
      if (!c.chroma) return;
      const MInt32 at = (y / 2) * p1.pitch + (semi ? 2 : 1) * (x / 2);
      out[1] = p1.data() + at + (c.id == kNV21 ? 1 : 0);
      out[2] = semi ? p1.data() + at + (c.id == kNV21 ? 0 : 1) : p2.data() + at;
    };
    const MInt32 pitch[3] = {64, 64, 64};
    MUInt8* origin[3];
    planes(want0, want1, want2, 0, 0, origin);
    ASSERT_EQ(MPProcess(h, origin, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
    MUInt8* atPoint[3];
    planes(got0, got1, got2, point[0], point[1], atPoint);
    // The rectangle is null as in the reference call, so the whole area is converted although the
    // pointers start inside it. A plane moved back by the wrong amount would leave its picture
    // shifted.
    ASSERT_EQ(MPProcessEx(h, atPoint, point, nullptr, pitch, src.p(), src.pitch()), MPP_OK);
    EXPECT_TRUE(got0.bytes == want0.bytes);
    EXPECT_TRUE(got1.bytes == want1.bytes);
    EXPECT_TRUE(got2.bytes == want2.bytes);
    MPPDestroy(h);
  }
}

TEST(MPPAlign, Figures) {
  MPP_HANDLE* h = nullptr;
  // 2:1 nearest.
  ASSERT_EQ(MPPCreate(ptr(fmt(kNV12, 32, 32)), ptr(fmt(kI420, 64, 64)), ptr(param(3)), &h), MPP_OK);
  // The zero rectangle is the side to be computed. The last destination pixel, 9, reads source
  // pixel 18, so the exclusive edge is 19 and not 20.
  MInt32 d[4] = {0, 0, 10, 10}, s[4] = {0, 0, 0, 0};
  ASSERT_EQ(MPPAlign(h, d, s), MPP_OK);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[2], 19);
  EXPECT_EQ(s[3], 19);
  MPPDestroy(h);
  // 2:1 bilinear: a margin for the second tap.
  MPP_PARAM p = param(4);
  p.interpolation = 2;
  ASSERT_EQ(MPPCreate(ptr(fmt(kI420, 32, 32)), ptr(fmt(kI420, 64, 64)), &p, &h), MPP_OK);
  MInt32 s2[4] = {0, 0, 0, 0};
  ASSERT_EQ(MPPAlign(h, d, s2), MPP_OK);
  // The same ten pixels as before now reach two further than the nearest case, 21 instead of 19.
  EXPECT_EQ(s2[2], 21);
  EXPECT_EQ(s2[3], 21);
  // For the whole area the same reckoning gives 31 * 2 + 1 + 2 = 65, one past the source, hence
  // the clamp.
  MInt32 all[4] = {0, 0, 32, 32}, s3[4] = {0, 0, 0, 0};
  ASSERT_EQ(MPPAlign(h, all, s3), MPP_OK);
  EXPECT_EQ(s3[2], 64);  // clamped to the source window
  MPPDestroy(h);
  // 1:1, source to destination.
  ASSERT_EQ(MPPCreate(ptr(fmt(kNV12, 48, 40)), ptr(fmt(kI420, 48, 40)), ptr(param(3)), &h), MPP_OK);
  // This time the destination is zero, so the mapping runs from source to destination.
  MInt32 d2[4] = {0, 0, 0, 0}, s4[4] = {0, 0, 48, 20};
  ASSERT_EQ(MPPAlign(h, d2, s4), MPP_OK);
  EXPECT_EQ(d2[2], 48);
  EXPECT_EQ(d2[3], 20);
  MPPDestroy(h);
}

// Rectangles at the ends of int32 (mirrored, turned, with offsets): the
// mapping neither overflows nor leaves the other side's window: every edge
// of a computed source rectangle lies between 0 and the far edge of the
// source window (before the source offset is added), every edge of a
// computed destination rectangle in the destination area.
TEST(MPPAlign, HostileRectanglesStayInsideTheWindows) {
  constexpr MInt32 kMin = INT32_MIN, kMax = INT32_MAX;
  // Besides the full range there are rectangles with their edges reversed, empty ones and ones
  // lying wholly outside the picture.
  const MInt32 hostile[][4] = {{kMin, kMin, kMax, kMax}, {kMax, kMax, kMin, kMin},
                               {kMin, 0, 0, 10},         {0, kMax, 10, kMax},
                               {kMax, 1, kMax, 1},       {-1, kMin, kMax, -1}};
  struct Instance {
    MInt32 orientation, mode, interpolation, srcOffset, dstOffset;
  } instances[] = {{0, 3, 0, 0, 0}, {6, 4, 2, 0, 0}, {3, 1, 2, 0, 0}, {5, 1, 0, 0, 0},
                   {0, 1, 2, 3, 5}, {7, 1, 0, 5, 2}};
  for (const Instance& in : instances) {
    MPP_PARAM p = param(in.mode);
    p.orientation = in.orientation;
    p.interpolation = in.interpolation;
    p.srcOffsetX = p.srcOffsetY = in.srcOffset;
    p.dstOffsetX = p.dstOffsetY = in.dstOffset;
    // The source stays 64x48, so a quarter turn needs a 24x32 destination to keep the scale at 2:1
    // both ways.
    const MInt32 dw = (in.orientation & 1) ? 24 : 32, dh = (in.orientation & 1) ? 32 : 24;
    MPP_HANDLE* h = nullptr;
    ASSERT_EQ(MPPCreate(ptr(fmt(kI420, dw, dh)), ptr(fmt(kI420, 64, 48)), &p, &h), MPP_OK);
    const MPP_CONVERTER* c = h->converter[0];
    for (const auto& r : hostile) {
      SCOPED_TRACE(::testing::Message() << "orientation " << in.orientation << " rect {" << r[0]
                                        << ", " << r[1] << ", " << r[2] << ", " << r[3] << "}");
      // MPPAlign writes into its arguments, so each call gets fresh copies and the table of
      // rectangles stays intact.
      MInt32 d[4] = {r[0], r[1], r[2], r[3]}, s[4] = {0, 0, 0, 0};
      ASSERT_EQ(MPPAlign(h, d, s), MPP_OK);
      for (int k = 0; k < 4; ++k) {
        // Even k are the left and right edges, odd k the top and bottom. The bounds are 64-bit, so
        // adding offset and size cannot overflow in the check itself.
        const MInt64 lo = k & 1 ? c->procSrcOffsetY : c->procSrcOffsetX;
        const MInt64 hi = lo + c->srcRect[2 + (k & 1)];
        EXPECT_GE(s[k], lo) << k;
        EXPECT_LE(s[k], hi) << k;
      }
      // The same values now go in as the source rectangle, to try the mapping in the other
      // direction.
      MInt32 d2[4] = {0, 0, 0, 0}, s2[4] = {r[0], r[1], r[2], r[3]};
      ASSERT_EQ(MPPAlign(h, d2, s2), MPP_OK);
      for (int k = 0; k < 4; ++k) {
        const MInt64 lo = k & 1 ? c->procDstOffsetY : c->procDstOffsetX;
        const MInt64 hi = lo + (k & 1 ? c->dstHeight : c->dstWidth);
        EXPECT_GE(d2[k], lo) << k;
        EXPECT_LE(d2[k], hi) << k;
      }
    }
    MPPDestroy(h);
  }
}

}  // namespace
