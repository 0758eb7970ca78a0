// Huffman coding tables and the block coder. The code tables are built from
// 17 count bytes and symbol lists (canonical codes); a malformed list is
// refused. The block coder turns 64 quantised coefficients (natural order)
// into the DC difference and AC run/size symbols of one component, packs the
// bits with 0x00 after every 0xFF byte and leaves the incomplete byte in the
// byte under the write pointer. Values too large for baseline coding, and
// symbols the tables give no code, end the block with 0x8004.
#include "jpeg/cjpeg_img.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

MUInt32 MakeStdHuffCodeTable(JpgHuffCounts* huff, JpgHuffCode* table, MInt32 entries) {
    std::memset(table, 0, sizeof(JpgHuffCode) * entries);
    MInt32 count = 0;
    for (MInt32 len = 1; len <= 16; len++) count += huff->bits[len];
    if (count > 256) return OVXJPG_ERR_PARAM;
    MUInt32 code = 0;
    MInt32 k = 0;
    for (MInt32 len = 1; len <= 16; len++) {
        for (MInt32 i = 0; i < huff->bits[len]; i++, k++) {
            MInt32 sym = huff->vals[k];
            if (sym >= entries || table[sym].len != 0) return OVXJPG_ERR_PARAM;
            table[sym].len = static_cast<MUInt16>(len);
            table[sym].code = static_cast<MUInt16>(code);
            code++;
        }
        // the next code must still fit in len bits: no code may be all ones
        if (code >= (1u << len)) return OVXJPG_ERR_PARAM;
        code <<= 1;
    }
    huff->flag = 1;
    return OVXJPG_OK;
}

namespace {

// Bit accumulator kept in locals for one block: the top `n` valid bits of
// `acc` (right-aligned) are output not yet stored.
struct BitSink {
    MUInt64 acc;
    MInt32 n;
    MUInt8* wp;

    inline void StoreByte(MUInt32 b) {
        *wp++ = static_cast<MUInt8>(b);
        if (b == 0xFF) *wp++ = 0;
    }
    inline void Put(MUInt32 bits, MInt32 len) {
        acc = (acc << len) | bits;
        n += len;
        if (n >= 32) {
            MUInt32 w = static_cast<MUInt32>(acc >> (n - 32));
            // no byte equal to 0xFF: store the four bytes at once
            MUInt32 inv = ~w;
            if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
                wp[0] = static_cast<MUInt8>(w >> 24);
                wp[1] = static_cast<MUInt8>(w >> 16);
                wp[2] = static_cast<MUInt8>(w >> 8);
                wp[3] = static_cast<MUInt8>(w);
                wp += 4;
            } else {
                StoreByte(w >> 24);
                StoreByte((w >> 16) & 0xFF);
                StoreByte((w >> 8) & 0xFF);
                StoreByte(w & 0xFF);
            }
            n -= 32;
        }
    }
    inline void Finish(JpgBitWriter* bw) {
        while (n >= 8) {
            StoreByte(static_cast<MUInt32>(acc >> (n - 8)) & 0xFF);
            n -= 8;
        }
        bw->wp = wp;
        bw->pending = n;
        if (n) *wp = static_cast<MUInt8>((acc << (8 - n)) & 0xFF);
    }
};

inline MInt32 BitCount(MUInt32 v) { return v ? 32 - __builtin_clz(v) : 0; }

// Bit k set when zz[k] is not zero.
inline MUInt64 NonZeroMask(const MInt16* zz) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    MUInt64 m = 0;
    for (int i = 0; i < 4; i++) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 16 * i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + 16 * i + 8));
        __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        m |= static_cast<MUInt64>(static_cast<MUInt32>(~_mm_movemask_epi8(z)) & 0xFFFFu) << (16 * i);
    }
    return m;
#else
    MUInt64 m = 0;
    for (int k = 0; k < 64; k++) m |= static_cast<MUInt64>(zz[k] != 0) << k;
    return m;
#endif
}

}  // namespace

