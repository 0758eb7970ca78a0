// The face detector's shared records: the engine record every stage reads,
// the face list, the candidate element of the detector's sequences and the
// output block, with the public result and orientation types.
#pragma once

#include "facedetect/datastructs.h"
#include "facedetect/haar.h"

typedef MInt32 NUV_ERR;          // 0 ok, 1 a model table did not load, 2 bad parameter, 4 no memory
typedef MInt32 NUV_FaceOrient;   // 0 unclassified, 1-4 quarter turns, 5-12 rolled views
typedef MInt32 NUV_OrientPriority;
typedef MInt32 NUV_OutPriority;

struct NUV_FACERES {
  MRECT* rects;       // right and bottom are the last covered column and row
  MInt32 count;
  MInt32* orient;
};

// Detection element of the detector's sequences (28 bytes).
struct FDCandidate {
  MInt32 score;
  MInt32 view;  // 16 x orientation + view within the orientation
  MInt32 x;
  MInt32 y;
  MInt32 width;
  MInt32 height;
  MInt32 neighbors;
};

// Face list: one block of the five header fields, then state, aux, rects
// and view, for maxFaces + 30 faces.
struct FDFaceList {
  MInt32 count;
  MRECT* rects;   // working-image pixels, right and bottom inclusive
  MInt32* state;  // 0 empty or removed, 1 new, 2 reported
  MInt32* aux;    // 0 awaiting verification, 1 settled
  MInt32* view;
};

// The output block: three words inside the engine record.
struct FDOutput {
  MRECT* outRects;
  MInt32 outCount;
  MInt32* outOrient;
};

// How the grid of a window buffer is laid: bounds and step in Q10 scan
// pixels, and whether it lies whole in the buffer or is laid again in
// chunks of `chunk` windows by every scan that reads it.
struct FdGridPlan {
  MInt32 x0, x1, y0, y1, step;
  MInt32 whole;
  MInt32 chunk;
};

// Where the laying of a grid goes on: the next position, Q10.
struct FdGridCursor {
  MInt64 Y, X;
};

struct FDEngine {
  MemManager* arena;
  MemManager* auxArena;    // always null here
  ORTL_OFFSCREEN* input;
  ImageHeader* skinMask;
  ImageHeader* cropSum;    // 51 x 51, signed 32-bit
  ImageHeader* cropSqSum;  // 51 x 51, signed 32-bit: the crop's own squared integral
  ImageHeader* sqSum;      // FD_INTEGRAL_ROW x (S + 3), signed 32-bit, S = fpry_ScanSide(L)
  ImageHeader* sum16;      // FD_INTEGRAL_ROW x (S + 3), signed 16-bit
  ImageHeader* crop;       // 50 x 50
  MInt32 scale;
  FDOutput output;         // outRects, outCount, outOrient
  float curScale;
  MUInt32 pixelFormat;
  NUV_OrientPriority orientPriority;
  MInt32 inWidth;
  MInt32 inHeight;
  MInt32 orientation;
  MInt32 maxFaces;
  NUV_OutPriority outPriority;
  MInt32 outLimit;
  ScanWindow* windows[4];
  MInt32 kept[4][5];
  MInt32 windowCount[4];
  MInt32 nextLabel;
  ImageHeader* gray;
  MInt32 workW;
  MInt32 workH;
  float zoom;
  MInt32 scanW;
  MInt32 scanH;
  MInt32 scaleQ10;
  double scanScale;
  double singleScale;
  MInt32 lockState;
  LutHidCascade* lutFrontal;
  Seq* seqAll;
  Seq* seqOrient[4];
  Seq* seqRest;
  Seq* seqKnown;
  LutHidCascade* lutYaw;
  LutHidCascade* lutYawMirror;
  Seq* seqView[4];         // the Part splits these around the roll cascades
  LutHidCascade* lutRoll;
  LutHidCascade* lutRollMirror;
  LutHidSparseCascade* sparse[5];
  ImageHeader* pyramid[4];  // S x S each, S = fpry_ScanSide(L)
  const void* modelBlock;
  MInt32 modelBlockSize;
  double minScale;
  MInt32 widestFace;
  MInt32 phase;
  MemStorage* storage;
  // Not in the Part's record: the grid plan of each window buffer, and 1
  // when windows kept for the second scale did not all fit their store, so
  // that the next pass lays its own grid instead.
  FdGridPlan grid[4];
  MInt32 keptOverflow;
  // 1 once an allocation of the detection failed (a step ended early, an
  // element was not appended): the detection still returns the faces it
  // has, compacted, with result 4.
  MInt32 outOfMemory;
};

