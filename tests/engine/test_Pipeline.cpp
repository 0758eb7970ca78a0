// The whole frame pipeline on synthetic five-frame bursts at 1280 x 960
// (small ratio 2): a textured base cut at known shifts, with the astronaut's
// face pasted in as persons that move, vanish or appear late. Checked: the
// checks before any stage, the progress figures, persons, placeholders,
// region rectangles, replace tags and candidates, the split between the two
// threads, a second call, and a sweep of pool sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "burst_faces.h"
#include "engine/BurstCapture.h"
#include "engine/ImageBase.h"

namespace {

using namespace burst;

// What a finished call leaves, for comparing calls.
struct Outcome {
  std::vector<MInt32> lefts, tags, rects, candidates;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome(const VELBRO_ENGINE* e) {
  Outcome o;
  const MInt32 n = e->lPersonNum;
  for (MInt32 k = 0; k < e->lFrameNum; ++k)
    for (MInt32 i = 0; i < n; ++i) {
      const VELBRO_FACE& f = e->pFaceInfo->pFaceList[k].pFaces[i];
      o.lefts.push_back(f.left);
      o.tags.push_back(MInt32(f.tag >> 16));
      const MRECT& r = e->pRegionRects[k * n + i];
      o.rects.insert(o.rects.end(), {r.left, r.top, r.right, r.bottom, e->pReplaceTags[k * n + i]});
    }
  for (MInt32 i = 0; i < n; ++i) {
    const VELBRO_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[i];
    o.candidates.push_back(r.lBestFaceIndex);
    for (MInt32 c = 0; c < r.lReplaceFaceNum; ++c) o.candidates.push_back(r.pReplaceFaceImageIndex[c]);
    o.candidates.push_back(-1);
  }
  return o;
}

TEST(Pipeline, PersonsPlaceholdersRegionsAndCandidates) {
  BurstFixture b;
  Engine en;
  ASSERT_EQ(VELBRO_ProcessFrames(en.e, &b.images, 0, &b.record, 10), 0);
  VELBRO_ENGINE* e = en.e;
  EXPECT_EQ(e->lSmallRatio, 2);
  ASSERT_EQ(e->lPersonNum, 4);
  // Offsets found by the registration.
  for (int k = 1; k < 5; ++k) {
    EXPECT_NEAR(e->ppBlockOffsets[k]->lGlobalX, kShifts[k].dx, 2) << k;
    EXPECT_NEAR(e->ppBlockOffsets[k]->lGlobalY, kShifts[k].dy, 2) << k;
  }
  auto entry = [&](int k, int i) -> const VELBRO_FACE& { return e->pFaceInfo->pFaceList[k].pFaces[i]; };
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(e->pFaceInfo->pFaceList[k].lFaceNum, 4);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << k << " person " << i);
      EXPECT_EQ(VELBRA_IsFaceDetected(&entry(k, i)) == 1, kPersons[size_t(i)].in(k));
    }
  }
  // The latecomer's placeholders (reference, frames 1 and 2) are tagged 3;
  // the vanished person's placeholder in frame 2 is tagged 2.
  for (int k : {0, 1, 2}) EXPECT_EQ(entry(k, 3).tag >> 16, 3u) << k;
  EXPECT_EQ(entry(2, 2).tag >> 16, 2u);
  // Region rectangles: multiples of 8, inside the frame, holding the face.
  for (int k = 1; k < 5; ++k)
    for (int i = 0; i < 4; ++i) {
      const MRECT& r = e->pRegionRects[k * 4 + i];
      SCOPED_TRACE(testing::Message() << "frame " << k << " person " << i);
      for (MInt32 v : {r.left, r.top, r.right, r.bottom}) EXPECT_EQ(v % 8, 0);
      EXPECT_GE(r.left, 0);
      EXPECT_GE(r.top, 0);
      EXPECT_LE(r.right, kW);
      EXPECT_LE(r.bottom, kH);
      const VELBRO_FACE& f = entry(0, i);
      EXPECT_LE(r.left, f.left);
      EXPECT_LE(r.top, f.top);
      EXPECT_GE(r.right, f.right);
      EXPECT_GE(r.bottom, f.bottom);
    }
  // The still person may be taken from every frame; candidates follow the
  // replace tags and the detections, in frame order, best among them.
  for (int k = 1; k < 5; ++k) EXPECT_EQ(e->pReplaceTags[k * 4 + 0], 1) << k;
  for (int i = 0; i < 4; ++i) {
    const VELBRO_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[i];
    std::vector<MInt32> expected;
    if (kPersons[size_t(i)].in(0)) expected.push_back(0);
    for (int k = 1; k < 5; ++k)
      if (kPersons[size_t(i)].in(k) && e->pReplaceTags[k * 4 + i]) expected.push_back(k);
    EXPECT_EQ(std::vector<MInt32>(r.pReplaceFaceImageIndex, r.pReplaceFaceImageIndex + r.lReplaceFaceNum), expected)
        << i;
    EXPECT_GE(r.lBestFaceIndex, 0);
    EXPECT_LT(r.lBestFaceIndex, std::max(r.lReplaceFaceNum, 1));
  }
  // Sharpness was rated on the real face.
  EXPECT_GT(b.faces[0][0].tag & 0xFFFF, 0u);
  // The small copies of the frames now lie on the reference.
}

