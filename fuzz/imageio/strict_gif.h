// A small strict reader of GIF files for fuzz_gif_peer: it walks the blocks
// and runs each image's LZW codes by the rules of the format, up to the
// image's pixel count, to tell the images giflib decodes only by its
// leniency from valid ones. giflib takes a code past the next free table
// entry, or a string code as the first code after a clear, and makes
// pixels of whatever its table holds there; ours refuses both as corrupt.
// The walk also hands out the images' sizes so that a hostile declared size
// can be turned away before either decoder allocates for it, and marks the
// files giflib misreads (an extension without data sub-blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace strictgif {

enum class Data { Valid, Lenient, Short, BadCodeSize };

struct Image {
    uint32_t width = 0, height = 0;
    uint32_t codeSize = 0;
    Data data = Data::Valid;
};

struct Walk {
    bool wellFormed = false;  // every block whole, up to the trailer
    // An extension with no data sub-block (its terminator right after the
    // label): giflib's DGifSlurp reads the byte after that terminator as
    // one more sub-block's length, and so misreads the rest of the file.
    bool emptyExtension = false;
    std::vector<Image> images;
};

namespace detail {

struct Reader {
    const uint8_t* d;
    size_t size, pos = 0;
    bool have(size_t n) const { return size - pos >= n; }
};

// Passes data sub-blocks up to and with the terminator.
inline bool passSubBlocks(Reader& r) {
    for (;;) {
        if (!r.have(1)) return false;
        const size_t n = r.d[r.pos];
        if (!r.have(1 + n)) return false;
        r.pos += 1 + n;
        if (!n) return true;
    }
}

// Runs the codes of the sub-blocks at `data` (which the walk has checked to
// be whole) until `pixels` pixels are made.
inline Data runCodes(const uint8_t* d, size_t end, size_t pos, uint32_t codeSize, uint64_t pixels) {
    if (codeSize < 1 || codeSize > 8) return Data::BadCodeSize;
    const uint32_t clear = 1u << codeSize, eoi = clear + 1, firstFree = clear + 2;
    static thread_local uint16_t length[4096];
    uint32_t width = codeSize + 1, limit = 1u << width, nextFree = firstFree;
    uint32_t previous = 0xFFFF;
    uint32_t acc = 0, bits = 0;
    size_t blockLeft = 0;
    uint64_t made = 0;
    auto widen = [&] {
        if (nextFree >= limit && width < 12) {
            width++;
            limit <<= 1;
        }
    };
    while (made < pixels) {
        while (bits < width) {
            if (!blockLeft) {
                if (pos >= end) return Data::Short;
                blockLeft = d[pos++];
                if (!blockLeft) return Data::Short;
            }
            acc |= uint32_t(d[pos++]) << bits;
            bits += 8;
            blockLeft--;
        }
        const uint32_t code = acc & ((1u << width) - 1);
        acc >>= width;
        bits -= width;
        if (code == clear) {
            width = codeSize + 1;
            limit = 1u << width;
            nextFree = firstFree;
            previous = 0xFFFF;
            continue;
        }
        if (code == eoi) return Data::Short;
        if (previous == 0xFFFF) {
            if (code > clear) return Data::Lenient;
            made += 1;
            previous = code;
            widen();
            continue;
        }
        if (code > nextFree) return Data::Lenient;
        const uint32_t prevLength = previous < clear ? 1 : length[previous];
        uint32_t n;
        if (code < clear) n = 1;
        else if (code == nextFree) n = prevLength + 1;
        else n = length[code];
        made += n;
        if (nextFree < 4096) {
            length[nextFree] = uint16_t(prevLength + 1);
            nextFree++;
            widen();
        }
        previous = code;
    }
    return Data::Valid;
}

}  // namespace detail

inline Walk walk(const uint8_t* data, size_t size) {
    Walk w;
    detail::Reader r{data, size};
    if (!r.have(13) || data[0] != 'G' || data[1] != 'I' || data[2] != 'F') return w;
    const uint8_t packed = data[10];
    r.pos = 13;
    if (packed & 0x80) {
        const size_t table = 3u << ((packed & 7) + 1);
        if (!r.have(table)) return w;
        r.pos += table;
    }
    for (;;) {
        if (!r.have(1)) return w;
        const uint8_t type = data[r.pos++];
        if (type == ';') break;
        if (type == '!') {
            if (!r.have(2)) return w;
            r.pos++;
            if (data[r.pos] == 0) w.emptyExtension = true;
            if (!detail::passSubBlocks(r)) return w;
        } else if (type == ',') {
            if (!r.have(9)) return w;
            const uint8_t* p = data + r.pos;
            Image im;
            im.width = uint32_t(p[4] | (p[5] << 8));
            im.height = uint32_t(p[6] | (p[7] << 8));
            r.pos += 9;
            if (p[8] & 0x80) {
                const size_t table = 3u << ((p[8] & 7) + 1);
                if (!r.have(table)) return w;
                r.pos += table;
            }
            if (!r.have(1)) return w;
            im.codeSize = data[r.pos++];
            const size_t start = r.pos;
            if (!detail::passSubBlocks(r)) return w;
            im.data = detail::runCodes(data, r.pos, start, im.codeSize, uint64_t(im.width) * im.height);
            w.images.push_back(im);
        } else {
            return w;
        }
    }
    w.wellFormed = true;
    return w;
}

}  // namespace strictgif
