#!/usr/bin/env bash
# Writes the small GIF files of fuzz_gif_peer's seeds into the folder given,
# all but one with giflib's gifbuild from text: every minimum code size from
# 2 to 8 (the encoder takes it from the colour table's size), 1x1 and odd
# sizes, interlaced images, local tables, transparency and several frames,
# frames partly outside the screen, and noise whose code table fills to 4096
# with a clear after it. The one file no encoder here writes, a full table
# that goes on without a clear, is packed by hand below.
set -euo pipefail
out=${1:?usage: make_gif_peer_seeds.sh OUTDIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" "$out" <<'PY'
import random, struct, sys
tmp, out = sys.argv[1], sys.argv[2]

def cmap(n, seed):
    r = random.Random(seed)
    return "".join(f"\trgb {r.randrange(256)} {r.randrange(256)} {r.randrange(256)}\n" for _ in range(n)) + "end\n"

def raster(w, h, colours, seed, kind="noise"):
    r = random.Random(seed)
    rows = []
    for y in range(h):
        if kind == "noise":
            rows.append("".join(f"{r.randrange(colours):02x}" for _ in range(w)))
        else:
            rows.append("".join(f"{((x // 3 + y // 2) % colours):02x}" for x in range(w)))
    return "\n".join(rows) + "\n"

def image(w, h, colours, seed, left=0, top=0, interlaced=False, local=0, gce=None, kind="ramp"):
    s = ""
    if gce is not None:
        disposal, delay, trans = gce
        s += f"graphics control\n\tdisposal mode {disposal}\n\tuser input flag off\n\tdelay {delay}\n\ttransparent index {trans}\nend\n"
    s += f"image\nimage left {left}\nimage top {top}\n"
    if interlaced:
        s += "image interlaced\n"
    if local:
        s += "image map\n" + cmap(local, seed + 7)
    s += f"image bits {w} by {h} hex\n" + raster(w, h, local or colours, seed, kind)
    return s

def gifFile(name, sw, sh, colours, images, loop=None):
    s = f"screen width {sw}\nscreen height {sh}\nscreen colors {colours}\nscreen background 0\npixel aspect byte 0\n"
    s += "screen map\n" + cmap(colours, len(name)) + "\n"
    if loop is not None:
        s += f"netscape loop {loop}\n"
    s += "".join(images)
    with open(f"{tmp}/{name}.txt", "w") as f:
        f.write(s)

for bits in range(2, 9):
    n = 1 << bits
    gifFile(f"size{bits}", 13, 7, n, [image(13, 7, n, bits, kind="noise")])
gifFile("one", 1, 1, 4, [image(1, 1, 4, 1)])
gifFile("odd", 17, 5, 8, [image(17, 5, 8, 2), image(3, 9, 8, 3, interlaced=True)])
gifFile("interlace", 11, 19, 16, [image(11, 19, 16, 4, interlaced=True)])
gifFile("anim", 9, 9, 4, [image(9, 9, 4, 5, gce=(1, 10, 2)),
                       image(5, 3, 4, 6, left=2, top=4, local=32, gce=(2, 7, 0)),
                       image(4, 4, 4, 7, left=5, top=5, interlaced=True, local=8, gce=(3, 0, 1))], loop=0)
gifFile("outside", 8, 6, 8, [image(6, 4, 8, 8, left=5, top=4), image(3, 3, 8, 9, left=9, top=1),
                          image(4, 2, 8, 10, left=1, top=7, interlaced=True)])
gifFile("full", 96, 64, 256, [image(96, 64, 256, 11, kind="noise")])
PY
for t in "$tmp"/*.txt; do
  gifbuild "$t" > "$out/$(basename "$t" .txt).gif"
done
# A 72 x 64 image at code size 8 coded as roots only: the table fills at the
# 3839th code and the codes go on 12 bits wide without a clear.
python3 - "$out/deferred.gif" <<'PY'
import random, struct, sys
r = random.Random(3)
px = [r.randrange(256) for _ in range(72 * 64)]
acc = n = 0
data = bytearray()
def put(code, width):
    global acc, n
    acc |= code << n
    n += width
    while n >= 8:
        data.append(acc & 255)
        acc >>= 8
        n -= 8
put(256, 9)
free, width = 258, 9
for i, p in enumerate(px):
    put(p, width)
    if i and free < 4096:
        free += 1
        if free == 1 << width and width < 12:
            width += 1
put(257, width)
if n:
    data.append(acc & 255)
g = bytearray(b"GIF89a" + struct.pack("<HHBBB", 72, 64, 0xF7, 0, 0))
g += bytes((i, 255 - i, i * 7 & 255)[c] for i in range(256) for c in range(3))
g += b"," + struct.pack("<HHHHB", 0, 0, 72, 64, 0) + b"\x08"
for i in range(0, len(data), 255):
    g += bytes([len(data[i:i + 255])]) + data[i:i + 255]
g += b"\x00;"
open(sys.argv[1], "wb").write(g)
PY
