// Pixel-row converters: one plain row function per converter name, its
// fill-mode twin (pixels of value 0 leave the destination as it was) and the
// icon converters whose alpha comes from an AND mask; the dispatch by
// (source, destination) pair; and the palette preparation for GIF and PNG
// transparency. Rows cannot fail: a 4- or 8-bit source without a palette
// reads a black one.
#include "imageio/mdconvert.h"

#include <cstdlib>
#include <cstring>

namespace {

using u8 = MUInt8;
using u32 = MUInt32;

// Entries are four bytes each, so this holds exactly the two entries a 1-bit index can reach; the
// fourth byte is what the 32-bit converters read as alpha.
const u8 kDefault1[8] = {0, 0, 0, 0, 255, 255, 255, 255};
// The alpha byte follows the grey level here, so with transparency on and no inversion, index 2 is
// written with alpha 128.
const u8 kDefault2[16] = {0, 0, 0, 0, 64, 64, 64, 64, 128, 128, 128, 128, 192, 192, 192, 192};
// 1024 bytes are 256 entries of four, so even index 255 stays inside the array; a 4-bit source
// uses only the first 64 bytes.
const u8 kBlack[1024] = {};

// A palette installed by MdSetPallette wins; otherwise the depth picks a built-in table. The
// result is never null, so the row functions index it without a check.
const u8* paletteOf(const MDCONVERT* c, int bits) {
  if (c->sourcePalette) return c->sourcePalette;
  if (bits == 1) return kDefault1;
  if (bits == 2) return kDefault2;
  return kBlack;
}

// Expects components of 0 to 255 and drops their low bits. For x=255, y=128, z=0 the fields are
// 31, 32 and 0, giving 0xFC00, stored as 0x00 then 0xFC.
inline void put565(u8* d, u32 x, u32 y, u32 z) {
  u32 v = ((x >> 3) << 11) | ((y >> 2) << 5) | (z >> 3);
  d[0] = u8(v);
  d[1] = u8(v >> 8);
}

inline void put16(u8* d, u32 v) {
  d[0] = u8(v);
  d[1] = u8(v >> 8);
}

// Joins the bytes low first by hand, the same order put16 writes, so rows need no 16-bit alignment
// and the result does not depend on the host's byte order.
inline u32 get16(const u8* s) { return u32(s[0] | (s[1] << 8)); }

// Colour byte c under alpha a flattened onto white; which alpha is opaque
// follows transColor. The arithmetic shift of the negative product and the
// final -1 are the established rounding of this blend.
inline u8 overWhite(const MDCONVERT* c, u32 a, u32 col) {
  // Here alpha 255 is opaque. With a=128 and col=100 the product is -19840, the shift rounds down
  // to -78, and -79 wraps to 177. White gives 0 - 1, which wraps back to 255. The two early
  // returns only save work, as the formula gives the same values.
  if (c->transColor == 255) {
    if (a == 255) return u8(col);
    if (a == 0) return 255;
    int v = (int(a) * (int(col) - 255)) >> 8;
    return u8(v - 1);
  }
  // Alpha is inverted in this branch: 0 keeps the colour and 255 gives white. The test for 255
  // matters, because for col=0 the formula would stop at 254 instead of 255.
  if (a == 0) return u8(col);
  if (a == 255) return 255;
  return u8(col + (((255 - col) * a) >> 8));
}

// Calls f(i, index) for each packed index, first pixel in the high bits,
// one load per byte.
template <int Bits, class F>
inline void forIndexes(const u8* src, MInt32 width, F f) {
  // Both loops test the width, so a row that ends inside a byte ignores the remaining low bits: 10
  // one-bit pixels read two bytes and use two bits of the second.
  constexpr int per = 8 / Bits;
  constexpr u32 mask = (1u << Bits) - 1;
  MInt32 i = 0;
  while (i < width) {
    u32 b = *src++;
    // For 2-bit pixels the shifts are 6, 4, 2, 0, so the byte 0xE4 yields 3, 2, 1, 0.
    for (int k = 0; k < per && i < width; k++, i++) f(i, (b >> (8 - Bits * (k + 1))) & mask);
  }
}

// Widens a packed grey to a byte. One and two bits reach full white (3 * 85 = 255), while four
// bits stop at 15 << 4 = 240. No nonzero input becomes 0, which the fill-mode tests on the widened
// value rely on.
template <int Bits>
inline u32 greyOf(u32 v) {
  if (Bits == 1) return v ? 255 : 0;
  if (Bits == 2) return v * 85;
  if (Bits == 4) return v << 4;
  return v;
}

// ---- Palette sources ------------------------------------------------------

template <int Bits, bool Fill>
void indexTo565(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  const u8* pal = paletteOf(c, Bits);
  const bool sw = c->swapRB;
  forIndexes<Bits>(s, w, [&](MInt32 i, u32 x) {
    // Fill mode tests the index, not the colour: entry 0 is skipped even if its colour is not
    // black, and a black entry at another index is written.
    if (Fill && x == 0) return;
    const u8* e = pal + 4 * x;
    // Palette byte 0 lands in the top five bits when the flag is set; otherwise byte 2 does.
    if (sw) put565(d + 2 * i, e[0], e[1], e[2]);
    else put565(d + 2 * i, e[2], e[1], e[0]);
  });
}

// Output is wider than input, so source and destination must be separate rows: writing pixel 0 in
// place would already overwrite source bytes not yet read.
template <int Bits, bool Fill>
void indexTo888(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  const u8* pal = paletteOf(c, Bits);
  const bool sw = c->swapRB;
  forIndexes<Bits>(s, w, [&](MInt32 i, u32 x) {
    if (Fill && x == 0) return;
    const u8* e = pal + 4 * x;
    u8* o = d + 3 * i;
    o[0] = sw ? e[0] : e[2];
    o[1] = e[1];
    o[2] = sw ? e[2] : e[0];
  });
}

// Four bytes out: the colour bytes at c0, c0 + 1, c0 + 2 (the outer two
// exchanged by the flag), the alpha at a0. `reversed` starts from (e2, e1, e0).
template <int Bits, bool Fill, bool Reversed, int C0, int A0>
void indexTo32(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  const u8* pal = paletteOf(c, Bits);
  const bool sw = c->swapRB;
  // The template order and the run-time flag cancel each other when both are set. The 1-, 2- and
  // 4-bit converters use Reversed and the 8-bit one does not, which is why their flags in
  // g_mdConvertPairs are opposite for destinations 36 and 37. Changing one side alone exchanges
  // the outer colours.
  const bool outer = Reversed != sw;
  forIndexes<Bits>(s, w, [&](MInt32 i, u32 x) {
    if (Fill && x == 0) return;
    const u8* e = pal + 4 * x;
    u8* o = d + 4 * i;
    o[C0] = outer ? e[2] : e[0];
    o[C0 + 1] = e[1];
    o[C0 + 2] = outer ? e[0] : e[2];
    // Plain rows and 1-bit fill rows write alpha for each pixel they touch, through
    // _MdGetAlphaValue. Wider fill rows copy the palette alpha as it is, and only while
    // transparency is on; otherwise the destination keeps its old alpha.
    if (!Fill || Bits == 1) o[A0] = _MdGetAlphaValue(c, e[3]);
    else if (c->transparency) o[A0] = e[3];
  });
}

// The weights add up to 255 and the sum is divided by 255, so a white entry gives exactly 255.
// Palette byte 2 carries the weight 76 and byte 0 the weight 29, and swapRB has no influence.
template <int Bits>
void indexToGrey(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  const u8* pal = paletteOf(c, Bits);
  forIndexes<Bits>(s, w, [&](MInt32 i, u32 x) {
    const u8* e = pal + 4 * x;
    d[i] = u8((76 * e[2] + 150 * e[1] + 29 * e[0]) / 255);
  });
}

// ---- Grey sources ---------------------------------------------------------

template <int Bits, class F>
inline void forGreys(const u8* s, MInt32 w, F f) {
  // A 16-bit pixel is two separate bytes, grey first and then alpha, not one 16-bit number.
  // Narrower greys have no alpha of their own, so the callback gets 255.
  if constexpr (Bits == 16) {
    for (MInt32 i = 0; i < w; i++) f(i, u32(s[2 * i]), u32(s[2 * i + 1]));
  } else if constexpr (Bits == 8) {
    for (MInt32 i = 0; i < w; i++) f(i, u32(s[i]), 255u);
  } else {
    forIndexes<Bits>(s, w, [&](MInt32 i, u32 v) { f(i, greyOf<Bits>(v), 255u); });
  }
}

// The context is unnamed because nothing in it matters: all three components are equal, so swapRB
// could change nothing. For 16-bit sources the alpha byte is dropped.
template <int Bits, bool Fill>
void greyTo565(const u8* s, u8* d, MInt32 w, MDCONVERT*) {
  forGreys<Bits>(s, w, [&](MInt32 i, u32 g, u32) {
    if (Fill && g == 0) return;
    put565(d + 2 * i, g, g, g);
  });
}

template <int Bits, bool Fill>
void greyTo888(const u8* s, u8* d, MInt32 w, MDCONVERT*) {
  forGreys<Bits>(s, w, [&](MInt32 i, u32 g, u32) {
    if (Fill && g == 0) return;
    d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = u8(g);
  });
}

template <int Bits, bool Fill>
void greyTo32(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  forGreys<Bits>(s, w, [&](MInt32 i, u32 g, u32 a) {
    u8* o = d + 4 * i;
    if (Bits == 16) {
      // Plain 16-bit rows write all four bytes, and the source alpha is used only while
      // transparency is on.
      if (!Fill) {
        o[0] = o[1] = o[2] = u8(g);
        o[3] = c->transparency ? u8(a) : 255;
        return;
      }
      // Colour and alpha are decided separately in 16-bit fill mode. With transparency on, grey 0
      // with alpha 128 keeps the old colour but stores 128 as alpha; only a pixel with both bytes
      // 0 is left wholly alone.
      if (g) o[0] = o[1] = o[2] = u8(g);
      if (c->transparency && (g || a)) o[3] = u8(a);
      return;
    }
    if (Fill && g == 0) return;
    o[0] = o[1] = o[2] = u8(g);
    // Fill rows of 2, 4 and 8 bits leave the destination alpha as it was even where they write a
    // colour; 1-bit fill rows and all plain rows set it to 255.
    if (!Fill || Bits == 1) o[3] = 255;
  });
}

// memmove permits overlapping or identical rows. A negative width would turn into a huge size_t;
// MdConvertLine stops widths below 1 before they get here.
void grey8Copy(const u8* s, u8* d, MInt32 w, MDCONVERT*) { std::memmove(d, s, size_t(w)); }

// ---- 16-bit RGB sources ---------------------------------------------------

struct Fields {
  // Raw fields from the high bits to the low bits, not yet widened to a byte; which colour each
  // one holds depends on the format.
  u32 h, m, l;
};
inline Fields f565(u32 v) { return {(v >> 11) & 31, (v >> 5) & 63, v & 31}; }
// Bit 15 is masked away, so it has no effect on the result.
inline Fields f555(u32 v) { return {(v >> 10) & 31, (v >> 5) & 31, v & 31}; }
// The top four bits are ignored and do not reach the output as alpha.
inline Fields f444(u32 v) { return {(v >> 8) & 15, (v >> 4) & 15, v & 15}; }

// The pixel is read whole before the body runs, so converters that write two bytes or fewer per
// pixel can work in place.
template <class Body>
inline void for16(const u8* s, MInt32 w, Body b) {
  for (MInt32 i = 0; i < w; i++) b(i, get16(s + 2 * i));
}

void b5g5r5To565(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  const bool sw = c->swapRB;
  for16(s, w, [&](MInt32 i, u32 v) {
    Fields f = f555(v);
    // The middle field grows from five bits to six, hence a shift of 6 rather than 5: 31 becomes
    // 62 and the new low bit stays 0. The outer fields keep their width.
    put16(d + 2 * i, sw ? (f.l << 11) | (f.m << 6) | f.h : (f.h << 11) | (f.m << 6) | f.l);
  });
}
void b4g4r4To565(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  const bool sw = c->swapRB;
  for16(s, w, [&](MInt32 i, u32 v) {
    Fields f = f444(v);
    // Each 4-bit field is aligned to the top of its wider target, one extra bit for the outer ones
    // and two for the middle. A value of 15 becomes 30, 60 and 30, so full intensity stays
    // slightly below the maximum.
    put16(d + 2 * i, sw ? (f.l << 12) | (f.m << 7) | (f.h << 1) : (f.h << 12) | (f.m << 7) | (f.l << 1));
  });
}
// The components arrive by value, so the output may overlay the bytes they were read from. Values
// are cut to their low eight bits.
inline void put3(u8* o, u32 a, u32 b, u32 c, bool sw) {
  o[0] = u8(sw ? c : a);
  o[1] = u8(b);
  o[2] = u8(sw ? a : c);
}
// Widening by shift leaves the low bits zero, so the brightest pixel becomes 248, 252, 248 rather
// than 255 throughout.
void rgb565To888(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  for16(s, w, [&](MInt32 i, u32 v) { Fields f = f565(v); put3(d + 3 * i, f.h << 3, f.m << 2, f.l << 3, c->swapRB); });
}
void b5g5r5To888(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  for16(s, w, [&](MInt32 i, u32 v) { Fields f = f555(v); put3(d + 3 * i, f.h << 3, f.m << 3, f.l << 3, c->swapRB); });
}
void b4g4r4To888(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  for16(s, w, [&](MInt32 i, u32 v) { Fields f = f444(v); put3(d + 3 * i, f.l << 4, f.m << 4, f.h << 4, c->swapRB); });
}
// The outer fields have the same width, so the exchange loses nothing and a second pass restores
// the row. It ignores swapRB, which is why the table can use it in both directions with flag 0.
void reverse565(const u8* s, u8* d, MInt32 w, MDCONVERT*) {
  for16(s, w, [&](MInt32 i, u32 v) { Fields f = f565(v); put16(d + 2 * i, (f.l << 11) | (f.m << 5) | f.h); });
}
// This and b5g6r5ToGrey differ only in which outer field gets the weight 76, here the low one. The
// weights total 256, but because of the shifted fields the brightest pixel gives 64088 >> 8 = 250.
void r5g6b5ToGrey(const u8* s, u8* d, MInt32 w, MDCONVERT*) {
  for16(s, w, [&](MInt32 i, u32 v) { Fields f = f565(v); d[i] = u8((76 * (f.l << 3) + 150 * (f.m << 2) + 30 * (f.h << 3)) >> 8); });
}
void b5g6r5ToGrey(const u8* s, u8* d, MInt32 w, MDCONVERT*) {
  for16(s, w, [&](MInt32 i, u32 v) { Fields f = f565(v); d[i] = u8((76 * (f.h << 3) + 150 * (f.m << 2) + 30 * (f.l << 3)) >> 8); });
}

// ---- 24-bit sources -------------------------------------------------------

template <bool Fill>
void rgb888To565(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  for (MInt32 i = 0; i < w; i++, s += 3) {
    // The source pointer advances in the loop header, so skipping a pixel still moves on to the
    // next one, and the destination, addressed by i, stays in step.
    if (Fill && !s[0] && !s[1] && !s[2]) continue;
    if (c->swapRB) put565(d + 2 * i, s[2], s[1], s[0]);
    else put565(d + 2 * i, s[0], s[1], s[2]);
  }
}
template <bool Fill>
void reverse888(const u8* s, u8* d, MInt32 w, MDCONVERT*) {
  for (MInt32 i = 0; i < w; i++, s += 3) {
    if (Fill && !s[0] && !s[1] && !s[2]) continue;
    u8 a = s[0], b = s[1], e = s[2];  // the rows may be the same
    d[3 * i] = e;
    d[3 * i + 1] = b;
    d[3 * i + 2] = a;
  }
}
// Three colour bytes at C0 and a 255 alpha at A0.
template <bool Fill, int C0, int A0>
void rgb888To32(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  // The destination row must be a separate one, because four bytes are written for every three
  // read. In fill mode a black pixel leaves all four destination bytes alone, alpha included.
  for (MInt32 i = 0; i < w; i++, s += 3) {
    if (Fill && !s[0] && !s[1] && !s[2]) continue;
    u8* o = d + 4 * i;
    put3(o + C0, s[0], s[1], s[2], c->swapRB);
    o[A0] = 255;
  }
}
// The weights total 256 to match the shift by 8, so white comes out as exactly 255. It differs
// from r8g8b8ToGrey only in which outer byte gets 76.
void b8g8r8ToGrey(const u8* s, u8* d, MInt32 w, MDCONVERT*) {
  for (MInt32 i = 0; i < w; i++, s += 3) d[i] = u8((30 * s[0] + 150 * s[1] + 76 * s[2]) >> 8);
}
void r8g8b8ToGrey(const u8* s, u8* d, MInt32 w, MDCONVERT*) {
  for (MInt32 i = 0; i < w; i++, s += 3) d[i] = u8((76 * s[0] + 150 * s[1] + 30 * s[2]) >> 8);
}

// ---- 32-bit sources -------------------------------------------------------

// Colour bytes s0..s2 with alpha s3, flattened while transparency is on.
template <bool Fill, bool To565>
void rgba32ToRgb(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  const bool t = c->transparency;
  for (MInt32 i = 0; i < w; i++, s += 4) {
    // The skip also depends on transparency: with it off, the fill version writes black pixels
    // just like the plain one. Alpha plays no part in the test, so black is skipped whatever its
    // alpha.
    if (Fill && t && !s[0] && !s[1] && !s[2]) continue;
    // Flattening comes before the 565 packing, so the blend works on full 8-bit components. With
    // transparency off, alpha is simply dropped.
    u32 c0 = t ? overWhite(c, s[3], s[0]) : s[0];
    u32 c1 = t ? overWhite(c, s[3], s[1]) : s[1];
    u32 c2 = t ? overWhite(c, s[3], s[2]) : s[2];
    if (To565) {
      if (c->swapRB) put565(d + 2 * i, c2, c1, c0);
      else put565(d + 2 * i, c0, c1, c2);
    } else {
      put3(d + 3 * i, c0, c1, c2, c->swapRB);
    }
  }
}
void a8b8g8r8To565(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  for (MInt32 i = 0; i < w; i++, s += 4) {
    // Blends regardless of the transparency flag, unlike rgba32ToRgb. With transColor at its
    // initial 0, alpha 0 keeps the colour and 255 gives white, so callers whose 255 means opaque
    // must call MdSetTransColor with 255 first.
    u32 c1 = overWhite(c, s[0], s[1]), c2 = overWhite(c, s[0], s[2]), c3 = overWhite(c, s[0], s[3]);
    if (c->swapRB) put565(d + 2 * i, c3, c2, c1);
    else put565(d + 2 * i, c1, c2, c3);
  }
}
template <bool Fill>
void a8b8g8r8To888(const u8* s, u8* d, MInt32 w, MDCONVERT* c) {
  // Fill mode always blends; plain mode blends only while transparency is on and otherwise copies
  // the colour bytes.
  const bool blend = Fill || c->transparency;
  for (MInt32 i = 0; i < w; i++, s += 4) {
    // All four bytes must be 0 for a skip, so a black pixel with nonzero alpha is still blended
    // and written.
    if (Fill && !s[0] && !s[1] && !s[2] && !s[3]) continue;
    u32 c1 = blend ? overWhite(c, s[0], s[1]) : s[1];
    u32 c2 = blend ? overWhite(c, s[0], s[2]) : s[2];
    u32 c3 = blend ? overWhite(c, s[0], s[3]) : s[3];
    put3(d + 3 * i, c1, c2, c3, c->swapRB);
  }
}
template <bool Fill>
void r8g8b8a8ToB8g8r8a8(const u8* s, u8* d, MInt32 w, MDCONVERT*) {
  for (MInt32 i = 0; i < w; i++, s += 4) {
    if (Fill && !s[0] && !s[1] && !s[2]) continue;
    // All four bytes are read before the first write, so the source and destination rows may be
    // the same. Alpha stays in byte 3, and running the conversion twice restores the row.
    u8 a = s[0], b = s[1], e = s[2], f = s[3];
    u8* o = d + 4 * i;
    o[0] = e;
    o[1] = b;
    o[2] = a;
    o[3] = f;
  }
}
template <bool Fill>
void a8r8g8b8ToB8g8r8a8(const u8* s, u8* d, MInt32 w, MDCONVERT*) {
  for (MInt32 i = 0; i < w; i++, s += 4) {
    // Alpha in byte 0 is left out of the test: a black pixel is skipped whatever its alpha, and
    // the destination keeps its own alpha too.
    if (Fill && !s[1] && !s[2] && !s[3]) continue;
    // The whole pixel is reversed, moving alpha from byte 0 to byte 3. Reading everything first
    // allows conversion in place.
    u8 a = s[0], b = s[1], e = s[2], f = s[3];
    u8* o = d + 4 * i;
    o[0] = f;
    o[1] = e;
    o[2] = b;
    o[3] = a;
  }
}

// ---- Icons ----------------------------------------------------------------

inline u8 maskAlpha(const u8* mask, MInt32 p) { return (mask[p >> 3] >> (7 - (p & 7))) & 1 ? 0 : 255; }

// Same colour path as indexTo32, but the palette's alpha byte and the transparency settings are
// not consulted; alpha comes from the mask alone.
template <int Bits, bool Reversed>
void indexIco(const u8* s, const u8* mask, u8* d, MInt32 w, MDCONVERT* c) {
  const u8* pal = paletteOf(c, Bits);
  const bool outer = Reversed != bool(c->swapRB);
  forIndexes<Bits>(s, w, [&](MInt32 i, u32 x) {
    const u8* e = pal + 4 * x;
    u8* o = d + 4 * i;
    o[0] = outer ? e[2] : e[0];
    o[1] = e[1];
    o[2] = outer ? e[0] : e[2];
    // A set mask bit means alpha 0, a clear one 255. The mask has one bit per pixel, high bit
    // first: pixel 10 is byte 1, shifted right by 5.
    o[3] = maskAlpha(mask, i);
  });
}

}  // namespace

