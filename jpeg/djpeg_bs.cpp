// Input buffer, bit reader, marker search, restart handling, Huffman lookup
// tables and the sequential block decoder. The reader hands bytes to the
// marker parser and bits to the block decoder; every byte fetch is checked
// against the end of the buffered data, so no block, legal or hostile, reads
// outside the buffer whatever is left at a refill. A marker inside entropy-
// coded data (and the end of the data, which reads as FF D9) ends the data:
// the decoder is fed zero bits behind it, and a block that needed any of them
// is damaged (the pipeline writes it as grey).
#include <cstring>

#include "jpeg/djpeg_int.h"

namespace {

MInt32 Capacity(const JpgBitReader* br) { return br->B + JPG_LOOKAHEAD; }

// Reads into [end, buffer + capacity); at a short read marks the end of the
// data and appends FF D9 (the buffer has room for it beyond the capacity).
void FillTail(JpgBitReader* br) {
    MInt32 want = static_cast<MInt32>(br->buffer + Capacity(br) - br->end);
    MInt32 got = 0;
    if (want > 0 && !br->eod && br->owner && *br->owner != br) {
        // Another reader of the same stream moved it: back to where this one
        // stopped reading. A stream that cannot seek ends this reader's data.
        const MUInt32 at = br->bufferOffset + static_cast<MUInt32>(br->end - br->buffer);
        if (at > 0x7FFFFFFFu || JpgStreamSeek(br->stream, 0, static_cast<MInt32>(at), br->proc) != 0) want = 0;
        *br->owner = br;
    }
    if (want > 0 && !br->eod) {
        got = JpgStreamRead(br->stream, br->end, want, br->proc);
        if (got < 0) got = 0;
        if (got > want) got = want;
    }
    br->end += got;
    if (got < want && !br->eod) {
        br->eod = 1;
        br->end[0] = 0xFF;
        br->end[1] = 0xD9;
        br->end += 2;
    }
}

void DropCache(JpgBitReader* br) {
    br->cache = 0;
    br->cbits = 0;
    br->padBits = 0;
}

}  // namespace

OVXJPG_ERR JpgBrStart(OvxJpgDecoder* /*d*/, JpgBitReader* br) {
    br->bufferOffset = 0;
    br->pos = br->end = br->buffer;
    br->eod = 0;
    br->overrun = 0;
    br->marker = 0;
    br->stopped = 0;
    DropCache(br);
    FillTail(br);
    return OVXJPG_OK;
}

MBool JpgBrRefill(JpgBitReader* br) {
    if (br->eod) {
        br->overrun = 1;
        return 0;
    }
    MUInt8* keep = br->pos - br->buffer > JPG_HISTORY ? br->pos - JPG_HISTORY : br->buffer;
    MInt32 shift = static_cast<MInt32>(keep - br->buffer);
    MInt32 n = static_cast<MInt32>(br->end - keep);
    if (shift > 0) {
        std::memmove(br->buffer, keep, static_cast<size_t>(n));
        br->bufferOffset += static_cast<MUInt32>(shift);
        br->pos -= shift;
        br->end -= shift;
    }
    FillTail(br);
    if (br->pos >= br->end) {
        br->overrun = 1;
        return 0;
    }
    return 1;
}

void JpgFillBitsBytes(JpgBitReader* br, MUInt64& cache, MInt32& cbits, MInt32& pad) {
    // Fast path: at least 16 bytes buffered, so every fetch and the look at the
    // byte after an FF stay inside the data; a marker leaves it to the checked path.
    if (!br->marker && br->end - br->pos >= 16) {
        const MUInt8* p = br->pos;
        while (cbits <= 56) {
            MUInt32 b = *p;
            if (b == 0xFF) {
                if (p[1] != 0) break;
                p++;
            }
            p++;
            cache = (cache << 8) | b;
            cbits += 8;
        }
        br->pos = const_cast<MUInt8*>(p);
        if (cbits > 56) return;
    }
    while (cbits <= 56) {
        MUInt32 b = 0;
        if (br->marker) {
            pad += 8;
        } else if (br->pos >= br->end && !JpgBrRefill(br)) {
            br->marker = 0xD9;
            pad += 8;
        } else {
            b = *br->pos++;
            if (b == 0xFF) {
                MInt32 c;
                do {
                    if (br->pos >= br->end && !JpgBrRefill(br)) {
                        c = 0xD9;
                        break;
                    }
                    c = *br->pos++;
                } while (c == 0xFF);
                if (c != 0) {
                    br->marker = c;
                    b = 0;
                    pad += 8;
                }
            }
        }
        cache = (cache << 8) | b;
        cbits += 8;
    }
}

