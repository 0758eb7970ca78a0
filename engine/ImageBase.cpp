// Engine image operations. An image made here owns two blocks of its memory
// context: the record and one block holding every plane back to back, each
// pitch rounded up to a multiple of 4. Subsampled chroma of an odd size gets
// the extra half-covered column or row (ceil(w / 2), ceil(h / 2)), as JPEG
// lays it out; even sizes are unaffected. Copies check both rectangles against
// their images and the plane addresses against null before any byte moves;
// rows are moved with overlap allowed, which the in-place crop relies on.
#include "engine/ImageBase.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Pitches are 64-bit because a width near the 32-bit limit times four bytes does not fit in 32
// bits; callers that store them must check the range first. Planes a format does not have keep
// pitch 0 and rows 0, so sums over all three entries stay right.
struct Geometry {
  MInt32 planes;
  MInt64 pitch[3];
  MInt32 rows[3];
};

inline MInt64 round4(MInt64 n) { return (n + 3) & ~MInt64(3); }
// Subsampled chroma samples of n luma samples: the last one of an odd n is
// half covered but still stored.
inline MInt64 half(MInt64 n) { return (n + 1) / 2; }

// Plane geometry of a code for a w x h image; false for a refused code.
bool geometryOf(MUInt32 format, MInt64 w, MInt32 h, Geometry* g) {
  *g = Geometry{};
  // The low byte is the variant and the rest is the family: 0x605 is family 6, variant 5.
  const MUInt32 family = format >> 8;
  const MUInt32 variant = format & 0xFF;
  const MInt64 p0 = round4(w);
  switch (family) {
    case 3:
      if (variant < 1 || variant > 4) return false;
      g->planes = 1;
      // Four-byte pixels already give a multiple of 4. Three-byte pixels need padding: a width of
      // 5 takes 15 bytes and gets a pitch of 16.
      g->pitch[0] = (variant == 2 || variant == 4) ? 4 * w : round4(3 * w);
      g->rows[0] = h;
      return true;
    case 4:
      if (variant < 1 || variant > 4) return false;
      g->planes = 1;
      g->pitch[0] = round4(3 * w);
      g->rows[0] = h;
      return true;
    case 5:
      if (variant < 1 || variant > 8) return false;
      g->planes = 1;
      g->pitch[0] = round4(2 * w);
      g->rows[0] = h;
      return true;
    case 6: {
      if (variant < 1 || variant > 8) return false;
      // Variants 5 to 8 repeat the plane sizes of 1 to 4. For 0x606, (6 - 1) % 4 is 1: chroma of
      // full width and half height.
      const MUInt32 kind = (variant - 1) % 4;  // 0: 4:2:0, 1: half height, 2: 4:2:2, 3: 4:4:4
      g->planes = 3;
      g->pitch[0] = p0;
      g->rows[0] = h;
      g->pitch[1] = (kind == 0 || kind == 2) ? round4(half(w)) : p0;
      g->rows[1] = (kind == 0 || kind == 1) ? MInt32(half(h)) : h;
      g->pitch[2] = g->pitch[1];
      g->rows[2] = g->rows[1];
      return true;
    }
    case 7:
      if (variant != 1) return false;
      g->planes = 1;
      g->pitch[0] = p0;
      g->rows[0] = h;
      return true;
    case 8:
      if (variant < 1 || variant > 3) return false;
      g->planes = 2;
      g->pitch[0] = p0;
      g->rows[0] = h;
      // Interleaved chroma holds two bytes per pair, so a row needs w rounded up to even. The luma
      // pitch covers that even for an odd width: w = 5 needs 6 bytes and the pitch is 8.
      g->pitch[1] = p0;
      g->rows[1] = variant == 3 ? h : MInt32(half(h));
      return true;
    default:
      return false;
  }
}

// An empty rectangle passes, and so does one that touches the right or bottom edge, since those
// sides are exclusive. The chained comparisons also refuse inverted rectangles, so callers can
// subtract sides without getting a negative size.
inline bool rectInside(const MRECT& r, const ORTL_OFFSCREEN* img) {
  return r.left >= 0 && r.left <= r.right && r.right <= img->width && r.top >= 0 &&
         r.top <= r.bottom && r.bottom <= img->height;
}

