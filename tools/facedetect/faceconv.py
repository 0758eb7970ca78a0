"""Conversion of OpenCV's stump face cascades (XML) into the face detector's
LUT Haar table text (tools/facedetect/tablewriter.h), exactly.

A stump 'v < t ? a : b' on v = f / nf becomes a 48-bin table stepping at bin
24 with scale u = 8192: the bin reaches 24 exactly where the evaluator's
invStd x f reaches X = ceil(2^28 t), so the offset word is t' = X - 98557952.
Leaves are stored x 32768 (they fit int16). Where OpenCV weights the right
or lower half of an edge, or the top-right and bottom-left quarters of a
checkerboard, the table's relation gives f = -v x nf: the left half (top
half, top-left and bottom-right quarters) is stored and the step reversed
(t' = -X + 1 - 98557952, leaves exchanged). OpenCV lowers each stage
threshold by 1e-5 and passes sums at least that; the table passes sums above
its threshold, so ceil((thr - 1e-5) x 32768) - 1 is stored.
"""
import math
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'smileblink'))
import haarconv  # noqa: E402  (XML parsing and feature shapes)

LEAF = 32768
STEP_T = 98557952      # bin 24 starts at invStd x f = t + STEP_T when u = 8192
U = 8192


def shape(rects, tilted):
    """(kind, reversed, stored rectangles) of a feature, or None."""
    s = haarconv.classify(rects, tilted)
    whole = [int(v) for v in rects[0][:4]]
    X, Y, WW, HH = whole
    if s is None:
        if tilted or len(rects) != 3 or rects[0][4] != -1 or rects[1][4] != 2 or rects[2][4] != 2:
            return None
        a = [int(v) for v in rects[1][:4]]
        b = [int(v) for v in rects[2][:4]]
        w, h = WW // 2, HH // 2
        if WW == 2 * w and HH == 2 * h and a[2:] == [w, h] and b[2:] == [w, h] and \
                sorted([a[:2], b[:2]]) == sorted([[X + w, Y], [X, Y + h]]):
            return 5, True, [whole, [X, Y, w, h], [X + w, Y + h, w, h]]
        return None
    name, u, v = s[0], s[1], s[2]
    if name in ('left', 'right'):
        return 1, name == 'right', [whole, [X, Y, u, v]]
    if name in ('top', 'bottom'):
        return 2, name == 'bottom', [whole, [X, Y, u, v]]
    if name == 'hmid':
        return 3, False, [whole, [X + u, Y, u, v]]
    if name == 'vmid':
        return 4, False, [whole, [X, Y + v, u, v]]
    if name == 'checker':
        return 5, False, [whole, [X, Y, u, v], [X + u, Y + v, u, v]]
    return None


def stage_threshold(thr):
    return int(math.ceil((thr - 1e-5) * LEAF)) - 1


def convert(path):
    """Table text of the cascade and a summary."""
    W, H, feats, stages = haarconv.parse(path)
    out = ['window %d %d' % (W, H)]
    kinds = [0] * 12
    flipped = 0
    for thr, weak in stages:
        out.append('stage %d' % stage_threshold(thr))
        for fi, t, a, b in weak:
            got = shape(*feats[fi])
            if got is None:
                raise ValueError('feature %d of %s has no exact form' % (fi, path))
            kind, rev, rects = got
            X = int(math.ceil(t * (1 << 28)))
            lo, hi = int(round(a * LEAF)), int(round(b * LEAF))
            if rev:
                flipped += 1
                tt, lo, hi = -X + 1 - STEP_T, hi, lo
            else:
                tt = X - STEP_T
            for v in (lo, hi):
                if not -32767 <= v <= 32767:
                    raise ValueError('leaf out of range')
            kinds[kind] += 1
            out.append('weak %d %s %d %d step 24 %d %d' % (
                kind, ' '.join(' '.join(str(c) for c in r) for r in rects), tt, U, lo, hi))
    info = {'stages': len(stages), 'stumps': sum(kinds), 'kinds': kinds[1:6], 'flipped': flipped}
    return '\n'.join(out) + '\n', info

