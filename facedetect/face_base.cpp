// The detector's lifecycle and results: creation over the caller's memory
// context (every size checked in 64 bits, a failure returns all it took),
// release, the preparation of each detection and the conversion of the face
// list into the caller's rects and codes. A cascade's shared blocks are freed
// once each through stage 0; blocks inside a model block are not ours.
#include <cstring>

#include "facedetect/face_base.h"
#include "facedetect/face_models.h"
#include "facedetect/YUV422.h"

// Sizes, builds, runs and tears down a detector. Creation takes one arena of fpry_ArenaCapacity
// bytes, carves the fixed images and window buffers from it, loads the cascades and then binds
// them to those images, so that order matters. A detection first sets zoom, working size and start
// scale in the engine, lets the search fill the face list, and turns that list into working-pixel
// rects that are finally scaled to input pixels. Engine and face list are rewritten by each
// detection, so one handle carries one detection at a time.
MInt64 fpry_ArenaCapacity(MInt32 L) {
  const MInt64 L4 = (MInt64(L) + 3) & ~MInt64(3);
  const MInt64 h = (MInt64(L) + 1) >> 1;
  const MInt64 h4 = (h + 3) & ~MInt64(3);
  const MInt64 A = MInt64(L) * L4;
  const MInt64 S = fpry_ScanSide(L);
  const MInt64 As = S * ((S + 3) & ~MInt64(3));
  const MInt64 n = MInt64((L - 21) >> 1) * MInt64((L - 21) >> 1);
  // Integral rows: FD_INTEGRAL_ROW entries of 4 (sqSum) and 2 (sum16) bytes.
  const MInt64 integrals = (S + 3) * FD_INTEGRAL_ROW * 6;
  // Crop, crop integral and the crop's squared integral with their records.
  const MInt64 crop = 14724 + 51 * 204 + 512;
  // The sum must keep pace with what creation takes from the arena: gray (A), four pyramid levels
  // (4 * As), integral rows, skin mask, crop images and windows. Rows are rounded up to 4 bytes.
  // For L = 40: A = 1600, S = 49 with rows of 52, so the pyramid takes 4 * 2548 = 10192; the mask
  // takes 20 * 20 = 400 and the windows 16 * 81 = 1296.
  return A + 4 * As + integrals + h * h4 + crop + 16 * n;
}

namespace {

// With no model block nothing counts as inside, so freeUnlessModel then frees every non-null
// pointer. The end address itself still counts as inside. The comparison goes through integers
// because ordering pointers into unrelated blocks is unspecified in C++.
bool inModel(const void* p, const void* modelBlock, MInt32 modelBlockSize) {
  if (!modelBlock || modelBlockSize <= 0) return false;
  const auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(modelBlock);
  return a >= b && a <= b + uintptr_t(modelBlockSize);
}

void freeUnlessModel(void* p, MMemContext ctx, const void* modelBlock, MInt32 modelBlockSize) {
  if (p && !inModel(p, modelBlock, modelBlockSize)) MMemFree(ctx, p);
}

}  // namespace

void ReleaseCascade(LutHidCascade** cascade, MMemContext ctx, MInt32 modelBlockSize,
                    const void* modelBlock) {
  if (!cascade || !*cascade) return;
  LutHidCascade* c = *cascade;
  *cascade = nullptr;
  if (c->stages && c->stageCount > 0) {
    LutHidStage* s0 = &c->stages[0];
    // Blocks reached through stage 0's tables go first: offsets[0][0] is read out of the very
    // table that the loop below frees, so turning the order round would read freed memory.
    MMemFree(ctx, s0->features);
    freeUnlessModel(s0->bins, ctx, modelBlock, modelBlockSize);
    if (s0->packed[0]) freeUnlessModel(*s0->packed[0], ctx, modelBlock, modelBlockSize);
    if (s0->offsets[0]) freeUnlessModel(s0->offsets[0][0], ctx, modelBlock, modelBlockSize);
    for (MInt32 i = 0; i < c->stageCount; i++)
      if (c->stages[i].offsets[0]) MMemFree(ctx, c->stages[i].offsets[0]);
  }
  if (c->normArea) MMemFree(ctx, c->normArea);
  // The stage array goes after the loop, which still reads each stage's offsets, and the cascade
  // record goes last because it holds both pointers.
  if (c->stages) MMemFree(ctx, c->stages);
  MMemFree(ctx, c);
}

