// The JPEG decoder component's object, for the framework's tests: the
// head every component starts with, the decoder's geometry, the regions of
// the next decode and the slot table at the end of the one block.
#pragma once

#include "imageio/codecfactory.h"
#include "jpeg/djpeg_api.h"

struct JpgDecComponent {
  MCodecComponent head;  // table, memMgr, zeko
  OVXJPG_DECODER decoder;
  MInt32 precision;
  MInt32 componentCount;
  MInt32 imageWidth, imageHeight;
  MInt32 outWidth, outHeight;
  __tag_rect sourceRegion;  // as the caller set it, image pixels
  __tag_rect decodeRegion;  // aligned to whole MCUs, image pixels
  __tag_rect outRegion;     // decodeRegion at the output scale
  MInt32 scale;             // 1, 2, 4 or 8
  OVXJPG_PROGRESS progress;
  MUInt32 outColor;
  MInt32 rgbInterleaved;
  MUInt32 nativeColor;
  MInt32 hFactor, vFactor;
  MInt32 planeSizes[3];
  MInt32 planePitches[3];
  MInt32 sequential;
  MInt32 samplingType;
  MInt32 mcuColumns, mcuRows;
  MInt32 mcuWidth, mcuHeight;
  MCodecComponentTable table;
};
