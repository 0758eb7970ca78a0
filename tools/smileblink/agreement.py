"""Agreement of the converted cascades with OpenCV's XML on windows cut from
real faces of real photographs; what the converted tables find on those
faces; their false accepts on windows away from eyes and mouth.

  agreement.py --tablewriter TOOL --eval TOOL [--write-thresholds FILE]

Faces are only those of the committed list of true face boxes
(true_faces.txt beside this file), in each listed photograph, its mirror
image and its rescales; a detector's finding is never taken for a face.
Every window is cut twice from the same photograph region: at the XML's own
size (the floating-point reference evaluates that) and at the table's window
size, the source window scaled isotropically and placed as the converter
places it (the integer evaluator of the library evaluates that).

Per table the tool prints: the agreement on the windows the XML accepts;
the real faces in whose eye (mouth) area the table, and the XML, accept a
window; and the false accepts on random windows at face scale that overlap
no eye and no mouth area. It also shows what stage thresholds re-set on half
of the windows (cross-validated to keep 99 % of the accepted ones) would do;
the tables ship their converted thresholds, and --write-thresholds writes
the re-set ones only when asked.

At the eye cascade's source size the converted table is run three ways: its
bins, responses and thresholds over exact sums (what the conversion alone
gives), over the plain 16-bit integral (sums above 65535 wrap) and over the
halved 16-bit integral the blink evaluator uses (each rectangle sum carries
the halving's rounding).
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import haarconv  # noqa: E402

CASCADES = '/usr/share/opencv4/haarcascades/'
EYE = CASCADES + 'haarcascade_eye.xml'
SMILE = CASCADES + 'haarcascade_smile.xml'

# Placement of the source windows in the tables' windows.
EYE_PLACE = dict(tw=19, th=12, k=0.6, ox=3, oy=0)
SMILE_PLACE = dict(tw=20, th=14, k=5.0 / 9.0, ox=0, oy=2)
KEEP = 0.99   # accepted share aimed at in the cross-validated estimate on the calibration half
FOLDS = 10    # folds of that estimate
ROUNDS = 20   # random fold assignments it averages over


RESCALES = (1.0, 0.5, 0.75, 1.5, 2.0)
EYE_REGION = (0.0, 0.1, 1.0, 0.6)     # face-relative (x0, y0, x1, y1)
MOUTH_REGION = (0.05, 0.5, 0.95, 1.0)


def true_faces():
    """{photo path: [(x, y, w, h)]} from the committed list."""
    here = os.path.dirname(os.path.abspath(__file__))
    dirs = ['/usr/lib/python3/dist-packages/skimage/data/', '/usr/share/doc/opencv-doc/examples/data/']
    faces = {}
    for line in open(os.path.join(here, 'true_faces.txt')):
        f = line.split('#')[0].split()
        if not f:
            continue
        path = next((os.path.join(d, f[0]) for d in dirs if os.path.exists(os.path.join(d, f[0]))), None)
        if path is None:
            raise SystemExit('listed photograph not found: ' + f[0])
        l, t, r, b = (int(v) for v in f[1:5])
        faces.setdefault(path, []).append((l, t, r - l + 1, b - t + 1))
    return faces


def grey_photos():
    """(grey image, its real faces as (x, y, w, h)) for every listed
    photograph, its mirror image and their rescales."""
    for path, boxes in sorted(true_faces().items()):
        img = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        W = img.shape[1]
        for mirrored in (False, True):
            base = np.ascontiguousarray(img[:, ::-1]) if mirrored else img
            bx = [(W - x - w, y, w, h) for (x, y, w, h) in boxes] if mirrored else boxes
            for f in RESCALES:
                im = base if f == 1.0 else cv2.resize(
                    base, None, fx=f, fy=f, interpolation=cv2.INTER_AREA if f < 1 else cv2.INTER_LINEAR)
                yield im, [tuple(int(round(v * f)) for v in b) for b in bx]


def face_count():
    return sum(len(b) for _, b in grey_photos())


def collect(src_w, src_h, place, region, sizes, step_mult, negatives=0):
    """Windows (source size, table size, face index) around real faces.
    region: fraction of the face (x0, y0, x1, y1) the source windows lie in;
    sizes: window widths as fractions of the face width. negatives > 0: that
    many random windows per face and size instead, anywhere in the photo
    but overlapping no eye and no mouth area of any face."""
    tw, th, k, ox, oy = place['tw'], place['th'], place['k'], place['ox'], place['oy']
    src, tab, who = [], [], []
    rng = np.random.default_rng(777)
    face = -1
    for img, boxes in grey_photos():
        for (fx, fy, fw, fh) in boxes:
            face += 1
            for frac in sizes:
                sw = fw * frac                     # source window width in photo pixels
                fa = src_w / sw                    # photo -> source-window frame
                fb = fa * k                        # photo -> table frame
                A = cv2.resize(img, None, fx=fa, fy=fa, interpolation=cv2.INTER_AREA)
                B = cv2.resize(img, None, fx=fb, fy=fb, interpolation=cv2.INTER_AREA)
                if negatives:
                    keepout = []
                    for (gx, gy, gw, gh) in boxes:
                        for reg in (EYE_REGION, MOUTH_REGION):
                            keepout.append(((gx + reg[0] * gw) * fa, (gy + reg[1] * gh) * fa,
                                            (gx + reg[2] * gw) * fa, (gy + reg[3] * gh) * fa))
                    spots = []
                    for _ in range(negatives * 20):
                        if len(spots) >= negatives or A.shape[1] <= src_w or A.shape[0] <= src_h:
                            break
                        ax = int(rng.integers(0, A.shape[1] - src_w))
                        ay = int(rng.integers(0, A.shape[0] - src_h))
                        if any(ax < q[2] and ax + src_w > q[0] and ay < q[3] and ay + src_h > q[1]
                               for q in keepout):
                            continue
                        spots.append((ax, ay))
                else:
                    x0 = int((fx + region[0] * fw) * fa)
                    x1 = int((fx + region[2] * fw) * fa)
                    y0 = int((fy + region[1] * fh) * fa)
                    y1 = int((fy + region[3] * fh) * fa)
                    m = step_mult
                    spots = [(ax, ay) for ay in range((y0 // m) * m, y1, m)
                             for ax in range((x0 // m) * m, x1, m)]
                for ax, ay in spots:
                    bx = int(round(ax * k)) - ox
                    by = int(round(ay * k)) - oy
                    if ax + src_w > A.shape[1] or ay + src_h > A.shape[0]:
                        continue
                    if bx < 0 or by < 0 or bx + tw > B.shape[1] or by + th > B.shape[0]:
                        continue
                    src.append(A[ay:ay + src_h, ax:ax + src_w])
                    tab.append(B[by:by + th, bx:bx + tw])
                    who.append(face)
    return (np.array(src, dtype=np.uint8), np.array(tab, dtype=np.uint8),
            np.array(who, dtype=np.int64))


def xml_eval(path, wins):
    """OpenCV's evaluation at scale 1: exit code per window (-1 accepted,
    s + 1 rejected by stage s)."""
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
    fv = []
    for rects, tilted in feats:
        v = np.zeros(n)
        if not tilted:
            for r in rects:
                v += r[4] * rs(ii, int(r[0]), int(r[1]), int(r[2]), int(r[3]))
        fv.append(v / nf)
    code = np.full(n, -1)
    alive = np.ones(n, bool)
    for si, (thr, weak) in enumerate(stages):
        s = np.zeros(n)
        for fi, t, a, b in weak:
            s += np.where(fv[fi] < t, a, b)
        fail = alive & (s < thr - 1e-5)
        code[fail] = si + 1
        alive &= ~fail
    return code


def run_table(args, text, kind, wins):
    with tempfile.TemporaryDirectory() as d:
        txt, binp, wp = os.path.join(d, 't.txt'), os.path.join(d, 't.bin'), os.path.join(d, 'w.bin')
        open(txt, 'w').write(text)
        subprocess.run([args.tablewriter, txt, '--bin', binp], check=True)
        n, h, w = wins.shape
        with open(wp, 'wb') as f:
            f.write(np.array([n, w, h], '<i4').tobytes())
            f.write(wins.tobytes())
        out = subprocess.run([args.eval, binp, wp, kind], check=True, capture_output=True, text=True)
    rows = np.array([[int(v) for v in line.split()] for line in out.stdout.splitlines()])
    return rows[:, 0], rows[:, 1:]


def pct(a, b):
    return 100.0 * a / b if b else float('nan')


def agreement_line(name, ref, got, mask):
    m = mask
    verdict = ((ref[m] == -1) == (got[m] == -1)).sum()
    exact = (ref[m] == got[m]).sum()
    return '%s: %d windows, verdict %.2f %%, exit stage %.2f %%' % (
        name, m.sum(), pct(verdict, m.sum()), pct(exact, m.sum()))


def report(title, ref, got):
    acc = ref == -1
    print(title)
    print('  ' + agreement_line('all windows', ref, got, np.ones(len(ref), bool)))
    print('  ' + agreement_line('windows the XML accepts', ref, got, acc))


def exit_codes(sums, thresholds, flat):
    """Result per window of stage sums against thresholds (as the evaluator:
    -1 accepted, s + 1 rejected by stage s, 0 flat)."""
    fail = sums <= np.asarray(thresholds, dtype=np.int64)
    first = np.argmax(fail, 1) + 1
    return np.where(flat, 0, np.where(fail.any(1), first, -1))


def reset(sums, thresholds, pos_train):
    """Stage thresholds lowered to the calibration positives' smallest sums
    less delta standard deviations. delta is the smallest for which
    thresholds set that way on all but one fold of the calibration positives
    keep KEEP of the held-out fold accepted (FOLDS folds, averaged over
    ROUNDS random assignments): the held-out windows stand for the measured
    half, which the thresholds have never seen. (Leaving one window out
    judges by the smallest sum of almost the same windows and promises more
    than the measured half then keeps.) A threshold only ever moves down."""
    P = sums[pos_train]
    base = np.array(thresholds, dtype=np.int64)
    if len(P) < 2 * FOLDS:
        return base

    def lowered(Q, delta):
        return np.minimum(base, (Q.min(0) - delta * Q.std(0)).astype(np.int64) - 1)

    rng = np.random.default_rng(2024)
    fits = []
    for _ in range(ROUNDS):
        fold = rng.permutation(len(P)) % FOLDS
        fits += [fold != f for f in range(FOLDS)]

    def held_out_keep(delta):
        kept = sum(int((P[~m] > lowered(P[m], delta)).all(1).sum()) for m in fits)
        return kept / float(sum(int((~m).sum()) for m in fits))
    delta = 0.0
    while delta < 4.0 and held_out_keep(delta) < KEEP:
        delta += 0.05
    print('  re-set: thresholds at the calibration positives\' smallest stage sums less '
          '%.2f standard deviations (held-out estimate %.2f %% kept)' % (delta, 100 * held_out_keep(delta)))
    return lowered(P, delta)


def measure(args, name, path, place, smile, src_w, src_h, region, sizes, step):
    """The README's figures for one table, and the re-set thresholds."""
    src, tab, who = collect(src_w, src_h, place, region, sizes, step)
    nsrc, ntab, _ = collect(src_w, src_h, place, region, sizes, step, negatives=40)
    ref = xml_eval(path, src)
    nref = xml_eval(path, nsrc)
    text, info = haarconv.convert(path, smile=smile, **place)
    kind = 'smile' if smile else 'eye'
    code0, sums = run_table(args, text, kind, tab)
    ncode, nsums = run_table(args, text, kind, ntab)
    thr0 = [int(l.split()[1]) for l in text.splitlines() if l.startswith('stage')]
    faces = who.max() + 1 if len(who) else 0
    acc = ref == -1
    print('%s, rescaled into %d x %d (%d weak classifiers kept, %d dropped), converted thresholds' % (
        name, place['tw'], place['th'], info['kept'], info['dropped']))
    print('  %d real faces (%d windows in their %s areas, %d random windows away from eyes and '
          'mouth)' % (faces, len(ref), 'mouth' if smile else 'eye', len(nref)))
    kept = ((code0 == -1) & acc).sum()
    print('  windows the XML accepts that the table accepts: %d of %d (%.2f %%)' % (
        kept, acc.sum(), pct(kept, acc.sum())))
    print('  windows the XML rejects that the table accepts: %d of %d (%.2f %%)' % (
        ((code0 == -1) & ~acc).sum(), (~acc).sum(), pct(((code0 == -1) & ~acc).sum(), (~acc).sum())))
    found_t = len(set(who[code0 == -1].tolist()))
    found_x = len(set(who[acc].tolist()))
    print('  real faces with an accepted window in the area: table %d of %d, XML %d of %d' % (
        found_t, faces, found_x, faces))
    print('  false accepts away from eyes and mouth: table %.3f %% (%d of %d), XML %.3f %%' % (
        pct((ncode == -1).sum(), len(ncode)), (ncode == -1).sum(), len(ncode),
        pct((nref == -1).sum(), len(nref))))
    rng = np.random.default_rng(12345)
    half = rng.permutation(len(ref)) % 2 == 0
    T = reset(sums, thr0, half & acc)
    after = exit_codes(sums, T, code0 == 0)
    nafter = exit_codes(nsums, T, ncode == 0)
    test = ~half
    print('  thresholds re-set on the other half would keep %.2f %% of the XML-accepted test '
          'windows and accept %.3f %% of the windows away from eyes and mouth' % (
              pct(((after == -1) & acc & test).sum(), (acc & test).sum()),
              pct((nafter == -1).sum(), len(nafter))))
    return [int(v) for v in T]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tablewriter', required=True)
    ap.add_argument('--eval', required=True)
    ap.add_argument('--write-thresholds')
    args = ap.parse_args()

    print('%d real faces from the list of true face boxes (photographs, mirrors, rescales '
          '%s)' % (face_count(), ', '.join('%g' % f for f in RESCALES)))
    eye_sizes = [0.16 * 1.03 ** i for i in range(44)]
    src, _, _ = collect(20, 20, dict(tw=20, th=20, k=1.0, ox=0, oy=0), EYE_REGION, eye_sizes, 2)
    ref = xml_eval(EYE, src)
    text, info = haarconv.convert(EYE, smile=True)
    got, _ = run_table(args, text, 'exact', src)
    report('haarcascade_eye.xml at its source size 20 x 20 (%d weak classifiers), conversion: '
           'the table\'s bins and stage sums over exact sums' % info['kept'], ref, got)
    differ = ref != got
    print('  exit stages differ on %d windows, %d of them flat (the integer evaluator rejects a '
          'flat window as such, the XML runs it with nf = 1)' % (differ.sum(), (differ & (got == 0)).sum()))
    got, _ = run_table(args, text, 'smile', src)
    report('haarcascade_eye.xml at its source size 20 x 20, plain 16-bit integral '
           '(smile evaluator)', ref, got)
    text, info = haarconv.convert(EYE)
    got, _ = run_table(args, text, 'eye', src)
    report('haarcascade_eye.xml at its source size 20 x 20, halved 16-bit integral '
           '(blink evaluator)', ref, got)

    eye_T = measure(args, 'haarcascade_eye.xml', EYE, EYE_PLACE, False, 20, 20, EYE_REGION,
                    eye_sizes, 5)
    smile_sizes = [0.3 * 1.025 ** i for i in range(44)]
    smile_T = measure(args, 'haarcascade_smile.xml', SMILE, SMILE_PLACE, True, 36, 18,
                      MOUTH_REGION, smile_sizes, 9)
    if args.write_thresholds:
        with open(args.write_thresholds, 'w') as f:
            f.write('# Stage thresholds re-set by agreement.py on windows of real faces\n'
                    '# (input of gen_tables.py).\n')
            f.write('eye_open ' + ' '.join(map(str, eye_T)) + '\n')
            f.write('smile ' + ' '.join(map(str, smile_T)) + '\n')


if __name__ == '__main__':
    main()
