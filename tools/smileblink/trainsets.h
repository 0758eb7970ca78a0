// The labelled face sets the smile and blink tables are trained from
// (../shared/data: SMILEsmileD, GENKI-4K, CEW), as the table tools read them:
// their labels, the split into training, validation and held-out items, the
// images decoded to I420 as the engine receives frames, and the face boxes
// that the project's own detector gives the smile and blink detectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/offscreen.h"
#include "platform/mtypes.h"
#include "platform/rect.h"
#include "tools/smileblink/trainpatches.h"

namespace zksb {

// An I420 image (planes of ceil(w/2) x ceil(h/2) chroma).
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
  ORTL_OFFSCREEN view();
};
// A JPEG file decoded as the engine's frames are: the file's own luma, and
// for a grey file neutral chroma.
bool decodeJpeg(const std::string& path, Image* out);
// The image inside a border of `pad` pixels that repeat its edge.
Image padded(const Image& in, int pad);

// One labelled face photo of SMILEsmileD or GENKI-4K.
struct FaceItem {
  std::string set;   // "smilesmiled" or "genki4k"
  std::string file;  // relative to the set's folder
  int smile = 0;
  double yaw = 0, pitch = 0, roll = 0;  // GENKI-4K only, radians
  Split split = kTrain;
  int pad = 0;  // the crop is used inside a border of this many pixels (SMILEsmileD)
  bool hasMouth = false;
  double mouth[4] = {0, 0, 0, 0};  // labelled smile box x, y, w, h in the padded image
};
// Every labelled image of the two sets, in label-file order, with its split.
std::vector<FaceItem> listFaces(const std::string& dataDir);

// One CEW eye patch (24 x 24, an eye centred, no face around it).
struct EyeItem {
  std::string file;
  int open = 0;
  char side = 'L';
  std::string group;
  Split split = kTrain;
};
std::vector<EyeItem> listEyes(const std::string& dataDir);

// The split: items (a file, a duplicate pair, a CEW group) in the order of a
// fixed hash of their key; the first ones until at least a fifth of the items
// and of the files are held out, the next until a tenth more are validation.
// Keys with the same item share a split.
std::vector<Split> splitItems(const std::vector<std::string>& itemOfFile, const std::string& salt);

// Face boxes as the engine hands them to the smile and blink detectors: the
// detector run as the front end runs it (priority 8, scale 30, 10 faces) on
// the I420 image, its inclusive rectangles taken as the front end's face
// list and converted back by the engine (right and bottom one less, clipped).
struct DetectedFace {
  __tag_rect box;  // inclusive
  int orient;      // the detector's orientation code
};
std::vector<DetectedFace> detectFaces(Image& image);

}  // namespace zksb
