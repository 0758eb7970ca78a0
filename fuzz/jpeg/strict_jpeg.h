// A small strict reader of JPEG files for fuzz_djpeg_peer: it walks the
// markers and decodes the entropy-coded data of progressive scans by the
// rules of the format, to tell the files libjpeg-turbo decodes only by its
// leniency from valid ones. Lenient headers: a table selector above 3 (or
// a Huffman one above 1 in a baseline frame), a scan that uses a Huffman
// table no DHT defined, a Huffman table whose codes overflow their lengths
// or whose DC symbols exceed 15, a DNL or DRI segment of the wrong length,
// a component whose quantiser selector is above 3, a component in two scans
// of a sequential frame, a DAC segment in a Huffman-coded file.
// Lenient data (progressive): a bad Huffman code, a coefficient coded past
// the end of the scan's band, a refinement value other than +-1. (The
// peer's sequential decoder warns of bad codes when it is fed in small
// pieces, and codes past the block land where ours puts them too.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace strictjpeg {

enum class Verdict { Valid, LenientHeader, LenientData };

namespace detail {

struct Huff {
    bool defined = false;
    int count[17] = {};
    int maxcode[18] = {};
    int mincode[17] = {};
    int valptr[17] = {};
    uint8_t vals[256] = {};
};

struct Bits {
    const uint8_t* d = nullptr;
    size_t size = 0, pos = 0;
    uint32_t acc = 0;
    int n = 0;
    bool marker = false;
    int Get() {
        if (n == 0) {
            uint8_t b = 0;
            if (!marker && pos < size) {
                if (d[pos] != 0xFF) {
                    b = d[pos++];
                } else {
                    // FF bytes in a row then 00 stand for one FF, as the
                    // peer and ours read them; anything else is a marker.
                    size_t q = pos + 1;
                    while (q < size && d[q] == 0xFF) q++;
                    if (q < size && d[q] == 0x00) {
                        b = 0xFF;
                        pos = q + 1;
                    } else {
                        marker = true;
                        pos = q - 1;
                    }
                }
            }
            acc = b;
            n = 8;
        }
        return static_cast<int>((acc >> --n) & 1);
    }
    int Get(int count) {
        int v = 0;
        for (int i = 0; i < count; i++) v = (v << 1) | Get();
        return v;
    }
    // Next symbol, -1 for a bad code.
    int Decode(const Huff& h) {
        int code = 0;
        for (int l = 1; l <= 16; l++) {
            code = (code << 1) | Get();
            if (h.count[l] && code <= h.maxcode[l]) return h.vals[h.valptr[l] + code - h.mincode[l]];
        }
        return -1;
    }
    static int Extend(int v, int s) { return s == 0 ? 0 : v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; }
    // Byte-aligns and reads the restart marker; false when it is not there.
    bool Restart() {
        n = 0;
        if (!marker) {
            // Skip to the marker; data in between the decoder would pass over with a warning.
            if (pos + 1 >= size || d[pos] != 0xFF) return false;
        }
        if (pos + 1 >= size || d[pos + 1] < 0xD0 || d[pos + 1] > 0xD7) return false;
        pos += 2;
        marker = false;
        return true;
    }
};

struct Comp {
    int id = 0, H = 1, V = 1, bw = 0, bh = 0, cw = 0, ch = 0;
    int dcPred = 0;
    int scanned = 0;  // scans that named it
    std::vector<int32_t> coef;  // bw x bh blocks, zigzag order
};

struct Reader {
    const uint8_t* d = nullptr;
    size_t size = 0;
    Huff dc[4], ac[4];
    std::vector<Comp> comps;
    int sof = 0, width = 0, height = 0, hmax = 1, vmax = 1, restart = 0;

    bool DefineHuff(const uint8_t* p, size_t len) {
        size_t j = 0;
        while (j < len) {
            if (j + 17 > len) return false;
            const int tc = p[j] >> 4, th = p[j] & 15;
            if (tc > 1 || th > 3) return false;
            Huff h;
            int total = 0;
            for (int l = 1; l <= 16; l++) total += h.count[l] = p[j + l];
            if (total > 256 || j + 17 + total > len) return false;
            int code = 0, k = 0;
            for (int l = 1; l <= 16; l++) {
                h.valptr[l] = k;
                h.mincode[l] = code;
                code += h.count[l];
                k += h.count[l];
                h.maxcode[l] = code - 1;
                if (code > (1 << l)) return false;
                code <<= 1;
            }
            for (int i = 0; i < total; i++) {
                h.vals[i] = p[j + 17 + i];
                if (tc == 0 && h.vals[i] > 15) return false;
            }
            h.defined = true;
            (tc ? ac : dc)[th] = h;
            j += 17 + total;
        }
        return true;
    }

