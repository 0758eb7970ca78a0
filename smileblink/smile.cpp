// The smile engine: building and releasing it, the still-image detect call
// and the preview detect call that spreads each face's work over frames.
//
// Every block comes from the engine's memory context. A failed
// initialisation leaves the handle variable 0 and what it allocated in the
// context. A detect call checks its input before writing the result record.
#include <cstring>
#include <initializer_list>

#include "smileblink/smiledetail.h"

namespace {

// Builds a smile engine from a mode and runs it on the faces the caller supplies. The three
// cascades share one patch, one zoom image, one pair of sum images and one control record, so an
// engine serves one detect call at a time. Both detect calls cut a mouth patch per face, scan it
// and map the first group found back to the frame. The still call tries the frontal and both side
// variants at once; the preview call runs one state per face and carries the rest over in the
// history, matching faces between calls by overlap.
const VersionRecord kVersion = {2, 4, 0, 8, "2.4.0.8", "15/09/2010",
                                "Smile detection (c) its authors."};

// Stage counts come from the loaded tables, whose depth differs from one
// source to another: mode 0 runs all but the last stage, mode 4 a fixed 7
// (fewer when the table is shallower), the others every stage.
struct ModeRow {
  // Address of the variable that holds the table, so the table pointer itself is read when an
  // engine is built.
  const MInt32* const* table;
  MInt32 smileMin, childMin, sideMin;
};

const ModeRow kModes[5] = {
    {&cascSmile26_Save_Mem, 3, 3, 4}, {&cascSmile26_Save_Mem, 3, 4, 3},
    {&cascSmile27_Save_Mem, 3, 4, 5}, {&cascSmile28_Save_Mem, 3, 4, 7},
    {&cascSmile30_Save_Mem, 3, 4, 9},
};

// A table with a single stage keeps it, so at least one stage still runs: 20 gives 19, 1 stays 1.
inline MInt32 allButLast(MInt32 n) { return n > 1 ? n - 1 : n; }

// Returns null on failure. Suited to plain records for which all-zero bytes are a valid start.
template <class T>
T* allocCleared(size_t bytes, MMemContext ctx) {
  void* p = DUSKA_qryAlloc(bytes, ctx);
  if (p) std::memset(p, 0, bytes);
  return static_cast<T*>(p);
}

// The result points into the engine's own arrays, so it holds until the next detect call or the
// release. Entries keep the order of the input faces, and a face without a smile stays at zero.
// The count must already be known to fit DUSKA_RESULT_ROOM.
void beginResult(RIVU_ENGINE* e, const DUSKA_FACEINPUT* in, DUSKA_DETECTRESULT* out) {
  out->count = in->count;
  out->found = 0;
  out->rects = e->rects;
  out->values = e->values;
  for (MInt32 i = 0; i < in->count; i++) {
    e->rects[i] = {0, 0, 0, 0};
    e->values[i] = 0;
  }
}

const DUSKA_qryRect* firstGroup(DUSKA_qrySeq* result) {
  return result && result->total > 0
             ? static_cast<const DUSKA_qryRect*>(DUSKA_qryGetSeqElem(result, 0, nullptr))
             : nullptr;
}

// Sets five consecutive bits starting at first: 0 gives 32 - 1 = 31, 2 gives 128 - 4 = 124.
MInt32 scaleMaskFrom(MInt32 first) { return (1 << (first + 5)) - (1 << first); }

}  // namespace

// The record is static; the caller must not free it.
const VersionRecord* Tovelin_Smile_Detection_GetVersion() { return &kVersion; }

