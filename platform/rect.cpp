// Rectangles (right and bottom exclusive), small colour-id facts, path
// helpers and the version text "major.minor.build.date".
#include <algorithm>
#include <cstring>

#include "platform/mem.h"
#include "platform/rect.h"

void ODX_PointSet(MPOINT* p, MInt32 x, MInt32 y) {
  if (p) *p = {x, y};
}

void ODX_PointOffset(MPOINT* p, MInt32 dx, MInt32 dy) {
  if (!p) return;
  p->x += dx;
  p->y += dy;
}

MBool ODX_PointIsEqual(const MPOINT* p, MInt32 x, MInt32 y) { return p && p->x == x && p->y == y; }

void ODX_SetRect(MRECT* r, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom) {
  if (r) *r = {left, top, right, bottom};
}

void ODX_SetRectEmpty(MRECT* r) {
  if (r) *r = {0, 0, 0, 0};
}

MBool ODX_PtInRect(const MRECT* r, MInt32 x, MInt32 y) {
  return r && r->left <= x && x < r->right && r->top <= y && y < r->bottom;
}

void ODX_OffsetRect(MRECT* r, MInt32 dx, MInt32 dy) {
  if (!r) return;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
}

void ODX_InflateRect(MRECT* r, MInt32 dl, MInt32 dt, MInt32 dr, MInt32 db) {
  if (!r) return;
  r->left -= dl;
  r->top -= dt;
  r->right += dr;
  r->bottom += db;
}

void ODX_NormalizeRect(MRECT* r) {
  if (!r) return;
  if (r->left > r->right) std::swap(r->left, r->right);
  if (r->top > r->bottom) std::swap(r->top, r->bottom);
}

MBool ODX_IsRectEmpty(const MRECT* r) { return !r || r->left >= r->right || r->top >= r->bottom; }

MBool ODX_IsRectNull(const MRECT* r) {
  return r && r->left == 0 && r->top == 0 && r->right == 0 && r->bottom == 0;
}

MInt32 ODX_GetRectWidth(const MRECT* r) { return r ? r->right - r->left : 0; }
MInt32 ODX_GetRectHeight(const MRECT* r) { return r ? r->bottom - r->top : 0; }

MSIZE ODX_GetRectSize(const MRECT* r) {
  if (!r) return {0, 0};
  return {r->right - r->left, r->bottom - r->top};
}

MPOINT ODX_RectTopLeft(const MRECT* r) { return r ? MPOINT{r->left, r->top} : MPOINT{-1, -1}; }
MPOINT ODX_RectBottomRight(const MRECT* r) { return r ? MPOINT{r->right, r->bottom} : MPOINT{-1, -1}; }

MPOINT ODX_RectCenterPoint(const MRECT* r) {
  if (!r) return {-1, -1};
  // Sums in 64 bits: two coordinates high in the range would overflow.
  return {MInt32((MInt64(r->left) + r->right) >> 1), MInt32((MInt64(r->top) + r->bottom) >> 1)};
}

MBool ODX_IntersectRect(MRECT* out, const MRECT* a, const MRECT* b) {
  if (!out || !a || !b) return 0;
  const MRECT r = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                   std::min(a->bottom, b->bottom)};
  *out = ODX_IsRectEmpty(&r) ? MRECT{0, 0, 0, 0} : r;
  return !ODX_IsRectEmpty(&r);
}

MBool ODX_UnionRect(MRECT* out, const MRECT* a, const MRECT* b) {
  if (!out || !a || !b) return 0;
  const MRECT r = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                   std::max(a->bottom, b->bottom)};
  *out = ODX_IsRectEmpty(&r) ? MRECT{0, 0, 0, 0} : r;
  return !ODX_IsRectEmpty(&r);
}