// ---- Named converters -----------------------------------------------------

#define MD_PLAIN(name, ...) \
  void _MdConvert##name(const MUInt8* s, MUInt8* d, MInt32 w, MDCONVERT* c) { __VA_ARGS__(s, d, w, c); }
// Template names with a comma must be passed in parentheses, or the preprocessor would split them
// into two macro arguments. The twins have the same signature, so either one fits the rowFunction
// pointer.
#define MD_BOTH(name, plain, fill) \
  MD_PLAIN(name, plain)            \
  void _MdConvert##name##WithMask(const MUInt8* s, MUInt8* d, MInt32 w, MDCONVERT* c) { fill(s, d, w, c); }

MD_BOTH(Index1ToRGB565, (indexTo565<1, false>), (indexTo565<1, true>))
MD_BOTH(Index2ToRGB565, (indexTo565<2, false>), (indexTo565<2, true>))
MD_BOTH(Index4ToRGB565, (indexTo565<4, false>), (indexTo565<4, true>))
MD_BOTH(Index8ToRGB565, (indexTo565<8, false>), (indexTo565<8, true>))
MD_BOTH(Index1ToRGB888, (indexTo888<1, false>), (indexTo888<1, true>))
MD_BOTH(Index2ToRGB888, (indexTo888<2, false>), (indexTo888<2, true>))
MD_BOTH(Index4ToRGB888, (indexTo888<4, false>), (indexTo888<4, true>))
MD_BOTH(Index8ToRGB888, (indexTo888<8, false>), (indexTo888<8, true>))
MD_BOTH(Index1ToRGBA8888, (indexTo32<1, false, true, 0, 3>), (indexTo32<1, true, true, 0, 3>))
MD_BOTH(Index2ToRGBA8888, (indexTo32<2, false, true, 0, 3>), (indexTo32<2, true, true, 0, 3>))
MD_BOTH(Index4ToRGBA8888, (indexTo32<4, false, true, 0, 3>), (indexTo32<4, true, true, 0, 3>))
MD_BOTH(Index8ToRGBA8888, (indexTo32<8, false, false, 0, 3>), (indexTo32<8, true, false, 0, 3>))
MD_BOTH(Index8ToARGB8888, (indexTo32<8, false, false, 1, 0>), (indexTo32<8, true, false, 1, 0>))
MD_PLAIN(Index8ToGRAY8, indexToGrey<8>)
void _MdConverINDEX4ToGREY(const MUInt8* s, MUInt8* d, MInt32 w, MDCONVERT* c) { indexToGrey<4>(s, d, w, c); }