// Here the stages' data sit in one block, so there is no walk over the stages. The release never
// reads stageCount, and creation may lower that count without leaking anything.
void ReleaseSparseCascade(LutHidSparseCascade** cascade, MMemContext ctx, MInt32 modelBlockSize,
                          const void* modelBlock) {
  if (!cascade || !*cascade) return;
  LutHidSparseCascade* c = *cascade;
  *cascade = nullptr;
  if (c->block) freeUnlessModel(c->block, ctx, modelBlock, modelBlockSize);
  if (c->normArea) MMemFree(ctx, c->normArea);
  if (c->stages) MMemFree(ctx, c->stages);
  MMemFree(ctx, c);
}

// ---- lifecycle ----------------------------------------------------------------------

const NUV_VersionInfo pfryFD_Version = {3, 0, 3000, 46, "FD 3.0.3000.46", "10/12/2012",
                                        "Face detector. Copyright (c) 2012 its authors. All rights reserved."};

// The record is a constant with static lifetime: it can be asked for before any detector exists,
// and the caller must not free it.
const NUV_VersionInfo* Tovelin_Face_Detection_GetVersion() { return &pfryFD_Version; }

namespace {

// Everything a detector holds, released in the order of release; also the
// clean-up of a creation that failed part way (null members are skipped).
void releaseParts(MMemContext ctx, FDEngine* e, FDFaceList* faces, NUV_ENGINE_RECORD* h) {
  if (e) {
    if (e->output.outRects) MMemFree(ctx, e->output.outRects);
    if (e->output.outOrient) MMemFree(ctx, e->output.outOrient);
    // Destroying the arena gives back the images, window buffers and pyramid in one go; they are
    // not freed singly.
    fpry_ryDestroyMemManager(&e->auxArena);
    fpry_ryDestroyMemManager(&e->arena);
    if (e->storage) fpry_ryReleaseMemStorage(&e->storage, ctx);
    ReleaseCascade(&e->lutYaw, ctx, e->modelBlockSize, e->modelBlock);
    ReleaseCascade(&e->lutYawMirror, ctx, e->modelBlockSize, e->modelBlock);
    ReleaseCascade(&e->lutRoll, ctx, e->modelBlockSize, e->modelBlock);
    ReleaseCascade(&e->lutRollMirror, ctx, e->modelBlockSize, e->modelBlock);
    for (auto*& s : e->sparse) ReleaseSparseCascade(&s, ctx, e->modelBlockSize, e->modelBlock);
    ReleaseCascade(&e->lutFrontal, ctx, e->modelBlockSize, e->modelBlock);
    // modelBlock is null in this system: the tables are compiled in.
    void* rec = e;
    // The engine came from fpry_ryAlloc, so it goes back through fpry_ryFree and not MMemFree. It
    // must outlast the calls above, which read their pointers and the model block's bounds from
    // it.
    fpry_ryFree(&rec, ctx);
  }
  if (faces) MMemFree(ctx, faces);
  if (h) MMemFree(ctx, h);
}

// A block whose size is computed in 64 bits; null when it does not fit.
void* allocSized(MMemContext ctx, MUInt64 bytes) {
  // The bound is the largest signed 32-bit value, so the narrowing cast below cannot cut the size
  // short.
  if (bytes == 0 || bytes > 0x7FFFFFFFu) return nullptr;
  return MMemAlloc(ctx, MUInt32(bytes));
}

}  // namespace

NUV_ERR NUV_InitialFaceEngine(MMemContext ctx, NUV_ENGINE* handle, NUV_OrientPriority orientPriority, MInt32 scale,
                              MInt32 maxFaces) {
  static const FDModelTables compiledIn = {
      {ryFaceModelTable, ryFaceModelTableyaw60, ryFaceModelTableyawn60, ryFaceModelTableRoll30,
       ryFaceModelTableRolln30},
      {ryFaceSparseModelTable, ryFaceSparseModelTableyaw60, ryFaceSparseModelTableyawn60,
       ryFaceSparseModelTableRoll30, ryFaceSparseModelTableRolln30}};
  // Only the address of the tables is passed on, which is why they are static.
  return fpry_InitialFaceEngineWithTables(ctx, handle, orientPriority, scale, maxFaces, &compiledIn);
}

