// libjpeg-turbo from and into planar YCbCr, as the benchmarks run it: raw
// data both ways (no colour conversion, no upsampling), ISLOW, luma factors
// h0 x v0 over 1 x 1 chroma, every plane at its own pitch.
#pragma once

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace jpegbench {

// Decodes into planes that hold whole MCU rows (8 v0 luma rows, 8 chroma).
inline void TurboDecodeRaw(const std::vector<uint8_t>& file, uint8_t* const planes[3], const int pitches[3], int v0) {
    jpeg_decompress_struct di;
    jpeg_error_mgr err;
    di.err = jpeg_std_error(&err);
    jpeg_create_decompress(&di);
    jpeg_mem_src(&di, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&di, TRUE);
    di.raw_data_out = TRUE;
    di.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&di);
    const int mh = 8 * v0;
    std::vector<JSAMPROW> rows[3];
    for (int c = 0; c < 3; c++) rows[c].resize(size_t(c ? 8 : mh));
    JSAMPARRAY arrays[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
    while (di.output_scanline < di.output_height) {
        const int y = static_cast<int>(di.output_scanline);
        for (int i = 0; i < mh; i++) rows[0][size_t(i)] = planes[0] + size_t(y + i) * pitches[0];
        for (int c = 1; c < 3; c++)
            for (int i = 0; i < 8; i++) rows[c][size_t(i)] = planes[c] + size_t(y / v0 + i) * pitches[c];
        jpeg_read_raw_data(&di, arrays, JDIMENSION(mh));
    }
    jpeg_finish_decompress(&di);
    jpeg_destroy_decompress(&di);
}

// Encodes w x h (chroma ceil(w / h0) x ceil(h / v0)); rows past the planes
// repeat their last row. Returns the file's size.
inline size_t TurboEncodeRaw(const uint8_t* const planes[3], const int pitches[3], int w, int h, int h0, int v0,
                             int quality) {
    jpeg_compress_struct ci;
    jpeg_error_mgr em;
    ci.err = jpeg_std_error(&em);
    jpeg_create_compress(&ci);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&ci, &out, &outSize);
    ci.image_width = JDIMENSION(w);
    ci.image_height = JDIMENSION(h);
    ci.input_components = 3;
    ci.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&ci);
    ci.raw_data_in = TRUE;
    ci.comp_info[0].h_samp_factor = h0;
    ci.comp_info[0].v_samp_factor = v0;
    for (int c = 1; c < 3; c++) ci.comp_info[c].h_samp_factor = ci.comp_info[c].v_samp_factor = 1;
    ci.dct_method = JDCT_ISLOW;
    jpeg_set_quality(&ci, quality, TRUE);
    jpeg_start_compress(&ci, TRUE);
    const int mh = 8 * v0, ch = (h + v0 - 1) / v0;
    std::vector<JSAMPROW> rows[3];
    for (int c = 0; c < 3; c++) rows[c].resize(size_t(c ? 8 : mh));
    JSAMPARRAY arrays[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
    while (ci.next_scanline < ci.image_height) {
        const int base = int(ci.next_scanline);
        for (int i = 0; i < mh; i++)
            rows[0][size_t(i)] = const_cast<uint8_t*>(planes[0]) + size_t(std::min(base + i, h - 1)) * pitches[0];
        for (int c = 1; c < 3; c++)
            for (int i = 0; i < 8; i++)
                rows[c][size_t(i)] = const_cast<uint8_t*>(planes[c]) + size_t(std::min(base / v0 + i, ch - 1)) * pitches[c];
        jpeg_write_raw_data(&ci, arrays, JDIMENSION(mh));
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    std::free(out);
    return outSize;
}

}  // namespace jpegbench