MD_BOTH(Gray1ToRGB565, (greyTo565<1, false>), (greyTo565<1, true>))
MD_BOTH(Gray2ToRGB565, (greyTo565<2, false>), (greyTo565<2, true>))
MD_BOTH(Gray4ToRGB565, (greyTo565<4, false>), (greyTo565<4, true>))
MD_BOTH(Gray8ToRGB565, (greyTo565<8, false>), (greyTo565<8, true>))
MD_BOTH(Gray16ToRGB565, (greyTo565<16, false>), (greyTo565<16, true>))
MD_BOTH(Gray1ToRGB888, (greyTo888<1, false>), (greyTo888<1, true>))
MD_BOTH(Gray2ToRGB888, (greyTo888<2, false>), (greyTo888<2, true>))
MD_BOTH(Gray4ToRGB888, (greyTo888<4, false>), (greyTo888<4, true>))
MD_BOTH(Gray8ToRGB888, (greyTo888<8, false>), (greyTo888<8, true>))
MD_BOTH(Gray16ToRGB888, (greyTo888<16, false>), (greyTo888<16, true>))
MD_BOTH(Gray1ToRGBA8888, (greyTo32<1, false>), (greyTo32<1, true>))
MD_BOTH(Gray2ToRGBA8888, (greyTo32<2, false>), (greyTo32<2, true>))
MD_BOTH(Gray4ToRGBA8888, (greyTo32<4, false>), (greyTo32<4, true>))
MD_BOTH(Gray8ToRGBA8888, (greyTo32<8, false>), (greyTo32<8, true>))
MD_BOTH(Gray16ToRGBA8888, (greyTo32<16, false>), (greyTo32<16, true>))
MD_PLAIN(GRAY8ToGRAY8, grey8Copy)

