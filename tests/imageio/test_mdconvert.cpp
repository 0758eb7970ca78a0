// Every pair of the row-converter dispatch, plain and fill mode, held to a
// per-pixel reference written from the formulas, under each transparency and
// alpha setting; then the figures of single cases, icons and palettes.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "imageio/mdconvert.h"

namespace {

using u8 = uint8_t;
// Lies outside 0..255, so it cannot be mistaken for an expected byte.
constexpr int kUntouched = -1;

struct Settings {
  uint32_t transparency, transColor, alphaSet, alphaValue;
};

// alphaSet 1 with alphaValue 0 inverts the source alpha under transparency (0x0B gives 0xF4) and
// forces 0 without it. Any other combination keeps the alpha, or gives 255 when transparency is
// off.
int alphaRule(const Settings& s, int a) {
  if (s.alphaSet == 1 && s.alphaValue == 0) return s.transparency ? 255 - a : 0;
  return s.transparency ? a : 255;
}

// transColor selects the sense of alpha. At 255, alpha 255 keeps the colour and alpha 0 gives
// white; at any other value the two ends are exchanged.
int overWhite(const Settings& s, int a, int c) {
  if (s.transColor == 255) {
    if (a == 255) return c;
    if (a == 0) return 255;
    // The product is negative or zero and the shift rounds down, so the mask brings the result
    // back into a byte: a = 128, c = 0x30 gives -26496, then -104, then -105, which is 0x97.
    return (((a * (c - 255)) >> 8) - 1) & 0xFF;
  }
  if (a == 0) return c;
  if (a == 255) return 255;
  return c + (((255 - c) * a) >> 8);
}

// Packs x into the top five bits and returns the low byte first: 0x79, 0xDF, 0x44 gives 0x7EE8,
// returned as 0xE8, 0x7E.
std::vector<int> w565(int x, int y, int z) {
  int v = ((x >> 3) << 11) | ((y >> 2) << 5) | (z >> 3);
  return {v & 0xFF, v >> 8};
}
std::vector<int> w16(int v) { return {v & 0xFF, (v >> 8) & 0xFF}; }

// Unlisted ids count as 32 bits, so a narrower source has to be listed here before reference can
// find its pixels.
int depthOf(uint32_t id) {
  switch (id) {
    case 22: case 26: return 1;
    case 23: case 27: return 2;
    case 24: case 28: return 4;
    case 25: case 29: return 8;
    case 30: case 5: case 6: case 31: case 32: case 33: return 16;
    case 1: case 2: return 24;
    default: return 32;
  }
}

int outBytes(uint32_t id) {
  switch (id) {
    case 1: case 2: return 3;
    case 5: case 6: return 2;
    case 18: case 29: return 1;
    default: return 4;
  }
}

// The output bytes of pixel i, kUntouched where fill mode leaves a byte.
std::vector<int> reference(const std::string& n, uint32_t src, const u8* row, int i, const u8* pal,
                           const Settings& st, bool sw, bool fill) {
  // The source id decides which of idx, g with ga, v or s is filled; the converter name then picks
  // the formula that uses them.
  const int bits = depthOf(src);
  int idx = 0, g = 0, ga = 255, v = 0, s[4] = {0, 0, 0, 0};
  const u8* e = nullptr;
  if (src >= 22 && src <= 29) {
    int bit = i * bits;
    // Packed pixels start at the high end of each byte. With 2 bits, pixel 5 starts at bit 10, so
    // it is byte 1 shifted right by 4.
    idx = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
    e = pal + 4 * idx;
    if (src >= 26) {
      // Factor by bit depth. Four-bit grey is multiplied by 16, so its brightest value is 240,
      // while 1-bit and 2-bit grey reach 255.
      const int scale[9] = {0, 255, 85, 0, 16, 0, 0, 0, 1};
      g = idx * scale[bits];
    }
  } else if (src == 30) {
    g = row[2 * i];
    ga = row[2 * i + 1];
  } else if (bits == 16) {
    v = row[2 * i] | (row[2 * i + 1] << 8);
  } else {
    for (int k = 0; k < bits / 8; k++) s[k] = row[i * (bits / 8) + k];
  }
  // Swapping exchanges the first and third components. For 565 that happens before packing, since
  // the fields then move between the top and bottom of the word.
  auto sw3 = [&](int a, int b, int c) { return sw ? std::vector<int>{c, b, a} : std::vector<int>{a, b, c}; };
  auto sw565 = [&](int a, int b, int c) { return sw ? w565(c, b, a) : w565(a, b, c); };
  const int h565 = (v >> 11) & 31, m565 = (v >> 5) & 63, l565 = v & 31;
  const int h555 = (v >> 10) & 31, m555 = (v >> 5) & 31, l555 = v & 31;
  const int h444 = (v >> 8) & 15, m444 = (v >> 4) & 15, l444 = v & 15;
  // Fill mode goes by index 0 for palettes, whatever colour that entry holds, and by three zero
  // bytes for many of the direct colours.
  const bool idx0 = idx == 0, s012 = !s[0] && !s[1] && !s[2];
  auto untouched = [&](int count) { return std::vector<int>(size_t(count), kUntouched); };

  // rfind with position 0 is a prefix test and is case-sensitive, so INDEX4ToGREY passes these
  // branches and is handled by its own line below.
  if (n.rfind("Index", 0) == 0 && n.find("ToRGB565") != std::string::npos) {
    if (fill && idx0) return untouched(2);
    return sw565(e[2], e[1], e[0]);
  }
  if (n.rfind("Index", 0) == 0 && n.find("ToRGB888") != std::string::npos) {
    if (fill && idx0) return untouched(3);
    return sw3(e[2], e[1], e[0]);
  }
  if (n == "Index1ToRGBA8888" || n == "Index2ToRGBA8888" || n == "Index4ToRGBA8888" || n == "Index8ToRGBA8888" ||
      n == "Index8ToARGB8888") {
    if (fill && idx0) return untouched(4);
    int alpha = alphaRule(st, e[3]);
    // In fill mode these converters bypass alphaRule: they write the entry's alpha under
    // transparency and otherwise leave the byte alone. Index1 keeps the plain rule.
    if (fill && n != "Index1ToRGBA8888") alpha = st.transparency ? e[3] : kUntouched;
    std::vector<int> c = n == "Index8ToRGBA8888" || n == "Index8ToARGB8888" ? sw3(e[0], e[1], e[2]) : sw3(e[2], e[1], e[0]);
    if (n == "Index8ToARGB8888") return {alpha, c[0], c[1], c[2]};
    return {c[0], c[1], c[2], alpha};
  }
  // These weights add up to 255 and are divided by 255; the direct-colour formulas use 30 for the
  // last weight, add up to 256 and shift by 8. White stays 255 either way, but other results can
  // differ by rounding.
  if (n == "Index8ToGRAY8" || n == "INDEX4ToGREY") return {(76 * e[2] + 150 * e[1] + 29 * e[0]) / 255};
  if (n.rfind("Gray", 0) == 0) {
    if (n.find("ToRGB565") != std::string::npos) return fill && !g ? untouched(2) : w565(g, g, g);
    if (n.find("ToRGB888") != std::string::npos) return fill && !g ? untouched(3) : std::vector<int>{g, g, g};
    if (n == "Gray16ToRGBA8888") {
      if (!fill) return {g, g, g, st.transparency ? ga : 255};
      // Colour and alpha are decided separately: a zero grey with nonzero alpha leaves the colour
      // bytes but still writes alpha when transparency is on.
      int c = g ? g : kUntouched;
      return {c, c, c, st.transparency && (g || ga) ? ga : kUntouched};
    }
    if (fill && !g) return untouched(4);
    return {g, g, g, fill && n != "Gray1ToRGBA8888" ? kUntouched : 255};
  }
  if (n == "GRAY8ToGRAY8") return {row[i]};
  if (n == "B5G5R5ToRGB565") return w16(sw ? (l555 << 11) | (m555 << 6) | h555 : (h555 << 11) | (m555 << 6) | l555);
  // Widening only shifts, leaving the new low bits zero, so a full 4-bit field of 15 becomes 30 of
  // 31, or 60 of 63 in the middle.
  if (n == "B4G4R4ToRGB565") return w16(sw ? (l444 << 12) | (m444 << 7) | (h444 << 1) : (h444 << 12) | (m444 << 7) | (l444 << 1));
  if (n == "RGB565ToRGB888") return sw3(h565 << 3, m565 << 2, l565 << 3);
  if (n == "B5G5R5ToRGB888") return sw3(h555 << 3, m555 << 3, l555 << 3);
  // Starts from the low field, whereas the 565 and 555 cases above start from the high one.
  if (n == "B4G4R4ToRGB888") return sw3(l444 << 4, m444 << 4, h444 << 4);
  if (n == "Reverse565") return w16((l565 << 11) | (m565 << 5) | h565);
  if (n == "R5G6B5ToGRAY8") return {(76 * (l565 << 3) + 150 * (m565 << 2) + 30 * (h565 << 3)) >> 8};
  if (n == "B5G6R5ToGRAY8") return {(76 * (h565 << 3) + 150 * (m565 << 2) + 30 * (l565 << 3)) >> 8};
  if (n == "RGB888ToRGB565") return fill && s012 ? untouched(2) : sw565(s[0], s[1], s[2]);
  if (n == "Reverse888") return fill && s012 ? untouched(3) : std::vector<int>{s[2], s[1], s[0]};
  if (n == "RGB888ToR8G8B8A8" || n == "RGB888ToA8B8G8R8") {
    if (fill && s012) return untouched(4);
    std::vector<int> c = sw3(s[0], s[1], s[2]);
    if (n == "RGB888ToA8B8G8R8") return {255, c[0], c[1], c[2]};
    return {c[0], c[1], c[2], 255};
  }
  if (n == "B8G8R8ToGRAY8") return {(30 * s[0] + 150 * s[1] + 76 * s[2]) >> 8};
  if (n == "R8G8B8ToGRAY8" || n == "R8G8B8ToGREY") return {(76 * s[0] + 150 * s[1] + 30 * s[2]) >> 8};
  if (n == "B8G8R8A8ToRGB565" || n == "R8G8B8A8ToRGB565" || n == "B8G8R8A8ToRGB888") {
    const bool is565 = n != "B8G8R8A8ToRGB888";
    // Black is skipped only when transparency is on, and the test is on the source colour before
    // blending, whatever its alpha.
    if (fill && st.transparency && s012) return untouched(is565 ? 2 : 3);
    int c[3];
    for (int k = 0; k < 3; k++) c[k] = st.transparency ? overWhite(st, s[3], s[k]) : s[k];
    return is565 ? sw565(c[0], c[1], c[2]) : sw3(c[0], c[1], c[2]);
  }
  // Blends regardless of the transparency setting, and fill mode changes nothing.
  if (n == "A8B8G8R8ToRGB565") return sw565(overWhite(st, s[0], s[1]), overWhite(st, s[0], s[2]), overWhite(st, s[0], s[3]));
  if (n == "A8B8G8R8ToRGB888") {
    // Alpha counts here too: a black pixel with nonzero alpha is still written. Fill mode then
    // blends even with transparency off.
    if (fill && !s[0] && !s[1] && !s[2] && !s[3]) return untouched(3);
    const bool blend = fill || st.transparency;
    int c[3];
    for (int k = 0; k < 3; k++) c[k] = blend ? overWhite(st, s[0], s[k + 1]) : s[k + 1];
    return sw3(c[0], c[1], c[2]);
  }
  if (n == "R8G8B8A8ToB8G8R8A8") return fill && s012 ? untouched(4) : std::vector<int>{s[2], s[1], s[0], s[3]};
  if (n == "A8R8G8B8ToB8G8R8A8")
    return fill && !s[1] && !s[2] && !s[3] ? untouched(4) : std::vector<int>{s[3], s[2], s[1], s[0]};
  // A converter without a formula is reported here, and the empty result then stops the caller at
  // its size check.
  ADD_FAILURE() << "no reference for " << n;
  return {};
}

}  // namespace

