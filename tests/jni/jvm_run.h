// Runs the probe classes in a real JVM for the JVM tests: one process per
// run, under -Xcheck:jni (and the ASan runtime preloaded in the asan
// preset), its output and the natives' log lines captured in its work folder.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../sample/truth.h"

namespace jvm {

struct JavaRun {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs JniProbe with the given class path; the work directory holds the
// frame files and the captured output.
inline JavaRun runJava(const std::string& name, const std::string& classPath, const std::string& mode,
                       const std::string& extra = "", int timeoutSeconds = 600) {
  std::string work = std::string(ZK_JNI_WORK) + "/" + name;
  std::string cmd = "rm -rf '" + work + "' && mkdir -p '" + work + "' && cd '" + work + "' && ";
  cmd += "env LANG=C.UTF-8 ";
#ifdef ZK_ASAN_RUNTIME
  // The JVM uses SIGSEGV itself, and its own allocations are not ours.
  cmd += "LD_PRELOAD='" ZK_ASAN_RUNTIME "' ASAN_OPTIONS=handle_segv=0:detect_leaks=0:"
         "suppressions='" ZK_ASAN_SUPPRESSIONS "' ";
#endif
  // A hang is a failure of its own: the run is stopped after the time given.
  cmd += "timeout -s KILL " + std::to_string(timeoutSeconds) + " '" ZK_JAVA "' -Xcheck:jni -Djava.library.path='" ZK_JNI_LIBDIR "' -cp '" + classPath +
         "' JniProbe " + mode + " '" + work + "' " + extra + " >'" + work + "/out.txt' 2>'" + work +
         "/err.txt'";
  JavaRun r;
  int rc = system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(work + "/out.txt");
  r.err = slurp(work + "/err.txt");
  return r;
}

inline void expectCleanJni(const JavaRun& r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("WARNING in native method"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("FATAL ERROR in native method"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("WARNING: JNI local refs"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

inline const std::string kProbe = ZK_PROBE_CLASSES;
inline const std::string kFull = kProbe + ":" ZK_JNI_CLASSES;

// Width, height and the sample burst's five paths, as the probe takes them.
inline std::string samplePaths(const sample::Truth& t) {
  std::string paths = std::to_string(t.width) + " " + std::to_string(t.height);
  for (const std::string& f : t.files) paths += " '" + sample::dir() + "/" + f + "'";
  return paths;
}

}  // namespace jvm
