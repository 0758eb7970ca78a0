// Integer evaluation of a bound cascade at one window of a grey patch.
//
// The window is normalised by 2^27 / floor(sqrt(N Q - S^2)) over its interior;
// each weak classifier maps its rectangle feature to one of 48 bins and adds
// the bin's response; a stage whose sum does not exceed its threshold rejects.
// Feature, product, offset and sum arithmetic wraps in 32 bits (unsigned
// types, then reinterpreted); the margin is 64-bit. Results: -1 every stage
// run passed, s + 1 stage s rejected, 0 a flat window.
#include "smileblink/haarlike.h"

namespace {

inline MInt32 wrap(MUInt32 v) { return static_cast<MInt32>(v); }

struct Window {
  const MUInt16* base;  // integral entry of the window's top-left corner
  ptrdiff_t stride;     // entries per integral row
};

inline MUInt32 rect(const Window& w, MInt32 a, MInt32 b, MInt32 cw, MInt32 ch) {
  const MUInt16* p = w.base + a + w.stride * b;
  const ptrdiff_t dy = w.stride * ch;
  return MUInt32(p[0] - p[cw] - p[dy] + p[dy + cw]) & 0xFFFF;
}

MInt32 featureOf(MInt32 kind, MUInt32 packed, const Window& w) {
  const MInt32 x0 = packed & 31, x1 = (packed >> 5) & 31, y0 = (packed >> 10) & 31;
  const MInt32 y1 = (packed >> 15) & 31, fw = (packed >> 20) & 31, fh = (packed >> 25) & 31;
  MUInt32 v;
  switch (kind) {
    case 0: v = 2 * rect(w, x0, y0, fw, fh) - rect(w, x0, y0, 2 * fw, fh); break;
    case 1: v = 2 * rect(w, x0, y0, fw, fh) - rect(w, x0, y0, fw, 2 * fh); break;
    case 2: v = 3 * rect(w, x0 + fw, y0, fw, fh) - rect(w, x0, y0, 3 * fw, fh); break;
    case 3: v = 3 * rect(w, x0, y0 + fh, fw, fh) - rect(w, x0, y0, fw, 3 * fh); break;
    case 4:
      v = 2 * rect(w, x0, y0, fw, fh) + 2 * rect(w, x0 + fw, y0 + fh, fw, fh) -
          rect(w, x0, y0, 2 * fw, 2 * fh);
      break;
    case 5: v = rect(w, x1, y1, fw, fh) - rect(w, x0, y0, fw, fh); break;
    case 6: v = rect(w, x1, y1, fh, fw) - rect(w, x0, y0, fw, fh); break;
    case 7: v = 3 * rect(w, x1, y1, fw, fh) - rect(w, x0, y0, 3 * fw, fh); break;
    case 8: v = 3 * rect(w, x1, y1, fw, fh) - rect(w, x0, y0, fw, 3 * fh); break;
    case 9: v = 4 * rect(w, x1, y1, fw, fh) - rect(w, x0, y0, 4 * fw, fh); break;
    case 10: v = 4 * rect(w, x1, y1, fw, fh) - rect(w, x0, y0, fw, 4 * fh); break;
    case 11: v = 2 * rect(w, x1, y1, fw, fh) - rect(w, x0, y0, 2 * fw, fh); break;
    default: v = 2 * rect(w, x1, y1, fw, fh) - rect(w, x0, y0, fw, 2 * fh); break;
  }
  return wrap(v);
}

// Bin of a feature: the smile form scales by (48 scale) / 47 over the plain
// integral; the eye forms double the feature (halved integral) and use the
// scale as it stands.
inline MInt32 binOf(MInt32 offset, MInt32 scale, MInt32 f, MInt32 nrm, bool eye) {
  const MUInt32 fv = eye ? MUInt32(f) * 2u : MUInt32(f);
  const MInt32 t = wrap(MUInt32(offset) + fv * MUInt32(nrm)) >> 14;
  const MInt32 factor = eye ? scale : wrap(48u * MUInt32(scale)) / 47;
  const MInt32 bin = wrap(MUInt32(factor) * MUInt32(t)) >> 20;
  return bin < 0 ? 0 : (bin > 47 ? 47 : bin);
}

// Entries per row of the bound integrals, from the row steps that the corner
// pointers use too: an image's width and its step differ when the width is
// odd (16-bit) or rows are padded.
inline ptrdiff_t sumStride(const DUSKA_HAARCASCADE* c) { return c->sum.widthStep / 2; }
inline ptrdiff_t sqStride(const DUSKA_HAARCASCADE* c) { return c->sqsum.widthStep / 4; }

inline Window windowAt(const DUSKA_HAARCASCADE* c, MInt32 x, MInt32 y) {
  const ptrdiff_t stride = sumStride(c);
  return {reinterpret_cast<const MUInt16*>(c->sum.imageData) + x + stride * y, stride};
}

MInt32 stageSum(const DUSKA_HAARCASCADE* c, const DUSKA_HAARSTAGE& st, const Window& w,
                MInt32 nrm, bool eye) {
  MUInt32 sum = 0;
  MInt32 i = 0;
  for (MInt32 kind = 0; kind < DUSKA_KIND_COUNT; kind++) {
    for (MInt32 j = 0; j < st.kindCounts[kind] && i < st.count; j++, i++) {
      const MInt32 f = featureOf(kind, st.packed[i], w);
      const MInt32 bin = binOf(st.pairs[2 * i], st.pairs[2 * i + 1], f, nrm, eye);
      sum += MUInt32(st.responses[DUSKA_BIN_COUNT * i + bin]);
    }
  }
  (void)c;
  return wrap(sum);
}

// Runs stages [first, last) and reports the margin of the stages passed.
MInt32 runStages(const DUSKA_HAARCASCADE* c, MInt32 x, MInt32 y, MInt32 first, MInt32 last,
                 MInt32 nrm, bool eye, MInt64* margin) {
  const Window w = windowAt(c, x, y);
  MInt64 m = 0;
  for (MInt32 s = first; s < last; s++) {
    const DUSKA_HAARSTAGE& st = c->stages[s];
    const MInt32 sum = stageSum(c, st, w, nrm, eye);
    if (sum <= st.threshold) {
      *margin = m;
      return s + 1;
    }
    m += MInt64(wrap(MUInt32(sum) - MUInt32(st.threshold)));
  }
  *margin = m;
  return -1;
}

inline MInt32 stageLimit(const DUSKA_HAARCASCADE* c) {
  return c->count < 0 ? 0 : c->count;
}

}  // namespace

