// The blink detector: for each face rectangle of a planar frame, whether its
// eyes are open (1), closed (0) or not found (-1), and the eye area found.
// An engine is built once in a memory context, used by one thread at a time
// and released once; the caller then sets its handle variable back to 0.
#pragma once

#include "smileblink/haarlike.h"

struct WEPA_ENGINE;

DUSKA_ERR WEPA_InitBlinkEngine(MMemContext ctx, WEPA_ENGINE** handle);
DUSKA_ERR WEPA_UninitBlinkEngine(WEPA_ENGINE* engine);
DUSKA_ERR WEPA_BlinkDetect(WEPA_ENGINE* engine, const ORTL_OFFSCREEN* image,
                           const DUSKA_FACEINPUT* faces, DUSKA_DETECTRESULT* result,
                           DUSKA_AbortCallback callback, void* param);
const VersionRecord* Tovelin_Blink_Detection_GetVersion();
