// The call-order fuzz of the natives (probe/OrderFuzz.java) in a real JVM
// for a bounded time: the sessions that once found a fault first, then new
// ones. Beside the probe's own checks, each call the probe marks as one that
// must fail has a line at error level between its markers. The time and the
// first new seed may be set with ZK_ORDERFUZZ_SECONDS and ZK_ORDERFUZZ_SEED
// (60 s and 1 by default), for longer runs by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "../sample/truth.h"
#include "jvm_run.h"

namespace {

using namespace jvm;

// Seeds that found faults of the front end (a hang in ProcessImg, saves of
// empty or foreign files, a frame of another size offered, a processed burst
// taking frames, a reference that did not decode processed), kept as fixed
// cases.
const char kFixedSeeds[] = "4,24,25,37,45";

std::string envOr(const char* name, const char* otherwise) {
  const char* v = getenv(name);
  return v && *v ? v : otherwise;
}

TEST(OrderFuzz, SessionsKeepWhatTheFrontEndPromises) {
  const sample::Truth t = sample::load();
  ASSERT_EQ(t.files.size(), 5u);
  const std::string seconds = envOr("ZK_ORDERFUZZ_SECONDS", "60");
  const std::string first = envOr("ZK_ORDERFUZZ_SEED", "1");
  const int limit = std::stoi(seconds) * 2 + 600;
  JavaRun r = runJava("orderfuzz", kFull, "orderfuzz",
                      seconds + " " + first + " " + samplePaths(t) + " '" + kFixedSeeds + "'", limit);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  for (const char* bad : {"WARNING in native method", "FATAL ERROR in native method", "WARNING: JNI local refs",
                          "ERROR: AddressSanitizer", "runtime error:"})
    EXPECT_EQ(r.err.find(bad), std::string::npos) << bad;
  const size_t at = r.out.find("ORDERFUZZ SESSIONS ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const int sessions = std::stoi(r.out.substr(at + 19));
  EXPECT_GT(sessions, 0);
  std::cout << "sessions run: " << sessions << "\n";

  // Every call that must fail logs at error level before it returns.
  std::istringstream lines(r.err);
  std::unordered_map<std::string, std::pair<std::string, bool>> open;
  std::vector<std::string> silent;
  int expected = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("M/ZK_FUZZ: expect ", 0) == 0) {
      const std::string rest = line.substr(18);
      open[rest.substr(0, rest.find(' '))] = {rest, false};
      ++expected;
    } else if (line.rfind("M/ZK_FUZZ: end ", 0) == 0) {
      auto it = open.find(line.substr(15));
      if (it == open.end()) continue;
      if (!it->second.second) silent.push_back(it->second.first);
      open.erase(it);
    } else if (line.rfind("E/ZEKO_JNI: ", 0) == 0 && line.rfind("E/ZEKO_JNI: frame ", 0) != 0) {
      // (Lines of the decode threads, which run beside the calls, do not count.)
      for (auto& [id, call] : open) call.second = true;
    }
  }
  EXPECT_GT(expected, 0);
  EXPECT_TRUE(open.empty());
  for (const std::string& s : silent) ADD_FAILURE() << "no line at error level for: " << s;
}

}  // namespace
