#!/usr/bin/python3
"""Makes hand-held bursts from real photos: five JPEG frames of one scene,
frame 0 the photo, frames 1 to 4 the scene as a hand-held camera sees it a
moment later (shifted by up to 12 pixels, sub-pixel, rolled by up to 1
degree, scaled by 0.995 to 1.005, with sensor noise, an exposure within 3 %
and re-encoded at quality 90 to 95), and a truth file.

Usage:
    handheld_bursts.py OUTDIR [--sizes 1920,12mp] [--sets handheld,control]
                       [--scenes NAME,...] [--sample DIR]

Writes OUTDIR/<set>-<size>-<scene>/frame0.jpg ... frame4.jpg and truth.json
for every set, size and scene (a burst already there is kept). Needs
Debian's python3 with numpy and OpenCV (python3-numpy, python3-opencv), the
opencv-doc and opencv-data photos and cascades, scikit-image's data
(python3-skimage) and ../shared/data/genki4k (from the repository root).

Scenes: "sample" is the sample burst's scene (its frame 0, --sample DIR, by
default build/default/sample); the others place faces of GENKI-4K photos
(a feathered ellipse around the head of each) in a row onto a real photo as
backdrop. The faces' boxes come from OpenCV's frontal cascade run on each
GENKI photo; only photos where it finds exactly one face, of near-frontal
labelled pose, are used.

Sets: "handheld" moves frames 1 to 4 by shift, roll and scale; "control"
by the same kind of shift only (no roll, no scale), with the same noise,
exposure and quality. Sizes: "1920" is 1920 pixels wide, "12mp" 4000 x 3000
(4:3 scenes) or 4608 x 2592 (16:9); scene "leuven" takes an odd size at
both (1920 x 1367 and 3999 x 2999).

The frames are rendered from a canvas larger than the frame (the camera
sees real scene beyond frame 0's edges): frame k pixel (x, y) shows the
reference (frame 0) position p = c + A (x - c) + t with c the frame's
centre, A = scale x rotation(roll) and t the shift; so the engine's offset
(reference position minus frame position) at (x, y) is p - (x, y).

truth.json: {"scene", "set", "size", "width", "height", "frames": [{"file",
"A": [[a, b], [c, d]], "t": [tx, ty], "centre": [cx, cy], "roll_deg",
"scale", "gain", "noise", "quality"}], "persons": [{"face": [l, t, r, b],
"head": [l, t, r, b], "source"}]}; rectangles in frame 0's pixels, right and
bottom exclusive. "face" is the face box, "head" the box of the pasted head
(face, hair and neck) for GENKI persons and the face box grown by the head
for the sample's.
"""
import argparse
import json
import math
import os
import sys

import cv2
import numpy as np

DOC = "/usr/share/doc/opencv-doc/examples/data"
SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"
GENKI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "data",
                     "genki4k")

# name: backdrop photo, aspect (w, h), faces, seed. Face widths are a share
# of the frame width; a row of faces across the middle band.
SCENES = {
    "sample": {"photo": None, "aspect": (16, 9), "faces": 0, "seed": 11},
    "building": {"photo": os.path.join(DOC, "building.jpg"), "aspect": (4, 3), "faces": 4, "seed": 21},
    "aloe": {"photo": os.path.join(DOC, "aloeL.jpg"), "aspect": (4, 3), "faces": 3, "seed": 31},
    "leuven": {"photo": os.path.join(DOC, "leuvenA.jpg"), "aspect": (4, 3), "faces": 5, "seed": 41,
               "odd": True},
    "graf": {"photo": os.path.join(DOC, "graf1.png"), "aspect": (4, 3), "faces": 4, "seed": 51},
    "coffee": {"photo": os.path.join(SKIMAGE, "coffee.png"), "aspect": (16, 9), "faces": 3, "seed": 61},
}
SIZES = {"1920": {(4, 3): (1920, 1440), (16, 9): (1920, 1080), "odd": (1920, 1367)},
         "12mp": {(4, 3): (4000, 3000), (16, 9): (4608, 2592), "odd": (3999, 2999)}}

MAX_SHIFT = 12.0
MAX_ROLL = 1.0  # degrees
SCALES = (0.995, 1.005)
GAINS = (0.97, 1.03)
NOISE = 1.2  # sensor noise, standard deviation in levels per channel
QUALITIES = (90, 95)


def size_of(scene, size):
    s = SCENES[scene]
    return SIZES[size]["odd"] if s.get("odd") else SIZES[size][s["aspect"]]


def margin_of(w, h):
    """Canvas margin: the largest distance a frame corner can move."""
    r = 0.5 * math.hypot(w, h)
    return int(math.ceil(MAX_SHIFT + r * (math.radians(MAX_ROLL) + (SCALES[1] - 1.0)) + 8))


def cover(img, w, h):
    """The photo cropped to the aspect w:h about its centre and resized to w x h."""
    ih, iw = img.shape[:2]
    if iw * h > ih * w:
        cw = ih * w / h
        x0 = (iw - cw) / 2
        img = img[:, int(round(x0)):int(round(x0 + cw))]
    else:
        ch = iw * h / w
        y0 = (ih - ch) / 2
        img = img[int(round(y0)):int(round(y0 + ch)), :]
    return cv2.resize(img, (w, h), interpolation=cv2.INTER_LANCZOS4)