std::vector<MInt32> expectedSteps() {
  std::vector<MInt32> s;
  for (int v = 0; v <= 16; ++v) s.push_back(v);
  return s;
}

TEST(Pipeline, IdenticalFramesGiveTheOuterRectangleSnapped) {
  // No difference region: each rectangle is the outer rectangle united with
  // the face grown by 8 x ratio, snapped to multiples of 8 inside the frame.
  // One face near the top-left corner, one touching the bottom-right one.
  BurstFixture b({{0, 0, 0, 0, 4}, {1200, 880, 0, 0, 4}}, true);
  Engine en;
  ASSERT_EQ(VELBRO_ProcessFrames(en.e, &b.images, 0, &b.record, 10), 0);
  ASSERT_EQ(en.e->lPersonNum, 2);
  const MRECT want[2] = {{0, 0, 160, 160}, {1112, 800, 1280, 960}};
  for (int k = 1; k < 5; ++k)
    for (int i = 0; i < 2; ++i) {
      const MRECT& r = en.e->pRegionRects[k * 2 + i];
      SCOPED_TRACE(testing::Message() << "frame " << k << " person " << i);
      EXPECT_EQ(r.left, want[i].left);
      EXPECT_EQ(r.top, want[i].top);
      EXPECT_EQ(r.right, want[i].right);
      EXPECT_EQ(r.bottom, want[i].bottom);
      EXPECT_EQ(en.e->pReplaceTags[k * 2 + i], 1);
    }
}

TEST(Pipeline, ProgressFiguresAndSplit) {
  struct Case {
    int ref;
    int split;
  };
  for (const Case c : {Case{0, 3}, Case{2, 3}, Case{4, 2}}) {
    SCOPED_TRACE(c.ref);
    BurstFixture b;
    Engine en;
    ASSERT_EQ(VELBRO_ProcessFrames(en.e, &b.images, c.ref, &b.record, 10), 0);
    EXPECT_EQ(en.e->lSplit, c.split);
    const auto& s = en.steps;
    ASSERT_GE(s.size(), 20u);
    EXPECT_EQ(std::vector<MInt32>(s.begin(), s.begin() + 17), expectedSteps());
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    // Two frames on the calling thread: 30 each for registration, then the
    // persons and the buffers, then 10 each for the regions.
    EXPECT_NE(std::find(s.begin(), s.end(), 76), s.end());
    EXPECT_NE(std::find(s.begin(), s.end(), 77), s.end());
    EXPECT_NE(std::find(s.begin(), s.end(), 78), s.end());
    EXPECT_EQ(s[s.size() - 2], 98);
    EXPECT_EQ(s.back(), 100);
    // Both threads estimated their frames' regions.
    for (int k = 0; k < 5; ++k) {
      if (k == c.ref) continue;
      const MRECT& r = en.e->pRegionRects[k * en.e->lPersonNum];
      EXPECT_GT(r.right, r.left) << k;
    }
  }
  // A second call skips set-up and rating and reports above 100.
  BurstFixture b;
  Engine en;
  ASSERT_EQ(VELBRO_ProcessFrames(en.e, &b.images, 0, &b.record, 10), 0);
  const Outcome first = outcome(en.e);
  en.steps.clear();
  ASSERT_EQ(VELBRO_ProcessFrames(en.e, &b.images, 0, &b.record, 10), 0);
  ASSERT_FALSE(en.steps.empty());
  EXPECT_EQ(en.steps.front(), 102);
  EXPECT_EQ(en.steps.back(), 100);
  EXPECT_EQ(en.e->lPersonNum, 4);
  // The same frames analysed again give the same persons, regions, tags and
  // candidates.
  EXPECT_TRUE(outcome(en.e) == first);
}

