"""Each real face's verdicts beside OpenCV's eye and smile cascades on the
same areas, and the agreement (figures for the README).

  compare_opencv.py --ratefaces TOOL [--fixtures DIR]

The fixtures are made by tests/smileblink/make_photo_fixtures.py (into a
scratch folder unless given). TOOL (zk_smileblink_ratefaces) rates every
face with the blink and smile engines and prints the areas they searched;
this script brings each area upright (turned fixtures turned back, rolled
ones rolled back about the face's centre), runs
CascadeClassifier.detectMultiScale of haarcascade_eye.xml on each eye area
and of haarcascade_smile.xml on the mouth area, and counts an eye open or a
smile when OpenCV finds at least one.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tests', 'smileblink'))
import make_photo_fixtures  # noqa: E402

CASCADES = '/usr/share/opencv4/haarcascades/'
ROLL = {5: 30.0, 12: -30.0}   # the fixtures' roll per orientation code


def read_y(path):
    raw = open(path, 'rb').read()
    w, h, n = np.frombuffer(raw[4:16], '<i4')
    off = 16 + 20 * int(n)
    return np.frombuffer(raw[off:off + w * h], np.uint8).reshape(h, w)


def upright(y, area, orient, centre):
    """The area (x, y, w, h) of the fixture's luma, brought upright."""
    x, t, w, h = area
    if orient in ROLL:
        m = cv2.getRotationMatrix2D(centre, -ROLL[orient], 1.0)
        y = cv2.warpAffine(y, m, (y.shape[1], y.shape[0]), borderMode=cv2.BORDER_REPLICATE)
    crop = y[max(t, 0):t + h + 1, max(x, 0):x + w + 1]
    if orient == 2:
        crop = np.rot90(crop, -1)
    elif orient == 3:
        crop = np.rot90(crop, 1)
    elif orient == 4:
        crop = crop[::-1, ::-1]
    return np.ascontiguousarray(crop)


def found(det, crop, min_size):
    if crop.shape[0] < min_size[1] or crop.shape[1] < min_size[0]:
        return 0
    return len(det.detectMultiScale(crop, scaleFactor=1.1, minNeighbors=3, minSize=min_size))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--ratefaces', required=True)
    ap.add_argument('--fixtures')
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        d = args.fixtures or scratch
        if not args.fixtures:
            for name, img, faces in make_photo_fixtures.fixtures():
                make_photo_fixtures.write(os.path.join(d, name + '.i420'), img, faces)
        paths = sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith('.i420'))
        out = subprocess.run([args.ratefaces] + paths, check=True, capture_output=True, text=True)
        eye = cv2.CascadeClassifier(CASCADES + 'haarcascade_eye.xml')
        smile = cv2.CascadeClassifier(CASCADES + 'haarcascade_smile.xml')
        rows, agree_eye, agree_smile = [], 0, 0
        print('%-22s %6s | %-10s %-10s | %-8s %-8s' % ('fixture', 'orient', 'eyes open', 'OpenCV',
                                                      'smiling', 'OpenCV'))
        for line in out.stdout.splitlines():
            f = line.split()
            path, orient = f[0], int(f[2])
            blink, smiled = int(f[4]), int(f[10])
            a = [int(v) for v in f[16:28]]
            y = read_y(path)
            e1, e2, m = a[0:4], a[4:8], a[8:12]
            cx, cy = float(f[29]), float(f[30])  # the face's centre (rolled fixtures)
            cv_eyes = found(eye, upright(y, e1, orient, (cx, cy)), (20, 20)) + \
                found(eye, upright(y, e2, orient, (cx, cy)), (20, 20))
            cv_smile = found(smile, upright(y, m, orient, (cx, cy)), (36, 18))
            ours_eye = blink == 1
            ours_smile = smiled == 1
            agree_eye += ours_eye == (cv_eyes > 0)
            agree_smile += ours_smile == (cv_smile > 0)
            rows.append(line)
            print('%-22s %6d | %-10s %-10s | %-8s %-8s' % (
                os.path.basename(path)[:-5], orient, {1: 'open', 0: 'closed', -1: 'no eye'}[blink],
                '%d eyes' % cv_eyes, 'yes' if ours_smile else 'no', '%d' % cv_smile))
        n = len(rows)
        print('agreement on %d faces: eyes open %d (%.0f %%), smiling %d (%.0f %%)' % (
            n, agree_eye, 100.0 * agree_eye / n, agree_smile, 100.0 * agree_smile / n))
    return 0


if __name__ == '__main__':
    sys.exit(main())
