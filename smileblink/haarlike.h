// The classifier core shared by the smile and blink detectors: compiled-in
// cascade tables and their loader, the integer cascade evaluation, patch
// extraction and scaling, and the grouping of accepted windows.
//
// Model table (little-endian int32 words): size word, stage count, total
// weak-classifier count, window width, window height, then per stage
// {n, 13 kind counts, threshold, n offset/scale pairs, 48 n responses,
// 8 n geometry bytes}. A table is 20 + 60 stages + 208 weak classifiers bytes.
#pragma once

#include "smileblink/basedatastructs.h"

constexpr MInt32 DUSKA_KIND_COUNT = 13;
constexpr MInt32 DUSKA_BIN_COUNT = 48;
constexpr MInt32 DUSKA_TABLE_HEADER_BYTES = 20;
constexpr MInt32 DUSKA_STAGE_HEADER_BYTES = 60;
constexpr MInt32 DUSKA_WEAK_BYTES = 208;

struct DUSKA_HAARSTAGE {
  MInt32 threshold;
  MInt32 count;
  MInt32 kindCounts[DUSKA_KIND_COUNT];
  const MInt32* pairs;      // offset, scale per weak classifier (in the table)
  const MInt32* responses;  // 48 per weak classifier, bin 0 first (in the table)
  MUInt32* packed;          // packed geometry words (in the cascade block)
  const MUInt8* geometry;   // 8 bytes per weak classifier (in the table)
};

struct DUSKA_HAARCASCADE {
  MInt32 count;   // stages to run; the scans may lower it
  MInt32 total;   // weak classifiers over all stages
  MInt32 scales;  // scan scales, read by the scans
  MInt32 area;    // N = (W - 2)(H - 2)
  MInt32 width;
  MInt32 height;
  DUSKA_HAARSTAGE* stages;
  DUSKA_qryImage sum;    // copy of the 16-bit integral's header
  DUSKA_qryImage sqsum;  // copy of the 32-bit squared integral's header
  MInt32* sqCorner[4];   // (1,1), (W-1,1), (1,H-1), (W-1,H-1)
  MUInt16* sumCorner[4];
};

// ---- scale tables -----------------------------------------------------------
extern const double scale115[12];
extern const MInt32 factorTable115[16];
extern const MInt32 negfactorTable115[13];
extern const double scale12[9];
extern const MInt32 factorTable12[16];
extern const MInt32 negfactorTable12[12];

// ---- the compiled-in tables ---------------------------------------------------
// Constant words in the model-table format; tables of the same data may share
// one array.
extern const MInt32* const casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem;
extern const MInt32* const cascSmile26_Save_Mem;
extern const MInt32* const cascSmile27_Save_Mem;
extern const MInt32* const cascSmile28_Save_Mem;
extern const MInt32* const cascSmile30_Save_Mem;
extern const MInt32* const cascKidSmile_Save_Mem;
extern const MInt32* const cascBlink_Save_Mem_Eye_Open;
extern const MInt32* const cascBlink_Save_Mem_Eye_Close;

// ---- loading ----------------------------------------------------------------
DUSKA_HAARCASCADE* DUSKA_ryLoadHidScaledHaarCascade_SAVEMEM(const void* table, MInt32 scales,
                                                            MMemContext ctx);
void DUSKA_ryOneTimeForSetImages_SaveMem_ResizeImage(DUSKA_HAARCASCADE* cascade);
void DUSKA_rySetImagesForHaarClassifierCascade_SaveMem_ResizeImage(DUSKA_HAARCASCADE* cascade);
// Byte size of a table judged from its own counts, or 0 when the bytes given
// cannot hold it, its counts disagree or a rectangle leaves a window of at
// most 31 x 31. Tables that pass load and evaluate without reading outside
// themselves or a bound 64-entry-wide integral of the window's size.
MInt32 DUSKA_ryCheckHaarTable(const void* table, size_t bytes);
// Byte size of a trusted table, from its stage and weak-classifier counts.
MInt32 DUSKA_ryHaarTableSize(const void* table);
// Binds a loaded cascade to the two integral images and runs the corner and
// packing passes: the sequence every engine goes through at initialisation.
void DUSKA_ryBindHaarCascade(DUSKA_HAARCASCADE* cascade, const DUSKA_qryImage* sum,
                             const DUSKA_qryImage* sqsum);

// ---- evaluation -------------------------------------------------------------
MInt32 DUSKA_ryRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(DUSKA_HAARCASCADE* cascade,
                                                                  MInt32 x, MInt32 y,
                                                                  MInt64* margin, MInt32 reuse,
                                                                  MInt32* normaliser);
MInt32 DUSKA_ryRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(DUSKA_HAARCASCADE* cascade,
                                                                  MInt32 x, MInt32 y,
                                                                  MInt64* margin, MInt32 reuse,
                                                                  MInt32* normaliser);
MInt32 DUSKA_ryRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(DUSKA_HAARCASCADE* cascade,
                                                                    MInt32 x, MInt32 y,
                                                                    MInt64* margin, MInt32 k,
                                                                    MInt32* normaliser);
MInt32 DUSKA_ryRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(DUSKA_HAARCASCADE* cascade,
                                                                 MInt32 x, MInt32 y,
                                                                 MInt64* margin, MInt32 k,
                                                                 MInt32 normaliser);
MUInt32 DUSKA_rySqrt64(MUInt32 low, MUInt32 high);
// Floor of the square root of a 32-bit value, digit by digit.
MUInt32 DUSKA_rySqrt32(MUInt32 v);

// Window normaliser (2^27 / root variance) over the plain (halved = 0) or
// halved integral, 0 for a flat window; and one stage's sum at a window.
MInt32 DUSKA_ryWindowNormaliser(const DUSKA_HAARCASCADE* cascade, MInt32 x, MInt32 y,
                                MInt32 halved);
