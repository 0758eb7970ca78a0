// Persons: the faces of every frame matched by mutual best overlap after the
// frame's global offset, persons the reference lacks added, persons seen only
// once dropped, their number limited; then one record per person with its
// candidate faces, the best marked. A best match, once taken, stays taken for
// later searches of the same pass, and only a mutual best marks a face
// matched, so every face of a frame lands in that frame's list exactly once.
#include <algorithm>
#include <cstring>

#include "engine/BurstCapture.h"
#include "engine/FaceRect.h"
#include "engine/KindaroCore.h"

namespace {

// Turns per-frame face lists into one record per person, holding candidate faces and the best
// one's index. VELBRO_ProcessFaceInfo drives the start: VELBRO_FaceCopy builds the engine's
// aligned lists, in which index i is the same person in each frame, and VELBRO_FirstReplaceRef
// seeds each record from the reference frame. VELBRO_GetRefReplaceFace and
// VELBRO_GetRefBestFaceDetected then append one frame's faces, ResetReplaceFaceInfo thins the
// candidates, and VELBRO_GetReplaceFaceInfo copies the records out. A face absent from a frame is
// held there by a placeholder, told apart by the upper 16 bits of its tag. Records and lists live
// in the engine's memory context.
void* allocBytes(MMemContext ctx, MInt64 bytes) {
  if (bytes <= 0 || bytes > MInt64(UINT32_MAX) - 64) return nullptr;
  return MMemAlloc(ctx, MUInt32(bytes));
}

// The size is computed in 64 bits, so a large n is refused by allocBytes rather than wrapped. The
// zero fill matters: structs made here start with null pointers and zero counts, which lets the
// free functions run on a half-built structure.
template <typename T>
T* allocArray(MMemContext ctx, MInt64 n) {
  void* p = allocBytes(ctx, n * MInt64(sizeof(T)));
  if (p) std::memset(p, 0, size_t(n) * sizeof(T));
  return static_cast<T*>(p);
}

template <typename T>
void freeField(MMemContext ctx, T*& p) {
  if (p) MMemFree(ctx, p);
  p = nullptr;
}

MRECT rectOf(const VELBRO_FACE& f) { return MRECT{f.left, f.top, f.right, f.bottom}; }

void moveFace(VELBRO_FACE* f, MInt32 dx, MInt32 dy) {
  f->left += dx, f->right += dx, f->top += dy, f->bottom += dy;
}

// Adding the result to a position in the given frame gives its position in the reference frame;
// callers negate it to go back. It is zero while no block offsets exist, or for a frame out of
// range, so matching then works on unshifted positions.
void fullOffset(const VELBRO_ENGINE* e, MInt32 frame, MInt32* dx, MInt32* dy) {
  *dx = *dy = 0;
  if (!e->ppBlockOffsets || frame < 0 || frame >= e->lFrameNum) return;
  if (const VELBRO_BLOCKOFFSET* b = e->ppBlockOffsets[frame]) *dx = b->lGlobalX, *dy = b->lGlobalY;
}

// Copies every attribute of the source face but replaces the whole tag, including the low 16 bits
// that VELBRO_IsBestThanRef compares.
VELBRO_FACE placeholder(const VELBRO_FACE& from, MInt32 dx, MInt32 dy, MInt32 frame) {
  VELBRO_FACE p = from;
  moveFace(&p, dx, dy);
  p.tag = VELBRO_PlaceholderTag(frame);
  return p;
}

// Work memory of one matching, from the engine pool.
struct Work {
  MMemContext ctx = 0;
  MInt32 n = 0;
  // The used flags are set by VELBRO_FindBestMatchFace for whatever it picks; the matched flags
  // are set only for a confirmed pair.
  MInt32 *refUsed = nullptr, *frameUsed = nullptr, *refMatched = nullptr, *frameMatched = nullptr;
  MInt32* counts = nullptr;
  // B holds the persons in reference coordinates. C holds the same persons in the same order, but
  // with rectangles widened by earlier frames, and is used for searching only. scratch takes a
  // rebuilt list before it overwrites the old one.
  VELBRO_FACE *scratch = nullptr, *B = nullptr, *C = nullptr;
  MInt32 countB = 0;