// The row is widened before it is multiplied by the pitch, so on 64-bit platforms the offset of a
// large plane does not wrap at 32 bits.
inline MUInt8* rowAt(MUInt8* plane, MInt32 pitch, MInt64 row, MInt64 byteX) {
  return plane + static_cast<ptrdiff_t>(row) * pitch + static_cast<ptrdiff_t>(byteX);
}

// Moves `rows` rows of `bytes` bytes between two planes.
void copyRows(MUInt8* dst, MInt32 dstPitch, MInt64 dx, MInt64 dy, const MUInt8* src,
              MInt32 srcPitch, MInt64 sx, MInt64 sy, MInt64 bytes, MInt64 rows) {
  if (bytes <= 0 || rows <= 0) return;
  for (MInt64 i = 0; i < rows; ++i) {
    // Rows go from the top down. memmove covers overlap inside one row; overlap between rows is
    // right when data moves towards lower addresses, as in a crop, because each source row is then
    // read before a later write can reach it.
    std::memmove(rowAt(dst, dstPitch, dy + i, dx),
                 rowAt(const_cast<MUInt8*>(src), srcPitch, sy + i, sx), size_t(bytes));
  }
}

// The checks shared by both rectangle copies; fills the resolved rectangles.
MRESULT checkCopy(const ORTL_OFFSCREEN* dst, const MRECT* dstRect, const ORTL_OFFSCREEN* src,
                  const MRECT* srcRect, MRECT* d, MRECT* s) {
  if (!dst || !src || dst->format != src->format) return VELBRO_IMG_BADARG;
  *d = dstRect ? *dstRect : MRECT{0, 0, dst->width, dst->height};
  *s = srcRect ? *srcRect : MRECT{0, 0, src->width, src->height};
  if (!rectInside(*d, dst) || !rectInside(*s, src)) return VELBRO_IMG_BADARG;
  // The copies do not scale, so both rectangles must have the same size. A null rectangle has
  // already become the whole image here, which means two images of different size need at least
  // one explicit rectangle.
  if (d->right - d->left != s->right - s->left || d->bottom - d->top != s->bottom - s->top)
    return VELBRO_IMG_BADARG;
  return VELBRO_IMG_OK;
}

// Planes that a copy of the format touches must exist on both sides.
bool planesPresent(const ORTL_OFFSCREEN* a, const ORTL_OFFSCREEN* b, MInt32 planes) {
  for (MInt32 i = 0; i < planes; ++i)
    if (!a->planes[i] || !b->planes[i]) return false;
  return true;
}

// An unknown family also yields 1, so a caller has to refuse such formats itself before relying on
// this count.
MInt32 planesOfFamily(MUInt32 format) {
  switch (format >> 8) {
    case 6: return 3;
    case 8: return 2;
    default: return 1;
  }
}

}  // namespace

// Fills format, size and pitches but leaves the plane pointers alone, which the crop depends on.
// For a refused format the size and format are already stored, while the pitches and row counts
// are zero.
MRESULT SetImageHeaderReturnHeight(ORTL_OFFSCREEN* image, MInt32 width, MInt32 height,
                                   MUInt32 format, MInt32* planeRows) {
  if (!image || width < 0 || height < 0) return VELBRO_IMG_BADARG;
  image->format = format;
  image->width = width;
  image->height = height;
  for (int i = 0; i < 3; ++i) image->pitch[i] = 0;
  if (planeRows)
    for (int i = 0; i < 3; ++i) planeRows[i] = 0;
  Geometry g;
  if (!geometryOf(format, width, height, &g)) return VELBRO_IMG_FORMAT;
  // All pitches are checked before the first is stored, so a refusal leaves them all zero. For
  // example, 0x302 at a width of 600000000 needs a pitch of 2400000000, which is beyond the 32-bit
  // field.
  for (int i = 0; i < 3; ++i)
    if (g.pitch[i] > INT32_MAX) return VELBRO_IMG_BADARG;
  for (int i = 0; i < 3; ++i) {
    image->pitch[i] = MInt32(g.pitch[i]);
    if (planeRows) planeRows[i] = g.rows[i];
  }
  return VELBRO_IMG_OK;
}

