"""Agreement of the converted cascades with OpenCV's XML, on windows cut from
real photographs around the faces OpenCV finds in them; and the re-set of the
stage thresholds of the rescaled cascades.

  agreement.py --tablewriter TOOL --eval TOOL [--write-thresholds FILE]

Every window is cut twice from the same photograph region: at the XML's own
size (the floating-point reference evaluates that) and at the table's window
size, the source window scaled isotropically and placed as the converter
places it (the integer evaluator of the library evaluates that). Windows are
split in two halves by a fixed random permutation: thresholds are re-set on
the first, figures are measured on the second.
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
FACE = CASCADES + 'haarcascade_frontalface_default.xml'

# Placement of the source windows in the tables' windows.
EYE_PLACE = dict(tw=19, th=12, k=0.6, ox=3, oy=0)
SMILE_PLACE = dict(tw=20, th=14, k=5.0 / 9.0, ox=0, oy=2)
KEEP = 0.99   # leave-one-out accepted share aimed at on the calibration half


def photos():
    paths = ['/usr/lib/python3/dist-packages/skimage/data/astronaut.png']
    for ext in ('jpg', 'png'):
        paths += sorted(glob.glob('/usr/share/doc/opencv-doc/examples/data/*.' + ext))
    return paths


def faces_in(grey):
    det = cv2.CascadeClassifier(FACE)
    return det.detectMultiScale(grey, scaleFactor=1.1, minNeighbors=5, minSize=(40, 40))


def grey_photos():
    """Every photograph in grey, and its mirror image (more faces to cut
    windows from; the cascades are meant for either side)."""
    for path in photos():
        img = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        if img is None:
            continue
        yield img
        yield np.ascontiguousarray(img[:, ::-1])


def collect(src_w, src_h, place, region, sizes, step_mult):
    """Windows (source size, table size) around faces. region: fraction of
    the face (x0, y0, x1, y1) the source windows lie in; sizes: window widths
    as fractions of the face width."""
    tw, th, k, ox, oy = place['tw'], place['th'], place['k'], place['ox'], place['oy']
    src, tab = [], []
    for img in grey_photos():
        for (fx, fy, fw, fh) in faces_in(img):
            for frac in sizes:
                sw = fw * frac                     # source window width in photo pixels
                fa = src_w / sw                    # photo -> source-window frame
                fb = fa * k                        # photo -> table frame
                A = cv2.resize(img, None, fx=fa, fy=fa, interpolation=cv2.INTER_AREA)
                B = cv2.resize(img, None, fx=fb, fy=fb, interpolation=cv2.INTER_AREA)
                x0 = int((fx + region[0] * fw) * fa)
                x1 = int((fx + region[2] * fw) * fa)
                y0 = int((fy + region[1] * fh) * fa)
                y1 = int((fy + region[3] * fh) * fa)
                m = step_mult
                for ay in range((y0 // m) * m, y1, m):
                    for ax in range((x0 // m) * m, x1, m):
                        bx = int(round(ax * k)) - ox
                        by = int(round(ay * k)) - oy
                        if ax + src_w > A.shape[1] or ay + src_h > A.shape[0]:
                            continue
                        if bx < 0 or by < 0 or bx + tw > B.shape[1] or by + th > B.shape[0]:
                            continue
                        src.append(A[ay:ay + src_h, ax:ax + src_w])
                        tab.append(B[by:by + th, bx:bx + tw])
    return np.array(src, dtype=np.uint8), np.array(tab, dtype=np.uint8)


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


def reset(sums, thresholds, pos_train):
    """Stage thresholds lowered to the calibration positives' smallest sums
    less delta standard deviations, delta the smallest whose leave-one-out
    estimate keeps KEEP of the positives accepted. A threshold only ever
    moves down."""
    P = sums[pos_train]
    base = np.array(thresholds, dtype=np.int64)
    if len(P) < 3:
        return base
    low = np.sort(P, 0)
    sd = P.std(0)

    def loo_keep(delta):
        kept = 0
        for row in P:
            others_min = np.where(row == low[0], low[1], low[0])
            T = np.minimum(base, (others_min - delta * sd).astype(np.int64) - 1)
            kept += bool((row > T).all())
        return kept / len(P)
    delta = 0.0
    while delta < 4.0 and loo_keep(delta) < KEEP:
        delta += 0.05
    return np.minimum(base, (low[0] - delta * sd).astype(np.int64) - 1)


def calibrate(args, name, path, place, smile, src_w, src_h, region, sizes, step):
    src, tab = collect(src_w, src_h, place, region, sizes, step)
    ref = xml_eval(path, src)
    text, info = haarconv.convert(path, smile=smile, **place)
    code0, sums = run_table(args, text, 'smile' if smile else 'eye', tab)
    thr0 = [int(l.split()[1]) for l in text.splitlines() if l.startswith('stage')]
    rng = np.random.default_rng(12345)
    half = rng.permutation(len(ref)) % 2 == 0
    train, test = half, ~half
    acc = ref == -1
    T = reset(sums, thr0, train & acc)
    flat = code0 == 0
    after = np.where(flat, 0, np.where((sums > T).all(1), -1, 1))
    before = np.where(flat, 0, np.where((sums > np.array(thr0)).all(1), -1, 1))
    print('%s, rescaled into %d x %d (%d weak classifiers kept, %d dropped)' % (
        name, place['tw'], place['th'], info['kept'], info['dropped']))
    print('  ' + agreement_line('before the re-set, all windows', ref, code0, np.ones(len(ref), bool)))
    print('  ' + agreement_line('before the re-set, windows the XML accepts', ref, code0, acc))
    for label, res in (('before', before), ('after', after)):
        kept = ((res == -1) & acc & test).sum()
        fa = ((res == -1) & ~acc & test).sum()
        print('  %s the re-set, test half: %d of %d XML-accepted windows stay accepted (%.2f %%), '
              'false accepts %d of %d (%.3f %%)' % (label, kept, (acc & test).sum(),
                                                    pct(kept, (acc & test).sum()), fa,
                                                    (~acc & test).sum(), pct(fa, (~acc & test).sum())))
    return [int(v) for v in T]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tablewriter', required=True)
    ap.add_argument('--eval', required=True)
    ap.add_argument('--write-thresholds')
    args = ap.parse_args()

    eye_region = (0.0, 0.1, 1.0, 0.6)
    eye_sizes = [0.16 * 1.03 ** i for i in range(44)]
    src, _ = collect(20, 20, dict(tw=20, th=20, k=1.0, ox=0, oy=0), eye_region, eye_sizes, 2)
    ref = xml_eval(EYE, src)
    text, info = haarconv.convert(EYE, smile=True)
    got, _ = run_table(args, text, 'smile', src)
    report('haarcascade_eye.xml at its source size 20 x 20 (%d weak classifiers), '
           'plain 16-bit integral (smile evaluator)' % info['kept'], ref, got)
    text, info = haarconv.convert(EYE)
    got, _ = run_table(args, text, 'eye', src)
    report('haarcascade_eye.xml at its source size 20 x 20, halved 16-bit integral '
           '(blink evaluator)', ref, got)

    eye_T = calibrate(args, 'haarcascade_eye.xml', EYE, EYE_PLACE, False, 20, 20, eye_region,
                      eye_sizes, 5)
    smile_region = (0.05, 0.5, 0.95, 1.0)
    smile_sizes = [0.3 * 1.025 ** i for i in range(44)]
    smile_T = calibrate(args, 'haarcascade_smile.xml', SMILE, SMILE_PLACE, True, 36, 18,
                        smile_region, smile_sizes, 9)
    if args.write_thresholds:
        with open(args.write_thresholds, 'w') as f:
            f.write('# Stage thresholds of the rescaled cascades, re-set by agreement.py on\n'
                    '# windows of real photographs (input of gen_tables.py).\n')
            f.write('eye_open ' + ' '.join(map(str, eye_T)) + '\n')
            f.write('smile ' + ' '.join(map(str, smile_T)) + '\n')


if __name__ == '__main__':
    main()