// One still scene cut at even whole-pixel shifts: pasting any frame's face
// where a registration put it gives back the reference, byte for byte.
const std::vector<Person> kStillScene = {{200, 300, 0, 0, 4}, {600, 300, 0, 0, 4}, {1000, 500, 0, 0, 4}};

TEST(Pipeline, ProgressStopEndsOnlyTheAlignment) {
  // The callback answers 6 at its n-th call. Calls 0 to 16 are the set-up and
  // the rating; the calling thread's frame 3 is polled at call 17 (small
  // copy), 18 (global offset) and 19 to 29 (edge blocks), frame 4 at 30, 31
  // and 32 to 42. A frame whose global offset was measured is registered (a
  // stop in its edge pass leaves it the mesh of that offset); the calling
  // thread measures nothing after the stop, the worker nothing it had not
  // begun. Frames not registered offer nothing; every offered face pastes
  // exactly; the call carries on, ends at 100 and reports the stop.
  struct Case {
    int poll;
    std::vector<int> registered, withheld;  // of the calling thread's frames
  };
  const Case cases[] = {{17, {}, {3, 4}}, {18, {3}, {4}}, {25, {3}, {4}}, {30, {3}, {4}},
                        {31, {3, 4}, {}}, {40, {3, 4}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.poll);
    BurstFixture b(kStillScene);
    std::vector<MUInt8> buffer(60u << 20);
    struct Counter {
      int calls = 0, stopAt = 0;
      std::vector<MInt32> steps;
    } counter;
    counter.stopAt = c.poll;
    auto cb = [](MInt32 step, MVoid* user) -> MInt32 {
      auto* k = static_cast<Counter*>(user);
      k->steps.push_back(step);
      return k->calls++ == k->stopAt ? 6 : 0;
    };
    const VELBRO_MEMPARAM p{buffer.data(), MInt32(buffer.size()), cb, &counter};
    VELBRO_ENGINE* e = nullptr;
    ASSERT_EQ(VELBRO_Init(&e, &p), 0);
    EXPECT_EQ(VELBRO_ProcessFrames(e, &b.images, 0, &b.record, 10), 6);
    EXPECT_EQ(counter.steps.back(), 100);
    ASSERT_EQ(e->lPersonNum, 3);
    std::vector<int> offered(5, 0);
    for (MInt32 i = 0; i < 3; ++i) {
      const VELBRO_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[i];
      for (MInt32 k = 0; k < r.lReplaceFaceNum; ++k) {
        const MInt32 f = r.pReplaceFaceImageIndex[k];
        ++offered[size_t(f)];
        if (f == 0) continue;
        // Offered: registered where the frame truly lies, and its face
        // pastes back the reference.
        EXPECT_EQ(e->ppBlockOffsets[f]->lGlobalX, kShifts[f].dx) << f;
        EXPECT_EQ(e->ppBlockOffsets[f]->lGlobalY, kShifts[f].dy) << f;
        ORTL_OFFSCREEN* out = nullptr;
        ASSERT_EQ(VELBRO_GetResultImg(e, &b.images, nullptr, i, f, &out), 0);
        const Difference d = differ(out, b.ptrs[0]);
        EXPECT_EQ(d.count, 0) << "person " << i << " frame " << f << " max " << d.max;
        ASSERT_EQ(VELBRO_GetResultImg(e, &b.images, nullptr, i, 0, &out), 0);
      }
    }
    for (int f : c.registered) EXPECT_EQ(offered[size_t(f)], 3) << f;
    for (int f : c.withheld) {
      EXPECT_EQ(offered[size_t(f)], 0) << f;
      ORTL_OFFSCREEN* out = nullptr;
      EXPECT_EQ(VELBRO_GetResultImg(e, &b.images, nullptr, 0, f, &out), 2) << f;
    }
    VELBRO_UnInit(&e);
  }
}

