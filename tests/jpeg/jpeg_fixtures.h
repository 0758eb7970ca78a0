// JPEG test fixtures made with libjpeg-turbo at test time (peer tests only):
// synthetic images, their JPEG encodings with chosen sampling, quality,
// restart interval, Huffman optimisation and quantisers, and the peer's
// decodings of a file as raw (planar, not upsampled) ISLOW samples or as
// quantised coefficients, and lossless re-encodings in other scan layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpegfix {

enum class Pattern { Photo, Smooth, Noise };

struct EncodeOptions {
    int width = 16;
    int height = 16;
    int components = 3;     // 1 (grey) or 3 (YCbCr)
    int h0 = 2, v0 = 2;     // luma factors; chroma is 1x1
    int quality = 75;
    int restart = 0;        // restart interval in MCUs
    bool optimize = false;  // optimised Huffman tables
    bool sixteenBitQuant = false;  // quantisers above 255 (16-bit DQT, SOF1)
    Pattern pattern = Pattern::Photo;
    unsigned seed = 1;
};

// Interleaved 8-bit samples (1 or 3 per pixel).
std::vector<uint8_t> MakeImage(int width, int height, int components, Pattern pattern, unsigned seed);
std::vector<uint8_t> Encode(const EncodeOptions& o);

struct Planes {
    int components = 0;
    int width[3] = {0, 0, 0};
    int height[3] = {0, 0, 0};
    std::vector<uint8_t> plane[3];  // tightly packed, width x height
    uint8_t at(int c, int x, int y) const { return plane[c][static_cast<size_t>(y) * width[c] + x]; }
};

// The peer's raw ISLOW decoding at 1/scaleDenom (1, 2, 4 or 8).
Planes DecodeRaw(const std::vector<uint8_t>& jpeg, int scaleDenom);

struct Coefficients {
    int components = 0;
    int widthInBlocks[3] = {0, 0, 0};
    int heightInBlocks[3] = {0, 0, 0};
    std::vector<int16_t> block[3];  // block (bx, by) at (by * widthInBlocks + bx) * 64, natural order
    uint16_t quant[3][64] = {};
    const int16_t* at(int c, int bx, int by) const {
        return &block[c][(static_cast<size_t>(by) * widthInBlocks[c] + bx) * 64];
    }
};
Coefficients ReadCoefficients(const std::vector<uint8_t>& jpeg);

// A lossless re-encoding of a file's coefficients (jpeg_read_coefficients,
// jpeg_write_coefficients): with libjpeg's simple progression, with a scan
// script (components by frame index), or with one scan as before; optionally
// another restart interval and optimised tables.
struct Scan {
    std::vector<int> components;
    int Ss, Se, Ah, Al;
};
struct TranscodeOptions {
    bool simpleProgression = false;
    std::vector<Scan> script;
    int restart = 0;
    bool optimize = false;
};
std::vector<uint8_t> Transcode(const std::vector<uint8_t>& jpeg, const TranscodeOptions& o);

}  // namespace jpegfix