MInt32 DUSKA_ryStageSum(const DUSKA_HAARCASCADE* cascade, MInt32 stage, MInt32 x, MInt32 y,
                        MInt32 normaliser, MInt32 halved);
// Feature value of one weak classifier (as read from the bound integral) and
// the bin it maps to.
MInt32 DUSKA_ryFeatureValue(const DUSKA_HAARCASCADE* cascade, MInt32 stage, MInt32 index,
                            MInt32 x, MInt32 y);
MInt32 DUSKA_ryFeatureBin(const DUSKA_HAARCASCADE* cascade, MInt32 stage, MInt32 index,
                          MInt32 feature, MInt32 normaliser, MInt32 halved);

// ---- patch extraction -------------------------------------------------------
MInt32 DUSKA_ryCvtSizeColor(DUSKA_qryImage* dst, MInt32 x, MInt32 y, MInt32 w, MInt32 h,
                            const ORTL_OFFSCREEN* src, MInt32 mirror, MInt32 orient);
MInt32 DUSKA_ryCvtClr_rotate_resize_crop(MMemContext ctx, DUSKA_qryImage* dst, MInt32 x0,
                                         MInt32 y0, MInt32 areaWidth, MInt32 areaHeight,
                                         const ORTL_OFFSCREEN* src, MInt32 mirror, MInt32 orient,
                                         MInt32 cx, MInt32 cy, MInt32* outA, MInt32* outB,
                                         MInt32* outX0, MInt32* outY0);
// The source's width and height bound the taps: none is read outside them.
void DUSKA_Zoom_bilinear(MUInt8* dst, MInt32 srcStep, MInt32 ratio, MInt32 dstStep,
                         const MUInt8* src, MInt32 dstWidth, MInt32 dstHeight, MInt32 srcWidth,
                         MInt32 srcHeight);

// ---- grouping -----------------------------------------------------------------
struct DUSKA_qryRect {
  MInt32 x;
  MInt32 y;
  MInt32 width;
  MInt32 height;
};

struct DUSKA_HIT {
  MInt32 reserved0;
  MInt32 x;
  MInt32 y;
  MInt32 width;
  MInt32 height;
  MInt32 reserved1;
  MInt64 margin;
};

struct DUSKA_HITCLASS {
  MInt32 x;
  MInt32 y;
  MInt32 width;
  MInt32 height;
  MInt32 count;
  MInt32 unused;
  MInt64 margin;
};

MInt32 DUSKA_is_equal(const void* a, const void* b, void* userdata);
MInt32 DUSKA_is_equal_mini(const void* a, const void* b, void* userdata);
MInt32 DUSKA_PatternRec_Mini(DUSKA_qrySeq* hits, DUSKA_qrySeq* result, MInt32 minNeighbors,
                             MMemContext ctx);
MInt32 DUSKA_PatternRec(DUSKA_qrySeq* hits, DUSKA_qrySeq* classes, DUSKA_qrySeq* result,
                        MInt32 minNeighbors, MMemContext ctx);
MInt32 DUSKA_PatternRec_Simple(DUSKA_qrySeq* rects, DUSKA_qrySeq* result, MInt32 unused,
                               MMemContext ctx);
MInt32 DUSKA_isValidOverlapping(MInt32 l1, MInt32 t1, MInt32 r1, MInt32 b1, MInt32 l2, MInt32 t2,
                                MInt32 r2, MInt32 b2);

// ---- detect-call conventions shared by the smile and blink detectors ---------
// Face and result rectangles of the detectors are inclusive: right and bottom
// lie inside the face.
typedef MInt32 DUSKA_ERR;
constexpr DUSKA_ERR DUSKA_OK = 0;
constexpr DUSKA_ERR DUSKA_ERR_PARAM = 2;
constexpr DUSKA_ERR DUSKA_ERR_MEMORY = 4;
constexpr DUSKA_ERR DUSKA_ERR_STOPPED = 6;
constexpr DUSKA_ERR DUSKA_ERR_PARAM_SIZE = 0x8000;
constexpr DUSKA_ERR DUSKA_ERR_HANDLE_USED = 0x9000;

constexpr MInt32 DUSKA_MAX_FACES = 50;
constexpr MInt32 DUSKA_RESULT_ROOM = 100;  // entries of each result array
constexpr MUInt32 DUSKA_TEST_ALLOC_BYTES = 101376;

struct DUSKA_FACEINPUT {
  __tag_rect* rects;
  MInt32* orient;  // NUV_FaceOrient codes 1 to 12
  MInt32 count;
};

struct DUSKA_DETECTRESULT {
  __tag_rect* rects;
  MInt32* values;
  MInt32 count;
  MInt32 found;
};

// Answers 1 to ask the detector to stop; reserved is always 0.
typedef MInt32 (*DUSKA_AbortCallback)(MInt32 reserved, void* param);

struct VersionRecord {
  MInt32 major;
  MInt32 minor;
  MInt32 build;
  MInt32 revision;
  char version[20];
  char date[20];
  char notice[52];
};

// 1 for the sixteen pixel formats the patch extraction reads.
MInt32 DUSKA_ryAcceptedFormat(MUInt32 format);
// The input checks of every detect call, in order; 0 or 2.
DUSKA_ERR DUSKA_ryCheckDetectInput(const void* engine, const ORTL_OFFSCREEN* image,
                                   const DUSKA_FACEINPUT* faces, const DUSKA_DETECTRESULT* result);
// 1 when a callback is given and answers 1.
MInt32 DUSKA_ryAskStop(DUSKA_AbortCallback callback, void* param);
