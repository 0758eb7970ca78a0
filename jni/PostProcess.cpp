// Record views and the conversion wrapper. The MBITMAP keeps plane 1 = U and
// plane 2 = V; the view keeps a semi-planar layout's interleaved chroma in
// its plane 1.
#include "jni/PostProcess.h"

#include "postprocess/postprocess.h"

namespace {

// Translates between two image records that describe the same pixels, and runs colour and size
// conversions on them. One table pairs a bitmap's colour id with a view's format; the Build
// functions look up a row, copy the geometry and hand over the plane pointers, so both records end
// up on one set of pixels. The DoPostProcess overloads that take a view first turn it into a
// temporary bitmap and then meet in the bitmap-to-bitmap overload, which checks both ids before
// convert does the work.
struct ColourPair {
  MUInt32 colorID;
  MUInt32 format;
};

// Each id and each format occurs once, so the table can be searched from either side: 0x50000811
// gives 0x601, and 0x601 gives 0x50000811 back. BuildMBITMAP stops at the first match, so a second
// row with the same format would not be reached.
constexpr ColourPair kTable[] = {
    {0x15000454, 0x105}, {0x15001454, 0x101}, {0x16000777, 0x204}, {0x16001777, 0x201},
    {0x17000777, 0x303}, {0x17001777, 0x301}, {0x37000777, 0x304}, {0x37001777, 0x302},
    {0x50000000, 0x401}, {0x50000200, 0x402}, {0x50000400, 0x403}, {0x50000600, 0x404},
    {0x50000010, 0x501}, {0x50000210, 0x502}, {0x50000410, 0x503}, {0x50000610, 0x504},
    {0x50000811, 0x601}, {0x50000801, 0x602}, {0x50000810, 0x603}, {0x50000800, 0x604},
    {0x50000a11, 0x605}, {0x70000003, 0x801}, {0x70000002, 0x802},
};

// This list, not kTable, decides what may be converted, and the two differ. 0x50000a11 has a table
// row but is refused here; 0x37004777 is accepted here but has no row, so it can arrive in a
// bitmap but not through a view.
constexpr MUInt32 g_dwSpaceID[20] = {
    0x15000454, 0x15001454, 0x16000777, 0x16001777, 0x17000777, 0x37000777, 0x17001777,
    0x37001777, 0x37004777, 0x37005777, 0x50000000, 0x50000811, 0x50000801, 0x50000810,
    0x50000800, 0x70000002, 0x70000003, 0x50000010, 0x50000210, 0x50000410,
};

bool freeRowToView(MUInt32 id) {
  return id == 0x15000454 || id == 0x16000777 || id == 0x16001777 || id == 0x50000010 ||
         id == 0x50000811 || id == 0x70000002;
}

void copyGeometry(const MBITMAP& b, ORTL_OFFSCREEN& v) {
  v.width = b.width;
  v.height = b.height;
  for (int i = 0; i < 3; ++i) v.pitch[i] = b.pitch[i];
}

void copyGeometry(const ORTL_OFFSCREEN& v, MBITMAP& b) {
  b.width = v.width;
  b.height = v.height;
  for (int i = 0; i < 3; ++i) b.pitch[i] = v.pitch[i];
}

// With interleaved chroma starting at address C, a 0x70000002 bitmap has plane 2 = C and plane 1 =
// C + 1, and the view's plane 1 becomes C. For 0x70000003 it is the bitmap's plane 1 that equals
// C.
void planesToView(const MBITMAP& b, ORTL_OFFSCREEN& v) {
  switch (b.pixelFormat) {
    case 0x70000002:  // V first: the chroma plane starts at V
      v.planes[0] = b.plane[0];
      v.planes[1] = b.plane[2];
      v.planes[2] = nullptr;
      break;
    case 0x70000003:
      v.planes[0] = b.plane[0];
      v.planes[1] = b.plane[1];
      v.planes[2] = b.plane[1] + 1;
      break;
    case 0x50000010:
      v.planes[0] = b.plane[0];
      v.planes[1] = nullptr;
      v.planes[2] = nullptr;
      break;
    default:
      for (int i = 0; i < 3; ++i) v.planes[i] = b.plane[i];
  }
}

void planesToBitmap(const ORTL_OFFSCREEN& v, MBITMAP& b) {
  switch (v.format) {
    case 0x802:
      b.plane[0] = v.planes[0];
      // The null test keeps an absent chroma plane null; adding 1 to it would give a pointer that
      // passes later null checks.
      b.plane[1] = v.planes[1] ? v.planes[1] + 1 : nullptr;
      b.plane[2] = v.planes[1];
      break;
    case 0x801:
      b.plane[0] = v.planes[0];
      b.plane[1] = v.planes[1];
      b.plane[2] = v.planes[1] ? v.planes[1] + 1 : nullptr;
      break;
    case 0x501:
      b.plane[0] = v.planes[0];
      b.plane[1] = nullptr;
      b.plane[2] = nullptr;
      break;
    default:
      for (int i = 0; i < 3; ++i) b.plane[i] = v.planes[i];
  }
}

}  // namespace