NUV_ERR fpry_InitialFaceEngineWithTables(MMemContext ctx, NUV_ENGINE* handle, NUV_OrientPriority orientPriority,
                                         MInt32 scale, MInt32 maxFaces, const FDModelTables* tables) {
  if (!tables) return 2;
  if (maxFaces < 1) return 2;
  if (!handle) return 2;
  // An unknown priority or a scale below 2 is replaced by 2 and not refused, whereas a maxFaces
  // below 1 is an error. Scale 2 gives the smallest working side, 40.
  if (orientPriority < 2 || orientPriority > 9) orientPriority = 2;
  if (scale < 2) scale = 2;
  const MInt64 L64 = 20 * MInt64(scale);
  // The 30 slots beyond maxFaces are part of the face list's and output arrays' size;
  // NUV_StillImageFaceDetection clears with the same maxFaces + 30, so the two must change
  // together.
  const MInt64 slots = MInt64(maxFaces) + 30;
  const MInt64 cap = L64 <= 0x7FFFFFFF ? fpry_ArenaCapacity(MInt32(L64)) : -1;
  // Everything the sizes give must fit the 32-bit allocation sizes.
  if (cap < 0 || cap > 0x7FFFFFFF - 4096 || slots * MInt64(sizeof(MRECT)) > 0x7FFFFFFF ||
      slots * MInt64(sizeof(MRECT) + 3 * sizeof(MInt32)) + MInt64(sizeof(FDFaceList)) > 0x7FFFFFFF)
    return 4;
  // The integral rows hold scan images up to FD_MAX_SCAN_WIDTH pixels wide,
  // which a working side above it would pass.
  if (L64 > FD_MAX_SCAN_WIDTH) return 2;
  const MInt32 L = MInt32(L64);
  const MInt32 n = MInt32(slots);

  auto* e = static_cast<FDEngine*>(fpry_ryAlloc(sizeof(FDEngine), ctx));
  if (!e) return 4;
  // Zeroing makes a half-built engine releasable: releaseParts tells what was already taken by the
  // non-null members.
  std::memset(e, 0, sizeof(FDEngine));
  FDFaceList* faces = nullptr;
  NUV_ENGINE_RECORD* h = nullptr;
  // Captured by reference, so a failure at any later step sees the current faces and h, not the
  // nulls they start with.
  auto fail = [&](NUV_ERR r) {
    releaseParts(ctx, e, faces, h);
    return r;
  };
  e->output.outRects = static_cast<MRECT*>(allocSized(ctx, MUInt64(sizeof(MRECT)) * n));
  e->output.outOrient = static_cast<MInt32*>(allocSized(ctx, MUInt64(sizeof(MInt32)) * n));
  if (!e->output.outRects || !e->output.outOrient) return fail(4);
  e->output.outCount = 0;
  // One allocation holds the header and its four arrays, so a single free releases all. With
  // maxFaces = 1, n is 31: state starts right after the header, aux 31 integers later, rects after
  // another 31, and view behind the 31 rects.
  const MUInt64 listBytes = sizeof(FDFaceList) + MUInt64(n) * (3 * sizeof(MInt32) + sizeof(MRECT));
  faces = static_cast<FDFaceList*>(allocSized(ctx, listBytes));
  if (!faces) return fail(4);
  std::memset(faces, 0, size_t(listBytes));
  auto* body = reinterpret_cast<MUInt8*>(faces) + sizeof(FDFaceList);
  faces->state = reinterpret_cast<MInt32*>(body);
  faces->aux = faces->state + n;
  faces->rects = reinterpret_cast<MRECT*>(faces->aux + n);
  faces->view = reinterpret_cast<MInt32*>(faces->rects + n);

  e->arena = fpry_ryCreateMemManager(MInt32(cap), ctx);
  if (!e->arena) return fail(4);
  MemManager* a = e->arena;
  const MInt32 half = (L + 1) >> 1;
  // The window count of the first buffer; L = 40 gives 9 * 9 = 81. The other three buffers start
  // in the same block at entries N, N + N/2 and N + N/2 + N/4, here 81, 121 and 141, so a change
  // of one start moves the capacity of its neighbour.
  const MInt64 N = MInt64((L - 21) >> 1) * ((L - 21) >> 1);
  e->skinMask = fpry_ryCreateImage(half, half, FD_DEPTH_8U, 1, a);
  e->crop = fpry_ryCreateImage(50, 50, FD_DEPTH_8U, 1, a);
  auto* win = static_cast<ScanWindow*>(fpry_ryAllocMem(MUInt32(16 * N), a));
  // The scan buffers hold the enlarged scan image of a small input too.
  const MInt32 S = fpry_ScanSide(L);
  const MInt32 pitch = fpry_ryWidthStep(S, FD_DEPTH_8U, 1);
  auto* pyr = static_cast<MUInt8*>(fpry_ryAllocMem(MUInt32(4 * MInt64(pitch) * S), a));
  if (!e->skinMask || !e->crop || !win || !pyr || pitch < 1) return fail(4);
  e->windows[0] = win;
  e->windows[1] = win + N;
  e->windows[2] = win + N + N / 2;
  e->windows[3] = win + N + N / 2 + N / 4;
  for (MInt32 l = 0; l < 4; l++) {
    // The four levels are headers over the single block pyr, each pitch * S bytes after the one
    // before. The offset is widened before the multiplication so that it is not computed in 32
    // bits.
    e->pyramid[l] = fpry_ryCreateImageHeader(S, S, FD_DEPTH_8U, 1, pyr + ptrdiff_t(l) * pitch * S, a);
    if (!e->pyramid[l]) return fail(4);
  }
  e->gray = fpry_ryCreateImage(L, L, FD_DEPTH_8U, 1, a);
  e->cropSum = fpry_ryCreateImage(51, 51, FD_DEPTH_32S, 1, a);
  e->cropSqSum = fpry_ryCreateImage(51, 51, FD_DEPTH_32S, 1, a);
  e->sqSum = fpry_ryCreateImage(FD_INTEGRAL_ROW, S + 3, FD_DEPTH_32S, 1, a);
  // auxArena is null after the zeroing, so sum16 comes from the main arena; the check below
  // requires it in either case.
  if (!e->auxArena) e->sum16 = fpry_ryCreateImage(FD_INTEGRAL_ROW, S + 3, FD_DEPTH_16S, 1, a);
  if (!e->gray || !e->cropSum || !e->cropSqSum || !e->sqSum || !e->sum16) return fail(4);

  e->lutFrontal = fpry_LoadLUTHidCascade(ctx, nullptr, tables->lut[0], 5);
  if (!e->lutFrontal) return fail(1);
  e->lutYaw = fpry_LoadLUTHidCascade(ctx, nullptr, tables->lut[1], 5);
  if (!e->lutYaw) return fail(1);
  // A mirror cascade is loaded with its already loaded counterpart as argument, so yaw must
  // precede its mirror and roll its own.
  e->lutYawMirror = fpry_LoadLUTHidCascade(ctx, e->lutYaw, tables->lut[2], 5);
  if (!e->lutYawMirror) return fail(1);
  e->lutRoll = fpry_LoadLUTHidCascade(ctx, nullptr, tables->lut[3], 5);
  if (!e->lutRoll) return fail(1);
  e->lutRollMirror = fpry_LoadLUTHidCascade(ctx, e->lutRoll, tables->lut[4], 5);
  if (!e->lutRollMirror) return fail(1);
  // Index of the cascade each sparse one is loaded from, -1 for none: view 2 uses sparse[1] and
  // view 4 uses sparse[3]. A parent must have a lower index than its child, since the loop loads
  // in order.
  const MInt32 parent[5] = {-1, -1, 1, -1, 3};
  for (MInt32 v = 0; v < 5; v++) {
    e->sparse[v] = fpry_LoadLUTHidSparseCascade(ctx, parent[v] >= 0 ? e->sparse[parent[v]] : nullptr,
                                                tables->sparse[v], 5);
    if (!e->sparse[v]) return fail(1);
  }

  // Most of these are only starting values: each detection sets pixelFormat, zoom, curScale, the
  // input and working sizes, orientation and lockState anew. The scale, maxFaces and the
  // priorities carry over from one detection to the next.
  e->pixelFormat = 0x601;
  e->scale = scale;
  e->zoom = 1.0f;
  e->curScale = 1.0f;
  e->inWidth = e->inHeight = L;
  e->workW = e->workH = L;
  e->orientPriority = orientPriority;
  e->maxFaces = maxFaces;
  e->outLimit = maxFaces;
  e->outPriority = 0;
  e->lockState = 0;
  e->orientation = 1;

  // The LUT cascades read the crop's own squared integral, so that a
  // verification never rewrites the entries the scan's variances read.
  LutHidCascade* luts[5] = {e->lutFrontal, e->lutYaw, e->lutYawMirror, e->lutRoll, e->lutRollMirror};
  for (LutHidCascade* c : luts) fpry_ryInitialCascade(c, e->cropSum, e->cropSqSum, e->sum16);
  // The sparse cascades get the scan's sqSum and the pyramid levels, where the LUT cascades above
  // get cropSqSum. Both calls need the images to exist already.
  for (LutHidSparseCascade* c : e->sparse) ryInitialSparseCascade_32shift(c, e->cropSum, e->sqSum, e->sum16, e->pyramid);
  // The frontal sparse cascade runs without its last two stages; the other four keep their full
  // count.
  e->sparse[0]->stageCount -= 2;

  h = static_cast<NUV_ENGINE_RECORD*>(MMemAlloc(ctx, sizeof(NUV_ENGINE_RECORD)));
  if (!h) return fail(4);
  h->engine = e;
  h->faceList = faces;
  // Points into the engine record, so it is valid only as long as the engine is.
  h->output = &e->output;
  *handle = h;
  return 0;
}

