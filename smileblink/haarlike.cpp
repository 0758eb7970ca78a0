// Cascade tables: the loader that turns a compiled-in model table into a
// DUSKA_HAARCASCADE pointing into it, the corner and packing passes that bind
// it to the engine's integral images, a checker for tables that do not come
// from the library itself, and the constant scale tables of the scans.
//
// The loader trusts the table's byte layout (its own tables are checked by
// the tests) but never writes outside its own block: a stage that claims more
// weak classifiers than the table's total fails the load.
#include <cstring>
#include <initializer_list>

#include "smileblink/haarlike.h"

// Loading builds one block holding the cascade header, the stage records and the packed words,
// while pairs, responses and geometry stay pointers into the caller's table, which must therefore
// outlive the cascade. Binding comes next: it copies both image headers, derives corner pointers
// from them and packs each geometry into one word. The checker walks the same layout with bounds
// tests and decodes geometry through the same helper as the packing pass, so both see identical
// fields.
const double scale115[12] = {1.0,      1.15,     1.3225,   1.520875, 1.749006, 2.011357,
                             2.313061, 2.66002,  3.059023, 3.517876, 4.045558, 4.652391};
// Powers of 1.15 with 24 fractional bits: 16777216 is 2^24 and stands for 1.0, and 19293798 is
// 1.15 * 2^24 rounded down.
const MInt32 factorTable115[16] = {16777216, 19293798, 22187868, 25516048, 29343455, 33744973,
                                   38806720, 44627728, 51321887, 59020170, 67873195, 78054175,
                                   89762301, 103226646, 118710643, 136517240};
// Reciprocals in the same fixed point: 14588883 is 2^24 / 1.15.
const MInt32 negfactorTable115[13] = {16777216, 14588883, 12685986, 11031292, 9592428,
                                      8341241,  7253253,  6307177,  5484502,  4769132,
                                      4147071,  3606149,  3135782};
const double scale12[9] = {1.0, 1.2, 1.44, 1.728, 2.0736, 2.48832, 2.985984, 3.5831808, 4.299817};
const MInt32 factorTable12[16] = {16777216, 20132659, 24159191, 28991029, 34789235, 41747082,
                                  50096498, 60115798, 72138957, 86566749, 103880099, 124656119,
                                  149587343, 179504811, 215405774, 258486928};
const MInt32 negfactorTable12[12] = {16777216, 13981013, 11650844, 9709037, 8090864, 6742386,
                                     5618655,  4682213,  3901844,  3251536, 2709614, 2258011};

