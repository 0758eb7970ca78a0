#!/usr/bin/env python3
"""Seeds of the face table fuzz target that the hand-written ones lack.

A seed is the mode byte (bit 0 sparse, bit 1 mirror, bit 2 spans follow),
then with bit 2 the span count and per span its start and length (16-bit)
and count (24-bit) in the table bytes, then the table bytes, which the
target writes out with each span repeated. Written here: a sparse stage of
65,539 weak classifiers whose best entries sum past 2^31 (three spans),
a LUT stage of 65,537, and tables of windows other than 20 wide.
"""
import argparse
import os
import struct


def w32(*v):
    return b''.join(struct.pack('<i', x) for x in v)


def granule(x, y, lv):
    return x | y << 5 | lv << 10


def spans_seed(mode, table, spans):
    head = bytes([mode | 4, len(spans)])
    for start, length, count in spans:
        head += struct.pack('<HH', start, length) + struct.pack('<I', count)[:3]
    return head + table


def sparse_stage_65539():
    weak = 65539
    t = w32(0, 1, 20, 20) + w32(weak, 2000000000, 65536, 3, 0, 0)
    g1 = struct.pack('<HH', granule(2, 3, 1), granule(12, 9, 1))
    g2 = struct.pack('<HHHH', granule(0, 0, 2), granule(5, 5, 0), granule(8, 2, 1), granule(16, 16, 2)) * 3
    spans = [(len(t), 4, 65536)]
    t += g1 + g2
    bins = w32(90000000, 8192)
    spans.append((len(t), 8, weak))
    t += bins
    lut = struct.pack('<48h', *([30000] * 24 + [32767] * 24))
    spans.append((len(t), 96, weak))
    t += lut
    return spans_seed(1, t, spans)


def lut_stage_65537():
    weak = 65537
    kc = [65536, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0]
    t = w32(0, 1, 20, 20) + w32(weak, *kc) + w32(-100)
    f1 = bytes([2, 2, 8, 6, 2, 2, 4, 6]) + w32(-1000, 8192)
    f6 = bytes([1, 3, 10, 4, 1, 5, 10, 4]) + w32(-1000, 8192)
    spans = [(len(t), len(f1), 65536)]
    t += f1 + f6
    spans.append((len(t), 96, 65536))
    t += struct.pack('<48h', *([32000] * 20 + [32767] * 28))
    t += struct.pack('<48h', *range(48))
    return spans_seed(0, t, spans)


def lut_window(W):
    kc = [1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0]
    t = w32(0, 2, W, W)
    for stage in range(2):
        t += w32(3, *kc) + w32(-500 + 100 * stage)
        t += bytes([1, 1, W - 2, W - 3, 1, 1, (W - 2) // 2, W - 3]) + w32(-200, 8192)
        t += bytes([0, 0, W - 1, W - 1, 1, 1, W // 2, W // 2, W // 2, W // 2, 2, 2]) + w32(300, 9000)
        t += bytes([0, 1, W // 3, W // 2, W - W // 3, 1, W // 3, W // 2]) + w32(-50, 8192)
        t += struct.pack('<48h', *[i * 40 - 900 for i in range(48)]) * 2
        t += struct.pack('<48h', *[900 - i * 37 for i in range(48)])
    return bytes([0]) + t


def sparse_window(W):
    t = w32(0, 1, W, W) + w32(4, -300, 1, 1, 1, 1)
    codes = []
    for i in range(20):
        lv = i % 2
        codes.append(granule(i % (W - 1), (i * 3) % (W - 1), lv))
    t += struct.pack('<20H', *codes)
    t += w32(100000, 30000, 80000, 8192, 2000000, 40000, 50, 8192)
    for k in range(4):
        t += struct.pack('<48h', *[(i * 13 * (k + 1)) % 600 - 300 for i in range(48)])
    return bytes([1]) + t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    out = ap.parse_args().out
    seeds = {
        'sparse_stage_65539.bin': sparse_stage_65539(),
        'lut_stage_65537.bin': lut_stage_65537(),
        'lut_window_24.bin': lut_window(24),
        'lut_window_31.bin': lut_window(31),
        'sparse_window_7.bin': sparse_window(7),
        'sparse_window_32.bin': sparse_window(32),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
