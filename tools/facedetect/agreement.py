"""Agreement of the converted LUT Haar tables with OpenCV's XML, on 20 x 20
windows around the true faces of the example photos (faceboxes.txt) and on
the face-free photos, and the memory the shipped tables take.

  agreement.py --tablewriter TOOL --eval TOOL

The XML is evaluated in floating point (with OpenCV's 1e-5), the tables by
the library's evaluator at the unit slot, orientation 1. The yaw mirror is
evaluated on the mirrored windows against the yaw table on the originals.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import faceconv  # noqa: E402
import facewindows as fw  # noqa: E402

CASCADES = '/usr/share/opencv4/haarcascades/'
REGION = (-0.25, -0.25, 0.25, 0.25)        # window corners around the face box (fractions)
SIZES = [1.2 ** k for k in (-2, -1, 0, 1, 2)]  # window width over face width, 1.2 apart


def write_table(tool, text, mirror, path):
    with tempfile.TemporaryDirectory() as d:
        txt = os.path.join(d, 't.txt')
        open(txt, 'w').write(text)
        cmd = [tool, 'lut', txt, '--bin', path] + (['--mirror'] if mirror else [])
        subprocess.run(cmd, check=True)


def run(tool, table, wins, parent=None):
    with tempfile.TemporaryDirectory() as d:
        wp = os.path.join(d, 'w.bin')
        with open(wp, 'wb') as f:
            f.write(np.array([len(wins), 20, 20], '<i4').tobytes())
            f.write(np.ascontiguousarray(wins).tobytes())
        cmd = [tool, table, wp] + (['--parent', parent] if parent else [])
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return np.array([int(v) for v in out.split()])


def pct(a, b):
    return 100.0 * a / b if b else float('nan')


def report(name, ref, got, ff_ref, ff_got):
    acc = ref == -1
    n = len(ref)
    verdict = ((ref == -1) == (got == -1)).sum()
    exact = (ref == got).sum()
    kept = (acc & (got == -1)).sum()
    fa = (~acc & (got == -1)).sum()
    print('%s: %d windows around true faces; verdict agrees on %.2f %%, exit stage on %.2f %%; '
          '%d of %d XML-accepted windows accepted (%.2f %%); false accepts %d (XML rejects, table '
          'accepts); flat windows %d' % (name, n, pct(verdict, n), pct(exact, n), kept, acc.sum(),
                                         pct(kept, acc.sum()), fa, (got == 0).sum()))
    print('  face-free windows: %d; accepted by the XML %d, by the table %d' % (
        len(ff_ref), (ff_ref == -1).sum(), (ff_got == -1).sum()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tablewriter', required=True)
    ap.add_argument('--eval', required=True)
    args = ap.parse_args()
    wins = fw.collect(REGION, SIZES, 1)
    free = fw.face_free()
    with tempfile.TemporaryDirectory() as d:
        for name, xml in (('LUT frontal (haarcascade_frontalface_alt.xml)', 'haarcascade_frontalface_alt.xml'),
                          ('LUT yaw (haarcascade_profileface.xml)', 'haarcascade_profileface.xml')):
            text, info = faceconv.convert(CASCADES + xml)
            t = os.path.join(d, 't.bin')
            write_table(args.tablewriter, text, False, t)
            ref = fw.xml_eval(CASCADES + xml, wins)
            got = run(args.eval, t, wins)
            report(name, ref, got, fw.xml_eval(CASCADES + xml, free), run(args.eval, t, free))
            print('  %d stages, %d stumps, kinds 1-5: %s, %d stored with the step reversed' % (
                info['stages'], info['stumps'], info['kinds'], info['flipped']))
            if 'profile' in xml:
                m = os.path.join(d, 'm.bin')
                write_table(args.tablewriter, text, True, m)
                mirrored = np.ascontiguousarray(wins[:, :, ::-1])
                gm = run(args.eval, m, mirrored, parent=t)
                print('  yaw mirror on the mirrored windows: exit stage equal to the yaw table\'s on '
                      '%d of %d windows' % ((gm == got).sum(), len(got)))


if __name__ == '__main__':
    main()
