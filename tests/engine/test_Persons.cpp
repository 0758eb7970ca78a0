// Persons: matching faces across frames by mutual best overlap, placeholders
// and their tags, dropping and limiting persons, the person records, and the
// candidate lists with their ranking.
#include <gtest/gtest.h>

#include <vector>

#include "engine/BurstCapture.h"
#include "engine/KindaroCore.h"

namespace {

VELBRO_FACE face(MInt32 x, MInt32 y, MInt32 w = 60, MUInt32 sharp = 0) {
  return VELBRO_FACE{x, y, x + w, y + w, 1, 0, 0, sharp};
}

// Person i of a burst stands at (100 + 200 i, 100).
VELBRO_FACE at(MInt32 person) { return face(100 + 200 * person, 100); }

struct Burst {
  std::vector<MUInt8> buffer = std::vector<MUInt8>(8 << 20);
  VELBRO_ENGINE* e = nullptr;
  std::vector<std::vector<VELBRO_FACE>> faces;
  std::vector<VELBRO_FACELIST> lists;
  VELBRO_FRAMEFACES record{};

  Burst(std::vector<std::vector<VELBRO_FACE>> f, MInt32 ref, MInt32 maxPersons) : faces(std::move(f)) {
    const VELBRO_MEMPARAM p{buffer.data(), MInt32(buffer.size()), nullptr, nullptr};
    EXPECT_EQ(VELBRO_Init(&e, &p), 0);
    for (auto& l : faces) lists.push_back(VELBRO_FACELIST{l.empty() ? nullptr : l.data(), MInt32(l.size())});
    record = VELBRO_FRAMEFACES{lists.data(), MInt32(lists.size()), 0, 0};
    e->lFrameNum = MInt32(faces.size());
    e->lRefIndex = ref;
    e->lMaxPersons = maxPersons;
  }
  ~Burst() { VELBRO_UnInit(&e); }
  void offsets(const std::vector<MPOINT>& o) {
    e->ppBlockOffsets = static_cast<VELBRO_BLOCKOFFSET**>(MMemAlloc(e->hMemContext, MUInt32(sizeof(void*) * o.size())));
    for (size_t k = 0; k < o.size(); ++k) {
      e->ppBlockOffsets[k] = nullptr;
      ASSERT_EQ(VELBRO_CreateBlockOffset(e->hMemContext, &e->ppBlockOffsets[k], 2, 2), 0);
      e->ppBlockOffsets[k]->lGlobalX = o[k].x;
      e->ppBlockOffsets[k]->lGlobalY = o[k].y;
    }
  }
  const VELBRO_FACELIST& list(MInt32 k) const { return e->pFaceInfo->pFaceList[k]; }
  MInt32 persons() const { return list(e->lRefIndex).lFaceNum; }
  bool detected(MInt32 k, MInt32 i) const { return VELBRA_IsFaceDetected(&list(k).pFaces[i]) == 1; }
};

TEST(Persons, NewcomerGetsPlaceholdersInEarlierFrames) {
  // Person 1 first shows in frame 3: frames 1 and 2 (already matched) get
  // placeholders tagged 3, frame 4 is matched against it.
  Burst b({{at(0)}, {at(0)}, {at(0)}, {at(0), at(1)}, {at(0), at(1)}}, 0, 10);
  ASSERT_EQ(VELBRO_FaceCopy(b.e, &b.record), 0);
  ASSERT_EQ(b.persons(), 2);
  for (MInt32 k = 0; k < 5; ++k) {
    ASSERT_EQ(b.list(k).lFaceNum, 2);
    EXPECT_TRUE(b.detected(k, 0));
    EXPECT_EQ(b.detected(k, 1), k >= 3) << k;
  }
  for (MInt32 k : {0, 1, 2}) EXPECT_EQ(b.list(k).pFaces[1].tag, 3u << 16) << k;
  EXPECT_EQ(b.list(1).pFaces[1].left, at(1).left);
}

TEST(Persons, OffsetsMovePlaceholdersAndAreas) {
  // Frame 1 lies 40 pixels right of the reference: reference = frame + (-40, 0).
  Burst b({{at(0), at(1)}, {face(140, 100)}}, 0, 10);
  b.offsets({{0, 0}, {-40, 0}});
  ASSERT_EQ(VELBRO_FaceCopy(b.e, &b.record), 0);
  // Person 0 matched through the offset; person 1, seen only in the
  // reference while person 0 was seen twice, is dropped.
  ASSERT_EQ(b.persons(), 1);
  EXPECT_TRUE(b.detected(1, 0));
  EXPECT_EQ(b.list(1).pFaces[0].left, 140);
  // Nobody seen twice: all three persons stay.
  Burst c({{at(0), at(1)}, {face(540, 100)}}, 0, 10);
  c.offsets({{0, 0}, {-40, 0}});
  ASSERT_EQ(VELBRO_FaceCopy(c.e, &c.record), 0);
  ASSERT_EQ(c.persons(), 3);
  // The unmatched person's placeholder in frame 1 is its reference face moved
  // by the inverse offset; the newcomer's in the reference by the offset.
  EXPECT_EQ(c.list(1).pFaces[1].left, at(1).left + 40);
  EXPECT_EQ(c.list(0).pFaces[2].left, 540 - 40);
}

TEST(Persons, DroppingAndLimits) {
  struct Case {
    const char* name;
    std::vector<std::vector<VELBRO_FACE>> frames;
    MInt32 maxPersons;
    std::vector<MInt32> expectedLefts;  // reference lefts of the persons kept
  };
  std::vector<VELBRO_FACE> twelve;
  for (MInt32 i = 0; i < 12; ++i) twelve.push_back(face(20 + 100 * i, 100));
  // Odd persons also in frame 1 (count 2), even ones in frames 1 to 4 (5).
  std::vector<std::vector<VELBRO_FACE>> counts(5, std::vector<VELBRO_FACE>{});
  counts[0] = twelve;
  for (MInt32 i = 0; i < 12; ++i) {
    counts[1].push_back(twelve[size_t(i)]);
    if (i % 2 == 0)
      for (MInt32 k = 2; k < 5; ++k) counts[size_t(k)].push_back(twelve[size_t(i)]);
  }
  std::vector<MInt32> lefts9;
  for (MInt32 i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}) lefts9.push_back(20 + 100 * i);
  // Everybody seen twice: the last two go, person 0 would stay anyway.
  std::vector<std::vector<VELBRO_FACE>> pairs{twelve, twelve};
  std::vector<MInt32> lefts10;
  for (MInt32 i = 0; i < 10; ++i) lefts10.push_back(20 + 100 * i);
  const Case cases[] = {
      {"only-reference person dropped", {{at(0), at(1)}, {at(0)}}, 10, {at(0).left}},
      {"nobody seen twice: kept, then cut", {{at(0), at(1)}, {at(2)}}, 2, {at(0).left, at(1).left}},
      {"twelve of ten: counts of 2 go from the end", counts, 10, lefts9},
      {"twelve of ten, all counts 2", pairs, 10, lefts10},
  };
  for (const Case& c : cases) {
    Burst b(c.frames, 0, c.maxPersons);
    ASSERT_EQ(VELBRO_FaceCopy(b.e, &b.record), 0) << c.name;
    std::vector<MInt32> lefts;
    for (MInt32 i = 0; i < b.persons(); ++i) lefts.push_back(b.list(0).pFaces[i].left);
    EXPECT_EQ(lefts, c.expectedLefts) << c.name;
    for (size_t k = 0; k < c.frames.size(); ++k) EXPECT_EQ(b.list(MInt32(k)).lFaceNum, b.persons());
  }
}

