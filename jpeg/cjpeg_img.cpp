// Image layer of the row call: cuts a band of rows (or the whole coefficient
// array) into MCUs in raster order, keeps the absolute MCU position, grows the
// height when it was not declared, and reports progress after every MCU row.
// For a declared height the band is cut at the rows still missing, so rows
// past the image are never read or coded. Every band but the one that ends
// the image must be whole MCU rows (JpgEncCheckBand refuses it otherwise).
#include "jpeg/cjpeg_img.h"

namespace {

inline MUInt32 Report(JpgEncoder* enc, MInt32 percent) {
    if (enc->progress && enc->progress(percent, enc->progressUser) != 0) return OVXJPG_ERR_STOPPED;
    return OVXJPG_OK;
}

}  // namespace

MUInt32 JpgEncCheckBand(const JpgEncoder* enc, MInt32 rows) {
    const MInt32 mh = 8 * enc->vmax;
    // A band of partial MCU rows is coded padded to whole rows, and the next
    // call starts on a new MCU row: only the band that ends the image may be
    // one. With a growing height such a band ends the image.
    if (enc->bandEnded) return OVXJPG_ERR_PARAM;
    if (rows % mh == 0) return OVXJPG_OK;
    if (enc->heightGrows) return OVXJPG_OK;
    MInt64 left = static_cast<MInt64>(enc->height) - static_cast<MInt64>(enc->mcuRow) * mh;
    return rows >= left ? OVXJPG_OK : OVXJPG_ERR_PARAM;
}

MUInt32 JpgEncImage(JpgEncoder* enc, MInt32 width, MInt32 rows) {
    const MInt32 mh = 8 * enc->vmax;
    if (enc->heightGrows && rows % mh) enc->bandEnded = 1;
    if (enc->heightGrows) {
        if (static_cast<MInt64>(enc->height) + rows > 65535) return OVXJPG_ERR_PARAM;
        enc->height += rows;
    } else {
        MInt64 left = static_cast<MInt64>(enc->height) - static_cast<MInt64>(enc->mcuRow) * mh;
        if (left < 0) left = 0;
        if (rows > left) rows = static_cast<MInt32>(left);
    }
    enc->wholeRows = enc->height / mh;
    enc->mcuRows = (enc->height + mh - 1) / mh;
    MInt64 mcus = static_cast<MInt64>(enc->mcusPerRow) * ((rows + mh - 1) / mh);
    for (MInt32 c = 0; c < enc->numComps; c++) {
        JpgEncComp& comp = enc->comp[c];
        comp.width = static_cast<MInt32>((static_cast<MInt64>(comp.h) * width + enc->hmax - 1) / enc->hmax);
        comp.height = static_cast<MInt32>((static_cast<MInt64>(comp.v) * rows + enc->vmax - 1) / enc->vmax);
    }
    MInt32 bandCol = 0, bandRow = 0;
    for (MInt64 i = 0; i < mcus; i++) {
        enc->dataCoded = 1;
        MUInt32 r = enc->layer == 1 ? JpgEncCoefMCU(enc, bandCol, bandRow)
                                    : JpgEncYCbCrMCU(enc, bandCol, bandRow, rows);
        if (r) return r;
        bandCol++;
        enc->mcuCol++;
        if (enc->mcuCol >= enc->mcusPerRow) {
            enc->mcuCol = 0;
            bandCol = 0;
            enc->mcuRow++;
            bandRow++;
            r = Report(enc, static_cast<MInt32>(100LL * enc->mcuRow / (enc->mcuRows ? enc->mcuRows : 1)));
            if (r) return r;
        }
    }
    return Report(enc, 100);
}
