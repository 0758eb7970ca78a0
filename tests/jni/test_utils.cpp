// The log stand-in, the wrapping clock, the debug dump, the handle table and
// the path conversion from modified UTF-8.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jni/jni_utils.h"
#include "jni/utils.h"

namespace {

// Both streams of calls land in one captured string, so the comparison fixes the order of the
// lines and the newline added to formats that have none.
TEST(Log, OneLevelTagTextLinePerCall) {
  testing::internal::CaptureStderr();
  __android_log_print(ANDROID_LOG_VERBOSE, "ZEKO_JNI", "cost time %d", 12);
  __android_log_print(ANDROID_LOG_ERROR, "T", "x");
  __android_log_print(ANDROID_LOG_DEBUG, "T", "%s", "y");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "V/ZEKO_JNI: cost time 12\nE/T: x\nD/T: y\n");
}

TEST(Clock, WrapsInUnsigned32Bits) {
  // 1.8e9 s x 1000 does not fit 32 bits: the clock wraps, defined.
  const MUInt64 s = 1800000000ull;
  // The microseconds are cut to whole milliseconds, 999999 to 999. The sum 1800000000999 modulo
  // 2^32 is 408703975.
  EXPECT_EQ(gettimeFrom(s, 999999), static_cast<MUInt32>(s * 1000 + 999));
  // A duration across the wrap still comes out right.
  MUInt32 before = gettimeFrom(4294967ull, 200000);  // just below 2^32 ms
  MUInt32 after = gettimeFrom(4294968ull, 100000);
  EXPECT_EQ(elapsedMs(before, after), 900);
}

// Looks only at line starts, so a match in the middle of a line is not counted. A last line
// without a newline is still examined, and a final newline adds no empty line.
int countLines(const std::string& text, const std::string& start) {
  int n = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (text.compare(at, start.size(), start) == 0) ++n;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

std::string tempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/" + name + std::to_string(getpid());
}

