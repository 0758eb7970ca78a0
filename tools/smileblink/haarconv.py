"""Conversion of OpenCV stump cascades (XML) into the detectors' table format.

A stump 'v < t ? a : b' becomes a two-level 48-bin table: bins below 24 give a,
the others b, with offset and scale set so that bin 24 starts exactly where
the integer evaluator's feature term 2^27 v reaches round(2^27 t). Leaves are
scaled by one factor per cascade so that no stage sum can leave 32 bits, and a
stage threshold becomes the largest integer sum that must reject.

Rescaling into another window is isotropic: the source window, scaled by k,
sits at (ox, oy) in the target window; units that round to 0 drop the feature.
"""
import math
import xml.etree.ElementTree as ET

SCALE_EYE = 3072          # eye forms: bin = (scale * t) >> 20
SCALE_SMILE = 3008        # smile form: (48 * 3008) / 47 = 3072
T0 = 24 * (1 << 20) // 3072   # first t of bin 24 (8192)
STEP_BIN = 24


def parse(path):
    root = ET.parse(path).getroot()[0]
    W = int(root.find('width').text)
    H = int(root.find('height').text)
    feats = []
    for f in root.find('features'):
        rects = [[float(v) for v in r.text.split()] for r in f.find('rects')]
        t = f.find('tilted')
        feats.append((rects, int(t.text) if t is not None else 0))
    stages = []
    for s in root.find('stages'):
        weak = []
        for wc in s.find('weakClassifiers'):
            n = wc.find('internalNodes').text.split()
            lv = [float(v) for v in wc.find('leafValues').text.split()]
            if len(n) != 4:
                raise ValueError('not a stump cascade')
            weak.append((int(n[2]), float(n[3]), lv[0], lv[1]))
        stages.append((float(s.find('stageThreshold').text), weak))
    return W, H, feats, stages


def rnd(v):
    return int(math.floor(v + 0.5))