// Row counts are worked out again from format and size; the pitches in the record play no part.
// For a refused format the plane count stays 1 and planeRows is not written. The second array
// receives zeros in either case.
MRESULT GetImageHeader(const ORTL_OFFSCREEN* image, MInt32* planeRows, MInt32* second,
                       MInt32* planeCount) {
  if (!image || !planeRows || !second || !planeCount) return VELBRO_IMG_BADARG;
  *planeCount = 1;
  for (int i = 0; i < 3; ++i) second[i] = 0;
  Geometry g;
  if (!geometryOf(image->format, image->width, image->height, &g)) return VELBRO_IMG_FORMAT;
  *planeCount = g.planes;
  for (int i = 0; i < 3; ++i) planeRows[i] = g.rows[i];
  return VELBRO_IMG_OK;
}

MRESULT VELBROCreateImage_WUN(ORTL_OFFSCREEN** out, MInt32 width, MInt32 height, MUInt32 format,
                              MMemContext context) {
  if (!out) return VELBRO_IMG_BADARG;
  *out = nullptr;
  if (width < 0 || height < 0) return VELBRO_IMG_BADARG;
  auto* img = static_cast<ORTL_OFFSCREEN*>(MMemAlloc(context, sizeof(ORTL_OFFSCREEN)));
  if (!img) return VELBRO_IMG_NOMEM;
  std::memset(img, 0, sizeof(*img));
  MInt32 rows[3];
  const MRESULT hr = SetImageHeaderReturnHeight(img, width, height, format, rows);
  if (hr != VELBRO_IMG_OK) {
    MMemFree(context, img);
    return hr;
  }
  // Missing planes add nothing. A 5 x 3 image of 0x601 has pitches 8, 4, 4 and rows 3, 2, 2, so
  // the block is 24 + 8 + 8 = 40 bytes.
  MInt64 bytes = 0;
  for (int i = 0; i < 3; ++i) bytes += MInt64(img->pitch[i]) * rows[i];
  // The pool counts in 32 bits; a block that cannot be expressed is no memory.
  void* block = bytes <= MInt64(UINT32_MAX) - 64 ? MMemAlloc(context, MUInt32(bytes)) : nullptr;
  if (!block) {
    MMemFree(context, img);
    return VELBRO_IMG_NOMEM;
  }
  // This cannot fail, as the same arguments were accepted when the header was filled. The plane
  // count decides which pointers stay null; in the 5 x 3 example the planes start at bytes 0, 24
  // and 32.
  Geometry g;
  geometryOf(format, width, height, &g);
  img->planes[0] = static_cast<MUInt8*>(block);
  img->planes[1] = g.planes > 1 ? img->planes[0] + size_t(rows[0]) * size_t(img->pitch[0]) : nullptr;
  img->planes[2] = g.planes > 2 ? img->planes[1] + size_t(rows[1]) * size_t(img->pitch[1]) : nullptr;
  *out = img;
  return VELBRO_IMG_OK;
}

// Planes 1 and 2 lie inside the block of plane 0 and must not be freed separately. The context has
// to be the one both blocks came from. The caller's pointer is cleared, so a repeated call does
// nothing.
MRESULT VELBROFreeImage_WUN(ORTL_OFFSCREEN** image, MMemContext context) {
  if (!image || !*image) return VELBRO_IMG_OK;
  if ((*image)->planes[0]) MMemFree(context, (*image)->planes[0]);
  MMemFree(context, *image);
  *image = nullptr;
  return VELBRO_IMG_OK;
}

// Releases the pixels but keeps the record, for records whose storage belongs to someone else.
// Size, format and pitches stay as they were.
MRESULT VELBROFreeImageData_WUN(ORTL_OFFSCREEN* image, MMemContext context) {
  if (!image) return VELBRO_IMG_OK;
  if (image->planes[0]) MMemFree(context, image->planes[0]);
  // Every plane lived in that block: a later free of the image must not see it.
  for (int i = 0; i < 3; ++i) image->planes[i] = nullptr;
  return VELBRO_IMG_OK;
}

// Stores the caller's addresses and copies no pixels, so the buffers must outlive every use of the
// image. Pitches are taken as given and need not be multiples of 4.
MRESULT VELBROSetImage_WUN(ORTL_OFFSCREEN* image, MInt32 width, MInt32 height, MUInt32 format,
                           MUInt8* const planes[], const MInt32 pitches[]) {
  if (!image || !planes || !pitches) return VELBRO_IMG_BADARG;
  image->width = width;
  image->height = height;
  image->format = format;
  Geometry g;
  // A format without known geometry is treated as one plane. Entries from n upwards keep their
  // former contents, so a reused record can still hold old pointers there.
  const MInt32 n = geometryOf(format, width, height, &g) ? g.planes : 1;
  for (MInt32 i = 0; i < n; ++i) {
    image->planes[i] = planes[i];
    image->pitch[i] = pitches[i];
  }
  return VELBRO_IMG_OK;
}

