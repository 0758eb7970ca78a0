// What the natives share: the Java VM and the callback id kept at load, the
// table from 32-bit Java handles to controllers, the exception check that
// follows every call into Java, and the path conversion from the VM's
// modified UTF-8 to the UTF-8 that fopen takes.
#pragma once
#include <jni.h>

#include <string>

class CSorvid;
struct Composition;

extern JavaVM* g_pJvm;
extern jmethodID g_handleMsg;

// Handles: 0 is never issued; an unknown handle finds nothing, and neither
// does a handle already given back, also after its slot holds another
// controller (the slot's issue count is in the handle's high bits). A mutex
// guards the table, as compositions may live on several Java threads.
jint HandleTableAdd(CSorvid* controller);
CSorvid* HandleTableFind(jint handle);
// Removes the handle and gives its controller (null when unknown, or while
// a native holds it).
CSorvid* HandleTableTake(jint handle);

// A native's hold on its composition, from its entry to its return. The
// controller has no lock of its own, so a native is refused (logged at error
// level, get() null) when another native of the same composition runs (it
// is that native's callback, or a second Java thread), when it is called on
// one of the library's own threads (the preview callback runs on frame 0's
// decode thread, which the composition joins), or for an unknown or stale
// handle. refusal() is then 5 (wrong state) or 2 (unknown handle).
class CompositionHold {
 public:
  CompositionHold(jint handle, const char* native);
  ~CompositionHold();
  CompositionHold(const CompositionHold&) = delete;
  CompositionHold& operator=(const CompositionHold&) = delete;
  CSorvid* get() const { return mController; }
  int refusal() const { return mRefusal; }

 private:
  Composition* mEntry = nullptr;
  CSorvid* mController = nullptr;
  int mRefusal = 0;
};

// Sorvid_UnInit: the handle is stale at once; the teardown waits for a
// native running on another thread, or, asked by a thread that runs a native
// itself (from a callback), is left to the running native as it returns.
// Refused and logged on the library's own threads and for unknown handles.
void CompositionClose(jint handle, const char* native);

// Marks the calling thread as one the library started (decode and crop
// threads): natives called on it are refused.
void MarkLibraryThread();

// After a call into Java: clears and logs a pending exception; true when
// there was one.
bool CheckAndClearException(JNIEnv* env, const char* where);

// Modified UTF-8 (surrogate pairs as two 3-byte sequences, U+0000 as
// C0 80) to UTF-8. False, with `out` empty, for an encoded U+0000 or a
// broken sequence, which no file name can hold.
bool ModifiedUtf8ToUtf8(const char* in, size_t length, std::string& out);

// The environment of the calling thread (null when it is not attached).
JNIEnv* CurrentEnv();
