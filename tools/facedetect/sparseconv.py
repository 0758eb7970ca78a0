"""Conversion of OpenCV's stump face cascades (XML) into sparse tables
(granule features read from the image pyramid).

A stump's feature is split into equal regions with signs: an edge is
half - half, a line 2 x middle - left third - right third, a checkerboard
two quarters - the other two. A region that whole same-level granules tile
(at most four granules per sign in all) converts exactly: the granule sum is
the region sum / 4^L (less the pyramid's rounding down), and the step of the
48-bin table sits where invStd x f reaches 2^28 t / 4^L. Any other region is
approximated by the grid of same-level granules that covers most of it, the
step scaled by granules per region pixel. The stage thresholds are then
re-set on real faces (agreement.py) with the XML as teacher.
"""
import math
import os
import sys

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'smileblink'))
import haarconv  # noqa: E402

import faceconv  # noqa: E402

LEAF = faceconv.LEAF
U = 8192
STEP_X = 98566144   # bin 24 starts where offset + invStd x f reaches this (scale 8192)


def regions(rects, tilted):
    """(positive regions, negative regions, unit w, unit h) of a feature, or None."""
    got = faceconv.shape(rects, tilted)
    if got is None:
        return None
    kind, rev, r = got
    X, Y, WW, HH = r[0]
    if kind in (1, 2):
        u, v = r[1][2], r[1][3]
        a = (X, Y)
        b = (X + u, Y) if kind == 1 else (X, Y + v)
        pos, neg = [a], [b]
    elif kind in (3, 4):
        u, v = r[1][2], r[1][3]
        if kind == 3:
            parts = [(X, Y), (X + u, Y), (X + 2 * u, Y)]
        else:
            parts = [(X, Y), (X, Y + v), (X, Y + 2 * v)]
        pos, neg = [parts[1], parts[1]], [parts[0], parts[2]]
        rev = False
    else:
        u, v = r[1][2], r[1][3]
        pos, neg = [(X, Y), (X + u, Y + v)], [(X + u, Y), (X, Y + v)]
    if rev:
        pos, neg = neg, pos
    return pos, neg, u, v


def tiling(u, v, per_sign):
    """(level, nx, ny, exact) of the granule grid for a u x v region when
    `per_sign` regions share one sign's four granules."""
    limit = 4 // per_sign
    best = None
    for lv in (3, 2, 1, 0):
        d = 1 << lv
        if d > u or d > v:
            continue
        nx, ny = u // d, v // d
        exact = u % d == 0 and v % d == 0 and nx * ny <= limit
        while nx * ny > limit:
            if nx >= ny:
                nx -= 1
            else:
                ny -= 1
        cover = nx * ny * d * d / float(u * v)
        key = (exact, cover, lv)
        if best is None or key > best[0]:
            best = (key, (lv, nx, ny, exact))
    return best[1]


