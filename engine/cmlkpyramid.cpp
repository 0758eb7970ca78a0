// Pyramidal Lucas-Kanade flow. Both images are reduced into Gaussian
// pyramids (levels 1..L packed one after another in a store, rows 8-aligned);
// each point is tracked from the coarsest level down with Q14 patches,
// integer derivatives and a single-precision 2 x 2 solve. Points are never
// lost for lying outside the image: sampling replicates the edges and an
// empty counting window fails the determinant test.
#include "engine/cmlkpyramid.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/cmimgproc.h"

namespace {

// Q14 means 16384 stands for 1.0, so a grey value of 255 is stored as 4177920. Multiplying by this
// factor brings a Q14 number back to grey levels.
constexpr float kQ14Inv = 1.0f / 16384.0f;
// Window sizes arrive as half sizes, so 512 means a window 1025 pixels wide and a first-image
// patch 1027 wide.
constexpr MInt32 kMaxHalfWindow = 512;
constexpr MInt32 kMaxLevels = 30;
constexpr float kCoordLimit = 1073741824.0f;  // 2^30: coordinates beyond are clamped

// One pyramid level of both images, which share its geometry and row step. The pointers are
// borrowed: level 0 points at the caller's images, the others into the two stores.
struct Level {
  const MUInt8* a;
  const MUInt8* b;
  MInt32 step;   // row step of level images (level 0: the images' own step)
  float scale;
  MInt32 width;
  MInt32 height;
};

// Takes 64 bits so that callers can add offsets to a saturated coordinate without overflow before
// clamping.
inline MInt32 ClampI(MInt64 v, MInt32 lo, MInt32 hi) {
  return v < lo ? lo : (v > hi ? hi : static_cast<MInt32>(v));
}

// Truncation toward zero of a coordinate, saturated so that hostile
// values never reach an out-of-range conversion.
inline MInt32 SafeTrunc(float v) {
  // The comparisons are negated so that NaN, which fails both, leaves here as -2^30 instead of
  // reaching the cast.
  if (!(v > -kCoordLimit)) return -static_cast<MInt32>(kCoordLimit);
  if (!(v < kCoordLimit)) return static_cast<MInt32>(kCoordLimit);
  return static_cast<MInt32>(v);
}

inline MInt64 Align8(MInt64 v) { return (v + 7) & ~static_cast<MInt64>(7); }

// Bytes covered by a matrix view. A step of 0 means tightly packed rows, so the row length is then
// derived from columns and element size.
MInt64 ViewBytes(const VELBROcmMat* m) {
  const MInt64 step = m->step != 0 ? m->step : static_cast<MInt64>(m->cols) * VELBROcmElemSize(m->type);
  return step * m->rows;
}

}  // namespace

// Q14 product, rounded down. Splitting each factor at bit 14 gives the same result as shifting the
// full product by 14: 8192 x 4096 (0.5 x 0.25) gives 2048 (0.125).
MInt32 VELBROOX_Mul(MInt32 a, MInt32 b) {
  const MInt64 ha = a >> 14, la = a & 0x3FFF;
  const MInt64 hb = b >> 14, lb = b & 0x3FFF;
  return static_cast<MInt32>(la * hb + lb * ha + ((ha * hb) << 14) + ((la * lb) >> 14));
}

