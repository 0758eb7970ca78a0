// Detections of images built from untrusted bytes: the first seven bytes
// pick the layout, the orientation priority, the detector's scale (2 to
// 30, so working sides from 40 to 600) and the size (16-bit width and
// height, up to 700 each: odd sizes, 7:1 shapes and inputs small enough to
// be enlarged included), the rest fills the planes, repeated. Whatever the
// bytes, a detection returns 0 with at most maxFaces faces.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "facedetect/facedetect.h"

namespace {

struct Detector {
  std::vector<MUInt8> buf = std::vector<MUInt8>(10u << 20);
  MMemContext ctx = MMemMgrCreate(buf.data(), MUInt32(buf.size()));
  NUV_ENGINE handle = nullptr;
  MInt32 code = 0, scale = 0;
  // One detector at a time (the tables of each take a few MiB of the pool).
  NUV_ENGINE get(MInt32 c, MInt32 s) {
    if (handle && code == c && scale == s) return handle;
    NUV_UninitialFaceEngine(ctx, handle);
    handle = nullptr;
    code = c;
    scale = s;
    if (NUV_InitialFaceEngine(ctx, &handle, c, s, 4) != 0) handle = nullptr;
    return handle;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Detector det;
  constexpr size_t kHead = 7;
  if (size < kHead) return 0;
  static const MUInt32 formats[7] = {0x201, 0x501, 0x601, 0x603, 0x801, 0x802, 0x803};
  const MUInt32 format = formats[data[0] % 7];
  const MInt32 code = 2 + data[1] % 8;
  const MInt32 scale = 2 + data[2] % 29;
  const MInt32 w = 1 + (data[3] | data[4] << 8) % 700, h = 1 + (data[5] | data[6] << 8) % 700;
  NUV_ENGINE engine = det.get(code, scale);
  if (!engine) std::abort();
  const size_t n = size - kHead;
  auto fill = [&](std::vector<MUInt8>& v, size_t bytes) {
    v.resize(bytes);
    for (size_t i = 0; i < bytes; i++) v[i] = n ? data[kHead + i % n] : 128;
  };
  std::vector<MUInt8> p0, p1, p2;
  ORTL_OFFSCREEN im{};
  im.format = format;
  im.width = w;
  im.height = h;
  const MInt32 cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (format == 0x201 || format == 0x501) {
    const MInt32 bpp = format == 0x201 ? 3 : 2;
    fill(p0, size_t(bpp) * w * h);
    im.pitch[0] = bpp * w;
  } else {
    fill(p0, size_t(w) * h);
    im.pitch[0] = w;
    const MInt32 rows = (format == 0x603 || format == 0x803) ? h : ch;
    if (format == 0x601 || format == 0x603) {
      fill(p1, size_t(cw) * rows);
      fill(p2, size_t(cw) * rows);
      im.pitch[1] = im.pitch[2] = cw;
    } else {
      fill(p1, size_t(2 * cw) * rows);
      im.pitch[1] = 2 * cw;
    }
  }
  im.planes[0] = p0.data();
  im.planes[1] = p1.empty() ? nullptr : p1.data();
  im.planes[2] = p2.empty() ? nullptr : p2.data();
  MRECT rects[4];
  MInt32 codes[4];
  NUV_FACERES res{rects, -1, codes};
  if (NUV_StillImageFaceDetection(det.ctx, engine, &im, &res, nullptr, nullptr) != 0) std::abort();
  if (res.count < 0 || res.count > 4) std::abort();
  return 0;
}
