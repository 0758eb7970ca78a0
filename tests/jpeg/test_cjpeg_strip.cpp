// Strips encoded with the attacher on and joined: the trailer's bytes, joins
// equal to one-piece encodes (two and three strips, stepwise and nested, odd
// sizes, single-MCU strips, every bit alignment and stuffing), and hostile
// inputs that must leave the first buffer and its length unchanged.
#include <gtest/gtest.h>

#include "jpeg/cjpeg_img.h"
#include "tests/jpeg/cjpeg_test_util.h"

using namespace cjt;

namespace {

// The top byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int. The bytes 20 03 00 00 give 0x20 + 3 * 256 = 800.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Rows [row0, row0 + rows) of the planes as one strip (or the whole image
// with attacher = false).
std::vector<uint8_t> EncodeStrip(const Planes& pl, int row0, int rows, bool attacher = true, int quality = 90,
                                 int restart = 0) {
    VecStream vs;
    OVXJPG_ENCPARAM prm = VecParams(&vs, pl.w, rows, pl.format);
    OVXJPG_ENCODER enc;
    EXPECT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
    MInt32 v = 1;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
    v = quality;
    ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &v, 4);
    v = attacher ? 1 : 0;
    EXPECT_EQ(ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_ATTACHER, &v, 4), 0u);
    if (restart) {
        v = restart;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_RESTART, &v, 4);
    }
    // The plane pointers stay at the top of the whole image and row0 selects the strip, while the
    // encoder itself was created with the strip's own height. Two strips of 32 rows are thus coded
    // with f = 0 and f = 32 from the same planes.
    MInt32 f = row0, n = rows;
    EXPECT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
    EXPECT_EQ(ovxJpgEncoderDestroy(enc), 0u);
    return vs.data;
}

// Joins b to a (a grows); returns the result code.
MUInt32 Join(std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool keep) {
    // The length must be taken before the resize: the join gets a's valid byte count in len, and
    // the added b.size() bytes are only room to grow into.
    MInt32 len = static_cast<MInt32>(a.size());
    a.resize(a.size() + b.size());
    MUInt32 r = ovxJpgEncoderAttachStream(a.data(), &len, keep ? 1 : 0, b.data(), static_cast<MInt32>(b.size()));
    // A refused join drops the added room again, so a is back at its old size; a successful one is
    // cut to the length the call stored in len.
    a.resize(r ? a.size() - b.size() : static_cast<size_t>(len));
    return r;
}

// A joined file still carries the height of its first strip, so it can match a one-piece encode
// only after this patch. Offsets 5 and 6 after the SOF0 marker hold the height, high byte first:
// 256 is stored as 1, 0. A missing SOF0 ends only this helper, not the caller.
void SetHeight(std::vector<uint8_t>& b, int h) {
    long sof = FindSegment(b, 0xC0);
    ASSERT_GT(sof, 0);
    b[sof + 5] = static_cast<uint8_t>(h >> 8);
    b[sof + 6] = static_cast<uint8_t>(h);
}

}  // namespace

TEST(CjpegStrip, TrailerBytes) {
    auto pl = MakePlanes(1, 64, 32);
    auto s = EncodeStrip(pl, 0, 32);
    // Guards the indexing below, which reaches back 806 bytes: the EOI marker (2), the record
    // (800) and the closing size word (4).
    ASSERT_GT(s.size(), 810u);
    const size_t n = s.size();
    EXPECT_EQ(Le32(&s[n - 4]), 800u);
    const uint8_t* rec = &s[n - 804];
    EXPECT_EQ(s[n - 806], 0xFF);
    EXPECT_EQ(s[n - 805], 0xD9);
    EXPECT_EQ(Le32(rec), 800u);
    EXPECT_EQ(Le32(rec + 4), 6u);
    EXPECT_EQ(Le32(rec + 8), 0u);
    // Compares the raw bytes as well, so the byte order is pinned without relying on Le32.
    EXPECT_EQ(std::vector<uint8_t>(s.end() - 4, s.end()), (std::vector<uint8_t>{0x20, 0x03, 0x00, 0x00}));
    // the attacher turns restart markers off
    EXPECT_EQ(FindSegment(s, 0xDD), -1);
}