TEST(Persons, NonMutualFaceBecomesANewPerson) {
  // The frame face's best for person 0 (overlap 10 columns) prefers person 1
  // (overlap 40 columns): person 0 gets a placeholder, and since person 1's
  // search finds the face taken, the face becomes a new person.
  Burst b({{face(100, 100), face(170, 100)}, {face(150, 100)}}, 0, 10);
  ASSERT_EQ(VELBRO_FaceCopy(b.e, &b.record), 0);
  ASSERT_EQ(b.persons(), 3);
  EXPECT_FALSE(b.detected(1, 0));
  EXPECT_FALSE(b.detected(1, 1));
  EXPECT_TRUE(b.detected(1, 2));
  EXPECT_EQ(b.list(1).pFaces[2].left, 150);
  EXPECT_FALSE(b.detected(0, 2));
  // Every face of the frame is in the frame's list exactly once.
  MInt32 seen = 0;
  for (MInt32 i = 0; i < 3; ++i) seen += b.detected(1, i) && b.list(1).pFaces[i].left == 150;
  EXPECT_EQ(seen, 1);
}

TEST(Persons, CloserOfTwoFacesIsTaken) {
  struct Case {
    VELBRO_FACE a, b;
    MInt32 expectedLeft;
  };
  const Case cases[] = {
      {face(130, 100), face(110, 100), 110},  // more overlap wins
      {face(80, 100), face(120, 100), 80},    // equal overlap keeps the earlier
  };
  for (const Case& c : cases) {
    Burst b({{face(100, 100)}, {c.a, c.b}}, 0, 10);
    ASSERT_EQ(VELBRO_FaceCopy(b.e, &b.record), 0);
    EXPECT_EQ(b.list(1).pFaces[0].left, c.expectedLeft);
  }
}

