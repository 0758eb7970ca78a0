#!/usr/bin/env python3
"""Writes the training manifest of one view's trained tables.

  write_manifest.py --out OUT --view roll --data DIR [--tag T] [--command TEXT] [--after TEXT ...]
      [--suffix S] > trained/VIEW.manifest.txt

OUT is the trainer's folder (zk_facedetect_facetrain): its frames.txt, and
per table (VIEW-lut, VIEW-sparse, or VIEW-lut-T, VIEW-sparse-T for a run
tagged T) the .files, .stats and .log it wrote. The
manifest gives the command, the random start, the per-stage rates and the library's
agreement, what was changed in the written tables after training (--after,
e.g. a final stage threshold raised), and every data file with the first 16 hex digits of its SHA-256.
--suffix S names the committed tables trained/VIEW-FAMILY-S.txt, for a
candidate committed beside an earlier one of the same view; --same-files M
names a committed manifest M whose data list (files and hashes) this run's
must equal, and writes that in place of the list.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys


def sha(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        h.update(f.read())
    return h.hexdigest()[:16]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--view', required=True)
    ap.add_argument('--data', required=True)
    ap.add_argument('--command', default='')
    ap.add_argument('--tag', default='')
    ap.add_argument('--after', action='append', default=[])
    ap.add_argument('--suffix', default='')
    ap.add_argument('--same-files', default='')
    a = ap.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    w = sys.stdout.write
    # The families the run trained to the end (a .stats file is written
    # only when a table is complete).
    fams = [fam for fam in ('lut', 'sparse')
            if os.path.exists(os.path.join(a.out, '%s-%s' % (a.view, fam) + ('-' + a.tag if a.tag else '') + '.stats'))]
    w('# Training manifest of the %s tables: %s\n' % (a.view, ' and '.join('trained/%s-%s%s.txt' % (a.view, f, '-' + a.suffix if a.suffix else '') for f in fams)))
    w('# (tools/facedetect/facetrain.cpp; gen_tables.py compiles in the tables that ship).\n')
    rev = subprocess.run(['git', '-C', here, 'rev-parse', '--short', 'HEAD'], capture_output=True, text=True).stdout.strip()
    w('source: commit %s\n' % rev)
    if a.command:
        w('command: %s\n' % a.command)
    for line in a.after:
        w('after training: %s\n' % line)
    frames = open(os.path.join(a.out, 'frames.txt')).read().splitlines()
    w('frames: %s\n' % frames[0].lstrip('# '))
    kinds = {}
    for f in frames:
        if not f.startswith('#'):
            kinds[f.split()[2]] = kinds.get(f.split()[2], 0) + 1
    w('training photos: %d framed by both detectors alike (the faces used), %d by the detector alone, %d by OpenCV '
      'alone, %d by neither (the last three left out)\n' % (kinds.get('b', 0), kinds.get('d', 0), kinds.get('o', 0),
                                                            sum(f.startswith('# unframed') for f in frames)))
    files = None
    for fam in fams:
        name = '%s-%s' % (a.view, fam) + ('-' + a.tag if a.tag else '')
        log = open(os.path.join(a.out, name + '.log')).read().splitlines()
        seed = re.search(r'seed (\d+)', open(os.path.join(a.out, name + '.ckpt')).read(200))
        w('\n== %s\n' % name)
        w('seed: %s\n' % (seed.group(1) if seed else '?'))
        w('data: %s\n' % log[0])
        # The lines the trainer logs about its data after the first one
        # (turned negatives, windows over the faces at wrong sizes).
        for line in log[1:3]:
            if line.startswith(('of those turned', 'windows over the faces')):
                w('data: %s\n' % line)
        for line in open(os.path.join(a.out, name + '.stats')).read().splitlines():
            w(line + '\n')
        these = open(os.path.join(a.out, name + '.files')).read().splitlines()
        if files is None:
            files = these
        elif files != these:
            w('(trained on other files than the LUT table: listed below)\n')
            files += these
    head = ('== data files (kind, path, SHA-256 first 16 hex digits); held out of all of them: '
            'tools/facedetect/heldout_faces.txt %s\n' % sha(os.path.join(here, 'heldout_faces.txt')))
    listed = []
    for line in files:
        kind, path = line.split(' ', 1)
        full = path if os.path.exists(path) else os.path.join(a.data, path)
        data = os.path.realpath(a.data)
        shown = os.path.realpath(full)
        if shown.startswith(data + os.sep):
            shown = os.path.relpath(shown, data)
        listed.append('%s %s %s\n' % (kind, shown, sha(full)))
    if a.same_files:
        # The other manifest's list, from its data header on, must be this
        # run's to the byte: a hash that moved means other data.
        theirs = open(a.same_files).read()
        at = theirs.find('== data files')
        if at < 0:
            sys.exit('%s lists no data files' % a.same_files)
        if theirs[at:] != head + ''.join(listed):
            sys.exit('the data files differ from those of %s' % a.same_files)
        w('\n' + head.rstrip('\n') + ': the %d files of %s, hashes checked\n'
          % (len(listed), os.path.relpath(a.same_files, os.path.join(here, '..', '..'))))
        return
    w('\n' + head)
    for line in listed:
        w(line)

if __name__ == '__main__':
    main()
