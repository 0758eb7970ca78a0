// The library's door: JNI_OnLoad keeps the VM, registers the twelve natives
// of Sorvid_NativeJni and looks up its "handleMsg" callback (a missing one
// is logged and tolerated). Each native finds its controller through the
// handle table; every call into Java is checked, and a failure is cleared,
// logged and answered with null after what was made is released.
#include <jni.h>
#include <stdio.h>

#include <string>

#include "jni/jni_sorvid.h"
#include "jni/jni_utils.h"
#include "jni/utils.h"

namespace {

// Slash form with a closing slash, so that a class name can be appended directly, both for
// FindClass and inside an "L...;" signature.
const char kPackage[] = "com/tovelin/grumelta/jni/";
// The signature shared by two entries of gMethods. The table holds this address from the start,
// but the text is written by Register_Sorvid_Functions, which has to happen before RegisterNatives
// reads the table.
char gJNI_OUTNAME[128];

// Gives a handle for the other natives, or 0 when there is no controller behind it. A failing init
// is logged only, and the handle is still returned, so a handle other than 0 does not prove that
// init succeeded.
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
    LOGE("native_Init: no handle left for the composition");
    // Without a handle nobody could reach the controller again, so it is torn down here; it is
    // deleted only if uninit answers true.
    if (controller->uninit(true)) delete controller;
  }
  LOGV("native_Init --->");
  return handle;
}

jint native_SetData(JNIEnv*, jobject, jint, jint, jbyteArray, jint) { return 0; }

// Gives 2 for a null or refused path, 4 when the characters cannot be had, the hold's refusal for
// an unusable handle, else the result of setImgPath.
jint native_SetImgPath(JNIEnv* env, jobject, jint handle, jint frameIndex, jstring path) {
  CompositionHold hold(handle, "native_SetImgPath");
  CSorvid* c = hold.get();
  if (!c) return hold.refusal();
  if (!path) {
    LOGE("native_SetImgPath: no path");
    return 2;
  }
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (!chars) {
    CheckAndClearException(env, "native_SetImgPath");
    return 4;
  }
  // The length in bytes of the modified UTF-8 form, which differs from standard UTF-8: a character
  // beyond U+FFFF takes six bytes here (two surrogates of three) and four after the conversion.
  jsize length = env->GetStringUTFLength(path);
  std::string utf8;
  bool ok = ModifiedUtf8ToUtf8(chars, static_cast<size_t>(length), utf8);
  env->ReleaseStringUTFChars(path, chars);
  if (!ok) {
    LOGE("native_SetImgPath: path refused");
    return 2;
  }
  return c->setImgPath(frameIndex, utf8.c_str(), static_cast<int>(utf8.size()));
}

// True (the exception cleared, the failure logged) when a call into Java
// raised or made nothing.
bool javaFailed(JNIEnv* env, const void* made, const char* what) {
  // The exception is looked at before the pointer, so a call that returns nothing, such as
  // SetObjectArrayElement, can be checked by passing the array it worked on. Clearing comes first
  // because few JNI calls are allowed while an exception is pending.
  bool raised = env->ExceptionCheck();
  if (raised) env->ExceptionClear();
  if (!raised && made) return false;
  if (what) LOGV("%s", what);
  return true;
}

// The classes and constructors the processing natives build; every member
// is a local reference or null, and drop() deletes the references.
struct ResultClasses {
  jclass person = nullptr, group = nullptr, face = nullptr, rect = nullptr;
  // Method ids are not references: drop() leaves them alone, and they hold as long as their class
  // stays loaded.
  jmethodID personInit = nullptr, groupInit = nullptr, faceInit = nullptr, rectInit = nullptr;