MD_PLAIN(B5G5R5ToRGB565, b5g5r5To565)
MD_PLAIN(B4G4R4ToRGB565, b4g4r4To565)
MD_PLAIN(RGB565ToRGB888, rgb565To888)
MD_PLAIN(B5G5R5ToRGB888, b5g5r5To888)
MD_PLAIN(B4G4R4ToRGB888, b4g4r4To888)
MD_PLAIN(Reverse565, reverse565)
MD_PLAIN(R5G6B5ToGRAY8, r5g6b5ToGrey)
MD_PLAIN(B5G6R5ToGRAY8, b5g6r5ToGrey)

MD_BOTH(RGB888ToRGB565, rgb888To565<false>, rgb888To565<true>)
MD_BOTH(Reverse888, reverse888<false>, reverse888<true>)
MD_BOTH(RGB888ToR8G8B8A8, (rgb888To32<false, 0, 3>), (rgb888To32<true, 0, 3>))
MD_BOTH(RGB888ToA8B8G8R8, (rgb888To32<false, 1, 0>), (rgb888To32<true, 1, 0>))
MD_PLAIN(B8G8R8ToGRAY8, b8g8r8ToGrey)
MD_PLAIN(R8G8B8ToGRAY8, r8g8b8ToGrey)
void _MdConverR8G8B8ToGREY(const MUInt8* s, MUInt8* d, MInt32 w, MDCONVERT* c) { r8g8b8ToGrey(s, d, w, c); }

// This name and the next one share their bodies; the byte order that tells them apart comes only
// from the swapRB flag of the table row.
MD_BOTH(B8G8R8A8ToRGB565, (rgba32ToRgb<false, true>), (rgba32ToRgb<true, true>))
MD_BOTH(R8G8B8A8ToRGB565, (rgba32ToRgb<false, true>), (rgba32ToRgb<true, true>))
MD_BOTH(B8G8R8A8ToRGB888, (rgba32ToRgb<false, false>), (rgba32ToRgb<true, false>))
MD_PLAIN(A8B8G8R8ToRGB565, a8b8g8r8To565)
MD_BOTH(A8B8G8R8ToRGB888, a8b8g8r8To888<false>, a8b8g8r8To888<true>)
MD_BOTH(R8G8B8A8ToB8G8R8A8, r8g8b8a8ToB8g8r8a8<false>, r8g8b8a8ToB8g8r8a8<true>)
MD_BOTH(A8R8G8B8ToB8G8R8A8, a8r8g8b8ToB8g8r8a8<false>, a8r8g8b8ToB8g8r8a8<true>)