// A null handle counts as success. The handle comes by value, so the caller's copy is left
// dangling and must not be used again. The memory context must be the one the detector was created
// with.
NUV_ERR NUV_UninitialFaceEngine(MMemContext ctx, NUV_ENGINE handle) {
  if (!handle) return 0;
  releaseParts(ctx, handle->engine, handle->faceList, handle);
  return 0;
}

// A value outside 0 to 2 is stored as 0 and still reported as success. The setting lasts until the
// next call, as fpry_PrepareDetection leaves it alone.
NUV_ERR NUV_SetFaceOutPriority(NUV_ENGINE handle, NUV_OutPriority priority) {
  if (!handle || !handle->engine) return 2;
  handle->engine->outPriority = (priority < 0 || priority > 2) ? 0 : priority;
  return 0;
}

// ---- results ----------------------------------------------------------------------------

void ResizeRectangle(MRECT* out, MRECT r, float factor) {
  if (!out) return;
  const float w = float((r.right + 1 - r.left) >> 1) * factor;
  const MInt32 half = MInt32(double(w) + 0.5);
  const MInt32 cx = (r.left + r.right + 1) >> 1, cy = (r.top + r.bottom + 1) >> 1;
  *out = MRECT{cx - half, cy - half, cx + half, cy + half};
}