// The handle variable must be null on entry and is written as the last step, so a caller never
// sees a half-built engine.
DUSKA_ERR RIVU_InitSmileEngine(MMemContext ctx, RIVU_ENGINE** handle, const RIVU_InitParam* param) {
  if (!handle) return DUSKA_ERR_PARAM;
  if (*handle) return DUSKA_ERR_HANDLE_USED;
  if (!param) return DUSKA_ERR_PARAM;
  if (param->size != 12) return DUSKA_ERR_PARAM_SIZE;
  // The unsigned casts make negative values fail too, which keeps the later kModes index in range.
  if (MUInt32(param->mode) > 4 || MUInt32(param->kid) > 1) return DUSKA_ERR_PARAM;
  void* probe = MMemAlloc(ctx, DUSKA_TEST_ALLOC_BYTES);
  if (!probe) return DUSKA_ERR_MEMORY;
  MMemFree(ctx, probe);

  // The probe does not guarantee the C heap: a failure further on gives
  // back what came before it (the record's release, once there is one).
  RIVU_CONTROL* ctl = nullptr;
  MInt32* schedules = nullptr;
  DUSKA_HAARCASCADE *side = nullptr, *child = nullptr, *smile = nullptr;
  DUSKA_qryImage *patch = nullptr, *zoom = nullptr, *sum = nullptr, *sqsum = nullptr;
  RIVU_FACEHISTORY* history = nullptr;
  RIVU_ENGINE* e = nullptr;
  // Releases whatever exists at the point of failure. Locals not yet allocated are null and are
  // skipped.
  auto abandon = [&]() -> DUSKA_ERR {
    // Once the engine record exists it owns all the earlier blocks, so they go through its release
    // alone; freeing the locals as well would free them twice.
    if (e) {
      RIVU_UninitSmileEngine(e);
      return DUSKA_ERR_MEMORY;
    }
    if (schedules) DUSKA_qryFree(&schedules, ctx);
    for (DUSKA_HAARCASCADE** c : {&side, &child, &smile})
      if (*c) DUSKA_qryFree(c, ctx);
    for (DUSKA_qryImage** im : {&patch, &zoom, &sum, &sqsum})
      if (*im) DUSKA_qryReleaseImage(im, ctx);
    if (history) DUSKA_qryFree(&history, ctx);
    if (ctl) DUSKA_qryFree(&ctl, ctx);
    return DUSKA_ERR_MEMORY;
  };
  ctl = allocCleared<RIVU_CONTROL>(sizeof(RIVU_CONTROL), ctx);
  if (!ctl) return abandon();
  ctl->mode = param->mode;
  // Mode 4 drops the kid setting, which takes state 1 out of the preview cycle.
  ctl->kid = param->mode == 4 ? 0 : param->kid;
  // One block holds the four schedules of three masks each. schedule[0] is its start, and the
  // release frees it through that pointer.
  schedules = static_cast<MInt32*>(DUSKA_qryAlloc(12 * sizeof(MInt32), ctx));
  if (!schedules) return abandon();
  for (MInt32 s = 0; s < 4; s++) {
    ctl->framesPerState[s] = 3;
    // Scale masks for the three frames of a state: bits 2 to 4, then bit 1, then bit 0. Together
    // they make 31, the mask a still scan uses in one go when its first scale is 0.
    schedules[3 * s] = 28;
    schedules[3 * s + 1] = 2;
    schedules[3 * s + 2] = 1;
    ctl->schedule[s] = schedules + 3 * s;
  }
  ctl->sideFallback = 1;
  ctl->firstScale = 0;
  ctl->sideFirstScale = 0;

  const ModeRow& row = kModes[param->mode];
  side = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem,
                                                  5, ctx);
  if (!side) return abandon();
  child = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(cascKidSmile_Save_Mem, 5, ctx);
  if (!child) return abandon();
  smile = DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(*row.table, 5, ctx);
  if (!smile) return abandon();
  // With 12 stages loaded, mode 0 runs 11, mode 4 runs 7 and the other modes run 12.
  ctl->smileStages = param->mode == 0 ? allButLast(smile->count)
                     : param->mode == 4 ? (smile->count < 7 ? smile->count : 7)
                                        : smile->count;
  ctl->childStages = child->count;
  ctl->smileMin = row.smileMin;
  ctl->childMin = row.childMin;
  ctl->sideMin = row.sideMin;
  ctl->sideStages = param->mode == 0 ? allButLast(side->count) : side->count;

  patch = DUSKA_qryCreateImage(RIVU_PATCH_W + 1, RIVU_PATCH_H + 1, DUSKA_DEPTH_8U, 1, ctx);
  if (!patch) return abandon();
  zoom = DUSKA_qryCreateImage(RIVU_PATCH_W, RIVU_PATCH_H, DUSKA_DEPTH_8U, 1, ctx);
  if (!zoom) return abandon();
  sum = DUSKA_qryCreateImage(64, RIVU_PATCH_H + 3, DUSKA_DEPTH_16S, 1, ctx);
  if (!sum) return abandon();
  sqsum = DUSKA_qryCreateImage(RIVU_PATCH_W + 1, RIVU_PATCH_H + 1, DUSKA_DEPTH_32S, 1, ctx);
  if (!sqsum) return abandon();
  // Must come before the patch's height is reduced, or its extra last row would stay uncleared.
  for (DUSKA_qryImage* im : {patch, zoom, sum, sqsum})
    std::memset(im->imageData, 0, size_t(im->widthStep) * size_t(im->height));
  patch->width = RIVU_PATCH_W;  // the block keeps one more column and row
  patch->height = RIVU_PATCH_H;
  // The cascades are bound to the same two images, so these must exist by now and stay in place as
  // long as the cascades are used.
  for (DUSKA_HAARCASCADE* c : {smile, child, side}) DUSKA_ryBindHaarCascade(c, sum, sqsum);

  history = allocCleared<RIVU_FACEHISTORY>(sizeof(RIVU_FACEHISTORY), ctx);
  if (!history) return abandon();
  history->flagBytes = MInt32(sizeof(history->matched));

  // Cleared memory matters here: the release tells by null members what has not been allocated
  // yet.
  e = allocCleared<RIVU_ENGINE>(sizeof(RIVU_ENGINE), ctx);
  if (!e) return abandon();
  e->ctx = ctx;
  e->smile = smile;
  e->child = child;
  e->side = side;
  e->control = ctl;
  e->patch = patch;
  e->zoom = zoom;
  e->sum = sum;
  e->sqsum = sqsum;
  e->history = history;
  e->rects = allocCleared<__tag_rect>(sizeof(__tag_rect) * DUSKA_RESULT_ROOM, ctx);
  if (!e->rects) return abandon();
  e->values = allocCleared<MInt32>(sizeof(MInt32) * DUSKA_RESULT_ROOM, ctx);
  if (!e->values) return abandon();
  e->storage = DUSKA_qryCreateMemStorage(0, ctx);
  if (!e->storage) return abandon();
  *handle = e;
  return DUSKA_OK;
}

