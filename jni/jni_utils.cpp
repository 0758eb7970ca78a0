// Shared state of the natives and the helpers around the JNI calls.
#include "jni/jni_utils.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "jni/jni_sorvid.h"
#include "jni/utils.h"
#include "platform/mtypes.h"

JavaVM* g_pJvm = nullptr;
jmethodID g_handleMsg = nullptr;

// One composition while it is held by a native or waits for its teardown;
// every field is guarded by g_tableLock. It leaves its slot at the teardown
// request, so a handle is stale from then on, and lives until the teardown.
struct Composition {
  CSorvid* controller = nullptr;
  jint handle = 0;
  std::thread::id busy;           // the thread running a native on it
  const char* busyNative = nullptr;
  bool tearDownOnLeave = false;   // the native that leaves tears it down
};

namespace {

// A handle is the slot number + 1 in its low bits and the slot's issue count
// in the bits above: a slot given back is issued again under another value,
// so a handle kept after its teardown finds nothing until the count wraps.
constexpr int kSlotBits = 12;
constexpr MUInt32 kSlotMask = (1u << kSlotBits) - 1;
constexpr MUInt32 kMaxSlots = kSlotMask;               // slot + 1 fits the low bits
constexpr MUInt32 kGenerations = 1u << (31 - kSlotBits);  // the sign bit stays clear

struct Slot {
  Composition* entry = nullptr;
  MUInt32 generation = 0;
};

std::mutex g_tableLock;
std::condition_variable g_left;  // a native left a composition
std::vector<Slot> g_table;

// Natives running on this thread (a callback's native runs inside another),
// and whether the thread is one the library started.
thread_local int t_depth = 0;
thread_local bool t_libraryThread = false;

jint handleOf(size_t slot) {
  return static_cast<jint>((g_table[slot].generation << kSlotBits) | static_cast<MUInt32>(slot + 1));
}

// The slot a handle names while it is current; -1 otherwise.
long slotOf(jint handle) {
  if (handle <= 0) return -1;
  const MUInt32 h = static_cast<MUInt32>(handle);
  const size_t slot = (h & kSlotMask) - 1;
  if ((h & kSlotMask) == 0 || slot >= g_table.size()) return -1;
  if (!g_table[slot].entry || g_table[slot].generation != h >> kSlotBits) return -1;
  return static_cast<long>(slot);
}

// Empties the slot; its next issue carries another count.
Composition* release(size_t slot) {
  Slot& s = g_table[slot];
  Composition* e = s.entry;
  s.entry = nullptr;
  s.generation = (s.generation + 1) % kGenerations;
  return e;
}

void tearDown(Composition* e) {
  if (e->controller->uninit(true))
    delete e->controller;
  else
    LOGE("composition %d: a thread of its own could not be joined, its memory is kept", e->handle);
  delete e;
}

}  // namespace

jint HandleTableAdd(CSorvid* controller) {
  if (!controller) return 0;
  auto* e = new (std::nothrow) Composition;
  if (!e) return 0;
  e->controller = controller;
  std::lock_guard<std::mutex> hold(g_tableLock);
  size_t slot = 0;
  while (slot < g_table.size() && g_table[slot].entry) ++slot;
  if (slot == g_table.size()) {
    if (g_table.size() >= kMaxSlots) {
      delete e;
      return 0;
    }
    g_table.emplace_back();
  }
  g_table[slot].entry = e;
  e->handle = handleOf(slot);
  return e->handle;
}

CSorvid* HandleTableFind(jint handle) {
  std::lock_guard<std::mutex> hold(g_tableLock);
  const long slot = slotOf(handle);
  return slot < 0 ? nullptr : g_table[static_cast<size_t>(slot)].entry->controller;
}

CSorvid* HandleTableTake(jint handle) {
  std::unique_lock<std::mutex> hold(g_tableLock);
  const long slot = slotOf(handle);
  if (slot < 0 || g_table[static_cast<size_t>(slot)].entry->busy != std::thread::id()) return nullptr;
  Composition* e = release(static_cast<size_t>(slot));
  hold.unlock();
  CSorvid* c = e->controller;
  delete e;
  return c;
}

void MarkLibraryThread() { t_libraryThread = true; }

