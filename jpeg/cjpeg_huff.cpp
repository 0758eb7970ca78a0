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
#include <immintrin.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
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

inline MInt32 BitCount(MUInt32 v) { return v ? 32 - __builtin_clz(v) : 0; }

}  // namespace

MUInt64 JpgEncNonZero_C(const MInt16* block) {
    MUInt64 m = 0;
    for (int i = 0; i < 64; i++) m |= static_cast<MUInt64>(block[i] != 0) << i;
    return m;
}

namespace {

inline __attribute__((always_inline)) MUInt64 NonZeroMask(const MInt16* block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    MUInt64 m = 0;
    for (int i = 0; i < 4; i++) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        m |= static_cast<MUInt64>(static_cast<MUInt32>(~_mm_movemask_epi8(z)) & 0xFFFFu) << (16 * i);
    }
    return m;
#elif defined(__ARM_NEON)
    // each lane's bit by its weight, summed pairwise into one byte per 8 lanes
    static const MUInt8 kWeight[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x8_t w = vld1_u8(kWeight);
    uint8x8_t rows[8];
    for (int r = 0; r < 8; r++) {
        const uint16x8_t nz = vtstq_s16(vld1q_s16(block + 8 * r), vld1q_s16(block + 8 * r));
        rows[r] = vand_u8(vmovn_u16(nz), w);
    }
    uint8x8_t p0 = vpadd_u8(vpadd_u8(rows[0], rows[1]), vpadd_u8(rows[2], rows[3]));
    uint8x8_t p1 = vpadd_u8(vpadd_u8(rows[4], rows[5]), vpadd_u8(rows[6], rows[7]));
    const uint8x8_t all = vpadd_u8(p0, p1);
    return vget_lane_u64(vreinterpret_u64_u8(all), 0);
#else
    return JpgEncNonZero_C(block);
#endif
}

}  // namespace

MUInt64 JpgEncNonZero(const MInt16* block) { return NonZeroMask(block); }

namespace {

// The block's bits are first written without stuffing: the accumulator holds
// its n (0..7 between fields) valid bits at the top, every field is followed
// by one 8-byte store and the write pointer moves on by the whole bytes, so
// no branch depends on the data. The byte under the pointer holds the
// incomplete byte, its low bits zero. A pass over the bytes completed then
// puts 0x00 after every 0xFF.
struct RawBits {
    MUInt64 acc;
    MInt32 n;
    MUInt8* out;
    // len 1..57 bits, the value below 2^len.
    inline void Put(MUInt64 bits, MInt32 len) {
        acc |= bits << (64 - n - len);
        n += len;
        const MUInt64 be = __builtin_bswap64(acc);
        std::memcpy(out, &be, 8);
        const MInt32 bytes = n >> 3;  // at most 7: n was at most 7
        out += bytes;
        acc <<= 8 * bytes;
        n &= 7;
    }
};

// The first 0xFF in [p, end), or null. It reads whole 16 (8) byte groups, up
// to 15 bytes past end: the coder's buffer has its reserve there.
inline MUInt8* FindFF(MUInt8* p, MUInt8* end) {
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; p < end; p += 16) {
        const MUInt32 m = static_cast<MUInt32>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ff)));
        if (m) {
            MUInt8* q = p + __builtin_ctz(m);
            return q < end ? q : nullptr;
        }
    }
#else
    for (; p < end; p += 8) {
        MUInt64 w;
        std::memcpy(&w, p, 8);
        const MUInt64 x = ~w;
        MUInt64 z = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
        if (z) {
            // the lowest flagged byte is exact: no borrow reaches below it
            MUInt8* q = p;
            while (*q != 0xFF) q++;
            return q < end ? q : nullptr;
        }
    }
#endif
    return nullptr;
}

// Inserts 0x00 after every 0xFF in [from, end); the incomplete byte at end
// moves along. Returns the new end.
inline MUInt8* Stuff(MUInt8* from, MUInt8* end) {
    MUInt8* p = FindFF(from, end);
    while (p) {
        std::memmove(p + 2, p + 1, static_cast<size_t>(end - p));
        p[1] = 0;
        end++;
        p = FindFF(p + 2, end);
    }
    return end;
}

// Zigzag bits of the natural positions 4 i .. 4 i + 3 set in a nibble n:
// kZigzagNibble[i][n]. The zigzag mask of a block is the OR over its 16
// nibbles, whatever the number of coefficients.
struct ZigzagNibbles {
    MUInt64 t[16][16];
    constexpr ZigzagNibbles() : t() {
        for (int i = 0; i < 16; i++)
            for (int n = 0; n < 16; n++) {
                MUInt64 m = 0;
                for (int b = 0; b < 4; b++)
                    if (n & (1 << b)) m |= static_cast<MUInt64>(1) << jpg_zigzag_tbl[4 * i + b];
                t[i][n] = m;
            }
    }
};
constexpr ZigzagNibbles kZigzagNibble;

