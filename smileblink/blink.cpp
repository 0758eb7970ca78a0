// The blink engine: building and releasing it, and the detect call that
// places two eye areas in each face, cuts each as an upright 60 x 60 patch
// (the second mirrored), scans it and combines the two findings.
//
// Every block comes from the engine's memory context; a failed
// initialisation leaves the handle variable 0. A detect call checks its input
// before writing the result record.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "smileblink/blinkdetail.h"

namespace {

const VersionRecord kVersion = {2, 0, 0, 13, "2.0.0.13", "15/09/2010",
                                "Blink detection (c) its authors."};

// bytes is a full byte count, so callers multiply by the element size themselves. A failed
// allocation comes back as null, and each caller tests for it.
template <class T>
T* allocCleared(size_t bytes, MMemContext ctx) {
  void* p = DUSKA_qryAlloc(bytes, ctx);
  if (p) std::memset(p, 0, bytes);
  return static_cast<T*>(p);
}

// One eye: verdict, square in the patch and rectangle in the frame.
struct Eye {
  MInt32 verdict = WEPA_NO_EYE;
  __tag_rect rect{0, 0, 0, 0};
};

// The square (side s, left u, top v) of a grouped window.
void eyeSquare(const WEPA_EYEWINDOW& g, MInt32 verdict, MInt32* s, MInt32* u, MInt32* v) {
  // An open eye keeps the window's full width, any other verdict three quarters of it; both
  // squares are centred on the window. A closed window of 24 x 16 at (10, 20) gives s = 18, u = 10
  // + 3 = 13 and v = 20 + 8 - 9 = 19.
  if (verdict == WEPA_OPEN) {
    *s = g.width;
    *u = g.x;
    *v = g.y + (g.height >> 1) - (g.width >> 1);
  } else {
    *s = (3 * g.width) >> 2;
    *u = g.x + (g.width >> 3);
    *v = g.y + (g.height >> 1) - ((3 * g.width) >> 3);
  }
}

}  // namespace

__tag_rect WEPA_ryMapEye(MInt32 s, MInt32 u, MInt32 v, const MInt32 area[4], const MInt32 map[4],
                         MInt32 orient, MInt32 second) {
  const MInt64 ax = area[0], ay = area[1], aw = area[2], ah = area[3];
  constexpr MInt32 P = WEPA_PATCH;
  MInt64 L, R, T, B;
  switch (orient) {
    // The second eye's patch is mirrored, so its u counts from the area's right edge. With ax =
    // 100, aw = 120, u = 10 and s = 20 the first eye spans 120 to 160 and the second 160 to 200.
    // Orientation 4 counts v from the bottom edge.
    case 1: case 4:
      L = second ? ax + aw * (P - u - s) / P : ax + aw * u / P;
      R = second ? ax + aw * (P - u) / P : ax + aw * (u + s) / P;
      T = orient == 1 ? ay + ah * v / P : ay + ah - ah * (v + s) / P;
      B = orient == 1 ? ay + ah * (v + s) / P : ay + ah - ah * v / P;
      break;
    // Here v runs along frame x and u along frame y, with the first eye's u counting up from the
    // bottom edge. In case 3 u counts down and v leftwards. The mirrored eye reverses u alone.
    case 2:
      L = ax + aw * v / P;
      R = ax + aw * (v + s) / P;
      T = second ? ay + ah * u / P : ay + ah * (P - u - s) / P;
      B = second ? ay + ah * (u + s) / P : ay + ah * (P - u) / P;
      break;
    case 3:
      L = ax + aw * (P - v - s) / P;
      R = ax + aw * (P - v) / P;
      T = second ? ay + ah * (P - u - s) / P : ay + ah * u / P;
      B = second ? ay + ah * (P - u) / P : ay + ah * (u + s) / P;
      break;
    default: {
      // A turned crop is undone for the square's centre only, and an upright square is laid round
      // the result. The mirrored eye's centre is reflected within columns 0 to 59 first, since the
      // map is applied to unmirrored columns.
      const MInt64 py = v + (s >> 1);
      const MInt64 px = second ? P - 1 - u - (s >> 1) : u + (s >> 1);
      const MInt64 A = map[0], Bq = map[1];
      const MInt64 X = (map[2] + A * px + Bq * py) >> 15;
      const MInt64 Y = (map[3] + A * py - Bq * px) >> 15;
      // Half the side in frame pixels, taken from the area's width for both axes. With aw = 120
      // and s = 20, q is 20, and X = 200 gives L = 181 and R = 220, a span of 2q pixels counting
      // both ends.
      const MInt64 q = (aw * s / P) >> 1;
      L = X + 1 - q;
      R = X + q;
      T = Y + 1 - q;
      B = Y + q;
      break;
    }
  }
  return {MInt32(L), MInt32(T), MInt32(R), MInt32(B)};
}