  // A false return can leave some arrays allocated, so the caller must still call release(). There
  // is no destructor; each way out of VELBRO_FaceCopy after this call has to release the memory
  // itself.
  bool make(MMemContext c, MInt32 room) {
    ctx = c, n = room;
    refUsed = allocArray<MInt32>(ctx, n), frameUsed = allocArray<MInt32>(ctx, n);
    refMatched = allocArray<MInt32>(ctx, n), frameMatched = allocArray<MInt32>(ctx, n);
    counts = allocArray<MInt32>(ctx, n);
    scratch = allocArray<VELBRO_FACE>(ctx, n), B = allocArray<VELBRO_FACE>(ctx, n);
    C = allocArray<VELBRO_FACE>(ctx, n);
    return refUsed && frameUsed && refMatched && frameMatched && counts && scratch && B && C;
  }
  // Needed before each frame's matching, since a flag left from another frame would hide a face
  // from the search.
  void clearFlags() {
    for (MInt32* a : {refUsed, frameUsed, refMatched, frameMatched})
      std::memset(a, 0, size_t(n) * sizeof(MInt32));
  }
  void release() {
    freeField(ctx, C), freeField(ctx, B), freeField(ctx, scratch), freeField(ctx, counts);
    freeField(ctx, frameMatched), freeField(ctx, refMatched);
    freeField(ctx, frameUsed), freeField(ctx, refUsed);
  }
};

// Frame k against the persons so far (B, searched through C): rebuilds the
// engine's reference list and frame k's list with one count.
void VELBRO_MatchFace(VELBRO_ENGINE* e, Work& w, const VELBRO_FACELIST& callerK, MInt32 k) {
  VELBRO_FACELIST& refList = e->pFaceInfo->pFaceList[e->lRefIndex];
  VELBRO_FACELIST& out = e->pFaceInfo->pFaceList[k];
  MInt32 dx, dy;
  // The offset leads from frame k to the reference, so it is added to the frame's faces and
  // subtracted from the persons.
  fullOffset(e, k, &dx, &dy);
  w.clearFlags();
  const MInt32 nk = callerK.pFaces ? callerK.lFaceNum : 0;
  MInt32 n = 0;
  for (MInt32 i = 0; i < w.countB; ++i) {
    MInt32 j = -1;
    VELBRO_FindBestMatchFace(&w.C[i], callerK.pFaces, nk, w.frameUsed, &j, dx, dy);
    bool mutual = false;
    if (j >= 0 && !w.frameMatched[j]) {
      MInt32 i2 = -1;
      // The reverse search looks from the frame's face into the persons, hence the negated offset.
      // The pair counts only if it leads back to person i.
      VELBRO_FindBestMatchFace(&callerK.pFaces[j], w.C, w.countB, w.refUsed, &i2, -dx, -dy);
      mutual = i2 == i;
    }
    // In this loop n equals i, so known persons keep their index and the lists of earlier frames
    // stay aligned. The unwidened rectangle from B is stored, not the one from C.
    refList.pFaces[n] = w.B[i];
    if (mutual) {
      w.frameMatched[j] = w.refMatched[i] = 1;
      out.pFaces[n] = callerK.pFaces[j];
    } else {
      // The person is placed where frame k would show it: with dx = 10, a left edge of 200 in the
      // reference becomes 190 here.
      out.pFaces[n] = placeholder(w.B[i], -dx, -dy, k);
    }
    ++n;
  }
  // Faces without a confirmed partner become new persons at the end of both lists, including those
  // a person picked without being picked back. The count therefore grows by at most nk.
  for (MInt32 j = 0; j < nk; ++j) {
    if (w.frameMatched[j]) continue;
    refList.pFaces[n] = placeholder(callerK.pFaces[j], dx, dy, k);
    out.pFaces[n] = callerK.pFaces[j];
    ++n;
  }
  refList.lFaceNum = out.lFaceNum = n;
}

// Earlier frame p gains entries for the persons frame k added.
void VELBRO_AddFace(VELBRO_ENGINE* e, Work& w, MInt32 p, MInt32 k) {
  VELBRO_FACELIST& P = e->pFaceInfo->pFaceList[p];
  MInt32 dx, dy;
  fullOffset(e, p, &dx, &dy);
  w.clearFlags();
  for (MInt32 i = 0; i < w.countB; ++i) {
    MInt32 j = -1;
    VELBRO_FindBestMatchFace(&w.B[i], P.pFaces, P.lFaceNum, w.frameUsed, &j, dx, dy);
    bool mutual = false;
    if (j >= 0 && !w.frameMatched[j]) {
      MInt32 i2 = -1;
      VELBRO_FindBestMatchFace(&P.pFaces[j], w.B, w.countB, w.refUsed, &i2, -dx, -dy);
      mutual = i2 == i;
    }
    if (mutual) {
      w.frameMatched[j] = w.refMatched[i] = 1;
      // Built in scratch because j may differ from i; writing straight into P.pFaces could
      // overwrite an entry that a later person still has to read.
      w.scratch[i] = P.pFaces[j];
    } else {
      w.scratch[i] = placeholder(w.B[i], -dx, -dy, k);
    }
  }
  std::memcpy(P.pFaces, w.scratch, size_t(w.countB) * sizeof(VELBRO_FACE));
  P.lFaceNum = w.countB;
}

}  // namespace

// A detected face has zero in the upper 16 bits of its tag; a placeholder has a nonzero value
// there.
MInt32 VELBRA_IsFaceDetected(const VELBRO_FACE* f) { return f && (f->tag >> 16) == 0 ? 1 : 0; }