TEST(Pipeline, FaceTheFrameCutsIsNotOffered) {
  // A face touching the reference's right edge: frame 2, shifted by -6, cuts
  // 6 columns of it (reference position = frame position - 6); frames 1, 3
  // and 4, shifted right, hold it whole. Every face offered pastes within a
  // few levels (the frames' edge strips differ, and with them the tables),
  // where the cut one smears its edge column over the missing ones.
  const std::vector<Person> persons = {{400, 300, 0, 0, 4}, {kW - kFaceInPatch.right, 500, 0, 0, 4}};
  BurstFixture b(persons);
  Engine en;
  ASSERT_EQ(VELBRO_ProcessFrames(en.e, &b.images, 0, &b.record, 10), 0);
  VELBRO_ENGINE* e = en.e;
  ASSERT_EQ(e->lPersonNum, 2);
  for (MInt32 i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const VELBRO_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[i];
    const std::vector<MInt32> frames(r.pReplaceFaceImageIndex, r.pReplaceFaceImageIndex + r.lReplaceFaceNum);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), 2), i == 0 ? 1 : 0);
    EXPECT_EQ(frames.size(), i == 0 ? 5u : 4u);
    for (MInt32 f : frames) {
      if (f == 0) continue;
      ORTL_OFFSCREEN* out = nullptr;
      ASSERT_EQ(VELBRO_GetResultImg(e, &b.images, nullptr, i, f, &out), 0);
      EXPECT_LE(differ(out, b.ptrs[0]).max, 3) << "frame " << f;
      ASSERT_EQ(VELBRO_GetResultImg(e, &b.images, nullptr, i, 0, &out), 0);
    }
  }
}

TEST(Pipeline, SmallFramesRegisterOnBothThreads) {
  // Frames of 72 x 72 pixels or less are their own small copies: the
  // worker's frames 1 and 2 register as the calling thread's 3 and 4 do.
  // No face anywhere: the call ends with 5 after the registration.
  for (const int side : {40, 56, 72, 96}) {
    SCOPED_TRACE(side);
    const synth::Plane base = synth::TexturedBase(side + 2 * kPad, side + 2 * kPad, 1.5, 31);
    std::vector<std::unique_ptr<Image>> frames;
    std::vector<ORTL_OFFSCREEN*> ptrs;
    const Shift shifts[5] = {{0, 0}, {2, 1}, {-1, 2}, {1, -2}, {2, 2}};
    for (const Shift s : shifts) {
      auto im = std::make_unique<Image>();
      ASSERT_EQ(VELBROCreateImage_WUN(&im->img, side, side, 0x601, 0), 0);
      ORTL_OFFSCREEN* f = im->img;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) f->planes[0][y * f->pitch[0] + x] = base.at(kPad + x + s.dx, kPad + y + s.dy);
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < side / 2; ++y) std::memset(f->planes[p] + y * f->pitch[p], 128, size_t(side / 2));
      ptrs.push_back(f);
      frames.push_back(std::move(im));
    }
    std::vector<VELBRO_FACELIST> none(5, VELBRO_FACELIST{nullptr, 0});
    VELBRO_FRAMEFACES faces{none.data(), 5, 0, 0};
    VELBRO_IMAGELIST images{ptrs.data(), 0, 8, 5};
    Engine en(8u << 20);
    ASSERT_EQ(VELBRO_ProcessFrames(en.e, &images, 0, &faces, 10), 5);
    ASSERT_EQ(en.e->lSmallRatio, 1);
    for (int k = 1; k < 5; ++k) {
      EXPECT_EQ(en.e->ppBlockOffsets[k]->lGlobalX, shifts[k].dx) << k;
      EXPECT_EQ(en.e->ppBlockOffsets[k]->lGlobalY, shifts[k].dy) << k;
      EXPECT_EQ(VELBRO_IsFrameOffered(en.e, k), 1) << k;
    }
  }
}

