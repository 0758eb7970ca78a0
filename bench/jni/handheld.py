#!/usr/bin/python3
"""The hand-held burst harness: makes bursts from real photos
(handheld_bursts.py), runs the composition of each through the library
(handheld_run: every candidate pasted alone, then a timed composition of
every person's best candidate, decode to saved result) and once through the
JVM driver, and reports per paste:
  disp      residual displacement of the pasted face: sub-pixel
            correlation (Hann window, peak by upsampled DFT to 1/100 px) of
            the result against the reference over the person's true face
            box, in pixels
  disp_phase the same with the spectrum whitened (phase correlation
            proper): noisier on these faces, whose upscaled detail leaves
            their high frequencies to noise (up to 1.8 px on perfect pastes
            at 12 megapixels, against 0.02 px for disp)
  face      PSNR of the result against the reference inside that face box
  ring      PSNR in the ring between the face box and 1.5 x the face box
  out       PSNR outside 1.5 x every person's face box
  chg       share of the frame changed by the paste (luma differs from the
            reference's)
  out15     share of the frame changed outside 1.5 x the pasted face's box
  outhead   share changed outside 1.5 x the face box and the head box
  other     share of another person's face box changed (the largest)
  ceil      PSNR inside the face of a perfect paste: frame K warped onto the
            reference by its true motion, exposure divided out
  ceil_disp the displacement measured on that perfect paste (the
            measurement's own floor)
and, for the saved result of every person's best candidate at once (the
JPEG at quality 98), each face taken from another frame: its displacement
and PSNR against the reference.
Goals: disp within 1.0 px (median 0.3); face at least 35 dB; out15 at most
2 %; other 0.

Usage (from the repository root, after scripts/build default):
    bench/jni/handheld.py [--build build/default] [--out DIR] [--sizes 1920,12mp]
                          [--sets handheld,control] [--scenes a,b] [--no-jvm] [--keep]
Everything goes under --out (default BUILD/handheld): bursts/, runs/ (each
run's run.json, library.log and result.jpg), pastes.tsv and summary.txt.
The luma dumps are removed once measured unless --keep.
"""
import argparse
import json
import os
import subprocess
import sys

import cv2
import numpy as np
from skimage.registration import phase_cross_correlation

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import handheld_bursts  # noqa: E402

COLUMNS = ["burst", "person", "frame", "roll", "scale", "disp", "dx", "dy", "disp_phase", "face", "ring", "out", "chg",
           "out15", "outhead", "other", "ceil", "ceil_disp", "size_ok", "residue"]


def load_y(path, w, h):
    return np.fromfile(path, np.uint8).reshape(h, w)


def psnr(a, b, mask=None):
    d = a.astype(np.float64) - b.astype(np.float64)
    d = d[mask] if mask is not None else d
    if d.size == 0:
        return float("nan")
    mse = float(np.mean(d * d))
    return 99.0 if mse == 0 else 10.0 * np.log10(255.0 * 255.0 / mse)


def grow(r, k, w, h):
    cx, cy, hw, hh = (r[0] + r[2]) / 2, (r[1] + r[3]) / 2, (r[2] - r[0]) * k / 2, (r[3] - r[1]) * k / 2
    return [max(0, int(cx - hw)), max(0, int(cy - hh)), min(w, int(np.ceil(cx + hw))), min(h, int(np.ceil(cy + hh)))]


def box_mask(shape, r):
    m = np.zeros(shape, bool)
    m[r[1]:r[3], r[0]:r[2]] = True
    return m


def phase_shift(a, b, normalization=None):
    """(dx, dy) by which b is displaced against a: the peak of their
    correlation found to 1/100 pixel by an upsampled DFT, over Hann-windowed
    zero-mean crops. Without normalisation the spectrum keeps its weights;
    "phase" whitens it (phase correlation proper), which on these faces lets
    the noise of their empty high frequencies move the peak."""
    a = a.astype(np.float64)
    b = b.astype(np.float64)
    win = np.outer(np.hanning(a.shape[0]), np.hanning(a.shape[1]))
    s, _, _ = phase_cross_correlation((a - a.mean()) * win, (b - b.mean()) * win, upsample_factor=100,
                                      normalization=normalization)
    return -float(s[1]), -float(s[0])


