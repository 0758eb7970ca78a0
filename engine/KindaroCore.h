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

struct _tag_VELBRO_REPLACEMULTIFACEINFO;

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
};

VELBRO_ERR VELBRO_Init(VELBRO_ENGINE** out, const VELBRO_MEMPARAM* param);
// Releases everything the engine made and the record; clears the handle.
VELBRO_ERR VELBRO_UnInit(VELBRO_ENGINE** handle);
VELBRO_ERR VELBRO_GetVersion(VELBRO_VERSION* out);
// Stands in for the face copy when no face lists are given.
VELBRO_ERR VELBRO_FaceDetect();
