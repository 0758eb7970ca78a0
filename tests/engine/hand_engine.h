// An engine record filled by hand: frames, persons (face i of every list is
// person i), global offsets and the small scale, for the helpers that read
// engine fields.
#pragma once

#include <vector>

#include "engine/KindaroCore.h"

// Builds the engine record `e` on top of vectors that this object owns. The constructor sizes and
// fills the vectors first, then stores their addresses in `e`, so helpers given `e` read and write
// this storage directly. The object must outlive each use of `e`, and the vectors must keep their
// size once it is built.
struct HandEngine {
  VELBRO_ENGINE e{};
  std::vector<std::vector<VELBRO_FACE>> faces;
  std::vector<VELBRO_FACELIST> lists;
  VELBRO_FRAMEFACES frameFaces{};
  std::vector<VELBRO_BLOCKOFFSET> offsets;
  std::vector<VELBRO_BLOCKOFFSET*> offsetPtrs;
  std::vector<MInt32> pasted, overlap;
  std::vector<MUInt8> mask;
  std::vector<MUInt8*> cache;

  // frames x persons faces (exclusive rectangles), orientation 1.
  HandEngine(MInt32 fullW, MInt32 fullH, MInt32 ratio,
             const std::vector<std::vector<MRECT>>& rects, MInt32 ref = 0) {
    // Needs at least one frame; the first frame's face count sets the person count.
    const MInt32 frames = MInt32(rects.size()), persons = MInt32(rects[0].size());
    for (const auto& fr : rects) {
      std::vector<VELBRO_FACE> f;
      for (const MRECT& r : fr) f.push_back(VELBRO_FACE{r.left, r.top, r.right, r.bottom, 1, 0, 0, 0});
      faces.push_back(f);
    }
    for (auto& f : faces) lists.push_back(VELBRO_FACELIST{f.data(), MInt32(f.size())});
    frameFaces = VELBRO_FRAMEFACES{lists.data(), frames, 0, 0};
    // Sized before the loop below takes element addresses, since a later growth would move them.
    // The records start zeroed, so a frame has no shift until offset() sets one.
    offsets.resize(size_t(frames));
    for (auto& o : offsets) offsetPtrs.push_back(&o);
    pasted.assign(size_t(persons), -1);
    overlap.assign(size_t(persons), 0);
    e.lRefIndex = ref;
    e.lFrameNum = frames;
    e.lPersonNum = persons;
    e.lRefWidth = fullW;
    e.lRefHeight = fullH;
    e.lSmallRatio = ratio;
    // Whole division drops the remainder: a width of 1283 at ratio 4 gives 320.
    e.lSmallWidth = fullW / ratio;
    e.lSmallHeight = fullH / ratio;
    e.pFaceInfo = &frameFaces;
    e.ppBlockOffsets = offsetPtrs.data();
    e.pPastedFrame = pasted.data();
    e.pOverlapRatio = overlap.data();
    mask.assign(size_t(e.lSmallWidth) * e.lSmallHeight, 0);
    e.pMask = mask.data();
    cache.assign(size_t(persons), nullptr);
    e.ppMaskCache = cache.data();
  }
  ~HandEngine() {
    // Buffers that a helper stored through `e.ppMaskCache` land in this vector and are freed here
    // with context 0; unused slots stay null.
    for (MUInt8* p : cache)
      if (p) MMemFree(0, p);
    if (e.pDiffMaskCache) MMemFree(0, e.pDiffMaskCache);
  }
  void offset(MInt32 frame, MInt32 dx, MInt32 dy) {
    offsets[size_t(frame)].lGlobalX = dx;
    offsets[size_t(frame)].lGlobalY = dy;
  }
};