void _MdConvertIndex1ToRGBA8888_ICO(const MUInt8* s, const MUInt8* m, MUInt8* d, MInt32 w, MDCONVERT* c) { indexIco<1, true>(s, m, d, w, c); }
void _MdConvertIndex2ToRGBA8888_ICO(const MUInt8* s, const MUInt8* m, MUInt8* d, MInt32 w, MDCONVERT* c) { indexIco<2, true>(s, m, d, w, c); }
void _MdConvertIndex4ToRGBA8888_ICO(const MUInt8* s, const MUInt8* m, MUInt8* d, MInt32 w, MDCONVERT* c) { indexIco<4, true>(s, m, d, w, c); }
// Not reversed, unlike the narrower depths. The 8-bit table rows carry the opposite flag, so for
// destination 36 both 22 (reversed, flag 0) and 25 (not reversed, flag 1) start from palette byte
// 2.
void _MdConvertIndex8ToRGBA8888_ICO(const MUInt8* s, const MUInt8* m, MUInt8* d, MInt32 w, MDCONVERT* c) { indexIco<8, false>(s, m, d, w, c); }
// Reads no palette; only swapRB is taken from the context, as set by _MdInitFunc for the pair.
void _MdConvertRGB888ToR8G8B8A8_ICO(const MUInt8* s, const MUInt8* m, MUInt8* d, MInt32 w, MDCONVERT* c) {
  for (MInt32 i = 0; i < w; i++, s += 3) {
    put3(d + 4 * i, s[0], s[1], s[2], c->swapRB);
    d[4 * i + 3] = maskAlpha(m, i);
  }
}

