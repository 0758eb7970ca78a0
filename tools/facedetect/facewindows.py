"""Windows around the true faces of the example photos (faceboxes.txt), cut
by the window collection of tools/smileblink/agreement.py, and windows of the
face-free photos for false accepts.

Only listed boxes are faces: nothing here takes a detection as a face.
"""
import os
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, '..', 'smileblink'))
import agreement as sb  # noqa: E402  (collect, xml_eval)

DATA = '/usr/share/doc/opencv-doc/examples/data/'
SKIMAGE = '/usr/lib/python3/dist-packages/skimage/data/'
PHOTOS = {
    'astronaut.png': SKIMAGE + 'astronaut.png',
    'messi5.jpg': DATA + 'messi5.jpg',
    'basketball1.png': DATA + 'basketball1.png',
    'basketball2.png': DATA + 'basketball2.png',
    'baboon.jpg': DATA + 'baboon.jpg',
    'fruits.jpg': DATA + 'fruits.jpg',
}
FACE_FREE = ('baboon.jpg', 'fruits.jpg')


def face_boxes():
    boxes = {}
    with open(os.path.join(HERE, 'faceboxes.txt')) as f:
        for line in f:
            line = line.split('#')[0].split()
            if line:
                boxes.setdefault(line[0], []).append(tuple(int(v) for v in line[1:5]))
    return boxes


def lfw():
    crops = np.load(SKIMAGE + 'lfw_subset.npy')
    return [np.ascontiguousarray((c * 255 + 0.5).astype(np.uint8)) for c in crops]


def photos_with_faces():
    """(grey image, its true face boxes), each photo also mirrored."""
    boxes = face_boxes()
    out = []
    for name, path in PHOTOS.items():
        if name in FACE_FREE:
            continue
        img = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        out.append((img, boxes.get(name, [])))
    crops = lfw()
    for c in crops[:100]:
        out.append((c, boxes.get('lfw_subset.npy', [])))
    mirrored = []
    for img, bs in out:
        w = img.shape[1]
        mirrored.append((np.ascontiguousarray(img[:, ::-1]), [(w - x - bw, y, bw, bh) for x, y, bw, bh in bs]))
    return out + mirrored


def collect(region, sizes, step=1):
    """20 x 20 windows around the listed faces, by smileblink's collection
    with its photos and their faces replaced by these photos and boxes."""
    pairs = photos_with_faces()
    saved = sb.grey_photos
    sb.grey_photos = lambda: iter(pairs)
    try:
        src = sb.collect(20, 20, dict(tw=20, th=20, k=1.0, ox=0, oy=0), region, sizes, step)[0]
    finally:
        sb.grey_photos = saved
    return src


def face_free(step=4, scales=(1.0, 1.2, 1.44, 1.728, 2.0736, 2.48832)):
    """Windows of the face-free photos and lfw's non-face crops, every
    `step` pixels at a few scales."""
    imgs = [cv2.imread(PHOTOS[n], cv2.IMREAD_GRAYSCALE) for n in FACE_FREE] + lfw()[100:]
    wins = []
    for img in imgs:
        for s in scales:
            im = cv2.resize(img, None, fx=1.0 / s, fy=1.0 / s, interpolation=cv2.INTER_AREA) if s != 1.0 else img
            for y in range(0, im.shape[0] - 19, step):
                for x in range(0, im.shape[1] - 19, step):
                    wins.append(im[y:y + 20, x:x + 20])
    return np.array(wins, dtype=np.uint8)


xml_eval = sb.xml_eval
