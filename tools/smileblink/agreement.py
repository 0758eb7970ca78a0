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
FACE = CASCADES + 'haarcascade_frontalface_default.xml'

# Placement of the source windows in the tables' windows.
EYE_PLACE = dict(tw=19, th=12, k=0.6, ox=3, oy=0)
SMILE_PLACE = dict(tw=20, th=14, k=5.0 / 9.0, ox=0, oy=2)
KEEP = 0.99   # accepted share aimed at in the cross-validated estimate on the calibration half
FOLDS = 10    # folds of that estimate
ROUNDS = 20   # random fold assignments it averages over


def photos():
    paths = ['/usr/lib/python3/dist-packages/skimage/data/astronaut.png']
    for ext in ('jpg', 'png'):
        paths += sorted(glob.glob('/usr/share/doc/opencv-doc/examples/data/*.' + ext))
    return paths


def faces_in(grey):
    det = cv2.CascadeClassifier(FACE)
    found = det.detectMultiScale(grey, scaleFactor=1.1, minNeighbors=5, minSize=(40, 40))
    # The detector's parallel scan may list the faces in any order: sorted,
    # the windows and so the calibration split are the same on every run.
    return sorted(tuple(int(v) for v in f) for f in found)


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
    print('%s, rescaled into %d x %d (%d weak classifiers kept, %d dropped)' % (
        name, place['tw'], place['th'], info['kept'], info['dropped']))
    T = reset(sums, thr0, train & acc)
    flat = code0 == 0
    after = exit_codes(sums, T, flat)
    before = code0
    for label, res in (('before', before), ('after', after)):
        print('  ' + agreement_line('%s the re-set, test half, all windows' % label, ref, res, test))
        print('  ' + agreement_line('%s the re-set, test half, windows the XML accepts' % label,
                                    ref, res, acc & test))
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