// Bilinear patch around a fractional centre. The output is integer Q14, not float, and dstStep
// counts bytes. A 23-wide patch at x = 10.25 starts at -0.75, which becomes whole part -1 and
// fraction 4096; columns -1 and 0 both read pixel 0.
MInt32 icmGetRectSubPix_8u32f_C1R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth,
                                  MInt32 srcHeight, MInt32* dst, MInt32 dstStep,
                                  MInt32 patchWidth, MInt32 patchHeight, float centreX,
                                  float centreY) {
  const float left = centreX - static_cast<float>((patchWidth - 1) >> 1);
  const float top = centreY - static_cast<float>((patchHeight - 1) >> 1);
  // The whole part is floored so that the Q14 fractions lie in [0, 1):
  // truncating toward zero gave negative fractions for a patch reaching past
  // the top or left edge, which extrapolated there instead of sampling the
  // replicated edge, so one position sampled two ways gave two values.
  const MInt32 ix = SafeTrunc(std::floor(left));
  const MInt32 iy = SafeTrunc(std::floor(top));
  MInt32 fx = SafeTrunc((left - static_cast<float>(ix)) * 16384.0f);
  MInt32 fy = SafeTrunc((top - static_cast<float>(iy)) * 16384.0f);
  // Beyond the saturation limit the difference from the whole part can be huge, and for NaN it is
  // meaningless; clamping keeps the weights valid in both cases.
  fx = ClampI(fx, 0, 16383);
  fy = ClampI(fy, 0, 16383);
  // The weights are derived from one product so that they sum to exactly 16384 despite rounding,
  // and flat areas keep their value. With fx = 8192 and fy = 4096: d = 2048, b = 6144, c = 2048, a
  // = 6144.
  const MInt32 d = VELBROOX_Mul(fx, fy);
  const MInt32 b = fx - d;
  const MInt32 c = fy - d;
  const MInt32 a = 16384 - fy - b;
  for (MInt32 y = 0; y < patchHeight; ++y) {
    const MInt32 y0 = ClampI(static_cast<MInt64>(iy) + y, 0, srcHeight - 1);
    const MInt32 y1 = ClampI(static_cast<MInt64>(iy) + y + 1, 0, srcHeight - 1);
    const MUInt8* r0 = src + static_cast<ptrdiff_t>(y0) * srcStep;
    const MUInt8* r1 = src + static_cast<ptrdiff_t>(y1) * srcStep;
    MInt32* out = reinterpret_cast<MInt32*>(reinterpret_cast<MUInt8*>(dst) +
                                            static_cast<ptrdiff_t>(y) * dstStep);
    for (MInt32 x = 0; x < patchWidth; ++x) {
      const MInt32 x0 = ClampI(static_cast<MInt64>(ix) + x, 0, srcWidth - 1);
      const MInt32 x1 = ClampI(static_cast<MInt64>(ix) + x + 1, 0, srcWidth - 1);
      out[x] = a * r0[x0] + b * r0[x1] + c * r1[x0] + d * r1[x1];
    }
  }
  return 0;
}

