// Colour-convert context of a decoding codec handle: for one pair of
// OldColorIDs it converts rectangles of rows either through the pixel-row
// converters (packed RGB, palette and grey pairs) or through the colour
// post-processor (everything else, YUV above all), and forwards the palette
// and transparency settings to the row converter.
#pragma once

#include "imageio/mdconvert.h"
#include "postprocess/postprocess.h"

// Pixel descriptor of an OldColorID: id, bits per pixel, three channel masks.
struct MPIXEL {
  MUInt32 colorID;
  MUInt32 bits;
  MUInt32 mask[3];
  MUInt32 reserved[2];
};

struct MCC_HANDLE {
  MPP_HANDLE* pp;              // post-processor mode
  MDCONVERT* lineConverter;    // row-converter mode
  MUInt32 useLineConverter;
  void* ppWrapper;             // the MdPPWrapper owning pp (post-processor mode)
};

MCC_HANDLE* MCC_Init(ZEKO_HANDLE zeko, const MUInt32 options[11], const __tag_rect* destinationRect,
                     const MPIXEL* destination, const __tag_rect* sourceRect, const MPIXEL* source,
                     MUInt32 variantFlag, MUInt32 variantBits, MUInt32 singlePass);
// The engine MCC_Init takes for a pair: 1 the row converters, 0 the post-processor.
MUInt32 MCCUsesLineConverter(MUInt32 destination, MUInt32 source, MUInt32 singlePass);
MUInt32 MCC_Process(MCC_HANDLE* mcc, MUInt8* dstPlanes[3], const __tag_rect* rect, const MInt32 dstPitches[3],
                    void* unused, const MUInt8* srcPlanes[3], const MInt32 srcPitches[3]);
MUInt32 MCC_Process_ICO(MCC_HANDLE* mcc, MUInt8* dstPlanes[3], const __tag_rect* rect, const MInt32 dstPitches[3],
                        void* unused, const MUInt8* srcPlanes[3], const MInt32 srcPitches[3],
                        const MUInt8* maskPlanes[3], const MInt32 maskPitches[3]);
MUInt32 MCC_Align(MCC_HANDLE* mcc, __tag_rect* a, __tag_rect* b);
void MCC_Release(MCC_HANDLE* mcc);

// 3 in post-processor mode (nothing changes), 2 for a null context, else 0
// or the row converter's result.
MUInt32 MCC_SetTransColor(MCC_HANDLE* mcc, MUInt32 index);
MUInt32 MCC_SetBackGroundColor(MCC_HANDLE* mcc, MUInt32 colour);
MUInt32 MCC_SetbTransColorGif(MCC_HANDLE* mcc, MUInt32 flag);
MUInt32 MCC_SetbTransColorPng(MCC_HANDLE* mcc, MUInt32 flag);
MUInt32 MCC_SetdwTransColorGif(MCC_HANDLE* mcc, MUInt32 index);
MUInt32 MCC_SetbSupportTransparency(MCC_HANDLE* mcc, MUInt32 flag);
MUInt32 MCC_SetAlpha(MCC_HANDLE* mcc, MUInt32 alphaSet, MUInt32 alphaValue);
MUInt32 MCC_SetbTransColorICO(MCC_HANDLE* mcc, MUInt32 flag);
MUInt32 MCC_SetPalette(MCC_HANDLE* mcc, const MUInt8* sourcePalette, const MUInt8* destinationPalette);
MUInt32 MCC_SetFillMode(MCC_HANDLE* mcc, MUInt32 mode);

MUInt32 MUtilsFormat2MPixel(MUInt32 id, MPIXEL* out);
MUInt32 MUtilsGetColorSpacePanes(MUInt32 id);
