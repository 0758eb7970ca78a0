// Graph-cut seam: inside a box around a face, on two small three-plane
// images, the cut of least colour mismatch (weighted down by the local
// gradient) between the face outline (source) and the box and other-face
// outlines (sink), reduced to the part holding the face centre and written as
// a 0/255 mask. Also the region-restricted variant and two blur measures.
#pragma once

#include "engine/gridGraph.h"
#include "platform/mem.h"
#include "platform/mtypes.h"
#include "platform/offscreen.h"
#include "platform/rect.h"

constexpr MUInt16 VELBRO_SEAM_TERMINAL = 4096;

// Face and box inclusive, small-image pixels; other rectangles inclusive too.
// The box is clipped to the image and the face and the other rectangles to
// the box; 2 (mask untouched) for images that are not two 0x604 images of one
// size, an empty box, or a face empty after clipping; 4 when the graph or the
// segment buffer cannot be had; else 0.
MInt32 PortionCut2(MUInt8* mask, const ORTL_OFFSCREEN* I1, const ORTL_OFFSCREEN* I2,
                   MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight, MInt32 faceBottom,
                   MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight, MInt32 boxBottom,
                   const MRECT* others, MInt32 count, MMemContext context);
// PortionCut2 with `base` added to every edge's capacity (at most 65535):
// cutting costs something where the two images agree too, so of the cuts
// that cross no mismatch the shortest wins. Where the images agree around
// the face the face side is then the face rectangle, not the whole box (with
// base 0 the nodes that no flow reaches count on the face side, and a cut
// through agreeing pixels is free anywhere); where they differ the cut still
// goes round the difference.
MInt32 VELBRO_PortionCutTight(MUInt8* mask, const ORTL_OFFSCREEN* I1, const ORTL_OFFSCREEN* I2,
                              MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight, MInt32 faceBottom,
                              MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight, MInt32 boxBottom,
                              const MRECT* others, MInt32 count, MUInt16 base, MMemContext context);
// The region mask (image coordinates, pitch = I1's width) limits the edges;
// *good, when given, tells whether the flow looked clean (good_GC).
MInt32 PortionCut3(MInt32* good, MUInt8* mask, const MUInt8* region, const ORTL_OFFSCREEN* I1,
                   const ORTL_OFFSCREEN* I2, MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight,
                   MInt32 faceBottom, MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight,
                   MInt32 boxBottom, MMemContext context);

// Links the outline of a rectangle (box coordinates after subtracting the
// box's left and top) to the terminals; corners are linked twice.
void set_terminal_rect(GridGraph_2D_4C* g, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom,
                       MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight, MInt32 boxBottom,
                       MUInt16 sourceCap, MUInt16 sinkCap);
// Keeps the 4-connected 255 area holding (x, y); a start that is not 255
// clears the map. 4 (map unchanged) when its work memory cannot be had.
MInt32 flood_fill(MInt32 x, MInt32 y, MUInt8* map, MInt32 w, MInt32 h, MMemContext context);
void set_face_mask(MUInt8* buffer, MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight,
                   MInt32 faceBottom, MInt32 boxLeft, MInt32 boxTop, MInt32 boxRight,
                   MInt32 boxBottom);
MInt32 good_GC(const GridGraph_2D_4C* g);

// The colour mismatch across the edge p-q over the gradient at both images.
MUInt16 VELBRO_SeamEdgeCap(const ORTL_OFFSCREEN* I1, const ORTL_OFFSCREEN* I2, MInt32 px,
                           MInt32 py, MInt32 qx, MInt32 qy);

MInt32 image_Blur_Metrics(const ORTL_OFFSCREEN* image, MInt32 left, MInt32 top, MInt32 right,
                          MInt32 bottom);
MInt32 image_Blur_Metrics_experiment(const ORTL_OFFSCREEN* image, MInt32 left, MInt32 top,
                                     MInt32 right, MInt32 bottom);