// Expects at least one eye found, because without the first the code takes b unasked. Which eye
// supplies which edge depends on where the orientation puts it, so these cases must stay in step
// with WEPA_ryEyeAreas.
__tag_rect WEPA_ryCombineEyes(const __tag_rect& f, MInt32 orient, MInt32 one, const __tag_rect& a,
                              MInt32 two, const __tag_rect& b) {
  const MInt32 l = f.left, t = f.top, r = f.right, bt = f.bottom;
  switch (orient) {
    case 1: case 4: case 5: case 12:
      if (one && two) return {a.left, std::min(a.top, b.top), b.right, std::max(a.bottom, b.bottom)};
      // A lone eye is reflected about the face's centre: with the face from 100 to 200 and the eye
      // starting at 120, the right edge becomes 300 - 120 = 180.
      if (one) return {a.left, a.top, l + r - a.left, a.bottom};
      return {l + r - b.right, b.top, b.right, b.bottom};
    case 2: case 6: case 7:
      if (one && two) return {std::min(a.left, b.left), b.top, std::max(a.right, b.right), a.bottom};
      if (one) return {a.left, t + bt - a.bottom, a.right, a.bottom};
      return {b.left, b.top, b.right, t + bt - b.top};
    case 3: case 10: case 11:
      if (one && two) return {std::min(a.left, b.left), a.top, std::max(a.right, b.right), b.bottom};
      if (one) return {a.left, a.top, a.right, t + bt - a.top};
      return {b.left, t + bt - b.bottom, b.right, b.bottom};
    default:  // 8, 9
      if (one && two) return {b.left, std::min(a.top, b.top), a.right, std::max(a.bottom, b.bottom)};
      if (one) return {l + r - a.right, a.top, a.right, a.bottom};
      return {b.left, b.top, l + r - b.left, b.bottom};
  }
}

namespace {

// Cuts one eye area into the patch; false when the crop could not be made.
bool cutEye(WEPA_ENGINE* e, const ORTL_OFFSCREEN* img, const MInt32 area[4], const MInt32 centre[2],
            MInt32 orient, MInt32 mirror, MInt32 map[4]) {
  e->patch->width = e->patch->height = WEPA_PATCH;
  // Orientations 1 to 4 leave map untouched, as WEPA_ryMapEye does not read it for them. The
  // others turn the area about centre and fill map, which must reach WEPA_ryMapEye together with
  // the same area.
  if (orient <= 4) {
    DUSKA_ryCvtSizeColor(e->patch, area[0], area[1], area[2], area[3], img, mirror, orient);
    return true;
  }
  return DUSKA_ryCvtClr_rotate_resize_crop(e->ctx, e->patch, area[0], area[1], area[2], area[3],
                                           img, mirror, orient, centre[0], centre[1], &map[0],
                                           &map[1], &map[2], &map[3]) == 0;
}

}  // namespace

const VersionRecord* Tovelin_Blink_Detection_GetVersion() { return &kVersion; }

