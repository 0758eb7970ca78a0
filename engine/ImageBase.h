// The engine's image operations over the shared ORTL_OFFSCREEN record: the
// plane geometry each pixel-format code implies, creation of an image whose
// planes share one block of a memory context, release, whole-image and
// rectangle copies between images of one format, clones, in-place crops,
// and a small doubly linked image list. Failures travel up as result codes:
// 0 success, 2 bad argument, 3 format refused, 4 no memory.
#pragma once

#include "platform/mem.h"
#include "platform/mtypes.h"
#include "platform/offscreen.h"
#include "platform/rect.h"

constexpr MRESULT VELBRO_IMG_OK = 0;
constexpr MRESULT VELBRO_IMG_BADARG = 2;
constexpr MRESULT VELBRO_IMG_FORMAT = 3;
constexpr MRESULT VELBRO_IMG_NOMEM = 4;

// Fills format, width and height, clears pitches 0 to 2 and the three
// plane-row entries (when given), then sets them from the format's geometry.
// Subsampled chroma of an odd width or height has ceil(w / 2) columns and
// ceil(h / 2) rows, as the JPEG codec reads and writes it; a rectangle copy
// of an odd width or height likewise moves the chroma that ceil counts.
// Plane addresses are not touched. 2 for a null image or a negative size
// (nothing stored), 3 for a refused code (format and size already stored).
MRESULT SetImageHeaderReturnHeight(ORTL_OFFSCREEN* image, MInt32 width, MInt32 height,
                                   MUInt32 format, MInt32* planeRows);

// Plane count and the rows of each plane from the image's own format and
// height; `second` is only cleared. The count is 1 before the format is
// examined. 2 for a null pointer, 3 for a refused code.
MRESULT GetImageHeader(const ORTL_OFFSCREEN* image, MInt32* planeRows, MInt32* second,
                       MInt32* planeCount);

MRESULT VELBROCreateImage_WUN(ORTL_OFFSCREEN** out, MInt32 width, MInt32 height, MUInt32 format,
                              MMemContext context);
MRESULT VELBROFreeImage_WUN(ORTL_OFFSCREEN** image, MMemContext context);
MRESULT VELBROFreeImageData_WUN(ORTL_OFFSCREEN* image, MMemContext context);
MRESULT VELBROSetImage_WUN(ORTL_OFFSCREEN* image, MInt32 width, MInt32 height, MUInt32 format,
                           MUInt8* const planes[], const MInt32 pitches[]);

// Rectangles have exclusive right and bottom; null means the whole image.
MRESULT VELBROCopyImageROI_WUN(ORTL_OFFSCREEN* destination, const MRECT* destinationRect,
                               const ORTL_OFFSCREEN* source, const MRECT* sourceRect);
MRESULT VELBROCopyImage_WUN(ORTL_OFFSCREEN* destination, const ORTL_OFFSCREEN* source);
MRESULT VELBROCopyImageROIOddRect_WUN(ORTL_OFFSCREEN* destination, const MRECT* destinationRect,
                                      const ORTL_OFFSCREEN* source, const MRECT* sourceRect);
MRESULT VELBROCloneImage_WUN(ORTL_OFFSCREEN** out, const ORTL_OFFSCREEN* source,
                             MMemContext context);
MRESULT VELBROCloneImageROI_WUN(ORTL_OFFSCREEN** out, const ORTL_OFFSCREEN* source,
                                const MRECT* rect, MMemContext context);
MRESULT VELBROCropImage_WUN(ORTL_OFFSCREEN* image, const MRECT* rect);

// Image list. Nodes own their image and their pixel map.
struct VELBROImageLinkNode {
  ORTL_OFFSCREEN* image;
  MUInt8* map;
  MInt32 pos1;
  MInt32 pos2;
  VELBROImageLinkNode* next;
  VELBROImageLinkNode* prev;
};

struct VELBROImageLink {
  MInt32 count;
  VELBROImageLinkNode* first;
  VELBROImageLinkNode* current;
  VELBROImageLinkNode* last;
};

MRESULT VELBROInsertImageToLink_WUN(VELBROImageLink* list, const ORTL_OFFSCREEN* source,
                                    const MUInt8* map, MInt32 pos1, MInt32 pos2,
                                    MMemContext context);
MRESULT VELBROInsertImageToLinkROI_WUN(VELBROImageLink* list, const ORTL_OFFSCREEN* source,
                                       const MUInt8* map, const MRECT* rect, MInt32 pos1,
                                       MInt32 pos2, MMemContext context);
MRESULT VELBRORemoveFirstImage_WUN(VELBROImageLink* list, MMemContext context);
MRESULT VELBRORemoveLastImage_WUN(VELBROImageLink* list, MMemContext context);
MRESULT VELBROFreeImageLink_WUN(VELBROImageLink* list, MMemContext context);
MRESULT VELBROSetCurrentImageToFirstOne_WUN(VELBROImageLink* list);
MRESULT VELBROSetCurrentImageToLastOne_WUN(VELBROImageLink* list);
// 1 when a node was given (and the cursor moved), 0 when the cursor is null.
MInt32 VELBROGetCurrentImage_WUN(VELBROImageLink* list, ORTL_OFFSCREEN** image, MInt32 unused,
                                 MInt32* position);
MInt32 VELBROGetCurrentImageINV_WUN(VELBROImageLink* list, ORTL_OFFSCREEN** image, MUInt8** map,
                                    MInt32* position);
