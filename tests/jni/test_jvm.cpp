// The library in real JVMs, one process per load variant (a library loads
// once per JVM), all under -Xcheck:jni, whose warnings fail a case as its
// fatal errors do. The natives' log lines are read from standard error.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "burst_files.h"

namespace {

struct JavaRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs JniProbe with the given class path; the work directory holds the
// frame files and the captured output.
JavaRun runJava(const std::string& name, const std::string& classPath, const std::string& mode,
                const std::string& extra = "") {
  std::string work = std::string(ZK_JNI_WORK) + "/" + name;
  std::string cmd = "rm -rf '" + work + "' && mkdir -p '" + work + "' && cd '" + work + "' && ";
  cmd += "env LANG=C.UTF-8 ";
#ifdef ZK_ASAN_RUNTIME
  // The JVM uses SIGSEGV itself, and its own allocations are not ours.
  cmd += "LD_PRELOAD='" ZK_ASAN_RUNTIME "' ASAN_OPTIONS=handle_segv=0:detect_leaks=0:"
         "suppressions='" ZK_ASAN_SUPPRESSIONS "' ";
#endif
  cmd += "'" ZK_JAVA "' -Xcheck:jni -Djava.library.path='" ZK_JNI_LIBDIR "' -cp '" + classPath +
         "' JniProbe " + mode + " '" + work + "' " + extra + " >'" + work + "/out.txt' 2>'" + work + "/err.txt'";
  JavaRun r;
  int rc = system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(work + "/out.txt");
  r.err = slurp(work + "/err.txt");
  return r;
}

void expectCleanJni(const JavaRun& r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("WARNING in native method"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("FATAL ERROR in native method"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("WARNING: JNI local refs"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

const std::string kProbe = ZK_PROBE_CLASSES;
const std::string kFull = kProbe + ":" ZK_JNI_CLASSES;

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
  // The file named outside the Basic Multilingual Plane was opened; the
  // missing frames were not.
  EXPECT_EQ(r.err.find("frame-\xF0\x9F\x98\x80.jpg failed"), std::string::npos) << r.err;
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

// Five cjpeg frames (4:2:0) of a fixture burst in `dir`; frame 0 gets
// exposure tags, flash and a 160 x 120 thumbnail from exiftool.
// Without persons the frames are smooth ramps, in which no face is found.
std::string makeBurst(const std::string& dir, const std::vector<burst::Person>& persons) {
  EXPECT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  burst::BurstFixture fx(persons);
  std::string paths;
  for (int k = 0; k < 5; ++k) {
    const std::string base = dir + "/frame" + std::to_string(k);
    if (persons.empty()) {
      std::ofstream f(base + ".ppm", std::ios::binary);
      f << "P6\n" << burstfiles::kW << " " << burstfiles::kH << "\n255\n";
      for (int y = 0; y < burstfiles::kH; ++y)
        for (int x = 0; x < burstfiles::kW; ++x) {
          const char px[3] = {char((x + 4 * k) * 255 / (burstfiles::kW + 20)), char(y * 255 / burstfiles::kH), char(96)};
          f.write(px, 3);
        }
    } else {
      burstfiles::writePpm(fx.ptrs[k], base + ".ppm");
    }
    EXPECT_EQ(system(("cjpeg -quality 95 -sample 2x2 -outfile '" + base + ".jpg' '" + base + ".ppm'").c_str()), 0);
    paths += " '" + base + ".jpg'";
  }
  const std::string f0 = dir + "/frame0";
  const std::string thumb = "convert-im6.q16 '" + f0 + ".ppm' -resize '160x120!' ppm:- | cjpeg -quality 80 -outfile '" +
                            dir + "/thumb.jpg' && exiftool -q -n -overwrite_original -ExposureTime=0.01 -ISO=200 "
                            "-ShutterSpeedValue=0.01 -ApertureValue=2.8 -BrightnessValue=3 -ExposureCompensation=0 "
                            "-Flash=16 -SceneCaptureType=0 -Make=Tovelin '-ThumbnailImage<=" + dir + "/thumb.jpg' '" +
                            f0 + ".jpg'";
  EXPECT_EQ(system(thumb.c_str()), 0);
  return paths;
}

std::string shiftsArg() {
  std::string s;
  for (const burst::Shift& k : burst::kShifts) s += (s.empty() ? "" : ",") + std::to_string(k.dx) + "," + std::to_string(k.dy);
  return s;
}

// The whole composition: persons with their crops, one paste each, the
// preview, the saved result with the reference's edited EXIF, then the
// orders that must do no harm.
TEST(Jvm, WholeComposition) {
  const std::string dir = std::string(ZK_JNI_WORK) + "/group-burst";
  const std::string paths = makeBurst(dir, burstfiles::kGroup);
  JavaRun r = runJava("compose", kFull, "compose",
                      std::to_string(burstfiles::kW) + " " + std::to_string(burstfiles::kH) + " " + shiftsArg() + paths);
  expectCleanJni(r);
  EXPECT_NE(r.out.find("PROBE DONE"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("PERSONS 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("already, nothing done"), std::string::npos);
  EXPECT_NE(r.err.find("person 99 outside"), std::string::npos);
  EXPECT_NE(r.err.find("candidate -1 of person 0 outside"), std::string::npos);
  EXPECT_NE(r.err.find("5 pairs do not fit the arrays"), std::string::npos);
  EXPECT_NE(r.err.find("E/ZEKO_JNI: native_SaveResultImage: open"), std::string::npos);

  const std::string result = std::string(ZK_JNI_WORK) + "/compose/result.jpg";
  const std::string tags = runOut("exiftool -j -n '" + result + "'");
  for (const char* gone : {"\"ExposureTime\"", "\"ISO\"", "\"ShutterSpeedValue\"", "\"ApertureValue\"",
                           "\"BrightnessValue\"", "\"ExposureCompensation\"", "\"Flash\""})
    EXPECT_EQ(tags.find(gone), std::string::npos) << gone << tags;
  EXPECT_NE(tags.find("\"SceneCaptureType\": 2"), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"Make\": \"Tovelin\""), std::string::npos) << tags;
  EXPECT_EQ(runOut("exiftool -b -ThumbnailImage '" + result + "' | identify -format '%w %h' -"), "160 120");
}

TEST(Jvm, FacelessBurst) {
  const std::string dir = std::string(ZK_JNI_WORK) + "/plain-burst";
  const std::string paths = makeBurst(dir, {});
  JavaRun r = runJava("faceless", kFull, "faceless",
                      std::to_string(burstfiles::kW) + " " + std::to_string(burstfiles::kH) + " -" + paths);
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