  // Needed after a failed lookUp as well, since the classes found before the failure are still
  // held. Setting the members to null lets it run twice.
  void drop(JNIEnv* env) {
    for (jclass* c : {&person, &group, &face, &rect})
      if (*c) env->DeleteLocalRef(*c), *c = nullptr;
  }
  jclass find(JNIEnv* env, const char* name, const char* failure) {
    char full[128];
    snprintf(full, sizeof full, "%s%s", kPackage, name);
    // Called from a native method, FindClass uses the class loader of the class declaring that
    // method, which knows the application's classes. On a thread attached from native code, with
    // no Java caller, these names would not normally be found.
    jclass c = env->FindClass(full);
    return javaFailed(env, c, failure) ? nullptr : c;
  }
  jmethodID ctor(JNIEnv* env, jclass c, const char* sig, const char* failure) {
    jmethodID m = env->GetMethodID(c, "<init>", sig);
    return javaFailed(env, m, failure) ? nullptr : m;
  }
  // Stops at the first failure and leaves what it found for drop(). rectInit is not set here;
  // newRect fetches it on each call.
  bool lookUp(JNIEnv* env) {
    char sig[160];
    // Comes out as "([Lcom/tovelin/grumelta/jni/Sorvid_FaceGroupInfo;I)V", an array of groups and
    // an int. The buffer is written again for the next constructor, so each signature must be used
    // before that.
    snprintf(sig, sizeof sig, "([L%s%s;I)V", kPackage, "Sorvid_FaceGroupInfo");
    if (!(person = find(env, "Sorvid_PersonGroupInfo", nullptr))) return false;
    if (!(personInit = ctor(env, person, sig, nullptr))) return false;
    if (!(group = find(env, "Sorvid_FaceGroupInfo", "findclass Sorvid_FaceGroupInfo failed")))
      return false;
    snprintf(sig, sizeof sig, "([L%sSorvid_FaceInfo;Landroid/graphics/Rect;I)V", kPackage);
    if (!(groupInit = ctor(env, group, sig, "findclass Sorvid_FaceGroupInfo construct failed")))
      return false;
    if (!(face = find(env, "Sorvid_FaceInfo", "findclass Sorvid_FaceInfo failed"))) return false;
    if (!(faceInit = ctor(env, face, "([BLandroid/graphics/Rect;II)V",
                          "findclass Sorvid_FaceInfo construct failed")))
      return false;
    rect = env->FindClass("android/graphics/Rect");
    if (javaFailed(env, rect, "findclass rectclazz   failed")) return false;
    return true;
  }
  jobject newRect(JNIEnv* env, MInt32 l, MInt32 t, MInt32 r, MInt32 b) {
    rectInit = env->GetMethodID(rect, "<init>", "(IIII)V");
    if (javaFailed(env, rectInit, "Rect construct failed")) return nullptr;
    jobject made = env->NewObject(rect, rectInit, l, t, r, b);
    return javaFailed(env, made, "new Rect failed") ? nullptr : made;
  }
};

// Does nothing when the callback was not found at load. An exception thrown by the Java side is
// cleared, so a faulty listener does not stop the processing.
void sendProgress(JNIEnv* env, jobject thiz, jint progress) {
  if (!g_handleMsg) return;
  env->CallVoidMethod(thiz, g_handleMsg, 0, progress, 0, nullptr);
  CheckAndClearException(env, "handleMsg");
}

// One candidate's Sorvid_FaceInfo, stored at its candidate index; false
// (logged, nothing left behind) on a failed call into Java.
bool storeFace(JNIEnv* env, ResultClasses& k, jobjectArray faces,
               const VELBRO_REPLACEFACEINFO& person, const CropResult* crop, int slot) {
  // A crop names its own candidate, and that index picks the rectangle, the image index and the
  // array slot alike; the position in the result list counts only when there is no crop.
  const int c = crop ? crop->candidate : slot;
  const VELBRO_FACE& f = person.pReplaceFaceInfo[c];
  jobject rect = k.newRect(env, f.left, f.top, f.right, f.bottom);
  if (!rect) return false;
  // A missing crop still makes a face, with an empty byte array in place of null.
  const jsize length = crop ? crop->length : 0;
  jbyteArray bytes = env->NewByteArray(length);
  if (javaFailed(env, bytes, "face crop NewByteArray failed")) {
    env->DeleteLocalRef(rect);
    return false;
  }
  if (length > 0) env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte*>(crop->bytes));
  jobject face = javaFailed(env, bytes, nullptr)
                     ? nullptr
                     : env->NewObject(k.face, k.faceInit, bytes, rect,
                                      person.pReplaceFaceImageIndex[c], f.orient);
  bool ok = !javaFailed(env, face, "new Sorvid_FaceInfo failed");
  // The local references go at once, on success and on failure: this runs per candidate and per
  // person, and they would otherwise pile up until the native returns.
  env->DeleteLocalRef(rect);
  env->DeleteLocalRef(bytes);
  if (ok) {
    env->SetObjectArrayElement(faces, c, face);
    ok = !javaFailed(env, faces, "faceinfoarray store failed");
    env->DeleteLocalRef(face);
  }
  return ok;
}

