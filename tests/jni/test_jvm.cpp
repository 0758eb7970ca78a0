// The library in real JVMs, one process per load variant (a library loads
// once per JVM), all under -Xcheck:jni, whose warnings fail a case as its
// fatal errors do. The natives' log lines are read from standard error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "../sample/truth.h"
#include "jvm_run.h"

namespace {

using namespace jvm;

TEST(Jvm, FullClassLoadsAndRunsTheNatives) {
  JavaRun r = runJava("full", kFull, "full");
  expectCleanJni(r);
  EXPECT_NE(r.out.find("LOAD OK"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PROBE DONE"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("D/ZEKO_JNI: JNI_OnLoad <---"), std::string::npos);
  EXPECT_NE(r.err.find("D/ZEKO_JNI: JNI_OnLoad --->"), std::string::npos);
  EXPECT_EQ(countOf(r.err, "find hanldeMsg method failed"), 0);
  // UnInit(0) logs its two lines and nothing between them.
  EXPECT_NE(r.err.find("V/ZEKO_JNI: native_UnInit <---\nV/ZEKO_JNI: native_UnInit --->\n"),
            std::string::npos);
  // The file named outside the Basic Multilingual Plane was opened and
  // decoded (the probe checks its preview); the missing frames were not.
  EXPECT_EQ(r.err.find("frame-\xF0\x9F\x98\x80.jpg failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("frame-\xF0\x9F\x98\x80.jpg cannot be read"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("frame-\xF0\x9F\x98\x80.jpg is "), std::string::npos) << r.err;
  EXPECT_EQ(countOf(r.err, "V/ZEKO_JNI: MdBitmapLoad cost"), 1) << r.err;
  EXPECT_NE(r.err.find("missing-frame.jpg failed"), std::string::npos);
  EXPECT_NE(r.err.find("init frame size 0 x 48 refused"), std::string::npos);
  // The throwing callback's exception was cleared on the decode thread.
  EXPECT_EQ(countOf(r.err, "V/ZEKO_JNI: handleMsg: Java exception cleared\n"), 1) << r.err;
  EXPECT_EQ(r.err.find("callback failed on purpose"), std::string::npos) << r.err;
}

// Five frames of a real photo (a cjpeg file of the astronaut): each thread
// loads its frame and runs its detector, and UnInit joins them all.
TEST(Jvm, FiveRealFramesAreDecodedAndSearched) {
  const std::string photo = std::string(ZK_JNI_WORK) + "/astronaut.jpg";
  const std::string ppm = std::string(ZK_JNI_WORK) + "/astronaut.ppm";
  const std::string make =
      "mkdir -p '" ZK_JNI_WORK "' && /usr/bin/python3 -c 'import cv2, sys; "
      "cv2.imwrite(sys.argv[2], cv2.imread(sys.argv[1]))' "
      "/usr/lib/python3/dist-packages/skimage/data/astronaut.png '" + ppm +
      "' 2>/dev/null && cjpeg -quality 95 -outfile '" + photo + "' '" + ppm + "'";
  ASSERT_EQ(system(make.c_str()), 0);
  JavaRun r = runJava("intake", kFull, "intake", "'" + photo + "' 512 512");
  expectCleanJni(r);
  EXPECT_NE(r.out.find("PROBE DONE"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(countOf(r.err, "V/ZEKO_JNI: MdBitmapLoad cost"), 5) << r.err;
  EXPECT_EQ(countOf(r.err, "V/ZEKO_JNI: fd cost"), 5);
  EXPECT_EQ(countOf(r.err, "V/ZEKO_JNI: CFaceDetection::uninit --->"), 5);
  EXPECT_EQ(r.err.find("fd failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(" failed\n"), std::string::npos) << r.err;
}

std::string runOut(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Five cjpeg frames of smooth ramps, in which no face is found; frame 0 gets
// exposure tags from exiftool.
std::string makePlainBurst(const std::string& dir) {
  EXPECT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  const int w = 640, h = 480;
  std::string paths;
  for (int k = 0; k < 5; ++k) {
    const std::string base = dir + "/frame" + std::to_string(k);
    {
      std::ofstream f(base + ".ppm", std::ios::binary);
      f << "P6\n" << w << " " << h << "\n255\n";
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const char px[3] = {char((x + 4 * k) * 255 / (w + 20)), char(y * 255 / h), char(96)};
          f.write(px, 3);
        }
    }
    EXPECT_EQ(system(("cjpeg -quality 95 -outfile '" + base + ".jpg' '" + base + ".ppm'").c_str()), 0);
    paths += " '" + base + ".jpg'";
  }
  EXPECT_EQ(system(("exiftool -q -n -overwrite_original -ExposureTime=0.01 -Flash=16 '" + dir +
                    "/frame0.jpg'").c_str()), 0);
  return paths;
}

std::string joined(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

// The whole composition on the sample burst: persons with their crops,
// person B pasted from a frame where it is unchanged, the preview, the saved
// result with the reference's edited EXIF, then the orders that must do no
// harm.
TEST(Jvm, WholeCompositionOfTheSampleBurst) {
  const sample::Truth t = sample::load();
  ASSERT_EQ(t.files.size(), 5u) << sample::dir();
  int b = -1;
  for (size_t i = 0; i < t.names.size(); ++i)
    if (t.names[i] == "B") b = int(i);
  ASSERT_GE(b, 0);
  std::vector<int> shifts, clean;
  std::string paths;
  for (int k = 0; k < 5; ++k) {
    shifts.insert(shifts.end(), t.shifts[k].begin(), t.shifts[k].end());
    if (t.changedPerson[k] != "B") clean.push_back(k);
    paths += " '" + sample::dir() + "/" + t.files[k] + "'";
  }
  const MRECT& f = t.faces[b];
  JavaRun r = runJava("compose", kFull, "compose",
                      std::to_string(t.width) + " " + std::to_string(t.height) + " " + joined(shifts) + " " +
                          joined({f.left, f.top, f.right, f.bottom}) + " " + joined(clean) + paths);
  expectCleanJni(r);
  EXPECT_NE(r.out.find("PROBE DONE"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("PERSONS 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("already, nothing done"), std::string::npos);
  EXPECT_NE(r.err.find("person 99 outside"), std::string::npos);
  EXPECT_NE(r.err.find("candidate -1 of person 0 outside"), std::string::npos);
  EXPECT_NE(r.err.find("5 pairs do not fit the arrays"), std::string::npos);
  EXPECT_NE(r.err.find("2 pairs do not fit the arrays"), std::string::npos);
  EXPECT_NE(r.err.find("E/ZEKO_JNI: native_SaveResultImage: open"), std::string::npos);

  // The result, and the reference saved before any paste, carry the
  // reference's EXIF edited, with a new thumbnail.
  for (const char* name : {"result.jpg", "unpasted.jpg"}) {
    const std::string result = std::string(ZK_JNI_WORK) + "/compose/" + name;
    const std::string tags = runOut("exiftool -j -n '" + result + "'");
    for (const char* gone : {"\"ExposureTime\"", "\"ISO\"", "\"ShutterSpeedValue\"", "\"ApertureValue\"",
                             "\"BrightnessValue\"", "\"ExposureCompensation\"", "\"Flash\""})
      EXPECT_EQ(tags.find(gone), std::string::npos) << name << gone << tags;
    EXPECT_NE(tags.find("\"SceneCaptureType\": 2"), std::string::npos) << name << tags;
    EXPECT_EQ(runOut("exiftool -b -ThumbnailImage '" + result + "' | identify -format '%w %h' -"), "160 120")
        << name;
  }
}


TEST(Jvm, ThrowingCallbackIsClearedAndTheProcessingGoesOn) {
  const sample::Truth t = sample::load();
  ASSERT_EQ(t.files.size(), 5u);
  JavaRun r = runJava("throwing", kFull, "throwing", samplePaths(t));
  expectCleanJni(r);
  EXPECT_NE(r.out.find("PROBE DONE"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(countOf(r.err, "V/ZEKO_JNI: handleMsg: Java exception cleared\n"), 4) << r.err;
}

// Frames that cannot be read or decoded whole at the burst's size are never
// offered, each named at error level with its index; a reference that
// cannot be used, or none, ends the composition with null and a reason.
TEST(Jvm, UnusableFramesAreNotOfferedAndUnusableReferencesEndTheComposition) {
  const sample::Truth t = sample::load();
  ASSERT_EQ(t.files.size(), 5u);
  JavaRun r = runJava("frames", kFull, "frames", samplePaths(t));
  expectCleanJni(r);
  EXPECT_NE(r.out.find("CASE frames DONE"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("PROBE DONE"), std::string::npos) << r.out;
  const std::string work = std::string(ZK_JNI_WORK) + "/frames/";
  const std::string size = std::to_string(t.width) + " x " + std::to_string(t.height);
  for (const std::string& line :
       {"frame 2: " + work + "cut.jpg is a JPEG whose data end early; it is not offered",
        "frame 3: " + work + "shorter.jpg is a JPEG of " + std::to_string(t.width) + " x " +
            std::to_string(t.height - 1) + " in a burst of " + size + "; it is not offered",
        "frame 4: " + work + "text.jpg is not a JPEG; it is not offered",
        "frame 0: " + work + "cut0.jpg is a JPEG whose data end early; it is not offered",
        "frame 0: " + work + "missing.jpg cannot be read; it is not offered",
        "frame 0: " + work + "folder.jpg cannot be read; it is not offered",
        "frame 0: " + work + "empty.jpg cannot be read; it is not offered",
        "frame 0: " + work + "text.jpg is not a JPEG; it is not offered",
        "frame 0: " + work + "frame.png is not a JPEG; it is not offered",
        "frame 0: " + work + "frame.gif is not a JPEG; it is not offered",
        std::string("setImgPath: frame 2 refused, the burst is processed already")})
    EXPECT_NE(r.err.find("E/ZEKO_JNI: " + line + "\n"), std::string::npos) << line;
  EXPECT_EQ(countOf(r.err, "E/ZEKO_JNI: native_ProcessImg: the reference frame 0 cannot be used, nothing composed\n"), 7)
      << r.err;
  EXPECT_EQ(countOf(r.err, "E/ZEKO_JNI: native_ProcessImg: no reference frame (frame 0 was never given), nothing composed\n"), 1);
  // Three saves for each unusable reference, none written.
  EXPECT_EQ(countOf(r.err, "E/ZEKO_JNI: native_SaveResultImage: no result and no usable reference frame, nothing saved at "),
            21);
}

// Natives from the preview callback, from the progress callback, from a
// second Java thread, and teardowns of each other's composition from two
// callbacks: refused with a line at error level, or (a teardown) done once
// the running native has returned; never a hang, never a freed controller.
TEST(Jvm, NativesFromCallbacksAndSecondThreadsAreRefusedOrDeferred) {
  const sample::Truth t = sample::load();
  ASSERT_EQ(t.files.size(), 5u);
  JavaRun r = runJava("reentry", kFull, "reentry", samplePaths(t));
  expectCleanJni(r);
  EXPECT_NE(r.out.find("PROBE DONE"), std::string::npos) << r.out << r.err;
  for (const char* c : {"preview", "progress", "threads", "crossed"})
    EXPECT_NE(r.out.find(std::string("CASE ") + c + " DONE"), std::string::npos) << c;
  // Refusals on frame 0's decode thread: save, process, paste, preview,
  // intake and teardown.
  for (const char* n : {"native_SaveResultImage", "native_ProcessImg", "native_GetImageResult",
                        "native_GetThumbNailBeforeConfirmProcessing", "native_SetImgPath",
                        "native_UnInit"})
    EXPECT_NE(r.err.find(std::string("E/ZEKO_JNI: ") + n + ": refused on one of the library's own threads"),
              std::string::npos) << n << r.err;
  // Refusals while ProcessImg runs (its callback, then the second thread).
  EXPECT_GE(countOf(r.err, "E/ZEKO_JNI: native_SaveResultImage: refused, composition "), 2) << r.err;
  EXPECT_GE(countOf(r.err, "E/ZEKO_JNI: native_ProcessImg: refused, composition "), 2) << r.err;
  EXPECT_NE(r.err.find("E/ZEKO_JNI: native_GetImageResults: refused, composition "), std::string::npos);
  EXPECT_NE(r.err.find("E/ZEKO_JNI: native_GetResultFaceInfo: refused, composition "), std::string::npos);
  // The progress callback's teardown and the crossed ones wait for their
  // ProcessImg.
  EXPECT_EQ(countOf(r.err, "is deferred until native_ProcessImg returns"), 3) << r.err;
  EXPECT_NE(r.err.find("E/ZEKO_JNI: native_GetResultFaceInfo: unknown or stale handle"), std::string::npos);
}

// A result class missing from the class path: the lookup's failure is
// cleared and logged, and the processing answers null.
TEST(Jvm, MissingResultClassGivesNull) {
  const sample::Truth t = sample::load();
  ASSERT_EQ(t.files.size(), 5u);
  const std::string partial = std::string(ZK_JNI_WORK) + "/partial-classes";
  ASSERT_EQ(system(("rm -rf '" + partial + "' && cp -r '" ZK_JNI_CLASSES "' '" + partial + "' && rm '" + partial +
                    "/com/tovelin/grumelta/jni/Sorvid_FaceInfo.class'").c_str()), 0);
  JavaRun r = runJava("missing", kProbe + ":" + partial, "missing", samplePaths(t));
  expectCleanJni(r);
  EXPECT_NE(r.out.find("PROBE DONE"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(countOf(r.err, "V/ZEKO_JNI: findclass Sorvid_FaceInfo failed\n"), 2) << r.err;
}

TEST(Jvm, FacelessBurst) {
  const std::string dir = std::string(ZK_JNI_WORK) + "/plain-burst";
  const std::string paths = makePlainBurst(dir);
  JavaRun r = runJava("faceless", kFull, "faceless", "640 480 - - -" + paths);
  expectCleanJni(r);
  EXPECT_NE(r.out.find("PROBE DONE"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("native_ProcessImg: no face in any frame"), std::string::npos);
}

TEST(Jvm, ClassWithoutHandleMsgLoadsAndSendsNothing) {
  JavaRun r = runJava("nohandle", kProbe + ":" ZK_NOHANDLE_CLASSES ":" ZK_JNI_CLASSES, "nohandle");
  expectCleanJni(r);
  EXPECT_NE(r.out.find("LOAD OK"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("PROBE DONE"), std::string::npos) << r.out;
  EXPECT_EQ(countOf(r.err, "E/ZEKO_JNI: find hanldeMsg method failed\n"), 1) << r.err;
  EXPECT_NE(r.err.find("D/ZEKO_JNI: JNI_OnLoad --->"), std::string::npos);
}

TEST(Jvm, MissingClassFailsTheLoad) {
  JavaRun r = runJava("noclass", kProbe + ":" ZK_RESULT_CLASSES, "load");
  expectCleanJni(r);
  EXPECT_NE(r.out.find("LOAD THROWS java.lang.UnsatisfiedLinkError"), std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.err.find("D/ZEKO_JNI: Register_Plugin_Functions return -1"), std::string::npos);
}

TEST(Jvm, ClassLackingOneNativeFailsTheLoad) {
  JavaRun r = runJava("lacking", kProbe + ":" ZK_LACKING_CLASSES ":" ZK_JNI_CLASSES, "load");
  expectCleanJni(r);
  EXPECT_NE(r.out.find("LOAD THROWS java.lang.UnsatisfiedLinkError"), std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.err.find("D/ZEKO_JNI: Register_Plugin_Functions return -1"), std::string::npos);
}

}  // namespace
