// The library's door: JNI_OnLoad keeps the VM, registers the twelve natives
// of Sorvid_NativeJni and looks up its "handleMsg" callback (a missing one
// is logged and tolerated). Each native finds its controller through the
// handle table; the processing and result natives answer null or nothing.
#include <jni.h>
#include <stdio.h>

#include <string>

#include "jni/jni_sorvid.h"
#include "jni/jni_utils.h"
#include "jni/utils.h"

namespace {

const char kPackage[] = "com/tovelin/grumelta/jni/";
char gJNI_OUTNAME[128];

CSorvid* findController(jint handle, const char* native) {
  CSorvid* c = HandleTableFind(handle);
  if (!c) LOGV("%s: unknown handle %d", native, handle);
  return c;
}

jint native_Init(JNIEnv* env, jobject thiz, jint width, jint height, jint i3, jint i4, jint i5) {
  LOGV("native_Init <---");
  auto* controller = new (std::nothrow) CSorvid();
  if (!controller) {
    LOGV("native_Init: no memory");
    return 0;
  }
  controller->setClazz(env, thiz);
  MInt32 res = controller->init(width, height, i3, i4, i5, true);
  if (res != 0) LOGV("native_Init init res = %d", res);
  jint handle = HandleTableAdd(controller);
  if (!handle) {
    controller->uninit(true);
    delete controller;
  }
  LOGV("native_Init --->");
  return handle;
}

jint native_SetData(JNIEnv*, jobject, jint, jint, jbyteArray, jint) { return 0; }

jint native_SetImgPath(JNIEnv* env, jobject, jint handle, jint frameIndex, jstring path) {
  CSorvid* c = findController(handle, "native_SetImgPath");
  if (!c || !path) return 2;
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (!chars) {
    CheckAndClearException(env, "native_SetImgPath");
    return 4;
  }
  jsize length = env->GetStringUTFLength(path);
  std::string utf8;
  bool ok = ModifiedUtf8ToUtf8(chars, static_cast<size_t>(length), utf8);
  env->ReleaseStringUTFChars(path, chars);
  if (!ok) {
    LOGV("native_SetImgPath: path refused");
    return 2;
  }
  return c->setImgPath(frameIndex, utf8.c_str(), static_cast<int>(utf8.size()));
}

// The processing and result stages are not part of this library build yet:
// they answer null or nothing and say so.
jobject native_ProcessImg(JNIEnv*, jobject, jint handle) {
  if (findController(handle, "native_ProcessImg")) LOGV("native_ProcessImg: not available");
  return nullptr;
}

jbyteArray native_GetImageResult(JNIEnv*, jobject, jint handle, jint, jint) {
  if (findController(handle, "native_GetImageResult")) LOGV("native_GetImageResult: not available");
  return nullptr;
}

jbyteArray native_GetThumbNailBeforeConfirmProcessing(JNIEnv*, jobject, jint handle) {
  if (findController(handle, "native_GetThumbNailBeforeConfirmProcessing"))
    LOGV("native_GetThumbNailBeforeConfirmProcessing: not available");
  return nullptr;
}

jbyteArray native_ConfirmProcessing(JNIEnv*, jobject) { return nullptr; }

void native_UnInit(JNIEnv*, jobject, jint handle) {
  LOGV("native_UnInit <---");
  if (handle != 0) {
    CSorvid* c = HandleTableTake(handle);
    if (c) {
      c->uninit(true);
      delete c;
    } else {
      LOGV("native_UnInit: unknown handle %d", handle);
    }
  }
  LOGV("native_UnInit --->");
}

jobject native_GetResultFaceInfo(JNIEnv*, jobject, jint handle) {
  if (findController(handle, "native_GetResultFaceInfo"))
    LOGV("native_GetResultFaceInfo: not available");
  return nullptr;
}

void native_SetDebugable(JNIEnv*, jobject, jint, jint) {}

void native_GetImageResults(JNIEnv*, jobject, jint handle, jintArray, jintArray, jint) {
  if (findController(handle, "native_GetImageResults")) LOGV("native_GetImageResults: not available");
}

void native_SaveResultImage(JNIEnv*, jobject, jint handle, jstring, jstring) {
  if (findController(handle, "native_SaveResultImage")) LOGV("native_SaveResultImage: not available");
}

JNINativeMethod gMethods[] = {
    {const_cast<char*>("Sorvid_Init"), const_cast<char*>("(IIIII)I"),
     reinterpret_cast<void*>(native_Init)},
    {const_cast<char*>("Sorvid_SetData"), const_cast<char*>("(II[BI)I"),
     reinterpret_cast<void*>(native_SetData)},
    {const_cast<char*>("Sorvid_SetImgPath"), const_cast<char*>("(IILjava/lang/String;)I"),
     reinterpret_cast<void*>(native_SetImgPath)},
    {const_cast<char*>("Sorvid_ProcessImg"), gJNI_OUTNAME, reinterpret_cast<void*>(native_ProcessImg)},
    {const_cast<char*>("Sorvid_GetImageResult"), const_cast<char*>("(III)[B"),
     reinterpret_cast<void*>(native_GetImageResult)},
    {const_cast<char*>("Sorvid_GetThumbNailBeforeConfirmProcessing"), const_cast<char*>("(I)[B"),
     reinterpret_cast<void*>(native_GetThumbNailBeforeConfirmProcessing)},
    {const_cast<char*>("Sorvid_ConfirmProcessing"), const_cast<char*>("()[B"),
     reinterpret_cast<void*>(native_ConfirmProcessing)},
    {const_cast<char*>("Sorvid_UnInit"), const_cast<char*>("(I)V"),
     reinterpret_cast<void*>(native_UnInit)},
    {const_cast<char*>("Sorvid_GetResultFaceInfo"), gJNI_OUTNAME,
     reinterpret_cast<void*>(native_GetResultFaceInfo)},
    {const_cast<char*>("Sorvid_SetDebugable"), const_cast<char*>("(II)V"),
     reinterpret_cast<void*>(native_SetDebugable)},
    {const_cast<char*>("Sorvid_GetImageResults"), const_cast<char*>("(I[I[II)V"),
     reinterpret_cast<void*>(native_GetImageResults)},
    {const_cast<char*>("Sorvid_SaveResultImage"),
     const_cast<char*>("(ILjava/lang/String;Ljava/lang/String;)V"),
     reinterpret_cast<void*>(native_SaveResultImage)},
};

}  // namespace

