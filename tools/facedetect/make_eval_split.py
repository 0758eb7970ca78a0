#!/usr/bin/env python3
"""The face detector's evaluation split of the labelled faces in shared/data.

A fifth of the face files is held out for the detector's figures and must
never train a face table: a file is held out when the first byte of the
SHA-1 of its name (for a duplicate pair, of the pair's first name) is below
256 / 5. GENKI-4K photos and SMILEsmileD crops are split; CEW holds eye
patches only, which no face table trains on. Writes heldout_faces.txt:
one path a line, relative to shared/data.
"""
import argparse
import hashlib
import os

# Pairs of the same photo (shared/data/SOURCES.md), kept on one side.
GENKI_PAIRS = ['0216=2086', '0222=0473', '0375=2023', '0604=1941', '0958=1717', '1207=2128', '1492=1650',
               '1498=1569', '2189=3072', '2223=2677', '2806=3672', '3371=3752', '3728=3763', '3983=3984']
SMILE_PAIRS = ['1637=3535', '334=7798']


def held(key):
    return hashlib.sha1(key.encode()).digest()[0] < 256 // 5


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--data', required=True, help='shared/data')
    ap.add_argument('--out', required=True)
    a = ap.parse_args()
    out = []
    first = {}
    for p in GENKI_PAIRS:
        x, y = p.split('=')
        first['file%s.jpg' % y] = 'file%s.jpg' % x
    for line in open(os.path.join(a.data, 'genki4k', 'labels.txt')):
        if line.startswith('#') or not line.strip():
            continue
        name = line.split()[0]
        if held('genki4k/' + first.get(name, name)):
            out.append('genki4k/files/' + name)
    firstS = {}
    for p in SMILE_PAIRS:
        x, y = p.split('=')
        firstS[y] = x
    for line in open(os.path.join(a.data, 'smilesmiled', 'labels.txt')):
        if line.startswith('#') or not line.strip():
            continue
        path = line.split()[0]
        stem = os.path.splitext(os.path.basename(path))[0]
        if held('smilesmiled/' + firstS.get(stem, stem)):
            out.append('smilesmiled/' + path)
    with open(a.out, 'w') as f:
        f.write('# Held out of every face table\'s training: the detector\'s evaluation faces\n')
        f.write('# (tools/facedetect/make_eval_split.py; paths relative to shared/data).\n')
        for p in out:
            f.write(p + '\n')


if __name__ == '__main__':
    main()
