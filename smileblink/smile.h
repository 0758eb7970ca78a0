// The smile detector: for each face rectangle of a planar frame, whether the
// face smiles and where its mouth is. An engine is built once in a memory
// context, used by one thread at a time for any number of detect calls, and
// released once; the caller then sets its handle variable back to 0.
#pragma once

#include "smileblink/haarlike.h"

struct RIVU_InitParam {
  MInt32 size;  // 12
  MInt32 mode;  // RIVU_SmileMode, 0 to 4
  MInt32 kid;   // 1 also runs the child-smile cascade
};

// Sensitivity modes: 0 the most lenient of the full cascade, 4 the fewest stages.
enum RIVU_SmileMode : MInt32 { RIVU_MODE0 = 0, RIVU_MODE1, RIVU_MODE2, RIVU_MODE3, RIVU_MODE4 };

struct RIVU_ENGINE;

DUSKA_ERR RIVU_InitSmileEngine(MMemContext ctx, RIVU_ENGINE** handle, const RIVU_InitParam* param);
DUSKA_ERR RIVU_UninitSmileEngine(RIVU_ENGINE* engine);
// Still images: every face is scanned fully.
DUSKA_ERR RIVU_SmileDetect_STATICIMG(RIVU_ENGINE* engine, const ORTL_OFFSCREEN* image,
                                     const DUSKA_FACEINPUT* faces, DUSKA_DETECTRESULT* result,
                                     DUSKA_AbortCallback callback, void* param);
// Successive frames of one scene: the work of each face is spread over frames.
DUSKA_ERR RIVU_SmileDetect(RIVU_ENGINE* engine, const ORTL_OFFSCREEN* image,
                           const DUSKA_FACEINPUT* faces, DUSKA_DETECTRESULT* result,
                           DUSKA_AbortCallback callback, void* param);
const VersionRecord* Tovelin_Smile_Detection_GetVersion();
