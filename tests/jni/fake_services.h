// Fakes of the services the front end reaches through g_jniServices: a face
// detector that counts its live instances and reports a set list of faces,
// a loader that paints a frame, and an EXIF object that records its calls.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "imageio/mdutils.h"
#include "jni/seams.h"

struct FakeWorld {
  // Face detector.
  std::atomic<int> initCalls{0}, liveDetectors{0}, detectCalls{0};
  int failInitAt = -1;  // 0-based init call that fails with 1
  std::atomic<bool> poolSizeSeen{false};
  std::atomic<MInt32> lastPriority{0}, lastScale{0}, lastMaxFaces{0};
  std::vector<MRECT> faces;         // what every detection reports
  std::vector<MInt32> orientations;
  MInt32 reportedCount = -1;        // -1: faces.size()
  // The walk of frame bytes: what it answers for every frame.
  FrameBytes frameBytes = FrameBytes::kWhole;
  // Loader: 0 paints Y = 16 + (x + y) % 200, U = 100, V = 150 and returns 0.
  std::atomic<int> loadCalls{0};
  MUInt32 loadResult = 0;
  // EXIF object.
  std::mutex lock;
  std::vector<std::string> exifCalls;
  MInt32 thumbW = 160, thumbH = 120;
  MInt32 savedW = 0, savedH = 0;  // the size of the last bitmap saved
  int exifFailAt = -1;  // index into exifCalls that fails with 5
  std::atomic<int> liveExif{0}, liveLocks{0};
};

extern FakeWorld* g_fake;

// Installs fresh fakes for the lifetime of the object.
class FakeServices {
 public:
  FakeServices();
  ~FakeServices();
  FakeWorld world;
};