MRESULT VELBROCopyImageROI_WUN(ORTL_OFFSCREEN* dst, const MRECT* dstRect,
                               const ORTL_OFFSCREEN* src, const MRECT* srcRect) {
  MRECT d, s;
  const MRESULT cr = checkCopy(dst, dstRect, src, srcRect, &d, &s);
  if (cr != VELBRO_IMG_OK) return cr;
  const MInt64 w = d.right - d.left, h = d.bottom - d.top;
  const MInt64 dx = d.left, dy = d.top, sx = s.left, sy = s.top;
  const MUInt32 f = dst->format;
  const MUInt32 family = f >> 8;
  // Must come before the plane check, because planesOfFamily answers 1 for an unknown family.
  if (family != 3 && family != 4 && family != 5 && family != 6 && family != 7 && family != 8)
    return VELBRO_IMG_FORMAT;
  if (!planesPresent(dst, src, planesOfFamily(f))) return VELBRO_IMG_BADARG;
  if (w == 0 || h == 0) return VELBRO_IMG_OK;

  auto plane = [&](int i, MInt64 bx, MInt64 by, MInt64 sbx, MInt64 sby, MInt64 bytes, MInt64 rows) {
    copyRows(dst->planes[i], dst->pitch[i], bx, by, src->planes[i], src->pitch[i], sbx, sby, bytes,
             rows);
  };
  if ((f >= 0x301 && f <= 0x304) || (f >= 0x401 && f <= 0x404)) {
    // Rectangle columns count pixels while the row copy counts bytes: a left side of 10 becomes
    // byte 40 for 0x302 and byte 30 for 0x301.
    const MInt64 bpp = (f == 0x302 || f == 0x304) ? 4 : 3;
    plane(0, bpp * dx, dy, bpp * sx, sy, bpp * w, h);
    return VELBRO_IMG_OK;
  }
  if (f >= 0x501 && f <= 0x508) {
    plane(0, 2 * dx, dy, 2 * sx, sy, 2 * w, h);
    return VELBRO_IMG_OK;
  }
  if (f == 0x701) {
    plane(0, dx, dy, sx, sy, w, h);
    return VELBRO_IMG_OK;
  }
  if (family == 6) {
    plane(0, dx, dy, sx, sy, w, h);
    MInt64 cdx, cdy, csx, csy, cw, ch;
    switch (f) {
      case 0x601: case 0x605:
        // Starts round down and lengths round up, which cannot pass the ceil(width / 2) samples of
        // a chroma row. With a width of 6, left 3 and w = 3, the copy starts at sample 1 and takes
        // 2, ending at the last of the 3 samples.
        cdx = dx / 2; cdy = dy / 2; csx = sx / 2; csy = sy / 2; cw = half(w); ch = half(h); break;
      case 0x602: case 0x606:
        cdx = dx; cdy = dy / 2; csx = sx; csy = sy / 2; cw = w; ch = half(h); break;
      case 0x603: case 0x607:
        cdx = dx / 2; cdy = dy; csx = sx / 2; csy = sy; cw = half(w); ch = h; break;
      case 0x604: case 0x608:
        cdx = dx; cdy = dy; csx = sx; csy = sy; cw = w; ch = h; break;
      default:
        return VELBRO_IMG_FORMAT;
    }
    for (MInt64 r = 0; r < ch; ++r) {
      plane(1, cdx, cdy + r, csx, csy + r, cw, 1);
      plane(2, cdx, cdy + r, csx, csy + r, cw, 1);
    }
    return VELBRO_IMG_OK;
  }
  // family 8
  plane(0, dx, dy, sx, sy, w, h);
  if (f == 0x801 || f == 0x802) {
    // A run ending inside a chroma pair on both sides takes the pair's
    // second byte too.
    const MInt64 bytes = w + (((dx + w) & 1) && ((sx + w) & 1) ? 1 : 0);
    // Two chroma bytes serve two luma columns, so byte columns match luma columns and dx is not
    // halved; rows are. With dx = 0, sx = 2 and w = 5 both runs end inside a pair, and 6 bytes
    // move instead of 5.
    plane(1, dx, dy / 2, sx, sy / 2, bytes, half(h));
  } else if (f == 0x803) {
    plane(1, dx, dy, sx, sy, w, h);
  } else {
    return VELBRO_IMG_FORMAT;
  }
  return VELBRO_IMG_OK;
}