MInt32 JpgBrReadByte(JpgBitReader* br) {
    if (br->pos >= br->end && !JpgBrRefill(br)) return 0;
    return *br->pos++;
}

MInt32 JpgBrRead16(JpgBitReader* br) {
    MInt32 hi = JpgBrReadByte(br);
    return (hi << 8) | JpgBrReadByte(br);
}

MBool JpgBrEndOfData(const JpgBitReader* br) { return br->overrun; }

void JpgBrSkip(JpgBitReader* br, MInt32 count) {
    while (count > 0) {
        if (br->pos >= br->end && !JpgBrRefill(br)) return;
        MInt32 n = static_cast<MInt32>(br->end - br->pos);
        if (n > count) n = count;
        br->pos += n;
        count -= n;
    }
}

OVXJPG_ERR JpgBrSearchMarker(JpgBitReader* br) {
    for (;;) {
        MInt32 c = JpgBrReadByte(br);
        if (br->overrun) return OVXJPG_ERR_STREAM;
        if (c != 0xFF) continue;
        do {
            c = JpgBrReadByte(br);
            if (br->overrun) return OVXJPG_ERR_STREAM;
        } while (c == 0xFF);
        if (c == 0) continue;  // stuffing, not a marker
        br->marker = c;
        return OVXJPG_OK;
    }
}

// Gives the whole bytes of the bit cache back (a stuffed FF 00 counts as one)
// and drops the partly read byte: the reader then stands on a byte boundary.
// When a marker ended the data the read position is already past it.
void JpgBrAlign(JpgBitReader* br) {
    if (!br->marker) {
        for (MInt32 n = br->cbits / 8; n > 0; n--) {
            if (br->pos - br->buffer >= 2 && br->pos[-1] == 0 && br->pos[-2] == 0xFF)
                br->pos -= 2;
            else
                br->pos -= 1;
        }
    }
    DropCache(br);
}

MUInt32 JpgBrBitPosition(const JpgBitReader* br) {
    const MUInt8* p = br->pos;
    MInt32 bits = br->cbits;
    if (br->marker) {
        // The read position is past the marker and the cache ends in zero
        // bits fed behind it: count back from the marker over the real bits.
        bits -= br->padBits;
        if (bits < 0) bits = 0;
        p = p - br->buffer >= 2 ? p - 2 : br->buffer;
    }
    MInt32 n = bits / 8, frac = bits % 8;
    for (; n > 0; n--) p -= (p - br->buffer >= 2 && p[-1] == 0 && p[-2] == 0xFF) ? 2 : 1;
    MUInt32 byte = br->bufferOffset + static_cast<MUInt32>(p - br->buffer);
    if (frac == 0) return byte * 8;
    const MUInt8* holder = p - 1;
    if (holder - br->buffer >= 1 && holder[0] == 0 && holder[-1] == 0xFF) holder--;
    return (br->bufferOffset + static_cast<MUInt32>(holder - br->buffer)) * 8 + static_cast<MUInt32>(8 - frac);
}