// Fills the output afresh from the face list, in working pixels; no averaging over earlier results
// takes place. The output arrays have as many slots as the face list, so writing every live face
// fits, and only the count is cut to outLimit at the end.
void fpry_ryFDExpSmooth(FDOutput* out, FDFaceList* faces, FDEngine* e) {
  if (!out || !faces || !e) return;
  // Only live faces reach the output: a face removed by a failed
  // verification keeps its slot until the final compaction, and reported
  // as (0,0)-(0,0) it would also push a real face past the output limit.
  MInt32 n = 0;
  for (MInt32 i = 0; i < faces->count; i++) {
    if (faces->state[i] == 0) continue;
    if (faces->state[i] == 1) faces->state[i] = 2;
    MRECT r = faces->rects[i];
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right >= e->workW) r.right = e->workW - 1;
    if (r.bottom >= e->workH) r.bottom = e->workH - 1;
    const MInt32 view = faces->view[i];
    // Splits view into orientation o and remainder d from -1 to 14; the + 1 lets 16 * o - 1 belong
    // to orientation o. View 15 gives o = 1, d = -1 and code 1; view 19 gives d = 3 and code
    // first[0] = 5; view 36 gives o = 2, d = 4 and code second[1] = 6. Any other d, or an o
    // outside 1 to 4, leaves code 0.
    const MInt32 o = (view + 1) >> 4;
    const MInt32 d = view - 16 * o;
    MInt32 code = 0;
    bool square = true;
    if (o >= 1 && o <= 4) {
      static const MInt32 first[4] = {5, 7, 11, 9}, second[4] = {12, 6, 10, 8};
      if (d == -1 || d == 1 || d == 2) {
        code = o;
      } else if (d == 3 || d == 5 || d == 8) {
        code = first[o - 1];
        square = false;
      } else if (d == 4 || d == 6 || d == 7) {
        code = second[o - 1];
        square = false;
      }
    }
    // Codes 0 to 4 are reported as squares; the rolled codes 5 to 12 keep the clipped rect as it
    // is.
    if (square) ResizeRectangle(&r, r, 1.0f);
    out->outRects[n] = r;
    out->outOrient[n] = code;
    n++;
  }
  out->outCount = n < e->outLimit ? n : e->outLimit;
}