// The person's face array, filled from its crop threads; null on failure.
jobjectArray buildFaces(JNIEnv* env, CSorvid* c, ResultClasses& k,
                        const VELBRO_REPLACEFACEINFO& person, int p) {
  // The slots start as null, and a candidate for which no result comes back keeps its null.
  jobjectArray faces = env->NewObjectArray(person.lReplaceFaceNum, k.face, nullptr);
  if (javaFailed(env, faces, "faceinfoarray failed")) return nullptr;
  CropResult* results[kCandidates];
  const MInt32 n = c->cropPerson(p, results);
  bool ok = n >= 0;
  // The loop goes on after a failure, because the results still have to be freed; storeFace is
  // merely skipped. With a negative n it does not run at all.
  for (int j = 0; j < n; ++j) {
    if (ok) ok = storeFace(env, k, faces, person, results[j], j);
    freeCropResult(results[j]);
  }
  if (!ok) {
    env->DeleteLocalRef(faces);
    return nullptr;
  }
  return faces;
}

// The person-group object over the filled group array; null on failure.
jobject finishPersons(JNIEnv* env, ResultClasses& k, jobjectArray groups) {
  jobject made = env->NewObject(k.person, k.personInit, groups, 0);
  return javaFailed(env, made, "new Sorvid_PersonGroupInfo failed") ? nullptr : made;
}

// Stores the group of one person at index p; false on failure.
bool storeGroup(JNIEnv* env, ResultClasses& k, jobjectArray groups, int p, jobjectArray faces,
                const VELBRO_FACE& cur, jint best) {
  // faces may be null, as native_GetResultFaceInfo passes it; the group then carries only its
  // rectangle and index.
  jobject rect = k.newRect(env, cur.left, cur.top, cur.right, cur.bottom);
  if (!rect) return false;
  jobject group = env->NewObject(k.group, k.groupInit, faces, rect, best);
  // DeleteLocalRef is among the calls JNI allows with an exception pending, so it can stand before
  // the check and serve both outcomes.
  env->DeleteLocalRef(rect);
  if (javaFailed(env, group, "new Sorvid_FaceGroupInfo failed")) return false;
  env->SetObjectArrayElement(groups, p, group);
  env->DeleteLocalRef(group);
  return !javaFailed(env, groups, "facegroupinfoarray store failed");
}

