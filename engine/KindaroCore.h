// The best-face engine's interface: the records that cross it, the engine
// record behind the handle of VELBRO_Init, and the entry points that create,
// describe and release an engine. The engine allocates only from the pool it
// builds over the caller's buffer; its workers get memory of their own.
#pragma once

#include "engine/Alignment.h"
#include "engine/ImageBase.h"
#include "engine/RegionAlgorithm.h"
#include "platform/mem.h"
#include "platform/mtypes.h"
#include "platform/offscreen.h"
#include "platform/rect.h"

// Engine results: 0 success, 2 invalid argument, 3 format not supported,
// 4 pool exhausted, 5 no person found or a worker not started, 6 stopped by
// the progress callback. Tracker errors (small negative codes) pass through.
typedef MInt32 VELBRO_ERR;
constexpr VELBRO_ERR VELBRO_OK = 0;
constexpr VELBRO_ERR VELBRO_ERR_INVALID = 2;
constexpr VELBRO_ERR VELBRO_ERR_FORMAT = 3;
constexpr VELBRO_ERR VELBRO_ERR_NOMEM = 4;
constexpr VELBRO_ERR VELBRO_ERR_NOPERSON = 5;
constexpr VELBRO_ERR VELBRO_ERR_THREAD = 5;
constexpr VELBRO_ERR VELBRO_ERR_STOPPED = 6;

// A buffer of this many bytes or more makes the engine own the result image.
constexpr MUInt32 VELBRO_OWN_RESULT_BYTES = 20480000;

struct VELBRO_MEMPARAM {
  MVoid* pBuffer;
  MInt32 lBufferSize;
  VELBRO_FNPROGRESS fnProgress;
  MVoid* pUserData;
};

struct VELBRO_FACE {
  MInt32 left, top, right, bottom;  // right and bottom exclusive
  MInt32 orient;
  MInt32 smile;
  MInt32 eyes;
  MUInt32 tag;  // low half: sharpness; high half: 0 for a detected face
};

struct VELBRO_FACELIST {
  VELBRO_FACE* pFaces;
  MInt32 lFaceNum;
};

struct VELBRO_FRAMEFACES {
  VELBRO_FACELIST* pFaceList;
  MInt32 lFrameNum;
  MInt32 lReserved1;
  MInt32 lReserved2;
};

struct VELBRO_IMAGELIST {
  ORTL_OFFSCREEN** ppImages;
  MInt32 bRatioGiven;
  MInt32 lRatio;
  MInt32 lImageNum;
};

struct VELBRO_VERSION {
  MInt32 lMajor;
  MInt32 lMinor;
  MInt32 lBuild;
  MInt32 lRevision;
  const MChar* Version;
  const MChar* BuildDate;
  const MChar* CopyRight;
};

// One person: its face in the reference frame, the face now shown, and its
// candidate faces with their frames (room for one per frame).
struct VELBRO_REPLACEFACEINFO {
  VELBRO_FACE refFace;
  VELBRO_FACE curFace;
  VELBRO_FACE* pReplaceFaceInfo;
  MInt32* pReplaceFaceImageIndex;
  MInt32 lReplaceFaceNum;
  MInt32 lBestFaceIndex;
};

struct _tag_VELBRO_REPLACEMULTIFACEINFO {
  VELBRO_REPLACEFACEINFO* pReplaceFaceInfo;
  MInt32 lPersonNum;
};
typedef _tag_VELBRO_REPLACEMULTIFACEINFO VELBRO_REPLACEMULTIFACEINFO;

// High half of a placeholder's tag when it was made while frame 0 was
// matched: a frame index of 0 would read as a detection.
constexpr MUInt32 VELBRO_PLACEHOLDER_FRAME0 = 0x8000;

// The engine record; zeroed at creation, fields in this order.
struct VELBRO_ENGINE {
  MMemContext hMemContext;
  MInt32 lRecordSize;
  MUInt32 lRefFormat;
  VELBRO_FNPROGRESS fnProgress;
  MVoid* pUserData;
  MInt32 lStep;
  MInt32 bOwnResult;
  ORTL_OFFSCREEN* pResultImage;
  ORTL_OFFSCREEN* pStripImage;
  MInt32 lRefIndex;
  MInt32 lRefWidth;
  MInt32 lRefHeight;
  MRECT rcCrop;
  MHandle hTracker;
  VELBRODRV_FOCUS* pFocus;
  MInt32 lSmallRatio;
  MInt32 lSmallWidth;
  MInt32 lSmallHeight;
  ORTL_OFFSCREEN** ppSmallImages;
  ORTL_OFFSCREEN* pSmallResult;
  TRegionLabel regionLabel;  // 500 regions over the small image
  VELBRO_BLOCKOFFSET** ppBlockOffsets;
  MRECT* pRegionRects;
  MInt32 lFrameNum;
  MInt32 lPersonNum;
  MInt32 lMaxPersons;
  MInt32 bSmileDone;
  MInt32 bBlinkDone;
  MInt32 bSharpnessDone;
  VELBRO_FRAMEFACES* pFaceInfo;
  _tag_VELBRO_REPLACEMULTIFACEINFO* pReplaceInfo;
  MInt32 bImagesReady;
  MUInt8* pLineBuffer;
  MInt32* pReplaceTags;
  MInt32* pOverlapRatio;
  MInt32* pPastedFrame;
  MUInt8** ppMaskCache;
  MRECT* pMaskRects;
  MInt32 bResultReady;
  MInt32 lSplit;
  MInt32 lShift;
  MUInt8* pMask;
  MRECT rcMask;
  MInt32 lOwnRegionHits;
  MUInt8* pDiffMaskCache;
  MInt16* pLumDelta;
  MUInt8* pBandWeight;
  MUInt8* pCoreMap;
  MUInt8** ppLumTables;
  MInt32* pLumTableReady;
  // After the fields above: int32 per frame, 1 when the last analysis may
  // offer the frame's faces (the frame was given and registered to the
  // reference; the reference always is), 0 when it is withheld.
  MInt32* pFrameOffered;
};