struct NUV_ENGINE_RECORD {
  FDEngine* engine;
  FDFaceList* faceList;
  FDOutput* output;
};
typedef NUV_ENGINE_RECORD* NUV_ENGINE;

typedef MInt32 (*NUV_FaceCallback)(FDOutput* output, void* userData);

struct NUV_VersionInfo {
  MInt32 major;
  MInt32 minor;
  MInt32 build;
  MInt32 revision;
  const char* version;
  const char* date;
  const char* notice;
};
extern const NUV_VersionInfo pfryFD_Version;

// ---- public interface ---------------------------------------------------------------
// Creation over a memory context: 0, 1 (a table did not load), 2 (maxFaces < 1),
// 4 (no memory, or sizes that do not fit); the handle is written only on success.
NUV_ERR NUV_InitialFaceEngine(MMemContext memory, NUV_ENGINE* handle, NUV_OrientPriority orientPriority,
                              MInt32 scale, MInt32 maxFaces);
NUV_ERR NUV_StillImageFaceDetection(MMemContext memory, NUV_ENGINE handle, ORTL_OFFSCREEN* image,
                                    NUV_FACERES* result, NUV_FaceCallback callback, void* userData);
NUV_ERR NUV_UninitialFaceEngine(MMemContext memory, NUV_ENGINE handle);
NUV_ERR NUV_SetFaceOutPriority(NUV_ENGINE handle, NUV_OutPriority priority);
const NUV_VersionInfo* Tovelin_Face_Detection_GetVersion();

// ---- inside the detector ------------------------------------------------------------
// The ten model tables a detector loads: LUT frontal, yaw 60, its mirror,
// roll 30, its mirror, then the sparse ones of the same views. Creation over
// other tables than the compiled-in ones serves tests of the machinery.
struct FDModelTables {
  const MInt32* lut[5];
  const MInt32* sparse[5];
};
NUV_ERR fpry_InitialFaceEngineWithTables(MMemContext memory, NUV_ENGINE* handle, NUV_OrientPriority orientPriority,
                                         MInt32 scale, MInt32 maxFaces, const FDModelTables* tables);
// Steps of a detection before the scan: even sizes written back, the 7:1
// test, zoom, working size and start scale. 0 go on, 1 nothing to detect
// (count 0, result 0), 2 an image the detector cannot read.
NUV_ERR fpry_PrepareDetection(FDEngine* engine, ORTL_OFFSCREEN* image);
void fpry_ryFDExpSmooth(FDOutput* output, FDFaceList* faces, FDEngine* engine);
// The output's rects from working to input pixels (Q10 zoom, for every
// layout): the callback's reports and the result alike.
void fpry_OutputToInput(FDOutput* output, const FDEngine* engine);
void ResizeRectangle(MRECT* out, MRECT rect, float factor);
MInt32 fpry_ryHaarDetectObjects(MMemContext memory, NUV_ENGINE handle, MemStorage* storage,
                                NUV_FaceCallback callback, void* userData);

// Scale passes and window grid.
void UpdateMaxFaceFactor(FDEngine* engine, FDFaceList* faces);
void GetFaceCandidatesomni(FDEngine* engine, ScanWindow* out, MInt32* count, MInt32 y0, MInt32 y1, MInt32 step,
                           MInt32 x0, MInt32 x1);
void convetSeqtoDetectScale(MMemContext memory, FDFaceList* faces, Seq* out, FDEngine* engine);
MInt32 FaceBasedSearching_oneloop_sparse(MMemContext memory, FDFaceList* faces, LutHidSparseCascade* cascade,
                                         ScanWindow* windows, MInt32 orientation, MInt32 count, Seq* out,
                                         FDEngine* engine, MInt32 gap, MInt32 view);
MInt32 FaceBasedSearching_oneloop_2scale_sparse(MMemContext memory, FDFaceList* faces,
                                                LutHidSparseCascade* cascade, ScanWindow* windows,
                                                MInt32 orientation, MInt32 count, Seq* out, FDEngine* engine,
                                                MInt32 gap, MInt32 view);