// Also takes a partly built engine. It clears its own copy of the pointer, not the caller's
// variable, which must be set to null before it can be passed to the initialisation again.
DUSKA_ERR RIVU_UninitSmileEngine(RIVU_ENGINE* e) {
  if (!e) return DUSKA_ERR_PARAM;
  // Copied out because the engine record is itself freed at the end with this context.
  const MMemContext ctx = e->ctx;
  if (e->control) {
    // Has to happen before the control record goes, since that holds the sole pointer to the
    // block. The other three entries point inside the block and are just nulled.
    if (e->control->schedule[0]) DUSKA_qryFree(&e->control->schedule[0], ctx);
    for (MInt32*& s : e->control->schedule) s = nullptr;
  }
  if (e->smile) DUSKA_qryFree(&e->smile, ctx);
  if (e->child) DUSKA_qryFree(&e->child, ctx);
  if (e->side) DUSKA_qryFree(&e->side, ctx);
  if (e->control) DUSKA_qryFree(&e->control, ctx);
  if (e->rects) DUSKA_qryFree(&e->rects, ctx);
  if (e->values) DUSKA_qryFree(&e->values, ctx);
  for (DUSKA_qryImage** im : {&e->patch, &e->zoom, &e->sum, &e->sqsum})
    if (*im) DUSKA_qryReleaseImage(im, ctx);
  if (e->history) DUSKA_qryFree(&e->history, ctx);
  if (e->storage) DUSKA_qryReleaseMemStorage(&e->storage, ctx);
  DUSKA_qryFree(&e, ctx);
  return DUSKA_OK;
}

