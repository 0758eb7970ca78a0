"""Regenerates the compiled-in tables into a scratch folder and compares them
byte for byte with the committed ones in facedetect/.

  check_tables.py --tablewriter TOOL
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
COMMITTED = os.path.join(HERE, '..', '..', 'facedetect')
FILES = ['face_model_frontal.cpp', 'face_model_yaw.cpp', 'face_model_roll.cpp',
         'face_model_sparse.cpp', 'face_model_sparse_yaw.cpp', 'face_model_sparse_roll.cpp',
         'face_models_LICENCE.txt']


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tablewriter', required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([sys.executable, os.path.join(HERE, 'gen_tables.py'),
                        '--tablewriter', args.tablewriter, '--out', d], check=True)
        bad = [f for f in FILES
               if not filecmp.cmp(os.path.join(d, f), os.path.join(COMMITTED, f), shallow=False)]
    if bad:
        print('differ from the regenerated tables: ' + ', '.join(bad))
        return 1
    print('all %d files regenerate byte for byte' % len(FILES))
    return 0


if __name__ == '__main__':
    sys.exit(main())