TEST(MdConvert, EveryPairPlainAndFillMatchesTheReference) {
  ASSERT_EQ(g_mdConvertPairCount, 111u);
  uint32_t fills = 0;
  // A fixed seed gives the same palettes and rows on each run, so a reported pixel can be
  // reproduced.
  std::mt19937 rng(7);
  const Settings settings[] = {{0, 255, 0, 0}, {1, 255, 0, 0}, {1, 0, 0, 0}, {1, 7, 1, 0}, {0, 255, 1, 0}, {1, 255, 1, 1}};
  const int width = 37;  // sub-byte rows end inside a byte
  for (uint32_t k = 0; k < g_mdConvertPairCount; k++) {
    const MdConvertPair& p = g_mdConvertPairs[k];
    fills += p.fill != nullptr;
    for (const Settings& st : settings) {
      for (int fill = 0; fill < 2; fill++) {
        if (fill && !p.fill) continue;
        MDCONVERT* c = nullptr;
        ASSERT_EQ(MdInitConvert((p.source << 16) | p.destination, &c), 0u) << p.name;
        EXPECT_EQ(c->swapRB, p.swapRB);
        MdSetTransColor(c, st.transColor);
        MdSetAlpha(c, st.alphaSet, st.alphaValue);
        c->transparency = st.transparency;
        std::vector<u8> pal(1024);
        for (u8& b : pal) b = u8(rng());
        const bool paletted = p.source >= 22 && p.source <= 25;
        if (paletted) {
          ASSERT_EQ(MdSetPallette(c, pal.data(), nullptr), 0u);
        }
        if (fill) {
          ASSERT_EQ(MdSetFillMode(c, 1), 0u) << p.name;
        }
        std::vector<u8> row(size_t(width) * 4 + 8);
        for (u8& b : row) b = u8(rng() % 4 == 0 ? 0 : rng());  // zeros for the fill rules
        if (p.source == 30 || p.source >= 34) {
          // Random zeros seldom cover a whole pixel, so every fifth one is cleared to reach the
          // fill rules; the next line plants 255 in the first byte of some four-byte pixels, where
          // alpha-first sources keep their alpha.
          for (int i = 0; i < width; i += 5) std::fill_n(row.begin() + i * (p.source == 30 ? 2 : 4), p.source == 30 ? 2 : 4, 0);
          for (int i = 2; i < width; i += 7) row[size_t(i) * 4 % row.size()] = 255;
        }
        const int ob = outBytes(p.destination);
        std::vector<u8> dst(size_t(width) * ob + 8), before;
        for (u8& b : dst) b = u8(rng());
        // This snapshot supplies the expected value of bytes fill mode skips, and of the eight
        // bytes past the row that must not change.
        before = dst;
        MdConvertLine(row.data(), dst.data(), width, c);
        const u8* refPal = paletted ? pal.data() : nullptr;
        const u8 d1[8] = {0, 0, 0, 0, 255, 255, 255, 255};
        const u8 d2[16] = {0, 0, 0, 0, 64, 64, 64, 64, 128, 128, 128, 128, 192, 192, 192, 192};
        if (!refPal) refPal = p.source == 22 ? d1 : d2;
        for (int i = 0; i < width; i++) {
          std::vector<int> want = reference(p.name, p.source, row.data(), i, refPal, st, p.swapRB, fill);
          ASSERT_EQ(int(want.size()), ob) << p.name;
          for (int b = 0; b < ob; b++) {
            int expect = want[size_t(b)] == kUntouched ? before[size_t(i * ob + b)] : want[size_t(b)];
            ASSERT_EQ(int(dst[size_t(i * ob + b)]), expect)
                << p.name << " " << p.source << "->" << p.destination << " fill " << fill << " pixel " << i
                << " byte " << b << " transparency " << st.transparency << " transColor " << st.transColor;
          }
        }
        for (size_t b = size_t(width) * ob; b < dst.size(); b++) ASSERT_EQ(dst[b], before[b]) << p.name;
        MdUninitConvert(c);
      }
    }
  }
  // Counted once per pair, not per setting: 81 of the 111 pairs have a fill converter.
  EXPECT_EQ(fills, 81u);
}