TEST(CjpegStrip, JoinsEqualOnePiece) {
    // Each cut but the last is a multiple of 16 rows, a whole number of MCU rows; only the final
    // strip may end inside one, as 23 does in 32 + 16 + 23 = 71.
    struct Case {
        const char* name;
        int w, h;
        std::vector<int> cuts;  // strip heights
        bool nested;            // A + (B + C) rather than (A + B) + C
    } cases[] = {
        {"64x64 two strips", 64, 64, {32, 32}, false},
        {"64x64 three strips stepwise", 64, 64, {16, 32, 16}, false},
        {"64x64 three strips nested", 64, 64, {16, 16, 32}, true},
        {"33x71 at MCU rows", 33, 71, {32, 16, 23}, false},
        {"33x71 nested", 33, 71, {16, 48, 7}, true},
        {"second strip of one MCU", 16, 32, {16, 16}, false},
        {"one-MCU strips", 16, 48, {16, 16, 16}, true},
        {"flushes inside the copy", 512, 256, {112, 144}, false},
    };
    for (const auto& c : cases) {
        for (int seed = 1; seed <= 3; seed++) {
            auto pl = MakePlanes(1, c.w, c.h, seed);
            auto whole = EncodeStrip(pl, 0, c.h, false);
            std::vector<std::vector<uint8_t>> strips;
            int row = 0;
            for (int hgt : c.cuts) {
                strips.push_back(EncodeStrip(pl, row, hgt));
                row += hgt;
            }
            std::vector<uint8_t> joined;
            if (!c.nested) {
                joined = strips[0];
                for (size_t i = 1; i < strips.size(); i++)
                    ASSERT_EQ(Join(joined, strips[i], i + 1 < strips.size()), 0u) << c.name;
            } else {
                // The tail becomes the second operand of the last join and must still have its
                // trailer then, so these joins keep it. The last join drops it, because the
                // one-piece encode it is compared with has none.
                std::vector<uint8_t> tail = strips[1];
                for (size_t i = 2; i < strips.size(); i++) ASSERT_EQ(Join(tail, strips[i], true), 0u) << c.name;
                joined = strips[0];
                ASSERT_EQ(Join(joined, tail, false), 0u) << c.name;
            }
            SetHeight(joined, c.h);
            EXPECT_EQ(joined, whole) << c.name << " seed " << seed;
        }
    }
}

// Many small joins: the first strip's end falls on every bit alignment, and
// the copied bits meet 0xFF bytes on both sides.
TEST(CjpegStrip, EveryAlignmentAndStuffing) {
    int aligned = 0, ffInSecond = 0;
    for (int seed = 1; seed <= 60; seed++) {
        auto pl = MakePlanes(1, 32, 32, seed * 7);
        auto whole = EncodeStrip(pl, 0, 32, false, 40 + seed);
        auto a = EncodeStrip(pl, 0, 16, true, 40 + seed);
        auto b = EncodeStrip(pl, 16, 16, true, 40 + seed);
        // Has to be read before the join changes a. The word at record offset 28 is a bit
        // position, and a remainder of 0 modulo 8 means the strip's data ends on a byte boundary.
        uint32_t e = Le32(&a[a.size() - 804 + 28]);
        if (e % 8 == 0) aligned++;
        // The 804 trailer bytes are cut off first, so bytes of the record cannot be counted as
        // stuffed scan data.
        auto scan = ScanData(std::vector<uint8_t>(b.begin(), b.end() - 804));
        for (size_t i = 0; i + 1 < scan.size(); i++)
            if (scan[i] == 0xFF && scan[i + 1] == 0) ffInSecond++;
        ASSERT_EQ(Join(a, b, false), 0u) << seed;
        SetHeight(a, 32);
        EXPECT_EQ(a, whole) << seed;
    }
    EXPECT_GT(aligned, 0);
    EXPECT_GT(ffInSecond, 0);
}