OVXJPG_ERR JpgBrReset(JpgBitReader* br, MUInt32 bitPosition) {
    MUInt32 b = bitPosition / 8;
    MInt32 used = static_cast<MInt32>(bitPosition % 8);
    DropCache(br);
    br->marker = 0;
    br->stopped = 0;
    br->overrun = 0;
    MUInt32 dataLen = static_cast<MUInt32>(br->end - br->buffer) - (br->eod ? 2u : 0u);
    if (b >= br->bufferOffset + 1 && b < br->bufferOffset + dataLen) {
        br->pos = br->buffer + (b - br->bufferOffset);
    } else {
        // Seek one byte early where possible so the byte before b is at hand.
        MUInt32 from = b > 0 ? b - 1 : 0;
        if (from > 0x7FFFFFFFu || JpgStreamSeek(br->stream, 0, static_cast<MInt32>(from), br->proc) != 0) {
            br->eod = 1;
            br->overrun = 1;
            return OVXJPG_ERR_STREAM;
        }
        if (br->owner) *br->owner = br;
        br->eod = 0;
        br->bufferOffset = from;
        br->pos = br->end = br->buffer;
        FillTail(br);
        br->pos = br->buffer + (b - from);
        if (br->pos > br->end) br->pos = br->end;
    }
    if (used == 0) {
        // A byte boundary right after FF: the 00 here is that FF's stuffing.
        if (br->pos - br->buffer >= 1 && br->pos < br->end && br->pos[-1] == 0xFF && br->pos[0] == 0)
            br->pos++;
    } else {
        MInt32 c = JpgBrReadByte(br);
        if (c == 0xFF && br->pos < br->end && br->pos[0] == 0) br->pos++;
        br->cache = static_cast<MUInt32>(c);
        br->cbits = 8 - used;
    }
    return OVXJPG_OK;
}

void JpgRestart(OvxJpgDecoder* d, JpgBitReader* br) {
    JpgBrRestart(br);
    for (int i = 0; i < d->ns; i++) d->comp[d->scanComp[i]].dcPred = 0;
}

void JpgBrRestart(JpgBitReader* br) {
    MBool found = 1;
    MInt32 m = br->marker;
    JpgBrAlign(br);
    br->marker = 0;
    if (!m) {
        found = JpgBrSearchMarker(br) == OVXJPG_OK;
        m = br->marker;
        br->marker = 0;
    }
    MInt32 pending = 0;
    while (found) {
        MInt32 n = m - 0xD0;
        MBool isRst = m >= 0xD0 && m <= 0xD7;
        MInt32 rel = isRst ? (n - br->restartCounter + 8) % 8 : -1;
        if (isRst && rel == 0) break;                 // the expected marker
        if (m < 0xC0 || rel == 7 || rel == 6) {       // stale: drop it and look further
            found = JpgBrSearchMarker(br) == OVXJPG_OK;
            m = br->marker;
            br->marker = 0;
            continue;
        }
        if (!isRst || rel == 1 || rel == 2) pending = m;  // a later interval or the scan's end
        break;                                          // any other RSTn is taken as this one
    }
    if (found) {
        br->restartCounter = (br->restartCounter + 1) & 7;
        br->marker = pending;
        br->stopped = pending != 0;
    } else {
        // The data has ended: every later block reads as damaged.
        br->marker = 0xD9;
        br->stopped = 1;
    }
    br->eobrun = 0;
    br->togo = br->restartInterval;
}

// ---------------------------------------------------------------------------
// Huffman lookup tables.

