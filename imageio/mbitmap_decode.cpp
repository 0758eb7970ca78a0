// Raw-bitmap decoder component: a bitmap in memory (or an array of bitmaps
// stacked vertically) as the "file" of the codec framework's decode path.
// One decode call copies the whole source region into the caller's planes;
// every copy stays inside the source rows and the region inside the bitmap.
#include <cstring>

#include "imageio/gif_decode.h"

namespace {

// Serves rows from a bitmap the caller already holds, by copying a rectangle of it into the
// caller's planes. s_Init records the bitmap and selects all of it, s_SetProp may narrow the
// region or supply an array of bitmaps that stands in for the source, and s_DecScanlines then
// copies the region from whichever applies. A non-null source marks the component as initialised,
// and most calls test it first. Bitmaps and arrays are held by pointer, so they must outlive the
// decoding.
struct MBitmapComponent {
  MCodecComponent head;
  MBITMAP* source;
  MBITMAP* array;
  MUInt32 arrayCount;
  MUInt32 arrayFlag;
  MInt32 width;
  MInt32 height;
  MUInt32 bitsPerPixel;
  MInt32 region[4];  // left, top, right, bottom (exclusive)
  MCodecComponentTable table;
};

MBitmapComponent* self(void* p) { return static_cast<MBitmapComponent*>(p); }

MUInt32 s_Init(void* p, void* arg) {
  MBitmapComponent* c = self(p);
  if (!c || !arg) return IMG_ERR_INVALID_PARAM;
  MBITMAP* b = static_cast<MBITMAP*>(arg);
  MUInt32 bits = 0;
  // The format is looked up before anything is stored, so an unknown one leaves the source pointer
  // unchanged.
  if (MdUtilsFormatColorID(b->pixelFormat, nullptr, nullptr, &bits, nullptr) != IMG_OK)
    return IMG_ERR_UNSUPPORTED;
  c->source = b;
  c->width = b->width;
  c->height = b->height;
  c->bitsPerPixel = bits;
  c->region[0] = c->region[1] = 0;
  // The right and bottom edges are exclusive, so the whole image is 0, 0, width, height.
  c->region[2] = b->width;
  c->region[3] = b->height;
  return IMG_OK;
}

MUInt32 s_Destroy(void* p) { return MCodecComponentDestroy(p); }

MUInt32 s_GetTypeID(void*, MUInt32* id) {
  if (!id) return IMG_ERR_INVALID_PARAM;
  *id = MCODEC_ID_MBITMAP_DECODER;
  return IMG_OK;
}

MUInt32 s_GetProp(void* p, MUInt32 id, void* buffer, MInt32 size) {
  MBitmapComponent* c = self(p);
  if (!c || !buffer) return IMG_ERR_INVALID_PARAM;
  // Property 1 is a constant and can be asked before Init; the others describe the source.
  if (!c->source && id != 1) return IMG_ERR_WRONG_STATE;
  MUInt32 v[2] = {MUInt32(c->width), MUInt32(c->height)};
  switch (id) {
    case 1: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      MUInt32 level = 4;
      std::memcpy(buffer, &level, 4);
      return IMG_OK;
    }
    case 2:
    case 0x1007:
      // Both ids give the source size, as there is no scaling; s_SetProp accepts 0x1007 only with
      // this same size.
      if (size != 8) return IMG_ERR_INVALID_PARAM;
      std::memcpy(buffer, v, 8);
      return IMG_OK;
    case 0x1005:
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      std::memcpy(buffer, &c->bitsPerPixel, 4);
      return IMG_OK;
    case 0x1006:
      if (size != 16) return IMG_ERR_INVALID_PARAM;
      std::memcpy(buffer, c->region, 16);
      return IMG_OK;
    case 0x1008: {
      if (size != 4) return IMG_ERR_INVALID_PARAM;
      MUInt32 old = MdUtilsNewColorID2Old(c->source->pixelFormat);
      std::memcpy(buffer, &old, 4);
      return IMG_OK;
    }
    default:
      return IMG_ERR_INVALID_PARAM;
  }
}