void BuildORTLOFFSCREEN(MBITMAP* bitmap, ORTL_OFFSCREEN& view) {
  if (!bitmap) return;
  copyGeometry(*bitmap, view);
  // From here on an unlisted id leaves view.format and the planes as the caller had them, and no
  // code reports it.
  if (!freeRowToView(bitmap->pixelFormat)) return;
  for (const ColourPair& p : kTable)
    if (p.colorID == bitmap->pixelFormat) view.format = p.format;
  planesToView(*bitmap, view);
}

void BuildBmpFromORTLOFFSCREEN(ORTL_OFFSCREEN& view, MBITMAP* bitmap) {
  if (!bitmap) return;
  copyGeometry(view, *bitmap);
  MUInt32 id = 0;
  if (view.format == 0x501) id = 0x50000010;
  if (view.format == 0x601) id = 0x50000811;
  if (view.format == 0x802) id = 0x70000002;
  if (!id) return;
  bitmap->pixelFormat = id;
  planesToBitmap(view, *bitmap);
}

MUInt32 CPostProcess::BuildORTLOFFSCREEN(MBITMAP* bitmap, ORTL_OFFSCREEN& view) {
  if (!bitmap) return 2;
  copyGeometry(*bitmap, view);
  for (const ColourPair& p : kTable) {
    if (p.colorID != bitmap->pixelFormat) continue;
    view.format = p.format;
    planesToView(*bitmap, view);
    return 0;
  }
  return 3;
}

MUInt32 CPostProcess::BuildMBITMAP(ORTL_OFFSCREEN& view, MBITMAP* bitmap) {
  if (!bitmap) return 2;
  copyGeometry(view, *bitmap);
  for (const ColourPair& p : kTable) {
    if (p.format != view.format) continue;
    bitmap->pixelFormat = p.colorID;
    planesToBitmap(view, *bitmap);
    return 0;
  }
  return 3;
}

MUInt32 CPostProcess::checkFormat(MUInt32 colorID) {
  for (MUInt32 id : g_dwSpaceID)
    if (id == colorID) return 0;
  return 3;
}

MInt32 CPostProcess::DoPostProcess(MBITMAP* source, MBITMAP* target) {
  if (!source || !target) return 2;
  if (checkFormat(source->pixelFormat) || checkFormat(target->pixelFormat)) return 3;
  return convert(source, target);
}

MInt32 CPostProcess::DoPostProcessFullRange(MBITMAP* source, MBITMAP* target) {
  if (!source || !target) return 2;
  if (checkFormat(source->pixelFormat) || checkFormat(target->pixelFormat)) return 3;
  // Only the record is copied, so the planes are shared and the caller's colour id stays
  // unchanged.
  MBITMAP full = *source;
  // The YUV and semi-planar classes carry the range in bits 12 and 13; the
  // accepted ids all have them clear (BT.601 studio): BT.601 full is 1.
  const MUInt32 cls = full.pixelFormat >> 28;
  // 0x50000811 has class 5 and clear range bits, so it becomes 0x50001811. 0x15000454 has class 1
  // and passes unchanged. This must follow checkFormat, whose list does not hold the changed id.
  if ((cls == 5 || cls == 7) && (full.pixelFormat & 0x3000) == 0) full.pixelFormat |= 0x1000;
  return convert(&full, target);
}

MInt32 CPostProcess::convert(const MBITMAP* source, MBITMAP* target) {
  MPP_FORMAT dst{};
  dst.colorID = target->pixelFormat;
  dst.width = target->width;
  dst.height = target->height;
  MPP_FORMAT src{};
  src.colorID = source->pixelFormat;
  src.width = source->width;
  src.height = source->height;
  MPP_PARAM param{};
  param.interpolation = mInterpolation;
  param.dither = mDither;
  param.variant = mVariant;
  param.blockMode = mBlockMode;
  param.aspect = mAspect;
  param.alpha = mAlpha;
  param.orientation = mOrientation;
  MPP_HANDLE* handle = nullptr;
  MInt32 res = MPPCreate(&dst, &src, &param, &handle);
  if (res != MPP_OK) return res;
  res = MPProcess(handle, target->plane, nullptr, target->pitch, source->plane, source->pitch);
  // The handle lives for one conversion and is released whether or not MPProcess succeeded; res
  // still carries that call's code.
  MPPDestroy(handle);
  return res;
}

MInt32 CPostProcess::DoPostProcess(ORTL_OFFSCREEN* source, MBITMAP* target) {
  if (!source) return 2;
  MBITMAP s{};
  if (MUInt32 r = BuildMBITMAP(*source, &s)) return static_cast<MInt32>(r);
  return DoPostProcess(&s, target);
}

MInt32 CPostProcess::DoPostProcess(MBITMAP* source, ORTL_OFFSCREEN* target) {
  if (!target) return 2;
  // The temporary record takes over the view's plane pointers, so the converted pixels land in the
  // view's own memory and need no copying back.
  MBITMAP t{};
  if (MUInt32 r = BuildMBITMAP(*target, &t)) return static_cast<MInt32>(r);
  return DoPostProcess(source, &t);
}

MInt32 CPostProcess::DoPostProcess(ORTL_OFFSCREEN* source, ORTL_OFFSCREEN* target) {
  if (!source || !target) return 2;
  MBITMAP s{}, t{};
  if (MUInt32 r = BuildMBITMAP(*source, &s)) return static_cast<MInt32>(r);
  if (MUInt32 r = BuildMBITMAP(*target, &t)) return static_cast<MInt32>(r);
  return DoPostProcess(&s, &t);
}