namespace {

const MUInt32 kNoFast[1 << JPG_FAST_BITS] = {};

// Fills the run/value table by reading each bit pattern through the lookup
// table as JpgDecodeSymbol and JpgReceiveExtend would: a pattern gets an entry
// only where the symbol (and, unless the entry says it follows, its magnitude
// bits) is decided within it, so both paths consume the same bits and give
// the same coefficients.
void BuildFastTable(const MUInt32* lut, MUInt32* fast) {
    constexpr MInt32 kBits = JPG_FAST_BITS;
    for (MUInt32 idx = 0; idx < (1u << kBits); idx++) {
        MUInt32 e = lut[idx >> (kBits - 8)];
        MInt32 len;
        if (e >= 0x4000) {
            const MInt32 w = static_cast<MInt32>(e & 63);
            if (8 + w > kBits) continue;
            e = lut[(e >> 6) + ((idx >> (kBits - 8 - w)) & ((1u << w) - 1))];
            if ((e & 63) == 0) continue;
            len = 8 + static_cast<MInt32>(e & 63);
        } else {
            len = static_cast<MInt32>(e & 63);
            if (len == 0) continue;
        }
        const MUInt32 rs = e >> 6, s = rs & 15;
        if (s == 0) {
            fast[idx] = static_cast<MUInt32>(len) | (rs == 0xF0 ? JPG_FAST_ZRL : JPG_FAST_END);
            continue;
        }
        const MInt32 total = len + static_cast<MInt32>(s);
        if (total > kBits) {
            // the code is decided here, its value bits follow it
            fast[idx] = static_cast<MUInt32>(len) | JPG_FAST_SIZE | ((rs >> 4) << 8) | (s << 12);
            continue;
        }
        MInt32 v = static_cast<MInt32>((idx >> (kBits - total)) & ((1u << s) - 1));
        v += ((v - (1 << (s - 1))) >> 31) & jpg_extend_tbl[s];
        fast[idx] = static_cast<MUInt32>(total) | ((rs >> 4) << 8) |
                    (static_cast<MUInt32>(static_cast<MUInt16>(static_cast<MInt16>(v))) << 16);
    }
}

}  // namespace

OVXJPG_ERR JpgBuildHuffTable(OvxJpgDecoder* d, MInt32 cls, MInt32 index, const MUInt8* counts,
                             const MUInt8* symbols) {
    MUInt8 sizes[257];
    MUInt32 codes[256];
    int n = 0;
    for (int len = 1; len <= 16; len++) {
        for (int i = 0; i < counts[len - 1]; i++) {
            if (n >= 256) return OVXJPG_ERR_PARAM;
            sizes[n++] = static_cast<MUInt8>(len);
        }
    }
    // A DC difference has at most 15 magnitude bits; larger symbols would
    // index past the extension table.
    if (cls == 0)
        for (int i = 0; i < n; i++)
            if (symbols[i] > 15) return OVXJPG_ERR_PARAM;
    MUInt32 code = 0;
    for (int i = 0, len = 1; len <= 16; len++) {
        while (i < n && sizes[i] == len) codes[i++] = code++;
        if (code > (1u << len)) return OVXJPG_ERR_PARAM;  // a code does not fit its length
        code <<= 1;
    }
    // First pass: short codes and the widths of the second-level tables.
    MUInt8 ext[256] = {0};
    for (int i = 0; i < n; i++)
        if (sizes[i] > 8) {
            MUInt32 prefix = codes[i] >> (sizes[i] - 8);
            if (sizes[i] - 8 > ext[prefix]) ext[prefix] = static_cast<MUInt8>(sizes[i] - 8);
        }
    // Every legal table fits: the second level is sized from the code itself.
    MUInt32 entries = 256;
    for (int p = 0; p < 256; p++)
        if (ext[p]) entries += 1u << ext[p];
    if (entries < 576) entries = 576;
    // The table this one redefines goes first, unless a scan record still uses
    // it: a header of many DHT segments then needs no more than eight tables.
    const JpgHuffTable*& slot = cls == 0 ? d->br.dc[index] : d->br.ac[index];
    if (slot && slot->holds == 0) {
        for (JpgHuffTable** link = &d->huffList; *link; link = &(*link)->next)
            if (*link == slot) {
                JpgHuffTable* old = *link;
                *link = old->next;
                JpgHuffFree(d, old);
                break;
            }
        slot = nullptr;
    }
    JpgHuffTable* t = static_cast<JpgHuffTable*>(
        JpgDecAlloc(d, static_cast<MUInt32>(sizeof(JpgHuffTable) + entries * sizeof(MUInt32))));
    if (!t) return OVXJPG_ERR_MEMORY;
    std::memset(t, 0, sizeof(JpgHuffTable) + entries * sizeof(MUInt32));
    t->entries = entries;
    t->lut = reinterpret_cast<MUInt32*>(t + 1);
    t->fast = kNoFast;
    t->next = d->huffList;
    d->huffList = t;
    slot = t;
    MUInt32* lut = t->lut;
    for (int i = 0; i < n; i++)
        if (sizes[i] <= 8) {
            MUInt32 first = codes[i] << (8 - sizes[i]), count = 1u << (8 - sizes[i]);
            for (MUInt32 k = 0; k < count; k++) lut[first + k] = sizes[i] + (static_cast<MUInt32>(symbols[i]) << 6);
        }
    MUInt32 nextFree = 256;
    for (int i = 0; i < n; i++) {
        if (sizes[i] <= 8) continue;
        MUInt32 l = sizes[i] - 8u;
        MUInt32 prefix = codes[i] >> l;
        MUInt32 e = ext[prefix];
        if (lut[prefix] < 0x4000) {
            lut[prefix] = e + (nextFree << 6);
            nextFree += 1u << e;
        }
        MUInt32 base = lut[prefix] >> 6;
        MUInt32 first = base + ((codes[i] << (e - l)) & ((1u << e) - 1));
        MUInt32 count = 1u << (e - l);
        if (first + count > entries) return OVXJPG_ERR_PARAM;
        for (MUInt32 k = 0; k < count; k++) lut[first + k] = l + (static_cast<MUInt32>(symbols[i]) << 6);
    }
    return OVXJPG_OK;
}

