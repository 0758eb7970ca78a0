// The post-processor's public operations: instance creation and release,
// processing of a rectangle (clipping, the split-mode core and border strips,
// stripes for transposed conversions, mirrored pointers and pitches) and the
// rectangle mapping between the two sides.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/mem.h"
#include "postprocess/pp_internal.h"

namespace {

constexpr MUInt32 kSplitMode = 256;

void freeConverter(MPP_CONVERTER* c) {
  if (!c) return;
  if (c->codeBlock) MCodeFree(c->codeBlock);
  MMemFree(0, c);
}

void destArea(const MPP_CONVERTER* c, MInt32 a[4]) {
  a[0] = c->procDstOffsetX;
  a[1] = c->procDstOffsetY;
  a[2] = c->procDstOffsetX + c->dstWidth;
  a[3] = c->procDstOffsetY + c->dstHeight;
}

bool empty(const MInt32 r[4]) { return r[2] <= r[0] || r[3] <= r[1]; }
bool allZero(const MInt32 r[4]) { return !r[0] && !r[1] && !r[2] && !r[3]; }

// Every plane the side's layout uses must be given.
bool planesGiven(const MPP_SIDE& s, const void* const planes[3]) {
  for (MInt32 k = 0; k < s.planeCount; ++k)
    if (!planes[k]) return false;
  return true;
}

void bindSide(MPP_SIDE& s, const void* const planes[3], const MInt32 pitch[3]) {
  if (s.planeCount == 3) {
    const bool swapped = s.code >= MPP_CODE_PLANAR_SWAPPED && s.code <= 772;
    for (int k = 0; k < 3; ++k) {
      const int from = swapped && k ? 3 - k : k;
      s.pitch[k] = pitch[from];
      s.plane[k] = static_cast<MUInt8*>(const_cast<void*>(planes[from]));
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      s.pitch[k] = pitch[0];
      s.plane[k] = static_cast<MUInt8*>(const_cast<void*>(planes[0])) + s.chanOffset[k];
    }
  }
}

// The piece in converter orientation: mirrored inside the destination area,
// then with x and y exchanged.
void toConverterOrientation(const MPP_CONVERTER* c, const MInt32 area[4], MInt32 r[4]) {
  if (c->mirrorY) FlipUpDownRect(area, r);
  if (c->mirrorX) MFlipLeftRightRect(area, r);
  if (c->transpose) MSwapRect(r);
}

MInt64 floorMod(MInt64 v, MInt64 m) { return ((v % m) + m) % m; }

// The destination axes (bit 0 x, bit 1 y) along which a piece's blocks lie
// across the source samples the converter's blocks share (gridStep): its
// first converted column or row does not start one.
MUInt32 offBlockGrid(const MPP_CONVERTER* c, const MInt32 area[4], const MInt32 piece[4]) {
  MInt32 r[4];
  RectCopy(r, piece);
  toConverterOrientation(c, area, r);
  const MInt64 start[2] = {MInt64(r[0]) - c->dstOffsetX, MInt64(r[1]) - c->dstOffsetY};
  const MInt64 origin[2] = {c->srcOffsetX, c->srcOffsetY};
  MUInt32 off = 0;
  for (int a = 0; a < 2; ++a) {
    const MInt64 step = c->gridStep[a];
    if (!step) continue;
    const MInt64 first = origin[a] + (start[a] - floorMod(start[a], step)) / step;
    if (floorMod(start[a], step) || floorMod(first, c->gridPeriod[a]))
      off |= 1u << (c->transpose ? 1 - a : a);
  }
  return off;
}

MInt32 convertPiece(MPP_CONVERTER* c, const MInt32 area[4], const MInt32 piece[4]) {
  MInt32 pitch[3];
  MUInt8* ptr[3] = {nullptr, nullptr, nullptr};
  const MInt32 x = c->mirrorX ? piece[2] - 1 : piece[0];
  const MInt32 y = c->mirrorY ? piece[3] - 1 : piece[1];
  for (int k = 0; k < 3; ++k) {
    pitch[k] = c->mirrorY ? -c->dst.pitch[k] : c->dst.pitch[k];
    if (!c->dst.plane[k]) continue;
    const ptrdiff_t off = ptrdiff_t(c->procDstUnit[k]) * (x / c->procDstHDiv[k]) +
                          ptrdiff_t(y / c->procDstVDiv[k]) * c->dst.pitch[k];
    ptr[k] = c->dst.plane[k] + off;
  }
  MInt32 r[4];
  RectCopy(r, piece);
  toConverterOrientation(c, area, r);
  if (!c->convertProc) return MPP_OK;
  if (c->isPlain) {
    reinterpret_cast<MPPConvertProc>(c->convertProc)(r, pitch, c->src.pitch, ptr, c->src.plane, c);
    return MPP_OK;
  }
  return MPPCallGenerated(c, piece, r, pitch, ptr);
}

MInt64 clamp64(MInt64 v, MInt64 lo, MInt64 hi) { return v < lo ? lo : v > hi ? hi : v; }

// A rectangle in 64 bits mirrored inside {0, 0, w, h} (down, then across)
// and then with x and y exchanged, as the rectangle helpers do in 32.
void orient64(MInt64 r[4], MInt64 w, MInt64 h, bool mirrorY, bool mirrorX, bool transpose) {
  if (mirrorY) {
    const MInt64 top = h - r[3], bottom = h - r[1];
    r[1] = top;
    r[3] = bottom;
  }
  if (mirrorX) {
    const MInt64 left = w - r[2], right = w - r[0];
    r[0] = left;
    r[2] = right;
  }
  if (transpose) {
    std::swap(r[0], r[1]);
    std::swap(r[2], r[3]);
  }
}

MInt32 roundUp(MInt32 v, MInt32 a) { return (v + a - 1) / a * a; }
MInt32 roundDown(MInt32 v, MInt32 a) { return v / a * a; }

}  // namespace

