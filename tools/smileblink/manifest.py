"""Writes the training manifest of a trained smile or blink table.

  manifest.py TABLE DATA_DIR TRAIN_DIR OUT --closed LIST --unclear LIST --command CMD

TRAIN_DIR holds TABLE.ckpt and TABLE.report of zk_smileblink_train. The
manifest names the data (label files and every image, with SHA-256 digests),
the closed-eye list, the random start and command, and per stage the training set,
the threshold and the hit and false-accept rates, so that the table can be
retrained and checked.
"""
import argparse
import hashlib
import os

SETS = {
    'eye_close': ('cew', 'genki4k', 'smilesmiled'),
    'eye_open': ('cew', 'genki4k', 'smilesmiled'),
}
SYMBOLS = {
    'eye_close': 'cascBlink_Save_Mem_Eye_Close', 'eye_open': 'cascBlink_Save_Mem_Eye_Open',
    'smile26': 'cascSmile26_Save_Mem', 'smile27': 'cascSmile27_Save_Mem', 'smile28': 'cascSmile28_Save_Mem',
    'smile30': 'cascSmile30_Save_Mem', 'kid_smile': 'cascKidSmile_Save_Mem',
    'side_mouth': 'casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem',
}


def sha(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        h.update(f.read())
    return h.hexdigest()


def set_digest(folder):
    lines = []
    for root, _, files in os.walk(folder):
        for n in files:
            if n.lower().endswith('.jpg'):
                p = os.path.join(root, n)
                lines.append('%s %s\n' % (os.path.relpath(p, folder), sha(p)))
    lines.sort()
    return len(lines), hashlib.sha256(''.join(lines).encode()).hexdigest()


def read_ckpt(path):
    stages = []
    with open(path) as f:
        for line in f:
            w = line.split()
            if w and w[0] == 'stage':
                stages.append(w[1:])
            elif w and w[0] == 'fingerprint':
                print_ = line.split(' ', 2)[2].strip()
    return print_, stages


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('table')
    ap.add_argument('data')
    ap.add_argument('train')
    ap.add_argument('out')
    ap.add_argument('--closed', required=True)
    ap.add_argument('--unclear', required=True)
    ap.add_argument('--command', required=True)
    ap.add_argument('--after', help='a file saying what was changed after training, appended')
    a = ap.parse_args()
    fingerprint, stages = read_ckpt(os.path.join(a.train, a.table + '.ckpt'))
    report = open(os.path.join(a.train, a.table + '.report')).read().strip()
    o = []
    o.append('# Training manifest of %s (%s)' % (SYMBOLS[a.table], a.table))
    o.append('command: %s' % a.command)
    o.append('run: %s' % fingerprint)
    o.append('data (../shared/data; the split holds out at least a fifth of every set, see trainsets.h):')
    for s in SETS.get(a.table, ('genki4k', 'smilesmiled')):
        folder = os.path.join(a.data, s)
        n, digest = set_digest(folder)
        o.append('  %s/labels.txt sha256 %s' % (s, sha(os.path.join(folder, 'labels.txt'))))
        if s == 'smilesmiled':
            o.append('  %s/smile_boxes.txt sha256 %s' % (s, sha(os.path.join(folder, 'smile_boxes.txt'))))
        o.append('  %s: %d images, sha256 of their sorted "path sha256" lines %s' % (s, n, digest))
    o.append('  closed-eyed faces: %s sha256 %s' % (os.path.basename(a.closed), sha(a.closed)))
    o.append('  faces of unclear eye state: %s sha256 %s' % (os.path.basename(a.unclear), sha(a.unclear)))
    o.append('stages (weak classifiers, threshold, training positives / negatives (of them hard),'
             ' validation positives / negatives, training hit / false-accept rate, validation hit /'
             ' false-accept rate, negative windows tried and accepted by the stages before):')
    for k, w in enumerate(stages):
        (thr, n, pos, neg, vpos, vneg, thit, tfa, hit, fa, tried, acc, hard) = w
        o.append('  %2d: %3s weak, threshold %s, %s / %s (%s), %s / %s, %.4f / %.4f, %.4f / %.4f, %s tried %s'
                 ' accepted' % (k, n, thr, pos, neg, hard, vpos, vneg, float(thit), float(tfa), float(hit),
                                float(fa), tried, acc))
    o.append(report)
    if a.after:
        o.append(open(a.after).read().rstrip('\n'))
    with open(a.out, 'w') as f:
        f.write('\n'.join(o) + '\n')


if __name__ == '__main__':
    main()
