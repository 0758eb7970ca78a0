#!/usr/bin/python3
"""A trained face table's stage thresholds moved by a list of shifts, each
judged on the training side through the whole detector without compiling
the table in:

  judge_shifts.py --eval TOOL --frames OUT/frames.txt --table TEXT
                  --view frontal|yaw|roll --family lut|sparse
                  [--shifts 2000,1000,0,-1000] [--threads N] [--work DIR]
                  [--data DIR]

TOOL is zk_facedetect_eval, TEXT the trainer's table text (OUT/NAME.txt).
For each shift every "stage T" line becomes "stage T+SHIFT", written as
WORK/SHIFT/VIEW-FAMILY.txt, and the evaluation runs with --tables there:
  - the validation faces: the photos the trainer keeps for validation (a
    twelfth by the hash of the path: facetrain.cpp's hashName, FNV-1a's
    step from its own starting value, and validationFile) that both
    detectors frame alike (frames 'b'; 194 photos, 582 faces), each box
    taken back from the upright photo into the photo as stored, upright and
    turned by 15 degrees either way, at priorities 3 and 8;
  - the training-side face-free images (eval_nofaces.txt "train").
One row per shift on standard output: the validation faces found, upright
plus turned 15, at priority 8 (and 3) and the false faces at priority 8
(and 3). The example photos' truth (the FdPhotos tests) needs the table
compiled in (gen_tables.py) and is not judged here. Run from the source
root (the evaluation reads tools/facedetect/ from there).
"""
import argparse
import math
import os
import re
import subprocess
import sys

import cv2


def fnv1a(s):
    # facetrain.cpp's starting value, which the split depends on.
    h = 1469598103934665603
    for c in s.encode():
        h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def validation_faces(frames, data):
    """(path, x, y, w, h) of the validation photos' faces in the stored photo."""
    out = []
    for number, line in enumerate(open(frames), 1):
        if line.startswith('#') or not line.strip():
            continue
        f = line.split()
        if len(f) != 6:
            sys.exit('%s:%d: not a frame line' % (frames, number))
        path, roll, how, x, y, w = f[0], float(f[1]), f[2], float(f[3]), float(f[4]), float(f[5])
        if how != 'b' or fnv1a(path) % 12 != 0:
            continue
        img = cv2.imread(os.path.join(data, path), cv2.IMREAD_GRAYSCALE)
        if img is None:
            sys.exit('cannot read %s' % os.path.join(data, path))
        rows, cols = img.shape
        # The trainer made the photo upright by turning it by its roll
        # about the photo's centre (getRotationMatrix2D); the box's centre
        # goes back by the inverse turn, its size stays.
        m = cv2.getRotationMatrix2D((cols / 2.0, rows / 2.0), roll, 1.0)
        inv = cv2.invertAffineTransform(m)
        cx, cy = x + w / 2, y + w / 2
        ox = inv[0][0] * cx + inv[0][1] * cy + inv[0][2]
        oy = inv[1][0] * cx + inv[1][1] * cy + inv[1][2]
        out.append((path, ox - w / 2, oy - w / 2, w, w))
    if not out:
        sys.exit('%s: no validation face' % frames)
    return out


def shifted(text, delta):
    lines = []
    for line in text.splitlines():
        m = re.match(r'^stage (-?\d+)$', line)
        lines.append('stage %d' % (int(m.group(1)) + delta) if m else line)
    return '\n'.join(lines) + '\n'


def run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit('%s failed (%d): %s' % (' '.join(cmd), p.returncode, p.stderr.strip()))
    return p.stdout


def found(out, turn):
    m = re.search(r'turned +%d: +(\d+) of +(\d+) [^|]*\| +(\d+) of +(\d+)' % turn, out)
    if not m:
        sys.exit('no "turned %d" line in the evaluation output' % turn)
    return int(m.group(1)), int(m.group(3)), int(m.group(2))


def false_faces(out, priority):
    m = re.search(r'ours %d: (\d+) false faces' % priority, out)
    if not m:
        sys.exit('no false faces at priority %d in the evaluation output' % priority)
    return int(m.group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--eval', required=True)
    ap.add_argument('--frames', required=True)
    ap.add_argument('--table', required=True)
    ap.add_argument('--view', required=True, choices=['frontal', 'yaw', 'roll'])
    ap.add_argument('--family', required=True, choices=['lut', 'sparse'])
    ap.add_argument('--shifts', default='2000,1000,0,-1000,-2000,-3000,-4000,-5000')
    ap.add_argument('--threads', type=int, default=4)
    ap.add_argument('--work', default='judge')
    ap.add_argument('--data', default=os.path.join('..', 'shared', 'data'))
    a = ap.parse_args()
    try:
        shifts = [int(s) for s in a.shifts.split(',')]
    except ValueError:
        sys.exit('--shifts: whole numbers separated by commas')
    text = open(a.table).read()
    if not re.search(r'^stage -?\d+$', text, re.M):
        sys.exit('%s: no stage line' % a.table)
    os.makedirs(a.work, exist_ok=True)
    faces = os.path.join(a.work, 'valid-faces.txt')
    with open(faces, 'w') as f:
        for row in validation_faces(a.frames, a.data):
            f.write('%s %.2f %.2f %.2f %.2f\n' % row)
    common = ['--threads', str(a.threads), '--no-opencv']
    print('shift | validation faces p8 (upright + turned 15 of all) | p3 | false faces p8 | p3')
    for delta in shifts:
        d = os.path.join(a.work, str(delta))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, '%s-%s.txt' % (a.view, a.family)), 'w') as f:
            f.write(shifted(text, delta))
        out = run([a.eval, 'faces', a.data, '--faces', faces, '--tables', d] + common)
        up, t15 = found(out, 0), found(out, 15)
        free = run([a.eval, 'nofaces', a.data, '--side', 'train', '--tables', d] + common)
        print('%+d | %d of %d | %d | %d | %d' % (delta, up[1] + t15[1], up[2] + t15[2], up[0] + t15[0],
                                                 false_faces(free, 8), false_faces(free, 3)))
        sys.stdout.flush()


if __name__ == '__main__':
    main()