// Each row gives source, destination, name, plain function, fill function and the swapRB value.
// One function can serve two destinations: 1 to 5 and 1 to 6 differ only in the flag. A null fill
// entry makes MdSetFillMode refuse the pair. Keep pairs unique, because findPair returns the first
// match.
const MdConvertPair g_mdConvertPairs[] = {
    {1, 2, "Reverse888", _MdConvertReverse888, _MdConvertReverse888WithMask, 0},
    {1, 5, "RGB888ToRGB565", _MdConvertRGB888ToRGB565, _MdConvertRGB888ToRGB565WithMask, 0},
    {1, 6, "RGB888ToRGB565", _MdConvertRGB888ToRGB565, _MdConvertRGB888ToRGB565WithMask, 1},
    {1, 18, "R8G8B8ToGREY", _MdConverR8G8B8ToGREY, nullptr, 0},
    {1, 29, "R8G8B8ToGRAY8", _MdConvertR8G8B8ToGRAY8, nullptr, 0},
    {1, 34, "RGB888ToA8B8G8R8", _MdConvertRGB888ToA8B8G8R8, _MdConvertRGB888ToA8B8G8R8WithMask, 1},
    {1, 36, "RGB888ToR8G8B8A8", _MdConvertRGB888ToR8G8B8A8, _MdConvertRGB888ToR8G8B8A8WithMask, 0},
    {1, 37, "RGB888ToR8G8B8A8", _MdConvertRGB888ToR8G8B8A8, _MdConvertRGB888ToR8G8B8A8WithMask, 1},
    {2, 1, "Reverse888", _MdConvertReverse888, _MdConvertReverse888WithMask, 0},
    {2, 5, "RGB888ToRGB565", _MdConvertRGB888ToRGB565, _MdConvertRGB888ToRGB565WithMask, 1},
    {2, 6, "RGB888ToRGB565", _MdConvertRGB888ToRGB565, _MdConvertRGB888ToRGB565WithMask, 0},
    {2, 18, "R8G8B8ToGREY", _MdConverR8G8B8ToGREY, nullptr, 1},
    {2, 29, "B8G8R8ToGRAY8", _MdConvertB8G8R8ToGRAY8, nullptr, 0},
    {2, 34, "RGB888ToA8B8G8R8", _MdConvertRGB888ToA8B8G8R8, _MdConvertRGB888ToA8B8G8R8WithMask, 0},
    {2, 36, "RGB888ToR8G8B8A8", _MdConvertRGB888ToR8G8B8A8, _MdConvertRGB888ToR8G8B8A8WithMask, 1},
    {2, 37, "RGB888ToR8G8B8A8", _MdConvertRGB888ToR8G8B8A8, _MdConvertRGB888ToR8G8B8A8WithMask, 0},
    {5, 1, "RGB565ToRGB888", _MdConvertRGB565ToRGB888, nullptr, 0},
    {5, 2, "RGB565ToRGB888", _MdConvertRGB565ToRGB888, nullptr, 1},
    {5, 6, "Reverse565", _MdConvertReverse565, nullptr, 0},
    {5, 29, "R5G6B5ToGRAY8", _MdConvertR5G6B5ToGRAY8, nullptr, 0},
    {6, 1, "RGB565ToRGB888", _MdConvertRGB565ToRGB888, nullptr, 1},
    {6, 2, "RGB565ToRGB888", _MdConvertRGB565ToRGB888, nullptr, 0},
    {6, 5, "Reverse565", _MdConvertReverse565, nullptr, 0},
    {6, 29, "B5G6R5ToGRAY8", _MdConvertB5G6R5ToGRAY8, nullptr, 0},
    {22, 1, "Index1ToRGB888", _MdConvertIndex1ToRGB888, _MdConvertIndex1ToRGB888WithMask, 0},
    {22, 2, "Index1ToRGB888", _MdConvertIndex1ToRGB888, _MdConvertIndex1ToRGB888WithMask, 1},
    {22, 5, "Index1ToRGB565", _MdConvertIndex1ToRGB565, _MdConvertIndex1ToRGB565WithMask, 0},
    {22, 6, "Index1ToRGB565", _MdConvertIndex1ToRGB565, _MdConvertIndex1ToRGB565WithMask, 1},
    {22, 36, "Index1ToRGBA8888", _MdConvertIndex1ToRGBA8888, _MdConvertIndex1ToRGBA8888WithMask, 0},
    {22, 37, "Index1ToRGBA8888", _MdConvertIndex1ToRGBA8888, _MdConvertIndex1ToRGBA8888WithMask, 1},
    {23, 1, "Index2ToRGB888", _MdConvertIndex2ToRGB888, _MdConvertIndex2ToRGB888WithMask, 0},
    {23, 2, "Index2ToRGB888", _MdConvertIndex2ToRGB888, _MdConvertIndex2ToRGB888WithMask, 1},
    {23, 5, "Index2ToRGB565", _MdConvertIndex2ToRGB565, _MdConvertIndex2ToRGB565WithMask, 0},
    {23, 6, "Index2ToRGB565", _MdConvertIndex2ToRGB565, _MdConvertIndex2ToRGB565WithMask, 1},
    {23, 36, "Index2ToRGBA8888", _MdConvertIndex2ToRGBA8888, _MdConvertIndex2ToRGBA8888WithMask, 0},
    {23, 37, "Index2ToRGBA8888", _MdConvertIndex2ToRGBA8888, _MdConvertIndex2ToRGBA8888WithMask, 1},
    {24, 1, "Index4ToRGB888", _MdConvertIndex4ToRGB888, _MdConvertIndex4ToRGB888WithMask, 0},
    {24, 2, "Index4ToRGB888", _MdConvertIndex4ToRGB888, _MdConvertIndex4ToRGB888WithMask, 1},
    {24, 5, "Index4ToRGB565", _MdConvertIndex4ToRGB565, _MdConvertIndex4ToRGB565WithMask, 0},
    {24, 6, "Index4ToRGB565", _MdConvertIndex4ToRGB565, _MdConvertIndex4ToRGB565WithMask, 1},
    {24, 18, "INDEX4ToGREY", _MdConverINDEX4ToGREY, nullptr, 0},
    {24, 36, "Index4ToRGBA8888", _MdConvertIndex4ToRGBA8888, _MdConvertIndex4ToRGBA8888WithMask, 0},
    {24, 37, "Index4ToRGBA8888", _MdConvertIndex4ToRGBA8888, _MdConvertIndex4ToRGBA8888WithMask, 1},
    {25, 1, "Index8ToRGB888", _MdConvertIndex8ToRGB888, _MdConvertIndex8ToRGB888WithMask, 0},
    {25, 2, "Index8ToRGB888", _MdConvertIndex8ToRGB888, _MdConvertIndex8ToRGB888WithMask, 1},
    {25, 5, "Index8ToRGB565", _MdConvertIndex8ToRGB565, _MdConvertIndex8ToRGB565WithMask, 0},
    {25, 6, "Index8ToRGB565", _MdConvertIndex8ToRGB565, _MdConvertIndex8ToRGB565WithMask, 1},
    {25, 18, "Index8ToGRAY8", _MdConvertIndex8ToGRAY8, nullptr, 0},
    {25, 29, "Index8ToGRAY8", _MdConvertIndex8ToGRAY8, nullptr, 0},
    {25, 34, "Index8ToARGB8888", _MdConvertIndex8ToARGB8888, _MdConvertIndex8ToARGB8888WithMask, 0},
    {25, 35, "Index8ToARGB8888", _MdConvertIndex8ToARGB8888, _MdConvertIndex8ToARGB8888WithMask, 1},
    {25, 36, "Index8ToRGBA8888", _MdConvertIndex8ToRGBA8888, _MdConvertIndex8ToRGBA8888WithMask, 1},
    {25, 37, "Index8ToRGBA8888", _MdConvertIndex8ToRGBA8888, _MdConvertIndex8ToRGBA8888WithMask, 0},
    {26, 1, "Gray1ToRGB888", _MdConvertGray1ToRGB888, _MdConvertGray1ToRGB888WithMask, 0},
    {26, 2, "Gray1ToRGB888", _MdConvertGray1ToRGB888, _MdConvertGray1ToRGB888WithMask, 0},
    {26, 5, "Gray1ToRGB565", _MdConvertGray1ToRGB565, _MdConvertGray1ToRGB565WithMask, 0},
    {26, 6, "Gray1ToRGB565", _MdConvertGray1ToRGB565, _MdConvertGray1ToRGB565WithMask, 0},
    {26, 36, "Gray1ToRGBA8888", _MdConvertGray1ToRGBA8888, _MdConvertGray1ToRGBA8888WithMask, 0},
    {26, 37, "Gray1ToRGBA8888", _MdConvertGray1ToRGBA8888, _MdConvertGray1ToRGBA8888WithMask, 0},
    {27, 1, "Gray2ToRGB888", _MdConvertGray2ToRGB888, _MdConvertGray2ToRGB888WithMask, 0},
    {27, 2, "Gray2ToRGB888", _MdConvertGray2ToRGB888, _MdConvertGray2ToRGB888WithMask, 0},
    {27, 5, "Gray2ToRGB565", _MdConvertGray2ToRGB565, _MdConvertGray2ToRGB565WithMask, 0},
    {27, 6, "Gray2ToRGB565", _MdConvertGray2ToRGB565, _MdConvertGray2ToRGB565WithMask, 0},
    {27, 36, "Gray2ToRGBA8888", _MdConvertGray2ToRGBA8888, _MdConvertGray2ToRGBA8888WithMask, 0},
    {27, 37, "Gray2ToRGBA8888", _MdConvertGray2ToRGBA8888, _MdConvertGray2ToRGBA8888WithMask, 0},
    {28, 1, "Gray4ToRGB888", _MdConvertGray4ToRGB888, _MdConvertGray4ToRGB888WithMask, 0},
    {28, 2, "Gray4ToRGB888", _MdConvertGray4ToRGB888, _MdConvertGray4ToRGB888WithMask, 0},
    {28, 5, "Gray4ToRGB565", _MdConvertGray4ToRGB565, _MdConvertGray4ToRGB565WithMask, 0},
    {28, 6, "Gray4ToRGB565", _MdConvertGray4ToRGB565, _MdConvertGray4ToRGB565WithMask, 0},
    {28, 36, "Gray4ToRGBA8888", _MdConvertGray4ToRGBA8888, _MdConvertGray4ToRGBA8888WithMask, 0},
    {28, 37, "Gray4ToRGBA8888", _MdConvertGray4ToRGBA8888, _MdConvertGray4ToRGBA8888WithMask, 0},
    {29, 1, "Gray8ToRGB888", _MdConvertGray8ToRGB888, _MdConvertGray8ToRGB888WithMask, 0},
    {29, 2, "Gray8ToRGB888", _MdConvertGray8ToRGB888, _MdConvertGray8ToRGB888WithMask, 0},
    {29, 5, "Gray8ToRGB565", _MdConvertGray8ToRGB565, _MdConvertGray8ToRGB565WithMask, 0},
    {29, 6, "Gray8ToRGB565", _MdConvertGray8ToRGB565, _MdConvertGray8ToRGB565WithMask, 0},
    {29, 29, "GRAY8ToGRAY8", _MdConvertGRAY8ToGRAY8, nullptr, 0},
    {29, 36, "Gray8ToRGBA8888", _MdConvertGray8ToRGBA8888, _MdConvertGray8ToRGBA8888WithMask, 0},
    {29, 37, "Gray8ToRGBA8888", _MdConvertGray8ToRGBA8888, _MdConvertGray8ToRGBA8888WithMask, 0},
    {30, 1, "Gray16ToRGB888", _MdConvertGray16ToRGB888, _MdConvertGray16ToRGB888WithMask, 0},
    {30, 2, "Gray16ToRGB888", _MdConvertGray16ToRGB888, _MdConvertGray16ToRGB888WithMask, 0},
    {30, 5, "Gray16ToRGB565", _MdConvertGray16ToRGB565, _MdConvertGray16ToRGB565WithMask, 0},
    {30, 6, "Gray16ToRGB565", _MdConvertGray16ToRGB565, _MdConvertGray16ToRGB565WithMask, 0},
    {30, 36, "Gray16ToRGBA8888", _MdConvertGray16ToRGBA8888, _MdConvertGray16ToRGBA8888WithMask, 0},
    {30, 37, "Gray16ToRGBA8888", _MdConvertGray16ToRGBA8888, _MdConvertGray16ToRGBA8888WithMask, 0},
    {31, 1, "B5G5R5ToRGB888", _MdConvertB5G5R5ToRGB888, nullptr, 1},
    {31, 2, "B5G5R5ToRGB888", _MdConvertB5G5R5ToRGB888, nullptr, 0},
    {31, 5, "B5G5R5ToRGB565", _MdConvertB5G5R5ToRGB565, nullptr, 1},
    {31, 6, "B5G5R5ToRGB565", _MdConvertB5G5R5ToRGB565, nullptr, 0},
    {32, 1, "B5G5R5ToRGB888", _MdConvertB5G5R5ToRGB888, nullptr, 0},
    {32, 2, "B5G5R5ToRGB888", _MdConvertB5G5R5ToRGB888, nullptr, 1},
    {32, 5, "B5G5R5ToRGB565", _MdConvertB5G5R5ToRGB565, nullptr, 0},
    {32, 6, "B5G5R5ToRGB565", _MdConvertB5G5R5ToRGB565, nullptr, 1},
    {33, 1, "B4G4R4ToRGB888", _MdConvertB4G4R4ToRGB888, nullptr, 1},
    {33, 2, "B4G4R4ToRGB888", _MdConvertB4G4R4ToRGB888, nullptr, 0},
    {33, 5, "B4G4R4ToRGB565", _MdConvertB4G4R4ToRGB565, nullptr, 1},
    {33, 6, "B4G4R4ToRGB565", _MdConvertB4G4R4ToRGB565, nullptr, 0},
    {34, 1, "A8B8G8R8ToRGB888", _MdConvertA8B8G8R8ToRGB888, _MdConvertA8B8G8R8ToRGB888WithMask, 1},
    {34, 2, "A8B8G8R8ToRGB888", _MdConvertA8B8G8R8ToRGB888, _MdConvertA8B8G8R8ToRGB888WithMask, 0},
    {34, 5, "A8B8G8R8ToRGB565", _MdConvertA8B8G8R8ToRGB565, nullptr, 1},
    {34, 6, "A8B8G8R8ToRGB565", _MdConvertA8B8G8R8ToRGB565, nullptr, 0},
    {34, 37, "A8R8G8B8ToB8G8R8A8", _MdConvertA8R8G8B8ToB8G8R8A8, _MdConvertA8R8G8B8ToB8G8R8A8WithMask, 0},
    {36, 1, "B8G8R8A8ToRGB888", _MdConvertB8G8R8A8ToRGB888, _MdConvertB8G8R8A8ToRGB888WithMask, 0},
    {36, 2, "B8G8R8A8ToRGB888", _MdConvertB8G8R8A8ToRGB888, _MdConvertB8G8R8A8ToRGB888WithMask, 1},
    {36, 5, "R8G8B8A8ToRGB565", _MdConvertR8G8B8A8ToRGB565, _MdConvertR8G8B8A8ToRGB565WithMask, 0},
    {36, 6, "R8G8B8A8ToRGB565", _MdConvertR8G8B8A8ToRGB565, _MdConvertR8G8B8A8ToRGB565WithMask, 1},
    {36, 37, "R8G8B8A8ToB8G8R8A8", _MdConvertR8G8B8A8ToB8G8R8A8, _MdConvertR8G8B8A8ToB8G8R8A8WithMask, 0},
    {37, 1, "B8G8R8A8ToRGB888", _MdConvertB8G8R8A8ToRGB888, _MdConvertB8G8R8A8ToRGB888WithMask, 1},
    {37, 2, "B8G8R8A8ToRGB888", _MdConvertB8G8R8A8ToRGB888, _MdConvertB8G8R8A8ToRGB888WithMask, 0},
    {37, 5, "B8G8R8A8ToRGB565", _MdConvertB8G8R8A8ToRGB565, _MdConvertB8G8R8A8ToRGB565WithMask, 1},
    {37, 6, "B8G8R8A8ToRGB565", _MdConvertB8G8R8A8ToRGB565, _MdConvertB8G8R8A8ToRGB565WithMask, 0},
    {37, 36, "R8G8B8A8ToB8G8R8A8", _MdConvertR8G8B8A8ToB8G8R8A8, _MdConvertR8G8B8A8ToB8G8R8A8WithMask, 0},
};
const MUInt32 g_mdConvertPairCount = sizeof(g_mdConvertPairs) / sizeof(g_mdConvertPairs[0]);