MUInt32 JpgEncBlock(JpgBitWriter* bw, const MInt16* block, JpgEncComp* comp) {
    BitSink s;
    s.wp = bw->wp;
    s.n = bw->pending;
    s.acc = s.n ? (*s.wp >> (8 - s.n)) : 0;
    const JpgHuffCode* dct = bw->dc[comp->dcNo];
    const JpgHuffCode* act = bw->ac[comp->acNo];
    MUInt32 result = OVXJPG_OK;

    MInt32 diff = static_cast<MInt32>(block[0]) - comp->dcPred;
    comp->dcPred = block[0];
    MInt32 a = diff < 0 ? -diff : diff;
    MInt32 nb = BitCount(static_cast<MUInt32>(a));
    comp->lastPos = 0;
    if (nb > 11 || dct[nb].len == 0) {
        result = OVXJPG_ERR_HUFFMAN;
    } else {
        s.Put(dct[nb].code, dct[nb].len);
        if (nb) s.Put(static_cast<MUInt32>(diff < 0 ? diff - 1 : diff) & ((1u << nb) - 1), nb);
        // zigzag copy and a bit mask of its non-zero AC positions up to Se, so
        // the loop visits only the coded coefficients
        MInt16 zz[64];
        for (MInt32 k = 0; k < 64; k++) zz[k] = block[jpg_natural_order[k]];
        MUInt64 mask = NonZeroMask(zz) & ~static_cast<MUInt64>(1);
        const MInt32 se = bw->se;
        if (se < 63) mask &= (static_cast<MUInt64>(2) << se) - 1;
        MInt32 last = 0;
        while (mask) {
            MInt32 k = __builtin_ctzll(mask);
            mask &= mask - 1;
            MInt32 run = k - last - 1;
            while (run >= 16) {
                if (act[0xF0].len == 0) {
                    result = OVXJPG_ERR_HUFFMAN;
                    break;
                }
                s.Put(act[0xF0].code, act[0xF0].len);
                run -= 16;
            }
            if (result) break;
            MInt32 v = zz[k];
            MInt32 av = v < 0 ? -v : v;
            MInt32 sz = BitCount(static_cast<MUInt32>(av));
            const JpgHuffCode& c = act[(run << 4) + sz];
            if (sz > 10 || c.len == 0) {
                result = OVXJPG_ERR_HUFFMAN;
                break;
            }
            s.Put((static_cast<MUInt32>(c.code) << sz) | (static_cast<MUInt32>(v < 0 ? v - 1 : v) & ((1u << sz) - 1)),
                  c.len + sz);
            last = k;
        }
        comp->lastPos = last;
        if (!result && last < se) {
            if (act[0].len == 0) {
                result = OVXJPG_ERR_HUFFMAN;
            } else {
                s.Put(act[0].code, act[0].len);
            }
        }
    }
    s.Finish(bw);
    if (!result && bw->wp - bw->buffer > bw->size) {
        if (JpgHufFlush(bw)) result = OVXJPG_ERR_WRITE;
    }
    return result;
}

MUInt32 JpgEncCreateHuffTable(JpgEncoder* enc) {
    for (MInt32 c = 0; c < enc->numComps; c++) {
        JpgEncComp& comp = enc->comp[c];
        MUInt32 r = MakeStdHuffCodeTable(enc->dcCounts[comp.dcNo], enc->bw.dc[comp.dcNo], 12);
        if (r) return r;
        r = MakeStdHuffCodeTable(enc->acCounts[comp.acNo], enc->bw.ac[comp.acNo], 256);
        if (r) return r;
    }
    return OVXJPG_OK;
}

namespace {
void GetStdHuffTable(JpgHuffCounts* huff, const MUInt8* bits, const MUInt8* vals) {
    std::memcpy(huff->bits, bits, 17);
    MInt32 total = 0;
    for (MInt32 i = 1; i <= 16; i++) total += bits[i];
    if (total >= 1 && total <= 256) std::memcpy(huff->vals, vals, total);
    huff->flag = 0;
}
}  // namespace

MUInt32 InitHuffmanTable(JpgEncoder* enc) {
    GetStdHuffTable(enc->dcCounts[0], jpg_bits_dc_luminance, jpg_val_dc_luminance);
    GetStdHuffTable(enc->dcCounts[1], jpg_bits_dc_chrominance, jpg_val_dc_chrominance);
    GetStdHuffTable(enc->acCounts[0], jpg_bits_ac_luminance, jpg_val_ac_luminance);
    GetStdHuffTable(enc->acCounts[1], jpg_bits_ac_chrominance, jpg_val_ac_chrominance);
    return JpgEncCreateHuffTable(enc);
}

MUInt32 InitClipHuffmanTable(JpgEncoder* enc) {
    GetStdHuffTable(enc->dcCounts[0], jpg_bits_dc_luminance, jpg_val_dc_luminance);
    GetStdHuffTable(enc->dcCounts[1], jpg_bits_dc_chrominance, jpg_val_dc_chrominance);
    GetStdHuffTable(enc->acCounts[0], jpg_bits_ac_luminance_clip, jpg_val_ac_luminance_clip);
    GetStdHuffTable(enc->acCounts[1], jpg_bits_ac_chrominance_clip, jpg_val_ac_chrominance_clip);
    return JpgEncCreateHuffTable(enc);
}