inline MUInt64 ZigzagMask(MUInt64 nat) {
    MUInt64 m = 0;
    for (int i = 0; i < 16; i++) m |= kZigzagNibble.t[i][(nat >> (4 * i)) & 15];
    return m;
}

// The code of a symbol and the s value bits of v after it, as one field.
inline MUInt32 Field(const JpgHuffCode& c, MInt32 v, MInt32 s) {
    return (static_cast<MUInt32>(c.code) << s) | (static_cast<MUInt32>(v + (v >> 31)) & ((1u << s) - 1));
}

}  // namespace

namespace {

// The AC coefficients set in mask (zigzag order) after position *last: zero
// runs of 16 as ZRL, each coefficient as its code and value bits, two of
// them in one field where no ZRL lies between. The size and value bits come
// from sb (kTable) or from the coefficient. 0x8004 where a code is missing
// or a value too large; what was coded before stays.
template <bool kTable>
inline __attribute__((always_inline)) MUInt32 CodeAc(RawBits* s, const MInt16* block, const MUInt32* sb,
                                                      const JpgHuffCode* act, const MUInt32* coef, MUInt64 mask,
                                                      MInt32* lastOut) {
    auto field = [&](MInt32 k, MInt32 run, MUInt32* bits, MInt32* len) {
        MUInt32 e;
        MInt32 sz;
        if (kTable) {
            e = sb[jpg_natural_order[k]];
            sz = static_cast<MInt32>(e >> 16);
            e &= 0xFFFF;
        } else {
            const MInt32 v = block[jpg_natural_order[k]];
            sz = 32 - __builtin_clz(static_cast<MUInt32>(v < 0 ? -v : v));
            e = static_cast<MUInt32>(v + (v >> 31)) & ((1u << sz) - 1);
        }
        const MUInt32 c = coef[(run << 4) + (sz & 15)];
        *bits = ((c & 0xFFFF) << sz) | e;
        *len = static_cast<MInt32>(c >> 16) + sz;
        return c != 0;
    };
    MInt32 last = *lastOut;
    MUInt32 result = OVXJPG_OK;
    while (mask) {
        const MInt32 k = __builtin_ctzll(mask);
        mask &= mask - 1;
        MInt32 run = k - last - 1;
        for (; run >= 16; run -= 16) {
            if (act[0xF0].len == 0) {
                result = OVXJPG_ERR_HUFFMAN;
                break;
            }
            s->Put(act[0xF0].code, act[0xF0].len);
        }
        if (result) break;
        MUInt32 b1;
        MInt32 l1;
        if (!field(k, run, &b1, &l1)) {
            result = OVXJPG_ERR_HUFFMAN;
            break;
        }
        last = k;
        // the next coefficient's field with it in one store when no zero run
        // of 16 lies between them (two fields, 54 bits at most)
        const MInt32 k2 = mask ? __builtin_ctzll(mask) : 64;
        MUInt32 b2;
        MInt32 l2;
        if (mask && k2 - k - 1 < 16 && field(k2, k2 - k - 1, &b2, &l2)) {
            mask &= mask - 1;
            s->Put((static_cast<MUInt64>(b1) << l2) | b2, l1 + l2);
            last = k2;
            continue;
        }
        s->Put(b1, l1);
    }
    *lastOut = last;
    return result;
}

#if defined(__x86_64__)
// For every coefficient of the block (natural order), its size s (bits of
// |v|) above its s value bits (v, or v - 1 when negative, masked), as
// (s << 16) | bits; zero coefficients get a value that is never read. The
// size is the exponent of |v| as a float, exact below 2^24.
__attribute__((target("avx2"))) inline void SizesAndBits(const MInt16* block, MUInt32* out) {
    const __m256i one = _mm256_set1_epi32(1), bias = _mm256_set1_epi32(126);
#pragma GCC unroll 8
    for (int i = 0; i < 64; i += 8) {
        const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)));
        const __m256i a = _mm256_abs_epi32(v);
        const __m256i s = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(a)), 23), bias);
        const __m256i bits = _mm256_and_si256(_mm256_add_epi32(v, _mm256_srai_epi32(v, 31)),
                                              _mm256_sub_epi32(_mm256_sllv_epi32(one, s), one));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(_mm256_slli_epi32(s, 16), bits));
    }
}
#endif