def granules(origin, u, v, lv, nx, ny):
    d = 1 << lv
    out = []
    for j in range(ny):
        for i in range(nx):
            gx = origin[0] + (round(i * (u - d) / (nx - 1)) if nx > 1 else (u - d) // 2)
            gy = origin[1] + (round(j * (v - d) / (ny - 1)) if ny > 1 else (v - d) // 2)
            out.append((gx, gy, lv))
    return out


def convert(path, thresholds=None, steps=None):
    """Sparse table text, the converted stage thresholds and a summary."""
    W, H, feats, stages = haarconv.parse(path)
    out = ['window %d %d' % (W, H)]
    exact = approx = 0
    conv_thr = []
    for si, (thr, weak) in enumerate(stages):
        T = faceconv.stage_threshold(thr)
        conv_thr.append(T)
        out.append('stage %d' % (thresholds[si] if thresholds is not None else T))
        for wi, (fi, t, a, b) in enumerate(weak):
            got = regions(*feats[fi])
            if got is None:
                raise ValueError('feature %d has no region form' % fi)
            pos, neg, u, v = got
            lv, nx, ny, ex = tiling(u, v, len(pos))
            exact += ex
            approx += not ex
            gp = [g for p in pos for g in granules(p, u, v, lv, nx, ny)]
            gn = [g for n in neg for g in granules(n, u, v, lv, nx, ny)]
            rho = nx * ny / float(u * v)
            X = int(math.ceil(t * rho * (1 << 28)))
            if steps is not None and (si, wi) in steps:
                X = steps[(si, wi)]  # fitted on real faces with the XML as teacher
            lo, hi = int(round(a * LEAF)), int(round(b * LEAF))
            out.append('weak %d %s %d %d step 24 %d %d' % (
                len(gp), ' '.join('%d %d %d' % g for g in gp + gn), STEP_X - X, U, lo, hi))
    info = {'stages': len(stages), 'exact': exact, 'approximated': approx}
    return '\n'.join(out) + '\n', conv_thr, info


def fast_sqrt(v):
    """The library's approximate root (ryfastSqrt), elementwise for v >= 0."""
    v = np.asarray(v, dtype=np.int64)
    n = np.zeros_like(v)
    for k in range(13):
        n = np.where(v >= (np.int64(1) << (2 * k + 8)), k + 1, n)
    i = v >> (2 * n)
    t = np.array([int(math.isqrt(256 * int(x))) for x in range(256)], dtype=np.int64)[np.minimum(i, 255)]
    return np.where(n >= 4, t << np.maximum(n - 4, 0), t >> np.maximum(4 - n, 0))


def inv_std(wins):
    w = wins.astype(np.int64)[:, 1:19, 1:19]
    S = w.sum((1, 2))
    Q = (w * w).sum((1, 2))
    v = 324 * Q - S * S
    small = v < (1 << 31)
    root = np.where(small, fast_sqrt(np.where(small, v, 0)), np.floor(np.sqrt(v.astype(np.float64))).astype(np.int64))
    return np.where(v > 0, (1 << 28) // np.maximum(root, 1), 0)


def pyramid(wins):
    """Levels 0 to 3 of each 20 x 20 window (block means rounded down)."""
    x = wins.astype(np.int64)
    n = len(x)
    ii = np.zeros((n, 21, 21), np.int64)
    ii[:, 1:, 1:] = x.cumsum(1).cumsum(2)
    levels = []
    for lv in range(4):
        d = 1 << lv
        out = np.zeros((n, 20, 20), np.int64)
        m = 21 - d
        out[:, :m, :m] = (ii[:, d:, d:] - ii[:, :m, d:] - ii[:, d:, :m] + ii[:, :m, :m]) >> (2 * lv)
        levels.append(out)
    return levels


def fit(path, wins, xml_feature_values):
    """Step positions X_t per stump, fitted so that the granule feature's
    decision agrees most often with the XML stump's on the given windows."""
    W, H, feats, stages = haarconv.parse(path)
    lv = pyramid(wins)
    istd = inv_std(wins)
    fitted = {}
    for si, (thr, weak) in enumerate(stages):
        for wi, (fi, t, a, b) in enumerate(weak):
            pos, neg, u, v = regions(*feats[fi])
            l, nx, ny, ex = tiling(u, v, len(pos))
            if ex:
                continue
            f = np.zeros(len(wins), np.int64)
            for p in pos:
                for gx, gy, gl in granules(p, u, v, l, nx, ny):
                    f += lv[gl][:, gy, gx]
            for q in neg:
                for gx, gy, gl in granules(q, u, v, l, nx, ny):
                    f -= lv[gl][:, gy, gx]
            X = istd * f
            want = xml_feature_values[fi] < t  # the a branch
            order = np.argsort(X, kind='stable')
            xs = X[order]
            wa = want[order]
            # Threshold between xs[k-1] and xs[k]: the first k windows take a.
            err = np.concatenate([[0], np.cumsum(~wa)]) + np.concatenate([np.cumsum(wa[::-1])[::-1], [0]])
            k = int(np.argmin(err))
            fitted[(si, wi)] = int(xs[k]) if k < len(xs) else int(xs[-1]) + 1
    return fitted


def feature_values(path, wins):
    """v = f / nf of every feature of the XML on every window."""
    W, H, feats, stages = haarconv.parse(path)
    n = len(wins)
    x = wins.astype(np.float64)
    ii = np.zeros((n, H + 1, W + 1))
    ii[:, 1:, 1:] = x.cumsum(1).cumsum(2)
    sq = np.zeros((n, H + 1, W + 1))
    sq[:, 1:, 1:] = (x * x).cumsum(1).cumsum(2)

    def rs(img, X, Y, w, h):
        return img[:, Y, X] - img[:, Y, X + w] - img[:, Y + h, X] + img[:, Y + h, X + w]
    N = (W - 2) * (H - 2)
    S = rs(ii, 1, 1, W - 2, H - 2)
    Q = rs(sq, 1, 1, W - 2, H - 2)
    nf = N * Q - S * S
    nf = np.where(nf > 0, np.sqrt(np.maximum(nf, 0)), 1.0)
    out = []
    for rects, tilted in feats:
        v = np.zeros(n)
        for r in rects:
            v += r[4] * rs(ii, int(r[0]), int(r[1]), int(r[2]), int(r[3]))
        out.append(v / nf)
    return out


def read_calibration(path):
    """{table: steps dict}, {table: thresholds} from agreement.py's file."""
    steps, thr = {}, {}
    if not os.path.exists(path):
        return steps, thr
    with open(path) as f:
        for line in f:
            line = line.split('#')[0].split()
            if not line:
                continue
            if line[0] == 'steps':
                steps[line[1]] = {(int(a), int(b)): int(c) for a, b, c in (v.split(':') for v in line[2:])}
            elif line[0] == 'thresholds':
                thr[line[1]] = [int(v) for v in line[2:]]
    return steps, thr
