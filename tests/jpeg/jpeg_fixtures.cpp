// JPEG fixtures through libjpeg-turbo's API (see jpeg_fixtures.h).
#include "tests/jpeg/jpeg_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace jpegfix {

namespace {

// Produces JPEG files and reference data with libjpeg for decoder tests. Encode compresses pixels
// from MakeImage, which depend on its arguments alone, so equal options start from an equal image.
// DecodeRaw and ReadCoefficients give the library's own samples and quantised coefficients of a
// file, and Transcode rewrites a file's coefficients with other scans or restart settings. Each
// call sets up and destroys its own libjpeg objects, and a fatal library error ends the process,
// since the standard error manager's exit handler stays in place.
unsigned Next(unsigned& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

}  // namespace

std::vector<uint8_t> MakeImage(int width, int height, int components, Pattern pattern, unsigned seed) {
    std::vector<uint8_t> img(static_cast<size_t>(width) * height * components);
    // The unsigned product wraps by design and spreads neighbouring seeds far apart. The state
    // then advances in row, column and component order, so reordering the loops would change the
    // picture.
    unsigned s = seed * 2654435761u + 7;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < components; c++) {
                double v;
                // The divisor falls back to 1 for a one-pixel side, which avoids dividing by zero.
                const double fx = x / double(width > 1 ? width - 1 : 1), fy = y / double(height > 1 ? height - 1 : 1);
                switch (pattern) {
                    case Pattern::Smooth:
                        v = 128 + 90 * std::sin(2.1 * fx + 1.3 * c) * std::cos(1.7 * fy - 0.4 * c);
                        break;
                    case Pattern::Noise:
                        v = Next(s) & 255;
                        break;
                    default: {
                        // Gradients, a few hard edges and texture, like a photograph.
                        v = 60 + 120 * fx * (c == 0 ? 1.0 : 0.6) + 40 * std::sin(x * 0.37 + y * 0.11 + c);
                        // Inverts whole 13 x 9 pixel cells wherever the sum of the cell indices is
                        // a multiple of 5, which gives straight hard edges.
                        if (((x / 13) + (y / 9)) % 5 == 0) v = 255 - v;
                        // Paints a flat disc around (width / 2, height / 3) with squared radius
                        // width * height / 16: 16 pixels for a 64 x 64 image. Only the texture of
                        // -8 to 8 is added afterwards.
                        if ((x - width / 2) * (x - width / 2) + (y - height / 3) * (y - height / 3) <
                            (width * height) / 16)
                            v = 30 + 50 * c;
                        v += static_cast<int>(Next(s) % 17) - 8;
                    }
                }
                img[(static_cast<size_t>(y) * width + x) * components + c] =
                    static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return img;
}

std::vector<uint8_t> Encode(const EncodeOptions& o) {
    std::vector<uint8_t> img = MakeImage(o.width, o.height, o.components, o.pattern, o.seed);
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    err.emit_message = [](j_common_ptr, int) {};  // quiet about coarse quantisers
    jpeg_create_compress(&ci);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&ci, &out, &outSize);
    ci.image_width = static_cast<JDIMENSION>(o.width);
    ci.image_height = static_cast<JDIMENSION>(o.height);
    ci.input_components = o.components;
    ci.in_color_space = o.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the colour space set above, and resets quality, sampling and coding options, so all of
    // those are set after it.
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, o.quality, TRUE);
    if (o.sixteenBitQuant) {
        // Low frequencies fine, high frequencies coarser than 8 bits allow.
        unsigned int q[64];
        for (int k = 0; k < 64; k++) q[k] = static_cast<unsigned>(2 + 9 * ((k % 8) + (k / 8)) * ((k % 8) + (k / 8)));
        // Replaces the tables made by jpeg_set_quality. Scale 100 keeps the values as given, and
        // FALSE lets them exceed 255: the last entry is 2 + 9 * 14 * 14 = 1766, which needs a
        // 16-bit table.
        jpeg_add_quant_table(&ci, 0, q, 100, FALSE);
        jpeg_add_quant_table(&ci, 1, q, 100, FALSE);
    }
    if (o.components == 3) {
        ci.comp_info[0].h_samp_factor = o.h0;
        ci.comp_info[0].v_samp_factor = o.v0;
        // With chroma fixed at 1x1 the luma factors alone choose the subsampling: 2 and 2 give
        // 4:2:0.
        for (int c = 1; c < 3; c++) ci.comp_info[c].h_samp_factor = ci.comp_info[c].v_samp_factor = 1;
    }
    ci.optimize_coding = o.optimize ? TRUE : FALSE;
    ci.restart_interval = static_cast<unsigned>(o.restart);
    ci.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&ci, TRUE);
    const size_t stride = static_cast<size_t>(o.width) * o.components;
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = img.data() + ci.next_scanline * stride;
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    // The memory destination sets the final pointer and size in jpeg_finish_compress. Destroying
    // the compressor does not release that buffer, so it is copied and then freed here.
    std::vector<uint8_t> file(out, out + outSize);
    std::free(out);
    return file;
}