void GreedySearchFaceCandidate(MMemContext memory, ScanWindow* window, LutHidSparseCascade* cascade, Seq* out,
                               MInt32 score, MInt32 view, MInt32 orientation, FDEngine* engine);
// The last step of a detection, over seqAll, seqRest and the face list:
// 0, or 4 when memory ran dry (the face list is compacted all the same,
// and no leftover detection is admitted).
MInt32 fpry_FinalSelection(MMemContext memory, FDFaceList* faces, FDEngine* engine);
// Grid step (Q10 scan pixels) at a scale, and the bounds {x0, x1, y0, y1} of
// window corners searched in the current scan image.
MInt32 fpry_ScanStep(MInt32 scaleQ10);
void fpry_SearchArea(const FDEngine* engine, MInt32 single, MInt32 area[4]);
// Entries of the window buffer that starts at `windows` (0 when it is not one).
MInt32 fpry_WindowCapacity(const FDEngine* engine, const ScanWindow* windows);
// The store of windows kept for the second scale, behind buffer 0 (it
// covers buffers 1 to 3, which only the single-scale pass uses), and its
// entries.
ScanWindow* fpry_KeptStore(const FDEngine* engine);
MInt32 fpry_KeptCapacity(const FDEngine* engine);
// Lays at most `limit` windows of the grid into `out` from `cursor` on and
// moves the cursor past them; the grid is done when the cursor's Y reaches
// y1. Returns the windows laid.
MInt32 fpry_LayGrid(FDEngine* engine, ScanWindow* out, MInt32 limit, FdGridCursor* cursor, MInt32 y0, MInt32 y1,
                    MInt32 step, MInt32 x0, MInt32 x1);

// Grouping, association and verification.
MInt32 is_equal(const void* a, const void* b, void* userData);
void ReduceSearchSpace(MMemContext memory, Seq* detections, Seq* groups, FDEngine* engine);
void DataAssociationandCallback(FDFaceList* faces, FDEngine* engine, Seq* groups, Seq* rest, MMemContext memory,
                                FDOutput* output, NUV_FaceCallback callback, void* userData);
void verifyOutputRectangle(MMemContext memory, FDFaceList* faces, FDEngine* engine);
// Zoom of the verification crop for a face width (float and Q10).
void fpry_CropZoom(MInt32 width, float* z, MInt32* zq);
// The rect of a face verified by a pair {x, y, width}, in working pixels.
MRECT fpry_VerifiedRect(const FDCandidate& pair, const FDEngine* engine);
MInt32 FDGroupSeqElement(MMemContext memory, Seq* hits, FDEngine* engine, FDCandidate* out);
MInt32 isInVeryfiedArea(Seq* known, MInt32 packedPos);
// Clears the skin mask under a face square (working pixels).
void fpry_ClearSkinSquare(ImageHeader* mask, MInt32 x, MInt32 y, MInt32 width);
// One element per overlap cluster of `in` (ratio 4: the final selection, 5:
// the association), appended to `out`; 0 when the labels could not be made
// or an append failed.
MInt32 fpry_ClusterCandidates(MMemContext memory, Seq* in, Seq* out, MInt32 overlapFactor, MInt32 orientation,
                              MInt32 tieWidth);
// Appends to `out` the elements of `in` that do not lie inside a larger
// one; 0 when an append failed.
MInt32 fpry_DropNested(Seq* in, Seq* out, MMemContext memory);

// Working side L for a scale (scales below 2 count as 2).
inline MInt32 fpry_WorkingSide(MInt32 scale) { return 20 * (scale < 2 ? 2 : scale); }
// Side of the scan image's buffers (pyramid levels, integral rows) for
// working side L. A working image whose shorter side is 20 or less is
// scanned once, enlarged 1.2 times; the 7:1 bound keeps its longer side at
// most 150 (140 unzoomed), so its scan image passes L only for L below 180.
inline MInt32 fpry_ScanSide(MInt32 L) {
  const MInt32 enlarged = (L < 150 ? L : 150) * 6 / 5 + 1;
  return enlarged > L ? enlarged : L;
}
// Scale, size and Q10 scale of the pass at `scanScale`.
void fpry_SetPassScale(FDEngine* engine);
// Bytes of the arena that holds the detector's fixed images for working side
// L, with the scan buffers of side fpry_ScanSide(L), integral rows of
// FD_INTEGRAL_ROW entries and the crop's own squared integral.
MInt64 fpry_ArenaCapacity(MInt32 L);