// Frame 0 needs its own marker, because 0 shifted up would leave the upper half zero and look like
// a detected face. Frame 5, for example, gives 5 << 16.
MUInt32 VELBRO_PlaceholderTag(MInt32 frame) {
  const MUInt32 high = frame == 0 ? VELBRO_PLACEHOLDER_FRAME0 : MUInt32(frame) & 0x7FFF;
  return high << 16;
}

// Masking out the frame 0 marker makes its tag decode to 0. A detected face and a null pointer
// also give 0, so test VELBRA_IsFaceDetected first.
MInt32 VELBRO_PlaceholderFrame(const VELBRO_FACE* f) {
  return f ? MInt32((f->tag >> 16) & ~VELBRO_PLACEHOLDER_FRAME0 & 0xFFFF) : 0;
}

// For orient 5 and 12 the rectangle is shifted sideways by half its width, in opposite directions,
// and by a quarter vertically. A face 100 wide passes (50, -25) for 5 and (-50, -25) for 12.
void VELBRO_GetZeroAngleRect(MRECT* out, const VELBRO_FACE* f) {
  if (!out || !f) return;
  *out = rectOf(*f);
  const MInt32 w = f->right - f->left;
  if (f->orient == 5) VELBRO_MoveRect(out, w / 2, -(w / 4));
  if (f->orient == 12) VELBRO_MoveRect(out, -(w / 2), -(w / 4));
}

// Only the second rectangle is shifted. With a spanning 0..10 and b spanning 8..18, dx = -3 moves
// b to 5..15 and the shared width is 5. Rectangles that merely touch give 0.
MInt32 VELBRO_Area(MInt32 al, MInt32 at, MInt32 ar, MInt32 ab, MInt32 bl, MInt32 bt, MInt32 br,
                   MInt32 bb, MInt32 dx, MInt32 dy) {
  const MInt32 L = std::max(bl + dx, al), R = std::min(br + dx, ar);
  const MInt32 T = std::max(bt + dy, at), B = std::min(bb + dy, ab);
  if (R - L <= 0 || B - T <= 0) return 0;
  // Multiplied in 64 bits and capped, since 50000 x 50000 is already more than a 32-bit signed
  // value can hold.
  const MInt64 a = MInt64(R - L) * (B - T);
  return a > INT32_MAX ? INT32_MAX : MInt32(a);
}

// Both faces must be non-null, because VELBRO_GetZeroAngleRect leaves its output unset for a null
// face.
MInt32 VELBRO_FaceArea(const VELBRO_FACE* a, const VELBRO_FACE* b, MInt32 dx, MInt32 dy) {
  MRECT ra, rb;
  VELBRO_GetZeroAngleRect(&ra, a);
  VELBRO_GetZeroAngleRect(&rb, b);
  return VELBRO_Area(ra.left, ra.top, ra.right, ra.bottom, rb.left, rb.top, rb.right, rb.bottom,
                     dx, dy);
}

// The offset is added to the list's faces, not to the face searched for. The winner is marked in
// used at once, whether or not the caller later accepts the pair. index becomes -1 if nothing
// qualifies.
void VELBRO_FindBestMatchFace(const VELBRO_FACE* face, const VELBRO_FACE* list, MInt32 count,
                              MInt32* used, MInt32* index, MInt32 dx, MInt32 dy) {
  if (!index) return;
  *index = -1;
  if (!face || !list || !used) return;
  const MInt32 gap = (face->right - face->left) / 2;
  MInt32 best = -1, bestArea = 0;
  for (MInt32 i = 0; i < count; ++i) {
    if (used[i]) continue;
    MInt32 crossed = 0;
    VELBRO_IsCrossed(nullptr, rectOf(*face), rectOf(list[i]), gap, &crossed);
    if (!crossed) continue;
    const MInt32 area = VELBRO_FaceArea(face, &list[i], dx, dy);
    // The first candidate that passes the crossing test is taken even with an area of 0, so near
    // faces without overlap can still pair. On equal areas the earlier index wins.
    if (best < 0 || area > bestArea) best = i, bestArea = area;
  }
  if (best >= 0) used[best] = 1;
  *index = best;
}

