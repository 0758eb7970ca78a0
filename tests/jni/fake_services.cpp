// The fakes behind g_jniServices for the controller tests.
#include "fake_services.h"

#include <string.h>

// Replaces entries of g_jniServices with functions that record their calls and answer as the test
// has set them up. The functions are plain pointers without an object, so they reach their
// settings and counters through g_fake, which is set only while a FakeServices object lives; one
// such object may exist at a time. EXIF calls and saves go into one ordered list, which also
// decides which call fails.
FakeWorld* g_fake = nullptr;

namespace {

MRESULT fInit(MMemContext ctx, NUV_ENGINE* h, MInt32 prio, MInt32 scale, MInt32 maxFaces) {
  // Failing calls are counted too, so failInitAt = 1 fails the second call and the third succeeds
  // again.
  int n = g_fake->initCalls++;
  g_fake->lastPriority = prio;
  g_fake->lastScale = scale;
  g_fake->lastMaxFaces = maxFaces;
  if (n == g_fake->failInitAt) return 1;
  // The pool is the 10 MiB block: 9.5 MiB fit, 10 MiB do not.
  void* big = MMemAlloc(ctx, 9961472);
  g_fake->poolSizeSeen = big && !MMemAlloc(ctx, 10485760);
  if (big) MMemFree(ctx, big);
  // The detector lives in the caller's pool: an allocation proves it is one.
  void* block = MMemAlloc(ctx, 64);
  if (!block) return 4;
  *h = static_cast<NUV_ENGINE>(block);
  g_fake->liveDetectors++;
  return 0;
}

MRESULT fDetect(MMemContext, NUV_ENGINE h, ORTL_OFFSCREEN* image, NUV_FACERES* r) {
  // Counted before the arguments are checked, so rejected calls show up as well.
  g_fake->detectCalls++;
  if (!h || !image || !r) return 2;
  size_t n = g_fake->faces.size();
  for (size_t i = 0; i < n && i < 10; ++i) {
    r->rects[i] = g_fake->faces[i];
    // The orientations are read by the same index, so the test must supply one for each face.
    r->orient[i] = g_fake->orientations[i];
  }
  // A reportedCount of 0 or more replaces the real number, so a test can report a count that
  // differs from the rectangles filled in.
  r->count = g_fake->reportedCount >= 0 ? g_fake->reportedCount : static_cast<MInt32>(n);
  return 0;
}

MRESULT fUninit(MMemContext ctx, NUV_ENGINE h) {
  // The handle is the block that fInit took from the pool, so ctx must be the same context.
  MMemFree(ctx, h);
  g_fake->liveDetectors--;
  return 0;
}

FrameBytes fCheck(const MUInt8*, MInt64, MInt32 w, MInt32 h, MInt32* fw, MInt32* fh) {
  *fw = w;
  *fh = h;
  return g_fake->frameBytes;
}

MUInt32 fLoad(ZEKO_HANDLE, MStream, MUInt32, MBITMAP* b) {
  g_fake->loadCalls++;
  // A failed load is counted but leaves the bitmap untouched.
  if (g_fake->loadResult) return g_fake->loadResult;
  for (MInt32 y = 0; y < b->height; ++y)
    for (MInt32 x = 0; x < b->width; ++x)
      b->plane[0][y * b->pitch[0] + x] = static_cast<MUInt8>(16 + (x + y) % 200);
  // Rounds up so that an odd height gets its last chroma row: 5 luma rows have 3.
  for (MInt32 y = 0; y < (b->height + 1) / 2; ++y) {
    memset(b->plane[1] + y * b->pitch[1], 100, static_cast<size_t>(b->pitch[1]));
    memset(b->plane[2] + y * b->pitch[2], 150, static_cast<size_t>(b->pitch[2]));
  }
  return 0;
}

MUInt32 fSave(ZEKO_HANDLE, MStream s, MUInt32, MBITMAP* b, MInt32 quality, MUInt32 colour) {
  char text[64];
  snprintf(text, sizeof text, "save q%d c%08x", quality, colour);
  std::lock_guard<std::mutex> hold(g_fake->lock);
  g_fake->savedW = b->width;
  g_fake->savedH = b->height;
  // Takes a place in the list without going through note, so a save shifts later indexes for
  // exifFailAt but cannot fail by it.
  g_fake->exifCalls.push_back(text);
  return MStreamWrite(s, "JPEGDATA", 8) == 8 ? 0 : 1;
}

MRESULT note(const std::string& call) {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  g_fake->exifCalls.push_back(call);
  // The call just added has index size - 1, so exifFailAt = 2 makes the third entry return 5; it
  // stays recorded. The lock is still held while the size is read.
  return static_cast<int>(g_fake->exifCalls.size()) - 1 == g_fake->exifFailAt ? 5 : 0;
}

char g_exifToken;
MUInt8 g_segment[16];

MRESULT fExifCreate(MMemContext, MExifHandle* out) {
  *out = reinterpret_cast<MExifHandle>(&g_exifToken);
  // Counted before note can fail, so a create that returns 5 still leaves liveExif raised until a
  // destroy.
  g_fake->liveExif++;
  return note("create");
}
MRESULT fExifDestroy(MExifHandle) {
  g_fake->liveExif--;
  note("destroy");
  return 0;
}
MRESULT fExifInit(MExifHandle, MStream) { return note("initFromStream"); }
MRESULT fExifGet(MExifHandle, MUInt32 tag, void* buffer, MInt32* size) {
  if (tag != 0xFFFF00F3) return 2;
  // A null buffer asks for the size, 8 bytes for two MInt32; a second call with a buffer fetches
  // the pair. Each is recorded under its own name.
  if (!buffer) {
    *size = 8;
  } else {
    MInt32 pair[2] = {g_fake->thumbW, g_fake->thumbH};
    memcpy(buffer, pair, 8);
  }
  return note(buffer ? "getThumbSize" : "askThumbSize");
}
MRESULT fExifSet(MExifHandle, MUInt32 tag, const void*, MInt32 size) {
  return note("set " + std::to_string(tag) + " " + std::to_string(size));
}
MRESULT fExifDelete(MExifHandle, MUInt32 tag) { return note("delete " + std::to_string(tag)); }
MRESULT fExifTag(MExifHandle, MUInt32 tag, const void* data, MInt32 size) {
  MUInt16 v = 0;
  // Reads two bytes whatever size says, so data must point to at least that many.
  memcpy(&v, data, 2);
  return note("tag " + std::to_string(tag) + "=" + std::to_string(v) + " " + std::to_string(size));
}
MRESULT fExifLock(MExifHandle, MUInt8** buffer, MInt32* length) {
  *buffer = g_segment;
  *length = sizeof g_segment;
  MRESULT r = note("lock");
  // Only a successful lock counts, unlike create.
  if (r == 0) g_fake->liveLocks++;
  return r;
}
MRESULT fExifUnlock(MExifHandle) {
  if (g_fake->liveLocks > 0) g_fake->liveLocks--;
  note("unlock");
  return 0;
}
MRESULT fExifAdd(MStream, const MUInt8*, MInt32 length) {
  return note("add " + std::to_string(length));
}

}  // namespace

FakeServices::FakeServices() {
  g_fake = &world;
  // Starts from the linked table, so services not replaced below keep their linked functions.
  JniServices s = linkedServices();
  s.faceInit = fInit;
  s.faceDetect = fDetect;
  s.faceUninit = fUninit;
  s.frameCheck = fCheck;
  s.bitmapLoad = fLoad;
  s.bitmapSaveEx = fSave;
  s.exifCreate = fExifCreate;
  s.exifDestroy = fExifDestroy;
  s.exifInitFromStream = fExifInit;
  s.exifGetFieldData = fExifGet;
  s.exifSetFieldData = fExifSet;
  s.exifDeleteFieldData = fExifDelete;
  s.exifSetTag = fExifTag;
  s.exifLock = fExifLock;
  s.exifUnlock = fExifUnlock;
  s.exifAddToJpeg = fExifAdd;
  g_jniServices = s;
}

FakeServices::~FakeServices() {
  // The table is restored before g_fake is cleared, so it no longer leads to fakes that would use
  // a null pointer.
  g_jniServices = linkedServices();
  g_fake = nullptr;
}
