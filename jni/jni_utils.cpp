// Shared state of the natives and the helpers around the JNI calls.
#include "jni/jni_utils.h"

#include <mutex>
#include <vector>

#include "jni/utils.h"
#include "platform/mtypes.h"

JavaVM* g_pJvm = nullptr;
jmethodID g_handleMsg = nullptr;

namespace {

// A handle is the slot number + 1 in its low bits and the slot's issue count
// in the bits above: a slot given back is issued again under another value,
// so a handle kept after its teardown finds nothing until the count wraps.
constexpr int kSlotBits = 12;
constexpr MUInt32 kSlotMask = (1u << kSlotBits) - 1;
constexpr MUInt32 kMaxSlots = kSlotMask;               // slot + 1 fits the low bits
constexpr MUInt32 kGenerations = 1u << (31 - kSlotBits);  // the sign bit stays clear

struct Slot {
  CSorvid* controller = nullptr;
  MUInt32 generation = 0;
};

std::mutex g_tableLock;
std::vector<Slot> g_table;

jint handleOf(size_t slot) {
  return static_cast<jint>((g_table[slot].generation << kSlotBits) | static_cast<MUInt32>(slot + 1));
}

// The slot a handle names while it is current; -1 otherwise.
long slotOf(jint handle) {
  if (handle <= 0) return -1;
  const MUInt32 h = static_cast<MUInt32>(handle);
  const size_t slot = (h & kSlotMask) - 1;
  if ((h & kSlotMask) == 0 || slot >= g_table.size()) return -1;
  if (!g_table[slot].controller || g_table[slot].generation != h >> kSlotBits) return -1;
  return static_cast<long>(slot);
}

}  // namespace

jint HandleTableAdd(CSorvid* controller) {
  if (!controller) return 0;
  std::lock_guard<std::mutex> hold(g_tableLock);
  size_t slot = 0;
  while (slot < g_table.size() && g_table[slot].controller) ++slot;
  if (slot == g_table.size()) {
    if (g_table.size() >= kMaxSlots) return 0;
    g_table.emplace_back();
  }
  g_table[slot].controller = controller;
  return handleOf(slot);
}

CSorvid* HandleTableFind(jint handle) {
  std::lock_guard<std::mutex> hold(g_tableLock);
  const long slot = slotOf(handle);
  return slot < 0 ? nullptr : g_table[static_cast<size_t>(slot)].controller;
}

CSorvid* HandleTableTake(jint handle) {
  std::lock_guard<std::mutex> hold(g_tableLock);
  const long slot = slotOf(handle);
  if (slot < 0) return nullptr;
  Slot& s = g_table[static_cast<size_t>(slot)];
  CSorvid* c = s.controller;
  s.controller = nullptr;
  s.generation = (s.generation + 1) % kGenerations;
  return c;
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