// Runs up to three scans per face and stops at the first that reports a value. A stop request
// returns early, leaving the faces already finished in the result.
DUSKA_ERR RIVU_SmileDetect_STATICIMG(RIVU_ENGINE* e, const ORTL_OFFSCREEN* img,
                                     const DUSKA_FACEINPUT* in, DUSKA_DETECTRESULT* out,
                                     DUSKA_AbortCallback cb, void* param) {
  const DUSKA_ERR bad = DUSKA_ryCheckDetectInput(e, img, in, out);
  if (bad) return bad;
  beginResult(e, in, out);
  RIVU_CONTROL* ctl = e->control;
  for (MInt32 i = 0; i < in->count; i++) {
    const __tag_rect& face = in->rects[i];
    const MInt32 orient = in->orient[i];
    // Groups live in this storage, so a face's result must be used before the next iteration
    // clears it.
    DUSKA_qryClearMemStorage(e->storage, e->ctx);
    RIVU_MOUTHCUT cut;
    RIVU_ryCutMouth(e, img, face, orient, 0, &cut);
    if (DUSKA_ryAskStop(cb, param)) return DUSKA_ERR_STOPPED;
    // A face whose frontal cut fails gets no side scans either.
    if (!cut.ok) continue;
    ctl->pass = 0;
    ctl->scaleMask = scaleMaskFrom(ctl->firstScale);
    DUSKA_qrySeq* result = nullptr;
    MInt32 value = 0;
    MInt32 rc = DUSKA_rySmileDetect_State_StaticImg_SaveMem(&result, e->patch, e->zoom, e->smile,
                                                            e->child, &value, e->storage, e->ctx,
                                                            ctl, cb, param);
    // A scan that was stopped skips the face's other scans; the poll below
    // then ends the call when the callback still asks to stop.
    for (MInt32 variant = 1; variant <= 2 && rc == 0 && value == 0 && ctl->sideFallback; variant++) {
      RIVU_MOUTHCUT side;
      RIVU_ryCutMouth(e, img, face, orient, variant, &side);
      if (!side.ok) continue;
      // Passes 2 and 3 name the two side variants, numbered like the preview states, and the
      // mapping below needs to know which one matched.
      ctl->pass = variant == 1 ? 2 : 3;
      ctl->scaleMask = scaleMaskFrom(ctl->sideFirstScale);
      rc = DUSKA_ryYawSmileDetect_StaticImg_SaveMem(&result, e->patch, e->zoom, e->side, &value,
                                                    e->storage, e->ctx, ctl, cb, param);
      // The group must be mapped with the cut it was found in, so a side hit replaces the frontal
      // cut.
      if (value) cut = side;
    }
    if (DUSKA_ryAskStop(cb, param)) return DUSKA_ERR_STOPPED;
    // A value without a stored group counts as no smile.
    const DUSKA_qryRect* g = value ? firstGroup(result) : nullptr;
    if (g) {
      e->values[i] = 1;
      e->rects[i] = RIVU_ryMapGroup(*g, ctl->pass, orient, cut);
      out->found++;
    }
  }
  if (DUSKA_ryAskStop(cb, param)) return DUSKA_ERR_STOPPED;
  return DUSKA_OK;
}

namespace {

// Leaves the matched flag alone; callers set it themselves.
void copySlot(RIVU_FACEHISTORY* h, MInt32 to, MInt32 from) {
  h->rects[to] = h->rects[from];
  std::memcpy(h->hits[to], h->hits[from], sizeof(h->hits[0]));
  h->counters[to] = h->counters[from];
  h->states[to] = h->states[from];
  h->lastGroups[to] = h->lastGroups[from];
  h->hitCounts[to] = h->hitCounts[from];
}

// Order of the preview scans: 0, 2, 3 and back to 0, or 0, 1, 2, 3 with the kid setting on. At
// three frames per state a full round of misses takes 9 or 12 frames.
MInt32 nextState(MInt32 state, const RIVU_CONTROL* ctl) {
  switch (state) {
    case 0: return ctl->kid ? 1 : 2;
    case 1: return ctl->sideFallback ? 2 : 0;
    case 2: return 3;
    default: return 0;
  }
}

}  // namespace

