#!/usr/bin/env python3
"""Makes the sample burst: five 1280 x 720 4:2:0 JPEG frames of one group of
three persons cut from scikit-image's astronaut photo (a NASA photograph,
public domain), at known shifts, each frame changing one face, and a truth
file describing them.

Usage:
    make_sample_burst.py OUTDIR [--photo PATH]

    e.g. python3 tools/sample/make_sample_burst.py build/sample
    (the build's target zk_sample_burst makes ${CMAKE_BINARY_DIR}/sample)

Writes OUTDIR/frame0.jpg ... OUTDIR/frame4.jpg and OUTDIR/truth.json; its
work files (OUTDIR/work/) are removed at the end. Frame 0, the reference,
carries an EXIF block with exposure tags (ExposureTime, FNumber, ISO,
ShutterSpeedValue, ApertureValue, BrightnessValue, ExposureCompensation),
Flash 16 (did not fire), SceneCaptureType 0 and a 160 x 120 thumbnail.
Tools: ImageMagick's convert-im6.q16, cjpeg and exiftool, all on PATH.
Exit status 0, or non-zero with the failing tool's message.

The scene: head-and-shoulders cuts of the astronaut side by side on the
photo's backdrop, enlarged and blurred: person A as in the photo, B its
mirror image, C a 0.8 x copy. A frame k shows the scene moved by its shift:
frame pixel (x, y) is reference pixel (x + dx, y + dy), so a face at (X, Y)
in frame 0 is at (X - dx, Y - dy) in frame k. Frame 0 blurs B's mouth;
frames 1 to 4 each change one face of the clean scene (1: A's eyes
darkened, 2: B's eyes darkened, 3: C's mouth blurred, 4: A's mouth
blurred), so B is clean in frames 1, 3 and 4. Eyes darkened are half
closed and shaded: the upper lids come down over the top of each eye and a
soft elliptical shadow darkens it, both with feathered edges. The layout
is one on which the library's face detector, set up as the front end sets
it up, finds the three faces in every frame (a test holds it).

truth.json: {"width", "height", "source", "frames": [{"file", "shift": [dx,
dy], "change": {"person", "what"}}], "persons": [{"name", "face", "eyes",
"mouth"}]}; rectangles are [left, top, right, bottom] in frame 0's pixels
(right and bottom exclusive), "face" the photo's face box placed in the
scene; "what" is "mouth blurred" or "eyes darkened".
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
CONVERT = "convert-im6.q16"

W, H = 1280, 720
PAD = 16  # the canvas is larger than a frame by PAD on every side
SHIFTS = [(0, 0), (3, 2), (-4, 1), (2, -3), (-2, -4)]

# In the photo (512 x 512): the cut of one person, its face, eyes and mouth
# (left, top, right, bottom; right and bottom exclusive); and the backdrop.
CUT = (96, 10, 352, 340)
FACE = (176, 65, 274, 163)
EYES = (194, 95, 258, 109)  # both eyes
# The eye openings, lid to lid, in the photo.
OPENINGS = [(192, 97, 214, 105), (237, 98, 258, 106)]
MOUTH = (198, 132, 248, 160)
BACKDROP = (306, 8, 372, 124)

# Per person: scale of the cut, mirrored, left edge in the canvas; every
# person stands on the canvas's bottom edge.
PERSONS = [("A", 1.0, False, 132), ("B", 1.0, True, 571), ("C", 0.8, False, 1023)]

# Frame k's change of the clean scene: (person, what).
CHANGES = [("B", "mouth"), ("A", "eyes"), ("B", "eyes"), ("C", "mouth"), ("A", "mouth")]
# Eyes darkened: the upper lids lowered by LID_DROP photo pixels inside an
# ellipse of radii LID x the opening's size centred on its top edge, and a
# shadow of radii SHADOW x the opening's size, SHADOW_GAIN at its centre.
LID_DROP = 3
LID = (0.55, 0.6)
LID_FEATHER = "0x1.5"
SHADOW = (0.6, 0.8)
SHADOW_GAIN = 0.8
SHADOW_FEATHER = "0x2.5"
MOUTH_BLUR = "0x3"
BACKDROP_BLUR = "0x12"
WHAT = {"mouth": "mouth blurred", "eyes": "eyes darkened"}


def run(*args):
    subprocess.run(args, check=True)


def place(rect, name):
    """Maps a photo rectangle into canvas pixels for one person."""
    _, scale, mirror, left = next(p for p in PERSONS if p[0] == name)
    cut_w, cut_h = round((CUT[2] - CUT[0]) * scale), round((CUT[3] - CUT[1]) * scale)
    top = H + 2 * PAD - cut_h
    l, r = (rect[0] - CUT[0]) * scale, (rect[2] - CUT[0]) * scale
    if mirror:
        l, r = cut_w - r, cut_w - l
    t, b = (rect[1] - CUT[1]) * scale, (rect[3] - CUT[1]) * scale
    return [left + round(l), top + round(t), left + round(r), top + round(b)]


def geometry(r):
    return "%dx%d+%d+%d" % (r[2] - r[0], r[3] - r[1], r[0], r[1])


def make_canvas(photo, work):
    canvas = os.path.join(work, "canvas.png")
    cw, ch = W + 2 * PAD, H + 2 * PAD
    cmd = [CONVERT, photo, "-crop", geometry(BACKDROP), "+repage", "-resize", "%dx%d!" % (cw, ch),
           "-blur", BACKDROP_BLUR]
    for name, scale, mirror, left in PERSONS:
        cut_w, cut_h = round((CUT[2] - CUT[0]) * scale), round((CUT[3] - CUT[1]) * scale)
        cmd += ["(", photo, "-crop", geometry(CUT), "+repage"]
        if mirror:
            cmd += ["-flop"]
        if scale != 1.0:
            cmd += ["-resize", "%dx%d!" % (cut_w, cut_h)]
        cmd += [")", "-geometry", "+%d+%d" % (left, ch - cut_h), "-composite"]
    run(*cmd, "-depth", "8", "PNG24:" + canvas)
    return canvas


def eye_change(name):
    """The convert arguments that half close and shade one person's eyes:
    each upper lid comes down (the canvas moved down, shown through a
    feathered ellipse over the opening's upper half), then a feathered
    elliptical shadow darkens each eye smoothly. A dark patch alone would
    lower the face's mean skin tone and so let darker, busier skin count in
    the engine's sharpness rating, making the darkened face its best; the
    lowered lids bring skin where iris and lashes were and keep that mean."""
    scale = next(p for p in PERSONS if p[0] == name)[1]
    size = "%dx%d" % (W + 2 * PAD, H + 2 * PAD)
    lids = ["(", "-size", size, "xc:black", "-fill", "white"]
    shadow = ["(", "-size", size, "xc:white", "-fill", "gray(%g%%)" % (100 * SHADOW_GAIN)]
    for eye in OPENINGS:
        r = place(eye, name)
        w, h, cx, cy = r[2] - r[0], r[3] - r[1], (r[0] + r[2]) / 2, (r[1] + r[3]) / 2
        lids += ["-draw", "ellipse %g,%g %g,%g 0,360" % (cx, r[1], LID[0] * w, LID[1] * h)]
        shadow += ["-draw", "ellipse %g,%g %g,%g 0,360" % (cx, cy, SHADOW[0] * w, SHADOW[1] * h)]
    lids += ["-blur", LID_FEATHER, ")"]
    shadow += ["-blur", SHADOW_FEATHER, ")"]
    drop = round(LID_DROP * scale)
    return (["(", "+clone", "-roll", "+0+%d" % drop, ")"] + lids + ["-composite"] + shadow +
            ["-compose", "multiply", "-composite", "-compose", "over"])


def make_frame(canvas, k, work, out):
    name, what = CHANGES[k]
    dx, dy = SHIFTS[k]
    cmd = [CONVERT, canvas]
    if what == "mouth":
        cmd += ["-region", geometry(place(MOUTH, name)), "-blur", MOUTH_BLUR]
    else:
        cmd += eye_change(name)
    cmd += ["+region", "-crop", "%dx%d+%d+%d" % (W, H, PAD + dx, PAD + dy), "+repage"]
    ppm = os.path.join(work, "frame%d.ppm" % k)
    run(*cmd, "-depth", "8", "PPM:" + ppm)
    jpg = os.path.join(out, "frame%d.jpg" % k)
    run("cjpeg", "-quality", "92", "-sample", "2x2,1x1,1x1", "-outfile", jpg, ppm)
    return ppm, jpg


def add_exif(ppm, jpg, work):
    thumb_ppm = os.path.join(work, "thumb.ppm")
    thumb = os.path.join(work, "thumb.jpg")
    run(CONVERT, ppm, "-resize", "160x120!", "-depth", "8", "PPM:" + thumb_ppm)
    run("cjpeg", "-quality", "80", "-outfile", thumb, thumb_ppm)
    run("exiftool", "-q", "-n", "-overwrite_original",
        "-Make=Sample", "-Model=Burst", "-Orientation=1",
        "-DateTimeOriginal=2026:01:01 12:00:00",
        "-ExposureTime=0.01", "-FNumber=2.8", "-ISO=200", "-ExposureProgram=2",
        "-ShutterSpeedValue=0.01", "-ApertureValue=2.8", "-BrightnessValue=3",
        "-ExposureCompensation=0", "-Flash=16", "-SceneCaptureType=0",
        "-ThumbnailImage<=" + thumb, jpg)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir")
    ap.add_argument("--photo", default=PHOTO)
    a = ap.parse_args()
    work = os.path.join(a.outdir, "work")
    os.makedirs(work, exist_ok=True)
    canvas = make_canvas(a.photo, work)
    frames = []
    for k in range(5):
        ppm, jpg = make_frame(canvas, k, work, a.outdir)
        if k == 0:
            add_exif(ppm, jpg, work)
        name, what = CHANGES[k]
        frames.append({"file": os.path.basename(jpg), "shift": list(SHIFTS[k]),
                       "change": {"person": name, "what": WHAT[what]}})
    # Frame 0 sits at the canvas offset (PAD, PAD) moved by its own shift.
    d0 = (PAD + SHIFTS[0][0], PAD + SHIFTS[0][1])

    def in_frame0(r):
        return [r[0] - d0[0], r[1] - d0[1], r[2] - d0[0], r[3] - d0[1]]

    persons = [{"name": n, "face": in_frame0(place(FACE, n)), "eyes": in_frame0(place(EYES, n)),
                "mouth": in_frame0(place(MOUTH, n))} for n, _, _, _ in PERSONS]
    truth = {"width": W, "height": H, "source": os.path.basename(a.photo), "frames": frames,
             "persons": persons}
    with open(os.path.join(a.outdir, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)
        f.write("\n")
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