MPP_ERR MPPCreate(const MPP_FORMAT* dst, const MPP_FORMAT* src, const MPP_PARAM* param,
                  MPP_HANDLE** out) {
  if (!out) return MPP_ERR_INVALID;
  *out = nullptr;
  if (!dst || !src || !param) return MPP_ERR_INVALID;
  auto* h = static_cast<MPP_HANDLE*>(MMemAlloc(0, sizeof(MPP_HANDLE)));
  if (!h) return MPP_ERR_NOMEM;
  std::memset(h, 0, sizeof *h);
  h->mode = MUInt32(param->blockMode);
  // Creation works on copies: the caller's records are only read.
  MPP_FORMAT d = *dst, s = *src;
  MPP_PARAM p = *param;
  for (MPP_FORMAT* f : {&d, &s}) {
    // Colour at the top of a 32-bit word converts as the same id at the bottom.
    if (f->colorID == 0x37001777u) f->colorID = 0x17001777u;
    if (f->colorID == 0x37000777u) f->colorID = 0x17000777u;
  }
  if ((d.colorID >> 24) != 0x15) p.dither = 0;
  MPP_ERR r;
  if (h->mode == kSplitMode) {
    r = MPP_OK;
    for (int i = 0; i < 3 && r == MPP_OK; ++i) {
      p.blockMode = i + 1;
      r = MPPCreateIn(&d, &s, &p, &h->converter[i]);
    }
  } else {
    r = MPPCreateIn(&d, &s, &p, &h->converter[0]);
    // Block converters whose whole area lies across the source's chroma
    // samples (a source offset of the other parity) would refuse every
    // rectangle: such a conversion goes per pixel.
    if (r == MPP_OK) {
      MInt32 area[4];
      destArea(h->converter[0], area);
      if (offBlockGrid(h->converter[0], area, area)) {
        freeConverter(h->converter[0]);
        h->converter[0] = nullptr;
        p.blockMode = 1;
        r = MPPCreateIn(&d, &s, &p, &h->converter[0]);
      }
    }
  }
  if (r != MPP_OK) {
    MPPDestroy(h);
    return r;
  }
  *out = h;
  return MPP_OK;
}

void MPPDestroy(MPP_HANDLE* h) {
  if (!h) return;
  for (MPP_CONVERTER* c : h->converter) freeConverter(c);
  MMemFree(0, h);
}