OVXJPG_ERR JpgHuffPrepareFast(OvxJpgDecoder* d, const JpgHuffTable* t) {
    if (!t || t->fast != kNoFast) return OVXJPG_OK;
    JpgHuffTable* w = const_cast<JpgHuffTable*>(t);
    MUInt32* f = static_cast<MUInt32*>(JpgDecAlloc(d, static_cast<MUInt32>(sizeof(MUInt32) << JPG_FAST_BITS)));
    if (!f) return OVXJPG_ERR_MEMORY;
    std::memset(f, 0, sizeof(MUInt32) << JPG_FAST_BITS);
    BuildFastTable(t->lut, f);
    w->fast = f;
    return OVXJPG_OK;
}

void JpgHuffFree(OvxJpgDecoder* d, JpgHuffTable* t) {
    if (t->fast != kNoFast) JpgDecFree(d, const_cast<MUInt32*>(t->fast));
    JpgDecFree(d, t);
}

// ---------------------------------------------------------------------------
// Sequential block decoder.

namespace {

// The AC coefficients of one block; returns the zigzag position of the last
// one stored. With the full cut-off every coefficient is stored (past 63 the
// natural order lands on 63, inside the block).
template <bool kFull>
inline __attribute__((always_inline)) MInt32 DecodeAc(JpgBitReader* br, const MUInt32* ac, const MUInt32* fast, MInt16* coef, MInt32 cut,
                       MUInt64& cache, MInt32& cbits, MInt32& pad) {
    MInt32 last = 0;
    for (MInt32 k = 1; k <= 63; k++) {
        if (cbits < 32) JpgFillBits(br, cache, cbits, pad);
        const MUInt32 f = fast[static_cast<MUInt32>(cache >> (cbits - JPG_FAST_BITS)) & ((1u << JPG_FAST_BITS) - 1)];
        if (f) {
            cbits -= static_cast<MInt32>(f & 31);
            if (f & (JPG_FAST_END | JPG_FAST_ZRL | JPG_FAST_SIZE)) {
                if (f & JPG_FAST_END) break;
                if (f & JPG_FAST_ZRL) {
                    k += 15;
                    continue;
                }
                // at least 22 bits are left after a code of at most 10
                k += static_cast<MInt32>((f >> 8) & 15);
                const MInt32 v = JpgReceiveExtend(cache, cbits, (f >> 12) & 15);
                if (kFull || k <= cut) {
                    coef[jpg_natural_order[k]] = static_cast<MInt16>(v);
                    last = k;
                }
                continue;
            }
            k += static_cast<MInt32>((f >> 8) & 15);
            if (kFull || k <= cut) {
                coef[jpg_natural_order[k]] = static_cast<MInt16>(f >> 16);
                last = k;
            }
            continue;
        }
        MUInt32 rs = JpgDecodeSymbol(ac, cache, cbits);
        MUInt32 s = rs & 15;
        if (s) {
            k += static_cast<MInt32>(rs >> 4);
            MInt32 v = JpgReceiveExtend(cache, cbits, s);
            if (kFull || k <= cut) {
                coef[jpg_natural_order[k]] = static_cast<MInt16>(v);
                last = k;
            }
        } else {
            if (rs != 0xF0) break;
            k += 15;
        }
    }
    return last;
}

}  // namespace