void WEPA_ryEyeAreas(const __tag_rect& f, MInt32 orient, MInt32 first[4], MInt32 second[4],
                     MInt32 centre[2]) {
  // A thirtieth is trimmed off each side, then the areas are placed in 128ths of what is left. For
  // a face from 0 to 300 on both axes, l = 10, w = 280 and s = 129; the first area starts at x =
  // 10 + 21 = 31, the second at 10 + 129 = 139, both at y = 36.
  const MInt32 d = (f.right - f.left) / 30, e = (f.bottom - f.top) / 30;
  const MInt32 l = f.left + d, r = f.right - d, t = f.top + e, b = f.bottom - e;
  const MInt32 w = r - l, h = b - t;
  const MInt32 s = (59 * std::max(w, h)) >> 7;
  auto ox = [&](MInt32 k) { return l + k * w / 128; };
  auto oy = [&](MInt32 k) { return t + k * h / 128; };
  MInt32 x1, y1, x2, y2;
  bool wide = true;  // (s + 1) x s, else s x (s + 1)
  // Along the line of the eyes the areas start at 10 and 59 and, on a square face, are about 59
  // long, so they overlap. Across it, 12 is the gap to one edge and 57 = 128 - 59 - 12 the same
  // gap to the opposite edge.
  switch (orient) {
    case 2: x1 = ox(12); y1 = oy(59); x2 = ox(12); y2 = oy(10); wide = false; break;
    case 3: x1 = ox(57); y1 = oy(10); x2 = ox(57); y2 = oy(59); wide = false; break;
    case 4: x1 = ox(10); y1 = oy(57); x2 = ox(59); y2 = oy(57); break;
    default: x1 = ox(10); y1 = oy(12); x2 = ox(59); y2 = oy(12); break;
  }
  const MInt32 aw = wide ? s + 1 : s, ah = wide ? s : s + 1;
  first[0] = x1; first[1] = y1; first[2] = aw; first[3] = ah;
  second[0] = x2; second[1] = y2; second[2] = aw; second[3] = ah;
  centre[0] = (l + r) >> 1;
  centre[1] = (t + b) >> 1;
}

DUSKA_ERR WEPA_InitBlinkEngine(MMemContext ctx, WEPA_ENGINE** handle) {
  if (!handle) return DUSKA_ERR_PARAM;
  if (*handle) return DUSKA_ERR_HANDLE_USED;
  void* probe = MMemAlloc(ctx, DUSKA_TEST_ALLOC_BYTES);
  if (!probe) return DUSKA_ERR_MEMORY;
  MMemFree(ctx, probe);
  // The probe does not guarantee the C heap: a failure further on gives
  // back what came before it (the record's release, once there is one).
  DUSKA_HAARCASCADE *open = nullptr, *closed = nullptr;
  DUSKA_qryImage *zoom = nullptr, *sum = nullptr, *sqsum = nullptr, *patch = nullptr;
  WEPA_ENGINE* e = nullptr;
  // Until the record exists the locals own the blocks and are freed here; afterwards
  // WEPA_UninitBlinkEngine frees whichever fields are set. That works because the record is
  // allocated cleared, so fields not reached yet are null.
  auto abandon = [&]() -> DUSKA_ERR {
    if (e) {
      WEPA_UninitBlinkEngine(e);
      return DUSKA_ERR_MEMORY;
    }
    for (DUSKA_HAARCASCADE** c : {&open, &closed})
      if (*c) DUSKA_qryFree(c, ctx);
    for (DUSKA_qryImage** im : {&zoom, &sum, &sqsum, &patch})
      if (*im) DUSKA_qryReleaseImage(im, ctx);
    return DUSKA_ERR_MEMORY;
  };
  open = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(cascBlink_Save_Mem_Eye_Open, 6, ctx);
  if (!open) return abandon();
  closed = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(cascBlink_Save_Mem_Eye_Close, 6, ctx);
  if (!closed) return abandon();
  zoom = DUSKA_qryCreateImage(WEPA_PATCH, WEPA_PATCH, DUSKA_DEPTH_8U, 1, ctx);
  if (!zoom) return abandon();
  sum = DUSKA_qryCreateImage(64, WEPA_PATCH + 3, DUSKA_DEPTH_16S, 1, ctx);
  if (!sum) return abandon();
  sqsum = DUSKA_qryCreateImage(WEPA_PATCH + 1, WEPA_PATCH + 1, DUSKA_DEPTH_32S, 1, ctx);
  if (!sqsum) return abandon();
  patch = DUSKA_qryCreateImage(WEPA_PATCH, WEPA_PATCH, DUSKA_DEPTH_8U, 1, ctx);
  if (!patch) return abandon();
  for (DUSKA_qryImage* im : {zoom, sum, sqsum, patch})
    std::memset(im->imageData, 0, size_t(im->widthStep) * size_t(im->height));
  DUSKA_ryBindHaarCascade(open, sum, sqsum);
  DUSKA_ryBindHaarCascade(closed, sum, sqsum);
  e = allocCleared<WEPA_ENGINE>(sizeof(WEPA_ENGINE), ctx);
  if (!e) return abandon();
  e->ctx = ctx;
  e->open = open;
  e->closed = closed;
  e->patch = patch;
  e->zoom = zoom;
  e->sum = sum;
  e->sqsum = sqsum;
  e->rects = allocCleared<__tag_rect>(sizeof(__tag_rect) * DUSKA_RESULT_ROOM, ctx);
  if (!e->rects) return abandon();
  e->values = allocCleared<MInt32>(sizeof(MInt32) * DUSKA_RESULT_ROOM, ctx);
  if (!e->values) return abandon();
  e->storage = DUSKA_qryCreateMemStorage(0, ctx);
  if (!e->storage) return abandon();
  // Room for WEPA_CARRY (x, y) pairs per list. runEyeScan splits the block at 2 * WEPA_CARRY, so
  // the sizes here and the offsets there must change together.
  e->carryPositions = allocCleared<MInt32>(sizeof(MInt32) * 4 * WEPA_CARRY, ctx);
  if (!e->carryPositions) return abandon();
  e->carryNormalisers = allocCleared<MInt32>(sizeof(MInt32) * 2 * WEPA_CARRY, ctx);
  if (!e->carryNormalisers) return abandon();
  *handle = e;
  return DUSKA_OK;
}