// Each call gives a face one scan with one scale mask. Its history slot remembers the state and
// frame counter, so the next call goes on from there.
DUSKA_ERR RIVU_SmileDetect(RIVU_ENGINE* e, const ORTL_OFFSCREEN* img, const DUSKA_FACEINPUT* in,
                           DUSKA_DETECTRESULT* out, DUSKA_AbortCallback cb, void* param) {
  const DUSKA_ERR bad = DUSKA_ryCheckDetectInput(e, img, in, out);
  if (bad) return bad;
  beginResult(e, in, out);
  RIVU_CONTROL* ctl = e->control;
  RIVU_FACEHISTORY* h = e->history;
  const MInt32 w = RIVU_WORK_SLOT;
  for (MInt32 i = 0; i < in->count; i++) {
    const __tag_rect& face = in->rects[i];
    const MInt32 orient = in->orient[i];
    DUSKA_qryClearMemStorage(e->storage, e->ctx);
    MInt32 slot = -1;
    for (MInt32 s = 0; s < h->count && s < w; s++) {
      // A slot serves one face per call. The first free slot that overlaps enough is taken, not
      // the best one.
      if (h->matched[s]) continue;
      const __tag_rect& r = h->rects[s];
      if (DUSKA_isValidOverlapping(r.left, r.top, r.right, r.bottom, face.left, face.top,
                                   face.right, face.bottom)) {
        slot = s;
        break;
      }
    }
    if (slot >= 0) {
      // The scan receives the whole history, so the face's record is loaded into the working slot
      // first and copied back to its own slot afterwards.
      h->matched[slot] = 1;
      ctl->frameCounter = h->counters[slot];
      ctl->pass = h->states[slot];
      std::memcpy(h->hits[w], h->hits[slot], sizeof(h->hits[0]));
      h->hitCounts[w] = h->hitCounts[slot];
      h->lastGroups[w] = h->lastGroups[slot];
    } else {
      ctl->frameCounter = 0;
      ctl->pass = 0;
      std::memset(h->hits[w], 0, sizeof(h->hits[0]));
      h->hitCounts[w] = 0;
      h->lastGroups[w] = 0;
    }
    const MInt32 state = ctl->pass & 3;
    // The counter walks through the state's masks, 28, 2, 1, on successive misses.
    ctl->scaleMask = ctl->schedule[state][ctl->frameCounter % 3];
    RIVU_MOUTHCUT cut;
    RIVU_ryCutMouth(e, img, face, orient, state == 2 ? 1 : state == 3 ? 2 : 0, &cut);
    if (DUSKA_ryAskStop(cb, param)) return DUSKA_ERR_STOPPED;
    if (!cut.ok) continue;
    DUSKA_qrySeq* result = nullptr;
    MInt32 value = 0;
    if (state <= 1) {
      DUSKA_rySmileDetect_State_PreviewImg_SaveMem(&result, e->patch, e->zoom,
                                                   state == 0 ? e->smile : e->child, nullptr,
                                                   &value, e->storage, e->ctx, ctl, h, cb, param);
    } else {
      DUSKA_ryYawSmileDetect_PreviewImg_SaveMem(&result, e->patch, e->zoom, e->side, nullptr,
                                                &value, e->storage, e->ctx, ctl, h, cb, param);
    }
    if (!value) {
      // Misses alone advance the schedule: with the kid setting off, a third miss in state 0 moves
      // to state 2 with counter 0. A hit skips this step, so it does not push the face on to
      // another mask or state.
      ctl->frameCounter++;
      if (ctl->frameCounter >= ctl->framesPerState[ctl->pass & 3]) {
        ctl->frameCounter = 0;
        ctl->pass = nextState(ctl->pass & 3, ctl);
      }
    }
    if (DUSKA_ryAskStop(cb, param)) return DUSKA_ERR_STOPPED;
    if (slot < 0) {
      // A new face takes the first free slot from count on (from 0 once the
      // last face slot is taken); slot 49 is the working slot, never a face's.
      const MInt32 from = h->matched[w - 1] ? 0 : h->count;
      // If no slot is free, slot stays -1: the face still gets its result but is not remembered.
      for (MInt32 s = from; s < w; s++)
        if (!h->matched[s]) {
          slot = s;
          h->matched[s] = 1;
          break;
        }
    }
    if (slot >= 0) {
      // The copy also brings over the working slot's rectangle, counter and state, which were not
      // loaded for this face, so the three assignments below must follow it.
      copySlot(h, slot, w);
      h->rects[slot] = face;
      h->counters[slot] = ctl->frameCounter;
      h->states[slot] = ctl->pass;
    }
    const DUSKA_qryRect* g = value ? firstGroup(result) : nullptr;
    if (g) {
      e->values[i] = 1;
      // Uses the state the cut was made with, read before the scan and the schedule step.
      e->rects[i] = RIVU_ryMapGroup(*g, state, orient, cut);
      out->found++;
    }
  }
  // The history keeps at most the 49 face slots: the working slot is never
  // counted, so the next call never matches a face against it.
  h->count = in->count < w ? in->count : w;
  // Closes gaps by moving matched records from the top down, because the next call searches from
  // slot 0 up to count. With slots 0, 2 and 5 matched, record 5 moves to slot 1 and slots 0 to 2
  // are filled.
  MInt32 top = w - 1;
  for (MInt32 s = 0; s < top; s++) {
    if (h->matched[s]) continue;
    while (top > s && !h->matched[top]) top--;
    // No matched record is left above s, so the kept ones are already contiguous.
    if (top <= s) break;
    copySlot(h, s, top);
    h->matched[s] = 1;
    // Without this the moved record would still look occupied at its old place.
    h->matched[top] = 0;
    top--;
  }
  // The flags describe one call; cleared, they let each kept record be matched again.
  std::memset(h->matched, 0, sizeof(h->matched));
  // A stop reported here comes after results and history are complete.
  if (DUSKA_ryAskStop(cb, param)) return DUSKA_ERR_STOPPED;
  return DUSKA_OK;
}