Planes DecodeRaw(const std::vector<uint8_t>& jpeg, int scaleDenom) {
    jpeg_decompress_struct di;
    jpeg_error_mgr err;
    di.err = jpeg_std_error(&err);
    jpeg_create_decompress(&di);
    jpeg_mem_src(&di, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&di, TRUE);
    // Reading the header resets the decompression options, so they are set after it, and before
    // jpeg_start_decompress fixes the output sizes.
    di.raw_data_out = TRUE;
    di.do_fancy_upsampling = FALSE;
    di.dct_method = JDCT_ISLOW;
    di.scale_num = 1;
    di.scale_denom = static_cast<unsigned>(scaleDenom);
    jpeg_start_decompress(&di);
    Planes p;
    p.components = di.num_components;
    // Raw reading delivers one full MCU row per call and needs room for at least this many lines:
    // 16 for 4:2:0 at full scale, 8 at 1/2.
    const int mcuLines = di.max_v_samp_factor * di.min_DCT_scaled_size;
    std::vector<std::vector<uint8_t>> buf(3);
    std::vector<std::vector<JSAMPROW>> rows(3);
    JSAMPARRAY arrays[3];
    int bw[3], lines[3];
    for (int c = 0; c < p.components; c++) {
        jpeg_component_info* ci = &di.comp_info[c];
        p.width[c] = static_cast<int>(ci->downsampled_width);
        p.height[c] = static_cast<int>(ci->downsampled_height);
        // The library writes whole blocks, past the visible width, so rows are longer than the
        // plane. The block size is taken per component because libjpeg may scale chroma less:
        // 4:2:0 at 1/2 uses 4 for luma but 8 for chroma, and both then deliver 8 lines.
        bw[c] = static_cast<int>(ci->width_in_blocks) * ci->DCT_scaled_size + 16;
        lines[c] = ci->v_samp_factor * ci->DCT_scaled_size;
        buf[c].resize(static_cast<size_t>(bw[c]) * lines[c]);
        rows[c].resize(lines[c]);
        for (int y = 0; y < lines[c]; y++) rows[c][y] = buf[c].data() + static_cast<size_t>(y) * bw[c];
        arrays[c] = rows[c].data();
        p.plane[c].assign(static_cast<size_t>(p.width[c]) * p.height[c], 0);
    }
    int mcuRow = 0;
    while (di.output_scanline < di.output_height) {
        if (jpeg_read_raw_data(&di, arrays, static_cast<JDIMENSION>(mcuLines)) == 0) break;
        for (int c = 0; c < p.components; c++)
            for (int y = 0; y < lines[c]; y++) {
                int oy = mcuRow * lines[c] + y;
                // The last MCU row usually runs past the image, and its extra lines are dropped.
                if (oy >= p.height[c]) break;
                std::memcpy(&p.plane[c][static_cast<size_t>(oy) * p.width[c]], rows[c][y], p.width[c]);
            }
        mcuRow++;
    }
    jpeg_finish_decompress(&di);
    jpeg_destroy_decompress(&di);
    return p;
}