namespace {

// The block decoder's body, compiled as it is and, on x86-64 processors with
// BMI2 (chosen at run time), with its flag-free shifts: the same steps.
inline __attribute__((always_inline)) OVXJPG_ERR DecBlockBody(JpgBitReader* br, MInt16* coef, JpgComponent* comp) {
    comp->lastIndex = 0;
    if (br->stopped) return OVXJPG_OK;
    MUInt64 cache = br->cache;
    MInt32 cbits = br->cbits, pad = br->padBits;
    const JpgHuffTable* dc = br->dc[comp->Td];
    const MUInt32* ac = br->ac[comp->Ta]->lut;
    const MUInt32* fast = br->ac[comp->Ta]->fast;
    JpgFillBits(br, cache, cbits, pad);
    MInt32 diff;
    const MUInt32 f = dc->fast[static_cast<MUInt32>(cache >> (cbits - JPG_FAST_BITS)) & ((1u << JPG_FAST_BITS) - 1)];
    if (f) {
        // A DC symbol has no run: the entry is the difference, 0 for size 0,
        // or the size whose bits follow.
        cbits -= static_cast<MInt32>(f & 31);
        if (f & JPG_FAST_SIZE)
            diff = JpgReceiveExtend(cache, cbits, (f >> 12) & 15);
        else
            diff = (f & JPG_FAST_END) ? 0 : static_cast<MInt16>(f >> 16);
    } else {
        MUInt32 s = JpgDecodeSymbol(dc->lut, cache, cbits);
        diff = s ? JpgReceiveExtend(cache, cbits, s) : 0;
    }
    comp->dcPred = static_cast<MInt32>(static_cast<MUInt32>(comp->dcPred) + static_cast<MUInt32>(diff));
    coef[0] = static_cast<MInt16>(comp->dcPred);
    const MInt32 cut = br->cutoff;
    const MInt32 last = cut == 63 ? DecodeAc<true>(br, ac, fast, coef, cut, cache, cbits, pad)
                                  : DecodeAc<false>(br, ac, fast, coef, cut, cache, cbits, pad);
    comp->lastIndex = last;
    br->cache = cache;
    br->cbits = cbits;
    br->padBits = pad;
    if (br->marker && cbits < pad) br->stopped = 1;
    return OVXJPG_OK;
}

OVXJPG_ERR DecBlockPlain(JpgBitReader* br, MInt16* coef, JpgComponent* comp) { return DecBlockBody(br, coef, comp); }

#if defined(__x86_64__)
__attribute__((target("bmi,bmi2"))) OVXJPG_ERR DecBlockBmi2(JpgBitReader* br, MInt16* coef, JpgComponent* comp) {
    return DecBlockBody(br, coef, comp);
}
#endif

}  // namespace

OVXJPG_ERR JpgDecBlock_ARMV5(JpgBitReader* br, MInt16* coef, JpgComponent* comp) {
#if defined(__x86_64__)
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    if (bmi2) return DecBlockBmi2(br, coef, comp);
#endif
    return DecBlockPlain(br, coef, comp);
}

OVXJPG_ERR JpgDecBlock_C(JpgBitReader* br, MInt16* coef, JpgComponent* comp) { return DecBlockPlain(br, coef, comp); }
