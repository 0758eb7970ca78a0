// The sample burst through the library: the controller decodes the five
// frames and its detectors (as the front end sets them up) find the three
// faces in each; the engine groups them into the three persons of the truth
// file, each with candidates from the frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/BurstCapture.h"
#include "jni/PostProcess.h"
#include "jni/jni_sorvid.h"
#include "truth.h"

namespace {

using sample::Truth;

// Five ints of up to 11 characters, six marks and the terminator need 62 bytes, so 80 leaves no
// text cut short.
std::string show(const VELBRO_FACE& f) {
  char b[80];
  std::snprintf(b, sizeof b, "{%d,%d,%d,%d}/%d", f.left, f.top, f.right, f.bottom, f.orient);
  return b;
}

MRECT rectOf(const VELBRO_FACE& f) { return MRECT{f.left, f.top, f.right, f.bottom}; }

class SampleBurst : public ::testing::Test {
 protected:
  Truth truth = sample::load();
  std::unique_ptr<CSorvid> c = std::make_unique<CSorvid>();

  // The paths go in after init and before checkFace, which must answer 1 before bitmaps and face
  // lists are read. A failed ASSERT here makes gtest skip the test body, so the tests can index
  // five files and three faces without checking again.
  void SetUp() override {
    ASSERT_EQ(truth.files.size(), 5u);
    ASSERT_EQ(truth.faces.size(), 3u);
    ASSERT_EQ(c->init(truth.width, truth.height, 0, 0, 0, true), 0);
    for (int k = 0; k < kFrames; ++k) {
      const std::string path = sample::dir() + "/" + truth.files[k];
      ASSERT_EQ(c->setImgPath(k, path.c_str(), static_cast<int>(path.size())), 0) << path;
    }
    ASSERT_EQ(c->checkFace(), 1);
  }
  // gtest runs this even after a fatal failure in SetUp, so uninit can also meet a controller
  // whose init or checkFace failed.
  void TearDown() override { c->uninit(true); }
};

TEST_F(SampleBurst, EveryFrameDecodesWithItsThreeFaces) {
  for (int k = 0; k < kFrames; ++k) {
    EXPECT_EQ(c->bitmap(k).width, truth.width) << k;
    EXPECT_EQ(c->bitmap(k).height, truth.height) << k;
    const VELBRO_FACELIST& list = c->faceList(k);
    std::string found;
    for (MInt32 i = 0; i < list.lFaceNum; ++i) found += " " + show(list.pFaces[i]);
    std::printf("frame %d: %d faces%s\n", k, list.lFaceNum, found.c_str());
    EXPECT_EQ(list.lFaceNum, 3) << "frame " << k << found;
    for (size_t p = 0; p < truth.faces.size(); ++p) {
      // Truth boxes are in frame 0's coordinates and the shift is subtracted: a left edge of 300
      // with dx = 4 is expected at 296.
      const MRECT want = sample::inFrame(truth.faces[p], truth.shifts[k]);
      double best = 0;
      // The best overlap per person is enough, as detections have no fixed order. Two 100 x 100
      // boxes offset by 40 share 6000 of 14000 pixels, 0.43, and pass; offset by 45 they reach
      // 0.38 and fail.
      for (MInt32 i = 0; i < list.lFaceNum; ++i) best = std::max(best, sample::iou(rectOf(list.pFaces[i]), want));
      EXPECT_GE(best, 0.4) << "frame " << k << " person " << truth.names[p] << found;
    }
  }
}

TEST_F(SampleBurst, TheEngineGroupsThreePersons) {
  ORTL_OFFSCREEN views[kFrames]{};
  // These point into views, as lists points into faces, so all four arrays have to outlive the
  // engine call.
  ORTL_OFFSCREEN* ptrs[kFrames];
  std::vector<std::vector<VELBRO_FACE>> faces(kFrames);
  VELBRO_FACELIST lists[kFrames];
  for (int k = 0; k < kFrames; ++k) {
    MBITMAP frame = c->bitmap(k);
    BuildORTLOFFSCREEN(&frame, views[k]);
    ptrs[k] = &views[k];
    const VELBRO_FACELIST& l = c->faceList(k);
    // The engine gets copies of the boxes, so the controller's own lists are not what the record
    // points at.
    faces[k].assign(l.pFaces, l.pFaces + l.lFaceNum);
    lists[k] = VELBRO_FACELIST{faces[k].data(), l.lFaceNum};
  }
  VELBRO_IMAGELIST images{ptrs, 0, 8, kFrames};
  VELBRO_FRAMEFACES record{lists, kFrames, 0, 0};
  ASSERT_EQ(VELBRO_ProcessFrames(c->engine(), &images, 0, &record, kPersons), 0);
  ASSERT_NE(c->engine()->pReplaceInfo, nullptr);
  const VELBRO_REPLACEMULTIFACEINFO& persons = *c->engine()->pReplaceInfo;
  ASSERT_EQ(persons.lPersonNum, 3);
  std::vector<bool> seen(truth.faces.size());
  for (MInt32 i = 0; i < persons.lPersonNum; ++i) {
    const VELBRO_REPLACEFACEINFO& r = persons.pReplaceFaceInfo[i];
    std::string line;
    for (MInt32 j = 0; j < r.lReplaceFaceNum; ++j)
      line += " " + std::to_string(r.pReplaceFaceImageIndex[j]) + ":" + show(r.pReplaceFaceInfo[j]);
    std::printf("person %d: ref %s, best %d, candidates%s\n", i, show(r.refFace).c_str(), r.lBestFaceIndex,
                line.c_str());
    // The size of the truth list stands for "no match"; the ASSERT below stops on it before it
    // could index seen or names.
    size_t match = truth.faces.size();
    // The reference face is compared with the unshifted truth, so it has to lie in frame 0's
    // coordinates.
    for (size_t p = 0; p < truth.faces.size(); ++p)
      if (sample::iou(rectOf(r.refFace), truth.faces[p]) >= 0.4) match = p;
    ASSERT_LT(match, truth.faces.size()) << "person " << i << " " << show(r.refFace);
    // With three persons and three truth faces, no repeat means that each truth face is matched
    // once.
    EXPECT_FALSE(seen[match]) << truth.names[match];
    seen[match] = true;
    EXPECT_GE(r.lReplaceFaceNum, 2) << truth.names[match];
    for (MInt32 j = 0; j < r.lReplaceFaceNum; ++j) {
      const MInt32 k = r.pReplaceFaceImageIndex[j];
      ASSERT_GE(k, 0);
      ASSERT_LT(k, kFrames);
    }
  }
}

}  // namespace
