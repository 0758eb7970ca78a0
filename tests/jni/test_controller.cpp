// The controller against fakes of the face detector, the loader and the
// EXIF object: working size, set-up and its partial failures, frame intake
// and its refusals, the decode threads, face lists and teardown.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <string>

#include "fake_services.h"
#include "jni/jni_sorvid.h"
#include "jni/jni_utils.h"

namespace {

// Writes the four bytes FF D8 FF D9, a JPEG's start and end markers with nothing between, and
// returns the path. The process id in the name keeps test processes that run at the same time off
// each other's file. The caller unlinks it.
std::string writeFrame(const std::string& name) {
  std::string path = std::string(::testing::TempDir()) + "/" + name + std::to_string(getpid());
  FILE* f = fopen(path.c_str(), "wb");
  fwrite("\xFF\xD8\xFF\xD9", 1, 4, f);
  fclose(f);
  return path;
}

// The fakes are declared before the controller, so they are built first and outlive it. TearDown
// runs uninit(true) whatever the test did, so it also meets controllers that were never set up or
// are already torn down.
class Controller : public ::testing::Test {
 protected:
  FakeServices fakes;
  FakeWorld& w = fakes.world;
  std::unique_ptr<CSorvid> c = std::make_unique<CSorvid>();
  std::string frame = writeFrame("frame");
  std::string missing = std::string(::testing::TempDir()) + "/no-such-frame.jpg";

