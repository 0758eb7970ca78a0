// The GIF and raw-bitmap decoder components: their create functions for the
// component manager's registry. Both follow the codec component contract;
// the GIF one hands out 8-bit palette indexes of one frame at a time, the
// raw-bitmap one copies a region of a bitmap already in memory.
#pragma once

#include "imageio/codecfactory.h"

MUInt32 MDecoder_GIFCreate(ZEKO_HANDLE zeko, MCodecComponent** out);
MUInt32 MDecoder_MBitmapCreate(ZEKO_HANDLE zeko, MCodecComponent** out);
