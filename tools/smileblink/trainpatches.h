// The training patches: eye and mouth patches cut from the labelled faces as
// the smile and blink engines cut them, the face table that goes with them
// (labels, split, landmarks), and the geometry of the engines' scans that
// places every window of a patch back in its photo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rect.h"

namespace zksb {

// Training (boosting), validation (stage thresholds) and held out (figures
// only; nothing is tuned on it).
enum Split : int { kTrain = 0, kValid = 1, kHeldOut = 2 };
const char* splitName(Split s);
// The split a word of splitName names; false for any other word.
bool splitOf(const std::string& word, Split* s);

enum PatchKind : int16_t {
  kEyeFirst = 0,     // the blink engine's first eye area, as cut
  kEyeSecond = 1,    // its second eye area, cut mirrored
  kMouth = 2,        // the smile engine's front mouth area
  kSide = 3,         // the side-mouth area, as cut
  kSideMirrored = 4,  // the side-mouth area of the mirrored pass
  kCew = 5            // a CEW eye patch, turned to look like a first eye
};

// Which face box a patch was cut with: the face's own, a jittered copy (small
// shift and scale, for more positives), or one moved to a wrong place (a
// face's worth up, down, left or right) for negatives.
enum CutKind : int16_t {
  kCutBox = 0, kCutJitter1, kCutJitter2, kCutUp, kCutDown, kCutLeft, kCutRight, kCutJitter3, kCutJitter4
};
inline bool isJittered(int cut) {
  return cut == kCutJitter1 || cut == kCutJitter2 || cut == kCutJitter3 || cut == kCutJitter4;
}
inline bool isMoved(int cut) { return cut >= kCutUp && cut <= kCutRight; }

struct PatchHeader {
  int32_t face = 0;  // index in the face table
  int16_t kind = 0;
  int16_t cut = 0;
  int32_t area[4] = {0, 0, 0, 0};  // x, y, width, height in the photo
  int16_t mirror = 0;
  int16_t w = 0, h = 0;  // the patch
  int16_t stride = 0, rows = 0;  // the stored block (the smile patch keeps a replicated border)
  int16_t unused = 0;
};

struct Patch {
  PatchHeader hdr;
  std::vector<uint8_t> px;  // stride x rows
};

// A patch side (width, height, stride or rows) of a patch file is at most
// this. The cutters write the engines' patches, 60 x 60 eye patches, 48 x 38
// mouth patches in a 49 x 39 block and CEW's 24 x 24 ones; a side many times
// theirs is a damaged or foreign file, not a patch (and 4096 x 4096 pixels,
// 16 MB, is still one allocation the trainer can afford).
inline constexpr int kMaxPatchSide = 4096;

// The writers below are false when the file is not written whole: not
// opened, or a write or the flush at its close failed (a full disk).
bool writePatches(const std::string& path, const std::vector<Patch>& patches);
// False, *patches unchanged, for a file that is not a whole patch file: a
// count more than the file holds, a side beyond kMaxPatchSide or a block
// smaller than its patch, a file cut short or with bytes after its last
// patch.
bool readPatches(const std::string& path, std::vector<Patch>* patches);

inline constexpr int kEyesUnclear = 2;

// One face of the table: where it is, its labels, and its landmarks in the
// (padded) photo.
struct FaceInfo {
  std::string set, file;
  Split split = kTrain;
  int smile = 0;
  // 1 open; 0 for the faces of the closed-eye list; kEyesUnclear for those
  // of the unclear list, whose eye windows train no eye table and count in
  // neither eye figure.
  int eyesOpen = 1;
  double yaw = 0;
  int pad = 0, width = 0, height = 0;
  bool detected = false;  // the box is the detector's (else the set's framing)
  __tag_rect box{0, 0, 0, 0};
  // Eye centres (the image's left eye first) and where they come from:
  // "cv" (OpenCV's eye cascade), "template" (the closed-eye faces: the best
  // match of CEW's mean closed eye near the usual place) or "none".
  std::string eyeSource = "none";
  double eye[4] = {0, 0, 0, 0};
  // The mouth: "label" (the set's smile box) or "none".
  std::string mouthSource = "none";
  double mouth[4] = {0, 0, 0, 0};  // x, y, w, h
};

// The border of a face crop is at most this many pixels (the sets' is 32 or
// none): the photo is used padded by it, and a negative or huge one is a
// damaged line, not a framing.
inline constexpr int kMaxPad = 1024;

bool writeFaceTable(const std::string& path, const std::vector<FaceInfo>& faces);
// False for a table with a line other than the writer's: a field missing or
// not a number, a word after the last field, a split, eye state, border or
// landmark source the writer does not write, or rows out of order.
bool readFaceTable(const std::string& path, std::vector<FaceInfo>* faces);

// A CEW eye patch's labels (the patch itself is a kCew record whose face
// field indexes this table).
struct CewInfo {
  std::string file, group;
  Split split = kTrain;
  int open = 0;
  char side = 'L';
};
bool writeCewTable(const std::string& path, const std::vector<CewInfo>& eyes);
// False for a line other than the writer's: a field missing, a word after
// the split, a split word it does not write, or rows out of order.
bool readCewTable(const std::string& path, std::vector<CewInfo>* eyes);

// One scale of an engine's scan: the scaled patch, the window positions it
// scans and the zoom step (Q10). Eye scans: k = 0 to 5 (the patch side
// 60 x 1.15^-k), mouth scans: k = 0 to 4 (48 x 38 scaled).
struct ScanScale {
  int k = 0;
  int w = 0, h = 0;
  int nx = 0, ny = 0;  // positions of the closed-eye window (eyes) or the mouth window
  int step = 1024;
  double ratio = 1.0;  // patch pixels per scaled pixel (step / 1024)
};
ScanScale eyeScale(int k);
ScanScale mouthScale(int k);

// Photo coordinates of a point of a patch (pixel centres at integers), and
// back.
void patchToPhoto(const PatchHeader& p, double u, double v, double* x, double* y);
void photoToPatch(const PatchHeader& p, double x, double y, double* u, double* v);
// Photo pixels per patch pixel along x.
double patchScale(const PatchHeader& p);

// The zoomed copy of a stored patch at a scale, as the engine's scan makes it
// (scale 0: the patch itself); `out` holds s.w x s.h pixels, row step s.w.
void zoomPatch(const Patch& p, const ScanScale& s, std::vector<uint8_t>* out);

}  // namespace zksb