// The coder's body, compiled as it is and, on x86-64 processors with AVX2,
// BMI2 and LZCNT (chosen at run time), with their shifts and bit counts and
// the sizes and value bits of a dense block taken in one vector pass: the
// same steps, the same bytes.
template <bool kVector>
inline __attribute__((always_inline)) MUInt32 EncBlockBody(JpgBitWriter* bw, const MInt16* block, JpgEncComp* comp) {
    RawBits s;
    MUInt8* const start = bw->wp;
    s.out = start;
    s.n = bw->pending;
    s.acc = s.n ? static_cast<MUInt64>(*start) << 56 : 0;
    const JpgHuffCode* dct = bw->dc[comp->dcNo];
    const JpgHuffCode* act = bw->ac[comp->acNo];
    const MUInt32* coef = bw->acCode[comp->acNo];
    MUInt32 result = OVXJPG_OK;

    MInt32 diff = static_cast<MInt32>(block[0]) - comp->dcPred;
    comp->dcPred = block[0];
    MInt32 a = diff < 0 ? -diff : diff;
    MInt32 nb = BitCount(static_cast<MUInt32>(a));
    comp->lastPos = 0;
    if (nb > 11 || dct[nb].len == 0) {
        result = OVXJPG_ERR_HUFFMAN;
    } else {
        s.Put(Field(dct[nb], diff, nb), dct[nb].len + nb);
        // The non-zero AC coefficients in zigzag order: the mask of the
        // natural positions taken over bit by bit, so the work follows the
        // coded coefficients only.
        // (bit by bit for the few of a smooth block, by nibbles for the rest)
        MUInt64 nat = NonZeroMask(block) & ~static_cast<MUInt64>(1);
        MUInt64 mask = 0;
        for (int i = 0; i < 6 && nat; i++) {
            mask |= static_cast<MUInt64>(1) << jpg_zigzag_tbl[__builtin_ctzll(nat)];
            nat &= nat - 1;
        }
        const bool dense = nat != 0;
        if (dense) mask |= ZigzagMask(nat);
        const MInt32 se = bw->se;
        if (se < 63) mask &= (static_cast<MUInt64>(2) << se) - 1;
        MInt32 last = 0;
#if defined(__x86_64__)
        if (kVector && dense) {
            alignas(32) MUInt32 sb[64];
            SizesAndBits(block, sb);
            result = CodeAc<true>(&s, block, sb, act, coef, mask, &last);
        } else
#endif
        {
            result = CodeAc<false>(&s, block, nullptr, act, coef, mask, &last);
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
    bw->wp = Stuff(start, s.out);
    bw->pending = s.n;
    // A refused block flushes too: what it coded before the refusal stays, and
    // calls refused again would otherwise pile it up past the reserve.
    if (bw->wp - bw->buffer > bw->size) {
        if (JpgHufFlush(bw) && !result) result = OVXJPG_ERR_WRITE;
    }
    return result;
}

MUInt32 EncBlockPlain(JpgBitWriter* bw, const MInt16* block, JpgEncComp* comp) {
    return EncBlockBody<false>(bw, block, comp);
}

#if defined(__x86_64__)
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) MUInt32 EncBlockAvx2(JpgBitWriter* bw, const MInt16* block,
                                                                     JpgEncComp* comp) {
    return EncBlockBody<true>(bw, block, comp);
}
#endif

}  // namespace

MUInt32 JpgEncBlock(JpgBitWriter* bw, const MInt16* block, JpgEncComp* comp) {
#if defined(__x86_64__)
    // LZCNT is reported in the extended leaf (ABM), which not every
    // compiler's feature test names
    static const bool vector = [] {
        unsigned a, b, c, d;
        const bool lzcnt = __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5));
        return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    }();
    if (vector) return EncBlockAvx2(bw, block, comp);
#endif
    return EncBlockPlain(bw, block, comp);
}

MUInt32 JpgEncBlock_C(JpgBitWriter* bw, const MInt16* block, JpgEncComp* comp) {
    return EncBlockPlain(bw, block, comp);
}

void JpgEncBuildCoefCodes(const JpgHuffCode* ac, MUInt32 out[256]) {
    for (MInt32 sym = 0; sym < 256; sym++) {
        const MInt32 size = sym & 15;
        out[sym] = size >= 1 && size <= 10 && ac[sym].len ? (static_cast<MUInt32>(ac[sym].len) << 16) | ac[sym].code : 0;
    }
}

MUInt32 JpgEncCreateHuffTable(JpgEncoder* enc) {
    for (MInt32 c = 0; c < enc->numComps; c++) {
        JpgEncComp& comp = enc->comp[c];
        MUInt32 r = MakeStdHuffCodeTable(enc->dcCounts[comp.dcNo], enc->bw.dc[comp.dcNo], 12);
        if (r) return r;
        r = MakeStdHuffCodeTable(enc->acCounts[comp.acNo], enc->bw.ac[comp.acNo], 256);
        if (r) return r;
        JpgEncBuildCoefCodes(enc->bw.ac[comp.acNo], enc->bw.acCode[comp.acNo]);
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