VELBRO_ERR VELBRO_Init(VELBRO_ENGINE** out, const VELBRO_MEMPARAM* param);
// Releases everything the engine made and the record; clears the handle.
VELBRO_ERR VELBRO_UnInit(VELBRO_ENGINE** handle);
VELBRO_ERR VELBRO_GetVersion(VELBRO_VERSION* out);
// Stands in for the face copy when no face lists are given.
VELBRO_ERR VELBRO_FaceDetect();
// 1 when the last analysis offers frame `frame`: it was given and
// registered. A frame withheld gives no candidates and is never pasted.
MInt32 VELBRO_IsFrameOffered(const VELBRO_ENGINE* engine, MInt32 frame);

// ---- persons: matching of faces across frames and the person records ------

// 1 when the high half of the tag is 0 (a detection, not a placeholder).
MInt32 VELBRA_IsFaceDetected(const VELBRO_FACE* face);
// The frame a placeholder was made for (its tag's high half, the frame-0
// marker masked off).
MInt32 VELBRO_PlaceholderFrame(const VELBRO_FACE* face);
// The tag of a placeholder made while frame k is matched.
MUInt32 VELBRO_PlaceholderTag(MInt32 frame);

void VELBRO_GetZeroAngleRect(MRECT* out, const VELBRO_FACE* face);
MInt32 VELBRO_Area(MInt32 al, MInt32 at, MInt32 ar, MInt32 ab, MInt32 bl, MInt32 bt, MInt32 br,
                   MInt32 bb, MInt32 dx, MInt32 dy);
MInt32 VELBRO_FaceArea(const VELBRO_FACE* a, const VELBRO_FACE* b, MInt32 dx, MInt32 dy);
// Best entry of `list` for `face` among those whose used flag is 0; the best
// entry's flag is set and stays set for later searches. -1 when none.
void VELBRO_FindBestMatchFace(const VELBRO_FACE* face, const VELBRO_FACE* list, MInt32 count,
                              MInt32* used, MInt32* index, MInt32 dx, MInt32 dy);

VELBRO_ERR VELBRO_CreateFaceInfo(VELBRO_ENGINE* engine, VELBRO_FRAMEFACES* info, MInt32 frames,
                                 MInt32 room);
VELBRO_ERR VELBRO_FreeFaceInfo(VELBRO_ENGINE* engine, VELBRO_FRAMEFACES* info);
VELBRO_ERR VELBRO_CreateReplaceFaceInfo(VELBRO_ENGINE* engine, VELBRO_REPLACEMULTIFACEINFO* list,
                                        MInt32 frames, MInt32 persons);
VELBRO_ERR VELBRO_FreeReplaceFaceInfo(VELBRO_ENGINE* engine, VELBRO_REPLACEMULTIFACEINFO* list);

// The matching: the engine's face lists, entry i of every list person i.
// 0, 2 (maximum below 1, lists missing) or 4.
VELBRO_ERR VELBRO_FaceCopy(VELBRO_ENGINE* engine, const VELBRO_FRAMEFACES* faces);
// Matching, then the person records; 0, 4 or 5 (no person).
VELBRO_ERR VELBRO_ProcessFaceInfo(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                  MInt32 refIndex, const VELBRO_FRAMEFACES* faces);
VELBRO_ERR VELBRO_FirstReplaceRef(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                  MInt32 refIndex, VELBRO_REPLACEMULTIFACEINFO* info);
VELBRO_ERR VELBRO_FirstReplaceRefDetected(VELBRO_ENGINE* engine, const VELBRO_IMAGELIST* images,
                                          MInt32 refIndex, VELBRO_REPLACEMULTIFACEINFO* info);
// Copies the person records out; the caller's records need room for each
// person's candidates. Always 0.
VELBRO_ERR VELBRO_GetReplaceFaceInfo(VELBRO_ENGINE* engine, VELBRO_REPLACEMULTIFACEINFO* out);
// Replaces the engine's person records by copies of the caller's (at most one
// candidate per frame is kept). 0, 2 or 4.
VELBRO_ERR VELBRO_SetReplaceFaceInfo(VELBRO_ENGINE* engine, const VELBRO_REPLACEMULTIFACEINFO* in);
// Drops candidates whose region rectangle comes closer than 30 x ratio
// pixels to an image edge.
VELBRO_ERR ResetReplaceFaceInfo(VELBRO_ENGINE* engine);
// Moves every placeholder of every frame list from the frame it was made for
// (its tag) into its own frame: by the named frame's global offset, less its
// own frame's.
VELBRO_ERR VELBRO_MoveFaceRectByAlignment(VELBRO_ENGINE* engine);

// ---- candidates ------------------------------------------------------------

// 1 when the candidate beats the current best.
MInt32 VELBRO_IsBestThanRef(const VELBRO_FACE* best, const VELBRO_FACE* candidate);
// Adds frame `frame`'s candidates to every person (replace tags honoured).
VELBRO_ERR VELBRO_GetRefReplaceFace(VELBRO_ENGINE* engine, MInt32 frame);
VELBRO_ERR VELBRO_GetRefBestFaceDetected(VELBRO_ENGINE* engine, MInt32 dx, MInt32 dy,
                                         MInt32 frame);
