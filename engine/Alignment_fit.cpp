// Sub-pixel registration helpers of the local alignment: the robust plane
// fits that complete the offset mesh from the edge blocks (and that model a
// frame's motion from the tracker's points), and the Gauss-Newton step that
// measures an edge block's offset to a fraction of a pixel once the block
// matcher has found it to the nearest pixel. All arithmetic is in double
// precision in a fixed order, so every build gives the same mesh.
#include <cmath>

#include "engine/Alignment.h"

namespace {

// The basis sets tried in order, as bit masks over (1, u, w, u w).
constexpr MUInt32 kModels[] = {0xF, 0x7, 0x5, 0x3, 0x1};

inline MInt32 Terms(MUInt32 mask) {
  MInt32 n = 0;
  for (MUInt32 m = mask; m != 0; m >>= 1) n += MInt32(m & 1);
  return n;
}

// Basis values of one sample for a mask, packed.
inline MInt32 Basis(MUInt32 mask, double u, double w, double out[4]) {
  const double all[4] = {1.0, u, w, u * w};
  MInt32 k = 0;
  for (MInt32 i = 0; i < 4; ++i)
    if (mask & (1u << i)) out[k++] = all[i];
  return k;
}

// Solves the k x k system by elimination with partial pivoting; false when a
// pivot vanishes against the matrix's scale (the samples do not determine
// that term).
bool Solve(double A[4][4], double b[4], MInt32 k, double out[4]) {
  double scale = 0;
  for (MInt32 i = 0; i < k; ++i) scale = std::fmax(scale, std::fabs(A[i][i]));
  if (!(scale > 0)) return false;
  for (MInt32 c = 0; c < k; ++c) {
    MInt32 p = c;
    for (MInt32 r = c + 1; r < k; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
    if (!(std::fabs(A[p][c]) > 1e-9 * scale)) return false;
    if (p != c) {
      for (MInt32 j = 0; j < k; ++j) std::swap(A[p][j], A[c][j]);
      std::swap(b[p], b[c]);
    }
    for (MInt32 r = c + 1; r < k; ++r) {
      const double f = A[r][c] / A[c][c];
      for (MInt32 j = c; j < k; ++j) A[r][j] -= f * A[c][j];
      b[r] -= f * b[c];
    }
  }
  for (MInt32 r = k - 1; r >= 0; --r) {
    double s = b[r];
    for (MInt32 j = r + 1; j < k; ++j) s -= A[r][j] * out[j];
    out[r] = s / A[r][r];
  }
  return true;
}

// Median of the first n values (reorders them).
double Median(double* v, MInt32 n) {
  // Insertion sort: n is a few dozen edge blocks or tracker points.
  for (MInt32 i = 1; i < n; ++i) {
    const double t = v[i];
    MInt32 j = i;
    for (; j > 0 && v[j - 1] > t; --j) v[j] = v[j - 1];
    v[j] = t;
  }
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

inline MInt32 FloorToInt(double v) { return static_cast<MInt32>(std::floor(v)); }

constexpr double kLeastCorrelation = 0.7;

}  // namespace

MInt32 DRV_RobustFit(const double* x, const double* y, const double* v, MInt32 n, double cx, double cy,
                     double scale, MInt32 maxTerms, double floor, double coef[4], double* residual,
                     double* spare, MUInt8* keep) {
  for (MInt32 i = 0; i < 4; ++i) coef[i] = 0;
  if (n < 1 || !(scale > 0)) return 0;
  for (const MUInt32 mask : kModels) {
    const MInt32 k = Terms(mask);
    if (k > maxTerms) continue;
    // Twice as many samples as terms and one more, so that an outlier shows
    // and a few samples bunched in one place choose a plainer model; one for
    // a constant.
    const MInt32 least = k > 1 ? 2 * k + 1 : 1;
    if (n < least) continue;
    for (MInt32 i = 0; i < n; ++i) keep[i] = 1;
    double fit[4] = {0, 0, 0, 0};
    bool ok = false;
    for (MInt32 round = 0; round < 6; ++round) {
      double A[4][4] = {}, b[4] = {};
      for (MInt32 i = 0; i < n; ++i) {
        if (!keep[i]) continue;
        double f[4];
        Basis(mask, (x[i] - cx) / scale, (y[i] - cy) / scale, f);
        for (MInt32 r = 0; r < k; ++r) {
          for (MInt32 c = 0; c < k; ++c) A[r][c] += f[r] * f[c];
          b[r] += f[r] * v[i];
        }
      }
      if (!Solve(A, b, k, fit)) break;
      MInt32 kept = 0;
      for (MInt32 i = 0; i < n; ++i) {
        double f[4];
        Basis(mask, (x[i] - cx) / scale, (y[i] - cy) / scale, f);
        double p = 0;
        for (MInt32 t = 0; t < k; ++t) p += fit[t] * f[t];
        residual[i] = std::fabs(v[i] - p);
        if (keep[i]) spare[kept++] = residual[i];
      }
      const double limit = std::fmax(floor, 3.0 * 1.4826 * Median(spare, kept));
      MInt32 now = 0;
      bool changed = false;
      for (MInt32 i = 0; i < n; ++i) {
        const MUInt8 in = residual[i] <= limit ? 1 : 0;
        changed = changed || in != keep[i];
        keep[i] = in;
        now += in;
      }
      if (now < least) break;
      if (!changed) {
        ok = true;
        break;
      }
    }
    if (!ok) continue;
    MInt32 t = 0;
    for (MInt32 i = 0; i < 4; ++i)
      if (mask & (1u << i)) coef[i] = fit[t++];
    return k;
  }
  return 0;
}

MInt32 DRV_RefineBlockOffset(const ORTL_OFFSCREEN* pRef, const ORTL_OFFSCREEN* pFrame, MInt32 x0, MInt32 y0,
                             MInt32 width, MInt32 height, const double motion[6], double bx, double by,
                             MInt32 robust, double* dx, double* dy) {
  *dx = 0;
  *dy = 0;
  if (!pRef || !pFrame || !pRef->planes[0] || !pFrame->planes[0] || width < 8 || height < 8) return 0;
  const MInt32 W = pRef->width, H = pRef->height;
  const MInt64 bpp = pRef->format == 0x501 ? 2 : 1;
  const MUInt8* R = pRef->planes[0];
  const MUInt8* F = pFrame->planes[0];
  const MInt64 rp = pRef->pitch[0], fp = pFrame->pitch[0];
  auto ref = [&](MInt64 x, MInt64 y) { return double(R[y * rp + x * bpp]); };
  auto frm = [&](MInt64 x, MInt64 y) { return double(F[y * fp + x * bpp]); };
  const double ccx = x0 + width / 2.0, ccy = y0 + height / 2.0;
  const MInt32 larger = width > height ? width : height;
  const MInt32 stride = larger / 64 > 4 ? larger / 64 : 4;
  const double grid = double(width / stride) * double(height / stride);
  double d[2] = {0, 0}, last = 1.0;
  // The residuals' robust spread from the step before: 0 weighs all alike.
  double spread = 0;
  for (MInt32 iter = 0; iter < 10; ++iter) {
    double n = 0, sw = 0, sF = 0, sFF = 0, sR = 0, sRR = 0, sFR = 0, sE = 0;
    double hxx = 0, hxy = 0, hyy = 0, gF[2] = {0, 0};
    // Two passes over the grid: means and contrasts first, then the
    // weighted system (the weights need the matched residuals).
    double mF = 0, mR = 0, gain = 1;
    for (MInt32 pass = 0; pass < 2; ++pass) {
      for (MInt32 j = stride / 2; j < height; j += stride) {
        const MInt64 py = MInt64(y0) + j;
        if (py < 1 || py > H - 2) continue;
        for (MInt32 i = stride / 2; i < width; i += stride) {
          const MInt64 px = MInt64(x0) + i;
          if (px < 1 || px > W - 2) continue;
          // Offset at P: the block's at its centre, following the motion across it.
          const double ox = bx + motion[1] * (double(px) - ccx) + motion[2] * (double(py) - ccy);
          const double oy = by + motion[4] * (double(px) - ccx) + motion[5] * (double(py) - ccy);
          const double qx = double(px) - ox - d[0], qy = double(py) - oy - d[1];
          const MInt32 ix = FloorToInt(qx), iy = FloorToInt(qy);
          if (ix < 0 || iy < 0 || ix + 1 >= W || iy + 1 >= H) continue;
          const double fx = qx - ix, fy = qy - iy;
          const double top = frm(ix, iy) + fx * (frm(ix + 1, iy) - frm(ix, iy));
          const double bot = frm(ix, iy + 1) + fx * (frm(ix + 1, iy + 1) - frm(ix, iy + 1));
          const double f = top + fy * (bot - top);
          const double r = ref(px, py);
          if (pass == 0) {
            n += 1;
            sF += f;
            sFF += f * f;
            sR += r;
            sRR += r * r;
            sFR += f * r;
            continue;
          }
          const double e = gain * (f - mF) - (r - mR);
          // Huber weights: residuals beyond twice the spread count less.
          const double a = std::fabs(e), wgt = spread > 0 && a > 2 * spread ? 2 * spread / a : 1.0;
          const double gx = 0.5 * (ref(px + 1, py) - ref(px - 1, py));
          const double gy = 0.5 * (ref(px, py + 1) - ref(px, py - 1));
          sw += wgt;
          sE += a;
          hxx += wgt * gx * gx;
          hxy += wgt * gx * gy;
          hyy += wgt * gy * gy;
          gF[0] += wgt * gx * e;
          gF[1] += wgt * gy * e;
        }
      }
      if (pass == 0) {
        // A quarter of the grid at least.
        if (n < grid / 4) return 0;
        mF = sF / n;
        mR = sR / n;
        const double vF = sFF / n - mF * mF, vR = sRR / n - mR * mR;
        if (!(vF > 0) || !(vR > 0)) return 0;
        gain = std::sqrt(vR / vF);
        // The two must look alike where they are matched: a block whose
        // content the frame changed (or that the matcher put on something
        // else) is no measurement.
        if (!((sFR / n - mF * mR) / std::sqrt(vF * vR) >= kLeastCorrelation)) return 0;
      }
    }
    // Gradients in both directions: the weakest direction's energy per pixel.
    const double det = hxx * hyy - hxy * hxy;
    const double tr = hxx + hyy;
    const double lmin = 0.5 * (tr - std::sqrt(std::fmax(0.0, tr * tr - 4 * det)));
    if (!(sw > 0) || !(lmin > 1.0 * sw)) return 0;
    const double ux = (hyy * gF[0] - hxy * gF[1]) / det, uy = (hxx * gF[1] - hxy * gF[0]) / det;
    d[0] += ux;
    d[1] += uy;
    if (!(std::fabs(d[0]) <= 2.0 && std::fabs(d[1]) <= 2.0)) return 0;
    last = ux * ux + uy * uy;
    if (robust) spread = 1.2533 * sE / n;  // the mean absolute residual of a normal spread
    if (last < 1e-6 && (!robust || iter > 0)) break;
  }
  // Ten steps that still move by a twentieth of a pixel have not settled.
  if (!(last < 0.0025)) return 0;
  *dx = d[0];
  *dy = d[1];
  return 1;
}