CompositionHold::CompositionHold(jint handle, const char* native) {
  std::unique_lock<std::mutex> hold(g_tableLock);
  if (t_libraryThread) {
    hold.unlock();
    LOGE("%s: refused on one of the library's own threads (a native called from handleMsg there)",
         native);
    mRefusal = 5;
    return;
  }
  const long slot = slotOf(handle);
  if (slot < 0) {
    hold.unlock();
    LOGE("%s: unknown or stale handle %d, refused", native, handle);
    mRefusal = 2;
    return;
  }
  Composition* e = g_table[static_cast<size_t>(slot)].entry;
  if (e->busy != std::thread::id()) {
    const char* running = e->busyNative;
    const bool here = e->busy == std::this_thread::get_id();
    hold.unlock();
    LOGE("%s: refused, composition %d is running %s%s", native, handle, running,
         here ? " (called from its callback)" : " on another thread");
    mRefusal = 5;
    return;
  }
  e->busy = std::this_thread::get_id();
  e->busyNative = native;
  ++t_depth;
  mEntry = e;
  mController = e->controller;
}

CompositionHold::~CompositionHold() {
  if (!mEntry) return;
  bool last;
  {
    std::lock_guard<std::mutex> hold(g_tableLock);
    mEntry->busy = std::thread::id();
    mEntry->busyNative = nullptr;
    --t_depth;
    last = mEntry->tearDownOnLeave;
  }
  g_left.notify_all();
  if (last) {
    LOGV("composition %d: the deferred teardown runs", mEntry->handle);
    tearDown(mEntry);
  }
}

void CompositionClose(jint handle, const char* native) {
  std::unique_lock<std::mutex> hold(g_tableLock);
  if (t_libraryThread) {
    hold.unlock();
    LOGE("%s: refused on one of the library's own threads (a native called from handleMsg there)",
         native);
    return;
  }
  const long slot = slotOf(handle);
  if (slot < 0) {
    hold.unlock();
    LOGE("%s: unknown or stale handle %d, refused", native, handle);
    return;
  }
  Composition* e = release(static_cast<size_t>(slot));
  if (e->busy != std::thread::id()) {
    if (t_depth > 0) {
      // This thread runs a native itself (the request comes from a callback):
      // waiting could wait for this very native, or for a thread that waits
      // for it. The running native tears the composition down as it leaves.
      e->tearDownOnLeave = true;
      const char* running = e->busyNative;
      hold.unlock();
      LOGE("%s: composition %d is running %s; its teardown is deferred until %s returns", native,
           handle, running, running);
      return;
    }
    g_left.wait(hold, [e] { return e->busy == std::thread::id(); });
  }
  // Out of the table and not busy: no native can reach it any more.
  hold.unlock();
  tearDown(e);
}

bool CheckAndClearException(JNIEnv* env, const char* where) {
  if (!env || !env->ExceptionCheck()) return false;
  env->ExceptionClear();
  LOGV("%s: Java exception cleared", where);
  return true;
}

bool ModifiedUtf8ToUtf8(const char* in, size_t length, std::string& out) {
  out.clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0;
  auto fail = [&out] {
    out.clear();
    return false;
  };
  // Reads one 3-byte sequence at j as a UTF-16 unit.
  auto unit3 = [&](size_t j, unsigned& u) {
    if (j + 2 >= length) return false;
    if ((p[j] & 0xF0) != 0xE0 || (p[j + 1] & 0xC0) != 0x80 || (p[j + 2] & 0xC0) != 0x80)
      return false;
    u = ((p[j] & 0x0Fu) << 12) | ((p[j + 1] & 0x3Fu) << 6) | (p[j + 2] & 0x3Fu);
    return true;
  };
  while (i < length) {
    unsigned char c = p[i];
    if (c == 0) return fail();
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      i += 1;
    } else if ((c & 0xE0) == 0xC0) {
      if (i + 1 >= length || (p[i + 1] & 0xC0) != 0x80) return fail();
      if (c == 0xC0 && p[i + 1] == 0x80) return fail();
      out.append(in + i, 2);
      i += 2;
    } else if ((c & 0xF0) == 0xE0) {
      unsigned hi = 0, lo = 0;
      if (!unit3(i, hi)) return fail();
      if (hi >= 0xD800 && hi <= 0xDBFF && unit3(i + 3, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
        unsigned cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        i += 6;
      } else {
        // A lone surrogate stays as it came: no file carries it, so the
        // open fails and is logged.
        out.append(in + i, 3);
        i += 3;
      }
    } else {
      return fail();
    }
  }
  return true;
}

JNIEnv* CurrentEnv() {
  if (!g_pJvm) return nullptr;
  JNIEnv* env = nullptr;
  if (g_pJvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) return nullptr;
  return env;
}