VELBRO_ERR VELBRO_CreateFaceInfo(VELBRO_ENGINE* e, VELBRO_FRAMEFACES* info, MInt32 frames,
                                 MInt32 room) {
  if (!e || !info || frames < 1 || room < 1) return VELBRO_ERR_INVALID;
  info->pFaceList = allocArray<VELBRO_FACELIST>(e->hMemContext, frames);
  if (!info->pFaceList) return VELBRO_ERR_NOMEM;
  // Set before the lists are allocated, so that VELBRO_FreeFaceInfo can walk them if one
  // allocation fails; entries not reached are null and are skipped.
  info->lFrameNum = frames;
  for (MInt32 k = 0; k < frames; ++k) {
    info->pFaceList[k].pFaces = allocArray<VELBRO_FACE>(e->hMemContext, room);
    if (!info->pFaceList[k].pFaces) return VELBRO_ERR_NOMEM;
  }
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_FreeFaceInfo(VELBRO_ENGINE* e, VELBRO_FRAMEFACES* info) {
  if (!e || !info || !info->pFaceList) return VELBRO_OK;
  for (MInt32 k = 0; k < info->lFrameNum; ++k) freeField(e->hMemContext, info->pFaceList[k].pFaces);
  freeField(e->hMemContext, info->pFaceList);
  return VELBRO_OK;
}

// Each person gets room for one candidate per frame. On failure the partly built list stays in
// place for VELBRO_FreeReplaceFaceInfo to release.
VELBRO_ERR VELBRO_CreateReplaceFaceInfo(VELBRO_ENGINE* e, VELBRO_REPLACEMULTIFACEINFO* list,
                                        MInt32 frames, MInt32 persons) {
  if (!e || !list || frames < 1 || persons < 1) return VELBRO_ERR_INVALID;
  const MMemContext ctx = e->hMemContext;
  list->pReplaceFaceInfo = allocArray<VELBRO_REPLACEFACEINFO>(ctx, persons);
  if (!list->pReplaceFaceInfo) return VELBRO_ERR_NOMEM;
  list->lPersonNum = persons;
  for (MInt32 i = 0; i < persons; ++i) {
    VELBRO_REPLACEFACEINFO& r = list->pReplaceFaceInfo[i];
    r.pReplaceFaceInfo = allocArray<VELBRO_FACE>(ctx, frames);
    r.pReplaceFaceImageIndex = allocArray<MInt32>(ctx, frames);
    if (!r.pReplaceFaceInfo || !r.pReplaceFaceImageIndex) return VELBRO_ERR_NOMEM;
  }
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_FreeReplaceFaceInfo(VELBRO_ENGINE* e, VELBRO_REPLACEMULTIFACEINFO* list) {
  if (!e || !list || !list->pReplaceFaceInfo) return VELBRO_OK;
  for (MInt32 i = 0; i < list->lPersonNum; ++i) {
    freeField(e->hMemContext, list->pReplaceFaceInfo[i].pReplaceFaceInfo);
    freeField(e->hMemContext, list->pReplaceFaceInfo[i].pReplaceFaceImageIndex);
  }
  freeField(e->hMemContext, list->pReplaceFaceInfo);
  list->lPersonNum = 0;
  return VELBRO_OK;
}

// On success each list holds at most lMaxPersons entries. faces must not be the engine's own
// pFaceInfo, whose lists are freed here before the input is read.
VELBRO_ERR VELBRO_FaceCopy(VELBRO_ENGINE* e, const VELBRO_FRAMEFACES* faces) {
  if (!e || !faces || !faces->pFaceList || e->lMaxPersons < 1) return VELBRO_ERR_INVALID;
  const MInt32 frames = faces->lFrameNum, ref = e->lRefIndex;
  if (frames < 1 || ref < 0 || ref >= frames || (e->lFrameNum && frames != e->lFrameNum))
    return VELBRO_ERR_INVALID;
  const MMemContext ctx = e->hMemContext;
  // Works on a copy of the list header, so a missing array or negative count reads as an empty
  // list without changing the caller's data.
  auto callerList = [&](MInt32 k) {
    VELBRO_FACELIST l = faces->pFaceList[k];
    if (!l.pFaces || l.lFaceNum < 0) l.lFaceNum = 0;
    return l;
  };
  MInt32 M = e->lMaxPersons;
  for (MInt32 k = 0; k < frames; ++k) M = std::max(M, callerList(k).lFaceNum);
  // No frame brings more than M faces and each face adds at most one person, so frames * M bounds
  // the persons. With 5 frames and M = 8 every list has room for 40.
  const MInt64 N64 = MInt64(frames) * M;
  if (N64 > INT32_MAX / MInt64(sizeof(VELBRO_FACE))) return VELBRO_ERR_NOMEM;
  const MInt32 N = MInt32(N64);

  if (!e->pFaceInfo) {
    e->pFaceInfo = allocArray<VELBRO_FRAMEFACES>(ctx, 1);
    if (!e->pFaceInfo) return VELBRO_ERR_NOMEM;
  }
  // The lists of an earlier call are given back before new ones are made.
  VELBRO_FreeFaceInfo(e, e->pFaceInfo);
  e->pFaceInfo->lReserved1 = faces->lReserved1;
  e->pFaceInfo->lReserved2 = faces->lReserved2;
  Work w;
  if (!w.make(ctx, N)) {
    w.release();
    return VELBRO_ERR_NOMEM;
  }
  if (VELBRO_ERR r = VELBRO_CreateFaceInfo(e, e->pFaceInfo, frames, N)) {
    w.release();
    return r;
  }
  VELBRO_FACELIST* lists = e->pFaceInfo->pFaceList;
  const VELBRO_FACELIST refCaller = callerList(ref);
  w.countB = refCaller.lFaceNum;
  if (w.countB) {
    std::memcpy(w.B, refCaller.pFaces, size_t(w.countB) * sizeof(VELBRO_FACE));
    std::memcpy(w.C, refCaller.pFaces, size_t(w.countB) * sizeof(VELBRO_FACE));
    std::memcpy(lists[ref].pFaces, refCaller.pFaces, size_t(w.countB) * sizeof(VELBRO_FACE));
  }
  lists[ref].lFaceNum = w.countB;

  // Once frame k is done, all lists up to k have countB entries. Later lists are still empty.
  for (MInt32 k = 0; k < frames; ++k) {
    if (k == ref) continue;
    const MInt32 before = w.countB;
    VELBRO_MatchFace(e, w, callerList(k), k);
    w.countB = lists[ref].lFaceNum;
    std::memcpy(w.B, lists[ref].pFaces, size_t(w.countB) * sizeof(VELBRO_FACE));
    // Without new persons the earlier lists already have the right length and order, so they are
    // left alone.
    if (w.countB > before && k > 0)
      for (MInt32 p = 0; p < k; ++p)
        if (p != ref) VELBRO_AddFace(e, w, p, k);
    // C restarts from B, because its length may have changed, and then takes in each person's
    // rectangle from the lists built so far. The next frame is thus searched against everywhere
    // the person has been.
    std::memcpy(w.C, w.B, size_t(w.countB) * sizeof(VELBRO_FACE));
    for (MInt32 q = 0; q <= k; ++q) {
      if (q == ref) continue;
      for (MInt32 i = 0; i < w.countB && i < lists[q].lFaceNum; ++i) {
        MRECT c = rectOf(w.C[i]);
        const MRECT s = rectOf(lists[q].pFaces[i]);
        VELBRO_Union(&c, &s);
        w.C[i].left = c.left, w.C[i].top = c.top, w.C[i].right = c.right, w.C[i].bottom = c.bottom;
      }
    }
  }

  // Persons detected in two frames or more are kept.
  const MInt32 persons = lists[ref].lFaceNum;
  MInt32 kept = 0;
  for (MInt32 i = 0; i < persons; ++i) {
    w.counts[i] = 0;
    for (MInt32 k = 0; k < frames; ++k)
      if (i < lists[k].lFaceNum && VELBRA_IsFaceDetected(&lists[k].pFaces[i])) ++w.counts[i];
    w.refMatched[i] = w.counts[i] >= 2 ? 1 : 0;  // reused as the kept flag
    kept += w.refMatched[i];
  }
  // Drops the least often detected persons first, and later ones before earlier ones. With
  // lMaxPersons = 2 and counts 2, 3, 2, 4, threshold 2 removes person 2 and threshold 3 removes
  // person 1, leaving 0 and 3. Person 0 is exempt from this loop, and as lMaxPersons is at least 1
  // the loop ends.
  for (MInt32 threshold = 2; kept > e->lMaxPersons; ++threshold)
    for (MInt32 i = persons - 1; i >= 1 && kept > e->lMaxPersons; --i)
      if (w.refMatched[i] && w.counts[i] <= threshold) w.refMatched[i] = 0, --kept;
  // If nobody was detected twice, as in a burst of one frame, nothing is removed and the persons
  // seen once stay. The same flags compact every list, which keeps index i aligned across frames.
  if (kept >= 1 && persons >= 2)
    for (MInt32 k = 0; k < frames; ++k) {
      MInt32 n = 0;
      for (MInt32 i = 0; i < lists[k].lFaceNum && i < persons; ++i)
        if (w.refMatched[i]) lists[k].pFaces[n++] = lists[k].pFaces[i];
      lists[k].lFaceNum = n;
    }
  w.release();
  // Still needed for the case where the compaction was skipped and more than lMaxPersons persons
  // remain.
  for (MInt32 k = 0; k < frames; ++k) lists[k].lFaceNum = std::min(lists[k].lFaceNum, e->lMaxPersons);
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_FirstReplaceRef(VELBRO_ENGINE* e, const VELBRO_IMAGELIST*, MInt32 refIndex,
                                  VELBRO_REPLACEMULTIFACEINFO* info) {
  if (!e || !info || !info->pReplaceFaceInfo || !e->pFaceInfo || !e->pFaceInfo->pFaceList)
    return VELBRO_ERR_INVALID;
  const VELBRO_FACELIST& refList = e->pFaceInfo->pFaceList[e->lRefIndex];
  for (MInt32 i = 0; i < info->lPersonNum && i < refList.lFaceNum; ++i) {
    VELBRO_REPLACEFACEINFO& r = info->pReplaceFaceInfo[i];
    r.refFace = r.curFace = refList.pFaces[i];
    if (r.pReplaceFaceInfo) r.pReplaceFaceInfo[0] = refList.pFaces[i];
    if (r.pReplaceFaceImageIndex) r.pReplaceFaceImageIndex[0] = refIndex;
    r.lBestFaceIndex = 0;
    // Slot 0 is filled either way but counted only if the reference face was detected. For a
    // placeholder the count is 0, so the first real candidate overwrites the slot and becomes the
    // best.
    r.lReplaceFaceNum = VELBRA_IsFaceDetected(&refList.pFaces[i]);
  }
  return VELBRO_OK;
}

// Accepts records whose arrays are missing and allocates them with one entry per frame before
// seeding. Arrays already present must have at least one entry.
VELBRO_ERR VELBRO_FirstReplaceRefDetected(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images,
                                          MInt32 refIndex, VELBRO_REPLACEMULTIFACEINFO* info) {
  if (!e || !info || !info->pReplaceFaceInfo) return VELBRO_ERR_INVALID;
  for (MInt32 i = 0; i < info->lPersonNum; ++i) {
    VELBRO_REPLACEFACEINFO& r = info->pReplaceFaceInfo[i];
    if (!r.pReplaceFaceInfo) r.pReplaceFaceInfo = allocArray<VELBRO_FACE>(e->hMemContext, e->lFrameNum);
    if (!r.pReplaceFaceImageIndex)
      r.pReplaceFaceImageIndex = allocArray<MInt32>(e->hMemContext, e->lFrameNum);
    if (!r.pReplaceFaceInfo || !r.pReplaceFaceImageIndex) return VELBRO_ERR_NOMEM;
  }
  return VELBRO_FirstReplaceRef(e, images, refIndex, info);
}

VELBRO_ERR VELBRO_ProcessFaceInfo(VELBRO_ENGINE* e, const VELBRO_IMAGELIST* images,
                                  MInt32 refIndex, const VELBRO_FRAMEFACES* faces) {
  if (!e) return VELBRO_ERR_INVALID;
  if (!faces) {
    VELBRO_FaceDetect();
    return VELBRO_ERR_NOPERSON;
  }
  if (VELBRO_ERR r = VELBRO_FaceCopy(e, faces)) return r;
  e->lPersonNum = e->pFaceInfo->pFaceList[e->lRefIndex].lFaceNum;
  if (e->lPersonNum == 0) return VELBRO_ERR_NOPERSON;
  if (!e->pReplaceInfo) {
    e->pReplaceInfo = allocArray<VELBRO_REPLACEMULTIFACEINFO>(e->hMemContext, 1);
    if (!e->pReplaceInfo) return VELBRO_ERR_NOMEM;
  }
  VELBRO_FreeReplaceFaceInfo(e, e->pReplaceInfo);
  // Needs lFrameNum of at least 1. VELBRO_FaceCopy lets an engine with 0 frames through, and such
  // a call ends here with VELBRO_ERR_INVALID.
  if (VELBRO_ERR r = VELBRO_CreateReplaceFaceInfo(e, e->pReplaceInfo, e->lFrameNum, e->lPersonNum))
    return r;
  VELBRO_FirstReplaceRef(e, images, refIndex, e->pReplaceInfo);
  VELBRO_AddStep(e, 1);
  return VELBRO_OK;
}

// With no array in out, only the person count is returned, so a caller can ask for the size first.
// The array then needs lPersonNum records, and each candidate array given needs room for
// lReplaceFaceNum entries.
VELBRO_ERR VELBRO_GetReplaceFaceInfo(VELBRO_ENGINE* e, VELBRO_REPLACEMULTIFACEINFO* out) {
  if (!e || !out || !e->pReplaceInfo || !e->pReplaceInfo->pReplaceFaceInfo) return VELBRO_OK;
  const VELBRO_REPLACEMULTIFACEINFO& in = *e->pReplaceInfo;
  out->lPersonNum = e->lPersonNum;
  if (!out->pReplaceFaceInfo) return VELBRO_OK;
  for (MInt32 i = 0; i < e->lPersonNum && i < in.lPersonNum; ++i) {
    VELBRO_REPLACEFACEINFO& r = in.pReplaceFaceInfo[i];
    const MInt32 f = e->pPastedFrame ? e->pPastedFrame[i] : -1;
    if (f >= 0 && f < e->lFrameNum && e->pFaceInfo && e->pFaceInfo->pFaceList &&
        i < e->pFaceInfo->pFaceList[f].lFaceNum) {
      // The engine's own record is updated too. The face is read afresh from the frame's list each
      // time, so repeated calls do not add up the offset.
      r.curFace = e->pFaceInfo->pFaceList[f].pFaces[i];
      if (e->lPersonNum >= 2) {
        MInt32 dx, dy;
        fullOffset(e, f, &dx, &dy);
        moveFace(&r.curFace, dx, dy);
      }
    }
    VELBRO_REPLACEFACEINFO& o = out->pReplaceFaceInfo[i];
    o.refFace = r.refFace;
    o.curFace = r.curFace;
    o.lReplaceFaceNum = r.lReplaceFaceNum;
    o.lBestFaceIndex = r.lBestFaceIndex;
    for (MInt32 c = 0; c < r.lReplaceFaceNum; ++c) {
      if (o.pReplaceFaceInfo) o.pReplaceFaceInfo[c] = r.pReplaceFaceInfo[c];
      if (o.pReplaceFaceImageIndex) o.pReplaceFaceImageIndex[c] = r.pReplaceFaceImageIndex[c];
    }
  }
  return VELBRO_OK;
}

VELBRO_ERR VELBRO_SetReplaceFaceInfo(VELBRO_ENGINE* e, const VELBRO_REPLACEMULTIFACEINFO* in) {
  if (!e || !in || !in->pReplaceFaceInfo || in->lPersonNum < 1 || e->lFrameNum < 1)
    return VELBRO_ERR_INVALID;
  // The per-person buffers were sized for the engine's persons.
  if (e->pRegionRects && in->lPersonNum != e->lPersonNum) return VELBRO_ERR_INVALID;
  if (!e->pReplaceInfo) {
    e->pReplaceInfo = allocArray<VELBRO_REPLACEMULTIFACEINFO>(e->hMemContext, 1);
    if (!e->pReplaceInfo) return VELBRO_ERR_NOMEM;
  }
  // The old records are freed before in is read, so in must not be the engine's own pReplaceInfo.
  VELBRO_FreeReplaceFaceInfo(e, e->pReplaceInfo);
  if (VELBRO_ERR r = VELBRO_CreateReplaceFaceInfo(e, e->pReplaceInfo, e->lFrameNum, in->lPersonNum))
    return r;
  for (MInt32 i = 0; i < in->lPersonNum; ++i) {
    const VELBRO_REPLACEFACEINFO& s = in->pReplaceFaceInfo[i];
    VELBRO_REPLACEFACEINFO& d = e->pReplaceInfo->pReplaceFaceInfo[i];
    d.refFace = s.refFace, d.curFace = s.curFace;
    // The arrays hold lFrameNum entries, so with 5 frames a count of 7 becomes 5 and the best
    // index is held to 0..4. With no candidates the inner max keeps the upper bound at 0.
    d.lReplaceFaceNum = std::clamp(s.lReplaceFaceNum, 0, e->lFrameNum);
    d.lBestFaceIndex = std::clamp(s.lBestFaceIndex, 0, std::max(d.lReplaceFaceNum - 1, 0));
    for (MInt32 c = 0; c < d.lReplaceFaceNum; ++c) {
      if (s.pReplaceFaceInfo) d.pReplaceFaceInfo[c] = s.pReplaceFaceInfo[c];
      if (s.pReplaceFaceImageIndex) d.pReplaceFaceImageIndex[c] = s.pReplaceFaceImageIndex[c];
    }
  }
  e->lPersonNum = in->lPersonNum;
  return VELBRO_OK;
}

// Removes candidates rather than clearing the records: those whose region comes within m of the
// reference size's borders go. Does nothing until pRegionRects exists.
VELBRO_ERR ResetReplaceFaceInfo(VELBRO_ENGINE* e) {
  if (!e || !e->pReplaceInfo || !e->pReplaceInfo->pReplaceFaceInfo || !e->pRegionRects)
    return VELBRO_OK;
  // With lSmallRatio = 4 the margin is 120; a ratio of zero or less counts as 1.
  const MInt32 m = 30 * (e->lSmallRatio > 0 ? e->lSmallRatio : 1);
  for (MInt32 i = 0; i < e->pReplaceInfo->lPersonNum && i < e->lPersonNum; ++i) {
    VELBRO_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[i];
    MInt32 n = 0;
    for (MInt32 c = 0; c < r.lReplaceFaceNum; ++c) {
      const MInt32 f = r.pReplaceFaceImageIndex[c];
      bool nearEdge = false;
      // Candidates from the reference frame are exempt, so the border test cannot remove them.
      if (f >= 0 && f < e->lFrameNum && f != e->lRefIndex) {
        // The rectangles are stored frame by frame: with 3 persons, frame 2 and person 1 are at
        // index 7.
        const MRECT& q = e->pRegionRects[MInt64(f) * e->lPersonNum + i];
        nearEdge = q.left < m || q.top < m || q.right > e->lRefWidth - m ||
                   q.bottom > e->lRefHeight - m;
      }
      if (nearEdge) {
        if (r.lBestFaceIndex == c) r.lBestFaceIndex = 0;
        continue;
      }
      // The best index follows its candidate as the list closes up: with best 2 and candidate 1
      // removed, it becomes 1. If the best itself is removed, the first remaining candidate takes
      // its place.
      if (r.lBestFaceIndex == c) r.lBestFaceIndex = n;
      r.pReplaceFaceInfo[n] = r.pReplaceFaceInfo[c];
      r.pReplaceFaceImageIndex[n] = f;
      ++n;
    }
    r.lReplaceFaceNum = n;
    if (r.lBestFaceIndex >= n) r.lBestFaceIndex = 0;
  }
  return VELBRO_OK;
}

// Corrects placeholders taken from another frame t by the difference of the two offsets: with 12
// for t and 5 for k, x moves by 7. The shift is added to the stored rectangle, so a second call
// would move it again.
VELBRO_ERR VELBRO_MoveFaceRectByAlignment(VELBRO_ENGINE* e) {
  if (!e || !e->pFaceInfo || !e->pFaceInfo->pFaceList) return VELBRO_OK;
  for (MInt32 k = 0; k < e->pFaceInfo->lFrameNum; ++k) {
    VELBRO_FACELIST& l = e->pFaceInfo->pFaceList[k];
    MInt32 kx, ky;
    fullOffset(e, k, &kx, &ky);
    for (MInt32 i = 0; i < l.lFaceNum; ++i) {
      VELBRO_FACE& f = l.pFaces[i];
      if (VELBRA_IsFaceDetected(&f)) continue;
      const MInt32 t = VELBRO_PlaceholderFrame(&f);
      if (t == k || t < 0 || t >= e->lFrameNum) continue;
      MInt32 tx, ty;
      fullOffset(e, t, &tx, &ty);
      moveFace(&f, tx - kx, ty - ky);
    }
  }
  return VELBRO_OK;
}

// Returns 1 if b should replace a. Detection decides first, then the low 16 bits of the tag if
// they differ by more than 3, then eyes, then smile. Values of 80 and 84 settle it for b, while 80
// and 83 pass on to the eyes.
MInt32 VELBRO_IsBestThanRef(const VELBRO_FACE* a, const VELBRO_FACE* b) {
  if (!a || !b) return 0;
  const MInt32 da = VELBRA_IsFaceDetected(a), db = VELBRA_IsFaceDetected(b);
  if (da && !db) return 0;
  if (db && !da) return 1;
  const MInt32 d = MInt32(b->tag & 0xFFFF) - MInt32(a->tag & 0xFFFF);
  if (d > 3 || d < -3) return d > 0 ? 1 : 0;
  if (a->eyes != 0 && b->eyes != 1) return 0;
  if (a->eyes == 0 && b->eyes == 1) return 1;
  return MUInt32(b->smile) > MUInt32(a->smile) ? 1 : 0;
}

namespace {

// Appends frame k's detected faces to the records of the persons with the same index. Nothing
// checks whether k is already present, so it is meant to run once per frame, and not for the
// reference frame, whose detected face is already candidate 0.
VELBRO_ERR addCandidates(VELBRO_ENGINE* e, MInt32 k, bool useTags) {
  if (!e || !e->pReplaceInfo || !e->pReplaceInfo->pReplaceFaceInfo || !e->pFaceInfo ||
      !e->pFaceInfo->pFaceList || k < 0 || k >= e->pFaceInfo->lFrameNum)
    return VELBRO_OK;
  e->lPersonNum = e->pReplaceInfo->lPersonNum;
  const VELBRO_FACELIST& l = e->pFaceInfo->pFaceList[k];
  if (useTags) {
    bool any = false;
    for (MInt32 i = 0; i < l.lFaceNum; ++i) any = any || VELBRA_IsFaceDetected(&l.pFaces[i]);
    if (!any) return VELBRO_OK;
  }
  for (MInt32 i = 0; i < e->lPersonNum && i < l.lFaceNum; ++i) {
    if (useTags && (!e->pReplaceTags || e->pReplaceTags[MInt64(k) * e->lPersonNum + i] == 0))
      continue;
    if (!VELBRA_IsFaceDetected(&l.pFaces[i])) continue;
    VELBRO_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[i];
    // One candidate per frame at most: the arrays hold one entry per frame.
    if (r.lReplaceFaceNum >= e->lFrameNum || !r.pReplaceFaceInfo) continue;
    const MInt32 n = r.lReplaceFaceNum;
    r.pReplaceFaceInfo[n] = l.pFaces[i];
    r.pReplaceFaceImageIndex[n] = k;
    // The new face is stored before the comparison but counted after it. For an empty record both
    // arguments are slot 0, and the best index stays 0.
    if (VELBRO_IsBestThanRef(&r.pReplaceFaceInfo[r.lBestFaceIndex], &r.pReplaceFaceInfo[n]))
      r.lBestFaceIndex = n;
    r.lReplaceFaceNum = n + 1;
  }
  return VELBRO_OK;
}

}  // namespace

// Takes only faces whose entry in pReplaceTags is nonzero; without that table nothing is added.
VELBRO_ERR VELBRO_GetRefReplaceFace(VELBRO_ENGINE* e, MInt32 frame) {
  return addCandidates(e, frame, true);
}

// Takes every detected face of the frame that has a record and room in it, without looking at
// pReplaceTags.
VELBRO_ERR VELBRO_GetRefBestFaceDetected(VELBRO_ENGINE* e, MInt32, MInt32, MInt32 frame) {
  return addCandidates(e, frame, false);
}
