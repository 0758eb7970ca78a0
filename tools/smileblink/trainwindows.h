// The windows the smile and blink tables train on, as sources for the
// boosting core: every window an engine's scan looks at in the training
// patches (its positions at each of its scales), classed by where it lies
// against the face's landmarks.
//
// Framing of a target: the closed-eye window (24 x 17) spans 0.6 times the
// interocular distance centred on the eye, as CEW's 24 x 24 patches do (the
// mean of the faces' eyes cut so matches CEW's mean best); the open-eye
// window (19 x 12) sits inside it as the blink scan places it; the mouth
// window (20 x 14) spans the width of the smile box, centred on it.
// A window at a target's place and scale is a positive, one that overlaps it
// is left out, the others are negatives. Faces whose landmarks are not known
// leave out a wider zone around where landmarks usually lie.
#pragma once

#include <string>
#include <vector>

#include "tools/smileblink/haarfamily.h"
#include "tools/smileblink/trainpatches.h"

namespace zksb {

enum class Role {
  Open,       // open eyes (the open-eye table)
  ClosedPre,  // any eye (the closed-eye table's first two stages: the scan's pre-filter)
  Closed,     // closed eyes (its other stages)
  Smile,      // smiling mouths in the front patch (the smile and child-smile tables)
  Side        // smiling mouths in the side patch (the side-mouth table)
};
const char* roleName(Role r);

// A hard negative is a negative at a target's place: a closed eye where the
// open-eye table looks (and an open one for the closed-eye table), the mouth
// of a face that does not smile. The negatives' source holds them too.
enum WindowClass { kSkip = 0, kPositive = 1, kNegative = 2, kHardNegative = 3 };

struct TrainData {
  std::vector<FaceInfo> faces;
  std::vector<CewInfo> cew;
  std::vector<Patch> eye, mouth, side, cewPatches;
  // Where landmarks usually lie in a face box (medians over the faces that
  // have them): eyes at (eyeX, eyeY) and (1 - ..), interocular eyeGap; the
  // mouth box centred at (mouthX, mouthY), mouthW wide (fractions of the box).
  double eyeLX = 0.336, eyeRX = 0.67, eyeY = 0.43, eyeGap = 0.33;
  double mouthX = 0.5, mouthY = 0.77, mouthW = 0.44;
  // For the open-eye table, the windows near a closed eye (shifted or
  // scaled off it, where an open eye's are left out) are hard negatives
  // too: the scan's hits there group into an open eye otherwise.
  bool nearClosedHard = false;
  bool load(const std::string& dir, std::string* error);
};

// Where a window came from (the tag of its record).
struct WindowTag {
  uint8_t list = 0;  // 0 eye, 1 mouth, 2 side, 3 CEW
  uint8_t scale = 0;
  uint8_t x = 0, y = 0;
  uint32_t patch = 0;
};
WindowTag tagOf(const HaarFamily& family, const uint8_t* window);

class RoleWindows : public zkboost::Source {
 public:
  // The windows of one class for a role over the faces of one split. With a
  // pre-filter (the closed-eye table's words), an open-eye window is kept
  // only where the scan's pre-filter, the first two stages of that table at
  // the closed-eye window around it, passes.
  // Tight: only the window at a target's place and scale is a positive, and
  // only where the target is labelled (not placed from the box).
  RoleWindows(const TrainData& data, Role role, WindowClass wanted, Split split,
              const std::vector<MInt32>* prefilter = nullptr, bool tight = false);
  size_t units() const override { return units_.size(); }
  void windows(size_t unit, const std::function<void(const uint8_t*)>& visit) const override;

  const HaarFamily& family() const { return family_; }
  // The zoomed patch of a unit and the positions its scan visits; for the
  // agreement check.
  struct Unit {
    uint8_t list;
    uint32_t patch;
    uint8_t scale;
  };
  const std::vector<Unit>& unitList() const { return units_; }
  // Keeps only the units the predicate accepts.
  void restrict(const std::function<bool(const Unit&, const Patch&)>& keep);
  const Patch& patchOf(const Unit& u) const;
  void zoomed(const Unit& u, std::vector<uint8_t>* px, int* w, int* h) const;
  WindowClass classify(const Unit& u, int x, int y) const;
  void positions(const Unit& u, std::vector<std::pair<int, int>>* out) const;

 private:
  const TrainData& data_;
  Role role_;
  WindowClass wanted_;
  HaarFamily family_;
  std::vector<Unit> units_;
  const std::vector<MInt32>* prefilter_;
  bool tight_;
};

// The window of a role: its size and whether the eye (halved) integral is used.
int roleWidth(Role r);
int roleHeight(Role r);
bool roleEye(Role r);

}  // namespace zksb
