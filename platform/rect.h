// Points and rectangles, colour depths of the small colour ids, fitting one
// rectangle's shape into another, path splitting, number and version text.
#pragma once

#include "platform/mtypes.h"

// Right and bottom lie outside the rectangle.
struct __tag_rect {
  MInt32 left;
  MInt32 top;
  MInt32 right;
  MInt32 bottom;
};
typedef __tag_rect MRECT;

struct __tag_point {
  MInt32 x;
  MInt32 y;
};
typedef __tag_point MPOINT;

struct __tag_size {
  MInt32 cx;
  MInt32 cy;
};
typedef __tag_size MSIZE;

void ODX_PointSet(MPOINT* p, MInt32 x, MInt32 y);
void ODX_PointOffset(MPOINT* p, MInt32 dx, MInt32 dy);
MBool ODX_PointIsEqual(const MPOINT* p, MInt32 x, MInt32 y);
void ODX_SetRect(MRECT* r, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom);
void ODX_SetRectEmpty(MRECT* r);
MBool ODX_PtInRect(const MRECT* r, MInt32 x, MInt32 y);
void ODX_OffsetRect(MRECT* r, MInt32 dx, MInt32 dy);
void ODX_InflateRect(MRECT* r, MInt32 dl, MInt32 dt, MInt32 dr, MInt32 db);
void ODX_NormalizeRect(MRECT* r);
MBool ODX_IsRectEmpty(const MRECT* r);
MBool ODX_IsRectNull(const MRECT* r);
MInt32 ODX_GetRectWidth(const MRECT* r);
MInt32 ODX_GetRectHeight(const MRECT* r);
MSIZE ODX_GetRectSize(const MRECT* r);
MPOINT ODX_RectTopLeft(const MRECT* r);
MPOINT ODX_RectBottomRight(const MRECT* r);
MPOINT ODX_RectCenterPoint(const MRECT* r);
MBool ODX_IntersectRect(MRECT* out, const MRECT* a, const MRECT* b);
MBool ODX_UnionRect(MRECT* out, const MRECT* a, const MRECT* b);
// Two rectangles with the same four values are equal (1), else 0.
MBool ODX_EqualRect(const MRECT* a, const MRECT* b);

MInt32 ODX_GetColorDepth(MUInt32 colorId);
MInt32 ODX_GetPixelBytes(MUInt32 colorId);

// Decimal digits of `value` and a terminator, cut to size - 1 digits; returns
// the digits written. Size 0 writes nothing and gives 0.
MInt32 ODX_U2Str(MUInt32 value, MChar* buffer, MInt32 size);
MRESULT ODX_FormatVersionInfo(MInt32 major, MInt32 minor, MInt32 build, const MChar* date,
                              MChar* buffer, MInt32 size);
MRESULT ODXUTILS_GetVersionInfo(MInt32* major, MInt32* minor, MInt32* build, MChar* buffer,
                                MInt32 size);
const MChar* ODX_GetFileExt(const MChar* path);
// Each output, when given, must hold ODX_PATH_MAX bytes; a path of
// ODX_PATH_MAX characters or more gives 2.
constexpr MInt32 ODX_PATH_MAX = 256;
MRESULT ODX_SplitFullPath(MMemContext context, const MChar* path, MChar* directory, MChar* name,
                          MChar* extension);
MRESULT ODX_GetFitinSize(const MRECT* outer, MRECT* rect, MInt32* scale);