TEST(Pipeline, ChecksBeforeAnyStage) {
  BurstFixture b;
  struct Case {
    const char* name;
    VELBRO_ERR expected;
    std::function<void(BurstFixture&, VELBRO_IMAGELIST&, VELBRO_FRAMEFACES&, MInt32&, MInt32&)> change;
  };
  Image other, gray;
  ASSERT_EQ(VELBROCreateImage_WUN(&other.img, kW - 2, kH, 0x601, 0), 0);
  ASSERT_EQ(VELBROCreateImage_WUN(&gray.img, kW, kH, 0x801, 0), 0);
  const Case cases[] = {
      {"faces of another frame count", 2, [](auto&, auto&, auto& f, auto&, auto&) { f.lFrameNum = 4; }},
      {"maximum of 0 persons", 2, [](auto&, auto&, auto&, auto&, auto& m) { m = 0; }},
      {"frame of another size", 2, [&](auto& bb, auto& l, auto&, auto&, auto&) { bb.ptrs[3] = other.img; l.ppImages = bb.ptrs.data(); }},
      {"frame of another format", 2, [&](auto& bb, auto& l, auto&, auto&, auto&) { bb.ptrs[1] = gray.img; l.ppImages = bb.ptrs.data(); }},
      {"reference outside", 2, [](auto&, auto&, auto&, auto& r, auto&) { r = 5; }},
      {"absent reference", 2, [](auto& bb, auto& l, auto&, auto&, auto&) { bb.ptrs[2] = nullptr; l.ppImages = bb.ptrs.data(); }},
  };
  for (const Case& c : cases) {
    BurstFixture bb;
    VELBRO_IMAGELIST l = bb.images;
    VELBRO_FRAMEFACES f = bb.record;
    MInt32 ref = 2, maxPersons = 10;
    c.change(bb, l, f, ref, maxPersons);
    Engine en;
    EXPECT_EQ(VELBRO_ProcessFrames(en.e, &l, ref, &f, maxPersons), c.expected) << c.name;
    // Nothing ran: no step was reported.
    EXPECT_TRUE(en.steps.empty()) << c.name;
    EXPECT_EQ(en.e->bImagesReady, 0) << c.name;
  }
  // A later call keeps the first call's reference and frame count.
  Engine en;
  ASSERT_EQ(VELBRO_ProcessFrames(en.e, &b.images, 0, &b.record, 10), 0);
  EXPECT_EQ(VELBRO_ProcessFrames(en.e, &b.images, 1, &b.record, 10), 2);
  VELBRO_IMAGELIST four = b.images;
  VELBRO_FRAMEFACES fourFaces = b.record;
  four.lImageNum = fourFaces.lFrameNum = 4;
  EXPECT_EQ(VELBRO_ProcessFrames(en.e, &four, 0, &fourFaces, 10), 2);
  // No face anywhere: 5 after the rating and registration.
  std::vector<VELBRO_FACELIST> empty(5, VELBRO_FACELIST{nullptr, 0});
  VELBRO_FRAMEFACES none{empty.data(), 5, 0, 0};
  Engine en2;
  EXPECT_EQ(VELBRO_ProcessFrames(en2.e, &b.images, 0, &none, 10), 5);
  EXPECT_EQ(en2.e->bSharpnessDone, 1);
  // One frame: no frame to register or estimate, its faces are the persons.
  VELBRO_IMAGELIST one = b.images;
  VELBRO_FRAMEFACES oneFaces = b.record;
  one.lImageNum = oneFaces.lFrameNum = 1;
  Engine en3;
  ASSERT_EQ(VELBRO_ProcessFrames(en3.e, &one, 0, &oneFaces, 10), 0);
  EXPECT_EQ(en3.e->lPersonNum, MInt32(b.faces[0].size()));
  EXPECT_EQ(en3.e->pReplaceInfo->pReplaceFaceInfo[0].lReplaceFaceNum, 1);
  // An empty list does nothing.
  VELBRO_IMAGELIST zero = b.images;
  zero.lImageNum = 0;
  EXPECT_EQ(VELBRO_ProcessFrames(en2.e, &zero, 0, &none, 10), 0);
}

TEST(Pipeline, RatioAboveEightIsRefused) {
  // A side of 7216 pixels would need ratio 16, for which no small copy is
  // made: the frames would be registered as unmoved.
  for (const int side : {7216, 7215}) {
    Image a, c;
    ASSERT_EQ(VELBROCreateImage_WUN(&a.img, side, 64, 0x601, 0), 0);
    ASSERT_EQ(VELBROCreateImage_WUN(&c.img, side, 64, 0x601, 0), 0);
    ORTL_OFFSCREEN* p[2] = {a.img, c.img};
    VELBRO_IMAGELIST l{p, 0, 0, 2};
    Engine en(8u << 20);
    const VELBRO_ERR r = VELBRO_PrepareFrames(en.e, &l, 0, 10);
    // 64 rows are too few for the tracker at ratio 8: its own code, not 3.
    if (side == 7216)
      EXPECT_EQ(r, 3);
    else
      EXPECT_NE(r, 3);
    EXPECT_EQ(en.e->lSmallRatio, side == 7216 ? 0 : 8) << side;
  }
}

