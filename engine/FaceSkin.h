// Face rating: whether each face smiles and has its eyes open (by the smile
// and blink detectors, run once per engine over every frame that has faces)
// and how sharp its skin is (gradient energy over skin-coloured pixels). The
// values are written into the caller's face records before the matching.
#pragma once

#include "engine/KindaroCore.h"

// Blink then smile detection over every frame, each once per engine. 0 or 4.
VELBRO_ERR VELBRO_SmileAndBlinkDetect(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                      VELBRO_FRAMEFACES* faces);
// Sharpness of every face added to the low half of its tag, once per engine.
// 0, 2 (no first image) or 4.
VELBRO_ERR VELBRO_GetFaceBlurInfo(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                  VELBRO_FRAMEFACES* faces);
// Means of every second pixel of every second row of the rectangle (right and
// bottom exclusive, inside the image); 0, 0, 0 for other formats. Always 0.
VELBRO_ERR VELBRO_SkinAverage(const ORTL_OFFSCREEN* image, MInt32 left, MInt32 top, MInt32 right,
                              MInt32 bottom, MInt32* meanY, MInt32* meanU, MInt32* meanV);
// The sharpness 0..10000 of the rectangle (inside the image); `mask` holds
// (right - left + 1) x (bottom - top) bytes.
MInt32 VELBRO_SkinBlurMerics(const ORTL_OFFSCREEN* image, MUInt8* mask, MInt32 left, MInt32 top,
                             MInt32 right, MInt32 bottom, MInt32 meanY, MInt32 meanU,
                             MInt32 meanV);

// The detector input of one face: the engine rectangle made inclusive and
// clipped to the frame. 0 when the face cannot go to a detector (orientation
// outside 1 to 12, nothing of it inside the frame, or less than two columns
// or rows left), else 1.
MInt32 VELBRO_FaceToDetectorRect(const VELBRO_FACE* face, MInt32 width, MInt32 height,
                                 MRECT* out);