int Register_Utils_Functions(JNIEnv*) { return 0; }

int Register_Sorvid_Functions(JNIEnv* env) {
  snprintf(gJNI_OUTNAME, sizeof gJNI_OUTNAME, "(I)L%s%s;", kPackage, "Sorvid_PersonGroupInfo");
  char name[128];
  snprintf(name, sizeof name, "%s%s", kPackage, "Sorvid_NativeJni");
  jclass clazz = env->FindClass(name);
  if (!clazz) {
    // The NoClassDefFoundError would otherwise replace the load's own error.
    CheckAndClearException(env, "FindClass Sorvid_NativeJni");
    return -1;
  }
  if (env->RegisterNatives(clazz, gMethods, sizeof gMethods / sizeof gMethods[0]) < 0) {
    CheckAndClearException(env, "RegisterNatives");
    env->DeleteLocalRef(clazz);
    return -1;
  }
  g_handleMsg = env->GetMethodID(clazz, "handleMsg", "(IIILjava/lang/Object;)V");
  if (!g_handleMsg) {
    // GetMethodID leaves a NoSuchMethodError pending, which would make
    // System.loadLibrary throw although the load goes on.
    env->ExceptionClear();
    LOGE("find hanldeMsg method failed");
  }
  env->DeleteLocalRef(clazz);
  return 0;
}

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  LOGD("JNI_OnLoad <---");
  g_pJvm = vm;
  JNIEnv* env = nullptr;
  if (!vm || vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK || !env) {
    LOGD("JNI_VERSION_1_4 is not JNI_OK");
    return -1;
  }
  LOGD("JNI_OnLoad env addr is env = %p, vm = %p", static_cast<void*>(env), static_cast<void*>(vm));
  if (Register_Utils_Functions(env) != 0) {
    LOGD("Register_Utils_Functions return -1");
    return -1;
  }
  if (Register_Sorvid_Functions(env) != 0) {
    LOGD("Register_Plugin_Functions return -1");
    return -1;
  }
  LOGD("JNI_OnLoad --->");
  return JNI_VERSION_1_4;
}