def perfect(frame_y, rec, w, h):
    """Frame K on the reference by its true motion: reference p shows frame x = A^-1 (p - c - t) + c."""
    A = np.array(rec["A"], np.float64)
    Ai = np.linalg.inv(A)
    c = np.array(rec["centre"])
    t = np.array(rec["t"])
    off = c - Ai @ (c + t)
    M = np.hstack([Ai, off[:, None]])
    warped = cv2.warpAffine(frame_y.astype(np.float32), M, (w, h),
                            flags=cv2.INTER_LANCZOS4 | cv2.WARP_INVERSE_MAP, borderMode=cv2.BORDER_REFLECT)
    return np.clip(np.rint(warped / rec["gain"]), 0, 255).astype(np.uint8)


def match(ref_rect, persons):
    """The true person whose face box overlaps the engine's reference face most (IoU above 0.2)."""
    best, best_iou = -1, 0.2
    for i, p in enumerate(persons):
        f = p["face"]
        ix = max(0, min(f[2], ref_rect[2]) - max(f[0], ref_rect[0]))
        iy = max(0, min(f[3], ref_rect[3]) - max(f[1], ref_rect[1]))
        inter = ix * iy
        union = (f[2] - f[0]) * (f[3] - f[1]) + (ref_rect[2] - ref_rect[0]) * (ref_rect[3] - ref_rect[1]) - inter
        iou = inter / union if union > 0 else 0
        if iou > best_iou:
            best, best_iou = i, iou
    return best


def measure(name, burst, run, truth, keep):
    w, h = truth["width"], truth["height"]
    ref = load_y(os.path.join(run, "frame0.y"), w, h)
    frames = [None] + [load_y(os.path.join(run, "frame%d.y" % k), w, h) for k in range(1, 5)]
    with open(os.path.join(run, "run.json")) as f:
        info = json.load(f)
    persons = truth["persons"]
    b15 = [grow(p["face"], 1.5, w, h) for p in persons]
    outside_all = np.ones((h, w), bool)
    for r in b15:
        outside_all &= ~box_mask((h, w), r)
    rows = []
    for paste in info["pastes"]:
        p, k = paste["person"], paste["frame"]
        path = os.path.join(run, "paste-%d-%d.y" % (p, k))
        i = match(info["persons"][p]["ref"], persons)
        size_ok = paste["width"] == w and paste["height"] == h
        if i < 0 or not os.path.exists(path):
            continue
        res = np.zeros((h, w), np.uint8)
        got = np.fromfile(path, np.uint8)
        rw, rh = min(paste["width"], w), min(paste["height"], h)
        res[:rh, :rw] = got.reshape(rh, rw)
        if not keep:
            os.remove(path)
        F = persons[i]["face"]
        G = b15[i]
        face = box_mask((h, w), F)
        ring = box_mask((h, w), G) & ~face
        changed = res != ref
        outhead = changed & ~box_mask((h, w), G) & ~box_mask((h, w), persons[i]["head"])
        other = 0.0
        for j, q in enumerate(persons):
            if j != i:
                qm = box_mask((h, w), q["face"])
                other = max(other, float(np.count_nonzero(changed & qm)) / max(1, np.count_nonzero(qm)))
        dx, dy = phase_shift(ref[F[1]:F[3], F[0]:F[2]], res[F[1]:F[3], F[0]:F[2]])
        pdx, pdy = phase_shift(ref[F[1]:F[3], F[0]:F[2]], res[F[1]:F[3], F[0]:F[2]], "phase")
        rec = truth["frames"][k]
        ideal = perfect(frames[k], rec, w, h)
        cdx, cdy = phase_shift(ref[F[1]:F[3], F[0]:F[2]], ideal[F[1]:F[3], F[0]:F[2]])
        rows.append({
            "burst": name, "person": i, "frame": k, "roll": rec["roll_deg"], "scale": rec["scale"],
            "disp": float(np.hypot(dx, dy)), "dx": dx, "dy": dy, "disp_phase": float(np.hypot(pdx, pdy)),
            "face": psnr(res, ref, face), "ring": psnr(res, ref, ring), "out": psnr(res, ref, outside_all),
            "chg": float(np.mean(changed)), "out15": float(np.mean(changed & ~box_mask((h, w), G))),
            "outhead": float(np.mean(outhead)), "other": other, "ceil": psnr(ideal, ref, face),
            "ceil_disp": float(np.hypot(cdx, cdy)),
            "size_ok": int(size_ok), "residue": paste["residue"]})
    # The timed composition: every person's best candidate at once, saved.
    combined = []
    saved = cv2.imread(os.path.join(run, "result.jpg"), cv2.IMREAD_GRAYSCALE)
    if saved is not None and saved.shape == ref.shape:
        for p in info["persons"]:
            i = match(p["ref"], persons)
            cands = p["candidates"]
            if i < 0 or not cands or not 0 <= p["best"] < len(cands):
                continue
            F = persons[i]["face"]
            dx, dy = phase_shift(ref[F[1]:F[3], F[0]:F[2]], saved[F[1]:F[3], F[0]:F[2]])
            combined.append({"burst": name, "person": i, "frame": cands[p["best"]]["frame"],
                             "disp": float(np.hypot(dx, dy)), "face": psnr(saved, ref, box_mask((h, w), F))})
    if not keep:
        for k in range(5):
            os.remove(os.path.join(run, "frame%d.y" % k))
    return rows, info, combined


