"""Contact sheets of the eye region of listed faces, for checking by eye.

  contact_sheet.py DATA_DIR FACES INDICES OUTDIR [--per-sheet N] [--full]

FACES is the face table of zk_smileblink_cut; INDICES a file of face indices
(one a line, the first word). Each cell shows the eye band of the face
box (the whole box with --full), enlarged, numbered by its place in
INDICES. OUTDIR (under the build folder) receives sheet-NNN.png and
sheet-index.txt (number, face index, set/file). Without --full a cell shows
the band of the box where eyes lie (rows 25 % to 62 %, columns 10 % to 90 %).
"""
import argparse
import os

import cv2
import numpy as np


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('data')
    ap.add_argument('faces')
    ap.add_argument('indices')
    ap.add_argument('out')
    ap.add_argument('--per-sheet', type=int, default=40)
    ap.add_argument('--full', action='store_true')
    a = ap.parse_args()
    faces = {}
    for line in open(a.faces):
        if line.startswith('#'):
            continue
        w = line.split()
        faces[int(w[0])] = w
    order = [int(line.split()[0]) for line in open(a.indices) if line.strip() and not line.startswith('#')]
    os.makedirs(a.out, exist_ok=True)
    cell_w, cols = 360, 3
    index = open(os.path.join(a.out, 'sheet-index.txt'), 'w')
    for s in range(0, len(order), a.per_sheet):
        cells = []
        for n, i in enumerate(order[s:s + a.per_sheet], start=s):
            w = faces[i]
            im = cv2.imread(os.path.join(a.data, w[1], w[2]), cv2.IMREAD_GRAYSCALE)
            pad = int(w[7])
            if pad:
                im = cv2.copyMakeBorder(im, pad, pad, pad, pad, cv2.BORDER_REPLICATE)
            l, t, r, b = (int(v) for v in w[11:15])
            if a.full:
                crop = im[max(t, 0):b + 1, max(l, 0):r + 1]
            else:
                bw, bh = r - l + 1, b - t + 1
                crop = im[max(t + int(0.25 * bh), 0):t + int(0.62 * bh),
                          max(l + int(0.1 * bw), 0):l + int(0.9 * bw)]
            scale = cell_w / crop.shape[1]
            crop = cv2.resize(crop, None, fx=scale, fy=scale, interpolation=cv2.INTER_CUBIC)
            cell = np.full((crop.shape[0] + 16, cell_w), 255, np.uint8)
            cell[16:, :] = crop
            cv2.putText(cell, '%d' % n, (2, 13), cv2.FONT_HERSHEY_SIMPLEX, 0.45, 0, 1)
            cells.append(cell)
            index.write('%d %d %s/%s\n' % (n, i, w[1], w[2]))
        h = max(c.shape[0] for c in cells)
        cells = [np.vstack([c, np.full((h - c.shape[0], cell_w), 255, np.uint8)]) for c in cells]
        while len(cells) % cols:
            cells.append(np.full((h, cell_w), 255, np.uint8))
        rows = [np.hstack(cells[k:k + cols]) for k in range(0, len(cells), cols)]
        cv2.imwrite(os.path.join(a.out, 'sheet-%03d.png' % (s // a.per_sheet)), np.vstack(rows))


if __name__ == '__main__':
    main()