    bool Frame(const uint8_t* p, size_t len) {
        if (len < 6) return false;
        height = p[1] << 8 | p[2];
        width = p[3] << 8 | p[4];
        const int nf = p[5];
        if (len < 6 + 3 * static_cast<size_t>(nf) || nf < 1 || width < 1 || height < 1) return false;
        for (int c = 0; c < nf; c++) {
            Comp k;
            k.id = p[6 + 3 * c];
            k.H = nf == 1 ? 1 : p[7 + 3 * c] >> 4;
            k.V = nf == 1 ? 1 : p[7 + 3 * c] & 15;
            if (k.H < 1 || k.V < 1 || p[8 + 3 * c] > 3) return false;
            if (k.H > hmax) hmax = k.H;
            if (k.V > vmax) vmax = k.V;
            comps.push_back(k);
        }
        const int mcusPerRow = (width + 8 * hmax - 1) / (8 * hmax), mcuRows = (height + 8 * vmax - 1) / (8 * vmax);
        for (Comp& k : comps) {
            k.cw = (static_cast<int>((static_cast<int64_t>(width) * k.H + hmax - 1) / hmax) + 7) / 8;
            k.ch = (static_cast<int>((static_cast<int64_t>(height) * k.V + vmax - 1) / vmax) + 7) / 8;
            k.bw = mcusPerRow * k.H;
            k.bh = mcuRows * k.V;
            if (sof == 0xC2) k.coef.assign(static_cast<size_t>(k.bw) * k.bh * 64, 0);
        }
        return true;
    }

    // One progressive block; false on lenient data.
    bool Block(Bits& b, Comp& k, int32_t* c, int Ss, int Se, int Ah, int Al, const Huff* h, int& eobrun) {
        if (Ss == 0) {
            if (Ah == 0) {
                const int s = b.Decode(*h);
                if (s < 0) return false;
                k.dcPred += Bits::Extend(b.Get(s), s);
                c[0] = static_cast<int32_t>(static_cast<uint32_t>(k.dcPred) << Al);
            } else if (b.Get()) {
                c[0] |= 1 << Al;
            }
            return true;
        }
        if (Ah == 0) {
            if (eobrun > 0) {
                eobrun--;
                return true;
            }
            for (int i = Ss; i <= Se; i++) {
                const int rs = b.Decode(*h);
                if (rs < 0) return false;
                const int r = rs >> 4, s = rs & 15;
                if (s) {
                    i += r;
                    if (i > Se) return false;
                    c[i] = static_cast<int32_t>(static_cast<uint32_t>(Bits::Extend(b.Get(s), s)) << Al);
                } else if (r == 15) {
                    i += 15;
                } else {
                    eobrun = (1 << r) - 1 + (r ? b.Get(r) : 0);
                    break;
                }
            }
            return true;
        }
        const int p1 = 1 << Al, m1 = -(1 << Al);
        int i = Ss;
        if (eobrun == 0) {
            for (; i <= Se; i++) {
                const int rs = b.Decode(*h);
                if (rs < 0) return false;
                int r = rs >> 4, s = rs & 15;
                if (s) {
                    if (s != 1) return false;
                    s = b.Get() ? p1 : m1;
                } else if (r != 15) {
                    eobrun = 1 << r;
                    if (r) eobrun += b.Get(r);
                    break;
                }
                do {
                    if (c[i] != 0) {
                        if (b.Get() && (c[i] & p1) == 0) c[i] += c[i] >= 0 ? p1 : m1;
                    } else if (--r < 0) {
                        break;
                    }
                    i++;
                } while (i <= Se);
                if (s) {
                    if (i > Se) return false;
                    c[i] = s;
                }
            }
        }
        if (eobrun > 0) {
            for (; i <= Se; i++)
                if (c[i] != 0 && b.Get() && (c[i] & p1) == 0) c[i] += c[i] >= 0 ? p1 : m1;
            eobrun--;
        }
        return true;
    }