TEST(CjpegStrip, HostileInputLeavesTheFirstBufferAlone) {
    auto pl = MakePlanes(1, 32, 32, 3);
    const auto a = EncodeStrip(pl, 0, 16);
    const auto b = EncodeStrip(pl, 16, 16);
    auto plain = EncodeStrip(pl, 0, 16, false);
    auto wider = EncodeStrip(MakePlanes(1, 48, 32), 0, 16);
    auto otherQ = EncodeStrip(pl, 16, 16, true, 60);
    auto p422 = MakePlanes(2, 32, 32);
    auto other422 = EncodeStrip(p422, 16, 16);
    // a strip with restart markers: the interval set after the attacher
    std::vector<uint8_t> withRst;
    {
        VecStream vs;
        OVXJPG_ENCPARAM prm = VecParams(&vs, 32, 16, 1);
        OVXJPG_ENCODER enc;
        ASSERT_EQ(ovxJpgEncoderCreate(&enc, &prm), 0u);
        MInt32 v = 1, q = 90;
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY_MODE, &v, 4);
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_QUALITY, &q, 4);
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_ATTACHER, &v, 4);
        ovxJpgEncoderSetProp(enc, OVXJPG_ENCPROP_RESTART, &v, 4);
        MInt32 f = 16, n = 16;
        ASSERT_EQ(ovxJpgEncoderScanlines(enc, pl.p, pl.s, &f, &n), 0u);
        ovxJpgEncoderDestroy(enc);
        withRst = vs.data;
    }
    // Takes the vector by value, so the shared a and b stay intact for the other rows. A record
    // field at offset k is reached with rec - k: rec - 28 = 776 bytes from the end is offset 28.
    auto patched = [](std::vector<uint8_t> v, size_t fromEnd, uint32_t value) {
        std::memcpy(&v[v.size() - fromEnd], &value, 4);
        return v;
    };
    const size_t rec = 804;  // the record starts this far from the end
    // Every row damages one thing, so the code can be traced to it. For "E before the scan" both
    // words become bit 8, inside the header; moving E alone would also put F after E. In the sum
    // case 0x7FFFFFF0 leaves only 15 before the limit, less than the length of a.
    struct Case {
        const char* name;
        std::vector<uint8_t> first, second;
        MInt32 firstLen, secondLen;  // -1: the vector's size
        MUInt32 code;
    } cases[] = {
        {"negative first length", a, b, -5, -1, OVXJPG_ERR_PARAM},
        {"negative second length", a, b, -1, -7, OVXJPG_ERR_PARAM},
        {"sum past 2^31 - 1", a, b, -1, 0x7FFFFFF0, OVXJPG_ERR_PARAM},
        {"first without trailer", plain, b, -1, -1, OVXJPG_ERR_STREAM},
        {"second without trailer", a, plain, -1, -1, OVXJPG_ERR_STREAM},
        {"huge S", patched(a, 4, 0xFFFFFFF0u), b, -1, -1, OVXJPG_ERR_STREAM},
        {"S past the start", patched(a, 4, static_cast<uint32_t>(a.size())), b, -1, -1, OVXJPG_ERR_STREAM},
        {"tiny second", a, std::vector<uint8_t>(b.end() - 8, b.end()), -1, -1, OVXJPG_ERR_STREAM},
        {"F after E", a, patched(b, rec - 24, 0x7FFFFFFF), -1, -1, OVXJPG_ERR_STREAM},
        {"E past EOI", patched(a, rec - 28, 0x7FFFFFF0), b, -1, -1, OVXJPG_ERR_STREAM},
        {"E before the scan", patched(patched(a, rec - 28, 8), rec - 24, 8), b, -1, -1, OVXJPG_ERR_STREAM},
        {"capture not complete", a, patched(b, rec - 8, 2), -1, -1, OVXJPG_ERR_STREAM},
        {"other width", a, wider, -1, -1, OVXJPG_ERR_STREAM},
        {"other quality", a, otherQ, -1, -1, OVXJPG_ERR_STREAM},
        {"other factors", a, other422, -1, -1, OVXJPG_ERR_STREAM},
        {"restart markers", a, withRst, -1, -1, OVXJPG_ERR_STREAM},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buf = c.first;
        MInt32 len = c.firstLen == -1 ? static_cast<MInt32>(buf.size()) : c.firstLen;
        const MInt32 lenBefore = len;
        // the sum case is refused before either stream is read
        MInt32 slen = c.secondLen == -1 ? static_cast<MInt32>(c.second.size()) : c.secondLen;
        // The room for the second stream and 16 spare bytes are part of the snapshot taken next,
        // so a stray write behind the first stream shows up too, not just a change to its own
        // bytes.
        buf.resize(buf.size() + c.second.size() + 16);
        const std::vector<uint8_t> before = buf;
        EXPECT_EQ(ovxJpgEncoderAttachStream(buf.data(), &len, 0, c.second.data(), slen), c.code)
            << c.name;
        EXPECT_EQ(len, lenBefore) << c.name;
        EXPECT_EQ(buf, before) << c.name;
    }
    MInt32 len = 4;
    EXPECT_EQ(ovxJpgEncoderAttachStream(nullptr, &len, 0, b.data(), 4), OVXJPG_ERR_PARAM);
    EXPECT_EQ(ovxJpgEncoderAttachStream(const_cast<uint8_t*>(a.data()), nullptr, 0, b.data(), 4), OVXJPG_ERR_PARAM);
}