// Scales in place, so it must run once per filling of the output; a second run would apply the
// zoom twice. Zoom 2.5 becomes m = 2560, and coordinate 10 becomes (10 * 2560) >> 10 = 25. Results
// beyond 32 bits are held at the limits.
void fpry_OutputToInput(FDOutput* out, const FDEngine* e) {
  const MInt64 m = MInt64(e->zoom * 1024.0f);
  auto sc = [m](MInt32 c) {
    const MInt64 v = (MInt64(c) * m) >> 10;
    return MInt32(v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : v);
  };
  for (MInt32 i = 0; i < out->outCount; i++) {
    MRECT& q = out->outRects[i];
    q = MRECT{sc(q.left), sc(q.top), sc(q.right), sc(q.bottom)};
  }
}

namespace {

// Expects the width already cut to even, so that w / 2 is exact. The 64-bit width keeps 3 * w from
// wrapping; a width of 640 needs a pitch of at least 1920 for 0x201 and 1280 for 0x501. Unlisted
// formats are refused.
bool readableLayout(const ORTL_OFFSCREEN* im) {
  const MInt64 w = im->width;
  switch (im->format) {
    case 0x201: return im->planes[0] && im->pitch[0] >= 3 * w;
    case 0x501: return im->planes[0] && im->pitch[0] >= 2 * w;
    case 0x601: case 0x603:
      return im->planes[0] && im->planes[1] && im->planes[2] && im->pitch[0] >= w && im->pitch[1] >= w / 2;
    case 0x801: case 0x802: case 0x803:
      return im->planes[0] && im->planes[1] && im->pitch[0] >= w && im->pitch[1] >= 2 * (w / 2);
    default: return false;
  }
}

}  // namespace

