#!/usr/bin/env bash
# Writes small JPEG files in many forms with libjpeg-turbo's cjpeg and
# jpegtran into the folder given (a scratch folder for fuzz_djpeg_peer runs):
# grey and YCbCr at 4:2:0, 4:2:2, 4:4:0, 4:4:4 and 4:1:1, sizes from 1x1 to
# 70x50, restart intervals, optimised tables, progressive and other scan
# scripts, coarse (16-bit) quantisers, RGB and arithmetic-coded files.
set -euo pipefail
out=${1:?usage: make_peer_seeds.sh OUTDIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Images: gradients with texture and noise, as PGM and PPM.
python3 - "$tmp" <<'PY'
import random, sys
d = sys.argv[1]
sizes = [(1, 1), (2, 3), (7, 7), (8, 8), (9, 17), (16, 16), (17, 9), (31, 33), (33, 35), (48, 16), (70, 50)]
for w, h in sizes:
    r = random.Random(w * 1000 + h)
    for kind, n in (("pgm", 1), ("ppm", 3)):
        px = bytearray()
        for y in range(h):
            for x in range(w):
                for c in range(n):
                    v = 40 + 150 * x // max(w - 1, 1) + 30 * ((x // 5 + y // 3 + c) % 3) + r.randrange(-20, 21)
                    px.append(max(0, min(255, v)))
        with open(f"{d}/i{w}x{h}.{kind}", "wb") as f:
            f.write(f"P{5 if n == 1 else 6}\n{w} {h}\n255\n".encode() + bytes(px))
PY
cat > "$tmp/approx.scans" <<'S'
0,1,2: 0 0 0 1;
0: 1 5 0 2;
2: 1 63 0 1;
1: 1 63 0 1;
0: 6 63 0 2;
0: 1 63 2 1;
0: 1 63 1 0;
0,1,2: 0 0 1 0;
2: 1 63 1 0;
1: 1 63 1 0;
S
cat > "$tmp/percomp.scans" <<'S'
0: 0 63 0 0;
2: 0 63 0 0;
1: 0 63 0 0;
S
cat > "$tmp/grey.scans" <<'S'
0: 0 0 0 1;
0: 1 9 0 0;
0: 10 63 0 1;
0: 0 0 1 0;
0: 10 63 1 0;
S
printf '%s\n' "$(for i in $(seq 64); do echo -n "$((i * 7)) "; done)" > "$tmp/q16.txt"
n=0
emit() {  # emit NAME CJPEG-ARGS... INPUT
  local name=$1
  shift
  cjpeg "$@" > "$out/$name.jpg" 2>/dev/null || rm -f "$out/$name.jpg"
  n=$((n + 1))
}
for img in "$tmp"/i*.ppm; do
  b=$(basename "$img" .ppm)
  for s in 2x2 2x1 1x2 1x1 4x1; do
    emit "$b-$s" -sample "$s" "$img"
    emit "$b-$s-r1-opt" -sample "$s" -restart 1B -optimize "$img"
    emit "$b-$s-prog" -sample "$s" -progressive -quality 90 "$img"
  done
  emit "$b-r3-q100" -restart 3B -quality 100 "$img"
  emit "$b-q2" -quality 2 "$img"
  emit "$b-q16" -qtables "$tmp/q16.txt" "$img"
  emit "$b-approx" -scans "$tmp/approx.scans" -restart 2B "$img"
  emit "$b-percomp" -sample 2x1 -scans "$tmp/percomp.scans" "$img"
  emit "$b-rgb" -rgb "$img"
  emit "$b-arith" -arithmetic "$img"
  emit "$b-prog-q16" -progressive -qtables "$tmp/q16.txt" -restart 1 "$img"
done
for img in "$tmp"/i*.pgm; do
  b=$(basename "$img" .pgm)
  emit "$b-grey" -grayscale "$img"
  emit "$b-grey-r2-opt" -grayscale -restart 2B -optimize -quality 97 "$img"
  emit "$b-grey-prog" -grayscale -progressive "$img"
  emit "$b-grey-scans" -grayscale -scans "$tmp/grey.scans" "$img"
  emit "$b-grey-q2" -grayscale -quality 2 "$img"
done
# Lossless re-encodings of a few into other layouts.
for f in "$out"/i33x35-2x2.jpg "$out"/i70x50-2x1.jpg "$out"/i17x9-grey.jpg; do
  [ -f "$f" ] || continue
  jpegtran -progressive -restart 1B "$f" > "${f%.jpg}-tran-prog.jpg"
  jpegtran -optimize "$f" > "${f%.jpg}-tran-opt.jpg"
done
ls "$out" | wc -l