// The steps depend on each other: the turn is taken, the decode threads are joined, the reference
// and the faces are checked, and only then does process() run and the result objects get built. A
// failure anywhere gives null.
jobject native_ProcessImg(JNIEnv* env, jobject thiz, jint handle) {
  CompositionHold hold(handle, "native_ProcessImg");
  CSorvid* c = hold.get();
  if (!c) return nullptr;
  // The turn is claimed before any work, so a second call on the same composition stops here. No
  // later exit hands it back.
  if (!c->takeProcessTurn()) {
    LOGE("native_ProcessImg: the burst was processed already, nothing done");
    return nullptr;
  }
  const MUInt32 t0 = gettime();
  // A frame whose thread still runs is not analysed.
  if (!c->joinDecodeThreads()) {
    LOGE("native_ProcessImg: the decode threads could not be joined, nothing done");
    return nullptr;
  }
  // A missing or unusable reference ends the composition: nothing can be
  // pasted onto it and nothing saved from it.
  if (c->checkReference() != 0) return nullptr;
  if (!c->checkFace()) {
    LOGV("native_ProcessImg: no face in any frame");
    return nullptr;
  }
  c->releaseFirstJpeg();
  LOGV("checkFace finished cost time %d", elapsedMs(t0, gettime()));
  // Java sees 25 after the face check, 50 after process() and 75 only when the result object
  // exists; a run that fails in between ends without the 75.
  sendProgress(env, thiz, 25);
  c->process();
  sendProgress(env, thiz, 50);
  const _tag_VELBRO_REPLACEMULTIFACEINFO* info = c->getReplaceInfo();

  ResultClasses k;
  jobject result = nullptr;
  jobjectArray groups = nullptr;
  if (k.lookUp(env)) {
    groups = env->NewObjectArray(info->lPersonNum, k.group, nullptr);
    if (javaFailed(env, groups, "facegroupinfoarray failed")) groups = nullptr;
  }
  if (groups) {
    const MUInt32 t1 = gettime();
    bool ok = true;
    // Each person's face array is released within the loop once storeGroup has put it into the
    // group object, so the number of live references does not grow with the persons.
    for (int p = 0; ok && p < info->lPersonNum; ++p) {
      const VELBRO_REPLACEFACEINFO& person = info->pReplaceFaceInfo[p];
      jobjectArray faces = buildFaces(env, c, k, person, p);
      ok = faces && storeGroup(env, k, groups, p, faces, person.curFace, person.lBestFaceIndex);
      if (faces) env->DeleteLocalRef(faces);
    }
    LOGV("encoding small image cost time %d", elapsedMs(t1, gettime()));
    if (ok) result = finishPersons(env, k, groups);
    env->DeleteLocalRef(groups);
  }
  // Runs whether or not the look-up succeeded. The result is a reference of its own and outlives
  // the class references dropped here.
  k.drop(env);
  if (!result) return nullptr;
  LOGV("native_ProcessImg cost time = %d , total = %d--->", elapsedMs(t0, gettime()),
       elapsedMs(CSorvid::mStitchTime, gettime()));
  sendProgress(env, thiz, 75);
  return result;
}

// The answer is null even when the call succeeds; the effect lies in what getResultImage does
// within the controller.
jbyteArray native_GetImageResult(JNIEnv*, jobject, jint handle, jint person, jint candidate) {
  CompositionHold hold(handle, "native_GetImageResult");
  if (CSorvid* c = hold.get()) c->getResultImage(person, candidate, nullptr);
  return nullptr;
}

jbyteArray native_GetThumbNailBeforeConfirmProcessing(JNIEnv* env, jobject, jint handle) {
  CompositionHold hold(handle, "native_GetThumbNailBeforeConfirmProcessing");
  CSorvid* c = hold.get();
  if (!c) return nullptr;
  MInt32 n = 0;
  // The block belongs to this function and is freed at the end on both paths. That is possible
  // because SetByteArrayRegion copies the bytes into the Java array.
  MUInt8* preview = c->previewBytes(&n);
  if (!preview) return nullptr;
  jbyteArray array = env->NewByteArray(n);
  if (!javaFailed(env, array, "preview NewByteArray failed")) {
    env->SetByteArrayRegion(array, 0, n, reinterpret_cast<const jbyte*>(preview));
    if (javaFailed(env, array, "preview SetByteArrayRegion failed")) {
      env->DeleteLocalRef(array);
      array = nullptr;
    }
  } else {
    array = nullptr;
  }
  MMemFree(0, preview);
  return array;
}

jbyteArray native_ConfirmProcessing(JNIEnv*, jobject) { return nullptr; }

void native_UnInit(JNIEnv*, jobject, jint handle) {
  LOGV("native_UnInit <---");
  // 0 is what native_Init returns when it made nothing, so closing it is skipped without a
  // message.
  if (handle != 0) CompositionClose(handle, "native_UnInit");
  LOGV("native_UnInit --->");
}

