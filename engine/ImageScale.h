// Scale-and-crop resampling into three full planes (format 0x604): each
// output pixel is the mean of a sparse grid of taps inside its N x N source
// block, for luma and chroma alike; N = 1 only converts to full planes.
// Sources: planar 4:2:0 (0x601), planar 4:2:2 (0x603), semi-planar 4:2:0
// with U first (0x801) or V first (0x802). Crop rectangles here have
// inclusive right and bottom.
#pragma once

#include "platform/mem.h"
#include "platform/mtypes.h"
#include "platform/offscreen.h"
#include "platform/rect.h"

// 0, or 2 for N < 1, a null image, a crop outside the source or a
// destination that is not a full-plane image large enough for the output.
// Sources of another format and N above 8 give 0 and write nothing; with
// allocate set, such a call allocates nothing and leaves the record as it was.
MRESULT YEV_ScaleCropImage(MMemContext context, const ORTL_OFFSCREEN* source,
                           ORTL_OFFSCREEN* destination, const MRECT* crop, MInt32 N,
                           MInt32 allocate);

// Refreshes the part of a small 0x604 image that covers a full-size
// rectangle; the small rectangle's left and top are made even in place.
// It writes into the caller's image: allocate must be 0 (2 otherwise).
MRESULT VELBRO_ScaleCropImage(MMemContext context, const ORTL_OFFSCREEN* source,
                              ORTL_OFFSCREEN* smallImage, const MRECT* fullRect, MRECT* smallRect,
                              MInt32 N, MInt32 allocate);

// The members: the crop is already shortened to whole 2N steps. Each writes
// at most the destination's width and height and nothing for a crop that
// does not lie inside the source.
#define VELBRO_RESAMPLE_DECL(name) \
  void name(const ORTL_OFFSCREEN* source, ORTL_OFFSCREEN* destination, const MRECT* crop);
#define VELBRO_RESAMPLE_DECL4(n)                     \
  VELBRO_RESAMPLE_DECL(ResampleImage##n##_YCBCR420_P)    \
  VELBRO_RESAMPLE_DECL(ResampleImage##n##_YCBCR420_YPUV) \
  VELBRO_RESAMPLE_DECL(ResampleImage##n##_YCBCR420_YPVU) \
  VELBRO_RESAMPLE_DECL(ResampleImage##n##_YCBCR422_P)
VELBRO_RESAMPLE_DECL4(1)
VELBRO_RESAMPLE_DECL4(2)
VELBRO_RESAMPLE_DECL4(3)
VELBRO_RESAMPLE_DECL4(4)
VELBRO_RESAMPLE_DECL4(5)
VELBRO_RESAMPLE_DECL4(6)
VELBRO_RESAMPLE_DECL4(7)
VELBRO_RESAMPLE_DECL4(8)
VELBRO_RESAMPLE_DECL(ResampleImage9_YCBCR420_P)
VELBRO_RESAMPLE_DECL(ResampleImage9_YCBCR420_YPVU)
VELBRO_RESAMPLE_DECL(ResampleImage10_YCBCR420_P)
VELBRO_RESAMPLE_DECL(ResampleImage10_YCBCR420_YPVU)
VELBRO_RESAMPLE_DECL(ResampleImage11_YCBCR420_P)
VELBRO_RESAMPLE_DECL(ResampleImage12_YCBCR420_P)
VELBRO_RESAMPLE_DECL(ResampleImage13_YCBCR420_P)
VELBRO_RESAMPLE_DECL(ResampleImage14_YCBCR420_P)
VELBRO_RESAMPLE_DECL(ResampleImage_4_3_YCBCR420_P)
#undef VELBRO_RESAMPLE_DECL4
#undef VELBRO_RESAMPLE_DECL
