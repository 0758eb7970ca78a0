// Stepwise bitmap load: a JPEG decoded into a bitmap 16 rows per step, with
// optional RGB565 strip conversion, luma-indexed chroma offset tables, and a
// larger intermediate or same-size temporary bitmap finished at the end.
#pragma once

#include "imageio/codecfactory.h"

struct MdStepLoad;

// Intermediate rule and copy at end on, no strip conversion, decoder YUV
// range variant 0. 3 for a type other than JPEG.
MUInt32 MdBitmapLoadStart(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap,
                          MInt32 maxDivisor, MUInt32 resizeMode, MdStepLoad** out,
                          MInt32* stepCount);
MUInt32 MdBitmapLoadStartEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap,
                            MInt32 maxDivisor, MUInt32 resizeMode, MdStepLoad** out,
                            MInt32* stepCount, MUInt32 rgb565Strips);
// Tables: 256 signed offsets each, indexed by luma, added to U / V.
MUInt32 MdBitmapLoadStartExWithUVOffsetTable(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType,
                                             MBITMAP* bitmap, MInt32 maxDivisor,
                                             MUInt32 resizeMode, MdStepLoad** out,
                                             MInt32* stepCount, MUInt32 rgb565Strips,
                                             const MInt32* uTable, const MInt32* vTable);
// A failed step releases the handle.
MUInt32 MdBitmapLoadDoStep(MdStepLoad* load);
// Copies or scales a complete decode into the caller's bitmap (a copy-at-end
// load ended early leaves it alone) and releases the handle; always 0.
MUInt32 MdBitmapLoadEnd(MdStepLoad* load);
MUInt32 MdBitmapLoadEx(ZEKO_HANDLE zeko, MStream stream, MUInt32 fileType, MBITMAP* bitmap,
                       MUInt32 stepwise);
MUInt32 MdBitmapLoadEx2(ZEKO_HANDLE zeko, const MChar* path, MUInt32 fileType, MBITMAP* bitmap,
                        MUInt32 stepwise);
// The bitmap rows the load decodes into (the caller's or the temporary's).
const MBITMAP* MdBitmapLoadTarget(const MdStepLoad* load);