NUV_ERR fpry_PrepareDetection(FDEngine* e, ORTL_OFFSCREEN* im) {
  if (im->width < 0 || im->height < 0) return 2;
  im->width &= ~1;
  im->height &= ~1;
  // Runs before the empty-size test, so an image one pixel wide, now of width 0, still yields 2
  // when its layout is unreadable and 1 otherwise.
  if (!readableLayout(im)) return 2;
  const MInt32 W = im->width, H = im->height;
  if (W == 0 || H == 0) return 1;
  // Exactly 7:1 passes: 700 x 100 goes on, 702 x 100 does not. fpry_ScanSide relies on this bound
  // for its buffer size.
  if (MInt64(W) > 7 * MInt64(H) || MInt64(H) > 7 * MInt64(W)) return 1;
  if (e->scale < 2) e->scale = 2;
  const float limit = float(20 * e->scale);
  // The longer side is brought down to the limit and small images are never enlarged, so zoom is
  // at least 1. At scale 8 the limit is 160, and 640 x 480 gets zoom 4 and a working size of 160 x
  // 120.
  const float zoom = (float(W) <= limit && float(H) <= limit) ? 1.0f : float(W > H ? W : H) / limit;
  // The samplers' Q16 step must fit 32 bits (zooms below 32768).
  if (!(zoom * 65536.0f + 0.5f < 2147483648.0f)) return 2;
  e->zoom = zoom;
  e->curScale = zoom;
  e->inWidth = W;
  e->inHeight = H;
  e->orientation = 1;
  e->lockState = 0;
  const MInt32 w = MInt32(float(W) / zoom + 0.5f), h = MInt32(float(H) / zoom + 0.5f);
  // The mask keeps its arena memory; only its width and height shrink to half the working size.
  e->skinMask->width = w >> 1;
  e->skinMask->height = h >> 1;
  e->workW = w & ~1;
  e->workH = h & ~1;
  if (e->workW == 0 || e->workH == 0) return 1;
  const double r = (e->workW < e->workH ? e->workW : e->workH) - 1;
  const double rs = r / 20.0;
  double s = 1.0;
  MInt32 k = 0;
  // Finds the largest power of 1.2 below rs. For 160 x 120, rs = 119 / 20 = 5.95; the loop stops
  // at k = 10 with s about 6.19, and one step back gives about 5.16. As k is even, singleScale
  // becomes 0; an odd k would set it to s.
  if (rs > 1) {
    while (rs > s) {
      s *= 1.2;
      k++;
    }
    s /= 1.2;
  } else {
    // A shorter side of 20 or less starts below 1, which means a scan image enlarged 1.2 times.
    s = 1.0 / 1.2;
  }
  e->scanScale = s;
  e->singleScale = (k & 1) ? s : 0.0;
  e->widestFace = 0;
  e->minScale = 0.9999999999999998;
  return 0;
}

NUV_ERR NUV_StillImageFaceDetection(MMemContext ctx, NUV_ENGINE handle, ORTL_OFFSCREEN* im, NUV_FACERES* result,
                                    NUV_FaceCallback callback, void* userData) {
  if (!handle || !handle->engine || !handle->faceList || !im || !result) return 2;
  // Zeroed before the remaining checks, so the error returns below, and the image with nothing to
  // detect, leave an empty result.
  result->count = 0;
  if (!result->rects || !result->orient) return 2;
  FDEngine* e = handle->engine;
  FDFaceList* faces = handle->faceList;
  const NUV_ERR prep = fpry_PrepareDetection(e, im);
  if (prep == 2) return 2;
  if (prep == 1) return 0;
  e->storage = fpry_ryCreateMemStorage(0, ctx);
  if (!e->storage) return 4;
  const MInt32 clearN = e->maxFaces + 30;
  std::memset(faces->state, 0, sizeof(MInt32) * size_t(clearN));
  std::memset(faces->aux, 0, sizeof(MInt32) * size_t(clearN));
  std::memset(faces->view, 0, sizeof(MInt32) * size_t(clearN));
  std::memset(faces->rects, 0, sizeof(MRECT) * size_t(e->maxFaces));
  faces->count = 0;
  e->pixelFormat = im->format;
  // The conversion below is handed only the engine and the face list, so the image must be stored
  // here first.
  e->input = im;
  ZoomFDAndToGray_YUV422(e, faces, 1);
  const MInt32 res = fpry_ryHaarDetectObjects(ctx, handle, e->storage, callback, userData);
  e->storage = nullptr;
  // Runs whatever res is, so faces found before memory ran short are still delivered along with
  // the code. The list must be turned into rects before fpry_OutputToInput scales them.
  fpry_ryFDExpSmooth(&e->output, faces, e);
  fpry_OutputToInput(&e->output, e);
  if (e->output.outCount > e->maxFaces) e->output.outCount = e->maxFaces;
  result->count = e->output.outCount;
  for (MInt32 i = 0; i < result->count; i++) {
    // The caller's rects and orient arrays must hold maxFaces entries; the cap above keeps the
    // copy within that.
    result->rects[i] = e->output.outRects[i];
    result->orient[i] = e->output.outOrient[i];
  }
  return res;
}