MRESULT VELBROCopyImage_WUN(ORTL_OFFSCREEN* destination, const ORTL_OFFSCREEN* source) {
  if (!destination || !source) return VELBRO_IMG_BADARG;
  if (destination->width != source->width || destination->height != source->height)
    return VELBRO_IMG_BADARG;
  return VELBROCopyImageROI_WUN(destination, nullptr, source, nullptr);
}

// Odd corners: the chroma that belongs to a destination position is taken
// from the nearest source chroma sample of the same parity, and every chroma
// run is clipped to both chroma planes, so no corner can reach outside them.
MRESULT VELBROCopyImageROIOddRect_WUN(ORTL_OFFSCREEN* dst, const MRECT* dstRect,
                                      const ORTL_OFFSCREEN* src, const MRECT* srcRect) {
  MRECT d, s;
  const MRESULT cr = checkCopy(dst, dstRect, src, srcRect, &d, &s);
  if (cr != VELBRO_IMG_OK) return cr;
  const MUInt32 f = dst->format;
  const MUInt32 family = f >> 8;
  const MInt64 w = d.right - d.left, h = d.bottom - d.top;
  const MInt64 dx = d.left, dy = d.top, sx = s.left, sy = s.top;
  if (family == 5) {
    if (f > 0x504) return VELBRO_IMG_FORMAT;
    if (!planesPresent(dst, src, 1)) return VELBRO_IMG_BADARG;
    copyRows(dst->planes[0], dst->pitch[0], 2 * dx, dy, src->planes[0], src->pitch[0], 2 * sx, sy,
             2 * w, h);
    // Two packed pixels share four bytes with two chroma bytes among them. When the start parities
    // differ, each chroma byte lands in the other one's place. For a = 1, bytes 1 and 3 of each
    // group are exchanged; the loop bound keeps the exchange inside the copied run.
    if ((dx & 1) != (sx & 1)) {
      const int a = (f <= 0x502) ? 1 : 0;
      for (MInt64 r = 0; r < h; ++r) {
        MUInt8* row = rowAt(dst->planes[0], dst->pitch[0], dy + r, 2 * dx);
        for (MInt64 k = 0; k + 4 <= 2 * w; k += 4) {
          const MUInt8 t = row[k + a];
          row[k + a] = row[k + a + 2];
          row[k + a + 2] = t;
        }
      }
    }
    return VELBRO_IMG_OK;
  }
  // Formats with one full-resolution plane have no chroma parity to correct, and unknown families
  // are refused by the plain copy.
  if (family != 6 && family != 8) return VELBROCopyImageROI_WUN(dst, dstRect, src, srcRect);
  Geometry gd, gs;
  if (!geometryOf(f, dst->width, dst->height, &gd) || !geometryOf(f, src->width, src->height, &gs))
    return VELBRO_IMG_FORMAT;
  if (!planesPresent(dst, src, gd.planes)) return VELBRO_IMG_BADARG;
  if (w == 0 || h == 0) return VELBRO_IMG_OK;
  copyRows(dst->planes[0], dst->pitch[0], dx, dy, src->planes[0], src->pitch[0], sx, sy, w, h);

  const bool halfV = (f == 0x601 || f == 0x605 || f == 0x602 || f == 0x606 || f == 0x801 ||
                      f == 0x802);
  // The semi-planar formats are absent here because their horizontal chroma is handled in bytes
  // further down.
  const bool halfH = (f == 0x601 || f == 0x605 || f == 0x603 || f == 0x607);
  // An odd destination row shares its chroma with the row above the rectangle, so the first chroma
  // row written is the next one: dy = 3 gives 2. The source rounds down instead: sy = 3 gives 1.
  const MInt64 topD = halfV ? ((dy & 1) ? dy + 1 : dy) / 2 : dy;
  const MInt64 topS = halfV ? sy / 2 : sy;
  MInt64 rows = halfV ? half(h) : h;
  // Rounding up the destination start can leave no row. With a destination height of 4, dy = 3 and
  // h = 1, topD is 2 of 2 chroma rows, so rows becomes 0 and copyRows does nothing.
  rows = std::min<MInt64>(rows, std::min<MInt64>(gd.rows[1] - topD, gs.rows[1] - topS));
  if (family == 6) {
    const MInt64 leftD = halfH ? ((dx & 1) ? dx + 1 : dx) / 2 : dx;
    const MInt64 leftS = halfH ? sx / 2 : sx;
    const MInt64 cwD = halfH ? half(dst->width) : dst->width;
    const MInt64 cwS = halfH ? half(src->width) : src->width;
    MInt64 cols = halfH ? half(w) : w;
    // The same clipping for columns: with both widths 6, dx = 3, sx = 0 and w = 3, leftD is 2 and
    // cols drops from 2 to 1, the last sample of the destination row.
    cols = std::min<MInt64>(cols, std::min<MInt64>(cwD - leftD, cwS - leftS));
    for (int p = 1; p <= 2; ++p)
      copyRows(dst->planes[p], dst->pitch[p], leftD, topD, src->planes[p], src->pitch[p], leftS,
               topS, cols, rows);
    return VELBRO_IMG_OK;
  }
  // Semi-planar: chroma pairs start at even bytes.
  const MInt64 byteS = (dx & 1) == 0 ? (sx & ~MInt64(1)) : sx;
  const MInt64 run = w + (((dx + w) & 1) && ((byteS + w) & 1) ? 1 : 0);
  MInt64 bytes = std::min<MInt64>(run, std::min<MInt64>(2 * half(dst->width) - dx,
                                                        2 * half(src->width) - byteS));
  bytes = std::max<MInt64>(bytes, 0);
  copyRows(dst->planes[1], dst->pitch[1], dx, topD, src->planes[1], src->pitch[1], byteS, topS,
           bytes, rows);
  // The run began with a pair's first byte but was written to a second-byte position. Bytes a0 b0
  // a1 b1 landing at columns 1 to 4 become b0 a0 b1 a1, which puts each kind back in its own
  // column parity.
  if ((dx & 1) && !(sx & 1)) {
    for (MInt64 r = 0; r < rows; ++r) {
      MUInt8* row = rowAt(dst->planes[1], dst->pitch[1], topD + r, dx);
      for (MInt64 k = 0; k + 1 < bytes; k += 2) {
        const MUInt8 t = row[k];
        row[k] = row[k + 1];
        row[k + 1] = t;
      }
    }
  }
  return VELBRO_IMG_OK;
}