TEST(SaveDataToDebug, WritesTheBytesOnce) {
  std::string path = tempPath("dump");
  std::string data(100000, 'a');
  // The pattern runs through all 256 byte values, zero and newline included, so a write that
  // stopped at a zero byte would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_EQ(saveDataToDebug(path.c_str(), data.data(), static_cast<MInt32>(data.size())), 0);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Twice the size of the data, so that bytes written a second time would be read back and fail
  // the comparison.
  std::string back(200000, 0);
  size_t n = fread(back.data(), 1, back.size(), f);
  fclose(f);
  back.resize(n);
  EXPECT_EQ(back, data);
  unlink(path.c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(saveDataToDebug("/nonexistent-dir/x", data.data(), 4), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to open\n");
}

TEST(SaveDataToDebug, ShortWriteReportsFailureWithoutRepeatingBytes) {
  std::string path = tempPath("short");
  // The file size limit holds for a whole process, so it is set in a child and the other tests
  // keep theirs.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with an error that the function can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string data(10000, 'b');
    // Leaves without running the exit handlers or flushing the stdio buffers copied from the
    // parent. The exit status carries the verdict back.
    _exit(saveDataToDebug(path.c_str(), data.data(), 10000) == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 0, SEEK_END);
  EXPECT_LE(ftell(f), 4096);
  fclose(f);
  unlink(path.c_str());
}

// A file that cannot be opened gives a marker, which keeps it apart from an empty file.
std::string slurpFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<none>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// Leaves out "." and ".." but counts a hidden name such as ".tmp". A directory that cannot be
// opened counts as 0.
int entriesIn(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.') ? 1 : 0;
    closedir(d);
  }
  return n;
}

// Whole or nothing: a file written replaces what was there (through a link,
// keeping its mode), and every failure leaves the path as it was and no
// stray file beside it.
TEST(WriteWholeFile, WholeOrNothing) {
  const std::string dir = tempPath("whole");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string file = dir + "/a.jpg", link = dir + "/link.jpg", fifo = dir + "/fifo";
  const std::string data(70000, 'x');
  ASSERT_EQ(writeWholeFile(file.c_str(), data.data(), data.size(), "t"), 0);
  EXPECT_EQ(slurpFile(file), data);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // Three bytes over 70000: the check that follows would also show an old tail left behind.
  ASSERT_EQ(writeWholeFile(link.c_str(), "new", 3, "t"), 0);
  EXPECT_EQ(slurpFile(file), "new");
  struct stat st;
  // lstat looks at the link itself, while the stat below follows it to the file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  for (const std::string& bad : {std::string(), dir, dir + "/no-such-dir/x.jpg", fifo})
    EXPECT_EQ(writeWholeFile(bad.c_str(), "y", 1, "t"), 1) << bad;
  EXPECT_EQ(writeWholeFile(nullptr, "y", 1, "t"), 1);
  // Opening this device works but writing to it fails for lack of space, which reaches the failure
  // after the open.
  EXPECT_EQ(writeWholeFile("/dev/full", data.data(), data.size(), "t"), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // Four paths from the loop, the null path and the full device: one line each.
  EXPECT_EQ(countLines(err, "E/ZEKO_JNI: t: "), 6) << err;
  EXPECT_EQ(slurpFile(file), "new");
  // A temporary file left by one of the failures would make this 4.
  EXPECT_EQ(entriesIn(dir), 3);  // the file, the link, the pipe
  unlink(fifo.c_str());
  unlink(link.c_str());
  unlink(file.c_str());
  rmdir(dir.c_str());
}

TEST(HandleTable, ZeroNeverIssuedUnknownFindsNothing) {
  // No object lies behind these addresses; the test only compares them as values.
  auto* a = reinterpret_cast<CSorvid*>(0x1000);
  auto* b = reinterpret_cast<CSorvid*>(0x2000);
  EXPECT_EQ(HandleTableAdd(nullptr), 0);
  jint ha = HandleTableAdd(a);
  jint hb = HandleTableAdd(b);
  EXPECT_NE(ha, 0);
  EXPECT_NE(hb, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(HandleTableFind(ha), a);
  EXPECT_EQ(HandleTableFind(hb), b);
  for (jint bad : {0, -1, 99999, static_cast<jint>(0x80000000)})
    EXPECT_EQ(HandleTableFind(bad), nullptr) << bad;
  EXPECT_EQ(HandleTableTake(ha), a);
  EXPECT_EQ(HandleTableFind(ha), nullptr);
  EXPECT_EQ(HandleTableTake(ha), nullptr);
  EXPECT_EQ(HandleTableTake(hb), b);
}

// A handle given back is not issued again at once: a stale handle kept by
// the caller must find nothing, never the composition made after it.
TEST(HandleTable, StaleHandleFindsNothingAfterTheSlotIsReused) {
  auto* a = reinterpret_cast<CSorvid*>(0x1000);
  auto* b = reinterpret_cast<CSorvid*>(0x2000);
  std::vector<jint> issued;
  jint h = HandleTableAdd(a);
  for (int round = 0; round < 50; ++round) {
    ASSERT_NE(h, 0);
    for (jint old : issued) EXPECT_NE(h, old) << round;
    issued.push_back(h);
    // Even rounds take a and add b, odd rounds take b and add a. Round 49 is the last and odd, so
    // the handle left after the loop stands for a.
    ASSERT_EQ(HandleTableTake(h), round % 2 ? b : a);
    h = HandleTableAdd(round % 2 ? a : b);
    // The new entry is live while the old handles are tried. If taking an old one removed it, the
    // next round's take would fail.
    for (jint old : issued) {
      EXPECT_EQ(HandleTableFind(old), nullptr) << round;
      EXPECT_EQ(HandleTableTake(old), nullptr) << round;
    }
  }
  EXPECT_EQ(HandleTableFind(h), a);
  EXPECT_EQ(HandleTableTake(h), a);
}

TEST(ModifiedUtf8, BecomesUtf8) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  // The pair ED A0 BD, ED B8 80 holds D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
  // literal with the encoded zero is split before "b" because a hex escape would otherwise take
  // the b as another digit.
  const Case cases[] = {
      {"/data/frame0.jpg", true, "/data/frame0.jpg"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},            // two-byte sequences stay
      {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},                      // BMP three-byte stays
      {"a\xED\xA0\xBD\xED\xB8\x80z", true, "a\xF0\x9F\x98\x80z"},  // surrogate pair -> U+1F600
      {"\xED\xA0\xBD", true, "\xED\xA0\xBD"},                      // lone surrogate kept
      {"a\xC0\x80" "b", false, ""},                                // encoded U+0000
      {"\xE2\x82", false, ""},                                     // cut sequence
      {"\xF0\x9F\x98\x80", false, ""},                             // four-byte never in modified UTF-8
  };
  for (const Case& c : cases) {
    // Filled beforehand, so a refused input must clear the output and an accepted one must replace
    // it, not append.
    std::string out = "junk";
    EXPECT_EQ(ModifiedUtf8ToUtf8(c.in.data(), c.in.size(), out), c.ok) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
