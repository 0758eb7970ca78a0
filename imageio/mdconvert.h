// Pixel-row converters between packed RGB, palette and grey OldColorIDs: a
// context per (source, destination) pair picks one row function (plain,
// fill-mode or icon) and a flag that exchanges the outer colour channels,
// and keeps the palette and transparency settings the rows are made with.
#pragma once

#include "imageio/mdutils.h"

struct MDCONVERT;
typedef void (*MdRowFunction)(const MUInt8* src, MUInt8* dst, MInt32 width, MDCONVERT* ctx);
typedef void (*MdIcoRowFunction)(const MUInt8* src, const MUInt8* mask, MUInt8* dst, MInt32 width,
                                 MDCONVERT* ctx);

struct MDCONVERT {
  MUInt32 key;  // source OldColorID << 16 | destination OldColorID
  MUInt32 sourceDepth;
  MUInt32 destinationDepth;
  MUInt8* sourcePalette;       // 4 bytes per entry, 1 << sourceDepth entries
  MUInt8* destinationPalette;  // kept copy; no converter reads it
  void* paletteWord;           // the second word MdGetPalette gives; nothing sets it
  MdRowFunction rowFunction;
  MdIcoRowFunction icoRowFunction;
  MUInt32 swapRB;
  MUInt32 transColor;  // 255: alpha 255 is opaque; else alpha 0 is
  MUInt32 transparency;
  MUInt32 pngTransparency;
  MUInt32 supportTransparency;
  MUInt32 gifTransIndex;
  MUInt32 background;
  MUInt32 backgroundSet;
  MUInt32 gifTransparency;
  MUInt32 icoTransparency;
  MUInt32 alphaSet;
  MUInt32 alphaValue;
};

MUInt32 MdInitConvert(MUInt32 key, MDCONVERT** out);
void MdUninitConvert(MDCONVERT* ctx);
void MdConvertLine(const MUInt8* src, MUInt8* dst, MInt32 width, MDCONVERT* ctx);
// Converts nothing when the context has no icon converter.
void MdConvertLine_ICO(const MUInt8* src, const MUInt8* mask, MUInt8* dst, MInt32 width, MDCONVERT* ctx);
// One row without palette or settings: 3 for a pair without converter and
// for 4- and 8-bit palette sources (they need a palette), else 0.
MUInt32 MdConvertRGB(const MUInt8* src, MUInt8* dst, MUInt32 sourceId, MUInt32 destinationId, MInt32 width);

void MdSetTransColor(MDCONVERT* ctx, MUInt32 value);
void MdSetBackGroundColor(MDCONVERT* ctx, MUInt32 colour);
void MdSetbTransColorGif(MDCONVERT* ctx, MUInt32 flag);
void MdSetbTransColorPng(MDCONVERT* ctx, MUInt32 flag);
void MdSetdwTransColorGif(MDCONVERT* ctx, MUInt32 index);
void MdSetbSupportTransparency(MDCONVERT* ctx, MUInt32 flag);
void MdSetAlpha(MDCONVERT* ctx, MUInt32 set, MUInt32 value);
MUInt32 MdSetPallette(MDCONVERT* ctx, const MUInt8* sourcePalette, const MUInt8* destinationPalette);
MUInt32 MdSetFillMode(MDCONVERT* ctx, MUInt32 mode);
void MdSetbICOTransColor(MDCONVERT* ctx, MUInt32 flag);
MUInt32 MdGetPalette(MDCONVERT* ctx, MUInt8** palette, void** word);
MUInt8 _MdGetAlphaValue(const MDCONVERT* ctx, MUInt8 a);
// Selects the row function of ctx->key: 0, or 3 with none.
MUInt32 _MdInitFunc(MDCONVERT* ctx);

// The dispatch table, for tests and tools: one row per pair.
struct MdConvertPair {
  MUInt32 source, destination;
  const char* name;  // converter name without the _MdConvert prefix
  MdRowFunction plain;
  MdRowFunction fill;  // null: no fill-mode variant
  MUInt32 swapRB;
};
extern const MdConvertPair g_mdConvertPairs[];
extern const MUInt32 g_mdConvertPairCount;
