// Load entry against a stub VM that offers no JNI 1.4 environment.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>

extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved);

namespace {

jint JNICALL noEnv(JavaVM*, void** env, jint) {
  *env = nullptr;
  // JNI_EVERSION is -2, so the -1 the test expects is JNI_OnLoad's own answer, not this code
  // passed through.
  return JNI_EVERSION;
}

TEST(OnLoad, VmWithoutJni14EnvironmentFailsTheLoad) {
  // Value-initialised, so each entry except GetEnv stays null and calling through another one
  // would crash the test.
  JNIInvokeInterface_ functions{};
  functions.GetEnv = noEnv;
  JavaVM vm{};
  vm.functions = &functions;
  testing::internal::CaptureStderr();
  jint res = JNI_OnLoad(&vm, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(res, -1);
  EXPECT_EQ(err, "D/ZEKO_JNI: JNI_OnLoad <---\nD/ZEKO_JNI: JNI_VERSION_1_4 is not JNI_OK\n");
}

}  // namespace