namespace {

// Copying the bytes avoids a misaligned or aliasing-breaking read through a cast pointer.
inline MInt32 word(const MUInt8* t, size_t offset) {
  MInt32 v;
  std::memcpy(&v, t + offset, sizeof(v));
  return v;
}

// x0, y0 place the first rectangle and x1, y1 the second; w and h are the size of one cell, not of
// the whole feature.
struct Fields {
  MInt32 x0, x1, y0, y1, w, h;
};

// Packed fields of a weak classifier of the given kind from its geometry
// bytes, before masking to 5 bits.
Fields fieldsOf(MInt32 kind, const MUInt8* g) {
  Fields f{0, 0, 0, 0, 0, 0};
  switch (kind) {
    case 0: case 1: case 4:
      f = {g[0], 0, g[1], 0, g[6], g[7]};
      break;
    case 2:
      // The bytes give the middle cell, so stepping back one width finds the left end of the
      // three-cell span: g[4] = 10 and g[6] = 4 give x0 = 6, a span from 6 to 18. The result can
      // be negative, which the checker rejects.
      f = {g[4] - g[6], 0, g[5], 0, g[6], g[7]};
      break;
    case 3:
      f = {g[4], 0, g[5] - g[7], 0, g[6], g[7]};
      break;
    case 5: case 6:
      f = {g[0], g[4], g[1], g[5], g[2], g[3]};
      break;
    case 7: case 9: case 11:
      f = {g[0], g[4], g[1], g[1], g[6], g[7]};
      break;
    default:  // 8, 10, 12
      f = {g[0], g[0], g[1], g[5], g[6], g[7]};
      break;
  }
  return f;
}

// Rectangles (x, y, w, h) that a feature of this kind reads; returns how many.
MInt32 rectsOf(MInt32 kind, const Fields& f, MInt32 r[3][4]) {
  auto set = [&](MInt32 i, MInt32 x, MInt32 y, MInt32 w, MInt32 h) {
    r[i][0] = x; r[i][1] = y; r[i][2] = w; r[i][3] = h;
  };
  switch (kind) {
    // For the one-rectangle kinds the full span encloses every cell the evaluation reads, so
    // bounding it bounds them all.
    case 0: set(0, f.x0, f.y0, 2 * f.w, f.h); return 1;
    case 1: set(0, f.x0, f.y0, f.w, 2 * f.h); return 1;
    case 2: set(0, f.x0, f.y0, 3 * f.w, f.h); return 1;
    case 3: set(0, f.x0, f.y0, f.w, 3 * f.h); return 1;
    case 4: set(0, f.x0, f.y0, 2 * f.w, 2 * f.h); return 1;
    case 5: set(0, f.x0, f.y0, f.w, f.h); set(1, f.x1, f.y1, f.w, f.h); return 2;
    // The second rectangle is turned, with width and height swapped, just as the evaluation reads
    // it.
    case 6: set(0, f.x0, f.y0, f.w, f.h); set(1, f.x1, f.y1, f.h, f.w); return 2;
    case 7: set(0, f.x0, f.y0, 3 * f.w, f.h); set(1, f.x1, f.y1, f.w, f.h); return 2;
    case 8: set(0, f.x0, f.y0, f.w, 3 * f.h); set(1, f.x1, f.y1, f.w, f.h); return 2;
    case 9: set(0, f.x0, f.y0, 4 * f.w, f.h); set(1, f.x1, f.y1, f.w, f.h); return 2;
    case 10: set(0, f.x0, f.y0, f.w, 4 * f.h); set(1, f.x1, f.y1, f.w, f.h); return 2;
    case 11: set(0, f.x0, f.y0, 2 * f.w, f.h); set(1, f.x1, f.y1, f.w, f.h); return 2;
    default: set(0, f.x0, f.y0, f.w, 2 * f.h); set(1, f.x1, f.y1, f.w, f.h); return 2;
  }
}

}  // namespace

DUSKA_HAARCASCADE* DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(const void* table, MInt32 scales,
                                                            MMemContext ctx) {
  if (!table) return nullptr;
  const auto* t = static_cast<const MUInt8*>(table);
  MInt32 stages = word(t, 4);
  MInt32 total = word(t, 8);
  // Negative counts become zero before they are widened to unsigned, where they would turn into
  // huge sizes.
  if (stages < 0) stages = 0;
  if (total < 0) total = 0;
  const MUInt64 bytes = sizeof(DUSKA_HAARCASCADE) + MUInt64(stages) * sizeof(DUSKA_HAARSTAGE) +
                        MUInt64(total) * sizeof(MUInt32);
  if (bytes > 0x40000000u) return nullptr;
  auto* block = static_cast<MUInt8*>(DUSKA_qryAlloc(size_t(bytes), ctx));
  if (!block) return nullptr;
  // Zeroing leaves both image headers with null data, which the corner pass tests for, and the
  // packed words at zero until they are filled.
  std::memset(block, 0, size_t(bytes));
  auto* c = reinterpret_cast<DUSKA_HAARCASCADE*>(block);
  auto* stageRecs = reinterpret_cast<DUSKA_HAARSTAGE*>(block + sizeof(DUSKA_HAARCASCADE));
  auto* packed = reinterpret_cast<MUInt32*>(block + sizeof(DUSKA_HAARCASCADE) +
                                            size_t(stages) * sizeof(DUSKA_HAARSTAGE));
  c->count = stages;
  c->total = total;
  c->scales = scales;
  c->width = word(t, 12);
  c->height = word(t, 16);
  c->stages = stages > 0 ? stageRecs : nullptr;
  size_t off = DUSKA_TABLE_HEADER_BYTES;
  // 64 bits, so that adding a stage's count cannot overflow before it is compared with the total.
  MInt64 running = 0;
  for (MInt32 s = 0; s < stages; s++) {
    DUSKA_HAARSTAGE& st = stageRecs[s];
    const MInt32 n = word(t, off);
    // The packed words are sized by the table's total: a stage that would
    // run past them makes the table unusable.
    if (n < 0 || running + n > total) {
      // Everything the cascade owns lies in this block, so one free undoes the whole load.
      DUSKA_qryFree(&block, ctx);
      return nullptr;
    }
    st.count = n;
    for (MInt32 k = 0; k < DUSKA_KIND_COUNT; k++) st.kindCounts[k] = word(t, off + 4 + 4 * size_t(k));
    st.threshold = word(t, off + 56);
    // With n = 10, pairs start at byte 60 of the stage, responses at 140 and geometry at 2060; the
    // next stage begins at 2140.
    st.pairs = reinterpret_cast<const MInt32*>(t + off + 60);
    st.responses = reinterpret_cast<const MInt32*>(t + off + 60 + 8 * size_t(n));
    st.geometry = t + off + 60 + 200 * size_t(n);
    st.packed = packed + running;
    running += n;
    off += DUSKA_STAGE_HEADER_BYTES + size_t(DUSKA_WEAK_BYTES) * size_t(n);
  }
  return c;
}