TEST(Persons, PlaceholderForFrameZeroIsNoDetection) {
  // Reference 2; a face only in frame 0 becomes a person whose reference
  // entry is made while frame 0 is matched. Its tag's high half must not be 0.
  Burst b({{at(0), at(1)}, {at(0), at(1)}, {at(0)}}, 2, 10);
  ASSERT_EQ(VELBRO_FaceCopy(b.e, &b.record), 0);
  ASSERT_EQ(b.persons(), 2);
  const VELBRO_FACE& p = b.list(2).pFaces[1];
  EXPECT_EQ(p.tag >> 16, VELBRO_PLACEHOLDER_FRAME0);
  EXPECT_EQ(VELBRA_IsFaceDetected(&p), 0);
  EXPECT_EQ(VELBRO_PlaceholderFrame(&p), 0);
  EXPECT_TRUE(b.detected(1, 1));
  // It is no candidate: the person's count starts at 0.
  ASSERT_EQ(VELBRO_ProcessFaceInfo(b.e, nullptr, 2, &b.record), 0);
  EXPECT_EQ(b.e->pReplaceInfo->pReplaceFaceInfo[1].lReplaceFaceNum, 0);
  EXPECT_EQ(b.e->pReplaceInfo->pReplaceFaceInfo[0].lReplaceFaceNum, 1);
}

TEST(Persons, RefusalsAndNoPerson) {
  Burst b({{}, {}}, 0, 10);
  EXPECT_EQ(VELBRO_ProcessFaceInfo(b.e, nullptr, 0, &b.record), 5);
  EXPECT_EQ(VELBRO_ProcessFaceInfo(b.e, nullptr, 0, nullptr), 5);
  b.e->lMaxPersons = 0;
  EXPECT_EQ(VELBRO_FaceCopy(b.e, &b.record), 2);
}