MPP_ERR MPProcessIn(MPP_CONVERTER* c, MUInt8* const dstPlanes[3], const MInt32* dstRect,
                    const MInt32 dstPitch[3], const MUInt8* const srcPlanes[3],
                    const MInt32 srcPitch[3]) {
  if (!c || !dstPlanes || !dstPitch || !srcPlanes || !srcPitch) return MPP_ERR_INVALID;
  MInt32 area[4], rect[4];
  destArea(c, area);
  RectCopy(rect, area);
  if (dstRect) {
    RectCopy(rect, dstRect);
    if (rect[0] < area[0]) rect[0] = area[0];
    if (rect[1] < area[1]) rect[1] = area[1];
    if (rect[2] > area[2]) rect[2] = area[2];
    if (rect[3] > area[3]) rect[3] = area[3];
  }
  if (empty(rect)) return MPP_OK;
  // A converter writes whole blocks: a rectangle of partial blocks would
  // make it write past the rectangle.
  MInt32 conv[4];
  RectCopy(conv, rect);
  toConverterOrientation(c, area, conv);
  if ((conv[2] - conv[0]) % c->blockW || (conv[3] - conv[1]) % c->blockH)
    return MPP_ERR_INVALID;
  // Nor may its blocks lie across the source's chroma samples, which would
  // give part of every block a neighbour's chroma.
  if (offBlockGrid(c, area, rect)) return MPP_ERR_INVALID;
  bindSide(c->src, reinterpret_cast<const void* const*>(srcPlanes), srcPitch);
  bindSide(c->dst, reinterpret_cast<const void* const*>(dstPlanes), dstPitch);
  const MInt32 height = rect[3] - rect[1];
  const MInt32 stripe = c->variant == 4 ? 64 : 32;
  MInt32 i = 0;
  if (c->transpose) {
    for (; i < height - stripe; i += stripe) {
      const MInt32 piece[4] = {rect[0], rect[1] + i, rect[2], rect[1] + i + stripe};
      const MInt32 r = convertPiece(c, area, piece);
      if (r) return r;
    }
  }
  const MInt32 rest[4] = {rect[0], rect[1] + i, rect[2], rect[3]};
  return convertPiece(c, area, rest);
}

namespace {
// A pair-swapped packed 4:2:2 source whose rows do not all start 4-byte groups.
bool pairSwappedUnaligned(MUInt32 code, const MUInt8* plane, MInt32 pitch) {
  return code >= 528 && code <= 531 && ((reinterpret_cast<uintptr_t>(plane) | MUInt32(pitch)) & 3);
}
}  // namespace

MPP_ERR MPProcess(MPP_HANDLE* h, MUInt8* const dstPlanes[3], const MInt32* dstRect,
                  const MInt32 dstPitch[3], const MUInt8* const srcPlanes[3],
                  const MInt32 srcPitch[3]) {
  if (!h || !h->converter[0] || !dstPlanes || !dstPitch || !srcPlanes || !srcPitch)
    return MPP_ERR_INVALID;
  const MPP_CONVERTER* first = h->converter[0];
  if (!planesGiven(first->dst, reinterpret_cast<const void* const*>(dstPlanes)) ||
      !planesGiven(first->src, reinterpret_cast<const void* const*>(srcPlanes)))
    return MPP_ERR_INVALID;
  // The block converters of mode 3 find a pair-swapped luma by flipping an
  // address bit, which holds only where every source row starts a 4-byte
  // group; with no per-pixel converter to hand such a source to, it is
  // refused rather than read at the wrong bytes (and past a row's end).
  if (h->mode == 3 && pairSwappedUnaligned(first->src.code, srcPlanes[0], srcPitch[0]))
    return MPP_ERR_UNSUPPORTED;
  if (h->mode != kSplitMode) return MPProcessIn(h->converter[0], dstPlanes, dstRect, dstPitch, srcPlanes, srcPitch);

  // Split mode: the rectangle is clipped first, so that the core cut from it
  // keeps its alignment.
  MInt32 area[4], rect[4];
  destArea(first, area);
  RectCopy(rect, area);
  if (dstRect) {
    RectCopy(rect, dstRect);
    AdjustRect(rect, area);
  }
  if (empty(rect)) return MPP_OK;
  MPP_CONVERTER* third = h->converter[2];
  const bool aligned4 = !(dstPitch[0] & 3) && !(srcPitch[0] & 3) &&
                        !(reinterpret_cast<uintptr_t>(dstPlanes[0]) & 3) &&
                        !(reinterpret_cast<uintptr_t>(srcPlanes[0]) & 3) &&
                        (!(third->mirrorX || third->mirrorY) ||
                         (!(third->dstWidth & 3) && !(third->dstHeight & 3)));
  const MInt32 a = aligned4 ? 4 : 2;
  MPP_CONVERTER* coreConv = aligned4 ? third : h->converter[1];
  MInt32 core[4] = {roundUp(rect[0], a), roundUp(rect[1], a), roundDown(rect[2], a),
                    roundDown(rect[3], a)};
  if (core[0] > core[2]) core[0] = core[2];
  if (core[1] > core[3]) core[1] = core[3];
  // The block converters find a pair-swapped luma by flipping an address
  // bit, which holds only where every source row starts a 4-byte group:
  // elsewhere the per-pixel converter (which flips the column) takes it all.
  if (pairSwappedUnaligned(first->src.code, srcPlanes[0], srcPitch[0])) {
    core[2] = core[0];
    core[3] = core[1];
  }
  // The core is aligned in the destination; mirroring an odd size or source
  // and destination offsets of different parities put its blocks across the
  // source's chroma samples. It then goes to the 2 x 2 converter, moved in
  // by a column (row) at each end along such an axis, or, where that does
  // not bring it onto the samples, wholly to the per-pixel converter.
  if (!empty(core) && offBlockGrid(coreConv, area, core)) {
    coreConv = h->converter[1];
    const MInt32 two[4] = {roundUp(rect[0], 2), roundUp(rect[1], 2), roundDown(rect[2], 2),
                           roundDown(rect[3], 2)};
    RectCopy(core, two);
    const MUInt32 off = offBlockGrid(coreConv, area, core);
    for (int a = 0; a < 2; ++a)
      if (off & (1u << a)) {
        ++core[a];
        --core[a + 2];
      }
    if (core[0] > core[2]) core[0] = core[2];
    if (core[1] > core[3]) core[1] = core[3];
    if (!empty(core) && offBlockGrid(coreConv, area, core)) core[2] = core[0];
  }
  if (!empty(core)) {
    const MPP_ERR r = MPProcessIn(coreConv, dstPlanes, core, dstPitch, srcPlanes, srcPitch);
    if (r) return r;
  }
  const MInt32 strips[4][4] = {{rect[0], rect[1], rect[2], core[1]},
                               {rect[0], core[3], rect[2], rect[3]},
                               {rect[0], core[1], core[0], core[3]},
                               {core[2], core[1], rect[2], core[3]}};
  const bool wanted[4] = {core[1] != rect[1], core[3] != rect[3], core[0] != rect[0],
                          core[2] != rect[2]};
  for (int i = 0; i < 4; ++i) {
    if (!wanted[i]) continue;
    MInt32 s[4];
    RectCopy(s, strips[i]);
    AdjustRect(s, rect);
    if (empty(s)) continue;
    const MPP_ERR r = MPProcessIn(h->converter[0], dstPlanes, s, dstPitch, srcPlanes, srcPitch);
    if (r) return r;
  }
  return MPP_OK;
}