Coefficients ReadCoefficients(const std::vector<uint8_t>& jpeg) {
    jpeg_decompress_struct di;
    jpeg_error_mgr err;
    di.err = jpeg_std_error(&err);
    jpeg_create_decompress(&di);
    jpeg_mem_src(&di, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&di, TRUE);
    // Returns quantised values without any inverse transform. The arrays belong to di, so
    // everything is copied out before it is destroyed.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&di);
    Coefficients k;
    k.components = di.num_components;
    for (int c = 0; c < k.components; c++) {
        jpeg_component_info* ci = &di.comp_info[c];
        k.widthInBlocks[c] = static_cast<int>(ci->width_in_blocks);
        k.heightInBlocks[c] = static_cast<int>(ci->height_in_blocks);
        for (int i = 0; i < 64; i++) k.quant[c][i] = ci->quant_table->quantval[i];
        k.block[c].resize(static_cast<size_t>(k.widthInBlocks[c]) * k.heightInBlocks[c] * 64);
        for (int by = 0; by < k.heightInBlocks[c]; by++) {
            // Fetches a single block row for reading only; the pointer is used before the next row
            // is requested.
            JBLOCKARRAY row = (*di.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&di), arrays[c],
                                                            static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < k.widthInBlocks[c]; bx++)
                for (int i = 0; i < 64; i++)
                    k.block[c][(static_cast<size_t>(by) * k.widthInBlocks[c] + bx) * 64 + i] = row[0][bx][i];
        }
    }
    jpeg_finish_decompress(&di);
    jpeg_destroy_decompress(&di);
    return k;
}

std::vector<uint8_t> Transcode(const std::vector<uint8_t>& jpeg, const TranscodeOptions& o) {
    jpeg_decompress_struct di;
    jpeg_error_mgr derr, cerr;
    di.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&di);
    jpeg_mem_src(&di, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&di, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&di);
    jpeg_compress_struct ci;
    ci.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&ci);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&ci, &out, &outSize);
    // Resets the compressor to defaults before copying size, sampling and quantisers, so the scan
    // script, restart interval and coding options have to come after it.
    jpeg_copy_critical_parameters(&di, &ci);
    // Lives at function scope because ci keeps only a pointer to the scans and reads them until
    // compression has finished.
    std::vector<jpeg_scan_info> scans;
    // A simple progression takes precedence over a script; with neither, the default sequential
    // layout is written.
    if (o.simpleProgression) {
        jpeg_simple_progression(&ci);
    } else if (!o.script.empty()) {
        for (const Scan& s : o.script) {
            jpeg_scan_info si{};
            si.comps_in_scan = static_cast<int>(s.components.size());
            for (size_t i = 0; i < s.components.size(); i++) si.component_index[i] = s.components[i];
            si.Ss = s.Ss;
            si.Se = s.Se;
            si.Ah = s.Ah;
            si.Al = s.Al;
            scans.push_back(si);
        }
        // Taken only once the vector is complete, since growing it could move the scans.
        ci.scan_info = scans.data();
        ci.num_scans = static_cast<int>(scans.size());
    }
    ci.restart_interval = static_cast<unsigned>(o.restart);
    ci.optimize_coding = o.optimize ? TRUE : FALSE;
    // Only registers the arrays; the coefficients are read from di's memory during
    // jpeg_finish_compress, so di has to stay alive until that returns.
    jpeg_write_coefficients(&ci, arrays);
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    jpeg_finish_decompress(&di);
    jpeg_destroy_decompress(&di);
    std::vector<uint8_t> file(out, out + outSize);
    std::free(out);
    return file;
}

}  // namespace jpegfix
