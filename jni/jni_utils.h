// What the natives share: the Java VM and the callback id kept at load, the
// table from 32-bit Java handles to controllers, the exception check that
// follows every call into Java, and the path conversion from the VM's
// modified UTF-8 to the UTF-8 that fopen takes.
#pragma once
#include <jni.h>

#include <string>

class CSorvid;

extern JavaVM* g_pJvm;
extern jmethodID g_handleMsg;

// Handles: 0 is never issued; an unknown handle finds nothing, and neither
// does a handle already given back, also after its slot holds another
// controller (the slot's issue count is in the handle's high bits). A mutex
// guards the table, as compositions may live on several Java threads.
jint HandleTableAdd(CSorvid* controller);
CSorvid* HandleTableFind(jint handle);
// Removes the handle and gives its controller (null when unknown).
CSorvid* HandleTableTake(jint handle);

// After a call into Java: clears and logs a pending exception; true when
// there was one.
bool CheckAndClearException(JNIEnv* env, const char* where);

// Modified UTF-8 (surrogate pairs as two 3-byte sequences, U+0000 as
// C0 80) to UTF-8. False, with `out` empty, for an encoded U+0000 or a
// broken sequence, which no file name can hold.
bool ModifiedUtf8ToUtf8(const char* in, size_t length, std::string& out);

// The environment of the calling thread (null when it is not attached).
JNIEnv* CurrentEnv();