// Literal results that do not pass through reference, so an error shared by the formulas and the
// converters would still show.
TEST(MdConvert, Figures) {
  MDCONVERT* c = nullptr;
  ASSERT_EQ(MdInitConvert((25 << 16) | 5, &c), 0u);
  std::vector<u8> pal(1024, 0);
  const u8 entry[4] = {0x44, 0xDF, 0x79, 0x80};
  std::copy(entry, entry + 4, pal.begin() + 28);
  MdSetPallette(c, pal.data(), nullptr);
  u8 src = 7, out[4] = {};
  MdConvertLine(&src, out, 1, c);
  EXPECT_EQ(out[0], 0xE8);
  EXPECT_EQ(out[1], 0x7E);
  c->swapRB = 1;
  MdConvertLine(&src, out, 1, c);
  // swapRB takes effect on the next line without a new palette call: 0x44 now lands in the top
  // field and 0x79 in the bottom one.
  EXPECT_EQ(out[0] | (out[1] << 8), 0x46EF);
  EXPECT_EQ(MdSetFillMode(c, 2), 2u);
  MdUninitConvert(c);

  ASSERT_EQ(MdInitConvert((25 << 16) | 29, &c), 0u);
  const u8 grey[4] = {68, 223, 121, 0};
  std::copy(grey, grey + 4, pal.begin());
  MdSetPallette(c, pal.data(), nullptr);
  src = 0;
  MdConvertLine(&src, out, 1, c);
  // 76 * 121 + 150 * 223 + 29 * 68 is 44618, and dividing by 255 truncates to 174.
  EXPECT_EQ(out[0], 174);
  MdUninitConvert(c);

  u8 g4 = 0xF0, rgb[3];
  EXPECT_EQ(MdConvertRGB(&g4, rgb, 28, 1, 1), 0u);
  EXPECT_EQ(rgb[0], 240);
  u8 g2 = 0x40;
  EXPECT_EQ(MdConvertRGB(&g2, rgb, 27, 1, 1), 0u);
  EXPECT_EQ(rgb[0], 85);
  EXPECT_EQ(MdConvertRGB(&g4, rgb, 25, 1, 1), 3u);  // 8-bit palette without a palette
  EXPECT_EQ(MdConvertRGB(&g4, rgb, 24, 5, 1), 3u);
  EXPECT_EQ(MdConvertRGB(&g4, rgb, 3, 5, 1), 3u);

  ASSERT_EQ(MdInitConvert((36 << 16) | 1, &c), 0u);
  const u8 px[4] = {0x30, 0x90, 0xC8, 128};
  MdSetbTransColorGif(c, 1);
  // At alpha 128 both blend formulas agree, for example 0x30 + ((207 * 128) >> 8) = 0x97. The
  // alpha 0 pixel below separates them: white for 255, the unchanged colour for 0.
  for (uint32_t tc : {255u, 0u}) {
    MdSetTransColor(c, tc);
    MdConvertLine(px, rgb, 1, c);
    EXPECT_EQ(rgb[0], 0x97) << tc;
    EXPECT_EQ(rgb[1], 0xC7) << tc;
    EXPECT_EQ(rgb[2], 0xE3) << tc;
  }
  const u8 clear[4] = {0x30, 0x90, 0xC8, 0};
  MdSetTransColor(c, 255);
  MdConvertLine(clear, rgb, 1, c);
  EXPECT_EQ(rgb[0], 255);
  MdSetTransColor(c, 0);
  MdConvertLine(clear, rgb, 1, c);
  EXPECT_EQ(rgb[0], 0x30);
  MdUninitConvert(c);

  ASSERT_EQ(MdInitConvert((30 << 16) | 36, &c), 0u);
  const u8 g16[2] = {0x62, 0x01};
  u8 rgba[4];
  MdSetbTransColorGif(c, 1);
  MdConvertLine(g16, rgba, 1, c);
  EXPECT_EQ(rgba[3], 0x01);
  MdSetbTransColorGif(c, 0);
  MdConvertLine(g16, rgba, 1, c);
  EXPECT_EQ(rgba[3], 255);
  MdSetAlpha(c, 1, 0);
  EXPECT_EQ(_MdGetAlphaValue(c, 0x0B), 0);
  c->transparency = 1;
  EXPECT_EQ(_MdGetAlphaValue(c, 0x0B), 0xF4);
  MdUninitConvert(c);

  // The non-null start value, never dereferenced, shows that a refused pair resets the caller's
  // pointer.
  c = reinterpret_cast<MDCONVERT*>(1);
  EXPECT_EQ(MdInitConvert((3 << 16) | 5, &c), 3u);
  EXPECT_EQ(c, nullptr);
  ASSERT_EQ(MdInitConvert((5 << 16) | 1, &c), 0u);
  EXPECT_EQ(MdSetFillMode(c, 1), 3u);
  MdUninitConvert(c);
}