// An array is taken only when its records tile the source exactly: the same
// colour and width, and equal heights that add up to the source's.
bool arrayFits(const MBitmapComponent* c, const MBITMAP* records, MUInt32 count) {
  // The zero count is tested first because the remainder would divide by it. A height of 300 takes
  // 3 records of 100 rows, but 7 are refused since 6 rows would be left over.
  if (!count || c->height < 1 || MUInt32(c->height) % count) return false;
  const MInt32 h = MInt32(MUInt32(c->height) / count);
  MUInt32 planes = 0;
  MdUtilsFormatColorID(c->source->pixelFormat, nullptr, nullptr, nullptr, &planes);
  for (MUInt32 i = 0; i < count; i++) {
    const MBITMAP& r = records[i];
    if (r.pixelFormat != c->source->pixelFormat || r.width != c->width || r.height != h || !r.plane[0]) return false;
    // s_DecScanlines reads the chroma planes of a three-plane format from each record without
    // testing them again, so they are required here.
    if (planes == 3 && (!r.plane[1] || !r.plane[2])) return false;
  }
  return true;
}

MUInt32 s_SetProp(void* p, MUInt32 id, const void* data, MInt32 size) {
  MBitmapComponent* c = self(p);
  // The minimum of 4 also rules out negative sizes, which makes the unsigned conversion for 0x1901
  // harmless.
  if (!c || !data || size < 4) return IMG_ERR_INVALID_PARAM;
  if (!c->source) return IMG_ERR_WRONG_STATE;
  switch (id) {
    case 1: case 2: case 0x1005:
      return IMG_ERR_UNSUPPORTED;
    case 0x1006: {
      if (size != 16) return IMG_ERR_INVALID_PARAM;
      // Checked in a local copy, so a refused region leaves the former one in force. Equal edges
      // pass and give an empty region.
      MInt32 r[4];
      std::memcpy(r, data, 16);
      // An inverted region would make a negative copy length.
      if (r[0] < 0 || r[1] < 0 || r[2] > c->width || r[3] > c->height || r[0] > r[2] || r[1] > r[3])
        return IMG_ERR_INVALID_PARAM;
      std::memcpy(c->region, r, 16);
      return IMG_OK;
    }
    case 0x1007: {
      if (size != 8) return IMG_ERR_INVALID_PARAM;
      MInt32 v[2];
      std::memcpy(v, data, 8);
      return v[0] == c->width && v[1] == c->height ? IMG_OK : IMG_ERR_UNSUPPORTED;
    }
    case 0x1901: {
      if (MUInt32(size) % sizeof(MBITMAP)) return IMG_ERR_INVALID_PARAM;
      const MUInt32 count = MUInt32(size) / sizeof(MBITMAP);
      MBITMAP* records = static_cast<MBITMAP*>(const_cast<void*>(data));
      if (!arrayFits(c, records, count)) return IMG_ERR_INVALID_PARAM;
      // Keeps the caller's array itself, not a copy, so both the records and their pixels must
      // stay valid until the last decode.
      c->array = records;
      c->arrayCount = count;
      // From here on s_DecScanlines reads the records and no longer the source's own planes.
      c->arrayFlag = 1;
      return IMG_OK;
    }
    default:
      return IMG_ERR_INVALID_PARAM;
  }
}

// Copies `rows` rows of `bytes` bytes, each clamped to what the source row
// holds past `offset` (a row narrower than the rounded row bytes gives only
// its own bytes).
void copyRows(const MUInt8* src, MInt32 srcPitch, MUInt32 offset, MUInt8* dst, MInt32 dstPitch, MInt32 rows,
              MUInt32 bytes) {
  MUInt32 n = bytes;
  // With a pitch of 300 and an offset of 270, a request for 32 bytes is cut to 30; the other 2
  // destination bytes stay untouched. An offset beyond the row gives 0. A pitch of zero or less
  // says nothing about the row's length here, so no clamp is made.
  if (srcPitch > 0) {
    MUInt32 room = MUInt32(srcPitch) > offset ? MUInt32(srcPitch) - offset : 0;
    if (n > room) n = room;
  }
  // Row offsets are computed as ptrdiff_t, which keeps negative pitches valid and, on 64-bit
  // targets, large products from overflowing.
  for (MInt32 y = 0; y < rows; y++) std::memcpy(dst + ptrdiff_t(y) * dstPitch, src + ptrdiff_t(y) * srcPitch + offset, n);
}