TEST(Pipeline, PreparationRetriedWithAnotherFrameCount) {
  // A first call that ran out of pool after making its per-frame arrays,
  // then a call with seven frames: the arrays hold five.
  BurstFixture b;
  std::vector<ORTL_OFFSCREEN*> seven(b.ptrs);
  seven.push_back(b.ptrs[1]);
  seven.push_back(b.ptrs[2]);
  VELBRO_IMAGELIST l7{seven.data(), 0, 0, 7};
  int tried = 0;
  for (size_t kib = 64; kib <= 8192; kib += 64) {
    Engine en(kib << 10);
    if (VELBRO_PrepareFrames(en.e, &b.images, 0, 10) != 4 || !en.e->ppBlockOffsets) continue;
    ++tried;
    EXPECT_EQ(VELBRO_PrepareFrames(en.e, &l7, 0, 10), 2) << kib;
    EXPECT_EQ(en.e->lFrameNum, 5);
  }
  EXPECT_GT(tried, 0);
}

TEST(Pipeline, BestReferenceLeavesTheEnginesPersons) {
  BurstFixture b;
  Engine en;
  MInt32 best = -1;
  // On a fresh engine every frame counts as unmoved.
  ASSERT_EQ(VELBRO_GetBestRefImage(en.e, &b.images, &best, &b.record), 0);
  EXPECT_GE(best, 0);
  EXPECT_LT(best, 5);
  EXPECT_EQ(en.e->pReplaceInfo, nullptr);
  EXPECT_EQ(en.e->pFaceInfo, nullptr);
  EXPECT_EQ(en.e->lFrameNum, 0);
  // The rating ran once; the pipeline still works on the engine.
  ASSERT_EQ(VELBRO_ProcessFrames(en.e, &b.images, 0, &b.record, 10), 0);
  const Outcome before = outcome(en.e);
  ASSERT_EQ(VELBRO_GetBestRefImage(en.e, &b.images, &best, &b.record), 0);
  EXPECT_TRUE(outcome(en.e) == before);
  VELBRO_IMAGELIST none = b.images;
  std::vector<ORTL_OFFSCREEN*> nulls(5, nullptr);
  none.ppImages = nulls.data();
  EXPECT_EQ(VELBRO_GetBestRefImage(en.e, &none, &best, &b.record), 2);

  // The luminance table.
  std::vector<MUInt8> table(256);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = MUInt8(255 - i);
  const MUInt8 y0 = b.ptrs[1]->planes[0][5];
  ASSERT_EQ(VELBRO_LumImageByTable(b.ptrs[1], table.data()), 0);
  EXPECT_EQ(b.ptrs[1]->planes[0][5], 255 - y0);
  EXPECT_EQ(VELBRO_LumImageByTable(nullptr, table.data()), 2);
}

TEST(Pipeline, HeapEngineGivesEverythingBack) {
  // Without a buffer the engine lives on the C heap: under the leak checker
  // this shows that UnInit releases the persons, the face lists and every
  // buffer of two calls.
  BurstFixture b;
  VELBRO_ENGINE* e = nullptr;
  const VELBRO_MEMPARAM p{nullptr, 0, nullptr, nullptr};
  ASSERT_EQ(VELBRO_Init(&e, &p), 0);
  ASSERT_EQ(VELBRO_ProcessFrames(e, &b.images, 0, &b.record, 10), 0);
  ASSERT_EQ(VELBRO_ProcessFrames(e, &b.images, 0, &b.record, 10), 0);
  EXPECT_EQ(e->lPersonNum, 4);
  EXPECT_EQ(VELBRO_UnInit(&e), 0);
  EXPECT_EQ(e, nullptr);
}

TEST(Pipeline, PoolSweep) {
  BurstFixture b;
  Outcome full;
  {
    Engine en;
    ASSERT_EQ(VELBRO_ProcessFrames(en.e, &b.images, 0, &b.record, 10), 0);
    full = outcome(en.e);
  }
  int failures = 0, successes = 0;
  for (size_t mib = 2; mib <= 40; mib += 2) {
    BurstFixture fresh;
    Engine en(mib << 20);
    const VELBRO_ERR r = VELBRO_ProcessFrames(en.e, &fresh.images, 0, &fresh.record, 10);
    SCOPED_TRACE(mib);
    if (r == 0) {
      ++successes;
      EXPECT_TRUE(outcome(en.e) == full);
    } else {
      ++failures;
      EXPECT_TRUE(r == 4 || r == -3) << r;
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

}  // namespace