TEST(MdConvert, PackedSourcesEndInsideAByte) {
  MDCONVERT* c = nullptr;
  ASSERT_EQ(MdInitConvert((22 << 16) | 1, &c), 0u);  // default 1-bit palette
  const u8 one[2] = {0x00, 0xA0};                    // pixels 8..10 = bits 7, 6, 5 of byte 1
  u8 out[33];
  MdConvertLine(one, out, 11, c);
  EXPECT_EQ(out[24], 255);
  EXPECT_EQ(out[27], 0);
  EXPECT_EQ(out[30], 255);
  MdUninitConvert(c);
  ASSERT_EQ(MdInitConvert((23 << 16) | 1, &c), 0u);
  const u8 two[2] = {0x00, 0xC0};
  MdConvertLine(two, out, 5, c);
  EXPECT_EQ(out[12], 192);  // index 3 of the default 2-bit palette
  MdUninitConvert(c);
  ASSERT_EQ(MdInitConvert((24 << 16) | 18, &c), 0u);
  std::vector<u8> pal(64, 0);
  // Only the second byte of entry 9 is set, so the grey is 150 * 255 / 255 = 150; reading the
  // wrong nibble would give 0.
  pal[4 * 9 + 1] = 255;
  MdSetPallette(c, pal.data(), nullptr);
  const u8 four[2] = {0x00, 0x90};
  MdConvertLine(four, out, 3, c);
  EXPECT_EQ(out[2], 150);  // the high nibble of byte 1
  MdUninitConvert(c);
}

