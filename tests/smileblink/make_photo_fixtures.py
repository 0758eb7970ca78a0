"""Makes the real-photo fixtures of the smile and blink tests: I420 frames of
photographs that Debian packages ship, each with its real faces.

  make_photo_fixtures.py --out DIR

Faces come from tools/smileblink/true_faces.txt (never from a detector run
here). Besides each photo as it is: the astronaut rescaled 0.5 to 2 times,
turned so that the mouth points right, left and up (orientation codes 2, 3,
4) and rolled 30 degrees each way (codes 5 and 12). A fixture is little-endian
int32 words "ZKI4", width, height, face count, then per face left, top,
right, bottom (inclusive), orientation code, then the Y, U and V planes
(chroma ceil(w / 2) x ceil(h / 2)).
"""
import argparse
import os
import struct
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, '..', '..', 'tools', 'smileblink', 'true_faces.txt')
DIRS = ['/usr/lib/python3/dist-packages/skimage/data/', '/usr/share/doc/opencv-doc/examples/data/']


def true_faces(path=LIST):
    faces = {}
    for line in open(path):
        f = line.split('#')[0].split()
        if f:
            faces.setdefault(f[0], []).append(tuple(int(v) for v in f[1:5]))
    return faces


def load(name):
    for d in DIRS:
        p = os.path.join(d, name)
        if os.path.exists(p):
            return cv2.imread(p, cv2.IMREAD_COLOR)
    raise FileNotFoundError(name)


def turned(img, box, code):
    """The photo turned so that an upright face gets orientation code 2, 3 or
    4, with the box carried along."""
    h, w = img.shape[:2]
    l, t, r, b = box
    if code == 2:   # mouth right: a quarter turn counter-clockwise
        return np.ascontiguousarray(np.rot90(img, 1)), (t, w - 1 - r, b, w - 1 - l)
    if code == 3:   # mouth left: clockwise
        return np.ascontiguousarray(np.rot90(img, -1)), (h - 1 - b, l, h - 1 - t, r)
    return np.ascontiguousarray(img[::-1, ::-1]), (w - 1 - r, h - 1 - b, w - 1 - l, h - 1 - t)


def rolled(img, box, degrees):
    """Rolled about the face's centre; the box keeps its size about it."""
    l, t, r, b = box
    c = ((l + r) / 2.0, (t + b) / 2.0)
    m = cv2.getRotationMatrix2D(c, degrees, 1.0)
    out = cv2.warpAffine(img, m, (img.shape[1], img.shape[0]), flags=cv2.INTER_LINEAR,
                         borderMode=cv2.BORDER_REPLICATE)
    return out, box


def rescaled(img, box, f):
    out = cv2.resize(img, None, fx=f, fy=f, interpolation=cv2.INTER_AREA if f < 1 else cv2.INTER_LINEAR)
    l, t, r, b = box
    h, w = out.shape[:2]
    return out, (int(l * f), int(t * f), min(int((r + 1) * f) - 1, w - 1), min(int((b + 1) * f) - 1, h - 1))


def write(path, bgr, faces):
    h, w = bgr.shape[:2]
    if h % 2 or w % 2:
        bgr = cv2.copyMakeBorder(bgr, 0, h % 2, 0, w % 2, cv2.BORDER_REPLICATE)
    flat = cv2.cvtColor(bgr, cv2.COLOR_BGR2YUV_I420).reshape(-1)
    W, H = bgr.shape[1], bgr.shape[0]
    y = flat[: W * H].reshape(H, W)[:h, :w]
    c = (W // 2) * (H // 2)
    u, v = flat[W * H: W * H + c], flat[W * H + c: W * H + 2 * c]
    with open(path, 'wb') as f:
        f.write(b'ZKI4' + struct.pack('<3i', w, h, len(faces)))
        for (l, t, r, b), code in faces:
            f.write(struct.pack('<5i', l, t, r, b, code))
        f.write(np.ascontiguousarray(y).tobytes())
        f.write(u.tobytes())
        f.write(v.tobytes())


def fixtures():
    """(name, image, [(box, code)]) for every fixture."""
    out = []
    for photo, boxes in sorted(true_faces().items()):
        img = load(photo)
        stem = os.path.splitext(photo)[0]
        out.append((stem, img, [(b, 1) for b in boxes]))
        out.append((stem + '_mirror', np.ascontiguousarray(img[:, ::-1]),
                    [((img.shape[1] - 1 - b[2], b[1], img.shape[1] - 1 - b[0], b[3]), 1) for b in boxes]))
    img = load('astronaut.png')
    box = true_faces()['astronaut.png'][0]
    for f in (0.5, 0.75, 1.5, 2.0):
        im, bx = rescaled(img, box, f)
        out.append(('astronaut_x%g' % f, im, [(bx, 1)]))
    for code in (2, 3, 4):
        im, bx = turned(img, box, code)
        out.append(('astronaut_turn%d' % code, im, [(bx, code)]))
    for code, deg in ((5, 30), (12, -30)):
        im, bx = rolled(img, box, deg)
        out.append(('astronaut_roll%d' % code, im, [(bx, code)]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, img, faces in fixtures():
        write(os.path.join(args.out, name + '.i420'), img, faces)
    print('%d fixtures in %s' % (len(fixtures()), args.out))
    return 0


if __name__ == '__main__':
    sys.exit(main())
