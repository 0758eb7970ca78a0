// Cropped loads: a rectangle of an image, given in the coordinates of the
// whole image mapped onto W x H, decoded into a packed-RGB bitmap; and the
// same rectangle of a JPEG re-encoded strip by strip into a new stream.
#pragma once

#include "imageio/codecfactory.h"

// Load-list results. A JPEG rectangle with four odd sides has its left and
// right taken down to even; a non-JPEG crop rewrites the rectangle to the
// whole bitmap it filled.
MUInt32 MdBitmapLoadFilewithCropEx(ZEKO_HANDLE zeko, MStream stream, MInt32 width, MInt32 height,
                                   __tag_rect* rect, MBITMAP* bitmap);
MUInt32 MdBitmapLoadFilewithCrop(ZEKO_HANDLE zeko, MStream stream, MInt32 width, MInt32 height,
                                 __tag_rect* rect, MBITMAP* bitmap);
// 0x1008 when the file cannot be opened.
MUInt32 MdBitmapLoadFilewithCrop2(ZEKO_HANDLE zeko, const MChar* path, MInt32 width,
                                  MInt32 height, __tag_rect* rect, MBITMAP* bitmap);
// Output type 1 (BMP), 2 (JPEG, quality 90) or 8 (PNG). A rectangle with four
// odd sides has its right and bottom taken down to even. A failed region
// setting ends the strips with its code, a strip that delivers no row with
// 0x1006. On failure the source goes back to where it was.
MUInt32 MdBitmapJpgFileCrop(ZEKO_HANDLE zeko, MStream source, MInt32 width, MInt32 height,
                            __tag_rect* rect, MUInt32 outputType, MStream destination);
// 0x1006 when the source cannot be opened, 0x1007 for the destination.
MUInt32 MdBitmapJpgFileCrop2(ZEKO_HANDLE zeko, const MChar* sourcePath, MInt32 width,
                             MInt32 height, __tag_rect* rect, MUInt32 outputType,
                             const MChar* destinationPath);
