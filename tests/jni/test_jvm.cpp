// The library in real JVMs, one process per load variant (a library loads
// once per JVM), all under -Xcheck:jni, whose warnings fail a case as its
// fatal errors do. The natives' log lines are read from standard error.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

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
JavaRun runJava(const std::string& name, const std::string& classPath, const std::string& mode) {
  std::string work = std::string(ZK_JNI_WORK) + "/" + name;
  std::string cmd = "rm -rf '" + work + "' && mkdir -p '" + work + "' && cd '" + work + "' && ";
  cmd += "env LANG=C.UTF-8 ";
#ifdef ZK_ASAN_RUNTIME
  // The JVM uses SIGSEGV itself, and its own allocations are not ours.
  cmd += "LD_PRELOAD='" ZK_ASAN_RUNTIME "' ASAN_OPTIONS=handle_segv=0:detect_leaks=0:"
         "suppressions='" ZK_ASAN_SUPPRESSIONS "' ";
#endif
  cmd += "'" ZK_JAVA "' -Xcheck:jni -Djava.library.path='" ZK_JNI_LIBDIR "' -cp '" + classPath +
         "' JniProbe " + mode + " '" + work + "' >'" + work + "/out.txt' 2>'" + work + "/err.txt'";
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