DUSKA_ERR WEPA_UninitBlinkEngine(WEPA_ENGINE* e) {
  if (!e) return DUSKA_ERR_PARAM;
  const MMemContext ctx = e->ctx;
  if (e->open) DUSKA_qryFree(&e->open, ctx);
  if (e->closed) DUSKA_qryFree(&e->closed, ctx);
  if (e->rects) DUSKA_qryFree(&e->rects, ctx);
  if (e->values) DUSKA_qryFree(&e->values, ctx);
  for (DUSKA_qryImage** im : {&e->patch, &e->zoom, &e->sum, &e->sqsum})
    if (*im) DUSKA_qryReleaseImage(im, ctx);
  if (e->storage) DUSKA_qryReleaseMemStorage(&e->storage, ctx);
  if (e->carryPositions) DUSKA_qryFree(&e->carryPositions, ctx);
  if (e->carryNormalisers) DUSKA_qryFree(&e->carryNormalisers, ctx);
  DUSKA_qryFree(&e, ctx);
  return DUSKA_OK;
}

DUSKA_ERR WEPA_BlinkDetect(WEPA_ENGINE* e, const ORTL_OFFSCREEN* img, const DUSKA_FACEINPUT* in,
                           DUSKA_DETECTRESULT* out, DUSKA_AbortCallback cb, void* param) {
  const DUSKA_ERR bad = DUSKA_ryCheckDetectInput(e, img, in, out);
  if (bad) return bad;
  // The result points into the engine's own arrays: the next detect call overwrites them and
  // releasing the engine frees them. Both hold DUSKA_RESULT_ROOM entries, which bounds the usable
  // face count.
  out->count = in->count;
  out->found = 0;
  out->rects = e->rects;
  out->values = e->values;
  for (MInt32 i = 0; i < in->count; i++) {
    e->rects[i] = {0, 0, 0, 0};
    e->values[i] = -1;  // faces a stop leaves unscanned read as no eye found
  }
  for (MInt32 i = 0; i < in->count; i++) {
    const __tag_rect& face = in->rects[i];
    const MInt32 orient = in->orient[i];
    const bool lastFace = i + 1 == in->count;
    // The previous face's sequences can go, because each eye's window has already been turned into
    // a rectangle held by value.
    DUSKA_qryClearMemStorage(e->storage, e->ctx);
    e->values[i] = -1;
    MInt32 areas[2][4], centre[2];
    WEPA_ryEyeAreas(face, orient, areas[0], areas[1], centre);
    Eye eyes[2];
    bool stopped = false;
    for (MInt32 k = 0; k < 2 && !stopped; k++) {
      if (k == 1) {
        // An open first eye settles the face as open, so the second is not scanned and the
        // rectangle is completed by reflection.
        if (eyes[0].verdict == WEPA_OPEN) break;
        if (DUSKA_ryAskStop(cb, param)) return DUSKA_ERR_STOPPED;
      }
      const MInt32* a = areas[k];
      // A tiny face can give an area without height: with w = h = 0, s is 0 and the area is 1 x 0.
      // Such an eye stays not found.
      if (a[2] < 1 || a[3] < 1) continue;
      MInt32 map[4] = {0, 0, 0, 0};
      const bool cut = cutEye(e, img, a, centre, orient, k, map);
      if (k == 0 && DUSKA_ryAskStop(cb, param)) return DUSKA_ERR_STOPPED;
      if (!cut) continue;  // no memory for the crop: this eye is not found
      DUSKA_qrySeq* result = nullptr;
      MInt32 verdict = WEPA_NO_EYE;
      // After a closed first eye only an open second one can change the answer, so closed eyes are
      // not searched for; a second closed eye then counts as not found.
      const bool openOnly = k == 1 && eyes[0].verdict == WEPA_CLOSED;
      const MInt32 rc =
          openOnly ? DUSKA_ryHaarDetectObjects_Open_SaveMem_ResizeImage(
                         &result, e->patch, e->zoom, e->open, e->closed, e->storage,
                         e->carryPositions, e->carryNormalisers, e->ctx, cb, param, &verdict)
                   : DUSKA_ryHaarDetectObjects_Open_Close_SaveMem_ResizeImage(
                         &result, e->patch, e->zoom, e->open, e->closed, e->storage,
                         e->carryPositions, e->carryNormalisers, e->ctx, cb, param, &verdict);
      if (rc == DUSKA_ERR_STOPPED) {
        stopped = true;
        break;
      }
      const auto* g = verdict != WEPA_NO_EYE && result && result->total > 0
                          ? static_cast<const WEPA_EYEWINDOW*>(DUSKA_qryGetSeqElem(result, 0, nullptr))
                          : nullptr;
      if (!g) continue;
      MInt32 s, u, v;
      eyeSquare(*g, verdict, &s, &u, &v);
      eyes[k].verdict = verdict;
      eyes[k].rect = WEPA_ryMapEye(s, u, v, a, map, orient, k == 1);
    }
    if (stopped) {
      // The face keeps -1. The next face's first poll ends the call; after
      // the last face nothing would, so the stop is reported here.
      if (lastFace) return DUSKA_ERR_STOPPED;
      continue;
    }
    // Polled before the face's values are written, so a stop here leaves this face at -1 while
    // earlier faces keep their results.
    if (DUSKA_ryAskStop(cb, param)) return DUSKA_ERR_STOPPED;
    const bool any = eyes[0].verdict != WEPA_NO_EYE || eyes[1].verdict != WEPA_NO_EYE;
    if (!any) continue;
    // Open wins over closed: one open eye makes the face 1, and 0 needs a closed eye with no open
    // one.
    const bool open = eyes[0].verdict == WEPA_OPEN || eyes[1].verdict == WEPA_OPEN;
    e->values[i] = open ? 1 : 0;
    e->rects[i] = WEPA_ryCombineEyes(face, orient, eyes[0].verdict != WEPA_NO_EYE, eyes[0].rect,
                                     eyes[1].verdict != WEPA_NO_EYE, eyes[1].rect);
    out->found++;
  }
  return DUSKA_OK;
}
