// The planar image record that the detectors, the engine, the face detector
// and the front end exchange, and its pixel-format codes. The engine's own
// image operations (creation, copies, crops) live in engine/ImageBase.h.
#pragma once

#include "platform/mtypes.h"

// Pixel-format codes: family in the second byte (code / 256), variant in
// the low byte.
typedef MUInt32 ORTL_PixelFormat;

enum : MUInt32 {
  ORTL_PAF_RGB16_B5G6R5 = 0x101,
  ORTL_PAF_RGB16_105 = 0x105,
  ORTL_PAF_RGB24_201 = 0x201,
  ORTL_PAF_RGB24_B8G8R8 = 0x301,
  ORTL_PAF_RGB32_B8G8R8A8 = 0x302,
  ORTL_PAF_RGB24_R8G8B8 = 0x303,
  ORTL_PAF_RGB32_R8G8B8A8 = 0x304,
  ORTL_PAF_YUV444_401 = 0x401,
  ORTL_PAF_YUYV = 0x501,
  ORTL_PAF_YVYU = 0x502,
  ORTL_PAF_UYVY = 0x503,
  ORTL_PAF_VYUY = 0x504,
  ORTL_PAF_I420 = 0x601,        // planar 4:2:0
  ORTL_PAF_I420_H2V1 = 0x602,   // planar, chroma full width, half height
  ORTL_PAF_I422H = 0x603,       // planar 4:2:2
  ORTL_PAF_I444 = 0x604,        // planar 4:4:4
  ORTL_PAF_YV12 = 0x605,
  ORTL_PAF_YV16_H2V1 = 0x606,
  ORTL_PAF_YV16 = 0x607,
  ORTL_PAF_YV24 = 0x608,
  ORTL_PAF_GRAY = 0x701,        // one 8-bit plane
  ORTL_PAF_NV12 = 0x801,        // semi-planar 4:2:0, U first
  ORTL_PAF_NV21 = 0x802,        // semi-planar 4:2:0, V first
  ORTL_PAF_NV16 = 0x803,        // semi-planar, chroma full height
  ORTL_PAF_B03 = 0xB03,
};

// Plane 0 = Y (or the only plane), 1 = U (or interleaved chroma), 2 = V.
// The fourth plane and pitch are never set or read by the engine.
struct __tag_ORTL_OFFSCREEN {
  MUInt32 format;
  MInt32 width;
  MInt32 height;
  MUInt8* planes[4];
  MInt32 pitch[4];
};
typedef __tag_ORTL_OFFSCREEN ORTL_OFFSCREEN;
typedef ORTL_OFFSCREEN* LPORTL_OFFSCREEN;