// Caches pointers derived from the bound headers, so it must run again whenever an image's data or
// row step changes.
void DUSKA_ryOneTimeForSetImages_SaveMem_ResizeImage(DUSKA_HAARCASCADE* c) {
  if (!c) return;
  const MInt32 W = c->width, H = c->height;
  // The corners at 1 and W-1 leave out a one-pixel border, so a 24 x 24 window has an area of 22 *
  // 22 = 484.
  c->area = (W - 2) * (H - 2);
  const ptrdiff_t sqStep = c->sqsum.widthStep, sumStep = c->sum.widthStep;
  // These are byte offsets, added before the cast: 4 bytes per squared entry, 2 per plain entry
  // below.
  const ptrdiff_t sqOff[4] = {sqStep + 4, sqStep + 4 * ptrdiff_t(W - 1), sqStep * (H - 1) + 4,
                              sqStep * (H - 1) + 4 * ptrdiff_t(W - 1)};
  const ptrdiff_t sumOff[4] = {sumStep + 2, sumStep + 2 * ptrdiff_t(W - 1), sumStep * (H - 1) + 2,
                               sumStep * (H - 1) + 2 * ptrdiff_t(W - 1)};
  for (int i = 0; i < 4; i++) {
    c->sqCorner[i] = c->sqsum.imageData
                         ? reinterpret_cast<MInt32*>(c->sqsum.imageData + sqOff[i])
                         : nullptr;
    c->sumCorner[i] = c->sum.imageData
                          ? reinterpret_cast<MUInt16*>(c->sum.imageData + sumOff[i])
                          : nullptr;
  }
}

void DUSKA_rySetImagesForHaarClassifierCascade_SaveMem_ResizeImage(DUSKA_HAARCASCADE* c) {
  if (!c) return;
  for (MInt32 s = 0; s < c->count; s++) {
    DUSKA_HAARSTAGE& st = c->stages[s];
    MInt32 i = 0;
    for (MInt32 kind = 0; kind < DUSKA_KIND_COUNT; kind++) {
      // The index runs on across kinds because classifiers are stored grouped by kind. The kind is
      // not packed, so the evaluation must walk in this same order. The bound on i keeps excess
      // kind counts from writing into the next stage's words.
      for (MInt32 j = 0; j < st.kindCounts[kind] && i < st.count; j++, i++) {
        const Fields f = fieldsOf(kind, st.geometry + 8 * i);
        // Five bits per field, from x0 at bit 0 to h at bit 25: x0 = 6, y0 = 3, w = 4, h = 5 pack
        // to 171969542. A value outside 0 to 31 would be silently changed.
        st.packed[i] = MUInt32(f.x0 & 31) | MUInt32(f.x1 & 31) << 5 | MUInt32(f.y0 & 31) << 10 |
                       MUInt32(f.y1 & 31) << 15 | MUInt32(f.w & 31) << 20 |
                       MUInt32(f.h & 31) << 25;
      }
    }
  }
}