MUInt32 s_DecScanlines(void* p, MUInt8* planes[3], MInt32 pitches[3], MInt32*, MInt32*) {
  MBitmapComponent* c = self(p);
  if (!c || !c->source) return IMG_ERR_WRONG_STATE;
  if (!planes || !pitches || !planes[0]) return IMG_ERR_INVALID_PARAM;
  MUInt32 xSub = 1, ySub = 1, bits = 0, count = 0;
  MUInt32 rc = MdUtilsFormatColorID(c->source->pixelFormat, &xSub, &ySub, &bits, &count);
  if (rc != IMG_OK) return rc;
  // A factor of 0 is treated as no subsampling, since both are divisors below.
  if (!xSub) xSub = 1;
  if (!ySub) ySub = 1;
  const MInt32 L = c->region[0], T = c->region[1], R = c->region[2], B = c->region[3];
  const MUInt32 bps = bits / 8;
  // Rows are rounded up to 4 bytes: at 8 bits, 10 pixels take 12 bytes, and with xSub 2 their 5
  // chroma samples take 8. The caller's rows must have room for the rounded length.
  const MUInt32 rowBytes = (bits * MUInt32(R - L) + 31) / 32 * 4;
  const MUInt32 chromaBytes = (bits * (MUInt32(R - L) / xSub) + 31) / 32 * 4;
  const bool chroma = count == 3;
  if (chroma && (!planes[1] || !planes[2])) return IMG_ERR_INVALID_PARAM;

  auto copyFrom = [&](const MBITMAP& b, MInt32 firstRow, MInt32 rows, MInt32 outRow) {
    copyRows(b.plane[0] + ptrdiff_t(firstRow) * b.pitch[0], b.pitch[0], MUInt32(L) * bps,
             planes[0] + ptrdiff_t(outRow) * pitches[0], pitches[0], rows, rowBytes);
    if (!chroma) return;
    const MInt32 cFirst = firstRow / MInt32(ySub), cOut = outRow / MInt32(ySub);
    // Counts chroma rows as the difference of the two divided ends: rows 3 to 6 with ySub 2 start
    // at chroma row 1 and give 7 / 2 - 1 = 2 rows.
    const MInt32 cRows = (firstRow + rows) / MInt32(ySub) - cFirst;
    const MUInt32 cOffset = (MUInt32(L) / xSub) * bps;
    for (int k = 1; k <= 2; k++)
      copyRows(b.plane[k] + ptrdiff_t(cFirst) * b.pitch[k], b.pitch[k], cOffset,
               planes[k] + ptrdiff_t(cOut) * pitches[k], pitches[k], cRows, chromaBytes);
  };

  if (!c->arrayFlag) {
    if (chroma) {
      // Chroma rows are (B - T) / ySub from row T / ySub, as one block.
      copyRows(c->source->plane[0] + ptrdiff_t(T) * c->source->pitch[0], c->source->pitch[0], MUInt32(L) * bps,
               planes[0], pitches[0], B - T, rowBytes);
      // Divides the region's height, unlike copyFrom, which subtracts divided ends. With T 1, B 4
      // and ySub 2 this gives 1 row where copyFrom would give 2, so the two are not
      // interchangeable.
      const MInt32 cRows = (B - T) / MInt32(ySub);
      const MUInt32 cOffset = (MUInt32(L) / xSub) * bps;
      for (int k = 1; k <= 2; k++)
        copyRows(c->source->plane[k] + ptrdiff_t(T / MInt32(ySub)) * c->source->pitch[k], c->source->pitch[k],
                 cOffset, planes[k], pitches[k], cRows, chromaBytes);
    } else {
      copyFrom(*c->source, T, B - T, 0);
    }
    return IMG_OK;
  }
  // arrayFits has made sure that this division is exact and h is at least 1.
  const MInt32 h = c->height / MInt32(c->arrayCount);
  MInt32 row = T;
  while (row < B) {
    // Each pass copies up to the end of one record. With h 100 and a region from 150 to 320, the
    // passes take 50 rows of record 1, 100 of record 2 and 20 of record 3, written at output rows
    // 0, 50 and 150. B never exceeds the height, which keeps index within the array.
    const MInt32 index = row / h, inside = row % h;
    const MInt32 rows = (B - row) < (h - inside) ? (B - row) : (h - inside);
    copyFrom(c->array[index], inside, rows, row - T);
    row += rows;
  }
  return IMG_OK;
}

}  // namespace

MUInt32 MDecoder_MBitmapCreate(ZEKO_HANDLE zeko, MCodecComponent** out) {
  // Built once, on the first call, and shared by the components created afterwards.
  static const MCodecComponentTable slots = [] {
    MCodecComponentTable t{};
    t.s_Init = s_Init;
    t.s_Destroy = s_Destroy;
    t.s_GetTypeID = s_GetTypeID;
    t.s_GetVersionInfo = MCodecComponentVersionInfo;
    t.s_GetProp = s_GetProp;
    t.s_SetProp = s_SetProp;
    t.s_DecScanlines = s_DecScanlines;
    return t;
  }();
  return MCodecComponentCreate(zeko, sizeof(MBitmapComponent), offsetof(MBitmapComponent, table), &slots, out);
}