def genki_faces():
    """GENKI photos with one near-frontal face: (path, (x, y, w, h)), in file order."""
    cascade = cv2.CascadeClassifier(CASCADE)
    out = []
    with open(os.path.join(GENKI, "labels.txt")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            name, _smile, yaw, pitch, roll = line.split()
            if max(abs(float(yaw)), abs(float(pitch)), abs(float(roll))) > 0.12:
                continue
            path = os.path.join(GENKI, "files", name)
            img = cv2.imread(path)
            if img is None or img.shape[1] < 160 or img.shape[1] > 200:
                continue
            found = cascade.detectMultiScale(cv2.cvtColor(img, cv2.COLOR_BGR2GRAY), 1.1, 5,
                                             minSize=(60, 60))
            if len(found) != 1:
                continue
            x, y, w, h = (int(v) for v in found[0])
            # The head ellipse (below) must lie inside the photo.
            cx, cy, ax, ay = x + w / 2, y + 0.42 * h, 0.72 * w, 0.92 * h
            if cx - ax < 0 or cx + ax > img.shape[1] or cy - ay < 0 or cy + ay > img.shape[0]:
                continue
            out.append((path, (x, y, w, h)))
            if len(out) >= 200:
                break
    return out


def place_genki(canvas, rng, count, pool, margin):
    """Pastes `count` GENKI heads in a row over the canvas; their truth in canvas pixels."""
    ch, cw = canvas.shape[:2]
    w, h = cw - 2 * margin, ch - 2 * margin
    picks = rng.choice(len(pool), size=count, replace=False)
    slot = w / count
    persons = []
    for i, pi in enumerate(picks):
        path, (fx, fy, fw, fh) = pool[pi]
        photo = cv2.imread(path).astype(np.float32)
        face_w = slot * rng.uniform(0.42, 0.52)
        k = face_w / fw
        cx = margin + slot * (i + 0.5) + rng.uniform(-0.06, 0.06) * slot
        cy = margin + h * rng.uniform(0.38, 0.52)
        # The head: a feathered ellipse around the face, raised to take the hair.
        ecx, ecy, eax, eay = fx + fw / 2, fy + 0.42 * fh, 0.72 * fw, 0.92 * fh
        yy, xx = np.mgrid[0:photo.shape[0], 0:photo.shape[1]].astype(np.float32)
        d = ((xx - ecx) / eax) ** 2 + ((yy - ecy) / eay) ** 2
        alpha = np.clip((1.0 - d) / 0.18, 0.0, 1.0)
        # Photo pixel (u, v) goes to canvas (cx + k (u - fx - fw / 2), cy + k (v - fy - fh / 2)).
        M = np.array([[k, 0, cx - k * (fx + fw / 2)], [0, k, cy - k * (fy + fh / 2)]], np.float32)
        size = (cw, ch)
        warped = cv2.warpAffine(photo, M, size, flags=cv2.INTER_LANCZOS4)
        a = cv2.warpAffine(alpha, M, size, flags=cv2.INTER_LINEAR)[..., None]
        canvas[:] = canvas * (1.0 - a) + warped * a
        face = [cx - k * fw / 2, cy - k * fh / 2, cx + k * fw / 2, cy + k * fh / 2]
        head = [cx + k * (ecx - eax - fx - fw / 2), cy + k * (ecy - eay - fy - fh / 2),
                cx + k * (ecx + eax - fx - fw / 2), cy + k * (ecy + eay - fy - fh / 2)]
        persons.append({"face": face, "head": head, "source": os.path.relpath(path, GENKI)})
    return persons


def sample_scene(sample_dir, cw, ch):
    """The sample burst's frame 0 as the canvas (scaled to cover it) and its persons."""
    img = cv2.imread(os.path.join(sample_dir, "frame0.jpg")).astype(np.float32)
    with open(os.path.join(sample_dir, "truth.json")) as f:
        truth = json.load(f)
    ih, iw = img.shape[:2]
    k = max(cw / iw, ch / ih)
    x0, y0 = (iw * k - cw) / 2, (ih * k - ch) / 2
    M = np.array([[k, 0, -x0], [0, k, -y0]], np.float32)
    canvas = cv2.warpAffine(img, M, (cw, ch), flags=cv2.INTER_LANCZOS4, borderMode=cv2.BORDER_REFLECT)
    persons = []
    for p in truth["persons"]:
        l, t, r, b = (v * k for v in p["face"])
        face = [l - x0, t - y0, r - x0, b - y0]
        fw, fh = r - l, b - t
        head = [face[0] - 0.15 * fw, face[1] - 0.35 * fh, face[2] + 0.15 * fw, face[3] + 0.1 * fh]
        persons.append({"face": face, "head": head, "source": "sample " + p["name"]})
    return canvas, persons


def motions(rng, handheld):
    """Frames 1 to 4: (roll in degrees, scale, shift). The rolls and scales are
    spread over their ranges (each burst has a frame near each end)."""
    rolls = rng.permutation([-1.0, -0.45, 0.5, 1.0]) * rng.uniform(0.85, 1.0, 4)
    scales = rng.permutation([SCALES[0], 0.998, 1.002, SCALES[1]])
    out = []
    for k in range(4):
        t = rng.uniform(-MAX_SHIFT, MAX_SHIFT, 2)
        out.append((float(rolls[k]), float(scales[k]), t) if handheld else (0.0, 1.0, t))
    return out


def render(canvas, margin, w, h, roll, scale, t):
    """The frame whose pixel (x, y) shows reference position c + A (x - c) + t."""
    th = math.radians(roll)
    A = scale * np.array([[math.cos(th), -math.sin(th)], [math.sin(th), math.cos(th)]])
    c = np.array([(w - 1) / 2.0, (h - 1) / 2.0])
    off = c + t - A @ c + margin
    M = np.hstack([A, off[:, None]]).astype(np.float64)
    frame = cv2.warpAffine(canvas, M, (w, h), flags=cv2.INTER_LANCZOS4 | cv2.WARP_INVERSE_MAP,
                           borderMode=cv2.BORDER_REFLECT)
    return frame, A, c


def encode(img, path, quality):
    ok, data = cv2.imencode(".jpg", np.clip(np.rint(img), 0, 255).astype(np.uint8),
                            [cv2.IMWRITE_JPEG_QUALITY, int(quality)])
    if not ok:
        raise RuntimeError("cannot encode " + path)
    with open(path + ".part", "wb") as f:
        f.write(data.tobytes())
    os.replace(path + ".part", path)


def make_burst(out, scene, size, set_name, sample_dir, pool):
    w, h = size_of(scene, size)
    margin = margin_of(w, h)
    cw, ch = w + 2 * margin, h + 2 * margin
    s = SCENES[scene]
    # One seed per scene: the two sets and sizes of a scene share faces and motion draws.
    rng = np.random.default_rng(s["seed"])
    if scene == "sample":
        canvas, persons = sample_scene(sample_dir, cw, ch)
    else:
        canvas = cover(cv2.imread(s["photo"]), cw, ch).astype(np.float32)
        persons = place_genki(canvas, rng, s["faces"], pool, margin)
    for p in persons:
        for key in ("face", "head"):
            r = [v - margin for v in p[key]]
            p[key] = [max(0, int(math.floor(r[0]))), max(0, int(math.floor(r[1]))),
                      min(w, int(math.ceil(r[2]))), min(h, int(math.ceil(r[3])))]
    moves = motions(rng, set_name == "handheld")
    frames = []
    noise_rng = np.random.default_rng(s["seed"] * 1000 + (1 if size == "12mp" else 0))
    for k in range(5):
        q = int(noise_rng.integers(QUALITIES[0], QUALITIES[1] + 1))
        path = os.path.join(out, "frame%d.jpg" % k)
        if k == 0:
            img = canvas[margin:margin + h, margin:margin + w]
            rec = {"A": [[1.0, 0.0], [0.0, 1.0]], "t": [0.0, 0.0], "centre": [(w - 1) / 2.0, (h - 1) / 2.0],
                   "roll_deg": 0.0, "scale": 1.0, "gain": 1.0, "noise": 0.0}
        else:
            roll, scale, t = moves[k - 1]
            img, A, c = render(canvas, margin, w, h, roll, scale, t)
            gain = float(noise_rng.uniform(*GAINS))
            img = img * gain + noise_rng.normal(0.0, NOISE, img.shape).astype(np.float32)
            rec = {"A": A.tolist(), "t": [float(t[0]), float(t[1])], "centre": c.tolist(),
                   "roll_deg": roll, "scale": scale, "gain": gain, "noise": NOISE}
        encode(img, path, q)
        rec.update({"file": "frame%d.jpg" % k, "quality": q})
        frames.append(rec)
    truth = {"scene": scene, "set": set_name, "size": size, "width": w, "height": h, "frames": frames,
             "persons": persons}
    with open(os.path.join(out, "truth.json.part"), "w") as f:
        json.dump(truth, f, indent=1)
        f.write("\n")
    os.replace(os.path.join(out, "truth.json.part"), os.path.join(out, "truth.json"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir")
    ap.add_argument("--sizes", default="1920,12mp")
    ap.add_argument("--sets", default="handheld,control")
    ap.add_argument("--scenes", default=",".join(SCENES))
    ap.add_argument("--sample", default="build/default/sample")
    a = ap.parse_args()
    pool = None
    for set_name in a.sets.split(","):
        for size in a.sizes.split(","):
            for scene in a.scenes.split(","):
                out = os.path.join(a.outdir, "%s-%s-%s" % (set_name, size, scene))
                if os.path.exists(os.path.join(out, "truth.json")):
                    continue
                os.makedirs(out, exist_ok=True)
                if scene != "sample" and pool is None:
                    pool = genki_faces()
                make_burst(out, scene, size, set_name, a.sample, pool)
                print("made", out, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