void DUSKA_ryBindHaarCascade(DUSKA_HAARCASCADE* c, const DUSKA_qryImage* sum,
                             const DUSKA_qryImage* sqsum) {
  if (!c || !sum || !sqsum) return;
  // The headers must be copied first, since the corner pass reads the cascade's own copies.
  c->sum = *sum;
  c->sqsum = *sqsum;
  DUSKA_ryOneTimeForSetImages_SaveMem_ResizeImage(c);
  DUSKA_rySetImagesForHaarClassifierCascade_SaveMem_ResizeImage(c);
}

MInt32 DUSKA_ryCheckHaarTable(const void* table, size_t bytes) {
  if (!table || bytes < size_t(DUSKA_TABLE_HEADER_BYTES) || bytes > 0x7FFFFFFF) return 0;
  const auto* t = static_cast<const MUInt8*>(table);
  const MInt32 stages = word(t, 4), total = word(t, 8), W = word(t, 12), H = word(t, 16);
  // A side of at least 3 keeps the interior area positive, and 31 is the largest value a packed
  // field holds.
  if (stages < 0 || total < 0 || W < 3 || H < 3 || W > 31 || H > 31) return 0;
  size_t off = DUSKA_TABLE_HEADER_BYTES;
  MInt64 running = 0;
  for (MInt32 s = 0; s < stages; s++) {
    // off never exceeds bytes here, so the unsigned subtraction cannot wrap.
    if (bytes - off < size_t(DUSKA_STAGE_HEADER_BYTES)) return 0;
    const MInt32 n = word(t, off);
    if (n < 0 || running + n > total) return 0;
    if (MUInt64(bytes - off - DUSKA_STAGE_HEADER_BYTES) < MUInt64(n) * DUSKA_WEAK_BYTES) return 0;
    MInt64 kinds = 0;
    for (MInt32 k = 0; k < DUSKA_KIND_COUNT; k++) {
      const MInt32 kc = word(t, off + 4 + 4 * size_t(k));
      if (kc < 0) return 0;
      kinds += kc;
    }
    // Equality keeps the geometry index below n in the loops that follow.
    if (kinds != n) return 0;
    const MUInt8* geometry = t + off + 60 + 200 * size_t(n);
    MInt32 i = 0;
    for (MInt32 kind = 0; kind < DUSKA_KIND_COUNT; kind++) {
      for (MInt32 j = 0; j < word(t, off + 4 + 4 * size_t(kind)); j++, i++) {
        const Fields f = fieldsOf(kind, geometry + 8 * i);
        // Tested before masking: a kind 2 feature with g[4] = 2 and g[6] = 5 gives x0 = -3, which
        // packing would turn into 29.
        for (MInt32 v : {f.x0, f.x1, f.y0, f.y1, f.w, f.h})
          if (v < 0 || v > 31) return 0;
        MInt32 r[3][4];
        const MInt32 nr = rectsOf(kind, f, r);
        for (MInt32 q = 0; q < nr; q++)
          if (r[q][0] + r[q][2] > W || r[q][1] + r[q][3] > H) return 0;
      }
    }
    running += n;
    off += DUSKA_STAGE_HEADER_BYTES + size_t(DUSKA_WEAK_BYTES) * size_t(n);
  }
  // The stages must use up both the declared total and the given bytes exactly; spare bytes at the
  // end fail too.
  if (running != total || off != bytes) return 0;
  return MInt32(off);
}

// Has no buffer length to check against, so the table must really hold the stages it declares. Two
// stages of 3 and 5 classifiers give 20 + 2 * 60 + 8 * 208 = 1804.
MInt32 DUSKA_ryHaarTableSize(const void* table) {
  if (!table) return 0;
  const auto* t = static_cast<const MUInt8*>(table);
  const MInt32 stages = word(t, 4);
  MInt64 off = DUSKA_TABLE_HEADER_BYTES;
  for (MInt32 s = 0; s < stages; s++) {
    const MInt32 n = word(t, size_t(off));
    if (n < 0) return 0;
    off += DUSKA_STAGE_HEADER_BYTES + MInt64(DUSKA_WEAK_BYTES) * n;
    if (off > 0x7FFFFFFF) return 0;
  }
  return MInt32(off);
}
