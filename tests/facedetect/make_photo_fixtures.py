#!/usr/bin/env python3
"""I420 frames of the example photos for the face detector's thread test.

Each photo (python3-skimage's astronaut, opencv-doc's messi5, basketball1,
basketball2 and fruits) is cut to even sizes and written as NAME.i420: width
and height as two little-endian uint32, then the Y, U and V planes.
"""
import argparse
import os
import struct

import cv2

PHOTOS = {
    'astronaut': '/usr/lib/python3/dist-packages/skimage/data/astronaut.png',
    'messi5': '/usr/share/doc/opencv-doc/examples/data/messi5.jpg',
    'basketball1': '/usr/share/doc/opencv-doc/examples/data/basketball1.png',
    'basketball2': '/usr/share/doc/opencv-doc/examples/data/basketball2.png',
    'fruits': '/usr/share/doc/opencv-doc/examples/data/fruits.jpg',
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    out = ap.parse_args().out
    os.makedirs(out, exist_ok=True)
    for name, path in PHOTOS.items():
        bgr = cv2.imread(path, cv2.IMREAD_COLOR)
        if bgr is None:
            raise SystemExit('cannot read ' + path)
        h, w = bgr.shape[0] & ~1, bgr.shape[1] & ~1
        yuv = cv2.cvtColor(bgr[:h, :w], cv2.COLOR_BGR2YUV_I420)
        with open(os.path.join(out, name + '.i420'), 'wb') as f:
            f.write(struct.pack('<II', w, h))
            f.write(yuv.tobytes())


if __name__ == '__main__':
    main()