namespace {

// The key holds the source in the upper 16 bits and the destination in the lower 16, so the pair 1
// to 5 is 0x10005. The whole key must match; stray bits lead to null.
const MdConvertPair* findPair(MUInt32 key) {
  for (const MdConvertPair& p : g_mdConvertPairs)
    if (((p.source << 16) | p.destination) == key) return &p;
  return nullptr;
}

}  // namespace

// Needs ctx->key to be set. On failure the row function ends up null and the flag 0, a state in
// which MdConvertLine does nothing. Calling it again after MdSetFillMode returns to the plain
// converter.
MUInt32 _MdInitFunc(MDCONVERT* ctx) {
  ctx->swapRB = 0;
  const MdConvertPair* p = findPair(ctx->key);
  if (!p) {
    ctx->rowFunction = nullptr;
    return IMG_ERR_UNSUPPORTED;
  }
  ctx->rowFunction = p->plain;
  ctx->swapRB = p->swapRB;
  return IMG_OK;
}

// On success the caller owns the context and must release it with MdUninitConvert. Given a valid
// out pointer, each failure leaves null in it.
MUInt32 MdInitConvert(MUInt32 key, MDCONVERT** out) {
  if (!out) return IMG_ERR_INVALID_PARAM;
  *out = nullptr;
  // Zeroed memory is part of the contract: null palettes can be freed or replaced straight away,
  // options start switched off, and the null icoRowFunction keeps MdConvertLine_ICO idle until
  // MdSetbICOTransColor picks one.
  auto* c = static_cast<MDCONVERT*>(std::calloc(1, sizeof(MDCONVERT)));
  if (!c) return IMG_ERR_NO_MEMORY;
  c->key = key;
  // The depths stored here later tell MdSetPallette how many entries to copy. The mask drops the
  // key's top bit for this query only; the pair lookup still compares the full key.
  c->sourceDepth = MdUtilsGetColorDepth((key >> 16) & 0x7FFF);
  c->destinationDepth = MdUtilsGetColorDepth(key & 0xFFFF);
  if (_MdInitFunc(c) != IMG_OK) {
    // A plain free is enough, since no palette can have been attached yet.
    std::free(c);
    return IMG_ERR_UNSUPPORTED;
  }
  *out = c;
  return IMG_OK;
}

// Accepts null. It also ends the life of the palette that MdGetPalette handed out.
void MdUninitConvert(MDCONVERT* c) {
  if (!c) return;
  std::free(c->sourcePalette);
  std::free(c->destinationPalette);
  std::free(c);
}

// A missing context, an unsupported pair or a width below 1 leaves the destination untouched and
// reports nothing. The row functions rely on this guard and check none of it themselves.
void MdConvertLine(const MUInt8* src, MUInt8* dst, MInt32 width, MDCONVERT* c) {
  if (!c || !c->rowFunction || width < 1) return;
  c->rowFunction(src, dst, width, c);
}

// Uses its own function pointer, so fill mode has no effect here, and MdSetbICOTransColor must
// have been called for a supported pair.
void MdConvertLine_ICO(const MUInt8* src, const MUInt8* mask, MUInt8* dst, MInt32 width, MDCONVERT* c) {
  if (!c || !c->icoRowFunction || width < 1) return;
  c->icoRowFunction(src, mask, dst, width, c);
}

// Converts one row with a temporary zeroed context, so transparency and alpha options are at their
// defaults. The destination id must fit in 16 bits, or it would spill into the source half of the
// key. A width below 1 still returns IMG_OK.
MUInt32 MdConvertRGB(const MUInt8* src, MUInt8* dst, MUInt32 sourceId, MUInt32 destinationId, MInt32 width) {
  MDCONVERT c{};
  c.key = (sourceId << 16) | destinationId;
  if (_MdInitFunc(&c) != IMG_OK) return IMG_ERR_UNSUPPORTED;
  // Sources 22 and 23 are let through because paletteOf has built-in 1- and 2-bit tables for them.
  if (sourceId == 24 || sourceId == 25) return IMG_ERR_UNSUPPORTED;  // no palette to read
  c.sourceDepth = MdUtilsGetColorDepth(sourceId);
  c.destinationDepth = MdUtilsGetColorDepth(destinationId);
  MdConvertLine(src, dst, width, &c);
  return IMG_OK;
}