MUInt32 DUSKA_rySqrt32(MUInt32 v) {
  MUInt32 res = 0, bit = 1u << 30;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= res + bit) {
      v -= res + bit;
      res = (res >> 1) + bit;
    } else {
      res >>= 1;
    }
    bit >>= 2;
  }
  return res;
}

MUInt32 DUSKA_rySqrt64(MUInt32 low, MUInt32 high) {
  MUInt64 v = (MUInt64(high) << 32) | low;
  MUInt64 res = 0, bit = MUInt64(1) << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= res + bit) {
      v -= res + bit;
      res = (res >> 1) + bit;
    } else {
      res >>= 1;
    }
    bit >>= 2;
  }
  return MUInt32(res);
}

MInt32 DUSKA_ryWindowNormaliser(const DUSKA_HAARCASCADE* c, MInt32 x, MInt32 y, MInt32 halved) {
  const ptrdiff_t o16 = x + sumStride(c) * y;
  const ptrdiff_t o32 = x + sqStride(c) * y;
  MUInt32 s = (MUInt32(c->sumCorner[0][o16]) + c->sumCorner[3][o16] + 65536u -
               c->sumCorner[1][o16] - c->sumCorner[2][o16]) & 0xFFFF;
  if (halved) s *= 2;
  const MInt32 q = wrap(MUInt32(c->sqCorner[0][o32]) - MUInt32(c->sqCorner[1][o32]) -
                        MUInt32(c->sqCorner[2][o32]) + MUInt32(c->sqCorner[3][o32]));
  const MInt64 v = MInt64(q) * c->area - MInt64(s) * MInt64(s);
  // Over the halved integral S carries up to a few units of rounding, so
  // N Q - S^2 of a (nearly) flat window can come out negative: such a window
  // is flat, never the square root of a negative value.
  if (v <= 0) return 0;
  const MUInt32 root = MUInt64(v) <= 0xFFFFFFFFu
                           ? DUSKA_rySqrt32(MUInt32(v))
                           : DUSKA_rySqrt64(MUInt32(MUInt64(v)), MUInt32(MUInt64(v) >> 32));
  if (root < 1) return 0;
  return MInt32((MInt64(1) << 27) / MInt64(root));
}