// The clone gets pitches computed from its width, so padding in the source's pitch is not carried
// over. If the copy fails, the new image is freed and *out is null again.
MRESULT VELBROCloneImage_WUN(ORTL_OFFSCREEN** out, const ORTL_OFFSCREEN* source,
                             MMemContext context) {
  if (!out || !source) return VELBRO_IMG_BADARG;
  const MRESULT r = VELBROCreateImage_WUN(out, source->width, source->height, source->format, context);
  if (r != VELBRO_IMG_OK) return r;
  const MRESULT c = VELBROCopyImage_WUN(*out, source);
  if (c != VELBRO_IMG_OK) VELBROFreeImage_WUN(out, context);
  return c;
}

MRESULT VELBROCloneImageROI_WUN(ORTL_OFFSCREEN** out, const ORTL_OFFSCREEN* source,
                                const MRECT* rect, MMemContext context) {
  if (!out || !source || !rect) return VELBRO_IMG_BADARG;
  // Only the order of the sides is checked here, to keep the new size from being negative. Whether
  // the rectangle lies inside the source is found by the copy, after the allocation, and the image
  // is then released.
  if (rect->right < rect->left || rect->bottom < rect->top) return VELBRO_IMG_BADARG;
  const MRESULT r = VELBROCreateImage_WUN(out, rect->right - rect->left, rect->bottom - rect->top,
                                          source->format, context);
  if (r != VELBRO_IMG_OK) return r;
  const MRESULT c = VELBROCopyImageROI_WUN(*out, nullptr, source, rect);
  if (c != VELBRO_IMG_OK) VELBROFreeImage_WUN(out, context);
  return c;
}