MPP_ERR MPProcessEx(MPP_HANDLE* h, MUInt8* const dstPlanes[3], const MInt32* point,
                    const MInt32* dstRect, const MInt32 dstPitch[3],
                    const MUInt8* const srcPlanes[3], const MInt32 srcPitch[3]) {
  if (!h || !h->converter[0] || !dstPlanes || !point || !dstPitch) return MPP_ERR_INVALID;
  const MPP_CONVERTER* c = h->converter[0];
  MUInt8* moved[3] = {dstPlanes[0], dstPlanes[1], dstPlanes[2]};
  const MInt32 planes = c->dst.planeCount == 3 ? 3 : 1;
  // Back by the point's samples of each plane: a sample of an interleaved
  // chroma plane is a U V pair, two bytes, which the unit counts and the
  // bits per pixel (of luma) do not.
  for (MInt32 k = 0; k < planes; ++k) {
    if (!moved[k]) continue;
    const MInt64 back = MInt64(point[1] / c->procDstVDiv[k]) * dstPitch[k] +
                        MInt64(point[0] / c->procDstHDiv[k]) * c->procDstUnit[k];
    moved[k] -= ptrdiff_t(back);
  }
  return MPProcess(h, moved, dstRect, dstPitch, srcPlanes, srcPitch);
}