// Checks its arguments, builds or adopts the pyramids, then refines each point from the coarsest
// level to level 0. Features are x, y pairs in level 0 pixels and winWidth and winHeight are half
// sizes. The result is 0 or an error code; a lost point is reported through status, not through
// the result. error may be null.
MInt32 VELBROcmCalcOpticalFlowPyrLK(MMemContext ctx, const void* imgA, const void* imgB,
                                    void* pyrA, void* pyrB, const float* featuresA,
                                    float* featuresB, MInt32 count, MInt32 winWidth,
                                    MInt32 winHeight, MInt32 levels, MUInt8* status,
                                    float* error, MInt32 criteriaType, MInt32 maxIter,
                                    float epsilon, MUInt32 flags) {
  VELBROcmMat ha, hb, hpa, hpb;
  const VELBROcmMat* A = imgA != nullptr ? VELBROcmGetMat(imgA, &ha) : nullptr;
  const VELBROcmMat* B = imgB != nullptr ? VELBROcmGetMat(imgB, &hb) : nullptr;
  if (A == nullptr || B == nullptr) return VELBROCM_NULLPTR;
  if ((A->type & VELBROCM_MAT_TYPE_MASK) != VELBROCM_8U ||
      (A->type & VELBROCM_MAT_TYPE_MASK) != (B->type & VELBROCM_MAT_TYPE_MASK))
    return VELBROCM_BADFORMAT;
  // Equal steps are required because a level keeps a single step for both images.
  if (A->rows != B->rows || A->cols != B->cols || A->step != B->step) return VELBROCM_SIZEMISMATCH;
  const MInt32 w = A->cols;
  const MInt32 h = A->rows;
  const VELBROcmMat* PA = nullptr;
  const VELBROcmMat* PB = nullptr;
  // Each level has about a quarter of the previous one's pixels, and 1/4 + 1/16 + ... approaches
  // 1/3.
  const MInt64 minStore = static_cast<MInt64>(h) * Align8(w) / 3;
  if (pyrA != nullptr) {
    if ((PA = VELBROcmGetMat(pyrA, &hpa)) == nullptr) return VELBROCM_NULLPTR;
    if (ViewBytes(PA) < minStore) return VELBROCM_BADARG;
  }
  if (pyrB != nullptr) {
    if ((PB = VELBROcmGetMat(pyrB, &hpb)) == nullptr) return VELBROCM_NULLPTR;
    if (ViewBytes(PB) < minStore) return VELBROCM_BADARG;
  }
  if (featuresA == nullptr || featuresB == nullptr) return VELBROCM_NULLPTR;
  // The lower bound also protects the derivative pass, which borrows 2 x pw elements of the second
  // patch. Half size 2 gives 5 x 5 = 25 for 14 needed; half size 1 would give 9 for 10.
  if (winWidth < 2 || winHeight < 2 || winWidth > kMaxHalfWindow || winHeight > kMaxHalfWindow)
    return VELBROCM_BADSIZE;
  if (flags & ~7u) return VELBROCM_BADFLAG;
  if (count < 1) return VELBROCM_BADRANGE;
  if (A->data == nullptr || B->data == nullptr || status == nullptr) return VELBROCM_NULLPTR;
  if (((flags & VELBROCM_LKFLOW_PYR_A_READY) && PA == nullptr) ||
      ((flags & VELBROCM_LKFLOW_PYR_B_READY) && PB == nullptr))
    return VELBROCM_BADFLAG;
  if (levels < 0 || levels > kMaxLevels) return VELBROCM_BADRANGE;
  switch (criteriaType) {
    // With epsilon 0 the squared step is never below the limit, so only the iteration count or the
    // oscillation test ends a level normally. The epsilon-only mode still caps the loop at 100.
    case VELBROCM_TERMCRIT_ITER: epsilon = 0.0f; break;
    case VELBROCM_TERMCRIT_EPS: maxIter = 100; break;
    case VELBROCM_TERMCRIT_ITER | VELBROCM_TERMCRIT_EPS: break;
    default: return VELBROCM_BADFLAG;
  }
  const float eps2 = epsilon * epsilon;

  // Level geometry; the stores must hold every level (the one-third rule
  // above is not enough for narrow images once rows are 8-aligned).
  const MInt32 step0 = A->step != 0 ? A->step : w;
  // Must use the same rounding and alignment as the build loop below. A 20 x 15 image with 2
  // levels needs 16 x 8 + 8 x 4 = 160 bytes, while the one-third rule asks for just 120.
  MInt64 storeBytes = 0;
  {
    MInt64 lw = w, lh = h;
    for (MInt32 l = 1; l <= levels; ++l) {
      lw = (lw + 1) >> 1;
      lh = (lh + 1) >> 1;
      storeBytes += Align8(lw) * lh;
    }
  }
  if ((PA != nullptr && ViewBytes(PA) < storeBytes) || (PB != nullptr && ViewBytes(PB) < storeBytes))
    return VELBROCM_BADARG;
  if (storeBytes > 0x3FFFFFFF) return VELBROCM_NOMEM;

  // The first patch is one pixel larger on each side than the window, because the 3 x 3
  // derivatives need neighbours.
  const MInt32 pw = 2 * winWidth + 3, ph = 2 * winHeight + 3;
  const MInt32 iw = 2 * winWidth + 1, ih = 2 * winHeight + 1;
  const MInt64 patchBytes = 4 * (static_cast<MInt64>(pw) * ph + 3 * static_cast<MInt64>(iw) * ih);
  MInt32 pyrScratchSize = 0;
  if (VELBROicmPyrDownGetBufSize_Gauss5x5_C1R(w & ~1, h, 1, &pyrScratchSize) != 0)
    return VELBROCM_BADSIZE;

  Level* lv = static_cast<Level*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(sizeof(Level) * (levels + 1))));
  // Only stores allocated here are kept in these pointers, so the cleanup never frees a store
  // passed in by the caller.
  MUInt8* ownA = nullptr;
  MUInt8* ownB = nullptr;
  MUInt8* pyrScratch = nullptr;
  MInt32* patch = nullptr;
  MInt32 rc = 0;
  // Runs once; a break with rc set is the error exit, and every path from here on reaches the
  // frees at the end.
  do {
    if (lv == nullptr) { rc = VELBROCM_NOMEM; break; }
    MUInt8* storeA = PA != nullptr ? PA->data : nullptr;
    MUInt8* storeB = PB != nullptr ? PB->data : nullptr;
    if (levels > 0) {
      if (storeA == nullptr) {
        if ((ownA = static_cast<MUInt8*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(storeBytes)))) == nullptr) { rc = VELBROCM_NOMEM; break; }
        storeA = ownA;
      }
      if (storeB == nullptr) {
        if ((ownB = static_cast<MUInt8*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(storeBytes)))) == nullptr) { rc = VELBROCM_NOMEM; break; }
        storeB = ownB;
      }
      if ((pyrScratch = static_cast<MUInt8*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(pyrScratchSize)))) == nullptr) { rc = VELBROCM_NOMEM; break; }
    }
    if ((patch = static_cast<MInt32*>(VELBROcmAlloc(ctx, static_cast<MUInt32>(patchBytes)))) == nullptr) { rc = VELBROCM_NOMEM; break; }

    lv[0] = {A->data, B->data, step0, 1.0f, w, h};
    MInt64 offset = 0;
    // Each level is reduced from the one before, so the order matters. A store flagged as ready is
    // used as it stands and must therefore have this same layout, built for the same image size.
    for (MInt32 l = 1; l <= levels; ++l) {
      Level& p = lv[l - 1];
      Level& c = lv[l];
      c.width = (p.width + 1) >> 1;
      c.height = (p.height + 1) >> 1;
      c.step = static_cast<MInt32>(Align8(c.width));
      c.scale = p.scale * 0.5f;
      c.a = storeA + offset;
      c.b = storeB + offset;
      offset += static_cast<MInt64>(c.step) * c.height;
      for (int img = 0; img < 2; ++img) {
        const bool ready = (flags & (img == 0 ? VELBROCM_LKFLOW_PYR_A_READY : VELBROCM_LKFLOW_PYR_B_READY)) != 0;
        if (ready) continue;
        const MUInt8* s = img == 0 ? p.a : p.b;
        MUInt8* d = const_cast<MUInt8*>(img == 0 ? c.a : c.b);
        if ((rc = VELBROicmPyrDown_Gauss5x5_8u_C1R(s, p.step, d, c.step, p.width, p.height, pyrScratch)) != 0) break;
        if ((p.width & 1) || (p.height & 1)) {
          if ((rc = VELBROicmPyrDownBorder_8u_C1R(s, p.step, p.width, p.height, d, c.step)) != 0) break;
        }
      }
      // The breaks above leave just the loop over the two images, so the error has to be passed on
      // here and again after the level loop.
      if (rc != 0) break;
    }
    if (rc != 0) break;

    // Outputs are first touched here, after the pyramids succeeded, so an earlier failure leaves
    // status and featuresB unchanged.
    std::memset(status, 1, static_cast<size_t>(count));
    if (!(flags & VELBROCM_LKFLOW_INITIAL_GUESSES))
      std::memcpy(featuresB, featuresA, sizeof(float) * 2 * static_cast<size_t>(count));

    MInt32* P = patch;                        // first image, pw x ph
    MInt32* Ix = P + static_cast<ptrdiff_t>(pw) * ph;  // iw x ih each
    MInt32* Iy = Ix + static_cast<ptrdiff_t>(iw) * ih;
    MInt32* J = Iy + static_cast<ptrdiff_t>(iw) * ih;

    for (MInt32 pt = 0; pt < count; ++pt) {
      // The starting guess is kept so that a lost point can be given back unchanged.
      const float gx = featuresB[2 * pt], gy = featuresB[2 * pt + 1];
      // Half the coarsest-level position, since each level begins by doubling. With 2 levels and
      // gx = 80 this is 10, which becomes 20, 40 and finally 80.
      float vx = gx * lv[levels].scale * 0.5f;
      float vy = gy * lv[levels].scale * 0.5f;
      bool lost = false;
      float err = 0.0f;
      for (MInt32 l = levels; l >= 0 && !lost; --l) {
        const Level& L = lv[l];
        vx = vx + vx;
        vy = vy + vy;
        const float ux = featuresA[2 * pt] * L.scale;
        const float uy = featuresA[2 * pt + 1] * L.scale;
        icmGetRectSubPix_8u32f_C1R(L.a, L.step, L.width, L.height, P, 4 * pw, pw, ph, ux, uy);
        // 3/32, 10/32, 3/32 smoothing across the central difference, in
        // integers with arithmetic shifts.
        for (MInt32 r = 0; r < ih; ++r) {
          const MInt32* p0 = P + static_cast<ptrdiff_t>(r) * pw;
          const MInt32* p1 = p0 + pw;
          const MInt32* p2 = p1 + pw;
          // The second patch is sampled later, so its room holds the pw
          // smoothed values and pw differences of this row (iw x ih >= 2 pw).
          MInt32* sx = J;
          MInt32* tx = J + pw;
          for (MInt32 x = 0; x < pw; ++x) {
            // The weights add up to 1/2, which cancels the two-pixel span of the difference. A
            // ramp of 4 grey levels per pixel thus yields 4 in Q14, 65536.
            sx[x] = ((3 * (p0[x] + p2[x])) >> 5) + ((5 * p1[x]) >> 4);
            tx[x] = p2[x] - p0[x];
          }
          MInt32* ox = Ix + static_cast<ptrdiff_t>(r) * iw;
          MInt32* oy = Iy + static_cast<ptrdiff_t>(r) * iw;
          for (MInt32 k = 0; k < iw; ++k) {
            ox[k] = sx[k + 2] - sx[k];
            oy[k] = ((3 * (tx[k] + tx[k + 2])) >> 5) + ((5 * tx[k + 1]) >> 4);
          }
        }
        // Window positions whose first-image pixel lies inside the level.
        const MInt32 tux = SafeTrunc(ux), tuy = SafeTrunc(uy);
        // Window column k covers pixel tux - winWidth + k; solving for 0 and width - 1 gives the
        // bounds. For tux = 4 and half size 10, columns 0 to 5 lie left of the image and counting
        // starts at 6.
        const MInt64 ak0 = static_cast<MInt64>(winWidth) - tux;
        const MInt64 ak1 = static_cast<MInt64>(L.width) - 1 - tux + winWidth;
        const MInt64 am0 = static_cast<MInt64>(winHeight) - tuy;
        const MInt64 am1 = static_cast<MInt64>(L.height) - 1 - tuy + winHeight;
        MInt64 pk0 = -1, pk1 = -2, pm0 = -1, pm1 = -2;
        bool haveG = false;
        float Gxx = 0, Gxy = 0, Gyy = 0;
        float pmx = 0, pmy = 0;
        for (MInt32 j = 0; j < maxIter; ++j) {
          // Overwrites the derivative pass's temporary rows, so Ix and Iy must be finished by now.
          // Only this patch moves between iterations.
          icmGetRectSubPix_8u32f_C1R(L.b, L.step, L.width, L.height, J, 4 * iw, iw, ih, vx, vy);
          const MInt32 tvx = SafeTrunc(vx), tvy = SafeTrunc(vy);
          MInt64 k0 = ak0, k1 = ak1, m0 = am0, m1 = am1;
          // Narrows the bounds to positions that are inside the second image as well, so
          // replicated edge pixels add nothing to the sums.
          k0 = k0 > winWidth - static_cast<MInt64>(tvx) ? k0 : winWidth - static_cast<MInt64>(tvx);
          k1 = k1 < static_cast<MInt64>(L.width) - 1 - tvx + winWidth ? k1 : static_cast<MInt64>(L.width) - 1 - tvx + winWidth;
          m0 = m0 > winHeight - static_cast<MInt64>(tvy) ? m0 : winHeight - static_cast<MInt64>(tvy);
          m1 = m1 < static_cast<MInt64>(L.height) - 1 - tvy + winHeight ? m1 : static_cast<MInt64>(L.height) - 1 - tvy + winHeight;
          if (k0 < 0) k0 = 0;
          if (m0 < 0) m0 = 0;
          if (k1 > iw - 1) k1 = iw - 1;
          if (m1 > ih - 1) m1 = ih - 1;
          // The gradient matrix depends only on Ix, Iy and the counted area, so it is reused until
          // that area changes; the right-hand side is summed anew each time.
          const bool recomputeG = !haveG || k0 != pk0 || k1 != pk1 || m0 != pm0 || m1 != pm1;
          float bx = 0, by = 0;
          float e2 = 0;
          if (recomputeG) Gxx = Gxy = Gyy = 0;
          for (MInt64 m = m0; m <= m1; ++m) {
            // Skips the extra border row and column of the first patch so that index k means the
            // same pixel in all four rows.
            const MInt32* irow = P + (m + 1) * pw + 1;
            const MInt32* jrow = J + m * iw;
            const MInt32* xrow = Ix + m * iw;
            const MInt32* yrow = Iy + m * iw;
            MInt64 sxx = 0, sxy = 0, syy = 0, sbx = 0, sby = 0;
            double se = 0;
            for (MInt64 k = k0; k <= k1; ++k) {
              const MInt64 ixv = xrow[k], iyv = yrow[k];
              const MInt64 dv = static_cast<MInt64>(irow[k]) - jrow[k];
              if (recomputeG) {
                // A product of two Q14 values is Q28; the shift returns it to Q14. Rows are summed
                // in 64-bit integers and converted to float once per row.
                sxx += (ixv * ixv) >> 14;
                sxy += (ixv * iyv) >> 14;
                syy += (iyv * iyv) >> 14;
              }
              sbx += (dv * ixv) >> 14;
              sby += (dv * iyv) >> 14;
              if (error != nullptr) {
                const float q = static_cast<float>(-dv) * kQ14Inv;
                se += q * q;
              }
            }
            if (recomputeG) {
              Gxx += static_cast<float>(sxx) * kQ14Inv;
              Gxy += static_cast<float>(sxy) * kQ14Inv;
              Gyy += static_cast<float>(syy) * kQ14Inv;
            }
            bx += static_cast<float>(sbx) * kQ14Inv;
            by += static_cast<float>(sby) * kQ14Inv;
            e2 += static_cast<float>(se);
          }
          haveG = true;
          pk0 = k0; pk1 = k1; pm0 = m0; pm1 = m1;
          // Root of the summed squared differences in grey levels, not divided by the pixel count.
          // It is measured before this iteration's step, and the value reported comes from the
          // last iteration at level 0.
          err = std::sqrt(e2);
          const float D = Gxx * Gyy - Gxy * Gxy;
          // A flat or one-directional patch, or an empty counting area, has no unique solution.
          // The negated test also catches NaN. Losing the point on one level ends it for all finer
          // ones.
          if (!(D >= FLT_EPSILON)) {
            lost = true;
            break;
          }
          // Cramer's rule for the 2 x 2 system. Gxx = 4, Gyy = 2, Gxy = 0, bx = 2, by = 1 gives D
          // = 8 and a step of 0.5 in both directions.
          const float mx = (Gyy * bx - Gxy * by) / D;
          const float my = (Gxx * by - Gxy * bx) / D;
          vx += mx;
          vy += my;
          if (mx * mx + my * my < eps2) break;
          // Two successive steps that nearly cancel mean the point is swinging between two places,
          // so it settles halfway. After 0.30 a step of -0.295 is half undone, by 0.1475. The
          // first iteration has no previous step to compare.
          if (j >= 1 && -0.01f < mx + pmx && mx + pmx < 0.01f && -0.01f < my + pmy && my + pmy < 0.01f) {
            vx -= mx * 0.5f;
            vy -= my * 0.5f;
            break;
          }
          pmx = mx;
          pmy = my;
        }
      }
      if (lost) {
        // The position returns to its starting guess, and error[pt] is not written for a lost
        // point.
        status[pt] = 0;
        featuresB[2 * pt] = gx;
        featuresB[2 * pt + 1] = gy;
      } else {
        featuresB[2 * pt] = vx;
        featuresB[2 * pt + 1] = vy;
        if (error != nullptr) error[pt] = err;
      }
    }
  } while (false);
  VELBROcmFree(ctx, &patch);
  VELBROcmFree(ctx, &pyrScratch);
  VELBROcmFree(ctx, &ownB);
  VELBROcmFree(ctx, &ownA);
  VELBROcmFree(ctx, &lv);
  return rc;
}