// Used in two places: overWhite reads it for each pixel, and MdSetPallette copies its low byte
// into a background entry. The options MdSetPallette reads must therefore be set before it runs,
// since changing them later does not alter the stored palette.
void MdSetTransColor(MDCONVERT* c, MUInt32 v) { c->transColor = v; }
// The separate backgroundSet flag lets a background of 0 count as chosen. The lowest byte of the
// colour becomes byte 0 of the palette entry.
void MdSetBackGroundColor(MDCONVERT* c, MUInt32 colour) {
  c->background = colour;
  c->backgroundSet = 1;
}
// This and MdSetbTransColorPng share the transparency field, so the last call decides it: GIF on
// followed by PNG off leaves gifTransparency at 1 but transparency at 0.
void MdSetbTransColorGif(MDCONVERT* c, MUInt32 flag) { c->transparency = c->gifTransparency = flag; }
void MdSetbTransColorPng(MDCONVERT* c, MUInt32 flag) { c->transparency = c->pngTransparency = flag; }
void MdSetdwTransColorGif(MDCONVERT* c, MUInt32 index) { c->gifTransIndex = index; }
void MdSetbSupportTransparency(MDCONVERT* c, MUInt32 flag) { c->supportTransparency = flag; }
// Only set = 1 with value = 0 has an effect in _MdGetAlphaValue, where it inverts the alpha; other
// combinations behave as if nothing was set.
void MdSetAlpha(MDCONVERT* c, MUInt32 set, MUInt32 value) {
  c->alphaSet = set;
  c->alphaValue = value;
}

// Without transparency the result is constant, 255 normally and 0 in inverted mode. With it, the
// palette alpha passes through or is inverted, so 64 becomes 191.
MUInt8 _MdGetAlphaValue(const MDCONVERT* c, MUInt8 a) {
  if (c->alphaSet == 1 && c->alphaValue == 0) return c->transparency ? MUInt8(255 - a) : 0;
  return c->transparency ? a : 255;
}

// Stores private copies, so the caller keeps ownership of both inputs, which must hold four bytes
// for each of the 2^depth entries. A null input, or a depth other than 1, 2, 4 or 8, leaves that
// side unchanged and is not an error.
MUInt32 MdSetPallette(MDCONVERT* c, const MUInt8* sp, const MUInt8* dp) {
  const u32 sd = c->sourceDepth, dd = c->destinationDepth;
  if (sp && (sd == 1 || sd == 2 || sd == 4 || sd == 8)) {
    const u32 n = 1u << sd;
    // The old palette goes first, so sp must not point into it. If the allocation then fails, the
    // field is null rather than dangling, and paletteOf falls back to its built-in tables.
    std::free(c->sourcePalette);
    c->sourcePalette = static_cast<u8*>(std::malloc(4 * n));
    if (!c->sourcePalette) return IMG_ERR_NO_MEMORY;
    u8* out = c->sourcePalette;
    const u8 bg[4] = {u8(c->background), u8(c->background >> 8), u8(c->background >> 16), u8(c->transColor)};
    for (u32 i = 0; i < n; i++) {
      const u8* e = sp + 4 * i;
      u8* o = out + 4 * i;
      std::memcpy(o, e, 4);
      // PNG handling takes precedence when both flags are set. If neither branch applies, as with
      // PNG and supportTransparency on, the entry stays an exact copy with its alpha.
      if (!c->pngTransparency && c->gifTransparency) {
        // GIF entries become opaque whatever alpha the caller supplied; only the transparent index
        // is treated differently below.
        o[3] = 255;
        // An index beyond the palette matches no entry. For the match, a chosen background colour
        // comes first; without one the entry turns opaque white, or, when supportTransparency is
        // on, keeps its colour and gets alpha 0.
        if (i == c->gifTransIndex) {
          if (c->backgroundSet) std::memcpy(o, bg, 4);
          else if (!c->supportTransparency) o[0] = o[1] = o[2] = o[3] = 255;
          else o[3] = 0;
        }
      } else if (c->pngTransparency && !c->supportTransparency) {
        // Blends onto white with the rounding of overWhite, always reading 255 as opaque whatever
        // transColor says: alpha 128 with colour 100 gives 177. Doing it here means the row
        // functions only look up the finished colour.
        for (int k = 0; k < 3; k++) o[k] = u8(((int(e[3]) * (int(e[k]) - 255)) >> 8) - 1);
        o[3] = 255;  // flattened: opaque
      }
    }
  }
  // Copied without any transparency treatment; 4 << 8 is 1024 bytes for 8 bits. If this allocation
  // fails, a source palette installed above stays in place.
  if (dp && (dd == 1 || dd == 2 || dd == 4 || dd == 8)) {
    std::free(c->destinationPalette);
    c->destinationPalette = static_cast<u8*>(std::malloc(4u << dd));
    if (!c->destinationPalette) return IMG_ERR_NO_MEMORY;
    std::memcpy(c->destinationPalette, dp, 4u << dd);
  }
  return IMG_OK;
}

// Swaps in the fill twin of the pair's converter; swapRB is left alone because both twins share
// it. Any refusal keeps the current row function.
MUInt32 MdSetFillMode(MDCONVERT* c, MUInt32 mode) {
  if (!c) return IMG_ERR_UNSUPPORTED;
  if (mode != 1) return IMG_ERR_INVALID_PARAM;
  const MdConvertPair* p = findPair(c->key);
  if (!p || !p->fill) return IMG_ERR_UNSUPPORTED;
  c->rowFunction = p->fill;
  return IMG_OK;
}

// The row function is chosen from the key alone, whatever the flag's value; colour order still
// comes from the swapRB that _MdInitFunc stored.
void MdSetbICOTransColor(MDCONVERT* c, MUInt32 flag) {
  c->icoTransparency = flag;
  const u32 s = c->key >> 16, d = c->key & 0xFFFF;
  // Cleared first, so an unsupported pair ends with null and MdConvertLine_ICO does nothing.
  c->icoRowFunction = nullptr;
  if (d != 36 && d != 37) return;
  switch (s) {
    case 22: c->icoRowFunction = _MdConvertIndex1ToRGBA8888_ICO; break;
    case 23: c->icoRowFunction = _MdConvertIndex2ToRGBA8888_ICO; break;
    case 24: c->icoRowFunction = _MdConvertIndex4ToRGBA8888_ICO; break;
    case 25: c->icoRowFunction = _MdConvertIndex8ToRGBA8888_ICO; break;
    // Both 24-bit orders share one function, as swapRB already accounts for the difference.
    case 1: case 2: c->icoRowFunction = _MdConvertRGB888ToR8G8B8A8_ICO; break;
    default: break;
  }
}

// The palette is lent, not copied: it is null until MdSetPallette has stored a destination
// palette, and it becomes invalid when that is replaced or the context is released.
MUInt32 MdGetPalette(MDCONVERT* c, MUInt8** palette, void** word) {
  if (!c || !palette || !word) return IMG_ERR_INVALID_PARAM;
  *palette = c->destinationPalette;
  *word = c->paletteWord;
  return IMG_OK;
}
