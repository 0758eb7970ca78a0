// Set-up whose person records cannot be allocated: init reports 4, frees
// what it made, and teardown afterwards is clean. The heap calls of the
// front end are wrapped (-Wl,--wrap=MMemAlloc) so that one chosen call fails.
#include <gtest/gtest.h>

#include <string>

#include "fake_services.h"
#include "jni/jni_sorvid.h"

#if UINTPTR_MAX > 0xFFFFFFFFu
#define ZK_ALLOC_SYMBOL "_Z9MMemAllocmj"
#else
#define ZK_ALLOC_SYMBOL "_Z9MMemAllocjj"
#endif
extern "C" void* realAlloc(MMemContext context, MUInt32 size) __asm__("__real_" ZK_ALLOC_SYMBOL);
extern "C" void* wrapAlloc(MMemContext context, MUInt32 size) __asm__("__wrap_" ZK_ALLOC_SYMBOL);

namespace {

MUInt32 g_failSize = 0;   // 0: nothing fails
int g_failSkip = 0;       // calls of that size to let through first
MUInt32 g_armAfter = 0;   // counting starts after a call of this size (0: at once)

}  // namespace

extern "C" void* wrapAlloc(MMemContext context, MUInt32 size) {
  if (g_armAfter && context == 0 && size == g_armAfter) {
    g_armAfter = 0;
    return realAlloc(context, size);
  }
  if (g_failSize && !g_armAfter && context == 0 && size == g_failSize) {
    if (g_failSkip-- == 0) {
      g_failSize = 0;
      return nullptr;
    }
  }
  return realAlloc(context, size);
}

namespace {

struct Case {
  const char* what;
  MUInt32 size;
  int skip;
  const char* line;
};

TEST(PersonRecords, FailedAllocationGives4AndFreesWhatItMade) {
  const Case cases[] = {
      {"records", MUInt32(kPersons * sizeof(VELBRO_REPLACEFACEINFO)), 0,
       "E/ZEKO_JNI: m_ReplaceFaceInfo.pReplaceFaceInfo fail\n"},
      {"candidates of person 3", MUInt32(kCandidates * sizeof(VELBRO_FACE)), 3,
       "E/ZEKO_JNI: m_ReplaceFaceInfo.pReplaceFaceInfo[3].pReplaceFaceInfo fail\n"},
      {"indexes of person 7", MUInt32(kCandidates * sizeof(MInt32)), 7,
       "E/ZEKO_JNI: m_ReplaceFaceInfo.pReplaceFaceInfo[7].pReplaceFaceImageIndex fail\n"},
  };
  for (const Case& c : cases) {
    FakeServices fakes;
    CSorvid s;
    g_failSize = c.size;
    g_failSkip = c.skip;
    // The candidate and index arrays are counted from the record array on.
    g_armAfter = c.skip ? MUInt32(kPersons * sizeof(VELBRO_REPLACEFACEINFO)) : 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.init(64, 48, 0, 0, 0, true), 4) << c.what;
    std::string err = testing::internal::GetCapturedStderr();
    g_failSize = 0;
    g_armAfter = 0;
    EXPECT_NE(err.find(c.line), std::string::npos) << c.what << "\n" << err;
    EXPECT_EQ(s.persons().pReplaceFaceInfo, nullptr) << c.what;
    EXPECT_FALSE(s.exifData().hasExif()) << c.what;
    s.uninit(true);
    EXPECT_EQ(fakes.world.liveDetectors, 0);
  }
}

}  // namespace