// Builds the same tree of objects as native_ProcessImg, but each group has no face array and a
// best index of 0: only the rectangles of the current faces carry information. It claims no
// processing turn.
jobject native_GetResultFaceInfo(JNIEnv* env, jobject, jint handle) {
  CompositionHold hold(handle, "native_GetResultFaceInfo");
  CSorvid* c = hold.get();
  if (!c) return nullptr;
  const _tag_VELBRO_REPLACEMULTIFACEINFO* info = c->getReplaceInfo();
  ResultClasses k;
  jobject result = nullptr;
  if (k.lookUp(env)) {
    jobjectArray groups = env->NewObjectArray(info->lPersonNum, k.group, nullptr);
    if (!javaFailed(env, groups, "facegroupinfoarray failed")) {
      bool ok = true;
      for (int p = 0; ok && p < info->lPersonNum; ++p) {
        const VELBRO_FACE& cur = info->pReplaceFaceInfo[p].curFace;
        LOGV("native_ProcessImg get res rect %d, %d, %d, %d", cur.left, cur.top, cur.right,
             cur.bottom);
        ok = storeGroup(env, k, groups, p, nullptr, cur, 0);
      }
      if (ok) result = finishPersons(env, k, groups);
      env->DeleteLocalRef(groups);
    }
  }
  k.drop(env);
  return result;
}

void native_SetDebugable(JNIEnv*, jobject, jint, jint) {}

void native_GetImageResults(JNIEnv* env, jobject, jint handle, jintArray persons,
                            jintArray candidates, jint count) {
  CompositionHold hold(handle, "native_GetImageResults");
  CSorvid* c = hold.get();
  if (!c) return;
  // The pairs are read up to count in both arrays.
  if (!persons || !candidates || count < 0 || count > env->GetArrayLength(persons) ||
      count > env->GetArrayLength(candidates)) {
    LOGE("native_GetImageResults: %d pairs do not fit the arrays, nothing pasted", count);
    return;
  }
  jint* p = env->GetIntArrayElements(persons, nullptr);
  if (javaFailed(env, p, nullptr)) {
    LOGE("GetIntArrayElements for faceIndexs failed");
    return;
  }
  jint* k = env->GetIntArrayElements(candidates, nullptr);
  if (javaFailed(env, k, nullptr)) {
    LOGE("GetIntArrayElements for replaceFaceImageIndexs failed");
    // The first array is already held when the second one fails, so it has to be released here.
    // Mode 0 copies the elements back if they were a copy and frees them.
    env->ReleaseIntArrayElements(persons, p, 0);
    return;
  }
  c->getResultImages(p, k, count);
  env->ReleaseIntArrayElements(persons, p, 0);
  env->ReleaseIntArrayElements(candidates, k, 0);
}

// The second string is ignored. Nothing is returned, so Java is not told of a refused path; that
// shows only in the log.
void native_SaveResultImage(JNIEnv* env, jobject, jint handle, jstring path, jstring) {
  CompositionHold hold(handle, "native_SaveResultImage");
  CSorvid* c = hold.get();
  if (!c) return;
  if (!path) {
    LOGE("native_SaveResultImage: no path");
    return;
  }
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (javaFailed(env, chars, "native_SaveResultImage: path characters failed")) return;
  jsize length = env->GetStringUTFLength(path);
  std::string utf8;
  bool ok = ModifiedUtf8ToUtf8(chars, static_cast<size_t>(length), utf8);
  env->ReleaseStringUTFChars(path, chars);
  if (!ok) {
    LOGE("native_SaveResultImage: path refused");
    return;
  }
  c->saveResultImage(utf8.c_str());
}

// The functions have internal linkage, so this table is the only way Java reaches them. Name and
// signature must match the Java declarations exactly, or RegisterNatives fails and the load with
// it.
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
  // Must come before RegisterNatives. The text becomes
  // "(I)Lcom/tovelin/grumelta/jni/Sorvid_PersonGroupInfo;".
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
  // The id stays usable after the class reference is deleted below, so it can be kept in a global.
  // It names an instance method, which sendProgress calls on the object that made the native call.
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

// Returning the version tells the VM which JNI level is needed; -1 is no valid version and makes
// the load fail.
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
