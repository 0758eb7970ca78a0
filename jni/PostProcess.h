// Views between the two image records (an MBITMAP and an ORTL_OFFSCREEN
// sharing planes, nothing copied) and CPostProcess, which converts and
// scales one MBITMAP into another through the post-processor with an
// all-zero parameter record. Every function is reentrant.
#pragma once
#include "imageio/mdutils.h"
#include "platform/offscreen.h"

// Six rows of the colour table: 0x15000454, 0x16000777, 0x16001777,
// 0x50000010, 0x50000811, 0x70000002. Other ids copy size and pitches only.
void BuildORTLOFFSCREEN(MBITMAP* bitmap, ORTL_OFFSCREEN& view);
// Inverse for 0x501, 0x601 and 0x802; a null bitmap is ignored.
void BuildBmpFromORTLOFFSCREEN(ORTL_OFFSCREEN& view, MBITMAP* bitmap);

class CPostProcess {
 public:
  CPostProcess() = default;
  // The whole table: 0, 2 (null bitmap), 3 (format not in it; size and
  // pitches are copied first).
  MUInt32 BuildORTLOFFSCREEN(MBITMAP* bitmap, ORTL_OFFSCREEN& view);
  MUInt32 BuildMBITMAP(ORTL_OFFSCREEN& view, MBITMAP* bitmap);
  // 0 for one of the twenty accepted colour ids, else 3.
  MUInt32 checkFormat(MUInt32 colorID);
  // Converts and scales the whole source into the whole target: 0, 3, or
  // the post-processor's code.
  MInt32 DoPostProcess(MBITMAP* source, MBITMAP* target);
  MInt32 DoPostProcess(ORTL_OFFSCREEN* source, MBITMAP* target);
  MInt32 DoPostProcess(MBITMAP* source, ORTL_OFFSCREEN* target);
  MInt32 DoPostProcess(ORTL_OFFSCREEN* source, ORTL_OFFSCREEN* target);
  // DoPostProcess of a picture decoded from JPEG: its YCbCr is full range
  // (JFIF), whatever its colour id says, and converts as such; a studio-range
  // conversion stretched its contrast and clipped its shadows and highlights.
  MInt32 DoPostProcessFullRange(MBITMAP* source, MBITMAP* target);

 private:
  MInt32 convert(const MBITMAP* source, MBITMAP* target);
  // The seven parameter words; never set, so every conversion runs with
  // an all-zero parameter record.
  MInt32 mInterpolation = 0, mAspect = 0, mVariant = 0, mBlockMode = 0, mDither = 0, mAlpha = 0,
         mOrientation = 0;
};
