// Detections of small images built from untrusted bytes: the first bytes
// pick the layout, the orientation priority and the size (up to 200 x 150,
// odd sizes and 7:1 shapes included), the rest fills the planes, repeated.
// Whatever the bytes, a detection returns 0 with at most maxFaces faces.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "facedetect/facedetect.h"

namespace {

struct Detector {
  std::vector<MUInt8> buf = std::vector<MUInt8>(10u << 20);
  MMemContext ctx = MMemMgrCreate(buf.data(), MUInt32(buf.size()));
  NUV_ENGINE handle = nullptr;
  MInt32 code = 0;
  // One detector at a time (the tables of each take a few MiB of the pool).
  NUV_ENGINE get(MInt32 c) {
    if (handle && code == c) return handle;
    NUV_UninitialFaceEngine(ctx, handle);
    handle = nullptr;
    code = c;
    if (NUV_InitialFaceEngine(ctx, &handle, c, 10, 4) != 0) handle = nullptr;
    return handle;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Detector det;
  if (size < 4) return 0;
  static const MUInt32 formats[7] = {0x201, 0x501, 0x601, 0x603, 0x801, 0x802, 0x803};
  const MUInt32 format = formats[data[0] % 7];
  const MInt32 code = 2 + data[1] % 8;
  const MInt32 w = 1 + data[2] % 200, h = 1 + data[3] % 150;
  NUV_ENGINE engine = det.get(code);
  if (!engine) std::abort();
  const size_t n = size - 4;
  auto fill = [&](std::vector<MUInt8>& v, size_t bytes) {
    v.resize(bytes);
    for (size_t i = 0; i < bytes; i++) v[i] = n ? data[4 + i % n] : 128;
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
