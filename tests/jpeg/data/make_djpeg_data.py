#!/usr/bin/python3
# Writes the small JPEG files of tests/jpeg/data (made by cjpeg from synthetic
# images, and progressive and multi-scan twins of some of them made by
# jpegtran) and the decoder's fuzz seeds in fuzz/jpeg/seeds_djpeg: the files
# themselves and hostile variants of them, one per row of the decoder's
# hostile-input test. Run from anywhere: /usr/bin/python3 make_djpeg_data.py
import os, struct, subprocess, tempfile
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
DATA = HERE
SEEDS = os.path.join(ROOT, 'fuzz', 'jpeg', 'seeds_djpeg')


def image(w, h, comps, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    planes = []
    for c in range(comps):
        v = 60 + 120 * x / max(w - 1, 1) + 40 * np.sin(x * 0.37 + y * 0.11 + c)
        v = np.where(((x // 13) + (y // 9)) % 5 == 0, 255 - v, v)
        v = v + rng.integers(-8, 9, size=v.shape)
        planes.append(np.clip(v, 0, 255).astype(np.uint8))
    return np.stack(planes, axis=-1)


def cjpeg(img, args):
    h, w, comps = img.shape
    with tempfile.NamedTemporaryFile(suffix='.pnm', delete=False) as f:
        f.write((b'P6' if comps == 3 else b'P5') + b'\n%d %d\n255\n' % (w, h))
        f.write(img.tobytes())
        name = f.name
    out = subprocess.run(['cjpeg'] + args + [name], check=True, capture_output=True).stdout
    os.unlink(name)
    return out


def jpegtran(data, args):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'in.jpg')
        with open(src, 'wb') as f:
            f.write(data)
        if '-scans' in args:
            k = args.index('-scans')
            script = os.path.join(tmp, 'scans.txt')
            with open(script, 'w') as f:
                f.write(args[k + 1])
            args = args[:k + 1] + [script] + args[k + 2:]
        return subprocess.run(['jpegtran', '-copy', 'none'] + args + [src], check=True,
                              capture_output=True).stdout


def scans(data):
    """[(offset of SOS marker, offset of its entropy data, end of that data)] of every scan."""
    out, i = [], 2
    while i + 4 <= len(data):
        assert data[i] == 0xFF
        m = data[i + 1]
        if m == 0xD9:
            break
        n = struct.unpack('>H', data[i + 2:i + 4])[0]
        if m != 0xDA:
            i += 2 + n
            continue
        start = j = i + 2 + n
        while not (data[j] == 0xFF and data[j + 1] != 0 and not 0xD0 <= data[j + 1] <= 0xD7):
            j += 1
        out.append((i, start, j))
        i = j
    return out


def segments(data):
    """[(marker, payload)] up to and including SOS, then the rest of the file."""
    assert data[:2] == b'\xff\xd8'
    i, segs = 2, []
    while True:
        m = data[i + 1]
        n = struct.unpack('>H', data[i + 2:i + 4])[0]
        segs.append((m, data[i + 4:i + 2 + n]))
        i += 2 + n
        if m == 0xDA:
            return segs, data[i:]


def join(segs, rest):
    out = b'\xff\xd8'
    for m, p in segs:
        out += bytes([0xFF, m]) + struct.pack('>H', len(p) + 2) + p
    return out + rest


def replace(segs, marker, fn):
    return [(m, fn(p) if m == marker else p) for m, p in segs]


def write(folder, name, data):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def main():
    files = {
        'photo_420_33x35.jpg': cjpeg(image(33, 35, 3, 1), ['-quality', '75', '-sample', '2x2']),
        'photo_420_33x35_rst1.jpg': cjpeg(image(33, 35, 3, 1), ['-quality', '75', '-sample', '2x2', '-restart', '1B']),
        'photo_422_17x9_opt.jpg': cjpeg(image(17, 9, 3, 2), ['-quality', '98', '-sample', '2x1', '-optimize']),
        'photo_440_24x20.jpg': cjpeg(image(24, 20, 3, 3), ['-quality', '100', '-sample', '1x2']),
        'photo_444_9x9_rst7.jpg': cjpeg(image(9, 9, 3, 4), ['-quality', '90', '-sample', '1x1', '-restart', '7B']),
        'grey_7x7.jpg': cjpeg(image(7, 7, 1, 5), ['-quality', '75', '-grayscale']),
        'photo_420_96x64_rst2.jpg': cjpeg(image(96, 64, 3, 6), ['-quality', '85', '-sample', '2x2', '-restart', '2B']),
        'photo_420_96x64.jpg': cjpeg(image(96, 64, 3, 6), ['-quality', '85', '-sample', '2x2']),
        # Quality 2 without baseline limits: 16-bit quantisers and SOF1.
        'photo_444_16x16_q16.jpg': cjpeg(image(16, 16, 3, 7), ['-quality', '2', '-sample', '1x1']),
    }
    # Lossless multi-scan re-encodings of some of them (their twins).
    approx = '0,2: 0-0, 0, 2; 1: 0-0, 0, 2; 0: 1-5, 0, 2; 0: 6-63, 0, 2; 1: 1-63, 0, 1; 2: 1-63, 0, 1;' \
             '0,1,2: 0-0, 2, 1; 0: 1-5, 2, 1; 0: 6-63, 2, 1; 0,1,2: 0-0, 1, 0; 0: 1-63, 1, 0;' \
             '1: 1-63, 1, 0; 2: 1-63, 1, 0;'
    multi = {
        'prog_420_33x35.jpg': ('photo_420_33x35.jpg', ['-progressive']),
        'prog_420_96x64_approx.jpg': ('photo_420_96x64.jpg', ['-scans', approx]),
        'prog_420_96x64_approx_rst7.jpg': ('photo_420_96x64.jpg', ['-scans', approx, '-restart', '7B']),
        'prog_422_17x9_rst1.jpg': ('photo_422_17x9_opt.jpg', ['-progressive', '-restart', '1B']),
        'prog_grey_7x7.jpg': ('grey_7x7.jpg', ['-progressive']),
        'seq_420_96x64_percomp.jpg': ('photo_420_96x64.jpg', ['-scans', '0: 0-63, 0, 0; 1: 0-63, 0, 0; 2: 0-63, 0, 0;']),
        'seq_440_24x20_ycr_cb_rst1.jpg': ('photo_440_24x20.jpg', ['-scans', '0,2: 0-63, 0, 0; 1: 0-63, 0, 0;',
                                                                  '-restart', '1B', '-optimize']),
    }
    for n, (twin, args) in multi.items():
        files[n] = jpegtran(files[twin], args)
    for n, d in files.items():
        write(DATA, n, d)
        write(SEEDS, n, d)

    base = files['photo_420_33x35.jpg']
    segs, rest = segments(base)
    sos = [p for m, p in segs if m == 0xDA][0]
    hostile = {}

    def sos_with(fn):
        return join(replace(segs, 0xDA, fn), rest)

    # Ss, Se, Ah, Al out of range in a sequential scan.
    hostile['h_sos_se99.jpg'] = sos_with(lambda p: p[:-3] + bytes([5, 99, 0x37]))
    # A component named twice; more components than the frame; one left out.
    hostile['h_sos_dupcomp.jpg'] = sos_with(lambda p: p[:1] + p[1:3] + p[1:3] + p[5:7] + p[7:])
    hostile['h_sos_fourcomps.jpg'] = sos_with(lambda p: bytes([4]) + p[1:7] + bytes([4, 0x11]) + p[7:])
    hostile['h_sos_missingcomp.jpg'] = sos_with(lambda p: bytes([2]) + p[1:5] + p[7:])
    # DC Huffman symbol above 15.
    def dc_symbol(p):
        out, i = b'', 0
        while i < len(p):
            tc, counts = p[i], p[i + 1:i + 17]
            n = sum(counts)
            syms = bytearray(p[i + 17:i + 17 + n])
            if tc == 0x00:
                syms[-1] = 16
            out += p[i:i + 17] + bytes(syms)
            i += 17 + n
        return out
    hostile['h_dht_dcsymbol16.jpg'] = join(replace(segs, 0xC4, dc_symbol), rest)
    # Sampling factors 0 and above 4.
    def sof_factor(comp, hv):
        def f(p):
            p = bytearray(p)
            p[6 + 3 * comp + 1] = hv
            return bytes(p)
        return f
    hostile['h_sof_chroma0.jpg'] = join(replace(segs, 0xC0, sof_factor(1, 0x00)), rest)
    hostile['h_sof_luma0.jpg'] = join(replace(segs, 0xC0, sof_factor(0, 0x20)), rest)
    hostile['h_sof_luma5.jpg'] = join(replace(segs, 0xC0, sof_factor(0, 0x51)), rest)
    # Frames whose planes do not fit 32 bits.
    def sof_size(w, h):
        def f(p):
            return p[:1] + struct.pack('>HH', h, w) + p[5:]
        return f
    hostile['h_sof_65535x65535.jpg'] = join(replace(segs, 0xC0, sof_size(65535, 65535)), rest)
    hostile['h_sof_65535x40000.jpg'] = join(replace(segs, 0xC0, sof_size(65535, 40000)), rest)
    # Marker segments that run past the end of the data.
    hostile['h_app_pastend.jpg'] = base[:2] + b'\xff\xe1\xff\xff' + b'abc'
    hostile['h_dqt_pastend.jpg'] = join([s for s in segs if s[0] != 0xDA][:2], b'')[:-40]
    hostile['h_trunc_header.jpg'] = base[:len(base) - len(rest) - 5]
    # Truncated entropy data: decodes, the rest grey.
    hostile['h_trunc_scan.jpg'] = base[:len(base) - len(rest) // 2]
    # Dequantisation products that overflow: 16-bit quantisers of 65535.
    q16 = files['photo_444_16x16_q16.jpg']
    s16, r16 = segments(q16)
    def dqt_max(p):
        out, i = b'', 0
        while i < len(p):
            pq = p[i] >> 4
            n = 128 if pq else 64
            out += bytes([p[i] | 0x10]) + b'\xff' * 128
            i += 1 + n
        return out
    hostile['h_dqt_overflow.jpg'] = join(replace(s16, 0xDB, dqt_max), r16)
    # A legal table needing 512 second-level entries (replaces the chroma AC table).
    counts = [0, 3, 0, 0, 0, 0, 0, 62, 1, 1, 1, 1, 1, 1, 1, 184]
    big = bytes([0x11]) + bytes(counts) + bytes(range(256))
    def with_big(p):
        out, i = b'', 0
        while i < len(p):
            tc, n = p[i], sum(p[i + 1:i + 17])
            out += big if tc == 0x11 else p[i:i + 17 + n]
            i += 17 + n
        return out
    hostile['h_dht_secondlevel512.jpg'] = join(replace(segs, 0xC4, with_big), rest)
    # A DNL after the frame; bytes after EOI.
    hostile['h_dnl_after_frame.jpg'] = base[:-2] + b'\xff\xdc\x00\x04\x01\x00' + base[-2:]
    hostile['h_after_eoi.jpg'] = base + b'\x00\xff\xd8\xff\xc0garbage\xff'
    # Restart markers: RST2 missing, and markers out of order.
    r2 = bytearray(files['photo_420_96x64_rst2.jpg'])
    k = r2.find(b'\xff\xd2', 2)
    hostile['h_rst_missing2.jpg'] = bytes(r2[:k] + r2[k + 2:])
    # SOI search, tables and markers the decoder refuses.
    hostile['h_junk_before_soi.jpg'] = b'\x00\x11\xff\xff\x00\xd8' + base
    hostile['h_no_soi.jpg'] = base[2:]
    hostile['h_second_soi.jpg'] = base[:2] + base
    hostile['h_app_len1.jpg'] = base[:2] + b'\xff\xe5\x00\x01' + base[2:]
    def dht_index(p):
        return bytes([0x04]) + p[1:]
    hostile['h_dht_index4.jpg'] = join(replace(segs, 0xC4, dht_index), rest)
    hostile['h_sos_table2.jpg'] = sos_with(lambda p: p[:2] + bytes([0x22]) + p[3:])
    hostile['h_sof3.jpg'] = join([(0xC3 if m == 0xC0 else m, p) for m, p in segs], rest)
    hostile['h_progressive.jpg'] = cjpeg(image(33, 35, 3, 1), ['-quality', '75', '-progressive'])
    hostile['h_sof_luma41.jpg'] = join(replace(segs, 0xC0, sof_factor(0, 0x41)), rest)
    # Progressive scans outside T.81's limits, too many scans, a cut-off
    # refinement, an AC scan without its table.
    prog = files['prog_420_96x64_approx.jpg']
    sc = scans(prog)
    def with_scan_params(k, fn):
        i = sc[k][0]
        n = struct.unpack('>H', prog[i + 2:i + 4])[0]
        header = bytearray(prog[i:i + 2 + n])
        fn(header)
        return prog[:i] + bytes(header) + prog[i + 2 + n:]
    def set_bytes(**kw):
        def f(h):
            if 'ss' in kw: h[-3] = kw['ss']
            if 'se' in kw: h[-2] = kw['se']
            if 'ahal' in kw: h[-1] = kw['ahal']
        return f
    hostile['h_prog_ss_above_se.jpg'] = with_scan_params(3, set_bytes(ss=9, se=8))
    hostile['h_prog_se64.jpg'] = with_scan_params(3, set_bytes(se=64))
    hostile['h_prog_dc_se5.jpg'] = with_scan_params(1, set_bytes(se=5))
    hostile['h_prog_al14.jpg'] = with_scan_params(2, set_bytes(ahal=0x0E))
    hostile['h_prog_ah14.jpg'] = with_scan_params(7, set_bytes(ahal=0xE1))
    # The first AC scan of Y made a scan of Y and Cb.
    i = sc[2][0]
    n = struct.unpack('>H', prog[i + 2:i + 4])[0]
    h = prog[i:i + 2 + n]
    two = h[:2] + struct.pack('>H', n + 2) + bytes([2]) + h[5:7] + bytes([2, 0x11]) + h[7:]
    hostile['h_prog_ac_twocomps.jpg'] = prog[:i] + two + prog[i + 2 + n:]
    # 2689 scans: DC refinements of one byte each after the file's own.
    extra = (b'\xff\xda\x00\x08\x01\x01\x00\x00\x00\x10' + b'\x00') * (2689 - len(sc))
    hostile['h_prog_scans2689.jpg'] = prog[:-2] + extra + prog[-2:]
    hostile['h_prog_cut_refine.jpg'] = prog[:(sc[-1][1] + sc[-1][2]) // 2]
    hostile['h_prog_cut_first.jpg'] = prog[:(sc[0][1] + sc[0][2]) // 2]
    # An AC scan that selects table 3, which no DHT defines.
    hostile['h_prog_ac_notable.jpg'] = with_scan_params(2, lambda h: h.__setitem__(6, 0x03))
    for name, data in hostile.items():
        write(SEEDS, name, data)


if __name__ == '__main__':
    main()