MInt32 DUSKA_ryStageSum(const DUSKA_HAARCASCADE* c, MInt32 stage, MInt32 x, MInt32 y,
                        MInt32 normaliser, MInt32 halved) {
  if (!c || stage < 0 || stage >= c->count) return 0;
  return stageSum(c, c->stages[stage], windowAt(c, x, y), normaliser, halved != 0);
}

MInt32 DUSKA_ryFeatureValue(const DUSKA_HAARCASCADE* c, MInt32 stage, MInt32 index, MInt32 x,
                            MInt32 y) {
  if (!c || stage < 0 || stage >= c->count) return 0;
  const DUSKA_HAARSTAGE& st = c->stages[stage];
  if (index < 0 || index >= st.count) return 0;
  MInt32 kind = 0, before = 0;
  while (kind < DUSKA_KIND_COUNT - 1 && index >= before + st.kindCounts[kind]) {
    before += st.kindCounts[kind];
    kind++;
  }
  return featureOf(kind, st.packed[index], windowAt(c, x, y));
}

MInt32 DUSKA_ryFeatureBin(const DUSKA_HAARCASCADE* c, MInt32 stage, MInt32 index, MInt32 feature,
                          MInt32 normaliser, MInt32 halved) {
  if (!c || stage < 0 || stage >= c->count) return 0;
  const DUSKA_HAARSTAGE& st = c->stages[stage];
  if (index < 0 || index >= st.count) return 0;
  return binOf(st.pairs[2 * index], st.pairs[2 * index + 1], feature, normaliser, halved != 0);
}

MInt32 DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(DUSKA_HAARCASCADE* c, MInt32 x,
                                                                  MInt32 y, MInt64* margin,
                                                                  MInt32 reuse,
                                                                  MInt32* normaliser) {
  MInt32 nrm;
  if (reuse == 0) {
    nrm = DUSKA_ryWindowNormaliser(c, x, y, 0);
    if (nrm == 0) return 0;
    *normaliser = nrm;
  } else {
    nrm = *normaliser;
  }
  return runStages(c, x, y, 0, stageLimit(c), nrm, false, margin);
}

MInt32 DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(DUSKA_HAARCASCADE* c, MInt32 x,
                                                                  MInt32 y, MInt64* margin,
                                                                  MInt32 reuse,
                                                                  MInt32* normaliser) {
  MInt32 nrm;
  if (reuse == 0) {
    nrm = DUSKA_ryWindowNormaliser(c, x, y, 1);
    if (nrm == 0) return 0;
    *normaliser = nrm;
  } else {
    nrm = *normaliser;
  }
  return runStages(c, x, y, 0, stageLimit(c), nrm, true, margin);
}

MInt32 DUSKA_ryRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(DUSKA_HAARCASCADE* c,
                                                                    MInt32 x, MInt32 y,
                                                                    MInt64* margin, MInt32 k,
                                                                    MInt32* normaliser) {
  const MInt32 nrm = DUSKA_ryWindowNormaliser(c, x, y, 1);
  if (nrm == 0) return 0;
  *normaliser = nrm;
  if (k < 1) {
    *margin = 0;
    return -1;
  }
  const MInt32 last = k < stageLimit(c) ? k : stageLimit(c);
  return runStages(c, x, y, 0, last, nrm, true, margin);
}

MInt32 DUSKA_ryRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(DUSKA_HAARCASCADE* c, MInt32 x,
                                                                 MInt32 y, MInt64* margin,
                                                                 MInt32 k, MInt32 normaliser) {
  const MInt32 first = k < 0 ? 0 : k;
  if (first >= stageLimit(c)) return -1;
  MInt64 m = 0;
  const MInt32 r = runStages(c, x, y, first, stageLimit(c), normaliser, true, &m);
  *margin += m;
  return r;
}