TEST(Candidates, Ranking) {
  auto f = [](MUInt32 sharp, MInt32 eyes, MInt32 smile, bool placeholder = false) {
    VELBRO_FACE v = face(0, 0, 60, sharp);
    v.eyes = eyes, v.smile = smile;
    if (placeholder) v.tag |= 2u << 16;
    return v;
  };
  struct Case {
    VELBRO_FACE best, candidate;
    MInt32 wins;
  };
  const Case cases[] = {
      {f(500, 0, 0), f(503, 1, 0), 1},  // within 3: eyes decide
      {f(500, 0, 0), f(496, 1, 0), 0},  // 4 sharper: sharpness decides
      {f(500, 0, 0), f(504, 0, 0), 1},
      {f(500, 1, 0), f(500, 0, 1), 0},  // open eyes beat a smile
      {f(500, 1, 0), f(500, 1, 1), 1},  // then the smile
      {f(500, 1, 1), f(500, 1, 1), 0},  // ties keep the earlier
      {f(900, 1, 1), f(100, 0, 0), 1, },
      {f(100, 0, 0), f(900, 1, 1, true), 0},  // a placeholder never beats a detection
  };
  // The case before the last: the best is a placeholder.
  Case c7 = cases[6];
  c7.best.tag |= 1u << 16;
  EXPECT_EQ(VELBRO_IsBestThanRef(&c7.best, &c7.candidate), 1);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    if (i == 6) continue;
    EXPECT_EQ(VELBRO_IsBestThanRef(&cases[i].best, &cases[i].candidate), cases[i].wins) << i;
  }
}

TEST(Candidates, PlaceholderReferenceAndReplaceTags) {
  // Person 1 is missing from the reference and detected in frames 2 and 4;
  // person 0 is everywhere but its tag for frame 3 is 0.
  Burst b({{at(0)}, {at(0)}, {at(0), at(1)}, {at(0)}, {at(0), at(1)}}, 0, 10);
  ASSERT_EQ(VELBRO_ProcessFaceInfo(b.e, nullptr, 0, &b.record), 0);
  ASSERT_EQ(b.e->lPersonNum, 2);
  std::vector<MInt32> tags(10, 1);
  tags[3 * 2 + 0] = 0;
  b.e->pReplaceTags = tags.data();
  for (MInt32 k = 1; k < 5; ++k) ASSERT_EQ(VELBRO_GetRefReplaceFace(b.e, k), 0);
  b.e->pReplaceTags = nullptr;
  const VELBRO_REPLACEFACEINFO& p0 = b.e->pReplaceInfo->pReplaceFaceInfo[0];
  const VELBRO_REPLACEFACEINFO& p1 = b.e->pReplaceInfo->pReplaceFaceInfo[1];
  ASSERT_EQ(p0.lReplaceFaceNum, 4);
  EXPECT_EQ(std::vector<MInt32>(p0.pReplaceFaceImageIndex, p0.pReplaceFaceImageIndex + 4),
            (std::vector<MInt32>{0, 1, 2, 4}));
  ASSERT_EQ(p1.lReplaceFaceNum, 2);
  EXPECT_EQ(p1.pReplaceFaceImageIndex[0], 2);
  EXPECT_EQ(p1.pReplaceFaceImageIndex[1], 4);
  EXPECT_EQ(p1.lBestFaceIndex, 0);

  // The front end's copy.
  std::vector<VELBRO_FACE> cand(10);
  std::vector<MInt32> idx(10);
  VELBRO_REPLACEFACEINFO recs[2] = {};
  for (int i = 0; i < 2; ++i) recs[i].pReplaceFaceInfo = &cand[size_t(5 * i)], recs[i].pReplaceFaceImageIndex = &idx[size_t(5 * i)];
  VELBRO_REPLACEMULTIFACEINFO out{recs, 0};
  ASSERT_EQ(VELBRO_GetReplaceFaceInfo(b.e, &out), 0);
  EXPECT_EQ(out.lPersonNum, 2);
  EXPECT_EQ(recs[1].lReplaceFaceNum, 2);
  EXPECT_EQ(idx[5], 2);
  EXPECT_EQ(idx[6], 4);
}

}  // namespace