TEST(MdConvert, IconAlphaComesFromTheMask) {
  const uint32_t keys[] = {22, 23, 24, 25, 1, 2};
  for (uint32_t s : keys) {
    for (uint32_t d : {36u, 37u}) {
      MDCONVERT* c = nullptr;
      ASSERT_EQ(MdInitConvert((s << 16) | d, &c), 0u);
      std::vector<u8> pal(1024);
      for (size_t i = 0; i < pal.size(); i++) pal[i] = u8(i * 3);
      MdSetPallette(c, pal.data(), nullptr);
      MdSetbICOTransColor(c, 1);
      ASSERT_NE(c->icoRowFunction, nullptr);
      std::vector<u8> src(64, 0x5A), plain(64 * 4), ico(64 * 4);
      // Mask bits run from the high end too, so these two bytes mark pixels 0 and 15. A set bit
      // means alpha 0, a clear one 255, and the colour bytes must equal those of the plain
      // conversion.
      const u8 mask[2] = {0x80, 0x01};
      MdConvertLine(src.data(), plain.data(), 16, c);
      MdConvertLine_ICO(src.data(), mask, ico.data(), 16, c);
      for (int p = 0; p < 16; p++) {
        EXPECT_EQ(ico[size_t(p) * 4 + 3], p == 0 || p == 15 ? 0 : 255) << s << " " << p;
        for (int b = 0; b < 3; b++) EXPECT_EQ(ico[size_t(p) * 4 + b], plain[size_t(p) * 4 + b]) << s << "->" << d;
      }
      MdUninitConvert(c);
    }
  }
  MDCONVERT* c = nullptr;
  ASSERT_EQ(MdInitConvert((25 << 16) | 5, &c), 0u);
  MdSetbICOTransColor(c, 1);
  u8 src = 1, mask = 0, out[2] = {0x11, 0x22};
  MdConvertLine_ICO(&src, &mask, out, 1, c);  // no icon converter: nothing converted
  EXPECT_EQ(out[0], 0x11);
  MdUninitConvert(c);
}

