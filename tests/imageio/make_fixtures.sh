#!/usr/bin/env bash
# Writes one small file of every type that file-type detection knows into
# DIR, made by ImageMagick (and exiftool for an EXIF thumbnail). The peer
# test runs it into a scratch folder; the fuzz seeds were made by it once.
#   make_fixtures.sh DIR
set -euo pipefail
out=${1:?usage: make_fixtures.sh DIR}
mkdir -p "$out"
im=convert-im6.q16
src=(-size 37x23 gradient:red-blue -type TrueColor -alpha off -depth 8)

"$im" "${src[@]}" "BMP3:$out/bmp3.bmp"
"$im" "${src[@]}" "BMP2:$out/bmp2.bmp"
"$im" "${src[@]}" "BMP:$out/bmp5.bmp"
# A top-down bitmap: the BMP3 with its height negated and its rows reversed.
python3 - "$out/bmp3.bmp" "$out/bmp3-topdown.bmp" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
offset, = struct.unpack_from('<I', b, 10)
width, height = struct.unpack_from('<ii', b, 18)
bpp, = struct.unpack_from('<H', b, 28)
pitch = (width * bpp + 31) // 32 * 4
rows = [bytes(b[offset + i * pitch:offset + (i + 1) * pitch]) for i in range(height)]
struct.pack_into('<i', b, 22, -height)
b[offset:offset + height * pitch] = b''.join(reversed(rows))
open(sys.argv[2], 'wb').write(b)
PY
for t in PNG8 PNG24 PNG32 PNG48 PNG64; do
  "$im" -size 37x23 gradient:red-blue "$t:$out/${t,,}.png"
done
"$im" "${src[@]}" -compress none -endian LSB "$out/tiff-lsb.tif"
"$im" "${src[@]}" -compress none -endian MSB "$out/tiff-msb.tif"
"$im" -size 32x32 gradient:red-blue "$out/ico.ico"
"$im" -size 37x23 gradient: -threshold 50% "WBMP:$out/wbmp.wbmp"
"$im" -size 37x23 gradient:red-blue "$out/gif.gif"
"$im" "${src[@]}" "$out/jpeg-baseline.jpg"
"$im" "${src[@]}" -interlace JPEG "$out/jpeg-progressive.jpg"
"$im" "${src[@]}" -colorspace CMYK "$out/jpeg-cmyk.jpg"
# A JPEG whose EXIF thumbnail exiftool inserted.
"$im" -size 19x13 gradient:green-yellow -type TrueColor "$out/thumb-source.jpg"
"$im" "${src[@]}" "$out/jpeg-exif-thumb.jpg"
exiftool -q -overwrite_original "-ThumbnailImage<=$out/thumb-source.jpg" "$out/jpeg-exif-thumb.jpg"
rm "$out/thumb-source.jpg"