MBool ODX_EqualRect(const MRECT* a, const MRECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

MInt32 ODX_GetColorDepth(MUInt32 id) { return (id == 5 || id == 6) ? 16 : 24; }
MInt32 ODX_GetPixelBytes(MUInt32 id) { return (id == 5 || id == 6) ? 2 : 3; }

MInt32 ODX_U2Str(MUInt32 value, MChar* buffer, MInt32 size) {
  if (!buffer || size <= 0) return 0;
  MChar digits[10];
  MInt32 n = 0;
  do {
    digits[n++] = MChar('0' + value % 10);
    value /= 10;
  } while (value);
  const MInt32 keep = n < size ? n : size - 1;
  for (MInt32 i = 0; i < keep; ++i) buffer[i] = digits[n - 1 - i];
  buffer[keep] = 0;
  return keep;
}

MRESULT ODX_FormatVersionInfo(MInt32 major, MInt32 minor, MInt32 build, const MChar* date, MChar* buffer,
                              MInt32 size) {
  if (!date || !buffer || size <= 0) return 2;
  buffer[0] = 0;
  const MInt32 numbers[3] = {major, minor, build};
  MInt32 pos = 0;
  for (MInt32 i = 0; i < 3; ++i) {
    MChar digits[12];
    const MInt32 len = ODX_U2Str(MUInt32(numbers[i]), digits, sizeof(digits));
    // Each number needs room for at least one more character after it.
    if (pos + len + 1 >= size) {
      buffer[0] = 0;
      return 9;
    }
    std::memcpy(buffer + pos, digits, size_t(len));
    pos += len;
    if (i < 2) buffer[pos++] = '.';
    buffer[pos] = 0;
  }
  if (!date[0]) return 0;
  buffer[pos++] = '.';
  const MInt32 room = size - pos - 1;
  MInt32 n = 0;
  while (n < room && date[n]) {
    buffer[pos + n] = date[n];
    ++n;
  }
  buffer[pos + n] = 0;
  return 0;
}

MRESULT ODXUTILS_GetVersionInfo(MInt32* major, MInt32* minor, MInt32* build, MChar* buffer, MInt32 size) {
  if (major) *major = 1;
  if (minor) *minor = 2;
  if (build) *build = 0;
  if (buffer) ODX_FormatVersionInfo(1, 2, 0, "01302007", buffer, size);
  return 0;
}

namespace {
inline bool isSeparator(MChar c) { return c == '/' || c == '\\'; }
}  // namespace

const MChar* ODX_GetFileExt(const MChar* path) {
  if (!path) return nullptr;
  for (size_t i = std::strlen(path); i-- > 0;) {
    if (isSeparator(path[i])) return nullptr;
    if (path[i] == '.') return path + i;
  }
  return nullptr;
}

MRESULT ODX_SplitFullPath(MMemContext context, const MChar* path, MChar* directory, MChar* name,
                          MChar* extension) {
  if (!path || !path[0]) return 2;
  const size_t len = std::strlen(path);
  if (len >= size_t(ODX_PATH_MAX)) return 2;
  MChar* work = static_cast<MChar*>(MMemAlloc(context, ODX_PATH_MAX));
  if (!work) return 4;
  std::memcpy(work, path, len + 1);
  if (directory) directory[0] = 0;
  if (name) name[0] = 0;
  if (extension) extension[0] = 0;

  size_t stem = len;  // end of the name part
  bool extSeen = false;
  size_t i = len;
  for (; i-- > 0;) {
    if (isSeparator(work[i])) break;
    if (work[i] == '.' && !extSeen) {
      extSeen = true;
      if (extension) std::memcpy(extension, work + i, len - i + 1);
      stem = i;
    }
  }
  const size_t nameStart = (i == size_t(-1)) ? 0 : i + 1;
  if (name && stem > nameStart) {
    std::memcpy(name, work + nameStart, stem - nameStart);
    name[stem - nameStart] = 0;
  }
  if (directory && nameStart > 0) {
    std::memcpy(directory, work, nameStart);
    directory[nameStart] = 0;
  }
  MMemFree(context, work);
  return 0;
}

MRESULT ODX_GetFitinSize(const MRECT* outer, MRECT* rect, MInt32* scale) {
  if (!outer || !rect || ODX_IsRectEmpty(outer) || ODX_IsRectEmpty(rect)) return 2;
  const MInt64 ow = MInt64(outer->right) - outer->left, oh = MInt64(outer->bottom) - outer->top;
  const MInt64 w = MInt64(rect->right) - rect->left, h = MInt64(rect->bottom) - rect->top;
  if (w <= ow && h <= oh) {
    rect->left = MInt32(outer->left + ((ow - w) >> 1));
    rect->top = MInt32(outer->top + ((oh - h) >> 1));
    rect->right = MInt32(rect->left + w);
    rect->bottom = MInt32(rect->top + h);
    if (scale) *scale = 1000;
    return 0;
  }
  const MInt64 sx = 1000 * ow / w, sy = 1000 * oh / h;
  if (sx > sy) {
    const MInt64 nw = w * sy / 1000;
    MInt64 left = outer->left + ((ow - nw) >> 1);
    rect->top = outer->top;
    rect->bottom = outer->bottom;
    rect->right = MInt32(left + nw);
    if (nw == 0) --left;
    rect->left = MInt32(left);
    if (scale) *scale = MInt32(sy);
  } else {
    const MInt64 nh = h * sx / 1000;
    MInt64 top = outer->top + ((oh - nh) >> 1);
    rect->left = outer->left;
    rect->right = outer->right;
    rect->bottom = MInt32(top + nh);
    if (nh == 0) --top;
    rect->top = MInt32(top);
    if (scale) *scale = MInt32(sx);
  }
  return 0;
}