// Entry 5 is the transparent index and entry 9 an ordinary neighbour. With the gif flag, a
// background colour replaces entry 5 even when transparency is supported; without one, support
// keeps its colour with alpha 0, and no support makes it opaque white.
TEST(MdConvert, PaletteTransparency) {
  std::vector<u8> pal(1024);
  for (size_t i = 0; i < 256; i++) {
    pal[4 * i] = u8(i);
    pal[4 * i + 1] = u8(i + 1);
    pal[4 * i + 2] = u8(i + 2);
    pal[4 * i + 3] = 0x40;
  }
  struct Case {
    uint32_t gif, png, support, bgSet;
    std::array<int, 4> trans, other;
  } cases[] = {
      {0, 0, 0, 0, {5, 6, 7, 0x40}, {9, 10, 11, 0x40}},
      {1, 0, 0, 0, {255, 255, 255, 255}, {9, 10, 11, 255}},
      {1, 0, 0, 1, {0x33, 0x22, 0x11, 200}, {9, 10, 11, 255}},
      {1, 0, 1, 0, {5, 6, 7, 0}, {9, 10, 11, 255}},
      {1, 0, 1, 1, {0x33, 0x22, 0x11, 200}, {9, 10, 11, 255}},
      {0, 1, 1, 0, {5, 6, 7, 0x40}, {9, 10, 11, 0x40}},
      {0, 1, 0, 0, {(((0x40 * (5 - 255)) >> 8) - 1) & 255, (((0x40 * (6 - 255)) >> 8) - 1) & 255,
                    (((0x40 * (7 - 255)) >> 8) - 1) & 255, 255},
       {(((0x40 * (9 - 255)) >> 8) - 1) & 255, (((0x40 * (10 - 255)) >> 8) - 1) & 255,
        (((0x40 * (11 - 255)) >> 8) - 1) & 255, 255}},
  };
  for (const Case& k : cases) {
    MDCONVERT* c = nullptr;
    ASSERT_EQ(MdInitConvert((25 << 16) | 37, &c), 0u);
    // 200 shows up as the alpha of the background rows. The png rows without support still use the
    // formula overWhite keeps for 255: alpha 0x40 over 5 gives -63 - 1, which is 192.
    MdSetTransColor(c, 200);
    if (k.gif) MdSetbTransColorGif(c, 1);
    if (k.png) MdSetbTransColorPng(c, 1);
    MdSetbSupportTransparency(c, k.support);
    MdSetdwTransColorGif(c, 5);
    if (k.bgSet) MdSetBackGroundColor(c, 0x112233);
    // The settings are all in place before this call, and sourcePalette is read with no row
    // converted, so the figures describe the palette as stored.
    ASSERT_EQ(MdSetPallette(c, pal.data(), pal.data()), 0u);
    for (int b = 0; b < 4; b++) {
      // Entries take four bytes, so 20 is the start of entry 5 and 36 that of entry 9.
      EXPECT_EQ(c->sourcePalette[20 + b], k.trans[size_t(b)]) << k.gif << k.png << k.support << k.bgSet << " " << b;
      EXPECT_EQ(c->sourcePalette[36 + b], k.other[size_t(b)]) << k.gif << k.png << k.support << k.bgSet << " " << b;
    }
    MdUninitConvert(c);
  }
}