  void TearDown() override {
    c->uninit(true);
    unlink(frame.c_str());
  }
  MInt32 give(int k, const std::string& path) {
    return c->setImgPath(k, path.c_str(), static_cast<int>(path.size()));
  }
  // An ASSERT leaves just the function it stands in: after a refused frame this loop stops, but
  // the calling test goes on.
  void giveAll(const std::string& path) {
    for (int k = 0; k < kFrames; ++k) ASSERT_EQ(give(k, path), 0) << k;
  }
};

TEST_F(Controller, WorkingSize) {
  struct Case {
    int w, h, rw, rh;
  };
  for (Case k : {Case{1280, 962, 1280, 962}, Case{1600, 1203, 1280, 960},
                 Case{3264, 2448, 1280, 960}, Case{641, 481, 641, 481}}) {
    CSorvid s;
    ASSERT_EQ(s.init(k.w, k.h, 0, 0, 0, true), 0);
    EXPECT_EQ(s.getResWidth(), k.rw) << k.w;
    EXPECT_EQ(s.getResHeight(), k.rh) << k.w;
    s.uninit(true);
  }
}

TEST_F(Controller, SetUpMakesEveryPart) {
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  // One detector per frame is made during init, before any frame is given.
  EXPECT_EQ(w.initCalls, 5);
  EXPECT_EQ(w.liveDetectors, 5);
  EXPECT_TRUE(w.poolSizeSeen);
  EXPECT_EQ(w.lastPriority, 8);
  EXPECT_EQ(w.lastScale, 30);
  EXPECT_EQ(w.lastMaxFaces, 10);
  EXPECT_EQ(kEngineBufferBytes, 62914560u);
  ASSERT_NE(c->engine(), nullptr);
  ASSERT_NE(c->engineBuffer(), nullptr);
  // The engine's pool lies in the controller's 60 MiB buffer.
  const auto* buf = static_cast<const MUInt8*>(c->engineBuffer());
  const auto ctx = reinterpret_cast<const MUInt8*>(c->engine()->hMemContext);
  EXPECT_TRUE(ctx >= buf && ctx < buf + kEngineBufferBytes);
  ASSERT_NE(c->persons().pReplaceFaceInfo, nullptr);
  for (int p = 0; p < kPersons; ++p) {
    EXPECT_NE(c->persons().pReplaceFaceInfo[p].pReplaceFaceInfo, nullptr);
    EXPECT_NE(c->persons().pReplaceFaceInfo[p].pReplaceFaceImageIndex, nullptr);
  }
  EXPECT_NE(c->zeko(), nullptr);
  EXPECT_TRUE(c->exifData().hasExif());
  c->uninit(true);
  EXPECT_EQ(w.liveDetectors, 0);
  EXPECT_EQ(w.liveExif, 0);
  EXPECT_EQ(c->engine(), nullptr);
  c->uninit(true);  // a second teardown releases nothing twice
}

TEST_F(Controller, FailingThirdDetectorStopsTheSetUp) {
  // The fake counts set-up calls from 0, so 2 fails the third one and leaves two detectors made.
  w.failInitAt = 2;
  EXPECT_EQ(c->init(64, 48, 0, 0, 0, true), 1);
  // init does not undo its own work on failure: the two finished detectors stay alive until
  // uninit, so a caller must tear down after a failed init as well.
  EXPECT_EQ(w.liveDetectors, 2);
  EXPECT_EQ(c->engine(), nullptr);
  EXPECT_EQ(c->persons().pReplaceFaceInfo, nullptr);
  EXPECT_FALSE(c->exifData().hasExif());
  // Nothing can decode now: the intake does nothing.
  EXPECT_EQ(give(0, frame), 2);
  EXPECT_EQ(c->runningThreads(), 0);
  EXPECT_EQ(w.detectCalls, 0);
  c->uninit(true);
  EXPECT_EQ(w.liveDetectors, 0);  // the two made are released too
}

TEST_F(Controller, RefusedFrameSizesStartNothing) {
  // Zero, a negative side, and a pair whose product is 2^32, which would wrap to 0 in 32 bits. The
  // refusal has to come before any size is computed from such a product.
  for (auto [fw, fh] : {std::pair{0, 48}, std::pair{64, -2}, std::pair{65536, 65536}}) {
    CSorvid s;
    EXPECT_EQ(s.init(fw, fh, 0, 0, 0, true), 2) << fw;
    EXPECT_EQ(s.setImgPath(0, frame.c_str(), int(frame.size())), 2);
    EXPECT_EQ(s.runningThreads(), 0);
    EXPECT_EQ(s.zeko(), nullptr);
    s.uninit(true);
  }
  // The sizes are refused ahead of the first detector, so there is nothing to release.
  EXPECT_EQ(w.initCalls, 0);
}

// A refused call returns 2 and does not use up one of the five places: after indices 5 and -1 and
// a repeated 0, frames 1 to 4 are still accepted.
TEST_F(Controller, IntakeRefusalsStartNoThread) {
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  EXPECT_EQ(give(5, frame), 2);
  EXPECT_EQ(give(-1, frame), 2);
  EXPECT_EQ(c->runningThreads(), 0);
  EXPECT_EQ(give(0, frame), 0);
  EXPECT_EQ(give(0, frame), 2);  // frame 0 again would free bytes its thread reads
  for (int k = 1; k < kFrames; ++k) EXPECT_EQ(give(k, frame), 0);
  EXPECT_EQ(give(2, frame), 2);  // sixth call
  EXPECT_EQ(c->checkFace(), 0);
  EXPECT_EQ(w.detectCalls, 5);
}

// No checkFace comes between intake and teardown, so uninit itself has to join the decode threads.
// Five detect calls show that it lets them finish their frames; freeing first would pull buffers
// from under running threads.
TEST_F(Controller, TeardownRightAfterIntakeJoinsEveryThread) {
  ASSERT_EQ(c->init(640, 480, 0, 0, 0, true), 0);
  giveAll(frame);
  c->uninit(true);
  EXPECT_EQ(c->runningThreads(), 0);
  EXPECT_EQ(w.liveDetectors, 0);
  EXPECT_EQ(w.detectCalls, 5);
  c->uninit(true);
}

// A decode thread releases its own frame's detector. Here just frame 3 has a thread, so the other
// four detectors are left for uninit to release.
TEST_F(Controller, TeardownWithFramesWithoutThreadsReleasesTheirDetectors) {
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  ASSERT_EQ(give(3, frame), 0);
  c->uninit(true);
  EXPECT_EQ(w.liveDetectors, 0);
}

TEST_F(Controller, NoFaceAnywhere) {
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  giveAll(frame);
  EXPECT_EQ(c->checkFace(), 0);
  EXPECT_EQ(c->runningThreads(), 0);
  EXPECT_EQ(w.detectCalls, 5);
  EXPECT_EQ(w.liveDetectors, 0);  // each thread released its own
  EXPECT_EQ(w.loadCalls, 5);
  EXPECT_EQ(c->checkFace(), 0);  // joined once only
}

// Ten faces are exactly the maximum the detector is set up with. The last one, {9, 18, 19, 30},
// still lies inside 64 x 48, so clipping changes nothing and the lists must match the input.
// Orientations run 1, 2, 3, 4, 1 and so on, which would show a face paired with the wrong one.
TEST_F(Controller, TenFacesInDetectorOrder) {
  for (int i = 0; i < 10; ++i) {
    w.faces.push_back(MRECT{i, 2 * i, i + 10, 2 * i + 12});
    w.orientations.push_back(i % 4 + 1);
  }
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  giveAll(frame);
  EXPECT_EQ(c->checkFace(), 1);
  for (int k = 0; k < kFrames; ++k) {
    const VELBRO_FACELIST& list = c->faceList(k);
    ASSERT_EQ(list.lFaceNum, 10);
    for (int i = 0; i < 10; ++i) {
      const VELBRO_FACE& f = list.pFaces[i];
      EXPECT_EQ(f.left, i);
      EXPECT_EQ(f.top, 2 * i);
      EXPECT_EQ(f.right, i + 10);
      EXPECT_EQ(f.bottom, 2 * i + 12);
      EXPECT_EQ(f.orient, i % 4 + 1);
      EXPECT_EQ(f.smile, 0);
      EXPECT_EQ(f.eyes, 0);
      EXPECT_EQ(f.tag, 0u);
    }
  }
}

// The detector claims 50 faces where there is room for 10; trusting its count would read past the
// array. The rectangle {-5, -5, 100, 100} is clipped to the frame as {0, 0, 64, 48}.
TEST_F(Controller, DetectorCountIsHeldToTheRoomGiven) {
  w.faces = {MRECT{-5, -5, 100, 100}};
  w.orientations = {1};
  w.reportedCount = 50;
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  ASSERT_EQ(give(1, frame), 0);
  c->checkFace();
  ASSERT_EQ(c->faceList(1).lFaceNum, 10);
  const VELBRO_FACE& f = c->faceList(1).pFaces[0];
  EXPECT_EQ(f.left, 0);
  EXPECT_EQ(f.top, 0);
  EXPECT_EQ(f.right, 64);
  EXPECT_EQ(f.bottom, 48);
}

// uninit(false) keeps the bitmaps and face lists for later use but drops the engine, the person
// table and the EXIF object. The uninit(true) in TearDown then follows on this half-released
// state.
TEST_F(Controller, KeptFramesAfterPartialTeardown) {
  w.faces = {MRECT{1, 1, 9, 9}};
  w.orientations = {1};
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  giveAll(frame);
  ASSERT_EQ(c->checkFace(), 1);
  c->uninit(false);
  for (int k = 0; k < kFrames; ++k) {
    EXPECT_NE(c->bitmap(k).plane[0], nullptr);
    EXPECT_EQ(c->faceList(k).lFaceNum, 1);
  }
  EXPECT_EQ(c->engine(), nullptr);
  EXPECT_EQ(c->zeko(), nullptr);
  EXPECT_EQ(c->persons().pReplaceFaceInfo, nullptr);
  EXPECT_FALSE(c->exifData().hasExif());
}

// Reads the three planes as one run from plane[0], so it relies on their lying back to back
// without row padding. Chroma sides are rounded up: 320 x 240 gives 76800 + 2 * 160 * 120 = 115200
// bytes.
bool allZero(const MBITMAP& b) {
  const size_t n = size_t(b.width) * b.height + 2 * size_t((b.width + 1) / 2) * ((b.height + 1) / 2);
  for (size_t i = 0; i < n; ++i)
    if (b.plane[0][i]) return false;
  return true;
}

TEST_F(Controller, UnloadedFramesAreZeroed) {
  // Makes the fake loader fail, which covers frame 0. Frame 1 has no file, so its bitmap must be
  // laid out and zeroed without a successful load.
  w.loadResult = 3;
  ASSERT_EQ(c->init(320, 240, 0, 0, 0, true), 0);
  ASSERT_EQ(give(0, frame), 0);    // load fails
  ASSERT_EQ(give(1, missing), 0);  // nothing to load
  c->checkFace();
  EXPECT_TRUE(allZero(c->bitmap(0)));
  EXPECT_TRUE(allZero(c->bitmap(1)));
  EXPECT_EQ(c->bitmap(1).pixelFormat, 0x50000811u);
}

// Frames that cannot be read, or whose bytes or load fail, get no faces and
// are named at error level with their index; the processing then knows them
// unusable, and a reference among them ends it (5).
TEST_F(Controller, FramesThatCannotBeUsedGetNoFacesAndAreNamed) {
  w.faces = {MRECT{4, 4, 20, 20}};
  w.orientations = {1};
  const std::string dir = std::string(::testing::TempDir()) + "/frame-dir" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string empty = std::string(::testing::TempDir()) + "/empty" + std::to_string(getpid());
  fclose(fopen(empty.c_str(), "wb"));
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  // Capture starts before the intake because the decode threads write the messages, and it is read
  // after checkFace has joined them, when no line can still be on its way.
  testing::internal::CaptureStderr();
  // A missing file, a directory and an empty file stand between two good frames, so one bad frame
  // must not shift or spoil its neighbours.
  const std::string paths[kFrames] = {frame, missing, dir, empty, frame};
  for (int k = 0; k < kFrames; ++k) ASSERT_EQ(give(k, paths[k]), 0) << k;
  // The result is 1 as soon as some frame has a face; the three unusable ones do not turn it into
  // a failure.
  EXPECT_EQ(c->checkFace(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  for (int k = 0; k < kFrames; ++k) {
    const bool readable = k == 0 || k == 4;
    EXPECT_EQ(c->frameUsable(k), readable) << k;
    EXPECT_EQ(c->faceList(k).lFaceNum, readable ? 1 : 0) << k;
    const std::string line = "E/ZEKO_JNI: frame " + std::to_string(k) + ": " + paths[k] +
                             " cannot be read; it is not offered\n";
    // Compares two truths, so it works both ways: the line must be there for an unusable frame and
    // must be absent for a readable one.
    EXPECT_EQ(err.find(line) != std::string::npos, !readable) << k << err;
  }
  // Unusable frames never reach the detector, which would otherwise report its face for them too.
  EXPECT_EQ(w.detectCalls, 2);
  EXPECT_EQ(c->checkReference(), 0);
  rmdir(dir.c_str());
  unlink(empty.c_str());

  // Bytes that do not pass the walk, and a load that fails: the reference
  // is among them.
  for (bool walk : {true, false}) {
    // Each round has one cause of failure: first the bytes end early while the loader would
    // succeed, then the bytes are whole and the loader returns 3.
    CSorvid s;
    w.frameBytes = walk ? FrameBytes::kEndsEarly : FrameBytes::kWhole;
    w.loadResult = walk ? 0 : 3;
    ASSERT_EQ(s.init(64, 48, 0, 0, 0, true), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(s.setImgPath(0, frame.c_str(), int(frame.size())), 0);
    EXPECT_EQ(s.checkFace(), 0);
    EXPECT_FALSE(s.frameUsable(0));
    EXPECT_EQ(s.checkReference(), 5);
    const std::string e = testing::internal::GetCapturedStderr();
    EXPECT_NE(e.find(walk ? "E/ZEKO_JNI: frame 0: " + frame + " is a JPEG whose data end early; it is not offered\n"
                          : "E/ZEKO_JNI: frame 0: decoding " + frame + " failed res = 3; it is not offered\n"),
              std::string::npos) << e;
    EXPECT_NE(e.find("E/ZEKO_JNI: native_ProcessImg: the reference frame 0 cannot be used, nothing composed\n"),
              std::string::npos);
    s.uninit(true);
  }
  CSorvid none;
  // Frame 0 is never given here. A reference that was not handed in counts as unusable, just like
  // one that failed.
  ASSERT_EQ(none.init(64, 48, 0, 0, 0, true), 0);
  ASSERT_EQ(none.setImgPath(1, frame.c_str(), int(frame.size())), 0);
  none.checkFace();
  EXPECT_EQ(none.checkReference(), 5);
  none.uninit(true);
}

// Chroma sides round up: (1283 + 1) / 2 = 642 and (961 + 1) / 2 = 481. Rounding down would give
// 641 x 480 and leave the last column and row without chroma.
TEST_F(Controller, OddSizedBurstLoadsIntoWholeChromaPlanes) {
  ASSERT_EQ(c->init(1283, 961, 0, 0, 0, true), 0);
  giveAll(frame);
  c->checkFace();
  const MBITMAP& b = c->bitmap(4);
  EXPECT_EQ(b.pitch[0], 1283);
  EXPECT_EQ(b.pitch[1], 642);
  EXPECT_EQ(b.pitch[2], 642);
  EXPECT_EQ(b.plane[2] - b.plane[1], 642 * 481);
  // The fake loader painted every chroma row, the last one too.
  EXPECT_EQ(b.plane[2][642 * 481 - 1], 150);
  EXPECT_EQ(b.plane[1][642 * 481 - 1], 100);
}

TEST_F(Controller, FirstIntakeCallSetsTheStitchTime) {
  // The time is static and shared by all controllers, so a value left by an earlier test has to be
  // cleared first. Frame 2 is given to show that the first call sets it, whichever index it
  // carries.
  CSorvid::mStitchTime = 0;
  ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
  ASSERT_EQ(give(2, frame), 0);
  EXPECT_NE(CSorvid::mStitchTime.load(), 0u);
}

// Each thread runs two compositions one after the other, so handles are added and taken while the
// other thread uses the same table. The handle is taken out before uninit, so no lookup can return
// a controller that is being torn down.
TEST(Controllers, TwoCompositionsOnTwoThreads) {
  FakeServices fakes;
  std::string path = writeFrame("two");
  auto run = [&path] {
    for (int round = 0; round < 2; ++round) {
      auto s = std::make_unique<CSorvid>();
      jint handle = HandleTableAdd(s.get());
      ASSERT_NE(handle, 0);
      ASSERT_EQ(s->init(96, 64, 0, 0, 0, true), 0);
      for (int k = 0; k < kFrames; ++k) ASSERT_EQ(s->setImgPath(k, path.c_str(), int(path.size())), 0);
      EXPECT_EQ(HandleTableFind(handle), s.get());
      s->checkFace();
      EXPECT_EQ(HandleTableTake(handle), s.get());
      s->uninit(true);
    }
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  // Read after both joins: by then the four compositions have released their twenty detectors.
  EXPECT_EQ(fakes.world.liveDetectors, 0);
  unlink(path.c_str());
}

// A composition in the handle table over the fakes: its five detectors live
// until its teardown, which is what these tests watch.
struct Registered {
  // A raw pointer, because the end is to come from CompositionClose, which each of these tests
  // calls, and not from a destructor here.
  CSorvid* c = new CSorvid();
  jint handle = 0;
  Registered() {
    // Set up first and added to the table afterwards, so a lookup by handle cannot meet a
    // half-made controller.
    EXPECT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
    handle = HandleTableAdd(c);
  }
};

// A second hold is refused at once with 5 instead of waiting. On the same thread a wait would
// never end, since the first hold is released further down that very thread.
TEST(CompositionHolds, OneNativeAtATime) {
  FakeServices fakes;
  Registered r;
  {
    CompositionHold first(r.handle, "first");
    ASSERT_EQ(first.get(), r.c);
    // Its callback, and a second Java thread, are refused.
    CompositionHold again(r.handle, "again");
    EXPECT_EQ(again.get(), nullptr);
    EXPECT_EQ(again.refusal(), 5);
    // Joined while the first hold is still alive: if the other thread waited for it, this join
    // would hang.
    std::thread([&r] {
      CompositionHold other(r.handle, "other");
      EXPECT_EQ(other.get(), nullptr);
      EXPECT_EQ(other.refusal(), 5);
    }).join();
  }
  {
    // The first hold ended with its block, so the composition is free again. A handle not in the
    // table gives 2, which a caller can tell from the 5 of a busy one.
    CompositionHold later(r.handle, "later");
    EXPECT_EQ(later.get(), r.c);
    CompositionHold unknown(r.handle + 1, "unknown");
    EXPECT_EQ(unknown.refusal(), 2);
  }
  EXPECT_EQ(fakes.world.liveDetectors, 5);
  CompositionClose(r.handle, "close");
  EXPECT_EQ(fakes.world.liveDetectors, 0);
}

// CompositionClose removes the handle at once but puts off the teardown, because this thread still
// holds the composition. The end of the inner block releases the hold, and the detectors go with
// it.
TEST(CompositionHolds, TeardownFromInsideANativeWaitsForItsReturn) {
  FakeServices fakes;
  Registered r;
  {
    CompositionHold running(r.handle, "running");
    CompositionClose(r.handle, "close");
    EXPECT_EQ(HandleTableFind(r.handle), nullptr);  // stale at once
    EXPECT_EQ(fakes.world.liveDetectors, 5);        // not torn down under the native
  }
  EXPECT_EQ(fakes.world.liveDetectors, 0);
}

TEST(CompositionHolds, TeardownFromAnotherThreadWaitsForTheRunningNative) {
  FakeServices fakes;
  Registered r;
  // Declared outside the block so that it can be joined after the hold is gone. Joining inside
  // would deadlock: the closer waits for the hold, and the hold for the join.
  std::thread closer;
  {
    CompositionHold running(r.handle, "running");
    // The loop below waits until the closer has taken the handle out of the table; without it the
    // detector count could be read before the close had even begun.
    closer = std::thread([&r] { CompositionClose(r.handle, "close"); });
    while (HandleTableFind(r.handle)) std::this_thread::yield();
    EXPECT_EQ(fakes.world.liveDetectors, 5);
  }
  closer.join();
  EXPECT_EQ(fakes.world.liveDetectors, 0);
}

TEST(CompositionHolds, LibraryThreadsAreRefused) {
  FakeServices fakes;
  Registered r;
  // The mark is set on a thread of its own, so the test's main thread stays unmarked and can close
  // the composition at the end.
  std::thread([&r] {
    MarkLibraryThread();
    CompositionHold hold(r.handle, "from a decode thread");
    EXPECT_EQ(hold.get(), nullptr);
    EXPECT_EQ(hold.refusal(), 5);
    CompositionClose(r.handle, "close from a decode thread");
  }).join();
  // The close from the marked thread changed nothing: the handle still leads to the same
  // controller.
  EXPECT_EQ(HandleTableFind(r.handle), r.c);
  CompositionClose(r.handle, "close");
  EXPECT_EQ(fakes.world.liveDetectors, 0);
}

class ResultExif : public Controller {
 protected:
  // Giving frame 0, the reference, and joining its thread leaves an EXIF object to edit. The log
  // is then cleared, so a test's exifFailAt counts from the first call of its own save.
  void SetUp() override {
    ASSERT_EQ(c->init(64, 48, 0, 0, 0, true), 0);
    ASSERT_EQ(give(0, frame), 0);
    c->checkFace();
    std::lock_guard<std::mutex> hold(w.lock);
    w.exifCalls.clear();
  }
  // Returns the log and empties it under one lock. Positions for exifFailAt start again at 0
  // afterwards.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(w.lock);
    std::vector<std::string> out = w.exifCalls;
    w.exifCalls.clear();
    return out;
  }
  MRESULT save() {
    MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
    MStreamWrite(s, "\xFF\xD8\xFF\xD9", 4);
    MRESULT r = c->SetExifData(s);
    MStreamClose(s);
    return r;
  }
};

TEST_F(ResultExif, ReferenceThumbnailSizeIsKept) {
  // The size the reference claims is kept as it is, though the picture is just 64 x 48; it is
  // reduced later, when the thumbnail is made.
  EXPECT_EQ(c->exifData().thumbWidth(), 160);
  EXPECT_EQ(c->exifData().thumbHeight(), 120);
}

TEST_F(ResultExif, InsertionEditsTagsAndMakesAThumbnail) {
  ASSERT_EQ(save(), 0);
  // The whole list is compared, so order counts: the thumbnail is saved and set, the tags are
  // edited, and the block is locked and added last, when it holds all the edits.
  const std::vector<std::string> expected = {
      "save q75 c50000811", "set 4294902004 8", "delete 33434", "delete 34855", "delete 37377",
      "delete 37378",       "delete 37379",     "delete 37380", "delete 37385", "tag 41990=2 2",
      "lock",               "add 16"};
  EXPECT_EQ(calls(), expected);
  // A second save releases the first locked block before making another.
  ASSERT_EQ(save(), 0);
  std::vector<std::string> again = calls();
  ASSERT_GE(again.size(), 2u);
  // The save ends in unlock, lock, add, so the old block's release is third from the end. One live
  // lock remains: the block of the latest save.
  EXPECT_EQ(again[again.size() - 3], "unlock");
  EXPECT_EQ(w.liveLocks, 1);
}

TEST_F(ResultExif, FailedInsertionDropsTheObjectAndLaterOnesGive2) {
  w.exifFailAt = 9;  // "tag": not retried, unlike a block that does not fit
  EXPECT_EQ(save(), 5);
  EXPECT_FALSE(c->exifData().hasExif());
  EXPECT_EQ(w.liveExif, 0);
  EXPECT_EQ(w.liveLocks, 0);
  // Discards the log of the failed save, so that the empty log after the next one proves it made
  // no EXIF call.
  calls();
  EXPECT_EQ(save(), 2);
  EXPECT_TRUE(calls().empty());
}

// The thumbnail is made at the size the reference claims held to the usual
// 160 x 120 box, its shape kept, and never larger than the picture.
TEST_F(ResultExif, ThumbnailSizeIsHeldToTheBoxAndThePicture) {
  struct Case {
    MInt32 claimW, claimH, picW, picH, w, h;
  };
  // Worked cases: 1920 x 1080 is scaled by 160 / 1920 to 160 x 90, and 120 x 160 by 120 / 160 to
  // 90 x 120. 160 x 90 for a 64 x 48 picture shrinks by 0.4 to 64 x 36. 8000 x 1 would be 0.02
  // rows high and is held to 1. 100 x 75 already fits and is not enlarged.
  const Case cases[] = {
      {160, 120, 640, 480, 160, 120}, {65535, 65535, 640, 480, 120, 120}, {4096, 4096, 640, 480, 120, 120},
      {1920, 1080, 1920, 1080, 160, 90}, {120, 160, 480, 640, 90, 120}, {100, 75, 640, 480, 100, 75},
      {160, 120, 64, 48, 64, 48},        {160, 90, 64, 48, 64, 36},     {8000, 1, 640, 480, 160, 1},
  };
  for (const Case& k : cases) {
    CSorvid other;
    // The claim has to be in the fake before frame 0 is given, since the controller takes the
    // thumbnail size from the reference.
    w.thumbW = k.claimW;
    w.thumbH = k.claimH;
    ASSERT_EQ(other.init(k.picW, k.picH, 0, 0, 0, true), 0);
    ASSERT_EQ(other.setImgPath(0, frame.c_str(), int(frame.size())), 0);
    other.checkFace();
    MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
    MStreamWrite(s, "\xFF\xD8\xFF\xD9", 4);
    EXPECT_EQ(other.SetExifData(s), 0) << k.claimW << " x " << k.claimH;
    MStreamClose(s);
    EXPECT_EQ(w.savedW, k.w) << k.claimW << " x " << k.claimH;
    EXPECT_EQ(w.savedH, k.h) << k.claimW << " x " << k.claimH;
    EXPECT_TRUE(other.exifData().hasExif());
    other.uninit(true);
  }
}

// A block that does not fit with its thumbnail is written without it: the
// tags stay. A thumbnail that cannot be made is dropped likewise.
TEST_F(ResultExif, BlockThatDoesNotFitGoesWithoutItsThumbnail) {
  w.exifFailAt = 10;  // the first "lock"
  ASSERT_EQ(save(), 0);
  // After the failed lock the thumbnail is set to length 0 and the lock is tried again; the tag
  // edits before it are not repeated.
  const std::vector<std::string> expected = {
      "save q75 c50000811", "set 4294902004 8", "delete 33434", "delete 34855", "delete 37377",
      "delete 37378",       "delete 37379",     "delete 37380", "delete 37385", "tag 41990=2 2",
      "lock",               "set 4294902004 0", "lock",         "add 16"};
  EXPECT_EQ(calls(), expected);
  EXPECT_TRUE(c->exifData().hasExif());
  w.exifFailAt = 1;  // the thumbnail's "set"
  ASSERT_EQ(save(), 0);
  // A failed set is followed at once by one of length 0, and the tag edits go on. The unlock
  // belongs to the previous save's block, which is held until just before the new lock.
  const std::vector<std::string> without = {
      "save q75 c50000811", "set 4294902004 8", "set 4294902004 0", "delete 33434", "delete 34855",
      "delete 37377",       "delete 37378",     "delete 37379",     "delete 37380", "delete 37385",
      "tag 41990=2 2",      "unlock",           "lock",             "add 16"};
  EXPECT_EQ(calls(), without);
  EXPECT_TRUE(c->exifData().hasExif());
  // Without a thumbnail to drop, a block that does not fit is the failure.
  CSorvid other;
  // A claimed size of 0 x 0 means no thumbnail, so the log starts with the deletes and the lock
  // moves from position 10 to 8.
  w.thumbW = w.thumbH = 0;
  ASSERT_EQ(other.init(64, 48, 0, 0, 0, true), 0);
  ASSERT_EQ(other.setImgPath(0, frame.c_str(), int(frame.size())), 0);
  other.checkFace();
  calls();
  w.exifFailAt = 8;  // "lock"
  MStream s = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(other.SetExifData(s), 5);
  MStreamClose(s);
  const std::vector<std::string> failed = {"delete 33434", "delete 34855", "delete 37377", "delete 37378",
                                           "delete 37379", "delete 37380", "delete 37385", "tag 41990=2 2",
                                           "lock",         "unlock",       "destroy"};
  EXPECT_EQ(calls(), failed);
  EXPECT_FALSE(other.exifData().hasExif());
  other.uninit(true);
}

// A null stream also costs the controller its EXIF object, so it is not a call that can simply be
// repeated with a good stream.
TEST_F(ResultExif, NoStreamTakesTheFailurePath) {
  EXPECT_EQ(c->SetExifData(nullptr), 2);
  EXPECT_FALSE(c->exifData().hasExif());
}

}  // namespace