MRESULT VELBROCropImage_WUN(ORTL_OFFSCREEN* image, const MRECT* rect) {
  if (!image || !rect || !rectInside(*rect, image)) return VELBRO_IMG_BADARG;
  // Work is done on a second header that shares the pixel planes. The caller's record changes in
  // the last step, so a refused crop leaves it as it was.
  ORTL_OFFSCREEN cropped = *image;
  MInt32 newRows[3];
  const MRESULT hr = SetImageHeaderReturnHeight(&cropped, rect->right - rect->left,
                                                rect->bottom - rect->top, image->format, newRows);
  if (hr != VELBRO_IMG_OK) return hr;
  MInt32 oldRows[3], second[3], planes;
  const MRESULT gr = GetImageHeader(image, oldRows, second, &planes);
  if (gr != VELBRO_IMG_OK) return gr;
  for (int i = 0; i < 3; ++i) {
    // Recomputed pitches can exceed those of a wrapped image. A 5 x 1 plane of 0x701 with pitch 5
    // holds 5 bytes, but its full crop would need a pitch of 8, so it is refused.
    if (MInt64(cropped.pitch[i]) * newRows[i] > MInt64(image->pitch[i]) * oldRows[i])
      return VELBRO_IMG_BADARG;
  }
  // Source and destination are the same planes. Each plane keeps its start address, so the block
  // can still be freed through plane 0, though the cropped planes are no longer back to back.
  const MRESULT cr = VELBROCopyImageROI_WUN(&cropped, nullptr, image, rect);
  if (cr != VELBRO_IMG_OK) return cr;
  *image = cropped;
  return VELBRO_IMG_OK;
}

// ---- image list ---------------------------------------------------------

namespace {

// The map has one byte per pixel of the whole source, also when the node's image is a cut-out of
// it. A null result is an error just when failed is set; a missing map or an image without pixels
// gives null without it.
MUInt8* copyMap(const ORTL_OFFSCREEN* source, const MUInt8* map, MMemContext context, bool* failed) {
  *failed = false;
  if (!map) return nullptr;
  const MInt64 n = MInt64(source->width) * source->height;
  if (n <= 0 || n > MInt64(UINT32_MAX) - 64) {
    *failed = n != 0;
    return nullptr;
  }
  auto* out = static_cast<MUInt8*>(MMemAlloc(context, MUInt32(n)));
  if (!out) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(out, map, size_t(n));
  return out;
}

// Takes over the image: it ends up owned by the new node or is freed here on failure. Both
// allocations come before any link changes, so running out of memory leaves the list untouched.
MRESULT appendNode(VELBROImageLink* list, ORTL_OFFSCREEN* image, const ORTL_OFFSCREEN* source,
                   const MUInt8* map, MInt32 pos1, MInt32 pos2, MMemContext context,
                   bool makeCurrent) {
  bool failed;
  MUInt8* mapCopy = copyMap(source, map, context, &failed);
  auto* node = failed ? nullptr
                      : static_cast<VELBROImageLinkNode*>(MMemAlloc(context, sizeof(VELBROImageLinkNode)));
  if (!node) {
    if (mapCopy) MMemFree(context, mapCopy);
    VELBROFreeImage_WUN(&image, context);
    return VELBRO_IMG_NOMEM;
  }
  *node = VELBROImageLinkNode{image, mapCopy, pos1, pos2, nullptr, list->last};
  const bool wasEmpty = list->first == nullptr;
  if (list->last) list->last->next = node;
  list->last = node;
  // The read cursor is set only for the first node of an empty list, and then only on request;
  // later appends do not move a cursor in use.
  if (wasEmpty) {
    list->first = node;
    if (makeCurrent) list->current = node;
  }
  ++list->count;
  return VELBRO_IMG_OK;
}

// Does not unlink anything. Callers must first read the neighbours they need and detach the node.
void freeNode(VELBROImageLinkNode* node, MMemContext context) {
  VELBROFreeImage_WUN(&node->image, context);
  if (node->map) MMemFree(context, node->map);
  MMemFree(context, node);
}

}  // namespace