def fmt(v):
    if isinstance(v, float):
        return "%.3f" % v if abs(v) < 1 else "%.2f" % v
    return str(v)


def summarise(rows, timed, label):
    if not rows:
        return "%s: no pastes\n" % label
    d = np.array([r["disp"] for r in rows])
    dp = np.array([r["disp_phase"] for r in rows])
    f = np.array([r["face"] for r in rows])
    c = np.array([r["ceil"] for r in rows])
    cd = np.array([r["ceil_disp"] for r in rows])
    g = np.array([r["ring"] for r in rows])
    o = np.array([r["out15"] for r in rows])
    oh = np.array([r["outhead"] for r in rows])
    other = np.array([r["other"] for r in rows])
    bad_size = sum(1 for r in rows if not r["size_ok"])
    residue = sum(1 for r in rows if r["residue"] != 0)
    s = ("%s: %d pastes; disp median %.2f, max %.2f px, %d over 1 px (phase-normalised median %.2f, max "
         "%.2f); face PSNR median %.1f, min %.1f dB, "
         "%d under 35, %d under 30 (perfect paste median %.1f dB, displaced %.2f px at most); ring median %.1f dB; changed outside 1.5 x "
         "box median %.2f %%, max %.2f %% (outside box and head max %.2f %%); %d reach another face "
         "(largest share %.1f %%); %d results of another size; %d undos leave pixels; composition "
         "decode to saved result median %.0f ms, max %.0f ms\n") % (
        label, len(rows), np.median(d), d.max(), int(np.sum(d > 1.0)), np.median(dp), dp.max(), np.median(f),
        f.min(),
        int(np.sum(f < 35)), int(np.sum(f < 30)), np.median(c), cd.max(), np.median(g), 100 * np.median(o),
        100 * o.max(), 100 * oh.max(), int(np.sum(other > 0)), 100 * other.max(), bad_size, residue,
        np.median(timed) if timed else float("nan"), max(timed) if timed else float("nan"))
    return s


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build/default")
    ap.add_argument("--out")
    ap.add_argument("--sizes", default="1920,12mp")
    ap.add_argument("--sets", default="handheld,control")
    ap.add_argument("--scenes", default=",".join(handheld_bursts.SCENES))
    ap.add_argument("--no-jvm", action="store_true")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    out = a.out or os.path.join(a.build, "handheld")
    bursts_dir = os.path.join(out, "bursts")
    runner = os.path.join(a.build, "bench", "jni", "handheld_run")
    if not os.path.exists(runner):
        print("handheld.py: %s is missing (scripts/build default)" % runner, file=sys.stderr)
        return 1
    subprocess.run([sys.executable, os.path.join(HERE, "handheld_bursts.py"), bursts_dir, "--sizes", a.sizes,
                    "--sets", a.sets, "--scenes", a.scenes, "--sample", os.path.join(a.build, "sample")],
                   check=True)
    all_rows, groups, jvm_note = [], {}, ""
    for set_name in a.sets.split(","):
        for size in a.sizes.split(","):
            key = (set_name, size)
            groups[key] = ([], [], [])
            for scene in a.scenes.split(","):
                name = "%s-%s-%s" % (set_name, size, scene)
                burst = os.path.join(bursts_dir, name)
                run = os.path.join(out, "runs", name)
                os.makedirs(run, exist_ok=True)
                with open(os.path.join(burst, "truth.json")) as f:
                    truth = json.load(f)
                with open(os.path.join(run, "library.log"), "w") as log:
                    r = subprocess.run([runner, burst, run, str(truth["width"]), str(truth["height"])],
                                       stderr=log)
                if r.returncode != 0:
                    print("%s: the runner failed (%s/library.log)" % (name, run), file=sys.stderr)
                    continue
                rows, info, combined = measure(name, burst, run, truth, a.keep)
                groups[key][0].extend(rows)
                groups[key][1].append(info["timed"]["total_ms"])
                groups[key][2].extend(c for c in combined if c["frame"] != 0)
                all_rows.extend(rows)
                print(summarise(rows, [info["timed"]["total_ms"]], name), end="", flush=True)
                if not a.no_jvm and not jvm_note:
                    jvm_note = jvm(burst, run, out)
    with open(os.path.join(out, "pastes.tsv"), "w") as f:
        f.write("\t".join(COLUMNS) + "\n")
        for r in all_rows:
            f.write("\t".join(fmt(r[c]) for c in COLUMNS) + "\n")
    text = ""
    for key, (rows, timed, combined) in groups.items():
        text += summarise(rows, timed, "%s %s" % key)
        if combined:
            d = np.array([c["disp"] for c in combined])
            f = np.array([c["face"] for c in combined])
            text += ("%s %s, every person's best candidate at once (the saved result, %d faces from other "
                     "frames): displacement median %.2f, max %.2f px; face PSNR median %.1f, min %.1f dB\n") % (
                key[0], key[1], len(combined), np.median(d), d.max(), np.median(f), f.min())
    text += jvm_note
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write(text)
    print(text, end="")
    return 0


def jvm(burst, run, out):
    """The same composition through the JVM driver (scripts/sample, which runs
    build/default's): its result beside the library run's."""
    jout = os.path.abspath(os.path.join(out, "jvm"))
    os.makedirs(jout, exist_ok=True)
    # The script runs from the repository root: every path goes in whole.
    cmd = [os.path.join(HERE, "..", "..", "scripts", "sample"), jout] + \
          [os.path.abspath(os.path.join(burst, "frame%d.jpg" % k)) for k in range(5)]
    with open(os.path.join(jout, "summary.txt"), "w") as so:
        r = subprocess.run(cmd, stdout=so)
    mine = os.path.join(run, "result.jpg")
    theirs = os.path.join(jout, "result.jpg")
    if r.returncode != 0 or not os.path.exists(theirs):
        return "JVM driver on %s: failed (%s)\n" % (os.path.basename(burst), jout)
    same = open(mine, "rb").read() == open(theirs, "rb").read()
    return "JVM driver on %s: result %s the library run's\n" % (
        os.path.basename(burst), "identical to" if same else "DIFFERS from")


if __name__ == "__main__":
    sys.exit(main())