MPP_ERR MPPAlign(MPP_HANDLE* h, MInt32 D[4], MInt32 S[4]) {
  if (!h || !h->converter[0] || !D || !S) return MPP_ERR_INVALID;
  const MPP_CONVERTER* c = h->converter[0];
  const bool bil = (c->interpolation & 2) != 0;
  // The caller's rectangle may lie anywhere in int32: offsets, mirroring
  // (two edges less a third) and the step products are taken in 64 bits,
  // and every computed edge is held inside its side's window, so that no
  // sum wraps and each result fits its int32.
  if (allZero(S)) {
    MInt64 d[4] = {MInt64(D[0]) - c->procDstOffsetX, MInt64(D[1]) - c->procDstOffsetY,
                   MInt64(D[2]) - c->procDstOffsetX, MInt64(D[3]) - c->procDstOffsetY};
    orient64(d, c->dstWidth, c->dstHeight, c->mirrorY, c->mirrorX, c->transpose);
    // 2^31 destination pixels reach past any source (steps are at least
    // 1/65536 and below 2^31): the products stay inside 63 bits.
    for (MInt64& v : d) v = clamp64(v, -(MInt64(1) << 31), MInt64(1) << 31);
    const MInt64 ax = bil ? MInt64(double(c->stepX) / 2 - 32768) : 0;
    const MInt64 ay = bil ? MInt64(double(c->stepY) / 2 - 32768) : 0;
    const MInt64 e = bil ? 3 : 1;
    auto at = [](MInt64 v, MUInt32 step, MInt64 a) { return (v * MInt64(step) + a) >> 16; };
    MInt64 s[4] = {at(d[0], c->stepX, ax), at(d[1], c->stepY, ay), at(d[2] - 1, c->stepX, ax) + e,
                   at(d[3] - 1, c->stepY, ay) + e};
    for (MInt64& v : s)
      if (v < 0) v = 0;
    s[3] = std::min<MInt64>(s[3], c->srcRect[3]);
    s[1] = clamp64(s[1], c->srcRect[1], c->srcRect[3]);
    s[0] = clamp64(s[0], c->srcRect[0], c->srcRect[2]);
    s[2] = std::min<MInt64>(s[2], c->srcRect[2]);
    S[0] = MInt32(s[0] + c->procSrcOffsetX);
    S[1] = MInt32(s[1] + c->procSrcOffsetY);
    S[2] = MInt32(s[2] + c->procSrcOffsetX);
    S[3] = MInt32(s[3] + c->procSrcOffsetY);
    return MPP_OK;
  }
  if (!allZero(D)) return MPP_ERR_INVALID;
  // The inverse orientation: a quarter turn one way undoes the other.
  MInt32 transpose = c->transpose, mirrorX = c->mirrorX, mirrorY = c->mirrorY;
  if (c->orientation == 3) {
    mirrorX = 0;
    mirrorY = 1;
  } else if (c->orientation == 5) {
    mirrorX = 1;
    mirrorY = 0;
  }
  MInt64 s[4] = {MInt64(S[0]) - c->procSrcOffsetX, MInt64(S[1]) - c->procSrcOffsetY,
                 MInt64(S[2]) - c->procSrcOffsetX, MInt64(S[3]) - c->procSrcOffsetY};
  orient64(s, c->srcWidth, c->srcHeight, mirrorY, mirrorX, transpose);
  const MInt64 wx = transpose ? c->srcHeight : c->srcWidth;
  const MInt64 hx = transpose ? c->srcWidth : c->srcHeight;
  const MUInt32 sx = transpose ? c->stepY : c->stepX;
  const MUInt32 sy = transpose ? c->stepX : c->stepY;
  const MInt64 fx = bil ? 32768 - MInt64(sx / 2) : 0;
  const MInt64 fy = bil ? 32768 - MInt64(sy / 2) : 0;
  // Numerators below 2^50 (source edges within 2^33); quotients held
  // inside the destination area.
  auto div = [](MInt64 num, MUInt32 step) { return num <= 0 ? MInt64(0) : num / MInt64(step); };
  const MInt64 b = s[3] == hx ? s[3] : s[3] - 1;
  const MInt64 r = s[2] == wx ? s[2] : s[2] - 1;
  const MInt64 w = c->dstWidth, ht = c->dstHeight;
  const MInt64 d[4] = {std::min(div(s[0] * 65536 + fx, sx), w),
                       std::min(div(s[1] * 65536 + fy, sy), ht),
                       std::min(div(r * 65536 + fx, sx) + 1, w),
                       std::min(div(b * 65536 + fy, sy) + 1, ht)};
  D[0] = MInt32(d[0] + c->procDstOffsetX);
  D[1] = MInt32(d[1] + c->procDstOffsetY);
  D[2] = MInt32(d[2] + c->procDstOffsetX);
  D[3] = MInt32(d[3] + c->procDstOffsetY);
  return MPP_OK;
}

MInt32 PostProcessGetVersionInfo(MUInt32* major, MUInt32* minor, MUInt32* build, MChar* text,
                                 MUInt32 size) {
  if (major) *major = 1;
  if (minor) *minor = 0;
  if (build) *build = 8;
  if (text && size >= 9) {
    std::memset(text, 0, 9);
    std::memcpy(text, "11022012", 8);
  }
  return 0;
}