MRESULT VELBROInsertImageToLink_WUN(VELBROImageLink* list, const ORTL_OFFSCREEN* source,
                                    const MUInt8* map, MInt32 pos1, MInt32 pos2,
                                    MMemContext context) {
  if (!list) return VELBRO_IMG_BADARG;
  ORTL_OFFSCREEN* image = nullptr;
  const MRESULT r = VELBROCloneImage_WUN(&image, source, context);
  if (r != VELBRO_IMG_OK) return r;
  // The cursor is not set here, so if it is null it stays null, and it has to be placed on the
  // first or last node before the getters return anything.
  return appendNode(list, image, source, map, pos1, pos2, context, false);
}

MRESULT VELBROInsertImageToLinkROI_WUN(VELBROImageLink* list, const ORTL_OFFSCREEN* source,
                                       const MUInt8* map, const MRECT* rect, MInt32 pos1,
                                       MInt32 pos2, MMemContext context) {
  if (!list) return VELBRO_IMG_BADARG;
  ORTL_OFFSCREEN* image = nullptr;
  const MRESULT r = VELBROCloneImageROI_WUN(&image, source, rect, context);
  if (r != VELBRO_IMG_OK) {
    VELBROFreeImage_WUN(&image, context);
    return r;
  }
  return appendNode(list, image, source, map, pos1, pos2, context, true);
}

MRESULT VELBRORemoveFirstImage_WUN(VELBROImageLink* list, MMemContext context) {
  if (!list || !list->first) return VELBRO_IMG_OK;
  VELBROImageLinkNode* node = list->first;
  list->first = node->next;
  if (list->first) list->first->prev = nullptr;
  else list->last = nullptr;
  // The cursor goes back to the new first node wherever it stood before, which restarts a walk in
  // progress. It becomes null when the list is now empty.
  list->current = list->first;
  freeNode(node, context);
  --list->count;
  return VELBRO_IMG_OK;
}

MRESULT VELBRORemoveLastImage_WUN(VELBROImageLink* list, MMemContext context) {
  if (!list || !list->last) return VELBRO_IMG_OK;
  VELBROImageLinkNode* node = list->last;
  list->last = node->prev;
  if (list->last) list->last->next = nullptr;
  else list->first = nullptr;
  // A cursor on another node survives; one on the node about to be freed must be cleared or it
  // would dangle.
  if (list->current == node || !list->first) list->current = nullptr;
  freeNode(node, context);
  --list->count;
  return VELBRO_IMG_OK;
}

MRESULT VELBROFreeImageLink_WUN(VELBROImageLink* list, MMemContext context) {
  if (!list) return VELBRO_IMG_OK;
  VELBROImageLinkNode* node = list->first;
  while (node) {
    // The successor is read before the node holding it is freed.
    VELBROImageLinkNode* next = node->next;
    freeNode(node, context);
    node = next;
  }
  *list = VELBROImageLink{0, nullptr, nullptr, nullptr};
  return VELBRO_IMG_OK;
}

MRESULT VELBROSetCurrentImageToFirstOne_WUN(VELBROImageLink* list) {
  if (list) list->current = list->first;
  return VELBRO_IMG_OK;
}

MRESULT VELBROSetCurrentImageToLastOne_WUN(VELBROImageLink* list) {
  if (list) list->current = list->last;
  return VELBRO_IMG_OK;
}

// Returns the node under the cursor, then steps forward. With three nodes and the cursor on the
// first, three calls return 1 and the fourth returns 0 without writing the outputs. The image
// still belongs to the list and must not be freed by the caller.
MInt32 VELBROGetCurrentImage_WUN(VELBROImageLink* list, ORTL_OFFSCREEN** image, MInt32,
                                 MInt32* position) {
  if (!list || !list->current) return 0;
  VELBROImageLinkNode* node = list->current;
  if (image) *image = node->image;
  if (position) {
    position[0] = node->pos1;
    position[1] = node->pos2;
  }
  list->current = node->next;
  return 1;
}

// Walks backwards with the same cursor as the forward getter. After one forward read from the
// first node the cursor is on the second, so this call returns the second. Once either walk has
// run off its end, the cursor must be set again.
MInt32 VELBROGetCurrentImageINV_WUN(VELBROImageLink* list, ORTL_OFFSCREEN** image, MUInt8** map,
                                    MInt32* position) {
  if (!list || !list->current) return 0;
  VELBROImageLinkNode* node = list->current;
  if (image) *image = node->image;
  if (map) *map = node->map;
  if (position) {
    position[0] = node->pos1;
    position[1] = node->pos2;
  }
  list->current = node->prev;
  return 1;
}