    // Decodes a progressive scan whose data starts at pos; false on lenient data.
    bool Scan(size_t pos, const std::vector<int>& sc, int Ss, int Se, int Ah, int Al, const int* td, const int* ta) {
        if (Ss > Se || Se > 63 || (Ss == 0 && Se != 0) || (Ss > 0 && sc.size() != 1)) return false;
        Bits b;
        b.d = d;
        b.size = size;
        b.pos = pos;
        int eobrun = 0;
        for (int c : sc) comps[c].dcPred = 0;
        int togo = restart;
        auto mcuDone = [&]() {
            if (restart == 0) return true;
            if (--togo > 0) return true;
            togo = restart;
            for (int c : sc) comps[c].dcPred = 0;
            eobrun = 0;
            return b.Restart();
        };
        int mcus = 0;
        if (sc.size() == 1) {
            Comp& k = comps[sc[0]];
            const Huff* h = Ss == 0 ? &dc[td[0]] : &ac[ta[0]];
            const int total = k.cw * k.ch;
            for (int y = 0; y < k.ch; y++)
                for (int x = 0; x < k.cw; x++) {
                    if (!Block(b, k, &k.coef[(static_cast<size_t>(y) * k.bw + x) * 64], Ss, Se, Ah, Al, h, eobrun))
                        return false;
                    if (++mcus < total && !mcuDone()) return false;
                }
            return true;
        }
        const int mcusPerRow = (width + 8 * hmax - 1) / (8 * hmax), mcuRows = (height + 8 * vmax - 1) / (8 * vmax);
        for (int my = 0; my < mcuRows; my++)
            for (int mx = 0; mx < mcusPerRow; mx++) {
                for (size_t i = 0; i < sc.size(); i++) {
                    Comp& k = comps[sc[i]];
                    for (int v = 0; v < k.V; v++)
                        for (int hh = 0; hh < k.H; hh++) {
                            const size_t at = (static_cast<size_t>(my * k.V + v) * k.bw + mx * k.H + hh) * 64;
                            if (!Block(b, k, &k.coef[at], Ss, Se, Ah, Al, &dc[td[i]], eobrun)) return false;
                        }
                }
                if (++mcus < mcusPerRow * mcuRows && !mcuDone()) return false;
            }
        return true;
    }
};

}  // namespace detail

inline Verdict Check(const uint8_t* data, size_t size) {
    detail::Reader r;
    r.d = data;
    r.size = size;
    size_t i = 2;
    while (i + 1 < size) {
        if (data[i] != 0xFF) {
            i++;
            continue;
        }
        const int m = data[i + 1];
        if (m == 0xFF || m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            i += m == 0xFF ? 1 : 2;
            continue;
        }
        if (m == 0xD9) break;
        if (i + 4 > size) break;
        const size_t len = static_cast<size_t>(data[i + 2]) << 8 | data[i + 3];
        if (len < 2 || i + 2 + len > size) return Verdict::LenientHeader;
        const uint8_t* p = data + i + 4;
        const size_t n = len - 2;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (r.sof) return Verdict::LenientHeader;
            r.sof = m;
            if (!r.Frame(p, n)) return Verdict::LenientHeader;
        } else if (m == 0xC4) {
            if (!r.DefineHuff(p, n)) return Verdict::LenientHeader;
        } else if (m == 0xCC) {
            if (r.sof < 0xC8) return Verdict::LenientHeader;
        } else if (m == 0xDC || m == 0xDD) {
            if (len != 4) return Verdict::LenientHeader;
            if (m == 0xDD) r.restart = p[0] << 8 | p[1];
        }
        i += 2 + len;
        if (m != 0xDA) continue;
        // A scan: selectors, tables, then (progressive) its data.
        if (!r.sof || n < 1) return Verdict::LenientHeader;
        const size_t ns = p[0];
        if (ns < 1 || ns > 4 || n < 4 + 2 * ns) return Verdict::LenientHeader;
        const int Ss = p[1 + 2 * ns], Se = p[2 + 2 * ns], Ah = p[3 + 2 * ns] >> 4, Al = p[3 + 2 * ns] & 15;
        const int limit = r.sof == 0xC0 ? 2 : 4;
        std::vector<int> sc;
        int td[4], ta[4];
        for (size_t s = 0; s < ns; s++) {
            size_t c = 0;
            while (c < r.comps.size() && r.comps[c].id != p[1 + 2 * s]) c++;
            if (c == r.comps.size()) return Verdict::LenientHeader;
            sc.push_back(static_cast<int>(c));
            if (r.sof != 0xC2 && r.comps[c].scanned++) return Verdict::LenientHeader;
            td[s] = p[2 + 2 * s] >> 4;
            ta[s] = p[2 + 2 * s] & 15;
            if (td[s] >= limit || ta[s] >= limit) return Verdict::LenientHeader;
            const bool usesDc = r.sof != 0xC2 || (Ss == 0 && Ah == 0);
            const bool usesAc = r.sof != 0xC2 || Ss > 0;
            const bool huffman = r.sof < 0xC8;
            if (huffman && ((usesDc && !r.dc[td[s]].defined) || (usesAc && !r.ac[ta[s]].defined)))
                return Verdict::LenientHeader;
        }
        if (r.sof == 0xC2 && !r.Scan(i, sc, Ss, Se, Ah, Al, td, ta)) return Verdict::LenientData;
        // On to the marker after the scan's data.
        while (i + 1 < size && !(data[i] == 0xFF && data[i + 1] != 0x00 && (data[i + 1] < 0xD0 || data[i + 1] > 0xD7)))
            i++;
    }
    return Verdict::Valid;
}

}  // namespace strictjpeg