def classify(rects, tilted):
    """(kind, unit w, unit h, whole rect, part rect, shape) or None."""
    if tilted:
        return None
    whole = [int(v) for v in rects[0][:4]]
    X, Y, WW, HH = whole
    if rects[0][4] != -1:
        return None
    if len(rects) == 2:
        px, py, pw, ph = [int(v) for v in rects[1][:4]]
        wt = rects[1][4]
        if wt == 2 and py == Y and ph == HH and pw * 2 == WW:
            if px == X:
                return ('left', pw, ph)
            if px == X + pw:
                return ('right', pw, ph)
        if wt == 2 and px == X and pw == WW and ph * 2 == HH:
            if py == Y:
                return ('top', pw, ph)
            if py == Y + ph:
                return ('bottom', pw, ph)
        if wt == 2 and py == Y and ph == HH and pw * 2 == WW and pw % 2 == 0 and px == X + pw // 2:
            return ('hcentre', pw // 2, ph)
        if wt == 2 and px == X and pw == WW and ph * 2 == HH and ph % 2 == 0 and py == Y + ph // 2:
            return ('vcentre', pw, ph // 2)
        if wt == 3 and py == Y and ph == HH and pw * 3 == WW:
            if px == X + pw:
                return ('hmid', pw, ph)
            if px in (X, X + 2 * pw):
                return ('hthird', pw, ph, (px - X) // pw)
        if wt == 3 and px == X and pw == WW and ph * 3 == HH:
            if py == Y + ph:
                return ('vmid', pw, ph)
            if py in (Y, Y + 2 * ph):
                return ('vthird', pw, ph, (py - Y) // ph)
        return None
    if len(rects) == 3 and rects[1][4] == 2 and rects[2][4] == 2:
        a = [int(v) for v in rects[1][:4]]
        b = [int(v) for v in rects[2][:4]]
        w, h = a[2], a[3]
        if b[2] == w and b[3] == h and WW == 2 * w and HH == 2 * h and a[:2] == [X, Y] \
                and b[:2] == [X + w, Y + h]:
            return ('checker', w, h)
    return None


# Units across and down of the whole rectangle per shape.
SPAN = {'left': (2, 1), 'right': (2, 1), 'top': (1, 2), 'bottom': (1, 2), 'hcentre': (4, 1),
        'vcentre': (1, 4), 'hmid': (3, 1), 'vmid': (1, 3), 'hthird': (3, 1), 'vthird': (1, 3),
        'checker': (2, 2)}


def geometry(shape, X, Y, u, v):
    """Kind and geometry bytes of a shape whose whole rectangle is at (X, Y)
    with unit u x v (target window pixels)."""
    s = shape[0]
    if s == 'left':
        return 0, [X, Y, 2 * u, v, X, Y, u, v]
    if s == 'right':
        return 5, [X, Y, u, v, X + u, Y, u, v]
    if s == 'top':
        return 1, [X, Y, u, 2 * v, X, Y, u, v]
    if s == 'bottom':
        return 5, [X, Y, u, v, X, Y + v, u, v]
    if s == 'hcentre':
        return 11, [X, Y, 4 * u, v, X + u, Y, 2 * u, v]
    if s == 'vcentre':
        return 12, [X, Y, u, 4 * v, X, Y + v, u, 2 * v]
    if s == 'hmid':
        return 2, [X, Y, 3 * u, v, X + u, Y, u, v]
    if s == 'vmid':
        return 3, [X, Y, u, 3 * v, X, Y + v, u, v]
    if s == 'hthird':
        return 7, [X, Y, 3 * u, v, X + shape[3] * u, Y, u, v]
    if s == 'vthird':
        return 8, [X, Y, u, 3 * v, X, Y + shape[3] * v, u, v]
    return 4, [X, Y, 2 * u, 2 * v, X + u, Y + v, u, v]


def convert(path, tw=None, th=None, ox=0, oy=0, k=1.0, thresholds=None, smile=False, header=''):
    """Text description of the converted cascade, and a summary dict."""
    W, H, feats, stages = parse(path)
    tw = tw or W
    th = th or H
    N = (W - 2) * (H - 2)
    Nt = (tw - 2) * (th - 2)
    scale = SCALE_SMILE if smile else SCALE_EYE
    # Twice the largest leaf total: a re-set threshold lies no lower than
    # minus that total, so sum - threshold stays inside 32 bits as well.
    bound = 0.0
    for thr, weak in stages:
        bound = max(bound, 2 * sum(max(abs(a), abs(b)) for _, _, a, b in weak) + abs(thr))
    K = int(((1 << 31) - (1 << 24)) // bound)
    out = [header.rstrip('\n')] if header else []
    out.append('window %d %d' % (tw, th))
    dropped = 0
    kept = 0
    for si, (thr, weak) in enumerate(stages):
        if thresholds is not None:
            T = thresholds[si]
        else:
            T = int(math.ceil((thr - 1e-5) * K)) - 1
        total = sum(max(abs(rnd(a * K)), abs(rnd(b * K))) for _, _, a, b in weak)
        T = max(T, -total - 1)
        out.append('stage %d' % T)
        for fi, t, a, b in weak:
            rects, tilted = feats[fi]
            shape = classify(rects, tilted)
            if shape is None:
                dropped += 1
                continue
            X, Y = int(rects[0][0]), int(rects[0][1])
            cu, cv = SPAN[shape[0]]
            u, v = shape[1], shape[2]
            u2, v2 = rnd(u * k), rnd(v * k)
            if u2 < 1 or v2 < 1:
                dropped += 1
                continue
            X2 = min(rnd(X * k + ox), tw - cu * u2)
            Y2 = min(rnd(Y * k + oy), th - cv * v2)
            if X2 < 0 or Y2 < 0:
                dropped += 1
                continue
            kind, g = geometry(shape, X2, Y2, u2, v2)
            rho = (cu * u2 * cv * v2) / float(cu * u * cv * v) * N / Nt
            tq = rnd(t * rho * (1 << 27))
            offset = T0 * (1 << 14) - tq
            if not (0 < offset < (1 << 29)):
                raise ValueError('threshold out of range')
            out.append('weak %d %s %d %d step %d %d %d' % (
                kind, ' '.join(str(x) for x in g), offset, scale, STEP_BIN, rnd(a * K), rnd(b * K)))
            kept += 1
    return '\n'.join(out) + '\n', {'stages': len(stages), 'kept': kept, 'dropped': dropped, 'K': K}


def read_thresholds(path):
    table = {}
    with open(path) as f:
        for line in f:
            line = line.split('#')[0].split()
            if line:
                table[line[0]] = [int(v) for v in line[1:]]
    return table


def licence_text(path):
    """The header comment of an OpenCV cascade file (its licence notice)."""
    text = open(path, encoding='utf-8', errors='replace').read()
    a = text.index('<!--') + 4
    b = text.index('-->', a)
    return text[a:b].strip('\n')
